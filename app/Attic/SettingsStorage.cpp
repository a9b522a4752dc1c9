/*
 * Holds the application's settings: reads them from the user defaults at construction, writes each
 * change through at once and signals it to listeners. Typed setters and access by name end in the
 * same stored keys, with a table linking property names, keys and value types. Launch at login is
 * also mirrored in a desktop entry in the autostart folder, and once its key is stored, that entry
 * decides the value read at the next start. The local build path reaches the rest of the process
 * as an environment variable, set only when configureLocalBuildOverride is called.
 */
#include "Attic/SettingsStorage.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaEnum>
#include <QQmlEngine>
#include <QSaveFile>
#include <QSettings>
#include <QStandardPaths>
#include <QThread>
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>

#include "Attic/UserDefaults.h"
#include "base/fs.hpp"

namespace kivo {
namespace {

// Keys of the user defaults.
const QString kAutoUpdate = QStringLiteral("kivo.settings.autoUpdate");
const QString kLiveUpdates = QStringLiteral("kivo.settings.liveUpdates");
// Read only by the constructor, when kLiveUpdates has no Boolean stored; nothing here writes it.
const QString kBetaUpdates = QStringLiteral("kivo.settings.betaUpdates");
const QString kTheme = QStringLiteral("kivo.settings.theme");
const QString kAccentColor = QStringLiteral("kivo.settings.accentColor");
const QString kLaunchAtLogin = QStringLiteral("kivo.settings.launchAtLogin");
const QString kShowInDock = QStringLiteral("kivo.settings.showInDock");
const QString kLaunchInFullScreen = QStringLiteral("kivo.settings.launchInFullScreen");
const QString kVoiceInputDeviceID = QStringLiteral("kivo.settings.voiceInputDeviceID");
const QString kToggleListeningShortcut = QStringLiteral("kivo.settings.coreJewel.toggleListeningShortcut");
const QString kPushToTalkShortcut = QStringLiteral("kivo.settings.coreJewel.pushToTalkShortcut");
const QString kCancelShortcut = QStringLiteral("kivo.settings.coreJewel.cancelShortcut");
const QString kAutoStartAmbrel = QStringLiteral("kivo.settings.autoStartAmbrel");
const QString kLocalBuildPath = QStringLiteral("kivo.settings.localBuildPath");
const QString kDefaultFormatId = QStringLiteral("defaultFormatId");
// Holds one map from harness id to flag, not a value per harness, and is absent from the table
// below.
const QString kHarnessEnabled = QStringLiteral("kivo.settings.harness.enabled");

// File name of the login item; reading, writing and removing all go through it, so changing it
// would leave an existing entry behind.
const QString kAutostartName = QStringLiteral("com.vantorel.kivo.desktop");

// The settings reachable by name or key, in the order of the properties; `kind` is what a write must
// carry.
enum class Kind { Boolean, Text, Theme, Accent };
struct Setting {
  // Must be the exact name of a declared property. For an undeclared name Qt's setProperty would
  // attach a dynamic property instead, and the setting would stay unchanged.
  const char* name;
  const QString* key;
  Kind kind;
};
// A new row needs a kind that matches its property's type, because both valueForKey and
// setValueForKey convert by kind alone.
const std::array<Setting, 14> kSettings{{
    {"autoUpdate", &kAutoUpdate, Kind::Boolean},
    {"liveUpdates", &kLiveUpdates, Kind::Boolean},
    {"theme", &kTheme, Kind::Theme},
    {"accentColor", &kAccentColor, Kind::Accent},
    {"launchAtLogin", &kLaunchAtLogin, Kind::Boolean},
    {"showInDock", &kShowInDock, Kind::Boolean},
    {"launchInFullScreen", &kLaunchInFullScreen, Kind::Boolean},
    {"voiceInputDeviceID", &kVoiceInputDeviceID, Kind::Text},
    {"coreJewelToggleListeningShortcut", &kToggleListeningShortcut, Kind::Text},
    {"coreJewelPushToTalkShortcut", &kPushToTalkShortcut, Kind::Text},
    {"coreJewelCancelShortcut", &kCancelShortcut, Kind::Text},
    {"autoStartAmbrel", &kAutoStartAmbrel, Kind::Boolean},
    {"localBuildPath", &kLocalBuildPath, Kind::Text},
    {"defaultFormatId", &kDefaultFormatId, Kind::Text},
}};

// Matches exactly and with case: "theme" and "kivo.settings.theme" find the same row, "Theme"
// finds none. The pointer refers to the static table and stays valid.
const Setting* findSetting(const QString& nameOrKey) {
  for (const Setting& s : kSettings) {
    if (nameOrKey == QLatin1String(s.name) || nameOrKey == *s.key) {
      return &s;
    }
  }
  return nullptr;
}

void logSettingsLine(const QString& line) {
  std::fprintf(stdout, "%s\n", qPrintable(line));
  // Flushed so that the line shows at once even when the output goes to a pipe or file and is
  // buffered.
  std::fflush(stdout);
}

std::optional<bool> storedBool(const QSettings& defaults, const QString& key) {
  const QVariant v = defaults.value(key);
  // Only a true Boolean counts. A missing value and one of another type, such as the text "true",
  // both give none, so the caller's default applies.
  if (v.typeId() != QMetaType::Bool) {
    return std::nullopt;
  }
  return v.toBool();
}

std::optional<QString> storedText(const QSettings& defaults, const QString& key) {
  const QVariant v = defaults.value(key);
  // The same strictness for text: a number is not converted but treated as not stored.
  if (v.typeId() != QMetaType::QString) {
    return std::nullopt;
  }
  return v.toString();
}

// The text is the enumerator's name as declared, so renaming an enumerator makes values saved
// under the old name unreadable, while reordering does no harm.
template <typename E>
QString enumKey(E value) {
  return QString::fromLatin1(QMetaEnum::fromType<E>().valueToKey(static_cast<int>(value)));
}

// Compares whole names exactly, so "dark" or a scoped "AppTheme::Dark" gives none where "Dark" is
// accepted.
template <typename E>
std::optional<E> enumFromKey(const QString& raw) {
  const QMetaEnum meta = QMetaEnum::fromType<E>();
  for (int i = 0; i < meta.keyCount(); ++i) {
    if (raw == QLatin1String(meta.key(i))) {
      return static_cast<E>(meta.value(i));
    }
  }
  return std::nullopt;
}

// The Desktop Entry string-value escapes, applied after quoting when writing and undone before
// unquoting when reading.
QString escapeString(const QString& text) {
  QString out;
  for (QChar c : text) {
    switch (c.unicode()) {
      case '\\': out += QStringLiteral("\\\\"); break;
      case '\n': out += QStringLiteral("\\n"); break;
      case '\t': out += QStringLiteral("\\t"); break;
      case '\r': out += QStringLiteral("\\r"); break;
      default: out += c;
    }
  }
  return out;
}

std::optional<QString> unescapeString(const QString& text) {
  QString out;
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (text[i] != u'\\') {
      out += text[i];
      continue;
    }
    // A backslash at the very end escapes nothing, so the whole value is refused as malformed.
    if (++i == text.size()) {
      return std::nullopt;
    }
    switch (text[i].unicode()) {
      case 's': out += u' '; break;
      case 'n': out += u'\n'; break;
      case 't': out += u'\t'; break;
      case 'r': out += u'\r'; break;
      case '\\': out += u'\\'; break;
      default: out += u'\\'; out += text[i];  // left for the quoting rules (as "\$" is by some writers)
    }
  }
  return out;
}

// A JSON raw value text as the enumeration's value, or nothing.
template <typename E>
std::optional<QVariant> fromRaw(const QJsonValue& value) {
  // The type is checked first, so a number is refused even if it equals an enumerator's value.
  const std::optional<E> parsed = value.isString() ? enumFromKey<E>(value.toString()) : std::nullopt;
  return parsed ? std::optional<QVariant>(QVariant::fromValue(*parsed)) : std::nullopt;
}

}  // namespace

