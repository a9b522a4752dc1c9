// The coding-agent programs in a party, used as a new user uses them: a fresh home and data root,
// the pinned programs of testing/npm on PATH, each pointed at the loopback fake model API the way
// its own documentation configures it. The shipped agent of each program is seated from the
// party's picker by clicks alone and sent a message from the universal input; its reply must reach
// the party (through its share tool) or its private thread, and a program that is not signed in
// must say so in the party at once.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <fstream>
#include <sstream>
#include <thread>

#include <httplib.h>

#include "app_session.hpp"
#include "testing/free_port.hpp"
#include "testing/port_turn.hpp"
#include "testing/processes.hpp"
#include "testing/wait.hpp"

namespace app_e2e {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

fs::path npmBin() { return fs::path(KIVO_SOURCE_DIR) / "testing/npm/node_modules/.bin"; }

// Whether something accepts connections on the loopback port.
bool listening(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool accepted = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return accepted;
}

// Both test binaries that start Codex on 4500 (this one and the core's) take their turns on one
// file of the build folder: a turn held here keeps a second holder, as another process's would be,
// waiting, and the next one is had once it ends.
TEST(PortTurnLock, LivesInTheBuildFolder) {
  const fs::path file = testing_support::PortTurn::lock_file(4500);
  EXPECT_EQ(file.filename(), "kivo-port-4500.lock");
  EXPECT_TRUE(fs::is_regular_file(file.parent_path() / "CMakeCache.txt")) << file << " is not in a build folder";
  EXPECT_TRUE(fs::exists(file.parent_path() / "app/tests/app_e2e")) << file;
  EXPECT_TRUE(fs::exists(file.parent_path() / "core")) << file;
  // A port no test starts anything on, so the check never waits for a real turn.
  constexpr int kPort = 9;
  {
    testing_support::PortTurn first(kPort, 5s);
    ASSERT_TRUE(first.held());
    EXPECT_TRUE(fs::is_regular_file(testing_support::PortTurn::lock_file(kPort)));
    const auto asked = Clock::now();
    testing_support::PortTurn second(kPort, 300ms);
    EXPECT_FALSE(second.held());
    EXPECT_GE(Clock::now() - asked, 300ms);
  }
  testing_support::PortTurn next(kPort, 5s);
  EXPECT_TRUE(next.held());
}

class HarnessAgentE2E : public ::testing::Test {
 protected:
  // What every program needs on this machine, set before the application starts: the programs on
  // PATH, temporary files inside the session, no outside traffic. Each test adds its program's own
  // settings, then calls `start`.
  void SetUp() override {
    for (const char* program : {"claude", "codex", "opencode"})
      ASSERT_TRUE(fs::exists(npmBin() / program)) << program << " is not installed in testing/npm (scripts/test-deps.sh)";
    const char* path = std::getenv("PATH");
    app.setEnv("PATH", npmBin().string() + ":" + (path ? path : "/usr/bin:/bin"));
    fs::create_directories(tmp());
    app.setEnv("TMPDIR", tmp().string());
    // Claude Code: the one switch that stops every request beyond the model API.
    app.setEnv("CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC", "1");
    // As a person runs the application: the programs reach the party's tools on its own MCP server
    // (the session's other tests point this elsewhere).
    app.unsetEnv("KIVO_PARTY_MCP_PORT");
    // Nothing of the machine's own sign-ins reaches the programs.
    for (const char* name : {"ANTHROPIC_API_KEY", "ANTHROPIC_AUTH_TOKEN", "OPENAI_API_KEY", "CODEX_HOME", "OPENCODE_CONFIG",
                             "OPENCODE_SERVER_USERNAME", "OPENCODE_SERVER_PASSWORD", "ENABLE_TOOL_SEARCH"})
      app.unsetEnv(name);
  }

  void start() {
    const auto failed = app.start();
    ASSERT_FALSE(failed) << *failed;
  }
  fs::path tmp() const { return app.home().parent_path() / "tmp"; }

  // The agent the shipped catalog gives the harness program: its id and name, from the roster the
  // command line lists (no other agent exists on a fresh data root).
  std::optional<std::pair<std::string, std::string>> shippedAgent(const std::string& harnessId) {
    const auto [status, agents] = app.cli("GET", "/agents/");
    EXPECT_EQ(status, 200) << agents.dump();
    for (const Json& agent : agents.value("data", Json::array()))
      if (agent.value("harness_id", Json()) == harnessId) return std::pair{agent.value("id", ""), agent.value("name", "")};
    ADD_FAILURE() << "the shipped catalog gives no agent on the harness " << harnessId << "; the roster: " << agents.dump();
    return std::nullopt;
  }

  // Starts the application and seats the shipped agent of the harness in a fresh party; the agent
  // (id, name) is `seated`.
  void startAndSeat(const std::string& harnessId) {
    ASSERT_NO_FATAL_FAILURE(start());
    const auto agent = shippedAgent(harnessId);
    ASSERT_TRUE(agent);
    seated = *agent;
    ASSERT_NO_FATAL_FAILURE(seatInAFreshParty(agent->first, agent->second));
  }

  // Claude Code's model, asked `asked`, starts two subagents in the background, A and B, each told
  // to make its file ("SUBAGENT-A make the file"); the turn's stream ends as `ending` says.
  void pushTwoBackgroundSubagents(const std::string& asked, const std::string& ending = {}) {
    for (const char* name : {"A", "B"})
      app.modelApi().push({.tool_name = "Agent",
                           .tool_input_json = Json{{"description", std::string("Make file ") + name},
                                                   {"prompt", std::string("SUBAGENT-") + name + " make the file"},
                                                   {"subagent_type", "general-purpose"},
                                                   {"run_in_background", true}}
                                                  .dump(),
                           .only_when = asked,
                           .tool_ending = ending});
  }

  // Starts the application and seats the shipped agents of Claude Code, Codex and OpenCode, in that
  // order, in a fresh party; their (id, name) in `agents`.
  void startAndSeatEveryProgram(std::vector<std::pair<std::string, std::string>>& agents) {
    ASSERT_NO_FATAL_FAILURE(start());
    for (const char* harness : {"claude-code", "codex", "opencode"}) {
      const auto agent = shippedAgent(harness);
      ASSERT_TRUE(agent);
      agents.push_back(*agent);
    }
    ASSERT_NO_FATAL_FAILURE(seatInAFreshParty(agents[0].first, agents[0].second));
    for (size_t i = 1; i < agents.size(); ++i) ASSERT_TRUE(app.seatFromPicker(agents[i].first, agents[i].second));
  }

  // Opens the party with a first message (nobody is seated yet, so no one answers it) and seats the
  // agent from the participants' picker.
  void seatInAFreshParty(const std::string& id, const std::string& name) {
    ASSERT_TRUE(app.sendFromConsole("Who is there?"));
    ASSERT_TRUE(app.waitFor({{"name", "label"}, {"text", "Add agent"}}, [](const Json& items) { return items.size() >= 2; }))
        << "the party did not open";
    ASSERT_TRUE(app.seatFromPicker(id, name)) << "the party shows no seat of " << name;
    app.shot("seated");
  }

  // The texts the conversation shows (their sources: the items hold rich text), then its system lines.
  std::vector<std::string> conversation() {
    std::vector<std::string> out;
    const size_t n = app.find(byName("messageText")).size();
    for (size_t i = 0; i < n; ++i) {
      const Json source = app.request({{"op", "get"}, {"name", "messageText"}, {"index", i}, {"property", "markdown"}});
      out.push_back(source.value("value", std::string()));
    }
    // The session's own lines (a turn that failed is kept as one).
    const size_t lines = app.find(byName("systemText")).size();
    for (size_t i = 0; i < lines; ++i) {
      const Json line = app.request({{"op", "get"}, {"name", "systemText"}, {"index", i}, {"property", "text"}});
      out.push_back(line.value("value", std::string()));
    }
    return out;
  }
  // Waits until the conversation shows a message holding `text`; what it showed when it did not.
  ::testing::AssertionResult conversationShows(const std::string& text, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    std::vector<std::string> shown;
    for (;;) {
      shown = conversation();
      for (const std::string& message : shown)
        if (message.find(text) != std::string::npos) return ::testing::AssertionSuccess();
      if (Clock::now() >= deadline) break;
      std::this_thread::sleep_for(200ms);
    }
    auto failure = ::testing::AssertionFailure() << "after " << limit.count() << " ms the conversation shows no \"" << text
                                                 << "\"; it shows:";
    for (const std::string& message : shown) failure << "\n  | " << message;
    return failure << "\nthe application's log:\n" << app.log();
  }

