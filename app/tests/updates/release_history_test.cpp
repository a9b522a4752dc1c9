// The release history from the backend and the rollback to one release.
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "Services/Updates/ReleaseHistory.h"
#include "base/http_client.hpp"
#include "base/ids.hpp"
#include "testing/fake_backend.hpp"
#include "update_test_support.hpp"

namespace {

using namespace update_test;
namespace history = kivo::release_history;
using kivo::ReleaseVersion;

// The extra text lands just before the closing brace, so it has to start with its own comma.
QByteArray release(const char* id, const char* version, const char* created, const char* extra = "") {
  return QStringLiteral(R"({"id":"%1","version":"%2","channel":"stable","download_url":"https://e.example/%2.zip","created_at":"%3"%4})")
      .arg(id, version, created, extra)
      .toUtf8();
}

TEST(ReleaseHistory, DecodesInNumericOrderAndRefusesBadRecords) {
  // Versions sort by number, highest first, so 1.10.0 moves ahead of both 1.9.2 records. Those two
  // keep their places although the second was created earlier, so the date does not break ties.
  auto list = history::decode("[" + release("a", "1.9.2", "2025-06-10T14:30:00Z") + "," +
                              release("b", "1.10.0", "2025-06-11T14:30:00.250Z", R"(,"sha256":null,"release_notes":"n")") + "," +
                              release("c", "1.9.2", "2025-06-09T14:30:00+02:00") + "]");
  ASSERT_TRUE(list) << list.error().toStdString();
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ((*list)[0].id, "b");
  EXPECT_EQ((*list)[1].id, "a") << "equal versions keep the response's order";
  EXPECT_EQ((*list)[2].id, "c");
  // Fractions of a second are kept: .250 is 250 milliseconds.
  EXPECT_EQ((*list)[0].createdAt, QDateTime(QDate(2025, 6, 11), QTime(14, 30, 0, 250), Qt::UTC));
  // The offset is applied, so 14:30 at +02:00 becomes 12:30 UTC.
  EXPECT_EQ((*list)[2].createdAt, QDateTime(QDate(2025, 6, 9), QTime(12, 30), Qt::UTC));
  // A null optional field counts as absent, while one of the wrong type, such as the number 5
  // below, is an error.
  EXPECT_FALSE((*list)[0].sha256);
  EXPECT_EQ((*list)[0].releaseNotes, "n");
  EXPECT_EQ((*list)[0].downloadURL, QUrl("https://e.example/1.10.0.zip"));

  // An empty list is a valid answer, not a failure.
  auto empty = history::decode("[]");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());

  struct Case {
    QByteArray json;
    const char* error;
  };
  // One bad record fails the whole list, and the message names the value or field at fault. A date
  // without a time is not accepted here.
  for (const Case& c : {Case{"[" + release("a", "1", "2025-06-10") + "]", "Invalid ISO8601 date: 2025-06-10"},
                        Case{R"([{"id":"a","version":"1","channel":"stable","created_at":"2025-06-10T00:00:00Z"}])",
                             "Release field \"download_url\" is missing or not text"},
                        Case{"[" + release("a", "1", "2025-06-10T00:00:00Z", R"(,"sha256":5)") + "]",
                             "Release field \"sha256\" is not text"},
                        Case{"{}", "Invalid releases response: not a list"}}) {
    auto r = history::decode(c.json);
    ASSERT_FALSE(r) << c.error;
    EXPECT_EQ(r.error(), c.error);
  }
}

TEST(ReleaseHistory, FetchSendsTheKeyAndReportsFailures) {
  testing_support::FakeBackend backend;
  const base::http::Client client;
  const QString host = QString::fromStdString(backend.base_url());
  backend.answer("/functions/v1/releases", {200, ("[" + release("a", "1.0", "2025-06-10T00:00:00Z") + "]").toStdString()});
  // The last argument asks for a fresh answer: true sends Cache-Control no-cache, and the later
  // call with false sends no such header.
  auto ok = history::fetch(client, host, "anon", "stable", true);
  ASSERT_TRUE(ok) << ok.error().toStdString();
  EXPECT_EQ(ok->size(), 1u);
  const auto requests = backend.requests_to("/functions/v1/releases");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].query, "channel=stable");
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer anon");
  EXPECT_EQ(requests[0].header("Cache-Control"), "no-cache");
  ASSERT_TRUE(history::fetch(client, host, "anon", "stable", false));
  EXPECT_FALSE(backend.requests_to("/functions/v1/releases")[1].header("Cache-Control"));

  backend.answer_once("/functions/v1/releases", {500, "oops"});
  EXPECT_EQ(history::fetch(client, host, "anon", "stable", false).error(), "Failed to fetch releases (HTTP 500)");
  // Success is not limited to 200: a 299 with a valid body is decoded as usual.
  backend.answer_once("/functions/v1/releases", {299, "[]"});
  EXPECT_TRUE(history::fetch(client, host, "anon", "stable", false));
  // Earlier requests are cleared so that the empty list below speaks for the call without a key
  // alone.
  backend.clear_requests();
  EXPECT_EQ(history::fetch(client, host, "", "stable", false).error(), "Supabase anon key is missing from Info.plist");
  EXPECT_TRUE(backend.requests().empty()) << "nothing sent without a key";
  EXPECT_EQ(history::fetch(client, "", "anon", "stable", false).error(), "Invalid releases endpoint URL");
  EXPECT_EQ(history::fetch(client, "http://example.com", "anon", "stable", false).error(), "Invalid releases endpoint URL");
}

