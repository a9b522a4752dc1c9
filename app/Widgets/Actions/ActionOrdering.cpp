#include "Widgets/Actions/ActionOrdering.h"

#include <QCollator>
#include <QLocale>
#include <algorithm>
#include <cmath>
#include <numeric>
#include <string>
#include <string_view>
#include <utility>

#include "Services/Glue/Core/GraphRecords.h"

namespace kivo::actions {

namespace {

// The order of the indices 0..n-1 by `less`, ties by index.
template <class Less>
std::vector<size_t> stableOrder(size_t n, Less less) {
  std::vector<size_t> order(n);
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(), less);
  return order;
}

template <class T>
std::vector<T> permuted(std::vector<T>& items, const std::vector<size_t>& order) {
  std::vector<T> out;
  out.reserve(items.size());
  for (size_t i : order) out.push_back(std::move(items[i]));
  return out;
}

NameRanks ranksOfNames(const std::vector<DisplayNode>& nodes) {
  std::vector<QString> names;
  names.reserve(nodes.size());
  for (const auto& node : nodes) names.push_back(node.name);
  return nameRanks(names);
}

bool isAscii(const QString& text) {
  return std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x80; });
}

// The position of the first action of each id, looked up by the id's UTF-8 bytes (as edges carry
// them): the ids in one buffer, open addressing over a power-of-two table of positions.
class IdIndex {
 public:
  static constexpr size_t npos = size_t(-1);

  explicit IdIndex(const std::vector<DisplayNode>& nodes) : first_(nodes.size(), false) {
    const size_t n = nodes.size();
    offsets_.reserve(n + 1);
    offsets_.push_back(0);
    for (const auto& node : nodes) {
      appendUtf8(node.id);
      offsets_.push_back(bytes_.size());
    }
    size_t size = 16;
    while (size < 2 * n) size <<= 1;
    mask_ = size - 1;
    slots_.assign(size, kEmpty);
    for (size_t i = 0; i < n; ++i) {
      const std::string_view key = id(i);
      size_t s = std::hash<std::string_view>{}(key) & mask_;
      while (slots_[s] != kEmpty && id(slots_[s]) != key) s = (s + 1) & mask_;
      if (slots_[s] != kEmpty) continue;
      slots_[s] = static_cast<uint32_t>(i);
      first_[i] = true;
    }
  }

  // The position of the first action with this id; npos when none has it.
  size_t find(std::string_view key) const {
    for (size_t s = std::hash<std::string_view>{}(key) & mask_; slots_[s] != kEmpty; s = (s + 1) & mask_)
      if (id(slots_[s]) == key) return slots_[s];
    return npos;
  }

  // Whether the action at position i is the first with its id.
  bool isFirst(size_t i) const { return first_[i]; }

 private:
  static constexpr uint32_t kEmpty = uint32_t(-1);

  std::string_view id(size_t i) const {
    return std::string_view(bytes_).substr(offsets_[i], offsets_[i + 1] - offsets_[i]);
  }

  void appendUtf8(const QString& text) {
    // Ids are nearly always ASCII, which needs no encoder.
    if (!isAscii(text)) {
      const QByteArray utf8 = text.toUtf8();
      bytes_.append(utf8.constData(), static_cast<size_t>(utf8.size()));
      return;
    }
    for (QChar c : text) bytes_.push_back(static_cast<char>(c.unicode()));
  }

  std::string bytes_;
  std::vector<size_t> offsets_;
  std::vector<uint32_t> slots_;
  std::vector<bool> first_;
  size_t mask_ = 0;
};

// Case folding; ASCII text (most names) folds by its letters alone, the rest through Qt's tables.
QString folded(const QString& text) {
  if (!isAscii(text)) return text.toCaseFolded();
  QString out = text;
  for (QChar& c : out)
    if (c >= u'A' && c <= u'Z') c = QChar(c.unicode() + (u'a' - u'A'));
  return out;
}

// Running first, then the rest, completed last.
int phaseRank(const DisplayNode& node) {
  if (node.phase == 0) return 0;
  if (node.phase == 1) return 2;
  return 1;
}

}  // namespace

