/*
 * Brings the registry rows in the local database up to date, from a backend over HTTP or from a
 * shipped catalog file. The host-level entry points queue on one process-wide lock, read the
 * configuration, obtain and apply the rows, reload the harness, and then write their markers back
 * to the configuration. `last_sync` and the catalog version are stored only after the rows were
 * applied and the reload succeeded, so a failed run starts again from the old ones. Without an
 * anon key the catalog takes the backend's place. With one, it stands in for a normal run that got
 * no decodable answer.
 */
#include "core/db/sync/sync.hpp"

#include <fmt/format.h>

#include <atomic>
#include <cstdlib>
#include <mutex>

#include "base/ids.hpp"
#include "base/http_status.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "base/time.hpp"
#include "core/db/sync/catalog.hpp"

namespace kivo::db::sync {
namespace {

constexpr std::string_view kLog = "kivo::db::sync";

#if defined(__APPLE__)
constexpr std::string_view kOsName = "macos";
#elif defined(__linux__)
constexpr std::string_view kOsName = "linux";
#elif defined(_WIN32)
constexpr std::string_view kOsName = "windows";
#else
constexpr std::string_view kOsName = "unknown";
#endif

#if defined(__aarch64__)
// These names describe the build target, not the machine: an x86_64 build run under emulation
// still reports x86_64 in the user agent.
constexpr std::string_view kArchName = "aarch64";
#elif defined(__x86_64__)
constexpr std::string_view kArchName = "x86_64";
#elif defined(__i386__)
constexpr std::string_view kArchName = "x86";
#elif defined(__arm__)
constexpr std::string_view kArchName = "arm";
#else
constexpr std::string_view kArchName = "unknown";
#endif

// application/x-www-form-urlencoded value: alphanumerics and "*-._" stay, a blank becomes "+",
// every other byte is percent-encoded (so the "+" of an offset travels as %2B).
std::string form_encode(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Three output bytes per input byte is the worst case, every byte encoded, so the loop never
  // reallocates.
  out.reserve(s.size() * 3);
  for (char ch : s) {
    // Where char is signed, a byte from 0x80 up would be negative, and the shift below would index
    // outside kHex.
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' || c == '-' || c == '.' || c == '_') {
      out.push_back(ch);
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      // High half first: "+" is 0x2B, so kHex[2] and kHex[11] give "%2B".
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return out;
}

// A header value must be visible ASCII, blanks, tabs or bytes from 0x80 up; a control character
// (such as a line break) would let the value smuggle further headers.
bool valid_header_value(std::string_view v) {
  for (char ch : v) {
    // Without the cast, bytes from 0x80 up would compare as negative where char is signed and be
    // rejected as control characters.
    const auto c = static_cast<unsigned char>(ch);
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  }
  return true;
}

// The body as UTF-8, each maximal invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string bytes) {
  if (base::is_valid_utf8(bytes)) return bytes;
  std::string out;
  out.reserve(bytes.size() + 16);
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t n = bytes.size();
  size_t i = 0;
  while (i < n) {
    const unsigned char b = s[i];
    if (b < 0x80) {
      out.push_back(static_cast<char>(b));
      ++i;
      continue;
    }
    size_t len = 0;
    // The allowed range of the second byte. Some lead bytes narrow it: E0 and F0 to shut out
    // overlong forms, ED to shut out surrogates, F4 to stay at or below U+10FFFF. Later bytes use
    // the full 80 to BF.
    unsigned char lo = 0x80, hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) len = 2;
    else if (b == 0xE0) len = 3, lo = 0xA0;
    else if (b >= 0xE1 && b <= 0xEC) len = 3;
    else if (b == 0xED) len = 3, hi = 0x9F;
    else if (b >= 0xEE && b <= 0xEF) len = 3;
    else if (b == 0xF0) len = 4, lo = 0x90;
    else if (b >= 0xF1 && b <= 0xF3) len = 4;
    else if (b == 0xF4) len = 4, hi = 0x8F;
    // k counts the bytes accepted so far, the lead byte included. It starts at 1 so that an
    // invalid lead byte still moves i forward and the loop ends.
    size_t k = 1;
    if (len) {
      for (; k < len && i + k < n; ++k) {
        const unsigned char c = s[i + k];
        const unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
        if (c < l || c > h) break;
      }
    }
    if (len && k == len) {
      out.append(bytes, i, len);
      i += len;
    } else {
      // One replacement covers the k bytes that began a valid sequence, and the byte that broke it
      // is read again as a new start. E2 82 41 stops with k at 2, giving one U+FFFD followed by
      // "A".
      out += "\xEF\xBF\xBD";
      i += k;
    }
  }
  return out;
}

// The first 300 bytes of the text, cut back to the last whole character.
std::string_view body_preview(std::string_view text) {
  if (text.size() <= 300) return text;
  // text[300] exists because the text is longer than 300 here. If a three-byte character starts at
  // byte 299, text[300] is a continuation byte, so cut moves to 299 and the character is left out
  // whole.
  size_t cut = 300;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut);
}

