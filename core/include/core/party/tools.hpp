#pragma once
// The four party tools through which an agent acts inside a party: share_to_party posts to the
// shared feed and can address agents, react_to_party toggles an emoji reaction, and the moderator's
// route_party_message and approve_party_broadcast decide on a share held back for it. They run
// synchronously on the caller's thread with the connection handed in.
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/pool.hpp"
#include "core/error.hpp"
#include "core/inference/types.hpp"
#include "core/party/fanout.hpp"
#include "core/party/format.hpp"

namespace kivo::party {

// What a party tool call knows of its caller.
struct ShareToPartyContext {
  // Present only in a moderator turn started to decide a held-back share.
  std::optional<InvocationIntent> routing_intent;
  std::string conversation_id;  // the party conversation
  std::string participant_id;   // the caller's seat: author of shares, reactor of reactions
  std::string agent_id;         // the participant id when the seat has no agent
  std::string display_name;     // the seat's display name, else the agent id
  // A stored message whose attachments are copied onto every message a call writes.
  std::optional<std::string> attachment_source_message_id;
};

struct PostedPartyMessage {
  std::string id;
  std::string conversation_id;
  std::string author_id;
  std::string content;
  std::string created_at;
  bool operator==(const PostedPartyMessage&) const = default;
};

struct PartyToolExecution {
  // Compact JSON text of an object whose first key is "status".
  std::string output;
  // Agent runs the call prepared (their messages are already in the private threads).
  std::vector<Invocation> invocations;
  std::optional<PostedPartyMessage> posted_message;
};

// The definitions offered to a model: [share_to_party, react_to_party].
std::vector<inference::Tool> party_tools();
inference::Tool route_party_message_tool();
inference::Tool broadcast_approve_tool();

// Runs the party tool of that name (exact, case-sensitive); "Invalid argument: Unknown party tool: <name>"
// for any other.
HvExpected<PartyToolExecution> execute_party_tool(db::KivoDb& db, const Format& format, std::string_view name,
                                                  const nlohmann::ordered_json& arguments, const ShareToPartyContext& context);

HvExpected<PartyToolExecution> execute_share_to_party(db::KivoDb& db, const Format& format, const ShareToPartyContext& context,
                                                      const nlohmann::ordered_json& arguments);
HvExpected<PartyToolExecution> execute_react_to_party(db::KivoDb& db, const Format& format, const ShareToPartyContext& context,
                                                      const nlohmann::ordered_json& arguments);
HvExpected<PartyToolExecution> execute_route_party_message(db::KivoDb& db, const Format& format, const ShareToPartyContext& context,
                                                           const nlohmann::ordered_json& arguments);
HvExpected<PartyToolExecution> execute_approve_party_broadcast(db::KivoDb& db, const Format& format,
                                                               const ShareToPartyContext& context,
                                                               const nlohmann::ordered_json& arguments);

// Writes a private copy of `content` for one target (the source seat mirrored into the target's
// thread) and returns the target's invocation.
HvExpected<Invocation> write_private_invocation(db::KivoDb& db, const std::string& party_conversation_id, const FanoutTarget& target,
                                                const std::string& source_participant_id, const std::string& content,
                                                const std::optional<InvocationIntent>& intent,
                                                const std::optional<std::string>& attachment_source_message_id);
// Copies the attachment rows of a source message onto a target message, in index order.
HvExpected<void> copy_message_attachments(db::KivoDb& db, const std::optional<std::string>& source_message_id,
                                          const std::string& target_message_id);

}  // namespace kivo::party
