/*
 * Holds the last graph and leverage scores read from the core and replaces them when a caller or a
 * graph event asks. load and refresh lead to startRead, which runs both reads on a worker and
 * posts the result to publish on the GUI thread. The worker uses only copies, so the two flags
 * that steer this, readRunning_ and readQueued_, change outside it. The minimap picture takes a
 * separate path through its own cache.
 */
#include "Stores/GraphStore.h"

#include <QCoreApplication>
#include <QPointer>
#include <QQmlEngine>

#include "Environment/AppSingleton.h"
#include "Notifications/Notifications.h"
#include "Services/Glue/Core/Graph.h"
#include "Services/Glue/Qt/GlueEvents.h"

namespace kivo {

QHash<QString, double> leverageScoreTable(const std::vector<GlueService::LeverageItem>& items) {
  QHash<QString, double> scores;
  for (const auto& item : items) scores.insert(QString::fromStdString(item.node_id), item.score);
  return scores;
}

GraphStore::Reads GraphStore::facadeReads() {
  return Reads{
      []() -> std::optional<GlueService::LifeMapData> {
        auto data = GlueService::getLifeMapData();
        if (!data) return std::nullopt;
        return std::move(*data);
      },
      [](uint32_t limit) { return GlueService::findLeverage(limit).value_or(std::vector<GlueService::LeverageItem>{}); },
  };
}

GraphStore::Loaded GraphStore::readAll(const Reads& reads) {
  Loaded loaded;
  // An unset function counts as a failed read, so a store can be built with only one of the two.
  loaded.data = reads.lifeMapData ? reads.lifeMapData() : std::nullopt;
  loaded.scores =
      leverageScoreTable(reads.leverage ? reads.leverage(kLeverageLimit) : std::vector<GlueService::LeverageItem>{});
  return loaded;
}

GraphStore::GraphStore(Reads reads, const QString& userDefaultsPath, QObject* parent)
    : cockpit::GraphLoadSource(parent),
      reads_(std::move(reads)),
      minimapCache_(QLatin1String(kMinimapSnapshotCacheKey), userDefaultsPath) {
  readPool_.setMaxThreadCount(1);
  // Set directly, without a signal, since nothing can be connected during construction.
  minimapSnapshot_ = minimapCache_.load();
  observeGraphEvents();
}

// The wait comes before any member is destroyed. A result already posted finds its QPointer null
// and is dropped.
GraphStore::~GraphStore() { waitForWorkers(); }

void GraphStore::waitForWorkers() {
  readPool_.waitForDone();
  minimapCache_.waitForWrites();
}

GraphStore* GraphStore::shared() {
  static GraphStore* const instance = adoptAppSingleton(new GraphStore(facadeReads()));
  return instance;
}

GraphStore* GraphStore::create(QQmlEngine*, QJSEngine*) { return shared(); }

const std::vector<GlueService::Node>& GraphStore::nodes() const {
  // Static, so the returned reference stays valid when there is no graph.
  static const std::vector<GlueService::Node> none;
  return graphData_ ? graphData_->nodes : none;
}

void GraphStore::load() {
  if (!readRunning_) startRead();
}

void GraphStore::loadIfNeeded() {
  if (!hasLoaded_) load();
}

void GraphStore::refresh() {
  // Cleared first so that loadIfNeeded no longer skips, and so that the later change to true emits
  // again.
  setHasLoaded(false);
  if (readRunning_) {
    readQueued_ = true;  // one more read after the running one; further events fold into it
  } else {
    startRead();
  }
}

void GraphStore::startRead() {
  readRunning_ = true;
  setLoading(true);
  readPool_.start([reads = reads_, store = QPointer(this)] {
    Loaded loaded = readAll(reads);
    // Back on the GUI thread; a store gone by then drops the result.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [store, loaded = std::move(loaded)]() mutable {
          if (store) store->publish(std::move(loaded));
        },
        Qt::QueuedConnection);
  });
}

void GraphStore::publish(Loaded loaded) {
  graphData_ = std::move(loaded.data);
  leverageScores_ = std::move(loaded.scores);
  readRunning_ = false;
  emit graphDataChanged();
  emit leverageScoresChanged();
  // Three refreshes during one read set the flag three times but start one read here. Returning
  // early keeps hasLoaded_ false and isLoading_ true between the two reads, so watchers see one
  // continuous load.
  if (readQueued_) {
    readQueued_ = false;
    startRead();
    return;
  }
  // Reached after a failed graph read too: nodes() is then empty, and loadIfNeeded stays idle
  // until the next refresh.
  setHasLoaded(true);
  setLoading(false);
}

void GraphStore::setLoading(bool loading) {
  if (isLoading_ == loading) return;
  isLoading_ = loading;
  emit isLoadingChanged();
}

void GraphStore::setHasLoaded(bool loaded) {
  if (hasLoaded_ == loaded) return;
  hasLoaded_ = loaded;
  emit hasLoadedChanged(loaded);
  emit loadedChanged();
}

void GraphStore::updateMinimapSnapshot(const QImage& image) {
  if (image.isNull()) return;  // no picture: the shown one and the cache stay
  minimapSnapshot_ = image;
  emit minimapSnapshotChanged();
  minimapCache_.store(image);
}

void GraphStore::observeGraphEvents() {
  for (const QString* name : notification::graphChanges)
    NotificationCenter::defaultCenter()->addObserver(*name, this, [this](const Notification&) { refresh(); });
  // The command widget's Refresh: a change that came without an event (another process on the
  // same data) shows too.
  NotificationCenter::defaultCenter()->addObserver(notification::refreshGraph, this, [this](const Notification&) { refresh(); });
}

}  // namespace kivo
