// INSERT planning with content-derived identifiers.
#include "zazazizid/planner/insert_planner.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>

#include <fmt/format.h>

#include "base/ids.hpp"
#include "base/log.hpp"
#include "planner/internal.hpp"
#include "zazazizid/ast/walk.hpp"

namespace zazazizid::plan {
namespace {
// Turns the path patterns of an INSERT into a logical plan of node and edge creations whose
// identifiers are hashes of their content. The work takes two passes: the first picks the place
// where each new name is created and stores its identifier, the second emits the creations in
// pattern order. Edges look up or recompute the identifiers of their neighbours, which is why the
// first pass must finish before any edge is handled. identifier_mappings and declared_identifiers
// outlive a call, so a later statement on the same planner can refer to nodes created earlier.
constexpr std::string_view kTarget = "vinrow::zazazizid::plan::insert_planner";
bool debug_on() { return base::log::enabled(base::log::Level::debug); }
InsertPlanningError invalid(std::string m) { return {InsertPlanningError::Kind::InvalidPattern, std::move(m)}; }
Texts keys_of(const PropMap& m) {
  Texts out;
  for (const auto& kv : m) out.push_back(kv.first);
  return out;
}
// An empty property map does not count as a declaration, so a node written with bare braces is
// treated like a plain name.
bool declares(const ast::Node& n) { return !n.labels.empty() || (n.properties && !n.properties->properties.empty()); }
// `prefix` then the hash in lower-case hex without leading zeros, as "{:x}" writes it.
std::string hex_id(std::string_view prefix, std::uint64_t hash) {
  // A 64-bit value needs at most 16 hex digits, so the conversion always fits. No terminator is
  // written; end marks the length. A hash of 255 with prefix node_ gives node_ff.
  char digits[16];
  const auto end = std::to_chars(digits, digits + sizeof digits, hash, 16).ptr;
  std::string out;
  out.reserve(prefix.size() + static_cast<std::size_t>(end - digits));
  out.append(prefix).append(digits, end);
  return out;
}
}  // namespace

std::string InsertPlanningError::display() const {
  return (kind == Kind::InvalidPattern ? "Invalid pattern: " : "Identifier not found: ") + message;
}

// Converts a computed value to the literal that stands for it, or nullopt for kinds with no
// literal form.
std::optional<ast::Literal> literal_of(const Value& v) {
  using K = Value::Kind;
  switch (v.kind()) {
    case K::String: return ast::Literal{ast::Literal::String{v.as_string()}};
    case K::Number: {
      const double d = v.as_number();
      // Whole numbers become integers, so 3.0 turns into 3 while 2.5 stays a float. The limit lies
      // just below 2^63, which keeps the cast in range; NaN and infinities fail the test and stay
      // floats.
      if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 9.2e18)
        return ast::Literal{ast::Literal::Integer{static_cast<std::int64_t>(d)}};
      return ast::Literal{ast::Literal::Float{d}};
    }
    case K::Boolean: return ast::Literal{ast::Literal::Boolean{v.as_boolean()}};
    case K::Null: return ast::Literal{ast::Literal::Null{}};
    // The three date kinds all travel as their display text.
    case K::DateTime:
    case K::DateTimeWithFixedOffset:
    case K::DateTimeWithNamedTz: return ast::Literal{ast::Literal::DateTime{v.display()}};
    case K::TimeWindow: return ast::Literal{ast::Literal::TimeWindow{v.display()}};
    case K::Vector: {
      std::vector<double> d(v.as_vector().begin(), v.as_vector().end());
      return ast::Literal{ast::Literal::Vector{std::move(d)}};
    }
    // Arrays and lists both become a list literal. One item without a literal form, at any depth,
    // rejects the whole value.
    case K::Array:
    case K::List: {
      std::vector<ast::Literal> items;
      for (const auto& x : v.kind() == K::Array ? v.as_array() : v.as_list()) {
        auto l = literal_of(x);
        if (!l) return std::nullopt;
        items.push_back(std::move(*l));
      }
      return ast::Literal{ast::Literal::List{std::move(items)}};
    }
    default: return std::nullopt;
  }
}

