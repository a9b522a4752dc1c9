#include "core/party/posts.hpp"

#include "base/log.hpp"

namespace kivo::party {

PartyPostRelay::Subscription::~Subscription() {
  if (auto relay = relay_.lock()) relay->unsubscribe(key_, serial_);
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

void PartyPostRelay::unsubscribe(const std::pair<std::string, std::string>& key, uint64_t serial) {
  std::lock_guard lock(mutex_);
  if (auto it = listeners_.find(key); it != listeners_.end() && it->second.serial == serial) listeners_.erase(it);
}

bool PartyPostRelay::publish(const std::string& session_id, const std::string& participant_id, const std::string& message_id,
                             const std::string& content) {
  // Held while sending: shares of one seat reach the stream in the order they were published, and
  // none after its subscription has ended. Sending never blocks.
  std::lock_guard lock(mutex_);
  auto it = listeners_.find({session_id, participant_id});
  if (it == listeners_.end()) return false;
  auto& l = it->second.listener;
  if (l.session_state) {
    auto marked = l.session_state->with([&](PartySessionState& st) { st.mark_message_posted(l.agent_id, message_id); });
    if (!marked) base::log::warn("kivo::party::posts", "share not recorded in the session state error={}", marked.error());
  }
  l.events.try_send(PartyEvent::message_posted(message_id, l.agent_id, l.agent_name, content));
  return true;
}

}  // namespace kivo::party
