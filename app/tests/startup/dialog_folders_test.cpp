// Where the application's file dialogs open, and which platform theme gives them the desktop's own
// file chooser.
#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "App/DialogFolders.h"

namespace {

using kivo::DialogFolders;
using kivo::FileChooserEnvironment;

// The home folder until a choice; then the folder holding what was chosen, per dialog, while that
// folder exists; never the working folder.
TEST(DialogFolders, StartAtHomeThenWhereTheUserLastChose) {
  QTemporaryDir work;
  ASSERT_TRUE(work.isValid());
  ASSERT_TRUE(QDir(work.path()).mkpath("pictures/holiday"));
  DialogFolders& folders = *DialogFolders::shared();
  EXPECT_EQ(folders.startPath("test.avatar"), QDir::homePath());
  EXPECT_EQ(folders.startFolder("test.avatar"), QUrl::fromLocalFile(QDir::homePath()));

  // A file: its folder; a folder: the one holding it; another dialog keeps its own.
  folders.remember("test.avatar", QUrl::fromLocalFile(work.filePath("pictures/me.png")));
  EXPECT_EQ(folders.startPath("test.avatar"), work.filePath("pictures"));
  folders.remember("test.import", QUrl::fromLocalFile(work.filePath("pictures/holiday")));
  EXPECT_EQ(folders.startPath("test.import"), work.filePath("pictures"));
  EXPECT_EQ(folders.startPath("test.other"), QDir::homePath());
  // What is not a local path changes nothing.
  folders.remember("test.avatar", QUrl("https://example.com/a.png"));
  folders.rememberPath("test.avatar", "relative/a.png");
  EXPECT_EQ(folders.startPath("test.avatar"), work.filePath("pictures"));
  // A remembered folder that has gone: home again.
  folders.remember("test.gone", QUrl::fromLocalFile(work.filePath("pictures/holiday/x.png")));
  ASSERT_TRUE(QDir(work.filePath("pictures/holiday")).removeRecursively());
  EXPECT_EQ(folders.startPath("test.gone"), QDir::homePath());
}

TEST(DialogFolders, TheDesktopsOwnFileChooserTable) {
  struct Case {
    const char* what;
    FileChooserEnvironment environment;
    QString theme;
  };
  const FileChooserEnvironment portal{.sessionBus = "unix:path=/run/bus", .portalTheme = true, .portalChooser = true};
  const auto with = [](FileChooserEnvironment e, auto change) {
    change(e);
    return e;
  };
  const Case cases[] = {
      {"a portal, no desktop named", portal, "xdgdesktopportal"},
      {"the user's own theme stands", with(portal, [](auto& e) { e.userTheme = "gtk3"; }), ""},
      {"KDE picks its own", with(portal, [](auto& e) { e.desktop = "KDE"; }), ""},
      {"GNOME with the GTK theme: Qt picks it", with(portal, [](auto& e) { e.desktop = "ubuntu:GNOME"; e.gtkTheme = true; }), ""},
      {"GNOME without the GTK theme: the portal", with(portal, [](auto& e) { e.desktop = "GNOME"; }), "xdgdesktopportal"},
      {"no session bus", with(portal, [](auto& e) { e.sessionBus = ""; }), ""},
      {"no portal theme plugin", with(portal, [](auto& e) { e.portalTheme = false; }), ""},
      {"no file chooser behind the portal", with(portal, [](auto& e) { e.portalChooser = false; }), ""},
  };
  for (const Case& c : cases) EXPECT_EQ(kivo::fileChooserTheme(c.environment), c.theme) << c.what;
}

}  // namespace
