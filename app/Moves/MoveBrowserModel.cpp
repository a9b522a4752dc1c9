/*
 * Keeps a stack of moves sorted newest first with one of them selected, and gives QML the list
 * rows, the selected move's values and its block rows. Moves arrive through setContent, from QML
 * or from a source object's content, or through setMoves; all paths end in arrange, which sorts
 * them, compares signatures to decide whether the selection starts over, and resets the rows.
 * Records given as maps are read whole in moveAt when first needed and then kept in their entry.
 * Later selection changes go through setSelectedIndex, which updates the rows and blocks before it
 * reports the move.
 */
#include "Moves/MoveBrowserModel.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJSValue>
#include <QMetaProperty>
#include <QQmlComponent>
#include <QQmlEngine>
#include <algorithm>
#include <cstdio>
#include <numeric>

#include "Cockpit/OverlayLayer/OverlayController.h"
#include "Models/DateFormatter.h"
#include "Moves/Card/MoveHeaderState.h"
#include "Moves/LocationBlock.h"
#include "Moves/MoveBlockRenderer.h"
#include "Services/Glue/Core/Roster.h"
#include "Services/Moves/MoveListModel.h"
#include "Timeline/EntryBrowser/EntryBrowserModel.h"

namespace kivo {

namespace {

QString qt(const std::string& s) { return QString::fromStdString(s); }

QDateTime dateTimeOf(base::SysTime t) {
  return QDateTime::fromMSecsSinceEpoch(
      std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count(), Qt::UTC);
}

// Positions of `items` newest first by answer time, else creation time; equal times keep their order.
template <class T>
std::vector<size_t> sortedOrder(const std::vector<T>& items) {
  // Works on whole moves and on the model's entries alike, since both have these two times.
  // Positions are returned, not items, so the caller decides whether to copy or to move them.
  const auto key = [&items](size_t i) { return items[i].madeAt.value_or(items[i].createdAt); };
  std::vector<size_t> order(items.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(), [&key](size_t a, size_t b) { return key(a) > key(b); });
  return order;
}

// One move's piece of a stack's signature.
QString signaturePart(const QString& id, base::SysTime createdAt, MoveStatus status) {
  // Whole microseconds stay exact in a double; the division then rounds once.
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(createdAt.time_since_epoch()).count();
  // 1700000000500000 microseconds become 1700000000.5, so the piece starts with the id and
  // "-1700000000.5-".
  const double seconds = static_cast<double>(micros) / 1e6;
  return id + QLatin1Char('-') + location::shortestNumberText(seconds) + QLatin1Char('-') +
         QLatin1String(rawValue(status).data());
}

QString joinedLines(const QStringList& items, const std::function<QString(qsizetype, const QString&)>& line) {
  QStringList lines;
  for (qsizetype i = 0; i < items.size(); ++i) lines << line(i, items[i]);
  return lines.join(QLatin1Char('\n'));
}

// Splits `text` at commas; an option found where an item starts (longest first) is taken whole
// when only blanks stand between it and the next comma or the end.
QStringList splitAgainstOptions(const QString& text, const std::vector<std::string>& options) {
  QStringList withComma;
  for (const std::string& o : options) {
    const QString option = qt(o).trimmed();
    // An option without a comma comes out right from plain splitting, so it needs no lookup.
    if (option.contains(QLatin1Char(','))) withComma << option;
  }
  // Longest first, or a short option would win over a longer one that starts the same: with "a, b"
  // and "a, b, c" on offer, the answer "a, b, c" must not become "a, b" and "c".
  std::stable_sort(withComma.begin(), withComma.end(),
                   [](const QString& a, const QString& b) { return a.size() > b.size(); });
  QStringList parts;
  qsizetype pos = 0;
  // The end itself is still a start: after a trailing comma one more, empty, part is added, which
  // decodedResponseList drops. A part that runs to the end sets the position past it and ends the
  // loop.
  while (pos <= text.size()) {
    while (pos < text.size() && text[pos].isSpace()) ++pos;
    qsizetype end = -1;
    for (const QString& option : withComma) {
      if (QStringView(text).mid(pos).startsWith(option)) {
        qsizetype after = pos + option.size();
        while (after < text.size() && text[after].isSpace()) ++after;
        // The option has to fill the whole item. With the option "Red, dark" the text "Red,
        // darker" is not taken here and splits at its comma.
        if (after == text.size() || text[after] == QLatin1Char(',')) {
          parts << option;
          end = after;
          break;
        }
      }
    }
    if (end < 0) {
      end = text.indexOf(QLatin1Char(','), pos);
      if (end < 0) end = text.size();
      parts << text.mid(pos, end - pos);
    }
    pos = end + 1;
  }
  return parts;
}

// The answer kinds: the prompt and the text shown for a recorded answer.
struct AnswerView {
  QString prompt;
  std::function<QString(const QString&)> text;
};

// An empty result means the kind asks nothing, and displayBlocks relies on that to draw the block
// through the renderer. A new answer kind therefore needs its line here.
std::optional<AnswerView> answerView(const MoveBlockKind& kind) {
  const auto same = [](const QString& answer) { return answer; };
  const auto listed = [](std::vector<std::string> options, bool numbered) {
    return [options = std::move(options), numbered](const QString& answer) {
      const QStringList items = browser::decodedResponseList(answer, options);
      // An answer such as "[]" or "," decodes to no items and is then shown as it was recorded,
      // not as an empty text.
      if (items.isEmpty()) return answer;
      return joinedLines(items, [numbered](qsizetype i, const QString& item) {
        return (numbered ? QString::number(i + 1) + QLatin1Char('.') : QStringLiteral("•")) + QLatin1Char(' ') + item;
      });
    };
  };
  const auto flag = [](QString on, QString off) {
    return [on = std::move(on), off = std::move(off)](const QString& answer) {
      const auto value = browser::boolFrom(answer);
      // An answer that reads as neither yes nor no is shown as it stands.
      return value ? (*value ? on : off) : answer;
    };
  };
  if (const auto* k = std::get_if<block::Choice>(&kind)) return AnswerView{qt(k->question), same};
  if (const auto* k = std::get_if<block::Freeform>(&kind)) return AnswerView{qt(k->question), same};
  if (const auto* k = std::get_if<block::Numeric>(&kind)) return AnswerView{qt(k->question), same};
  if (const auto* k = std::get_if<block::MultiChoice>(&kind)) return AnswerView{qt(k->question), listed(k->options, false)};
  if (const auto* k = std::get_if<block::Ranking>(&kind)) return AnswerView{qt(k->question), listed(k->items, true)};
  if (const auto* k = std::get_if<block::Toggle>(&kind)) return AnswerView{qt(k->question), flag("On", "Off")};
  if (const auto* k = std::get_if<block::Confirmation>(&kind)) {
    return AnswerView{qt(k->message), flag(k->confirmLabel ? qt(*k->confirmLabel) : QStringLiteral("Confirmed"),
                                           k->cancelLabel ? qt(*k->cancelLabel) : QStringLiteral("Cancelled"))};
  }
  return std::nullopt;
}

}  // namespace

MoveBrowserServices MoveBrowserServices::fromCore() {
  MoveBrowserServices s;
  s.agentName = card::facadeAgentName;
  return s;
}

namespace browser {

QString displayTitle(const Move& move) {
  const QString title = qt(move.title).trimmed();
  return title.isEmpty() ? QStringLiteral("Untitled Move") : title;
}

QString agentDisplayName(const std::optional<std::string>& agentId, const MoveBrowserServices& services) {
  // A move without an agent is looked up under "System" as well, so the service may give that its
  // own name.
  const QString id = agentId ? qt(*agentId) : QStringLiteral("System");
  if (services.agentName) {
    // Without a service, or when it does not know the id, the name is made from the id with its
    // hyphens turned to blanks.
    if (auto name = services.agentName(id)) return *name;
  }
  return EntryBrowserModel::capitalized(QString(id).replace(QLatin1Char('-'), QLatin1Char(' ')));
}

std::vector<Move> sortedMoves(const std::vector<Move>& moves) {
  std::vector<Move> out;
  out.reserve(moves.size());
  for (const size_t i : sortedOrder(moves)) out.push_back(moves[i]);
  return out;
}

// Follows the order given and covers id, creation time and status. A changed title, answer or
// block leaves the signature as it is.
QString movesSignature(const std::vector<Move>& moves) {
  QStringList parts;
  parts.reserve(static_cast<qsizetype>(moves.size()));
  for (const Move& m : moves) parts << signaturePart(qt(m.id), m.createdAt, m.status);
  return parts.join(QLatin1Char('|'));
}

std::optional<QString> recordedResponse(const Move& move, const std::string& blockId) {
  if (!move.response) return std::nullopt;
  const auto it = move.response->find(blockId);
  if (it == move.response->end()) return std::nullopt;
  // A blank answer counts as none, so the browser shows it as missing.
  const QString answer = qt(it->second).trimmed();
  return answer.isEmpty() ? std::nullopt : std::optional(answer);
}

QStringList decodedResponseList(const QString& answer, const std::vector<std::string>& options) {
  const QString text = answer.trimmed();
  if (text.isEmpty()) return {};
  QStringList items;
  const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8());
  const QJsonArray array = doc.array();
  // isArray has to be asked as well, since a document that is no array gives an empty one, for
  // which all_of holds. An array with anything but texts in it, such as ["a", 1], is not taken as
  // a list and is split at its commas instead.
  const bool textArray = doc.isArray() && std::all_of(array.begin(), array.end(), [](const QJsonValue& v) { return v.isString(); });
  if (textArray) {
    for (const QJsonValue& v : array) items << v.toString();
  } else {
    items = splitAgainstOptions(text, options);
  }
  QStringList out;
  for (const QString& item : items) {
    // Both ways of reading meet here: items lose their outer blanks and empty ones are dropped, so
    // "a,, b" gives "a" and "b".
    const QString trimmed = item.trimmed();
    if (!trimmed.isEmpty()) out << trimmed;
  }
  return out;
}

std::optional<bool> boolFrom(const QString& answer) {
  // Case is ignored but blanks are not, so the caller trims first, as recordedResponse does.
  const QString lower = answer.toLower();
  for (const char* yes : {"true", "yes", "on", "1"}) {
    if (lower == QLatin1String(yes)) return true;
  }
  for (const char* no : {"false", "no", "off", "0"}) {
    if (lower == QLatin1String(no)) return false;
  }
  return std::nullopt;
}

bool sectionConditionMatches(const std::optional<BlockCondition>& condition, const Move& move) {
  if (!condition) return true;
  // Without any answers a condition fails whatever its operator, so "neq" and "not_contains" do
  // not hold for a question that was never answered. The same goes for a missing answer to the
  // block it names.
  if (!move.response || move.response->empty()) return false;
  const auto it = move.response->find(condition->blockId);
  if (it == move.response->end()) return false;
  // Compared exactly as stored, with blanks and case, unlike the trimmed text that
  // recordedResponse shows.
  const std::string& stored = it->second;
  const std::string& value = condition->value;
  if (condition->op == "eq") return stored == value;
  if (condition->op == "neq") return stored != value;
  if (condition->op == "contains") return stored.find(value) != std::string::npos;
  if (condition->op == "not_contains") return stored.find(value) == std::string::npos;
  // An operator that is not listed above hides the section.
  return false;
}

QVariantList displayBlocks(const std::vector<MoveBlock>& blocks, const Move& move) {
  QVariantList out;
  for (const MoveBlock& b : blocks) {
    const QString blockId = qt(b.id);
    if (const auto* section = std::get_if<block::Section>(&b.kind)) {
      // A section whose condition fails takes its children with it; neither gets an entry.
      if (!sectionConditionMatches(section->condition, move)) continue;
      out << QVariantMap{{"display", "section"},
                         {"blockId", blockId},
                         {"label", qt(section->label)},
                         {"children", displayBlocks(section->children, move)}};
    } else if (const auto view = answerView(b.kind)) {
      // The entry carries both the text to show and a flag for a missing answer, so the view need
      // not compare texts to tell them apart.
      const auto answer = recordedResponse(move, b.id);
      out << QVariantMap{{"display", "response"},
                         {"blockId", blockId},
                         {"prompt", view->prompt},
                         {"response", answer ? view->text(*answer) : QStringLiteral("No response recorded.")},
                         {"missing", !answer}};
    } else {
      out << QVariantMap{{"display", "block"}, {"blockId", blockId}, {"block", blockToVariant(b)}};
    }
  }
  return out;
}

namespace {

// Flattens the tree, parents before their children. A section with children A and B, followed by a
// block C, gives the rows section, A, B, C: the section has the first gap passed in, A the
// first-child gap, and B and C the sibling gap.
void addDisplayRows(std::vector<BlockRow>& rows, const QVariantList& entries, int firstGap) {
  for (qsizetype i = 0; i < entries.size(); ++i) {
    QVariantMap entry = entries[i].toMap();
    // Taken out before the entry is moved into its row, so the row holds its own values without
    // the subtree, and the children are still at hand for the recursion.
    const QVariantList children = entry.take(QStringLiteral("children")).toList();
    // Every entry takes room (a section whose condition fails has none), so a column's spacing
    // falls between each two.
    rows.push_back(BlockRow{&entries[i], i == 0 ? firstGap : BlockRowsModel::kSiblingGap, std::move(entry)});
    addDisplayRows(rows, children, BlockRowsModel::kFirstChildGap);
  }
}

}  // namespace

std::vector<BlockRow> displayRows(const QVariantList& entries, int topInset) {
  std::vector<BlockRow> rows;
  addDisplayRows(rows, entries, topInset);
  // The keys pointed into the entries, which go now; the rows only ever replace each other whole.
  for (BlockRow& row : rows) row.key = nullptr;
  return rows;
}

QString dateText(const QDateTime& date) { return EntryBrowserModel::formatDate(date); }

QString cardTimeText(const QDateTime& date) {
  static const DateFormatter formatter = DateFormatter::withPattern(QStringLiteral("h:mm a"));
  return formatter.format(date);
}

}  // namespace browser

