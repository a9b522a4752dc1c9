#include "core/party/posts.hpp"

#include "base/log.hpp"

namespace kivo::party {

PartyPostRelay::Subscription::~Subscription() { (void)finish(); }

std::vector<Invocation> PartyPostRelay::Subscription::finish() {
  auto relay = std::exchange(relay_, {}).lock();
  return relay ? relay->unsubscribe(key_, serial_) : std::vector<Invocation>{};
}

PartyPostRelay::Subscription PartyPostRelay::subscribe(const std::string& session_id, const std::string& participant_id,
                                                       Listener listener) {
  Subscription s;
  s.relay_ = weak_from_this();
  s.key_ = {session_id, participant_id};
  std::lock_guard lock(mutex_);
  s.serial_ = ++next_serial_;
  listeners_[s.key_] = Entry{std::move(listener), s.serial_};
  return s;
}

std::vector<Invocation> PartyPostRelay::unsubscribe(const std::pair<std::string, std::string>& key, uint64_t serial) {
  std::lock_guard lock(mutex_);
  auto it = listeners_.find(key);
  if (it == listeners_.end() || it->second.serial != serial) return {};
  std::vector<Invocation> follow_ups = std::move(it->second.follow_ups);
  listeners_.erase(it);
  return follow_ups;
}

bool PartyPostRelay::publish(const std::string& session_id, const std::string& participant_id, std::string_view tool_name,
                             std::string_view arguments, const PartyToolExecution& run) {
  // Held while sending: calls of one seat reach the stream in the order they were published, and
  // none after its subscription has ended. Sending never blocks.
  std::lock_guard lock(mutex_);
  auto it = listeners_.find({session_id, participant_id});
  if (it == listeners_.end()) return false;
  auto& l = it->second.listener;
  if (const auto& posted = run.posted_message) {
    if (l.session_state) {
      auto marked = l.session_state->with([&](PartySessionState& st) { st.mark_message_posted(l.agent_id, posted->id); });
      if (!marked) base::log::warn("kivo::party::posts", "share not recorded in the session state error={}", marked.error());
    }
    l.events.try_send(PartyEvent::message_posted(posted->id, l.agent_id, l.agent_name, posted->content));
  }
  if (tool_name == "react_to_party")
    if (auto reaction = reaction_event(session_id, participant_id, l.agent_id, l.agent_name, run.output, arguments))
      l.events.try_send(std::move(*reaction));
  it->second.follow_ups.insert(it->second.follow_ups.end(), run.invocations.begin(), run.invocations.end());
  return true;
}

}  // namespace kivo::party
