// The registry synchronisation with the maker's backend, and the configuration the application
// reads and sets. A synchronisation runs on the calling thread and waits for any other one in the
// process (see db::sync), whichever door it came through.
#include "core/config/shared_config.hpp"
#include "core/db/sync/sync.hpp"
#include "core/harness_manager/manager.hpp"
#include "roster/access.hpp"

namespace {

using glue::call;
using glue::fail;
namespace sync = kivo::db::sync;

// Stands in for the harness manager when the core runs without one.
struct NoReload final : sync::HarnessReload {
  kivo::HvExpected<void> reload() override { return {}; }
};

enum class Run { Normal, Reset };

// One synchronisation with what the core object lends it; the error is reported after `prefix`,
// or after "Halvory not initialized: " without a core.
kivo::HvExpected<sync::RegistrySyncResult> run(Run kind, const std::optional<std::string>& event, std::string& prefix) {
  auto core = glue::core();
  if (!core) {
    prefix = "Halvory not initialized: ";
    return std::unexpected(core.error());
  }
  const auto& h = **core;
  NoReload no_reload;
  sync::HarnessReload& reload = h.harness_manager() ? static_cast<sync::HarnessReload&>(*h.harness_manager()) : no_reload;
  sync::SyncHost host{.data_root = h.data_dir(),
                      .pool = h.db_pool(),
                      .credentials = *h.credentials(),
                      .harness = reload,
                      .config = *h.shared_config(),
                      .options = {},
                      .shipped_catalog = h.shipped_catalog()};
  return kind == Run::Reset ? sync::reset_agents_to_registry(host) : sync::sync_registry_with_event(host, event);
}

char* sync_json(const std::optional<std::string>& event) {
  std::string prefix = "Sync error: ";
  auto result = run(Run::Normal, event, prefix);
  if (!result) return fail((char*)nullptr, prefix + result.error().to_string());
  return glue::c_string(sync::to_compact_json(*result));
}

// Changes the running configuration and config.json under the configuration's one writer lock.
template <class Change>
HvResult update_config(std::string_view prefix, Change change) {
  auto core = glue::core();
  if (!core) return glue::fail_with(core.error(), prefix);
  auto written = (*core)->shared_config()->update((*core)->data_dir(), [&](kivo::config::KivoConfig& c) -> kivo::HvExpected<void> {
    change(c);
    return {};
  });
  if (!written) return glue::fail_with(written.error(), prefix);
  return HV_SUCCESS;
}

}  // namespace

extern "C" {

char* glue_sync_registry(void) {
  return call("glue_sync_registry", (char*)nullptr, [] { return sync_json(std::nullopt); });
}

char* glue_sync_registry_with_event(const char* event) {
  return call("glue_sync_registry_with_event", (char*)nullptr, [&]() -> char* {
    std::optional<std::string> name;
    if (event) {
      auto text = glue::optional_text(event);
      if (!text) return fail((char*)nullptr, "event is invalid UTF-8");
      // A blank name means no event; any other is sent as given.
      if (!glue::roster::trimmed(*text).empty()) name = std::string(*text);
    }
    return sync_json(name);
  });
}

bool glue_reset_agents_to_registry(void) {
  return call("glue_reset_agents_to_registry", false, []() -> bool {
    std::string prefix = "Reset agents error: ";
    auto result = run(Run::Reset, std::nullopt, prefix);
    if (!result) return fail(false, prefix + result.error().to_string());
    return true;
  });
}

char* glue_get_config(void) {
  return call("glue_get_config", (char*)nullptr, []() -> char* {
    auto core = glue::core();
    if (!core) return fail((char*)nullptr, "Failed to get config: " + core.error().to_string());
    return glue::c_string((*core)->shared_config()->get()->to_compact());
  });
}

HvResult glue_set_sync_anon_key(const char* key) {
  return call("glue_set_sync_anon_key", (HvResult)HV_OTHER_ERROR, [&]() -> HvResult {
    auto text = glue::roster::nonblank_text(key, "sync anon key");
    if (!text) return fail((HvResult)HV_INVALID_ARGUMENT, text.error());
    return update_config("Failed to set sync anon key: ", [&](kivo::config::KivoConfig& c) { c.sync.anon_key = *text; });
  });
}

HvResult glue_set_finder_sidebar(bool enabled) {
  return call("glue_set_finder_sidebar", (HvResult)HV_OTHER_ERROR, [&] {
    return update_config("Failed to set finder sidebar: ", [&](kivo::config::KivoConfig& c) { c.finder_sidebar = enabled; });
  });
}

}  // extern "C"
