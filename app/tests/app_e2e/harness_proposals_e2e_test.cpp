// A registry change that waits for the user, as a person meets it: Claude Code (a program run
// directly, with no server address) offered a WebSocket server shows in Attic > Harness as rows of
// old and new values; Accept All writes them, and the harness then connects to the accepted
// address.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

#include "app_session.hpp"
#include "testing/fake_ws_server.hpp"
#include "testing/wait.hpp"

namespace {

using namespace app_e2e;

// A harness server that answers the initialize handshake and then listens.
void serveInitialize(testing_support::FakeWsPeer& p) {
  auto first = p.read();
  if (!first) return;
  p.send_text(Json{{"id", Json::parse(*first).value("id", 0)}, {"result", Json::object()}}.dump());
  while (p.read(std::chrono::seconds(10))) {
  }
}

// Runs one statement on the stopped application's kivo.db; SQLite's message when it fails.
std::string runSql(const std::filesystem::path& db, const std::string& statement) {
  sqlite3* handle = nullptr;
  if (sqlite3_open(db.c_str(), &handle) != SQLITE_OK) {
    std::string why = handle ? sqlite3_errmsg(handle) : "cannot open";
    sqlite3_close(handle);
    return why;
  }
  char* error = nullptr;
  const int rc = sqlite3_exec(handle, statement.c_str(), nullptr, nullptr, &error);
  std::string why = rc == SQLITE_OK ? "" : (error ? error : "failed");
  sqlite3_free(error);
  sqlite3_close(handle);
  return why;
}

TEST(HarnessProposalsE2E, AProposalIsShownInAtticHarnessAndAcceptedByAClick) {
  testing_support::FakeWsServer server(serveInitialize);
  AppSession app;
  const auto failed = app.start();
  ASSERT_FALSE(failed) << *failed;

  // What a registry answer leaves for a harness already on this machine, written while the app is
  // stopped as the synchronisation writes it.
  const std::string proposal = Json{{"transport", "websocket"}, {"host", "127.0.0.1"}, {"port", server.port()}}.dump();
  std::string written = "not run";
  ASSERT_FALSE(app.restart(true, [&] {
    written = runSql(app.dataRoot() / "kivo.db",
                     "INSERT INTO harness_proposals (harness_id, proposal, updated_at) VALUES ('claude-code', '" + proposal +
                         "', '2026-01-01T00:00:00Z')");
  }));
  ASSERT_EQ(written, "");
  EXPECT_EQ(server.accepted(), 0) << "a proposal is never connected before it is accepted";

  ASSERT_TRUE(app.click(byName("atticTab")));
  ASSERT_TRUE(app.waitFor(byName("atticHeader")));
  ASSERT_TRUE(app.click({{"type", "QQuickText"}, {"text", "Harness"}}));
  ASSERT_TRUE(app.click(byName("harnessTab_claude-code")));
  ASSERT_TRUE(app.waitForText(byName("proposalValues"), "process -> websocket")) << app.log();
  Json rows = byName("proposalValues");
  rows["all"] = true;
  const auto shown = app.waitFor(rows, [](const Json& items) { return items.size() == 3; });
  ASSERT_TRUE(shown);
  EXPECT_EQ((*shown).value("text", ""), "process -> websocket");
  EXPECT_EQ(app.find(rows)[1].value("text", ""), "None -> 127.0.0.1");
  EXPECT_EQ(app.find(rows)[2].value("text", ""), "None -> " + std::to_string(server.port()));
  // Once the Attic has slid all the way in.
  EXPECT_TRUE(app.waitFor(byName("atticHeader"), [](const Json& items) { return !items.empty() && items[0].value("y", -1.0) >= 0.0; }));
  app.shot("harness_proposal");

  ASSERT_TRUE(app.click(byName("acceptAllProposals")));
  EXPECT_TRUE(server.wait_accepted(1, std::chrono::seconds(30))) << app.log();
  Json block = byName("harnessProposals");
  block["all"] = true;
  EXPECT_TRUE(app.waitFor(block, [](const Json& items) { return !items.empty() && !items[0].value("visible", true); }))
      << "the accepted proposal is gone";
  app.shot("harness_proposal_accepted");
}

}  // namespace