QString rawValue(AppTheme theme) { return enumKey(theme); }
QString rawValue(AccentColor accent) { return enumKey(accent); }
std::optional<AppTheme> appThemeFromRaw(const QString& raw) { return enumFromKey<AppTheme>(raw); }
std::optional<AccentColor> accentColorFromRaw(const QString& raw) { return enumFromKey<AccentColor>(raw); }

// A value outside the four cases yields an invalid QColor.
QColor color(AccentColor accent) {
  switch (accent) {
    case AccentColor::Blue: return QColor(0x00, 0x7A, 0xFF);
    case AccentColor::Purple: return QColor(0xAF, 0x52, 0xDE);
    case AccentColor::Green: return QColor(0x34, 0xC7, 0x59);
    case AccentColor::Orange: return QColor(0xFF, 0x95, 0x00);
  }
  return {};
}

QString desktopExecValue(const QString& program) {
  // The whole program path in double quotes, with ", `, $ and \ preceded by a backslash; a literal
  // % doubled (it would start a field code); then the string-value escapes.
  QString quoted = QStringLiteral("\"");
  // For the path /opt/50%/a$b the loop produces "/opt/50%%/a\$b", quotes included.
  for (QChar c : program) {
    if (c == u'"' || c == u'`' || c == u'$' || c == u'\\') {
      quoted += u'\\';
    } else if (c == u'%') {
      quoted += u'%';
    }
    quoted += c;
  }
  quoted += u'"';
  // The second escaping doubles each backslash the quoting added, so the example ends in the file
  // as "/opt/50%%/a\\$b". desktopExecProgram undoes both layers in the opposite order.
  return escapeString(quoted);
}