  // What the model API was asked on `path`: per request, the tools it offered and whether it
  // carried a tool's result (a failure names them).
  std::string requestsTo(const std::string& path) {
    std::string out;
    for (const std::string& body : app.modelApi().bodies(path)) {
      const Json request = Json::parse(body, nullptr, false);
      out += "\n  request: tools";
      for (const Json& tool : request.value("tools", Json::array()))
        out += " " + (tool.contains("function") ? tool["function"].value("name", "?") : tool.value("name", "?"));
      if (body.find("tool_result") != std::string::npos || body.find("function_call_output") != std::string::npos ||
          body.find("\"role\":\"tool\"") != std::string::npos)
        out += "; carries a tool result";
    }
    return out.empty() ? "\n  (no request)" : out;
  }

  // Settings > Harness, the program's tab (its label in the tab bar, not a seat or card of that
  // name elsewhere on screen), until the panel shows the item `shows`. A click made while the
  // drawer still slides in misses: it is made again.
  void openHarnessPanel(const std::string& program, const Json& shows) {
    ASSERT_TRUE(app.click(byName("atticTab")));
    ASSERT_TRUE(app.waitFor(byName("atticHeader"), [](const Json& items) { return !items.empty() && items[0].value("y", -1.0) >= 0.0; }))
        << "the Attic did not open";
    ASSERT_TRUE(app.click({{"type", "QQuickText"}, {"text", "Harness"}}));
    for (int attempt = 0; attempt < 3 && app.find(shows).empty(); ++attempt) {
      std::optional<Json> tab;
      testing_support::eventually([&] {
        const Json tabs = app.find(byName("tabs"));
        for (const Json& label : app.find({{"type", "QQuickText"}, {"text", program}}))
          if (!tabs.empty() && inside(label, tabs[0])) tab = label;
        return tab.has_value();
      }, 20s);
      ASSERT_TRUE(tab) << "the Harness section has no tab " << program;
      ASSERT_TRUE(app.clickOn(*tab));
      testing_support::eventually([&] { return !app.find(shows).empty(); }, 5s);
    }
    app.shot(program + "_panel");
    ASSERT_FALSE(app.find(shows).empty()) << "the " << program << " panel shows no " << shows.dump();
  }

  // Opens the seat's private thread with a click on its card.
  void openPrivateThread(const std::string& name) {
    const auto columns = app.waitFor(byName("gallery_participant"));
    ASSERT_TRUE(columns);
    std::optional<Json> card;
    for (const Json& item : app.find({{"name", "name"}, {"text", name}}))
      if (inside(item, *columns)) card = item;
    ASSERT_TRUE(card) << "no seat of " << name;
    ASSERT_TRUE(app.clickOn(*card));
  }

  // Codex's own configuration (~/.codex/config.toml, github.com/openai/codex docs/config.md): the
  // fake as a Responses provider whose key is in the environment, asking as `approval` says (by
  // default never), and `more` lines.
  void writeCodexSettings(const std::string& more = "", const std::string& approval = "never") {
    fs::create_directories(app.home() / ".codex");
    std::ofstream(app.home() / ".codex" / "config.toml")
        << "model = \"gpt-5.5\"\nmodel_provider = \"fake\"\napproval_policy = \"" << approval << "\"\n" << more
        << "[features]\nplugins = false\n[analytics]\nenabled = false\n"
           "[model_providers.fake]\nname = \"fake\"\nbase_url = \""
        << app.modelApi().base_url() << "/v1\"\nwire_api = \"responses\"\nenv_key = \"FAKE_API_KEY\"\n";
    app.setEnv("FAKE_API_KEY", "dummy");
  }

  // OpenCode's own configuration (opencode.ai/docs/config, providers): the fake as an
  // OpenAI-compatible provider under the id of the shipped agent's provider, serving the agent's
  // model (the seat's model is the turn's), and another model as the default. At every start
  // OpenCode tries to install a plugin package: a registry that answers 404 at once.
  // The shipped OpenCode harness listens on the program's documented port too: every test that seats
  // OpenCode takes its turn there (after the Codex port's, where it takes both).
  void writeOpenCodeSettings() {
    openCodePortTurn.emplace(4096);
    ASSERT_TRUE(openCodePortTurn->held()) << "no turn at port 4096 within 240 s";
    ASSERT_FALSE(listening(4096)) << "another program listens on port 4096, where the shipped OpenCode harness's server listens";
    const fs::path config = app.home().parent_path() / "config" / "opencode" / "opencode.json";
    fs::create_directories(config.parent_path());
    std::ofstream(config) << Json{{"provider", {{"anthropic", {{"npm", "@ai-sdk/openai-compatible"}, {"name", "Fake"},
                                                                 {"options", {{"baseURL", app.modelApi().base_url() + "/v1"}, {"apiKey", "dummy"}}},
                                                                 {"models", {{"fake-model", {{"name", "Fake Model"}}},
                                                                             {"claude-sonnet-4-5", {{"name", "Seat Model"}}}}}}}}},
                                  {"model", "anthropic/fake-model"}}
                                 .dump();
    app.setEnv("OPENCODE_DISABLE_MODELS_FETCH", "1");
    app.setEnv("npm_config_registry", npmRegistry.base_url());
  }
  testing_support::FakeBackend npmRegistry;

  static bool running(const fs::path& marker) { return testing_support::some_process_runs(marker.string()); }
  // Clicks `stop` while Codex's and OpenCode's commands (`codexLater`, `openLater`, each waiting
  // for `goOn`) run: the stop's line comes and both commands go (how long each took after the
  // click is printed, under `label`), no message says anything failed or may go on, and once let
  // go neither command makes its later file.
  void expectStopEndsBothCommands(const Json& stop, const fs::path& codexLater, const fs::path& openLater, const fs::path& goOn,
                                  const std::string& label) {
    app.shot("all_at_work");
    EXPECT_TRUE(clickStopAndTime(stop, codexLater, openLater, label));
    app.shot("stopped");
    for (const std::string& message : conversation()) {
      EXPECT_EQ(message.find("failed"), std::string::npos) << message;
      EXPECT_EQ(message.find("may finish"), std::string::npos) << message;
    }
    // Let go, a command still there would make its later file within a few of its looks.
    std::ofstream(goOn).put('\n');
    std::this_thread::sleep_for(2s);
    EXPECT_FALSE(fs::exists(codexLater));
    EXPECT_FALSE(fs::exists(openLater));
  }
  // The click and the waits of expectStopEndsBothCommands: up to 30 s for the line and for each
  // command to be gone. Whether all three came.
  bool clickStopAndTime(const Json& stop, const fs::path& codexLater, const fs::path& openLater, const std::string& label) {
    const auto clicked = Clock::now();
    if (!app.clickOn(stop)) return false;
    std::optional<Clock::duration> line, codexGone, openGone;
    const auto deadline = clicked + 30s;
    while ((!line || !codexGone || !openGone) && Clock::now() < deadline) {
      if (!codexGone && !running(codexLater)) codexGone = Clock::now() - clicked;
      if (!openGone && !running(openLater)) openGone = Clock::now() - clicked;
      if (!line && std::ranges::any_of(conversation(), [](const std::string& m) { return m.starts_with("Stopped by you: "); }))
        line = Clock::now() - clicked;
      std::this_thread::sleep_for(10ms);
    }
    const auto ms = [](const std::optional<Clock::duration>& d) {
      return d ? std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(*d).count()) : std::string("never");
    };
    std::cout << "[timing] " << label << "Stop to the line " << ms(line) << " ms, to Codex's command gone " << ms(codexGone)
              << " ms, to OpenCode's " << ms(openGone) << " ms" << std::endl;
    return line && codexGone && openGone;
  }

  // The shipped Codex harness listens on the program's documented port, so the tests that start it
  // take turns: the turn is declared before the app, so it is let go only once the app, and the
  // server it launched, have stopped.
  void takeShippedCodexPort() {
    portTurn.emplace(4500);
    ASSERT_TRUE(portTurn->held()) << "no turn at port 4500 within 240 s";
    ASSERT_FALSE(listening(4500)) << "another program listens on port 4500, where the shipped Codex harness's server listens";
  }
  std::optional<testing_support::PortTurn> portTurn;
  std::optional<testing_support::PortTurn> openCodePortTurn;
  AppSession app;
  std::pair<std::string, std::string> seated;
};

