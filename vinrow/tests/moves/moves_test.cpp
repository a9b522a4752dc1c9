// Move operations of the Graph handle on a real graph directory.
#include <fmt/core.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "testing/temp_dir.hpp"
#include "vinrow/graph.hpp"
#include "vinrow/moves.hpp"

namespace vinrow {
namespace {

class MovesTest : public testing::Test {
 protected:
  void SetUp() override {
    auto g = Graph::open(dir_ / "life.db");
    ASSERT_TRUE(g) << g.error().display();
    graph_.emplace(std::move(*g));
  }
  const Graph& g() { return *graph_; }

  void create(std::string_view id, std::optional<std::string_view> agent = std::nullopt) {
    auto r = g().create_move(id, agent, "Title", "Lede", "Context", R"([{"type":"text","content":"a"}])");
    ASSERT_TRUE(r) << r.error().display();
  }
  std::vector<std::string> ids(const Result<std::vector<Move>>& moves) {
    EXPECT_TRUE(moves) << moves.error().display();
    std::vector<std::string> out;
    if (moves)
      for (const auto& m : *moves) out.push_back(m.id);
    return out;
  }
  void raw(const std::string& statement) {
    auto r = g().query(statement);
    ASSERT_TRUE(r) << statement << ": " << r.error().display();
  }

  testing_support::TempDir dir_;
  std::optional<Graph> graph_;
};

TEST_F(MovesTest, CreateAndReadBack) {
  const std::string blocks = R"([{"type":"text","content":"it's \\ fine"}])";
  ASSERT_TRUE(g().create_move("m'1\\", "agent-7", "T 'quoted'", "L", "C", blocks));
  auto m = g().get_move("m'1\\");
  ASSERT_TRUE(m && *m);
  const Move& move = **m;
  EXPECT_EQ(move.id, "m'1\\");
  EXPECT_EQ(move.agent_id, "agent-7");
  EXPECT_EQ(move.title, "T 'quoted'");
  EXPECT_EQ(move.blocks, blocks);  // stored exactly as given
  EXPECT_EQ(move.status, "pending");
  EXPECT_TRUE(move.created_at.ends_with("+00:00"));
  EXPECT_FALSE(move.made_by || move.made_at || move.response);
  EXPECT_EQ(*g().move_exists_by_id("m'1\\"), true);
  EXPECT_EQ(*g().move_exists_by_id("m'1"), false);

  ASSERT_TRUE(g().create_move("m2", std::nullopt, "T", "L", "C", "[]"));
  EXPECT_FALSE((*g().get_move("m2"))->agent_id);
  EXPECT_FALSE(*g().get_move("nope"));
}

TEST_F(MovesTest, CreateRefusesAnyNodesId) {
  create("m1");
  ASSERT_TRUE(g().create_node(nlohmann::json{{"id", "action-1"}, {"name", "Ship"}, {"kind", "action"}}));
  for (const char* id : {"m1", "action-1"}) {
    auto r = g().create_move(id, std::nullopt, "T", "L", "C", "[]");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), fmt::format("Already exists: ID '{}' already exists", id));
  }
  // A move is no node for get_move of another kind's id.
  EXPECT_FALSE(*g().get_move("action-1"));
}

TEST_F(MovesTest, StoredNodesReadBackByTheParseRules) {
  raw("INSERT (:MOVE {id: 'a', title: 't', lede: 'l', context: 'c', blocks: '[]', created_at: '2026-01-01T00:00:00+00:00'})");
  raw("INSERT (:MOVE {id: 'b', agent_id: 5, title: 't', lede: 'l', context: 'c', blocks: '[]', status: 7, "
      "created_at: '2026-01-01T00:00:01+00:00'})");
  raw("INSERT (:MOVE {id: 'c', title: 't', context: 'c', blocks: '[]', created_at: '2026-01-01T00:00:02+00:00'})");
  auto a = g().get_move("a");
  ASSERT_TRUE(a && *a);
  EXPECT_EQ((*a)->status, "pending");
  EXPECT_FALSE((*a)->agent_id);
  auto b = g().get_move("b");
  ASSERT_TRUE(b && *b);
  EXPECT_EQ((*b)->status, "pending");
  EXPECT_FALSE((*b)->agent_id);
  EXPECT_FALSE(*g().get_move("c"));  // no lede: not a move
  EXPECT_EQ(ids(g().get_moves()), (std::vector<std::string>{"b", "a"}));
  EXPECT_FALSE(parse_move(zazazizid::Value::string("x")));
}

