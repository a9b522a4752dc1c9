// The release list against the fake backend: lenient reading of the manifest, the version order,
// the memory cache on a test clock and the disk mirror.
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/ambrel/versions.hpp"
#include "base/fs.hpp"
#include "testing/fake_backend.hpp"
#include "testing/temp_dir.hpp"

using namespace app::ambrel;
using nlohmann::json;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Used both to set the answer and to count requests, so it has to match the path the fetcher asks
// for.
constexpr const char* kManifestPath = "/functions/v1/get-release-manifest";

// One fake backend, one temporary home and one settable clock, shared by the fetchers made from
// it. The cache path is derived from home, so home must stay declared before it.
struct Releases {
  testing_support::FakeBackend backend;
  testing_support::TempDir home;
  std::chrono::system_clock::time_point now = std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000));
  fs::path cacheFile = home / "cache" / std::string(AmbrelManifestFetcher::diskCacheName);

  AmbrelManifestFetcher make() {
    // The clock reads now through this at each call, so changing r.now moves the time for a
    // fetcher that already exists. The fetcher must not outlive this object.
    return AmbrelManifestFetcher(EngineFetcher(home / ".ambrel", EngineFetcherOptions{backend.base_url()}), cacheFile, [this] { return now; });
  }
  void serve(const std::string& body, int status = 200) { backend.answer(kManifestPath, {status, body}); }
  size_t requests() const { return backend.requests_to(kManifestPath).size(); }
};

AmbrelVersion ver(const std::string& name, const std::string& url, std::optional<std::string> sha = std::nullopt) {
  // The first two fields get the same text.
  return {name, name, url, std::move(sha)};
}

}  // namespace

TEST(AmbrelVersionsTest, ReadsManifestLeniently) {
  struct Case {
    std::string name;
    int status;
    std::string body;
    // With no value here, the fetch is expected to fail with the text in error.
    std::optional<AmbrelVersionList> want;
    std::string error;
  };
  // The order is by version and not by text, so 0.10.0 comes before 0.9.2. A bad field costs
  // little: a sha256 that is a number is read as absent, and an entry without a usable url is
  // dropped. An entry that is not an object at all makes the whole manifest invalid.
  const std::vector<Case> cases = {
      {"newest first", 200,
       R"({"latest":"0.10.0","versions":{"0.9.2":{"url":"https://h/a","sha256":"aa"},"0.10.0":{"url":"https://h/b"},"0.1.0":{"url":"https://h/c","sha256":7}}})",
       AmbrelVersionList{{ver("0.10.0", "https://h/b"), ver("0.9.2", "https://h/a", "aa"), ver("0.1.0", "https://h/c")}, "0.10.0"}, ""},
      {"entries without a usable url dropped, no latest", 200,
       R"({"latest":3,"versions":{"1":{"sha256":"x"},"2":{"url":5},"3":{"url":"not a url"},"4":{"url":"https://h/4"}}})",
       AmbrelVersionList{{ver("4", "https://h/4")}, std::nullopt}, ""},
      {"empty versions", 200, R"({"latest":"9","versions":{}})", AmbrelVersionList{{}, "9"}, ""},
      {"versions as an array", 200, R"({"versions":[{"url":"https://h/a"}]})", std::nullopt,
       "Invalid manifest format: Missing 'versions' in manifest"},
      {"a text entry", 200, R"({"versions":{"1":{"url":"https://h/a"},"2":"https://h/b"}})", std::nullopt,
       "Invalid manifest format: Missing 'versions' in manifest"},
      {"empty object", 200, "{}", std::nullopt, "Invalid manifest format: Missing 'versions' in manifest"},
      {"array body", 200, "[]", std::nullopt, "Invalid manifest format: Response is not JSON object"},
      {"503", 503, "{}", std::nullopt, "Failed to fetch manifest: HTTP 503"},
      {"other success status", 204, "", std::nullopt, "Failed to fetch manifest: HTTP 204"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh home and backend for each case, so that no cache carries over from the one before.
    Releases r;
    r.serve(c.body, c.status);
    auto f = r.make();
    auto got = f.fetchVersions();
    if (c.want) {
      ASSERT_TRUE(got) << got.error().description();
      EXPECT_EQ(*got, *c.want);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().description(), c.error);
      // A failed first fetch must not leave a cache file behind.
      EXPECT_FALSE(fs::exists(r.cacheFile));
    }
  }
  Releases r;
  r.serve("{not json");
  auto f = r.make();
  auto got = f.fetchVersions();
  ASSERT_FALSE(got);
  // The description carries the parser's own wording, so the test checks the kind and just that
  // there is some text.
  EXPECT_EQ(got.error().kind, AmbrelManifestError::Kind::decodingFailed);
  EXPECT_FALSE(got.error().description().empty());
  EXPECT_EQ(AmbrelManifestFetcher(EngineFetcher(r.home / ".ambrel", EngineFetcherOptions{"http://example.com"}), r.cacheFile).fetchVersions().error().description(),
            "Invalid manifest URL");
  EngineFetcherOptions small{r.backend.base_url()};
  // The body served next is valid but 15 bytes long, so nothing but the limit of 8 can fail it.
  small.maxManifestBytes = 8;
  r.serve(R"({"versions":{}})");
  EXPECT_EQ(AmbrelManifestFetcher(EngineFetcher(r.home / ".ambrel", small), r.cacheFile).fetchVersions().error().description(),
            "Failed to fetch manifest: Answer exceeds the size limit");
}

