// The loadout controllers over the agent store on the real core: a typed prompt stored once, the
// steps of a slider drag stored in order, a skill of the skills folder and a connected integration
// equipped and unequipped.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <fstream>

#include <nlohmann/json.hpp>

#include "Services/Glue/Core/Integrations.h"
#include "Services/Glue/Core/Loadouts.h"
#include "Stores/AgentStore.h"
#include "Widgets/Roster/AgentDetail/PromptController.h"
#include "Widgets/Roster/AgentDetail/SkillsController.h"
#include "Widgets/Roster/AgentDetail/ToolsController.h"
#include "Widgets/Roster/AgentDetail/TuningController.h"
#include "../roster_loadouts/loadouts_support.hpp"
#include "testing/glue_core_root.hpp"
#include "event_wait.hpp"

namespace {

using namespace kivo;
using loadouts_test::FakeClock;

// The store's backend, counting the field saves it is asked for.
class CountingBackend : public StoreLoadoutBackend {
 public:
  using StoreLoadoutBackend::StoreLoadoutBackend;
  QFuture<bool> saveField(const QString& l, const QString& field, const QVariant& value) override {
    ++saves[field];
    return StoreLoadoutBackend::saveField(l, field, value);
  }
  std::map<QString, int> saves;
};

// Runs the GUI thread until the condition holds (bounded, so a fault fails instead of hanging).
bool until(const std::function<bool()>& done) { return kivo_test::waitFor(done, 20000); }

class LoadoutsOnCore : public ::testing::Test {
 protected:
  void SetUp() override {
    if (glue_is_initialized()) GTEST_SKIP() << "one core per process: run each test on its own (ctest does)";
    // A skill of the data root's skills folder, as the core lists it.
    std::filesystem::create_directories(core_.data() / "skills" / "summarise");
    std::ofstream(core_.data() / "skills" / "summarise" / "SKILL.md")
        << "---\nname: summarise\ndescription: Short notes from long text\n---\nSummarise.\n";
    ASSERT_EQ(core_.open(), HV_SUCCESS);
    GlueService::CoreString made(glue_create_agent(R"({"name":"Ada","avatar_ref":"a"})"));
    ASSERT_TRUE(made);
    agentId_ = QString::fromStdString(nlohmann::json::parse(made.view())["id"].get<std::string>());
    refreshed();
  }
  void TearDown() override { backend_.waitForDone(); }

  void refreshed() {
    auto reload = store_.refresh();
    ASSERT_TRUE(until([&] { return reload.isFinished(); }));
  }
  AgentConfig agent() const { return backend_.agent(agentId_).value(); }
  GlueService::AgentLoadout stored() const {
    return GlueService::getActiveLoadout(agentId_.toStdString()).value().value();
  }
  // Hands every controller the store's newest record, as the detail view does after a reload.
  template <class... C>
  void follow(C&... controllers) {
    QObject::connect(&store_, &AgentStore::agentsChanged, &store_, [&, this] { (controllers.setAgent(agent()), ...); });
    (controllers.setAgent(agent()), ...);
  }

  testing_support::GlueCoreRoot core_;
  AgentStore store_{nullptr};
  CountingBackend backend_{store_};
  FakeClock clock_;
  QString agentId_;
};

TEST_F(LoadoutsOnCore, PromptDragSkillAndIntegration) {
  ASSERT_FALSE(agent().loadoutId().isEmpty());

  // A typed prompt: three keys, one save after the pause, then the roster shows it.
  PromptController prompt(backend_, clock_);
  TuningController tuning(backend_, clock_);
  SkillsController skills(backend_);
  ToolsController tools(backend_);
  follow(prompt, tuning, skills, tools);
  for (const char* text : {"B", "Be", "Be brief."}) {
    prompt.edit(text);
    clock_.advance(100);
  }
  clock_.advance(500);
  ASSERT_TRUE(until([&] { return !prompt.hasPendingSave() && agent().systemPrompt() == "Be brief."; }));
  EXPECT_EQ(backend_.saves["system_prompt"], 1);
  EXPECT_EQ(stored().system_prompt, "Be brief.");

  // A drag's steps: each stored in the order made, the last one stays; one reload after the rest.
  tuning.setDragging(true);
  for (double v : {0.5, 0.55, 0.6}) tuning.move(v);
  tuning.setDragging(false);
  backend_.waitForDone();
  clock_.advance(300);
  ASSERT_TRUE(until([&] { return agent().fields().temperature == 0.6; }));
  EXPECT_EQ(backend_.saves["temperature"], 3);
  EXPECT_EQ(stored().temperature, 0.6);

  // A skill of the skills folder: listed, equipped, made eager, unequipped.
  ASSERT_TRUE(until([&] { return !skills.available().isEmpty(); }));
  EXPECT_EQ(skills.available()[0].id, "summarise");
  skills.equip("summarise");
  ASSERT_TRUE(until([&] { return agent().fields().equippedSkills.size() == 1; }));
  EXPECT_TRUE(skills.available().isEmpty());
  skills.setEager("summarise", true);
  ASSERT_TRUE(until([&] { return agent().fields().equippedSkills.value(0).eager(); }));
  skills.unequip("summarise");
  ASSERT_TRUE(until([&] { return agent().fields().equippedSkills.isEmpty(); }));

  // An integration connected to the fake MCP server: dropped on Equipped, then back on the catalogue.
  GlueService::AddIntegrationConfig config{"Fake tools", "fake-tools", "stdio",
                                           {FAKE_MCP_SERVER, std::vector<std::string>{"--tools", "1"}, std::nullopt,
                                            std::nullopt, std::nullopt},
                                           "none", std::nullopt};
  auto added = GlueService::addIntegration(config);
  ASSERT_TRUE(added.has_value()) << added.error().text();
  ASSERT_EQ(GlueService::connectMcpServer(added->id, FAKE_MCP_SERVER, {"--tools", "1"}, std::nullopt), std::nullopt);
  ASSERT_EQ(GlueService::markIntegrationConnected(added->id, std::nullopt), std::nullopt);
  ToolsController fresh(backend_);  // a section shown now lists the newly connected integration
  follow(fresh);
  const QString id = QString::fromStdString(added->id);
  ASSERT_TRUE(until([&] { return !fresh.available().isEmpty(); }));
  EXPECT_FALSE(fresh.dropOnCatalogue({id}));
  EXPECT_TRUE(fresh.dropOnEquipped({id}));
  ASSERT_TRUE(until([&] { return agent().fields().equippedMCPs.size() == 1; }));
  EXPECT_EQ(agent().fields().equippedMCPs[0].id(), id);
  EXPECT_TRUE(fresh.available().isEmpty());
  EXPECT_TRUE(fresh.dropOnCatalogue({id}));
  ASSERT_TRUE(until([&] { return agent().fields().equippedMCPs.isEmpty(); }));
  EXPECT_TRUE(GlueService::getLoadoutIntegrations(agent().loadoutId().toStdString()).value().empty());
  EXPECT_EQ(GlueService::disconnectMcpServer(added->id), std::nullopt);
}

}  // namespace
