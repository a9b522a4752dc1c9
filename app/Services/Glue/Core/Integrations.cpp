/*
 * Wraps the core's C functions in typed C++ calls. Arguments go in as C strings or JSON text, and
 * text answers are held in a CoreString while they are turned into results. Row and tool readers
 * decode JSON and report failures as a Result, commands treat a returned text as the error, and
 * the sign-in queries fall back to none or empty text. The two functions at the end call no core
 * function: they merge an API key into an environment or headers, in the types the connect calls
 * take.
 */
#include "Services/Glue/Core/Integrations.h"

#include <algorithm>

namespace kivo::GlueService {

namespace {

// Runs one core call whose answer is an error text: no text means success and becomes an empty
// optional. A call that returns text on success must not go through here, or its result would be
// taken for an error.
template <class Call>
CommandError command(Call&& call) {
  CoreString text(call());
  if (!text) return std::nullopt;
  return text.str();
}

std::optional<std::string> jsonText(const nlohmann::json& value) {
  try {
    // By default nlohmann's dump throws on invalid UTF-8. The catch turns that into an empty
    // optional, so callers must test the result before using its c_str.
    return value.dump();
  } catch (const std::exception&) {
    return std::nullopt;  // a text that is not UTF-8
  }
}

std::optional<std::string> textMapJson(const TextMap& map) { return jsonText(nlohmann::json(map)); }

// Matches the header name in any letter case: "AUTHORIZATION" does, "Authorization2" does not.
// Only the given name is lowered, so kName has to stay in lower case.
bool isAuthorization(const std::string& name) {
  static constexpr std::string_view kName = "authorization";
  // The size test must come first: this form of std::equal takes its length from name and would
  // run past the end of kName for a longer one. The cast to unsigned char is needed because
  // std::tolower is undefined for negative values, which bytes above 127 can be.
  return name.size() == kName.size() && std::equal(name.begin(), name.end(), kName.begin(), [](char a, char b) {
           return static_cast<char>(std::tolower(static_cast<unsigned char>(a))) == b;
         });
}

}  // namespace

Result<std::vector<Integration>> getAllIntegrations() {
  // The name given as text is separate from the call in the lambda; keep the two the same, or a
  // failure is reported under the wrong function.
  return jsonListCall<Integration>("glue_get_all_integrations", "integrations", [] { return glue_get_all_integrations(); });
}
Result<std::vector<Integration>> getConnectedIntegrations() {
  return jsonListCall<Integration>("glue_get_connected_integrations", "connected integrations",
                                   [] { return glue_get_connected_integrations(); });
}
Result<std::vector<Integration>> getLoadoutIntegrations(const std::string& loadoutId) {
  return jsonListCall<Integration>("glue_get_loadout_integrations", "loadout integrations",
                                   [&] { return glue_get_loadout_integrations(loadoutId.c_str()); });
}
Result<std::optional<Integration>> getIntegration(const std::string& id) {
  // Callers have two things to test: the Result for a failure, then the optional inside it for a
  // missing row.
  return jsonLookupCall<Integration>("glue_get_integration", "integration", [&] { return glue_get_integration(id.c_str()); });
}
Result<std::optional<Integration>> getIntegrationBySlug(const std::string& slug) {
  return jsonLookupCall<Integration>("glue_get_integration_by_slug", "integration",
                                     [&] { return glue_get_integration_by_slug(slug.c_str()); });
}

Result<Integration> addIntegration(const AddIntegrationConfig& config) {
  // Encoded before the call and kept in a local, so the pointer given to the core stays valid
  // until the call returns.
  auto json = fields::encode(config);
  if (!json) return std::unexpected(failedEncode("integration config"));
  return jsonCall<Integration>("glue_add_integration", "created integration",
                               [&] { return glue_add_integration(json->c_str()); });
}

CommandError deleteIntegration(const std::string& id) {
  return command([&] { return glue_delete_integration(id.c_str()); });
}
CommandError markIntegrationConnected(const std::string& id, const std::optional<std::string>& credentialKey) {
  return command([&] {
    // The inner lambda's answer passes through withOptionalCString to command, so an error text is
    // reported as for the other commands.
    return withOptionalCString(credentialKey, [&](const char* key) { return glue_integration_mark_connected(id.c_str(), key); });
  });
}
CommandError markIntegrationDisconnected(const std::string& id) {
  return command([&] { return glue_integration_mark_disconnected(id.c_str()); });
}
CommandError markIntegrationError(const std::string& id, const std::string& errorMessage) {
  return command([&] { return glue_integration_mark_error(id.c_str(), errorMessage.c_str()); });
}
CommandError equipIntegration(const std::string& loadoutId, const std::string& integrationId) {
  return command([&] { return glue_equip_integration(loadoutId.c_str(), integrationId.c_str()); });
}
CommandError unequipIntegration(const std::string& loadoutId, const std::string& integrationId) {
  return command([&] { return glue_unequip_integration(loadoutId.c_str(), integrationId.c_str()); });
}
CommandError disconnectMcpServer(const std::string& integrationId) {
  return command([&] { return glue_mcp_client_disconnect(integrationId.c_str()); });
}

CommandError connectMcpServer(const std::string& integrationId, const std::string& commandLine,
                              const std::vector<std::string>& args, const std::optional<TextMap>& env) {
  // Args and env are both encoded before the core is called, so a value that cannot be written
  // starts nothing. The args {"-y", "pkg"} go over as ["-y","pkg"]. Keep the parentheses: with
  // braces, some compilers wrap the array in a second one.
  const auto argsJson = jsonText(nlohmann::json(args));
  if (!argsJson) {
    log("Failed to encode MCP stdio args");
    return "Failed to encode MCP stdio args";
  }
  // Stays empty when no env was given, which keeps that case apart from a given but empty map.
  std::optional<std::string> envJson;
  if (env) {
    envJson = textMapJson(*env);
    if (!envJson) {
      log("Failed to encode MCP stdio env");
      return "Failed to encode MCP stdio env";
    }
  }
  return command([&] {
    return withOptionalCString(envJson, [&](const char* e) {
      return glue_mcp_client_connect(integrationId.c_str(), commandLine.c_str(), argsJson->c_str(), e);
    });
  });
}

CommandError connectMcpServerHttp(const std::string& integrationId, const std::string& url,
                                  const std::optional<TextMap>& headers, bool attended) {
  std::optional<std::string> headersJson;
  if (headers) {
    headersJson = textMapJson(*headers);
    if (!headersJson) {
      log("Failed to encode MCP HTTP headers");
      return "Failed to encode MCP HTTP headers";
    }
  }
  return command([&] {
    return withOptionalCString(headersJson, [&](const char* h) {
      // The flag only picks the entry point; id, url and headers are the same for both.
      return attended ? glue_mcp_client_connect_http(integrationId.c_str(), url.c_str(), h)
                      : glue_mcp_client_connect_http_unattended(integrationId.c_str(), url.c_str(), h);
    });
  });
}

bool isMcpServerConnected(const std::string& integrationId) { return glue_mcp_client_is_connected(integrationId.c_str()); }

std::optional<PendingSignIn> pendingSignIn(const std::string& integrationId) {
  CoreString text(glue_mcp_client_sign_in_pending(integrationId.c_str()));
  if (!text) return std::nullopt;
  // With exceptions switched off, malformed text gives a discarded value. That is not an object,
  // so it ends as none on the next line.
  const auto j = nlohmann::json::parse(text.str(), nullptr, false);
  if (!j.is_object()) return std::nullopt;
  PendingSignIn out;
  // A missing key gives empty text: an object with only "server" still counts as a waiting
  // sign-in, with url and prompt empty.
  out.server = j.value("server", "");
  out.url = j.value("url", "");
  out.prompt = j.value("prompt", "");
  // No address yet: the sign-in is still being looked up, and its Cancel already works.
  return out;
}
bool cancelSignIn(const std::string& integrationId) { return glue_mcp_client_cancel_sign_in(integrationId.c_str()); }
void endSignIns() { glue_mcp_client_end_sign_ins(); }
bool hasKeptSignIn(const std::string& integrationId) { return glue_mcp_client_has_sign_in(integrationId.c_str()); }
bool hasLostSignIn(const std::string& integrationId) { return glue_mcp_client_sign_in_lost(integrationId.c_str()); }
bool hasFinishedSignIn(const std::string& integrationId) { return glue_mcp_client_sign_in_finished(integrationId.c_str()); }
std::string renewalFailure(const std::string& integrationId) {
  CoreString text(glue_mcp_client_renewal_failure(integrationId.c_str()));
  if (!text) return {};
  const auto j = nlohmann::json::parse(text.str(), nullptr, false);
  // The core's text is itself a JSON string, so "expired" in quotes comes back without them.
  // Malformed JSON or any other kind gives empty text, which callers cannot tell from no failure.
  return j.is_string() ? j.get<std::string>() : std::string();
}
std::string signInAccount(const std::string& integrationId) {
  CoreString text(glue_mcp_client_sign_in_account(integrationId.c_str()));
  if (!text) return {};
  const auto j = nlohmann::json::parse(text.str(), nullptr, false);
  // Decoded like renewalFailure: only a JSON string counts, and the raw text is never handed back.
  return j.is_string() ? j.get<std::string>() : std::string();
}
CommandError forgetSignIn(const std::string& integrationId) {
  return command([&] { return glue_mcp_client_forget_sign_in(integrationId.c_str()); });
}

Result<std::vector<McpTool>> listMcpTools(const std::string& integrationId) {
  return jsonListCall<McpTool>("glue_mcp_client_list_tools", "MCP tools",
                               [&] { return glue_mcp_client_list_tools(integrationId.c_str()); });
}
Result<std::vector<ConnectedMcpInfo>> listConnectedMcpServers() {
  return jsonListCall<ConnectedMcpInfo>("glue_mcp_client_list_connected", "connected MCP info",
                                        [] { return glue_mcp_client_list_connected(); });
}

Result<std::string> startOAuthFlow(const std::string& integrationId) {
  CoreString text(glue_start_oauth_flow(integrationId.c_str()));
  // Here no text is the failure, the reverse of command. The text is returned as it came, without
  // JSON decoding.
  if (!text) return std::unexpected(failedCall("glue_start_oauth_flow", Logging::Logged));
  return text.str();
}

std::optional<TextMap> injectApiKeyIntoEnv(const std::optional<TextMap>& baseEnv,
                                           const std::optional<std::map<std::string, EnvVarMeta>>& envMeta,
                                           const std::optional<std::string>& apiKey) {
  TextMap env = baseEnv.value_or(TextMap{});
  // An empty key counts as no key, so it cannot blank out a value already in the base.
  if (apiKey && !apiKey->empty() && envMeta) {
    // With the key "k", a base of A=1 and metadata marking TOKEN secret and MODE not, the result
    // is A=1, TOKEN=k. A secret variable already in the base is overwritten; MODE is not added.
    for (const auto& [name, meta] : *envMeta)
      if (meta.is_secret) env[name] = *apiKey;
  }
  // A base that is given but empty also ends as none, so connectMcpServer would then pass no env
  // instead of "{}".
  if (env.empty()) return std::nullopt;
  return env;
}

std::optional<TextMap> injectApiKeyIntoHeaders(const std::optional<TextMap>& baseHeaders,
                                               const std::optional<std::string>& apiKey) {
  TextMap headers = baseHeaders.value_or(TextMap{});
  // Without a key the caller's own Authorization header is kept, in whatever spelling it has.
  if (!apiKey || apiKey->empty()) {
    if (headers.empty()) return std::nullopt;
    return headers;
  }
  // The map tells letter case apart but HTTP header names do not, so an "authorization" left in
  // place would stand beside the new entry as a second header. With the key "k", {"AUTHORIZATION":
  // "x", "X-A": "1"} becomes {"Authorization": "Bearer k", "X-A": "1"}.
  std::erase_if(headers, [](const auto& header) { return isAuthorization(header.first); });
  headers["Authorization"] = "Bearer " + *apiKey;
  return headers;
}

}  // namespace kivo::GlueService
