// The session watcher over a real events folder (inotify) and a recording registry.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>
#include <unistd.h>

#include "base/process.hpp"
#include "core/harness/session_watcher.hpp"
#include "testing/temp_dir.hpp"
#include "testing/wait.hpp"

namespace core_harness_test {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kivo::harness::SessionAgentRegistry;
using kivo::harness::SessionWatcher;

// Keyed by pid like the agents' registry; records every call.
class Registry : public SessionAgentRegistry {
 public:
  struct Agent {
    std::string session_id, harness;
    std::optional<int32_t> pid;
    std::optional<std::string> cwd;
    bool running = true;
  };
  bool register_user_agent(const std::string& session_id, const std::string& harness, std::optional<int32_t> pid,
                           std::optional<std::string> cwd) override {
    std::lock_guard lk(mu);
    calls.push_back("register " + std::to_string(pid.value_or(0)));
    if (agents.contains(*pid)) return false;
    agents[*pid] = Agent{session_id, harness, pid, std::move(cwd)};
    return true;
  }
  void update_harness_id(int32_t pid, const std::string& session_id, const std::string& harness) override {
    std::lock_guard lk(mu);
    calls.push_back("update " + std::to_string(pid));
    if (auto it = agents.find(pid); it != agents.end()) {
      it->second.session_id = session_id;
      it->second.harness = harness;
    }
  }
  void mark_exited_by_pid(int32_t pid) override {
    std::lock_guard lk(mu);
    calls.push_back("exited " + std::to_string(pid));
    if (auto it = agents.find(pid); it != agents.end() && it->second.running) {
      it->second.running = false;
      it->second.pid.reset();
    }
  }
  std::vector<SessionAgentRegistry::Agent> list() override {
    std::lock_guard lk(mu);
    std::vector<SessionAgentRegistry::Agent> out;
    for (const auto& [_, a] : agents) out.push_back({a.pid, a.running});
    return out;
  }
  std::vector<std::string> seen() {
    std::lock_guard lk(mu);
    return calls;
  }
  std::mutex mu;
  std::map<int32_t, Agent> agents;
  std::vector<std::string> calls;
};

using testing_support::eventually;

std::string event(int pid, const std::string& session) {
  return R"({"event":"session_start","harness":"claude-code","session_id":")" + session + R"(","cwd":"/w","pid":)" +
         std::to_string(pid) + R"(,"timestamp":"2026-01-01T00:00:00Z"})";
}

void write_file(const fs::path& p, const std::string& s) { std::ofstream(p) << s; }

TEST(SessionEvents, FileNamesAndStrictContent) {
  using kivo::harness::pid_from_event_filename;
  EXPECT_EQ(pid_from_event_filename("pid-123.json"), 123);
  EXPECT_EQ(pid_from_event_filename("pid-+7.json"), 7);
  EXPECT_EQ(pid_from_event_filename("pid-abc.json"), std::nullopt);
  EXPECT_EQ(pid_from_event_filename("pid-.json"), std::nullopt);
  EXPECT_TRUE(kivo::harness::is_event_filename("pid-abc.json"));
  EXPECT_FALSE(kivo::harness::is_event_filename("pid-1.json.tmp"));
  auto e = kivo::harness::parse_session_event(R"({"event":"e","harness":"h","session_id":"s","pid":null,"extra":1})");
  ASSERT_TRUE(e);
  EXPECT_FALSE(e->pid);
  std::string error;
  EXPECT_FALSE(kivo::harness::parse_session_event(R"({"event":"e","harness":"h"})", &error));
  EXPECT_EQ(error, "missing field `session_id` at line 1 column 27");
  EXPECT_FALSE(kivo::harness::parse_session_event(R"({"event":"e","event":"f","harness":"h","session_id":"s"})", &error));
  EXPECT_NE(error.find("duplicate field `event`"), std::string::npos) << error;
  EXPECT_TRUE(kivo::harness::parse_session_event(R"(["e","h","s",null,5])"));
}

TEST(SessionWatcherTest, ScanCreateRemoveAndReconcile) {
  testing_support::TempDir t;
  const fs::path dir = t / "events";
  fs::create_directories(dir);
  // A live process for the files that must stay, and the pid of one that is gone.
  base::ProcessOptions o;
  o.argv = {"sleep", "30"};
  auto live = base::Process::spawn(o);
  ASSERT_TRUE(live);
  auto dead_proc = base::Process::spawn(o);
  ASSERT_TRUE(dead_proc);
  const int dead = dead_proc->pid();
  dead_proc->kill();
  const int me = ::getpid();
  write_file(dir / ("pid-" + std::to_string(me) + ".json"), event(me, "s-startup"));
  write_file(dir / ("pid-" + std::to_string(dead) + ".json"), event(dead, "s-dead"));
  write_file(dir / "notes.txt", "ignored");

  auto registry = std::make_shared<Registry>();
  auto watcher = SessionWatcher::start(registry, {dir, 300ms});
  ASSERT_TRUE(watcher);
  // Start-up scan: the live session registered, the dead one's file deleted.
  ASSERT_TRUE(eventually([&] { return !fs::exists(dir / ("pid-" + std::to_string(dead) + ".json")); }));
  ASSERT_TRUE(eventually([&] { return registry->agents.contains(me); }));

  // Written in place: counted once closed. The content's pid registers; a second file updates.
  const int child = live->pid();
  write_file(dir / ("pid-" + std::to_string(child) + ".json"), event(child, "s1"));
  ASSERT_TRUE(eventually([&] { std::lock_guard lk(registry->mu); return registry->agents.contains(child); }));
  // Moved in (as the start hook does): counted as created.
  write_file(t / "staged", event(child, "s2"));
  fs::rename(t / "staged", dir / "pid-abc.json");
  ASSERT_TRUE(eventually([&] { std::lock_guard lk(registry->mu); return registry->agents[child].session_id == "s2"; }));
  // Removal marks the agent exited.
  fs::remove(dir / ("pid-" + std::to_string(child) + ".json"));
  ASSERT_TRUE(eventually([&] { std::lock_guard lk(registry->mu); return !registry->agents[child].running; }));

  // Reconcile: a running agent whose process died is marked exited; its file goes with it.
  {
    std::lock_guard lk(registry->mu);
    registry->agents[dead] = Registry::Agent{"s-x", "claude-code", dead, std::nullopt, true};
  }
  write_file(t / "staged2", event(dead, "s-x"));
  fs::rename(t / "staged2", dir / ("pid-" + std::to_string(dead) + ".json.part"));  // not an event file name
  ASSERT_TRUE(eventually([&] { std::lock_guard lk(registry->mu); return !registry->agents[dead].running; }, 3s));
  EXPECT_TRUE(fs::exists(dir / "notes.txt"));
  EXPECT_TRUE(fs::exists(dir / "pid-abc.json"));  // never deleted by scans
  watcher->stop();
  watcher->stop();
}

}  // namespace

}  // namespace core_harness_test
