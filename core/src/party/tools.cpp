/*
 * Builds the schemas of the party tools and carries out their calls against the party database. A
 * call enters at execute_party_tool, has its arguments decoded into a plain struct, and then
 * posts, reacts or routes. A share either goes straight to the feed with a private invocation per
 * target, or is held back and sent to the holder of the gate role with an InvocationIntent
 * attached. That intent comes back through the context of the later routing call, where
 * execute_route_action approves, rejects or only posts the held content in the requester's name.
 * Invocations are written as messages in private threads and handed back in the
 * PartyToolExecution; nothing here runs an agent.
 */
#include "core/party/tools.hpp"

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "base/json_reader.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "core/db/party/store.hpp"
#include "schema_util.hpp"

namespace kivo::party {

using db::KivoDb;
using nlohmann::ordered_json;
namespace json = base::json;
namespace store = db::party;

namespace {

constexpr std::string_view kToolsTarget = "party::tools";
using detail::object_schema;
using detail::string_property;

// ---- Tool definitions ----

ordered_json action_property(std::string_view description) {
  // The enum strings must stay equal to kActions: a value offered here but absent there would be
  // refused by read_action.
  ordered_json p = ordered_json::object();
  p["type"] = "string";
  p["enum"] = ordered_json::array({"approve", "reject", "post_only"});
  p["description"] = std::string(description);
  return p;
}

inference::Tool make_tool(std::string name, std::string description, const ordered_json& schema) {
  return inference::Tool{std::move(name), std::move(description), inference::JsonValue::from(schema)};
}

// ---- Decoding the arguments ----

enum class Action : uint8_t { Approve, Reject, PostOnly };
// The order must follow Action, because read_action casts the index found here straight to the
// enum: "reject" is at index 1, which is Action::Reject.
constexpr std::string_view kActions[] = {"approve", "reject", "post_only"};

struct ShareInput {
  std::string content;
  // Stays unset when the caller names nobody; execute_share_to_party also turns a blank string
  // into unset.
  std::optional<std::string> recipient;
};
struct ReactInput {
  std::string message_id;
  std::string emoji;
};
// Shared by route_party_message and approve_party_broadcast; the latter never fills agents.
struct RouteInput {
  // The default never reaches a handler, since both decoders list action as required and fail
  // without it.
  Action action = Action::Approve;
  // Unset and empty mean the same later on: resolve_forward_targets only asks whether any
  // non-blank name remains.
  std::optional<std::vector<std::string>> agents;
  std::optional<std::string> reason;
};

// Yields the position of the string in kActions as an Action; a value that matches no entry comes
// back as a read error.
json::ReadResult<Action> read_action(const json::Node& n) {
  auto i = json::read_variant(n, kActions, "enum RoutePartyMessageAction");
  if (!i) return std::unexpected(i.error());
  return static_cast<Action>(*i);
}

// Reads a record from the call's arguments: an object by key (unknown keys ignored), an array by
// position; optional fields may be missing or null. The arguments are read through the strict
// reader with its depth limit, so no walk goes deeper than that.
template <class F>
HvExpected<void> decode(const ordered_json& arguments, std::string_view record, std::initializer_list<std::string_view> fields,
                        std::initializer_list<size_t> required, std::string_view failure, F&& field) {
  // Every failure in here becomes an invalid-argument error that starts with the tool's own
  // prefix, so the text tells which tool rejected its input.
  auto fail = [&](const std::string& detail) { return hv_fail(HvError::invalid_argument(fmt::format("{}{}", failure, detail))); };
  // The value is written out and parsed again so that it passes through the strict reader. The
  // replace handler swaps invalid UTF-8 for the replacement character; with the default handler,
  // dump would throw instead.
  auto doc = json::parse(arguments.dump(-1, ' ', false, ordered_json::error_handler_t::replace));
  if (!doc) return fail(doc.error().message);
  json::StructReader reader(doc->root, record, fields);
  const std::vector<size_t> req(required);
  // The callback gets a field's index in the fields list, not its name, so reordering that list
  // means renumbering the callback and required too. The second lambda marks an index as optional
  // when it is not among the required ones.
  auto read = reader.read(field, [&](size_t i) { return std::find(req.begin(), req.end(), i) == req.end(); });
  if (!read) return fail(read.error().message);
  // Reading covers only the fields that are there, so a missing required one is caught in this
  // separate step.
  if (auto r = reader.require(required); !r) return fail(r.error().message);
  return {};
}

HvExpected<ShareInput> decode_share(const ordered_json& arguments) {
  ShareInput in;
  auto r = decode(arguments, "ShareToPartyInput", {"content", "recipient"}, {0}, "Invalid share_to_party input: ",
                  [&](size_t f, const json::Node& v) -> json::ReadResult<void> {
                    // Index 0 is content and the only other index is recipient, in the order of
                    // the field list above.
                    if (f == 0) return json::read_into(v, in.content);
                    return json::read_into(v, in.recipient);
                  });
  if (!r) return std::unexpected(r.error());
  return in;
}

HvExpected<ReactInput> decode_react(const ordered_json& arguments) {
  ReactInput in;
  auto r = decode(arguments, "ReactToPartyInput", {"message_id", "emoji"}, {0, 1}, "Invalid react_to_party input: ",
                  [&](size_t f, const json::Node& v) -> json::ReadResult<void> {
                    return json::read_into(v, f == 0 ? in.message_id : in.emoji);
                  });
  if (!r) return std::unexpected(r.error());
  return in;
}

// Reads two record shapes into one struct. Index 1 means agents in the first and reason in the
// second, so each branch has its own callback. With with_agents false, an "agents" key is unknown
// to the record and is ignored.
HvExpected<RouteInput> decode_route(const ordered_json& arguments, bool with_agents) {
  RouteInput in;
  auto action = [&](const json::Node& v) -> json::ReadResult<void> {
    auto a = read_action(v);
    if (!a) return std::unexpected(a.error());
    in.action = *a;
    return {};
  };
  auto agents = [&](const json::Node& v) -> json::ReadResult<void> {
    // An explicit null counts as a missing list and leaves in.agents unset.
    if (v.is_null()) return {};
    // Names are gathered locally and moved into the result only once the whole list has been read,
    // so one non-string item fails the call without leaving half a list behind.
    std::vector<std::string> names;
    auto r = json::read_seq(v, [&](size_t, const json::Node& item) -> json::ReadResult<void> {
      auto s = json::read_string(item);
      if (!s) return std::unexpected(s.error());
      names.push_back(std::move(*s));
      return {};
    });
    if (!r) return r;
    in.agents = std::move(names);
    return {};
  };
  HvExpected<void> r;
  if (with_agents) {
    r = decode(arguments, "RoutePartyMessageInput", {"action", "agents", "reason"}, {0}, "Invalid route_party_message input: ",
               [&](size_t f, const json::Node& v) -> json::ReadResult<void> {
                 if (f == 0) return action(v);
                 if (f == 1) return agents(v);
                 return json::read_into(v, in.reason);
               });
  } else {
    r = decode(arguments, "BroadcastApproveInput", {"action", "reason"}, {0}, "Invalid approve_party_broadcast input: ",
               [&](size_t f, const json::Node& v) -> json::ReadResult<void> {
                 if (f == 0) return action(v);
                 return json::read_into(v, in.reason);
               });
  }
  if (!r) return std::unexpected(r.error());
  return in;
}

// Gives single-line JSON; invalid UTF-8 in stored names or messages is replaced and does not
// throw.
std::string compact(const ordered_json& v) { return v.dump(-1, ' ', false, ordered_json::error_handler_t::replace); }

// An empty key leaves the second member out, so "pending_moderator" with "" gives
// {"status":"pending_moderator"}, while "posted" with "message_id" adds that member after the
// status.
std::string status_output(std::string_view status, std::string_view key, const ordered_json& value) {
  ordered_json o = ordered_json::object();
  o["status"] = std::string(status);
  if (!key.empty()) o[std::string(key)] = value;
  return compact(o);
}

// A missing author or content in the stored row becomes an empty string, so readers of the posted
// message can't tell missing from empty.
PostedPartyMessage to_posted_message(const store::Item& item) {
  return PostedPartyMessage{item.id, item.conversation_id, item.author_id.value_or(""), item.content.value_or(""), item.created_at};
}

std::string trimmed(std::string_view s) { return std::string(base::trim_unicode(s)); }

// ---- Recipients ----

struct Resolution {
  // Unaddressed posts without invoking anyone, Target and AllTargets post and invoke, RoleGate
  // holds the message back for the gate holder, and Invalid posts nothing and only reports its
  // message.
  enum class Kind : uint8_t { Unaddressed, Target, AllTargets, RoleGate, Invalid } kind = Kind::Unaddressed;
  std::vector<FanoutTarget> targets;  // Target: one; AllTargets and RoleGate: those concerned
  // Set only for RoleGate, as is gate_holder below; execute_share_to_party dereferences it in that
  // case without a check.
  std::optional<InvocationIntent> intent;
  store::ConversationParticipant gate_holder;
  std::string message;  // Invalid
};

// Meant for mistakes the calling agent can read and correct. They travel as a successful
// Resolution and end up in the tool's output, while database failures use the error side of
// HvExpected.
Resolution invalid(std::string message) {
  Resolution r;
  r.kind = Resolution::Kind::Invalid;
  r.message = std::move(message);
  return r;
}

// The first present seat of the gate role, if one is seated.
HvExpected<std::optional<store::ConversationParticipant>> gate_holder(KivoDb& db, const std::string& conversation_id,
                                                                      std::string_view role) {
  auto holders = store::get_participants_by_role(db, conversation_id, std::string(role));
  if (!holders) return std::unexpected(holders.error());
  // An empty seat is not an error; callers decide what to do without a holder.
  if (holders->empty()) return std::optional<store::ConversationParticipant>();
  return std::optional<store::ConversationParticipant>(std::move(holders->front()));
}

// Decides who a share concerns and whether it must pass the gate, without writing anything. The
// cases are tried in order: no recipient, the author, "all", one name match, then several. The
// gate matters only for "all" and for several matches; a single match goes out directly even in a
// gated format.
HvExpected<Resolution> resolve_recipient(KivoDb& db, const Format& format, const ShareToPartyContext& ctx,
                                         const store::ConversationParticipant& author, const std::string& content,
                                         const std::optional<std::string>& recipient) {
  if (!recipient || recipient->empty()) return Resolution{};
  // Names are compared without regard to ASCII case, so "ALICE" sent by Alice is refused as well.
  if (base::iequals_ascii(*recipient, ctx.display_name)) return invalid("Cannot send to yourself.");
  const auto gate = format.broadcast_gate();
  // An author who holds the gate role is not gated, otherwise a moderator's own broadcast would be
  // sent back for moderation.
  const bool gated = gate && *gate != author.role;

  // The word is reserved: this branch returns on every path, so a participant called "All" can't
  // be reached by that name.
  if (base::iequals_ascii(*recipient, "all")) {
    auto all = list_targets(db, ctx.conversation_id, format, false);
    if (!all) return std::unexpected(all.error());
    std::vector<FanoutTarget> targets;
    for (auto& t : *all) {
      // The author is left out, or it would be invoked by its own message.
      if (t.agent_id != ctx.agent_id) targets.push_back(std::move(t));
    }
    std::optional<store::ConversationParticipant> holder;
    if (gated) {
      auto h = gate_holder(db, ctx.conversation_id, *gate);
      if (!h) return std::unexpected(h.error());
      holder = std::move(*h);
    }
    // Without a seated gate holder a share to everyone goes out directly: held back, it would be
    // posted to nobody's attention.
    if (!holder) {
      Resolution r;
      r.kind = Resolution::Kind::AllTargets;
      r.targets = std::move(targets);
      return r;
    }
    // A holder exists only if gated was true, so the gate has a value here. The line must come
    // before the targets are moved out, because it logs their count.
    base::log::debug(kToolsTarget,
                     "share_to_party recipient routed to role gate for broadcast party_conversation_id={} agent_id={} "
                     "recipient={} target_count={} gate_role={}",
                     ctx.conversation_id, ctx.agent_id, *recipient, targets.size(), *gate);
    Resolution r;
    r.kind = Resolution::Kind::RoleGate;
    r.targets = std::move(targets);
    // Keeps the requesting agent and the original text, because the later routing call posts
    // intent.content as that agent and not whatever the moderator writes.
    r.intent = InvocationIntent{InvocationIntent::Kind::BroadcastGate, ctx.agent_id, content};
    r.gate_holder = std::move(*holder);
    return r;
  }

  auto matches = find_fanout_targets_by_name(db, ctx.conversation_id, *recipient, format);
  if (!matches) return std::unexpected(matches.error());
  if (matches->empty()) return invalid(fmt::format("No participant named '{}' found in this party.", *recipient));
  if (matches->size() == 1) {
    // The role rule is checked for a direct send only. When several seats match, it is applied
    // after the moderator has chosen, in resolve_forward_targets.
    if (!format.can_route_to(author.role, matches->front().role)) {
      return invalid(fmt::format("Cannot route messages to role '{}'", matches->front().role));
    }
    Resolution r;
    r.kind = Resolution::Kind::Target;
    r.targets = std::move(*matches);
    return r;
  }
  std::optional<store::ConversationParticipant> holder;
  if (gated) {
    auto h = gate_holder(db, ctx.conversation_id, *gate);
    if (!h) return std::unexpected(h.error());
    holder = std::move(*h);
  }
  // With nobody to pick between the matches, the author gets the ambiguity back as an answer; no
  // match is chosen on its behalf.
  if (!holder) return invalid(fmt::format("Recipient '{}' is ambiguous.", *recipient));
  base::log::debug(kToolsTarget,
                   "share_to_party recipient routed to role gate for disambiguation party_conversation_id={} agent_id={} "
                   "recipient={} match_count={} gate_role={}",
                   ctx.conversation_id, ctx.agent_id, *recipient, matches->size(), *gate);
  Resolution r;
  r.kind = Resolution::Kind::RoleGate;
  // All matches go along so that the moderator's request can list them as candidates.
  r.targets = std::move(*matches);
  r.intent = InvocationIntent{InvocationIntent::Kind::Disambiguate, ctx.agent_id, content};
  r.gate_holder = std::move(*holder);
  return r;
}

// Posts to the party feed as the given participant, who need not be the caller: on approval it is
// the requester. Attachments are copied after the insert because the copies need the new item's
// id.
HvExpected<PostedPartyMessage> post_message_for(KivoDb& db, const ShareToPartyContext& ctx, const std::string& author_participant_id,
                                                const std::string& content) {
  auto item = store::add_message_item(db, ctx.conversation_id, author_participant_id, store::ItemRole::assistant, content,
                                      std::nullopt, std::nullopt, std::nullopt);
  if (!item) return std::unexpected(item.error());
  if (auto c = copy_message_attachments(db, ctx.attachment_source_message_id, item->id); !c) return std::unexpected(c.error());
  return to_posted_message(*item);
}

// The recipients of an approved share, resolved and checked before anything is written.
HvExpected<std::vector<FanoutTarget>> resolve_forward_targets(KivoDb& db, const Format& format, const ShareToPartyContext& ctx,
                                                              const InvocationIntent& intent, const FanoutTarget& requester,
                                                              const std::optional<std::vector<std::string>>& agents) {
  // Blank entries are dropped before the list is judged, so agents of ["  "] is treated like no
  // list at all.
  std::vector<std::string> names;
  if (agents) {
    for (const auto& a : *agents) {
      auto t = trimmed(a);
      if (!t.empty()) names.push_back(std::move(t));
    }
  }
  if (names.empty()) {
    // A disambiguation exists because the name fitted several seats, so falling back to everyone
    // would answer a different question. Only a broadcast may go on without names.
    if (intent.kind == InvocationIntent::Kind::Disambiguate) {
      return hv_fail(HvError::invalid_argument("route_party_message approve action requires agents for disambiguation"));
    }
    auto all = list_targets(db, ctx.conversation_id, format, false);
    if (!all) return std::unexpected(all.error());
    std::vector<FanoutTarget> out;
    for (auto& t : *all) {
      // Without names, an approved broadcast goes to every listed target except the agent that
      // asked for it.
      if (t.agent_id != requester.agent_id) out.push_back(std::move(t));
    }
    return out;
  }
  auto seats = list_targets(db, ctx.conversation_id, format, true);
  if (!seats) return std::unexpected(seats.error());
  std::vector<FanoutTarget> out;
  for (const auto& name : names) {
    std::optional<FanoutTarget> chosen;
    for (const auto& s : *seats) {
      // The participant ID is tried before the name. IDs are unique where names may clash, and the
      // moderator's request shows them beside each candidate for this purpose.
      if (s.participant_id == name) {
        chosen = s;
        break;
      }
    }
    if (!chosen) {
      auto matches = find_fanout_targets_by_name(db, ctx.conversation_id, name, format);
      if (!matches) return std::unexpected(matches.error());
      if (matches->empty()) {
        return hv_fail(HvError::invalid_argument(fmt::format("route_party_message could not resolve recipient '{}'", name)));
      }
      if (matches->size() > 1) {
        return hv_fail(HvError::invalid_argument(
            fmt::format("route_party_message recipient '{}' is ambiguous; use a participant ID", name)));
      }
      chosen = std::move(matches->front());
    }
    // A requester named in the list is skipped without an error. If it was the only name, the
    // result is empty and the message is posted with no invocations.
    if (chosen->agent_id == requester.agent_id) continue;
    // Permission is judged by the requester's role, not the moderator's, so approval can't open a
    // route that the format denies to the author.
    if (!format.can_route_to(requester.role, chosen->role)) {
      return hv_fail(HvError::invalid_argument(fmt::format("Cannot route messages to role '{}'", chosen->role)));
    }
    bool seen = false;
    // Naming one agent twice, say once by ID and once by display name, still gives a single
    // invocation. The first mention fixes its place in the order.
    for (const auto& o : out) seen = seen || o.participant_id == chosen->participant_id;
    if (!seen) out.push_back(std::move(*chosen));
  }
  return out;
}

// Common end of both routing tools. It acts for the agent recorded in the intent, so that agent
// must still be seated in the party; the caller is only the one deciding.
HvExpected<PartyToolExecution> execute_route_action(KivoDb& db, const Format& format, const ShareToPartyContext& ctx,
                                                    const InvocationIntent& intent, Action action,
                                                    const std::optional<std::vector<std::string>>& agents,
                                                    const std::optional<std::string>& reason) {
  auto requester = find_fanout_target_by_agent_id(db, ctx.conversation_id, intent.requesting_agent_id, format);
  if (!requester) return std::unexpected(requester.error());
  if (!*requester) {
    return hv_message(fmt::format("Requesting agent {} is not seated in party {}", intent.requesting_agent_id, ctx.conversation_id));
  }
  // Refers into requester, which therefore has to live, unmoved, until the function returns.
  const FanoutTarget& from = **requester;
  PartyToolExecution out;
  switch (action) {
    case Action::Approve: {
      // Must stay ahead of the post: an unknown, ambiguous or forbidden name then fails the call
      // while the feed is still untouched, and the moderator can call again.
      auto targets = resolve_forward_targets(db, format, ctx, intent, from, agents);
      if (!targets) return std::unexpected(targets.error());
      auto posted = post_message_for(db, ctx, from.participant_id, intent.content);
      if (!posted) return std::unexpected(posted.error());
      ordered_json names = ordered_json::array();
      for (const auto& t : *targets) {
        auto inv = write_private_invocation(db, ctx.conversation_id, t, from.participant_id, intent.content, std::nullopt,
                                            ctx.attachment_source_message_id);
        if (!inv) return std::unexpected(inv.error());
        out.invocations.push_back(std::move(*inv));
        // Collected in step with the invocations, so forwarded_to lists display names in the order
        // in which the targets were invoked.
        names.push_back(agent_display_name(db, t.agent_id));
      }
      out.output = status_output("approved", "forwarded_to", names);
      out.posted_message = std::move(*posted);
      return out;
    }
    case Action::Reject: {
      // Nothing is posted to the party on a rejection. The requester learns of it only through the
      // notice, hence the demand for a reason that is not blank.
      const std::string why = reason ? trimmed(*reason) : std::string();
      if (why.empty()) return hv_fail(HvError::invalid_argument("route_party_message reject action requires a reason"));
      auto thread = ensure_private_thread(db, ctx.conversation_id, from.participant_id, from.role);
      if (!thread) return std::unexpected(thread.error());
      // The notice goes into the requester's private thread and needs an author there, for which
      // the thread's own self participant is used.
      auto self = store::get_self_participant_id_for_conversation(db, *thread);
      if (!self) return std::unexpected(self.error());
      if (!*self) return hv_message(fmt::format("Self participant missing for conversation {}", *thread));
      auto notice = store::add_content_item(db, *thread, store::ItemType::system, store::ItemRole::system, **self,
                                            "Your routed message was rejected by the moderator.\n\nReason: " + why, std::nullopt,
                                            std::nullopt, std::nullopt);
      if (!notice) return std::unexpected(notice.error());
      out.output = status_output("rejected", "reason", why);
      return out;
    }
    case Action::PostOnly: {
      auto posted = post_message_for(db, ctx, from.participant_id, intent.content);
      if (!posted) return std::unexpected(posted.error());
      // The id is read before posted is moved from on the next line; swapping the two would read a
      // moved-from string.
      out.output = status_output("posted", "message_id", posted->id);
      out.posted_message = std::move(*posted);
      return out;
    }
  }
  // Each Action returns from its case, so this is reached only by a value outside the enum and
  // gives an empty execution.
  return out;
}

}  // namespace

// ---- Definitions ----

std::vector<inference::Tool> party_tools() {
  // Property names and required lists here must match the field lists in decode_share and
  // decode_react. A property renamed only here would be ignored as an unknown key, and a required
  // one would then be reported as missing.
  ordered_json share_props = ordered_json::object();
  share_props["content"] = string_property("The message to share with the party", true);
  share_props["recipient"] = string_property(
      "A specific agent name, or \"all\". When omitted, the message is shared without expecting a response.", false);
  ordered_json react_props = ordered_json::object();
  react_props["message_id"] = string_property("Party feed message ID to react to", true);
  react_props["emoji"] = string_property("Unicode emoji glyph to apply", true);
  return {
      make_tool("share_to_party",
                "Post a message to the shared party feed. If recipient is set, the named agent (or all agents when "
                "\"all\") will be expected to respond.",
                object_schema(share_props, {"content"})),
      make_tool("react_to_party",
                "React to a party message with an emoji. Reusing the same emoji by the same participant toggles the "
                "reaction off.",
                object_schema(react_props, {"message_id", "emoji"})),
  };
}

inference::Tool route_party_message_tool() {
  ordered_json props = ordered_json::object();
  props["action"] = action_property(
      "approve: post message and invoke selected agents. reject: block message and notify requesting agent. post_only: "
      "post message without invoking any agents.");
  ordered_json agents = ordered_json::object();
  agents["type"] = "array";
  // The nested braces make an object with one pair, {"type":"string"}, not an array.
  agents["items"] = ordered_json{{"type", "string"}};
  agents["description"] = "Agent names to invoke (required for approve, ignored for reject/post_only)";
  props["agents"] = std::move(agents);
  props["reason"] = string_property("Reason for rejection (required for reject)", false);
  return make_tool("route_party_message",
                   "Route a moderator-gated party message by approving delivery, rejecting it, or posting without "
                   "responses.",
                   object_schema(props, {"action"}));
}

// Offers no agents property: an approval through this tool addresses everyone but the requester.
inference::Tool broadcast_approve_tool() {
  ordered_json props = ordered_json::object();
  props["action"] = action_property(
      "approve: post message and invoke all other participants. reject: block message and notify requesting agent. "
      "post_only: post message without invoking any agents.");
  props["reason"] = string_property("Reason for rejection (required for reject)", false);
  return make_tool("approve_party_broadcast", "Approve or reject a moderator-gated broadcast message to all participants.",
                   object_schema(props, {"action"}));
}

// ---- Dispatch ----

HvExpected<PartyToolExecution> execute_party_tool(KivoDb& db, const Format& format, std::string_view name,
                                                  const ordered_json& arguments, const ShareToPartyContext& context) {
  // A new tool has to be added to this condition as well as to the dispatch below, or it would
  // skip the archive check. Unknown names pass by without a database read and fail at the end.
  if (name == "route_party_message" || name == "share_to_party" || name == "react_to_party" || name == "approve_party_broadcast") {
    // An archived party is closed: an agent still running from before the archive must not post,
    // react or route in it.
    auto party = store::get_conversation(db, context.conversation_id);
    if (!party) return std::unexpected(party.error());
    // Only an archived party is refused here; a conversation that is not found falls through to
    // the tool's own checks.
    if (*party && (*party)->archived) {
      return hv_fail(HvError::invalid_argument(fmt::format("{} refused: the party {} is archived", name, context.conversation_id)));
    }
  }
  if (name == "route_party_message") return execute_route_party_message(db, format, context, arguments);
  if (name == "share_to_party") return execute_share_to_party(db, format, context, arguments);
  if (name == "react_to_party") return execute_react_to_party(db, format, context, arguments);
  if (name == "approve_party_broadcast") return execute_approve_party_broadcast(db, format, context, arguments);
  return hv_fail(HvError::invalid_argument(fmt::format("Unknown party tool: {}", name)));
}

// ---- Share ----

HvExpected<PartyToolExecution> execute_share_to_party(KivoDb& db, const Format& format, const ShareToPartyContext& ctx,
                                                      const ordered_json& arguments) {
  // Handles a share in three steps: clean the input, resolve the recipient, then either ask the
  // gate holder or post and invoke. Resolution comes first so that a bad recipient leaves no
  // message in the feed.
  auto input = decode_share(arguments);
  if (!input) return std::unexpected(input.error());
  const std::string content = trimmed(input->content);
  if (content.empty()) return hv_fail(HvError::invalid_argument("share_to_party content cannot be empty"));
  std::optional<std::string> recipient;
  if (input->recipient) {
    auto r = trimmed(*input->recipient);
    // A recipient of only whitespace counts as omitted, so the message is posted without expecting
    // a response.
    if (!r.empty()) recipient = std::move(r);
  }

  auto participants = store::get_conversation_participants(db, ctx.conversation_id);
  if (!participants) return std::unexpected(participants.error());
  const store::ConversationParticipant* author = nullptr;
  for (const auto& p : *participants) {
    // Points into participants, which must not change while author is in use. Finding the caller
    // among the participants also supplies the role needed for the gate and routing rules.
    if (p.id == ctx.participant_id) author = &p;
  }
  if (!author) return hv_fail(HvError::invalid_argument("share_to_party author is not an active party participant"));

  auto resolution = resolve_recipient(db, format, ctx, *author, content, recipient);
  if (!resolution) return std::unexpected(resolution.error());
  PartyToolExecution out;
  switch (resolution->kind) {
    case Resolution::Kind::Invalid:
      // Returned as normal output with status "error", so the agent sees the reason as the tool's
      // answer. Nothing has been written at this point.
      out.output = status_output("error", "error", resolution->message);
      return out;
    case Resolution::Kind::RoleGate: {
      const auto& holder = resolution->gate_holder;
      if (!holder.agent_id) return hv_message(fmt::format("Gate participant {} has no agent_id", holder.id));
      std::vector<std::string> candidates;
      for (const auto& t : resolution->targets) {
        // Gives entries like "Ann (p7)"; the part in brackets can be passed back in agents to
        // choose between two participants with the same name.
        candidates.push_back(fmt::format("{} ({})", agent_display_name(db, t.agent_id), t.participant_id));
      }
      const std::string request =
          moderator_routing_request_message(ctx.display_name, content, resolution->intent->kind, recipient, candidates);
      // The holder receives the request text, not the bare content, together with the intent that
      // a later routing call needs. posted_message stays unset, since the feed has no message
      // until the holder approves or posts.
      auto inv = write_private_invocation(db, ctx.conversation_id, FanoutTarget{*holder.agent_id, holder.id, holder.role},
                                          ctx.participant_id, request, resolution->intent, ctx.attachment_source_message_id);
      if (!inv) return std::unexpected(inv.error());
      out.output = status_output("pending_moderator", "", nullptr);
      out.invocations.push_back(std::move(*inv));
      return out;
    }
    // Unaddressed, Target and AllTargets share the path below; they differ only in how many
    // targets they carry, none in the first case.
    default: break;
  }
  auto posted = post_message_for(db, ctx, ctx.participant_id, content);
  if (!posted) return std::unexpected(posted.error());
  // The output names only the message; the agents invoked are reported through out.invocations.
  out.output = status_output("posted", "message_id", posted->id);
  out.posted_message = *posted;
  for (const auto& t : resolution->targets) {
    auto inv = write_private_invocation(db, ctx.conversation_id, t, ctx.participant_id, content, std::nullopt,
                                        ctx.attachment_source_message_id);
    if (!inv) return std::unexpected(inv.error());
    out.invocations.push_back(std::move(*inv));
  }
  return out;
}

// Delivers content to one target by adding it to the target's private thread and returns the
// coordinates of the stored item. The sender appears in that thread through a mirror participant
// linked by parent_participant_id, which is reused when present.
HvExpected<Invocation> write_private_invocation(KivoDb& db, const std::string& party_conversation_id, const FanoutTarget& target,
                                                const std::string& source_participant_id, const std::string& content,
                                                const std::optional<InvocationIntent>& intent,
                                                const std::optional<std::string>& attachment_source_message_id) {
  auto thread = ensure_private_thread(db, party_conversation_id, target.participant_id, target.role);
  if (!thread) return std::unexpected(thread.error());
  auto present = store::get_conversation_participants(db, *thread);
  if (!present) return std::unexpected(present.error());
  std::optional<std::string> mirror;
  for (const auto& p : *present) {
    if (p.parent_participant_id && *p.parent_participant_id == source_participant_id) {
      mirror = p.id;
      break;
    }
  }
  // Runs on the first message from this source to this target. The source's agent_id is needed
  // only now, because the mirror copies it along with role and display name.
  if (!mirror) {
    auto source = store::get_conversation_participant(db, source_participant_id);
    if (!source) return std::unexpected(source.error());
    if (!*source) {
      return hv_fail(HvError::invalid_argument(fmt::format("Source participant {} missing for private invocation", source_participant_id)));
    }
    if (!(*source)->agent_id) {
      return hv_fail(HvError::invalid_argument(fmt::format("Source participant {} has no agent_id", source_participant_id)));
    }
    // Passing source_participant_id as the parent is what lets the search above find this mirror
    // next time; without the link, every message would add another one.
    auto created = store::create_conversation_participant(db, *thread, *(*source)->agent_id, (*source)->role,
                                                          (*source)->display_name, source_participant_id);
    if (!created) return std::unexpected(created.error());
    mirror = created->id;
  }
  store::NewItem item;
  item.conversation_id = *thread;
  item.item_type = store::ItemType::message;
  item.status = "completed";
  // Stored with the user role because in the target's thread this is input to be answered, whereas
  // the same text in the party feed carries the assistant role.
  item.role = store::ItemRole::user;
  item.author_id = *mirror;
  item.content = content;
  auto stored = store::add_item(db, item);
  if (!stored) return std::unexpected(stored.error());
  if (auto c = copy_message_attachments(db, attachment_source_message_id, stored->id); !c) return std::unexpected(c.error());
  // The intent is passed on unchanged: set for a request to the gate holder, unset for an ordinary
  // delivery.
  return Invocation{target.agent_id, target.participant_id, target.role, *thread, stored->id, intent};
}

HvExpected<void> copy_message_attachments(KivoDb& db, const std::optional<std::string>& source_message_id,
                                          const std::string& target_message_id) {
  // Having no source message is normal and copies nothing, so callers pass the optional straight
  // through.
  if (!source_message_id) return {};
  auto rows = store::get_attachments(db, *source_message_id);
  if (!rows) return std::unexpected(rows.error());
  for (const auto& a : *rows) {
    // Each copy keeps its idx, so the order is the same under the new message. Only the row is
    // duplicated, with the same content_sha and url.
    auto r = store::add_attachment(db, target_message_id, a.idx, a.kind, a.mime_type, a.filename, a.content_sha, a.url, a.caption);
    if (!r) return std::unexpected(r.error());
  }
  return {};
}

// ---- Routing ----

HvExpected<PartyToolExecution> execute_route_party_message(KivoDb& db, const Format& format, const ShareToPartyContext& ctx,
                                                           const ordered_json& arguments) {
  auto input = decode_route(arguments, true);
  if (!input) return std::unexpected(input.error());
  // The tool has meaning only as the answer to a held message; without an intent there is no
  // content and no requester to act on.
  if (!ctx.routing_intent) return hv_fail(HvError::invalid_argument("route_party_message requires an active routing intent"));
  return execute_route_action(db, format, ctx, *ctx.routing_intent, input->action, input->agents, input->reason);
}

HvExpected<PartyToolExecution> execute_approve_party_broadcast(KivoDb& db, const Format& format, const ShareToPartyContext& ctx,
                                                               const ordered_json& arguments) {
  auto input = decode_route(arguments, false);
  if (!input) return std::unexpected(input.error());
  if (!ctx.routing_intent) return hv_fail(HvError::invalid_argument("approve_party_broadcast requires an active routing intent"));
  // A disambiguation needs chosen agents, and this tool has no way to pass them.
  if (ctx.routing_intent->kind == InvocationIntent::Kind::Disambiguate) {
    return hv_fail(HvError::invalid_argument("approve_party_broadcast is only valid for broadcast moderation"));
  }
  // Passing no agents makes an approval fall back to all targets except the requester.
  return execute_route_action(db, format, ctx, *ctx.routing_intent, input->action, std::nullopt, input->reason);
}

// ---- Reactions ----

HvExpected<PartyToolExecution> execute_react_to_party(KivoDb& db, const Format& format, const ShareToPartyContext& ctx,
                                                      const ordered_json& arguments) {
  // Toggles a reaction: the same participant, message and emoji add it on one call and remove it
  // on the next. The checks run from the input to the message and then to the reactor, all before
  // any write.
  auto input = decode_react(arguments);
  if (!input) return std::unexpected(input.error());
  const std::string message_id = trimmed(input->message_id);
  if (message_id.empty()) return hv_fail(HvError::invalid_argument("react_to_party message_id cannot be empty"));
  // Trimming also settles the lookup key, so an emoji sent with a trailing space still finds the
  // reaction added without it.
  const std::string emoji = trimmed(input->emoji);
  if (emoji.empty()) return hv_fail(HvError::invalid_argument("react_to_party emoji cannot be empty"));
  auto item = store::get_item(db, message_id);
  if (!item) return std::unexpected(item.error());
  if (!*item) return hv_fail(HvError::invalid_argument(fmt::format("react_to_party target message not found: {}", message_id)));
  if ((*item)->item_type != store::ItemType::message) {
    return hv_fail(HvError::invalid_argument(fmt::format("react_to_party target item is not a message: {}", message_id)));
  }
  // Items are looked up by id alone, so an id from another conversation, such as a private thread,
  // would be found and has to be turned away here.
  if ((*item)->conversation_id != ctx.conversation_id) {
    return hv_fail(HvError::invalid_argument("react_to_party message is outside the active party conversation"));
  }
  auto participants = store::get_conversation_participants(db, (*item)->conversation_id);
  if (!participants) return std::unexpected(participants.error());
  const store::ConversationParticipant* reactor = nullptr;
  for (const auto& p : *participants) {
    if (p.id == ctx.participant_id) reactor = &p;
  }
  if (!reactor) return hv_fail(HvError::invalid_argument("react_to_party reactor is not an active party participant"));
  // The self participant may always react; the format's role rule applies to the other kinds.
  if (reactor->kind != store::ParticipantKind::self && !format.can_react(reactor->role)) {
    return hv_fail(HvError::invalid_argument(fmt::format("Role '{}' cannot react to party messages", reactor->role)));
  }
  auto existing = store::get_party_reaction_by_key(db, message_id, ctx.participant_id, emoji);
  if (!existing) return std::unexpected(existing.error());
  PartyToolExecution out;
  if (*existing) {
    if (auto d = store::delete_party_reaction(db, (*existing)->id); !d) return std::unexpected(d.error());
    // Reports the id of the reaction just deleted, so it no longer refers to a stored row.
    out.output = status_output("removed", "reaction_id", (*existing)->id);
    return out;
  }
  auto added = store::insert_party_reaction(db, ctx.conversation_id, message_id, ctx.participant_id, emoji);
  if (!added) return std::unexpected(added.error());
  out.output = status_output("added", "reaction_id", added->id);
  return out;
}

}  // namespace kivo::party
