/*
 * Feeds registry answers through a sync and checks what is written, kept, offered to the user or
 * removed. decode turns JSON text into an answer, apply writes it to the test database and returns
 * counters, and the tests read rows back with SQL or the helpers of the fixture class. An answer
 * applied with a since timestamp is incremental, one without is full and may prune. Besides the
 * database, the tests share a credential store for secrets, a content folder for avatars and a
 * local HTTP backend that serves them. Several tests apply more than once, and the later steps
 * depend on the rows left by the earlier ones.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/ids.hpp"
#include "core/db/harness/harnesses.hpp"
#include "core/db/harness/mcp_catalogue.hpp"
#include "core/db/roster/agents.hpp"
#include "core/db/roster/catalogue.hpp"
#include "core/db/sync/harness_proposals.hpp"
#include "fixture.hpp"

namespace core_db_sync_test {

using namespace kivo::db;
using namespace kivo::db::sync;
using sync_test::decode;
using sync_test::fixture;
using sync_test::SyncDb;
using J = nlohmann::json;

namespace {

class Apply : public SyncDb {
 protected:
  // A failed read and a missing agent both come back as nullopt, but only the failed read marks
  // the test as failed. Tests can therefore assert absence on the result.
  std::optional<Agent> agent(const std::string& id) {
    auto a = roster::get_agent(db(), id);
    EXPECT_TRUE(a);
    return a ? *a : std::nullopt;
  }
  // Returns a null JSON value when nothing is offered. The stored text is parsed, so comparisons
  // with the result do not depend on the order of members.
  J proposal(const std::string& harness_id) {
    auto p = get_harness_proposal(db(), harness_id);
    EXPECT_TRUE(p);
    if (!p || !*p) return J();
    return J::parse((*p)->proposal);
  }
  // Creates a local agent whose colour, level and xp differ from what the registry rows in these
  // tests bring, which makes kept and overwritten values easy to tell apart. Returns its generated
  // id, or an empty string after a failed creation.
  std::string user_agent(const std::string& name) {
    auto a = roster::create_agent_full(db(), roster::AgentFields{.name = name, .accent_color = "#000000", .level = 9, .xp = 1.0,
                                                                  .provider_id = "openai", .backend_model = "mine"});
    EXPECT_TRUE(a);
    return a ? a->id : std::string();
  }
};

}  // namespace

TEST_F(Apply, FixtureWithAllFourteenListsIsWritten) {
  auto r = apply(decode(fixture("full_response.json")));
  ASSERT_TRUE(r) << r.error().to_string();
  // The summary is compared as one compact string, so member names, their order and the null for
  // an unset last_checked_at are checked along with the counts.
  EXPECT_EQ(to_compact_json(*r),
            R"({"families_upserted":1,"models_upserted":2,"formats_synced":1,"format_roles_synced":1,"default_assignments_synced":1,)"
            R"("agents_upserted":2,"pending_updates_written":0,"avatars_provisioned":0,"last_sync":"2025-01-07T00:00:00+00:00",)"
            R"("last_checked_at":null})");

  EXPECT_EQ(count("SELECT COUNT(*) FROM formats"), 1);
  // Nested JSON values are stored as compact text in a single column, so they are compared as
  // strings here and in the capabilities, request_config, options and transport_args checks.
  EXPECT_EQ(value<std::string>("SELECT permissions FROM format_roles WHERE id = 'forum-mod'"), R"({"gate":true,"weight":1.5})");
  EXPECT_EQ(value<std::string>("SELECT active_mode_id FROM compute_providers WHERE id = 'openai'"), "openai-key");
  EXPECT_EQ(value<std::string>("SELECT source FROM compute_access_modes WHERE id = 'openai-key'"), "cdn");
  EXPECT_EQ(value<std::string>("SELECT category FROM compute_providers WHERE id = 'local'"), "cloud");
  // The first catalogue row of a model names its provider; a model without one is "registry".
  EXPECT_EQ(value<std::string>("SELECT provider FROM models WHERE id = 'gpt-5'"), "openai");
  EXPECT_EQ(value<std::string>("SELECT provider FROM models WHERE id = 'gpt-5-mini'"), "registry");
  EXPECT_EQ(value<std::string>("SELECT capabilities FROM models WHERE id = 'gpt-5'"), R"({"vision":true,"tools":["a","b"]})");
  EXPECT_EQ(value<double>("SELECT pricing_input FROM model_catalog WHERE model_version_id = 'gpt-5'"), 3.0);
  EXPECT_EQ(value<std::string>("SELECT request_config FROM model_catalog WHERE model_version_id = 'gpt-5'"), R"({"max_tokens":1024})");

  // The harness is stored without its command fields; they wait as a proposal.
  EXPECT_EQ(value<std::string>("SELECT binary_name FROM harnesses WHERE id = 'claude-code'"), "");
  EXPECT_EQ(count("SELECT COUNT(*) FROM harnesses WHERE id = 'claude-code' AND default_args IS NULL AND configured_binary_path IS NULL"), 1);
  // With no local row beforehand the port is written straight away and only launch_command is held
  // back. An existing transport row is treated differently, as the next test shows.
  EXPECT_EQ(count("SELECT COUNT(*) FROM harness_transport_config WHERE id = 'claude-code' AND launch_command IS NULL AND port = 8765"), 1);
  EXPECT_EQ(proposal("claude-code"), J::parse(R"({"binary_name":"claude","default_args":["--print","--verbose"],)"
                                              R"("configured_binary_path":"/opt/claude/bin/claude","launch_command":"claude serve --port 8765"})"));
  EXPECT_EQ(value<std::string>("SELECT options FROM harness_settings_schema WHERE id = 'cc-model'"), R"(["opus","sonnet"])");

  auto ada = agent("agent-ada");
  ASSERT_TRUE(ada);
  EXPECT_EQ(ada->source, "cdn");
  EXPECT_EQ(ada->provider_id, "openai");
  EXPECT_EQ(ada->backend_model, "gpt-5");  // a blank custom model counts as none
  EXPECT_EQ(ada->level, 3);
  EXPECT_EQ(ada->xp, 120.0);
  EXPECT_EQ(ada->party_slot, 1);
  auto bo = agent("agent-bo");
  ASSERT_TRUE(bo);
  EXPECT_EQ(bo->provider_id, "ambrel");
  EXPECT_EQ(bo->backend_model, "bo-custom");
  EXPECT_EQ(bo->level, 1);

  EXPECT_EQ(count("SELECT COUNT(*) FROM default_assignments WHERE source = 'cdn'"), 1);
  EXPECT_EQ(value<std::string>("SELECT transport_args FROM mcps WHERE id = 'github'"), R"(["-y","gh-mcp"])");
  // The secret default lives in the credential store, not in kivo.db.
  EXPECT_NE(value<std::string>("SELECT default_value FROM mcp_env_vars WHERE id = 7"), "sekret");
  // The key is derived from the id of the mcp_env_vars row. The result has two layers: the outer
  // one says whether the store could be read, the inner one whether a secret exists.
  auto secret = credentials_.get(harness::mcp_env_var_key(7));
  ASSERT_TRUE(secret && *secret);
  EXPECT_EQ(**secret, "sekret");

  // A second run seats nobody new and writes the same rows again.
  sql("UPDATE agents SET party_slot = NULL WHERE id = 'agent-ada'");
  // agent-ada had slot 1 after the first run and now has none, while agent-bo is seated. The next
  // apply must not put agent-ada back into the party.
  sql("UPDATE agents SET party_slot = 2 WHERE id = 'agent-bo'");
  ASSERT_TRUE(apply(decode(fixture("full_response.json"))));
  EXPECT_FALSE(agent("agent-ada")->party_slot);
}

TEST_F(Apply, HarnessCommandFieldsNeverOverwriteLocalValuesUntilAccepted) {
  // The local harness has its own binary, arguments and path but no config_file_path, and the
  // transport row below has no port, protocol or detection strategy. This covers both kinds of
  // local state: a value that differs and a value that is missing.
  sql("INSERT INTO harnesses (id, name, binary_name, transport, default_args, configured_binary_path) "
      "VALUES ('claude-code', 'Old', 'my-claude', 'stdio', '[\"--mine\"]', '/home/me/bin/claude')");
  sql("INSERT INTO harness_transport_config (id, host, launch_command) VALUES ('claude-code', '127.0.0.1', 'my-launcher')");
  ASSERT_TRUE(apply(decode(fixture("full_response.json"))));
  // The display name is not a protected field, so the registry's value replaces it directly.
  EXPECT_EQ(value<std::string>("SELECT name FROM harnesses WHERE id = 'claude-code'"), "Claude Code");
  EXPECT_EQ(value<std::string>("SELECT binary_name FROM harnesses WHERE id = 'claude-code'"), "my-claude");
  EXPECT_EQ(value<std::string>("SELECT default_args FROM harnesses WHERE id = 'claude-code'"), R"(["--mine"])");
  EXPECT_EQ(value<std::string>("SELECT configured_binary_path FROM harnesses WHERE id = 'claude-code'"), "/home/me/bin/claude");
  EXPECT_EQ(value<std::string>("SELECT launch_command FROM harness_transport_config WHERE id = 'claude-code'"), "my-launcher");
  // The stored transport row keeps its endpoint too: the registry's port, protocol and detection
  // strategy are offered beside the command fields.
  EXPECT_EQ(count("SELECT COUNT(*) FROM harness_transport_config WHERE id = 'claude-code' AND port IS NULL AND protocol IS NULL "
                  "AND detection_strategy IS NULL"),
            1);
  // Which file the harness's settings go to is the user's too.
  EXPECT_EQ(count("SELECT COUNT(*) FROM harnesses WHERE id = 'claude-code' AND config_file_path IS NULL"), 1);
  // Eight members wait: binary_name, default_args, configured_binary_path, config_file_path,
  // launch_command, port, protocol and detection_strategy. Columns that are NULL locally are
  // offered too, not filled in.
  EXPECT_EQ(proposal("claude-code").size(), 8u);

  // Accepting two members copies them and leaves the others offered.
  ASSERT_TRUE(accept_harness_proposal_fields(db(), credentials_, "claude-code", {"binary_name", "launch_command"}));
  // One accept call can write to two tables: binary_name belongs to harnesses, launch_command to
  // harness_transport_config.
  EXPECT_EQ(value<std::string>("SELECT binary_name FROM harnesses WHERE id = 'claude-code'"), "claude");
  EXPECT_EQ(value<std::string>("SELECT launch_command FROM harness_transport_config WHERE id = 'claude-code'"), "claude serve --port 8765");
  const J transport = J::parse(R"({"port":8765,"protocol":"ws","detection_strategy":"which"})");
  J rest = J::parse(
      R"({"default_args":["--print","--verbose"],"configured_binary_path":"/opt/claude/bin/claude","config_file_path":"~/.claude/settings.json"})");
  // The three transport members join the three harness members, which makes the six left of eight
  // after two were accepted.
  rest.update(transport);
  EXPECT_EQ(proposal("claude-code"), rest);

  // The same answer again offers only what still differs.
  ASSERT_TRUE(apply(decode(fixture("full_response.json"))));
  // binary_name and launch_command now equal the registry's values, so applying the answer again
  // does not bring them back into the proposal.
  EXPECT_EQ(proposal("claude-code"), rest);
  ASSERT_TRUE(accept_harness_proposal_fields(db(), credentials_, "claude-code", {"default_args", "configured_binary_path", "config_file_path"}));
  EXPECT_EQ(value<std::string>("SELECT config_file_path FROM harnesses WHERE id = 'claude-code'"), "~/.claude/settings.json");
  EXPECT_EQ(proposal("claude-code"), transport);
  ASSERT_TRUE(accept_harness_proposal_fields(db(), credentials_, "claude-code", {"port", "protocol", "detection_strategy"}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM harness_transport_config WHERE id = 'claude-code' AND port = 8765 AND protocol = 'ws' "
                  "AND detection_strategy = 'which'"),
            1);
  EXPECT_EQ(value<std::string>("SELECT default_args FROM harnesses WHERE id = 'claude-code'"), R"(["--print","--verbose"])");
  // Once the last member is accepted the proposal itself is gone, which reads as a successful
  // lookup with an empty optional.
  auto none = get_harness_proposal(db(), "claude-code");
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);

  // No proposal exists at this point, yet an unsupported field is what gets reported: field names
  // are checked before the proposal is looked up. The supported field below gets as far as the
  // missing proposal.
  auto bad = accept_harness_proposal_fields(db(), credentials_, "claude-code", {"name"});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().to_string(), "Invalid argument: Unsupported harness proposal field: name");
  auto gone = accept_harness_proposal_fields(db(), credentials_, "claude-code", {"binary_name"});
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().to_string(), "No pending proposal for harness: claude-code");
}

TEST_F(Apply, UserAgentOfTheSameNameIsAdoptedAndOfferedAPendingUpdate) {
  const std::string mine = user_agent("Ada");
  // The row matches the local agent by name, not by id. Because it is marked changed and differs
  // in colour and level, it becomes an offer and leaves the local values alone.
  auto changed = decode(R"({"master_roster":[{"id":"agent-ada","name":"Ada","accent_color":"#ff8800","level":3,"changed":true}]})");
  auto r = apply(changed);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->pending_updates_written, 1u);
  EXPECT_EQ(r->agents_upserted, 0u);
  EXPECT_FALSE(agent(mine));
  auto ada = agent("agent-ada");  // moved to the registry id, values kept
  ASSERT_TRUE(ada);
  EXPECT_EQ(ada->source, "user");
  EXPECT_EQ(ada->accent_color, "#000000");
  EXPECT_EQ(ada->level, 9);
  // The loadout has to follow the agent to its new id.
  EXPECT_EQ(count("SELECT COUNT(*) FROM agent_loadouts WHERE agent_id = 'agent-ada'"), 1);
  auto pending = value<std::string>("SELECT pending_update FROM agents WHERE id = 'agent-ada'");
  ASSERT_TRUE(pending);
  EXPECT_EQ(J::parse(*pending)["accent_color"], "#ff8800");
  // The offer carries the whole row rather than the differences: the answer names five members,
  // but fifteen are stored.
  EXPECT_EQ(J::parse(*pending).size(), 15u);

  // Differing only in xp below 1e-6: nothing offered, nothing touched.
  sql("UPDATE agents SET pending_update = NULL, xp = 1.0 WHERE id = 'agent-ada'");
  auto tiny = decode(R"({"master_roster":[{"id":"agent-ada","name":"Ada","xp":1.0000005,"changed":true}]})");
  r = apply(tiny);
  ASSERT_TRUE(r);
  // The xp gap is 1.0000005 - 1.0, about 5e-7 and so below the threshold. The colour and level are
  // absent from this row, and absent members do not count as a difference from the local #000000
  // and 9.
  EXPECT_EQ(r->pending_updates_written, 0u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM agents WHERE id = 'agent-ada' AND pending_update IS NULL"), 1);

  // Not marked changed: overwritten with the registry's values and made "cdn".
  auto plain = decode(R"({"master_roster":[{"id":"agent-ada","name":"Ada","accent_color":"#ff8800","level":3}]})");
  r = apply(plain);
  ASSERT_TRUE(r);
  // The same agent that was only offered an update before is now counted as upserted, because the
  // row lacks the changed mark.
  EXPECT_EQ(r->agents_upserted, 1u);
  ada = agent("agent-ada");
  EXPECT_EQ(ada->source, "cdn");
  EXPECT_EQ(ada->accent_color, "#ff8800");
  EXPECT_EQ(ada->level, 3);
}

TEST_F(Apply, ResetModeNeverAdoptsByNameAndOverwritesUserAgents) {
  const std::string mine = user_agent("Ada");
  auto row = decode(R"({"master_roster":[{"id":"agent-ada","name":"Ada","level":3,"changed":true}]})");
  // In this mode the changed mark does not lead to an offer; the row is written directly. The
  // local Ada keeps its generated id, so two agents of that name exist afterwards.
  auto r = apply(row, std::nullopt, SyncMode::ResetAgents);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->agents_upserted, 1u);
  EXPECT_TRUE(agent(mine));  // left beside the registry's agent
  EXPECT_EQ(agent("agent-ada")->source, "cdn");
  // Turns the registry's agent into a user agent with its own level, which an ordinary sync would
  // answer with an offer. Reset mode must put back level 3 and the cdn source.
  sql("UPDATE agents SET source = 'user', level = 7 WHERE id = 'agent-ada'");
  ASSERT_TRUE(apply(row, std::nullopt, SyncMode::ResetAgents));
  EXPECT_EQ(agent("agent-ada")->level, 3);
  EXPECT_EQ(agent("agent-ada")->source, "cdn");
}

TEST_F(Apply, IncrementalAnswerNeverPrunesAndFullAnswerDoes) {
  ASSERT_TRUE(apply(decode(fixture("full_response.json"))));
  // The since value makes this incremental, so lists missing from the answer mean no news rather
  // than no rows.
  auto r = apply(decode("{}"), "2025-01-07T00:00:00+00:00");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->last_sync, "2025-01-07T00:00:00+00:00");  // the since given
  EXPECT_EQ(count("SELECT COUNT(*) FROM mcps"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM mcp_env_vars"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM harness_settings_schema"), 1);

  // An incremental answer naming another server adds it and removes nothing.
  r = apply(decode(R"({"mcps":[{"id":"fs","name":"Files","auth_type":"none","transport_type":"stdio","ordering":2}],
                       "harness_settings_schema":[]})"),
            "2025-01-07T00:00:00+00:00");
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(count("SELECT COUNT(*) FROM mcps"), 2);
  // The answer held an explicitly empty harness_settings_schema list, and even that removes
  // nothing in an incremental run.
  EXPECT_EQ(count("SELECT COUNT(*) FROM harness_settings_schema"), 1);

  // A full answer lists everything that exists.
  r = apply(decode(R"({"mcps":[{"id":"fs","name":"Files","auth_type":"none","transport_type":"stdio","ordering":2}]})"));
  ASSERT_TRUE(r);
  // Only fs is listed, so the github server goes, and its environment variable with it. The
  // settings schema list is absent here, which a full answer treats as empty.
  EXPECT_EQ(count("SELECT COUNT(*) FROM mcps"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM mcp_env_vars"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM harness_settings_schema"), 0);
  // The answer has no timestamps and no since was given, so there is nothing to report.
  EXPECT_FALSE(r->last_sync);
  // The pruned variable's secret left the credential store with its row.
  auto secret = credentials_.get(harness::mcp_env_var_key(7));
  // The store must still answer; it is the inner optional that has to be empty.
  ASSERT_TRUE(secret);
  EXPECT_FALSE(*secret);
}

TEST_F(Apply, FailedGroupLeavesTheDatabaseAsItWasBeforeThatGroup) {
  // This family is written by an earlier successful run, so the checks below can tell rolling back
  // one group from emptying the table.
  ASSERT_TRUE(apply(decode(R"({"model_families":[{"id":"old","display_name":"Old"}]})")));
  // The catalogue row names a provider that does not exist, which breaks a foreign key. The family
  // and model before it are valid in themselves but belong to the same group, so they have to
  // disappear too.
  auto r = apply(decode(R"({
    "formats": [{"id": "forum", "name": "Forum"}],
    "model_families": [{"id": "gpt", "display_name": "GPT"}],
    "model_versions": [{"id": "gpt-5", "family_id": "gpt", "display_name": "GPT-5"}],
    "model_catalog": [{"model_version_id": "gpt-5", "provider_id": "nobody", "api_model_id": "x"}],
    "master_roster": [{"id": "agent-ada", "name": "Ada"}]})"));
  ASSERT_FALSE(r);
  // The message wraps the database error in the keys of the row that failed, so a bad entry can be
  // found in a long answer.
  EXPECT_EQ(r.error().to_string(),
            "Upsert model_catalog (model_version_id='gpt-5', provider_id='nobody') failed: Upsert model_catalog error: FOREIGN KEY constraint failed");
  EXPECT_EQ(count("SELECT COUNT(*) FROM formats"), 1);  // an earlier group stays
  // The remaining row is the old family from the first run.
  EXPECT_EQ(count("SELECT COUNT(*) FROM model_families"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM model_families WHERE id = 'gpt'"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM models"), 0);
  // The roster comes after the failed group and is never written.
  EXPECT_EQ(count("SELECT COUNT(*) FROM agents"), 0);

  // The compute passes: an active mode that does not exist changes no provider.
  r = apply(decode(R"({"compute_providers":[{"id":"p","name":"P","active_mode_id":"ghost"}]})"));
  ASSERT_FALSE(r);
  // rfind with position 0 tests for a prefix, which leaves the rest of the message open. The
  // provider row alone would be valid, yet it must be undone along with the failed mode.
  EXPECT_EQ(r.error().to_string().rfind("Apply active_mode_id for compute provider 'p' failed: ", 0), 0u) << r.error().to_string();
  EXPECT_EQ(count("SELECT COUNT(*) FROM compute_providers WHERE id = 'p'"), 0);
}

TEST_F(Apply, StepRules) {
  // Instants are compared, not text: 10:00+02:00 is 08:00 UTC, so 09:00Z is the later one although
  // its clock reading is smaller. The unparsable and the missing value leave the maximum as it is,
  // and the result is printed in UTC.
  std::optional<base::SysTime> newest;
  update_max_timestamp(newest, "2025-01-01T10:00:00+02:00");
  update_max_timestamp(newest, "2025-01-01T09:00:00Z");
  update_max_timestamp(newest, "yesterday");
  update_max_timestamp(newest, std::nullopt);
  ASSERT_TRUE(newest);
  EXPECT_EQ(base::format_rfc3339(*newest), "2025-01-01T09:00:00+00:00");

  // The ideographic space U+3000 counts as blank, like the ASCII space and tab. A value with
  // content comes back untrimmed.
  EXPECT_EQ(non_empty(" \t\u3000"), std::nullopt);
  EXPECT_EQ(non_empty(" x "), " x ");

  // inferred is what infer_extension returns; stored is what avatar_extension allows for a file,
  // where nullopt means the avatar is not kept.
  struct Ext {
    const char* url;
    std::optional<std::string> type;
    std::string inferred;
    std::optional<std::string> stored;
  };
  // The path decides first, without query and fragment and in lower case; a leading dot, as in
  // .hidden, does not start an extension. Next comes the content type without its parameters, and
  // png is the fallback. The two functions part ways at php: it is inferred from the path, but the
  // stored extension comes from image/png. For exe with text/html neither source names an image,
  // so nothing is stored.
  const Ext cases[] = {
      {"https://cdn.example/a/Avatar.JPG", std::nullopt, "jpg", "jpg"},
      {"https://cdn.example/a/avatar", "image/jpeg; charset=binary", "jpg", "jpg"},
      {"https://cdn.example/a/avatar", "application/octet-stream", "png", "png"},
      {"https://cdn.example/a/.hidden", "image/gif", "gif", "gif"},
      {"https://cdn.example/a/avatar.webp?size=2#x", std::nullopt, "webp", "webp"},
      {"https://cdn.example/a/avatar.php", "image/png", "php", "png"},
      {"https://cdn.example/a/run.exe", "text/html", "exe", std::nullopt},
      {"not a url", "image/svg+xml", "svg", "svg"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(infer_extension(c.url, c.type), c.inferred) << c.url;
    EXPECT_EQ(avatar_extension(c.url, c.type), c.stored) << c.url;
  }

  Agent a{.name = "Ada", .accent_color = "#111111", .level = 2, .xp = 3.0, .avatar_tintable = true, .model_id = "m"};
  // The row sets just an id and a name. The differing id and the absent colour, level, xp, tint
  // and model do not count as differences.
  MasterRosterRow same{.id = "x", .name = "Ada"};
  EXPECT_FALSE(user_agent_has_meaningful_diff(a, same));
  MasterRosterRow blank_model = same;
  // A blank model id is treated like an absent one, whereas "n" below differs from "m".
  blank_model.model_version_id = "  ";
  EXPECT_FALSE(user_agent_has_meaningful_diff(a, blank_model));
  MasterRosterRow other_model = same;
  other_model.model_version_id = "n";
  EXPECT_TRUE(user_agent_has_meaningful_diff(a, other_model));
  MasterRosterRow tint = same;
  tint.avatar_tintable = false;
  EXPECT_TRUE(user_agent_has_meaningful_diff(a, tint));
  MasterRosterRow xp = same;
  // The gap is about 2e-6, above the 1e-6 threshold, so this small change already counts.
  xp.xp = 3.000002;
  EXPECT_TRUE(user_agent_has_meaningful_diff(a, xp));
}

TEST_F(Apply, AvatarsAreFetchedByTheRulesAndStoredInTheContentStore) {
  // The suffixes added below give each agent different bytes and so a different hash. The
  // extension of the stored file follows the address or content type, not these bytes: ada's PNG
  // header still ends up in a .jpg file.
  const std::string png = "\x89PNG\r\n\x1a\n-fake-image-bytes";
  backend_.answer("/img/ada.JPG", {.status = 200, .body = png, .content_type = "application/octet-stream"});
  backend_.answer("/img/bo", {.status = 200, .body = png + "2", .content_type = "image/jpeg; charset=binary"});
  backend_.answer("/img/cy", {.status = 200, .body = png + "3", .content_type = "application/octet-stream"});
  // 65,537 bytes, one more than 64 KiB; eve must end up without an avatar.
  backend_.answer("/img/big.png", {.status = 200, .body = std::string(64 * 1024 + 1, 'x'), .content_type = "image/png"});
  backend_.answer("/img/page.html", {.status = 200, .body = "<html>", .content_type = "text/html"});
  const std::string base = backend_.base_url();
  auto roster = J::array();
  auto add = [&](const std::string& id, const std::string& url) { roster.push_back({{"id", id}, {"name", id}, {"avatar_url", url}}); };
  add("ada", base + "/img/ada.JPG");
  add("bo", base + "/img/bo");
  add("cy", base + "/img/cy");
  add("dee", base + "/img/missing.png");  // 404
  add("eve", base + "/img/big.png");
  add("fay", base + "/img/page.html");
  add("gus", "http://example.com/avatar.png");  // plain http off loopback
  add("hal", "  ");
  // nlohmann reads a braced list of pairs that start with a string as an object, so this becomes
  // an object whose master_roster member is the array.
  auto r = apply(decode(J{{"master_roster", roster}}.dump()));
  ASSERT_TRUE(r) << r.error().to_string();
  // An avatar that cannot be fetched does not fail the sync or its agent: eight agents are
  // written, while ada, bo and cy alone get an image.
  EXPECT_EQ(r->agents_upserted, 8u);
  EXPECT_EQ(r->avatars_provisioned, 3u);

  // The reference is built from the SHA-256 of the body plus the extension. ada takes jpg from its
  // path, bo from its content type, and cy falls back to png.
  EXPECT_EQ(agent("ada")->avatar_ref, "kivo://content/" + base::sha256_hex(png) + ".jpg");
  EXPECT_EQ(agent("bo")->avatar_ref, "kivo://content/" + base::sha256_hex(png + "2") + ".jpg");
  EXPECT_EQ(agent("cy")->avatar_ref, "kivo://content/" + base::sha256_hex(png + "3") + ".png");
  for (const char* id : {"dee", "eve", "fay", "gus", "hal"}) EXPECT_EQ(agent(id)->avatar_ref, "") << id;
  EXPECT_EQ(agent("ada")->source, "cdn");
  auto stored = base::read_file(dir_ / "content" / (base::sha256_hex(png) + ".jpg"));
  ASSERT_TRUE(stored);
  EXPECT_EQ(*stored, png);
  // The address off loopback was never asked for; the blank one was not queued.
  EXPECT_EQ(backend_.requests().size(), 6u);

  // Without the loopback allowance plain http is refused outright.
  AvatarPolicy strict;
  // The same address was fetched during the sync above, so the default policy is what makes the
  // difference here.
  auto refused = fetch_and_store_avatar(http_, dir_.path(), base + "/img/ada.JPG", strict);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "Avatar URL refused: only https addresses are fetched");
  // Text before the @ is user information, so the host is example.com and not loopback. The
  // allowance has to go by the parsed host, because a comparison with the start of the address
  // would let this one through.
  auto sneaky = fetch_and_store_avatar(http_, dir_.path(), "http://127.0.0.1@example.com/a.png", {.allow_loopback_http = true});
  ASSERT_FALSE(sneaky);
  EXPECT_EQ(sneaky.error().to_string(), "Avatar URL refused: only https addresses are fetched");
}

TEST_F(Apply, GatewayTokensGoToTheCredentialStore) {
  // In the first harness, whose transport is gateway-api, the protocol member carries a token; in
  // the websocket one it is an ordinary protocol name. The value looks alike in both rows, so the
  // transport of the harness decides where it is stored.
  auto answer = decode(R"({"harnesses":[{"id":"claw","name":"Claw","binary_name":"openclaw","transport":"gateway-api"},)"
                       R"({"id":"cx","name":"Cx","binary_name":"codex","transport":"websocket"}],)"
                       R"("harness_transport_config":[{"id":"claw","host":"127.0.0.1","port":18789,"protocol":"secret-token"},)"
                       R"({"id":"cx","host":"127.0.0.1","port":4500,"protocol":"ws"}]})");
  ASSERT_TRUE(apply(answer));
  // The column holds a reference made of the kivo-credential: prefix and the key under which the
  // store keeps the token.
  EXPECT_EQ(value<std::string>("SELECT protocol FROM harness_transport_config WHERE id = 'claw'"),
            "kivo-credential:harness_gateway_token/claw");
  EXPECT_EQ(*credentials_.get("harness_gateway_token/claw"), std::optional<std::string>("secret-token"));
  EXPECT_EQ(value<std::string>("SELECT protocol FROM harness_transport_config WHERE id = 'cx'"), "ws");
  // The same answer again keeps the reference and the secret.
  ASSERT_TRUE(apply(answer));
  EXPECT_EQ(value<std::string>("SELECT protocol FROM harness_transport_config WHERE id = 'claw'"),
            "kivo-credential:harness_gateway_token/claw");
  // The stored secret must remain the token itself and not become the reference text that now sits
  // in the protocol column.
  EXPECT_EQ(*credentials_.get("harness_gateway_token/claw"), std::optional<std::string>("secret-token"));
}

}  // namespace core_db_sync_test
