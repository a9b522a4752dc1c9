// The tunnel manager against a real child process: the cloudflared stand-in built with the tests
// (it parses its arguments as cloudflared's command-line library does), linked into a per-test
// folder that also holds the files steering it.
#include "core/tunnel/tunnel_manager.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fmt/core.h>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "base/process.hpp"
#include "testing/free_port.hpp"
#include "testing/temp_dir.hpp"

namespace core_tunnel_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kivo::HvError;
using kivo::HvErrorKind;
using kivo::tunnel::TunnelManager;
using kivo::tunnel::TunnelSettings;
using kivo::tunnel::TunnelState;
using kivo::tunnel::TunnelStatus;

namespace {

const fs::path kFake = fs::path(KIVO_BINARY_DIR) / "testing/programs/fake_cloudflared/bin/cloudflared";

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void put(const fs::path& p, std::string_view text) { std::ofstream(p, std::ios::trunc) << text; }

template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = 15s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (pred()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return pred();
}

struct Record {
  pid_t pid = 0;
  pid_t ppid = 0;
  std::vector<std::string> args;
  std::vector<std::string> env;
  std::string metrics;  // the metrics address it read from its arguments
  std::string grace;    // its grace period in seconds
};

// What the fake wrote when it started (waits for the file).
std::optional<Record> record_in(const fs::path& dir) {
  if (!eventually([&] { return fs::exists(dir / "record.txt"); })) return std::nullopt;
  Record r;
  std::istringstream in(slurp(dir / "record.txt"));
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with("pid ")) r.pid = std::stoi(line.substr(4));
    if (line.starts_with("ppid ")) r.ppid = std::stoi(line.substr(5));
    if (line.starts_with("metrics ")) r.metrics = line.substr(8);
    if (line.starts_with("grace ")) r.grace = line.substr(6);
    if (line.starts_with("arg ")) r.args.push_back(line.substr(4));
    if (line.starts_with("env ")) r.env.push_back(line.substr(4));
  }
  return r;
}

size_t probe_count(const fs::path& dir) {
  std::istringstream in(slurp(dir / "probes"));
  size_t n = 0;
  for (std::string line; std::getline(in, line);) ++n;
  return n;
}

bool process_gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// A tunnel token as cloudflared reads it: base64 of {"a": account, "t": tunnel id, "s": secret}.
const std::string kToken =
    "eyJhIjoiNmQ5YTEyM2I0NTZjNzg5ZDAxMmUzNDVmNjc4OWFiY2QiLCJ0IjoiMmI3ZjhjOWQtMGUxZi00YTJiLThjM2QtNGU1ZjZhN2I4YzlkIiwicyI6IlUwVkRVa1ZVIn0=";

// Holds 127.0.0.1:port with a listener that answers every request 200, as another cloudflared
// would; closed with the object.
struct ForeignReadyServer {
  int fd = -1;
  std::jthread thread;
  explicit ForeignReadyServer(uint16_t port) {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0) ADD_FAILURE() << "bind";
    thread = std::jthread([this](std::stop_token stop) {
      while (!stop.stop_requested()) {
        const int c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) return;
        char buf[2048];
        (void)!::read(c, buf, sizeof buf);
        const std::string ok = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        (void)!::write(c, ok.data(), ok.size());
        ::close(c);
      }
    });
  }
  ~ForeignReadyServer() {
    thread.request_stop();
    ::shutdown(fd, SHUT_RDWR);
    thread.join();
    ::close(fd);
  }
};

class TunnelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_symlink(kFake, tmp / "cloudflared");
    config.username = "relay-user";
    config.tunnel_token = kToken;
    config.local_port = 8000;
    config.metrics_port = testing_support::free_port();
    settings.program = tmp / "cloudflared";
    settings.probe_interval = 50ms;
    settings.probe_timeout = 1000ms;
    settings.stop_grace = 300ms;
  }

  std::unique_ptr<TunnelManager> make() {
    return std::make_unique<TunnelManager>(
        [this]() -> kivo::HvExpected<std::optional<kivo::db::TunnelConfig>> {
          ++loads;
          if (load_error) return kivo::hv_message(*load_error);
          return row;
        },
        settings);
  }

  static bool in_state(TunnelManager& m, TunnelState::Kind k) { return m.state().kind == k; }

  testing_support::TempDir tmp;
  kivo::db::TunnelConfig config;
  std::optional<kivo::db::TunnelConfig> row;
  std::optional<std::string> load_error;
  std::atomic<int> loads{0};
  TunnelSettings settings;
};

