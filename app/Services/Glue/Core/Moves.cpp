/*
 * Reads and writes the records of moves as JSON and wraps the core's C calls on them. A query
 * hands its call to a shared helper as a lambda, with the call's name and a label for the records,
 * and gets back records built by the matching read(). The calls that change a move give a status,
 * while running a block's callback gives a record or an error type of its own. Each read() and
 * encode() pair names the same keys, so a key renamed in one has to be renamed in the other.
 */
#include "Services/Glue/Core/Moves.h"

namespace kivo::GlueService {

base::json::ReadResult<GlueMove> GlueMove::read(const base::json::Node& n) {
  GlueMove r;
  // Keys and target fields are matched by position, so both lists keep one order. The numbers are
  // positions in the key list, here those of the members whose fields are not optional: 2 is
  // "title", while 1, "agent_id", is left out. A key put in the middle shifts every number after
  // it.
  auto done = readObject(n, "GlueMove",
                         {"id", "agent_id", "title", "lede", "context", "blocks", "status", "created_at", "made_by",
                          "made_at", "response", "revision"},
                         {0, 2, 3, 4, 5, 6, 7}, r.id, r.agent_id, r.title, r.lede, r.context, r.blocks, r.status,
                         r.created_at, r.made_by, r.made_at, r.response, r.revision);
  if (!done) return std::unexpected(done.error());
  return r;
}

std::optional<std::string> GlueMove::encode() const {
  return JsonObjectWriter()
      .add("id", id)
      .add("agent_id", agent_id)
      .add("title", title)
      .add("lede", lede)
      .add("context", context)
      .add("blocks", blocks)
      .add("status", status)
      .add("created_at", created_at)
      .add("made_by", made_by)
      .add("made_at", made_at)
      .add("response", response)
      .add("revision", revision)
      .finish();
}

base::json::ReadResult<MoveSubject> MoveSubject::read(const base::json::Node& n) {
  MoveSubject r;
  auto done = readObject(n, "MoveSubject", {"type", "id"}, {0, 1}, r.type, r.id);
  if (!done) return std::unexpected(done.error());
  return r;
}

std::optional<std::string> MoveSubject::encode() const { return JsonObjectWriter().add("type", type).add("id", id).finish(); }

base::json::ReadResult<BlockCallbackExecutionResult> BlockCallbackExecutionResult::read(const base::json::Node& n) {
  BlockCallbackExecutionResult r;
  // Only position 0, "success", is listed, because message is optional: a callback may report its
  // outcome without words.
  auto done = readObject(n, "BlockCallbackExecutionResult", {"success", "message"}, {0}, r.success, r.message);
  if (!done) return std::unexpected(done.error());
  return r;
}

std::optional<std::string> BlockCallbackExecutionResult::encode() const {
  return JsonObjectWriter().add("success", success).add("message", message).finish();
}

Result<std::vector<GlueMove>> getMoves(const std::optional<std::string>& status) {
  return jsonListCall<GlueMove>("glue_get_moves", "moves",
                                [&] { return withOptionalCString(status, [](const char* s) { return glue_get_moves(s); }); });
}

Result<std::vector<GlueMove>> getPendingMoves() {
  return jsonListCall<GlueMove>("glue_get_pending_moves", "pending moves", [] { return glue_get_pending_moves(); });
}

Result<std::optional<GlueMove>> getMove(const std::string& id) {
  // The result has two layers: a failed call is the outer error, while an id that no move has is a
  // success holding no move.
  return jsonLookupCall<GlueMove>("glue_get_move", "move", [&] { return glue_get_move(id.c_str()); });
}

Result<std::vector<MoveSubject>> getMoveSubjects(const std::string& moveId) {
  return jsonListCall<MoveSubject>("glue_get_move_subjects", "move subjects",
                                   [&] { return glue_get_move_subjects(moveId.c_str()); });
}

Result<std::vector<GlueMove>> getMovesAbout(const std::string& nodeType, const std::string& nodeId) {
  return jsonListCall<GlueMove>("glue_get_moves_about", "moves about",
                                [&] { return glue_get_moves_about(nodeType.c_str(), nodeId.c_str()); });
}

Result<bool> makeMove(const std::string& id, const std::string& madeBy, const std::optional<std::string>& status,
                      const std::optional<std::string>& response, const std::optional<std::string>& revision) {
  return statusCall("glue_make_move", Logging::Silent, [&] {
    // The optional texts are nested so that s, r and v are all in scope at the one core call.
    return withOptionalCString(status, [&](const char* s) {
      return withOptionalCString(response, [&](const char* r) {
        return withOptionalCString(revision, [&](const char* v) { return glue_make_move(id.c_str(), madeBy.c_str(), s, r, v); });
      });
    });
  });
}

std::expected<BlockCallbackExecutionResult, MoveCallbackError> executeBlockCallback(
    const std::string& moveId, const std::string& blockId, const std::string& value,
    const std::optional<std::string>& revision) {
  CoreString text(withOptionalCString(revision, [&](const char* v) {
    return glue_execute_block_callback(moveId.c_str(), blockId.c_str(), value.c_str(), v);
  }));
  // No text means that the call itself failed, so the reason is taken from the last error at once,
  // before another core call can replace it. Only message is set; domain and code keep their
  // defaults. A callback that ran but reported no success does not come here: it decodes below as
  // a normal result.
  if (!text) return std::unexpected(MoveCallbackError{.message = getLastError().value_or("unknown error")});
  auto result = decodeRecord<BlockCallbackExecutionResult>(text.view());
  if (!result) return std::unexpected(MoveCallbackError{.message = "Failed to decode callback response: " + result.error()});
  return std::move(*result);
}

Result<bool> deleteMove(const std::string& id) {
  return statusCall("glue_delete_move", Logging::Silent, [&] { return glue_delete_move(id.c_str()); });
}

}  // namespace kivo::GlueService
