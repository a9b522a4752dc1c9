/*
 * Drives the entry browser: it holds a list of entries, a type filter, a position and the state of
 * a deletion, and gives QML rows and maps made from them. The visible list is not stored but
 * derived from entries_, deletedIds_ and selectedType_ on each call, and selectedIndex_ counts in
 * that derived list. Changes of position or filter end in selectionMoved, which announces the
 * entry and loads what it lacks. Slow reads and deletions go through inBackground, whose results
 * come back on the GUI thread, possibly after the selection has moved on, so each result is
 * checked against the current state before it is applied.
 */
#include "Timeline/EntryBrowser/EntryBrowserModel.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QThreadPool>
#include <algorithm>
#include <cstdio>

#include "Cockpit/OverlayLayer/OverlayController.h"
#include "Models/DateFormatter.h"
#include "Services/Entries/EntryExport.h"
#include "Services/Entries/EntryService.h"
#include "Services/Glue/Core/Entries.h"
#include "Services/Glue/Core/Graph.h"
#include "Widgets/Core/HUDState.h"

namespace kivo {

namespace {

const QString allKey = QStringLiteral("all");
const QString typePrefix = QStringLiteral("type-");

// A type gives "type-note", no type gives "all". The prefix keeps a type that happened to be
// called "all" apart from the All filter.
QString keyOf(const std::optional<QString>& type) { return type ? typePrefix + *type : allKey; }

}  // namespace

EntryBrowserServices EntryBrowserServices::fromCore() {
  EntryBrowserServices s;
  s.fetchContent = [](const QString& id) -> std::optional<QString> {
    const auto entry = GlueService::getEntry(id.toStdString());
    // A failed call and an entry that does not exist both come back as no content, which
    // loadCurrentContent takes as a failed read.
    if (!entry || !*entry) return std::nullopt;
    return QString::fromStdString((*entry)->content);
  };
  // Makes one call for the edges and one more per edge, so it belongs off the GUI thread. Failed
  // edges give an empty list, and a node that cannot be read is left out while the others stay.
  s.fetchAboutNodes = [](const QString& id) {
    QList<AboutNode> nodes;
    const auto edges = GlueService::getNodeEdges(id.toStdString(), "from", std::string("about"));
    if (!edges) return nodes;
    for (const auto& edge : *edges) {
      const auto node = GlueService::getNode(edge.to_id());
      if (node && *node) {
        nodes.push_back({QString::fromStdString((*node)->id()), QString::fromStdString((*node)->name()),
                         QString::fromStdString((*node)->kind())});
      }
    }
    return nodes;
  };
  s.deleteEntry = deleteEntryInCore;
  s.exportMarkdown = [](const TimelineEntry& entry, const QString& markdown) {
    return exportEntryMarkdown(entry, markdown);
  };
  // Jobs on the pool can overlap and finish in a different order from the one they were started
  // in; the apply steps must allow for that.
  s.runInBackground = [](std::function<void()> job) { QThreadPool::globalInstance()->start(std::move(job)); };
  return s;
}

EntryBrowserModel::EntryBrowserModel(QObject* parent) : EntryBrowserModel(EntryBrowserServices::fromCore(), parent) {}

EntryBrowserModel::EntryBrowserModel(EntryBrowserServices services, QObject* parent)
    : QObject(parent), services_(std::move(services)) {}

// Runs job wherever the service puts it, then apply on the GUI thread. The job must not touch the
// model: callers give it copies of the service function and the id, and reach the model only
// through the pointer handed to apply.
template <typename T>
void EntryBrowserModel::inBackground(std::function<T()> job, std::function<void(EntryBrowserModel*, T)> apply) {
  // The result is posted to the application object and not to the model, because the model may be
  // destroyed while the job runs and the worker could not tell.
  QPointer<EntryBrowserModel> self(this);
  services_.runInBackground([job = std::move(job), apply = std::move(apply), self]() mutable {
    T result = job();
    // The pointer is read on the GUI thread only, where the model lives and dies.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [self, apply = std::move(apply), result = std::move(result)]() mutable {
          // When the model is gone the result is dropped; the job itself has still run to its end,
          // so a deletion stays done.
          if (self) apply(self.data(), std::move(result));
        },
        Qt::QueuedConnection);
  });
}

