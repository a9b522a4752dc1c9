// Opening the move browser on 1,000 moves against sorting the same 1,000 moves alone, in the same
// run. OpenBrowser times the browser's logic: the overlay's moves sorted, the first move
// reported, the sidebar rows in sight (as many as fill the sidebar) and the shown move built as the
// view first reads them. OpenBrowserView times the view up to its first frame (offscreen, Qt Quick's
// software renderer) in a window that is already open, given the overlay as the application gives
// it (the overlay holding the 1,000 moves of an open-move notification): the logic, the sidebar
// rows in sight and the shown move's blocks. Every side orders the moves as the plain sort does; the view's sidebar holds
// a row per move and its built rows fill it (checked before timing).
#include <benchmark/benchmark.h>

#include <QAbstractItemModel>
#include <QCoreApplication>
#include <QEvent>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QVariantList>
#include <QtQml/qqmlextensionplugin.h>
#include <memory>

#include "Cockpit/OverlayLayer/OverlayController.h"
#include "Moves/MoveBrowserModel.h"
#include "Notifications/Notifications.h"
#include "Services/Moves/MoveListModel.h"
#include "bench/offscreen_main.hpp"

Q_IMPORT_QML_PLUGIN(KivoPlugin)

namespace {

constexpr int kMoves = 1000;
// The sidebar rows a 560-point window shows (each is about 70 points tall) and a few beyond.
constexpr int kRowsInSight = 12;

const std::vector<kivo::Move>& moves() {
  static const std::vector<kivo::Move> list = [] {
    std::vector<kivo::Move> out;
    const std::string blocks =
        R"([{"type":"text","id":"t","content":"Two fixes are ready."},
            {"type":"choice","id":"c","question":"When?","options":["Now","Tonight"]},
            {"type":"multi_choice","id":"m","question":"Who?","options":["Ana","Bo","Cy"]},
            {"type":"section","id":"s","label":"More","condition":{"block_id":"c","operator":"eq","value":"Now"},
             "children":[{"type":"freeform","id":"f","question":"Why?"}]}])";
    for (int i = 0; i < kMoves; ++i) {
      kivo::Move m;
      m.id = "move-" + std::to_string(i);
      m.title = "Move " + std::to_string(i);
      m.agentId = "release-captain";
      // Creation and answer times interleave, with ties, so the sort has work to do.
      m.createdAt = base::SysTime(std::chrono::seconds(1741183200 + (i * 7919) % 5000));
      if (i % 3) {
        m.status = kivo::MoveStatus::made;
        m.madeAt = m.createdAt + std::chrono::seconds((i * 104729) % 900);
        m.response = std::map<std::string, std::string>{{"c", i % 2 ? "Now" : "Tonight"}, {"m", R"(["Ana","Bo"])"}};
      }
      m.blocks = kivo::MoveBlock::parseBlocks(blocks);
      out.push_back(std::move(m));
    }
    return out;
  }();
  return list;
}

// The stack as the application gives it: the moves themselves, shared.
const kivo::MoveStack& stack() {
  static const kivo::MoveStack shared = std::make_shared<const std::vector<kivo::Move>>(moves());
  return shared;
}

const QVariantMap& content() {
  static const QVariantMap map{{"moves", QVariant::fromValue(stack())}, {"initialMoveId", QString("move-500")}};
  return map;
}

// No core here: agent names fall back to the id (the core's lookup is one call per shown move).
kivo::MoveBrowserServices noCore() {
  kivo::MoveBrowserServices s;
  s.agentName = [](const QString&) { return std::optional<QString>(); };
  return s;
}

std::vector<std::string> ids(const std::vector<kivo::Move>& list) {
  std::vector<std::string> out;
  for (const kivo::Move& m : list) out.push_back(m.id);
  return out;
}

bool sameOrder(const kivo::MoveBrowserModel& model) {
  return ids(model.sorted()) == ids(kivo::browser::sortedMoves(moves()));
}

