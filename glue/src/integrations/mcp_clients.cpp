// The live MCP clients of integrations, one per integration id, in the core's client runtime. The
// application passes the command or URL; the integration's own credential references in the env
// or headers it passes are replaced by the stored secrets just before the child or request starts.
#include <fmt/core.h>

#include <expected>
#include <map>
#include <variant>
#include <nlohmann/json.hpp>

#include "ambrel/engine/response_events.hpp"
#include "core/integration/module.hpp"
#include "core/integration/secrets.hpp"
#include "core/mcp_client/oauth.hpp"
#include "integrations/access.hpp"

namespace {

using glue::call;
using glue::fail;
using glue::integrations::command;
using glue::integrations::connect_failure;
using glue::integrations::refusal;
using glue::integrations::runtime;
using glue::integrations::with_manager;
using kivo::integration::IntegrationManager;
namespace integration = kivo::integration;

using TextMap = std::map<std::string, std::string>;

// A JSON object of texts; NULL is the empty map. `name` words the refusals
// ("Invalid UTF-8 in <name>: ", "Invalid <name>: ").
std::expected<TextMap, std::string> read_text_map(const char* json, std::string_view name) {
  TextMap out;
  if (!json) return out;
  if (!glue::valid_text(json)) return std::unexpected(fmt::format("Invalid UTF-8 in {}: invalid UTF-8 sequence", name));
  auto value = glue::parse_json(json);
  if (!value) return std::unexpected(fmt::format("Invalid {}: {}", name, value.error()));
  if (!value->is_object()) return std::unexpected(fmt::format("Invalid {}: expected a JSON object of strings", name));
  for (const auto& [key, item] : value->items()) {
    if (!item.is_string()) return std::unexpected(fmt::format("Invalid {}: value of '{}' is not a string", name, key));
    out[key] = item.get<std::string>();
  }
  return out;
}

// The transport with the integration's own "kivo-credential:" references replaced by the stored
// values. An id with no row has no references of its own, so its texts pass unchanged.
kivo::HvExpected<integration::TransportConfig> resolve_for(std::string_view integration_id, integration::TransportConfig t) {
  auto core = glue::core();
  if (!core) return std::unexpected(core.error());
  auto row = with_manager([&](IntegrationManager& m) { return m.get(integration_id); });
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::unexpected(row->error());
  if (!**row) return t;
  return integration::secrets::resolve(*(*core)->credentials(), (***row).slug, std::move(t));
}

// The sign-in of the integration's server, when it asks for one; none for an id with no row.
std::shared_ptr<kivo::mcp_client::HttpAuthorizer> authorizer_for(std::string_view integration_id, const std::string& url, bool attended) {
  auto core = glue::core();
  if (!core) return nullptr;
  auto row = with_manager([&](IntegrationManager& m) { return m.get(integration_id); });
  if (!row || !*row || !**row) return nullptr;
  auto r = runtime();
  return integration::http_authorizer((*core)->credentials(), ***row, url, r ? (*r)->sign_ins() : nullptr, {}, attended);
}

// What the integration's sign-in keeps (tokens, a registered client, its issuer): none for an id
// with no row, nothing kept or a store that cannot be read; an error (set as the last error, with
// "MCP sign-in check failed: ") without an id or a core.
using KeptSignIn = std::optional<kivo::mcp_client::oauth::StoredAuthorization>;
std::expected<KeptSignIn, std::monostate> kept_sign_in(const char* integration_id) {
  auto id = glue::required_text(integration_id, "integration_id");
  if (!id) return std::unexpected(fail(std::monostate{}, id.error()));
  auto core = glue::core();
  if (!core) return std::unexpected(fail(std::monostate{}, "MCP sign-in check failed: " + core.error().to_string()));
  auto row = with_manager([&](IntegrationManager& m) { return m.get(*id); });
  if (!row || !*row || !**row) return KeptSignIn{};
  auto kept = (*core)->credentials()->get(integration::secrets::oauth_tokens_key((***row).slug));
  if (!kept || !*kept) return KeptSignIn{};
  return kivo::mcp_client::oauth::read_stored_authorization(**kept);
}

char* connect_http(const char* name, const char* integration_id, const char* url, const char* headers_json, bool attended) {
  return command(name, [&]() -> char* {
    auto id = glue::required_text(integration_id, "integration_id");
    if (!id) return refusal(id.error());
    auto address = glue::required_text(url, "url");
    if (!address) return refusal(address.error());
    auto headers = read_text_map(headers_json, "headers_json");
    if (!headers) return refusal(headers.error());
    constexpr std::string_view kFailed = "MCP client connect HTTP failed: ";
    auto r = runtime();
    if (!r) return refusal(std::string(kFailed) + r.error().to_string());
    auto resolved = resolve_for(*id, integration::HttpTransport{.url = std::string(*address), .headers = *headers});
    if (!resolved) return refusal(std::string(kFailed) + resolved.error().to_string());
    const auto& h = std::get<integration::HttpTransport>(*resolved);
    if (auto done = (*r)->connect_http(std::string(*id), h.url, h.headers, authorizer_for(*id, h.url, attended)); !done) {
      const std::string why = done.error().to_string();
      // The one refusal the application tells apart: the server waits for the user to sign in.
      if (!attended && why.ends_with(kivo::mcp_client::oauth::kSignInToContinue))
        return refusal(std::string(kivo::mcp_client::oauth::kSignInToContinue));
      auto kept = kept_sign_in(integration_id);
      const bool sent_token = kept && *kept && (*kept)->tokens;
      return refusal(std::string(kFailed) + connect_failure(why, sent_token));
    }
    return nullptr;
  });
}

}  // namespace

