// The card's place in the overlay, apart from its state so the state builds without the shell.
#include <QQmlComponent>
#include <QQmlEngine>
#include <cstdio>

#include "Cockpit/OverlayLayer/OverlayController.h"
#include "Moves/Card/MoveCardState.h"

namespace kivo {

bool registerMoveCard(QQmlEngine* engine) {
  // The engine is the component's parent, so the registered view lives as long as the engine.
  auto* view = new QQmlComponent(engine, QUrl(QStringLiteral("qrc:/qt/qml/Kivo/Moves/Card/MoveView.qml")), engine);
  if (view->isError()) {
    std::printf("[MoveView] %s\n", qPrintable(view->errorString().trimmed()));
    std::fflush(stdout);
    return false;
  }
  // Reached only with a component free of errors; a failed load returns before the registry or the
  // services change.
  OverlayRegistry::shared()->registerView(OverlayRegistry::moveAnswer, view);
  auto& services = OverlayController::sharedServices();
  // A handler set earlier is kept. Each lambda asks for the shared service when it is called, not
  // at registration.
  if (!services.makeItSo) {
    services.makeItSo = [](const std::optional<QString>& response) { MoveService::shared()->makeItSo(response); };
  }
  if (!services.hasSpotlightMove) {
    services.hasSpotlightMove = [] { return MoveService::shared()->store().spotlightMove().has_value(); };
  }
  if (!services.dismissMove) {
    services.dismissMove = [] { MoveService::shared()->dismissMove(); };
  }
  return true;
}

}  // namespace kivo