TEST_F(TunnelTest, LaunchesWithTunnelFlagsBeforeRunAndTheTokenOnlyInTheEnvironment) {
  config.tunnel_token = "  " + kToken + " \t";
  settings.grace_period = 7s;
  row = config;
  auto m = make();
  ASSERT_TRUE(m->start());
  EXPECT_EQ(m->state(), TunnelState::starting());
  ASSERT_TRUE(eventually([&] { return slurp(tmp / "record.txt").find("\nmetrics ") != std::string::npos; }));
  auto rec = record_in(tmp.path());
  ASSERT_TRUE(rec);
  const std::string address = fmt::format("127.0.0.1:{}", config.metrics_port);
  const std::vector<std::string> expected = {"tunnel", "--metrics", address, "--no-autoupdate", "--grace-period", "7000ms", "run"};
  EXPECT_EQ(rec->args, expected);
  // The stand-in read them as cloudflared's library does: the flags are the tunnel command's.
  EXPECT_EQ(rec->metrics, address);
  EXPECT_EQ(rec->grace, "7");
  // Trimmed, and handed over in the environment.
  EXPECT_NE(std::find(rec->env.begin(), rec->env.end(), "TUNNEL_TOKEN=" + kToken), rec->env.end());
  // The environment is the application's otherwise.
  ASSERT_NE(std::getenv("PATH"), nullptr);
  EXPECT_NE(std::find(rec->env.begin(), rec->env.end(), std::string("PATH=") + std::getenv("PATH")), rec->env.end());

  const std::string cmdline = slurp(fmt::format("/proc/{}/cmdline", rec->pid));
  ASSERT_FALSE(cmdline.empty());
  EXPECT_EQ(cmdline.find(kToken), std::string::npos);
  EXPECT_NE(cmdline.find("--no-autoupdate"), std::string::npos);

  m->stop();
  EXPECT_EQ(m->state(), TunnelState::stopped());
  EXPECT_TRUE(process_gone(rec->pid));
}

TEST_F(TunnelTest, ReadinessMovesStartingToConnectedAndBack) {
  put(tmp / "ready_status", "503");
  row = config;
  auto m = make();
  ASSERT_TRUE(m->start());
  ASSERT_TRUE(eventually([&] { return probe_count(tmp.path()) >= 2; }));
  EXPECT_EQ(m->state(), TunnelState::starting());

  put(tmp / "ready_status", "200");
  EXPECT_TRUE(eventually([&] { return in_state(*m, TunnelState::Kind::Connected); }));
  auto st = m->status();
  ASSERT_TRUE(st);
  EXPECT_EQ(st->state, "connected");

  put(tmp / "ready_status", "503");
  EXPECT_TRUE(eventually([&] { return in_state(*m, TunnelState::Kind::Starting); }));

  // A start while starting or connected does nothing, not even read the configuration.
  const int before = loads;
  ASSERT_TRUE(m->start());
  EXPECT_EQ(loads, before);
  m->stop();
}

TEST_F(TunnelTest, AHungReadinessEndpointDoesNotStallSupervision) {
  put(tmp / "ready_status", "hang");
  settings.probe_timeout = 200ms;
  row = config;
  auto m = make();
  ASSERT_TRUE(m->start());
  // A second probe is only sent once the first has given up.
  ASSERT_TRUE(eventually([&] { return probe_count(tmp.path()) >= 2; }));
  EXPECT_EQ(m->state(), TunnelState::starting());
  put(tmp / "ready_status", "200");
  EXPECT_TRUE(eventually([&] { return in_state(*m, TunnelState::Kind::Connected); }));
  m->stop();
  EXPECT_EQ(m->state(), TunnelState::stopped());
}

