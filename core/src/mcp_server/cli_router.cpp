#include "core/mcp_server/cli_router.hpp"

#include <strings.h>

namespace kivo::mcp_server {

std::optional<std::string_view> HttpRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (k.size() == name.size() && strncasecmp(k.data(), name.data(), name.size()) == 0) return v;
  }
  return std::nullopt;
}

void EmptyCliRouter::handle(HttpRequest, Done done) { done(HttpResponse{404, {}, "Not Found"}); }

}  // namespace kivo::mcp_server
