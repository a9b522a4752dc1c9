/*
 * Keeps a list of rows in step with the part of the timeline layout near the visible range and
 * answers the view's questions about them. Inputs, whether set directly or read from the services,
 * go to the layout state; its layoutChanged signal leads to syncRows, which has applyRows turn the
 * current window into row removals, moves and insertions. Width reports travel the other way, from
 * views to the layout state, and are held back while a sync runs. Selection and view width live in
 * the model itself, outside the layout state.
 */
#include "Timeline/TimelineStripModel.h"

#include <QTimer>
#include <cmath>
#include <utility>

#include "Services/Entries/EntryService.h"
#include "Services/Moves/MoveListModel.h"
#include "Services/Moves/MoveService.h"
#include "Timeline/TimelineActions.h"

namespace kivo::timeline {

TimelineStripModel::TimelineStripModel(QObject* parent)
    : TimelineStripModel(TimelineLayoutEngine(), QLocale(), &QDateTime::currentDateTimeUtc, parent) {}

// The formatter takes its zone from the engine here, before the body moves the engine away, and
// reads locale_, which is declared ahead of it and so is already set.
TimelineStripModel::TimelineStripModel(TimelineLayoutEngine engine, QLocale locale, TimelineLayoutState::Clock clock,
                                       QObject* parent)
    : QAbstractListModel(parent),
      locale_(std::move(locale)),
      clockFormatter_(cardClockFormatter(locale_, engine.zone())) {
  rebuildState(std::move(engine), std::move(clock));
}

TimelineStripModel::~TimelineStripModel() = default;

// Replaces the layout state with one for another engine and clock while carrying over the current
// moves and entries. On the first call, from the constructor, there is no state yet and the inputs
// start empty.
void TimelineStripModel::rebuildState(TimelineLayoutEngine engine, TimelineLayoutState::Clock clock) {
  std::vector<Move> resolved, pending;
  QList<TimelineEntry> entries;
  if (state_) {
    resolved = state_->resolvedMoves();
    pending = state_->pendingMoves();
    entries = state_->entries();
  }
  // Copied before the next line moves the clock into the state, since cards() needs its own to
  // work out relative times.
  clock_ = clock;
  state_ = std::make_unique<TimelineLayoutState>(std::move(engine), std::move(clock));
  connect(state_.get(), &TimelineLayoutState::layoutChanged, this, [this](bool regrouped) {
    // Stored before syncRows, because layoutApplied, emitted there, is the signal that tells QML
    // to read this property again.
    animatesPositions_ = regrouped;
    emit geometryChanged();
    syncRows(true);
  });
  state_->setInputs(std::move(resolved), std::move(pending), std::move(entries));
  // Brings the rows up to date with the new state whether or not setInputs made it emit
  // layoutChanged.
  syncRows(true);
}

// A flat list: a valid parent is a row, and rows have no children.
int TimelineStripModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(rows_.size()); }

QHash<int, QByteArray> TimelineStripModel::roleNames() const {
  return {{NodeIdRole, "nodeId"},         {KindRole, "kind"},           {LabelRole, "label"},
          {CenterXRole, "centerX"},       {CardsBelowRole, "cardsBelow"}, {ColorNameRole, "colorName"},
          {HiddenCountRole, "hiddenCount"}, {CardsRole, "cards"}};
}

QVariant TimelineStripModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() < 0 || index.row() >= int(rows_.size())) return {};
  const Row& row = rows_[std::size_t(index.row())];
  const LayoutNode& node = row.node;
  const PackedLayout& layout = state_->layout();
  switch (role) {
    case NodeIdRole: return node.id;
    case KindRole: return int(node.kind);
    case LabelRole: return node.label;
    case CenterXRole:
      // The centre is worked out on reading and not stored in the row, so a new view width or
      // repack needs only a dataChanged to move the node. The row's past flag chooses which side's
      // packing applies.
      return nodeCenterX(node, row.past ? layout.packedPast : layout.packedFuture, todayX(), row.past);
    case CardsBelowRole: return node.kind != TimelineNodeKind::unmadeMove;
    case ColorNameRole: return nodeColorName(orderedItems(node.moves, node.entries), state_->grouped().resolvedMoveIds);
    case HiddenCountRole: return hiddenCount(node.kind, node.moves.size() + std::size_t(node.entries.size()));
    case CardsRole: return cards(row);
    default: return {};
  }
}

