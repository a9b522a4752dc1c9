/*
 * Keeps a move's answers and decides which blocks have rows and when an answer's callback runs. A
 * write goes through store(), which rebuilds the rows and signals the change, and then to send(),
 * at once or after a text has settled. send() runs the callback only once the card is armed, and
 * its outcome comes back as the block's status. appear() must run before there are any rows. Rows
 * and index_ point into move_.blocks, so both are made again whenever move_ is replaced.
 */
#include "Moves/Card/MoveCardState.h"

#include <QVector>
#include <algorithm>
#include <charconv>
#include <unordered_set>

#include "Moves/Blocks/BlockRules.h"
#include "Moves/LocationBlock.h"
#include "Moves/MoveBlockRenderer.h"
#include "Services/Moves/MoveListModel.h"

namespace kivo::card {

namespace {

// Unicode code point order (UTF-16 order differs above the surrogates).
bool codePointLess(const QString& a, const QString& b) {
  // Example: U+1F600 starts with the surrogate D83D in UTF-16 and would sort before U+FF5E; as
  // whole code points it sorts after it.
  const QList<uint> x = a.toUcs4(), y = b.toUcs4();
  return std::lexicographical_compare(x.begin(), x.end(), y.begin(), y.end());
}

}  // namespace

QString joinChoices(QStringList chosen) {
  // The sort also brings duplicates together, which std::unique needs: b, a, b becomes "a,b". No
  // choices give an empty text, which send() does not pass on.
  std::sort(chosen.begin(), chosen.end(), codePointLess);
  chosen.erase(std::unique(chosen.begin(), chosen.end()), chosen.end());
  return chosen.join(QLatin1Char(','));
}

QStringList splitChoices(const QString& stored, const QStringList& options) {
  QStringList known;
  for (const QString& option : options)
    if (!option.isEmpty() && !known.contains(option)) known.append(option);
  // With options "a" and "a,b", the stored "a,b,c" first matches "a,b" and goes on at position 4
  // with "c". Were "a" tried first, the answer would fall apart into a, b and c.
  std::stable_sort(known.begin(), known.end(), [](const QString& a, const QString& b) { return a.size() > b.size(); });
  QStringList out;
  const auto add = [&out](const QString& part) {
    if (!part.isEmpty() && !out.contains(part)) out.append(part);
  };
  qsizetype pos = 0;
  while (pos < stored.size()) {
    const auto match = std::find_if(known.begin(), known.end(), [&](const QString& option) {
      const qsizetype end = pos + option.size();
      // An option counts only up to a comma or the end, so "red" does not match the start of
      // "redder".
      return QStringView(stored).mid(pos).startsWith(option) && (end == stored.size() || stored.at(end) == u',');
    });
    if (match != known.end()) {
      add(*match);
      pos += match->size() + 1;
      continue;
    }
    qsizetype comma = stored.indexOf(u',', pos);
    if (comma < 0) comma = stored.size();
    add(stored.mid(pos, comma - pos));
    pos = comma + 1;
  }
  return out;
}

QString numberText(double value) { return location::shortestNumberText(value); }

double numberFrom(const std::optional<QString>& stored) {
  if (!stored) return 0;
  std::string text = stored->toStdString();
  // std::from_chars takes no leading plus, so one is removed: "+5" reads as 5. "+-5" keeps its
  // plus and so gives 0.
  if (text.size() > 1 && text[0] == '+' && text[1] != '-' && text[1] != '+') text.erase(0, 1);
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The end check refuses trailing text, so "12px" gives 0 and not 12. A value out of range gives
  // 0 too.
  return ec == std::errc() && end == text.data() + text.size() ? value : 0;
}

bool conditionHolds(const std::optional<BlockCondition>& condition, const Answers& answers) {
  if (!condition) return true;
  const auto found = answers.find(QString::fromStdString(condition->blockId));
  // Without an answer the condition fails whatever its operator, so "neq" and "not_contains" also
  // hide the section until the block is answered.
  if (found == answers.end()) return false;
  const QString& answer = found->second;
  const QString value = QString::fromStdString(condition->value);
  if (condition->op == "eq") return answer == value;
  if (condition->op == "neq") return answer != value;
  if (condition->op == "contains") return answer.contains(value, Qt::CaseSensitive);
  if (condition->op == "not_contains") return !answer.contains(value, Qt::CaseSensitive);
  // An unknown operator hides the section.
  return false;
}

namespace {

void addBlocks(BlockIndex& index, const std::vector<MoveBlock>& blocks) {
  for (const MoveBlock& block : blocks) {
    const QString id = QString::fromStdString(block.id);
    if (!index.contains(id)) index.insert(id, &block);
    if (const auto* section = std::get_if<block::Section>(&block.kind)) addBlocks(index, section->children);
  }
}

}  // namespace

BlockIndex indexBlocks(const std::vector<MoveBlock>& blocks) {
  BlockIndex index;
  addBlocks(index, blocks);
  return index;
}

}  // namespace kivo::card

