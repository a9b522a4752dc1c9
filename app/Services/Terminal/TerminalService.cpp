/*
 * Finds the supported terminals on a search path, keeps the user's preferred one and starts
 * commands in them. The constructor fills the installed list and the program paths together, and
 * the later methods rely on those without searching again. The preference is not held in memory
 * but read from the user defaults at each call. To run a command, the service picks a terminal,
 * looks up its path, builds the argv and starts it detached.
 */
#include "Services/Terminal/TerminalService.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QQmlEngine>
#include <QSettings>
#include <cstdio>

#include "Attic/UserDefaults.h"

namespace kivo {

namespace {
const QString kPreferenceKey = QStringLiteral("preferredTerminal");
}

const std::vector<TerminalInfo>& allTerminals() {
  // The rows must stay in the order of the TerminalType enumerators, one each, because
  // terminalInfo uses the enum value as an unchecked index.
  static const std::vector<TerminalInfo> all{
      {TerminalType::Terminal, QStringLiteral("Terminal"), QStringLiteral("Terminal"), QStringLiteral("x-terminal-emulator")},
      {TerminalType::GnomeTerminal, QStringLiteral("GnomeTerminal"), QStringLiteral("GNOME Terminal"),
       QStringLiteral("gnome-terminal")},
      {TerminalType::Konsole, QStringLiteral("Konsole"), QStringLiteral("Konsole"), QStringLiteral("konsole")},
      {TerminalType::Xterm, QStringLiteral("Xterm"), QStringLiteral("XTerm"), QStringLiteral("xterm")},
      {TerminalType::Kitty, QStringLiteral("Kitty"), QStringLiteral("Kitty"), QStringLiteral("kitty")},
      {TerminalType::Alacritty, QStringLiteral("Alacritty"), QStringLiteral("Alacritty"), QStringLiteral("alacritty")},
  };
  return all;
}

const TerminalInfo& terminalInfo(TerminalType type) { return allTerminals()[static_cast<size_t>(type)]; }

std::optional<TerminalType> terminalFromRawValue(const QString& raw) {
  for (const auto& t : allTerminals())
    if (t.rawValue == raw) return t.type;
  return std::nullopt;
}

// The semicolon lets the user's shell follow even when the command fails, and an exit inside the
// command ends only the inner sh. An unset or empty SHELL falls back to /bin/sh.
QString terminalWrapperScript() { return QStringLiteral("sh -c \"$1\"; exec \"${SHELL:-/bin/sh}\""); }

QStringList terminalArguments(TerminalType terminal, const QString& programPath, const QString& command) {
  // The second "sh" fills $0, so the command lands in $1 as one argument, spaces and quotes
  // included. Without it the command would become $0 and the script would run an empty $1.
  const QStringList shell{QStringLiteral("sh"), QStringLiteral("-c"), terminalWrapperScript(), QStringLiteral("sh"), command};
  switch (terminal) {
    // The terminals differ in how they take a program to run: after "--", directly, or after "-e".
    // For xterm in /usr/bin the result is /usr/bin/xterm -e sh -c, then the script, sh and the
    // command.
    case TerminalType::GnomeTerminal: return QStringList{programPath, QStringLiteral("--")} + shell;
    case TerminalType::Kitty: return QStringList{programPath} + shell;
    case TerminalType::Terminal:
    case TerminalType::Konsole:
    case TerminalType::Xterm:
    case TerminalType::Alacritty: break;
  }
  return QStringList{programPath, QStringLiteral("-e")} + shell;
}

TerminalService::TerminalService(const QString& searchPath, const QString& defaultsPath, QObject* parent)
    : QObject(parent), defaultsPath_(defaultsPath) {
  const QStringList dirs = searchPath.split(QLatin1Char(':'), Qt::SkipEmptyParts);
  for (const auto& t : allTerminals()) {
    for (const QString& dir : dirs) {
      // Relative entries are skipped, so the result does not depend on the working directory.
      if (!QDir::isAbsolutePath(dir)) continue;
      const QFileInfo file(QDir(dir).filePath(t.program));
      if (file.isFile() && file.isExecutable()) {
        installed_.push_back(t.type);
        programPaths_.insert(static_cast<int>(t.type), file.filePath());
        // The first directory that has the program wins, as in a shell's lookup, and each terminal
        // is listed once.
        break;
      }
    }
  }
}

TerminalService* TerminalService::shared() {
  static TerminalService* service = new TerminalService(qEnvironmentVariable("PATH"), {});
  return service;
}

TerminalService* TerminalService::create(QQmlEngine*, QJSEngine*) {
  TerminalService* s = shared();
  // Without this the QML engine could take ownership of the instance that C++ callers also use,
  // and delete it.
  QQmlEngine::setObjectOwnership(s, QQmlEngine::CppOwnership);
  return s;
}

QVariantList TerminalService::installedTerminalList() const {
  QVariantList out;
  for (TerminalType t : installed_)
    out.append(QVariantMap{{QStringLiteral("rawValue"), terminalInfo(t).rawValue},
                           {QStringLiteral("displayName"), terminalInfo(t).displayName}});
  return out;
}

TerminalType TerminalService::defaultTerminal() const {
  if (std::find(installed_.begin(), installed_.end(), TerminalType::Terminal) != installed_.end())
    return TerminalType::Terminal;
  // With nothing installed this still names a terminal, but it has no program path, so runCommand
  // returns false for it.
  return installed_.empty() ? TerminalType::Terminal : installed_.front();
}

TerminalType TerminalService::preferredTerminal() const {
  const auto defaults = openUserDefaults(defaultsPath_);
  const QVariant stored = defaults->value(kPreferenceKey);
  // A stored terminal that is not installed is passed over but not erased, so the choice counts
  // again once a later service finds it.
  if (stored.typeId() == QMetaType::QString) {
    if (const auto t = terminalFromRawValue(stored.toString());
        t && std::find(installed_.begin(), installed_.end(), *t) != installed_.end())
      return *t;
  }
  return defaultTerminal();
}

void TerminalService::setPreferredTerminal(TerminalType terminal) {
  {
    // The inner block releases the defaults before the signal, so a slot that reads the preference
    // back finds the new value already written.
    const auto defaults = openUserDefaults(defaultsPath_);
    defaults->setValue(kPreferenceKey, terminalInfo(terminal).rawValue);
    defaults->sync();
  }
  emit preferredTerminalChanged();
}

void TerminalService::setPreferredTerminalRaw(const QString& raw) {
  // An unknown raw value changes nothing and emits nothing.
  if (const auto t = terminalFromRawValue(raw)) setPreferredTerminal(*t);
}

bool TerminalService::runCommand(const QString& command, std::optional<TerminalType> terminal) {
  const TerminalType t = terminal.value_or(preferredTerminal());
  // A terminal asked for explicitly but not installed fails here; there is no fallback to the
  // preferred one.
  const QString program = programPaths_.value(static_cast<int>(t));
  if (program.isEmpty()) {
    std::printf("[TerminalService] %s is not installed\n", qPrintable(terminalInfo(t).displayName));
    std::fflush(stdout);
    return false;
  }
  QStringList argv = terminalArguments(t, program, command);
  const QString exe = argv.takeFirst();
  // Success means only that the terminal process started; how the command itself ends is not
  // reported.
  if (!QProcess::startDetached(exe, argv)) {
    std::printf("[TerminalService] Failed to start %s\n", qPrintable(exe));
    std::fflush(stdout);
    return false;
  }
  return true;
}

bool TerminalService::runCommandIn(const QString& command, const QString& terminalRaw) {
  // An unknown raw value gives no terminal, just like an empty one, so both use the preferred
  // terminal.
  return runCommand(command, terminalRaw.isEmpty() ? std::nullopt : terminalFromRawValue(terminalRaw));
}

}  // namespace kivo
