#pragma once
// Hand-offs between threads: a closable multi-producer channel (bounded or unbounded) and a
// one-shot. Every blocking call takes a time limit and an optional std::stop_token.
//
// Ends: `Sender<T>` is copyable (one per producer); the channel closes for the receiver once every
// sender is gone or `close()` is called, after the values already queued have been received.
// `Receiver<T>` is move-only; once it is gone, sends fail and queued values are dropped.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

namespace base {

enum class RecvError { Closed, Timeout, Stopped };
enum class SendError { Closed, Timeout, Stopped };

const char* to_string(RecvError e);
const char* to_string(SendError e);

namespace channel_detail {

template <class T>
struct State {
  std::mutex mu;
  std::condition_variable_any readable;  // a value arrived, or the channel closed
  std::condition_variable_any writable;  // room freed, or the receiver went away
  std::deque<T> queue;
  size_t capacity = 0;  // 0: unbounded
  size_t senders = 0;
  bool receiver_alive = true;
  bool closed = false;

  bool full() const { return capacity != 0 && queue.size() >= capacity; }
};

}  // namespace channel_detail

template <class T>
class Receiver;

template <class T>
class Sender {
 public:
  Sender() = default;
  explicit Sender(std::shared_ptr<channel_detail::State<T>> s) : s_(std::move(s)) {
    if (s_) {
      std::lock_guard lk(s_->mu);
      ++s_->senders;
    }
  }
  Sender(const Sender& o) : Sender(o.s_) {}
  Sender(Sender&& o) noexcept : s_(std::move(o.s_)) {}
  Sender& operator=(Sender o) noexcept {
    std::swap(s_, o.s_);
    return *this;
  }
  ~Sender() { reset(); }

  // Drops this end; the last sender to go closes the channel.
  void reset() {
    if (!s_) return;
    {
      std::lock_guard lk(s_->mu);
      if (--s_->senders == 0) s_->closed = true;
    }
    s_->readable.notify_all();
    s_.reset();
  }

  explicit operator bool() const { return s_ != nullptr; }

  // Sends without waiting; fails when the channel is full, closed or its receiver is gone.
  // On failure `value` is left untouched.
  bool try_send(T& value) {
    if (!s_) return false;
    {
      std::lock_guard lk(s_->mu);
      if (s_->closed || !s_->receiver_alive || s_->full()) return false;
      s_->queue.push_back(std::move(value));
    }
    s_->readable.notify_one();
    return true;
  }
  bool try_send(T&& value) { return try_send(value); }

  // Sends, waiting for room at most `timeout` (bounded channels only ever wait).
  std::expected<void, SendError> send(T value, std::chrono::steady_clock::duration timeout,
                                      std::stop_token stop = {}) {
    if (!s_) return std::unexpected(SendError::Closed);
    {
      std::unique_lock lk(s_->mu);
      const auto deadline = std::chrono::steady_clock::now() + timeout;
      const bool ready = s_->writable.wait_until(lk, stop, deadline, [&] {
        return s_->closed || !s_->receiver_alive || !s_->full();
      });
      if (s_->closed || !s_->receiver_alive) return std::unexpected(SendError::Closed);
      if (!ready) return std::unexpected(stop.stop_requested() ? SendError::Stopped : SendError::Timeout);
      s_->queue.push_back(std::move(value));
    }
    s_->readable.notify_one();
    return {};
  }

  // Closes the channel for everybody: later sends fail, the receiver gets the queued values
  // and then Closed.
  void close() {
    if (!s_) return;
    {
      std::lock_guard lk(s_->mu);
      s_->closed = true;
    }
    s_->readable.notify_all();
    s_->writable.notify_all();
  }

  // True while a receiver exists and the channel is open.
  bool is_open() const {
    if (!s_) return false;
    std::lock_guard lk(s_->mu);
    return !s_->closed && s_->receiver_alive;
  }

