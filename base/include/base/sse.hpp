#pragma once
// A reader for server-sent event streams (text/event-stream). It is fed the body in whatever
// pieces the network delivers: a line, a CR LF pair or a multi-byte UTF-8 character may be split
// anywhere between two pieces, and nothing is decoded until its line is complete.
//
// Lines end with LF, CR LF or CR. A blank line ends an event; "data:" lines of one event are joined
// with LF; "event:", "id:" and "retry:" set those fields; lines starting with ":" are comments; a
// single blank after the field's colon is dropped. A UTF-8 byte order mark at the very start is
// skipped. Text that is not UTF-8 stops the reader with an error.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace base::sse {

struct Event {
  std::string event;  // the "event:" field; empty when the event named none
  std::string data;   // the data lines joined with LF
  std::string id;     // the last event id seen so far in the stream
  std::optional<uint64_t> retry;  // the reconnection time in ms, when this event set one
};

class Reader {
 public:
  // Called for each complete event; returning false stops reading: the rest of the piece is
  // dropped, and the caller is expected to stop feeding.
  using Sink = std::function<bool(const Event&)>;

  // Feeds the next piece of the body. Fails on bytes that are not UTF-8 ("invalid utf-8 sequence
  // of 1 bytes from index 4", index within the offending line); events before it were delivered.
  // Returns false in `value` when the sink asked to stop.
  Result<bool> feed(std::string_view bytes, const Sink& sink);

  // The end of the body. A line without its line end is dropped; an event whose data lines were
  // all complete but that never got its blank line is still delivered, since servers that close
  // right after the last data line are common.
  void finish(const Sink& sink);

  // Bytes held back waiting for their line end.
  size_t pending_bytes() const { return line_.size(); }
  // Bytes held for the event in progress: its data so far and the incomplete line.
  size_t buffered_bytes() const { return line_.size() + event_.data.size(); }

 private:
  // Returns false when the sink asked to stop, or an error for bad UTF-8.
  Result<bool> line(std::string_view text, const Sink& sink);
  bool dispatch(const Sink& sink);

  std::string line_;   // an incomplete line carried over from the previous piece
  bool after_cr_ = false;  // the previous piece ended with CR: a leading LF belongs to it
  bool started_ = false;   // past the optional byte order mark
  bool has_data_ = false;
  Event event_;
};

// Checks that `bytes` is UTF-8; on failure returns Rust's wording of the fault
// ("invalid utf-8 sequence of 1 bytes from index 4", "incomplete utf-8 byte sequence from index 7").
std::optional<std::string> utf8_error(std::string_view bytes);

}  // namespace base::sse
