#pragma once

#include <QColor>
#include <QJsonValue>
#include <QObject>
#include <QString>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>
#include <expected>
#include <memory>
#include <optional>

class QJSEngine;
class QQmlEngine;
class QSettings;

namespace kivo {

// The colour scheme the user picked. Stored and reported as its raw value text ("Dark", "Light",
// "System"); parsed by exact, case-sensitive match. QML enum keys must begin with a capital letter.
namespace AppThemes {
Q_NAMESPACE
QML_NAMED_ELEMENT(AppTheme)
enum class AppTheme { Dark, Light, System };
Q_ENUM_NS(AppTheme)
}  // namespace AppThemes
using AppThemes::AppTheme;

// The accent colour the user picked, stored as its raw value text ("Blue", "Purple", "Green",
// "Orange").
namespace AccentColors {
Q_NAMESPACE
QML_NAMED_ELEMENT(AccentColor)
enum class AccentColor { Blue, Purple, Green, Orange };
Q_ENUM_NS(AccentColor)
}  // namespace AccentColors
using AccentColors::AccentColor;

QString rawValue(AppTheme theme);
QString rawValue(AccentColor accent);
std::optional<AppTheme> appThemeFromRaw(const QString& raw);
std::optional<AccentColor> accentColorFromRaw(const QString& raw);
// The standard system colour of that name (the desktop's light-appearance values).
QColor color(AccentColor accent);

// The application's own settings: one object whose properties mirror keys of the user defaults
// (Attic/UserDefaults.h). Held properties are read once on creation and written back on every set,
// whether or not the value changed, and the file is synced at once. `localBuildPath` and
// `defaultFormatId` are not held: they read and write their keys directly.
//
// Creation writes nothing, except when the older "kivo.settings.betaUpdates" is the only live-updates
// key: its Boolean is copied to "kivo.settings.liveUpdates". When "kivo.settings.launchAtLogin" is
// absent the login item is registered on creation (again at every launch until the user sets it).
//
// The login item is an XDG autostart entry, <autostart folder>/com.vantorel.kivo.desktop. It counts as
// enabled when the file exists, its Exec starts this executable and it is not Hidden.
//
// Lives on the GUI thread; every member except configureLocalBuildOverride() is called there.
class SettingsStorage : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON

  Q_PROPERTY(bool autoUpdate READ autoUpdate WRITE setAutoUpdate NOTIFY autoUpdateChanged)
  Q_PROPERTY(bool liveUpdates READ liveUpdates WRITE setLiveUpdates NOTIFY liveUpdatesChanged)
  Q_PROPERTY(kivo::AppThemes::AppTheme theme READ theme WRITE setTheme NOTIFY themeChanged)
  Q_PROPERTY(kivo::AccentColors::AccentColor accentColor READ accentColor WRITE setAccentColor NOTIFY
                 accentColorChanged)
  Q_PROPERTY(bool launchAtLogin READ launchAtLogin WRITE setLaunchAtLogin NOTIFY launchAtLoginChanged)
  Q_PROPERTY(bool showInDock READ showInDock WRITE setShowInDock NOTIFY showInDockChanged)
  Q_PROPERTY(
      bool launchInFullScreen READ launchInFullScreen WRITE setLaunchInFullScreen NOTIFY launchInFullScreenChanged)
  Q_PROPERTY(QString voiceInputDeviceID READ voiceInputDeviceID WRITE setVoiceInputDeviceID NOTIFY
                 voiceInputDeviceIDChanged)
  Q_PROPERTY(QString coreJewelToggleListeningShortcut READ coreJewelToggleListeningShortcut WRITE
                 setCoreJewelToggleListeningShortcut NOTIFY coreJewelToggleListeningShortcutChanged)
  Q_PROPERTY(QString coreJewelPushToTalkShortcut READ coreJewelPushToTalkShortcut WRITE
                 setCoreJewelPushToTalkShortcut NOTIFY coreJewelPushToTalkShortcutChanged)
  Q_PROPERTY(QString coreJewelCancelShortcut READ coreJewelCancelShortcut WRITE setCoreJewelCancelShortcut NOTIFY
                 coreJewelCancelShortcutChanged)
  Q_PROPERTY(bool autoStartAmbrel READ autoStartAmbrel WRITE setAutoStartAmbrel NOTIFY autoStartAmbrelChanged)
  Q_PROPERTY(QString localBuildPath READ localBuildPath WRITE setLocalBuildPath NOTIFY localBuildPathChanged)
  Q_PROPERTY(QString defaultFormatId READ defaultFormatId WRITE setDefaultFormatId NOTIFY defaultFormatIdChanged)

 public:
  // A store over the user-defaults file `userDefaultsPath`, keeping its login item in
  // `autostartFolder` for the program `executable` (empty: this process's executable).
  SettingsStorage(const QString& userDefaultsPath, const QString& autostartFolder, const QString& executable = {},
                  QObject* parent = nullptr);
  ~SettingsStorage() override;