TEST_F(TunnelTest, AProgramIgnoringSigtermIsKilledAfterTheGracePeriodAndReaped) {
  put(tmp / "ignore_term", "");
  row = config;
  auto m = make();
  ASSERT_TRUE(m->start());
  auto rec = record_in(tmp.path());
  ASSERT_TRUE(rec);
  // Still there after SIGTERM alone.
  ASSERT_EQ(::kill(rec->pid, SIGTERM), 0);
  std::this_thread::sleep_for(100ms);
  ASSERT_FALSE(process_gone(rec->pid));

  m->stop();
  EXPECT_EQ(m->state(), TunnelState::stopped());
  // Reaped: no zombie is left to answer signal 0.
  EXPECT_TRUE(process_gone(rec->pid));
}

TEST_F(TunnelTest, AnEdgeRefusalEndsInTheErrorStateWithItsLastErrorLineAndTheNextStartLaunchesAgain) {
  put(tmp / "edge_error", "Unauthorized: Invalid tunnel secret");
  row = config;
  auto m = make();
  ASSERT_TRUE(m->start());
  ASSERT_TRUE(eventually([&] { return in_state(*m, TunnelState::Kind::Error); }));
  const std::string message = "cloudflared exited with status exit status: 1: Unauthorized: Invalid tunnel secret";
  EXPECT_EQ(m->state().message, message);
  auto st = m->status();
  ASSERT_TRUE(st);
  EXPECT_EQ(st->state, "error");
  EXPECT_EQ(st->error_message, message);
  EXPECT_EQ(st->last_error, "Unauthorized: Invalid tunnel secret");
  const pid_t first = record_in(tmp.path())->pid;
  EXPECT_TRUE(process_gone(first));

  fs::remove(tmp / "edge_error");
  fs::remove(tmp / "record.txt");
  ASSERT_TRUE(m->start());
  EXPECT_EQ(m->state(), TunnelState::starting());
  auto second = record_in(tmp.path());
  ASSERT_TRUE(second);
  EXPECT_NE(second->pid, first);
  m->stop();
  EXPECT_TRUE(process_gone(second->pid));
}

// The child's end is reported when its output ends, not at the next probe a minute later.
TEST_F(TunnelTest, AnExitIsReportedWhenTheOutputEndsNotAtTheNextProbe) {
  put(tmp / "edge_error", "Unauthorized: Invalid tunnel secret");
  settings.probe_interval = 60s;
  row = config;
  auto m = make();
  ASSERT_TRUE(m->start());
  EXPECT_TRUE(eventually([&] { return in_state(*m, TunnelState::Kind::Error); }));
  EXPECT_EQ(m->state().message, "cloudflared exited with status exit status: 1: Unauthorized: Invalid tunnel secret");
  m->stop();
}

struct StartErrorCase {
  const char* name;
  std::optional<std::string> username;  // none: no row
  std::string token;
  HvErrorKind kind;
  std::string display;
};

TEST_F(TunnelTest, StartErrorsSetTheErrorStateWithTheirTexts) {
  const StartErrorCase cases[] = {
      {"no row", std::nullopt, "t", HvErrorKind::Message, "Tunnel is not configured yet"},
      {"blank user", std::string(" \t "), "t", HvErrorKind::InvalidArgument,
       "Invalid argument: Tunnel config username cannot be empty"},
      {"blank token", std::string("u"), "   ", HvErrorKind::InvalidArgument,
       "Invalid argument: Tunnel config token cannot be empty"},
      {"user before token", std::string(""), "", HvErrorKind::InvalidArgument,
       "Invalid argument: Tunnel config username cannot be empty"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    row.reset();
    if (c.username) {
      row = config;
      row->username = *c.username;
      row->tunnel_token = c.token;
    }
    auto m = make();
    auto r = m->start();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), c.kind);
    EXPECT_EQ(r.error().to_string(), c.display);
    EXPECT_EQ(m->state().kind, TunnelState::Kind::Error);
    auto st = m->status();
    ASSERT_TRUE(st);
    EXPECT_EQ(st->state, "error");
    EXPECT_EQ(st->error_message, r.error().detail());
  }
}