MoveBrowserModel::MoveBrowserModel(QObject* parent) : MoveBrowserModel(MoveBrowserServices::fromCore(), parent) {}

// The rows are a child of the browser and hold a pointer back to it. They keep no moves of their
// own: count, moves and selection are read from the browser on each call.
MoveBrowserRows::MoveBrowserRows(MoveBrowserModel* browser) : QAbstractListModel(browser), browser_(browser) {}

int MoveBrowserRows::rowCount(const QModelIndex& parent) const {
  // A flat list: a row has no children, so a valid parent has no rows.
  return parent.isValid() ? 0 : browser_->count();
}

QVariant MoveBrowserRows::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() < 0 || index.row() >= rowCount()) return {};
  // This is where a record given as a map is read whole, so rows that no view asks for need not be
  // read for the list.
  const Move& m = browser_->moveAt(static_cast<size_t>(index.row()));
  switch (role) {
    case IdRole: return qt(m.id);
    case TitleRole: return browser::displayTitle(m);
    // The time shown is the one the rows are sorted by: the answer time, else the creation time.
    case TimeRole: return browser::cardTimeText(dateTimeOf(m.madeAt.value_or(m.createdAt)));
    case DotsRole: return static_cast<int>(m.blocks.size());
    case SelectedRole: return index.row() == browser_->safeSelectedIndex();
    default: return {};
  }
}

