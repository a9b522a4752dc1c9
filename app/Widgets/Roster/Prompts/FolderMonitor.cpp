/*
 * Turns the change signals of one watched folder into a single delayed reload signal. configure
 * replaces the watch and records the folder's device and inode; each directory change then runs
 * scheduleReload, which cancels the waiting callback held in cancel_ and starts a new one.
 */
#include "Widgets/Roster/Prompts/FolderMonitor.h"

#include <sys/stat.h>

#include <QFile>
#include <QFileSystemWatcher>
#include <QTimer>

namespace kivo::library {

namespace {

// stat follows links, so a link to a folder gives the identity of the folder it leads to.
bool identity(const QString& path, quint64& device, quint64& inode) {
  struct stat st {};
  if (::stat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  device = static_cast<quint64>(st.st_dev);
  inode = static_cast<quint64>(st.st_ino);
  return true;
}

}  // namespace

Scheduler timerScheduler(QObject* owner) {
  return [owner](int ms, std::function<void()> work) -> Cancel {
    auto* timer = new QTimer(owner);
    timer->setSingleShot(true);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, work = std::move(work)] {
      timer->deleteLater();
      work();
    });
    timer->start(ms);
    // The timer may have fired and deleted itself already; the guard then makes a late cancel do
    // nothing.
    return [guard = QPointer<QTimer>(timer)] {
      if (!guard) return;
      guard->stop();
      guard->deleteLater();
    };
  };
}

FolderMonitor::FolderMonitor(QObject* parent) : QObject(parent), schedule_(timerScheduler(this)) {}

FolderMonitor::~FolderMonitor() { stop(); }

bool FolderMonitor::stillWatching(const QString& path) const {
  quint64 device = 0;
  quint64 inode = 0;
  return watcher_ && watcher_->directories().contains(path) && identity(path, device, inode) &&
         device == device_ && inode == inode_;
}

void FolderMonitor::configure(const std::optional<QString>& path) {
  if (path == path_ && (!path || stillWatching(*path))) return;
  stop();
  if (!path) return;
  quint64 device = 0;
  quint64 inode = 0;
  // A failure from here on leaves path_ empty, so the next configure with the same path tries
  // again.
  if (!identity(*path, device, inode)) return;
  auto* watcher = new QFileSystemWatcher(this);
  if (!watcher->addPath(*path)) {
    delete watcher;
    return;
  }
  connect(watcher, &QFileSystemWatcher::directoryChanged, this, &FolderMonitor::scheduleReload);
  watcher_ = watcher;
  path_ = path;
  device_ = device;
  inode_ = inode;
}

void FolderMonitor::stop() {
  if (cancel_) std::exchange(cancel_, nullptr)();
  delete std::exchange(watcher_, nullptr);
  path_.reset();
}

void FolderMonitor::scheduleReload() {
  if (cancel_) std::exchange(cancel_, nullptr)();
  cancel_ = schedule_(kReloadDelayMs, [this] {
    // Cleared before the signal, so a slot that schedules another reload keeps its new cancel
    // call.
    cancel_ = nullptr;
    emit reloadRequested();
  });
}

}  // namespace kivo::library
