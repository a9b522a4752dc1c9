// Moves: reading them, resolving one through the core's moves engine, running one block's
// callback, deleting one.
#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "core/moves/engine.hpp"
#include "core/moves/resolution.hpp"
#include "graph/graph_access.hpp"
#include "vinrow/graph.hpp"
#include "vinrow/records.hpp"

namespace {

using glue::call;
using glue::fail;
using nlohmann::ordered_json;

// A move as the application shows it: the stored record and the revision the user's answer must
// name, so an answer never runs blocks or callbacks that changed after they were shown.
ordered_json move_json(const vinrow::Move& m) {
  // The record is converted first and the revision added as one more key. It is computed from the
  // blocks alone, so a change to another field of the move does not make a shown revision out of
  // date.
  ordered_json out(m);
  out["revision"] = kivo::moves::move_revision(m.blocks);
  return out;
}

// A list of moves as JSON text, or NULL with "<function> failed: <why>".
template <class Read>
char* move_list(const char* function, Read&& read) {
  // The graph is used only inside read_graph; the JSON is built afterwards from the moves it
  // returned. Its error already names the function, so it is passed on unchanged.
  auto moves = glue::read_graph(function, std::forward<Read>(read));
  if (!moves) return fail((char*)nullptr, moves.error());
  // Starting from an explicit array makes an empty result come out as [] and not as null.
  ordered_json out = ordered_json::array();
  for (const auto& m : *moves) out.push_back(move_json(m));
  return glue::json_text(out);
}

}  // namespace

