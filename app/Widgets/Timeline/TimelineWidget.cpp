/*
 * Hands the engine, the `timeline` id and both QML paths to registerModuleViews and returns its
 * result unchanged.
 */
#include "Widgets/Timeline/TimelineWidget.h"

#include "Widgets/Core/WidgetCatalogue.h"

namespace kivo {

bool registerTimelineWidget(QQmlEngine* engine) {
  return registerModuleViews(engine, QStringLiteral("timeline"), "Timeline", "Widgets/Timeline/TimelineFullView.qml",
                             "Widgets/Timeline/TimelineMiniView.qml");
}

}  // namespace kivo