// Returns the first word of an Exec value as a plain path and ignores the arguments after it. The
// string escapes come off first and the quoting second: "/opt/a\\$b" --x becomes "/opt/a\$b" --x
// and then /opt/a$b. None means the value is malformed or blank.
std::optional<QString> desktopExecProgram(const QString& execValue) {
  const std::optional<QString> line = unescapeString(execValue);
  if (!line) {
    return std::nullopt;
  }
  qsizetype i = 0;
  while (i < line->size() && (line->at(i) == u' ' || line->at(i) == u'\t')) {
    ++i;
  }
  QString program;
  // Tells a quoted empty word, which yields an empty program, from a value with nothing but white
  // space, which yields none.
  bool any = false;
  // Only white space outside quotes ends the word; the inner loop consumes any inside them, so a
  // folder name with a space survives.
  while (i < line->size() && line->at(i) != u' ' && line->at(i) != u'\t' && line->at(i) != u'\n') {
    const QChar c = line->at(i++);
    any = true;
    if (c == u'%') {
      // Outside quotes %% stands for one percent sign, while something like %f makes the value
      // unusable.
      if (i == line->size() || line->at(i) != u'%') {
        return std::nullopt;  // a field code cannot be the program
      }
      program += u'%';
      ++i;
    } else if (c != u'"') {
      // Quoted and unquoted pieces join into one word: /opt/"my app"/run gives /opt/my app/run.
      program += c;
    } else {
      bool closed = false;
      while (i < line->size()) {
        QChar q = line->at(i++);
        if (q == u'"') {
          closed = true;
          break;
        }
        if (q == u'\\' && i < line->size()) {
          const QChar next = line->at(i);
          // Only these four characters lose their backslash. Before any other character the
          // backslash is kept as part of the path.
          if (next == u'"' || next == u'`' || next == u'$' || next == u'\\') {
            q = next;
            ++i;
          }
        } else if (q == u'%' && i < line->size() && line->at(i) == u'%') {
          // Skips the second sign of a doubled percent; a single one inside quotes is kept as it
          // is.
          ++i;
        }
        program += q;
      }
      // The value ended inside the quotes, so where the program stops is unknown.
      if (!closed) {
        return std::nullopt;
      }
    }
  }
  if (!any) {
    return std::nullopt;
  }
  return program;
}

