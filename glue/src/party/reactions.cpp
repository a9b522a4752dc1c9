// Emoji reactions on party messages: summaries per message, the full list, and the user's toggle.
#include <algorithm>
#include <fmt/core.h>
#include <map>
#include <nlohmann/json.hpp>

#include "common/call.hpp"
#include "core/db/party/store.hpp"
#include "core/halvory/halvory.hpp"
#include "core/party/events.hpp"
#include "core/party/format.hpp"
#include "core/party/tools.hpp"
#include "party/arguments.hpp"

namespace store = kivo::db::party;
using kivo::HvError;
using kivo::HvExpected;
using nlohmann::ordered_json;

namespace {

// The arguments (trimmed) or the last error naming the first bad one.
std::optional<std::vector<std::string>> arguments(std::initializer_list<std::pair<const char*, std::string_view>> list) {
  std::vector<std::string> out;
  // The list order decides which bad argument is reported: if the first and third are both bad,
  // only the first is named, because the loop returns there.
  for (const auto& [text, name] : list) {
    auto v = glue::party_args::required_trimmed(text, name);
    if (!v) return glue::fail(std::optional<std::vector<std::string>>{}, v.error());
    out.push_back(std::move(*v));
  }
  return out;
}

// Passes on either failure, a core that is not available or a pool that gives no connection, as
// the caller's own error, so the entry points can put one prefix in front of both.
HvExpected<kivo::db::KivoDb> connection() {
  auto core = glue::core();
  if (!core) return std::unexpected(core.error());
  return (*core)->db_pool().get();
}

// The message exists, is a message, and belongs to the session.
HvExpected<void> check_message(kivo::db::KivoDb& db, const std::string& session_id, const std::string& message_id) {
  // The result has two levels: the outer one is empty when the lookup itself failed, the inner one
  // when no item has this id. Both must be ruled out, in this order, before the item's fields are
  // read.
  auto item = store::get_item(db, message_id);
  if (!item) return std::unexpected(item.error());
  if (!*item) return kivo::hv_fail(HvError::invalid_argument("Message not found: " + message_id));
  if ((*item)->item_type != store::ItemType::message) return kivo::hv_fail(HvError::invalid_argument(fmt::format("Item {} is not a message", message_id)));
  // An id that is valid in another session is refused here, so a caller cannot read or toggle
  // reactions across sessions by mixing ids.
  if ((*item)->conversation_id != session_id)
    return kivo::hv_fail(HvError::invalid_argument(fmt::format("Message {} is not in party session {}", message_id, session_id)));
  return {};
}

// The reactor's agent and the name shown for it.
std::pair<std::optional<std::string>, std::string> reactor_of(kivo::db::KivoDb& db, const std::string& participant_id) {
  // A failed lookup is treated like a missing seat: the participant id stands in for the name and
  // there is no agent. One unreadable seat therefore does not fail a whole list of reactions.
  auto seat = store::get_conversation_participant(db, participant_id);
  if (!seat || !*seat) return {std::nullopt, participant_id};
  const auto& p = **seat;
  // The name falls back from display name to agent id to participant id. A seat with agent "a1"
  // and no display name gives the pair "a1", "a1".
  if (p.display_name) return {p.agent_id, *p.display_name};
  if (p.agent_id) return {p.agent_id, *p.agent_id};
  return {std::nullopt, participant_id};
}

// Builds one entry per requested id, in the order of the request. An id given twice gets two equal
// entries and an empty array gives an empty array, but the first id that fails a check fails the
// whole call, with no partial result.
HvExpected<ordered_json> summaries(const std::string& session_id, const std::string& ids_json, const std::string& viewer) {
  auto db = connection();
  if (!db) return std::unexpected(db.error());
  auto ids = glue::parse_json(ids_json);
  // The checks run from left to right: the elements are looked at only once the text has parsed
  // and is an array. An empty array passes, since all_of is true for an empty range.
  const bool texts = ids && ids->is_array() && std::all_of(ids->begin(), ids->end(), [](const auto& v) { return v.is_string(); });
  if (!texts) {
    // The parse error exists only when parsing failed, so `ids` is tested first; the other two
    // texts tell a wrong outer type from a wrong element.
    const std::string why = ids ? (ids->is_array() ? "expected an array of texts" : "expected an array") : ids.error();
    return kivo::hv_fail(HvError::invalid_argument("Invalid message_ids_json: " + why));
  }
  ordered_json out = ordered_json::array();
  for (const auto& id_value : *ids) {
    const std::string id = id_value.get<std::string>();
    if (auto ok = check_message(*db, session_id, id); !ok) return std::unexpected(ok.error());
    auto reactions = store::get_party_reactions_by_message(*db, id);
    if (!reactions) return std::unexpected(reactions.error());
    struct Tally {
      int64_t count = 0;
      bool viewer = false;
    };
    std::map<std::string, Tally> by_emoji;  // byte order
    for (const auto& r : *reactions) {
      // The first reaction with an emoji creates its tally at zero, so no separate insert is
      // needed.
      auto& t = by_emoji[r.emoji];
      ++t.count;
      // Stays true once one of the emoji's reactions is the viewer's. A viewer who has not reacted
      // to the message simply gets false throughout.
      t.viewer = t.viewer || r.reactor_participant_id == viewer;
    }
    std::vector<std::pair<std::string, Tally>> sorted(by_emoji.begin(), by_emoji.end());
    // Highest count first. The sort must be stable to keep the map's byte order among equal
    // counts: tallies a=1, b=3, c=1 come out as b, a, c.
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.second.count > b.second.count; });
    ordered_json list = ordered_json::array();
    for (const auto& [emoji, t] : sorted) list.push_back({{"emoji", emoji}, {"count", t.count}, {"viewerSelected", t.viewer}});
    out.push_back({{"messageId", id}, {"reactions", std::move(list)}});
  }
  return out;
}

