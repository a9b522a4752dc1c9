// The command-line link in a temporary folder: what is left alone, what is replaced, what is kept,
// and the fall-back to the user's own folder.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "App/CliLink.h"

namespace {

using kivo::ensureCliSymlink;
using kivo::resolvedSymlinkDestination;

void writeFile(const QString& path, const QByteArray& bytes = "x") {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(bytes);
}

ino_t inode(const QString& path) {
  struct stat info {};
  return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_ino : 0;
}

TEST(CliLink, LinkTable) {
  QTemporaryDir dir;
  const QString app = dir.filePath("app");
  ASSERT_TRUE(QDir().mkpath(app));
  const QString source = app + "/kivo-cli";
  writeFile(source);
  ASSERT_TRUE(QDir().mkpath(dir.filePath("bin")));
  const QString link = dir.filePath("bin/kivo");

  struct Case {
    const char* name;
    std::function<void()> prepare;
    bool ok;
    bool untouched;  // the same item as before
    bool isLinkToSource;
  };
  const auto symlinkTo = [&](const QString& target) {
    return [&, target] { ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()), 0); };
  };
  const Case cases[] = {
      {"nothing there", [] {}, true, false, true},
      {"correct link", symlinkTo(source), true, true, true},
      {"relative correct link", symlinkTo("../app/kivo-cli"), true, true, true},
      {"link to an older copy", symlinkTo(dir.filePath("old/kivo-cli")), true, false, true},
      {"dangling link", symlinkTo("/no/such/kivo-cli"), true, false, true},
      {"regular file", [&] { writeFile(link, "old"); }, true, false, true},
      {"directory kept", [&] { ASSERT_TRUE(QDir().mkpath(link + "/inside")); }, false, true, false},
  };
  for (const Case& c : cases) {
    QFile::remove(link);
    QDir(link).removeRecursively();
    c.prepare();
    const ino_t before = inode(link);
    EXPECT_EQ(ensureCliSymlink(source, link, false), c.ok) << c.name;
    if (before != 0) {
      EXPECT_EQ(inode(link) == before, c.untouched) << c.name;
    }
    EXPECT_EQ(resolvedSymlinkDestination(link) == source, c.isLinkToSource) << c.name;
    if (!c.ok) {
      EXPECT_TRUE(QFileInfo::exists(link + "/inside")) << c.name;
    }
    EXPECT_EQ(QDir(dir.filePath("bin")).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
              QStringList{"kivo"})
        << c.name << ": no temporary link left";
  }
  EXPECT_EQ(resolvedSymlinkDestination(dir.filePath("bin/none")), std::nullopt);
  EXPECT_EQ(resolvedSymlinkDestination(source), std::nullopt);  // not a link
}

TEST(CliLink, InstallLinesTable) {
  QTemporaryDir dir;
  const QString app = dir.filePath("app");
  ASSERT_TRUE(QDir().mkpath(app));
  const QString primaryDir = dir.filePath("usr-local-bin");
  ASSERT_TRUE(QDir().mkpath(primaryDir));
  const QString fallback = dir.filePath("home/.local/bin/kivo");

  // No client beside the executable: a warning and no attempt.
  EXPECT_EQ(kivo::installCliSymlinkIfNeeded({app, primaryDir + "/kivo", fallback}),
            "Warning: CLI binary not found at " + app + "/kivo-cli");
  EXPECT_FALSE(QFileInfo::exists(primaryDir + "/kivo"));
  EXPECT_EQ(kivo::installCliSymlinkIfNeeded({"", primaryDir + "/kivo", fallback}),
            "Warning: Could not determine app executable URL for CLI symlink");

  writeFile(app + "/kivo-cli");
  EXPECT_EQ(kivo::installCliSymlinkIfNeeded({app, primaryDir + "/kivo", fallback}), "CLI symlinked at " + primaryDir + "/kivo");
  // Already correct: the same line, nothing made anew.
  EXPECT_EQ(kivo::installCliSymlinkIfNeeded({app, primaryDir + "/kivo", fallback}), "CLI symlinked at " + primaryDir + "/kivo");
  // The primary folder is missing (never created): the fall-back's folders are.
  EXPECT_EQ(kivo::installCliSymlinkIfNeeded({app, dir.filePath("missing/kivo"), fallback}),
            "CLI symlinked at ~/.local/bin/kivo (fallback)");
  EXPECT_FALSE(QFileInfo::exists(dir.filePath("missing")));
  EXPECT_EQ(resolvedSymlinkDestination(fallback), app + "/kivo-cli");
  // Both places hold a directory: both kept, the failure line.
  ASSERT_TRUE(QDir().mkpath(dir.filePath("d1/kivo")));
  ASSERT_TRUE(QDir().mkpath(dir.filePath("d2/kivo")));
  EXPECT_EQ(kivo::installCliSymlinkIfNeeded({app, dir.filePath("d1/kivo"), dir.filePath("d2/kivo")}),
            "Warning: Failed to symlink CLI at /usr/local/bin/kivo and ~/.local/bin/kivo");
  EXPECT_TRUE(QFileInfo(dir.filePath("d1/kivo")).isDir());
  EXPECT_TRUE(QFileInfo(dir.filePath("d2/kivo")).isDir());
}

}  // namespace
