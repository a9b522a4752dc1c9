// Leases on the shared engine across objects and processes, launches of the fake engine (from a
// local build folder or installed from a loopback release server), and the stop sequence.
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sstream>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

#include "ambrel/engine/fetch.hpp"
#include "ambrel/engine/ipc_client.hpp"
#include "ambrel/engine/lifecycle.hpp"
#include "ambrel/engine/multiprocess.hpp"
#include "base/ids.hpp"
#include "base/process.hpp"
#include "testing/fake_backend.hpp"
#include "testing/signing_key.hpp"
#include "testing/tar_gz.hpp"
#include "testing/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;
using ambrel::engine::lifecycle::EngineOptions;
using ambrel::engine::lifecycle::EnginePaths;
using ambrel::engine::lifecycle::InferenceEngine;
namespace mp = ambrel::engine::multiprocess;
namespace fetch = ambrel::engine::fetch;
namespace fs = std::filesystem;

// Laid out like an installed engine, with the program at bin/vantorel_inference_engine. The Lease
// fixture points QEB_LOCAL_BUILD here, and the Install fixture packs the same program into its
// archives.
const fs::path kFakeBuild = fs::path(KIVO_BINARY_DIR) / "testing/programs/fake_engine";

// A missing file gives an empty string, not an error. That is why tests can put the engine log or
// a marker file into a failure message without first checking that it was written.
std::string slurp(const fs::path& p) {
  std::ifstream f(p);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Polls every 10 ms. The check after the loop matters: a condition that turns true during the last
// sleep, just past the deadline, still counts.
bool wait_until(const std::function<bool()>& cond, std::chrono::milliseconds limit = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (cond()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return cond();
}

// A process that has exited but was not waited for keeps its /proc entry. A false result therefore
// means the engine was stopped and also reaped. Pid 0 stands for "none spawned" and never exists.
bool process_exists(uint32_t pid) { return pid != 0 && fs::exists("/proc/" + std::to_string(pid)); }

// A private HOME and cache folder per test, the fake engine as the local build, sockets in the
// default folder.
class Lease : public ::testing::Test {
 protected:
  // The variables are set in this process because the code under test reads its folders from the
  // environment. They must be in place before an engine object is created. A fatal failure here
  // makes GoogleTest skip the test body, while TearDown still runs.
  void SetUp() override {
    ::setenv("HOME", (dir_ / "home").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (dir_ / "cache").c_str(), 1);
    ::setenv("AMBREL_IPC_ROOT", ipc_root().c_str(), 1);
    ::setenv("QEB_LOCAL_BUILD", kFakeBuild.c_str(), 1);
    ::setenv("FAKE_QEB_SCRIPT", (dir_ / "script.json").c_str(), 1);
    // Each test starts from an empty script. A test that wants other behaviour overwrites the file
    // before its acquire_lease.
    script(nlohmann::json::object());
    ASSERT_TRUE(ambrel::ipc::ensure_private_dir(ipc_root()));
  }
  // Stops an engine that a failed assertion may have left running. The result is ignored because
  // after a normal test there is usually nothing left to stop. The temp folder is a member of the
  // fixture, so it is removed after this call and the pid file can still be read here.
  void TearDown() override {
    (void)InferenceEngine::shutdown_in(paths(), 200ms);
    ::unsetenv("QEB_LOCAL_BUILD");
  }
  fs::path ipc_root() const { return dir_ / "cache/com.vantorel/ipc"; }
  // Has to name the same folder an InferenceEngine works out from XDG_CACHE_HOME, since the tests
  // inspect the pid, refs and lock files through it. Change the folder name here and in ipc_root()
  // together.
  EnginePaths paths() const { return EnginePaths::in(dir_ / "cache/com.vantorel"); }
  // The temporary stream is closed at the end of the statement, so an engine launched by the next
  // line finds the whole script on disk.
  void script(const nlohmann::json& s) { std::ofstream(dir_ / "script.json") << s.dump(); }
  // The order is the reverse of create's: most tests change a timeout, and the Install tests alone
  // pass fetcher options.
  InferenceEngine engine(EngineOptions o = {}, fetch::FetcherOptions f = {}) {
    auto e = InferenceEngine::create(std::move(f), o);
    EXPECT_TRUE(e.has_value());
    return std::move(*e);
  }

  testing_support::TempDir dir_;
};

// Another client process: this test binary running only the helper test below, which takes a
// lease, reports through marker files and closes when told to.
struct OtherClient {
  fs::path dir;
  base::Process proc;
  // A real second process is needed because all lease objects of one process share a single entry
  // in the refs file. A second object here could not show two holders.
  explicit OtherClient(const fs::path& d) : dir(d) {
    base::ProcessOptions o;
    // /proc/self/exe leads to the running test binary whatever the working directory is, and the
    // filter keeps the child from running the other tests.
    o.argv = {fs::read_symlink("/proc/self/exe").string(), "--gtest_filter=LeaseHelper.Hold"};
    o.env_set = {{"KIVO_LEASE_HELPER", dir.string()}};
    o.stdout_mode = base::Stdio::Null;
    proc = std::move(*base::Process::spawn(o));
  }
  // Returns false once the limit has passed, so a child that failed or died shows up as a failed
  // assertion and not as a hang.
  bool saw(const char* marker, std::chrono::milliseconds limit = 10s) {
    return wait_until([&] { return fs::exists(dir / marker); }, limit);
  }
  void tell(const char* what) { std::ofstream(dir / what) << "1"; }
};

TEST(LeaseHelper, Hold) {
  const char* dir = std::getenv("KIVO_LEASE_HELPER");
  // In a normal run of the whole binary the variable is unset and the test skips itself.
  // OtherClient sets it, which makes it both the switch and the folder for the markers.
  if (dir == nullptr) GTEST_SKIP() << "only runs as another client process of the lease tests";
  auto e = InferenceEngine::create();
  ASSERT_TRUE(e);
  auto r = e->acquire_lease();
  // The outcome chooses the marker's name and an error becomes its content. The parent waits for
  // "leased" and prints "failed" when it does not come.
  std::ofstream(fs::path(dir) / (r ? "leased" : "failed")) << (r ? "" : r.error().display());
  // The limit ends this process even if the parent dies without ever writing "close". It is longer
  // than the parent's default wait of 10 s.
  ASSERT_TRUE(wait_until([&] { return fs::exists(fs::path(dir) / "close"); }, 30s));
  auto c = e->close();
  std::ofstream(fs::path(dir) / (c ? "closed" : "close_failed")) << (c ? "" : c.error().display());
}

TEST_F(Lease, ClientsJoinOneEngineAndTheLastCloseStopsIt) {
  auto a = engine();
  ASSERT_TRUE(a.acquire_lease()) << slurp(paths().engine_log);
  const uint32_t engine_pid = a.spawned_pid();
  ASSERT_NE(engine_pid, 0u);
  EXPECT_EQ(mp::read_pid_file(paths().pid_file), engine_pid);
  EXPECT_TRUE(mp::pid_is_engine(engine_pid));
  const auto self = static_cast<uint32_t>(::getpid());

  // A second object of this process shares the process's entry.
  auto a2 = engine();
  ASSERT_TRUE(a2.acquire_lease());
  // Zero because this object joined a running engine. A non-zero spawned_pid marks the object that
  // launched it.
  EXPECT_EQ(a2.spawned_pid(), 0u);
  // The counter is per process and counts lease-holding objects, here a and a2. The refs file
  // counts processes, so it lists this one once.
  EXPECT_EQ(ambrel::engine::lifecycle::global_context().load(), 2u);

  OtherClient b(dir_.path());
  ASSERT_TRUE(b.saw("leased")) << slurp(dir_ / "failed");
  const auto b_pid = static_cast<uint32_t>(b.proc.pid());
  // Entries stand in the order of joining, and this process appears once despite its two leases.
  EXPECT_EQ(mp::read_ref_pids(paths().refs_file), (std::vector<uint32_t>{self, b_pid}));

  // Closing a2 takes the counter from 2 to 1 and leaves the process's entry alone. Closing a takes
  // it to 0, which removes the entry but must not stop the engine while b_pid is still listed.
  ASSERT_TRUE(a2.close());
  ASSERT_TRUE(a.close());
  EXPECT_EQ(ambrel::engine::lifecycle::global_context().load(), 0u);
  EXPECT_TRUE(mp::pid_is_alive(engine_pid));  // the other process still holds a lease
  EXPECT_EQ(mp::read_ref_pids(paths().refs_file), std::vector<uint32_t>{b_pid});

  b.tell("close");
  ASSERT_TRUE(b.saw("closed")) << slurp(dir_ / "close_failed");
  // No polling is needed: the child writes "closed" after its close() has returned, and by then
  // the engine has to be gone and both files removed.
  EXPECT_FALSE(mp::pid_is_alive(engine_pid));
  EXPECT_FALSE(fs::exists(paths().pid_file));
  EXPECT_FALSE(fs::exists(paths().refs_file));
  EXPECT_TRUE(b.proc.wait_for(10s));
}

TEST_F(Lease, StalePidAndDeadOrRepeatedRefsAreCleanedUp) {
  // A live process that is no engine. Its pid serves as a wrong entry in the pid file and as a
  // living holder in the refs file.
  base::ProcessOptions sleeper;
  sleeper.argv = {"sleep", "30"};
  auto other = base::Process::spawn(sleeper);
  ASSERT_TRUE(other);
  base::ProcessOptions quick;
  quick.argv = {"true"};
  auto dead = base::Process::spawn(quick);
  ASSERT_TRUE(dead);
  // Waiting for the exit makes sure dead_pid has no running process behind it when the lease looks
  // at the refs.
  ASSERT_TRUE(dead->wait_for(5s));
  const auto other_pid = static_cast<uint32_t>(other->pid());
  const auto dead_pid = static_cast<uint32_t>(dead->pid());
  ASSERT_TRUE(ambrel::ipc::ensure_private_dir(paths().base_dir));
  // The call returns something that tests true on failure, so ASSERT_FALSE demands that the write
  // succeeded.
  ASSERT_FALSE(mp::write_pid_file(paths().pid_file, other_pid));
  std::ofstream(paths().refs_file) << "[" << dead_pid << "," << other_pid << "," << other_pid << "]";

  auto a = engine();
  ASSERT_TRUE(a.acquire_lease());
  EXPECT_NE(a.spawned_pid(), 0u);  // a pid of another program is no engine
  EXPECT_EQ(mp::read_pid_file(paths().pid_file), a.spawned_pid());
  EXPECT_TRUE(other->running());  // and is never signalled
  const auto self = static_cast<uint32_t>(::getpid());
  // From [dead, other, other] the dead pid is dropped, the repeated one is kept once, and this
  // process is appended.
  EXPECT_EQ(mp::read_ref_pids(paths().refs_file), (std::vector<uint32_t>{other_pid, self}));

  ASSERT_TRUE(a.close());
  EXPECT_TRUE(mp::pid_is_alive(a.spawned_pid()));  // `other` still counts as a holder
  EXPECT_EQ(mp::read_ref_pids(paths().refs_file), std::vector<uint32_t>{other_pid});
  // Unlike close(), this stops the engine although the refs file still lists a live holder, and
  // removes both files.
  ASSERT_TRUE(InferenceEngine::shutdown_in(paths(), 2s));
  EXPECT_FALSE(mp::pid_is_alive(a.spawned_pid()));
  EXPECT_FALSE(fs::exists(paths().refs_file));
  EXPECT_FALSE(fs::exists(paths().pid_file));
}

TEST_F(Lease, HeldLockFailsTheLeaseAndAFailedCloseCanBeRetried) {
  auto a = engine({.lock_timeout = 300ms});
  ASSERT_TRUE(a.acquire_lease());
  // Compared as a difference below, so the check does not depend on the counter's starting value.
  const auto counter_before = ambrel::engine::lifecycle::global_context().load();

  // flock locks belong to the open file description and not to the process, so this descriptor
  // blocks leases taken in the same process as another client would. There is no O_CREAT: a's
  // lease has to come first, because it creates the lock file.
  base::UniqueFd held(::open(paths().lock_file.c_str(), O_RDWR));
  ASSERT_EQ(::flock(held.get(), LOCK_EX), 0);
  auto b = engine({.lock_timeout = 300ms});
  auto r = b.acquire_lease();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "Failed to acquire lock: Timed out acquiring engine lock after 300ms");
  EXPECT_FALSE(b.lease_held());

  // The release cannot take the lock: the lease and the counter stay as they were.
  auto c = a.close();
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().kind(), ambrel::error::Kind::LockFailed);
  EXPECT_TRUE(a.lease_held());
  EXPECT_EQ(ambrel::engine::lifecycle::global_context().load(), counter_before);
  // Closing the descriptor gives up the lock. The second close() must then do the full release,
  // which takes the counter down by one and stops the engine.
  held.reset();
  ASSERT_TRUE(a.close());
  EXPECT_EQ(ambrel::engine::lifecycle::global_context().load(), counter_before - 1);
  EXPECT_FALSE(mp::pid_is_alive(a.spawned_pid()));
}

