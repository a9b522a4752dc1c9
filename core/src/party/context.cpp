/*
 * Turns stored conversation items into what an agent is sent: a provider message list from one
 * conversation's history, or plain text such as a participant list, feed lines, a moderator
 * snapshot and joined skill bodies. The history path reads a window of items, pairs tool calls
 * with their results by a shared key, and only then converts each kept item. The text paths run
 * items through one line formatter, which trims content and puts an author before it. Both resolve
 * authors through a name cache that lives for a single build, so a rename shows up in the next
 * one. Lookup failures are handed back to the caller, except for skills, where a failure is logged
 * and yields empty text.
 */
#include "core/party/context.hpp"

#include <fmt/core.h>
#include <nlohmann/json.hpp>
#include <unordered_map>

#include "base/ids.hpp"
#include "base/json_reader.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "core/agents/skills.hpp"
#include "core/content/storage.hpp"
#include "core/db/party/store.hpp"
#include "core/db/roster/agents.hpp"
#include "core/db/roster/loadouts.hpp"
#include "core/mcp_client/inference_tools.hpp"
#include "core/party/request.hpp"

namespace kivo::party {

using db::KivoDb;
using db::party::Item;
using db::party::ItemRole;
using db::party::ItemType;
using inference::ContentBlock;
using inference::Message;
using inference::Role;
namespace store = db::party;

namespace {

constexpr std::string_view kFlowTarget = "party::flow";

// Author names looked up once per build, however many items a seat wrote.
class AuthorNames {
 public:
  explicit AuthorNames(KivoDb& db) : db_(db) {}
  // An absent name is cached too, so a participant without a seat costs one query however often it
  // appears. Errors are not cached: the next call for that id queries again.
  HvExpected<std::optional<std::string>> get(const std::string& participant_id) {
    if (auto it = names_.find(participant_id); it != names_.end()) return it->second;
    auto name = resolve_author_name(db_, participant_id);
    if (!name) return std::unexpected(name.error());
    names_.emplace(participant_id, *name);
    return *name;
  }

