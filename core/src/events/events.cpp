/*
 * Turns typed events into a name and a JSON text and hands both to one registered C-style
 * callback. The visit_fields overloads list each kind's fields, and payload_json walks them
 * through std::visit, so the writer itself knows no event kind. The callback lives in one atomic
 * pointer shared by the register, unregister and fire functions; while it is null, events are
 * dropped and not queued.
 */
#include "core/events/events.hpp"

#include <atomic>
#include <cstring>
#include <type_traits>

#include "base/log.hpp"
#include "base/text.hpp"

namespace kivo::events {

namespace {

constexpr std::string_view kLogTarget = "kivo::events::callback";

// Each kind's name and its fields in payload order.
template <class F>
void visit_fields(const NodeCreated& e, F&& f) { f("node_id", &e.node_id); f("kind", &e.kind); }
template <class F>
void visit_fields(const NodeUpdated& e, F&& f) { f("node_id", &e.node_id); f("kind", &e.kind); }
template <class F>
void visit_fields(const NodeDeleted& e, F&& f) { f("node_id", &e.node_id); f("kind", &e.kind); }
template <class F>
void visit_fields(const EdgeAdded& e, F&& f) {
  f("edge_id", &e.edge_id);
  f("from_type", &e.from_type);
  f("from_id", &e.from_id);
  f("to_type", &e.to_type);
  f("to_id", &e.to_id);
}
template <class F>
void visit_fields(const EdgeResolved& e, F&& f) { f("edge_id", &e.edge_id); }
template <class F>
void visit_fields(const EdgeFulfilled& e, F&& f) { f("edge_id", &e.edge_id); }
template <class F>
void visit_fields(const EdgeDeleted& e, F&& f) { f("edge_id", &e.edge_id); }
template <class F>
void visit_fields(const AgentStatusChanged& e, F&& f) { f("agent_id", &e.agent_id); f("state", &e.state); }
template <class F>
void visit_fields(const MoveCreated& e, F&& f) {
  f("move_id", &e.move_id);
  // The field is passed on even without an agent: a null pointer makes payload_json write null, so
  // the key stays present.
  f("agent_id", e.agent_id ? &*e.agent_id : nullptr);
}
template <class F>
void visit_fields(const MoveResolved& e, F&& f) { f("move_id", &e.move_id); f("status", &e.status); }
template <class F>
void visit_fields(const MoveDeleted& e, F&& f) { f("move_id", &e.move_id); }
template <class F>
void visit_fields(const EntryCreated& e, F&& f) { f("entry_id", &e.entry_id); }
template <class F>
void visit_fields(const EntryUpdated& e, F&& f) { f("entry_id", &e.entry_id); }
template <class F>
void visit_fields(const EntryDeleted& e, F&& f) { f("entry_id", &e.entry_id); }
template <class F>
void visit_fields(const McpSignInStarted& e, F&& f) {
  f("integration_id", &e.integration_id);
  f("server", &e.server);
  f("url", &e.url);
  f("prompt", &e.prompt);
}
template <class F>
void visit_fields(const McpSignInEnded& e, F&& f) { f("integration_id", &e.integration_id); }

// Indexed by the variant's index, so the order must match the order of its alternatives. The
// assertion below compares only the counts; a new kind needs its name at the same position and a
// visit_fields overload.
constexpr std::string_view kNames[] = {"node_created",  "node_updated",   "node_deleted",         "edge_added",
                                       "edge_resolved", "edge_fulfilled", "edge_deleted",         "agent_status_changed",
                                       "move_created",  "move_resolved",  "move_deleted",         "entry_created",
                                       "entry_updated", "entry_deleted",        "mcp_sign_in_started",  "mcp_sign_in_ended"};
static_assert(std::size(kNames) == std::variant_size_v<KivoEvent::Variant>);

std::atomic<callback::EventCallback> g_callback{nullptr};

}  // namespace

std::string_view KivoEvent::name() const { return kNames[v_.index()]; }

// A move without an agent gives {"type":"move_created","data":{"move_id":"m1","agent_id":null}}.
// Values go through the JSON escaper; keys are written as they are, so they must stay plain
// literals.
std::string KivoEvent::payload_json() const {
  std::string out;
  out.reserve(128);
  out += "{\"type\":\"";
  out += name();  // the names need no escaping
  out += "\",\"data\":{";
  bool first = true;
  std::visit(
      [&](const auto& e) {
        visit_fields(e, [&](std::string_view key, const std::string* value) {
          if (!first) out.push_back(',');
          first = false;
          out.push_back('"');
          out += key;
          out += "\":";
          if (value) base::append_json_string(out, *value);
          else out += "null";
        });
      },
      v_);
  out += "}}";
  return out;
}

namespace callback {

// There is one slot: a second registration replaces the first. The release store pairs with the
// acquire load in fire, so what was written before registering is visible to the callback.
void register_callback(EventCallback callback) {
  g_callback.store(callback, std::memory_order_release);
  base::log::info(kLogTarget, "Event callback registered");
}

// A fire that loaded the pointer earlier may still call it after this returns, so the function and
// what it uses must outlive such calls.
void unregister_callback() {
  g_callback.store(nullptr, std::memory_order_release);
  base::log::info(kLogTarget, "Event callback unregistered");
}

bool has_callback() { return g_callback.load(std::memory_order_acquire) != nullptr; }

void fire(KivoEvent event) {
  // Loaded once, so the null test and the call use the same pointer even if another thread
  // unregisters in between.
  const EventCallback cb = g_callback.load(std::memory_order_acquire);
  if (!cb) return;
  const std::string_view name = event.name();
  const std::string payload = event.payload_json();
  // The writer escapes every control character; a NUL could still only come from a name, which
  // is fixed. Checked anyway: a text that cannot pass as a C string is dropped, not cut short.
  if (payload.find('\0') != std::string::npos) return;
  // A string_view promises no terminating NUL, hence the copy for c_str().
  const std::string name_text(name);
  // Runs on the thread that fired the event, which waits for it. Both texts are locals of this
  // function, so a callback that needs them later must copy them.
  cb(name_text.c_str(), payload.c_str());
  if (base::log::enabled(base::log::Level::debug)) base::log::debug(kLogTarget, "Event fired: {}", name);
}

}  // namespace callback

}  // namespace kivo::events