TEST_F(Lease, AnEngineThatNeverBecomesReadyIsStoppedAndReaped) {
  struct Case {
    nlohmann::json script;
    std::chrono::milliseconds startup;
    std::string message;
    // Upper limit for the whole failed call. In the first case 1500 ms is well below the 5 s
    // startup timeout, which proves the exit was noticed and not waited out.
    std::chrono::milliseconds within;
  };
  // Without a heartbeat the engine never counts as ready. The first one exits by itself and the
  // second keeps running until the timeout. The message gives whole seconds, so 600 ms reads as
  // "0s".
  const std::vector<Case> cases = {
      {{{"heartbeat_ms", 0}, {"exit_after_ms", 1}},
       5s,
       "Engine startup failed: Engine process exited before signaling readiness; check the engine log",
       1500ms},
      {{{"heartbeat_ms", 0}}, 600ms, "Engine startup failed: Timed out after 0s waiting for telemetry heartbeat from engine", 4s},
  };
  for (const auto& c : cases) {
    script(c.script);
    auto a = engine({.startup_timeout = c.startup});
    const auto start = std::chrono::steady_clock::now();
    auto r = a.acquire_lease();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), c.message);
    EXPECT_LT(std::chrono::steady_clock::now() - start, c.within);
    // spawned_pid() keeps its value after a failed lease, which lets the test look for a leftover
    // process.
    ASSERT_NE(a.spawned_pid(), 0u);
    EXPECT_FALSE(process_exists(a.spawned_pid())) << "left behind: " << a.spawned_pid();
    EXPECT_FALSE(fs::exists(paths().pid_file));
    EXPECT_FALSE(fs::exists(paths().refs_file));
  }
}

