#include "LifeMap/LifeMapWidget.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <cstdio>

#include "LifeMap/LifeMapCanvasView.h"
#include "Stores/GraphStore.h"
#include "Widgets/Core/HUDState.h"
#include "Widgets/Core/WidgetCatalogue.h"

namespace kivo {

bool registerLifeMapWidget(QQmlEngine* engine) {
  auto* full = new QQmlComponent(engine, QUrl(QStringLiteral("qrc:/qt/qml/Kivo/LifeMap/LifeMapView.qml")), engine);
  auto* mini = new QQmlComponent(engine, QUrl(QStringLiteral("qrc:/qt/qml/Kivo/Stores/LifeMapMiniView.qml")), engine);
  for (auto* component : {full, mini}) {
    if (component->isError()) {
      std::printf("[LifeMap] %s\n", qPrintable(component->errorString().trimmed()));
      std::fflush(stdout);
      return false;
    }
  }
  // Minimap images read back from the canvas go to the graph store; the canvas takes the requests to
  // focus a node (from the entry browser's links) from the shared HUD state.
  auto canvasServices = LifeMapCanvasView::services();
  canvasServices.minimapSink = [](const QImage& image) { GraphStore::shared()->updateMinimapSnapshot(image); };
  canvasServices.hudState = [] { return HUDState::shared(); };
  LifeMapCanvasView::setServices(std::move(canvasServices));
  auto sources = cockpit::widgetSnapshotSources();
  sources.graph = GraphStore::shared();
  cockpit::setWidgetSnapshotSources(sources);
  return WidgetCatalogue::shared()->registerViews(QStringLiteral("lifeMap"), full, mini);
}

}  // namespace kivo
