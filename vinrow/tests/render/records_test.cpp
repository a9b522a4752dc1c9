// Golden JSON of the life graph records: key order, nulls, shortest floats, non-finite as null.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "vinrow/records.hpp"

namespace vinrow {
namespace {

TEST(Records, KindsReadIgnoringAsciiCaseOnly) {
  EXPECT_EQ(NodeType::from_str("Action"), NodeType::Action);
  EXPECT_EQ(NodeType::from_str("ACTION"), NodeType::Action);
  EXPECT_EQ(NodeType::from_str("entry"), NodeType::Entry);
  for (auto bad : {" action", "actions", "", "act\xC4\xB0on"}) EXPECT_FALSE(NodeType::from_str(bad)) << bad;
  auto e = EdgeType::from_str("impacts");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->display(), "IMPACTS");
  EXPECT_EQ(e->as_str(), "impacts");
  EXPECT_EQ(EntryType::from_str("Decision"), EntryType::Decision);
  EXPECT_FALSE(EntryType::from_str("journal"));
  for (auto k : NodeType::all) EXPECT_EQ(NodeType::from_str(NodeType(k).as_str()), k);
  for (auto k : EdgeType::all) EXPECT_EQ(EdgeType::from_str(EdgeType(k).as_str()), k);
  for (auto k : EntryType::all) EXPECT_EQ(EntryType::from_str(EntryType(k).as_str()), k);
  EXPECT_EQ(NodeType(NodeType::Concept).label(), "CONCEPT");
}

TEST(Records, GoldenJsonOfEveryNodeRecordAndTheUnion) {
  struct Case {
    TypedNode node;
    std::string json;
  };
  const Case cases[] = {
      {Action{"a1", "Run", std::nullopt, std::nullopt, "c", "u"},
       R"j({"kind":"action","id":"a1","name":"Run","phase":null,"description":null,"created_at":"c","updated_at":"u"})j"},
      {Action{"a1", "Run", -1, "d", "c", "u"},
       R"j({"kind":"action","id":"a1","name":"Run","phase":-1,"description":"d","created_at":"c","updated_at":"u"})j"},
      {Category{"c1", "Home", "red", std::nullopt, "x", "c", "u"},
       R"j({"kind":"category","id":"c1","name":"Home","color":"red","icon":null,"description":"x","created_at":"c","updated_at":"u"})j"},
      {Entity{"e1", "Ann", std::nullopt, "c", "u"},
       R"j({"kind":"entity","id":"e1","name":"Ann","description":null,"created_at":"c","updated_at":"u"})j"},
      {Event{"v1", "Trip", "2025-01-01", std::nullopt, "c", "u"},
       R"j({"kind":"event","id":"v1","name":"Trip","occurs_at":"2025-01-01","description":null,"created_at":"c","updated_at":"u"})j"},
      {Condition{"k1", "Fit", "é\"\\", "c", "u"},
       R"j({"kind":"condition","id":"k1","name":"Fit","description":"é\"\\","created_at":"c","updated_at":"u"})j"},
      {Concept{"p1", "Idea", std::nullopt, "c", "u"},
       R"j({"kind":"concept","id":"p1","name":"Idea","description":null,"created_at":"c","updated_at":"u"})j"},
      {Entry{"n1", std::nullopt, EntryType::Decision, "body", "me", "c", "u"},
       R"j({"kind":"entry","id":"n1","title":null,"entry_type":"decision","content":"body","author":"me","created_at":"c","updated_at":"u"})j"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_json_text(c.node), c.json);
    // The in-memory value keeps the same order.
    EXPECT_EQ(nlohmann::ordered_json(c.node).dump(), c.json);
  }
  EXPECT_EQ(TypedNode(Entry{}).kind(), NodeType::Entry);
  EXPECT_EQ(TypedNode(Category{}).kind(), NodeType::Category);
  EXPECT_EQ(TypedNode(Entry{"n", "T", EntryType::Note, "", {}, "", ""}).name(), "T");
}