// A variable set to nothing counts as unset, so an empty export does not blank the configured
// value. The name is copied because getenv needs a terminated string.
std::optional<std::string> env_setting(std::string_view name) {
  const char* v = std::getenv(std::string(name).c_str());
  if (!v || !*v) return std::nullopt;
  return std::string(v);
}

// One synchronisation at a time in the process, whichever door it came through (the C bridge or the
// command API): two runs side by side would send the same `since`, write the same rows twice and
// race their write-backs. The lock is taken before the configuration is read, so a waiting run
// starts from the times the previous one wrote.
std::timed_mutex g_one_run;
// Runs currently trying to get g_one_run; the run that holds it is no longer counted. Read through
// runs_waiting().
std::atomic<size_t> g_waiting{0};

// Waits for the one run of the process, then runs `body` while holding it.
template <class Body>
HvExpected<RegistrySyncResult> one_at_a_time(SyncHost& host, Body&& body) {
  ++g_waiting;
  std::unique_lock lock(g_one_run, std::defer_lock);
  // The mutex is not recursive, so code running inside `body` must call the _locked functions and
  // never come back through here. The lock is held until `body` returns, which takes in the reload
  // and the configuration write.
  const bool got = lock.try_lock_for(host.options.wait_for_running);
  --g_waiting;
  if (!got) {
    return hv_message(fmt::format("Registry sync is already running: gave up after waiting {} ms",
                                  host.options.wait_for_running.count()));
  }
  return body();
}

// The one timeout bounds both the connection and the whole exchange, so a slow connection uses up
// time the transfer would have had.
base::http::Client sync_client(const SyncOptions& options) {
  base::http::Options client_options;
  client_options.connect_timeout = options.timeout;
  client_options.total_timeout = options.timeout;
  client_options.user_agent = sync_user_agent();
  return base::http::Client(client_options);
}

// The request, its answer read and decoded, and the answer applied; `answered` tells whether the
// backend gave an answer that could be decoded (a failure before that leaves it false).
HvExpected<RegistrySyncResult> fetch_and_apply(KivoDb& db, const std::filesystem::path& data_root,
                                               credentials::CredentialStore& credentials, const SyncRequest& request,
                                               const SyncOptions& options, bool& answered);

// The caller must hold g_one_run. A catalog that is not needed is a success with zero changes and
// the stored times, not an error.
HvExpected<RegistrySyncResult> apply_shipped_locked(SyncHost& host, const std::filesystem::path& file, SyncMode mode) {
  auto catalog = load_shipped_catalog(file);
  if (!catalog) return std::unexpected(catalog.error());
  const config::KivoConfig snapshot = *host.config.get();
  RegistrySyncResult unchanged;
  unchanged.last_sync = snapshot.sync.last_sync;
  unchanged.last_checked_at = snapshot.sync.last_checked_at;
  // A reset asks for the catalog's values again whatever was applied before.
  if (mode == SyncMode::Normal) {
    // With version 5 already applied, catalogs 4 and 5 stop here and 6 goes on to the time check.
    if (snapshot.sync.catalog_version && *snapshot.sync.catalog_version >= catalog->version) return unchanged;
    if (snapshot.sync.last_sync) {
      const auto registry = base::parse_rfc3339(*snapshot.sync.last_sync);
      const auto newest = newest_row_time(catalog->rows);
      // Rows no newer than the last backend sync would bring nothing new. A catalog without a
      // newest time is skipped too, while a last_sync that does not parse blocks nothing. The
      // version is not recorded on this path, so the comparison is made again on the next run.
      if (registry && (!newest || *newest <= registry->instant)) {
        base::log::info(kLog, "shipped catalog {} not applied: the registry answered with rows as new", catalog->version);
        return unchanged;
      }
    }
  }
  HvExpected<RegistrySyncResult> result;
  {
    // The inner scope ends the database handle's life before the harness reload and the
    // configuration write.
    auto db = host.pool.get();
    if (!db) return std::unexpected(db.error());
    const base::http::Client client = sync_client(host.options);
    ApplyContext ctx{.db = *db,
                     .data_root = host.data_root,
                     .http = client,
                     .credentials = host.credentials,
                     .since = std::nullopt,
                     .mode = mode,
                     .avatars = host.options.avatars,
                     .shipped = true};
    result = apply_registry_response(ctx, catalog->rows);
  }
  if (!result) return result;
  if (auto r = host.harness.reload(); !r) return std::unexpected(r.error());
  auto written = host.config.update_keeping_on_write_failure(
      host.data_root, [&](config::KivoConfig& c) { c.sync.catalog_version = catalog->version; });
  if (!written) return std::unexpected(written.error());
  base::log::info(kLog, "shipped catalog {} applied from {}: {} agents, {} models", catalog->version, file.string(),
                  result->agents_upserted, result->models_upserted);
  // Applying a catalog does not move the backend's times, so the result reports the ones already
  // stored.
  result->last_sync = unchanged.last_sync;
  result->last_checked_at = unchanged.last_checked_at;
  return result;
}

