// The analyses on hand-built snapshots: helpers, the activation model, the Laplacian model, leverage
// items, blocker chains and the what-if comparison.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <memory>
#include <random>

#include "vinrow/analysis/laplacian.hpp"
#include "vinrow/analysis/leverage.hpp"
#include "vinrow/analysis/pagerank2.hpp"
#include "vinrow/analysis/shared.hpp"

using namespace vinrow;
using namespace vinrow::analysis;

namespace {

NodeKey model_act(std::string id) { return {NodeType::Action, std::move(id)}; }
NodeKey cat(std::string id) { return {NodeType::Category, std::move(id)}; }
NodeKey ent(std::string id) { return {NodeType::Entity, std::move(id)}; }

double at(const ScoreMap& m, const NodeKey& k) {
  auto it = m.find(k);
  EXPECT_NE(it, m.end()) << node_label(k);
  return it == m.end() ? -1.0 : it->second;
}

std::vector<std::string> labels_of(const std::vector<BlockerChainItem>& items) {
  std::vector<std::string> out;
  for (const auto& i : items) out.push_back(node_label({i.kind, i.node_id}) + "@" + std::to_string(i.depth));
  return out;
}

}  // namespace

// ---- helpers ----

TEST(AnalysisHelpers, CountsMultipliersRemovalAndRebuild) {
  ExtendedGraph g;
  g.add_edge(cat("c"), model_act("a1"), EdgeType::Has);
  g.add_edge(cat("c"), model_act("a2"), EdgeType::Has);
  g.add_edge(cat("c"), ent("e"), EdgeType::Makes);
  EXPECT_EQ(outgoing_count_by_type(g, cat("c"), EdgeType::Has), 2u);
  EXPECT_EQ(outgoing_count_by_type(g, cat("c"), EdgeType::For), 0u);
  EXPECT_EQ(outgoing_count_by_type(g, cat("nope"), EdgeType::Has), 0u);
  EXPECT_EQ(incoming_count_by_type(g, model_act("a1"), EdgeType::Has), 1u);

  // Empty score map: all ones whatever the edges.
  EXPECT_EQ(derive_gradient_multipliers(g, {}), GradientMultipliers{});
  // Only HAS edges carry mass (the MAKES target scores 0 and so does its source's share... give the
  // MAKES ends no score by dropping it).
  ExtendedGraph has_only;
  has_only.add_edge(cat("c"), model_act("a1"), EdgeType::Has);
  GradientMultipliers m = derive_gradient_multipliers(has_only, {{cat("c"), 1.0}, {model_act("a1"), 2.0}});
  EXPECT_EQ(m.has, 6.0);
  EXPECT_EQ(m.needs + m.makes + m.for_ + m.impacts + m.dynamic, 0.0);
  // IMPACTS of weight -3 with end scores 1 and 2 adds 9; a HAS edge with the same ends adds 3.
  ExtendedGraph imp;
  imp.add_edge(model_act("x"), ent("y"), EdgeType::Impacts, -3.0);
  imp.add_edge(model_act("x"), ent("y"), EdgeType::Has);
  m = derive_gradient_multipliers(imp, {{model_act("x"), 1.0}, {ent("y"), 2.0}});
  EXPECT_DOUBLE_EQ(m.impacts, 9.0 * 6.0 / 12.0);
  EXPECT_DOUBLE_EQ(m.has, 3.0 * 6.0 / 12.0);
  // A NaN total gives ones.
  m = derive_gradient_multipliers(has_only, {{cat("c"), NAN}});
  EXPECT_EQ(m, GradientMultipliers{});

  // Removing (A, B, NEEDS) drops both NEEDS entries and keeps the HAS one.
  ExtendedGraph r;
  r.add_edge(model_act("A"), model_act("B"), EdgeType::Needs);
  r.add_edge(model_act("A"), model_act("B"), EdgeType::Has);
  r.add_edge(model_act("A"), model_act("B"), EdgeType::Needs);
  r.add_edge(model_act("C"), model_act("B"), EdgeType::Needs);
  remove_specific_edges_from_outgoing(r.outgoing, {{model_act("A"), model_act("B"), EdgeType::Needs}, {model_act("Z"), model_act("B"), EdgeType::Needs}});
  ASSERT_EQ(r.outgoing[model_act("A")].size(), 1u);
  EXPECT_EQ(r.outgoing[model_act("A")][0].edge_type(), EdgeType::Has);
  Adjacency in = rebuild_incoming_from_outgoing(r.outgoing);
  ASSERT_EQ(in[model_act("B")].size(), 2u);
  size_t needs = 0;
  for (const auto& e : in[model_act("B")]) needs += e.edge_type() == EdgeType::Needs;
  EXPECT_EQ(needs, 1u);  // only C's
}