TEST(Records, GoldenJsonOfEdgesMovesAndContainers) {
  EdgeBase b{"e1", "a", "b", "c", "u"};
  auto with = [&](auto rec) {
    static_cast<EdgeBase&>(rec) = b;
    return rec;
  };
  EXPECT_EQ(to_json_text(TypedEdge(with(HasEdge{}))),
            R"j({"label":"has","id":"e1","from_id":"a","to_id":"b","created_at":"c","updated_at":"u"})j");
  auto needs = with(NeedsEdge{});
  needs.met = true;
  EXPECT_EQ(to_json_text(TypedEdge(needs)),
            R"j({"label":"needs","id":"e1","from_id":"a","to_id":"b","met":true,"created_at":"c","updated_at":"u"})j");
  auto imp = with(ImpactsEdge{});
  imp.weight = 0.1;
  EXPECT_EQ(to_json_text(TypedEdge(imp)),
            R"j({"label":"impacts","id":"e1","from_id":"a","to_id":"b","weight":0.1,"created_at":"c","updated_at":"u"})j");
  auto dyn = with(DynamicEdge{});
  dyn.weight = 2.0;
  dyn.description = "why";
  EXPECT_EQ(to_json_text(TypedEdge(dyn)),
            R"j({"label":"dynamic","id":"e1","from_id":"a","to_id":"b","weight":2.0,"description":"why","created_at":"c","updated_at":"u"})j");
  dyn.weight = std::numeric_limits<double>::quiet_NaN();
  dyn.description.reset();
  EXPECT_EQ(to_json_text(TypedEdge(dyn)),
            R"j({"label":"dynamic","id":"e1","from_id":"a","to_id":"b","weight":null,"description":null,"created_at":"c","updated_at":"u"})j");
  EXPECT_EQ(TypedEdge(dyn).label(), EdgeType::Dynamic);
  EXPECT_EQ(TypedEdge(with(ForEdge{})).label().display(), "FOR");

  Move m{"m1", std::nullopt, "T", "L", "C", "[]", "pending", "c", std::nullopt, std::nullopt, "ok"};
  EXPECT_EQ(to_json_text(m),
            R"j({"id":"m1","agent_id":null,"title":"T","lede":"L","context":"C","blocks":"[]","status":"pending","created_at":"c","made_by":null,"made_at":null,"response":"ok"})j");

  EXPECT_EQ(to_json_text(LifeMapData{}), R"j({"nodes":[],"edges":[]})j");
  LifeMapData lm{{Concept{"p", "P", {}, "c", "u"}}, {TypedEdge(with(AboutEdge{}))}};
  EXPECT_EQ(to_json_text(lm),
            R"j({"nodes":[{"kind":"concept","id":"p","name":"P","description":null,"created_at":"c","updated_at":"u"}],)j"
            R"j("edges":[{"label":"about","id":"e1","from_id":"a","to_id":"b","created_at":"c","updated_at":"u"}]})j");
}

TEST(Records, GoldenJsonOfAnalysisRecords) {
  LeverageItem item{NodeType::Action, "a1", 3, {"Run (a1)"}, std::numeric_limits<double>::infinity(), {}};
  EXPECT_EQ(to_json_text(item),
            R"j({"kind":"action","node_id":"a1","transitive_unlocks":3,"directly_blocks":["Run (a1)"],"score":null,"value_paths":[]})j");
  item.score = 0.25;
  item.value_paths.push_back(ValuePath{NodeType::Concept, "p1", 1e-7, {ValuePathSegment{NodeType::Action, "a1", EdgeType::Impacts, 0.5}}});
  EXPECT_EQ(to_json_text(item),
            R"j({"kind":"action","node_id":"a1","transitive_unlocks":3,"directly_blocks":["Run (a1)"],"score":0.25,)j"
            R"j("value_paths":[{"terminal_kind":"concept","terminal_id":"p1","contribution":1e-07,)j"
            R"j("path":[{"kind":"action","node_id":"a1","edge_type":"impacts","weight":0.5}]}]})j");
  BlockerChainItem bc{NodeType::Condition, "k", 2, -0.0, {}};
  EXPECT_EQ(to_json_text(bc), R"j({"kind":"condition","node_id":"k","depth":2,"contribution":-0.0,"blocks":[]})j");
  EXPECT_EQ(to_json_text(std::vector<BlockerChainItem>{}), "[]");
}

}  // namespace
}  // namespace vinrow
