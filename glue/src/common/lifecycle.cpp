// The core's start and stop, and the C functions of the life cycle.
#include <cstdio>
#include <cstdlib>
#include <fmt/core.h>
#include <optional>
#include <string_view>

#include "base/log.hpp"
#include "base/sse.hpp"
#include "common/call.hpp"
#include "core/agents/registry.hpp"
#include "core/app_bridge/bridge.hpp"
#include "core/config/config.hpp"
#include "core/credentials/store.hpp"
#include "core/db/sync/catalog.hpp"
#include "core/db/sync/sync.hpp"
#include "core/events/events.hpp"
#include "core/halvory/halvory.hpp"
#include "core/logging.hpp"
#include "core/snapshots/snapshots.hpp"
#include "glue/core_start.hpp"
#include "glue/lifemap_graph.hpp"
#include "party/runtime.hpp"

namespace fs = std::filesystem;

namespace glue {

namespace {
constexpr std::string_view kTarget = "glue";

// The data root of the core this process runs, held from before the core touches it until its
// teardown has ended (see kivo::config::hold_data_root).
std::optional<base::UniqueFd>& held_data_root() {
  static std::optional<base::UniqueFd> held;
  return held;
}
}  // namespace

kivo::HvExpected<kivo::halvory::HalvoryOptions> options_from_environment() {
  kivo::halvory::HalvoryOptions options;
  if (const char* url = std::getenv("KIVO_MCP_REGISTRY_URL"); url && *url) options.registry.base_url = url;
  // Secrets kept in this process's memory only (lost at exit), for machines without the desktop's
  // Secret Service; anything else is refused rather than silently falling back.
  if (const char* store = std::getenv("KIVO_CREDENTIAL_STORE"); store && *store) {
    if (std::string_view(store) != "memory")
      return kivo::hv_message(
          fmt::format("unknown credential store \"{}\" (KIVO_CREDENTIAL_STORE accepts \"memory\")", store));
    options.credentials = std::make_shared<kivo::credentials::MemoryCredentialStore>();
  }
  // Move callbacks may reach loopback and private addresses (a test core with a local HTTP server);
  // only "allow" turns the screening off, anything else is refused.
  if (const char* hosts = std::getenv("KIVO_MOVE_CALLBACK_PRIVATE_ADDRESSES"); hosts && *hosts) {
    if (std::string_view(hosts) != "allow")
      return kivo::hv_message(fmt::format(
          "unknown value \"{}\" of KIVO_MOVE_CALLBACK_PRIVATE_ADDRESSES (it accepts \"allow\")", hosts));
    options.moves.http.allow_private_addresses = true;
  }
  options.shipped_catalog = kivo::db::sync::find_shipped_catalog();
  return options;
}

kivo::HvExpected<CoreStart> start_core(const fs::path& data_root) {
  // A second start must not touch the data root of the running core (a staged restore included).
  if (kivo::halvory::Halvory::instance()) return kivo::hv_fail(kivo::HvError::already_initialized());
  if (auto r = kivo::setup_file_logging(); !r) return std::unexpected(r.error());
  auto options = options_from_environment();
  if (!options) return std::unexpected(options.error());
  CoreStart start;
  start.first_run = kivo::config::is_first_run(data_root);
  if (auto r = kivo::config::ensure_directory_structure(data_root); !r) return std::unexpected(r.error());
  // Another core on the data root (the application's or a host's) keeps this one from touching it.
  auto held = kivo::config::hold_data_root(data_root);
  if (!held) return std::unexpected(held.error());
  if (auto restored = kivo::snapshots::apply_staged_restore(data_root); !restored) {
    start.restore_error = restored.error().to_string();
    base::log::warn(kTarget, "staged restore not applied: {}", *start.restore_error);
  } else {
    start.restored_snapshot = *restored;
  }
  // The local engine's releases come from the backend the configuration names (as a sync run
  // reads it, environment overrides included); a configuration that cannot be read is reported by
  // the core's own open below.
  if (auto config = kivo::config::load_or_create_config(data_root); config)
    options->local_engine_options.fetcher.backend_url = kivo::db::sync::effective_sync_settings(config->sync).base_url;
  // Streams end (each with its last event) and the party dispatcher goes within the teardown's bound.
  options->slots.on_teardown = [] { party_runtime::teardown(std::chrono::steady_clock::now() + teardown_bound()); };
  // cloudflared drains for its grace period after SIGTERM, and the stop waits that and a margin:
  // both within the teardown's bound.
  options->tunnel.grace_period = teardown_bound() / 2;
  options->tunnel.stop_grace = options->tunnel.grace_period + teardown_bound() / 10;
  auto opened = kivo::halvory::Halvory::open(data_root, std::move(*options));
  if (!opened) return std::unexpected(opened.error());
  start.core = std::move(*opened);
  held_data_root() = std::move(*held);
  lifemap::set_graph_provider(lifemap::life_graph_provider(start.core->graph()));
  base::log::info(kTarget, "core started data_root={} first_run={}", data_root.string(), start.first_run);
  return start;
}

std::optional<std::chrono::seconds> seconds_from_environment(const char* name, long longest) {
  if (const char* v = std::getenv(name); v && *v) {
    char* end = nullptr;
    const long n = std::strtol(v, &end, 10);
    if (end && *end == 0 && n > 0 && n <= longest) return std::chrono::seconds(n);
  }
  return std::nullopt;
}

std::chrono::milliseconds teardown_bound() { return seconds_from_environment("KIVO_TEARDOWN_SECONDS", 3600).value_or(std::chrono::seconds(10)); }

bool stop_core(std::chrono::steady_clock::time_point deadline) {
  glue_skiv_lifemap_unregister_navigation_callback();
  glue_skiv_lifemap_unregister_selection_callback();
  glue_skiv_lifemap_shutdown();
  lifemap::set_graph_provider(nullptr);
  kivo::events::callback::unregister_callback();
  // Nothing reaches the application afterwards; a command waiting on it fails at once.
  kivo::app_bridge::register_app_bridge(nullptr);
  kivo::app_bridge::end_pending_calls();
  auto instance = kivo::halvory::Halvory::instance();
  if (!instance) {
    held_data_root().reset();
    return true;
  }
  instance->begin_termination_teardown();
  const bool ended = instance->wait_for_teardown(deadline);
  // A core still tearing down keeps its data root.
  if (ended) held_data_root().reset();
  return ended;
}

}  // namespace glue