TEST_F(MovesTest, ListsNewestFirstWithEqualAndFractionalStamps) {
  auto insert = [&](const char* id, const char* stamp, const char* status) {
    raw(fmt::format("INSERT (:MOVE {{id: '{}', agent_id: 'ag', title: 't', lede: 'l', context: 'c', blocks: '[]', "
                    "status: '{}', created_at: '{}'}})",
                    id, status, stamp));
  };
  insert("whole", "2026-01-01T10:00:00+00:00", "pending");
  insert("half", "2026-01-01T10:00:00.500+00:00", "made");
  insert("early", "2026-01-01T09:59:59.999999+00:00", "pending");
  insert("tie1", "2026-01-01T08:00:00+00:00", "pending");
  insert("tie2", "2026-01-01T08:00:00+00:00", "pending");

  // Equal stamps keep the order in which the rows came.
  std::vector<std::string> row_order;
  const auto all = g().query("MATCH (m:MOVE) RETURN m");
  ASSERT_TRUE(all);
  for (const auto& row : all->rows) {
    const auto m = parse_move(*row.get_value("m"));
    if (m && m->id.starts_with("tie")) row_order.push_back(m->id);
  }
  std::vector<std::string> expected = {"half", "whole", "early"};
  expected.insert(expected.end(), row_order.begin(), row_order.end());
  EXPECT_EQ(ids(g().get_moves()), expected);
  EXPECT_EQ(ids(g().get_moves("made")), std::vector<std::string>{"half"});
  EXPECT_EQ(ids(g().get_moves_by_agent("ag")), expected);
  EXPECT_TRUE(ids(g().get_moves_by_agent("other")).empty());
  EXPECT_TRUE(ids(g().get_moves("held")).empty());
}

TEST_F(MovesTest, UpdateAndMake) {
  create("m");
  const Move before = **g().get_move("m");
  ASSERT_TRUE(g().update_move("m", std::nullopt, std::nullopt, std::nullopt, std::nullopt));
  EXPECT_EQ(**g().get_move("m"), before);
  auto missing = g().update_move("x", std::nullopt, std::nullopt, std::nullopt, std::nullopt);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "Not found: Move 'x' not found");

  ASSERT_TRUE(g().update_move("m", "[]", "held", std::nullopt, std::nullopt));
  Move m = **g().get_move("m");
  EXPECT_EQ(m.blocks, "[]");
  EXPECT_EQ(m.status, "held");
  EXPECT_FALSE(m.made_by || m.made_at);

  ASSERT_TRUE(g().update_move("m", std::nullopt, std::nullopt, "user", std::nullopt));
  m = **g().get_move("m");
  EXPECT_EQ(m.made_by, "user");
  EXPECT_TRUE(m.made_at);
  EXPECT_EQ(m.status, "held");

  ASSERT_TRUE(g().make_move("m", "agent-1", std::nullopt, R"({"b1":"yes"})"));
  m = **g().get_move("m");
  EXPECT_EQ(m.status, "made");
  EXPECT_EQ(m.made_by, "agent-1");
  EXPECT_EQ(m.response, R"({"b1":"yes"})");
  ASSERT_TRUE(g().make_move("m", "user", "deferred", std::nullopt));
  m = **g().get_move("m");
  EXPECT_EQ(m.status, "deferred");
  EXPECT_EQ(m.made_by, "user");
  EXPECT_EQ(m.response, R"({"b1":"yes"})");
  EXPECT_EQ(g().make_move("x", "user", std::nullopt, std::nullopt).error().display(), "Not found: Move 'x' not found");
}

TEST_F(MovesTest, SubjectsAboutAndDelete) {
  create("m");
  create("other");
  ASSERT_TRUE(g().create_node(nlohmann::json{{"id", "action-1"}, {"name", "Ship"}, {"kind", "action"}}));
  // Entries are stored without a kind property.
  raw("INSERT (:ENTRY {id: 'e1', entry_type: 'note', content: 'c', title: 't', created_at: '2026-01-01T00:00:00+00:00', "
      "updated_at: '2026-01-01T00:00:00+00:00'})");
  ASSERT_TRUE(g().link("m", "action-1"));
  ASSERT_TRUE(g().link("m", "e1"));

  auto subjects = g().get_move_subjects("m");
  ASSERT_TRUE(subjects);
  EXPECT_EQ(*subjects, (std::vector<std::pair<std::string, std::string>>{{"ACTION", "action-1"}}));
  EXPECT_EQ(ids(g().get_moves_about("Action", "action-1")), std::vector<std::string>{"m"});
  EXPECT_EQ(ids(g().get_moves_about("ACTION", "action-1")), std::vector<std::string>{"m"});
  EXPECT_EQ(ids(g().get_moves_about("entry", "e1")), std::vector<std::string>{"m"});
  EXPECT_TRUE(ids(g().get_moves_about("entity", "action-1")).empty());
  auto bad = g().get_moves_about("move", "m");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().display(), "Invalid argument: Invalid node type 'move'");

  ASSERT_TRUE(g().delete_move("m"));
  EXPECT_FALSE(*g().get_move("m"));
  EXPECT_TRUE(ids(g().get_moves_about("action", "action-1")).empty());
  EXPECT_TRUE(*g().node_exists("action-1"));
  auto again = g().delete_move("m");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().display(), "Not found: Move 'm' not found");
  EXPECT_EQ(ids(g().get_moves()), std::vector<std::string>{"other"});
}

}  // namespace
}  // namespace vinrow
