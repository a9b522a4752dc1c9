/*
 * Opens the database for each test and builds the manager only when a test first asks for it, so
 * rows and settings can be prepared beforehand. Helpers write harness rows straight through the
 * pool that the manager is also given. The test and the manager share one clock object and one
 * credential store, which lets a test watch or hold a back-off while the manager is inside it.
 */
#pragma once
// A kivo.db in a temporary folder holding the harness rows a test adds, a manager over it with
// short time limits, and a clock whose back-off sleeps are recorded (and can be held).
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/credentials/store.hpp"
#include "core/db/harness/harnesses.hpp"
#include "core/db/pool.hpp"
#include "core/harness_manager/manager.hpp"
#include "testing/temp_dir.hpp"
#include "testing/wait.hpp"

namespace hm_test {

using namespace std::chrono_literals;
using kivo::harness_manager::Json;

// Back-off sleeps are recorded and take a hundredth of their time, or wait while held.
class TestClock : public kivo::harness_manager::Clock {
 public:
  bool sleep_for(std::chrono::steady_clock::duration d, std::stop_token stop) override {
    std::unique_lock lk(mu_);
    sleeps_.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(d));
    ++sleeping_;
    cv_.notify_all();
    // The predicate is already true when nothing is held, so this returns at once without giving
    // up the lock. A held sleep releases the lock while it waits, and ends on hold(false), a stop
    // request or after 30 s. Shorter sleeps, such as 500 ms, are recorded but can't be held.
    if (d >= 1s) cv_.wait_for(lk, stop, 30s, [&] { return !held_; });
    --sleeping_;
    lk.unlock();
    std::this_thread::sleep_for(d / 100);  // a hundredth of the back-off in real time
    return !stop.stop_requested();
  }
  void hold(bool h) {
    std::lock_guard lk(mu_);
    held_ = h;
    cv_.notify_all();
  }
  // Sees only a held sleep of at least 1 s: for others sleeping_ goes up and down again under one
  // lock. Call hold(true) before the back-off starts.
  bool wait_sleeping(std::chrono::milliseconds timeout = 5s) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, timeout, [&] { return sleeping_ > 0; });
  }
  std::vector<std::chrono::milliseconds> sleeps() {
    std::lock_guard lk(mu_);
    return sleeps_;
  }

 private:
  std::mutex mu_;
  std::condition_variable_any cv_;
  std::vector<std::chrono::milliseconds> sleeps_;
  int sleeping_ = 0;
  bool held_ = false;
};

using testing_support::eventually;

class ManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto p = kivo::db::KivoDbPool::open(dir_ / "kivo.db", 2);
    ASSERT_TRUE(p) << p.error().to_string();
    pool_.emplace(std::move(*p));
  }
  void TearDown() override {
    // The manager was created over the pool, so it goes first.
    manager_.reset();
    pool_.reset();
  }

  // Without a host no transport row is written, and port, protocol, launch and detection are
  // ignored.
  void add_harness(const std::string& id, const std::string& name, const std::string& transport,
                   std::optional<std::string> host = std::nullopt, std::optional<int32_t> port = std::nullopt,
                   std::optional<std::string> protocol = std::nullopt, std::optional<std::string> launch = std::nullopt,
                   std::optional<std::string> detection = std::nullopt) {
    auto db = pool_->get();
    ASSERT_TRUE(db);
    kivo::db::harness::RegistryHarness h;
    h.id = id;
    h.name = name;
    h.binary_name = id;
    h.transport = transport;
    ASSERT_TRUE(kivo::db::harness::upsert_harness_from_registry(*db, h));
    if (host) {
      kivo::db::HarnessTransportConfig t{.id = id, .host = *host, .port = port, .protocol = protocol,
                                         .launch_command = launch, .detection_strategy = detection};
      // Marked as the user's choice, because an address that came from the registry is not
      // connected at start-up.
      ASSERT_TRUE(kivo::db::harness::set_harness_transport_config(*db, t, kivo::db::harness::kTransportFromUser));
    }
  }
  void remove_harness(const std::string& id) {
    auto db = pool_->get();
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->conn().execute("DELETE FROM harness_transport_config WHERE id = ?", id));
    ASSERT_TRUE(db->conn().execute("DELETE FROM harnesses WHERE id = ?", id));
  }

  kivo::harness_manager::HarnessManager& manager() {
    if (!manager_) {
      kivo::harness_manager::ConnectionSettings s;
      s.connect_timeout = 2s;
      s.handshake_timeout = 2s;
      s.send_timeout = 2s;
      s.close_timeout = 1s;
      s.launch_wait = 100ms;
      s.clock = clock_;
      s.credentials = credentials_;
      s.stop_launched_servers = true;
      s.secrets_dir = dir_ / "secrets";
      // Runs after the defaults, so an override can replace any of them, but only before the
      // manager exists.
      tune(s);
      auto m = kivo::harness_manager::HarnessManager::create(*pool_, s);
      EXPECT_TRUE(m) << m.error().to_string();
      manager_ = *m;
    }
    return *manager_;
  }
  virtual void tune(kivo::harness_manager::ConnectionSettings&) {}

  std::string state(const std::string& id) {
    auto s = manager().get_status(id);
    return s ? s->state : "none";
  }

  // Declared first and so destroyed last, after the pool whose database file lies in it.
  testing_support::TempDir dir_;
  std::optional<kivo::db::KivoDbPool> pool_;
  std::shared_ptr<TestClock> clock_ = std::make_shared<TestClock>();
  std::shared_ptr<kivo::credentials::MemoryCredentialStore> credentials_ =
      std::make_shared<kivo::credentials::MemoryCredentialStore>();
  std::shared_ptr<kivo::harness_manager::HarnessManager> manager_;
};

}  // namespace hm_test
