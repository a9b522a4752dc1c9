// Claude Code hook installation on settings fixtures, and the hook scripts run by Debian's bash and jq.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

#include "base/fs.hpp"
#include "base/process.hpp"
#include "core/harness/session_watcher.hpp"
#include "core/harness/setup.hpp"
#include "testing/scoped_env.hpp"
#include "testing/temp_dir.hpp"

namespace core_harness_test {

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using kivo::harness::setup::ClaudeCodeSetup;

std::string read(const fs::path& p) { return base::read_file(p).value_or("<missing>"); }
void write(const fs::path& p, const std::string& s) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << s;
}

Json entry(const std::string& command) { return Json{{"hooks", Json::array({Json{{"type", "command"}, {"command", command}}})}}; }

TEST(HookSetup, ConfigureAndUnconfigureKeepTheUsersSettings) {
  testing_support::TempDir home;
  ClaudeCodeSetup s(home.path(), home / "Kivo");
  const std::string start = (home / "Kivo/hooks/cc-session-start.sh").string();
  const std::string stop = (home / "Kivo/hooks/cc-session-stop.sh").string();

  // No settings file: one entry per event, scripts 0755.
  ASSERT_TRUE(s.configure());
  Json fresh = Json::object();
  fresh["hooks"]["SessionStart"] = Json::array({entry(start)});
  fresh["hooks"]["SessionEnd"] = Json::array({entry(stop)});
  EXPECT_EQ(read(s.settings_path()), fresh.dump(2));
  struct stat st{};
  ASSERT_EQ(::stat(start.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_TRUE(fs::is_directory(home / "Kivo/events"));
  EXPECT_TRUE(s.is_configured());

  // The user's settings and hooks stay in order; a copy of the stop script elsewhere counts as ours.
  write(s.settings_path(), R"({"model":"x","hooks":{"SessionStart":[{"hooks":[{"type":"command","command":"mine.sh"}]}],)"
                           R"("SessionEnd":[{"hooks":[{"type":"command","command":"/else/cc-session-stop.sh"}]}],"Other":1},"z":[1]})");
  ASSERT_TRUE(s.configure());
  ASSERT_TRUE(s.configure());
  Json expected = Json::parse(R"({"model":"x","hooks":{"SessionStart":[{"hooks":[{"type":"command","command":"mine.sh"}]}],)"
                              R"("SessionEnd":[{"hooks":[{"type":"command","command":"/else/cc-session-stop.sh"}]}],"Other":1},"z":[1]})");
  expected["hooks"]["SessionStart"].push_back(entry(start));
  EXPECT_EQ(read(s.settings_path()), expected.dump(2));

  ASSERT_TRUE(s.unconfigure());
  expected["hooks"]["SessionStart"].erase(1);
  expected["hooks"]["SessionEnd"] = Json::array();
  EXPECT_EQ(read(s.settings_path()), expected.dump(2));
  EXPECT_FALSE(fs::exists(start));
  EXPECT_FALSE(s.is_configured());
  EXPECT_TRUE(s.unconfigure());
}

// The scripts and the events folder belong to the data root in use, wherever it is; the home
// folder gets Claude Code's settings only.
TEST(HookSetup, ScriptsAndEventsLiveUnderTheDataRoot) {
  testing_support::TempDir home, root;
  ClaudeCodeSetup s(home.path(), root.path());
  ASSERT_TRUE(s.configure());
  EXPECT_EQ(s.hooks_dir(), root / "hooks");
  EXPECT_EQ(s.events_dir(), root / "events");
  EXPECT_TRUE(fs::exists(root / "hooks/cc-session-start.sh"));
  EXPECT_NE(read(root / "hooks/cc-session-start.sh").find((root / "events").string()), std::string::npos);
  EXPECT_TRUE(fs::is_directory(root / "events"));
  EXPECT_NE(read(s.settings_path()).find((root / "hooks/cc-session-stop.sh").string()), std::string::npos);
  std::vector<std::string> in_home;
  for (const auto& e : fs::directory_iterator(home.path())) in_home.push_back(e.path().filename().string());
  EXPECT_EQ(in_home, std::vector<std::string>{".claude"});
}

TEST(HookSetup, BadSettingsAreErrorsAndStayUntouched) {
  struct Case {
    std::string settings, error;
  } cases[] = {
      {"", "Failed to parse settings.json: "},
      {"{not json", "Failed to parse settings.json: "},
      {"[1,2]", "Invalid settings.json: the top-level value is not a JSON object"},
      {R"({"hooks":[]})", "Invalid settings.json: \"hooks\" is not a JSON object"},
  };
  for (const auto& c : cases) {
    testing_support::TempDir home;
    ClaudeCodeSetup s(home.path(), home / "Kivo");
    write(s.settings_path(), c.settings);
    auto r = s.configure();
    ASSERT_FALSE(r) << c.settings;
    EXPECT_EQ(r.error().to_string().substr(0, c.error.size()), c.error);
    EXPECT_EQ(read(s.settings_path()), c.settings);
    EXPECT_FALSE(s.is_configured());
  }
  // An end hook alone, or a "SessionEnd" that is not a list, is handled as the user left it.
  testing_support::TempDir home;
  ClaudeCodeSetup s(home.path(), home / "Kivo");
  write(s.settings_path(), R"({"hooks":{"SessionEnd":{"x":1}}})");
  ASSERT_TRUE(s.configure());
  EXPECT_EQ(Json::parse(read(s.settings_path()))["hooks"]["SessionEnd"], Json::parse(R"({"x":1})"));
  EXPECT_EQ(kivo::harness::setup::configure_harness(kivo::harness::HarnessId::Codex, home.path()).error().to_string(),
            "Codex configuration not yet implemented");
  EXPECT_EQ(kivo::harness::setup::unconfigure_harness(kivo::harness::HarnessId::OpenCode, home.path()).error().to_string(),
            "OpenCode unconfiguration not yet implemented");
  EXPECT_FALSE(kivo::harness::setup::is_harness_configured(kivo::harness::HarnessId::OpenCode, home.path()));
}

// Without jq the hooks are not set up, and say what to install; nothing is written.
TEST(HookSetup, WithoutJqTheSetUpSaysWhatToInstallAndWritesNothing) {
  testing_support::TempDir home;
  ClaudeCodeSetup s(home.path(), home / "Kivo");
  testing_support::ScopedEnv env;
  env.set("PATH", (home / "no-programs-here").c_str());
  auto r = s.configure();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(),
            "Claude Code's session hooks need jq, which is not installed: install it (on Debian and Ubuntu: apt-get install jq) "
            "and set the hooks up again");
  EXPECT_FALSE(fs::exists(s.settings_path()));
  EXPECT_FALSE(fs::exists(home / "Kivo" / "hooks"));
}

// Runs a script as Claude Code would: hook input on standard input, from a working folder.
base::ProcessOutput run_script(const fs::path& script, const std::string& input, const fs::path& cwd) {
  base::ProcessOptions o;
  o.argv = {"/bin/bash", script.string()};
  o.cwd = cwd;
  o.stdin_mode = base::Stdio::Pipe;
  o.stdout_mode = base::Stdio::Pipe;
  o.stderr_mode = base::Stdio::Pipe;
  auto p = base::Process::spawn(o);
  EXPECT_TRUE(p);
  auto out = p->communicate(input, std::chrono::seconds(10));
  EXPECT_TRUE(out);
  return *out;
}

// A hook left in place after jq went away says why on standard error and lets the session start.
TEST(HookScripts, WithoutJqTheStartHookSaysWhyAndExitsZero) {
  testing_support::TempDir tmp;
  const fs::path script = tmp / "start.sh";
  std::ofstream(script) << kivo::harness::setup::session_start_script(tmp / "events");
  // A system with the usual programs but jq.
  fs::create_directories(tmp / "bin");
  fs::create_symlink("/bin/cat", tmp / "bin" / "cat");
  testing_support::ScopedEnv env;
  env.set("PATH", (tmp / "bin").c_str());
  const auto out = run_script(script, R"({"session_id":"s1"})", tmp.path());
  EXPECT_EQ(out.status.code, 0);
  EXPECT_EQ(out.stderr_text, "Kivo's SessionStart hook needs jq, which is not installed (on Debian and Ubuntu: apt-get install jq)\n");
  EXPECT_FALSE(fs::exists(tmp / "events"));
}

TEST(HookScripts, HostileSessionIdsAndPathsStillGiveValidEventFiles) {
  testing_support::TempDir root;
  const fs::path home = root / "it's $(home)";
  ClaudeCodeSetup s(home, home / "Kivo");
  ASSERT_TRUE(s.configure());
  const fs::path work = root / "work \"dir\"";
  fs::create_directories(work);
  const std::string session = "a\"b' $(touch pwned) `id`\nline2\\";
  auto out = run_script(home / "Kivo/hooks/cc-session-start.sh", Json{{"session_id", session}}.dump(), work);
  ASSERT_EQ(out.status.code, 0) << out.stderr_text;
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(s.events_dir())) files.push_back(e.path());
  ASSERT_EQ(files.size(), 1u);  // no temporary file left behind
  const std::string name = files[0].filename().string();
  auto pid = kivo::harness::pid_from_event_filename(name);
  ASSERT_TRUE(pid);
  auto ev = kivo::harness::parse_session_event(read(files[0]));
  ASSERT_TRUE(ev);
  EXPECT_EQ(ev->event, "session_start");
  EXPECT_EQ(ev->harness, "claude-code");
  EXPECT_EQ(ev->session_id, session);
  EXPECT_EQ(ev->cwd, work.string());
  EXPECT_EQ(ev->pid, *pid);
  EXPECT_EQ(ev->timestamp->size(), 20u);
  EXPECT_FALSE(fs::exists(work / "pwned"));

  // Without a session id nothing is written; the stop script removes the file of its parent.
  fs::remove(files[0]);
  out = run_script(home / "Kivo/hooks/cc-session-start.sh", R"({"session_id":""})", work);
  EXPECT_EQ(out.status.code, 0);
  EXPECT_TRUE(fs::is_empty(s.events_dir()));
  // The stop script removes the file named by its parent's pid: here the shell that runs it.
  base::ProcessOptions o;
  o.argv = {"/bin/bash", "-c", "echo {} > \"$1/pid-$$.json\"; echo {} > \"$1/pid-1.json\"; /bin/bash \"$0\"; ls \"$1\"",
            (home / "Kivo/hooks/cc-session-stop.sh").string(), s.events_dir().string()};
  o.stdout_mode = base::Stdio::Pipe;
  auto shell = base::run_process(o, "", std::chrono::seconds(10));
  ASSERT_TRUE(shell);
  EXPECT_EQ(shell->stdout_text, "pid-1.json\n");
}

}  // namespace

}  // namespace core_harness_test
