#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <poll.h>
#include <string>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <httplib.h>
#include <sqlite3.h>

#include "base/fs.hpp"
#include "testing/fake_backend.hpp"
#include "testing/free_port.hpp"
#include "testing/temp_dir.hpp"

namespace {

struct Host {
  pid_t pid = -1;
  int out = -1;
  std::string text;

  ~Host() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    if (out >= 0) ::close(out);
  }

  void start(const std::string& root, const std::string& cache, const std::string& registry = "http://127.0.0.1:1") {
    const std::string port = std::to_string(testing_support::free_port());
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::dup2(fds[1], 1);
      ::close(fds[0]);
      ::setenv("KIVO_DATA_ROOT", root.c_str(), 1);
      ::setenv("XDG_CACHE_HOME", cache.c_str(), 1);
      ::setenv("KIVO_PORT", port.c_str(), 1);
      ::setenv("KIVO_MCP_REGISTRY_URL", registry.c_str(), 1);
      ::execl(KIVO_HOST_PATH, KIVO_HOST_PATH, nullptr);
      ::_exit(127);
    }
    ::close(fds[1]);
    out = fds[0];
  }

  // Reads stdout until `needle` appears or the time is up.
  bool wait_for(const std::string& needle, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (text.find(needle) == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{out, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
      char buf[4096];
      const ssize_t n = ::read(out, buf, sizeof buf);
      if (n <= 0) return text.find(needle) != std::string::npos;
      text.append(buf, static_cast<size_t>(n));
    }
    return true;
  }

  // Waits for the exit status, at most `limit`.
  int wait_exit(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      ::usleep(5000);
    }
    return -1;
  }
};

int64_t registry_rows(const std::filesystem::path& db_path) {
  sqlite3* db = nullptr;
  int64_t n = -1;
  if (sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT count(*) FROM mcp_registry", -1, &st, nullptr);
    if (st && sqlite3_step(st) == SQLITE_ROW) n = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return n;
}

}  // namespace

