/*
 * Reads the stored life graph directly instead of through query statements. published and around
 * fetch a graph through read_graph, which settles the closed-handle, failure and nothing-stored
 * cases in one place. Callers then pick nodes from it by label, or by label and value through the
 * ordered indexes, and turn the ones they keep into records with readable. The index table here
 * serves both sides: Graph::init_schema declares its pairs, and labelled_with depends on them
 * being covered.
 */
#include "graph_scan.hpp"

#include <algorithm>
#include <cmath>

#include "vinrow/nodes.hpp"
#include "zazazizid/session/session.hpp"
#include "zazazizid/storage/indexes/index_manager.hpp"
#include "zazazizid/storage/storage_manager.hpp"

namespace vinrow::scan {

namespace {
// ENTRY is indexed by `created_at` only, so a lookup of entries by `name` gets no answer from
// labelled_with. A pair added here is declared at the next open.
constexpr IndexedProperty kIndexes[] = {
    {"ENTRY", "created_at"},    {"CATEGORY", "updated_at"}, {"ACTION", "updated_at"}, {"ENTITY", "updated_at"},
    {"EVENT", "updated_at"},    {"CONDITION", "updated_at"}, {"CONCEPT", "updated_at"}, {"CATEGORY", "name"},
    {"ACTION", "name"},         {"ENTITY", "name"},          {"EVENT", "name"},         {"CONDITION", "name"},
    {"CONCEPT", "name"}};
}  // namespace

std::span<const IndexedProperty> life_indexes() { return kIndexes; }

bool indexed(const Graph& graph, std::string_view label, std::string_view property) {
  if (!graph.coordinator) return false;
  const auto& indexes = graph.coordinator->storage()->index_manager();
  return indexes && indexes->covers(label, property);
}

namespace {

// `read` can fail, succeed with a null pointer, or give a graph. Null becomes an empty graph, so
// callers may dereference a successful result without a null test.
template <class Read>
Result<std::shared_ptr<const zazazizid::GraphCache>> read_graph(const Graph& graph, Read read) {
  // A handle that was never opened answers as its queries do.
  if (!graph.coordinator) return std::unexpected(VinrowError::graph("The graph is not open"));
  auto stored = read(*graph.coordinator->storage());
  if (!stored) return std::unexpected(VinrowError::graph(stored.error().display()));
  if (!*stored) return std::make_shared<const zazazizid::GraphCache>();
  return std::move(*stored);
}

}  // namespace

Result<std::shared_ptr<const zazazizid::GraphCache>> published(const Graph& graph) {
  return read_graph(graph, [](zazazizid::storage::StorageManager& s) { return s.get_graph_snapshot(kLifeGraphPath); });
}

Result<std::shared_ptr<const zazazizid::GraphCache>> around(const Graph& graph, std::string_view id) {
  return read_graph(graph, [id](zazazizid::storage::StorageManager& s) { return s.get_graph_around_id(kLifeGraphPath, id); });
}

std::vector<zazazizid::NodeRef> labelled(const zazazizid::GraphCache& graph, std::span<const std::string_view> labels) {
  std::vector<zazazizid::NodeRef> out;
  for (auto label : labels) {
    auto nodes = graph.get_nodes_by_label(label);
    // The first non-empty list is moved in whole, which spares a copy in the common case of one
    // label.
    if (out.empty()) out = std::move(nodes);
    else out.insert(out.end(), nodes.begin(), nodes.end());
  }
  if (labels.size() > 1) {
    // Sorting puts a node found under two labels next to itself, which std::unique needs. Records
    // 2, 5 and 3, 5 join as 2, 5, 3, 5 and end as 2, 3, 5.
    std::sort(out.begin(), out.end(), [](const zazazizid::NodeRef& a, const zazazizid::NodeRef& b) { return a.index() < b.index(); });
    out.erase(std::unique(out.begin(), out.end()), out.end());
  }
  return out;
}

// No value means the indexes cannot answer and the caller must read another way; an empty list
// means they answered and nothing matched.
std::optional<std::vector<zazazizid::NodeRef>> labelled_with(const Graph& owner, const zazazizid::GraphCache& graph,
                                                             std::span<const std::string_view> labels, std::string_view property,
                                                             const zazazizid::Value& value) {
  using zazazizid::Value;
  const bool text = value.kind() == Value::Kind::String;
  // NaN equals nothing, itself included, so it cannot serve as a range bound.
  if (!text && (value.kind() != Value::Kind::Number || std::isnan(value.as_number()))) return std::nullopt;
  // All labels are checked before any is read, so one without an index gives no answer instead of
  // a partial list.
  for (auto label : labels)
    if (!indexed(owner, label, property)) return std::nullopt;
  std::vector<zazazizid::NodeRef> out;
  // The same bound at both ends narrows the range to one value. It holds a pointer to `value`, not
  // a copy.
  const zazazizid::GraphCache::RangeBound at{&value, false};
  for (auto label : labels) {
    auto found = graph.find_nodes_in_range(label, property, at, at);
    out.insert(out.end(), found.nodes.begin(), found.nodes.end());
  }
  // Equal values come by record already, as the label lists hold them: only several labels' runs
  // need merging into one record order.
  if (labels.size() > 1) {
    std::stable_sort(out.begin(), out.end(), [](const zazazizid::NodeRef& a, const zazazizid::NodeRef& b) { return a.index() < b.index(); });
    out.erase(std::unique(out.begin(), out.end()), out.end());
  }
  return out;
}

// A node labelled ENTRY then ACTION is in ACTION's list yet fails here, so label lists alone
// cannot replace this test.
bool first_label_is_graph_kind(const zazazizid::NodeRef& node) {
  if (node.label_count() == 0) return false;
  const std::string_view first = node.label(0);
  return std::find(std::begin(kGraphKinds), std::end(kGraphKinds), first) != std::end(kGraphKinds);
}

zazazizid::Node readable(const zazazizid::NodeRef& node) {
  // A property that node or entry readers start to use must be added here, or it will look absent
  // to them.
  static constexpr std::string_view kRead[] = {"id",    "name",      "created_at", "updated_at", "description", "phase",  "color",
                                               "icon",  "occurs_at", "entry_type", "content",    "title",       "author"};
  zazazizid::Node out{std::string(node.id())};
  out.labels = node.labels();
  for (auto name : kRead)
    if (auto v = node.get_property(name)) out.properties.emplace(std::string(name), std::move(*v));
  return out;
}

std::optional<std::string> text_property(const zazazizid::NodeRef& node, std::string_view name) {
  auto v = node.get_property(name);
  if (!v || v->kind() != zazazizid::Value::Kind::String) return std::nullopt;
  return v->as_string();
}

}  // namespace vinrow::scan
