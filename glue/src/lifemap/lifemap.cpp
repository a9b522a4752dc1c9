// The canvas's C functions over the one process-wide renderer.
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.hpp"
#include "glue.h"
#include "glue/lifemap_graph.hpp"
#include "common/call.hpp"
#include "skiv/lifemap/gpu/renderer.hpp"

namespace glue::lifemap {
namespace {

using skiv::lifemap::CanvasEvent;
using skiv::lifemap::CanvasModel;
using skiv::lifemap::LifeMapNavigationEvent;
using skiv::lifemap::LifeMapSelectionEvent;
using skiv::lifemap::gpu::LifeMapRenderer;

// The mutex guards the other fields. It is not recursive, so code that already holds it must not
// go through with_renderer or a C function that locks it again.
struct RendererSlot {
  std::mutex mutex;
  std::unique_ptr<LifeMapRenderer> renderer;
  // Set when an operation throws, since the model may then be half changed. From then on
  // with_renderer and initialize refuse to work, and shutdown leaves the renderer where it is;
  // nothing in this file clears the flag.
  bool poisoned = false;
  // The C callbacks synced into the live renderer.
  GlueLifeMapSelectionCallback selection = nullptr;
  GlueLifeMapNavigationCallback navigation = nullptr;
  // Sequence number of the newest graph read installed; older reads are dropped.
  std::uint64_t installed_read = 0;
};

// The registered C handler, kept apart from the renderer so that it can be set before a renderer
// exists and carries over when one is replaced. sync_callbacks copies it into the renderer slot.
template <class Fn>
struct CallbackSlot {
  std::mutex mutex;
  Fn fn = nullptr;
};

// Allocated on first use and never deleted, so a thread that still calls in while the process
// exits does not meet a destroyed mutex. The two callback slots below are made the same way.
RendererSlot& renderer_slot() {
  static RendererSlot* slot = new RendererSlot;
  return *slot;
}
CallbackSlot<GlueLifeMapSelectionCallback>& selection_slot() {
  static auto* slot = new CallbackSlot<GlueLifeMapSelectionCallback>;
  return *slot;
}
CallbackSlot<GlueLifeMapNavigationCallback>& navigation_slot() {
  static auto* slot = new CallbackSlot<GlueLifeMapNavigationCallback>;
  return *slot;
}

// Guards the provider below, which set_graph_provider may replace while another thread is about to
// read the graph.
std::mutex provider_mutex;
GraphProvider provider;
// Shared by graph and PageRank2 reads. The first read gets 1, which is above the initial
// installed_read of 0, so it is not taken for an old one.
std::atomic<std::uint64_t> read_sequence{0};

std::expected<std::unique_ptr<GraphHandle>, std::string> acquire_graph() {
  GraphProvider p;
  {
    // The provider is copied under its lock and called after the lock is released. The call can
    // wait a long time for the graph, and set_graph_provider must not have to wait with it.
    std::lock_guard lock(provider_mutex);
    p = provider;
  }
  if (!p) return std::unexpected(std::string("Halvory not initialized"));
  return p();
}

// The caller must hold the renderer slot's mutex. Locks are taken in the order renderer slot, then
// callback slot; taking them the other way round elsewhere could deadlock. The two callback locks
// are never held together.
void sync_callbacks(RendererSlot& slot) {
  {
    std::lock_guard lock(navigation_slot().mutex);
    slot.navigation = navigation_slot().fn;
  }
  std::lock_guard lock(selection_slot().mutex);
  slot.selection = selection_slot().fn;
}

// Events with the handlers they go to, delivered after the renderer is unlocked.
struct Outbox {
  std::vector<CanvasEvent> events;
  GlueLifeMapSelectionCallback selection = nullptr;
  GlueLifeMapNavigationCallback navigation = nullptr;

  // Needs the slot's mutex and a live renderer. Taking the events empties the model's queue, and
  // the handlers are copied with them so that deliver can run without any lock.
  void take(RendererSlot& slot) {
    events = slot.renderer->model.take_events();
    selection = slot.selection;
    navigation = slot.navigation;
  }

