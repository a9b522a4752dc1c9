/*
 * Gives the harness database tests their common ground and puts HOME back afterwards. SetUp()
 * redirects HOME before it opens the pool, and db_ keeps one connection for the whole test, which
 * the SQL helpers use.
 */
#pragma once
// A fresh kivo.db in a temp folder with one checked-out connection, an in-memory credential store,
// and a temporary HOME for the length of each test.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "base/fs.hpp"
#include "core/credentials/store.hpp"
#include "core/db/pool.hpp"
#include "testing/temp_dir.hpp"

namespace harness_test {

class HarnessDb : public ::testing::Test {
 protected:
  void SetUp() override {
    // Left empty if HOME was not set, so TearDown() can tell "unset" from "set to nothing".
    if (const char* h = std::getenv("HOME")) old_home_ = h;
    ::setenv("HOME", home_.path().c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
    // Room for two connections: db_ holds one, and a test may take the other from pool_.
    auto p = kivo::db::KivoDbPool::open(dir_ / "kivo.db", 2);
    ASSERT_TRUE(p) << p.error().to_string();
    pool_.emplace(std::move(*p));
    auto d = pool_->get();
    ASSERT_TRUE(d) << d.error().to_string();
    db_.emplace(std::move(*d));
  }
  void TearDown() override {
    // The connection goes back before the pool that lent it is destroyed.
    db_.reset();
    pool_.reset();
    if (old_home_) ::setenv("HOME", old_home_->c_str(), 1);
    else ::unsetenv("HOME");
  }

  kivo::db::KivoDb& db() { return *db_; }
  kivo::db::Connection& conn() { return db_->conn(); }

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
  // -1 stands for "no value", which can't be mistaken for a real count.
  int64_t count(const std::string& text) { return value<int64_t>(text).value_or(-1); }

  // A harness row with a configuration file.
  void add_harness(const std::string& id, const std::optional<std::string>& path, const std::optional<std::string>& format,
                   const std::string& name = "Tool") {
    // Storing an id again replaces its row, so a test can point it at another file.
    sql("INSERT OR REPLACE INTO harnesses (id, name, binary_name, transport, config_file_path, config_format) VALUES (?, ?, 'tool', 'websocket', ?, ?)",
        id, name, path, format);
  }

  static std::string read(const std::filesystem::path& p) {
    // A marker instead of an error, so a comparison with expected text simply fails.
    auto t = base::read_file(p);
    return t ? *t : std::string("<missing>");
  }
  static void put(const std::filesystem::path& p, std::string_view text) {
    std::filesystem::create_directories(p.parent_path());
    ASSERT_TRUE(base::write_file_atomic(p, text));
  }

  testing_support::TempDir dir_;
  testing_support::TempDir home_;
  std::optional<std::string> old_home_;
  std::optional<kivo::db::KivoDbPool> pool_;
  std::optional<kivo::db::KivoDb> db_;
  kivo::credentials::MemoryCredentialStore store_;
};

}  // namespace harness_test
