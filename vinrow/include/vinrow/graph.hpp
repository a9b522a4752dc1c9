#pragma once
// The life graph handle: one query coordinator of the graph database and one session in it, on the
// graph /life/graph. Typed operations build query text with bound parameters, run it in the session
// and read the rows back into the records of records.hpp. The handle holds no lock; its owner keeps
// it behind one mutex (SharedGraph), so its operations never run at the same time.
#include <filesystem>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vinrow/error.hpp"
#include "vinrow/records.hpp"
#include "zazazizid/executor/result.hpp"

namespace zazazizid::session {
class QueryCoordinator;
}

namespace vinrow {

struct SearchHit;  // search.hpp

using zazazizid::executor::QueryResult;
// Values of the `$name` parameters of one statement.
using QueryParams = std::unordered_map<std::string, zazazizid::Value>;

// How Graph::open starts.
struct OpenOptions {
  // Reads the whole graph into memory on a thread of its own as the store opens, so that the first
  // call that needs all of it finds it there; one that comes sooner waits for that read, never for
  // a second one. Off, the whole graph is read when a call first needs it.
  bool copy_at_open = true;
};

class Graph {
 public:
  std::shared_ptr<zazazizid::session::QueryCoordinator> coordinator;
  std::string session_id;

  // Opens (creating when missing) the database directory; a path ending in ".db" opens the same
  // path ending in ".graph". Opens a session for "vinrow" and selects /life/graph.
  static Result<Graph> open(const std::filesystem::path& path, OpenOptions options = {});
  // A fresh directory under the system's temporary directory (never removed), user "vinrow_test".
  static Result<Graph> open_in_memory();
  // Creates the schema /life and graph /life/graph when missing and selects the graph.
  static Result<void> init_schema(zazazizid::session::QueryCoordinator& coordinator, std::string_view session_id);

  // Runs `text` in the handle's session, with `params` bound to its `$name` references.
  Result<QueryResult> query(std::string_view text, QueryParams params = {}) const;
  // Whether a node of any label has the `id` property `id`.
  Result<bool> node_exists(std::string_view id) const;
  // Both ends of an edge exist: else "Source node '<id>' not found" / "Target node '<id>' not found".
  Result<void> require_edge_ends(std::string_view from, std::string_view to) const;
  // An ABOUT edge without properties from one existing node to another.
  Result<void> link(std::string_view from, std::string_view to) const;

  // ---- Moves (nodes/moves.cpp; parse_move in moves.hpp) ----
  // A pending move stamped now; refused when any node already has the id. Blocks are stored as given.
  Result<void> create_move(std::string_view id, std::optional<std::string_view> agent_id, std::string_view title,
                           std::string_view lede, std::string_view context, std::string_view blocks) const;
  // Sets what is given; made_by also stamps made_at. Nothing given: only the existence check.
  Result<void> update_move(std::string_view id, std::optional<std::string_view> blocks,
                           std::optional<std::string_view> status, std::optional<std::string_view> made_by,
                           std::optional<std::string_view> response) const;
  // made_by, made_at now, status (default "made") and, when given, response.
  Result<void> make_move(std::string_view id, std::string_view made_by, std::optional<std::string_view> status,
                         std::optional<std::string_view> response) const;
  // The move and its edges.
  Result<void> delete_move(std::string_view id) const;
  Result<std::optional<Move>> get_move(std::string_view id) const;
  // Newest created_at first (byte order of the stamps; equal stamps keep row order).
  Result<std::vector<Move>> get_moves(std::optional<std::string_view> status = std::nullopt) const;
  Result<std::vector<Move>> get_moves_by_agent(std::string_view agent_id) const;
  // Moves with an ABOUT edge to the node of that kind (any letter case) and id.
  Result<std::vector<Move>> get_moves_about(std::string_view node_kind, std::string_view node_id) const;
  // (upper-case kind label, id) of each subject that has a kind text; in row order.
  Result<std::vector<std::pair<std::string, std::string>>> get_move_subjects(std::string_view move_id) const;
  Result<bool> move_exists_by_id(std::string_view id) const;

