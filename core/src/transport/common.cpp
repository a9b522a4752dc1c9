#include "common.hpp"

#include <unistd.h>

#include <cerrno>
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
    std::string token(pointer.substr(pos, slash == std::string_view::npos ? std::string_view::npos : slash - pos));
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
      if (token.empty() || (token.size() > 1 && token[0] == '0')) return nullptr;
      size_t idx = 0;
      auto [p, ec] = std::from_chars(token.data(), token.data() + token.size(), idx);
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
    if (x->is_number_integer() && x->get<int64_t>() >= 0) return uint64_t(x->get<int64_t>());
    if (x->is_string()) {
      std::string_view s = x->get_ref<const std::string&>();
      if (!s.empty() && s[0] == '+') s.remove_prefix(1);
      if (s.empty() || s.find_first_not_of("0123456789") != std::string_view::npos) continue;
      uint64_t n = 0;
      auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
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

std::string compact(const json& v) { return v.dump(-1, ' ', false, json::error_handler_t::replace); }

namespace {
void add_lines(std::string& out, std::string_view text, char mark) {
  while (!text.empty()) {
    const size_t end = text.find('\n');
    out += mark;
    out.append(text.substr(0, end));
    out += '\n';
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
}
}  // namespace

std::string file_diff(const std::string& path, const std::optional<std::string>& before, const std::optional<std::string>& after) {
  std::string out = fmt::format("--- {}\n+++ {}\n", before ? path : std::string("/dev/null"), after ? path : std::string("/dev/null"));
  if (before) add_lines(out, *before, '-');
  if (after) add_lines(out, *after, '+');
  return out;
}

std::optional<std::string> url_host(const std::string& url) { return base::web_url_host_port(url); }

void debug_json(std::string_view target, std::string_view message, std::string_view field, const json& v) {
  if (!base::log::enabled(base::log::Level::debug)) return;
  base::log::debug(target, "{} {}={}", message, field, compact(v));
}

FdLineReader::Status FdLineReader::next(std::string& line, std::string& error) {
  while (true) {
    const size_t nl = buf_.find('\n', pos_);
    if (nl != std::string::npos) {
      line.assign(buf_, pos_, nl + 1 - pos_);
      pos_ = nl + 1;
      return Status::Line;
    }
    if (eof_) {
      if (pos_ < buf_.size()) {
        line.assign(buf_, pos_);
        pos_ = buf_.size();
        return Status::Line;
      }
      return Status::End;
    }
    if (pos_ > 0) {
      buf_.erase(0, pos_);
      pos_ = 0;
    }
    char chunk[8192];
    const ssize_t n = ::read(fd_, chunk, sizeof chunk);
    if (n < 0) {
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
    return_receiver();
    return std::optional<TransportEvent>{};
  }
  auto r = rx_.recv(timeout, stop);
  if (!r) {
    if (r.error() == base::RecvError::Closed) {
      return_receiver();
      return std::optional<TransportEvent>{};
    }
    return std::unexpected(r.error());
  }
  if (is_terminal(*r)) done_ = true;
  return std::optional<TransportEvent>(std::move(*r));
}

void ChannelEventStream::return_receiver() {
  if (!rx_) return;
  return_tx_.send(std::move(rx_));
  rx_ = Rx{};
}

}  // namespace kivo::transport::detail
