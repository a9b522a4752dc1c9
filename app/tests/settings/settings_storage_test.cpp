/*
 * Runs the settings store against real files: a JSON file of user defaults and an autostart entry,
 * both under a temporary configuration folder. A typical test writes a file by hand or calls a
 * setter, then checks the result through the store and by parsing the file again. Opening a
 * further store on the same paths shows what survives a restart. The fixture redirects HOME and
 * XDG_CONFIG_HOME before a store is opened, because tilde paths are resolved against the home
 * folder. The remaining tests cover the quoting of the program path in the autostart entry and the
 * export of the local build folder to the environment.
 */
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <optional>
#include <sys/stat.h>
#include <thread>

#include "Attic/SettingsStorage.h"

namespace {

using kivo::SettingsStorage;

// The blank in the path matters: the program can be recognised in the autostart entry only if its
// path is quoted on writing and unquoted on reading.
const QString kProgram = QStringLiteral("/opt/Kivo Test/kivo");

// Makes the parent folders and replaces any earlier content. The file is closed on return, so a
// store opened next sees the whole text. It returns void because ASSERT_TRUE needs that.
void writeText(const QString& path, const QByteArray& text) {
  QDir().mkpath(QFileInfo(path).path());
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(text);
}

// The stored user defaults as JSON, or nothing when there is no file.
std::optional<QJsonObject> storedJson(const QString& path) {
  QFile file(path);
  // No file and an empty or malformed file stay distinct: the first gives no value, the second an
  // empty object. The check that creation writes nothing depends on this.
  if (!file.open(QIODevice::ReadOnly)) {
    return std::nullopt;
  }
  return QJsonDocument::fromJson(file.readAll()).object();
}

// Every test gets its own configuration and home folder, and leaves the process environment as it
// found it.
class SettingsStorageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(root_.isValid());
    oldHome_ = qgetenv("HOME");
    oldXdg_ = qgetenv("XDG_CONFIG_HOME");
    // qgetenv returns an empty value both for an unset and for an empty variable, so being set is
    // recorded separately and TearDown can unset it again.
    oldBuild_ = qEnvironmentVariableIsSet("QEB_LOCAL_BUILD") ? std::optional(qgetenv("QEB_LOCAL_BUILD")) : std::nullopt;
    qputenv("HOME", home().toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", config().toLocal8Bit());
    // Only the home folder is made. The configuration folder is left for the store to create,
    // which the permission test needs when it expects 0700 on it.
    QDir().mkpath(home());
  }
  void TearDown() override {
    qputenv("HOME", oldHome_);
    qputenv("XDG_CONFIG_HOME", oldXdg_);
    if (oldBuild_) {
      qputenv("QEB_LOCAL_BUILD", *oldBuild_);
    } else {
      qunsetenv("QEB_LOCAL_BUILD");
    }
  }

  QString home() const { return root_.filePath("home"); }
  QString config() const { return root_.filePath("config"); }
  QString defaultsPath() const { return config() + "/com.vantorel/kivo.json"; }
  QString autostart() const { return config() + "/autostart"; }
  // Each call builds a new store that reads the files again, so calling it while another store is
  // alive works as a check of what has been saved. Another program path makes the store act for a
  // different executable.
  std::unique_ptr<SettingsStorage> open(const QString& program = kProgram) const {
    return std::make_unique<SettingsStorage>(defaultsPath(), autostart(), program);
  }

  QTemporaryDir root_;
  QByteArray oldHome_, oldXdg_;
  std::optional<QByteArray> oldBuild_;
};

// What a store reads from a hand-written user-defaults file, what the file holds after creation, and
// what exporting the local build folder does.
struct StoredCase {
  const char* name;
  const char* file;            // the user defaults before creation; nullptr: no file
  const char* expected;        // settings differing from a fresh store, as JSON by property name
  const char* fileAfter;       // the file after creation; nullptr: no file, "same": unchanged
  const char* engineAt;        // a file made at this path under the home folder first, if any
  const char* buildBefore;     // QEB_LOCAL_BUILD before, if set
  const char* buildAfter;      // QEB_LOCAL_BUILD after configureLocalBuildOverride ("~" is the home folder); nullptr: unset
  const char* log;             // the line configureLocalBuildOverride prints ("~" is the home folder)
  const char* harnessOff;      // a harness id that reads disabled, if any
};

