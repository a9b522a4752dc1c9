// The catalog shipped in data/catalog, applied in place of the maker's backend through the same row
// application as a synchronisation.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <set>
#include <nlohmann/json.hpp>

#include "base/fs.hpp"
#include "base/time.hpp"
#include "core/config/config.hpp"
#include "core/db/harness/harnesses.hpp"
#include "core/db/roster/agents.hpp"
#include "core/db/roster/catalogue.hpp"
#include "core/db/roster/compute.hpp"
#include "core/db/sync/catalog.hpp"
#include "core/db/sync/sync.hpp"
#include "fixture.hpp"

namespace core_db_sync_test {

using namespace kivo;
using namespace kivo::db::sync;
using sync_test::SyncDb;
namespace fs = std::filesystem;

namespace {

const fs::path kShipped = fs::path(KIVO_SOURCE_DIR) / "data/catalog" / kCatalogFileName;

class Reloads : public HarnessReload {
 public:
  HvExpected<void> reload() override {
    ++calls;
    return {};
  }
  int calls = 0;
};

class ShippedCatalogTest : public SyncDb {
 protected:
  void SetUp() override {
    SyncDb::SetUp();
    configure(std::nullopt);
  }

  SyncHost host(std::optional<fs::path> catalog = kShipped) {
    return SyncHost{.data_root = dir_.path(),
                    .pool = *pool_,
                    .credentials = credentials_,
                    .harness = reload_,
                    .config = *shared_,
                    .options = {.timeout = std::chrono::seconds(10), .avatars = {.allow_loopback_http = true}},
                    .shipped_catalog = std::move(catalog)};
  }
  const config::SyncConfig& sync_config() { return (held_ = shared_->get())->sync; }
  void set_key() {
    ASSERT_TRUE(shared_->update(dir_.path(), [](config::KivoConfig& c) -> HvExpected<void> {
      c.sync.anon_key = "anon-key";
      return {};
    }));
  }

  // The shipped catalog with `change` applied, written to a folder of its own.
  fs::path variant(const std::function<void(nlohmann::json&)>& change) {
    auto j = nlohmann::json::parse(base::read_file(kShipped).value());
    change(j);
    const fs::path file = variants_.path() / ("v" + std::to_string(++variant_count_)) / kCatalogFileName;
    fs::create_directories(file.parent_path());
    EXPECT_TRUE(base::write_file_atomic(file, j.dump()));
    return file;
  }

  // Every catalogue table the registry writes, column by column, in id order.
  std::string tables() {
    std::string out;
    for (const char* q : {
             "SELECT json_group_array(json_array(id, name, description, category, position, provider_type, active_mode_id, "
             "source, updated_at)) FROM (SELECT * FROM compute_providers ORDER BY id)",
             "SELECT json_group_array(json_array(id, provider_id, name, api_format, default_base_url, default_port, auth_type, "
             "setup_guide_url, updated_at)) FROM (SELECT * FROM compute_access_modes ORDER BY id)",
             "SELECT json_group_array(json_array(id, provider, family, display_name, context_window)) FROM (SELECT * FROM models ORDER BY id)",
             "SELECT json_group_array(json_array(model_version_id, provider_id, api_model_id, pricing_input)) FROM "
             "(SELECT * FROM model_catalog ORDER BY model_version_id)",
             "SELECT json_group_array(json_array(id, name, description, binary_name, transport, default_args, configured_binary_path, "
             "updated_at)) FROM (SELECT * FROM harnesses ORDER BY id)",
             "SELECT json_group_array(json_array(harness_id, proposal)) FROM (SELECT * FROM harness_proposals ORDER BY harness_id)",
             "SELECT json_group_array(json_array(id, name, updated_at)) FROM (SELECT * FROM formats ORDER BY id)",
             "SELECT json_group_array(json_array(id, format_id, role, min_count, max_count, position)) FROM "
             "(SELECT * FROM format_roles ORDER BY id)",
             "SELECT json_group_array(json_array(id, name, source, provider_id, backend_model, model_id, pending_update, updated_at)) "
             "FROM (SELECT * FROM agents ORDER BY id)",
             "SELECT json_group_array(json_array(id, access_mode_id, base_url, port)) FROM (SELECT * FROM compute_targets ORDER BY id)",
         })
      out += value<std::string>(q).value_or("?") + "\n";
    return out;
  }

