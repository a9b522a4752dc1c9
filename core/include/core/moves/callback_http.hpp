#pragma once
// The HTTP client of move callbacks: only http and https, every connection screened (loopback,
// link-local, private and other non-public addresses refused, also after a redirect, proxies of the
// environment ignored), the whole exchange bounded in time and the body bounded in size.
#include <chrono>
#include <expected>
#include <stop_token>
#include <string>

#include "base/http_client.hpp"
#include "core/moves/callback_run.hpp"

namespace kivo::moves {

struct CallbackHttpResponse {
  int status = 0;
  std::string body;  // lossy UTF-8
};

struct CallbackHttpError {
  bool reading_body = false;  // the request went out and the body could not be read
  std::string text;
};

std::expected<CallbackHttpResponse, CallbackHttpError> send_callback_request(base::http::Request request,
                                                                             std::chrono::milliseconds timeout,
                                                                             const CallbackHttpSettings& settings,
                                                                             std::stop_token stop = {});

}  // namespace kivo::moves
