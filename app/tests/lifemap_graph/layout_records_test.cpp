// Node types and position keys, the position graph's absolute positions, moves, flattening and
// descendants, cyclic and dangling chains included.
#include <gtest/gtest.h>

#include "LifeMap/Shared/Graph/LayoutRecords.h"

namespace kivo::graphmode {
namespace {

TEST(LifeMapNodeTypeTest, RawValuesKeysAndKinds) {
  EXPECT_EQ(allNodeTypes().size(), 7u);
  EXPECT_EQ(allNodeTypes().front(), LifeMapNodeType::category);
  EXPECT_EQ(rawValue(LifeMapNodeType::concept_), "concept");
  EXPECT_EQ(nodeTypeFromRaw("Action"), std::nullopt);
  EXPECT_EQ(nodeTypeFromRaw("entry"), LifeMapNodeType::entry);
  EXPECT_EQ(nodeTypeFromRaw(""), std::nullopt);
  EXPECT_TRUE(isEntry(LifeMapNodeType::entry));
  EXPECT_FALSE(isEntry(LifeMapNodeType::action));
  for (auto kind : GlueService::allNodeKinds())
    EXPECT_EQ(rawValue(nodeTypeFromKind(kind)), QString::fromStdString(std::string(GlueService::rawValue(kind))));

  struct Case {
    LifeMapNodeType type;
    QString id;
    QString key;
  };
  const Case cases[] = {{LifeMapNodeType::action, "a1", "action:a1"},
                        {LifeMapNodeType::event, "", "event:"},
                        {LifeMapNodeType::condition, "x:y:z", "condition:x:y:z"}};
  for (const auto& c : cases) {
    EXPECT_EQ(positionKey(c.type, c.id), c.key);
    EXPECT_EQ(c.key.section(':', 0, 0), rawValue(c.type)) << c.key.toStdString();
  }
  struct IdCase {
    QString key;
    QString id;
  };
  const IdCase ids[] = {{"condition:x:y:z", "x:y:z"}, {"plain", "plain"}, {"category:", "category"}, {":b", "b"}, {"", ""}};
  for (const auto& c : ids) EXPECT_EQ(idOfKey(c.key), c.id) << c.key.toStdString();
}

// roots: r (100,100), s (0,0); children: c1 of r +(10,0), c2 of c1 +(0,5), d of gone, both is a root
// (500,500) and a child of r +(1,1), e of both +(2,2); cycle x <-> y.
PositionGraph sampleGraph() {
  PositionGraph g;
  g.addChild("c2", "c1", {0, 5});  // before its parent: still resolved
  g.addRoot("r", {100, 100});
  g.addRoot("s", {0, 0});
  g.addChild("c1", "r", {10, 0});
  g.addChild("d", "gone", {1, 1});
  g.addRoot("both", {500, 500});
  g.addChild("both", "r", {1, 1});
  g.addChild("e", "both", {2, 2});
  g.addChild("x", "y", {1, 0});
  g.addChild("y", "x", {0, 1});
  return g;
}

TEST(PositionGraphTest, AbsolutePositionsAndFlattening) {
  const PositionGraph g = sampleGraph();
  struct Case {
    QString key;
    std::optional<QPointF> absolute;
    std::optional<QPointF> flattened;
  };
  const Case cases[] = {
      {"r", QPointF(100, 100), QPointF(100, 100)},
      {"c1", QPointF(110, 100), QPointF(110, 100)},
      {"c2", QPointF(110, 105), QPointF(110, 105)},
      {"d", std::nullopt, std::nullopt},
      {"both", QPointF(500, 500), QPointF(101, 101)},  // root point / parent-derived point
      {"e", QPointF(502, 502), QPointF(103, 103)},     // its children follow the flattened point
      {"x", std::nullopt, std::nullopt},
      {"y", std::nullopt, std::nullopt},
      {"nowhere", std::nullopt, std::nullopt},
  };
  const auto flat = g.flattenedPositions();
  for (const auto& c : cases) {
    EXPECT_EQ(g.absolutePosition(c.key), c.absolute) << c.key.toStdString();
    auto it = flat.find(c.key);
    EXPECT_EQ(it == flat.end() ? std::nullopt : std::optional(it->second), c.flattened) << c.key.toStdString();
  }
  EXPECT_EQ(flat.size(), 6u);  // r, s, c1, c2, both, e
  EXPECT_TRUE(PositionGraph().flattenedPositions().empty());
  EXPECT_EQ(PositionGraph().absolutePosition("r"), std::nullopt);
}

TEST(PositionGraphTest, MovesAndIndependentCopies) {
  struct Case {
    QString key;
    QPointF to;
    std::optional<QPointF> after;
  };
  const Case cases[] = {
      {"r", {0, 0}, QPointF(0, 0)},
      {"c2", {50, 60}, QPointF(50, 60)},  // the offset to c1 becomes (-60, -40)
      {"d", {5, 5}, std::nullopt},        // no placed parent: unchanged
      {"x", {5, 5}, std::nullopt},        // a loop: unchanged
      {"new", {5, 5}, std::nullopt},      // nothing is added
  };
  for (const auto& c : cases) {
    PositionGraph g = sampleGraph();
    const PositionGraph before = g;
    g.move(c.key, c.to);
    EXPECT_EQ(g.absolutePosition(c.key), c.after) << c.key.toStdString();
    if (!c.after) {
      EXPECT_EQ(g, before) << c.key.toStdString();
    }
    EXPECT_EQ(before.absolutePosition("r"), QPointF(100, 100));  // the copy is untouched
  }
  PositionGraph g = sampleGraph();
  g.move("c2", {50, 60});
  EXPECT_EQ(g.children().at("c2").offset, QPointF(-60, -40));
  EXPECT_EQ(g.children().at("c2").parent, "c1");
}

TEST(PositionGraphTest, DescendantsInKeyOrderEachOnce) {
  PositionGraph g = sampleGraph();
  g.addChild("b", "r", {0, 0});
  g.addChild("b2", "b", {0, 0});
  struct Case {
    QString key;
    std::vector<QString> below;
  };
  const Case cases[] = {
      {"r", {"b", "b2", "both", "e", "c1", "c2"}},
      {"c1", {"c2"}},
      {"c2", {}},
      {"x", {"y"}},  // a loop lists each key once and never the key itself
      {"nowhere", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(g.descendants(c.key), c.below) << c.key.toStdString();
  // Re-parenting moves a child from one list to the other.
  g.addChild("b2", "s", {0, 0});
  EXPECT_EQ(g.descendants("b"), std::vector<QString>{});
  EXPECT_EQ(g.descendants("s"), std::vector<QString>{"b2"});
}

TEST(PositionGraphTest, LongChainsNeedNoRecursion) {
  PositionGraph g;
  g.addRoot("k0", {0, 0});
  const int depth = 200000;
  for (int i = 1; i <= depth; ++i) g.addChild(QStringLiteral("k%1").arg(i), QStringLiteral("k%1").arg(i - 1), {1, 0});
  EXPECT_EQ(g.absolutePosition(QStringLiteral("k%1").arg(depth)), QPointF(depth, 0));
  EXPECT_EQ(g.flattenedPositions().size(), static_cast<size_t>(depth + 1));
  EXPECT_EQ(g.descendants("k0").size(), static_cast<size_t>(depth));
}

}  // namespace
}  // namespace kivo::graphmode
