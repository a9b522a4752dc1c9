// Shell, launch, cli and party callbacks against real children (sh, bash, an opener stand-in on
// PATH), a C bridge callback and a real kivo.db.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>
#include <unistd.h>

#include "base/fs.hpp"
#include "core/app_bridge/bridge.hpp"
#include "core/db/party/store.hpp"
#include "core/db/pool.hpp"
#include "core/moves/outside_callbacks.hpp"
#include "core/moves/shell_callback.hpp"
#include "testing/temp_dir.hpp"

namespace core_moves_test {

namespace fs = std::filesystem;
using namespace kivo::moves;
using namespace std::chrono_literals;
using nlohmann::ordered_json;

namespace {

// A file that cannot be read comes back as empty text, so a missing argv or env record shows up as
// a failed comparison, and a missing pid file makes std::stoi throw in the callers.
std::string read_text(const fs::path& p) { return base::read_file(p).value_or(""); }

// Gone, or a zombie waiting for whoever inherited it.
bool process_gone(pid_t pid) {
  // Up to 100 looks, 20 ms apart, give about two seconds of grace: a killed process may still be
  // listed for a moment after the run has returned.
  for (int i = 0; i < 100; ++i) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    // No readable stat line means the /proc entry itself has gone, so the process has ended and
    // been reaped.
    if (!std::getline(stat, text)) return true;
    // The program name stands in parentheses and may itself hold spaces or a ')', so the search
    // runs from the end. The state letter follows two characters later: in "4242 (sleep) Z 1"
    // close is 11 and text[13] is 'Z'.
    const auto close = text.rfind(')');
    if (close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z') return true;
    std::this_thread::sleep_for(20ms);
  }
  // The processes watched here sleep for 30 seconds, so a missed kill ends up here rather than
  // passing as a natural exit.
  return false;
}

// Both value() and get<std::string>() need a successful run whose JSON result is a string, so
// callers assert success first.
std::string result_string(const CallbackOutcome& o) { return o.result.value().get<std::string>(); }

// Parameterised by shell path: each TEST_P below runs once with /bin/sh and once with /bin/bash,
// so a command in these tests has to mean the same in both.
class ShellTable : public ::testing::TestWithParam<std::string> {
 protected:
  // The token is put into this process's own environment so that a later test can show that a
  // child does not inherit it.
  void SetUp() override {
    context.programs.default_shell = GetParam();
    ::setenv("KIVO_TEST_SECRET_TOKEN", "s3cr3t", 1);
  }
  // Leaves the callback's shell empty, which selects context.programs.default_shell. An absent
  // timeout or directory is passed on as absent, so the callback's own defaults apply.
  CallbackRunResult run(std::string command, std::string_view value = "", std::optional<uint64_t> timeout = std::nullopt,
                        std::optional<std::string> dir = std::nullopt) {
    ShellCallback cb{.command = std::move(command), .working_directory = std::move(dir), .timeout_seconds = timeout, .shell = {}};
    return run_shell_callback(cb, value, context);
  }
  // A member, not a local, so that a test can alter it between runs. GoogleTest builds a new
  // fixture for each test, so a stop token set in one does not reach the next.
  CallbackRunContext context;
  testing_support::TempDir tmp;
};

TEST_P(ShellTable, OutcomesAndFailures) {
  struct Case {
    std::string command;
    std::string value;
    // This field decides the kind of case: when it is set, result and message are compared; when
    // it is empty, the run must fail and only the error text counts.
    std::optional<std::string> result;   // success: the standard output
    std::optional<std::string> message;  // success: the message
    std::string error;                   // failure: the error text
  };
  // Standard error that is only white space gives no message, while "warn\n" keeps its newline; as
  // the error of a failed command it is trimmed to "boom". A shell killed by a signal has no exit
  // code, hence "unknown". Byte \377 is not valid UTF-8 and becomes U+FFFD (EF BF BD); that
  // literal is split because "\xBDb" would be read as one longer hex escape.
  const std::vector<Case> cases = {
      {"echo hi", "", "hi\n", std::nullopt, ""},
      {"echo warn >&2; echo ok", "", "ok\n", "warn\n", ""},
      {"printf '  \\n \\n' >&2", "", "", std::nullopt, ""},
      {"exit 3", "", std::nullopt, std::nullopt, "Shell command failed with exit code 3"},
      {"echo boom >&2; exit 2", "", std::nullopt, std::nullopt, "boom"},
      {"kill -9 $$", "", std::nullopt, std::nullopt, "Shell command failed with exit code unknown"},
      {"echo hello {value}", "world", "hello world\n", std::nullopt, ""},
      {"printf 'a\\377b'", "", "a\xEF\xBF\xBD" "b", std::nullopt, ""},
      // The answer is data: printed, never run.
      {"echo {value}", "$(echo PWNED); `echo PWNED2`; echo x | cat", "$(echo PWNED); `echo PWNED2`; echo x | cat\n",
       std::nullopt, ""},
      {"printf '%s' {value} > out.txt; cat out.txt", "'; touch hacked; '", "'; touch hacked; '", std::nullopt, ""},
      {"echo $0", "", "kivo-callback\n", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    // The cases share the same assertion lines, so the trace is what tells which command failed.
    SCOPED_TRACE(c.command);
    // Running in the temporary directory puts out.txt, and any file an escaped value might create,
    // where the check after the loop looks.
    auto got = run(c.command, c.value, std::nullopt, tmp.path().string());
    if (c.result) {
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(result_string(*got), *c.result);
      EXPECT_EQ(got->message, c.message);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), c.error);
    }
  }
  // If the quote in "'; touch hacked; '" had closed a quoted string in the command, touch would
  // have run and left this file.
  EXPECT_FALSE(fs::exists(tmp / "hacked"));
}

// Any local user can read a process's command line: the answer stays out of it, in the shell's
// environment (which only the same user can read).
TEST_P(ShellTable, TheAnswerIsInTheEnvironmentNotTheCommandLine) {
  const std::string secret = "answer-only-the-user-may-see";
  // Arguments in /proc/$$/cmdline are separated by NUL bytes, which tr turns into spaces. The echo
  // then adds the number of positional arguments and the value, so one output holds both the
  // command line and the expanded answer.
  auto line = run("tr '\\0' ' ' < /proc/$$/cmdline; echo \" $# {value}\"", secret);
  ASSERT_TRUE(line) << line.error();
  const std::string text = result_string(*line);
  EXPECT_TRUE(text.ends_with(" 0 " + secret + "\n")) << text;  // no positional argument
  // find returns the first occurrence, which must be the echoed one at the very end, with one
  // character after it for the newline. A copy in the command line would be found earlier.
  EXPECT_EQ(text.find(secret), text.size() - secret.size() - 1) << text;
  // The environment is NUL-separated too; one variable per line lets the anchored grep pick out
  // exactly KIVO_VALUE.
  auto env = run("tr '\\0' '\\n' < /proc/$$/environ | grep '^KIVO_VALUE='", secret);
  ASSERT_TRUE(env) << env.error();
  EXPECT_EQ(result_string(*env), "KIVO_VALUE=" + secret + "\n");
}

TEST_P(ShellTable, WorkingDirectoryShellAndEnvironment) {
  const fs::path home = tmp / "home";
  fs::create_directories(home / "Projects");
  const std::string old_home = std::getenv("HOME") ? std::getenv("HOME") : "";
  ::setenv("HOME", home.c_str(), 1);
  // All the runs that depend on the changed HOME come before it is restored, and the assertions
  // come after. A failed ASSERT returns from the test at once and would otherwise leave HOME
  // pointing into the temporary directory.
  auto projects = run("pwd", "", std::nullopt, "~/Projects");
  auto tilde = run("pwd", "", std::nullopt, "~");
  auto absent = run("pwd");
  auto missing = run("pwd", "", std::nullopt, (tmp / "nope").string());
  auto env = run("env");
  ::setenv("HOME", old_home.c_str(), 1);

  ASSERT_TRUE(projects && tilde && absent);
  EXPECT_EQ(result_string(*projects), (home / "Projects").string() + "\n");
  EXPECT_EQ(result_string(*tilde), home.string() + "\n");
  // No directory at all means the home directory, the same as "~", and not the directory the test
  // process happens to be in.
  EXPECT_EQ(result_string(*absent), home.string() + "\n");
  ASSERT_FALSE(missing);
  // A missing directory stops the run before the command starts; the text carries the system's
  // ENOENT, which is number 2 on Linux.
  EXPECT_EQ(missing.error(), "Failed to execute shell callback: No such file or directory (os error 2)");

  ASSERT_TRUE(env);
  const std::string vars = result_string(*env);
  EXPECT_NE(vars.find("HOME=" + home.string()), std::string::npos);
  EXPECT_NE(vars.find("PATH="), std::string::npos);
  // HOME and PATH get through but the token from SetUp does not: the child receives a selection of
  // the variables, not a copy of the environment.
  EXPECT_EQ(vars.find("KIVO_TEST_SECRET_TOKEN"), std::string::npos);

  // A named shell runs with -c; "{value}" in the shell and the directory is replaced.
  ShellCallback named{.command = "echo $0 \"$KIVO_VALUE\"", .working_directory = tmp.path().string() + "/{value}",
                      .timeout_seconds = {}, .shell = "/bin/{value}"};
  // With the value "bash" the directory expands to this one and the shell to /bin/bash. It has to
  // exist before the run, or the run would fail like the missing directory above.
  fs::create_directories(tmp / "bash");
  auto ran = run_shell_callback(named, "bash", context);
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_EQ(result_string(*ran), "kivo-callback bash\n");
}

TEST_P(ShellTable, TimeOutKillsTheWholeGroup) {
  const fs::path pid_file = tmp / "pid";
  const auto start = std::chrono::steady_clock::now();
  // The shell stays in wait while its background sleep runs, so at the limit both are alive. The
  // sleep's pid goes to a file because the failed run returns only an error text.
  auto got = run("sleep 30 & echo $! > '" + pid_file.string() + "'; wait", "", 0);  // 0 counts as 1 second
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "Shell command timed out after 1 seconds");
  // Five seconds is well above the one-second limit and far below the 30-second sleep, so
  // returning in time means the run was cut short.
  EXPECT_LT(took, 5s);
  // Killing just the shell would leave this sleep running as an orphan, which is what the check
  // rules out.
  const pid_t grandchild = std::stoi(read_text(pid_file));
  EXPECT_TRUE(process_gone(grandchild));
}

