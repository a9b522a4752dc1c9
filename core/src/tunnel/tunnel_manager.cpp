#include "core/tunnel/tunnel_manager.hpp"

#include <arpa/inet.h>
#include <fmt/core.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <exception>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <thread>
#include <utility>
#include <shared_mutex>

#include "base/fs.hpp"
#include "base/http_client.hpp"
#include "base/log.hpp"
#include "base/process.hpp"
#include "base/text.hpp"

namespace kivo::tunnel {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLog = "tunnel";

// The operating system's part of a failed spawn ("Failed to start <program>: <os error>").
std::string spawn_error_text(const std::string& message, const std::string& program) {
  const std::string prefix = "Failed to start " + program + ": ";
  if (message.starts_with(prefix)) return message.substr(prefix.size());
  return message;
}

constexpr size_t kLongestLine = 4096;  // a longer output line is cut there

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// "2026-08-20T10:54:27Z " and the like: zerolog's console time (RFC 3339) and a space.
size_t log_time_length(std::string_view line) {
  if (line.size() < 20 || !is_digit(line[0]) || !is_digit(line[3]) || line[4] != '-' || line[7] != '-' || line[10] != 'T')
    return 0;
  const size_t space = line.find(' ');
  return space == std::string_view::npos ? 0 : space + 1;
}

// A free port on the loopback address, chosen by the system (outside cloudflared's own range).
HvExpected<int32_t> free_loopback_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return hv_message(fmt::format("Failed to choose a metrics port: {}", base::os_error_text(errno)));
  const base::UniqueFd owned(fd);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    return hv_message(fmt::format("Failed to choose a metrics port: {}", base::os_error_text(errno)));
  return static_cast<int32_t>(ntohs(addr.sin_port));
}

HvExpected<int32_t> choose_metrics_port(int32_t configured) {
  const bool usable = configured > 0 && configured <= 65535;
  const bool cloudflared_own = configured >= kCloudflaredDefaultMetricsFirst && configured <= kCloudflaredDefaultMetricsLast;
  if (usable && !cloudflared_own) return configured;
  return free_loopback_port();
}

}  // namespace

std::optional<std::string> cloudflared_error_line(std::string_view line, bool& after_usage) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  if (base::trim_ascii(line).empty()) return std::nullopt;
  if (const size_t time = log_time_length(line); time > 0) {
    const std::string_view rest = line.substr(time);
    for (std::string_view level : {"ERR ", "FTL ", "PNC "})
      if (rest.starts_with(level)) return std::string(base::trim_ascii(rest.substr(level.size())));
    return std::nullopt;
  }
  if (line.starts_with("Incorrect Usage")) {
    after_usage = true;
    return std::string(base::trim_ascii(line));
  }
  // After a usage error comes the command's help; after an error's text, where to read more.
  if (after_usage || line.starts_with("See '")) return std::nullopt;
  return std::string(base::trim_ascii(line));
}

bool process_listens_on(pid_t pid, int32_t port) {
  std::set<std::string> inodes;
  for (const char* table : {"tcp", "tcp6"}) {
    std::ifstream in(fmt::format("/proc/{}/net/{}", pid, table));
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
      // "sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode ..."
      std::istringstream fields(line);
      std::string sl, local, remote, st, queues, timer, retransmits, uid, timeout, inode;
      if (!(fields >> sl >> local >> remote >> st >> queues >> timer >> retransmits >> uid >> timeout >> inode)) continue;
      if (st != "0A") continue;  // TCP_LISTEN
      const size_t colon = local.rfind(':');
      if (colon == std::string::npos) continue;
      if (std::strtol(local.c_str() + colon + 1, nullptr, 16) != port) continue;
      inodes.insert(inode);
    }
  }
  if (inodes.empty()) return false;
  std::error_code ec;
  for (fs::directory_iterator it(fmt::format("/proc/{}/fd", pid), ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code link_ec;
    const std::string target = fs::read_symlink(it->path(), link_ec).string();
    if (link_ec || !target.starts_with("socket:[") || !target.ends_with("]")) continue;
    if (inodes.contains(target.substr(8, target.size() - 9))) return true;
  }
  return false;
}

// One thread, alive as long as the manager, on which every child is started.
class TunnelManager::Launcher {
 public:
  Launcher() : thread_([this] { run(); }) {}
  ~Launcher() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  Launcher(const Launcher&) = delete;
  Launcher& operator=(const Launcher&) = delete;

