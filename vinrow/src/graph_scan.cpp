#include "graph_scan.hpp"

#include <algorithm>

#include "vinrow/nodes.hpp"
#include "zazazizid/session/session.hpp"
#include "zazazizid/storage/storage_manager.hpp"

namespace vinrow::scan {

namespace {
constexpr std::string_view kLifeGraphPath = "/life/graph";
}

namespace {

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
    if (out.empty()) out = std::move(nodes);
    else out.insert(out.end(), nodes.begin(), nodes.end());
  }
  if (labels.size() > 1) {
    std::sort(out.begin(), out.end(), [](const zazazizid::NodeRef& a, const zazazizid::NodeRef& b) { return a.index() < b.index(); });
    out.erase(std::unique(out.begin(), out.end()), out.end());
  }
  return out;
}

bool first_label_is_graph_kind(const zazazizid::NodeRef& node) {
  if (node.label_count() == 0) return false;
  const std::string_view first = node.label(0);
  return std::find(std::begin(kGraphKinds), std::end(kGraphKinds), first) != std::end(kGraphKinds);
}

zazazizid::Node readable(const zazazizid::NodeRef& node) {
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
