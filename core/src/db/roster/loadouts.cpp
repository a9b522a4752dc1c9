/*
 * Stores agent loadouts in SQLite, together with their links to skills, MCP servers and workspace
 * tools, and holds the shared pointer to the integrations module. Loadout reads build their query
 * with `loadout_select` and decode rows with `read_loadout`, which depend on one column order.
 * Changes that need several statements run inside `atomically`, while switching the active loadout
 * is a single UPDATE. The integration functions at the end fetch the module under a mutex and then
 * call it with the database's connection, so it must have been installed first.
 */
#include "core/db/roster/loadouts.hpp"

#include <algorithm>
#include <mutex>

#include "base/json_reader.hpp"
#include "query.hpp"

namespace kivo::db::roster {

using namespace detail;

namespace {

// The order here is a contract with `read_loadout`, which consumes the columns by position.
// Adding, removing or moving a column means making the same change there, and the column list in
// `duplicate_loadout` needs the new column too or copies will lose its value.
constexpr std::string_view kLoadoutColumns =
    "id, agent_id, name, is_active, temperature, max_tokens, top_p, top_k, min_p, frequency_penalty, presence_penalty, "
    "repetition_penalty, repetition_context_size, stop_sequences, seed, reasoning, reasoning_effort, system_prompt, "
    "created_at, updated_at";

// Each call on the reader takes the next column, so the order of these assignments matters.
// Swapping `top_p` and `min_p`, for example, would still compile and would silently exchange the
// two values.
SqlResult<AgentLoadout> read_loadout(const Statement& s) {
  RowReader r(s);
  AgentLoadout l;
  l.id = r.text();
  l.agent_id = r.text();
  l.name = r.text();
  l.is_active = r.boolean();
  l.temperature = r.opt_f64();
  l.max_tokens = r.opt_i32();
  l.top_p = r.opt_f64();
  l.top_k = r.opt_i32();
  l.min_p = r.opt_f64();
  l.frequency_penalty = r.opt_f64();
  l.presence_penalty = r.opt_f64();
  l.repetition_penalty = r.opt_f64();
  l.repetition_context_size = r.opt_i32();
  l.stop_sequences = r.opt_text();
  l.seed = r.opt_i64();
  l.reasoning = r.opt_boolean();
  l.reasoning_effort = r.opt_text();
  l.system_prompt = r.opt_text();
  l.created_at = r.text();
  l.updated_at = r.text();
  // The individual reads above are not checked one by one; this is the single place where a failed
  // read is turned into an error, so it must come before the struct is returned.
  if (auto e = r.finish(); !e) return std::unexpected(e.error());
  return l;
}

// The tail is appended as raw SQL, so pass fixed text with `?` for values. "WHERE id = ?" gives
// "SELECT id, agent_id, ... FROM agent_loadouts WHERE id = ?".
std::string loadout_select(std::string_view tail) {
  std::string sql = "SELECT ";
  sql += kLoadoutColumns;
  sql += " FROM agent_loadouts ";
  sql += tail;
  return sql;
}

// Guards the pointer below and nothing more; calls made on the module run outside this lock.
std::mutex g_forwards_mutex;
// Null until `set_integration_forwards` is called, which is the state that `forwards()` reports as
// an error.
std::shared_ptr<IntegrationForwards> g_forwards;

// Turns a null pointer into an error, so callers that have checked the result can dereference the
// pointer inside without a second test.
HvExpected<std::shared_ptr<IntegrationForwards>> forwards() {
  auto f = integration_forwards();
  if (!f) return hv_message("Integrations module is not available");
  return f;
}

}  // namespace

HvExpected<std::optional<AgentLoadout>> get_loadout(KivoDb& db, const std::string& id) {
  // The static text is built once, on the first call, and reused afterwards. A loadout that does
  // not exist comes back as an empty optional, not as an error.
  static const std::string sql = loadout_select("WHERE id = ?");
  return read_one(db.conn(), sql, "Query error: ", read_loadout, id);
}

HvExpected<std::vector<AgentLoadout>> get_loadouts(KivoDb& db, const std::string& agent_id) {
  // `is_active` is stored as 0 or 1, so descending order puts the active loadout first and the
  // rest follow by name.
  static const std::string sql = loadout_select("WHERE agent_id = ? ORDER BY is_active DESC, name");
  return read_rows(db.conn(), sql, read_loadout, agent_id);
}

HvExpected<std::optional<AgentLoadout>> get_active_loadout(KivoDb& db, const std::string& agent_id) {
  static const std::string sql = loadout_select("WHERE agent_id = ? AND is_active = 1 LIMIT 1");
  return read_one(db.conn(), sql, "Query error: ", read_loadout, agent_id);
}

// The row is inserted with `is_active` 0, even when it is the agent's first loadout, so
// `set_active_loadout` has to follow if it should take effect. The returned struct is filled from
// the values written here and is not read back from the table.
HvExpected<AgentLoadout> create_loadout(KivoDb& db, const std::string& agent_id, const std::string& name) {
  AgentLoadout l;
  l.id = new_id();
  l.created_at = now();
  // Copied from `created_at` rather than taken from a second `now()`, so a new row starts with two
  // equal timestamps.
  l.updated_at = l.created_at;
  l.agent_id = agent_id;
  l.name = name;
  auto r = write(db.conn(),
                 "INSERT INTO agent_loadouts (id, agent_id, name, is_active, created_at, updated_at) VALUES (?, ?, ?, 0, ?, ?)",
                 "Insert error: ", l.id, l.agent_id, l.name, l.created_at, l.updated_at);
  if (!r) return std::unexpected(r.error());
  return l;
}

// Copies the loadout row first and its links afterwards, all inside one `atomically` call so that
// a failure part way is not kept as a half-filled copy. The copy belongs to the source's agent and
// starts inactive, which leaves the agent's current active loadout as it was.
HvExpected<AgentLoadout> duplicate_loadout(KivoDb& db, const std::string& source_id, const std::string& new_name) {
  const std::string id = new_id();
  const std::string ts = now();
  Connection& c = db.conn();
  return atomically(
      c,
      [&]() -> HvExpected<AgentLoadout> {
        // The placeholders are, in order, the new id, the new name, both timestamps and the source
        // id. Everything else is taken from the source row by the SELECT, so null tuning values
        // stay null.
        auto n = write_count(c,
                             "INSERT INTO agent_loadouts (id, agent_id, name, is_active, temperature, max_tokens, top_p, top_k, "
                             "min_p, frequency_penalty, presence_penalty, repetition_penalty, repetition_context_size, "
                             "stop_sequences, seed, reasoning, reasoning_effort, system_prompt, created_at, updated_at) "
                             "SELECT ?, agent_id, ?, 0, temperature, max_tokens, top_p, top_k, min_p, frequency_penalty, "
                             "presence_penalty, repetition_penalty, repetition_context_size, stop_sequences, seed, reasoning, "
                             "reasoning_effort, system_prompt, ?, ? FROM agent_loadouts WHERE id = ?",
                             "Insert error: ", id, new_name, ts, ts, source_id);
        if (!n) return std::unexpected(n.error());
        // An INSERT fed by a SELECT that finds no row still succeeds, with zero rows written. The
        // count is therefore the only sign that the source id is unknown.
        if (*n == 0) return hv_message("Source loadout not found");
        if (auto r = write(c,
                           "INSERT INTO loadout_skills (loadout_id, skill_id, eager) "
                           "SELECT ?, skill_id, eager FROM loadout_skills WHERE loadout_id = ?",
                           "Copy skills error: ", id, source_id);
            !r) {
          return std::unexpected(r.error());
        }
        // A row in this table means workspace tools are off. If the source has one, the SELECT
        // yields the new id and the copy is off too; if it has none, nothing is inserted and the
        // copy stays on.
        if (auto r = write(c,
                           "INSERT INTO loadout_workspace_off (loadout_id) SELECT ? FROM loadout_workspace_off WHERE loadout_id = ?",
                           "Copy workspace error: ", id, source_id);
            !r) {
          return std::unexpected(r.error());
        }
        // `allowed_tools` is copied as stored, without parsing, so a null and an empty JSON list
        // remain different in the copy.
        if (auto r = write(c,
                           "INSERT INTO loadout_mcps (loadout_id, mcp_id, allowed_tools) "
                           "SELECT ?, mcp_id, allowed_tools FROM loadout_mcps WHERE loadout_id = ?",
                           "Copy MCPs error: ", id, source_id);
            !r) {
          return std::unexpected(r.error());
        }
        // Read back on the same connection, within the transaction, so the caller gets the tuning
        // values that were copied in SQL and never passed through this function.
        auto back = get_loadout(db, id);
        if (!back) return std::unexpected(back.error());
        if (!*back) return hv_message("Failed to retrieve new loadout");
        // The first `*` opens the expected and the second the optional; both were checked just
        // above.
        return std::move(**back);
      },
      "Insert error: ", "Insert error: ");
}

HvExpected<void> rename_loadout(KivoDb& db, const std::string& id, const std::string& name) {
  return write(db.conn(), "UPDATE agent_loadouts SET name = ?, updated_at = ? WHERE id = ?", "Update error: ", name, now(), id);
}

HvExpected<void> delete_loadout(KivoDb& db, const std::string& id) {
  Connection& c = db.conn();
  // The count, the delete and the hand-over of the active flag happen under one write lock, so two
  // concurrent deletes cannot both pass the count and leave an agent with no loadout, and a crash
  // cannot leave the agent without an active one.
  return atomically(
      c,
      [&]() -> HvExpected<void> {
        // What must be known about the loadout before it is deleted: afterwards its agent and
        // active flag can no longer be read from the table.
        struct Target {
          std::string agent_id;
          bool active;
          int64_t count;
        };
        // The subquery counts all loadouts of the same agent, the one being deleted included. For
        // an agent with A active, B and C, asking about A gives active = true and count = 3.
        auto target = read_one(
            c,
            "SELECT l.agent_id, l.is_active, (SELECT COUNT(*) FROM agent_loadouts WHERE agent_id = l.agent_id) "
            "FROM agent_loadouts AS l WHERE l.id = ?",
            "Loadout not found: ",
            [](const Statement& s) -> SqlResult<Target> {
              RowReader r(s);
              // Items in braces are evaluated left to right, which matches the column order of the
              // query. As ordinary function arguments the three reads could happen in any order.
              Target t{r.text(), r.boolean(), r.i64()};
              if (auto e = r.finish(); !e) return std::unexpected(e.error());
              return t;
            },
            id);
        if (!target) return std::unexpected(target.error());
        if (!*target) return hv_message("Loadout not found: " + std::string(kNoRows));
        const Target& t = **target;
        // The count includes the target itself, so 1 means it is the last one and is refused,
        // while 2 leaves one behind.
        if (t.count < 2) return hv_message("Cannot delete the only loadout for an agent");
        if (auto r = write(c, "DELETE FROM agent_loadouts WHERE id = ?", "Delete error: ", id); !r) return r;
        // Deleting an inactive loadout leaves the active one in place, so no hand-over is needed.
        if (!t.active) return {};
        // Runs after the delete, so the removed row cannot be chosen. The lowest remaining rowid
        // wins: with A deleted and B and C at rowids 2 and 3, B takes over.
        auto next = read_one(c, "SELECT id FROM agent_loadouts WHERE agent_id = ? ORDER BY rowid LIMIT 1", "No remaining loadout: ",
                             [](const Statement& s) { return s.get<std::string>(0); }, t.agent_id);
        if (!next) return std::unexpected(next.error());
        if (!*next) return hv_message("No remaining loadout: " + std::string(kNoRows));
        // The comparison gives 1 for the chosen row and 0 for the others, so exactly one ends up
        // active. All of the agent's remaining rows get the new `updated_at`, not just the chosen
        // one.
        return write(c, "UPDATE agent_loadouts SET is_active = (id = ?), updated_at = ? WHERE agent_id = ?", "Update error: ", **next,
                     now(), t.agent_id);
      },
      "Delete error: ", "Delete error: ");
}

HvExpected<void> set_active_loadout(KivoDb& db, const std::string& loadout_id) {
  // One statement clears the agent's other loadouts and sets this one, so no reader ever sees the
  // agent with none or two active.
  auto n = write_count(db.conn(),
                       "UPDATE agent_loadouts SET is_active = (id = ?1), updated_at = ?2 "
                       "WHERE agent_id = (SELECT agent_id FROM agent_loadouts WHERE id = ?1)",
                       "Update error: ", loadout_id, now());
  if (!n) return std::unexpected(n.error());
  // For an unknown id the subquery is NULL, which equals nothing, so no row is touched. Choosing
  // the loadout that is already active still matches the agent's rows and does not end here.
  if (*n == 0) return hv_message("Loadout not found: " + std::string(kNoRows));
  return {};
}

// Sets one tuning column chosen by name. Column names cannot be bound as parameters, so the name
// has to become part of the SQL text, while the value, time and id are bound.
HvExpected<void> update_loadout_field(KivoDb& db, const std::string& loadout_id, std::string_view column, const TuningValue& value) {
  // The match is exact and case-sensitive; a name outside the list is rejected before any SQL is
  // built.
  const auto* known = std::find(std::begin(kLoadoutTuningColumns), std::end(kLoadoutTuningColumns), column);
  if (known == std::end(kLoadoutTuningColumns)) {
    return hv_fail(HvError::invalid_argument("Unsupported loadout field: " + std::string(column)));
  }
  // The column name comes from the fixed list above, never from the caller's text.
  const std::string sql = "UPDATE agent_loadouts SET " + std::string(*known) + " = ?, updated_at = ? WHERE id = ?";
  // The text differs only by column name, so the number of distinct statements to cache is limited
  // by the length of the fixed list.
  auto st = db.conn().prepare_cached(sql);
  if (!st) return fail_with("Update error: ", st.error());
  // The variant's alternative decides how the value is bound. `std::monostate` becomes SQL NULL,
  // so passing it for `top_k` clears the column and `read_loadout` then returns an empty optional
  // for it.
  SqlResult<void> bound = std::visit(
      [&](const auto& v) -> SqlResult<void> {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) return st->bind(1, null);
        else return st->bind(1, v);
      },
      value);
  if (!bound) return fail_with("Update error: ", bound.error());
  // Parameter positions start at 1 and follow the SQL text: the value is 1, the time 2 and the
  // loadout id 3. All must be bound before `run()`.
  if (auto r = st->bind(2, now()); !r) return fail_with("Update error: ", r.error());
  if (auto r = st->bind(3, loadout_id); !r) return fail_with("Update error: ", r.error());
  if (auto r = st->run(); !r) return fail_with("Update error: ", r.error());
  return {};
}

