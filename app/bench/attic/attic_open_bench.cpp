// Opening the settings drawer to its first frame in the cockpit at 1600 x 1000 on Qt Quick's
// software renderer, offscreen: with the General section selected against the same drawer showing a
// placeholder section, in the same run. Opening makes the selected section anew; the frame is one
// turn of the event loop and one full render of the window into an image. Closing is not timed.
#include <benchmark/benchmark.h>

#include <QGuiApplication>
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

struct Cockpit {
  QQmlEngine engine;
  std::unique_ptr<QQuickWindow> window;
  QObject* container = nullptr;
  QObject* attic = nullptr;

  explicit Cockpit(const QString& section) {
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nimport Kivo\nWindow { visible: true; width: 1600; height: 1000; color: '#0b0d12'\n"
                      "CockpitRootView { objectName: 'root'; anchors.fill: parent\n"
                      "atticView: Component { AtticView {} } } }",
                      QUrl());
    window.reset(qobject_cast<QQuickWindow*>(component.create()));
    if (!window) qFatal("%s", qPrintable(component.errorString()));
    QObject* root = window->findChild<QObject*>(QStringLiteral("root"));
    container = root->property("canvasContainer").value<QObject*>();
    attic = container->property("atticContent").value<QObject*>();
    attic->setProperty("selectedSection", section);
    frame();
  }
  void setOpen(bool open) { QMetaObject::invokeMethod(container, "setAtticExpanded", Q_ARG(QVariant, open), Q_ARG(QVariant, false)); }
  void frame() {
    QCoreApplication::processEvents();
    benchmark::DoNotOptimize(window->grabWindow());
  }
};

void BM_OpenToFirstFrame(benchmark::State& state) {
  kivo::HUDState::shared()->resetToDefaults();
  const bool general = state.range(0) == 1;
  Cockpit cockpit(general ? QStringLiteral("General") : QStringLiteral("Harness"));
  const QObject* content = cockpit.attic->property("content").value<QObject*>();
  for (auto _ : state) {
    state.PauseTiming();
    cockpit.setOpen(false);
    cockpit.frame();
    state.ResumeTiming();
    cockpit.setOpen(true);
    cockpit.frame();
  }
  // The section shown is the one asked for, made anew by each opening.
  const QObject* view = content->property("view").value<QObject*>();
  if (!view || general != (view->objectName() == QStringLiteral("generalSection")))
    state.SkipWithError("the drawer does not show the section asked for");
  state.SetLabel(general ? "General" : "placeholder");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OpenToFirstFrame)->Arg(0)->Arg(1)->ArgName("general")->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) { return runOffscreenBenchmarks(argc, argv); }