  std::shared_ptr<const config::KivoConfig> held_;
  Reloads reload_;
  testing_support::TempDir variants_;
  int variant_count_ = 0;
};

std::vector<std::string> ids_of(const auto& rows) {
  std::vector<std::string> ids;
  for (const auto& r : rows) ids.push_back(r.id);
  return ids;
}

}  // namespace

TEST_F(ShippedCatalogTest, ShippedFileDecodesInTheRegistryFormatAndHoldsNoSecret) {
  auto catalog = load_shipped_catalog(kShipped);
  ASSERT_TRUE(catalog) << catalog.error().to_string();
  EXPECT_GE(catalog->version, 1u);
  const std::string text = base::read_file(kShipped).value();
  for (const char* secret : {"sk-ant-api", "sk-proj-", "\"api_key\":\"", "AIzaSy", "Bearer "})
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
}

TEST_F(ShippedCatalogTest, FreshRootWithoutBackendGetsProvidersHarnessesAndTheDefaultFormat) {
  auto h = host();
  // The application's first start: a normal run, then the first-launch one.
  auto first = sync_registry(h);
  ASSERT_TRUE(first) << first.error().to_string();
  EXPECT_EQ(first->agents_upserted, 7u);  // two model agents, one per harness program
  EXPECT_GE(first->models_upserted, 8u);
  EXPECT_FALSE(first->last_sync);  // no registry time: a backend's first answer is a full one
  EXPECT_EQ(reload_.calls, 1);
  EXPECT_TRUE(backend_.requests().empty());

  auto cloud = db::roster::list_compute_providers(db(), std::string("cloud"));
  ASSERT_TRUE(cloud);
  EXPECT_EQ(ids_of(*cloud), (std::vector<std::string>{"openai", "anthropic", "google", "xai", "openai-compatible"}));
  auto local = db::roster::list_compute_providers(db(), std::string("local"));
  ASSERT_TRUE(local);
  EXPECT_EQ(ids_of(*local), std::vector<std::string>{"ambrel"});
  // One cloud provider per wire format, each taking a key under its mode's id.
  auto keyed = db::roster::get_api_key_providers(db());
  ASSERT_TRUE(keyed);
  std::set<std::string> formats;
  for (const auto& k : *keyed) formats.insert(k.api_format);
  EXPECT_EQ(formats, (std::set<std::string>{"responses", "messages", "generate_content", "chat_completions"}));
  auto compatible = db::roster::get_active_access_mode(db(), "openai-compatible");
  ASSERT_TRUE(compatible && *compatible);
  EXPECT_FALSE((*compatible)->default_base_url);  // the user sets it

  auto harnesses = db::harness::get_all_harnesses(db());
  ASSERT_TRUE(harnesses);
  std::set<std::string> harness_ids;
  for (const auto& x : *harnesses) harness_ids.insert(x.id);
  EXPECT_EQ(harness_ids, (std::set<std::string>{"claude-code", "codex", "opencode", "openclaw", "zeroclaw"}));
  auto claude = db::harness::get_harness(db(), "claude-code");
  ASSERT_TRUE(claude && *claude);
  EXPECT_NE((*claude)->description.value_or("").find("2.1.348"), std::string::npos);

  auto listed = db::roster::list_formats(db());
  ASSERT_TRUE(listed);
  ASSERT_EQ(ids_of(*listed), std::vector<std::string>{"forum"});
  auto roles = db::roster::get_format_roles(db(), "forum");
  ASSERT_TRUE(roles);
  EXPECT_EQ(roles->size(), 2u);

  EXPECT_EQ(sync_config().catalog_version, load_shipped_catalog(kShipped)->version);
  EXPECT_EQ(config::load_or_create_config(dir_.path())->sync.catalog_version, sync_config().catalog_version);

  // The same catalog again (the first-launch run) writes nothing.
  const std::string before = tables();
  auto again = sync_registry_with_event(h, "first_launch");
  ASSERT_TRUE(again) << again.error().to_string();
  EXPECT_EQ(again->agents_upserted, 0u);
  EXPECT_EQ(again->models_upserted, 0u);
  EXPECT_EQ(tables(), before);
}

TEST_F(ShippedCatalogTest, FreshRootHarnessesCarryTheCatalogsCommandsSoTheyCanBeFoundAndRun) {
  auto h = host();
  ASSERT_TRUE(sync_registry(h));
  // Each harness of the file, as stored: the program's own commands are live, nothing waits as a
  // proposal that no screen could accept.
  const auto file = nlohmann::json::parse(base::read_file(kShipped).value());
  for (const auto& want : file["harnesses"]) {
    const std::string id = want["id"];
    auto got = db::harness::get_harness(db(), id);
    ASSERT_TRUE(got && *got) << id;
    EXPECT_FALSE(want["binary_name"].get<std::string>().empty()) << id;
    EXPECT_EQ((*got)->binary_name, want["binary_name"]) << id;
    const auto args = want.value("default_args", nlohmann::json());
    EXPECT_EQ((*got)->default_args, args.is_null() ? std::vector<std::string>{} : args.get<std::vector<std::string>>()) << id;
    EXPECT_EQ(count("SELECT COUNT(*) FROM harness_proposals WHERE harness_id = '" + id + "'"), 0) << id;
  }
  for (const auto& want : file["harness_transport_config"]) {
    const std::string id = want["id"];
    EXPECT_EQ(value<std::string>("SELECT launch_command FROM harness_transport_config WHERE id = '" + id + "'"),
              want.value("launch_command", std::string()))
        << id;
  }
}

// Each program Kivo drives comes as a roster agent on its harness, with a provider and model the
// roster can resolve, and each harness has the settings the application's Harness tab may write
// (its list of keys, harness_setting_keys.json), so the tab shows them. An install that applied
// the catalog before it carried them gets them with the upgrade.
TEST_F(ShippedCatalogTest, HarnessAgentsAndTheirSettingsComeFreshAndWithTheUpgrade) {
  const fs::path earlier = variant([](nlohmann::json& j) {
    j["catalog_version"] = 1;
    j.erase("harness_settings_schema");
    auto& roster = j["master_roster"];
    for (auto it = roster.begin(); it != roster.end();) it = it->contains("harness_id") ? roster.erase(it) : it + 1;
  });
  auto old = host(earlier);
  ASSERT_TRUE(sync_registry(old));
  EXPECT_EQ(count("SELECT COUNT(*) FROM agents WHERE harness_id IS NOT NULL"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM harness_settings_schema"), 0);

  auto h = host();
  auto upgraded = sync_registry(h);
  ASSERT_TRUE(upgraded) << upgraded.error().to_string();

  struct Want {
    const char* id;
    const char* name;
    const char* harness;
    const char* provider;
    const char* model;
  };
  const std::vector<Want> wants = {
      {"catalog-agent-claude-code", "Claude Code", "claude-code", "anthropic", "claude-sonnet-4-5"},
      {"catalog-agent-codex", "Codex", "codex", "openai", "gpt-6.1-sol"},
      {"catalog-agent-opencode", "OpenCode", "opencode", "anthropic", "claude-sonnet-4-5"},
      {"catalog-agent-openclaw", "OpenClaw", "openclaw", "anthropic", "claude-opus-4-8"},
      {"catalog-agent-zeroclaw", "ZeroClaw", "zeroclaw", "anthropic", "claude-sonnet-4-5"},
  };
  for (const auto& w : wants) {
    auto agent = db::roster::get_agent(db(), w.id);
    ASSERT_TRUE(agent && *agent) << w.id;
    EXPECT_EQ((*agent)->name, w.name);
    EXPECT_EQ((*agent)->harness_id, std::optional<std::string>(w.harness)) << w.id;
    EXPECT_EQ((*agent)->provider_id, w.provider) << w.id;
    EXPECT_EQ((*agent)->model_id, std::optional<std::string>(w.model)) << w.id;
    EXPECT_EQ((*agent)->source, "cdn") << w.id;
    EXPECT_FALSE((*agent)->party_slot) << w.id;  // listed, not seated
    auto entry = db::roster::get_model_catalog_entry(db(), w.model, w.provider);
    ASSERT_TRUE(entry) << w.id;
    EXPECT_TRUE(*entry) << w.id << ": the roster could not resolve its model";
    auto harness = db::harness::get_harness(db(), w.harness);
    ASSERT_TRUE(harness && *harness) << w.id;
  }
  // The two model agents stay, on no harness.
  for (const char* id : {"catalog-agent-claude", "catalog-agent-gpt"}) {
    auto agent = db::roster::get_agent(db(), id);
    ASSERT_TRUE(agent && *agent) << id;
    EXPECT_FALSE((*agent)->harness_id) << id;
  }
  EXPECT_EQ(db::roster::get_all_agents(db()).value().size(), 7u);

  const auto app_keys =
      nlohmann::json::parse(base::read_file(fs::path(KIVO_SOURCE_DIR) / "app/Widgets/Roster/AgentDetail/harness_setting_keys.json").value());
  ASSERT_EQ(app_keys.size(), wants.size());
  for (const auto& [harness, keys] : app_keys.items()) {
    auto schema = db::harness::get_harness_settings_schema(db(), harness);
    ASSERT_TRUE(schema) << harness;
    std::set<std::string> got;
    for (const auto& s : *schema) {
      got.insert(s.key);
      EXPECT_FALSE(s.label.empty()) << s.id;
      EXPECT_TRUE(std::set<std::string>({"string", "number", "bool", "enum"}).contains(s.setting_type)) << s.id;
      if (s.setting_type != "enum") continue;
      // A choice's default is one of its options.
      ASSERT_TRUE(s.options) << s.id;
      const auto options = nlohmann::json::parse(*s.options);
      ASSERT_TRUE(options.is_array() && !options.empty()) << s.id;
      bool has_default = false;
      for (const auto& o : options) {
        EXPECT_TRUE(o.contains("value") && o["value"].is_string() && o.contains("label") && o["label"].is_string()) << s.id;
        has_default = has_default || o.value("value", "") == s.default_value;
      }
      EXPECT_TRUE(has_default) << s.id;
    }
    EXPECT_EQ(got, keys.get<std::set<std::string>>()) << harness;
  }
}

TEST_F(ShippedCatalogTest, NewerVersionUpgradesAndKeepsTheUsersEdits) {
  auto h = host();
  ASSERT_TRUE(sync_registry(h));
  // The user's own changes: an edited registry agent, a program path, an endpoint of their own.
  db::CreateAgentConfig edited{.name = "Claudia", .provider_id = "anthropic", .backend_model = "claude-sonnet-4-5"};
  ASSERT_TRUE(db::roster::update_agent_full(db(), "catalog-agent-claude", edited));
  ASSERT_TRUE(db::harness::set_harness_configured_binary_path(db(), "claude-code", std::string("/opt/claude/bin/claude")));
  ASSERT_TRUE(db::roster::create_compute_target(
      db(), {.access_mode_id = "openai-compatible", .name = "My gateway", .base_url = "http://127.0.0.1:8080/v1"}));

  const fs::path newer = variant([](nlohmann::json& j) {
    j["catalog_version"] = j["catalog_version"].get<int>() + 1;
    for (auto& m : j["model_versions"])
      if (m["id"] == "gpt-6.1-sol") m["display_name"] = "GPT-5 (renamed)";
    for (auto& a : j["master_roster"])
      if (a["id"] == "catalog-agent-claude") a["level"] = 3;
    j["harnesses"][0]["binary_name"] = "claude-next";
  });
  auto upgrading = host(newer);
  auto upgraded = sync_registry(upgrading);
  ASSERT_TRUE(upgraded) << upgraded.error().to_string();
  EXPECT_EQ(sync_config().catalog_version, load_shipped_catalog(newer)->version);
  EXPECT_EQ(db::roster::get_model(db(), "gpt-6.1-sol").value()->display_name, "GPT-5 (renamed)");

  auto agent = db::roster::get_agent(db(), "catalog-agent-claude").value();
  ASSERT_TRUE(agent);
  EXPECT_EQ(agent->name, "Claudia");
  EXPECT_EQ(agent->source, "user");
  EXPECT_EQ(agent->level, 1);
  // The catalog's change is offered, not applied.
  const auto pending = value<std::string>("SELECT pending_update FROM agents WHERE id = 'catalog-agent-claude'");
  ASSERT_TRUE(pending);
  EXPECT_NE(pending->find("\"level\":3"), std::string::npos);
  EXPECT_EQ(upgraded->pending_updates_written, 1u);

  auto claude = db::harness::get_harness(db(), "claude-code").value();
  EXPECT_EQ(claude->configured_binary_path, "/opt/claude/bin/claude");
  EXPECT_NE(claude->binary_name, "claude-next");  // a command field only becomes a proposal
  EXPECT_EQ(count("SELECT COUNT(*) FROM compute_targets WHERE base_url = 'http://127.0.0.1:8080/v1'"), 1);

  // An older or equal version is not applied again.
  const fs::path older = variant([](nlohmann::json& j) {
    for (auto& m : j["model_versions"])
      if (m["id"] == "gpt-6.1-sol") m["display_name"] = "GPT-5 (old)";
  });
  auto keeping = host(older);
  auto kept = sync_registry(keeping);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->models_upserted, 0u);
  EXPECT_EQ(db::roster::get_model(db(), "gpt-6.1-sol").value()->display_name, "GPT-5 (renamed)");
}

TEST_F(ShippedCatalogTest, ARealSyncReplacesTheCatalogRowsAndASilentBackendFallsBackOnIt) {
  set_key();
  auto h = host();
  // A configured backend that does not answer: the catalog stands in and the failure is told.
  backend_.answer(std::string(kRegistrySyncPath), {.status = 503, .body = "down"});
  auto silent = sync_registry(h);
  ASSERT_FALSE(silent);
  EXPECT_EQ(silent.error().to_string(), "Registry sync failed with HTTP 503 Service Unavailable");
  EXPECT_EQ(count("SELECT COUNT(*) FROM harnesses"), 5);
  EXPECT_TRUE(sync_config().catalog_version);
  EXPECT_FALSE(sync_config().last_sync);

  // The backend answers: a full answer (no since, as no registry time was stored) replaces the rows.
  nlohmann::json answer = nlohmann::json::parse(base::read_file(kShipped).value());
  answer.erase("catalog_version");
  for (auto& f : answer["formats"]) f["name"] = "Forum (registry)", f["updated_at"] = "2030-01-01T00:00:00Z";
  for (auto& p : answer["compute_providers"])
    if (p["id"] == "openai") p["name"] = "OpenAI (registry)";
  answer["mcps"] = nlohmann::json::array(
      {{{"id", "m1"}, {"name", "Files"}, {"auth_type", "none"}, {"transport_type", "stdio"}, {"ordering", 0}}});
  backend_.answer(std::string(kRegistrySyncPath), {.body = answer.dump()});
  backend_.clear_requests();
  auto synced = sync_registry(h);
  ASSERT_TRUE(synced) << synced.error().to_string();
  ASSERT_EQ(backend_.requests().size(), 1u);
  EXPECT_FALSE(backend_.requests()[0].has_query);
  EXPECT_EQ(value<std::string>("SELECT name FROM formats WHERE id = 'forum'"), "Forum (registry)");
  EXPECT_EQ(value<std::string>("SELECT name FROM compute_providers WHERE id = 'openai'"), "OpenAI (registry)");
  EXPECT_EQ(sync_config().last_sync, "2030-01-01T00:00:00+00:00");

  // A newer catalog whose rows are older than the registry's answer does not undo it, even with the
  // backend silent again.
  backend_.answer(std::string(kRegistrySyncPath), {.status = 500, .body = ""});
  const fs::path newer = variant([](nlohmann::json& j) { j["catalog_version"] = j["catalog_version"].get<int>() + 1; });
  auto later = host(newer);
  auto after = sync_registry(later);
  ASSERT_FALSE(after);
  EXPECT_EQ(value<std::string>("SELECT name FROM formats WHERE id = 'forum'"), "Forum (registry)");
  EXPECT_EQ(count("SELECT COUNT(*) FROM mcps"), 1);
}

TEST_F(ShippedCatalogTest, WithoutACatalogAKeylessRunStillFailsAndABrokenOneIsReported) {
  auto none = host(std::nullopt);
  auto refused = sync_registry(none);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "Invalid argument: sync.anon_key is required");

  const fs::path unversioned = variant([](nlohmann::json& j) { j.erase("catalog_version"); });
  auto h = host(unversioned);
  auto r = sync_registry(h);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "Shipped catalog " + unversioned.string() + " has no catalog_version");
  const fs::path broken = variant([](nlohmann::json& j) { j["formats"][0].erase("name"); });
  auto h2 = host(broken);
  auto r2 = sync_registry(h2);
  ASSERT_FALSE(r2);
  EXPECT_NE(r2.error().to_string().find("Failed to decode shipped catalog"), std::string::npos);
  EXPECT_EQ(count("SELECT COUNT(*) FROM formats"), 0);
  EXPECT_FALSE(sync_config().catalog_version);
}

