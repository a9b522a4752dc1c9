// The roster's agents page with 500 agents (six seated) on the real core, offscreen on Qt Quick's
// software renderer:
// - the page model's rebuild on a store publish (bench filter, code-point sort, slot lookups and
//   the bench model's row update), against a plain stable sort and filter of the same names;
// - a frame while the bench scrolls (one step of 104 points, then the frame rendered), against
//   a plain ListView of 500 rectangles scrolled the same way.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtQml/qqmlextensionplugin.h>
#include <algorithm>
#include <memory>

#include "Services/Glue/Core/Roster.h"
#include "Stores/AgentStore.h"
#include "Widgets/Roster/RosterRules.h"
#include "Widgets/Roster/RosterWidgetModels.h"
#include "bench/offscreen_main.hpp"
#include "testing/glue_core_root.hpp"

Q_IMPORT_QML_PLUGIN(KivoPlugin)

namespace {

using namespace kivo;
constexpr int kAgents = 500;

// The core with 500 agents, six of them seated, and the application's store loaded from it.
struct Roster {
  testing_support::GlueCoreRoot root;
  bool ready = false;
  Roster() {
    if (root.open() != HV_SUCCESS) return;
    for (int i = 0; i < kAgents; ++i) {
      const std::string name = (i % 3 ? "agent " : "Agent ") + std::to_string((i * 7919) % kAgents);
      auto a = GlueService::createAgent(GlueService::CreateAgentConfig{name, "", "#4a8fe0", 1, 0.5, false, "ambrel", std::nullopt});
      if (!a) return;
      (void)GlueService::setPartySlot(a->id, i < 6 ? std::optional<int64_t>(i + 1) : std::nullopt);
    }
    for (QFuture<void> f = AgentStore::shared().refresh(); !f.isFinished();) QCoreApplication::processEvents();
    ready = AgentStore::shared().agents().size() == kAgents;
  }
};

Roster& roster() {
  static Roster r;
  return r;
}

void BM_PageRebuildPerPublish(benchmark::State& state) {
  if (!roster().ready) return state.SkipWithError("no roster");
  RosterAgentsModel page;
  page.setStore(&AgentStore::shared());
  for (auto _ : state) {
    emit AgentStore::shared().agentsChanged();
    benchmark::DoNotOptimize(page.slotAgents());
  }
  if (page.bench()->count() != kAgents - 6) state.SkipWithError("the bench is not of the expected size");
}
BENCHMARK(BM_PageRebuildPerPublish)->Unit(benchmark::kMicrosecond);

void BM_PlainSortAndFilter(benchmark::State& state) {
  if (!roster().ready) return state.SkipWithError("no roster");
  const QList<AgentConfig> agents = AgentStore::shared().agents();
  QList<QString> names;
  for (auto _ : state) {
    names.clear();
    for (const AgentConfig& a : agents)
      if (!a.isInParty()) names.push_back(a.name());
    std::stable_sort(names.begin(), names.end());
    benchmark::DoNotOptimize(names);
  }
  // The page's bench order, by code point, over the same (ASCII) names: both sides must agree.
  QList<QString> page;
  for (const AgentConfig& a : rosterwidget::benchOrder(agents)) page.push_back(a.name());
  if (page != names) state.SkipWithError("the plain sort disagrees with the page's bench order");
}
BENCHMARK(BM_PlainSortAndFilter)->Unit(benchmark::kMicrosecond);

// A window holding the scene; `flick` is the item whose contentY scrolls.
struct Scene {
  QQmlEngine engine;
  std::unique_ptr<QQuickWindow> window;
  QQuickItem* flick = nullptr;
  explicit Scene(const QByteArray& qml) {
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    QQmlComponent component(&engine);
    component.setData(qml, QUrl());
    window.reset(qobject_cast<QQuickWindow*>(component.create()));
    if (!window) return;
    flick = window->findChild<QQuickItem*>(QStringLiteral("bench"));
    window->grabWindow();
  }
  // One scroll step and the frame after it; back to the top past the end.
  void step() {
    const qreal end = flick->property("contentHeight").toReal() - flick->height();
    qreal y = flick->property("contentY").toReal() + 104;
    if (y > end) y = -flick->property("topMargin").toReal();
    flick->setProperty("contentY", y);
    benchmark::DoNotOptimize(window->grabWindow());
  }
};

void scroll(benchmark::State& state, const QByteArray& qml) {
  if (!roster().ready) return state.SkipWithError("no roster");
  Scene scene(qml);
  if (!scene.flick) return state.SkipWithError("the scene did not load");
  for (auto _ : state) scene.step();
}

void BM_BenchScrollFrame(benchmark::State& state) {
  scroll(state,
         "import QtQuick\nimport Kivo\n"
         "Window { visible: true; width: 800; height: 900; color: '#0b0d12'\n"
         "  RosterAgentsView { width: 760 } }");
}
BENCHMARK(BM_BenchScrollFrame)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_PlainListScrollFrame(benchmark::State& state) {
  scroll(state,
         "import QtQuick\n"
         "Window { visible: true; width: 800; height: 900; color: '#0b0d12'\n"
         "  ListView { objectName: 'bench'; width: 760; height: 380; clip: true; topMargin: 12\n"
         "    model: 500; delegate: Rectangle { width: 760; height: 88; color: index % 2 ? '#223' : '#332' } } }");
}
BENCHMARK(BM_PlainListScrollFrame)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) { return runOffscreenBenchmarks(argc, argv); }
