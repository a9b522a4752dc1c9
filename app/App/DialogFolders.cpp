/*
 * Remembers in memory, per dialog name, the folder of the last choice, and picks the platform
 * theme that decides whose file dialogs appear. The URL methods convert and pass on to the path
 * methods, which hold the folder checks. For the theme, useDesktopFileChooser() gathers
 * environment variables, plugin files and portal files, fileChooserTheme() decides from those
 * values alone, and a non-empty answer goes into the environment for Qt to read at start-up.
 */
#include "App/DialogFolders.h"

#include <QDir>
#include <QFile>
#include <algorithm>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QQmlEngine>

#include "Environment/AppSingleton.h"

namespace kivo {

DialogFolders* DialogFolders::shared() {
  static auto* const folders = adoptAppSingleton(new DialogFolders);  // for the life of the process
  return folders;
}

DialogFolders* DialogFolders::create(QQmlEngine*, QJSEngine*) { return shared(); }

QString DialogFolders::startPath(const QString& dialog) const {
  const QString remembered = folders_.value(dialog);
  // Checked at each use, since the folder may have been deleted or unmounted after it was
  // remembered.
  if (!remembered.isEmpty() && QFileInfo(remembered).isDir()) return remembered;
  return QDir::homePath();
}

QUrl DialogFolders::startFolder(const QString& dialog) const { return QUrl::fromLocalFile(startPath(dialog)); }

void DialogFolders::rememberPath(const QString& dialog, const QString& chosen) {
  if (chosen.isEmpty() || !QDir::isAbsolutePath(chosen)) return;
  // absolutePath() drops the last part: /home/u/docs/ is cleaned to /home/u/docs and /home/u is
  // remembered. Without the cleaning, the trailing slash would make it keep /home/u/docs itself.
  const QString folder = QFileInfo(QDir::cleanPath(chosen)).absolutePath();
  if (QFileInfo(folder).isDir()) folders_.insert(dialog, folder);
}

void DialogFolders::remember(const QString& dialog, const QUrl& chosen) {
  if (chosen.isLocalFile()) rememberPath(dialog, chosen.toLocalFile());
}

QString fileChooserTheme(const FileChooserEnvironment& e) {
  if (!e.userTheme.trimmed().isEmpty()) return {};
  // The desktops Qt gives its GTK theme to (and the KDE one its own).
  static const QList<QByteArray> gtkDesktops = {"GNOME", "X-CINNAMON", "UNITY", "MATE", "XFCE", "LXDE"};
  // The variable is a colon-separated list: "ubuntu:GNOME" becomes UBUNTU and GNOME, and the
  // second one matches.
  const QList<QByteArray> names = e.desktop.toUpper().split(':');
  if (names.contains("KDE")) return {};
  const bool gtkDesktop = std::ranges::any_of(names, [](const QByteArray& n) { return gtkDesktops.contains(n); });
  if (gtkDesktop && e.gtkTheme) return {};
  // A GTK desktop without the GTK plugin gets this far too, so the portal can still serve it.
  if (!e.sessionBus.trimmed().isEmpty() && e.portalTheme && e.portalChooser) return QStringLiteral("xdgdesktopportal");
  return {};
}

namespace {

// A portal backend that offers the file chooser, under the data folders' xdg-desktop-portal/portals.
bool portalChooserInstalled() {
  QByteArray dirs = qgetenv("XDG_DATA_DIRS");
  // The XDG default for an unset or blank variable.
  if (dirs.trimmed().isEmpty()) dirs = "/usr/local/share:/usr/share";
  bool portal = false, chooser = false;
  for (const QByteArray& dir : dirs.split(':')) {
    if (dir.isEmpty()) continue;
    const QString base = QString::fromLocal8Bit(dir);
    portal = portal || QFileInfo::exists(base + QStringLiteral("/dbus-1/services/org.freedesktop.portal.Desktop.service"));
    const QDir portals(base + QStringLiteral("/xdg-desktop-portal/portals"));
    for (const QString& name : portals.entryList({QStringLiteral("*.portal")}, QDir::Files)) {
      QFile file(portals.filePath(name));
      if (file.open(QIODevice::ReadOnly) && file.read(64 * 1024).contains("org.freedesktop.impl.portal.FileChooser")) chooser = true;
    }
  }
  // The service file and the chooser backend may come from different data folders.
  return portal && chooser;
}

}  // namespace

void useDesktopFileChooser() {
  const QDir themes(QLibraryInfo::path(QLibraryInfo::PluginsPath) + QStringLiteral("/platformthemes"));
  const auto installed = [&](const char* plugin) { return !themes.entryList({QString::fromLatin1(plugin)}, QDir::Files).isEmpty(); };
  const QString theme = fileChooserTheme({.userTheme = qgetenv("QT_QPA_PLATFORMTHEME"),
                                          .desktop = qgetenv("XDG_CURRENT_DESKTOP"),
                                          .sessionBus = qgetenv("DBUS_SESSION_BUS_ADDRESS"),
                                          .gtkTheme = installed("libqgtk3.so*"),
                                          .portalTheme = installed("libqxdgdesktopportal.so*"),
                                          .portalChooser = portalChooserInstalled()});
  if (!theme.isEmpty()) qputenv("QT_QPA_PLATFORMTHEME", theme.toUtf8());
}

}  // namespace kivo
