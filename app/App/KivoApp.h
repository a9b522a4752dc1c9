#pragma once
// The application's start-up and shutdown around the core: the data root, the core object through
// the C interface, the start-up check, the callbacks and background jobs the shell relies on.
#include <QByteArray>
#include <QString>
#include <optional>
#include <string>

class QQmlEngine;

namespace kivo::db::sync {
enum class SyncOccasion;
}

namespace kivo {

namespace GlueService {
struct Failure;
}

// The data root the process uses and whether KIVO_DATA_ROOT chose it.
struct DataRootChoice {
  QString path;
  bool overridden = false;
};
// KIVO_DATA_ROOT when it is set and not blank (trimmed, a leading "~" expanded to home), else
// home + "/Kivo".
DataRootChoice chooseDataRoot(const std::optional<QString>& environment, const QString& home);
// The same from this process's environment and user.
DataRootChoice dataRootFromEnvironment();

// The registry backend's key from the application's information dictionary (":/kivo/AppInfo.json");
// none when the dictionary, the key or a non-empty text is missing.
std::optional<QString> registryKeyFromInfo(const QByteArray& infoJson);

class KivoApp {
 public:
  // Starts the core on the data root and everything that hangs on it. False when the core could
  // not start: the error is logged, the alert queued (it ends the application) and nothing else
  // runs. A failed start-up check ends the process after the core is stopped.
  bool initializeGlue();
  // What the QML engine needs before the main window loads (widgets registered with the
  // cockpit's catalogue). Only after initializeGlue returned true.
  static void prepareEngine(QQmlEngine& engine);
  // SIGTERM and SIGINT quit the application's event loop (the normal quit path) instead of
  // killing the process under the core's threads. Call once, after the application object exists.
  static void quitOnStopSignals();
  // The quit path: hides the windows, stops the background jobs (running ones awaited, bounded),
  // the timer and the core (bounded), flushes the logs and ends the process with `code`.
  [[noreturn]] static void terminate(int code);
  // Starts this executable again with our options (not the files) once this process has exited.
  static bool relaunch();
  // Stops the registry sync's schedule, a run in progress awaited (bounded; also part of terminate).
  static void cancelBackgroundRegistrySyncTimer();

  const DataRootChoice& dataRoot() const { return root_; }
  bool firstRun() const { return firstRun_; }

 private:
  // Sends SIGTERM to every child process still running (after the core has stopped).
  static void endRemainingChildren();
  bool runSmokeTest();
  void startRegistrySync();
  // The core's schedule of registry syncs (the start-up ones, then the daily grid from now when
  // `daily`); a running one is replaced.
  static void startRegistrySchedule(bool firstRun, bool daily);
  // One sync through the core, on the schedule's thread, with its log line; true when it succeeded.
  static bool runRegistrySync(db::sync::SyncOccasion occasion);
  void initializeInference();
  void showInitFailureAlert(const QString& error);
  // Tells the user, in words, that the MCP server did not start and that the core keeps trying.
  void showMcpServerNotice(const GlueService::Failure& failure);
  // A warning the user sees without being stopped: `title` with `text` under it, and in the log.
  static void showNotice(const QString& title, const QString& text);
  // "[Kivo] " + text on standard output.
  static void logLine(const QString& text);
  // The calling thread's last core error, or the fallback.
  static std::string lastErrorOr(const char* fallback);

  static constexpr int kBackgroundJobsWaitMs = 5'000;
  DataRootChoice root_;
  bool firstRun_ = false;
};

}  // namespace kivo
