#pragma once
// Helpers shared by the planner's sources; not part of the library's interface.
#include <set>
#include <string>
#include <vector>

#include "zazazizid/planner/plan.hpp"

namespace zazazizid::plan {

// Key lists of a join: the shared variables, then the equality conjuncts of the condition whose
// two sides each read only one input's variables (left-side expression first).
struct JoinKeys {
  std::vector<Expr> left, right;
};
JoinKeys join_keys(const logical::Join& j);

// The variables an expression reads (variables and property-access objects); false for forms
// whose variables are not collected here (subqueries, CASE, ...).
bool expression_variables(const ast::Expression& e, std::set<std::string>& out);
// The operands of a chain of ANDs, left to right.
void conjuncts(const ast::Expression& e, std::vector<const ast::Expression*>& out);

// The property constraints of a pattern element; a later entry of a name replaces an earlier one.
std::optional<PropMap> property_map(const std::optional<ast::PropertyMap>& props);

// Whether a scan's property constraints pin a text: a literal text or a parameter (the form ids
// are bound in). The graph keeps an index of every property's texts, so such a scan is a lookup of
// the few nodes holding it, whatever the graph's size, not a scan of a label's nodes.
bool pins_text(const std::optional<PropMap>& props);

// The hash form of an indexed expansion (same fields and rows) with the given cost.
PhysicalNode hash_expand_of(physical::IndexedExpand&& e, double cost);

// The reduced translation used to price single patterns: scans and expansions with flat
// estimates, anything else a placeholder scan.
PhysicalNode reduced_physical(const LogicalNode& node);

}  // namespace zazazizid::plan