// The shipped Claude Code agent, signed in with an API key of the user's environment: its turn calls
// the party's share tool, which puts its words in the party's feed.
TEST_F(HarnessAgentE2E, ClaudeCodeSeatedFromThePickerSharesItsReplyToTheParty) {
  app.setEnv("ANTHROPIC_API_KEY", "dummy");
  const std::string reply = "Claude Code here, sharing with the party.";
  // The party's tools are in the request only when the program is told not to defer them.
  app.modelApi().push({.tool_input_json = Json{{"content", reply}}.dump(), .tool_ending = "share_to_party"});
  app.modelApi().set_default_text("Shared.");
  ASSERT_NO_FATAL_FAILURE(startAndSeat("claude-code"));
  const auto sent = Clock::now();
  ASSERT_TRUE(app.sendFromConsole("Hello, Claude Code"));
  EXPECT_TRUE(conversationShows(reply, 60s)) << "the model API was asked:" << requestsTo("/v1/messages");
  app.shot("reply_in_the_feed");
  EXPECT_LT(Clock::now() - sent, 60s);
  const auto requests = app.modelApi().bodies("/v1/messages");
  ASSERT_FALSE(requests.empty()) << "no request reached the model API\n" << app.log();
  EXPECT_NE(requests.front().find("Hello, Claude Code"), std::string::npos) << requests.front();
  EXPECT_NE(requests.front().find("share_to_party"), std::string::npos) << "the party's tools were not offered to the model";
  // The agent's own model, not the program's default.
  EXPECT_NE(requests.front().find(R"("model":"claude-sonnet-4-5")"), std::string::npos) << requests.front().substr(0, 400);
}

// The party's Stop, pressed while Claude Code is mid-answer: the program takes its interrupt, the
// button goes, the session says who was stopped, and the answer never comes.
TEST_F(HarnessAgentE2E, StopInThePartyInterruptsClaudeCodeMidAnswer) {
  app.setEnv("ANTHROPIC_API_KEY", "dummy");
  std::string slow;
  for (int i = 0; i < 300; ++i) slow += "word ";
  app.modelApi().push({.text = slow + "never shown", .pieces = 300, .pause = 100ms});
  app.modelApi().set_default_text("never shown either");
  ASSERT_NO_FATAL_FAILURE(startAndSeat("claude-code"));
  EXPECT_TRUE(app.find(byName("stopRound")).empty() ||
              !app.find(byName("stopRound"))[0].value("visible", false))
      << "a Stop shows with nothing running";
  ASSERT_TRUE(app.sendFromConsole("Take your time"));
  const auto stop = app.waitFor(byName("stopRound"), [](const Json& items) { return !items.empty() && items[0].value("visible", false); });
  ASSERT_TRUE(stop) << app.log();
  // Mid-answer: the program's request is in, its answer still streaming.
  const auto deadline = Clock::now() + 60s;
  while (app.modelApi().bodies("/v1/messages").empty() && Clock::now() < deadline) std::this_thread::sleep_for(100ms);
  ASSERT_FALSE(app.modelApi().bodies("/v1/messages").empty()) << app.log();
  app.shot("working");
  ASSERT_TRUE(app.clickOn(*stop));
  EXPECT_TRUE(conversationShows("Stopped by you: " + seated.second, 20s));
  EXPECT_TRUE(app.waitFor(byName("stopRound"), [](const Json& items) { return items.empty() || !items[0].value("visible", false); }))
      << "the Stop stays after the round ended";
  app.shot("stopped");
  for (const std::string& message : conversation()) {
    EXPECT_EQ(message.find("never shown"), std::string::npos) << message;
    EXPECT_EQ(message.find("stopping it failed"), std::string::npos) << message;
  }
}

// Quitting while Claude Code is mid-answer stops its turn, and the session says so when it is opened
// again; the quit leaves the database file holding it all (its log checkpointed and empty).
TEST_F(HarnessAgentE2E, QuittingMidAnswerLeavesALineInTheSession) {
  app.setEnv("ANTHROPIC_API_KEY", "dummy");
  std::string slow;
  for (int i = 0; i < 300; ++i) slow += "word ";
  app.modelApi().push({.text = slow, .pieces = 300, .pause = 100ms});
  ASSERT_NO_FATAL_FAILURE(startAndSeat("claude-code"));
  ASSERT_TRUE(app.sendFromConsole("Take your time"));
  const auto deadline = Clock::now() + 60s;
  while (app.modelApi().bodies("/v1/messages").empty() && Clock::now() < deadline) std::this_thread::sleep_for(100ms);
  ASSERT_FALSE(app.modelApi().bodies("/v1/messages").empty()) << app.log();
  std::optional<uintmax_t> log_left;
  const auto restarted = app.restart(true, [&] {
    std::error_code ec;
    const auto size = std::filesystem::file_size(app.dataRoot() / "kivo.db-wal", ec);
    log_left = ec ? 0 : size;
  });
  ASSERT_FALSE(restarted) << *restarted;
  EXPECT_EQ(log_left, std::optional<uintmax_t>(0));
  // The party opens on the session, as the command line opens it.
  const auto [status, opened] = app.cli("POST", "/system/navigate/party");
  ASSERT_EQ(status, 200) << opened.dump();
  EXPECT_TRUE(conversationShows("Stopped when Kivo quit: " + seated.second, 20s));
  app.shot("after_relaunch");
}