QVariantList TimelineStripModel::cards(const Row& row) const {
  const LayoutNode& node = row.node;
  const QSet<QString>& resolvedIds = state_->grouped().resolvedMoveIds;
  const std::vector<TimelineItem> items = orderedItems(node.moves, node.entries);
  const bool fanned = node.kind != TimelineNodeKind::unmadeMove;
  const QDateTime now = clock_();
  QVariantList out;
  for (std::size_t i = 0; i < items.size() && i < std::size_t(maxFanItems); ++i) {
    const TimelineItem& item = items[i];
    const bool resolved = !item.isMove() || resolvedIds.contains(item.id());
    QVariantMap card;
    card[QStringLiteral("itemId")] = item.id();
    card[QStringLiteral("front")] = i == 0;
    // Each card behind the front one is shifted a little further: the third, i = 2, lies at 12,
    // 10. An unmade move's cards get no shift.
    card[QStringLiteral("offsetX")] = fanned ? double(i) * 6 : 0.0;
    card[QStringLiteral("offsetY")] = fanned ? double(i) * 5 : 0.0;
    card[QStringLiteral("isMove")] = item.isMove();
    card[QStringLiteral("title")] = item.title();
    card[QStringLiteral("subtitle")] = item.subtitle();
    card[QStringLiteral("badge")] = item.badge() ? QVariant(*item.badge()) : QVariant();
    card[QStringLiteral("colorName")] = item.colorName(resolved);
    card[QStringLiteral("selected")] = !selectedId_.isEmpty() && selectedId_ == item.id();
    card[QStringLiteral("timeText")] =
        i == 0 ? cardTimeText(item.timestamp(), node.showRelativeTime, node.showCardTime, now, clockFormatter_, locale_)
               : QString();
    // One dot per block of a move, in block order; an entry keeps an empty list. A resolved move
    // has every dot in "success", a pending one just those whose block id is in its response.
    QVariantList dots;
    if (const Move* move = item.move()) {
      for (const MoveBlock& block : move->blocks) {
        const bool answered = move->response && move->response->contains(block.id);
        dots.append(resolved || answered ? QStringLiteral("success") : QStringLiteral("accent"));
      }
    }
    card[QStringLiteral("dots")] = dots;
    out.append(card);
  }
  return out;
}

double TimelineStripModel::todayX() const { return timeline::todayX(viewWidth_, state_->layout().pastExtent); }

double TimelineStripModel::contentWidth() const {
  return timeline::contentWidth(viewWidth_, state_->layout().pastExtent, state_->layout().futureExtent);
}

void TimelineStripModel::setViewWidth(double width) {
  // NaN differs from itself, so without the finite check it would count as a change each time and
  // spoil every position derived from the width.
  if (!std::isfinite(width) || width == viewWidth_) return;
  viewWidth_ = width;
  emit geometryChanged();
  syncRows(true);
}

void TimelineStripModel::setSelectedId(const QString& id) {
  if (id == selectedId_) return;
  selectedId_ = id;
  emit selectedIdChanged();
  // The selection appears only inside the card maps, so no other role is announced. The check for
  // rows is needed because the range would otherwise end at row -1.
  if (!rows_.empty()) emit dataChanged(index(0), index(int(rows_.size()) - 1), {CardsRole});
}

void TimelineStripModel::setLive(bool live) {
  if (live == live_) return;
  live_ = live;
  // Connections are dropped on either change, so going live again never leaves two handlers on one
  // signal. Switching off keeps the last inputs and selection but removes the callbacks.
  for (const auto& connection : serviceConnections_) disconnect(connection);
  serviceConnections_.clear();
  if (live_) {
    MoveService* moves = MoveService::shared();
    EntryService* entries = EntryService::shared();
    for (MoveListModel* list : {moves->resolvedModel(), moves->inboundModel()})
      serviceConnections_ << connect(list, &QAbstractItemModel::modelReset, this, [this] { readServices(); });
    serviceConnections_ << connect(entries, &EntryService::timelineEntriesChanged, this, [this] { readServices(); });
    // The strip's nodes come from the lists; the spotlight only picks the selected one.
    serviceConnections_ << connect(moves, &MoveService::spotlightMoveChanged, this, [this] { readSelection(); });
    // The three callbacks share one TimelineActions, which lives as long as any of them holds it.
    // They replace whatever setCallbacks stored before.
    const auto actions = std::make_shared<TimelineActions>(TimelineServices::application(), state_->engine().zone());
    callbacks_ = {[actions](const Move& m) { actions->openPendingMove(m); },
                  [actions](const Move& m) { actions->openResolvedMove(m); },
                  [actions](const TimelineEntry& e) { actions->openEntryBrowser(e); }};
    readServices();
  } else {
    callbacks_ = {};
  }
  emit liveChanged();
}