namespace kivo {

MoveCardState::MoveCardState(QObject* parent) : QObject(parent), rows_(new BlockRowsModel(this)) {
  // The key is the address of a MoveBlock that addRows() put into the row, so it can be read only
  // while move_.blocks is unchanged.
  rows_->setEntryMaker([](const void* key) {
    const auto& block = *static_cast<const MoveBlock*>(key);
    QVariantMap entry = blockToVariant(block);
    // A section's children have rows of their own.
    entry.remove(QStringLiteral("children"));
    return entry;
  });
  runner_ = [](const QString& blockId, const QString& value, const QString& moveId) {
    return MoveService::shared()->executeCallback(blockId, value, moveId);
  };
  // A steady clock keeps the settle times right when the system time is changed.
  clock_ = [] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch());
  };
  settle_timer_.setSingleShot(true);
  connect(&settle_timer_, &QTimer::timeout, this, &MoveCardState::sendSettledTexts);
}

void MoveCardState::setMove(const Move& move) { show(move, moveToVariant(move)); }

void MoveCardState::show(const Move& move, QVariantMap map) {
  if (move.id != move_.id) {
    // Another move: the card starts over, as a new card would (a host may reuse the view).
    responses_.clear();
    shownDefaults_.clear();
    states_.clear();
    collapsed_.clear();
    last_sent_.clear();
    settling_.clear();
    settle_timer_.stop();
    view_values_.clear();
    // The counters are raised, not cleared: after a clear, the new move's first call would be
    // number 1 again and could be taken for an old call 1 still running.
    for (auto& [id, newest] : calls_) ++newest;  // calls still running for the old move are dropped
    appeared_ = false;
    armed_ = false;
    ++revision_;
  }
  move_ = move;
  // Built from the member and not from the argument, because the index keeps pointers into these
  // blocks.
  index_ = card::indexBlocks(move_.blocks);
  move_map_ = std::move(map);
  // The rows point into the blocks just replaced: they are all made again.
  rows_->replace({});
  // The same move shown again gets its rows back at once, with its answers kept; another move has
  // none until appear().
  if (appeared_) refreshRows();
  emit moveChanged();
}

void MoveCardState::setMoveValue(const QVariantMap& map) {
  auto move = moveFromVariant(map);
  // A map that cannot be read as a move leaves the current one in place.
  if (!move) return;
  if (!map.contains(QStringLiteral("blocks"))) {
    // The overlay's move maps carry no blocks: the service's record of the move has them.
    if (const Move* known = MoveService::shared()->store().find(move->id)) move->blocks = known->blocks;
    // Goes through setMove() so the property's map is encoded again, now with the blocks found.
    setMove(*move);
    return;
  }
  // The map already is the move in the property's form: its blocks are not encoded again.
  show(*move, map);
}

QVariantMap MoveCardState::responsesValue() const {
  QVariantMap out;
  for (const auto& [id, answer] : responses_) out.insert(id, answer);
  return out;
}

void MoveCardState::touch() {
  ++revision_;
  emit changed();
}

