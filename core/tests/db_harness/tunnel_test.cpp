/*
 * Exercises how a tunnel configuration is split between one database row and a credential store: a
 * write puts the token in the store and a reference in the row, and a read joins the two again.
 * The tests share the fixture's database and `store_` and inspect both sides directly, so a token
 * left in the wrong place shows up. A separate table of JSON texts pins the reader's accepted
 * shapes and exact error texts without a database.
 */
#include <gtest/gtest.h>

#include "core/db/harness/tunnel.hpp"
#include "fixture.hpp"

namespace core_db_harness_test {

using namespace kivo;
using namespace kivo::db;
using namespace kivo::db::harness;

namespace {

class Tunnel : public harness_test::HarnessDb {
 protected:
  static TunnelConfig config(std::string token) {
    TunnelConfig t;
    t.username = "ada";
    t.tunnel_token = std::move(token);
    t.local_port = 8000;
    t.metrics_port = 20241;
    t.enabled = true;
    // The caller's timestamp must not reach the row: the first write is expected to give a time
    // holding "+00:00" instead.
    t.created_at = "ignored";
    return t;
  }
  // Reads the raw column, because get_tunnel_config would show the resolved token and hide whether
  // the row holds a reference.
  std::string column() { return value<std::string>("SELECT tunnel_token FROM tunnel_config WHERE id = 'default'").value_or("<none>"); }
};

}  // namespace

TEST_F(Tunnel, FreshDatabaseHasNone) {
  auto r = get_tunnel_config(db(), store_);
  ASSERT_TRUE(r);
  EXPECT_FALSE(*r);
}

TEST_F(Tunnel, TokenGoesToTheCredentialStoreAndTheRowHoldsAReference) {
  ASSERT_TRUE(set_tunnel_config(db(), store_, config("tok-1")));
  EXPECT_EQ(column(), "kivo-credential:tunnel_token/default");
  EXPECT_EQ(count("SELECT COUNT(*) FROM tunnel_config WHERE tunnel_token LIKE '%tok-1%'"), 0);
  EXPECT_EQ(store_.get(kTunnelTokenKey)->value_or(""), "tok-1");
  auto r = get_tunnel_config(db(), store_);
  ASSERT_TRUE(r && *r);
  EXPECT_EQ((*r)->tunnel_token, "tok-1");
  EXPECT_EQ((*r)->username, "ada");
  EXPECT_TRUE((*r)->enabled);
  EXPECT_EQ(value<int64_t>("SELECT enabled FROM tunnel_config"), 1);
  EXPECT_EQ((*r)->created_at, (*r)->updated_at);
  EXPECT_NE((*r)->created_at->find("+00:00"), std::string::npos);

  // The second write must update the same row: token, port and flag change, while created_at keeps
  // its first value and the count stays at one.
  auto second = config("tok-2");
  second.enabled = false;
  second.local_port = 9000;
  ASSERT_TRUE(set_tunnel_config(db(), store_, second));
  auto again = get_tunnel_config(db(), store_);
  ASSERT_TRUE(again && *again);
  EXPECT_EQ((*again)->tunnel_token, "tok-2");
  EXPECT_EQ((*again)->local_port, 9000);
  EXPECT_FALSE((*again)->enabled);
  EXPECT_EQ((*again)->created_at, (*r)->created_at);
  EXPECT_EQ(count("SELECT COUNT(*) FROM tunnel_config"), 1);
}

TEST_F(Tunnel, TokenLeftInTheClearMovesIntoTheCredentialStore) {
  sql("INSERT INTO tunnel_config (id, username, tunnel_token) VALUES ('default', 'ada', 'legacy-token')");
  // Reading gives the token and moves it out of the row.
  auto r = get_tunnel_config(db(), store_);
  ASSERT_TRUE(r && *r);
  EXPECT_EQ((*r)->tunnel_token, "legacy-token");
  EXPECT_EQ(column(), "kivo-credential:tunnel_token/default");
  EXPECT_EQ(store_.get(kTunnelTokenKey)->value_or(""), "legacy-token");
  // This second read goes through the reference now in the row and must still give the same token.
  EXPECT_EQ((*get_tunnel_config(db(), store_))->tunnel_token, "legacy-token");

  // With the store unreachable the read still answers from the row and leaves it as it is; the
  // next write moves it.
  sql("UPDATE tunnel_config SET tunnel_token = 'legacy-2'");
  // Empties the store first, so that "legacy-2" found there at the end can only come from the
  // write below.
  ASSERT_TRUE(store_.remove(kTunnelTokenKey));
  // A separate failing store leaves `store_` working for the later write. The read returns the
  // store's error, and the clear token stays in the row, so it is not lost.
  credentials::MemoryCredentialStore broken;
  broken.set_unavailable("The keyring is locked");
  auto failed = get_tunnel_config(db(), broken);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().to_string(), "Get tunnel config error: The keyring is locked");
  EXPECT_EQ(column(), "legacy-2");
  ASSERT_TRUE(set_tunnel_config(db(), store_, config("legacy-2")));
  EXPECT_EQ(column(), "kivo-credential:tunnel_token/default");
  EXPECT_EQ(store_.get(kTunnelTokenKey)->value_or(""), "legacy-2");
}

