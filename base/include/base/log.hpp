#pragma once
// The process's structured log. Each line carries a level, the module that wrote it (the target)
// and the message, with `key=value` fields appended by the caller. Only log.cpp sees spdlog.
#include <cstdint>
#include <filesystem>
#include <fmt/core.h>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.hpp"

namespace base::log {

enum class Level { trace, debug, info, warn, error };

// Sends the log to `file` (created with its folder when missing; appended to). Later calls are
// ignored: the log is set up once per process. Until then lines go to standard error.
Result<void> init(const std::filesystem::path& file);

void write(Level level, std::string_view target, std::string_view message);
// Whether a line of `level` would be written; cheap (one atomic load), so callers can skip
// formatting diagnostic output nobody reads.
bool enabled(Level level);
void set_level(Level level);
void flush();

// Writes `text` (whole lines) to standard error without ever waiting: when standard error is a
// pipe or terminal that is full (nobody reads it), the text is dropped and counted, and the next
// write that gets through is preceded by a line saying how many were dropped. Log lines bound for
// standard error and the servers' diagnostic lines go through here.
void write_stderr(std::string_view text);
// How many writes to standard error were dropped so far.
uint64_t dropped_stderr_writes();

// Keeps in memory every line written while it lives, beside wherever the log goes, and meanwhile
// lowers the log's level to `level` when it is above: how a test reads what the code under it
// logged, whichever earlier code of the process set the log up, and where.
class Capture {
 public:
  explicit Capture(Level level = Level::info);
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;
  // The lines so far, each as the log writes it.
  std::string text() const;

 private:
  struct Sink;
  std::shared_ptr<Sink> sink_;
  int lowered_from_ = -1;  // the level before, when this capture lowered it
  Level level_;
};

// A line of `level`, formatted only when it would be written: diagnostic lines on hot paths cost
// one atomic load while their level is off.
template <class... A>
void at(Level level, std::string_view target, fmt::format_string<A...> f, A&&... a) {
  if (enabled(level)) write(level, target, fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
void trace(std::string_view target, fmt::format_string<A...> f, A&&... a) { at(Level::trace, target, f, std::forward<A>(a)...); }
template <class... A>
void debug(std::string_view target, fmt::format_string<A...> f, A&&... a) { at(Level::debug, target, f, std::forward<A>(a)...); }
template <class... A>
void info(std::string_view target, fmt::format_string<A...> f, A&&... a) { at(Level::info, target, f, std::forward<A>(a)...); }
template <class... A>
void warn(std::string_view target, fmt::format_string<A...> f, A&&... a) { at(Level::warn, target, f, std::forward<A>(a)...); }
template <class... A>
void error(std::string_view target, fmt::format_string<A...> f, A&&... a) { at(Level::error, target, f, std::forward<A>(a)...); }

}  // namespace base::log