// Keyed by property name, not by the key used in the file. Each stored case starts from a copy of
// this and replaces the values it expects to differ.
const QJsonObject kFresh{
    {"autoUpdate", true},
    {"liveUpdates", true},
    {"theme", "Dark"},
    {"accentColor", "Blue"},
    {"launchAtLogin", true},
    {"showInDock", true},
    {"launchInFullScreen", true},
    {"voiceInputDeviceID", ""},
    {"coreJewelToggleListeningShortcut", "Click the Orb"},
    {"coreJewelPushToTalkShortcut", "Hold Shift"},
    {"coreJewelCancelShortcut", "Escape"},
    {"autoStartAmbrel", true},
    {"localBuildPath", ""},
    {"defaultFormatId", "forum"},
};

// Rules the cases pin down: the older live-updates key is copied to the newer one and kept, but
// when both exist the newer wins and the file is untouched. Raw values are case-sensitive, so
// "light" leaves the theme at Dark. A value of the wrong type is ignored, not converted: neither
// "false" nor 0 turns a switch off. One number in the harness map discards the whole map, so codex
// reads enabled again. The build path keeps its blanks as a setting and is trimmed only for the
// export.
const StoredCase kStoredCases[] = {
    {"fresh", nullptr, "{}", nullptr, nullptr, nullptr, nullptr, "[AmbrelSettings] QEB_LOCAL_BUILD cleared", nullptr},
    {"only the older live-updates key", R"({"kivo.settings.betaUpdates": false})", R"({"liveUpdates": false})",
     R"({"kivo.settings.betaUpdates": false, "kivo.settings.liveUpdates": false})", nullptr, nullptr, nullptr,
     "[AmbrelSettings] QEB_LOCAL_BUILD cleared", nullptr},
    {"both live-updates keys", R"({"kivo.settings.betaUpdates": false, "kivo.settings.liveUpdates": true})", "{}",
     "same", nullptr, nullptr, nullptr, "[AmbrelSettings] QEB_LOCAL_BUILD cleared", nullptr},
    {"theme in lower case", R"({"kivo.settings.theme": "light", "kivo.settings.accentColor": "green"})", "{}", "same",
     nullptr, nullptr, nullptr, "[AmbrelSettings] QEB_LOCAL_BUILD cleared", nullptr},
    {"theme and accent by raw value", R"({"kivo.settings.theme": "Light", "kivo.settings.accentColor": "Orange"})",
     R"({"theme": "Light", "accentColor": "Orange"})", "same", nullptr, nullptr, nullptr,
     "[AmbrelSettings] QEB_LOCAL_BUILD cleared", nullptr},
    {"values of other types", R"({"kivo.settings.autoUpdate": "false", "kivo.settings.showInDock": 0,
       "kivo.settings.voiceInputDeviceID": 7, "defaultFormatId": false, "kivo.settings.theme": 1})",
     "{}", "same", nullptr, nullptr, nullptr, "[AmbrelSettings] QEB_LOCAL_BUILD cleared", nullptr},
    {"stored values", R"({"kivo.settings.autoUpdate": false, "kivo.settings.launchInFullScreen": false,
       "kivo.settings.voiceInputDeviceID": "usb-mic", "kivo.settings.coreJewel.cancelShortcut": "Esc",
       "kivo.settings.autoStartAmbrel": false, "defaultFormatId": "debate",
       "kivo.settings.harness.enabled": {"codex": false, "claude": true}})",
     R"({"autoUpdate": false, "launchInFullScreen": false, "voiceInputDeviceID": "usb-mic",
       "coreJewelCancelShortcut": "Esc", "autoStartAmbrel": false, "defaultFormatId": "debate"})",
     "same", nullptr, nullptr, nullptr, "[AmbrelSettings] QEB_LOCAL_BUILD cleared", "codex"},
    {"a harness map holding a number", R"({"kivo.settings.harness.enabled": {"codex": false, "claude": 1}})", "{}",
     "same", nullptr, nullptr, nullptr, "[AmbrelSettings] QEB_LOCAL_BUILD cleared", nullptr},
    {"tilde build path with blanks", "{\"kivo.settings.localBuildPath\": \"  ~/My Engine \\n\"}",
     "{\"localBuildPath\": \"  ~/My Engine \\n\"}", "same", "My Engine/bin/vantorel_inference_engine", "/elsewhere",
     "~/My Engine", "[AmbrelSettings] QEB_LOCAL_BUILD set to ~/My Engine", nullptr},
    {"engine missing while the variable was set", R"({"kivo.settings.localBuildPath": "~/build"})",
     R"({"localBuildPath": "~/build"})", "same", "build/bin/other", "/old/build", nullptr,
     "[AmbrelSettings] QEB_LOCAL_BUILD not set: missing ~/build/bin/vantorel_inference_engine", nullptr},
};

