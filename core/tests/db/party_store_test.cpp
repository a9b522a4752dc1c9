/*
 * Runs the conversation store against a real database file and checks what writes leave behind:
 * rows, counters, sequence numbers and search results. The fixture opens a database for each test
 * and keeps one connection, and its helpers create conversations and messages through the store
 * itself. Raw SQL serves to count rows and to plant ones the store's own calls would not write.
 * New messages wait in a queue for the search index until a batch is applied or a search runs, so
 * the order of searches and raw counts matters.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>

#include "core/db/party/store.hpp"
#include "testing/temp_dir.hpp"

namespace core_db_test {

using namespace kivo::db;
using namespace kivo::db::party;

namespace {

class PartyStore : public ::testing::Test {
 protected:
  // A failed ASSERT in SetUp keeps the test body from running on a pool that never opened.
  void SetUp() override {
    auto p = KivoDbPool::open(dir / "kivo.db", 16);
    ASSERT_TRUE(p) << p.error().to_string();
    pool.emplace(std::move(*p));
    db.emplace(std::move(*pool->get()));
  }
  Connection& c() { return db->conn(); }
  int64_t count(std::string_view q) { return **c().query_value<int64_t>(q); }
  Conversation conv(std::optional<std::string> title = "T", std::optional<std::string> parent = {},
                    Visibility v = Visibility::normal) {
    auto r = create_conversation(*db, title, parent, v);
    EXPECT_TRUE(r) << r.error().to_string();
    return *r;
  }
  Item msg(const std::string& conv_id, const std::string& text) {
    auto r = add_message_item(*db, conv_id, std::nullopt, ItemRole::user, text, std::nullopt, std::nullopt, std::nullopt);
    EXPECT_TRUE(r) << r.error().to_string();
    return *r;
  }
  std::vector<std::string> search_ids(const std::string& q, uint32_t limit = 10) {
    auto r = search_messages(*db, q, limit);
    EXPECT_TRUE(r) << q << ": " << r.error().to_string();
    std::vector<std::string> out;
    if (r) {
      for (auto& x : *r) out.push_back(x.message.id);
    }
    return out;
  }
  // The agent row is needed first because a participant seat refers to it by foreign key; a seat
  // for an unknown agent is refused.
  void agent(const std::string& id) { ASSERT_TRUE(c().execute("INSERT INTO agents(id, name) VALUES (?, ?)", id, "Agent " + id)); }

  // Members are destroyed in reverse order, so the connection goes first, then the pool, then the
  // directory that holds the database file. Declaring dir below the others would turn this around.
  testing_support::TempDir dir;
  std::optional<KivoDbPool> pool;
  std::optional<KivoDb> db;
};

}  // namespace

TEST_F(PartyStore, ConversationWithSelfSeat) {
  auto a = conv("Hello");
  EXPECT_EQ(a.source_provider, "kivo");
  EXPECT_EQ(a.created_at, a.updated_at);
  EXPECT_EQ(**get_conversation(*db, a.id), a);
  // create_conversation also made this seat; no step here adds it. The outer result says the
  // lookup worked and the inner optional that a seat exists, so both are checked before the double
  // dereference.
  auto self = get_self_participant_id_for_conversation(*db, a.id);
  ASSERT_TRUE(self && *self);
  auto seat = **get_conversation_participant(*db, **self);
  EXPECT_EQ(seat.kind, ParticipantKind::self);
  EXPECT_EQ(seat.display_name, "You");
  EXPECT_EQ(seat.role, "participant");

  ASSERT_TRUE(update_self_profile(*db, std::string("Mira")));
  auto b = conv();
  EXPECT_EQ((**get_conversation_participant(*db, **get_self_participant_id_for_conversation(*db, b.id))).display_name, "Mira");
  ASSERT_TRUE(update_self_profile(*db, std::nullopt));
  auto d = conv();
  EXPECT_EQ((**get_conversation_participant(*db, **get_self_participant_id_for_conversation(*db, d.id))).display_name, "You");

  // A parent that does not exist fails the insert and leaves nothing behind.
  auto bad = create_conversation(*db, std::nullopt, std::string("nope"), Visibility::hidden);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().to_string(), "Insert conversation error: FOREIGN KEY constraint failed");
  EXPECT_EQ(count("SELECT COUNT(*) FROM conversations"), 3);
  // An unknown id is a successful lookup with nothing in it, not an error.
  EXPECT_FALSE(*get_conversation(*db, "missing"));
}

TEST_F(PartyStore, ListsArchiveWorkspacesAndFlags) {
  auto a = conv("a");
  auto b = conv("b");
  auto pinned = conv("pinned");
  auto ws = conv("ws", a.id, Visibility::hidden);
  msg(b.id, "hi");
  msg(ws.id, "hidden hi");
  msg(ws.id, "hidden again");
  ASSERT_TRUE(set_conversation_pinned(*db, pinned.id, true));
  ASSERT_TRUE(set_conversation_pinned(*db, "no-such-id", true));
  auto list = *list_conversations(*db, 10, false);
  std::vector<std::string> titles;
  for (auto& x : list) titles.push_back(*x.title);
  // The pinned one leads although b got a message later, and the hidden workspace is left out even
  // with two newer messages.
  EXPECT_EQ(titles, (std::vector<std::string>{"pinned", "b", "a"}));
  EXPECT_EQ(list_conversations(*db, 1, false)->size(), 1u);

  ASSERT_TRUE(set_conversation_archived(*db, b.id, true));
  EXPECT_EQ(list_conversations(*db, 10, false)->size(), 2u);
  EXPECT_EQ(list_conversations(*db, 10, true)->size(), 3u);
  auto archived = *get_archived_conversations(*db, 10);
  ASSERT_EQ(archived.size(), 1u);
  EXPECT_EQ(archived[0].id, b.id);

  auto workspaces = *get_workspaces(*db, a.id);
  ASSERT_EQ(workspaces.size(), 1u);
  EXPECT_EQ(workspaces[0].visibility, Visibility::hidden);
  // Only messages of child conversations count: a gets the two written in ws, while b gets 0
  // despite its own message.
  EXPECT_EQ(*get_child_message_count(*db, a.id), 2);
  EXPECT_EQ(*get_child_message_count(*db, b.id), 0);

  ASSERT_TRUE(update_conversation_title(*db, a.id, std::nullopt));
  ASSERT_TRUE(update_conversation_metadata(*db, a.id, std::string(R"({"m":1})")));
  auto got = **get_conversation(*db, a.id);
  EXPECT_EQ(got.title, std::nullopt);
  EXPECT_EQ(got.metadata, R"({"m":1})");
}

TEST_F(PartyStore, SequenceNumbersAndCounters) {
  auto a = conv();
  auto m1 = msg(a.id, "one");
  EXPECT_EQ(m1.sequence_number, 1);
  auto got = **get_conversation(*db, a.id);
  EXPECT_EQ(got.message_count, 1);
  EXPECT_EQ(got.last_message_at, m1.created_at);
  EXPECT_EQ(**get_item(*db, m1.id), m1);

  // The call, its output and the two system notes take numbers 2 to 5, since these item types
  // share the conversation's one sequence and its message_count.
  auto call = *add_call_item(*db, a.id, ItemType::tool_call, std::nullopt, std::string("c1"), std::string("ls"), std::string("{}"), std::nullopt);
  auto out = *add_call_output_item(*db, a.id, ItemType::tool_call_output, std::nullopt, std::string("c1"), std::string("ok"),
                                   std::string("completed"), std::nullopt);
  auto sys = *add_content_item(*db, a.id, ItemType::system, ItemRole::system, std::nullopt, std::string("note"), std::nullopt,
                               std::nullopt, std::nullopt);
  auto sys2 = *add_content_item_with_context(*db, a.id, ItemType::system, ItemRole::system, std::nullopt, std::string("n2"),
                                             std::nullopt, std::nullopt, true, std::nullopt);
  EXPECT_EQ(call.status, "pending");
  EXPECT_EQ(call.role, ItemRole::assistant);
  EXPECT_TRUE(call.include_in_context);
  EXPECT_FALSE(sys.include_in_context);
  EXPECT_TRUE(sys2.include_in_context);
  EXPECT_EQ(count("SELECT include_in_context FROM items WHERE id = '" + sys.id + "'"), 0);
  EXPECT_EQ((**get_conversation(*db, a.id)).message_count, 5);

  // A limit keeps the newest items but returns them oldest first: of 1 to 5, a limit of 2 gives 4
  // and then 5.
  auto items = *get_items(*db, a.id, 2);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].sequence_number, 4);
  EXPECT_EQ(items[1].sequence_number, 5);
  EXPECT_TRUE(get_items(*db, a.id, 0)->empty());
  auto tools = *get_tool_items(*db, a.id);
  ASSERT_EQ(tools.size(), 2u);
  EXPECT_EQ(tools[0].id, call.id);
  EXPECT_EQ(tools[1].id, out.id);

  ASSERT_TRUE(update_item_status(*db, call.id, "completed", std::string(R"({"t":1})")));
  // Passing no metadata changes the status and keeps the JSON from the call before. With
  // update_participant_config_overrides, by contrast, no value clears the column.
  ASSERT_TRUE(update_item_status(*db, call.id, "failed", std::nullopt));
  auto c2 = **get_item(*db, call.id);
  EXPECT_EQ(c2.status, "failed");
  EXPECT_EQ(c2.metadata, R"({"t":1})");

  // Deleting the newest gives its number again; a middle one leaves a gap.
  ASSERT_TRUE(delete_item(*db, sys2.id));
  EXPECT_EQ(msg(a.id, "again").sequence_number, 5);
  ASSERT_TRUE(delete_item(*db, out.id));
  // The next number is the highest one left plus one. With sys2 gone that was 4 + 1 = 5; with 3
  // removed the highest is still 5, so this message gets 6 and 3 stays unused.
  EXPECT_EQ(msg(a.id, "next").sequence_number, 6);
  EXPECT_EQ((**get_conversation(*db, a.id)).message_count, 5);

  auto missing = delete_item(*db, "nope");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(), "Item not found: nope");

  auto lone = conv();
  auto only = msg(lone.id, "only");
  ASSERT_TRUE(delete_item(*db, only.id));
  // Removing the last message must also clear last_message_at, or the conversation would keep the
  // time of a message that no longer exists.
  auto after = **get_conversation(*db, lone.id);
  EXPECT_EQ(after.message_count, 0);
  EXPECT_EQ(after.last_message_at, std::nullopt);

  auto bad = add_message_item(*db, "no-conv", std::nullopt, ItemRole::user, std::string("x"), std::nullopt, std::nullopt, std::nullopt);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().to_string(), "Insert item error: FOREIGN KEY constraint failed");
}

// Sixteen threads append to one conversation at once, each through its own connection, so picking
// the next number and inserting the row must act as one step. If two writers worked from the same
// highest number, they would collide or use a number twice.
TEST_F(PartyStore, ConcurrentAppendsGetDenseUniqueNumbers) {
  auto a = conv();
  constexpr int kThreads = 16, kEach = 40;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      auto mine = pool->get();
      if (!mine) {
        ++failures;
        return;
      }
      for (int i = 0; i < kEach; ++i) {
        auto r = add_message_item(*mine, a.id, std::nullopt, ItemRole::assistant, "t" + std::to_string(t), std::nullopt, std::nullopt,
                                  std::nullopt);
        if (!r) {
          ADD_FAILURE() << r.error().to_string();
          ++failures;
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures, 0);
  // 16 x 40 = 640 appends. 640 distinct numbers with a lowest of 1 and a highest of 640 leave no
  // room for a gap or a repeat, and the counter shows that no increment was lost.
  EXPECT_EQ(count("SELECT COUNT(DISTINCT sequence_number) FROM items"), kThreads * kEach);
  EXPECT_EQ(count("SELECT MIN(sequence_number) FROM items"), 1);
  EXPECT_EQ(count("SELECT MAX(sequence_number) FROM items"), kThreads * kEach);
  EXPECT_EQ((**get_conversation(*db, a.id)).message_count, kThreads * kEach);
}

// An item placed after another goes right there, the items written since moving down one place,
// each number still held once; after the newest, or after an item that is gone, it is appended.
// The search index still finds every message by its words.
TEST_F(PartyStore, AnItemPlacedAfterAnotherGoesBeforeTheItemsWrittenSince) {
  auto a = conv();
  auto other = conv();
  const auto order = [&] {
    std::vector<std::pair<std::string, int64_t>> out;
    // The result is held in a named variable because looping straight over the dereferenced
    // temporary would, before C++23, read a vector already destroyed.
    const auto items = get_items(*db, a.id, 100);
    for (const auto& i : *items) out.emplace_back(i.content.value_or(""), i.sequence_number);
    return out;
  };
  const auto place = [&](const std::string& text, const std::optional<std::string>& after, const std::string& conversation) {
    NewItem item;
    item.conversation_id = conversation;
    item.content = text;
    item.after_item_id = after;
    auto r = add_item(*db, item);
    EXPECT_TRUE(r) << r.error().to_string();
    return r ? *r : Item{};
  };
  auto question = msg(a.id, "question");
  msg(a.id, "later one");
  msg(a.id, "later two");
  // The three messages hold 1, 2 and 3. The answer takes 2 and pushes the later ones to 3 and 4;
  // the call placed after it takes 3 and pushes them on to 4 and 5.
  auto answer = place("answer", question.id, a.id);
  EXPECT_EQ(answer.sequence_number, 2);
  place("its call", answer.id, a.id);
  const std::vector<std::pair<std::string, int64_t>> placed = {
      {"question", 1}, {"answer", 2}, {"its call", 3}, {"later one", 4}, {"later two", 5}};
  EXPECT_EQ(order(), placed);
  EXPECT_EQ((**get_conversation(*db, a.id)).message_count, 5);
  // After the newest, after an item of another conversation or one that is gone: at the end.
  auto gone = msg(other.id, "elsewhere");
  // gone holds number 1 in its own conversation. Going by that number would give 2 here, so the 6
  // shows that an item from elsewhere marks no place in this one.
  EXPECT_EQ(place("at the end", gone.id, a.id).sequence_number, 6);
  ASSERT_TRUE(delete_item(*db, gone.id));
  EXPECT_EQ(place("after a deleted one", gone.id, a.id).sequence_number, 7);
  const auto newest = get_items(*db, a.id, 1)->back();
  EXPECT_EQ(place("after the newest", newest.id, a.id).sequence_number, 8);
  EXPECT_EQ(count("SELECT COUNT(DISTINCT sequence_number) FROM items WHERE conversation_id = '" + a.id + "'"), 8);
  const auto later = search_ids("later");
  // Indexes 3 and 4 hold numbers 4 and 5, the two messages that were moved. A set is compared
  // because their order among the hits is not what is tested.
  EXPECT_EQ(std::set<std::string>(later.begin(), later.end()), (std::set<std::string>{get_items(*db, a.id, 100)->at(3).id, get_items(*db, a.id, 100)->at(4).id}));
  EXPECT_EQ(search_ids("answer"), std::vector<std::string>{answer.id});

  // Out of what agents are sent, and back.
  ASSERT_TRUE(update_item_in_context(*db, question.id, false));
  EXPECT_FALSE((**get_item(*db, question.id)).include_in_context);
  ASSERT_TRUE(update_item_in_context(*db, question.id, true));
  EXPECT_TRUE((**get_item(*db, question.id)).include_in_context);
}

TEST_F(PartyStore, Attachments) {
  auto a = conv();
  auto m = msg(a.id, "see file");
  // x and z share position 1 and y has 0, so y must come first though it was added second. The
  // order of the two equal ones is left open, hence the counts below.
  auto x = *add_attachment(*db, m.id, 1, "file", std::string("text/plain"), std::string("b.txt"), std::string("abc"), std::nullopt,
                           std::nullopt);
  auto y = *add_attachment(*db, m.id, 0, "image", std::nullopt, std::nullopt, std::nullopt, std::string("https://x"), std::nullopt);
  auto z = *add_attachment(*db, m.id, 1, "code", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::string("c"));
  auto list = *get_attachments(*db, m.id);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0], y);
  EXPECT_TRUE(std::ranges::count(list, x) == 1 && std::ranges::count(list, z) == 1);
  auto bad = add_attachment(*db, "nope", 0, "file", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().to_string(), "Insert attachment error: FOREIGN KEY constraint failed");
}

TEST_F(PartyStore, SearchFollowsVisibilityArchiveAndDeletes) {
  auto a = conv("Alpha chat");
  auto ws = conv("ws", a.id, Visibility::hidden);
  auto b = conv("Beta chat");
  auto m1 = msg(a.id, "The quick brown fox");
  auto m2 = msg(b.id, "quick quick quick fox");
  msg(ws.id, "quick secret in a workspace");
  add_call_item(*db, a.id, ItemType::tool_call, std::nullopt, std::string("c"), std::string("quick"), std::string(R"({"q":"quick"})"),
                std::nullopt);

  auto hits = *search_messages(*db, "QUICK", 10);
  // Four items carry the word, yet two are found: the workspace is hidden, and the tool call has
  // it only in its name and arguments.
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[0].message.id, m2.id);  // more occurrences rank better
  EXPECT_EQ(hits[0].conversation_title, "Beta chat");
  EXPECT_NE(hits[1].snippet.find("<<quick>>"), std::string::npos);
  EXPECT_EQ(search_ids("quick", 1), (std::vector<std::string>{m2.id}));
  EXPECT_TRUE(search_ids("quick", 0).empty());
  EXPECT_TRUE(search_ids("secret").empty());

  ASSERT_TRUE(set_conversation_archived(*db, b.id, true));
  EXPECT_EQ(search_ids("quick"), (std::vector<std::string>{m1.id}));
  ASSERT_TRUE(set_conversation_archived(*db, b.id, false));
  EXPECT_EQ(search_ids("quick").size(), 2u);

  ASSERT_TRUE(delete_item(*db, m1.id));
  EXPECT_EQ(search_ids("quick"), (std::vector<std::string>{m2.id}));
  ASSERT_TRUE(delete_conversation(*db, b.id));
  EXPECT_TRUE(search_ids("quick").empty());
  // The search just above has applied the waiting index changes, so the raw table can be counted
  // here. FTS5 keeps one docsize row for each indexed document.
  EXPECT_EQ(count("SELECT COUNT(*) FROM messages_fts_docsize"), 1);  // the workspace message only
  // Deleting the parent takes the workspace and its message along. No search runs before the
  // counts, so the delete itself has to clear the index.
  ASSERT_TRUE(delete_conversation(*db, a.id));
  EXPECT_EQ(count("SELECT COUNT(*) FROM conversations"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM conversation_participants"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM messages_fts_docsize"), 0);
}

TEST_F(PartyStore, AwkwardSearchTextNeverFails) {
  auto a = conv();
  auto m = msg(a.id, "she said \"hello\" to the naïve café crowd, NEAR the end - truly");
  // These are operators, unbalanced quotes and column filters of the FTS5 query language, plus
  // blank and non-ASCII text. The loop asks only that none of them becomes a query error; what
  // some of them match is checked below.
  for (std::string q : {"\"", "\"hello", "hello\"", "NEAR(", "NEAR(hello end)", "*", "hel*", "-", "- hello", "AND", "OR NOT",
                        "content:hello", "^hello", "(", ")", "{a b}", "  ", "", "naïve", "CAFÉ", "😀", "hello ✓", "'", ";--",
                        "a\"b\"c", "\\", "%", "NOT hello"}) {
    auto r = search_messages(*db, q, 5);
    ASSERT_TRUE(r) << "[" << q << "]: " << r.error().to_string();
  }
  EXPECT_EQ(search_ids("NOT hello"), std::vector<std::string>{});  // "not" is a word here, not an operator
  EXPECT_EQ(search_ids("naïve CAFÉ"), (std::vector<std::string>{m.id}));
  EXPECT_EQ(search_ids("\"hello\""), (std::vector<std::string>{m.id}));
  // A lone dash has no word in it, so it does not narrow the search.
  EXPECT_EQ(search_ids("- hello"), (std::vector<std::string>{m.id}));
  // Each run of non-space text becomes a quoted string with inner quotes doubled, which makes FTS5
  // read NEAR( as text. Blank input gives an empty query, and the loop above shows that
  // search_messages takes blank text without failing.
  EXPECT_EQ(fts_query_from_user_text(R"( a"b  NEAR( )"), R"("a""b" "NEAR(")");
  EXPECT_EQ(fts_query_from_user_text("   "), "");
}

TEST_F(PartyStore, ParticipantsAddUpdateRemove) {
  auto a = conv();
  agent("ag1");
  auto ws = conv("ws", a.id, Visibility::hidden);
  auto p = *create_conversation_participant(*db, a.id, "ag1", "moderator", std::string("Mod"), std::nullopt);
  EXPECT_EQ(p.kind, ParticipantKind::agent);
  EXPECT_EQ(**get_conversation_participant(*db, p.id), p);
  auto wp = *create_conversation_participant(*db, ws.id, "ag1", "participant", std::nullopt, p.id);
  EXPECT_EQ(get_conversation_participants(*db, a.id)->size(), 2u);
  EXPECT_EQ(get_participants_by_role(*db, a.id, "moderator")->size(), 1u);

  ASSERT_TRUE(update_participant_config_overrides(*db, a.id, p.id, "moderator", std::string(R"({"temperature":0.2})")));
  EXPECT_EQ((**get_conversation_participant(*db, p.id)).config_overrides, R"({"temperature":0.2})");
  ASSERT_TRUE(update_participant_config_overrides(*db, a.id, p.id, "moderator", std::nullopt));
  EXPECT_EQ((**get_conversation_participant(*db, p.id)).config_overrides, std::nullopt);

  ASSERT_TRUE(remove_conversation_participant(*db, a.id, p.id, "participant"));  // wrong role: no change
  EXPECT_EQ(get_participants_by_role(*db, a.id, "moderator")->size(), 1u);
  ASSERT_TRUE(remove_conversation_participant(*db, a.id, p.id, "moderator"));
  EXPECT_TRUE(get_participants_by_role(*db, a.id, "moderator")->empty());
  // Removal stamps left_at and keeps the row: the role list no longer shows the seat, but it can
  // still be read by id.
  auto left = **get_conversation_participant(*db, p.id);
  EXPECT_TRUE(left.left_at.has_value());

  // Active conversation: only a present seat in a top-level conversation.
  EXPECT_FALSE(*get_active_conversation_for_participant(*db, p.id));
  // p has left, and wp is still present but sits in a child conversation, so neither has an active
  // one.
  EXPECT_FALSE(*get_active_conversation_for_participant(*db, wp.id));
  auto self = **get_self_participant_id_for_conversation(*db, a.id);
  EXPECT_EQ((**get_active_conversation_for_participant(*db, self)).id, a.id);

  auto bad = create_conversation_participant(*db, a.id, "no-agent", "participant", std::nullopt, std::nullopt);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().to_string(), "Insert conversation participant error: FOREIGN KEY constraint failed");
  EXPECT_EQ(resolve_agent_display_name(*db, "ag1"), "Agent ag1");
  EXPECT_EQ(resolve_agent_display_name(*db, "nobody"), std::nullopt);

}

TEST_F(PartyStore, ReactionToggling) {
  auto a = conv();
  auto m = msg(a.id, "react to me");
  auto self = **get_self_participant_id_for_conversation(*db, a.id);
  auto toggle = [&](const std::string& emoji) -> std::string {
    auto found = get_party_reaction_by_key(*db, m.id, self, emoji);
    EXPECT_TRUE(found);
    if (*found) {
      EXPECT_TRUE(delete_party_reaction(*db, (*found)->id));
      return "removed";
    }
    auto r = insert_party_reaction(*db, a.id, m.id, self, emoji);
    EXPECT_TRUE(r) << r.error().to_string();
    return "added";
  };
  EXPECT_EQ(toggle("👍"), "added");
  // The emoji is stored as given, spaces included, so the lookup without spaces below finds
  // nothing, and the same padded text is refused as a duplicate later.
  EXPECT_EQ(toggle(" 🎉 "), "added");
  EXPECT_EQ(get_party_reactions_by_message(*db, m.id)->size(), 2u);
  EXPECT_FALSE(*get_party_reaction_by_key(*db, m.id, self, "🎉"));
  EXPECT_EQ(toggle("👍"), "removed");
  EXPECT_EQ(get_party_reactions_by_conversation(*db, a.id)->size(), 1u);

  auto dup = insert_party_reaction(*db, a.id, m.id, self, " 🎉 ");
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().to_string(),
            "Insert party reaction error: UNIQUE constraint failed: party_reactions.message_id, party_reactions.reactor_participant_id, party_reactions.emoji");
  // Trimming serves only to refuse blank text; it does not change what is stored.
  auto blank = insert_party_reaction(*db, a.id, m.id, self, "  ");
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().to_string(), "Insert party reaction error: CHECK constraint failed: length(trim(emoji)) > 0");
  ASSERT_TRUE(delete_party_reaction(*db, "nope"));
  auto r = (*get_party_reactions_by_message(*db, m.id))[0];
  EXPECT_EQ(r.created_at, r.updated_at);

  ASSERT_TRUE(delete_item(*db, m.id));
  EXPECT_TRUE(get_party_reactions_by_conversation(*db, a.id)->empty());
}

TEST_F(PartyStore, ReactionsOrderedByTimeThenId) {
  auto a = conv();
  auto m = msg(a.id, "x");
  auto self = **get_self_participant_id_for_conversation(*db, a.id);
  // Written by hand because insert_party_reaction takes neither an id nor a time. The rows go in
  // as b, a, c with c the earliest, so insertion order and plain id order both give a wrong list;
  // time first, then id, gives c, a, b.
  ASSERT_TRUE(c().execute(
      "INSERT INTO party_reactions VALUES ('b', ?1, ?2, ?3, 'x', 't1', 't1'), ('a', ?1, ?2, ?3, 'y', 't1', 't1'), ('c', ?1, ?2, ?3, 'z', 't0', 't0')",
      a.id, m.id, self));
  std::vector<std::string> ids;
  auto list = get_party_reactions_by_message(*db, m.id);
  ASSERT_TRUE(list);
  for (auto& r : *list) ids.push_back(r.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"c", "a", "b"}));
}

TEST_F(PartyStore, BadRowsFailWithRowError) {
  auto a = conv();
  ASSERT_TRUE(c().execute("PRAGMA ignore_check_constraints = ON"));
  ASSERT_TRUE(c().execute("INSERT INTO items(id, conversation_id, type, sequence_number, role, content, created_at) VALUES ('x', ?, 'Message', 1, 'user', 'bad row', 't')", a.id));
  ASSERT_TRUE(c().execute("PRAGMA ignore_check_constraints = OFF"));
  // One unreadable row fails the whole list rather than being skipped. Index 3 is where the
  // queries select the type, counted from 0 as SQLite does.
  auto items = get_items(*db, a.id, 10);
  ASSERT_FALSE(items);
  EXPECT_EQ(items.error().to_string(), "Row error: Conversion error from type Text at index: 3, Unknown item type: Message");
  auto one = get_item(*db, "x");
  ASSERT_FALSE(one);
  EXPECT_EQ(one.error().to_string(), "Query item error: Conversion error from type Text at index: 3, Unknown item type: Message");
}

TEST_F(PartyStore, AppendsReachTheSearchIndexInBatchesAndSearchesSeeThemAll) {
  ASSERT_TRUE(c().exec("PRAGMA synchronous = OFF"));  // durability is not under test here
  auto a = conv();
  std::vector<std::string> ids;
  int64_t most_queued = 0;
  // 140 appends are more than the 128 the queue may hold, so at least one batch has to be applied
  // while appending. The counts use raw SQL, which leaves the queue alone; a search inside the
  // loop would empty it.
  for (int i = 0; i < 140; ++i) {
    ids.push_back(msg(a.id, "needle number " + std::to_string(i)).id);
    most_queued = std::max(most_queued, count("SELECT COUNT(*) FROM messages_fts_queue"));
  }
  EXPECT_GT(most_queued, 1);     // appends leave their index changes queued...
  EXPECT_LE(most_queued, 128);   // ...up to a bounded batch
  // No search has run yet, so these index rows come from the appends alone.
  EXPECT_GT(count("SELECT COUNT(*) FROM messages_fts_docsize"), 0);
  auto found = search_ids("needle", 1000);  // a search applies what waits first
  std::sort(found.begin(), found.end());
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(found, ids);
  EXPECT_EQ(count("SELECT COUNT(*) FROM messages_fts_queue"), 0);
  ASSERT_TRUE(delete_item(*db, ids[0]));
  EXPECT_EQ(search_ids("needle", 1000).size(), 139u);
  EXPECT_EQ(count("SELECT message_count FROM conversations"), 139);
}

}  // namespace core_db_test
