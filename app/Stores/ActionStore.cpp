/*
 * Loads the action nodes and the data that ranks them, and publishes them as immutable states.
 * startLoad sends four reads to the pool; runRead brings each result back to the GUI thread into
 * pending_, deriveReady hands the results that are next in order to a worker, and publish swaps in
 * the derived state, emits the signals and calls deriveReady again until the fourth stage is out.
 * Members are changed on the GUI thread alone, so there are no locks; workers get copies or shared
 * constant states. A generation number tells late results from current ones.
 */
#include "Stores/ActionStore.h"

#include <QCoreApplication>
#include <QPointer>
#include <algorithm>

#include "Environment/AppSingleton.h"
#include "Notifications/Notifications.h"
#include "Services/Glue/Core/Graph.h"
#include "Services/Glue/Qt/GlueEvents.h"

namespace kivo {

namespace {
QVariantList nodeList(const std::vector<DisplayNode>& nodes) {
  QVariantList list;
  list.reserve(static_cast<qsizetype>(nodes.size()));
  for (const auto& node : nodes) list.push_back(node.toVariantMap());
  return list;
}
}  // namespace

// A failed read becomes an empty value here, so a load goes through all four stages whether or not
// the reads succeed.
ActionStore::Reads ActionStore::facadeReads() {
  return Reads{
      [] { return GlueService::getNodes("action").value_or(std::vector<GlueService::Node>{}); },
      [](uint32_t limit) {
        return GlueService::findLeverage(limit).value_or(std::vector<GlueService::LeverageItem>{});
      },
      [] { return GlueService::getPageRank2Scores().value_or(GlueService::PageRank2Scores{}); },
      []() -> std::optional<GlueService::LifeMapData> {
        auto data = GlueService::getLifeMapData();
        if (!data) return std::nullopt;
        return std::move(*data);
      },
  };
}

// The state starts as an empty State and not as null, because the accessors dereference state_
// without a check even before the first load.
ActionStore::ActionStore(Reads reads, QObject* parent)
    : console::ActiveActionSource(parent), reads_(std::move(reads)), state_(std::make_shared<const State>()) {
  pool_.setMaxThreadCount(8);  // a superseded load's reads may still be running beside the new ones
  for (const QString* name : notification::graphChanges)
    NotificationCenter::defaultCenter()->addObserver(*name, this, [this](const Notification&) { graphChanged(); });
  // The command widget's Refresh reads the lists again as a change would.
  NotificationCenter::defaultCenter()->addObserver(notification::refreshGraph, this, [this](const Notification&) { graphChanged(); });
}

void ActionStore::graphChanged() {
  if (running_) {
    reloadQueued_ = true;  // one more load after the running one; further changes fold into it
  } else if (hasLoaded_) {
    startLoad();  // the loaded lists stay shown until the new ones are out
  }
}

// The pool's tasks end before the members go. Results already posted to the application object can
// still run later; they find their QPointer null and return.
ActionStore::~ActionStore() { waitForWorkers(); }

void ActionStore::waitForWorkers() { pool_.waitForDone(); }

ActionStore* ActionStore::shared() {
  static ActionStore* const instance = adoptAppSingleton(new ActionStore(facadeReads()));
  return instance;
}

ActionStore* ActionStore::create(QQmlEngine*, QJSEngine*) { return shared(); }

void ActionStore::load() {
  if (!running_) startLoad();
}

void ActionStore::loadIfNeeded() {
  if (!hasLoaded_) load();
}

void ActionStore::refresh() {
  // Cleared before the signals of setHasLoaded: a slot that answers them with loadIfNeeded() then
  // starts the new load itself, and the load() below joins it. Were running_ still true, load()
  // would do nothing and the old results would be kept.
  running_ = false;  // the running load is superseded: its results are dropped
  setHasLoaded(false);
  load();
}

// Runs one read on the pool and stores its result in the Pending field that slot points to, so one
// template serves all four result types. The store is not touched on the worker, only carried
// along as a QPointer.
template <class T, class Read>
void ActionStore::runRead(uint64_t generation, std::optional<T> Pending::*slot, Read read) {
  pool_.start([store = QPointer(this), generation, slot, read = std::move(read)]() mutable {
    T result = read();
    // The call is posted to the application object, which brings it to the GUI thread without the
    // worker having to use a store that may be gone.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [store, generation, slot, result = std::move(result)]() mutable {
          // Checked on the GUI thread, where these members are also written, so the answer cannot
          // change before the result is stored.
          if (!store || generation != store->generation_ || !store->running_) return;
          store->pending_.*slot = std::move(result);
          store->deriveReady();
        },
        Qt::QueuedConnection);
  });
}

