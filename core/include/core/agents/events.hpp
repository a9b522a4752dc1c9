#pragma once
// Following harness output files: one background thread polls the watched files every 100 ms,
// reads the lines appended since the last poll, turns each into an AgentEvent with the line parser
// of the file's harness kind ("claude-code", "codex", "opencode"; anything else reads as Claude
// Code) and hands it, with the agent id, to one callback.
//
// A last line without its newline is left for a later poll (the harness is still writing it); a
// line that is not UTF-8 is consumed and dropped like any unreadable line; `stop` waits for the
// thread, so a restart never runs two; an offset is written back only to the entry it was read for.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "base/result.hpp"
#include "core/agents/registry.hpp"

namespace kivo::agents::events {

struct Text {
  std::string text;
  bool operator==(const Text&) const = default;
};
struct ToolCall {
  std::string tool;
  std::string input;  // compact JSON text
  bool operator==(const ToolCall&) const = default;
};
struct ToolResult {
  std::string tool;
  std::optional<std::string> output;
  bool success = false;
  bool operator==(const ToolResult&) const = default;
};
struct Completed {
  uint64_t input_tokens = 0;
  uint64_t output_tokens = 0;
  std::optional<double> cost_usd;
  uint64_t duration_ms = 0;
  bool operator==(const Completed&) const = default;
};
struct Error {
  std::string message;
  bool operator==(const Error&) const = default;
};
using AgentEvent = std::variant<Text, ToolCall, ToolResult, Completed, Error>;

using AgentEventCallback = std::function<void(std::string agent_id, AgentEvent event)>;

std::optional<AgentEvent> parse_claude_event(std::string_view line);
std::optional<AgentEvent> parse_codex_event(std::string_view line);
std::optional<AgentEvent> parse_opencode_event(std::string_view line);
std::optional<AgentEvent> parse_event(std::string_view line);  // Claude Code
std::optional<AgentEvent> parse_event_for_harness(std::string_view harness, std::string_view line);

// The callback the core gives the watcher: each event becomes one update of the registry.
AgentEventCallback registry_callback(std::shared_ptr<AgentRegistry> registry);
// The update one event makes (status message, current tool, tokens, state).
void apply_event(AgentRegistry& registry, const std::string& agent_id, const AgentEvent& event);

class EventWatcher {
 public:
  EventWatcher();
  ~EventWatcher();  // stops
  EventWatcher(const EventWatcher&) = delete;
  EventWatcher& operator=(const EventWatcher&) = delete;

  void set_callback(AgentEventCallback callback);
  void watch(std::string agent_id, std::filesystem::path path);
  void watch_with_harness(std::string agent_id, std::filesystem::path path, std::string harness);
  void unwatch(const std::string& agent_id);
  size_t watched_count() const;
  base::Result<void> start();
  void stop();
  bool running() const;

  // One poll over the watched files, on the caller's thread (the thread runs exactly this).
  void poll_once();
  // The stored offset of an agent's file.
  std::optional<uint64_t> offset_of(const std::string& agent_id) const;

  static constexpr std::chrono::milliseconds kPollInterval{100};

 private:
  struct WatchedFile {
    std::filesystem::path path;
    std::string harness;
    uint64_t offset = 0;
    uint64_t generation = 0;  // tells a replaced entry from the one a poll read
  };
  mutable std::shared_mutex watched_mutex_;
  std::map<std::string, WatchedFile> watched_;
  uint64_t next_generation_ = 0;
  AgentEventCallback callback_;      // set_callback's
  AgentEventCallback thread_callback_;  // the running thread's, fixed at start
  std::mutex thread_mutex_;
  std::jthread thread_;
};

std::filesystem::path get_agent_output_path(std::string_view agent_id);
std::vector<std::filesystem::path> list_claude_sessions();
std::optional<std::filesystem::path> get_claude_session_path(std::string_view session_id);

}  // namespace kivo::agents::events
