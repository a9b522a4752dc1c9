#pragma once
// Conversations (party sessions, chats, and the hidden workspaces that are a party's private
// threads) and their participants (seats), as the core stores them.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Services/Glue/Core/GlueService.h"

namespace kivo::GlueService {

enum class Visibility { normal, hidden };
enum class ParticipantKind { self_, agent, imported };
std::string_view visibilityText(Visibility v);
std::string_view participantKindText(ParticipantKind k);

// Times are the core's RFC 3339 texts, kept as given; metadata is JSON text, never parsed.
struct Conversation {
  std::string id;
  std::optional<std::string> parent_id;
  std::optional<std::string> title;
  Visibility visibility = Visibility::normal;
  bool pinned = false;
  bool archived = false;
  std::string source_provider;
  std::optional<std::string> source_id;
  std::optional<std::string> summary;
  std::optional<std::string> summary_up_to;
  std::optional<std::string> metadata;
  int64_t message_count = 0;
  std::optional<std::string> last_message_at;
  std::string created_at;
  std::string updated_at;

  static base::json::ReadResult<Conversation> read(const base::json::Node& n);
  // The same keys, absent optionals left out.
  std::optional<std::string> toJson() const;
};

struct ConversationParticipant {
  std::string conversation_id;
  std::string participant_id;  // JSON key "id"
  std::string role;
  ParticipantKind kind = ParticipantKind::agent;
  std::optional<std::string> agent_id;
  std::optional<std::string> display_name;
  std::optional<std::string> provider;
  std::optional<std::string> model_name;
  std::optional<std::string> config_overrides;  // JSON text, never parsed
  std::string joined_at;
  std::optional<std::string> left_at;

  // "<participant id>:<role>": the key of a seat's private thread.
  std::string cacheKey() const { return participant_id + ":" + role; }
  bool operator==(const ConversationParticipant&) const = default;

  static base::json::ReadResult<ConversationParticipant> read(const base::json::Node& n);
  std::optional<std::string> toJson() const;
};

// NULL gives none without a line (also for a database failure: the error stays readable).
std::optional<Conversation> getConversation(const std::string& id);
std::vector<Conversation> listConversations(uint32_t limit = 50, bool includeArchived = false);
std::vector<Conversation> getArchivedConversations(uint32_t limit = 50);
std::vector<Conversation> getWorkspaces(const std::string& parentId);
std::optional<Conversation> createConversation(const std::optional<std::string>& title = std::nullopt,
                                               const std::optional<std::string>& parentId = std::nullopt,
                                               Visibility visibility = Visibility::normal);
std::optional<Conversation> createWorkspace(const std::string& parentId, const std::optional<std::string>& title = std::nullopt);
// The setters answer whether the core ran the write (true also when nothing matched); silent.
bool updateConversationTitle(const std::string& id, const std::optional<std::string>& title);
bool updateConversationMetadata(const std::string& id, const std::optional<std::string>& metadata);
bool setConversationPinned(const std::string& id, bool pinned);
bool setConversationArchived(const std::string& id, bool archived);
bool deleteConversation(const std::string& id);
// The folder a party session's coding-agent programs work in, and whether it was chosen for the
// session (else it is the application's current folder).
struct SessionFolder {
  std::string folder;
  bool chosen = false;
};
Result<SessionFolder> sessionWorkingDirectory(const std::string& sessionId);
// Chooses the session's folder (none or blank: the application's); the failure carries the
// core's reason (a relative path, no such folder).
Result<bool> setSessionWorkingDirectory(const std::string& sessionId, const std::optional<std::string>& folder);
bool updateSelfProfile(const std::optional<std::string>& displayName, const std::optional<std::string>& context);
std::optional<ConversationParticipant> createConversationParticipant(const std::string& conversationId, const std::string& agentId,
                                                                     const std::string& role = "participant",
                                                                     const std::optional<std::string>& displayName = std::nullopt);
std::vector<ConversationParticipant> getConversationParticipants(const std::string& conversationId);
bool updateParticipantConfig(const std::string& conversationId, const std::string& participantId, const std::string& role,
                             const std::optional<std::string>& config);
bool removeConversationParticipant(const std::string& conversationId, const std::string& participantId,
                                   const std::string& role = "participant");

}  // namespace kivo::GlueService