std::string glue::integrations::connect_failure(std::string why, bool sent_token) {
  constexpr std::string_view kHttp = "HTTP error (";
  const size_t close = why.find("): ");
  if (!why.starts_with(kHttp) || close == std::string::npos) return why;
  const std::string status = why.substr(kHttp.size(), close - kHttp.size());
  std::string rest = why.substr(close + 3);
  // The legacy transport's attempt follows the body: kept as it stands.
  std::string after;
  if (const size_t legacy = rest.find("; as an HTTP+SSE server: "); legacy != std::string::npos) {
    after = rest.substr(legacy);
    rest.resize(legacy);
  }
  const std::string summary = kivo::mcp_client::oauth::answer_summary(rest);
  std::string line = "The server answered " + status + (summary.empty() ? "" : ": " + summary);
  // The server said the token was refused: a 401 (the sign-in's own rounds are spent by then), or
  // an error answer naming the bearer token's errors (RFC 6750, section 3.1). Any other answer,
  // whatever its page says of tokens, is the server's own failure.
  const auto names = [&](std::string_view code) { return summary == code || summary.starts_with(std::string(code) + " ("); };
  const bool refused = status.starts_with("401") || names("invalid_token") || names("insufficient_scope");
  if (sent_token && refused) line += ". Its sign-in may have ended: Sign in again to get new tokens";
  return line + after;
}

