#pragma once
// The application's start-up and shutdown around the core: the data root, the core object through
// the C interface, the start-up check, the callbacks and background jobs the shell relies on.
#include <QByteArray>
#include <QString>
#include <optional>
#include <string>

class QQmlEngine;

namespace kivo {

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
  // Stops the core (bounded), flushes the logs and ends the process with `code` without running
  // static destructors: the core object keeps its threads for the life of the process.
  [[noreturn]] static void terminate(int code);

  const DataRootChoice& dataRoot() const { return root_; }
  bool firstRun() const { return firstRun_; }

 private:
  bool runSmokeTest();
  void startRegistrySync();
  // Queues one sync on the global pool; after a success the first-launch sync (when asked) and a
  // roster refresh on the GUI thread.
  static void runRegistrySync(bool triggerFirstLaunchEvent);
  void initializeInference();
  void showInitFailureAlert(const QString& error);
  // "[Kivo] " + text on standard output.
  static void logLine(const QString& text);
  // The calling thread's last core error, or the fallback.
  static std::string lastErrorOr(const char* fallback);

  DataRootChoice root_;
  bool firstRun_ = false;
};

}  // namespace kivo
