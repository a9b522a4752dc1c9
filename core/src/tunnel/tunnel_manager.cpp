#include "core/tunnel/tunnel_manager.hpp"

#include <fmt/core.h>
#include <signal.h>

#include <cerrno>
#include <condition_variable>
#include <exception>
#include <nlohmann/json.hpp>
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

}  // namespace

struct TunnelManager::Shared {
  TunnelConfigLoader loader;
  TunnelSettings settings;

  mutable std::shared_mutex state_mutex;
  TunnelState state;

  std::mutex child_mutex;
  std::optional<base::Process> child;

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

  std::mutex sleep_mutex;
  std::condition_variable_any sleep_cv;
  while (!stop.stop_requested()) {
    {
      std::unique_lock lock(shared->child_mutex);
      if (!shared->child) return;
      if (auto status = shared->child->try_wait()) {
        shared->child.reset();
        lock.unlock();
        shared->set_state(TunnelState::error("cloudflared exited with status " + status->to_string()));
        return;
      }
    }

    base::http::Request request;
    request.url = ready_url;
    auto response = client.send(std::move(request), stop);
    if (stop.stop_requested()) return;
    if (response && response->status() >= 200 && response->status() <= 299) {
      shared->set_state(TunnelState::connected());
    } else {
      std::unique_lock lock(shared->state_mutex);
      if (shared->state.kind == TunnelState::Kind::Starting || shared->state.kind == TunnelState::Kind::Connected)
        shared->state = TunnelState::starting();
    }
    response = std::unexpected(base::http::Error{});  // drop the connection before sleeping

    std::unique_lock lock(sleep_mutex);
    sleep_cv.wait_for(lock, stop, shared->settings.probe_interval, [] { return false; });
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
  return j;
}

std::string to_json_text(const TunnelStatus& s) { return to_json(s).dump(); }

TunnelManager::TunnelManager(TunnelConfigLoader loader, TunnelSettings settings) : shared_(std::make_shared<Shared>()) {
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
  std::lock_guard lock(shared_->child_mutex);
  shared_->child.reset();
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

  shared_->set_state(TunnelState::starting());

  base::ProcessOptions options;
  options.argv = {*program, "tunnel", "run", "--metrics", fmt::format("127.0.0.1:{}", c.metrics_port), "--no-autoupdate"};
  // The token goes in the environment: a command line is readable by every local user.
  options.env_set.emplace(std::string(kTokenEnvironmentVariable), token);
  options.stdin_mode = base::Stdio::Inherit;
  options.stdout_mode = base::Stdio::Null;
  options.stderr_mode = base::Stdio::Null;
  auto process = base::Process::spawn(options);
  if (!process) {
    const std::string message = fmt::format("Failed to start cloudflared: {}", spawn_error_text(process.error().message, *program));
    shared_->set_state(TunnelState::error(message));
    return hv_message(message);
  }

  {
    std::lock_guard lock(shared_->child_mutex);
    if (shared_->child) {
      shared_->child->kill();
      shared_->child.reset();
    }
    shared_->child = std::move(*process);
  }

  {
    std::lock_guard lock(task_mutex_);
    if (task_.joinable()) {
      task_.request_stop();
      task_.join();
    }
    const int32_t port = c.metrics_port;
    task_ = std::jthread([shared = shared_, port](std::stop_token stop) { run_health_loop(shared, port, stop); });
  }
  return {};
}

void TunnelManager::stop() {
  end_supervision();

  std::optional<base::Process> child;
  {
    std::lock_guard lock(shared_->child_mutex);
    child = std::move(shared_->child);
    shared_->child.reset();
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
  shared_->set_state(TunnelState::stopped());
}

HvExpected<TunnelStatus> TunnelManager::status() {
  auto [word, message] = state_fields(shared_->get_state());
  auto config = load_config();
  if (!config) return std::unexpected(config.error());
  TunnelStatus s;
  s.state = std::move(word);
  s.error_message = std::move(message);
  if (*config) {
    s.username = (*config)->username;
    s.local_port = (*config)->local_port;
    s.metrics_port = (*config)->metrics_port;
  }
  return s;
}

}  // namespace kivo::tunnel
