#pragma once
// A harness command that reports its output as it comes: a sign-in prints a web address or a
// device code and then waits for the person to finish in a browser, or for a code pasted on its
// standard input. The command runs like run_harness_command (the login shell, the arguments as
// positional parameters, its own process group) but its standard input is a pipe the caller may
// write to, each piece of output reaches a callback as soon as it is read, and it can be cancelled.
#include <atomic>
#include <expected>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/fs.hpp"
#include "base/process.hpp"
#include "core/harness/process.hpp"

namespace kivo::harness {

class HarnessCommandRun {
 public:
  // One piece of output, valid UTF-8 (a sequence split between two reads waits for its rest).
  struct Output {
    bool is_stderr = false;
    std::string text;
  };
  using OnOutput = std::function<void(const Output&)>;
  // Called once, last: the whole output (as run_harness_command reports it) and whether the run
  // was cancelled ("Cancelled" then ends the standard error text and the exit status is -1).
  using OnExit = std::function<void(const HarnessCommandResult&, bool cancelled)>;

  struct Options {
    std::map<std::string, std::string> env;
    // Written to standard input at the start, which is then closed (a key read from standard
    // input); none keeps standard input open for write_input.
    std::optional<std::string> input;
    std::chrono::milliseconds timeout = std::chrono::minutes(15);
    size_t max_stream_bytes = kMaxCommandStreamBytes;
  };

  // Starts the program; the callbacks run on the run's own thread. Fails with the system's text
  // when the shell cannot be started (no callback is called then).
  static std::expected<std::shared_ptr<HarnessCommandRun>, std::string> start(const std::string& binary,
                                                                           const std::vector<std::string>& args,
                                                                           Options options, OnOutput on_output,
                                                                           OnExit on_exit);

  HarnessCommandRun(const HarnessCommandRun&) = delete;
  HarnessCommandRun& operator=(const HarnessCommandRun&) = delete;
  // Cancels a run still going and waits for its thread (unless called on that thread).
  ~HarnessCommandRun();

  // Hands the text to the program's standard input and returns at once: the run's thread writes it
  // as the program reads, so a program that reads nothing never holds the caller (nor a cancel).
  // False once input is closed or the program is gone, or when more than kMaxPendingInput bytes
  // would wait unread.
  bool write_input(std::string_view text);
  // Closes standard input once what was handed to it is written.
  void close_input();
  static constexpr size_t kMaxPendingInput = size_t{1} << 20;
  // Kills the program's whole process group; on_exit follows with `cancelled` true. A run that
  // has already ended is left as it is.
  void cancel();
  // Whether on_exit has been called.
  bool finished() const { return finished_.load(); }
  int pid() const { return pid_; }

 private:
  HarnessCommandRun() = default;
  void run(base::Process process, std::chrono::milliseconds timeout, size_t cap, OnOutput on_output, OnExit on_exit);

  // Writes what waits for the program's input as far as its pipe takes it now (run thread).
  void flush_input();
  void drop_input();
  void wake();

  // Held only for short, non-blocking steps.
  std::mutex input_lock_;
  base::UniqueFd input_;
  std::string input_pending_;
  bool input_closing_ = false;
  base::UniqueFd wake_read_, wake_write_;
  std::atomic<bool> cancelled_{false};
  std::atomic<bool> finished_{false};
  int pid_ = -1;
  std::thread thread_;
};

// The length of the longest start of `bytes` that ends on a whole UTF-8 sequence: what is left is
// the first one to three bytes of a sequence that the next read completes.
size_t complete_utf8_prefix(std::string_view bytes);

}  // namespace kivo::harness
