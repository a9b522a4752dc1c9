#pragma once
// Pieces shared by the turn transports: JSON pointer lists, a line reader over a pipe and the
// event stream that hands its channel back to its transport.
#include <nlohmann/json.hpp>

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "core/agents/transport.hpp"

namespace kivo::transport::detail {

using json = nlohmann::ordered_json;

// The value at an RFC 6901 pointer, or null when it does not resolve.
const json* at_pointer(const json& v, std::string_view pointer);
// The first pointer holding a string.
std::optional<std::string> first_string(const json& v, std::initializer_list<std::string_view> pointers);
// The first pointer holding an unsigned integer, or a text of decimal digits (optional "+") that
// fits 64 bits.
std::optional<uint64_t> first_u64(const json& v, std::initializer_list<std::string_view> pointers);
// A member's text when it is a string.
std::optional<std::string> member_string(const json& v, std::string_view key);
std::string compact(const json& v);
// A debug line "<message> <field>=<compact JSON>", formatted only when debug lines are written.
void debug_json(std::string_view target, std::string_view message, std::string_view field, const json& v);

// A change to one file as a unified diff: each line of `before` taken out, each line of `after`
// put in (`before` none: a file written whole; `after` none: a file deleted).
std::string file_diff(const std::string& path, const std::optional<std::string>& before, const std::optional<std::string>& after);
// The host an address reaches ("https://a.example/x" -> "a.example") as the programs' own WHATWG
// parsers read it ("http://127.0.0.2\\@a.example/" -> "127.0.0.2"), with its port when it names one
// other than its scheme's default ("https://a.example:8443/" -> "a.example:8443"); none when it is
// no address they would fetch.
std::optional<std::string> url_host(const std::string& url);

// Lines of a file descriptor, read through an 8192-byte buffer. A last line without its line end
// is returned at the end of input.
class FdLineReader {
 public:
  explicit FdLineReader(int fd) : fd_(fd) {}
  enum class Status { Line, End, Error };
  Status next(std::string& line, std::string& error);

 private:
  int fd_;
  std::string buf_;
  size_t pos_ = 0;
  bool eof_ = false;
};

// A stream over an event channel. When it ends or is destroyed it sends the receiver back through
// the one-shot, so the transport's next turn can read the same channel.
class ChannelEventStream : public EventStream {
 public:
  using Rx = base::Receiver<TransportEvent>;
  ChannelEventStream(Rx rx, base::OneShotSender<Rx> return_tx) : rx_(std::move(rx)), return_tx_(std::move(return_tx)) {}
  ~ChannelEventStream() override { return_receiver(); }
  std::expected<std::optional<TransportEvent>, base::RecvError> next(Millis timeout, std::stop_token stop) override;

 private:
  void return_receiver();
  Rx rx_;
  base::OneShotSender<Rx> return_tx_;
  bool done_ = false;
};

}  // namespace kivo::transport::detail
