#include "base/log.hpp"

#include <atomic>
#include <mutex>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include "base/fs.hpp"

namespace base::log {

namespace {

std::mutex g_mutex;
std::shared_ptr<spdlog::logger> g_logger;
bool g_initialised = false;
// Mirrors the logger's level for enabled(); set wherever the level changes.
std::atomic<int> g_min_level{static_cast<int>(Level::warn)};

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
    g_logger = std::make_shared<spdlog::logger>("kivo", std::make_shared<spdlog::sinks::stderr_sink_mt>());
    g_logger->set_pattern("%Y-%m-%dT%H:%M:%S.%fZ %l %v", spdlog::pattern_time_type::utc);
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
    auto l = std::make_shared<spdlog::logger>("kivo", sink);
    l->set_pattern("%Y-%m-%dT%H:%M:%S.%fZ %l %v", spdlog::pattern_time_type::utc);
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

}  // namespace base::log
