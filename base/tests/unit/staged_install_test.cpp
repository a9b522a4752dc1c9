/*
 * Builds small tar.gz and zip archives, installs or unpacks them into temporary folders, and
 * checks the files, modes, recorded version and refusal messages. plan supplies the limits and the
 * version label, and install chooses between the in-memory and the from-file call so that both can
 * be held to the same results. Refused archives are tried over a good install, which must stay as
 * it was with nothing extra left in the home. The last test needs no files: it checks which
 * releases ReleaseCheck::admit lets through.
 */
#include "base/staged_install.hpp"
#include "base/fs.hpp"
#include "base/signed_release.hpp"

#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>

#include "testing/tar_gz.hpp"
#include "testing/temp_dir.hpp"

namespace {

using testing_support::make_tar_gz;
using testing_support::TarEntry;
using Type = TarEntry::Type;
namespace fs = std::filesystem;

// A missing file reads as an empty string, so a comparison with non-empty text also proves that
// the file exists.
std::string slurp(const fs::path& p) {
  std::ifstream f(p);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

base::InstallPlan plan(std::string version) {
  base::InstallPlan s;
  s.required_file = "bin/engine";
  s.version = std::move(version);
  // The two limits are tested apart: one file of 2000 bytes breaks the entry limit, while two of
  // 1000 each pass it and break the total of 1536 at the second file.
  s.limits.max_entry_bytes = 1024;
  s.limits.max_total_bytes = 1536;
  return s;
}

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  // The mask keeps the setuid, setgid and sticky bits, so a stray one would fail the mode checks.
  // A failed stat gives 0.
  return st.st_mode & 07777;
}

// Looks at the top level of the home, where a leftover work folder or temporary file would have
// another name and make this false.
bool only_expected_items(const fs::path& home) {
  for (const auto& e : fs::directory_iterator(home)) {
    const auto name = e.path().filename().string();
    if (name != "bin" && name != "version.txt" && name != "share") return false;
  }
  return true;
}

// Both forms of the install: from memory, and from the archive written to a file outside the home.
std::expected<void, base::InstallError> install(const fs::path& home, const std::string& archive, const base::InstallPlan& p,
                                                bool from_file) {
  if (!from_file) return base::install_archive(home, archive, p);
  testing_support::TempDir dir;
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the install reads it. The folder itself goes when the function returns.
  std::ofstream(dir / "engine.tar.gz", std::ios::binary) << archive;
  return base::install_archive_file(home, dir / "engine.tar.gz", p);
}

TEST(StagedInstall, InstallsReplacesAndMasksModes) {
  testing_support::TempDir home;
  auto first = make_tar_gz({{"bin/", "", Type::Dir, 0755}, {"bin/engine", "v1", Type::File, 0700}, {"bin/old", "x"}});
  ASSERT_TRUE(base::install_archive(home.path(), first, plan("1.0\n")));
  EXPECT_EQ(slurp(home / "bin/engine"), "v1");
  // The archive gave 0700 here and gives 0777 in the second install; both end as 0755.
  EXPECT_EQ(mode_of(home / "bin/engine"), 0755u);
  EXPECT_EQ(slurp(home / "version.txt"), "1.0\n");

  // The leading "./" is accepted and names the same file as "bin/engine".
  auto second = make_tar_gz({{"./bin/engine", "v2", Type::File, 0777}, {"bin/lib.so", "l", Type::File, 0666},
                             {"share/doc.txt", "d"}});
  ASSERT_TRUE(install(home.path(), second, plan("2.0"), true));
  EXPECT_EQ(slurp(home / "bin/engine"), "v2");
  EXPECT_EQ(mode_of(home / "bin/engine"), 0755u);
  EXPECT_EQ(mode_of(home / "bin/lib.so"), 0644u);  // group and world write masked
  EXPECT_FALSE(fs::exists(home / "bin/old"));      // the whole folder was replaced
  EXPECT_EQ(slurp(home / "share/doc.txt"), "d");
  EXPECT_EQ(slurp(home / "version.txt"), "2.0");
  EXPECT_TRUE(only_expected_items(home.path()));
}

// The version recorded is the one the archive states of itself when it states one (it agrees with
// the label), else the plan's stand-in for an unstated version, else the label. An archive that
// proves nothing of its version never replaces an install that stated its own.
TEST(StagedInstall, RecordsTheVersionTheArchiveStates) {
  testing_support::TempDir home;
  auto stating = make_tar_gz({{"bin/engine", "v2"}, {"version.txt", "2.0\n"}});
  // The label has spaces around it and the archive's version ends in a newline. They still agree,
  // and "2.0" is recorded without either.
  auto p = plan(" 2.0 ");
  p.unstated_version = "unknown";
  ASSERT_TRUE(base::install_archive(home.path(), stating, p));
  EXPECT_EQ(slurp(home / "version.txt"), "2.0");
  // This archive has no version.txt, while the installed one says 2.0, so it is refused and both
  // files keep their content.
  auto refused = install(home.path(), make_tar_gz({{"bin/engine", "v3"}}), p, true);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Archive states no version; it does not replace the installed version 2.0, which stated its own");
  EXPECT_EQ(slurp(home / "bin/engine"), "v2");
  EXPECT_EQ(slurp(home / "version.txt"), "2.0");
  ASSERT_TRUE(base::write_file_atomic(home / "version.txt", "unknown"));
  ASSERT_TRUE(install(home.path(), make_tar_gz({{"bin/engine", "v3"}}), p, true));
  EXPECT_EQ(slurp(home / "version.txt"), "unknown");
  ASSERT_TRUE(base::install_archive(home.path(), make_tar_gz({{"bin/engine", "v4"}}), plan("4.0")));
  EXPECT_EQ(slurp(home / "version.txt"), "4.0");
  EXPECT_TRUE(only_expected_items(home.path()));
}

TEST(StagedInstall, HostileArchivesAreRefusedAndTheOldInstallStays) {
  const std::string big(2000, 'x');
  struct Case {
    const char* name;
    std::vector<TarEntry> entries;
    base::InstallError::Kind kind;
    std::string message;
  };
  // Several cases put a valid bin/engine before the bad entry, so the old "good" file survives
  // only if nothing reaches the home before the whole archive is accepted. "bin/a..b" is refused
  // although it climbs nowhere. For links, the second string is the target, not file content.
  const std::vector<Case> cases = {
      {"climbing", {{"bin/engine", "n"}, {"bin/../../evil", "e"}}, base::InstallError::Kind::Extract,
       "Unsafe path in archive: bin/../../evil"},
      {"absolute", {{"/etc/evil", "e"}}, base::InstallError::Kind::Extract, "Unsafe path in archive: /etc/evil"},
      {"dots in a name", {{"bin/a..b", "e"}}, base::InstallError::Kind::Extract, "Unsafe path in archive: bin/a..b"},
      {"symlink", {{"bin/engine", "/bin/sh", Type::Symlink}}, base::InstallError::Kind::Extract,
       "Unsafe entry in archive: bin/engine"},
      {"hardlink", {{"bin/x", "x"}, {"bin/engine", "bin/x", Type::Hardlink}}, base::InstallError::Kind::Extract,
       "Unsafe entry in archive: bin/engine"},
      {"setuid", {{"bin/engine", "n", Type::File, 04755}}, base::InstallError::Kind::Extract,
       "Unsafe mode in archive: bin/engine"},
      {"oversized file", {{"bin/engine", big}}, base::InstallError::Kind::Extract,
       "Archive exceeds size limit: bin/engine"},
      {"oversized total", {{"bin/a", std::string(1000, 'a')}, {"bin/engine", std::string(1000, 'b')}},
       base::InstallError::Kind::Extract, "Archive exceeds size limit: bin/engine"},
      {"missing binary", {{"bin/other", "o"}}, base::InstallError::Kind::Extract, "Archive did not contain expected binary"},
      {"states another version", {{"bin/engine", "n"}, {"version.txt", " 1.0\n"}}, base::InstallError::Kind::Extract,
       "Archive states version 1.0, not 9.9"},
      {"version file not a file", {{"bin/engine", "n"}, {"version.txt/", "", Type::Dir, 0755}, {"version.txt/x", "9.9"}},
       base::InstallError::Kind::Extract, "Unsafe entry in archive: version.txt"},
  };
  testing_support::TempDir home;
  ASSERT_TRUE(base::install_archive(home.path(), make_tar_gz({{"bin/engine", "good"}}), plan("1.0")));
  for (const auto& c : cases) {
    // Both forms must give the same error kind, the same message and an untouched install.
    for (bool from_file : {false, true}) {
      auto r = install(home.path(), make_tar_gz(c.entries), plan("9.9"), from_file);
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().kind, c.kind) << c.name;
      EXPECT_EQ(r.error().message, c.message) << c.name;
      EXPECT_EQ(slurp(home / "bin/engine"), "good") << c.name;
      EXPECT_EQ(slurp(home / "version.txt"), "1.0") << c.name;
      EXPECT_TRUE(only_expected_items(home.path())) << c.name;
      EXPECT_FALSE(fs::exists("/etc/evil"));
    }
  }
  for (bool from_file : {false, true}) {
    auto garbage = install(home.path(), "not an archive at all", plan("9.9"), from_file);
    ASSERT_FALSE(garbage);
    // Data that cannot be read as an archive is an Io error, like the missing file below; Extract
    // is for archives whose content is refused.
    EXPECT_EQ(garbage.error().kind, base::InstallError::Kind::Io);
    EXPECT_EQ(slurp(home / "bin/engine"), "good");
  }
  auto missing = base::install_archive_file(home.path(), home / "no-such.tar.gz", plan("9.9"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, base::InstallError::Kind::Io);
}

}  // namespace

