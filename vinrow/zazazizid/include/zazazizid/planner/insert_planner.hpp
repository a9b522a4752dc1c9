#pragma once
// INSERT planning: the graph patterns of one INSERT statement become a logical plan whose root is
// an Insert node listing node and edge creations, each with a content-derived storage identifier.
//
// Identifiers: a node's is "node_" + the hex SipHash-1-3 (zero key) of its sorted labels and its
// properties sorted by name; an edge's is "edge_" + the hash of its source and target identifiers,
// its first label ("CONNECTED" without one) and its sorted properties. Each part is followed by the
// byte 0xFF. A property value enters as the debug rendering of a literal: a literal written in the
// statement as it stands, any other expression as the literal of its evaluated value, so equal
// content always gives equal identifiers (the executor then skips creations that already exist).
//
// The arrow decides an edge's ends: (a)<-[:R]-(b) is an edge from b to a. A named node is created
// where it is first written with labels or properties (else where it is first written); every other
// occurrence refers to it, before or after, in any pattern of the statement.
#include <expected>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "base/ids.hpp"
#include "zazazizid/planner/plan.hpp"
#include "zazazizid/storage/value.hpp"

namespace zazazizid::plan {

struct InsertPlanningError {
  enum class Kind : std::uint8_t { InvalidPattern, IdentifierNotFound };
  Kind kind = Kind::InvalidPattern;
  std::string message;
  // "Invalid pattern: {}" or "Identifier not found: {}".
  std::string display() const;
  friend bool operator==(const InsertPlanningError&, const InsertPlanningError&) = default;
};

class InsertPlanner {
 public:
  // Evaluates a property expression that is not a literal (the executor's evaluator).
  using Evaluator = std::function<std::expected<Value, std::string>(const ast::Expression&)>;

  IdentifierMap identifier_mappings;
  std::set<std::string> declared_identifiers;

  explicit InsertPlanner(Evaluator evaluate = {}) : evaluate_(std::move(evaluate)) {}

  std::expected<LogicalPlan, InsertPlanningError> plan_insert(const std::vector<ast::PathPattern>& patterns) &;
  // The same for a planner used once: its identifier mappings move into the plan.
  std::expected<LogicalPlan, InsertPlanningError> plan_insert(const std::vector<ast::PathPattern>& patterns) &&;

  static PropMap extract_properties(const std::optional<ast::PropertyMap>& properties);
  // The identifier of the node before (direction < 0) or after (direction >= 0) edge element k.
  std::expected<std::string, InsertPlanningError> resolve_adjacent_node(const std::vector<ast::PatternElement>& elements,
                                                                        std::size_t k, int direction) const;
  std::expected<std::string, InsertPlanningError> generate_node_content_id(const Texts& labels,
                                                                           const PropMap& properties) const;
  std::expected<std::string, InsertPlanningError> generate_edge_content_id(const std::string& from, const std::string& to,
                                                                           const std::string& label,
                                                                           const PropMap& properties) const;

 private:
  // Puts into `out` the rendering a property value is hashed by.
  std::expected<void, InsertPlanningError> identity_text(const std::string& key, const ast::Expression& e, std::string& out) const;
  // Each property (by name) then its rendering, each followed by 0xFF.
  std::expected<void, InsertPlanningError> hash_properties(base::SipHash13& h, const PropMap& properties) const;
  std::expected<LogicalPlan, InsertPlanningError> plan(const std::vector<ast::PathPattern>& patterns, bool keep_mappings);
  Evaluator evaluate_;
  // The renderings are made here one after another, so that a statement's many values reuse one
  // buffer; each planner has its own, as an evaluation may plan another statement.
  mutable std::string text_;
};

// The literal that writes a value, for the value kinds a literal can hold.
std::optional<ast::Literal> literal_of(const Value& v);

}  // namespace zazazizid::plan
