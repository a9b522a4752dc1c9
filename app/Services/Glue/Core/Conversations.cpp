/*
 * Turns calls about conversations, participants and session folders into calls on the core's C
 * functions, and their JSON answers into records. Lookups and creations give none on failure,
 * listings give an empty vector, and most writes give a plain bool through silentFlag. Only the
 * two session folder functions return a Result, so there the caller can see why a call failed.
 * Optional texts go through withOptionalCString, and the core is called inside its callback, where
 * the pointer is handed out.
 */
#include "Services/Glue/Core/Conversations.h"

#include <nlohmann/json.hpp>

namespace kivo::GlueService {

std::optional<Conversation> getConversation(const std::string& id) {
  return silentLookup<Conversation>("conversation", [&] { return glue_get_conversation(id.c_str()); });
}

// A failed call and an empty listing look the same to the caller, because value_or replaces the
// error with an empty vector. The other listings here do likewise.
std::vector<Conversation> listConversations(uint32_t limit, bool includeArchived) {
  return jsonListCall<Conversation>("glue_list_conversations", "conversations",
                                    [&] { return glue_list_conversations(limit, includeArchived); })
      .value_or(std::vector<Conversation>{});
}

std::vector<Conversation> getArchivedConversations(uint32_t limit) {
  return jsonListCall<Conversation>("glue_get_archived_conversations", "archived conversations",
                                    [&] { return glue_get_archived_conversations(limit); })
      .value_or(std::vector<Conversation>{});
}

std::vector<Conversation> getWorkspaces(const std::string& parentId) {
  return jsonListCall<Conversation>("glue_get_workspaces", "workspaces", [&] { return glue_get_workspaces(parentId.c_str()); })
      .value_or(std::vector<Conversation>{});
}

std::optional<Conversation> createConversation(const std::optional<std::string>& title, const std::optional<std::string>& parentId,
                                               Visibility visibility) {
  // visibilityText returns a string_view, which does not promise a terminating zero, so it is
  // copied into a std::string to get a C string. The copy is a local of this function and outlives
  // the call below.
  const std::string visibilityName(visibilityText(visibility));
  auto created = jsonCall<Conversation>("glue_create_conversation", "conversation", [&] {
    // The callbacks are nested so that both optional texts are at hand when the core is called.
    return withOptionalCString(title, [&](const char* t) {
      return withOptionalCString(parentId, [&](const char* p) { return glue_create_conversation(t, p, visibilityName.c_str()); });
    });
  });
  // The error stops here; the caller learns only that nothing was returned.
  if (!created) return std::nullopt;
  return std::move(*created);
}

// A workspace is a conversation with a parent and hidden visibility. The parameters stand in the
// opposite order from createConversation, which takes the title first; swapping the two would
// still compile when both are given as strings.
std::optional<Conversation> createWorkspace(const std::string& parentId, const std::optional<std::string>& title) {
  return createConversation(title, parentId, Visibility::hidden);
}

namespace {
// Reduces a flag call to a plain bool: an error and an answer of false both come out as false. The
// function name is left empty because the call is made with Logging::Silent.
template <class Call>
bool silentFlag(Call&& call) {
  return flagCall("", Logging::Silent, std::forward<Call>(call)).value_or(false);
}
}  // namespace

bool updateConversationTitle(const std::string& id, const std::optional<std::string>& title) {
  return silentFlag([&] {
    return withOptionalCString(title, [&](const char* t) { return glue_update_conversation_title(id.c_str(), t); });
  });
}

bool updateConversationMetadata(const std::string& id, const std::optional<std::string>& metadata) {
  return silentFlag([&] {
    return withOptionalCString(metadata, [&](const char* m) { return glue_update_conversation_metadata(id.c_str(), m); });
  });
}

bool setConversationPinned(const std::string& id, bool pinned) {
  return silentFlag([&] { return glue_set_conversation_pinned(id.c_str(), pinned); });
}

bool setConversationArchived(const std::string& id, bool archived) {
  return silentFlag([&] { return glue_set_conversation_archived(id.c_str(), archived); });
}

// Expects a JSON object such as {"folder":"/work/a","chosen":true}. A failed core call passes its
// own error on, while an answer of the wrong shape gives a decode failure.
Result<SessionFolder> sessionWorkingDirectory(const std::string& sessionId) {
  auto text = textCall("glue_get_session_working_directory", [&] { return glue_get_session_working_directory(sessionId.c_str()); });
  if (!text) return std::unexpected(text.error());
  // Exceptions are off, so text that does not parse gives a discarded value, which the object test
  // below turns into the decode failure.
  const auto v = nlohmann::json::parse(*text, nullptr, false);
  // The order matters: v is const, and its operator[] must not be used with a key that is absent,
  // so contains has to come before it.
  if (!v.is_object() || !v.contains("folder") || !v["folder"].is_string())
    return std::unexpected(failedDecode("session working directory", "not an object with a folder"));
  // A missing "chosen" counts as false, so {"folder":"/work/a"} gives that folder as not chosen.
  return SessionFolder{v["folder"].get<std::string>(), v.value("chosen", false)};
}

// Uses flagCall directly instead of silentFlag, which would drop the reason for a refusal that the
// caller is meant to get.
Result<bool> setSessionWorkingDirectory(const std::string& sessionId, const std::optional<std::string>& folder) {
  return flagCall("glue_set_session_working_directory", Logging::Silent, [&] {
    return withOptionalCString(folder, [&](const char* f) { return glue_set_session_working_directory(sessionId.c_str(), f); });
  });
}

bool deleteConversation(const std::string& id) {
  return silentFlag([&] { return glue_delete_conversation(id.c_str()); });
}

// Both texts go to the core in one call, so a caller changing only one still decides what is
// passed for the other.
bool updateSelfProfile(const std::optional<std::string>& displayName, const std::optional<std::string>& context) {
  return silentFlag([&] {
    return withOptionalCString(displayName, [&](const char* d) {
      return withOptionalCString(context, [&](const char* c) { return glue_update_self_profile(d, c); });
    });
  });
}

// The new seat comes back as the core's own record, so joined_at and the other stored fields are
// filled from its answer, not from the arguments.
std::optional<ConversationParticipant> createConversationParticipant(const std::string& conversationId, const std::string& agentId,
                                                                     const std::string& role,
                                                                     const std::optional<std::string>& displayName) {
  auto created = jsonCall<ConversationParticipant>("glue_create_conversation_participant", "conversation participant", [&] {
    return withOptionalCString(displayName, [&](const char* d) {
      return glue_create_conversation_participant(conversationId.c_str(), agentId.c_str(), role.c_str(), d);
    });
  });
  if (!created) return std::nullopt;
  return std::move(*created);
}

std::vector<ConversationParticipant> getConversationParticipants(const std::string& conversationId) {
  return jsonListCall<ConversationParticipant>("glue_get_conversation_participants", "conversation participants",
                                               [&] { return glue_get_conversation_participants(conversationId.c_str()); })
      .value_or(std::vector<ConversationParticipant>{});
}

// The seat is addressed by conversation, participant id and role together; role selects the seat
// just as it does in cacheKey, and config is the value being sent.
bool updateParticipantConfig(const std::string& conversationId, const std::string& participantId, const std::string& role,
                             const std::optional<std::string>& config) {
  return silentFlag([&] {
    return withOptionalCString(config, [&](const char* c) {
      return glue_update_participant_config(conversationId.c_str(), participantId.c_str(), role.c_str(), c);
    });
  });
}

// Takes the role as well as the id, so a participant holding two roles is removed one seat at a
// time.
bool removeConversationParticipant(const std::string& conversationId, const std::string& participantId, const std::string& role) {
  return silentFlag([&] {
    return glue_remove_conversation_participant(conversationId.c_str(), participantId.c_str(), role.c_str());
  });
}

}  // namespace kivo::GlueService
