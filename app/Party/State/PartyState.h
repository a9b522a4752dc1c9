#pragma once
// The party store: the user's party sessions, which one is current, the party format and its
// roles, who sits in which seat of the current session, and whether the window shows the party or
// a private thread with one seat. Everything is read from the core through the facade, on the GUI
// thread, synchronously, but the session's re-read after a stream's event (the whole conversation)
// runs on a worker of its own; a failed core call is one "[PartyState] " line and no change.
//
// Sessions are listed eagerly but their messages lazily: a load reads the messages (with their
// attachments and reaction summaries) of the current session only and marks the others unloaded;
// a session's messages are read when it becomes current.
#include <QObject>
#include <QSet>
#include <QString>
#include <QThreadPool>
#include <QVariant>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Party/State/PartyListModels.h"
#include "Party/State/PartyLiveReplies.h"
#include "Party/State/PartyModels.h"
#include "Party/State/PartyPrivateThreads.h"
#include "Party/State/PartyReactions.h"
#include "Party/State/PartyRequestCards.h"
#include "Party/State/PartySeats.h"
#include "Party/State/PartySendPath.h"
#include "Party/State/PartySessionList.h"
#include "Services/Glue/Core/Conversations.h"
#include "Services/Glue/Core/PartyEvent.h"
#include "Services/Glue/Core/PartyFormats.h"
#include "Widgets/Roster/AgentDetail/AgentConfig.h"

class QJSEngine;
class QQmlEngine;

namespace kivo {

// What the store reads outside the core: the roster's agents and the stored default format.
struct PartyEnvironment {
  std::function<QList<AgentConfig>()> agents;
  std::function<QString()> defaultFormatId;
  std::function<void(const QString&)> setDefaultFormatId;
  // Read every listed session's messages at load, not the current one's only: the reference the
  // lazy load is measured against. Views see the same either way.
  bool readAllSessions = false;
};

class PartyState : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON
  Q_PROPERTY(kivo::PartyMode mode READ mode NOTIFY modeChanged)
  Q_PROPERTY(QVariant currentSessionId READ currentSessionIdValue NOTIFY currentSessionIdChanged)
  Q_PROPERTY(kivo::PartySessionListModel* sessions READ sessionsModel CONSTANT)
  Q_PROPERTY(kivo::PartySessionFilter* pinnedSessions READ pinnedSessionsModel CONSTANT)
  Q_PROPERTY(kivo::PartySessionFilter* unpinnedSessions READ unpinnedSessionsModel CONSTANT)
  Q_PROPERTY(kivo::PartyMessageListModel* currentMessages READ currentMessagesModel CONSTANT)
  Q_PROPERTY(QVariantList availableFormats READ availableFormatsValue NOTIFY availableFormatsChanged)
  Q_PROPERTY(QString selectedFormatId READ selectedFormatId NOTIFY selectedFormatChanged)
  Q_PROPERTY(QVariantList currentFormatRoles READ currentFormatRolesValue NOTIFY currentFormatRolesChanged)
  Q_PROPERTY(QVariantMap agentsByRole READ agentsByRoleValue NOTIFY agentsByRoleChanged)
  // The requests for permission of the harness programs in the conversation shown, oldest first:
  // {approvalId, agentName, toolName, description, command, path, otherPaths, host, reason, diff,
  // choices, choiceLabels (their words, in the program's terms), rule, unexpressed, deadlineMs (the
  // wall-clock time the request is refused at, 0 when decided at once), decision, decidedBy}.
  Q_PROPERTY(QVariantList approvalCards READ approvalCardsValue NOTIFY approvalCardsChanged)
  // Whether a round (or a private invocation) of the conversation shown runs, and whether its stop
  // was asked for and has not ended it yet.
  Q_PROPERTY(bool roundRunning READ roundRunning NOTIFY roundRunningChanged)
  Q_PROPERTY(bool roundStopping READ roundStopping NOTIFY roundRunningChanged)
  // While a seat's private thread is shown: how many requests wait in the session's party, and
  // whether the party's round runs (stopPartyRound stops it from there). 0 and false in the party.
  Q_PROPERTY(int partyRequestsWaiting READ partyRequestsWaiting NOTIFY approvalCardsChanged)
  Q_PROPERTY(bool partyRoundRunning READ partyRoundRunning NOTIFY roundRunningChanged)

 public:
  using Participant = GlueService::ConversationParticipant;

  // Loads the sessions and the formats before it returns.
  explicit PartyState(PartyEnvironment environment, QObject* parent = nullptr);
  // The application's store (the roster store's agents, the stored settings), made on first use
  // on the GUI thread.
  static PartyState& shared();
  static PartyState* create(QQmlEngine*, QJSEngine*);