TEST_F(SettingsStorageTest, ReadsHandWrittenFilesAndWritesNothingButTheMigration) {
  for (const StoredCase& c : kStoredCases) {
    SCOPED_TRACE(c.name);
    // Both folders and the variable are reset for each case, as files or an autostart entry from
    // the previous case would change what the next store reads.
    QDir(config()).removeRecursively();
    QDir(home()).removeRecursively();
    QDir().mkpath(home());
    if (c.file != nullptr) {
      writeText(defaultsPath(), c.file);
    }
    if (c.engineAt != nullptr) {
      // The file gets no execute permission, so the export depends on the engine being there and
      // not on whether it can be run.
      writeText(home() + "/" + c.engineAt, "#!/bin/sh\n");
    }
    if (c.buildBefore != nullptr) {
      qputenv("QEB_LOCAL_BUILD", c.buildBefore);
    } else {
      qunsetenv("QEB_LOCAL_BUILD");
    }
    // Read before the store is created, because creation may migrate the file; "same" cases
    // compare against this copy.
    const auto before = storedJson(defaultsPath());

    auto storage = open();

    QJsonObject expected = kFresh;
    const QJsonObject changes = QJsonDocument::fromJson(c.expected).object();
    for (auto it = changes.begin(); it != changes.end(); ++it) {
      expected.insert(it.key(), it.value());
    }
    // Goes through the complete set of settings and not just the changed ones, so a stored value
    // that disturbs another setting is caught.
    for (auto it = expected.begin(); it != expected.end(); ++it) {
      EXPECT_EQ(storage->valueForKey(it.key()), it.value()) << it.key().toStdString();
    }
    EXPECT_TRUE(storage->isHarnessEnabled("claude"));
    // An id without an entry in the harness map counts as enabled.
    EXPECT_TRUE(storage->isHarnessEnabled("any"));
    if (c.harnessOff != nullptr) {
      EXPECT_FALSE(storage->isHarnessEnabled(c.harnessOff));
    } else {
      EXPECT_TRUE(storage->isHarnessEnabled("codex"));
    }

    const auto after = storedJson(defaultsPath());
    // A fresh store does register the login item, yet the user defaults file must not appear
    // because of it.
    if (c.fileAfter == nullptr) {
      EXPECT_FALSE(after.has_value()) << "nothing is written on creation";
    } else if (QByteArray(c.fileAfter) == "same") {
      EXPECT_EQ(after, before);
    } else {
      EXPECT_EQ(after, QJsonDocument::fromJson(c.fileAfter).object());
    }

    ::testing::internal::CaptureStdout();
    storage->configureLocalBuildOverride();
    const QString printed = QString::fromStdString(::testing::internal::GetCapturedStdout());
    // The whole output is compared, so a second line would fail as well. The tilde in the table
    // stands for this run's home folder, whose path is not known beforehand.
    EXPECT_EQ(printed, QString(c.log).replace("~", home()) + "\n");
    // An earlier value does not survive either way: "/elsewhere" is replaced by the new folder,
    // and "/old/build" is removed when the engine is missing.
    if (c.buildAfter != nullptr) {
      EXPECT_EQ(qEnvironmentVariable("QEB_LOCAL_BUILD"), QString(c.buildAfter).replace("~", home()));
    } else {
      EXPECT_FALSE(qEnvironmentVariableIsSet("QEB_LOCAL_BUILD"));
    }
  }
}

