// The store's wiring: what the views and the bridge call, handed to the part that owns it (see
// each part's header), and the publishing that follows every operation.
#include "Party/State/PartyState.h"

#include "Party/State/EffectiveConfig.h"
#include "Party/State/SignInWaits.h"

namespace kivo {

// Opened at the top of each operation that changes what the views show. Operations may call one
// another: an inner Publish takes the depth from 1 to 2 and back, and nothing goes out until the
// outermost one ends, so the views don't see the steps in between.
PartyState::Publish::Publish(PartyState& store) : store_(store) { ++store_.publishDepth_; }

PartyState::Publish::~Publish() {
  // The depth is back at 0 before anything is emitted, so a slot that starts another operation
  // from here gets an outermost Publish of its own, and its changes are published too. Being a
  // destructor, this also covers the operations' early returns.
  if (--store_.publishDepth_ != 0) return;
  if (store_.sessions_.takeChanged()) {
    // The model is replaced before the signal, so whoever hears sessionsChanged already finds the
    // new list in it. takeChanged has cleared the flag by then, so a change made by a slot counts
    // as a new one.
    store_.sessionsModel_.replace(store_.sessions_.list());
    emit store_.sessionsChanged();
  }
  // Done without a changed flag: the messages shown can differ after an edit or a read, but also
  // just because another session or a private thread is shown now.
  store_.currentMessages_.replace(store_.currentMessages());
}

PartyState::PartyState(PartyEnvironment environment, QObject* parent) : QObject(parent), env_(std::move(environment)) {
  // One thread keeps the starts of streams in the order they were sent; with two, a later post
  // could reach the core before an earlier one.
  sendPool_.setMaxThreadCount(1);
  // Reads have a pool of their own, so a long read of a conversation does not hold up a send.
  readPool_.setMaxThreadCount(1);
  // The cards shown follow the conversation shown.
  connect(this, &PartyState::modeChanged, this, &PartyState::approvalCardsChanged);
  // setCurrentId emits at once, in the middle of select or archive, before the new session's seats
  // and messages are read. A slot on approvalCardsChanged can therefore run while the rest of the
  // store still describes the session left.
  connect(this, &PartyState::currentSessionIdChanged, this, &PartyState::approvalCardsChanged);
  // Whether a round runs is asked of the conversation shown, so the answer can change on a switch
  // although no stream started or ended.
  connect(this, &PartyState::modeChanged, this, &PartyState::roundRunningChanged);
  connect(this, &PartyState::currentSessionIdChanged, this, &PartyState::roundRunningChanged);
  // A sign-in that starts or ends shows or takes away the rows of the calls that met it.
  connect(&SignInWaits::shared(), &SignInWaits::changed, this, [this] {
    // The waits are shared, so a change may concern no call of this store; without call outputs
    // its rows stay as they are and the views are spared a rebuild.
    if (live_.hasCallOutputs()) emit liveRowsChanged();
  });
  // Held to the end of the constructor: formats, sessions, seats and messages are loaded first,
  // then the models are filled once.
  Publish publish(*this);
  // The format's roles first: the seats of the first session are built by them (how many seats a
  // role takes).
  seats_.loadFormats();
  // Reads on the calling thread: the list, then the messages of the first session, or of every
  // listed one when the environment sets readAllSessions.
  sessions_.load();
}

// ---- Loading ----

void PartyState::refresh() { sessions_.refresh(); }
void PartyState::loadFormats() { seats_.loadFormats(); }
void PartyState::selectFormat(const GlueService::Format& format) { seats_.selectFormat(format); }
void PartyState::selectFormat(const QString& formatId) { seats_.selectFormat(formatId); }
void PartyState::loadParticipants(const QString& conversationId) { seats_.loadParticipants(conversationId); }
bool PartyState::isSingleSlotRole(const QString& role) const { return seats_.isSingleSlotRole(role); }

// ---- Lookups ----

std::optional<PartyState::Participant> PartyState::conversationParticipant(const QString& agentId, const QString& role) {
  return seats_.conversationParticipant(agentId, role);
}

std::optional<PartyState::Participant> PartyState::participant(const QString& participantId) {
  return seats_.participant(participantId);
}

// May be a remembered answer: what was looked up is forgotten when the session changes or the
// store is refreshed.
std::optional<QString> PartyState::workspaceId(const Participant& participant) { return threads_.workspaceId(participant); }

std::optional<AgentConfig> PartyState::agentForParticipant(const Participant& participant) const {
  return seats_.agentForParticipant(participant);
}

AgentConfig PartyState::effectiveConfig(const AgentConfig& base, const std::optional<QString>& overrides) {
  // The qualifier is needed: inside the class the plain name finds this method itself, which would
  // then call itself without end.
  return kivo::effectiveConfig(base, overrides);
}

std::optional<PartyState::Participant> PartyState::cachedParticipant(const std::string& cacheKey) const {
  return seats_.cachedParticipant(cacheKey);
}

// ---- Derived ----

std::vector<PartyLiveRow> PartyState::liveRows() const { return live_.rows(); }
QSet<QString> PartyState::waitingPosts() const { return send_.waitingPosts(); }
// A copy, messages included: changing it does not change the list. Local edits of messages go
// through PartySessionList::editMessages, which also makes a read in flight stale.
std::optional<PartySession> PartyState::currentSession() const { return sessions_.current(); }

std::vector<PartyMessage> PartyState::currentMessages() const {
  // The private thread goes before the session's messages. Publish fills the message model from
  // this same answer, so model and callers agree on what is shown.
  if (threads_.mode().isPrivate()) return threads_.messages();
  return sessions_.currentMessages();
}

std::optional<AgentConfig> PartyState::privateThreadAgent() const { return threads_.agent(); }
std::vector<PartySession> PartyState::pinnedSessions() const { return sessions_.pinned(); }
std::vector<PartySession> PartyState::unpinnedSessions() const { return sessions_.unpinned(); }

// ---- Sessions ----

void PartyState::selectSession(const QString& sessionId) { sessions_.select(sessionId); }
void PartyState::startNewSession() { sessions_.startNew(); }
// Archiving a session that is not current leaves the one shown alone. With A, B and C listed and A
// current, archiving A makes B current, and B's messages are read only if they weren't before.
void PartyState::archiveSession(const QString& sessionId) { sessions_.archive(sessionId); }
// The new state is the opposite of `wasPinned`, what the caller showed, not of the stored entry.
// The entry changes only once the core has accepted it.
void PartyState::togglePinned(const QString& sessionId, bool wasPinned) { sessions_.togglePinned(sessionId, wasPinned); }
// The title is trimmed first; one of blanks only, such as "  ", removes the title instead of
// storing an empty one.
void PartyState::renameSession(const QString& sessionId, const QString& title) { sessions_.rename(sessionId, title); }

// ---- What the window shows ----

void PartyState::refreshMessages() { threads_.refreshShown(); }
void PartyState::viewPrivateThread(const QString& participantId, const QString& role) { threads_.view(participantId, role); }
void PartyState::togglePrivateThread(const QString& participantId, const QString& role) { threads_.toggle(participantId, role); }
void PartyState::returnToParty() { threads_.returnToParty(); }

// ---- Sending, stream events, deleting ----

void PartyState::sendMessage(const QString& content, const QString& attachmentsJson) { send_.sendMessage(content, attachmentsJson); }

void PartyState::sendToAgent(const AgentConfig& agent, const Participant& participant, const QString& content,
                             const std::optional<QString>& attachmentsJson) {
  send_.sendToAgent(agent, participant, content, attachmentsJson);
}

// Stream handlers come back through here in a queued call on the store's thread, so the parts are
// not touched from the delivering thread.
void PartyState::handlePartyEvent(const GlueService::PartyEvent& event, const std::optional<QString>& liveKey) {
  send_.handleEvent(event, liveKey);
}

void PartyState::deleteMessage(const QString& messageId) { send_.deleteMessage(messageId); }

// ---- Stopping ----

void PartyState::stopRound() { send_.stopRound(); }
bool PartyState::roundRunning() const { return send_.roundRunning(); }
bool PartyState::roundStopping() const { return send_.roundStopping(); }
void PartyState::stopPartyRound() { send_.stopPartyRound(); }
bool PartyState::partyRoundRunning() const { return send_.partyRoundRunning(); }

// ---- Seats, roles and the moderator ----

std::vector<PartySeat> PartyState::seats(const QString& role) const { return seats_.seats(role); }
std::vector<AgentConfig> PartyState::agents(const QString& role) const { return seats_.agents(role); }
std::optional<PartySeat> PartyState::moderatorSeat() const { return seats_.moderatorSeat(); }
std::optional<AgentConfig> PartyState::moderator() const { return seats_.moderator(); }
std::vector<AgentConfig> PartyState::seatedAgents() const { return seats_.seatedAgents(); }
bool PartyState::isSeated(const AgentConfig& agent) const { return seats_.isSeated(agent); }
std::optional<QString> PartyState::selectedParticipantId(const QString& role) const { return seats_.selectedParticipantId(role); }
std::optional<QString> PartyState::selectedParticipantAgentId() const { return seats_.selectedParticipantAgentId(); }
std::optional<QString> PartyState::selectedModeratorAgentId() const { return seats_.selectedModeratorAgentId(); }
// A static of PartySeats: it works from the participant given, not from who is seated.
std::optional<QString> PartyState::agentId(const Participant& participant) { return PartySeats::agentId(participant); }
void PartyState::assignAgentToRole(const AgentConfig& agent, const QString& role) { seats_.assignAgentToRole(agent, role); }
void PartyState::removeAgentFromRole(const QString& participantId, const QString& role) {
  seats_.removeAgentFromRole(participantId, role);
}
void PartyState::unseatAgent(const AgentConfig& agent) { seats_.unseatAgent(agent); }
void PartyState::removeModerator() { seats_.removeModerator(); }
void PartyState::refreshSeatedAgents() { seats_.refreshSeatedAgents(); }
void PartyState::clearParty() { seats_.clearParty(); }

// ---- Reactions ----

void PartyState::toggleReaction(const PartyMessage& message, const QString& emoji) { reactions_.toggle(message, emoji); }
void PartyState::toggleReaction(const QString& messageId, const QString& emoji) { reactions_.toggle(messageId, emoji); }

void PartyState::applyReactionAdded(const std::string& sessionId, const std::string& messageId,
                                    const std::string& reactorParticipantId, const std::string& emoji) {
  reactions_.applyAdded(sessionId, messageId, reactorParticipantId, emoji);
}

void PartyState::applyReactionRemoved(const std::string& sessionId, const std::string& messageId,
                                      const std::string& reactorParticipantId, const std::string& emoji) {
  reactions_.applyRemoved(sessionId, messageId, reactorParticipantId, emoji);
}

// ---- Requests for permission ----

void PartyState::answerApproval(const QString& approvalId, const QString& decision) { cards_.answer(approvalId, decision); }
QVariantList PartyState::approvalCardsValue() const { return cards_.value(); }
int PartyState::partyRequestsWaiting() const {
  const std::optional<QString>& session = sessions_.currentId();
  // Counts only while a private thread hides the party: with two requests waiting there, this is 2
  // in the thread and 0 back in the party. Without a session it is 0.
  return session && threads_.mode().isPrivate() ? cards_.waitingInParty(*session) : 0;
}

// ---- For QML ----

QVariant PartyState::currentSessionIdValue() const {
  const std::optional<QString>& id = sessions_.currentId();
  // No session becomes an invalid QVariant, which QML sees as undefined and can tell from an empty
  // id.
  return id ? QVariant(*id) : QVariant();
}

QVariantList PartyState::availableFormatsValue() const { return seats_.availableFormatsValue(); }
QString PartyState::selectedFormatId() const { return seats_.selectedFormatId(); }
QVariantList PartyState::currentFormatRolesValue() const { return seats_.currentFormatRolesValue(); }
QVariantMap PartyState::agentsByRoleValue() const { return seats_.agentsByRoleValue(); }

}  // namespace kivo
