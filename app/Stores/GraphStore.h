#pragma once
// The application's shared LifeMap state outside the LifeMap widget: the graph and the leverage
// scores read from the core, the loading flags, and the minimap image of the canvas, which is
// cached across launches in the user defaults. Every node or edge event of the core reloads it.
//
// Reads never run on the GUI thread: one read at a time runs on a worker; events arriving during
// a read queue exactly one more (a burst of events gives at most two reads), results are published
// in the order the reads started, and `hasLoaded` turns true only after the last queued read.
#include <QHash>
#include <QImage>
#include <QObject>
#include <QThreadPool>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <optional>
#include <vector>

#include "Cockpit/WidgetSnapshotCoordinator.h"
#include "Stores/SnapshotCache.h"
#include "Services/Glue/Core/Entries.h"
#include "Services/Glue/Core/GraphRecords.h"

class QQmlEngine;
class QJSEngine;

namespace kivo {

// The user-defaults key of the cached minimap (PNG, as base64 text in the JSON file).
inline constexpr const char* kMinimapSnapshotCacheKey = "minimapSnapshotCache";

// The cockpit's snapshot coordinator watches `hasLoaded` through GraphLoadSource.
class GraphStore : public cockpit::GraphLoadSource {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON
  Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)
  Q_PROPERTY(bool hasLoaded READ hasLoaded NOTIFY loadedChanged)
  Q_PROPERTY(QImage minimapSnapshot READ minimapSnapshot NOTIFY minimapSnapshotChanged)
  Q_PROPERTY(bool hasMinimapSnapshot READ hasMinimapSnapshot NOTIFY minimapSnapshotChanged)
  Q_PROPERTY(int nodeCount READ nodeCount NOTIFY graphDataChanged)

 public:
  // The two blocking core reads; called on the store's worker, one after the other.
  struct Reads {
    std::function<std::optional<GlueService::LifeMapData>()> lifeMapData;
    std::function<std::vector<GlueService::LeverageItem>(uint32_t limit)> leverage;
  };
  // The reads through the facade (a failed read gives none / an empty list; the facade logs it).
  static Reads facadeReads();
  // What one load gives: the graph, then the scores of the top leverage items.
  struct Loaded {
    std::optional<GlueService::LifeMapData> data;
    QHash<QString, double> scores;
  };
  // Runs the two reads one after the other (blocking; never on the GUI thread).
  static Loaded readAll(const Reads& reads);

  // `userDefaultsPath` empty: the standard user defaults.
  explicit GraphStore(Reads reads, const QString& userDefaultsPath = {}, QObject* parent = nullptr);
  ~GraphStore() override;

  // The application's store, on the GUI thread, never released; made at start-up.
  static GraphStore* shared();
  static GraphStore* create(QQmlEngine*, QJSEngine*);

  const std::optional<GlueService::LifeMapData>& graphData() const { return graphData_; }
  const QHash<QString, double>& leverageScores() const { return leverageScores_; }
  // The nodes of the last load; empty when there is none.
  const std::vector<GlueService::Node>& nodes() const;
  int nodeCount() const { return static_cast<int>(nodes().size()); }
  bool isLoading() const { return isLoading_; }
  bool hasLoaded() const override { return hasLoaded_; }
  const QImage& minimapSnapshot() const { return minimapSnapshot_; }
  bool hasMinimapSnapshot() const { return !minimapSnapshot_.isNull(); }

  // Starts a load unless one runs (then the running one stands for it).
  Q_INVOKABLE void load();
  // Nothing when loaded since the last refresh; else load().
  Q_INVOKABLE void loadIfNeeded();
  // Marks the data stale and loads again: a running read is followed by one more.
  Q_INVOKABLE void refresh();
  // Publishes the image at once (a null image is ignored); encodes it as PNG and caches it off the GUI thread, in the order
  // the images came (a failed encoding keeps the earlier cache).
  void updateMinimapSnapshot(const QImage& image);

  // The leverage request's cap.
  static constexpr uint32_t kLeverageLimit = 50;
  // Waits for the running read and the queued cache writes (tests, shutdown).
  void waitForWorkers();

 signals:
  void loadedChanged();  // with hasLoadedChanged(bool) of the load source
  void isLoadingChanged();
  void graphDataChanged();
  void leverageScoresChanged();
  void minimapSnapshotChanged();

 private:
  void startRead();
  void publish(Loaded loaded);
  void observeGraphEvents();
  void setLoading(bool loading);
  void setHasLoaded(bool loaded);

  Reads reads_;
  std::optional<GlueService::LifeMapData> graphData_;
  QHash<QString, double> leverageScores_;
  bool isLoading_ = false;
  bool hasLoaded_ = false;
  bool readRunning_ = false;
  bool readQueued_ = false;
  QImage minimapSnapshot_;
  QThreadPool readPool_;  // one read at a time
  SnapshotCache minimapCache_;  // encoded and written one at a time, in snapshot order
};

// The score table of a leverage list: a later item with the same node id replaces an earlier one.
QHash<QString, double> leverageScoreTable(const std::vector<GlueService::LeverageItem>& items);

}  // namespace kivo
