// The roster's C functions against a real core (one per test process, built by glue_init on a
// temporary root) and the loopback fake of the maker's backend: registry synchronisations, their
// one-at-a-time order across the C functions and the local command API, pending updates, and the
// exact JSON of each kind of record.
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "base/fs.hpp"
#include "common/call.hpp"
#include "core/cli_api/cli.hpp"
#include "core/db/roster/agents.hpp"
#include "core/db/roster/loadouts.hpp"
#include "core/db/sync/sync.hpp"
#include "core/halvory/halvory.hpp"
#include "../support/core_environment.hpp"
#include "glue.h"
#include "testing/fake_backend.hpp"
#include "testing/temp_dir.hpp"
#include "testing/wait.hpp"

namespace glue_roster_test {

using nlohmann::ordered_json;
namespace regsync = kivo::db::sync;

namespace {

// Borrowed from BackendPeer: set in prepare and null again after finish, so it can be used only
// while the core is up.
testing_support::FakeBackend* g_backend = nullptr;

// The maker's backend of the process's core is the fake.
class BackendPeer : public glue_test::CorePeer {
 public:
  // Runs before glue_init, so the core finds the fake's address in the environment when it starts.
  // The key variable is removed so that one inherited from the shell cannot stand in for the key a
  // test sets.
  void prepare() override {
    backend_ = std::make_unique<testing_support::FakeBackend>();
    g_backend = backend_.get();
    ::setenv(std::string(regsync::kBaseUrlEnv).c_str(), backend_->base_url().c_str(), 1);
    ::unsetenv(std::string(regsync::kAnonKeyEnv).c_str());
  }
  // Called after glue_deinit. It drops the shared pointer variable alone; the fake itself lives as
  // long as this peer.
  void finish() override { g_backend = nullptr; }