extern "C" {

char* glue_mcp_client_connect(const char* integration_id, const char* command_text, const char* args_json, const char* env_json) {
  return command("glue_mcp_client_connect", [&]() -> char* {
    auto id = glue::required_text(integration_id, "integration_id");
    if (!id) return refusal(id.error());
    auto program = glue::required_text(command_text, "command");
    if (!program) return refusal(program.error());
    auto args_text = glue::required_text(args_json, "args_json");
    if (!args_text) return refusal(args_text.error());
    auto args = glue::integrations::read_text_array(*args_text);
    if (!args) return refusal("Invalid args_json: " + args.error());
    auto env = read_text_map(env_json, "env_json");
    if (!env) return refusal(env.error());
    constexpr std::string_view kFailed = "MCP client connect failed: ";
    auto r = runtime();
    if (!r) return refusal(std::string(kFailed) + r.error().to_string());
    auto resolved = resolve_for(*id, integration::StdioTransport{.command = std::string(*program), .args = *args, .env = *env});
    if (!resolved) return refusal(std::string(kFailed) + resolved.error().to_string());
    const auto& s = std::get<integration::StdioTransport>(*resolved);
    if (auto done = (*r)->connect_stdio(std::string(*id), s.command, s.args, s.env); !done) {
      return refusal(std::string(kFailed) + done.error().to_string());
    }
    return nullptr;
  });
}

char* glue_mcp_client_connect_http(const char* integration_id, const char* url, const char* headers_json) {
  return connect_http("glue_mcp_client_connect_http", integration_id, url, headers_json, true);
}

char* glue_mcp_client_connect_http_unattended(const char* integration_id, const char* url, const char* headers_json) {
  return connect_http("glue_mcp_client_connect_http_unattended", integration_id, url, headers_json, false);
}

char* glue_mcp_client_disconnect(const char* integration_id) {
  return command("glue_mcp_client_disconnect", [&]() -> char* {
    auto id = glue::required_text(integration_id, "integration_id");
    if (!id) return refusal(id.error());
    constexpr std::string_view kFailed = "MCP client disconnect failed: ";
    auto r = runtime();
    if (!r) return refusal(std::string(kFailed) + r.error().to_string());
    if (auto done = (*r)->disconnect(std::string(*id)); !done) {
      // A close the server refused still disconnected: the text says so, with no "failed" before it.
      if (!(*r)->is_connected(std::string(*id)) && done.error().to_string().starts_with("Disconnected")) return refusal(done.error().to_string());
      return refusal(std::string(kFailed) + done.error().to_string());
    }
    return nullptr;
  });
}

bool glue_mcp_client_is_connected(const char* integration_id) {
  return call("glue_mcp_client_is_connected", false, [&]() -> bool {
    constexpr std::string_view kFailed = "MCP client status check failed: ";
    auto id = glue::required_text(integration_id, "integration_id");
    if (!id) return fail(false, std::string(kFailed) + id.error());
    auto r = runtime();
    if (!r) return fail(false, std::string(kFailed) + r.error().to_string());
    return (*r)->is_connected(std::string(*id));
  });
}

char* glue_mcp_client_list_tools(const char* integration_id) {
  return call("glue_mcp_client_list_tools", (char*)nullptr, [&]() -> char* {
    constexpr std::string_view kFailed = "MCP client list tools failed: ";
    auto id = glue::required_text(integration_id, "integration_id");
    if (!id) return fail((char*)nullptr, id.error());
    auto r = runtime();
    if (!r) return fail((char*)nullptr, std::string(kFailed) + r.error().to_string());
    auto tools = (*r)->list_tools(std::string(*id));
    if (!tools) return fail((char*)nullptr, std::string(kFailed) + tools.error().to_string());
    return glue::c_string(kivo::mcp_client::tools_to_json_text(*tools));
  });
}

char* glue_mcp_client_list_connected(void) {
  return call("glue_mcp_client_list_connected", (char*)nullptr, []() -> char* {
    auto r = runtime();
    if (!r) return fail((char*)nullptr, "MCP client list connected failed: " + r.error().to_string());
    return glue::c_string(kivo::mcp_client::to_json_text((*r)->list_connected()));
  });
}

char* glue_mcp_client_call_tool(const char* integration_id, const char* tool_name, const char* arguments_json) {
  return call("glue_mcp_client_call_tool", (char*)nullptr, [&]() -> char* {
    constexpr std::string_view kFailed = "MCP client call tool failed: ";
    auto id = glue::required_text(integration_id, "integration_id");
    if (!id) return fail((char*)nullptr, id.error());
    auto tool = glue::required_text(tool_name, "tool_name");
    if (!tool) return fail((char*)nullptr, tool.error());
    std::optional<kivo::mcp_client::Json> arguments;
    if (arguments_json) {
      if (!glue::valid_text(arguments_json)) return fail((char*)nullptr, std::string("Invalid UTF-8 arguments_json"));
      auto value = glue::parse_json(arguments_json);
      if (!value) return fail((char*)nullptr, "Invalid arguments_json: " + value.error());
      if (!value->is_null()) arguments = kivo::mcp_client::Json::from(*value);
    }
    auto r = runtime();
    if (!r) return fail((char*)nullptr, std::string(kFailed) + r.error().to_string());
    auto result = (*r)->call_tool(std::string(*id), std::string(*tool), std::move(arguments));
    if (!result) return fail((char*)nullptr, std::string(kFailed) + result.error().to_string());
    return glue::c_string(kivo::mcp_client::to_json_text(*result));
  });
}

char* glue_mcp_client_sign_in_pending(const char* integration_id) {
  return call("glue_mcp_client_sign_in_pending", (char*)nullptr, [&]() -> char* {
    auto id = glue::required_text(integration_id, "integration_id");
    if (!id) return fail((char*)nullptr, id.error());
    auto r = runtime();
    if (!r) return fail((char*)nullptr, "MCP sign-in state failed: " + r.error().to_string());
    auto pending = (*r)->sign_ins()->pending(std::string(*id));
    return glue::c_string(pending ? pending->to_json_text() : std::string("null"));
  });
}

bool glue_mcp_client_cancel_sign_in(const char* integration_id) {
  return call("glue_mcp_client_cancel_sign_in", false, [&]() -> bool {
    auto id = glue::required_text(integration_id, "integration_id");
    if (!id) return fail(false, id.error());
    auto r = runtime();
    if (!r) return fail(false, "MCP sign-in cancel failed: " + r.error().to_string());
    return (*r)->sign_ins()->cancel(std::string(*id));
  });
}

void glue_mcp_client_end_sign_ins(void) {
  glue::call_void("glue_mcp_client_end_sign_ins", [] {
    if (auto r = runtime()) (*r)->sign_ins()->close();
  });
}

bool glue_mcp_client_has_sign_in(const char* integration_id) {
  return call("glue_mcp_client_has_sign_in", false, [&]() -> bool {
    auto stored = kept_sign_in(integration_id);
    return stored && *stored && ((*stored)->tokens || (*stored)->client);
  });
}

bool glue_mcp_client_sign_in_finished(const char* integration_id) {
  return call("glue_mcp_client_sign_in_finished", false, [&]() -> bool {
    auto stored = kept_sign_in(integration_id);
    return stored && *stored && (*stored)->tokens;
  });
}

char* glue_mcp_client_renewal_failure(const char* integration_id) {
  return call("glue_mcp_client_renewal_failure", (char*)nullptr, [&]() -> char* {
    auto id = glue::required_text(integration_id, "integration_id");
    if (!id) return fail((char*)nullptr, id.error());
    auto r = runtime();
    if (!r) return fail((char*)nullptr, "MCP sign-in state failed: " + r.error().to_string());
    auto failure = (*r)->sign_ins()->renewal_failure(std::string(*id));
    return glue::c_string(failure ? nlohmann::json(*failure).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) : std::string("null"));
  });
}