TEST_P(ShellTable, OutputCapAndDroppedRun) {
  // 17,000,000 bytes is just over 16 MiB, which is 16,777,216. The limit makes the run fail
  // instead of cutting the output short, and the error names the stream that went over.
  auto big = run("head -c 17000000 /dev/zero");
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error(), "Shell command output exceeded 16 MiB on standard output");
  auto big_err = run("head -c 17000000 /dev/zero >&2");
  ASSERT_FALSE(big_err);
  EXPECT_EQ(big_err.error(), "Shell command output exceeded 16 MiB on standard error");

  // The token is installed only now, so the two runs above could not be stopped by it. The 200 ms
  // delay gives the shell time to write its pid file, and the 60-second limit keeps a time-out
  // from being the reason for the end.
  std::stop_source stop;
  context.stop = stop.get_token();
  std::thread dropper([&] {
    std::this_thread::sleep_for(200ms);
    stop.request_stop();
  });
  const fs::path pid_file = tmp / "pid2";
  auto dropped = run("sleep 30 & echo $! > '" + pid_file.string() + "'; wait", "", 60);
  // Joined before the first ASSERT: a fatal failure returns from the test, and destroying a thread
  // that is still joinable would terminate the program.
  dropper.join();
  ASSERT_FALSE(dropped);
  EXPECT_EQ(dropped.error(), "Shell command cancelled");
  EXPECT_TRUE(process_gone(std::stoi(read_text(pid_file))));
}

