/*
 * Sends named commands with JSON payloads to a callback registered by the app and returns its JSON
 * reply or an error. call_app_bridge runs call_app on a pool thread and waits for a one-shot
 * answer, bounded by the timeout and by a stop token that end_pending_calls triggers. call_app
 * invokes the callback and validates what comes back. A callback must be registered first; the
 * callback slot and the stop source each have their own mutex.
 */
#include "core/app_bridge/bridge.hpp"

#include <atomic>
#include <cstdlib>
#include <fmt/core.h>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stop_token>
#include <string>
#include <utility>

#include "base/blocking_pool.hpp"
#include "base/channel.hpp"
#include "base/json_reader.hpp"
#include "base/log.hpp"
#include "base/sse.hpp"

namespace kivo::app_bridge {

using nlohmann::ordered_json;

namespace {

constexpr std::string_view kTarget = "app_bridge";

std::mutex g_slot_mutex;
Callback g_callback = nullptr;
// Each call reads this as it starts to wait, so a change does not affect calls already waiting.
// The initial value is one minute.
std::atomic<int64_t> g_timeout_ms{60000};

// end_pending_calls stops the source the waiting calls hold and puts a fresh one in its place.
std::mutex g_cancel_mutex;
std::stop_source g_cancel;

std::stop_token cancel_token() {
  std::lock_guard lock(g_cancel_mutex);
  return g_cancel.get_token();
}

// Bridge calls get threads of their own. The pool is never destroyed: a callback that never
// returns must not hold up the process's exit.
base::BlockingPool& bridge_threads() {
  static auto* pool = new base::BlockingPool(base::BlockingPoolOptions{.max_threads = 256});
  return *pool;
}

// The one reply form that reports a failure: an object whose single member `error` is a string.
const std::string* failure_text(const ordered_json& reply) {
  // {"error":"busy"} is a failure, but {"error":"busy","code":1} has two members and passes as an
  // ordinary reply. The returned pointer refers into `reply` and is valid only as long as it is.
  if (!reply.is_object() || reply.size() != 1) return nullptr;
  auto it = reply.find("error");
  if (it == reply.end() || !it->is_string()) return nullptr;
  return it->get_ptr<const std::string*>();
}

}  // namespace

void register_app_bridge(Callback callback) {
  {
    std::lock_guard lock(g_slot_mutex);
    g_callback = callback;
  }
  base::log::info(kTarget, "App bridge callback registered");
}

// Replies are released with free, so the callback must return memory obtained from malloc or a
// relative.
void free_bridge_result(char* text) {
  if (text) std::free(text);
}

HvExpected<ordered_json> call_app(std::string_view command, const ordered_json& payload) {
  Callback callback;
  {
    // The pointer is copied under the lock and called after its release, so a slow callback does
    // not block registration or other calls.
    std::lock_guard lock(g_slot_mutex);
    callback = g_callback;
  }
  if (!callback) return hv_message("App bridge callback not registered");
  // The callback receives a C string, which ends at the first nul: "ab\0c" would arrive as "ab",
  // so it is refused, naming position 2.
  if (auto nul = command.find('\0'); nul != std::string_view::npos) {
    return hv_fail(HvError::invalid_argument(
        fmt::format("Invalid command string: nul byte found in provided data at position: {}", nul)));
  }
  const std::string command_text(command);
  const std::string payload_text = payload.dump();

  char* raw = callback(command_text.c_str(), payload_text.c_str());
  if (!raw) return hv_message("App bridge callback returned null");
  std::string reply_text(raw);
  free_bridge_result(raw);
  if (auto bad = base::sse::utf8_error(reply_text)) {
    return hv_message("App bridge callback returned invalid UTF-8: " + *bad);
  }
  auto doc = base::json::parse(reply_text);
  if (!doc) return hv_message("App bridge callback returned invalid JSON: " + doc.error().to_string());
  if (doc->trailing) return hv_message("App bridge callback returned invalid JSON: " + doc->trailing->to_string());
  ordered_json reply = base::json::to_value(doc->root);
  if (const std::string* error = failure_text(reply)) {
    return hv_message(fmt::format("App bridge command '{}' failed: {}", command, *error));
  }
  return reply;
}

HvExpected<ordered_json> call_app_bridge(std::string_view command, const ordered_json& payload) {
  // Taken before the work is queued, so an end_pending_calls at any later point still reaches this
  // call.
  const std::stop_token cancelled = cancel_token();
  auto [sender, receiver] = base::make_oneshot<HvExpected<ordered_json>>();
  // The task owns copies of the command and payload, because the caller may give up and return
  // while the callback still runs. A timeout or cancellation ends only the wait; the callback
  // occupies its pool thread until it returns.
  const bool queued = bridge_threads().submit(
      [sender = std::make_shared<base::OneShotSender<HvExpected<ordered_json>>>(std::move(sender)),
       command = std::string(command), payload]() mutable { sender->send(call_app(command, payload)); });
  if (!queued) return hv_message("App bridge task join error: the bridge is shutting down");
  auto got = receiver.recv(bridge_timeout(), cancelled);
  if (got) return std::move(*got);
  if (got.error() == base::RecvError::Timeout) return hv_message(fmt::format("App bridge command '{}' timed out", command));
  if (got.error() == base::RecvError::Stopped) return hv_message(fmt::format("App bridge command '{}' cancelled", command));
  return hv_message("App bridge task join error: the bridge task ended without an answer");
}

bool is_move_callback_command(std::string_view command) {
  for (auto c : kMoveCallbackCommands) {
    if (c == command) return true;
  }
  return false;
}

HvExpected<ordered_json> call_app_for_move_callback(std::string_view command, const ordered_json& payload) {
  if (!is_move_callback_command(command)) {
    return hv_message(fmt::format("App bridge command '{}' is not available to move callbacks", command));
  }
  return call_app_bridge(command, payload);
}

void end_pending_calls() {
  std::stop_source ended;
  {
    std::lock_guard lock(g_cancel_mutex);
    // The swap gives later calls a fresh token. The stop is requested after the lock is released,
    // so nothing it triggers runs with the mutex held.
    ended = std::exchange(g_cancel, std::stop_source());
  }
  ended.request_stop();
}

void set_bridge_timeout(std::chrono::milliseconds timeout) { g_timeout_ms.store(timeout.count()); }
std::chrono::milliseconds bridge_timeout() { return std::chrono::milliseconds(g_timeout_ms.load()); }

}  // namespace kivo::app_bridge