  // ---- Published state ----
  const PartyMode& mode() const { return threads_.mode(); }
  const std::optional<GlueService::Format>& selectedFormat() const { return seats_.selectedFormat(); }
  const std::vector<GlueService::Format>& availableFormats() const { return seats_.availableFormats(); }
  const std::vector<GlueService::FormatRole>& currentFormatRoles() const { return seats_.currentFormatRoles(); }
  const std::map<QString, std::vector<PartySeat>>& agentsByRole() const { return seats_.agentsByRole(); }
  const std::optional<QString>& currentSessionId() const { return sessions_.currentId(); }
  const std::vector<PartySession>& sessions() const { return sessions_.list(); }
  const std::vector<PartyMessage>& privateThreadMessages() const { return threads_.messages(); }
  const std::map<QString, AgentConfig>& agentsByParticipantId() const { return seats_.agentsByParticipantId(); }
  const std::optional<QString>& selfParticipantId() const { return seats_.selfParticipantId(); }
  // Whether the session's messages were read since it was listed (a current session always is).
  bool isLoaded(const QString& sessionId) const { return sessions_.isLoaded(sessionId); }

  PartySessionListModel* sessionsModel() { return &sessionsModel_; }
  PartySessionFilter* pinnedSessionsModel() { return &pinned_; }
  PartySessionFilter* unpinnedSessionsModel() { return &unpinned_; }
  PartyMessageListModel* currentMessagesModel() { return &currentMessages_; }

  // ---- Derived ----
  // The live rows of the conversation the window shows, oldest first.
  std::vector<PartyLiveRow> liveRows() const;
  // The ids of the shown posts that wait for the answers to an earlier one, which still run.
  QSet<QString> waitingPosts() const;
  std::optional<PartySession> currentSession() const;
  std::vector<PartyMessage> currentMessages() const;
  std::optional<AgentConfig> privateThreadAgent() const;
  std::vector<PartySession> pinnedSessions() const;
  std::vector<PartySession> unpinnedSessions() const;

  // ---- Loading ----
  // Empties the caches and lists the sessions again; the first becomes current. When that is
  // another session than before, an open private thread is left.
  Q_INVOKABLE void refresh();
  void loadFormats();
  void selectFormat(const GlueService::Format& format);
  Q_INVOKABLE void selectFormat(const QString& formatId);
  void loadParticipants(const QString& conversationId);
  bool isSingleSlotRole(const QString& role) const;

  // ---- Lookups (answers are cached until the session changes) ----
  std::optional<Participant> conversationParticipant(const QString& agentId, const QString& role);
  std::optional<Participant> participant(const QString& participantId);
  std::optional<QString> workspaceId(const Participant& participant);
  std::optional<AgentConfig> agentForParticipant(const Participant& participant) const;
  static AgentConfig effectiveConfig(const AgentConfig& base, const std::optional<QString>& overrides);
  // The participant cache by seat key ("<participant id>:<role>"): what a seat's editor wrote last.
  std::optional<Participant> cachedParticipant(const std::string& cacheKey) const;
  void cacheParticipant(const Participant& participant) { seats_.cacheParticipant(participant); }

  // ---- Sessions ----
  Q_INVOKABLE void selectSession(const QString& sessionId);
  Q_INVOKABLE void startNewSession();
  Q_INVOKABLE void archiveSession(const QString& sessionId);
  // Flips the pin of the session as the caller saw it (`wasPinned`), not as the store holds it.
  Q_INVOKABLE void togglePinned(const QString& sessionId, bool wasPinned);
  Q_INVOKABLE void renameSession(const QString& sessionId, const QString& title);

  // ---- What the window shows ----
  Q_INVOKABLE void refreshMessages();
  Q_INVOKABLE void viewPrivateThread(const QString& participantId, const QString& role);
  Q_INVOKABLE void togglePrivateThread(const QString& participantId, const QString& role);
  Q_INVOKABLE void returnToParty();

  // ---- Sending, stream events, deleting ----
  // Trims the text and sends it to the party, or in a private thread to its agent; a blank text
  // sends nothing (with attachments, not silently). A null attachments text is none.
  Q_INVOKABLE void sendMessage(const QString& content, const QString& attachmentsJson = QString());
  void sendToAgent(const AgentConfig& agent, const Participant& participant, const QString& content,
                   const std::optional<QString>& attachmentsJson);
  // Logs the event and brings in what it changed. Re-reads of messages are queued: one asked for
  // while one is queued and not yet run adds nothing, and the queued one reads the state it finds;
  // one asked for while a read of its target runs on the worker is one more read after it.
  // `liveKey`: the conversation whose live rows the event feeds (the one the stream was started
  // for); none: no live rows.
  void handlePartyEvent(const GlueService::PartyEvent& event, const std::optional<QString>& liveKey = std::nullopt);

