// The canvas's provider over a real life graph directory: records converted to the canvas's, scores
// for every node, and the texts of a gone graph and a poisoned lock.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <stdexcept>

#include "glue/lifemap_graph.hpp"
#include "testing/temp_dir.hpp"
#include "vinrow/shared_graph.hpp"

namespace glue_provider_test {

namespace {

namespace types = skiv::lifemap::types;

// Builds a small graph on disk in the caller's temporary directory and moves it into a shared,
// lockable wrapper, which both tests hand to the provider. Only c1 has a color and only a1 a
// phase, so the conversion test can check optional fields both set and absent. The two edges from
// a1 to k1 differ in kind and must both survive.
std::shared_ptr<vinrow::SharedGraph> fixture_graph(const testing_support::TempDir& dir) {
  auto g = vinrow::Graph::open(dir / "graph");
  EXPECT_TRUE(g);
  EXPECT_TRUE(g->create_node({{"kind", "category"}, {"id", "c1"}, {"name", "Home"}, {"color", "#ff0000"}}));
  EXPECT_TRUE(g->create_node({{"kind", "action"}, {"id", "a1"}, {"name", "Fix roof"}, {"phase", 1}}));
  EXPECT_TRUE(g->create_node({{"kind", "condition"}, {"id", "k1"}, {"name", "Dry day"}}));
  EXPECT_TRUE(g->add_edge("c1", "a1", "has"));
  EXPECT_TRUE(g->add_edge("a1", "k1", "needs"));
  EXPECT_TRUE(g->add_edge("a1", "k1", "impacts", {{"weight", 0.25}}));
  return std::make_shared<vinrow::SharedGraph>(std::move(*g));
}

TEST(LifeGraphProvider, ConvertsTheLifeGraphForTheCanvas) {
  // Declared before the graph, so the directory is destroyed after the local reference to it.
  testing_support::TempDir dir;
  auto graph = fixture_graph(dir);
  auto provider = glue::lifemap::life_graph_provider(graph);
  auto handle = provider();
  ASSERT_TRUE(handle) << handle.error();
  auto data = (*handle)->source().lifemap_data();
  ASSERT_TRUE(data) << data.error();
  ASSERT_EQ(data->nodes.size(), 3u);
  // Matches nodes by id, since their order isn't assumed; the final branch can only be k1 if the
  // conversion is right.
  for (const auto& n : data->nodes) {
    if (n.id == "c1") {
      EXPECT_EQ(n.kind, types::kCategory);
      EXPECT_EQ(n.color, std::optional<std::string>("#ff0000"));
    } else if (n.id == "a1") {
      EXPECT_EQ(n.kind, types::kAction);
      EXPECT_EQ(n.name, "Fix roof");
      EXPECT_EQ(n.phase, std::optional<std::int64_t>(1));
    } else {
      EXPECT_EQ(n.kind, types::kCondition);
      EXPECT_FALSE(n.phase);
    }
  }
  ASSERT_EQ(data->edges.size(), 3u);
  int needs = 0, impacts = 0;
  for (const auto& e : data->edges) {
    // Edges are told apart by their optional fields: met belongs to the needs edge and weight to
    // the impacts edge, while has carries neither. The counts of 1 catch a field set on the wrong
    // edge.
    if (e.met) {
      ++needs;
      EXPECT_EQ(*e.met, false);
      EXPECT_EQ(e.from_id, "a1");
    }
    if (e.weight) {
      ++impacts;
      EXPECT_EQ(*e.weight, 0.25);
    }
  }
  EXPECT_EQ(needs, 1);
  EXPECT_EQ(impacts, 1);
  auto scores = (*handle)->source().pagerank2(std::nullopt);
  ASSERT_TRUE(scores) << scores.error();
  for (const char* id : {"c1", "a1", "k1"}) EXPECT_TRUE(scores->contains(id)) << id;
}

// The poisoned case comes first because it needs a living graph.
TEST(LifeGraphProvider, GoneGraphAndPoisonedLock) {
  testing_support::TempDir dir;
  auto graph = fixture_graph(dir);
  auto provider = glue::lifemap::life_graph_provider(graph);
  // A holder that left by an exception poisons the lock.
  EXPECT_THROW((void)graph->with([](vinrow::Graph&) -> int { throw std::runtime_error("boom"); }), std::runtime_error);
  auto poisoned = provider();
  ASSERT_FALSE(poisoned);
  EXPECT_EQ(poisoned.error(), "Database lock poisoned");
  // Drops the test's only reference. The provider must not own the graph, or it would still find
  // it and report the poisoned lock again.
  graph.reset();
  auto gone = provider();
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), "Halvory not initialized");
}

}  // namespace

}  // namespace glue_provider_test