// ---- Links -------------------------------------------------------------------------------------

HvExpected<bool> workspace_tools_on(KivoDb& db, const std::string& loadout_id) {
  auto off = exists(db.conn(), "SELECT EXISTS(SELECT 1 FROM loadout_workspace_off WHERE loadout_id = ?)", loadout_id);
  if (!off) return std::unexpected(off.error());
  // The table records the "off" state, so the answer is inverted. A loadout without a row there,
  // which includes a new one, counts as on.
  return !*off;
}

HvExpected<void> set_workspace_tools(KivoDb& db, const std::string& loadout_id, bool on) {
  // Switching on removes the marker row and switching off adds it. Switching on when there is no
  // marker deletes nothing and is not an error.
  if (on) return write(db.conn(), "DELETE FROM loadout_workspace_off WHERE loadout_id = ?", "Update error: ", loadout_id);
  // Selecting the id from `agent_loadouts` means an unknown loadout inserts no marker at all,
  // instead of one that points nowhere.
  return write(db.conn(), "INSERT OR IGNORE INTO loadout_workspace_off (loadout_id) SELECT id FROM agent_loadouts WHERE id = ?",
               "Update error: ", loadout_id);
}

HvExpected<bool> agent_workspace_tools_on(KivoDb& db, const std::string& agent_id) {
  // Looks only at the active loadout's marker. An agent with no active loadout finds no row in the
  // join and is therefore reported as on.
  auto off = exists(db.conn(),
                    "SELECT EXISTS(SELECT 1 FROM agent_loadouts l JOIN loadout_workspace_off w ON w.loadout_id = l.id "
                    "WHERE l.agent_id = ? AND l.is_active = 1)",
                    agent_id);
  if (!off) return std::unexpected(off.error());
  return !*off;
}

