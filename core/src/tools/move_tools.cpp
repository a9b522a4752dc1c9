// The move tools' handlers: kivo_create_move, kivo_get_move, kivo_list_moves, kivo_make_move,
// kivo_update_move, kivo_delete_move, kivo_link.
#include "move_tools.hpp"

#include <fmt/core.h>

#include "core/events/events.hpp"
#include "core/moves/engine.hpp"
#include "core/moves/validation.hpp"
#include "core/tools/args.hpp"
#include "core/tools/size_check.hpp"
#include "handler_support.hpp"

namespace kivo::tools::move_tools {

namespace {

using support::read_graph;
using support::with_graph;
using support::with_graph_events;
using vinrow::Graph;

// Pairs each tool name with its function. A name must be spelled exactly as in `tools()`, since
// nothing here checks one list against the other. The table has static storage, which keeps the
// span returned by `handlers()` valid for the whole run.
constexpr ToolEntry kHandlers[] = {
    {"kivo_create_move", handle_create_move}, {"kivo_get_move", handle_get_move},
    {"kivo_list_moves", handle_list_moves},   {"kivo_make_move", handle_make_move},
    {"kivo_update_move", handle_update_move}, {"kivo_delete_move", handle_delete_move},
    {"kivo_link", handle_link},
};

// Size check and validation of a block array, before the graph lock is taken: the size warning to
// add to the answer (if any), or the refusal.
std::expected<std::optional<std::string>, ToolCallResult> accept_blocks(const std::string& blocks, const ToolboxContext& context) {
  // The size is checked first, so text over the limit is refused without the cost of validating
  // it.
  const auto size = validation::check_field("blocks", blocks.size());
  if (size.is_error()) return std::unexpected(ToolCallResult::error(size.message));
  // An empty path in the context is passed on as no directory at all, so the validator does not
  // receive an empty path as if it were one.
  std::optional<std::filesystem::path> data_dir;
  if (!context.data_dir.empty()) data_dir = context.data_dir;
  if (auto valid = ::kivo::moves::validation::validate_blocks_internal(blocks, data_dir); !valid) {
    return std::unexpected(ToolCallResult::error("Invalid blocks: " + valid.error().to_string()));
  }
  // The result has two layers. The outer one tells refused from accepted, the inner one holds the
  // warning if there is one. Callers must test the outer layer before they read the inner one.
  if (size.kind == validation::SizeVerdict::Kind::Warning) return size.message;
  return std::optional<std::string>();
}

Json move_json(const vinrow::Move& move) {
  Json j;
  vinrow::to_json(j, move);
  return j;
}

// Starts as an array, so no moves gives [] and not null.
Json moves_json(const std::vector<vinrow::Move>& moves) {
  Json items = Json::array();
  for (const auto& m : moves) items.push_back(move_json(m));
  return items;
}

}  // namespace

std::span<const ToolEntry> handlers() { return kHandlers; }

// Arguments are read and the blocks checked before the graph is opened, so a bad call never
// touches it. Inside the callback the order is create, queue the event, link, answer.
ToolCallResult handle_create_move(const ToolCall& call) {
  // `keys` and the names bound from `fields` below match by position only: a key moved in one list
  // must move in the other, or title and lede, say, trade places without a compile error. The
  // first key that fails ends the call with its error.
  std::string fields[5];
  const char* keys[] = {"id", "title", "lede", "context", "blocks"};
  for (size_t i = 0; i < 5; ++i) {
    auto v = args::required_text(call.arguments, keys[i]);
    if (!v) return std::move(v.error());
    fields[i] = std::move(*v);
  }
  const auto& [id, title, lede, context, blocks] = fields;
  auto warning = accept_blocks(blocks, call.context);
  // False here means the blocks were refused, not that there is no warning.
  if (!warning) return std::move(warning.error());
  const auto link_to = args::text(call.arguments, "link_to");
  const std::optional<std::string>& agent = call.agent_id;

  return with_graph_events(call.context, [&](Graph& graph, support::PendingEvents& pending) -> ToolCallResult {
    auto created = graph.create_move(id, agent ? std::optional<std::string_view>(*agent) : std::nullopt, title, lede, context, blocks);
    if (!created) return ToolCallResult::error(fmt::format("Failed to create move: {}", created.error().display()));
    // Queued only after the move is stored, so a failed creation announces nothing.
    pending.emplace_back(events::MoveCreated{id, agent});
    std::optional<std::string> link_warning;
    if (link_to) {
      // The move stays stored and announced when the link fails, so the call succeeds and says
      // the link was left out: an error would have the agent propose the stored move again.
      if (auto linked = graph.link(id, *link_to); !linked)
        link_warning = fmt::format("Move created but linking failed: {}", linked.error().display());
    }
    Json out = Json::object();
    out["success"] = true;
    out["id"] = id;
    out["agent_id"] = agent ? Json(*agent) : Json(nullptr);
    // Either warning may be present alone. With both, the size warning comes first and the link
    // warning follows on a new line; with neither, the key is left out.
    std::optional<std::string> said = *warning;
    if (link_warning) said = said ? *said + "\n" + *link_warning : *link_warning;
    if (said) out["warning"] = *said;
    return ToolCallResult::structured(out);
  });
}

ToolCallResult handle_get_move(const ToolCall& call) {
  auto id = args::required_text(call.arguments, "id");
  if (!id) return std::move(id.error());
  return read_graph(call.context, [&](const Graph& graph) -> ToolCallResult {
    // Two layers again: no result is a database error, a result holding nothing is an unknown id,
    // and only after both checks may `**move` be read.
    auto move = graph.get_move(*id);
    if (!move) return ToolCallResult::error(fmt::format("Database error: {}", move.error().display()));
    if (!*move) return ToolCallResult::error(fmt::format("Move not found: {}", *id));
    auto subjects = graph.get_move_subjects(*id);
    if (!subjects) return ToolCallResult::error(fmt::format("Database error loading subjects: {}", subjects.error().display()));
    // Begins as an empty array, so a move without links still answers with `subjects`, as the
    // output schema requires.
    Json list = Json::array();
    for (const auto& [type, subject_id] : *subjects) {
      Json s = Json::object();
      s["type"] = type;
      s["id"] = subject_id;
      list.push_back(std::move(s));
    }
    Json out = Json::object();
    out["move"] = move_json(**move);
    out["subjects"] = std::move(list);
    return support::localized(std::move(out), call.context);
  });
}

// The filters do not all combine. `agent_id` wins over the `about_` pair, and that pair counts
// only when both halves are given. With `agent_id` and `about_type`, for example, only the agent
// and any status filter apply; with `about_type` alone, it is ignored.
ToolCallResult handle_list_moves(const ToolCall& call) {
  const auto status = args::text(call.arguments, "status");
  const auto agent_id = args::text(call.arguments, "agent_id");
  const auto about_type = args::text(call.arguments, "about_type");
  const auto about_id = args::text(call.arguments, "about_id");
  return read_graph(call.context, [&](const Graph& graph) -> ToolCallResult {
    vinrow::Result<std::vector<vinrow::Move>> moves;
    if (agent_id) {
      moves = graph.get_moves_by_agent(*agent_id);
      // The query by agent takes no status, so the filter runs on its result. Testing `moves`
      // first keeps a failed query from being dereferenced; its error is reported below.
      if (moves && status) std::erase_if(*moves, [&](const vinrow::Move& m) { return m.status != *status; });
    } else if (about_type && about_id) {
      moves = graph.get_moves_about(*about_type, *about_id);  // the status filter does not apply here
    } else {
      moves = status ? graph.get_moves(*status) : graph.get_moves();
    }
    if (!moves) return ToolCallResult::error(fmt::format("Database error: {}", moves.error().display()));
    Json out = Json::object();
    out["items"] = moves_json(*moves);
    return support::localized(std::move(out), call.context);
  });
}

// Works through the moves engine and not through a graph callback of its own, so a context without
// an engine can only refuse.
ToolCallResult handle_make_move(const ToolCall& call) {
  auto id = args::required_text(call.arguments, "id");
  if (!id) return std::move(id.error());
  if (!call.context.moves) return ToolCallResult::error("Move resolution is not available: the core has no moves engine");
  // An agent resolves: only graph callbacks run now, the rest when the user resolves the move. The
  // resolver is the caller as the server proved it, whatever `made_by` the arguments name.
  auto resolved = call.context.moves->resolve_move(::kivo::moves::ResolveRequest{
      *id, support::caller(call), args::text(call.arguments, "status"), args::text(call.arguments, "response"),
      ::kivo::moves::Resolver::Agent});
  if (!resolved) return ToolCallResult::error(resolved.error());
  Json out = Json::object();
  out["success"] = true;
  // Taken from the engine's result and not from the arguments, so a call that gave no status still
  // learns which one was applied.
  out["id"] = resolved->id;
  out["made_by"] = resolved->made_by;
  out["status"] = resolved->status;
  return ToolCallResult::structured(out);
}

ToolCallResult handle_update_move(const ToolCall& call) {
  auto id = args::required_text(call.arguments, "id");
  if (!id) return std::move(id.error());
  const auto blocks = args::text(call.arguments, "blocks");
  const auto status = args::text(call.arguments, "status");
  std::optional<std::string> warning;
  // Checked only when given, so a change of status alone needs no blocks. A refusal returns before
  // the graph is opened.
  if (blocks) {
    auto accepted = accept_blocks(*blocks, call.context);
    if (!accepted) return std::move(accepted.error());
    warning = std::move(*accepted);
  }
  // Makes views into the strings above without copying them. They must not outlive this function's
  // locals, which stay alive while the callback runs.
  auto view = [](const std::optional<std::string>& s) { return s ? std::optional<std::string_view>(*s) : std::nullopt; };
  return with_graph(call.context, [&](Graph& graph) -> ToolCallResult {
    // Runs in the same callback as the write, ahead of it, so a refused call changes nothing.
    if (auto refused = support::refuse_foreign_move(graph, call, *id, "update")) return std::move(*refused);
    // An absent input is passed as nullopt. The last two arguments are never set by this tool.
    auto updated = graph.update_move(*id, view(blocks), view(status), std::nullopt, std::nullopt);
    if (!updated) return ToolCallResult::error(fmt::format("Failed to update move: {}", updated.error().display()));
    Json out = Json::object();
    out["success"] = true;
    out["id"] = *id;
    if (warning) out["warning"] = *warning;
    return ToolCallResult::structured(out);
  });
}

ToolCallResult handle_delete_move(const ToolCall& call) {
  auto id = args::required_text(call.arguments, "id");
  if (!id) return std::move(id.error());
  return with_graph_events(call.context, [&](Graph& graph, support::PendingEvents& pending) -> ToolCallResult {
    // Comes before the deletion, since the move must still be there to be examined.
    if (auto refused = support::refuse_foreign_move(graph, call, *id, "delete")) return std::move(*refused);
    if (auto deleted = graph.delete_move(*id); !deleted) {
      return ToolCallResult::error(fmt::format("Failed to delete move: {}", deleted.error().display()));
    }
    // Reached only when the deletion succeeded; the returns above leave `pending` empty.
    pending.emplace_back(events::MoveDeleted{*id});
    Json out = Json::object();
    out["success"] = true;
    out["deleted"] = *id;
    return ToolCallResult::structured(out);
  });
}

// Both ids are read before the graph is opened, `from_id` first, so a call lacking both is told
// about that one. A failed link is an error here, while kivo_create_move only warns, because this
// call has stored nothing else.
ToolCallResult handle_link(const ToolCall& call) {
  auto from = args::required_text(call.arguments, "from_id");
  if (!from) return std::move(from.error());
  auto to = args::required_text(call.arguments, "to_id");
  if (!to) return std::move(to.error());
  return with_graph(call.context, [&](Graph& graph) -> ToolCallResult {
    if (auto linked = graph.link(*from, *to); !linked) {
      return ToolCallResult::error(fmt::format("Failed to link: {}", linked.error().display()));
    }
    Json out = Json::object();
    out["success"] = true;
    out["from_id"] = *from;
    out["to_id"] = *to;
    return ToolCallResult::structured(out);
  });
}

}  // namespace kivo::tools::move_tools