HvExpected<RegistrySyncResult> run_entry_locked(SyncHost& host, const OptText& event, SyncMode mode);

HvExpected<RegistrySyncResult> run_entry(SyncHost& host, const OptText& event, SyncMode mode) {
  // The configuration is read inside the lambda, thus after the lock is held.
  return one_at_a_time(host, [&] { return run_entry_locked(host, event, mode); });
}

HvExpected<RegistrySyncResult> run_entry_locked(SyncHost& host, const OptText& event, SyncMode mode) {
  const config::KivoConfig snapshot = *host.config.get();
  // The environment is taken into account before the key is tested, so a key set only there still
  // selects the backend path.
  const SyncSettings settings = effective_sync_settings(snapshot.sync);
  if (!settings.anon_key) {
    if (!host.shipped_catalog) return hv_fail(HvError::invalid_argument("sync.anon_key is required"));
    auto shipped = apply_shipped_locked(host, *host.shipped_catalog, mode);
    if (!shipped) return shipped;
    // With no backend configured the catalog is the registry, so a run that applied it (or found it
    // applied) is a completed check and its time is the one the roster shows. last_sync stays the
    // backend's own clock: none until a backend answers, so that its first answer is a full one.
    const std::string now = base::rfc3339_now();
    auto written = host.config.update_keeping_on_write_failure(host.data_root,
                                                               [&](config::KivoConfig& c) { c.sync.last_checked_at = now; });
    if (!written) return std::unexpected(written.error());
    shipped->last_checked_at = now;
    return shipped;
  }

  HvExpected<RegistrySyncResult> result;
  bool answered = false;
  {
    auto db = host.pool.get();
    if (!db) return std::unexpected(db.error());
    SyncRequest request{.base_url = settings.base_url,
                        .anon_key = *settings.anon_key,
                        .device_id = snapshot.device_id,
                        .since = mode == SyncMode::Normal ? snapshot.sync.last_sync : std::nullopt,
                        .event = mode == SyncMode::Normal ? event : std::nullopt,
                        .mode = mode};
    result = fetch_and_apply(*db, host.data_root, host.credentials, request, host.options, answered);
  }
  if (!result) {
    // The backend is configured but silent: the shipped rows stand in, and the failure is still told.
    if (!answered && mode == SyncMode::Normal && host.shipped_catalog) {
      if (auto shipped = apply_shipped_locked(host, *host.shipped_catalog, mode); !shipped)
        base::log::warn(kLog, "shipped catalog not applied: {}", shipped.error().to_string());
    }
    return result;
  }
  if (auto r = host.harness.reload(); !r) return std::unexpected(r.error());

  const std::string now = base::rfc3339_now();
  result->last_checked_at = now;
  auto written = host.config.update_keeping_on_write_failure(host.data_root, [&](config::KivoConfig& c) {
    // A time carried by the result wins. Without one, a reset stores the local time, and a normal
    // run keeps the stored last_sync so that its next request covers the same span again.
    if (result->last_sync) c.sync.last_sync = result->last_sync;
    else if (mode == SyncMode::ResetAgents) c.sync.last_sync = now;
    c.sync.last_checked_at = now;
  });
  if (!written) return std::unexpected(written.error());
  return result;
}

}  // namespace

// The first 16 of the digest's 64 hex digits, that is 64 bits: the same device gives the same
// value each time, and the raw id is not sent.
std::string hash_device_id(std::string_view device_id) { return base::sha256_hex(device_id).substr(0, 16); }

std::string sync_user_agent() { return fmt::format("Kivo/{} ({}; {})", kClientVersion, kOsName, kArchName); }

// Strips all trailing slashes, so bases ending in "", "/" or "//" give the same URL. Nothing is
// inserted before the path, which has to bring its own separator.
std::string registry_sync_url(std::string_view base_url) {
  while (!base_url.empty() && base_url.back() == '/') base_url.remove_suffix(1);
  return std::string(base_url) + std::string(kRegistrySyncPath);
}

