// Standard error that nobody reads (a full pipe) never holds up a writer: lines are dropped whole
// and counted, and the count is reported once room is back. A capture sees the lines written while
// it lives, wherever the log goes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/log.hpp"
#include "testing/temp_dir.hpp"

namespace {
// Counts how often it is formatted.
struct Counted {
  int* formatted;
};
}  // namespace

template <>
struct fmt::formatter<Counted> : fmt::formatter<std::string_view> {
  auto format(const Counted& c, format_context& ctx) const {
    ++*c.formatted;
    return fmt::formatter<std::string_view>::format("counted", ctx);
  }
};

namespace {

std::vector<std::string> drain(int fd) {
  std::string all;
  char buf[65536];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) all.append(buf, static_cast<size_t>(n));
  std::vector<std::string> lines;
  for (size_t at = 0, nl; (nl = all.find('\n', at)) != std::string::npos; at = nl + 1) lines.push_back(all.substr(at, nl - at));
  return lines;
}

TEST(LogStderr, AFullPipeDropsWholeLinesCountsThemAndNeverWaits) {
  int p[2];
  ASSERT_EQ(::pipe2(p, O_CLOEXEC), 0);
  const int saved = ::dup(STDERR_FILENO);
  ASSERT_GE(saved, 0);
  ASSERT_EQ(::dup2(p[1], STDERR_FILENO), STDERR_FILENO);

  const std::string line = std::string(200, 'x');
  const uint64_t before = base::log::dropped_stderr_writes();
  // Far more than a pipe holds (64 KiB); each write returns at once.
  for (int i = 0; i < 2000; ++i) base::log::write_stderr(line + "\n");
  base::log::warn("log_test", "a log line too");
  const uint64_t dropped = base::log::dropped_stderr_writes() - before;

  ASSERT_EQ(::fcntl(p[0], F_SETFL, O_NONBLOCK), 0);
  // Whole lines only; a short note of the drops so far may have fitted where a line did not.
  const std::string note = "[log] ";
  const std::string note_end = " writes to standard error were dropped: it was full";
  auto noted = [&](const std::string& l) -> uint64_t {
    if (!l.starts_with(note) || !l.ends_with(note_end)) return 0;
    return std::stoull(l.substr(note.size(), l.size() - note.size() - note_end.size()));
  };
  uint64_t lines = 0, reported = 0;
  for (const auto& l : drain(p[0])) {
    if (l == line) {
      ++lines;
    } else {
      EXPECT_GT(noted(l), 0u) << l;
      reported += noted(l);
    }
  }
  EXPECT_GT(dropped, 0u);
  EXPECT_EQ(lines + dropped, 2001u);  // the log line came after the pipe was full

  // Room again: the next write first says how many were lost since the last note.
  base::log::write_stderr("after\n");
  const auto next = drain(p[0]);
  ASSERT_EQ(next.size(), 2u);
  EXPECT_EQ(reported + noted(next[0]), base::log::dropped_stderr_writes() - before) << next[0];
  EXPECT_EQ(next[1], "after");

  // The parent's description of standard error keeps its blocking mode.
  EXPECT_EQ(::fcntl(STDERR_FILENO, F_GETFL) & O_NONBLOCK, 0);
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  ::close(p[0]);
  ::close(p[1]);
}


// A line below the log's level is never formatted (its arguments' formatting can be costly on hot
// paths); a line at or above it is formatted once and written.
TEST(LogLevels, LinesBelowTheLevelAreNeitherFormattedNorWritten) {
  int p[2];
  ASSERT_EQ(::pipe2(p, O_CLOEXEC | O_NONBLOCK), 0);
  const int saved = ::dup(STDERR_FILENO);
  ASSERT_GE(saved, 0);
  ASSERT_EQ(::dup2(p[1], STDERR_FILENO), STDERR_FILENO);
  using L = base::log::Level;
  base::log::set_level(L::warn);
  struct Case {
    const char* name;
    void (*log)(int*);
    bool written;
  };
  const Case cases[] = {
      {"trace", [](int* n) { base::log::trace("log_test", "trace {}", Counted{n}); }, false},
      {"debug", [](int* n) { base::log::debug("log_test", "debug {}", Counted{n}); }, false},
      {"info", [](int* n) { base::log::info("log_test", "info {}", Counted{n}); }, false},
      {"warn", [](int* n) { base::log::warn("log_test", "warn {}", Counted{n}); }, true},
      {"error", [](int* n) { base::log::error("log_test", "error {}", Counted{n}); }, true},
  };
  for (const auto& c : cases) {
    int formatted = 0;
    c.log(&formatted);
    // A note of lines an earlier test's full pipe dropped is not this test's.
    auto lines = drain(p[0]);
    std::erase_if(lines, [](const std::string& l) { return l.starts_with("[log] "); });
    EXPECT_EQ(formatted, c.written ? 1 : 0) << c.name;
    ASSERT_EQ(lines.size(), c.written ? 1u : 0u) << c.name;
    if (c.written) {
      EXPECT_TRUE(lines[0].ends_with(std::string("log_test: ") + c.name + " counted")) << lines[0];
    }
  }
  // Lowered, the level lets the debug line through.
  base::log::set_level(L::debug);
  int formatted = 0;
  base::log::debug("log_test", "debug {}", Counted{&formatted});
  EXPECT_EQ(formatted, 1);
  EXPECT_EQ(drain(p[0]).size(), 1u);
  base::log::set_level(L::warn);
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  ::close(p[0]);
  ::close(p[1]);
}

bool has(const std::string& text, const std::string& line) { return text.find(line) != std::string::npos; }

TEST(LogCapture, KeepsTheLinesWrittenWhileItLivesAndPutsTheLevelBack) {
  using L = base::log::Level;
  base::log::set_level(L::warn);
  base::log::info("log_test", "before");
  std::string outer, inner;
  {
    base::log::Capture all;
    EXPECT_TRUE(base::log::enabled(L::info));
    base::log::info("log_test", "one");
    {
      base::log::Capture detail(L::debug);
      base::log::debug("log_test", "two");
      inner = detail.text();
    }
    EXPECT_FALSE(base::log::enabled(L::debug));
    EXPECT_TRUE(base::log::enabled(L::info));
    base::log::info("log_test", "three");
    outer = all.text();
  }
  EXPECT_FALSE(base::log::enabled(L::info));
  EXPECT_TRUE(has(outer, "info log_test: one\n") && has(outer, "debug log_test: two\n") && has(outer, "info log_test: three\n")) << outer;
  EXPECT_FALSE(has(outer, "before")) << outer;
  EXPECT_TRUE(has(inner, "debug log_test: two\n")) << inner;
  EXPECT_FALSE(has(inner, "one") || has(inner, "three")) << inner;
}

// The log set up once for the process, to its file, before the capture: the line goes to both. In
// a child, since the log's file stays for the rest of its process.
TEST(LogCapture, SeesTheLinesOfALogSentToAFile) {
  testing_support::TempDir dir;
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int failed = base::log::init(dir / "kivo.log") ? 0 : 1;
    {
      base::log::Capture c;
      base::log::info("log_test", "to both");
      base::log::flush();
      if (!has(c.text(), "info log_test: to both\n")) failed |= 2;
    }
    std::ifstream in(dir / "kivo.log");
    std::stringstream file;
    file << in.rdbuf();
    if (!has(file.str(), "info log_test: to both\n")) failed |= 4;
    ::_exit(failed);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: init failed, 2: the capture lacks the line, 4: the file lacks it";
}

}  // namespace
