// The agent screen on the real core: an agent created from a picked PNG, edited through the overlay
// (its model follows a backend switch), kept while it is the last seated one, then deleted. The
// roster shows each step, and the edit's close reopens the agent's detail view.
#include <QCoreApplication>
#include <QImage>
#include <QQmlEngine>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "Cockpit/OverlayLayer/OverlayController.h"
#include "Notifications/Notifications.h"
#include "Stores/AgentCreationDraft.h"
#include "Stores/AgentStore.h"
#include "Widgets/Roster/AgentCreate/AgentCreateScreen.h"
#include "../agent_create/create_support.hpp"
#include "testing/glue_core_root.hpp"

#include "kivo_plugin_import.hpp"

namespace {

using namespace kivo;
using create_test::settle;

void sql(const std::filesystem::path& db, const std::string& text) {
  sqlite3* handle = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &handle), SQLITE_OK);
  sqlite3_busy_timeout(handle, 10000);
  char* error = nullptr;
  EXPECT_EQ(sqlite3_exec(handle, text.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
  sqlite3_free(error);
  sqlite3_close(handle);
}

void openEditor(const AgentConfig& agent) {
  NotificationCenter::defaultCenter()->post(notification::openAgentEdit, {}, {{"agent", agent.toVariantMap()}});
}

TEST(AgentCreateOnCore, CreateEditKeepTheLastSeatedDelete) {
  if (glue_is_initialized()) GTEST_SKIP() << "one core per process";
  testing_support::GlueCoreRoot core;
  ASSERT_EQ(core.open(), HV_SUCCESS);
  QQmlEngine engine;
  engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
  ASSERT_TRUE(registerAgentCreation(&engine));
  OverlayController overlay;
  AgentStore& store = AgentStore::shared();
  AgentCreationDraft& draft = AgentCreationDraft::shared();
  AgentCreateScreen screen;
  QObject::connect(&screen, &AgentCreateScreen::dismissRequested, &overlay, &OverlayController::closeEditor);
  settle(store.load());

  // Created from a picked PNG.
  QTemporaryDir dir;
  QImage picture(8, 6, QImage::Format_ARGB32);
  picture.fill(QColor("#3FA7D6"));
  ASSERT_TRUE(picture.save(dir.filePath("face.png")));
  NotificationCenter::defaultCenter()->post(notification::openAgentCreation);
  ASSERT_EQ(overlay.kind(), OverlayRegistry::agentCreation);
  screen.begin(false);
  draft.setName("Neo");
  draft.pickAvatarFile(QUrl::fromLocalFile(dir.filePath("face.png")));
  draft.setModelId(" gpt-own ");
  draft.chooseAccentColor(QColor("#3FA7D6"));
  draft.selectBackend("openai");
  ASSERT_TRUE(screen.canSave()) << screen.validationMessage().toStdString();
  settle(screen.saveAgent());
  ASSERT_EQ(store.agents().size(), 1);
  AgentConfig neo = store.agents()[0];
  EXPECT_EQ(neo.name(), "Neo");
  EXPECT_TRUE(neo.avatarRef().startsWith("kivo://content/") && neo.avatarRef().endsWith(".png")) << neo.avatarRef().toStdString();
  EXPECT_EQ(neo.fields().accentColorName, QString("#3FA7D6"));
  EXPECT_EQ(neo.providerId(), "openai");
  EXPECT_EQ(neo.modelId(), "gpt-own");
  EXPECT_FALSE(overlay.isActive()) << "a created agent closes the screen";
  EXPECT_FALSE(draft.hasAvatarImage());

  // The agent comes from the registry's model version v-1, served as gpt-v1 and claude-v1.
  sql(core.data() / "kivo.db",
      "INSERT INTO models (id, provider, family, display_name) VALUES ('v-1', 'lab', 'fam', 'V One');"
      "INSERT INTO model_catalog (model_version_id, provider_id, api_model_id) VALUES"
      " ('v-1', 'openai', 'gpt-v1'), ('v-1', 'anthropic', ' claude-v1 ');"
      "UPDATE agents SET model_id = 'v-1', backend_model = NULL WHERE id = '" + neo.id().toStdString() + "';");
  settle(store.refresh());
  neo = store.agents()[0];
  ASSERT_EQ(neo.modelId(), "gpt-v1");

  // Edited through the overlay: its picture read back from the content store; the model follows.
  openEditor(neo);
  ASSERT_EQ(overlay.kind(), OverlayRegistry::agentCreation);
  screen.begin(overlay.content().value("editing").toBool());
  ASSERT_TRUE(draft.isEditMode());
  EXPECT_TRUE(draft.hasAvatarImage());
  EXPECT_EQ(draft.avatarImage().size(), QSize(8, 6));
  EXPECT_FALSE(screen.canSave());
  draft.selectBackend("anthropic");
  EXPECT_EQ(draft.modelId(), "claude-v1");
  draft.setName("Neo Two");
  settle(screen.saveAgent());
  neo = store.agents()[0];
  EXPECT_EQ(neo.name(), "Neo Two");
  EXPECT_EQ(neo.providerId(), "anthropic");
  EXPECT_EQ(neo.modelId(), "claude-v1");
  EXPECT_EQ(neo.fields().modelVersionId, QString("v-1"));
  EXPECT_EQ(overlay.kind(), OverlayRegistry::agentDetail) << "the edit's close shows the agent again";
  EXPECT_EQ(overlay.content().value("agent").toMap().value("name"), "Neo Two");

  // An edit closed with Escape leaves the draft loaded; "Add Agent" then still starts a new agent.
  openEditor(neo);
  ASSERT_TRUE(overlay.handleEscape());
  EXPECT_TRUE(draft.isEditMode());
  NotificationCenter::defaultCenter()->post(notification::openAgentCreation);
  screen.begin(overlay.content().value("editing").toBool());
  EXPECT_FALSE(draft.isEditMode());
  EXPECT_FALSE(draft.hasAvatarImage());
  overlay.dismiss();

  // The last seated agent is kept, and the screen with it.
  ASSERT_TRUE(settle(store.setPartySlot(neo.id(), 1)).result().value_or(false));
  openEditor(store.agents()[0]);
  screen.begin(true);
  settle(screen.deleteAgent());
  EXPECT_EQ(store.agents().size(), 1);
  EXPECT_TRUE(draft.isEditMode());
  EXPECT_EQ(overlay.kind(), OverlayRegistry::agentCreation);

  // Unseated, it goes; with it gone the overlay closes.
  ASSERT_TRUE(settle(store.setPartySlot(neo.id(), std::nullopt)).result().value_or(false));
  settle(screen.deleteAgent());
  EXPECT_TRUE(store.agents().isEmpty());
  EXPECT_FALSE(draft.isEditMode());
  EXPECT_FALSE(overlay.isActive());
}

}  // namespace
