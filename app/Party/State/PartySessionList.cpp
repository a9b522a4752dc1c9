#include "Party/State/PartySessionList.h"

#include <algorithm>
#include <map>

#include "Environment/PoolTask.h"
#include "Party/State/PartyState.h"
#include "Services/Glue/Core/GlueService.h"
#include "Services/Glue/Core/Messages.h"
#include "Services/Glue/Core/PartySessions.h"
#include "Services/Glue/Core/Reactions.h"

namespace kivo {

namespace {
constexpr uint32_t kSessionLimit = 100;
constexpr uint32_t kMessageLimit = 500;
}  // namespace

// ---- Loading ----

void PartySessionList::refresh() {
  PartyState::Publish publish(store_);
  const std::optional<QString> previous = currentId_;
  forgetLookups();
  load();
  // A thread of the old session's seat must not stay open over another session's seats and sends.
  if (currentId_ != previous) store_.threads_.leave();
}

void PartySessionList::forgetLookups() {
  store_.threads_.forgetWorkspaces();
  store_.seats_.forgetParticipants();
}

void PartySessionList::load() {
  const std::vector<GlueService::Conversation> list = GlueService::listConversations(kSessionLimit, false);
  loaded_.clear();
  changed_ = true;
  if (list.empty()) {
    sessions_.clear();
    setCurrentId(std::nullopt);
    store_.seats_.setSeats({}, {});
    store_.seats_.forgetSelf();
    return;
  }
  sessions_.clear();
  sessions_.reserve(list.size());
  for (const GlueService::Conversation& conversation : list) sessions_.emplace_back(conversation, std::vector<PartyMessage>{});
  const QString first = sessions_.front().id();
  setCurrentId(first);
  store_.seats_.loadParticipants(first);
  readMessages(first);
  if (store_.env_.readAllSessions) {
    std::vector<QString> ids;
    ids.reserve(sessions_.size());
    for (const PartySession& s : sessions_) ids.push_back(s.id());
    for (const QString& id : ids)
      if (!loaded_.contains(id)) readMessages(id);
  }
}

std::vector<PartyMessage> PartySessionList::readConversation(const std::string& id, const std::optional<std::string>& self) {
  const std::vector<GlueService::ChatItem> items = GlueService::getMessages(id, kMessageLimit);
  std::vector<PartyMessage> messages;
  messages.reserve(items.size());
  std::vector<std::string> plainIds;
  for (const GlueService::ChatItem& item : items) {
    PartyMessage message(item, self);
    // Only plain messages carry attachments and reactions.
    if (message.itemType() == GlueService::ItemType::message) {
      message = message.withAttachments(GlueService::getAttachments(item.id));
      plainIds.push_back(item.id);
    }
    messages.push_back(std::move(message));
  }
  if (self && !plainIds.empty()) {
    std::map<std::string, PartyMessage::Reactions> byMessage;
    for (GlueService::ReactionSummary& summary : GlueService::partyGetReactionSummaries(id, plainIds, *self))
      byMessage.emplace(summary.messageId, std::move(summary.reactions));
    for (PartyMessage& message : messages) {
      auto found = byMessage.find(ss(message.id()));
      if (found != byMessage.end()) message = message.withReactions(found->second);
    }
  }
  return messages;
}

void PartySessionList::readMessages(const QString& sessionId) {
  if (find(sessionId) == nullptr) return;
  // A read under way off the thread is older than this one: its answer must not come after it, and
  // the replies it would have taken away go with this one.
  ++reads_.generation;
  store_.live_.markFinishedRead(sessionId);
  setMessages(sessionId, readConversation(ss(sessionId), store_.seats_.selfParticipantIdFor(sessionId)));
  store_.live_.dropFinished(sessionId);
}

void PartySessionList::setMessages(const QString& sessionId, std::vector<PartyMessage> messages) {
  // Found by id, not kept: the list may have changed since the read began.
  if (PartySession* session = find(sessionId)) {
    *session = session->withMessages(std::move(messages));
    loaded_.insert(sessionId);
    changed_ = true;
  }
}

// The end of a round re-reads the whole conversation (one attachments call per message): the read
// runs on a worker and the store takes its answer on its own thread, unless a newer read (on either
// thread) or a local edit came meanwhile or the session is gone. The replies the read covers go
// with its answer, so a finished reply stays shown until its stored item is. A read asked for
// while one runs waits for it: each would read the whole conversation, and only the last counts.
void PartySessionList::readMessagesOffThread(const QString& sessionId) {
  if (find(sessionId) == nullptr) return;
  if (reads_.inFlight) {
    reads_.again = true;
    return;
  }
  reads_.inFlight = true;
  reads_.target = sessionId;
  const uint64_t generation = ++reads_.generation;
  store_.live_.markFinishedRead(sessionId);
  const std::optional<std::string> self = store_.seats_.selfParticipantIdFor(sessionId);
  runOnPool<std::vector<PartyMessage>>(store_.readPool_, [id = ss(sessionId), self] { return readConversation(id, self); })
      .then(&store_, [this, sessionId, generation](const std::vector<PartyMessage>& messages) {
        PartyState::Publish publish(store_);
        reads_.inFlight = false;
        if (generation == reads_.generation) {
          setMessages(sessionId, messages);
          store_.live_.dropFinished(sessionId);
        }
        if (std::exchange(reads_.again, false) && currentId_) readMessagesOffThread(*currentId_);
      });
}

void PartySessionList::readCurrentMessages() {
  if (currentId_) readMessages(*currentId_);
}

// ---- Derived ----

std::optional<PartySession> PartySessionList::current() const {
  if (!currentId_) return std::nullopt;
  for (const PartySession& s : sessions_)
    if (s.id() == *currentId_) return s;
  return std::nullopt;
}

std::vector<PartyMessage> PartySessionList::currentMessages() const {
  if (!currentId_) return {};
  for (const PartySession& s : sessions_)
    if (s.id() == *currentId_) return s.messages();
  return {};
}

std::vector<PartySession> PartySessionList::pinned() const {
  std::vector<PartySession> out;
  std::ranges::copy_if(sessions_, std::back_inserter(out), &PartySession::pinned);
  return out;
}

std::vector<PartySession> PartySessionList::unpinned() const {
  std::vector<PartySession> out;
  std::ranges::copy_if(sessions_, std::back_inserter(out), [](const PartySession& s) { return !s.pinned(); });
  return out;
}

// ---- Sessions ----

PartySession* PartySessionList::find(const QString& id) {
  auto found = std::ranges::find(sessions_, id, &PartySession::id);
  return found == sessions_.end() ? nullptr : &*found;
}

void PartySessionList::setCurrentId(std::optional<QString> id) {
  if (currentId_ == id) return;
  currentId_ = std::move(id);
  emit store_.currentSessionIdChanged();
}

void PartySessionList::select(const QString& sessionId) {
  PartyState::Publish publish(store_);
  // The round of the session left is stopped: its programs must not go on acting unseen.
  if (currentId_ != sessionId) store_.send_.stopSessionStreams(currentId_, true);
  setCurrentId(sessionId);
  store_.threads_.leave();
  forgetLookups();
  store_.seats_.loadParticipants(sessionId);
  readMessages(sessionId);
}

std::optional<QString> PartySessionList::createAtFront() {
  const std::optional<std::string> id = GlueService::partyCreateSession();
  const std::optional<GlueService::Conversation> conversation = id ? GlueService::getConversation(*id) : std::nullopt;
  if (!conversation) return std::nullopt;
  sessions_.insert(sessions_.begin(), PartySession(*conversation, {}));
  const QString newId = sessions_.front().id();
  loaded_.insert(newId);
  changed_ = true;
  setCurrentId(newId);
  return newId;
}

void PartySessionList::startNew() {
  PartyState::Publish publish(store_);
  store_.send_.stopSessionStreams(currentId_, true);
  const std::optional<QString> created = createAtFront();
  if (!created) {
    log(QStringLiteral("Failed to create new party session"));
    return;
  }
  const QString newId = *created;
  store_.threads_.leave();
  store_.seats_.setSeats({}, {});
  forgetLookups();
  store_.seats_.loadParticipants(newId);
  store_.seats_.loadFormats();
}

bool PartySessionList::ensure() {
  if (currentId_) return true;
  PartyState::Publish publish(store_);
  const std::optional<QString> created = createAtFront();
  if (!created) {
    log(QStringLiteral("Failed to create party session"));
    return false;
  }
  store_.seats_.loadParticipants(*created);
  return true;
}

void PartySessionList::archive(const QString& sessionId) {
  PartyState::Publish publish(store_);
  store_.send_.stopSessionStreams(sessionId, true);
  if (!GlueService::setConversationArchived(ss(sessionId), true)) {
    log("Failed to archive conversation: " + sessionId);
    return;
  }
  std::erase_if(sessions_, [&](const PartySession& s) { return s.id() == sessionId; });
  loaded_.erase(sessionId);
  changed_ = true;
  if (currentId_ != sessionId) return;
  const std::optional<QString> next = sessions_.empty() ? std::nullopt : std::optional<QString>(sessions_.front().id());
  setCurrentId(next);
  store_.threads_.leave();
  store_.seats_.setSeats({}, {});
  forgetLookups();
  if (!next) {
    store_.seats_.forgetSelf();
    return;
  }
  store_.seats_.loadParticipants(*next);
  // A listed session whose messages were never read gets them now, so it shows what an eager
  // load would have shown.
  if (!isLoaded(*next)) readMessages(*next);
}

void PartySessionList::togglePinned(const QString& sessionId, bool wasPinned) {
  PartyState::Publish publish(store_);
  const bool pinned = !wasPinned;
  if (!GlueService::setConversationPinned(ss(sessionId), pinned)) {
    log("Failed to update pinned state for: " + sessionId);
    return;
  }
  if (PartySession* session = find(sessionId)) {
    *session = session->withPinned(pinned);
    changed_ = true;
  }
}

void PartySessionList::rename(const QString& sessionId, const QString& title) {
  PartyState::Publish publish(store_);
  const QString trimmed = title.trimmed();
  const std::optional<QString> next = trimmed.isEmpty() ? std::nullopt : std::optional<QString>(trimmed);
  if (!GlueService::updateConversationTitle(ss(sessionId), next ? std::optional<std::string>(ss(*next)) : std::nullopt)) {
    log("Failed to update title for session: " + sessionId);
    return;
  }
  if (PartySession* session = find(sessionId)) {
    *session = session->withTitle(next);
    changed_ = true;
  }
}

bool PartySessionList::editMessages(const QString& sessionId, const std::function<bool(std::vector<PartyMessage>&)>& edit) {
  PartySession* session = find(sessionId);
  if (session == nullptr) return false;
  std::vector<PartyMessage> messages = session->messages();
  if (!edit(messages)) return false;
  *session = session->withMessages(std::move(messages));
  changed_ = true;
  reads_.supersede(sessionId);
  return true;
}

}  // namespace kivo