double scoreOf(const Scores& scores, const QString& id) {
  const auto it = scores.constFind(id);
  if (it == scores.cend() || !std::isfinite(*it)) return 0;
  return *it;
}

std::vector<QCollatorSortKey> nameKeys(const std::vector<QString>& texts) {
  QCollator collator{QLocale()};
  collator.setCaseSensitivity(Qt::CaseInsensitive);
  std::vector<QCollatorSortKey> keys;
  keys.reserve(texts.size());
  // Folded first: under the C locale the collator compares code points and ignores the case
  // setting, and folding keeps names that differ only in case equal under every locale.
  for (const auto& text : texts) keys.push_back(collator.sortKey(folded(text)));
  return keys;
}

NameRanks nameRanks(const std::vector<QString>& texts) {
  const auto keys = nameKeys(texts);
  // One sort of the keys (a merge sort: fewer key compares than introsort); every later order
  // compares the ranks.
  std::vector<uint32_t> order(keys.size());
  std::iota(order.begin(), order.end(), uint32_t{0});
  std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return keys[a].compare(keys[b]) < 0; });
  NameRanks ranks(keys.size());
  uint32_t rank = 0;
  for (size_t i = 0; i < order.size(); ++i) {
    if (i > 0 && keys[order[i - 1]].compare(keys[order[i]]) != 0) ++rank;
    ranks[order[i]] = rank;
  }
  return ranks;
}

NameRanks sortActions(std::vector<DisplayNode>& actions) {
  auto names = ranksOfNames(actions);
  std::vector<int> ranks;
  ranks.reserve(actions.size());
  for (const auto& node : actions) ranks.push_back(node.status().pathOrder());
  const auto order = stableOrder(actions.size(), [&](size_t a, size_t b) {
    if (ranks[a] != ranks[b]) return ranks[a] < ranks[b];
    return names[a] < names[b];
  });
  actions = permuted(actions, order);
  return permuted(names, order);
}

std::vector<DisplayNode> activeActions(const std::vector<DisplayNode>& actions) {
  std::vector<DisplayNode> active;
  for (const auto& node : actions)
    if (node.status().isActive()) active.push_back(node);
  return active;
}

std::vector<DisplayNode> leverageRanked(const std::vector<DisplayNode>& actions, const Scores& leverage) {
  std::vector<DisplayNode> ranked = activeActions(actions);
  if (ranked.empty()) ranked = actions;
  std::vector<double> scores;
  scores.reserve(ranked.size());
  for (const auto& node : ranked) scores.push_back(scoreOf(leverage, node.id));
  const auto order = stableOrder(ranked.size(), [&](size_t a, size_t b) { return scores[a] > scores[b]; });
  return permuted(ranked, order);
}

Progress progressBreakdown(const std::vector<DisplayNode>& actions) {
  Progress p;
  for (const auto& node : actions) {
    if (node.phase == 1) {
      ++p.completed;
    } else if (node.phase == 0) {
      ++p.inProgress;
    } else {
      ++p.notStarted;
    }
  }
  return p;
}

