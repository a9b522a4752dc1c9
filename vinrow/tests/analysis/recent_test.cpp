// Recent activity over a real graph directory, and its two helpers.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "testing/temp_dir.hpp"
#include "vinrow/recent.hpp"

using namespace vinrow;
using nlohmann::json;
using zazazizid::Value;

namespace {

// Each test gets a fresh graph in its own temporary directory. The helpers reduce results to plain
// text, so that a whole listing compares in one line.
class Recent : public ::testing::Test {
 protected:
  // gtest does not run the test body after a fatal failure in SetUp, so a test may dereference
  // graph_ without checking it.
  void SetUp() override {
    auto g = Graph::open(dir_.path() / "graph");
    ASSERT_TRUE(g.has_value()) << g.error().display();
    graph_.emplace(std::move(*g));
  }
  // A failed ASSERT here returns from this helper only; the calling test goes on with the failure
  // recorded.
  void ok(const Result<void>& r) { ASSERT_TRUE(r.has_value()) << r.error().display(); }
  template <class T>
  void ok(const Result<T>& r) {
    ASSERT_TRUE(r.has_value()) << r.error().display();
  }
  // Sets both stamps of the node or entry with `id`.
  void stamp(std::string_view id, std::string created, std::string updated) {
    ok(graph_->query("MATCH (n {id: $id}) SET n.created_at = $c, n.updated_at = $u",
                     {{"id", Value::string(std::string(id))}, {"c", Value::string(created)}, {"u", Value::string(updated)}}));
  }
  void stamp_edge(std::string_view id, std::string created) {
    ok(graph_->query("MATCH ()-[e]->() WHERE e.id = $id SET e.created_at = $c, e.updated_at = $c",
                     {{"id", Value::string(std::string(id))}, {"c", Value::string(created)}}));
  }
  // Keeps the order of the listing and writes an edge as "from>to". ASSERT needs a void function,
  // so an error is recorded with EXPECT and gives an empty list.
  std::vector<std::string> ids(std::optional<int32_t> limit, std::optional<std::string_view> scope = std::nullopt) {
    auto r = get_recent_activity(*graph_, limit, scope);
    EXPECT_TRUE(r.has_value()) << r.error().display();
    std::vector<std::string> out;
    if (!r) return out;
    for (const auto& item : *r) {
      if (const auto* n = std::get_if<TypedNode>(&item))
        out.push_back(n->id());
      else
        out.push_back(std::get<RecentEdge>(item).from_node.id() + ">" + std::get<RecentEdge>(item).to_node.id());
    }
    return out;
  }

  testing_support::TempDir dir_;
  // Declared after dir_, so it is destroyed first and the graph goes before its directory.
  std::optional<Graph> graph_;
};

}  // namespace

TEST(RecentHelpers, NewerTimestampAndIdList) {
  struct Case {
    std::optional<std::string> a, b;
    std::string expected;
  };
  // Stamps are compared as instants: 10:00+02:00 is 08:00 UTC, so 09:00+00:00 wins although its
  // text is smaller. Text that is no timestamp is compared as text, and an absent side gives way
  // to the other.
  for (const Case& c : std::vector<Case>{
           {"2026-01-01T10:00:00+02:00", "2026-01-01T09:00:00+00:00", "2026-01-01T09:00:00+00:00"},
           {"abc", "abd", "abd"},
           {std::nullopt, "x", "x"},
           {"x", std::nullopt, "x"},
           {std::nullopt, std::nullopt, ""},
           {"2026-01-01T08:00:00Z", "2026-01-01T10:00:00+02:00", "2026-01-01T10:00:00+02:00"},  // equal: second
           {"2026-01-01T09:00:00+00:00", "", "2026-01-01T09:00:00+00:00"},
       })
    EXPECT_EQ(newer_timestamp(c.a, c.b), c.expected) << c.a.value_or("-") << " / " << c.b.value_or("-");

  // The ids come out sorted, each in single quotes, and a quote inside an id is escaped with a
  // backslash.
  EXPECT_EQ(ids_as_in_list({"b2", "a1"}), "'a1', 'b2'");
  EXPECT_EQ(ids_as_in_list({"it's"}), "'it\\'s'");
  EXPECT_EQ(ids_as_in_list({}), "");
}

