#pragma once
// The private threads: whether the window shows the party or one seat's thread, that thread's
// messages, the workspaces found for the seats, and the reads of the thread shown, at once or on
// the read worker after a round. PartyState's view, toggle and return calls land here; the
// sessions leave the thread when the session changes, the seats when its seat goes, the send path
// and the reactions ask it what is shown.
#include <QString>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Party/State/PartyModels.h"
#include "Party/State/PartySessionList.h"
#include "Party/State/PartyStatePart.h"
#include "Widgets/Roster/AgentDetail/AgentConfig.h"

namespace kivo {

class PartyPrivateThreads : public PartyStatePart {
 public:
  using PartyStatePart::PartyStatePart;

  const PartyMode& mode() const { return mode_; }
  const std::vector<PartyMessage>& messages() const { return messages_; }
  std::optional<AgentConfig> agent() const;
  // The conversation key of live rows shown: the session, or the private thread of a seat.
  std::optional<QString> shownKey() const;

  // Reads again what the window shows: the current session, or the private thread.
  void refreshShown();
  void view(const QString& participantId, const QString& role);
  void toggle(const QString& participantId, const QString& role);
  void returnToParty();
  void leave();
  // The end of a round in a private thread re-reads it (see the definition).
  void readOffThread();

  // ---- Workspaces (cached until the session changes) ----
  std::optional<QString> workspaceId(const Participant& participant);
  // The workspace of the thread shown; none in the party.
  std::optional<QString> workspace();
  void forgetWorkspaces() { workspaceCache_.clear(); }
  void forgetWorkspace(const std::string& seatKey) { workspaceCache_.erase(seatKey); }

  // A local edit of the messages of the thread shown when it is the conversation: `edit` changes a
  // copy and says whether it did; then they are the thread's, and a read of it in flight is stale.
  void editMessages(const QString& conversationId, const std::function<bool(std::vector<PartyMessage>&)>& edit);

 private:
  // What a read of a seat's private thread brings: its workspace (none: the seat has no thread
  // yet), the workspace's participants and its items.
  struct Read {
    std::optional<std::string> workspace;
    std::vector<Participant> participants;
    std::vector<PartyMessage> messages;
  };
  // Core calls only, no store: it runs on a worker as well. `cachedWorkspace` spares the lookup of
  // the workspace in the session.
  static Read read(const std::optional<std::string>& cachedWorkspace, const std::optional<std::string>& sessionId,
                   const std::string& seatKey);
  // The workspace of a seat's private thread in a session, by its title (core calls only: it runs
  // on a worker as well).
  static std::optional<std::string> findWorkspace(const std::string& sessionId, const std::string& seatKey);
  void apply(const std::string& seatKey, const Read& read);
  std::optional<std::string> cachedWorkspace(const std::string& seatKey) const;
  void setMode(PartyMode mode);
  void setMessages(std::vector<PartyMessage> messages);

  PartyMode mode_;
  std::vector<PartyMessage> messages_;
  std::map<std::string, std::string> workspaceCache_;
  PartyOffThreadReads reads_;
};

}  // namespace kivo