// Looks up the reactor's seat for the name and agent, one lookup per reaction. The agent key is
// present even without an agent, with the value null, so readers can rely on the same set of keys.
ordered_json reaction_json(kivo::db::KivoDb& db, const store::PartyReaction& r) {
  auto [agent, name] = reactor_of(db, r.reactor_participant_id);
  return {{"id", r.id},           {"partyConversationId", r.party_conversation_id}, {"messageId", r.message_id},
          {"reactorParticipantId", r.reactor_participant_id}, {"reactorAgentId", agent ? ordered_json(*agent) : ordered_json(nullptr)},
          {"reactorName", name},  {"emoji", r.emoji}, {"createdAt", r.created_at}, {"updatedAt", r.updated_at}};
}

HvExpected<ordered_json> message_reactions(const std::string& session_id, const std::string& message_id) {
  auto db = connection();
  if (!db) return std::unexpected(db.error());
  if (auto ok = check_message(*db, session_id, message_id); !ok) return std::unexpected(ok.error());
  auto reactions = store::get_party_reactions_by_message(*db, message_id);
  if (!reactions) return std::unexpected(reactions.error());
  // Oldest first; the id settles equal creation times, so the order does not depend on how the
  // store returned the rows.
  std::stable_sort(reactions->begin(), reactions->end(),
                   [](const auto& a, const auto& b) { return std::tie(a.created_at, a.id) < std::tie(b.created_at, b.id); });
  ordered_json out = ordered_json::array();
  for (const auto& r : *reactions) out.push_back(reaction_json(*db, r));
  return out;
}

