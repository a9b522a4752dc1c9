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
#include <QString>
#include <QThreadPool>
#include <QVariant>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Party/State/PartyListModels.h"
#include "base/time.hpp"
#include "Party/State/PartyModels.h"
#include "Services/Glue/Core/Conversations.h"
#include "Services/Glue/Core/PartyEvent.h"
#include "Services/Glue/Core/PartyFormats.h"
#include "Services/Glue/Qt/StreamRegistry.h"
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

// What the conversation shows beside the stored items while the store's own streams run: an
// agent's reply as its text arrives (labelled with the agent's name from its turn's first event),
// an agent's failed turn with the core's reason, and a note when a message reaches a party where
// nobody is seated. A reply goes once the stored items are read again after its turn; a failure
// and a note stay until the next message is sent in that conversation.
struct PartyLiveRow {
  PartyMessage message;
  QString senderName;
  // A row kept from an earlier turn stands after this many of its conversation's stored items,
  // where it was when the next message was sent; none: after all of them.
  std::optional<size_t> after;
  bool operator==(const PartyLiveRow&) const = default;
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

 public:
  using Participant = GlueService::ConversationParticipant;

  // Loads the sessions and the formats before it returns.
  explicit PartyState(PartyEnvironment environment, QObject* parent = nullptr);
  // The application's store (the roster store's agents, the stored settings), made on first use
  // on the GUI thread.
  static PartyState& shared();
  static PartyState* create(QQmlEngine*, QJSEngine*);

  // ---- Published state ----
  const PartyMode& mode() const { return mode_; }
  const std::optional<GlueService::Format>& selectedFormat() const { return selectedFormat_; }
  const std::vector<GlueService::Format>& availableFormats() const { return availableFormats_; }
  const std::vector<GlueService::FormatRole>& currentFormatRoles() const { return currentFormatRoles_; }
  const std::map<QString, std::vector<PartySeat>>& agentsByRole() const { return agentsByRole_; }
  const std::optional<QString>& currentSessionId() const { return currentSessionId_; }
  const std::vector<PartySession>& sessions() const { return sessions_; }
  const std::vector<PartyMessage>& privateThreadMessages() const { return privateThreadMessages_; }
  const std::map<QString, AgentConfig>& agentsByParticipantId() const { return agentsByParticipantId_; }
  const std::optional<QString>& selfParticipantId() const { return selfParticipantId_; }
  // Whether the session's messages were read since it was listed (a current session always is).
  bool isLoaded(const QString& sessionId) const { return loaded_.contains(sessionId); }

  PartySessionListModel* sessionsModel() { return &sessionsModel_; }
  PartySessionFilter* pinnedSessionsModel() { return &pinned_; }
  PartySessionFilter* unpinnedSessionsModel() { return &unpinned_; }
  PartyMessageListModel* currentMessagesModel() { return &currentMessages_; }

  // ---- Derived ----
  // The live rows of the conversation the window shows, oldest first.
  std::vector<PartyLiveRow> liveRows() const;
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
  void loadFormatRoles();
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
  void cacheParticipant(const Participant& participant) { participantCache_[participant.cacheKey()] = participant; }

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
  // Makes sure a session is current (creating one first when none is); whether one is.
  bool ensureSession();
  void sendToParty(const QString& content, const std::optional<QString>& attachmentsJson);
  void sendToAgent(const AgentConfig& agent, const Participant& participant, const QString& content,
                   const std::optional<QString>& attachmentsJson);
  // Logs the event and brings in what it changed. Re-reads of messages are queued: one asked for
  // while one is queued and not yet run adds nothing, and the queued one reads the state it finds;
  // one asked for while a read of its target runs on the worker is one more read after it.
  // `liveKey`: the conversation whose live rows the event feeds (the one the stream was started
  // for); none: no live rows.
  void handlePartyEvent(const GlueService::PartyEvent& event, const std::optional<QString>& liveKey = std::nullopt);
  // The handler a stream gets: it holds the store weakly and hands each event to handlePartyEvent
  // in a queued call on the store's thread, after the delivering call has returned.
  // `serial` names the store's own stream it feeds (its end is noted when its terminal event is
  // handled); 0: none.
  GlueService::PartyEventHandler streamHandler(const std::optional<QString>& liveKey = std::nullopt, uint64_t serial = 0);

