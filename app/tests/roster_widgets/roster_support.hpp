#pragma once
// The roster widget's tests on the stand-in core: a roster of named agents in seats, and the seat
// changes sent to the core as "id slot" lines (-1: no slot).
#include <QSignalSpy>

#include "Widgets/Roster/RosterWidgetModels.h"
#include "agent_store_support.hpp"

namespace roster_widget_test {

using namespace store_test;

struct Seat {
  std::string id;
  std::optional<int64_t> slot;
};

inline std::vector<Agent> agentsIn(const std::vector<Seat>& seats) {
  std::vector<Agent> out;
  for (const Seat& s : seats) out.push_back(agent(s.id, s.slot));
  return out;
}

inline std::vector<std::string> slotCalls() {
  std::vector<std::string> out;
  for (const auto& c : glue_fake::calls_of("glue_set_party_slot")) out.push_back(c.args[0].value_or("") + " " + c.args[1].value_or(""));
  return out;
}

class RosterWidgetTest : public StoreTest {
 protected:
  // The seats the store holds, in roster order.
  std::vector<std::string> seats() const {
    std::vector<std::string> out;
    for (const AgentConfig& a : store.agents())
      out.push_back(a.id().toStdString() + " " + (a.partySlot() ? std::to_string(*a.partySlot()) : "-"));
    return out;
  }
  // Waits until every queued drop has run.
  void settleDrops(RosterDropQueue& drops) {
    ASSERT_TRUE(kivo_test::waitFor([&] { return !drops.isBusy(); }));
    QCoreApplication::processEvents();
  }
};

}  // namespace roster_widget_test
