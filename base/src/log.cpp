#include "base/log.hpp"

#include <atomic>
#include <mutex>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/spdlog.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/fs.hpp"

namespace base::log {

namespace {

std::mutex g_mutex;
std::shared_ptr<spdlog::logger> g_logger;
bool g_initialised = false;
// Mirrors the logger's level for enabled(); set wherever the level changes.
std::atomic<int> g_min_level{static_cast<int>(Level::warn)};
constexpr const char* kPattern = "%Y-%m-%dT%H:%M:%S.%fZ %l %v";

// Every logger's second sink: the captures alive (none outside tests). One for the process, so
// that a capture keeps its lines when init() replaces the logger.
const std::shared_ptr<spdlog::sinks::dist_sink_mt>& captures() {
  static auto* d = new std::shared_ptr<spdlog::sinks::dist_sink_mt>(std::make_shared<spdlog::sinks::dist_sink_mt>());
  return *d;  // never destroyed: logging may run at exit
}

std::shared_ptr<spdlog::logger> make_logger(spdlog::sink_ptr out) {
  auto l = std::make_shared<spdlog::logger>("kivo", spdlog::sinks_init_list{std::move(out), captures()});
  l->set_pattern(kPattern, spdlog::pattern_time_type::utc);
  return l;
}

// Standard error as this process can write it without waiting. A pipe or terminal is opened again
// through /proc as a description of our own, set non-blocking (fd 2's own description is shared
// with the parent, whose mode must not change); a socket is sent to with MSG_DONTWAIT; a file
// never waits anyway.
struct StderrWriter {
  std::mutex mu;
  dev_t dev = 0;
  ino_t ino = 0;
  bool known = false;
  int fd = -1;        // our own non-blocking description, or -1 to write fd 2 itself
  bool socket = false;
  bool poll_first = false;  // fd 2 itself, a pipe or terminal: written only when poll says room
  uint64_t reported = 0;
  std::atomic<uint64_t> dropped{0};

  // Follows fd 2 when it was replaced since the last write.
  void follow_locked() {
    struct stat st;
    if (::fstat(STDERR_FILENO, &st) != 0) {
      reset_locked();
      return;
    }
    if (known && st.st_dev == dev && st.st_ino == ino) return;
    reset_locked();
    known = true;
    dev = st.st_dev;
    ino = st.st_ino;
    socket = S_ISSOCK(st.st_mode);
    if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode)) {
      fd = ::open("/proc/self/fd/2", O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
      poll_first = fd < 0;
    }
  }
  void reset_locked() {
    if (fd >= 0) ::close(fd);
    fd = -1;
    known = socket = poll_first = false;
  }

  // Writes all of `text` now or reports that it could not.
  bool write_locked(std::string_view text) {
    const int out = fd >= 0 ? fd : STDERR_FILENO;
    if (poll_first) {
      pollfd p{out, POLLOUT, 0};
      if (::poll(&p, 1, 0) != 1 || (p.revents & POLLOUT) == 0) return false;
    }
    while (!text.empty()) {
      const ssize_t n = socket ? ::send(out, text.data(), text.size(), MSG_DONTWAIT | MSG_NOSIGNAL)
                               : ::write(out, text.data(), text.size());
      if (n > 0) {
        text.remove_prefix(static_cast<size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      return false;
    }
    return true;
  }

  void write(std::string_view text) {
    std::lock_guard lock(mu);
    follow_locked();
    const uint64_t lost = dropped.load();
    if (lost != reported) {
      const std::string note = fmt::format("[log] {} writes to standard error were dropped: it was full\n", lost - reported);
      if (!write_locked(note)) {
        dropped.fetch_add(1);
        return;
      }
      reported = lost;
    }
    if (!write_locked(text)) dropped.fetch_add(1);
  }
};

StderrWriter& stderr_writer() {
  static StderrWriter* w = new StderrWriter();  // never destroyed: logging may run at exit
  return *w;
}

// The log's standard-error sink, through the writer above.
class StderrSink final : public spdlog::sinks::base_sink<std::mutex> {
 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t formatted;
    formatter_->format(msg, formatted);
    stderr_writer().write(std::string_view(formatted.data(), formatted.size()));
  }
  void flush_() override {}
};

spdlog::level::level_enum to_spd(Level l) {
  switch (l) {
    case Level::trace: return spdlog::level::trace;
    case Level::debug: return spdlog::level::debug;
    case Level::info: return spdlog::level::info;
    case Level::warn: return spdlog::level::warn;
    case Level::error: return spdlog::level::err;
  }
  return spdlog::level::info;
}

std::shared_ptr<spdlog::logger> logger() {
  std::lock_guard lock(g_mutex);
  if (!g_logger) {
    g_logger = make_logger(std::make_shared<StderrSink>());
    g_logger->set_level(spdlog::level::warn);
  }
  return g_logger;
}

}  // namespace

Result<void> init(const std::filesystem::path& file) {
  std::lock_guard lock(g_mutex);
  if (g_initialised) return {};
  std::error_code ec;
  create_private_directories(file.parent_path(), ec);
  if (ec) return fail(ec.message());
  // The log names what the user works on: it is the user's alone.
  if (auto made = create_private_file(file); !made) return made;
  try {
    auto sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(file.string(), false);
    auto l = make_logger(std::move(sink));
    l->set_level(spdlog::level::info);
    g_min_level.store(static_cast<int>(Level::info));
    l->flush_on(spdlog::level::warn);
    g_logger = std::move(l);
    g_initialised = true;
  } catch (const spdlog::spdlog_ex& e) {
    return fail(e.what());
  }
  return {};
}

void write(Level level, std::string_view target, std::string_view message) {
  auto l = logger();
  const auto lvl = to_spd(level);
  if (!l->should_log(lvl)) return;
  l->log(lvl, "{}: {}", target, message);
}

void set_level(Level level) {
  logger()->set_level(to_spd(level));
  g_min_level.store(static_cast<int>(level));
}

bool enabled(Level level) { return static_cast<int>(level) >= g_min_level.load(std::memory_order_relaxed); }
void flush() { logger()->flush(); }

struct Capture::Sink final : spdlog::sinks::base_sink<std::mutex> {
  std::string text;
  std::string copy() {
    std::lock_guard lock(mutex_);
    return text;
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t formatted;
    formatter_->format(msg, formatted);
    text.append(formatted.data(), formatted.size());
  }
  void flush_() override {}
};

Capture::Capture(Level level) : sink_(std::make_shared<Sink>()), level_(level) {
  sink_->set_formatter(std::make_unique<spdlog::pattern_formatter>(kPattern, spdlog::pattern_time_type::utc));
  captures()->add_sink(sink_);
  const int now = g_min_level.load();
  if (static_cast<int>(level) < now) {
    lowered_from_ = now;
    set_level(level);
  }
}

Capture::~Capture() {
  captures()->remove_sink(sink_);
  // Put the level back unless something set another since.
  if (lowered_from_ >= 0 && g_min_level.load() == static_cast<int>(level_)) set_level(static_cast<Level>(lowered_from_));
}

std::string Capture::text() const { return sink_->copy(); }

void write_stderr(std::string_view text) { stderr_writer().write(text); }
uint64_t dropped_stderr_writes() { return stderr_writer().dropped.load(); }

}  // namespace base::log
