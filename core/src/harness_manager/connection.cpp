#include <atomic>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <fmt/core.h>
#include <list>
#include <nlohmann/json.hpp>
#include <thread>

#include "base/log.hpp"
#include "base/process.hpp"
#include "base/text.hpp"
#include "base/http_client.hpp"
#include "core/harness/discovery.hpp"
#include "core/harness_manager/manager.hpp"
#include "core/harness_manager/zeroclaw.hpp"
#include "core/mcp_server/local_sockets.hpp"
#include "handshake.hpp"
#include "link.hpp"
#include "ws_client.hpp"

namespace kivo::harness_manager {

namespace {
constexpr std::string_view kLog = "harness_manager";
using SteadyClock = std::chrono::steady_clock;
}  // namespace

bool Clock::sleep_for(std::chrono::steady_clock::duration d, std::stop_token stop) {
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock lk(m);
  cv.wait_for(lk, stop, d, [] { return false; });
  return !stop.stop_requested();
}

// ---- Background tasks ----

struct ConnectionServices::Tasks {
  struct Task {
    std::jthread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::mutex mu;
  std::list<Task> tasks;
  bool stopped = false;
};

ConnectionServices::ConnectionServices(ConnectionSettings settings)
    : settings_(std::move(settings)), tasks_(std::make_unique<Tasks>()) {
  if (!settings_.clock) settings_.clock = std::make_shared<Clock>();
}

ConnectionServices::~ConnectionServices() { shutdown(); }

void ConnectionServices::spawn(std::function<void(std::stop_token)> task) {
  std::lock_guard lk(tasks_->mu);
  if (tasks_->stopped) return;
  for (auto it = tasks_->tasks.begin(); it != tasks_->tasks.end();) {
    if (it->done->load() && it->thread.get_id() != std::this_thread::get_id()) {
      it->thread.join();
      it = tasks_->tasks.erase(it);
    } else {
      ++it;
    }
  }
  auto done = std::make_shared<std::atomic<bool>>(false);
  tasks_->tasks.push_back(Tasks::Task{std::jthread([task = std::move(task), done](std::stop_token st) {
                                        task(st);
                                        done->store(true);
                                      }),
                                      done});
}

void ConnectionServices::shutdown() {
  std::list<Tasks::Task> tasks;
  {
    std::lock_guard lk(tasks_->mu);
    tasks_->stopped = true;
    tasks.swap(tasks_->tasks);
  }
  for (auto& t : tasks) t.thread.request_stop();
  for (auto& t : tasks) {
    if (t.thread.get_id() == std::this_thread::get_id())
      t.thread.detach();
    else if (t.thread.joinable())
      t.thread.join();
  }
}

size_t ConnectionServices::running_tasks() {
  std::lock_guard lk(tasks_->mu);
  size_t n = 0;
  for (auto& t : tasks_->tasks) n += t.done->load() ? 0 : 1;
  return n;
}

// ---- Reader ----

namespace {

void on_reader_frame(const std::weak_ptr<HarnessConnection>& weak, const std::shared_ptr<ThreadTable>& table,
                     const std::string& id, uint64_t generation, ws::Frame&& f) {
  using Kind = ws::Frame::Kind;
  switch (f.kind) {
    case Kind::Text: {
      Json v = Json::parse(f.data, nullptr, false);
      if (v.is_discarded()) {
        base::log::debug(kLog, "dropping websocket text frame: invalid JSON harness_id={} text={}", id, f.data);
        return;
      }
      route_message(*table, id, std::move(v));
      return;
    }
    case Kind::Binary:
      base::log::debug(kLog, "harness websocket binary message harness_id={} bytes={}", id, f.data.size());
      return;
    case Kind::Close:
      base::log::debug(kLog, "harness websocket closed harness_id={} frame={}", id, ws::render_close(f.close));
      break;
    case Kind::End:
      base::log::debug(kLog, "harness websocket reached EOF harness_id={}", id);
      break;
    case Kind::Error:
      base::log::warn(kLog, "harness websocket read error harness_id={} error={}", id, f.data);
      break;
  }
  if (auto c = weak.lock()) spawn_reconnect_task(c, generation);
}

}  // namespace

// ---- Connection routine ----

namespace {

// Why the loopback connection `fd` must not be used: the program that answered on this machine's
// port is another user's, and whoever listens first on a free port gets what is sent there (a
// gateway token, a device signature, a party's turns). None for a peer that is the user's own, and
// for a peer on another machine, where the address itself is what the user chose.
std::optional<std::string> foreign_listener(int fd, const std::string& who, const std::string& host, int32_t port) {
  if (mcp_server::peer_is_this_users_or_remote(fd)) return std::nullopt;
  base::log::warn(kLog, "refusing a harness listener of another user harness={} host={} port={}", who, host, port);
  return fmt::format("the program listening on {}:{} is not run by you (another user of this machine owns that port); nothing was sent "
                     "to it. Stop it, or give {} another port",
                     host, port, who);
}

}  // namespace

HvExpected<void> establish_websocket_connection(const ConnectionHandle& c, uint64_t generation, std::stop_token stop,
                                                bool* nothing_listens) {
  if (nothing_listens) *nothing_listens = false;
  std::string id, name, transport, host;
  std::optional<db::HarnessTransportConfig> config;
  int32_t port = 0;
  bool address_trusted = true;
  {
    std::shared_lock lk(c->lock);
    if (!c->transport_config) return hv_message(fmt::format("Harness {} missing transport config", c->harness_id));
    host = std::string(base::trim_unicode(c->transport_config->host));
    if (host.empty()) return hv_message(fmt::format("Harness {} has empty websocket host", c->harness_id));
    if (!c->transport_config->port) return hv_message(fmt::format("Harness {} missing websocket port", c->harness_id));
    port = *c->transport_config->port;
    id = c->harness_id;
    name = c->harness_name;
    transport = c->transport_type;
    config = c->transport_config;
    address_trusted = c->transport_trusted;
  }
  const ConnectionServices& services = *c->services;
  const ConnectionSettings& st = services.settings();
  bool refused = false;
  auto client = ws::Client::connect(host, std::to_string(port), st.connect_timeout, stop, &refused, [&](int fd) {
    return foreign_listener(fd, name.empty() ? id : name, host, port);
  });
  if (nothing_listens) *nothing_listens = refused;
  if (!client) return hv_message(fmt::format("Failed websocket connect for {}: {}", id, client.error()));
  {
    // A stop cuts a handshake whose peer is slow to answer.
    std::stop_callback cut(stop, [socket = *client] { socket->cancel(); });
    if (transport == "gateway-api") {
      if (auto h = run_openclaw_handshake(**client, id, config, st.credentials.get(), st.handshake_timeout, address_trusted); !h)
        return h;
    } else if (transport == "websocket") {
      if (auto h = run_initialize_handshake(**client, id, st.handshake_timeout); !h) return h;
    }
  }
  if (stop.stop_requested()) return hv_message(fmt::format("Failed websocket connect for {}: stopped", id));
  auto table = std::make_shared<ThreadTable>();
  auto link = std::make_shared<Link>(*client);
  bool installed = false;
  {
    std::unique_lock lk(c->lock);
    if (c->reconnect_enabled && c->generation == generation) {
      const uint64_t reader_generation = ++c->generation;
      c->state = Connected{link, services.clock().now(), table};
      std::weak_ptr<HarnessConnection> weak = c;
      link->client->start_reading([weak, table, id, reader_generation](ws::Frame&& f) {
        on_reader_frame(weak, table, id, reader_generation, std::move(f));
      });
      installed = true;
    }
  }
  if (installed)
    base::log::info(kLog, "harness websocket connected harness_id={} harness_name={}", id, name);
  else
    link->client->close(st.close_timeout);  // not wanted any more: the new socket goes
  return {};
}

// ---- Reconnection ----

namespace {

// Replaces the state while `generation` is current; false when the record moved on.
void reconnect_loop(const ConnectionHandle& c, uint64_t generation, std::stop_token stop) {
  std::string id;
  uint32_t attempt = 1;
  auto delay = std::chrono::seconds(1);
  Clock& clock = c->services->clock();
  std::shared_ptr<ThreadTable> old_table;
  {
    std::unique_lock lk(c->lock);
    if (c->generation != generation) return;
    id = c->harness_id;
    if (!c->reconnect_enabled) {
      c->state = Idle{};
      return;
    }
    HarnessConnectionState old = std::exchange(c->state, Reconnecting{clock.now() + delay, attempt});
    if (auto* conn = std::get_if<Connected>(&old)) old_table = conn->threads;
  }
  if (old_table) {
    std::unordered_map<std::string, ThreadSender> gone;
    {
      std::unique_lock lk(old_table->lock);
      gone.swap(old_table->senders);
    }
  }
  for (;;) {
    {
      std::shared_lock lk(c->lock);
      if (c->generation != generation || !c->reconnect_enabled) {
        base::log::debug(kLog, "reconnect loop exiting because reconnect is disabled harness_id={}", id);
        return;
      }
    }
    if (!clock.sleep_for(delay, stop)) return;
    {
      std::unique_lock lk(c->lock);
      if (c->generation != generation) return;
      if (!c->reconnect_enabled) {
        c->state = Idle{};
        return;
      }
      c->state = Connecting{};
    }
    auto r = establish_websocket_connection(c, generation, stop);
    if (r) {
      base::log::info(kLog, "harness websocket reconnect succeeded harness_id={}", id);
      return;
    }
    attempt = attempt == UINT32_MAX ? attempt : attempt + 1;
    delay = std::min(delay * 2, std::chrono::seconds(30));
    {
      std::unique_lock lk(c->lock);
      if (c->generation != generation) return;
      if (!c->reconnect_enabled) {
        c->state = Idle{};
        return;
      }
      c->state = Reconnecting{clock.now() + delay, attempt};
    }
    base::log::warn(kLog, "harness websocket reconnect attempt failed harness_id={} attempt={} backoff_secs={} error={}",
                    id, attempt, delay.count(), r.error().to_string());
  }
}

}  // namespace

void spawn_reconnect_task(const ConnectionHandle& c, uint64_t generation) {
  {
    std::shared_lock lk(c->lock);
    if (c->generation != generation) return;  // disconnected or replaced meanwhile
  }
  c->services->spawn([c, generation](std::stop_token stop) { reconnect_loop(c, generation, stop); });
}

// ---- Connect and disconnect ----

namespace {

bool is_connected_transport(const std::string& t) { return t == "websocket" || t == "gateway-api"; }

// A launched harness server, reaped by a task of the manager when it ends (and stopped with the
// manager when the settings ask for it); its exit is seen by the connect that waits for it.
struct LaunchedServer {
  std::mutex mu;
  std::optional<base::ExitStatus> exit;
  std::optional<base::ExitStatus> ended() {
    std::lock_guard lk(mu);
    return exit;
  }
};

HvExpected<std::shared_ptr<LaunchedServer>> launch_server(ConnectionServices& services, const std::string& id,
                                                          const std::vector<std::string>& argv) {
  const ConnectionSettings& st = services.settings();
  base::ProcessOptions o;
  o.argv = argv;
  o.stdin_mode = base::Stdio::Null;
  o.stdout_mode = base::Stdio::Null;
  o.stderr_mode = base::Stdio::Null;
  o.kill_on_destroy = st.stop_launched_servers;
  auto p = base::Process::spawn(o);
  if (!p) {
    base::log::warn(kLog, "failed to spawn harness launch command harness_id={} program={} error={}", id, argv.front(),
                    p.error().message);
    return hv_message(fmt::format("could not start {}: {}", argv.front(), p.error().message));
  }
  auto proc = std::make_shared<base::Process>(std::move(*p));
  auto server = std::make_shared<LaunchedServer>();
  const bool stop_with_manager = st.stop_launched_servers;
  services.spawn([proc, server, stop_with_manager](std::stop_token stop) {
    while (!stop.stop_requested()) {
      if (auto status = proc->wait_for(std::chrono::milliseconds(200))) {
        std::lock_guard lk(server->mu);
        server->exit = *status;
        return;
      }
    }
    if (stop_with_manager) proc->terminate(SIGTERM, std::chrono::seconds(2));
  });
  return server;
}

// Whether a launched server answers its readiness check: a 2xx answer to GET `path`.
bool http_ready(const std::string& host, int32_t port, const std::string& path, std::stop_token stop) {
  base::http::Options o;
  o.connect_timeout = std::chrono::milliseconds(1000);
  o.total_timeout = std::chrono::milliseconds(2000);
  o.ignore_proxy_environment = true;
  base::http::Client client(o);
  base::http::Request r;
  r.url = fmt::format("http://{}:{}{}", host.find(':') != std::string::npos ? "[" + host + "]" : host, port, path);
  auto answer = client.fetch(std::move(r), stop);
  return answer && answer->status >= 200 && answer->status < 300;
}

}  // namespace

HvExpected<std::vector<std::string>> split_command_words(std::string_view command) {
  std::vector<std::string> words;
  std::string word;
  bool in_word = false;
  for (size_t i = 0; i < command.size(); ++i) {
    const char ch = command[i];
    if (ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r') {
      if (in_word) words.push_back(std::exchange(word, {}));
      in_word = false;
      continue;
    }
    in_word = true;
    if (ch == '\'') {
      const size_t close = command.find('\'', i + 1);
      if (close == std::string_view::npos) return hv_message("unterminated single quote in launch command");
      word.append(command.substr(i + 1, close - i - 1));
      i = close;
    } else if (ch == '"') {
      for (++i;; ++i) {
        if (i >= command.size()) return hv_message("unterminated double quote in launch command");
        if (command[i] == '"') break;
        if (command[i] == '\\' && i + 1 < command.size() && (command[i + 1] == '"' || command[i + 1] == '\\')) ++i;
        word += command[i];
      }
    } else if (ch == '\\') {
      if (i + 1 >= command.size()) return hv_message("launch command ends in a backslash");
      word += command[++i];
    } else {
      word += ch;
    }
  }
  if (in_word) words.push_back(std::move(word));
  if (words.empty()) return hv_message("launch command is empty");
  return words;
}

HvExpected<std::vector<std::string>> launch_argv(std::string_view command, const std::string& binary_name,
                                                 const std::optional<std::string>& configured_binary_path) {
  auto words = split_command_words(command);
  if (!words) return std::unexpected(words.error());
  // The command comes from the registry: it may choose the arguments, never the program.
  const std::string named = std::filesystem::path(words->front()).filename().string();
  const std::string own = std::filesystem::path(binary_name).filename().string();
  if (own.empty() || named != own)
    return hv_message(fmt::format("launch command runs '{}', not the harness's program '{}'", words->front(), binary_name));
  std::string program;
  const std::string configured = configured_binary_path ? std::string(base::trim_unicode(*configured_binary_path)) : std::string();
  if (!configured.empty()) {
    program = harness::expand_tilde(configured);
    if (!harness::is_executable(program)) return hv_message(fmt::format("the program path {} is not an executable file", program));
  } else {
    auto found = harness::discover_binary(binary_name, {});
    if (found.empty()) return hv_message(fmt::format("program '{}' not found; set its path in the Harness panel", binary_name));
    program = found.front();
  }
  words->front() = std::move(program);
  return std::move(*words);
}

void apply_launch_port(std::vector<std::string>& words, int32_t port, bool gateway) {
  const std::string value = std::to_string(port);
  bool named = false;
  for (size_t i = 1; i < words.size(); ++i) {
    std::string& w = words[i];
    if (w == "--port" && i + 1 < words.size()) {
      words[++i] = value;
      named = true;
    } else if (w.starts_with("--port=")) {
      w = "--port=" + value;
      named = true;
    } else if (w.starts_with("ws://") || w.starts_with("http://")) {
      // scheme://host:port[/path]: the port after the host's last ":" (an IPv6 host is bracketed).
      const size_t host = w.find("://") + 3;
      const size_t end = w.find('/', host);
      const std::string authority = w.substr(host, end == std::string::npos ? std::string::npos : end - host);
      const size_t colon = authority.rfind(':');
      if (colon == std::string::npos || authority.find(']', colon) != std::string::npos) continue;
      w = w.substr(0, host) + authority.substr(0, colon + 1) + value + (end == std::string::npos ? "" : w.substr(end));
      named = true;
    }
  }
  if (!named && gateway) words.insert(words.end(), {"--port", value});
}

namespace {

// Starts a ZeroClaw gateway with its output in a file of its own: the pairing code it prints at a
// first start and its last words when it ends early are read from there. A task of the manager
// reaps it, and ends it when asked (`end`) or when the manager stops.
HvExpected<std::shared_ptr<zeroclaw::Launched>> launch_gateway(ConnectionServices& services, const std::string& id,
                                                               const std::vector<std::string>& argv) {
  const ConnectionSettings& st = services.settings();
  auto launched = std::make_shared<zeroclaw::Launched>();
  launched->log = zeroclaw::launch_log_path(id);
  std::error_code ec;
  std::filesystem::create_directories(launched->log.parent_path(), ec);
  base::ProcessOptions o;
  o.argv = argv;
  o.stdin_mode = base::Stdio::Null;
  o.stdout_mode = base::Stdio::File;
  o.stdout_file = launched->log;
  o.stderr_to_stdout = true;
  o.kill_on_destroy = st.stop_launched_servers;
  auto p = base::Process::spawn(o);
  if (!p) {
    base::log::warn(kLog, "failed to spawn harness launch command harness_id={} program={} error={}", id, argv.front(), p.error().message);
    return hv_message(fmt::format("could not start {}: {}", argv.front(), p.error().message));
  }
  auto proc = std::make_shared<base::Process>(std::move(*p));
  const bool stop_with_manager = st.stop_launched_servers;
  services.spawn([proc, launched, stop_with_manager](std::stop_token stop) {
    while (!stop.stop_requested() && !launched->end.load()) {
      if (auto status = proc->wait_for(std::chrono::milliseconds(200))) {
        std::lock_guard lk(launched->mu);
        launched->exit = *status;
        return;
      }
    }
    if (launched->end.load() || stop_with_manager) {
      const auto status = proc->terminate(SIGTERM, std::chrono::seconds(2));
      std::lock_guard lk(launched->mu);
      launched->exit = status;
    }
  });
  return launched;
}

}  // namespace

HvExpected<void> connect_gateway(const ConnectionHandle& c, std::stop_token stop) {
  uint64_t generation = 0;
  std::optional<std::string> launch;
  std::string id, binary_name;
  std::optional<std::string> configured_path;
  zeroclaw::Gateway gateway;
  {
    std::unique_lock lk(c->lock);
    if (std::holds_alternative<Connecting>(c->state) || std::holds_alternative<Reconnecting>(c->state)) return {};
    generation = ++c->generation;
    c->reconnect_enabled = true;
    c->state = Connecting{};
    if (const auto& t = c->transport_config; t && t->launch_command) {
      std::string cmd(base::trim_unicode(*t->launch_command));
      if (!cmd.empty()) launch = std::move(cmd);
    }
    gateway = zeroclaw::gateway_of(c->transport_config, c->transport_set_by_user);
    id = c->harness_id;
    binary_name = c->binary_name;
    configured_path = c->configured_binary_path;
  }
  auto install = [&]() -> HvExpected<void> {
    std::unique_lock lk(c->lock);
    if (c->generation == generation && c->reconnect_enabled)
      c->state = Connected{nullptr, c->services->clock().now(), std::make_shared<ThreadTable>()};
    return {};
  };
  auto finish = [&](HvError e) -> HvExpected<void> {
    base::log::warn(kLog, "harness connect failed harness_id={} error={}", id, e.to_string());
    std::unique_lock lk(c->lock);
    if (c->generation == generation) c->state = Error{e.to_string()};
    return std::unexpected(std::move(e));
  };
  std::string failure;
  if (zeroclaw::health(gateway, stop, &failure)) return install();
  // Over TLS the client's own words tell a certificate refused from a gateway that is not there.
  const std::string where = gateway.tls ? fmt::format("ZeroClaw's gateway does not answer at {} over TLS: {}", gateway.endpoint(), failure)
                                        : fmt::format("ZeroClaw's gateway does not answer at {}", gateway.endpoint());
  if (!launch || stop.stop_requested()) return finish(HvError::message(where));
  auto argv = launch_argv(*launch, binary_name, configured_path);
  if (!argv) return finish(HvError::message(fmt::format("{}; not launched: {}", where, argv.error().to_string())));
  *argv = zeroclaw::launch_words(std::move(*argv), gateway);
  base::log::info(kLog, "gateway does not answer; launching it harness_id={} program={} launch_command={} port={}", id, argv->front(),
                  *launch, gateway.port);
  auto server = launch_gateway(*c->services, id, *argv);
  if (!server) return finish(HvError::message(fmt::format("{}; not launched: {}", where, server.error().to_string())));
  {
    std::unique_lock lk(c->lock);
    c->launched_gateway = *server;
  }
  const auto wait = c->services->settings().launch_wait;
  const auto deadline = SteadyClock::now() + wait;
  for (;;) {
    if (!Clock().sleep_for(std::chrono::milliseconds(250), stop)) return finish(HvError::message(where));
    {
      std::unique_lock lk(c->lock);
      if (c->generation != generation) return hv_message(where);
      if (!c->reconnect_enabled) {
        c->state = Idle{};
        return hv_message(where);
      }
    }
    if (zeroclaw::gateway_answers(gateway, stop)) return install();
    if (auto ended = (*server)->ended()) {
      // Its own last words say why (a port taken, a configuration it refused).
      const auto output = zeroclaw::read_launch_output((*server)->log);
      std::string said;
      for (const auto& line : output.last_lines) said += (said.empty() ? "" : "\n") + line;
      return finish(HvError::message(fmt::format("{}; the launched {} ended ({}) before it answered{}", where, argv->front(),
                                                 ended->to_string(), said.empty() ? std::string() : ":\n" + said)));
    }
    if (SteadyClock::now() >= deadline)
      return finish(HvError::message(fmt::format("{} (waited {} s for the launched {})", where,
                                                 std::chrono::duration_cast<std::chrono::seconds>(wait).count(), argv->front())));
  }
}

HvExpected<void> connect_connection(const ConnectionHandle& c, std::stop_token stop) {
  {
    std::shared_lock lk(c->lock);
    if (c->transport_type == "zeroclaw-gateway") {
      lk.unlock();
      return connect_gateway(c, stop);
    }
  }
  uint64_t generation = 0;
  std::optional<std::string> launch;
  std::string id, binary_name, host, readiness_path, transport;
  std::optional<std::string> configured_path;
  int32_t port = 0;
  {
    std::unique_lock lk(c->lock);
    if (!is_connected_transport(c->transport_type)) return {};
    // A routine is connecting or the socket is up: nothing to start. One waiting out its back-off
    // between attempts gives way to an attempt now (the new generation ends its loop): a Connect
    // the user asks for is never a success that does nothing.
    if (std::holds_alternative<Connecting>(c->state) || std::holds_alternative<Connected>(c->state)) return {};
    generation = ++c->generation;
    c->reconnect_enabled = true;
    c->state = Connecting{};
    if (const auto& t = c->transport_config) {
      if (t->launch_command) {
        std::string cmd(base::trim_unicode(*t->launch_command));
        if (!cmd.empty()) launch = std::move(cmd);
      }
      host = std::string(base::trim_unicode(t->host));
      port = t->port.value_or(0);
      // The gateway says it is ready at /readyz; another server says where in its detection rule.
      constexpr std::string_view kHttpGet = "http_get:";
      if (t->detection_strategy && t->detection_strategy->starts_with(kHttpGet))
        readiness_path = t->detection_strategy->substr(kHttpGet.size());
      else if (c->transport_type == "gateway-api")
        readiness_path = "/readyz";
      if (!readiness_path.empty() && readiness_path.front() != '/') readiness_path.insert(0, "/");
    }
    id = c->harness_id;
    binary_name = c->binary_name;
    configured_path = c->configured_binary_path;
    transport = c->transport_type;
  }
  auto finish = [&](HvError e) -> HvExpected<void> {
    base::log::warn(kLog, "harness connect failed harness_id={} error={}", id, e.to_string());
    std::unique_lock lk(c->lock);
    if (c->generation == generation) {
      if (c->reconnect_enabled)
        c->state = Error{e.to_string()};
      else
        c->state = Idle{};
    }
    return std::unexpected(std::move(e));
  };
  // False when a disconnect came in or the record moved on: the wait ends there.
  auto still_wanted = [&] {
    std::unique_lock lk(c->lock);
    if (c->generation != generation) return false;
    if (!c->reconnect_enabled) {
      c->state = Idle{};
      return false;
    }
    c->state = Connecting{};
    return true;
  };
  bool nothing_listens = false;
  auto first = establish_websocket_connection(c, generation, stop, &nothing_listens);
  if (first) return {};
  // Something answered at the port (a refusal, a handshake fault): the server runs, and starting
  // another would not help.
  if (!launch || !nothing_listens || stop.stop_requested()) return finish(first.error());
  auto argv = launch_argv(*launch, binary_name, configured_path);
  // The server listens where the record says, whatever port the stored command was written for.
  if (argv && port > 0) apply_launch_port(*argv, port, transport == "gateway-api");
  if (!argv) {
    base::log::warn(kLog, "harness launch command not run harness_id={} launch_command={} error={}", id, *launch,
                    argv.error().to_string());
    return finish(HvError::message(fmt::format("{}; not launched: {}", first.error().to_string(), argv.error().to_string())));
  }
  base::log::info(kLog, "initial harness connect failed; launching harness server before retry harness_id={} program={} launch_command={}",
                  id, argv->front(), *launch);
  auto server = launch_server(*c->services, id, *argv);
  if (!server) return finish(HvError::message(fmt::format("{}; not launched: {}", first.error().to_string(), server.error().to_string())));

  // A bounded poll: the server's readiness (or, without a readiness check, the connect itself)
  // until it connects, the server exits, or the wait is over. Real time: the server needs it.
  const auto deadline = SteadyClock::now() + c->services->settings().launch_wait;
  HvError last = first.error();
  for (;;) {
    if (!Clock().sleep_for(std::chrono::milliseconds(250), stop)) return finish(last);
    if (!still_wanted()) return std::unexpected(first.error());
    if (auto ended = (*server)->ended()) {
      // It may have left because another instance of the server already holds the port.
      if (establish_websocket_connection(c, generation, stop, &nothing_listens)) return {};
      return finish(HvError::message(fmt::format("{}; the launched {} ended ({}) before it was ready", last.to_string(),
                                                 argv->front(), ended->to_string())));
    }
    const bool over = SteadyClock::now() >= deadline;
    if (readiness_path.empty() || http_ready(host, port, readiness_path, stop) || over) {
      auto next = establish_websocket_connection(c, generation, stop, &nothing_listens);
      if (next) return {};
      last = next.error();
      // Up and refusing: waiting longer changes nothing.
      if (!nothing_listens && !readiness_path.empty()) return finish(last);
    }
    if (over) return finish(HvError::message(fmt::format("{} (waited {} s for the launched server)", last.to_string(),
                                                         std::chrono::duration_cast<std::chrono::seconds>(
                                                             c->services->settings().launch_wait).count())));
  }
}

void disconnect_connection(const ConnectionHandle& c) {
  HarnessConnectionState old;
  {
    std::unique_lock lk(c->lock);
    c->reconnect_enabled = false;
    ++c->generation;
    old = std::exchange(c->state, Idle{});
  }
  auto* conn = std::get_if<Connected>(&old);
  if (!conn || !conn->link) return;
  {
    std::unordered_map<std::string, ThreadSender> gone;
    {
      std::unique_lock lk(conn->threads->lock);
      gone.swap(conn->threads->senders);
    }
  }
  conn->link->client->abort_reading();
  conn->link->client->close(c->services->settings().close_timeout);
}

}  // namespace kivo::harness_manager
