// The first frame of a move card holding 200 blocks in nested sections (text, choice, toggle and
// free-text blocks; every section expanded), offscreen on Qt Quick's software renderer, against the
// first frame of as many plain text items in a column, in the same run. Each iteration builds a
// fresh window and card. The card lays out every block as a row and builds the rows in sight: the
// check before timing asks for all 240 rows (200 blocks and 40 section labels) and for built blocks
// that fill the card's scrolling area.
#include <benchmark/benchmark.h>

#include <QAbstractItemModel>
#include <QCoreApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtQml/qqmlextensionplugin.h>
#include <memory>

#include <nlohmann/json.hpp>

#include "bench/offscreen_main.hpp"

Q_IMPORT_QML_PLUGIN(KivoPlugin)

namespace {

constexpr int kBlocks = 200;

// 20 outer sections, each holding 4 blocks and an inner section of 6: 20 x (4 + 6) = 200 blocks
// that draw, in 40 sections (which draw their labels).
std::string blocksJson() {
  using nlohmann::json;
  json blocks = json::array();
  int n = 0;
  const auto leaf = [&n]() -> json {
    const int i = n++;
    switch (i % 4) {
      case 0: return {{"type", "text"}, {"id", "b" + std::to_string(i)}, {"content", "Block " + std::to_string(i) + " says **hello**."}};
      case 1: return {{"type", "choice"}, {"id", "b" + std::to_string(i)}, {"question", "Pick"}, {"options", {"One", "Two"}}};
      case 2: return {{"type", "toggle"}, {"id", "b" + std::to_string(i)}, {"question", "Switch"}, {"default_value", true}};
      default: return {{"type", "freeform"}, {"id", "b" + std::to_string(i)}, {"question", "Why?"}};
    }
  };
  for (int s = 0; s < 20; ++s) {
    json inner = json::array(), outer = json::array();
    for (int i = 0; i < 6; ++i) inner.push_back(leaf());
    for (int i = 0; i < 4; ++i) outer.push_back(leaf());
    outer.push_back({{"type", "section"}, {"id", "in" + std::to_string(s)}, {"label", "Inner"}, {"children", inner}});
    blocks.push_back({{"type", "section"}, {"id", "out" + std::to_string(s)}, {"label", "Outer"}, {"collapsible", true},
                      {"children", outer}});
  }
  if (n != kBlocks) qFatal("expected %d blocks, made %d", kBlocks, n);
  return blocks.dump();
}

QByteArray cardScene() {
  const QString blocks = QString::fromStdString(blocksJson()).replace("\\", "\\\\").replace("'", "\\'");
  return QStringLiteral(
             "import QtQuick\nimport Kivo\n"
             "Window { visible: true; width: 700; height: 900; color: '#0b0d12'\n"
             "  MoveView { width: 640; height: 880; move: ({ id: 'm1', title: 'Bench', lede: 'L', context: 'C',"
             " status: 'pending', blocks: '%1' }) } }")
      .arg(blocks)
      .toUtf8();
}

const QByteArray kTextScene =
    "import QtQuick\n"
    "Window { visible: true; width: 700; height: 900; color: '#0b0d12'\n"
    "  Flickable { anchors.fill: parent; contentHeight: column.height; clip: true\n"
    "    Column { id: column; width: 640; spacing: 16\n"
    "      Repeater { model: 200; Text { width: 640; wrapMode: Text.Wrap; color: 'white'; font.pixelSize: 14;"
    " text: 'Block ' + index + ' says hello.' } } } } }";

// A block the card drew: a card slot (it has "drawnHere") for a kind other than a section, whose
// view was made.
bool isCardBlock(const QQuickItem* item) {
  return item->property("drawnHere").toBool() && item->property("view").value<QQuickItem*>() != nullptr;
}

bool isTextItem(const QQuickItem* item) { return item->inherits("QQuickText") && item->property("text").toString().startsWith("Block "); }

int countItems(const QQuickItem* item, bool (*counts)(const QQuickItem*)) {
  int n = counts(item) ? 1 : 0;
  for (const QQuickItem* child : item->childItems()) n += countItems(child, counts);
  return n;
}

QQuickItem* findNamed(QQuickItem* item, const QString& name) {
  if (item->objectName() == name) return item;
  for (QQuickItem* child : item->childItems())
    if (QQuickItem* found = findNamed(child, name)) return found;
  return nullptr;
}

// Builds the scene and draws its first frame; the window, kept for a look at what it built.
std::unique_ptr<QQuickWindow> firstFrame(QQmlEngine& engine, const QByteArray& scene) {
  QQmlComponent component(&engine);
  component.setData(scene, QUrl());
  std::unique_ptr<QQuickWindow> window(qobject_cast<QQuickWindow*>(component.create()));
  if (!window) qFatal("%s", qPrintable(component.errorString()));
  QCoreApplication::processEvents();
  benchmark::DoNotOptimize(window->grabWindow());
  return window;
}

void fail(benchmark::State& state, const QString& why) {
  static QByteArray message;
  message = why.toUtf8();
  state.SkipWithError(message.constData());
}

void BM_CardFirstFrame(benchmark::State& state) {
  QQmlEngine engine;
  engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
  const QByteArray scene = cardScene();
  {
    // A card whose blocks failed to read would be an almost empty frame, timed all the same.
    const auto window = firstFrame(engine, scene);
    QQuickItem* list = findNamed(window->contentItem(), QStringLiteral("scroller"));
    const auto* rows = list ? list->property("model").value<QAbstractItemModel*>() : nullptr;
    const int drawn = rows ? rows->rowCount() : 0;
    const int built = countItems(window->contentItem(), isCardBlock);
    const qreal filled = list ? qobject_cast<QQuickItem*>(list->property("contentItem").value<QObject*>())->childrenRect().height() : 0;
    if (drawn != kBlocks + 40 || built == 0 || filled < list->height()) {
      fail(state, QStringLiteral("the card drew %1 rows, built %2 blocks, filled %3 of %4 px")
                      .arg(drawn).arg(built).arg(filled).arg(list ? list->height() : 0));
      return;
    }
    state.counters["built"] = built;
  }
  for (auto _ : state) firstFrame(engine, scene);
  state.SetItemsProcessed(state.iterations() * kBlocks);
}
BENCHMARK(BM_CardFirstFrame)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_PlainTextFirstFrame(benchmark::State& state) {
  QQmlEngine engine;
  if (const int built = countItems(firstFrame(engine, kTextScene)->contentItem(), isTextItem); built != kBlocks) {
    fail(state, QStringLiteral("the scene built %1 texts, not %2").arg(built).arg(kBlocks));
    return;
  }
  for (auto _ : state) firstFrame(engine, kTextScene);
  state.SetItemsProcessed(state.iterations() * kBlocks);
}
BENCHMARK(BM_PlainTextFirstFrame)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) { return runOffscreenBenchmarks(argc, argv); }
