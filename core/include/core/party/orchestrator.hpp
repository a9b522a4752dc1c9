#pragma once
// One model-backed agent's run: turns against the model with retries, the answer stored in the
// agent's private thread, tool calls run (party tools here, loadout tools on their MCP servers) and
// fed back, until an answer without tool calls. Blocking; every wait honours the run's stop token.
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "base/channel.hpp"
#include "core/db/pool.hpp"
#include "core/error.hpp"
#include "core/inference/error.hpp"
#include "core/inference/stream.hpp"
#include "core/inference/types.hpp"
#include "core/mcp_server/tool_surface.hpp"
#include "core/party/events.hpp"
#include "core/party/fanout.hpp"
#include "core/party/overrides.hpp"
#include "core/party/session.hpp"
#include "core/party/tools.hpp"

namespace kivo::mcp_client {
class McpClientRuntimeManager;
}
namespace kivo::inference {
class InferenceClient;
}

namespace kivo::party {

// A loadout tool as offered to the model: which integration serves it under which name.
struct McpToolRoute {
  std::string integration_id;
  std::string tool_name;
};

struct TurnToolCall {
  std::string call_id;
  std::string name;
  inference::JsonValue arguments;
  std::optional<inference::JsonValue> provider_metadata;
  bool operator==(const TurnToolCall&) const = default;
};

struct TurnResponse {
  // Set when the answer stopped short: "max_output_tokens", "content_filter", "refusal", ...
  std::optional<std::string> incomplete_reason;
  std::string text;
  std::vector<inference::ContentBlock> content;
  std::vector<TurnToolCall> tool_calls;
};

// Starts one model stream for a request. Built from an InferenceClient by `stream_from`.
using StreamStarter = std::function<inference::InferenceResult<inference::InferenceStream>(inference::InferenceRequest, std::stop_token)>;
StreamStarter stream_from(std::shared_ptr<const inference::InferenceClient> client);

// A turn that fails before any of its answer reached the user is tried again as the official
// clients do (408, 409, 429, 5xx, network failures; not a provider that stayed silent for its
// bound, which would only make the party wait the bound again): waits from `retry_base_delay_ms` doubling up
// to 8 s, less up to a quarter by jitter, or the wait the server asked for; at most `max_retries`
// times. Each wait is announced first with an error event that says it will be retried.
struct Orchestrator {
  uint64_t retry_base_delay_ms = 500;
  uint32_t max_turns = 10;
  uint32_t max_retries = 2;
  // The pause before a retry; returns early when stopped. Default: a stop-aware sleep.
  std::function<void(std::chrono::milliseconds, std::stop_token)> sleep;
  // A number in [0, 1) per wait; default random. Tests fix it.
  std::function<double()> jitter;
};

struct PartyOrchestratorContext {
  ParticipantOverrides overrides;
  ShareToPartyContext share_context;
  std::string agent_id;
  std::string agent_role;
  std::string format_id = "forum";
  std::string conversation_id;  // the agent's private thread
  std::string participant_id;   // the agent's participant in that thread
  std::vector<inference::Tool> loadout_tools;
  std::string data_dir;
  SharedSessionState session_state;
  std::map<std::string, McpToolRoute> mcp_tool_routes;
  std::shared_ptr<const mcp_client::McpClientRuntimeManager> mcp_client_runtime;
  uint32_t catch_up_limit = 100;
  // The workspace tools' surface: a call of one of its tools runs there as this agent, seated as
  // share_context.participant_id; none: no workspace tool runs.
  std::shared_ptr<mcp_server::McpToolSurface> workspace;
  // Told the item that keeps the words a stopped turn had streamed (stored "incomplete") before
  // the run ends cancelled: the caller, who knows why it stopped, marks them so.
  std::function<void(const std::string& item_id)> kept_when_stopped;
  // Told the party post of the share the run held back for a revision that did not land, before
  // the run ends short of its answer (post_unrevised_draft; a stop's marked "Stopped", a failure's
  // with its line): the caller marks a stopped run's with why it stopped, and the seat's line
  // leads to it.
  std::function<void(const std::string& post_id)> draft_posted;
  // The user's post the run answers: the seat's lines name it (post_stopped_reply_line).
  std::optional<std::string> answered;
};

inference::InferenceError hv_to_inference_error(HvError error);

// Stores the answer's text and base64 images as one assistant message item with image attachments,
// of `status` ("incomplete" for an answer that stopped early or broke off), right after the item
// `after_item_id` when one is given (the turn's last, so that a message posted into the thread
// while the turn ran stays after its answer); absent when there is nothing to store.
inference::InferenceResult<std::optional<std::string>> persist_assistant_message(db::KivoDb& db, const std::string& conversation_id,
                                                                                 const std::string& participant_id,
                                                                                 const std::string& data_dir,
                                                                                 const std::vector<inference::ContentBlock>& content,
                                                                                 const std::string& status = "completed",
                                                                                 const std::optional<std::string>& after_item_id = std::nullopt);

inference::InferenceResult<std::vector<TurnToolCall>> extract_tool_calls(const ambrel::client::responses::ResponseSnapshot& snapshot);

// Records the party's newest message as the agent's baseline and starts its invocation.
inference::InferenceResult<void> initialize_agent_baseline(db::KivoDb& db, const PartyOrchestratorContext& context);

// The catch-up prompt and the missed count when the share must be held back; absent otherwise.
inference::InferenceResult<std::optional<std::pair<std::string, uint32_t>>> build_catch_up_prompt(
    db::KivoDb& db, const PartyOrchestratorContext& context, const nlohmann::ordered_json& arguments,
    base::Sender<OrchestratorEvent>& events);

// Reads one stream into a turn's answer, sending the stream's events. `delivered`, when given, is
// set once any part of the answer (text, an output item) has been passed on; `partial`, when
// given, gathers the text (and refusal) deltas as they came, also when the stream then fails. A
// Responses message with a refusal part is an answer that stopped early with the reason "refusal".
inference::InferenceResult<TurnResponse> collect_turn_response(inference::InferenceStream& stream,
                                                               base::Sender<OrchestratorEvent>& events, std::stop_token stop,
                                                               bool* delivered = nullptr, std::string* partial = nullptr);

// The whole run; the follow-up invocations the party tools created. A stopped run ends at its next
// wait with a cancelled error. What the run stores in its private thread stays together, before
// what was posted there while it ran. A share held back for a catch-up is the seat's answer until
// its revision is shared: a run that ends short of that (stopped, failed, at the turn limit) posts
// it to the party as it stood, marked not revised, as it keeps the words its last turn had streamed.
inference::InferenceResult<std::vector<Invocation>> run_orchestrator(const Orchestrator& orchestrator, const StreamStarter& start_stream,
                                                                     const db::KivoDbPool& pool, inference::InferenceRequest request,
                                                                     PartyOrchestratorContext context,
                                                                     base::Sender<OrchestratorEvent> events, std::stop_token stop);

}  // namespace kivo::party