// Each setting is overridden on its own, so the environment may replace the key while the
// configured URL stays. The result is a copy; the configuration itself is not changed.
SyncSettings effective_sync_settings(const config::SyncConfig& sync) {
  SyncSettings s{sync.base_url, sync.anon_key};
  if (auto url = env_setting(kBaseUrlEnv)) s.base_url = *url;
  if (auto key = env_setting(kAnonKeyEnv)) s.anon_key = *key;
  return s;
}

// Works on the caller's database handle without taking the run lock, reloading the harness or
// storing any time. A caller that needs those has to do them itself.
HvExpected<RegistrySyncResult> sync_registry_with_mode(KivoDb& db, const std::filesystem::path& data_root,
                                                       credentials::CredentialStore& credentials, const SyncRequest& request,
                                                       const SyncOptions& options) {
  bool answered = false;
  return fetch_and_apply(db, data_root, credentials, request, options, answered);
}

namespace {

HvExpected<RegistrySyncResult> fetch_and_apply(KivoDb& db, const std::filesystem::path& data_root,
                                               credentials::CredentialStore& credentials, const SyncRequest& request,
                                               const SyncOptions& options, bool& answered) {
  answered = false;
  const base::http::Client client = sync_client(options);

  // Dropped here as well as in run_entry_locked, because sync_registry_with_mode passes on a
  // request built by its caller. A reset therefore never asks for an incremental answer.
  const bool normal = request.mode == SyncMode::Normal;
  const OptText since = normal ? request.since : std::nullopt;
  const OptText event = normal ? request.event : std::nullopt;

  base::http::Request req;
  req.method = "GET";
  req.url = registry_sync_url(request.base_url);
  // Offsets need the encoding: "+02:00" travels as "%2B02%3A00".
  if (since) req.url += "?since=" + form_encode(*since);
  req.headers.push_back({"Authorization", "Bearer " + request.anon_key});
  req.headers.push_back({"X-Kivo-Device", hash_device_id(request.device_id)});
  req.headers.push_back({"X-Kivo-Version", std::string(kClientVersion)});
  req.headers.push_back({"User-Agent", sync_user_agent()});
  if (event) req.headers.push_back({"X-Kivo-Event", *event});
  // Checked once all headers are in place and before anything is sent. The message names the
  // header but not its value, which keeps the key out of the error text.
  for (const auto& h : req.headers)
    if (!valid_header_value(h.value)) return hv_message("Registry sync request failed: invalid value for header " + h.name);

  auto resp = client.send(std::move(req));
  if (!resp) return hv_message("Registry sync request failed: " + resp.error().to_string());
  const int status = resp->status();
  if (status < 200 || status > 299) return hv_message(fmt::format("Registry sync failed with HTTP {}", base::http::status_text(status)));
  auto body = resp->read_all();
  if (!body) return hv_message("Failed to read registry sync response body: " + body.error().to_string());
  // Replacing bad bytes lets the decoder judge the text as a whole, and it gives body_preview the
  // valid UTF-8 its cut relies on.
  const std::string text = utf8_lossy(std::move(*body));

  auto decoded = decode_registry_sync_response(text);
  if (!decoded)
    return hv_message(
        fmt::format("Failed to decode registry sync response: {}. Body preview: {}", decoded.error().to_string(), body_preview(text)));
  base::log::info(kLog, "registry answer: {} agents, {} models, {} harnesses, incremental={}", decoded->master_roster.size(),
                  decoded->model_versions.size(), decoded->harnesses.size(), since.has_value());
  // Set before the rows are applied, so a failure while applying them does not make the caller
  // fall back to the shipped catalog.
  answered = true;

  ApplyContext ctx{.db = db,
                   .data_root = data_root,
                   .http = client,
                   .credentials = credentials,
                   .since = since,
                   .mode = request.mode,
                   .avatars = options.avatars};
  return apply_registry_response(ctx, *decoded);
}

}  // namespace

// A momentary count: it may have changed by the time the caller looks at it.
size_t runs_waiting() { return g_waiting.load(); }

HvExpected<RegistrySyncResult> sync_registry_with_event(SyncHost& host, const OptText& event) {
  return run_entry(host, event, SyncMode::Normal);
}

HvExpected<RegistrySyncResult> sync_registry(SyncHost& host) { return run_entry(host, std::nullopt, SyncMode::Normal); }

HvExpected<RegistrySyncResult> reset_agents_to_registry(SyncHost& host) { return run_entry(host, std::nullopt, SyncMode::ResetAgents); }

// Uses normal mode, so a catalog already applied or no newer than the last sync is left alone.
// Unlike a sync without a key, this does not touch last_checked_at.
HvExpected<RegistrySyncResult> apply_shipped_catalog(SyncHost& host, const std::filesystem::path& file) {
  return one_at_a_time(host, [&] { return apply_shipped_locked(host, file, SyncMode::Normal); });
}

}  // namespace kivo::db::sync