TEST_F(Lease, AnEngineWhosePidCannotBeRecordedIsStopped) {
  // A folder where the pid file goes: the heartbeat's pid cannot be written.
  ASSERT_TRUE(ambrel::ipc::ensure_private_dir(paths().pid_file));
  auto a = engine();
  auto r = a.acquire_lease();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ambrel::error::Kind::Io);
  // The engine was launched before the write failed, so the error path has to stop a running
  // process and not merely report the error.
  ASSERT_NE(a.spawned_pid(), 0u);
  EXPECT_FALSE(process_exists(a.spawned_pid()));
  EXPECT_FALSE(fs::exists(paths().refs_file));
  // A failed lease must not be counted, or a later last close in this process would not release
  // the entry.
  EXPECT_EQ(ambrel::engine::lifecycle::global_context().load(), 0u);
}

TEST_F(Lease, AnEngineIgnoringSigintAndSigtermIsKilled) {
  script({{"ignore_sigint", true}, {"ignore_sigterm", true}});
  auto a = engine({.stop_timeout = 200ms});
  ASSERT_TRUE(a.acquire_lease());
  const uint32_t pid = a.spawned_pid();
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(a.close());
  // Two waits of stop_timeout, 200 ms after SIGINT and 200 ms after SIGTERM, have to pass before
  // SIGKILL, which a process cannot ignore.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 400ms);
  EXPECT_FALSE(process_exists(pid));
}

