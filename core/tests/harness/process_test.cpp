// Discovery in a temporary HOME, login-shell commands, and process facts from /proc.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "base/fs.hpp"
#include "base/process.hpp"
#include "core/harness/discovery.hpp"
#include "core/harness/process.hpp"
#include "core/local_peer/local_peer.hpp"
#include "testing/temp_dir.hpp"

namespace core_harness_test {

namespace {

namespace fs = std::filesystem;
using namespace kivo::harness;

void touch(const fs::path& p, fs::perms mode) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << "#!/bin/sh\n";
  fs::permissions(p, mode);
}

// npm installs for one user land in ~/.local/bin, which is often not on PATH: every known harness
// program is looked for there.
TEST(Discovery, UserLocalBinOffTheSearchPath) {
  testing_support::TempDir t;
  const fs::path home = t / "home";
  for (const char* p : {"claude", "codex", "opencode"}) touch(home / ".local/bin" / p, fs::perms::owner_all);
  DiscoveryEnv env{home, (t / "empty").string()};
  for (HarnessId h : kAllHarnessIds)
    EXPECT_EQ(discover_paths(h, env), std::vector<std::string>{(home / ".local/bin" / std::string(binary_name(h))).string()})
        << text_id(h);
}

TEST(Discovery, DefaultPathsFirstThenTheSearchPathEachOnce) {
  testing_support::TempDir t;
  const fs::path home = t / "home", bin = t / "bin", other = t / "other";
  touch(home / ".local/bin/claude", fs::perms::owner_all);
  touch(bin / "claude", fs::perms::owner_all);
  touch(other / "claude", fs::perms::owner_read);  // not executable
  fs::create_directories(other / "opencode");       // a folder, not a program
  fs::create_symlink(bin / "claude", t / "link-claude");
  DiscoveryEnv env{home, (home / ".local/bin").string() + ":" + bin.string() + ":" + other.string() + "::relative"};
  EXPECT_EQ(discover_paths(HarnessId::ClaudeCode, env),
            (std::vector<std::string>{(home / ".local/bin/claude").string(), (bin / "claude").string()}));
  auto all = discover_all(env);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(discovery_json(all[1]),
            R"({"harness_id":"codex","display_name":"Codex","binary_name":"codex","detected_paths":[],"recommended_path":null})");
  EXPECT_EQ(all[0].recommended_path, (home / ".local/bin/claude").string());
  EXPECT_EQ(all[2].harness_id, "opencode");
  EXPECT_TRUE(is_executable((t / "link-claude").string()));
  EXPECT_FALSE(is_executable((other / "claude").string()));
  EXPECT_FALSE(is_executable((other / "opencode").string()));
  EXPECT_EQ(expand_tilde("~", home), home.string());
  EXPECT_EQ(expand_tilde("~/x", home), (home / "x").string());
  EXPECT_EQ(expand_tilde("~bob/x", home), "~bob/x");
  EXPECT_EQ(expand_tilde("~/x", std::nullopt), "~/x");
  EXPECT_EQ(harness_id_from_text("codex"), HarnessId::Codex);
  EXPECT_FALSE(harness_id_from_text("Codex"));
}

TEST(ShellCommands, ArgumentsSurviveTheLoginShellWordForWord) {
  struct Case {
    std::string arg, escaped;
  } cases[] = {
      {"--verbose", "--verbose"},
      {"/usr/local/bin/claude", "/usr/local/bin/claude"},
      {"a b", "'a b'"},
      {"it's", "'it'\"'\"'s'"},
      {"", "''"},
      {"$(touch /tmp/x)\n`id`;*", "'$(touch /tmp/x)\n`id`;*'"},
  };
  std::vector<std::string> args;
  for (const auto& c : cases) {
    EXPECT_EQ(escape_shell_arg(c.arg), c.escaped);
    args.push_back(c.arg);
  }
  auto r = run_harness_command("printf", {"[%s]", "a b", "", "$(echo no)", "it's"}, {});
  EXPECT_EQ(r, (HarnessCommandResult{"[a b][][$(echo no)][it's]", "", 0}));
  auto env = run_harness_command("sh", {"-c", "printf %s \"$KIVO_T\"; echo oops >&2; exit 3"}, {{"KIVO_T", "v w"}});
  EXPECT_EQ(env, (HarnessCommandResult{"v w", "oops\n", 3}));
  EXPECT_EQ(command_result_json(env), R"({"stdout":"v w","stderr":"oops\n","exit_status":3})");
  auto killed = run_harness_command("sh", {"-c", "echo before; kill -9 $$"}, {});
  EXPECT_EQ(killed.stdout_text, "before\n");
  EXPECT_EQ(killed.exit_status, -1);
  auto slow = run_harness_command("sleep", {"5"}, {}, std::chrono::milliseconds(200));
  EXPECT_EQ(slow.exit_status, -1);
  EXPECT_EQ(slow.stderr_text, "Command timed out after 0.2 s");
}

// A bash child connected to a loopback listener of this process (`family` AF_INET or AF_INET6):
// the listener's port, the child's end of the connection and the child.
struct LoopbackPeer {
  base::UniqueFd listener;
  base::UniqueFd conn;
  uint16_t port = 0;
  uint16_t child_port = 0;
  base::Process child;
};

uint16_t port_of(const sockaddr_storage& a) {
  return ntohs(a.ss_family == AF_INET ? reinterpret_cast<const sockaddr_in&>(a).sin_port
                                      : reinterpret_cast<const sockaddr_in6&>(a).sin6_port);
}

// Empty when the family has no loopback here, or (a failure of the test) when the child did not
// start or connect; `extra` follows the script in bash's arguments.
std::unique_ptr<LoopbackPeer> connect_child(int family, const fs::path& cwd = {}, const std::string& extra = {}) {
  auto p = std::make_unique<LoopbackPeer>();
  p->listener.reset(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_storage a{};
  socklen_t len = family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
  if (family == AF_INET) {
    auto& v4 = reinterpret_cast<sockaddr_in&>(a);
    v4.sin_family = AF_INET;
    v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  } else {
    auto& v6 = reinterpret_cast<sockaddr_in6&>(a);
    v6.sin6_family = AF_INET6;
    v6.sin6_addr = in6addr_loopback;
  }
  if (!p->listener || ::bind(p->listener.get(), reinterpret_cast<sockaddr*>(&a), len) != 0 ||
      ::listen(p->listener.get(), 4) != 0)
    return nullptr;
  ::getsockname(p->listener.get(), reinterpret_cast<sockaddr*>(&a), &len);
  p->port = port_of(a);

  base::ProcessOptions o;
  const std::string host = family == AF_INET ? "127.0.0.1" : "::1";
  o.argv = {"bash", "-c", "exec 3<>/dev/tcp/" + host + "/" + std::to_string(p->port) + "; sleep 10"};
  if (!extra.empty()) o.argv.push_back(extra);
  if (!cwd.empty()) o.cwd = cwd;
  auto child = base::Process::spawn(o);
  if (!child) {
    ADD_FAILURE() << "bash did not start";
    return nullptr;
  }
  p->child = std::move(*child);
  sockaddr_storage peer{};
  len = sizeof peer;
  p->conn.reset(::accept4(p->listener.get(), reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC));
  if (!p->conn) {
    ADD_FAILURE() << "the child did not connect";
    return nullptr;
  }
  p->child_port = port_of(peer);
  return p;
}

TEST(ProcessFacts, PortOwnerWorkingDirectoryArgumentsAndLiveness) {
  testing_support::TempDir t;
  auto peer = connect_child(AF_INET, t.path(), "arg one");
  ASSERT_TRUE(peer);
  base::Process& child = peer->child;

  EXPECT_EQ(find_pid_by_local_port(peer->child_port), child.pid());
  EXPECT_EQ(find_pid_by_local_port(peer->port), std::nullopt);  // only this process
  EXPECT_EQ(get_process_working_directory(child.pid()), fs::canonical(t.path()).string());
  auto argv = get_process_argv(child.pid());
  ASSERT_TRUE(argv);
  EXPECT_EQ(argv->back(), "10");  // bash runs sleep in its place
  EXPECT_TRUE(is_pid_alive(child.pid()));
  EXPECT_TRUE(is_pid_alive(::getpid()));
  EXPECT_FALSE(is_pid_alive(0));
  EXPECT_FALSE(is_pid_alive(-1));
  const int pid = child.pid();
  child.kill();
  EXPECT_FALSE(is_pid_alive(pid));
  EXPECT_FALSE(get_process_working_directory(pid));
  EXPECT_FALSE(get_process_argv(pid));
  ProcProcessProbe probe;
  EXPECT_EQ(probe.working_directory(::getpid()), fs::current_path());
}

// The same over IPv6, where the kernel lists the sockets apart: the owner's socket is found with
// this user's uid, and the listening port has no other process.
TEST(ProcessFacts, PortOwnerOverIpv6) {
  auto peer = connect_child(AF_INET6);
  if (!peer && !HasFailure()) GTEST_SKIP() << "no IPv6 loopback here";
  ASSERT_TRUE(peer);

  EXPECT_EQ(find_pid_by_local_port(peer->child_port), peer->child.pid());
  const auto sockets = kivo::local_peer::tcp_sockets_on_local_port(peer->child_port);
  ASSERT_EQ(sockets.size(), 1u);
  EXPECT_EQ(sockets[0].uid, ::geteuid());
  EXPECT_EQ(find_pid_by_local_port(peer->port), std::nullopt);
  peer->child.kill();
}

}  // namespace

// At the time limit the whole group goes (a background grandchild included) and what was read
// stays; a stream over its cap stops the command the same way.
TEST(HarnessCommand, TimeLimitAndCapKeepWhatWasRead) {
  testing_support::TempDir t;
  const std::string pid_file = (t.path() / "grandchild").string();
  auto slow = run_harness_command("sh", {"-c", "echo early; echo err >&2; sleep 30 & echo $! > \"$0\"; wait", pid_file}, {},
                                  std::chrono::milliseconds(500));
  EXPECT_EQ(slow, (HarnessCommandResult{"early\n", "err\nCommand timed out after 0.5 s", -1}));
  std::ifstream in(pid_file);
  int32_t grandchild = 0;
  ASSERT_TRUE(in >> grandchild);
  // A killed orphan may linger as a zombie until init reaps it; it never keeps running.
  bool gone = false;
  for (int i = 0; i < 200 && !gone; ++i) {
    std::ifstream stat("/proc/" + std::to_string(grandchild) + "/stat");
    std::string pid, name, state;
    gone = !(stat >> pid >> name >> state) || state == "Z";
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(gone);

  // What standard error held when standard output passed its cap stays, however the two streams'
  // bytes reached this side: error first, or both at once (printf's one write of 2,000 bytes
  // follows the echo at once, so one wakeup often sees both). Several runs each, as the scheduler
  // decides which.
  std::string lines;
  for (int i = 0; i < 500; ++i) lines += "x\n";
  const struct {
    const char* flood;
    std::string first_kib;
  } floods[] = {{"yes x", lines}, {"printf '%02000d' 0; sleep 30", std::string(1000, '0')}};
  for (const auto& [flood, first_kib] : floods) {
    for (int run = 0; run < 10; ++run) {
      auto loud = run_harness_command("sh", {"-c", std::string("echo start >&2; ") + flood}, {}, std::chrono::minutes(1), 1000);
      EXPECT_EQ(loud.stdout_text, first_kib) << flood;
      EXPECT_EQ(loud.exit_status, -1);
      ASSERT_EQ(loud.stderr_text, "start\nCommand stopped: its output exceeded 1000 bytes") << flood << ", run " << run;
    }
  }
}

}  // namespace core_harness_test
