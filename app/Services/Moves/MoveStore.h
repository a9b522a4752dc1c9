#pragma once
// The application's one store of moves, without Qt: the queue of moves waiting for an answer, the
// move in front of the user (the spotlight), and the moves already answered. It loads them through
// the facade, follows the core's move events (their payload JSON text), answers the spotlight and
// moves moves between queue and spotlight. MoveService puts it on the GUI thread for QML.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "Models/Move.h"
#include "Services/Glue/Core/Moves.h"

namespace kivo {

inline constexpr const char* kMoveSaveFailed = "Failed to save. Please try again.";

class MoveStore {
 public:
  const std::vector<Move>& inboundMoves() const { return inbound_; }
  const std::optional<Move>& spotlightMove() const { return spotlight_; }
  const std::vector<Move>& resolvedMoves() const { return resolved_; }
  const std::optional<std::string>& error() const { return error_; }
  // Counts the writes to each list: a caller that saw the same count has the same list, without
  // comparing a thousand moves.
  std::uint64_t inboundRevision() const { return inboundRevision_; }
  std::uint64_t resolvedRevision() const { return resolvedRevision_; }

  // Distinct ids waiting for the user: the queue's, and the spotlight's while it is pending and
  // not among the answered moves; each id counts once.
  size_t pendingCount() const;
  bool hasPendingMoves() const { return !inbound_.empty() || spotlight_.has_value(); }
  bool isIdle() const { return !hasPendingMoves(); }
  bool showError() const { return error_.has_value(); }
  // Writing false clears the error; writing true changes nothing.
  void setShowError(bool show);

  // Both lists as the core has them: the queue by creation time, the answered moves by answer
  // time (creation time when none), oldest first, equal times in the core's order. A facade
  // failure gives an empty list. Blocking: the service reads them off the GUI thread.
  struct Lists {
    std::vector<Move> inbound;
    std::vector<Move> resolved;
  };
  static Lists read();
  // Replaces both lists; the spotlight and the error stay.
  void install(Lists lists);
  // install(read()).
  void load();

  // The core's event payloads: {"type": ..., "data": {"move_id": ...}}. A created event that does
  // not read reloads; resolved and deleted events that do not read are ignored.
  void handleMoveCreated(const std::optional<std::string>& payload);
  void handleMoveResolved(const std::optional<std::string>& payload);
  void handleMoveDeleted(const std::optional<std::string>& payload);

  // Answers the spotlight as made by the user with the answers' JSON object text. On success the
  // answered entry is the core's record read again (or, when that read fails, the spotlight marked
  // made now by "user" with these answers) and the spotlight empties; on failure `error` is set.
  void makeItSo(const std::optional<std::string>& response);

  void dismissMove();
  void viewMove(const Move& move);
  void selectMove(const Move& move);
  void cycleNext();
  void cyclePrevious();
  void clearResolved() { editResolved().clear(); }

  // The revision the user was shown of a move the store holds (spotlight, queue, answered).
  // The move with this id in the spotlight, the queue or the answered list; null when none.
  const Move* find(const std::string& moveId) const;
  std::optional<std::string> revisionOf(const std::string& moveId) const;

  // Runs a block's immediate callback through the facade (blocking: call it off the GUI thread);
  // the result's message, or the facade's error (a result without success is an error carrying its
  // message), whose text names no bridge function.
  static std::expected<std::optional<std::string>, GlueService::MoveCallbackError> executeCallback(
      const std::string& blockId, const std::string& value, const std::string& moveId,
      const std::optional<std::string>& revision);

  // The move id of an event payload; none when it does not read.
  static std::optional<std::string> eventMoveId(const std::optional<std::string>& payload);

 private:
  // The spotlight goes back to the front of the queue only while pending and not yet answered.
  void returnSpotlight();
  bool isAnswered(const std::string& id) const;
  // Every write to a list goes through these, so its count moves with it.
  std::vector<Move>& editInbound() {
    ++inboundRevision_;
    return inbound_;
  }
  std::vector<Move>& editResolved() {
    ++resolvedRevision_;
    return resolved_;
  }

  std::vector<Move> inbound_;
  std::optional<Move> spotlight_;
  std::vector<Move> resolved_;
  std::optional<std::string> error_;
  std::uint64_t inboundRevision_ = 0;
  std::uint64_t resolvedRevision_ = 0;
};

}  // namespace kivo