void TimelineStripModel::readServices() {
  const MoveStore& store = MoveService::shared()->store();
  setInputs(store.resolvedMoves(), store.inboundMoves(), EntryService::shared()->timelineEntries());
  readSelection();
}

void TimelineStripModel::readSelection() {
  const auto& spotlight = MoveService::shared()->store().spotlightMove();
  // Without a spotlight move the id is empty, which clears the selection: cards() marks nothing as
  // selected for an empty id.
  setSelectedId(spotlight ? QString::fromStdString(spotlight->id) : QString());
}

void TimelineStripModel::setInputs(std::vector<Move> resolvedMoves, std::vector<Move> pendingMoves,
                                   QList<TimelineEntry> entries) {
  state_->setInputs(std::move(resolvedMoves), std::move(pendingMoves), std::move(entries));
}

void TimelineStripModel::setInputs(const QVariantList& resolvedMoves, const QVariantList& pendingMoves,
                                   const QVariantList& entries) {
  const auto moves = [](const QVariantList& list) {
    std::vector<Move> out;
    // A value that cannot be read as a move is left out and the rest are kept; entries are treated
    // alike below.
    for (const QVariant& value : list)
      if (auto move = moveFromVariant(value.toMap())) out.push_back(std::move(*move));
    return out;
  };
  QList<TimelineEntry> entryList;
  for (const QVariant& value : entries)
    if (auto entry = TimelineEntry::fromVariantMap(value.toMap())) entryList.append(std::move(*entry));
  setInputs(moves(resolvedMoves), moves(pendingMoves), std::move(entryList));
}

void TimelineStripModel::pin(const QDateTime& now, const QString& zoneId, const QString& localeName) {
  const QTimeZone zone(zoneId.toUtf8());
  // Locale and formatter change before the rebuild, because the rebuild syncs the rows and views
  // may read card times during it.
  locale_ = QLocale(localeName);
  clockFormatter_ = cardClockFormatter(locale_, zone);
  rebuildState(TimelineLayoutEngine(zone, locale_), [now] { return now; });
}

void TimelineStripModel::setVisibleRange(double lower, double upper) {
  const std::pair range{lower, upper};
  // The range starts unset, which equals no pair, so the first report always goes through.
  if (visibleRange_ == range) return;
  visibleRange_ = range;
  // Scrolling changes which nodes have rows, not what a kept row shows, so kept rows stay silent.
  syncRows(false);
}

void TimelineStripModel::reportWidth(const QString& nodeId, double width) {
  // A report that arrives while rows are changing waits for syncRows to apply it; outside a sync
  // it goes straight to the layout state.
  if (syncing_) {
    reportedWidths_.insert(nodeId, width);
    return;
  }
  state_->reportWidths({{nodeId, width}});
}

void TimelineStripModel::pick(const QString& nodeId) {
  // Looks among the built rows only, so an id outside the window does nothing.
  const auto row = std::find_if(rows_.begin(), rows_.end(), [&](const Row& r) { return r.node.id == nodeId; });
  if (row == rows_.end()) return;
  const LayoutNode& node = row->node;
  const std::optional<NodePick> choice =
      pickNode(node.kind, node.moves, node.entries, state_->grouped().resolvedMoveIds);
  if (!choice) return;
  // The signal goes out before the callback. The choice holds its own copy of the move or entry,
  // so a slot that changes the rows does not disturb what the callback receives.
  switch (choice->route) {
    case NodePick::Route::pending:
      emit picked(QStringLiteral("pending"), QString::fromStdString(choice->move->id));
      if (callbacks_.onSelectPending) callbacks_.onSelectPending(*choice->move);
      break;
    case NodePick::Route::resolved:
      emit picked(QStringLiteral("resolved"), QString::fromStdString(choice->move->id));
      if (callbacks_.onSelectResolved) callbacks_.onSelectResolved(*choice->move);
      break;
    case NodePick::Route::entry:
      emit picked(QStringLiteral("entry"), choice->entry->id);
      if (callbacks_.onSelectEntry) callbacks_.onSelectEntry(*choice->entry);
      break;
  }
}

