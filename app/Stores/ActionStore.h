#pragma once
// The application's store of the life graph's action nodes, with the leverage and PageRank-2
// scores and the LifeMap data that order and group them. It loads only when asked (load(),
// loadIfNeeded(), refresh()); the four facade reads of a load run at once on worker threads, and
// their results are published on the GUI thread in a fixed order: actions, leverage, PageRank-2,
// LifeMap data. What is derived from those fields (active actions, the blocked count, the ranking,
// the clusters and their records for views) is computed on a worker for each publication, so the
// GUI thread only swaps a finished state in: with tens of thousands of actions a sort or a
// conversion there held a frame for over 100 ms. Results that are ready together publish together
// (one derivation), their signals still in that order. A replaced state is released on a worker too.
//
// Each load has a generation number: refresh() starts a new one, and a load that is no longer the
// newest publishes nothing and leaves `isLoading` alone.
//
// A loaded store follows the graph: a change to its nodes or edges loads again (the lists shown
// stay until the new ones are out); changes during a load start one more load after it, however
// many they are. A store never loaded stays so until asked.
#include <QHash>
#include <QObject>
#include <QThreadPool>
#include <QVariant>
#include <QtQml/qqmlregistration.h>
#include <array>
#include <functional>
#include <map>
#include <memory>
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

  const std::vector<DisplayNode>& actions() const { return state_->actions; }
  const actions::Scores& leverageScores() const { return state_->leverage; }
  const actions::Scores& pageRank2Scores() const { return state_->pageRank2; }
  const std::optional<GlueService::LifeMapData>& lifeMapData() const { return state_->lifeMap; }
  bool isLoading() const { return isLoading_; }
  bool hasLoaded() const override { return hasLoaded_; }
  // A load is under way (the newest one); load() joins it.
  bool loadRunning() const { return running_; }
  int rankingRevision() const { return rankingRevision_; }

  const std::vector<DisplayNode>& activeActions() const { return state_->active; }
  int activeActionCount() const override { return static_cast<int>(state_->active.size()); }
  int blockedActionCount() const { return state_->blocked; }
  std::optional<QString> firstActiveActionName() const;
  const std::vector<DisplayNode>& leverageRankedActions() const { return state_->ranked; }
  const std::vector<actions::ActionCluster>& actionClusters() const { return state_->clusters; }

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
  // What one publication shows: the published fields and what is derived from them. Never changed
  // once made; the views' records of the long lists are made on first read.
  struct State {
    std::vector<DisplayNode> actions;
    actions::NameRanks nameRanks;
    actions::Scores leverage;
    actions::Scores pageRank2;
    std::optional<GlueService::LifeMapData> lifeMap;
    std::vector<DisplayNode> active;
    std::vector<DisplayNode> ranked;
    std::vector<actions::ActionCluster> clusters;
    QVariantList clustersList;
    int blocked = 0;
  };
  // The results of one load, filled as the reads end; each leaves for a derivation once those
  // before it in the order have.
  struct Pending {
    std::optional<Sorted> actions;
    std::optional<actions::Scores> leverage;
    std::optional<actions::Scores> pageRank2;
    std::optional<std::optional<GlueService::LifeMapData>> lifeMap;
    int taken = 0;      // how many of the four went to a derivation, in order
    int published = 0;  // how many of the four are out
    bool deriving = false;
  };
  // The fields a derivation changes: the stages from `from` (exclusive) to `to` (inclusive).
  struct Stages {
    int from = 0;
    int to = 0;
    std::optional<Sorted> actions;
    std::optional<actions::Scores> leverage;
    std::optional<actions::Scores> pageRank2;
    std::optional<std::optional<GlueService::LifeMapData>> lifeMap;
  };

  void startLoad();
  void graphChanged();
  template <class T, class Read>
  void runRead(uint64_t generation, std::optional<T> Pending::*slot, Read read);
  // Sends the stages ready in order to a worker, unless one derivation already runs.
  void deriveReady();
  static std::shared_ptr<const State> derive(const State& base, Stages stages);
  void publish(std::shared_ptr<const State> next, int from, int to);
  void setLoading(bool loading);
  void setHasLoaded(bool loaded);

  QVariantList actionsValue() const;
  QVariantMap leverageScoresValue() const;
  QVariantList activeActionsValue() const;
  QVariant firstActiveActionNameValue() const;
  QVariantList leverageRankedValue() const;
  QVariantList actionClustersValue() const { return state_->clustersList; }

  Reads reads_;
  std::shared_ptr<const State> state_;
  bool isLoading_ = false;
  bool hasLoaded_ = false;
  bool running_ = false;
  bool reloadQueued_ = false;  // the graph changed while a load ran
  int rankingRevision_ = 0;
  uint64_t generation_ = 0;
  Pending pending_;

  // The views' records of the state's long lists, made on first read (no view of the
  // application reads them).
  mutable std::optional<QVariantList> actionsList_, activeList_, rankedList_;

  QThreadPool pool_;
};

}  // namespace kivo