void EntryBrowserModel::setContent(const QVariantMap& content) {
  content_ = content;
  QList<TimelineEntry> entries;
  for (const QVariant& item : content.value(QStringLiteral("entries")).toList()) {
    // Maps that do not convert to an entry are left out, and the rest are still shown.
    if (auto entry = TimelineEntry::fromVariantMap(item.toMap())) entries.push_back(std::move(*entry));
  }
  const QVariant initial = content.value(QStringLiteral("initialEntryId"));
  std::optional<QString> initialId;
  if (initial.isValid() && !initial.isNull()) initialId = initial.toString();
  // Sent before setEntries, so a listener that reads the selection here still sees the previous
  // list.
  emit contentChanged();
  setEntries(std::move(entries), std::move(initialId));
}

void EntryBrowserModel::setEntries(QList<TimelineEntry> entries, std::optional<QString> initialEntryId) {
  // Must be taken before entries_ is replaced, as it is computed from that list.
  const QString oldSignature = entriesSignature();
  entries_ = std::move(entries);
  initialEntryId_ = std::move(initialEntryId);
  // The same ids in the same order keep the filter, position and deletions, while entries_ already
  // holds the new values. shown_ lets the first list through even when it is empty, since its
  // signature would equal that of the empty starting list.
  if (shown_ && entriesSignature() == oldSignature) return;
  // A new list (or the first): deletions of this browser are forgotten, the cached contents kept.
  if (shown_) deletedIds_.clear();
  shown_ = true;
  // The selection is settled first because both loads work on the current entry.
  resetSelection();
  loadCurrentContent();
  loadCurrentAboutNodes();
  emit stateChanged();
}

// The surviving entries, newest first; entries with equal timestamps keep the order they were
// given in, so positions do not jump between calls.
QList<TimelineEntry> EntryBrowserModel::sortedEntries() const {
  QList<TimelineEntry> out;
  for (const TimelineEntry& e : entries_) {
    if (!deletedIds_.contains(e.id)) out.push_back(e);
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const TimelineEntry& a, const TimelineEntry& b) { return a.timestamp > b.timestamp; });
  return out;
}

// The order is that of timelineTypes(), not of the entries. An entry of a type outside that list
// gets no filter of its own but still appears under All.
QStringList EntryBrowserModel::availableTypeFilters() const {
  const QList<TimelineEntry> sorted = sortedEntries();
  QStringList out;
  for (const QString& type : TimelineEntry::timelineTypes()) {
    if (std::any_of(sorted.begin(), sorted.end(), [&](const TimelineEntry& e) { return e.entryType == type; }))
      out.push_back(type);
  }
  return out;
}

QStringList EntryBrowserModel::filterKeys() const {
  QStringList keys{allKey};
  for (const QString& type : availableTypeFilters()) keys.push_back(typePrefix + type);
  return keys;
}

QList<TimelineEntry> EntryBrowserModel::filteredEntries() const {
  QList<TimelineEntry> sorted = sortedEntries();
  if (!selectedType_) return sorted;
  sorted.removeIf([this](const TimelineEntry& e) { return e.entryType != *selectedType_; });
  return sorted;
}

// selectedIndex_ may lie beyond a list that has shrunk: 4 in a list of 3 gives 2. Zero is also the
// answer for an empty list, where the clamp would have an upper bound of -1, so callers that need
// an entry must check for emptiness themselves.
int EntryBrowserModel::safeSelectedIndex() const {
  const auto count = static_cast<int>(filteredEntries().size());
  return count == 0 ? 0 : std::clamp(selectedIndex_, 0, count - 1);
}

std::optional<TimelineEntry> EntryBrowserModel::currentEntry() const {
  const QList<TimelineEntry> filtered = filteredEntries();
  if (filtered.isEmpty()) return std::nullopt;
  return filtered.at(safeSelectedIndex());
}

// The preview stands in until the full content has been read, and stays if that read fails.
QString EntryBrowserModel::currentContentMarkdown() const {
  const auto current = currentEntry();
  if (!current) return {};
  return fullContentById_.value(current->id, current->preview);
}

// Built from entries_ without regard to deletedIds_, so deleting an entry here does not make the
// same incoming list look new.
QString EntryBrowserModel::entriesSignature() const {
  QStringList ids;
  ids.reserve(entries_.size());
  for (const TimelineEntry& e : entries_) ids.push_back(e.id);
  return ids.join(u'|');
}

// Counts over the surviving entries whatever filter is selected, so the numbers stay put when the
// user switches. For "type-note" the first five characters are cut off and "note" is compared.
int EntryBrowserModel::countFor(const QString& filterKey) const {
  const QList<TimelineEntry> sorted = sortedEntries();
  if (filterKey == allKey) return static_cast<int>(sorted.size());
  const QString type = filterKey.mid(typePrefix.size());
  return static_cast<int>(
      std::count_if(sorted.begin(), sorted.end(), [&](const TimelineEntry& e) { return e.entryType == type; }));
}

