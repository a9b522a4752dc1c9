#pragma once
// The logic of the entry browser: one day's entries filtered by type, paged one at a time, read in
// full, copied, exported and deleted, and the graph nodes each entry is about. The view draws what
// this model says; the core is read and written off the GUI thread.
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <optional>

#include "Models/TimelineEntry.h"

class QQmlEngine;

namespace kivo {

// A graph node an entry is about, as its chip shows it.
struct AboutNode {
  QString id;
  QString name;
  QString kind;
  bool operator==(const AboutNode&) const = default;
};

// What the browser asks of the world. The three reads and the delete run inside runInBackground.
struct EntryBrowserServices {
  // The entry's whole content; none when the core holds no such entry or could not be read.
  std::function<std::optional<QString>(const QString& entryId)> fetchContent;
  // The nodes of the entry's outgoing "about" edges in edge order (twice when two edges reach one);
  // an edge whose node cannot be read gives none, a failed edge query gives an empty list.
  std::function<QList<AboutNode>(const QString& entryId)> fetchAboutNodes;
  // Deletes the entry in the core: none on success, else the core's error text.
  std::function<std::optional<QString>(const QString& entryId)> deleteEntry;
  // Asks where to save and writes the Markdown (GUI thread): none on success or cancel, else the error.
  std::function<std::optional<QString>(const TimelineEntry& entry, const QString& markdown)> exportMarkdown;
  // Runs a job off the GUI thread.
  std::function<void(std::function<void()>)> runInBackground;

  // The facade's reads and delete on the global thread pool, the save dialog for the export.
  static EntryBrowserServices fromCore();
};

class EntryBrowserModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  // From the overlay: {entries: [TimelineEntry maps], initialEntryId: text or null}.
  Q_PROPERTY(QVariantMap content READ content WRITE setContent NOTIFY contentChanged)
  // One row per filter, All first: {key, name, count, selected, type ("" for All)}.
  Q_PROPERTY(QVariantList filters READ filterRows NOTIFY stateChanged)
  Q_PROPERTY(bool hasCurrent READ hasCurrent NOTIFY stateChanged)
  // The current entry: {id, badge, type, title (absent when none or empty), date, author (absent
  // when none)}; empty without one.
  Q_PROPERTY(QVariantMap current READ currentValue NOTIFY stateChanged)
  Q_PROPERTY(QString contentMarkdown READ currentContentMarkdown NOTIFY stateChanged)
  // {id, name, kind} per node, in edge order.
  Q_PROPERTY(QVariantList aboutNodes READ aboutNodeRows NOTIFY stateChanged)
  // The pager: position (1-based; 0 with no entry) of count.
  Q_PROPERTY(int position READ position NOTIFY stateChanged)
  Q_PROPERTY(int count READ filteredCount NOTIFY stateChanged)
  Q_PROPERTY(bool canGoPrevious READ canGoPrevious NOTIFY stateChanged)
  Q_PROPERTY(bool canGoNext READ canGoNext NOTIFY stateChanged)
  // Delete asks first; while the core deletes, the entry stays on screen.
  Q_PROPERTY(bool confirmingDelete READ confirmingDelete NOTIFY stateChanged)
  Q_PROPERTY(bool deleting READ deleting NOTIFY stateChanged)
  // The last failed delete or export, shown in the action bar; empty when none.
  Q_PROPERTY(QString actionError READ actionError NOTIFY stateChanged)

 public:
  explicit EntryBrowserModel(QObject* parent = nullptr);
  explicit EntryBrowserModel(EntryBrowserServices services, QObject* parent = nullptr);

  // The first call shows the browser (selection reset, content and about nodes read); a later call
  // whose ids differ (in content or order) from the last brings back deleted entries and resets
  // the selection; one with the same ids changes nothing.
  void setEntries(QList<TimelineEntry> entries, std::optional<QString> initialEntryId);
  QVariantMap content() const { return content_; }
  void setContent(const QVariantMap& content);