bool glue_mcp_client_sign_in_lost(const char* integration_id) {
  return call("glue_mcp_client_sign_in_lost", false, [&]() -> bool {
    // The authorization server refused to renew the tokens: every call of the live connection is
    // refused until the user signs in again. (A sign-in that never finished has no tokens either,
    // and has not ended.)
    auto stored = kept_sign_in(integration_id);
    return stored && *stored && !(*stored)->tokens && (*stored)->renewal_refused;
  });
}

char* glue_mcp_client_sign_in_account(const char* integration_id) {
  return call("glue_mcp_client_sign_in_account", (char*)nullptr, [&]() -> char* {
    auto stored = kept_sign_in(integration_id);
    if (!stored) return (char*)nullptr;
    if (!*stored) return glue::c_string("null");
    // Tokens the server refused to renew leave their account, for the card that asks to sign in again.
    const std::string& account = (*stored)->tokens ? (*stored)->tokens->account : (*stored)->ended_account;
    if (account.empty()) return glue::c_string("null");
    return glue::c_string(nlohmann::json(account).dump());
  });
}

char* glue_mcp_client_forget_sign_in(const char* integration_id) {
  return command("glue_mcp_client_forget_sign_in", [&]() -> char* {
    auto id = glue::required_text(integration_id, "integration_id");
    if (!id) return refusal(id.error());
    constexpr std::string_view kFailed = "MCP sign-in reset failed: ";
    auto core = glue::core();
    if (!core) return refusal(std::string(kFailed) + core.error().to_string());
    auto row = with_manager([&](IntegrationManager& m) { return m.get(*id); });
    if (!row) return refusal(std::string(kFailed) + row.error().to_string());
    if (!*row) return refusal(std::string(kFailed) + row->error().to_string());
    if (!**row) return refusal(std::string(kFailed) + "Integration not found");
    if (auto r = runtime()) (void)(*r)->sign_ins()->cancel(std::string(*id));
    // The tokens and the registered client go together: the next connect signs in afresh.
    if (auto removed = (*core)->credentials()->remove(integration::secrets::oauth_tokens_key((***row).slug)); !removed)
      return refusal(std::string(kFailed) + removed.error().to_string());
    return nullptr;
  });
}

void glue_mcp_client_disconnect_all(void) {
  glue::call_void("glue_mcp_client_disconnect_all", [] {
    if (auto r = runtime()) (*r)->disconnect_all();
  });
}

}  // extern "C"
