#pragma once
// The streams the application starts (model inference, party posts, private invocations): one
// registry and one counter for all of them, so an id is never 0, never reused, and a cancel reaches
// only the stream it names.
//
// A stream runs on a thread of its own. It is registered before its id is handed out and leaves the
// registry only after its last callback has returned, so `cancel_all_and_wait` at teardown sees
// every stream that may still call into the application. No lock of the registry is held while a
// callback runs: a callback may cancel its own stream (or another).
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <stop_token>
#include <string>

namespace glue::streams {

// The callback type of the stream functions of glue.h.
using Callback = void (*)(const char* event_json, void* user_data);

// One stream's callback and the rule that it ends with exactly one terminal event: after the
// terminal event nothing more reaches the callback. Used by one thread at a time.
class Sink {
 public:
  Sink(Callback callback, void* user_data) : callback_(callback), user_data_(user_data) {}
  // Hands the text to the callback (valid during the call only) unless the stream has ended.
  void deliver(const std::string& json, bool terminal = false);
  bool ended() const { return ended_; }

 private:
  Callback callback_;
  void* user_data_;
  bool ended_ = false;
  // The registered stream this sink ends (Registry::open): once its terminal event is on its way, a
  // cancel of the id is refused as for any ended stream.
  uint64_t id_ = 0;
  friend class Registry;
};

class Registry {
 public:
  // A new registered stream: its id (1 and up) and the stop token its cancel signals. `sink` is the
  // one the stream ends through: its terminal event marks the stream ended.
  struct Opened {
    uint64_t id = 0;
    std::stop_token stop;
  };
  Opened open(Sink& sink);
  // Runs `body` on a new thread; the id leaves the registry when it returns (also by exception).
  void run(uint64_t id, std::function<void()> body);
  // Takes an id out of the registry (a stream that could not be started).
  void remove(uint64_t id);
  // Signals the stream's cancel; false when no running stream has the id, or its terminal event was
  // already sent.
  bool cancel(uint64_t id);
  // The stream's terminal event is being sent: nothing is left for a cancel to stop. The id stays
  // registered until its thread leaves.
  void ended(uint64_t id);
  // Cancels every stream and waits until all have left, at most until `deadline`. True when none
  // is left.
  bool cancel_all_and_wait(std::chrono::steady_clock::time_point deadline);
  size_t size() const;

 private:
  mutable std::mutex mu_;
  std::condition_variable left_;
  uint64_t last_id_ = 0;  // guarded by mu_
  struct Running {
    std::stop_source stop;
    bool ended = false;
  };
  std::map<uint64_t, Running> running_;
};

// The process-wide registry.
Registry& registry();

}  // namespace glue::streams