HvExpected<void> equip_skill(KivoDb& db, const std::string& loadout_id, const std::string& skill_id) {
  // `eager` is not named, so a new link takes the table's default. Where the pair is already held
  // under a unique key, OR IGNORE keeps the existing row and its `eager` value.
  return write(db.conn(), "INSERT OR IGNORE INTO loadout_skills (loadout_id, skill_id) VALUES (?, ?)", "Insert error: ", loadout_id,
               skill_id);
}

HvExpected<void> unequip_skill(KivoDb& db, const std::string& loadout_id, const std::string& skill_id) {
  return write(db.conn(), "DELETE FROM loadout_skills WHERE loadout_id = ? AND skill_id = ?", "Delete error: ", loadout_id, skill_id);
}

HvExpected<void> set_skill_eager(KivoDb& db, const std::string& loadout_id, const std::string& skill_id, bool eager) {
  // Changes an existing link only; it does not equip the skill, so `equip_skill` has to come
  // first.
  return write(db.conn(), "UPDATE loadout_skills SET eager = ? WHERE loadout_id = ? AND skill_id = ?", "Update error: ", eager,
               loadout_id, skill_id);
}

HvExpected<std::vector<LoadoutSkill>> get_loadout_skills(KivoDb& db, const std::string& loadout_id) {
  return read_rows(db.conn(), "SELECT skill_id, eager FROM loadout_skills WHERE loadout_id = ? ORDER BY skill_id", [](const Statement& s) -> SqlResult<LoadoutSkill> {
                     RowReader r(s);
                     LoadoutSkill k{r.text(), r.boolean()};
                     if (auto e = r.finish(); !e) return std::unexpected(e.error());
                     return k;
                   },
                   loadout_id);
}