  // ---- Typed nodes (the six graph kinds; entries only read) ----
  // `fields`: id, name, kind and the kind's extra fields.
  Result<void> create_node(const nlohmann::json& fields) const;
  Result<void> update_node(std::string_view id, const nlohmann::json& fields) const;
  Result<void> delete_node(std::string_view id) const;
  Result<std::optional<TypedNode>> get_node_by_id(std::string_view id) const;
  // Every typed node of `kind` (all six kinds when absent) whose properties equal `filters`
  // (a JSON object, or null for none), sorted by name then id.
  Result<std::vector<TypedNode>> get_nodes(std::optional<std::string_view> kind, const nlohmann::json& filters) const;
  Result<std::vector<TypedNode>> get_nodes(std::optional<std::string_view> kind = std::nullopt) const;

  // ---- Typed edges ----
  // Returns the new edge's id. `fields` is a JSON object of the label's own fields, or null.
  Result<std::string> add_edge(std::string_view from, std::string_view to, std::string_view label,
                               const nlohmann::json& fields) const;
  Result<std::string> add_edge(std::string_view from, std::string_view to, std::string_view label) const;
  Result<void> update_edge(std::string_view id, const nlohmann::json& fields) const;
  Result<void> delete_edge(std::string_view id) const;
  // `direction`: "from" (outgoing), "to" (incoming) or "both"; newest first, unstamped last.
  Result<std::vector<TypedEdge>> get_edges(std::string_view node_id, std::string_view direction,
                                           std::optional<std::string_view> label = std::nullopt) const;
  Result<std::vector<TypedEdge>> get_all_edges() const;

  // ---- LifeMap, whole-graph data and search (lifemap.cpp, search.cpp) ----
  // The nodes of the six graph kinds (by name, then id) and the edges between them (newest first).
  Result<LifeMapData> get_lifemap_data() const;
  // All typed nodes, the 50 newest entries and every typed edge.
  Result<GraphData> get_graph_data() const;
  // Typed nodes and entries matching `query`, best first; mode "text" (the default) only; limit 20
  // when absent, none when negative.
  Result<std::vector<SearchHit>> search(std::string_view query, std::optional<std::string_view> mode = std::nullopt,
                                        std::optional<int32_t> limit = std::nullopt) const;

  // ---- Entries ----
  // Fills in an 8-hex id when `fields` has none; returns the entry's id.
  Result<std::string> add_entry(const nlohmann::json& fields, const std::vector<std::string>& about) const;
  Result<void> create_entry(const nlohmann::json& fields, const std::vector<std::string>& about) const;
  // Newest first; `about` restricts to entries about that node; `filters` a JSON object or null;
  // limit 50 when absent, none when negative.
  Result<std::vector<Entry>> get_entries(std::optional<std::string_view> about, const nlohmann::json& filters,
                                         std::optional<int32_t> limit) const;
  Result<std::vector<Entry>> get_entries(std::optional<std::string_view> about = std::nullopt) const;
  // As get_entries (but a negative limit gives none), each content shortened to `preview_len`
  // characters (200 when absent): its prefix with "..." in prefix mode, else its three-slice preview.
  Result<std::vector<Entry>> get_entry_summaries(std::optional<std::string_view> about, const nlohmann::json& filters,
                                                 std::optional<int32_t> limit, std::optional<size_t> preview_len,
                                                 bool prefix_mode) const;
  // Newest first, the entries whose entry_type is one of `types` (absent: every type; empty: none);
  // at most `limit` of them, all when the limit is absent or negative.
  Result<std::vector<Entry>> get_entries_of_types(const std::optional<std::vector<std::string>>& types,
                                                  std::optional<int32_t> limit) const;
  // As get_entries_of_types, each content shortened as get_entry_summaries does.
  Result<std::vector<Entry>> get_entry_summaries_of_types(const std::optional<std::vector<std::string>>& types,
                                                          std::optional<int32_t> limit, std::optional<size_t> preview_len,
                                                          bool prefix_mode) const;
  Result<std::optional<Entry>> get_entry_by_id(std::string_view id) const;
  Result<void> update_entry(std::string_view id, const nlohmann::json& fields) const;
  // `filters` (a JSON object or null) must also match for the entry to be deleted.
  Result<void> delete_entry(std::string_view id, const nlohmann::json& filters) const;
  Result<void> delete_entry(std::string_view id) const;
};

}  // namespace vinrow
