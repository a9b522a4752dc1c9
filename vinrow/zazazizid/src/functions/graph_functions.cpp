// Graph functions (ID, KEYS, SIZE, TYPE, LABELS, PROPERTIES, INFERRED_LABELS), null functions
// (NULLIF, COALESCE) and special functions (SAME, ALL_DIFFERENT, PROPERTY_EXISTS). Graph elements
// arrive as Node or Edge values or as identifier texts, which are looked up among the caller's
// bindings and in the current graph; answers always come from the stored element itself.
#include <memory>
#include <fmt/core.h>

#include <bit>
#include <cstring>
#include <unordered_set>
#include <variant>

#include "base/log.hpp"
#include "families.hpp"
#include "zazazizid/storage/graph_cache.hpp"

namespace zazazizid::functions {
namespace {

constexpr std::string_view kGraphFunctionsTarget = "vinrow::zazazizid::functions::graph_functions";

// A node or an edge found for an argument; points into the argument or the current graph, both of
// which outlive the call.
struct Element {
  // At most one of the two is set by the lookups below; both null means nothing was found, which
  // the bool conversion reports.
  const Node* node = nullptr;
  const Edge* edge = nullptr;
  // A graph element read out of the current graph, owned here.
  std::shared_ptr<const Node> own_node;
  // Copies of an Element share this ownership, so the raw pointer above stays valid in each copy.
  std::shared_ptr<const Edge> own_edge;
  explicit operator bool() const { return node || edge; }
  // Call this and labels() only on an Element that tested true; on an empty one they would
  // dereference a null edge.
  const PropertyMap& properties() const { return node ? node->properties : edge->properties; }
  // An edge has a single label, wrapped in a vector so that callers treat nodes and edges alike.
  std::vector<std::string> labels() const { return node ? node->labels : std::vector<std::string>{edge->label}; }
};

// The result points into v, so v has to outlive it. Kinds other than Node and Edge give an empty
// Element.
Element element_of_value(const Value& v) {
  if (v.kind() == Value::Kind::Node) return {&v.as_node(), nullptr};
  if (v.kind() == Value::Kind::Edge) return {nullptr, &v.as_edge()};
  return {};
}

// An identifier text: a binding of that name holding an element, else the current graph's node or
// edge with that identifier.
Element element_by_id(const FunctionContext& c, const std::string& id) {
  // Rows are tried in order, and a binding that holds no element does not end the search. If n is
  // a number in the first row and a node in the second, the node is found.
  for (const auto& r : c.rows)
    if (auto it = r.values.find(id); it != r.values.end())
      if (auto e = element_of_value(it->second)) return e;
  // The graph may be absent, in which case only the row bindings count. Nodes are asked first, so
  // a node hides an edge with the same identifier.
  if (c.current_graph) {
    if (auto n = c.current_graph->get_node(id)) {
      // to_node() produces the node to be returned, so it is kept in a shared pointer that travels
      // with the Element; otherwise the raw pointer would dangle after the return.
      auto owned = std::make_shared<const Node>(n->to_node());
      return {owned.get(), nullptr, owned, nullptr};
    }
    if (auto e = c.current_graph->get_edge(id)) {
      auto owned = std::make_shared<const Edge>(e->to_edge());
      return {nullptr, owned.get(), nullptr, owned};
    }
  }
  return {};
}

// Resolves an argument in one step: elements directly, texts by identifier, and other kinds to an
// empty Element.
Element element_of(const FunctionContext& c, const Value& v) {
  if (auto e = element_of_value(v)) return e;
  if (v.kind() == Value::Kind::String) return element_by_id(c, v.as_string());
  return {};
}

Value text_list(std::vector<std::string> items) {
  std::vector<Value> out;
  out.reserve(items.size());
  for (auto& s : items) out.push_back(Value::string(std::move(s)));
  return Value::list(std::move(out));
}

FunctionResult id_fn(const FunctionContext& c) {
  if (c.arguments.size() != 1) return count_error(1, c.arguments.size());
  const Value& x = c.arguments[0];
  if (x.kind() == Value::Kind::Node) return Value::string(x.as_node().id);
  if (x.kind() == Value::Kind::Edge) return Value::string(x.as_edge().id);
  // A text is taken to be the identifier already and returned without checking that such an
  // element exists.
  if (x.kind() == Value::Kind::String) return x;
  if (x.is_null()) return Value::null();
  return Value::string("unknown_id");
}

FunctionResult type_fn(const FunctionContext& c) {
  if (c.arguments.size() != 1) return count_error(1, c.arguments.size());
  // Indexed by the numeric value of Value::Kind, so the entries must stay in the order of that
  // enum, and a new kind needs its name at the matching position.
  static constexpr std::string_view kNames[] = {"STRING", "NUMBER", "BOOLEAN", "DATETIME", "DATETIME", "DATETIME", "TIMEWINDOW",
                                                "ARRAY", "LIST", "VECTOR", "PATH", "NODE", "EDGE", "TEMPORAL", "NULL"};
  return Value::string(std::string(kNames[static_cast<size_t>(c.arguments[0].kind())]));
}

FunctionResult size_fn(const FunctionContext& c) {
  if (c.arguments.size() != 1) return count_error(1, c.arguments.size());
  const Value& x = c.arguments[0];
  switch (x.kind()) {
    // Counts bytes, not characters: "é" in UTF-8 gives 2.
    case Value::Kind::String: return Value::number(static_cast<double>(x.as_string().size()));
    case Value::Kind::List: return Value::number(static_cast<double>(x.as_list().size()));
    case Value::Kind::Vector: return Value::number(static_cast<double>(x.as_vector().size()));
    // NULL has size 0 here, whereas KEYS answers NULL with NULL. Kinds without a case, Array among
    // them, get the type error.
    case Value::Kind::Null: return Value::number(0);
    default: return type_error(fmt::format("Expected STRING, LIST, or VECTOR, got {}", x.debug()));
  }
}

FunctionResult keys_fn(const FunctionContext& c) {
  if (c.arguments.size() != 1) return count_error(1, c.arguments.size());
  const Value& x = c.arguments[0];
  if (x.is_null()) return Value::null();
  // Only the kind is checked here. A text is accepted even if it names no element, and the result
  // is then an empty list rather than an error.
  if (x.kind() != Value::Kind::String && !element_of_value(x)) return type_error("KEYS requires a node or edge argument");
  std::vector<std::string> keys;
  if (auto e = element_of(c, x))
    for (const auto& [k, v] : e.properties()) keys.push_back(k);
  return text_list(std::move(keys));
}

// Serves both LABELS and INFERRED_LABELS. Arguments that lead to no element, NULL and numbers
// included, give an empty list and not an error.
FunctionResult labels_fn(const FunctionContext& c) {
  if (c.arguments.size() != 1) return count_error(1, c.arguments.size());
  if (auto e = element_of(c, c.arguments[0])) return text_list(e.labels());
  return Value::list({});
}

// Each property becomes one text made of its name, a colon and its displayed value, so the types
// of the values are not kept.
FunctionResult properties_fn(const FunctionContext& c) {
  if (c.arguments.size() != 1) return count_error(1, c.arguments.size());
  std::vector<std::string> out;
  if (auto e = element_of(c, c.arguments[0]))
    for (const auto& [k, v] : e.properties()) out.push_back(fmt::format("{}: {}", k, v.display()));
  return text_list(std::move(out));
}

FunctionResult nullif_fn(const FunctionContext& c) {
  if (c.arguments.size() != 2) return count_error(2, c.arguments.size());
  const Value &a = c.arguments[0], &b = c.arguments[1];
  // NULL never counts as equal here: with a NULL second argument the first comes back unchanged,
  // and a NULL first argument is returned as the NULL it is.
  if (!a.is_null() && !b.is_null() && a == b) return Value::null();
  return a;
}

// Returns the first argument that is not NULL, or NULL if all are; calling it without arguments is
// an error.
FunctionResult coalesce_fn(const FunctionContext& c) {
  if (c.arguments.empty()) return count_error(1, 0);
  for (const auto& a : c.arguments)
    if (!a.is_null()) return a;
  return Value::null();
}

// The normalised form SAME and ALL_DIFFERENT compare: date-times by their instant's Unix second,
// numbers by bit pattern.
using Comparable = std::variant<bool, uint64_t, std::string, int64_t>;
struct ComparableHash {
  size_t operator()(const Comparable& c) const {
    // Mixing in the index separates equal inner hashes held by different alternatives. The
    // variant's own equality also compares the index, so the number 1 and the text "1" are
    // different.
    return std::visit([](const auto& v) { return std::hash<std::decay_t<decltype(v)>>{}(v); }, c) ^ c.index();
  }
};

// The alternative is picked by index because bool, uint64_t and int64_t convert into each other
// and must not be chosen by conversion.
std::expected<Comparable, FunctionError> comparable(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::String: return Comparable(std::in_place_index<2>, v.as_string());
    // Comparing bits makes a NaN equal to itself when the bits agree, but keeps 0.0 and -0.0
    // apart.
    case Value::Kind::Number: return Comparable(std::in_place_index<1>, std::bit_cast<uint64_t>(v.as_number()));
    case Value::Kind::Boolean: return Comparable(std::in_place_index<0>, v.as_boolean());
    case Value::Kind::TimeWindow: return Comparable(std::in_place_index<2>, v.debug());
    default:
      // Fractions of a second are dropped, so 10:00:00.2 and 10:00:00.9 on the same day count as
      // the same. Kinds for which instant_of finds no time fall through to the warning and the
      // error.
      if (auto t = instant_of(v))
        return Comparable(std::in_place_index<3>, std::chrono::floor<std::chrono::seconds>(*t).time_since_epoch().count());
  }
  base::log::warn(kGraphFunctionsTarget, "Unsupported value type for comparison: {}", v.debug());
  return std::unexpected(FunctionError::argument_type(fmt::format("Value type {} is not supported for comparison", v.debug())));
}

FunctionResult same_fn(const FunctionContext& c) {
  if (c.arguments.size() != 2) return count_error(2, c.arguments.size());
  auto a = comparable(c.arguments[0]);
  if (!a) return std::unexpected(a.error());
  auto b = comparable(c.arguments[1]);
  if (!b) return std::unexpected(b.error());
  return Value::boolean(*a == *b);
}

// Stops at the first repeat, so for 1, 2, 1 and an unsupported value the answer is false and the
// last argument is never examined. A single supported argument gives true.
FunctionResult all_different_fn(const FunctionContext& c) {
  if (c.arguments.empty()) return count_error(1, 0);
  std::unordered_set<Comparable, ComparableHash> seen;
  for (const auto& a : c.arguments) {
    auto k = comparable(a);
    if (!k) return std::unexpected(k.error());
    if (!seen.insert(std::move(*k)).second) return Value::boolean(false);
  }
  return Value::boolean(true);
}

// PROPERTY_EXISTS('v.p') looks up the binding v; PROPERTY_EXISTS(element, 'p') takes the element
// (value or identifier) directly.
FunctionResult property_exists_fn(const FunctionContext& c) {
  if (c.arguments.size() == 2) {
    if (c.arguments[1].kind() != Value::Kind::String) return type_error("PROPERTY_EXISTS property name must be a string");
    auto e = element_of(c, c.arguments[0]);
    // Testing e first is required, since properties() needs an element; an argument that leads to
    // none gives false.
    return Value::boolean(e && e.properties().count(c.arguments[1].as_string()) > 0);
  }
  if (c.arguments.size() != 1) return count_error(1, c.arguments.size());
  if (c.arguments[0].kind() != Value::Kind::String) return type_error("PROPERTY_EXISTS argument must be a property reference (string)");
  const auto& path = c.arguments[0].as_string();
  const auto dot = path.find('.');
  // Exactly one dot is accepted: "v.p" splits into v and p, while "v" and "v.p.q" are logged and
  // answered with false, not an error.
  if (dot == std::string::npos || path.find('.', dot + 1) != std::string::npos) {
    base::log::warn(kGraphFunctionsTarget, "Invalid property path format: {}", path);
    return Value::boolean(false);
  }
  const std::string var = path.substr(0, dot), prop = path.substr(dot + 1);
  // Variables take precedence over rows, and among rows the first that has the name wins, whatever
  // kind of value it holds.
  const Value* bound = nullptr;
  if (auto it = c.variables.find(var); it != c.variables.end()) bound = &it->second;
  for (const auto& r : c.rows)
    if (!bound)
      if (auto it = r.values.find(var); it != r.values.end()) bound = &it->second;
  // A bound text is looked up as an identifier in turn. A bound value that leads to no element
  // gives false; the name itself is tried as an identifier only when nothing is bound to it.
  Element e = bound ? element_of(c, *bound) : element_by_id(c, var);
  const bool exists = e && e.properties().count(prop) > 0;
  base::log::debug(kGraphFunctionsTarget, "Property {} exists: {}", path, exists);
  return Value::boolean(exists);
}

}  // namespace