QString EntryBrowserModel::selectedFilterKey() const { return keyOf(selectedType_); }

QVariantList EntryBrowserModel::filterRows() const {
  QVariantList rows;
  const QString selected = selectedFilterKey();
  for (const QString& key : filterKeys()) {
    const QString type = key == allKey ? QString() : key.mid(typePrefix.size());
    rows.push_back(QVariantMap{{QStringLiteral("key"), key},
                               {QStringLiteral("type"), type},
                               {QStringLiteral("name"), key == allKey ? QStringLiteral("All") : capitalized(type)},
                               {QStringLiteral("count"), countFor(key)},
                               {QStringLiteral("selected"), key == selected}});
  }
  return rows;
}

// Empty when there is no current entry. The title key is missing for an absent or empty title, the
// author key only for an absent author.
QVariantMap EntryBrowserModel::currentValue() const {
  const auto current = currentEntry();
  if (!current) return {};
  QVariantMap map{{QStringLiteral("id"), current->id},
                  {QStringLiteral("type"), current->entryType},
                  {QStringLiteral("badge"), current->entryType.toUpper()},
                  {QStringLiteral("date"), formatDate(current->timestamp)}};
  if (current->title && !current->title->isEmpty()) map.insert(QStringLiteral("title"), *current->title);
  if (current->author) map.insert(QStringLiteral("author"), *current->author);
  return map;
}

QVariantList EntryBrowserModel::aboutNodeRows() const {
  QVariantList rows;
  for (const AboutNode& n : aboutNodes_) {
    rows.push_back(QVariantMap{
        {QStringLiteral("id"), n.id}, {QStringLiteral("name"), n.name}, {QStringLiteral("kind"), n.kind}});
  }
  return rows;
}

// Counted from 1 for display; 0 means the list is empty.
int EntryBrowserModel::position() const { return filteredEntries().isEmpty() ? 0 : safeSelectedIndex() + 1; }

bool EntryBrowserModel::canGoNext() const {
  const auto count = static_cast<int>(filteredEntries().size());
  return count > 0 && safeSelectedIndex() < count - 1;
}

void EntryBrowserModel::resetSelection() {
  // With the filter cleared first, the filtered list equals the sorted one, so an index found in
  // sortedEntries() is valid as selectedIndex_.
  selectedType_.reset();
  selectedIndex_ = 0;
  if (initialEntryId_) {
    const QList<TimelineEntry> sorted = sortedEntries();
    const auto it = std::find_if(sorted.begin(), sorted.end(),
                                 [this](const TimelineEntry& e) { return e.id == *initialEntryId_; });
    // An id that is not in the list leaves the position at 0, the newest entry.
    if (it != sorted.end()) selectedIndex_ = static_cast<int>(it - sorted.begin());
  }
  notifySelection();
}

void EntryBrowserModel::notifySelection() {
  if (const auto current = currentEntry()) emit selectionChanged(current->id);
}

// The common end of a change of filter or position. The caller reads previousId before changing
// anything, since currentEntry() gives the new entry afterwards.
void EntryBrowserModel::selectionMoved(const std::optional<QString>& previousId) {
  // A confirmation belongs to the entry it was asked for; left standing, it would let
  // confirmDelete act on the entry moved to.
  confirmingDelete_ = false;
  notifySelection();
  loadCurrentContent();
  const auto current = currentEntry();
  // The entry can stay the same while the filter changes, for example from All to the type of the
  // newest entry; its nodes are then not read again.
  if ((current ? std::optional(current->id) : std::nullopt) != previousId) loadCurrentAboutNodes();
  emit stateChanged();
}

void EntryBrowserModel::loadCurrentContent() {
  const auto current = currentEntry();
  // The in-flight set stops a second read when the user leaves an entry and returns before the
  // first read has finished.
  if (!current || fullContentById_.contains(current->id) || contentInFlight_.contains(current->id)) return;
  const QString id = current->id;
  contentInFlight_.insert(id);
  inBackground<std::optional<QString>>(
      [fetch = services_.fetchContent, id] { return fetch(id); },
      [id](EntryBrowserModel* self, std::optional<QString> content) {
        // Removed before the failure check; otherwise a failed id would stay in flight and the
        // guard above would block later reads of it.
        self->contentInFlight_.remove(id);
        // Kept by id whatever is current now; nothing is kept when the read failed, so the next
        // visit reads again.
        if (!content || self->deletedIds_.contains(id)) return;
        self->fullContentById_.insert(id, *content);
        emit self->stateChanged();
      });
}

