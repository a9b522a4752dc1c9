#include "Widgets/Command/CommandWidget.h"

#include "Widgets/Core/WidgetCatalogue.h"

namespace kivo {

bool registerCommandWidget(QQmlEngine* engine) {
  return registerModuleViews(engine, QStringLiteral("command"), "Command", "Widgets/Command/CommandFullView.qml",
                             "Widgets/Command/CommandMiniView.qml");
}

}  // namespace kivo