TEST_F(SettingsStorageTest, EverySetWritesItsKeyEvenWhenTheValueIsTheSame) {
  // The name is what the caller passes and may be the property name or the stored key; the key is
  // where the value must land in the file. The table mixes both forms to show that they reach the
  // same setting.
  struct Write {
    const char* name;
    const char* key;
    QJsonValue value;
  };
  const Write writes[] = {
      {"autoUpdate", "kivo.settings.autoUpdate", true},
      {"liveUpdates", "kivo.settings.liveUpdates", false},
      {"theme", "kivo.settings.theme", "System"},
      {"kivo.settings.accentColor", "kivo.settings.accentColor", "Purple"},
      {"launchAtLogin", "kivo.settings.launchAtLogin", true},
      {"showInDock", "kivo.settings.showInDock", false},
      {"launchInFullScreen", "kivo.settings.launchInFullScreen", true},
      {"voiceInputDeviceID", "kivo.settings.voiceInputDeviceID", "mic 2"},
      {"coreJewelToggleListeningShortcut", "kivo.settings.coreJewel.toggleListeningShortcut", "Click the Orb"},
      {"kivo.settings.coreJewel.pushToTalkShortcut", "kivo.settings.coreJewel.pushToTalkShortcut", "Hold Option"},
      {"coreJewelCancelShortcut", "kivo.settings.coreJewel.cancelShortcut", "Escape"},
      {"autoStartAmbrel", "kivo.settings.autoStartAmbrel", false},
      {"localBuildPath", "kivo.settings.localBuildPath", "~/engine"},
      {"defaultFormatId", "defaultFormatId", "forum"},
  };
  auto storage = open();
  for (const Write& w : writes) {
    SCOPED_TRACE(w.name);
    for (int round = 0; round < 2; ++round) {
      // The file is removed between the two writes: the second, unchanged set must write it again.
      QFile::remove(defaultsPath());
      ASSERT_TRUE(storage->setValueForKey(w.name, w.value).has_value());
      const auto stored = storedJson(defaultsPath());
      ASSERT_TRUE(stored.has_value());
      EXPECT_EQ(stored->value(w.key), w.value);
      // Reads by the stored key even where the write used the property name, so both forms are
      // checked for reading too.
      EXPECT_EQ(storage->valueForKey(w.key), w.value);
    }
    EXPECT_EQ(open()->valueForKey(w.name), w.value) << "read back by a new store";
  }

  // Starts without a file, so the map found afterwards comes from these two calls. The second call
  // must keep the first one's entry, and enabling stores an explicit true. gemini has no entry and
  // still reads enabled.
  QFile::remove(defaultsPath());
  storage->setHarnessEnabled(false, "codex");
  storage->setHarnessEnabled(true, "claude");
  EXPECT_FALSE(storage->isHarnessEnabled("codex"));
  EXPECT_TRUE(storage->isHarnessEnabled("gemini"));
  EXPECT_EQ(storedJson(defaultsPath())->value("kivo.settings.harness.enabled"),
            QJsonObject({{"codex", false}, {"claude", true}}));
}

TEST_F(SettingsStorageTest, ASetAnnouncesOnlyAChange) {
  auto storage = open();
  int theme = 0;
  int path = 0;
  QObject::connect(storage.get(), &SettingsStorage::themeChanged, [&] { ++theme; });
  QObject::connect(storage.get(), &SettingsStorage::localBuildPathChanged, [&] { ++path; });
  // Dark is already the value of a fresh store, so this set must stay silent; the change to System
  // is the first to be announced.
  storage->setTheme(kivo::AppTheme::Dark);
  EXPECT_EQ(theme, 0);
  storage->setTheme(kivo::AppTheme::System);
  EXPECT_EQ(theme, 1);
  EXPECT_EQ(storage->theme(), kivo::AppTheme::System);
  storage->setLocalBuildPath("/x");
  // The repeated path gives no second signal, although a repeated set still writes the file.
  storage->setLocalBuildPath("/x");
  EXPECT_EQ(path, 1);
}