void EntryBrowserModel::loadCurrentAboutNodes() {
  // Raised even when there is no current entry, so that a read still under way is discarded. If
  // the read for one entry carries 5 and the user moves on, the next carries 6 and the late result
  // 5 no longer matches.
  const quint64 generation = ++aboutGeneration_;
  const auto current = currentEntry();
  if (!current) {
    aboutNodes_.clear();
    return;
  }
  inBackground<QList<AboutNode>>([fetch = services_.fetchAboutNodes, id = current->id] { return fetch(id); },
                                 [generation](EntryBrowserModel* self, QList<AboutNode> nodes) {
                                   // Only the read of the entry still current applies.
                                   if (generation != self->aboutGeneration_) return;
                                   self->aboutNodes_ = std::move(nodes);
                                   emit self->stateChanged();
                                 });
}

void EntryBrowserModel::selectFilter(const QString& key) {
  // Besides the selected key, this ignores a type that has no surviving entries, so a filter
  // cannot be chosen that would show nothing.
  if (key == selectedFilterKey() || !filterKeys().contains(key)) return;
  const auto previous = currentEntry();
  selectedType_ = key == allKey ? std::nullopt : std::optional(key.mid(typePrefix.size()));
  selectedIndex_ = 0;
  selectionMoved(previous ? std::optional(previous->id) : std::nullopt);
}

void EntryBrowserModel::goPrevious() {
  if (!canGoPrevious()) return;
  const auto previous = currentEntry();
  // Steps from the clamped position: a stored 9 in a list of 3 counts as 2 and moves to 1, where
  // the raw value would give 8.
  selectedIndex_ = safeSelectedIndex() - 1;
  selectionMoved(previous->id);
}

void EntryBrowserModel::goNext() {
  if (!canGoNext()) return;
  // canGoNext() has established that the list is not empty, so previous holds an entry below.
  const auto previous = currentEntry();
  selectedIndex_ = safeSelectedIndex() + 1;
  selectionMoved(previous->id);
}

void EntryBrowserModel::copy() {
  if (!hasCurrent()) return;
  if (auto* clipboard = QGuiApplication::clipboard()) clipboard->setText(currentContentMarkdown());
}

void EntryBrowserModel::exportMarkdown() {
  const auto current = currentEntry();
  // The export service is optional; without one the call does nothing.
  if (!current || !services_.exportMarkdown) return;
  const auto error = services_.exportMarkdown(*current, currentContentMarkdown());
  // A successful export also clears the message of an earlier failed action.
  actionError_ = error ? QStringLiteral("Export failed: ") + *error : QString();
  emit stateChanged();
}

void EntryBrowserModel::requestDelete() {
  // Only opens the confirmation, and not while another deletion is under way; the core is called
  // from confirmDelete.
  if (!hasCurrent() || deleting()) return;
  confirmingDelete_ = true;
  emit stateChanged();
}

void EntryBrowserModel::cancelDelete() {
  if (!confirmingDelete_) return;
  confirmingDelete_ = false;
  emit stateChanged();
}

void EntryBrowserModel::confirmDelete() {
  const auto current = currentEntry();
  if (!confirmingDelete_ || !current || deleting()) return;
  confirmingDelete_ = false;
  // Set before the signal so that views already see the deletion running. The id is also captured
  // by the job, because the user may move to another entry before the core answers.
  deletingId_ = current->id;
  actionError_.clear();
  emit stateChanged();
  inBackground<std::optional<QString>>(
      [remove = services_.deleteEntry, id = current->id] { return remove(id); },
      [id = current->id](EntryBrowserModel* self, std::optional<QString> error) {
        // Cleared on failure as well as success, so that another deletion can be requested.
        self->deletingId_.clear();
        if (error) {
          self->actionError_ = QStringLiteral("Delete failed: ") +
                               (error->isEmpty() ? QStringLiteral("the core gave no reason") : *error);
          emit self->stateChanged();
          return;
        }
        self->hideDeleted(id);
      });
}

