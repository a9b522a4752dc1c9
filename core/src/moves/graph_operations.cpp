// The four graph operations of callbacks.
#include "core/moves/graph_operations.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "core/events/events.hpp"
#include "vinrow/gql.hpp"
#include "vinrow/graph.hpp"
#include "vinrow/shared_graph.hpp"

namespace kivo::moves {

namespace {

using nlohmann::ordered_json;
using Outcome = std::expected<GraphOperationOutcome, std::string>;

// Node fields that hold text; a number or a boolean there would make the node unreadable.
constexpr std::string_view kTextFields[] = {"name", "description", "color", "icon", "occurs_at", "updated_at"};

// The kind text of the node bearing `id`: its kind, "entry", or "unknown".
std::string kind_text(const vinrow::Graph& graph, std::string_view id) {
  // A failed lookup counts as no match: an error from get_node_by_id falls through to the entry
  // lookup, and an error there ends in "unknown". Callers get a text in place of an error, so a
  // graph change that already succeeded is still reported as done.
  if (auto node = graph.get_node_by_id(id); node && *node) return std::string((*node)->kind().as_str());
  if (auto entry = graph.get_entry_by_id(id); entry && *entry) return "entry";
  return "unknown";
}

// Null stands for a missing key and for a value of another type alike, so {"id": 5} is refused
// with the same message as no id at all. The pointer aims into `op`, which has to outlive it and
// stay unmodified.
const std::string* string_field(const ordered_json& op, const char* key) {
  auto it = op.find(key);
  return it != op.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

// update_node pastes field names into its statement as text, and this ASCII test keeps quotes,
// spaces, dots and braces out of it. An empty name passes, since all_of is true for an empty
// range, so the caller tests for that first.
bool plain_name(std::string_view name) {
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
}

// The operation's graph calls under the lock; `lock_error` when the lock is poisoned.
template <class F>
auto locked(vinrow::SharedGraph& shared, std::string_view op, F&& f) -> std::expected<std::invoke_result_t<F, vinrow::Graph&>, std::string> {
  // The guard lives until this function returns, so the graph is unlocked again by the time the
  // caller looks at the result. Where `f` returns a result type itself, the two nest: the outer
  // error is the lock's, the inner one the graph's. That is why callers test `done` before
  // `*done`.
  auto guard = shared.lock();
  if (!guard) return std::unexpected(fmt::format("Graph lock error during {}", op));
  return f(**guard);
}

Outcome create_node(const ordered_json& op, vinrow::SharedGraph& shared) {
  const std::string* id = string_field(op, "id");
  if (!id) return std::unexpected("Graph create_node requires string field 'id'");
  const std::string* kind = string_field(op, "kind");
  if (!kind) return std::unexpected("Graph create_node requires string field 'kind'");
  nlohmann::json fields = nlohmann::json::object();
  // Everything but "op" becomes a node field, id and kind included: {"op": "create_node", "id":
  // "a", "kind": "k", "rank": 2} yields {"id": "a", "kind": "k", "rank": 2}. Dumping and parsing
  // turns the ordered_json values into the plain json type used for `fields`.
  for (auto it = op.begin(); it != op.end(); ++it)
    if (it.key() != "op") fields[it.key()] = nlohmann::json::parse(it.value().dump());
  auto done = locked(shared, "create_node", [&](vinrow::Graph& g) { return g.create_node(fields); });
  if (!done) return std::unexpected(done.error());
  if (!*done) return std::unexpected(fmt::format("create_node failed: {}", done->error().display()));
  // Fired after locked() has returned, so the event does not go out under this call's lock, and a
  // failed creation announces nothing.
  events::callback::fire(events::NodeCreated{*id, *kind});
  ordered_json data{{"operation", "create_node"}, {"id", *id}, {"kind", *kind}};
  return GraphOperationOutcome{"Graph node created", JsonText::from(data)};
}

Outcome add_edge(const ordered_json& op, vinrow::SharedGraph& shared) {
  const std::string* from = string_field(op, "from_id");
  if (!from) return std::unexpected("Graph add_edge requires string field 'from_id'");
  const std::string* to = string_field(op, "to_id");
  if (!to) return std::unexpected("Graph add_edge requires string field 'to_id'");
  const std::string* type = string_field(op, "edge_type");
  if (!type) return std::unexpected("Graph add_edge requires string field 'edge_type'");
  nlohmann::json fields = nlohmann::json::object();
  // The endpoints and the type go to g.add_edge as arguments of their own, so they are left out
  // here along with "op". What remains is passed as the edge's fields and may be an empty object.
  for (auto it = op.begin(); it != op.end(); ++it)
    if (it.key() != "op" && it.key() != "from_id" && it.key() != "to_id" && it.key() != "edge_type")
      fields[it.key()] = nlohmann::json::parse(it.value().dump());
  struct Added {
    std::string edge_id, from_kind, to_kind;
  };
  // Both endpoint kinds are read under the same lock as the insert, so no other lock holder can
  // change or remove a node between the two steps.
  auto done = locked(shared, "add_edge", [&](vinrow::Graph& g) -> vinrow::Result<Added> {
    auto edge = g.add_edge(*from, *to, *type, fields);
    if (!edge) return std::unexpected(edge.error());
    return Added{std::move(*edge), kind_text(g, *from), kind_text(g, *to)};
  });
  if (!done) return std::unexpected(done.error());
  if (!*done) return std::unexpected(fmt::format("add_edge failed: {}", done->error().display()));
  const Added& a = **done;
  events::callback::fire(events::EdgeAdded{a.edge_id, a.from_kind, *from, a.to_kind, *to});
  ordered_json data{{"operation", "add_edge"}, {"edge_id", a.edge_id}, {"from_id", *from}, {"to_id", *to}, {"edge_type", *type}};
  return GraphOperationOutcome{"Graph edge added", JsonText::from(data)};
}

// Checks the fields and builds a single statement before taking the lock. A refused name or value
// returns from the loop, so a bad third field leaves the first two unapplied as well.
Outcome update_node(const ordered_json& op, vinrow::SharedGraph& shared) {
  const std::string* id = string_field(op, "id");
  if (!id) return std::unexpected("Graph update_node requires string field 'id'");
  auto fields = op.find("fields");
  if (fields == op.end() || !fields->is_object()) return std::unexpected("Graph update_node requires object field 'fields'");
  // With no fields `sets` would stay empty and the statement would end right after SET.
  if (fields->empty()) return std::unexpected("Graph update_node requires at least one field update");
  vinrow::gql::Params params;
  const std::string id_ref = params.add_text(*id);
  std::string sets;
  for (auto it = fields->begin(); it != fields->end(); ++it) {
    const std::string& name = it.key();
    if (name.empty()) return std::unexpected("Graph update field name must not be empty");
    if (!plain_name(name)) return std::unexpected(fmt::format("Graph update field name '{}' contains unsupported characters", name));
    if (std::find(std::begin(kProtectedNodeFields), std::end(kProtectedNodeFields), name) != std::end(kProtectedNodeFields))
      return std::unexpected(fmt::format("Graph update field '{}' cannot be changed", name));
    const ordered_json& v = it.value();
    // Null, arrays and objects get past this test even for text fields: null is bound as null, and
    // the other two are stored as their JSON text.
    if ((v.is_number() || v.is_boolean()) &&
        std::find(std::begin(kTextFields), std::end(kTextFields), name) != std::end(kTextFields))
      return std::unexpected(fmt::format("Graph update field '{}' must be a string, got '{}'", name, v.dump()));
    // Example: "x" stays a string, true a boolean, 3 goes through bound_value, and ["a", "b"]
    // becomes the text ["a","b"]. The replace handler puts U+FFFD where the text is not valid
    // UTF-8; the default handler would throw there.
    zazazizid::Value value = zazazizid::Value::null();
    if (v.is_string()) value = zazazizid::Value::string(v.get<std::string>());
    else if (v.is_boolean()) value = zazazizid::Value::boolean(v.get<bool>());
    else if (v.is_number()) value = vinrow::gql::bound_value(nlohmann::json::parse(v.dump()));
    else if (!v.is_null()) value = zazazizid::Value::string(v.dump(-1, ' ', false, ordered_json::error_handler_t::replace));
    // Fields name and rank give "n.name = P1, n.rank = P2", where P1 and P2 are the references
    // that params.add returned. The values themselves stay out of the statement text.
    if (!sets.empty()) sets += ", ";
    sets += fmt::format("n.{} = {}", name, params.add(std::move(value)));
  }
  // Doubled braces are fmt's escape for literal ones, so the pattern reads (n {id: P0}) with P0
  // being `id_ref`.
  const std::string statement = fmt::format("MATCH (n {{id: {}}}) SET {}", id_ref, sets);
  auto done = locked(shared, "update_node", [&](vinrow::Graph& g) -> vinrow::Result<std::string> {
    // A MATCH that finds nothing is not an error, so without this test updating an absent id would
    // look like a success. Test and query share one lock, which keeps the node from vanishing in
    // between.
    auto exists = g.node_exists(*id);
    if (!exists) return std::unexpected(exists.error());
    if (!*exists) return std::unexpected(vinrow::VinrowError::not_found(fmt::format("Node '{}' not found", *id)));
    if (auto r = g.query(statement, params.take()); !r) return std::unexpected(r.error());
    return kind_text(g, *id);
  });
  if (!done) return std::unexpected(done.error());
  if (!*done) return std::unexpected(fmt::format("update_node failed: {}", done->error().display()));
  events::callback::fire(events::NodeUpdated{*id, **done});
  ordered_json data{{"operation", "update_node"}, {"id", *id}};
  return GraphOperationOutcome{"Graph node updated", JsonText::from(data)};
}

Outcome delete_node(const ordered_json& op, vinrow::SharedGraph& shared) {
  const std::string* id = string_field(op, "id");
  if (!id) return std::unexpected("Graph delete_node requires string field 'id'");
  auto done = locked(shared, "delete_node", [&](vinrow::Graph& g) -> vinrow::Result<std::string> {
    auto exists = g.node_exists(*id);
    if (!exists) return std::unexpected(exists.error());
    if (!*exists) return std::unexpected(vinrow::VinrowError::not_found(fmt::format("Node '{}' not found", *id)));
    // Read before the delete, because afterwards kind_text could no longer find the node to name
    // its kind in NodeDeleted.
    std::string kind = kind_text(g, *id);
    // DETACH removes the node's edges together with it; a plain DELETE is refused while edges are
    // still attached.
    if (auto r = g.query("MATCH (n {id: $id}) DETACH DELETE n", {{"id", zazazizid::Value::string(*id)}}); !r)
      return std::unexpected(r.error());
    return kind;
  });
  if (!done) return std::unexpected(done.error());
  if (!*done) return std::unexpected(fmt::format("delete_node failed: {}", done->error().display()));
  events::callback::fire(events::NodeDeleted{*id, **done});
  ordered_json data{{"operation", "delete_node"}, {"id", *id}};
  return GraphOperationOutcome{"Graph node deleted", JsonText::from(data)};
}

}  // namespace

std::expected<GraphOperationOutcome, std::string> execute_graph_operation(const JsonText& operation,
                                                                         vinrow::SharedGraph& graph) {
  // The handlers hold string_field pointers into this object until they return, so it has to stay
  // alive across the dispatch below.
  const ordered_json op = operation.value();
  if (!op.is_object()) return std::unexpected("Graph operation must be an object");
  const std::string* name = string_field(op, "op");
  if (!name) return std::unexpected("Graph operation missing required string field 'op'");
  // Names match exactly, case included: "Create_Node" ends in the unknown operation error.
  if (*name == "create_node") return create_node(op, graph);
  if (*name == "add_edge") return add_edge(op, graph);
  if (*name == "update_node") return update_node(op, graph);
  if (*name == "delete_node") return delete_node(op, graph);
  return std::unexpected(fmt::format("Unknown graph operation '{}'", *name));
}

}  // namespace kivo::moves