TEST_F(TunnelTest, ProgramLookupAndLaunchFailures) {
  row = config;
  const fs::path no_bundle = tmp / "bin" / "app";  // nothing two folders up holds Resources
  struct Case {
    const char* name;
    std::function<void(TunnelSettings&)> setup;
    std::string message;
  };
  put(tmp / "not-executable", "#!/bin/sh\n");
  fs::permissions(tmp / "not-executable", fs::perms::owner_read | fs::perms::owner_write);
  const Case cases[] = {
      {"which cannot run",
       [&](TunnelSettings& s) {
         s.program.reset();
         s.application_executable = no_bundle;
         s.which_program = tmp / "no-such-which";
       },
       "Failed to run which cloudflared: No such file or directory (os error 2)"},
      {"which finds nothing",
       [&](TunnelSettings& s) {
         s.program.reset();
         s.application_executable = no_bundle;
         s.which_program = "/bin/false";
       },
       "cloudflared binary not found in app bundle or PATH"},
      {"configured path missing", [&](TunnelSettings& s) { s.program = tmp / "missing" / "cloudflared"; },
       "cloudflared not found at the configured path " + (tmp / "missing" / "cloudflared").string()},
      {"launch fails", [&](TunnelSettings& s) { s.program = tmp / "not-executable"; },
       "Failed to start cloudflared: Permission denied (os error 13)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TunnelSettings saved = settings;
    c.setup(settings);
    auto m = make();
    auto r = m->start();
    settings = saved;
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), HvErrorKind::Message);
    EXPECT_EQ(r.error().to_string(), c.message);
    EXPECT_EQ(m->state(), TunnelState::error(c.message));
  }
}

TEST_F(TunnelTest, AConfigurationReadFailureIsReturnedAndLeavesTheStateAlone) {
  load_error = "Get tunnel config error: disk I/O error";
  auto m = make();
  auto r = m->start();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "Get tunnel config error: disk I/O error");
  EXPECT_EQ(m->state(), TunnelState::stopped());
  auto st = m->status();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().to_string(), "Get tunnel config error: disk I/O error");
}

TEST_F(TunnelTest, TheBundledProgramWinsAndWhichIsNeverRun) {
  const fs::path app = tmp / "App" / "Contents" / "MacOS" / "app";
  fs::create_directories(tmp / "App" / "Contents" / "Resources" / "bin");
  fs::create_directories(app.parent_path());
  const fs::path bundled = tmp / "App" / "Contents" / "Resources" / "bin" / "cloudflared";
  fs::create_symlink(kFake, bundled);
  settings.program.reset();
  settings.application_executable = app;
  settings.which_program = tmp / "no-such-which";  // running it would fail
  auto m = make();
  auto found = m->which_cloudflared();
  ASSERT_TRUE(found) << found.error().to_string();
  EXPECT_EQ(*found, bundled.string());
}

TEST_F(TunnelTest, WhichFindsTheProgramOnPath) {
  settings.program.reset();
  settings.application_executable = tmp / "bin" / "app";
  const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", (tmp.path().string() + ":" + old_path).c_str(), 1);
  auto m = make();
  auto found = m->which_cloudflared();
  ::setenv("PATH", old_path.c_str(), 1);
  ASSERT_TRUE(found) << found.error().to_string();
  EXPECT_EQ(*found, (tmp / "cloudflared").string());
}

TEST_F(TunnelTest, StopWithoutAProcessAndTwiceInARowSucceeds) {
  auto m = make();
  m->set_state(TunnelState::error("x"));
  m->stop();
  EXPECT_EQ(m->state(), TunnelState::stopped());
  m->stop();
  EXPECT_EQ(m->state(), TunnelState::stopped());
}

