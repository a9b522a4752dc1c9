#pragma once
// The relay tunnel: the outside program `cloudflared` run as a child process with the configured
// token, watched through its local readiness endpoint, and stopped on request. `TunnelManager`
// is the one owner of that process and of the tunnel's state.
//
// The token is a secret: it reaches the program through its environment (TUNNEL_TOKEN), never
// its command line, which every local user can read in /proc.
//
// cloudflared's command line is "tunnel --metrics 127.0.0.1:P --no-autoupdate run": its command-line
// library parses each command's flags up to the first word that is not a flag, and --metrics and
// --no-autoupdate are flags of `tunnel`, so written after `run` they are refused. Its output goes to
// the core's log line by line, and its last error line is kept for the relay card. The metrics
// port is one Kivo chose free (never cloudflared's own default range, where another cloudflared
// may answer), and the tunnel reads "connected" only while the listener on that port is its own
// child's. The child ends with the process that started it (a parent-death signal, and its
// process group is stopped), and is given cloudflared's grace period to drain.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <thread>
#include <utility>

#include "core/db/records.hpp"
#include "core/error.hpp"

namespace kivo::tunnel {

inline constexpr std::string_view kTokenEnvironmentVariable = "TUNNEL_TOKEN";

struct TunnelState {
  enum class Kind : uint8_t { Stopped, Starting, Connected, Error };
  Kind kind = Kind::Stopped;
  std::string message;  // Error only

  static TunnelState stopped() { return {Kind::Stopped, {}}; }
  static TunnelState starting() { return {Kind::Starting, {}}; }
  static TunnelState connected() { return {Kind::Connected, {}}; }
  static TunnelState error(std::string m) { return {Kind::Error, std::move(m)}; }
  bool operator==(const TunnelState&) const = default;
};

// "stopped", "starting", "connected", "error", and the message in the error state.
std::pair<std::string, std::optional<std::string>> state_fields(const TunnelState& state);

// What the application's relay settings show.
struct TunnelStatus {
  std::string state;
  std::optional<std::string> error_message;
  std::optional<std::string> username;
  std::optional<int32_t> local_port;
  std::optional<int32_t> metrics_port;  // the port in use while the program runs, else the row's
  // The last error line cloudflared wrote (while it runs and after it ended), none before any.
  std::optional<std::string> last_error;
  bool operator==(const TunnelStatus&) const = default;
};

// cloudflared's own metrics addresses (metrics/metrics.go: 20241 to 20245, tried in turn by every
// cloudflared started without --metrics): a configured port among them, or none, makes Kivo choose.
inline constexpr int32_t kCloudflaredDefaultMetricsFirst = 20241;
inline constexpr int32_t kCloudflaredDefaultMetricsLast = 20245;

// The error a line of cloudflared's output reports, or none: a log line at ERR, FTL or PNC (its
// message and fields), a usage error ("Incorrect Usage..."), or a bare line (the text of the error
// it exits with). `after_usage` is set by a usage line: the help text that follows is not an error.
std::optional<std::string> cloudflared_error_line(std::string_view line, bool& after_usage);

// Whether process `pid` holds a listening TCP socket on `port` (any local address): read from
// /proc/<pid>/net/tcp{,6} and the process's descriptors.
bool process_listens_on(pid_t pid, int32_t port);

// {"state", "error_message", "username", "local_port", "metrics_port", "last_error"}, absent values
// as null.
nlohmann::ordered_json to_json(const TunnelStatus& status);
std::string to_json_text(const TunnelStatus& status);

// Reads the stored configuration row with its token (from the credential store); none when there
// is no row. The core wires it to the database's tunnel configuration read.
using TunnelConfigLoader = std::function<HvExpected<std::optional<db::TunnelConfig>>()>;

struct TunnelSettings {
  // The program's path when the configuration names one; otherwise it is looked for beside the
  // application ("<two folders up>/Resources/bin/cloudflared") and then on PATH.
  std::optional<std::filesystem::path> program;
  // The program that searches PATH.
  std::filesystem::path which_program = "/usr/bin/which";
  // The application's executable (for the bundled copy); none: /proc/self/exe.
  std::optional<std::filesystem::path> application_executable;
  std::chrono::milliseconds probe_interval{5'000};
  // The longest one readiness probe may wait for its answer, so a hung endpoint never stalls
  // supervision.
  std::chrono::milliseconds probe_timeout{3'000};
  // cloudflared's grace period (`tunnel --grace-period`, its default 30 s): after SIGTERM it drains
  // in-flight requests that long before it ends.
  std::chrono::milliseconds grace_period{30'000};
  // How long a stopped program may take to end after SIGTERM before it is killed: its grace period
  // and a margin.
  std::chrono::milliseconds stop_grace{35'000};
  // Starts the program with a parent-death signal (util-linux's setpriv, which sets it and executes
  // the program in the same process); none, or missing: started directly.
  std::optional<std::filesystem::path> pdeathsig_program = std::filesystem::path("/usr/bin/setpriv");
};

class TunnelManager {
 public:
  explicit TunnelManager(TunnelConfigLoader loader, TunnelSettings settings = {});
  // Ends supervision and kills a program still running.
  ~TunnelManager();
  TunnelManager(const TunnelManager&) = delete;
  TunnelManager& operator=(const TunnelManager&) = delete;

  // Launches the program unless the tunnel is already starting or connected. Errors: the
  // loader's (state unchanged), "Tunnel is not configured yet", InvalidArgument "Tunnel config
  // username cannot be empty" / "Tunnel config token cannot be empty", the program not found,
  // "Failed to start cloudflared: {}".
  HvExpected<void> start();
  // SIGTERM, then SIGKILL after the grace period; the process is reaped. Never fails.
  void stop();
  HvExpected<TunnelStatus> status();
  // What `status` reads the row's fields with, in place of the loader: one that needs no secret, so
  // that the status answers while the credential store does not.
  void set_status_loader(TunnelConfigLoader loader);

  TunnelState state() const;
  void set_state(TunnelState state);
  HvExpected<std::optional<db::TunnelConfig>> load_config();
  // The program's path: the configured one, the bundled one, or what `which cloudflared` finds.
  HvExpected<std::string> which_cloudflared() const;

  struct Shared;
  class Launcher;

 private:
  // Stops the supervision task and waits for it to end.
  void end_supervision();

  std::shared_ptr<Shared> shared_;
  // Spawns the program from one thread that lives as long as the manager: the parent-death signal
  // follows the thread that started the child, not the process.
  std::unique_ptr<Launcher> launcher_;
  std::mutex task_mutex_;  // guards task_
  std::jthread task_;      // the supervision task
};

}  // namespace kivo::tunnel
