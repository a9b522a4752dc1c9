// The local copy of the public MCP registry: the mcp_registry table.
#include <sqlite3.h>

#include <nlohmann/json.hpp>
#include <map>
#include <mutex>
#include <set>

#include "base/text.hpp"
#include "base/time.hpp"
#include "base/url.hpp"
#include "core/integration/manager.hpp"
#include "core/integration/registry.hpp"
#include "manager_util.hpp"

namespace kivo::integration {

using db::fail_with;

namespace {

// row_to_registry_entry reads these by position, from name at 0 to cached_at at 14. A column added
// or moved here has to be moved there as well.
constexpr std::string_view kRegistryColumns =
    "name, title, description, version, icon_url, website_url, repository_url, packages_json, remotes_json, categories, keywords, "
    "author, published_at, updated_at, cached_at";

// The tail becomes part of the SQL as it stands, so values from callers belong in bound
// parameters.
std::string registry_select(std::string_view tail) {
  std::string sql = "SELECT ";
  sql += kRegistryColumns;
  sql += " FROM mcp_registry ";
  sql += tail;
  return sql;
}

// Copies the text, because SQLite's own buffer does not outlast the next step or reset of the
// statement.
std::optional<std::string> opt_col(const db::Statement& s, int i) {
  auto t = detail::column_text(s, i);
  return t ? std::optional<std::string>(std::string(*t)) : std::nullopt;
}

}  // namespace

// Builds an address for the owner's picture from the repository's address: owner "acme" with
// repository "tool" gives the path "/acme.png" on the code host. Returns nullopt for another host
// or for a path without both an owner and a repository.
std::optional<std::string> derive_icon_url(std::string_view repository_url, std::string_view code_host) {
  const std::string_view trimmed = base::trim_unicode(repository_url);
  if (trimmed.empty()) return std::nullopt;
  // A repository is often written without its scheme ("github.com/owner/repo").
  auto parts = base::parse_url(trimmed);
  if (!parts) parts = base::parse_url("https://" + std::string(trimmed));
  if (!parts) return std::nullopt;
  const std::string host = base::ascii_lower(code_host);
  if (parts->host != host && parts->host != "www." + host) return std::nullopt;
  std::vector<std::string_view> segments;
  std::string_view path = parts->path;
  size_t pos = 0;
  // Collects the first two non-empty segments, so "/acme//tool/tree" gives "acme" and "tool".
  // Position may equal the size after a trailing slash, where substr still returns an empty view.
  while (pos <= path.size() && segments.size() < 2) {
    size_t slash = path.find('/', pos);
    std::string_view seg = path.substr(pos, slash == std::string_view::npos ? std::string_view::npos : slash - pos);
    if (!seg.empty()) segments.push_back(seg);
    if (slash == std::string_view::npos) break;
    pos = slash + 1;
  }
  if (segments.size() < 2) return std::nullopt;
  const std::string_view owner = base::trim_unicode(segments[0]);
  if (owner.empty() || base::trim_unicode(segments[1]).empty()) return std::nullopt;
  return "https://" + host + "/" + std::string(owner) + ".png";
}

// The parameter f is the index of the name column, so a query may select other columns ahead of
// the registry's.
RegistryEntry row_to_registry_entry(const db::Statement& s, std::string_view code_host, int f) {
  RegistryEntry e;
  e.name = std::string(detail::column_text(s, f).value_or(""));
  e.title = opt_col(s, f + 1);
  e.description = opt_col(s, f + 2);
  e.version = opt_col(s, f + 3);
  e.icon_url = opt_col(s, f + 4);
  e.website_url = opt_col(s, f + 5);
  e.repository_url = opt_col(s, f + 6);
  e.packages_json = opt_col(s, f + 7);
  e.remotes_json = opt_col(s, f + 8);
  e.categories = opt_col(s, f + 9);
  e.keywords = opt_col(s, f + 10);
  e.author = opt_col(s, f + 11);
  e.published_at = opt_col(s, f + 12);
  e.updated_at = opt_col(s, f + 13);
  e.cached_at = std::string(detail::column_text(s, f + 14).value_or(""));
  // Worked out on reading and not written back, so a change of code_host takes effect without a
  // new download. A blank icon with no usable repository becomes nullopt.
  if (!e.icon_url || base::trim_unicode(*e.icon_url).empty()) {
    e.icon_url = e.repository_url ? derive_icon_url(*e.repository_url, code_host) : std::nullopt;
  }
  return e;
}

// Stamps the whole batch with one time, taken before the first row is written.
HvExpected<void> IntegrationManager::upsert_registry_entries(const std::vector<RegistryEntry>& entries) {
  return upsert_registry_entries_at(entries, base::rfc3339_now());
}

// The entries are stored together or not at all. store_registry_fetch calls this from inside a
// step of its own, so in_one_step has to work when nested.
HvExpected<void> IntegrationManager::upsert_registry_entries_at(const std::vector<RegistryEntry>& entries, const std::string& cached_at) {
  return detail::in_one_step(c_, "Failed to start mcp_registry transaction: ", "Failed to commit mcp_registry upsert: ", [&]() -> HvExpected<void> {
    // On a conflict the whole row is replaced, not merged: an entry without a title clears the
    // title stored before.
    auto st = c_.prepare(
        "INSERT OR REPLACE INTO mcp_registry (name, title, description, version, icon_url, website_url, repository_url, packages_json, "
        "remotes_json, categories, keywords, author, published_at, updated_at, cached_at) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    if (!st) return fail_with("Failed to prepare mcp_registry upsert: ", st.error());
    // The entries outlive each step, so their texts are bound in place rather than copied.
    sqlite3_stmt* raw = st->raw();
    auto bind = [&](int i, const std::optional<std::string>& v) {
      return v ? sqlite3_bind_text64(raw, i, v->data(), v->size(), SQLITE_STATIC, SQLITE_UTF8) : sqlite3_bind_null(raw, i);
    };
    for (const auto& e : entries) {
      int rc = sqlite3_bind_text64(raw, 1, e.name.data(), e.name.size(), SQLITE_STATIC, SQLITE_UTF8);
      const std::optional<std::string>* fields[] = {&e.title,        &e.description,   &e.version,     &e.icon_url, &e.website_url,
                                                    &e.repository_url, &e.packages_json, &e.remotes_json, &e.categories, &e.keywords,
                                                    &e.author,       &e.published_at,  &e.updated_at};
      // The 13 optional fields go to parameters 2 to 14, between the name at 1 and the stamp at
      // 15. The array must follow the column order of the INSERT. A failed bind ends the loop and
      // keeps its code in rc.
      for (int i = 0; i < 13 && rc == SQLITE_OK; ++i) rc = bind(i + 2, *fields[i]);
      // The stamp comes from the argument and not from the entry. store_registry_fetch finds the
      // rows of its own batch by comparing this text for equality.
      if (rc == SQLITE_OK) rc = sqlite3_bind_text64(raw, 15, cached_at.data(), cached_at.size(), SQLITE_STATIC, SQLITE_UTF8);
      if (rc != SQLITE_OK) return fail_with("Failed to upsert mcp_registry entry: ", c_.last_error());
      auto r = st->run();
      // Runs before the result is tested, as SQLite refuses new bindings on a statement that has
      // been stepped and not reset.
      st->reset();
      if (!r) return fail_with("Failed to upsert mcp_registry entry: ", r.error());
    }
    // Drops the pointers into the caller's entries once the last row is written.
    sqlite3_clear_bindings(raw);
    return {};
  });
}

// Picks one of three fixed statements by sort order and binds the filters and the page, so no
// caller's text enters the SQL.
HvExpected<std::vector<RegistryEntry>> IntegrationManager::get_registry_entries(const std::optional<std::string>& query,
                                                                                const std::optional<std::string>& category,
                                                                                const std::optional<std::string>& sort, uint32_t limit,
                                                                                uint32_t offset) {
  // A NULL parameter switches its filter off. The query may match in the name, title, description
  // or keywords; the category is looked for within the comma-separated text. Both sides are
  // lowered, and COALESCE turns missing columns into empty text, since LIKE on NULL gives NULL.
  static const std::string kWhere =
      "WHERE (?1 IS NULL OR LOWER(name) LIKE '%' || LOWER(?1) || '%' OR LOWER(COALESCE(title, '')) LIKE '%' || LOWER(?1) || '%' "
      "OR LOWER(COALESCE(description, '')) LIKE '%' || LOWER(?1) || '%' OR LOWER(COALESCE(keywords, '')) LIKE '%' || LOWER(?1) || '%') "
      "AND (?2 IS NULL OR LOWER(COALESCE(categories, '')) LIKE '%' || LOWER(?2) || '%') ";
  // An empty title sorts by the name instead. The name as second key orders entries with equal
  // titles, which keeps rows from shifting between pages.
  static const std::string kByName = registry_select(kWhere + "ORDER BY LOWER(COALESCE(NULLIF(title, ''), name)) ASC, LOWER(name) ASC LIMIT ?3 OFFSET ?4");
  // Dates are compared as text. The zero date stands in for a missing one, so in descending order
  // those entries come last.
  static const std::string kByUpdated = registry_select(
      kWhere +
      "ORDER BY COALESCE(NULLIF(updated_at, ''), '0000-00-00T00:00:00Z') DESC, LOWER(COALESCE(NULLIF(title, ''), name)) ASC, "
      "LOWER(name) ASC LIMIT ?3 OFFSET ?4");
  static const std::string kByPublished = registry_select(
      kWhere +
      "ORDER BY COALESCE(NULLIF(published_at, ''), '0000-00-00T00:00:00Z') DESC, LOWER(COALESCE(NULLIF(title, ''), name)) ASC, "
      "LOWER(name) ASC LIMIT ?3 OFFSET ?4");
  const std::string_view order = sort ? base::trim_unicode(*sort) : std::string_view("name");
  // An absent or unknown sort order falls back to sorting by name.
  const std::string& sql = base::iequals_ascii(order, "updated")     ? kByUpdated
                           : base::iequals_ascii(order, "published") ? kByPublished
                                                                     : kByName;
  const auto q = normalize_optional_string(query);
  const auto cat = normalize_optional_string(category);
  auto st = c_.prepare_cached(sql);
  if (!st) return fail_with("Query error: ", st.error());
  // A limit of 0 means 50 rows here, not none.
  if (auto r = st->bind_all(q, cat, int64_t{limit == 0 ? 50 : limit}, int64_t{offset}); !r) return fail_with("Query error: ", r.error());
  std::vector<RegistryEntry> out;
  for (;;) {
    auto has = st->step();
    if (!has) return fail_with("Row error: ", has.error());
    if (!*has) return out;
    out.push_back(row_to_registry_entry(*st, settings_.code_host));
  }
}

// Splits the stored lists that join_csv wrote and merges them: "b,a" and "a,c" give a, b, c. The
// set sorts and removes duplicates by exact text, so "AI" and "ai" remain two categories.
HvExpected<std::vector<std::string>> IntegrationManager::get_registry_categories() {
  auto st = c_.prepare_cached("SELECT categories FROM mcp_registry WHERE categories IS NOT NULL");
  if (!st) return fail_with("Query error: ", st.error());
  std::set<std::string> all;
  for (;;) {
    auto has = st->step();
    if (!has) return fail_with("Row error: ", has.error());
    if (!*has) break;
    auto value = st->get<std::string>(0);
    if (!value) return fail_with("Row error: ", value.error());
    // Views into value, which lives for this row alone, so the set has to take copies.
    std::string_view rest = *value;
    for (;;) {
      const size_t comma = rest.find(',');
      // Without a comma, find returns npos and substr takes the whole rest; the test below then
      // ends the loop.
      const std::string_view part = base::trim_unicode(rest.substr(0, comma));
      if (!part.empty()) all.emplace(part);
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  return std::vector<std::string>(all.begin(), all.end());
}

HvExpected<uint32_t> IntegrationManager::get_registry_count() {
  auto n = c_.query_value<int64_t>("SELECT COUNT(*) FROM mcp_registry");
  if (!n) return fail_with("Query error: ", n.error());
  const int64_t count = n->value_or(0);
  // SQLite counts in 64 bits. A count outside the range is reported as an error instead of being
  // cut down by the cast.
  if (count < 0 || count > int64_t{UINT32_MAX}) return hv_message("Registry count " + std::to_string(count) + " cannot be represented as u32");
  return static_cast<uint32_t>(count);
}

// A name that is not in the cache is not an error: it gives a success holding an empty optional,
// so callers have to test both levels.
HvExpected<std::optional<RegistryEntry>> IntegrationManager::get_registry_entry(std::string_view name) {
  static const std::string sql = registry_select("WHERE name = ? LIMIT 1");
  auto st = c_.prepare_cached(sql);
  if (!st) return fail_with("Query error: ", st.error());
  if (auto r = st->bind_all(name); !r) return fail_with("Query error: ", r.error());
  auto has = st->step();
  if (!has) return fail_with("Query error: ", has.error());
  if (!*has) return std::optional<RegistryEntry>{};
  return std::optional<RegistryEntry>(row_to_registry_entry(*st, settings_.code_host));
}

// ---- The state of the last downloads ------------------------------------------------------

HvExpected<void> IntegrationManager::store_registry_fetch(const registry::RegistryFetch& fetch) {
  // Two downloads can run at once (the start-up one and the user's refresh): the list of the one
  // that began later stands, whichever ends last. Kept per database file, under one lock with the
  // store itself. Never destroyed: a background download may still be storing while the process
  // ends and its statics go.
  static std::mutex& storing = *new std::mutex;
  static std::map<std::string, uint64_t>& newest_stored = *new std::map<std::string, uint64_t>;
  std::lock_guard lock(storing);
  // In-memory and temporary databases have no file name. They get no ordering between downloads,
  // as they could not be told apart by an empty key.
  const char* file = sqlite3_db_filename(c_.raw(), "main");
  const std::string database = file ? file : "";
  if (!database.empty() && fetch.begun != 0) {
    // A late, older download is dropped and reported as success: if number 3 is already stored,
    // number 2 changes nothing, not even the row about the last attempt. Storing the same number
    // again is allowed.
    if (const auto it = newest_stored.find(database); it != newest_stored.end() && it->second > fetch.begun) return {};
  }
  // One stamp for the whole store. The statements below tell this batch from older rows by
  // comparing cached_at with it, so taking the time again midway would break them.
  const std::string now = base::rfc3339_now();
  auto stored = detail::in_one_step(c_, "Failed to start mcp_registry transaction: ", "Failed to commit mcp_registry upsert: ", [&]() -> HvExpected<void> {
    if (auto r = upsert_registry_entries_at(fetch.entries, now); !r) return r;
    // A server listed again (its row stamped now) is no longer marked; the ones listed as
    // deprecated or deleted are.
    if (auto r = c_.execute("DELETE FROM mcp_registry_status WHERE name IN (SELECT name FROM mcp_registry WHERE cached_at = ?)", now); !r)
      return fail_with("Failed to upsert mcp_registry entry: ", r.error());
    // Replaces an earlier mark, so a server that goes from deprecated to deleted has just the
    // later one.
    auto mark = [&](const std::string& name, std::string_view status) -> HvExpected<void> {
      if (auto r = c_.execute("INSERT OR REPLACE INTO mcp_registry_status (name, status, changed_at) VALUES (?, ?, ?)", name, status, now); !r)
        return fail_with("Failed to upsert mcp_registry entry: ", r.error());
      return {};
    };
    // Has to follow the clearing above: deprecated servers are among the entries just written, so
    // their new marks would be wiped by it.
    for (const auto& name : fetch.deprecated)
      if (auto r = mark(name, "deprecated"); !r) return r;
    // The row goes and the mark stays, so an installed server that has been deleted can still be
    // recognised.
    for (const auto& name : fetch.deleted) {
      if (auto r = c_.execute("DELETE FROM mcp_registry WHERE name = ?", name); !r)
        return fail_with("Failed to upsert mcp_registry entry: ", r.error());
      if (auto r = mark(name, "deleted"); !r) return r;
    }
    // A whole list is the registry as it is now: what it no longer lists leaves the cache. A list
    // that ended early says nothing of the servers it did not reach.
    if (fetch.complete) {
      // Rows of this batch carry the present stamp, so a different one means that the server was
      // not in the list.
      if (auto r = c_.execute("DELETE FROM mcp_registry WHERE cached_at <> ?", now); !r)
        return fail_with("Failed to upsert mcp_registry entry: ", r.error());
      // A deprecated mark is of use while its server is in the cache. Deleted marks stay, as their
      // servers have no row by design.
      if (auto r = c_.exec("DELETE FROM mcp_registry_status WHERE status = 'deprecated' AND name NOT IN (SELECT name FROM mcp_registry)"); !r)
        return fail_with("Failed to upsert mcp_registry entry: ", r.error());
    }
    // A single row with id 1 describes the last download. An incomplete one updates the attempt,
    // the counts and the error but keeps last_complete_at, so the time of the last whole list is
    // not lost. The servers counted are the entries, which leaves out deleted ones.
    auto r = c_.execute(
        "INSERT INTO mcp_registry_fetch (id, last_attempt_at, last_complete_at, pages_read, servers_read, complete, error) "
        "VALUES (1, ?1, CASE WHEN ?4 THEN ?1 END, ?2, ?3, ?4, ?5) ON CONFLICT(id) DO UPDATE SET last_attempt_at = ?1, "
        "last_complete_at = CASE WHEN ?4 THEN ?1 ELSE last_complete_at END, pages_read = ?2, servers_read = ?3, complete = ?4, error = ?5",
        now, int64_t{fetch.pages_read}, static_cast<int64_t>(fetch.entries.size()), int64_t{fetch.complete ? 1 : 0}, fetch.error);
    if (!r) return fail_with("Failed to upsert mcp_registry entry: ", r.error());
    return {};
  });
  // Noted after the step has succeeded and still under the lock. A failed store leaves the old
  // number, so it does not block an older download that arrives later. A database seen for the
  // first time starts from 0.
  if (stored && !database.empty() && fetch.begun != 0) newest_stored[database] = std::max(newest_stored[database], fetch.begun);
  return stored;
}

// Reads what store_registry_fetch wrote. Before the first download there is no row, and the state
// keeps its initial values without an error.
HvExpected<RegistryState> IntegrationManager::get_registry_state() {
  RegistryState out;
  {
    auto st = c_.prepare_cached(
        "SELECT last_attempt_at, last_complete_at, pages_read, servers_read, complete, error FROM mcp_registry_fetch WHERE id = 1");
    if (!st) return fail_with("Query error: ", st.error());
    auto has = st->step();
    if (!has) return fail_with("Query error: ", has.error());
    if (*has) {
      out.last_attempt_at = opt_col(*st, 0);
      out.last_complete_at = opt_col(*st, 1);
      out.pages_read = static_cast<uint32_t>(st->get<int64_t>(2).value_or(0));
      out.servers_read = static_cast<uint32_t>(st->get<int64_t>(3).value_or(0));
      out.complete = st->get<int64_t>(4).value_or(0) != 0;
      out.error = opt_col(*st, 5);
    }
  }
  auto st = c_.prepare_cached("SELECT name, status FROM mcp_registry_status ORDER BY name");
  if (!st) return fail_with("Query error: ", st.error());
  for (;;) {
    auto has = st->step();
    if (!has) return fail_with("Row error: ", has.error());
    if (!*has) break;
    std::string name(detail::column_text(*st, 0).value_or(""));
    const std::string_view status = detail::column_text(*st, 1).value_or("");
    // Sorts the marks into two lists, which stay in name order because the query sorts them. A
    // status other than these two is passed over.
    if (status == "deleted") out.deleted.push_back(std::move(name));
    else if (status == "deprecated") out.deprecated.push_back(std::move(name));
  }
  return out;
}

// ordered_json keeps the keys in the order they are set here. Missing texts are written as null,
// so a reader finds the same keys whether or not a download has taken place.
std::string RegistryState::to_json_text() const {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  auto opt = [](const std::optional<std::string>& v) { return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr); };
  j["last_attempt_at"] = opt(last_attempt_at);
  j["last_complete_at"] = opt(last_complete_at);
  j["pages_read"] = pages_read;
  j["servers_read"] = servers_read;
  j["complete"] = complete;
  j["error"] = opt(error);
  j["deprecated"] = deprecated;
  j["deleted"] = deleted;
  return j.dump();
}

}  // namespace kivo::integration