  base::Result<base::Process> spawn(const base::ProcessOptions& options) {
    std::packaged_task<base::Result<base::Process>()> job([&options] { return base::Process::spawn(options); });
    auto result = job.get_future();
    {
      std::lock_guard lock(mutex_);
      jobs_.push_back(std::move(job));
    }
    cv_.notify_all();
    return result.get();
  }

 private:
  void run() {
    for (;;) {
      std::packaged_task<base::Result<base::Process>()> job;
      {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [&] { return done_ || !jobs_.empty(); });
        if (jobs_.empty()) return;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      job();
    }
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::packaged_task<base::Result<base::Process>()>> jobs_;
  bool done_ = false;
  std::thread thread_;
};

// Reads the child's output to its end: every line to the core's log, the last error line kept.
struct OutputReader {
  std::mutex mutex;
  std::condition_variable cv;
  bool ended = false;
  std::optional<std::string> last_error;
  std::jthread thread;

  std::optional<std::string> error() {
    std::lock_guard lock(mutex);
    return last_error;
  }

  // Waits a moment for the output's end (the child has exited), then stops reading.
  void finish(std::chrono::milliseconds limit) {
    {
      std::unique_lock lock(mutex);
      cv.wait_for(lock, limit, [&] { return ended; });
    }
    if (thread.joinable()) {
      thread.request_stop();
      thread.join();
    }
  }

  // `ended` is called once the output has ended (the child has exited, mostly).
  static std::shared_ptr<OutputReader> start(base::UniqueFd fd, std::function<void()> ended) {
    auto reader = std::make_shared<OutputReader>();
    reader->thread = std::jthread([r = reader.get(), fd = std::move(fd), ended = std::move(ended)](std::stop_token stop) mutable {
      std::string pending;
      bool after_usage = false;
      auto take_line = [&](std::string line) {
        if (line.size() > kLongestLine) line.resize(kLongestLine);
        const auto error = cloudflared_error_line(line, after_usage);
        const std::string_view shown = base::trim_ascii(line);
        if (shown.empty()) return;
        if (error)
          base::log::warn(kLog, "cloudflared: {}", shown);
        else
          base::log::info(kLog, "cloudflared: {}", shown);
        if (error) {
          std::lock_guard lock(r->mutex);
          r->last_error = *error;
        }
      };
      char buf[4096];
      for (;;) {
        pollfd p{fd.get(), POLLIN, 0};
        const int ready = ::poll(&p, 1, 100);
        if (ready < 0 && errno != EINTR) break;
        if (ready <= 0) {
          if (stop.stop_requested()) break;
          continue;
        }
        const ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        pending.append(buf, static_cast<size_t>(n));
        for (size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
          take_line(pending.substr(0, nl));
          pending.erase(0, nl + 1);
        }
        if (pending.size() > kLongestLine) {
          take_line(std::move(pending));
          pending.clear();
        }
      }
      if (!pending.empty()) take_line(std::move(pending));
      {
        std::lock_guard lock(r->mutex);
        r->ended = true;
      }
      r->cv.notify_all();
      if (ended) ended();
    });
    return reader;
  }
};

struct TunnelManager::Shared {
  TunnelConfigLoader loader;
  TunnelConfigLoader status_loader;  // none: `loader`
  TunnelSettings settings;

  mutable std::shared_mutex state_mutex;
  TunnelState state;

  std::mutex child_mutex;
  std::optional<base::Process> child;
  std::shared_ptr<OutputReader> output;  // the child's, kept after it ends for its last error
  // Wakes the supervision from its wait between probes: the child's output ended, so the child
  // has most likely exited and its end is reported now rather than at the next probe.
  std::mutex wake_mutex;
  std::condition_variable_any wake_cv;
  bool woken = false;
  void wake() {
    {
      std::lock_guard lock(wake_mutex);
      woken = true;
    }
    wake_cv.notify_all();
  }
  int32_t active_port = 0;                // the child's metrics port, 0 without a child

  std::optional<std::string> last_error() {
    std::shared_ptr<OutputReader> r;
    {
      std::lock_guard lock(child_mutex);
      r = output;
    }
    return r ? r->error() : std::nullopt;
  }

