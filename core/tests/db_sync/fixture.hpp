#pragma once
// A fresh kivo.db and data root in a temp folder, an in-memory credential store, a loopback fake
// backend and an HTTP client, for applying registry answers.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "base/fs.hpp"
#include "base/http_client.hpp"
#include "core/credentials/store.hpp"
#include "core/db/pool.hpp"
#include "core/db/sync/apply.hpp"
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
};

}  // namespace sync_test
