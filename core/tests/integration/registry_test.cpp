// The public registry client against a loopback fake registry, the package environment reader, and
// the registry cache's search, sort, categories and icons.
#include <fmt/core.h>

#include "core/integration/registry.hpp"
#include "support.hpp"
#include "testing/fake_backend.hpp"

namespace integration_test {
namespace {

using namespace kivo::integration::registry;
using testing_support::FakeBackend;
using testing_support::ScriptedAnswer;

const std::string kPath = "/v0.1/servers";

class Fetch : public ::testing::Test {
 protected:
  // Takes the options by value and overwrites two of them: the address is the fake registry's, and
  // five seconds end a hung request. Other fields stay as the test set them.
  RegistryFetch fetch(FetchOptions o = {}) {
    o.base_url = backend_.base_url();
    o.request_timeout = std::chrono::seconds(5);
    return fetch_registry(client_, o);
  }
  FakeBackend backend_;
  base::http::Client client_;
};

TEST_F(Fetch, FollowsCursorsAndMapsServers) {
  // Page one holds the awkward shapes. An icon without `src` is passed over for the next one,
  // package keys stay in the order sent (`b` before `a`), and list items are trimmed and dropped
  // when blank: [" dev ",""," tools"] becomes "dev,tools", and ["  "] becomes no value at all.
  backend_.answer_once(kPath, {200, R"({"servers":[{"server":{"name":"a","title":"","icons":[{"mimeType":"x"},{"src":"https://i/2.png"}],
      "repository":{"url":"https://github.com/o/r"},"packages":[{"b":1,"a":[2]}]},
      "_meta":{"io.modelcontextprotocol.registry/official":{"publishedAt":"2025-01-01T00:00:00Z","updatedAt":"2025-02-01T00:00:00Z"},
               "io.modelcontextprotocol.registry/publisher-provided":{"categories":[" dev ",""," tools"],"keywords":["  "],"author":"me"}}}],
      "metadata":{"nextCursor":" c 1 "}})"});
  // A page without `servers` counts as read and adds nothing; its cursor is still followed.
  backend_.answer_once(kPath, {200, R"({"metadata":{"nextCursor":"c2"}})"});
  // A cursor of nothing but blanks ends the fetch, so no fourth request is made.
  backend_.answer_once(kPath, {200, R"({"servers":[{"server":{"name":"b"}}],"metadata":{"nextCursor":"  "}})"});
  const RegistryFetch fetched = fetch();
  ASSERT_FALSE(fetched.error) << *fetched.error;
  EXPECT_TRUE(fetched.complete);
  EXPECT_EQ(fetched.pages_read, 3u);
  const auto* got = &fetched.entries;
  ASSERT_EQ(got->size(), 2u);
  const RegistryEntry& a = (*got)[0];
  EXPECT_EQ(a.title, "");
  EXPECT_EQ(a.icon_url, "https://i/2.png");
  EXPECT_EQ(a.repository_url, "https://github.com/o/r");
  EXPECT_EQ(a.packages_json, R"([{"b":1,"a":[2]}])");
  EXPECT_EQ(a.remotes_json, "[]");
  EXPECT_EQ(a.categories, "dev,tools");
  EXPECT_FALSE(a.keywords);
  EXPECT_EQ(a.author, "me");
  EXPECT_EQ(a.published_at, "2025-01-01T00:00:00Z");
  EXPECT_EQ(a.updated_at, "2025-02-01T00:00:00Z");
  EXPECT_EQ((*got)[1].name, "b");
  EXPECT_FALSE((*got)[1].categories || (*got)[1].author || (*got)[1].icon_url);
  const auto reqs = backend_.requests_to(kPath);
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].query, "version=latest&include_deleted=true&limit=100");
  // Trimming only decides whether to go on. The cursor itself goes out as it came, " c 1 " as
  // %20c%201%20.
  EXPECT_EQ(reqs[1].query, "version=latest&include_deleted=true&limit=100&cursor=%20c%201%20");
  EXPECT_EQ(reqs[2].query, "version=latest&include_deleted=true&limit=100&cursor=c2");
}

