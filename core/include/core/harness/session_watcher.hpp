#pragma once
// Follows the session event files "pid-<pid>.json" that the Claude Code start hook writes into
// the data root's events folder (and the end hook deletes), keeping the registry of running agents in step: a file
// that appears registers its session, a removed file marks its agent exited, and a periodic pass
// reconciles files, registry and live processes.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kivo::harness {

// The content of one session event file.
struct SessionEvent {
  std::string event;
  std::string harness;
  std::string session_id;
  std::optional<std::string> cwd;
  std::optional<int32_t> pid;
  std::optional<std::string> timestamp;
  bool operator==(const SessionEvent&) const = default;
};
// The strict reader's error text on failure.
std::optional<SessionEvent> parse_session_event(std::string_view text, std::string* error = nullptr);

// The registry of running agents as the watcher uses it (the agents' registry fills it).
class SessionAgentRegistry {
 public:
  virtual ~SessionAgentRegistry() = default;
  // Registers "kivo-agent-<pid>" as a running user-started session; false when one is registered.
  virtual bool register_user_agent(const std::string& session_id, const std::string& harness, std::optional<int32_t> pid,
                                   std::optional<std::string> cwd) = 0;
  virtual void update_harness_id(int32_t pid, const std::string& session_id, const std::string& harness) = 0;
  // Marks the agent of that process exited when it is starting or running.
  virtual void mark_exited_by_pid(int32_t pid) = 0;
  struct Agent {
    std::optional<int32_t> pid;
    bool running = false;
  };
  virtual std::vector<Agent> list() = 0;
};

// The events folder of the data root in use (KIVO_DATA_ROOT, else ~/Kivo).
std::optional<std::filesystem::path> default_events_dir();
// "pid-<n>.json" -> n (an optional sign accepted); none for any other name.
std::optional<int32_t> pid_from_event_filename(std::string_view name);
bool is_event_filename(std::string_view name);

// Reads pid-<pid>.json of default_events_dir().
std::optional<SessionEvent> read_session_event_by_pid(int32_t pid);

class SessionWatcher {
 public:
  struct Options {
    std::filesystem::path events_dir;  // empty: default_events_dir()
    std::chrono::milliseconds reconcile_interval{30'000};
  };
  // Creates the events folder and starts the watcher thread; none when there is no home directory
  // or the folder cannot be made.
  static std::unique_ptr<SessionWatcher> start(std::shared_ptr<SessionAgentRegistry> registry, Options options);
  static std::unique_ptr<SessionWatcher> start(std::shared_ptr<SessionAgentRegistry> registry) {
    return start(std::move(registry), Options{});
  }
  ~SessionWatcher();  // stops
  void stop();

  struct State;

 private:
  explicit SessionWatcher(std::shared_ptr<State> s);
  std::shared_ptr<State> state_;
  std::jthread thread_;
};

}  // namespace kivo::harness
