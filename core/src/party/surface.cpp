/*
 * Offers two MCP tools, one that posts to the party feed and one that toggles a reaction, and runs
 * them for the participant named in the request. handle_tool_call turns away unknown tool names at
 * once and queues the rest on the blocking pool. There resolve_share_context turns the participant
 * id into a conversation and author, and run_party_tool executes the call, publishes its effects
 * and shapes the answer. Failures travel as error results through the same done callback as
 * successes.
 */
#include "core/party/surface.hpp"

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "base/blocking_pool.hpp"
#include "base/json_reader.hpp"
#include "core/db/party/store.hpp"
#include "core/party/posts.hpp"
#include "schema_util.hpp"

namespace kivo::party {

using mcp_server::Json;
using mcp_server::ToolCallResult;
using mcp_server::ToolDefinition;
using detail::object_schema;
using detail::string_property;

namespace {

// Both tools write to the database, so neither is marked read-only. These are hints for the
// client; nothing here enforces them.
Json annotations(bool idempotent) {
  Json a = Json::object();
  a["readOnlyHint"] = false;
  a["destructiveHint"] = false;
  a["idempotentHint"] = idempotent;
  a["openWorldHint"] = false;
  return a;
}

Json string_type() { return Json{{"type", "string"}}; }

ToolDefinition share_definition() {
  Json input = Json::object();
  input["content"] = string_property("Message content to post to the shared party feed", true);
  // Every answer carries a status; a posted share adds its message id, a refused one its error.
  Json output = Json::object();
  output["status"] = string_type();
  output["message_id"] = string_type();
  output["error"] = string_type();
  // Only status is required in the output schema: a refused share has no message id and a posted
  // one has no error, so requiring either would make a valid answer break the schema.
  return ToolDefinition{
      .name = "share_to_party",
      .title = "Share To Party",
      .description = "Post a message into the active Party conversation feed.\n"
                     "\n"
                     "## Parameters\n"
                     "\n"
                     "- `content` (string, required): Message text to publish to the party.\n"
                     "\n"
                     "## Behavior\n"
                     "\n"
                     "- Resolves party context from `X-Kivo-Participant-Id` at request time.\n"
                     "- The author is the participant mapped from that participant ID.\n"
                     "- Stores the message in `kivo.db` and returns the posted message ID.\n"
                     "\n"
                     "## Returns\n"
                     "\n"
                     "```json\n"
                     "{\"status\":\"posted\",\"message_id\":\"...\"}\n"
                     "```\n",
      .annotations = annotations(false),
      .input_schema = object_schema(input, {"content"}),
      .output_schema = object_schema(output, {"status"}),
  };
}

ToolDefinition react_definition() {
  Json input = Json::object();
  input["message_id"] = string_property("Target party message ID", true);
  input["emoji"] = string_property("Unicode emoji glyph to toggle on the target message", true);
  // Adding and removing both report the id of the reaction concerned, so the schema can require it
  // alongside status.
  Json output = Json::object();
  output["status"] = string_type();
  output["reaction_id"] = string_type();
  return ToolDefinition{
      .name = "react_to_party",
      .title = "React To Party",
      .description = "Toggle an emoji reaction on a Party feed message.\n"
                     "\n"
                     "## Parameters\n"
                     "\n"
                     "- `message_id` (string, required): ID of the party message to react to.\n"
                     "- `emoji` (string, required): Unicode emoji glyph.\n"
                     "\n"
                     "## Behavior\n"
                     "\n"
                     "- Resolves party participant context from `X-Kivo-Participant-Id` at request time.\n"
                     "- If the same participant already reacted with the same emoji, the reaction is removed.\n"
                     "- Otherwise, a new reaction is inserted into `kivo.db`.\n"
                     "\n"
                     "## Returns\n"
                     "\n"
                     "```json\n"
                     "{\"status\":\"added\",\"reaction_id\":\"...\"}\n"
                     "```\n"
                     "\n"
                     "or\n"
                     "\n"
                     "```json\n"
                     "{\"status\":\"removed\",\"reaction_id\":\"...\"}\n"
                     "```\n",
      .annotations = annotations(true),
      .input_schema = object_schema(input, {"message_id", "emoji"}),
      .output_schema = object_schema(output, {"status", "reaction_id"}),
  };
}

}  // namespace

std::vector<ToolDefinition> toolbox::all_tools() { return {share_definition(), react_definition()}; }

// The relay may be null, in which case effects are not published. The blocking pool is used
// without a null check, so it must be set.
PartyToolSurface::PartyToolSurface(db::KivoDbPool pool, std::shared_ptr<base::BlockingPool> blocking,
                                   std::shared_ptr<PartyPostRelay> posts)
    : pool_(std::move(pool)), blocking_(std::move(blocking)), posts_(std::move(posts)), tools_(toolbox::all_tools()) {}

mcp_server::ServerInfo PartyToolSurface::server_info() const {
  return mcp_server::ServerInfo{"party", "0.1.0", std::string("Party session coordination tools")};
}

// Makes blocking database calls, so it belongs on a pool thread. It fails with a readable message
// when the id is absent, the participant is unknown, or the participant has no active
// conversation.
std::expected<ShareToPartyContext, std::string> PartyToolSurface::resolve_share_context(
    const std::optional<std::string>& participant_id) const {
  if (!participant_id) return std::unexpected("Party MCP tools require X-Kivo-Participant-Id");
  // This connection is scoped to the lookup and goes before run_party_tool checks out its own, so
  // one call does not hold two at a time.
  auto conn = pool_.get();
  if (!conn) return std::unexpected("Party chat database checkout error: " + conn.error().to_string());
  // The result has two layers: the outer one fails on a database error, the inner one is empty
  // when no such participant exists. Both must be checked before the seat is read, and the
  // conversation lookup below follows the same pattern.
  auto seat = db::party::get_conversation_participant(*conn, *participant_id);
  if (!seat) return std::unexpected(seat.error().to_string());
  if (!*seat) return std::unexpected(fmt::format("Participant {} not found", *participant_id));
  auto conversation = db::party::get_active_conversation_for_participant(*conn, *participant_id);
  if (!conversation) return std::unexpected(conversation.error().to_string());
  if (!*conversation) return std::unexpected(fmt::format("Participant {} is not seated in an active Party session", *participant_id));
  ShareToPartyContext ctx;
  ctx.conversation_id = (*conversation)->id;
  ctx.participant_id = *participant_id;
  // The fallbacks chain, so agent_id must be set before display_name. A seat p7 with neither value
  // gets p7 for both; with agent id a1 and no display name, both become a1.
  ctx.agent_id = (*seat)->agent_id.value_or(*participant_id);
  ctx.display_name = (*seat)->display_name.value_or(ctx.agent_id);
  return ctx;
}

// Expects a context from resolve_share_context. A failed checkout or execution returns before
// anything is published, so the relay sees only calls that ran.
ToolCallResult PartyToolSurface::run_party_tool(const ShareToPartyContext& context, const std::string& tool_name,
                                                const Json& arguments) const {
  auto conn = pool_.get();
  if (!conn) return ToolCallResult::error("Party chat database checkout error: " + conn.error().to_string());
  auto run = execute_party_tool(*conn, formats::resolve("forum"), tool_name, arguments, context);
  if (!run) return ToolCallResult::error(run.error().to_string());
  // The round running this seat's turn takes the call's effects: its events and the turns it prepared.
  if (posts_) posts_->publish(context.conversation_id, context.participant_id, tool_name, arguments.dump(), *run);
  // Output that is one complete JSON document is returned as structured content. Output that does
  // not parse, or that has something after the document, such as {"status":"posted"} followed by a
  // word, is returned unchanged as text.
  auto doc = base::json::parse(run->output);
  if (doc && !doc->trailing) return ToolCallResult::structured(base::json::to_value(doc->root));
  return ToolCallResult::text(run->output);
}

namespace {

// Returns nothing for a known name and a ready error otherwise. The names must match those in the
// tool definitions: a tool added to all_tools but not here would be listed, yet every call to it
// refused.
std::optional<ToolCallResult> unknown_tool(const mcp_server::ToolCallRequest& request) {
  if (request.name == "share_to_party" || request.name == "react_to_party") return std::nullopt;
  return ToolCallResult::error(fmt::format("Unknown party tool: {}", request.name));
}

}  // namespace

// Answers on the calling thread without touching the database or running a tool. An unknown name
// is reported as such first, so the reason about the participant is given only for tools that
// exist.
void PartyToolSurface::handle_unproven_participant_call(mcp_server::ToolCallRequest request, std::optional<std::string>,
                                                        std::string why, ToolCallDone done) {
  if (auto unknown = unknown_tool(request)) return done(std::move(*unknown));
  done(ToolCallResult::error(std::move(why)));
}

void PartyToolSurface::handle_tool_call(mcp_server::ToolCallRequest request, std::optional<std::string>,
                                        std::optional<std::string> participant_id, ToolCallDone done) {
  // A call without arguments is treated as one with an empty object, so the tool does not receive
  // a JSON null in that case.
  Json arguments = request.arguments ? std::move(*request.arguments) : Json::object();
  if (auto unknown = unknown_tool(request)) return done(std::move(*unknown));
  // The callback is shared because two places may need it: the queued job, and the refusal path
  // below. Moving it into the job would leave nothing to answer with when the pool declines the
  // work.
  auto shared_done = std::make_shared<ToolCallDone>(std::move(done));
  // Holding shared_from_this keeps the surface and its pools alive until the job has run, even if
  // the owner lets go meanwhile. It also means the surface must itself be owned by a shared_ptr,
  // or this call throws.
  const bool queued = blocking_->submit([self = shared_from_this(), name = std::move(request.name), arguments = std::move(arguments),
                                         participant_id = std::move(participant_id), shared_done]() {
    auto ctx = self->resolve_share_context(participant_id);
    if (!ctx) return (*shared_done)(ToolCallResult::error(ctx.error()));
    (*shared_done)(self->run_party_tool(*ctx, name, arguments));
  });
  // The caller still gets an answer when the job is not accepted. Answering exactly once depends
  // on submit never running a job for which it returned false.
  if (!queued) (*shared_done)(ToolCallResult::error("Party tools are shutting down"));
}

}  // namespace kivo::party
