/*
 * Tracks, in memory, the newest message of a party session and how far each started agent has
 * read, and loads messages from the store. session_state_from_db seeds the newest mark,
 * start_agent_invocation copies it as the agent's baseline, and later posts move the marks apart.
 * A baseline that differs from the newest mark means the agent has messages to catch up on, and it
 * can serve as the starting point for load_party_messages_since. The state methods take no lock
 * themselves.
 */
#include "core/party/session.hpp"

#include <fmt/format.h>

#include "base/time.hpp"
#include "core/db/party/store.hpp"

namespace kivo::party {

namespace store = db::party;

namespace {
std::string debug_opt(const std::optional<std::string>& v) { return v ? fmt::format("Some(\"{}\")", *v) : "None"; }
}  // namespace

std::string AgentInvocationState::debug_string() const {
  return fmt::format("AgentInvocationState {{ started_at: \"{}\", baseline_party_message_id: {} }}", started_at,
                     debug_opt(baseline_party_message_id));
}

std::string PartySessionState::debug_string() const {
  std::string agents;
  for (const auto& [id, s] : agent_invocations) {
    if (!agents.empty()) agents += ", ";
    agents += fmt::format("\"{}\": {}", id, s.debug_string());
  }
  return fmt::format("PartySessionState {{ party_conversation_id: \"{}\", latest_party_message_id: {}, agent_invocations: {{{}}} }}",
                     party_conversation_id, debug_opt(latest_party_message_id), agents);
}

// Starting again replaces the agent's earlier entry, so its old baseline is lost. The new baseline
// equals the newest mark, so needs_catch_up is false until another message arrives.
void PartySessionState::start_agent_invocation(const std::string& agent_id) {
  agent_invocations[agent_id] = AgentInvocationState{base::rfc3339_now(), latest_party_message_id};
}

// An agent with no entry never needs catch-up. One started on an empty feed has an empty baseline,
// which differs from the first message id and so counts as behind.
bool PartySessionState::needs_catch_up(const std::string& agent_id) const {
  if (!latest_party_message_id) return false;
  auto it = agent_invocations.find(agent_id);
  if (it == agent_invocations.end()) return false;
  return it->second.baseline_party_message_id != latest_party_message_id;
}

// An empty result means either an unknown agent or one started before any message.
std::optional<std::string> PartySessionState::agent_baseline_message_id(const std::string& agent_id) const {
  auto it = agent_invocations.find(agent_id);
  return it == agent_invocations.end() ? std::nullopt : it->second.baseline_party_message_id;
}

// If agents A and B both start at m1 and A posts m2, A's baseline becomes m2 while B stays at m1,
// so only B needs catch-up.
void PartySessionState::mark_message_posted(const std::string& agent_id, const std::string& message_id) {
  latest_party_message_id = message_id;
  if (auto it = agent_invocations.find(agent_id); it != agent_invocations.end()) it->second.baseline_party_message_id = message_id;
}

void PartySessionState::mark_agent_seen_latest(const std::string& agent_id) {
  if (auto it = agent_invocations.find(agent_id); it != agent_invocations.end())
    it->second.baseline_party_message_id = latest_party_message_id;
}

HvExpected<std::optional<std::string>> load_latest_party_message_id(db::KivoDb& db, const std::string& session_id) {
  // The session's lines about turns (system items) come after the posts they follow: the newest
  // post is the last message before them, not none (a mark of none reads as "nothing seen").
  auto items = store::get_items(db, session_id, 200);
  if (!items) return std::unexpected(items.error());
  for (auto it = items->rbegin(); it != items->rend(); ++it)
    if (it->item_type == store::ItemType::message) return std::optional<std::string>{it->id};
  return std::optional<std::string>{};
}

// The limit counts items before system ones are dropped, so fewer messages than the limit may come
// back.
HvExpected<std::vector<store::Item>> load_party_messages_since(db::KivoDb& db, const std::string& session_id,
                                                               const std::optional<std::string>& since, uint32_t limit) {
  auto items = store::get_items(db, session_id, limit);
  if (!items) return std::unexpected(items.error());
  std::vector<store::Item> kept;
  for (auto& item : *items)
    if (item.item_type == store::ItemType::message) kept.push_back(std::move(item));
  if (since) {
    // With messages a, b, c, a since of b gives c and a since of c gives an empty list. An id not
    // among the loaded items falls through and gives all three.
    for (size_t i = 0; i < kept.size(); ++i)
      if (kept[i].id == *since) return std::vector<store::Item>(std::make_move_iterator(kept.begin() + static_cast<long>(i) + 1),
                                                                std::make_move_iterator(kept.end()));
  }
  return kept;
}

HvExpected<SharedSessionState> session_state_from_db(db::KivoDb& db, const std::string& session_id) {
  auto latest = load_latest_party_message_id(db, session_id);
  if (!latest) return std::unexpected(latest.error());
  return shared(PartySessionState{session_id, std::move(*latest), {}});
}

}  // namespace kivo::party