void SortAlone(benchmark::State& state) {
  if (kivo::browser::sortedMoves(moves()).size() != kMoves) {
    state.SkipWithError("the sort lost moves");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(kivo::browser::sortedMoves(moves()));
  state.SetItemsProcessed(state.iterations() * kMoves);
}
BENCHMARK(SortAlone)->Unit(benchmark::kMillisecond);

void OpenBrowser(benchmark::State& state) {
  {
    kivo::MoveBrowserModel model(noCore());
    model.setContent(content());
    if (!sameOrder(model) || model.rows().size() != kMoves) {
      state.SkipWithError("the browser and the plain sort disagree");
      return;
    }
  }
  for (auto _ : state) {
    kivo::MoveBrowserModel model(noCore());
    model.setContent(content());
    for (int i = 0; i < kRowsInSight; ++i) benchmark::DoNotOptimize(model.row(i));
    benchmark::DoNotOptimize(model.currentValue());
    benchmark::DoNotOptimize(model.positionText());
  }
  state.SetItemsProcessed(state.iterations() * kMoves);
}
BENCHMARK(OpenBrowser)->Unit(benchmark::kMillisecond);

QQuickItem* findNamed(QQuickItem* item, const QString& name) {
  if (item->objectName() == name) return item;
  for (QQuickItem* child : item->childItems())
    if (QQuickItem* found = findNamed(child, name)) return found;
  return nullptr;
}

// Whether the sidebar holds a row per move and the rows it built fill it.
bool sidebarFilled(QQuickItem* view) {
  QQuickItem* list = findNamed(view, QStringLiteral("rows"));
  if (!list) return false;
  const auto* model = list->property("model").value<QAbstractItemModel*>();
  auto* content = qobject_cast<QQuickItem*>(list->property("contentItem").value<QObject*>());
  return model && model->rowCount() == kMoves && content && content->childrenRect().height() >= list->height();
}

void OpenBrowserView(benchmark::State& state) {
  QQmlEngine engine;
  engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
  QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/qt/qml/Kivo/Moves/MoveDetailBrowser.qml")));
  if (component.isError()) qFatal("%s", qPrintable(component.errorString()));
  QQuickWindow window;
  window.resize(860, 560);
  window.setColor(QColor(0x0b, 0x0d, 0x12));
  window.show();
  QCoreApplication::processEvents();
  benchmark::DoNotOptimize(window.grabWindow());

  // The overlay, as the application's, asked to show the stack.
  kivo::OverlayController overlay;
  kivo::NotificationCenter::defaultCenter()->post(
      kivo::notification::openMoveDetail,
      QVariant::fromValue(kivo::MoveDetailPayload(stack(), QStringLiteral("move-500"))));
  if (overlay.kind() != kivo::OverlayRegistry::moveBrowser) {
    state.SkipWithError("the overlay did not take the stack");
    return;
  }

  struct Opened {
    std::unique_ptr<QObject> view;
    kivo::MoveBrowserModel* model;
  };
  const auto open = [&] {
    auto* model = new kivo::MoveBrowserModel(noCore());
    std::unique_ptr<QObject> view(component.createWithInitialProperties(
        {{QStringLiteral("browser"), QVariant::fromValue(model)},
         {QStringLiteral("overlay"), QVariant::fromValue(static_cast<QObject*>(&overlay))}}));
    if (!view) qFatal("%s", qPrintable(component.errorString()));
    model->setParent(view.get());
    auto* item = qobject_cast<QQuickItem*>(view.get());
    item->setSize(QSizeF(860, 560));
    item->setParentItem(window.contentItem());
    benchmark::DoNotOptimize(window.grabWindow());
    return Opened{std::move(view), model};
  };
  const auto close = [](Opened opened) {
    opened.view.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  };

  {
    Opened first = open();
    const bool built = sameOrder(*first.model) && sidebarFilled(qobject_cast<QQuickItem*>(first.view.get()));
    close(std::move(first));
    if (!built) {
      state.SkipWithError("the view's sidebar does not hold the sorted moves or its rows do not fill it");
      return;
    }
  }
  for (auto _ : state) {
    Opened opened = open();
    state.PauseTiming();
    close(std::move(opened));
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kMoves);
}
BENCHMARK(OpenBrowserView)->Unit(benchmark::kMillisecond)->MinTime(3.0);

}  // namespace

int main(int argc, char** argv) { return runOffscreenBenchmarks(argc, argv); }
