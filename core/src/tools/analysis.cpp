// The handlers of kivo_prioritize, kivo_recent and kivo_search (kivo_overview: overview.cpp).
#include "analysis.hpp"

#include <fmt/core.h>

#include <limits>

#include "base/memory.hpp"
#include "base/text.hpp"
#include "core/tools/args.hpp"
#include "handler_support.hpp"
#include "vinrow/analysis/graph_analysis.hpp"
#include "vinrow/recent.hpp"
#include "vinrow/render.hpp"
#include "vinrow/search.hpp"

namespace kivo::tools::analysis {

namespace {

using support::read_graph;
using support::with_graph;
using vinrow::Graph;

// The analyses build and drop structures as large as the graph (snapshots, models): what they freed
// goes back to the system when they end, so the host does not keep the high-water mark of its
// largest call. The other tools skip the walk this costs: search reads a shared copy and holds
// only a limit's worth of matches.
template <ToolHandler Handler>
ToolCallResult releasing(const ToolCall& call) {
  // The result is held while the memory is released, which can only happen after the handler has
  // returned and its local structures are gone. The handler is a template argument, so each
  // instance is a plain function that fits the table below.
  ToolCallResult result = Handler(call);
  base::release_free_memory();
  return result;
}

// The release belongs to the table entry, not to the handler: calling handle_prioritize directly
// skips it.
constexpr ToolEntry kHandlers[] = {
    {"kivo_prioritize", releasing<handle_prioritize>},
    {"kivo_overview", releasing<handle_overview>},
    {"kivo_recent", handle_recent},
    {"kivo_search", handle_search},
};

ToolCallResult database_error(const vinrow::VinrowError& e) {
  return ToolCallResult::error(fmt::format("Database error: {}", e.display()));
}

// Puts a line break between lines and none at the end: "a" and "b" give "a\nb". The test is
// whether the result is still empty, so empty lines at the start add nothing.
std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& line : lines) {
    if (!out.empty()) out += '\n';
    out += line;
  }
  return out;
}

// "Name (id)" of each id's node, or the bare id when no node has it; one copy of the stored graph
// serves all the lookups.
template <class Items>
ToolCallResult name_lines(const Graph& graph, const Items& items) {
  // Takes a full copy of the graph, so callers answer an empty item list themselves before they
  // come here.
  auto stored = vinrow::analysis::StoredGraph::read(graph);
  if (!stored) return database_error(stored.error());
  std::vector<std::string> lines;
  lines.reserve(items.size());
  for (const auto& item : items) {
    auto node = stored->node_by_id(item.node_id);
    // One line is added per item in the given order, so the ranking of the analysis carries over
    // to the text.
    lines.push_back(node ? vinrow::render::render_node("", *node, false, false, false) : item.node_id);
  }
  return ToolCallResult::text(joined(lines));
}

}  // namespace

std::span<const ToolEntry> handlers() { return kHandlers; }

// Clamps instead of casting, since a plain cast would wrap: 5000000000 becomes 2147483647 here,
// where the cast would give 705032704. Negative limits within range pass through unchanged.
int32_t saturate_limit(int64_t limit) {
  if (limit > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (limit < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(limit);
}

// Has two modes. With a target it lists what blocks that node, and limit and leaf_only play no
// part; without one it ranks the whole graph and applies both. Either way the items end up in
// name_lines.
ToolCallResult handle_prioritize(const ToolCall& call) {
  auto target_type = args::text(call.arguments, "target_type");
  auto target_id = args::text(call.arguments, "target_id");
  // True when exactly one of the two is present; both or neither is fine.
  if (target_type.has_value() != target_id.has_value())
    return ToolCallResult::error("target_type and target_id must be provided together");

  if (target_type) {
    return read_graph(call.context, [&](const Graph& graph) {
      auto items = vinrow::analysis::find_leverage_for(graph, *target_type, *target_id, std::nullopt);
      if (!items) return database_error(items.error());
      if (items->empty()) return ToolCallResult::text("No blockers found.");
      return name_lines(graph, *items);
    });
  }
  // A missing limit means 10. It stays 64-bit because the cut is made here and not passed on, so
  // saturate_limit is not needed.
  const int64_t limit = args::i64(call.arguments, "limit").value_or(10);
  const bool leaf_only = args::boolean(call.arguments, "leaf_only").value_or(false);
  return read_graph(call.context, [&](const Graph& graph) {
    auto items = vinrow::analysis::find_leverage(graph, std::nullopt, leaf_only);
    if (!items) return database_error(items.error());
    // A negative limit keeps every item.
    if (limit >= 0 && items->size() > static_cast<uint64_t>(limit)) items->resize(static_cast<size_t>(limit));
    // Tested after the cut, so a limit of 0 gives this message too.
    if (items->empty()) return ToolCallResult::text("No leverage items found.");
    return name_lines(graph, *items);
  });
}

ToolCallResult handle_recent(const ToolCall& call) {
  std::optional<int32_t> limit;
  // Without the argument, limit stays empty and is handed on that way; no default is chosen here.
  if (auto l = args::i64(call.arguments, "limit")) limit = saturate_limit(*l);
  auto scope = args::text(call.arguments, "scope");
  return read_graph(call.context, [&](const Graph& graph) {
    auto items = vinrow::get_recent_activity(graph, limit, scope);
    if (!items) return database_error(items.error());
    if (items->empty()) return ToolCallResult::text("No recent activity found.");
    std::vector<std::string> lines;
    lines.reserve(items->size());
    for (const auto& item : *items) {
      if (const auto* node = std::get_if<vinrow::TypedNode>(&item)) {
        lines.push_back(vinrow::render::render_node("", *node, true, true, true));
      } else {
        // An item is either a node or an edge. std::get throws on anything else, so a further
        // alternative in the variant needs its own branch before this one.
        const auto& e = std::get<vinrow::RecentEdge>(item);
        lines.push_back(vinrow::render::render_relationship("", e.from_node, e.edge, e.to_node, true, true, true));
      }
    }
    return ToolCallResult::text(joined(lines));
  });
}

ToolCallResult handle_search(const ToolCall& call) {
  auto query = args::text(call.arguments, "query");
  const std::string trimmed = query ? std::string(base::trim_unicode(*query)) : std::string();
  // A missing query and one of nothing but white space both end here, before the graph is opened.
  if (trimmed.empty()) return ToolCallResult::error("Missing required parameter: query");
  auto mode = args::text(call.arguments, "mode");
  std::optional<int32_t> limit;
  if (auto l = args::i64(call.arguments, "limit")) limit = saturate_limit(*l);
  return read_graph(call.context, [&](const Graph& graph) {
    // The view of mode points into this function's local string, so the search has to finish
    // before the handler returns, as it does inside read_graph.
    auto hits = graph.search(trimmed, mode ? std::optional<std::string_view>(*mode) : std::nullopt, limit);
    if (!hits) return database_error(hits.error());
    if (hits->empty()) return ToolCallResult::text("No search results found.");
    std::vector<std::string> lines;
    lines.reserve(hits->size());
    for (const auto& hit : *hits) lines.push_back(vinrow::render::render_node("", hit.node, true, false, false));
    return ToolCallResult::text(joined(lines));
  });
}

}  // namespace kivo::tools::analysis
