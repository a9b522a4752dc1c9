// The action sort plus the clusters for 5,000 actions, 10,000 "has" edges and 20,000 edges of other
// labels: the store's functions (collation keys once per name, sorted once into integer ranks; one
// flat id index per computation) against a plain transcription of the rules (a map from id, a set per
// parent, one collation key per name compared inside the sorts). The two results are compared once before
// timing; a mismatch stops the run.
#include <QCollator>
#include <QLocale>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>

#include "Services/Glue/Core/GraphRecords.h"
#include "Widgets/Actions/ActionOrdering.h"

namespace {

using namespace kivo;
using namespace kivo::actions;
using GlueService::Edge;

struct Input {
  std::vector<DisplayNode> actions;  // in the facade's order
  Scores leverage, pageRank;
  GlueService::LifeMapData data;
};

const Input& input() {
  // Built once, on the first call, and shared by the benchmarks. The fixed seed lets repeated runs
  // of one build time the same data.
  static const Input in = [] {
    Input in;
    std::mt19937 rng(7);
    const int n = 5000;
    for (int i = 0; i < n; ++i) {
      // The remainders 0, 1, 2, 3 give no phase, -1, 0 and 1, so each branch of the member ranking
      // is used.
      const std::optional<int64_t> phase = i % 4 == 0 ? std::nullopt : std::optional<int64_t>(i % 4 - 2);
      in.actions.emplace_back(QStringLiteral("id-%1").arg(i), QStringLiteral("%1 Action %2").arg(QChar('a' + i % 26)).arg(rng()),
                              "action", std::nullopt, std::nullopt, std::nullopt, phase, std::nullopt, std::nullopt,
                              std::nullopt);
      // A third of the actions get a score; the others go through scoreOf's answer for a missing
      // id. The 1,667 draws fall on 1,000 possible values, so equal scores are certain to occur.
      if (i % 3 == 0) in.leverage.insert(QStringLiteral("id-%1").arg(i), (rng() % 1000) / 1000.0);
      in.pageRank.insert(QStringLiteral("id-%1").arg(i), (i + 1) / 1e4);
    }
    // Parents come from the first 500 ids, which makes about 20 edges for each. A parent can also
    // be a child, even its own.
    std::uniform_int_distribution<int> any(0, n - 1), parent(0, 499);
    const auto edge = [](auto payload, int from, int to) {
      payload.id = std::to_string(from) + ">" + std::to_string(to);
      payload.from_id = "id-" + std::to_string(from);
      payload.to_id = "id-" + std::to_string(to);
      return Edge(payload);
    };
    for (int e = 0; e < 10000; ++e) in.data.edges.push_back(edge(GlueService::HasEdgePayload{}, parent(rng), any(rng)));
    for (int e = 0; e < 20000; ++e) {
      // Half of these are "needs" and half "about"; they add nothing to the clusters and cost the
      // filtering time.
      if (e % 2) {
        in.data.edges.push_back(edge(GlueService::NeedsEdgePayload{}, any(rng), any(rng)));
      } else {
        in.data.edges.push_back(edge(GlueService::AboutEdgePayload{}, any(rng), any(rng)));
      }
    }
    return in;
  }();
  return in;
}

// ---- the plain transcription

struct PlainResult {
  std::vector<DisplayNode> actions;
  std::vector<ActionCluster> clusters;
};

// Follows the rules step by step without shared ranks or a flat index, as the reference for both
// the result and the time.
PlainResult plain(const Input& in) {
  QCollator collator{QLocale()};
  collator.setCaseSensitivity(Qt::CaseInsensitive);
  // One collation key per name, as anyone sorting by collation would; compares inside the sorts.
  std::map<QString, QCollatorSortKey> keys;
  for (const auto& a : in.actions) {
    // A sort key cannot be default constructed, hence emplace here and at() later in place of
    // operator[].
    if (!keys.contains(a.name)) keys.emplace(a.name, collator.sortKey(a.name.toCaseFolded()));
  }
  const auto nameLess = [&](const QString& a, const QString& b) { return keys.at(a).compare(keys.at(b)) < 0; };
  PlainResult out;
  out.actions = in.actions;
  // Stable, so actions with equal status order and equal names keep the order of the input.
  std::stable_sort(out.actions.begin(), out.actions.end(), [&](const DisplayNode& a, const DisplayNode& b) {
    if (a.status().pathOrder() != b.status().pathOrder()) return a.status().pathOrder() < b.status().pathOrder();
    return nameLess(a.name, b.name);
  });
  const auto& actions = out.actions;
  // The read: an index of the actions by id and a set of children per parent.
  std::map<QString, DisplayNode> index;
  for (const auto& a : actions) index.try_emplace(a.id, a);
  std::map<QString, std::set<QString>> children;
  for (const auto& e : in.data.edges) {
    if (e.labelValue() != GlueService::EdgeLabel::has) continue;
    const QString from = QString::fromStdString(e.from_id()), to = QString::fromStdString(e.to_id());
    // An edge counts if both its ends are known actions. The set folds repeated edges into one
    // child.
    if (index.count(from) && index.count(to)) children[from].insert(to);
  }
  std::set<QString> parents, grouped;
  for (const auto& [p, c] : children)
    if (c.size() >= 2) {
      parents.insert(p);
      grouped.insert(c.begin(), c.end());
    }
  const auto score = [](const Scores& s, const QString& id) { return scoreOf(s, id); };
  // Phase 0 comes first and phase 1 last; -1 and no phase share the middle, since an empty
  // optional equals neither number.
  const auto rank = [](const DisplayNode& n) { return n.phase == 0 ? 0 : n.phase == 1 ? 2 : 1; };
  const auto sortMembers = [&](std::vector<DisplayNode>& m) {
    std::stable_sort(m.begin(), m.end(), [&](const DisplayNode& a, const DisplayNode& b) {
      if (rank(a) != rank(b)) return rank(a) < rank(b);
      if (score(in.leverage, a.id) != score(in.leverage, b.id)) return score(in.leverage, a.id) > score(in.leverage, b.id);
      return nameLess(a.name, b.name);
    });
  };
  const auto make = [&](QString id, QString title, std::vector<DisplayNode> members, bool catchAll) {
    sortMembers(members);
    // Has to be counted before the members are moved into the cluster.
    const Progress p = progressBreakdown(members);
    return ActionCluster{std::move(id), std::move(title), std::move(members), p.completed, p.inProgress,
                         p.notStarted, catchAll};
  };
  // The set yields parents in text order, "id-10" before "id-2", and the children likewise. The
  // stable sorts keep that order where all their rules tie.
  for (const auto& p : parents) {
    std::vector<DisplayNode> members;
    for (const auto& c : children[p]) members.push_back(index.at(c));
    out.clusters.push_back(make(p, index.at(p).name, members, false));
  }
  std::vector<DisplayNode> rest;
  // An action that is neither a parent nor in any cluster goes to the catch-all.
  for (const auto& a : actions)
    if (!parents.count(a.id) && !grouped.count(a.id)) rest.push_back(a);
  if (!rest.empty()) out.clusters.push_back(make(kCatchAllId, kCatchAllTitle, rest, true));
  const auto finished = [](const ActionCluster& c) {
    return !c.actions.empty() && c.completedCount == static_cast<int64_t>(c.actions.size());
  };
  std::stable_sort(out.clusters.begin(), out.clusters.end(), [&](const ActionCluster& a, const ActionCluster& b) {
    // Puts the catch-all last. This rule must come first: the catch-all's title has no collation
    // key, and nameLess would throw on it.
    if (a.isCatchAll != b.isCatchAll) return b.isCatchAll;
    // Clusters with each action completed go behind the unfinished ones, whatever their page rank.
    if (finished(a) != finished(b)) return finished(b);
    if (score(in.pageRank, a.id) != score(in.pageRank, b.id)) return score(in.pageRank, a.id) > score(in.pageRank, b.id);
    return nameLess(a.title, b.title);
  });
  return out;
}

PlainResult ours(const Input& in) {
  PlainResult out;
  out.actions = in.actions;
  // Sorts in place and returns the name keys, which actionClusters then reuses, so this call has
  // to come first.
  const auto keys = sortActions(out.actions);
  out.clusters = actionClusters(out.actions, in.leverage, in.pageRank, &in.data, &keys);
  return out;
}

// Flattens a result into strings to compare order, membership and counts. A cluster with 3
// completed, 1 in progress and 9 not started gives "[id-7 3/1/9]" followed by its members; titles
// are not part of it.
QStringList shape(const PlainResult& r) {
  QStringList out;
  for (const auto& a : r.actions) out << a.id;
  for (const auto& c : r.clusters) {
    out << QStringLiteral("[%1 %2/%3/%4]").arg(c.id).arg(c.completedCount).arg(c.inProgressCount).arg(c.notStartedCount);
    for (const auto& a : c.actions) out << a.id;
  }
  return out;
}

bool sameResults() {
  // Runs once for both benchmarks. It also builds the input, which keeps that cost out of the
  // timed loops.
  static const bool same = [] {
    const auto a = shape(ours(input())), b = shape(plain(input()));
    return a == b;
  }();
  return same;
}

void BM_StoreFunctions(benchmark::State& state) {
  if (!sameResults()) {
    state.SkipWithError("results differ from the plain transcription");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(ours(input()));
  // One more run after the timed loop, just to report the number of clusters.
  state.counters["clusters"] = static_cast<double>(ours(input()).clusters.size());
}
BENCHMARK(BM_StoreFunctions)->Unit(benchmark::kMillisecond);

void BM_PlainTranscription(benchmark::State& state) {
  if (!sameResults()) {
    state.SkipWithError("results differ from the store's functions");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(plain(input()));
}
BENCHMARK(BM_PlainTranscription)->Unit(benchmark::kMillisecond);

}  // namespace

namespace {
// Times the collation keys alone, as a part of the full figure above. The names are gathered
// before the loop, so copying them is not measured.
void BM_NameKeysOnly(benchmark::State& state) {
  std::vector<QString> names;
  for (const auto& a : input().actions) names.push_back(a.name);
  for (auto _ : state) benchmark::DoNotOptimize(nameKeys(names));
}
BENCHMARK(BM_NameKeysOnly)->Unit(benchmark::kMillisecond);

void BM_NameRanksOnly(benchmark::State& state) {
  std::vector<QString> names;
  for (const auto& a : input().actions) names.push_back(a.name);
  // Takes the same names in the same unsorted order as the key benchmark, so the two times can be
  // set side by side.
  for (auto _ : state) benchmark::DoNotOptimize(nameRanks(names));
}
BENCHMARK(BM_NameRanksOnly)->Unit(benchmark::kMillisecond);
}  // namespace