TEST_F(ShippedCatalogTest, FoundThroughTheEnvironmentOrBesideTheProgram) {
  const fs::path file = variant([](nlohmann::json&) {});
  ::setenv(std::string(kCatalogDirEnv).c_str(), file.parent_path().c_str(), 1);
  EXPECT_EQ(find_shipped_catalog(), file);
  ::setenv(std::string(kCatalogDirEnv).c_str(), (variants_.path() / "nowhere").c_str(), 1);
  EXPECT_EQ(find_shipped_catalog(), std::nullopt);
  ::unsetenv(std::string(kCatalogDirEnv).c_str());
  // The build tree lays the catalog out as the install prefix does: share/kivo/catalog beside the
  // programs' folders.
  const fs::path program = fs::read_symlink("/proc/self/exe");
  const auto found = find_shipped_catalog();
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, program.parent_path().parent_path() / "share/kivo/catalog" / kCatalogFileName);
  EXPECT_EQ(base::read_file(*found).value(), base::read_file(kShipped).value());
}

// With no backend configured, a run that applied the catalog, or found it applied, is the last
// check the roster shows: its time is returned and kept in config.json, while the registry's own
// time stays unset. A run that fails, or a configured backend that does not answer, records none.
TEST_F(ShippedCatalogTest, AKeylessRunIsTheLastCheckAndLeavesTheRegistryTimeUnset) {
  const fs::path broken = variant([](nlohmann::json& j) { j["formats"][0].erase("name"); });
  auto failing = host(broken);
  ASSERT_FALSE(sync_registry(failing));
  EXPECT_FALSE(sync_config().last_checked_at);

  auto h = host();
  std::vector<std::string> checks;
  for (int run = 0; run < 2; ++run) {  // the first applies the catalog, the second finds it applied
    auto r = sync_registry(h);
    ASSERT_TRUE(r) << r.error().to_string();
    ASSERT_TRUE(r->last_checked_at) << "run " << run;
    EXPECT_TRUE(base::parse_rfc3339(*r->last_checked_at)) << *r->last_checked_at;
    EXPECT_FALSE(r->last_sync);
    EXPECT_EQ(sync_config().last_checked_at, r->last_checked_at);
    EXPECT_EQ(config::load_or_create_config(dir_.path())->sync.last_checked_at, r->last_checked_at);
    EXPECT_FALSE(sync_config().last_sync);
    checks.push_back(*r->last_checked_at);
  }
  EXPECT_LE(base::parse_rfc3339(checks[0])->instant, base::parse_rfc3339(checks[1])->instant);

  // A configured backend that does not answer leaves the last check where it was.
  set_key();
  backend_.answer(std::string(kRegistrySyncPath), {.status = 503, .body = "down"});
  ASSERT_FALSE(sync_registry(h));
  EXPECT_EQ(sync_config().last_checked_at, checks[1]);
}

}  // namespace core_db_sync_test