// A snapshot holds each key once and its lists refer to it: a copy, an adjacency rebuilt from one,
// and keys added to the copy afterwards all stay readable once the original is gone, and the copy
// reads like a map of keys (lookups by value, `operator[]` adding a key).
TEST(Helpers, CopiesAndRebuiltListsOutliveTheSnapshotTheyCameFrom) {
  ExtendedGraph copy;
  Adjacency rebuilt;
  {
    auto original = std::make_unique<ExtendedGraph>();
    for (int i = 0; i < 40; ++i)
      original->add_edge(model_act("source-" + std::to_string(i) + std::string(30, 'x')),
                         ent("target-" + std::to_string(i % 7) + std::string(30, 'y')), EdgeType::Has);
    copy = *original;
    rebuilt = rebuild_incoming_from_outgoing(original->outgoing);
  }
  std::vector<std::string> filler(200, std::string(48, 'z'));  // takes over freed memory, if any
  const NodeKey added = model_act("added" + std::string(30, 'w'));
  copy.outgoing[added].push_back({copy.outgoing.intern(ent("late" + std::string(30, 'v'))), 2.0, EdgeType::Impacts});
  const NodeKey target = ent("target-3" + std::string(30, 'y'));
  ASSERT_TRUE(rebuilt.contains(target));
  std::vector<std::string> sources;
  for (const auto& e : rebuilt.at(target)) sources.push_back(node_label(e.endpoint()));
  std::sort(sources.begin(), sources.end());  // the rebuilt list follows the map's order
  std::vector<std::string> expected;
  for (int i : {3, 10, 17, 24, 31, 38}) expected.push_back("action:source-" + std::to_string(i) + std::string(30, 'x'));
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(sources, expected);
  EXPECT_EQ(copy.outgoing.size(), 41u);
  EXPECT_EQ(copy.nodes.size(), 47u);
  EXPECT_EQ(node_label(copy.outgoing.at(model_act("source-3" + std::string(30, 'x')))[0].endpoint()), node_label(target));
  EXPECT_EQ(node_label(copy.outgoing.at(added)[0].endpoint()), "entity:late" + std::string(30, 'v'));
  EXPECT_FALSE(copy.nodes.contains(added));  // the adjacency's keys are not members by themselves
}

// ---- activation model ----

TEST(ActivationModel, SingleNodeConvergesInTwoIterations) {
  ExtendedGraph g;
  g.nodes.insert(model_act("solo"));
  PageRank2Result r = compute_pagerank2_model(std::move(g));
  EXPECT_EQ(r.iterations, 2u);
  EXPECT_EQ(at(r.scores, model_act("solo")), 0.3819660112501051);

  PageRank2Result empty = compute_pagerank2_model({});
  EXPECT_EQ(empty.iterations, 0u);
  EXPECT_TRUE(empty.scores.empty());
}