void ActionStore::startLoad() {
  // The new number makes results of earlier loads fail their check, including a derivation still
  // running; that is why pending_, with its deriving flag, can simply be replaced below.
  const uint64_t generation = ++generation_;
  running_ = true;
  reloadQueued_ = false;  // this load reads after every change so far
  pending_ = Pending{};
  setLoading(true);
  // The std::function is copied into the task, so the worker does not reach into reads_.
  runRead(generation, &Pending::actions, [read = reads_.nodes] {
    Sorted sorted;
    // Calling an empty std::function would throw; an unset read counts as one that found nothing.
    if (read) {
      const auto found = read();
      sorted.nodes.reserve(found.size());
      for (const auto& node : found) sorted.nodes.emplace_back(node);
    }
    // Sorting happens on the worker, and the name ranks it returns are kept so that later
    // derivations can group clusters without working them out again.
    sorted.nameRanks = actions::sortActions(sorted.nodes);
    return sorted;
  });
  runRead(generation, &Pending::leverage, [read = reads_.leverage] {
    actions::Scores scores;
    if (read)
      for (const auto& item : read(kLeverageLimit)) scores.insert(QString::fromStdString(item.node_id), item.score);
    return scores;
  });
  runRead(generation, &Pending::pageRank2, [read = reads_.pageRank2] {
    actions::Scores scores;
    if (read)
      for (const auto& [id, score] : read()) scores.insert(QString::fromStdString(id), score);
    return scores;
  });
  // Two optionals are nested here: the outer one in Pending says that the read has ended, the
  // inner one whether it found data. A read without data still fills its slot, and without that
  // the fourth stage would never go out and the load would not end.
  runRead(generation, &Pending::lifeMap, [read = reads_.lifeMap]() -> std::optional<GlueService::LifeMapData> {
    return read ? read() : std::nullopt;
  });
}

void ActionStore::deriveReady() {
  // One derivation at a time: each builds on the published state, so two running side by side
  // would start from the same base and the later one would undo the earlier one's fields. Results
  // that arrive meanwhile wait for the call at the end of publish.
  if (pending_.deriving) return;
  Stages stages;
  stages.from = stages.to = pending_.taken;
  // Each result goes out once those before it are out: actions, leverage, PageRank-2, LifeMap.
  const auto take = [&](int stage, auto& from, auto& to) {
    if (stages.to != stage - 1 || !from) return;
    to = std::move(from);
    from.reset();
    stages.to = stage;
  };
  // The calls must stay in stage order. If actions and PageRank-2 are in but leverage is not,
  // stage 1 is taken and stage 3 refused, as to is 1 and not 2. Once stage 1 is out and leverage
  // has come, one derivation takes 2 and 3, with from = 1 and to = 3.
  take(1, pending_.actions, stages.actions);
  take(2, pending_.leverage, stages.leverage);
  take(3, pending_.pageRank2, stages.pageRank2);
  take(4, pending_.lifeMap, stages.lifeMap);
  if (stages.to == stages.from) return;
  pending_.taken = stages.to;
  pending_.deriving = true;
  const uint64_t generation = generation_;
  // The copied pointer keeps the base state alive for the worker, and as a state is not changed
  // once made, both threads can read it.
  pool_.start([store = QPointer(this), generation, base = state_, stages = std::move(stages)]() mutable {
    const int from = stages.from, to = stages.to;
    std::shared_ptr<const State> next = derive(*base, std::move(stages));
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [store, generation, from, to, next = std::move(next)]() mutable {
          if (!store) return;
          if (generation != store->generation_ || !store->running_) {
            // A superseded load's state is let go on a worker, as a replaced one is.
            store->pool_.start([dropped = std::move(next)] {});
            return;
          }
          store->publish(std::move(next), from, to);
        },
        Qt::QueuedConnection);
  });
}

// Builds a complete new state: fields of the stages passed in are moved, the others copied from
// base. During a reload, new actions are therefore ranked with the previous load's scores until
// the new scores arrive.
std::shared_ptr<const ActionStore::State> ActionStore::derive(const State& base, Stages stages) {
  auto next = std::make_shared<State>();
  if (stages.actions) {
    next->actions = std::move(stages.actions->nodes);
    next->nameRanks = std::move(stages.actions->nameRanks);
  } else {
    next->actions = base.actions;
    next->nameRanks = base.nameRanks;
  }
  next->leverage = stages.leverage ? std::move(*stages.leverage) : base.leverage;
  next->pageRank2 = stages.pageRank2 ? std::move(*stages.pageRank2) : base.pageRank2;
  // If the read ended without data this moves in an empty optional, so LifeMap data from an
  // earlier load is cleared and not kept.
  next->lifeMap = stages.lifeMap ? std::move(*stages.lifeMap) : base.lifeMap;
  next->active = actions::activeActions(next->actions);
  next->blocked = static_cast<int>(std::count_if(next->actions.begin(), next->actions.end(),
                                                 [](const DisplayNode& n) { return n.status().isBlocked(); }));
  next->ranked = actions::leverageRanked(next->actions, next->leverage);
  next->clusters = actions::actionClusters(next->actions, next->leverage, next->pageRank2,
                                           next->lifeMap ? &*next->lifeMap : nullptr, &next->nameRanks);
  next->clustersList.reserve(static_cast<qsizetype>(next->clusters.size()));
  for (const auto& cluster : next->clusters) next->clustersList.push_back(clusterValue(cluster));
  return next;
}

