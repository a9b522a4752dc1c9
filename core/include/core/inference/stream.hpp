#pragma once
// The stream a caller reads after a successful `InferenceClient::stream`: response events in
// emission order, or an error item after which the stream ends. The producer runs on a thread
// owned by the stream; dropping the stream stops it (the HTTP transfer is abandoned at once).
#include <chrono>
#include <condition_variable>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>

#include "ambrel/engine/response_events.hpp"
#include "core/inference/error.hpp"

namespace kivo::inference {

using StreamItem = std::expected<ambrel::client::responses::ResponseEvent, InferenceError>;

namespace detail {
// An unbounded first-in first-out queue between one producer and one reader.
struct StreamQueue {
  std::mutex mutex;
  std::condition_variable_any cv;
  std::deque<StreamItem> items;
  bool closed = false;       // the producer is done
  bool reader_gone = false;  // nobody reads any more
};
}  // namespace detail

// The producer's end. `send` fails once the reader has dropped the stream.
class StreamSender {
 public:
  explicit StreamSender(std::shared_ptr<detail::StreamQueue> q) : q_(std::move(q)) {}
  bool send(StreamItem item);
  bool reader_gone() const;

 private:
  std::shared_ptr<detail::StreamQueue> q_;
};

class InferenceStream {
 public:
  enum class Form { Empty, Local, Cloud };

  // The empty stream: ends at once.
  InferenceStream() = default;
  InferenceStream(InferenceStream&&) noexcept = default;
  InferenceStream& operator=(InferenceStream&& other) noexcept;
  ~InferenceStream();

  // Starts `producer` on a thread owned by the stream. It sends items and returns when done; its
  // stop token is requested when the stream is dropped.
  static InferenceStream spawn(Form form, std::function<void(StreamSender&, std::stop_token)> producer);

  Form form() const { return form_; }

  // The next item, waiting for it; none at the end of the stream (or when `stop` is requested).
  std::optional<StreamItem> next(std::stop_token stop = {});
  enum class Poll { Item, Pending, End };
  // Waits at most `timeout`; `out` receives the item when the result is Item.
  Poll next_for(std::chrono::milliseconds timeout, std::optional<StreamItem>& out);

 private:
  void shut();
  Form form_ = Form::Empty;
  std::shared_ptr<detail::StreamQueue> q_;
  std::jthread worker_;
};

}  // namespace kivo::inference
