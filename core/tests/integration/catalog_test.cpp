// The catalog file mcp.json and the synchronisation of the integrations table with it.
#include <signal.h>
#include <sys/resource.h>

#include <fstream>
#include <sstream>
#include <thread>

#include <fmt/core.h>

#include "base/fs.hpp"
#include "core/integration/secrets.hpp"
#include "support.hpp"

namespace integration_test {
namespace {

// Gives an empty string for a file that cannot be opened.
std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(CatalogFile, NewFileIsThreeLines) {
  testing_support::TempDir dir;
  auto c = catalog::load_or_create_catalog(dir / "mcp.json");
  ASSERT_TRUE(c) << c.error().to_string();
  EXPECT_TRUE(c->servers.empty());
  // The text ends at the closing brace without a final newline, and the empty map stays on one
  // line.
  EXPECT_EQ(slurp(dir / "mcp.json"), "{\n  \"mcpServers\": {}\n}");
}

TEST(CatalogFile, GoldenTextKeyOrderAndByteOrderedMaps) {
  McpCatalog c;
  StdioTransport s = stdio("npx", {"-y", "pkg@1.0.0"});
  // Inserted as b, A but rendered as A, b, because the maps are ordered by byte and capitals come
  // before small letters. The same rule puts Web before bare and files.
  s.env = {{"b", "2"}, {"A", "1"}};
  s.env_meta["A"] = EnvVarMeta{false, true, std::string("the a")};
  c.servers["files"] = {s, AuthType::ApiKey};
  c.servers["Web"] = {HttpTransport{"https://h/mcp", {{"b", "x"}, {"A", "y"}}}, AuthType::None};
  // A server with only a command shows that empty args, env and env_meta are written out, not left
  // away.
  c.servers["bare"] = {stdio("node"), AuthType::None};
  // Map keys are sorted, but the fields within an entry have a fixed order: the transport's fields
  // first, auth_type last. Users have this file on disk, so a change of order or indentation would
  // alter it at the next write.
  EXPECT_EQ(catalog::render(c), R"({
  "mcpServers": {
    "Web": {
      "url": "https://h/mcp",
      "headers": {
        "A": "y",
        "b": "x"
      },
      "auth_type": "none"
    },
    "bare": {
      "command": "node",
      "args": [],
      "env": {},
      "env_meta": {},
      "auth_type": "none"
    },
    "files": {
      "command": "npx",
      "args": [
        "-y",
        "pkg@1.0.0"
      ],
      "env": {
        "A": "1",
        "b": "2"
      },
      "env_meta": {
        "A": {
          "is_secret": false,
          "is_required": true,
          "description": "the a"
        }
      },
      "auth_type": "api_key"
    }
  }
})");
  // Parsing the rendered text gives back an equal catalog, so no field is lost in writing.
  auto back = catalog::parse(catalog::render(c));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, c);
}

TEST(CatalogFile, ReadingIsLenientWhereWritingIsStrict) {
  struct Case {
    std::string in, want;  // want: rendered entries or the error
  };
  // One string for both outcomes, either the rendered entries each closed by a semicolon or the
  // error text, so that one table covers both.
  auto show = [](std::string_view text) {
    auto c = catalog::parse(text);
    if (!c) return c.error().to_string();
    std::string out;
    for (const auto& [k, v] : c->servers) out += k + "=" + to_json_text(v) + ";";
    return out;
  };
  // Unknown top-level keys are ignored and missing fields get defaults. A server named twice keeps
  // its last entry, but a repeated mcpServers is an error, at column 29, where the second key
  // ends. With both command and url the command wins; if it has the wrong type, the entry is read
  // as a url one. An unknown auth_type fits no form and fails the whole file, at column 51, the
  // brace closing that entry.
  const std::vector<Case> cases = {
      {"{}", ""},
      {R"({"other":1,"mcpServers":{"a":{"command":"x"}}})", R"(a={"command":"x","args":[],"env":{},"env_meta":{},"auth_type":"none"};)"},
      {R"({"mcpServers":{"a":{"url":"u"},"a":{"url":"v"}}})", R"(a={"url":"v","headers":{},"auth_type":"none"};)"},
      {R"({"mcpServers":{"a":{"command":"x","url":"u"}}})", R"(a={"command":"x","args":[],"env":{},"env_meta":{},"auth_type":"none"};)"},
      {R"({"mcpServers":{"a":{"command":5,"url":"u"}}})", R"(a={"url":"u","headers":{},"auth_type":"none"};)"},
      {R"({"mcpServers":{},"mcpServers":{}})", "JSON error: duplicate field `mcpServers` at line 1 column 29"},
      {R"({"mcpServers":{"a":{"url":"u","auth_type":"bearer"}}})",
       "JSON error: data did not match any variant of untagged enum McpServerConfig at line 1 column 51"},
  };
  for (const auto& c : cases) EXPECT_EQ(show(c.in), c.want) << c.in;
}