// Gives each test its own install holding "v1", a local server and a signing key. A test builds a
// release with serve, passes it to run, and then looks at the files, the progress steps and the
// relaunch count. The callbacks point back into the fixture, so a manager must not outlive it.
class RollbackTest : public ::testing::Test {
 protected:
  void SetUp() override { install = makeInstall(root.path().toStdString() + "/apps", "v1"); }

  kivo::RollbackManager manager() {
    kivo::RollbackManager::Setup setup;
    setup.install = {install, "kivo"};
    setup.publicKey = key.publicKey();
    setup.client = std::make_shared<const base::http::Client>();
    // Read when the manager asks, so a test can set the feed values beforehand. Any other version
    // gets no signature, which with the default empty feedVersion means every release served here.
    setup.feedSignature = [this](const QString& version) -> std::optional<QString> {
      if (version == feedVersion) return feedSignature;
      return std::nullopt;
    };
    // Counts the call instead of starting anything, and lets a test choose the outcome.
    setup.relaunch = [this] {
      ++relaunches;
      return relaunchWorks;
    };
    // Kept under the fixture's folder so that tests can check what is left behind after a
    // rollback.
    setup.tempRoot = root.path().toStdString() + "/tmp";
    return kivo::RollbackManager(std::move(setup));
  }

  // A release of `zip`, served at /dl/<version>.zip, with its digest and record signature.
  ReleaseVersion serve(const QString& version, const std::string& zip, std::optional<QString> signature) {
    // The digest is computed from the bytes served, so a test that wants a mismatch changes the
    // record afterwards. It is given in upper case, which the rollback has to accept.
    backend.answer("/dl/" + version.toStdString() + ".zip", {200, zip, "application/zip"});
    ReleaseVersion r;
    r.id = version;
    r.version = version;
    r.channel = "stable";
    r.downloadURL = QUrl(QString::fromStdString(backend.base_url()) + "/dl/" + version + ".zip");
    r.sha256 = QString::fromStdString(base::sha256_hex(zip)).toUpper();
    r.signature = std::move(signature);
    return r;
  }

  std::expected<void, QString> run(const ReleaseVersion& r) {
    // Cleared first so that the steps belong to this run alone; each run also gets a new manager.
    steps.clear();
    return manager().rollback(r, [this](double p) { steps.push_back(p); });
  }

  // Checks the old binary, that no backup remains, that the install is the only entry in its
  // parent folder, and that the temporary folder is missing or empty.
  bool untouched() const {
    return slurp(install / "kivo") == "v1" && !fs::exists(install.parent_path() / "Kivo_backup") &&
           std::distance(fs::directory_iterator(install.parent_path()), fs::directory_iterator()) == 1 &&
           (!fs::exists(root.path().toStdString() + "/tmp") || fs::is_empty(root.path().toStdString() + "/tmp"));
  }

  QTemporaryDir root;
  fs::path install;
  testing_support::FakeBackend backend;
  TestKey key;
  std::vector<double> steps;
  int relaunches = 0;
  bool relaunchWorks = true;
  QString feedVersion;
  QString feedSignature;
};