TEST(ActivationModel, SubtreeSizesAndCycles) {
  KeyMap<std::vector<NodeKey>> children{{cat("c"), {model_act("a"), model_act("b")}}, {model_act("a"), {ent("e")}}};
  KeyMap<double> memo;
  KeySet path;
  EXPECT_EQ(compute_has_subtree_size(cat("c"), children, memo, path), 4.0);
  EXPECT_EQ(memo.at(model_act("a")), 2.0);
  EXPECT_TRUE(path.empty());

}

TEST(ActivationModel, HasCycleOfTwoGivesSizesThreeAndTwo) {
  ExtendedGraph g;
  g.add_edge(model_act("A"), model_act("B"), EdgeType::Has);
  g.add_edge(model_act("B"), model_act("A"), EdgeType::Has);
  KeyMap<std::vector<NodeKey>> children{{model_act("A"), {model_act("B")}}, {model_act("B"), {model_act("A")}}};
  KeyMap<double> memo;
  KeySet path;
  double first = compute_has_subtree_size(model_act("A"), children, memo, path);
  EXPECT_EQ(first, 3.0);
  EXPECT_EQ(memo.at(model_act("B")), 2.0);
  PageRank2Result r = compute_pagerank2_model(std::move(g));
  EXPECT_EQ(r.scores.size(), 2u);
}

TEST(ActivationModel, FlowDirectionsWeightsAndShaping) {
  // Category HAS action: base 2 and 1, importance flows to the category.
  ExtendedGraph g;
  g.add_edge(cat("c"), model_act("a"), EdgeType::Has);
  PageRank2Result r = compute_pagerank2_model(std::move(g));
  EXPECT_GT(at(r.scores, cat("c")), at(r.scores, model_act("a")));

  // IMPACTS of weight 0 stays in the maps but does not flow; -2 flows as 2.
  ExtendedGraph z;
  z.add_edge(model_act("x"), ent("y"), EdgeType::Impacts, 0.0);
  PageRank2Result rz = compute_pagerank2_model(std::move(z));
  EXPECT_EQ(at(rz.scores, model_act("x")), 0.3819660112501051);
  EXPECT_EQ(rz.graph.outgoing.at(model_act("x")).size(), 1u);
  ExtendedGraph n;
  n.add_edge(model_act("x"), ent("y"), EdgeType::Impacts, -2.0);
  PageRank2Result rn = compute_pagerank2_model(std::move(n));
  EXPECT_GT(at(rn.scores, model_act("x")), 0.3819660112501051);

  struct Case {
    Activation a;
    double expected;
  };
  // The single node settles at 0.3819660112501051 before shaping.
  const double v = 0.3819660112501051;
  for (const Case& c : {Case{Activation::identity(), v}, Case{Activation::relu(), v},
                        Case{Activation::sigmoid(), 1.0 / (1.0 + std::exp(-v))}, Case{Activation::log(), std::log(v + 1.0)},
                        Case{Activation::threshold(v), 0.0}, Case{Activation::threshold(0.38), 1.0}}) {
    ExtendedGraph s;
    s.nodes.insert(model_act("n"));
    s.activations[model_act("n")] = c.a;
    EXPECT_EQ(at(compute_pagerank2_model(std::move(s)).scores, model_act("n")), c.expected) << c.a.name() << c.a.param;
  }
  EXPECT_EQ(Activation::threshold(0.5).apply(0.5), 0.0);
  EXPECT_EQ(Activation::threshold(0.5).apply(0.51), 1.0);
}

TEST(ActivationModel, ClampAndNaN) {
  EXPECT_EQ(clamp_score(NAN), 0.0);
  EXPECT_EQ(clamp_score(INFINITY), 1000.0);
  EXPECT_EQ(clamp_score(-3.0), 0.0);
  EXPECT_EQ(clamp_score(12.5), 12.5);
  // A category over thousands of nodes reaches the ceiling with identity.
  ExtendedGraph g;
  for (int i = 0; i < 3000; ++i) g.add_edge(cat("big"), ent("e" + std::to_string(i)), EdgeType::Has);
  EXPECT_EQ(at(compute_pagerank2_model(std::move(g)).scores, cat("big")), 1000.0);
}