// ---- Installing the engine from a release server

class Install : public Lease {
 protected:
  void SetUp() override {
    // Has to run first: it sets QEB_LOCAL_BUILD, which is then removed so that the engine comes
    // from the release server and not from the local build.
    Lease::SetUp();
    ::unsetenv("QEB_LOCAL_BUILD");
    // This default archive holds the program and no version.txt, which makes it the release that
    // states no version. Tests that need a stated version replace it with stating().
    archive_ = testing_support::make_tar_gz(
        {{"bin/vantorel_inference_engine", slurp(kFakeBuild / "bin/vantorel_inference_engine"), testing_support::TarEntry::Type::File, 0700}});
  }
  // A release as the release server gives it: the engine, and the version it states of itself.
  std::string stating(const std::string& version, const std::string& program = {}) {
    // Without a program the fake engine itself is packed, so the release can be launched. Tests
    // pass a short script to tell one install from another by its bytes.
    return testing_support::make_tar_gz(
        {{"bin/vantorel_inference_engine", program.empty() ? slurp(kFakeBuild / "bin/vantorel_inference_engine") : program,
          testing_support::TarEntry::Type::File, 0700},
         {"version.txt", version + "\n", testing_support::TarEntry::Type::File, 0644}});
  }
  fetch::FetcherOptions options() { return {.backend_url = server_.base_url(), .public_key = key_.public_key()}; }
  // A new fetcher for each call, so checks made through it see what is on disk and nothing
  // remembered from an earlier download.
  fetch::EngineFetcher fetcher() { return fetch::EngineFetcher::with_home(dir_ / "home/.ambrel", options()); }
  void manifest(const nlohmann::json& m) { server_.answer("/functions/v1/get-release-manifest", {200, m.dump()}); }
  // The archive's entry, signed by the release key.
  nlohmann::json entry(std::optional<std::string> sha) {
    // Signs archive_ as it is at this moment. A test that replaces the archive must do so before
    // calling this, or the signature covers the old bytes.
    nlohmann::json e = {{"url", server_.base_url() + "/engine.tar.gz"}, {"signature", key_.sign_base64(archive_)}};
    if (sha) e["sha256"] = *sha;
    return e;
  }

