#pragma once
// The seats and roles of the current session: the party formats and the roles of the one chosen,
// who sits in which seat (by role, and which agent each participant is), the user's own
// participant, and the participant records looked up so far. PartyState's seat, role and format
// calls land here; the sessions load the seats of the session they make current, the private
// threads and the send path look up a seat's participant and agent.
#include <QString>
#include <QVariant>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Party/State/PartyModels.h"
#include "Party/State/PartyStatePart.h"
#include "Services/Glue/Core/PartyFormats.h"
#include "Widgets/Roster/AgentDetail/AgentConfig.h"

namespace kivo {

class PartySeats : public PartyStatePart {
 public:
  using PartyStatePart::PartyStatePart;

  const std::optional<GlueService::Format>& selectedFormat() const { return selectedFormat_; }
  const std::vector<GlueService::Format>& availableFormats() const { return availableFormats_; }
  const std::vector<GlueService::FormatRole>& currentFormatRoles() const { return currentFormatRoles_; }
  const std::map<QString, std::vector<PartySeat>>& agentsByRole() const { return agentsByRole_; }
  const std::map<QString, AgentConfig>& agentsByParticipantId() const { return agentsByParticipantId_; }
  const std::optional<QString>& selfParticipantId() const { return selfParticipantId_; }

  // ---- Formats and roles ----
  void loadFormats();
  void loadFormatRoles();
  void selectFormat(const GlueService::Format& format);
  void selectFormat(const QString& formatId);
  bool isSingleSlotRole(const QString& role) const;
  QVariantList availableFormatsValue() const;
  QString selectedFormatId() const;
  QVariantList currentFormatRolesValue() const;

  // ---- Who sits where ----
  void loadParticipants(const QString& conversationId);
  void setSeats(std::map<QString, std::vector<PartySeat>> byRole, std::map<QString, AgentConfig> byParticipant);
  void setAgentsByParticipantId(std::map<QString, AgentConfig> byParticipant);
  void forgetSelf() { selfParticipantId_.reset(); }
  // The user's participant in the conversation: the current session's as loaded, another's read.
  std::optional<std::string> selfParticipantIdFor(const QString& conversationId);
  QVariantMap agentsByRoleValue() const;

  // ---- Lookups (answers are cached until the session changes) ----
  std::optional<Participant> conversationParticipant(const QString& agentId, const QString& role);
  std::optional<Participant> participant(const QString& participantId);
  std::optional<Participant> cachedParticipant(const std::string& cacheKey) const;
  void cacheParticipant(const Participant& participant) { participantCache_[participant.cacheKey()] = participant; }
  void forgetParticipants() { participantCache_.clear(); }
  std::optional<AgentConfig> agentForParticipant(const Participant& participant) const;
  std::map<QString, AgentConfig> participantAgentLookup(const std::vector<Participant>& participants) const;
  std::map<QString, AgentConfig> agentsById() const;

  // ---- Seating ----
  // In a role the format gives one seat, the new seat is made first and the old one removed after
  // it; when that removal fails the new seat goes again, so the role keeps exactly its old seat.
  void assignAgentToRole(const AgentConfig& agent, const QString& role);
  void removeAgentFromRole(const QString& participantId, const QString& role);
  void unseatAgent(const AgentConfig& agent);
  void refreshSeatedAgents();
  // Stops the session's streams and empties every seat.
  void clearParty();

  // ---- Who sits in a role ----
  std::vector<PartySeat> seats(const QString& role) const;
  std::vector<AgentConfig> agents(const QString& role) const;
  std::vector<AgentConfig> seatedAgents() const;
  bool isSeated(const AgentConfig& agent) const;
  static std::optional<QString> agentId(const Participant& participant);

  // ---- The moderator ----
  std::optional<PartySeat> moderatorSeat() const;
  std::optional<AgentConfig> moderator() const;
  void removeModerator();

  // ---- The seat whose private thread is shown ----
  std::optional<QString> selectedParticipantId(const QString& role) const;
  std::optional<QString> selectedParticipantAgentId() const;
  std::optional<QString> selectedModeratorAgentId() const;

 private:
  // Removes the seat in the core and everywhere it is kept; the core's answer (true when there
  // was no such seat in that role).
  bool removeSeat(const QString& participantId, const QString& role);
  static std::optional<QString> selectedAgentIn(const PartyMode& mode, const std::vector<PartySeat>& seats, const char* role);

  std::optional<GlueService::Format> selectedFormat_;
  std::vector<GlueService::Format> availableFormats_;
  std::vector<GlueService::FormatRole> currentFormatRoles_;
  std::map<QString, std::vector<PartySeat>> agentsByRole_;
  std::map<QString, AgentConfig> agentsByParticipantId_;
  std::map<std::string, Participant> participantCache_;
  std::optional<QString> selfParticipantId_;
};

}  // namespace kivo