void MoveCardState::addRows(std::vector<BlockRow>& rows, const std::vector<MoveBlock>& blocks, bool inSection) const {
  bool laidOut = false;  // a row of these blocks already takes room
  for (const MoveBlock& block : blocks) {
    const auto* section = std::get_if<block::Section>(&block.kind);
    // A hidden section keeps its row (it takes no room), so the rows around it stay built.
    const bool shown = !section || card::conditionHolds(section->condition, answersShown());
    // Example at the top level: a hidden section gets 0, the first shown block after it still gets
    // kTopInset, and the next one kSiblingGap. Each section's children start anew with
    // kFirstChildGap.
    const int gap = !shown    ? 0
                    : laidOut ? BlockRowsModel::kSiblingGap
                    : inSection ? BlockRowsModel::kFirstChildGap
                                : kTopInset;
    rows.push_back(BlockRow{&block, gap, {}});
    laidOut = laidOut || shown;
    if (section && shown && !isCollapsed(QString::fromStdString(block.id))) addRows(rows, section->children, true);
  }
}

bool MoveCardState::showDefault(const MoveBlock& block, std::vector<std::pair<QString, QString>>& sends) {
  const QString id = QString::fromStdString(block.id);
  // Any recorded answer, even an empty one, wins over the default.
  if (responses_.contains(id)) return false;
  if (const auto* choice = std::get_if<block::Choice>(&block.kind)) {
    QStringList options;
    for (const std::string& option : choice->options) options.append(QString::fromStdString(option));
    const auto value = blocks::answers::choiceDefault(std::nullopt, options, choice->defaultOption);
    if (!value) return false;
    responses_[id] = *value;
    sends.emplace_back(id, *value);
    return true;
  }
  if (const auto* toggle = std::get_if<block::Toggle>(&block.kind); toggle && toggle->defaultValue) {
    // True may be returned only once per toggle, as refreshRows() repeats its pass for as long as
    // a default was stored.
    if (shownDefaults_.contains(id)) return false;
    shownDefaults_[id] = *toggle->defaultValue ? QStringLiteral("true") : QStringLiteral("false");
    return true;
  }
  return false;
}

card::Answers MoveCardState::answersShown() const {
  card::Answers all = shownDefaults_;
  // Answers are laid over the defaults, so a toggle the user has touched counts with the user's
  // value.
  for (const auto& [id, answer] : responses_) all[id] = answer;
  return all;
}

void MoveCardState::refreshRows() {
  if (!appeared_) return;
  // Blocks that already have a row are passed over below, so a choice the user has just cleared
  // does not get its default back at once.
  std::unordered_set<const void*> drawn;
  for (const BlockRow& row : rows_->rows()) drawn.insert(row.key);
  std::vector<BlockRow> rows;
  std::vector<std::pair<QString, QString>> sends;
  // A default can show a section (its condition reads the answer), whose blocks then show theirs.
  for (bool again = true; again;) {
    again = false;
    rows.clear();
    addRows(rows, move_.blocks, false);
    for (BlockRow& row : rows) {
      if (drawn.contains(row.key)) continue;
      again = showDefault(*static_cast<const MoveBlock*>(row.key), sends) || again;
    }
  }
  rows_->update(std::move(rows));
  // Sent after the rows are in place, since send() signals a change and views should then find the
  // new rows. Before arming, send() drops these.
  for (const auto& [id, value] : sends) send(id, value);
}

void MoveCardState::appear() {
  if (appeared_) return;
  appeared_ = true;
  // Answers written before the first showing are kept, and the recorded ones are then not read.
  if (responses_.empty() && move_.response) {
    for (const auto& [id, answer] : *move_.response) responses_[QString::fromStdString(id)] = QString::fromStdString(answer);
  }
  initializeSections(move_.blocks);
  refreshRows();
  touch();
  // Answers written while the card builds (the prefill, a choice's default) fire nothing.
  QMetaObject::invokeMethod(
      this,
      [this] {
        armed_ = true;
        refreshRows();
        touch();
      },
      Qt::QueuedConnection);
}

void MoveCardState::initializeSections(const std::vector<MoveBlock>& blocks) {
  for (const MoveBlock& block : blocks) {
    if (const auto* section = std::get_if<block::Section>(&block.kind)) {
      // try_emplace leaves a flag alone that was flipped before the first showing.
      collapsed_.try_emplace(QString::fromStdString(block.id), section->collapsed);
      initializeSections(section->children);
    }
  }
}