// Produces the text by which a property value enters the hash. A computed expression is evaluated
// first, so the identifier follows its value rather than its spelling.
std::expected<void, InsertPlanningError> InsertPlanner::identity_text(const std::string& key, const ast::Expression& e,
                                                                      std::string& out) const {
  // The syntax tree's debug rendering (debug_expr), written into `out`.
  auto render = [&out](const ast::Expression& x) {
    // The caller reuses one buffer and the renderer appends, so old text must go first. A failed
    // rendering is replaced entirely by the marker.
    out.clear();
    if (!ast::append_debug_string(out, x)) out = "<too deep>";
  };
  // Literals need no evaluation. Without an evaluator, other expressions are rendered as written
  // too.
  if (e.get_if<ast::Literal>() || !evaluate_) {
    render(e);
    return {};
  }
  auto value = evaluate_(e);
  if (!value) return std::unexpected(invalid(fmt::format("Property '{}' cannot be evaluated: {}", key, value.error())));
  auto lit = literal_of(*value);
  if (!lit) return std::unexpected(invalid(fmt::format("Property '{}' holds a value that cannot be stored", key)));
  render(ast::Expression(std::move(*lit)));
  return {};
}

// Feeds name and value text into a hash the caller has already started. Because the map is
// ordered, the order in which properties were written does not change the identifier.
std::expected<void, InsertPlanningError> InsertPlanner::hash_properties(base::SipHash13& h, const PropMap& properties) const {
  for (const auto& [k, v] : properties) {  // the map is ordered by name
    if (auto done = identity_text(k, *v, text_); !done) return std::unexpected(done.error());
    h.update(k);
    // The separator is a byte that UTF-8 text cannot contain, so name ab with text c hashes
    // differently from name a with text bc.
    h.update_byte(0xFF);
    h.update(text_);
    h.update_byte(0xFF);
  }
  return {};
}

// Gives callers an empty map when property_map returns nothing, so they need no separate case for
// it.
PropMap InsertPlanner::extract_properties(const std::optional<ast::PropertyMap>& properties) {
  auto m = property_map(properties);
  return m ? std::move(*m) : PropMap{};
}

// Depends on labels and properties alone, not on the node's name. Nodes with equal content
// therefore get equal identifiers, which resolve_adjacent_node relies on for anonymous nodes.
std::expected<std::string, InsertPlanningError> InsertPlanner::generate_node_content_id(const Texts& labels,
                                                                                        const PropMap& properties) const {
  // Sorted in a copy, so A:B and B:A give the same identifier while the caller's label order is
  // kept.
  Texts sorted = labels;
  std::sort(sorted.begin(), sorted.end());
  base::SipHash13 h;
  for (const auto& l : sorted) {
    h.update(l);
    h.update_byte(0xFF);
  }
  if (auto done = hash_properties(h, properties); !done) return std::unexpected(done.error());
  return hex_id("node_", h.finish());
}

std::expected<std::string, InsertPlanningError> InsertPlanner::generate_edge_content_id(const std::string& from,
                                                                                        const std::string& to,
                                                                                        const std::string& label,
                                                                                        const PropMap& properties) const {
  base::SipHash13 h;
  // The order of the parts matters: an edge from x to y differs from one from y to x. The caller
  // must have settled the direction before this.
  for (const auto* part : {&from, &to, &label}) {
    h.update(*part);
    h.update_byte(0xFF);
  }
  if (auto done = hash_properties(h, properties); !done) return std::unexpected(done.error());
  return hex_id("edge_", h.finish());
}