namespace {

// A zip unpacked into a fresh folder: files, folders and links that stay inside their bundle are
// written; a link leaving it (or any link without the option) refuses the archive.
TEST(ExtractArchive, ZipWithInnerLinksAndHostileLinks) {
  testing_support::TempDir dir;
  const auto extract = [&](const std::vector<TarEntry>& entries, bool links) {
    // Each call unpacks into a folder of its own, so files from one archive cannot satisfy the
    // checks of another. a.zip is overwritten every time.
    const fs::path dest = dir / ("out-" + std::to_string(std::rand()));
    fs::create_directory(dest);
    std::ofstream(dir / "a.zip", std::ios::binary | std::ios::trunc) << testing_support::make_zip(entries);
    return std::pair{dest, base::extract_archive_file(dest, dir / "a.zip", base::ExtractOptions{{}, links})};
  };
  // Both links stay inside the bundle: libq.so points to its neighbour, and "../kivo" seen from
  // Kivo/bin is Kivo/kivo.
  const std::vector<TarEntry> good = {{"Kivo/", "", Type::Dir, 0755},
                                      {"Kivo/kivo", "exe", Type::File, 0755},
                                      {"Kivo/lib/libq.so.6.4", "lib"},
                                      {"Kivo/lib/libq.so", "libq.so.6.4", Type::Symlink},
                                      {"Kivo/bin/kivo", "../kivo", Type::Symlink}};
  auto [dest, ok] = extract(good, true);
  ASSERT_TRUE(ok) << ok.error().message;
  EXPECT_EQ(slurp(dest / "Kivo/kivo"), "exe");
  EXPECT_EQ(mode_of(dest / "Kivo/kivo"), 0755u);
  // Reading through the link gives the content of libq.so.6.4; the next check looks at the stored
  // target text itself.
  EXPECT_EQ(slurp(dest / "Kivo/lib/libq.so"), "lib");
  EXPECT_EQ(fs::read_symlink(dest / "Kivo/bin/kivo"), "../kivo");

  auto [dest2, refused] = extract(good, false);
  ASSERT_FALSE(refused);
  // Without the option even an inner link is refused, and the message names the first link in
  // archive order.
  EXPECT_EQ(refused.error().message, "Unsafe entry in archive: Kivo/lib/libq.so");

  struct Case {
    const char* target;
    const char* link;
  };
  // Staying inside the destination is not enough, the target must stay in the bundle: "../Other/x"
  // from Kivo/l leads to Other/x, next to Kivo. The link "top" lies outside a bundle folder, so it
  // is refused though its target exists. An absolute and an empty target are refused too.
  for (const Case c : {Case{"/etc/passwd", "Kivo/l"}, Case{"../../etc", "Kivo/lib/l"}, Case{"../Other/x", "Kivo/l"},
                       Case{"Kivo/kivo", "top"}, Case{"", "Kivo/l"}}) {
    auto [d, r] = extract({{"Kivo/kivo", "exe"}, {c.link, c.target, Type::Symlink}}, true);
    ASSERT_FALSE(r) << c.target;
    EXPECT_EQ(r.error().message, std::string("Unsafe entry in archive: ") + c.link) << c.target;
  }
  auto [d3, climbing] = extract({{"Kivo/../evil", "e"}}, true);
  ASSERT_FALSE(climbing);
  EXPECT_EQ(climbing.error().message, "Unsafe path in archive: Kivo/../evil");
}

}  // namespace

