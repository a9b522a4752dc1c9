// Drops on the real core: a bench agent dropped on an occupied slot of a full party, then a swap;
// the core's seats match what the agents page shows.
#include <QCoreApplication>

#include "Stores/AgentStore.h"
#include "Widgets/Roster/RosterWidgetModels.h"
#include "roster_core_support.hpp"
#include "../support/event_wait.hpp"

namespace {

using namespace kivo;

// Both seat lists use the same "slot name" lines in slot order, so one expected list can be held
// against the core and the page alike.
class DropsOnCore : public roster_test::RealRoster {
 protected:
  // The core's seats by agent name, slot 1 first.
  std::vector<std::string> coreSeats() {
    std::vector<std::pair<int64_t, std::string>> seated;
    // A failed read becomes an empty list, which then shows up as a mismatch in the comparison.
    for (const auto& a : GlueService::getAllAgents().value_or(std::vector<GlueService::Agent>{}))
      if (a.party_slot) seated.emplace_back(*a.party_slot, a.name);
    // Sorting while the slot is still a number makes the result independent of the order in which
    // the core lists its agents.
    std::sort(seated.begin(), seated.end());
    std::vector<std::string> out;
    for (const auto& [slot, name] : seated) out.push_back(std::to_string(slot) + " " + name);
    return out;
  }
  // What the page shows in its six slots.
  std::vector<std::string> pageSeats(const RosterAgentsModel& page) {
    std::vector<std::string> out;
    const QVariantList shown = page.slotAgents();
    for (int i = 0; i < shown.size(); ++i)
      if (shown[i].isValid()) out.push_back(std::to_string(i + 1) + " " + shown[i].value<AgentConfig>().name().toStdString());
    return out;
  }
  void drop(RosterAgentsModel& page, const QString& id, int slot) {
    ASSERT_TRUE(page.dropOnSlot({id}, slot));
    // The queue going idle means the core has been told; the extra round of events after it
    // delivers what is still posted to the page before the caller compares.
    ASSERT_TRUE(kivo_test::waitFor([&] { return !page.drops()->isBusy(); }));
    QCoreApplication::processEvents();
  }
};

TEST_F(DropsOnCore, BenchAgentOntoAFullPartyThenASwap) {
  std::map<std::string, std::string> ids;
  for (const char* name : {"One", "Two", "Three", "Four", "Five", "Six", "Seven"}) ids[name] = make(name).id;
  // Clears the seats of all seven first, so the seating below starts from an empty party whatever
  // creation did.
  for (const auto& [name, id] : ids) ASSERT_TRUE(GlueService::setPartySlot(id, std::nullopt).has_value());
  int slot = 1;
  // Seats One to Six in slots 1 to 6, leaving Seven alone on the bench. An error and a plain false
  // both fail here.
  for (const char* name : {"One", "Two", "Three", "Four", "Five", "Six"})
    ASSERT_TRUE(GlueService::setPartySlot(ids[name], slot++).value_or(false)) << name;

  AgentStore store{nullptr};
  // The load needs the event loop, so events are processed until it finishes; the page then starts
  // from a filled store.
  for (QFuture<void> f = store.refresh(); !f.isFinished();) QCoreApplication::processEvents();
  RosterAgentsModel page;
  page.setStore(&store);
  ASSERT_EQ(page.partyCount(), 6);

  // Seven comes from the bench and has no seat to give in exchange, so Two, who held slot 2, goes
  // to the bench. The party stays at six and the bench at one.
  drop(page, QString::fromStdString(ids["Seven"]), 2);
  const std::vector<std::string> afterBench = {"1 One", "2 Seven", "3 Three", "4 Four", "5 Five", "6 Six"};
  EXPECT_EQ(coreSeats(), afterBench);
  EXPECT_EQ(pageSeats(page), afterBench);
  EXPECT_EQ(page.benchCountText(), "1 agent");

  // One does have a seat to give: Seven moves from slot 2 into slot 1, which One leaves, and Two
  // stays on the bench.
  drop(page, QString::fromStdString(ids["One"]), 2);
  const std::vector<std::string> afterSwap = {"1 Seven", "2 One", "3 Three", "4 Four", "5 Five", "6 Six"};
  EXPECT_EQ(coreSeats(), afterSwap);
  EXPECT_EQ(pageSeats(page), afterSwap);
  EXPECT_EQ(page.partyCount(), 6);
}

}  // namespace
