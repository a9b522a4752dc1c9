/*
 * Sets the rules of a party session by comparing role strings: which prompt and tools a seat gets,
 * whom it sees and whom it may write to. A Forum holds no state, so formats::resolve can hand out
 * one shared object. When a share needs a decision, moderator_routing_request_message words the
 * question, and an InvocationIntent passed to tools() narrows the answering seat to a single
 * forced tool.
 */
#include "core/party/format.hpp"

#include <fmt/core.h>

#include "base/text.hpp"
#include "core/party/tools.hpp"

namespace kivo::party {

namespace {
constexpr std::string_view kModerator = "moderator";
constexpr std::string_view kParticipant = "participant";
}  // namespace

// The text still holds its {{participants}} and {{agent_name}} placeholders; system_prompt returns
// it unfilled. It views a string literal, which lives as long as the program, so the returned view
// stays valid.
const std::string_view kParticipantPromptTemplate =
    "You are participating in a party deliberation with other AI agents.\n"
    "\n"
    "Party participants: {{participants}}\n"
    "Your identity: {{agent_name}}\n"
    "\n"
    "Your workspace messages remain private until you share them. Use `share_to_party` to post to the shared feed.\n"
    "\n"
    "You can set `recipient` to direct your message at a specific agent by name, or use `\"all\"` to address "
    "everyone. Omit it to simply share without expecting a response. Using `\"all\"` is like @all in a group chat "
    "\xE2\x80\x94 everyone will be expected to respond, so use it only when you genuinely need input from the whole "
    "party.\n";

const std::string_view kModeratorPromptTemplate =
    "You are the moderator of this party deliberation. You manage process, not substance. You never take a "
    "substantive position. Your role is to ensure all perspectives are heard, detect bias, manage turns, and flag "
    "drift to the chair.\n"
    "\n"
    "Party participants: {{participants}}\n"
    "Your identity: {{agent_name}}\n"
    "\n"
    "Use `share_to_party` to post to the shared feed. You can set `recipient` to a specific agent name or `\"all\"`. "
    "Omit it to share without expecting a response. Addressing `\"all\"` expects a response from every agent "
    "\xE2\x80\x94 use it deliberately.\n";

std::string InvocationIntent::debug_string() const {
  return fmt::format("{} {{ requesting_agent_id: {}, content: {} }}",
                     kind == Kind::BroadcastGate ? "BroadcastGate" : "Disambiguate",
                     base::debug_quoted(requesting_agent_id), base::debug_quoted(content));
}

std::string_view Forum::id() const { return "forum"; }

std::string_view Forum::system_prompt(std::string_view role) const {
  // A role other than moderator, even an unknown one, falls back to the participant prompt.
  return role == kModerator ? kModeratorPromptTemplate : kParticipantPromptTemplate;
}

std::pair<std::vector<inference::Tool>, std::optional<inference::ToolChoice>> Forum::tools(
    std::string_view, const std::optional<InvocationIntent>& intent) const {
  // Without an intent the seat gets the ordinary party tools and no forced choice. With one, the
  // choice names the only tool offered, so the name here and the tool's own name must stay equal.
  if (!intent) return {party_tools(), std::nullopt};
  if (intent->kind == InvocationIntent::Kind::BroadcastGate) {
    return {{broadcast_approve_tool()}, inference::ToolChoice::tool("approve_party_broadcast")};
  }
  return {{route_party_message_tool()}, inference::ToolChoice::tool("route_party_message")};
}

bool Forum::receives_context_snapshot(std::string_view role) const { return role == kModerator; }
bool Forum::can_see_peer(std::string_view viewer_role, std::string_view peer_role) const {
  // A moderator sees everyone; other roles see each peer except a moderator. Seeing is not
  // reaching: can_route_to refuses a moderator as the target whoever asks.
  return viewer_role == kModerator || peer_role != kModerator;
}
bool Forum::can_route_to(std::string_view, std::string_view to_role) const { return to_role != kModerator; }
bool Forum::can_react(std::string_view role) const { return role != kModerator; }
// Tests for the participant role itself, so an unknown role is left out here although can_react
// accepts it.
bool Forum::include_in_fanout(std::string_view role) const { return role == kParticipant; }
std::optional<std::string_view> Forum::post_round() const { return kModerator; }
std::optional<std::string_view> Forum::broadcast_gate() const { return kModerator; }

const Format& formats::resolve(std::string_view) {
  // The format id is ignored: each id yields this one object, built on first use, and the
  // reference stays valid until the program ends.
  static const Forum forum;
  return forum;
}

std::string moderator_routing_request_message(std::string_view agent_name, std::string_view content,
                                              InvocationIntent::Kind kind, const std::optional<std::string>& recipient,
                                              const std::vector<std::string>& candidates) {
  if (kind == InvocationIntent::Kind::BroadcastGate) {
    return fmt::format(
        "Agent {} wants to share the following with all participants:\n\n{}\n\nUse the route_party_message tool to "
        "approve, reject, or post without responses.",
        agent_name, content);
  }
  // A missing or blank recipient becomes "unknown" in the text. For recipient " Ann " and
  // candidates Ann A and Ann B, the message says the agent wants to send to 'Ann' but multiple
  // participants match: Ann A, Ann B.
  std::string_view wanted = recipient ? base::trim_unicode(*recipient) : std::string_view();
  std::string names;
  for (size_t i = 0; i < candidates.size(); ++i) {
    if (i) names += ", ";
    names += candidates[i];
  }
  return fmt::format(
      "Agent {} wants to send to '{}' but multiple participants match: {}. Use the route_party_message tool to "
      "select the correct recipient or reject.",
      agent_name, wanted.empty() ? std::string_view("unknown") : wanted, candidates.empty() ? std::string("none") : names);
}

}  // namespace kivo::party