extern "C" {

char* glue_get_moves(const char* status) {
  return call("glue_get_moves", (char*)nullptr, [&] {
    // The status is optional: when optional_text finds no usable text, the read gets an empty
    // filter and no error is raised.
    const auto filter = glue::optional_text(status);
    return move_list("glue_get_moves", [&](vinrow::Graph& g) { return g.get_moves(filter); });
  });
}

char* glue_get_pending_moves(void) {
  return call("glue_get_pending_moves", (char*)nullptr, [] {
    return move_list("glue_get_pending_moves", [](vinrow::Graph& g) { return g.get_moves("pending"); });
  });
}

// NULL has two meanings here, a failure or an unknown id, and only a failure sets an error in this
// function. The caller has to look at the last error to tell them apart.
char* glue_get_move(const char* move_id) {
  return call("glue_get_move", (char*)nullptr, [&]() -> char* {
    auto id = glue::optional_text(move_id);
    if (!id) return fail((char*)nullptr, "glue_get_move: move_id is null or invalid");
    auto move = glue::read_graph("glue_get_move", [&](vinrow::Graph& g) { return g.get_move(*id); });
    if (!move) return fail((char*)nullptr, move.error());
    if (!*move) return nullptr;  // no such move: no error
    return glue::json_text(move_json(**move));
  });
}

char* glue_get_move_subjects(const char* move_id) {
  return call("glue_get_move_subjects", (char*)nullptr, [&]() -> char* {
    auto id = glue::optional_text(move_id);
    if (!id) return fail((char*)nullptr, "glue_get_move_subjects: move_id is null or invalid");
    // Each subject is a pair of node type and id, and becomes one object such as {"type": ...,
    // "id": ...} in the order the graph returns them.
    auto subjects = glue::read_graph("glue_get_move_subjects", [&](vinrow::Graph& g) { return g.get_move_subjects(*id); });
    if (!subjects) return fail((char*)nullptr, subjects.error());
    ordered_json out = ordered_json::array();
    for (const auto& [type, subject] : *subjects) out.push_back(ordered_json{{"type", type}, {"id", subject}});
    return glue::json_text(out);
  });
}

// Both parts are required, because a node is looked up by its type and id together.
char* glue_get_moves_about(const char* node_type, const char* node_id) {
  return call("glue_get_moves_about", (char*)nullptr, [&]() -> char* {
    auto type = glue::optional_text(node_type);
    if (!type) return fail((char*)nullptr, "glue_get_moves_about: node_type is null or invalid");
    auto id = glue::optional_text(node_id);
    if (!id) return fail((char*)nullptr, "glue_get_moves_about: node_id is null or invalid");
    return move_list("glue_get_moves_about", [&](vinrow::Graph& g) { return g.get_moves_about(*type, *id); });
  });
}

// The move id and made_by are checked first, then the core and its engine, so a bad argument is
// reported as HV_INVALID_ARGUMENT even before the core is up. HV_SUCCESS means that the move is
// resolved, not that its callbacks have finished.
HvResult glue_make_move(const char* move_id, const char* made_by, const char* status, const char* response,
                        const char* revision) {
  return call("glue_make_move", HvResult{HV_OTHER_ERROR}, [&]() -> HvResult {
    auto id = glue::optional_text(move_id);
    if (!id) return fail(HvResult{HV_INVALID_ARGUMENT}, "glue_make_move: move_id is null or invalid");
    auto by = glue::optional_text(made_by);
    if (!by) return fail(HvResult{HV_INVALID_ARGUMENT}, "glue_make_move: made_by is null or invalid");
    auto core = glue::core();
    if (!core) return glue::fail_with(core.error());
    // The core can exist without its moves engine, so the pointer is tested before it is used.
    if (!(*core)->moves_engine()) return fail(HvResult{HV_NOT_INITIALIZED}, "Moves engine not initialized");
    kivo::moves::ResolveRequest request;
    request.id = std::string(*id);
    request.made_by = std::string(*by);
    // Status, response and revision may be left out. Each is set only when there is usable text,
    // so the engine can tell a missing value from one that was given.
    if (auto s = glue::optional_text(status)) request.status = std::string(*s);
    if (auto r = glue::optional_text(response)) request.response = std::string(*r);
    // Without the revision the user saw, the engine refuses the resolution.
    if (auto r = glue::optional_text(revision)) request.revision = std::string(*r);
    // The user resolves through the application: every callback of the move may run.
    request.resolver = kivo::moves::Resolver::User;
    // The engine fires "move_resolved" after the graph lock is released and starts the callbacks
    // in the background.
    auto resolved = (*core)->moves_engine()->resolve_move(request);
    // Whatever reason the engine has for refusing, a missing revision included, comes back as
    // HV_STORE_ERROR; the text of the last error tells the cases apart.
    if (!resolved) return fail(HvResult{HV_STORE_ERROR}, resolved.error());
    return HV_SUCCESS;
  });
}

// Unlike glue_make_move, this needs all four texts and turns down a missing revision itself,
// before the engine is asked. The caller waits until the callback has finished, so this should not
// be called from a thread that must stay responsive.
char* glue_execute_block_callback(const char* move_id, const char* block_id, const char* value, const char* revision) {
  return call("glue_execute_block_callback", (char*)nullptr, [&]() -> char* {
    auto id = glue::optional_text(move_id);
    if (!id) return fail((char*)nullptr, "glue_execute_block_callback: move_id is null or invalid");
    auto block = glue::optional_text(block_id);
    if (!block) return fail((char*)nullptr, "glue_execute_block_callback: block_id is null or invalid");
    auto answer = glue::optional_text(value);
    if (!answer) return fail((char*)nullptr, "glue_execute_block_callback: value is null or invalid");
    auto shown = glue::optional_text(revision);
    if (!shown) return fail((char*)nullptr, "glue_execute_block_callback: revision is null or invalid");
    auto core = glue::core();
    if (!core) return fail((char*)nullptr, "glue_execute_block_callback failed: " + core.error().to_string());
    if (!(*core)->moves_engine()) return fail((char*)nullptr, "glue_execute_block_callback failed: Moves engine not initialized");
    // Runs on this thread under the callback's own time limits.
    auto result = (*core)->moves_engine()->execute_block_callback(*id, *block, *answer, *shown);
    if (!result) return fail((char*)nullptr, "glue_execute_block_callback failed: " + result.error());
    // The callback's result is turned into the answer text by the moves engine's own helper, and
    // the caller gets it as a C string.
    return glue::c_string(kivo::moves::block_callback_answer(result));
  });
}

HvResult glue_delete_move(const char* move_id) {
  return call("glue_delete_move", HvResult{HV_OTHER_ERROR}, [&]() -> HvResult {
    auto id = glue::optional_text(move_id);
    if (!id) return fail(HvResult{HV_INVALID_ARGUMENT}, "glue_delete_move: move_id is null or invalid");
    // Deleting goes through change_graph and not read_graph, as it writes to the graph. The error
    // keeps its own result code, and the prefix adds the function's name to the message.
    auto deleted = glue::change_graph([&](vinrow::Graph& g) { return g.delete_move(*id); });
    if (!deleted) return glue::fail_with(deleted.error(), "glue_delete_move failed: ");
    return HV_SUCCESS;
  });
}

}  // extern "C"
