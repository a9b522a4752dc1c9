#pragma once
// The application's one list of the timeline's entries. It loads every entry of the seven timeline
// kinds from the core and reloads the whole list whenever the core reports that an entry was
// created, updated or deleted.
#include <QList>
#include <QObject>
#include <QTimer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <chrono>
#include <functional>
#include <vector>

#include "Cockpit/WidgetSnapshotCoordinator.h"
#include "Models/TimelineEntry.h"
#include "Services/Glue/Core/GlueService.h"

class QQmlEngine;
class QJSEngine;

namespace kivo {

// It is the cockpit's source of timeline entry changes (timelineEntriesChanged), and QML's singleton
// `EntryService` (timelineEntries: one map per entry, see TimelineEntry::toVariantMap).
class EntryService : public cockpit::TimelineEntrySource {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON
  Q_PROPERTY(QVariantList timelineEntries READ timelineEntryValues NOTIFY timelineEntriesChanged)

 public:
  using Summaries = GlueService::Result<std::vector<GlueService::GlueEntry>>;
  // Reads the summaries; runs on a pool thread.
  using Loader = std::function<Summaries()>;

  // The facade's read: the seven kinds, no limit, "prefix" previews.
  static Summaries readFromCore();

  // Starts the first load at once. Entry events arriving within `coalesce` of each other give
  // one reload. Must be made on the GUI thread.
  // No argument-free constructor: QML (Qt 6.4) would make its own instance with it instead of
  // asking create() for the shared one.
  explicit EntryService(Loader loader,
                        std::chrono::milliseconds coalesce = std::chrono::milliseconds(100),
                        QObject* parent = nullptr);
  ~EntryService() override;

  // The application's service, made on first use (GUI thread).
  static EntryService* shared();
  static EntryService* create(QQmlEngine*, QJSEngine*) { return shared(); }

  // The current entries in the core's order (newest first); empty until the first load lands.
  const QList<TimelineEntry>& timelineEntries() const { return entries_; }
  QVariantList timelineEntryValues() const;

  // Starts a load now. Loads run off the GUI thread; only the newest one started publishes, and a
  // failed one keeps the list and logs.
  void loadEntries();

 private:
  void scheduleReload();
  void finish(quint64 generation, std::optional<QList<TimelineEntry>> entries);

  Loader loader_;
  QList<TimelineEntry> entries_;
  QTimer coalesce_{this};
  quint64 generation_ = 0;
  std::vector<int> observerTokens_;
};

// Deletes one entry in the core: none on success, else the core's error text (possibly empty).
// Safe from any thread.
std::optional<QString> deleteEntryInCore(const QString& entryId);

// Turns summaries into entries in the order received, leaving out those without a usable time.
QList<TimelineEntry> timelineEntriesFromSummaries(const std::vector<GlueService::GlueEntry>& summaries);

}  // namespace kivo
