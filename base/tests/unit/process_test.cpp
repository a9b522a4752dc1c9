/*
 * Starts real programs through base::ProcessOptions and checks their output, exit status,
 * environment, descriptors and reaction to signals. Tests that need just the final result use
 * run_process, which takes the input and a time limit; those that act on a live child call
 * Process::spawn and then read, signal or wait. Some of them first read a line from the child, to
 * know how far it has got before they go on.
 */
#include "base/process.hpp"

#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

#include "testing/temp_dir.hpp"

using namespace std::chrono_literals;

namespace {

// Signal 0 delivers nothing and just tests for the process; EPERM means it exists but may not be
// signalled. A zombie still counts as existing, which is why the group test also looks at the
// state in /proc.
bool pid_exists(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

}  // namespace

TEST(Process, ArgvIsNotInterpretedByAShell) {
  base::ProcessOptions o;
  o.argv = {"/bin/echo", "$HOME; rm -rf x", "`id`"};
  auto out = base::run_process(o, "", 10s);
  ASSERT_TRUE(out) << out.error().message;
  EXPECT_EQ(out->stdout_text, "$HOME; rm -rf x `id`\n");
  EXPECT_TRUE(out->status.success());
}

TEST(Process, StdinPipeExitCodeAndStderr) {
  base::ProcessOptions o;
  // cat ends only at end of input, so exit code 3 also shows that the child's stdin was closed
  // after the last byte. cat writes while it reads, so the parent has to do both at once.
  o.argv = {"/bin/sh", "-c", "cat; echo err >&2; exit 3"};
  std::string big(200000, 'x');  // larger than a pipe buffer: must not deadlock
  auto out = base::run_process(o, big, 10s);
  ASSERT_TRUE(out) << out.error().message;
  EXPECT_EQ(out->stdout_text, big);
  EXPECT_EQ(out->stderr_text, "err\n");
  EXPECT_EQ(out->status.code, 3);
  EXPECT_EQ(out->status.to_string(), "exit status: 3");
}

TEST(Process, ExplicitEnvironmentAndOverrides) {
  ::setenv("KIVO_PROCESS_TEST_PARENT", "p", 1);
  base::ProcessOptions o;
  o.argv = {"/usr/bin/env"};
  // env replaces the whole environment, so the output is this single line. env_set and env_unset
  // below instead edit the inherited one.
  o.env = std::map<std::string, std::string>{{"ONLY", "1"}};
  auto out = base::run_process(o, "", 10s);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->stdout_text, "ONLY=1\n");

  base::ProcessOptions o2;
  o2.argv = {"/usr/bin/env"};
  o2.env_set = {{"ADDED", "a b"}};
  o2.env_unset = {"KIVO_PROCESS_TEST_PARENT"};
  out = base::run_process(o2, "", 10s);
  ASSERT_TRUE(out);
  EXPECT_NE(out->stdout_text.find("ADDED=a b\n"), std::string::npos);
  EXPECT_EQ(out->stdout_text.find("KIVO_PROCESS_TEST_PARENT"), std::string::npos);
}

TEST(Process, FileOutputNullInputAndWorkingDirectory) {
  testing_support::TempDir dir;
  base::ProcessOptions o;
  o.argv = {"/bin/sh", "-c", "pwd; cat; echo e >&2"};
  o.cwd = dir.path();
  o.stdin_mode = base::Stdio::Null;
  o.stdout_mode = base::Stdio::File;
  o.stdout_file = dir / "log.txt";
  // Both streams share one file and must share its write position, or "e" would overwrite the path
  // that pwd printed. The null input lets cat end at once.
  o.stderr_to_stdout = true;
  auto p = base::Process::spawn(o);
  ASSERT_TRUE(p) << p.error().message;
  auto st = p->wait_for(10s);
  ASSERT_TRUE(st);
  std::ifstream f(dir / "log.txt");
  std::stringstream ss;
  ss << f.rdbuf();
  EXPECT_EQ(ss.str(), dir.path().string() + "\ne\n");
}

TEST(Process, MissingProgramFailsWithReason) {
  base::ProcessOptions o;
  o.argv = {"/nonexistent/program"};
  // The failed exec comes back from spawn itself, not as an exit status of a child.
  auto p = base::Process::spawn(o);
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().message, "Failed to start /nonexistent/program: No such file or directory (os error 2)");
}

