#pragma once
// Absolute addresses, "scheme://userinfo@host:port/path?query#fragment", cut into their parts.
// Every place that looks inside an address (which host a key goes to, whether a download is
// https, what an avatar's extension is) reads it through here, so that they all agree on where
// the host ends and what a port is.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace base {

// The five parts of an address as RFC 3986 (appendix B) cuts them, views into the text. Only
// the scheme is checked; nothing else is.
struct UrlPieces {
  std::string_view scheme;                    // as written
  std::optional<std::string_view> authority;  // after "//"; none without "//"
  std::string_view path;                      // up to '?' or '#'
  std::optional<std::string_view> query;      // after '?', up to '#'
  std::optional<std::string_view> fragment;   // after '#'
};

// None when the text does not start with a scheme (a letter, then letters, digits, '+', '-'
// and '.') and a ':'.
std::optional<UrlPieces> split_url(std::string_view text);

// An absolute address with an authority whose host and port are well formed.
struct Url {
  std::string scheme;                   // lower case
  std::string authority;                // as written, between "//" and the path
  std::optional<std::string> userinfo;  // before the authority's last '@', as written
  std::string host;                     // lower case (ASCII letters); an IPv6 literal without brackets
  bool ipv6 = false;                    // the host was written in brackets
  std::optional<uint16_t> port;         // none when not written, also for "host:" with no digits
  std::string path;                     // as written; empty when the authority ends the address
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  // The host as an authority writes it: an IPv6 literal in its brackets.
  std::string authority_host() const;
  // The written port, else 443 for https and 80 for http; 0 for another scheme without one.
  uint16_t effective_port() const;
};

enum class UrlError : uint8_t {
  NotAbsolute,   // no scheme, or no "//" after it
  EmptyHost,     // "http://", "http://user@/", "http://[]"
  UnclosedIpv6,  // "http://[::1/"
  BadIpv6,       // not an IPv6 address in the brackets, or more than a port after them
  BadHost,       // a blank, a control character or a delimiter in the host; a blank or a
                 // control character in the userinfo
  BadPort,       // not digits, or above 65535
};

// "relative URL without a base", "empty host", "invalid IPv6 address", "invalid domain character",
// "invalid port number": the words the address parsers of libcurl and browsers use.
std::string_view describe(UrlError error);

std::expected<Url, UrlError> parse_url(std::string_view text);

// A domain name in its ASCII (punycode) form and in its Unicode form, by the UTS #46 mapping the
// WHATWG URL standard applies (non-transitional, bidi and joiner rules checked, hyphen and length
// rules not): "ｅｘａｍｐｌｅ.org" and "Bücher.example" map to "example.org" and
// "xn--bcher-kva.example". None for a name the mapping refuses.
std::optional<std::string> idna_to_ascii(std::string_view domain);
std::optional<std::string> idna_to_unicode(std::string_view domain);

// The host that a WHATWG URL parser (browsers, Node's and Bun's `URL`, Rust's `url` crate: the
// parsers the programs that fetch for an agent use) connects to for `text`, read as an absolute
// address without a base. Where RFC 3986 and WHATWG disagree (a '\\' is a '/' in these schemes, tabs
// and newlines are dropped, the userinfo ends at the last '@' before the first '/', '?', '#' or
// '\\'), this is WHATWG's answer, so that a grant kept for a host covers what the program reaches.
// The host comes as WHATWG writes it: percent-decoded and lower case, a name past ASCII in its
// punycode form (see idna_to_ascii; two spellings of one host read as one), an IPv4 address in any
// of its number forms as four decimals, an IPv6 address compressed in brackets. None for a scheme
// other than http, https, ws, wss and ftp, and for what such a parser refuses (no host, a forbidden
// character, a name the mapping refuses, a bad port, an IPv4 number out of range).
std::optional<std::string> web_url_host(std::string_view text);

// The host as web_url_host gives it, followed by ":" and the port when the address names one other
// than its scheme's default (80 for http and ws, 443 for https and wss, 21 for ftp): what a
// connection reaches.
std::optional<std::string> web_url_host_port(std::string_view text);

}  // namespace base
