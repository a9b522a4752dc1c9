// Integrations: the rows (kept in step with mcp.json), their loadout links and states, and the
// OAuth authorization URL. Rows leave as stored: secrets stay in the credential store and the rows
// carry "kivo-credential:" references in their place.
#include <fmt/core.h>

#include <nlohmann/json.hpp>

#include "base/text.hpp"
#include "core/integration/module.hpp"
#include "integrations/access.hpp"

namespace {

using glue::call;
using glue::fail;
using glue::integrations::command;
using glue::integrations::kNoDb;
using glue::integrations::refusal;
using glue::integrations::run_command;
using glue::integrations::runtime;
using glue::integrations::with_manager;
using kivo::integration::Integration;
using kivo::integration::IntegrationManager;
using nlohmann::ordered_json;
namespace integration = kivo::integration;

std::string rows_text(const std::vector<Integration>& rows) {
  std::string out = "[";
  for (size_t i = 0; i < rows.size(); ++i) {
    if (i) out += ',';
    out += rows[i].to_json_text();
  }
  out += ']';
  return out;
}

// A read of rows: NULL with kNoDb or "Query error: " and the reason.
template <class Read>
char* read_rows(Read read) {
  auto rows = with_manager(read);
  if (!rows) return fail((char*)nullptr, std::string(kNoDb) + rows.error().to_string());
  if (!*rows) return fail((char*)nullptr, "Query error: " + rows->error().to_string());
  return glue::c_string(rows_text(**rows));
}

// A read of one row; none gives NULL and leaves the last error alone.
template <class Read>
char* read_row(const char* arg, std::string_view name, Read read) {
  auto key = glue::required_text(arg, name);
  if (!key) return fail((char*)nullptr, key.error());
  auto row = with_manager([&](IntegrationManager& m) { return read(m, *key); });
  if (!row) return fail((char*)nullptr, std::string(kNoDb) + row.error().to_string());
  if (!*row) return fail((char*)nullptr, "Query error: " + row->error().to_string());
  if (!**row) return nullptr;
  return glue::c_string((***row).to_json_text());
}

// The required text members of the application's new-integration description, in its order.
std::expected<std::string, std::string> member_text(const ordered_json& config, std::string_view key) {
  auto it = config.find(key);
  if (it == config.end()) return std::unexpected(fmt::format("Invalid config JSON: missing field `{}`", key));
  if (!it->is_string()) return std::unexpected(fmt::format("Invalid config JSON: `{}` is not a string", key));
  return it->get<std::string>();
}

// The description read and checked before anything is written; the error is the full last-error text.
std::expected<integration::CatalogIntegration, std::string> read_new_integration(const char* config_json) {
  auto text = glue::required_text(config_json, "config_json");
  if (!text) return std::unexpected(text.error());
  auto config = glue::parse_json(*text);
  if (!config) return std::unexpected("Invalid config JSON: " + config.error());
  if (!config->is_object()) return std::unexpected(std::string("Invalid config JSON: expected an object"));
  integration::CatalogIntegration out;
  std::string transport, auth;
  for (auto [key, into] : {std::pair{"name", &out.name}, {"slug", &out.slug}, {"transport", &transport}, {"auth_type", &auth}}) {
    auto value = member_text(*config, key);
    if (!value) return std::unexpected(value.error());
    *into = std::move(*value);
  }
  auto tc = config->find("transport_config");
  if (tc == config->end()) return std::unexpected(std::string("Invalid config JSON: missing field `transport_config`"));
  // The input is flat and every member optional; the stored form wants the lists of its kind.
  ordered_json flat = *tc;
  if (flat.is_object() && flat.contains("command")) {
    if (!flat.contains("args")) flat["args"] = ordered_json::array();
    if (!flat.contains("env")) flat["env"] = ordered_json::object();
  } else if (flat.is_object() && flat.contains("url") && !flat.contains("headers")) {
    flat["headers"] = ordered_json::object();
  }
  auto transport_config = integration::read_transport_config_text(flat.dump());
  if (!transport_config) return std::unexpected("Invalid transport_config: " + transport_config.error().message);
  auto oauth = config->find("oauth_config");
  // The catalog file keeps no secrets of its own: servers needing a key or an authorization are
  // installed from the curated list or the registry, not described by hand.
  if (auth == "api_key" || auth == "oauth2" || (oauth != config->end() && !oauth->is_null())) {
    return std::unexpected(std::string("Add error: mcp.json catalog currently supports auth_type \"none\" only"));
  }
  out.transport = transport == "http" ? integration::Transport::Http : integration::Transport::Stdio;
  const bool fits = out.transport == integration::Transport::Http ? std::holds_alternative<integration::HttpTransport>(*transport_config)
                                                                  : std::holds_alternative<integration::StdioTransport>(*transport_config);
  if (!fits) return std::unexpected(std::string("Add error: transport does not match transport_config"));
  out.transport_config = std::move(*transport_config);
  out.slug = std::string(base::trim_unicode(out.slug));
  if (out.slug.empty()) return std::unexpected(std::string("Add error: slug cannot be empty"));
  return out;
}

}  // namespace