TEST_F(Recent, MergesNewestFirstAcrossKinds) {
  ok(graph_->create_node(json{{"kind", "action"}, {"id", "old-node"}, {"name", "Old"}}));
  ok(graph_->create_node(json{{"kind", "entity"}, {"id", "tied-node"}, {"name", "Tied"}}));
  for (const char* id : {"entry-1", "tied-entry"})
    ok(graph_->query("INSERT (:ENTRY {id: $id, title: 'E', entry_type: 'note', content: 'c'})", {{"id", Value::string(id)}}));
  ok(graph_->link("entry-1", "old-node"));
  auto edge = graph_->add_edge("old-node", "tied-node", "makes");
  ok(edge);
  ok(graph_->query("INSERT (:MOVE {id: 'mv', title: 't', status: 'pending'})"));
  ok(graph_->link("mv", "old-node"));

  // Created long ago, updated a minute ago: before an entry created an hour ago.
  stamp("old-node", "2020-01-01T00:00:00+00:00", "2026-05-01T11:59:00+00:00");
  stamp("entry-1", "2026-05-01T11:00:00+00:00", "2026-05-01T11:00:00+00:00");
  // The same instant written at two offsets: the entry lists first.
  stamp("tied-node", "2026-05-01T10:00:00+00:00", "2026-05-01T10:00:00+00:00");
  stamp("tied-entry", "2026-05-01T12:00:00+02:00", "2026-05-01T12:00:00+02:00");
  stamp_edge(*edge, "2026-05-01T09:00:00+00:00");
  // The entry's ABOUT edge to the action is listed with the entry as its source; the move's is not.

  std::vector<std::string> all = ids(std::nullopt);
  ASSERT_GE(all.size(), 5u);
  EXPECT_EQ(all[0], "old-node");
  EXPECT_EQ(all[1], "entry-1");
  EXPECT_EQ(all[2], "tied-entry");
  EXPECT_EQ(all[3], "tied-node");
  // The stamps fix the first four places. The edges are only looked for, since the link is given
  // no stamp here.
  EXPECT_NE(std::find(all.begin(), all.end(), "entry-1>old-node"), all.end());
  EXPECT_NE(std::find(all.begin(), all.end(), "old-node>tied-node"), all.end());
  // One search covers both forms: the move as an item of its own, and its link as "mv>old-node".
  for (const auto& id : all) EXPECT_EQ(id.find("mv"), std::string::npos);

  // The limit cuts the merged list, not each kind: two items are one node and one entry. Zero and
  // negative limits give nothing.
  EXPECT_EQ(ids(2), (std::vector<std::string>{"old-node", "entry-1"}));
  EXPECT_TRUE(ids(0).empty());
  EXPECT_TRUE(ids(-3).empty());
}

TEST_F(Recent, ScopeRestrictsToTheNeighbourhood) {
  ok(graph_->create_node(json{{"kind", "action"}, {"id", "a'1"}, {"name", "A"}}));
  ok(graph_->create_node(json{{"kind", "action"}, {"id", "b"}, {"name", "B"}}));
  ok(graph_->create_node(json{{"kind", "action"}, {"id", "far"}, {"name", "F"}}));
  ok(graph_->create_node(json{{"kind", "action"}, {"id", "alone"}, {"name", "L"}}));
  ok(graph_->add_edge("a'1", "b", "needs"));

  std::vector<std::string> scoped = ids(std::nullopt, "a'1");
  // This test sets no stamps by hand, so the order is taken out before comparing.
  std::sort(scoped.begin(), scoped.end());
  EXPECT_EQ(scoped, (std::vector<std::string>{"a'1", "a'1>b", "b"}));
  EXPECT_EQ(ids(std::nullopt, "alone"), std::vector<std::string>{"alone"});
  // An unknown scope is an empty success, not an error: ids() would record a failure for an error.
  EXPECT_TRUE(ids(std::nullopt, "nobody").empty());
}
