/*
 * Checks atomic file replacement, lock files and the lookup of installed data against the real
 * file system. The write and lock tests work in a fresh temporary folder and remove it as their
 * last step, so a fatal assertion on the way leaves it behind. Error checks compare exact text or
 * errno values.
 */
#include "base/fs.hpp"
#include "base/installed_data.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;

TEST(AtomicWrite, ReplacesWholeFileAndLeavesNoTemporary) {
  // mkdtemp fills in the X's in place, so tmpl must be a writable array and holds the real path
  // afterwards.
  char tmpl[] = "/tmp/kivo-base-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const fs::path dir = tmpl;
  const fs::path file = dir / "config.json";
  ASSERT_TRUE(base::write_file_atomic(file, "first", 0600));
  ASSERT_TRUE(base::write_file_atomic(file, "second version", 0600));
  EXPECT_EQ(*base::read_file(file), "second version");
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also carries.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  int entries = 0;
  for ([[maybe_unused]] auto& e : fs::directory_iterator(dir)) ++entries;
  // A temporary left beside the target would raise this count to 2.
  EXPECT_EQ(entries, 1);
  fs::remove_all(dir);
}

TEST(AtomicWrite, MissingFolderFailsWithOsText) {
  auto r = base::write_file_atomic("/nonexistent-kivo-dir/x", "a");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "No such file or directory (os error 2)");
  auto r2 = base::read_file("/nonexistent-kivo-dir/x");
  ASSERT_FALSE(r2);
  EXPECT_EQ(r2.error().message, "No such file or directory (os error 2)");
}

TEST(LockFile, OneHolderAtATimeThenTheNext) {
  char tmpl[] = "/tmp/kivo-base-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const fs::path file = fs::path(tmpl) / "install.lock";
  auto first = base::lock_file(file, std::chrono::milliseconds(0));
  ASSERT_TRUE(first);
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto second = base::lock_file(file, std::chrono::milliseconds(20));  // another open file: refused
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), ETIMEDOUT);
  // Dropping the first holder must free the lock, or the zero-wait attempt below would fail.
  first->reset();
  EXPECT_TRUE(base::lock_file(file, std::chrono::milliseconds(0)));
  fs::create_symlink(file, fs::path(tmpl) / "link.lock");
  // The link points at a lockable file, so ELOOP shows that the link itself is refused rather than
  // followed.
  EXPECT_EQ(base::lock_file(fs::path(tmpl) / "link.lock", std::chrono::milliseconds(0)).error(), ELOOP);
  fs::remove_all(tmpl);
}

// An installed program's data lies in its prefix's share/kivo, however the executable's path is
// spelled; the running program's is found from /proc/self/exe.
TEST(InstalledDataDir, BesideThePrefixOfTheExecutable) {
  // Besides plain paths, the cases cover "." with a doubled slash, a ".." step, and an executable
  // in /bin, whose prefix is the root.
  const std::pair<const char*, const char*> cases[] = {
      {"/usr/local/bin/kivo", "/usr/local/share/kivo"},
      {"/opt/kivo/bin/kivo-host", "/opt/kivo/share/kivo"},
      {"/tmp/p/./bin//kivo", "/tmp/p/share/kivo"},
      {"/tmp/p/lib/../bin/kivo", "/tmp/p/share/kivo"},
      {"/bin/kivo", "/share/kivo"},
  };
  for (const auto& [exe, dir] : cases) EXPECT_EQ(base::installed_data_dir_of(exe), fs::path(dir)) << exe;
  EXPECT_EQ(base::installed_data_dir(), base::installed_data_dir_of(fs::read_symlink("/proc/self/exe")));
}