TEST_F(SettingsStorageTest, AWriteOfTheWrongTypeFailsAndWritesNothing) {
  struct Bad {
    const char* name;
    QJsonValue value;
    const char* error;
  };
  // The error repeats the name in the form the caller used. 1 and 0 are not taken for a boolean or
  // a theme, null is not an empty string, and "light" fails on its case. The harness map cannot be
  // set through this call, and the older live-updates key, though read for migration, cannot be
  // written.
  const Bad bad[] = {
      {"autoUpdate", "yes", "'autoUpdate' must be a boolean"},
      {"kivo.settings.showInDock", 1, "'kivo.settings.showInDock' must be a boolean"},
      {"voiceInputDeviceID", true, "'voiceInputDeviceID' must be a string"},
      {"defaultFormatId", QJsonValue::Null, "'defaultFormatId' must be a string"},
      {"theme", "light", "'theme' must be a valid AppTheme"},
      {"kivo.settings.theme", 0, "'kivo.settings.theme' must be a valid AppTheme"},
      {"accentColor", "Red", "'accentColor' must be a valid AccentColor"},
      {"harnessEnabled", QJsonObject{}, "Unknown setting 'harnessEnabled'"},
      {"kivo.settings.betaUpdates", true, "Unknown setting 'kivo.settings.betaUpdates'"},
  };
  auto storage = open();
  for (const Bad& b : bad) {
    const auto result = storage->setValueForKey(b.name, b.value);
    ASSERT_FALSE(result.has_value()) << b.name;
    EXPECT_EQ(result.error(), b.error);
  }
  // Reading an unknown name gives undefined and not a default, so a caller can tell it from a
  // setting that is empty.
  EXPECT_TRUE(storage->valueForKey("harnessEnabled").isUndefined());
  // Checked once after all the failures: a fresh store has no file, so a single stray write would
  // have created one.
  EXPECT_FALSE(QFile::exists(defaultsPath()));
}

TEST_F(SettingsStorageTest, TheLoginItemIsAnAutostartEntry) {
  const QString entry = autostart() + "/com.vantorel.kivo.desktop";
  auto storage = open();
  // No stored choice: registered on creation.
  ASSERT_TRUE(QFile::exists(entry));
  EXPECT_TRUE(storage->isLoginItemEnabled());
  QFile file(entry);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  // The newlines on both sides make this match the complete line, so a missing quote or an added
  // argument would fail.
  EXPECT_TRUE(file.readAll().contains("\nExec=\"/opt/Kivo Test/kivo\"\n"));
  file.close();

  storage->setLaunchAtLogin(false);
  EXPECT_FALSE(QFile::exists(entry));
  EXPECT_FALSE(storage->launchAtLogin());
  storage->setLaunchAtLogin(true);
  EXPECT_TRUE(QFile::exists(entry));
  EXPECT_TRUE(open()->launchAtLogin());

  // Removed outside the application while the stored choice is on: read back as off.
  QFile::remove(entry);
  // The entry on disk decides what is read, not the stored true. Someone who removes the entry
  // with desktop tools therefore finds the setting off.
  EXPECT_FALSE(open()->launchAtLogin());
  EXPECT_FALSE(QFile::exists(entry)) << "a stored choice is not registered again on creation";

  // Setting the unchanged value registers again.
  storage->setLaunchAtLogin(true);
  EXPECT_TRUE(open()->launchAtLogin());

  // Hidden, or starting another program, is not enabled.
  writeText(entry, "[Desktop Entry]\nType=Application\nExec=\"/opt/Kivo Test/kivo\"\nHidden=true\n");
  EXPECT_FALSE(open()->launchAtLogin());
  writeText(entry, "[Desktop Entry]\nType=Application\nExec=\"/opt/Kivo Test/kivo\" --x\n");
  // Arguments after the program do not matter; the comparison is with the program path alone.
  EXPECT_TRUE(open()->launchAtLogin());
  // The \s is the desktop entry escape for a space. Once decoded, the unquoted value splits there,
  // and the program is no longer the one expected.
  writeText(entry, "[Desktop Entry]\nType=Application\nExec=/opt/Kivo\\sTest/kivo\n");  // starts /opt/Kivo
  EXPECT_FALSE(open()->launchAtLogin());
  writeText(entry, "[Desktop Entry]\nType=Application\nExec=/usr/bin/kivo\n");
  EXPECT_FALSE(open()->launchAtLogin());
  // The entry still names /usr/bin/kivo, which is a prefix of this store's program; the paths must
  // match in full.
  EXPECT_FALSE(open("/usr/bin/kivo2")->launchAtLogin());
}

