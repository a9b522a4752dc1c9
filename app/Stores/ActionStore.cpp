#include "Stores/ActionStore.h"

#include <QCoreApplication>
#include <QPointer>

#include "Environment/AppSingleton.h"
#include "Services/Glue/Core/Graph.h"

namespace kivo {

namespace {
QVariantList nodeList(const std::vector<DisplayNode>& nodes) {
  QVariantList list;
  list.reserve(static_cast<qsizetype>(nodes.size()));
  for (const auto& node : nodes) list.push_back(node.toVariantMap());
  return list;
}
}  // namespace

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

ActionStore::ActionStore(Reads reads, QObject* parent) : console::ActiveActionSource(parent), reads_(std::move(reads)) {
  pool_.setMaxThreadCount(8);  // a superseded load's reads may still be running beside the new ones
}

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
  running_ = false;  // the running load is superseded: its results are dropped
  setHasLoaded(false);
  load();
}

template <class T, class Read>
void ActionStore::runRead(uint64_t generation, std::optional<T> Pending::*slot, Read read) {
  pool_.start([store = QPointer(this), generation, slot, read = std::move(read)]() mutable {
    T result = read();
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [store, generation, slot, result = std::move(result)]() mutable {
          if (!store || generation != store->generation_ || !store->running_) return;
          store->pending_.*slot = std::move(result);
          store->publishReady();
        },
        Qt::QueuedConnection);
  });
}

void ActionStore::startLoad() {
  const uint64_t generation = ++generation_;
  running_ = true;
  pending_ = Pending{};
  setLoading(true);
  runRead(generation, &Pending::actions, [read = reads_.nodes] {
    Sorted sorted;
    if (read) {
      const auto found = read();
      sorted.nodes.reserve(found.size());
      for (const auto& node : found) sorted.nodes.emplace_back(node);
    }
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
  runRead(generation, &Pending::lifeMap, [read = reads_.lifeMap]() -> std::optional<GlueService::LifeMapData> {
    return read ? read() : std::nullopt;
  });
}

void ActionStore::publishReady() {
  // Each result goes out once those before it are out: actions, leverage, PageRank-2, LifeMap.
  if (pending_.published == 0 && pending_.actions) {
    actions_ = std::move(pending_.actions->nodes);
    nameRanks_ = std::move(pending_.actions->nameRanks);
    pending_.published = 1;
    invalidate(true, true, true);
    emit actionsChanged();
    ++rankingRevision_;
    emit rankingChanged();
    emit clustersChanged();
    emit changed();
  }
  if (pending_.published == 1 && pending_.leverage) {
    leverage_ = std::move(*pending_.leverage);
    pending_.published = 2;
    invalidate(true, true, false);
    emit leverageScoresChanged();
    ++rankingRevision_;
    emit rankingChanged();
    emit clustersChanged();
  }
  if (pending_.published == 2 && pending_.pageRank2) {
    pageRank2_ = std::move(*pending_.pageRank2);
    pending_.published = 3;
    invalidate(true, false, false);
    emit pageRank2ScoresChanged();
    emit clustersChanged();
  }
  if (pending_.published == 3 && pending_.lifeMap) {
    lifeMap_ = std::move(*pending_.lifeMap);
    pending_.published = 4;
    invalidate(true, false, false);
    emit lifeMapDataChanged();
    emit clustersChanged();
    running_ = false;
    setHasLoaded(true);
    setLoading(false);
  }
}

void ActionStore::invalidate(bool clusters, bool ranking, bool active) {
  if (clusters) {
    clusters_.reset();
    clustersList_.reset();
  }
  if (ranking) {
    ranked_.reset();
    rankedList_.reset();
  }
  if (active) {
    active_.reset();
    activeList_.reset();
    actionsList_.reset();
  }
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
  emit changed();
}

const std::vector<DisplayNode>& ActionStore::activeActions() const {
  if (!active_) active_ = actions::activeActions(actions_);
  return *active_;
}

int ActionStore::blockedActionCount() const {
  return static_cast<int>(
      std::count_if(actions_.begin(), actions_.end(), [](const DisplayNode& n) { return n.status().isBlocked(); }));
}

std::optional<QString> ActionStore::firstActiveActionName() const {
  const auto& active = activeActions();
  if (active.empty()) return std::nullopt;
  return active.front().name;
}

const std::vector<DisplayNode>& ActionStore::leverageRankedActions() const {
  if (!ranked_) ranked_ = actions::leverageRanked(actions_, leverage_);
  return *ranked_;
}

const std::vector<actions::ActionCluster>& ActionStore::actionClusters() const {
  if (!clusters_) clusters_ = actions::actionClusters(actions_, leverage_, pageRank2_, lifeMap_ ? &*lifeMap_ : nullptr, &nameRanks_);
  return *clusters_;
}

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
  if (!actionsList_) actionsList_ = nodeList(actions_);
  return *actionsList_;
}

QVariantMap ActionStore::leverageScoresValue() const {
  QVariantMap map;
  for (auto it = leverage_.cbegin(); it != leverage_.cend(); ++it) map.insert(it.key(), *it);
  return map;
}

QVariantList ActionStore::activeActionsValue() const {
  if (!activeList_) activeList_ = nodeList(activeActions());
  return *activeList_;
}

QVariant ActionStore::firstActiveActionNameValue() const {
  const auto name = firstActiveActionName();
  return name ? QVariant(*name) : QVariant();
}

QVariantList ActionStore::leverageRankedValue() const {
  if (!rankedList_) rankedList_ = nodeList(leverageRankedActions());
  return *rankedList_;
}

QVariantList ActionStore::actionClustersValue() const {
  if (!clustersList_) {
    QVariantList list;
    for (const auto& cluster : actionClusters()) list.push_back(clusterValue(cluster));
    clustersList_ = std::move(list);
  }
  return *clustersList_;
}

}  // namespace kivo
