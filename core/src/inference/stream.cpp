/*
 * Carries items from a producer on its own thread to one reader through a queue that both sides
 * hold by shared_ptr. The producer pushes through StreamSender until it returns, which marks the
 * queue closed; the reader pulls until it is closed and empty. In the other direction, shut() sets
 * reader_gone, which makes further sends fail.
 */
#include "core/inference/stream.hpp"

namespace kivo::inference {

bool StreamSender::send(StreamItem item) {
  {
    std::lock_guard lock(q_->mutex);
    if (q_->reader_gone) return false;
    q_->items.push_back(std::move(item));
  }
  q_->cv.notify_all();
  return true;
}

bool StreamSender::reader_gone() const {
  std::lock_guard lock(q_->mutex);
  return q_->reader_gone;
}

InferenceStream InferenceStream::spawn(Form form, std::function<void(StreamSender&, std::stop_token)> producer) {
  InferenceStream s;
  s.form_ = form;
  s.q_ = std::make_shared<detail::StreamQueue>();
  // The lambda holds its own reference to the queue, so the queue stays valid when the stream
  // object is moved.
  s.worker_ = std::jthread([q = s.q_, producer = std::move(producer)](std::stop_token stop) {
    StreamSender sender(q);
    producer(sender, stop);
    {
      std::lock_guard lock(q->mutex);
      q->closed = true;
    }
    q->cv.notify_all();
  });
  return s;
}

void InferenceStream::shut() {
  if (q_) {
    {
      std::lock_guard lock(q_->mutex);
      q_->reader_gone = true;
      q_->items.clear();
    }
    q_->cv.notify_all();
  }
  if (worker_.joinable()) {
    worker_.request_stop();
    // Blocks until the producer returns, so a producer has to heed a failed send() or its stop
    // token.
    worker_.join();
  }
}

InferenceStream& InferenceStream::operator=(InferenceStream&& other) noexcept {
  if (this != &other) {
    // The old worker must be joined before its queue is replaced.
    shut();
    form_ = other.form_;
    q_ = std::move(other.q_);
    worker_ = std::move(other.worker_);
  }
  return *this;
}

InferenceStream::~InferenceStream() { shut(); }

std::optional<StreamItem> InferenceStream::next(std::stop_token stop) {
  if (!q_) return std::nullopt;
  std::unique_lock lock(q_->mutex);
  q_->cv.wait(lock, stop, [&] { return !q_->items.empty() || q_->closed; });
  // Items already queued are handed out even after close or a stop request.
  if (q_->items.empty()) return std::nullopt;
  StreamItem item = std::move(q_->items.front());
  q_->items.pop_front();
  return item;
}

InferenceStream::Poll InferenceStream::next_for(std::chrono::milliseconds timeout, std::optional<StreamItem>& out) {
  if (!q_) return Poll::End;
  std::unique_lock lock(q_->mutex);
  q_->cv.wait_for(lock, timeout, [&] { return !q_->items.empty() || q_->closed; });
  if (!q_->items.empty()) {
    out = std::move(q_->items.front());
    q_->items.pop_front();
    return Poll::Item;
  }
  return q_->closed ? Poll::End : Poll::Pending;
}

}  // namespace kivo::inference
