/*
 * Checks how JSON from a client becomes the input records of the roster and party stores, and how
 * some of them then fare in a real database. The parsers are fed literal JSON, and the outcome is
 * compared with a whole record or with the exact error text, columns included. The last test
 * chains parse and store calls on a temporary database: the agent is created first, because the
 * edit needs the id of the stored row.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/db/input_records.hpp"
#include "core/db/pool.hpp"
#include "core/db/roster/agents.hpp"
#include "core/db/roster/compute.hpp"
#include "testing/temp_dir.hpp"

namespace core_db_test {

using namespace kivo::db;

namespace {

template <class R>
std::string error_of(const base::json::ReadResult<R>& r) {
  // A successful parse turns into text that no expected message equals, so a case that should be
  // refused but is read shows up as a plain string mismatch.
  return r ? std::string("<read>") : r.error().to_string();
}

}  // namespace

TEST(InputRecords, CreateAgentConfigReadsObjectsAndArrays) {
  struct Case {
    const char* json;
    CreateAgentConfig want;
  };
  // Fields left off the end of a wanted record stay absent, so the short ones also check that
  // nothing was filled in. The levels include both ends of the 32-bit range, and xp before level
  // in one case shows that key order does not matter.
  const Case cases[] = {
      {R"({"name":"Ada","avatar_ref":"a.png"})", {"Ada", "a.png"}},
      // Keys the record does not have are ignored; null means absent.
      {R"({"evolution_tier":3,"name":"Ada","avatar_ref":"a.png","accent_color":null,"extra":{"x":[1]}})", {"Ada", "a.png"}},
      {R"({"name":"Ada","avatar_ref":"a.png","accent_color":"#fff","level":-2147483648,"xp":3,"avatar_tintable":true,)"
       R"("provider_id":"openai","backend_model":"gpt"})",
       {"Ada", "a.png", "#fff", INT32_MIN, 3.0, true, "openai", "gpt"}},
      // A float field takes any number.
      {R"({"name":"A","avatar_ref":"","xp":1.5e2,"level":2147483647})", {"A", "", {}, INT32_MAX, 150.0}},
      // The array form: one value per field, null for absent optionals.
      {R"(["Ada","a.png",null,2,0.5,false,null,"m"])", {"Ada", "a.png", {}, 2, 0.5, false, {}, "m"}},
  };
  for (const Case& c : cases) {
    auto r = parse_create_agent_config(c.json);
    ASSERT_TRUE(r) << c.json << ": " << r.error().to_string();
    EXPECT_EQ(*r, c.want) << c.json;
  }
}

TEST(InputRecords, CreateAgentConfigRefusalsNameTheKey) {
  struct Case {
    const char* json;
    const char* error;
  };
  // Columns count from 1 and give the last character read when the error arose. The value 2.5
  // fills columns 40 to 42, so 42 is reported; a missing field is only known at the closing brace,
  // column 14 in the first case. A repeated key is refused where the key ends, column 20, before
  // its second value. 1e2 is whole but written as a float, so an i32 field refuses it.
  const Case cases[] = {
      {R"({"name":"Ada"})", "missing field `avatar_ref` at line 1 column 14"},
      {R"({"avatar_ref":"a"})", "missing field `name` at line 1 column 18"},
      {R"({"name":"Ada","avatar_ref":"a","level":2.5})", "field `level`: invalid type: floating point `2.5`, expected i32 at line 1 column 42"},
      {R"({"name":"Ada","avatar_ref":"a","level":1e2})", "field `level`: invalid type: floating point `100.0`, expected i32 at line 1 column 42"},
      {R"({"name":"Ada","avatar_ref":"a","level":2147483648})",
       "field `level`: invalid value: integer `2147483648`, expected i32 at line 1 column 49"},
      {R"({"name":"Ada","avatar_ref":"a","level":"2"})", "field `level`: invalid type: string \"2\", expected i32 at line 1 column 42"},
      {R"({"name":"Ada","avatar_ref":"a","xp":"1"})", "field `xp`: invalid type: string \"1\", expected f64 at line 1 column 39"},
      {R"({"name":"Ada","avatar_ref":"a","avatar_tintable":1})",
       "field `avatar_tintable`: invalid type: integer `1`, expected a boolean at line 1 column 50"},
      {R"({"name":null,"avatar_ref":"a"})", "field `name`: invalid type: null, expected a string at line 1 column 12"},
      {R"({"name":"Ada","name":"Bo","avatar_ref":"a"})", "duplicate field `name` at line 1 column 20"},
      {R"(["Ada","a.png"])", "invalid length 2, expected struct CreateAgentConfig with 8 elements at line 1 column 15"},
      {R"(["Ada","a.png",null,2,0.5,false,null,"m",1])", "trailing characters at line 1 column 42"},
      {R"("Ada")", "invalid type: string \"Ada\", expected struct CreateAgentConfig at line 1 column 5"},
      {R"({"name":"Ada","avatar_ref":"a"} x)", "trailing characters at line 1 column 33"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(parse_create_agent_config(c.json)), c.error) << c.json;
}

TEST(InputRecords, UpdateAgentConfigNeedsTheId) {
  auto r = parse_update_agent_config(R"({"id":"a1","name":"Ada","avatar_ref":"x","level":4,"provider_id":"p"})");
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->id, "a1");
  // fields() gives the part shared with the create record, without the id, so it can be compared
  // as one value.
  EXPECT_EQ(r->fields(), (CreateAgentConfig{"Ada", "x", {}, 4, {}, {}, "p", {}}));
  EXPECT_EQ(error_of(parse_update_agent_config(R"({"name":"Ada","avatar_ref":"x"})")), "missing field `id` at line 1 column 31");
  // The array form counts the id too: nine elements against eight for the create record.
  EXPECT_EQ(error_of(parse_update_agent_config(R"(["a1","Ada"])")),
            "invalid length 2, expected struct UpdateAgentConfig with 9 elements at line 1 column 12");
}

TEST(InputRecords, ComputeTargetConfig) {
  // The keys come in another order than the record's fields, and api_format is not one of them, so
  // it is dropped. The null error_message ends up as the empty last field.
  auto full = parse_compute_target_config(
      R"({"api_format":"responses","id":"t1","access_mode_id":"m","name":"Box","base_url":"http://h","port":8080,)"
      R"("auth_type":"bearer","credential_provider":"c","start_hook":"s","stop_hook":"t","health_check":"h",)"
      R"("trust_tier":"local","status":"connected","error_message":null})");
  ASSERT_TRUE(full) << full.error().to_string();
  EXPECT_EQ(*full, (ComputeTargetConfig{"t1", "m", "Box", "http://h", 8080, "bearer", "c", "s", "t", "h", "local", "connected", {}}));

  auto minimal = parse_compute_target_config(R"({"name":"Box"})");
  ASSERT_TRUE(minimal);
  EXPECT_EQ(*minimal, ComputeTargetConfig{.name = "Box"});

  EXPECT_EQ(error_of(parse_compute_target_config(R"({"id":"t1"})")), "missing field `name` at line 1 column 11");
  EXPECT_EQ(error_of(parse_compute_target_config(R"({"name":"Box","port":80.0})")),
            "field `port`: invalid type: floating point `80.0`, expected i32 at line 1 column 25");
  // The reader takes -1 as an i32 without complaint; what stops it is the second port key, which
  // ends at column 30.
  EXPECT_EQ(error_of(parse_compute_target_config(R"({"name":"Box","port":-1,"port":2})")), "duplicate field `port` at line 1 column 30");
}

TEST(InputRecords, PartyAttachments) {
  auto one = parse_party_attachment_input(R"({"path":"/tmp/a.txt"})");
  ASSERT_TRUE(one);
  EXPECT_EQ(one->path, "/tmp/a.txt");
  EXPECT_FALSE(one->filename);
  EXPECT_FALSE(one->mime_type);

  auto list = parse_party_attachments(R"([{"path":"a","filename":"A.txt","mime_type":"text/plain"},["b",null,null],{"path":"c","size":3}])");
  ASSERT_TRUE(list) << list.error().to_string();
  EXPECT_EQ(*list, (std::vector<PartyAttachmentInput>{{"a", "A.txt", "text/plain"}, {"b"}, {"c"}}));
  auto empty = parse_party_attachments("[]");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());

  EXPECT_EQ(error_of(parse_party_attachments(R"([{"path":"a"},{"filename":"b"}])")), "missing field `path` at line 1 column 30");
  // A wrong outer type is reported with column 0, before anything inside the value is looked at.
  EXPECT_EQ(error_of(parse_party_attachments(R"({"path":"a"})")), "invalid type: map, expected a sequence at line 1 column 0");
  EXPECT_EQ(error_of(parse_party_attachments(R"([{"path":7}])")),
            "field `path`: invalid type: integer `7`, expected a string at line 1 column 10");
}

// The roster store takes the input records themselves; what a client left out gets the defaults.
TEST(InputRecords, RosterStoreTakesTheRecords) {
  testing_support::TempDir dir;
  auto pool = KivoDbPool::open(dir / "kivo.db", 1);
  ASSERT_TRUE(pool) << pool.error().to_string();
  auto db = pool->get();
  ASSERT_TRUE(db);

  auto config = parse_create_agent_config(R"({"name":"Ada","avatar_ref":"a.png","evolution_tier":5})");
  ASSERT_TRUE(config);
  auto a = roster::create_agent_full(*db, *config);
  ASSERT_TRUE(a) << a.error().to_string();
  // None of these values were in the JSON: absent optionals become level 1, xp 0, no tint and a
  // default provider. The tier of 5 that was sent never reaches the store, because the record has
  // no such field, so the row has 1.
  EXPECT_EQ(a->level, 1);
  EXPECT_EQ(a->xp, 0.0);
  EXPECT_FALSE(a->avatar_tintable);
  EXPECT_EQ(a->provider_id, "ambrel");
  EXPECT_EQ(a->evolution_tier, 1);

  auto edit = parse_update_agent_config(R"({"id":")" + a->id + R"(","name":"Bo","avatar_ref":"b.png","level":3,"xp":2.5,)"
                                        R"("avatar_tintable":true,"provider_id":"openai","backend_model":"m"})");
  ASSERT_TRUE(edit);
  auto u = roster::update_agent_full(*db, *edit);
  ASSERT_TRUE(u) << u.error().to_string();
  EXPECT_EQ(u->name, "Bo");
  EXPECT_EQ(u->level, 3);
  EXPECT_EQ(u->xp, 2.5);
  EXPECT_TRUE(u->avatar_tintable);
  EXPECT_EQ(u->provider_id, "openai");
  EXPECT_EQ(u->backend_model, "m");

  auto target = parse_compute_target_config(R"({"name":"Box","port":11434,"status":" "})");
  ASSERT_TRUE(target);
  auto t = roster::create_compute_target(*db, *target);
  ASSERT_TRUE(t) << t.error().to_string();
  EXPECT_EQ(t->port, 11434);
  // A status of one space counts as missing and gets the default, just like the auth_type that was
  // not sent at all.
  EXPECT_EQ(t->status, "disconnected");
  EXPECT_EQ(t->auth_type, "none");
}

}  // namespace core_db_test
