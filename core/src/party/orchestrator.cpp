/*
 * Runs one agent's seat in a party: it sends the request, reads the answer stream, stores what
 * came, runs the tool calls and repeats until an answer holds no calls. run_orchestrator passes a
 * RunEnd through run_turns, so that after a failure or stop keep_what_came knows what to save.
 * Within a turn, invoke_with_retry drives collect_turn_response, and tool_call_step extends the
 * same request for the next turn. The run's rows are chained by the id of its last item. Pool
 * connections are given back while the model, an MCP tool or a workspace tool works.
 */
#include "core/party/orchestrator.hpp"
#include "core/party/workspace.hpp"

#include <fmt/format.h>

#include <condition_variable>
#include <nlohmann/json.hpp>

#include "base/json_nesting.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "core/content/storage.hpp"
#include "core/db/party/store.hpp"
#include "core/inference/client.hpp"
#include "core/inference/cloud/stream_tasks.hpp"
#include "core/mcp_client/inference_tools.hpp"
#include "core/mcp_client/runtime.hpp"
#include "core/party/format.hpp"
#include "core/party/notices.hpp"
#include "core/party/request.hpp"
#include "core/party/seat.hpp"

namespace kivo::party {

namespace store = db::party;
namespace rs = ambrel::client::responses;
using inference::InferenceError;
using inference::InferenceResult;
using OE = OrchestratorEvent;

namespace {

// The result of try_send is dropped, so the run goes on whether or not an event was taken.
void send(base::Sender<OrchestratorEvent>& events, OrchestratorEvent e) { events.try_send(std::move(e)); }

OrchestratorEvent error_event(std::string error, bool will_retry) {
  OrchestratorEvent e;
  e.type = OE::Type::Error;
  e.error = std::move(error);
  e.will_retry = will_retry;
  return e;
}

void stop_aware_sleep(std::chrono::milliseconds d, std::stop_token stop) {
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lk(mu);
  // The predicate stays false, so the wait ends by timeout or by the stop token, which
  // condition_variable_any wakes on; a plain sleep would hold a stopped run for the whole delay.
  cv.wait_for(lk, stop, d, [] { return false; });
}

InferenceError poisoned() { return InferenceError::internal(kSessionStatePoisoned); }

std::string incomplete_message(const std::string& reason) {
  if (reason == "max_output_tokens") return "The answer was cut off: the model reached its output token limit";
  if (reason == "content_filter") return "The answer was stopped by the provider's safety filter";
  if (reason == "refusal") return "The model declined to answer";
  if (reason == "context_window_exceeded") return "The answer was cut off: the conversation filled the model's context window";
  if (reason == "malformed_function_call") return "The answer ended early: the model wrote a tool call the provider could not read";
  if (reason == "unexpected_tool_call") return "The answer ended early: the model called a tool it was not offered";
  if (reason == "too_many_tool_calls") return "The answer ended early: the model made more tool calls than the provider allows in one turn";
  if (reason == "language") return "The answer ended early: the model answered in a language the provider does not support";
  if (reason == "recitation") return "The answer was stopped: the provider found it repeating a source too closely";
  if (reason == "other") return "The answer ended early for a reason the provider did not name";
  // A reason not listed is shown as it came. An incomplete answer without details arrives here as
  // "incomplete" and reads "The answer ended early: the provider gave the reason incomplete".
  return "The answer ended early: the provider gave the reason " + reason;
}

}  // namespace

// Failures from the database and other helpers become internal inference errors, so the run has
// one error type; the text comes from hv_error_message.
InferenceError hv_to_inference_error(HvError error) { return InferenceError::internal(hv_error_message(error)); }

// One attempt per call: the turn loop retries itself, so that the party sees each wait.
StreamStarter stream_from(std::shared_ptr<const inference::InferenceClient> client) {
  return [client = std::move(client)](inference::InferenceRequest request, std::stop_token stop) {
    return client->stream_once(std::move(request), stop);
  };
}

// ---- Assistant message persistence -----------------------------------------------------------

InferenceResult<std::optional<std::string>> persist_assistant_message(db::KivoDb& db, const std::string& conversation_id,
                                                                      const std::string& participant_id, const std::string& data_dir,
                                                                      const std::vector<inference::ContentBlock>& content, const std::string& status,
                                                                      const std::optional<std::string>& after_item_id) {
  // Text blocks are joined in order and images are gathered apart, so the stored message is the
  // text followed by image references. The image bytes are written before the message row: a
  // decode or store failure returns early, with no message naming an image that was not stored.
  std::string buffer;
  std::vector<std::string> references;
  std::vector<std::pair<std::string, std::string>> images;  // hash, media type
  for (const auto& block : content) {
    if (const auto* text = std::get_if<inference::TextBlock>(&block)) {
      buffer += text->text;
      continue;
    }
    const auto* image = std::get_if<inference::ImageBlock>(&block);
    if (!image) continue;
    const auto* b64 = std::get_if<inference::ImageBase64>(&image->source);
    if (!b64) continue;
    auto bytes = mcp_client::decode_base64(b64->data);
    if (!bytes) return std::unexpected(InferenceError::internal("Failed to decode assistant image content block: " + bytes.error().to_string()));
    auto hash = content::storage::store_attachment_bytes(data_dir, *bytes, std::nullopt, b64->media_type);
    if (!hash) return std::unexpected(InferenceError::internal("Failed to store assistant image content block: " + hash.error().to_string()));
    references.push_back("kivo://content/" + content::storage::attachment_reference(*hash, std::nullopt, b64->media_type));
    images.emplace_back(*hash, b64->media_type);
  }
  if (!references.empty()) {
    std::string joined;
    for (const auto& r : references) joined += (joined.empty() ? "" : "\n") + r;
    // References go one per line after a blank line. The text "Here" with two images gives "Here",
    // an empty line, then the two references; with blank text the references stand alone.
    buffer = base::trim_unicode(buffer).empty() ? joined : buffer + "\n\n" + joined;
  }
  // Nothing worth storing is a success with no id, so callers must test the inner optional before
  // using it.
  if (base::trim_unicode(buffer).empty() && images.empty()) return std::optional<std::string>{};
  store::NewItem item;
  item.conversation_id = conversation_id;
  item.item_type = store::ItemType::message;
  item.status = status;
  item.role = store::ItemRole::assistant;
  item.author_id = participant_id;
  item.content = buffer;
  item.after_item_id = after_item_id;
  auto added = store::add_item(db, item);
  if (!added) return std::unexpected(hv_to_inference_error(added.error()));
  // These rows come after the message because each needs its id. The index keeps the order of the
  // images and has to fit the int32_t it is cast to.
  for (size_t i = 0; i < images.size(); ++i) {
    if (i >= (size_t{1} << 31))
      return std::unexpected(InferenceError::internal("Assistant attachment index exceeds i32 range for message " + added->id));
    auto row = store::add_attachment(db, added->id, static_cast<int32_t>(i), "image", images[i].second, std::nullopt, images[i].first,
                                     std::nullopt, std::nullopt);
    if (!row) return std::unexpected(hv_to_inference_error(row.error()));
  }
  return std::optional<std::string>{added->id};
}

InferenceResult<std::vector<TurnToolCall>> extract_tool_calls(const rs::ResponseSnapshot& snapshot) {
  std::vector<TurnToolCall> calls;
  for (const auto& item : snapshot.output) {
    const auto* call = std::get_if<rs::OutputFunctionCall>(&item);
    if (!call) continue;
    // Empty arguments are not valid JSON, so a call that came without any is read as having an
    // empty object.
    const std::string_view text = base::trim_unicode(call->arguments).empty() ? std::string_view("{}") : call->arguments;
    const auto invalid = [&](std::string_view why) {
      return std::unexpected(InferenceError::stream_parse(fmt::format("Invalid tool arguments for {} ({}): {}", call->name, call->call_id, why)));
    };
    // Outside JSON inside a string the answer's decoder passed on: held to the bounds the answer
    // itself was, its size and its nesting, before anything parses, copies or walks it.
    if (text.size() > inference::CloudStreamDecoder::kMaxEventBytes)
      return invalid(fmt::format("the arguments are larger than the limit of {} bytes", inference::CloudStreamDecoder::kMaxEventBytes));
    try {
      auto value = base::json::parse_outside<nlohmann::ordered_json>(text);
      calls.push_back({call->call_id, call->name, inference::JsonValue::from(value), call->metadata});
    } catch (const nlohmann::json::exception& e) {
      // One call with bad arguments fails the whole set, and collect_turn_response returns that as
      // the turn's error, so none of the turn's calls runs.
      return invalid(e.what());
    }
  }
  return calls;
}

// ---- Session state steps ---------------------------------------------------------------------

InferenceResult<void> initialize_agent_baseline(db::KivoDb& db, const PartyOrchestratorContext& context) {
  // The newest party message is read before the first model call, so that build_catch_up_prompt
  // can later tell what arrived since. This has to run before any tool call, since the catch-up
  // test is made per agent against the session state set here.
  auto latest = load_latest_party_message_id(db, context.share_context.conversation_id);
  if (!latest) return std::unexpected(hv_to_inference_error(latest.error()));
  auto done = context.session_state->with([&](PartySessionState& s) {
    s.set_latest_party_message_id(*latest);
    s.start_agent_invocation(context.agent_id);
  });
  if (!done) return std::unexpected(poisoned());
  return {};
}

InferenceResult<std::optional<std::pair<std::string, uint32_t>>> build_catch_up_prompt(db::KivoDb& db,
                                                                                      const PartyOrchestratorContext& context,
                                                                                      const nlohmann::ordered_json& arguments,
                                                                                      base::Sender<OrchestratorEvent>& events) {
  using Result = std::optional<std::pair<std::string, uint32_t>>;
  // Arguments without a usable content string lead to no catch-up here; judging them is left to
  // execute_party_tool.
  if (!arguments.is_object()) return Result{};
  auto it = arguments.find("content");
  if (it == arguments.end() || !it->is_string()) return Result{};
  const std::string draft(base::trim_unicode(it->get_ref<const std::string&>()));
  if (draft.empty()) return Result{};
  const auto& session_id = context.share_context.conversation_id;
  auto latest = load_latest_party_message_id(db, session_id);
  if (!latest) return std::unexpected(hv_to_inference_error(latest.error()));
  // The outer optional says whether a catch-up is needed, the inner one whether the agent has a
  // baseline id; with() adds a layer of its own. The newest id is set in the same call as the
  // test, so the test sees it.
  auto baseline = context.session_state->with([&](PartySessionState& s) -> std::optional<std::optional<std::string>> {
    s.set_latest_party_message_id(*latest);
    if (!s.needs_catch_up(context.agent_id)) return std::nullopt;
    return s.agent_baseline_message_id(context.agent_id);
  });
  if (!baseline) return std::unexpected(poisoned());
  if (!*baseline) return Result{};
  // A limit of 0 still asks for one message, as an empty window would let the post through
  // unrevised.
  auto window = load_party_messages_since(db, session_id, **baseline, std::max<uint32_t>(context.catch_up_limit, 1));
  if (!window) return std::unexpected(hv_to_inference_error(window.error()));
  std::vector<store::Item> missed;
  // The agent's own posts are no news to it. When the window holds nothing else, the share goes
  // ahead without a catch-up or its event.
  for (auto& item : *window)
    if (item.author_id != context.share_context.participant_id) missed.push_back(std::move(item));
  if (missed.empty()) return Result{};
  const auto count = static_cast<uint32_t>(missed.size());
  OrchestratorEvent triggered;
  triggered.type = OE::Type::CatchUpTriggered;
  triggered.missed_message_count = count;
  send(events, std::move(triggered));
  std::string lines;
  for (const auto& item : missed) {
    // Names fall back in steps: display name, agent id, seat id, and the raw author id when no
    // seat is found. An item without an author, or one by a self seat, reads "You".
    const std::string author = item.author_id.value_or("self");
    std::string name;
    if (author == "self") {
      name = "You";
    } else {
      auto p = store::get_conversation_participant(db, author);
      if (!p) return std::unexpected(hv_to_inference_error(p.error()));
      if (!*p) name = author;
      else if ((*p)->kind == store::ParticipantKind::self) name = "You";
      else name = (*p)->display_name ? *(*p)->display_name : (*p)->agent_id ? *(*p)->agent_id : (*p)->id;
    }
    if (!lines.empty()) lines += "\n\n";
    lines += name + ": " + std::string(base::trim_unicode(item.content.value_or("")));
  }
  // The draft is quoted because the held-back call itself is not added to the request: this text
  // is what the model gets to see of its own post.
  std::string prompt = "You drafted this party post:\n\n\"" + draft + "\"\n\nNew messages arrived in the party since you started:\n\n" + lines +
                       "\n\nRevise your post if needed, then call share_to_party again with the final version.";
  return Result{std::pair{std::move(prompt), count}};
}

// ---- Reading one stream ----------------------------------------------------------------------

InferenceResult<TurnResponse> collect_turn_response(inference::InferenceStream& stream, base::Sender<OrchestratorEvent>& events,
                                                    std::stop_token stop, bool* delivered, std::string* partial) {
  // The answer is taken from the terminal snapshot, not pieced together from deltas. The deltas go
  // out as they come and are gathered in partial, which matters only when the run ends before the
  // answer is stored.
  std::optional<rs::ResponseSnapshot> terminal;
  std::optional<std::string> terminal_error;  // the failed snapshot's error message
  std::optional<std::string> stream_error;
  while (true) {
    auto item = stream.next(stop);
    if (!item) {
      // next() comes back empty both for a stop and for the end of the stream; the token tells
      // them apart. A plain end is enough when a terminal snapshot has already come.
      if (stop.stop_requested()) return std::unexpected(InferenceError::cancelled());
      break;
    }
    if (!*item) return std::unexpected(item->error());
    const rs::ResponseEvent& ev = **item;
    // The created and in-progress events carry no part of the answer, so a failure after them may
    // still be retried; any other event rules a retry out.
    if (delivered && !std::holds_alternative<rs::ResponseCreatedEvent>(ev) && !std::holds_alternative<rs::ResponseInProgressEvent>(ev))
      *delivered = true;
    OrchestratorEvent inf;
    inf.type = OE::Type::Inference;
    inf.event = ev;
    send(events, std::move(inf));
    bool done = false;
    std::visit(
        [&](const auto& e) {
          using T = std::decay_t<decltype(e)>;
          if constexpr (std::is_same_v<T, rs::OutputTextDeltaEvent> || std::is_same_v<T, rs::RefusalDeltaEvent>) {
            // A refusal is shown as it comes, in the model's words, like its text.
            if (partial) *partial += e.delta;
            OrchestratorEvent d;
            d.type = OE::Type::TextDelta;
            d.text = e.delta;
            send(events, std::move(d));
          } else if constexpr (std::is_same_v<T, rs::ResponseCompletedEvent> || std::is_same_v<T, rs::ResponseIncompleteEvent>) {
            terminal = e.response;
            terminal_error.reset();
          } else if constexpr (std::is_same_v<T, rs::ResponseFailedEvent>) {
            terminal = e.response;
            terminal_error = "Response failed";
          } else if constexpr (std::is_same_v<T, rs::StreamErrorEvent>) {
            // Noted, not returned at once: reading goes on to Done or the end of the stream.
            // Below, this error wins over a terminal snapshot.
            stream_error = e.error.message;
          } else if constexpr (std::is_same_v<T, rs::Done>) {
            done = true;
          }
        },
        ev);
    if (done) break;
  }
  if (stream_error) return std::unexpected(InferenceError::internal(*stream_error));
  if (!terminal) return std::unexpected(InferenceError::stream_parse("Missing terminal response snapshot in stream"));
  if (terminal->status == rs::OutputStatus::Failed) return std::unexpected(InferenceError::internal(terminal_error.value_or("Inference failed")));
  TurnResponse response;
  // A shortened answer is not an error here: its text and calls are returned together with a
  // reason, and run_turns tells the user.
  if (terminal->status == rs::OutputStatus::Incomplete)
    response.incomplete_reason = terminal->incomplete_details ? terminal->incomplete_details->reason : std::string("incomplete");
  bool refused = false;
  for (const auto& out : terminal->output) {
    const auto* msg = std::get_if<rs::OutputMessage>(&out);
    if (!msg) continue;
    for (const auto& part : msg->content) {
      refused = refused || part.type == "refusal";
      response.text += part.text;
      response.content.emplace_back(inference::TextBlock{part.text});
    }
  }
  // A Responses answer that refused completes: its refusal part says it declined, as the other
  // formats' refusal stop does.
  if (refused && !response.incomplete_reason) response.incomplete_reason = "refusal";
  auto calls = extract_tool_calls(*terminal);
  if (!calls) return std::unexpected(calls.error());
  response.tool_calls = std::move(*calls);
  return response;
}

namespace {

// Asks for one turn, repeating the request while nothing of the answer has been delivered. With
// max_retries 2 there are at most three requests: the first two failures raise attempt to 1 and
// then 2, and the third finds attempt equal to the limit. Each pass clears partial, so on return
// it holds the words of the last attempt alone.
InferenceResult<TurnResponse> invoke_with_retry(const Orchestrator& o, const StreamStarter& start, const inference::InferenceRequest& request,
                                                base::Sender<OrchestratorEvent>& events, std::stop_token stop, std::string& partial,
                                                std::optional<std::string>& last_line) {
  uint32_t attempt = 0;
  while (true) {
    if (stop.stop_requested()) return std::unexpected(InferenceError::cancelled());
    bool delivered = false;
    partial.clear();
    auto result = [&]() -> InferenceResult<TurnResponse> {
      auto stream = start(request, stop);
      if (!stream) return std::unexpected(stream.error());
      return collect_turn_response(*stream, events, stop, &delivered, &partial);
    }();
    if (result) return result;
    // A failure that comes with a stop is reported as a cancel, with last_line left empty, so no
    // failure is told to the user.
    if (stop.stop_requested()) return std::unexpected(InferenceError::cancelled());
    const auto& error = result.error();
    // Once part of the answer reached the user a second answer would repeat it: only a failure
    // before that is tried again.
    inference::RetryBackoff backoff;
    backoff.initial = std::chrono::milliseconds(o.retry_base_delay_ms);
    // A server that asks for a longer wait than Kivo waits is not asked again sooner: the turn
    // ends now, and its line says when to try again.
    if (error.is_retryable() && !delivered && attempt < o.max_retries && !inference::asks_longer_wait(error, backoff)) {
      // The delay is worked out before attempt is raised, so the first retry uses attempt 0, while
      // the event's text counts from 1.
      const auto delay = inference::retry_delay(error, attempt, o.jitter ? o.jitter() : inference::random_jitter(), backoff);
      ++attempt;
      send(events, error_event(fmt::format("Turn attempt {} failed: {} Retrying.", attempt, as_sentence(inference_error_message(error))), true));
      if (o.sleep) o.sleep(delay, stop);
      else stop_aware_sleep(delay, stop);
      continue;
    }
    // Told by the caller, once it knows whether the words that came are kept.
    last_line = inference_error_message(error);
    return result;
  }
}

// Gathers references to run_turns' locals and to its RunEnd, so it must not outlive the turn it is
// made in. db refers to an optional because tool_call_step gives the connection back and puts a
// new one in its place; draft and last_item belong to RunEnd, so their changes remain when the
// step fails.
struct StepState {
  const Orchestrator& orchestrator;
  PartyOrchestratorContext& context;
  const db::KivoDbPool& pool;
  std::optional<db::KivoDb>& db;
  inference::InferenceRequest& request;
  std::vector<inference::ContentBlock>& assistant_content;
  std::vector<Invocation>& follow_ups;
  base::Sender<OrchestratorEvent>& events;
  std::stop_token stop;
  // The run's last item in its private thread: what it stores next goes right after it.
  std::optional<std::string>& last_item;
  // The post held back for a revision that has not landed.
  std::optional<std::string>& draft;
};

// Stores an item of the run in its private thread, after the run's last one: a message posted
// into the thread while the run went on comes after all of the run's own.
InferenceResult<void> add_run_item(StepState& s, store::NewItem item, std::string* id = nullptr) {
  item.after_item_id = s.last_item;
  auto added = store::add_item(*s.db, item);
  if (!added) return std::unexpected(hv_to_inference_error(added.error()));
  s.last_item = added->id;
  if (id) *id = added->id;
  return {};
}

// Works in three passes over the calls. The first announces them and looks for a share that must
// be held back; if there is one, none of the calls runs and the turn ends with a prompt to revise.
// Otherwise the second stores each call as pending and the third runs them in order, so a failure
// partway leaves rows that show how far it got.
InferenceResult<void> tool_call_step(StepState& s, const Format& format, const std::vector<TurnToolCall>& calls) {
  auto& ctx = s.context;
  // Announcements and the catch-up check.
  std::optional<std::pair<std::string, uint32_t>> catch_up;
  for (const auto& call : calls) {
    OrchestratorEvent start;
    start.type = OE::Type::ToolUseStart;
    start.tool_call_id = call.call_id;
    start.tool_name = call.name;
    send(s.events, std::move(start));
    if (call.name == "share_to_party") {
      auto prompt = build_catch_up_prompt(*s.db, ctx, call.arguments.value(), s.events);
      if (!prompt) return std::unexpected(prompt.error());
      if (*prompt) {
        catch_up = std::move(*prompt);
        // The share held back is the seat's answer until its revision lands.
        s.draft = std::string(base::trim_unicode(call.arguments.value().at("content").get_ref<const std::string&>()));
        // Stops at the first share held back; calls after it are not even announced.
        break;
      }
    }
  }
  if (catch_up) {
    // Only this user message enters the request. The answer's text and calls stay out, so no tool
    // call is left in the request without a result.
    s.request.messages.push_back(inference::Message::user(catch_up->first));
    // The prompt is stored under the conversation's self participant, so a conversation without
    // one ends the run here.
    auto self = store::get_self_participant_id_for_conversation(*s.db, ctx.conversation_id);
    if (!self) return std::unexpected(hv_to_inference_error(self.error()));
    if (!*self)
      return std::unexpected(hv_to_inference_error(HvError::invalid_argument("Self participant missing for conversation " + ctx.conversation_id)));
    store::NewItem item;
    item.conversation_id = ctx.conversation_id;
    item.status = "completed";
    item.role = store::ItemRole::user;
    item.author_id = **self;
    item.content = catch_up->first;
    if (auto added = add_run_item(s, std::move(item)); !added) return added;
    // Marked once the prompt is stored, so the next share is judged against what the party held at
    // this check, and a store failure leaves the agent's mark where it was.
    auto marked = ctx.session_state->with([&](PartySessionState& st) {
      st.mark_agent_seen_latest(ctx.agent_id);
      OrchestratorEvent done;
      done.type = OE::Type::CatchUpComplete;
      done.missed_message_count = catch_up->second;
      send(s.events, std::move(done));
    });
    if (!marked) return std::unexpected(poisoned());
    return {};
  }

  // Every call stored as pending, then offered back to the model as the assistant's message.
  std::map<std::string, std::string> pending_calls;
  for (const auto& call : calls) {
    // The blocks already hold the answer's text, so the assistant message reads text first, then
    // the calls, each with its provider metadata kept for the next request.
    s.assistant_content.emplace_back(inference::ToolUseBlock{call.call_id, call.name, call.arguments, call.provider_metadata});
    store::NewItem item;
    item.conversation_id = ctx.conversation_id;
    item.item_type = ctx.mcp_tool_routes.contains(call.name) ? store::ItemType::mcp_call : store::ItemType::tool_call;
    item.status = "pending";
    item.role = store::ItemRole::assistant;
    item.author_id = ctx.participant_id;
    item.call_id = call.call_id;
    item.name = call.name;
    item.arguments = call.arguments.text;
    if (call.provider_metadata) item.metadata = call.provider_metadata->text;
    if (auto added = add_run_item(s, std::move(item), &pending_calls[call.call_id]); !added) return added;
  }
  // Goes in before the calls run: the results pushed at the end must follow the message that made
  // the calls.
  s.request.messages.push_back(inference::Message{inference::Role::Assistant, std::nullopt, s.assistant_content});

  auto store_output = [&](const TurnToolCall& call, const std::string& status, const std::string& output) -> InferenceResult<void> {
    store::NewItem out;
    out.conversation_id = ctx.conversation_id;
    out.item_type = store::ItemType::tool_call_output;
    out.status = status;
    out.role = store::ItemRole::tool;
    out.author_id = ctx.participant_id;
    out.call_id = call.call_id;
    out.output = output;
    if (auto added = add_run_item(s, std::move(out)); !added) return added;
    OrchestratorEvent executed;
    executed.type = OE::Type::ToolExecuted;
    executed.tool_call_id = call.call_id;
    executed.tool_name = call.name;
    executed.output = output;
    executed.arguments = call.arguments.text;
    send(s.events, std::move(executed));
    return {};
  };

  bool intent_answered = false;
  std::vector<inference::ContentBlock> results;
  for (const auto& call : calls) {
    // Looked at before each call, so a stop lets no further tool start.
    if (s.stop.stop_requested()) return std::unexpected(InferenceError::cancelled());
    auto pending = pending_calls.find(call.call_id);
    // The order of these tests decides who owns a name: the MCP routes first, then the workspace,
    // then the party tools. A routed name is therefore taken by its integration even if another
    // group uses it too.
    if (auto route = ctx.mcp_tool_routes.find(call.name); route != ctx.mcp_tool_routes.end()) {
      std::string output;
      // Starts as failed, so the three error paths need only set the text. Only a result that was
      // converted can clear it, and then the result's own is_error decides.
      bool failed = true;
      if (!ctx.mcp_client_runtime) {
        output = "MCP runtime unavailable";
      } else {
        // The MCP call may take long: the connection goes back to the pool meanwhile.
        s.db.reset();
        auto result = ctx.mcp_client_runtime->call_tool(route->second.integration_id, route->second.tool_name, call.arguments);
        // The stop is tested before a connection is taken back, so the optional is empty on this
        // return and must not be used by the callers. keep_what_came gets its own connection from
        // the pool.
        if (s.stop.stop_requested()) return std::unexpected(InferenceError::cancelled());
        auto again = s.pool.get();
        if (!again) return std::unexpected(hv_to_inference_error(again.error()));
        s.db.emplace(std::move(*again));
        if (!result) {
          output = result.error().to_string();
        } else if (auto text = mcp_client::call_tool_result_to_output(ctx.data_dir, *result); !text) {
          output = "Failed to process MCP tool output: " + text.error().to_string();
        } else {
          output = std::move(*text);
          failed = result->is_error;
        }
      }
      const std::string status = failed ? "failed" : "completed";
      if (pending != pending_calls.end())
        if (auto u = store::update_item_status(*s.db, pending->second, status, std::nullopt); !u)
          return std::unexpected(hv_to_inference_error(u.error()));
      if (auto r = store_output(call, status, output); !r) return r;
      // A failed MCP call is a result the model can react to, not the end of the run.
      results.emplace_back(inference::ToolResultBlock{call.call_id, output, failed});
      continue;
    }
    if (ctx.workspace && is_workspace_tool(*ctx.workspace, call.name)) {
      // A workspace call may take long (a fetch): the connection goes back to the pool meanwhile.
      s.db.reset();
      // Follows the same steps as the MCP branch, except that the stop token is passed on to the
      // call.
      auto out = call_workspace_tool(*ctx.workspace, call.name, call.arguments.value(), ctx.agent_id, ctx.share_context.participant_id, s.stop);
      if (s.stop.stop_requested()) return std::unexpected(InferenceError::cancelled());
      auto again = s.pool.get();
      if (!again) return std::unexpected(hv_to_inference_error(again.error()));
      s.db.emplace(std::move(*again));
      const std::string status = out.failed ? "failed" : "completed";
      if (pending != pending_calls.end())
        if (auto u = store::update_item_status(*s.db, pending->second, status, std::nullopt); !u)
          return std::unexpected(hv_to_inference_error(u.error()));
      if (auto r = store_output(call, status, out.text); !r) return r;
      results.emplace_back(inference::ToolResultBlock{call.call_id, out.text, out.failed});
      continue;
    }
    auto execution = execute_party_tool(*s.db, format, call.name, call.arguments.value(), ctx.share_context);
    if (!execution) {
      // The tool's error is what gets returned, so the outcome of this status update is dropped.
      // Unlike a failed call in the two branches above, a party tool that returns an error ends
      // the run.
      if (pending != pending_calls.end()) (void)store::update_item_status(*s.db, pending->second, "failed", std::nullopt);
      return std::unexpected(hv_to_inference_error(execution.error()));
    }
    if (pending != pending_calls.end())
      if (auto u = store::update_item_status(*s.db, pending->second, "completed", std::nullopt); !u)
        return std::unexpected(hv_to_inference_error(u.error()));
    if (auto r = store_output(call, "completed", execution->output); !r) return r;
    if (const auto& intent = ctx.share_context.routing_intent) {
      // The intent counts as answered only when the tool that fits its kind has run; another tool
      // leaves it in force for the next turn.
      if ((intent->kind == InvocationIntent::Kind::Disambiguate && call.name == "route_party_message") ||
          (intent->kind == InvocationIntent::Kind::BroadcastGate && call.name == "approve_party_broadcast"))
        intent_answered = true;
    }
    // The revision has landed: posted, or handed to the seat that decides where it goes.
    if (call.name == "share_to_party" && (execution->posted_message || !execution->invocations.empty())) s.draft.reset();
    if (execution->posted_message) {
      const auto& posted = *execution->posted_message;
      auto marked = ctx.session_state->with([&](PartySessionState& st) { st.mark_message_posted(ctx.agent_id, posted.id); });
      if (!marked) return std::unexpected(poisoned());
      OrchestratorEvent e;
      e.type = OE::Type::MessagePosted;
      e.message_id = posted.id;
      e.content = posted.content;
      send(s.events, std::move(e));
    }
    // Follow-ups are only collected here; the caller of run_orchestrator gets them when the whole
    // run succeeds.
    for (auto& inv : execution->invocations) s.follow_ups.push_back(std::move(inv));
    results.emplace_back(inference::ToolResultBlock{call.call_id, execution->output, false});
  }
  // Cleared after the loop, so that each call of this answer still runs under the intent. The next
  // turn then gets the ordinary tools and the loadout.
  if (intent_answered) ctx.share_context.routing_intent.reset();
  // One user message carries a result for each call, in call order: a pass through the loop that
  // does not return adds exactly one.
  s.request.messages.push_back(inference::Message{inference::Role::User, std::nullopt, std::move(results)});
  return {};
}

}  // namespace

namespace {

// How far a run got, for what it keeps when it ends short of its answer.
struct RunEnd {
  std::string partial;                   // the words its last turn had streamed
  std::optional<std::string> line;       // the failure it tells, in its words
  std::optional<std::string> draft;      // the post held back for a revision that has not landed
  std::optional<std::string> last_item;  // the run's last item in its private thread
};

// However a run ends short of its answer, what it had is kept here, once: the words its last turn
// had streamed, in its private thread where they were written (before what was posted there
// meanwhile), stored "incomplete"; and the post it had drafted whose revision did not land, in the
// party as it stood, marked not revised. A failure marks both with the line it tells, which is then
// told; a stop leaves the marks to the caller, who knows why it stopped.
void keep_what_came(const db::KivoDbPool& pool, PartyOrchestratorContext& context, RunEnd& end, const InferenceError& error,
                    base::Sender<OrchestratorEvent>& events) {
  constexpr std::string_view kTarget = "kivo::party::orchestrator";
  const bool stopped = error.kind() == InferenceError::Kind::Cancelled;
  // Copied before words_lost can lengthen end.line, so the marks hold the plain reason.
  const std::string why = end.line.value_or(inference_error_message(error));
  const bool words = !base::trim_unicode(end.partial).empty();
  const auto words_lost = [&] {
    // Without a line there is nothing to add to: a stopped run, or a failure that set no line, is
    // left to the caller, who gets the returned error.
    if (end.line) *end.line = as_sentence(*end.line) + " The part of the answer that came could not be kept.";
  };
  if (words || end.draft) {
    auto db = pool.get();
    if (!db) {
      base::log::warn(kTarget, "Failed to keep what a turn that ended short had agent_id={} error={}", context.agent_id, db.error().to_string());
      if (words) words_lost();
    } else {
      if (words) {
        auto kept = persist_assistant_message(*db, context.conversation_id, context.participant_id, context.data_dir,
                                              {inference::TextBlock{end.partial}}, "incomplete", end.last_item);
        if (!kept) {
          base::log::warn(kTarget, "Failed to keep the words of a turn that ended short agent_id={} error={}", context.agent_id,
                          kept.error().to_string());
          words_lost();
        } else if (*kept && stopped) {
          if (context.kept_when_stopped) context.kept_when_stopped(**kept);
        } else if (*kept) {
          // The words say they were cut, and why, when the thread is opened again after a restart.
          if (auto marked = mark_cut_short(*db, **kept, "failed", why); !marked)
            base::log::warn(kTarget, "Failed to mark a failed answer's words agent_id={} error={}", context.agent_id, marked.error().to_string());
        }
      }
      if (end.draft) {
        // The draft is posted as it was last held back. Its cause is the failure's text, or
        // "Stopped" when the run was cancelled.
        auto posted = post_unrevised_draft(*db, context.share_context, *end.draft, stopped ? "stopped" : "failed", stopped ? "Stopped" : why);
        if (!posted) {
          base::log::warn(kTarget, "Failed to post the draft of a turn that ended short agent_id={} error={}", context.agent_id,
                          posted.error().to_string());
        } else {
          (void)context.session_state->with([&](PartySessionState& st) { st.mark_message_posted(context.agent_id, posted->id); });
          OrchestratorEvent e;
          e.type = OE::Type::MessagePosted;
          e.message_id = posted->id;
          e.content = posted->content;
          send(events, std::move(e));
          if (context.draft_posted) context.draft_posted(posted->id);
        }
      }
    }
  }
  // Told last, because a failure to keep the words above may have lengthened the line.
  if (end.line) send(events, error_event(*end.line, false));
}

// Ends in one of two ways: with the follow-ups, when an answer has no tool calls, or with an
// error, when end holds what the run had so far. It changes request and context in place, so each
// turn builds on the one before.
InferenceResult<std::vector<Invocation>> run_turns(const Orchestrator& orchestrator, const StreamStarter& start_stream,
                                                   const db::KivoDbPool& pool, inference::InferenceRequest& request,
                                                   PartyOrchestratorContext& context, base::Sender<OrchestratorEvent>& events,
                                                   std::stop_token stop, RunEnd& end) {
  {
    // The enclosing block gives this connection back before the first model call.
    auto db = pool.get();
    if (!db) return std::unexpected(hv_to_inference_error(db.error()));
    if (auto r = initialize_agent_baseline(*db, context); !r) return std::unexpected(r.error());
    // The request was made of the thread as it is now: the run's items follow its newest.
    auto newest = store::get_items(*db, context.conversation_id, 1);
    if (!newest) return std::unexpected(hv_to_inference_error(newest.error()));
    if (!newest->empty()) end.last_item = newest->back().id;
  }
  uint32_t turn = 0;
  std::vector<Invocation> follow_ups;
  while (true) {
    ++turn;
    // turn was raised first, so max_turns 3 allows three model calls and the fourth pass ends
    // here. A post held back for revision uses up a turn as well.
    if (turn > orchestrator.max_turns) {
      end.line = fmt::format("Exceeded maximum turns ({})", orchestrator.max_turns);
      return std::unexpected(InferenceError::internal("Max turns exceeded"));
    }
    // Tools and choice are worked out anew on each turn, because tool_call_step may have cleared
    // the intent.
    const Format& format = formats::resolve(context.format_id);
    auto [tools, choice] = select_party_tools_and_choice(format, context.agent_role, context.share_context.routing_intent, context.overrides);
    // Loadout tools are withheld while an intent is open, so they do not sit beside the tool the
    // decision calls for.
    if (!context.share_context.routing_intent)
      tools.insert(tools.end(), context.loadout_tools.begin(), context.loadout_tools.end());
    request.tools = std::move(tools);
    request.tool_choice = choice;
    OrchestratorEvent start;
    start.type = OE::Type::TurnStart;
    start.turn = turn;
    send(events, std::move(start));

    auto response = invoke_with_retry(orchestrator, start_stream, request, events, stop, end.partial, end.line);
    if (!response) return std::unexpected(response.error());
    // A stop that comes just after a complete answer ends the run too; end.partial still holds the
    // streamed words, so they are kept as incomplete.
    if (stop.stop_requested()) return std::unexpected(InferenceError::cancelled());
    // An answer cut short is kept, and the user is told why it ends where it does.
    std::optional<std::string> stopped;
    if (response->incomplete_reason) {
      stopped = incomplete_message(*response->incomplete_reason);
      // will_retry is false, yet the run goes on: the text is stored, and calls in the answer are
      // still run.
      send(events, error_event(*stopped, false));
    }

    // Each turn takes a fresh connection and gives it back at its end, before the next model call.
    // The optional lets tool_call_step empty it while a slow tool runs.
    std::optional<db::KivoDb> db;
    if (auto got = pool.get(); !got) return std::unexpected(hv_to_inference_error(got.error()));
    else db.emplace(std::move(*got));
    std::vector<inference::ContentBlock> assistant = response->content;
    if (assistant.empty() && !response->text.empty()) assistant.emplace_back(inference::TextBlock{response->text});
    // The answer is stored whole from here on: its words are no longer the run's to keep.
    end.partial.clear();
    auto stored = persist_assistant_message(*db, context.conversation_id, context.participant_id, context.data_dir, assistant,
                                            stopped ? "incomplete" : "completed", end.last_item);
    if (!stored) return std::unexpected(stored.error());
    // An answer made only of tool calls stores no message and has no id; last_item and the
    // attachment source then stay as they were.
    if (*stored) {
      context.share_context.attachment_source_message_id = **stored;
      end.last_item = **stored;
    }
    // The reason stays in the session beside the text kept, so it is there when the session is
    // opened again.
    if (stopped) {
      const auto& share = context.share_context;
      // A failure to store this line is logged and the run goes on, as the answer itself is
      // already kept.
      if (auto line = post_stopped_reply_line(*db, share.conversation_id, share.participant_id, context.agent_id, share.display_name,
                                              *response->incomplete_reason, *stopped, context.conversation_id, *stored, context.answered);
          !line)
        base::log::warn("kivo::party::orchestrator", "Failed to keep an early stop in the session agent_id={} error={}", context.agent_id,
                        line.error().to_string());
    }
    // An answer without calls is the end of the run. A draft still held back at this point is not
    // posted, because keep_what_came runs only after an error.
    if (response->tool_calls.empty()) {
      OrchestratorEvent done;
      done.type = OE::Type::Done;
      send(events, std::move(done));
      return follow_ups;
    }
    StepState state{orchestrator, context, pool, db, request, assistant, follow_ups, events, stop, end.last_item, end.draft};
    if (auto r = tool_call_step(state, format, response->tool_calls); !r) return std::unexpected(r.error());
  }
}

}  // namespace

InferenceResult<std::vector<Invocation>> run_orchestrator(const Orchestrator& orchestrator, const StreamStarter& start_stream,
                                                          const db::KivoDbPool& pool, inference::InferenceRequest request,
                                                          PartyOrchestratorContext context, base::Sender<OrchestratorEvent> events,
                                                          std::stop_token stop) {
  RunEnd end;
  auto result = run_turns(orchestrator, start_stream, pool, request, context, events, stop, end);
  // The error is still returned after this, so the caller learns of it as well; a run that ends
  // with its follow-ups skips the step.
  if (!result) keep_what_came(pool, context, end, result.error(), events);
  return result;
}

}  // namespace kivo::party