TEST_F(TunnelTest, StatusReportsTheRowWhateverTheStateAndNullsWithoutOne) {
  auto m = make();
  auto none = m->status();
  ASSERT_TRUE(none);
  EXPECT_EQ(kivo::tunnel::to_json_text(*none),
            R"({"state":"stopped","error_message":null,"username":null,"local_port":null,"metrics_port":null,"last_error":null})");

  row = config;
  row->metrics_port = 20241;
  m->set_state(TunnelState::error("boom"));
  auto with = m->status();
  ASSERT_TRUE(with);
  EXPECT_EQ(kivo::tunnel::to_json_text(*with),
            R"({"state":"error","error_message":"boom","username":"relay-user","local_port":8000,"metrics_port":20241,"last_error":null})");
}

TEST_F(TunnelTest, DroppingTheManagerKillsTheProgram) {
  put(tmp / "ignore_term", "");
  row = config;
  auto m = make();
  ASSERT_TRUE(m->start());
  auto rec = record_in(tmp.path());
  ASSERT_TRUE(rec);
  m.reset();
  EXPECT_TRUE(process_gone(rec->pid));
}

// cloudflared's own metrics range, or no port: Kivo picks a free loopback port, and the status
// reports the one in use while the program runs.
TEST_F(TunnelTest, ACloudflaredDefaultOrUnsetMetricsPortIsReplacedByAFreeOneOfKivosChoice) {
  for (const int32_t stored : {20241, 20245, 0}) {
    SCOPED_TRACE(stored);
    fs::remove(tmp / "record.txt");
    row = config;
    row->metrics_port = stored;
    auto m = make();
    ASSERT_TRUE(m->start());
    ASSERT_TRUE(eventually([&] { return slurp(tmp / "record.txt").find("\nmetrics ") != std::string::npos; }));
    auto rec = record_in(tmp.path());
    ASSERT_TRUE(rec);
    ASSERT_TRUE(rec->metrics.starts_with("127.0.0.1:")) << rec->metrics;
    const int port = std::stoi(rec->metrics.substr(10));
    EXPECT_TRUE(port < 20241 || port > 20245) << port;
    auto st = m->status();
    ASSERT_TRUE(st);
    EXPECT_EQ(st->metrics_port, port);
    m->stop();
    st = m->status();
    ASSERT_TRUE(st);
    EXPECT_EQ(st->metrics_port, stored);
  }
}

// Another program on the metrics port answers /ready: the tunnel never reads "connected" from it;
// cloudflared, unable to bind, exits 1 and its reason reaches the state.
TEST_F(TunnelTest, AMetricsPortHeldByAnotherProgramIsNeverConnectedAndTheBindFailureIsShown) {
  ForeignReadyServer other(static_cast<uint16_t>(config.metrics_port));
  put(tmp / "ready_status", "200");
  row = config;
  settings.probe_interval = 20ms;
  auto m = make();
  ASSERT_TRUE(m->start());
  ASSERT_TRUE(eventually([&] { return in_state(*m, TunnelState::Kind::Error); }));
  EXPECT_EQ(m->state().message,
            fmt::format("cloudflared exited with status exit status: 1: Error opening metrics server listener: "
                        "failed to bind to address (127.0.0.1:{0}): listen tcp 127.0.0.1:{0}: bind: address already in use",
                        config.metrics_port));
}

TEST_F(TunnelTest, ConnectedOnlyWhileTheListenerIsTheChildsOwn) {
  // A stand-in that ignores its --metrics: the port stays another program's, which answers 200.
  ForeignReadyServer other(static_cast<uint16_t>(config.metrics_port));
  put(tmp / "ready_status", "200");
  fs::remove(tmp / "cloudflared");
  put(tmp / "cloudflared", "#!/bin/sh\nexec sleep 600\n");
  fs::permissions(tmp / "cloudflared", fs::perms::owner_all);
  row = config;
  settings.probe_interval = 20ms;
  auto m = make();
  ASSERT_TRUE(m->start());
  std::this_thread::sleep_for(300ms);  // a dozen probes, each answered 200 by the other program
  EXPECT_EQ(m->state(), TunnelState::starting());
  m->stop();
}

