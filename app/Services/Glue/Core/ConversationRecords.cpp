// The records only, apart from the calls, so code that decodes them needs no core.
#include "Services/Glue/Core/Conversations.h"

#include <array>

namespace kivo::GlueService {

namespace {

using JsonNode = base::json::Node;
using base::json::ReadResult;

// A text-valued enumeration read from its exact text; any other text fails the whole record.
template <class E, size_t N>
ReadResult<E> enumFrom(const JsonNode& record, std::string_view name, const std::string& text,
                       const std::array<std::string_view, N>& texts) {
  // The position in texts becomes the enumerator's value, so the array must list its texts in the
  // order of the enum. The comparison is exact, with case counting: "hidden" is index 1 and gives
  // Visibility::hidden, while "Hidden" matches nothing.
  for (size_t i = 0; i < N; ++i) {
    if (texts[i] == text) return static_cast<E>(i);
  }
  // Builds the list of accepted texts for the message. For the visibility "secret" it reads:
  // unknown visibility `secret`, expected one of `normal`, `hidden`.
  std::string expected;
  for (size_t i = 0; i < N; ++i) expected += (i ? ", `" : "`") + std::string(texts[i]) + "`";
  return std::unexpected(base::json::custom_error("unknown " + std::string(name) + " `" + text + "`, expected one of " + expected,
                                                  base::json::type_error_pos(record)));
}

// Reading and writing both index these tables by enumerator value, so a new enumerator needs its
// text at the same position here.
constexpr std::array<std::string_view, 2> kVisibility = {"normal", "hidden"};
constexpr std::array<std::string_view, 3> kKinds = {"self", "agent", "imported"};

}  // namespace

// The value is used as an index without a range check, so it must be a declared enumerator. The
// view points at a string literal and stays valid for the whole run.
std::string_view visibilityText(Visibility v) { return kVisibility[static_cast<size_t>(v)]; }
std::string_view participantKindText(ParticipantKind k) { return kKinds[static_cast<size_t>(k)]; }

// Reads in two steps: readObject fills the members, with visibility going into a local text, and
// enumFrom then turns that text into the enumerator. Keys and members pair up by position, and the
// numbers mark the keys whose members are not optional: id, visibility, pinned, archived,
// source_provider, message_count, created_at and updated_at.
ReadResult<Conversation> Conversation::read(const JsonNode& n) {
  Conversation r;
  std::string visibility;
  auto done = readObject(n, "Conversation",
                         {"id", "parent_id", "title", "visibility", "pinned", "archived", "source_provider", "source_id", "summary",
                          "summary_up_to", "metadata", "message_count", "last_message_at", "created_at", "updated_at"},
                         {0, 3, 4, 5, 6, 11, 13, 14}, r.id, r.parent_id, r.title, visibility, r.pinned, r.archived,
                         r.source_provider, r.source_id, r.summary, r.summary_up_to, r.metadata, r.message_count,
                         r.last_message_at, r.created_at, r.updated_at);
  if (!done) return std::unexpected(done.error());
  auto v = enumFrom<Visibility>(n, "visibility", visibility, kVisibility);
  if (!v) return std::unexpected(v.error());
  r.visibility = *v;
  return r;
}

// Visibility is written as its text, not its number, so that read can match it again.
std::optional<std::string> Conversation::toJson() const {
  JsonObjectWriter w;
  w.add("id", id).add("parent_id", parent_id).add("title", title).add("visibility", visibilityText(visibility));
  w.add("pinned", pinned).add("archived", archived).add("source_provider", source_provider).add("source_id", source_id);
  w.add("summary", summary).add("summary_up_to", summary_up_to).add("metadata", metadata).add("message_count", message_count);
  w.add("last_message_at", last_message_at).add("created_at", created_at).add("updated_at", updated_at);
  return w.finish();
}

// Works like Conversation::read, with kind as the text converted afterwards. Positions 0, 1, 2, 3
// and 9 are conversation_id, id, role, kind and joined_at; the second key, "id", fills
// participant_id.
ReadResult<ConversationParticipant> ConversationParticipant::read(const JsonNode& n) {
  ConversationParticipant r;
  std::string kind;
  auto done = readObject(n, "ConversationParticipant",
                         {"conversation_id", "id", "role", "kind", "agent_id", "display_name", "provider", "model_name",
                          "config_overrides", "joined_at", "left_at"},
                         {0, 1, 2, 3, 9}, r.conversation_id, r.participant_id, r.role, kind, r.agent_id, r.display_name,
                         r.provider, r.model_name, r.config_overrides, r.joined_at, r.left_at);
  if (!done) return std::unexpected(done.error());
  auto k = enumFrom<ParticipantKind>(n, "kind", kind, kKinds);
  if (!k) return std::unexpected(k.error());
  r.kind = *k;
  return r;
}

// Keeps the key names that read uses, so participant_id goes out as "id" and kind as "self",
// "agent" or "imported".
std::optional<std::string> ConversationParticipant::toJson() const {
  JsonObjectWriter w;
  w.add("conversation_id", conversation_id).add("id", participant_id).add("role", role).add("kind", participantKindText(kind));
  w.add("agent_id", agent_id).add("display_name", display_name).add("provider", provider).add("model_name", model_name);
  w.add("config_overrides", config_overrides).add("joined_at", joined_at).add("left_at", left_at);
  return w.finish();
}

}  // namespace kivo::GlueService