QVariant MoveCardState::answer(const QString& id) const {
  const auto found = responses_.find(id);
  return found == responses_.end() ? QVariant() : QVariant(found->second);
}

// The block's own options are needed to keep an option with a comma whole; for an id that is not a
// multi-choice the answer is split at commas alone.
QStringList MoveCardState::chosenOptions(const QString& id) const {
  const auto found = responses_.find(id);
  if (found == responses_.end()) return {};
  QStringList options;
  if (const MoveBlock* block = findBlock(id)) {
    if (const auto* multi = std::get_if<block::MultiChoice>(&block->kind)) {
      for (const auto& option : multi->options) options.append(QString::fromStdString(option));
    }
  }
  return card::splitChoices(found->second, options);
}

bool MoveCardState::isChosen(const QString& id, const QString& option) const { return chosenOptions(id).contains(option); }

QString MoveCardState::text(const QString& id) const {
  const auto found = responses_.find(id);
  return found == responses_.end() ? QString() : found->second;
}

double MoveCardState::number(const QString& id) const {
  const auto found = responses_.find(id);
  return card::numberFrom(found == responses_.end() ? std::nullopt : std::optional(found->second));
}

bool MoveCardState::isOn(const QString& id, bool defaultValue) const {
  const auto found = responses_.find(id);
  // The default counts only while there is no answer; an answer other than "true" reads as off.
  return found == responses_.end() ? defaultValue : found->second == QStringLiteral("true");
}

// Every write of an answer by a view passes here. The rows are refreshed before the signal, so
// bindings that run on it see rows matching the new answer.
void MoveCardState::store(const QString& id, const std::optional<QString>& value) {
  if (value)
    responses_[id] = *value;
  else
    responses_.erase(id);
  refreshRows();  // a section's condition can read the answer
  touch();
}

void MoveCardState::writeChoice(const QString& id, const QVariant& value) {
  // Null or undefined clears the choice: the answer is removed and no callback runs.
  const bool present = value.isValid() && !value.isNull();
  store(id, present ? std::optional(value.toString()) : std::nullopt);
  if (present) send(id, value.toString());
}

void MoveCardState::flipOption(const QString& id, const QString& option) {
  QStringList chosen = chosenOptions(id);
  if (chosen.contains(option))
    chosen.removeAll(option);
  else
    chosen.append(option);
  // Taking away the last option stores an empty text, which stays an answer but is not sent.
  const QString value = card::joinChoices(chosen);
  store(id, value);
  send(id, value);
}

void MoveCardState::writeToggle(const QString& id, bool on) {
  const QString value = on ? QStringLiteral("true") : QStringLiteral("false");
  store(id, value);
  send(id, value);
}

void MoveCardState::writeText(const QString& id, const QString& text) {
  store(id, text);
  if (!armed_ || !isImmediate(id)) return;
  // Each change replaces the waiting text and moves its due time on. All texts share one timer, so
  // typing in one field also puts off another: written at 0 and 600 ms, both go out at about 1600
  // ms.
  settling_[id] = Settling{text, clock_() + kTextSettle};
  settle_timer_.start(kTextSettle);
}

void MoveCardState::commitText(const QString& id) {
  const auto found = settling_.find(id);
  if (found == settling_.end()) return;
  const QString value = found->second.value;
  // Removed before sending, so the timer does not send the same text again.
  settling_.erase(found);
  send(id, value);
}

void MoveCardState::sendSettledTexts() {
  const auto now = clock_();
  // Due texts are collected first and sent after the loop, because send() emits a signal whose
  // handlers may write texts and so change settling_ during the walk.
  std::vector<std::pair<QString, QString>> due;
  std::chrono::milliseconds next = std::chrono::milliseconds::max();
  for (auto it = settling_.begin(); it != settling_.end();) {
    if (it->second.due <= now) {
      due.emplace_back(it->first, it->second.value);
      it = settling_.erase(it);
    } else {
      next = std::min(next, it->second.due - now);
      ++it;
    }
  }
  for (const auto& [id, value] : due) send(id, value);
  // A coarse timer can fire a little early: at 970 ms a text due at 1000 stays, and the timer
  // starts again for the remaining 30.
  if (!settling_.empty()) settle_timer_.start(next);
}