 private:
  std::shared_ptr<channel_detail::State<T>> s_;
};

template <class T>
class Receiver {
 public:
  Receiver() = default;
  explicit Receiver(std::shared_ptr<channel_detail::State<T>> s) : s_(std::move(s)) {}
  Receiver(Receiver&& o) noexcept : s_(std::move(o.s_)) {}
  Receiver& operator=(Receiver&& o) noexcept {
    if (this != &o) {
      reset();
      s_ = std::move(o.s_);
    }
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { reset(); }

  // Drops this end: senders fail from now on and queued values are discarded.
  void reset() {
    if (!s_) return;
    std::deque<T> dropped;
    {
      std::lock_guard lk(s_->mu);
      s_->receiver_alive = false;
      dropped.swap(s_->queue);
    }
    s_->writable.notify_all();
    s_.reset();
  }

  explicit operator bool() const { return s_ != nullptr; }

  // The next value, waiting at most `timeout`. Closed once the channel is closed and empty.
  std::expected<T, RecvError> recv(std::chrono::steady_clock::duration timeout, std::stop_token stop = {}) {
    if (!s_) return std::unexpected(RecvError::Closed);
    std::unique_lock lk(s_->mu);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    const bool ready = s_->readable.wait_until(lk, stop, deadline, [&] { return !s_->queue.empty() || s_->closed; });
    if (!s_->queue.empty()) return pop(lk);
    if (s_->closed) return std::unexpected(RecvError::Closed);
    (void)ready;
    return std::unexpected(stop.stop_requested() ? RecvError::Stopped : RecvError::Timeout);
  }

  // The next value if one is queued (Timeout when none is, Closed when none will come).
  std::expected<T, RecvError> try_recv() {
    if (!s_) return std::unexpected(RecvError::Closed);
    std::unique_lock lk(s_->mu);
    if (!s_->queue.empty()) return pop(lk);
    return std::unexpected(s_->closed ? RecvError::Closed : RecvError::Timeout);
  }

  // Closes the channel from the receiving side; queued values can still be received.
  void close() {
    if (!s_) return;
    {
      std::lock_guard lk(s_->mu);
      s_->closed = true;
    }
    s_->writable.notify_all();
    s_->readable.notify_all();
  }

  size_t size() const {
    if (!s_) return 0;
    std::lock_guard lk(s_->mu);
    return s_->queue.size();
  }

 private:
  T pop(std::unique_lock<std::mutex>& lk) {
    T v = std::move(s_->queue.front());
    s_->queue.pop_front();
    const bool bounded = s_->capacity != 0;
    lk.unlock();
    if (bounded) s_->writable.notify_one();
    return v;
  }

  std::shared_ptr<channel_detail::State<T>> s_;
};

// A new channel; capacity 0 makes it unbounded.
template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel(size_t capacity = 0) {
  auto s = std::make_shared<channel_detail::State<T>>();
  s->capacity = capacity;
  return {Sender<T>(s), Receiver<T>(s)};
}

// ---- One-shot: exactly one value, or Closed when the sender goes away without sending. ----

template <class T>
class OneShotSender {
 public:
  OneShotSender() = default;
  explicit OneShotSender(Sender<T> s) : s_(std::move(s)) {}
  OneShotSender(OneShotSender&&) noexcept = default;
  OneShotSender& operator=(OneShotSender&&) noexcept = default;
  OneShotSender(const OneShotSender&) = delete;
  OneShotSender& operator=(const OneShotSender&) = delete;

  // Delivers the value; false when already sent or the receiver is gone.
  bool send(T value) {
    if (!s_) return false;
    const bool ok = s_.try_send(value);
    s_.reset();
    return ok;
  }
  bool is_open() const { return s_.is_open(); }

 private:
  Sender<T> s_;
};

template <class T>
class OneShotReceiver {
 public:
  OneShotReceiver() = default;
  explicit OneShotReceiver(Receiver<T> r) : r_(std::move(r)) {}
  std::expected<T, RecvError> recv(std::chrono::steady_clock::duration timeout, std::stop_token stop = {}) {
    return r_.recv(timeout, std::move(stop));
  }
  std::expected<T, RecvError> try_recv() { return r_.try_recv(); }

 private:
  Receiver<T> r_;
};

template <class T>
std::pair<OneShotSender<T>, OneShotReceiver<T>> make_oneshot() {
  auto [s, r] = make_channel<T>(1);
  return {OneShotSender<T>(std::move(s)), OneShotReceiver<T>(std::move(r))};
}

}  // namespace base
