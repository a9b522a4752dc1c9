#pragma once
// Watches one folder of a library and asks for a reload a quarter of a second after the last
// change, so a burst (a copy of many files, a save through a temporary file) gives one reload.
// GUI thread only.
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <optional>

class QFileSystemWatcher;

namespace kivo::library {

// Runs `work` once after `ms` on the GUI thread; the returned call cancels it if it has not run.
using Cancel = std::function<void()>;
using Scheduler = std::function<Cancel(int ms, std::function<void()> work)>;
// The real one: a single-shot timer owned by `owner`.
Scheduler timerScheduler(QObject* owner);

class FolderMonitor : public QObject {
  Q_OBJECT

 public:
  static constexpr int kReloadDelayMs = 250;

  explicit FolderMonitor(QObject* parent = nullptr);
  ~FolderMonitor() override;

  void setScheduler(Scheduler scheduler) { schedule_ = std::move(scheduler); }

  // Watches `path` (none: nothing). The same path still watched as the same folder changes
  // nothing, not even a pending reload; a folder removed or replaced at that path is watched anew.
  void configure(const std::optional<QString>& path);
  // Cancels the pending reload and the watch.
  void stop();
  // Restarts the quarter-second wait for a reload.
  void scheduleReload();

  [[nodiscard]] std::optional<QString> watchedPath() const { return path_; }
  [[nodiscard]] bool reloadPending() const { return static_cast<bool>(cancel_); }

 signals:
  // The wait after the last change is over: load the folder again.
  void reloadRequested();

 private:
  [[nodiscard]] bool stillWatching(const QString& path) const;

  Scheduler schedule_;
  Cancel cancel_;
  QFileSystemWatcher* watcher_ = nullptr;
  std::optional<QString> path_;
  quint64 device_ = 0;
  quint64 inode_ = 0;
};

}  // namespace kivo::library