// An empty `executable` means the running program, which needs the application object to exist
// already. Values are assigned to the members directly, so loading emits no change signals.
SettingsStorage::SettingsStorage(const QString& userDefaultsPath, const QString& autostartFolder,
                                 const QString& executable, QObject* parent)
    : QObject(parent),
      defaults_(openUserDefaults(userDefaultsPath)),
      autostartFolder_(autostartFolder),
      executable_(executable.isEmpty() ? QCoreApplication::applicationFilePath() : executable) {
  const QSettings& d = *defaults_;
  autoUpdate_ = storedBool(d, kAutoUpdate).value_or(true);

  // The live-updates flag once had another key: its value moves over (the old key stays).
  if (const auto live = storedBool(d, kLiveUpdates)) {
    liveUpdates_ = *live;
  } else if (const auto beta = storedBool(d, kBetaUpdates)) {
    liveUpdates_ = *beta;
    // Written under the current key, so the next start no longer depends on the earlier one.
    write(kLiveUpdates, *beta);
  } else {
    liveUpdates_ = true;
  }

  // Two fallbacks in a row: a missing text becomes empty, and a text that names no enumerator, the
  // empty one included, becomes the default.
  theme_ = appThemeFromRaw(storedText(d, kTheme).value_or(QString())).value_or(AppTheme::Dark);
  accentColor_ = accentColorFromRaw(storedText(d, kAccentColor).value_or(QString())).value_or(AccentColor::Blue);
  const bool launchAtLoginStored = d.contains(kLaunchAtLogin);
  // Once the key exists, its stored value is not used: the entry on disk answers, so a login item
  // removed outside the application shows as off.
  launchAtLogin_ = launchAtLoginStored ? isLoginItemEnabled() : true;
  showInDock_ = storedBool(d, kShowInDock).value_or(true);
  launchInFullScreen_ = storedBool(d, kLaunchInFullScreen).value_or(true);
  voiceInputDeviceID_ = storedText(d, kVoiceInputDeviceID).value_or(QString());
  toggleListeningShortcut_ = storedText(d, kToggleListeningShortcut).value_or(QStringLiteral("Click the Orb"));
  pushToTalkShortcut_ = storedText(d, kPushToTalkShortcut).value_or(QStringLiteral("Hold Shift"));
  cancelShortcut_ = storedText(d, kCancelShortcut).value_or(QStringLiteral("Escape"));
  autoStartAmbrel_ = storedBool(d, kAutoStartAmbrel).value_or(true);

  // The harness map counts only when every flag in it is a Boolean.
  const QVariant harness = d.value(kHarnessEnabled);
  if (harness.typeId() == QMetaType::QVariantMap) {
    const QVariantMap map = harness.toMap();
    // A single flag of another type drops the whole map, and isHarnessEnabled then answers true
    // for every id. An empty map passes the test.
    if (std::all_of(map.cbegin(), map.cend(), [](const QVariant& v) { return v.typeId() == QMetaType::Bool; })) {
      harnessEnabled_ = map;
    }
  }

  if (!launchAtLoginStored) {
    // Creates the entry that the default of true promises. The key is not stored here, so this
    // happens at each start until setLaunchAtLogin has been called.
    updateLoginItem(true);
  }
}

SettingsStorage::~SettingsStorage() = default;

SettingsStorage* SettingsStorage::shared() {
  // Created on first use and never deleted. The object belongs to the thread that makes this first
  // call, which configureLocalBuildOverride later relies on.
  static SettingsStorage* const storage = [] {
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    auto* made = new SettingsStorage(userDefaultsPath(), QDir(config).filePath(QStringLiteral("autostart")));
    // create hands this object to a QML engine; without C++ ownership the engine could delete it
    // while the rest of the application still uses it.
    QQmlEngine::setObjectOwnership(made, QQmlEngine::CppOwnership);
    return made;
  }();
  return storage;
}

SettingsStorage* SettingsStorage::create(QQmlEngine*, QJSEngine*) { return shared(); }

// Synchronised after every write so that the value is on disk and a failure is known at once. A
// failure is only logged: the callers go on and the setting still changes for this run.
void SettingsStorage::write(const QString& key, const QVariant& value) {
  defaults_->setValue(key, value);
  defaults_->sync();
  if (defaults_->status() != QSettings::NoError) {
    logSettingsLine(QStringLiteral("[Kivo] Failed to write user defaults: %1").arg(defaults_->fileName()));
  }
}