 private:
  KivoDb& db_;
  std::unordered_map<std::string, std::optional<std::string>> names_;
};

// Decides which items are held back until a result is found for them. A type missing from this
// list falls to the default and is converted by its role instead, without pairing.
bool is_call(ItemType t) {
  switch (t) {
    case ItemType::tool_call:
    case ItemType::computer_call:
    case ItemType::mcp_call:
    case ItemType::file_search:
    case ItemType::code_interpreter:
    case ItemType::image_generation:
    case ItemType::local_shell: return true;
    default: return false;
  }
}

bool is_output_type(ItemType t) { return t == ItemType::tool_call_output || t == ItemType::computer_call_output; }

// The id a call's result refers to, for calls and results alike.
std::string call_key(const Item& item) { return item.call_id ? *item.call_id : item.id; }

// An item is a result by its type, or by the tool role for the few types that carry plain text. A
// call type stays a call whatever its role: a local_shell item with role tool is not a result
// here, in line with to_message, which tests for calls before it looks at the role.
bool is_result(const Item& item) {
  if (is_output_type(item.item_type)) return true;
  const bool by_role = item.item_type == ItemType::message || item.item_type == ItemType::reasoning ||
                       item.item_type == ItemType::mcp_approval_request || item.item_type == ItemType::mcp_approval_response ||
                       item.item_type == ItemType::system;
  return by_role && item.role == ItemRole::tool;
}

// The match is exact and case-sensitive; a missing status counts as success.
bool failed_status(const std::optional<std::string>& status) { return status && (*status == "error" || *status == "failed"); }

// Results travel under the user role, tied to their call by call_key. The tool use block takes its
// id from the same function, so both must keep using it or the two ids stop matching.
Message result_message(const Item& item, std::string content) {
  Message m;
  m.role = Role::User;
  m.content.push_back(inference::ToolResultBlock{call_key(item), std::move(content), failed_status(item.status)});
  return m;
}

// Type is tested before role: outputs first, then calls, and only the remaining types are
// converted by who wrote them. An error here ends the whole history build, since the caller passes
// it straight on.
HvExpected<Message> to_message(KivoDb& db, AuthorNames& names, const Item& item, bool include_images) {
  if (is_output_type(item.item_type)) return result_message(item, item.output ? *item.output : item.content.value_or(""));
  if (is_call(item.item_type)) {
    const std::string id = call_key(item);
    const std::string name = item.name ? *item.name : std::string(store::to_string(item.item_type));
    // Only an absent value falls through to the next choice. A present but empty string is handed
    // to the parser as it is, not replaced by "{}".
    const std::string args = item.arguments ? *item.arguments : item.content ? *item.content : "{}";
    auto parsed = base::json::parse(args);
    // Leftover text after a complete JSON value is refused just like a parse error, so a
    // half-valid argument string never reaches the provider as a shorter one.
    if (!parsed || parsed->trailing) {
      const std::string why = parsed ? parsed->trailing->to_string() : parsed.error().to_string();
      return hv_fail(HvError::invalid_argument(fmt::format("Invalid tool call arguments for {} ({}): {}", name, id, why)));
    }
    inference::ToolUseBlock use{id, name, inference::JsonValue::from(base::json::to_value(parsed->root)), std::nullopt};
    if (item.metadata) {
      auto meta = base::json::parse(*item.metadata);
      if (!meta || meta->trailing) {
        const std::string why = meta ? meta->trailing->to_string() : meta.error().to_string();
        return hv_fail(HvError::invalid_argument(fmt::format("Invalid tool call metadata for {} ({}): {}", name, id, why)));
      }
      use.provider_metadata = inference::JsonValue::from(base::json::to_value(meta->root));
    }
    Message m;
    m.role = Role::Assistant;
    m.content.push_back(std::move(use));
    return m;
  }
  const bool plain_message = item.item_type == ItemType::message;
  // A plain message takes its text from content alone, while other types fall back to output when
  // content is absent.
  const std::string text = plain_message ? item.content.value_or("") : item.content ? *item.content : item.output.value_or("");
  switch (item.role) {
    // For a plain message with the tool role the result is in output; its content is not used.
    case ItemRole::tool: return result_message(item, plain_message ? item.output.value_or("") : text);
    case ItemRole::system: {
      Message m;
      m.role = Role::System;
      m.content.push_back(inference::TextBlock{text});
      return m;
    }
    case ItemRole::user:
    case ItemRole::assistant: {
      Message m;
      m.role = item.role == ItemRole::user ? Role::User : Role::Assistant;
      m.content.push_back(inference::TextBlock{text});
      if (include_images) {
        if (auto r = append_image_attachment_blocks(db, item, m.content); !r) return std::unexpected(r.error());
      }
      // Only user messages carry a name. It stays unset when the author has no seat.
      if (item.role == ItemRole::user && item.author_id && !item.author_id->empty()) {
        auto name = names.get(*item.author_id);
        if (!name) return std::unexpected(name.error());
        m.name = std::move(*name);
      }
      return m;
    }
  }
  return Message{};
}

// Parameters after ";" are dropped, so "image/png; q=1" gives "image/png". Without a usable type
// the filename's extension decides, ignoring case: "photo.JPG" gives "image/jpeg". An unknown or
// missing extension ends as PNG.
std::string media_type_for(const db::party::MessageAttachment& a) {
  if (a.mime_type) {
    std::string_view m = *a.mime_type;
    m = base::trim_unicode(m.substr(0, m.find(';')));
    if (!m.empty()) return std::string(m);
  }
  std::string ext;
  if (a.filename) {
    auto dot = a.filename->rfind('.');
    if (dot != std::string::npos) ext = base::ascii_lower(a.filename->substr(dot + 1));
  }
  if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
  if (ext == "gif") return "image/gif";
  if (ext == "webp") return "image/webp";
  if (ext == "svg") return "image/svg+xml";
  return "image/png";
}

// Either sign is enough: a kind of "image", or a type beginning with "image/". An attachment with
// a vague kind still counts through its type.
bool is_image(const db::party::MessageAttachment& a) {
  if (base::iequals_ascii(base::trim_unicode(a.kind), "image")) return true;
  if (!a.mime_type) return false;
  std::string_view m = *a.mime_type;
  return base::ascii_lower(base::trim_unicode(m.substr(0, m.find(';')))).starts_with("image/");
}

}  // namespace

// Blocks are added after those already present, so a message's text stays ahead of its pictures.
// Failing to list the attachments is an error, but one unreadable file is logged and skipped,
// leaving the rest of the message intact.
HvExpected<void> append_image_attachment_blocks(KivoDb& db, const Item& item, std::vector<ContentBlock>& blocks) {
  auto attachments = store::get_attachments(db, item.id);
  if (!attachments) return std::unexpected(attachments.error());
  if (attachments->empty()) return {};
  const auto root = mcp_client::resolve_kivo_data_dir();
  for (const auto& a : *attachments) {
    if (!is_image(a) || !a.content_sha) continue;
    const std::string ref = *a.content_sha + "." + content::storage::attachment_extension(a.filename, a.mime_type);
    auto bytes = content::storage::read(root, ref);
    if (!bytes) {
      base::log::warn(kFlowTarget, "Skipping unreadable message attachment in party context message_id={} attachment_id={} error={}",
                      item.id, a.id, bytes.error().to_string());
      continue;
    }
    blocks.push_back(inference::ImageBlock{inference::ImageBase64{media_type_for(a), base::base64_encode(*bytes)}});
  }
  return {};
}

// When item_ids is given, it gains one id per returned message, in the same order. It is appended
// to, not cleared, and may hold ids from a partial build if an error is returned.
HvExpected<std::vector<Message>> private_history_to_messages(KivoDb& db, const std::string& conversation_id, uint32_t limit,
                                                             bool include_images, std::vector<std::string>* item_ids) {
  // A limit of 0 is raised to 1. The limit counts stored items before exclusions and pairing, so
  // fewer messages than the limit can come back.
  auto items = store::get_items(db, conversation_id, std::max<uint32_t>(limit, 1));
  if (!items) return std::unexpected(items.error());
  // These pointers look into *items, which must stay unchanged until the last message is emitted.
  std::vector<const Item*> kept;
  kept.reserve(items->size());
  for (const auto& i : *items) {
    if (i.include_in_context) kept.push_back(&i);
  }
  // Providers refuse a tool use without its result right after it: pair every call with its
  // results inside the window; unpaired calls and results are left out. A result belongs to the
  // latest call before it with its id, so a conversation stored with an id used twice (one made
  // by position, in two turns) still pairs each call with its own result.
  std::unordered_map<std::string, size_t> latest_call;          // call key -> position of its latest call
  std::unordered_map<size_t, std::vector<size_t>> results_of;  // call position -> positions of its results
  // Walking forward makes the latest call win. With call A at 0, its result at 1, call A again at
  // 2 and a result at 3, results_of becomes 0 -> [1] and 2 -> [3]. A result that comes before any
  // call with its key is recorded nowhere and so left out.
  for (size_t i = 0; i < kept.size(); ++i) {
    const Item& it = *kept[i];
    if (is_call(it.item_type)) {
      latest_call[call_key(it)] = i;
    } else if (is_result(it)) {
      if (auto call = latest_call.find(call_key(it)); call != latest_call.end()) results_of[call->second].push_back(i);
    }
  }
  std::vector<bool> emitted(kept.size(), false);
  AuthorNames names(db);
  std::vector<Message> out;
  out.reserve(kept.size());
  // The message and its id are pushed together, after conversion has succeeded, which keeps the
  // two lists in step.
  auto emit = [&](size_t i) -> HvExpected<void> {
    auto m = to_message(db, names, *kept[i], include_images);
    if (!m) return std::unexpected(m.error());
    out.push_back(std::move(*m));
    if (item_ids) item_ids->push_back(kept[i]->id);
    emitted[i] = true;
    return {};
  };
  for (size_t i = 0; i < kept.size(); ++i) {
    if (emitted[i]) continue;
    const Item& it = *kept[i];
    if (is_call(it.item_type)) {
      auto found = results_of.find(i);
      if (found == results_of.end()) continue;  // no result in the window
      if (auto r = emit(i); !r) return std::unexpected(r.error());
      // Results are pulled up to directly follow their call. A call at 0, a user message at 1 and
      // the result at 2 are sent in the order 0, 2, 1.
      for (size_t j : found->second) {
        if (auto r = emit(j); !r) return std::unexpected(r.error());
      }
      continue;
    }
    if (is_result(it)) continue;  // its call is not in the window, or it was already placed
    if (auto r = emit(i); !r) return std::unexpected(r.error());
  }
  return out;
}

// The first match wins: "You" for the self seat, a display name that is not blank, the agent's
// name, then an id. Empty is returned only when the seat itself is not found; a seat whose agent
// is gone still gets the agent's id as its name.
HvExpected<std::optional<std::string>> resolve_author_name(KivoDb& db, const std::string& participant_id) {
  auto seat = store::get_conversation_participant(db, participant_id);
  if (!seat) return std::unexpected(seat.error());
  if (!*seat) return std::optional<std::string>();
  const auto& p = **seat;
  if (p.kind == store::ParticipantKind::self) return std::optional<std::string>("You");
  if (p.display_name && !base::trim_unicode(*p.display_name).empty()) return p.display_name;
  if (!p.agent_id) return std::optional<std::string>(p.id);
  auto agent = db::roster::get_agent(db, *p.agent_id);
  if (!agent) return std::unexpected(agent.error());
  return std::optional<std::string>(*agent ? (*agent)->name : *p.agent_id);
}

// Lists the peers a viewer may see: the self seat, the viewer's own seat and those the format
// hides from this role are left out. With nobody left, a fixed sentence is returned instead of an
// empty string.
HvExpected<std::string> participant_name_list(KivoDb& db, const std::string& party_conversation_id, const std::string& own_participant_id,
                                              const std::string& viewer_role, const Format& format) {
  auto seats = store::get_conversation_participants(db, party_conversation_id);
  if (!seats) return std::unexpected(seats.error());
  std::string out;
  for (const auto& s : *seats) {
    if (s.kind == store::ParticipantKind::self || s.id == own_participant_id || !format.can_see_peer(viewer_role, s.role)) continue;
    auto name = resolve_author_name(db, s.id);
    if (!name) return std::unexpected(name.error());
    if (!*name) continue;
    if (!out.empty()) out += ", ";
    out += **name;
  }
  return out.empty() ? std::string("None (you are the only participant)") : out;
}

namespace {

// An item without an author id is credited to "You"; one whose author can't be resolved shows the
// raw id. Entries are separated by a blank line.
HvExpected<std::string> format_lines_with(AuthorNames& names, const std::vector<Item>& items) {
  std::string out;
  for (const auto& item : items) {
    std::string author = "You";
    if (item.author_id) {
      auto name = names.get(*item.author_id);
      if (!name) return std::unexpected(name.error());
      author = *name ? **name : *item.author_id;
    }
    if (!out.empty()) out += "\n\n";
    out += author + ": " + std::string(base::trim_unicode(item.content.value_or("")));
  }
  return out;
}

}  // namespace

HvExpected<std::string> format_lines(KivoDb& db, const std::vector<Item>& items) {
  AuthorNames names(db);
  return format_lines_with(names, items);
}

// Gathers the shared feed first, then one section per private thread, with a single name cache
// across them. Empty is returned when no conversation has a message to show, so the heading never
// stands alone.
HvExpected<std::optional<std::string>> moderator_snapshot_message(KivoDb& db, const BuildPartyInvocationInput& input) {
  std::vector<std::string> sections;
  AuthorNames names(db);
  // What the agents are sent of each conversation: a post that was not sent is none of it.
  auto messages_only = [](std::vector<Item> items) {
    std::vector<Item> out;
    for (auto& i : items)
      if (i.item_type == ItemType::message && i.include_in_context) out.push_back(std::move(i));
    return out;
  };
  // The limit applies before messages_only filters, so tool calls and excluded posts use up part
  // of it.
  auto feed = store::get_items(db, input.party_conversation_id, std::max<uint32_t>(input.snapshot_feed_limit, 1));
  if (!feed) return std::unexpected(feed.error());
  auto feed_messages = messages_only(std::move(*feed));
  if (!feed_messages.empty()) {
    auto lines = format_lines_with(names, feed_messages);
    if (!lines) return std::unexpected(lines.error());
    sections.push_back("Party feed:\n" + *lines);
  }
  auto threads = store::get_workspaces(db, input.party_conversation_id);
  if (!threads) return std::unexpected(threads.error());
  for (const auto& t : *threads) {
    auto seats = store::get_conversation_participants(db, t.id);
    if (!seats) return std::unexpected(seats.error());
    // Points into *seats, valid for this pass of the loop. The first seat that is not self gives
    // the thread its name, so the order the store returns matters if there are several.
    const store::ConversationParticipant* owner = nullptr;
    for (const auto& s : *seats) {
      if (s.kind != store::ParticipantKind::self) {
        owner = &s;
        break;
      }
    }
    if (!owner) continue;
    auto name = names.get(owner->id);
    if (!name) return std::unexpected(name.error());
    auto items = store::get_items(db, t.id, std::max<uint32_t>(input.snapshot_thread_limit, 1));
    if (!items) return std::unexpected(items.error());
    auto thread_messages = messages_only(std::move(*items));
    if (thread_messages.empty()) continue;
    auto lines = format_lines_with(names, thread_messages);
    if (!lines) return std::unexpected(lines.error());
    sections.push_back(fmt::format("Private thread ({}):\n{}", *name ? **name : owner->id, *lines));
  }
  if (sections.empty()) return std::optional<std::string>();
  std::string out = "Moderator context snapshot:\n\n";
  for (size_t i = 0; i < sections.size(); ++i) {
    if (i) out += "\n\n";
    out += sections[i];
  }
  return std::optional<std::string>(std::move(out));
}

// Failure and having no skills both give an empty string; only the log tells them apart.
std::string load_eager_skill_content(KivoDb& db, const std::string& loadout_id) {
  auto skills = db::roster::get_loadout_skills(db, loadout_id);
  if (!skills) {
    base::log::warn(kFlowTarget, "Failed to load loadout skills loadout_id={} error={}", loadout_id, skills.error().to_string());
    return {};
  }
  auto bodies = skills::load_eager_skill_bodies(mcp_client::resolve_kivo_data_dir(), *skills);
  std::string out;
  for (size_t i = 0; i < bodies.size(); ++i) {
    if (i) out += "\n\n";
    out += bodies[i];
  }
  return out;
}

}  // namespace kivo::party