  // ---- Stopping ----
  // Stops what runs in the conversation shown: the core interrupts every program in the round and
  // cancels its model turns, and the session gets a line naming who was stopped. Leaving a session
  // (another one selected, a new one started, archiving it) and clearing the party stop its
  // streams too.
  Q_INVOKABLE void stopRound();
  bool roundRunning() const;
  bool roundStopping() const;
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
  QVariant currentSessionIdValue() const { return currentSessionId_ ? QVariant(*currentSessionId_) : QVariant(); }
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
  class Publish;
  friend class Publish;
  void loadSessions();
  static std::vector<PartyMessage> readPartyMessages(const std::string& conversationId,
                                                     const std::optional<std::string>& self);
  std::optional<std::string> selfParticipantIdFor(const QString& conversationId);
  std::map<QString, AgentConfig> participantAgentLookup(const std::vector<Participant>& participants) const;
  std::map<QString, AgentConfig> agentsById() const;
  void refreshPartySessionMessages();
  // Reads the session's messages into its entry (the first with that id) and marks it loaded.
  void readSessionMessages(const QString& sessionId);
  void readSessionMessagesOffThread(const QString& sessionId);
  // What a read of a seat's private thread brings: its workspace (none: the seat has no thread
  // yet), the workspace's participants and its items.
  struct PrivateRead {
    std::optional<std::string> workspace;
    std::vector<Participant> participants;
    std::vector<PartyMessage> messages;
  };
  // Core calls only, no store: it runs on a worker as well. `cachedWorkspace` spares the lookup of
  // the workspace in the session.
  static PrivateRead readPrivateThread(const std::optional<std::string>& cachedWorkspace,
                                       const std::optional<std::string>& sessionId, const std::string& seatKey);
  void applyPrivateThread(const std::string& seatKey, const PrivateRead& read);
  std::optional<std::string> cachedWorkspace(const std::string& seatKey) const;
  void readPrivateThreadOffThread();
  void setSessionMessages(const QString& sessionId, std::vector<PartyMessage> messages);
  PartySession* findSession(const QString& id);
  void leavePrivateThread();
  // Puts a new session at the front and makes it current; none when the core made or gave none.
  std::optional<QString> createSessionAtFront();
  void queueReread(bool partySession, bool shown);
  // Removes the seat in the core and everywhere it is kept; the core's answer (true when there
  // was no such seat in that role).
  bool removeSeat(const QString& participantId, const QString& role);
  void runRereads();
  std::optional<QString> privateWorkspace();
  void updateReactionBuckets(const std::string& sessionId, const std::string& messageId,
                             const std::function<void(PartyMessage::Reactions&)>& update);

  // The conversation key of live rows: the session, or the private thread of a seat.
  std::optional<QString> shownLiveKey() const;
  struct LiveReply {
    QString agentId;
    QString agentName;
    QString text;
    std::optional<QString> error;
    // Why an answer that has text ended early (cut off, filtered, refused): told under its text.
    std::optional<QString> notice;
    bool retrying = false;  // the core is waiting to try the turn again; cleared by the next text
    QString retryReason;    // what failed, in the program's words
    bool done = false;
    bool read = false;  // done when a re-read of its conversation began: it goes with that read's answer
    // When the reply began: its rows keep this time, whenever the feed is drawn again.
    std::string startedAt = base::rfc3339_now();
  };
  LiveReply& liveReply(const QString& key, const QString& agentId);
  void applyLiveEvent(const GlueService::PartyEvent& event, const QString& key);
  void clearLive(const QString& key);
  // A read of a conversation covers the replies of its live key finished when it began: they go
  // when its answer is taken.
  void markFinishedRepliesRead(const QString& key);
  void dropFinishedReplies(const QString& key);

  void setMode(PartyMode mode);
  void setCurrentSessionId(std::optional<QString> id);
  void setPrivateThreadMessages(std::vector<PartyMessage> messages);
  void setSeats(std::map<QString, std::vector<PartySeat>> byRole, std::map<QString, AgentConfig> byParticipant);
  void setAgentsByParticipantId(std::map<QString, AgentConfig> byParticipant);
  // Runs `start` (a stream's start in the core, its handle the answer) on the send worker; a
  // refused start is logged on the store's thread as `failure` and the core's reason. `serial`
  // names the stream in `running_` (see nextStream).
  void startStream(const QString& failure, uint64_t serial, std::function<uint64_t()> start);
  // A stream the store starts: noted as running in the conversation `key` of the session until
  // its terminal event is handled.
  uint64_t nextStream(const QString& key, const QString& sessionId);
  void streamStarted(uint64_t serial, uint64_t handle);
  void streamEnded(uint64_t serial, bool reread = true);
  void stopStreams(const std::function<bool(const QString& key, const QString& sessionId)>& which);
  // `leaving`: the user leaves the session, which its round's line says.
  void stopSessionStreams(const std::optional<QString>& sessionId, bool leaving = false);
  static void log(const QString& text);