 private:
  std::unique_ptr<testing_support::FakeBackend> backend_;
};

// The initializer runs before main, hence before gtest calls the environment's SetUp, which walks
// the list of peers. Adding a peer from inside a test would come too late.
const bool kPeerAdded = glue_test::CoreEnvironment::add(std::make_unique<BackendPeer>());

std::shared_ptr<kivo::halvory::Halvory> core() { return glue::core().value(); }

using glue_test::last_error;
using glue_test::take;

std::string fixture(const std::string& name) {
  return base::read_file(std::string(KIVO_SOURCE_DIR) + "/core/tests/db_sync/fixtures/" + name).value();
}

// The answer stays in place for later requests too: one call here serves all the runs of a test
// until another call replaces it.
void serve(std::string body, int status = 200) {
  g_backend->answer(std::string(regsync::kRegistrySyncPath), {.status = status, .body = std::move(body)});
}

// The JSON text with the values of time stamps (and of ids the core made up) replaced by "*".
std::string masked(const std::string& text, bool mask_id = false) {
  // ordered_json keeps members in the order they were read, so comparing the dumped text also
  // checks the order of the keys; plain json would sort them.
  ordered_json j = ordered_json::parse(text);
  auto mask = [&](ordered_json& o) {
    // A null time stamp is left as null, so a record that lost its time does not pass for one that
    // has it.
    for (const char* key : {"created_at", "updated_at", "joined_at"})
      if (o.contains(key) && !o[key].is_null()) o[key] = "*";
    // Ids are masked on request only: those from the fixture, such as seat-1, are known and stay
    // in the comparison.
    if (mask_id && o.contains("id")) o["id"] = "*";
  };
  if (j.is_array())
    for (auto& o : j) mask(o);
  else
    mask(j);
  return j.dump();
}

// A harness reload that holds its run, and with it the one-at-a-time lock, until released.
class HeldReload : public regsync::HarnessReload {
 public:
  // Signals first and blocks second, so whoever waits on entered knows the run has got this far.
  // The test must fulfil released before it asks for the run's result, or both sides wait for each
  // other.
  kivo::HvExpected<void> reload() override {
    entered.set_value();
    released.get_future().wait();
    return {};
  }
  // A promise can be fulfilled once, so one HeldReload serves one run; a second reload on the same
  // object would throw from set_value.
  std::promise<void> entered;
  std::promise<void> released;
};


// What the core lends a synchronisation, with `reload` in place of its harness manager.
regsync::SyncHost held_host(kivo::halvory::Halvory& h, regsync::HarnessReload& reload) {
  // Pool, credentials and configuration are the core's own, so a held run meets the C functions on
  // the same data. The host refers to reload instead of copying it, so reload has to outlive the
  // run.
  return regsync::SyncHost{.data_root = h.data_dir(),
                           .pool = h.db_pool(),
                           .credentials = *h.credentials(),
                           .harness = reload,
                           .config = *h.shared_config(),
                           .options = {}};
}

}  // namespace

// Goes through one registry's life in order, each step building on the state the last one left:
// the failure stores no time, the full answer stores one, the next run sends it and the reset
// leaves it out.
TEST(RosterSync, FailuresThenAFullAnswerThenAReset) {
  ASSERT_EQ(glue_set_sync_anon_key("anon-1"), HV_SUCCESS);
  serve("{}", 500);
  EXPECT_EQ(glue_sync_registry(), nullptr);
  EXPECT_EQ(last_error(), "Sync error: Registry sync failed with HTTP 500 Internal Server Error");

  serve(fixture("full_response.json"));
  // Forgets the failed request, so that the count of one below belongs to the run with the event.
  g_backend->clear_requests();
  auto counts = ordered_json::parse(take(glue_sync_registry_with_event(" first_launch ")));
  // This is the moment of the run and differs each time; last_sync stays in the comparison because
  // its value is fixed by the fixture.
  counts.erase("last_checked_at");
  EXPECT_EQ(counts.dump(),
            R"({"families_upserted":1,"models_upserted":2,"formats_synced":1,"format_roles_synced":1,)"
            R"("default_assignments_synced":1,"agents_upserted":2,"pending_updates_written":0,"avatars_provisioned":0,)"
            R"("last_sync":"2025-01-07T00:00:00+00:00"})");
  auto reqs = g_backend->requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].header("Authorization"), "Bearer anon-1");
  // The name goes out as given; the header's own syntax drops the surrounding blanks.
  EXPECT_EQ(reqs[0].header("X-Kivo-Event"), "first_launch");
  // Both times must also have reached the configuration, since the next run takes its starting
  // time from there.
  auto config = ordered_json::parse(take(glue_get_config()));
  EXPECT_EQ(config["sync"]["last_sync"], "2025-01-07T00:00:00+00:00");
  EXPECT_TRUE(config["sync"]["last_checked_at"].is_string());

  // A blank event sends none; the second run sends the stored time.
  g_backend->clear_requests();
  take(glue_sync_registry_with_event("   "));
  reqs = g_backend->requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_FALSE(reqs[0].header("X-Kivo-Event"));
  EXPECT_TRUE(reqs[0].has_query);

  // The reset asks for everything and puts a user's edit of a registry agent back.
  std::string ada = take(glue_get_agent("agent-ada"));
  // Despite its name this holds the record as it was before the edit. The last check of the test
  // uses it to show that the name was already Ada, so the reset restored it.
  ordered_json edit = ordered_json::parse(ada);
  ASSERT_NE(take(glue_update_agent(ordered_json{{"id", "agent-ada"}, {"name", "Mine"}, {"avatar_ref", ""}}.dump().c_str())), "");
  g_backend->clear_requests();
  EXPECT_TRUE(glue_reset_agents_to_registry());
  // No query means no starting time was sent, although one is stored by now.
  EXPECT_FALSE(g_backend->requests().at(0).has_query);
  EXPECT_EQ(ordered_json::parse(take(glue_get_agent("agent-ada")))["name"], "Ada");
  EXPECT_EQ(edit["name"], "Ada");
}

// The write-back at the end of a run must touch the run's own times and nothing else. If it wrote
// back the whole configuration as read at the start, anon-2 would be overwritten with anon-1.
TEST(RosterSync, AKeySetDuringARunIsKeptBesideItsTimes) {
  ASSERT_EQ(glue_set_sync_anon_key("anon-1"), HV_SUCCESS);
  serve(fixture("full_response.json"));
  auto h = core();
  HeldReload held;
  regsync::SyncHost host = held_host(*h, held);
  // The async policy matters: a deferred task would not start until get(), and the wait on entered
  // below would never end.
  auto run = std::async(std::launch::async, [&] { return regsync::sync_registry(host); });
  held.entered.get_future().wait();
  ASSERT_EQ(glue_set_sync_anon_key("anon-2"), HV_SUCCESS);  // while the run is between request and write-back
  held.released.set_value();
  auto r = run.get();
  ASSERT_TRUE(r) << r.error().to_string();
  // Reads the file itself, not the core's copy in memory, so the test covers what the next start
  // would load.
  auto on_disk = ordered_json::parse(base::read_file(h->data_dir() / "config.json").value());
  EXPECT_EQ(on_disk["sync"]["anon_key"], "anon-2");
  EXPECT_EQ(on_disk["sync"]["last_checked_at"], *r->last_checked_at);
  EXPECT_EQ(on_disk["sync"]["last_sync"], "2025-01-07T00:00:00+00:00");
}

