// The engine installer against the fake backend as download host, with archives built in the test.
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "app/ambrel/installer.hpp"
#include "base/fs.hpp"
#include "base/ids.hpp"
#include "testing/fake_backend.hpp"
#include "testing/signing_key.hpp"
#include "testing/tar_gz.hpp"
#include "testing/temp_dir.hpp"

using namespace app::ambrel;
namespace fs = std::filesystem;
using testing_support::TarEntry;

namespace {

// An engine release; with `version`, one that states it of itself (as the signature then covers it).
std::string engine(const std::string& body, const std::string& version = {}) {
  std::vector<TarEntry> entries{{"bin/vantorel_inference_engine", body, TarEntry::Type::File, 0755}};
  // The trailing newline is not part of the version: the tests below read the installed
  // version.txt back without it.
  if (!version.empty()) entries.push_back({"version.txt", version + "\n", TarEntry::Type::File, 0644});
  return testing_support::make_tar_gz(entries);
}

// Everything one install test needs: a download host, a temporary home, a signing key and the
// progress reports of the latest install. Members are initialised in the order declared, so ambrel
// must follow home, and options must follow backend and key.
struct Engines {
  testing_support::FakeBackend backend;
  testing_support::TempDir home;
  testing_support::SigningKey key;
  fs::path ambrel = home / ".ambrel";
  EngineFetcherOptions options{.backendURL = backend.base_url(), .publicKey = key.public_key()};
  std::vector<std::pair<double, std::string>> reports;

