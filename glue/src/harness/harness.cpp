// Harness definitions and their configuration files, finding harness programs on this machine,
// hook setup, the harness manager's connections, and running harness commands through the login
// shell.
#include <fmt/core.h>

#include <chrono>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "base/log.hpp"
#include "base/text.hpp"
#include "common/call.hpp"
#include "common/db.hpp"
#include "core/db/harness/config_files.hpp"
#include "core/db/harness/harnesses.hpp"
#include "core/db/records.hpp"
#include "core/halvory/halvory.hpp"
#include "core/harness/discovery.hpp"
#include "core/harness/process.hpp"
#include "core/harness/setup.hpp"
#include "core/harness_manager/manager.hpp"
#include "core/harness_manager/zeroclaw.hpp"
#include "harness/command_limits.hpp"
#include "integrations/access.hpp"

namespace {

using glue::call;
using glue::fail;
using kivo::db::KivoDb;
using nlohmann::ordered_json;
namespace hx = kivo::harness;
namespace store = kivo::db::harness;

using glue::kNoDb;
using glue::with_db;

// A JSON read of the harness store: NULL with kNoDb or `prefix` and the reason.
template <class Work>
char* read_store(std::string_view prefix, Work&& work) {
  // The result has two layers, and the order of the tests matters. The outer one says whether the
  // database could be reached at all and is reported with kNoDb; the inner one is the query's own
  // outcome and gets the caller's prefix.
  auto read = with_db(std::forward<Work>(work));
  if (!read) return fail((char*)nullptr, std::string(kNoDb) + read.error().to_string());
  if (!*read) return fail((char*)nullptr, std::string(prefix) + read->error().to_string());
  return glue::c_string(kivo::db::to_json_text(**read));
}

// The core's harness manager, or the core's error (reported after "Runtime not initialized: ").
kivo::HvExpected<std::shared_ptr<kivo::harness_manager::HarnessManager>> manager() {
  // Hands out a shared pointer, so a caller can keep using the manager, even in a task on another
  // thread, without holding the core. A core that has no manager is reported with the same error
  // as one that is not initialized.
  auto core = glue::core();
  if (!core) return std::unexpected(core.error());
  if (!(*core)->harness_manager()) return std::unexpected(kivo::HvError::not_initialized());
  return (*core)->harness_manager();
}

// The harness id argument in this family's wording: "<function>: harness_id is null or invalid".
std::optional<std::string> harness_id_arg(const char* text) {
  // Returns a copy and not a view into the caller's text, which lets connect and disconnect move
  // the id into a task. An empty text passes here; judging whether the id is known is left to the
  // callers.
  if (!text || !glue::valid_text(text)) return std::nullopt;
  return std::string(text);
}

std::string invalid_id(std::string_view function) { return fmt::format("{}: harness_id is null or invalid", function); }

// configure / unconfigure: the workspace hooks of Claude Code; the others have none yet.
HvResult setup(const char* function, const char* harness_id, bool install) {
  // Argument errors are settled before the core is asked for, so a wrong id is reported as an
  // invalid argument even when no core is running.
  auto id = harness_id_arg(harness_id);
  if (!id) return fail(HvResult{HV_INVALID_ARGUMENT}, invalid_id(function));
  auto known = hx::harness_id_from_text(*id);
  if (!known) return fail(HvResult{HV_INVALID_ARGUMENT}, fmt::format("{}: unknown harness '{}'", function, *id));
  // The hook scripts live under the running core's data root.
  auto core = glue::core();
  if (!core) return glue::fail_with(core.error(), std::string(function) + " failed: ");
  // A reference into the core. It stays valid because the local `core` holds the core until this
  // function returns.
  const auto& root = (*core)->data_dir();
  // Installing and removing differ only in this call; the checks before it and the error report
  // after it are shared, so the two directions cannot drift apart.
  const auto done = install ? hx::setup::configure_harness(*known, root) : hx::setup::unconfigure_harness(*known, root);
  if (!done) return glue::fail_with(done.error(), std::string(function) + " failed: ");
  return HV_SUCCESS;
}

}  // namespace

