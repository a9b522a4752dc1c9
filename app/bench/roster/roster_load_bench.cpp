// A roster load of 50 and 500 agents (each with three skills and two integrations on its active
// loadout) on the real core: through the store (the core calls on its pool, the GUI thread only
// publishing) against the same calls and decoding in a plain loop on one thread. Besides wall time,
// `gui_stall_ms` is the longest the GUI thread went without running its event loop, and for the
// store `publish_ms` the longest event-loop pass in which the roster was published.
#include <QCoreApplication>
#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>

#include "Services/Glue/Core/Integrations.h"
#include "Services/Glue/Core/Loadouts.h"
#include "Stores/AgentRoster.h"
#include "Stores/AgentStore.h"
#include "testing/glue_core_root.hpp"

namespace {

using namespace kivo;
using Clock = std::chrono::steady_clock;

testing_support::GlueCoreRoot* root = nullptr;
std::vector<std::string> skillIds;
std::vector<std::string> integrationIds;
int agentCount = 0;

void prepareCatalogue() {
  for (const char* name : {"alpha", "beta", "gamma"}) {
    const auto dir = root->data() / "skills" / name;
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "SKILL.md") << "---\nname: " << name << "\ndescription: the " << name << " skill\n---\nBody\n";
  }
  for (const auto& s : GlueService::getAllSkills().value_or(std::vector<GlueService::Skill>{})) skillIds.push_back(s.id);
  for (const char* name : {"files", "search"}) {
    GlueService::AddIntegrationConfig config;
    config.name = name;
    config.slug = name;
    config.transport = "stdio";
    config.transport_config.command = "true";
    config.auth_type = "none";
    if (auto i = GlueService::addIntegration(config)) integrationIds.push_back(i->id);
  }
}

// Grows the roster to n agents, each equipped the same way.
void growTo(int n) {
  for (; agentCount < n; ++agentCount) {
    auto a = GlueService::createAgent(GlueService::CreateAgentConfig{"Agent " + std::to_string(agentCount), "", "#ff8800", 1, 0,
                                                                     true, "openai", std::nullopt});
    if (!a) continue;
    auto loadout = GlueService::getActiveLoadout(a->id).value_or(std::nullopt);
    if (!loadout) {
      auto made = GlueService::createLoadout(a->id, "Main");
      if (!made) continue;
      (void)GlueService::setActiveLoadout(made->id);
      loadout = *made;
    }
    for (const auto& s : skillIds) (void)GlueService::equipSkill(loadout->id, s);
    for (const auto& i : integrationIds) (void)GlueService::equipIntegration(loadout->id, i);
  }
}

void checkShape(benchmark::State& state, const roster::RosterSnapshot& s) {
  if (s.agents.size() != state.range(0) || s.agents.front().fields().equippedSkills.size() != 3 ||
      s.agents.front().fields().equippedMCPs.size() != 2)
    state.SkipWithError("the roster is not of the expected shape");
}

void StoreLoad(benchmark::State& state) {
  growTo(static_cast<int>(state.range(0)));
  AgentStore store{nullptr};
  // One load first: the first publish of a process pays one-time set-up (type registrations).
  for (QFuture<void> warm = store.refresh(); !warm.isFinished();) QCoreApplication::processEvents();
  double longest = 0;
  double publish = 0;
  for (auto _ : state) {
    QFuture<void> done = store.refresh();
    while (!done.isFinished()) {
      const auto start = Clock::now();
      QCoreApplication::processEvents(QEventLoop::AllEvents);
      const double pass = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      longest = std::max(longest, pass);
      if (done.isFinished()) publish = std::max(publish, pass);
    }
  }
  checkShape(state, roster::RosterSnapshot{store.agents(), std::nullopt});
  state.counters["gui_stall_ms"] = longest;
  state.counters["publish_ms"] = publish;
}

void PlainLoop(benchmark::State& state) {
  growTo(static_cast<int>(state.range(0)));
  double longest = 0;
  roster::RosterSnapshot last;
  for (auto _ : state) {
    const auto start = Clock::now();
    last = roster::buildRoster();  // the GUI thread would be blocked for all of it
    longest = std::max(longest, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  checkShape(state, last);
  state.counters["gui_stall_ms"] = longest;
}

// The roster only grows, so both ways run at 50 agents before either runs at 500.
BENCHMARK(PlainLoop)->Arg(50)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(StoreLoad)->Arg(50)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(PlainLoop)->Arg(500)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(StoreLoad)->Arg(500)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  testing_support::GlueCoreRoot core;
  root = &core;
  if (core.open() != HV_SUCCESS) return 1;
  prepareCatalogue();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
