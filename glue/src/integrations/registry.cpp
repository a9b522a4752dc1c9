// The curated MCP list, the public registry's local cache (refresh, search, categories, count) and
// the installs from either. An install writes mcp.json and the row and starts nothing: the
// application's install action is the user's confirmation, and a server runs only when the
// application connects it.
#include <fmt/core.h>

#include <nlohmann/json.hpp>

#include "base/text.hpp"
#include "core/db/harness/mcp_catalogue.hpp"
#include "core/db/records.hpp"
#include "core/integration/registry.hpp"
#include "integrations/access.hpp"

namespace {

using glue::call;
using glue::fail;
using glue::integrations::kNoDb;
using glue::integrations::with_manager;
using kivo::integration::Integration;
using kivo::integration::IntegrationManager;
namespace integration = kivo::integration;

// A read of the curated tables on a pooled connection: NULL with kNoDb or `prefix` and the reason.
template <class Read>
char* read_catalogue(std::string_view prefix, Read read) {
  // Each step returns early with its own text, so the read runs only with a working core and a
  // pooled connection. The local db stays in scope to the end of the function, so the connection
  // is held until the rows have been turned into JSON text.
  auto core = glue::core();
  if (!core) return fail((char*)nullptr, std::string(kNoDb) + core.error().to_string());
  auto db = (*core)->db_pool().get();
  if (!db) return fail((char*)nullptr, std::string(kNoDb) + db.error().to_string());
  auto rows = read(*db);
  if (!rows) return fail((char*)nullptr, std::string(prefix) + rows.error().to_string());
  return glue::c_string(kivo::db::to_json_text(*rows));
}

// An install confirmed against the entry as previewed now, under the catalog lock.
template <class Preview, class Install>
char* install(const char* arg, std::string_view name, Preview preview, Install install) {
  auto key = glue::required_text(arg, name);
  if (!key) return fail((char*)nullptr, key.error());
  // The callbacks take a const std::string&, so the checked argument is copied once here and the
  // same value goes to both the preview and the install.
  const std::string value(*key);
  // The return type is spelled out because the two returns below have different types,
  // std::unexpected and the install's own result, and the lambda's type could not be deduced from
  // them.
  auto row = with_manager([&](IntegrationManager& m) -> kivo::HvExpected<Integration> {
    auto confirmed = preview(m, value);
    // A failed preview ends the call before the install callback runs, and its error takes the
    // same path as an install error.
    if (!confirmed) return std::unexpected(confirmed.error());
    return install(m, value, *confirmed);
  });
  // The result has two layers: the outer one fails when the manager could not be used, the inner
  // one when the operation itself failed. The outer layer must be tested first, since *row has no
  // value to look into when it failed. The other with_manager callers below follow the same order.
  if (!row) return fail((char*)nullptr, std::string(kNoDb) + row.error().to_string());
  if (!*row) return fail((char*)nullptr, "Install error: " + row->error().to_string());
  return glue::c_string((*row)->to_json_text());
}

// An optional filter text: NULL is none; non-UTF-8 is refused with "Invalid UTF-8 in <name>: ".
std::expected<std::optional<std::string>, std::string> filter_text(const char* text, std::string_view name) {
  // This is a success that holds an empty optional, not a refusal. Callers therefore test the
  // result itself for bad UTF-8 and then pass the optional inside it on as the filter.
  if (!text) return std::nullopt;
  if (!glue::valid_text(text)) return std::unexpected(fmt::format("Invalid UTF-8 in {}: invalid UTF-8 sequence", name));
  // Trimming comes after the UTF-8 check, so it works on valid text. "  files " becomes "files",
  // while "   " becomes empty and counts as no filter, just like NULL. The view points into the
  // caller's buffer, so the return below copies it.
  const std::string_view trimmed = base::trim_unicode(text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace

extern "C" {

char* glue_get_mcps(void) {
  return call("glue_get_mcps", (char*)nullptr,
              [] { return read_catalogue("MCP query error: ", [](kivo::db::KivoDb& db) { return kivo::db::harness::get_mcps(db); }); });
}

char* glue_get_mcp_env_vars(const char* mcp_id) {
  return call("glue_get_mcp_env_vars", (char*)nullptr, [&]() -> char* {
    auto id = glue::required_text(mcp_id, "mcp_id");
    if (!id) return fail((char*)nullptr, id.error());
    return read_catalogue("MCP env var query error: ",
                          [&](kivo::db::KivoDb& db) { return kivo::db::harness::get_mcp_env_vars(db, std::string(*id)); });
  });
}

// The caller passes no preview: it is taken and used within this one call. On success the text is
// the installed row as JSON.
char* glue_install_curated_mcp(const char* id) {
  return call("glue_install_curated_mcp", (char*)nullptr, [&] {
    return install(
        id, "id", [](IntegrationManager& m, const std::string& v) { return m.preview_curated_mcp(v); },
        [](IntegrationManager& m, const std::string& v, const integration::InstallPreview& p) { return m.install_curated_mcp(v, p); });
  });
}

// Installs without any values; glue_install_mcp_registry_entry_with_values takes the same path
// with a map of them.
char* glue_install_mcp_registry_entry(const char* name) {
  return call("glue_install_mcp_registry_entry", (char*)nullptr, [&] {
    return install(
        name, "name", [](IntegrationManager& m, const std::string& v) { return m.preview_registry_entry(v); },
        [](IntegrationManager& m, const std::string& v, const integration::InstallPreview& p) { return m.install_registry_entry(v, p); });
  });
}

char* glue_search_mcp_registry(const char* query, const char* category, const char* sort, uint32_t limit, uint32_t offset) {
  return call("glue_search_mcp_registry", (char*)nullptr, [&]() -> char* {
    auto q = filter_text(query, "query");
    if (!q) return fail((char*)nullptr, q.error());
    auto c = filter_text(category, "category");
    if (!c) return fail((char*)nullptr, c.error());
    auto s = filter_text(sort, "sort");
    if (!s) return fail((char*)nullptr, s.error());
    // A limit of 0 stands for 50: limit 0 with offset 100 asks for 50 entries from offset 100, and
    // limit 20 is passed as 20. No upper bound is applied here.
    auto rows = with_manager([&](IntegrationManager& m) { return m.get_registry_entries(*q, *c, *s, limit == 0 ? 50 : limit, offset); });
    if (!rows) return fail((char*)nullptr, std::string(kNoDb) + rows.error().to_string());
    if (!*rows) return fail((char*)nullptr, "Registry query error: " + rows->error().to_string());
    return glue::c_string(integration::to_json_text(**rows));
  });
}

char* glue_get_mcp_registry_categories(void) {
  return call("glue_get_mcp_registry_categories", (char*)nullptr, []() -> char* {
    auto names = with_manager([](IntegrationManager& m) { return m.get_registry_categories(); });
    if (!names) return fail((char*)nullptr, std::string(kNoDb) + names.error().to_string());
    if (!*names) return fail((char*)nullptr, "Registry query error: " + names->error().to_string());
    return glue::json_text(nlohmann::ordered_json(**names));
  });
}

// A failure returns 0, which is also the count of an empty cache, so the number alone does not
// tell the two apart.
uint32_t glue_get_mcp_registry_count(void) {
  return call("glue_get_mcp_registry_count", uint32_t{0}, []() -> uint32_t {
    auto count = with_manager([](IntegrationManager& m) { return m.get_registry_count(); });
    if (!count) return fail(uint32_t{0}, std::string(kNoDb) + count.error().to_string());
    if (!*count) return fail(uint32_t{0}, "Registry count error: " + count->error().to_string());
    return **count;
  });
}

// Every page is fetched (within the fetch's caps and retries) before one transaction stores what
// was read, and no connection is held while the network answers. A list that ended early keeps
// its pages and still reports why.
char* glue_refresh_mcp_registry(void) {
  // The result reads the other way round from the queries above: NULL is success and a text is the
  // reason for a failure.
  return glue::integrations::command("glue_refresh_mcp_registry", []() -> char* {
    auto core = glue::core();
    if (!core) return glue::c_string(std::string(kNoDb) + core.error().to_string());
    // The fetch result is not an expected: it can carry an error beside what was read, so it goes
    // to the store step without a test here. The fetch stays outside run_command because the
    // manager is needed only for storing.
    auto fetched = integration::registry::fetch_registry_with_default_client((*core)->registry_options());
    // A text from run_command means the store failed, and it is returned at once. If the fetch
    // also ended with an error, only the "Registry cache update error: " text reaches the caller.
    if (char* stored = glue::integrations::run_command("Registry cache update error: ",
                                                       [&](IntegrationManager& m) { return m.store_registry_fetch(fetched); }))
      return stored;
    if (fetched.error) return glue::c_string("Registry fetch error: " + *fetched.error);
    return nullptr;
  });
}

char* glue_get_mcp_registry_state(void) {
  return call("glue_get_mcp_registry_state", (char*)nullptr, []() -> char* {
    auto state = with_manager([](IntegrationManager& m) { return m.get_registry_state(); });
    if (!state) return fail((char*)nullptr, std::string(kNoDb) + state.error().to_string());
    if (!*state) return fail((char*)nullptr, "Registry query error: " + state->error().to_string());
    return glue::c_string((*state)->to_json_text());
  });
}

// Errors carry the same "Install error: " prefix as those of install(), so the prefix alone does
// not tell which call failed.
char* glue_get_mcp_registry_install_form(const char* name) {
  return call("glue_get_mcp_registry_install_form", (char*)nullptr, [&]() -> char* {
    auto key = glue::required_text(name, "name");
    if (!key) return fail((char*)nullptr, key.error());
    auto form = with_manager([&](IntegrationManager& m) { return m.registry_install_form(std::string(*key)); });
    if (!form) return fail((char*)nullptr, std::string(kNoDb) + form.error().to_string());
    if (!*form) return fail((char*)nullptr, "Install error: " + form->error().to_string());
    return glue::c_string((*form)->to_json_text());
  });
}

char* glue_install_mcp_registry_entry_with_values(const char* name, const char* values_json) {
  return call("glue_install_mcp_registry_entry_with_values", (char*)nullptr, [&]() -> char* {
    integration::InstallValues values;
    // NULL leaves the map empty, the same as passing "{}".
    if (values_json) {
      if (!glue::valid_text(values_json)) return fail((char*)nullptr, "Invalid UTF-8 in values_json: invalid UTF-8 sequence");
      // The last argument turns off exceptions, so malformed JSON comes back as a discarded value
      // that must be tested before use. The text "null" parses but is not an object, so it is
      // refused although a NULL pointer is accepted.
      auto parsed = nlohmann::json::parse(values_json, nullptr, false);
      if (parsed.is_discarded() || !parsed.is_object()) return fail((char*)nullptr, "Invalid values_json: expected a JSON object of texts");
      for (const auto& [k, v] : parsed.items()) {
        // Numbers and booleans are not converted: {"PORT":8080} is refused with the key named, and
        // {"PORT":"8080"} is accepted. One bad value refuses the whole call before any preview or
        // install.
        if (!v.is_string()) return fail((char*)nullptr, "Invalid values_json: the value of '" + k + "' is not a text");
        values[k] = v.get<std::string>();
      }
    }
    // Both callbacks hold values by reference, which works because install() runs them before it
    // returns. They must get the same map, so that the preview being confirmed describes what is
    // then installed.
    return install(
        name, "name", [&](IntegrationManager& m, const std::string& v) { return m.preview_registry_entry(v, values); },
        [&](IntegrationManager& m, const std::string& v, const integration::InstallPreview& p) {
          return m.install_registry_entry(v, p, values);
        });
  });
}

}  // extern "C"