  // options() hands out the public half and entry() signs with the private one, so an entry
  // verifies unless a test changes it.
  testing_support::SigningKey key_;
  testing_support::FakeBackend server_;
  std::string archive_;
};

TEST_F(Install, ALeaseInstallsTheEngineFromTheReleaseServerAndRunsIt) {
  archive_ = stating("1.2.0");
  server_.answer("/engine.tar.gz", {200, archive_, "application/gzip"});
  manifest({{"latest", "1.2.0"}, {"versions", {{"1.2.0", entry(base::sha256_hex(archive_))}}}});
  auto a = engine({}, options());
  ASSERT_TRUE(a.acquire_lease()) << slurp(paths().engine_log);
  EXPECT_EQ(a.fetcher().get_installed_version(), "1.2.0");
  EXPECT_TRUE(mp::pid_is_engine(a.spawned_pid()));
  const auto q = server_.requests_to("/functions/v1/get-release-manifest");
  ASSERT_EQ(q.size(), 1u);
  // With nothing installed yet, the version sent to the server is "unknown".
  EXPECT_EQ(q[0].query, "channel=stable&v=unknown&os=" + fetch::platform_os() + "&arch=" + fetch::platform_arch());
  ASSERT_TRUE(a.close());
  // Installed: the next lease asks nobody.
  auto b = engine({}, options());
  ASSERT_TRUE(b.acquire_lease());
  // One manifest and one archive, both from the first lease. The second lease adds none.
  EXPECT_EQ(server_.requests().size(), 2u);
  ASSERT_TRUE(b.close());
}