TEST_F(Fetch, FailuresEndTheFetch) {
  struct Case {
    std::vector<ScriptedAnswer> pages;
    std::string want;
    uint32_t max_pages = 1000;
  };
  // The columns show where the parser gave up, so editing a body moves them: 35 is the brace
  // closing the server object, after which `name` can no longer come; 46 is the last letter of
  // `null`; in "not json" the `n` could begin `null`, but the `o` in column 2 cannot follow it.
  const std::vector<Case> cases = {
      {{{500, "boom", "text/plain"}}, "MCP Registry returned 500 Internal Server Error: boom (page 1, 1 attempt)"},
      {{{200, R"({"servers":[{"server":{"title":"x"}}]})"}},
       "Failed to parse MCP Registry response: error decoding response body: missing field `name` at line 1 column 35 (page 1)"},
      {{{200, R"({"servers":[{"server":{"name":"x","icons":null}}]})"}},
       "Failed to parse MCP Registry response: error decoding response body: invalid type: null, expected a sequence at line 1 column 46 (page 1)"},
      {{{200, R"({"servers":[{"server":{"name":"x"},"_meta":{"io.modelcontextprotocol.registry/official":{"publishedAt":5}}}]})"}},
       "Failed to parse MCP Registry response: error decoding response body: invalid type: integer `5`, expected a string at line 1 column "
       "104 (page 1)"},
      {{{200, "not json"}}, "Failed to parse MCP Registry response: error decoding response body: expected ident at line 1 column 2 (page 1)"},
      {{{200, R"({"metadata":{"nextCursor":"a"}})"}, {200, R"({"metadata":{"nextCursor":"b"}})"}, {200, R"({"metadata":{"nextCursor":"a"}})"}},
       "MCP Registry sent cursor \"a\" twice"},
      {{{200, R"({"metadata":{"nextCursor":"a"}})"}, {200, R"({"metadata":{"nextCursor":"b"}})"}}, "MCP Registry has more than 2 pages", 2},
      {{{200, std::string(300, ' ') + "{}"}}, "Failed to parse MCP Registry response: response body is larger than 256 bytes (page 1, 1 attempt)"},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    // Each case under a path of its own on the one fake registry.
    const std::string prefix = "/case" + std::to_string(i);
    for (const auto& p : c.pages) backend_.answer_once(prefix + kPath, p);
    backend_.answer(prefix + kPath, {200, R"({"metadata":{"nextCursor":"z"}})"});
    FetchOptions o;
    o.base_url = backend_.base_url() + prefix;
    o.max_pages = c.max_pages;
    // The cap is switched on by the wanted text, so a new case whose message holds the digits 256
    // gets it too. The body here is 302 bytes: 300 blanks and "{}".
    if (c.want.find("256") != std::string::npos) o.max_body_bytes = 256;
    // With a single attempt the 500 is not asked for again, and the messages say "1 attempt".
    o.max_attempts = 1;
    auto got = fetch_registry(client_, o);
    ASSERT_TRUE(got.error) << c.want;
    EXPECT_EQ(*got.error, c.want);
    EXPECT_FALSE(got.complete);
    EXPECT_TRUE(got.entries.empty());
  }
  FetchOptions o;
  o.base_url = "http://127.0.0.1:1";
  o.max_attempts = 1;
  auto refused = fetch_registry(client_, o);
  ASSERT_TRUE(refused.error);
  // What follows the prefix depends on the system, so only the start is compared.
  EXPECT_TRUE(refused.error->starts_with("MCP Registry request failed: ")) << *refused.error;
  EXPECT_EQ(refused.pages_read, 0u);
}

// Flattens both maps into one comparable string: first `name=value;` for each value, then `name:`
// with `s` or `-` for secret, `r` or `-` for required, and the description. A secret, optional KEY
// without a value reads "KEY=;KEY:s-;".
std::string env_text(std::string_view package) {
  auto doc = base::json::parse(package);
  EXPECT_TRUE(doc);
  const ExtractedEnv e = extract_stdio_env_from_package(doc->root);
  std::string out;
  for (const auto& [k, v] : e.env) out += k + "=" + v + ";";
  for (const auto& [k, m] : e.env_meta)
    out += k + ":" + (m.is_secret ? "s" : "-") + (m.is_required ? "r" : "-") + m.description.value_or("") + ";";
  return out;
}

