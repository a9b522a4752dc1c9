#pragma once
// Whole-label reads shared by the LifeMap data, search, recent activity and the analyses: they read
// the published graph itself (shared, never copied) through its per-label node lists and each
// node's adjacency, in the order the equivalent queries read them, and build records only for what
// they keep.
#include <algorithm>
#include <memory>
#include <numeric>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vinrow/error.hpp"
#include "vinrow/graph.hpp"
#include "zazazizid/storage/graph_cache.hpp"

namespace vinrow::scan {

// Where the life graph lives in its database.
inline constexpr std::string_view kLifeGraphPath = "/life/graph";

// The six graph kinds' labels as the items of a list literal.
inline constexpr std::string_view kGraphKindLabels = "'CATEGORY', 'ACTION', 'ENTITY', 'EVENT', 'CONDITION', 'CONCEPT'";
// The same labels, in that order.
inline constexpr std::string_view kGraphKinds[] = {"CATEGORY", "ACTION", "ENTITY", "EVENT", "CONDITION", "CONCEPT"};

// The ordered indexes the life graph declares, as (label, property): the stamps recent activity
// orders by and the names listings filter by. The graph keeps each up to date through its changes.
struct IndexedProperty {
  std::string_view label, property;
};
std::span<const IndexedProperty> life_indexes();
// Whether the graph keeps an ordered index of `label`'s nodes by `property`.
bool indexed(const Graph& graph, std::string_view label, std::string_view property);

// The life graph as published now, shared and read-only (an empty graph when none is stored yet).
Result<std::shared_ptr<const zazazizid::GraphCache>> published(const Graph& graph);

// For a read of the nodes whose `id` is this text and of the edges at them: the published graph
// when it is in memory, else just those nodes, their edges and the nodes at the edges' other ends
// as stored (an empty graph when none is stored yet).
Result<std::shared_ptr<const zazazizid::GraphCache>> around(const Graph& graph, std::string_view id);

// The nodes carrying any of `labels`, in the order a query's label scan reads them: one label's
// list as stored, several merged into record order with each node once.
std::vector<zazazizid::NodeRef> labelled(const zazazizid::GraphCache& graph, std::span<const std::string_view> labels);

// The nodes `labelled` gives whose value under `property` equals `value`, in the same order, read
// through the labels' ordered indexes; none when a label has no declared index on the property or
// the value is neither a text nor a number.
std::optional<std::vector<zazazizid::NodeRef>> labelled_with(const Graph& owner, const zazazizid::GraphCache& graph,
                                                             std::span<const std::string_view> labels, std::string_view property,
                                                             const zazazizid::Value& value);

// Whether the node's first label is one of the six graph kinds, spelled exactly as stored
// (CATEGORY, ACTION, ENTITY, EVENT, CONDITION, CONCEPT): what "labels(n)[0] IN [...]" selects.
bool first_label_is_graph_kind(const zazazizid::NodeRef& node);

// The node as the readers of typed nodes and entries see it: storage id, labels and only the
// properties those readers take, each decoded alone; any other property stays unread.
zazazizid::Node readable(const zazazizid::NodeRef& node);

// The text a property holds, or none when it is absent or not a text.
std::optional<std::string> text_property(const zazazizid::NodeRef& node, std::string_view name);

// A property of a stored node or edge as a statement reads `x.<name>`: absent when the element has
// none, except `id`, for which the storage id stands in.
template <class Ref>
std::optional<zazazizid::Value> field(const Ref& element, std::string_view name) {
  if (auto v = element.get_property(name)) return v;
  if (name == "id") return zazazizid::Value::string(std::string(element.id()));
  return std::nullopt;
}

// A stable sort that moves each record once: the records are large, their positions are not.
template <class T, class Less>
void stable_sort_by(std::vector<T>& items, Less less) {
  std::vector<size_t> order(items.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return less(items[a], items[b]); });
  std::vector<T> sorted;
  sorted.reserve(items.size());
  for (size_t i : order) sorted.push_back(std::move(items[i]));
  items = std::move(sorted);
}

}  // namespace vinrow::scan