TEST_F(Tunnel, StoreFailureLeavesTheRowUntouched) {
  ASSERT_TRUE(set_tunnel_config(db(), store_, config("tok-1")));
  // Joining the columns into one string means a change to any of them, even a refreshed timestamp
  // alone, breaks the comparison after the failed write.
  const auto before = value<std::string>("SELECT username || local_port || updated_at FROM tunnel_config");
  store_.set_unavailable("The keyring is locked");
  auto changed = config("tok-2");
  changed.username = "bo";
  auto r = set_tunnel_config(db(), store_, changed);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "Set tunnel config error: The keyring is locked");
  EXPECT_EQ(value<std::string>("SELECT username || local_port || updated_at FROM tunnel_config"), before);
  store_.set_unavailable(std::nullopt);
  EXPECT_EQ(store_.get(kTunnelTokenKey)->value_or(""), "tok-1");
}

TEST_F(Tunnel, MissingItemGivesAnEmptyToken) {
  ASSERT_TRUE(set_tunnel_config(db(), store_, config("tok-1")));
  ASSERT_TRUE(store_.remove(kTunnelTokenKey));
  auto r = get_tunnel_config(db(), store_);
  ASSERT_TRUE(r && *r);
  // A reference whose item is gone yields a configuration with an empty token, not an error.
  EXPECT_EQ((*r)->tunnel_token, "");
}

TEST_F(Tunnel, ClearRemovesRowAndItemAndMayRepeat) {
  ASSERT_TRUE(set_tunnel_config(db(), store_, config("tok-1")));
  ASSERT_TRUE(clear_tunnel_config(db(), store_));
  // Nothing is left to remove the second time, and that still counts as success.
  ASSERT_TRUE(clear_tunnel_config(db(), store_));
  EXPECT_FALSE(*get_tunnel_config(db(), store_));
  EXPECT_FALSE(*store_.get(kTunnelTokenKey));
}

TEST(TunnelConfigJson, Table) {
  struct Case {
    const char* text;
    const char* error;  // null when the read succeeds
  };
  // Accepted texts may reorder keys, carry unknown ones or be an array in field order. Error
  // columns count from 1: the missing field is reported at the closing brace (74), 8000.5 at its
  // last digit (54) and the repeated key at its closing quote (26). 2147483648 is one more than an
  // i32 can hold.
  const Case cases[] = {
      {R"({"username":"a","tunnel_token":"t","local_port":8000,"metrics_port":20241,"enabled":true})", nullptr},
      {R"( {"enabled":true,"metrics_port":20241,"local_port":8000,"tunnel_token":"t","username":"a","extra":[1,{}]} )", nullptr},
      {R"(["a","t",8000,20241,true,null,"2024-01-01"])", nullptr},
      {R"({"username":"a","tunnel_token":"t","local_port":8000,"metrics_port":20241})", "missing field `enabled` at line 1 column 74"},
      {R"({"username":"a","tunnel_token":"t","local_port":8000.5,"metrics_port":20241,"enabled":true})",
       "invalid type: floating point `8000.5`, expected i32 at line 1 column 54"},
      {R"({"username":"a","username":"b"})", "duplicate field `username` at line 1 column 26"},
      {R"({"username":"a","tunnel_token":"t","local_port":2147483648,"metrics_port":1,"enabled":true})",
       "invalid value: integer `2147483648`, expected i32 at line 1 column 58"},
      {R"({"username":"a","tunnel_token":"t","local_port":1,"metrics_port":1,"enabled":true} x)", "trailing characters at line 1 column 84"},
  };
  for (const auto& c : cases) {
    auto r = read_tunnel_config_json(c.text);
    if (!c.error) {
      ASSERT_TRUE(r) << c.text << ": " << r.error().to_string();
      EXPECT_EQ(r->username, "a");
      EXPECT_EQ(r->local_port, 8000);
      EXPECT_TRUE(r->enabled);
      EXPECT_FALSE(r->created_at);
    } else {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error().detail(), c.error) << c.text;
    }
  }
}

}  // namespace core_db_harness_test
