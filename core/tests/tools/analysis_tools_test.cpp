// The analysis tools through the dispatcher on a real graph directory: kivo_set_activation,
// kivo_get_blockers, kivo_prioritize, kivo_overview, kivo_recent and kivo_search.
#include "tools_support.hpp"
#include "vinrow/analysis/graph_analysis.hpp"

namespace core_tools_test {

namespace {

using namespace tools_test;
using vinrow::analysis::Activation;

// Adds graph builders on top of GraphFixture. They go through the same tools as a client would, so
// each builder call also has to succeed. Only activations looks at the graph directly.
class AnalysisTools : public GraphFixture {
 protected:
  // extra is spliced into the data object right after name, so it must start with a comma. Values
  // are inserted without JSON escaping, so ids must not contain quotes or backslashes. The name is
  // the id with "N " in front, which is why expected lines read like N K (K).
  void node(const std::string& kind, const std::string& id, const std::string& extra = "") {
    ok("kivo_create", fmt::format(R"({{"entity_type": "{}", "data": {{"id": "{}", "name": "{}"{}}}}})", kind, id,
                                  "N " + id, extra));
  }
  // Here extra lands at the top level of the arguments, after edge_type, and again needs its own
  // leading comma.
  void edge(const std::string& from, const std::string& to, const std::string& type, const std::string& extra = "") {
    ok("kivo_add_edge", fmt::format(R"({{"from_id": "{}", "to_id": "{}", "edge_type": "{}"{}}})", from, to, type, extra));
  }
  std::vector<vinrow::analysis::NodeActivation> activations() {
    // The guard lives until the function returns, so the list is read under the lock. No tool call
    // may be made while it is held.
    auto guard = context_.graph->lock();
    auto list = vinrow::analysis::get_node_activations(**guard);
    // A failed read is reported here and then gives an empty list, so callers can go on without
    // dereferencing an error.
    EXPECT_TRUE(list.has_value());
    return list ? *list : std::vector<vinrow::analysis::NodeActivation>{};
  }
  // A small plan: K is needed by X and Y, Y also needs Z; c HAS K.
  void plan() {
    node("action", "K", R"(, "phase": 0)");
    node("action", "X");
    node("action", "Y", R"(, "phase": -1)");
    node("action", "Z", R"(, "phase": 0)");
    node("category", "c");
    edge("X", "K", "needs");
    edge("Y", "K", "needs");
    edge("Y", "Z", "needs");
    edge("c", "K", "has");
  }
};

TEST_F(AnalysisTools, SetActivationAnswersAndStores) {
  node("action", "x");
  struct Case {
    const char* args;
    const char* answer;
    Activation stored;
  };
  // Answers are compared as dumped text, so key order and number form count: the integers 2 and 1
  // come back as 2.0 and 1.0. identity echoes its param although the stored activation has none.
  // The string "0.5" is not a number, so sigmoid ignores it and leaves it out of the answer.
  const Case cases[] = {
      {R"({"node_type": "action", "node_id": "x", "activation": "identity", "param": 2})",
       R"({"success":true,"node":"action:x","activation":"identity","param":2.0})", Activation::identity()},
      {R"({"node_type": "action", "node_id": "x", "activation": "relu"})",
       R"({"success":true,"node":"action:x","activation":"relu"})", Activation::relu()},
      {R"({"node_type": "action", "node_id": "x", "activation": "threshold", "param": 1})",
       R"({"success":true,"node":"action:x","activation":"threshold","param":1.0})", Activation::threshold(1.0)},
      {R"({"node_type": "action", "node_id": "x", "activation": "sigmoid", "param": "0.5"})",
       R"({"success":true,"node":"action:x","activation":"sigmoid"})", Activation::sigmoid()},
  };
  // Every row targets the same node, so each call must replace the activation stored by the one
  // before it instead of adding another.
  for (const Case& c : cases) {
    EXPECT_EQ(structured("kivo_set_activation", c.args).dump(), c.answer) << c.args;
    auto list = activations();
    // Needed before back(), which is undefined on an empty vector.
    ASSERT_FALSE(list.empty());
    EXPECT_EQ(list.back().activation, c.stored) << c.args;
  }
  // One node, one stored activation: the last.
  EXPECT_EQ(activations().size(), 1u);

  struct Failure {
    const char* args;
    const char* text;
  };
  // The last row sends the same string param that sigmoid ignored. threshold cannot do without a
  // number, so there it counts as missing and the call fails.
  for (const Failure& f : {Failure{R"({"node_id": "x", "activation": "relu"})", "Missing required field: node_type"},
                           Failure{R"({"node_type": "action", "activation": "relu"})", "Missing required field: node_id"},
                           Failure{R"({"node_type": "action", "node_id": "x"})", "Missing required field: activation"},
                           Failure{R"({"node_type": "action", "node_id": "x", "activation": "threshold", "param": "0.5"})",
                                   "Threshold activation requires 'param' field"}})
    EXPECT_EQ(fails("kivo_set_activation", f.args), f.text);
}

// An activation name or node type outside the lists, or a node type that is not the node's, is
// refused with the reason and stores nothing.
TEST_F(AnalysisTools, SetActivationRefusesUnknownNamesAndAnotherKind) {
  node("action", "x");
  struct Failure {
    const char* args;
    const char* text;
  };
  // Names match by exact letter case, so Threshold and Action are unknown. entry is refused here
  // even though an entry is a node that kivo_get_blockers accepts. The category row uses a valid
  // type that does not fit x, and so reaches the comparison with the real node.
  for (const Failure& f : {
           Failure{R"({"node_type": "action", "node_id": "x", "activation": "bogus"})",
                   "Unknown activation: bogus (one of identity, relu, sigmoid, log, threshold)"},
           Failure{R"({"node_type": "action", "node_id": "x", "activation": "Threshold", "param": 1})",
                   "Unknown activation: Threshold (one of identity, relu, sigmoid, log, threshold)"},
           Failure{R"({"node_type": "entry", "node_id": "x", "activation": "relu"})",
                   "Unknown node_type: entry (one of category, action, entity, event, condition, concept)"},
           Failure{R"({"node_type": "category", "node_id": "x", "activation": "relu"})",
                   "node_type category does not match node x, which is of type action"},
           Failure{R"({"node_type": "Action", "node_id": "x", "activation": "relu"})",
                   "Unknown node_type: Action (one of category, action, entity, event, condition, concept)"},
       })
    EXPECT_EQ(fails("kivo_set_activation", f.args), f.text) << f.args;
  // Runs after all the refusals, so a single stray write by one of them would show up here.
  EXPECT_TRUE(activations().empty());
}

TEST_F(AnalysisTools, SetActivationOfAMissingNodeStoresNothing) {
  // Tried with and without a parameter, so both paths are shown to look for the node before
  // anything is stored.
  for (const char* args : {R"({"node_type": "action", "node_id": "ghost", "activation": "relu"})",
                           R"({"node_type": "action", "node_id": "ghost", "activation": "threshold", "param": 0.5})"})
    EXPECT_EQ(fails("kivo_set_activation", args), "Node not found: ghost") << args;
  EXPECT_TRUE(activations().empty());
}

TEST_F(AnalysisTools, GetBlockers) {
  plan();
  // An entry about K gives a node of another kind to query later, and its edge must not appear in
  // what K blocks.
  ok("kivo_create", R"({"entity_type": "entry", "data": {"id": "en1", "title": "T", "entry_type": "note", "content": "c", "about": ["K"]}})");
  // Y needs K and Z directly, so two blockers at depth 1 are expected.
  Json y = structured("kivo_get_blockers", R"({"node_id": "Y"})");
  EXPECT_EQ(y["node"], "action:Y");
  EXPECT_EQ(y["count"], 2);
  ASSERT_EQ(y["blockers"].size(), 2u);
  for (const auto& b : y["blockers"]) {
    EXPECT_EQ(b["kind"], "action");
    EXPECT_EQ(b["depth"], 1);
    // Only the type is checked; the value depends on the analysis and is not pinned here.
    EXPECT_TRUE(b["contribution"].is_number());
    std::vector<std::string> keys;
    for (auto it = b.begin(); it != b.end(); ++it) keys.push_back(it.key());
    // Key order is part of the check: the keys are gathered in iteration order and compared as a
    // list.
    EXPECT_EQ(keys, (std::vector<std::string>{"kind", "node_id", "depth", "contribution", "blocks"}));
    // blocks lists every action that needs K, X included, although the question was about Y only.
    if (b["node_id"] == "K") { EXPECT_EQ(b["blocks"], Json::parse(R"(["action:X", "action:Y"])")); }
  }
  // K needs nothing, and being held by c through a has edge does not make c a blocker. No blockers
  // is a success with an empty list and count 0, not an error.
  EXPECT_EQ(structured("kivo_get_blockers", R"({"node_id": "K"})").dump(), R"({"node":"action:K","blockers":[],"count":0})");
  EXPECT_EQ(structured("kivo_get_blockers", R"({"node_id": "en1"})")["node"], "entry:en1");
  EXPECT_EQ(fails("kivo_get_blockers", R"({"node_id": "nobody"})"), "Node not found: nobody");
  EXPECT_EQ(fails("kivo_get_blockers", R"({})"), "Missing required field: node_id");
}

TEST_F(AnalysisTools, GetBlockersStopsAtTheCapOnADiamondLadder) {
  // Two actions per level, each needing both of the next level: 2^20 paths within 20 hops.
  node("action", "top");
  // Creates a1 to a21 and b1 to b21 before any edge refers to them.
  for (int i = 1; i <= 21; ++i)
    for (const char* s : {"a", "b"}) node("action", fmt::format("{}{}", s, i));
  for (int i = 0; i < 21; ++i)
    for (const char* from : {"a", "b"}) {
      // Level 0 has the single node top, which stands in for both a and b.
      std::string f = i == 0 ? "top" : fmt::format("{}{}", from, i);
      edge(f, fmt::format("a{}", i + 1), "needs");
      edge(f, fmt::format("b{}", i + 1), "needs");
      // Without this break the second pass at level 0 would add both edges from top again. The
      // result is 2 + 20 * 4 = 82 edges.
      if (i == 0) break;
    }
  Json out = structured("kivo_get_blockers", R"({"node_id": "top"})");
  // The path count doubles per level and reaches 1,048,576 at level 20, so a walk without a limit
  // would grow with it. The answer must stop at exactly the cap.
  EXPECT_EQ(out["count"], vinrow::analysis::kMaxBlockerItems);
}

TEST_F(AnalysisTools, PrioritizeModesAndErrors) {
  plan();
  // Three ways to have half a target: no type, a type that is not a string and so counts as
  // absent, and no id.
  for (const char* args : {R"({"target_id": "K"})", R"({"target_type": 3, "target_id": "K"})", R"({"target_type": "action"})"})
    EXPECT_EQ(fails("kivo_prioritize", args), "target_type and target_id must be provided together") << args;
  // Empty strings still count as given, so they pass the pair check and fail later, when the type
  // is looked up.
  EXPECT_EQ(fails("kivo_prioritize", R"({"target_type": "", "target_id": ""})"),
            "Database error: Invalid argument: Unknown node type: ");

  // The non-string type counts as absent and there is no id, so neither half is present and the
  // call falls back to the global list.
  const std::string global = ok("kivo_prioritize", R"({"target_type": 3})");
  EXPECT_NE(global.find("N K (K)"), std::string::npos);
  EXPECT_EQ(ok("kivo_prioritize", R"({"limit": 0})"), "No leverage items found.");
  // A negative limit gives the same list as no limit. This differs from kivo_overview, kivo_recent
  // and kivo_search, where a negative limit gives nothing.
  EXPECT_EQ(ok("kivo_prioritize", R"({"limit": -1})"), global);
  EXPECT_EQ(ok("kivo_prioritize", R"({"limit": 2.0})"), global);  // a float counts as absent: 10 at most
  // Lines are joined without a trailing newline, so the text before the first newline is exactly
  // what limit 1 must return.
  const std::string first = global.substr(0, global.find('\n'));
  EXPECT_EQ(ok("kivo_prioritize", R"({"limit": 1})"), first);
  // Leaf-only drops an action that HAS a child action.
  node("action", "parent");
  // X is an action, so parent stops being a leaf. The large limit in the next call ensures that
  // parent is missing because of the filter and not because the list was cut.
  edge("parent", "X", "has");
  EXPECT_EQ(ok("kivo_prioritize", R"({"leaf_only": true, "limit": 100})").find("(parent)"), std::string::npos);

  // Targeted: every blocker, largest contribution first, limit ignored; the kind in any case.
  const std::string blockers = ok("kivo_prioritize", R"({"target_type": "ACTION", "target_id": "Y", "limit": 1})");
  // One newline means two lines, K and Z, although the call asked for a limit of 1.
  EXPECT_EQ(std::count(blockers.begin(), blockers.end(), '\n'), 1);
  EXPECT_EQ(blockers, ok("kivo_prioritize", R"({"target_type": "action", "target_id": "Y"})"));
  EXPECT_EQ(ok("kivo_prioritize", R"({"target_type": "action", "target_id": "K"})"), "No blockers found.");
}

TEST_F(AnalysisTools, OverviewBlocksAndIndentation) {
  EXPECT_EQ(ok("kivo_overview", "{}"), "No nodes found.");
  // Builds the chain work, ship, qa, deep, with launch as a second neighbour of ship. The entry
  // created last hangs on ship by an about edge.
  node("category", "work");
  node("action", "ship", R"(, "description": "finish rollout")");
  node("condition", "qa");
  node("event", "launch");
  node("entity", "deep");
  edge("work", "ship", "has");
  edge("ship", "qa", "needs");
  edge("ship", "launch", "for");
  edge("qa", "deep", "makes");
  ok("kivo_create",
     R"({"entity_type": "entry", "data": {"id": "note1", "title": "T", "entry_type": "note", "content": "c", "about": ["ship"]}})");

  // A negative limit is treated like 0, and an empty selection gives the same text as an empty
  // graph.
  for (const char* args : {R"({"limit": 0})", R"({"limit": -1})"}) EXPECT_EQ(ok("kivo_overview", args), "No nodes found.");
  // The category holds the largest subtree, so it leads; with depth 1 only its direct neighbours.
  EXPECT_EQ(ok("kivo_overview", R"({"limit": 1, "depth": 1})"), "N work (work)\n  [has] N ship (ship)");
  // Depth 2: the second hop's lines after all first-hop lines, neighbours by edge type.
  EXPECT_EQ(ok("kivo_overview", R"({"limit": 1, "depth": 2})"),
            "N work (work)\n  [has] N ship (ship)\n    [needs] N qa (qa)\n    [for] N launch (launch)");
  // deep is three hops from work, so any larger depth adds nothing. It comes after launch because
  // lines are grouped by hop, not nested under their parent.
  EXPECT_EQ(ok("kivo_overview", R"({"limit": 1, "depth": 9})"),
            "N work (work)\n  [has] N ship (ship)\n    [needs] N qa (qa)\n    [for] N launch (launch)\n      [makes] N deep (deep)");
  // Depth 0 is raised to 1, so a block shows at least its direct neighbours.
  EXPECT_EQ(ok("kivo_overview", R"({"limit": 1, "depth": 0})"), ok("kivo_overview", R"({"limit": 1, "depth": 1})"));
  // A depth of 2.5 gives the same text as 2. This does not tell truncation from a fallback to a
  // default of 2.
  EXPECT_EQ(ok("kivo_overview", R"({"limit": 1, "depth": 2.5})"), ok("kivo_overview", R"({"limit": 1, "depth": 2})"));
  // Descriptions only with a real boolean.
  EXPECT_EQ(ok("kivo_overview", R"({"limit": 1, "depth": 1, "include_descriptions": "true"})"),
            "N work (work)\n  [has] N ship (ship)");
  // The description follows its own node after an em dash; work has none, so its line is
  // unchanged.
  EXPECT_EQ(ok("kivo_overview", R"({"limit": 1, "depth": 1, "include_descriptions": true})"),
            "N work (work)\n  [has] N ship (ship) \u2014 finish rollout");

  // Every node gets a block, separated by blank lines; the ABOUT edge never shows.
  const std::string all = ok("kivo_overview", R"({"depth": 1})");
  size_t separators = 0;
  // Stepping by 2 moves past the separator just found, so none is counted twice. The six nodes are
  // work, ship, qa, launch, deep and note1, which leaves five gaps.
  for (size_t at = all.find("\n\n"); at != std::string::npos; at = all.find("\n\n", at + 2)) ++separators;
  EXPECT_EQ(separators, 5u);  // six blocks
  EXPECT_EQ(all.find("[about]"), std::string::npos);
  // A scope keeps to the scope node's part of the graph.
  EXPECT_EQ(ok("kivo_overview", R"({"scope": "nobody"})"), "No nodes found.");
}

TEST_F(AnalysisTools, RecentLines) {
  node("action", "a1", R"(, "phase": 0)");
  node("condition", "c1");
  edge("a1", "c1", "needs");
  const std::string text = ok("kivo_recent", "{}");
  std::vector<std::string> lines;
  // Splits on newlines and keeps the last piece, which has no newline after it. For "a\nb" the
  // ends are 1 and 3, so start goes 0, 2, 4 and the loop stops because 4 exceeds the size of 3.
  for (size_t start = 0, end; start <= text.size(); start = end + 1) {
    end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
  }
  // Two nodes and one edge make three lines. The ASSERT also protects lines[0] further down.
  ASSERT_EQ(lines.size(), 3u);
  bool saw_edge = false;
  for (const auto& l : lines) {
    // The edge line is found by content rather than by index, so the test does not depend on the
    // order of items created close together. A new needs edge reports met=false.
    if (l.find("\u2014[needs] (met=false)\u2192 ") != std::string::npos) {
      saw_edge = true;
      // The edge line begins with its source node and that node's details. The timestamp after
      // created_at= changes per run, so only the prefix is compared.
      EXPECT_EQ(l.rfind("N a1 (a1) \u2014 phase=0 | created_at=", 0), 0u) << l;
    }
  }
  EXPECT_TRUE(saw_edge) << text;
  // Zero and negative limits give nothing, down to a value next to the bottom of the int64 range.
  for (const char* args : {R"({"limit": 0})", R"({"limit": -4})", R"({"limit": -9223372036854775807})"})
    EXPECT_EQ(ok("kivo_recent", args), "No recent activity found.");
  EXPECT_EQ(ok("kivo_recent", R"({"limit": 9223372036854775807})"), text);  // saturates, no wrap
  EXPECT_EQ(ok("kivo_recent", R"({"limit": 1})"), lines[0]);
  // 4294967297 is 2^32 + 1, so a limit cut to 32 bits would become 1 and return a single line. The
  // scope c1 still covers everything, because the edge joins a1 to it.
  EXPECT_EQ(ok("kivo_recent", R"({"scope": "c1", "limit": 4294967297})"), text);
}

TEST_F(AnalysisTools, SearchLinesModesAndErrors) {
  node("concept", "pr", R"(, "description": "weighted propagation")");
  node("action", "other");
  // Spaces around the query are trimmed before matching.
  EXPECT_EQ(ok("kivo_search", R"({"query": " N pr "})"), "N pr (pr) \u2014 weighted propagation");
  EXPECT_EQ(ok("kivo_search", R"({"query": "N pr", "mode": "TEXT"})"), "N pr (pr) \u2014 weighted propagation");
  // A mode that is not a string counts as absent, and the search runs as text.
  EXPECT_EQ(ok("kivo_search", R"({"query": "N pr", "mode": 5})"), "N pr (pr) \u2014 weighted propagation");
  EXPECT_EQ(ok("kivo_search", R"({"query": "nothing like it"})"), "No search results found.");
  for (const char* args : {R"({"query": "N", "limit": 0})", R"({"query": "N", "limit": -2})"})
    EXPECT_EQ(ok("kivo_search", args), "No search results found.");
  // Both node names start with N, so the largest limit must return more than one line. A limit
  // that wrapped to a negative number would return none.
  EXPECT_EQ(ok("kivo_search", R"({"query": "N", "limit": 9223372036854775807})").find('\n') != std::string::npos, true);
  // A blank query, a query of the wrong type and no query at all give the same answer, because
  // trimming leaves the blank one empty.
  for (const char* args : {R"({"query": "   "})", R"({"query": 7})", R"({})"})
    EXPECT_EQ(fails("kivo_search", args), "Missing required parameter: query");
  // The mode is trimmed and put in lower case before it is compared, so both spellings are
  // recognised and then refused as not yet available.
  for (const char* args : {R"({"query": "x", "mode": "Semantic"})", R"({"query": "x", "mode": " hybrid "})"})
    EXPECT_EQ(fails("kivo_search", args), "Database error: Invalid operation: Semantic search not yet available");
  // The message quotes the mode after lowering it, so Fuzzy appears as fuzzy.
  EXPECT_EQ(fails("kivo_search", R"({"query": "x", "mode": "Fuzzy"})"),
            "Database error: Invalid argument: Invalid mode 'fuzzy'. Expected: text, semantic, hybrid");
}

TEST_F(AnalysisTools, PoisonedLock) {
  poison();
  // These three tools have no required argument, so empty arguments are enough to reach the lock.
  for (const char* name : {"kivo_prioritize", "kivo_overview", "kivo_recent"}) EXPECT_EQ(fails(name, "{}"), "Database lock error");
  // The remaining tools get complete arguments, so a missing field cannot be what makes them fail.
  // Node x was never created, yet the answer is the lock error, which shows that the lock is taken
  // before the node is looked up.
  EXPECT_EQ(fails("kivo_search", R"({"query": "x"})"), "Database lock error");
  EXPECT_EQ(fails("kivo_get_blockers", R"({"node_id": "x"})"), "Database lock error");
  EXPECT_EQ(fails("kivo_set_activation", R"({"node_type": "action", "node_id": "x", "activation": "relu"})"),
            "Database lock error");
}

}  // namespace

}  // namespace core_tools_test