// Three runs compete for one lock: a held reset, one from C and one from the command API. The test
// first proves that the two late ones send nothing while they wait, then that each starts from the
// stored time once it gets its turn.
TEST(RosterSync, RunsFromTheCommandApiAndFromCWaitForTheOneInProgress) {
  ASSERT_EQ(glue_set_sync_anon_key("anon-1"), HV_SUCCESS);
  serve(fixture("full_response.json"));
  auto h = core();
  // Built on the running core's data folder, pool, configuration and credentials, so its
  // synchronisation works on the same state as the C function's.
  auto api = kivo::cli_api::CliApi::start(kivo::cli_api::CliState{.data_dir = h->data_dir(),
                                                                   .db = h->db_pool(),
                                                                   .harness_manager = nullptr,
                                                                   .mcp_runtime = nullptr,
                                                                   .config = h->shared_config(),
                                                                   .timezone = std::nullopt,
                                                                   .credentials = h->credentials(),
                                                                   .registry = nullptr,
                                                                   .sync = nullptr});
  ASSERT_TRUE(api) << api.error().to_string();

  // A third run holds the lock after its request.
  HeldReload held;
  regsync::SyncHost host = held_host(*h, held);
  g_backend->clear_requests();
  // A reset, not a plain synchronisation, so that the first request has no query and can be told
  // from the two that follow.
  auto first = std::async(std::launch::async, [&] { return regsync::reset_agents_to_registry(host); });
  // Only after this is the lock surely taken; starting the other two earlier would let one of them
  // go first.
  held.entered.get_future().wait();

  auto from_c = std::async(std::launch::async, [] { return take(glue_sync_registry()); });
  // The request is handed straight to answer() without a socket. The target carries the /cli
  // prefix and the path does not, and the token is the one this API instance made.
  auto from_cli = std::async(std::launch::async, [&] {
    kivo::mcp_server::HttpRequest req;
    req.method = "POST";
    req.target = "/cli/agents/sync";
    req.path = "/agents/sync";
    req.headers.emplace_back("Authorization", "Bearer " + (*api)->token());
    return (*api)->answer(req).body;
  });
  // Waits for the count of waiting runs instead of sleeping. Until both are counted, the check on
  // the number of requests would prove nothing, as a run might simply not have started yet.
  ASSERT_TRUE(testing_support::eventually([] { return regsync::runs_waiting() == 2; }, std::chrono::seconds(60)));
  EXPECT_EQ(g_backend->requests().size(), 1u);  // neither has sent anything while it waits

  // Has to come before the first get(), which would otherwise wait for a run that cannot end.
  held.released.set_value();
  ASSERT_TRUE(first.get());
  EXPECT_NE(from_c.get().find("\"agents_upserted\":2"), std::string::npos);
  EXPECT_NE(from_cli.get().find("\"ok\":true"), std::string::npos);
  auto reqs = g_backend->requests();
  ASSERT_EQ(reqs.size(), 3u);
  // Each waiting run started from the time the run before it wrote back.
  EXPECT_FALSE(reqs[0].has_query);
  // The stored time is percent-encoded: each colon becomes %3A and the plus of the offset %2B,
  // since a bare plus in a query can be read as a blank. Which of the two waiting runs came first
  // is not fixed, so both requests are held to the same text.
  EXPECT_EQ(reqs[1].query, "since=2025-01-07T00%3A00%3A00%2B00%3A00");
  EXPECT_EQ(reqs[2].query, "since=2025-01-07T00%3A00%3A00%2B00%3A00");
}

