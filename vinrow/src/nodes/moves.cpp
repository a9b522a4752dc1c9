// Moves: proposals an agent puts before the user, stored as MOVE nodes. Every value goes into the
// statements as a bound parameter; the only text written into a statement is a fixed label.
#include <fmt/core.h>

#include <algorithm>

#include "vinrow/gql.hpp"
#include "vinrow/graph.hpp"
#include "vinrow/moves.hpp"

namespace vinrow {

using zazazizid::Value;

namespace {

// The pointer aims into the node's own storage, so it must not outlive the node. An absent
// property and one of another kind both give null, while an empty text counts as present.
const std::string* text_prop(const zazazizid::Node& node, std::string_view name) {
  const Value* v = node.get_property(name);
  return v && v->kind() == Value::Kind::String ? &v->as_string() : nullptr;
}

// Copies the text out, so the result may outlive the node. An empty text stays an empty string
// here rather than becoming nullopt.
std::optional<std::string> optional_text(const zazazizid::Node& node, std::string_view name) {
  if (const std::string* t = text_prop(node, name)) return *t;
  return std::nullopt;
}

Value text_value(std::string_view s) { return Value::string(std::string(s)); }

// Column `m` of every row read as a move, newest first.
std::vector<Move> moves_of(const QueryResult& r) {
  // Rows without the column, or whose value parse_move rejects, are skipped, so the list can be
  // shorter than the result. Moves with equal stamps keep their row order because the sort is
  // stable.
  std::vector<Move> out;
  out.reserve(r.rows.size());
  for (const auto& row : r.rows) {
    const Value* v = row.get_value("m");
    if (!v) continue;
    if (auto m = parse_move(*v)) out.push_back(std::move(*m));
  }
  // RFC 3339 stamps with +00:00 order by time byte by byte ('+' sorts before the '.' of a fraction).
  std::stable_sort(out.begin(), out.end(), [](const Move& a, const Move& b) { return a.created_at > b.created_at; });
  return out;
}

}  // namespace

// Six texts are required and a node lacking one is no move at all; the remaining properties may be
// missing. Callers get nullopt rather than an error, so one malformed node does not spoil a whole
// listing.
std::optional<Move> parse_move(const Value& value) {
  if (value.kind() != Value::Kind::Node) return std::nullopt;
  const zazazizid::Node& node = value.as_node();
  if (node.properties.empty()) return std::nullopt;
  const std::string* id = text_prop(node, "id");
  const std::string* title = text_prop(node, "title");
  const std::string* lede = text_prop(node, "lede");
  const std::string* context = text_prop(node, "context");
  const std::string* blocks = text_prop(node, "blocks");
  const std::string* created_at = text_prop(node, "created_at");
  // These are pointer tests: a property holding "" passes, one that is null or a number does not.
  if (!id || !title || !lede || !context || !blocks || !created_at) return std::nullopt;
  Move m;
  m.id = *id;
  m.agent_id = optional_text(node, "agent_id");
  m.title = *title;
  m.lede = *lede;
  m.context = *context;
  m.blocks = *blocks;
  // The fallback matches the status create_move writes.
  m.status = optional_text(node, "status").value_or("pending");
  m.created_at = *created_at;
  m.made_by = optional_text(node, "made_by");
  m.made_at = optional_text(node, "made_at");
  m.response = optional_text(node, "response");
  return m;
}

Result<bool> Graph::move_exists_by_id(std::string_view id) const {
  auto r = query("MATCH (m:MOVE {id: $id}) RETURN m.id", {{"id", text_value(id)}});
  if (!r) return std::unexpected(r.error());
  return !r->rows.empty();
}

Result<void> Graph::create_move(std::string_view id, std::optional<std::string_view> agent_id, std::string_view title,
                                std::string_view lede, std::string_view context, std::string_view blocks) const {
  // Checked before the insert, so a taken id comes back as already_exists and nothing is written.
  auto exists = node_exists(id);
  if (!exists) return std::unexpected(exists.error());
  if (*exists) return std::unexpected(VinrowError::already_exists(fmt::format("ID '{}' already exists", id)));
  // Without an agent the property is bound as null; parse_move finds no text there and reads it
  // back as nullopt. The made_by, made_at and response properties are left out until update_move
  // or make_move sets them.
  auto r = query(
      "INSERT (:MOVE {id: $id, agent_id: $agent_id, title: $title, lede: $lede, context: $context, blocks: $blocks, "
      "status: 'pending', created_at: $created_at})",
      {{"id", text_value(id)},
       {"agent_id", agent_id ? text_value(*agent_id) : Value::null()},
       {"title", text_value(title)},
       {"lede", text_value(lede)},
       {"context", text_value(context)},
       {"blocks", text_value(blocks)},
       {"created_at", text_value(now_timestamp())}});
  if (!r) return std::unexpected(r.error());
  return {};
}

namespace {

// Update, make and delete call this first, because a MATCH that finds nothing changes nothing and
// reports no error; the caller would take an unknown id for success.
Result<void> require_move(const Graph& g, std::string_view id) {
  auto exists = g.move_exists_by_id(id);
  if (!exists) return std::unexpected(exists.error());
  if (!*exists) return std::unexpected(VinrowError::not_found(fmt::format("Move '{}' not found", id)));
  return {};
}

}  // namespace

// Changes just the properties whose arguments are given. The SET list and its parameters grow
// together in assign, so a placeholder always has its value.
Result<void> Graph::update_move(std::string_view id, std::optional<std::string_view> blocks,
                                std::optional<std::string_view> status, std::optional<std::string_view> made_by,
                                std::optional<std::string_view> response) const {
  if (auto r = require_move(*this, id); !r) return r;
  QueryParams params;
  std::string sets;
  // The property name doubles as the parameter name, so it must be one of the fixed names below,
  // used once, and not "id", which the MATCH needs. With blocks and status given, sets becomes
  // "m.blocks = $blocks, m.status = $status".
  auto assign = [&](std::string_view property, std::string_view value) {
    if (!sets.empty()) sets += ", ";
    sets += fmt::format("m.{} = ${}", property, property);
    params.emplace(std::string(property), text_value(value));
  };
  if (blocks) assign("blocks", *blocks);
  if (status) assign("status", *status);
  // Who made the move and when are written together. The status is not touched by this: a caller
  // who gives made_by alone leaves it as it was.
  if (made_by) {
    assign("made_by", *made_by);
    assign("made_at", now_timestamp());
  }
  if (response) assign("response", *response);
  // Nothing to change is a success, though an unknown id has already failed above. Going on would
  // send a SET with no assignments.
  if (sets.empty()) return {};
  params.emplace("id", text_value(id));
  auto r = query("MATCH (m:MOVE {id: $id}) SET " + sets, std::move(params));
  if (!r) return std::unexpected(r.error());
  return {};
}

// Unlike update_move, this always writes made_by, made_at and status, with "made" as the status
// when none is given. A response already stored stays when the argument is absent.
Result<void> Graph::make_move(std::string_view id, std::string_view made_by, std::optional<std::string_view> status,
                              std::optional<std::string_view> response) const {
  if (auto r = require_move(*this, id); !r) return r;
  std::string statement = "MATCH (m:MOVE {id: $id}) SET m.made_by = $made_by, m.made_at = $made_at, m.status = $status";
  QueryParams params{{"id", text_value(id)},
                     {"made_by", text_value(made_by)},
                     {"made_at", text_value(now_timestamp())},
                     {"status", text_value(status.value_or("made"))}};
  // Text and parameter are added under the same condition, so the statement and its bindings stay
  // in step.
  if (response) {
    statement += ", m.response = $response";
    params.emplace("response", text_value(*response));
  }
  auto r = query(statement, std::move(params));
  if (!r) return std::unexpected(r.error());
  return {};
}

// DETACH removes the move's edges, such as those to its subjects, along with it; a plain DELETE is
// refused while a node still has edges.
Result<void> Graph::delete_move(std::string_view id) const {
  if (auto r = require_move(*this, id); !r) return r;
  auto r = query("MATCH (m:MOVE {id: $id}) DETACH DELETE m", {{"id", text_value(id)}});
  if (!r) return std::unexpected(r.error());
  return {};
}

// An error means the query failed. An empty optional means that no move has the id, or that the
// stored node lacks a text parse_move requires.
Result<std::optional<Move>> Graph::get_move(std::string_view id) const {
  auto r = query("MATCH (m:MOVE {id: $id}) RETURN m", {{"id", text_value(id)}});
  if (!r) return std::unexpected(r.error());
  if (r->rows.empty()) return std::optional<Move>();
  const Value* v = r->rows.front().get_value("m");
  if (!v) return std::optional<Move>();
  return parse_move(*v);
}

Result<std::vector<Move>> Graph::get_moves(std::optional<std::string_view> status) const {
  auto r = status ? query("MATCH (m:MOVE {status: $status}) RETURN m", {{"status", text_value(*status)}})
                  : query("MATCH (m:MOVE) RETURN m");
  if (!r) return std::unexpected(r.error());
  return moves_of(*r);
}

Result<std::vector<Move>> Graph::get_moves_by_agent(std::string_view agent_id) const {
  auto r = query("MATCH (m:MOVE {agent_id: $agent_id}) RETURN m", {{"agent_id", text_value(agent_id)}});
  if (!r) return std::unexpected(r.error());
  return moves_of(*r);
}

// A label cannot be a bound parameter, so it goes into the text. It comes from the parsed
// NodeType, not from the caller's string, and an unknown kind fails before a statement is built.
// The doubled braces are fmt's escape for single ones.
Result<std::vector<Move>> Graph::get_moves_about(std::string_view node_kind, std::string_view node_id) const {
  const auto kind = NodeType::from_str(node_kind);
  if (!kind) return std::unexpected(VinrowError::invalid_argument(fmt::format("Invalid node type '{}'", node_kind)));
  auto r = query(fmt::format("MATCH (m:MOVE)-[:ABOUT]->(n:{} {{id: $id}}) RETURN m", kind->label()), {{"id", text_value(node_id)}});
  if (!r) return std::unexpected(r.error());
  return moves_of(*r);
}

// Gives (label, id) pairs. The move itself is not checked, so an unknown id yields an empty list
// just as a move without subjects does.
Result<std::vector<std::pair<std::string, std::string>>> Graph::get_move_subjects(std::string_view move_id) const {
  auto r = query("MATCH (m:MOVE {id: $id})-[:ABOUT]->(n) RETURN n.kind AS node_kind, n.id AS node_id", {{"id", text_value(move_id)}});
  if (!r) return std::unexpected(r.error());
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& row : r->rows) {
    const Value* kind = row.get_value("node_kind");
    const Value* id = row.get_value("node_id");
    // The kind is read from the subject's `kind` property, not from its labels; a subject without
    // text in both columns is passed over.
    if (!kind || !id || kind->kind() != Value::Kind::String || id->kind() != Value::Kind::String) continue;
    const auto parsed = NodeType::from_str(kind->as_string());
    if (!parsed) continue;
    out.emplace_back(std::string(parsed->label()), id->as_string());
  }
  return out;
}

}  // namespace vinrow
