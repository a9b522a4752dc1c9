#include "core/party/dispatcher.hpp"
#include "core/party/workspace.hpp"

#include <fmt/format.h>

#include <cctype>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>

#include "base/text.hpp"
#include "core/db/party/store.hpp"

#include "base/log.hpp"
#include "core/agents/harness_link.hpp"
#include "core/agents/transport.hpp"
#include "base/ids.hpp"
#include "core/db/harness/approvals.hpp"
#include "core/db/harness/harnesses.hpp"
#include "core/db/roster/loadouts.hpp"
#include "core/mcp_server/agent_tokens.hpp"
#include "core/party/harness_config.hpp"
#include "core/db/roster/agents.hpp"
#include "core/db/roster/compute.hpp"
#include "core/inference/client.hpp"
#include "core/integration/schema.hpp"
#include "core/mcp_client/inference_tools.hpp"
#include "core/mcp_client/runtime.hpp"
#include "core/party/format.hpp"
#include "core/party/notices.hpp"
#include "core/inference/one_line.hpp"
#include "core/party/request.hpp"
#include "core/party/seat.hpp"
#include "turn_requests.hpp"

namespace kivo::party {

// ---- Dispatch run ------------------------------------------------------------------------------

std::string distinct_tool_name(std::string_view name, std::string_view slug) {
  std::string out(name);
  out += "__";
  for (char c : slug) out += std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' ? c : '_';
  // Model providers take tool names of at most 64 characters: the end, which names the
  // integration, is kept.
  if (out.size() > 64) out.erase(0, out.size() - 64);
  return out;
}

HvExpected<CollectedMcpTools> collect_agent_mcp_tools(const db::KivoDbPool& pool, const mcp_client::McpClientRuntimeManager* runtime,
                                                      const std::string& agent_id) {
  CollectedMcpTools out;
  std::vector<db::roster::IntegrationRef> integrations;
  {
    auto db = pool.get();
    if (!db) return std::unexpected(db.error());
    auto loadout = db::roster::get_active_loadout(*db, agent_id);
    if (!loadout) return std::unexpected(loadout.error());
    if (!*loadout) return out;
    auto list = db::roster::get_loadout_integrations(*db, (*loadout)->id);
    if (!list) return std::unexpected(list.error());
    integrations = std::move(*list);
  }
  if (!runtime) return out;
  for (const auto& integration : integrations) {
    if (!integration || integration->status != integration::IntegrationStatus::Connected) continue;
    auto tools = runtime->list_tools(integration->id);
    if (!tools) {
      base::log::debug("kivo::party::mcp_tools", "Skipping MCP integration without live runtime connection integration_id={} error={}", integration->id,
                     tools.error().to_string());
      continue;
    }
    for (const auto& tool : *tools) {
      auto offered = mcp_client::convert_tool_to_inference(tool);
      if (out.routes.contains(tool.name)) {
        // Two integrations offer the same name: the later one's is kept under a name of its own,
        // and its description says where it comes from, so the model can tell the two apart.
        offered.name = distinct_tool_name(tool.name, integration->slug);
        if (out.routes.contains(offered.name)) {
          base::log::warn("kivo::party::mcp_tools", "Skipping duplicate MCP tool name while collecting loadout tools integration_id={} tool_name={}",
                          integration->id, tool.name);
          continue;
        }
        offered.description = fmt::format("[{} from {}] {}", tool.name, integration->name, offered.description);
        base::log::info("kivo::party::mcp_tools", "MCP tool {} of {} is offered as {}: another integration has that name", tool.name,
                        integration->id, offered.name);
      }
      out.routes[offered.name] = McpToolRoute{integration->id, tool.name};
      out.tools.push_back(std::move(offered));
    }
  }
  return out;
}

namespace {

// A program's turn that ended without words leaves the seat's line naming why ("OpenCode ended its
// turn after you denied bash: touch x"), unless the seat shared in the party meanwhile.
HvExpected<void> line_for_wordless_turn(db::KivoDb& db, const std::string& session_id, const Invocation& invocation,
                                        const PartyInvocationRequest& built, const std::string& program_name,
                                        const std::optional<std::string>& denial, const std::optional<std::string>& party_before,
                                        const std::optional<std::string>& answered) {
  auto shared = seat_posted_since(db, session_id, invocation.participant_id, party_before);
  if (!shared) return std::unexpected(shared.error());
  if (*shared) return {};
  const std::string why = denial ? fmt::format("{} ended its turn after {}", program_name, *denial)
                                 : fmt::format("{} ended its turn without an answer", program_name);
  return post_stopped_reply_line(db, session_id, invocation.participant_id, built.agent_id, built.agent_name,
                                 denial ? "ended_after_denial" : "ended_without_words", why, invocation.private_conversation_id, std::nullopt,
                                 answered);
}

// An answer the seat did not share still shows in the feed, as a line that leads to it.
HvExpected<void> line_for_kept_answer(db::KivoDb& db, const std::string& session_id, const Invocation& invocation, const std::string& agent_name,
                                      const std::string& reply_item_id, const std::optional<std::string>& party_before,
                                      const std::optional<std::string>& answered) {
  auto shared = seat_posted_since(db, session_id, invocation.participant_id, party_before);
  if (!shared) return std::unexpected(shared.error());
  if (*shared) return {};
  return post_private_reply_line(db, session_id, invocation.participant_id, invocation.role, agent_name, invocation.private_conversation_id,
                                 reply_item_id, answered);
}

// Who a model agent's line names: the provider as Attic shows it and where its requests go, as the
// inference client's own failure lines name them.
std::string model_asked_at(const db::KivoDbPool& pool, const inference::ModelId& model) {
  inference::ClientSettings settings;
  settings.providers.user_base = db::roster::user_base_reader(pool);
  settings.provider_name = db::roster::provider_name_reader(pool);
  return inference::asked_at(settings, model);
}

// How long a turn whose server Kivo ended waits for the stop that ends it with the others.
constexpr std::chrono::milliseconds kServerEndedGrace{3000};

// Whether `stop` is requested within `limit`.
bool stop_comes(std::stop_token stop, std::chrono::milliseconds limit) {
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lk(mu);
  return cv.wait_for(lk, stop, limit, [] { return false; }) || stop.stop_requested();
}

// What the program does without a card, as it starts: the call with what it works on.
PartyEvent program_work_started(const std::string& agent_id, const transport::ToolCallStarted& call) {
  auto e = PartyEvent::tool_use_started(agent_id, call.tool_name, call.tool_call_id);
  e.target = call.target;
  e.work_kind = call.kind == transport::ApprovalKind::Command ? "command"
                : call.kind == transport::ApprovalKind::Edit  ? "edit"
                : call.kind == transport::ApprovalKind::Read  ? "read"
                                                              : "other";
  e.sandboxed = call.sandboxed;
  e.outside_sandbox = call.outside_sandbox;
  e.subagent = call.subagent;
  return e;
}

// A program's failure as the seat's line says it: naming the program, as a model agent's names its
// provider, unless the program's own words already do.
std::string program_says(const std::string& program_name, const std::string& message) {
  if (base::ascii_lower(message).find(base::ascii_lower(program_name)) != std::string::npos) return message;
  return fmt::format("{}: {}", program_name, message);
}

// The line for what of a program's work a stop or a time limit cuts (its subagents in the
// background), none when nothing is cut.
std::optional<std::string> cut_work(transport::Transport& program, const std::string& program_name) {
  const auto work = program.unfinished_work();
  if (work.empty()) return std::nullopt;
  std::string text;
  for (const auto& w : work) text += (text.empty() ? "" : ", ") + w;
  return fmt::format("{}'s background work was cut: {}", program_name, text);
}

// The harness-backed agent's turn: one prompt to its program, the events forwarded, the final text
// stored once. The transport is always shut down and the turn's token always revoked. Failures come
// back as one text. A turn that ends short of its answer (a stop, the time limit, a failure, a
// refusal with stop) keeps the words the program had streamed, as a model agent's turn does: a
// failure's marked with it and named in `kept`, a stopped turn's in `not_stopped`, for the stop's
// line to mark. A turn that ends well leaves in `follow_ups` the turns its party tool calls
// prepared, as a model agent's turn returns them.
std::optional<std::string> run_harness_turn(const Invocation& invocation, const std::string& session_id, const std::string& harness_id,
                                            const PartyInvocationRequest& built, const std::string& workspace_participant,
                                            const PartyDispatcherResources& resources, const SharedSessionState& session_state,
                                            base::Sender<PartyEvent>& event_tx, std::vector<Invocation>& follow_ups,
                                            std::stop_token stop, StoppedTurn& not_stopped, const std::optional<std::string>& answered,
                                            std::optional<KeptWords>& kept) {
  constexpr std::string_view kTarget = "kivo::party::harness";
  std::optional<db::HarnessDefinition> definition;
  std::vector<integration::Integration> integrations;
  if (auto db = resources.pool.get(); !db) {
    base::log::warn(kTarget, "Failed to acquire kivo DB connection for harness '{}': {}", harness_id, db.error().to_string());
  } else {
    if (auto loadout = db::roster::get_active_loadout(*db, built.agent_id); !loadout) {
      base::log::warn(kTarget, "Failed to load active loadout for harness agent agent_id={} error={}", built.agent_id, loadout.error().to_string());
    } else if (!*loadout) {
      base::log::debug(kTarget, "No active loadout for harness agent; no integration MCP servers will be configured agent_id={}", built.agent_id);
    } else if (auto list = db::roster::get_loadout_integrations(*db, (*loadout)->id); !list) {
      base::log::warn(kTarget, "Failed to load loadout integrations for harness agent agent_id={} loadout_id={} error={}", built.agent_id,
                      (*loadout)->id, list.error().to_string());
    } else {
      for (const auto& i : *list)
        if (i) integrations.push_back(*i);
    }
    if (auto found = db::harness::get_harness(*db, harness_id); !found) {
      base::log::warn(kTarget, "Failed to load harness definition for '{}': {}", harness_id, found.error().to_string());
    } else {
      definition = std::move(*found);
    }
  }
  if (!definition) return fmt::format("Harness definition not found for '{}'", harness_id);
  // Kivo's quit leaves the program's connection and server up until the turn has gone (its stop
  // answered, what the program holds of it remembered): declared first, let go last.
  const std::shared_ptr<void> held_through_quit = resources.harness_connections ? resources.harness_connections->hold_for_quit() : nullptr;
  auto program = transport::create_for_harness(*definition, resources.harness_connections);
  if (!program) return program_says(definition->name, program.error().message);
  // The prompt with the party posts the seat has not seen, its model, the session's folder.
  transport::TransportRequest request;
  std::optional<std::string> party_before, thread_end;
  {
    auto db = resources.pool.get();
    if (!db) return hv_error_message(db.error());
    auto prepared = prepare_seat_request(*db, session_id, built, invocation.private_conversation_id, PartyRoundOptions{}.catch_up_limit, request,
                                         (*program)->keeps_conversation(), (*program)->tells_what_it_holds());
    if (!prepared) return hv_error_message(prepared.error());
    party_before = std::move(*prepared);
    // What the turn keeps goes after the thread's newest item now, before what is posted meanwhile.
    if (auto newest = db::party::get_items(*db, invocation.private_conversation_id, 1); newest && !newest->empty())
      thread_end = newest->back().id;
  }

  // The program holds the turn once it began it, or once it was cut short after the send: the next
  // turn sends it only what comes after, however this one ends (a refusal before the turn began
  // leaves everything to go again). Declared before `cleanup`, so a stopped turn is remembered once
  // its program has been told to stop.
  bool completed = false;  // the program ended the turn as done
  std::optional<std::string> reply_item;
  struct RememberHeld {
    transport::Transport& program;
    const db::KivoDbPool& pool;
    const std::string& conversation_id;
    const PartyInvocationRequest& built;
    const std::optional<std::string>& reply_item;
    const std::optional<std::string>& party_before;
    const bool& completed;
    ~RememberHeld() {
      if (!program.tells_what_it_holds()) return;
      const transport::HeldTurn held = program.last_turn_held();
      if (!completed && !held.held) return;
      auto db = pool.get();
      auto kept = db ? remember_program_turn(*db, conversation_id, built, reply_item, party_before, held.instructions_at)
                     : HvExpected<void>(std::unexpected(db.error()));
      if (!kept) base::log::warn("kivo::party::harness", "Failed to remember the program's turn error={}", kept.error().to_string());
    }
  } remember_held{**program, resources.pool, invocation.private_conversation_id, built, reply_item, party_before, completed};

  const bool workspace = workspace_tools_on_for(resources.pool, built.agent_id);
  std::string token;
  if (resources.agent_tokens) token = resources.agent_tokens->issue({built.agent_id, invocation.participant_id, workspace});
  struct Cleanup {
    transport::Transport& program;
    mcp_server::AgentTokenRegistry* tokens;
    std::string token;
    std::stop_token stop;
    std::string program_name;
    StoppedTurn& not_stopped;
    // The turn's stream: it goes after the interrupt, so that the program hears the stop first
    // rather than a reader that left.
    std::unique_ptr<transport::EventStream> stream = nullptr;
    ~Cleanup() {
      // A cancelled turn is stopped in the program too, not only no longer read; a program that
      // did not take the interrupt is named in the stop's line, and so is one whose interrupt
      // leaves a command it started running, and the background work the stop cut.
      if (stop.stop_requested() && !not_stopped.answered) {
        // What runs beside the turn is read first: the program's own stop ends it.
        const auto cut = cut_work(program, program_name);
        if (auto stopped = program.interrupt(); !stopped) not_stopped.failure = stopped.error().message;
        else if (!program.interrupt_ends_commands())
          not_stopped.caveat = fmt::format("{} may finish a command it already started", program_name);
        if (cut) not_stopped.caveat = not_stopped.caveat ? *not_stopped.caveat + ". " + *cut : *cut;
      }
      stream.reset();
      (void)program.shutdown();
      if (tokens && !token.empty()) tokens->revoke(token);
    }
  } cleanup{**program, resources.agent_tokens.get(), token, stop, definition->name, not_stopped};
  // The program's shares through the party MCP server reach this round's stream while the turn runs.
  PartyPostRelay::Subscription posts;
  if (resources.posts)
    posts = resources.posts->subscribe(session_id, invocation.participant_id,
                                       {event_tx, session_state, built.agent_id, built.agent_name});

  request.participant_id = invocation.participant_id;
  const std::string folder = approval_working_folder(request);
  // The standing policy and the grants, as they are when the turn starts.
  db::harness::ApprovalPolicy policy = db::harness::ApprovalPolicy::Ask;
  std::vector<db::harness::ApprovalGrant> grants;
  if (auto db = resources.pool.get(); db) {
    if (auto p = db::harness::get_approval_policy(*db, harness_id); p) policy = *p;
    else base::log::warn(kTarget, "Failed to read the approval policy of harness '{}': {}", harness_id, p.error().to_string());
    if (auto g = db::harness::get_approval_grants(*db, harness_id); g) grants = std::move(*g);
    else base::log::warn(kTarget, "Failed to read the approval grants of harness '{}': {}", harness_id, g.error().to_string());
  }
  // The program's requests, each on its card the moment it asks; declared after `cleanup`, so that
  // their waits are over before the program is stopped or shut down.
  TurnRequests requests(**program, harness_id, definition->name, built, resources, folder, policy, std::move(grants), event_tx, stop);
  request.allowed_tools = build_harness_allowed_tools(integrations, workspace);
  const std::optional<uint16_t> port = resources.mcp_server_port ? resources.mcp_server_port() : std::nullopt;
  HarnessMcpConfigInput config{built.agent_id, invocation.participant_id, token, port, integrations, nullptr, workspace};
  if (auto doc = build_harness_mcp_config(config)) request.mcp_config = doc->dump();
  if (resources.harness_environment) request.environment = resources.harness_environment(harness_id);
  auto invoked = (*program)->invoke(std::move(request), stop);
  if (!invoked) return stop.stop_requested() ? std::nullopt : std::optional<std::string>(program_says(definition->name, invoked.error().message));
  auto& stream = cleanup.stream;
  stream = std::move(*invoked);

  bool thinking_sent = false;
  std::string reply;
  std::vector<std::string> refused;
  // The words streamed so far, kept in the seat's thread as a model agent's cut answer is (stored
  // "incomplete"); the item, none when no words came. The program holds them as its reply.
  const auto keep_words = [&]() -> std::optional<std::string> {
    const std::string text(base::trim_unicode(reply));
    if (text.empty()) return std::nullopt;
    auto db = resources.pool.get();
    auto stored = db ? persist_assistant_message(*db, invocation.private_conversation_id, workspace_participant, "",
                                                 {inference::TextBlock{text}}, "incomplete", thread_end)
                     : inference::InferenceResult<std::optional<std::string>>(std::unexpected(hv_to_inference_error(db.error())));
    if (!stored) {
      base::log::warn(kTarget, "Failed to keep the words of a turn cut short harness_id={} error={}", harness_id, stored.error().to_string());
      return std::nullopt;
    }
    reply_item = *stored;
    return *stored;
  };
  // A stopped turn: its words go to the stop, which marks them with how the round ended.
  const auto stopped_turn = [&]() -> std::optional<std::string> {
    if (auto item = keep_words())
      not_stopped.kept = StoppedTurn::Kept{invocation.participant_id, built.agent_id, invocation.private_conversation_id, *item, answered};
    return std::nullopt;
  };
  // A failed turn: its words say why they end where they do, and its line leads to them.
  const auto failed_turn = [&](std::string message, std::string_view reason) -> std::optional<std::string> {
    if (auto item = keep_words()) {
      auto db = resources.pool.get();
      auto marked = db ? mark_cut_short(*db, *item, std::string(reason), message) : HvExpected<void>(std::unexpected(db.error()));
      if (!marked) base::log::warn(kTarget, "Failed to mark the words of a failed turn harness_id={} error={}", harness_id, marked.error().to_string());
      kept = KeptWords{invocation.private_conversation_id, *item, invocation.role};
    }
    return message;
  };
  const auto deadline = std::chrono::steady_clock::now() + resources.turn_timeout;
  while (true) {
    const auto left = std::chrono::duration_cast<transport::Millis>(deadline - std::chrono::steady_clock::now());
    auto next = stream->next(std::max(left, transport::Millis(0)), requests.turn_stop());
    if (stop.stop_requested()) return stopped_turn();
    // The user refused a request and stopped the turn with it: the whole of it stops, whichever
    // of the program's subagents asked, and what it says after is not its reply.
    if (requests.refused_and_stopped()) {
      requests.finish();
      if (auto stopped = (*program)->interrupt(); !stopped)
        base::log::warn(kTarget, "the program did not take the stop after a refusal harness_id={} error={}", definition->id,
                        stopped.error().message);
      break;
    }
    if (!next) {
      if (next.error() == base::RecvError::Timeout) {
        requests.finish();
        // The program is stopped too, not only no longer read; a refusal is part of the report.
        std::string message = fmt::format("{}: Turn timed out after {} s", definition->name, resources.turn_timeout.count());
        const auto cut = cut_work(**program, definition->name);
        if (auto stopped = (*program)->interrupt(); !stopped) message += fmt::format(" (stopping it failed: {})", stopped.error().message);
        if (cut) message += ". " + *cut;
        return failed_turn(std::move(message), "timed_out");
      }
      break;
    }
    if (!*next) break;
    auto& event = **next;
    if (auto* d = std::get_if<transport::TextDelta>(&event)) {
      if (d->text.empty()) continue;
      if (!thinking_sent) {
        thinking_sent = true;
        event_tx.try_send(PartyEvent::agent_thinking(built.agent_id));
      }
      event_tx.try_send(PartyEvent::text_delta(built.agent_id, d->text));
      reply += d->text;
    } else if (auto* s = std::get_if<transport::ToolCallStarted>(&event)) {
      event_tx.try_send(program_work_started(built.agent_id, *s));
    } else if (auto* c = std::get_if<transport::ToolCallCompleted>(&event)) {
      auto done = PartyEvent::tool_executed(built.agent_id, c->tool_name, c->tool_call_id, c->output);
      done.failed = c->failed;
      done.in_background = c->in_background;
      done.background_ended = c->background_ended;
      event_tx.try_send(std::move(done));
    } else if (auto* a = std::get_if<transport::ApprovalRequested>(&event)) {
      requests.take(*a);
    } else if (auto* settled = std::get_if<transport::ApprovalSettled>(&event)) {
      requests.settled(*settled);
    } else if (auto* e = std::get_if<transport::Error>(&event)) {
      // A failure the program retries itself shows while it waits; the turn goes on.
      if (e->will_retry) {
        event_tx.try_send(PartyEvent::agent_error(built.agent_id, e->message, true));
        continue;
      }
      // The turn the user stopped with a refusal ends as the program ends it, which some report
      // as a failure: it is the stop that was asked for.
      if (requests.refused_and_stopped()) {
        base::log::info(kTarget, "the program ended its turn after a refusal with stop harness_id={} message={}", definition->id, e->message);
        break;
      }
      // Kivo ended the server the program ran on: Kivo quits, and the stop that says so follows at
      // once; the turn is one that stop cut, not a failure of the program's.
      if ((*program)->server_ended_by_kivo()) {
        if (stop_comes(stop, kServerEndedGrace)) return stopped_turn();
        return failed_turn(fmt::format("{} was stopped: Kivo ended its server", definition->name), "failed");
      }
      return failed_turn(fmt::format("{}: {}", definition->name, e->message), "failed");
    } else if (auto* done = std::get_if<transport::Completed>(&event)) {
      refused = std::move(done->refused);
      completed = true;
      not_stopped.answered = true;
      break;
    } else {
      base::log::debug(kTarget, "unmapped transport event harness_id={}", definition->id);
    }
  }
  // The program has answered: its tool calls have all run.
  requests.finish();
  const std::optional<std::string> refused_and_stopped = requests.refused_and_stopped();
  follow_ups = posts.finish();
  const std::string text(base::trim_unicode(reply));
  // One refusal, one line: the seat's, when it leads to words kept, names what was refused too.
  bool refusal_said = false;
  if (refused_and_stopped) {
    // What the program had said before the user stopped it is no answer: its words are kept cut
    // short, and the seat's line leads to them.
    if (auto item = keep_words()) {
      auto db = resources.pool.get();
      if (!db) return db.error().to_string();
      if (auto line = post_stopped_reply_line(*db, session_id, invocation.participant_id, built.agent_id, built.agent_name, "refused_and_stopped",
                                              fmt::format("Refused and stopped by you: {}", *refused_and_stopped),
                                              invocation.private_conversation_id, item, answered);
          !line)
        return hv_error_message(line.error());
      refusal_said = true;
    }
  } else if (!text.empty()) {
    auto db = resources.pool.get();
    if (!db) return db.error().to_string();
    auto added = persist_assistant_message(*db, invocation.private_conversation_id, workspace_participant, "", {inference::TextBlock{text}},
                                           "completed", thread_end);
    if (!added) return inference_error_message(added.error());
    if (!*added) return std::string("The program's reply could not be kept");
    reply_item = **added;
    if (auto line = line_for_kept_answer(*db, session_id, invocation, built.agent_name, **added, party_before, answered); !line)
      return hv_error_message(line.error());
  } else if (completed) {
    // No words: unless the seat shared in the party, its line says the turn ended, and why.
    auto db = resources.pool.get();
    if (!db) return db.error().to_string();
    if (auto line = line_for_wordless_turn(*db, session_id, invocation, built, definition->name, requests.ended_by_denial(), party_before, answered);
        !line)
      return hv_error_message(line.error());
  }
  // A turn the user ended with a refusal leaves its line, so the session says what became of it.
  if (refused_and_stopped && !refusal_said) {
    auto db = resources.pool.get();
    if (!db) return db.error().to_string();
    if (auto line = post_refused_and_stopped_line(*db, session_id, invocation.participant_id, built.agent_id, definition->name,
                                                  *refused_and_stopped);
        !line)
      return hv_error_message(line.error());
  }
  event_tx.try_send(PartyEvent::agent_done(built.agent_id));
  if (!refused.empty()) {
    std::string list;
    for (const auto& r : refused) list += (list.empty() ? "" : "; ") + r;
    event_tx.try_send(PartyEvent::moderator_note(fmt::format("{} was refused: {}", definition->name, list), built.agent_id));
  }
  return std::nullopt;
}

// The last assistant message with words that the turn stored in the private thread after
// `private_before`.
HvExpected<std::optional<db::party::Item>> last_answer_since(db::KivoDb& db, const Invocation& invocation,
                                                             const std::string& workspace_participant, int64_t private_before) {
  auto items = db::party::get_items(db, invocation.private_conversation_id, 50);
  if (!items) return std::unexpected(items.error());
  for (auto it = items->rbegin(); it != items->rend() && it->sequence_number > private_before; ++it) {
    if (it->item_type != db::party::ItemType::message || it->role != db::party::ItemRole::assistant) continue;
    if (it->author_id != workspace_participant || base::trim_unicode(it->content.value_or("")).empty()) continue;
    return std::optional<db::party::Item>(std::move(*it));
  }
  return std::optional<db::party::Item>();
}

// A model agent's answer is the last assistant message its turn stored in the private thread.
HvExpected<void> line_for_model_answer(const db::KivoDbPool& pool, const std::string& session_id, const Invocation& invocation,
                                       const std::string& agent_name, const std::string& workspace_participant, int64_t private_before,
                                       const std::optional<std::string>& party_before, const std::optional<std::string>& answered) {
  auto db = pool.get();
  if (!db) return std::unexpected(db.error());
  auto answer = last_answer_since(*db, invocation, workspace_participant, private_before);
  if (!answer) return std::unexpected(answer.error());
  // An answer that stopped early already has its line, which names why and leads to it.
  if (!*answer || (*answer)->status == "incomplete") return {};
  return line_for_kept_answer(*db, session_id, invocation, agent_name, (*answer)->id, party_before, answered);
}

}  // namespace

std::vector<Invocation> run_dispatch(const Invocation& invocation, const std::string& session_id, const PartyDispatcherResources& resources,
                                     const StreamStarter& start_stream, const SharedSessionState& session_state,
                                     base::Sender<PartyEvent> event_tx, const PartyRoundOptions& options, std::stop_token stop,
                                     StoppedTurns* stopped) {
  auto report = [&](const std::string& message) {
    if (!stop.stop_requested()) event_tx.try_send(PartyEvent::agent_error(invocation.agent_id, message, false));
    return std::vector<Invocation>{};
  };
  // The user's post the turn answers, under which the feed draws the seat's line.
  std::optional<std::string> answered;
  // `kept`: the words the broken answer left, which the line leads to.
  // `draft_post`: the post drafted for a revision that did not land, which the line names.
  auto store_private = [&](const std::string& message, bool notify, const std::string& agent_name,
                           const std::optional<KeptWords>& kept = std::nullopt, const std::optional<std::string>& draft_post = std::nullopt) {
    if (stop.stop_requested()) return;
    auto db = resources.pool.get();
    if (!db) return;
    (void)persist_private_error(*db, invocation, message);
    if (notify) (void)notify_moderator_of_error(*db, session_id, agent_name, message);
    if (auto line = post_failed_reply_line(*db, session_id, invocation.participant_id, invocation.agent_id, agent_name, message, kept, answered,
                                           draft_post);
        !line)
      base::log::warn("kivo::party::flow", "Failed to keep a failed turn in the session agent_id={} error={}", invocation.agent_id, line.error().to_string());
  };

  std::optional<db::Agent> agent;
  std::string workspace_participant;
  PartyInvocationRequest built;
  {
    auto db = resources.pool.get();
    if (!db) return report(hv_error_message(db.error()));
    auto found = db::roster::get_agent(*db, invocation.agent_id);
    if (!found || !*found) {
      const std::string message = found ? fmt::format("Agent not found: {}", invocation.agent_id) : hv_error_message(found.error());
      (void)persist_private_error(*db, invocation, message);
      return report(message);
    }
    agent = std::move(**found);
  }
  // A harness seat's turn waits for the one of the seat that runs, and is built from the mark
  // that one leaves.
  const bool one_at_a_time = agent->harness_id && resources.seat_turns;
  const std::optional<SeatTurns::Hold> seat_turn =
      one_at_a_time ? resources.seat_turns->take(invocation.participant_id, stop, [&] {
        event_tx.try_send(PartyEvent::agent_invoke_started(invocation.agent_id, agent->name));
        event_tx.try_send(PartyEvent::agent_waiting(invocation.agent_id, "Waits for its turn that is running to end"));
      })
                    : std::nullopt;
  if (one_at_a_time && !seat_turn) return {};
  {
    auto db = resources.pool.get();
    if (!db) return report(hv_error_message(db.error()));
    auto workspace = resolve_workspace_participant_id(*db, invocation.private_conversation_id, invocation.participant_id);
    if (!workspace) {
      const auto message = hv_error_message(workspace.error());
      (void)persist_private_error(*db, invocation, message);
      return report(message);
    }
    workspace_participant = std::move(*workspace);
    auto input = BuildPartyInvocationInput::make(session_id, invocation.private_conversation_id, invocation.participant_id, invocation.role);
    input.format_id = "forum";
    input.private_history_limit = std::max<uint32_t>(options.private_history_limit, 1);
    input.intent = invocation.intent;
    auto request = build_party_inference_request(*db, input);
    if (!request) {
      const auto message = hv_error_message(request.error());
      (void)persist_private_error(*db, invocation, message);
      return report(message);
    }
    built = std::move(*request);
  }
  if (stop.stop_requested()) return {};
  event_tx.try_send(PartyEvent::agent_invoke_started(built.agent_id, built.agent_name));
  if (auto db = resources.pool.get(); db)
    if (auto post = newest_user_post(*db, session_id); post) answered = std::move(*post);

  // A turn the stop cut short is named once its program has been told to stop.
  auto cut = [&](StoppedTurn turn) {
    turn.agent_name = built.agent_name;
    // A stop with no round to tell (a private turn) marks the words itself.
    if (turn.kept && turn.kept->item_id && !stopped)
      if (auto db = resources.pool.get(); !db || !mark_cut_short(*db, *turn.kept->item_id, "stopped", "Stopped"))
        base::log::warn("kivo::party::flow", "Failed to mark a stopped answer's words agent_id={}", invocation.agent_id);
    if (stopped) stopped->add(std::move(turn));
    return std::vector<Invocation>{};
  };
  if (agent->harness_id) {
    std::vector<Invocation> follow_ups;
    StoppedTurn not_stopped;
    std::optional<KeptWords> kept;
    auto failure = run_harness_turn(invocation, session_id, *agent->harness_id, built, workspace_participant, resources, session_state,
                                    event_tx, follow_ups, stop, not_stopped, answered, kept);
    // A program that had answered is no turn the stop cut short; its follow-ups go with the stop.
    if (stop.stop_requested()) return not_stopped.answered ? std::vector<Invocation>{} : cut(std::move(not_stopped));
    if (!failure) return follow_ups;
    store_private(*failure, true, built.agent_name, kept);
    return report(*failure);
  }

  CollectedMcpTools collected;
  if (auto tools = collect_agent_mcp_tools(resources.pool, resources.mcp_client_runtime.get(), built.agent_id); tools) {
    collected = std::move(*tools);
  } else {
    base::log::warn("kivo::party::flow", "Failed to collect MCP tools for party dispatch agent_id={} error={}", built.agent_id, tools.error().to_string());
  }
  if (!invocation.intent && !collected.tools.empty()) {
    if (!built.request.tools) built.request.tools.emplace();
    built.request.tools->insert(built.request.tools->end(), collected.tools.begin(), collected.tools.end());
  }

  PartyOrchestratorContext context;
  context.overrides = built.overrides;
  context.share_context.conversation_id = session_id;
  context.share_context.agent_id = built.agent_id;
  context.share_context.display_name = built.agent_name;
  context.share_context.participant_id = built.participant_id;
  context.share_context.attachment_source_message_id = invocation.private_message_id;
  context.share_context.routing_intent = invocation.intent;
  context.agent_id = built.agent_id;
  context.agent_role = built.role;
  context.format_id = "forum";
  context.conversation_id = invocation.private_conversation_id;
  context.participant_id = workspace_participant;
  context.loadout_tools = std::move(collected.tools);
  context.mcp_tool_routes = std::move(collected.routes);
  if (resources.workspace && workspace_tools_on_for(resources.pool, built.agent_id)) {
    context.workspace = resources.workspace;
    for (auto& t : workspace_tools(*resources.workspace)) context.loadout_tools.push_back(std::move(t));
  }
  context.data_dir = mcp_client::resolve_kivo_data_dir().string();
  context.session_state = session_state;
  context.mcp_client_runtime = resources.mcp_client_runtime;
  context.catch_up_limit = options.catch_up_limit;
  context.answered = answered;

  // Where the party and the private thread stood before the turn: the answer it stores after that
  // point, when the seat shared nothing, gets its line in the feed.
  std::optional<std::string> party_before;
  int64_t private_before = 0;
  if (auto db = resources.pool.get(); db) {
    if (auto latest = load_latest_party_message_id(*db, session_id); latest) party_before = std::move(*latest);
    if (auto last = db::party::get_items(*db, invocation.private_conversation_id, 1); last && !last->empty())
      private_before = last->back().sequence_number;
  }

  // The words a stop or the time limit cut off, kept by the loop: marked here with how it ended.
  std::optional<std::string> cut_item;
  context.kept_when_stopped = [&cut_item](const std::string& id) { cut_item = id; };
  // The post the run drafted whose revision did not land, posted as it stood: marked the same way.
  std::optional<std::string> draft_post;
  context.draft_posted = [&draft_post](const std::string& id) { draft_post = id; };

  Orchestrator settings = resources.orchestrator;
  settings.max_turns = options.max_turns;
  // The loop's events are mapped on this thread as they arrive, so the stream sees them live.
  auto [otx, orx] = base::make_channel<OrchestratorEvent>();
  // The loop stops on the caller's stop and on the turn's time limit.
  std::stop_source run_stop;
  std::stop_callback forward(stop, [&run_stop] { run_stop.request_stop(); });
  inference::InferenceResult<std::vector<Invocation>> result = std::vector<Invocation>{};
  // The model the turn asks, for the line of its time limit (the loop takes the request).
  const inference::ModelId model = built.request.model;
  std::jthread loop([&, otx = std::move(otx), token = run_stop.get_token()](std::stop_token) mutable {
    result = run_orchestrator(settings, start_stream, resources.pool, std::move(built.request), std::move(context), std::move(otx), token);
  });
  bool thinking_sent = false;
  bool error_reported = false;
  bool timed_out = false;
  std::optional<std::string> last_told;
  const auto deadline = std::chrono::steady_clock::now() + resources.turn_timeout;
  while (true) {
    auto e = orx.recv(std::max(deadline - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration::zero()));
    if (!e) {
      if (e.error() != base::RecvError::Timeout) break;
      timed_out = true;
      run_stop.request_stop();
      continue;
    }
    if (run_stop.stop_requested()) continue;
    // The loop's last word, when it is the failure it told: the session's line says the same.
    if (e->type == OrchestratorEvent::Type::Error && !e->will_retry) last_told = e->error;
    else last_told.reset();
    map_orchestrator_event(event_tx, session_id, built.agent_id, built.agent_name, built.participant_id, std::move(*e), thinking_sent,
                           error_reported);
  }
  loop.join();
  const auto show_answer = [&] {
    if (auto kept = line_for_model_answer(resources.pool, session_id, invocation, built.agent_name, workspace_participant, private_before,
                                          party_before, answered);
        !kept)
      base::log::warn("kivo::party::flow", "Failed to show a kept answer in the session agent_id={} error={}", invocation.agent_id,
                      kept.error().to_string());
  };
  if (stop.stop_requested()) {
    // The loop ends with an answer only once it has kept it: a stop that came after that cut
    // nothing, so the answer gets its line and the seat is not named; its follow-ups go with the
    // stop, as a program's that had answered.
    if (!result || timed_out) {
      StoppedTurn turn;
      if (cut_item || draft_post)
        turn.kept =
            StoppedTurn::Kept{invocation.participant_id, built.agent_id, invocation.private_conversation_id, cut_item, answered, draft_post};
      return cut(std::move(turn));
    }
    show_answer();
    return {};
  }
  if (timed_out) last_told.reset();
  else if (result) {
    show_answer();
    return std::move(*result);
  }
  const auto message = timed_out   ? fmt::format("{}: Turn timed out after {} s", model_asked_at(resources.pool, model), resources.turn_timeout.count())
                       : last_told ? *last_told
                                   : inference_error_message(result.error());
  std::optional<KeptWords> kept;
  if (auto db = resources.pool.get(); db) {
    // Words the time limit cut off say so under them, as a failure's do.
    if (timed_out && cut_item)
      if (auto marked = mark_cut_short(*db, *cut_item, "timed_out", message); !marked)
        base::log::warn("kivo::party::flow", "Failed to mark a timed out answer's words agent_id={} error={}", invocation.agent_id,
                        marked.error().to_string());
    if (timed_out && draft_post)
      if (auto marked = mark_not_revised(*db, *draft_post, "timed_out", message); !marked)
        base::log::warn("kivo::party::flow", "Failed to mark a timed out turn's draft agent_id={} error={}", invocation.agent_id,
                        marked.error().to_string());
    if (auto answer = last_answer_since(*db, invocation, workspace_participant, private_before); answer && *answer && (*answer)->status == "incomplete")
      kept = KeptWords{invocation.private_conversation_id, (*answer)->id, invocation.role};
  }
  store_private(message, true, built.agent_name, kept, draft_post);
  if (!last_told) event_tx.try_send(PartyEvent::agent_error(built.agent_id, message, false));
  return {};
}

// ---- Dispatcher --------------------------------------------------------------------------------

SplitWave split_wave(std::vector<Invocation> wave) {
  SplitWave out;
  std::map<std::string, size_t> kept;
  for (auto& inv : wave) {
    auto k = kept.find(inv.participant_id);
    if (k == kept.end()) {
      kept.emplace(inv.participant_id, out.runs.size());
      out.runs.push_back(std::move(inv));
    } else if (inv.intent && out.runs[k->second].intent != inv.intent) {
      out.deferred.push_back(std::move(inv));
    }
  }
  return out;
}

HvExpected<StreamStarter> inference_starter(const PartyDispatcherResources& resources) {
  if (!resources.inference_client) return hv_message("No inference client");
  return resources.inference_client();
}

namespace {
// A line of a stop in the session, kept (a restart shows it) and sent as a note on the stream.
void keep_stop_line(const db::KivoDbPool& pool, const std::string& session_id, const std::string& text, RoundStop cause, bool not_sent,
                    base::Sender<PartyEvent>& tx) {
  if (auto db = pool.get(); !db) {
    base::log::warn("kivo::party::dispatcher", "Failed to keep the line of a stopped round session_id={} error={}", session_id,
                    db.error().to_string());
  } else if (auto line = post_round_stopped_line(*db, session_id, text,
                                                 cause == RoundStop::User ? "user" : cause == RoundStop::Left ? "left" : "quit", not_sent);
             !line) {
    base::log::warn("kivo::party::dispatcher", "Failed to keep the line of a stopped round session_id={} error={}", session_id,
                    line.error().to_string());
  }
  tx.try_send(PartyEvent::moderator_note(text));
}

// The line of a post that was not sent; the post is taken out of every seat's context, so that no
// later request carries what the line says went nowhere.
void keep_unsent_line(const db::KivoDbPool& pool, const std::string& session_id, RoundStop cause, const WaitingPost& post,
                      base::Sender<PartyEvent>& tx) {
  if (auto db = pool.get(); !db) {
    base::log::warn("kivo::party::dispatcher", "Failed to withhold a post not sent session_id={} error={}", session_id, db.error().to_string());
  } else if (auto withheld = withhold_unsent_post(*db, post.copies); !withheld) {
    base::log::warn("kivo::party::dispatcher", "Failed to withhold a post not sent session_id={} error={}", session_id,
                    withheld.error().to_string());
  }
  keep_stop_line(pool, session_id, unsent_post_text(cause, post.words), cause, true, tx);
}

// A post's copies in the seats' threads: the messages of its invocations.
std::vector<std::string> copies_of(const std::vector<Invocation>& invocations) {
  std::vector<std::string> out;
  for (const auto& inv : invocations) out.push_back(inv.private_message_id);
  return out;
}
}  // namespace

void StoppedTurns::add(StoppedTurn turn) {
  std::lock_guard lk(mu_);
  turns_.push_back(std::move(turn));
}

std::vector<StoppedTurn> StoppedTurns::take() {
  std::lock_guard lk(mu_);
  return std::exchange(turns_, {});
}

std::string stopped_round_text(RoundStop cause, const std::vector<StoppedTurn>& turns) {
  std::string text = cause == RoundStop::User ? "Stopped by you" : cause == RoundStop::Left ? "Stopped when you left the session" : "Stopped when Kivo quit";
  for (size_t i = 0; i < turns.size(); ++i) {
    text += i == 0 ? ": " : ", ";
    text += turns[i].agent_name;
    if (turns[i].failure) text += fmt::format(" (stopping it failed: {})", *turns[i].failure);
  }
  std::set<std::string> told;
  for (const auto& turn : turns)
    if (turn.caveat && told.insert(*turn.caveat).second) text += ". " + *turn.caveat;
  return text;
}

std::string cut_notice(RoundStop cause) {
  return cause == RoundStop::User ? "Stopped by you" : cause == RoundStop::Left ? "You left the session" : "Kivo quit";
}

std::string unsent_post_text(RoundStop cause, std::string_view post) {
  // The first words are enough to tell the post in the feed; the line stays one short line.
  constexpr size_t kNamedBytes = 80;
  const std::string_view when = cause == RoundStop::User ? "you stopped the round" : cause == RoundStop::Left ? "you left the session" : "Kivo quit";
  return fmt::format("Not sent when {}: “{}”", when, inference::one_line(base::trim_unicode(post), kNamedBytes));
}

PartyDispatcher::PartyDispatcher(PartyDispatcherResources resources) : resources_(std::move(resources)) {}

PartyDispatcher::~PartyDispatcher() { shutdown(); }

void PartyDispatcher::shutdown() {
  stop_.request_stop();
  std::vector<std::jthread> drains;
  {
    std::lock_guard lk(mu_);
    drains = std::move(drains_);
  }
  for (auto& t : drains)
    if (t.joinable()) t.join();
}

size_t PartyDispatcher::session_count() const {
  std::lock_guard lk(mu_);
  return sessions_.size();
}

void PartyDispatcher::add_posts(SessionQueue& q, std::vector<Invocation> invocations, base::Sender<PartyEvent> event_tx,
                                PartyRoundOptions options, std::string moderator_seed) {
  // The turns of a post to a busy round wait for the next wave.
  if (!invocations.empty()) q.waiting.push_back({moderator_seed, copies_of(invocations)});
  for (auto& inv : invocations) q.queue.push_back(std::move(inv));
  q.superseded.push_back(std::move(q.event_tx));
  q.event_tx = std::move(event_tx);
  q.options = std::move(options);
  if (formats::resolve("forum").post_round()) q.moderator_seed_messages.push_back(std::move(moderator_seed));
}

void PartyDispatcher::submit(const std::string& session_id, std::vector<Invocation> invocations, SharedSessionState state,
                             base::Sender<PartyEvent> event_tx, PartyRoundOptions options, std::string moderator_seed) {
  const auto post_round = formats::resolve("forum").post_round();
  std::unique_lock lk(mu_);
  if (stop_.stop_requested()) {
    lk.unlock();
    // Kivo is quitting: the post was stored, and its line says it goes nowhere.
    if (!invocations.empty()) keep_unsent_line(resources_.pool, session_id, RoundStop::Quit, {moderator_seed, copies_of(invocations)}, event_tx);
    return;
  }
  if (auto it = sessions_.find(session_id); it != sessions_.end()) {
    auto& s = it->second;
    if (!s.stop.stop_requested()) return add_posts(s, std::move(invocations), std::move(event_tx), std::move(options), std::move(moderator_seed));
    // The round is stopping: the post waits for it and starts the next one.
    if (s.next) return add_posts(*s.next, std::move(invocations), std::move(event_tx), std::move(options), std::move(moderator_seed));
    s.next = std::make_unique<SessionQueue>();
    if (!invocations.empty()) s.next->waiting.push_back({moderator_seed, copies_of(invocations)});
    s.next->queue.assign(std::make_move_iterator(invocations.begin()), std::make_move_iterator(invocations.end()));
    s.next->state = std::move(state);
    s.next->event_tx = std::move(event_tx);
    s.next->options = std::move(options);
    if (post_round) s.next->moderator_seed_messages.push_back(std::move(moderator_seed));
    return;
  }
  SessionQueue q;
  q.queue.assign(std::make_move_iterator(invocations.begin()), std::make_move_iterator(invocations.end()));
  q.state = std::move(state);
  q.event_tx = std::move(event_tx);
  q.options = std::move(options);
  if (post_round) q.moderator_seed_messages.push_back(std::move(moderator_seed));
  sessions_.emplace(session_id, std::move(q));
  // Finished drain threads are joined lazily here, so the list does not grow without bound.
  std::erase_if(drains_, [](std::jthread& t) { return !t.joinable(); });
  drains_.emplace_back([this, session_id, stop = stop_.get_token()](std::stop_token) { drain_session(session_id, stop); });
}

bool PartyDispatcher::stop_session(const std::string& session_id, std::chrono::milliseconds wait, RoundStop cause) {
  std::unique_lock lk(mu_);
  auto it = sessions_.find(session_id);
  if (it == sessions_.end()) return false;
  std::stop_source round = it->second.stop;
  auto& s = it->second;
  if (cause == RoundStop::User && !round.stop_requested() && s.wave != s.wave_ended) {
    // Only the running wave stops: what was posted while it ran still runs in the next one.
    const uint64_t wave = s.wave;
    s.wave_stop.request_stop();
    ended_.wait_for(lk, wait, [&] {
      auto now = sessions_.find(session_id);
      return now == sessions_.end() || now->second.stop.get_token() != round.get_token() || now->second.wave_ended >= wave;
    });
    return true;
  }
  if (!round.stop_requested()) s.stop_cause = cause;
  round.request_stop();
  // The round has stopped once its entry is gone or holds the next round.
  ended_.wait_for(lk, wait, [&] {
    auto now = sessions_.find(session_id);
    return now == sessions_.end() || now->second.stop.get_token() != round.get_token();
  });
  return true;
}

void PartyDispatcher::enqueue(const std::string& session_id, std::vector<Invocation> invocations, bool front) {
  if (invocations.empty()) return;
  std::lock_guard lk(mu_);
  auto it = sessions_.find(session_id);
  if (it == sessions_.end()) return;
  auto& q = it->second.queue;
  if (front) q.insert(q.begin(), std::make_move_iterator(invocations.begin()), std::make_move_iterator(invocations.end()));
  else for (auto& inv : invocations) q.push_back(std::move(inv));
}

std::optional<PartyDispatcher::Wave> PartyDispatcher::dequeue_wave(const std::string& session_id) {
  std::lock_guard lk(mu_);
  auto it = sessions_.find(session_id);
  if (it == sessions_.end() || it->second.queue.empty()) return std::nullopt;
  auto& s = it->second;
  s.wave = ++waves_;
  s.wave_stop = std::stop_source();
  Wave w{{std::make_move_iterator(s.queue.begin()), std::make_move_iterator(s.queue.end())}, s.state, s.event_tx, s.options, s.wave,
         s.wave_stop};
  s.queue.clear();
  s.waiting.clear();
  // Streams replaced by a later post end once the wave they carried has finished: now.
  for (auto& old : s.superseded) old.try_send(PartyEvent::round_completed(session_id));
  s.superseded.clear();
  return w;
}

std::optional<base::Sender<PartyEvent>> PartyDispatcher::close_if_empty(const std::string& session_id) {
  std::lock_guard lk(mu_);
  auto it = sessions_.find(session_id);
  if (it == sessions_.end() || !it->second.queue.empty()) return std::nullopt;
  auto tx = std::move(it->second.event_tx);
  for (auto& old : it->second.superseded) old.try_send(PartyEvent::round_completed(session_id));
  sessions_.erase(it);
  ended_.notify_all();
  return tx;
}

std::vector<std::string> PartyDispatcher::drain_moderator_seed_messages(const std::string& session_id) {
  std::lock_guard lk(mu_);
  auto it = sessions_.find(session_id);
  if (it == sessions_.end()) return {};
  std::vector<std::string> out(std::make_move_iterator(it->second.moderator_seed_messages.begin()),
                               std::make_move_iterator(it->second.moderator_seed_messages.end()));
  it->second.moderator_seed_messages.clear();
  return out;
}

void PartyDispatcher::drain_session(const std::string& session_id, std::stop_token quit) {
  while (true) {
    std::optional<std::stop_source> round;
    {
      std::lock_guard lk(mu_);
      if (auto it = sessions_.find(session_id); it != sessions_.end()) round = it->second.stop;
    }
    if (!round) return;
    // Quitting stops the round as the user's stop does.
    std::stop_callback on_quit(quit, [&round] { round->request_stop(); });
    StoppedTurns stopped;
    run_round(session_id, round->get_token(), stopped);
    if (!round->stop_requested()) return;
    RoundStop cause = RoundStop::Quit;
    if (!quit.stop_requested()) {
      std::lock_guard lk(mu_);
      auto it = sessions_.find(session_id);
      cause = it != sessions_.end() ? it->second.stop_cause : RoundStop::User;
    }
    if (!finish_stopped_round(session_id, *round, cause, stopped.take())) return;
  }
}

namespace {
// The session's line naming who a stop cut, kept and sent as a note on the stream; then, for each
// turn that kept its words or its drafted post, the seat's line that leads to them, marked with how
// the turn ended.
void keep_stopped_line(const db::KivoDbPool& pool, const std::string& session_id, RoundStop cause, const std::vector<StoppedTurn>& turns,
                       base::Sender<PartyEvent>& tx) {
  keep_stop_line(pool, session_id, stopped_round_text(cause, turns), cause, false, tx);
  for (const auto& turn : turns) {
    if (!turn.kept) continue;
    const auto& k = *turn.kept;
    auto db = pool.get();
    auto line = db ? post_stopped_reply_line(*db, session_id, k.participant_id, k.agent_id, turn.agent_name, "stopped", cut_notice(cause),
                                             k.conversation_id, k.item_id, k.answers, k.draft_post)
                   : HvExpected<void>(std::unexpected(db.error()));
    if (!line)
      base::log::warn("kivo::party::dispatcher", "Failed to keep the words a stop cut off session_id={} error={}", session_id,
                      line.error().to_string());
  }
}

// The lines of the posts a stopped round kept from their wave.
void keep_unsent_lines(const db::KivoDbPool& pool, const std::string& session_id, RoundStop cause, const std::vector<WaitingPost>& posts,
                       base::Sender<PartyEvent>& tx) {
  for (const auto& post : posts) keep_unsent_line(pool, session_id, cause, post, tx);
}
}  // namespace

bool PartyDispatcher::close_wave(const std::string& session_id, const Wave& wave) {
  // Under the lock stop_session stops a wave with: its stop either reached the wave's runs or
  // comes once they are over, and then stops the round.
  std::lock_guard lk(mu_);
  if (wave.stop.stop_requested()) return false;
  if (auto it = sessions_.find(session_id); it != sessions_.end() && it->second.wave == wave.serial) it->second.wave_ended = wave.serial;
  return true;
}

bool PartyDispatcher::finish_stopped_wave(const std::string& session_id, const Wave& wave, const std::vector<StoppedTurn>& turns) {
  base::Sender<PartyEvent> tx = wave.event_tx;
  keep_stopped_line(resources_.pool, session_id, RoundStop::User, turns, tx);
  std::optional<base::Sender<PartyEvent>> last;
  std::vector<base::Sender<PartyEvent>> superseded;
  {
    std::lock_guard lk(mu_);
    auto it = sessions_.find(session_id);
    if (it == sessions_.end()) return false;
    auto& s = it->second;
    s.wave_ended = wave.serial;
    // Nothing was posted while the wave ran: the round is over. A round whose own stop came
    // meanwhile ends as a stopped round, which says so and starts the posts made while it stopped.
    const bool over = s.queue.empty() && !s.stop.stop_requested();
    if (over) {
      last = std::move(s.event_tx);
      superseded = std::move(s.superseded);
      sessions_.erase(it);
    }
    ended_.notify_all();
    if (!over) return true;
  }
  for (auto& old : superseded) old.try_send(PartyEvent::round_completed(session_id));
  last->try_send(PartyEvent::round_completed(session_id));
  return false;
}

bool PartyDispatcher::finish_stopped_round(const std::string& session_id, const std::stop_source& round, RoundStop cause,
                                           const std::vector<StoppedTurn>& turns) {
  // The entry of this round, not of a round begun after it closed.
  const auto ours = [&](auto it) { return it != sessions_.end() && it->second.stop.get_token() == round.get_token(); };
  std::optional<base::Sender<PartyEvent>> tx;
  std::vector<base::Sender<PartyEvent>> superseded;
  std::vector<WaitingPost> unsent;
  {
    std::lock_guard lk(mu_);
    auto it = sessions_.find(session_id);
    if (!ours(it)) return false;
    tx = std::move(it->second.event_tx);
    superseded = std::move(it->second.superseded);
    unsent = std::move(it->second.waiting);
  }
  // Quitting between turns cuts nothing: no line.
  if (cause != RoundStop::Quit || !turns.empty()) keep_stopped_line(resources_.pool, session_id, cause, turns, *tx);
  keep_unsent_lines(resources_.pool, session_id, cause, unsent, *tx);
  for (auto& old : superseded) old.try_send(PartyEvent::round_completed(session_id));
  tx->try_send(PartyEvent::round_completed(session_id));
  std::unique_ptr<SessionQueue> dropped;
  bool again = false;
  {
    std::lock_guard lk(mu_);
    auto it = sessions_.find(session_id);
    if (!ours(it)) return false;
    if (it->second.next && cause != RoundStop::Quit && !stop_.stop_requested()) {
      auto next = std::move(it->second.next);
      it->second = std::move(*next);
      again = true;
    } else {
      dropped = std::move(it->second.next);
      sessions_.erase(it);
    }
    ended_.notify_all();
  }
  // Kivo quit before the posts made while the round stopped could start the next round.
  if (dropped) keep_unsent_lines(resources_.pool, session_id, RoundStop::Quit, dropped->waiting, dropped->event_tx);
  return again;
}

void PartyDispatcher::run_round(const std::string& session_id, std::stop_token stop, StoppedTurns& stopped) {
  bool post_round_done = false;
  while (!stop.stop_requested()) {
    auto wave = dequeue_wave(session_id);
    if (!wave) {
      if (auto tx = close_if_empty(session_id)) {
        tx->try_send(PartyEvent::round_completed(session_id));
        return;
      }
      continue;
    }
    auto split = split_wave(std::move(wave->invocations));
    auto& runs = split.runs;
    auto& deferred = split.deferred;
    // The wave stops on the round's stop and on its own.
    std::stop_callback whole_round(stop, [&wave] { wave->stop.request_stop(); });
    const std::stop_token wave_stop = wave->stop.get_token();
    std::vector<std::optional<HvExpected<std::vector<Invocation>>>> outcomes(runs.size());
    {
      std::vector<std::jthread> tasks;
      tasks.reserve(runs.size());
      for (size_t i = 0; i < runs.size(); ++i) {
        tasks.emplace_back([&, i](std::stop_token) {
          try {
            auto starter = inference_starter(resources_);
            if (!starter) {
              outcomes[i] = std::unexpected(starter.error());
              return;
            }
            outcomes[i] = run_dispatch(runs[i], session_id, resources_, *starter, wave->state, wave->event_tx, wave->options, wave_stop, &stopped);
          } catch (const std::exception& e) {
            outcomes[i].reset();
            base::log::warn("kivo::party::dispatcher", "party dispatch task failed: {}", e.what());
          }
        });
      }
    }
    // The wave's stop is read before the round's: the round's stop reaches the wave only once it
    // has reached the round.
    const bool ran = close_wave(session_id, *wave);
    if (stop.stop_requested()) return;
    if (!ran) {
      // The user stopped this wave: its follow-ups go with it, what was posted meanwhile runs next.
      if (!finish_stopped_wave(session_id, *wave, stopped.take())) return;
      continue;
    }
    enqueue(session_id, std::move(deferred));
    for (auto& outcome : outcomes) {
      if (!outcome) {
        wave->event_tx.try_send(PartyEvent::moderator_note("Dispatch task join failed: task ended abnormally"));
      } else if (!*outcome) {
        wave->event_tx.try_send(PartyEvent::moderator_note(fmt::format("Dispatch failed: {}", outcome->error().to_string())));
      } else {
        enqueue(session_id, std::move(**outcome));
      }
    }
    if (!post_round_done) {
      if (const auto role = formats::resolve("forum").post_round()) {
        auto seeds = drain_moderator_seed_messages(session_id);
        post_round_done = true;
        if (!seeds.empty()) {
          auto db = resources_.pool.get();
          if (!db) {
            wave->event_tx.try_send(
                PartyEvent::moderator_note(fmt::format("Failed to open party db for post-round follow-up: {}", db.error().to_string())));
          } else if (auto follow = build_post_round_dispatch(*db, session_id, std::string(*role), seeds); !follow) {
            wave->event_tx.try_send(
                PartyEvent::moderator_note(fmt::format("Failed to schedule post-round follow-up: {}", follow.error().to_string())));
          } else if (*follow) {
            enqueue(session_id, {std::move(**follow)});
          }
        }
      }
    }
  }
}

}  // namespace kivo::party