  // The application's store over the standard user defaults and $XDG_CONFIG_HOME/autostart, made on
  // first use (on the GUI thread).
  static SettingsStorage* shared();
  static SettingsStorage* create(QQmlEngine*, QJSEngine*);

  bool autoUpdate() const { return autoUpdate_; }
  bool liveUpdates() const { return liveUpdates_; }
  AppTheme theme() const { return theme_; }
  AccentColor accentColor() const { return accentColor_; }
  bool launchAtLogin() const { return launchAtLogin_; }
  bool showInDock() const { return showInDock_; }
  bool launchInFullScreen() const { return launchInFullScreen_; }
  QString voiceInputDeviceID() const { return voiceInputDeviceID_; }
  QString coreJewelToggleListeningShortcut() const { return toggleListeningShortcut_; }
  QString coreJewelPushToTalkShortcut() const { return pushToTalkShortcut_; }
  QString coreJewelCancelShortcut() const { return cancelShortcut_; }
  bool autoStartAmbrel() const { return autoStartAmbrel_; }
  QString localBuildPath() const;
  QString defaultFormatId() const;

  void setAutoUpdate(bool value);
  void setLiveUpdates(bool value);
  void setTheme(AppTheme value);
  void setAccentColor(AccentColor value);
  void setLaunchAtLogin(bool value);
  void setShowInDock(bool value);
  void setLaunchInFullScreen(bool value);
  void setVoiceInputDeviceID(const QString& value);
  void setCoreJewelToggleListeningShortcut(const QString& value);
  void setCoreJewelPushToTalkShortcut(const QString& value);
  void setCoreJewelCancelShortcut(const QString& value);
  void setAutoStartAmbrel(bool value);
  void setLocalBuildPath(const QString& value);
  void setDefaultFormatId(const QString& value);

  // The enabled flag of a harness; an id without an entry counts as enabled.
  Q_INVOKABLE bool isHarnessEnabled(const QString& harnessId) const;
  // Sets the flag of one harness and stores the whole map. Entries are never removed.
  Q_INVOKABLE void setHarnessEnabled(bool enabled, const QString& harnessId);

  // One setting by its property name or its full key, as JSON: a Boolean, or a text (theme and
  // accent as their raw values). Undefined for a name that is no setting (the harness map is none).
  QJsonValue valueForKey(const QString& nameOrKey) const;
  // Sets one setting by property name or full key, with the same effect as its setter. Fails without
  // writing when the value has the wrong type: "'<name>' must be a boolean", "... must be a string",
  // "... must be a valid AppTheme", "... must be a valid AccentColor", or "Unknown setting '<name>'".
  std::expected<void, QString> setValueForKey(const QString& nameOrKey, const QJsonValue& value);

  // Exports the local engine build folder as QEB_LOCAL_BUILD, or clears it (logged with the tag
  // "[AmbrelSettings]"). Called before the engine is connected or restarted, from any thread: the
  // environment is changed on this object's (the GUI) thread only, since setenv while other threads
  // call getenv is undefined; a call from another thread waits until that is done, so the GUI
  // thread must not be waiting for the caller.
  Q_INVOKABLE void configureLocalBuildOverride();

  // Whether the autostart entry exists, starts `executable` and is not hidden.
  bool isLoginItemEnabled() const;
  QString autostartFile() const;

 signals:
  void autoUpdateChanged();
  void liveUpdatesChanged();
  void themeChanged();
  void accentColorChanged();
  void launchAtLoginChanged();
  void showInDockChanged();
  void launchInFullScreenChanged();
  void voiceInputDeviceIDChanged();
  void coreJewelToggleListeningShortcutChanged();
  void coreJewelPushToTalkShortcutChanged();
  void coreJewelCancelShortcutChanged();
  void autoStartAmbrelChanged();
  void localBuildPathChanged();
  void defaultFormatIdChanged();
  void harnessEnabledChanged();

 private:
  void write(const QString& key, const QVariant& value);
  template <typename T>
  void store(T& member, const T& value, const QString& key, const QVariant& stored, void (SettingsStorage::*changed)());
  void updateLoginItem(bool enabled);
  void applyLocalBuildOverride();

  std::unique_ptr<QSettings> defaults_;
  QString autostartFolder_;
  QString executable_;

  bool autoUpdate_ = true;
  bool liveUpdates_ = true;
  AppTheme theme_ = AppTheme::Dark;
  AccentColor accentColor_ = AccentColor::Blue;
  bool launchAtLogin_ = true;
  bool showInDock_ = true;
  bool launchInFullScreen_ = true;
  QString voiceInputDeviceID_;
  QString toggleListeningShortcut_;
  QString pushToTalkShortcut_;
  QString cancelShortcut_;
  bool autoStartAmbrel_ = true;
  QVariantMap harnessEnabled_;
};

// The Exec value of a desktop entry that starts `program` with no arguments, quoted by the Desktop
// Entry rules (and escaped as a string value), and its reverse: the program an Exec value starts,
// or nothing when the value is malformed or empty.
QString desktopExecValue(const QString& program);
std::optional<QString> desktopExecProgram(const QString& execValue);

}  // namespace kivo
