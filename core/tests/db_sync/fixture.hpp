#pragma once
// A fresh kivo.db and data root in a temp folder, an in-memory credential store, a loopback fake
// backend and an HTTP client, for applying registry answers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "base/fs.hpp"
#include "base/http_client.hpp"
#include "core/config/config.hpp"
#include "core/credentials/store.hpp"
#include "core/db/pool.hpp"
#include "core/db/sync/apply.hpp"
#include "core/db/sync/sync.hpp"
#include "testing/fake_backend.hpp"
#include "testing/temp_dir.hpp"

namespace sync_test {

inline std::string fixture(const std::string& name) {
  auto text = base::read_file(std::filesystem::path(KIVO_SOURCE_DIR) / "core/tests/db_sync/fixtures" / name);
  EXPECT_TRUE(text) << name;
  return text ? *text : std::string();
}

inline kivo::db::sync::RegistrySyncResponse decode(std::string_view text) {
  auto r = kivo::db::sync::decode_registry_sync_response(text);
  EXPECT_TRUE(r) << (r ? "" : r.error().to_string());
  return r ? *r : kivo::db::sync::RegistrySyncResponse{};
}

class SyncDb : public ::testing::Test {
 protected:
  void SetUp() override {
    auto p = kivo::db::KivoDbPool::open(dir_ / "kivo.db", 2);
    ASSERT_TRUE(p) << p.error().to_string();
    pool_.emplace(std::move(*p));
    auto d = pool_->get();
    ASSERT_TRUE(d) << d.error().to_string();
    db_.emplace(std::move(*d));
  }
  void TearDown() override {
    db_.reset();
    pool_.reset();
  }

  // Writes config.json for the fake backend (with the anonymous key when given) and holds it as
  // the running configuration; the environment's overrides are cleared.
  void configure(std::optional<std::string> anon_key) {
    ::unsetenv(std::string(kivo::db::sync::kBaseUrlEnv).c_str());
    ::unsetenv(std::string(kivo::db::sync::kAnonKeyEnv).c_str());
    auto c = kivo::config::new_config();
    c.device_id = "device-1";
    c.sync.base_url = backend_.base_url();
    c.sync.anon_key = std::move(anon_key);
    ASSERT_TRUE(kivo::config::write_config(dir_.path(), c));
    shared_ = std::make_unique<kivo::config::SharedConfig>(c);
  }

  kivo::db::KivoDb& db() { return *db_; }
  kivo::db::Connection& conn() { return db_->conn(); }

  // Applies the answer as one asked for with `since` (incremental) or without (full).
  kivo::HvExpected<kivo::db::sync::RegistrySyncResult> apply(const kivo::db::sync::RegistrySyncResponse& r,
                                                             std::optional<std::string> since = std::nullopt,
                                                             kivo::db::sync::SyncMode mode = kivo::db::sync::SyncMode::Normal) {
    kivo::db::sync::ApplyContext ctx{.db = db(),
                                     .data_root = dir_.path(),
                                     .http = http_,
                                     .credentials = credentials_,
                                     .since = std::move(since),
                                     .mode = mode,
                                     .avatars = {.max_bytes = 64 * 1024, .allow_loopback_http = true}};
    return kivo::db::sync::apply_registry_response(ctx, r);
  }

  template <class... A>
  void sql(const std::string& text, const A&... args) {
    auto r = conn().execute(text, args...);
    ASSERT_TRUE(r) << text << ": " << r.error().message;
  }
  template <class T, class... A>
  std::optional<T> value(const std::string& text, const A&... args) {
    auto r = conn().query_value<T>(text, args...);
    EXPECT_TRUE(r) << text << ": " << (r ? "" : r.error().message);
    return r ? *r : std::nullopt;
  }
  int64_t count(const std::string& text) { return value<int64_t>(text).value_or(-1); }

  testing_support::TempDir dir_;
  std::optional<kivo::db::KivoDbPool> pool_;
  std::optional<kivo::db::KivoDb> db_;
  kivo::credentials::MemoryCredentialStore credentials_;
  base::http::Client http_{base::http::Options{.connect_timeout = std::chrono::seconds(5), .total_timeout = std::chrono::seconds(10)}};
  testing_support::FakeBackend backend_;
  std::unique_ptr<kivo::config::SharedConfig> shared_;
};

}  // namespace sync_test
