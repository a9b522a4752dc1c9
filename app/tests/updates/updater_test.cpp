// The updater against a loopback feed: a signed higher version is staged and installed on quit or at
// once; unsigned, badly signed and lower versions offer nothing; an install the user cannot replace
// is only reported.
#include <QTemporaryDir>
#include <atomic>
#include <future>
#include <gtest/gtest.h>

#include "Attic/AppcastParser.h"
#include "Services/Updates/LiveChannelUpdaterDelegate.h"
#include "Services/Updates/SoftwareUpdater.h"
#include "event_wait.hpp"
#include "testing/fake_backend.hpp"
#include "update_test_support.hpp"

namespace {

using namespace update_test;
using kivo::SoftwareUpdater;

// Each test gets its own install folder, fake server and signing key from this fixture, while the
// updater itself is made in the test through `updater()`. The callbacks that function installs
// capture the fixture, so an updater must be gone before the fixture is; the tests hold it in a
// local variable for that reason.
class UpdaterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The delegate is one shared object for the whole process, so a staged update from an earlier
    // test would still be visible here. This call puts it back to having nothing ready before the
    // test begins.
    delegate()->willRelaunch();
    install = makeInstall(root.path().toStdString(), "v1");
  }
  // Clears the shared delegate again, so that a test which staged an update and never installed it
  // leaves nothing behind for the next one.
  void TearDown() override { delegate()->willRelaunch(); }
  static kivo::LiveChannelUpdaterDelegate* delegate() { return kivo::LiveChannelUpdaterDelegate::shared(); }

  // Serves version `version` of the feed with the archive `zip` signed as given, declaring `length`
  // (none when empty).
  void serve(const QString& version, const std::string& zip, const QString& signature, const QString& length = {}) {
    backend.answer("/dl/Kivo.zip", {200, zip, "application/zip"});
    // `sparkle:version` is fixed at 9, so the cases differ only in the short version string. The
    // length goes in as a ready-made attribute: "100" becomes ` length="100"`, and an empty text
    // leaves the attribute out altogether. Passing the four texts to one `arg` call replaces them
    // in a single pass, so a percent sign inside a value is not taken for a placeholder.
    const QString item = QStringLiteral(R"(<item><enclosure url="%1/dl/Kivo.zip" sparkle:shortVersionString="%2" sparkle:version="9" sparkle:edSignature="%3"%4/></item>)")
                             .arg(QString::fromStdString(backend.base_url()), version, signature,
                                  length.isEmpty() ? QString() : QStringLiteral(" length=\"%1\"").arg(length));
    backend.answer("/stable/appcast.xml",
                   {200, ("<rss xmlns:sparkle=\"s\"><channel>" + item + "</channel></rss>").toStdString(), "application/xml"});
  }

  // Returns an updater that is already started. `adjust` is for what the other parameters don't
  // cover, such as the check interval or a wrapped feed.
  std::unique_ptr<SoftwareUpdater> updater(bool replaceable = true, uint64_t maxArchiveBytes = kivo::updates::kMaxArchiveBytes,
                                           const std::function<void(SoftwareUpdater::Setup&)>& adjust = {}) {
    SoftwareUpdater::Setup setup;
    setup.maxArchiveBytes = maxArchiveBytes;
    // The version that the feeds and archives are measured against: 2.0 is newer, 1.5 the same and
    // 1.4 older.
    setup.currentVersion = "1.5";
    setup.install = {install, "kivo"};
    setup.publicKey = key.publicKey();
    const QString feedUrl = QString::fromStdString(backend.base_url()) + "/stable/appcast.xml";
    // Shared ownership keeps the parser alive after this function returns, because the feed
    // callback holds its own reference to it.
    auto parser = std::make_shared<kivo::AppcastParser>([feedUrl] { return feedUrl; });
    setup.fetchFeed = [parser](bool force) { return parser->fetchVersions(force); };
    // Relaunching and quitting are only counted here, since really doing either would end the test
    // run.
    setup.relaunch = [this] {
      ++relaunches;
      return relaunchWorks;
    };
    setup.quit = [this] { ++quits; };
    // The setup's own check stays in place when `replaceable` is true; only the refusing case
    // overrides it.
    if (!replaceable) setup.replaceable = [](const std::filesystem::path&) { return false; };
    // Must come after the fields above are filled and before the setup is moved away: a test can
    // then wrap a callback already in place, as the scheduled-check test does with `fetchFeed`.
    if (adjust) adjust(setup);
    auto u = std::make_unique<SoftwareUpdater>(std::move(setup));
    u->start();
    return u;
  }

  // Starts a user check and runs until it ends. A failed `ASSERT` leaves only this helper, so the
  // calling test goes on to its own expectations.
  static void checkAndWait(SoftwareUpdater& u) {
    bool finished = false;
    // Connected before the check is started, so that its end cannot be missed.
    QObject::connect(&u, &SoftwareUpdater::checkFinished, [&] { finished = true; });
    u.checkForUpdates();
    ASSERT_TRUE(kivo_test::waitFor([&] { return finished; }));
  }

  QTemporaryDir root;
  fs::path install;
  testing_support::FakeBackend backend;
  TestKey key;
  int relaunches = 0;
  int quits = 0;
  bool relaunchWorks = true;
};