QHash<int, QByteArray> MoveBrowserRows::roleNames() const {
  return {{IdRole, "moveId"}, {TitleRole, "title"}, {TimeRole, "time"}, {DotsRole, "dots"}, {SelectedRole, "selected"}};
}

MoveBrowserModel::MoveBrowserModel(MoveBrowserServices services, QObject* parent)
    : QObject(parent), services_(std::move(services)), rowModel_(new MoveBrowserRows(this)), blockRows_(new BlockRowsModel(this)) {}

void MoveBrowserModel::setContent(const QVariantMap& content) {
  const QVariant moves = content.value(QStringLiteral("moves"));
  // Points into the local variant without copying it, so that variant has to outlive the use of
  // the pointer. Any other type is read as a list of maps.
  const auto* stack = moves.metaType() == QMetaType::fromType<MoveStack>() ? static_cast<const MoveStack*>(moves.constData()) : nullptr;
  const QVariantList list = stack ? QVariantList() : moves.toList();
  const QVariant initialValue = content.value(QStringLiteral("initialMoveId"));
  const auto initial = initialValue.isValid() && !initialValue.isNull() ? std::optional(initialValue.toString()) : std::nullopt;
  // The stack the browser holds, told again (the host's content changed elsewhere): the same moves.
  const bool sameList = !list.isEmpty() && list.size() == given_.size() && list.constData() == given_.constData();
  // A null stack is never taken as the same, because stack_ is also null after a list was given.
  const bool same = arranged_ && initial == initialMoveId_ && (stack ? *stack && *stack == stack_ : sameList);
  // Kept and announced even when the moves are the same, since other keys of the content may
  // differ.
  content_ = content;
  emit contentChanged();
  if (same) return;
  if (stack) {
    // Forgetting the list makes sure that giving it again after this stack counts as new content.
    given_.clear();
    setStack(*stack ? *stack : std::make_shared<const std::vector<Move>>(), initial);
    return;
  }
  std::vector<Entry> entries;
  entries.reserve(static_cast<size_t>(list.size()));
  for (const QVariant& item : list) {
    QVariantMap map = item.toMap();
    auto head = moveHeadFromVariant(map);
    // A record without a readable head is skipped. The position given to an entry counts the kept
    // ones, so the positions run from 0 without gaps, as signatureOf needs.
    if (!head) continue;
    // A creation time that does not read becomes the time of reading, once: the move keeps the
    // place it was sorted into when it is read whole.
    const base::SysTime created = head->createdAt ? *head->createdAt : moveClockNow();
    entries.push_back(Entry{std::move(head->id), created, head->madeAt, entries.size(), nullptr, std::nullopt, std::move(map)});
  }
  given_ = list;
  arrange(std::move(entries), nullptr, initial);
}

