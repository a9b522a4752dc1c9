/*
 * Helpers shared by the transports: typed lookups in JSON, a file change written as diff text,
 * lines read from a descriptor, and events read from a borrowed channel. The first_ lookups go
 * through at_pointer and treat a missing or mistyped value as absent, moving on to the next
 * pointer. The line reader and the event stream keep state between calls, so each serves one
 * consumer at a time.
 */
#include "common.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <vector>
#include <charconv>

#include <fmt/core.h>

#include "base/fs.hpp"
#include "base/log.hpp"
#include "base/url.hpp"

namespace kivo::transport::detail {

const json* at_pointer(const json& v, std::string_view pointer) {
  const json* cur = &v;
  if (pointer.empty()) return cur;
  if (pointer[0] != '/') return nullptr;
  size_t pos = 1;
  while (true) {
    const size_t slash = pointer.find('/', pos);
    // A trailing slash leaves an empty last token, so "/a/" looks up the member named "" inside a.
    std::string token(pointer.substr(pos, slash == std::string_view::npos ? std::string_view::npos : slash - pos));
    // The step past each replaced character keeps it from being decoded twice: "~01" becomes "~1"
    // and not "/". A "~" followed by anything else makes the pointer invalid.
    for (size_t i = 0; (i = token.find('~', i)) != std::string::npos; ++i) {
      if (i + 1 < token.size() && token[i + 1] == '0') token.replace(i, 2, "~");
      else if (i + 1 < token.size() && token[i + 1] == '1') token.replace(i, 2, "/");
      else return nullptr;
    }
    if (cur->is_object()) {
      auto it = cur->find(token);
      if (it == cur->end()) return nullptr;
      cur = &*it;
    } else if (cur->is_array()) {
      // Array indexes have one spelling: "0" is accepted, "01" is not.
      if (token.empty() || (token.size() > 1 && token[0] == '0')) return nullptr;
      size_t idx = 0;
      auto [p, ec] = std::from_chars(token.data(), token.data() + token.size(), idx);
      // The whole token must be a number inside the array, so "2x", "-1" and "-" all fail to
      // resolve.
      if (ec != std::errc() || p != token.data() + token.size() || idx >= cur->size()) return nullptr;
      cur = &(*cur)[idx];
    } else {
      return nullptr;
    }
    if (slash == std::string_view::npos) return cur;
    pos = slash + 1;
  }
}

std::optional<std::string> first_string(const json& v, std::initializer_list<std::string_view> pointers) {
  for (auto p : pointers)
    if (const json* x = at_pointer(v, p); x && x->is_string()) return x->get<std::string>();
  return std::nullopt;
}

std::optional<uint64_t> first_u64(const json& v, std::initializer_list<std::string_view> pointers) {
  for (auto p : pointers) {
    const json* x = at_pointer(v, p);
    if (!x) continue;
    if (x->is_number_unsigned()) return x->get<uint64_t>();
    // Values built in code may be stored as signed even when not negative; a negative one falls
    // through to the next pointer.
    if (x->is_number_integer() && x->get<int64_t>() >= 0) return uint64_t(x->get<int64_t>());
    if (x->is_string()) {
      std::string_view s = x->get_ref<const std::string&>();
      if (!s.empty() && s[0] == '+') s.remove_prefix(1);
      // Checked before parsing because only one "+" was removed: "++5", "-5" and "5 " are passed
      // over.
      if (s.empty() || s.find_first_not_of("0123456789") != std::string_view::npos) continue;
      uint64_t n = 0;
      auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
      // Fails on overflow: 18446744073709551616 is one past the largest value, so the search goes
      // on.
      if (ec == std::errc() && ptr == s.data() + s.size()) return n;
    }
  }
  return std::nullopt;
}

std::optional<std::string> member_string(const json& v, std::string_view key) {
  if (!v.is_object()) return std::nullopt;
  auto it = v.find(std::string(key));
  if (it == v.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Invalid UTF-8 is written as the replacement character; the default handler would throw.
std::string compact(const json& v) { return v.dump(-1, ' ', false, json::error_handler_t::replace); }

namespace {
// Views into the text, which must outlive them. A final line feed adds no empty line, so "a" and
// "a\n" both give one line and their difference does not show in a diff.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    out.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return out;
}
void add_line(std::string& out, char mark, std::string_view line) {
  out += mark;
  out.append(line);
  out += '\n';
}

// The lines of `before` and `after` as a change: those they share kept as they are (" "), the rest
// removed ("-") and added ("+"), the removed first where a stretch of lines is replaced. Lines
// they share are found as their longest common run where the texts are small enough to compare
// every pair of lines, else only at their start and end.
void add_change(std::string& out, std::string_view before, std::string_view after) {
  const auto a = lines_of(before), b = lines_of(after);
  size_t head = 0;
  while (head < a.size() && head < b.size() && a[head] == b[head]) ++head;
  // Bounded by what the head left over, so no line is counted twice: for "x" against "x\nx" the
  // head takes 1 and the tail 0.
  size_t tail = 0;
  while (tail < a.size() - head && tail < b.size() - head && a[a.size() - 1 - tail] == b[b.size() - 1 - tail]) ++tail;
  for (size_t i = 0; i < head; ++i) add_line(out, ' ', a[i]);
  const size_t n = a.size() - head - tail, m = b.size() - head - tail;
  constexpr size_t kPairsCompared = 1'000'000;
  // The table grows with n * m: 1000 by 1000 lines, about 4 MB, is still compared, 1001 by 1000 is
  // not. With one side empty there is nothing to compare.
  if (n == 0 || m == 0 || n * m > kPairsCompared) {
    for (size_t i = 0; i < n; ++i) add_line(out, '-', a[head + i]);
    for (size_t j = 0; j < m; ++j) add_line(out, '+', b[head + j]);
  } else {
    // common[i][j]: the longest common run of the lines from i and from j on.
    std::vector<uint32_t> common((n + 1) * (m + 1), 0);
    const auto at = [&](size_t i, size_t j) -> uint32_t& { return common[i * (m + 1) + j]; };
    // Filled from the end, since each cell reads the ones after it; the extra last row and column
    // stay 0, meaning no lines left to share.
    for (size_t i = n; i-- > 0;)
      for (size_t j = m; j-- > 0;)
        at(i, j) = a[head + i] == b[head + j] ? at(i + 1, j + 1) + 1 : std::max(at(i + 1, j), at(i, j + 1));
    size_t i = 0, j = 0;
    // Follows the table forward. Before "a, b" and after "b, c": dropping a keeps a run of 1 while
    // adding b first leaves 0, so the output is "-a", " b", "+c". On a tie the removal goes first.
    while (i < n || j < m) {
      if (i < n && j < m && a[head + i] == b[head + j]) {
        add_line(out, ' ', a[head + i]);
        ++i, ++j;
      } else if (j == m || (i < n && at(i + 1, j) >= at(i, j + 1))) {
        add_line(out, '-', a[head + i++]);
      } else {
        add_line(out, '+', b[head + j++]);
      }
    }
  }
  for (size_t i = a.size() - tail; i < a.size(); ++i) add_line(out, ' ', a[i]);
}
}  // namespace

std::string file_diff(const std::string& path, const std::optional<std::string>& before, const std::optional<std::string>& after) {
  std::string out = fmt::format("--- {}\n+++ {}\n", before ? path : std::string("/dev/null"), after ? path : std::string("/dev/null"));
  // The value_or temporaries live until this call returns, which covers the line views taken from
  // them.
  add_change(out, before.value_or(""), after.value_or(""));
  return out;
}

std::optional<std::string> url_host(const std::string& url) { return base::web_url_host_port(url); }

void debug_json(std::string_view target, std::string_view message, std::string_view field, const json& v) {
  if (!base::log::enabled(base::log::Level::debug)) return;
  base::log::debug(target, "{} {}={}", message, field, compact(v));
}

// Returns one line with its line feed still on it. pos_ marks what was already handed out, so
// several lines from one read are served without reading again.
FdLineReader::Status FdLineReader::next(std::string& line, std::string& error) {
  while (true) {
    const size_t nl = buf_.find('\n', pos_);
    if (nl != std::string::npos) {
      line.assign(buf_, pos_, nl + 1 - pos_);
      pos_ = nl + 1;
      return Status::Line;
    }
    if (eof_) {
      // The unfinished last line is returned once; the call after it reports End.
      if (pos_ < buf_.size()) {
        line.assign(buf_, pos_);
        pos_ = buf_.size();
        return Status::Line;
      }
      return Status::End;
    }
    // Handed-out text is dropped only when more input is needed, once per read rather than once
    // per line.
    if (pos_ > 0) {
      buf_.erase(0, pos_);
      pos_ = 0;
    }
    char chunk[8192];
    const ssize_t n = ::read(fd_, chunk, sizeof chunk);
    if (n < 0) {
      // A signal interrupted the read before any data came, so it is tried again.
      if (errno == EINTR) continue;
      error = base::os_error_text(errno);
      return Status::Error;
    }
    if (n == 0) eof_ = true;
    else buf_.append(chunk, size_t(n));
  }
}

std::expected<std::optional<TransportEvent>, base::RecvError> ChannelEventStream::next(Millis timeout, std::stop_token stop) {
  if (done_ || !rx_) {
    // Reached on the call after the terminal event, or once the receiver is gone; calling again
    // keeps giving the end of the stream.
    return_receiver();
    return std::optional<TransportEvent>{};
  }
  auto r = rx_.recv(timeout, stop);
  if (!r) {
    if (r.error() == base::RecvError::Closed) {
      return_receiver();
      return std::optional<TransportEvent>{};
    }
    // Errors other than Closed leave the receiver here, so the caller can call next() again.
    return std::unexpected(r.error());
  }
  // The terminal event itself is still delivered; the receiver goes back on the next call or on
  // destruction.
  if (is_terminal(*r)) done_ = true;
  return std::optional<TransportEvent>(std::move(*r));
}

void ChannelEventStream::return_receiver() {
  if (!rx_) return;
  return_tx_.send(std::move(rx_));
  // Sent at most once: rx_ is then set to an empty receiver, so the destructor's call after an
  // earlier one does nothing.
  rx_ = Rx{};
}

}  // namespace kivo::transport::detail