extern "C" {

bool glue_is_first_run(const char* data_dir) {
  return glue::call("glue_is_first_run", false, [&] {
    auto dir = glue::required_text(data_dir, "data_dir");
    if (!dir) return glue::fail(false, dir.error());
    return kivo::config::is_first_run(fs::path(*dir));
  });
}

HvResult glue_init(const char* data_dir) {
  return glue::call("glue_init", HvResult{HV_OTHER_ERROR}, [&]() -> HvResult {
    auto report = [](HvResult code, const std::string& text) {
      std::fprintf(stderr, "%s\n", text.c_str());
      return glue::fail(code, text);
    };
    if (!data_dir) return report(HV_INVALID_ARGUMENT, "glue_init: data_dir is null");
    if (auto bad = base::sse::utf8_error(data_dir)) return report(HV_INVALID_ARGUMENT, "glue_init: invalid UTF-8 path: " + *bad);
    auto started = glue::start_core(fs::path(data_dir));
    if (!started) return report(glue::code_of(started.error()), started.error().to_string());
    return HV_SUCCESS;
  });
}

bool glue_is_initialized(void) {
  return glue::call("glue_is_initialized", false, [] { return kivo::halvory::Halvory::instance() != nullptr; });
}

HvResult glue_deinit(void) {
  return glue::call("glue_deinit", HvResult{HV_OTHER_ERROR}, []() -> HvResult {
    const auto bound = glue::teardown_bound();
    if (!glue::stop_core(std::chrono::steady_clock::now() + bound))
      return glue::fail(HvResult{HV_RUNTIME_ERROR},
                        fmt::format("glue_deinit failed: teardown did not finish within {} ms", bound.count()));
    return HV_SUCCESS;
  });
}

uint32_t glue_agent_count(void) {
  return glue::call("glue_agent_count", uint32_t{0}, []() -> uint32_t {
    auto* instance = glue::core_ptr();
    if (!instance || !instance->agent_registry()) return 0;
    return static_cast<uint32_t>(instance->agent_registry()->running_count());
  });
}

}  // extern "C"
