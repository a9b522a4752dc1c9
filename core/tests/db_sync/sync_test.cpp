/*
 * Runs the registry synchronisation from end to end against a fake HTTP backend, with a test
 * database and a configuration that lives both in memory and in config.json. A test sets the
 * backend's answer, builds a SyncHost from the fixture's members, runs the sync, then looks at the
 * requests received, the rows written and both copies of the configuration. A successful run
 * fetches, writes rows, reloads the harnesses and only then stores its times. Runs take turns
 * under one lock, and the last two tests hold that lock by blocking inside the reload.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>

#include "base/fs.hpp"
#include "base/ids.hpp"
#include "core/config/config.hpp"
#include "core/db/sync/sync.hpp"
#include "fixture.hpp"
#include "testing/wait.hpp"

namespace core_db_sync_test {

using namespace kivo;
using namespace kivo::db::sync;
using sync_test::fixture;
using sync_test::SyncDb;

namespace {

// The call is counted before the failure is returned, so `calls` includes reloads that failed.
class CountingReload : public HarnessReload {
 public:
  HvExpected<void> reload() override {
    ++calls;
    if (fail) return hv_message("Harness reload failed");
    return {};
  }
  int calls = 0;
  bool fail = false;
};

class Sync : public SyncDb {
 protected:
  void SetUp() override {
    // The base set-up comes first because the code below uses what it prepares. The two variables
    // are then removed because they would override the configured address and key, and a value
    // inherited from the shell would steer every test here.
    SyncDb::SetUp();
    ::unsetenv(std::string(kBaseUrlEnv).c_str());
    ::unsetenv(std::string(kAnonKeyEnv).c_str());
    config_ = config::new_config();
    config_.device_id = "device-1";
    // The two extra slashes are there on purpose: the first test checks that they do not reach the
    // requested path.
    config_.sync.base_url = backend_.base_url() + "//";
    config_.sync.anon_key = "anon-key";
    // The same configuration goes to the file and to the shared copy, so both start equal and a
    // later difference comes from the run being tested.
    ASSERT_TRUE(config::write_config(dir_.path(), config_));
    shared_ = std::make_unique<config::SharedConfig>(config_);
  }
  // The environment belongs to the whole process, so a variable set by one test would otherwise
  // still be there for the next.
  void TearDown() override {
    ::unsetenv(std::string(kBaseUrlEnv).c_str());
    ::unsetenv(std::string(kAnonKeyEnv).c_str());
    SyncDb::TearDown();
  }
  SyncHost host() { return host(reload_); }
  // The host refers to the reload and to the fixture's members instead of copying them, which is
  // how counts show up in the test afterwards; the reload must therefore outlive every run that
  // uses the host.
  SyncHost host(HarnessReload& reload) {
    return SyncHost{.data_root = dir_.path(),
                    .pool = *pool_,
                    .credentials = credentials_,
                    .harness = reload,
                    .config = *shared_,
                    .options = {.timeout = std::chrono::seconds(10), .avatars = {.allow_loopback_http = true}}};
  }
  // Reads the file again on each call and does not look at the shared copy, so a test can tell a
  // change that reached the disk from one made only in memory.
  config::KivoConfig file_config() {
    auto c = config::load_or_create_config(dir_.path());
    EXPECT_TRUE(c);
    return c ? *c : config::KivoConfig{};
  }
  void serve(std::string body, int status = 200) {
    backend_.answer(std::string(kRegistrySyncPath), {.status = status, .body = std::move(body)});
  }

  // Changes the running configuration (and config.json) between runs.
  void edit(const std::function<void(config::KivoConfig&)>& change) {
    // A failed ASSERT returns from this helper only; the calling test is marked as failed but goes
    // on.
    ASSERT_TRUE(shared_->update(dir_.path(), [&](config::KivoConfig& c) -> HvExpected<void> {
      change(c);
      return {};
    }));
  }
  // The shared pointer is parked in held_ so that the snapshot stays alive while the caller reads
  // it. The returned reference is good until the next call, which replaces held_.
  const config::KivoConfig& running() { return *(held_ = shared_->get()); }

  config::KivoConfig config_;
  std::unique_ptr<config::SharedConfig> shared_;
  std::shared_ptr<const config::KivoConfig> held_;
  CountingReload reload_;
};

}  // namespace

TEST_F(Sync, FirstRunSendsNoSinceThenTheStoredOne) {
  serve(fixture("full_response.json"));
  auto h = host();
  auto r = sync_registry_with_event(h, "first_launch");
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->agents_upserted, 2u);
  EXPECT_EQ(reload_.calls, 1);

  auto reqs = backend_.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "GET");
  EXPECT_EQ(reqs[0].path, "/functions/v1/registry-sync");  // the doubled slash of the base is gone
  EXPECT_FALSE(reqs[0].has_query);
  EXPECT_EQ(reqs[0].header("Authorization"), "Bearer anon-key");
  // The header carries the first 16 hex digits of the SHA-256 of the device id, never the id
  // itself.
  EXPECT_EQ(reqs[0].header("X-Kivo-Device"), "03204de92e11fc8c");
  EXPECT_EQ(hash_device_id("device-1"), base::sha256_hex("device-1").substr(0, 16));
  EXPECT_EQ(reqs[0].header("X-Kivo-Version"), "0.1.0");
  EXPECT_EQ(reqs[0].header("User-Agent"), sync_user_agent());
  EXPECT_EQ(sync_user_agent().rfind("Kivo/0.1.0 (", 0), 0u);
  EXPECT_EQ(reqs[0].header("X-Kivo-Event"), "first_launch");

  // last_sync (the registry's newest time) and last_checked_at, in memory and in config.json.
  EXPECT_EQ(r->last_sync, "2025-01-07T00:00:00+00:00");
  ASSERT_TRUE(r->last_checked_at);
  EXPECT_EQ(running().sync.last_sync, "2025-01-07T00:00:00+00:00");
  auto on_disk = file_config();
  EXPECT_EQ(on_disk.sync.last_sync, "2025-01-07T00:00:00+00:00");
  EXPECT_EQ(on_disk.sync.last_checked_at, r->last_checked_at);

  // The next run sends the stored time, form-encoded, and no event header.
  serve("{}");
  // Forgetting the earlier request makes the count and index 0 below refer to the next run alone.
  backend_.clear_requests();
  r = sync_registry(h);
  ASSERT_TRUE(r) << r.error().to_string();
  reqs = backend_.requests();
  ASSERT_EQ(reqs.size(), 1u);
  // The plus sign of the offset has to become %2B, because a bare plus in a form-encoded query is
  // read as a space.
  EXPECT_EQ(reqs[0].query, "since=2025-01-07T00%3A00%3A00%2B00%3A00");
  EXPECT_FALSE(reqs[0].header("X-Kivo-Event"));
  EXPECT_EQ(file_config().sync.last_sync, "2025-01-07T00:00:00+00:00");  // an empty answer keeps it
  // Nothing was pruned by the incremental empty answer.
  EXPECT_EQ(count("SELECT COUNT(*) FROM mcps"), 1);

  // The reset run never sends since; with no row time it stores now.
  backend_.clear_requests();
  r = reset_agents_to_registry(h);
  ASSERT_TRUE(r);
  EXPECT_FALSE(backend_.requests()[0].has_query);
  // The result reports no registry time because the answer held no rows, while the configuration
  // gets the time of the check. An ordinary run with the same empty answer left the stored time
  // alone.
  EXPECT_FALSE(r->last_sync);
  EXPECT_EQ(file_config().sync.last_sync, r->last_checked_at);
}

TEST_F(Sync, FailuresAreReportedAndLeaveEverythingAsItWas) {
  // One host serves the whole test although the key is removed and put back in between: each run
  // reads the shared configuration afresh, not as it was when the host was built.
  auto h = host();
  edit([](config::KivoConfig& c) { c.sync.anon_key.reset(); });
  auto r = sync_registry(h);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), HvErrorKind::InvalidArgument);
  EXPECT_EQ(r.error().to_string(), "Invalid argument: sync.anon_key is required");
  EXPECT_TRUE(backend_.requests().empty());
  edit([](config::KivoConfig& c) { c.sync.anon_key = "anon-key"; });

  serve("nope", 401);
  r = sync_registry(h);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "Registry sync failed with HTTP 401 Unauthorized");
  // Every status the registry of them names reads by its phrase (a proxy's 407 included), any
  // other by its number alone.
  for (const auto& [status, text] : std::vector<std::pair<int, std::string>>{{407, "407 Proxy Authentication Required"}, {499, "499"}}) {
    serve("nope", status);
    r = sync_registry(h);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "Registry sync failed with HTTP " + text);
  }

  // A body that is not a response: the reader's text, then at most 300 bytes ending on a whole
  // character (the 3-byte "€" at byte 299 does not fit).
  std::string body = "[" + std::string(298, 'a') + "\xE2\x82\xAC" + std::string(50, 'b');
  serve(body);
  r = sync_registry(h);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "Failed to decode registry sync response: expected value at line 1 column 2. Body preview: [" +
                                       std::string(298, 'a'));

  serve(R"({"mcps": null})");
  r = sync_registry(h);
  ASSERT_FALSE(r);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test that
  // leaves the body preview open. The column is 13 because of the blank after the colon.
  EXPECT_EQ(r.error().to_string().rfind("Failed to decode registry sync response: invalid type: null, expected a sequence at line 1 column 13.", 0),
            0u)
      << r.error().to_string();

  backend_.clear_requests();
  // Put into a header as it is, the line break would end that header and start a second one, so
  // the value is refused before anything is sent.
  r = sync_registry_with_event(h, "launch\r\nX-Evil: 1");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "Registry sync request failed: invalid value for header X-Kivo-Event");
  EXPECT_TRUE(backend_.requests().empty());

  // A failing harness reload keeps the configuration as it was.
  serve(fixture("full_response.json"));
  reload_.fail = true;
  r = sync_registry(h);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "Harness reload failed");
  EXPECT_FALSE(running().sync.last_sync);
  EXPECT_FALSE(file_config().sync.last_sync);
  // Rows are written before the reload, so its failure does not take them back. As last_sync was
  // not stored, the next run asks for everything again.
  EXPECT_EQ(count("SELECT COUNT(*) FROM agents"), 2);  // the rows are written

  // One call in all: the earlier runs of this test failed before they got as far as the reload.
  EXPECT_EQ(reload_.calls, 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM formats"), 1);
}

TEST_F(Sync, EnvironmentOverridesTheConfiguredAddressAndKey) {
  testing_support::FakeBackend other;
  other.answer(std::string(kRegistrySyncPath), {.body = "{}"});
  // The configured address cannot be reached and the key is gone, so the run can succeed only
  // through the environment.
  edit([](config::KivoConfig& c) {
    c.sync.base_url = "https://unused.invalid";
    c.sync.anon_key.reset();
  });
  ::setenv(std::string(kBaseUrlEnv).c_str(), other.base_url().c_str(), 1);
  ::setenv(std::string(kAnonKeyEnv).c_str(), "env-key", 1);
  auto h = host();
  auto r = sync_registry(h);
  ASSERT_TRUE(r) << r.error().to_string();
  ASSERT_EQ(other.requests().size(), 1u);
  EXPECT_EQ(other.requests()[0].header("Authorization"), "Bearer env-key");
  // An empty variable leaves the setting.
  ::setenv(std::string(kAnonKeyEnv).c_str(), "", 1);
  EXPECT_FALSE(effective_sync_settings(running().sync).anon_key);
  EXPECT_EQ(registry_sync_url("https://x.example//"), "https://x.example/functions/v1/registry-sync");
}

namespace {

// A harness reload that holds the run (and so the one-at-a-time lock) until released.
class HeldReload : public HarnessReload {
 public:
  // A promise can be set only once, so one object serves a single run; a second would throw at
  // set_value.
  HvExpected<void> reload() override {
    entered.set_value();
    released.get_future().wait();
    return {};
  }
  std::promise<void> entered;
  std::promise<void> released;
};


}  // namespace

TEST_F(Sync, TwoRunsAtOnceRunOneAfterTheOther) {
  serve(fixture("full_response.json"));
  // Declared ahead of the futures so that it outlives them: the destructor of a future from
  // std::async waits for its task, which may still be using this object.
  HeldReload held;
  SyncHost held_host = host(held);
  std::future<HvExpected<RegistrySyncResult>> first =
      std::async(std::launch::async, [&] { return sync_registry_with_event(held_host, "first_launch"); });
  held.entered.get_future().wait();  // the first run has made its request and holds the lock

  auto second_host = host();
  std::future<HvExpected<RegistrySyncResult>> second =
      std::async(std::launch::async, [&] { return sync_registry(second_host); });
  // Waiting until the second run is counted as waiting gives the request count below its meaning;
  // checked earlier, it could be 1 merely because that thread had not started.
  ASSERT_TRUE(testing_support::eventually([] { return runs_waiting() == 1; }, std::chrono::seconds(60)));
  EXPECT_EQ(backend_.requests().size(), 1u);  // the second has sent nothing while it waits

  held.released.set_value();
  auto a = first.get();
  auto b = second.get();
  ASSERT_TRUE(a) << a.error().to_string();
  ASSERT_TRUE(b) << b.error().to_string();
  ASSERT_EQ(backend_.requests().size(), 2u);
  EXPECT_EQ(runs_waiting(), 0u);
  // The second started from the time the first wrote back, and wrote back last.
  EXPECT_EQ(backend_.requests()[1].query, "since=2025-01-07T00%3A00%3A00%2B00%3A00");
  EXPECT_EQ(file_config().sync.last_checked_at, b->last_checked_at);
}

TEST_F(Sync, ARunThatCannotGetItsTurnGivesUp) {
  serve("{}");
  HeldReload held;
  SyncHost held_host = host(held);
  auto first = std::async(std::launch::async, [&] { return sync_registry(held_host); });
  // Even an empty answer leads to a reload; without one this wait would not end.
  held.entered.get_future().wait();
  auto impatient = host();
  impatient.options.wait_for_running = std::chrono::milliseconds(0);
  auto r = sync_registry(impatient);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "Registry sync is already running: gave up after waiting 0 ms");
  // The first run must be let go before its result is asked for, or get() would block for good.
  held.released.set_value();
  EXPECT_TRUE(first.get());
  // The run that gave up sent nothing, since the turn is taken before the request is made.
  EXPECT_EQ(backend_.requests().size(), 1u);
}

}  // namespace core_db_sync_test
