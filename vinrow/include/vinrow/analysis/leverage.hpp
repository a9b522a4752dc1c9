#pragma once
// Leverage items (open actions ranked by what their completion does), blocker chains and the
// what-if comparison, over a computed LeverageResult.
#include <string>
#include <vector>

#include "vinrow/analysis/laplacian.hpp"
#include "vinrow/analysis/shared.hpp"

namespace vinrow::analysis {

// A blocker chain stops growing at this many items: prerequisites reached along many paths (a
// ladder of NEEDS diamonds) would otherwise list one item per path, exponentially many.
inline constexpr size_t kMaxBlockerItems = 10'000;
inline constexpr uint64_t kMaxBlockerDepth = 20;

struct ScoreChange {
  std::string node;
  double before = 0.0;
  double after = 0.0;
  double delta = 0.0;
};

struct WhatIfResult {
  std::string target;
  std::vector<std::string> newly_unblocked;
  std::vector<LeverageItem> before;
  std::vector<LeverageItem> after;
  std::vector<ScoreChange> score_changes;
};

bool is_done_action(const NodeKey& key, const std::unordered_map<std::string, std::optional<int32_t>>& phases);
// True unless the node has an outgoing HAS edge to an action.
bool is_leaf_action(const LeverageResult& result, const NodeKey& key);
// Best first; equal scores keep the order of the node set.
std::vector<LeverageItem> build_leverage_items(const LeverageResult& result, bool leaf_only);
// The open NEEDS prerequisites of `target`, transitively to depth 20, one item per path (at most
// kMaxBlockerItems), largest contribution first.
std::vector<BlockerChainItem> blocker_chain(const LeverageResult& result, const NodeKey& target);
// The comparison of what_if_completed from the model before and the model after the target's
// dependents stop needing it. `target_label` is the caller's kind text, a colon and the id.
WhatIfResult compare_what_if(const LeverageResult& before, const LeverageResult& after, std::string target_label,
                             size_t limit);
// All the comparison needs of one model: its blocked keys and its leverage items. The side before
// is taken before the model after is built, so that the two snapshots are never held at once.
struct WhatIfSide {
  KeySet blocked;
  std::vector<LeverageItem> items;
};
// One side straight from the model's values per node (the unblocked counts its leverage pass
// kept): the same items build_leverage_items gives from the whole model result.
WhatIfSide what_if_side(ExtendedGraph graph);
WhatIfResult compare_what_if(WhatIfSide before, WhatIfSide after, std::string target_label, size_t limit);
// The NEEDS edges into `target` that completing it would drop.
std::vector<EdgeToRemove> incoming_needs_edges(const ExtendedGraph& graph, const NodeKey& target);

// Highest first, NaN after every number: a strict weak order.
bool score_before(double a, double b);

}  // namespace vinrow::analysis
