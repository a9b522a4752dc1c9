#pragma once
// Seats, private threads and the fan-out of a user's post. Every seated agent works in a private
// thread: a hidden child conversation of the party titled "private:<participant id>:<role>" holding
// what was sent to it and what it did. The party itself only receives what an agent shares.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/party/records.hpp"
#include "core/db/pool.hpp"
#include "core/error.hpp"
#include "core/party/format.hpp"

namespace kivo::party {

// One agent seat of a party conversation.
struct FanoutTarget {
  std::string agent_id;
  std::string participant_id;  // the agent's participant in the party conversation
  std::string role;
  bool operator==(const FanoutTarget&) const = default;
};

// One planned run of one agent.
struct Invocation {
  std::string agent_id;
  std::string participant_id;
  std::string role;
  std::string private_conversation_id;
  std::string private_message_id;  // the private-thread item this invocation answers
  std::optional<InvocationIntent> intent;

  bool operator==(const Invocation&) const = default;
  std::string debug_string() const;
};

// One file sent with a message, already read into memory.
struct Attachment {
  std::string kind;
  std::string bytes;
  std::optional<std::string> mime_type;
  std::optional<std::string> filename;
};

// The options that travel with every invocation of a round.
struct PartyRoundOptions {
  std::string format_id = "forum";
  uint32_t max_turns = 10;
  uint32_t catch_up_limit = 100;
  uint32_t private_history_limit = 500;

  // The defaults with the caller's format id when it is present and not blank (trimmed).
  static PartyRoundOptions with_format(const std::optional<std::string>& format_id);
  std::string debug_string() const;
};

// The present agent seats of a conversation, in the database's order; with `include_all` false,
// only the seats the format fans the user's post out to.
HvExpected<std::vector<FanoutTarget>> list_targets(db::KivoDb& db, const std::string& conversation_id, const Format& format,
                                                   bool include_all);
HvExpected<std::vector<FanoutTarget>> list_party_targets(db::KivoDb& db, const std::string& conversation_id,
                                                         const Format& format);
HvExpected<std::vector<FanoutTarget>> list_fanout_targets(db::KivoDb& db, const std::string& conversation_id,
                                                          const Format& format);
HvExpected<std::optional<FanoutTarget>> find_fanout_target_by_agent_id(db::KivoDb& db, const std::string& conversation_id,
                                                                       const std::string& agent_id, const Format& format);
// Seats whose agent name (or agent id when it has none), trimmed and ASCII-lower-cased, equals the
// name treated the same way; a blank name matches nothing.
HvExpected<std::vector<FanoutTarget>> find_fanout_targets_by_name(db::KivoDb& db, const std::string& conversation_id,
                                                                  std::string_view name, const Format& format);
// The display name a name lookup compares: the roster name, else the agent id.
std::string agent_display_name(db::KivoDb& db, const std::string& agent_id);

// Finds or creates a seat's private thread; creating the thread and its agent participant is one
// transaction, so racing callers get one thread and a failure leaves no thread without its agent.
HvExpected<std::string> ensure_private_thread(db::KivoDb& db, const std::string& session_id, const std::string& participant_id,
                                              const std::string& role);
inline HvExpected<std::string> ensure_private_thread_for_participant(db::KivoDb& db, const std::string& session_id,
                                                                     const std::string& participant_id, const std::string& role) {
  return ensure_private_thread(db, session_id, participant_id, role);
}

// Copies a user's post into the private thread of every fan-out seat and returns one invocation
// per seat, in seat order. Each copy's metadata names the party post it copies, when given
// ({"party_post": <id>}), so that deleting the post deletes its copies.
HvExpected<std::vector<Invocation>> fanout_user_message(db::KivoDb& db, const std::string& session_id, const std::string& content,
                                                        const std::vector<Attachment>& attachments, const Format& format,
                                                        const std::optional<std::string>& party_post_id = std::nullopt);
// The copies of a user's party post in the seats' private threads: the items that name it, or, for
// a post whose copies name none (made before copies named their post), in each thread the first item
// written after it when that is the user's message with the post's words.
HvExpected<std::vector<db::party::Item>> party_post_copies(db::KivoDb& db, const db::party::Item& post);
// A post that was not sent: its copies in the seats' threads, and the party post they name, are left
// out of every request made from now on (include_in_context false), in one transaction.
HvExpected<void> withhold_unsent_post(db::KivoDb& db, const std::vector<std::string>& copy_ids);

// Stores attachments in the content store and their rows for a message, in order.
HvExpected<void> persist_message_attachments(db::KivoDb& db, const std::string& message_id,
                                             const std::vector<Attachment>& attachments);

// The participant of a private thread linked to the agent's seat in the party.
HvExpected<std::string> resolve_workspace_participant_id(db::KivoDb& db, const std::string& workspace_id,
                                                         const std::string& parent_participant_id);

}  // namespace kivo::party