// The value is written even when it equals the member, which turns a default into a stored choice.
// The signal comes last and only on a real change, so listeners find the key and the member
// already updated.
template <typename T>
void SettingsStorage::store(T& member, const T& value, const QString& key, const QVariant& stored,
                            void (SettingsStorage::*changed)()) {
  write(key, stored);
  if (member != value) {
    member = value;
    emit(this->*changed)();
  }
}

void SettingsStorage::setAutoUpdate(bool value) {
  store(autoUpdate_, value, kAutoUpdate, value, &SettingsStorage::autoUpdateChanged);
}
void SettingsStorage::setLiveUpdates(bool value) {
  store(liveUpdates_, value, kLiveUpdates, value, &SettingsStorage::liveUpdatesChanged);
}
void SettingsStorage::setTheme(AppTheme value) {
  // Stored as the enumerator's name, the form the constructor and valueForKey use.
  store(theme_, value, kTheme, rawValue(value), &SettingsStorage::themeChanged);
}
void SettingsStorage::setAccentColor(AccentColor value) {
  store(accentColor_, value, kAccentColor, rawValue(value), &SettingsStorage::accentColorChanged);
}
void SettingsStorage::setLaunchAtLogin(bool value) {
  // Storing the key makes the constructor look at the entry from now on instead of assuming true.
  store(launchAtLogin_, value, kLaunchAtLogin, value, &SettingsStorage::launchAtLoginChanged);
  updateLoginItem(value);  // also when unchanged: the entry may have been removed outside
}
void SettingsStorage::setShowInDock(bool value) {
  store(showInDock_, value, kShowInDock, value, &SettingsStorage::showInDockChanged);
}
void SettingsStorage::setLaunchInFullScreen(bool value) {
  store(launchInFullScreen_, value, kLaunchInFullScreen, value, &SettingsStorage::launchInFullScreenChanged);
}
void SettingsStorage::setVoiceInputDeviceID(const QString& value) {
  store(voiceInputDeviceID_, value, kVoiceInputDeviceID, value, &SettingsStorage::voiceInputDeviceIDChanged);
}
void SettingsStorage::setCoreJewelToggleListeningShortcut(const QString& value) {
  store(toggleListeningShortcut_, value, kToggleListeningShortcut, value,
        &SettingsStorage::coreJewelToggleListeningShortcutChanged);
}
void SettingsStorage::setCoreJewelPushToTalkShortcut(const QString& value) {
  store(pushToTalkShortcut_, value, kPushToTalkShortcut, value, &SettingsStorage::coreJewelPushToTalkShortcutChanged);
}
void SettingsStorage::setCoreJewelCancelShortcut(const QString& value) {
  store(cancelShortcut_, value, kCancelShortcut, value, &SettingsStorage::coreJewelCancelShortcutChanged);
}
void SettingsStorage::setAutoStartAmbrel(bool value) {
  store(autoStartAmbrel_, value, kAutoStartAmbrel, value, &SettingsStorage::autoStartAmbrelChanged);
}

// Read from the defaults at each call, with no member behind it; this is why the setter compares
// with an earlier read instead of using store.
QString SettingsStorage::localBuildPath() const { return storedText(*defaults_, kLocalBuildPath).value_or(QString()); }
QString SettingsStorage::defaultFormatId() const {
  return storedText(*defaults_, kDefaultFormatId).value_or(QStringLiteral("forum"));
}

void SettingsStorage::setLocalBuildPath(const QString& value) {
  const QString before = localBuildPath();
  write(kLocalBuildPath, value);
  if (before != value) {
    emit localBuildPathChanged();
  }
}

void SettingsStorage::setDefaultFormatId(const QString& value) {
  // Must be read before the write, or the comparison would see the new value twice. With nothing
  // stored, setting "forum" writes it but emits nothing, since the default already read as
  // "forum".
  const QString before = defaultFormatId();
  write(kDefaultFormatId, value);
  if (before != value) {
    emit defaultFormatIdChanged();
  }
}