HvExpected<void> equip_mcp(KivoDb& db, const std::string& loadout_id, const std::string& mcp_id) {
  // Leaves `allowed_tools` at the column's default. `get_loadout_mcp_allowed_tools` reads a null
  // there as an empty optional.
  return write(db.conn(), "INSERT OR IGNORE INTO loadout_mcps (loadout_id, mcp_id) VALUES (?, ?)", "Insert error: ", loadout_id, mcp_id);
}

HvExpected<void> unequip_mcp(KivoDb& db, const std::string& loadout_id, const std::string& mcp_id) {
  return write(db.conn(), "DELETE FROM loadout_mcps WHERE loadout_id = ? AND mcp_id = ?", "Delete error: ", loadout_id, mcp_id);
}

HvExpected<std::vector<McpServer>> get_loadout_mcps(KivoDb& db, const std::string& loadout_id) {
  // The inner join returns only links whose server row exists. The selected columns have to stay
  // in the order `mcp_server_from_row` expects.
  return read_rows(db.conn(), "SELECT s.id, s.name, s.server_type, s.config_json, s.created_at FROM mcp_servers AS s "
                   "JOIN loadout_mcps AS m ON m.mcp_id = s.id WHERE m.loadout_id = ? ORDER BY s.name",
                   [](const Statement& s) { return ::kivo::db::detail::mcp_server_from_row(s); }, loadout_id);
}

