#include "core/moves/callback_http.hpp"

#include <fmt/core.h>

#include "base/text.hpp"
#include "core/content/fetch.hpp"

namespace kivo::moves {

std::expected<CallbackHttpResponse, CallbackHttpError> send_callback_request(base::http::Request request,
                                                                             std::chrono::milliseconds timeout,
                                                                             const CallbackHttpSettings& settings,
                                                                             std::stop_token stop) {
  auto url = content::parse_url(request.url);
  if (!url) return std::unexpected(CallbackHttpError{false, fmt::format("invalid URL '{}': {}", request.url, url.error())});
  if (url->scheme != "http" && url->scheme != "https")
    return std::unexpected(CallbackHttpError{false, fmt::format("unsupported URL scheme '{}'", url->scheme)});
  request.url = url->href;

  base::http::Options options;
  options.total_timeout = timeout;
  options.connect_timeout = std::min(timeout, std::chrono::milliseconds(30'000));
  options.max_redirects = settings.max_redirects;
  if (!settings.allow_private_addresses) {
    options.screen_address = [](const sockaddr* a, size_t n) { return content::address_refusal(a, n); };
    options.ignore_proxy_environment = true;
  }
  const base::http::Client client(std::move(options));
  auto response = client.send(std::move(request), stop);
  if (!response) return std::unexpected(CallbackHttpError{false, response.error().to_string()});

  CallbackHttpResponse out;
  out.status = response->status();
  bool over = false;
  auto body = response->read_body(
      [&](std::string_view chunk) {
        if (out.body.size() + chunk.size() > settings.max_body_bytes) {
          over = true;
          return false;
        }
        out.body.append(chunk);
        return true;
      },
      stop);
  if (!body) return std::unexpected(CallbackHttpError{true, body.error().to_string()});
  if (over)
    return std::unexpected(
        CallbackHttpError{true, fmt::format("the body is larger than the limit of {} bytes", settings.max_body_bytes)});
  out.body = base::utf8_lossy(out.body);
  return out;
}

}  // namespace kivo::moves