// The permission bits of a file or folder, or -1 when it is not there.
int modeOf(const QString& path) {
  // lstat looks at the path itself and does not follow a link. The mask drops the file type and
  // keeps the permission bits, so the result compares directly with octal modes such as 0600.
  struct stat st {};
  return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

// What the application writes under the configuration folder is the user's alone, whatever the
// umask: the user defaults (a picture of the timeline among them) and the autostart entry, and the
// folders made for them; a file an earlier version left readable by others is narrowed.
TEST_F(SettingsStorageTest, TheApplicationsFilesAreTheUsersAlone) {
  // Under this umask, files and folders made with ordinary modes would end up as 0644 and 0755.
  // Finding 0600 and 0700 shows that the store restricts them itself. The old umask is put back at
  // the end because it belongs to the whole process.
  const mode_t umask = ::umask(022);
  {
    auto storage = open();
    storage->setTheme(kivo::AppTheme::Light);
    storage->setLaunchAtLogin(true);
  }
  const QString entry = autostart() + "/com.vantorel.kivo.desktop";
  // The configuration folder is in the list because the store had to create it here, together with
  // the two folders inside it.
  const std::pair<QString, int> expected[] = {
      {defaultsPath(), 0600}, {config() + "/com.vantorel", 0700}, {entry, 0600}, {autostart(), 0700}, {config(), 0700}};
  for (const auto& [path, mode] : expected) EXPECT_EQ(modeOf(path), mode) << path.toStdString();

  // Left open to others by an earlier version: narrowed on opening, and every rewrite keeps it so.
  ASSERT_EQ(::chmod(QFile::encodeName(defaultsPath()).constData(), 0644), 0);
  ASSERT_EQ(::chmod(QFile::encodeName(entry).constData(), 0644), 0);
  {
    auto storage = open();
    // Checked before any setter runs, so the narrowing must come from opening the store. The entry
    // is checked later, after it has been rewritten.
    EXPECT_EQ(modeOf(defaultsPath()), 0600);
    storage->setTheme(kivo::AppTheme::Dark);
    storage->setLaunchAtLogin(true);
  }
  EXPECT_EQ(modeOf(defaultsPath()), 0600);
  EXPECT_EQ(modeOf(entry), 0600);
  // The value is read back by a new store, which shows that narrowing and rewriting kept the
  // content readable to its owner.
  EXPECT_EQ(open()->theme(), kivo::AppTheme::Dark);
  ::umask(umask);
}

TEST_F(SettingsStorageTest, AFailedLoginItemUpdateIsLoggedAndTheSettingKept) {
  // A regular file stands where a parent folder is needed, so making the folder fails whatever the
  // user's rights are.
  writeText(root_.filePath("not-a-folder"), "");  // the autostart folder cannot be made
  SettingsStorage storage(defaultsPath(), root_.filePath("not-a-folder/autostart"), kProgram);
  ::testing::internal::CaptureStdout();
  // Capturing starts after construction, so the single line counted below belongs to this call and
  // not to the registration attempted on creation.
  storage.setLaunchAtLogin(true);
  const QString printed = QString::fromStdString(::testing::internal::GetCapturedStdout());
  EXPECT_TRUE(printed.startsWith("[Kivo] Failed to update launch at login: ")) << printed.toStdString();
  EXPECT_EQ(printed.count('\n'), 1);
  // The failure is not reported to the caller: the setting stays on in this store and is saved as
  // true, even though no entry exists.
  EXPECT_TRUE(storage.launchAtLogin());
  EXPECT_EQ(storedJson(defaultsPath())->value("kivo.settings.launchAtLogin"), QJsonValue(true));
}

TEST(DesktopExec, ReadsBackWhatItWritesAndRefusesMalformedValues) {
  // Characters that need care in an Exec value: blanks, quotes, dollar, backtick, backslash,
  // percent and tab. Each path must come back exactly as it went in.
  const QString programs[] = {"/usr/bin/kivo", "/a b/c", R"(/x/"q"/y)", "/x/$HOME/`id`", R"(/x/back\slash)",
                              "/x/100%/y", "/x/it's/a\ttab"};
  for (const QString& p : programs) {
    EXPECT_EQ(kivo::desktopExecProgram(kivo::desktopExecValue(p)), p) << p.toStdString();
  }
  // Two layers of escaping are at work. Quoting puts a backslash before a quote, a dollar or a
  // backslash, and the string value then doubles each backslash: a quote ends up after two
  // backslashes, and one backslash becomes four. A percent sign is doubled, as a single one would
  // start a field code.
  EXPECT_EQ(kivo::desktopExecValue(R"(/a "b"/$c\d%)"), R"("/a \\"b\\"/\\$c\\\\d%%")");
  // An empty value, a quote left open and a field code on its own name no program, so the result
  // is empty and not a guess.
  EXPECT_EQ(kivo::desktopExecProgram(""), std::nullopt);
  EXPECT_EQ(kivo::desktopExecProgram("\"/unclosed"), std::nullopt);
  EXPECT_EQ(kivo::desktopExecProgram("%U"), std::nullopt);
}

TEST_F(SettingsStorageTest, AnExecPathWithQuotesStartsThatProgramAndNothingElse) {
  // A real program in a folder whose name a shell or a desktop launcher would misread unquoted.
  const QString folder = root_.filePath(R"(Kivo "Beta" $HOME `true` it's 100% \ here)");
  const QString program = folder + "/kivo";
  const QString marker = root_.filePath("started");
  // The script records the path it was started by and its number of arguments, which shows whether
  // the path was split or altered on the way.
  writeText(program, QString("#!/bin/sh\nprintf '%s|%s' \"$0\" \"$#\" > '%1'\n").arg(marker).toUtf8());
  // writeText creates an ordinary file, so the execute permission has to be added before the shell
  // can start it.
  QFile::setPermissions(program, QFile::permissions(program) | QFile::ExeOwner);

  auto storage = open(program);
  ASSERT_TRUE(storage->isLoginItemEnabled());
  QFile entry(storage->autostartFile());
  ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
  QString exec;
  for (const QString& line : QString::fromUtf8(entry.readAll()).split('\n')) {
    if (line.startsWith("Exec=")) {
      exec = line.mid(5);
    }
  }
  // Undo the string-value escapes (only "\\" occurs here) and "%%", then let a POSIX shell apply
  // the quoting rules, which are its double-quote rules.
  const QString command = exec.replace("\\\\", "\\").replace("%%", "%");
  QProcess shell;
  shell.start("/bin/sh", {"-c", command});
  ASSERT_TRUE(shell.waitForFinished(-1));
  EXPECT_EQ(shell.exitCode(), 0);
  QFile started(marker);
  ASSERT_TRUE(started.open(QIODevice::ReadOnly));
  // The recorded path equals the original, so neither $HOME nor the backticks were expanded. The 0
  // shows that the blanks did not break it into arguments.
  EXPECT_EQ(QString::fromUtf8(started.readAll()), program + "|0");
}

TEST_F(SettingsStorageTest, TheBuildFolderIsExportedOnTheStoresThreadWhenAskedFromAnother) {
  writeText(home() + "/engine/bin/vantorel_inference_engine", "");
  auto storage = open();
  storage->setLocalBuildPath("~/engine");
  // Setting the path above may already have touched the variable; with it unset, the value the
  // worker sees must come from its own call.
  qunsetenv("QEB_LOCAL_BUILD");
  QEventLoop loop;
  std::optional<QByteArray> seen;
  // The store lives on the test's thread, and the worker's call is to be carried out there. That
  // thread must therefore run its event loop meanwhile; joining the worker first could leave both
  // waiting for each other.
  std::thread worker([&] {
    storage->configureLocalBuildOverride();
    seen = qgetenv("QEB_LOCAL_BUILD");  // set before the call returned
    // Posted as an event, so it still takes effect if the worker finishes before loop.exec has
    // started; a direct quit at that moment would be lost.
    QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
  });
  loop.exec();
  // After the join the worker can no longer write to seen, so reading it here needs no lock.
  worker.join();
  ASSERT_TRUE(seen.has_value());
  EXPECT_EQ(QString::fromLocal8Bit(*seen), home() + "/engine");
}

}  // namespace
