// /cli/providers: which compute providers take an API key, and the keys themselves, which the
// application keeps in the platform's keychain (the core only passes them through the bridge and
// never logs or stores them).
#include <nlohmann/json.hpp>

#include "core/app_bridge/bridge.hpp"
#include "core/cli_api/cli.hpp"
#include "core/db/roster/compute.hpp"

namespace kivo::cli_api::provider_routes {

using nlohmann::ordered_json;

namespace {

// Reads the pairs from the database and copies them into the answer in the order they come.
// Because `out` starts as an array, a database with no such providers answers with [] and not
// null.
HttpResponse list_providers(CliRequest& req) {
  auto pairs = with_db(req.state, [](db::KivoDb& db) { return db::roster::get_api_key_providers(db); });
  if (!pairs) return cli_err_from_hv(pairs.error());
  ordered_json out = ordered_json::array();
  for (const auto& p : *pairs) {
    ordered_json e = ordered_json::object();
    e["provider"] = p.provider;
    e["api_format"] = p.api_format;
    out.push_back(std::move(e));
  }
  return cli_ok(out);
}

// Shared by DELETE /key and POST /key/test; the lambdas in router() supply the command. A body
// without a usable provider is answered here, before the application is called, and the bridge's
// reply is passed back unchanged.
HttpResponse provider_command(CliRequest& req, std::string_view command) {
  auto provider = required_str(req.body, "provider");
  if (!provider) return cli_err_from_hv(provider.error());
  ordered_json payload = ordered_json::object();
  payload["provider"] = *provider;
  auto reply = app_bridge::call_app_bridge(command, payload);
  if (!reply) return cli_err_from_hv(reply.error());
  return cli_ok(*reply);
}

// Both fields are checked before the bridge is called, so a body with a provider but no key leaves
// the keychain alone.
HttpResponse set_provider_key(CliRequest& req) {
  auto provider = required_str(req.body, "provider");
  if (!provider) return cli_err_from_hv(provider.error());
  auto key = required_str(req.body, "key");
  if (!key) return cli_err_from_hv(key.error());
  ordered_json payload = ordered_json::object();
  payload["provider"] = *provider;
  payload["key"] = *key;
  auto reply = app_bridge::call_app_bridge("keychain.set", payload);
  if (!reply) return cli_err_from_hv(reply.error());
  return cli_ok(*reply);
}

HttpResponse get_provider_key_status(CliRequest& req) {
  ordered_json payload = ordered_json::object();
  // Without the parameter the bridge is asked about an empty provider name.
  payload["provider"] = req.query_value("provider").value_or("");
  auto reply = app_bridge::call_app_bridge("keychain.exists", payload);
  if (!reply) return cli_err_from_hv(reply.error());
  // Only a reply object whose "exists" is a boolean true counts as a stored key. A reply of
  // {"exists": 1}, or one that is no object, answers false, while a failed bridge call is returned
  // as an error above and is never reported as a missing key.
  bool exists = false;
  if (reply->is_object()) {
    auto it = reply->find("exists");
    exists = it != reply->end() && it->is_boolean() && it->get<bool>();
  }
  ordered_json out = ordered_json::object();
  out["exists"] = exists;
  return cli_ok(out);
}

}  // namespace

// Patterns are relative to wherever this router is mounted. "/key" is registered twice, told apart
// by method: POST stores a key and DELETE removes it.
Router router() {
  Router r;
  r.route({.method = "GET", .pattern = "/", .handler = list_providers});
  r.route({.method = "POST", .pattern = "/key", .body = BodyKind::Json, .handler = set_provider_key});
  r.route({.method = "DELETE",
           .pattern = "/key",
           .body = BodyKind::Json,
           .handler = [](CliRequest& req) { return provider_command(req, "keychain.delete"); }});
  r.route({.method = "GET",
           .pattern = "/key/status",
           .query = {{"provider", true}},
           .handler = get_provider_key_status});
  r.route({.method = "POST",
           .pattern = "/key/test",
           .body = BodyKind::Json,
           .handler = [](CliRequest& req) { return provider_command(req, "provider.test"); }});
  return r;
}

}  // namespace kivo::cli_api::provider_routes
