#pragma once
// The send path and its streams: a message sent to the party or, in a private thread, to its
// agent; the streams the store starts (on the send worker, one at a time in the order sent), which
// of them run in which conversation, and their stop; each event they deliver, handed to the live
// rows, the request cards and the reads it calls for. PartyState's send, stop and delete calls
// land here; the sessions and the seats stop a session's streams when it is left or cleared, the
// reactions hand it the event of a toggle.
#include <QSet>
#include <QString>
#include <functional>
#include <optional>
#include <set>
#include <vector>

#include "Party/State/PartyStatePart.h"
#include "Services/Glue/Core/PartyEvent.h"
#include "Services/Glue/Qt/StreamRegistry.h"
#include "Widgets/Roster/AgentDetail/AgentConfig.h"

namespace kivo {

class PartySendPath : public PartyStatePart {
 public:
  using PartyStatePart::PartyStatePart;

  // ---- Sending, stream events, deleting (see PartyState) ----
  void sendMessage(const QString& content, const QString& attachmentsJson);
  void sendToParty(const QString& content, const std::optional<QString>& attachmentsJson);
  void sendToAgent(const AgentConfig& agent, const Participant& participant, const QString& content,
                   const std::optional<QString>& attachmentsJson);
  void handleEvent(const GlueService::PartyEvent& event, const std::optional<QString>& liveKey);
  // The handler a stream gets: it holds the store weakly and hands each event to handleEvent (through
  // the store) in a queued call on the store's thread, after the delivering call has returned.
  // `serial` names the store's own stream it feeds (its end is noted when its terminal event is
  // handled); 0: none.
  GlueService::PartyEventHandler streamHandler(const std::optional<QString>& liveKey, uint64_t serial);
  void deleteMessage(const QString& messageId);

  // ---- Stopping ----
  void stopRound();
  bool roundRunning() const;
  bool roundStopping() const;
  // The round of the session's party, from a private thread shown.
  void stopPartyRound();
  bool partyRoundRunning() const;
  // `leaving`: the user leaves the session, which its round's line says.
  void stopSessionStreams(const std::optional<QString>& sessionId, bool leaving = false);
  // The shown posts sent to the party while the streams of earlier posts there still run: the
  // core has queued them for the next wave. Each is the newest unclaimed user message of its text.
  QSet<QString> waitingPosts() const;

 private:
  // A stream the store starts: noted as running in the conversation `key` of the session until
  // its terminal event is handled.
  struct RunningStream {
    uint64_t serial = 0;
    QString key;        // the live key of its conversation
    QString sessionId;  // the session it runs in
    uint64_t handle = 0;  // 0 while its start runs on the send worker
    bool stopAsked = false;
    QString post;  // the text sent to the party; empty for a private invocation
  };
  // Whether an earlier stream of the same conversation still runs: the core runs this one's post
  // in the wave after the one under way.
  bool waitsForAnEarlier(const RunningStream& stream) const;
  // Runs `start` (a stream's start in the core, its handle the answer) on the send worker; a
  // refused start is logged on the store's thread as `failure` and the core's reason. `serial`
  // names the stream in `running_` (see nextStream).
  void startStream(const QString& failure, uint64_t serial, std::function<uint64_t()> start);
  uint64_t nextStream(const QString& key, const QString& sessionId, const QString& post = {});
  void streamStarted(uint64_t serial, uint64_t handle);
  void streamEnded(uint64_t serial, bool reread = true);
  // `spared`: streams left running whatever `which` says.
  void stopStreams(const std::function<bool(const QString& key, const QString& sessionId)>& which, const std::set<uint64_t>& spared = {});
  void queueReread(bool partySession, bool shown);
  void runRereads();

  std::vector<RunningStream> running_;
  uint64_t streamSerial_ = 0;
  bool partyReadQueued_ = false;  // the current session's messages
  bool shownReadQueued_ = false;  // what the window shows (the party or the private thread)
};

}  // namespace kivo
