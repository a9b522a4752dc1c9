// The party window's frame time on Qt Quick's software renderer, offscreen, at 1600 x 1000 with 100
// sessions in the sidebar (5 pinned) and a 500-item stream: while the stream scrolls (37 points a
// frame) and during a re-read (each frame the store's session list and the stream take a new
// snapshot: one more message, one session renamed, then back). Against the same layout drawn as
// plain rectangles over the same models, in the same run. A frame is one turn of the event loop and
// one full render of the window into an image.
#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtQml/qqmlextensionplugin.h>
#include <memory>

#include "Party/Messages/Stream/MessageStreamModel.h"
#include "Party/State/PartyListModels.h"
#include "bench/offscreen_main.hpp"
#include "bench/party_conversation.hpp"

Q_IMPORT_QML_PLUGIN(KivoPlugin)

namespace {

constexpr int kSessions = 100;
constexpr int kPinned = 5;
constexpr int kItems = 500;

enum Scene { PlainLayout, PartyWindow };
enum Activity { Scrolling, Rereading };

std::vector<kivo::PartyMessage> conversation(int count) { return kivo_bench::partyConversation(count); }

// The sessions, pinned first; `renamed` gives session 7 another title.
std::pair<std::vector<kivo::PartySession>, std::vector<kivo::PartySession>> sessions(bool renamed) {
  std::vector<kivo::PartySession> pinned, others;
  const QDateTime created(QDate(2026, 3, 14), QTime(15, 9), Qt::UTC);
  for (int i = 0; i < kSessions; ++i) {
    const QString title = i == 7 && renamed ? QStringLiteral("Renamed session") : QStringLiteral("Session %1 about the roadmap").arg(i);
    (i < kPinned ? pinned : others).emplace_back(QStringLiteral("s%1").arg(i), created.addSecs(-60 * i), std::vector<kivo::PartyMessage>{},
                                                 title, i < kPinned);
  }
  return {pinned, others};
}

// The window's card: header 52, sidebar 180 beside the gallery bar 140, the toolbar 38 and the
// stream; each plain session row 28 high, each plain stream row 60 with 16 between.
const QByteArray kPlain = R"(
Item {
    id: root
    property var pinnedSessions
    property var unpinnedSessions
    property var streamModel
    Rectangle { x: 20; width: root.width - 40; height: root.height; color: '#10131a'; border.color: '#2a3142'
        Rectangle { width: parent.width; height: 52; color: '#151924' }
        Rectangle { y: 53; width: 180; height: parent.height - 53; color: '#0e1117'
            Column { width: parent.width; spacing: 2
                Repeater { model: root.pinnedSessions; Rectangle { width: 180; height: 28; color: '#1b2030' } }
                Rectangle { width: 180; height: 1; color: '#2a3142' }
                Repeater { model: root.unpinnedSessions; Rectangle { width: 180; height: 28; color: '#161a24' } }
            }
        }
        Rectangle { x: 181; y: 53; width: parent.width - 181; height: 140; color: '#131722'
            Repeater { model: 3; Rectangle { x: 20 + index * 100; y: 20; width: 80; height: 100; color: '#1b2030' } } }
        Rectangle { x: 181; y: 193; width: parent.width - 181; height: 38; color: '#151924' }
        ListView { objectName: 'streamList'; x: 181; y: 231; width: parent.width - 181; height: parent.height - 231
            clip: true; spacing: 16; model: root.streamModel
            delegate: Rectangle { x: 24; width: ListView.view.width - 48; height: 60; color: '#1b2030' } }
    }
})";

const QByteArray kWindow = R"(
PartyWindowLayout {
    id: root
    property var streamModel
    galleryColumns: [{ role: "moderator", label: "Host", icon: "person.3", maxCount: 1, fixedWidth: 140, dividerAfter: true },
                     { role: "participant", label: "participant", icon: "person.3", maxCount: undefined, fixedWidth: undefined, dividerAfter: false }]
    currentSessionId: "s7"
    canClearParty: true
    hasMessages: true
    availableFormats: [{ id: "forum", name: "Forum" }]
    selectedFormatId: "forum"
    stream: Component { MessageStream { model: root.streamModel; conversationId: "s7" } }
})";

struct Harness {
  QQmlEngine engine;
  kivo::PartySessionListModel pinned;
  kivo::PartySessionListModel others;
  kivo::MessageStreamModel stream;
  std::unique_ptr<QQuickItem> root;
  QQuickWindow window;
  QQuickItem* list = nullptr;

  explicit Harness(Scene scene) {
    auto [p, o] = sessions(false);
    pinned.replace(std::move(p));
    others.replace(std::move(o));
    stream.setMessages(conversation(kItems));
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nimport Kivo\n" + (scene == PlainLayout ? kPlain : kWindow), QUrl());
    root.reset(qobject_cast<QQuickItem*>(component.createWithInitialProperties(
        {{"pinnedSessions", QVariant::fromValue<QObject*>(&pinned)},
         {"unpinnedSessions", QVariant::fromValue<QObject*>(&others)},
         {"streamModel", QVariant::fromValue<QObject*>(&stream)}})));
    if (!root) qFatal("%s", qPrintable(component.errorString()));
    window.setColor(QColor(11, 13, 18));
    root->setParentItem(window.contentItem());
    root->setSize(QSizeF(1600, 1000));
    window.resize(1600, 1000);
    window.show();
    frame();
    list = root->findChild<QQuickItem*>(QStringLiteral("streamList"));
    if (!list) qFatal("no stream list");
  }
  void frame() {
    QCoreApplication::processEvents();
    benchmark::DoNotOptimize(window.grabWindow());
  }
};

void BM_Frame(benchmark::State& state) {
  const auto scene = static_cast<Scene>(state.range(0));
  const auto activity = static_cast<Activity>(state.range(1));
  Harness h(scene);
  const auto before = conversation(kItems);
  const auto after = conversation(kItems + 1);
  auto [pinnedA, othersA] = sessions(false);
  auto [pinnedB, othersB] = sessions(true);
  double y = 0;
  bool changed = false;
  for (auto _ : state) {
    if (activity == Scrolling) {
      const double end = h.list->property("contentHeight").toDouble() - h.list->height();
      y = y + 37 > end ? 0 : y + 37;
      h.list->setProperty("contentY", y);
    } else {
      changed = !changed;
      h.pinned.replace(changed ? pinnedB : pinnedA);
      h.others.replace(changed ? othersB : othersA);
      h.stream.setMessages(changed ? after : before);
    }
    h.frame();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Frame)
    ->ArgsProduct({{PlainLayout, PartyWindow}, {Scrolling, Rereading}})
    ->ArgNames({"scene", "activity"})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) { return runOffscreenBenchmarks(argc, argv); }
