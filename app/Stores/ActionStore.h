#pragma once
// The application's store of the life graph's action nodes, with the leverage and PageRank-2
// scores and the LifeMap data that order and group them. It loads only when asked (load(),
// loadIfNeeded(), refresh()); the four facade reads of a load run at once on worker threads, and
// their results are published on the GUI thread in a fixed order: actions, leverage, PageRank-2,
// LifeMap data. The derived lists (active actions, counts, ranking, clusters) are computed once
// per change of those fields, on first read.
//
// Each load has a generation number: refresh() starts a new one, and a load that is no longer the
// newest publishes nothing and leaves `isLoading` alone.
#include <QHash>
#include <QObject>
#include <QThreadPool>
#include <QVariant>
#include <QtQml/qqmlregistration.h>
#include <array>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "Console/ConsoleStores.h"
#include "Models/DisplayNode.h"
#include "Services/Glue/Core/Entries.h"
#include "Services/Glue/Core/GraphRecords.h"
#include "Widgets/Actions/ActionOrdering.h"

class QQmlEngine;
class QJSEngine;

namespace kivo {

class ActionStore : public console::ActiveActionSource {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON
  Q_PROPERTY(QVariantList actions READ actionsValue NOTIFY actionsChanged)
  Q_PROPERTY(QVariantMap leverageScores READ leverageScoresValue NOTIFY leverageScoresChanged)
  Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)
  Q_PROPERTY(bool hasLoaded READ hasLoaded NOTIFY hasLoadedChanged)
  Q_PROPERTY(bool loadRunning READ loadRunning NOTIFY isLoadingChanged)
  Q_PROPERTY(QVariantList activeActions READ activeActionsValue NOTIFY actionsChanged)
  Q_PROPERTY(int activeActionCount READ activeActionCount NOTIFY actionsChanged)
  Q_PROPERTY(int blockedActionCount READ blockedActionCount NOTIFY actionsChanged)
  Q_PROPERTY(QVariant firstActiveActionName READ firstActiveActionNameValue NOTIFY actionsChanged)
  Q_PROPERTY(QVariantList leverageRankedActions READ leverageRankedValue NOTIFY rankingChanged)
  // Counts the ranking's changes: a view that follows the ranking without reading the whole list
  // (every action as a map, built on the GUI thread) binds to this.
  Q_PROPERTY(int rankingRevision READ rankingRevision NOTIFY rankingChanged)
  Q_PROPERTY(QVariantList actionClusters READ actionClustersValue NOTIFY clustersChanged)

 public:
  // The four blocking facade reads; each runs on a worker thread. A failed read gives an empty
  // list, an empty map or no data (the facade logs it).
  struct Reads {
    std::function<std::vector<GlueService::Node>()> nodes;
    std::function<std::vector<GlueService::LeverageItem>(uint32_t limit)> leverage;
    std::function<std::map<std::string, double>()> pageRank2;
    std::function<std::optional<GlueService::LifeMapData>()> lifeMap;
  };
  static Reads facadeReads();
  static constexpr uint32_t kLeverageLimit = 50;

  explicit ActionStore(Reads reads, QObject* parent = nullptr);
  ~ActionStore() override;

  // The application's store, on the GUI thread, never released.
  static ActionStore* shared();
  static ActionStore* create(QQmlEngine*, QJSEngine*);

  const std::vector<DisplayNode>& actions() const { return actions_; }
  const actions::Scores& leverageScores() const { return leverage_; }
  const actions::Scores& pageRank2Scores() const { return pageRank2_; }
  const std::optional<GlueService::LifeMapData>& lifeMapData() const { return lifeMap_; }
  bool isLoading() const { return isLoading_; }
  bool hasLoaded() const override { return hasLoaded_; }
  // A load is under way (the newest one); load() joins it.
  bool loadRunning() const { return running_; }
  int rankingRevision() const { return rankingRevision_; }

  const std::vector<DisplayNode>& activeActions() const;
  int activeActionCount() const override { return static_cast<int>(activeActions().size()); }
  int blockedActionCount() const;
  std::optional<QString> firstActiveActionName() const;
  const std::vector<DisplayNode>& leverageRankedActions() const;
  const std::vector<actions::ActionCluster>& actionClusters() const;

  // Starts a load unless one runs (then the running one stands for it).
  Q_INVOKABLE void load() override;
  // Nothing once loaded; else load().
  Q_INVOKABLE void loadIfNeeded();
  // Supersedes the running load, marks the store not loaded and loads again.
  Q_INVOKABLE void refresh();

  // Waits for every worker read to end (tests, shutdown); results still queued are dropped or
  // published when the GUI thread's events run.
  void waitForWorkers();

  // Records for views.
  static QVariantMap clusterValue(const actions::ActionCluster& cluster);

 signals:
  void actionsChanged();
  void leverageScoresChanged();
  void pageRank2ScoresChanged();
  void lifeMapDataChanged();
  void isLoadingChanged();
  void hasLoadedChanged();
  void rankingChanged();
  void clustersChanged();

 private:
  // The actions in the store's order with the collation ranks of their names.
  struct Sorted {
    std::vector<DisplayNode> nodes;
    actions::NameRanks nameRanks;
  };
  // The results of one load, filled as the reads end.
  struct Pending {
    std::optional<Sorted> actions;
    std::optional<actions::Scores> leverage;
    std::optional<actions::Scores> pageRank2;
    std::optional<std::optional<GlueService::LifeMapData>> lifeMap;
    int published = 0;  // how many of the four are out, in order
  };

  void startLoad();
  template <class T, class Read>
  void runRead(uint64_t generation, std::optional<T> Pending::*slot, Read read);
  void publishReady();
  void setLoading(bool loading);
  void setHasLoaded(bool loaded);
  void invalidate(bool clusters, bool ranking, bool active);

  QVariantList actionsValue() const;
  QVariantMap leverageScoresValue() const;
  QVariantList activeActionsValue() const;
  QVariant firstActiveActionNameValue() const;
  QVariantList leverageRankedValue() const;
  QVariantList actionClustersValue() const;

  Reads reads_;
  std::vector<DisplayNode> actions_;
  actions::NameRanks nameRanks_;
  actions::Scores leverage_;
  actions::Scores pageRank2_;
  std::optional<GlueService::LifeMapData> lifeMap_;
  bool isLoading_ = false;
  bool hasLoaded_ = false;
  bool running_ = false;
  int rankingRevision_ = 0;
  uint64_t generation_ = 0;
  Pending pending_;

  // Derived values, computed on first read after a change.
  mutable std::optional<std::vector<DisplayNode>> active_;
  mutable std::optional<std::vector<DisplayNode>> ranked_;
  mutable std::optional<std::vector<actions::ActionCluster>> clusters_;
  mutable std::optional<QVariantList> actionsList_, activeList_, rankedList_, clustersList_;

  QThreadPool pool_;
};

}  // namespace kivo
