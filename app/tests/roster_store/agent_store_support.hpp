#pragma once
// The agent store's tests on the stand-in core: JSON of the core's records, waiting for a store
// future on the GUI thread, and a fresh stand-in for each test.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "Services/Glue/Core/Integrations.h"
#include "Services/Glue/Core/Loadouts.h"
#include "Stores/AgentStore.h"
#include "facade_support.hpp"
#include "../support/event_wait.hpp"

namespace store_test {

using namespace kivo;
using namespace kivo::GlueService;
using facade_test::answer;

using kivo_test::awaitFuture;
using kivo_test::settleFuture;

inline Agent agent(std::string id, std::optional<int64_t> slot = std::nullopt) {
  Agent a;
  a.id = id;
  a.name = "Agent " + id;
  a.avatar_ref = "kivo://content/" + id + ".png";
  a.source = "user";
  a.party_slot = slot;
  a.provider_id = "ambrel";
  a.created_at = a.updated_at = "2025-01-01T00:00:00Z";
  return a;
}

template <class T>
std::string list(const std::vector<T>& items) {
  std::string out = "[";
  for (const T& item : items) out += (out.size() > 1 ? "," : "") + item.encode().value();
  return out + "]";
}

// A roster of these agents with no pending update, no last check and an empty skill catalogue;
// every agent has no active loadout unless the test scripts one.
inline void scriptRoster(const std::vector<Agent>& agents) {
  glue_fake::script("glue_get_all_agents", answer(list(agents)));
  glue_fake::script("glue_get_pending_agent_updates", answer("[]"));
  glue_fake::script("glue_get_config", answer("{}"));
  glue_fake::script("glue_get_all_skills", answer("[]"));
}

inline size_t loads() { return glue_fake::calls_of("glue_get_all_agents").size(); }

using kivo_test::Gate;

class StoreTest : public facade_test::FacadeTest {
 protected:
  // Loads the roster of these agents into the store.
  void loadRoster(const std::vector<Agent>& agents) {
    scriptRoster(agents);
    settleFuture(store.refresh());
  }
  std::optional<int64_t> slotOf(const QString& id) const {
    for (const AgentConfig& a : store.agents())
      if (a.id() == id) return a.partySlot();
    return std::nullopt;
  }

  AgentStore store{nullptr};
};

}  // namespace store_test