// Runs of digits compare as numbers, so 9 < 10 and 01 equals 1; other characters compare by code,
// so 'b' (98) comes after 'B' (66). A text that is a prefix of the other is the smaller. Two
// different texts can therefore be equal in this order.
TEST(AmbrelVersionsTest, VersionOrder) {
  struct Case {
    std::string a, b;
    std::strong_ordering want;
  };
  for (const auto& c : {Case{"0.9.2", "0.10.0", std::strong_ordering::less}, Case{"1.0", "1.0.1", std::strong_ordering::less},
                        Case{"2.0", "10.0", std::strong_ordering::less}, Case{"1.01", "1.1", std::strong_ordering::equal},
                        Case{"1.0-beta", "1.0-Beta", std::strong_ordering::greater}, Case{"a2", "a10", std::strong_ordering::less},
                        Case{"", "", std::strong_ordering::equal}}) {
    EXPECT_EQ(compareVersionText(c.a, c.b), c.want) << c.a << " " << c.b;
    // Swapping the arguments must mirror the result: 0 <=> less is greater, and equal stays equal.
    EXPECT_EQ(compareVersionText(c.b, c.a), 0 <=> c.want) << c.b << " " << c.a;
  }
}

TEST(AmbrelVersionsTest, InstalledVersionInTheQuery) {
  struct Case {
    std::optional<std::string> marker;
    std::string v;
  };
  // No marker file gives "unknown", while an empty file gives an empty value; the line break at
  // the end is trimmed.
  for (const auto& c : {Case{std::nullopt, "v=unknown&"}, Case{"0.4.1\n", "v=0.4.1&"}, Case{"", "v=&"}}) {
    Releases r;
    r.serve(R"({"versions":{}})");
    if (c.marker) {
      fs::create_directories(r.home / ".ambrel");
      // The temporary stream is closed at the end of this statement, so the text is on disk before
      // the fetch reads it.
      std::ofstream(r.home / ".ambrel" / "version.txt") << *c.marker;
    }
    ASSERT_TRUE(r.make().fetchVersions());
    const std::string q = r.backend.requests_to(kManifestPath).back().query;
    // The check stops after "arch=" because the value depends on the machine running the test.
    EXPECT_TRUE(q.starts_with("channel=stable&" + c.v + "os=linux&arch=")) << q;
  }
}