void MoveBrowserModel::setSource(QObject* source) {
  if (source_ == source) return;
  // The old source must not go on driving this browser once another one is set.
  if (source_) disconnect(source_, nullptr, this, nullptr);
  source_ = source;
  if (source) {
    const QMetaObject* type = source->metaObject();
    // The signal is known by its property at run time, so the connection is made through meta
    // methods. readSource has to stay visible to the meta-object system under exactly this
    // signature. A source whose content has no notify signal is read this one time.
    if (const int at = type->indexOfProperty("content"); at >= 0 && type->property(at).hasNotifySignal()) {
      connect(source, type->property(at).notifySignal(), this,
              metaObject()->method(metaObject()->indexOfMethod("readSource()")));
    }
    readSource();
  }
  emit sourceChanged();
}

void MoveBrowserModel::readSource() {
  if (!source_) return;
  QVariant content = source_->property("content");
  // A content declared in QML comes as a script value.
  if (content.metaType() == QMetaType::fromType<QJSValue>()) content = content.value<QJSValue>().toVariant();
  const QVariantMap map = content.toMap();
  // Content without "moves" changes nothing, so the browser keeps the moves it shows when the
  // source's content is empty or holds something else.
  if (map.contains(QStringLiteral("moves"))) setContent(map);
}