TEST_F(UpdaterTest, SignedHigherVersionIsStagedAndInstalledOnQuit) {
  const std::string zip = bundleZip("v2", "2.0");
  // The declared length equals the archive's real size here; the next test leaves it out, and both
  // updates are accepted.
  serve("2.0", zip, key.sign(zip), QString::number(zip.size()));
  auto u = updater();
  checkAndWait(*u);
  EXPECT_EQ(u->lastError(), "");
  EXPECT_EQ(u->availableVersion(), "2.0");
  EXPECT_TRUE(delegate()->isUpdateReadyToInstall());
  EXPECT_TRUE(delegate()->hasImmediateInstallHandler());
  EXPECT_EQ(slurp(install / "kivo"), "v1") << "nothing changes before the quit";
  EXPECT_TRUE(u->installPendingOnQuit());
  EXPECT_EQ(slurp(install / "kivo"), "v2");
  // The link must arrive as a link with its relative target, not as a copy of the library or a
  // file holding the target's name.
  EXPECT_EQ(fs::read_symlink(install / "lib/libkivo.so"), "libkivo.so.1");
  EXPECT_FALSE(fs::exists(install.parent_path() / "Kivo_backup"));
  // Counts the entries beside the install: one means only "Kivo" itself, so the staging folder and
  // the backup are both gone.
  EXPECT_EQ(std::distance(fs::directory_iterator(install.parent_path()), fs::directory_iterator()), 1) << "no staging left";
  // Installing on quit does not start the program again; that belongs to the immediate handler.
  EXPECT_EQ(relaunches, 0);
}

TEST_F(UpdaterTest, ImmediateHandlerInstallsAndRelaunches) {
  const std::string zip = bundleZip("v3", "3.0");
  serve("3.0", zip, key.sign(zip));
  auto u = updater();
  checkAndWait(*u);
  // Unlike the quit path, the handler does everything in one call: it installs, asks for the
  // relaunch and then for the quit, each of them once.
  ASSERT_TRUE(delegate()->runImmediateInstallHandler());
  EXPECT_FALSE(delegate()->isUpdateReadyToInstall());
  EXPECT_EQ(slurp(install / "kivo"), "v3");
  EXPECT_EQ(relaunches, 1);
  EXPECT_EQ(quits, 1);
  EXPECT_FALSE(u->installPendingOnQuit()) << "installed once";
}

TEST_F(UpdaterTest, UntrustedOrLowerVersionsOfferNothing) {
  const std::string zip = bundleZip("bad");
  TestKey foreign;
  struct Case {
    const char* name;
    QString version;
    QString signature;
  };
  // The first four announce 2.0, which is above 1.5, with a signature that does not match the
  // archive; `key.sign(zip + "x")` comes from the right key but covers one byte more. The last two
  // turn this round: the signature is good, but 1.4 and 1.5 are not above 1.5.
  const std::vector<Case> cases = {{"missing", "2.0", ""},
                                   {"garbage", "2.0", "bm90IGEgc2lnbmF0dXJl"},
                                   {"other bytes", "2.0", key.sign(zip + "x")},
                                   {"foreign key", "2.0", foreign.sign(zip)},
                                   {"lower", "1.4", key.sign(zip)},
                                   {"same", "1.5", key.sign(zip)}};
  for (const auto& c : cases) {
    serve(c.version, zip, c.signature);
    // The delegate is not reset between the rounds, since none of them may stage anything; an
    // update staged by mistake would fail the expectations of its own round.
    auto u = updater();
    checkAndWait(*u);
    EXPECT_FALSE(delegate()->isUpdateReadyToInstall()) << c.name;
    EXPECT_EQ(u->availableVersion(), "") << c.name;
    EXPECT_FALSE(u->installPendingOnQuit()) << c.name;
    EXPECT_EQ(slurp(install / "kivo"), "v1") << c.name;
  }
}

