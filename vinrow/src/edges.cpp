// Typed edges: reading rows that carry an edge and the edge operations of the handle.
#include "vinrow/edges.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <unordered_set>

#include "base/ids.hpp"
#include "base/text.hpp"
#include "graph_scan.hpp"
#include "vinrow/gql.hpp"
#include "vinrow/graph.hpp"

namespace vinrow {

using nlohmann::json;
using zazazizid::Edge;
using zazazizid::Value;
using zazazizid::executor::Row;

namespace {

// A stored edge as a plain value or as a handle into the graph (whose properties are decoded one
// by one, as they are read): the same readings from either.
std::string_view storage_id(const Edge& e) { return e.id; }
std::string_view storage_id(const zazazizid::EdgeRef& e) { return e.id(); }
std::string_view label_of(const Edge& e) { return e.label; }
std::string_view label_of(const zazazizid::EdgeRef& e) { return e.label(); }

// A missing property and one of another kind both read as empty text, so an edge without stamps
// still loads.
template <class E>
std::string text_prop(const E& e, std::string_view name) {
  const auto v = e.get_property(name);
  return v && v->kind() == Value::Kind::String ? v->as_string() : std::string();
}

// The fallback of 1.0 equals the weight that add_edge stores when none is given.
template <class E>
double weight_prop(const E& e) {
  const auto v = e.get_property("weight");
  return v && v->kind() == Value::Kind::Number ? v->as_number() : 1.0;
}

// The `replace` handler swaps invalid UTF-8 for a replacement character; the default handler would
// throw while an error message is being built.
std::string compact(const json& v) { return v.dump(-1, ' ', false, json::error_handler_t::replace); }

// The pointer refers into the row, so it must not outlive it. Null stands for both a missing
// column and a value that is not a text.
const std::string* text_column(const Row& row, std::string_view name) {
  const Value* v = row.get_value(name);
  return v && v->kind() == Value::Kind::String ? &v->as_string() : nullptr;
}

// Newest first by the stored stamp texts, byte by byte; unstamped (empty) edges sort last.
void sort_newest_first(std::vector<TypedEdge>& edges) {
  // Byte order matches time order only while the stamps share one format and offset. The sort is
  // stable, so equal stamps keep the order the rows came in.
  std::stable_sort(edges.begin(), edges.end(), [](const TypedEdge& a, const TypedEdge& b) {
    return a.created_at().compare(b.created_at()) > 0;
  });
}

Result<std::vector<TypedEdge>> read_edges(const Result<QueryResult>& r) {
  if (!r) return std::unexpected(r.error());
  std::vector<TypedEdge> out;
  // Rows that do not form a typed edge are dropped without an error; only a failed query fails the
  // call.
  for (const auto& row : r->rows)
    if (auto e = typed_edge_from_row(row)) out.push_back(std::move(*e));
  return out;
}

// Field names are later written into statement text as they stand, only their values being bound,
// so this check is what limits them to the listed names. It also refuses `id`, `created_at` and
// `updated_at` from callers, since no label lists those.
Result<void> check_own_fields(EdgeType label, const json& fields) {
  const auto& own = edge_own_fields(label);
  for (auto it = fields.begin(); it != fields.end(); ++it)
    if (std::find(own.begin(), own.end(), it.key()) == own.end())
      return std::unexpected(VinrowError::invalid_argument(fmt::format("Unknown field '{}' for edge '{}'. Allowed: {}", it.key(),
                                                                       label.display(), gql::name_list(own))));
  return {};
}

// These two name the field whose JSON type validate_edge_field_types checks. A label without one
// gives nullopt, which turns that check off.
std::optional<std::string_view> number_field(EdgeType label) {
  if (label == EdgeType::Impacts || label == EdgeType::Dynamic) return "weight";
  return std::nullopt;
}
std::optional<std::string_view> bool_field(EdgeType label) {
  if (label == EdgeType::Needs) return "met";
  return std::nullopt;
}

}  // namespace

namespace {

template <class E>
EdgeBase base_fields_of(const E& edge, std::string from_id, std::string to_id) {
  EdgeBase b;
  const auto id = edge.get_property("id");
  // A text `id` property is taken even if empty; the storage id steps in when the property is
  // missing or of another kind.
  b.id = id && id->kind() == Value::Kind::String ? id->as_string() : std::string(storage_id(edge));
  b.from_id = std::move(from_id);
  b.to_id = std::move(to_id);
  b.created_at = text_prop(edge, "created_at");
  b.updated_at = text_prop(edge, "updated_at");
  return b;
}

// Accepts the forms a flag may have been stored in: "YES" and "1" read as true, "on" and "0" as
// false, the number 0.5 as true. A missing property or any other kind reads as false.
template <class E>
bool bool_prop_of(const E& edge, std::string_view name) {
  const auto v = edge.get_property(name);
  if (!v) return false;
  switch (v->kind()) {
    case Value::Kind::Boolean: return v->as_boolean();
    case Value::Kind::String: {
      const std::string s = base::ascii_lower(v->as_string());
      return s == "true" || s == "yes" || s == "1";
    }
    case Value::Kind::Number: return v->as_number() != 0;
    default: return false;
  }
}

template <class E>
std::optional<TypedEdge> typed_edge_of(const E& edge, const std::string& from, const std::string& to) {
  auto label = EdgeType::from_str(label_of(edge));
  if (!label) return std::nullopt;
  // Takes a fresh record by value and assigns only its EdgeBase part, so the fields of the derived
  // type keep their defaults until the cases below set them.
  auto with_base = [&](auto rec) {
    static_cast<EdgeBase&>(rec) = base_fields_of(edge, from, to);
    return rec;
  };
  switch (*label) {
    case EdgeType::Has: return TypedEdge(with_base(HasEdge{}));
    case EdgeType::About: return TypedEdge(with_base(AboutEdge{}));
    case EdgeType::Needs: {
      NeedsEdge e = with_base(NeedsEdge{});
      e.met = bool_prop_of(edge, "met");
      return TypedEdge(std::move(e));
    }
    case EdgeType::Makes: return TypedEdge(with_base(MakesEdge{}));
    case EdgeType::For: return TypedEdge(with_base(ForEdge{}));
    case EdgeType::Impacts: {
      ImpactsEdge e = with_base(ImpactsEdge{});
      e.weight = weight_prop(edge);
      return TypedEdge(std::move(e));
    }
    case EdgeType::Dynamic: {
      DynamicEdge d = with_base(DynamicEdge{});
      d.weight = weight_prop(edge);
      const auto desc = edge.get_property("description");
      // An empty description is treated like a missing one and leaves the field at its default.
      if (desc && desc->kind() == Value::Kind::String && !desc->as_string().empty()) d.description = desc->as_string();
      return TypedEdge(std::move(d));
    }
  }
  return std::nullopt;
}

}  // namespace

// Expects the columns `e`, `from_id` and `to_id`; StoredGraph::edges_from builds its rows with the
// same names. A missing column, an end id that is not a text or an `e` that is not an edge gives
// nullopt, which callers skip.
std::optional<TypedEdge> typed_edge_from_row(const Row& row) {
  const Value* e = row.get_value("e");
  if (!e) return std::nullopt;
  const std::string* from = text_column(row, "from_id");
  const std::string* to = text_column(row, "to_id");
  if (!from || !to || e->kind() != Value::Kind::Edge) return std::nullopt;
  return typed_edge(e->as_edge(), *from, *to);
}

std::optional<TypedEdge> typed_edge(const Edge& edge, const std::string& from_id, const std::string& to_id) {
  return typed_edge_of(edge, from_id, to_id);
}

// The caller supplies the end ids, because here the edge is read only for its label, storage id
// and properties.
std::optional<TypedEdge> typed_edge(const zazazizid::EdgeRef& edge, const std::string& from_id, const std::string& to_id) {
  return typed_edge_of(edge, from_id, to_id);
}

std::string edge_label_literal(EdgeType label) { return fmt::format("`{}`", label.display()); }

// The table is indexed by the label's own value, so its seven entries must stay in that order.
// Moving one would attach `met` or `weight` to the wrong label, both in the checks and in the
// error texts.
const std::vector<std::string_view>& edge_own_fields(EdgeType label) {
  static const std::vector<std::string_view> own[] = {{}, {}, {"met"}, {}, {}, {"weight"}, {"weight", "description"}};
  return own[label];
}

// Checks types only: names that match neither argument pass, as check_own_fields deals with them.
// Anything but an object passes too.
Result<void> validate_edge_field_types(const json& fields, std::optional<std::string_view> number_name,
                                       std::optional<std::string_view> bool_name) {
  if (!fields.is_object()) return {};
  for (auto it = fields.begin(); it != fields.end(); ++it) {
    if (number_name && it.key() == *number_name) {
      if (!it->is_number())
        return std::unexpected(
            VinrowError::invalid_argument(fmt::format("'{}' must be a number, got '{}'", it.key(), compact(*it))));
      // JSON text has no infinity or NaN, but a json value built in code can hold one, and it
      // would carry on into score sums.
      if (!std::isfinite(it->get<double>()))
        return std::unexpected(
            VinrowError::invalid_argument(fmt::format("'{}' must be a finite number, got '{}'", it.key(), compact(*it))));
    }
    // Only a real JSON boolean passes. The text "true" is refused here, although gql::bound_value
    // could turn it into one.
    if (bool_name && it.key() == *bool_name && !it->is_boolean())
      return std::unexpected(
          VinrowError::invalid_argument(fmt::format("'{}' must be true or false, got '{}'", it.key(), compact(*it))));
  }
  return {};
}

// ---- Operations ----

Result<std::string> Graph::add_edge(std::string_view from, std::string_view to, std::string_view label) const {
  // The null json becomes an empty object in the other overload, so the label's defaults apply.
  return add_edge(from, to, label, json());
}

// The checks that need no query come first, then the ends, then the duplicate lookup, and the
// insert last, so a refused edge leaves nothing behind. Returns the id of the new edge.
Result<std::string> Graph::add_edge(std::string_view from, std::string_view to, std::string_view label_text,
                                    const json& given) const {
  auto label = EdgeType::from_str(label_text);
  if (!label) return std::unexpected(VinrowError::invalid_argument(fmt::format("Invalid edge label '{}'", label_text)));
  json fields = given.is_object() ? given : json::object();
  if (auto r = check_own_fields(*label, fields); !r) return std::unexpected(r.error());
  // Defaults go in before the type check and are stored with the edge, so a query on `met` or
  // `weight` finds a value even when the caller gave none.
  if (*label == EdgeType::Needs && !fields.contains("met")) fields["met"] = false;
  if ((*label == EdgeType::Impacts || *label == EdgeType::Dynamic) && !fields.contains("weight")) fields["weight"] = 1.0;
  if (auto r = validate_edge_field_types(fields, number_field(*label), bool_field(*label)); !r) return std::unexpected(r.error());
  if (from == to) return std::unexpected(VinrowError::invalid_argument("Source and target must be different nodes"));
  // Must come before the insert: a MATCH that finds no pair of nodes inserts nothing and does not
  // count as an error.
  if (auto ends = require_edge_ends(from, to); !ends) return std::unexpected(ends.error());

  const Value from_v = Value::string(std::string(from));
  const Value to_v = Value::string(std::string(to));
  const std::string lit = edge_label_literal(*label);
  // A duplicate has the same source, target and label; its fields do not matter, and the reverse
  // direction or another label is allowed. Doubled braces are fmt's escape for a single one.
  auto dup = query(fmt::format("MATCH (a {{id: $from}})-[e:{}]->(b {{id: $to}}) RETURN e LIMIT 1", lit), {{"from", from_v}, {"to", to_v}});
  if (!dup) return std::unexpected(dup.error());
  if (!dup->rows.empty())
    return std::unexpected(
        VinrowError::already_exists(fmt::format("Edge '{}' from '{}' to '{}' already exists", label->display(), from, to)));

  std::string id = base::uuid_v4();
  const std::string now = now_timestamp();
  // Set after check_own_fields, which would refuse these three names. Both stamps come from one
  // reading of the clock, so a new edge has equal ones.
  fields["id"] = id;
  fields["created_at"] = now;
  fields["updated_at"] = now;
  gql::Params p;
  const std::string from_ref = p.add(from_v);
  const std::string to_ref = p.add(to_v);
  // The same Params object also holds the two end ids, so all references in the statement get
  // different names.
  const std::string props = p.props(fields, {"met"});
  auto r = query(fmt::format("MATCH (a {{id: {}}}), (b {{id: {}}}) INSERT (a)-[:{}{}]->(b)", from_ref, to_ref, lit, props), p.take());
  if (!r) return std::unexpected(r.error());
  return id;
}

namespace {

// The lookup of an edge by its `id` property: the first row, or NotFound.
Result<QueryResult> find_edge(const Graph& g, std::string_view id) {
  // The columns must include `e`, `from_id` and `to_id`, as the callers read them from the first
  // row.
  auto r = g.query(fmt::format("MATCH (a)-[e]->(b) WHERE e.id = $id {}", kEdgeColumns), {{"id", Value::string(std::string(id))}});
  if (!r) return r;
  if (r->rows.empty()) return std::unexpected(VinrowError::not_found(fmt::format("Edge '{}' not found", id)));
  return r;
}

// Update and delete name both ends in their statements, so an edge whose end has no text id cannot
// be changed through them. That is reported as an invalid operation, apart from the NotFound of
// find_edge.
Result<std::pair<std::string, std::string>> edge_ends(const Row& row, std::string_view id) {
  const std::string* from = text_column(row, "from_id");
  if (!from) return std::unexpected(VinrowError::invalid_operation(fmt::format("Failed to resolve source node for edge '{}'", id)));
  const std::string* to = text_column(row, "to_id");
  if (!to) return std::unexpected(VinrowError::invalid_operation(fmt::format("Failed to resolve target node for edge '{}'", id)));
  return std::pair{*from, *to};
}

}  // namespace

// With no fields this succeeds at once: nothing is looked up, `updated_at` stays as it was, and an
// unknown id goes unreported. Otherwise the edge is loaded first, because its stored label decides
// which fields are allowed.
Result<void> Graph::update_edge(std::string_view id, const json& fields) const {
  if (!fields.is_object() || fields.empty()) return {};
  auto found = find_edge(*this, id);
  if (!found) return std::unexpected(found.error());
  const Row& row = found->rows.front();
  const Value* e = row.get_value("e");
  if (!e || e->kind() != Value::Kind::Edge)
    return std::unexpected(VinrowError::invalid_operation(fmt::format("Failed to load edge '{}' for update", id)));
  auto ends = edge_ends(row, id);
  if (!ends) return std::unexpected(ends.error());
  auto label = EdgeType::from_str(e->as_edge().label);
  if (!label)
    return std::unexpected(VinrowError::invalid_operation(
        fmt::format("Failed to parse edge label '{}' for edge '{}'", e->as_edge().label, id)));
  // Both checks cover the whole object before the statement is built, so one bad field stops the
  // update and no other field is written.
  if (auto r = check_own_fields(*label, fields); !r) return std::unexpected(r.error());
  if (auto r = validate_edge_field_types(fields, number_field(*label), bool_field(*label)); !r) return std::unexpected(r.error());

  gql::Params p;
  const std::string from_ref = p.add_text(ends->first);
  const std::string to_ref = p.add_text(ends->second);
  // The stamp opens the list, so each field after it can start with a comma: for {"met": true} the
  // text sets `e.updated_at` and then `e.met`.
  std::string sets = "e.updated_at = " + p.add_text(now_timestamp());
  for (auto it = fields.begin(); it != fields.end(); ++it) sets += fmt::format(", e.{} = {}", it.key(), p.add_json(it.value()));
  // The edge is matched by its ends and label, without its id. This relies on there being one edge
  // per source, target and label, the rule add_edge keeps.
  auto r = query(fmt::format("MATCH (a {{id: {}}})-[e:{}]->(b {{id: {}}}) SET {}", from_ref, edge_label_literal(*label), to_ref, sets),
                 p.take());
  if (!r) return std::unexpected(r.error());
  return {};
}

Result<void> Graph::delete_edge(std::string_view id) const {
  auto found = find_edge(*this, id);
  if (!found) return std::unexpected(found.error());
  auto ends = edge_ends(found->rows.front(), id);
  if (!ends) return std::unexpected(ends.error());
  // Unlike the update, this matches the id as well, so another edge between the same nodes stays.
  auto r = query("MATCH (a {id: $from})-[e]->(b {id: $to}) WHERE e.id = $id DELETE e",
                 {{"from", Value::string(ends->first)}, {"to", Value::string(ends->second)}, {"id", Value::string(std::string(id))}});
  if (!r) return std::unexpected(r.error());
  return {};
}

// With "both", an edge that runs between two nodes holding the id is collected twice; the id
// filter at the end leaves one.
Result<std::vector<TypedEdge>> Graph::get_edges(std::string_view node_id, std::string_view direction,
                                                std::optional<std::string_view> label_text) const {
  if (direction != "from" && direction != "to" && direction != "both")
    return std::unexpected(VinrowError::invalid_argument(
        fmt::format("Invalid direction '{}'. Expected 'from', 'to', or 'both'", direction)));
  std::optional<EdgeType> label;
  if (label_text) {
    label = EdgeType::from_str(*label_text);
    if (!label) return std::unexpected(VinrowError::invalid_argument(fmt::format("Invalid edge label '{}'", *label_text)));
  }
  // The rows of "MATCH (a {id: $id})-[e]->(b)" and then "MATCH (a)-[e]->(b {id: $id})" (with the
  // label on e when given), read from the published graph (or, before the whole graph is in
  // memory, from just the nodes with that id, their edges and the other ends, as stored) in the
  // order those statements give them: nodes by record, then their outgoing edges as stored. A row
  // whose end ids are not texts reads as no edge.
  auto published = scan::around(*this, node_id);
  if (!published) return std::unexpected(published.error());
  // `g` and the node and edge handles below refer into the published graph, so `published` has to
  // live until the typed edges are built.
  const zazazizid::GraphCache& g = **published;
  const std::string id(node_id);
  const std::vector<zazazizid::NodeRef> holders = g.find_nodes_by_text("id", id);
  // The binary searches below use this order on `holders` without sorting it, so they depend on
  // find_nodes_by_text returning nodes by ascending index.
  const auto by_record = [](const zazazizid::NodeRef& x, const zazazizid::NodeRef& y) { return x.index() < y.index(); };
  std::vector<TypedEdge> all;
  // Each holder's id reads as the text looked up; other ends are read once per edge.
  auto id_of = [&](const zazazizid::NodeRef& n) -> std::optional<std::string> {
    if (std::binary_search(holders.begin(), holders.end(), n, by_record)) return id;
    auto v = scan::field(n, "id");
    if (v->kind() != Value::Kind::String) return std::nullopt;
    return std::move(v->as_string());
  };
  auto take = [&](const std::string& from, const zazazizid::EdgeRef& e) {
    // The label is compared first, as text, so edges of other labels cost no property reads.
    if (label && e.label() != label->display()) return;
    auto to = id_of(e.to());
    if (!to) return;
    if (auto edge = typed_edge(e, from, *to)) all.push_back(std::move(*edge));
  };
  if (direction != "to")
    for (const auto& a : holders)
      for (const auto& e : g.get_outgoing_edges(a.id())) take(id, e);
  if (direction != "from") {
    // The sources of edges into a holder, by record; each source's edges that end at a holder.
    std::vector<zazazizid::NodeRef> sources;
    // A source with several edges into the holders is pushed once for each; sorting puts the
    // copies side by side so that unique can drop them.
    for (const auto& b : holders)
      for (const auto& e : g.get_incoming_edges(b.id())) sources.push_back(e.from());
    std::sort(sources.begin(), sources.end(), by_record);
    sources.erase(std::unique(sources.begin(), sources.end()), sources.end());
    for (const auto& a : sources) {
      const auto from = id_of(a);
      if (!from) continue;
      // Walking the outgoing lists again, instead of using the incoming ones, gives the edges in
      // statement order. A source also has edges to other nodes, hence the test on the far end.
      for (const auto& e : g.get_outgoing_edges(a.id()))
        if (std::binary_search(holders.begin(), holders.end(), e.to(), by_record)) take(*from, e);
    }
  }
  // The first edge of each id, newest first (ties in reading order); each record is moved once.
  std::vector<size_t> keep;
  keep.reserve(all.size());
  {
    // The set holds views into the ids inside `all`, so no edge may be moved while it lives; the
    // block ends it before the final loop moves them.
    std::unordered_set<std::string_view> seen;
    for (size_t i = 0; i < all.size(); ++i)
      if (seen.insert(all[i].id()).second) keep.push_back(i);
  }
  // Sorts indices, not edges. They start out ascending, so the stable sort keeps equal stamps in
  // reading order.
  std::stable_sort(keep.begin(), keep.end(), [&](size_t a, size_t b) { return all[a].created_at().compare(all[b].created_at()) > 0; });
  std::vector<TypedEdge> out;
  out.reserve(keep.size());
  for (size_t i : keep) out.push_back(std::move(all[i]));
  return out;
}

// Unlike get_edges, this goes through a query and does not filter out repeated ids.
Result<std::vector<TypedEdge>> Graph::get_all_edges() const {
  auto out = read_edges(query(fmt::format("MATCH (a)-[e]->(b) {}", kEdgeColumns)));
  if (!out) return out;
  sort_newest_first(*out);
  return out;
}

}  // namespace vinrow
