// Conversations, their seats, messages, attachments and the message search.
#include <nlohmann/json.hpp>

#include "common/call.hpp"
#include "core/db/party/store.hpp"
#include "core/halvory/halvory.hpp"
#include "core/agents/harness_link.hpp"
#include "core/party/notices.hpp"
#include "core/party/seat.hpp"
#include "party/runtime.hpp"

namespace store = kivo::db::party;
using OptText = std::optional<std::string>;

namespace {

// A connection for a chat call, or the last error "Chat not initialized: <why>".
std::optional<kivo::db::KivoDb> chat_db() {
  // Either step can fail, and both set the full error text here, so callers just return their own
  // failure value and must not overwrite the text.
  auto core = glue::core();
  if (!core) return glue::fail(std::optional<kivo::db::KivoDb>{}, "Chat not initialized: " + core.error().to_string());
  auto db = (*core)->db_pool().get();
  if (!db) return glue::fail(std::optional<kivo::db::KivoDb>{}, "Chat not initialized: " + db.error().to_string());
  // Moved out so that the caller's local owns the connection until its lambda returns.
  return std::move(*db);
}

// Text that optional_text does not yield, such as invalid UTF-8, becomes nullopt without an error,
// so a broken optional argument is treated as an absent one.
OptText opt(const char* text) {
  auto v = glue::optional_text(text);
  return v ? OptText(std::string(*v)) : std::nullopt;
}

// A JSON answer of a store read: the value, or NULL with "<prefix><why>".
template <class T>
char* json_or_fail(const kivo::HvExpected<T>& value, std::string_view prefix) {
  // The caller's prefix names the operation, so it should end with its own separator, as in
  // "Search error: ".
  if (!value) return glue::fail((char*)nullptr, std::string(prefix) + value.error().to_string());
  return glue::json_text(store::to_json(*value));
}

// A call about one message that may reach the harness programs holding it: `act` with a
// connection, the id and the core's harness connections, or `failed` with the last error set.
template <class T, class Act>
T with_programs(const char* message_id, T failed, Act act) {
  // The core is fetched here as well as inside chat_db because the harness connections come from
  // its manager. Each early return hands back `failed` unchanged, so callers choose the value that
  // means failure for them.
  auto id = glue::required_text(message_id, "message_id");
  if (!id) return glue::fail(failed, id.error());
  auto core = glue::core();
  if (!core) return glue::fail(failed, "Chat not initialized: " + core.error().to_string());
  auto db = chat_db();
  if (!db) return failed;
  // The connection lives in this frame: `act` gets it by reference and must not keep it after
  // returning.
  return act(*db, std::string(*id), kivo::transport::connections_of((*core)->harness_manager()));
}

// A write that answers true when it ran (also when nothing matched), false without an error text.
bool ran(const kivo::HvExpected<void>& r) { return r.has_value(); }

// The quiet form of a chat call (C bool functions that set no error): a connection or nothing.
std::optional<kivo::db::KivoDb> quiet_db() {
  // Takes the same two steps as chat_db but drops the reason when one fails, so a caller's false
  // comes with no explanation from here.
  auto core = glue::core();
  if (!core) return std::nullopt;
  auto db = (*core)->db_pool().get();
  if (!db) return std::nullopt;
  return std::move(*db);
}

}  // namespace