std::vector<ActionCluster> actionClusters(const std::vector<DisplayNode>& actions, const Scores& leverage,
                                          const Scores& pageRank2, const GlueService::LifeMapData* lifeMap,
                                          const NameRanks* nameRanks) {
  if (actions.empty()) return {};
  const size_t n = actions.size();

  // The index keeps the first action of an id; edges carry the ids as UTF-8.
  const IdIndex index(actions);

  // Children of each action in edge order, each pair once; parents in the order of their first edge.
  std::vector<std::vector<size_t>> children(n);
  std::vector<size_t> parentOrder;
  if (lifeMap) {
    for (const auto& edge : lifeMap->edges) {
      if (edge.labelValue() != GlueService::EdgeLabel::has) continue;
      const size_t from = index.find(edge.from_id());
      if (from == IdIndex::npos) continue;
      const size_t to = index.find(edge.to_id());
      if (to == IdIndex::npos) continue;
      if (children[from].empty()) parentOrder.push_back(from);
      children[from].push_back(to);
    }
    // A repeated edge adds nothing: keep each child's first place under its parent.
    std::vector<size_t> seenUnder(n, n);
    for (size_t parent : parentOrder) {
      auto& list = children[parent];
      list.erase(std::remove_if(list.begin(), list.end(),
                                [&](size_t child) { return std::exchange(seenUnder[child], parent) == parent; }),
                 list.end());
    }
  }

  NameRanks ownNames;
  if (!nameRanks || nameRanks->size() != n) ownNames = ranksOfNames(actions);
  const NameRanks& names = ownNames.empty() ? *nameRanks : ownNames;
  std::vector<double> leverageScores(n);
  std::vector<int> ranks(n);
  for (size_t i = 0; i < n; ++i) {
    leverageScores[i] = scoreOf(leverage, actions[i].id);
    ranks[i] = phaseRank(actions[i]);
  }
  // Members are indices into `actions`; this sorts them in the cluster order.
  const auto membersInOrder = [&](std::vector<size_t> members) {
    std::stable_sort(members.begin(), members.end(), [&](size_t a, size_t b) {
      if (ranks[a] != ranks[b]) return ranks[a] < ranks[b];
      if (leverageScores[a] != leverageScores[b]) return leverageScores[a] > leverageScores[b];
      return names[a] < names[b];
    });
    return members;
  };

  struct Built {
    ActionCluster cluster;
    size_t titleKey;  // index of the parent's name rank; n for the catch-all
    bool finished;
  };
  std::vector<Built> built;
  std::vector<bool> grouped(n, false);
  const auto make = [&](QString id, QString title, const std::vector<size_t>& members, size_t titleKey,
                        bool catchAll) {
    Built b;
    b.cluster.id = std::move(id);
    b.cluster.title = std::move(title);
    b.cluster.isCatchAll = catchAll;
    b.cluster.actions.reserve(members.size());
    for (size_t m : membersInOrder(members)) b.cluster.actions.push_back(actions[m]);
    const Progress p = progressBreakdown(b.cluster.actions);
    b.cluster.completedCount = p.completed;
    b.cluster.inProgressCount = p.inProgress;
    b.cluster.notStartedCount = p.notStarted;
    b.titleKey = titleKey;
    b.finished = !members.empty() && p.completed == static_cast<int64_t>(members.size());
    built.push_back(std::move(b));
  };

  for (size_t parent : parentOrder) {
    if (children[parent].size() < 2) continue;
    grouped[parent] = true;
    for (size_t child : children[parent]) grouped[child] = true;
  }
  for (size_t parent : parentOrder) {
    if (children[parent].size() < 2) continue;
    make(actions[parent].id, actions[parent].name, children[parent], parent, false);
  }
  std::vector<size_t> rest;
  for (size_t i = 0; i < n; ++i) {
    if (index.isFirst(i) && !grouped[i]) rest.push_back(i);
  }
  if (!rest.empty()) make(kCatchAllId, kCatchAllTitle, rest, n, true);

  std::vector<double> rank2(built.size());
  for (size_t i = 0; i < built.size(); ++i) rank2[i] = scoreOf(pageRank2, built[i].cluster.id);
  const auto order = stableOrder(built.size(), [&](size_t a, size_t b) {
    const Built& x = built[a];
    const Built& y = built[b];
    if (x.cluster.isCatchAll != y.cluster.isCatchAll) return y.cluster.isCatchAll;
    if (x.finished != y.finished) return y.finished;
    if (rank2[a] != rank2[b]) return rank2[a] > rank2[b];
    if (x.titleKey == n || y.titleKey == n) return false;
    return names[x.titleKey] < names[y.titleKey];
  });
  std::vector<ActionCluster> clusters;
  clusters.reserve(built.size());
  for (size_t i : order) clusters.push_back(std::move(built[i].cluster));
  return clusters;
}

}  // namespace kivo::actions
