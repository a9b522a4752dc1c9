// The terminal service: installed terminals found on a temporary search path, the preference, and
// the argv each fake terminal is started with.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "Attic/UserDefaults.h"
#include "Services/Terminal/TerminalService.h"
#include "event_wait.hpp"

namespace {

using kivo::TerminalService;
using kivo::TerminalType;

// Every path lies under dir_, and gtest builds a new fixture for each test, so a test starts with
// no fake terminal, no record and no stored preference. The bin directory does not exist until the
// first fake().
class Terminals : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.isValid()); }
  QString bin() const { return dir_.filePath("bin"); }
  QString defaults() const { return dir_.filePath("kivo.json"); }
  QString record(const QString& program) const { return dir_.filePath("record-" + program); }
  // A fake terminal: writes its arguments, each ended by a NUL, to record-<name>.
  void fake(const QString& program) {
    QDir().mkpath(bin());
    QFile f(QDir(bin()).filePath(program));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The script writes to a .tmp file and then renames it, so the record appears only once it is
    // complete; recorded() waits for nothing more than its existence. NUL is the separator because
    // the arguments themselves hold blanks, quotes and newlines.
    f.write(QStringLiteral("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\0' \"$a\"; done > '%1.tmp'\nmv '%1.tmp' '%1'\n")
                .arg(record(program))
                .toUtf8());
    f.close();
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  }
  QStringList recorded(const QString& program) {
    EXPECT_TRUE(kivo_test::waitFor([&] { return QFile::exists(record(program)); })) << program.toStdString();
    QFile f(record(program));
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    QStringList args = QString::fromUtf8(f.readAll()).split(QChar(0));
    // Each argument ends with a NUL, so splitting leaves an empty tail: "-e", NUL, "sh", NUL gives
    // "-e", "sh" and "". Only that tail is dropped; an empty argument would stay.
    args.removeLast();
    return args;
  }
  QTemporaryDir dir_;
};

TEST_F(Terminals, InstalledInOrderFromTheSearchPathOnly) {
  fake("xterm");
  fake("kitty");
  fake("konsole");
  QFile::setPermissions(QDir(bin()).filePath("konsole"), QFile::ReadOwner);  // not executable
  // Only the middle entry may contribute: the path also holds a relative directory and one that
  // does not exist.
  TerminalService service("relative:" + bin() + ":/nonexistent", defaults());
  EXPECT_EQ(service.installedTerminals(), (std::vector<TerminalType>{TerminalType::Xterm, TerminalType::Kitty}));
  EXPECT_EQ(service.installedTerminalList().size(), 2);
  EXPECT_EQ(service.installedTerminalList()[0].toMap()["displayName"].toString(), "XTerm");
}

TEST_F(Terminals, PreferenceTable) {
  struct Case {
    QStringList installed;
    std::optional<QString> stored;
    QString expected;
  };
  const Case cases[] = {
      {{}, std::nullopt, "Terminal"},
      {{"kitty", "xterm"}, std::nullopt, "Xterm"},  // first installed in the service's order
      {{"x-terminal-emulator", "kitty"}, std::nullopt, "Terminal"},
      {{"kitty"}, QString("iTerm2"), "Kitty"},       // names no terminal
      {{"kitty"}, QString("Konsole"), "Kitty"},      // not installed
      {{"kitty", "konsole"}, QString("Konsole"), "Konsole"},
      {{"kitty", "alacritty"}, QString("alacritty"), "Kitty"},  // raw values match exactly
  };
  for (const Case& c : cases) {
    // The rows share one directory, so terminals and the preference of the row before must go
    // first. The first row then runs with no bin directory at all and still expects a name,
    // "Terminal".
    QDir(bin()).removeRecursively();
    QFile::remove(defaults());
    for (const QString& p : c.installed) fake(p);
    // Written before the service is built, so the value can only reach it through the defaults
    // file.
    if (c.stored) kivo::openUserDefaults(defaults())->setValue("preferredTerminal", *c.stored);
    TerminalService service(bin(), defaults());
    EXPECT_EQ(service.preferredTerminalRaw(), c.expected) << c.installed.join(",").toStdString();
  }
  // Writing stores the raw value, installed or not; reading falls back while it is not installed.
  QDir(bin()).removeRecursively();
  fake("kitty");
  TerminalService service(bin(), defaults());
  service.setPreferredTerminal(TerminalType::Alacritty);
  EXPECT_EQ(kivo::openUserDefaults(defaults())->value("preferredTerminal").toString(), "Alacritty");
  EXPECT_EQ(service.preferredTerminalRaw(), "Kitty");  // kitty and alacritty: the first one
}

