/*
 * Turns the JSON text of one party event into a typed value, and tells whether such an event ends
 * its stream and what its type text is. decode() parses the text, looks its "type" up in kTypes
 * and passes the position found to read(), whose switch handles the members of that kind through
 * the small readers above it. A missing or mistyped member refuses the event or falls back to a
 * default, depending on the kind and the member. The position ties it together: kTypes, the switch
 * cases and the alternatives of PartyEvent::Value have to stay in one order.
 */
#include "Services/Glue/Core/PartyEvent.h"

#include <array>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

namespace kivo::GlueService {

namespace {

using nlohmann::json;

// A required text member: present and a JSON string, else the whole event is refused.
bool text(const json& o, const char* key, std::string& out) {
  auto it = o.find(key);
  // A JSON null counts as not a string, so a required member set to null refuses the event just as
  // a missing one does. An empty string is accepted.
  if (it == o.end() || !it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

// Gives none alike for a missing member, a null and a value of another type, so a mistyped
// optional member never refuses the event.
std::optional<std::string> optionalText(const json& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// An integral count: negative gives 0, beyond the 32-bit range the largest count (the core stays
// within it), anything else 0.
uint32_t count(const json& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end()) return 0;
  constexpr auto most = std::numeric_limits<uint32_t>::max();
  // The unsigned test has to come first, because is_number_integer() is also true for unsigned
  // values. Read as int64_t, a number above INT64_MAX would turn negative and give 0 instead of
  // the largest count.
  if (it->is_number_unsigned()) {
    const auto v = it->get<uint64_t>();
    return v > most ? most : static_cast<uint32_t>(v);
  }
  if (it->is_number_integer()) {
    const auto v = it->get<int64_t>();
    return v <= 0 ? 0 : (v > int64_t{most} ? most : static_cast<uint32_t>(v));
  }
  // Whole numbers written as floats count too: 3.0 gives 3, 3.5 gives 0 and 1e10 gives 4294967295.
  // The upper bound is tested before the cast, since casting a double that does not fit the
  // integer type is undefined.
  if (it->is_number_float()) {
    const double v = it->get<double>();
    if (!std::isfinite(v) || std::trunc(v) != v || v <= 0) return 0;
    return v >= double(most) ? most : static_cast<uint32_t>(v);
  }
  return 0;
}

// A parsed value as one AnyCodable, by the same rules as AnyCodable::read.
AnyCodable anyOf(const json& v) {
  switch (v.type()) {
    case json::value_t::boolean: return AnyCodable(v.get<bool>());
    case json::value_t::number_integer: return AnyCodable(v.get<int64_t>());
    case json::value_t::number_unsigned: {
      // Integers stay exact up to INT64_MAX; a larger one becomes a double and may lose its last
      // digits. 9223372036854775807 stays an integer, 9223372036854775808 becomes a double.
      const auto u = v.get<uint64_t>();
      return u <= uint64_t(INT64_MAX) ? AnyCodable(static_cast<int64_t>(u)) : AnyCodable(static_cast<double>(u));
    }
    case json::value_t::number_float: return AnyCodable(v.get<double>());
    case json::value_t::string: return AnyCodable(v.get<std::string>());
    case json::value_t::array: {
      AnyCodable::Array items;
      items.reserve(v.size());
      // Nested values are converted by recursion, so the depth of the calls follows the nesting of
      // the JSON.
      for (const json& item : v) items.push_back(anyOf(item));
      return AnyCodable(std::move(items));
    }
    case json::value_t::object: {
      AnyCodable::Object members;
      for (const auto& [key, item] : v.items()) members.insert_or_assign(key, anyOf(item));
      return AnyCodable(std::move(members));
    }
    // From parsed text only null arrives here; the other kinds have their own case.
    default: return AnyCodable(nullptr);
  }
}

// Serves both reaction kinds, which derive from party::Reaction. Only the reactor's agent id may
// be missing; without any one of the other members the result is false and the event is refused.
bool reaction(const json& o, party::Reaction& r) {
  r.reactorAgentId = optionalText(o, "reactor_agent_id");
  return text(o, "session_id", r.sessionId) && text(o, "message_id", r.messageId) && text(o, "reaction_id", r.reactionId) &&
         text(o, "reactor_participant_id", r.reactorParticipantId) && text(o, "reactor_name", r.reactorName) &&
         text(o, "emoji", r.emoji);
}

template <class T>
std::optional<PartyEvent> built(T value, bool ok) {
  if (!ok) return std::nullopt;
  return PartyEvent{std::move(value)};
}

// The position in this table is the event's kind number: "moderator_note" is 12, read by case 12
// and held as alternative 12 of PartyEvent::Value. A new kind needs its entry at the same position
// in all three, or type() names the wrong kind.
constexpr std::array<std::string_view, 19> kTypes = {
    "agent_invoke_started", "agent_thinking",   "agent_done",       "agent_error",   "text_delta",
    "tool_use_started",     "tool_executed",    "catch_up_triggered", "catch_up_complete", "message_posted",
    "reaction_added",       "reaction_removed", "moderator_note",   "agent_seated",  "agent_unseated",
    "round_completed",      "inference",        "approval_requested", "approval_resolved"};

std::optional<PartyEvent> read(size_t kind, const json& o) {
  using namespace party;
  switch (kind) {
    case 0: { AgentInvokeStarted e; return built(e, text(o, "agent_id", e.agentId) && text(o, "agent_name", e.agentName)); }
    case 1: { AgentThinking e; return built(e, text(o, "agent_id", e.agentId)); }
    case 2: { AgentDone e; return built(e, text(o, "agent_id", e.agentId)); }
    case 3: {
      AgentError e;
      // An error without its text is still delivered, under a general wording; only a missing
      // agent_id refuses it.
      e.error = optionalText(o, "error").value_or("Unknown error");
      auto retry = o.find("will_retry");
      e.willRetry = retry != o.end() && retry->is_boolean() && retry->get<bool>();
      auto waiting = o.find("waiting");
      // Waiting holds only together with a retry: "waiting": true without "will_retry": true gives
      // false.
      e.waiting = e.willRetry && waiting != o.end() && waiting->is_boolean() && waiting->get<bool>();
      return built(e, text(o, "agent_id", e.agentId));
    }
    case 4: { TextDelta e; return built(e, text(o, "agent_id", e.agentId) && text(o, "text", e.text)); }
    case 5: {
      ToolUseStarted e;
      e.target = optionalText(o, "target");
      e.kind = optionalText(o, "kind").value_or("other");
      e.subagent = optionalText(o, "subagent");
      // Flags change only on a real JSON boolean; "true" as a string or 1 as a number leaves the
      // struct's default of false.
      if (auto it = o.find("sandboxed"); it != o.end() && it->is_boolean()) e.sandboxed = it->get<bool>();
      if (auto it = o.find("outside_sandbox"); it != o.end() && it->is_boolean()) e.outsideSandbox = it->get<bool>();
      return built(e, text(o, "agent_id", e.agentId) && text(o, "tool_name", e.toolName) && text(o, "tool_call_id", e.toolCallId));
    }
    case 6: {
      ToolExecuted e;
      if (auto it = o.find("failed"); it != o.end() && it->is_boolean()) e.failed = it->get<bool>();
      e.inBackground = optionalText(o, "in_background");
      if (auto it = o.find("ended"); it != o.end() && it->is_boolean()) e.ended = it->get<bool>();
      return built(e, text(o, "agent_id", e.agentId) && text(o, "tool_name", e.toolName) &&
                          text(o, "tool_call_id", e.toolCallId) && text(o, "output", e.output));
    }
    case 7: { CatchUpTriggered e; e.missedMessageCount = count(o, "missed_message_count"); return built(e, text(o, "agent_id", e.agentId)); }
    case 8: { CatchUpComplete e; e.missedMessageCount = count(o, "missed_message_count"); return built(e, text(o, "agent_id", e.agentId)); }
    case 9: {
      MessagePosted e;
      return built(e, text(o, "message_id", e.messageId) && text(o, "agent_id", e.agentId) && text(o, "agent_name", e.agentName) &&
                          text(o, "content", e.content));
    }
    case 10: { ReactionAdded e; return built(e, reaction(o, e)); }
    case 11: { ReactionRemoved e; return built(e, reaction(o, e)); }
    // The one kind with no required member: a bare moderator_note decodes to an empty note, which
    // isTerminal() does not take as an end.
    case 12: { ModeratorNote e; e.note = optionalText(o, "note").value_or(""); e.aboutAgentId = optionalText(o, "about_agent_id"); return built(e, true); }
    case 13: {
      AgentSeated e;
      return built(e, text(o, "agent_id", e.agentId) && text(o, "agent_name", e.agentName) && text(o, "role", e.role));
    }
    case 14: { AgentUnseated e; return built(e, text(o, "agent_id", e.agentId)); }
    case 15: { RoundCompleted e; return built(e, text(o, "session_id", e.sessionId)); }
    case 16: {
      Inference e;
      auto it = o.find("event");
      // An "event" that is not an object, such as the bare text "Done", leaves the map empty, and
      // the event is still accepted if it has its agent_id.
      if (it != o.end() && it->is_object()) {
        for (const auto& [key, item] : it->items()) e.event.insert_or_assign(key, anyOf(item));
      }
      return built(e, text(o, "agent_id", e.agentId));
    }
    case 17: {
      ApprovalRequested e;
      e.command = optionalText(o, "command");
      e.path = optionalText(o, "path");
      e.reason = optionalText(o, "reason");
      e.description = optionalText(o, "description").value_or("");
      e.agentName = optionalText(o, "agent_name").value_or("");
      e.host = optionalText(o, "host");
      e.diff = optionalText(o, "diff");
      e.rule = optionalText(o, "rule");
      e.alwaysCovers = optionalText(o, "always_covers");
      e.ruleCovers = optionalText(o, "rule_covers");
      e.denyGroup = optionalText(o, "deny_group");
      e.denyEndsLabel = optionalText(o, "deny_ends_label");
      if (auto it = o.find("outside_sandbox"); it != o.end() && it->is_boolean()) e.outsideSandbox = it->get<bool>();
      e.subagent = optionalText(o, "subagent");
      e.toolCallId = optionalText(o, "tool_call_id");
      // Appends the strings of an array and skips its other entries, so later ones move up:
      // ["allow_once", 5, "deny"] gives two texts. A missing member or one that is not an array
      // leaves the list empty.
      const auto texts = [&](const char* key, std::vector<std::string>& out) {
        if (auto it = o.find(key); it != o.end() && it->is_array())
          for (const json& c : *it)
            if (c.is_string()) out.push_back(c.get<std::string>());
      };
      texts("choices", e.choices);
      texts("choice_labels", e.choiceLabels);
      texts("other_paths", e.otherPaths);
      texts("unexpressed", e.unexpressed);
      // Only a non-negative integer is taken: 30000 is kept, while -1 and 30000.0 leave the wait
      // at 0.
      if (auto it = o.find("wait_ms"); it != o.end() && it->is_number_unsigned()) e.waitMs = it->get<uint64_t>();
      return built(e, text(o, "agent_id", e.agentId) && text(o, "approval_id", e.approvalId) && text(o, "tool_name", e.toolName));
    }
    case 18: {
      ApprovalResolved e;
      e.resolvedLabel = optionalText(o, "resolved_label");
      return built(e, text(o, "agent_id", e.agentId) && text(o, "approval_id", e.approvalId) && text(o, "decision", e.decision) &&
                          text(o, "decided_by", e.decidedBy));
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<PartyEvent> PartyEvent::decode(std::string_view text) {
  // The last argument turns exceptions off, so malformed text comes back as a discarded value,
  // which the next line refuses.
  const json parsed = json::parse(text, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
  auto type = parsed.find("type");
  if (type == parsed.end() || !type->is_string()) return std::nullopt;
  const auto& name = type->get_ref<const std::string&>();
  for (size_t i = 0; i < kTypes.size(); ++i) {
    // The match is exact, letter case included; a type outside the table ends in none below.
    if (kTypes[i] == name) return read(i, parsed);
  }
  return std::nullopt;
}

bool PartyEvent::isTerminal() const {
  if (as<party::RoundCompleted>()) return true;
  if (const auto* note = as<party::ModeratorNote>()) {
    const std::string_view n = note->note;
    // A cancelled stream is known by the whole note, a failed one by how its note begins: "Party
    // round failed: timeout" ends the stream, "Cancelled by user" does not. These words must equal
    // the core's, or the end goes unnoticed. An agent's own error or done event is never an end.
    return n == "Cancelled" || n.starts_with("Party round failed:") || n.starts_with("Private invocation failed:") ||
           n.starts_with("Failed to create runtime:");
  }
  return false;
}

// The view points to a string literal, so it stays valid after the event is gone.
std::string_view PartyEvent::type() const { return kTypes[value.index()]; }

}  // namespace kivo::GlueService
