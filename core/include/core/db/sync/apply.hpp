#pragma once
// Writing a decoded registry answer into kivo.db.
//
// The answer is applied one table group at a time, each group in one transaction: formats and
// their roles; compute providers and access modes; model families, models and the catalogue;
// harnesses with their transport rows and settings forms; the roster's agents; the avatars;
// default assignments and seating; the curated MCP servers and their variables. The first failing
// write ends the run and rolls its group back, so the database is as it was before that group
// (the groups before it stay). Avatars are downloaded between the roster and the default
// assignments, outside any transaction.
//
// Safety rules of the registry's rows:
// - A harness's binary_name, default_args and configured_binary_path, and its transport's
//   launch_command, are never written into the live columns by the registry: a value that differs
//   from the stored one is kept as a proposal (see harness_proposals.hpp) until the user accepts it.
// - Likewise a stored transport row's host, port, protocol and detection_strategy, and a gateway
//   harness's token: the stored row stays as it is and the registry's values wait as a proposal.
//   A transport row new to this machine takes the registry's values (its command aside).
// - An incremental answer (one asked for with `since`) never removes rows it does not mention.
// - Avatars are fetched over https only (http to a loopback address when the policy allows it, for
//   tests), up to a size limit, with an image extension from an allow-list, into the content store.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/http_client.hpp"
#include "base/time.hpp"
#include "core/credentials/store.hpp"
#include "core/db/pool.hpp"
#include "core/db/records.hpp"
#include "core/db/sync/rows.hpp"

namespace kivo::db::sync {

enum class SyncMode {
  // Adopts user agents by name; user-edited agents receive a pending update instead.
  Normal,
  // Every registry agent is overwritten with the registry's values; no name adoption.
  ResetAgents,
};

struct RegistrySyncResult {
  uint64_t families_upserted = 0;
  uint64_t models_upserted = 0;
  uint64_t formats_synced = 0;
  uint64_t format_roles_synced = 0;
  uint64_t default_assignments_synced = 0;
  uint64_t agents_upserted = 0;
  uint64_t pending_updates_written = 0;
  uint64_t avatars_provisioned = 0;
  OptText last_sync;
  OptText last_checked_at;
  bool operator==(const RegistrySyncResult&) const = default;
};

// The ten keys in order, the counters as integers, the times as strings or null.
nlohmann::ordered_json to_json(const RegistrySyncResult& r);
std::string to_compact_json(const RegistrySyncResult& r);

// The image types an avatar may be stored as.
inline constexpr std::string_view kAvatarExtensions[] = {"png", "jpg", "jpeg", "gif", "webp", "svg"};

struct AvatarPolicy {
  // Larger answers are refused while they arrive.
  uint64_t max_bytes = 5 * 1024 * 1024;
  // Plain http to a loopback address (127.0.0.0/8, ::1, localhost) is allowed; for tests.
  bool allow_loopback_http = false;
};

struct ApplyContext {
  KivoDb& db;
  std::filesystem::path data_root;
  const base::http::Client& http;
  credentials::CredentialStore& credentials;
  // The `since` the answer was asked for with; present means the answer is incremental.
  OptText since;
  SyncMode mode = SyncMode::Normal;
  AvatarPolicy avatars;
  // The rows ship with the program (its catalog file): a harness or transport row new to this
  // machine takes their command fields as they are, since they are the program's own and no choice
  // of the user's is there to keep. Changes to rows already stored are proposals whatever the source.
  bool shipped = false;
};

// Writes the answer and returns the counters and the registry time reached (the newest
// `updated_at` among the rows, else `since`); last_checked_at is left absent.
HvExpected<RegistrySyncResult> apply_registry_response(ApplyContext& ctx, const RegistrySyncResponse& response);

// ---- Steps, exposed for their own tests ------------------------------------------------------

// Keeps the later of `newest` and the instant of `text` (RFC 3339 with any offset); texts that do
// not read are ignored.
void update_max_timestamp(std::optional<base::SysTime>& newest, const OptText& text);
// The newest `updated_at` of the answer's rows (all lists but the transport rows), or none.
std::optional<base::SysTime> newest_row_time(const RegistrySyncResponse& response);

// Whether a registry row offers a change to a user's agent worth a pending update.
bool user_agent_has_meaningful_diff(const Agent& agent, const MasterRosterRow& row);

// The text when present and not blank (empty or Unicode white space only), else none.
OptText non_empty(const OptText& text);

// The extension the URL's last path segment names (lower case), else the content type's, else "png".
std::string infer_extension(std::string_view url, const OptText& content_type);

// The extension an avatar is stored under: infer_extension's when it is on the allow-list, else
// the content type's when that is; none when neither is (the avatar is refused).
std::optional<std::string> avatar_extension(std::string_view url, const OptText& content_type);

// Downloads the avatar and keeps it in the content store; its "kivo://content/<hash>.<ext>"
// reference, or none when the answer was not 2xx. Errors: "Avatar fetch failed: {}",
// "Avatar read failed: {}", "Avatar URL refused: {}", "Avatar too large: {}",
// "Avatar type refused: {}", and the content store's.
HvExpected<OptText> fetch_and_store_avatar(const base::http::Client& http, const std::filesystem::path& data_root,
                                           std::string_view url, const AvatarPolicy& policy);

}  // namespace kivo::db::sync
