// Party posts and private invocations streamed to the application, and the dispatcher they run on.
#include <fmt/core.h>
#include <functional>
#include <memory>
#include <mutex>

#include "base/text.hpp"
#include "common/call.hpp"
#include "party/arguments.hpp"
#include "core/halvory/halvory.hpp"
#include "core/party/flow.hpp"
#include "core/party/orchestrator.hpp"
#include "glue/party_attachments.hpp"
#include "inference/client_slot.hpp"
#include "party/runtime.hpp"
#include "party/streams.hpp"

namespace party = kivo::party;
using PE = party::PartyEvent;

namespace glue::party_runtime {

namespace {

struct State {
  std::mutex mu;
  std::optional<Runtime> runtime;
  bool stopped = false;
  std::stop_source teardown;
};

State& state() {
  static State* const s = new State();
  return *s;
}

}  // namespace

kivo::HvExpected<Runtime> get() {
  auto core = glue::core();
  if (!core) return std::unexpected(core.error());
  std::lock_guard lock(state().mu);
  if (state().stopped) return kivo::hv_message("the party dispatcher is stopped");
  if (!state().runtime) {
    auto resources = (*core)->party_dispatcher_resources();
    // Keys come from the application's keychain through the client of glue_inference_init, never
    // from the core's own secret store.
    resources.inference_client = []() -> kivo::HvExpected<party::StreamStarter> {
      auto client = glue::inference_slot::client();
      if (!client) return kivo::hv_message(glue::inference_slot::kNotInitialized);
      return party::stream_from(std::move(client));
    };
    Runtime r;
    r.teardown = state().teardown.get_token();
    r.resources = std::make_shared<const party::PartyDispatcherResources>(resources);
    r.dispatcher = std::make_shared<party::PartyDispatcher>(std::move(resources));
    state().runtime = std::move(r);
  }
  return *state().runtime;
}

void teardown(std::chrono::steady_clock::time_point deadline) {
  std::shared_ptr<party::PartyDispatcher> dispatcher;
  {
    std::lock_guard lock(state().mu);
    if (state().runtime) dispatcher = state().runtime->dispatcher;
  }
  // Rounds still running are stopped first, so each leaves its line in its session and its stream
  // ends with it, before the streams left are cancelled.
  if (dispatcher) dispatcher->shutdown();
  glue::streams::registry().cancel_all_and_wait(deadline);
  // A deletion that waited for a turn has it now, unless the turn outlived its stop.
  state().teardown.request_stop();
  std::optional<Runtime> dropped;
  {
    std::lock_guard lock(state().mu);
    state().stopped = true;
    dropped.swap(state().runtime);
  }
  // The dispatcher's destructor stops and joins its runs, outside the lock.
}

}  // namespace glue::party_runtime

namespace {

std::string note(std::string text, std::optional<std::string> about = std::nullopt) {
  return PE::moderator_note(std::move(text), std::move(about)).to_json();
}

constexpr std::string_view kFailedPrefix = "Private invocation failed: ";

// Carries one party stream to the callback until exactly one terminal event has gone out:
// "round_completed", the cancel note, or, when the channel closes first, a failure note. A cancel
// runs `on_stop` first (it stops the round); the notes the stop sent (who was stopped) go out
// before the cancel note.
void forward(base::Receiver<PE>& rx, std::stop_token stop, glue::streams::Sink& sink, const std::string& cancel_note,
             const std::function<void()>& on_stop = {}) {
  const auto cancelled = [&] {
    if (on_stop) {
      on_stop();
      while (auto e = rx.try_recv())
        if (e->type == PE::Type::ModeratorNote) sink.deliver(e->to_json(), false);
    }
    sink.deliver(cancel_note, true);
  };
  bool failure_last = false;
  while (!sink.ended()) {
    if (stop.stop_requested()) return cancelled();
    auto e = rx.recv(std::chrono::hours(1), stop);
    if (e) {
      if (stop.stop_requested()) {
        // A note taken just as the cancel came is one the cancel would have kept: a round stopped
        // by leaving the session says so before the stream ends.
        if (on_stop && e->type == PE::Type::ModeratorNote) sink.deliver(e->to_json(), false);
        return cancelled();
      }
      failure_last = e->type == PE::Type::ModeratorNote && e->note.starts_with(kFailedPrefix);
      sink.deliver(e->to_json(), e->type == PE::Type::RoundCompleted);
      continue;
    }
    if (e.error() == base::RecvError::Closed) {
      // A private invocation's failure note is its last word.
      if (failure_last) return;
      return sink.deliver(note("Party round failed: round ended without completing"), true);
    }
  }
}


std::string format_of(const char* format_id) {
  auto text = glue::optional_text(format_id);
  std::string trimmed = text ? std::string(base::trim_unicode(*text)) : std::string();
  return trimmed.empty() ? "forum" : trimmed;
}

// The checks before a party stream starts; on failure the note has gone out and the last error is
// set.
struct Started {
  glue::party_runtime::Runtime runtime;
  std::vector<party::Attachment> attachments;
};
std::optional<Started> preflight(glue::streams::Sink& sink, std::initializer_list<std::pair<const char*, std::string_view>> texts,
                                 std::vector<std::string>& values, const char* attachments_json) {
  auto refuse = [&](const std::string& note_text, std::string error) {
    sink.deliver(note(note_text), true);
    glue::set_last_error(std::move(error));
    return std::nullopt;
  };
  if (!glue::inference_slot::client()) return refuse(glue::inference_slot::kNotInitialized, glue::inference_slot::kNotInitialized);
  for (const auto& [text, name] : texts) {
    auto v = glue::party_args::required_trimmed(text, name);
    if (!v) return refuse("Invalid " + std::string(name), v.error());
    values.push_back(std::move(*v));
  }
  Started s;
  if (auto json = glue::optional_text(attachments_json); json && !base::trim_unicode(*json).empty()) {
    auto parsed = glue::parse_party_attachments_json(*json);
    if (!parsed) {
      const std::string text = "Invalid attachments: " + parsed.error().to_string();
      return refuse(text, text);
    }
    s.attachments = std::move(*parsed);
  }
  auto runtime = glue::party_runtime::get();
  if (!runtime) {
    const std::string text = "Party round failed: " + runtime.error().to_string();
    return refuse(text, text);
  }
  s.runtime = std::move(*runtime);
  return s;
}

}  // namespace