TEST(PackageEnv, ValuesDeclarationsAndPrecedence) {
  // Numbers and booleans become their text, and null an empty value. Each name also gets a
  // declaration with no flags, and the output is in name order, not in the order sent.
  EXPECT_EQ(env_text(R"({"env":{"PORT":8080,"N":null,"T":true}})"), "N=;PORT=8080;T=true;N:--;PORT:--;T:--;");
  // The name is trimmed. "yes" is not a JSON true, so KEY stays optional, and a name that is a
  // number or blank drops its declaration.
  EXPECT_EQ(env_text(R"({"environmentVariables":[{"name":" KEY ","isSecret":true,"isRequired":"yes"},{"name":5},{"name":"  "}]})"),
            "KEY=;KEY:s-;");
  // A has four candidate values: the package's `env` ("p") beats the transport's ("t") and both
  // defaults. Its declaration comes from the transport alone, so the package's `isRequired` is not
  // merged in. B has only a default, which becomes its value.
  EXPECT_EQ(env_text(R"({"transport":{"env":{"A":"t"},"environmentVariables":[{"name":"A","default":"d2","description":"from transport"}]},
                        "env":{"A":"p"},"environmentVariables":[{"name":"A","default":"d1","isRequired":true},{"name":"B","default":"db"}]})"),
            "A=p;B=db;A:--from transport;B:--;");
}

TEST(JoinCsv, TrimsAndDropsEmpty) {
  EXPECT_EQ(join_csv(std::vector<std::string>{" a ", "", "b"}), "a,b");
  // A list with nothing left after trimming gives no value rather than an empty string.
  EXPECT_EQ(join_csv(std::vector<std::string>{" ", ""}), std::nullopt);
  EXPECT_EQ(join_csv(std::nullopt), std::nullopt);
}

class Cache : public Store {
 protected:
  static RegistryEntry entry(std::string name, std::optional<std::string> title = std::nullopt) {
    RegistryEntry e;
    e.name = std::move(name);
    e.title = std::move(title);
    return e;
  }
  std::string names(HvExpected<std::vector<RegistryEntry>> r) {
    EXPECT_TRUE(r) << r.error().to_string();
    std::string out;
    for (const auto& e : *r) out += e.name + ",";
    return out;
  }
};

