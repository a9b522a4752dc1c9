#pragma once
// The application's start-up and shutdown around the core: the data root, the core object through
// the C interface, the start-up check, the callbacks and background jobs the shell relies on.
#include <QByteArray>
#include <QString>
#include <optional>
#include <string>

class QQmlEngine;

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

// The daily registry sync's grid on the wall clock: points start + interval, start + 2 x interval, ...
// It is checked every `tick` (a monotonic timer stops while the computer sleeps): a point is due at
// the first check at or after it, unless that check comes later than two ticks after it (the point
// passed during sleep), which skips it. Each point is handled once.
class RegistrySyncGrid {
 public:
  RegistrySyncGrid(qint64 startMs, qint64 intervalMs, qint64 tickMs)
      : start_(startMs), interval_(intervalMs), tick_(tickMs), handled_(startMs) {}
  // Whether a sync runs at this check, wall-clock time `nowMs`.
  bool check(qint64 nowMs);
  // How long until the next check: the tick, or less when the next point comes sooner.
  qint64 msUntilNextCheck(qint64 nowMs) const;

 private:
  qint64 start_;
  qint64 interval_;
  qint64 tick_;
  qint64 handled_;  // the latest point handled (synced or skipped)
};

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
  // Stops the 24-hour registry sync (also part of terminate).
  static void cancelBackgroundRegistrySyncTimer();

  const DataRootChoice& dataRoot() const { return root_; }
  bool firstRun() const { return firstRun_; }

 private:
  // Sends SIGTERM to every child process still running (after the core has stopped).
  static void endRemainingChildren();
  bool runSmokeTest();
  void startRegistrySync();
  // Queues one sync on the global pool; after a success the first-launch sync (when asked) and a
  // roster refresh on the GUI thread.
  static void runRegistrySync(bool triggerFirstLaunchEvent);
  // The 24-hour grid from now; a running one is replaced.
  static void startBackgroundRegistrySyncTimer();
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
