// The Graph handle: opening, raw queries, existence and links; the query-text helpers; the shared
// lock that readers share and that poisons itself.
#include <fmt/core.h>

#include <sys/stat.h>

#include <barrier>
#include <latch>
#include <stdexcept>
#include <thread>

#include "base/fs.hpp"
#include "base/time.hpp"
#include "fixture.hpp"
#include "vinrow/gql.hpp"
#include "vinrow/shared_graph.hpp"

namespace vinrow::testing {
namespace {

// A graph of `n` concepts, each linked to the one before it.
void fill_concepts(Graph& g, int n) {
  for (int i = 0; i < n; ++i) {
    ok(g.create_node({{"kind", "concept"}, {"id", fmt::format("c{}", i)}, {"name", fmt::format("concept {}", i)}}));
    if (i) ok(g.add_edge(fmt::format("c{}", i), fmt::format("c{}", i - 1), "needs"));
  }
}

// The open starts reading the whole graph into memory by itself, and a call that needs the whole
// graph then takes that copy; without it, nothing is read until a call needs it.
TEST(Handle, TheOpenReadsTheWholeGraphIntoMemoryByItself) {
  LifeGraph t;
  fill_concepts(t.g, 20);
  for (bool at_open : {true, false}) {
    SCOPED_TRACE(at_open);
    t.reopen({.copy_at_open = at_open});
    auto& storage = *t.g.coordinator->storage();
    storage.wait_for_background_load();
    EXPECT_EQ(storage.graph_loads(), at_open ? 1u : 0u);
    EXPECT_EQ(ok(t.g.get_lifemap_data()).nodes.size(), 20u);
    EXPECT_EQ(storage.graph_loads(), 1u) << "the copy read at open serves the call";
  }
}

// Calls that need the whole graph while the open is still reading it wait for that read and get
// the whole graph from it: one read, however many calls came meanwhile.
TEST(Handle, CallsDuringTheReadAtOpenWaitForItAndGetTheWholeGraph) {
  LifeGraph t;
  fill_concepts(t.g, 300);
  t.reopen({.copy_at_open = true});
  std::vector<size_t> nodes(6), edges(6);
  {
    std::vector<std::jthread> calls;
    for (size_t i = 0; i < nodes.size(); ++i)
      calls.emplace_back([&, i] {
        auto data = ok(t.g.get_lifemap_data());
        nodes[i] = data.nodes.size();
        edges[i] = data.edges.size();
      });
  }
  EXPECT_EQ(nodes, std::vector<size_t>(6, 300u));
  EXPECT_EQ(edges, std::vector<size_t>(6, 299u));
  EXPECT_EQ(t.g.coordinator->storage()->graph_loads(), 1u);
}

TEST(Gql, EscapingAndLiterals) {
  EXPECT_EQ(escape_gql("a'b"), "a\\'b");
  EXPECT_EQ(escape_gql("a\\b"), "a\\\\b");
  EXPECT_EQ(escape_gql("\\'"), "\\\\\\'");
  EXPECT_EQ(escape_gql("x'}) DETACH DELETE (n"), "x\\'}) DETACH DELETE (n");
  const std::pair<json, std::string> cases[] = {
      {nullptr, "''"},       {true, "true"},          {json(7), "7"},         {json(2.0), "2.0"}, {json(0.5), "0.5"},
      {"it's", "'it\\'s'"}, {json::array({1, "a"}), "'[1,\"a\"]'"}, {json{{"k", "v'"}}, "'{\"k\":\"v\\'\"}'"},
  };
  for (const auto& [v, lit] : cases) EXPECT_EQ(json_value_to_gql_literal(v), lit) << v.dump();
}

TEST(Gql, BuildersAndValidation) {
  const json m = {{"name", "Run"}, {"done", "TRUE"}, {"flag", "yes"}};
  EXPECT_EQ(*gql::build_gql_props(&m, {"done", "flag"}, {"name", "done", "flag"}), " {done: true, flag: 'yes', name: 'Run'}");
  EXPECT_EQ(*gql::build_gql_props(nullptr, {}, {}), "");
  const json empty = json::object();
  EXPECT_EQ(*gql::build_gql_props(&empty, {}, {}), "");
  const json one = {{"x", 1}};
  EXPECT_EQ(err(gql::build_gql_props(&one, {}, {})), "Invalid argument: Unknown filter field: 'x'. Allowed: []");
  EXPECT_EQ(gql::build_gql_insert("ACTION", {{"id", "a1"}, {"phase", 0}}, {}, {"phase"}), "INSERT (:ACTION {id: 'a1', phase: 0})");
  EXPECT_EQ(gql::build_gql_insert("ACTION", json::object(), {}, {}), "INSERT (:ACTION {})");
  const json t = {{"title", "x"}};
  EXPECT_EQ(*gql::build_match_props("e'1", &t, {}, {"title"}), "{id: 'e\\'1', title: 'x'}");
  EXPECT_EQ(*gql::build_match_props("e1", nullptr, {}, {}), "{id: 'e1'}");

  for (const json& bad : {json::object(), json{{"name", nullptr}}, json{{"name", " \t\u00a0"}}})
    EXPECT_EQ(err(gql::validate_and_prepare(bad, {"name"}, {})), "Invalid argument: Missing required field: 'name'") << bad.dump();
  auto okay = gql::validate_and_prepare({{"name", 0}, {"created_at", "old"}}, {"name"}, {"created_at"});
  ASSERT_TRUE(okay);
  EXPECT_NE((*okay)["created_at"], "old");
  EXPECT_EQ((*okay)["created_at"], (*okay)["updated_at"]);
  EXPECT_TRUE(base::parse_rfc3339((*okay)["created_at"].get<std::string>()));
  EXPECT_NE((*okay)["created_at"].get<std::string>().find("+00:00"), std::string::npos);
  EXPECT_EQ(err(gql::validate_and_prepare({{"name", "n"}, {"x", 1}}, {"name"}, {"a"})),
            "Invalid argument: Unknown field: 'x'. Allowed: [\"name\", \"a\"]");
}

TEST(Gql, BoundValuesFollowTheLiteralRule) {
  using zazazizid::Value;
  EXPECT_EQ(gql::bound_value(nullptr), Value::string(""));
  EXPECT_EQ(gql::bound_value(json::array({1, "a"})), Value::string("[1,\"a\"]"));
  EXPECT_EQ(gql::bound_value(7), Value::number(7));
  EXPECT_EQ(gql::bound_value("False", true), Value::boolean(false));
  EXPECT_EQ(gql::bound_value("False"), Value::string("False"));
}

// The folders it makes are the owner's alone, under a umask that would leave them open to the group
// (a restore of the data root refuses a folder that others may write in).
TEST(Handle, OpensCreatesAndReopens) {
  testing_support::TempDir dir;
  struct Umask {
    mode_t saved = ::umask(002);
    ~Umask() { ::umask(saved); }
  } group_writable;
  {
    auto g = Graph::open(dir / "a" / "b" / "life.db");
    ASSERT_TRUE(g) << g.error().display();
    EXPECT_TRUE(std::filesystem::is_directory(dir / "a" / "b" / "life.graph"));
    for (const auto& made : {dir / "a", dir / "a" / "b", dir / "a" / "b" / "life.graph"}) {
      struct stat st {};
      ASSERT_EQ(::stat(made.c_str(), &st), 0) << made;
      EXPECT_EQ(st.st_mode & 0777, 0700u) << made;
    }
    ok(g->create_node({{"kind", "concept"}, {"id", "c1"}, {"name", "Idea"}}));
    (void)g->coordinator->close_session(g->session_id);
  }
  for (auto name : {"life.DB", "plain"}) {
    auto g = Graph::open(dir / name);
    ASSERT_TRUE(g) << g.error().display();
    EXPECT_TRUE(std::filesystem::is_directory(dir / name));
  }
  auto again = Graph::open(dir / "a" / "b" / "life.db");
  ASSERT_TRUE(again);
  EXPECT_TRUE(*again->node_exists("c1"));
}

// A life graph whose stored records were changed on disk (a node's text, the name of its nodes'
// tree, the key of its statistics, which say the graph exists) does not open: never a start on a
// graph "not found" that it then makes anew, nor one with nodes missing. The file stays as it was.
TEST(Handle, AGraphWhoseRecordsChangedOnDiskIsRefusedAndKept) {
  for (const char* pattern : {"Ship it", "nodes_life_graph", "stats"}) {
    SCOPED_TRACE(pattern);
    testing_support::TempDir dir;
    {
      auto g = Graph::open(dir / "life.db");
      ASSERT_TRUE(g) << g.error().display();
      for (int i = 0; i < 20; ++i) ok(g->create_node({{"kind", "action"}, {"id", "a" + std::to_string(i)}, {"name", "Ship it " + std::to_string(i)}}));
      (void)g->coordinator->close_session(g->session_id);
    }
    const auto file = dir / "life.graph" / "data.mdb";
    std::string bytes = *base::read_file(file);
    // One bit of every copy of the pattern (older copies lie in free pages).
    size_t copies = 0;
    for (size_t at = bytes.find(pattern); at != std::string::npos; at = bytes.find(pattern, at + 1), ++copies)
      bytes[at + 1] = static_cast<char>(bytes[at + 1] ^ 0x01);
    ASSERT_GT(copies, 0u);
    ASSERT_TRUE(base::write_file_atomic(file, bytes));
    auto g = Graph::open(dir / "life.db");
    ASSERT_FALSE(g);
    EXPECT_NE(g.error().display().find("Graph store " + file.string() + " is damaged ("), std::string::npos) << g.error().display();
    EXPECT_TRUE(*base::read_file(file) == bytes);
  }
}

TEST(Handle, QueryErrorsAreGraphErrorsAndTheSessionStaysUsable) {
  LifeGraph lg;
  auto bad = lg.g.query("MATCH (n RETURN n");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), VinrowError::Kind::Graph);
  EXPECT_TRUE(bad.error().display().starts_with("Graph error: Parse error: ")) << bad.error().display();
  EXPECT_TRUE(lg.g.query("MATCH (n) RETURN n"));
  EXPECT_EQ(err(Graph{}.node_exists("x")), "Graph error: The graph is not open");
}

