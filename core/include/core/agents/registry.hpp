#pragma once
// The in-memory table of the harness agent processes the core knows about, keyed by agent id
// ("kivo-agent-<pid>", or "kivo-agent-" and 8 hexadecimal digits for a session without a PID).
// Filled by the MCP server (registration by PID), the session watcher and the agent event watcher;
// read by the application as JSON. One reader-writer lock guards the whole map, so every operation
// is atomic with respect to the others. Nothing is stored.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/time.hpp"
#include "core/mcp_server/caller_processes.hpp"

namespace kivo::agents {

enum class AgentState : uint8_t { Starting, Running, WaitingForMove, Completed, Failed, Killed, Exited };
std::string_view to_string(AgentState s);  // "starting", "running", "waiting_for_move", ...
std::optional<AgentState> agent_state_from_string(std::string_view s);

struct AgentStatus {
  std::string id;
  std::string harness;
  std::optional<std::string> harness_id;
  std::string session_name;
  std::string workdir;
  std::optional<int32_t> pid;
  AgentState state = AgentState::Starting;
  base::SysTime created_at{};
  std::optional<base::SysTime> last_activity;
  std::optional<std::string> status_message;
  std::optional<std::string> current_tool;
  uint64_t tokens_used = 0;
  bool operator==(const AgentStatus&) const = default;
};

// Compact JSON with all twelve keys in order; date-times as RFC 3339 UTC texts ending in "Z".
std::string to_json(const AgentStatus& s);
std::string to_json(const std::vector<AgentStatus>& list);
// Reads the same form back; errors name "struct AgentStatus" or "enum AgentState".
std::expected<AgentStatus, std::string> agent_status_from_json(std::string_view text);
// "2025-03-01T09:30:00.123456Z".
std::string format_utc(base::SysTime t);

class AgentRegistry final : public mcp_server::AgentDirectory {
 public:
  std::vector<AgentStatus> list() const;
  std::optional<AgentStatus> get(std::string_view id) const;
  bool contains(std::string_view id) const;
  std::optional<AgentStatus> remove(std::string_view id);
  size_t running_count() const;
  size_t waiting_count() const;
  std::optional<std::string> lookup_by_pid(int32_t pid) const;
  std::optional<std::string> lookup_by_harness_id(std::string_view harness_session_id) const;

  std::string register_by_pid(int32_t pid, std::optional<std::filesystem::path> workdir) override;
  bool register_user_agent(std::string harness_session_id, std::string harness, std::optional<int32_t> pid,
                           std::optional<std::string> workdir);
  void update_harness_id(int32_t pid, std::string harness_session_id, std::string harness);
  void update_from_event(std::string_view id, std::optional<std::string> status_message, std::optional<std::string> current_tool,
                         std::optional<uint64_t> tokens_used, std::optional<AgentState> state);
  void set_running(std::string_view id);
  void set_waiting_for_move(std::string_view id);
  void mark_exited(std::string_view id);
  void mark_exited_by_pid(int32_t pid);
  void prune_terminal(std::chrono::nanoseconds max_age);

 private:
  mutable std::shared_mutex mutex_;
  std::unordered_map<std::string, AgentStatus> agents_;
};

}  // namespace kivo::agents
