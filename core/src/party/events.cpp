/*
 * Builds the events of a party, turns them into JSON, and translates an agent's orchestrator
 * events into them. The static factories fill just the fields that belong to one type, and agent()
 * and to_json() switch on that type to decide which fields to read, so a new type has to be
 * handled in the factories, the name table and both switches together. map_orchestrator_event is
 * the live path: it takes one orchestrator event, builds the matching party events and pushes them
 * into the sender, with two flags owned by the caller carrying state from call to call. A
 * successful reaction tool call yields a second event, which reaction_event recovers from the
 * tool's JSON output and arguments.
 */
#include "core/party/events.hpp"

#include <nlohmann/json.hpp>

#include "base/json_reader.hpp"
#include "base/text.hpp"

namespace kivo::party {

using nlohmann::ordered_json;
using T = PartyEvent::Type;

namespace {

// Shared start for the events that carry agent_id. Reactions, moderator notes and completed rounds
// are built without it, so their agent_id keeps its default.
PartyEvent make(T type, std::string agent_id) {
  PartyEvent e;
  e.type = type;
  e.agent_id = std::move(agent_id);
  return e;
}

// to_json() indexes this table with the numeric value of the type, so the entries must stand in
// the order of the enumerators. A type inserted in the middle of the enum but appended here would
// shift the names of those after it.
constexpr std::string_view kTypeNames[] = {
    "agent_invoke_started", "agent_thinking",     "agent_done",     "agent_error",      "text_delta",       "tool_use_started",
    "tool_executed",        "catch_up_triggered", "catch_up_complete", "message_posted", "reaction_added", "reaction_removed",
    "moderator_note",       "agent_seated",       "agent_unseated", "round_completed",  "inference",
    "approval_requested", "approval_resolved",
};

// A string member of a parsed object, or none.
std::optional<std::string> string_member(const base::json::Node& n, std::string_view key) {
  if (n.kind != base::json::Kind::Object) return std::nullopt;
  std::optional<std::string> out;
  // The loop runs on after a match, so the last duplicate key decides. A later value that is not a
  // string also clears an earlier one: {"status":"added","status":1} gives none.
  for (const auto& m : n.members) {
    if (m.key == key) out = m.value.kind == base::json::Kind::String ? std::optional<std::string>(m.value.text) : std::nullopt;
  }
  return out;
}

}  // namespace

PartyEvent PartyEvent::agent_invoke_started(std::string agent_id, std::string agent_name) {
  auto e = make(T::AgentInvokeStarted, std::move(agent_id));
  e.agent_name = std::move(agent_name);
  return e;
}
PartyEvent PartyEvent::agent_thinking(std::string agent_id) { return make(T::AgentThinking, std::move(agent_id)); }
PartyEvent PartyEvent::agent_done(std::string agent_id) { return make(T::AgentDone, std::move(agent_id)); }
PartyEvent PartyEvent::agent_error(std::string agent_id, std::string error, bool will_retry) {
  auto e = make(T::AgentError, std::move(agent_id));
  e.error = std::move(error);
  e.will_retry = will_retry;
  return e;
}
// Waiting is not a type of its own: it is an agent_error with will_retry true plus the waiting
// flag. A reader of the JSON that ignores "waiting" therefore still sees an error that will be
// retried.
PartyEvent PartyEvent::agent_waiting(std::string agent_id, std::string why) {
  auto e = agent_error(std::move(agent_id), std::move(why), true);
  e.waiting = true;
  return e;
}
PartyEvent PartyEvent::text_delta(std::string agent_id, std::string text) {
  auto e = make(T::TextDelta, std::move(agent_id));
  e.text = std::move(text);
  return e;
}
PartyEvent PartyEvent::tool_use_started(std::string agent_id, std::string tool_name, std::string tool_call_id) {
  auto e = make(T::ToolUseStarted, std::move(agent_id));
  e.tool_name = std::move(tool_name);
  e.tool_call_id = std::move(tool_call_id);
  return e;
}
PartyEvent PartyEvent::tool_executed(std::string agent_id, std::string tool_name, std::string tool_call_id, std::string output) {
  auto e = make(T::ToolExecuted, std::move(agent_id));
  e.tool_name = std::move(tool_name);
  e.tool_call_id = std::move(tool_call_id);
  e.output = std::move(output);
  return e;
}
PartyEvent PartyEvent::catch_up_triggered(std::string agent_id, uint32_t missed) {
  auto e = make(T::CatchUpTriggered, std::move(agent_id));
  e.missed_message_count = missed;
  return e;
}
PartyEvent PartyEvent::catch_up_complete(std::string agent_id, uint32_t missed) {
  auto e = make(T::CatchUpComplete, std::move(agent_id));
  e.missed_message_count = missed;
  return e;
}
PartyEvent PartyEvent::message_posted(std::string message_id, std::string agent_id, std::string agent_name, std::string content) {
  auto e = make(T::MessagePosted, std::move(agent_id));
  e.message_id = std::move(message_id);
  e.agent_name = std::move(agent_name);
  e.content = std::move(content);
  return e;
}
// The acting agent goes into reactor_agent_id, not agent_id, and may be absent. agent() and
// to_json() both read it from there for the two reaction types.
PartyEvent PartyEvent::reaction(bool added, std::string session_id, std::string message_id, std::string reaction_id,
                                std::string reactor_participant_id, std::optional<std::string> reactor_agent_id,
                                std::string reactor_name, std::string emoji) {
  PartyEvent e;
  e.type = added ? T::ReactionAdded : T::ReactionRemoved;
  e.session_id = std::move(session_id);
  e.message_id = std::move(message_id);
  e.reaction_id = std::move(reaction_id);
  e.reactor_participant_id = std::move(reactor_participant_id);
  e.reactor_agent_id = std::move(reactor_agent_id);
  e.reactor_name = std::move(reactor_name);
  e.emoji = std::move(emoji);
  return e;
}
PartyEvent PartyEvent::moderator_note(std::string note, std::optional<std::string> about_agent_id) {
  PartyEvent e;
  e.type = T::ModeratorNote;
  e.note = std::move(note);
  e.about_agent_id = std::move(about_agent_id);
  return e;
}
PartyEvent PartyEvent::agent_seated(std::string agent_id, std::string agent_name, std::string role) {
  auto e = make(T::AgentSeated, std::move(agent_id));
  e.agent_name = std::move(agent_name);
  e.role = std::move(role);
  return e;
}
PartyEvent PartyEvent::agent_unseated(std::string agent_id) { return make(T::AgentUnseated, std::move(agent_id)); }
PartyEvent PartyEvent::round_completed(std::string session_id) {
  PartyEvent e;
  e.type = T::RoundCompleted;
  e.session_id = std::move(session_id);
  return e;
}
PartyEvent PartyEvent::inference(std::string agent_id, ambrel::client::responses::ResponseEvent event) {
  auto e = make(T::Inference, std::move(agent_id));
  e.event = std::move(event);
  return e;
}

// Sets only the fields given as arguments. The others that to_json() writes for this type, such as
// choice_labels, host, diff or rule, stay at their defaults unless they are set on the returned
// event.
PartyEvent PartyEvent::approval_requested(std::string agent_id, std::string agent_name, std::string approval_id, std::string tool_name,
                                          std::string description, std::optional<std::string> command, std::optional<std::string> path,
                                          std::optional<std::string> reason, std::vector<std::string> choices, uint64_t wait_ms) {
  auto e = make(T::ApprovalRequested, std::move(agent_id));
  e.agent_name = std::move(agent_name);
  e.approval_id = std::move(approval_id);
  e.tool_name = std::move(tool_name);
  // The description shares the text field with text_delta; to_json() writes it out under
  // "description" for this type.
  e.text = std::move(description);
  e.command = std::move(command);
  e.path = std::move(path);
  e.reason = std::move(reason);
  e.choices = std::move(choices);
  e.wait_ms = wait_ms;
  return e;
}
PartyEvent PartyEvent::approval_resolved(std::string agent_id, std::string approval_id, std::string decision, std::string decided_by) {
  auto e = make(T::ApprovalResolved, std::move(agent_id));
  e.approval_id = std::move(approval_id);
  e.decision = std::move(decision);
  e.decided_by = std::move(decided_by);
  return e;
}

// Tells which agent an event concerns, whichever field holds it. The view points into this event's
// own strings, so it must not be used after the event is destroyed, moved from or changed.
std::optional<std::string_view> PartyEvent::agent() const {
  switch (type) {
    case T::ReactionAdded:
    case T::ReactionRemoved:
      return reactor_agent_id ? std::optional<std::string_view>(*reactor_agent_id) : std::nullopt;
    case T::ModeratorNote: return about_agent_id ? std::optional<std::string_view>(*about_agent_id) : std::nullopt;
    // A completed round belongs to the session as a whole, so it names no agent.
    case T::RoundCompleted: return std::nullopt;
    // Types that reach this return agent_id even when it is empty, so a result with a value is not
    // proof of a non-empty id.
    default: return agent_id;
  }
}

std::string PartyEvent::to_json() const {
  // ordered_json keeps insertion order, so the keys come out in the order of the assignments
  // below, with "type" first.
  ordered_json o = ordered_json::object();
  o["type"] = std::string(kTypeNames[static_cast<size_t>(type)]);
  switch (type) {
    case T::AgentInvokeStarted:
      o["agent_id"] = agent_id;
      o["agent_name"] = agent_name;
      break;
    case T::AgentThinking:
    case T::AgentDone:
    case T::AgentUnseated: o["agent_id"] = agent_id; break;
    case T::AgentError:
      o["agent_id"] = agent_id;
      o["error"] = error;
      o["will_retry"] = will_retry;
      // Optional flags are written only when true, here and in the cases below; a missing key
      // means false. will_retry, in contrast, is written either way.
      if (waiting) o["waiting"] = true;
      break;
    case T::TextDelta:
      o["agent_id"] = agent_id;
      o["text"] = text;
      break;
    case T::ToolUseStarted:
      o["agent_id"] = agent_id;
      o["tool_name"] = tool_name;
      o["tool_call_id"] = tool_call_id;
      // kind and the two sandbox flags describe the target, so they are left out when there is no
      // target, even if they are set.
      if (target) {
        o["target"] = *target;
        o["kind"] = work_kind;
        if (sandboxed) o["sandboxed"] = true;
        if (outside_sandbox) o["outside_sandbox"] = true;
      }
      if (subagent) o["subagent"] = *subagent;
      break;
    case T::ToolExecuted:
      o["agent_id"] = agent_id;
      o["tool_name"] = tool_name;
      o["tool_call_id"] = tool_call_id;
      o["output"] = output;
      if (failed) o["failed"] = true;
      if (in_background) o["in_background"] = *in_background;
      // The key is "ended", unlike the field name.
      if (background_ended) o["ended"] = true;
      break;
    case T::CatchUpTriggered:
    case T::CatchUpComplete:
      o["agent_id"] = agent_id;
      o["missed_message_count"] = missed_message_count;
      break;
    case T::MessagePosted:
      o["message_id"] = message_id;
      o["agent_id"] = agent_id;
      o["agent_name"] = agent_name;
      o["content"] = content;
      break;
    case T::ReactionAdded:
    case T::ReactionRemoved:
      o["session_id"] = session_id;
      o["message_id"] = message_id;
      o["reaction_id"] = reaction_id;
      o["reactor_participant_id"] = reactor_participant_id;
      // A reaction without an agent still has the key, with null as its value, whereas a moderator
      // note without one drops about_agent_id altogether.
      o["reactor_agent_id"] = reactor_agent_id ? ordered_json(*reactor_agent_id) : ordered_json(nullptr);
      o["reactor_name"] = reactor_name;
      o["emoji"] = emoji;
      break;
    case T::ModeratorNote:
      o["note"] = note;
      if (about_agent_id) o["about_agent_id"] = *about_agent_id;
      break;
    case T::AgentSeated:
      o["agent_id"] = agent_id;
      o["agent_name"] = agent_name;
      o["role"] = role;
      break;
    case T::RoundCompleted: o["session_id"] = session_id; break;
    case T::Inference:
      o["agent_id"] = agent_id;
      o["event"] = event ? ambrel::client::responses::to_json_value(*event) : ordered_json(nullptr);
      break;
    // The braces give opt its own scope; without them the later case label would jump past its
    // initialisation, which C++ rejects.
    case T::ApprovalRequested: {
      o["agent_id"] = agent_id;
      o["agent_name"] = agent_name;
      o["approval_id"] = approval_id;
      o["tool_name"] = tool_name;
      o["description"] = text;
      // Fields passed through opt are present in each request, as a string or null. Those guarded
      // by an if further down disappear when unset, so the two forms are not interchangeable for a
      // reader.
      const auto opt = [](const std::optional<std::string>& v) { return v ? ordered_json(*v) : ordered_json(nullptr); };
      o["command"] = opt(command);
      o["path"] = opt(path);
      o["reason"] = opt(reason);
      o["choices"] = choices;
      o["choice_labels"] = choice_labels;
      o["other_paths"] = other_paths;
      o["host"] = opt(host);
      o["diff"] = opt(diff);
      o["rule"] = opt(rule);
      o["unexpressed"] = unexpressed;
      o["always_covers"] = opt(always_covers);
      if (rule_covers) o["rule_covers"] = *rule_covers;
      // Unlike in tool_use_started, this flag does not depend on a target.
      if (outside_sandbox) o["outside_sandbox"] = true;
      if (deny_group) o["deny_group"] = *deny_group;
      if (deny_ends_label) o["deny_ends_label"] = *deny_ends_label;
      o["wait_ms"] = wait_ms;
      if (subagent) o["subagent"] = *subagent;
      // approval_requested() takes no tool call id, so empty stands for "not set" and the key is
      // omitted.
      if (!tool_call_id.empty()) o["tool_call_id"] = tool_call_id;
      break;
    }
    case T::ApprovalResolved:
      o["agent_id"] = agent_id;
      o["approval_id"] = approval_id;
      o["decision"] = decision;
      o["decided_by"] = decided_by;
      if (resolved_label) o["resolved_label"] = *resolved_label;
      break;
  }
  // Dumps on one line and leaves non-ASCII text unescaped. The replace handler turns invalid
  // UTF-8, such as a multi-byte character cut in two, into U+FFFD; the default handler would
  // throw.
  return o.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

// Rebuilds a reaction from the two halves of a tool call: status and reaction_id come from the
// output, message_id and emoji from the arguments. Output {"status":"added","reaction_id":"r1"}
// with arguments {"message_id":" m7 ","emoji":"+1"} gives a ReactionAdded for m7. Anything
// missing, not a string or not parseable gives none, so a tool call that answered with something
// else raises no reaction.
std::optional<PartyEvent> reaction_event(const std::string& session_id, const std::string& participant_id, const std::string& agent_id,
                                         const std::string& agent_name, std::string_view output, std::string_view arguments) {
  auto out = base::json::parse(output);
  // A parse that reports trailing content counts as a failure too, here and for the arguments.
  if (!out || out->trailing) return std::nullopt;
  auto status = string_member(out->root, "status");
  auto reaction_id = string_member(out->root, "reaction_id");
  if (!status || !reaction_id) return std::nullopt;
  auto args = base::json::parse(arguments);
  if (!args || args->trailing) return std::nullopt;
  auto message_id = string_member(args->root, "message_id");
  auto emoji = string_member(args->root, "emoji");
  if (!message_id || !emoji) return std::nullopt;
  std::string mid(base::trim_unicode(*message_id));
  std::string em(base::trim_unicode(*emoji));
  // Checked after trimming, so an id or emoji made only of whitespace is refused as well.
  if (mid.empty() || em.empty()) return std::nullopt;
  // Must come before the call below, which tests only for "added" and would take any other status
  // as a removal.
  if (*status != "added" && *status != "removed") return std::nullopt;
  return PartyEvent::reaction(*status == "added", session_id, std::move(mid), *reaction_id, participant_id, agent_id, agent_name,
                              std::move(em));
}

// thinking_sent and error_reported belong to the caller and are only ever set here, never cleared;
// the caller decides when they start afresh. The event is taken by value, so its strings can be
// moved out.
void map_orchestrator_event(base::Sender<PartyEvent>& tx, const std::string& session_id, const std::string& agent_id,
                            const std::string& agent_name, const std::string& participant_id, OrchestratorEvent event,
                            bool& thinking_sent, bool& error_reported) {
  // Announces thinking ahead of the first text or tool use. With thinking_sent false, two text
  // deltas in a row send agent_thinking, text_delta, text_delta. The flag is set before the send,
  // so the announcement is attempted once.
  auto thinking_once = [&] {
    if (thinking_sent) return;
    thinking_sent = true;
    tx.try_send(PartyEvent::agent_thinking(agent_id));
  };
  using O = OrchestratorEvent::Type;
  switch (event.type) {
    case O::TurnStart: return;
    case O::Inference:
      // An inference event without a payload is dropped rather than sent on as null.
      if (event.event) tx.try_send(PartyEvent::inference(agent_id, std::move(*event.event)));
      return;
    case O::TextDelta:
      thinking_once();
      tx.try_send(PartyEvent::text_delta(agent_id, std::move(event.text)));
      return;
    case O::ToolUseStart:
      thinking_once();
      tx.try_send(PartyEvent::tool_use_started(agent_id, event.tool_name, event.tool_call_id));
      return;
    case O::ToolExecuted: {
      // The output is copied, not moved, because reaction_event still has to read it below.
      tx.try_send(PartyEvent::tool_executed(agent_id, event.tool_name, event.tool_call_id, event.output));
      if (event.tool_name != "react_to_party") return;
      // The reaction follows the tool_executed event it came from, and adds to it rather than
      // replacing it.
      if (auto r = reaction_event(session_id, participant_id, agent_id, agent_name, event.output, event.arguments)) tx.try_send(std::move(*r));
      return;
    }
    case O::MessagePosted:
      tx.try_send(PartyEvent::message_posted(std::move(event.message_id), agent_id, agent_name, std::move(event.content)));
      return;
    case O::CatchUpTriggered: tx.try_send(PartyEvent::catch_up_triggered(agent_id, event.missed_message_count)); return;
    case O::CatchUpComplete: tx.try_send(PartyEvent::catch_up_complete(agent_id, event.missed_message_count)); return;
    case O::Done: tx.try_send(PartyEvent::agent_done(agent_id)); return;
    case O::Error:
      // Only a final error sets the flag; one that will be retried is still sent but leaves it as
      // it was.
      if (!event.will_retry) error_reported = true;
      tx.try_send(PartyEvent::agent_error(agent_id, std::move(event.error), event.will_retry));
      return;
  }
}

}  // namespace kivo::party