  // Runs on the thread that made the C call, with the renderer unlocked, so a handler may itself
  // call the canvas functions. Events go out in the order the model gave them, and those without a
  // handler are dropped.
  void deliver() const {
    auto c_text = [](const std::optional<std::string>& s) -> std::optional<std::string> {
      // A C string ends at its first zero byte, so text with one inside would reach the handler
      // cut short. Such text is passed as null, the same as a missing value.
      if (!s || s->find('\0') != std::string::npos) return std::nullopt;
      return s;
    };
    for (const auto& e : events) {
      if (const auto* sel = std::get_if<LifeMapSelectionEvent>(&e)) {
        if (!selection) continue;
        // These named copies keep the c_str pointers alive until the handler returns. The pointers
        // are good only during the call, so a handler that needs the text later must copy it.
        const auto id = c_text(sel->node_id), kind = c_text(sel->node_kind), name = c_text(sel->node_name);
        selection(static_cast<std::uint32_t>(sel->kind), id ? id->c_str() : nullptr, kind ? kind->c_str() : nullptr,
                  name ? name->c_str() : nullptr, sel->screen_x, sel->screen_y);
      } else if (const auto* nav = std::get_if<LifeMapNavigationEvent>(&e)) {
        if (!navigation) continue;
        const auto id = c_text(nav->node_id);
        std::string crumbs = "[]";
        // dump throws on text that is not valid UTF-8. The event is still delivered, with an empty
        // breadcrumb list in place of the real one.
        try {
          crumbs = nlohmann::json(nav->breadcrumb).dump();
        } catch (const std::exception&) {
          crumbs = "[]";
        }
        if (crumbs.find('\0') != std::string::npos) crumbs = "[]";
        navigation(static_cast<std::uint32_t>(nav->kind), id ? id->c_str() : nullptr, crumbs.c_str(), nav->depth);
      }
    }
  }
};

std::string failed(const char* name, std::string_view message) {
  return std::string(name) + " failed: " + std::string(message);
}

// Runs `op` on the live renderer under its lock; events are delivered after unlocking. `op`
// returns an error message or nothing.
template <class Op>
bool with_renderer(const char* name, Op&& op) {
  auto& slot = renderer_slot();
  Outbox outbox;
  std::optional<std::string> error;
  {
    std::lock_guard lock(slot.mutex);
    // Checked before the renderer, because a poisoned slot can still hold one.
    if (slot.poisoned) {
      error = "skiv renderer lock poisoned";
    } else if (!slot.renderer) {
      error = "skiv renderer not initialized";
    } else {
      try {
        // An error returned by the operation is an ordinary failure: it is reported, and the
        // renderer stays usable. Only an exception poisons the slot.
        if (auto r = op(*slot.renderer); !r) error = r.error();
      } catch (const std::exception& ex) {
        slot.poisoned = true;
        error = std::string("internal error: ") + ex.what();
      } catch (...) {
        slot.poisoned = true;
        error = "internal error: unknown exception";
      }
      // Events are collected after a failure too, so what the model queued before the error still
      // reaches the handlers and does not turn up with a later call.
      if (slot.renderer) outbox.take(slot);
    }
  }
  // This must stay outside the locked block: a handler that calls, say,
  // glue_skiv_lifemap_focus_node would otherwise wait for the mutex its own thread holds.
  outbox.deliver();
  // The error is stored after delivery, so a handler that calls back in and fails cannot replace
  // this call's message. With no renderer, a resize reads "glue_skiv_lifemap_resize failed: skiv
  // renderer not initialized".
  if (error) {
    set_last_error(failed(name, *error));
    return false;
  }
  return true;
}

using Done = std::expected<void, std::string>;

// False for NaN and for either infinity; an empty list passes.
bool all_finite(std::initializer_list<float> values) {
  for (float v : values)
    if (!std::isfinite(v)) return false;
  return true;
}

// Returns true when the call must be refused, with the error already set. Callers test this before
// with_renderer, so a refused call neither locks the renderer nor delivers events.
bool reject_non_finite(const char* name, std::initializer_list<float> values) {
  if (all_finite(values)) return false;
  set_last_error(std::string(name) + " received non-finite argument");
  return true;
}

// A graph or PageRank2 read taken outside the renderer lock, in read order.
template <class T, class Read>
std::expected<std::pair<T, std::uint64_t>, std::string> read_graph_source(Read&& read) {
  auto handle = acquire_graph();
  // The callers look for this exact prefix to tell a failed acquire from a failed read and word
  // their messages accordingly. A change here must be made in initialize, reload and
  // query_pagerank2 as well.
  if (!handle) return std::unexpected("failed to acquire graph handle: " + handle.error());
  // The number is drawn while the handle holds the graph lock, so a higher number means a later
  // read. Drawn before acquire_graph, a thread could get 4, wait, and read the graph after the
  // thread that got 5.
  const std::uint64_t seq = ++read_sequence;
  auto value = read((*handle)->source());
  handle->reset();  // the graph lock covers the read only
  if (!value) return std::unexpected(value.error());
  return std::pair<T, std::uint64_t>{std::move(*value), seq};
}

// An early check that spares a graph read when there is no usable renderer; on failure the last
// error is set. The answer can be out of date at once, so callers still go through with_renderer
// to install what they read.
bool renderer_exists(const char* name) {
  return with_renderer(name, [](LifeMapRenderer&) -> Done { return {}; });
}

template <class Fn>
bool register_callback(const char* name, CallbackSlot<Fn>& cb, Fn fn) {
  {
    // Released before the renderer's mutex is taken below, which keeps to the lock order of
    // sync_callbacks.
    std::lock_guard lock(cb.mutex);
    cb.fn = fn;
  }
  auto& slot = renderer_slot();
  std::lock_guard lock(slot.mutex);
  // Without a live renderer the handler just waits in its slot, and initialize copies it over
  // later.
  if (slot.renderer && !slot.poisoned) sync_callbacks(slot);
  return true;
}

}  // namespace

// Takes effect from the next read on; a read that has already copied the old provider finishes
// with that one. An empty provider makes reads fail as not initialized.
void set_graph_provider(GraphProvider p) {
  std::lock_guard lock(provider_mutex);
  provider = std::move(p);
}

}  // namespace glue::lifemap