TEST(CatalogFile, ExistingUnreadableFileIsNeverReplaced) {
  testing_support::TempDir dir;
  // A path whose folder is a file cannot be looked at: no empty catalog is written anywhere.
  ASSERT_TRUE(base::write_file_atomic(dir / "plain", "x"));
  // The lookup fails because a parent is not a folder, which is a different failure from a missing
  // file. Only a missing file may lead to a new catalog, so this one must come back as an Io
  // error.
  auto c = catalog::load_or_create_catalog(dir / "plain" / "mcp.json");
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().kind(), HvErrorKind::Io);
  // A broken file is an error and stays as it was.
  ASSERT_TRUE(base::write_file_atomic(dir / "mcp.json", "{broken"));
  EXPECT_EQ(catalog::load_or_create_catalog(dir / "mcp.json").error().kind(), HvErrorKind::Json);
  // Had loading replaced the broken file with an empty catalog, the user's servers would be lost
  // beyond repair by hand.
  EXPECT_EQ(slurp(dir / "mcp.json"), "{broken");
}

TEST(CatalogFile, FailedWriteKeepsTheOldFile) {
  testing_support::TempDir dir;
  McpCatalog small;
  small.servers["a"] = {stdio("x"), AuthType::None};
  ASSERT_TRUE(catalog::write_catalog(dir / "mcp.json", small));
  const std::string before = slurp(dir / "mcp.json");
  McpCatalog big = small;
  // One argument of 64 KiB makes the rendered text far larger than the 4096 bytes allowed below,
  // while the small catalog fits.
  big.servers["b"] = {stdio(std::string(64 * 1024, 'x')), AuthType::None};
  // A file size limit below the new text makes the write fail part-way.
  ::signal(SIGXFSZ, SIG_IGN);
  // A write beyond the limit raises SIGXFSZ, which by default ends the process. With the signal
  // ignored the write returns an error instead, and that is the case to be tested.
  rlimit old{};
  ::getrlimit(RLIMIT_FSIZE, &old);
  rlimit lim = old;
  // Only the soft limit is lowered. A process without privileges may raise it again up to the
  // untouched hard limit, but could not undo a lowered hard one.
  lim.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &lim), 0);
  // The old limit is put back before the result is checked: a fatal assertion returns from the
  // test, and the limit would otherwise stay for the tests that follow.
  auto w = catalog::write_catalog(dir / "mcp.json", big);
  ::setrlimit(RLIMIT_FSIZE, &old);
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().kind(), HvErrorKind::Io);
  EXPECT_EQ(slurp(dir / "mcp.json"), before);
  // The one entry left in the folder is mcp.json, so the failed write left no partial file beside
  // it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

class Sync : public Store {
 protected:
  // Entries are assigned by key, so a repeated key would keep its last value, and the order of the
  // list does not matter.
  McpCatalog catalog_of(std::initializer_list<std::pair<std::string, McpServerConfig>> entries) {
    McpCatalog c;
    for (const auto& [k, v] : entries) c.servers[k] = v;
    return c;
  }
};

TEST_F(Sync, NewUpdatedAndRemovedRowsKeepingOAuthConfig) {
  auto m = manager();
  // This row has the slug the catalog will also contain. It carries an OAuth configuration and a
  // credential key, neither of which the catalog can express, so the sync must keep them.
  const Integration gh = ok(m.add("GitHub", "github", Transport::Stdio, stdio("old"), AuthType::OAuth2,
                                  OAuthConfig{"cid", std::nullopt, "https://a", "https://t", {}, false, std::nullopt}));
  ASSERT_TRUE(m.mark_connected(gh.id, std::string("k")));
  // The slug is "files" in small letters, while the catalog below has "Files". Slugs are matched
  // by exact case, so this counts as one removal and one new row.
  const Integration gone = ok(m.add("Gone", "files", Transport::Stdio, stdio("x"), AuthType::None, std::nullopt));
  ASSERT_TRUE(conn().execute("INSERT INTO agents (id, name) VALUES ('ag', 'A')"));
  ASSERT_TRUE(conn().execute("INSERT INTO agent_loadouts (id, agent_id) VALUES ('L', 'ag')"));
  // The row about to be removed is in use by a loadout, so its removal must take the loadout's
  // link with it.
  ASSERT_TRUE(m.equip_to_loadout("L", gone.id));

  const McpCatalog c = catalog_of({{"github", {HttpTransport{"https://gh/mcp", {}}, AuthType::OAuth2}},
                                   {"Files", {stdio("node", {"srv.js"}), AuthType::None}}});
  ASSERT_TRUE(m.sync_from_mcp_catalog(c));

  auto all = ok(m.get_all());
  ASSERT_EQ(all.size(), 2u);
  // The positions rely on get_all listing Files before GitHub.
  const Integration& files = all[0];
  EXPECT_EQ(files.name, "Files");
  EXPECT_EQ(files.slug, "Files");
  EXPECT_NE(files.id, gone.id);
  EXPECT_EQ(files.status, IntegrationStatus::Available);
  EXPECT_EQ(files.transport_config, TransportConfig(stdio("node", {"srv.js"})));
  const Integration& g = all[1];
  // The row was matched by its slug and updated in place: id, display name, status, credential key
  // and OAuth configuration survive, while the transport changes from stdio to HTTP.
  EXPECT_EQ(g.id, gh.id);
  EXPECT_EQ(g.name, "GitHub");
  EXPECT_EQ(g.status, IntegrationStatus::Connected);
  EXPECT_EQ(g.credential_key, "k");
  EXPECT_EQ(g.transport, Transport::Http);
  EXPECT_EQ(g.oauth_config, gh.oauth_config);
  EXPECT_EQ(ok(conn().query_value<int64_t>("SELECT COUNT(*) FROM loadout_integrations")), std::optional<int64_t>(0));

  // The catalog decides which rows exist, so syncing an empty one removes them all, connected ones
  // included.
  ASSERT_TRUE(m.sync_from_mcp_catalog(McpCatalog{}));
  EXPECT_TRUE(ok(m.get_all()).empty());
}

