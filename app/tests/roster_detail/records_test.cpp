// The agent record in the form the overlay's notifications carry it, and the detail view's place in
// the overlay: a dictionary made from a record gives the same record back, and an agent card's
// notification opens the registered view on it.
#include "detail_support.hpp"

#include <QQmlEngine>

#include "Cockpit/OverlayLayer/OverlayController.h"
#include "Notifications/Notifications.h"
#include "Widgets/Roster/AgentDetail/AgentDetailSections.h"

#include "kivo_plugin_import.hpp"

namespace detail_test {
namespace {

// Starts from agentRecord's defaults, which supply the id and name, and gives the other fields
// values of their own. A new member of AgentFields needs a line here too: left at its default, it
// would compare equal after the round trip even if toVariantMap dropped it.
AgentConfig everyFieldSet() {
  return agentRecord([](AgentFields& f) {
    f.avatarRef = "kivo://content/ab.png";
    f.accentColor = QColor("#4a8fe0");
    f.evolutionTier = 2;
    f.level = 12;
    f.xp = 0.456;
    f.avatarTintable = true;
    f.partySlot = 3;
    f.pendingUpdateJson = "{}";
    f.loadoutName = "Main";
    f.providerId = "openai";
    f.modelVersionId = "v-2";
    f.storedBackendModel = "gpt";
    f.harnessId = "h1";
    // The nullopt makes the round trip cover an absent optional inside a list element as well as
    // on the record itself.
    f.equippedMCPs = {MCPConfig("t1", "Fetch", std::nullopt, "puzzlepiece.extension", 4)};
    f.equippedSkills = {SkillConfig("s1", "Summarise", QString("Short"), true)};
    f.maxSkillSlots = 5;
    f.a2aPeers = {"b1", "c1"};
    f.temperature = 0.7;
    f.maxTokens = 2048;
    f.topP = 0.9;
    f.topK = 40;
    f.minP = 0.05;
    f.frequencyPenalty = 0.1;
    f.presencePenalty = 0.2;
    f.repetitionPenalty = 1.1;
    f.repetitionContextSize = 64;
    f.stopSequences = "END";
    f.seed = 7;
    f.reasoning = true;
    f.reasoningEffort = "high";
    f.systemPrompt = "Be brief.";
    f.partyPrompt = "Critic";
  });
}

TEST(AgentRecordForm, ADictionaryGivesTheSameRecordBack) {
  // The full record shows that values survive; the bare one shows that unset fields come back
  // unset.
  for (const AgentConfig& agent : {everyFieldSet(), agentRecord()}) {
    const QVariantMap map = agent.toVariantMap();
    EXPECT_EQ(map.value("id"), agent.id());
    // An unset optional leaves its key out of the map, so presence of the key alone tells set from
    // unset.
    EXPECT_EQ(map.contains("harnessId"), agent.fields().harnessId.has_value());
    const auto back = AgentConfig::fromVariant(map);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->fields(), agent.fields());
    // fromVariant also takes a variant that holds an AgentConfig itself, not just a dictionary.
    EXPECT_EQ(AgentConfig::fromVariant(QVariant::fromValue(agent))->fields(), agent.fields());
  }
}

TEST(AgentRecordForm, NoIdIsNoRecordAndAWrongTypeKeepsTheDefault) {
  EXPECT_FALSE(AgentConfig::fromVariant(QVariantMap{{"name", "Ada"}}));
  // The number 5 is not turned into the id "5"; an id of the wrong type counts as no id.
  EXPECT_FALSE(AgentConfig::fromVariant(QVariantMap{{"id", 5}}));
  EXPECT_FALSE(AgentConfig::fromVariant(QString("a1")));
  // Values are not converted: "12" does not become level 12, nor true an xp of 1. Each wrong entry
  // falls back alone and the record still stands.
  const auto agent = AgentConfig::fromVariant(
      QVariantMap{{"id", "a1"}, {"level", "12"}, {"xp", true}, {"harnessId", 3}, {"modelId", QVariant()}});
  ASSERT_TRUE(agent);
  EXPECT_EQ(agent->level(), 0);
  EXPECT_EQ(agent->xp(), 0);
  EXPECT_FALSE(agent->fields().harnessId);
  EXPECT_EQ(agent->modelId(), "unknown");
}

TEST(AgentDetailRegistration, TheOverlayOpensTheViewOnACardsNotification) {
  QQmlEngine engine;
  engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
  auto& services = OverlayController::sharedServices();
  const auto saved = services.agentById;
  // Cleared first, so that the check after registration proves the registration installed the
  // lookup. The services are shared by the process, hence the saved copy.
  services.agentById = nullptr;
  ASSERT_TRUE(registerAgentDetailView(&engine));
  QQmlComponent* view = OverlayRegistry::shared()->component(OverlayRegistry::agentDetail);
  ASSERT_NE(view, nullptr);
  EXPECT_TRUE(view->isReady());
  EXPECT_TRUE(services.agentById);

  // The controller must exist before the post. Its state is read straight afterwards with no turn
  // of the event loop, so the notification has to be handled synchronously.
  OverlayController overlay;
  const AgentConfig agent = everyFieldSet();
  NotificationCenter::defaultCenter()->post(notification::openAgentDetail, {},
                                            {{"agent", agent.toVariantMap()}, {"participant", "p1"}});
  EXPECT_EQ(overlay.kind(), OverlayRegistry::agentDetail);
  EXPECT_EQ(AgentConfig::fromVariant(overlay.content().value("agent"))->fields(), agent.fields());
  EXPECT_EQ(overlay.content().value("participant"), "p1");

  // The registry outlives this test but the engine does not, so the entry is emptied before the
  // engine goes.
  OverlayRegistry::shared()->registerView(OverlayRegistry::agentDetail, nullptr);
  services.agentById = saved;
}

}  // namespace
}  // namespace detail_test