void MoveBrowserModel::setMoves(std::vector<Move> moves, std::optional<QString> initialMoveId) {
  given_.clear();
  setStack(std::make_shared<const std::vector<Move>>(std::move(moves)), std::move(initialMoveId));
}

void MoveBrowserModel::setStack(MoveStack stack, std::optional<QString> initialMoveId) {
  std::vector<Entry> entries;
  entries.reserve(stack->size());
  // The entries point at the moves inside the stack instead of copying them. arrange keeps the
  // stack in stack_, which holds those moves in place for as long as the entries are used.
  for (const Move& m : *stack) entries.push_back(Entry{qt(m.id), m.createdAt, m.madeAt, entries.size(), &m, std::nullopt, std::nullopt});
  arrange(std::move(entries), std::move(stack), std::move(initialMoveId));
}

std::vector<Move> MoveBrowserModel::sorted() const {
  std::vector<Move> out;
  out.reserve(entries_.size());
  for (size_t i = 0; i < entries_.size(); ++i) out.push_back(moveAt(i));
  return out;
}

// The index must be within the entries. The reference points into the stack or the entry, so it is
// good until the next arrange; callers that need the move longer copy it.
const Move& MoveBrowserModel::moveAt(size_t index) const {
  const Entry& entry = entries_[index];
  if (entry.move) return *entry.move;
  if (!entry.read) {
    // Its record has an id text (it was taken for that), so it reads.
    entry.read = moveFromVariant(*entry.map);
    // Reading the record again could give a different time when its creation time does not read.
    // The entry's time keeps the move in step with its sorted place and its signature.
    entry.read->createdAt = entry.createdAt;
  }
  return *entry.read;
}