TEST_F(Install, ManifestsThatCannotBeInstalledAreRefused) {
  server_.answer("/engine.tar.gz", {200, archive_, "application/gzip"});
  const std::string sha = base::sha256_hex(archive_);
  std::string upper = sha;
  // The digest comparison is case-sensitive: the same hash in capitals is refused as a mismatch.
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  nlohmann::json plain_http = entry(sha);
  // Plain http is refused for this host, while the loopback server's own http address is accepted
  // in the other cases.
  plain_http["url"] = "http://example.com/engine.tar.gz";
  struct Case {
    nlohmann::json manifest;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{{"versions", {{"1.0", entry(sha)}}}}, "Invalid manifest: No latest version defined for stable channel"},
      {{{"latest", "2.0"}, {"versions", {{"1.0", entry(sha)}, {"1.1", entry(sha)}}}},
       "Invalid manifest: Version 2.0 not found in stable channel. Available: 1.0, 1.1"},
      {{{"latest", "1.0"}, {"versions", nlohmann::json::object()}},
       "Invalid manifest: Version 1.0 not found in stable channel. Available: "},
      {{{"latest", "1.0"}, {"versions", {{"1.0", entry(upper)}}}},
       "Integrity check failed: expected " + upper + ", got " + sha},
      {{{"latest", "1.0"}, {"versions", {{"1.0", entry(std::nullopt)}}}}, "Invalid manifest: No valid sha256 for version 1.0"},
      {{{"latest", "1.0"}, {"versions", {{"1.0", entry("abc")}}}}, "Invalid manifest: No valid sha256 for version 1.0"},
      {{{"latest", "1.0"}, {"versions", {{"1.0", plain_http}}}},
       "Network error: Refusing to download over plain http: http://example.com/engine.tar.gz"},
  };
  for (const auto& c : cases) {
    manifest(c.manifest);
    auto r = fetcher().download_engine("stable", std::nullopt);
    ASSERT_FALSE(r) << c.message;
    EXPECT_EQ(r.error().display(), c.message);
    // The digest case has already fetched the archive when it fails, since its message holds the
    // computed hash. Even then no program and no version may be left behind.
    EXPECT_FALSE(fs::exists(fetcher().executable()));
    EXPECT_FALSE(fetcher().get_installed_version());
  }
  auto http = fetch::EngineFetcher::with_home(dir_ / "h", {.backend_url = "http://example.com"}).fetch_manifest("stable");
  ASSERT_FALSE(http);
  EXPECT_EQ(http.error().display(),
            "Invalid manifest: Failed to fetch manifest: refusing http://example.com/functions/v1/get-release-manifest");
}

TEST_F(Install, ADownloadFailingThreeTimesReportsTheLastFailure) {
  archive_ = stating("1.0");
  manifest({{"latest", "1.0"}, {"versions", {{"1.0", entry(base::sha256_hex(archive_))}}}});
  server_.answer("/engine.tar.gz", {404, "gone", "text/plain"});
  auto r = fetcher().download_engine("stable", std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "Network error: HTTP 404 Not Found");
  // One call makes three attempts, and the error reported is that of the last.
  EXPECT_EQ(server_.requests_to("/engine.tar.gz").size(), 3u);
  // A second try succeeds once the server has the file.
  server_.answer("/engine.tar.gz", {200, archive_, "application/gzip"});
  ASSERT_TRUE(fetcher().download_engine("stable", std::nullopt));
  EXPECT_EQ(fetcher().get_installed_version(), "1.0");
  // The archive packs the program as 0700, so 0755 is set by the install and not taken from the
  // archive.
  EXPECT_EQ(fs::status(fetcher().executable()).permissions() & fs::perms::all, fs::perms(0755));
  EXPECT_EQ(fs::status(fetcher().home()).permissions() & fs::perms::all, fs::perms(0700));
}