extern "C" {

uint64_t glue_party_send_message(const char* session_id, const char* content, const char* format_id, const char* attachments_json,
                                 GlueStreamCallback callback, void* user_data) {
  return glue::call("glue_party_send_message", uint64_t{0}, [&]() -> uint64_t {
    if (!callback) return glue::fail(uint64_t{0}, "callback is null");
    glue::streams::Sink sink(callback, user_data);
    std::vector<std::string> v;
    auto started = preflight(sink, {{session_id, "session_id"}, {content, "content"}}, v, attachments_json);
    if (!started) return 0;
    auto core = glue::core();
    auto db = core ? (*core)->db_pool().get() : kivo::HvExpected<kivo::db::KivoDb>(std::unexpected(core.error()));
    auto& registry = glue::streams::registry();
    auto opened = registry.open(sink);
    auto [tx, rx] = base::make_channel<PE>();
    party::PartyRoundOptions options;
    options.format_id = format_of(format_id);
    kivo::HvExpected<void> sent = db ? party::send_party_message(*db, v[0], v[1], started->attachments, std::move(options),
                                                                 *started->runtime.dispatcher, std::move(tx))
                                     : kivo::HvExpected<void>(std::unexpected(db.error()));
    if (!sent) {
      registry.remove(opened.id);
      const std::string text = "Party round failed: " + sent.error().to_string();
      sink.deliver(note(text), true);
      return glue::fail(uint64_t{0}, text);
    }
    // A cancel of the stream stops the session's round in the dispatcher: its programs are
    // interrupted before the stream ends.
    registry.run(opened.id, [rx = std::make_shared<base::Receiver<PE>>(std::move(rx)), stop = opened.stop, sink,
                             dispatcher = std::weak_ptr<party::PartyDispatcher>(started->runtime.dispatcher), session = v[0]]() mutable {
      forward(*rx, stop, sink, note("Cancelled"), [&] {
        if (auto d = dispatcher.lock()) d->stop_session(session);
      });
    });
    return opened.id;
  });
}

uint64_t glue_party_invoke_in_private(const char* session_id, const char* agent_id, const char* content, const char* format_id,
                                      const char* attachments_json, GlueStreamCallback callback, void* user_data) {
  return glue::call("glue_party_invoke_in_private", uint64_t{0}, [&]() -> uint64_t {
    if (!callback) return glue::fail(uint64_t{0}, "callback is null");
    glue::streams::Sink sink(callback, user_data);
    std::vector<std::string> v;
    auto started = preflight(sink, {{session_id, "session_id"}, {agent_id, "agent_id"}, {content, "content"}}, v, attachments_json);
    if (!started) return 0;
    party::PartyPrivateInvokeOptions options;
    options.format_id = format_of(format_id);
    auto& registry = glue::streams::registry();
    auto opened = registry.open(sink);
    registry.run(opened.id, [options = std::move(options), v = std::move(v), started = std::move(*started), stop = opened.stop, sink]() mutable {
      auto [tx, rx] = base::make_channel<PE>();
      auto invocation = std::make_unique<party::PrivateInvocation>(
          std::move(options), v[0], v[1], v[2], std::move(started.attachments), started.runtime.resources,
          [tx = std::move(tx)](const PE& e) mutable { tx.try_send(PE(e)); });
      forward(rx, stop, sink, note("Cancelled", v[1]));
      invocation->cancel();
      invocation.reset();  // joins the invocation's thread before the stream leaves the registry
    });
    return opened.id;
  });
}

HvResult glue_party_cancel(uint64_t stream_id) {
  return glue::call("glue_party_cancel", HvResult{HV_OTHER_ERROR}, [&]() -> HvResult {
    if (!glue::streams::registry().cancel(stream_id))
      return glue::fail(HvResult{HV_INVALID_ARGUMENT}, fmt::format("Stream handle {} not found", stream_id));
    return HV_SUCCESS;
  });
}

HvResult glue_party_leave_session(const char* session_id) {
  return glue::call("glue_party_leave_session", HvResult{HV_OTHER_ERROR}, [&]() -> HvResult {
    auto session = glue::party_args::required_trimmed(session_id, "session_id");
    if (!session) return glue::fail(HvResult{HV_INVALID_ARGUMENT}, session.error());
    auto runtime = glue::party_runtime::get();
    // No dispatcher: no round runs.
    if (!runtime) return HV_SUCCESS;
    (void)runtime->dispatcher->stop_session(*session, std::chrono::milliseconds(0), party::RoundStop::Left);
    return HV_SUCCESS;
  });
}

}  // extern "C"