  // Serves `archive` and describes it as `name` with `digest` (the archive's own by default),
  // signed with the build's key.
  AmbrelVersion offer(const std::string& name, const std::string& archive, std::optional<std::string> digest = std::string()) {
    // Each name has its own address, so several offers can be open at once, while offering the
    // same name again replaces its archive.
    backend.answer("/" + name + ".tar.gz", {200, archive, "application/gzip"});
    // The digest has three forms: an empty string is replaced by the archive's real hash, nullopt
    // describes a release without a digest, and other text is passed on as it is, right or wrong.
    if (digest && digest->empty()) digest = base::sha256_hex(archive);
    // The signature covers the archive's bytes, not the name or the digest, so a test can falsify
    // either of those and still have a signature that verifies.
    return {name, name, backend.base_url() + "/" + name + ".tar.gz", digest, key.sign_base64(archive)};
  }
  std::expected<void, AmbrelInstallError> install(const AmbrelVersion& v, InstallConsent consent = {}) {
    // Cleared first, so that an empty list afterwards means this very install reported nothing.
    reports.clear();
    // The fetcher is built anew from options on each call, so a test can change the key, the size
    // limit or the lock time-out between two installs.
    return AmbrelEngineInstaller(EngineFetcher(ambrel, options))
        .install(v, [this](double f, std::string_view s) { reports.emplace_back(f, s); }, consent);
  }
  // A file that can't be read yields a marker text, so a comparison fails with a readable message.
  std::string read(const std::string& rel) const { return base::read_file(ambrel / rel).value_or("<missing>"); }
  // Nothing of a download or a staging folder is left in the home.
  bool clean() const {
    // Needs an existing ambrel folder, since this form of the iterator throws without one.
    // Temporary entries are told by their leading dot; install.lock has none and may stay.
    for (const auto& e : fs::directory_iterator(ambrel))
      if (e.path().filename().string().starts_with(".")) return false;
    return true;
  }
};

using Reports = std::vector<std::pair<double, std::string>>;
// The full sequence of a successful install. A failing one stops part of the way, so the number of
// reports tells which stage refused it.
const Reports kAll = {{0.1, "Downloading..."}, {0.5, "Verifying..."}, {0.6, "Extracting..."}, {0.9, "Finalizing..."}, {1.0, "Complete"}};
// n must not exceed the five entries of kAll. For example, first(2) ends with Verifying, and
// first(0) is empty.
Reports first(size_t n) { return Reports(kAll.begin(), kAll.begin() + static_cast<std::ptrdiff_t>(n)); }

std::string upper_case(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

TEST(AmbrelEngineInstallerTest, InstallsReinstallsAndKeepsOtherFiles) {
  Engines e;
  // Must come before the subfolders are made: create_directories would otherwise create this
  // folder too, with default permissions.
  ASSERT_TRUE(base::ensure_private_dir(e.ambrel));  // the home must be this user's alone
  fs::create_directories(e.ambrel / "models");
  std::ofstream(e.ambrel / "models" / "keep.txt") << "weights";
  fs::create_directories(e.ambrel / ".download-left-by-a-crash");  // swept under the lock
  std::ofstream(e.ambrel / ".download-left-by-a-crash" / "engine.tar.gz") << "partial";
  const std::string v1 = engine("one", "0.1");
  auto once = e.install(e.offer("0.1", v1, upper_case(base::sha256_hex(v1))));
  ASSERT_TRUE(once) << once.error().description();  // digit case does not matter
  EXPECT_EQ(e.reports, kAll);
  EXPECT_EQ(e.read("bin/vantorel_inference_engine"), "one");
  EXPECT_EQ(e.read("version.txt"), "0.1");
  // The mask drops the set-id and sticky bits, so that only the nine permission bits are compared.
  EXPECT_EQ(fs::status(e.ambrel / "bin" / "vantorel_inference_engine").permissions() & fs::perms::all, fs::perms(0755));

  // Installing the same version again needs no consent and replaces the program; only an older
  // version is held back.
  auto again = e.install(e.offer("0.1", engine("again", "0.1")));
  ASSERT_TRUE(again) << again.error().description();
  EXPECT_EQ(e.read("bin/vantorel_inference_engine"), "again");
  EXPECT_EQ(e.read("version.txt"), "0.1");
  EXPECT_EQ(e.read("models/keep.txt"), "weights");
  EXPECT_TRUE(e.clean());
}

// Each case installs version 1, attempts a version 2 that must fail, and checks that program,
// version and unrelated files are as before.
TEST(AmbrelEngineInstallerTest, FailuresKeepTheOldEngine) {
  // This archive states no version. That has no effect here, because the cases that use it fail
  // before extraction.
  const std::string good = engine("new");
  struct Case {
    std::string name;
    std::function<AmbrelVersion(Engines&)> version;
    std::string error;  // the exact text, or its start where `prefix`
    // How many entries of kAll were reported: 1 means it stopped in the download stage, 2 while
    // verifying, 3 while extracting.
    size_t reports;
    bool prefix = false;
  };
  // A missing or 63-digit digest is refused before the verifying stage, while a well-formed wrong
  // one is found only there. The plain http release has no signature either, yet fails as a
  // download, so its address is judged before its signature. The 404 case carries a well-formed
  // digest and a signature so that it gets as far as the request.
  const std::vector<Case> cases = {
      {"404",
       [](Engines& e) { return AmbrelVersion{"2", "2", e.backend.base_url() + "/missing.tar.gz", std::string(64, 'a'), e.key.sign_base64("x")}; },
       "Failed to download engine", 1},
      {"no digest", [&](Engines& e) { return e.offer("2", good, std::nullopt); }, "Integrity check failed", 1},
      {"digest too short", [&](Engines& e) { return e.offer("2", good, base::sha256_hex(good).substr(1)); }, "Integrity check failed", 1},
      {"wrong digest", [&](Engines& e) { return e.offer("2", good, base::sha256_hex("other")); }, "Integrity check failed", 2},
      {"plain http elsewhere", [](Engines&) { return AmbrelVersion{"2", "2", "http://example.com/e.tgz", std::string(64, 'a')}; },
       "Failed to download engine", 1},
      {"too large", [&](Engines& e) { e.options.maxArchiveBytes = 16; return e.offer("2", good); }, "Failed to download engine", 1},
      {"unreadable archive", [](Engines& e) { return e.offer("2", "not a gzip archive"); }, "Failed to extract archive: ", 3, true},
      {"no executable", [](Engines& e) { return e.offer("2", testing_support::make_tar_gz({{"README", "x"}})); },
       "Failed to extract archive: Archive did not contain expected binary", 3},
      {"hostile archive",
       [](Engines& e) { return e.offer("2", testing_support::make_tar_gz({{"bin/vantorel_inference_engine", "/bin/sh", TarEntry::Type::Symlink}})); },
       "Failed to extract archive: Unsafe entry in archive: bin/vantorel_inference_engine", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Engines e;
    ASSERT_TRUE(e.install(e.offer("1", engine("old", "1"))));
    fs::create_directories(e.ambrel / "models");
    std::ofstream(e.ambrel / "models" / "keep.txt") << "weights";
    // c.version(e) runs before install reads the options. The size limit set by the "too large"
    // case thus applies to this install and not to the one above.
    auto r = e.install(c.version(e));
    ASSERT_FALSE(r);
    const std::string text = r.error().description();
    // Only the archive reader's own message varies, so that case compares just the start of the
    // text.
    EXPECT_EQ(c.prefix ? text.substr(0, c.error.size()) : text, c.error) << text;
    EXPECT_EQ(e.reports, first(c.reports));
    EXPECT_EQ(e.read("bin/vantorel_inference_engine"), "old");
    EXPECT_EQ(e.read("version.txt"), "1");
    EXPECT_EQ(e.read("models/keep.txt"), "weights");
    EXPECT_TRUE(e.clean());
  }
}

// The archive must carry a signature by the build's key; the manifest's digest, which comes with
// the archive's address in the same unsigned answer, is not enough.
TEST(AmbrelEngineInstallerTest, AnUnsignedOrForeignArchiveIsRefused) {
  const std::string good = engine("new");
  testing_support::SigningKey foreign;
  struct Case {
    std::string name;
    // Applied to an offer that is already complete and correctly signed, so the signature is the
    // only thing wrong with it.
    std::function<void(AmbrelVersion&)> change;
    std::string error;
    size_t reports;
  };
  // The first three signatures are refused for their form, before the verifying stage. The last
  // two are well formed and can be judged only against the archive's bytes, which is why they fail
  // one report later.
  const std::vector<Case> cases = {
      {"unsigned", [](AmbrelVersion& v) { v.signature.reset(); }, "Integrity check failed: the release has no valid signature", 1},
      {"not base64", [](AmbrelVersion& v) { v.signature = "not base64!"; }, "Integrity check failed: the release has no valid signature", 1},
      {"short", [&](AmbrelVersion& v) { v.signature = base::base64_encode(std::string(63, 'x')); },
       "Integrity check failed: the release has no valid signature", 1},
      {"foreign key", [&](AmbrelVersion& v) { v.signature = foreign.sign_base64(good); },
       "Integrity check failed: the archive's signature does not verify", 2},
      {"another archive's", [&](AmbrelVersion& v) { v.signature = foreign.sign_base64(engine("other")); },
       "Integrity check failed: the archive's signature does not verify", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Engines e;
    ASSERT_TRUE(e.install(e.offer("1", engine("old", "1"))));
    AmbrelVersion v = e.offer("2", good);
    c.change(v);
    // Consent to an unverified install does not stand in for a signature the build can check.
    auto r = e.install(v, InstallConsent{.olderVersion = false, .unverified = true});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().description(), c.error);
    EXPECT_EQ(e.reports, first(c.reports));
    // The refused archive holds the text new, so reading old proves that nothing was swapped.
    EXPECT_EQ(e.read("bin/vantorel_inference_engine"), "old");
    EXPECT_EQ(e.read("version.txt"), "1");
    EXPECT_TRUE(e.clean());
  }
}

// A build without a key says so and installs only what the user confirms; a version older than
// the installed one goes in only as a rollback the user chose.
TEST(AmbrelEngineInstallerTest, AnUnverifiableOrOlderEngineNeedsTheUsersConsent) {
  Engines e;
  ASSERT_TRUE(e.install(e.offer("1.10.0", engine("ten", "1.10.0"))));
  // Version parts compare as numbers: 9 is below 10, so 1.9.5 is older than 1.10.0 although it
  // would sort after it as text.
  auto older = e.install(e.offer("1.9.5", engine("nine", "1.9.5")));
  ASSERT_FALSE(older);
  EXPECT_EQ(older.error().kind, AmbrelInstallError::Kind::olderVersion);
  EXPECT_EQ(older.error().description(), "Version 1.9.5 is older than the installed 1.10.0; it is installed only as a rollback you choose");
  EXPECT_TRUE(e.reports.empty());  // nothing was fetched
  EXPECT_EQ(e.read("version.txt"), "1.10.0");
  // The consent covers age only; the archive is still signed and the build still has its key.
  // Afterwards 1.9.5 is the installed version that later offers are compared with.
  ASSERT_TRUE(e.install(e.offer("1.9.5", engine("nine", "1.9.5")), InstallConsent{.olderVersion = true}));
  EXPECT_EQ(e.read("bin/vantorel_inference_engine"), "nine");
  ASSERT_TRUE(e.install(e.offer("1.10.0", engine("ten again", "1.10.0"))));  // newer again: no question

  // An empty public key stands for a build without one. It affects the installs from here on,
  // since each builds its fetcher from options.
  e.options.publicKey.clear();
  // offer still attaches a signature; it is the cleared public key that leaves the installer
  // nothing to check it with.
  const AmbrelVersion unsigned_release = e.offer("1.11.0", engine("eleven"));
  auto unverified = e.install(unsigned_release);
  ASSERT_FALSE(unverified);
  EXPECT_EQ(unverified.error().kind, AmbrelInstallError::Kind::unverified);
  EXPECT_EQ(unverified.error().description(),
            "This build carries no key to verify engine releases, so version 1.11.0 cannot be verified; it is installed only if you "
            "confirm that you trust where it comes from");
  // The refusal comes before the first report, so the user is asked before any download starts.
  EXPECT_TRUE(e.reports.empty());
  EXPECT_EQ(e.read("bin/vantorel_inference_engine"), "ten again");
  // The archive states no version and still replaces 1.10.0, which stated its own. With a key the
  // installer refuses that, as the next test shows.
  ASSERT_TRUE(e.install(unsigned_release, InstallConsent{.olderVersion = false, .unverified = true}));
  EXPECT_EQ(e.read("bin/vantorel_inference_engine"), "eleven");
  // The digest is still checked for a confirmed install.
  auto wrong = e.install(e.offer("1.12.0", engine("twelve"), base::sha256_hex("x")), InstallConsent{.olderVersion = false, .unverified = true});
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().description(), "Integrity check failed");
  // The record still holds the offered name of the confirmed install, as the failed 1.12.0 did not
  // touch it.
  EXPECT_EQ(e.read("version.txt"), "1.11.0");
}

// The version recorded is the one the signature covers: a genuine release relabelled higher in the
// unsigned list is refused when it states its own version, and when it states none it does not
// replace an install that stated its own.
TEST(AmbrelEngineInstallerTest, TheRecordedVersionIsTheSignedOne) {
  Engines e;
  ASSERT_TRUE(e.install(e.offer("1.0", engine("one", "1.0"))));
  // The signature is genuine and 99.0 passes as newer than 1.0, so only the version stated inside
  // the archive gives the relabelling away.
  auto relabelled = e.install(e.offer("99.0", engine("one again", "1.0")));
  ASSERT_FALSE(relabelled);
  EXPECT_EQ(relabelled.error().description(), "Failed to extract archive: Archive states version 1.0, not 99.0");
  EXPECT_EQ(e.read("version.txt"), "1.0");
  EXPECT_EQ(e.read("bin/vantorel_inference_engine"), "one");
  // Without a stated version there is nothing to compare the label with. Because the installed
  // engine stated its version, the unstated one is refused.
  auto unstated = e.install(e.offer("99.0", engine("stating nothing")));
  ASSERT_FALSE(unstated);
  EXPECT_EQ(unstated.error().description(),
            "Failed to extract archive: Archive states no version; it does not replace the installed version 1.0, which stated its own");
  EXPECT_EQ(e.read("version.txt"), "1.0");
  EXPECT_EQ(e.read("bin/vantorel_inference_engine"), "one");
  // The label and the stated version agree and are newer, so the earlier refusals have not blocked
  // later updates.
  ASSERT_TRUE(e.install(e.offer("3.0", engine("three", "3.0"))));
  EXPECT_EQ(e.read("version.txt"), "3.0");
  EXPECT_TRUE(e.clean());
}

TEST(AmbrelEngineInstallerTest, OneInstallAtATime) {
  Engines e;
  // Both offers are made before the threads start, so the threads only read them.
  const AmbrelVersion a = e.offer("1", engine("a", "1")), b = e.offer("2", engine("b", "2"));
  // A default-made expected<void> already counts as success, so these say something only once both
  // threads have been joined.
  std::expected<void, AmbrelInstallError> ra, rb;
  // Avoids Engines::install, which writes to the shared reports list and would race between the
  // two threads.
  const auto run = [&](const AmbrelVersion& v, std::expected<void, AmbrelInstallError>& out) {
    out = AmbrelEngineInstaller(EngineFetcher(e.ambrel, e.options)).install(v, [](double, std::string_view) {});
  };
  // std::thread copies its arguments, so cref and ref are needed for the results to land in ra and
  // rb.
  std::thread ta(run, std::cref(a), std::ref(ra)), tb(run, std::cref(b), std::ref(rb));
  ta.join();
  tb.join();
  ASSERT_TRUE(ra && rb);
  const std::string installed = e.read("version.txt");
  // Either install may be the last one, but the files must match: version 1 goes with body a,
  // version 2 with body b. A mix would mean that the two had interleaved.
  EXPECT_EQ(e.read("bin/vantorel_inference_engine"), installed == "1" ? "a" : "b");
  EXPECT_TRUE(e.clean());

  // Another process holds the lock: this install waits for it, then gives up without touching anything.
  int held[2], release[2];
  // Two pipes keep the processes in step: through held the child says that it has the lock, and
  // through release the parent lets it go.
  ASSERT_EQ(::pipe(held), 0);
  ASSERT_EQ(::pipe(release), 0);
  const std::string lockPath = (e.ambrel / "install.lock").string();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child copies only the forking thread, so it keeps to plain system calls. It leaves through
  // _exit, which runs no destructors and so doesn't delete the temporary home that the parent
  // still uses.
  if (child == 0) {
    const int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT, 0600);
    char c = ::flock(fd, LOCK_EX) == 0 ? 'y' : 'n';
    (void)!::write(held[1], &c, 1);
    (void)!::read(release[0], &c, 1);
    ::_exit(0);
  }
  char c = 0;
  // Blocks until the child has tried to take the lock; without this the install below could get
  // there first.
  ASSERT_EQ(::read(held[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  // Kept short so that the test doesn't wait long for the expected refusal.
  e.options.installLockTimeout = std::chrono::milliseconds(50);
  auto blocked = e.install(e.offer("3", engine("c", "3")));
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().description(), "Another engine install is still running");
  // No report at all shows that the lock is taken before the download begins.
  EXPECT_TRUE(e.reports.empty());
  EXPECT_EQ(e.read("version.txt"), installed);
  (void)!::write(release[1], "x", 1);
  // The child must be gone before the next install: its exit closes the descriptor and with it
  // frees the lock.
  int status = 0;
  ::waitpid(child, &status, 0);
  for (int fd : {held[0], held[1], release[0], release[1]}) ::close(fd);
  ASSERT_TRUE(e.install(e.offer("3", engine("c", "3"))));
  EXPECT_EQ(e.read("version.txt"), "3");
}