void EntryBrowserModel::hideDeleted(const QString& id) {
  // Entry, position and count are taken before the id joins deletedIds_, because the list
  // functions leave the entry out from then on.
  const auto current = currentEntry();
  const bool wasCurrent = current && current->id == id;
  const int oldPosition = safeSelectedIndex();
  const auto oldCount = static_cast<int>(filteredEntries().size());
  deletedIds_.insert(id);
  fullContentById_.remove(id);
  // Asks for all surviving entries and not the filtered ones: an emptied type list still has All
  // to fall back on, and only an empty browser closes.
  if (sortedEntries().isEmpty()) {
    emit stateChanged();
    emit dismissRequested();
    return;
  }
  if (!wasCurrent) {
    // Another entry became current while the core deleted: keep showing it.
    const QList<TimelineEntry> filtered = filteredEntries();
    const auto it = std::find_if(filtered.begin(), filtered.end(),
                                 [&](const TimelineEntry& e) { return current && e.id == current->id; });
    // The index is looked up again because the removal may have shifted it: with the entry at 1
    // deleted, the one shown at 3 is now at 2.
    selectedIndex_ = it == filtered.end() ? 0 : static_cast<int>(it - filtered.begin());
    if (filtered.isEmpty()) selectedType_.reset();
    // The id is the one shown before, so the nodes are not read again while it stays current.
    selectionMoved(current ? std::optional(current->id) : std::nullopt);
    return;
  }
  // In a type's list of 3, deleting position 2 meets 2 >= 2 and goes to All. Deleting position 1
  // takes the other branch and keeps 1, where the following entry has moved up. Under All,
  // deleting position 2 of 3 gives min(2, 1), the entry before it.
  if (selectedType_ && oldPosition >= oldCount - 1) {
    // The last of a type's list went: All, from its newest entry.
    selectedType_.reset();
    selectedIndex_ = 0;
  } else {
    selectedIndex_ = std::max(0, std::min(oldPosition, static_cast<int>(filteredEntries().size()) - 1));
  }
  // The deleted id cannot be current any more, so the nodes are read for the entry that took its
  // place.
  selectionMoved(id);
}

void EntryBrowserModel::openNode(int index) {
  // The index counts in aboutNodes_, the order of aboutNodeRows(); one outside the list is
  // ignored.
  if (index < 0 || index >= aboutNodes_.size()) return;
  const AboutNode node = aboutNodes_.at(index);
  auto* hud = HUDState::shared();
  // The destination is set before the swap, so it is already in place when the other widget comes
  // up.
  hud->setPendingNavigation(HUDNavigationDestination::lifeMapNode(node.id, node.kind, node.name));
  hud->swap(QStringLiteral("lifeMap"));
  emit dismissRequested();
}

// Returns names from the cockpit palette, not colours, so the view can look them up in its own
// appearance. The match is case-sensitive, and types not listed get the accent.
QString EntryBrowserModel::accentColorName(const QString& entryType) {
  if (entryType == u"decision") return QStringLiteral("success");
  if (entryType == u"update" || entryType == u"metric" || entryType == u"takeaway") return QStringLiteral("info");
  if (entryType == u"note") return QStringLiteral("textTertiary");
  if (entryType == u"issue") return QStringLiteral("blocked");
  return QStringLiteral("accent");
}

QString EntryBrowserModel::nodeColorName(const QString& nodeKind) {
  // Lower case first, so "Entity" and "entity" get the same colour.
  const QString kind = nodeKind.toLower();
  if (kind == u"category") return QStringLiteral("info");
  if (kind == u"action" || kind == u"event") return QStringLiteral("accent");
  if (kind == u"entity") return QStringLiteral("success");
  if (kind == u"condition") return QStringLiteral("error");
  return QStringLiteral("textSecondary");
}

// Upper-cases the first character after white space and lowers the rest: "OPEN issue" becomes
// "Open Issue". A hyphen does not start a word, so "follow-up" becomes "Follow-up".
QString EntryBrowserModel::capitalized(const QString& text) {
  QString out = text.toLower();
  bool wordStart = true;
  for (QChar& c : out) {
    if (c.isSpace()) {
      wordStart = true;
    } else if (wordStart) {
      c = c.toUpper();
      wordStart = false;
    }
  }
  return out;
}

QString EntryBrowserModel::formatDate(const QDateTime& date) {
  // Built on the first call and reused, since the pattern does not change.
  static const DateFormatter formatter = DateFormatter::withPattern(QStringLiteral("MMM d, yyyy 'at' h:mm a"));
  return formatter.format(date);
}

bool registerEntryBrowser(QQmlEngine* engine) {
  // The engine is the component's parent and owns it, also when loading fails, so the registered
  // view lives no longer than the engine.
  auto* view = new QQmlComponent(
      engine, QUrl(QStringLiteral("qrc:/qt/qml/Kivo/Timeline/EntryBrowser/EntryDetailView.qml")), engine);
  if (view->isError()) {
    std::printf("[EntryDetailView] %s\n", qPrintable(view->errorString().trimmed()));
    // Flushed at once, so the message is not left in the buffer if the process ends abnormally.
    std::fflush(stdout);
    return false;
  }
  OverlayRegistry::shared()->registerView(OverlayRegistry::entryBrowser, view);
  return true;
}

}  // namespace kivo