TEST_F(RollbackTest, SignedZipReplacesTheInstallAndRelaunches) {
  const std::string zip = bundleZip("v0.9");
  // A stale backup from an earlier run goes first.
  makeInstall(install.parent_path() / "stale", "old");
  // makeInstall puts its tree in a Kivo folder below the given path, so that folder is moved to
  // the backup name. The emptied parent can then be removed; fs::remove does not delete a folder
  // with contents.
  fs::rename(install.parent_path() / "stale" / "Kivo", install.parent_path() / "Kivo_backup");
  fs::remove(install.parent_path() / "stale");
  auto ok = run(serve("0.9", zip, key.sign(zip)));
  ASSERT_TRUE(ok) << ok.error().toStdString();
  // The exact list also fixes the order and rules out repeated steps; 1.0 comes last.
  EXPECT_EQ(steps, (std::vector<double>{0.1, 0.5, 0.6, 0.7, 0.8, 1.0}));
  EXPECT_EQ(slurp(install / "kivo"), "v0.9");
  EXPECT_EQ(slurp(install / "lib/libkivo.so"), "lib");
  EXPECT_FALSE(fs::exists(install.parent_path() / "Kivo_backup"));
  EXPECT_EQ(relaunches, 1);
  EXPECT_TRUE(fs::is_empty(root.path().toStdString() + "/tmp"));
}

TEST_F(RollbackTest, SignatureFromTheFeedWhenTheRecordHasNone) {
  const std::string zip = bundleZip("v0.8");
  feedVersion = "0.8";
  feedSignature = key.sign(zip);
  // The record carries no signature, so the one from the feed is used, and it must match the same
  // zip bytes.
  ASSERT_TRUE(run(serve("0.8", zip, std::nullopt)));
  EXPECT_EQ(slurp(install / "kivo"), "v0.8");
}

TEST_F(RollbackTest, FailuresLeaveTheInstallUntouched) {
  const std::string good = bundleZip("v0.9");
  TestKey foreign;
  using testing_support::TarEntry;
  const std::string nested = testing_support::make_zip({{"dist/Kivo/kivo", "x", TarEntry::Type::File, 0755}});
  // For a link entry the second field is its target, so Kivo/lib would point at /etc.
  const std::string hostile = testing_support::make_zip({{"Kivo/kivo", "x"}, {"Kivo/lib", "/etc", TarEntry::Type::Symlink}});
  const std::string climbing = testing_support::make_zip({{"Kivo/kivo", "x"}, {"../evil", "e"}});
  struct Case {
    const char* name;
    ReleaseVersion release;
    const char* error;
  };
  auto noDigest = serve("0.9", good, key.sign(good));
  noDigest.sha256.reset();
  auto wrongDigest = serve("0.9", good, key.sign(good));
  // 64 characters is the length of a real SHA-256 in hex, so this fails on its value and not on
  // its form.
  wrongDigest.sha256 = QString(64, u'a');
  auto missing = serve("0.9", good, key.sign(good));
  missing.downloadURL = QUrl(QString::fromStdString(backend.base_url()) + "/dl/none.zip");
  // The badly built archives carry a matching digest and a valid signature, so they get past those
  // checks and must be refused for their contents. The garbage case gets as far as unpacking and
  // therefore has a different message.
  const std::vector<Case> cases = {
      {"no digest", noDigest, "Invalid update archive"},
      {"wrong digest", wrongDigest, "Invalid update archive"},
      {"no signature", serve("0.9", good, std::nullopt), "Invalid update archive"},
      {"foreign signature", serve("0.9", good, foreign.sign(good)), "Invalid update archive"},
      {"404", missing, "Failed to download version"},
      {"bundle in a sub-folder", serve("0.7", nested, key.sign(nested)), "Invalid update archive"},
      {"link out of the bundle", serve("0.6", hostile, key.sign(hostile)), "Invalid update archive"},
      {"climbing path", serve("0.5", climbing, key.sign(climbing)), "Invalid update archive"},
      {"not an archive", serve("0.4", "garbage", key.sign("garbage")), "Failed to extract update"},
  };
  // All cases share one install, so the check after each run also makes sure that the next one
  // starts from "v1".
  for (const auto& c : cases) {
    auto r = run(c.release);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.error) << c.name;
    EXPECT_TRUE(untouched()) << c.name;
  }
  // The two downloads are the wrong digest and the foreign signature, which can be judged only
  // with the bytes at hand. The 404 case asks for another path.
  EXPECT_EQ(backend.requests_to("/dl/0.9.zip").size(), 2u) << "no download without a digest or signature";
  EXPECT_EQ(relaunches, 0);
  EXPECT_FALSE(fs::exists("/etc/evil"));
}

TEST_F(RollbackTest, RelaunchThatCannotStartIsAnError) {
  relaunchWorks = false;
  const std::string zip = bundleZip("v0.9");
  auto r = run(serve("0.9", zip, key.sign(zip)));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), kivo::RollbackManager::kRelaunchFailed);
  // The relaunch comes after the swap, so its failure is reported but the install is not rolled
  // back to "v1".
  EXPECT_EQ(slurp(install / "kivo"), "v0.9") << "the new version stays installed";
}

}  // namespace
