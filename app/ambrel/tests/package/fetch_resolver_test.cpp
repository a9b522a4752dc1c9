// The package's engine installer against the fake backend, and its model resolver over a
// Hugging Face cache layout in a temporary home.
#include <archive.h>
#include <archive_entry.h>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/ambrel/fetch.hpp"
#include "app/ambrel/model_resolver.hpp"
#include "base/ids.hpp"
#include "base/text.hpp"
#include "testing/fake_backend.hpp"
#include "testing/tar_gz.hpp"
#include "testing/temp_dir.hpp"

using namespace app::ambrel;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Shared by serve and query, so the path that is answered is also the one whose requests are
// inspected.
constexpr const char* kManifest = "/functions/v1/get-release-manifest";

// A fake backend, a temporary home and a fetcher that joins them. The order of the members
// matters: the fetcher's initialiser reads backend and home, so both must be declared before it.
struct Release {
  testing_support::FakeBackend backend;
  testing_support::TempDir home;
  EngineFetcher fetcher{home / ".ambrel", EngineFetcherOptions{backend.base_url()}};

  // The manifest lists only version 1.2.0, whatever latest says. A test can therefore announce a
  // latest version that has no entry, and a digest passed in replaces the archive's real one.
  void serve(const std::string& archive, const std::string& latest = "1.2.0", std::optional<std::string> digest = std::nullopt) {
    backend.answer("/engine.tar.gz", {200, archive, "application/gzip"});
    json m = {{"latest", latest},
              {"versions", {{"1.2.0", {{"url", backend.base_url() + "/engine.tar.gz"}, {"sha256", digest.value_or(base::sha256_hex(archive))}}}}}};
    backend.answer(kManifest, {200, m.dump()});
  }
  // Looks at the most recent manifest request, so at least one must have been made; back() on an
  // empty list is undefined.
  std::string query() const { return backend.requests_to(kManifest).back().query; }
};

std::string engine_archive() {
  return testing_support::make_tar_gz({{"bin/", "", testing_support::TarEntry::Type::Dir, 0755},
                                       {"bin/vantorel_inference_engine", "#!/bin/sh\n", testing_support::TarEntry::Type::File, 0755}});
}

