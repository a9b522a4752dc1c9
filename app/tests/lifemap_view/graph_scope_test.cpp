/*
 * Checks the plain values behind navigation in the life map: the scope being shown, the trail of
 * earlier scopes and the selected node. Equality carries most of the weight, because going back in
 * the trail finds its target by comparing whole scopes. Hashes are therefore tested on the same
 * pairs as equality.
 */
#include <gtest/gtest.h>

#include "LifeMap/GraphScope.h"

using kivo::GraphScope;
using kivo::LifeMapSelectedNode;

namespace {

const GraphScope A = GraphScope::node("a", "action", "Alpha");
const GraphScope B = GraphScope::node("b", "concept", "Beta");

// A node scope's title is its name exactly as given: spaces are not trimmed, and an empty name is
// not replaced by the global title.
TEST(GraphScope, Titles) {
  struct Case {
    GraphScope scope;
    QString title;
  } cases[] = {
      {GraphScope::global(), "Life Map"},
      {A, "Alpha"},
      {GraphScope::node("x", "entity", ""), ""},
      {GraphScope::node("x", "entity", "  Spaced "), "  Spaced "},
  };
  for (const auto& c : cases) EXPECT_EQ(c.scope.title(), c.title) << c.scope.id().toStdString();
}

TEST(GraphScope, EqualityAndHashAgree) {
  struct Case {
    GraphScope left, right;
    bool equal;
  } cases[] = {
      {GraphScope::global(), GraphScope{}, true},
      {A, GraphScope::node("a", "action", "Alpha"), true},
      {A, GraphScope::node("a", "entity", "Alpha"), false},  // same id, other kind
      {A, GraphScope::node("a", "action", "alpha"), false},
      {A, GraphScope::node("b", "action", "Alpha"), false},
      {GraphScope::global(), GraphScope::node("", "", ""), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.left == c.right, c.equal) << c.left.id().toStdString() << " / " << c.right.id().toStdString();
    if (c.equal) EXPECT_EQ(qHash(c.left), qHash(c.right));
    else EXPECT_NE(qHash(c.left), qHash(c.right));
    // Both hash functions must agree, so Qt and standard containers treat a scope alike.
    EXPECT_EQ(std::hash<GraphScope>{}(c.left), qHash(c.left));
  }
}

// Going to A in the trail global, A, B gives depth 1 and keeps only global. The target itself
// becomes the current scope and leaves the history. A scope with the same id but another kind is
// not found.
TEST(GraphScope, NavigationKeepsEntriesBeforeTheFirstOccurrence) {
  const QList<GraphScope> history{GraphScope::global(), A, B};
  struct Case {
    GraphScope target;
    std::optional<qsizetype> depth;  // none: the target is not in the trail
    QList<GraphScope> kept;
  } cases[] = {
      {A, 1, {GraphScope::global()}},
      {B, 2, {GraphScope::global(), A}},
      {GraphScope::global(), 0, {}},
      {GraphScope::node("a", "entity", "Alpha"), std::nullopt, {}},
  };
  for (const auto& c : cases) {
    const auto result = kivo::navigateInHistory(history, c.target);
    ASSERT_EQ(result.has_value(), c.depth.has_value()) << c.target.title().toStdString();
    // Finding nothing was the expected result here, so there are no fields to compare.
    if (!result) continue;
    EXPECT_EQ(result->depth, *c.depth);
    EXPECT_EQ(result->history, c.kept);
    EXPECT_EQ(result->scope, c.target);
  }
  // A scope standing twice: its first occurrence counts.
  const auto twice = kivo::navigateInHistory({GraphScope::global(), A, B, A}, A);
  ASSERT_TRUE(twice);
  EXPECT_EQ(twice->depth, 1);
}

// Each variant differs from the base in one field, so a comparison that skipped that field would
// fail. The kind is compared with regard to case.
TEST(LifeMapSelectedNode, EveryFieldCounts) {
  const LifeMapSelectedNode base{"n", "event", "Name", 10.f, 20.f};
  EXPECT_EQ(base, (LifeMapSelectedNode{"n", "event", "Name", 10.f, 20.f}));
  EXPECT_NE(base, (LifeMapSelectedNode{"n", "event", "Name", 10.f, 20.5f}));  // screenY only
  EXPECT_NE(base, (LifeMapSelectedNode{"n", "event", "Name", 11.f, 20.f}));
  EXPECT_NE(base, (LifeMapSelectedNode{"n", "Event", "Name", 10.f, 20.f}));
}

}  // namespace
