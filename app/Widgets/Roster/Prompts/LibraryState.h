#pragma once
// What a library view (prompts or skills) keeps: the last scan, the search, the status line of
// deletes and imports, the known import sources, and the folder watch that keeps the list current.
// Scans, source counts and deletes run on a worker; of overlapping scans (and counts) only the
// newest is applied. GUI thread only.
#include <QObject>
#include <QThreadPool>
#include <QVariantList>
#include <optional>

#include "Widgets/Roster/Prompts/FolderMonitor.h"
#include "Widgets/Roster/Prompts/LibraryFiles.h"

namespace kivo::library {

// A library's own parts: the plural noun of its texts ("prompts", "skills"), its folder in a data
// root, its scan and its count of the known sources. Each may run on a worker.
struct LibraryKind {
  QString pluralNoun;
  std::function<QString(const QString& dataRoot)> folder;
  std::function<ScanResult(const QString& dataRoot)> scan;
  std::function<QList<ImportSource>(const QString& dataRoot)> countSources;
};

class LibraryState : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString searchText READ searchText WRITE setSearchText NOTIFY searchTextChanged)
  // Every scanned entry ({id, name, description}); `count` is their number.
  Q_PROPERTY(QVariantList entries READ entryList NOTIFY entriesChanged)
  Q_PROPERTY(int count READ count NOTIFY entriesChanged)
  // The entries the search lets through, in list order.
  Q_PROPERTY(QVariantList visibleEntries READ visibleList NOTIFY visibleChanged)
  Q_PROPERTY(QString emptyStateText READ emptyStateText NOTIFY visibleChanged)
  // The outcome of the last delete or import; empty when none. Cleared 5 s after its last change.
  Q_PROPERTY(QString statusMessage READ statusMessage NOTIFY statusMessageChanged)
  // Known sources with new items: {name, path, count}.
  Q_PROPERTY(QVariantList importSources READ importSourceList NOTIFY importSourcesChanged)

 public:
  static constexpr int kStatusDismissMs = 5000;

  LibraryState(LibraryKind kind, QObject* parent);
  ~LibraryState() override;

  // Replaces the timers of the reload wait and the status dismissal (tests).
  void setScheduler(const Scheduler& scheduler);

  [[nodiscard]] QString searchText() const { return search_text_; }
  void setSearchText(const QString& text);
  [[nodiscard]] QList<LibraryEntry> visibleEntries() const { return filterEntries(entries_, search_text_); }
  [[nodiscard]] int count() const { return static_cast<int>(entries_.size()); }
  [[nodiscard]] QString emptyStateText() const;
  [[nodiscard]] QString statusMessage() const { return status_.value_or(QString()); }
  [[nodiscard]] FolderMonitor& monitor() { return monitor_; }
  // How many scans have been applied (tests).
  [[nodiscard]] int loadsApplied() const { return loads_applied_; }

  // The view appears: load now. It disappears: stop watching (the lists stay).
  Q_INVOKABLE void appear() { load(); }
  Q_INVOKABLE void disappear() { monitor_.stop(); }
  // The window became active: catch up after the usual wait.
  Q_INVOKABLE void windowActivated() { monitor_.scheduleReload(); }
  // Scans on a worker, then applies the list, watches the scan's folder and recounts the sources.
  Q_INVOKABLE void load();
  // Removes the entry with this id from the library folder on a worker, then says how it went in
  // the status line and loads again.
  Q_INVOKABLE void deleteEntry(const QString& id);

  void setStatusMessage(const std::optional<QString>& message);

 signals:
  void searchTextChanged();
  void entriesChanged();
  void visibleChanged();
  void statusMessageChanged();
  void importSourcesChanged();

 protected:
  // Runs `work` on this state's worker and hands its text to `done` on the GUI thread (dropped
  // when the state is gone by then).
  void runThenApply(std::function<QString()> work, std::function<void(const QString&)> done);

 private:
  [[nodiscard]] QVariantList entryList() const;
  [[nodiscard]] QVariantList visibleList() const;
  [[nodiscard]] QVariantList importSourceList() const;
  void refreshImportSources();

  LibraryKind kind_;
  FolderMonitor monitor_;
  Scheduler schedule_;
  Cancel cancel_dismiss_;
  QString search_text_;
  QList<LibraryEntry> entries_;
  QList<ImportSource> sources_;
  std::optional<QString> status_;
  quint64 scan_generation_ = 0;
  quint64 count_generation_ = 0;
  int loads_applied_ = 0;
};

}  // namespace kivo::library