TEST(AmbrelVersionsTest, MemoryCacheOnTheClock) {
  Releases r;
  auto f = r.make();
  EXPECT_EQ(f.getCachedVersions(), std::nullopt);  // first start: no file, no request
  EXPECT_EQ(r.requests(), 0u);

  r.serve(R"({"latest":"1","versions":{"1":{"url":"https://h/1"}}})");
  const auto first = f.fetchVersions();
  ASSERT_TRUE(first);
  // One second short of the 300 s that a list stays fresh.
  r.now += 299s;
  EXPECT_EQ(f.fetchVersions(), first);
  EXPECT_EQ(r.requests(), 1u);
  // The list is now 299 - 1000 = -701 s old, and a negative age counts as fresh.
  r.now -= 1000s;  // a clock set back: still fresh
  EXPECT_EQ(f.fetchVersions(), first);
  EXPECT_EQ(r.requests(), 1u);
  // Passing true skips the fresh memory cache and stamps the new list with the current, set back
  // time.
  EXPECT_TRUE(f.fetchVersions(true));
  EXPECT_EQ(r.requests(), 2u);
  // Exactly 300 s after the forced fetch, which is already too old. Measured from the first fetch
  // the age would be -401 s and still fresh, so the third request also shows that the forced fetch
  // renewed the stamp.
  r.now += 300s;
  EXPECT_TRUE(f.fetchVersions());
  EXPECT_EQ(r.requests(), 3u);

  // A failed refresh leaves both caches as they were.
  const std::string onDisk = *base::read_file(r.cacheFile);
  r.serve("", 503);
  EXPECT_FALSE(f.fetchVersions(true));
  EXPECT_EQ(f.getCachedVersions(), first);
  EXPECT_EQ(*base::read_file(r.cacheFile), onDisk);

  // Without a latest version the memory cache is never reused, and the disk is read each time.
  r.serve(R"({"versions":{"2":{"url":"https://h/2"}}})");
  EXPECT_TRUE(f.fetchVersions(true));
  EXPECT_TRUE(f.fetchVersions());
  // Three requests from before, the failed one, the forced one and the plain one that found no
  // reusable list.
  EXPECT_EQ(r.requests(), 6u);
  EXPECT_EQ(f.getCachedVersions()->versions, std::vector{ver("2", "https://h/2")});
  fs::remove(r.cacheFile);
  // The fetcher fetched this list a moment ago, yet with the file gone it has nothing to show.
  EXPECT_EQ(f.getCachedVersions(), std::nullopt);
}

TEST(AmbrelVersionsTest, DiskCacheRoundTripAndDamagedFiles) {
  Releases r;
  r.serve(R"({"latest":"1.0","versions":{"1.0":{"url":"https://h/1"},"0.9":{"url":"https://h/0","sha256":"ab"}}})");
  const auto fetched = r.make().fetchVersions();
  ASSERT_TRUE(fetched);
  const json file = json::parse(*base::read_file(r.cacheFile));
  // A missing checksum is left out of the file and not written as null.
  EXPECT_FALSE(file["versions"][0].contains("sha256"));
  EXPECT_EQ(file["versions"][1]["sha256"], "ab");
  // The file does not hold Unix seconds but the time less a fixed offset: 1,800,000,000 -
  // 978,307,200 = 821,692,800. Reading has to add it back, or the list would look decades old and
  // the fetch below would send a request.
  EXPECT_DOUBLE_EQ(file["timestamp"].get<double>(), 1'800'000'000.0 - 978'307'200.0);

  // A new process shows the mirrored list at once, and within 300 s of its time sends nothing.
  auto next = r.make();
  r.now += 200s;
  EXPECT_EQ(next.getCachedVersions(), fetched);
  EXPECT_EQ(next.fetchVersions(), fetched);
  EXPECT_EQ(r.requests(), 1u);

  const std::string whole = file.dump();
  // In turn: text cut in the middle, an entry with fields missing, a timestamp that is no number,
  // and a top level that is no object.
  for (const std::string& damaged : {whole.substr(0, whole.size() / 2), std::string(R"({"versions":[{"id":"1"}],"timestamp":0})"),
                                     std::string(R"({"versions":[],"timestamp":"now"})"), std::string("[]")}) {
    std::ofstream(r.cacheFile, std::ios::trunc) << damaged;
    // A new fetcher each time, so no list in memory can hide the damaged file.
    EXPECT_EQ(r.make().getCachedVersions(), std::nullopt) << damaged;
    // Reading leaves a damaged file untouched; it is neither deleted nor rewritten.
    EXPECT_EQ(*base::read_file(r.cacheFile), damaged);
  }
}

TEST(AmbrelVersionsTest, DefaultDiskCachePath) {
  const std::string name(AmbrelManifestFetcher::diskCacheName);
  struct Case {
    const char* xdg;
    const char* home;
    std::optional<fs::path> want;
  };
  const char* oldXdg = std::getenv("XDG_CACHE_HOME");
  const char* oldHome = std::getenv("HOME");
  // Copied into strings because the pointers from getenv may become invalid once setenv changes
  // the variable.
  const std::optional<std::string> savedXdg = oldXdg ? std::optional<std::string>(oldXdg) : std::nullopt;
  const std::string savedHome = oldHome ? oldHome : "";
  // A relative XDG_CACHE_HOME is ignored in favour of HOME, and a HOME of "/" gives no path at
  // all.
  for (const auto& c : {Case{"/x/cache", "/h", fs::path("/x/cache") / name}, Case{"relative", "/h", fs::path("/h/.cache") / name},
                        Case{nullptr, "/h", fs::path("/h/.cache") / name}, Case{nullptr, "/", std::nullopt}}) {
    if (c.xdg) ::setenv("XDG_CACHE_HOME", c.xdg, 1); else ::unsetenv("XDG_CACHE_HOME");
    ::setenv("HOME", c.home, 1);
    // EXPECT lets the loop go on after a mismatch, so the restore below is reached. The
    // environment belongs to the whole process, and later tests would see what is left in it.
    EXPECT_EQ(AmbrelManifestFetcher::defaultDiskCachePath(), c.want) << (c.xdg ? c.xdg : "-") << " " << c.home;
  }
  // Unset and empty are different states, so a variable that was not set is removed again.
  if (savedXdg) ::setenv("XDG_CACHE_HOME", savedXdg->c_str(), 1); else ::unsetenv("XDG_CACHE_HOME");
  ::setenv("HOME", savedHome.c_str(), 1);
}