TEST_F(Sync, DisplayMetadataPrecedence) {
  auto m = manager();
  RegistryEntry r;
  r.name = "io.x/srv";
  r.title = " Registry Title ";
  r.description = "registry description";
  r.icon_url = "https://icons/x.png";
  ASSERT_TRUE(m.upsert_registry_entries({r}));
  // The curated name is blank and the registry has a title, while both have a description. Name
  // and description can therefore come from different sources within one row.
  curated("io.x/srv", "  ", "stdio", std::nullopt, "x", std::nullopt, "none", std::string(" curated description "));
  ASSERT_TRUE(m.sync_from_mcp_catalog(catalog_of({{"io.x/srv", {stdio("x"), AuthType::None}}, {"plain", {stdio("y"), AuthType::None}}})));
  auto got = ok(m.get_by_slug("io.x/srv"));
  // A blank curated name counts as none, so the trimmed registry title is used. The curated
  // description wins over the registry's, and the icon is the registry's.
  EXPECT_EQ(got->name, "Registry Title");
  EXPECT_EQ(got->description, "curated description");
  EXPECT_EQ(got->icon, "https://icons/x.png");
  auto plain = ok(m.get_by_slug("plain"));
  // Without a curated or registry row the slug serves as the name, and description and icon stay
  // empty.
  EXPECT_EQ(plain->name, "plain");
  EXPECT_FALSE(plain->description || plain->icon);
}

TEST_F(Sync, AFailureChangesNothing) {
  auto m = manager();
  // This slug is not in the catalog below, so a sync that succeeded would delete it. Its survival
  // shows that removals are undone too.
  ok(m.add("Keep", "keep", Transport::Stdio, stdio("x"), AuthType::None, std::nullopt));
  // A trigger that refuses the second insert makes the run fail after its first writes.
  ASSERT_TRUE(conn().exec("CREATE TRIGGER refuse BEFORE INSERT ON integrations WHEN NEW.slug = 'zzz' BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
  auto r = m.sync_from_mcp_catalog(catalog_of({{"aaa", {stdio("a"), AuthType::None}}, {"zzz", {stdio("z"), AuthType::None}}}));
  EXPECT_EQ(err(r), "Failed to insert integration: refused");
  auto all = ok(m.get_all());
  // Neither the accepted aaa nor the removal of keep remains: the sync is one transaction and
  // takes effect whole or not at all.
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].slug, "keep");
  // A transaction left open would make the next one on this connection fail.
  EXPECT_FALSE(conn().in_transaction());
}