// The core's own download follows the release rules of the application's installer: the archive
// must carry a signature by the release key, a build without a key installs nothing, and a version
// older than the installed one is refused. Each refusal leaves the installed engine as it was.
TEST_F(Install, UnsignedBadlySignedAndOlderReleasesLeaveTheInstalledEngine) {
  archive_ = stating("2.0.0");
  manifest({{"latest", "2.0.0"}, {"versions", {{"2.0.0", entry(base::sha256_hex(archive_))}}}});
  server_.answer("/engine.tar.gz", {200, archive_, "application/gzip"});
  ASSERT_TRUE(fetcher().download_engine("stable", std::nullopt));
  const std::string program = slurp(fetcher().executable());
  ASSERT_FALSE(program.empty());

  testing_support::SigningKey foreign;
  const std::string other = stating("2.1.0", "#!/bin/sh\necho other\n");
  struct Case {
    std::string name;
    std::string archive;
    std::function<void(nlohmann::json&)> change;
    std::string version;
    // nullopt keeps the release key from options(); a set value replaces it, as in the last case.
    std::optional<std::string> key;  // the fetcher's key when not the release key
    std::string message;
  };
  // The first four fail on the manifest's signature field and the last two on the version or the
  // missing key, all before a download. Just "foreign key" and "another archive's" get as far as
  // checking the archive.
  const std::vector<Case> cases = {
      {"unsigned", other, [](nlohmann::json& e) { e.erase("signature"); }, "2.1.0", std::nullopt,
       "Invalid manifest: No valid signature for version 2.1.0"},
      {"not base64", other, [](nlohmann::json& e) { e["signature"] = "not base64!"; }, "2.1.0", std::nullopt,
       "Invalid manifest: No valid signature for version 2.1.0"},
      {"not text", other, [](nlohmann::json& e) { e["signature"] = 7; }, "2.1.0", std::nullopt,
       "Invalid manifest: No valid signature for version 2.1.0"},
      {"short", other, [](nlohmann::json& e) { e["signature"] = base::base64_encode(std::string(63, 'x')); }, "2.1.0", std::nullopt,
       "Invalid manifest: No valid signature for version 2.1.0"},
      {"foreign key", other, [&](nlohmann::json& e) { e["signature"] = foreign.sign_base64(other); }, "2.1.0", std::nullopt,
       "The archive of version 2.1.0 does not verify with the release key"},
      {"another archive's", other, [&](nlohmann::json& e) { e["signature"] = key_.sign_base64(archive_); }, "2.1.0", std::nullopt,
       "The archive of version 2.1.0 does not verify with the release key"},
      {"older", other, [&](nlohmann::json& e) { e["signature"] = key_.sign_base64(other); }, "1.9.9", std::nullopt,
       "Invalid manifest: Version 1.9.9 is older than the installed 2.0.0"},
      {"no key in the build", other, [&](nlohmann::json& e) { e["signature"] = key_.sign_base64(other); }, "2.1.0", std::string(),
       "This build carries no key to verify engine releases, so version 2.1.0 is not installed"},
  };
  for (const auto& c : cases) {
    server_.answer("/engine.tar.gz", {200, c.archive, "application/gzip"});
    nlohmann::json e = {{"url", server_.base_url() + "/engine.tar.gz"}, {"sha256", base::sha256_hex(c.archive)}};
    e["signature"] = key_.sign_base64(c.archive);
    // Runs after a valid signature was set, so each case breaks one thing and its message can be
    // tied to that change.
    c.change(e);
    manifest({{"latest", c.version}, {"versions", {{c.version, e}}}});
    auto o = options();
    if (c.key) o.public_key = *c.key;
    auto r = fetch::EngineFetcher::with_home(dir_ / "home/.ambrel", o).download_engine("stable", std::nullopt);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().display(), c.message) << c.name;
    EXPECT_EQ(fetcher().get_installed_version(), "2.0.0") << c.name;
    EXPECT_EQ(slurp(fetcher().executable()), program) << c.name;
  }
  // Beside the first install, only the two archives whose signature had to be checked were fetched.
  EXPECT_EQ(server_.requests_to("/engine.tar.gz").size(), 3u);

  // A newer release signed by the release key installs.
  server_.answer("/engine.tar.gz", {200, other, "application/gzip"});
  manifest({{"latest", "2.1.0"},
            {"versions", {{"2.1.0", {{"url", server_.base_url() + "/engine.tar.gz"}, {"sha256", base::sha256_hex(other)},
                                     {"signature", key_.sign_base64(other)}}}}}});
  ASSERT_TRUE(fetcher().download_engine("stable", std::nullopt));
  EXPECT_EQ(fetcher().get_installed_version(), "2.1.0");
  EXPECT_EQ(slurp(fetcher().executable()), "#!/bin/sh\necho other\n");
}

