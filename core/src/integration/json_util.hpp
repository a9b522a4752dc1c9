#pragma once
// JSON building and reading steps shared by the module's records (implementation only).
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/json_reader.hpp"
#include "core/integration/catalog.hpp"
#include "core/integration/oauth.hpp"
#include "core/integration/schema.hpp"

namespace kivo::integration::detail {

using Ordered = nlohmann::ordered_json;
namespace bj = base::json;

// Compact (indent < 0) or pretty text; bytes that are not UTF-8 become U+FFFD instead of failing.
inline std::string dump(const Ordered& j, int indent = -1) {
  return j.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
}

inline Ordered opt(const std::optional<std::string>& s) { return s ? Ordered(*s) : Ordered(nullptr); }

Ordered to_ordered(const OAuthConfig& c, bool with_secret);
Ordered to_ordered(const EnvVarMeta& m);
Ordered to_ordered(const TransportConfig& t);
// The catalog form of one server: the transport's keys, then "auth_type".
Ordered to_ordered(const McpServerConfig& s);

// An array of strings (the first element of another kind fails).
bj::ReadResult<void> read_string_list(const bj::Node& n, std::vector<std::string>& out);
// An object of strings; a repeated key keeps its last value.
bj::ReadResult<void> read_string_map(const bj::Node& n, std::map<std::string, std::string>& out);
bj::ReadResult<void> read_env_meta_map(const bj::Node& n, std::map<std::string, EnvVarMeta>& out);

// The untagged variants: `Stdio` needs a string "command" (and "args" when `args_required`), `Http`
// a string "url"; the other keys are read when present, unknown keys ignored, and any fault makes
// the variant not match. With `auth`, "auth_type" is one of the keys and is read into it.
std::optional<StdioTransport> try_stdio(const bj::Node& n, bool args_required, AuthType* auth);
std::optional<HttpTransport> try_http(const bj::Node& n, AuthType* auth);

}  // namespace kivo::integration::detail
