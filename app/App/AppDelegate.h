#pragma once
// The application's behaviour around its main window and its process: one instance per data root
// (a later launch hands its files over and ends), snapshot files opened with the application, the
// screen the window was last on, what the close button does, the launch in full screen, and a
// relaunch that starts only once this process has gone.
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QStringList>
#include <expected>
#include <functional>
#include <optional>
#include <vector>

class QLocalServer;
class QScreen;
class QWindow;

namespace kivo {

class SettingsStorage;

// A listening instance of the application for one data root of one user, or the hand-over to it.
// Both ends talk only to a process of this user (the socket's peer credentials): the socket lies in
// a folder no other user can create or enter, and a peer of another uid is refused all the same.
class SingleInstance : public QObject {
  Q_OBJECT
 public:
  // The local socket's path for this user and data root (a digest of the root's absolute path), in
  // a folder of this user alone: $XDG_RUNTIME_DIR/kivo or, without a runtime folder,
  // <cache folder>/com.vantorel/kivo-instance (made 0700). A folder so deep that the socket's path
  // would not fit a socket address gives way to the next one, the last being
  // <temporary folder>/kivo-<uid>. The error says why the folder cannot be used (another user's, a
  // link, open to others, all too deep).
  static std::expected<QString, QString> serverName(const QString& dataRoot);
  // `name`: a socket path; empty: no hand-over and no listening.
  explicit SingleInstance(QString name, QObject* parent = nullptr);
  ~SingleInstance() override;
  // Foreign: the listener there is another user's process; it was told nothing.
  enum class HandOver { Handed, NoInstance, NoAnswer, Foreign };
  // Gives `files` (absolute paths) and an activation to the running instance. NoAnswer: one is
  // there but did not confirm (hung); it still holds the data root.
  HandOver handOver(const QStringList& files) const;
  // Takes the name (a stale socket of a crashed instance, or one of another user, is replaced).
  // False when it cannot.
  bool listen();
  void close();

 signals:
  // A later launch's files (possibly none); it also asks for the window to come forward.
  void launched(const QStringList& files);

 private:
  QString name_;
  QLocalServer* server_ = nullptr;
};

// The files among a launch's arguments: options are skipped, file URLs and relative paths made
// absolute against `workingDirectory`.
QStringList launchFiles(const QStringList& arguments, const QString& workingDirectory);
// The snapshot files among `paths`, in order: the extension is exactly "kivo" (".KIVO" is not one).
QStringList snapshotFiles(const QStringList& paths);

// What the main window's close button does.
enum class CloseAction { LeaveFullScreen, Minimize, Hide, Quit };
// Full screen is left first. With a tray, the window goes to the task bar when the user wants it
// there, else to the tray. Without a tray the application quits: a minimised window with nothing
// else to show it cannot be told apart from one that has gone, and it would run on unseen.
CloseAction closeAction(bool fullScreen, bool showInDock, bool trayAvailable);

// A screen as placement sees it: its stable number (none without a name, model or serial) and the
// area windows may take on it.
struct ScreenInfo {
  std::optional<int> number;
  QRect available;
};
// A stable number for a screen from its name, model and serial number (the same across runs and
// plug-ins); none when all three are empty.
std::optional<int> screenNumber(const QString& name, const QString& model, const QString& serial);
std::optional<int> screenNumber(const QScreen* screen);

// Where a new main window goes, given the saved screen number and the connected screens (the first
// is the default one): the saved screen's available area when it is connected, else the default
// screen's; `remember` is the number to store afterwards.
struct WindowPlacement {
  QRect frame;
  std::optional<int> remember;
};
WindowPlacement placeMainWindow(std::optional<int> savedNumber, const std::vector<ScreenInfo>& screens);

// Shows `window` in front, restored when minimised or hidden, and asks for the keyboard.
void bringWindowForward(QWindow* window);

// Starts the executable again with our arguments once this process has exited; the new process
// waits (bounded) for our pid before it opens anything. Never through a shell.
bool relaunchAfterExit(const QString& program, const QStringList& arguments);
// In a relaunched process: waits (bounded) until the process that started it has exited. Call first.
void waitForPreviousInstance();
// The environment variable that carries the previous instance's pid.
inline constexpr const char* kWaitForPidVariable = "KIVO_WAIT_FOR_PID";

// The application's delegate: launch, close and screen behaviour of the main window, snapshot files.
class AppDelegate : public QObject {
  Q_OBJECT
 public:
  // The questions and messages of a snapshot restore (message boxes in the application).
  struct Prompts {
    std::function<bool(const QString& fileName)> confirmRestore;  // true: "Restore"
    std::function<bool()> restoreComplete;                        // true: "Restart Now"
    std::function<void()> restoreFailed;
    std::function<void()> relaunchFailed;
  };
  // The restore itself (the core stages it for the next start); true on success. Runs off the GUI
  // thread.
  using Restore = std::function<bool(const QString& path)>;
  // The relaunch, which also ends this instance; false when the new instance could not start (the
  // application then stays open).
  using Relaunch = std::function<bool()>;

  AppDelegate(SettingsStorage* settings, QString userDefaultsPath, QObject* parent = nullptr);
  ~AppDelegate() override;

  void setPrompts(Prompts prompts) { prompts_ = std::move(prompts); }
  void setRestore(Restore restore) { restore_ = std::move(restore); }
  void setRelaunch(Relaunch relaunch) { relaunch_ = std::move(relaunch); }
  // Whether the close button may hide the window to a tray.
  void setTrayAvailable(bool available) { trayAvailable_ = available; }
  // What the close button calls to quit (without a tray); by default the application exits, as the
  // tray's Quit makes it.
  void setQuit(std::function<void()> quit) { quit_ = std::move(quit); }

  // The main window: placed, full screen once when the setting asks, screen changes remembered, the
  // close button handled.
  void attachMainWindow(QWindow* window);
  // Snapshot files opened with the application (others are ignored), one after the other.
  void openFiles(const QStringList& paths);
  // Brings the main window forward (restored when minimised).
  void activateMainWindow();
  // The close button's behaviour for `window`.
  void windowShouldClose(QWindow* window);

  static inline const QString lastScreenKey = QStringLiteral("kivo.window.lastScreenNumber");
  std::optional<int> savedScreenNumber() const;
  bool didApplyLaunchFullScreen() const { return didApplyLaunchFullScreen_; }
  bool restoreRunning() const { return restoring_; }

 signals:
  // A snapshot restore finished (the prompts have been answered).
  void restoreFinished(bool ok);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void rememberScreen(const QScreen* screen);
  void applyLaunchBehavior(QWindow* window);
  void restoreNext();

  SettingsStorage* settings_;
  QString defaultsPath_;
  QPointer<QWindow> window_;
  Prompts prompts_;
  Restore restore_;
  Relaunch relaunch_;
  bool trayAvailable_ = false;
  std::function<void()> quit_;
  bool didApplyLaunchFullScreen_ = false;
  bool restoring_ = false;
  QStringList pendingRestores_;
};

}  // namespace kivo
