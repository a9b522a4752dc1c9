/*
 * Hands the full and mini QML views to the catalogue helper under the id "roster" and returns its
 * result.
 */
#include "Widgets/Roster/RosterWidget.h"

#include "Widgets/Core/WidgetCatalogue.h"

namespace kivo {

bool registerRosterWidget(QQmlEngine* engine) {
  return registerModuleViews(engine, QStringLiteral("roster"), "Roster", "Widgets/Roster/RosterFullView.qml",
                             "Widgets/Roster/RosterMiniView.qml");
}

}  // namespace kivo