  PartyEnvironment env_;
  PartyMode mode_;
  std::optional<GlueService::Format> selectedFormat_;
  std::vector<GlueService::Format> availableFormats_;
  std::vector<GlueService::FormatRole> currentFormatRoles_;
  std::map<QString, std::vector<PartySeat>> agentsByRole_;
  std::optional<QString> currentSessionId_;
  std::vector<PartySession> sessions_;
  std::vector<PartyMessage> privateThreadMessages_;
  std::map<QString, AgentConfig> agentsByParticipantId_;
  std::map<std::string, std::string> workspaceCache_;
  std::map<std::string, Participant> participantCache_;
  std::optional<QString> selfParticipantId_;
  std::set<QString> loaded_;
  std::map<QString, std::vector<LiveReply>> live_;
  // Replies that failed or ended early, kept in their conversation past the next message: each
  // with the number of stored items shown before it and a number that names its rows.
  struct KeptReply {
    LiveReply reply;
    size_t after = 0;
    uint64_t serial = 0;
  };
  std::map<QString, std::vector<KeptReply>> kept_;
  // The outputs of the turns' tool calls, by live key: a call refused for a sign-in that waits
  // gets a row of its own in the feed (its prompt, address and Cancel) for as long as the wait
  // lasts, whichever agent made it. Only short outputs are kept, the newest few.
  struct CallOutput {
    QString agentId, agentName, toolName, callId, output;
    std::string at = base::rfc3339_now();
  };
  std::map<QString, std::vector<CallOutput>> callOutputs_;
  bool waitsFor(const CallOutput& call) const;
  uint64_t keptSerial_ = 0;
  std::map<QString, QString> liveNotes_;  // conversation key -> the note shown after its items
  struct ApprovalCard {
    QString key;  // the live key of the conversation it belongs to
    QString approvalId, agentName, toolName, description, command, path, host, reason, diff, rule, alwaysCovers;
    QStringList otherPaths, choices, choiceLabels, unexpressed;
    qint64 deadlineMs = 0;
    QString decision, decidedBy, failure;
  };
  std::vector<ApprovalCard> approvals_;
  struct RunningStream {
    uint64_t serial = 0;
    QString key;        // the live key of its conversation
    QString sessionId;  // the session it runs in
    uint64_t handle = 0;  // 0 while its start runs on the send worker
    bool stopAsked = false;
  };
  std::vector<RunningStream> running_;
  uint64_t streamSerial_ = 0;
  int publishDepth_ = 0;
  bool partyReadQueued_ = false;  // the current session's messages
  bool shownReadQueued_ = false;  // what the window shows (the party or the private thread)
  bool sessionsDirty_ = false;  // the session list changed since the models last followed
  // The reads of one target (the session's messages, or the private thread shown): a read on the
  // worker is taken only while its generation is the newest, which any later read (on either
  // thread) or a local edit of what it reads bumps. One runs on the worker at a time; what is asked
  // for meanwhile becomes one more read once it lands.
  struct OffThreadReads {
    uint64_t generation = 0;
    bool inFlight = false;
    bool again = false;
    QString target;  // of the read in flight: the session, or the seat's key
    // A local edit of `target`'s conversation: the read in flight began before it, so its answer
    // is stale and one more read follows it.
    void supersede(const QString& edited) {
      if (!inFlight || edited != target) return;
      ++generation;
      again = true;
    }
  };
  OffThreadReads sessionReads_;
  OffThreadReads privateReads_;

  PartySessionListModel sessionsModel_;
  PartySessionFilter pinned_{&sessionsModel_, true};
  PartySessionFilter unpinned_{&sessionsModel_, false};
  PartyMessageListModel currentMessages_;
  // Last: destroyed first, they wait for a start or a read under way while the store is still whole.
  QThreadPool readPool_;
  QThreadPool sendPool_;
};

}  // namespace kivo
