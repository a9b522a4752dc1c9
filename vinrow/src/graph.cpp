/*
 * Opens the life graph in a folder on disk and runs statements on it. Both ways of opening meet in
 * open_on, which builds a coordinator, starts a session and has init_schema prepare the schema,
 * graph and indexes before a Graph is handed out. The Graph keeps that coordinator and session id,
 * and its statements go through query on them. Store failures come back as VinrowError values, so
 * callers test a result before using it.
 */
#include "vinrow/graph.hpp"

#include <fmt/core.h>

#include <map>
#include <system_error>

#include "base/fs.hpp"
#include "base/ids.hpp"
#include "base/text.hpp"
#include "graph_scan.hpp"
#include "vinrow/shared_graph.hpp"
#include "zazazizid/session/session.hpp"
#include "zazazizid/storage/indexes/index_manager.hpp"
#include "zazazizid/storage/storage_manager.hpp"

namespace vinrow {

namespace fs = std::filesystem;
using zazazizid::Value;
using zazazizid::session::QueryCoordinator;

namespace {

// The schema must stand before the background load starts, since the load addresses the life graph
// by its path. A failing step returns early, so no half-prepared Graph reaches the caller.
Result<Graph> open_on(const fs::path& dir, std::string user, OpenOptions options) {
  auto qc = QueryCoordinator::from_path(dir);
  if (!qc) return std::unexpected(VinrowError::graph(qc.error()));
  auto sid = (*qc)->create_session(std::move(user), {});
  if (!sid) return std::unexpected(VinrowError::graph(sid.error()));
  if (auto r = Graph::init_schema(**qc, *sid); !r) return std::unexpected(r.error());
  if (options.copy_at_open) (*qc)->storage()->load_in_background(scan::kLifeGraphPath);
  return Graph{std::move(*qc), std::move(*sid)};
}

// The graph's folder is the owner's alone, whatever the umask, as every folder of the data root.
Result<void> create_dirs(const fs::path& dir) {
  std::error_code ec;
  base::create_private_directories(dir, ec);
  if (ec) return std::unexpected(VinrowError::io(ec.message()));
  return {};
}

}  // namespace

Result<Graph> Graph::open(const fs::path& given, OpenOptions options) {
  fs::path path = given;
  // `notes.db` becomes `notes.graph`; a path with another extension is used as given.
  if (path.extension() == ".db") path.replace_extension("graph");
  std::error_code ec;
  (void)fs::status(path, ec);
  // A folder that does not exist yet sets the error code, as does any other failed status call;
  // create_dirs then makes the folder or reports why it could not.
  if (ec) {
    if (auto r = create_dirs(path); !r) return std::unexpected(r.error());
  }
  return open_on(path, "vinrow", options);
}

Result<Graph> Graph::open_in_memory() {
  // The store still sits in a real folder on disk, under the temporary directory; a new UUID per
  // call keeps two such graphs apart.
  const fs::path dir = fs::temp_directory_path() / ("vinrow_test_" + base::uuid_v4());
  if (auto r = create_dirs(dir); !r) return std::unexpected(r.error());
  return open_on(dir, "vinrow_test", {});
}

// Can run at every open, as existing parts are left alone. The session statement comes last
// because it needs the graph to exist, and it lets later statements of this session leave the
// graph unnamed.
Result<void> Graph::init_schema(QueryCoordinator& coordinator, std::string_view session_id) {
  for (auto text : {"CREATE SCHEMA IF NOT EXISTS /life", "CREATE GRAPH IF NOT EXISTS /life/graph", "SESSION SET GRAPH /life/graph"})
    if (auto r = coordinator.process_query(text, session_id); !r) return std::unexpected(VinrowError::graph(r.error()));
  // The life graph's ordered indexes are part of its schema, declared at every open: the store
  // keeps each as the graph changes (and makes it again from the records after a reopen).
  const auto& indexes = coordinator.storage()->index_manager();
  if (!indexes) return {};
  for (const auto& [label, property] : scan::life_indexes()) {
    // ENTRY with `created_at` gives `life_entry_created_at`. A later open recognises the index by
    // this name alone.
    std::string name = fmt::format("life_{}_{}", base::ascii_lower(label), property);
    if (indexes->index_exists(name)) continue;
    std::map<std::string, Value> config{{"__label__", Value::string(std::string(label))}, {"__property__", Value::string(std::string(property))}};
    if (auto r = indexes->create_index(std::move(name), {zazazizid::storage::indexes::GraphIndexType::AdjacencyList}, zazazizid::storage::indexes::IndexConfig::with_parameters(std::move(config))); !r)
      return std::unexpected(VinrowError::graph(r.error().display()));
  }
  return {};
}

Result<QueryResult> Graph::query(std::string_view text, QueryParams params) const {
  if (!coordinator) return std::unexpected(VinrowError::graph("The graph is not open"));
  auto r = coordinator->process_query(text, session_id, std::move(params));
  if (!r) return std::unexpected(VinrowError::graph(std::move(r.error())));
  return std::move(*r);
}

// The pattern names no label, so a node of any kind counts. A failed query stays an error and is
// not read as "absent".
Result<bool> Graph::node_exists(std::string_view id) const {
  auto r = query("MATCH (n {id: $id}) RETURN n.id", {{"id", Value::string(std::string(id))}});
  if (!r) return std::unexpected(r.error());
  return !r->rows.empty();
}

Result<void> Graph::require_edge_ends(std::string_view from, std::string_view to) const {
  auto a = node_exists(from);
  if (!a) return std::unexpected(a.error());
  if (!*a) return std::unexpected(VinrowError::not_found(fmt::format("Source node '{}' not found", from)));
  auto b = node_exists(to);
  if (!b) return std::unexpected(b.error());
  if (!*b) return std::unexpected(VinrowError::not_found(fmt::format("Target node '{}' not found", to)));
  return {};
}

Result<void> Graph::link(std::string_view from, std::string_view to) const {
  // A MATCH that finds nothing would leave INSERT with nothing to do, so the ends are checked
  // first to name the missing one.
  if (auto ends = require_edge_ends(from, to); !ends) return ends;
  auto r = query("MATCH (a {id: $from}), (b {id: $to}) INSERT (a)-[:ABOUT]->(b)",
                 {{"from", Value::string(std::string(from))}, {"to", Value::string(std::string(to))}});
  if (!r) return std::unexpected(r.error());
  return {};
}

}  // namespace vinrow