TEST(Handle, LinkChecksBothEndsAndExistenceMatchesExactIds) {
  LifeGraph lg;
  const std::string hostile = "x'}) DETACH DELETE (n";
  ok(lg.g.create_node({{"kind", "action"}, {"id", hostile}, {"name", "H"}}));
  ok(lg.g.create_node({{"kind", "action"}, {"id", "x"}, {"name", "X"}}));
  EXPECT_TRUE(*lg.g.node_exists(hostile));
  EXPECT_FALSE(*lg.g.node_exists("x'"));
  EXPECT_EQ(err(lg.g.link("nope", "x")), "Not found: Source node 'nope' not found");
  EXPECT_EQ(err(lg.g.link("x", "n'o")), "Not found: Target node 'n'o' not found");
  ok(lg.g.link(hostile, "x"));
  ok(lg.g.link("x", "x"));
  auto edges = ok(lg.g.get_edges("x", "both"));
  ASSERT_EQ(edges.size(), 2u);
  EXPECT_EQ(lg.node_count(), 2u);
}

TEST(SharedGraph, AnExceptionPoisonsTheLock) {
  testing_support::TempDir dir;
  auto g = Graph::open(dir.path());
  ASSERT_TRUE(g);
  SharedGraph shared(std::move(*g));
  auto id = shared.with([](Graph& graph) { return graph.session_id; });
  ASSERT_TRUE(id);
  EXPECT_FALSE(id->empty());
  EXPECT_THROW((void)shared.with([](Graph&) -> int { throw std::runtime_error("boom"); }), std::runtime_error);
  EXPECT_TRUE(shared.is_poisoned());
  EXPECT_FALSE(shared.lock().has_value());
  EXPECT_FALSE(shared.with([](Graph&) {}).has_value());
}

