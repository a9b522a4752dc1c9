#include <atomic>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <fmt/core.h>
#include <list>
#include <nlohmann/json.hpp>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/json_nesting.hpp"
#include "base/fs.hpp"
#include "base/ids.hpp"
#include "base/log.hpp"
#include "base/process.hpp"
#include "base/text.hpp"
#include "base/http_client.hpp"
#include "core/harness/discovery.hpp"
#include "core/harness/process.hpp"
#include "core/harness_manager/manager.hpp"
#include "core/harness_manager/password_server.hpp"
#include "core/harness_manager/zeroclaw.hpp"
#include "core/local_peer/local_peer.hpp"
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
      Json v = base::json::parse_outside<Json>(f.data, false);
      if (v.is_discarded()) {
        if (auto deep = base::json::nesting_error(f.data))
          base::log::warn(kLog, "dropping websocket text frame: {} harness_id={} bytes={}", *deep, id, f.data.size());
        else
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

// ---- The Codex app server's capability token ----

bool uses_capability_token(const std::string& transport, const std::optional<db::HarnessTransportConfig>& config) {
  return transport == "websocket" && config && config->launch_command && !base::trim_unicode(*config->launch_command).empty();
}

namespace {

constexpr size_t kTokenBytes = 32;

bool is_token(std::string_view text) {
  return text.size() == 2 * kTokenBytes &&
         std::all_of(text.begin(), text.end(), [](char ch) { return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f'); });
}

// The token in `file` when it is a regular file of this user that no one else may read or write,
// holding a token and nothing else; none otherwise (also when it is absent).
std::optional<std::string> read_token_file(const std::filesystem::path& file) {
  base::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!fd) return std::nullopt;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0 ||
      st.st_size != static_cast<off_t>(2 * kTokenBytes))
    return std::nullopt;
  std::string text(2 * kTokenBytes, '\0');
  if (::read(fd.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size()) || !is_token(text)) return std::nullopt;
  return text;
}

// A file name for the harness id: the id itself when it is plain, else its bytes in hex.
std::string token_file_name(const std::string& harness_id) {
  const bool plain = !harness_id.empty() && harness_id.size() <= 64 && harness_id.front() != '.' &&
                     std::all_of(harness_id.begin(), harness_id.end(), [](char ch) {
                       return std::isalnum(static_cast<unsigned char>(ch)) || ch == '-' || ch == '_' || ch == '.';
                     });
  return (plain ? harness_id : base::to_hex(harness_id)) + ".ws-token";
}

}  // namespace

HvExpected<CapabilityToken> capability_token(const std::filesystem::path& dir, const std::string& harness_id) {
  if (dir.empty()) return hv_message("Kivo has no private folder for the token of the server it launches");
  if (auto made = base::ensure_private_dir(dir); !made)
    return hv_message(fmt::format("the folder for the server's token is not private: {}", made.error().message));
  CapabilityToken out{dir / token_file_name(harness_id), {}};
  if (auto kept = read_token_file(out.file)) {
    out.token = std::move(*kept);
    return out;
  }
  // Written whole under another name, then put in place: a link that fails because the name is
  // taken means another connect made the token meanwhile, and that one is used; a file that is
  // not a usable token is replaced.
  const std::string token = base::to_hex(base::random_bytes(kTokenBytes));
  const std::filesystem::path staged = dir / fmt::format(".{}.{}", out.file.filename().string(), base::to_hex(base::random_bytes(6)));
  {
    base::UniqueFd fd(::open(staged.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd) return hv_message(fmt::format("could not write the server's token: {}", base::os_error_text(errno)));
    const bool written = ::fchmod(fd.get(), 0600) == 0 && ::write(fd.get(), token.data(), token.size()) == static_cast<ssize_t>(token.size()) &&
                         ::fsync(fd.get()) == 0;
    if (!written) {
      const int err = errno;
      ::unlink(staged.c_str());
      return hv_message(fmt::format("could not write the server's token: {}", base::os_error_text(err)));
    }
  }
  if (::link(staged.c_str(), out.file.c_str()) == 0) {
    ::unlink(staged.c_str());
    out.token = token;
    return out;
  }
  const int err = errno;
  if (err == EEXIST) {
    if (auto kept = read_token_file(out.file)) {
      ::unlink(staged.c_str());
      out.token = std::move(*kept);
      return out;
    }
  }
  if (::rename(staged.c_str(), out.file.c_str()) != 0) {
    const int rename_err = errno;
    ::unlink(staged.c_str());
    return hv_message(fmt::format("could not write the server's token: {}", base::os_error_text(rename_err)));
  }
  out.token = token;
  return out;
}

void apply_capability_token(std::vector<std::string>& words, const std::filesystem::path& file) {
  std::vector<std::string> kept;
  kept.reserve(words.size() + 4);
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& w = words[i];
    if (i > 0 && w.starts_with("--ws-")) {
      // "--ws-x value" or "--ws-x=value"
      if (w.find('=') == std::string::npos && i + 1 < words.size()) ++i;
      continue;
    }
    kept.push_back(w);
  }
  kept.insert(kept.end(), {"--ws-auth", "capability-token", "--ws-token-file", file.string()});
  words = std::move(kept);
}

// ---- Connection routine ----

namespace {

// Why the loopback connection `fd` must not be used: the program that answered on this machine's
// port is another user's, and whoever listens first on a free port gets what is sent there (a
// gateway token, a device signature, a party's turns). None for a peer that is the user's own, and
// for a peer on another machine, where the address itself is what the user chose.
// `other_user`, when given, receives whether the listener is known to be another uid's.
std::optional<std::string> foreign_listener(int fd, const std::string& who, const std::string& host, int32_t port,
                                            bool* other_user = nullptr) {
  const local_peer::ListenerVerdict verdict = local_peer::check_listener(fd, host, port);
  if (other_user) *other_user = verdict.other_user;
  if (verdict.usable) return std::nullopt;
  base::log::warn(kLog, "refusing a harness listener that is not the user's harness={} host={} port={}", who, host, port);
  return fmt::format("{}. Stop it, or give {} another port", verdict.why, who);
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
  const std::string who = name.empty() ? id : name;
  ws::ConnectOptions options;
  options.check_peer = [&](int fd) { return foreign_listener(fd, who, host, port); };
  bool refused = false;
  if (uses_capability_token(transport, config)) {
    auto token = capability_token(st.secrets_dir, id);
    if (!token) return hv_message(fmt::format("Failed websocket connect for {}: {}", id, token.error().to_string()));
    // A server that lets a client in without the token lets every user of this machine in: it is
    // not the one Kivo starts, and nothing is sent to it.
    std::optional<ws::Declined> declined;
    auto open = ws::Client::connect(host, std::to_string(port), options, st.connect_timeout, stop, &refused, &declined);
    if (nothing_listens) *nothing_listens = refused;
    if (open) {
      (*open)->close(st.close_timeout);
      base::log::warn(kLog, "refusing a harness server that admits clients without a token harness_id={} host={} port={}", id, host, port);
      return hv_message(fmt::format("The {} server at {}:{} lets any user of this machine in (it was not started with Kivo's token), so Kivo "
                                    "does not use it: through it anyone here could run commands as you. Stop it and Connect again: Kivo then "
                                    "starts its own, which only you can use",
                                    who, host, port));
    }
    if (!declined) return hv_message(fmt::format("Failed websocket connect for {}: {}", id, open.error()));
    options.headers.emplace_back("Authorization", "Bearer " + token->token);
  }
  std::optional<ws::Declined> declined;
  auto client = ws::Client::connect(host, std::to_string(port), options, st.connect_timeout, stop, &refused, &declined);
  if (nothing_listens) *nothing_listens = refused;
  if (!client && declined && declined->status == 401 && !options.headers.empty())
    return hv_message(fmt::format("The {} server at {}:{} refused Kivo's token: it was started by someone else, not by Kivo. Stop it, or give "
                                  "{} another port, and Connect again: Kivo then starts its own",
                                  who, host, port, who));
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

}  // namespace

// A launched harness server, reaped by a task of the manager when it ends (and stopped with the
// manager when the settings ask for it, or when its record lets it go); its exit is seen by the
// connect that waits for it.
struct LaunchedServer {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<base::ExitStatus> exit;
  bool stop_wanted = false;
  std::optional<base::ExitStatus> ended() {
    std::lock_guard lk(mu);
    return exit;
  }
};

namespace {

// Ends a launched server (SIGTERM to its group, then SIGKILL) and waits for its reaper to see it
// go, so that its port is free when this returns.
void stop_launched(const std::shared_ptr<LaunchedServer>& server) {
  if (!server) return;
  std::unique_lock lk(server->mu);
  server->stop_wanted = true;
  server->cv.wait_for(lk, std::chrono::seconds(10), [&] { return server->exit.has_value(); });
}

// The record's launched server is `server` from now on; one it had before is stopped.
void keep_launched(const ConnectionHandle& c, std::shared_ptr<LaunchedServer> server) {
  std::shared_ptr<LaunchedServer> before;
  {
    std::unique_lock lk(c->lock);
    before = std::exchange(c->launched, std::move(server));
    if (c->launched) c->launched_ended = false;
  }
  stop_launched(before);
}

HvExpected<std::shared_ptr<LaunchedServer>> launch_server(ConnectionServices& services, const std::string& id,
                                                          const std::vector<std::string>& argv,
                                                          std::map<std::string, std::string> env = {}) {
  const ConnectionSettings& st = services.settings();
  base::ProcessOptions o;
  o.argv = argv;
  o.env_set = std::move(env);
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
    auto record = [&](base::ExitStatus status) {
      std::lock_guard lk(server->mu);
      server->exit = status;
      server->cv.notify_all();
    };
    // The server goes with what it runs: commands it started in process groups of their own (as
    // OpenCode runs its shell commands) are not reached by the end of its group, and would outlive
    // it.
    auto end = [&] {
      const auto under = harness::descendant_processes(proc->pid());
      auto status = proc->terminate(SIGTERM, std::chrono::seconds(2));
      harness::kill_processes_and_their_groups(under, proc->pid());
      record(status);
    };
    while (!stop.stop_requested()) {
      if (auto status = proc->wait_for(std::chrono::milliseconds(200))) return record(*status);
      bool wanted = false;
      {
        std::lock_guard lk(server->mu);
        wanted = server->stop_wanted;
      }
      if (wanted) return end();
    }
    if (stop_with_manager) end();
  });
  return server;
}

// What a GET of `path` (with `headers`) met at a port Kivo may start a server on. The listener is
// checked before the request goes: one that is not the user's is sent nothing.
struct Probe {
  std::optional<int> status;           // the answer's, when one came
  std::optional<std::string> refusal;  // why the listener was sent nothing (with what to do)
  bool other_user = false;             // the listener is another uid's (not only unknown)
  bool nothing_listens = true;         // no listener took the connection
  bool ready() const { return status && *status >= 200 && *status < 300; }
};

Probe http_probe(const std::string& host, int32_t port, const std::string& path, const std::string& who, std::stop_token stop,
                 std::vector<base::http::Header> headers = {}) {
  struct Checked {
    bool connected = false;  // a listener took the connection and was asked about
    bool other_user = false;
  };
  auto checked = std::make_shared<Checked>();
  base::http::Options o;
  o.connect_timeout = std::chrono::milliseconds(1000);
  o.total_timeout = std::chrono::milliseconds(2000);
  o.ignore_proxy_environment = true;
  o.check_peer = [checked, host, port, who](int fd) {
    checked->connected = true;
    return foreign_listener(fd, who, host, port, &checked->other_user);
  };
  base::http::Client client(o);
  base::http::Request r;
  r.url = fmt::format("http://{}:{}{}", host.find(':') != std::string::npos ? "[" + host + "]" : host, port, path);
  r.headers = std::move(headers);
  auto answer = client.fetch(std::move(r), stop);
  Probe out;
  if (answer) {
    out.status = answer->status;
    out.nothing_listens = false;
    return out;
  }
  if (answer.error().refused) {
    out.refusal = answer.error().to_string();
    out.other_user = checked->other_user;
  }
  // A listener that took the connection and closed it, or never answered, is something there all
  // the same: no server of Kivo's could take the port from it.
  out.nothing_listens = !checked->connected && !answer.error().refused && answer.error().is_connect();
  return out;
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
  // With port 0 ZeroClaw binds where the system says and tells nobody: there is nothing to wait for.
  if (auto why = zeroclaw::unusable_port(gateway)) return finish(HvError::message(*why));
  std::string failure;
  bool holds_port = false;
  if (zeroclaw::health(gateway, stop, &failure, &holds_port)) return install();
  // Over TLS the client's own words tell a certificate refused from a gateway that is not there.
  const std::string where = gateway.tls ? fmt::format("ZeroClaw's gateway does not answer at {} over TLS: {}", gateway.endpoint(), failure)
                                        : fmt::format("ZeroClaw's gateway does not answer at {}", gateway.endpoint());
  // Whatever holds the port (another user's listener, a program that does not answer) keeps it:
  // no gateway is started over it.
  if (holds_port && !gateway.tls) return finish(HvError::message(fmt::format("{}: {}", where, failure)));
  if (!launch || stop.stop_requested() || holds_port) return finish(HvError::message(where));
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
    c->launched_ended = false;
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

HvExpected<void> connect_connection(const ConnectionHandle& c, std::stop_token stop, bool may_launch) {
  {
    std::shared_lock lk(c->lock);
    if (c->transport_type == "zeroclaw-gateway") {
      lk.unlock();
      return connect_gateway(c, stop);
    }
  }
  uint64_t generation = 0;
  std::optional<std::string> launch;
  std::string id, name, binary_name, host, readiness_path, transport;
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
    name = c->harness_name;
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
  if (launch && !may_launch && nothing_listens) {
    // Not started here: the record waits, idle, for the user's Connect or a turn.
    std::unique_lock lk(c->lock);
    if (c->generation == generation) {
      c->reconnect_enabled = false;
      c->state = Idle{};
    }
    return std::unexpected(first.error());
  }
  if (!launch || !nothing_listens || stop.stop_requested()) return finish(first.error());
  auto argv = launch_argv(*launch, binary_name, configured_path);
  // The server listens where the record says, whatever port the stored command was written for.
  if (argv && port > 0) apply_launch_port(*argv, port, transport == "gateway-api");
  // A Codex app server admits only the holder of the token Kivo keeps for it.
  if (argv && transport == "websocket") {
    if (auto token = capability_token(c->services->settings().secrets_dir, id))
      apply_capability_token(*argv, token->file);
    else
      argv = std::unexpected(token.error());
  }
  if (!argv) {
    base::log::warn(kLog, "harness launch command not run harness_id={} launch_command={} error={}", id, *launch,
                    argv.error().to_string());
    return finish(HvError::message(fmt::format("{}; not launched: {}", first.error().to_string(), argv.error().to_string())));
  }
  base::log::info(kLog, "initial harness connect failed; launching harness server before retry harness_id={} program={} launch_command={}",
                  id, argv->front(), *launch);
  auto server = launch_server(*c->services, id, *argv);
  if (!server) return finish(HvError::message(fmt::format("{}; not launched: {}", first.error().to_string(), server.error().to_string())));
  keep_launched(c, *server);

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
    bool ready = readiness_path.empty();
    if (!ready) {
      const Probe probe = http_probe(host, port, readiness_path, name.empty() ? id : name, stop);
      // Another user's program took the port: waiting longer changes nothing.
      if (probe.other_user) return finish(HvError::message(*probe.refusal));
      ready = probe.ready();
    }
    if (ready || over) {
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

std::string open_password_server_text(const std::string& host, int32_t port, bool launchable) {
  return fmt::format("The OpenCode server on {}:{} answers without a password (it was started without OPENCODE_SERVER_PASSWORD): any "
                     "user of this machine could run commands as you through it, so Kivo does not use it. {}",
                     host, port,
                     launchable ? "Stop it and Kivo starts its own, which only you can use; or start it yourself with "
                                  "OPENCODE_SERVER_PASSWORD set for it and for Kivo"
                                : "Start it again with OPENCODE_SERVER_PASSWORD set for it and for Kivo");
}

HvExpected<void> start_password_server(const ConnectionHandle& c, const std::string& username, const std::string& password,
                                       std::stop_token stop) {
  uint64_t generation = 0;
  std::string id, who, host, binary_name;
  std::optional<std::string> launch, configured_path;
  int32_t port = 0;
  bool starting = false;
  {
    std::unique_lock lk(c->lock);
    if (!c->transport_config || !c->transport_config->port)
      return hv_message(fmt::format("Harness {} has no server address", c->harness_id));
    id = c->harness_id;
    who = c->harness_name.empty() ? id : c->harness_name;
    host = std::string(base::trim_unicode(c->transport_config->host));
    if (host.empty()) host = "127.0.0.1";
    port = *c->transport_config->port;
    if (c->transport_config->launch_command && !base::trim_unicode(*c->transport_config->launch_command).empty())
      launch = std::string(base::trim_unicode(*c->transport_config->launch_command));
    binary_name = c->binary_name;
    configured_path = c->configured_binary_path;
    starting = std::holds_alternative<Connecting>(c->state);
    if (!starting) {
      generation = ++c->generation;
      c->reconnect_enabled = true;
      c->state = Connecting{};
    }
  }
  const std::vector<base::http::Header> auth = {{"Authorization", "Basic " + base::base64_encode(username + ":" + password)}};
  const auto wait = c->services->settings().launch_wait;
  const auto deadline = SteadyClock::now() + wait;
  auto probe = [&](bool with_password) { return http_probe(host, port, "/global/health", who, stop, with_password ? auth : decltype(auth){}); };
  if (starting) {
    // Another turn is starting it: its readiness is this one's.
    std::optional<std::string> refused;
    while (SteadyClock::now() < deadline) {
      const Probe p = probe(true);
      if (p.ready()) return {};
      if (p.other_user) return hv_message(*p.refusal);
      if (p.refusal) refused = p.refusal;
      if (!Clock().sleep_for(std::chrono::milliseconds(250), stop)) break;
    }
    if (refused) return hv_message(*refused);
    return hv_message(fmt::format("the OpenCode server at {}:{} did not start (waited {} s)", host, port,
                                  std::chrono::duration_cast<std::chrono::seconds>(wait).count()));
  }
  auto settle = [&](HarnessConnectionState state) {
    std::unique_lock lk(c->lock);
    if (c->generation != generation) return;
    if (std::holds_alternative<Idle>(state)) c->reconnect_enabled = false;
    c->state = std::move(state);
  };
  auto finish = [&](std::string text) -> HvExpected<void> {
    base::log::warn(kLog, "harness server not started harness_id={} error={}", id, text);
    settle(Idle{});
    return hv_message(std::move(text));
  };
  auto up = [&] {
    settle(Connected{nullptr, c->services->clock().now(), std::make_shared<ThreadTable>()});
    return HvExpected<void>{};
  };
  // A server whose health answers a request without the password lets every user in: it was not
  // started with the password, and it is told nothing more.
  auto refuse_with = [&](std::string text) -> HvExpected<void> {
    settle(Error{text});
    return hv_message(std::move(text));
  };
  auto refuse = [&]() -> HvExpected<void> {
    base::log::warn(kLog, "refusing a harness server that answers without its password harness_id={} host={} port={}", id, host, port);
    return refuse_with(open_password_server_text(host, port, launch.has_value()));
  };
  // What the bare request met, once something answered with the password: a server open to every
  // user is refused; a listener that is not the user's is told nothing more.
  auto judge_open = [&](const Probe& bare) -> HvExpected<void> {
    if (bare.refusal) return refuse_with(*bare.refusal);
    return bare.ready() ? refuse() : up();
  };
  // Something answers there already: one that asks for a password is left to the caller's own
  // requests, which tell whether it takes Kivo's. A listener that is not the user's, or that takes
  // the connection and does not answer, holds the port all the same: nothing is started over it.
  const Probe first = probe(false);
  if (first.status || first.refusal) return judge_open(first);
  if (!first.nothing_listens)
    return refuse_with(fmt::format("the program listening on {}:{} took the connection and did not answer; Kivo starts no server "
                                   "over it. Stop it, or give {} another port",
                                   host, port, who));
  const std::string where = fmt::format("nothing answers at {}:{}", host, port);
  if (!launch) return finish(fmt::format("{}, and OpenCode has no launch command", where));
  auto argv = launch_argv(*launch, binary_name, configured_path);
  if (!argv) return finish(fmt::format("{}; not launched: {}", where, argv.error().to_string()));
  apply_launch_port(*argv, port, false);
  base::log::info(kLog, "launching a password-protected harness server harness_id={} program={} launch_command={}", id, argv->front(),
                  *launch);
  // The password goes in the server's environment, which only this user can read; never in its
  // arguments, which every user of the machine can.
  auto server = launch_server(*c->services, id, *argv, {{"OPENCODE_SERVER_USERNAME", username}, {"OPENCODE_SERVER_PASSWORD", password}});
  if (!server) return finish(fmt::format("{}; not launched: {}", where, server.error().to_string()));
  keep_launched(c, *server);
  std::optional<std::string> refused;
  for (;;) {
    // What answers may be another server that took the port meanwhile (the launched one then ends).
    const Probe p = probe(true);
    if (p.ready()) return judge_open(probe(false));
    if (p.other_user) return refuse_with(*p.refusal);
    if (p.refusal) refused = p.refusal;
    if (auto ended = (*server)->ended())
      return finish(refused ? *refused : fmt::format("{}; the launched {} ended ({}) before it answered", where, argv->front(), ended->to_string()));
    if (SteadyClock::now() >= deadline)
      return finish(refused ? *refused
                            : fmt::format("{} (waited {} s for the launched {})", where,
                                          std::chrono::duration_cast<std::chrono::seconds>(wait).count(), argv->front()));
    if (!Clock().sleep_for(std::chrono::milliseconds(250), stop)) return finish(where);
  }
}

void disconnect_connection(const ConnectionHandle& c) {
  HarnessConnectionState old;
  std::shared_ptr<LaunchedServer> launched;
  std::shared_ptr<zeroclaw::Launched> gateway;
  {
    std::unique_lock lk(c->lock);
    c->reconnect_enabled = false;
    ++c->generation;
    old = std::exchange(c->state, Idle{});
    launched = std::exchange(c->launched, nullptr);
    gateway = std::exchange(c->launched_gateway, nullptr);
    if (launched || gateway) c->launched_ended = true;
  }
  if (auto* conn = std::get_if<Connected>(&old); conn && conn->link) {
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
  // What Kivo started for the record ends with it: the next Connect starts it again, where the
  // record then says.
  stop_launched(launched);
  if (gateway) {
    // Its reaper ends it; waited for so that its port is free when this returns.
    gateway->end.store(true);
    const auto deadline = SteadyClock::now() + std::chrono::seconds(10);
    while (!gateway->ended() && SteadyClock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace kivo::harness_manager
