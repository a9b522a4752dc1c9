/*
 * Runs stream bodies on detached threads and tracks them until they leave. A caller opens an entry
 * with its sink, then runs the body under the returned id. The terminal event marks the entry
 * ended, and the thread's exit removes it and wakes whoever waits for the registry to empty.
 */
#include "party/streams.hpp"

#include <cstdio>
#include <exception>
#include <thread>
#include <vector>

namespace glue::streams {

void Sink::deliver(const std::string& json, bool terminal) {
  if (ended_) return;
  if (terminal) {
    // Set before the callback runs, so a nested deliver is dropped and a cancel made from within
    // the terminal callback returns false.
    ended_ = true;
    if (id_ != 0) registry().ended(id_);
  }
  callback_(json.c_str(), user_data_);
}

Registry::Opened Registry::open(Sink& sink) {
  std::lock_guard lock(mu_);
  const uint64_t id = ++last_id_;
  std::stop_source source;
  // Copies of a stop_source share one state, so the stored copy signals the token returned below.
  running_.emplace(id, Running{source});
  sink.id_ = id;
  return {id, source.get_token()};
}

void Registry::run(uint64_t id, std::function<void()> body) {
  struct Leave {
    Registry* registry;
    uint64_t id;
    ~Leave() { registry->remove(id); }
  };
  std::thread([this, id, body = std::move(body)] {
    // Declared outside the try block, so it removes the id after the handlers too.
    Leave leave{this, id};
    try {
      body();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "[GLUE] stream %llu failed: %s\n", static_cast<unsigned long long>(id), e.what());
    } catch (...) {
      std::fprintf(stderr, "[GLUE] stream %llu failed\n", static_cast<unsigned long long>(id));
    }
  }).detach();
}

void Registry::remove(uint64_t id) {
  {
    std::lock_guard lock(mu_);
    running_.erase(id);
  }
  left_.notify_all();
}

bool Registry::cancel(uint64_t id) {
  std::stop_source source;
  {
    std::lock_guard lock(mu_);
    auto it = running_.find(id);
    if (it == running_.end() || it->second.ended) return false;
    source = it->second.stop;
  }
  // Outside the lock: the stop may wake the stream, whose callback may call back in here.
  source.request_stop();
  return true;
}

void Registry::ended(uint64_t id) {
  std::lock_guard lock(mu_);
  if (auto it = running_.find(id); it != running_.end()) it->second.ended = true;
}

bool Registry::cancel_all_and_wait(std::chrono::steady_clock::time_point deadline) {
  std::vector<std::stop_source> sources;
  {
    std::lock_guard lock(mu_);
    for (auto& [id, running] : running_) sources.push_back(running.stop);
  }
  for (auto& source : sources) source.request_stop();
  std::unique_lock lock(mu_);
  // The predicate is checked under the lock; an empty registry returns true at once, a passed
  // deadline with streams left returns false.
  return left_.wait_until(lock, deadline, [&] { return running_.empty(); });
}

size_t Registry::size() const {
  std::lock_guard lock(mu_);
  return running_.size();
}

Registry& registry() {
  // Never destroyed: detached stream threads may still leave it while the process exits.
  static Registry* const instance = new Registry();
  return *instance;
}

}  // namespace glue::streams