void MoveCardState::writeNumber(const QString& id, double value, bool commit) {
  // The stored text is what a commit sends, so 3 goes out as "3.0".
  store(id, card::numberText(value));
  if (commit) commitNumber(id);
}

void MoveCardState::commitNumber(const QString& id) {
  if (const auto found = responses_.find(id); found != responses_.end()) send(id, found->second);
}

bool MoveCardState::isImmediate(const QString& id) const {
  const MoveBlock* block = findBlock(id);
  return block && block->onResponse && block->onResponse->mode == BlockCallbackMode::immediate;
}

void MoveCardState::send(const QString& id, const QString& value) {
  // The one gate for all callbacks: nothing runs before arming, for an empty value, or for a block
  // without an immediate callback.
  if (!armed_ || value.isEmpty() || !isImmediate(id)) return;
  // A value equal to the last one sent is not repeated, so committing an unchanged number again
  // costs no call.
  if (const auto last = last_sent_.find(id); last != last_sent_.end() && last->second == value) return;
  last_sent_[id] = value;
  states_[id] = Status{CallState::executing, {}};
  // Example: "a" goes out as call 1 and "b" as call 2. When call 1 ends, calls_ holds 2, so its
  // outcome is dropped and the status waits for call 2.
  const quint64 call = ++calls_[id];
  touch();
  // With this object as context, the continuation runs on its thread and not at all once it is
  // destroyed.
  runner_(id, value, QString::fromStdString(move_.id)).then(this, [this, id, call](const MoveCallbackOutcome& outcome) {
    // Only the newest call of a block speaks; an older one that ends later is dropped.
    if (calls_[id] != call) return;
    if (outcome.ok) {
      states_[id] = Status{CallState::success, outcome.message.value_or(QString())};
    } else {
      states_[id] = Status{CallState::error, outcome.error};
      // Forgotten after a failure, so the same value can be sent again.
      last_sent_.erase(id);
    }
    touch();
  });
}

// Tests the section's own condition only, with the same answers addRows() uses; an id that is no
// section gives false.
bool MoveCardState::sectionShown(const QString& id) const {
  const MoveBlock* block = findBlock(id);
  const auto* section = block ? std::get_if<block::Section>(&block->kind) : nullptr;
  return section && card::conditionHolds(section->condition, answersShown());
}

bool MoveCardState::isCollapsed(const QString& id) const {
  // The flag kept here comes first; the block's own setting serves until appear() has seeded one.
  if (const auto found = collapsed_.find(id); found != collapsed_.end()) return found->second;
  const MoveBlock* block = findBlock(id);
  const auto* section = block ? std::get_if<block::Section>(&block->kind) : nullptr;
  return section && section->collapsed;
}

void MoveCardState::flipCollapsed(const QString& id) {
  collapsed_[id] = !isCollapsed(id);
  refreshRows();
  touch();
}

QVariant MoveCardState::viewValue(const QString& id, const QString& name) const {
  const auto found = view_values_.find(id);
  return found == view_values_.end() ? QVariant() : found->second.value(name);
}

void MoveCardState::keepViewValue(const QString& id, const QString& name, const QVariant& value) {
  // Emits nothing, so bindings are not run again; the value is there for a view that asks later.
  view_values_[id].insert(name, value);
}

QVariantMap MoveCardState::status(const QString& id) const {
  const auto found = states_.find(id);
  if (found == states_.end()) return {{QStringLiteral("state"), QString()}, {QStringLiteral("text"), QString()}};
  switch (found->second.state) {
    case CallState::executing:
      return {{QStringLiteral("state"), QStringLiteral("executing")}, {QStringLiteral("text"), tr("Applying...")}};
    case CallState::success:
      // A success without a message shows a general text, while an error's text is passed on as it
      // is, even if empty.
      return {{QStringLiteral("state"), QStringLiteral("success")},
              {QStringLiteral("text"), found->second.text.isEmpty() ? tr("Applied") : found->second.text}};
    case CallState::error:
      return {{QStringLiteral("state"), QStringLiteral("error")}, {QStringLiteral("text"), found->second.text}};
  }
  return {};
}

}  // namespace kivo
