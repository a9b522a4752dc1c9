// QML must see the application's own instance of every shared singleton. Qt 6.4 makes a fresh
// object for a singleton type it can construct without arguments and never calls its create(), so
// a type with create() must have no argument-free constructor.
#include <QQmlComponent>
#include <QQmlEngine>
#include <QtPlugin>
#include <gtest/gtest.h>

#include <memory>
#include <type_traits>

#include "Attic/SettingsStorage.h"
#include "Cockpit/OverlayLayer/OverlayController.h"
#include "Components/LinkOpener.h"
#include "Notifications/Notifications.h"
#include "Party/State/PartyState.h"
#include "Services/AgentMonitor.h"
#include "Services/Entries/EntryService.h"
#include "Services/Moves/MoveService.h"
#include "Services/Updates/LiveChannelUpdaterDelegate.h"
#include "Stores/ActionStore.h"
#include "Stores/AgentCreationDraft.h"
#include "Stores/AgentStore.h"
#include "Stores/GraphStore.h"
#include "Stores/TimelineStore.h"
#include "Theme/Appearance.h"
#include "Widgets/Core/HUDState.h"
#include "Widgets/Roster/AgentDetail/AgentDetailSections.h"
#include "Services/Terminal/TerminalService.h"

#include "kivo_plugin_import.hpp"

namespace kivo {
namespace {

template <class... T>
constexpr bool noneDefaultConstructible = (!std::is_default_constructible_v<T> && ...);

static_assert(noneDefaultConstructible<ActionStore, AgentCreationDraft, AgentDetailSections, AgentMonitor, AgentStore,
                                       CockpitPalette, EntryService, GraphStore, HUDState, LinkOpener,
                                       LiveChannelUpdaterDelegate, MoveService, NotificationCenter, OverlayRegistry,
                                       PartyState, SettingsStorage, TimelineStore, TerminalService>,
              "a shared QML singleton can be constructed without arguments");

TEST(QmlSingletons, QmlSeesTheSharedInstances) {
  QQmlEngine engine;
  engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
  QQmlComponent component(&engine);
  component.setData(R"(
import QtQml
import Kivo
QtObject {
    property var opener: LinkOpener
    property var hud: HUDState
}
)",
                    QUrl());
  std::unique_ptr<QObject> root(component.create());
  ASSERT_TRUE(root) << component.errorString().toStdString();
  EXPECT_EQ(root->property("opener").value<QObject*>(), LinkOpener::shared());
  EXPECT_EQ(root->property("hud").value<QObject*>(), HUDState::shared());
}

}  // namespace
}  // namespace kivo
