/*
 * Checks how records travel between SQLite rows, C++ structs and JSON. The RecordJson tests need
 * no database: they fill structs by hand and compare the exact JSON, including key order, nulls
 * and number form. The RowRead tests share a fixture that opens a real database, run a SELECT and
 * pass its first row to a reader, which returns either a record or an error with a fixed text. The
 * last test covers the connection wrapper that the others rely on: binding, transactions and
 * cached statements.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>

#include "core/db/party/records.hpp"
#include "core/db/pool.hpp"
#include "core/db/records.hpp"
#include "testing/temp_dir.hpp"

namespace core_db_test {

using namespace kivo::db;

namespace {
// Lists the keys in the order the serializer added them. This works because ordered_json keeps
// insertion order, where the plain json type would sort them by name.
std::vector<std::string> keys(const nlohmann::ordered_json& j) {
  std::vector<std::string> out;
  for (auto it = j.begin(); it != j.end(); ++it) out.push_back(it.key());
  return out;
}
}  // namespace

TEST(RecordJson, ExactTextForEachRecord) {
  // Fields left out here keep the struct's own defaults, so the expected text also pins those:
  // evolution_tier and level come out as 1, source_provider-like optionals such as model_id as
  // null. An xp of zero is written 0.0, not 0.
  Agent a{.id = "a1", .name = "Ada", .avatar_ref = "", .xp = 0.0, .source = "user", .provider_id = "ambrel",
          .created_at = "c", .updated_at = "u"};
  // Only the two changed fields are compared in its case, joined by a space as "2 12.5".
  Agent slotted = a;
  slotted.party_slot = 2;
  slotted.xp = 12.5;
  // The seed is 2^53 + 1, the first whole number a double cannot hold. If it passed through a
  // double on its way to JSON it would come out as 9007199254740992.
  AgentLoadout l{.id = "l", .agent_id = "a1", .name = "Default", .is_active = true, .temperature = 0.7, .seed = 9007199254740993,
                 .reasoning = false, .created_at = "c", .updated_at = "u"};
  HarnessDefinition h{.id = "h", .name = "H", .binary_name = "hb", .transport = "websocket", .default_args = {"--x"},
                      .created_at = "c", .updated_at = "u"};
  HarnessDefinition ht = h;
  // An empty argument list must become [] and not null. Its case joins the nested transport config
  // and this list into one string, hence the [] right after the closing brace.
  ht.default_args = {};
  ht.transport_config = HarnessTransportConfig{.id = "h", .host = "127.0.0.1", .port = 4000};
  // The options text is parsed into a JSON value and written out as part of the record, so its
  // extra spaces are gone in the result: ["x",{"y":1}].
  HarnessSettingSchema s{.id = "s", .harness_id = "h", .key = "a.b", .label = "L", .setting_type = "select",
                         .options = parse_setting_options(std::string(R"([ "x", {"y": 1} ])")), .position = 3};
  McpEnvVar ev{.id = 5, .mcp_id = "m", .name = "TOKEN", .is_secret = true, .ordering = 1};
  // The opposite of the options above: pending_update holds JSON but is treated as plain text, so
  // it stays a string and its quotes are escaped.
  PendingAgentUpdate p{.agent_id = "a1", .pending_update = R"({"name":"N"})"};
  // The two ports are not set here; 8000 and 20241 in the expected text are defaults of the
  // struct.
  TunnelConfig t{.username = "u", .tunnel_token = "", .enabled = true};

  struct Case {
    std::string got;
    std::string want;
  };
  // Whole texts are compared rather than parsed values, since parsing would hide a changed key
  // order or number form. The last two cases cover lists: one with a record, and an empty one that
  // must give [].
  for (const Case& c : std::vector<Case>{
           {to_json_text(a),
            R"({"id":"a1","name":"Ada","avatar_ref":"","accent_color":null,"evolution_tier":1,"level":1,"xp":0.0,"avatar_tintable":false,"source":"user","party_slot":null,"provider_id":"ambrel","backend_model":null,"backend_endpoint":null,"model_id":null,"harness_id":null,"created_at":"c","updated_at":"u"})"},
           {nlohmann::ordered_json::parse(to_json_text(slotted)).at("party_slot").dump() + " " + to_json(slotted).at("xp").dump(),
            "2 12.5"},
           {to_json_text(l),
            R"({"id":"l","agent_id":"a1","name":"Default","is_active":true,"temperature":0.7,"max_tokens":null,"top_p":null,"top_k":null,"min_p":null,"frequency_penalty":null,"presence_penalty":null,"repetition_penalty":null,"repetition_context_size":null,"stop_sequences":null,"seed":9007199254740993,"reasoning":false,"reasoning_effort":null,"system_prompt":null,"created_at":"c","updated_at":"u"})"},
           {to_json_text(h),
            R"({"id":"h","name":"H","description":null,"binary_name":"hb","transport":"websocket","default_args":["--x"],"backend_locked":false,"homepage_url":null,"config_file_path":null,"config_format":null,"configured_binary_path":null,"transport_config":null,"created_at":"c","updated_at":"u"})"},
           {to_json(ht).at("transport_config").dump() + to_json(ht).at("default_args").dump(),
            R"({"id":"h","host":"127.0.0.1","port":4000,"protocol":null,"launch_command":null,"detection_strategy":null}[])"},
           {to_json_text(s),
            R"({"id":"s","harness_id":"h","key":"a.b","label":"L","setting_type":"select","options":["x",{"y":1}],"default_value":null,"description":null,"section":null,"position":3})"},
           {to_json_text(ev),
            R"({"id":5,"mcp_id":"m","name":"TOKEN","description":null,"is_required":false,"is_secret":true,"default_value":null,"ordering":1,"created_at":null,"updated_at":null})"},
           {to_json_text(p), R"({"agent_id":"a1","pending_update":"{\"name\":\"N\"}"})"},
           {to_json_text(t),
            R"({"username":"u","tunnel_token":"","local_port":8000,"metrics_port":20241,"enabled":true,"created_at":null,"updated_at":null})"},
           {to_json_text(std::vector<Format>{{"f", "F", std::nullopt}}), R"([{"id":"f","name":"F","description":null}])"},
           {to_json_text(std::vector<LoadoutSkill>{}), "[]"},
       }) {
    EXPECT_EQ(c.got, c.want);
  }
}

TEST(RecordJson, NumberForms) {
  Agent a{.xp = 1.0};
  // A whole number in a double field keeps its decimal part, so a reader can still see that the
  // field is not an integer.
  EXPECT_EQ(to_json(a).at("xp").dump(), "1.0");
  a.xp = 0.1;
  EXPECT_EQ(to_json(a).at("xp").dump(), "0.1");
  a.xp = std::nan("");
  // JSON has no NaN. The JSON library would print a NaN number as null anyway, but is_null() holds
  // only if the serializer stored a real null, so checking the dumped text would prove less.
  EXPECT_TRUE(to_json(a).at("xp").is_null());
  party::Item it;
  it.importance = INFINITY;
  // Infinity has no JSON form either and is treated in the same way.
  EXPECT_TRUE(to_json(it).at("importance").is_null());
}

TEST(RecordJson, DefaultArgsAndOptionsParsing) {
  EXPECT_EQ(parse_default_args(std::nullopt), std::vector<std::string>{});
  EXPECT_EQ(parse_default_args(std::string("not json")), std::vector<std::string>{});
  // One member that is not a string discards the complete list; "a" is not kept on its own.
  EXPECT_EQ(parse_default_args(std::string(R"(["a", 1])")), std::vector<std::string>{});
  // Valid JSON of the wrong shape counts the same as text that does not parse: no arguments and no
  // error.
  EXPECT_EQ(parse_default_args(std::string(R"({"a": "b"})")), std::vector<std::string>{});
  EXPECT_EQ(parse_default_args(std::string(R"(["a","b"])")), (std::vector<std::string>{"a", "b"}));
  // Options that do not parse give no value at all, whereas default arguments fall back to an
  // empty list.
  EXPECT_EQ(parse_setting_options(std::string("{bad")), std::nullopt);
}

TEST(RecordJson, PartyRecordKeysAndEmbeddedJsonText) {
  party::Conversation c{.id = "c", .metadata = R"({"moderator":true})", .created_at = "t", .updated_at = "t"};
  auto j = to_json(c);
  // The vectors are compared in order, so moving a field in the serializer fails here even though
  // the JSON means the same.
  EXPECT_EQ(keys(j), (std::vector<std::string>{"id", "parent_id", "title", "visibility", "pinned", "archived", "source_provider",
                                               "source_id", "summary", "summary_up_to", "metadata", "message_count",
                                               "last_message_at", "created_at", "updated_at"}));
  // Metadata is passed on as text and not as a nested object, which is why the dump has outer
  // quotes and escaped inner ones.
  EXPECT_EQ(j.at("metadata").dump(), R"("{\"moderator\":true}")");
  party::Item it{.id = "i", .conversation_id = "c", .sequence_number = 3, .item_type = party::ItemType::tool_call_output,
                 .role = party::ItemRole::tool, .created_at = "t"};
  // include_in_context was not set above, so the true in this text is the struct's default; the
  // enums are written by their names.
  EXPECT_EQ(to_json_text(it),
            R"({"id":"i","conversation_id":"c","sequence_number":3,"item_type":"tool_call_output","status":null,"role":"tool","author_id":null,"content":null,"call_id":null,"name":null,"arguments":null,"output":null,"parent_id":null,"branch_id":null,"include_in_context":true,"importance":null,"source_provider":null,"source_id":null,"metadata":null,"created_at":"t"})");
  party::SearchResult r{.message = it, .snippet = "<<x>>"};
  // The found item sits whole under "message" instead of having its fields mixed with those of the
  // search result.
  EXPECT_EQ(keys(to_json(r)), (std::vector<std::string>{"message", "conversation_title", "snippet"}));
  party::ConversationParticipant p{.id = "p", .conversation_id = "c", .role = "participant", .kind = party::ParticipantKind::self, .joined_at = "t"};
  EXPECT_EQ(to_json_text(p),
            R"({"id":"p","conversation_id":"c","role":"participant","kind":"self","agent_id":null,"parent_participant_id":null,"display_name":null,"provider":null,"model_name":null,"config_overrides":null,"joined_at":"t","left_at":null})");
  party::MessageAttachment a{.id = "a", .message_id = "i", .idx = 2, .kind = "image"};
  EXPECT_EQ(keys(to_json(a)), (std::vector<std::string>{"id", "message_id", "idx", "kind", "mime_type", "filename", "content_sha", "url", "caption"}));
  EXPECT_EQ(to_json(party::ParticipantKind::imported).dump(), R"("imported")");
}

// Reading rows back: the strict readers, the enum parsing and the failure texts.
class RowRead : public ::testing::Test {
 protected:
  // If an assertion fails here GoogleTest skips the test body, so the tests can use db without
  // checking it. The stored 'HIDDEN' and 'Agent' are spellings that the enum parsers do not know.
  void SetUp() override {
    auto p = KivoDbPool::open(dir / "kivo.db", 1);
    ASSERT_TRUE(p) << p.error().to_string();
    pool.emplace(std::move(*p));
    db.emplace(std::move(*pool->get()));
    ASSERT_TRUE(c().exec(
        "INSERT INTO conversations(id, visibility, metadata, created_at, updated_at) VALUES ('c', 'HIDDEN', '{\"a\":1}', 't1', 't2');"
        "INSERT INTO conversation_participants(id, conversation_id, kind, joined_at) VALUES ('p', 'c', 'Agent', 'j');"));
  }
  Connection& c() { return db->conn(); }
  // Runs the query, moves to its first row and lets the reader turn that row into a record. The
  // statement ends with this function, so the result must own its data. The query has to give at
  // least one row, and only that row is read.
  template <class F>
  auto read_one(std::string_view sql, F reader) {
    auto st = c().prepare(sql);
    EXPECT_TRUE(st) << c().last_error().message;
    EXPECT_TRUE(*st->step());
    return reader(*st, 0);
  }
  // Members are destroyed in reverse order: the connection goes back first, then the pool closes,
  // and the folder is removed last, when no file in it is in use.
  testing_support::TempDir dir;
  // Optional because opening can fail, and that is checked in SetUp rather than in a constructor.
  std::optional<KivoDbPool> pool;
  std::optional<KivoDb> db;
};

TEST_F(RowRead, ConversationAndParticipantRoundTrip) {
  auto conv = read_one("SELECT * FROM conversations", party::conversation_from_row);
  ASSERT_TRUE(conv) << conv.error().message;
  // The stored text is 'HIDDEN'. An unknown visibility falls back to normal, so one odd value does
  // not make the conversation unreadable.
  EXPECT_EQ(conv->visibility, party::Visibility::normal);
  EXPECT_EQ(conv->metadata, R"({"a":1})");
  // SetUp does not give a source_provider, so this value comes from a default.
  EXPECT_EQ(conv->source_provider, "kivo");
  auto seat = read_one("SELECT * FROM conversation_participants", party::participant_from_row);
  ASSERT_TRUE(seat);
  // The stored 'Agent' is not recognised and becomes imported. Item types and roles are stricter:
  // unknown text there is an error, as FailureTexts shows.
  EXPECT_EQ(seat->kind, party::ParticipantKind::imported);
  EXPECT_EQ(seat->role, "participant");
}

TEST_F(RowRead, ItemsWriteAndReadBackEqual) {
  ASSERT_TRUE(c().execute(
      "INSERT INTO items(id, conversation_id, type, sequence_number, status, role, content, include_in_context, importance, metadata, created_at) "
      "VALUES ('i', 'c', 'mcp_call', 7, 'pending', 'assistant', 'x', 2, 0.5, '{}', 't')"));
  // Naming the columns through kItemColumns fixes their order, which matters because the reader
  // goes by position.
  auto it = read_one(std::string("SELECT ") + std::string(party::kItemColumns) + " FROM items", party::item_from_row);
  ASSERT_TRUE(it) << it.error().message;
  // The stored include_in_context is 2 and reads as true, so a value other than 0 or 1 is
  // accepted. Columns the INSERT left out are expected at the struct's defaults.
  party::Item want{.id = "i", .conversation_id = "c", .sequence_number = 7, .item_type = party::ItemType::mcp_call, .status = "pending",
                   .role = party::ItemRole::assistant, .content = "x", .include_in_context = true, .importance = 0.5,
                   .metadata = "{}", .created_at = "t"};
  EXPECT_EQ(*it, want);
}

TEST_F(RowRead, FailureTexts) {
  struct Case {
    std::string sql;
    std::string error;
  };
  // Builds a row of 20 values in the order of the item columns, with the type at index 3 and the
  // role at index 5, and needs no table to do so.
  auto item_sql = [](std::string type, std::string role) {
    return "SELECT 'i', 'c', 1, '" + type + "', NULL, '" + role + "', NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, 1, NULL, NULL, NULL, NULL, 't'";
  };
  // In the first case both type and role are wrong, and the type is reported because columns are
  // read from left to right and the first failure ends the read. The last two rows have just three
  // columns, which is enough since reading stops at or before index 2. The AS names are there
  // because the message quotes the column's name.
  for (const Case& k : std::vector<Case>{
           {item_sql("Message", "User"), "Conversion error from type Text at index: 3, Unknown item type: Message"},
           {item_sql("message", "User"), "Conversion error from type Text at index: 5, Unknown item role: User"},
           {"SELECT NULL AS id, 'c', 1", "Invalid column type Null at index: 0, name: id"},
           {"SELECT 'i', 'c', 'x' AS sequence_number", "Invalid column type Text at index: 2, name: sequence_number"},
       }) {
    auto r = read_one(k.sql, party::item_from_row);
    ASSERT_FALSE(r) << k.sql;
    EXPECT_EQ(r.error().message, k.error);
  }
  // The value at index 11 is 2^32, one more than 32 bits can hold. It must be refused; cut down to
  // 32 bits it would silently become 0.
  auto conv = read_one("SELECT 'c', NULL, NULL, 'normal', 0, 0, 'kivo', NULL, NULL, NULL, NULL, 4294967296, NULL, 't', 't'",
                       party::conversation_from_row);
  ASSERT_FALSE(conv);
  EXPECT_EQ(conv.error().message, "Integer 4294967296 out of range at index 11");
  // A NULL kind is an error, although unknown text in the same column is not.
  auto seat = read_one("SELECT 'p', 'c', 'participant', NULL AS kind, NULL, NULL, NULL, NULL, NULL, NULL, 'j', NULL",
                       party::participant_from_row);
  ASSERT_FALSE(seat);
  EXPECT_EQ(seat.error().message, "Invalid column type Null at index: 3, name: kind");
  // A blob is not accepted where text is expected, even one of a single byte.
  auto blob = read_one("SELECT x'00' AS id, 'a', 'b', 'c', 'd', 'e', 'f'", party::reaction_from_row);
  ASSERT_FALSE(blob);
  EXPECT_EQ(blob.error().message, "Invalid column type Blob at index: 0, name: id");
}

TEST_F(RowRead, WrapperBasics) {
  // Bound parameters only: text that looks like SQL is stored as text.
  std::string evil = "x'); DROP TABLE agents; --";
  ASSERT_TRUE(c().execute("INSERT INTO agents(id, name) VALUES (?, ?)", "e", evil));
  EXPECT_EQ(**c().query_value<std::string>("SELECT name FROM agents WHERE id = ?", "e"), evil);
  // A query that finds no row is not a failure: the result is good and the optional inside it is
  // empty, so just one * is used here.
  EXPECT_FALSE(*c().query_value<std::string>("SELECT name FROM agents WHERE id = ?", "none"));
  // One statement per prepare.
  auto two = c().prepare("SELECT 1; SELECT 2");
  // Text after the first statement is refused instead of being silently ignored; a trailing
  // comment, as in the next check, is allowed.
  ASSERT_FALSE(two);
  EXPECT_TRUE(c().prepare("SELECT 1; -- done\n"));
  // Transactions roll back unless committed.
  {
    auto tx = c().transaction(TxKind::Immediate);
    ASSERT_TRUE(tx);
    // Runs inside the open transaction. The block then ends without a commit, so the agent
    // inserted above must come back, giving the count of 1 below.
    ASSERT_TRUE(c().execute("DELETE FROM agents"));
  }
  EXPECT_EQ(**c().query_value<int64_t>("SELECT COUNT(*) FROM agents"), 1);
  {
    auto tx = c().transaction();
    ASSERT_TRUE(c().execute("DELETE FROM agents"));
    ASSERT_TRUE(tx->commit());
  }
  EXPECT_EQ(**c().query_value<int64_t>("SELECT COUNT(*) FROM agents"), 0);
  // A cached statement in use is not handed out twice.
  auto s1 = c().prepare_cached("SELECT ?");
  // Same text as s1, which is still alive. If both shared one statement, binding and stepping the
  // second would destroy the row the first is standing on.
  auto s2 = c().prepare_cached("SELECT ?");
  ASSERT_TRUE(s1 && s2);
  EXPECT_NE(s1->raw(), s2->raw());
  // An empty optional is bound as NULL, which the last check reads back as an empty optional.
  ASSERT_TRUE(s1->bind_all(int64_t{1}) && s2->bind_all(std::optional<std::string>{}));
  EXPECT_TRUE(*s1->step() && *s2->step());
  EXPECT_EQ(*s1->get<int32_t>(0), 1);
  EXPECT_EQ(*s2->get<std::optional<int32_t>>(0), std::nullopt);
}

}  // namespace core_db_test