TEST(SharedGraph, ReadersHoldTheLockTogetherAndAChangeWaitsForThem) {
  testing_support::TempDir dir;
  auto g = Graph::open(dir.path());
  ASSERT_TRUE(g);
  SharedGraph shared(std::move(*g));
  ASSERT_TRUE(shared.with([](Graph& graph) { return graph.query("INSERT (:P {id: 'a'})").has_value(); }).value_or(false));
  constexpr int kReaders = 6;
  // Every reader waits inside the lock until all of them are inside: a lock that let one reader
  // in at a time would never let this test end. The writer asks for the lock only once all of them
  // are inside, else it may take the lock before the readers and they would rightly see its node.
  std::latch all_inside(1);
  std::barrier together(kReaders, [&]() noexcept { all_inside.count_down(); });
  std::latch writer_waits(1);
  std::vector<std::thread> readers;
  std::vector<int> seen(kReaders, -1);
  for (int i = 0; i < kReaders; ++i)
    readers.emplace_back([&, i] {
      auto r = shared.reading([&](const Graph& graph) {
        together.arrive_and_wait();
        if (i == 0) writer_waits.wait();
        return int(*graph.node_exists("a")) + 2 * int(*graph.node_exists("b"));
      });
      seen[static_cast<size_t>(i)] = r.value_or(-1);
    });
  std::thread writer([&] {
    all_inside.wait();
    writer_waits.count_down();
    ASSERT_TRUE(shared.with([](Graph& graph) { return graph.query("INSERT (:P {id: 'b'})").has_value(); }).value_or(false));
  });
  for (auto& t : readers) t.join();
  writer.join();
  // Every reader was inside before the writer asked for the lock, and reader 0 stayed until the
  // writer went to ask, so no reader saw its node.
  for (int s : seen) EXPECT_EQ(s, 1);
  EXPECT_EQ(shared.reading([](const Graph& graph) { return *graph.node_exists("b"); }).value_or(false), true);
  EXPECT_THROW((void)shared.reading([](const Graph&) -> int { throw std::runtime_error("boom"); }), std::runtime_error);
  EXPECT_FALSE(shared.read().has_value());
}

}  // namespace
}  // namespace vinrow::testing
