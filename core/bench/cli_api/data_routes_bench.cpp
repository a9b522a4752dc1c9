// Two data routes through the real server (loopback HTTP, keep-alive) against the same store calls
// made directly on a pooled connection, in one run: the newest 200 of 100,000 items of a session,
// and a text search (first page of 50) in 10,000 cached registry servers. Each route's data is
// checked equal to the direct call's JSON once before timing.
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <nlohmann/json.hpp>

#include "core/cli_api/cli.hpp"
#include "core/config/config.hpp"
#include "core/credentials/store.hpp"
#include "core/db/party/store.hpp"
#include "core/integration/manager.hpp"
#include "core/mcp_server/server.hpp"
#include "testing/temp_dir.hpp"

namespace {

using namespace kivo;
using nlohmann::ordered_json;

constexpr int kItems = 100'000;
constexpr int kServers = 10'000;
// Goes into the URL as it stands, so it must need no escaping. Of the texts filled in below, it
// occurs only in the descriptions of one server in ten, which makes 1,000 of 10,000.
const std::string kQuery = "tool";

// The server is declared after what it uses and is therefore destroyed first. The credential store
// is shared between the API and the direct calls.
struct Fixture {
  testing_support::TempDir dir;
  std::optional<db::KivoDbPool> pool;
  std::shared_ptr<credentials::CredentialStore> store = std::make_shared<credentials::MemoryCredentialStore>();
  std::shared_ptr<cli_api::CliApi> api;
  std::unique_ptr<mcp_server::McpServer> server;
  std::string session;
  uint16_t port = 0;

  Fixture() {
    (void)config::ensure_directory_structure(dir.path());
    auto cfg = config::new_config();
    (void)config::write_config(dir.path(), cfg);
    pool.emplace(*db::KivoDbPool::open(dir.path() / "kivo.db"));
    {
      // The connection is held for this block only and goes back to the pool before the API and
      // the server start.
      auto db = pool->get();
      session = db::party::create_conversation(*db, std::string("bench"), std::nullopt, db::party::Visibility::normal)->id;
      // Each append is a transaction of its own; the fill does not wait for the disk.
      (void)db->conn().exec("PRAGMA synchronous = OFF");
      // Writes "message 0" to "message 99999", so the newest 200 are numbers 99800 to 99999.
      for (int i = 0; i < kItems; ++i) {
        (void)db::party::add_message_item(*db, session, std::nullopt, db::party::ItemRole::user, "message " + std::to_string(i),
                                          std::nullopt, std::nullopt, std::nullopt);
      }
      (void)db->conn().exec("PRAGMA synchronous = NORMAL");
      std::vector<integration::RegistryEntry> entries;
      for (int i = 0; i < kServers; ++i) {
        integration::RegistryEntry e;
        e.name = "io.example/server-" + std::to_string(i);
        e.title = "Server " + std::to_string(i);
        // Numbers 0, 10, 20 and so on get the text the search looks for; the others must not
        // contain it.
        e.description = i % 10 == 0 ? "A tool server" : "A plain server";
        e.repository_url = "https://github.com/owner" + std::to_string(i % 100) + "/repo";
        e.categories = "data,files";
        e.updated_at = "2025-01-01T00:00:00Z";
        entries.push_back(std::move(e));
      }
      integration::IntegrationManager m(db->conn(), *store);
      (void)m.upsert_registry_entries(entries);
    }
    cli_api::CliState state{
        .data_dir = dir.path(), .db = *pool, .config = std::make_shared<config::SharedConfig>(cfg), .credentials = store};
    api = *cli_api::CliApi::start(std::move(state));
    server = std::make_unique<mcp_server::McpServer>(mcp_server::McpServerOptions{.cli_router = api, .diagnostics_to_stderr = false});
    (void)server->start(0);
    port = server->port();
  }

  // The route is called without a limit, so the 200 here has to match the page size the route uses
  // by itself. If that changes, the comparison in run_route fails.
  ordered_json direct_messages() {
    auto db = pool->get();
    return db::party::to_json(*db::party::get_items(*db, session, 200));
  }
  // The 50 and 0 are the page size and offset; the URL carries only the query, so they must match
  // the route's defaults. Starting from an explicit array makes an empty result render as [] and
  // not as null.
  ordered_json direct_search() {
    auto db = pool->get();
    integration::IntegrationManager m(db->conn(), *store);
    auto rows = m.get_registry_entries(kQuery, std::nullopt, std::nullopt, 50, 0);
    ordered_json out = ordered_json::array();
    for (const auto& e : *rows) out.push_back(integration::to_json(e));
    return out;
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

// Takes the direct call as a member pointer, so the data the route is checked against comes from
// the same function that run_direct times.
void run_route(benchmark::State& state, const std::string& path, ordered_json (Fixture::*direct)()) {
  Fixture& f = fixture();
  httplib::Client client("127.0.0.1", f.port);
  client.set_keep_alive(true);
  const httplib::Headers headers{{"Authorization", "Bearer " + f.api->token()}};
  // This request is not timed. It also opens the connection that the loop then keeps using.
  auto first = client.Get(path, headers);
  const ordered_json expected = (f.*direct)();
  // Messages give 200 rows and the search gives 50. Checking the size first stops two equally
  // empty answers from passing as a match.
  if (expected.size() != 200 && expected.size() != 50) {
    state.SkipWithError("the fixture is not filled");
    return;
  }
  // The tests run left to right, so the body is parsed only after a 200. A "data" key that is
  // absent reads as null and therefore differs. Since ordered_json keeps objects in insertion
  // order, a different key order counts as a difference too.
  if (!first || first->status != 200 || ordered_json::parse(first->body)["data"] != expected) {
    state.SkipWithError("the route's data differs from the direct call");
    return;
  }
  for (auto _ : state) {
    auto r = client.Get(path, headers);
    if (!r || r->status != 200) state.SkipWithError("request failed");
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(state.iterations());
}

// Checkout, query, conversion and rendering are all inside the loop, so what the route adds on top
// is mainly HTTP and routing.
void run_direct(benchmark::State& state, ordered_json (Fixture::*direct)()) {
  Fixture& f = fixture();
  for (auto _ : state) {
    // The direct side also renders its JSON text, as the route must.
    auto text = (f.*direct)().dump();
    benchmark::DoNotOptimize(text);
  }
  state.SetItemsProcessed(state.iterations());
}

// Calling fixture() for the session id builds the whole store here, ahead of the timed loop.
void BM_RouteMessages200Of100k(benchmark::State& s) {
  run_route(s, "/cli/party/sessions/" + fixture().session + "/messages", &Fixture::direct_messages);
}
void BM_DirectMessages200Of100k(benchmark::State& s) { run_direct(s, &Fixture::direct_messages); }
void BM_RouteRegistrySearch10k(benchmark::State& s) { run_route(s, "/cli/integrations/registry?query=" + kQuery, &Fixture::direct_search); }
void BM_DirectRegistrySearch10k(benchmark::State& s) { run_direct(s, &Fixture::direct_search); }

// Wall time counts the server's threads too; the client's CPU time alone would leave out most of a
// request.
BENCHMARK(BM_RouteMessages200Of100k)->UseRealTime();
BENCHMARK(BM_DirectMessages200Of100k)->UseRealTime();
BENCHMARK(BM_RouteRegistrySearch10k)->UseRealTime();
BENCHMARK(BM_DirectRegistrySearch10k)->UseRealTime();

}  // namespace
