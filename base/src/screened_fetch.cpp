/*
 * Fetches a web resource under one time limit, one redirect limit and an optional check of the
 * addresses it connects to. screened_fetch runs screened_send for the response head, then
 * read_capped for the body, and returns status, headers and body together. screened_send turns off
 * the client's own redirect handling and loops over the hops itself, so the method, body, headers
 * and remaining time can be adjusted between requests. address_refusal is the address rule: it
 * unwraps a socket address, sorts it by range and returns a reason when it is not to be contacted.
 */
#include "base/screened_fetch.hpp"

#include <arpa/inet.h>
#include <fmt/core.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "base/text.hpp"
#include "base/url.hpp"

namespace base::http {

namespace {

std::optional<std::string> v4_refusal(uint32_t a) {  // host byte order
  // The zero test comes first because shifting a 32-bit value by 32 is undefined.
  const auto in = [a](uint32_t net, int bits) { return bits == 0 || (a >> (32 - bits)) == (net >> (32 - bits)); };
  if (in(0x7F000000, 8)) return "a loopback address";
  if (in(0xA9FE0000, 16)) return "a link-local address";
  if (in(0x0A000000, 8) || in(0xAC100000, 12) || in(0xC0A80000, 16)) return "a private address";
  if (in(0x64400000, 10)) return "a shared (carrier-grade NAT) address";
  if (in(0x00000000, 8)) return "an unspecified address";
  if (in(0xC0000000, 24) || in(0xC0000200, 24) || in(0xC6336400, 24) || in(0xCB007100, 24) || in(0xC6120000, 15))
    return "a reserved address";
  if (in(0xE0000000, 4)) return "a multicast address";
  if (in(0xF0000000, 4)) return "a reserved address";
  return std::nullopt;
}

std::optional<std::string> v6_refusal(const uint8_t* b) {
  static constexpr uint8_t zero[16] = {};
  const auto v4_at = [b](int off) {
    return (uint32_t{b[off]} << 24) | (uint32_t{b[off + 1]} << 16) | (uint32_t{b[off + 2]} << 8) | uint32_t{b[off + 3]};
  };
  if (std::memcmp(b, zero, 15) == 0 && b[15] == 1) return "a loopback address";
  if (std::memcmp(b, zero, 16) == 0) return "an unspecified address";
  // IPv4-mapped (::ffff:a.b.c.d) and IPv4-compatible (::a.b.c.d) forms carry an IPv4 address.
  if (std::memcmp(b, zero, 10) == 0 && b[10] == 0xFF && b[11] == 0xFF) return v4_refusal(v4_at(12));
  if (std::memcmp(b, zero, 12) == 0) return v4_refusal(v4_at(12));
  // NAT64 (64:ff9b::/96) and 6to4 (2002::/16) reach an embedded IPv4 address.
  static constexpr uint8_t nat64[12] = {0x00, 0x64, 0xFF, 0x9B, 0, 0, 0, 0, 0, 0, 0, 0};
  if (std::memcmp(b, nat64, 12) == 0) return v4_refusal(v4_at(12));
  // 6to4 keeps its IPv4 address right after the 16-bit prefix: 2002:7f00:1:: has 7F 00 00 01 at
  // bytes 2 to 5, which is 127.0.0.1.
  if (b[0] == 0x20 && b[1] == 0x02) return v4_refusal(v4_at(2));
  // These prefixes are 10 bits long, so the mask keeps the top two bits of the second byte: fe80
  // to febf is link-local, fec0 to feff site-local.
  if (b[0] == 0xFE && (b[1] & 0xC0) == 0x80) return "a link-local address";
  if (b[0] == 0xFE && (b[1] & 0xC0) == 0xC0) return "a site-local address";
  if ((b[0] & 0xFE) == 0xFC) return "a private (unique local) address";
  if (b[0] == 0xFF) return "a multicast address";
  return std::nullopt;
}

std::string address_text(const sockaddr* a) {
  char buf[INET6_ADDRSTRLEN] = {};
  if (a->sa_family == AF_INET) {
    ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(a)->sin_addr, buf, sizeof buf);
  } else if (a->sa_family == AF_INET6) {
    ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(a)->sin6_addr, buf, sizeof buf);
  }
  return buf;
}

bool http_or_https(std::string_view url) {
  const auto starts = [url](std::string_view prefix) {
    return url.size() >= prefix.size() && ascii_lower(url.substr(0, prefix.size())) == prefix;
  };
  return starts("http://") || starts("https://");
}

}  // namespace