namespace glue::integrations {

kivo::HvExpected<std::shared_ptr<kivo::mcp_client::McpClientRuntimeManager>> runtime() {
  auto core = glue::core();
  if (!core) return std::unexpected(core.error());
  if (!(*core)->mcp_client_runtime()) return std::unexpected(kivo::HvError::not_initialized());
  return (*core)->mcp_client_runtime();
}

}  // namespace glue::integrations

extern "C" {

char* glue_get_all_integrations(void) {
  return call("glue_get_all_integrations", (char*)nullptr, [] { return read_rows([](IntegrationManager& m) { return m.get_all(); }); });
}

char* glue_get_connected_integrations(void) {
  return call("glue_get_connected_integrations", (char*)nullptr,
              [] { return read_rows([](IntegrationManager& m) { return m.get_connected(); }); });
}

char* glue_get_loadout_integrations(const char* loadout_id) {
  return call("glue_get_loadout_integrations", (char*)nullptr, [&]() -> char* {
    auto id = glue::required_text(loadout_id, "loadout_id");
    if (!id) return fail((char*)nullptr, id.error());
    return read_rows([&](IntegrationManager& m) { return m.get_loadout_integrations(*id); });
  });
}

char* glue_get_integration(const char* integration_id) {
  return call("glue_get_integration", (char*)nullptr, [&] {
    return read_row(integration_id, "integration_id", [](IntegrationManager& m, std::string_view id) { return m.get(id); });
  });
}

char* glue_get_integration_by_slug(const char* slug) {
  return call("glue_get_integration_by_slug", (char*)nullptr, [&] {
    return read_row(slug, "slug", [](IntegrationManager& m, std::string_view s) { return m.get_by_slug(s); });
  });
}

char* glue_add_integration(const char* config_json) {
  return call("glue_add_integration", (char*)nullptr, [&]() -> char* {
    auto input = read_new_integration(config_json);
    if (!input) return fail((char*)nullptr, input.error());
    auto added = with_manager([&](IntegrationManager& m) -> kivo::HvExpected<Integration> {
      auto taken = m.get_by_slug(input->slug);
      if (!taken) return std::unexpected(taken.error());
      if (*taken) return kivo::hv_message(fmt::format("integration slug '{}' already exists", input->slug));
      return integration::add_to_catalog(m, *input);
    });
    if (!added) return fail((char*)nullptr, std::string(kNoDb) + added.error().to_string());
    if (!*added) return fail((char*)nullptr, "Add error: " + added->error().to_string());
    return glue::c_string((*added)->to_json_text());
  });
}

char* glue_delete_integration(const char* integration_id) {
  return command("glue_delete_integration", [&]() -> char* {
    auto id = glue::required_text(integration_id, "integration_id");
    if (!id) return refusal(id.error());
    auto core = glue::core();
    if (!core) return refusal(std::string(kNoDb) + core.error().to_string());
    auto deleted = with_manager([&](IntegrationManager& m) {
      return integration::delete_from_catalog(m, (*core)->mcp_client_runtime().get(), *id);
    });
    if (!deleted) return refusal(std::string(kNoDb) + deleted.error().to_string());
    if (!*deleted) return refusal("Delete error: " + deleted->error().to_string());
    if (!**deleted) return refusal("Delete error: integration not found");
    return nullptr;
  });
}

char* glue_equip_integration(const char* loadout_id, const char* integration_id) {
  return command("glue_equip_integration", [&]() -> char* {
    auto loadout = glue::required_text(loadout_id, "loadout_id");
    if (!loadout) return refusal(loadout.error());
    auto id = glue::required_text(integration_id, "integration_id");
    if (!id) return refusal(id.error());
    return run_command("Equip error: ", [&](IntegrationManager& m) { return m.equip_to_loadout(*loadout, *id); });
  });
}

char* glue_unequip_integration(const char* loadout_id, const char* integration_id) {
  return command("glue_unequip_integration", [&]() -> char* {
    auto loadout = glue::required_text(loadout_id, "loadout_id");
    if (!loadout) return refusal(loadout.error());
    auto id = glue::required_text(integration_id, "integration_id");
    if (!id) return refusal(id.error());
    return run_command("Unequip error: ", [&](IntegrationManager& m) { return m.unequip_from_loadout(*loadout, *id); });
  });
}

char* glue_integration_mark_connected(const char* integration_id, const char* credential_key) {
  return command("glue_integration_mark_connected", [&]() -> char* {
    auto id = glue::required_text(integration_id, "integration_id");
    if (!id) return refusal(id.error());
    std::optional<std::string> key;
    if (credential_key) {
      auto text = glue::required_text(credential_key, "credential_key");
      if (!text) return refusal(text.error());
      key = std::string(*text);
    }
    return run_command("Mark connected error: ", [&](IntegrationManager& m) { return m.mark_connected(*id, key); });
  });
}

char* glue_integration_mark_disconnected(const char* integration_id) {
  return command("glue_integration_mark_disconnected", [&]() -> char* {
    auto id = glue::required_text(integration_id, "integration_id");
    if (!id) return refusal(id.error());
    return run_command("Mark disconnected error: ", [&](IntegrationManager& m) { return m.mark_disconnected(*id); });
  });
}

char* glue_integration_mark_error(const char* integration_id, const char* error_message) {
  return command("glue_integration_mark_error", [&]() -> char* {
    auto id = glue::required_text(integration_id, "integration_id");
    if (!id) return refusal(id.error());
    auto message = glue::required_text(error_message, "error_message");
    if (!message) return refusal(message.error());
    return run_command("Mark error failed: ", [&](IntegrationManager& m) { return m.mark_error(*id, *message); });
  });
}

char* glue_start_oauth_flow(const char* integration_id) {
  return call("glue_start_oauth_flow", (char*)nullptr, [&]() -> char* {
    auto id = glue::required_text(integration_id, "integration_id");
    if (!id) return fail((char*)nullptr, id.error());
    // The flow finishes by itself when the browser comes back to the listener it opens.
    auto core = glue::core();
    if (!core) return fail((char*)nullptr, std::string(kNoDb) + core.error().to_string());
    kivo::integration::ManagerRunner later = [](const std::function<kivo::HvExpected<void>(IntegrationManager&)>& work) -> kivo::HvExpected<void> {
      auto r = with_manager(work);
      if (!r) return std::unexpected(r.error());
      return *r;
    };
    // Signed in: the server is connected with the new tokens, as a connect from the card would.
    auto connect = [integration_id = std::string(*id)] {
      auto rt = runtime();
      auto c = glue::core();
      if (!rt || !c) return;
      auto row = with_manager([&](IntegrationManager& m) { return m.get(integration_id); });
      if (!row || !*row || !**row) return;
      auto connected = kivo::integration::connect_integration(**rt, (*c)->credentials(), ***row);
      if (!connected) (void)with_manager([&](IntegrationManager& m) { return m.mark_error(integration_id, connected.error().to_string()); });
    };
    auto url = with_manager([&](IntegrationManager& m) {
      return kivo::integration::begin_oauth_flow(m, later, (*core)->credentials(), std::string(*id), std::chrono::minutes(5), connect);
    });
    if (!url) return fail((char*)nullptr, std::string(kNoDb) + url.error().to_string());
    if (!*url) return fail((char*)nullptr, "OAuth error: " + url->error().to_string());
    return glue::c_string(**url);
  });
}

}  // extern "C"
