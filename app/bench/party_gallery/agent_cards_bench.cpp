// 200 agent badges at 64 points, each with its own 512 x 512 avatar file, offscreen on Qt Quick's
// software renderer: the first frame that shows every avatar (files resolved, decoded off the GUI
// thread, scaled, clipped and drawn; a fresh loader and window each time), and the frame after a
// store publish hands every badge a new record with the same values. Against the plain loop that
// loads and scales the same 200 files with QImage on one thread, in the same run.
#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QtQml/qqmlextensionplugin.h>
#include <memory>

#include "bench/offscreen_main.hpp"
#include "Widgets/Roster/AgentDetail/AvatarImages.h"

Q_IMPORT_QML_PLUGIN(KivoPlugin)

namespace {

constexpr int kCards = 200;
constexpr int kPixels = 512;
constexpr int kPoints = 64;

// The avatar files: each a different pattern, so no two decode alike.
struct Files {
  QTemporaryDir dir;
  Files() {
    for (int i = 0; i < kCards; ++i) {
      QImage image(kPixels, kPixels, QImage::Format_ARGB32);
      image.fill(QColor::fromHsv(i * 359 / kCards, 200, 220));
      QPainter p(&image);
      p.setRenderHint(QPainter::Antialiasing);
      p.setBrush(QColor::fromHsv((i * 97) % 360, 255, 255));
      p.drawEllipse(QPointF(kPixels / 2.0, kPixels / 2.0), 40 + i, 160 - i / 2);
      p.drawText(20, 40, QString::number(i));
      p.end();
      image.save(path(i));
    }
  }
  QString path(int i) const { return dir.filePath(QStringLiteral("a%1.png").arg(i)); }
};

const Files& files() {
  static const Files f;
  return f;
}

std::unique_ptr<kivo::AvatarLoader> freshLoader() {
  return std::make_unique<kivo::AvatarLoader>([](const QString& ref) -> std::optional<QString> {
    return files().dir.filePath(ref + QStringLiteral(".png"));
  }, 512LL << 20);
}

const QByteArray kScene =
    "import QtQuick\nimport Kivo\n"
    "Window { id: w; visible: true; width: 1200; height: 1000; color: '#0b0d12'\n"
    "  property var agents: []\n"
    "  function publish() { const next = []; for (let i = 0; i < 200; ++i)"
    " next.push({ avatarRef: 'a' + i, accentColor: '#4a8fe0', avatarTintable: false }); agents = next }\n"
    "  Component.onCompleted: publish()\n"
    "  Grid { objectName: 'grid'; columns: 16; spacing: 8\n"
    "    Repeater { model: 200; AgentBadge { size: 64; agent: w.agents[index] } } } }";

struct Scene {
  QQmlEngine engine;
  std::unique_ptr<QQuickWindow> window;
  std::vector<kivo::AgentAvatarImage*> avatars;

  Scene() {
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    QQmlComponent component(&engine);
    component.setData(kScene, QUrl());
    window.reset(qobject_cast<QQuickWindow*>(component.create()));
    if (!window) qFatal("%s", qPrintable(component.errorString()));
    collect(window->contentItem());
  }
  // Repeater delegates are found through the item tree, not the object tree.
  void collect(QQuickItem* item) {
    if (auto* avatar = qobject_cast<kivo::AgentAvatarImage*>(item)) avatars.push_back(avatar);
    for (QQuickItem* child : item->childItems()) collect(child);
  }
  bool allShown() const {
    for (auto* a : avatars)
      if (!a->hasImage()) return false;
    return avatars.size() == kCards;
  }
  void frame() {
    QCoreApplication::processEvents();
    benchmark::DoNotOptimize(window->grabWindow());
  }
};

void BM_FirstFrame(benchmark::State& state) {
  files();
  for (auto _ : state) {
    auto loader = freshLoader();
    kivo::AgentAvatarImage::setLoader(loader.get());
    Scene scene;
    while (!scene.allShown()) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    scene.frame();
    state.PauseTiming();
    scene.window.reset();
    kivo::AgentAvatarImage::setLoader(nullptr);
    loader.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kCards);
}
BENCHMARK(BM_FirstFrame)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_FrameAfterPublish(benchmark::State& state) {
  files();
  auto loader = freshLoader();
  kivo::AgentAvatarImage::setLoader(loader.get());
  {
    Scene scene;
    while (!scene.allShown()) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    scene.frame();
    for (auto _ : state) {
      QMetaObject::invokeMethod(scene.window.get(), "publish");
      scene.frame();
    }
    if (!scene.allShown()) state.SkipWithError("an avatar was lost after a publish");
  }
  kivo::AgentAvatarImage::setLoader(nullptr);
  state.SetItemsProcessed(state.iterations() * kCards);
}
BENCHMARK(BM_FrameAfterPublish)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// The baseline: the same files loaded and scaled to the drawn size, one after the other.
void BM_PlainLoadAndScale(benchmark::State& state) {
  files();
  for (auto _ : state) {
    for (int i = 0; i < kCards; ++i) {
      const QImage image(files().path(i));
      if (image.isNull()) {
        state.SkipWithError("an avatar did not load");
        return;
      }
      benchmark::DoNotOptimize(
          image.scaled(kPoints, kPoints, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation));
    }
  }
  state.SetItemsProcessed(state.iterations() * kCards);
}
BENCHMARK(BM_PlainLoadAndScale)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) { return runOffscreenBenchmarks(argc, argv); }