namespace {

// An installed version nothing signed ("unknown") is no floor, and only a verified release may
// replace it.
TEST(ReleaseCheck, AnUnknownInstalledVersionAdmitsOnlyVerifiedReleases) {
  using base::release::Refusal;
  const base::release::ReleaseCheck keyed(std::string(32, 'k'));
  const base::release::ReleaseCheck keyless{std::string()};
  const base::release::Consent none{};
  // Agrees to both risks, so a refusal under this consent is one that consent cannot lift.
  const base::release::Consent all{.older_version = true, .unverified = true};
  const struct {
    const base::release::ReleaseCheck* check;
    // No value means nothing is installed, which differs from "unknown": the keyless check with
    // full consent admits 3.0 over the former and refuses it over the latter.
    std::optional<std::string> installed;
    const char* version;
    base::release::Consent consent;
    std::optional<Refusal> refusal;
  } cases[] = {
      {&keyed, "unknown", "0.1", none, std::nullopt},
      {&keyed, "2.0", "1.9", none, Refusal::OlderVersion},
      {&keyed, "2.0", "1.9", all, std::nullopt},
      {&keyed, std::nullopt, "0.1", none, std::nullopt},
      {&keyless, "unknown", "3.0", all, Refusal::Unverified},
      {&keyless, std::nullopt, "3.0", all, std::nullopt},
      {&keyless, "2.0", "3.0", none, Refusal::Unverified},
  };
  for (const auto& c : cases) {
    // With the keyed check, 1.9 over 2.0 needs consent to an older version, while 0.1 over
    // "unknown" needs none, as there is no version to compare with.
    EXPECT_EQ(c.check->admit(c.version, c.installed, c.consent), c.refusal)
        << c.version << " over " << c.installed.value_or("none");
  }
  // With true the label is replaced by "unknown", the text that admit treats specially above; with
  // false the label passes through unchanged.
  EXPECT_EQ(base::release::unstated_version(true, "99.0"), "unknown");
  EXPECT_EQ(base::release::unstated_version(false, "99.0"), "99.0");
}

}  // namespace
