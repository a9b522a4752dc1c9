// Quitting as a user of a desktop without a system tray does it (Xvfb has none): the desktop's Quit
// key, the Quit in the window (Attic > General) and the window's close button each end the
// process the way the tray's Quit does: the database is written out (no write-ahead log is left
// beside it) and the server the application started is stopped.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "app_session.hpp"
#include "testing/processes.hpp"
#include "testing/wait.hpp"

namespace {

using namespace app_e2e;

bool alive(pid_t pid) { return testing_support::process_running(pid); }

struct QuitWay {
  const char* name;
  std::function<void(AppSession&)> quit;
};

// The Attic's General section, open (its first section).
void openGeneral(AppSession& app) {
  ASSERT_TRUE(app.openAtticSection("General")) << "the Attic did not open at General";
  ASSERT_TRUE(app.waitFor(byName("quitButton")));
}

TEST(QuitE2E, TheQuitKeyTheWindowsQuitAndTheCloseButtonQuitAsTheTrayDoes) {
  const QuitWay ways[] = {
      {"ctrl_q", [](AppSession& app) { ASSERT_TRUE(app.pressOnDisplay("ctrl+q")) << "xdotool did not press the keys"; }},
      {"attic_quit",
       [](AppSession& app) {
         openGeneral(app);
         // Without a tray the Attic says what closing the window does: in full screen (as Kivo
         // launches by default) it leaves it first, and the next close quits.
         const std::string closing = "Closing the window now leaves full screen; closing it again quits Kivo.";
         EXPECT_TRUE(app.waitForText({{"type", "QQuickText"}, {"text", closing}}, closing));
         app.shot("general");
         ASSERT_TRUE(app.click(byName("quitButton")));
       }},
      {"close_button",
       [](AppSession& app) {
         // A window in full screen (as Kivo launches by default) leaves it at the first close; the
         // next one quits.
         ASSERT_TRUE(app.request({{"op", "close"}}).value("ok", false));
         if (app.waitForExit(5s)) return;
         ASSERT_TRUE(app.request({{"op", "close"}}).value("ok", false));
       }},
  };
  for (const QuitWay& way : ways) {
    SCOPED_TRACE(way.name);
    AppSession app;
    const std::filesystem::path pidFile = app.home() / "server.pid";
    ASSERT_EQ(app.start(), std::nullopt);
    // A server the application starts: an integration connected through the local command API.
    const auto [added, row] = app.cli("POST", "/integrations/",
                                      {{"name", "Probe"},
                                       {"slug", "probe"},
                                       {"transport", "stdio"},
                                       {"transport_config", {{"command", FAKE_MCP_SERVER}, {"args", {"--pid-file", pidFile.string()}}}}});
    ASSERT_EQ(added, 200) << row.dump();
    const std::string id = row.contains("data") ? row["data"].value("id", "") : row.value("id", "");
    ASSERT_FALSE(id.empty()) << row.dump();
    const auto [connected, answer] = app.cli("POST", "/integrations/" + id + "/connect/stdio", Json::object());
    ASSERT_EQ(connected, 200) << answer.dump();
    pid_t server = -1;
    ASSERT_TRUE(testing_support::eventually([&] {
      std::ifstream in(pidFile);
      return static_cast<bool>(in >> server) && server > 0;
    }, 20s));
    ASSERT_TRUE(alive(server));
    const std::filesystem::path db = app.dataRoot() / "kivo.db";
    ASSERT_TRUE(std::filesystem::exists(db)) << "no kivo.db in the data root";

    way.quit(app);
    const auto ended = app.waitForExit(60s);
    ASSERT_TRUE(ended) << "the application did not quit; its log:\n" << app.log();
    EXPECT_TRUE(ended->success()) << ended->to_string() << "\n" << app.log();
    EXPECT_TRUE(testing_support::eventually([&] { return !alive(server); }, 10s)) << "the server it started runs on";
    // Every write reached the database file itself: its write-ahead log was folded in and removed.
    std::error_code ec;
    EXPECT_FALSE(std::filesystem::exists(db.string() + "-wal", ec) && std::filesystem::file_size(db.string() + "-wal", ec) > 0)
        << "the database's write-ahead log was left behind";
  }
}

}  // namespace