bool SettingsStorage::isHarnessEnabled(const QString& harnessId) const {
  // An id without a flag counts as enabled, so a new harness is on until it is switched off.
  return harnessEnabled_.value(harnessId, true).toBool();
}

void SettingsStorage::setHarnessEnabled(bool enabled, const QString& harnessId) {
  harnessEnabled_.insert(harnessId, enabled);
  // The complete map is written each time because all flags share one key. The signal follows even
  // when the flag did not change.
  write(kHarnessEnabled, harnessEnabled_);
  emit harnessEnabledChanged();
}

QJsonValue SettingsStorage::valueForKey(const QString& nameOrKey) const {
  const Setting* setting = findSetting(nameOrKey);
  if (setting == nullptr) {
    // Undefined marks an unknown name, distinct from a setting whose value is false or an empty
    // string.
    return QJsonValue(QJsonValue::Undefined);
  }
  const QVariant value = property(setting->name);
  switch (setting->kind) {
    case Kind::Boolean: return value.toBool();
    case Kind::Text: return value.toString();
    case Kind::Theme: return rawValue(value.value<AppTheme>());
    case Kind::Accent: return rawValue(value.value<AccentColor>());
  }
  return QJsonValue(QJsonValue::Undefined);
}

// Checks the name, then the type, and changes the setting only when both fit. The error text
// repeats the name as the caller gave it, be it property name or key.
std::expected<void, QString> SettingsStorage::setValueForKey(const QString& nameOrKey, const QJsonValue& value) {
  const Setting* setting = findSetting(nameOrKey);
  if (setting == nullptr) {
    return std::unexpected(QStringLiteral("Unknown setting '%1'").arg(nameOrKey));
  }
  // The value as the property takes it, or nothing when its type is wrong.
  std::optional<QVariant> converted;
  const char* expected = "";
  switch (setting->kind) {
    case Kind::Boolean:
      // No conversion takes place: 1 or "true" for a Boolean setting is refused.
      converted = value.isBool() ? std::optional<QVariant>(value.toBool()) : std::nullopt;
      expected = " must be a boolean";
      break;
    case Kind::Text:
      converted = value.isString() ? std::optional<QVariant>(value.toString()) : std::nullopt;
      expected = " must be a string";
      break;
    case Kind::Theme:
      converted = fromRaw<AppTheme>(value);
      expected = " must be a valid AppTheme";
      break;
    case Kind::Accent:
      converted = fromRaw<AccentColor>(value);
      expected = " must be a valid AccentColor";
      break;
  }
  if (!converted) {
    // Each case has set `expected` to its own ending, for example 'theme' must be a valid
    // AppTheme.
    return std::unexpected(QStringLiteral("'%1'").arg(nameOrKey) + QLatin1String(expected));
  }
  // Goes through the declared property, the counterpart of the read in valueForKey.
  setProperty(setting->name, *converted);
  return {};
}

QString SettingsStorage::autostartFile() const { return QDir(autostartFolder_).filePath(kAutostartName); }

// True only when the entry exists, is not hidden and starts this very executable. An entry
// pointing at another copy of the program therefore counts as off.
bool SettingsStorage::isLoginItemEnabled() const {
  QFile file(autostartFile());
  if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
    return false;
  }
  bool inEntry = false;
  std::optional<QString> program;
  bool hidden = false;
  for (const QByteArray& raw : file.readAll().split('\n')) {
    const QString line = QString::fromUtf8(raw).trimmed();
    if (line.startsWith(u'[')) {
      // Other groups, such as desktop actions, can carry an Exec line of their own, so keys count
      // only inside the main group.
      inEntry = line == QLatin1String("[Desktop Entry]");
      continue;
    }
    const qsizetype eq = line.indexOf(u'=');
    if (!inEntry || eq < 0) {
      continue;
    }
    const QString key = line.left(eq).trimmed();
    const QString value = line.mid(eq + 1).trimmed();
    if (key == QLatin1String("Exec")) {
      // A malformed value leaves `program` empty, which makes the final test false. If the key
      // occurs twice, the last one wins.
      program = desktopExecProgram(value);
    } else if (key == QLatin1String("Hidden")) {
      // In a desktop entry Hidden=true means the entry is to be treated as deleted, although the
      // file is there.
      hidden = value == QLatin1String("true");
    }
  }
  return !hidden && program && *program == executable_;
}