// The naming function is needed because GoogleTest accepts only letters, digits and underscores in
// these names, so "/bin/sh" could not serve as one.
INSTANTIATE_TEST_SUITE_P(Shells, ShellTable, ::testing::Values("/bin/sh", "/bin/bash"),
                         [](const auto& info) { return info.param == "/bin/sh" ? std::string("sh") : std::string("bash"); });

// Absolute and relative paths pass through unchanged, and so does "~user": only "~" alone or
// before a slash, as used in the tests above, stands for the home directory.
TEST(ShellCommand, HomeResolution) {
  EXPECT_EQ(resolve_working_directory(std::string("/x/y"))->string(), "/x/y");
  EXPECT_EQ(resolve_working_directory(std::string("rel"))->string(), "rel");
  EXPECT_EQ(resolve_working_directory(std::string("~user"))->string(), "~user");
}

// ---- Launch ------------------------------------------------------------------------------------

class Launch : public ::testing::Test {
 protected:
  void SetUp() override {
    // The stand-in opener records its arguments and environment, then acts on the target.
    const fs::path opener = tmp / "xdg-open";
    // The stream is a temporary and closes at the end of this statement, so the script is complete
    // before it runs; Linux refuses to execute a file still open for writing. Writing "$@" one per
    // line shows how many arguments arrived.
    std::ofstream(opener) << "#!/bin/sh\n"
                             "printf '%s\\n' \"$@\" > \"" << (tmp / "argv").string() << "\"\n"
                             "env > \"" << (tmp / "env").string() << "\"\n"
                             "case \"$1\" in\n"
                             "  print) echo opened ;;\n"
                             "  warn) echo careful >&2 ;;\n"
                             "  fail-loud) echo 'no handler  ' >&2; exit 1 ;;\n"
                             "  fail-silent) exit 1 ;;\n"
                             "  hang) sleep 30 ;;\n"
                             "  background) sleep 30 & echo $! > \"" << (tmp / "bg").string() << "\" ;;\n"
                             "esac\n";
    fs::permissions(opener, fs::perms::owner_all);
    // Saved before the temporary directory goes in front of it. The old entries stay behind it
    // because the script still needs env and sleep from there.
    old_path_ = std::getenv("PATH");
    ::setenv("PATH", (tmp.path().string() + ":" + old_path_).c_str(), 1);
    ::setenv("DISPLAY", ":7", 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/run/bus", 1);
    ::setenv("KIVO_TEST_SECRET_TOKEN", "s3cr3t", 1);
  }
  // Without this, later tests in the same process would look for programs in this fixture's
  // directory first.
  void TearDown() override { ::setenv("PATH", old_path_.c_str(), 1); }

  CallbackRunResult launch(std::string target, std::string_view value = "") {
    return run_launch_callback(LaunchCallback{std::move(target)}, value, context);
  }

  testing_support::TempDir tmp;
  CallbackRunContext context;
  std::string old_path_;
};

TEST_F(Launch, OutcomesArgvAndEnvironment) {
  // The space in the value checks that the target stays a single argument: two arguments would be
  // recorded on two lines.
  auto silent = launch("https://example.com/?q={value}", "a b");
  ASSERT_TRUE(silent) << silent.error();
  // An opener that prints nothing yields the stock message, and the result is the target after
  // expansion, not the template.
  EXPECT_EQ(silent->message, "Target opened");
  EXPECT_EQ(result_string(*silent), "https://example.com/?q=a b");
  EXPECT_EQ(read_text(tmp / "argv"), "https://example.com/?q=a b\n");
  const std::string env = read_text(tmp / "env");
  // The display and the session bus address are passed on, unlike the token set beside them in
  // SetUp.
  EXPECT_NE(env.find("DISPLAY=:7"), std::string::npos);
  EXPECT_NE(env.find("DBUS_SESSION_BUS_ADDRESS=unix:path=/run/bus"), std::string::npos);
  EXPECT_NE(env.find("PATH="), std::string::npos);
  EXPECT_EQ(env.find("KIVO_TEST_SECRET_TOKEN"), std::string::npos);

  auto printed = launch("print");
  ASSERT_TRUE(printed);
  // Standard output takes the target's place as the result, while the message stays the stock one.
  EXPECT_EQ(result_string(*printed), "opened\n");
  EXPECT_EQ(printed->message, "Target opened");
  auto warned = launch("warn");
  ASSERT_TRUE(warned);
  // Standard error takes the place of the message, newline included; with no standard output the
  // result is the target again.
  EXPECT_EQ(warned->message, "careful\n");
  EXPECT_EQ(result_string(*warned), "warn");

  auto loud = launch("fail-loud");
  ASSERT_FALSE(loud);
  // As an error the text is trimmed: the script wrote two spaces and a newline after it.
  EXPECT_EQ(loud.error(), "no handler");
  auto quiet = launch("fail-silent");
  ASSERT_FALSE(quiet);
  EXPECT_EQ(quiet.error(), "Launch callback failed with exit code 1");
}

TEST_F(Launch, RefusalsTimeOutAndWhatWasOpenedLivesOn) {
  // The check applies after expansion: "{value}" itself does not begin with '-', but the value
  // makes the target "--help", which the opener could take for an option.
  auto option = launch("{value}", "--help");
  ASSERT_FALSE(option);
  EXPECT_EQ(option.error(), "Launch target must not begin with '-': --help");
  // The script writes argv first of all, so its absence shows that the opener was not started.
  EXPECT_FALSE(fs::exists(tmp / "argv"));

  // The opener exits at once; what it started keeps running.
  auto bg = launch("background");
  ASSERT_TRUE(bg) << bg.error();
  const pid_t opened = std::stoi(read_text(tmp / "bg"));
  // Signal 0 delivers nothing and only tests that the process exists. Had the run waited for the
  // 30-second sleep or killed the opener's group on success, this would fail.
  EXPECT_EQ(::kill(opened, 0), 0);
  ::kill(opened, SIGKILL);

  // Shortened only for the hanging case, whose opener sleeps for 30 seconds.
  context.programs.launch_timeout = 1s;
  const auto start = std::chrono::steady_clock::now();
  auto hang = launch("hang");
  ASSERT_FALSE(hang);
  EXPECT_EQ(hang.error(), "Launch callback timed out after 1 seconds");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);