// An offer is taken field by field: accepted members move to the agent and leave the offer, and
// the rest waits. The offer ends once no real change is left in it.
TEST(RosterPending, AcceptingNameAloneLeavesTheColourPending) {
  auto agent = ordered_json::parse(take(glue_create_agent(R"({"name":"Mine","avatar_ref":"a","accent_color":"#111"})")));
  const std::string id = agent["id"];
  {
    // The block gives up its connection before the C functions below use the pool. The offer's own
    // id, x, differs from the agent's on purpose: the offer is found by the agent's id, and x is
    // carried along untouched.
    auto db = core()->db_pool().get().value();
    ASSERT_TRUE(kivo::db::roster::set_agent_pending_update(
        db, id, R"({"id":"x","name":"Theirs","accent_color":"#222","avatar_tintable":null,"harness_id":null})"));
  }
  ASSERT_EQ(glue_accept_agent_pending_fields(id.c_str(), R"(["name"])"), HV_SUCCESS) << last_error();
  auto stored = ordered_json::parse(take(glue_get_agent(id.c_str())));
  EXPECT_EQ(stored["name"], "Theirs");
  EXPECT_EQ(stored["accent_color"], "#111");
  auto pending = ordered_json::parse(take(glue_get_pending_agent_updates()));
  // The core is shared by the tests of the process, so an offer left behind by another test would
  // break this count.
  ASSERT_EQ(pending.size(), 1u);
  // The offer is a JSON text inside the record, hence the comparison with a string. Just the name
  // is gone; the id, the colour and both nulls keep their order.
  EXPECT_EQ(pending[0]["pending_update"], R"({"id":"x","accent_color":"#222","avatar_tintable":null,"harness_id":null})");

  // The store says the same, and accepting the colour takes the last member of the offer.
  {
    auto db = core()->db_pool().get().value();
    auto list = kivo::db::roster::get_pending_agent_updates(db);
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 1u);
  }
  ASSERT_EQ(glue_accept_agent_pending_fields(id.c_str(), R"(["accent_color"])"), HV_SUCCESS) << last_error();
  EXPECT_EQ(ordered_json::parse(take(glue_get_agent(id.c_str())))["accent_color"], "#222");
  // The id and two null members were still in the offer, yet it no longer counts as pending: they
  // hold nothing to accept.
  EXPECT_EQ(take(glue_get_pending_agent_updates()), "[]");
  // With the offer gone, accepting again is an error and not a silent success.
  EXPECT_NE(glue_accept_agent_pending_fields(id.c_str(), R"(["name"])"), HV_SUCCESS);
  EXPECT_EQ(last_error(), "Accept pending fields error: No pending update for agent: " + id);
}

// Compares whole texts, so a renamed, moved, added or dropped key fails, and so does a null that
// turns into a missing member. A deliberate change to a record has to be made here as well.
TEST(RosterGolden, RecordsKeepTheirKeysOrderAndNulls) {
  ASSERT_EQ(glue_set_sync_anon_key("anon-1"), HV_SUCCESS);
  serve(fixture("full_response.json"));
  take(glue_sync_registry());

  EXPECT_EQ(masked(take(glue_get_agent("agent-ada"))), R"({"id":"agent-ada","name":"Ada","avatar_ref":"","accent_color":"#ff8800","evolution_tier":1,)"
            R"("level":3,"xp":120.0,"avatar_tintable":true,"source":"cdn","party_slot":1,"provider_id":"openai",)"
            R"("backend_model":"gpt-5","backend_endpoint":null,"model_id":"gpt-5","harness_id":null,"created_at":"*",)"
            R"("updated_at":"*"})");
  // The capabilities are a JSON text stored in a string, so their quotes come back escaped; a
  // reader has to parse them a second time.
  EXPECT_EQ(masked(take(glue_get_model("gpt-5"))), R"({"id":"gpt-5","provider":"openai","family":"gpt","version":null,"variant":"base","display_name":"GPT-5",)"
            R"("huggingface_id":null,"repository_url":null,"context_window":400000,"capabilities":"{\"vision\":true,)"
            R"(\"tools\":[\"a\",\"b\"]}","is_open_weights":false,"released_at":"2025-08-07","created_at":"*"})");
  // The core made this loadout and its id, so the id is masked. The agent_id is a different key
  // and is still compared.
  EXPECT_EQ(masked(take(glue_get_active_loadout("agent-ada")), true), R"({"id":"*","agent_id":"agent-ada","name":"Default","is_active":true,"temperature":null,)"
            R"("max_tokens":null,"top_p":null,"top_k":null,"min_p":null,"frequency_penalty":null,"presence_penalty":null,)"
            R"("repetition_penalty":null,"repetition_context_size":null,"stop_sequences":null,"seed":null,)"
            R"("reasoning":false,"reasoning_effort":null,"system_prompt":null,"created_at":"*","updated_at":"*"})");
  EXPECT_EQ(masked(take(glue_get_default_assignments("roster"))), R"([{"id":"seat-1","scope":"roster","role":"slot","agent_id":"agent-ada","position":1,"format_id":"forum",)"
            R"("source":"cdn","updated_at":"*"}])");
  // The category is trimmed and matched without regard to case, so this finds the rows stored as
  // cloud. The provider of a model, further down, gets no such leniency.
  EXPECT_EQ(masked(take(glue_list_compute_providers("  CLOUD "))), R"([{"id":"local","name":"Local","icon":null,"description":null,"category":"cloud","position":0,)"
            R"("provider_type":null,"active_mode_id":null,"source":"cdn","created_at":"*","updated_at":"*"},)"
            R"({"id":"openai","name":"OpenAI","icon":null,"description":null,"category":"cloud","position":1,)"
            R"("provider_type":"api","active_mode_id":"openai-key","source":"cdn","created_at":"*","updated_at":"*"}])");
  EXPECT_EQ(masked(take(glue_list_access_modes("openai"))), R"([{"id":"openai-key","provider_id":"openai","name":"API key","description":null,"api_format":"chat_completions",)"
            R"("supported_formats":null,"default_base_url":"https://api.openai.example/v1","default_port":443,)"
            R"("auth_type":"api_key","detection_strategy":null,"setup_guide_url":null,"credential_key_pattern":null,)"
            R"("credential_placeholder":null,"position":0,"source":"cdn","created_at":"*","updated_at":"*"}])");
  EXPECT_EQ(take(glue_get_api_key_providers()), R"([{"provider":"openai","api_format":"chat_completions"}])");
  EXPECT_EQ(masked(take(glue_list_formats())), R"([{"id":"forum","name":"Forum","description":"Open floor"}])");
  EXPECT_EQ(masked(take(glue_get_format_roles("forum"))), R"([{"id":"forum-mod","format_id":"forum","role":"moderator","min_count":1,"max_count":1,)"
            R"("permissions":"{\"gate\":true,\"weight\":1.5}","position":0,"icon":"gavel","label":"Moderator"}])");

  // Listing orders: models by provider, family, display name; by family, by display name.
  auto names = [](const std::string& text) {
    std::string out;
    for (const auto& m : ordered_json::parse(text)) out += m["display_name"].get<std::string>() + ";";
    return out;
  };
  // Both models share provider and family, so the display name alone decides here: GPT-5 comes
  // before GPT-5 mini because it is the shorter of two texts that start alike.
  EXPECT_EQ(names(take(glue_get_all_models())), "GPT-5;GPT-5 mini;");
  EXPECT_EQ(names(take(glue_get_models_by_family("gpt"))), "GPT-5;GPT-5 mini;");
  EXPECT_EQ(take(glue_get_models_by_provider("OpenAI")), "[]");  // exact match only

  // A target: its id comes back as plain text; other keys are ignored; texts are trimmed.
  const std::string target =
      take(glue_create_compute_target(R"({"name":"Box","api_format":"responses","base_url":"  http://box:8080 ","auth_type":"  ",)"
                                      R"("port":8080,"trust_tier":"local"})"));
  ASSERT_FALSE(target.empty());
  // No quotes around the id, so it can go straight into the delete call below without being
  // parsed.
  EXPECT_EQ(target.find('"'), std::string::npos);
  // The blank auth_type became none, the address lost its blanks, and the api_format given at
  // creation does not show in the record.
  EXPECT_EQ(masked(take(glue_list_compute_targets()), true), R"([{"id":"*","access_mode_id":null,"name":"Box","base_url":"http://box:8080","port":8080,)"
            R"("auth_type":"none","credential_provider":null,"start_hook":null,"stop_hook":null,"health_check":null,)"
            R"("trust_tier":"local","status":"disconnected","error_message":null,"source":"user","created_at":"*",)"
            R"("updated_at":"*"}])");
  EXPECT_TRUE(glue_delete_compute_target(target.c_str()));
  EXPECT_EQ(take(glue_list_compute_targets()), "[]");
}

TEST(RosterCompute, AnAccessModeOfAnotherProviderIsRefused) {
  ASSERT_EQ(glue_set_sync_anon_key("anon-1"), HV_SUCCESS);
  serve(fixture("full_response.json"));
  take(glue_sync_registry());
  // The mode exists but under openai. The refusal names its real owner, which tells this case from
  // the unknown mode that follows.
  EXPECT_FALSE(glue_set_active_access_mode("local", "openai-key"));
  EXPECT_EQ(last_error(), "Set active access mode error: Invalid argument: Access mode openai-key belongs to provider openai");
  EXPECT_FALSE(glue_set_active_access_mode("openai", "nope"));
  EXPECT_EQ(last_error(), "Set active access mode error: Invalid argument: Access mode not found: nope");
  EXPECT_TRUE(glue_set_active_access_mode("openai", "openai-key"));
  // A null category means no filter, so both providers are listed.
  auto providers = ordered_json::parse(take(glue_list_compute_providers(nullptr)));
  ASSERT_EQ(providers.size(), 2u);
  EXPECT_EQ(providers[0]["id"], "local");  // position 0 before 1
  // The fixture delivers this provider as cdn. Choosing a mode marks the row as the user's, even
  // though openai-key is the mode the fixture had already made active.
  EXPECT_EQ(providers[1]["source"], "user");
}

TEST(RosterLoadouts, ADuplicateTakesTheMcpServersAndTheirAllowedTools) {
  auto agent = ordered_json::parse(take(glue_create_agent(R"({"name":"Dup","avatar_ref":"a"})")));
  // A new agent comes with an active loadout, so the test has one to copy without making it.
  auto loadout = ordered_json::parse(take(glue_get_active_loadout(agent["id"].get<std::string>().c_str())));
  const std::string id = loadout["id"];
  {
    auto db = core()->db_pool().get().value();
    // The names run against the ids and the order of equipping: m1 is Zeta and m2 is Alpha. The
    // copy's list below starts with m2, which shows that it is sorted by name.
    ASSERT_TRUE(db.conn().execute("INSERT INTO mcp_servers (id, name, server_type, config_json) VALUES "
                                  "('m1', 'Zeta', 'stdio', '{}'), ('m2', 'Alpha', 'http', NULL)"));
    ASSERT_TRUE(kivo::db::roster::equip_mcp(db, id, "m1"));
    ASSERT_TRUE(kivo::db::roster::equip_mcp(db, id, "m2"));
    // The copy does not exist yet, so this limits the original's m1. Finding the list on the copy
    // later proves that it was duplicated with the server.
    ASSERT_TRUE(db.conn().execute("UPDATE loadout_mcps SET allowed_tools = '[\"read\"]' WHERE mcp_id = 'm1'"));
  }
  auto copy = ordered_json::parse(take(glue_duplicate_loadout(id.c_str(), "Copy")));
  const std::string copy_id = copy["id"];
  EXPECT_EQ(masked(take(glue_get_loadout_mcps(copy_id.c_str()))), R"([{"id":"m2","name":"Alpha","server_type":"http","config_json":null,"created_at":"*"},{"id":"m1",)"
            R"("name":"Zeta","server_type":"stdio","config_json":"{}","created_at":"*"}])");
  // The server records above do not show the allowed tools, so they are read from the store.
  auto db = core()->db_pool().get().value();
  auto allowed = kivo::db::roster::get_loadout_mcp_allowed_tools(db, copy_id, "m1");
  ASSERT_TRUE(allowed);
  // Compared as an optional, so a missing list and an empty one would both fail; the copy must
  // hold exactly read.
  EXPECT_EQ(*allowed, std::optional<std::vector<std::string>>(std::vector<std::string>{"read"}));
}

// Registers an agent in the core's registry directly and checks that the C functions show it.
// These are the running agents, not the stored ones that glue_create_agent makes.
TEST(RosterAgents, StatusesComeFromTheCoreAgentRegistry) {
  auto registry = core()->agent_registry();
  const std::string id = registry->register_by_pid(424242, std::nullopt);
  const std::string one = take(glue_get_agent_status(id.c_str()));
  EXPECT_EQ(ordered_json::parse(one)["state"], "running");
  // The list must be exactly the single record in brackets, so the registry has to be empty when
  // the test starts; the removal below leaves it that way again.
  EXPECT_EQ(take(glue_list_agents()), "[" + one + "]");
  EXPECT_EQ(glue_agent_count(), 1u);
  registry->remove(id);
  glue_clear_last_error();
  // An id that is no longer registered gives null with no error, so a caller can tell not found
  // from failed by the message alone.
  EXPECT_EQ(glue_get_agent_status(id.c_str()), nullptr);
  EXPECT_EQ(last_error(), "");
}

}  // namespace glue_roster_test
