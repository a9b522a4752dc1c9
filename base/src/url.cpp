#include "base/url.hpp"

#include <arpa/inet.h>
#include <unicode/uidna.h>

#include <algorithm>
#include <array>
#include <fmt/core.h>
#include <vector>

#include "base/text.hpp"

namespace base {

namespace {

bool url_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool url_digit(char c) { return c >= '0' && c <= '9'; }

// A blank, a control character, DEL or one of `delimiters`.
bool control_or(char c, std::string_view delimiters) {
  const auto b = static_cast<unsigned char>(c);
  return b <= 0x20 || b == 0x7F || delimiters.find(c) != std::string_view::npos;
}

// A host name byte: not a blank, a control character or one of the delimiters that cannot appear
// in a name. Bytes past ASCII are let through: an international name is written in UTF-8.
bool host_byte(char c) { return !control_or(c, "\"<>[\\]^`{|}@"); }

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

namespace {

// The schemes WHATWG calls special and that name a host a program connects to ("file" names none).
bool web_scheme(std::string_view scheme) {
  for (std::string_view s : {"http", "https", "ws", "wss", "ftp"})
    if (scheme == s) return true;
  return false;
}

// WHATWG's forbidden domain code points among ASCII: controls, space, '%', DEL and the delimiters.
bool forbidden_in_domain(char c) { return control_or(c, "#%/:<>?@[\\]^|"); }

// One part of an IPv4 address: decimal, "0x" hexadecimal or "0" octal; "0x" alone is 0. Values
// beyond what any address holds are capped, which keeps them out of range.
std::optional<uint64_t> ipv4_number(std::string_view text) {
  if (text.empty()) return std::nullopt;
  int radix = 10;
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    radix = 16;
  } else if (text.size() >= 2 && text[0] == '0') {
    text.remove_prefix(1);
    radix = 8;
  }
  uint64_t value = 0;
  for (char c : text) {
    const int d = hex_digit_value(c);
    if (d < 0 || d >= radix) return std::nullopt;
    value = std::min<uint64_t>(value * static_cast<uint64_t>(radix) + static_cast<uint64_t>(d), uint64_t(1) << 40);
  }
  return value;
}

std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    const size_t dot = text.find('.', start);
    parts.push_back(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts;
}

// WHATWG's "ends in a number": the last label (a trailing dot aside) is digits, or an IPv4 number.
bool ends_in_number(std::string_view domain) {
  auto parts = split_dots(domain);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  if (!last.empty() && std::ranges::all_of(last, url_digit)) return true;
  return ipv4_number(last).has_value();
}

std::optional<std::string> ipv4_host(std::string_view domain) {
  auto parts = split_dots(domain);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<uint64_t> numbers;
  for (auto part : parts) {
    auto n = ipv4_number(part);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  for (size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return std::nullopt;
  const uint64_t last_limit = uint64_t(1) << (8 * (5 - numbers.size()));
  if (numbers.back() >= last_limit) return std::nullopt;
  uint64_t address = numbers.back();
  for (size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return fmt::format("{}.{}.{}.{}", address >> 24, (address >> 16) & 0xFF, (address >> 8) & 0xFF, address & 0xFF);
}

// The address in brackets as WHATWG writes it: lower-case hex pieces, the first longest run of two
// or more zero pieces as "::", no dotted IPv4 tail.
std::optional<std::string> ipv6_host(std::string_view inside) {
  const std::string text(inside);
  in6_addr address{};
  if (::inet_pton(AF_INET6, text.c_str(), &address) != 1) return std::nullopt;
  std::array<unsigned, 8> pieces{};
  for (size_t i = 0; i < 8; ++i) pieces[i] = unsigned(address.s6_addr[2 * i]) << 8 | address.s6_addr[2 * i + 1];
  size_t best = 8, best_len = 1;
  for (size_t i = 0; i < 8;) {
    if (pieces[i] != 0) {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < 8 && pieces[j] == 0) ++j;
    if (j - i > best_len) {
      best = i;
      best_len = j - i;
    }
    i = j;
  }
  std::string out = "[";
  for (size_t i = 0; i < 8; ++i) {
    if (i == best) {
      out += i == 0 ? "::" : ":";
      i += best_len - 1;
      continue;
    }
    out += fmt::format("{:x}", pieces[i]);
    if (i != 7) out += ':';
  }
  return out + "]";
}

}  // namespace

namespace {
const UIDNA* uts46() {
  static UIDNA* const idna = [] {
    UErrorCode error = U_ZERO_ERROR;
    UIDNA* made = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE,
                                  &error);
    return U_SUCCESS(error) ? made : nullptr;
  }();
  return idna;
}

// The rules WHATWG turns off: CheckHyphens and VerifyDnsLength.
constexpr uint32_t kUnchecked = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
                                UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

std::optional<std::string> idna_map(std::string_view domain, bool to_ascii) {
  const UIDNA* idna = uts46();
  if (!idna || domain.size() > 4096) return std::nullopt;
  const auto run = [&](std::string& out, UIDNAInfo& info, UErrorCode& error) {
    const auto convert = to_ascii ? uidna_nameToASCII_UTF8 : uidna_nameToUnicodeUTF8;
    return convert(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(), static_cast<int32_t>(out.size()), &info, &error);
  };
  std::string out(domain.size() * 4 + 64, '\0');
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  UErrorCode error = U_ZERO_ERROR;
  int32_t n = run(out, info, error);
  if (error == U_BUFFER_OVERFLOW_ERROR && n > 0) {
    out.assign(static_cast<size_t>(n), '\0');
    info = UIDNA_INFO_INITIALIZER;
    error = U_ZERO_ERROR;
    n = run(out, info, error);
  }
  if (U_FAILURE(error) || n < 0 || (info.errors & ~kUnchecked) != 0) return std::nullopt;
  out.resize(static_cast<size_t>(n));
  return out;
}

// The port an address names, when it names one; none when it names none (or an empty one).
struct WebAuthority {
  std::string host;
  std::optional<uint32_t> port;
  std::string scheme;
};
std::optional<WebAuthority> web_authority(std::string_view text);
}  // namespace

std::optional<std::string> idna_to_ascii(std::string_view domain) { return idna_map(domain, true); }
std::optional<std::string> idna_to_unicode(std::string_view domain) { return idna_map(domain, false); }

std::optional<std::string> web_url_host(std::string_view text) {
  auto a = web_authority(text);
  if (!a) return std::nullopt;
  return std::move(a->host);
}

std::optional<std::string> web_url_host_port(std::string_view text) {
  auto a = web_authority(text);
  if (!a) return std::nullopt;
  const uint32_t fallback = a->scheme == "https" || a->scheme == "wss" ? 443 : a->scheme == "ftp" ? 21 : 80;
  if (!a->port || *a->port == fallback) return std::move(a->host);
  return fmt::format("{}:{}", a->host, *a->port);
}

namespace {
std::optional<WebAuthority> web_authority(std::string_view text) {
  // Controls and spaces at either end are not part of the address; tabs and newlines anywhere in
  // it are dropped.
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
  std::string s;
  for (char c : text)
    if (c != '\t' && c != '\n' && c != '\r') s.push_back(c);

  if (s.empty() || !url_alpha(s[0])) return std::nullopt;
  size_t i = 1;
  while (i < s.size() && (url_alpha(s[i]) || url_digit(s[i]) || s[i] == '+' || s[i] == '-' || s[i] == '.')) ++i;
  if (i >= s.size() || s[i] != ':') return std::nullopt;
  WebAuthority out;
  out.scheme = ascii_lower(std::string_view(s).substr(0, i));
  if (!web_scheme(out.scheme)) return std::nullopt;
  ++i;
  // Any number of slashes, either way round, comes before the authority (none at all too).
  while (i < s.size() && (s[i] == '/' || s[i] == '\\')) ++i;
  std::string_view authority = std::string_view(s).substr(i);
  authority = authority.substr(0, authority.find_first_of("/?#\\"));
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
    if (authority.empty()) return std::nullopt;
  }
  // The host ends at a ':' outside brackets; a port is digits only.
  size_t colon = std::string_view::npos;
  bool bracketed = false;
  for (size_t k = 0; k < authority.size(); ++k) {
    if (authority[k] == '[') bracketed = true;
    else if (authority[k] == ']') bracketed = false;
    else if (authority[k] == ':' && !bracketed) {
      colon = k;
      break;
    }
  }
  const std::string_view host = authority.substr(0, colon);
  if (host.empty()) return std::nullopt;
  if (colon != std::string_view::npos) {
    uint32_t port = 0;
    for (char c : authority.substr(colon + 1)) {
      if (!url_digit(c)) return std::nullopt;
      port = std::min<uint32_t>(port * 10 + static_cast<uint32_t>(c - '0'), 70000);
    }
    if (port > 65535) return std::nullopt;
    if (colon + 1 < authority.size()) out.port = port;
  }

  if (host.front() == '[') {
    if (host.back() != ']' || host.size() < 2) return std::nullopt;
    auto v6 = ipv6_host(host.substr(1, host.size() - 2));
    if (!v6) return std::nullopt;
    out.host = std::move(*v6);
    return out;
  }
  std::string domain = percent_decode(host);
  if (!is_valid_utf8(domain)) return std::nullopt;
  domain = ascii_lower(domain);
  // A name past ASCII is mapped first, as WHATWG does: what it maps to is then judged as any name
  // (fullwidth digits can map to an IPv4 address).
  if (std::ranges::any_of(domain, [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
    auto mapped = idna_to_ascii(domain);
    if (!mapped || mapped->empty()) return std::nullopt;
    domain = std::move(*mapped);
  }
  if (std::ranges::any_of(domain, forbidden_in_domain)) return std::nullopt;
  if (ends_in_number(domain)) {
    auto v4 = ipv4_host(domain);
    if (!v4) return std::nullopt;
    out.host = std::move(*v4);
  } else {
    out.host = std::move(domain);
  }
  return out;
}
}  // namespace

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
