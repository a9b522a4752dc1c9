#include "Widgets/Roster/RosterWidget.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <cstdio>

#include "Widgets/Core/WidgetCatalogue.h"

namespace kivo {

bool registerRosterWidget(QQmlEngine* engine) {
  const auto component = [engine](const char* file) {
    return new QQmlComponent(engine, QUrl(QStringLiteral("qrc:/qt/qml/Kivo/Widgets/Roster/") + QLatin1String(file)),
                             engine);
  };
  auto* full = component("RosterFullView.qml");
  auto* mini = component("RosterMiniView.qml");
  for (auto* c : {full, mini}) {
    if (c->isError()) {
      std::printf("[Roster] %s\n", qPrintable(c->errorString().trimmed()));
      std::fflush(stdout);
      return false;
    }
  }
  return WidgetCatalogue::shared()->registerViews(QStringLiteral("roster"), full, mini);
}

}  // namespace kivo
