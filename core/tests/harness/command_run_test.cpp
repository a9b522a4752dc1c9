// Harness commands whose output is read as it comes: a sign-in prints an address, waits for a
// pasted code, and must be stoppable with everything it started.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "core/credentials/store.hpp"
#include "core/harness/api_keys.hpp"
#include "core/harness/command_run.hpp"
#include "testing/temp_dir.hpp"

namespace core_harness_command_run_test {

namespace {

using namespace kivo::harness;
using namespace std::chrono_literals;

// What the callbacks saw, waited for by polling with a generous limit.
struct Seen {
  std::mutex lock;
  std::condition_variable changed;
  std::string out, err;
  std::optional<HarnessCommandResult> result;
  bool cancelled = false;

  HarnessCommandRun::OnOutput output() {
    return [this](const HarnessCommandRun::Output& piece) {
      std::lock_guard guard(lock);
      (piece.is_stderr ? err : out) += piece.text;
      changed.notify_all();
    };
  }
  HarnessCommandRun::OnExit exit() {
    return [this](const HarnessCommandResult& r, bool c) {
      std::lock_guard guard(lock);
      result = r;
      cancelled = c;
      changed.notify_all();
    };
  }
  template <class Pred>
  bool wait(Pred pred) {
    std::unique_lock guard(lock);
    return changed.wait_for(guard, 60s, [&] { return pred(); });
  }
};

bool process_gone(int pid) {
  // A killed orphan may linger as a zombie until init reaps it; it never keeps running.
  for (int i = 0; i < 2000; ++i) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string id, name, state;
    if (!(stat >> id >> name >> state) || state == "Z") return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// The address is seen while the program still waits for its code; the code then reaches it.
TEST(HarnessCommandRun, OutputArrivesBeforeTheEndAndInputReachesTheProgram) {
  Seen seen;
  auto run = HarnessCommandRun::start(
      "sh", {"-c", "echo 'visit https://example.test/login'; printf 'code> ' >&2; read code; echo \"got $code\"; exit 3"}, {},
      seen.output(), seen.exit());
  ASSERT_TRUE(run) << run.error();
  ASSERT_TRUE(seen.wait([&] { return seen.out.find("https://example.test/login") != std::string::npos && seen.err == "code> "; }));
  EXPECT_FALSE((*run)->finished());
  EXPECT_TRUE((*run)->write_input("ABC-123\n"));
  ASSERT_TRUE(seen.wait([&] { return seen.result.has_value(); }));
  EXPECT_EQ(*seen.result, (HarnessCommandResult{"visit https://example.test/login\ngot ABC-123\n", "code> ", 3}));
  EXPECT_FALSE(seen.cancelled);
  EXPECT_EQ(seen.out, seen.result->stdout_text);
  EXPECT_FALSE((*run)->write_input("late\n"));
}

// Cancel takes the whole process group, a background grandchild included.
TEST(HarnessCommandRun, CancelStopsTheProgramAndWhatItStarted) {
  testing_support::TempDir t;
  const std::string pid_file = (t.path() / "grandchild").string();
  Seen seen;
  auto run = HarnessCommandRun::start("sh", {"-c", "sleep 300 & echo $! > \"$0\"; echo waiting; wait", pid_file}, {},
                                      seen.output(), seen.exit());
  ASSERT_TRUE(run) << run.error();
  ASSERT_TRUE(seen.wait([&] { return seen.out == "waiting\n"; }));
  int grandchild = 0;
  ASSERT_TRUE(std::ifstream(pid_file) >> grandchild);
  (*run)->cancel();
  ASSERT_TRUE(seen.wait([&] { return seen.result.has_value(); }));
  EXPECT_TRUE(seen.cancelled);
  EXPECT_EQ(seen.result->exit_status, -1);
  EXPECT_EQ(seen.result->stderr_text, "Cancelled");
  EXPECT_TRUE(process_gone((*run)->pid()));
  EXPECT_TRUE(process_gone(grandchild));
  // A cancel after the end changes nothing.
  (*run)->cancel();
  EXPECT_TRUE(seen.cancelled);
}

// A program that reads nothing: what is sent to it waits (up to a bound) instead of holding the
// sender once its pipe is full, and Cancel still ends it.
TEST(HarnessCommandRun, InputToAProgramThatReadsNothingNeverBlocksAndCancelEndsIt) {
  Seen seen;
  auto run = HarnessCommandRun::start("sh", {"-c", "echo ready; exec sleep 300"}, {}, seen.output(), seen.exit());
  ASSERT_TRUE(run) << run.error();
  ASSERT_TRUE(seen.wait([&] { return seen.out == "ready\n"; }));
  auto sent = std::async(std::launch::async, [&] {
    const std::string line(4096, 'x');
    size_t taken = 0;
    while ((*run)->write_input(line)) taken += line.size();
    return taken;
  });
  ASSERT_EQ(sent.wait_for(60s), std::future_status::ready) << "write_input blocked";
  // The pipe took what it holds; the rest waited, within the bound.
  EXPECT_LE(sent.get(), HarnessCommandRun::kMaxPendingInput + (1u << 20));
  auto cancelled = std::async(std::launch::async, [&] { (*run)->cancel(); });
  ASSERT_EQ(cancelled.wait_for(60s), std::future_status::ready);
  ASSERT_TRUE(seen.wait([&] { return seen.result.has_value(); }));
  EXPECT_TRUE(seen.cancelled);
  EXPECT_TRUE(process_gone((*run)->pid()));
}

// Dropping the run stops it too (a panel closed while its sign-in waits).
TEST(HarnessCommandRun, DroppingTheRunStopsIt) {
  Seen seen;
  int pid = 0;
  {
    auto run = HarnessCommandRun::start("sleep", {"300"}, {}, seen.output(), seen.exit());
    ASSERT_TRUE(run) << run.error();
    pid = (*run)->pid();
  }
  ASSERT_TRUE(seen.result.has_value());
  EXPECT_TRUE(seen.cancelled);
  EXPECT_TRUE(process_gone(pid));
}

// Input given at the start is written and closed (a key read from standard input), the
// environment reaches the program, and the time limit still holds.
TEST(HarnessCommandRun, InputEnvironmentAndTimeLimit) {
  Seen keyed;
  HarnessCommandRun::Options options;
  options.env = {{"KIVO_T", "from env"}};
  options.input = "sk-secret\n";
  auto run = HarnessCommandRun::start("sh", {"-c", "read k; echo \"$k|$KIVO_T\"; cat"}, options, keyed.output(), keyed.exit());
  ASSERT_TRUE(run) << run.error();
  ASSERT_TRUE(keyed.wait([&] { return keyed.result.has_value(); }));
  EXPECT_EQ(*keyed.result, (HarnessCommandResult{"sk-secret|from env\n", "", 0}));

  Seen slow;
  HarnessCommandRun::Options limited;
  limited.timeout = 300ms;
  auto late = HarnessCommandRun::start("sh", {"-c", "echo early; sleep 30"}, limited, slow.output(), slow.exit());
  ASSERT_TRUE(late) << late.error();
  ASSERT_TRUE(slow.wait([&] { return slow.result.has_value(); }));
  EXPECT_EQ(*slow.result, (HarnessCommandResult{"early\n", "Command timed out after 0.3 s", -1}));
  EXPECT_FALSE(slow.cancelled);
}

// A character split between two reads reaches the callback whole.
TEST(HarnessCommandRun, Utf8SequencesAreNotSplit) {
  const struct {
    std::string bytes;
    size_t whole;
  } cases[] = {
      {"", 0},           {"abc", 3},           {"a\xC3", 1},           {"a\xC3\xA9", 3},        {"\xE2\x94", 0},
      {"\xE2\x94\x8C", 3}, {"x\xF0\x9F\x98", 1}, {"x\xF0\x9F\x98\x80", 5}, {"\x80\x80\x80\x80", 4},
  };
  for (const auto& c : cases) EXPECT_EQ(complete_utf8_prefix(c.bytes), c.whole) << testing::PrintToString(c.bytes);

  Seen seen;
  auto run = HarnessCommandRun::start("sh", {"-c", "printf '\\342\\224'; sleep 0.3; printf '\\214 box\\n'"}, {}, seen.output(), seen.exit());
  ASSERT_TRUE(run) << run.error();
  ASSERT_TRUE(seen.wait([&] { return seen.result.has_value(); }));
  EXPECT_EQ(seen.out, "\xE2\x94\x8C box\n");
}

// Keys: stored trimmed under the harness's item, handed out under the variable the program reads,
// removed by a blank one; a program that takes its key another way gets no variable.
TEST(HarnessApiKeys, StoredAndHandedOutUnderTheProgramsVariable) {
  kivo::credentials::MemoryCredentialStore store;
  ASSERT_TRUE(store_api_key(store, "claude-code", "  sk-ant-1 \n"));
  EXPECT_EQ(store.keys(), (std::vector<std::string>{"harness_api_key/claude-code"}));
  EXPECT_EQ(*api_key_environment(store, "claude-code"), (std::map<std::string, std::string>{{"ANTHROPIC_API_KEY", "sk-ant-1"}}));
  ASSERT_TRUE(store_api_key(store, "codex", "sk-2"));
  EXPECT_EQ(**stored_api_key(store, "codex"), "sk-2");
  EXPECT_TRUE(api_key_environment(store, "codex")->empty());
  ASSERT_TRUE(store_api_key(store, "claude-code", " "));
  EXPECT_TRUE(api_key_environment(store, "claude-code")->empty());
  store.set_unavailable("locked");
  EXPECT_FALSE(api_key_environment(store, "claude-code"));
}

}  // namespace

}  // namespace core_harness_command_run_test
