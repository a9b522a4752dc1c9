#pragma once
// The live rows of the store's own streams: each agent's reply as its text arrives, the replies
// that failed or stopped early (kept in their conversation past the next message, as stop lines),
// the tool calls whose sign-in still waits, and the note of a party where nobody is seated. The
// send path feeds it the streams' events and clears a conversation's rows when a message is sent;
// the reads of the sessions and threads take away the replies their answer holds; PartyState
// shows its rows.
#include <QString>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Party/State/PartyModels.h"
#include "Party/State/PartyRequestCards.h"
#include "Party/State/PartyStatePart.h"
#include "Services/Glue/Core/PartyEvent.h"
#include "base/time.hpp"

namespace kivo {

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

class PartyLiveReplies : public PartyStatePart {
 public:
  using PartyStatePart::PartyStatePart;

  // The live rows of the conversation the window shows, oldest first.
  std::vector<PartyLiveRow> rows() const;
  bool hasCallOutputs() const { return !callOutputs_.empty(); }
  // Brings in what the event of a stream started for the conversation `key` changed in its rows.
  void apply(const GlueService::PartyEvent& event, const QString& key);
  // A message is sent in the conversation: its replies go, but a failed or stopped one stays where
  // it was, and a call whose sign-in still waits keeps its row.
  void clear(const QString& key);
  // The note shown after the conversation's items until the next message is sent there.
  void setNote(const QString& key, const QString& note);
  // A read of a conversation covers the replies of its live key finished when it began: they go
  // when its answer is taken.
  void markFinishedRead(const QString& key);
  void dropFinished(const QString& key);

 private:
  struct LiveReply {
    QString agentId;
    QString agentName;
    QString text;
    std::optional<QString> error;
    // Why an answer that has text ended early (cut off, filtered, refused): told under its text.
    std::optional<QString> notice;
    bool retrying = false;  // the core is waiting to try the turn again; cleared by the next text
    bool waiting = false;   // with retrying: the turn waits for the seat's other turn to end
    QString retryReason;    // what failed, in the program's words
    bool done = false;
    bool read = false;  // done when a re-read of its conversation began: it goes with that read's answer
    // What the program does now without a card, by call id, as its row tells it (the latest last),
    // and the requests of its that wait for the user's answer.
    std::vector<std::pair<QString, QString>> working;
    std::set<QString> asking;
    // When the reply began: its rows keep this time, whenever the feed is drawn again.
    std::string startedAt = base::rfc3339_now();
  };
  // Replies that failed or ended early, kept in their conversation past the next message: each
  // with the number of stored items shown before it and a number that names its rows.
  struct KeptReply {
    LiveReply reply;
    size_t after = 0;
    uint64_t serial = 0;
  };
  // The outputs of the turns' tool calls, by live key: a call refused for a sign-in that waits
  // gets a row of its own in the feed (its prompt, address and Cancel) for as long as the wait
  // lasts, whichever agent made it. Only short outputs are kept, the newest few.
  struct CallOutput {
    QString agentId, agentName, toolName, callId, output;
    std::string at = base::rfc3339_now();
  };

  LiveReply& reply(const QString& key, const QString& agentId);
  static bool waitsFor(const CallOutput& call);

  std::map<QString, std::vector<LiveReply>> live_;
  std::map<QString, std::vector<KeptReply>> kept_;
  std::map<QString, std::vector<CallOutput>> callOutputs_;
  uint64_t keptSerial_ = 0;
  std::map<QString, QString> notes_;  // conversation key -> the note shown after its items
};

}  // namespace kivo