// Finds the identifier of the node before the edge at k for a negative direction, or after it
// otherwise. It fails when the edge has no element on that side or when that element is another
// edge.
std::expected<std::string, InsertPlanningError> InsertPlanner::resolve_adjacent_node(
    const std::vector<ast::PatternElement>& elements, std::size_t k, int direction) const {
  std::size_t at;
  if (direction < 0) {
    if (k == 0) return std::unexpected(invalid("Edge pattern must be preceded by a source node"));
    at = k - 1;
  } else {
    if (k + 1 >= elements.size()) return std::unexpected(invalid("Edge pattern must be followed by a target node"));
    at = k + 1;
  }
  const auto* node = elements[at].get_if<ast::Node>();
  if (!node) return std::unexpected(invalid("Expected node pattern adjacent to edge"));
  // A named node is looked up, so labels repeated at this spot have no effect. The mapping also
  // holds names from earlier calls.
  if (node->identifier) {
    auto it = identifier_mappings.find(*node->identifier);
    if (it == identifier_mappings.end())
      return std::unexpected(InsertPlanningError{InsertPlanningError::Kind::IdentifierNotFound, *node->identifier});
    return it->second.storage_id;
  }
  PropMap props = extract_properties(node->properties);
  // An anonymous node with neither labels nor properties cannot be an edge end. Standing alone in
  // a pattern it is still created.
  if (node->labels.empty() && props.empty()) return std::unexpected(invalid("Cannot use empty anonymous node in edge pattern"));
  // The same inputs as at the node's creation give the same identifier, so nothing has to be
  // remembered for anonymous nodes.
  return generate_node_content_id(node->labels, props);
}

// Called on a planner that lives on: the plan gets a copy of the mappings and the names stay
// available to the next statement.
std::expected<LogicalPlan, InsertPlanningError> InsertPlanner::plan_insert(const std::vector<ast::PathPattern>& patterns) & {
  return plan(patterns, true);
}

// Called on a planner that is being given up: the mappings are moved into the plan rather than
// copied.
std::expected<LogicalPlan, InsertPlanningError> InsertPlanner::plan_insert(const std::vector<ast::PathPattern>& patterns) && {
  return plan(patterns, false);
}

