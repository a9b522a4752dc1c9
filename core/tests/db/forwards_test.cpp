#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/db/pool.hpp"
#include "core/db/roster/integrations.hpp"
#include "core/db/roster/loadouts.hpp"
#include "testing/temp_dir.hpp"

// The integrations module's records, as small stand-ins: the forwards only hand them on.
namespace kivo::integration {
struct Integration {
  std::string slug;
};
struct McpCatalog {
  std::vector<std::string> names;
};
}  // namespace kivo::integration

namespace core_db_test {

using namespace kivo::db;
using namespace kivo::db::roster;
using kivo::HvExpected;
using kivo::integration::Integration;
using kivo::integration::McpCatalog;
using kivo::integration::RegistryEntry;

namespace {

// The module's operations that existed before the rest; a module that has only these reports the
// others as not available.
struct LoadoutOnly : IntegrationForwards {
  HvExpected<IntegrationRef> add(Connection&, const NewIntegration&) override { return IntegrationRef{}; }
  HvExpected<IntegrationRef> get(Connection&, const std::string&) override { return IntegrationRef{}; }
  HvExpected<void> equip_to_loadout(Connection&, const std::string&, const std::string&) override { return {}; }
  HvExpected<void> unequip_from_loadout(Connection&, const std::string&, const std::string&) override { return {}; }
  HvExpected<std::vector<IntegrationRef>> loadout_integrations(Connection&, const std::string&) override {
    return std::vector<IntegrationRef>{};
  }
  HvExpected<void> remove(Connection&, const std::string&) override { return {}; }
  HvExpected<std::string> start_oauth_flow(Connection&, const std::string&) override { return std::string(); }
};

// Records every call with its arguments and the connection it came on.
struct Recorder : LoadoutOnly {
  Connection* expected = nullptr;
  std::vector<std::string> calls;
  bool other_connection = false;

  void note(Connection& c, std::string call) {
    if (&c != expected) other_connection = true;
    calls.push_back(std::move(call));
  }
  static std::string opt(const std::optional<std::string>& s) { return s ? *s : "-"; }

