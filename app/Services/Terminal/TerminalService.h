#pragma once
// The terminal applications agent sessions open in: which of the supported ones are installed
// (found on PATH once, when the service is made), the user's choice (user defaults key
// "preferredTerminal", the terminal's raw value), and opening a command in a new window.
//
// A command is started by argv, never typed or spliced into shell text: the terminal runs
// `sh -c <fixed script> sh <command>`, and the fixed script runs the command (one argument) with
// sh, then the user's shell, so the window stays open.
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <optional>

class QJSEngine;
class QQmlEngine;

namespace kivo {

enum class TerminalType { Terminal, GnomeTerminal, Konsole, Xterm, Kitty, Alacritty };

struct TerminalInfo {
  TerminalType type;
  QString rawValue;     // stored and matched exactly
  QString displayName;  // shown
  QString program;      // looked up on PATH
};

// All supported terminals in their order.
const std::vector<TerminalInfo>& allTerminals();
const TerminalInfo& terminalInfo(TerminalType type);
std::optional<TerminalType> terminalFromRawValue(const QString& raw);
// The argv (program first) that opens `command` in `terminal` whose program is `programPath`.
QStringList terminalArguments(TerminalType terminal, const QString& programPath, const QString& command);
// The fixed script every terminal runs: "$1" with sh, then the user's shell.
QString terminalWrapperScript();

class TerminalService : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON

  // {rawValue, displayName} of each installed terminal, in order.
  Q_PROPERTY(QVariantList installedTerminals READ installedTerminalList CONSTANT)
  Q_PROPERTY(QString preferredTerminal READ preferredTerminalRaw WRITE setPreferredTerminalRaw NOTIFY
                 preferredTerminalChanged)

 public:
  // Finds the installed terminals along `searchPath` (PATH's syntax); the preference lives in the
  // user defaults file `defaultsPath` (empty: the standard one).
  TerminalService(const QString& searchPath, const QString& defaultsPath, QObject* parent = nullptr);

  static TerminalService* shared();
  static TerminalService* create(QQmlEngine*, QJSEngine*);

  const std::vector<TerminalType>& installedTerminals() const { return installed_; }
  QVariantList installedTerminalList() const;
  // The stored choice when it names an installed terminal, else the default.
  TerminalType preferredTerminal() const;
  void setPreferredTerminal(TerminalType terminal);
  QString preferredTerminalRaw() const { return terminalInfo(preferredTerminal()).rawValue; }
  void setPreferredTerminalRaw(const QString& raw);
  // "Terminal" when installed, else the first installed, else "Terminal".
  TerminalType defaultTerminal() const;

  // Opens the command in `terminal` (or the preferred one); true once the terminal started.
  bool runCommand(const QString& command, std::optional<TerminalType> terminal = std::nullopt);
  Q_INVOKABLE bool runCommandIn(const QString& command, const QString& terminalRaw = {});

 signals:
  void preferredTerminalChanged();

 private:
  QString defaultsPath_;
  std::vector<TerminalType> installed_;
  QHash<int, QString> programPaths_;
};

}  // namespace kivo
