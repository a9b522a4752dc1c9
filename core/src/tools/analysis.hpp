#pragma once
// The analysis tools, answering in plain text: kivo_prioritize (leverage or a target's blockers),
// kivo_overview (focal neighbourhoods by activation score), kivo_recent and kivo_search.
#include <map>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core/tools/toolbox.hpp"
#include "vinrow/analysis/stored_graph.hpp"
#include "vinrow/graph.hpp"

namespace kivo::tools::analysis {

// Definitions in the order kivo_prioritize, kivo_overview, kivo_recent, kivo_search.
std::vector<ToolDefinition> tools();
std::span<const ToolEntry> handlers();

ToolCallResult handle_prioritize(const ToolCall& call);
ToolCallResult handle_overview(const ToolCall& call);
ToolCallResult handle_recent(const ToolCall& call);
ToolCallResult handle_search(const ToolCall& call);

// The nodes one call has looked up, found or not, by (kind, id).
using NodeCache = std::map<std::pair<vinrow::NodeType::Value, std::string>, std::optional<vinrow::TypedNode>>;

// The node for the key from the cache, else from the stored graph by id alone (the kind takes no
// part in the lookup) and then cached.
vinrow::Result<std::optional<vinrow::TypedNode>> load_cached_node(const vinrow::analysis::StoredGraph& graph,
                                                                  vinrow::NodeType kind, const std::string& id,
                                                                  NodeCache& cache);

// A 64-bit limit saturated into the graph's 32-bit range.
int32_t saturate_limit(int64_t limit);

}  // namespace kivo::tools::analysis