  // ---- Stopping ----
  // Stops what runs in the conversation shown: the core interrupts every program in the round and
  // cancels its model turns, and the session gets a line naming who was stopped. Leaving a session
  // (another one selected, a new one started, archiving it) and clearing the party stop its
  // streams too.
  Q_INVOKABLE void stopRound();
  bool roundRunning() const;
  bool roundStopping() const;
  Q_INVOKABLE void stopPartyRound();
  bool partyRoundRunning() const;
  int partyRequestsWaiting() const;
  // The worker rounds and private invocations start on, one at a time in the order sent (tests
  // wait on it).
  QThreadPool& sendPool() { return sendPool_; }
  // The worker the end of a round re-reads the conversation on, one read at a time (tests wait on
  // it).
  QThreadPool& readPool() { return readPool_; }
  Q_INVOKABLE void deleteMessage(const QString& messageId);

  // ---- Seats, roles and the moderator ----
  std::optional<PartySeat> moderatorSeat() const;
  std::optional<AgentConfig> moderator() const;
  std::vector<AgentConfig> seatedAgents() const;
  std::vector<PartySeat> seats(const QString& role) const;
  std::vector<AgentConfig> agents(const QString& role) const;
  bool isSeated(const AgentConfig& agent) const;
  std::optional<QString> selectedParticipantId(const QString& role) const;
  std::optional<QString> selectedParticipantAgentId() const;
  std::optional<QString> selectedModeratorAgentId() const;
  static std::optional<QString> agentId(const Participant& participant);
  // Seats the agent in the role. In a role the format gives one seat, the new seat is made first
  // and the old one removed after it; when that removal fails the new seat goes again, so the role
  // keeps exactly its old seat.
  void assignAgentToRole(const AgentConfig& agent, const QString& role);
  Q_INVOKABLE void removeAgentFromRole(const QString& participantId, const QString& role);
  void seatAgent(const AgentConfig& agent) { assignAgentToRole(agent, QStringLiteral("participant")); }
  void addAgent(const AgentConfig& agent, const QString& role) { assignAgentToRole(agent, role); }
  void setModerator(const AgentConfig& agent) { assignAgentToRole(agent, QStringLiteral("moderator")); }
  void removeAgent(const QString& participantId, const QString& role) { removeAgentFromRole(participantId, role); }
  void unseatAgent(const AgentConfig& agent);
  Q_INVOKABLE void removeModerator();
  Q_INVOKABLE void refreshSeatedAgents();
  Q_INVOKABLE void clearParty();

  // ---- Reactions ----
  void toggleReaction(const PartyMessage& message, const QString& emoji);
  Q_INVOKABLE void toggleReaction(const QString& messageId, const QString& emoji);
  void applyReactionAdded(const std::string& sessionId, const std::string& messageId,
                          const std::string& reactorParticipantId, const std::string& emoji);
  void applyReactionRemoved(const std::string& sessionId, const std::string& messageId,
                            const std::string& reactorParticipantId, const std::string& emoji);

  // ---- Requests for permission ----
  // The user's answer to a card ("allow_once", "allow_always", "deny"); an answer the core no
  // longer waits for marks the card with why.
  Q_INVOKABLE void answerApproval(const QString& approvalId, const QString& decision);
  QVariantList approvalCardsValue() const;

  // For QML.
  QVariant currentSessionIdValue() const;
  QVariantList availableFormatsValue() const;
  QString selectedFormatId() const;
  QVariantList currentFormatRolesValue() const;
  QVariantMap agentsByRoleValue() const;

 signals:
  void modeChanged();
  void selectedFormatChanged();
  void availableFormatsChanged();
  void currentFormatRolesChanged();
  void agentsByRoleChanged();
  void currentSessionIdChanged();
  void sessionsChanged();
  void privateThreadMessagesChanged();
  void agentsByParticipantIdChanged();
  void liveRowsChanged();
  void approvalCardsChanged();
  void roundRunningChanged();

 private:
  // The parts behind the store, one per concern; each reaches the others and the store's
  // published state through it.
  friend class PartySessionList;
  friend class PartyPrivateThreads;
  friend class PartySendPath;
  friend class PartyLiveReplies;
  friend class PartyRequestCards;
  friend class PartySeats;
  friend class PartyReactions;

  // Every public operation runs inside one of these: the item models and the session list's signal
  // follow once, when the outermost operation ends, so a view sees the operation's result only and
  // a row that did not change keeps its state.
  class Publish {
   public:
    explicit Publish(PartyState& store);
    ~Publish();
    Publish(const Publish&) = delete;
    Publish& operator=(const Publish&) = delete;

   private:
    PartyState& store_;
  };

  PartyEnvironment env_;
  int publishDepth_ = 0;
  PartySeats seats_{*this};
  PartySessionList sessions_{*this};
  PartyPrivateThreads threads_{*this};
  PartyLiveReplies live_{*this};
  PartyRequestCards cards_{*this};
  PartySendPath send_{*this};
  PartyReactions reactions_{*this};

  PartySessionListModel sessionsModel_;
  PartySessionFilter pinned_{&sessionsModel_, true};
  PartySessionFilter unpinned_{&sessionsModel_, false};
  PartyMessageListModel currentMessages_;
  // Last: destroyed first, they wait for a start or a read under way while the store is still whole.
  QThreadPool readPool_;
  QThreadPool sendPool_;
};

}  // namespace kivo
