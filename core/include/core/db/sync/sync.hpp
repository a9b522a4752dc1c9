#pragma once
// The registry synchronisation with the maker's backend: one GET of
// "<base URL>/functions/v1/registry-sync", its answer decoded strictly and applied to kivo.db
// (apply.hpp), and the entry points of the core object that run it and write the synchronisation
// times back into config.json.
//
// The backend's address and its anonymous key are settings: `sync.base_url` and `sync.anon_key` of
// config.json, which the environment variables KIVO_SYNC_BASE_URL and KIVO_SYNC_ANON_KEY override
// when they are set and not empty. Nothing of either is built into the program.
#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/config/config.hpp"
#include "core/config/shared_config.hpp"
#include "core/credentials/store.hpp"
#include "core/db/pool.hpp"
#include "core/db/sync/apply.hpp"

namespace kivo::db::sync {

inline constexpr std::string_view kRegistrySyncPath = "/functions/v1/registry-sync";
inline constexpr std::string_view kClientVersion = "0.1.0";
inline constexpr std::string_view kBaseUrlEnv = "KIVO_SYNC_BASE_URL";
inline constexpr std::string_view kAnonKeyEnv = "KIVO_SYNC_ANON_KEY";

// The first 16 lower-case hexadecimal characters of the SHA-256 of the device id; the device id
// itself never leaves the machine.
std::string hash_device_id(std::string_view device_id);
// "Kivo/0.1.0 (<os>; <arch>)" with the names of the platform the program was built for.
std::string sync_user_agent();
// The base URL without its trailing slashes, followed by the registry-sync path.
std::string registry_sync_url(std::string_view base_url);

struct SyncOptions {
  // Every request (the registry's and each avatar's), connection, headers and body together.
  std::chrono::milliseconds timeout{30'000};
  AvatarPolicy avatars;
  // How long an entry point waits for a synchronisation already running in the process before it
  // gives up with "Registry sync is already running: ..." (a run may make several requests).
  std::chrono::milliseconds wait_for_running{120'000};
};

struct SyncRequest {
  std::string base_url;
  std::string anon_key;
  std::string device_id;
  OptText since;
  OptText event;
  SyncMode mode = SyncMode::Normal;
};

// Fetches, decodes and applies. Errors: "Registry sync request failed: {}",
// "Registry sync failed with HTTP {} {}", "Failed to read registry sync response body: {}",
// "Failed to decode registry sync response: {}. Body preview: {}", and those of applying.
// In the reset mode neither since nor the event is sent.
HvExpected<RegistrySyncResult> sync_registry_with_mode(KivoDb& db, const std::filesystem::path& data_root,
                                                       credentials::CredentialStore& credentials, const SyncRequest& request,
                                                       const SyncOptions& options = {});

// ---- Entry points of the core object ---------------------------------------------------------

// Makes harness definitions written by a synchronisation take effect. The harness manager
// implements it; a synchronisation that completed calls it before the times are written back.
class HarnessReload {
 public:
  virtual ~HarnessReload() = default;
  virtual HvExpected<void> reload() = 0;
};

// What the core object lends one synchronisation.
struct SyncHost {
  std::filesystem::path data_root;
  KivoDbPool pool;
  credentials::CredentialStore& credentials;
  HarnessReload& harness;
  // The running configuration; the write-back goes through its one writer lock.
  config::SharedConfig& config;
  SyncOptions options;
  // The catalog file shipped with the program (catalog.hpp). With one, a normal run that has no
  // anonymous key, or whose backend did not answer, applies it instead when its version is newer
  // than the one applied last; without one such a run fails as before.
  std::optional<std::filesystem::path> shipped_catalog;
};

// The base URL and anonymous key a run uses: the configuration's, each overridden by its
// environment variable when that is set and not empty.
struct SyncSettings {
  std::string base_url;
  OptText anon_key;
};
SyncSettings effective_sync_settings(const config::SyncConfig& sync);

// The entry points below run one at a time in the process; a second waits for the first (at most
// SyncOptions::wait_for_running) and then starts from the times the first wrote back.
// How many entry points are waiting for the run in progress right now (for tests and diagnostics).
size_t runs_waiting();

// A normal run with the optional event name. Invalid argument "sync.anon_key is required" when no
// key is configured and no shipped catalog is given; with one, the catalog's result (see
// apply_shipped_catalog), after which last_checked_at becomes the run's time (last_sync is left
// alone). A backend that did not answer (request, status or body failure) has the
// shipped catalog applied and its own error returned. After the run: the harness reload, then last_sync (when the run reached one)
// and last_checked_at written into the configuration and config.json ("Failed to write
// config.json: {}"; the in-memory configuration keeps the new times either way).
HvExpected<RegistrySyncResult> sync_registry_with_event(SyncHost& host, const OptText& event);
HvExpected<RegistrySyncResult> sync_registry(SyncHost& host);
// Applies the shipped catalog as a full, normal answer (so the rows it leaves out are removed as a
// full answer removes them), then reloads the harness definitions and records the catalog's
// version in sync.catalog_version. Nothing is written when that version is not newer than the one
// applied, or when the registry's own time (sync.last_sync) is not older than the catalog's newest
// row: a registry that answered before knows better. last_sync and last_checked_at are left alone,
// so a backend's first answer is a full one. The result carries the configured times.
HvExpected<RegistrySyncResult> apply_shipped_catalog(SyncHost& host, const std::filesystem::path& file);
// A full run that overwrites every registry agent; last_sync becomes now when the answer gave none.
HvExpected<RegistrySyncResult> reset_agents_to_registry(SyncHost& host);

}  // namespace kivo::db::sync