namespace glue {

// Used by both the waiting and the streaming way to run a command. The environment is read anew on
// each call, so a changed value applies to the next command and not to one already running.
std::chrono::milliseconds harness_command_time_limit() {
  if (const char* text = std::getenv("KIVO_HARNESS_COMMAND_TIMEOUT_SECONDS"); text && *text) {
    char* end = nullptr;
    const long long seconds = std::strtoll(text, &end, 10);
    // "90" gives 90 seconds. "90s" stops at the 's', and "abc" stops at its first letter, so both
    // fall back to 15 minutes, as do 0 and negative numbers. The upper bound is seven days,
    // 604,800 seconds; strtoll answers an overflow with its largest value, which that bound
    // refuses too, so errno need not be read.
    if (end && *end == '\0' && seconds > 0 && seconds <= 7 * 24 * 3600) return std::chrono::seconds(seconds);
  }
  return std::chrono::minutes(15);
}

}  // namespace glue

extern "C" {

char* glue_get_all_harnesses(void) {
  return call("glue_get_all_harnesses", (char*)nullptr,
              [] { return read_store("Query error: ", [](KivoDb& db) { return store::get_all_harnesses(db); }); });
}

char* glue_get_harness_settings_schema(const char* harness_id) {
  return call("glue_get_harness_settings_schema", (char*)nullptr, [&]() -> char* {
    auto id = glue::required_text(harness_id, "harness_id");
    if (!id) return fail((char*)nullptr, id.error());
    // The id is a view into the caller's text and is copied for the store. The work runs inside
    // read_store, before this call returns, so capturing by reference is sound.
    return read_store("Query error: ", [&](KivoDb& db) { return store::get_harness_settings_schema(db, std::string(*id)); });
  });
}

char* glue_read_harness_config(const char* harness_id) {
  return call("glue_read_harness_config", (char*)nullptr, [&]() -> char* {
    auto id = glue::required_text(harness_id, "harness_id");
    if (!id) return fail((char*)nullptr, id.error());
    // read_store does not fit here, because the store gives a list of key and value pairs that
    // first has to become one JSON object. The two error checks below repeat its order.
    auto flat = with_db([&](KivoDb& db) { return store::read_harness_config(db, std::string(*id)); });
    if (!flat) return fail((char*)nullptr, std::string(kNoDb) + flat.error().to_string());
    if (!*flat) return fail((char*)nullptr, "Query error: " + flat->error().to_string());
    ordered_json out = ordered_json::object();
    // Each key is used whole, so one such as "a.b" stays a single member and does not become a
    // nested object. Members keep the store's order; if a key came twice, the later value would
    // replace the earlier one in its place.
    for (const auto& [key, value] : **flat) out[key] = value;
    return glue::json_text(out);
  });
}

// Returns 0 when the setting is written and -1 for any failure, not an HvResult code. The
// arguments are checked in order, so the error names the first one that is wrong.
int32_t glue_write_harness_config_setting(const char* harness_id, const char* key, const char* value) {
  return call("glue_write_harness_config_setting", int32_t{-1}, [&]() -> int32_t {
    auto id = glue::required_text(harness_id, "harness_id");
    if (!id) return fail(int32_t{-1}, id.error());
    auto k = glue::required_text(key, "key");
    if (!k) return fail(int32_t{-1}, k.error());
    auto v = glue::required_text(value, "value");
    if (!v) return fail(int32_t{-1}, v.error());
    auto done = with_db([&](KivoDb& db) { return store::write_harness_config_setting(db, std::string(*id), *k, *v); });
    if (!done) return fail(int32_t{-1}, std::string(kNoDb) + done.error().to_string());
    // Leaving here on a failed write matters for the step below: a gateway is never restarted for
    // a setting that was not saved.
    if (!*done) return fail(int32_t{-1}, "Write harness config setting error: " + done->error().to_string());
    // ZeroClaw's gateway reads its file only when it starts: one Kivo started is started again.
    if (*id == "zeroclaw")
      if (auto m = manager(); m && !(*m)->restart_launched_gateway(std::string(*id)))
        base::log::info("glue::harness", "{}", kivo::harness_manager::zeroclaw::kRestartNote);
    // Also reached when there is no manager or the gateway was not started again. The setting is
    // saved by then, so the caller sees success and the restart is at most a note in the log.
    return 0;
  });
}

char* glue_discover_harnesses(void) {
  return call("glue_discover_harnesses", (char*)nullptr, []() -> char* {
    return glue::c_string(hx::discovery_list_json(hx::discover_all()));
  });
}

char* glue_discover_binary(const char* binary_name, const char* default_paths_json) {
  return call("glue_discover_binary", (char*)nullptr, [&]() -> char* {
    if (!binary_name || !glue::valid_text(binary_name)) {
      return fail((char*)nullptr, std::string("glue_discover_binary: binary_name is null or invalid"));
    }
    std::vector<std::string> defaults;
    // Default paths are optional: NULL or unreadable text simply leaves the list empty. Readable
    // text that is not an array of texts is a mistake of the caller and fails the call.
    if (default_paths_json && glue::valid_text(default_paths_json)) {
      auto read = glue::integrations::read_text_array(default_paths_json);
      if (!read) return fail((char*)nullptr, "glue_discover_binary: failed to parse default_paths_json: " + read.error());
      defaults = std::move(*read);
    }
    return glue::json_text(ordered_json(hx::discover_binary(binary_name, defaults)));
  });
}

bool glue_is_executable(const char* path) {
  // The tests run from left to right, so a NULL path never reaches the later calls. The tilde is
  // expanded before the file is looked at, as the file system does not know "~". An unusable path
  // is just "not executable", with no error reported.
  return call("glue_is_executable", false, [&] { return path && glue::valid_text(path) && hx::is_executable(hx::expand_tilde(path)); });
}

char* glue_expand_path(const char* path) {
  return call("glue_expand_path", (char*)nullptr, [&]() -> char* {
    // An unusable path gives NULL without a reported error.
    if (!path || !glue::valid_text(path)) return nullptr;
    return glue::c_string(hx::expand_tilde(path));
  });
}

HvResult glue_set_harness_configured_binary_path(const char* harness_id, const char* path) {
  return call("glue_set_harness_configured_binary_path", HvResult{HV_OTHER_ERROR}, [&]() -> HvResult {
    constexpr std::string_view kName = "glue_set_harness_configured_binary_path";
    auto id = harness_id_arg(harness_id);
    if (!id) return fail(HvResult{HV_INVALID_ARGUMENT}, invalid_id(kName));
    if (path && !glue::valid_text(path)) {
      return fail(HvResult{HV_INVALID_ARGUMENT}, fmt::format("{}: configured_binary_path is invalid", kName));
    }
    // NULL reaches the store as "no value", which is distinct from an empty path; both are
    // accepted here.
    const std::optional<std::string> value = path ? std::optional<std::string>(path) : std::nullopt;
    auto done = with_db([&](KivoDb& db) { return store::set_harness_configured_binary_path(db, *id, value); });
    // An unreachable database and a failed write both go through fail_with, so the status code
    // follows from the error itself and only the prefix of the message differs.
    if (!done) return glue::fail_with(done.error(), kNoDb);
    if (!*done) return glue::fail_with(done->error(), fmt::format("{} failed: ", kName));
    return HV_SUCCESS;
  });
}

HvResult glue_set_harness_port(const char* harness_id, int32_t port) {
  return call("glue_set_harness_port", HvResult{HV_OTHER_ERROR}, [&]() -> HvResult {
    constexpr std::string_view kName = "glue_set_harness_port";
    auto id = harness_id_arg(harness_id);
    if (!id) return fail(HvResult{HV_INVALID_ARGUMENT}, invalid_id(kName));
    auto done = with_db([&](KivoDb& db) { return store::set_harness_port(db, *id, port); });
    if (!done) return glue::fail_with(done.error(), kNoDb);
    // The reload below must come after this check, because the manager is only told to pick up a
    // port that has been saved.
    if (!*done) return glue::fail_with(done->error(), fmt::format("{} failed: ", kName));
    // A saved port is the port: a connection the manager holds but has not opened takes it at its
    // next connect, and an open one moves there (a server Kivo launched is stopped and started on
    // the new port).
    if (auto m = manager(); m)
      if (auto r = (*m)->reload(); !r)
        base::log::warn("glue::harness", "harness reload after a port change failed: {}", r.error().to_string());
    // The result speaks for the saved port alone. A failed reload is logged as a warning, and a
    // missing manager is passed over, since the value is stored either way.
    return HV_SUCCESS;
  });
}

char* glue_get_harness_status(const char* harness_id) {
  return call("glue_get_harness_status", (char*)nullptr, [&]() -> char* {
    auto id = harness_id_arg(harness_id);
    if (!id) return fail((char*)nullptr, invalid_id("glue_get_harness_status"));
    auto m = manager();
    if (!m) return fail((char*)nullptr, "Runtime not initialized: " + m.error().to_string());
    auto status = (*m)->get_status(*id);
    // The manager has no status for this id. That is an ordinary answer, so NULL goes back without
    // an error, unlike the NULLs above, which report one.
    if (!status) return nullptr;
    return glue::c_string(kivo::harness_manager::status_json(*status));
  });
}

char* glue_harness_list_statuses(void) {
  return call("glue_harness_list_statuses", (char*)nullptr, []() -> char* {
    auto m = manager();
    // Without a manager the call fails with an error and does not return an empty list, so
    // "nothing connected" and "not running" stay distinguishable.
    if (!m) return fail((char*)nullptr, "Runtime not initialized: " + m.error().to_string());
    return glue::c_string(kivo::harness_manager::statuses_json((*m)->list_statuses()));
  });
}

bool glue_is_harness_configured(const char* harness_id) {
  return call("glue_is_harness_configured", false, [&] {
    auto id = harness_id_arg(harness_id);
    auto known = id ? hx::harness_id_from_text(*id) : std::nullopt;
    // An empty optional compares unequal to the value, so a bad id, an unknown harness and a known
    // one without hook setup all end here. Past this line `known` holds a value and may be
    // dereferenced.
    if (known != hx::HarnessId::ClaudeCode) return false;
    auto core = glue::core();
    // Without a core there is no data root to look in, so the answer is false; the && also keeps
    // the core from being dereferenced in that case. No error is reported on any path of this
    // function.
    return core && hx::setup::is_harness_configured(*known, (*core)->data_dir());
  });
}

HvResult glue_configure_harness(const char* harness_id) {
  // The function name is passed along because setup puts it in front of its error texts; `true`
  // selects installing.
  return call("glue_configure_harness", HvResult{HV_OTHER_ERROR}, [&] { return setup("glue_configure_harness", harness_id, true); });
}

HvResult glue_unconfigure_harness(const char* harness_id) {
  return call("glue_unconfigure_harness", HvResult{HV_OTHER_ERROR},
              [&] { return setup("glue_unconfigure_harness", harness_id, false); });
}

bool glue_connect_harness(const char* harness_id) {
  return call("glue_connect_harness", false, [&]() -> bool {
    auto id = harness_id_arg(harness_id);
    if (!id) return fail(false, invalid_id("glue_connect_harness"));
    auto m = manager();
    if (!m) return fail(false, "Runtime not initialized: " + m.error().to_string());
    // The task captures its own copies of the manager pointer and the id, so it does not depend on
    // the locals of this call. The outcome of open_connection comes back in `done`, and a failure
    // is reported with the manager's reason.
    auto done = glue::on_core_thread("glue_connect_harness", [m = *m, id = *id] { return m->open_connection(id); });
    if (!done) return fail(false, "glue_connect_harness failed: " + done.error().to_string());
    return true;
  });
}

bool glue_disconnect_harness(const char* harness_id) {
  return call("glue_disconnect_harness", false, [&]() -> bool {
    auto id = harness_id_arg(harness_id);
    if (!id) return fail(false, invalid_id("glue_disconnect_harness"));
    auto m = manager();
    if (!m) return fail(false, "Runtime not initialized: " + m.error().to_string());
    // Runs on the core's thread in the same way as connecting, again with its own copies. A failed
    // disconnect is reported to the caller and not passed over.
    auto done = glue::on_core_thread("glue_disconnect_harness", [m = *m, id = *id] { return m->disconnect(id); });
    if (!done) return fail(false, "glue_disconnect_harness failed: " + done.error().to_string());
    return true;
  });
}

// Runs a command to its end and returns everything at once, so the calling thread is held for up
// to the time limit. glue_harness_command_start is the counterpart that delivers output as it
// comes and can be cancelled.
char* glue_run_harness_command(const char* binary_path, const char* args_json) {
  return call("glue_run_harness_command", (char*)nullptr, [&]() -> char* {
    if (!binary_path || !glue::valid_text(binary_path)) {
      return fail((char*)nullptr, std::string("glue_run_harness_command: binary_path is null or invalid"));
    }
    if (!args_json || !glue::valid_text(args_json)) {
      return fail((char*)nullptr, std::string("glue_run_harness_command: args_json is null or invalid"));
    }
    // The arguments arrive as a JSON array of texts, so one holding spaces or quotes stays a
    // single argument. "[]" is the way to pass none, as NULL is refused above.
    auto args = glue::integrations::read_text_array(args_json);
    if (!args) return fail((char*)nullptr, "glue_run_harness_command: failed to parse args_json: " + args.error());
    const auto result = hx::run_harness_command(binary_path, *args, {}, glue::harness_command_time_limit());
    // The outcome goes out as JSON whatever the command's exit status was. The errors reported
    // above concern the arguments alone, so a caller has to read the result to learn whether the
    // command itself succeeded.
    return glue::c_string(hx::command_result_json(result));
  });
}

}  // extern "C"