// The version recorded as installed is one the signature covers. A genuine old release labelled
// with a higher version in the (unsigned) manifest is refused when it states its own version, and
// when it states none it does not replace an install that stated its own.
TEST_F(Install, TheRecordedVersionIsTheSignedOneNeverTheManifestsLabel) {
  // Hash and signature fit whatever archive is passed, so the label is the one part that can be
  // untrue.
  const auto offer = [&](const std::string& archive, const std::string& label) {
    server_.answer("/engine.tar.gz", {200, archive, "application/gzip"});
    manifest({{"latest", label},
              {"versions", {{label, {{"url", server_.base_url() + "/engine.tar.gz"}, {"sha256", base::sha256_hex(archive)},
                                     {"signature", key_.sign_base64(archive)}}}}}});
    return fetcher().download_engine("stable", std::nullopt);
  };
  ASSERT_TRUE(offer(stating("1.0"), "1.0"));
  ASSERT_EQ(fetcher().get_installed_version(), "1.0");

  // The script's text differs from the installed program, so the executable's content shows
  // whether the relabelled archive got in.
  auto relabelled = offer(stating("1.0", "#!/bin/sh\necho relabelled\n"), "99.0");
  ASSERT_FALSE(relabelled);
  EXPECT_EQ(relabelled.error().display(), "Extract error: Archive states version 1.0, not 99.0");
  EXPECT_EQ(fetcher().get_installed_version(), "1.0");
  EXPECT_NE(slurp(fetcher().executable()), "#!/bin/sh\necho relabelled\n");

  // An archive stating no version: its label proves nothing, so it does not replace the 1.0 that
  // stated its own.
  auto unstated = offer(archive_, "99.0");
  ASSERT_FALSE(unstated);
  EXPECT_EQ(unstated.error().display(),
            "Extract error: Archive states no version; it does not replace the installed version 1.0, which stated its own");
  EXPECT_EQ(fetcher().get_installed_version(), "1.0");
  ASSERT_TRUE(offer(stating("3.0"), "3.0"));
  EXPECT_EQ(fetcher().get_installed_version(), "3.0");
  // The last manifest request was made before 3.0 was installed, so it carries 1.0. The refused
  // label 99.0 was never recorded.
  EXPECT_EQ(server_.requests_to("/functions/v1/get-release-manifest").back().query,
            "channel=stable&v=1.0&os=" + fetch::platform_os() + "&arch=" + fetch::platform_arch());
}

}  // namespace
