#pragma once
// What the integration C functions share: the integrations module's manager over a pooled
// connection of kivo.db (with the core's credential store and the data root's mcp.json), the core's
// MCP client runtime, and the two ways the functions report failures (readers: NULL and the last
// error; commands: NULL on success, else the owned error text).
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/call.hpp"
#include "common/db.hpp"
#include "core/halvory/halvory.hpp"
#include "core/integration/manager.hpp"
#include "core/mcp_client/runtime.hpp"

namespace glue::integrations {

using glue::kNoDb;
inline constexpr std::string_view kNoRuntime = "Runtime not initialized: ";

// Runs work(IntegrationManager&) on a connection of the core's pool; the outer error (no core, no
// connection, no credential store) is to be reported after kNoDb.
template <class Work>
auto with_manager(Work&& work) -> kivo::HvExpected<std::invoke_result_t<Work, kivo::integration::IntegrationManager&>> {
  auto core = glue::core();
  if (!core) return std::unexpected(core.error());
  if (!(*core)->credentials()) return std::unexpected(kivo::HvError::message("Credential store is not available"));
  auto db = (*core)->db_pool().get();
  if (!db) return std::unexpected(db.error());
  kivo::integration::IntegrationManager manager(db->conn(), *(*core)->credentials(), {.data_dir = (*core)->data_dir()});
  return std::forward<Work>(work)(manager);
}

// The core's MCP client runtime, or the core's error (reported after kNoRuntime).
kivo::HvExpected<std::shared_ptr<kivo::mcp_client::McpClientRuntimeManager>> runtime();

// A command's body: NULL on success or the owned error text. An exception escaping the body
// becomes "<function> failed: internal error: <what>" (never a NULL that would read as success).
template <class Body>
char* command(const char* function, Body&& body) {
  return glue::call(function, (char*)nullptr, [&]() -> char* {
    try {
      return body();
    } catch (const std::exception& e) {
      return glue::c_string(std::string(function) + " failed: internal error: " + e.what());
    } catch (...) {
      return glue::c_string(std::string(function) + " failed: internal error: unknown exception");
    }
  });
}

// A JSON array of texts; the error is the parser's message or "expected a JSON array of strings".
inline std::expected<std::vector<std::string>, std::string> read_text_array(std::string_view json) {
  auto value = glue::parse_json(json);
  if (!value) return std::unexpected(value.error());
  std::vector<std::string> out;
  if (value->is_array())
    for (const auto& item : *value) {
      if (!item.is_string()) break;
      out.push_back(item.get<std::string>());
    }
  if (!value->is_array() || out.size() != value->size()) return std::unexpected(std::string("expected a JSON array of strings"));
  return out;
}

// An owned error text for a command.
inline char* refusal(std::string_view text) { return glue::c_string(text); }

// A manager call for a command: kNoDb or `prefix` with the reason, else NULL.
template <class Work>
char* run_command(std::string_view prefix, Work&& work) {
  auto done = with_manager(std::forward<Work>(work));
  if (!done) return refusal(std::string(kNoDb) + done.error().to_string());
  if (!*done) return refusal(std::string(prefix) + done->error().to_string());
  return nullptr;
}

// A failed HTTP connect's reason as the user reads it: an error answer of the server summed up (its
// JSON error or message, or its HTML page's title) instead of its raw body; any other reason (the
// sign-in's own words) as it stands. When a token went with the request and the server refused it
// (401, or a bearer token error named in the answer), the way on is to sign in again.
std::string connect_failure(std::string why, bool sent_token);

}  // namespace glue::integrations