void ActionStore::publish(std::shared_ptr<const State> next, int from, int to) {
  // The state and the records made from it are let go on a worker: tens of thousands of nodes take
  // a while to free.
  pool_.start([old = std::exchange(state_, std::move(next)), a = std::exchange(actionsList_, std::nullopt),
               b = std::exchange(activeList_, std::nullopt), c = std::exchange(rankedList_, std::nullopt)] {});
  pending_.published = to;
  pending_.deriving = false;
  // With from = 1 and to = 3 this holds for stages 2 and 3, so only their signals go out.
  const auto includes = [&](int stage) { return from < stage && stage <= to; };
  if (includes(1)) {
    emit actionsChanged();
    // Raised before the signal, so a binding that reads it on rankingChanged sees the new number.
    ++rankingRevision_;
    emit rankingChanged();
    emit clustersChanged();
    emit changed();
  }
  if (includes(2)) {
    emit leverageScoresChanged();
    ++rankingRevision_;
    emit rankingChanged();
    emit clustersChanged();
  }
  if (includes(3)) {
    emit pageRank2ScoresChanged();
    emit clustersChanged();
  }
  if (includes(4)) {
    emit lifeMapDataChanged();
    emit clustersChanged();
    running_ = false;
    setHasLoaded(true);
    // The queued load starts without setLoading(false) in between, so isLoading stays true across
    // both loads.
    if (reloadQueued_) {
      startLoad();
      return;
    }
    setLoading(false);
    return;
  }
  // Picks up the results that came in while this derivation ran; nothing else would send them on
  // if the last read has already ended.
  deriveReady();
}

void ActionStore::setLoading(bool loading) {
  if (isLoading_ == loading) return;
  isLoading_ = loading;
  emit isLoadingChanged();
}

void ActionStore::setHasLoaded(bool loaded) {
  if (hasLoaded_ == loaded) return;
  hasLoaded_ = loaded;
  emit hasLoadedChanged();
  // Also sent for listeners that know the store only through its base class, whose hasLoaded() has
  // just changed.
  emit changed();
}

std::optional<QString> ActionStore::firstActiveActionName() const {
  const auto& active = activeActions();
  if (active.empty()) return std::nullopt;
  return active.front().name;
}

// Static and free of store members, because derive calls it on a worker.
QVariantMap ActionStore::clusterValue(const actions::ActionCluster& cluster) {
  return {{QStringLiteral("id"), cluster.id},
          {QStringLiteral("title"), cluster.title},
          {QStringLiteral("actions"), nodeList(cluster.actions)},
          {QStringLiteral("completedCount"), static_cast<qlonglong>(cluster.completedCount)},
          {QStringLiteral("inProgressCount"), static_cast<qlonglong>(cluster.inProgressCount)},
          {QStringLiteral("notStartedCount"), static_cast<qlonglong>(cluster.notStartedCount)},
          {QStringLiteral("isCatchAll"), cluster.isCatchAll}};
}

QVariantList ActionStore::actionsValue() const {
  // Built once per published state and kept until publish empties it, so repeated reads of the
  // property do not convert the whole list again.
  if (!actionsList_) actionsList_ = nodeList(state_->actions);
  return *actionsList_;
}

QVariantMap ActionStore::leverageScoresValue() const {
  QVariantMap map;
  const actions::Scores& leverage = state_->leverage;
  for (auto it = leverage.cbegin(); it != leverage.cend(); ++it) map.insert(it.key(), *it);
  return map;
}

QVariantList ActionStore::activeActionsValue() const {
  if (!activeList_) activeList_ = nodeList(activeActions());
  return *activeList_;
}

QVariant ActionStore::firstActiveActionNameValue() const {
  const auto name = firstActiveActionName();
  // Without an active action the QVariant is invalid, which QML sees as undefined, unlike an
  // action whose name is empty.
  return name ? QVariant(*name) : QVariant();
}

QVariantList ActionStore::leverageRankedValue() const {
  if (!rankedList_) rankedList_ = nodeList(leverageRankedActions());
  return *rankedList_;
}

}  // namespace kivo