// The trailing flags are needs_graph and variadic. SAME, ALL_DIFFERENT and INFERRED_LABELS declare
// that they need no graph, and INFERRED_LABELS can do so because element_by_id copes with a null
// current_graph. Apart from that flag and its texts it matches LABELS.
Registrations graph_null_special_functions() {
  return {
      {"NULLIF", make_fn("NULLIF", "Returns NULL if expr1 equals expr2, otherwise returns expr1", 2, "Any", nullif_fn)},
      {"COALESCE", make_fn("COALESCE", "Returns the first non-NULL expression from a list of expressions", 0, "Any", coalesce_fn)},
      {"ALL_DIFFERENT", make_fn("ALL_DIFFERENT", "Returns true if all provided expressions evaluate to different values", 1, "Boolean", all_different_fn, false, true)},
      {"SAME", make_fn("SAME", "Returns true if two expressions evaluate to the same value", 2, "Boolean", same_fn, false)},
      {"PROPERTY_EXISTS", make_fn("PROPERTY_EXISTS", "Returns true if the specified property exists on the node/edge", 1, "Boolean", property_exists_fn)},
      {"LABELS", make_fn("LABELS", "Returns a list of labels for a node", 1, "LIST<STRING>", labels_fn)},
      {"TYPE", make_fn("TYPE", "Returns the type of a value or relationship", 1, "STRING", type_fn)},
      {"ID", make_fn("ID", "Returns the identifier of a node or edge", 1, "STRING", id_fn)},
      {"KEYS", make_fn("KEYS", "Returns the property names (keys) of a node or edge as a list of strings", 1, "LIST", keys_fn)},
      {"PROPERTIES", make_fn("PROPERTIES", "Returns all properties of a node or edge as a record", 1, "LIST", properties_fn)},
      {"SIZE", make_fn("SIZE", "Returns the size/length of a collection, vector, or string", 1, "NUMBER", size_fn)},
      {"INFERRED_LABELS", make_fn("INFERRED_LABELS", "Returns the stored labels of a node or edge", 1, "LIST<STRING>", labels_fn, false)},
  };
}

}  // namespace zazazizid::functions
