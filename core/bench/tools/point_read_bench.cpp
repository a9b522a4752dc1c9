// One point read end to end, kivo_get of an action (the node, its HAS children, its ABOUT entries
// and its incoming edges counted), over the real MCP transport (tools/call over streamable HTTP on
// one keep-alive connection) at 10k and 100k typed nodes with about three typed edges each: the
// workspace tools on the life graph against an SQLite worker answering the same tool on the same
// server code, from two indexed tables (nodes by id, edges by source and by target) with prepared
// statements, on the same kind of pool. Each side's MCP ping on its own server is the floor: what
// the transport costs before any tool runs. The two answers are compared once before timing (the
// node, the children and the entries, as ids in order).
//
// The wall time per iteration is one call's, from the client's send to the whole answer read.
#include <benchmark/benchmark.h>
#include <fmt/core.h>
#include <sqlite3.h>

#include <map>
#include <memory>
#include <set>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "../../../vinrow/bench/support/life_graph_fixture.hpp"
#include "../mcp_server/load_client.hpp"
#include "base/blocking_pool.hpp"
#include "core/mcp_server/protocol.hpp"
#include "core/mcp_server/server.hpp"
#include "core/mcp_server/tool_surface.hpp"
#include "core/tools/surface.hpp"
#include "testing/temp_dir.hpp"
#include "vinrow/shared_graph.hpp"

namespace {

using kivo::mcp_server::Json;
using kivo::mcp_server::ToolCallResult;

// The SQLite worker: one connection a pool thread, statements prepared once per connection.
class SqliteSurface final : public kivo::mcp_server::McpToolSurface {
 public:
  // No connection is opened here. Each pool thread opens its own when it first answers a call, so
  // the file must be filled before calls arrive, not before this object exists.
  SqliteSurface(std::filesystem::path file, std::shared_ptr<base::BlockingPool> pool) : file_(std::move(file)), pool_(std::move(pool)) {}
  std::string name() const override { return "kivo"; }
  std::string session_prefix() const override { return "kivo-session-"; }
  kivo::mcp_server::ServerInfo server_info() const override { return {"kivo-sqlite", "1"}; }
  std::vector<kivo::mcp_server::ToolDefinition> all_tools() const override { return {}; }
  // The work goes to the pool and the calling thread returns at once; done is called later, on the
  // pool thread. The task holds a bare this, so the surface has to outlive whatever it has
  // submitted.
  void handle_tool_call(kivo::mcp_server::ToolCallRequest request, std::optional<std::string>, std::optional<std::string>,
                        ToolCallDone done) override {
    pool_->submit([this, request = std::move(request), done = std::move(done)]() mutable { done(answer(request)); });
  }

  // Runs on a pool thread and uses that thread's own connection. The id is looked up first, and a
  // node of another kind is answered exactly like a missing one.
  ToolCallResult answer(const kivo::mcp_server::ToolCallRequest& request) {
    if (request.name != "kivo_get" || !request.arguments) return ToolCallResult::error("unknown tool");
    const std::string id = request.arguments->value("id", "");
    const std::string kind = request.arguments->value("entity_type", "");
    Conn& c = conn();
    auto node = c.node(id);
    if (!node || (*node)["kind"] != kind) return ToolCallResult::error(fmt::format("{} not found: {}", kind, id));
    Json children = Json::array(), entries = Json::array();
    // Each child and entry once, as the tool gives them.
    std::set<std::string> seen;
    // ends() returns the full list with its statement already reset, so node() can run between the
    // entries. An id without a node row is left out, and the order is that in which the edges were
    // inserted.
    for (const auto& child : c.ends(c.has, id))
      if (seen.insert(child).second)
        if (auto n = c.node(child)) children.push_back(std::move(*n));
    // Cleared so that the lists are deduplicated separately: an id that is both a child and an
    // entry appears in both.
    seen.clear();
    for (const auto& entry : c.ends(c.about, id))
      if (seen.insert(entry).second)
        if (auto n = c.node(entry)) entries.push_back(std::move(*n));
    // One row comes back per label with its count in column 1. Three HAS and two ABOUT edges, for
    // example, sum to 5.
    sqlite3_bind_text(c.incoming, 1, id.c_str(), static_cast<int>(id.size()), SQLITE_TRANSIENT);
    int64_t incoming = 0;
    while (sqlite3_step(c.incoming) == SQLITE_ROW) incoming += sqlite3_column_int64(c.incoming, 1);
    sqlite3_reset(c.incoming);
    // The count is not part of the answer; this keeps the compiler from treating it as unused, so
    // the work stays comparable.
    benchmark::DoNotOptimize(incoming);
    Json result = Json::object();
    result["node"] = std::move(*node);
    result["children"] = std::move(children);
    result["entries"] = std::move(entries);
    return ToolCallResult::structured(result);
  }

