// The cockpit's frame time on Qt Quick's software renderer, offscreen, at 1600 x 1000 and
// 2560 x 1600: at rest, while a drawer opens, during the centre cross-fade, with the orb listening
// and with the pointer moving over an open drawer; against an empty Qt Quick window and the same
// layout drawn as plain rectangles, in the same run. A frame is one turn of the event loop (animations
// and input) and one full render of the window into an image.
#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QMouseEvent>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtQml/qqmlextensionplugin.h>
#include <memory>

#include "Widgets/Core/HUDState.h"
#include "bench/offscreen_main.hpp"

Q_IMPORT_QML_PLUGIN(KivoPlugin)

namespace {

enum Scene { Empty, PlainLayout, CockpitRest, DrawerOpening, CrossFade, OrbListening, PointerOverDrawer };

QByteArray sceneQml(Scene scene, int width, int height) {
  const QByteArray size = "width: " + QByteArray::number(width) + "; height: " + QByteArray::number(height);
  if (scene == Empty) return "import QtQuick\nWindow { visible: true; " + size + " }";
  if (scene == PlainLayout)
    // The cockpit's frames: widget area, console strip, four corner cards, the settings drawer's tab.
    return "import QtQuick\nWindow { id: w; visible: true; color: '#0b0d12'; " + size + "\n"
           "Rectangle { width: w.width; height: w.height - 110; color: '#10131a' }\n"
           "Rectangle { y: w.height - 110; width: w.width; height: 120; color: '#151924' }\n"
           "Repeater { model: 4; Rectangle { x: index % 2 ? w.width - 260 : 20; y: index < 2 ? 20 : w.height - 290;"
           " width: 240; height: 150; color: '#1b2030'; border.color: '#2a3142' } }\n"
           "Rectangle { x: w.width / 2 - 60; width: 120; height: 36; color: '#1b2030' }\n"
           "}";
  return "import QtQuick\nimport Kivo\nWindow { visible: true; color: '#0b0d12'; " + size +
         "\nCockpitRootView { objectName: 'root'; anchors.fill: parent } }";
}

struct Harness {
  QQmlEngine engine;
  std::unique_ptr<QQuickWindow> window;
  QQuickItem* root = nullptr;

  Harness(Scene scene, int width, int height) {
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    QQmlComponent component(&engine);
    component.setData(sceneQml(scene, width, height), QUrl());
    window.reset(qobject_cast<QQuickWindow*>(component.create()));
    if (!window) qFatal("%s", qPrintable(component.errorString()));
    root = window->findChild<QQuickItem*>(QStringLiteral("root"));
    frame();
  }
  QObject* child(const char* path) const {
    QObject* object = root;
    for (const QByteArray& name : QByteArray(path).split('.')) object = object->property(name).value<QObject*>();
    return object;
  }
  void frame() {
    QCoreApplication::processEvents();
    benchmark::DoNotOptimize(window->grabWindow());
  }
};

void BM_Frame(benchmark::State& state) {
  const auto scene = static_cast<Scene>(state.range(0));
  const int width = static_cast<int>(state.range(1));
  const int height = static_cast<int>(state.range(2));
  kivo::HUDState* hud = kivo::HUDState::shared();
  hud->resetToDefaults();
  Harness h(scene, width, height);
  QObject* party = scene >= CockpitRest ? h.child("canvasContainer.partyDrawer") : nullptr;
  QObject* attic = scene >= CockpitRest ? h.child("canvasContainer.atticDrawer") : nullptr;
  QObject* canvas = scene >= CockpitRest ? h.child("canvasContainer.widgetCanvas") : nullptr;
  if (scene == OrbListening) QMetaObject::invokeMethod(h.child("consoleBar.consoleState"), "shiftChanged", Q_ARG(bool, true));
  if (scene == PointerOverDrawer) {
    hud->toggleAttic();
    while (attic->property("animating").toBool() || !attic->property("expanded").toBool()) h.frame();
  }
  int step = 0;
  for (auto _ : state) {
    ++step;
    if (scene == DrawerOpening && !party->property("animating").toBool()) hud->toggleParty();
    if (scene == CrossFade && !canvas->property("fading").toBool())
      hud->navigateTo(hud->activeWidgetId() == QStringLiteral("timeline") ? QStringLiteral("roster") : QStringLiteral("timeline"));
    if (scene == PointerOverDrawer) {
      const QPointF at(width / 2 + (step % 40) * 5, 60 + (step % 7) * 10);
      QMouseEvent move(QEvent::MouseMove, at, h.window->mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
      QCoreApplication::sendEvent(h.window.get(), &move);
    }
    h.frame();
  }
  state.SetItemsProcessed(state.iterations());
  if (scene == OrbListening) QMetaObject::invokeMethod(h.child("consoleBar.consoleState"), "shiftChanged", Q_ARG(bool, false));
  hud->resetToDefaults();
}

void Sizes(benchmark::internal::Benchmark* b) {
  for (const auto& [w, h] : {std::pair{1600, 1000}, std::pair{2560, 1600}})
    for (int scene = Empty; scene <= PointerOverDrawer; ++scene) b->Args({scene, w, h});
  b->ArgNames({"scene", "w", "h"});
  b->Unit(benchmark::kMillisecond);
  b->MinTime(1.0);
}
BENCHMARK(BM_Frame)->Apply(Sizes);

}  // namespace

int main(int argc, char** argv) { return runOffscreenBenchmarks(argc, argv); }
