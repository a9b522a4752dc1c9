#pragma once
// A life graph on a fresh database directory, opened through the real query coordinator.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "testing/temp_dir.hpp"
#include "vinrow/graph.hpp"
#include "zazazizid/session/session.hpp"

namespace vinrow::testing {

using nlohmann::json;

// Fails the test with the error's display text.
template <class T>
T ok(Result<T> r) {
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().display());
  if constexpr (!std::is_void_v<T>) return r ? std::move(*r) : T{};
}

// The error's display text ("Not found: ..."), or "" when the call succeeded.
template <class T>
std::string err(const Result<T>& r) {
  return r ? std::string() : r.error().display();
}

struct LifeGraph {
  testing_support::TempDir dir;
  Graph g;
  LifeGraph() : g(*Graph::open(dir / "life.db")) {}
  ~LifeGraph() { (void)g.coordinator->close_session(g.session_id); }

  // Closes the session and drops the coordinator, then opens the directory again; by default
  // without reading the whole graph at open, so that what a call reads from the store shows.
  void reopen(OpenOptions options = {.copy_at_open = false}) {
    (void)g.coordinator->close_session(g.session_id);
    g.coordinator.reset();
    g = *Graph::open(dir / "life.db", options);
  }

  // The stored node with this id property, read raw.
  std::optional<zazazizid::Node> raw(std::string_view id) {
    auto r = g.query("MATCH (n {id: $id}) RETURN n", {{"id", zazazizid::Value::string(std::string(id))}});
    if (!r || r->rows.empty()) return std::nullopt;
    return r->rows[0].get_value("n")->as_node();
  }
  size_t count(std::string_view text) {
    auto r = g.query(text);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().display());
    return r ? r->rows.size() : 0;
  }
  size_t node_count() { return count("MATCH (n) RETURN n"); }
  size_t edge_count() { return count("MATCH (a)-[e]->(b) RETURN e"); }
};

}  // namespace vinrow::testing