// Claude Code starts two subagents in the background, and both ask to run a command at once: both
// cards show at once, each with its own wait and its subagent named, and each answer reaches its
// own subagent; what the program did without a card (starting the subagents) is a folded line each.
TEST_F(HarnessAgentE2E, ClaudeCodesTwoSubagentsAskingAtOnceShowBothCards) {
  app.setEnv("ANTHROPIC_API_KEY", "dummy");
  const fs::path a = app.home() / "made-by-a.txt", b = app.home() / "made-by-b.txt";
  pushTwoBackgroundSubagents("Make both files");
  app.modelApi().push({.tool_name = "Bash", .tool_input_json = Json{{"command", "touch " + a.string()}, {"description", "Make a"}}.dump(),
                       .only_when = R"("text":"SUBAGENT-A)"});
  app.modelApi().push({.tool_name = "Bash", .tool_input_json = Json{{"command", "touch " + b.string()}, {"description", "Make b"}}.dump(),
                       .only_when = R"("text":"SUBAGENT-B)"});
  app.modelApi().set_reply([](const std::string& body) {
    return body.find("Make both files") != std::string::npos ? std::string("Both files are made.") : std::string("Done here.");
  });
  ASSERT_NO_FATAL_FAILURE(startAndSeat("claude-code"));
  ASSERT_TRUE(app.sendFromConsole("Make both files"));
  const auto waiting = [](const Json& items) {
    return std::ranges::count_if(items, [](const Json& i) { return i.value("visible", false); }) >= 2;
  };
  ASSERT_TRUE(app.waitFor(byName("approvalChoice_allow_once"), waiting, 90s)) << "both cards did not show\n" << app.log();
  app.shot("both_cards");
  EXPECT_FALSE(fs::exists(a));
  EXPECT_FALSE(fs::exists(b));
  // The seat's row says its requests wait, not that their commands run.
  EXPECT_TRUE(conversationShows("2 requests wait for your answer…", 10s));
  for (int answered = 0; answered < 2; ++answered) {
    std::this_thread::sleep_for(600ms);  // a card takes clicks once it has stood still a moment
    std::optional<Json> shown;
    for (const Json& item : app.find(byName("approvalChoice_allow_once")))
      if (item.value("visible", false)) shown = item;
    ASSERT_TRUE(shown) << "no card waits";
    // The other card stays where it was under the resting pointer, its choices above the area's
    // view: the area is scrolled to them, as a person does with the wheel.
    if (answered == 1) {
      app.request({{"op", "wheel"}, {"name", "approvalArea"}, {"dy", 240}});
      std::this_thread::sleep_for(1500ms);  // the scroll ends, and the card stands still a moment
      for (const Json& item : app.find(byName("approvalChoice_allow_once")))
        if (item.value("visible", false)) shown = item;
      app.shot("scrolled_to_the_other");
    }
    ASSERT_TRUE(app.clickOn(*shown));
    ASSERT_TRUE(testing_support::eventually([&] { return int(fs::exists(a)) + int(fs::exists(b)) == answered + 1; }, 30s))
        << "the answer did not reach its subagent";
    app.shot("answered_" + std::to_string(answered + 1));
  }
  EXPECT_TRUE(app.waitFor(byName("stopRound"), [](const Json& items) { return items.empty() || !items[0].value("visible", false); }, 90s))
      << "the turn did not end";
  EXPECT_TRUE(conversationShows(seated.second + " answered in their private thread", 10s));
  // Under the resting pointer the answered cards keep their room; once it leaves (a click on the
  // feed), they are folded lines, the subagent named on each, beside the subagents' own lines.
  app.shot("answered_under_the_pointer");
  ASSERT_TRUE(app.click(byName("streamList")));
  std::this_thread::sleep_for(1500ms);  // the area lets go a moment after the pointer left it
  std::vector<std::string> lines;
  for (const Json& item : app.find({{"type", "QQuickText"}}))
    if (item.value("name", "").starts_with("approvalOutcome")) lines.push_back(item.value("text", ""));
  app.shot("folded_lines");
  EXPECT_EQ(std::ranges::count_if(lines,
                                  [&](const std::string& l) {
                                    return l.starts_with(seated.second + " · subagent general-purpose — Allowed once · Bash: Make ");
                                  }),
            2)
      << ::testing::PrintToString(lines);
  // The subagents worked in the background, and are done: their lines say so.
  EXPECT_EQ(std::ranges::count_if(lines,
                                  [&](const std::string& l) {
                                    return l.starts_with(seated.second + "'s subagent general-purpose worked in the background: Make file ");
                                  }),
            2)
      << ::testing::PrintToString(lines);
}

// The same agent with no sign-in at all: the program says so at once, and the party shows its words.
TEST_F(HarnessAgentE2E, ClaudeCodeNotSignedInShowsTheProgramsOwnMessageAtOnce) {
  ASSERT_NO_FATAL_FAILURE(startAndSeat("claude-code"));
  ASSERT_TRUE(app.sendFromConsole("Hello, Claude Code"));
  // The program's own words ("Not logged in · Please run /login"), well before any turn limit.
  EXPECT_TRUE(conversationShows("Not logged in", 10s));
  app.shot("not_signed_in");
  EXPECT_TRUE(app.modelApi().bodies("/v1/messages").empty()) << "a program that is not signed in called the model";
}

// The shipped OpenCode agent, whose server Kivo starts at the seat's first turn on the port set in
// the program's panel, with a password of its own (in the keyring, never in the server's
// arguments): the agent's turn shares through the party's tool, which OpenCode names after the
// seat, and the panel finds the server running.
TEST_F(HarnessAgentE2E, OpenCodeWithItsServerStartedByKivoSharesItsReplyToTheParty) {
  ASSERT_NO_FATAL_FAILURE(writeOpenCodeSettings());
  ASSERT_NO_FATAL_FAILURE(startAndSeat("opencode"));

  // Settings > Harness > OpenCode: no server yet on the port set there (a free one), and how to
  // start one by hand.
  ASSERT_NO_FATAL_FAILURE(openHarnessPanel("OpenCode", byName("serverState")));
  const uint16_t free = testing_support::free_port();
  const std::string port = std::to_string(free);
  ASSERT_TRUE(app.click(byName("serverPortField")));
  ASSERT_TRUE(app.key("Ctrl+A"));
  ASSERT_TRUE(app.type(port));
  ASSERT_TRUE(app.click({{"type", "HarnessButton"}, {"text", "Save port"}}));
  ASSERT_TRUE(app.waitForText(byName("serverState"), "Server not reachable on port " + port, 30s));
  const auto told = app.waitFor(byName("serverCommand"), [&](const Json& items) {
    return !items.empty() && items[0].value("text", "").find("opencode serve --port " + port) != std::string::npos;
  });
  app.shot("opencode_panel");
  ASSERT_TRUE(told) << "the OpenCode panel does not say how to start its server on port " << port;
  ASSERT_TRUE(app.click(byName("atticTab")));

  const std::string reply = "OpenCode here, sharing with the party.";
  // The turn's request offers the party's tools; OpenCode's title request offers none and passes.
  app.modelApi().push({.tool_input_json = Json{{"content", reply}}.dump(), .tool_ending = "_share_to_party"});
  app.modelApi().set_default_text("Shared.");
  ASSERT_TRUE(app.sendFromConsole("Hello, OpenCode"));
  EXPECT_TRUE(conversationShows(reply, 90s)) << "the model API was asked:" << requestsTo("/v1/chat/completions");
  app.shot("reply_in_the_feed");
  const auto requests = app.modelApi().bodies("/v1/chat/completions");
  EXPECT_TRUE(std::ranges::any_of(requests, [](const std::string& b) {
    return b.find("Hello, OpenCode") != std::string::npos && b.find(R"("model":"claude-sonnet-4-5")") != std::string::npos;
  })) << "the turn did not run on the agent's model";
  // The server Kivo started listens on the panel's port, asks for its password, and holds it in
  // no argument.
  ASSERT_TRUE(testing_support::accepts_connections(free));
  httplib::Client plain("127.0.0.1", free);
  auto refused = plain.Get("/global/health");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 401);
  const auto lines = testing_support::descendant_command_lines();
  const std::string serving = std::string("serve\0--port\0", 13) + port;  // the words as /proc gives them
  EXPECT_TRUE(std::ranges::any_of(lines, [&](const std::string& l) { return l.find(serving) != std::string::npos; }))
      << ::testing::PrintToString(lines);
  for (const auto& l : lines) EXPECT_EQ(l.find("OPENCODE_SERVER_PASSWORD"), std::string::npos) << l;
  // The panel finds it running, with no "Check again".
  ASSERT_NO_FATAL_FAILURE(openHarnessPanel("OpenCode", byName("serverState")));
  EXPECT_TRUE(app.waitForText(byName("serverState"), "Server running on port " + port, 30s));
  app.shot("opencode_panel_server_running");
}

// What a program does without a card shows while it runs in the seat's row, with what it works on,
// and stays as a folded line once done: OpenCode's command in its folder, which it runs without
// asking.
TEST_F(HarnessAgentE2E, OpenCodesCommandShowsInItsRowThenAsAFoldedLine) {
  ASSERT_NO_FATAL_FAILURE(writeOpenCodeSettings());
  const std::string command = "sleep 3; ls";
  app.modelApi().push({.tool_name = "bash", .tool_input_json = Json{{"command", command}, {"description", "List the files"}}.dump(),
                       .only_when = R"("name":"bash")"});
  app.modelApi().set_default_text("Listed them.");
  ASSERT_NO_FATAL_FAILURE(startAndSeat("opencode"));
  ASSERT_TRUE(app.sendFromConsole("List the files"));
  EXPECT_TRUE(conversationShows("Running `" + command + "`…", 90s)) << requestsTo("/v1/chat/completions");
  app.shot("command_in_its_row");
  const std::string line = seated.second + " ran `" + command + "`";
  EXPECT_TRUE(app.waitForText(byName("approvalOutcome0"), line, 60s)) << app.log();
  EXPECT_TRUE(testing_support::eventually([&] {
    return std::ranges::none_of(conversation(), [](const std::string& m) { return m.find("Running `") != std::string::npos; });
  }, 10s)) << "the row still says the command runs";
  app.shot("command_folded");
  EXPECT_TRUE(app.find({{"name", "approvalChoice_allow_once"}}).empty()) << "a card was shown for it";
}

// The shipped Codex agent, seated and written to with nothing set up before: its first turn
// starts the program's app server and connects to it; the thread is given the party's tools, so
// the model's share reaches the party's feed, and it runs on the agent's model.
TEST_F(HarnessAgentE2E, CodexSeatedFromThePickerSharesItsReplyToTheParty) {
  writeCodexSettings();
  // The shipped harness listens on the program's documented port.
  ASSERT_NO_FATAL_FAILURE(takeShippedCodexPort());
  ASSERT_NO_FATAL_FAILURE(start());
  const auto agent = shippedAgent("codex");
  ASSERT_TRUE(agent);
  // No Connect first: the seat's first turn opens the connection, starting the app server. On the
  // agent's model Codex has the model call tools from its JavaScript "exec" tool, an MCP server's
  // under "mcp__<server>__<tool>".
  const std::string reply = "Codex here, sharing with the party.";
  app.modelApi().push({.tool_input_json = Json{{"content", reply}}.dump(), .code_mode_tool = "mcp__party__share_to_party"});
  app.modelApi().set_default_text("Shared.");
  ASSERT_NO_FATAL_FAILURE(seatInAFreshParty(agent->first, agent->second));
  ASSERT_TRUE(app.sendFromConsole("Hello, Codex"));
  EXPECT_TRUE(conversationShows(reply, 90s)) << "the model API was asked:" << requestsTo("/v1/responses");
  app.shot("reply_in_the_feed");
  const auto requests = app.modelApi().bodies("/v1/responses");
  ASSERT_FALSE(requests.empty()) << "no turn reached the model API\n" << app.log();
  EXPECT_NE(requests.front().find(R"("model":"gpt-6.1-sol")"), std::string::npos) << requests.front().substr(0, 400);
}

// The same agent answering without sharing: the feed shows a line for its answer, which opens
// the seat's private thread with the reply.
TEST_F(HarnessAgentE2E, CodexPlainAnswerIsALineInTheFeedThatOpensItsPrivateThread) {
  writeCodexSettings();
  ASSERT_NO_FATAL_FAILURE(takeShippedCodexPort());
  ASSERT_NO_FATAL_FAILURE(start());
  const auto agent = shippedAgent("codex");
  ASSERT_TRUE(agent);
  const std::string reply = "Codex here, answering in private.";
  app.modelApi().set_default_text(reply);
  ASSERT_NO_FATAL_FAILURE(seatInAFreshParty(agent->first, agent->second));
  ASSERT_TRUE(app.sendFromConsole("Hello, Codex"));
  const auto line = app.waitFor(byName("openPrivateReply"), [](const Json& items) {
    return std::ranges::any_of(items, [](const Json& i) { return i.value("visible", false); });
  }, 90s);
  ASSERT_TRUE(line) << "the feed shows no line for the private answer\n" << app.log();
  app.shot("private_answer_line");
  std::optional<Json> shown;
  for (const Json& item : app.find(byName("openPrivateReply")))
    if (item.value("visible", false)) shown = item;
  ASSERT_TRUE(shown);
  ASSERT_TRUE(app.clickOn(*shown));
  EXPECT_TRUE(conversationShows(reply, 30s)) << "the model API was asked:" << requestsTo("/v1/responses");
  app.shot("reply_in_the_private_thread");
}

// The session's working folder, shown on the Codex seat and chosen there: the program's thread
// works in it.
TEST_F(HarnessAgentE2E, CodexWorksInTheFolderChosenOnItsSeat) {
  writeCodexSettings();
  ASSERT_NO_FATAL_FAILURE(takeShippedCodexPort());
  const fs::path project = app.home() / "projects" / "kivo-site";
  fs::create_directories(project);
  ASSERT_NO_FATAL_FAILURE(start());
  const auto agent = shippedAgent("codex");
  ASSERT_TRUE(agent);
  ASSERT_NO_FATAL_FAILURE(seatInAFreshParty(agent->first, agent->second));
  // Until one is chosen, the seat shows the application's own folder.
  ASSERT_TRUE(app.waitFor(byName("workingFolder"), [](const Json& items) { return !items.empty() && items[0].value("visible", false); }));
  ASSERT_TRUE(app.click(byName("workingFolder")));
  ASSERT_TRUE(app.waitFor(byName("workingFolderField")));
  // A folder that is not there is refused, with the reason.
  ASSERT_TRUE(app.click(byName("workingFolderField")));
  ASSERT_TRUE(app.key("Ctrl+A"));
  ASSERT_TRUE(app.type((app.home() / "no-such-folder").string()));
  ASSERT_TRUE(app.click(byName("workingFolderUse")));
  EXPECT_TRUE(app.waitFor(byName("workingFolderError"), [](const Json& items) {
    return !items.empty() && items[0].value("text", "").find("Not a folder") != std::string::npos;
  }));
  app.shot("folder_refused");
  ASSERT_TRUE(app.click(byName("workingFolderField")));
  ASSERT_TRUE(app.key("Ctrl+A"));
  ASSERT_TRUE(app.type(project.string()));
  ASSERT_TRUE(app.click(byName("workingFolderUse")));
  EXPECT_TRUE(app.waitForText(byName("workingFolder"), "in kivo-site"));
  app.shot("folder_chosen");
  app.modelApi().set_default_text("Working there.");
  ASSERT_TRUE(app.sendFromConsole("Where do you work?"));
  ASSERT_TRUE(testing_support::eventually([&] { return !app.modelApi().bodies("/v1/responses").empty(); }, 60s))
      << "no turn reached the model API\n" << app.log();
  const auto requests = app.modelApi().bodies("/v1/responses");
  EXPECT_NE(requests.front().find(project.string()), std::string::npos) << "the thread was not started in the chosen folder";
}

// A file change Codex makes under its own settings without asking (its full-access settings: it
// never asks, and runs without its sandbox) shows among the seat's requests as a folded line that
// Codex allowed it itself; opened, it shows what was changed.
TEST_F(HarnessAgentE2E, CodexChangeItMadeWithoutAskingIsAFoldedLine) {
  writeCodexSettings("sandbox_mode = \"danger-full-access\"\n");
  ASSERT_NO_FATAL_FAILURE(takeShippedCodexPort());
  ASSERT_NO_FATAL_FAILURE(start());
  const auto agent = shippedAgent("codex");
  ASSERT_TRUE(agent);
  // On the agent's model Codex's tools are called from its JavaScript "exec" tool.
  const fs::path made = app.home() / "made.txt";
  app.modelApi().push({.tool_input_json = Json("*** Begin Patch\n*** Add File: " + made.string() + "\n+made by Codex\n*** End Patch\n").dump(),
                       .code_mode_tool = "apply_patch"});
  app.modelApi().set_default_text("Made it.");
  ASSERT_NO_FATAL_FAILURE(seatInAFreshParty(agent->first, agent->second));
  ASSERT_TRUE(app.sendFromConsole("Make the file"));
  const auto line = app.waitFor(byName("approvalOutcome0"), [&](const Json& items) {
    return !items.empty() && items[0].value("visible", false) &&
           items[0].value("text", "").starts_with(agent->second + " — Allowed by the program itself, without asking");
  }, 90s);
  ASSERT_TRUE(line) << "no folded line for the change\n" << requestsTo("/v1/responses") << app.log();
  EXPECT_TRUE(fs::exists(made));
  app.shot("change_codex_made_itself");
  ASSERT_TRUE(app.click(byName("approvalReopen0")));
  EXPECT_TRUE(app.waitFor(byName("approvalHeading0"), [](const Json& items) {
    return !items.empty() && items[0].value("text", "").ends_with(" used file_change");
  }));
  app.shot("change_codex_made_itself_opened");
}

// Codex's command run in its own sandbox without asking (its workspace-write settings) shows in
// the seat's row while it runs and stays as a folded line saying it ran in the sandbox.
TEST_F(HarnessAgentE2E, CodexsSandboxedCommandShowsInItsRowThenAsAFoldedLine) {
  // Its sandbox writes in the session's folder only: one that may write in /tmp leaves its
  // empty mount points (.git, .codex, ...) there, in every other test's way.
  writeCodexSettings("sandbox_mode = \"workspace-write\"\n[sandbox_workspace_write]\nexclude_slash_tmp = true\nexclude_tmpdir_env_var = true\n");
  ASSERT_NO_FATAL_FAILURE(takeShippedCodexPort());
  ASSERT_NO_FATAL_FAILURE(start());
  const auto agent = shippedAgent("codex");
  ASSERT_TRUE(agent);
  const std::string command = "sleep 3; ls";
  // On the agent's model Codex's tools are called from its JavaScript "exec" tool.
  app.modelApi().push({.tool_input_json = Json{{"cmd", command}}.dump(), .code_mode_tool = "exec_command"});
  app.modelApi().set_default_text("Listed them.");
  ASSERT_NO_FATAL_FAILURE(seatInAFreshParty(agent->first, agent->second));
  ASSERT_TRUE(app.sendFromConsole("List the files"));
  EXPECT_TRUE(conversationShows("Running `" + command + "` in its sandbox…", 90s)) << requestsTo("/v1/responses");
  app.shot("command_in_its_row");
  const auto folded = app.waitFor(byName("approvalOutcome0"), [&](const Json& items) {
    return !items.empty() && items[0].value("text", "") == agent->second + " ran `" + command + "` in its sandbox";
  }, 60s);
  EXPECT_TRUE(folded) << app.log();
  EXPECT_TRUE(testing_support::eventually([&] {
    return std::ranges::none_of(conversation(), [](const std::string& m) { return m.find("Running `") != std::string::npos; });
  }, 10s)) << "the row still says the command runs";
  app.shot("command_folded");
}

// A command Codex asks to run outside its sandbox, once allowed, runs with the user's rights, and its
// seat's row says so while it runs, not that it runs in the sandbox: Codex announced it (as its
// exec tool does) before it asked.
TEST_F(HarnessAgentE2E, CodexsCommandLetOutOfItsSandboxReadsAsRunningWithYourRights) {
  writeCodexSettings("sandbox_mode = \"workspace-write\"\n[sandbox_workspace_write]\nexclude_slash_tmp = true\nexclude_tmpdir_env_var = true\n",
                     "on-request");
  ASSERT_NO_FATAL_FAILURE(takeShippedCodexPort());
  const fs::path later = app.home() / ("cx-late-" + std::to_string(::getpid()));
  const std::string command = "sleep 4; touch " + later.string();
  app.modelApi().push({.tool_input_json = Json{{"cmd", command}, {"sandbox_permissions", "require_escalated"}, {"justification", "Wait, then make a file"}}
                                              .dump(),
                       .code_mode_tool = "exec_command"});
  app.modelApi().set_default_text("Made it.");
  ASSERT_NO_FATAL_FAILURE(startAndSeat("codex"));
  ASSERT_TRUE(app.sendFromConsole("Make the file later"));
  ASSERT_TRUE(app.waitFor(byName("approvalOutsideSandbox0"), [](const Json& items) { return !items.empty() && items[0].value("visible", false); }, 90s))
      << "the card does not say the command would run outside the sandbox\n" << app.log();
  std::this_thread::sleep_for(1s);  // the card stands still a moment
  std::optional<Json> allow;
  for (const Json& item : app.find(byName("approvalChoice_allow_once")))
    if (item.value("visible", false)) allow = item;
  ASSERT_TRUE(allow);
  app.shot("asked_outside_the_sandbox");
  ASSERT_TRUE(app.clickOn(*allow));
  EXPECT_TRUE(conversationShows("Running `" + command + "` with your rights…", 20s));
  app.shot("running_with_your_rights");
  for (const std::string& message : conversation()) EXPECT_EQ(message.find("in its sandbox"), std::string::npos) << message;
  EXPECT_TRUE(testing_support::eventually([&] { return fs::exists(later); }, 30s));
  // The pointer leaves the card it answered: the card folds to its line.
  ASSERT_TRUE(app.click(byName("streamList")));
  EXPECT_TRUE(app.waitFor(byName("approvalOutcome0"), [&](const Json& items) {
    return !items.empty() && items[0].value("text", "").ends_with(", with your rights");
  }, 30s)) << "the folded card does not say the command ran with your rights";
  app.shot("folded_with_your_rights");
}

// Claude Code's card waits with the pointer resting on its "Allow once" when Codex's card comes, some
// seconds later, for a command Codex asks to run outside its sandbox: Claude Code's card stays
// where it was, Codex's goes below it (the strip counts it), and a click where the pointer rests
// answers Claude Code's request or nothing, never Codex's, whose command does not run.
TEST_F(HarnessAgentE2E, ACardThatComesLeavesClaudeCodesCardUnderTheRestingPointer) {
  app.setEnv("ANTHROPIC_API_KEY", "dummy");
  // Codex asks before it runs outside its sandbox, which writes in the session's folder only.
  writeCodexSettings("sandbox_mode = \"workspace-write\"\n[sandbox_workspace_write]\nexclude_slash_tmp = true\nexclude_tmpdir_env_var = true\n",
                     "on-request");
  ASSERT_NO_FATAL_FAILURE(takeShippedCodexPort());
  const std::string mark = std::to_string(::getpid());
  const fs::path claudeMade = app.home() / ("claude-made-" + mark), codexMade = app.home() / ("codex-made-" + mark);
  app.modelApi().push({.tool_name = "Bash", .tool_input_json = Json{{"command", "touch " + claudeMade.string()}, {"description", "Make a file"}}.dump(),
                       .only_when = R"("name":"Bash")"});
  // Codex's model answers slowly: its request comes seconds after Claude Code's card.
  app.modelApi().push({.tool_input_json = Json{{"cmd", "touch " + codexMade.string()}, {"sandbox_permissions", "require_escalated"},
                                                {"justification", "Make a file"}}
                                               .dump(),
                       .pause = 800ms,
                       .code_mode_tool = "exec_command"});
  app.modelApi().set_default_text("Done.");
  ASSERT_NO_FATAL_FAILURE(start());
  const auto claude = shippedAgent("claude-code");
  const auto codex = shippedAgent("codex");
  ASSERT_TRUE(claude && codex);
  ASSERT_NO_FATAL_FAILURE(seatInAFreshParty(claude->first, claude->second));
  ASSERT_TRUE(app.seatFromPicker(codex->first, codex->second));
  ASSERT_TRUE(app.sendFromConsole("Make your files"));

  // Claude Code's card, alone; the pointer goes to its "Allow once" and rests there.
  const auto heading = app.waitFor(byName("approvalHeading0"), [&](const Json& items) {
    return !items.empty() && items[0].value("visible", false) && items[0].value("text", "").starts_with(claude->second + " asks to use Bash");
  }, 90s);
  ASSERT_TRUE(heading) << "Claude Code's card did not come first\n" << app.log();
  ASSERT_TRUE(app.find(byName("approvalHeading1")).empty()) << "Codex's card came with Claude Code's";
  std::this_thread::sleep_for(1s);  // the card stands still
  const auto allowOnce = [&]() -> std::optional<Json> {
    for (const Json& item : app.find(byName("approvalChoice_allow_once")))
      if (item.value("visible", false)) return item;
    return std::nullopt;
  };
  const auto before = allowOnce();
  ASSERT_TRUE(before);
  const double x = before->value("x", 0.0) + before->value("width", 0.0) / 2, y = before->value("y", 0.0) + before->value("height", 0.0) / 2;
  ASSERT_TRUE(app.pointerOnDisplay(x, y));
  app.shot("pointer_on_claude_codes_card");

  // Codex's card comes under the resting pointer's card: below it, counted.
  ASSERT_TRUE(app.waitFor(byName("approvalHeading1"), [&](const Json& items) {
    return !items.empty() && items[0].value("text", "").starts_with(codex->second + " asks to use");
  }, 90s)) << "Codex's card did not come\n" << app.log();
  std::this_thread::sleep_for(300ms);
  app.shot("codex_card_came");
  const auto after = allowOnce();
  ASSERT_TRUE(after);
  EXPECT_EQ(after->value("x", 0.0), before->value("x", 0.0));
  EXPECT_EQ(after->value("y", 0.0), before->value("y", 0.0)) << "Claude Code's card moved under the resting pointer";
  const Json below = app.find({{"type", "QQuickText"}, {"text", "1 more request below"}});
  EXPECT_FALSE(below.empty()) << "Codex's card is not counted below";

  // A click where the pointer rests, at once.
  ASSERT_TRUE(app.clickOnDisplay());
  std::this_thread::sleep_for(3s);
  app.shot("clicked_where_the_pointer_rests");
  EXPECT_TRUE(testing_support::eventually([&] { return fs::exists(claudeMade); }, 30s)) << "Claude Code's request was not answered";
  EXPECT_FALSE(fs::exists(codexMade)) << "the click answered Codex's request";
  // Codex's request still waits for its own answer; refused, its command never runs. Its card is
  // reached from the strip that counts it.
  const auto refuse = [&]() -> std::optional<Json> {
    const Json area = app.find(byName("approvalArea"));
    for (const Json& item : app.find(byName("approvalChoice_deny_and_stop")))
      if (item.value("visible", false) && !area.empty() && inside(item, area[0])) return item;
    return std::nullopt;
  };
  EXPECT_FALSE(refuse()) << "Codex's card is in view";
  ASSERT_FALSE(below.empty());
  ASSERT_TRUE(app.clickOn(below[0]));
  std::this_thread::sleep_for(1500ms);  // the card that came into view stands still a moment
  app.shot("went_to_codexs_card");
  ASSERT_TRUE(refuse()) << "Codex's card did not come into view";
  ASSERT_TRUE(app.clickOn(*refuse()));
  EXPECT_TRUE(app.waitFor(byName("stopRound"), [](const Json& items) { return items.empty() || !items[0].value("visible", false); }, 90s))
      << "the round did not end";
  EXPECT_TRUE(conversationShows("refused and stopped by you: command: ", 20s));
  app.shot("both_answered");
  EXPECT_FALSE(fs::exists(codexMade));
}

// The party as it looks with four requests waiting from the three programs (Claude Code's two
// subagents, Codex, OpenCode) under a feed of earlier rounds, in a window of 1600x1000 and of
// 900x600: the seats, the toolbar and Stop are on screen, and Stop takes its click; the Attic's
// General page at the small size too. The pictures are for looking at.
TEST_F(HarnessAgentE2E, FourRequestsAndALongFeedLeaveTheSeatsTheToolbarAndStopOnScreen) {
  app.setEnv("ANTHROPIC_API_KEY", "dummy");
  writeCodexSettings("sandbox_mode = \"workspace-write\"\n[sandbox_workspace_write]\nexclude_slash_tmp = true\nexclude_tmpdir_env_var = true\n",
                     "on-request");
  ASSERT_NO_FATAL_FAILURE(takeShippedCodexPort());
  ASSERT_NO_FATAL_FAILURE(writeOpenCodeSettings());
  const std::string mark = std::to_string(::getpid());
  app.modelApi().set_default_text("Done.");
  std::vector<std::pair<std::string, std::string>> agents;
  ASSERT_NO_FATAL_FAILURE(startAndSeatEveryProgram(agents));
  const auto roundOver = [&] {
    return app.waitFor(byName("stopRound"), [](const Json& items) { return items.empty() || !items[0].value("visible", false); }, 120s);
  };
  // A feed of earlier rounds.
  for (int round = 1; round <= 3; ++round) {
    ASSERT_TRUE(app.sendFromConsole("Round " + std::to_string(round) + ": say something short"));
    std::this_thread::sleep_for(1s);
    ASSERT_TRUE(roundOver()) << "round " << round << " did not end\n" << app.log();
  }
  pushTwoBackgroundSubagents("Make your files", "Agent");
  for (const char* name : {"A", "B"})
    app.modelApi().push({.tool_name = "Bash",
                         .tool_input_json = Json{{"command", "touch " + (app.home() / ("made-by-" + std::string(name) + "-" + mark)).string()},
                                                 {"description", std::string("Make ") + name}}
                                                .dump(),
                         .only_when = std::string(R"("text":"SUBAGENT-)") + name});
  app.modelApi().push({.tool_input_json = Json{{"cmd", "touch " + (app.home() / ("codex-made-" + mark)).string()},
                                                {"sandbox_permissions", "require_escalated"}, {"justification", "Make a file"}}
                                               .dump(),
                       .code_mode_tool = "exec_command"});
  app.modelApi().push({.tool_name = "bash",
                       .tool_input_json = Json{{"command", "touch " + (app.home() / ("opencode-made-" + mark)).string()}, {"description", "Make a file"}}.dump(),
                       .only_when = R"("name":"bash")"});
  ASSERT_TRUE(app.sendFromConsole("Make your files"));
  const bool four = app.waitFor(byName("approvalChoice_allow_once"), [](const Json& items) {
    return std::ranges::count_if(items, [](const Json& i) { return i.value("visible", false); }) >= 4;
  }, 120s).has_value();
  app.shot("requests_came");
  ASSERT_TRUE(four) << "four requests did not wait\n" << app.log();
  std::this_thread::sleep_for(1500ms);
  const auto onScreen = [&](int width, int height) {
    for (const char* name : {"stopRound", "clearParty", "copyConversation", "formatControl"}) {
      SCOPED_TRACE(name);
      const Json items = app.find(byName(name));
      ASSERT_FALSE(items.empty());
      const Json& item = items[0];
      EXPECT_TRUE(item.value("visible", false));
      EXPECT_GE(item.value("x", -1.0), 0.0);
      EXPECT_GE(item.value("y", -1.0), 0.0);
      EXPECT_LE(item.value("x", 0.0) + item.value("width", 0.0), width + 0.5);
      EXPECT_LE(item.value("y", 0.0) + item.value("height", 0.0), height + 0.5);
    }
    // The seats: all of them in their column, or as many as fit with the rest a scroll away.
    const auto columns = app.find(byName("gallery_participant"));
    ASSERT_FALSE(columns.empty());
    int seen = 0;
    for (const auto& agent : agents)
      for (const Json& item : app.find({{"name", "name"}, {"text", agent.second}}))
        if (inside(item, columns[0])) ++seen;
    EXPECT_GE(seen, 1) << "no seat is on screen";
    if (seen < int(agents.size())) {
      const Json scrolls = app.request({{"op", "get"}, {"name", "seatsScroll"}, {"property", "interactive"}});
      EXPECT_TRUE(scrolls.value("value", false)) << "seats out of view, and their column does not scroll";
    }
  };
  app.shot("four_requests_1600x1000");
  ASSERT_NO_FATAL_FAILURE(onScreen(1600, 1000));
  ASSERT_TRUE(app.resizeOnDisplay(900, 600));
  std::this_thread::sleep_for(1500ms);
  app.shot("four_requests_900x600");
  ASSERT_NO_FATAL_FAILURE(onScreen(900, 600));
  // Stop takes its click at the small size.
  ASSERT_TRUE(app.click(byName("stopRound")));
  EXPECT_TRUE(conversationShows("Stopped by you: ", 30s));
  app.shot("stopped_900x600");
  ASSERT_TRUE(roundOver());
  // The Attic's General page at the small size.
  ASSERT_TRUE(app.openAtticSection("General"));
  std::this_thread::sleep_for(1500ms);
  app.shot("attic_general_900x600");
}

// Stop pressed while all three programs work (Codex and OpenCode each run a command, Claude Code is
// mid-answer): the session says who was stopped, with no failure and nothing that may go on, and
// both commands are gone, their later effects never made. The commands wait for the test to let
// them go on, however long the programs take to be all at work; let go once stopped, they make
// nothing. How long the line and each command took after the click is in the test's log
// ("[timing]"), a figure, not a verdict.
TEST_F(HarnessAgentE2E, StopWithEveryProgramInTheRoundEndsTheirCommands) {
  app.setEnv("ANTHROPIC_API_KEY", "dummy");
  // Its sandbox writes in the session's folder only: one that may write in /tmp leaves its
  // empty mount points (.git, .codex, ...) there, in every other test's way.
  writeCodexSettings("sandbox_mode = \"workspace-write\"\n[sandbox_workspace_write]\nexclude_slash_tmp = true\nexclude_tmpdir_env_var = true\n");
  ASSERT_NO_FATAL_FAILURE(takeShippedCodexPort());
  ASSERT_NO_FATAL_FAILURE(writeOpenCodeSettings());
  // The commands run in the session's folder, the application's own; each names a marker of this run.
  const fs::path folder = app.workingFolder();
  const std::string mark = std::to_string(::getpid());
  const fs::path codexBegan = folder / ("codex-began-" + mark), codexLater = folder / ("codex-later-" + mark);
  const fs::path openBegan = folder / ("opencode-began-" + mark), openLater = folder / ("opencode-later-" + mark);
  const fs::path goOn = folder / ("go-on-" + mark);
  const auto waits = [&](const fs::path& began, const fs::path& later) { return testing_support::command_until_let_go(began, goOn, later); };
  app.modelApi().push({.tool_input_json = Json{{"cmd", waits(codexBegan, codexLater)}}.dump(), .code_mode_tool = "exec_command"});
  app.modelApi().push({.tool_name = "bash", .tool_input_json = Json{{"command", waits(openBegan, openLater)}, {"description", "Wait"}}.dump(),
                       .only_when = R"("name":"bash")"});
  std::string slow;
  for (int i = 0; i < 400; ++i) slow += "word ";
  app.modelApi().push({.text = slow, .pieces = 400, .pause = 100ms, .only_when = R"("name":"Bash")"});
  app.modelApi().set_default_text("Done.");
  std::vector<std::pair<std::string, std::string>> agents;
  ASSERT_NO_FATAL_FAILURE(startAndSeatEveryProgram(agents));
  ASSERT_TRUE(app.sendFromConsole("Wait a while, all of you"));
  const auto stop = app.waitFor(byName("stopRound"), [](const Json& items) { return !items.empty() && items[0].value("visible", false); });
  ASSERT_TRUE(stop);
  const auto claudeAnswering = [&] {
    return std::ranges::any_of(app.modelApi().bodies("/v1/messages"), [](const std::string& b) { return b.find(R"("name":"Bash")") != std::string::npos; });
  };
  ASSERT_TRUE(testing_support::eventually([&] { return fs::exists(codexBegan) && fs::exists(openBegan) && claudeAnswering(); }, 120s))
      << "the programs were not all at work: codex " << fs::exists(codexBegan) << ", opencode " << fs::exists(openBegan) << ", claude "
      << claudeAnswering() << "\n" << app.log();
  ASSERT_TRUE(running(codexLater) && running(openLater)) << "the commands are not running";
  expectStopEndsBothCommands(*stop, codexLater, openLater, goOn, "");
}

// Stop pressed in a session that has lived: the three programs answered turns before, one with
// OpenCode's card allowed and one with it refused, and the round now runs long enough for
// OpenCode's server to close the connection its requests left (Bun.serve's idleTimeout, 10 s by
// default): Codex and OpenCode each run a command, Claude Code is mid-answer. The session says who
// was stopped, with no failure and nothing that may go on, and both commands are gone, their later
// effects never made. How long the line and each command took after the click is in the test's
// log ("[timing]"), a figure, not a verdict.
TEST_F(HarnessAgentE2E, StopInASessionThatHasLivedEndsEveryProgramsCommands) {
  app.setEnv("ANTHROPIC_API_KEY", "dummy");
  writeCodexSettings("sandbox_mode = \"workspace-write\"\n[sandbox_workspace_write]\nexclude_slash_tmp = true\nexclude_tmpdir_env_var = true\n");
  ASSERT_NO_FATAL_FAILURE(takeShippedCodexPort());
  ASSERT_NO_FATAL_FAILURE(writeOpenCodeSettings());
  app.modelApi().set_default_text("Done.");
  std::vector<std::pair<std::string, std::string>> agents;
  ASSERT_NO_FATAL_FAILURE(startAndSeatEveryProgram(agents));
  const auto shownStop = [](const Json& items) { return !items.empty() && items[0].value("visible", false); };
  // Two turns: OpenCode asks to reach outside the session's folder, allowed the first time and
  // refused the second; every program answers.
  for (const char* choice : {"approvalChoice_allow_once", "approvalChoice_deny"}) {
    SCOPED_TRACE(choice);
    const fs::path outside = app.home() / (std::string("made-by-") + choice);
    app.modelApi().push({.tool_name = "bash", .tool_input_json = Json{{"command", "touch " + outside.string()}, {"description", "Make"}}.dump(),
                         .only_when = R"("name":"bash")"});
    ASSERT_TRUE(app.sendFromConsole(std::string("Make a file, ") + choice));
    const auto shown = [](const Json& items) { return std::ranges::any_of(items, [](const Json& i) { return i.value("visible", false); }); };
    ASSERT_TRUE(app.waitFor(byName(choice), shown, 90s)) << "OpenCode's card did not show\n" << app.log();
    std::this_thread::sleep_for(600ms);  // a card takes clicks once it has stood still a moment
    std::optional<Json> card;
    for (const Json& item : app.find(byName(choice)))
      if (item.value("visible", false)) card = item;
    ASSERT_TRUE(card);
    ASSERT_TRUE(app.clickOn(*card));
    EXPECT_TRUE(app.waitFor(byName("stopRound"), [](const Json& items) { return items.empty() || !items[0].value("visible", false); }, 120s))
        << "the turn did not end";
    EXPECT_EQ(fs::exists(outside), std::string(choice) == "approvalChoice_allow_once");
  }
  app.shot("lived");

  const fs::path folder = app.workingFolder();
  const std::string mark = std::to_string(::getpid());
  const fs::path codexBegan = folder / ("codex-began-" + mark), codexLater = folder / ("codex-later-" + mark);
  const fs::path openBegan = folder / ("opencode-began-" + mark), openLater = folder / ("opencode-later-" + mark);
  const fs::path goOn = folder / ("go-on-" + mark);
  const auto waits = [&](const fs::path& began, const fs::path& later) { return testing_support::command_until_let_go(began, goOn, later); };
  // Codex waits for its command longer than its default ten seconds, which would end its turn
  // (and the command) before the stop.
  app.modelApi().push({.tool_input_json = Json{{"cmd", waits(codexBegan, codexLater)}, {"yield_time_ms", 40000}}.dump(),
                       .code_mode_tool = "exec_command"});
  app.modelApi().push({.tool_name = "bash", .tool_input_json = Json{{"command", waits(openBegan, openLater)}, {"description", "Wait"}}.dump(),
                       .only_when = R"("name":"bash")"});
  std::string slow;
  for (int i = 0; i < 600; ++i) slow += "word ";
  app.modelApi().push({.text = slow, .pieces = 600, .pause = 100ms, .only_when = R"("name":"Bash")"});
  ASSERT_TRUE(app.sendFromConsole("Wait a while, all of you"));
  const auto stop = app.waitFor(byName("stopRound"), shownStop);
  ASSERT_TRUE(stop);
  const auto claudeAnswering = [&] {
    return std::ranges::any_of(app.modelApi().bodies("/v1/messages"), [](const std::string& b) { return b.find(R"("name":"Bash")") != std::string::npos; });
  };
  ASSERT_TRUE(testing_support::eventually([&] { return running(codexLater) && running(openLater) && claudeAnswering(); }, 120s))
      << "the programs were not all at work\n" << app.log();
  // Past the idle limit of OpenCode's server, which then has closed the connection the turn's
  // requests left: the stop's abort needs a new one.
  std::this_thread::sleep_for(11s);
  ASSERT_TRUE(running(codexLater) && running(openLater)) << "a command ended before the stop: codex " << running(codexLater) << ", opencode " << running(openLater);
  expectStopEndsBothCommands(*stop, codexLater, openLater, goOn, "in a session that has lived, ");
}

// A port set in Codex's panel is where Kivo launches its app server and connects.
TEST_F(HarnessAgentE2E, CodexLaunchedOnThePortSetInItsPanel) {
  writeCodexSettings();
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_NO_FATAL_FAILURE(openHarnessPanel("Codex", byName("runtimePortField")));
  EXPECT_TRUE(app.waitForText(byName("runtimePortField"), "4500"));
  const int port = testing_support::free_port();
  ASSERT_TRUE(app.click(byName("runtimePortField")));
  ASSERT_TRUE(app.key("Ctrl+A"));
  ASSERT_TRUE(app.type(std::to_string(port)));
  ASSERT_TRUE(app.click(byName("runtimePortSave")));
  EXPECT_TRUE(app.waitFor(byName("runtimePortMessage"), [](const Json& items) {
    return !items.empty() && items[0].value("text", "").starts_with("Port saved");
  }));
  app.shot("codex_port");
  ASSERT_TRUE(app.click(byName("atticTab")));
  const auto agent = shippedAgent("codex");
  ASSERT_TRUE(agent);
  app.modelApi().set_default_text("Codex on its own port.");
  ASSERT_NO_FATAL_FAILURE(seatInAFreshParty(agent->first, agent->second));
  ASSERT_TRUE(app.sendFromConsole("Hello, Codex"));
  ASSERT_TRUE(testing_support::eventually([&] { return !app.modelApi().bodies("/v1/responses").empty(); }, 60s))
      << "no turn reached the model API\n" << app.log();
  EXPECT_TRUE(listening(port)) << "the app server does not listen on the port set in the panel";
}

// The agent detail's Harness tab, opened from the seat's menu, is as tall as its settings.
TEST_F(HarnessAgentE2E, AgentDetailHarnessTabShowsItsWholeForm) {
  ASSERT_NO_FATAL_FAILURE(startAndSeat("claude-code"));
  const auto columns = app.waitFor(byName("gallery_participant"));
  ASSERT_TRUE(columns);
  std::optional<Json> card;
  for (const Json& item : app.find({{"name", "name"}, {"text", seated.second}}))
    if (inside(item, *columns)) card = item;
  ASSERT_TRUE(card);
  ASSERT_TRUE(app.request({{"op", "click"}, {"name", "name"}, {"text", seated.second}, {"button", "right"}}).value("ok", false));
  ASSERT_TRUE(app.click(byName("openConfiguration")));
  ASSERT_TRUE(app.click(byName("tab_Harness")));
  const auto form = app.waitFor(byName("harnessSettings"));
  ASSERT_TRUE(form);
  app.shot("agent_detail_harness");
  const Json height = app.request({{"op", "get"}, {"name", "harnessSettings"}, {"property", "height"}});
  const Json content = app.request({{"op", "get"}, {"name", "harnessSettings"}, {"property", "contentHeight"}});
  EXPECT_GE(height.value("value", 0.0), content.value("value", 1.0)) << height.dump() << " " << content.dump();
}

}  // namespace
}  // namespace app_e2e
