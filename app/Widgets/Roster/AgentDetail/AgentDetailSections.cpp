/*
 * Keeps one QML component per tab in a single process-wide object, which C++ reaches through
 * shared() and QML through create(), so a section registered from either side is seen by both.
 * registerAgentDetailView() separately hands the compiled detail view to the overlay layer.
 */
#include "Widgets/Roster/AgentDetail/AgentDetailSections.h"

#include <QQmlEngine>
#include <cstdio>

#include "Cockpit/OverlayLayer/OverlayController.h"
#include "Widgets/Roster/AgentDetail/LoadoutServices.h"

namespace kivo {

AgentDetailSections::AgentDetailSections(QObject* parent) : QObject(parent) {}

AgentDetailSections* AgentDetailSections::shared() {
  static auto* sections = new AgentDetailSections(nullptr);
  return sections;
}

AgentDetailSections* AgentDetailSections::create(QQmlEngine*, QJSEngine*) {
  auto* sections = shared();
  // Without this the QML engine would own the parentless object it gets here and delete it while
  // shared() still hands out the pointer.
  QQmlEngine::setObjectOwnership(sections, QQmlEngine::CppOwnership);
  return sections;
}

bool AgentDetailSections::registerSection(const QString& tab, QQmlComponent* component) {
  if (tab != harness && tab != party) return false;
  sections_.insert(tab, component);
  emit sectionsChanged();
  return true;
}

// Null for a tab nobody registered, and also once a registered component has been destroyed,
// because the QPointer clears itself.
QQmlComponent* AgentDetailSections::section(const QString& tab) const { return sections_.value(tab).data(); }

bool registerAgentDetailView(QQmlEngine* engine) {
  auto* view = new QQmlComponent(
      engine, QUrl(QStringLiteral("qrc:/qt/qml/Kivo/Widgets/Roster/AgentDetail/AgentDetailView.qml")), engine);
  if (view->isError()) {
    std::printf("[AgentDetailView] %s\n", qPrintable(view->errorString().trimmed()));
    std::fflush(stdout);
    return false;
  }
  OverlayRegistry::shared()->registerView(OverlayRegistry::agentDetail, view);
  auto& services = OverlayController::sharedServices();
  if (!services.agentById) {
    services.agentById = [](const QString& id) -> std::optional<QVariantMap> {
      const auto agent = LoadoutBackend::shared().agent(id);
      return agent ? std::optional(agent->toVariantMap()) : std::nullopt;
    };
  }
  return true;
}

}  // namespace kivo