std::string upper(std::string s) {
  // toupper is undefined for negative values, which a plain char can hold, hence the cast to
  // unsigned char first.
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

void touch(const fs::path& p, const std::string& text = "{}") {
  // ofstream does not create missing folders. The default text is enough for the resolver, which
  // checks only that config.json exists.
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

}  // namespace

TEST(EngineFetcherTest, InstallsVerifiesAndReportsVersions) {
  Release r;
  ::unsetenv("QEB_LOCAL_BUILD");
  EXPECT_EQ(r.fetcher.getInstalledVersion(), std::nullopt);
  EXPECT_EQ(r.fetcher.checkForUpdates("stable"), std::nullopt);
  EXPECT_TRUE(r.backend.requests().empty());  // nothing installed: no request at all

  r.serve(engine_archive());
  auto path = r.fetcher.getEnginePath();
  ASSERT_TRUE(path) << path.error().description();
  EXPECT_EQ(*path, r.home / ".ambrel" / "bin" / "vantorel_inference_engine");
  // With no version.txt yet, the fetcher reports its version as unknown.
  EXPECT_NE(r.query().find("channel=stable&v=unknown&os=linux&arch="), std::string::npos) << r.query();
  EXPECT_EQ(r.fetcher.getInstalledVersion(), "1.2.0");

  // QEB_LOCAL_BUILD without the program inside is ignored.
  ::setenv("QEB_LOCAL_BUILD", r.home.path().c_str(), 1);
  EXPECT_EQ(*r.fetcher.getEnginePath(), *path);
  ::unsetenv("QEB_LOCAL_BUILD");

  // checkForUpdates: only a newer latest counts; the same or an older one (a manifest rolling the
  // engine back) does not.
  struct Case {
    std::string installed, latest;
    std::optional<std::string> want;
  };
  // 1.10.0 against 1.9.9 shows that parts are compared as numbers: as text, 1.9.9 would sort
  // higher. The newline after 1.3.0 shows that the file's content is trimmed, both for comparing
  // and for the query.
  for (const Case& c : {Case{"1.3.0\n", "1.2.0", std::nullopt}, Case{"1.10.0", "1.9.9", std::nullopt}, Case{"1.2.0", "1.2.0", std::nullopt}, Case{"1.0.0", "2.0.0", "2.0.0"}}) {
    std::ofstream(r.home / ".ambrel" / "version.txt") << c.installed;
    r.serve(engine_archive(), c.latest);
    EXPECT_EQ(r.fetcher.checkForUpdates("beta"), c.want) << c.installed;
    EXPECT_NE(r.query().find("channel=beta&v=" + std::string(base::trim_ascii(c.installed))), std::string::npos);
  }
  // A failing server gives the same answer as having no update, not an error.
  r.backend.answer(kManifest, {500, "{}"});
  EXPECT_EQ(r.fetcher.checkForUpdates("stable"), std::nullopt);
}

TEST(EngineFetcherTest, Failures) {
  const std::string good = engine_archive();
  struct Case {
    std::string name;
    std::function<void(Release&)> setup;
    std::optional<std::string> version;
    std::string error;  // the exact text, or a prefix ending in "…"
  };
  // Every case leaves the version empty, so download takes the manifest's latest. In the digest
  // case the right hash in upper case is refused, since this fetcher compares the text exactly,
  // while the installer in installer_test.cpp accepts either case. The available list comes out as
  // a, b although the manifest names b first.
  const std::vector<Case> cases = {
      {"no sha256", [](Release& r) { r.backend.answer(kManifest, {200, R"({"latest":"1","versions":{"1":{"url":"https://x"}}})"}); }, std::nullopt,
       "Invalid release manifest: missing field `sha256` for version 1"},
      {"sorted available list",
       [](Release& r) { r.backend.answer(kManifest, {200, R"({"latest":"9","versions":{"b":{"url":"u","sha256":"s"},"a":{"url":"u","sha256":"s"}}})"}); },
       std::nullopt, "Version 9 not found. Available: a, b"},
      {"empty versions", [](Release& r) { r.backend.answer(kManifest, {200, R"({"latest":"9","versions":{}})"}); }, std::nullopt,
       "Version 9 not found. Available: "},
      {"digest case", [&](Release& r) { r.serve(good, "1.2.0", upper(base::sha256_hex(good))); }, std::nullopt,
       "SHA256 verification failed. Expected: " + upper(base::sha256_hex(good)) + ", Got: " + base::sha256_hex(good)},
      {"corrupt archive", [](Release& r) { r.serve("not a gzip archive at all"); }, std::nullopt, "Failed to extract archive: …"},
      {"no program inside",
       [](Release& r) { r.serve(testing_support::make_tar_gz({{"README", "x"}})); }, std::nullopt,
       "Failed to extract archive: Archive did not contain expected binary"},
      {"latest older than the installed",
       [&](Release& r) {
         fs::create_directories(r.home / ".ambrel");
         std::ofstream(r.home / ".ambrel" / "version.txt") << "1.10.0";
         // The manifest has no entry for 1.9.0, yet the expected error is about age: the
         // comparison with the installed version comes before the lookup.
         r.serve(good, "1.9.0");
       },
       std::nullopt, "The latest version 1.9.0 is older than the installed 1.10.0: name the version to roll back to it"},
      {"server error", [](Release& r) { r.backend.answer(kManifest, {503, ""}); }, std::nullopt,
       "Failed to fetch release manifest: Server returned error"},
      {"archive over plain http elsewhere",
       [](Release& r) { r.backend.answer(kManifest, {200, R"({"latest":"1","versions":{"1":{"url":"http://example.com/e.tgz","sha256":"s"}}})"}); },
       std::nullopt, "Download failed: Invalid URL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new home for each case, so that a version.txt written by one setup can't influence the
    // next.
    Release r;
    c.setup(r);
    auto ok = r.fetcher.download("stable", c.version);
    ASSERT_FALSE(ok);
    const std::string text = ok.error().description();
    if (c.error.ends_with("…")) {
      // The ellipsis takes three bytes in UTF-8, so cutting three leaves the prefix to compare.
      EXPECT_TRUE(text.starts_with(c.error.substr(0, c.error.size() - 3))) << text;
    } else {
      EXPECT_EQ(text, c.error);
    }
    // A failed download must not leave even an empty bin folder behind.
    EXPECT_FALSE(fs::exists(r.home / ".ambrel" / "bin"));
  }
  Release big;
  big.serve(good);
  EngineFetcherOptions capped{big.backend.base_url()};
  // A gzip file has a 10-byte header and an 8-byte trailer, so any archive is larger than 16 bytes
  // and hits the limit.
  capped.maxArchiveBytes = 16;
  EXPECT_EQ(EngineFetcher(big.home / ".ambrel", capped).downloadWithProgress(big.backend.base_url() + "/engine.tar.gz", "").error().description(),
            "Download failed: Answer exceeds the size limit");
  EngineFetcher refused(fs::temp_directory_path() / "unused", EngineFetcherOptions{"http://example.com"});
  EXPECT_EQ(refused.fetchManifest("stable").error().description(), "Failed to fetch release manifest: Invalid URL");
}

// Walks one resolver through cache, alias and path lookups. The steps share its memory of earlier
// results, so their order counts.
TEST(ModelResolverTest, PathsCacheAndAliases) {
  testing_support::TempDir home;
  const fs::path hub = home / ".cache" / "huggingface" / "hub";
  const fs::path moon = hub / "models--moondream--moondream3-preview" / "snapshots";
  touch(moon / "old" / "config.json");
  touch(moon / "new" / "config.json");
  // Newer than the other visible snapshots but without config.json, so it must lose to new.
  touch(moon / "newest-without-config" / "weights.bin");
  touch(moon / ".hidden" / "config.json");
  const auto t = fs::file_time_type::clock::now();
  // Times are set by hand because the folders are made within moments of each other, and only
  // after the files exist, since adding a file changes its folder's time.
  fs::last_write_time(moon / "old", t - std::chrono::hours(2));
  fs::last_write_time(moon / "new", t - std::chrono::hours(1));
  fs::last_write_time(moon / "newest-without-config", t);
  fs::last_write_time(moon / ".hidden", t);
  touch(hub / "models--org--Model-X" / "snapshots" / "abc" / "config.json");
  touch(home / "models" / "llama" / "config.json");
  fs::create_directories(home / "models" / "bare");

  const std::string old_home = std::getenv("HOME");
  ::setenv("HOME", home.path().c_str(), 1);
  // The constructor is the only reader of HOME, so the variable needs to point at the temporary
  // home just for this line.
  ModelResolver r;
  ::setenv("HOME", old_home.c_str(), 1);
  EXPECT_EQ(r.hfCacheDir(), hub);

  auto m = r.resolve("  Moondream3\t");
  ASSERT_TRUE(m) << m.error().description();
  // The result carries the trimmed text as typed, not the repository name that the alias led to.
  EXPECT_EQ(*m, (ResolvedModel{"Moondream3", moon / "new", "hf_cache"}));
  // With the snapshots gone, only the remembered result can answer the next call.
  fs::remove_all(moon);
  EXPECT_EQ(*r.resolve("moondream3"), *m);  // from the cache, lower-cased key

  EXPECT_EQ(r.resolve("org/Model-X")->modelPath, hub / "models--org--Model-X" / "snapshots" / "abc");
  EXPECT_FALSE(r.resolve("org/model-x-other"));

  const fs::path cwd = fs::current_path();
  // Paths starting with ./ are taken from the current directory, so both calls must run before it
  // is restored. It is restored ahead of the assertions, so that a failing one doesn't leave later
  // tests in a deleted folder.
  fs::current_path(home.path());
  auto local = r.resolve("./models/../models/llama");
  auto bare = r.resolve("./models/bare");
  fs::current_path(cwd);
  ASSERT_TRUE(local);
  // The path is normalised while the identifier stays as typed.
  EXPECT_EQ(*local, (ResolvedModel{"./models/../models/llama", home / "models" / "llama", "local"}));
  ASSERT_FALSE(bare);
  // The bare folder exists but lacks config.json, so the lookup falls through to the cache and
  // reports notFound, not missingConfig.
  EXPECT_EQ(bare.error().description(),
            "Model './models/bare' not found. Download it first with: huggingface-cli download ./models/bare");
  EXPECT_EQ(r.resolve((home / "models" / "llama").string())->source, "local");
  // The folder does exist under the temporary home, but a tilde is not expanded.
  EXPECT_FALSE(r.resolve("~/models/llama"));  // not a path form: looked up in the cache only
  EXPECT_EQ(r.resolve(" \t ").error().description(), "Model identifier cannot be empty");
}
