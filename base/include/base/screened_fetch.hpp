#pragma once
// Fetching from an address that someone else chose (a link in an agent's move, an icon named by a
// registry, an avatar): http and https only, and every connection the request opens (the first,
// each redirect's, none through a proxy) passes an address screen that by default refuses
// loopback, link-local, private and other non-public addresses whatever the names resolve to. No
// cookies are kept, and a redirect to another origin (scheme, host or port) carries none of the
// request's own headers; the caller sets the limits on time, redirects and bytes.
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>

#include "base/http_client.hpp"

namespace base::http {

// Why a connection to this address is refused (loopback, link-local, private, multicast,
// reserved, and the IPv6 forms that carry such an IPv4 address), or none for a public one. The
// text names the address: "refused to connect to 127.0.0.1: a loopback address is not fetched".
std::optional<std::string> address_refusal(const sockaddr* address, size_t length);

using AddressScreen = std::function<std::optional<std::string>(const sockaddr* address, size_t length)>;

struct ScreenedOptions {
  Millis timeout{30'000};  // the whole exchange; the connect limit is the smaller of this and 30 s
  int max_redirects = 5;
  uint64_t max_bytes = 20ull << 20;
  std::string user_agent = "kivo";
  // Asked about every connection. A test may relax it to admit its own server; empty admits any
  // address (for callers whose user allowed private addresses) and then the proxy variables of the
  // environment apply again. While a screen is set no proxy is used, so it sees the real peer.
  AddressScreen screen = address_refusal;
};

// Sends the request under the options and waits for the status and headers. A URL that is not
// http or https fails without a connection: "only http and https URLs can be fetched".
Result<Response> screened_send(Request request, const ScreenedOptions& options, std::stop_token stop = {});

// Reads the rest of the body, at most `max_bytes` of it (a larger declared Content-Length fails
// before reading): "the body is larger than the limit of N bytes".
Result<std::string> read_capped(Response& response, uint64_t max_bytes, std::stop_token stop = {});

// screened_send, then read_capped with the options' byte limit.
Result<FullResponse> screened_fetch(Request request, const ScreenedOptions& options, std::stop_token stop = {});

}  // namespace base::http
