/*
 * Compiles the widget's three QML views and, once they are all usable, hands them and the action
 * store to the registries that serve them.
 */
#include "Widgets/Actions/ActionsWidget.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <cstdio>

#include "Cockpit/OverlayLayer/OverlayController.h"
#include "Console/ConsoleStores.h"
#include "Stores/ActionStore.h"
#include "Widgets/Core/WidgetCatalogue.h"

namespace kivo {

bool registerActionsWidget(QQmlEngine* engine) {
  const auto component = [engine](const char* file) {
    return new QQmlComponent(engine, QUrl(QStringLiteral("qrc:/qt/qml/Kivo/Widgets/Actions/") + QLatin1String(file)),
                             engine);
  };
  auto* full = component("ActionsFullView.qml");
  auto* mini = component("ActionsMiniView.qml");
  auto* detail = component("ActionDetailView.qml");
  // All three are checked before anything is registered, so a failure leaves the registries and
  // the console's stores untouched.
  for (auto* c : {full, mini, detail}) {
    if (c->isError()) {
      std::printf("[Actions] %s\n", qPrintable(c->errorString().trimmed()));
      std::fflush(stdout);
      return false;
    }
  }
  // Changes one member of a copy and sets it back, which keeps the other stores.
  auto stores = console::consoleStores();
  stores.actions = ActionStore::shared();
  console::setConsoleStores(stores);
  OverlayRegistry::shared()->registerView(OverlayRegistry::nodeDetail, detail);
  return WidgetCatalogue::shared()->registerViews(QStringLiteral("actions"), full, mini);
}

}  // namespace kivo
