// The relay tunnel: its state, start and stop through the core's tunnel manager, and the stored
// configuration (its token kept in the credential store).
#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "base/text.hpp"
#include "common/call.hpp"
#include "core/db/harness/tunnel.hpp"
#include "core/db/json_form.hpp"
#include "core/db/records.hpp"
#include "core/halvory/halvory.hpp"
#include "core/tunnel/tunnel_manager.hpp"

namespace {

using glue::call;
using glue::fail;

// The core's tunnel manager, or "Runtime not initialized: <why>".
kivo::HvExpected<std::shared_ptr<kivo::tunnel::TunnelManager>> tunnel() {
  auto core = glue::core();
  if (!core) return std::unexpected(core.error());
  // A core without a tunnel manager is reported as not initialised, so callers handle it exactly
  // as they do a missing core.
  if (!(*core)->tunnel_manager()) return kivo::hv_fail(kivo::HvError::not_initialized());
  // The shared pointer keeps the manager alive after the local reference to the core is dropped at
  // the end of this function.
  return (*core)->tunnel_manager();
}

// A database connection with the credential store, or "Kivo DB not initialized: <why>".
struct Store {
  // Declared before db on purpose: members are destroyed in reverse order, so the connection goes
  // first, while the core and its credential store are still held.
  std::shared_ptr<kivo::halvory::Halvory> core;
  kivo::db::KivoDb db;
};
kivo::HvExpected<Store> tunnel_store() {
  auto core = glue::core();
  if (!core) return std::unexpected(core.error());
  auto db = (*core)->kivo_db();
  if (!db) return std::unexpected(db.error());
  return Store{std::move(*core), std::move(*db)};
}

}  // namespace

extern "C" {

char* glue_tunnel_status(void) {
  return call("glue_tunnel_status", (char*)nullptr, []() -> char* {
    auto t = tunnel();
    if (!t) return fail((char*)nullptr, "Runtime not initialized: " + t.error().to_string());
    // The lambda holds its own shared pointer to the manager, so the work does not depend on this
    // function's locals.
    auto status = glue::on_core_thread("glue_tunnel_status", [t = *t] { return t->status(); });
    if (!status) return fail((char*)nullptr, "glue_tunnel_status failed: " + status.error().to_string());
    return glue::c_string(kivo::tunnel::to_json_text(*status));
  });
}

HvResult glue_tunnel_start(void) {
  return call("glue_tunnel_start", HvResult{HV_OTHER_ERROR}, []() -> HvResult {
    auto t = tunnel();
    if (!t) return glue::fail_with(t.error(), "Runtime not initialized: ");
    // A refusal by the manager, such as "Tunnel is not configured yet", arrives through the same
    // expected as a failure to run the call, so both get one prefix and keep their own code.
    auto started = glue::on_core_thread("glue_tunnel_start", [t = *t] { return t->start(); });
    if (!started) return glue::fail_with(started.error(), "glue_tunnel_start failed: ");
    return HV_SUCCESS;
  });
}

HvResult glue_tunnel_stop(void) {
  return call("glue_tunnel_stop", HvResult{HV_OTHER_ERROR}, []() -> HvResult {
    auto t = tunnel();
    if (!t) return glue::fail_with(t.error(), "Runtime not initialized: ");
    // stop() reports nothing, so the lambda adds an empty success to give on_core_thread an
    // expected, as the other calls do.
    auto stopped = glue::on_core_thread("glue_tunnel_stop", [t = *t]() -> kivo::HvExpected<void> {
      t->stop();
      return {};
    });
    if (!stopped) return glue::fail_with(stopped.error(), "glue_tunnel_stop failed: ");
    return HV_SUCCESS;
  });
}

// NULL can mean a failure or that no configuration is stored. The second sets no error text, so a
// caller must clear the last error beforehand to tell the two apart.
char* glue_tunnel_get_config(void) {
  return call("glue_tunnel_get_config", (char*)nullptr, []() -> char* {
    auto s = tunnel_store();
    if (!s) return fail((char*)nullptr, "Kivo DB not initialized: " + s.error().to_string());
    auto config = kivo::db::harness::get_tunnel_config(s->db, *s->core->credentials());
    if (!config) return fail((char*)nullptr, "glue_tunnel_get_config failed: " + config.error().to_string());
    if (!*config) return nullptr;  // none stored: no error
    return glue::c_string(kivo::db::to_json_text(**config));
  });
}

// The payload is checked completely before the store is opened, so a bad one is refused with
// HV_INVALID_ARGUMENT even without a core, and nothing has been written by then.
HvResult glue_tunnel_set_config(const char* config_json) {
  constexpr const char* name = "glue_tunnel_set_config";
  return call(name, HvResult{HV_OTHER_ERROR}, [&]() -> HvResult {
    auto text = glue::optional_text(config_json);
    if (!text) return fail(HvResult{HV_INVALID_ARGUMENT}, "glue_tunnel_set_config: config_json is null or invalid");
    auto config = kivo::db::harness::read_tunnel_config_json(*text);
    if (!config)
      return fail(HvResult{HV_INVALID_ARGUMENT}, "glue_tunnel_set_config: invalid JSON payload: " + config.error().to_string());
    // Trimming comes before the emptiness checks: a username of " " counts as empty, and " u " is
    // stored as "u".
    config->username = std::string(base::trim_unicode(config->username));
    config->tunnel_token = std::string(base::trim_unicode(config->tunnel_token));
    if (config->username.empty()) return fail(HvResult{HV_INVALID_ARGUMENT}, "glue_tunnel_set_config: username cannot be empty");
    if (config->tunnel_token.empty())
      return fail(HvResult{HV_INVALID_ARGUMENT}, "glue_tunnel_set_config: tunnel_token cannot be empty");
    // Both ends of the range are allowed. The ports are tried in this order, so with 0 and 70000
    // the message names local_port and its value 0, and metrics_port is not reached.
    for (const auto& [port_name, port] : {std::pair{"local_port", config->local_port}, std::pair{"metrics_port", config->metrics_port}})
      if (port < 1 || port > 65535)
        return fail(HvResult{HV_INVALID_ARGUMENT},
                    fmt::format("glue_tunnel_set_config: {} must be between 1 and 65535, got {}", port_name, port));
    auto s = tunnel_store();
    // A missing core and a database that cannot be opened both give HV_STORE_ERROR here, unlike
    // glue_tunnel_start, which takes its code from the error itself.
    if (!s) return fail(HvResult{HV_STORE_ERROR}, "Kivo DB not initialized: " + s.error().to_string());
    // Both stores are passed because the configuration is split between them: the token goes to
    // the credential store and the rest to the database.
    if (auto r = kivo::db::harness::set_tunnel_config(s->db, *s->core->credentials(), *config); !r)
      return glue::fail_with(r.error(), "glue_tunnel_set_config failed: ");
    return HV_SUCCESS;
  });
}

HvResult glue_tunnel_clear_config(void) {
  return call("glue_tunnel_clear_config", HvResult{HV_OTHER_ERROR}, []() -> HvResult {
    auto s = tunnel_store();
    if (!s) return fail(HvResult{HV_STORE_ERROR}, "Kivo DB not initialized: " + s.error().to_string());
    // The credential store is needed here too, so that the token is removed together with the row.
    // Afterwards glue_tunnel_get_config returns NULL without an error.
    if (auto r = kivo::db::harness::clear_tunnel_config(s->db, *s->core->credentials()); !r)
      return glue::fail_with(r.error(), "glue_tunnel_clear_config failed: ");
    return HV_SUCCESS;
  });
}

}  // extern "C"