  TunnelState get_state() const {
    std::shared_lock lock(state_mutex);
    return state;
  }
  void set_state(TunnelState s) {
    std::unique_lock lock(state_mutex);
    state = std::move(s);
  }
};

namespace {

// The supervision task: ends when the process is gone or when asked to stop.
void run_health_loop(const std::shared_ptr<TunnelManager::Shared>& shared, int32_t metrics_port, std::stop_token stop) {
  base::http::Options options;
  options.connect_timeout = shared->settings.probe_timeout;
  options.head_timeout = shared->settings.probe_timeout;
  options.ignore_proxy_environment = true;  // the endpoint is on loopback
  const base::http::Client client(std::move(options));
  const std::string ready_url = fmt::format("http://127.0.0.1:{}/ready", metrics_port);

  // Whether the child is gone: its end reported once it has exited.
  const auto gone = [&] {
    std::unique_lock lock(shared->child_mutex);
    if (!shared->child) return true;
    auto status = shared->child->try_wait();
    if (!status) return false;
    shared->child.reset();
    shared->active_port = 0;
    const std::shared_ptr<OutputReader> output = shared->output;
    lock.unlock();
    // Its last words are read before they are reported.
    if (output) output->finish(std::chrono::milliseconds(2'000));
    std::string message = "cloudflared exited with status " + status->to_string();
    if (auto why = output ? output->error() : std::nullopt) message += ": " + *why;
    base::log::warn(kLog, "{}", message);
    shared->set_state(TunnelState::error(std::move(message)));
    return true;
  };

  while (!stop.stop_requested()) {
    if (gone()) return;
    pid_t child_pid = 0;
    {
      std::lock_guard lock(shared->child_mutex);
      if (!shared->child) return;
      child_pid = shared->child->pid();
    }

    base::http::Request request;
    request.url = ready_url;
    auto response = client.send(std::move(request), stop);
    if (stop.stop_requested()) return;
    // Only the child's own listener counts: a readiness answer from another program on the port
    // says nothing of this tunnel.
    if (response && response->status() >= 200 && response->status() <= 299 && process_listens_on(child_pid, metrics_port)) {
      shared->set_state(TunnelState::connected());
    } else {
      std::unique_lock lock(shared->state_mutex);
      if (shared->state.kind == TunnelState::Kind::Starting || shared->state.kind == TunnelState::Kind::Connected)
        shared->state = TunnelState::starting();
    }
    response = std::unexpected(base::http::Error{});  // drop the connection before sleeping

    std::unique_lock lock(shared->wake_mutex);
    shared->wake_cv.wait_for(lock, stop, shared->settings.probe_interval, [&] { return shared->woken; });
    const bool output_ended = std::exchange(shared->woken, false);
    lock.unlock();
    // The output ends as the child exits, a moment before the exit can be seen: look for it
    // a little while, rather than only at the next probe.
    if (output_ended)
      for (int i = 0; i < 400 && !stop.stop_requested(); ++i) {
        if (gone()) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
  }
}

}  // namespace

std::pair<std::string, std::optional<std::string>> state_fields(const TunnelState& state) {
  switch (state.kind) {
    case TunnelState::Kind::Stopped: return {"stopped", std::nullopt};
    case TunnelState::Kind::Starting: return {"starting", std::nullopt};
    case TunnelState::Kind::Connected: return {"connected", std::nullopt};
    case TunnelState::Kind::Error: return {"error", state.message};
  }
  return {"stopped", std::nullopt};
}

nlohmann::ordered_json to_json(const TunnelStatus& s) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["state"] = s.state;
  j["error_message"] = s.error_message ? nlohmann::ordered_json(*s.error_message) : nlohmann::ordered_json();
  j["username"] = s.username ? nlohmann::ordered_json(*s.username) : nlohmann::ordered_json();
  j["local_port"] = s.local_port ? nlohmann::ordered_json(*s.local_port) : nlohmann::ordered_json();
  j["metrics_port"] = s.metrics_port ? nlohmann::ordered_json(*s.metrics_port) : nlohmann::ordered_json();
  j["last_error"] = s.last_error ? nlohmann::ordered_json(*s.last_error) : nlohmann::ordered_json();
  return j;
}

std::string to_json_text(const TunnelStatus& s) { return to_json(s).dump(); }

TunnelManager::TunnelManager(TunnelConfigLoader loader, TunnelSettings settings)
    : shared_(std::make_shared<Shared>()), launcher_(std::make_unique<Launcher>()) {
  shared_->loader = std::move(loader);
  shared_->settings = std::move(settings);
}

void TunnelManager::end_supervision() {
  std::jthread task;
  {
    std::lock_guard lock(task_mutex_);
    task = std::move(task_);
  }
  if (task.joinable()) {
    task.request_stop();
    task.join();
  }
}

TunnelManager::~TunnelManager() {
  end_supervision();
  // A program still running is killed with its process group as its handle goes.
  std::shared_ptr<OutputReader> output;
  {
    std::lock_guard lock(shared_->child_mutex);
    shared_->child.reset();
    output = std::move(shared_->output);
  }
  if (output) output->finish(std::chrono::milliseconds(1'000));
}

TunnelState TunnelManager::state() const { return shared_->get_state(); }

void TunnelManager::set_state(TunnelState state) { shared_->set_state(std::move(state)); }

HvExpected<std::optional<db::TunnelConfig>> TunnelManager::load_config() {
  if (!shared_->loader) return std::optional<db::TunnelConfig>();
  try {
    return shared_->loader();
  } catch (const std::exception& e) {
    return hv_message(fmt::format("Failed to join tunnel config task: {}", e.what()));
  } catch (...) {
    return hv_message("Failed to join tunnel config task: unknown failure");
  }
}

HvExpected<std::string> TunnelManager::which_cloudflared() const {
  const TunnelSettings& s = shared_->settings;
  std::error_code ec;
  if (s.program) {
    (void)fs::symlink_status(*s.program, ec);
    if (ec) return hv_message(fmt::format("cloudflared not found at the configured path {}", s.program->string()));
    return s.program->string();
  }

  fs::path exe = s.application_executable.value_or(fs::path());
  if (exe.empty()) exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec && !exe.empty()) {
    const fs::path two_up = exe.parent_path().parent_path();
    if (!two_up.empty()) {
      const fs::path bundled = two_up / "Resources" / "bin" / "cloudflared";
      (void)fs::symlink_status(bundled, ec);
      if (!ec) return bundled.string();
    }
  }

  base::ProcessOptions which;
  which.argv = {s.which_program.string(), "cloudflared"};
  which.stdin_mode = base::Stdio::Null;
  which.stdout_mode = base::Stdio::Pipe;
  which.stderr_mode = base::Stdio::Null;
  auto out = base::run_process(std::move(which), "", std::chrono::seconds(10));
  if (!out)
    return hv_message(fmt::format("Failed to run which cloudflared: {}", spawn_error_text(out.error().message, s.which_program.string())));
  const std::string_view found = base::trim_ascii(out->stdout_text);
  if (out->status.success() && !found.empty()) return std::string(found);
  return hv_message("cloudflared binary not found in app bundle or PATH");
}

HvExpected<void> TunnelManager::start() {
  {
    const TunnelState current = shared_->get_state();
    if (current.kind == TunnelState::Kind::Starting || current.kind == TunnelState::Kind::Connected) return {};
  }

  auto config = load_config();
  if (!config) return std::unexpected(config.error());
  if (!*config) {
    shared_->set_state(TunnelState::error("Tunnel is not configured yet"));
    return hv_message("Tunnel is not configured yet");
  }
  const db::TunnelConfig& c = **config;
  if (base::trim_ascii(c.username).empty()) {
    shared_->set_state(TunnelState::error("Tunnel config username cannot be empty"));
    return hv_fail(HvError::invalid_argument("Tunnel config username cannot be empty"));
  }
  const std::string token(base::trim_ascii(c.tunnel_token));
  if (token.empty()) {
    shared_->set_state(TunnelState::error("Tunnel config token cannot be empty"));
    return hv_fail(HvError::invalid_argument("Tunnel config token cannot be empty"));
  }

  auto program = which_cloudflared();
  if (!program) {
    shared_->set_state(TunnelState::error(program.error().to_string()));
    return std::unexpected(program.error());
  }

  auto port = choose_metrics_port(c.metrics_port);
  if (!port) {
    shared_->set_state(TunnelState::error(port.error().to_string()));
    return std::unexpected(port.error());
  }

  shared_->set_state(TunnelState::starting());

  // With the parent-death signal set by setpriv, the program is the one it executes; a program that
  // cannot be executed is reported as a failed start, not as setpriv's exit.
  if (::access(program->c_str(), X_OK) != 0) {
    const std::string message = fmt::format("Failed to start cloudflared: {}", base::os_error_text(errno));
    shared_->set_state(TunnelState::error(message));
    return hv_message(message);
  }

  base::ProcessOptions options;
  const TunnelSettings& s = shared_->settings;
  std::error_code ec;
  if (s.pdeathsig_program && fs::exists(*s.pdeathsig_program, ec))
    options.argv = {s.pdeathsig_program->string(), "--pdeathsig", "TERM", "--"};
  // cloudflared's flags belong to the command they follow: --metrics and --no-autoupdate are
  // `tunnel`'s, and its library stops reading a command's flags at `run`.
  for (std::string arg : {*program, std::string("tunnel"), std::string("--metrics"), fmt::format("127.0.0.1:{}", *port),
                          std::string("--no-autoupdate"), std::string("--grace-period"),
                          fmt::format("{}ms", s.grace_period.count()), std::string("run")})
    options.argv.push_back(std::move(arg));
  // The token goes in the environment: a command line is readable by every local user.
  options.env_set.emplace(std::string(kTokenEnvironmentVariable), token);
  options.stdin_mode = base::Stdio::Null;
  options.stdout_mode = base::Stdio::Pipe;
  options.stderr_to_stdout = true;
  auto process = launcher_->spawn(options);
  if (!process) {
    const std::string message = fmt::format("Failed to start cloudflared: {}", spawn_error_text(process.error().message, options.argv[0]));
    shared_->set_state(TunnelState::error(message));
    return hv_message(message);
  }
  base::log::info(kLog, "Started cloudflared pid={} metrics=127.0.0.1:{}", process->pid(), *port);
  {
    std::lock_guard lock(shared_->wake_mutex);
    shared_->woken = false;
  }
  auto output = OutputReader::start(process->take_stdout(), [weak = std::weak_ptr<Shared>(shared_)] {
    if (auto s = weak.lock()) s->wake();
  });

  std::shared_ptr<OutputReader> previous_output;
  {
    std::lock_guard lock(shared_->child_mutex);
    if (shared_->child) {
      shared_->child->kill();
      shared_->child.reset();
    }
    shared_->child = std::move(*process);
    previous_output = std::exchange(shared_->output, output);
    shared_->active_port = *port;
  }
  if (previous_output) previous_output->finish(std::chrono::milliseconds(1'000));

  {
    std::lock_guard lock(task_mutex_);
    if (task_.joinable()) {
      task_.request_stop();
      task_.join();
    }
    const int32_t port_in_use = *port;
    task_ = std::jthread([shared = shared_, port_in_use](std::stop_token stop) { run_health_loop(shared, port_in_use, stop); });
  }
  return {};
}

void TunnelManager::stop() {
  end_supervision();

  std::optional<base::Process> child;
  std::shared_ptr<OutputReader> output;
  {
    std::lock_guard lock(shared_->child_mutex);
    child = std::move(shared_->child);
    shared_->child.reset();
    shared_->active_port = 0;
    output = shared_->output;
  }
  if (child) {
    if (!child->try_wait()) {
      const pid_t pid = child->pid();
      if (::kill(pid, SIGTERM) != 0) {
        const int err = errno;
        if (err != ESRCH)
          base::log::warn(kLog, "Failed to send SIGTERM to cloudflared process pid={} error={}", pid, base::os_error_text(err));
      }
      if (!child->wait_for(shared_->settings.stop_grace)) child->kill();
    }
    child.reset();
  }
  if (output) output->finish(std::chrono::milliseconds(1'000));
  shared_->set_state(TunnelState::stopped());
}

void TunnelManager::set_status_loader(TunnelConfigLoader loader) { shared_->status_loader = std::move(loader); }

HvExpected<TunnelStatus> TunnelManager::status() {
  auto [word, message] = state_fields(shared_->get_state());
  HvExpected<std::optional<db::TunnelConfig>> config = std::optional<db::TunnelConfig>();
  if (shared_->status_loader) {
    try {
      config = shared_->status_loader();
    } catch (const std::exception& e) {
      config = hv_message(fmt::format("Failed to join tunnel config task: {}", e.what()));
    }
  } else {
    config = load_config();
  }
  if (!config) return std::unexpected(config.error());
  TunnelStatus s;
  s.state = std::move(word);
  s.error_message = std::move(message);
  if (*config) {
    s.username = (*config)->username;
    s.local_port = (*config)->local_port;
    s.metrics_port = (*config)->metrics_port;
  }
  {
    std::lock_guard lock(shared_->child_mutex);
    if (shared_->active_port != 0) s.metrics_port = shared_->active_port;
  }
  s.last_error = shared_->last_error();
  return s;
}

}  // namespace kivo::tunnel