// What cloudflared refuses reaches the relay: its usage error (exit status 0) and its bad token
// (exit status 255), each with the line that says why.
TEST_F(TunnelTest, CloudflaredsRefusalsAreShownWithTheirLines) {
  struct Case {
    const char* name;
    std::string token;
    std::string message;
  };
  const Case cases[] = {
      {"invalid token", "not-a-token",
       "cloudflared exited with status exit status: 255: Provided Tunnel token is not valid."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    row = config;
    row->tunnel_token = c.token;
    auto m = make();
    ASSERT_TRUE(m->start());
    ASSERT_TRUE(eventually([&] { return in_state(*m, TunnelState::Kind::Error); }));
    EXPECT_EQ(m->state().message, c.message);
  }
}

struct ErrorLineCase {
  std::string line;
  std::optional<std::string> error;
};

TEST(CloudflaredOutput, ErrorLinesAreItsErrorLevelsUsageErrorsAndBareExitTexts) {
  bool after_usage = false;
  const ErrorLineCase cases[] = {
      {"2026-08-20T10:54:27Z INF Starting tunnel tunnelID=2b7f", std::nullopt},
      {"2026-08-20T10:54:27Z WRN Cannot determine default configuration path", std::nullopt},
      {"2026-08-20T10:54:28Z ERR Serve tunnel error error=\"Unauthorized\" connIndex=0\r", "Serve tunnel error error=\"Unauthorized\" connIndex=0"},
      {"2026-08-20T10:54:28Z FTL failed to start", "failed to start"},
      {"Provided Tunnel token is not valid.", "Provided Tunnel token is not valid."},
      {"See 'cloudflared tunnel run --help'.", std::nullopt},
      {"", std::nullopt},
      {"Incorrect Usage: flag provided but not defined: -metrics", "Incorrect Usage: flag provided but not defined: -metrics"},
      {"NAME:", std::nullopt},  // the help that follows a usage error
      {"   cloudflared tunnel run - Proxy a local web server", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(kivo::tunnel::cloudflared_error_line(c.line, after_usage), c.error);
  }
}

// The stand-in is cloudflared's command line: a flag of `tunnel` after `run` is refused the way
// cloudflared refuses it (usage text on standard output, exit status 0), which is what the relay's
// former command line met.
TEST_F(TunnelTest, TheStandInRefusesATunnelFlagAfterRunAsCloudflaredDoes) {
  base::ProcessOptions o;
  o.argv = {(tmp / "cloudflared").string(), "tunnel", "run", "--metrics", "127.0.0.1:1", "--no-autoupdate"};
  o.env_set.emplace("TUNNEL_TOKEN", kToken);
  o.stdout_mode = base::Stdio::Pipe;
  o.stderr_mode = base::Stdio::Pipe;
  auto out = base::run_process(std::move(o), "", 10s);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->status.code, 0);
  EXPECT_TRUE(out->stdout_text.starts_with("Incorrect Usage: flag provided but not defined: -metrics\n")) << out->stdout_text;
}

// Killed without a word, the process that started the tunnel takes its cloudflared with it.
TEST_F(TunnelTest, TheProgramEndsWhenTheProcessThatStartedItIsKilled) {
  row = config;
  const pid_t owner = ::fork();
  ASSERT_GE(owner, 0);
  if (owner == 0) {
    auto m = make();
    if (!m->start()) ::_exit(3);
    for (;;) ::pause();
  }
  auto rec = record_in(tmp.path());
  ASSERT_TRUE(rec);
  EXPECT_EQ(rec->ppid, owner);
  ASSERT_FALSE(process_gone(rec->pid));
  ASSERT_EQ(::kill(owner, SIGKILL), 0);
  ASSERT_EQ(::waitpid(owner, nullptr, 0), owner);
  EXPECT_TRUE(eventually([&] { return process_gone(rec->pid) || slurp(fmt::format("/proc/{}/stat", rec->pid)).find(") Z ") != std::string::npos; }));
}

}  // namespace

}  // namespace core_tunnel_test