// Works out whether the reaction was added or removed by comparing the store before and after the
// tool runs, and returns the matching event as JSON text.
HvExpected<std::string> toggle(const std::string& session_id, const std::string& message_id, const std::string& emoji) {
  auto db = connection();
  if (!db) return std::unexpected(db.error());
  if (auto ok = check_message(*db, session_id, message_id); !ok) return std::unexpected(ok.error());
  auto self = store::get_self_participant_id_for_conversation(*db, session_id);
  if (!self) return std::unexpected(self.error());
  if (!*self) return kivo::hv_fail(HvError::invalid_argument("Self participant missing for conversation " + session_id));
  auto [agent, name] = reactor_of(*db, **self);
  // Must be read before the tool runs: an existing row means this call removes the reaction, and
  // its id is needed for the event when the row may already be gone.
  auto before = store::get_party_reaction_by_key(*db, message_id, **self, emoji);
  if (!before) return std::unexpected(before.error());
  kivo::party::ShareToPartyContext context;
  context.conversation_id = session_id;
  context.participant_id = **self;
  // The context needs some agent id, so a seat without one uses its participant id here. The event
  // at the end still gets the empty `agent`.
  context.agent_id = agent.value_or(**self);
  context.display_name = name;
  auto ran = kivo::party::execute_react_to_party(*db, kivo::party::formats::resolve("forum"), context,
                                                 ordered_json{{"message_id", message_id}, {"emoji", emoji}});
  if (!ran) return std::unexpected(ran.error());
  std::optional<store::PartyReaction> reaction = *before;
  // No row before means the tool has just added one, e.g. a first 👍 by this participant. On
  // removal `reaction` keeps the row read earlier and no second lookup is made.
  const bool added = !reaction;
  if (added) {
    auto after = store::get_party_reaction_by_key(*db, message_id, **self, emoji);
    if (!after) return std::unexpected(after.error());
    // A missing row is an error here, because the event below reads the id, the participant and
    // the emoji from it.
    if (!*after) return kivo::hv_message("react_to_party added reaction but no row found in party_reactions");
    reaction = **after;
  }
  return kivo::party::PartyEvent::reaction(added, session_id, message_id, reaction->id, reaction->reactor_participant_id, agent, name,
                                           reaction->emoji)
      .to_json();
}

}  // namespace

extern "C" {

char* glue_party_get_reaction_summaries(const char* session_id, const char* message_ids_json, const char* viewer_participant_id) {
  return glue::call("glue_party_get_reaction_summaries", (char*)nullptr, [&]() -> char* {
    auto args = arguments({{session_id, "session_id"}, {message_ids_json, "message_ids_json"}, {viewer_participant_id, "viewer_participant_id"}});
    // `arguments` has already set the last error, so null is returned without replacing it. The
    // failure below carries its error in the result and sets it here, with the prefix.
    if (!args) return nullptr;
    auto out = summaries((*args)[0], (*args)[1], (*args)[2]);
    if (!out) return glue::fail((char*)nullptr, "Failed to get party reaction summaries: " + out.error().to_string());
    return glue::json_text(*out);
  });
}

char* glue_party_get_message_reactions(const char* session_id, const char* message_id) {
  return glue::call("glue_party_get_message_reactions", (char*)nullptr, [&]() -> char* {
    auto args = arguments({{session_id, "session_id"}, {message_id, "message_id"}});
    if (!args) return nullptr;
    auto out = message_reactions((*args)[0], (*args)[1]);
    if (!out) return glue::fail((char*)nullptr, "Failed to get party message reactions: " + out.error().to_string());
    return glue::json_text(*out);
  });
}

char* glue_party_toggle_reaction(const char* session_id, const char* message_id, const char* emoji) {
  return glue::call("glue_party_toggle_reaction", (char*)nullptr, [&]() -> char* {
    auto args = arguments({{session_id, "session_id"}, {message_id, "message_id"}, {emoji, "emoji"}});
    if (!args) return nullptr;
    auto out = toggle((*args)[0], (*args)[1], (*args)[2]);
    if (!out) return glue::fail((char*)nullptr, "Failed to toggle party reaction: " + out.error().to_string());
    // `toggle` already returns JSON text, so it is copied out as it is; the two getters above
    // return a JSON value that still has to be written as text.
    return glue::c_string(*out);
  });
}

}  // extern "C"