std::expected<LogicalPlan, InsertPlanningError> InsertPlanner::plan(const std::vector<ast::PathPattern>& patterns, bool keep_mappings) {
  if (debug_on()) base::log::debug(kTarget, "Planning INSERT statement with {} patterns", patterns.size());
  // A node made by INSERT carries the labels it is given; a choice between labels names none.
  for (const auto& p : patterns)
    for (const auto& e : p.elements)
      if (const auto* n = e.get_if<ast::Node>(); n && n->label_alternatives)
        return std::unexpected(invalid("A node to insert takes labels joined by : or &, not alternatives or %"));
  // Where each named node of this statement is created: its first occurrence with labels or
  // properties, else its first occurrence. Names created by an earlier call stay references.
  // Each with its properties, taken once for its identifier and kept for its creation.
  struct Creating {
    // Pattern index, then element index within that pattern.
    std::pair<std::size_t, std::size_t> at;
    PropMap properties;
  };
  std::map<std::string, Creating> creating;
  for (std::size_t i = 0; i < patterns.size(); ++i)
    for (std::size_t k = 0; k < patterns[i].elements.size(); ++k) {
      const auto* n = patterns[i].elements[k].get_if<ast::Node>();
      if (!n || !n->identifier || declared_identifiers.contains(*n->identifier)) continue;
      auto it = creating.find(*n->identifier);
      if (it == creating.end()) {
        creating.emplace(*n->identifier, Creating{{i, k}, {}});
      } else if (declares(*n)) {
        // The place moves only while the recorded occurrence declares nothing. For (a)-[:R]->(b),
        // (a:P), a moves from {0, 0} to {1, 0}; a later (a:Q) would be a mere reference.
        const auto* first = patterns[it->second.at.first].elements[it->second.at.second].get_if<ast::Node>();
        if (!declares(*first)) it->second.at = {i, k};
      }
    }
  // Identifiers for all new names are stored before any creation is emitted, because an edge in
  // the first pattern may touch a node that is declared in a later one.
  for (auto& [name, c] : creating) {
    const auto& n = *patterns[c.at.first].elements[c.at.second].get_if<ast::Node>();
    c.properties = extract_properties(n.properties);
    auto id = generate_node_content_id(n.labels, c.properties);
    if (!id) return std::unexpected(id.error());
    identifier_mappings.insert_or_assign(name, NodeIdentifier{*id, n.labels, false});
  }

  std::vector<InsertPattern> creations;
  std::map<std::string, VariableInfo> variables;
  for (std::size_t i = 0; i < patterns.size(); ++i) {
    if (debug_on()) base::log::debug(kTarget, "Processing pattern {}", i);
    const auto& elements = patterns[i].elements;
    for (std::size_t k = 0; k < elements.size(); ++k) {
      if (const auto* n = elements[k].get_if<ast::Node>()) {
        PropMap props;
        if (n->identifier) {
          auto it = creating.find(*n->identifier);
          // A name without an entry was created by an earlier call; one with another position is
          // created elsewhere in this statement. Either way no second creation is emitted.
          if (it == creating.end() || it->second.at != std::pair{i, k}) {
            if (debug_on())
              base::log::debug(kTarget, "Node '{}' is a reference to existing definition, skipping node creation", *n->identifier);
            continue;
          }
          // Moving is possible because only one position matches the entry and its identifier has
          // already been computed.
          props = std::move(it->second.properties);
        } else {
          props = extract_properties(n->properties);
        }
        std::string id;
        if (n->identifier) {
          // The lookup cannot miss, since the first pass stored a mapping for every entry in
          // creating.
          id = identifier_mappings.at(*n->identifier).storage_id;
          // Recorded for later calls; this statement's places were already chosen, so it does not
          // affect them.
          declared_identifiers.insert(*n->identifier);
          // The property names must be read here, before props is moved into the creation below.
          variables.insert_or_assign(*n->identifier, VariableInfo{*n->identifier, n->labels, keys_of(props), EntityType::Node});
        } else {
          auto made = generate_node_content_id(n->labels, props);
          if (!made) return std::unexpected(made.error());
          id = std::move(*made);
        }
        if (debug_on()) base::log::debug(kTarget, "Creating node pattern with storage_id: {}", id);
        creations.push_back(CreateNode{std::move(id), n->labels, std::move(props), n->identifier});
        continue;
      }
      // Anything that is not a node is taken to be an edge, without a further test.
      const auto& e = *elements[k].get_if<ast::Edge>();
      auto before = resolve_adjacent_node(elements, k, -1);
      if (!before) return std::unexpected(before.error());
      auto after = resolve_adjacent_node(elements, k, +1);
      if (!after) return std::unexpected(after.error());
      std::string from = std::move(*before), to = std::move(*after);
      // Puts the start node in from, so (a)<-[:R]-(b) runs from b to a. This must precede hashing,
      // or the identifier would describe the opposite edge. Other directions keep the written
      // order.
      if (e.direction == ast::EdgeDirection::Incoming) std::swap(from, to);
      PropMap props = extract_properties(e.properties);
      // The default label enters both the hash and the creation, while the variable entry below
      // keeps the labels as written, possibly none.
      const std::string label = e.labels.empty() ? std::string("CONNECTED") : e.labels[0];
      auto id = generate_edge_content_id(from, to, label, props);
      if (!id) return std::unexpected(id.error());
      if (e.identifier)
        variables.insert_or_assign(*e.identifier, VariableInfo{*e.identifier, e.labels, keys_of(props), EntityType::Edge});
      if (debug_on()) base::log::debug(kTarget, "Creating edge pattern: {} -[{}]-> {}", from, label, to);
      // The moves come last because the hash, the variable entry and the log line still read these
      // values.
      creations.push_back(CreateEdge{std::move(*id), std::move(from), std::move(to), label, std::move(props), e.identifier});
    }
  }
  if (debug_on())
    base::log::debug(kTarget, "Created {} logical patterns with {} identifier mappings", creations.size(),
                     identifier_mappings.size());
  // Both arms yield a fresh map, one copied and one moved out. The counts are logged above because
  // creations is emptied here.
  LogicalPlan out(logical::Insert{std::move(creations), keep_mappings ? IdentifierMap(identifier_mappings) : std::move(identifier_mappings)});
  out.variables = std::move(variables);
  return out;
}

}  // namespace zazazizid::plan