  HvExpected<std::string> preview_curated_mcp(Connection& c, const std::string& id) override {
    note(c, "preview curated " + id);
    return std::string("{}");
  }
  HvExpected<std::string> preview_registry_entry(Connection& c, const std::string& name) override {
    note(c, "preview registry " + name);
    return std::string("{}");
  }
  HvExpected<IntegrationRef> install_curated_mcp(Connection& c, const std::string& id, const std::string& digest) override {
    note(c, "curated " + id + " " + digest);
    return std::make_shared<const Integration>(Integration{"curated-" + id});
  }
  HvExpected<IntegrationRef> install_registry_entry(Connection& c, const std::string& name, const std::string& digest) override {
    note(c, "registry " + name + " " + digest);
    return kivo::hv_message("Registry entry not found: " + name);
  }
  HvExpected<std::optional<std::string>> accept_oauth_state(Connection& c, const std::string& id, const std::string& state) override {
    note(c, "state " + id + " " + state);
    return std::optional<std::string>{};
  }
  HvExpected<void> mark_connected(Connection& c, const std::string& id, const std::optional<std::string>& key) override {
    note(c, "connected " + id + " " + opt(key));
    return {};
  }
  HvExpected<void> mark_disconnected(Connection& c, const std::string& id) override {
    note(c, "disconnected " + id);
    return {};
  }
  HvExpected<void> mark_error(Connection& c, const std::string& id, const std::string& message) override {
    note(c, "error " + id + " " + message);
    return kivo::hv_message("Failed to mark integration error: disk I/O error");
  }
  HvExpected<void> set_display_metadata_by_slug(Connection& c, const std::string& slug, const std::optional<std::string>& name,
                                                const std::optional<std::string>& description,
                                                const std::optional<std::string>& icon) override {
    note(c, "metadata " + slug + " [" + opt(name) + "] " + opt(description) + " " + opt(icon));
    return {};
  }
  HvExpected<void> sync_from_mcp_catalog(Connection& c, const McpCatalog& catalog) override {
    std::string names;
    for (const auto& n : catalog.names) names += " " + n;
    note(c, "sync" + names);
    return {};
  }
  HvExpected<std::vector<RegistryEntry>> registry_entries(Connection& c, const RegistryQuery& q) override {
    note(c, "entries " + opt(q.search) + " " + opt(q.category) + " " + opt(q.sort) + " " + std::to_string(q.limit) + " " +
                std::to_string(q.offset));
    return std::vector<RegistryEntry>{RegistryEntry{.name = "io.x/a", .title = "A"}};
  }
  HvExpected<std::optional<RegistryEntry>> registry_entry(Connection& c, const std::string& name) override {
    note(c, "entry " + name);
    return std::optional<RegistryEntry>{};
  }
  HvExpected<uint32_t> registry_count(Connection& c) override {
    note(c, "count");
    return 7u;
  }
  HvExpected<std::vector<std::string>> registry_categories(Connection& c) override {
    note(c, "categories");
    return std::vector<std::string>{"dev", "mail"};
  }
  HvExpected<void> upsert_registry_entries(Connection& c, const std::vector<RegistryEntry>& entries) override {
    note(c, "upsert " + std::to_string(entries.size()));
    return {};
  }
  HvExpected<std::vector<IntegrationRef>> all_integrations(Connection& c) override {
    note(c, "all");
    return std::vector<IntegrationRef>{std::make_shared<const Integration>(Integration{"a"}),
                                       std::make_shared<const Integration>(Integration{"b"})};
  }
  HvExpected<std::vector<IntegrationRef>> connected_integrations(Connection& c) override {
    note(c, "connected-list");
    return std::vector<IntegrationRef>{};
  }
  HvExpected<IntegrationRef> integration_by_slug(Connection& c, const std::string& slug) override {
    note(c, "slug " + slug);
    return IntegrationRef{};
  }
};

class Forwards : public ::testing::Test {
 protected:
  void SetUp() override {
    auto p = KivoDbPool::open(dir_ / "kivo.db", 1);
    ASSERT_TRUE(p) << p.error().to_string();
    pool_.emplace(std::move(*p));
    auto d = pool_->get();
    ASSERT_TRUE(d) << d.error().to_string();
    db_.emplace(std::move(*d));
  }
  void TearDown() override {
    set_integration_forwards(nullptr);
    db_.reset();
    pool_.reset();
  }
  KivoDb& db() { return *db_; }

  // Every forward added for the C bridge, called once; each returns its error text or "ok".
  std::vector<std::string> call_all() {
    auto text = [](const auto& r) { return r ? std::string("ok") : r.error().to_string(); };
    const McpCatalog catalog{{"github", "mail"}};
    return {
        text(preview_curated_mcp(db(), "gh")),
        text(preview_mcp_registry_entry(db(), "io.x/a")),
        text(install_curated_mcp(db(), "gh", "d1")),
        text(install_mcp_registry_entry(db(), "io.x/a", "d2")),
        text(accept_integration_oauth_state(db(), "i1", "s1")),
        text(mark_integration_connected(db(), "i1", std::string("key"))),
        text(mark_integration_disconnected(db(), "i1")),
        text(mark_integration_error(db(), "i1", "boom")),
        text(set_integration_name_by_slug(db(), "mail", "Mail")),
        text(sync_integrations_from_mcp_catalog(db(), catalog)),
        text(get_mcp_registry_entries(db(), RegistryQuery{.search = "git", .sort = "updated", .limit = 10, .offset = 20})),
        text(get_mcp_registry_entry(db(), "io.x/a")),
        text(get_mcp_registry_count(db())),
        text(get_mcp_registry_categories(db())),
        text(upsert_mcp_registry_entries(db(), {RegistryEntry{.name = "a"}, RegistryEntry{.name = "b"}})),
        text(get_all_integrations(db())),
        text(get_connected_integrations(db())),
        text(get_integration_by_slug(db(), "mail")),
    };
  }

