// /cli/config: the application's stored settings (through the app bridge) and the core's own
// configuration, config.json.
#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "base/json_reader.hpp"
#include "core/app_bridge/bridge.hpp"
#include "core/cli_api/cli.hpp"
#include "core/config/config.hpp"

namespace kivo::cli_api::config_routes {

using nlohmann::ordered_json;

namespace {

// The settings the list route asks the application for, in this order.
constexpr std::string_view kSettingNames[] = {
    "autoUpdate",
    "liveUpdates",
    "theme",
    "accentColor",
    "launchAtLogin",
    "showInDock",
    "launchInFullScreen",
    "voiceInputDeviceID",
    "coreJewelToggleListeningShortcut",
    "coreJewelPushToTalkShortcut",
    "coreJewelCancelShortcut",
    "autoStartAmbrel",
    "localBuildPath",
    "defaultFormatId",
};

HvExpected<ordered_json> setting_value(std::string_view key) {
  ordered_json payload = ordered_json::object();
  payload["key"] = std::string(key);
  auto reply = app_bridge::call_app_bridge("settings.get", payload);
  if (!reply) return std::unexpected(reply.error());
  if (reply->is_object()) {
    if (auto it = reply->find("value"); it != reply->end()) return *it;
  }
  return ordered_json(nullptr);
}

HttpResponse get_all_settings(CliRequest&) {
  ordered_json out = ordered_json::object();
  for (auto name : kSettingNames) {
    auto v = setting_value(name);
    if (!v) return cli_err_from_hv(v.error());
    out[std::string(name)] = std::move(*v);
  }
  return cli_ok(out);
}

HttpResponse get_setting(CliRequest& req) {
  auto v = setting_value(req.param("key"));
  if (!v) return cli_err_from_hv(v.error());
  ordered_json out = ordered_json::object();
  out["value"] = std::move(*v);
  return cli_ok(out);
}

HttpResponse set_setting(CliRequest& req) {
  ordered_json payload = ordered_json::object();
  payload["key"] = req.param("key");
  if (req.body.is_object() && req.body.contains("value")) payload["value"] = req.body["value"];
  else payload["value"] = req.body;
  auto reply = app_bridge::call_app_bridge("settings.set", payload);
  if (!reply) return cli_err_from_hv(reply.error());
  return cli_ok(*reply);
}

HttpResponse get_hv_config(CliRequest& req) { return cli_ok(req.state.config->get()->to_json()); }

const base::json::Node* find_member(const base::json::Node& body, std::string_view name) {
  if (body.kind != base::json::Kind::Object) return nullptr;
  const base::json::Node* found = nullptr;
  for (const auto& m : body.members) {
    if (m.key == name) found = &m.value;  // the last of repeated keys, as a map would keep it
  }
  return found;
}

// Checks every member first and applies them to a copy; the copy is written and only then put in
// effect, so a refused request changes neither the running configuration nor the file.
HttpResponse update_hv_config(CliRequest& req) {
  const base::json::Node& body = *req.body_node;

  auto updated = req.state.config->update(req.state.data_dir, [&](config::KivoConfig& c) -> HvExpected<void> {
    if (const auto* sync = find_member(body, "sync")) {
      auto s = config::sync_config_from_json(*sync);
      if (!s) return hv_fail(HvError::invalid_argument("Invalid sync config: " + s.error()));
      c.sync = std::move(*s);
    }
    if (const auto* snapshots = find_member(body, "snapshots")) {
      auto s = config::snapshot_config_from_json(*snapshots);
      if (!s) return hv_fail(HvError::invalid_argument("Invalid snapshots config: " + s.error()));
      c.snapshots = *s;
    }
    if (const auto* sidebar = find_member(body, "finder_sidebar")) {
      if (sidebar->kind != base::json::Kind::Bool) return hv_fail(HvError::invalid_argument("finder_sidebar must be a boolean"));
      c.finder_sidebar = sidebar->boolean;
    }
    if (const auto* tz = find_member(body, "timezone")) {
      if (tz->kind != base::json::Kind::String) {
        c.timezone.reset();
      } else {
        // Only a zone the time-zone database knows is kept; any other text would be stored and
        // then silently ignored wherever times are shown.
        if (!config::find_time_zone(tz->text))
          return hv_fail(HvError::invalid_argument(fmt::format("Unknown time zone '{}': not in the time zone database", tz->text)));
        c.timezone = tz->text;
      }
    }
    return {};
  });
  if (!updated) return cli_err_from_hv(updated.error());
  return cli_ok(updated->to_json());
}

}  // namespace

Router router() {
  Router r;
  r.route({.method = "GET", .pattern = "/settings", .handler = get_all_settings});
  r.route({.method = "GET", .pattern = "/settings/:key", .handler = get_setting});
  r.route({.method = "PUT", .pattern = "/settings/:key", .body = BodyKind::Json, .handler = set_setting});
  r.route({.method = "GET", .pattern = "/hv", .handler = get_hv_config});
  r.route({.method = "PUT", .pattern = "/hv", .body = BodyKind::Json, .handler = update_hv_config});
  return r;
}

}  // namespace kivo::cli_api::config_routes
