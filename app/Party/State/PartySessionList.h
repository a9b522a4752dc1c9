#pragma once
// The party's sessions: the list (as the core orders it), which one is current, whose messages
// were read, and the reads of a session's messages, at once or on the read worker after a round.
// PartyState's session calls (load, select, new, pin, rename, archive) land here; the send path,
// the seats and the reactions reach the current session and its messages through it.
#include <QString>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Party/State/PartyModels.h"
#include "Party/State/PartyStatePart.h"

namespace kivo {

// The reads of one target (the session's messages, or the private thread shown): a read on the
// worker is taken only while its generation is the newest, which any later read (on either
// thread) or a local edit of what it reads bumps. One runs on the worker at a time; what is asked
// for meanwhile becomes one more read once it lands.
struct PartyOffThreadReads {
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

class PartySessionList : public PartyStatePart {
 public:
  using PartyStatePart::PartyStatePart;

  const std::optional<QString>& currentId() const { return currentId_; }
  const std::vector<PartySession>& list() const { return sessions_; }
  bool isLoaded(const QString& sessionId) const { return loaded_.contains(sessionId); }
  std::optional<PartySession> current() const;
  // The current session's messages; none without one.
  std::vector<PartyMessage> currentMessages() const;
  std::vector<PartySession> pinned() const;
  std::vector<PartySession> unpinned() const;
  // Whether the list changed since the models last followed it; asking clears it.
  bool takeChanged() { return std::exchange(changed_, false); }

  // ---- Loading ----
  // Empties the caches and lists the sessions again (see PartyState::refresh).
  void refresh();
  void load();
  // Reads the session's messages into its entry (the first with that id) and marks it loaded.
  void readMessages(const QString& sessionId);
  void readMessagesOffThread(const QString& sessionId);
  void readCurrentMessages();
  // The messages of a conversation with their attachments and the reactions as `self` sees them.
  // Core calls only, no store: it runs on a worker as well.
  static std::vector<PartyMessage> readConversation(const std::string& conversationId,
                                                    const std::optional<std::string>& self);

  // ---- Sessions ----
  void select(const QString& sessionId);
  void startNew();
  void archive(const QString& sessionId);
  void togglePinned(const QString& sessionId, bool wasPinned);
  void rename(const QString& sessionId, const QString& title);
  // Makes sure a session is current (creating one first when none is); whether one is.
  bool ensure();
  // A local edit of the session's messages: `edit` changes a copy of them and says whether it
  // did; then they are the session's, and a read of them in flight is stale. False when the
  // session is not listed or nothing changed.
  bool editMessages(const QString& sessionId, const std::function<bool(std::vector<PartyMessage>&)>& edit);

 private:
  PartySession* find(const QString& id);
  void setCurrentId(std::optional<QString> id);
  void setMessages(const QString& sessionId, std::vector<PartyMessage> messages);
  // Puts a new session at the front and makes it current; none when the core made or gave none.
  std::optional<QString> createAtFront();
  // Forgets what was looked up in the session left: its participants and its seats' workspaces.
  void forgetLookups();

  std::optional<QString> currentId_;
  std::vector<PartySession> sessions_;
  std::set<QString> loaded_;
  bool changed_ = false;
  PartyOffThreadReads reads_;
};

}  // namespace kivo
