/*
 * Checks that a transaction begun while another is open on the same connection acts as a
 * savepoint: its end settles its own rows, while the outer one decides what finally stays. Leaving
 * a scope without commit() rolls back, so the braces here are part of the test.
 */
#include <gtest/gtest.h>

#include "core/db/sqlite.hpp"
#include "testing/temp_dir.hpp"

namespace core_db_test {

namespace {

using namespace kivo::db;

TEST(TransactionNesting, InnerTransactionsAreSavepointsOfTheOuterOne) {
  testing_support::TempDir dir;
  auto c = Connection::open(dir.path() / "t.db");
  ASSERT_TRUE(c);
  ASSERT_TRUE(c->exec("CREATE TABLE t (v INTEGER)"));
  auto count = [&] { return c->query_value<int64_t>("SELECT COUNT(*) FROM t").value().value(); };
  {
    auto outer = c->transaction(TxKind::Immediate);
    ASSERT_TRUE(outer);
    ASSERT_TRUE(c->exec("INSERT INTO t VALUES (1)"));
    {
      auto kept = c->transaction(TxKind::Immediate);  // no "transaction within a transaction" error
      ASSERT_TRUE(kept);
      ASSERT_TRUE(c->exec("INSERT INTO t VALUES (2)"));
      ASSERT_TRUE(kept->commit());
    }
    {
      auto dropped = c->transaction(TxKind::Immediate);
      ASSERT_TRUE(c->exec("INSERT INTO t VALUES (3)"));
    }  // rolled back alone
    EXPECT_TRUE(c->in_transaction());
    // Rows 1 and 2 are visible: 3 went with the dropped savepoint, 2 outlived its committed one.
    EXPECT_EQ(count(), 2);
  }  // the outer one rolls back everything
  EXPECT_EQ(count(), 0);
  {
    auto outer = c->transaction();
    auto inner = c->transaction();
    ASSERT_TRUE(c->exec("INSERT INTO t VALUES (4)"));
    ASSERT_TRUE(inner->commit());
    ASSERT_TRUE(outer->commit());
  }
  EXPECT_EQ(count(), 1);
}

}  // namespace

}  // namespace core_db_test