extern "C" {

// NULL has two meanings: a failure, which sets an error text, and an id that matches no
// conversation, which sets none here.
char* glue_get_conversation(const char* conversation_id) {
  return glue::call("glue_get_conversation", (char*)nullptr, [&]() -> char* {
    auto id = glue::required_text(conversation_id, "conversation_id");
    if (!id) return glue::fail((char*)nullptr, id.error());
    auto db = chat_db();
    if (!db) return nullptr;
    auto c = store::get_conversation(*db, std::string(*id));
    if (!c) return glue::fail((char*)nullptr, "Query error: " + c.error().to_string());
    if (!*c) return nullptr;
    return glue::json_text(store::to_json(**c));
  });
}

// The limit goes to the store as given; no default or cap is applied at this level.
char* glue_list_conversations(uint32_t limit, bool include_archived) {
  return glue::call("glue_list_conversations", (char*)nullptr, [&]() -> char* {
    auto db = chat_db();
    if (!db) return nullptr;
    return json_or_fail(store::list_conversations(*db, limit, include_archived), "List conversations error: ");
  });
}

char* glue_get_archived_conversations(uint32_t limit) {
  return glue::call("glue_get_archived_conversations", (char*)nullptr, [&]() -> char* {
    auto db = chat_db();
    if (!db) return nullptr;
    return json_or_fail(store::get_archived_conversations(*db, limit), "Get archived conversations error: ");
  });
}

char* glue_get_workspaces(const char* parent_id) {
  return glue::call("glue_get_workspaces", (char*)nullptr, [&]() -> char* {
    auto id = glue::required_text(parent_id, "parent_id");
    if (!id) return glue::fail((char*)nullptr, id.error());
    auto db = chat_db();
    if (!db) return nullptr;
    return json_or_fail(store::get_workspaces(*db, std::string(*id)), "Get workspaces error: ");
  });
}

char* glue_create_conversation(const char* title, const char* parent_id, const char* visibility) {
  return glue::call("glue_create_conversation", (char*)nullptr, [&]() -> char* {
    auto db = chat_db();
    if (!db) return nullptr;
    // Only the exact word "hidden" hides the conversation; null, "Hidden" or any other word gives
    // a normal one without an error. The null test must come first, since a string_view cannot be
    // built from a null pointer.
    const auto v = visibility && std::string_view(visibility) == "hidden" ? store::Visibility::hidden : store::Visibility::normal;
    return json_or_fail(store::create_conversation(*db, opt(title), opt(parent_id), v), "Create conversation error: ");
  });
}

// The pattern of the quiet setters: the connection is taken first, then the && chain reaches the
// store only if the id is valid and a connection exists. False does not say which part failed, and
// true means that the write ran, not that a conversation matched.
bool glue_update_conversation_title(const char* conversation_id, const char* title) {
  return glue::call("glue_update_conversation_title", false, [&] {
    auto db = quiet_db();
    return glue::valid_text(conversation_id) && db && ran(store::update_conversation_title(*db, conversation_id, opt(title)));
  });
}

// The metadata is passed on as plain text; nothing here checks that it is well-formed JSON.
bool glue_update_conversation_metadata(const char* conversation_id, const char* metadata) {
  return glue::call("glue_update_conversation_metadata", false, [&] {
    auto db = quiet_db();
    return glue::valid_text(conversation_id) && db && ran(store::update_conversation_metadata(*db, conversation_id, opt(metadata)));
  });
}

bool glue_set_conversation_pinned(const char* conversation_id, bool pinned) {
  return glue::call("glue_set_conversation_pinned", false, [&] {
    auto db = quiet_db();
    return glue::valid_text(conversation_id) && db && ran(store::set_conversation_pinned(*db, conversation_id, pinned));
  });
}

// Answers a JSON object with the folder to show and whether the session chose one itself. It needs
// two reads, since the resolved folder alone does not tell where it came from.
char* glue_get_session_working_directory(const char* session_id) {
  return glue::call("glue_get_session_working_directory", (char*)nullptr, [&]() -> char* {
    auto id = glue::required_text(session_id, "session_id");
    if (!id) return glue::fail((char*)nullptr, id.error());
    auto db = chat_db();
    if (!db) return nullptr;
    // A failure of this read ends the call, because both fields of the answer depend on the
    // setting. A failure of the folder lookup after it does not.
    auto chosen = kivo::party::session_working_directory_setting(*db, std::string(*id));
    if (!chosen) return glue::fail((char*)nullptr, chosen.error().to_string());
    // The error of this lookup is dropped on purpose in favour of the setting. If it fails while
    // "/work/a" is set, the answer is folder "/work/a" with chosen true; if it fails with nothing
    // set, it is "" with chosen false.
    auto folder = kivo::party::session_working_directory(*db, std::string(*id));
    // A chosen folder that is gone is still shown: it is what the session asks for.
    const std::string shown = folder ? *folder : chosen->value_or("");
    // A non-empty folder with chosen false is one that the lookup supplied without a setting of
    // the session.
    return glue::json_text(nlohmann::ordered_json{{"folder", shown}, {"chosen", chosen->has_value()}});
  });
}

// Unlike the other conversation setters, this one uses chat_db and sets an error text, so a
// refused folder can be explained to the user.
bool glue_set_session_working_directory(const char* session_id, const char* folder) {
  return glue::call("glue_set_session_working_directory", false, [&] {
    auto id = glue::required_text(session_id, "session_id");
    if (!id) return glue::fail(false, id.error());
    auto db = chat_db();
    if (!db) return false;
    auto set = kivo::party::set_session_working_directory(*db, std::string(*id), opt(folder));
    // An InvalidArgument error is reported by its detail alone, other kinds by their full
    // to_string() text.
    if (!set) return glue::fail(false, set.error().kind() == kivo::HvErrorKind::InvalidArgument ? set.error().detail() : set.error().to_string());
    return true;
  });
}

bool glue_set_conversation_archived(const char* conversation_id, bool archived) {
  return glue::call("glue_set_conversation_archived", false, [&] {
    auto db = quiet_db();
    return glue::valid_text(conversation_id) && db && ran(store::set_conversation_archived(*db, conversation_id, archived));
  });
}

// Only the store is called: unlike glue_delete_message, nothing here waits for running turns or
// reaches the harness programs. An id that matches nothing still answers true, so repeating a
// delete does no harm to the caller's result.
bool glue_delete_conversation(const char* conversation_id) {
  return glue::call("glue_delete_conversation", false, [&] {
    auto db = quiet_db();
    return glue::valid_text(conversation_id) && db && ran(store::delete_conversation(*db, conversation_id));
  });
}

// The outcome rests on display_name and the database alone; context is not even checked for valid
// UTF-8.
bool glue_update_self_profile(const char* display_name, const char* context) {
  (void)context;  // read by nobody: the profile keeps only the name
  return glue::call("glue_update_self_profile", false, [&] {
    auto db = quiet_db();
    return db && ran(store::update_self_profile(*db, opt(display_name)));
  });
}

// Failure is -1 because 0 is a real count, for a conversation without child messages.
int64_t glue_get_child_message_count(const char* conversation_id) {
  return glue::call("glue_get_child_message_count", int64_t{-1}, [&]() -> int64_t {
    auto id = glue::required_text(conversation_id, "conversation_id");
    if (!id) return glue::fail(int64_t{-1}, id.error());
    auto db = chat_db();
    if (!db) return -1;
    auto n = store::get_child_message_count(*db, std::string(*id));
    if (!n) return glue::fail(int64_t{-1}, "Get child message count error: " + n.error().to_string());
    return *n;
  });
}

// A missing role becomes "participant", the same default that glue_remove_conversation_participant
// uses, so a seat added without a role can be removed without one. Keep the two defaults equal.
char* glue_create_conversation_participant(const char* conversation_id, const char* agent_id, const char* role, const char* display_name) {
  return glue::call("glue_create_conversation_participant", (char*)nullptr, [&]() -> char* {
    auto conversation = glue::required_text(conversation_id, "conversation_id");
    if (!conversation) return glue::fail((char*)nullptr, conversation.error());
    auto agent = glue::required_text(agent_id, "agent_id");
    if (!agent) return glue::fail((char*)nullptr, agent.error());
    auto db = chat_db();
    if (!db) return nullptr;
    return json_or_fail(store::create_conversation_participant(*db, std::string(*conversation), std::string(*agent),
                                                               opt(role).value_or("participant"), opt(display_name), std::nullopt),
                        "Create conversation participant error: ");
  });
}

char* glue_get_conversation_participants(const char* conversation_id) {
  return glue::call("glue_get_conversation_participants", (char*)nullptr, [&]() -> char* {
    auto id = glue::required_text(conversation_id, "conversation_id");
    if (!id) return glue::fail((char*)nullptr, id.error());
    auto db = chat_db();
    if (!db) return nullptr;
    return json_or_fail(store::get_conversation_participants(*db, std::string(*id)), "Get participants error: ");
  });
}

// A seat is addressed by conversation, participant and role together. The role has no default
// here: an invalid one answers false before a connection is taken.
bool glue_update_participant_config(const char* conversation_id, const char* participant_id, const char* role, const char* config_json) {
  return glue::call("glue_update_participant_config", false, [&] {
    if (!glue::valid_text(conversation_id) || !glue::valid_text(participant_id) || !glue::valid_text(role)) return false;
    auto db = quiet_db();
    return db && ran(store::update_participant_config_overrides(*db, conversation_id, participant_id, role, opt(config_json)));
  });
}

// Leaving out the role removes the "participant" seat, not the seats the same participant holds
// under other roles.
bool glue_remove_conversation_participant(const char* conversation_id, const char* participant_id, const char* role) {
  return glue::call("glue_remove_conversation_participant", false, [&] {
    if (!glue::valid_text(conversation_id) || !glue::valid_text(participant_id)) return false;
    auto db = quiet_db();
    return db && ran(store::remove_conversation_participant(*db, conversation_id, participant_id, opt(role).value_or("participant")));
  });
}

char* glue_search_messages(const char* query, uint32_t limit) {
  return glue::call("glue_search_messages", (char*)nullptr, [&]() -> char* {
    auto q = glue::required_text(query, "query");
    if (!q) return glue::fail((char*)nullptr, q.error());
    auto db = chat_db();
    if (!db) return nullptr;
    return json_or_fail(store::search_messages(*db, *q, limit), "Search error: ");
  });
}

// ---- messages and attachments ----

char* glue_add_message(const char* conversation_id, const char* author_id, const char* content, const char* parent_id, const char* branch_id,
                       const char* metadata) {
  // The three required texts are checked before a connection is taken; parent, branch and metadata
  // are optional and go through opt(), so an unreadable one is dropped silently instead of failing
  // the call.
  return glue::call("glue_add_message", (char*)nullptr, [&]() -> char* {
    auto conversation = glue::required_text(conversation_id, "conversation_id");
    if (!conversation) return glue::fail((char*)nullptr, conversation.error());
    auto author = glue::required_text(author_id, "author_id");
    if (!author) return glue::fail((char*)nullptr, author.error());
    auto text = glue::required_text(content, "content");
    if (!text) return glue::fail((char*)nullptr, text.error());
    auto db = chat_db();
    if (!db) return nullptr;
    // The author's seat decides the role: the user's own seat writes as the user.
    auto seat = store::get_conversation_participant(*db, std::string(*author));
    if (!seat) return glue::fail((char*)nullptr, "Resolve author role error: " + seat.error().to_string());
    // Only a seat that was found and is of kind self writes as the user. An author id without a
    // seat is no error at this point: it falls through to the assistant role. The emptiness test
    // has to come before the kind is read.
    const auto role = *seat && (*seat)->kind == store::ParticipantKind::self ? store::ItemRole::user : store::ItemRole::assistant;
    return json_or_fail(store::add_message_item(*db, std::string(*conversation), std::string(*author), role, std::string(*text), opt(parent_id),
                                                opt(branch_id), opt(metadata)),
                        "Add message error: ");
  });
}

char* glue_get_messages(const char* conversation_id, uint32_t limit) {
  return glue::call("glue_get_messages", (char*)nullptr, [&]() -> char* {
    auto id = glue::required_text(conversation_id, "conversation_id");
    if (!id) return glue::fail((char*)nullptr, id.error());
    auto db = chat_db();
    if (!db) return nullptr;
    return json_or_fail(store::get_items(*db, std::string(*id), limit), "Get messages error: ");
  });
}

// As with glue_get_conversation, an unknown id gives NULL without an error text from here, while a
// failed query sets one.
char* glue_get_message(const char* message_id) {
  return glue::call("glue_get_message", (char*)nullptr, [&]() -> char* {
    auto id = glue::required_text(message_id, "message_id");
    if (!id) return glue::fail((char*)nullptr, id.error());
    auto db = chat_db();
    if (!db) return nullptr;
    auto item = store::get_item(*db, std::string(*id));
    if (!item) return glue::fail((char*)nullptr, "Query error: " + item.error().to_string());
    if (!*item) return nullptr;
    return glue::json_text(store::to_json(**item));
  });
}

// Answers a list in every successful case: one item for a known leaf, none for an unknown one. So
// NULL means failure here, unlike in glue_get_message.
char* glue_get_branch_messages(const char* leaf_message_id) {
  return glue::call("glue_get_branch_messages", (char*)nullptr, [&]() -> char* {
    auto id = glue::required_text(leaf_message_id, "leaf_message_id");
    if (!id) return glue::fail((char*)nullptr, id.error());
    auto db = chat_db();
    if (!db) return nullptr;
    auto item = store::get_item(*db, std::string(*id));
    if (!item) return glue::fail((char*)nullptr, "Get branch messages error: " + item.error().to_string());
    // The store keeps no branches: the leaf alone is its branch.
    std::vector<store::Item> branch;
    // The item is moved out of the optional, so `item` must not be read after this.
    if (*item) branch.push_back(std::move(**item));
    return glue::json_text(store::to_json(branch));
  });
}

// The item is read only so that a failing store is still reported; its value is not used. With no
// branches there are no siblings, and an unknown id gets the same empty list as a known one.
char* glue_get_sibling_messages(const char* message_id) {
  return glue::call("glue_get_sibling_messages", (char*)nullptr, [&]() -> char* {
    auto id = glue::required_text(message_id, "message_id");
    if (!id) return glue::fail((char*)nullptr, id.error());
    auto db = chat_db();
    if (!db) return nullptr;
    auto item = store::get_item(*db, std::string(*id));
    if (!item) return glue::fail((char*)nullptr, "Get sibling messages error: " + item.error().to_string());
    return glue::c_string("[]");
  });
}

// Answers false in every case and writes nothing. The error text is set only when both arguments
// are valid, so a false without that text points to a bad argument.
bool glue_update_message_content(const char* message_id, const char* content) {
  return glue::call("glue_update_message_content", false, [&] {
    if (glue::valid_text(message_id) && glue::valid_text(content)) glue::set_last_error("update_message_content is not supported by items API");
    return false;
  });
}

// Also answers false in every case; the error text depends on the id alone, and the flag is
// ignored.
bool glue_set_message_include_in_context(const char* message_id, bool include) {
  (void)include;
  return glue::call("glue_set_message_include_in_context", false, [&] {
    if (glue::valid_text(message_id)) glue::set_last_error("set_message_include_in_context is not supported by items API");
    return false;
  });
}

// May block for a long time, as it can wait for turns of the seats to end, so it should not be
// called from a thread that must stay responsive.
bool glue_delete_message(const char* message_id) {
  return glue::call("glue_delete_message", false, [&]() -> bool {
    auto id = glue::required_text(message_id, "message_id");
    if (!id) return glue::fail(false, id.error());
    auto core = glue::core();
    if (!core) return glue::fail(false, "Chat not initialized: " + core.error().to_string());
    // A message a seat's program holds is forgotten there first, once the turns of the seats that
    // may carry it have ended (kivo::party::delete_seat_item); a wait outlasts any such turn.
    kivo::party::DeletionWait wait;
    // When no runtime can be had, for instance after teardown has stopped the dispatcher, this is
    // no error: the wait keeps its default values and the deletion goes ahead. The variable must
    // stay outside the block below, because it keeps alive the resources that the wait points
    // into.
    const auto party = glue::party_runtime::get();
    if (party) {
      // A borrowed raw pointer, valid only as long as the resources held by `party`.
      wait.turns = party->resources->seat_turns.get();
      // The token is triggered by the runtime's teardown after the dispatcher has shut down and
      // the streams were cancelled, so a deletion still waiting then does not wait out its whole
      // limit.
      wait.stop = party->teardown;
      // A turn may use its full timeout and also sit through an approval wait, so both are added,
      // with a minute to spare. With a timeout of 10 minutes and an approval wait of 5, the limit
      // is 16 minutes.
      wait.limit = party->resources->turn_timeout + party->resources->approval_wait + std::chrono::minutes(1);
    }
    // The pool is passed instead of a connection, so this function does not hold one during a wait
    // that can take minutes.
    if (auto r = kivo::party::delete_seat_item((*core)->db_pool(), std::string(*id), kivo::transport::connections_of((*core)->harness_manager()),
                                               wait);
        !r)
      return glue::fail(false, "Delete message error: " + kivo::party::hv_error_message(r.error()));
    return true;
  });
}

// An empty string means that there is nothing to tell the user; NULL is kept for failure.
char* glue_message_deletion_note(const char* message_id) {
  return glue::call("glue_message_deletion_note", (char*)nullptr, [&]() -> char* {
    return with_programs(message_id, (char*)nullptr, [](kivo::db::KivoDb& db, const std::string& id, const auto& programs) -> char* {
      const auto party = glue::party_runtime::get();
      // Without a runtime the seat turns are passed as a null pointer and the note is still asked
      // for. `party` has to outlive this call, since the pointer is borrowed from it.
      auto note = kivo::party::deletion_note(db, id, programs, party ? party->resources->seat_turns.get() : nullptr);
      if (!note) return glue::fail((char*)nullptr, "Deletion note error: " + note.error().to_string());
      return glue::c_string(note->value_or(""));
    });
  });
}

// Only the message id and the kind are required. Nothing here demands a content_sha or a url, and
// idx is passed on unchecked, so any such rule has to be kept by the caller or the store.
char* glue_add_attachment(const char* message_id, int32_t idx, const char* kind, const char* mime_type, const char* filename,
                          const char* content_sha, const char* url, const char* caption) {
  return glue::call("glue_add_attachment", (char*)nullptr, [&]() -> char* {
    auto id = glue::required_text(message_id, "message_id");
    if (!id) return glue::fail((char*)nullptr, id.error());
    auto k = glue::required_text(kind, "kind");
    if (!k) return glue::fail((char*)nullptr, k.error());
    auto db = chat_db();
    if (!db) return nullptr;
    return json_or_fail(store::add_attachment(*db, std::string(*id), idx, std::string(*k), opt(mime_type), opt(filename), opt(content_sha),
                                              opt(url), opt(caption)),
                        "Add attachment error: ");
  });
}

char* glue_get_attachments(const char* message_id) {
  return glue::call("glue_get_attachments", (char*)nullptr, [&]() -> char* {
    auto id = glue::required_text(message_id, "message_id");
    if (!id) return glue::fail((char*)nullptr, id.error());
    auto db = chat_db();
    if (!db) return nullptr;
    return json_or_fail(store::get_attachments(*db, std::string(*id)), "Get attachments error: ");
  });
}

}  // extern "C"
