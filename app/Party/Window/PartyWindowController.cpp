/*
 * Stands between the party window and the store: it turns the store's state into QVariants for the
 * view, passes the user's actions on, and merges the store's signals into fewer of its own.
 * Console input arrives through a notification and is sent as a message. Showing the window loads
 * the roster if needed and then reloads formats and participants; a generation counter drops a
 * reload whose showing is over. Without a store, reads give empty values and actions do nothing to
 * the party.
 */
#include "Party/Window/PartyWindowController.h"

#include <QClipboard>
#include <QFutureWatcher>
#include <QGuiApplication>

#include "Notifications/Notifications.h"
#include "Party/Window/PartyWindowRules.h"

namespace kivo {

PartyWindowController::PartyWindowController(PartyState& state, PartyRosterLoader roster, QObject* parent)
    : QObject(parent), state_(&state), roster_(std::move(roster)) {
  connect(&state, &PartyState::agentsByRoleChanged, this, &PartyWindowController::seatsChanged);
  connect(&state, &PartyState::currentFormatRolesChanged, this, &PartyWindowController::galleryColumnsChanged);
  // Without a chosen format the columns follow the seats.
  connect(&state, &PartyState::agentsByRoleChanged, this, &PartyWindowController::galleryColumnsChanged);
  connect(&state, &PartyState::selectedFormatChanged, this, &PartyWindowController::galleryColumnsChanged);
  connect(&state, &PartyState::modeChanged, this, &PartyWindowController::modeChanged);
  // Outside a private thread currentConversationId() is the session's id, so a change of session
  // has to be announced even when the mode stays the same.
  connect(&state, &PartyState::currentSessionIdChanged, this, &PartyWindowController::modeChanged);
  connect(&state, &PartyState::agentsByParticipantIdChanged, this, &PartyWindowController::modeChanged);
  consoleObserver_ = NotificationCenter::defaultCenter()->addObserver(
      notification::consoleInput, this, [this](const Notification& n) {
        // Input that cannot be read gives no value and sends nothing. Absent attachments become a
        // null string, which sendMessage() takes as none.
        const auto input = party_window::readConsoleInput(n.userInfo);
        if (input && state_) state_->sendMessage(input->text, input->attachmentsJson.value_or(QString()));
      });
}

// The observer's callback captures this, so it is removed before the controller goes.
PartyWindowController::~PartyWindowController() { NotificationCenter::defaultCenter()->removeObserver(consoleObserver_); }

bool PartyWindowController::canClearParty() const { return state_ && party_window::canClearParty(state_->agentsByRole()); }

QVariantList PartyWindowController::galleryColumns() const {
  return state_ ? party_window::galleryColumnsValue(party_window::shownRoles(state_->selectedFormat().has_value(), state_->currentFormatRoles(),
                                                                               state_->agentsByRole()))
                : QVariantList();
}

// An invalid QVariant stands both for no private thread and for a thread whose agent is not found.
QVariant PartyWindowController::privateAgent() const {
  if (!state_ || !state_->mode().participant()) return {};
  const auto agent = state_->agentForParticipant(*state_->mode().participant());
  return agent ? QVariant::fromValue(*agent) : QVariant();
}

QVariant PartyWindowController::currentConversationId() const {
  if (!state_) return {};
  if (const auto& p = state_->mode().participant()) {
    const auto workspace = state_->workspaceId(*p);
    // A private thread without a workspace gives an invalid value, not the session's id, so the
    // caller never takes the party's conversation for the thread's.
    return workspace ? QVariant(*workspace) : QVariant();
  }
  return state_->currentSessionIdValue();
}

QVariantList PartyWindowController::seatsFor(const QString& role) const {
  QVariantList out;
  if (!state_) return out;
  const auto seats = state_->agentsByRole().find(role);
  if (seats == state_->agentsByRole().end()) return out;
  for (const PartySeat& seat : seats->second) out.push_back(QVariant::fromValue(seat));
  return out;
}

QVariant PartyWindowController::selectedParticipantIdFor(const QString& role) const {
  if (!state_) return {};
  const auto id = state_->selectedParticipantId(role);
  return id ? QVariant(*id) : QVariant();
}

// Not const, unlike the other reads: the store may fetch the participant and cache the answer.
QVariant PartyWindowController::participantForSeat(const QString& participantId) {
  if (!state_) return {};
  const auto p = state_->participant(participantId);
  return p ? QVariant(party_window::participantToVariant(*p)) : QVariant();
}

void PartyWindowController::selectSession(const QString& sessionId) {
  if (state_) state_->selectSession(sessionId);
}
void PartyWindowController::archiveSession(const QString& sessionId) {
  if (state_) state_->archiveSession(sessionId);
}
// Each id is an operation of its own in the store, so views follow after every archived session,
// not once at the end.
void PartyWindowController::archiveSessions(const QStringList& sessionIds) {
  for (const QString& id : sessionIds)
    if (state_) state_->archiveSession(id);
}
void PartyWindowController::togglePinned(const QString& sessionId, bool wasPinned) {
  if (state_) state_->togglePinned(sessionId, wasPinned);
}
void PartyWindowController::renameSession(const QString& sessionId, const QString& title) {
  if (state_) state_->renameSession(sessionId, title);
}
void PartyWindowController::startNewSession() {
  if (state_) state_->startNewSession();
}
void PartyWindowController::tapSeat(const QString& participantId, const QString& role) {
  if (state_) state_->togglePrivateThread(participantId, role);
}
void PartyWindowController::addAgent(const QVariant& agent, const QString& role) {
  // value() on a variant of another type would give a default-made AgentConfig, and that would be
  // seated; the check makes such a call do nothing.
  if (state_ && agent.canConvert<AgentConfig>()) state_->addAgent(agent.value<AgentConfig>(), role);
}
void PartyWindowController::removeSeat(const QString& participantId, const QString& role) {
  if (state_) state_->removeAgent(participantId, role);
}
void PartyWindowController::selectFormat(const QString& formatId) {
  if (state_) state_->selectFormat(formatId);
}
void PartyWindowController::clearParty() {
  if (state_) state_->clearParty();
}
void PartyWindowController::returnToParty() {
  if (state_) state_->returnToParty();
}
void PartyWindowController::deleteMessage(const QString& messageId) {
  if (state_) state_->deleteMessage(messageId);
}
void PartyWindowController::toggleReaction(const QString& messageId, const QString& emoji) {
  if (state_) state_->toggleReaction(messageId, emoji);
}

QString PartyWindowController::transcript() const {
  return state_ ? party_window::transcript(state_->currentMessages(), state_->agentsByParticipantId()) : QString();
}

// The old clipboard content goes even when the transcript is empty.
void PartyWindowController::copyTranscript() const {
  if (QClipboard* clipboard = QGuiApplication::clipboard()) {
    clipboard->clear();
    clipboard->setText(transcript());
  }
}

// Every showing takes a new generation, and the reload carries the one it was started for. Shown
// as 1, hidden as 2 and shown again as 3, a roster load begun under 1 finishes without a reload,
// and only the run holding 3 goes through.
void PartyWindowController::appeared() {
  const quint64 generation = ++generation_;
  // With either roster function missing, or the roster already loaded, the reload runs at once,
  // before appeared() returns.
  if (roster_.hasLoaded && roster_.load && !roster_.hasLoaded()) {
    // Whatever the load's outcome, the party reloads after it.
    auto* watcher = new QFutureWatcher<void>(this);
    // Connected before setFuture(), so that a future already finished is not missed. The watcher
    // deletes itself even when the reload turns out stale, and as a child it goes with the
    // controller if that ends first.
    connect(watcher, &QFutureWatcher<void>::finished, this, [this, watcher, generation] {
      watcher->deleteLater();
      reload(generation);
    });
    watcher->setFuture(roster_.load());
    return;
  }
  reload(generation);
}

// Starts no work and cancels none: a roster load under way runs on, but its generation no longer
// matches, so reload() returns early.
void PartyWindowController::disappeared() { ++generation_; }

void PartyWindowController::reload(quint64 generation) {
  if (generation != generation_ || !state_) return;
  state_->loadFormats();
  // With no current session only the formats are loaded, and reloaded() is still emitted; a stale
  // run emits nothing.
  if (const auto& session = state_->currentSessionId()) state_->loadParticipants(*session);
  emit reloaded();
}

}  // namespace kivo
