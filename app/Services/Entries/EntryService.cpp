/*
 * Keeps a list of timeline entries in step with the core by reading it whole again after changes.
 * Notifications start a short timer, its timeout calls loadEntries, a pool thread runs the loader
 * and converts the summaries, and finish publishes the list back on the service's own thread. The
 * list, the timer and the generation counter are touched only on that thread, so they need no
 * lock. The worker shares just the promise and a copy of the loader with the service.
 */
#include "Services/Entries/EntryService.h"

#include <QPointer>
#include <QPromise>
#include <QFutureWatcher>
#include <QThreadPool>
#include <cstdio>
#include <memory>

#include "Environment/AppSingleton.h"
#include "Notifications/Notifications.h"
#include "Services/Glue/Core/Entries.h"
#include "Services/Glue/Core/GlueService.h"
#include "Services/Glue/Qt/GlueEvents.h"

namespace kivo {

QList<TimelineEntry> timelineEntriesFromSummaries(const std::vector<GlueService::GlueEntry>& summaries) {
  QList<TimelineEntry> out;
  out.reserve(static_cast<qsizetype>(summaries.size()));
  for (const auto& s : summaries) {
    // A summary that gives no entry is skipped, so the result can be shorter than the input.
    if (auto e = TimelineEntry::fromSummary(s)) out.push_back(std::move(*e));
  }
  return out;
}

EntryService::Summaries EntryService::readFromCore() {
  std::vector<std::string> types;
  for (const QString& t : TimelineEntry::timelineTypes()) types.push_back(t.toStdString());
  return GlueService::getEntrySummaries(types, 0, std::string("prefix"));
}

std::optional<QString> deleteEntryInCore(const QString& entryId) {
  const auto done = GlueService::deleteEntry(entryId.toStdString());
  if (done) return std::nullopt;
  return QString::fromStdString(done.error().text());
}

EntryService::EntryService(Loader loader, std::chrono::milliseconds coalesce, QObject* parent)
    : TimelineEntrySource(parent), loader_(std::move(loader)) {
  coalesce_.setSingleShot(true);
  coalesce_.setInterval(coalesce);
  connect(&coalesce_, &QTimer::timeout, this, &EntryService::loadEntries);
  auto* center = NotificationCenter::defaultCenter();
  for (const QString& name : {notification::kivoEntryCreated, notification::kivoEntryUpdated,
                              notification::kivoEntryDeleted}) {
    observerTokens_.push_back(center->addObserver(name, this, [this](const Notification&) { scheduleReload(); }));
  }
  // The command widget's Refresh: the timeline's entries are read again.
  observerTokens_.push_back(center->addObserver(notification::refreshGraph, this, [this](const Notification&) { scheduleReload(); }));
  // Runs after the observers are in place, so a change announced during the first load schedules
  // another one.
  loadEntries();
}

EntryService::~EntryService() {
  // The registered closures capture this object, so each token is given back before it goes away.
  for (int token : observerTokens_) NotificationCenter::defaultCenter()->removeObserver(token);
}

EntryService* EntryService::shared() {
  static EntryService* const service = adoptAppSingleton(new EntryService(readFromCore));
  return service;
}

QVariantList EntryService::timelineEntryValues() const {
  QVariantList out;
  out.reserve(entries_.size());
  for (const TimelineEntry& e : entries_) out.push_back(e.toVariantMap());
  return out;
}

void EntryService::scheduleReload() {
  // A burst of events (one tool call can touch many entries) gives one reload after it settles.
  if (!coalesce_.isActive()) coalesce_.start();
}

void EntryService::loadEntries() {
  // This load covers whatever a waiting timer would have fetched, so the timer is stopped to avoid
  // a second read.
  coalesce_.stop();
  const quint64 generation = ++generation_;
  using Outcome = std::optional<QList<TimelineEntry>>;
  auto promise = std::make_shared<QPromise<Outcome>>();
  // As a child of the service the watcher is destroyed with it, so a load that ends later calls
  // nothing. It is connected before setFuture() so that the finished signal cannot be missed.
  auto* watcher = new QFutureWatcher<Outcome>(this);
  connect(watcher, &QFutureWatcher<Outcome>::finished, this, [this, watcher, generation] {
    watcher->deleteLater();
    finish(generation, watcher->result());
  });
  watcher->setFuture(promise->future());
  // The task does not capture the service and may therefore outlive it.
  QThreadPool::globalInstance()->start([promise, loader = loader_] {
    promise->start();
    Summaries summaries = loader();
    if (summaries) {
      promise->addResult(Outcome(timelineEntriesFromSummaries(*summaries)));
    } else {
      GlueService::printLine("[EntryService] Failed to load entries: " + summaries.error().text());
      // An empty Outcome marks a failure, which differs from a successful load of zero entries.
      // Both branches add a result, since the watcher's result() needs one.
      promise->addResult(Outcome());
    }
    promise->finish();
  });
}

void EntryService::finish(quint64 generation, std::optional<QList<TimelineEntry>> entries) {
  // A load overtaken by a newer one read an older state of the core: drop it.
  if (generation != generation_ || !entries) return;
  entries_ = std::move(*entries);
  emit timelineEntriesChanged();
}

}  // namespace kivo
