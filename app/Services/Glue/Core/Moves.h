#pragma once
// Moves: what agents propose and the user answers. The records carry the core's text unchanged
// (the blocks stay one JSON text, the status free text, the times text); the application's move
// model parses them.
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "Services/Glue/Core/GlueService.h"

namespace kivo::GlueService {

struct GlueMove {
  std::string id;
  std::optional<std::string> agent_id;
  std::string title;
  std::string lede;
  std::string context;
  std::string blocks;  // the block array as JSON text
  std::string status;  // "pending", then "made", "held", "deferred" or any text the core wrote
  std::string created_at;
  std::optional<std::string> made_by;
  std::optional<std::string> made_at;
  std::optional<std::string> response;
  // A digest of the blocks and their callbacks as the move is now. An answer names the revision the
  // user was shown, so that it never runs a move that changed after it was shown.
  std::optional<std::string> revision;

  // Exactly "pending" (letter case and spaces count).
  bool isPending() const { return status == "pending"; }

  static base::json::ReadResult<GlueMove> read(const base::json::Node& n);
  std::optional<std::string> encode() const;
};

// A graph node a move is about.
struct MoveSubject {
  std::string type;
  std::string id;

  static base::json::ReadResult<MoveSubject> read(const base::json::Node& n);
  std::optional<std::string> encode() const;
};

// What running a block's callback gave; a callback that reports no success is still a result.
struct BlockCallbackExecutionResult {
  bool success = false;
  std::optional<std::string> message;

  static base::json::ReadResult<BlockCallbackExecutionResult> read(const base::json::Node& n);
  std::optional<std::string> encode() const;
};

// Why a block's callback gave no result: the domain "GlueService.MoveCallback", code 1 and the
// message the user may see.
struct MoveCallbackError {
  std::string domain = "GlueService.MoveCallback";
  int code = 1;
  std::string message;
};

// Every move (none) or those whose status equals the given one; newest first.
// "[GlueService] glue_get_moves failed: <error>" / "... Failed to decode moves: <why>".
Result<std::vector<GlueMove>> getMoves(const std::optional<std::string>& status);
// "pending moves" in the decode line.
Result<std::vector<GlueMove>> getPendingMoves();
// None (no line) when no move has the id; the thread's last error is cleared first.
Result<std::optional<GlueMove>> getMove(const std::string& id);
// "move subjects" in the decode line.
Result<std::vector<MoveSubject>> getMoveSubjects(const std::string& moveId);
// "moves about" in the decode line.
Result<std::vector<GlueMove>> getMovesAbout(const std::string& nodeType, const std::string& nodeId);
// Answers the move for the revision the user was shown; none for status stores "made", none for
// response keeps the stored one. No line; the failure carries the core's code and text.
Result<bool> makeMove(const std::string& id, const std::string& madeBy, const std::optional<std::string>& status,
                      const std::optional<std::string>& response, const std::optional<std::string>& revision);
// Runs one block's callback now with the value. Never prints: every failure is its error value
// (the core's text, "unknown error", or "Failed to decode callback response: <why>").
std::expected<BlockCallbackExecutionResult, MoveCallbackError> executeBlockCallback(
    const std::string& moveId, const std::string& blockId, const std::string& value,
    const std::optional<std::string>& revision);
// Deletes the move with its links; no line.
Result<bool> deleteMove(const std::string& id);

}  // namespace kivo::GlueService
