/*
 * Keeps the MCP catalogue and its environment variables in SQLite, with secret default values held
 * in a credential store. The row of such a variable carries only a reference text; the value lies
 * under a key built from the row id. Secrets are stored before the rows that refer to them, and
 * dropped items are removed after those rows are gone. write_registry_mcps runs that whole
 * sequence, while the functions that take PendingRemovals only queue keys, and their caller
 * applies them once its transaction is committed.
 */
#include "core/db/harness/mcp_catalogue.hpp"

#include "common.hpp"
#include "core/db/schema.hpp"

namespace kivo::db::harness {

using namespace detail;

namespace {

constexpr ListPrefixes kCatalogueList{"Query prepare error: ", "Query error: "};
// Shared by both variable queries and read by position in env_var_from_row, so the order must
// match there.
constexpr std::string_view kEnvVarColumns =
    "SELECT id, mcp_id, name, description, is_required, is_secret, default_value, ordering, created_at, updated_at "
    "FROM mcp_env_vars";

// Reads in the column order of get_mcps. Several neighbours are optional texts, so two swapped
// columns would be read without an error and end up in each other's fields.
SqlResult<Mcp> mcp_from_row(const Statement& s, int) {
  RowReader r(s);
  Mcp m;
  m.id = r.text();
  m.name = r.text();
  m.description = r.opt_text();
  m.icon_url = r.opt_text();
  m.repository_url = r.opt_text();
  m.setup_url = r.opt_text();
  m.category = r.opt_text();
  m.auth_type = r.text();
  m.transport_type = r.text();
  m.transport_url = r.opt_text();
  m.transport_command = r.opt_text();
  m.transport_args = r.opt_text();
  m.recommended = r.boolean();
  m.ordering = r.i32();
  m.created_at = r.opt_text();
  m.updated_at = r.opt_text();
  if (auto done = r.finish(); !done) return std::unexpected(done.error());
  return m;
}

SqlResult<McpEnvVar> env_var_from_row(const Statement& s, int) {
  RowReader r(s);
  McpEnvVar v;
  v.id = r.i64();
  v.mcp_id = r.text();
  v.name = r.text();
  v.description = r.opt_text();
  v.is_required = r.boolean();
  v.is_secret = r.boolean();
  // Taken as stored: for a secret this is the reference, which mcp_env_var_default_value turns
  // into the value.
  v.default_value = r.opt_text();
  v.ordering = r.i32();
  v.created_at = r.opt_text();
  v.updated_at = r.opt_text();
  if (auto done = r.finish(); !done) return std::unexpected(done.error());
  return v;
}

// Adapts the shared mapper to the two-argument form the other mappers here have; the index is not
// used.
SqlResult<McpServer> server_from_row(const Statement& s, int) { return ::kivo::db::detail::mcp_server_from_row(s); }

std::unexpected<HvError> env_var_error(std::string_view text) { return hv_message("Upsert MCP env var error: " + std::string(text)); }

// The keys of the credential items that the variables chosen by `where` (bound to `values`) hold as
// their own (see mcp_env_var_default_value), read before those rows are deleted. A reference to
// another variable's item is plain text and never leads to a removal.
template <class T>
SqlResult<void> own_items(Connection& c, const std::string& where, const std::vector<T>& values, std::vector<std::string>& out) {
  auto st = c.prepare("SELECT id, default_value FROM mcp_env_vars" + where);
  if (!st) return std::unexpected(st.error());
  int i = 0;
  // Parameters count from 1, hence the increment before use, while the columns read below count
  // from 0. With no values, `where` must hold no placeholders.
  for (const T& v : values) {
    if (auto r = st->bind(++i, v); !r) return r;
  }
  for (;;) {
    auto has = st->step();
    if (!has) return std::unexpected(has.error());
    if (!*has) return {};
    auto id = st->get<int64_t>(0);
    if (!id) return std::unexpected(id.error());
    std::string key = mcp_env_var_key(*id);
    // Row 7 holding the reference to "mcp_env_var/7" adds that key. Row 8 holding the same text
    // adds nothing, so deleting row 8 leaves the item of row 7 in place.
    if (st->text_view(1) == credentials::reference_to(key)) out.push_back(std::move(key));
  }
}

// Deletes the rows of `table` chosen by `where` after reading the credential items of the variables
// that go with them (`vars_where`), in one step; the items are queued only when the rows are gone.
template <class T>
HvExpected<void> delete_with_items(KivoDb& db, std::string_view table, const std::string& where, const std::string& vars_where,
                                   const std::vector<T>& values, std::string_view prefix, credentials::PendingRemovals& removals) {
  // `values` is bound to both clauses, so `where` and `vars_where` need the same number of
  // placeholders.
  auto& c = db.conn();
  std::vector<std::string> keys;
  auto done = atomically(
      c,
      [&]() -> HvExpected<void> {
        // Starts empty on each run of the block, so a repeated run cannot list a key twice.
        keys.clear();
        // This must come before the delete: afterwards the rows that name the items can no longer
        // be read.
        if (auto r = own_items(c, vars_where, values, keys); !r) return fail_with(prefix, r.error());
        if (auto r = run_with_list(c, "DELETE FROM " + std::string(table) + where, values); !r) return fail_with(prefix, r.error());
        return {};
      },
      prefix, prefix);
  if (!done) return done;
  for (auto& k : keys) removals.add(std::move(k));
  return {};
}

// Writes the variable; returns the credential-store key that no row refers to any more, if any,
// for the caller to remove once the row is durable. Without a store the caller has stored the
// secret already (outside the transaction this runs in), and no store is called.
HvExpected<std::optional<std::string>> write_env_var(KivoDb& db, credentials::CredentialStore* store, const RegistryMcpEnvVar& row) {
  auto& c = db.conn();
  const std::string key = mcp_env_var_key(row.id);
  const std::string reference = credentials::reference_to(key);
  // Read before the upsert, which overwrites the old default value.
  auto before = c.query_value<std::optional<std::string>>("SELECT default_value FROM mcp_env_vars WHERE id = ?", row.id);
  if (!before) return fail_with("Upsert MCP env var error: ", before.error());
  // False when there is no row, when the column is NULL, and when it holds other text, so only a
  // variable that owned its item can leave one behind.
  const bool had_item = before->has_value() && **before == reference;

  // A plain variable keeps its text in the column and a secret without a default stays NULL; a
  // secret with a default gets the reference, so its value does not reach the database.
  OptText column = row.default_value;
  if (row.is_secret && row.default_value) {
    if (store != nullptr) {
      // The item is set before the row is written, so the row does not refer to an item that is
      // not there yet.
      if (auto r = store->set(key, *row.default_value); !r) return env_var_error(r.error().to_string());
    }
    column = reference;
  }
  if (auto r = write(c,
                     "INSERT INTO mcp_env_vars (id, mcp_id, name, description, is_required, is_secret, default_value, ordering, "
                     "created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
                     "ON CONFLICT(id) DO UPDATE SET mcp_id = excluded.mcp_id, name = excluded.name, "
                     "description = excluded.description, is_required = excluded.is_required, is_secret = excluded.is_secret, "
                     "default_value = excluded.default_value, ordering = excluded.ordering, created_at = excluded.created_at, "
                     "updated_at = excluded.updated_at",
                     "Upsert MCP env var error: ", row.id, row.mcp_id, row.name, row.description, row.is_required, row.is_secret,
                     column, row.ordering, row.created_at, row.updated_at);
      !r) {
    return std::unexpected(r.error());
  }
  // If variable 7 was secret and now arrives as plain "x", the column becomes "x" and
  // "mcp_env_var/7" is returned. The same holds when its default is now missing. If it is still a
  // secret with a default, the new value sits under the same key and nothing is returned.
  if (had_item && column != reference) return std::optional<std::string>(key);
  return std::optional<std::string>{};
}

}  // namespace

HvExpected<std::vector<Mcp>> get_mcps(KivoDb& db) {
  return read_list(db.conn(),
                   "SELECT id, name, description, icon_url, repository_url, setup_url, category, auth_type, transport_type, "
                   "transport_url, transport_command, transport_args, recommended, ordering, created_at, updated_at "
                   "FROM mcps ORDER BY ordering ASC, id ASC",
                   kCatalogueList, mcp_from_row);
}

HvExpected<std::vector<McpEnvVar>> get_mcp_env_vars(KivoDb& db, const std::string& mcp_id) {
  static const std::string sql = std::string(kEnvVarColumns) + " WHERE mcp_id = ? ORDER BY ordering ASC, id ASC";
  return read_list(db.conn(), sql, kCatalogueList, env_var_from_row, mcp_id);
}

HvExpected<std::vector<McpEnvVar>> get_all_mcp_env_vars(KivoDb& db) {
  // Sorting by `mcp_id` first puts the variables of one server next to each other, in the same
  // order get_mcp_env_vars gives.
  static const std::string sql = std::string(kEnvVarColumns) + " ORDER BY mcp_id ASC, ordering ASC, id ASC";
  return read_list(db.conn(), sql, kCatalogueList, env_var_from_row);
}

HvExpected<std::vector<McpServer>> get_all_mcp_servers(KivoDb& db) {
  return read_list(db.conn(), "SELECT id, name, server_type, config_json, created_at FROM mcp_servers ORDER BY name",
                   {"Query error: ", "Query error: "}, server_from_row);
}

// On a conflict each column but the id is overwritten, `created_at` included, so nothing written
// locally to such a row survives the next upsert.
HvExpected<void> upsert_mcp(KivoDb& db, const RegistryMcp& row) {
  return write(db.conn(),
               "INSERT INTO mcps (id, name, description, icon_url, repository_url, setup_url, category, auth_type, transport_type, "
               "transport_url, transport_command, transport_args, recommended, ordering, created_at, updated_at) "
               "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
               "ON CONFLICT(id) DO UPDATE SET name = excluded.name, description = excluded.description, "
               "icon_url = excluded.icon_url, repository_url = excluded.repository_url, setup_url = excluded.setup_url, "
               "category = excluded.category, auth_type = excluded.auth_type, transport_type = excluded.transport_type, "
               "transport_url = excluded.transport_url, transport_command = excluded.transport_command, "
               "transport_args = excluded.transport_args, recommended = excluded.recommended, ordering = excluded.ordering, "
               "created_at = excluded.created_at, updated_at = excluded.updated_at",
               "Upsert MCP error: ", row.id, row.name, row.description, row.icon_url, row.repository_url, row.setup_url,
               row.category, row.auth_type, row.transport_type, row.transport_url, row.transport_command, row.transport_args,
               row.recommended, row.ordering, row.created_at, row.updated_at);
}

HvExpected<void> delete_mcps_not_in(KivoDb& db, const std::vector<std::string>& keep_ids, credentials::PendingRemovals& removals) {
  // The variables of a deleted server go with it by cascade, so their items are read first.
  const std::string not_in = keep_ids.empty() ? "" : " NOT IN (" + placeholders(keep_ids.size()) + ")";
  // Both clauses share one NOT IN list: the first picks servers by `id`, the second picks their
  // variables by `mcp_id`. An empty `keep_ids` leaves both clauses empty, which deletes every
  // server.
  return delete_with_items(db, "mcps", not_in.empty() ? "" : " WHERE id" + not_in, not_in.empty() ? "" : " WHERE mcp_id" + not_in,
                           keep_ids, "Delete MCPs error: ", removals);
}

HvExpected<void> delete_mcps_not_in(KivoDb& db, const std::vector<std::string>& keep_ids) {
  // No store is passed in, so the collected keys are discarded with this list and the items stay
  // where they are.
  credentials::PendingRemovals dropped;
  return delete_mcps_not_in(db, keep_ids, dropped);
}

HvExpected<void> upsert_mcp_env_var(KivoDb& db, const RegistryMcpEnvVar& row, credentials::PendingRemovals& removals) {
  // With a null store only the reference is written. A secret default must already have been
  // stored through store_mcp_env_var_secret, or the row would point to a missing item.
  auto stale = write_env_var(db, nullptr, row);
  if (!stale) return std::unexpected(stale.error());
  if (*stale) removals.add(std::move(**stale));
  return {};
}

HvExpected<void> store_mcp_env_var_secret(credentials::SecretWrites& secrets, const RegistryMcpEnvVar& row) {
  // The condition has to match the one in write_env_var: if that one wrote a reference where this
  // one stores nothing, the row would refer to an item that was never set.
  if (!row.is_secret || !row.default_value) return {};
  if (auto r = secrets.set(mcp_env_var_key(row.id), *row.default_value); !r) return env_var_error(r.error().to_string());
  return {};
}

HvExpected<void> upsert_mcp_env_var(KivoDb& db, credentials::CredentialStore& store, const RegistryMcpEnvVar& row) {
  auto stale = write_env_var(db, &store, row);
  if (!stale) return std::unexpected(stale.error());
  // The item goes only after the row has stopped referring to it. If the removal fails, the error
  // is returned although the row is already written.
  if (*stale) {
    if (auto r = store.remove(**stale); !r) return env_var_error(r.error().to_string());
  }
  return {};
}

HvExpected<void> delete_mcp_env_vars_not_in(KivoDb& db, const std::vector<int64_t>& keep_ids,
                                            credentials::PendingRemovals& removals) {
  // One clause serves for both reading the items and deleting, since both work on `mcp_env_vars`
  // by id. An empty `keep_ids` selects every variable.
  const std::string where = keep_ids.empty() ? "" : " WHERE id NOT IN (" + placeholders(keep_ids.size()) + ")";
  return delete_with_items(db, "mcp_env_vars", where, where, keep_ids, "Delete MCP env vars error: ", removals);
}

HvExpected<void> delete_mcp_env_vars_not_in(KivoDb& db, const std::vector<int64_t>& keep_ids) {
  credentials::PendingRemovals dropped;
  return delete_mcp_env_vars_not_in(db, keep_ids, dropped);
}

// Built from the id alone, so renaming a variable keeps its item. Ownership is decided by
// comparing stored text with the reference to this key, so another format would cut existing rows
// off from their items.
std::string mcp_env_var_key(int64_t id) { return "mcp_env_var/" + std::to_string(id); }

HvExpected<OptText> mcp_env_var_default_value(const credentials::CredentialStore& store, const McpEnvVar& var) {
  // Only the variable's own reference is looked up. Plain text, NULL and a reference to another
  // variable's item come back unchanged, and `is_secret` plays no part.
  if (!var.default_value || *var.default_value != credentials::reference_to(mcp_env_var_key(var.id))) return var.default_value;
  return store.get(mcp_env_var_key(var.id));
}

HvExpected<void> write_registry_mcps(KivoDb& db, credentials::CredentialStore& store, const RegistryMcpGroup& group) {
  // The secrets first, outside the transaction: a store that waits for an unlock prompt must not
  // hold the database's write lock. They are put back if the rows cannot be written.
  credentials::SecretWrites secrets(store);
  if (group.env_vars) {
    for (const auto& v : *group.env_vars)
      if (auto r = store_mcp_env_var_secret(secrets, v); !r) return r;
  }
  credentials::PendingRemovals removals;
  auto written = atomically(
      db.conn(),
      [&]() -> HvExpected<void> {
        // Keys queued by an earlier run of the block would belong to changes that were not
        // committed.
        removals.clear();
        std::vector<std::string> mcp_ids;
        if (group.mcps) {
          for (const auto& m : *group.mcps) {
            if (auto r = upsert_mcp(db, m); !r) return r;
            mcp_ids.push_back(m.id);
          }
        }
        std::vector<int64_t> var_ids;
        if (group.env_vars) {
          for (const auto& v : *group.env_vars) {
            // The store is null because the secrets were set above, before the transaction began.
            auto stale = write_env_var(db, nullptr, v);
            if (!stale) return std::unexpected(stale.error());
            if (*stale) removals.add(std::move(**stale));
            var_ids.push_back(v.id);
          }
        }
        // Only a list the answer actually carried, with rows in it, says what is gone.
        if (!mcp_ids.empty()) {
          // With servers a and b stored and only a in the list, b is deleted and the items its
          // variables own are queued.
          if (auto r = delete_mcps_not_in(db, mcp_ids, removals); !r) return r;
        }
        if (!var_ids.empty()) {
          if (auto r = delete_mcp_env_vars_not_in(db, var_ids, removals); !r) return r;
        }
        return {};
      },
      "Begin MCP registry transaction error: ", "Commit MCP registry transaction error: ");
  if (!written) return written;
  // Reached only after the commit; the returns above leave before it, so their secrets are put
  // back.
  secrets.keep();
  // Items are removed only once no committed row can refer to them.
  removals.apply(store);
  return {};
}

HvExpected<void> init_integration_schema(KivoDb& db) {
  // The registry part is applied only when the integration part succeeded.
  if (auto r = schema::apply_integrations(db.conn()); !r) return r;
  return schema::apply_registry(db.conn());
}

}  // namespace kivo::db::harness
