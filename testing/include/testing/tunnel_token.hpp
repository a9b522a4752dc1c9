#pragma once
// A relay tunnel token in the form cloudflared reads (cmd/cloudflared/tunnel/subcommands.go
// ParseToken: standard base64 of the JSON {"a": account tag, "t": tunnel id, "s": secret}), so the
// cloudflared stand-in accepts it as the real program would; `secret` makes it unique to a test.
#include <string>
#include <string_view>

#include "base/ids.hpp"

namespace testing_support {

inline std::string cloudflared_token(std::string_view secret) {
  return base::base64_encode(
      R"({"a":"6d9a123b456c789d012e345f6789abcd","t":"2b7f8c9d-0e1f-4a2b-8c3d-4e5f6a7b8c9d","s":")" + std::string(secret) + "\"}");
}

}  // namespace testing_support
