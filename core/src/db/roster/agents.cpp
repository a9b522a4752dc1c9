/*
 * Stores and changes agents in the SQLite table agents, together with the default loadout an agent
 * needs and the updates offered to it by a registry. Reads share one column list and one row
 * reader, so an Agent is filled the same way whichever query finds it. Changes that touch several
 * rows, or that read before they write, run inside atomically(), so they take effect together or
 * not at all. An offered update is kept as JSON text on the agent's row until its fields are
 * accepted, it is cleared, or a registry upsert replaces the agent's data. Timestamps are taken
 * once per operation where several rows or columns should agree.
 */
#include "core/db/roster/agents.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "base/text.hpp"
#include "base/json_nesting.hpp"
#include "core/db/roster/catalogue.hpp"
#include "core/db/roster/compute.hpp"
#include "query.hpp"

namespace kivo::db::roster {

using namespace detail;

namespace {
// Declared ahead because accept_agent_pending_fields calls it before its body appears. The unnamed
// namespaces of one source file are the same namespace, so this and the later definition are one
// function.
HvExpected<void> accept_pending_locked(Connection& c, const std::string& agent_id, const std::vector<std::string>& fields);
}  // namespace

namespace {

// The 17 columns of an Agent, in record order. provider_id predates its NOT NULL default in some
// databases, so NULL reads as the local engine.
constexpr std::string_view kAgentColumns =
    "id, name, avatar_ref, accent_color, evolution_tier, level, xp, avatar_tintable, source, party_slot, "
    "COALESCE(provider_id, 'ambrel'), backend_model, backend_endpoint, model_id, harness_id, created_at, updated_at";

// Reads by position: each call takes the next column, so the order of these lines must follow
// kAgentColumns exactly. Swapping two text columns would go unnoticed and mix up their values.
SqlResult<Agent> read_agent(const Statement& s) {
  RowReader r(s);
  Agent a;
  a.id = r.text();
  a.name = r.text();
  a.avatar_ref = r.text();
  a.accent_color = r.opt_text();
  a.evolution_tier = r.i32();
  a.level = r.i32();
  a.xp = r.f64();
  a.avatar_tintable = r.boolean();
  a.source = r.text();
  a.party_slot = r.opt_i32();
  // Can be read as plain text because the column list replaces NULL with the local engine's id.
  a.provider_id = r.text();
  a.backend_model = r.opt_text();
  a.backend_endpoint = r.opt_text();
  a.model_id = r.opt_text();
  a.harness_id = r.opt_text();
  a.created_at = r.text();
  a.updated_at = r.text();
  // Errors from the reads above are looked at once, here, so the Agent must not be used before
  // this check.
  if (auto e = r.finish(); !e) return std::unexpected(e.error());
  return a;
}

// Puts a WHERE or ORDER BY tail behind the shared column list. The tail goes into the SQL as it
// stands, so it should be fixed text, with values left as ? and bound by the caller.
std::string agent_select(std::string_view tail) {
  std::string sql = "SELECT ";
  sql += kAgentColumns;
  sql += " FROM agents ";
  sql += tail;
  return sql;
}

// Adds an active loadout without checking for others. create_agent_full can call it directly
// because the agent is new; for an agent that may already exist, go through
// ensure_default_loadout.
HvExpected<void> insert_default_loadout(Connection& c, const std::string& loadout_id, const std::string& agent_id,
                                        const std::string& ts) {
  return write(c,
               "INSERT INTO agent_loadouts (id, agent_id, name, is_active, created_at, updated_at) "
               "VALUES (?, ?, 'Default', 1, ?, ?)",
               "Insert loadout error: ", loadout_id, agent_id, ts, ts);
}

// Gives the agent an active "Default" loadout when it has no loadout at all.
HvExpected<void> ensure_default_loadout(Connection& c, const std::string& agent_id, const std::string& ts) {
  auto any = exists(c, "SELECT EXISTS(SELECT 1 FROM agent_loadouts WHERE agent_id = ?)", agent_id);
  if (!any) return std::unexpected(any.error());
  // Any loadout counts, even an inactive one, so a user's own choice is never overridden and
  // repeated calls add nothing.
  if (*any) return {};
  return insert_default_loadout(c, new_id(), agent_id, ts);
}

// Makes a table or column name fit to be put into SQL text, since names cannot be bound as
// parameters. Inner quotes are doubled: a"b becomes "a""b".
std::string quote_identifier(std::string_view name) {
  std::string out = "\"";
  for (char ch : name) {
    if (ch == '"') out += '"';
    out += ch;
  }
  out += '"';
  return out;
}

// One column that refers to an agent's id, with the text that opens the error message if rewriting
// it fails.
struct AgentReference {
  std::string table;
  std::string column;
  int rank;  // the order in which the references are rewritten
  std::string prefix;
};

// Known references get their place in the table as rank, 0 to 4. Any other gets rank 5, after all
// of these, and a prefix made from its names, so a table added to the schema later is still
// rewritten with a readable error.
AgentReference describe_reference(std::string table, std::string column) {
  struct Known {
    std::string_view table, column, prefix;
  };
  static constexpr Known kKnown[] = {
      {"agent_loadouts", "agent_id", "Rekey loadouts error: "},
      {"agent_a2a_peers", "agent_id", "Rekey A2A source peers error: "},
      {"agent_a2a_peers", "peer_agent_id", "Rekey A2A peer references error: "},
      {"conversation_participants", "agent_id", "Rekey conversation participants error: "},
      {"default_assignments", "agent_id", "Rekey default assignments error: "},
  };
  for (int i = 0; i < static_cast<int>(std::size(kKnown)); ++i) {
    if (kKnown[i].table == table && kKnown[i].column == column) {
      return {std::move(table), std::move(column), i, std::string(kKnown[i].prefix)};
    }
  }
  // The message has to be built before the next line moves both names away.
  std::string prefix = "Rekey " + table + "." + column + " error: ";
  return {std::move(table), std::move(column), static_cast<int>(std::size(kKnown)), std::move(prefix)};
}

// Every column of every table whose foreign key points at agents(id).
HvExpected<std::vector<AgentReference>> agent_references(Connection& c) {
  // The references are read from the live schema, so they also cover tables this code does not
  // know by name. SQLite reports a NULL "to" when a foreign key names no target column, which
  // means the primary key, so that case is accepted as well as 'id'.
  auto refs = read_rows(
      c,
      "SELECT m.name, f.\"from\" FROM sqlite_master AS m, pragma_foreign_key_list(m.name) AS f "
      "WHERE m.type = 'table' AND f.\"table\" = 'agents' AND (f.\"to\" IS NULL OR f.\"to\" = 'id') "
      "ORDER BY m.name, f.id, f.seq",
      [](const Statement& s) -> SqlResult<AgentReference> {
        RowReader r(s);
        std::string table = r.text();
        std::string column = r.text();
        if (auto e = r.finish(); !e) return std::unexpected(e.error());
        return describe_reference(std::move(table), std::move(column));
      });
  if (!refs) return refs;
  // The sort has to be stable: references of rank 5 tie, and they keep the order by table name the
  // query gave them.
  std::stable_sort(refs->begin(), refs->end(), [](const auto& a, const auto& b) { return a.rank < b.rank; });
  return refs;
}

}  // namespace

// Inserts the agent's row alone, without a loadout. The returned Agent is the struct filled in
// here, not a row read back, so the columns the INSERT leaves out are not looked up.
HvExpected<Agent> create_agent(KivoDb& db, const std::string& name, const std::string& avatar_ref, const std::string& source,
                               const std::string& provider_id) {
  Agent a;
  a.id = new_id();
  a.created_at = now();
  a.updated_at = a.created_at;
  a.name = name;
  a.avatar_ref = avatar_ref;
  a.source = source;
  a.provider_id = provider_id;
  auto r = write(db.conn(),
                 "INSERT INTO agents (id, name, avatar_ref, source, provider_id, created_at, updated_at) "
                 "VALUES (?, ?, ?, ?, ?, ?, ?)",
                 "Insert error: ", a.id, a.name, a.avatar_ref, a.source, a.provider_id, a.created_at, a.updated_at);
  if (!r) return std::unexpected(r.error());
  return a;
}

namespace {

// The values an agent gets for what its creator or editor left out.
struct ResolvedFields {
  int32_t level;
  double xp;
  bool avatar_tintable;
  std::string provider_id;
};

// Used for both creation and editing, so an edit that leaves out the level writes 1 over the
// stored one, and likewise 0 for xp. An editor that wants to keep these values must send them.
ResolvedFields resolve(const CreateAgentConfig& f) {
  return ResolvedFields{f.level.value_or(1), f.xp.value_or(0.0), f.avatar_tintable.value_or(false),
                        f.provider_id.value_or("ambrel")};
}

}  // namespace

// Ids, timestamp and the catalog link are settled before the transaction begins, so a failed
// lookup ends the call with nothing written.
HvExpected<Agent> create_agent_full(KivoDb& db, const CreateAgentConfig& f) {
  const ResolvedFields v = resolve(f);
  Agent a;
  a.id = new_id();
  const std::string loadout_id = new_id();
  a.created_at = now();
  a.updated_at = a.created_at;
  a.name = f.name;
  a.avatar_ref = f.avatar_ref;
  a.accent_color = f.accent_color;
  a.level = v.level;
  a.xp = v.xp;
  a.avatar_tintable = v.avatar_tintable;
  a.provider_id = v.provider_id;
  a.backend_model = f.backend_model;
  // Repeated as a literal in the INSERT below; the two must agree, because the struct is returned
  // without being read back.
  a.source = "user";
  // The model named is linked to its catalog entry, so that what the catalog knows of it (the
  // parameters it refuses, its context, its capabilities) applies; a model the catalog does not
  // know stays as typed, unlinked.
  auto linked = find_catalog_model(db, a.provider_id, a.backend_model);
  if (!linked) return std::unexpected(linked.error());
  a.model_id = *linked;
  Connection& c = db.conn();
  // The agent and its loadout are stored together: if the loadout cannot be inserted, the agent is
  // not left behind without one.
  return atomically(c, [&]() -> HvExpected<Agent> {
    auto r = write(c,
                   "INSERT INTO agents (id, name, avatar_ref, accent_color, level, xp, avatar_tintable, provider_id, "
                   "backend_model, model_id, source, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 'user', ?, ?)",
                   "Insert agent error: ", a.id, a.name, a.avatar_ref, a.accent_color, a.level, a.xp, a.avatar_tintable,
                   a.provider_id, a.backend_model, a.model_id, a.created_at, a.updated_at);
    if (!r) return std::unexpected(r.error());
    if (auto l = insert_default_loadout(c, loadout_id, a.id, a.created_at); !l) return std::unexpected(l.error());
    return a;
  });
}

// Rewrites the editable fields of an agent and returns the row as stored. The endpoint has three
// cases: an empty outer optional leaves the column alone, a present one holding nothing or blank
// text clears it, and one holding text replaces it.
HvExpected<Agent> update_agent_full(KivoDb& db, const std::string& id, const CreateAgentConfig& f,
                                    const std::optional<std::optional<std::string>>& backend_endpoint) {
  const ResolvedFields v = resolve(f);
  const std::string ts = now();
  std::optional<std::string> endpoint;
  if (backend_endpoint) {
    // The text is trimmed before it is checked, and a refused address ends the call before
    // anything is written. Blank text skips the check and leaves endpoint empty, which the UPDATE
    // below stores as NULL.
    if (auto given = non_blank(*backend_endpoint)) {
      auto checked = check_endpoint_url(base::trim_unicode(*given));
      if (!checked) return std::unexpected(checked.error());
      endpoint = std::move(*checked);
    }
  }
  // A model named is linked as at creation; an agent edited without naming one (a shipped agent
  // whose model the catalog set) keeps its link.
  auto linked = find_catalog_model(db, v.provider_id, f.backend_model);
  if (!linked) return std::unexpected(linked.error());
  // Separates "no model named" from "a model the catalog does not know". Both leave linked empty,
  // but the first keeps the stored model_id, while the second sets it to NULL so that no link to
  // an earlier model remains.
  const bool keep_link = is_blank(f.backend_model);
  Connection& c = db.conn();
  return atomically(c, [&]() -> HvExpected<Agent> {
    // Sets source to 'user' whatever it was, so a registry agent counts as the user's own once
    // edited. An id that matches no row makes this statement change nothing without failing; a
    // later step reports it, at the latest the read back.
    auto r = write(c,
                   "UPDATE agents SET name = ?, avatar_ref = ?, accent_color = ?, level = ?, xp = ?, avatar_tintable = ?, "
                   "provider_id = ?, backend_model = ?, model_id = CASE WHEN ? THEN model_id ELSE ? END, updated_at = ?, "
                   "source = 'user' WHERE id = ?",
                   "Update agent error: ", f.name, f.avatar_ref, f.accent_color, v.level, v.xp, v.avatar_tintable, v.provider_id,
                   f.backend_model, keep_link, *linked, ts, id);
    if (!r) return std::unexpected(r.error());
    // A separate statement, so that an endpoint the caller did not mention stays out of the SQL
    // altogether. It runs in the same transaction as the first.
    if (backend_endpoint) {
      auto e = write(c, "UPDATE agents SET backend_endpoint = ? WHERE id = ?", "Update agent error: ", endpoint, id);
      if (!e) return std::unexpected(e.error());
    }
    if (auto l = ensure_default_loadout(c, id, ts); !l) return std::unexpected(l.error());
    // Reads over the connection that holds the open transaction, so it sees the changes made above
    // before they are committed.
    auto back = get_agent(db, id);
    if (!back) return std::unexpected(back.error());
    if (!*back) return hv_message("Agent not found after update");
    return std::move(**back);
  });
}

// Unpacks the id and the fields and leaves the endpoint argument to its default.
HvExpected<Agent> update_agent_full(KivoDb& db, const UpdateAgentConfig& config) {
  return update_agent_full(db, config.id, config.fields());
}

// Changes the name and timestamp and leaves source as it is, unlike update_agent_full. The result
// has no row count, so it does not tell whether the id existed.
HvExpected<void> update_agent(KivoDb& db, const std::string& id, const std::string& name) {
  return write(db.conn(), "UPDATE agents SET name = ?, updated_at = ? WHERE id = ?", "Update error: ", name, now(), id);
}

// Names the agents row alone; what becomes of loadouts and other rows that refer to it is decided
// by the foreign keys in the schema.
HvExpected<void> delete_agent(KivoDb& db, const std::string& id) {
  return write(db.conn(), "DELETE FROM agents WHERE id = ?", "Delete error: ", id);
}

// Two layers of result: an error means the query failed, while an empty optional means there is no
// such agent.
HvExpected<std::optional<Agent>> get_agent(KivoDb& db, const std::string& id) {
  static const std::string sql = agent_select("WHERE id = ?");
  return read_one(db.conn(), sql, "Query error: ", read_agent, id);
}

// Party members come first, by slot, then the rest by name. SQLite sorts NULL before numbers, so
// without NULLS LAST the agents outside the party would lead: slots 2, NULL, 1 come back as 1, 2,
// NULL.
HvExpected<std::vector<Agent>> get_all_agents(KivoDb& db) {
  static const std::string sql = agent_select("ORDER BY party_slot NULLS LAST, name");
  return read_rows(db.conn(), sql, read_agent);
}

HvExpected<std::vector<Agent>> get_party_agents(KivoDb& db) {
  static const std::string sql = agent_select("WHERE party_slot IS NOT NULL ORDER BY party_slot");
  return read_rows(db.conn(), sql, read_agent);
}

// Names need not be unique, so the order decides: a user's agent wins over any other, then the
// latest update, then the lowest id, which makes the answer repeatable. An older user agent "nova"
// is chosen over a newer registry agent "Nova". NOCASE ignores case for ASCII letters only.
HvExpected<std::optional<Agent>> get_agent_by_name(KivoDb& db, const std::string& name) {
  static const std::string sql = agent_select(
      "WHERE name = ? COLLATE NOCASE "
      "ORDER BY CASE source WHEN 'user' THEN 0 ELSE 1 END, updated_at DESC, id ASC LIMIT 1");
  return read_one(db.conn(), sql, "Query error: ", read_agent, name);
}

// An empty slot takes the agent out of the party, since NULL is what get_party_agents filters out.
HvExpected<void> set_party_slot(KivoDb& db, const std::string& id, std::optional<int32_t> slot) {
  return write(db.conn(), "UPDATE agents SET party_slot = ?, updated_at = ? WHERE id = ?", "Update error: ", slot, now(), id);
}

HvExpected<bool> has_any_party_slot_assignment(KivoDb& db) {
  return exists(db.conn(), "SELECT EXISTS(SELECT 1 FROM agents WHERE party_slot IS NOT NULL)");
}

// Gives an agent a new id and rewrites each foreign key column that points at it. References held
// without a declared foreign key are not found and keep the old id.
HvExpected<void> rekey_agent_id(KivoDb& db, const std::string& old_id, const std::string& new_id_text) {
  // Without this, an unchanged id would be refused below as a target that already exists. It also
  // means that an unknown id paired with itself succeeds.
  if (old_id == new_id_text) return {};
  Connection& c = db.conn();
  auto refused = [&](std::string_view why) {
    return hv_message("Cannot rekey agent id from '" + old_id + "' to '" + new_id_text + "': " + std::string(why));
  };
  // The checks run inside the write transaction so no other writer can slip in between them and
  // the rewrite.
  return atomically(
      c,
      [&]() -> HvExpected<void> {
        // References are rewritten before the agent itself, so for a while they point at an id
        // that does not exist. This setting moves the foreign key check to the commit. SQLite
        // switches it off again when the transaction ends, so it has to be set inside each one.
        if (auto r = c.exec("PRAGMA defer_foreign_keys = ON"); !r) return fail_with("Begin rekey transaction error: ", r.error());
        auto source = exists(c, "SELECT EXISTS(SELECT 1 FROM agents WHERE id = ?)", old_id);
        if (!source) return std::unexpected(source.error());
        if (!*source) return refused("source id not found");
        auto target = exists(c, "SELECT EXISTS(SELECT 1 FROM agents WHERE id = ?)", new_id_text);
        if (!target) return std::unexpected(target.error());
        if (*target) return refused("target id already exists");
        auto refs = agent_references(c);
        if (!refs) return std::unexpected(refs.error());
        for (const auto& ref : *refs) {
          const std::string column = quote_identifier(ref.column);
          // Table and column names come from the schema and are quoted, while the ids are bound as
          // values. For a loadout this gives UPDATE "agent_loadouts" SET "agent_id" = ? WHERE
          // "agent_id" = ?.
          const std::string sql = "UPDATE " + quote_identifier(ref.table) + " SET " + column + " = ? WHERE " + column + " = ?";
          if (auto r = c.execute(sql, new_id_text, old_id); !r) return fail_with(ref.prefix, r.error());
        }
        // With the agent's own row renamed, the references match again and the deferred check can
        // pass at commit.
        return write(c, "UPDATE agents SET id = ? WHERE id = ?", "Rekey agent id error: ", new_id_text, old_id);
      },
      "Begin rekey transaction error: ", "Commit rekey transaction error: ");
}

// Writes source along with the avatar, so the caller decides whether the agent now counts as the
// user's or keeps its origin.
HvExpected<void> update_agent_avatar(KivoDb& db, const std::string& id, const std::string& avatar_ref, const std::string& source) {
  return write(db.conn(), "UPDATE agents SET avatar_ref = ?, source = ?, updated_at = ? WHERE id = ?", "Update error: ", avatar_ref,
               source, now(), id);
}

// ---- Registry agents and pending updates -------------------------------------------------------

HvExpected<void> upsert_cdn_agent_from_registry(KivoDb& db, const RegistryAgent& row) {
  // One timestamp stands in for either date the registry leaves out and also dates a loadout added
  // below.
  const std::string ts = now();
  const std::string created = row.created_at.value_or(ts);
  const std::string updated = row.updated_at.value_or(ts);
  Connection& c = db.conn();
  return atomically(c, [&]() -> HvExpected<void> {
    // The parameters are numbered because ?9 and ?10 are used twice. The update must test ?9
    // itself, as excluded.level already holds the default: for a stored level of 7 and a row
    // without one, excluded.level is 1, and the CASE keeps 7. Columns missing from the update
    // list, such as avatar_ref, party_slot and created_at, keep their stored values. A waiting
    // offer is dropped, since the row has just been brought up to date.
    auto r = write(c,
                   "INSERT INTO agents (id, name, avatar_ref, accent_color, avatar_tintable, provider_id, backend_model, model_id, "
                   "harness_id, level, xp, source, pending_update, created_at, updated_at) "
                   "VALUES (?1, ?2, '', ?3, ?4, ?5, ?6, ?7, ?8, COALESCE(?9, 1), COALESCE(?10, 0.0), 'cdn', NULL, ?11, ?12) "
                   "ON CONFLICT(id) DO UPDATE SET name = excluded.name, accent_color = excluded.accent_color, "
                   "avatar_tintable = excluded.avatar_tintable, provider_id = excluded.provider_id, "
                   "backend_model = excluded.backend_model, model_id = excluded.model_id, harness_id = excluded.harness_id, "
                   "level = CASE WHEN ?9 IS NULL THEN agents.level ELSE excluded.level END, "
                   "xp = CASE WHEN ?10 IS NULL THEN agents.xp ELSE excluded.xp END, "
                   "updated_at = excluded.updated_at, source = 'cdn', pending_update = NULL",
                   "Upsert agent error: ", row.id, row.name, row.accent_color, row.avatar_tintable, row.provider_id,
                   row.backend_model, row.model_id, row.harness_id, row.level, row.xp, created, updated);
    if (!r) return r;
    // Needed for a new agent; an existing one with a loadout is left as it is.
    return ensure_default_loadout(c, row.id, ts);
  });
}

// Stores the text without parsing it and replaces an earlier offer. Text that cannot be read is
// reported later, when someone accepts fields from it.
HvExpected<void> set_agent_pending_update(KivoDb& db, const std::string& agent_id, const std::string& pending_json) {
  return write(db.conn(), "UPDATE agents SET pending_update = ?, updated_at = ? WHERE id = ?", "Set pending update error: ",
               pending_json, now(), agent_id);
}

HvExpected<std::vector<PendingAgentUpdate>> get_pending_agent_updates(KivoDb& db) {
  // The filter on NOT NULL also lets pending_update be read as plain text below. The offers are
  // returned unparsed.
  return read_rows(db.conn(), "SELECT id, pending_update FROM agents WHERE pending_update IS NOT NULL ORDER BY name", [](const Statement& s) -> SqlResult<PendingAgentUpdate> {
                     RowReader r(s);
                     PendingAgentUpdate p;
                     p.agent_id = r.text();
                     p.pending_update = r.text();
                     if (auto e = r.finish(); !e) return std::unexpected(e.error());
                     return p;
                   });
}

// Counts the rows so that an unknown agent is an error. An agent without an offer still matches
// its row, so clearing twice succeeds.
HvExpected<void> clear_agent_pending_update(KivoDb& db, const std::string& agent_id) {
  auto n = write_count(db.conn(), "UPDATE agents SET pending_update = NULL, updated_at = ? WHERE id = ?",
                       "Clear pending update error: ", now(), agent_id);
  if (!n) return std::unexpected(n.error());
  if (*n == 0) return hv_message("Agent not found: " + agent_id);
  return {};
}

HvExpected<void> accept_agent_pending_fields(KivoDb& db, const std::string& agent_id, const std::vector<std::string>& fields) {
  Connection& c = db.conn();
  // The offer is read and consumed under one write lock, so a newer offer stored in between is
  // never cleared unseen.
  return atomically(
      c, [&]() -> HvExpected<void> { return accept_pending_locked(c, agent_id, fields); }, "Query error: ", "Apply pending update error: ");
}

namespace {

// The order gives each member's position in an offer stored as an array, and must stay the same as
// the name list in read_pending_master_roster_update.
constexpr std::string_view kOfferedFields[] = {"name", "model_version_id", "accent_color", "avatar_tintable", "custom_model"};

// The stored offer without the accepted members, or nothing when none of the offered members is
// left (a null member offers nothing). The offer is an object (the registry's whole row) or an array
// of the five members in order; either keeps its other members and their order.
HvExpected<OptText> remaining_offer(const std::string& stored, const std::vector<std::string>& accepted) {
  using J = nlohmann::ordered_json;
  J offer = base::json::parse_ordered(stored, {.allow_exceptions = false});
  if (offer.is_discarded()) return hv_message("Invalid pending update JSON: unreadable offer");
  const auto is_accepted = [&](std::string_view f) { return std::find(accepted.begin(), accepted.end(), f) != accepted.end(); };
  bool left = false;
  for (size_t i = 0; i < std::size(kOfferedFields); ++i) {
    const std::string key(kOfferedFields[i]);
    if (offer.is_array()) {
      if (i >= offer.size()) continue;
      // Set to null, not removed, because removal would shift later members into the wrong
      // positions. Accepting name from ["Nova", null, "red", null, null] leaves [null, null,
      // "red", null, null].
      if (is_accepted(key)) offer[i] = nullptr;
      left = left || !offer[i].is_null();
    } else if (offer.is_object()) {
      // In an object the member can simply go. Members outside the five are kept but do not count
      // as something left: accepting name from {"id": "a1", "name": "Nova"} leaves just the id, so
      // the whole offer is finished.
      if (is_accepted(key)) offer.erase(key);
      else if (auto it = offer.find(key); it != offer.end() && !it->is_null()) left = true;
    }
  }
  // Stored as NULL, which takes the agent off the list get_pending_agent_updates returns.
  if (!left) return OptText{};
  // Invalid UTF-8 in a string is replaced while writing, where the default handler would throw.
  return OptText(offer.dump(-1, ' ', false, J::error_handler_t::replace));
}

// Applies the chosen fields of the stored offer and keeps the rest of it. It must run inside the
// caller's transaction, as it reads the offer first and writes it back shortened. All checks come
// before the single UPDATE, so a refused request changes nothing.
HvExpected<void> accept_pending_locked(Connection& c, const std::string& agent_id, const std::vector<std::string>& fields) {
  auto stored = read_one(c, "SELECT pending_update FROM agents WHERE id = ?", "Query error: ",
                         [](const Statement& s) { return s.get<std::optional<std::string>>(0); }, agent_id);
  // The three tests peel off three layers in order: the query failed, no such agent, and an agent
  // whose column is NULL. After them ***stored is the offer's text.
  if (!stored) return std::unexpected(stored.error());
  if (!*stored) return hv_message("Agent not found: " + agent_id);
  if (!**stored) return hv_message("No pending update for agent: " + agent_id);
  auto pending = read_pending_master_roster_update(***stored);
  if (!pending) return hv_message("Invalid pending update JSON: " + pending.error().detail());

  // Flags make repeated names in the request harmless, and one unknown name refuses the whole
  // request.
  bool want_name = false, want_color = false, want_tint = false, want_version = false, want_custom = false;
  for (const auto& f : fields) {
    if (f == "name") want_name = true;
    else if (f == "accent_color") want_color = true;
    else if (f == "avatar_tintable") want_tint = true;
    else if (f == "model_version_id") want_version = true;
    else if (f == "custom_model") want_custom = true;
    else return hv_fail(HvError::invalid_argument("Unsupported pending update field: " + f));
  }
  // A name or tint must really be offered before it can be accepted. The accent colour has no such
  // check: accepting one that is absent from the offer clears the stored colour.
  if (want_name && is_blank(pending->name)) return hv_message("Pending update is missing name for agent: " + agent_id);
  if (want_tint && !pending->avatar_tintable) return hv_message("Pending update is missing avatar_tintable for agent: " + agent_id);

  const OptText version = non_blank(pending->model_version_id);
  // The model to run is the custom one if it was accepted and is not blank, otherwise the offered
  // version. With version "m1" and custom "x", accepting the version sets both columns to m1,
  // accepting custom sets backend_model to x and leaves model_id alone, and accepting both gives
  // m1 and x.
  OptText backend;
  if (want_custom && !is_blank(pending->custom_model)) backend = pending->custom_model;
  else backend = version;
  const bool want_backend = want_version || want_custom;
  auto rest = remaining_offer(***stored, fields);
  if (!rest) return std::unexpected(rest.error());

  // Each column has a flag and a value, so one fixed statement serves any choice of fields, and
  // the accepted values and the shortened offer are stored in the same step. Unlike an edit, this
  // leaves source untouched.
  auto n = write_count(c,
                       "UPDATE agents SET name = CASE WHEN ?1 THEN ?2 ELSE name END, "
                       "accent_color = CASE WHEN ?3 THEN ?4 ELSE accent_color END, "
                       "avatar_tintable = CASE WHEN ?5 THEN ?6 ELSE avatar_tintable END, "
                       "model_id = CASE WHEN ?7 THEN ?8 ELSE model_id END, "
                       "backend_model = CASE WHEN ?9 THEN ?10 ELSE backend_model END, "
                       "pending_update = ?11, updated_at = ?12 WHERE id = ?13",
                       "Apply pending update error: ", want_name, pending->name, want_color, pending->accent_color, want_tint,
                       pending->avatar_tintable, want_version, version, want_backend, backend, *rest, now(), agent_id);
  if (!n) return std::unexpected(n.error());
  if (*n == 0) return hv_message("Agent not found: " + agent_id);
  return {};
}

}  // namespace

}  // namespace kivo::db::roster