HvExpected<std::optional<std::vector<std::string>>> get_loadout_mcp_allowed_tools(KivoDb& db, const std::string& loadout_id,
                                                                                  const std::string& mcp_id) {
  // The result nests three layers: an error, then whether a link row exists, then whether its
  // column is non-null. The checks below peel them off in that order.
  auto stored = read_one(db.conn(), "SELECT allowed_tools FROM loadout_mcps WHERE loadout_id = ? AND mcp_id = ?", "Query error: ",
                         [](const Statement& s) { return s.get<std::optional<std::string>>(0); }, loadout_id, mcp_id);
  if (!stored) return std::unexpected(stored.error());
  // A missing link and a null column both return an empty optional. A stored `[]` instead returns
  // a present, empty list, so callers must keep the two apart.
  if (!*stored || !**stored) return std::optional<std::vector<std::string>>{};
  namespace bj = base::json;
  // Expects a JSON array of strings and keeps its order and duplicates. [" read ", "", "write"]
  // becomes "read" and "write"; an item that is not a string fails the whole read.
  auto names = bj::read_text(***stored, [](const bj::Node& n) -> bj::ReadResult<std::vector<std::string>> {
    std::vector<std::string> out;
    auto r = bj::read_seq(n, [&](size_t, const bj::Node& item) -> bj::ReadResult<void> {
      auto s = bj::read_string(item);
      if (!s) return std::unexpected(s.error());
      std::string_view v = *s;
      const auto first = v.find_first_not_of(" \t\n\r\f\v");
      // An entry made only of whitespace is skipped and is not an error.
      if (first == std::string_view::npos) return {};
      // For " read " the first kept index is 1 and the last is 4, giving a length of 4 - 1 + 1 =
      // 4.
      v = v.substr(first, v.find_last_not_of(" \t\n\r\f\v") - first + 1);
      if (!is_blank(v)) out.emplace_back(v);
      return {};
    });
    if (!r) return std::unexpected(r.error());
    return out;
  });
  // Unreadable text is reported with both ids and does not fall back to the empty optional, which
  // would look the same as having no stored list.
  if (!names) {
    return hv_message("Invalid allowed_tools JSON for loadout '" + loadout_id + "' MCP '" + mcp_id + "': " + names.error().to_string());
  }
  return std::optional<std::vector<std::string>>(std::move(*names));
}

