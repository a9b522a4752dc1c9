/*
 * Checks how rows for harnesses, MCP servers and their environment variables are written, ordered,
 * pruned and rolled back. The builders in Rows fill in what a row needs, and the tests then alter
 * single fields. Group writes run as one unit: rows are added, unlisted ones pruned, and a failure
 * undoes the lot. Secret values take a second route, where the value goes to a credential store
 * and the row keeps a reference, so the later tests follow both sides through commits, failures
 * and deletes.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/db/harness/harnesses.hpp"
#include "core/db/harness/mcp_catalogue.hpp"
#include "fixture.hpp"

namespace core_db_harness_test {

using namespace kivo;
using namespace kivo::db;
using namespace kivo::db::harness;

namespace {

class Rows : public harness_test::HarnessDb {
 protected:
  // Fills in the texts a harness row needs and leaves the optional fields alone, so a test shows
  // just what it cares about.
  static RegistryHarness harness(std::string id, std::string name) {
    RegistryHarness h;
    h.id = std::move(id);
    h.name = std::move(name);
    h.binary_name = "tool";
    h.transport = "websocket";
    return h;
  }
  // The label and type are fillers; the tests here look at the id, key, position and options.
  static RegistryHarnessSetting setting(std::string id, std::string harness_id, std::string key, int32_t position = 0) {
    RegistryHarnessSetting s;
    s.id = std::move(id);
    s.harness_id = std::move(harness_id);
    s.key = std::move(key);
    s.label = "L";
    s.setting_type = "string";
    s.position = position;
    return s;
  }
  static RegistryMcp mcp(std::string id, int32_t ordering = 0) {
    RegistryMcp m;
    m.id = std::move(id);
    // Uses m.id because id has already been moved from.
    m.name = "Server " + m.id;
    m.auth_type = "none";
    m.transport_type = "stdio";
    m.ordering = ordering;
    return m;
  }
  // The name is built from the id, so two variables of one server do not share a name.
  static RegistryMcpEnvVar var(int64_t id, std::string mcp_id, int32_t ordering = 0) {
    RegistryMcpEnvVar v;
    v.id = id;
    v.mcp_id = std::move(mcp_id);
    v.name = "VAR" + std::to_string(id);
    v.ordering = ordering;
    return v;
  }
  // Returns the ids in the order the query gave them, so a test can compare order and content at
  // once.
  std::vector<std::string> harness_ids() {
    std::vector<std::string> out;
    auto all = get_all_harnesses(db());
    EXPECT_TRUE(all);
    for (const auto& h : all.value()) out.push_back(h.id);
    return out;
  }
  std::vector<int64_t> var_ids() {
    std::vector<int64_t> out;
    auto all = get_all_mcp_env_vars(db());
    EXPECT_TRUE(all);
    for (const auto& v : all.value()) out.push_back(v.id);
    return out;
  }
};

}  // namespace

TEST_F(Rows, HarnessReadsWithAndWithoutTransportAndDefaultArgsForms) {
  struct Case {
    const char* id;
    std::optional<std::string> args;
    std::vector<std::string> expect;
  };
  // An array of strings is taken as it is. Numbers, broken JSON, an empty text, an object and NULL
  // all read as no arguments, and the harness itself still loads.
  const Case cases[] = {
      {"a1", R"(["--fast","-v"])", {"--fast", "-v"}}, {"a2", "[1,2]", {}}, {"a3", "not json", {}},
      {"a4", "", {}},                                 {"a5", "{}", {}},    {"a6", std::nullopt, {}},
  };
  for (const auto& c : cases) {
    // backend_locked is stored as 2 and must read as true, so the reader can't be comparing with
    // 1.
    sql("INSERT INTO harnesses (id, name, binary_name, transport, default_args, backend_locked) VALUES (?, 'n', 'b', 't', ?, 2)", c.id, c.args);
    auto h = get_harness(db(), c.id);
    ASSERT_TRUE(h && *h) << c.id;
    EXPECT_EQ((*h)->default_args, c.expect) << c.id;
    EXPECT_TRUE((*h)->backend_locked);
    EXPECT_FALSE((*h)->transport_config);
  }
  sql("INSERT INTO harness_transport_config (id) VALUES ('a1')");
  auto h = get_harness(db(), "a1");
  ASSERT_TRUE((*h)->transport_config);
  EXPECT_EQ(*(*h)->transport_config, (HarnessTransportConfig{"a1", "127.0.0.1", std::nullopt, std::nullopt, std::nullopt, std::nullopt}));
  // The call succeeds and holds an empty optional: an unknown id is not an error.
  EXPECT_FALSE(*get_harness(db(), "nope"));
}

TEST_F(Rows, AllHarnessesByNameThenId) {
  // Two harnesses share the name Alpha, and b goes in before a, so the expected order needs the id
  // to break the tie.
  for (auto [id, name] : {std::pair{"z", "Beta"}, {"b", "Alpha"}, {"a", "Alpha"}}) ASSERT_TRUE(upsert_harness_from_registry(db(), harness(id, name)));
  EXPECT_EQ(harness_ids(), (std::vector<std::string>{"a", "b", "z"}));
}

TEST_F(Rows, HarnessUpsertKeepsUserPathAndCreatedAtAndBlanksAreNull) {
  auto h = harness("h", "Tool");
  // A format of blanks is stored as NULL, as the count below shows.
  h.config_format = "  ";
  h.config_file_path = "~/.t/c.json";
  h.created_at = "2024-01-01T00:00:00+00:00";
  ASSERT_TRUE(upsert_harness_from_registry(db(), h));
  EXPECT_EQ(count("SELECT COUNT(*) FROM harnesses WHERE config_format IS NULL"), 1);
  ASSERT_TRUE(set_harness_configured_binary_path(db(), "h", std::string("/opt/tool")));
  h.name = "Tool 2";
  // A blank path from the registry must not wipe out the /opt/tool the user chose, and the new
  // created_at must not replace the first one.
  h.configured_binary_path = " ";
  h.created_at = "2025-01-01T00:00:00+00:00";
  ASSERT_TRUE(upsert_harness_from_registry(db(), h));
  auto stored = *get_harness(db(), "h");
  EXPECT_EQ(stored->name, "Tool 2");
  EXPECT_EQ(stored->configured_binary_path, "/opt/tool");
  EXPECT_EQ(stored->created_at, "2024-01-01T00:00:00+00:00");
  // A path that is not blank does replace the stored one.
  h.configured_binary_path = "/usr/bin/tool";
  ASSERT_TRUE(upsert_harness_from_registry(db(), h));
  EXPECT_EQ((*get_harness(db(), "h"))->configured_binary_path, "/usr/bin/tool");
  // Through the setter, a blank does clear the path, unlike in the upsert above.
  ASSERT_TRUE(set_harness_configured_binary_path(db(), "h", std::string("   ")));
  EXPECT_FALSE((*get_harness(db(), "h"))->configured_binary_path);
  // An id without a row is accepted silently, so a caller can't use the result to learn whether
  // the harness exists.
  EXPECT_TRUE(set_harness_configured_binary_path(db(), "ghost", std::string("/x")));
}

TEST_F(Rows, TransportRowIsReplacedWholeAndNeedsItsHarness) {
  ASSERT_TRUE(upsert_harness_from_registry(db(), harness("h", "Tool")));
  ASSERT_TRUE(set_harness_transport_config(db(), {"h", "localhost", 4000, "ws", "tool serve", "port"}, kTransportFromUser));
  // The second write gives no port, and the earlier 4000 must not survive it: fields are not
  // merged.
  ASSERT_TRUE(set_harness_transport_config(db(), {"h", "127.0.0.1", std::nullopt, std::nullopt, std::nullopt, std::nullopt}, kTransportFromUser));
  EXPECT_FALSE((*get_harness(db(), "h"))->transport_config->port);
  // No harness has the id ghost, so the foreign key refuses the row.
  auto r = set_harness_transport_config(db(), {"ghost", "h", 1, {}, {}, {}}, kTransportFromUser);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "Upsert harness transport config error: FOREIGN KEY constraint failed");
}

TEST_F(Rows, SettingsSchemaReadUpsertAndPrune) {
  ASSERT_TRUE(upsert_harness_from_registry(db(), harness("h", "Tool")));
  ASSERT_TRUE(upsert_harness_from_registry(db(), harness("g", "Other")));
  // s2 goes in first and has the same position as s1, yet s1 is expected in front: the order of
  // insertion does not decide.
  auto s1 = setting("s2", "h", "model", 1);
  s1.options = R"(["a","b"])";
  ASSERT_TRUE(upsert_harness_setting_schema_from_registry(db(), s1));
  auto s0 = setting("s1", "h", "effort", 1);
  // Options that are not valid JSON are accepted on writing and read back as absent.
  s0.options = "{not json";
  ASSERT_TRUE(upsert_harness_setting_schema_from_registry(db(), s0));
  ASSERT_TRUE(upsert_harness_setting_schema_from_registry(db(), setting("s3", "g", "x")));
  auto list = get_harness_settings_schema(db(), "h");
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].id, "s1");
  EXPECT_FALSE((*list)[0].options);
  EXPECT_EQ((*list)[1].options, R"(["a","b"])");
  EXPECT_TRUE(get_harness_settings_schema(db(), "none")->empty());

  // The id s9 is new, but h already has a setting with the key model.
  auto dup = upsert_harness_setting_schema_from_registry(db(), setting("s9", "h", "model"));
  ASSERT_FALSE(dup);
  // Just the start is compared, because SQLite goes on to name the columns.
  EXPECT_EQ(dup.error().to_string().rfind("Upsert harness setting schema error: UNIQUE constraint failed", 0), 0u);
  EXPECT_EQ(upsert_harness_setting_schema_from_registry(db(), setting("s8", "ghost", "k")).error().to_string(),
            "Upsert harness setting schema error: FOREIGN KEY constraint failed");

  // s2 is not on the list and goes; s1 and s3 stay, although they belong to different harnesses.
  ASSERT_TRUE(delete_harness_settings_schema_not_in(db(), {"s1", "s3"}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM harness_settings_schema"), 2);
  // Called directly, an empty list deletes everything. The group write in the next test treats an
  // empty list as "do not prune".
  ASSERT_TRUE(delete_harness_settings_schema_not_in(db(), {}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM harness_settings_schema"), 0);
}

// The synchronisation's harness group: one transaction, pruning only on a carried, non-empty list.
TEST_F(Rows, RegistryHarnessGroupPrunesOnlyOnACarriedList) {
  RegistryHarnessGroup full;
  full.harnesses = {harness("h", "Tool")};
  full.transports = {{"h", "127.0.0.1", 4000, {}, {}, {}}};
  full.settings = std::vector{setting("s1", "h", "a"), setting("s2", "h", "b")};
  ASSERT_TRUE(write_registry_harnesses(db(), full));
  EXPECT_EQ(count("SELECT COUNT(*) FROM harness_settings_schema"), 2);

  struct Case {
    const char* what;
    std::optional<std::vector<RegistryHarnessSetting>> settings;
    int64_t left;
  };
  // The cases run on the same rows, so the counts build on one another: two rows outlive both a
  // missing and an empty list, and a list with s2 alone removes s1.
  const Case cases[] = {
      {"not carried", std::nullopt, 2},
      {"carried empty", std::vector<RegistryHarnessSetting>{}, 2},
      {"carried one", std::vector{setting("s2", "h", "b")}, 1},
  };
  for (const auto& c : cases) {
    RegistryHarnessGroup g;
    g.settings = c.settings;
    ASSERT_TRUE(write_registry_harnesses(db(), g)) << c.what;
    EXPECT_EQ(count("SELECT COUNT(*) FROM harness_settings_schema"), c.left) << c.what;
  }

  // A failing row undoes the whole group.
  RegistryHarnessGroup bad;
  // The harness is valid and the setting is not. That n is absent afterwards shows that the
  // harness row was undone along with the setting.
  bad.harnesses = {harness("n", "New")};
  bad.settings = std::vector{setting("s5", "ghost", "k")};
  auto r = write_registry_harnesses(db(), bad);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "Upsert harness setting schema error: FOREIGN KEY constraint failed");
  EXPECT_FALSE(*get_harness(db(), "n"));
  // s2 is still there from the last case, so the failed group pruned nothing either.
  EXPECT_EQ(count("SELECT COUNT(*) FROM harness_settings_schema"), 1);
}

TEST_F(Rows, McpUpsertDeleteAndOrder) {
  auto a = mcp("a", 2);
  a.created_at = "c1";
  ASSERT_TRUE(upsert_mcp(db(), a));
  a.name = "Renamed";
  // Unlike a harness, a server takes the new created_at: c2 is expected below.
  a.created_at = "c2";
  a.recommended = true;
  ASSERT_TRUE(upsert_mcp(db(), a));
  // c goes in before b with the same ordering, and b is still expected first; a, with ordering 2,
  // comes last.
  ASSERT_TRUE(upsert_mcp(db(), mcp("c", 1)));
  ASSERT_TRUE(upsert_mcp(db(), mcp("b", 1)));
  // Any non-zero number such as this 2 is to be read as true.
  sql("UPDATE mcps SET recommended = 2 WHERE id = 'b'");
  auto list = get_mcps(db());
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ((*list)[0].id, "b");
  EXPECT_TRUE((*list)[0].recommended);
  EXPECT_EQ((*list)[1].id, "c");
  EXPECT_EQ((*list)[2].name, "Renamed");
  EXPECT_EQ((*list)[2].created_at, "c2");

  // Variables 1 and 2 belong to a, variable 3 to c.
  for (int64_t i : {1, 2, 3}) ASSERT_TRUE(upsert_mcp_env_var(db(), store_, var(i, i == 3 ? "c" : "a")));
  // c is not on the list and takes variable 3 with it.
  ASSERT_TRUE(delete_mcps_not_in(db(), {"a", "b"}));
  EXPECT_EQ(var_ids(), (std::vector<int64_t>{1, 2}));
  // A list that names no stored server removes them all, along with their variables.
  ASSERT_TRUE(delete_mcps_not_in(db(), {"zz"}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM mcps"), 0);
  EXPECT_TRUE(var_ids().empty());
}

TEST_F(Rows, EnvVarsOrderUpsertAndDeleteNotIn) {
  ASSERT_TRUE(upsert_mcp(db(), mcp("a")));
  ASSERT_TRUE(upsert_mcp(db(), mcp("b")));
  // Ids, servers and orderings are mixed on purpose of the sort: within a, 5 has ordering 0 and
  // comes first, then 3 and 7 share ordering 1 and fall back on the id. Over all servers, a's
  // variables come before b's, so 1 is last.
  for (auto [id, server, ord] : {std::tuple{7, "a", 1}, {3, "a", 1}, {5, "a", 0}, {1, "b", 0}})
    ASSERT_TRUE(upsert_mcp_env_var(db(), store_, var(id, server, ord)));
  std::vector<int64_t> a_ids;
  auto a_vars = get_mcp_env_vars(db(), "a");
  ASSERT_TRUE(a_vars);
  for (const auto& v : *a_vars) a_ids.push_back(v.id);
  EXPECT_EQ(a_ids, (std::vector<int64_t>{5, 3, 7}));
  EXPECT_EQ(var_ids(), (std::vector<int64_t>{5, 3, 7, 1}));
  EXPECT_TRUE(get_mcp_env_vars(db(), "none")->empty());
  sql("UPDATE mcp_env_vars SET is_secret = 5 WHERE id = 1");
  EXPECT_TRUE((*get_mcp_env_vars(db(), "b"))[0].is_secret);

  // The upsert writes the whole row: created_at is replaced, and the ordering returns to the
  // builder's 0.
  auto v = var(3, "a");
  v.created_at = "new";
  ASSERT_TRUE(upsert_mcp_env_var(db(), store_, v));
  EXPECT_EQ(value<std::string>("SELECT created_at FROM mcp_env_vars WHERE id = 3"), "new");
  EXPECT_EQ(upsert_mcp_env_var(db(), store_, var(9, "ghost")).error().to_string(), "Upsert MCP env var error: FOREIGN KEY constraint failed");

  ASSERT_TRUE(delete_mcp_env_vars_not_in(db(), {3, 7}));
  EXPECT_EQ(var_ids(), (std::vector<int64_t>{3, 7}));
  // As with settings, an empty list passed directly deletes all variables.
  ASSERT_TRUE(delete_mcp_env_vars_not_in(db(), {}));
  EXPECT_TRUE(var_ids().empty());
}

TEST_F(Rows, SecretEnvValuesLiveInTheCredentialStore) {
  ASSERT_TRUE(upsert_mcp(db(), mcp("a")));
  auto secret = var(4, "a");
  secret.is_secret = true;
  secret.default_value = "sk-secret";
  ASSERT_TRUE(upsert_mcp_env_var(db(), store_, secret));
  // Searches the stored text for the secret itself, so a value kept beside its reference would be
  // caught too.
  EXPECT_EQ(count("SELECT COUNT(*) FROM mcp_env_vars WHERE default_value LIKE '%sk-secret%'"), 0);
  auto stored = (*get_mcp_env_vars(db(), "a"))[0];
  // The reference is built from the variable's own id, 4.
  EXPECT_EQ(stored.default_value, "kivo-credential:mcp_env_var/4");
  // Turning the reference back into the value takes the store as well as the row.
  EXPECT_EQ(*mcp_env_var_default_value(store_, stored), "sk-secret");

  // A reference planted in another variable's value is plain text, never followed.
  auto planted = var(5, "a");
  planted.default_value = "kivo-credential:mcp_env_var/4";
  ASSERT_TRUE(upsert_mcp_env_var(db(), store_, planted));
  // Both variables have ordering 0, so variable 5 is second, after 4.
  EXPECT_EQ(*mcp_env_var_default_value(store_, (*get_mcp_env_vars(db(), "a"))[1]), "kivo-credential:mcp_env_var/4");

  // No longer secret: the item goes, the value is plain.
  secret.is_secret = false;
  secret.default_value = "public";
  ASSERT_TRUE(upsert_mcp_env_var(db(), store_, secret));
  // The store must be empty: a leftover item would belong to no row.
  EXPECT_TRUE(store_.keys().empty());
  EXPECT_EQ(value<std::string>("SELECT default_value FROM mcp_env_vars WHERE id = 4"), "public");

  // A store that cannot take the secret leaves the row as it was.
  secret.is_secret = true;
  secret.default_value = "sk-2";
  store_.set_unavailable("The keyring is locked");
  // The store's own message comes through, and the value from before is still in the row.
  EXPECT_EQ(upsert_mcp_env_var(db(), store_, secret).error().to_string(), "Upsert MCP env var error: The keyring is locked");
  EXPECT_EQ(value<std::string>("SELECT default_value FROM mcp_env_vars WHERE id = 4"), "public");
}

TEST_F(Rows, RegistryMcpGroupNeverWipesOnAnIncrementalOrEmptyAnswer) {
  RegistryMcpGroup full;
  full.mcps = std::vector{mcp("a"), mcp("b")};
  full.env_vars = std::vector{var(1, "a"), var(2, "b")};
  ASSERT_TRUE(write_registry_mcps(db(), store_, full));

  struct Case {
    const char* what;
    std::optional<std::vector<RegistryMcp>> mcps;
    std::optional<std::vector<RegistryMcpEnvVar>> vars;
    int64_t mcps_left, vars_left;
  };
  // The cases build on each other. "vars only" lists variable 1, so variable 2 goes while both
  // servers stay. "servers only" lists a, so b goes, and variable 1 remains because it belongs to
  // a.
  const Case cases[] = {
      {"nothing carried", std::nullopt, std::nullopt, 2, 2},
      {"empty lists", std::vector<RegistryMcp>{}, std::vector<RegistryMcpEnvVar>{}, 2, 2},
      {"vars only", std::nullopt, std::vector{var(1, "a")}, 2, 1},
      {"servers only", std::vector{mcp("a")}, std::nullopt, 1, 1},
  };
  for (const auto& c : cases) {
    // The order matters in this brace form: servers first, then variables.
    RegistryMcpGroup g{c.mcps, c.vars};
    ASSERT_TRUE(write_registry_mcps(db(), store_, g)) << c.what;
    EXPECT_EQ(count("SELECT COUNT(*) FROM mcps"), c.mcps_left) << c.what;
    EXPECT_EQ(count("SELECT COUNT(*) FROM mcp_env_vars"), c.vars_left) << c.what;
  }

  RegistryMcpGroup bad;
  bad.mcps = std::vector{mcp("n")};
  // The variable names a server that does not exist, which must also undo the new server n.
  bad.env_vars = std::vector{var(9, "ghost")};
  ASSERT_FALSE(write_registry_mcps(db(), store_, bad));
  EXPECT_EQ(count("SELECT COUNT(*) FROM mcps WHERE id = 'n'"), 0);
  // Server a was not on the failed list and is still here, so its pruning did not take effect
  // either.
  EXPECT_EQ(count("SELECT COUNT(*) FROM mcps"), 1);
}

TEST_F(Rows, PrunedSecretVariablesLoseTheirCredentialItemsAfterCommit) {
  // Each value follows from its id, such as sk-2 for variable 2, so a mix-up between items would
  // show.
  auto secret = [](int64_t id, std::string server) {
    auto v = var(id, std::move(server));
    v.is_secret = true;
    v.default_value = "sk-" + std::to_string(id);
    return v;
  };
  RegistryMcpGroup full;
  full.mcps = std::vector{mcp("a"), mcp("b")};
  full.env_vars = std::vector{secret(1, "a"), secret(2, "b"), secret(3, "a")};
  ASSERT_TRUE(write_registry_mcps(db(), store_, full));
  EXPECT_EQ(store_.keys(), (std::vector<std::string>{"mcp_env_var/1", "mcp_env_var/2", "mcp_env_var/3"}));

  // Server b goes (variable 2 by cascade) and variable 3 is no longer listed.
  RegistryMcpGroup pruned;
  pruned.mcps = std::vector{mcp("a")};
  pruned.env_vars = std::vector{secret(1, "a")};
  ASSERT_TRUE(write_registry_mcps(db(), store_, pruned));
  EXPECT_EQ(var_ids(), (std::vector<int64_t>{1}));
  // The items of 2 and 3 are gone, whether their row went by cascade or by not being listed.
  EXPECT_EQ(store_.keys(), (std::vector<std::string>{"mcp_env_var/1"}));

  // A store that refuses the removal leaves the item behind but the committed rows stand.
  ASSERT_TRUE(upsert_mcp_env_var(db(), store_, secret(4, "a")));
  store_.set_unavailable("The keyring is locked");
  RegistryMcpGroup plain;
  // Variable 1 comes back without a secret and variable 4 is not listed, so the items of both are
  // due for removal.
  plain.env_vars = std::vector{var(1, "a")};
  // The result is still a success: the rows are committed, and a refused removal does not turn
  // that into a failure.
  ASSERT_TRUE(write_registry_mcps(db(), store_, plain));
  EXPECT_EQ(var_ids(), (std::vector<int64_t>{1}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM mcp_env_vars WHERE id = 1 AND default_value IS NULL"), 1);
  // Makes the store usable again so that its keys can be listed; both items are still there.
  store_.set_unavailable(std::nullopt);
  EXPECT_EQ(store_.keys(), (std::vector<std::string>{"mcp_env_var/1", "mcp_env_var/4"}));
}

// A store whose writes wait, as a Secret Service waiting for its unlock prompt to be answered.
class PromptingStore final : public credentials::CredentialStore {
 public:
  // Keeps a reference, so the wrapped store must outlive this one.
  explicit PromptingStore(credentials::CredentialStore& inner) : inner_(inner) {}
  HvExpected<std::optional<std::string>> get(std::string_view key) const override { return inner_.get(key); }
  // Announces that a write has arrived, then blocks until answer() is called, and only then passes
  // the secret on. An answer given beforehand is not lost, because the predicate looks at
  // answered_ before waiting.
  HvExpected<void> set(std::string_view key, std::string_view secret) override {
    std::unique_lock lock(mutex_);
    waiting_ = true;
    // Both sides wait on changed_ for different flags, so all are woken, and one whose flag is
    // still false goes back to waiting.
    changed_.notify_all();
    changed_.wait(lock, [&] { return answered_; });
    return inner_.set(key, secret);
  }
  HvExpected<void> remove(std::string_view key) override { return inner_.remove(key); }
  HvExpected<std::vector<std::string>> list_keys(std::string_view prefix) const override { return inner_.list_keys(prefix); }
  // Returns once a set() is truly blocked, so what the caller does next happens while the prompt
  // is open.
  void wait_for_prompt() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return waiting_; });
  }
  void answer() {
    std::lock_guard lock(mutex_);
    answered_ = true;
    changed_.notify_all();
  }

 private:
  credentials::CredentialStore& inner_;
  std::mutex mutex_;
  std::condition_variable changed_;
  // Neither flag is reset: after one answer, later writes pass straight through.
  bool waiting_ = false, answered_ = false;
};

// The secret is stored before the transaction: while its prompt is open, other connections write.
TEST_F(Rows, AnOpenPromptForASecretLeavesTheDatabaseFreeForOtherWrites) {
  PromptingStore prompting(store_);
  RegistryMcpGroup group;
  group.mcps = std::vector{mcp("a")};
  auto v = var(1, "a");
  v.is_secret = true;
  v.default_value = "sk-open-prompt";
  group.env_vars = std::vector{v};
  // Empty until the thread has its result, which keeps "not finished" apart from success and
  // failure.
  std::optional<HvExpected<void>> synced;
  // The group write keeps the connection behind db() busy on this thread, so the main thread must
  // not use db() until join().
  std::thread sync([&] { synced = write_registry_mcps(db(), prompting, group); });
  prompting.wait_for_prompt();

  // Takes the second of the pool's two connections.
  auto other = pool_->get();
  ASSERT_TRUE(other);
  // With a write transaction open on the other connection, SQLite would refuse this insert or keep
  // it waiting.
  auto written = other->conn().execute("INSERT INTO mcps (id, name, auth_type, transport_type, ordering) VALUES ('meanwhile', 'M', 'none', 'stdio', 0)");
  EXPECT_TRUE(written) << written.error().message;

  // The answer must come before the join, or the thread would stay blocked in set() and never end.
  prompting.answer();
  sync.join();
  ASSERT_TRUE(synced && *synced) << synced->error().to_string();
  EXPECT_EQ(store_.get("mcp_env_var/1")->value_or(""), "sk-open-prompt");
  EXPECT_EQ(count("SELECT COUNT(*) FROM mcp_env_vars WHERE id = 1 AND default_value = 'kivo-credential:mcp_env_var/1'"), 1);
}

// Stored first, then the rows: rows that cannot be written put the secrets back as they were.
TEST_F(Rows, RowsThatCannotBeWrittenPutTheirSecretsBack) {
  // An item from earlier, so the failed group has a value to put back and not just one to remove.
  ASSERT_TRUE(store_.set("mcp_env_var/7", "sk-earlier"));
  RegistryMcpGroup bad;
  bad.mcps = std::vector{mcp("n")};
  auto replaced = var(7, "ghost");  // no such server: the group fails
  replaced.is_secret = true;
  replaced.default_value = "sk-new";
  auto fresh = var(8, "n");
  fresh.is_secret = true;
  fresh.default_value = "sk-fresh";
  // The valid variable stands before the failing one, so there is work to undo for both.
  bad.env_vars = std::vector{fresh, replaced};
  ASSERT_FALSE(write_registry_mcps(db(), store_, bad));
  EXPECT_EQ(store_.get("mcp_env_var/7")->value_or(""), "sk-earlier");
  // Variable 8 had no item before, so putting things back means removing the new one.
  EXPECT_FALSE(store_.get("mcp_env_var/8")->has_value());
  EXPECT_EQ(count("SELECT COUNT(*) FROM mcp_env_vars"), 0);
}

TEST_F(Rows, DeletesCollectOnlyTheVariablesOwnItemsForTheCaller) {
  ASSERT_TRUE(upsert_mcp(db(), mcp("a")));
  ASSERT_TRUE(upsert_mcp(db(), mcp("b")));
  auto s1 = var(1, "a");
  s1.is_secret = true;
  s1.default_value = "sk-1";
  auto s2 = var(2, "b");
  s2.is_secret = true;
  s2.default_value = "sk-2";
  auto planted = var(3, "b");  // plain text that looks like variable 1's reference
  planted.default_value = "kivo-credential:mcp_env_var/1";
  // The two secrets make two items in the store; the planted text makes none.
  for (const auto& v : {s1, s2, planted}) ASSERT_TRUE(upsert_mcp_env_var(db(), store_, v));

  // Inside a caller's transaction the items are only collected; the caller removes them.
  credentials::PendingRemovals removals;
  {
    auto tx = conn().transaction();
    ASSERT_TRUE(tx);
    // Deleting server b takes variables 2 and 3 with it. Variable 2 adds its own key to removals,
    // while the text in variable 3 must not add variable 1's.
    ASSERT_TRUE(delete_mcps_not_in(db(), {"a"}, removals));
    ASSERT_TRUE(tx->commit());
  }
  EXPECT_EQ(removals.keys(), (std::vector<std::string>{"mcp_env_var/2"}));
  // The commit alone removes no item: both are still stored until apply() runs.
  EXPECT_EQ(store_.keys().size(), 2u);
  removals.apply(store_);
  // Applying also empties the list, so it can be filled again below.
  EXPECT_TRUE(removals.keys().empty());
  EXPECT_EQ(store_.keys(), (std::vector<std::string>{"mcp_env_var/1"}));

  // The last row goes and its key is collected; the item itself stays, as apply() is not called.
  ASSERT_TRUE(delete_mcp_env_vars_not_in(db(), {}, removals));
  EXPECT_EQ(removals.keys(), (std::vector<std::string>{"mcp_env_var/1"}));
  EXPECT_TRUE(var_ids().empty());

  // A failed delete collects nothing.
  credentials::PendingRemovals none;
  // Dropping the table makes the next delete fail.
  sql("DROP TABLE mcp_env_vars");
  EXPECT_EQ(delete_mcp_env_vars_not_in(db(), {1}, none).error().to_string(), "Delete MCP env vars error: no such table: mcp_env_vars");
  EXPECT_TRUE(none.keys().empty());
}

TEST_F(Rows, McpServerLibraryByNameAndIntegrationSchemaTwice) {
  // beta is inserted before alpha, so the order checked below is not the order of insertion.
  sql("INSERT INTO mcp_servers (id, name, server_type) VALUES ('2', 'beta', 'stdio'), ('1', 'alpha', 'http')");
  auto list = get_all_mcp_servers(db());
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].name, "alpha");
  // No configuration was given, and it reads as absent instead of as an empty text.
  EXPECT_FALSE((*list)[0].config_json);
  ASSERT_TRUE(init_integration_schema(db()));
  // The second call finds the schema already in place and must still succeed.
  ASSERT_TRUE(init_integration_schema(db()));
}

}  // namespace core_db_harness_test