 private:
  struct Conn {
    sqlite3* db = nullptr;
    sqlite3_stmt *by_id = nullptr, *has = nullptr, *about = nullptr, *incoming = nullptr;
    // The file is opened for reading, and without SQLite's per-connection mutex. That is allowed
    // because conn() gives each thread a connection of its own.
    explicit Conn(const std::filesystem::path& file) {
      if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) throw std::runtime_error("open");
      prepare("SELECT json FROM nodes WHERE id = ?", &by_id);
      // The two lists follow edges in opposite directions: a child is the target of a HAS edge
      // from the node, while an entry is the source of an ABOUT edge to it. Sorting by rowid keeps
      // insertion order, which the comparison of both sides depends on.
      prepare("SELECT to_id FROM edges WHERE from_id = ? AND label = 'HAS' ORDER BY rowid", &has);
      prepare("SELECT from_id FROM edges WHERE to_id = ? AND label = 'ABOUT' ORDER BY rowid", &about);
      prepare("SELECT label, count(*) FROM edges WHERE to_id = ? GROUP BY label", &incoming);
    }
    void prepare(const char* sql, sqlite3_stmt** out) {
      if (sqlite3_prepare_v2(db, sql, -1, out, nullptr) != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(db));
    }
    std::optional<Json> node(const std::string& id) {
      sqlite3_bind_text(by_id, 1, id.c_str(), static_cast<int>(id.size()), SQLITE_TRANSIENT);
      std::optional<Json> out;
      if (sqlite3_step(by_id) == SQLITE_ROW) {
        // The text belongs to SQLite and is valid until the statement is stepped or reset, so it
        // is parsed before the reset below. The length is asked for after the text, so it
        // describes the same encoding.
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(by_id, 0));
        out = Json::parse(text, text + sqlite3_column_bytes(by_id, 0));
      }
      sqlite3_reset(by_id);
      return out;
    }
    // Works for has and about alike, as both take one id and return one text column. The ids are
    // copied out before the reset makes SQLite's pointers invalid, and the reset readies the
    // statement for its next use.
    std::vector<std::string> ends(sqlite3_stmt* s, const std::string& id) {
      sqlite3_bind_text(s, 1, id.c_str(), static_cast<int>(id.size()), SQLITE_TRANSIENT);
      std::vector<std::string> out;
      while (sqlite3_step(s) == SQLITE_ROW) out.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)));
      sqlite3_reset(s);
      return out;
    }
  };
  Conn& conn() {
    // Keyed by surface because the variable belongs to the thread and not to the object: a thread
    // that served two surfaces would need a connection to each file.
    thread_local std::map<const SqliteSurface*, std::unique_ptr<Conn>> mine;
    auto& c = mine[this];
    if (!c) c = std::make_unique<Conn>(file_);
    return *c;
  }
  std::filesystem::path file_;
  std::shared_ptr<base::BlockingPool> pool_;
};

// The data directory comes first and the servers last, so on destruction the servers go before the
// files they read.
struct World {
  testing_support::TempDir dir;
  std::vector<std::string> actions;
  std::unique_ptr<kivo::mcp_server::McpServer> kivo, sqlite;

  // The graph is generated and stored once, then copied to SQLite, so both sides hold the same
  // nodes and edges. Each server gets a blocking pool of its own, so neither side's calls queue
  // behind the other's.
  explicit World(size_t n) {
    auto graph = vinrow::Graph::open(dir / "life.graph");
    if (!graph) throw std::runtime_error(graph.error().display());
    const auto fixture = bench_support::make_life_graph(n);
    bench_support::store_life_graph(*graph, fixture);
    // Requests ask for entity type action, so just the ids with the ACTION label are kept to
    // choose from.
    for (size_t i = 0; i < fixture.ids.size(); ++i)
      if (fixture.labels[i] == std::string_view("ACTION")) actions.push_back(fixture.ids[i]);
    // Has to come before the graph is moved into the SharedGraph below, as it still reads from it.
    fill_sqlite(*graph, fixture);
    kivo::tools::ToolboxContext context;
    context.data_dir = dir.path();
    context.graph = std::make_shared<vinrow::SharedGraph>(std::move(*graph));
    context.fetch = kivo::content::FetchSettings::defaults(dir.path());
    kivo = serve(kivo::tools::KivoToolSurface::create(context, std::make_shared<base::BlockingPool>()));
    sqlite = serve(std::make_shared<SqliteSurface>(dir / "worker.sqlite", std::make_shared<base::BlockingPool>()));
  }