TEST_F(Cache, SearchSortAndPage) {
  auto m = manager();
  std::vector<RegistryEntry> list;
  // Titles decide the default order, ignoring case: apple, Beta, io.c/gamma, Zulu, that is d, b,
  // c, a. Gamma's empty title falls back to its name; taken as it stands, it would come first.
  auto a = entry("io.a/alpha", "Zulu");
  a.keywords = "files,networking";
  a.updated_at = "2025-03-01T00:00:00Z";
  a.categories = "developer-tools";
  auto b = entry("io.b/beta");
  b.description = "Talks to GITHUB";
  b.updated_at = "";
  b.published_at = "2025-05-01T00:00:00Z";
  b.categories = "dev";
  auto c = entry("io.c/gamma", "");
  c.updated_at = "2025-03-01T00:00:00Z";
  auto d = entry("io.d/delta", "apple");
  // b comes twice in one batch. The later entry replaces the whole row, so four rows remain and
  // the earlier description, dates and category are gone; the search and category cases below rely
  // on that.
  list = {a, b, c, d, entry("io.b/beta", "Beta")};
  ASSERT_TRUE(m.upsert_registry_entries(list));
  ASSERT_TRUE(m.upsert_registry_entries({}));
  EXPECT_EQ(ok(m.get_registry_count()), 4u);
  EXPECT_EQ(ok(m.get_registry_entry("io.b/beta"))->title, "Beta");
  EXPECT_FALSE(ok(m.get_registry_entry("IO.B/BETA")));
  auto cached = ok(conn().query_value<int64_t>("SELECT COUNT(DISTINCT cached_at) FROM mcp_registry"));
  EXPECT_EQ(cached, std::optional<int64_t>(1));

  struct Case {
    std::optional<std::string> q, cat, sort;
    uint32_t limit, offset;
    std::string want;
  };
  // A blank query counts as none, and limit 2 with offset 1 takes b and c out of d, b, c, a.
  // "work" matches inside "networking" and "dev" inside "developer-tools". " UPDATED " is trimmed
  // and lowercased: c and a share a date and fall back to title order, then come the undated d and
  // b.
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, std::nullopt, 0, 0, "io.d/delta,io.b/beta,io.c/gamma,io.a/alpha,"},
      {std::string("  "), std::nullopt, std::string("name"), 2, 1, "io.b/beta,io.c/gamma,"},
      {std::string("work"), std::nullopt, std::nullopt, 0, 0, "io.a/alpha,"},
      {std::string("github"), std::nullopt, std::nullopt, 0, 0, ""},
      {std::string("talks"), std::nullopt, std::nullopt, 0, 0, ""},
      {std::nullopt, std::string("dev"), std::nullopt, 0, 0, "io.a/alpha,"},
      {std::nullopt, std::nullopt, std::string(" UPDATED "), 0, 0, "io.c/gamma,io.a/alpha,io.d/delta,io.b/beta,"},
      {std::nullopt, std::nullopt, std::string("whatever"), 0, 0, "io.d/delta,io.b/beta,io.c/gamma,io.a/alpha,"},
  };
  for (const auto& k : cases) EXPECT_EQ(names(m.get_registry_entries(k.q, k.cat, k.sort, k.limit, k.offset)), k.want) << k.want;
}

TEST_F(Cache, LimitZeroMeansFifty) {
  auto m = manager();
  std::vector<RegistryEntry> list;
  for (int i = 0; i < 60; ++i) list.push_back(entry(fmt::format("s{}", i)));
  ASSERT_TRUE(m.upsert_registry_entries(list));
  EXPECT_EQ(ok(m.get_registry_entries(std::nullopt, std::nullopt, std::nullopt, 0, 0)).size(), 50u);
}

TEST_F(Cache, CategoriesOncePerTextInByteOrder) {
  auto m = manager();
  auto a = entry("a"), b = entry("b"), c = entry("c");
  // "dev" stands in two entries and comes out once, while "Tools" and "tools" stay apart, capitals
  // first in byte order. The empty item is dropped, and c, without categories, adds nothing.
  a.categories = "dev, Tools,,ai";
  b.categories = "dev,tools";
  ASSERT_TRUE(m.upsert_registry_entries({a, b, c}));
  EXPECT_EQ(ok(m.get_registry_categories()), (std::vector<std::string>{"Tools", "ai", "dev", "tools"}));
}

TEST_F(Cache, IconsDerivedFromTheCodeHost) {
  struct Case {
    std::optional<std::string> icon, repo, want;
  };
  const std::vector<Case> cases = {
      {std::nullopt, "github.com/owner/repo", "https://github.com/owner.png"},
      {std::nullopt, "https://WWW.GitHub.com//Owner/repo.git", "https://github.com/Owner.png"},
      {std::string("  "), "https://github.com/o/r", "https://github.com/o.png"},
      {std::nullopt, "https://gitlab.com/o/r", std::nullopt},
      {std::nullopt, "https://github.com/only-owner", std::nullopt},
      {std::string(" https://i/x.png "), "https://github.com/o/r", " https://i/x.png "},
      {std::nullopt, std::nullopt, std::nullopt},
  };
  auto m = manager();
  for (size_t i = 0; i < cases.size(); ++i) {
    auto e = entry("e" + std::to_string(i));
    e.icon_url = cases[i].icon;
    e.repository_url = cases[i].repo;
    ASSERT_TRUE(m.upsert_registry_entries({e}));
    EXPECT_EQ(ok(m.get_registry_entry(e.name))->icon_url, cases[i].want) << i;
  }
}

}  // namespace
}  // namespace integration_test
