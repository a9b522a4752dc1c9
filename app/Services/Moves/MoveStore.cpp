/*
 * Passes moves between the queue inbound_, the single spotlight_ and the answered list resolved_.
 * read() fetches and sorts without touching a store's members, so it can run on a worker, and
 * install() puts its result in place. Core events edit the lists by id; user actions bring a move
 * into the spotlight, and from there it returns to the queue or, once answered, joins resolved_. A
 * move can be queued and in the spotlight at once, for example after viewMove() or a load.
 */
#include "Services/Moves/MoveStore.h"

#include <algorithm>
#include <cctype>
#include <set>

namespace kivo {

namespace {

using base::json::Node;
using base::json::ReadResult;

std::vector<Move> convert(const GlueService::Result<std::vector<GlueService::GlueMove>>& records) {
  std::vector<Move> moves;
  if (!records) return moves;
  moves.reserve(records->size());
  for (const GlueService::GlueMove& r : *records) moves.push_back(Move::from(r));
  return moves;
}

void eraseId(std::vector<Move>& moves, const std::string& id) {
  std::erase_if(moves, [&](const Move& m) { return m.id == id; });
}

// The core's reason as the card shows it: without the name of the bridge function that reported
// it ("glue_execute_block_callback failed: Move 'm' not found" reads "Move 'm' not found").
std::string withoutFunctionName(std::string message) {
  // The scan stops at the first character that is neither a lowercase letter nor an underscore,
  // and text without ": " and a reason after that point comes back whole: "glue_v2 failed: x"
  // stops at the 2 and is returned unchanged.
  constexpr std::string_view kBridge = "glue_";
  if (!message.starts_with(kBridge)) return message;
  size_t end = kBridge.size();
  while (end < message.size() && (std::islower(static_cast<unsigned char>(message[end])) || message[end] == '_')) ++end;
  std::string_view rest = std::string_view(message).substr(end);
  if (rest.starts_with(" failed")) rest.remove_prefix(7);
  if (!rest.starts_with(": ") || rest.size() == 2) return message;
  return std::string(rest.substr(2));
}

}  // namespace

size_t MoveStore::pendingCount() const {
  // The views borrow ids held by the store and live for this call alone. With a and b queued and b
  // also in the spotlight, the count is 2.
  std::set<std::string_view> ids;
  for (const Move& m : inbound_) ids.insert(m.id);
  if (spotlight_ && spotlight_->isPending() && !isAnswered(spotlight_->id)) ids.insert(spotlight_->id);
  return ids.size();
}

void MoveStore::setShowError(bool show) {
  if (!show) error_.reset();
}

MoveStore::Lists MoveStore::read() {
  Lists lists;
  lists.inbound = convert(GlueService::getPendingMoves());
  std::ranges::stable_sort(lists.inbound, {}, &Move::createdAt);
  lists.resolved = convert(GlueService::getMoves("made"));
  std::ranges::stable_sort(lists.resolved, {}, [](const Move& m) { return m.madeAt.value_or(m.createdAt); });
  return lists;
}

void MoveStore::install(Lists lists) {
  editInbound() = std::move(lists.inbound);
  editResolved() = std::move(lists.resolved);
}

void MoveStore::load() { install(read()); }

std::optional<std::string> MoveStore::eventMoveId(const std::optional<std::string>& payload) {
  if (!payload) return std::nullopt;
  auto id = base::json::read_text(*payload, [](const Node& n) -> ReadResult<std::optional<std::string>> {
    std::optional<std::string> moveId;
    base::json::StructReader event(n, "EventPayload", {"type", "data"});
    std::string type;
    auto r = event.read([&](size_t field, const Node& value) -> ReadResult<void> {
      // Field numbers follow the name list: 0 is type, read but not used further, and 1 is data.
      // Within data, 0 is move_id and the other two share a throwaway value.
      if (field == 0) return base::json::read_into(value, type);
      base::json::StructReader data(value, "EventData", {"move_id", "agent_id", "status"});
      std::optional<std::string> ignored;
      return data.read([&](size_t f, const Node& v) { return base::json::read_into(v, f == 0 ? moveId : ignored); });
    });
    if (!r) return std::unexpected(r.error());
    if (auto missing = event.require_all(); !missing) return std::unexpected(missing.error());
    return moveId;
  });
  if (!id) return std::nullopt;
  return *id;
}

void MoveStore::handleMoveCreated(const std::optional<std::string>& payload) {
  auto id = eventMoveId(payload);
  if (!id) return load();
  auto record = GlueService::getMove(*id);
  if (!record || !*record) return;
  Move move = Move::from(**record);
  // A load may already have brought this move; the id test keeps the event from queueing it a
  // second time.
  if (std::ranges::any_of(inbound_, [&](const Move& m) { return m.id == move.id; })) return;
  editInbound().push_back(std::move(move));
}

void MoveStore::handleMoveResolved(const std::optional<std::string>& payload) {
  auto id = eventMoveId(payload);
  if (!id) return;
  // The answered move is not added to resolved_ here; that happens in makeItSo() or with the next
  // installed load.
  eraseId(editInbound(), *id);
  if (spotlight_ && spotlight_->id == *id) spotlight_.reset();
}

void MoveStore::handleMoveDeleted(const std::optional<std::string>& payload) {
  auto id = eventMoveId(payload);
  if (!id) return;
  eraseId(editInbound(), *id);
  eraseId(editResolved(), *id);
  if (spotlight_ && spotlight_->id == *id) spotlight_.reset();
}

void MoveStore::makeItSo(const std::optional<std::string>& response) {
  if (!spotlight_) return;
  auto made = GlueService::makeMove(spotlight_->id, "user", "made", response, spotlight_->revision);
  if (!made) {
    error_ = kMoveSaveFailed;
    return;
  }
  auto record = GlueService::getMove(spotlight_->id);
  if (record && *record) {
    editResolved().push_back(Move::from(**record));
  } else {
    // The answer has been accepted by now, so a failed read back must not lose it: the entry is
    // built from the spotlight instead.
    Move answered = *spotlight_;
    answered.status = MoveStatus::made;
    answered.madeBy = "user";
    answered.madeAt = moveClockNow();
    answered.response = response ? readMoveResponse(*response) : std::nullopt;
    editResolved().push_back(std::move(answered));
  }
  spotlight_.reset();
}

bool MoveStore::isAnswered(const std::string& id) const {
  return std::ranges::any_of(resolved_, [&](const Move& m) { return m.id == id; });
}

void MoveStore::returnSpotlight() {
  // Callers make sure a spotlight is set, and clear or replace it afterwards, so a copy goes in.
  // At the front it is the next move cycleNext() takes.
  if (spotlight_->isPending() && !isAnswered(spotlight_->id)) editInbound().insert(inbound_.begin(), *spotlight_);
}

void MoveStore::dismissMove() {
  if (!spotlight_) return;
  returnSpotlight();
  spotlight_.reset();
}

// The argument must not refer into inbound_, because returnSpotlight() may insert there and shift
// the elements before the assignment. Viewing the id already in the spotlight just refreshes it.
void MoveStore::viewMove(const Move& move) {
  if (spotlight_ && spotlight_->id != move.id) returnSpotlight();
  spotlight_ = move;
}

void MoveStore::selectMove(const Move& move) {
  auto found = std::ranges::find(inbound_, move.id, &Move::id);
  if (found == inbound_.end()) return;
  // Taken out before the erase and the insert disturb the vector. With a, b, c queued and s in the
  // spotlight, choosing b leaves s, a, c queued.
  Move chosen = std::move(*found);
  editInbound().erase(found);
  if (spotlight_) editInbound().insert(inbound_.begin(), std::move(*spotlight_));
  spotlight_ = std::move(chosen);
}

// With a, b queued and s in the spotlight, s goes to the end and a comes forward, leaving b, s.
// cyclePrevious() from there restores the first state. An empty queue leaves the spotlight alone.
void MoveStore::cycleNext() {
  if (inbound_.empty()) return;
  if (spotlight_) editInbound().push_back(std::move(*spotlight_));
  spotlight_ = std::move(inbound_.front());
  editInbound().erase(inbound_.begin());
}

void MoveStore::cyclePrevious() {
  if (inbound_.empty()) return;
  if (spotlight_) editInbound().insert(inbound_.begin(), std::move(*spotlight_));
  spotlight_ = std::move(inbound_.back());
  editInbound().pop_back();
}

// The pointer leads into the store itself, so use it before the next change to the lists or the
// spotlight.
const Move* MoveStore::find(const std::string& moveId) const {
  if (spotlight_ && spotlight_->id == moveId) return &*spotlight_;
  for (const auto* list : {&inbound_, &resolved_})
    if (auto found = std::ranges::find(*list, moveId, &Move::id); found != list->end()) return &*found;
  return nullptr;
}

std::optional<std::string> MoveStore::revisionOf(const std::string& moveId) const {
  const Move* move = find(moveId);
  return move ? move->revision : std::nullopt;
}

// Static and free of store state, so a worker can run it while the GUI thread uses the store; the
// caller supplies the revision.
std::expected<std::optional<std::string>, GlueService::MoveCallbackError> MoveStore::executeCallback(
    const std::string& blockId, const std::string& value, const std::string& moveId,
    const std::optional<std::string>& revision) {
  auto result = GlueService::executeBlockCallback(moveId, blockId, value, revision);
  if (!result) {
    auto error = result.error();
    error.message = withoutFunctionName(std::move(error.message));
    return std::unexpected(std::move(error));
  }
  // A callback that ran but reports no success failed: its message is the core's reason.
  if (!result->success)
    return std::unexpected(GlueService::MoveCallbackError{.message = result->message.value_or("unknown error")});
  return result->message;
}

}  // namespace kivo