  context.programs.launcher = (tmp / "no-such-opener").string();
  auto missing = launch("x");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Failed to execute launch callback: No such file or directory (os error 2)");
}

// ---- Command line (application bridge) ---------------------------------------------------------

std::string g_last_command, g_last_payload;

// The reply must outlive fake_app, so it is copied into its own malloc block; the extra byte
// carries the terminating NUL.
char* dup_text(const std::string& s) {
  char* out = static_cast<char*>(std::malloc(s.size() + 1));
  std::memcpy(out, s.c_str(), s.size() + 1);
  return out;
}

// The application's bridge function.
char* fake_app(const char* command, const char* payload) {
  // Recorded before a reply is chosen, so a command that ends in an error is seen too, and an
  // empty g_last_command means no call arrived.
  g_last_command = command;
  g_last_payload = payload;
  const std::string c = command;
  if (c == "navigate.widget") return dup_text(R"({"message":"Opened widget","ok":true})");
  if (c == "navigate.party") return dup_text("[1,2]");
  return dup_text(R"({"error":"no such view"})");
}

// The registered function is shared by the whole process, so the test sets the unregistered state
// itself instead of relying on what ran before.
TEST(CliCallback, SendsNavigationCommandsOnly) {
  CallbackRunContext context;
  kivo::app_bridge::register_app_bridge(nullptr);
  // The placeholder appears as a string value, deep inside an array, and as a key. With "w1" the
  // first two become "w1" and "xw1", while the key "{value}" and the number stay as they are.
  CliCallback widget{"navigate.widget", JsonText{R"({"id":"{value}","nested":[{"k":"x{value}"},3],"{value}":true})"}};
  auto unregistered = run_cli_callback(widget, "w1", context);
  ASSERT_FALSE(unregistered);
  EXPECT_EQ(unregistered.error(), "App bridge callback not registered");

  kivo::app_bridge::register_app_bridge(&fake_app);
  auto ok = run_cli_callback(widget, "w1", context);
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->message, "Opened widget");
  EXPECT_EQ(ok->result.text, R"({"message":"Opened widget","ok":true})");
  EXPECT_EQ(g_last_command, "navigate.widget");
  EXPECT_EQ(g_last_payload, R"({"id":"w1","nested":[{"k":"xw1"},3],"{value}":true})");

  auto array = run_cli_callback(CliCallback{"navigate.party", JsonText{"{}"}}, "", context);
  ASSERT_TRUE(array);
  // An array has no "message" member, so the message stays empty and the whole reply is the
  // result.
  EXPECT_FALSE(array->message);
  EXPECT_EQ(array->result.text, "[1,2]");

  auto failed = run_cli_callback(CliCallback{"navigate.attic", JsonText{"{}"}}, "", context);
  ASSERT_FALSE(failed);
  // An "error" member in the reply turns the run into a failure, even though the bridge call
  // itself returned normally.
  EXPECT_EQ(failed.error(), "App bridge command 'navigate.attic' failed: no such view");

  // The earlier calls left "navigate.attic" here, which would spoil the check after the loop.
  g_last_command.clear();
  // The middle name shows that the command is not a template: the value is empty, so expansion
  // would give the permitted "navigate.widget", yet it is refused with the placeholder still in
  // the text.
  for (std::string command : {"settings.set", "navigate.widget{value}", "keychain.read"}) {
    auto refused = run_cli_callback(CliCallback{command, JsonText{"{}"}}, "", context);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "App bridge command '" + command + "' is not available to move callbacks");
  }
  EXPECT_EQ(g_last_command, "");  // the application was never asked
  // Leaves the process without a bridge, so no later test reaches fake_app by accident.
  kivo::app_bridge::register_app_bridge(nullptr);
}

