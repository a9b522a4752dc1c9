/*
 * Sends one callback request over http or https within a time limit and a body size limit, and
 * returns the status and the body as valid UTF-8. The status is not judged here.
 */
#include "core/moves/callback_http.hpp"

#include <fmt/core.h>

#include "base/text.hpp"
#include "base/screened_fetch.hpp"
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
  // The normalised address replaces the given one, so what is sent is what the scheme test looked
  // at.
  request.url = url->href;

  base::http::ScreenedOptions options;
  options.timeout = timeout;
  options.max_redirects = settings.max_redirects;
  // A null screen turns address screening off; otherwise the options keep their default screen.
  if (settings.allow_private_addresses) options.screen = nullptr;
  auto response = base::http::screened_send(std::move(request), options, stop);
  if (!response) return std::unexpected(CallbackHttpError{false, response.error().to_string()});

  CallbackHttpResponse out;
  out.status = response->status();
  auto body = base::http::read_capped(*response, settings.max_body_bytes, stop);
  // The flag is true from here on: a reply had begun, and run_http_callback words its error
  // accordingly.
  if (!body) return std::unexpected(CallbackHttpError{true, body.error().to_string()});
  out.body = base::utf8_lossy(*body);
  return out;
}

}  // namespace kivo::moves