// Returns nullopt when the address may be contacted. The length is checked before each cast so
// that a short buffer is not read as a full address, and any other family is refused outright.
std::optional<std::string> address_refusal(const sockaddr* address, size_t length) {
  std::optional<std::string> why;
  if (address->sa_family == AF_INET && length >= sizeof(sockaddr_in)) {
    // v4_refusal compares in host order, while the socket address holds network order.
    why = v4_refusal(ntohl(reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr));
  } else if (address->sa_family == AF_INET6 && length >= sizeof(sockaddr_in6)) {
    why = v6_refusal(reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr.s6_addr);
  } else {
    return std::string("refused to connect: not an internet address");
  }
  if (!why) return std::nullopt;
  return fmt::format("refused to connect to {}: {} is not fetched", address_text(address), *why);
}

Result<Response> screened_send(Request request, const ScreenedOptions& o, std::stop_token stop) {
  if (!http_or_https(request.url))
    return std::unexpected(Error{Error::Kind::Other, "only http and https URLs can be fetched"});
  Options options;
  options.user_agent = o.user_agent;
  // Connecting gets at most 30 seconds, or the whole limit if that is shorter.
  options.connect_timeout = std::min<Millis>(o.timeout, Millis(30'000));
  options.max_redirects = 0;  // followed here
  options.screen_address = o.screen;
  // Through a proxy the connection would go to the proxy's address, and the screen would judge
  // that instead of the target's.
  options.ignore_proxy_environment = static_cast<bool>(o.screen);
  const Client client(std::move(options));
  using Clock = std::chrono::steady_clock;
  // Fixed once before the loop, so hops share the time instead of each starting afresh.
  const auto deadline = Clock::now() + o.timeout;
  const auto first = parse_url(request.url);
  for (int hop = 0;; ++hop) {
    // The whole exchange, every redirect and the body included, within the one limit.
    const auto left = std::chrono::ceil<Millis>(deadline - Clock::now());
    if (left <= Millis(0))
      return std::unexpected(Error{Error::Kind::TimedOut, fmt::format("Timeout was reached: the exchange took longer than {} ms", o.timeout.count())});
    // A copy is sent because the next hop may need the request again, with its changes.
    Request sent = request;
    sent.total_timeout = left;
    auto response = client.send(std::move(sent), stop);
    if (!response) return response;
    const int status = response->status();
    // With redirects turned off, a 3xx response is handed to the caller as it is; so is one that
    // yields no redirect URL.
    if (o.max_redirects <= 0 || (status != 301 && status != 302 && status != 303 && status != 307 && status != 308)) return response;
    auto next = response->redirect_url();
    if (!next) return response;
    // With a limit of 2, hops 0 and 1 are followed and a redirect answering the third request is
    // an error.
    if (hop >= o.max_redirects)
      return std::unexpected(
          Error{Error::Kind::Other, fmt::format("Number of redirects hit maximum amount: Maximum ({}) redirects followed", o.max_redirects)});
    // As libcurl follows: a 303 is fetched with GET (a HEAD stays one), a POST answered 301 or 302
    // as well; the body, and the headers that describe it, go with the method they were for.
    if ((status == 303 && request.method != "HEAD" && request.method != "GET") ||
        ((status == 301 || status == 302) && request.method == "POST")) {
      request.method = "GET";
      request.body.clear();
      std::erase_if(request.headers, [](const Header& h) {
        return iequals_ascii(h.name, "Content-Type") || iequals_ascii(h.name, "Content-Encoding") ||
               iequals_ascii(h.name, "Content-Language") || iequals_ascii(h.name, "Content-Location");
      });
    }
    // The request's own headers (a key, a token) are for the origin it was sent to: a redirect to
    // another scheme, host or port gets none of them, as libcurl keeps its credentials from it.
    const auto there = parse_url(*next);
    // The comparison is with the first URL, not the previous hop. Once cleared, the headers stay
    // gone, even if a later redirect leads back to the first origin. A URL that does not parse
    // counts as another origin.
    if (!first || !there || there->scheme != first->scheme || there->host != first->host ||
        there->effective_port() != first->effective_port())
      request.headers.clear();
    request.url = std::move(*next);
  }
}

Result<std::string> read_capped(Response& response, uint64_t max_bytes, std::stop_token stop) {
  return response.read_all_within(max_bytes, stop);
}

// The body is read with the same stop token but under its own byte limit; an error from either
// step is passed on.
Result<FullResponse> screened_fetch(Request request, const ScreenedOptions& options, std::stop_token stop) {
  auto response = screened_send(std::move(request), options, stop);
  if (!response) return std::unexpected(response.error());
  auto body = read_capped(*response, options.max_bytes, stop);
  if (!body) return std::unexpected(body.error());
  return FullResponse{response->status(), response->headers(), std::move(*body)};
}

}  // namespace base::http