  testing_support::TempDir dir_;
  std::optional<KivoDbPool> pool_;
  std::optional<KivoDb> db_;
};

const std::string kUnavailable = "Integrations module is not available";

}  // namespace

TEST_F(Forwards, FailCleanlyWithoutTheModule) {
  set_integration_forwards(nullptr);
  EXPECT_EQ(call_all(), std::vector<std::string>(18, kUnavailable));
  EXPECT_EQ(get_loadout_integrations(db(), "l").error().to_string(), kUnavailable);
  EXPECT_EQ(unequip_integration(db(), "l", "i").error().to_string(), kUnavailable);
}

TEST_F(Forwards, OperationsAModuleLeavesOutAreNotAvailable) {
  set_integration_forwards(std::make_shared<LoadoutOnly>());
  EXPECT_EQ(call_all(), std::vector<std::string>(18, kUnavailable));
  EXPECT_TRUE(get_loadout_integrations(db(), "l"));
}

TEST_F(Forwards, ReachTheModuleOnTheSameConnectionWithResultsUnchanged) {
  auto rec = std::make_shared<Recorder>();
  rec->expected = &db().conn();
  set_integration_forwards(rec);

  const std::vector<std::string> results = call_all();
  EXPECT_EQ(results, (std::vector<std::string>{"ok", "ok", "ok", "Registry entry not found: io.x/a", "ok", "ok", "ok",
                                               "Failed to mark integration error: disk I/O error", "ok", "ok", "ok", "ok", "ok",
                                               "ok", "ok", "ok", "ok", "ok"}));
  EXPECT_EQ(rec->calls, (std::vector<std::string>{"preview curated gh", "preview registry io.x/a", "curated gh d1",
                                                  "registry io.x/a d2", "state i1 s1", "connected i1 key", "disconnected i1",
                                                  "error i1 boom", "metadata mail [Mail] - -", "sync github mail",
                                                  "entries git - updated 10 20", "entry io.x/a", "count", "categories", "upsert 2",
                                                  "all", "connected-list", "slug mail"}));
  EXPECT_FALSE(rec->other_connection);

  // The values come back as the module gave them.
  EXPECT_EQ(install_curated_mcp(db(), "gh", "d").value()->slug, "curated-gh");
  EXPECT_EQ(get_mcp_registry_count(db()).value(), 7u);
  EXPECT_EQ(get_mcp_registry_entries(db(), {}).value(), (std::vector<RegistryEntry>{{.name = "io.x/a", .title = "A"}}));
  EXPECT_EQ(get_mcp_registry_categories(db()).value(), (std::vector<std::string>{"dev", "mail"}));
  auto all = get_all_integrations(db());
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 2u);
  EXPECT_EQ((*all)[1]->slug, "b");
  EXPECT_EQ(get_integration_by_slug(db(), "none").value(), nullptr);
  EXPECT_FALSE(get_mcp_registry_entry(db(), "x").value());
  EXPECT_TRUE(mark_integration_connected(db(), "i2", std::nullopt));
  EXPECT_EQ(rec->calls.back(), "connected i2 -");
}

TEST_F(Forwards, IntegrationNameIsTrimmedAndNeverBlank) {
  auto rec = std::make_shared<Recorder>();
  rec->expected = &db().conn();
  set_integration_forwards(rec);
  struct Case {
    std::string name;
    std::string outcome;  // the call the module saw, or the error
  };
  const Case cases[] = {
      {"  Mail  ", "metadata mail [Mail] - -"},
      {"\t\u00a0Mail Box\u3000\n", "metadata mail [Mail Box] - -"},
      {"", "Integration name cannot be empty"},
      {"   ", "Integration name cannot be empty"},
      {"\u2003\u00a0\r\n", "Integration name cannot be empty"},
  };
  for (const Case& c : cases) {
    rec->calls.clear();
    auto r = set_integration_name_by_slug(db(), "mail", c.name);
    if (r) {
      ASSERT_EQ(rec->calls.size(), 1u);
      EXPECT_EQ(rec->calls[0], c.outcome);
    } else {
      EXPECT_EQ(r.error().to_string(), c.outcome);
      EXPECT_TRUE(rec->calls.empty()) << "a refused name reached the module";
    }
  }
  // Refused before the module is even looked for.
  set_integration_forwards(nullptr);
  EXPECT_EQ(set_integration_name_by_slug(db(), "mail", " ").error().to_string(), "Integration name cannot be empty");
}

}  // namespace core_db_test