TEST_F(Sync, SecretsAreStoredAsReferences) {
  auto m = manager();
  StdioTransport s = stdio("x");
  // TOKEN is marked as secret by its metadata and PORT has none, so only the first may be replaced
  // by a reference. The Authorization header further down has no metadata and is treated as secret
  // all the same.
  s.env = {{"TOKEN", "tok-123"}, {"PORT", "8080"}};
  s.env_meta["TOKEN"] = EnvVarMeta{true, true, std::nullopt};
  // The rendered text is written directly, not through update_catalog, so that the literal values
  // really are in the file.
  ASSERT_TRUE(base::write_file_atomic(catalog_file(), catalog::render(catalog_of(
                                                          {{"srv", {s, AuthType::None}},
                                                           {"web", {HttpTransport{"https://h", {{"Authorization", "Bearer abc"}, {"Accept", "x"}}}, AuthType::None}}}))));
  // A hand-edited file with literal secrets: the table never holds them, and the next write of the
  // file moves them to the store.
  auto loaded = catalog::read_catalog(catalog_file());
  ASSERT_TRUE(loaded);
  ASSERT_TRUE(m.sync_from_mcp_catalog(*loaded));
  // All transport configurations are joined into one string, so a single search covers both
  // servers.
  auto rows = ok(conn().query_value<std::string>("SELECT group_concat(transport_config, ' ') FROM integrations"));
  ASSERT_TRUE(rows);
  EXPECT_EQ(rows->find("tok-123"), std::string::npos);
  EXPECT_EQ(rows->find("Bearer abc"), std::string::npos);
  // An ordinary setting stays readable in the table; only secrets are replaced.
  EXPECT_NE(rows->find("8080"), std::string::npos);

  // The callback changes nothing. The rewrite that follows it is what moves the literals out of
  // the file.
  ASSERT_TRUE(m.update_catalog([](McpCatalog&) -> HvExpected<void> { return {}; }));
  const std::string file = slurp(catalog_file());
  EXPECT_EQ(file.find("tok-123"), std::string::npos);
  EXPECT_EQ(file.find("Bearer abc"), std::string::npos);
  // A reference names the slug, the kind of place and the variable. Variable names keep their
  // case, while header names are lowered: Authorization of web ends in web/header/authorization.
  EXPECT_NE(file.find("\"TOKEN\": \"kivo-credential:integration/srv/env/TOKEN\""), std::string::npos) << file;
  EXPECT_NE(file.find("\"Authorization\": \"kivo-credential:integration/web/header/authorization\""), std::string::npos) << file;

  // Resolved only for the client, and only the integration's own references.
  auto web = ok(m.get_by_slug("web"));
  auto resolved = ok(secrets::resolve(store_, "web", *web->transport_config));
  EXPECT_EQ(std::get<HttpTransport>(resolved).headers.at("Authorization"), "Bearer abc");
  // The configuration of srv names a reference owned by web. Resolving it for srv leaves the text
  // as it is, so one server cannot obtain another's secret by writing its key.
  StdioTransport foreign = stdio("x");
  foreign.env["STEAL"] = "kivo-credential:integration/web/header/authorization";
  auto kept = ok(secrets::resolve(store_, "srv", foreign));
  EXPECT_EQ(std::get<StdioTransport>(kept).env.at("STEAL"), "kivo-credential:integration/web/header/authorization");

  // An entry removed from the catalog takes its items with it.
  ASSERT_TRUE(m.update_catalog([](McpCatalog& c) -> HvExpected<void> {
    c.servers.erase("web");
    return {};
  }));
  // Stored items are found by a prefix made from the slug. Both prefixes are checked, because a
  // removal that cleared too much would also empty the first list.
  EXPECT_TRUE(ok(store_.list_keys(secrets::key_prefix("web"))).empty());
  EXPECT_FALSE(ok(store_.list_keys(secrets::key_prefix("srv"))).empty());
}

TEST_F(Sync, ConcurrentInstallsKeepEveryEntry) {
  constexpr int kThreads = 3, kEach = 4;
  // The curated rows, s0_0 to s2_3, are all inserted before a thread starts, so the threads
  // compete only in previewing and installing.
  for (int t = 0; t < kThreads; ++t)
    for (int i = 0; i < kEach; ++i)
      curated(fmt::format("s{}_{}", t, i), "S", "stdio", std::nullopt, "node", std::nullopt);
  std::vector<std::thread> threads;
  // Failures are counted rather than asserted in the threads, since a fatal assertion there would
  // only leave the lambda, not the test.
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Each thread takes a connection of its own from the pool and keeps it for all its installs;
      // the managers share only the credential store and the files.
      auto d = pool_->get();
      if (!d) {
        ++failures;
        return;
      }
      IntegrationManager m(d->conn(), store_);
      for (int i = 0; i < kEach; ++i) {
        const std::string id = fmt::format("s{}_{}", t, i);
        auto p = m.preview_curated_mcp(id);
        if (!p || !m.install_curated_mcp(id, *p)) ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  auto c = catalog::read_catalog(catalog_file());
  ASSERT_TRUE(c);
  // Three threads with four installs each make 12 entries. An install that wrote back a catalog
  // read before another's write would drop that entry and lower the count.
  EXPECT_EQ(c->servers.size(), size_t{kThreads * kEach});
  // The table is checked as well, because a sync removes rows its catalog lacks, so one run from
  // an outdated catalog would show here as missing rows.
  EXPECT_EQ(ok(manager().get_all()).size(), size_t{kThreads * kEach});
}

}  // namespace
}  // namespace integration_test