// Writes or removes the entry and only logs a failure, so launchAtLogin_ may differ from the disk
// until the next start reads the entry.
void SettingsStorage::updateLoginItem(bool enabled) {
  QString error;
  if (enabled) {
    std::error_code ec;
    // The error code is not examined here: if the folder could not be made, opening the file below
    // fails and reports it.
    base::create_private_directories(QFile::encodeName(autostartFolder_).toStdString(), ec);
    // QSaveFile replaces the entry only on commit, so a write that fails halfway leaves the
    // previous one whole.
    QSaveFile file(autostartFile());
    // The path is inserted by a single arg call, which does not scan the inserted text again, so
    // percent signs in it stay as they are.
    const QString entry = QStringLiteral(
                              "[Desktop Entry]\n"
                              "Type=Application\n"
                              "Name=Kivo\n"
                              "Exec=%1\n"
                              "Terminal=false\n"
                              "X-GNOME-Autostart-enabled=true\n")
                              .arg(desktopExecValue(executable_));
    // The entry is the user's alone, as every file of the application's.
    if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) ||
        file.write(entry.toUtf8()) < 0 || !file.commit()) {
      // The conditions run in order and stop at the first failure. Permissions are narrowed before
      // the content is written.
      error = file.errorString();
    }
  } else {
    QFile file(autostartFile());
    // A missing entry already is the wanted state, so it counts as success.
    if (file.exists() && !file.remove()) {
      error = file.errorString();
    }
  }
  if (!error.isEmpty()) {
    logSettingsLine(QStringLiteral("[Kivo] Failed to update launch at login: ") + error.simplified());
  }
}

void SettingsStorage::configureLocalBuildOverride() {
  // A blocking queued call to the thread one is already on would deadlock, hence the direct call
  // below. From another thread the caller waits until the variable is set, which requires the
  // object's thread to run its event loop.
  if (QThread::currentThread() != thread()) {
    QMetaObject::invokeMethod(this, [this] { applyLocalBuildOverride(); }, Qt::BlockingQueuedConnection);
    return;
  }
  applyLocalBuildOverride();
}

// Sets or clears the variable from the stored path. setLocalBuildPath does not do this itself, so
// a new path has no effect until configureLocalBuildOverride is called.
void SettingsStorage::applyLocalBuildOverride() {
  QString folder = localBuildPath().trimmed();
  if (folder.isEmpty()) {
    // Cleared explicitly, since the variable may be left from an earlier call or inherited from
    // the parent process.
    qunsetenv("QEB_LOCAL_BUILD");
    logSettingsLine(QStringLiteral("[AmbrelSettings] QEB_LOCAL_BUILD cleared"));
    return;
  }
  if (folder == QLatin1String("~") || folder.startsWith(QLatin1String("~/"))) {
    // mid(1) drops only the tilde: "~/build" under /home/u becomes /home/u/build. A form such as
    // "~other/build" is not expanded.
    folder = QDir::homePath() + folder.mid(1);
  }
  const QString engine = QDir(folder).filePath(QStringLiteral("bin/vantorel_inference_engine"));
  // Only a folder that holds the engine file is published.
  if (QFileInfo::exists(engine)) {
    qputenv("QEB_LOCAL_BUILD", folder.toLocal8Bit());
    logSettingsLine(QStringLiteral("[AmbrelSettings] QEB_LOCAL_BUILD set to ") + folder);
  } else {
    // Clearing here keeps a folder accepted earlier from staying in force after the path has
    // changed to an unusable one.
    qunsetenv("QEB_LOCAL_BUILD");
    logSettingsLine(QStringLiteral("[AmbrelSettings] QEB_LOCAL_BUILD not set: missing ") + engine);
  }
}

}  // namespace kivo
