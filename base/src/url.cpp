#include "base/url.hpp"

#include <arpa/inet.h>

#include "base/text.hpp"

namespace base {

namespace {

bool url_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool url_digit(char c) { return c >= '0' && c <= '9'; }

// A host name byte: not a blank, a control character or one of the delimiters that cannot appear
// in a name. Bytes past ASCII are let through: an international name is written in UTF-8.
bool host_byte(char c) {
  const auto b = static_cast<unsigned char>(c);
  if (b <= 0x20 || b == 0x7F) return false;
  for (char bad : std::string_view("\"<>[\\]^`{|}@"))
    if (c == bad) return false;
  return true;
}

// The text between the brackets: an IPv6 address, with a zone when it has one ("%25eth0" as
// RFC 6874 writes it, or "%eth0" as libcurl also takes it).
bool ipv6_literal(std::string_view text) {
  std::string_view address = text;
  if (const size_t percent = text.find('%'); percent != std::string_view::npos) {
    address = text.substr(0, percent);
    std::string_view zone = text.substr(percent + 1);
    if (zone.starts_with("25")) zone.remove_prefix(2);
    if (zone.empty()) return false;
    for (char c : zone)
      if (!url_alpha(c) && !url_digit(c) && c != '-' && c != '.' && c != '_' && c != '~') return false;
  }
  const std::string z(address);
  in6_addr out{};
  return ::inet_pton(AF_INET6, z.c_str(), &out) == 1;
}

}  // namespace

std::optional<UrlPieces> split_url(std::string_view text) {
  if (text.empty() || !url_alpha(text[0])) return std::nullopt;
  size_t colon = 1;
  while (colon < text.size() && (url_alpha(text[colon]) || url_digit(text[colon]) || text[colon] == '+' || text[colon] == '-' ||
                                 text[colon] == '.'))
    ++colon;
  if (colon >= text.size() || text[colon] != ':') return std::nullopt;
  UrlPieces p;
  p.scheme = text.substr(0, colon);
  std::string_view rest = text.substr(colon + 1);
  if (const size_t hash = rest.find('#'); hash != std::string_view::npos) {
    p.fragment = rest.substr(hash + 1);
    rest = rest.substr(0, hash);
  }
  if (const size_t question = rest.find('?'); question != std::string_view::npos) {
    p.query = rest.substr(question + 1);
    rest = rest.substr(0, question);
  }
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const size_t slash = rest.find('/');
    p.authority = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  }
  p.path = rest;
  return p;
}

std::expected<Url, UrlError> parse_url(std::string_view text) {
  const auto pieces = split_url(text);
  if (!pieces || !pieces->authority) return std::unexpected(UrlError::NotAbsolute);
  Url u;
  u.scheme = ascii_lower(pieces->scheme);
  u.authority = std::string(*pieces->authority);
  u.path = std::string(pieces->path);
  if (pieces->query) u.query = std::string(*pieces->query);
  if (pieces->fragment) u.fragment = std::string(*pieces->fragment);

  std::string_view hostport = *pieces->authority;
  if (const size_t at = hostport.rfind('@'); at != std::string_view::npos) {
    u.userinfo = std::string(hostport.substr(0, at));
    for (char c : *u.userinfo)
      if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return std::unexpected(UrlError::BadHost);
    hostport.remove_prefix(at + 1);
  }
  std::string_view host = hostport;
  std::optional<std::string_view> port;
  if (host.starts_with('[')) {
    const size_t close = host.find(']');
    if (close == std::string_view::npos) return std::unexpected(UrlError::UnclosedIpv6);
    const std::string_view after = host.substr(close + 1);
    host = host.substr(1, close - 1);
    if (host.empty()) return std::unexpected(UrlError::EmptyHost);
    if (!after.empty() && after.front() != ':') return std::unexpected(UrlError::BadIpv6);
    if (!ipv6_literal(host)) return std::unexpected(UrlError::BadIpv6);
    if (!after.empty()) port = after.substr(1);
    u.ipv6 = true;
  } else {
    if (const size_t colon = host.find(':'); colon != std::string_view::npos) {
      port = host.substr(colon + 1);
      host = host.substr(0, colon);
    }
    if (host.empty()) return std::unexpected(UrlError::EmptyHost);
    for (char c : host)
      if (!host_byte(c)) return std::unexpected(UrlError::BadHost);
  }
  u.host = ascii_lower(host);
  // "host:" is the host alone, as RFC 3986 reads an empty port.
  if (port && !port->empty()) {
    uint32_t value = 0;
    for (char c : *port) {
      if (!url_digit(c)) return std::unexpected(UrlError::BadPort);
      value = value * 10 + static_cast<uint32_t>(c - '0');
      if (value > 65535) return std::unexpected(UrlError::BadPort);
    }
    u.port = static_cast<uint16_t>(value);
  }
  return u;
}

std::string Url::authority_host() const { return ipv6 ? "[" + host + "]" : host; }

uint16_t Url::effective_port() const {
  if (port) return *port;
  if (scheme == "https") return 443;
  if (scheme == "http") return 80;
  return 0;
}

std::string_view describe(UrlError error) {
  switch (error) {
    case UrlError::NotAbsolute: return "relative URL without a base";
    case UrlError::EmptyHost: return "empty host";
    case UrlError::UnclosedIpv6:
    case UrlError::BadIpv6: return "invalid IPv6 address";
    case UrlError::BadHost: return "invalid domain character";
    case UrlError::BadPort: return "invalid port number";
  }
  return "invalid URL";
}

}  // namespace base
