// The status vocabulary and the display record of graph nodes.
#include <gtest/gtest.h>

#include "Models/DisplayNode.h"
#include "Services/Glue/Core/GraphRecords.h"

namespace {

using namespace kivo;
using StatusCase = EntityStatus::Case;

struct StatusRow {
  std::optional<int64_t> phase;
  StatusCase expected;
  const char* label;
  const char* uiName;
  double uiOpacity;
  const char* graphName;
  int pathOrder;
  bool active, completed;
};

// A missing phase and -1 both mean draft. Numbers outside -1 to 1 become unknown and keep the
// number as their label, so 2 reads "2" and -5 reads "-5".
TEST(EntityStatus, FromPhase) {
  const StatusRow rows[] = {
      {-1, StatusCase::draft, "draft", "textSecondary", 0.3, "info", 3, false, false},
      {std::nullopt, StatusCase::draft, "draft", "textSecondary", 0.3, "info", 3, false, false},
      {0, StatusCase::active, "active", "accent", 1.0, "accent", 1, true, false},
      {1, StatusCase::completed, "completed", "success", 1.0, "success", 0, false, true},
      {2, StatusCase::unknown, "2", "textSecondary", 0.5, "info", 3, false, false},
      {-5, StatusCase::unknown, "-5", "textSecondary", 0.5, "info", 3, false, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    const EntityStatus status = EntityStatus::fromPhase(row.phase);
    EXPECT_EQ(status.kind(), row.expected);
    EXPECT_EQ(status.label(), QString::fromUtf8(row.label));
    EXPECT_STREQ(status.uiColor().name, row.uiName);
    EXPECT_EQ(status.uiColor().opacity, row.uiOpacity);
    EXPECT_STREQ(status.graphNodeColor().name, row.graphName);
    EXPECT_EQ(status.pathOrder(), row.pathOrder);
    EXPECT_EQ(status.isActive(), row.active);
    EXPECT_EQ(status.isCompleted(), row.completed);
    // No phase in the table leads to blocked, which is reached by naming the case directly.
    EXPECT_FALSE(status.isBlocked());
  }
}

TEST(EntityStatus, EveryCase) {
  using namespace Color::Kivo;
  struct Row {
    EntityStatus status;
    const char* label;
    const DynamicColor* ui;
    double opacity;
    const DynamicColor* graph;
    int order;
  };
  // The label of an unknown status is lowercased, so "Odd" reads "odd". Draft, queued, paused and
  // pending differ in list opacity but share one graph colour and path order 3. The orders put
  // completed at 0, active at 1 and blocked at 2, ahead of the rest.
  const Row rows[] = {
      {EntityStatus::unknown("Odd"), "odd", &textSecondary, 0.5, &info, 3},
      {StatusCase::draft, "draft", &textSecondary, 0.3, &info, 3},
      {StatusCase::queued, "queued", &textSecondary, 0.5, &info, 3},
      {StatusCase::active, "active", &accent, 1.0, &accent, 1},
      {StatusCase::blocked, "blocked", &blocked, 1.0, &blocked, 2},
      {StatusCase::paused, "paused", &textSecondary, 1.0, &info, 3},
      {StatusCase::completed, "completed", &success, 1.0, &success, 0},
      {StatusCase::pending, "pending", &textSecondary, 0.4, &info, 3},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    EXPECT_EQ(row.status.label(), QString::fromUtf8(row.label));
    // These are pointers, so the status must refer to the very palette entry and not to another
    // colour that looks the same.
    EXPECT_EQ(row.status.uiColor().color, row.ui);
    EXPECT_EQ(row.status.uiColor().opacity, row.opacity);
    EXPECT_EQ(row.status.graphNodeColor().color, row.graph);
    EXPECT_EQ(row.status.graphPathColor(), row.status.graphNodeColor());
    EXPECT_EQ(row.status.pathOrder(), row.order);
    EXPECT_EQ(row.status.isBlocked(), row.status.kind() == StatusCase::blocked);
  }
  // A list colour resolves with its opacity in either appearance.
  const QColor dark = EntityStatus(StatusCase::draft).uiColor().resolve(true);
  // rgb() leaves the alpha out, so this compares the colour alone and the opacity is checked on
  // its own below.
  EXPECT_EQ(dark.rgb(), textSecondary.resolve(true).rgb());
  // QColor keeps alpha as an integer, so 0.3 does not come back exactly and needs the tolerance.
  EXPECT_NEAR(dark.alphaF(), 0.3, 0.01);
}

// Two unknown statuses are equal when their text is, so "2" differs from "3". An unknown status
// equals none of the named cases.
TEST(EntityStatus, Equality) {
  const EntityStatus two = EntityStatus::fromPhase(2);
  EXPECT_EQ(two, EntityStatus::unknown("2"));
  EXPECT_NE(two, EntityStatus::unknown("3"));
  for (StatusCase c : {StatusCase::draft, StatusCase::queued, StatusCase::active, StatusCase::blocked,
                       StatusCase::paused, StatusCase::completed, StatusCase::pending}) {
    EXPECT_NE(two, EntityStatus(c));
    EXPECT_EQ(EntityStatus(c), EntityStatus(c));
  }
  // These two share the graph colour and the path order, yet equality goes by the case itself.
  EXPECT_NE(EntityStatus(StatusCase::draft), EntityStatus(StatusCase::pending));
}

TEST(DisplayNode, PerKind) {
  using namespace GlueService;
  // The payload types have no common base here, so a generic lambda fills the fields they share.
  // It takes its argument by value and returns it, so each call gives a separate payload.
  const auto times = [](auto payload) {
    payload.id = "n1";
    payload.name = "Name";
    payload.description = "about";
    payload.created_at = "2025-01-02T03:04:05Z";
    payload.updated_at = "later";
    return payload;
  };
  ActionNodePayload action = times(ActionNodePayload{});
  // The action is the one kind here with a phase, so it alone gets a status other than draft.
  action.phase = 1;
  CategoryNodePayload category = times(CategoryNodePayload{});
  category.color = "#FF8800";
  category.icon = "leaf";
  EventNodePayload event = times(EventNodePayload{});
  // The time is free text and must come through word for word. A parser would fail on it or change
  // it.
  event.occurs_at = "next Tuesday, 9ish";
  struct Row {
    Node node;
    const char* kind;
    // This one flag covers both the colour and the icon, which the category row alone carries.
    bool hasColor;
    std::optional<int64_t> phase;
    std::optional<QString> occursAt;
    StatusCase status;
  };
  const Row rows[] = {
      {Node(action), "action", false, 1, std::nullopt, StatusCase::completed},
      {Node(category), "category", true, std::nullopt, std::nullopt, StatusCase::draft},
      {Node(times(EntityNodePayload{})), "entity", false, std::nullopt, std::nullopt, StatusCase::draft},
      {Node(event), "event", false, std::nullopt, QStringLiteral("next Tuesday, 9ish"), StatusCase::draft},
      {Node(times(ConditionNodePayload{})), "condition", false, std::nullopt, std::nullopt, StatusCase::draft},
      {Node(times(ConceptNodePayload{})), "concept", false, std::nullopt, std::nullopt, StatusCase::draft},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.kind);
    const DisplayNode node(row.node);
    EXPECT_EQ(node.id, "n1");
    EXPECT_EQ(node.name, "Name");
    EXPECT_EQ(node.kind, QString::fromUtf8(row.kind));
    EXPECT_EQ(node.description, QStringLiteral("about"));
    EXPECT_EQ(node.colorHex, row.hasColor ? std::optional(QStringLiteral("#FF8800")) : std::nullopt);
    EXPECT_EQ(node.icon, row.hasColor ? std::optional(QStringLiteral("leaf")) : std::nullopt);
    EXPECT_EQ(node.phase, row.phase);
    EXPECT_EQ(node.occursAt, row.occursAt);
    EXPECT_EQ(node.createdAt, QStringLiteral("2025-01-02T03:04:05Z"));
    EXPECT_EQ(node.updatedAt, QStringLiteral("later"));
    EXPECT_EQ(node.status().kind(), row.status);
    // The record views get carries the same fields back.
    const auto back = DisplayNode::fromVariantMap(node.toVariantMap());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->phase, node.phase);
    EXPECT_EQ(back->occursAt, node.occursAt);
    EXPECT_EQ(back->colorHex, node.colorHex);
    EXPECT_EQ(back->status(), node.status());
  }
}

// No status is passed to the constructor. It follows from the phase, so none gives draft and 17
// gives an unknown status labelled "17".
TEST(DisplayNode, MemberwiseDerivesTheStatus) {
  const DisplayNode none("a", "A", "action", {}, {}, {}, std::nullopt, {}, {}, {});
  EXPECT_EQ(none.status(), EntityStatus(StatusCase::draft));
  const DisplayNode odd("a", "A", "action", {}, {}, {}, 17, {}, {}, {});
  EXPECT_EQ(odd.status(), EntityStatus::unknown("17"));
  // A record without an id yields no node at all, even with a name present, so callers must check
  // the result before using it.
  EXPECT_FALSE(DisplayNode::fromVariantMap({{"name", "no id"}}));
}

}  // namespace