  // Both sides go through here and so get the same options. Port 0 lets the system choose, which
  // allows the two servers to run side by side.
  static std::unique_ptr<kivo::mcp_server::McpServer> serve(std::shared_ptr<kivo::mcp_server::McpToolSurface> surface) {
    kivo::mcp_server::McpServerOptions o;
    o.workspace_surface = std::move(surface);
    o.diagnostics_to_stderr = false;
    auto server = std::make_unique<kivo::mcp_server::McpServer>(o);
    if (!server->start(0)) throw std::runtime_error("the server did not start");
    return server;
  }

  // The same nodes, each as the life graph reads it, and the same edges.
  void fill_sqlite(const vinrow::Graph& graph, const bench_support::LifeGraphFixture& f) {
    sqlite3* db = nullptr;
    sqlite3_open((dir / "worker.sqlite").c_str(), &db);
    // BEGIN puts all inserts in one transaction; otherwise each would be committed by itself,
    // which is far slower at this size. The nodes table is stored by its text key, while edges
    // keeps its rowid, which the queries sort by.
    sqlite3_exec(db,
                 "PRAGMA journal_mode=WAL; CREATE TABLE nodes (id TEXT PRIMARY KEY, json TEXT) WITHOUT ROWID;"
                 "CREATE TABLE edges (id TEXT, from_id TEXT, to_id TEXT, label TEXT);"
                 "CREATE INDEX edges_from ON edges (from_id, label); CREATE INDEX edges_to ON edges (to_id, label); BEGIN",
                 nullptr, nullptr, nullptr);
    sqlite3_stmt *node = nullptr, *edge = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO nodes VALUES (?, ?)", -1, &node, nullptr);
    sqlite3_prepare_v2(db, "INSERT INTO edges VALUES (?, ?, ?, ?)", -1, &edge, nullptr);
    auto all = graph.get_nodes();
    if (!all) throw std::runtime_error(all.error().display());
    for (const auto& n : *all) {
      // ordered_json keeps the fields in the order the node writes them, and the worker later
      // returns this stored text parsed.
      const std::string text = nlohmann::ordered_json(n).dump();
      sqlite3_bind_text(node, 1, n.id().data(), static_cast<int>(n.id().size()), SQLITE_TRANSIENT);
      sqlite3_bind_text(node, 2, text.c_str(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
      sqlite3_step(node);
      sqlite3_reset(node);
    }
    // An edge holds positions in the ids list, not ids, so both ends are looked up there. The edge
    // ids are simply e0, e1 and so on.
    for (size_t e = 0; e < f.edges.size(); ++e) {
      const std::string id = fmt::format("e{}", e);
      // The label is stored in the spelling display() gives, because the worker's queries compare
      // it with the literals HAS and ABOUT.
      const std::string label(vinrow::EdgeType::from_str(f.edges[e].label)->display());
      // SQLite numbers parameters from 1. The strings belong to the temporary list of this loop
      // and are gone before the step below, so SQLITE_TRANSIENT is needed to make SQLite take
      // copies.
      for (auto [i, text] : {std::pair{1, id}, std::pair{2, f.ids[f.edges[e].from]}, std::pair{3, f.ids[f.edges[e].to]}, std::pair{4, label}})
        sqlite3_bind_text(edge, i, text.c_str(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
      sqlite3_step(edge);
      sqlite3_reset(edge);
    }
    // Both statements are finalized first because sqlite3_close refuses a connection that still
    // has open ones.
    sqlite3_finalize(node);
    sqlite3_finalize(edge);
    // COMMIT makes the rows visible to the worker's connections, and ANALYZE gathers the
    // statistics its query planner uses.
    if (sqlite3_exec(db, "COMMIT; ANALYZE", nullptr, nullptr, nullptr) != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(db));
    sqlite3_close(db);
  }
};

// One world per size, kept for the whole process. If building it throws, the entry stays null and
// the next call tries again.
World& world(size_t n) {
  static std::map<size_t, std::unique_ptr<World>> worlds;
  auto& w = worlds[n];
  if (!w) w = std::make_unique<World>(n);
  return *w;
}

std::string get_call(const std::string& id) {
  return Json{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "tools/call"},
              {"params", {{"name", "kivo_get"}, {"arguments", {{"entity_type", "action"}, {"id", id}}}}}}
      .dump();
}

// The ids of the answer's node, children and entries, in order.
std::vector<std::string> answer_ids(const std::string& body) {
  // A reply may be plain JSON or an event stream. In the second case the JSON starts six
  // characters after the start of "data: " and ends at the line break: in a body of "data: {}" and
  // a newline, the length is 8 - 0 - 6 = 2.
  const auto data = body.find("data: ");
  const Json res = Json::parse(data == std::string::npos ? body : body.substr(data + 6, body.find('\n', data) - data - 6));
  const Json& s = res.at("result").at("structuredContent");
  std::vector<std::string> out{s.at("node").at("id").get<std::string>()};
  for (const char* list : {"children", "entries"}) {
    // The list's name goes in as a separator, so a node moved between the lists shows up: {a,
    // children, b, entries} differs from {a, children, entries, b}.
    out.push_back(list);
    for (const auto& x : s.at(list)) out.push_back(x.at("id").get<std::string>());
  }
  return out;
}

// The values travel through the benchmark's integer arguments and are cast back in BM_PointRead.
enum Side { kKivo = 0, kSqlite = 1 };
enum Call { kPing = 0, kGet = 1 };

void BM_PointRead(benchmark::State& state) {
  const auto side = static_cast<Side>(state.range(0));
  const auto what = static_cast<Call>(state.range(1));
  const size_t n = static_cast<size_t>(state.range(2));
  World* w = nullptr;
  // A failure while building the world is turned into a skipped run, so the remaining benchmarks
  // can still go on.
  try {
    w = &world(n);
  } catch (const std::exception& e) {
    return state.SkipWithError(e.what());
  }
  // Both clients are connected even though one is timed, because the comparison below needs an
  // answer from each side.
  mcp_bench::LoadClient kivo(w->kivo->port(), "/kivo/mcp"), sqlite(w->sqlite->port(), "/kivo/mcp");
  if (!kivo.initialize() || !sqlite.initialize()) return state.SkipWithError("initialize");
  // Both sides once on several nodes, before timing; this also publishes the life graph.
  for (size_t i = 0; i < 16; ++i) {
    // Stepping by 131 spreads the sixteen samples over the list; with 1,000 actions they start at
    // 0, 131 and 262. The remainder keeps the index in range.
    const std::string call = get_call(w->actions[i * 131 % w->actions.size()]);
    auto a = kivo.post(call), b = sqlite.post(call);
    if (a.result_int() != 200 || b.result_int() != 200 || answer_ids(a.body()) != answer_ids(b.body()))
      return state.SkipWithError("the two sides answer differently");
  }
  mcp_bench::LoadClient& client = side == kKivo ? kivo : sqlite;
  size_t i = 0;
  for (auto _ : state) {
    // A large prime step makes successive calls read nodes far apart: with 1,000 actions the
    // indexes go 0, 919, 838. Unless the count is a multiple of 7,919, every action is visited
    // before one repeats. A ping leaves i alone.
    const std::string body = what == kPing ? std::string(R"({"jsonrpc":"2.0","id":1,"method":"ping"})") : get_call(w->actions[i++ * 7919 % w->actions.size()]);
    auto res = client.post(body);
    if (res.result_int() != 200) return state.SkipWithError("call failed");
  }
  state.SetLabel(fmt::format("{} {} at {} nodes", side == kKivo ? "life graph" : "SQLite worker (baseline)", what == kPing ? "ping" : "kivo_get", n));
}

// The order of the names and values must match range(0), range(1) and range(2) above. Two sizes,
// two calls and two sides make eight runs, with both sides of a pair next to each other in the
// output.
void point_args(benchmark::internal::Benchmark* b) {
  b->ArgNames({"side", "call", "nodes"});
  for (int64_t n : {10'000, 100'000})
    for (int call : {kPing, kGet})
      for (int side : {kKivo, kSqlite}) b->Args({side, call, n});
  b->Unit(benchmark::kMicrosecond)->MinTime(1.0);
}
BENCHMARK(BM_PointRead)->Apply(point_args);

}  // namespace
