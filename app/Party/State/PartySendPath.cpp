#include "Party/State/PartySendPath.h"

#include <QPointer>
#include <algorithm>
#include <set>

#include "Environment/PoolTask.h"
#include "Party/State/PartyState.h"
#include "Services/Glue/Core/GlueService.h"
#include "Services/Glue/Core/Messages.h"

namespace kivo {

namespace {
GlueService::PartyStreamOptions partyStreamOptions(const std::optional<GlueService::Format>& format,
                                                   const std::optional<QString>& attachmentsJson) {
  GlueService::PartyStreamOptions options;
  options.formatId = format ? format->id : std::string("forum");
  if (attachmentsJson) options.attachmentsJson = attachmentsJson->toStdString();
  return options;
}
}  // namespace

// ---- Sending, stream events, deleting ----

void PartySendPath::sendMessage(const QString& content, const QString& attachmentsJson) {
  const QString text = content.trimmed();
  const std::optional<QString> attachments = attachmentsJson.isNull() ? std::nullopt : std::optional(attachmentsJson);
  if (text.isEmpty()) {
    // Neither the party core nor the bridge takes attachments without a text.
    const QString given = attachments.value_or(QString()).trimmed();
    if (!given.isEmpty() && given != QStringLiteral("[]"))
      log(QStringLiteral("Message not sent: the text is empty (attachments not sent)"));
    return;
  }
  if (!store_.threads_.mode().participant()) {
    sendToParty(text, attachments);
    return;
  }
  const Participant participant = *store_.threads_.mode().participant();
  if (const std::optional<AgentConfig> agent = store_.seats_.agentForParticipant(participant))
    sendToAgent(*agent, participant, text, attachments);
}

void PartySendPath::sendToParty(const QString& content, const std::optional<QString>& attachmentsJson) {
  if (!store_.sessions_.ensure()) return;
  const QString key = *store_.sessions_.currentId();
  store_.cards_.dropDecided(key);
  store_.live_.clear(key);
  const bool anyoneSeated = std::ranges::any_of(store_.seats_.agentsByRole(), [](const auto& role) { return !role.second.empty(); });
  if (!anyoneSeated) {
    // The message is still kept; the user learns why no answer will come.
    store_.live_.setNote(key, QStringLiteral("Nobody is seated in this party, so no one will answer. Open the Roster and drag an "
                                             "agent into the party, or pick one with + in the seats above, to seat it."));
  }
  const uint64_t serial = nextStream(key, key, content);
  startStream(QStringLiteral("Failed to start party round: "), serial,
              [session = ss(key), text = ss(content), handler = streamHandler(key, serial),
               options = partyStreamOptions(store_.seats_.selectedFormat(), attachmentsJson)] {
                return GlueService::partySendMessage(session, text, handler, options);
              });
}

void PartySendPath::sendToAgent(const AgentConfig& agent, const Participant& participant, const QString& content,
                                const std::optional<QString>& attachmentsJson) {
  if (!store_.sessions_.ensure() || !participant.agent_id) return;
  const QString key = privateLiveKey(participant.cacheKey());
  store_.cards_.dropDecided(key);
  store_.live_.clear(key);
  const QString sessionId = *store_.sessions_.currentId();
  const uint64_t serial = nextStream(key, sessionId);
  startStream("Failed to start private invocation for " + agent.id() + ": ", serial,
              [session = ss(sessionId), agentId = *participant.agent_id, text = ss(content),
               handler = streamHandler(key, serial), options = partyStreamOptions(store_.seats_.selectedFormat(), attachmentsJson)] {
                return GlueService::partyInvokeInPrivate(session, agentId, text, handler, options);
              });
}

// The core writes the message before it answers, and that write may wait on the database: the
// start runs on a worker, and its one thread keeps the messages in the order they were sent.
void PartySendPath::startStream(const QString& failure, uint64_t serial, std::function<uint64_t()> start) {
  struct Started {
    uint64_t handle = 0;
    std::optional<std::string> error;
  };
  runOnPool<Started>(store_.sendPool_, [start = std::move(start)]() -> Started {
    // The core's last error belongs to the thread that made the call.
    const uint64_t handle = start();
    if (handle != 0) return {handle, std::nullopt};
    return {0, lastErrorText()};
  }).then(&store_, [this, failure, serial](const Started& started) {
    if (started.error) log(failure + qs(*started.error));
    // The core has stored the message: it shows now, also when it waits for answers under way.
    if (started.handle != 0) {
      const bool privateShown = store_.threads_.mode().isPrivate();
      queueReread(!privateShown, privateShown);
    }
    streamStarted(serial, started.handle);
  });
}

GlueService::PartyEventHandler PartySendPath::streamHandler(const std::optional<QString>& liveKey, uint64_t serial) {
  QPointer<PartyState> store(&store_);
  return [store, liveKey, serial](const GlueService::PartyEvent& event) {
    if (store.isNull()) return;
    QMetaObject::invokeMethod(
        store.data(),
        [store, event, liveKey, serial] {
          if (store.isNull()) return;
          store->handlePartyEvent(event, liveKey);
          if (serial != 0 && event.isTerminal()) store->send_.streamEnded(serial);
        },
        Qt::QueuedConnection);
  };
}

void PartySendPath::handleEvent(const GlueService::PartyEvent& event, const std::optional<QString>& liveKey) {
  namespace party = GlueService::party;
  PartyState::Publish publish(store_);
  if (liveKey) {
    store_.live_.apply(event, *liveKey);
    store_.cards_.apply(event, *liveKey);
  }
  const bool privateShown = store_.threads_.mode().isPrivate();
  if (auto* e = event.as<party::AgentInvokeStarted>()) {
    log("Agent invoke started: " + qs(e->agentName) + " (" + qs(e->agentId) + ")");
    queueReread(false, true);
  } else if (auto* e = event.as<party::AgentThinking>()) {
    log("Agent thinking: " + qs(e->agentId));
  } else if (auto* e = event.as<party::AgentDone>()) {
    log("Agent done: " + qs(e->agentId));
  } else if (auto* e = event.as<party::AgentError>()) {
    log("Agent error (" + qs(e->agentId) + ", retry=" + (e->willRetry ? "true" : "false") + "): " + qs(e->error));
    queueReread(false, true);
  } else if (auto* e = event.as<party::ToolUseStarted>()) {
    log(qs(e->agentId) + " tool use started: " + qs(e->toolName));
  } else if (auto* e = event.as<party::ToolExecuted>()) {
    log(qs(e->agentId) + " tool executed: " + qs(e->toolName));
  } else if (auto* e = event.as<party::CatchUpTriggered>()) {
    log("Catch-up triggered for " + qs(e->agentId) + ": " + QString::number(e->missedMessageCount) + " missed");
  } else if (auto* e = event.as<party::CatchUpComplete>()) {
    log("Catch-up complete for " + qs(e->agentId) + ": " + QString::number(e->missedMessageCount) + " reconciled");
  } else if (auto* e = event.as<party::MessagePosted>()) {
    log("Message posted by " + qs(e->agentName) + " (" + qs(e->agentId) + ")");
    queueReread(true, privateShown);
  } else if (auto* e = event.as<party::ReactionAdded>()) {
    log("Reaction added on " + qs(e->messageId) + " by " + qs(e->reactorName) + ": " + qs(e->emoji));
    store_.reactions_.applyAdded(e->sessionId, e->messageId, e->reactorParticipantId, e->emoji);
  } else if (auto* e = event.as<party::ReactionRemoved>()) {
    log("Reaction removed on " + qs(e->messageId) + " by " + qs(e->reactorName) + ": " + qs(e->emoji));
    store_.reactions_.applyRemoved(e->sessionId, e->messageId, e->reactorParticipantId, e->emoji);
  } else if (auto* e = event.as<party::ModeratorNote>()) {
    log(e->aboutAgentId ? "Moderator note about " + qs(*e->aboutAgentId) + ": " + qs(e->note)
                        : "Moderator note: " + qs(e->note));
  } else if (event.as<party::AgentSeated>() || event.as<party::AgentUnseated>()) {
    store_.seats_.refreshSeatedAgents();
  } else if (event.as<party::RoundCompleted>()) {
    queueReread(true, privateShown);
  }
  // Text deltas feed the live rows only; inference events are not shown.
}

void PartySendPath::queueReread(bool partySession, bool shown) {
  const bool idle = !partyReadQueued_ && !shownReadQueued_;
  partyReadQueued_ = partyReadQueued_ || partySession;
  shownReadQueued_ = shownReadQueued_ || shown;
  if (idle) QMetaObject::invokeMethod(&store_, [this] { runRereads(); }, Qt::QueuedConnection);
}

void PartySendPath::runRereads() {
  PartyState::Publish publish(store_);
  const bool party = std::exchange(partyReadQueued_, false);
  const bool shown = std::exchange(shownReadQueued_, false);
  const bool privateShown = store_.threads_.mode().isPrivate();
  if (shown && privateShown) store_.threads_.readOffThread();
  // In the party, what the window shows is the session.
  const std::optional<QString>& session = store_.sessions_.currentId();
  if ((party || (shown && !privateShown)) && session) store_.sessions_.readMessagesOffThread(*session);
}

void PartySendPath::deleteMessage(const QString& messageId) {
  // The core may wait for the turn of a seat that carries the message: off the GUI thread, and the
  // thread shown is read again once it is done.
  runOffThread<std::optional<std::string>>(
      &store_,
      [id = ss(messageId)]() -> std::optional<std::string> {
        if (GlueService::deleteMessage(id)) return std::nullopt;
        return lastErrorText();
      },
      [this, messageId](std::optional<std::string> failure) {
        if (!failure) return store_.threads_.refreshShown();
        const QString why = qs(*failure);
        log("Failed to delete message " + messageId + ": " + why);
        // The message stays (a seat's program that holds it could not be told to forget it): the
        // thread says why, where its live rows show.
        if (const std::optional<QString> key = store_.threads_.shownKey()) store_.live_.setNote(*key, why);
      });
}

// ---- Stopping ----

uint64_t PartySendPath::nextStream(const QString& key, const QString& sessionId, const QString& post) {
  running_.push_back(RunningStream{++streamSerial_, key, sessionId, 0, false, post});
  emit store_.roundRunningChanged();
  return streamSerial_;
}

void PartySendPath::streamStarted(uint64_t serial, uint64_t handle) {
  auto stream = std::ranges::find(running_, serial, &RunningStream::serial);
  if (stream == running_.end()) return;  // it has already ended
  if (handle == 0) return streamEnded(serial, false);  // refused: it left nothing to read
  stream->handle = handle;
  // A stop asked for while the start ran reaches the core now.
  if (stream->stopAsked && !GlueService::stopPartyStream(handle)) streamEnded(serial);
}

void PartySendPath::streamEnded(uint64_t serial, bool reread) {
  auto stream = std::ranges::find(running_, serial, &RunningStream::serial);
  if (stream == running_.end()) return;
  const QString key = stream->key;
  running_.erase(stream);
  emit store_.roundRunningChanged();
  // What the round left in the session (a stopped round's line) is there by its stream's end.
  if (reread) queueReread(true, store_.threads_.mode().isPrivate());
  // With nothing left running there, no program waits for an answer any more.
  if (std::ranges::none_of(running_, [&](const RunningStream& r) { return r.key == key; })) store_.cards_.dropUndecided(key);
}

void PartySendPath::stopStreams(const std::function<bool(const QString& key, const QString& sessionId)>& which,
                                const std::set<uint64_t>& spared) {
  std::vector<uint64_t> gone;
  bool changed = false;
  for (RunningStream& stream : running_) {
    if (stream.stopAsked || spared.contains(stream.serial) || !which(stream.key, stream.sessionId)) continue;
    stream.stopAsked = changed = true;
    if (stream.handle != 0 && !GlueService::stopPartyStream(stream.handle)) gone.push_back(stream.serial);
  }
  if (changed) emit store_.roundRunningChanged();
  for (uint64_t serial : gone) streamEnded(serial);
}

void PartySendPath::stopSessionStreams(const std::optional<QString>& sessionId, bool leaving) {
  if (!sessionId) return;
  // The round's line says the user left; only a round under way is told.
  if (leaving && std::ranges::any_of(running_, [&](const RunningStream& r) { return r.key == *sessionId && !r.stopAsked; }) &&
      !GlueService::leavePartySession(ss(*sessionId)))
    log("Failed to stop the round of the session left: " + qs(lastErrorText()));
  stopStreams([&](const QString&, const QString& session) { return session == *sessionId; });
}

void PartySendPath::stopRound() {
  const std::optional<QString> key = store_.threads_.shownKey();
  if (!key) return;
  log("Stopping the round in " + *key);
  // In the party the stop ends the wave under way, which the stream of the earliest post still
  // running carries; the posts that wait for it keep their streams and are answered next.
  std::set<uint64_t> waiting;
  for (const RunningStream& stream : running_)
    if (!stream.post.isEmpty() && waitsForAnEarlier(stream)) waiting.insert(stream.serial);
  stopStreams([&](const QString& streamKey, const QString&) { return streamKey == *key; }, waiting);
}

void PartySendPath::stopPartyRound() {
  const std::optional<QString>& session = store_.sessions_.currentId();
  if (!session || !store_.threads_.mode().isPrivate()) return;
  log("Stopping the round in " + *session + " from a private thread");
  std::set<uint64_t> waiting;
  for (const RunningStream& stream : running_)
    if (!stream.post.isEmpty() && waitsForAnEarlier(stream)) waiting.insert(stream.serial);
  stopStreams([&](const QString& streamKey, const QString&) { return streamKey == *session; }, waiting);
}

bool PartySendPath::partyRoundRunning() const {
  const std::optional<QString>& session = store_.sessions_.currentId();
  return session && store_.threads_.mode().isPrivate() &&
         std::ranges::any_of(running_, [&](const RunningStream& r) { return r.key == *session && !r.stopAsked; });
}

bool PartySendPath::waitsForAnEarlier(const RunningStream& stream) const {
  for (const RunningStream& r : running_) {
    if (r.serial == stream.serial) return false;
    if (r.key == stream.key) return true;
  }
  return false;
}

QSet<QString> PartySendPath::waitingPosts() const {
  QSet<QString> out;
  const std::optional<QString> key = store_.threads_.shownKey();
  if (!key) return out;
  const std::vector<PartyMessage>& shown = store_.currentMessagesModel()->items();
  size_t claimedUpTo = shown.size();  // posts are matched newest first, each one older than the last
  for (auto stream = running_.rbegin(); stream != running_.rend(); ++stream) {
    if (stream->key != *key || stream->post.isEmpty()) continue;
    const bool waiting = waitsForAnEarlier(*stream);
    while (claimedUpTo > 0) {
      const PartyMessage& m = shown[--claimedUpTo];
      if (m.role() != GlueService::ItemRole::user || m.payload().contentText().trimmed() != stream->post) continue;
      if (waiting) out.insert(m.id());
      break;
    }
  }
  return out;
}

bool PartySendPath::roundRunning() const {
  const std::optional<QString> key = store_.threads_.shownKey();
  return key && std::ranges::any_of(running_, [&](const RunningStream& r) { return r.key == *key; });
}

bool PartySendPath::roundStopping() const {
  const std::optional<QString> key = store_.threads_.shownKey();
  return key && std::ranges::any_of(running_, [&](const RunningStream& r) { return r.key == *key && r.stopAsked; });
}

}  // namespace kivo
