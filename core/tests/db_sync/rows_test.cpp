/*
 * Feeds JSON text to the registry sync readers and checks both the records that come out and the
 * exact error text when reading fails. A whole answer goes through decode_registry_sync_response,
 * which fills one list of rows per known key, while a single row goes through read_row_text with
 * the reader for its type. A row may be an object or an array of its values in declared order.
 * Errors name a line and column, so adding even a space to an input can move the expected number.
 * The last test goes the other way, from a roster record to JSON text.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/db/sync/rows.hpp"
#include "fixture.hpp"

namespace core_db_sync_test {

using namespace kivo::db::sync;

namespace {

using sync_test::fixture;

// The error text of decoding `text`, or "ok".
std::string decode_error(std::string_view text) {
  auto r = decode_registry_sync_response(text);
  return r ? std::string("ok") : r.error().to_string();
}

// Reads one row with no answer around it, so columns count from the row's own first character:
// `{"accent_color":"x"}` fails at column 20, its closing brace. F is deduced from the reader
// passed in, which lets rows of different types end up as plain strings in one table.
template <class F>
std::string row_error(std::string_view text, F reader) {
  auto r = read_row_text(text, reader);
  return r ? std::string("ok") : r.error().to_string();
}

}  // namespace

// Sizes are asserted before any row is indexed, because a failed ASSERT leaves the test while a
// failed EXPECT would carry on and index past the end of a short list.
TEST(SyncRows, WholeFixtureReadsIntoRecords) {
  auto r = decode_registry_sync_response(fixture("full_response.json"));
  ASSERT_TRUE(r) << r.error().to_string();
  ASSERT_EQ(r->formats.size(), 1u);
  EXPECT_EQ(r->formats[0], (FormatRow{"forum", "Forum", "Open floor", "2025-01-01T00:00:00Z", "2025-01-02T00:00:00Z"}));
  ASSERT_EQ(r->format_roles.size(), 1u);
  // Nested JSON is held as text, not as a parsed tree, so the comparison is on exact characters:
  // key order, spacing and the form of a number such as 1.5 all count.
  EXPECT_EQ(r->format_roles[0].permissions, R"({"gate":true,"weight":1.5})");
  EXPECT_EQ(r->format_roles[0].max_count, 1);
  ASSERT_EQ(r->compute_providers.size(), 2u);
  EXPECT_EQ(r->compute_providers[1].category, "cloud");
  EXPECT_EQ(r->compute_providers[1].position, 0);
  ASSERT_EQ(r->compute_access_modes.size(), 1u);
  EXPECT_EQ(r->compute_access_modes[0].api_format, "chat_completions");
  EXPECT_EQ(r->compute_access_modes[0].auth_type, "api_key");
  EXPECT_EQ(r->compute_access_modes[0].default_port, 443);
  ASSERT_EQ(r->model_versions.size(), 2u);
  EXPECT_EQ(r->model_versions[0].capabilities, R"({"vision":true,"tools":["a","b"]})");
  EXPECT_EQ(r->model_versions[0].context_window, 400000);
  EXPECT_FALSE(r->model_versions[1].capabilities);
  ASSERT_EQ(r->model_catalog.size(), 1u);
  EXPECT_EQ(r->model_catalog[0].pricing_input, 3.0);
  EXPECT_FALSE(r->model_catalog[0].pricing_per_image);  // null gives none
  EXPECT_EQ(r->model_catalog[0].request_config, R"({"max_tokens":1024})");
  ASSERT_EQ(r->harnesses.size(), 1u);
  EXPECT_EQ(r->harnesses[0].default_args, R"(["--print","--verbose"])");
  EXPECT_EQ(r->harnesses[0].backend_locked, true);
  ASSERT_EQ(r->harness_transport_config.size(), 1u);
  EXPECT_EQ(r->harness_transport_config[0],
            (HarnessTransportConfigRow{"claude-code", "127.0.0.1", 8765, "ws", "claude serve --port 8765", "which"}));
  ASSERT_EQ(r->harness_settings_schema.size(), 1u);
  EXPECT_EQ(r->harness_settings_schema[0].position, 0);
  ASSERT_EQ(r->master_roster.size(), 2u);
  EXPECT_EQ(r->master_roster[0].xp, 120.0);
  // The field is optional, so comparing with false demands a value that was given as false. The
  // EXPECT_FALSE on the second agent's field below asks for something else: that no value is there
  // at all.
  EXPECT_EQ(r->master_roster[0].changed, false);
  EXPECT_EQ(r->master_roster[0].default_config, R"({"temperature":0.7})");
  // The array form, in declared order.
  EXPECT_EQ(r->master_roster[1].id, "agent-bo");
  EXPECT_EQ(r->master_roster[1].model_version_id, "gpt-5-mini");
  EXPECT_EQ(r->master_roster[1].custom_model, "bo-custom");
  EXPECT_FALSE(r->master_roster[1].changed);
  ASSERT_EQ(r->default_assignments.size(), 1u);
  // The time keeps the offset it was written with; the reader does not turn it into UTC.
  EXPECT_EQ(r->default_assignments[0].updated_at, "2025-01-06T12:00:00+02:00");
  ASSERT_EQ(r->mcps.size(), 1u);
  // This column travels as a JSON string that happens to contain an array. A real array in its
  // place is refused with `expected a string`, as the row reader cases further down show.
  EXPECT_EQ(r->mcps[0].transport_args, R"(["-y","gh-mcp"])");
  EXPECT_TRUE(r->mcps[0].recommended);
  ASSERT_EQ(r->mcp_env_vars.size(), 1u);
  EXPECT_EQ(r->mcp_env_vars[0].id, 7);
  EXPECT_TRUE(r->mcp_env_vars[0].is_secret);
}

TEST(SyncRows, EmptyObjectAndUnknownKeysGiveFourteenEmptyLists) {
  // The last text is an empty array with blanks around it: the answer itself may take the array
  // form, and lists that are absent become empty ones just as with missing keys. Equality with a
  // default-built response covers all the lists at once.
  for (std::string_view text : {"{}", R"({"other": {"deep": [1, 2, {"x": null}]}, "also": 5})", " [] "}) {
    auto r = decode_registry_sync_response(text);
    ASSERT_TRUE(r) << text << ": " << r.error().to_string();
    EXPECT_EQ(*r, RegistrySyncResponse{}) << text;
  }
}

struct BrokenCase {
  const char* what;
  // Owned strings rather than literals, since the deep nesting case is built at run time.
  std::string text;
  std::string error;
};

// Wraps n nested arrays in one object, so the total depth is n + 1: nested_arrays(2) gives
// `{"x":[[]]}`, which is three levels. The opening part takes five columns, so the nth bracket
// stands at column 5 + n.
std::string nested_arrays(int n) { return R"({"x":)" + std::string(n, '[') + std::string(n, ']') + "}"; }

// A short array is reported by the first position that has no default, not by how many values were
// given. The compute provider case gives four values, the fifth and sixth fall back to defaults,
// and the seventh is the first that may not be absent, hence `invalid length 6`.
TEST(SyncRows, BrokenResponsesFailWithTextLineAndColumn) {
  // The column tells where reading stopped. A missing field is noticed at the closing brace
  // (column 22 in the first case), a duplicate at the end of the repeated key (column 26), and a
  // scalar of the wrong type at its last character. A map or list of the wrong kind is refused
  // before its bracket is taken in, so `{"mcps":{}}` names column 8, the colon. In the depth case
  // the 127th bracket stands at column 5 + 127 = 132 and opens level 128.
  const BrokenCase cases[] = {
      {"missing", R"({"formats":[{"id":"f"}]})", "missing field `name` at line 1 column 22"},
      {"missing, first in declared order", R"({"model_families":[{"accent_color":"x"}]})", "missing field `id` at line 1 column 39"},
      {"missing on a later line", "{\"formats\": [\n  {\"name\": \"F\"}\n]}", "missing field `id` at line 2 column 15"},
      {"duplicate", R"({"formats":[{"id":"f","id":"f"}]})", "duplicate field `id` at line 1 column 26"},
      {"duplicate list", R"({"mcps":[],"mcps":[]})", "duplicate field `mcps` at line 1 column 17"},
      {"wrong type", R"({"formats":[{"id":5,"name":"x"}]})", "invalid type: integer `5`, expected a string at line 1 column 19"},
      {"list is null", R"({"mcps":null})", "invalid type: null, expected a sequence at line 1 column 12"},
      {"list is a map", R"({"mcps":{}})", "invalid type: map, expected a sequence at line 1 column 8"},
      {"element not a record", R"({"model_catalog":[5]})", "invalid type: integer `5`, expected struct ModelCatalogRow at line 1 column 19"},
      {"float for i32", R"({"compute_providers":[{"id":"p","name":"P","position":1.5}]})",
       "invalid type: floating point `1.5`, expected i32 at line 1 column 57"},
      {"string for f64",
       R"({"model_catalog":[{"model_version_id":"m","provider_id":"p","api_model_id":"a","pricing_input":"3"}]})",
       "invalid type: string \"3\", expected f64 at line 1 column 98"},
      {"null for defaulted", R"({"compute_providers":[{"id":"p","name":"P","category":null}]})",
       "invalid type: null, expected a string at line 1 column 58"},
      {"wrong value i32",
       R"({"model_versions":[{"id":"m","family_id":"f","display_name":"d","context_window":3000000000}]})",
       "invalid value: integer `3000000000`, expected i32 at line 1 column 91"},
      {"wrong value i64", R"({"mcp_env_vars":[{"id":9223372036854775808}]})",
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 42"},
      {"string id for i64", R"({"mcp_env_vars":[{"id":"7"}]})", "invalid type: string \"7\", expected i64 at line 1 column 26"},
      {"wrong length", R"({"model_families":[["a","b"]]})",
       "invalid length 2, expected struct ModelFamilyRow with 6 elements at line 1 column 28"},
      {"wrong length after defaults", R"({"compute_providers":[["p","P",null,null]]})",
       "invalid length 6, expected struct ComputeProviderRow with 10 elements at line 1 column 41"},
      {"array form too long", R"({"formats":[["a","b",null,null,null,7]]})", "trailing characters at line 1 column 37"},
      {"trailing comma", R"({"formats":[["a","b",null,null,null,]]})", "trailing comma at line 1 column 37"},
      {"trailing characters", R"({} x)", "trailing characters at line 1 column 4"},
      {"early end in object", R"({"formats":[{"id":"f")", "EOF while parsing an object at line 1 column 21"},
      {"early end in list", R"({"formats":[)", "EOF while parsing a list at line 1 column 12"},
      {"early end in string", R"({"formats":[{"id":"f)", "EOF while parsing a string at line 1 column 20"},
      {"early end before value", R"({"formats":)", "EOF while parsing a value at line 1 column 11"},
      {"depth 128", nested_arrays(127), "recursion limit exceeded at line 1 column 132"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_error(c.text), c.error) << c.what;
  // 127 levels in all are still read.
  EXPECT_EQ(decode_error(nested_arrays(126)), "ok");
}

TEST(SyncRows, RecordRulesOfTheRowReaders) {
  // The error is computed while the table is being built, so each entry can use a different reader
  // although the struct itself knows nothing of row types.
  struct Case {
    const char* what;
    std::string error;
    std::string expected;
  };
  // When several fields are missing, the first in declared order is named. Absent and null are
  // separate cases: a field with a default may be left out, yet null in its place is an error, as
  // with `position` and `recommended`. In the short arrays the reported length passes over a
  // defaulted position: twelve roster values give 13 because the thirteenth, `changed`, may be
  // absent. Numbers are checked against their type and nothing narrower, so port 65536 is read,
  // while level 2147483648 is one more than an i32 can hold.
  const Case cases[] = {
      {"family without id and name", row_error(R"({"accent_color":"x"})", read_model_family_row), "missing field `id` at line 1 column 20"},
      {"access mode with id twice", row_error(R"({"id":"a","id":"a"})", read_compute_access_mode_row),
       "duplicate field `id` at line 1 column 14"},
      {"assignment without updated_at", row_error(R"({"id":"a","scope":"s","role":"r","agent_id":"x"})", read_default_assignment_row),
       "missing field `updated_at` at line 1 column 48"},
      {"assignment without position and format", row_error(R"({"id":"a","scope":"s","role":"r","agent_id":"x","updated_at":"t"})",
                                                           read_default_assignment_row),
       "ok"},
      {"format role without position", row_error(R"({"id":"r","format_id":"f","role":"x","min_count":1})", read_format_role_row),
       "missing field `position` at line 1 column 51"},
      {"format role position 2.0", row_error(R"({"id":"r","format_id":"f","role":"x","min_count":1,"position":2.0})", read_format_role_row),
       "invalid type: floating point `2.0`, expected i32 at line 1 column 65"},
      {"setting with null position", row_error(R"({"id":"s","harness_id":"h","key":"k","label":"l","type":"t","position":null})",
                                               read_harness_setting_schema_row),
       "invalid type: null, expected i32 at line 1 column 75"},
      {"setting array of 9", row_error(R"(["s","h","k","l","t",null,null,null,null])", read_harness_setting_schema_row),
       "invalid length 10, expected struct HarnessSettingSchemaRow with 12 elements at line 1 column 41"},
      {"roster array of 12", row_error(R"(["a","A",null,null,null,null,null,null,null,null,null,null])", read_master_roster_row),
       "invalid length 13, expected struct MasterRosterRow with 15 elements at line 1 column 59"},
      {"roster level too large", row_error(R"({"id":"a","name":"A","level":2147483648})", read_master_roster_row),
       "invalid value: integer `2147483648`, expected i32 at line 1 column 39"},
      {"harness without binary_name", row_error(R"({"id":"h","name":"H","transport":"stdio"})", read_harness_row),
       "missing field `binary_name` at line 1 column 41"},
      {"transport port 65536 and harness_id", row_error(R"({"id":"h","host":"x","port":65536,"harness_id":"z"})",
                                                        read_harness_transport_config_row),
       "ok"},
      {"transport without host", row_error(R"({"id":"h"})", read_harness_transport_config_row), "missing field `host` at line 1 column 10"},
      {"mcp with null recommended", row_error(R"({"id":"m","name":"M","auth_type":"a","transport_type":"t","ordering":1,"recommended":null})", read_mcp_row),
       "invalid type: null, expected a boolean at line 1 column 89"},
      {"mcp args as array", row_error(R"({"id":"m","name":"M","auth_type":"a","transport_type":"t","ordering":1,"transport_args":["x"]})", read_mcp_row),
       "invalid type: sequence, expected a string at line 1 column 88"},
      {"mcp without auth_type", row_error(R"({"id":"m","name":"M","transport_type":"t","ordering":1})", read_mcp_row),
       "missing field `auth_type` at line 1 column 55"},
      {"mcp array of 12", row_error(R"(["m","M",null,null,null,null,null,"a","t",null,null,null])", read_mcp_row),
       "invalid length 13, expected struct McpRow with 16 elements at line 1 column 57"},
      {"env var without is_secret", row_error(R"({"id":1,"mcp_id":"m","name":"N","is_required":true,"ordering":0})", read_mcp_env_var_row),
       "missing field `is_secret` at line 1 column 64"},
      {"env var without id and mcp_id", row_error(R"({"name":"N"})", read_mcp_env_var_row), "missing field `id` at line 1 column 12"},
      {"family as a string", row_error(R"("gpt")", read_model_family_row), "invalid type: string \"gpt\", expected struct ModelFamilyRow at line 1 column 5"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error, c.expected) << c.what;
}

TEST(SyncRows, OptionalDefaultedAndJsonValues) {
  // Keys may come in any order, and an unknown key is skipped together with whatever is nested in
  // it, here a list holding a map.
  auto fam = read_row_text(R"({"display_name":"G","id":"g","accent_color":null,"extra":{"a":[1,{"b":2}]}})", read_model_family_row);
  ASSERT_TRUE(fam) << fam.error().to_string();
  EXPECT_EQ(*fam, (ModelFamilyRow{"g", "G", {}, {}, {}, {}}));

  auto fam_array = read_row_text(R"(["g","G",null,"#fff",null,"2025-01-01T00:00:00Z"])", read_model_family_row);
  ASSERT_TRUE(fam_array);
  EXPECT_EQ(fam_array->accent_color, "#fff");

  // An empty object is still a value and is kept as the text `{}`; only null, in the next row,
  // leaves the column without one.
  auto caps = read_row_text(R"({"id":"m","family_id":"f","display_name":"d","capabilities":{}})", read_model_version_row);
  ASSERT_TRUE(caps);
  EXPECT_EQ(caps->capabilities, "{}");
  auto caps_null = read_row_text(R"({"id":"m","family_id":"f","display_name":"d","capabilities":null})", read_model_version_row);
  ASSERT_TRUE(caps_null);
  EXPECT_FALSE(caps_null->capabilities);

  // A whole number is accepted where a floating point one is expected, so 7 becomes 7.0, though
  // the quoted number in the broken responses is not. A null `changed` is allowed because that
  // field can be without a value.
  auto roster = read_row_text(R"({"id":"a","name":"A","xp":7,"changed":null})", read_master_roster_row);
  ASSERT_TRUE(roster);
  EXPECT_EQ(roster->xp, 7.0);
  EXPECT_FALSE(roster->changed);

  // Leaving `recommended` out gives false, whereas an explicit null is refused.
  auto mcp = read_row_text(R"({"id":"m","name":"M","auth_type":"a","transport_type":"t","ordering":1})", read_mcp_row);
  ASSERT_TRUE(mcp);
  EXPECT_FALSE(mcp->recommended);
  // 16 values in order read like the object form.
  auto mcp_array = read_row_text(R"(["m","M",null,null,null,null,null,"a","t",null,"npx","[]",true,3,null,null])", read_mcp_row);
  ASSERT_TRUE(mcp_array) << mcp_array.error().to_string();
  EXPECT_EQ(mcp_array->transport_command, "npx");
  EXPECT_TRUE(mcp_array->recommended);
  // This is the fourteenth value, right after `recommended`; a reader that lost or added a
  // position earlier in the array would not find 3 here.
  EXPECT_EQ(mcp_array->ordering, 3);
}

// Columns without a value are written as null rather than left out, so the set of keys does not
// depend on what the record holds.
TEST(SyncRows, PendingUpdateTextHasAllFifteenKeysInOrder) {
  MasterRosterRow only_names{.id = "a", .name = "A"};
  EXPECT_EQ(pending_update_text(only_names),
            R"({"id":"a","name":"A","family_id":null,"model_version_id":null,"level":null,"xp":null,"avatar_url":null,)"
            R"("accent_color":null,"avatar_tintable":null,"default_config":null,"custom_model":null,"harness_id":null,)"
            R"("changed":null,"created_at":null,"updated_at":null})");
  // The stored configuration is put in as JSON, not as a quoted string, and `z` stays ahead of
  // `a`, so its keys must not be sorted on the way. False is a value like any other and must not
  // come out as null, and 120.0 keeps its fraction, which marks it as a floating point number.
  MasterRosterRow full{.id = "a", .name = "A", .level = 2, .xp = 120.0, .avatar_tintable = false,
                       .default_config = R"({"z":1,"a":[true]})", .changed = true};
  const std::string text = pending_update_text(full);
  EXPECT_NE(text.find(R"("level":2,"xp":120.0,)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("avatar_tintable":false,"default_config":{"z":1,"a":[true]},)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("changed":true,)"), std::string::npos) << text;
}

}  // namespace core_db_sync_test
