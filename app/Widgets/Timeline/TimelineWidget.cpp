#include "Widgets/Timeline/TimelineWidget.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <cstdio>

#include "Widgets/Core/WidgetCatalogue.h"

namespace kivo {

bool registerTimelineWidget(QQmlEngine* engine) {
  const auto component = [engine](const char* file) {
    return new QQmlComponent(engine, QUrl(QStringLiteral("qrc:/qt/qml/Kivo/Widgets/Timeline/") + QLatin1String(file)),
                             engine);
  };
  auto* full = component("TimelineFullView.qml");
  auto* mini = component("TimelineMiniView.qml");
  for (auto* c : {full, mini}) {
    if (c->isError()) {
      std::printf("[Timeline] %s\n", qPrintable(c->errorString().trimmed()));
      std::fflush(stdout);
      return false;
    }
  }
  return WidgetCatalogue::shared()->registerViews(QStringLiteral("timeline"), full, mini);
}

}  // namespace kivo
