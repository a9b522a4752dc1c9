// The party window's logic on the real core: a console message reaches the party and shows once
// the round has ended; a session archived from the sidebar comes back to the list when the
// settings section restores it.
#include "Attic/Sections/PartyArchiveModel.h"
#include "Notifications/Notifications.h"
#include "Party/State/PartyState.h"
#include "Party/Window/PartyWindowController.h"
#include "Services/Glue/Core/PartySessions.h"
#include "Services/Glue/Qt/StreamRegistry.h"
#include "party_core.hpp"

namespace {

using namespace kivo;
using namespace kivo::GlueService;
using party_test::PartyCore;


AgentConfig agentNamed(QString id, QString name) {
  AgentFields f;
  f.id = std::move(id);
  f.name = std::move(name);
  return AgentConfig(std::move(f));
}

TEST(PartyWindowOnTheCore, ConsoleInputArchiveAndRestore) {
  PartyCore core;
  if (core.skipped) GTEST_SKIP() << "one core per process";
  const std::string first = partyCreateSession().value_or("");
  const std::string second = partyCreateSession().value_or("");
  ASSERT_FALSE(first.empty());
  ASSERT_FALSE(second.empty());
  ASSERT_TRUE(partySeatAgent(second, "a-ada"));
  core.api.push({.tool_name = "share_to_party", .tool_input_json = R"({"content":"hi, I am Ada"})"});
  PartyState store(PartyEnvironment{[] { return QList<AgentConfig>{agentNamed("a-ada", "Ada")}; },
                                    [] { return QStringLiteral("forum"); }, [](const QString&) {}});
  PartyWindowController window(store, {[] { return true; }, {}});
  ASSERT_EQ(store.currentSessionId(), QString::fromStdString(second));

  NotificationCenter::defaultCenter()->post(notification::consoleInput, {}, {{"text", "who is here?"}});
  ASSERT_TRUE(party_test::pumpUntil([] { return StreamRegistry::shared().liveStreams() == 0; }));
  const auto texts = [&] {
    std::vector<std::string> out;
    for (const auto& m : store.currentMessages())
      if (m.itemType() == ItemType::message) out.push_back(m.payload().contentText().toStdString());
    return out;
  };
  ASSERT_TRUE(party_test::pumpUntil([&] { return texts().size() == 2; }));
  EXPECT_EQ(texts(), (std::vector<std::string>{"who is here?", "hi, I am Ada"}));

  // Archived from the sidebar: gone from the list and listed by the settings section.
  window.archiveSessions({QString::fromStdString(first)});
  const auto listed = [&](const std::string& id) {
    return std::ranges::any_of(store.sessions(), [&](const PartySession& s) { return s.id().toStdString() == id; });
  };
  EXPECT_FALSE(listed(first));
  PartyArchiveServices services = PartyArchiveServices::core();
  services.partyChanged = [&] { store.refresh(); };
  PartyArchiveModel settings(services);
  settings.refresh();
  ASSERT_EQ(settings.conversations().size(), 1u);
  EXPECT_EQ(settings.conversations()[0].id, first);

  // Restored in the settings (on a worker): back in the party's list.
  int applied = 0;
  QObject::connect(&settings, &PartyArchiveModel::changesApplied, [&] { ++applied; });
  settings.toggleSelection(QString::fromStdString(first));
  settings.restoreSelected();
  ASSERT_TRUE(party_test::pumpUntil([&] { return applied == 1; }));
  EXPECT_TRUE(settings.conversations().empty());
  EXPECT_TRUE(listed(first));
}

}  // namespace