QString MoveBrowserModel::signatureOf(const std::vector<Entry>& entries) {
  std::vector<const Entry*> given(entries.size());
  // The shown entries are sorted while new ones are still in the order given. Putting both back
  // into the given order makes the two signatures comparable.
  for (const Entry& e : entries) given[e.given] = &e;
  QStringList parts;
  parts.reserve(static_cast<qsizetype>(given.size()));
  for (const Entry* e : given) {
    // The status is taken from a move that is already at hand, else from the map alone, so making
    // a signature does not read records whole.
    const Move* move = e->move ? e->move : e->read ? &*e->read : nullptr;
    const MoveStatus status = move ? move->status : moveStatusFrom(e->map->value(QStringLiteral("status")).toString().toStdString());
    parts << signaturePart(e->id, e->createdAt, status);
  }
  return parts.join(QLatin1Char('|'));
}

void MoveBrowserModel::arrange(std::vector<Entry> entries, MoveStack stack, std::optional<QString> initialMoveId) {
  // The first stack resets whatever it holds; a later one when its signature differs from the
  // one shown (made now, if no stack asked for it before).
  bool changed = !arranged_;
  std::optional<QString> signature;
  if (arranged_) {
    // Both signatures have to be made before the entries are cleared and moved from below. The
    // first stack leaves signature_ empty, so a browser that is given one stack never pays for it.
    if (!signature_) signature_ = signatureOf(entries_);
    signature = signatureOf(entries);
    changed = signature != signature_;
  }
  // From here until the reset ends the rows are in flux, so the entries, the stack and the
  // selection all change inside it.
  rowModel_->beginResetModel();
  entries_.clear();
  entries_.reserve(entries.size());
  for (const size_t i : sortedOrder(entries)) entries_.push_back(std::move(entries[i]));
  stack_ = std::move(stack);
  initialMoveId_ = std::move(initialMoveId);
  // The selection a reset moves to is in place before the rows are built: they are built once,
  // with the right row selected, not built and then told of the move.
  bool moved = false;
  if (changed) {
    // Looks in the new, sorted entries for the new initial id, so both have to be in place by now.
    // An unchanged stack skips this and keeps the selected index.
    const int target = initialIndex();
    moved = target != selectedIndex_;
    selectedIndex_ = target;
  }
  rowModel_->endResetModel();
  arranged_ = true;
  signature_ = std::move(signature);
  // New records of the same moves may hold other blocks: the panel's rows are made again.
  shownBlocksOf_.reset();
  showCurrentBlocks();
  emit stateChanged();
  // A reset that also moves the selection reports twice, one that keeps the index reports once,
  // and an unchanged stack reports nothing.
  if (moved) report();
  if (changed) report();
}

void MoveBrowserModel::showCurrentBlocks() {
  const auto move = currentMove();
  const std::optional<std::string> id = move ? std::optional(move->id) : std::nullopt;
  // The blocks are rebuilt when the current move has another id. To refresh the same move,
  // shownBlocksOf_ has to be reset first, as arrange does.
  if (shownBlocksOf_ && id == shownBlocksOf_) return;
  shownBlocksOf_ = id;
  blockRows_->replace(move ? browser::displayRows(browser::displayBlocks(move->blocks, *move), kDetailInset)
                           : std::vector<BlockRow>{});
}

int MoveBrowserModel::safeSelectedIndex() const {
  if (entries_.empty()) return 0;
  // The stored index may lie past the end after a shorter stack with an unchanged choice, so
  // readers use this clamped one: 7 with three entries gives 2. An empty browser gives 0, which is
  // no valid entry, so callers test for that first.
  return std::clamp(selectedIndex_, 0, count() - 1);
}

std::optional<Move> MoveBrowserModel::currentMove() const {
  if (entries_.empty()) return std::nullopt;
  return moveAt(static_cast<size_t>(safeSelectedIndex()));
}

QVariantMap MoveBrowserModel::row(int index) const {
  QVariantMap out;
  // Goes through the row model, so a row read here and a delegate's row cannot differ. An index
  // outside the list gives the same keys with undefined values.
  const QHash<int, QByteArray> names = rowModel_->roleNames();
  for (auto it = names.begin(); it != names.end(); ++it) {
    out.insert(QString::fromLatin1(it.value()), rowModel_->data(rowModel_->index(index), it.key()));
  }
  // The row's move id goes by "id" here (the view's delegates have an "id" of their own).
  out.insert(QStringLiteral("id"), out.take(QStringLiteral("moveId")));
  return out;
}

