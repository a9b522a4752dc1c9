#include <gtest/gtest.h>

#include "Timeline/TimelineLayoutState.h"
#include "../timeline_layout/timeline_fixtures.hpp"

using namespace timeline_test;
using kivo::timeline::TimelineLayoutState;
using kivo::timeline::WidthMap;

namespace {

struct LayoutFixture {
  QDateTime clock = now();
  TimelineLayoutState state{engine(), [this] { return clock; }};
  int regroups = 0;
  int repacks = 0;
  LayoutFixture() {
    QObject::connect(&state, &TimelineLayoutState::layoutChanged, [this](bool regrouped) {
      ++(regrouped ? regroups : repacks);
    });
  }
};

}  // namespace

// A title edited mid-list keeps every count and both ends, yet the card must show it.
TEST(TimelineLayoutState, AMidListEditReachesItsCard) {
  LayoutFixture f;
  QList<kivo::TimelineEntry> entries{entry("a", at(3, 28, 9)), entry("b", at(3, 29, 9)), entry("c", at(3, 30, 9))};
  f.state.setInputs({}, {}, entries);
  EXPECT_EQ(f.regroups, 1);
  f.state.setInputs({}, {}, entries);
  EXPECT_EQ(f.regroups, 1) << "the same data rebuilds nothing";
  entries[1].title = QStringLiteral("Edited");
  f.state.setInputs({}, {}, entries);
  EXPECT_EQ(f.regroups, 2);
  const auto& nodes = f.state.layout().pastNodes;
  ASSERT_EQ(nodes.size(), 3u);
  EXPECT_EQ(nodes[1].entries.front().title, QStringLiteral("Edited"));
}

// Widths follow the rendered node: a stack that grows is measured again, and a node gone loses its width.
TEST(TimelineLayoutState, WidthsFollowTheNodes) {
  LayoutFixture f;
  std::vector<kivo::Move> made{::timeline_test::made("m1", at(3, 31, 9))};
  f.state.setInputs(made, {}, {});
  const QString id = QStringLiteral("future-made-move-1743372000");
  f.state.reportWidths({{id, 180}});
  EXPECT_EQ(f.repacks, 1);
  EXPECT_EQ(f.state.layout().futureNodes[0].width, 180);
  EXPECT_DOUBLE_EQ(f.state.layout().futureExtent, 210 + 90);

  made.push_back(::timeline_test::made("m2", at(3, 31, 10)));
  made.push_back(::timeline_test::made("m3", at(3, 31, 11)));
  f.state.setInputs(made, {}, {});
  EXPECT_EQ(f.state.layout().futureNodes[0].moves.size(), 3u);
  f.state.reportWidths({{id, 300}});
  EXPECT_EQ(f.repacks, 2);
  EXPECT_EQ(f.state.layout().futureNodes[0].width, 300);
  f.state.reportWidths({{id, 300.4}});
  EXPECT_EQ(f.repacks, 2);

  f.state.setInputs({}, {}, {});
  EXPECT_TRUE(f.state.measuredWidths().isEmpty());
}

// The timer at the next local midnight regroups, and today's node moves to the past.
TEST(TimelineLayoutState, MidnightRegroups) {
  LayoutFixture f;
  f.clock = at(3, 30, 1);  // the 23-hour day: 22 hours to go at one
  f.state.setInputs({}, {pending("t", at(3, 30, 0, 30))}, {});
  EXPECT_TRUE(f.state.midnightTimer().isActive());
  EXPECT_EQ(f.state.midnightTimer().intervalAsDuration(), std::chrono::hours(22));
  ASSERT_EQ(f.state.layout().futureNodes.size(), 1u);
  EXPECT_EQ(f.state.layout().futureNodes[0].label, "Today");

  f.clock = at(3, 31, 0);
  const int before = f.regroups;
  QMetaObject::invokeMethod(const_cast<QTimer*>(&f.state.midnightTimer()), "timeout");
  EXPECT_EQ(f.regroups, before + 1);
  EXPECT_TRUE(f.state.layout().futureNodes.empty());
  ASSERT_EQ(f.state.layout().pastNodes.size(), 1u);
  EXPECT_EQ(f.state.layout().pastNodes[0].id, "past-move-t");
  EXPECT_EQ(f.state.midnightTimer().intervalAsDuration(), std::chrono::hours(24));
}
