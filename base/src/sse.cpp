/*
 * Parses a server-sent event stream that arrives in chunks of any size. Reader::feed cuts the
 * bytes into lines, line adds each field to the event being built, and a blank line makes dispatch
 * hand that event to the sink. A partial line, a pending carriage return and the unfinished event
 * are kept between calls, so chunks have to be fed in order, with finish called at the end. A
 * false from the sink or an error stops feed at once, leaving the rest of that chunk unread.
 */
#include "base/sse.hpp"

#include <cstring>
#include <fmt/core.h>

namespace base::sse {

namespace {

// Length of the UTF-8 sequence starting at `s[i]` if it is valid, else 0; `bad_len` receives the
// number of bytes that make up the invalid prefix (Rust's error_len), or 0 when the input ends in
// the middle of an otherwise valid sequence.
size_t utf8_seq(const unsigned char* s, size_t n, size_t i, size_t& bad_len) {
  const unsigned char c = s[i];
  size_t need = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    bad_len = 1;
    return 0;
  }
  // The narrowed limits lo and hi apply to the second byte only. E2 82 41 fails at k = 2, so
  // bad_len is 2; E2 82 at the end of the input gives 0 for incomplete.
  for (size_t k = 1; k <= need; ++k) {
    if (i + k >= n) {
      bad_len = 0;
      return 0;
    }
    const unsigned char d = s[i + k];
    const unsigned char l = k == 1 ? lo : 0x80;
    const unsigned char h = k == 1 ? hi : 0xBF;
    if (d < l || d > h) {
      bad_len = k;
      return 0;
    }
  }
  return need + 1;
}

}  // namespace

std::optional<std::string> utf8_error(std::string_view bytes) {
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t n = bytes.size();
  size_t i = 0;
  while (i < n) {
    // Eight ASCII bytes at a time.
    while (i + 8 <= n) {
      uint64_t w;
      std::memcpy(&w, s + i, 8);
      // A set top bit marks a non-ASCII byte somewhere in the eight; the code below then steps up
      // to it.
      if (w & 0x8080808080808080ULL) break;
      i += 8;
    }
    if (i >= n) break;
    if (s[i] < 0x80) {
      ++i;
      continue;
    }
    size_t bad = 0;
    const size_t len = utf8_seq(s, n, i, bad);
    if (len == 0) {
      if (bad == 0) return fmt::format("incomplete utf-8 byte sequence from index {}", i);
      return fmt::format("invalid utf-8 sequence of {} bytes from index {}", bad, i);
    }
    i += len;
  }
  return std::nullopt;
}

Result<bool> Reader::feed(std::string_view bytes, const Sink& sink) {
  const char* p = bytes.data();
  const size_t n = bytes.size();
  size_t i = 0;
  // The previous chunk ended in a carriage return, which already closed its line; a newline first
  // in this chunk belongs to the same line end and would otherwise count as a blank line.
  if (after_cr_ && n > 0) {
    after_cr_ = false;
    if (p[0] == '\n') i = 1;
  }
  while (i < n) {
    size_t j = i;
    while (j < n && p[j] != '\n' && p[j] != '\r') ++j;
    if (j == n) {
      line_.append(p + i, n - i);
      return true;
    }
    Result<bool> r = true;
    // A line wholly inside this chunk is parsed in place; one begun earlier is completed in line_
    // first.
    if (line_.empty()) {
      r = line(std::string_view(p + i, j - i), sink);
    } else {
      line_.append(p + i, j - i);
      r = line(line_, sink);
      line_.clear();
    }
    if (!r || !*r) return r;
    if (p[j] == '\r') {
      if (j + 1 < n) {
        if (p[j + 1] == '\n') ++j;
      } else {
        after_cr_ = true;
      }
    }
    i = j + 1;
  }
  return true;
}

// Drops an unterminated last line, but still delivers an event whose data lines were complete
// though no blank line followed.
void Reader::finish(const Sink& sink) {
  line_.clear();
  after_cr_ = false;
  if (has_data_) dispatch(sink);
}

Result<bool> Reader::line(std::string_view text, const Sink& sink) {
  // A byte order mark is stripped from the first line only, before the blank test, so a line
  // holding just the mark counts as blank.
  if (!started_) {
    started_ = true;
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  }
  if (text.empty()) return dispatch(sink);
  if (auto bad = utf8_error(text)) return fail(std::move(*bad));
  if (text[0] == ':') return true;
  std::string_view field = text;
  std::string_view value;
  if (const size_t colon = text.find(':'); colon != std::string_view::npos) {
    field = text.substr(0, colon);
    value = text.substr(colon + 1);
    if (!value.empty() && value[0] == ' ') value.remove_prefix(1);
  }
  if (field == "data") {
    // Several data lines are joined by newlines: "data: a" then "data: b" gives "a\nb". The flag,
    // not the text, records that data was seen, so a single empty data line still makes an event.
    if (has_data_) event_.data.push_back('\n');
    event_.data.append(value);
    has_data_ = true;
  } else if (field == "event") {
    event_.event.assign(value);
  } else if (field == "id") {
    if (value.find('\0') == std::string_view::npos) event_.id.assign(value);
  } else if (field == "retry") {
    // Nineteen digits stay below 2^64, so the sum cannot overflow; other values are ignored.
    if (!value.empty() && value.size() <= 19 && value.find_first_not_of("0123456789") == std::string_view::npos) {
      uint64_t v = 0;
      for (char c : value) v = v * 10 + static_cast<uint64_t>(c - '0');
      event_.retry = v;
    }
  }
  return true;
}

bool Reader::dispatch(const Sink& sink) {
  bool go_on = true;
  if (has_data_) go_on = sink(event_);
  // The id is left in place and carries over to later events. Without data, the sink is not called
  // and the event name is discarded.
  event_.event.clear();
  event_.data.clear();
  event_.retry.reset();
  has_data_ = false;
  return go_on;
}

}  // namespace base::sse