TEST_F(Terminals, EachTerminalStartsTheCommandAsOneArgumentOfSh) {
  // Quotes, backslashes, a substitution, backticks and a newline: one extra round of shell parsing
  // on the way would change this text, and the comparison with the record would fail.
  const QString command = "printf '%s\\n' \"it's\" \\\\ $(id -u) `x`\necho second line";
  struct Case {
    QString program;
    TerminalType type;
    QStringList before;  // the terminal's own arguments before the shell
  };
  const Case cases[] = {
      {"x-terminal-emulator", TerminalType::Terminal, {"-e"}},
      {"gnome-terminal", TerminalType::GnomeTerminal, {"--"}},
      {"konsole", TerminalType::Konsole, {"-e"}},
      {"xterm", TerminalType::Xterm, {"-e"}},
      {"kitty", TerminalType::Kitty, {}},
      {"alacritty", TerminalType::Alacritty, {"-e"}},
  };
  for (const Case& c : cases) fake(c.program);
  TerminalService service(bin(), defaults());
  for (const Case& c : cases) {
    ASSERT_TRUE(service.runCommand(command, c.type)) << c.program.toStdString();
    // For sh -c, the word after the script becomes $0 and the next one $1, so the second "sh" is a
    // name and the command reaches the wrapper as $1. Kitty takes the program without an option,
    // hence its empty list.
    EXPECT_EQ(recorded(c.program), (c.before + QStringList{"sh", "-c", kivo::terminalWrapperScript(), "sh", command}))
        << c.program.toStdString();
  }
  // The preferred terminal when none is named; a terminal that is not installed starts nothing.
  service.setPreferredTerminal(TerminalType::Kitty);
  // Without this, recorded() would find the record of the loop above at once and return the old
  // command instead of "true".
  QFile::remove(record("kitty"));
  EXPECT_TRUE(service.runCommandIn("true"));
  EXPECT_EQ(recorded("kitty").last(), "true");
  TerminalService none(dir_.filePath("empty"), defaults());
  EXPECT_FALSE(none.runCommand("true", TerminalType::Xterm));
}

TEST_F(Terminals, TheWrapperRunsTheCommandThenTheUsersShell) {
  const QString out = dir_.filePath("out");
  const QString shell = dir_.filePath("shell");
  {
    QFile f(shell);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QStringLiteral("#!/bin/sh\necho shell >> '%1'\n").arg(out).toUtf8());
    f.close();
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  }
  // printf repeats its format for each argument, giving a'b| then c\d| then e|, and the bare echo
  // ends the line. Both this and the fake shell append, so the file shows which ran first.
  const QString command = QStringLiteral("printf '%s|' \"a'b\" 'c\\d' \"$(echo e)\" >> '%1'\necho >> '%1'").arg(out);
  QProcess sh;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("SHELL", shell);
  sh.setProcessEnvironment(env);
  // The same argv the terminals receive, run directly, so the wrapper is tested without a
  // terminal. SHELL names the script above, which leaves one line and exits, letting the wrapper
  // finish.
  sh.start("sh", {"-c", kivo::terminalWrapperScript(), "sh", command});
  ASSERT_TRUE(sh.waitForFinished(30000));
  QFile f(out);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(QString::fromUtf8(f.readAll()), "a'b|c\\d|e|\nshell\n");
}

}  // namespace