// ---- Integration forwards ----------------------------------------------------------------------

void set_integration_forwards(std::shared_ptr<IntegrationForwards> f) {
  std::lock_guard lock(g_forwards_mutex);
  // Passing null uninstalls the module. If this drops the last reference to the previous one, its
  // destructor runs while the lock is held, so it must not call back into
  // `integration_forwards()`: the mutex is not recursive.
  g_forwards = std::move(f);
}

std::shared_ptr<IntegrationForwards> integration_forwards() {
  std::lock_guard lock(g_forwards_mutex);
  // Returns a copy made under the lock, so a caller's module stays valid even when another is
  // installed during its call.
  return g_forwards;
}

HvExpected<IntegrationRef> add_integration(KivoDb& db, const NewIntegration& input) {
  auto f = forwards();
  if (!f) return std::unexpected(f.error());
  // The first `*` opens the expected and `->` goes through the shared_ptr, which `forwards()` has
  // ensured is not null. The local `f` keeps the module alive for the call, as in the functions
  // below.
  return (*f)->add(db.conn(), input);
}

HvExpected<IntegrationRef> get_integration(KivoDb& db, const std::string& integration_id) {
  auto f = forwards();
  if (!f) return std::unexpected(f.error());
  return (*f)->get(db.conn(), integration_id);
}

HvExpected<void> equip_integration(KivoDb& db, const std::string& loadout_id, const std::string& integration_id) {
  auto f = forwards();
  if (!f) return std::unexpected(f.error());
  return (*f)->equip_to_loadout(db.conn(), loadout_id, integration_id);
}

HvExpected<void> unequip_integration(KivoDb& db, const std::string& loadout_id, const std::string& integration_id) {
  auto f = forwards();
  if (!f) return std::unexpected(f.error());
  return (*f)->unequip_from_loadout(db.conn(), loadout_id, integration_id);
}

HvExpected<std::vector<IntegrationRef>> get_loadout_integrations(KivoDb& db, const std::string& loadout_id) {
  auto f = forwards();
  if (!f) return std::unexpected(f.error());
  return (*f)->loadout_integrations(db.conn(), loadout_id);
}

HvExpected<void> delete_integration(KivoDb& db, const std::string& integration_id) {
  auto f = forwards();
  if (!f) return std::unexpected(f.error());
  // Only the module is called here; this function itself deletes no rows, so clearing any loadout
  // links is up to the implementation.
  return (*f)->remove(db.conn(), integration_id);
}

HvExpected<std::string> start_oauth_flow(KivoDb& db, const std::string& integration_id) {
  auto f = forwards();
  if (!f) return std::unexpected(f.error());
  return (*f)->start_oauth_flow(db.conn(), integration_id);
}

}  // namespace kivo::db::roster
