#pragma once
// Where the application's file and folder dialogs open: in the user's home folder, or in the folder
// the user last chose something in with that dialog, never in the folder the process was started
// from (a launcher's, a terminal's). One object for C++ and QML (the QML dialogs are
// KivoFileDialog and KivoFolderDialog).
#include <QHash>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

namespace kivo {

class DialogFolders : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON

 public:
  static DialogFolders* shared();
  static DialogFolders* create(QQmlEngine*, QJSEngine*);

  // The folder the dialog named `dialog` opens in: the one remembered for it while it is still a
  // folder, else the home folder.
  QString startPath(const QString& dialog) const;
  Q_INVOKABLE QUrl startFolder(const QString& dialog) const;
  // After a choice in `dialog`: the folder that holds the chosen file or folder is where it opens
  // next. A URL that is not a local path changes nothing.
  void rememberPath(const QString& dialog, const QString& chosen);
  Q_INVOKABLE void remember(const QString& dialog, const QUrl& chosen);

 private:
  explicit DialogFolders(QObject* parent = nullptr) : QObject(parent) {}
  QHash<QString, QString> folders_;
};

// What decides whether the desktop's own file chooser can be had.
struct FileChooserEnvironment {
  QByteArray userTheme;       // QT_QPA_PLATFORMTHEME
  QByteArray desktop;         // XDG_CURRENT_DESKTOP
  QByteArray sessionBus;      // DBUS_SESSION_BUS_ADDRESS
  bool gtkTheme = false;      // Qt's GTK platform theme plugin is installed
  bool portalTheme = false;   // Qt's desktop portal platform theme plugin is installed
  bool portalChooser = false; // the desktop portal and a file chooser behind it are installed
};
// The platform theme to set (as QT_QPA_PLATFORMTHEME, before the application object exists) so that
// the dialogs are the desktop's own, or "" to leave Qt's choice alone: the user's setting stands; on
// KDE and on GTK desktops with the GTK theme installed Qt picks the native one by itself; elsewhere
// the desktop portal's, when it is there to answer. Without any of them the dialogs are Qt's own.
QString fileChooserTheme(const FileChooserEnvironment& environment);
// The same for this process: its environment, Qt's plugin folder and the portal's files.
void useDesktopFileChooser();

}  // namespace kivo
