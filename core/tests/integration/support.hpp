/*
 * Opens a fresh database for each test and hands out what the tests act through. SetUp opens the
 * pool and takes one connection, which conn() and the managers share until TearDown gives it back.
 * Managers made in one test therefore see the same rows and credentials. The other helpers prepare
 * input or turn results into plain values and error text.
 */
#pragma once
// Shared set-up of the integrations tests: a real kivo.db in a temporary data root, the in-memory
// credential store and a manager over one pooled connection.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/credentials/store.hpp"
#include "core/db/pool.hpp"
#include "core/integration/manager.hpp"
#include "testing/temp_dir.hpp"

namespace integration_test {

using namespace kivo;
using namespace kivo::integration;

class Store : public ::testing::Test {
 protected:
  void SetUp() override {
    auto p = db::KivoDbPool::open(root_ / "kivo.db", 4);
    ASSERT_TRUE(p) << p.error().to_string();
    pool_.emplace(std::move(*p));
    auto d = pool_->get();
    ASSERT_TRUE(d) << d.error().to_string();
    db_.emplace(std::move(*d));
  }
  void TearDown() override {
    // The connection goes back before its pool is destroyed.
    db_.reset();
    pool_.reset();
  }

  db::Connection& conn() { return db_->conn(); }
  IntegrationManager manager() { return IntegrationManager(conn(), store_); }
  std::filesystem::path catalog_file() const { return root_ / "mcp.json"; }

  // A row of the curated catalogue.
  void curated(const std::string& id, std::optional<std::string> name, std::optional<std::string> type, std::optional<std::string> url,
               std::optional<std::string> command, std::optional<std::string> args, std::string auth = "none",
               std::optional<std::string> description = std::nullopt, std::optional<std::string> icon = std::nullopt) {
    // A missing name is stored as "" and a missing type as "stdio"; other missing values become
    // NULL.
    auto r = conn().execute(
        "INSERT INTO mcps (id, name, description, icon_url, auth_type, transport_type, transport_url, transport_command, transport_args, "
        "ordering) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, 0)",
        id, name.value_or(""), description, icon, auth, type.value_or("stdio"), url, command, args);
    ASSERT_TRUE(r) << r.error().message;
  }

  static std::string text_of(const HvError& e) { return e.to_string(); }
  static std::string text_of(const db::SqlError& e) { return e.message; }
  // An error fails the test but does not stop it: the caller goes on with an empty T, which must
  // therefore be default constructible.
  template <class T, class E>
  static T ok(std::expected<T, E> r) {
    EXPECT_TRUE(r) << (r ? std::string() : text_of(r.error()));
    if (!r) return T{};
    return std::move(*r);
  }
  static std::string err(const auto& r) { return r ? std::string("(no error)") : r.error().to_string(); }

  // Declared first and so destroyed last, after whatever still has the database file open.
  testing_support::TempDir root_;
  std::optional<db::KivoDbPool> pool_;
  std::optional<db::KivoDb> db_;
  credentials::MemoryCredentialStore store_;
};

inline StdioTransport stdio(std::string command, std::vector<std::string> args = {}) {
  StdioTransport s;
  s.command = std::move(command);
  s.args = std::move(args);
  return s;
}

}  // namespace integration_test