TEST(ActivationModel, DeepChainsAndLaddersStayFinite) {
  // A HAS chain of 200k nodes: no recursion, every score finite and clamped.
  ExtendedGraph chain;
  for (int i = 0; i < 200'000; ++i) chain.add_edge(ent("n" + std::to_string(i)), ent("n" + std::to_string(i + 1)), EdgeType::Has);
  PageRank2Result rc = compute_pagerank2_model(std::move(chain));
  EXPECT_EQ(at(rc.scores, ent("n0")), 1000.0);
  for (const auto& [k, v] : rc.scores) ASSERT_TRUE(std::isfinite(v) && v >= 0.0 && v <= 1000.0);

  // A ladder of 1,100 HAS diamonds: sizes overflow to +inf, scores still finite.
  ExtendedGraph ladder;
  for (int i = 0; i < 1100; ++i) {
    NodeKey top = ent("t" + std::to_string(i)), next = ent("t" + std::to_string(i + 1));
    NodeKey l = ent("l" + std::to_string(i)), r = ent("r" + std::to_string(i));
    ladder.add_edge(top, l, EdgeType::Has);
    ladder.add_edge(top, r, EdgeType::Has);
    ladder.add_edge(l, next, EdgeType::Has);
    ladder.add_edge(r, next, EdgeType::Has);
  }
  KeyMap<std::vector<NodeKey>> children;
  for (const auto& [s, list] : ladder.outgoing)
    for (const auto& e : list) children[s].push_back(e.endpoint());
  KeyMap<double> memo;
  KeySet path;
  EXPECT_EQ(compute_has_subtree_size(ent("t0"), children, memo, path), INFINITY);
  PageRank2Result rl = compute_pagerank2_model(std::move(ladder));
  EXPECT_EQ(rl.iterations, 100u);  // infinite bases give NaN changes, which never count as converged
  for (const auto& [k, v] : rl.scores) ASSERT_TRUE(std::isfinite(v) && v >= 0.0 && v <= 1000.0) << node_label(k);
  EXPECT_EQ(at(rl.scores, ent("t0")), 1000.0);
  LeverageResult lv = run_laplacian_model(std::move(rl.graph));
  for (const auto& [k, v] : lv.scores) ASSERT_TRUE(std::isfinite(v));
}

// ---- Laplacian model and leverage ----

TEST(LaplacianModel, TermsAndSolve) {
  ExtendedGraph g;
  g.add_edge(model_act("a"), model_act("b"), EdgeType::Needs);
  g.add_edge(model_act("b"), model_act("a"), EdgeType::Has);
  g.add_edge(model_act("a"), ent("e"), EdgeType::Impacts, -0.05);
  g.nodes.insert(ent("lonely"));
  LaplacianTerms t = build_laplacian_terms(g);
  EXPECT_DOUBLE_EQ(t.adjacency.at(model_act("a")).at(model_act("b")), 2.4);
  EXPECT_DOUBLE_EQ(t.adjacency.at(model_act("b")).at(model_act("a")), 2.4);
  EXPECT_DOUBLE_EQ(t.adjacency.at(model_act("a")).at(ent("e")), 0.1);
  EXPECT_DOUBLE_EQ(t.degree.at(model_act("a")), 2.5);
  EXPECT_EQ(t.degree.at(ent("lonely")), 0.0);

  ScoreMap source;
  for (const auto& k : g.nodes) source[k] = 1.0;
  LaplacianSolve s = solve_laplacian_jacobi(g, t.adjacency, t.degree, source, false);
  // A lone node solves x = 1 / 0.618 at once, then stays.
  EXPECT_DOUBLE_EQ(s.scores.at(ent("lonely")), 1.0 / kDamping);
  EXPECT_GE(s.iterations, 2u);
  EXPECT_LE(s.iterations, 100u);
}

// The models' sums run in a fixed order (the snapshot's map order, then each row's edge order), and
// floating-point sums depend on it. A seeded random graph with parallel edges, self-loops, both
// directions, every edge type, weights of both signs, done actions and activations: every score
// the models give keeps its exact bits. A change of summation order moves the last bits and fails.
TEST(Models, ScoresOfASeededRandomGraphKeepTheirExactBits) {
  std::mt19937 rng(7);
  const NodeType kinds[] = {NodeType::Action, NodeType::Action, NodeType::Category, NodeType::Entity};
  std::vector<NodeKey> keys;
  for (int i = 0; i < 300; ++i) keys.push_back({kinds[rng() % 4], "k" + std::to_string(i)});
  ExtendedGraph g;
  for (int i = 0; i < 1500; ++i) {
    const NodeKey& from = keys[rng() % keys.size()];
    const NodeKey& to = i % 97 == 0 ? from : keys[rng() % keys.size()];
    const EdgeType type = EdgeType::all[rng() % std::size(EdgeType::all)];
    g.add_edge(from, to, type, static_cast<double>(static_cast<int>(rng() % 41) - 20) / 10.0);
    if (i % 5 == 0) g.add_edge(from, to, type);  // a parallel edge
  }
  for (int i = 0; i < 300; i += 7) g.phases["k" + std::to_string(i)] = 1;
  for (int i = 0; i < 300; i += 11) g.activations[keys[i]] = i % 2 ? Activation::sigmoid() : Activation::log();
  g.recompute_blocked();

  // FNV-1a over each key's label and score bits, keys in label order.
  std::vector<std::pair<std::string, uint64_t>> bits;
  auto add = [&](const char* model, const ScoreMap& scores) {
    for (const auto& [k, v] : scores) bits.emplace_back(std::string(model) + node_label(k), std::bit_cast<uint64_t>(v));
  };
  PageRank2Result activation = compute_pagerank2_model(g);
  LeverageResult leverage = run_laplacian_model(g);
  add("activation ", activation.scores);
  add("laplacian ", leverage.scores);
  add("leverage ", leverage.leverage);
  LaplacianTerms terms = build_laplacian_terms(g);
  for (const auto& [k, row] : terms.adjacency) add(("conductance " + node_label(k) + " ").c_str(), row);
  add("degree ", terms.degree);
  std::sort(bits.begin(), bits.end());
  uint64_t digest = 14695981039346656037ull;
  auto mix = [&](uint64_t byte) { digest = (digest ^ byte) * 1099511628211ull; };
  for (const auto& [label, v] : bits) {
    for (unsigned char c : label) mix(c);
    for (int b = 0; b < 64; b += 8) mix((v >> b) & 0xff);
  }
  EXPECT_EQ(bits.size(), 3737u);
  EXPECT_EQ(activation.iterations, 9u);
  EXPECT_EQ(digest, 3182742750375495672ull) << digest;
}

TEST(Leverage, XAndYNeedKWithYAlsoNeedingZ) {
  ExtendedGraph g;
  g.add_edge(model_act("X"), model_act("K"), EdgeType::Needs);
  g.add_edge(model_act("Y"), model_act("K"), EdgeType::Needs);
  g.add_edge(model_act("Y"), model_act("Z"), EdgeType::Needs);
  g.recompute_blocked();
  NeedsCascadeIndex c = build_needs_cascade_index(g);
  EXPECT_EQ(c.unmet_counts.at(model_act("Y")), 2u);
  EXPECT_EQ(c.unmet_counts.at(model_act("X")), 1u);
  ScoreMap scores{{model_act("X"), 3.0}, {model_act("Y"), 4.0}};
  UnblockSimulation sim = simulate_needs_unblock_progress(c, model_act("K"), &scores);
  ASSERT_EQ(sim.unblocked.size(), 1u);
  EXPECT_EQ(sim.unblocked.at(model_act("X")), 0);
  EXPECT_DOUBLE_EQ(sim.progress, 4.0 / 2.0);

  LeverageResult r = run_laplacian_model(std::move(g));
  auto items = build_leverage_items(r, false);
  const LeverageItem* k = nullptr;
  for (const auto& i : items)
    if (i.node_id == "K") k = &i;
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(k->transitive_unlocks, 1u);
  EXPECT_EQ(k->directly_blocks.size(), 2u);
  for (size_t i = 1; i < items.size(); ++i) EXPECT_FALSE(score_before(items[i].score, items[i - 1].score));
}

TEST(Leverage, ChainUnblocksAtDepthsAndDoneNeedsDoNotBlock) {
  ExtendedGraph g;
  g.add_edge(model_act("X"), model_act("K"), EdgeType::Needs);
  g.add_edge(model_act("Y"), model_act("X"), EdgeType::Needs);
  g.add_edge(model_act("W"), model_act("D"), EdgeType::Needs);
  g.phases["D"] = 1;
  g.recompute_blocked();
  EXPECT_FALSE(g.blocked.contains(model_act("W")));
  UnblockSimulation sim = simulate_needs_unblock_progress(build_needs_cascade_index(g), model_act("K"), nullptr);
  EXPECT_EQ(sim.unblocked.at(model_act("X")), 0);
  EXPECT_EQ(sim.unblocked.at(model_act("Y")), 1);

  LeverageResult r = run_laplacian_model(std::move(g));
  // Done actions and other kinds never get items; the chain's blockers skip the done one.
  for (const auto& i : build_leverage_items(r, false)) EXPECT_NE(i.node_id, "D");
  EXPECT_TRUE(blocker_chain(r, model_act("W")).empty());
  EXPECT_EQ(labels_of(blocker_chain(r, model_act("Y"))).size(), 2u);
  EXPECT_EQ(r.leverage.at(model_act("D")), 0.0);
}

TEST(Leverage, LeafOnlyAndIsolatedAction) {
  ExtendedGraph g;
  g.add_edge(model_act("parent"), model_act("child"), EdgeType::Has);
  g.add_edge(model_act("holder"), ent("thing"), EdgeType::Has);
  g.nodes.insert(model_act("alone"));
  LeverageResult r = run_laplacian_model(std::move(g));
  std::vector<std::string> leaf;
  for (const auto& i : build_leverage_items(r, true)) leaf.push_back(i.node_id);
  EXPECT_EQ(std::count(leaf.begin(), leaf.end(), "parent"), 0);
  EXPECT_EQ(std::count(leaf.begin(), leaf.end(), "holder"), 1);
  for (const auto& i : build_leverage_items(r, false))
    if (i.node_id == "alone") {
      EXPECT_EQ(r.leverage.at(model_act("alone")), 0.0);
      EXPECT_DOUBLE_EQ(i.score, kDamping * r.scores.at(model_act("alone")));
      EXPECT_EQ(i.transitive_unlocks, 0u);
      EXPECT_TRUE(i.directly_blocks.empty());
    }
}

TEST(Leverage, NegativeImpactAddsNothing) {
  ExtendedGraph g;
  g.add_edge(model_act("x"), ent("goal"), EdgeType::Impacts, -1.0);
  for (int i = 0; i < 5; ++i) g.add_edge(ent("goal"), ent("g" + std::to_string(i)), EdgeType::Has);
  LeverageResult r = run_laplacian_model(std::move(g));
  EXPECT_EQ(r.leverage.at(model_act("x")), 0.0);
}

TEST(BlockerChain, CycleDepthCapAndPathCap) {
  ExtendedGraph cyc;
  cyc.add_edge(model_act("A"), model_act("B"), EdgeType::Needs);
  cyc.add_edge(model_act("B"), model_act("A"), EdgeType::Needs);
  cyc.recompute_blocked();
  LeverageResult rc = run_laplacian_model(std::move(cyc));
  EXPECT_EQ(labels_of(blocker_chain(rc, model_act("A"))), std::vector<std::string>{"action:B@1"});
  EXPECT_TRUE(blocker_chain(rc, model_act("missing")).empty());

  ExtendedGraph deep;
  for (int i = 0; i < 25; ++i) deep.add_edge(model_act("n" + std::to_string(i)), model_act("n" + std::to_string(i + 1)), EdgeType::Needs);
  deep.recompute_blocked();
  LeverageResult rd = run_laplacian_model(std::move(deep));
  auto chain = blocker_chain(rd, model_act("n0"));
  ASSERT_EQ(chain.size(), 20u);
  uint64_t max_depth = 0;
  for (const auto& i : chain) max_depth = std::max(max_depth, i.depth);
  EXPECT_EQ(max_depth, 20u);

  // A ladder of NEEDS diamonds (two actions per level, each needing both of the next level) has
  // 2^20 paths within depth 20: the chain stops at the cap.
  ExtendedGraph ladder;
  for (int i = 0; i < 24; ++i) {
    for (const char* from : {"a", "b"}) {
      NodeKey f = i == 0 ? model_act("t0") : model_act(from + std::to_string(i));
      ladder.add_edge(f, model_act("a" + std::to_string(i + 1)), EdgeType::Needs);
      ladder.add_edge(f, model_act("b" + std::to_string(i + 1)), EdgeType::Needs);
    }
  }
  ladder.recompute_blocked();
  LeverageResult rl = run_laplacian_model(std::move(ladder));
  auto capped = blocker_chain(rl, model_act("t0"));
  EXPECT_EQ(capped.size(), kMaxBlockerItems);
  for (size_t i = 1; i < capped.size(); ++i) ASSERT_FALSE(score_before(capped[i].contribution, capped[i - 1].contribution));
}

TEST(WhatIf, DependentsStopNeedingTheTarget) {
  auto build = [] {
    ExtendedGraph g;
    g.add_edge(model_act("X"), model_act("K"), EdgeType::Needs);
    g.add_edge(model_act("Y"), model_act("K"), EdgeType::Needs);
    g.add_edge(model_act("Y"), model_act("Z"), EdgeType::Needs);
    g.recompute_blocked();
    return g;
  };
  LeverageResult before = run_laplacian_model(build());
  ExtendedGraph changed = build();
  remove_specific_edges_from_outgoing(changed.outgoing, incoming_needs_edges(before.graph, model_act("K")));
  changed.incoming = rebuild_incoming_from_outgoing(changed.outgoing);
  changed.recompute_blocked();
  LeverageResult after = run_laplacian_model(std::move(changed));
  WhatIfResult w = compare_what_if(before, after, "Action:K", 10);
  EXPECT_EQ(w.target, "Action:K");
  EXPECT_EQ(w.newly_unblocked, std::vector<std::string>{"action:X"});
  for (const auto& c : w.score_changes) EXPECT_GT(c.delta, 0.0);

  WhatIfResult none = compare_what_if(before, after, "action:K", 0);
  EXPECT_TRUE(none.before.empty() && none.after.empty() && none.score_changes.empty());
  EXPECT_EQ(none.newly_unblocked, std::vector<std::string>{"action:X"});
}

TEST(Sorting, NaNIsAStrictWeakOrder) {
  std::vector<double> v{1.0, NAN, 3.0, NAN, 2.0};
  std::stable_sort(v.begin(), v.end(), score_before);
  EXPECT_EQ(v[0], 3.0);
  EXPECT_EQ(v[2], 1.0);
  EXPECT_TRUE(std::isnan(v[3]) && std::isnan(v[4]));
  EXPECT_FALSE(score_before(NAN, NAN));
}
