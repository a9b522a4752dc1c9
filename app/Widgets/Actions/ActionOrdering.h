#pragma once
// The orders and groupings of action nodes, as plain functions over value records: the store's
// action sort, the leverage ranking, and the clusters of actions under their parent actions.
//
// Every order here is total and repeatable: names compare by the user locale's case-insensitive
// collation keys, computed once per name and turned into integer ranks so that no sort compares
// keys again; ties keep the input order, parents come in the order of their first "has" edge and
// children in edge order. A score that is not a finite number counts as 0.
#include <QCollatorSortKey>
#include <QHash>
#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

#include "Models/DisplayNode.h"

namespace kivo {
namespace GlueService {
struct LifeMapData;
}

namespace actions {

using Scores = QHash<QString, double>;

// The collation order of each of a list's names among the list's names: equal names share a rank,
// a smaller rank sorts first.
using NameRanks = std::vector<uint32_t>;

// The id and title of the cluster of every action that belongs to no parent.
inline const QString kCatchAllId = QStringLiteral("__actions__");
inline const QString kCatchAllTitle = QStringLiteral("Actions");

// The score of `id` in `scores`: 0 when absent, NaN or infinite.
double scoreOf(const Scores& scores, const QString& id);

// The collation keys of texts under the user locale, case-insensitive.
std::vector<QCollatorSortKey> nameKeys(const std::vector<QString>& texts);

// The ranks of texts by their collation keys (see NameRanks).
NameRanks nameRanks(const std::vector<QString>& texts);

// The store's order: completed, active, blocked, then the rest (pathOrder), each by name; equal
// names keep their order. Returns the name ranks of the sorted actions, for actionClusters.
NameRanks sortActions(std::vector<DisplayNode>& actions);

// The actions whose status is active, in order.
std::vector<DisplayNode> activeActions(const std::vector<DisplayNode>& actions);

// The active actions (all actions when none is active) by leverage score, highest first; equal
// scores keep their order.
std::vector<DisplayNode> leverageRanked(const std::vector<DisplayNode>& actions, const Scores& leverage);

struct Progress {
  int64_t completed = 0;   // phase 1
  int64_t inProgress = 0;  // phase 0
  int64_t notStarted = 0;  // anything else
  bool operator==(const Progress&) const = default;
};
Progress progressBreakdown(const std::vector<DisplayNode>& actions);

struct ActionCluster {
  QString id;
  QString title;
  std::vector<DisplayNode> actions;
  int64_t completedCount = 0;
  int64_t inProgressCount = 0;
  int64_t notStartedCount = 0;
  bool isCatchAll = false;
};

// Actions grouped under each action that has two or more action children through "has" edges,
// then a catch-all of every action that is neither such a parent nor one of their children.
// Unfinished clusters first, by PageRank-2 score and title; the catch-all last. Inside a cluster:
// running actions first, completed last, by leverage, then name. When two actions share an id the
// first one stands for the id.
// `nameRanks`, when given, are the ranks of the actions' names in order (computed here otherwise).
std::vector<ActionCluster> actionClusters(const std::vector<DisplayNode>& actions, const Scores& leverage,
                                          const Scores& pageRank2, const GlueService::LifeMapData* lifeMap,
                                          const NameRanks* nameRanks = nullptr);

}  // namespace actions
}  // namespace kivo