using namespace glue::lifemap;
using glue::set_last_error;

extern "C" {

// The renderer is built and filled before the slot is locked, so other calls go on with the
// current renderer meanwhile. A failure at any step leaves that renderer in place; success
// replaces it.
bool glue_skiv_lifemap_initialize_cpu(uint32_t width, uint32_t height) {
  return glue::call("glue_skiv_lifemap_initialize_cpu", false, [&]() -> bool {
    constexpr const char* name = "glue_skiv_lifemap_initialize_cpu";
    // The app's canvas redraws on screen while its camera eases: the fast frames, which look the
    // same at a fraction of the exact frames' cost (and never make the exact glow's buffers).
    auto created = LifeMapRenderer::create(width, height, skiv::lifemap::text::load_label_font(), /*fast_frames=*/true);
    if (!created) {
      set_last_error(failed(name, "failed to create skiv renderer: " + created.error().message));
      return false;
    }
    auto& renderer = **created;
    auto graph = read_graph_source<skiv::lifemap::PreparedGraph>(
        [](skiv::lifemap::GraphSource& s) { return CanvasModel::read_graph(s); });
    if (!graph) {
      // An acquire error already says what failed and is kept as it stands; a read error gets the
      // loading text in front.
      const bool handle_error = graph.error().starts_with("failed to acquire graph handle: ");
      set_last_error(failed(name, handle_error ? graph.error() : "failed to load life map graph: " + graph.error()));
      return false;
    }
    renderer.model.prepare(graph->first);
    renderer.model.install_graph(std::move(graph->first));
    // Discards events queued while the first graph was installed, so the handlers do not hear of
    // them.
    renderer.model.take_events();
    auto& slot = renderer_slot();
    std::lock_guard lock(slot.mutex);
    if (slot.poisoned) {
      set_last_error(failed(name, "skiv renderer lock poisoned"));
      return false;
    }
    slot.renderer = std::move(*created);
    // Replaced together with the renderer, so later reads are compared with the graph this
    // renderer really shows.
    slot.installed_read = graph->second;
    sync_callbacks(slot);
    return true;
  });
}

void glue_skiv_lifemap_shutdown(void) {
  glue::call_void("glue_skiv_lifemap_shutdown", [&] {
    auto& slot = renderer_slot();
    // Declared before the lock so that it is destroyed after it: the mutex is free again by the
    // time the old renderer is torn down. Shutting down without a renderer does nothing.
    std::unique_ptr<LifeMapRenderer> old;
    std::lock_guard lock(slot.mutex);
    if (slot.poisoned) return;
    old = std::move(slot.renderer);
  });
}

bool glue_skiv_lifemap_resize(uint32_t width, uint32_t height) {
  return glue::call("glue_skiv_lifemap_resize", false, [&]() -> bool {
    return with_renderer("glue_skiv_lifemap_resize", [&](LifeMapRenderer& r) -> Done {
      if (auto res = r.resize(width, height); !res) return std::unexpected(res.error().message);
      return {};
    });
  });
}

// Returns the renderer's hint as a number, or -1 with the last error set when the frame could not
// be drawn.
int32_t glue_skiv_lifemap_render_frame(void) {
  return glue::call("glue_skiv_lifemap_render_frame", int32_t{-1}, [&]() -> int32_t {
    std::int32_t hint = 0;
    const bool ok = with_renderer("glue_skiv_lifemap_render_frame", [&](LifeMapRenderer& r) -> Done {
      auto h = r.render();
      if (!h) return std::unexpected("skiv render failed: " + h.error().message);
      hint = static_cast<std::int32_t>(*h);
      return {};
    });
    return ok ? hint : -1;
  });
}

// Reads the graph without holding the renderer's mutex, so frames and input go on during a slow
// read. The renderer is therefore checked twice: before the read, and again when the result is
// installed.
bool glue_skiv_lifemap_reload(void) {
  return glue::call("glue_skiv_lifemap_reload", false, [&]() -> bool {
    constexpr const char* name = "glue_skiv_lifemap_reload";
    if (!renderer_exists(name)) return false;
    auto graph = read_graph_source<skiv::lifemap::PreparedGraph>(
        [](skiv::lifemap::GraphSource& s) { return CanvasModel::read_graph(s); });
    if (!graph) {
      const bool handle_error = graph.error().starts_with("failed to acquire graph handle: ");
      set_last_error(failed(name, handle_error ? graph.error() : "failed to reload life map graph: " + graph.error()));
      return false;
    }
    return with_renderer(name, [&](LifeMapRenderer& r) -> Done {
      // with_renderer already holds this slot's mutex while the lambda runs, so installed_read can
      // be read and written here without another lock.
      auto& slot = renderer_slot();
      if (graph->second < slot.installed_read) return {};  // a newer read is already shown
      r.model.prepare(graph->first);
      r.model.install_graph(std::move(graph->first));
      slot.installed_read = graph->second;
      return {};
    });
  });
}

// A null scope is passed on as no scope, while one that is not valid UTF-8 is refused. Otherwise
// it follows the same steps as reload.
bool glue_skiv_lifemap_query_pagerank2(const char* scope) {
  return glue::call("glue_skiv_lifemap_query_pagerank2", false, [&]() -> bool {
    constexpr const char* name = "glue_skiv_lifemap_query_pagerank2";
    std::optional<std::string> sc;
    if (scope) {
      if (!base::is_valid_utf8(scope)) {
        set_last_error("glue_skiv_lifemap_query_pagerank2 received invalid UTF-8 scope");
        return false;
      }
      sc = scope;
    }
    if (!renderer_exists(name)) return false;
    auto scores = read_graph_source<skiv::lifemap::types::PageRankScores>(
        [&](skiv::lifemap::GraphSource& s) { return CanvasModel::read_pagerank2(s, sc); });
    if (!scores) {
      const bool handle_error = scores.error().starts_with("failed to acquire graph handle: ");
      set_last_error(failed(name, handle_error ? scores.error() : "failed to query pagerank2: " + scores.error()));
      return false;
    }
    return with_renderer(name, [&](LifeMapRenderer& r) -> Done {
      auto& slot = renderer_slot();
      // Graph and score reads share one sequence. If read 8 is installed and read 7 arrives late,
      // 7 < 8 drops it, and the call still reports success.
      if (scores->second < slot.installed_read) return {};
      r.model.install_pagerank2(std::move(scores->first));
      slot.installed_read = scores->second;
      return {};
    });
  });
}

bool glue_skiv_lifemap_mouse_down(uint32_t click_count, float x, float y) {
  return glue::call("glue_skiv_lifemap_mouse_down", false, [&]() -> bool {
    if (reject_non_finite("glue_skiv_lifemap_mouse_down", {x, y})) return false;
    return with_renderer("glue_skiv_lifemap_mouse_down", [&](LifeMapRenderer& r) -> Done {
      r.model.mouse_down(click_count, x, y);
      return {};
    });
  });
}

bool glue_skiv_lifemap_mouse_up(uint32_t click_count, float x, float y) {
  return glue::call("glue_skiv_lifemap_mouse_up", false, [&]() -> bool {
    if (reject_non_finite("glue_skiv_lifemap_mouse_up", {x, y})) return false;
    return with_renderer("glue_skiv_lifemap_mouse_up", [&](LifeMapRenderer& r) -> Done {
      r.model.mouse_up(click_count, x, y);
      return {};
    });
  });
}

bool glue_skiv_lifemap_mouse_moved(float x, float y) {
  return glue::call("glue_skiv_lifemap_mouse_moved", false, [&]() -> bool {
    if (reject_non_finite("glue_skiv_lifemap_mouse_moved", {x, y})) return false;
    return with_renderer("glue_skiv_lifemap_mouse_moved", [&](LifeMapRenderer& r) -> Done {
      r.model.mouse_moved(x, y);
      return {};
    });
  });
}

bool glue_skiv_lifemap_mouse_dragged(float x, float y) {
  return glue::call("glue_skiv_lifemap_mouse_dragged", false, [&]() -> bool {
    if (reject_non_finite("glue_skiv_lifemap_mouse_dragged", {x, y})) return false;
    return with_renderer("glue_skiv_lifemap_mouse_dragged", [&](LifeMapRenderer& r) -> Done {
      r.model.mouse_dragged(x, y);
      return {};
    });
  });
}

// Goes through the renderer itself, unlike the other mouse functions, which call its model.
bool glue_skiv_lifemap_mouse_exited(void) {
  return glue::call("glue_skiv_lifemap_mouse_exited", false, [&]() -> bool {
    return with_renderer("glue_skiv_lifemap_mouse_exited", [&](LifeMapRenderer& r) -> Done {
      r.mouse_exited();
      return {};
    });
  });
}

bool glue_skiv_lifemap_pan(float dx, float dy) {
  return glue::call("glue_skiv_lifemap_pan", false, [&]() -> bool {
    if (reject_non_finite("glue_skiv_lifemap_pan", {dx, dy})) return false;
    return with_renderer("glue_skiv_lifemap_pan", [&](LifeMapRenderer& r) -> Done {
      r.model.pan_by(dx, dy);
      return {};
    });
  });
}

bool glue_skiv_lifemap_zoom(float delta, float focus_x, float focus_y) {
  return glue::call("glue_skiv_lifemap_zoom", false, [&]() -> bool {
    if (reject_non_finite("glue_skiv_lifemap_zoom", {delta, focus_x, focus_y})) return false;
    return with_renderer("glue_skiv_lifemap_zoom", [&](LifeMapRenderer& r) -> Done {
      r.model.zoom_at(delta, focus_x, focus_y);
      return {};
    });
  });
}

bool glue_skiv_lifemap_zoom_with_phase(uint32_t phase, float delta, float focus_x, float focus_y) {
  return glue::call("glue_skiv_lifemap_zoom_with_phase", false, [&]() -> bool {
    if (reject_non_finite("glue_skiv_lifemap_zoom_with_phase", {delta, focus_x, focus_y})) return false;
    return with_renderer("glue_skiv_lifemap_zoom_with_phase", [&](LifeMapRenderer& r) -> Done {
      r.model.zoom_at_with_phase(phase, delta, focus_x, focus_y);
      return {};
    });
  });
}

bool glue_skiv_lifemap_set_camera(float pan_x, float pan_y, float zoom) {
  return glue::call("glue_skiv_lifemap_set_camera", false, [&]() -> bool {
    if (reject_non_finite("glue_skiv_lifemap_set_camera", {pan_x, pan_y, zoom})) return false;
    return with_renderer("glue_skiv_lifemap_set_camera", [&](LifeMapRenderer& r) -> Done {
      r.model.set_camera(pan_x, pan_y, zoom);
      return {};
    });
  });
}

bool glue_skiv_lifemap_get_camera(float* pan_x, float* pan_y, float* zoom) {
  return glue::call("glue_skiv_lifemap_get_camera", false, [&]() -> bool {
    if (!pan_x || !pan_y || !zoom) {
      set_last_error("glue_skiv_lifemap_get_camera received null out pointer");
      return false;
    }
    // The three values are written under one lock, so they belong to the same camera state. On
    // failure they are left untouched.
    return with_renderer("glue_skiv_lifemap_get_camera", [&](LifeMapRenderer& r) -> Done {
      *pan_x = r.model.pan.x;
      *pan_y = r.model.pan.y;
      *zoom = r.model.zoom;
      return {};
    });
  });
}

bool glue_skiv_lifemap_reset_camera(void) {
  return glue::call("glue_skiv_lifemap_reset_camera", false, [&]() -> bool {
    return with_renderer("glue_skiv_lifemap_reset_camera", [&](LifeMapRenderer& r) -> Done {
      r.model.reset_camera();
      return {};
    });
  });
}

bool glue_skiv_lifemap_focus_node(const char* node_id) {
  return glue::call("glue_skiv_lifemap_focus_node", false, [&]() -> bool {
    if (!node_id) {
      set_last_error("glue_skiv_lifemap_focus_node received null node_id");
      return false;
    }
    if (!base::is_valid_utf8(node_id)) {
      set_last_error("glue_skiv_lifemap_focus_node received invalid UTF-8 node_id");
      return false;
    }
    // Copied before the renderer is locked, so the lambda works on its own string and not on the
    // caller's pointer.
    const std::string id = node_id;
    return with_renderer("glue_skiv_lifemap_focus_node", [&](LifeMapRenderer& r) -> Done {
      r.model.drill_down_to_node_id(id);
      return {};
    });
  });
}

bool glue_skiv_lifemap_pop_focus_to_depth(uint32_t depth) {
  return glue::call("glue_skiv_lifemap_pop_focus_to_depth", false, [&]() -> bool {
    return with_renderer("glue_skiv_lifemap_pop_focus_to_depth", [&](LifeMapRenderer& r) -> Done {
      r.model.pop_focus_to_depth(depth);
      return {};
    });
  });
}

// On success the caller owns a malloc'd buffer of *length bytes. The four outputs are written only
// at the very end, so a failed call leaves them as they were.
bool glue_skiv_lifemap_capture_frame_rgba(uint8_t** bytes, size_t* length, uint32_t* width, uint32_t* height) {
  return glue::call("glue_skiv_lifemap_capture_frame_rgba", false, [&]() -> bool {
    constexpr const char* name = "glue_skiv_lifemap_capture_frame_rgba";
    if (!bytes || !length || !width || !height) {
      set_last_error("glue_skiv_lifemap_capture_frame_rgba received null out pointer");
      return false;
    }
    std::optional<skiv::lifemap::gpu::PendingFrameCapture> pending;
    if (!with_renderer(name, [&](LifeMapRenderer& r) -> Done {
          auto p = r.begin_capture_frame_rgba();
          if (!p) return std::unexpected("failed to begin frame capture: " + p.error().message);
          pending = std::move(*p);
          return {};
        }))
      return false;
    // Only the start of the capture needs the renderer. Reading and packing the pixels happens
    // after unlocking, so it does not hold up frames or input.
    auto frame = skiv::lifemap::gpu::read_and_pack(std::move(*pending));
    if (!frame) {
      set_last_error(failed(name, "failed to read captured frame bytes: " + frame.error().message));
      return false;
    }
    // malloc(0) may return null, which would look like running out of memory, so an empty frame
    // still asks for one byte.
    auto* out = static_cast<uint8_t*>(std::malloc(frame->bytes.empty() ? 1 : frame->bytes.size()));
    if (!out) {
      set_last_error(failed(name, "failed to read captured frame bytes: out of memory"));
      return false;
    }
    std::memcpy(out, frame->bytes.data(), frame->bytes.size());
    *bytes = out;
    *length = frame->bytes.size();
    *width = frame->width;
    *height = frame->height;
    return true;
  });
}

// Copies into memory the caller provides, which must hold stride * (height - 1) + width * 4 bytes.
// The copy runs under the renderer's lock, so the frame cannot change halfway.
bool glue_skiv_lifemap_copy_presented_frame(uint8_t* dst, size_t stride, uint32_t width, uint32_t height) {
  return glue::call("glue_skiv_lifemap_copy_presented_frame", false, [&]() -> bool {
    constexpr const char* name = "glue_skiv_lifemap_copy_presented_frame";
    if (!dst) {
      set_last_error("glue_skiv_lifemap_copy_presented_frame received null out pointer");
      return false;
    }
    return with_renderer(name, [&](LifeMapRenderer& r) -> Done {
      const auto& b = r.backend();
      // The size must match exactly, as nothing is scaled or cropped. After a resize the caller
      // may still hold a buffer of the old size; the message gives both sizes.
      if (width != b.width() || height != b.height())
        return std::unexpected("presented frame is " + std::to_string(b.width()) + "x" + std::to_string(b.height()) +
                               ", not " + std::to_string(width) + "x" + std::to_string(height));
      const std::size_t row = static_cast<std::size_t>(width) * 4;
      if (stride < row) return std::unexpected("stride " + std::to_string(stride) + " is shorter than a row");
      const auto& px = b.presented();
      // The source rows are packed, while the target rows start stride bytes apart. With width 100
      // and stride 512, row 2 is read from byte 800 and written at byte 1024; the 112 bytes after
      // each row are left alone.
      for (std::uint32_t y = 0; y < height; ++y) std::memcpy(dst + y * stride, px.data() + y * row, row);
      return {};
    });
  });
}

bool glue_skiv_lifemap_register_selection_callback(GlueLifeMapSelectionCallback callback) {
  return glue::call("glue_skiv_lifemap_register_selection_callback", false, [&]() -> bool {
    return register_callback("glue_skiv_lifemap_register_selection_callback", selection_slot(), callback);
  });
}
// Unregistering is registering null: deliver skips selection events while no handler is set.
bool glue_skiv_lifemap_unregister_selection_callback(void) {
  return glue::call("glue_skiv_lifemap_unregister_selection_callback", false, [&]() -> bool {
    return register_callback<GlueLifeMapSelectionCallback>("glue_skiv_lifemap_unregister_selection_callback",
                                                           selection_slot(), nullptr);
  });
}
bool glue_skiv_lifemap_register_navigation_callback(GlueLifeMapNavigationCallback callback) {
  return glue::call("glue_skiv_lifemap_register_navigation_callback", false, [&]() -> bool {
    return register_callback("glue_skiv_lifemap_register_navigation_callback", navigation_slot(), callback);
  });
}
bool glue_skiv_lifemap_unregister_navigation_callback(void) {
  return glue::call("glue_skiv_lifemap_unregister_navigation_callback", false, [&]() -> bool {
    return register_callback<GlueLifeMapNavigationCallback>("glue_skiv_lifemap_unregister_navigation_callback",
                                                            navigation_slot(), nullptr);
  });
}

}  // extern "C"
