// A role column's room, its pickers' agents and what a drop seats.
#include <gtest/gtest.h>

#include "Party/Gallery/RoleGalleryRules.h"
#include "store_support.hpp"

// The party store's helpers are named in this folder's own namespace: in the anonymous one they
// would hide other folders' helpers of the same name (agent, StoreTest) from the files batched after.
namespace party_window_test {
namespace {

using namespace kivo;
using namespace kivo::role_gallery;
using party_store_test::agent;

QStringList ids(const QList<AgentConfig>& agents) {
  QStringList out;
  for (const AgentConfig& a : agents) out << a.id();
  return out;
}

TEST(RoleGalleryRules, RoomPickersAndDrops) {
  const QList<AgentConfig> roster{agent("a1", "Ada"), agent("a2", "Bo"), agent("a3", "Cy")};
  struct Row {
    const char* what;
    qsizetype seats;
    std::optional<qint64> maxCount;
    QStringList inParty;  // the agents seated anywhere in the party
    bool room;
    QStringList multiPicker;
    QString dropped;
    std::optional<QString> seated;
  };
  const Row rows[] = {
      {"unlimited, empty", 0, std::nullopt, {}, true, {"a1", "a2", "a3"}, "a2", "a2"},
      {"unlimited, agents in the party left out", 2, std::nullopt, {"a1", "a3"}, true, {"a2"}, "a1", "a1"},
      {"seated in another role, left out", 0, std::nullopt, {"a2"}, true, {"a1", "a3"}, "a2", "a2"},
      {"everyone in the party", 3, std::nullopt, {"a3", "a2", "a1"}, true, {}, "a3", "a3"},
      {"an unknown seated id changes nothing", 1, std::nullopt, {"gone"}, true, {"a1", "a2", "a3"}, "a1", "a1"},
      {"single, empty", 0, 1, {}, true, {"a1", "a2", "a3"}, "a3", "a3"},
      {"single, full", 1, 1, {"a1"}, false, {}, "a3", std::nullopt},
      {"three of three", 3, 3, {"a1", "a2", "a3"}, false, {}, "a1", std::nullopt},
      {"two of three", 2, 3, {"a1", "a2"}, true, {"a3"}, "a1", "a1"},
      {"zero never has room", 0, 0, {}, false, {}, "a1", std::nullopt},
      {"unknown id", 0, std::nullopt, {}, true, {"a1", "a2", "a3"}, "nobody", std::nullopt},
      {"id must match whole", 0, std::nullopt, {}, true, {"a1", "a2", "a3"}, " a1", std::nullopt},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(hasRoom(r.seats, r.maxCount), r.room) << r.what;
    EXPECT_EQ(ids(multiEligibleAgents(roster, r.seats, r.maxCount, r.inParty)), r.multiPicker) << r.what;
    // A drop seats whomever it names while there is room, seated or not.
    const auto dropped = agentForDrop(roster, r.dropped, r.seats, r.maxCount);
    EXPECT_EQ(dropped ? std::optional(dropped->id()) : std::nullopt, r.seated) << r.what;
  }
}

TEST(RoleGalleryRules, TheSingleSeatPickerLeavesOutTheSeatedAgentAndThePartys) {
  const QList<AgentConfig> roster{agent("a1", "Ada"), agent("a2", "Bo"), agent("a3", "Cy")};
  EXPECT_EQ(ids(singleEligibleAgents(roster, std::nullopt)), (QStringList{"a1", "a2", "a3"}));
  EXPECT_EQ(ids(singleEligibleAgents(roster, QString("a2"))), (QStringList{"a1", "a3"}));
  EXPECT_EQ(ids(singleEligibleAgents(roster, QString("a2"), {"a2", "a3"})), (QStringList{"a1"}));
  EXPECT_EQ(ids(singleEligibleAgents(roster, std::nullopt, {"a1"})), (QStringList{"a2", "a3"}));
  EXPECT_TRUE(singleEligibleAgents({}, std::nullopt).isEmpty());
}

}  // namespace
}  // namespace party_window_test