// ---- Party -------------------------------------------------------------------------------------

TEST(PartyCallback, PostsOnlyForTheUserOrTheProposingAgent) {
  namespace party = kivo::db::party;
  // Declared before the pool, so it is destroyed after it and the directory outlives the open
  // database.
  testing_support::TempDir tmp;
  auto pool = kivo::db::KivoDbPool::open(tmp / "kivo.db");
  ASSERT_TRUE(pool) << pool.error().to_string();
  auto db = pool->get();
  ASSERT_TRUE(db);
  auto conv = party::create_conversation(*db, std::string("Plans"), std::nullopt, party::Visibility::normal);
  // A second conversation supplies a participant that really exists but belongs elsewhere, which
  // is a different case from an unknown id.
  auto other = party::create_conversation(*db, std::string("Other"), std::nullopt, party::Visibility::normal);
  ASSERT_TRUE(conv && other);
  const std::string self = party::get_self_participant_id_for_conversation(*db, conv->id)->value();
  const std::string other_self = party::get_self_participant_id_for_conversation(*db, other->id)->value();
  ASSERT_TRUE(db->conn().execute("INSERT INTO agents(id, name) VALUES ('agent-1', 'One'), ('agent-2', 'Two')"));
  // Both agents are members with equal standing; what separates them is that only agent-1 is set
  // as the proposing agent below.
  auto proposer = party::create_conversation_participant(*db, conv->id, "agent-1", "member", std::string("One"), std::nullopt);
  auto bystander = party::create_conversation_participant(*db, conv->id, "agent-2", "member", std::string("Two"), std::nullopt);
  ASSERT_TRUE(proposer) << proposer.error().to_string();
  ASSERT_TRUE(bystander);

  CallbackRunContext context;
  // The context holds a plain pointer, so the pool must stay alive for as long as callbacks run
  // with it.
  context.db = &*pool;
  context.proposing_agent_id = "agent-1";
  // The context is captured by reference, so clearing the proposing agent at the end of the test
  // affects later posts.
  auto post = [&](std::string party_id, std::string participant) {
    return run_party_callback(PartyCallback{std::move(party_id), std::move(participant), "Chose: {value}"}, "A", context);
  };

  auto by_user = post(conv->id, self);
  ASSERT_TRUE(by_user) << by_user.error();
  EXPECT_EQ(by_user->message, "Message posted to party");
  const std::string id = by_user->result.value()["message_id"].get<std::string>();
  auto item = party::get_item(*db, id);
  // Two checks in one: the lookup has to succeed, and it has to find an item.
  ASSERT_TRUE(item && *item);
  EXPECT_EQ((*item)->content, "Chose: A");
  EXPECT_EQ((*item)->author_id, self);
  EXPECT_EQ((*item)->role, party::ItemRole::user);
  EXPECT_EQ((*item)->status, "completed");
  EXPECT_EQ((*item)->conversation_id, conv->id);

  auto by_agent = post(conv->id, proposer->id);
  ASSERT_TRUE(by_agent) << by_agent.error();

  // In order: a member that is another agent, the user's participant from the other conversation,
  // an unknown id, and a conversation id holding a placeholder. The last is looked up literally,
  // so only the message text is expanded with "A".
  const struct {
    std::string party_id, participant, error;
  } refused[] = {
      {conv->id, bystander->id,
       "Participant '" + bystander->id + "' is neither the user nor the agent that proposed the move"},
      {conv->id, other_self, "Participant '" + other_self + "' is not in party conversation '" + conv->id + "'"},
      {conv->id, "nobody", "Participant 'nobody' is not in party conversation '" + conv->id + "'"},
      {"{value}", self, "Party conversation '{value}' does not exist"},
  };
  for (const auto& r : refused) {
    auto got = post(r.party_id, r.participant);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), r.error);
  }
  auto after = party::get_conversation(*db, conv->id);
  // The two are the posts by the user and by the proposing agent.
  EXPECT_EQ((*after)->message_count, 2);  // nothing posted by a refused run

  // The same participant was accepted a moment ago; with no proposing agent set, an agent's
  // participant no longer qualifies.
  context.proposing_agent_id.reset();
  auto no_proposer = post(conv->id, proposer->id);
  EXPECT_FALSE(no_proposer);
}

}  // namespace

TEST(CallbackPrograms, DefaultShellIsZshWhenPresentElseSh) {
  // The expectation repeats the look at /bin/zsh, so the test holds on machines with and without
  // it.
  EXPECT_EQ(CallbackPrograms{}.default_shell, ::access("/bin/zsh", X_OK) == 0 ? "/bin/zsh" : "/bin/sh");
  // A bare name, looked up through PATH, which is what lets the Launch fixture put its own script
  // in its place.
  EXPECT_EQ(CallbackPrograms{}.launcher, "xdg-open");
}

}  // namespace core_moves_test
