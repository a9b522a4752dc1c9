/*
 * Opens the database before each test and gives the test helpers that run SQL on it. db(), conn(),
 * sql(), value() and count() all work on the connection taken in SetUp, so they see each other's
 * uncommitted changes.
 */
#pragma once
// A fresh kivo.db in a temp folder, with one checked-out connection.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/db/pool.hpp"
#include "testing/temp_dir.hpp"

namespace roster_test {

class RosterDb : public ::testing::Test {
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
    // The connection is released before the pool it came from.
    db_.reset();
    pool_.reset();
  }

  kivo::db::KivoDb& db() { return *db_; }
  kivo::db::Connection& conn() { return db_->conn(); }

  // Runs SQL that must succeed (fixtures).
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
  // -1 stands for a failed query or a NULL, which no COUNT(*) can equal.
  int64_t count(const std::string& text) { return value<int64_t>(text).value_or(-1); }

  testing_support::TempDir dir_;
  std::optional<kivo::db::KivoDbPool> pool_;
  std::optional<kivo::db::KivoDb> db_;
};

}  // namespace roster_test