// The signature covers the archive, not the feed's text: an older signed archive relabelled as newer
// by the feed, or one larger than the feed declares or than any update may be, is never staged.
TEST_F(UpdaterTest, ARelabelledOlderOrOversizedSignedUpdateIsRefused) {
  struct Case {
    const char* name;
    std::string zip;
    QString length;          // declared by the feed
    uint64_t maxArchiveBytes;
    QString error;
  };
  // The feed announces 2.0 in every case, so the announcement alone would pass. The refusal comes
  // from the archive: it states 1.4 or 1.5, states no version, or is larger than 100 bytes where
  // the feed's length or the updater's own limit is 100.
  const Case cases[] = {
      {"an older version relabelled", bundleZip("v1.4", "1.4"), {}, kivo::updates::kMaxArchiveBytes, kivo::updates::kNotNewer},
      {"the same version relabelled", bundleZip("v1.5", "1.5"), {}, kivo::updates::kMaxArchiveBytes, kivo::updates::kNotNewer},
      {"no version stated", bundleZip("v?"), {}, kivo::updates::kMaxArchiveBytes, kivo::updates::kInvalidArchive},
      {"larger than declared", bundleZip("v2", "2.0"), "100", kivo::updates::kMaxArchiveBytes, kivo::updates::kDownloadFailed},
      {"larger than any update", bundleZip("v2", "2.0"), {}, 100, kivo::updates::kDownloadFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    serve("2.0", c.zip, key.sign(c.zip), c.length);
    auto u = updater(true, c.maxArchiveBytes);
    checkAndWait(*u);
    // Comparing the error as well shows that the archive was refused for the reason the case is
    // about and not for some other one.
    EXPECT_EQ(u->lastError(), c.error);
    EXPECT_EQ(u->availableVersion(), "");
    EXPECT_FALSE(delegate()->isUpdateReadyToInstall());
    EXPECT_FALSE(u->installPendingOnQuit());
    EXPECT_EQ(slurp(install / "kivo"), "v1");
    EXPECT_EQ(std::distance(fs::directory_iterator(install.parent_path()), fs::directory_iterator()), 1) << "no staging left";
  }
}

TEST_F(UpdaterTest, InstallTheUserCannotReplaceIsOnlyReported) {
  const std::string zip = bundleZip("v2", "2.0");
  serve("2.0", zip, key.sign(zip));
  // The available version is then known from the feed alone, as the archive is never requested.
  auto u = updater(/*replaceable=*/false);
  checkAndWait(*u);
  EXPECT_EQ(u->availableVersion(), "2.0");
  EXPECT_FALSE(delegate()->isUpdateReadyToInstall());
  EXPECT_TRUE(backend.requests_to("/dl/Kivo.zip").empty()) << "nothing downloaded";
}

TEST_F(UpdaterTest, ACheckTheUserAsksForSaysWhatItFound) {
  const std::string newer = bundleZip("v2", "2.0");
  const std::string same = bundleZip("v1.5", "1.5");
  struct Case {
    const char* name;
    QString version;
    std::string zip;
    bool replaceable;
    QString note;
  };
  // The last case offers the 1.5 archive under the feed version 2.0: the announcement looks newer,
  // the archive turns out not to be, and the note carries the updater's error after a fixed
  // prefix.
  const Case cases[] = {
      {"nothing newer", "1.5", same, true, "Kivo is up to date."},
      {"newer, staged", "2.0", newer, true, "Kivo 2.0 is ready; it is installed when Kivo quits."},
      {"newer, managed by the system", "2.0", newer, false, "Kivo 2.0 is available."},
      {"refused archive", "2.0", same, true, QString("Update check failed: ") + kivo::updates::kNotNewer},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The second case leaves an update staged in the shared delegate, so it is cleared before each
    // round.
    delegate()->willRelaunch();
    serve(c.version, c.zip, key.sign(c.zip));
    auto u = updater(c.replaceable);
    EXPECT_EQ(u->checkNote(), "");
    checkAndWait(*u);
    EXPECT_EQ(u->checkNote(), c.note);
  }
  // An updater that never started (no feed in this build) says so instead of doing nothing.
  SoftwareUpdater idle{SoftwareUpdater::Setup{}};
  idle.checkForUpdates();
  EXPECT_EQ(idle.checkNote(), "This build of Kivo has no update feed, so it cannot check for updates.");
}

// The user asks while a scheduled check (which does not download) is running: their own check
// follows it and its outcome is what they are told; each check of theirs starts with no note.
TEST_F(UpdaterTest, AUserCheckAskedDuringAScheduledOneRunsAfterIt) {
  const std::string zip = bundleZip("v2", "2.0");
  serve("2.0", zip, key.sign(zip));
  std::promise<void> release;
  // A shared future can be copied, which the feed callback needs because `std::function` takes
  // only copyable callables.
  std::shared_future<void> gate = release.get_future().share();
  // Atomic because the feed callback waits at the gate while the test goes on, so the two run on
  // different threads.
  std::atomic<bool> scheduledRunning = false, firstScheduled = true;
  auto u = updater(true, kivo::updates::kMaxArchiveBytes, [&](SoftwareUpdater::Setup& setup) {
    // Ten milliseconds, so that a scheduled check begins almost at once.
    setup.checkIntervalMs = 10;
    setup.fetchFeed = [gate, &scheduledRunning, &firstScheduled, inner = setup.fetchFeed](bool force) {
      // `exchange` gives true a single time, so only the first scheduled fetch is held. Later
      // scheduled fetches and the user's forced ones pass straight to the fixture's feed.
      if (!force && firstScheduled.exchange(false)) {
        scheduledRunning = true;
        gate.wait();
      }
      return inner(force);
    };
  });
  // With automatic downloads off, a scheduled check requests no archive, so the download counted
  // further down must come from the user's check.
  ASSERT_FALSE(u->automaticallyDownloadsUpdates());
  QStringList notes;
  QObject::connect(u.get(), &SoftwareUpdater::checkNoteChanged, [&] { notes << u->checkNote(); });
  ASSERT_TRUE(kivo_test::waitFor([&] { return scheduledRunning.load(); }));
  u->checkForUpdates();
  // Asked twice while the scheduled check is held: the two requests become one check afterwards,
  // which the single download and single note confirm.
  u->checkForUpdates();
  release.set_value();
  const QString ready = "Kivo 2.0 is ready; it is installed when Kivo quits.";
  ASSERT_TRUE(kivo_test::waitFor([&] { return !notes.isEmpty(); }));
  EXPECT_EQ(notes, QStringList{ready});
  EXPECT_TRUE(delegate()->isUpdateReadyToInstall());
  EXPECT_EQ(backend.requests_to("/dl/Kivo.zip").size(), 1u) << "the user's check ran once";
  u->checkForUpdates();
  // Three notes in all: the first outcome, the empty note as the new check starts, and the second
  // outcome.
  ASSERT_TRUE(kivo_test::waitFor([&] { return notes.size() >= 3; }));
  EXPECT_EQ(notes, (QStringList{ready, "", ready}));
}

TEST_F(UpdaterTest, CannotCheckUntilStartedNorWhileChecking) {
  SoftwareUpdater::Setup setup;
  SoftwareUpdater u(std::move(setup));
  EXPECT_FALSE(u.canCheckForUpdates());
  int changes = 0;
  QObject::connect(&u, &SoftwareUpdater::canCheckForUpdatesChanged, [&] { ++changes; });
  u.checkForUpdates();  // ignored
  EXPECT_EQ(changes, 0);
  // The setup is empty, so there is no feed to fetch, yet starting alone makes checking possible
  // and signals the change once.
  u.start();
  EXPECT_TRUE(u.canCheckForUpdates());
  EXPECT_EQ(changes, 1);
  bool finished = false;
  QObject::connect(&u, &SoftwareUpdater::checkFinished, [&] { finished = true; });
  u.checkForUpdates();
  // Already false when the call returns; it becomes true again once the check has finished.
  EXPECT_FALSE(u.canCheckForUpdates());
  ASSERT_TRUE(kivo_test::waitFor([&] { return finished; }));
  EXPECT_TRUE(u.canCheckForUpdates());
  // A check without a feed callback still finishes, and reports this error instead of leaving the
  // updater busy.
  EXPECT_EQ(u.lastError(), "No appcast feed URL configured");
}

}  // namespace