TEST(Process, WaitWithTimeLimitSignalAndGroupKilledOnDestroy) {
  pid_t grandchild = 0;
  {
    base::ProcessOptions o;
    // The shell prints the pid of its background sleep and then waits, so both processes are alive
    // when `p` goes out of scope and its destructor kills the group.
    o.argv = {"/bin/sh", "-c", "sleep 60 & echo $!; wait"};
    o.stdout_mode = base::Stdio::Pipe;
    auto p = base::Process::spawn(o);
    ASSERT_TRUE(p) << p.error().message;
    EXPECT_EQ(p->process_group(), p->pid());
    EXPECT_EQ(::getpgid(p->pid()), p->pid());
    char buf[32] = {};
    // One byte is held back so that the buffer stays zero-terminated for atoi.
    ASSERT_GT(::read(p->stdout_fd(), buf, sizeof buf - 1), 0);
    grandchild = std::atoi(buf);
    ASSERT_GT(grandchild, 0);
    // An empty result means that the time ran out; the child goes on running.
    EXPECT_FALSE(p->wait_for(20ms).has_value());
    EXPECT_TRUE(p->running());
  }
  // The grandchild was in the group: it is killed too (it may linger as a zombie of init briefly).
  for (int i = 0; i < 200 && pid_exists(grandchild); ++i) {
    std::ifstream stat("/proc/" + std::to_string(grandchild) + "/stat");
    std::string line;
    std::getline(stat, line);
    // The state letter follows the parenthesis that closes the command name, and an empty line
    // means the process is gone. The loop allows 200 rounds of 10 ms, about 2 seconds.
    if (line.find(") Z") != std::string::npos || line.empty()) break;
    ::usleep(10000);
  }
  std::ifstream stat("/proc/" + std::to_string(grandchild) + "/stat");
  std::string line;
  std::getline(stat, line);
  EXPECT_TRUE(line.empty() || line.find(") Z") != std::string::npos) << line;

  base::ProcessOptions o;
  o.argv = {"/bin/sleep", "60"};
  auto p = base::Process::spawn(o);
  ASSERT_TRUE(p);
  ASSERT_TRUE(p->signal(SIGTERM));
  auto st = p->wait_for(10s);
  ASSERT_TRUE(st);
  EXPECT_EQ(st->signal, SIGTERM);
  EXPECT_EQ(st->to_string(), "signal: 15 (SIGTERM)");
  EXPECT_FALSE(p->signal(SIGTERM));  // already reaped
}

TEST(Process, TerminateEscalatesWhenTheSignalIsIgnored) {
  base::ProcessOptions o;
  o.argv = {"/bin/sh", "-c", "trap '' INT; echo ready; while :; do sleep 0.05; done"};
  o.stdout_mode = base::Stdio::Pipe;
  auto p = base::Process::spawn(o);
  ASSERT_TRUE(p);
  char buf[16];
  // "ready" is printed after the trap is set. Without this read, SIGINT could arrive first and end
  // the shell, and the status would not show SIGKILL.
  ASSERT_GT(::read(p->stdout_fd(), buf, sizeof buf), 0);
  auto st = p->terminate(SIGINT, 100ms);
  EXPECT_EQ(st.signal, SIGKILL);
}

TEST(Process, ExtraPipesOnDescriptorsThreeAndFourOnly) {
  // The child copies what it reads on 3 to 4 and lists its open descriptors: 0-2, 3, 4 and none
  // of the parent's others (the descriptor ls itself opens for /proc/self/fd is the last one).
  base::ProcessOptions o;
  o.argv = {"/bin/sh", "-c", "read line <&3; echo \"got $line\" >&4; ls /proc/self/fd | tr '\\n' ' '"};
  o.stdout_mode = base::Stdio::Pipe;
  o.extra_pipes = {{.child_fd = 3, .child_reads = true}, {.child_fd = 4, .child_reads = false}};
  const int leaked = ::open("/dev/null", O_RDONLY);  // not close-on-exec: must not reach the child
  auto p = base::Process::spawn(o);
  ::close(leaked);
  ASSERT_TRUE(p) << p.error().message;
  // The index is the place in extra_pipes, not the descriptor number: 0 is the parent's end of the
  // child's descriptor 3.
  ASSERT_GE(p->extra_fd(0), 0);
  ASSERT_EQ(::write(p->extra_fd(0), "hello\n", 6), 6);
  // This moves ownership out of `p`, so extra_fd(1) is -1 afterwards. The read loop ends once no
  // process holds the write end any more.
  base::UniqueFd from_child = p->take_extra(1);
  std::string got;
  char buf[256];
  for (ssize_t r; (r = ::read(from_child.get(), buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(r));
  EXPECT_EQ(got, "got hello\n");
  auto out = p->communicate("", 10s);
  ASSERT_TRUE(out) << out.error().message;
  EXPECT_EQ(out->stdout_text, "0 1 2 3 4 5 ");
  EXPECT_EQ(p->extra_fd(1), -1);

  base::ProcessOptions bad;
  bad.argv = {"/bin/true"};
  bad.extra_pipes = {{.child_fd = 5, .child_reads = true}};
  EXPECT_FALSE(base::Process::spawn(bad));
}
