/*
 * Turns a chat or a responses request into one prompt for the engine, sends it as a one-prompt
 * batch and collects the deltas coming back. Client::achat and Client::aresponses take the same
 * path: load the model, take a request id, render the prompt through prepare, fill in the sampling
 * fields, dispatch, then pass the delta stream on or drain it into a single answer. Chat sorts
 * deltas into candidates and keeps the best, while responses follows one candidate and builds
 * output items from its state events. Client::connect must run first, as it wires registry and IPC
 * client.
 */
#include "ambrel/client/client.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <random>
#include <thread>

#include "ambrel/engine/prompt_payload.hpp"
#include "ambrel/engine/response_stream.hpp"
#include "ambrel/prompt/formatter.hpp"
#include "ambrel/prompt/multimodal.hpp"
#include "base/log.hpp"
#include "base/text.hpp"

namespace ambrel::client {

namespace mm = formatter::multimodal;
using responses::ResponsesRequest;

namespace {
constexpr std::string_view kChatTarget = "ambrel::client";
constexpr std::string_view kResponsesTarget = "ambrel::client::responses";

// The generator is per thread, so concurrent requests draw without a lock; the random device is
// read once per thread, to seed it.
uint64_t random_seed() {
  thread_local std::mt19937_64 gen{std::random_device{}()};
  return gen();
}

ClientError failed(std::string text) { return ClientError{ClientError::Kind::RequestFailed, std::move(text)}; }
ClientError idle_timeout() { return ClientError::from(error::Error(error::Kind::Timeout)); }

// Joins texts that are already serialised, without parsing them, so each must be valid JSON by
// itself: `{"a":1}` and `{}` give `[{"a":1},{}]`, and no values give `[]`.
std::string compact_json(const std::vector<RawJson>& values) {
  std::string out = "[";
  for (size_t i = 0; i < values.size(); ++i) {
    if (i) out += ',';
    out += values[i].text;
  }
  return out + "]";
}

// Mean log probability per generated token, so that long answers are not punished for their
// length: -4.0 over 8 tokens scores -0.5. A candidate without a sum, or with a missing or zero
// length, gets minus infinity and ranks last; this also avoids a division by zero, whose NaN would
// break the sort's ordering.
double score(const CandidateState& c) {
  if (c.cumulative_logprob && c.generation_len && *c.generation_len != 0)
    return *c.cumulative_logprob / static_cast<double>(*c.generation_len);
  return -std::numeric_limits<double>::infinity();
}

// The prepared prompt of a request, or the client error of a failed preparation.
std::expected<ipc::PromptPayload, ClientError> prepare(const model::ModelInfo& info,
                                                       const std::vector<nlohmann::ordered_json>& messages,
                                                       const mm::PromptOptions& options, std::string_view empty_text,
                                                       std::string_view target, uint64_t request_id,
                                                       const std::string& model_id) {
  // The expansion turns each message into one, plus one for instructions: nothing to render
  // exactly when both are missing.
  if (messages.empty() && !options.instructions) return std::unexpected(failed(std::string(empty_text)));
  auto prepared = mm::prepare_prompt(*info.formatter, messages, options);
  if (!prepared) return std::unexpected(to_client_error(prepared.error()));
  base::log::debug(target, "Prepared prompt payload request_id={} model_id={} prompt_bytes={} image_count={} capability_count={} layout_segment_count={}",
                   request_id, model_id, prepared->text.size(), prepared->images.size(), prepared->capability_parts.size(),
                   prepared->layout.size());
  if (base::log::enabled(base::log::Level::trace))
    base::log::trace(target, "Prompt sent to QEB request_id={} model_id={} prompt=\n{}", request_id, model_id, prepared->text);
  // Moving the prepared prompt has to come last, because both log calls above still read it.
  return to_prompt_payload(std::move(*prepared), *info.formatter);
}
}  // namespace


// Cuts the generated candidates down to the ones asked for. With best 4, final 2 and four
// candidates, keep is 2 and the two highest scores remain, best first. When keep is not below best
// nothing is sorted, so the candidates stay in index order.
std::vector<CandidateState> select_best_candidates(std::vector<CandidateState> candidates, uint32_t best, uint32_t final) {
  const size_t keep = std::max<size_t>(1, std::min<size_t>(final, candidates.size()));
  if (keep < best) {
    // The stable sort leaves equal scores in index order, which makes the choice repeatable even
    // when no candidate has a log probability.
    std::stable_sort(candidates.begin(), candidates.end(), [](const auto& a, const auto& b) { return score(a) > score(b); });
    // keep is at least 1 even for an empty list; without this test resize would then add a blank
    // candidate.
    if (candidates.size() > keep) candidates.resize(keep);
  }
  return candidates;
}

// Merges the kept candidates into one answer, their texts joined in list order with nothing
// between. They share one prompt, so its tokens are counted once by taking the maximum, while
// completion tokens add up: prompt 12 with completions of 5 and 7 gives 12, 12 and a total of 24.
ClientResponse build_response_from_candidates(std::vector<CandidateState> candidates) {
  ClientResponse r;
  for (auto& c : candidates) {
    r.text += c.text;
    for (auto& d : c.deltas) r.deltas.push_back(std::move(d));
    // The last candidate that has a finish reason decides the reason of the whole answer.
    if (c.finish_reason) r.finish_reason = c.finish_reason;
    r.usage.prompt_tokens = std::max(r.usage.prompt_tokens, c.prompt_tokens);
    r.usage.completion_tokens += c.completion_tokens;
  }
  r.usage.total_tokens = r.usage.prompt_tokens + r.usage.completion_tokens;
  return r;
}

// Folds a flat list of deltas into one response without telling candidates apart. Both counts are
// read as running totals, so the largest is taken instead of a sum: generation lengths 3, 7 and 9
// mean 9 completion tokens.
ClientResponse aggregate_response(std::vector<ClientDelta> deltas) {
  ClientResponse r;
  for (const auto& d : deltas) {
    if (d.content) r.text += *d.content;
    if (d.finish_reason) r.finish_reason = d.finish_reason;
    if (d.prompt_token_count) r.usage.prompt_tokens = std::max(r.usage.prompt_tokens, *d.prompt_token_count);
    if (d.generation_len) r.usage.completion_tokens = std::max(r.usage.completion_tokens, *d.generation_len);
  }
  r.usage.total_tokens = r.usage.prompt_tokens + r.usage.completion_tokens;
  r.deltas = std::move(deltas);
  return r;
}

// The registry receives the IPC client after a successful connect, so a failed connect leaves the
// registry as it was.
std::expected<Client, ClientError> Client::connect(std::shared_ptr<model::ModelRegistry> registry, ClientOptions options) {
  // The callback runs on the listener thread: it only hands the event to a thread of its own.
  // It holds the registry weakly, so that the registry and its IPC client do not keep each other.
  std::weak_ptr<model::ModelRegistry> weak = registry;
  auto callback = [weak](const std::string& name, const nlohmann::json& payload) {
    if (name != "model_loaded") return;
    auto reg = weak.lock();
    if (!reg) return;
    // The payload is copied into the thread because the reference belongs to the listener's call,
    // which may return before the handler has run. The moved shared pointer keeps the registry
    // alive until the handler is done.
    std::thread([reg = std::move(reg), payload] { reg->handle_model_loaded(payload); }).detach();
  };
  auto ipc = ipc::IPCClient::with_event_callback(callback, options.ipc);
  if (auto ok = ipc->connect(); !ok) return std::unexpected(ClientError::from(ok.error()));
  registry->set_ipc_client(ipc);
  return Client(std::move(ipc), std::move(registry), options);
}

// With `stream` set this returns right after dispatch and the caller reads the deltas itself.
// Otherwise it blocks until every candidate has had its final delta, the channel closes, or no
// delta arrives within the idle timeout.
std::expected<ChatResult, ClientError> Client::achat(const std::string& model_id, std::vector<ChatMessage> messages,
                                                     SamplingParams p, bool stream) {
  auto info = registry_->ensure_loaded(model_id);
  if (!info) return std::unexpected(ClientError::from(info.error()));
  const uint64_t request_id = ipc_->next_request_id();
  base::log::debug(kChatTarget, "Building chat request request_id={} model_id={} stream={} message_count={}", request_id,
                   model_id, stream, messages.size());
  mm::PromptOptions o;
  o.instructions = p.instructions;
  // Naming a reasoning effort turns reasoning on for the template even when the flag itself is
  // off.
  o.reasoning = p.reasoning || p.reasoning_effort.has_value();
  o.task = p.task_name;
  auto payload = prepare(*info, messages, o, "Chat request must include at least one message", kChatTarget, request_id, model_id);
  if (!payload) return std::unexpected(payload.error());
  payload->stop_sequences = p.stop_sequences;
  if (!p.tools.empty()) payload->tool_schemas_json = compact_json(p.tools);
  payload->tool_choice = responses::tool_choice_to_string(p.tool_choice);
  payload->response_format_json = p.response_format ? p.response_format->text : "";
  payload->task_name = p.task_name;
  payload->reasoning_effort = p.reasoning_effort;
  payload->num_candidates = p.n;
  payload->best_of = p.best_of;
  payload->final_candidates = p.final_candidates;
  payload->logit_bias = p.logit_bias;
  payload->temperature = p.temperature;
  payload->top_p = p.top_p;
  payload->min_p = p.min_p;
  payload->frequency_penalty = p.frequency_penalty;
  payload->presence_penalty = p.presence_penalty;
  payload->repetition_penalty = p.repetition_penalty;
  payload->max_generated_tokens = p.max_tokens;
  payload->top_k = p.top_k;
  payload->repetition_context_size = p.repetition_context_size;
  payload->top_logprobs = p.top_logprobs;
  payload->max_tool_calls = std::max<int32_t>(0, p.max_tool_calls.value_or(0));
  // A seed of 0 counts as no seed and is replaced by a random one; any other value goes to the
  // engine unchanged.
  payload->rng_seed = p.seed != 0 ? p.seed : random_seed();
  base::log::debug(kChatTarget, "Dispatching chat request to QEB request_id={} model_id={} stream={}", request_id, model_id, stream);
  auto sent = ipc_->send_batch_request(request_id, model_id, info->model_path, {std::move(*payload)});
  if (!sent) return std::unexpected(ClientError::from(sent.error()));
  auto deltas = std::move(sent->second);
  if (stream) return ChatResult(std::move(deltas));

  // best is how many candidates to wait for and final how many to keep; both fall back to n. So n
  // = 2 with best_of = 4 waits for four and keeps two. The floor of 1 turns zero or negative
  // requests into one candidate, so there is a slot to fill.
  const uint32_t best = static_cast<uint32_t>(std::max(1, p.best_of.value_or(p.n)));
  const uint32_t final = static_cast<uint32_t>(std::max(1, p.final_candidates.value_or(p.n)));
  std::vector<CandidateState> candidates(best);
  // Number of candidates still without a final delta; it reaches 0 when the answer is complete.
  uint32_t open = best;
  std::optional<std::string> engine_error;
  while (open > 0) {
    // The timeout starts anew for each delta, so it bounds the silence between two deltas and not
    // the length of the whole answer.
    auto next = deltas.recv(options_.delta_idle_timeout);
    if (!next) {
      // A close with candidates still open is not reported here: the checks after the loop first
      // look for an engine error that explains it.
      if (next.error() == base::RecvError::Closed) break;
      return std::unexpected(idle_timeout());
    }
    ipc::ResponseDelta& d = *next;
    // A delta without an index belongs to candidate 0. An index outside the requested range is
    // dropped, as it would reach past the end of the vector.
    const uint32_t index = d.candidate_index.value_or(0);
    if (index >= best) continue;
    CandidateState& c = candidates[index];
    if (d.content) c.text += *d.content;
    c.completion_tokens += static_cast<uint32_t>(d.tokens.size());
    if (d.prompt_token_count) c.prompt_tokens = std::max(c.prompt_tokens, *d.prompt_token_count);
    // A repeated final delta must not lower `open` a second time, or the loop would end while
    // another candidate is still running.
    if (d.is_final_delta && !c.finished) {
      c.finished = true;
      c.finish_reason = d.finish_reason;
      c.cumulative_logprob = d.cumulative_logprob;
      c.generation_len = d.generation_len;
      --open;
    }
    // This has to be the last use of d, whose contents are moved away here.
    c.deltas.push_back(ClientDelta::from(std::move(d)));
  }
  // An answer cut short (then any candidate's engine failure says why) or whose kept candidates
  // carry an engine failure is no answer.
  auto last_error = [](const std::vector<CandidateState>& list, std::optional<std::string>& out) {
    for (const auto& c : list) {
      for (const auto& d : c.deltas) {
        if (d.error) out = d.error;
      }
    }
  };
  // An incomplete answer is searched before the selection, since that moves the list away and may
  // drop the very candidate that holds the error.
  if (open > 0) last_error(candidates, engine_error);
  auto kept = select_best_candidates(std::move(candidates), best, final);
  // With every candidate finished, an error matters only among the kept ones: four candidates of
  // which two are kept still succeed when a dropped one failed.
  if (!engine_error) last_error(kept, engine_error);
  if (engine_error) return std::unexpected(failed(*engine_error));
  if (open > 0) return std::unexpected(failed(std::string(responses::kNoFinalDeltaText)));
  return ChatResult(build_response_from_candidates(std::move(kept)));
}

std::expected<ClientResponse, ClientError> Client::chat(const std::string& model_id, std::vector<ChatMessage> messages,
                                                        SamplingParams params) {
  auto r = achat(model_id, std::move(messages), std::move(params), false);
  if (!r) return std::unexpected(r.error());
  if (auto* resp = std::get_if<ClientResponse>(&*r)) return std::move(*resp);
  return std::unexpected(failed("Unexpected stream result"));
}

// Same path as achat but with one candidate, so the first final delta ends the answer. A stream is
// returned as response events produced by a worker thread, not as raw deltas.
std::expected<ResponsesResult, ClientError> Client::aresponses(const std::string& model_id, const ResponsesRequest& req,
                                                               bool stream) {
  auto info = registry_->ensure_loaded(model_id);
  if (!info) return std::unexpected(ClientError::from(info.error()));
  const uint64_t request_id = ipc_->next_request_id();
  base::log::debug(kResponsesTarget, "Building responses request request_id={} model_id={} stream={}", request_id, model_id, stream);
  const auto messages = req.to_messages();
  std::vector<nlohmann::ordered_json> tools;
  tools.reserve(req.tools.size());
  // The normalised schemas go to both the chat template and the payload, so prompt and engine see
  // the same tools.
  for (const auto& t : req.tools) tools.push_back(responses::normalize_response_tool_schema(t.value()));
  mm::PromptOptions o;
  o.instructions = req.instructions;
  o.reasoning = req.reasoning_effort.has_value();
  // The options hold a bare pointer to the local vector, which must stay alive and unchanged until
  // prepare returns. An empty list becomes null, so the template sees no tools instead of an empty
  // set.
  o.tools = tools.empty() ? nullptr : &tools;
  auto payload = prepare(*info, messages, o, "Response request must include at least one content segment.", kResponsesTarget,
                         request_id, model_id);
  if (!payload) return std::unexpected(payload.error());
  if (!tools.empty()) {
    try {
      // dump throws on strings that are not valid UTF-8; the request then goes out with empty
      // schema text instead of failing.
      payload->tool_schemas_json = nlohmann::ordered_json(tools).dump();
    } catch (const std::exception&) {
      payload->tool_schemas_json.clear();
    }
  }
  payload->tool_choice = responses::tool_choice_to_string(req.tool_choice);
  if (req.response_format) {
    const auto text = req.response_format->value();
    // Both shapes are accepted: `{"format": X}` sends X and anything else is sent whole. The
    // contains test must come first, because reading a missing key from a constant JSON object is
    // undefined.
    payload->response_format_json = text.is_object() && text.contains("format") ? text["format"].dump() : text.dump();
  }
  payload->reasoning_effort = req.reasoning_effort;
  payload->num_candidates = 1;
  payload->best_of = 1;
  payload->final_candidates = 1;
  payload->temperature = req.temperature.value_or(1.0);
  payload->top_p = req.top_p.value_or(1.0);
  payload->min_p = req.min_p.value_or(0.0);
  payload->frequency_penalty = req.frequency_penalty.value_or(0.0);
  payload->presence_penalty = req.presence_penalty.value_or(0.0);
  payload->repetition_penalty = 1.0;
  payload->repetition_context_size = 60;
  payload->top_k = req.top_k.value_or(-1);
  payload->max_generated_tokens = req.max_output_tokens.value_or(0);
  payload->top_logprobs = req.top_logprobs.value_or(0);
  payload->max_tool_calls = std::max<int32_t>(0, req.max_tool_calls.value_or(0));
  payload->rng_seed = random_seed();
  base::log::debug(kResponsesTarget, "Dispatching responses request to QEB request_id={} model_id={} stream={}", request_id, model_id, stream);
  auto sent = ipc_->send_batch_request(request_id, model_id, info->model_path, {std::move(*payload)});
  if (!sent) return std::unexpected(ClientError::from(sent.error()));
  auto deltas = std::move(sent->second);

  if (stream) {
    auto [tx, rx] = base::make_channel<responses::ResponseEvent>(256);
    responses::StreamOptions so;
    so.idle_timeout = options_.delta_idle_timeout;
    // The thread takes over the delta channel and the sending end, and std::thread copies
    // model_id, so nothing it uses refers to this call's arguments. Being detached, it may outlive
    // the call.
    std::thread(responses::stream_response_events, responses::generate_id("resp_"), model_id, std::move(deltas), std::move(tx), so)
        .detach();
    return ResponsesResult(std::move(rx));
  }

  auto obj = std::make_unique<ResponseObject>();
  auto& snap = obj->response;
  snap.created_at = static_cast<int64_t>(responses::current_timestamp());
  std::optional<std::string> engine_error, finish_reason;
  std::string text;
  std::map<uint32_t, responses::AggregatedOutputItem> items;
  responses::ResponseUsage usage;
  bool final_seen = false;
  for (;;) {
    auto next = deltas.recv(options_.delta_idle_timeout);
    if (!next) {
      if (next.error() == base::RecvError::Closed) break;
      return std::unexpected(idle_timeout());
    }
    const ipc::ResponseDelta& d = *next;
    // An error does not stop the reading: the loop goes on to the final delta, a close or the
    // timeout, and the latest error wins.
    if (d.error) engine_error = d.error;
    if (d.content) text += *d.content;
    for (const auto& ev : d.state_events) responses::process_state_event_for_output(ev, items);
    responses::update_usage_from_delta(d, usage);
    if (d.finish_reason) finish_reason = base::ascii_lower(*d.finish_reason);
    if (d.is_final_delta) {
      snap.completed_at = static_cast<int64_t>(responses::current_timestamp());
      final_seen = true;
      break;
    }
  }
  // The engine's own error is checked before the missing final delta, as it says more about why
  // the answer stopped.
  if (engine_error) return std::unexpected(failed(*engine_error));
  if (!final_seen) return std::unexpected(failed(std::string(responses::kNoFinalDeltaText)));
  snap.incomplete_details = responses::finish_reason_to_incomplete(finish_reason);
  // When no state event produced an item, the plain text is wrapped in a single assistant message.
  // Once there are items the output comes from them alone, and `text` is left out.
  if (items.empty() && !text.empty()) {
    snap.output.push_back(responses::OutputMessage{"message", responses::generate_id("msg_"), responses::OutputStatus::Completed,
                                                   "assistant", {responses::OutputTextContent{"output_text", text, {}, {}}}});
  } else {
    snap.output = responses::build_output_items(items);
  }
  snap.id = responses::generate_id("resp_");
  snap.object = "response";
  snap.model = model_id;
  snap.status = snap.incomplete_details ? responses::OutputStatus::Incomplete : responses::OutputStatus::Completed;
  // The total is computed after the loop, because deltas may change the usage up to the last one.
  usage.total_tokens = usage.input_tokens + usage.output_tokens;
  snap.usage = usage;
  // The settings are echoed from the request, not from the payload: an omitted temperature stays
  // omitted here although the engine was sent 1.0.
  obj->instructions = req.instructions;
  obj->temperature = req.temperature;
  obj->top_p = req.top_p;
  obj->min_p = req.min_p;
  obj->frequency_penalty = req.frequency_penalty;
  obj->presence_penalty = req.presence_penalty;
  obj->top_k = req.top_k;
  obj->max_output_tokens = req.max_output_tokens;
  obj->top_logprobs = req.top_logprobs;
  obj->max_tool_calls = req.max_tool_calls;
  obj->tools = req.tools;
  obj->tool_choice = req.tool_choice;
  obj->text = req.response_format;
  obj->metadata = req.metadata;
  return ResponsesResult(std::move(obj));
}

}  // namespace ambrel::client