void TimelineStripModel::appeared() {
  if (didInitialCenter_) return;
  // Set before the timer fires, so a second call in the same turn does not queue another request.
  didInitialCenter_ = true;
  // After the current turn, so the view has laid out its content first.
  QTimer::singleShot(0, this, [this] {
    ++initialCenterRequest_;
    emit initialCenterRequestChanged();
  });
}

std::vector<TimelineStripModel::Row> TimelineStripModel::windowedRows() const {
  const PackedLayout& layout = state_->layout();
  const double x = todayX();
  std::vector<Row> out;
  // Past nodes come first, then future ones; this is the row order that applyRows reproduces.
  for (const bool past : {true, false}) {
    const auto& nodes = past ? layout.pastNodes : layout.futureNodes;
    for (LayoutNode& node : visibleNodes(nodes, past ? layout.packedPast : layout.packedFuture, x, past, visibleRange_))
      out.push_back(Row{std::move(node), past});
  }
  return out;
}

// A row change builds or updates node views, which report their widths at once: those reports are
// gathered and applied together when the rows are done, and the sync their repack asks for runs
// then, never inside a view's handling of the change (changing the rows there leaves views of
// removed rows on the strip).
void TimelineStripModel::syncRows(bool refreshKept) {
  // The request is merged and not overwritten: a refresh asked for during a sync survives a later
  // call that passes false.
  refreshPending_ = refreshPending_ || refreshKept;
  if (syncing_) {
    resyncPending_ = true;
    return;
  }
  syncing_ = true;
  do {
    resyncPending_ = false;
    // The flag is cleared before the rows change, so a refresh asked for during applyRows is kept
    // for the next pass.
    applyRows(std::exchange(refreshPending_, false));
    // syncing_ is still true here, so if the new widths make the state emit layoutChanged, the
    // nested syncRows only marks another pass. The map is emptied first, leaving room for reports
    // that come in meanwhile.
    if (!reportedWidths_.isEmpty()) state_->reportWidths(std::exchange(reportedWidths_, {}));
    emit layoutApplied();
    // Views that hear the new layout may measure themselves in turn: their widths are applied here.
  } while (resyncPending_ || !reportedWidths_.isEmpty());
  syncing_ = false;
}

// Brings the rows to the windowed nodes while keeping each kept node's row (its view keeps its
// state): rows gone are removed, rows that moved are moved, new ones inserted; kept rows report a
// change only when `refreshKept` (the layout or geometry changed, not just the window).
void TimelineStripModel::applyRows(bool refreshKept) {
  std::vector<Row> next = windowedRows();
  QSet<QString> nextIds;
  for (const Row& row : next) nextIds.insert(row.node.id);
  // Runs from the end, so erasing a row does not shift those still to be checked.
  for (int i = int(rows_.size()) - 1; i >= 0; --i) {
    if (nextIds.contains(rows_[std::size_t(i)].node.id)) continue;
    beginRemoveRows({}, i, i);
    rows_.erase(rows_.begin() + i);
    endRemoveRows();
  }
  // Before each step, rows 0 to i - 1 already match the window. The search below can therefore
  // start at i, and a row found there comes from further down.
  for (int i = 0; i < int(next.size()); ++i) {
    const QString& id = next[std::size_t(i)].node.id;
    if (i < int(rows_.size()) && rows_[std::size_t(i)].node.id == id) {
      // The row takes the fresh node even when no change is announced, so later reads and clicks
      // use current data.
      rows_[std::size_t(i)] = std::move(next[std::size_t(i)]);
      if (refreshKept) emit dataChanged(index(i), index(i));
      continue;
    }
    const auto found = std::find_if(rows_.begin() + i, rows_.end(), [&](const Row& r) { return r.node.id == id; });
    if (found != rows_.end()) {
      const int from = int(found - rows_.begin());
      beginMoveRows({}, from, from, {}, i);
      // Lifts the found row to i and shifts those between down by one: with i = 0 and c found in
      // a, b, c the result is c, a, b. That is the same move announced by beginMoveRows, which
      // must come before the vector changes.
      std::rotate(rows_.begin() + i, found, found + 1);
      endMoveRows();
      rows_[std::size_t(i)] = std::move(next[std::size_t(i)]);
      if (refreshKept) emit dataChanged(index(i), index(i));
    } else {
      beginInsertRows({}, i, i);
      rows_.insert(rows_.begin() + i, std::move(next[std::size_t(i)]));
      endInsertRows();
    }
  }
}

}  // namespace kivo::timeline