TEST(Host, ReportsPathsAndStopsOnSigterm) {
  testing_support::TempDir tmp;
  const std::string root = (tmp / "root").string();
  Host h;
  h.start(root, (tmp / "cache").string());
  ASSERT_TRUE(h.wait_for("ready", std::chrono::seconds(10))) << h.text;
  EXPECT_NE(h.text.find("data root: " + root), std::string::npos) << h.text;
  EXPECT_NE(h.text.find("config: " + root + "/config.json"), std::string::npos);
  EXPECT_NE(h.text.find("log: " + (tmp / "cache").string() + "/com.vantorel/glue.log"), std::string::npos);
  EXPECT_NE(h.text.find("first run: yes"), std::string::npos);
  EXPECT_NE(h.text.find("mcp server: http://127.0.0.1:"), std::string::npos) << h.text;
  EXPECT_TRUE(std::filesystem::exists(tmp / "root" / "config.json"));
  EXPECT_TRUE(std::filesystem::exists(tmp / "root" / "kivo.db"));
  EXPECT_TRUE(std::filesystem::exists(tmp / "cache" / "com.vantorel" / "glue.log"));
  // The token's path is printed, never the token.
  EXPECT_NE(h.text.find("cli token: " + root + "/cli-token"), std::string::npos) << h.text;
  auto token = base::read_file(tmp / "root" / "cli-token");
  ASSERT_TRUE(token);
  EXPECT_EQ(h.text.find(*token), std::string::npos);

  // A snapshot taken while the host runs, and a restore of it staged for the next start.
  const auto at = h.text.find("mcp server: http://127.0.0.1:");
  const int port = std::stoi(h.text.substr(at + 29));
  httplib::Client c("127.0.0.1", port);
  const httplib::Headers auth{{"Authorization", "Bearer " + *token}};
  auto made = c.Post("/cli/system/snapshots", auth, "", "application/json");
  ASSERT_TRUE(made);
  ASSERT_NE(made->body.find("\"ok\":true"), std::string::npos) << made->body;
  // The snapshot this request made (the automatic one may still be in its temporary file).
  const auto path_at = made->body.find("\"path\":\"");
  ASSERT_NE(path_at, std::string::npos) << made->body;
  const std::string snapshot = made->body.substr(path_at + 8, made->body.find('"', path_at + 8) - path_at - 8);
  ASSERT_TRUE(std::filesystem::exists(snapshot)) << snapshot;
  auto staged = c.Post("/cli/system/snapshots/restore", auth, "{\"snapshot_path\":\"" + snapshot + "\"}", "application/json");
  ASSERT_TRUE(staged);
  EXPECT_NE(staged->body.find("\"restart_required\":true"), std::string::npos) << staged->body;
  const auto id_at = h.text.find("device id: ");
  const std::string device_id = h.text.substr(id_at, h.text.find('\n', id_at) - id_at);

  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_EQ(::kill(h.pid, SIGTERM), 0);
  EXPECT_EQ(h.wait_exit(std::chrono::seconds(5)), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
  // The teardown folded the write-ahead log into the database and removed the token.
  EXPECT_EQ(std::filesystem::file_size(tmp / "root" / "kivo.db-wal"), 0u);
  EXPECT_FALSE(std::filesystem::exists(tmp / "root" / "cli-token"));

  Host again;
  again.start(root, (tmp / "cache").string());
  ASSERT_TRUE(again.wait_for("ready", std::chrono::seconds(10))) << again.text;
  EXPECT_NE(again.text.find("first run: no"), std::string::npos);
  EXPECT_NE(again.text.find("restored a staged snapshot"), std::string::npos) << again.text;
  EXPECT_NE(again.text.find(device_id), std::string::npos) << again.text;
  ::kill(again.pid, SIGINT);
  EXPECT_EQ(again.wait_exit(std::chrono::seconds(5)), 0);
}

TEST(Host, BrokenConfigFailsStartUpAndIsKept) {
  testing_support::TempDir tmp;
  std::filesystem::create_directories(tmp / "root");
  ASSERT_TRUE(base::write_file_atomic(tmp / "root" / "config.json", "{oops"));
  Host h;
  h.start((tmp / "root").string(), (tmp / "cache").string());
  EXPECT_EQ(h.wait_exit(std::chrono::seconds(10)), 1);
  EXPECT_EQ(*base::read_file(tmp / "root" / "config.json"), "{oops");
}

TEST(Host, CopiesTheRegistryInTheBackgroundAndA503KeepsTheCache) {
  testing_support::FakeBackend fake;
  fake.answer("/v0.1/servers", {200, R"({"servers":[{"server":{"name":"io.x/a"}},{"server":{"name":"io.x/b"}}]})"});
  const std::string registry = fake.base_url();

  testing_support::TempDir tmp;
  const std::string root = (tmp / "root").string();
  Host h;
  h.start(root, (tmp / "cache").string(), registry);
  ASSERT_TRUE(h.wait_for("ready", std::chrono::seconds(10))) << h.text;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (registry_rows(tmp / "root" / "kivo.db") != 2 && std::chrono::steady_clock::now() < deadline) ::usleep(10000);
  EXPECT_EQ(registry_rows(tmp / "root" / "kivo.db"), 2);
  ::kill(h.pid, SIGTERM);
  EXPECT_EQ(h.wait_exit(std::chrono::seconds(10)), 0);

  fake.answer("/v0.1/servers", {503, "busy", "text/plain"});
  Host again;
  again.start(root, (tmp / "cache").string(), registry);
  ASSERT_TRUE(again.wait_for("ready", std::chrono::seconds(10))) << again.text;
  ::kill(again.pid, SIGTERM);
  EXPECT_EQ(again.wait_exit(std::chrono::seconds(10)), 0);
  EXPECT_EQ(registry_rows(tmp / "root" / "kivo.db"), 2);
}
