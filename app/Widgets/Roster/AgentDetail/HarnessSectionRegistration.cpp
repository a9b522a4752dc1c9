#include <QQmlComponent>
#include <QQmlEngine>
#include <cstdio>

#include "Widgets/Roster/AgentDetail/HarnessSectionRegistration.h"
#include "Widgets/Roster/AgentDetail/AgentDetailSections.h"

namespace kivo {

// Gives the agent detail view's Harness tab its form. Called once at start-up with the
// application's engine; false when the view does not compile (its errors are printed).
bool registerHarnessSection(QQmlEngine* engine) {
  auto* view = new QQmlComponent(
      engine, QUrl(QStringLiteral("qrc:/qt/qml/Kivo/Widgets/Roster/AgentDetail/HarnessSection.qml")), engine);
  if (view->isError()) {
    std::printf("[HarnessSection] %s\n", qPrintable(view->errorString().trimmed()));
    std::fflush(stdout);
    return false;
  }
  return AgentDetailSections::shared()->registerSection(AgentDetailSections::harness, view);
}

}  // namespace kivo