QVariantList MoveBrowserModel::rows() const {
  QVariantList out;
  for (int i = 0; i < count(); ++i) out << row(i);
  return out;
}

QVariantMap MoveBrowserModel::currentValue() const {
  const auto move = currentMove();
  if (!move) return {};
  // The date is the creation time, even for an answered move whose list row shows the time of the
  // answer.
  QVariantMap map{{"id", qt(move->id)},
                  {"title", browser::displayTitle(*move)},
                  {"date", browser::dateText(dateTimeOf(move->createdAt))},
                  {"agentName", browser::agentDisplayName(move->agentId, services_)}};
  // A blank lede has no key at all; any other is passed with its own blanks kept.
  if (!qt(move->lede).trimmed().isEmpty()) map.insert(QStringLiteral("lede"), qt(move->lede));
  return map;
}

QString MoveBrowserModel::positionText() const {
  // Counted from 1 for the reader, with "0 of 0" for an empty browser.
  const int position = entries_.empty() ? 0 : safeSelectedIndex() + 1;
  return QStringLiteral("%1 of %2").arg(position).arg(count());
}

void MoveBrowserModel::select(int index) {
  if (entries_.empty()) return;
  // Out-of-range requests go to the nearest end: -1 selects the first row.
  setSelectedIndex(std::clamp(index, 0, count() - 1));
}

// Stops at the first move instead of wrapping round; there the index stays the same and
// setSelectedIndex does nothing.
void MoveBrowserModel::goPrevious() { setSelectedIndex(std::max(0, safeSelectedIndex() - 1)); }

void MoveBrowserModel::goNext() {
  // The inner max keeps the limit at 0 for an empty browser, where count() - 1 would be -1.
  setSelectedIndex(std::min(safeSelectedIndex() + 1, std::max(0, count() - 1)));
}

int MoveBrowserModel::initialIndex() const {
  if (!initialMoveId_) return 0;
  const auto it = std::find_if(entries_.begin(), entries_.end(), [this](const Entry& e) { return e.id == *initialMoveId_; });
  // Without an initial id, or with one that is not in the stack, the newest move is selected.
  return it != entries_.end() ? static_cast<int>(it - entries_.begin()) : 0;
}

void MoveBrowserModel::setSelectedIndex(int index) {
  if (index == selectedIndex_) return;
  // Read before the index changes, because the row that loses the selection has to be told too.
  const int before = safeSelectedIndex();
  selectedIndex_ = index;
  // The second value is read after the change, so the pair is the old row and the new one. Naming
  // the selected role alone spares the views from refreshing title and time.
  for (const int changed : {before, safeSelectedIndex()}) {
    const QModelIndex at = rowModel_->index(changed);
    emit rowModel_->dataChanged(at, at, {MoveBrowserRows::SelectedRole});
  }
  // The blocks are in place before anyone hears of the change, so a listener that reads them back
  // sees the new move.
  showCurrentBlocks();
  emit stateChanged();
  report();
}

void MoveBrowserModel::report() {
  if (entries_.empty()) return;
  const size_t at = static_cast<size_t>(safeSelectedIndex());
  const Entry& entry = entries_[at];
  // A move that came as a map is reported with that same map. One from a stack gets its map on the
  // first report and keeps it for later ones.
  if (!entry.map) entry.map = moveToVariant(moveAt(at));
  emit selectionReported(*entry.map);
}

bool registerMoveBrowser(QQmlEngine* engine) {
  // The engine is the parent and so owns the component, also when loading failed.
  auto* view = new QQmlComponent(engine, QUrl(QStringLiteral("qrc:/qt/qml/Kivo/Moves/MoveDetailBrowser.qml")), engine);
  if (view->isError()) {
    std::printf("[MoveDetailBrowser] %s\n", qPrintable(view->errorString().trimmed()));
    // Flushed so that the message appears at once even when the output is buffered.
    std::fflush(stdout);
    return false;
  }
  // Registered after the error check, so a view that did not load is never offered to the overlay;
  // the caller learns of that from the false result.
  OverlayRegistry::shared()->registerView(OverlayRegistry::moveBrowser, view);
  return true;
}

}  // namespace kivo
