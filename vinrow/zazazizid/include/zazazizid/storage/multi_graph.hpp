#pragma once
// The in-memory tier: graph key to whole graph, shared by every session of one database behind
// one reader-writer lock. A graph held here is never changed in place: readers share it as a
// read-only snapshot (or take a copy), and a changed graph replaces it as a whole, through add_graph
// or publish.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zazazizid/storage/graph_cache.hpp"

namespace zazazizid::storage {

class MultiGraphManager {
 public:
  MultiGraphManager();

  size_t graph_count() const;
  StorageResult<void> add_graph(std::string key, GraphCache graph);
  StorageResult<std::optional<GraphCache>> get_graph(std::string_view key) const;
  StorageResult<std::optional<GraphCache>> get_graph_mut(std::string_view key) const;
  // The graph itself, shared and read-only; null when absent.
  StorageResult<std::shared_ptr<const GraphCache>> get_snapshot(std::string_view key) const;
  // Makes `graph` the key's graph and hands back the one it replaces (null when none). Nobody may
  // change `graph` once it is published.
  StorageResult<std::shared_ptr<GraphCache>> publish(std::string key, std::shared_ptr<GraphCache> graph);
  bool has_graph(std::string_view key) const;
  StorageResult<std::vector<std::string>> get_graph_names() const;
  StorageResult<void> remove_graph(std::string_view key);
  StorageResult<void> clear();
  // The first graph holding an identifier decides that element; nothing is merged.
  static StorageResult<GraphCache> union_graphs(std::vector<GraphCache> graphs);

 private:
  struct State;
  std::shared_ptr<State> s_;
};

}  // namespace zazazizid::storage