  // The derived lists, computed afresh on every read.
  QList<TimelineEntry> sortedEntries() const;  // newest first, stable, deleted ones left out
  QStringList availableTypeFilters() const;
  QStringList filterKeys() const;  // "all", then "type-<type>"
  QList<TimelineEntry> filteredEntries() const;
  int safeSelectedIndex() const;
  std::optional<TimelineEntry> currentEntry() const;
  QString currentContentMarkdown() const;
  QString entriesSignature() const;
  int countFor(const QString& filterKey) const;
  QString selectedFilterKey() const;
  QList<AboutNode> aboutNodes() const { return aboutNodes_; }

  QVariantList filterRows() const;
  bool hasCurrent() const { return currentEntry().has_value(); }
  QVariantMap currentValue() const;
  QVariantList aboutNodeRows() const;
  int position() const;
  int filteredCount() const { return static_cast<int>(filteredEntries().size()); }
  bool canGoPrevious() const { return safeSelectedIndex() > 0; }
  bool canGoNext() const;
  bool confirmingDelete() const { return confirmingDelete_; }
  bool deleting() const { return !deletingId_.isEmpty(); }
  QString actionError() const { return actionError_; }

  // A filter row was chosen; the selected one changes nothing.
  Q_INVOKABLE void selectFilter(const QString& key);
  Q_INVOKABLE void goPrevious();
  Q_INVOKABLE void goNext();
  // Puts the content on screen on the clipboard.
  Q_INVOKABLE void copy();
  Q_INVOKABLE void exportMarkdown();
  // Delete: ask, then confirm (the core deletes off the GUI thread; the entry is hidden once it
  // did, or stays with the core's error shown) or cancel.
  Q_INVOKABLE void requestDelete();
  Q_INVOKABLE void confirmDelete();
  Q_INVOKABLE void cancelDelete();
  // A tap on the chip at `index`: the LifeMap focuses the node and the browser closes.
  Q_INVOKABLE void openNode(int index);

  // The palette colour (a name of Color.Kivo) of an entry type and of a node kind.
  Q_INVOKABLE static QString accentColorName(const QString& entryType);
  Q_INVOKABLE static QString nodeColorName(const QString& nodeKind);
  // "update" -> "Update": each word's first letter upper case, the rest lower case.
  static QString capitalized(const QString& text);
  // The header's date: "MMM d, yyyy 'at' h:mm a" in the application's locale and the system's
  // time zone (one formatter, made on first use).
  static QString formatDate(const QDateTime& date);

 signals:
  void contentChanged();
  void stateChanged();
  // The current entry, each time the selection is established or changes.
  void selectionChanged(const QString& entryId);
  // The browser is done: closed, its last entry deleted, or a node opened.
  void dismissRequested();

 private:
  void resetSelection();
  void notifySelection();
  void loadCurrentContent();
  void loadCurrentAboutNodes();
  // After the selection moved: tell, read the content, and read the about nodes when the current
  // entry is another one than `previousId`.
  void selectionMoved(const std::optional<QString>& previousId);
  void hideDeleted(const QString& id);
  // Runs `job` off the GUI thread and `apply` with its result on the GUI thread while this lives.
  template <typename T>
  void inBackground(std::function<T()> job, std::function<void(EntryBrowserModel*, T)> apply);

  EntryBrowserServices services_;
  QVariantMap content_;
  QList<TimelineEntry> entries_;
  std::optional<QString> initialEntryId_;
  bool shown_ = false;
  std::optional<QString> selectedType_;  // none: All
  int selectedIndex_ = 0;
  QHash<QString, QString> fullContentById_;
  QSet<QString> contentInFlight_;
  QList<AboutNode> aboutNodes_;
  quint64 aboutGeneration_ = 0;
  QSet<QString> deletedIds_;
  bool confirmingDelete_ = false;
  QString deletingId_;
  QString actionError_;
};

// Registers the browser's view as the overlay's entry browser. False (and a log line) when the view
// does not load.
bool registerEntryBrowser(QQmlEngine* engine);

}  // namespace kivo
