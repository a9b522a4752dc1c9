/*
 * Checks how a list of messages becomes the rows of a message stream, without showing a window.
 * The free functions in message_stream are tested directly: they pair calls with outputs, order
 * the seats' lines, and give sender names and copy texts. The model is driven through setMessages
 * and setAgents, and its signals, roles and row numbers are then read back, so what one call
 * reports depends on the lists set before it. The last test covers the lookup from an entry's kind
 * and item type to a view name, and from there to the view's QML address.
 */
#include <gtest/gtest.h>

#include "Party/Messages/Stream/MessageStreamModel.h"
#include "Party/Messages/Stream/PartyMessageParts.h"
#include "party_stream_support.hpp"

namespace kivo {
namespace {

// Entries as "kind:id[+output id]".
std::string summary(const std::vector<MessageStreamEntry>& entries) {
  // A pair prints both ids, so a tool call "1" with its output "2" reads "pairedTool:1+2", while
  // an entry without an output message ends after its own id. An empty list gives an empty string.
  std::string out;
  for (const auto& e : entries) {
    if (!out.empty()) out += ' ';
    out += message_stream::kindText(e.kind).toStdString() + ':' + e.id().toStdString();
    if (e.outputMessage) out += '+' + e.outputMessage->id().toStdString();
  }
  return out;
}

// An output joins a call when it comes directly after it, has the same call id and is of the
// matching kind. A message in between, another id, an output of another family or an output before
// its call leaves single entries. A call takes one output, so a second output with the same id
// stands alone.
TEST(MessageStream, BuildStreamEntries) {
  struct Case {
    std::vector<std::string> specs;  // ids are "1", "2", ... in order
    std::string expected;
  };
  const Case cases[] = {
      {{}, ""},
      {{"tool_call:A", "tool_call_output:A"}, "pairedTool:1+2"},
      {{"tool_call:A", "message", "tool_call_output:A"}, "single:1 single:2 single:3"},
      {{"tool_call_output:A"}, "single:1"},
      {{"tool_call:A", "tool_call_output:B"}, "single:1 single:2"},
      {{"tool_call:A", "tool_call_output:A", "tool_call_output:A"}, "pairedTool:1+2 single:3"},
      {{"computer_call:C", "computer_call_output:C"}, "pairedComputer:1+2"},
      {{"tool_call:A", "computer_call_output:A"}, "single:1 single:2"},
      {{"mcp_call:A", "tool_call_output:A"}, "single:1 single:2"},
      {{"tool_call:", "tool_call_output:"}, "pairedTool:1+2"},  // two empty call ids are equal
      {{"tool_call_output:A", "tool_call:A"}, "single:1 single:2"},
      {{"message", "tool_call:A", "tool_call_output:A", "computer_call:B", "computer_call_output:B", "message"},
       "single:1 pairedTool:2+3 pairedComputer:4+5 single:6"},
  };
  for (const auto& c : cases) {
    std::vector<PartyMessage> messages;
    // Ids count from 1 while the index counts from 0: the spec at index 0 becomes item "1". The
    // expected strings rely on this numbering.
    for (size_t i = 0; i < c.specs.size(); ++i) messages.push_back(item(std::to_string(i + 1), c.specs[i]));
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(summary(message_stream::buildStreamEntries(messages)), c.expected);
  }
  // The same id twice gives two entries: nothing is merged.
  EXPECT_EQ(summary(message_stream::buildStreamEntries({item("x", "message"), item("x", "message")})),
            "single:x single:x");
}

// A seat's line stands under the user's post its turn answered, before the user's next post when
// that one was stored first; lines that name no post, or a post after them, stay where they are.
TEST(MessageStream, ASeatsLineStandsUnderThePostItsTurnAnswered) {
  // The kind is the outer key of the metadata and the answered post's id is a value inside it, for
  // instance {"failed_reply":{"participant_id":"p","answers":"one"}}. Both are pasted in without
  // escaping, so the ids and kinds used here must hold no quotes or backslashes.
  const auto line = [](const std::string& id, const std::string& kind, const std::string& answers) {
    ChatItem i;
    i.id = id;
    i.item_type = "system";
    i.role = "system";
    i.content = "line " + id;
    i.created_at = "2026-03-14T15:09:26Z";
    i.metadata = "{\"" + kind + "\":{\"participant_id\":\"p\",\"answers\":\"" + answers + "\"}}";
    return PartyMessage(i, std::nullopt);
  };
  // A post and an answer differ in role alone. The role is what marks where the next turn begins:
  // a moved line goes before the next user post, but after the assistant answers that came before
  // it.
  const auto post = [](const std::string& id) { return item(id, "message", "user"); };
  const auto answer = [](const std::string& id) { return item(id, "message", "assistant"); };
  const auto order = [](const std::vector<PartyMessage>& ms) {
    std::string out;
    for (const auto& m : message_stream::placeSeatLines(ms)) out += (out.empty() ? "" : " ") + m.id().toStdString();
    return out;
  };
  struct Case {
    std::vector<PartyMessage> items;
    std::string shown;
  };
  // In the first case "f" answers "one" but was stored after "two" and "a2", so it moves up behind
  // "a1". Two lines for the same post keep their order, as "f s" does. The last case names an
  // earlier post as well, yet stays at the end, because round_stopped is not a kind that gets
  // moved.
  const std::vector<Case> cases = {
      // The first post's silent seat, told after the second post was stored.
      {{post("one"), answer("a1"), post("two"), answer("a2"), line("f", "failed_reply", "one")}, "one a1 f two a2"},
      {{post("one"), post("two"), line("f", "failed_reply", "one"), line("s", "stopped_reply", "one"), line("p", "private_reply", "two")},
       "one f s two p"},
      {{post("one"), answer("a1"), line("f", "failed_reply", "one"), post("two")}, "one a1 f two"},
      {{post("one"), post("two"), line("f", "failed_reply", "gone")}, "one two f"},
      {{line("f", "failed_reply", "two"), post("one"), post("two")}, "f one two"},
      {{post("one"), post("two"), line("f", "round_stopped", "one")}, "one two f"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    EXPECT_EQ(order(c.items), c.shown);
  }
}

TEST(MessageStream, CallKeepsItsRowWhenTheOutputArrives) {
  MessageStreamModel model;
  int inserted = 0, removed = 0, counted = 0;
  std::vector<int> changed;  // first rows of the change signals
  QObject::connect(&model, &QAbstractItemModel::rowsInserted, [&] { ++inserted; });
  QObject::connect(&model, &QAbstractItemModel::rowsRemoved, [&] { ++removed; });
  // The slot takes just the first index of the signal, so a change that spans several rows would
  // be recorded as its first row.
  QObject::connect(&model, &QAbstractItemModel::dataChanged, [&](const QModelIndex& first) { changed.push_back(first.row()); });
  QObject::connect(&model, &MessageStreamModel::messageCountChanged, [&] { ++counted; });
  const PartyMessage hello = item("m", "message");
  const PartyMessage call = item("c", "tool_call:A");
  const PartyMessage output = item("o", "tool_call_output:A");

  model.setMessages({hello, call});
  ASSERT_EQ(model.rowCount(), 2);
  // The first setMessages filled an empty model and inserted rows. Clearing the count leaves just
  // what the arriving output causes.
  inserted = 0;
  model.setMessages({hello, call, output});
  EXPECT_EQ(model.rowCount(), 2);
  EXPECT_EQ(inserted, 0);
  EXPECT_EQ(removed, 0);
  // The list was not cleared after the first fill, so this also shows that filling the model sent
  // no dataChanged. Row 1 is the call's row, updated in place.
  EXPECT_EQ(changed, std::vector<int>{1});
  const QModelIndex row = model.index(1);
  EXPECT_EQ(model.data(row, MessageStreamModel::KindRole).toString(), QStringLiteral("pairedTool"));
  // A pair goes by the id of its call, which is why the row can be found under the same id before
  // and after the output comes.
  EXPECT_EQ(model.data(row, MessageStreamModel::EntryIdRole).toString(), QStringLiteral("c"));
  EXPECT_EQ(model.data(row, MessageStreamModel::OutputMessageRole).value<PartyMessage>().id(), QStringLiteral("o"));
  // The message count is not the row count: the pair takes one row but counts as two messages,
  // giving three messages in two rows. The count signal came twice, for 0 to 2 and for 2 to 3.
  EXPECT_EQ(model.messageCount(), 3);
  EXPECT_EQ(counted, 2);

  // A content change that keeps the count does not announce a count change.
  model.setMessages({item("m", "message", "user"), call, output});
  // The list set just above differs in the role of "m" and still holds three messages.
  EXPECT_EQ(counted, 2);

  // Deleting the call of a pair leaves the output on its own.
  model.setMessages({hello, output});
  EXPECT_EQ(model.rowCount(), 2);
  EXPECT_EQ(model.data(model.index(1), MessageStreamModel::KindRole).toString(), QStringLiteral("single"));
  // The output had no row of its own while paired. With the call gone it becomes an entry under
  // its own id, and the call's id gives -1.
  EXPECT_EQ(model.rowOf(QStringLiteral("o")), 1);
  EXPECT_EQ(model.rowOf(QStringLiteral("c")), -1);
}

// When a streamed reply is stored, the stored item takes over the live reply's row (its card is not
// made again) and keeps it; an item that is not that reply gets a row of its own.
TEST(MessageStream, AStoredReplyTakesOverTheRowOfItsLiveReply) {
  MessageStreamModel model;
  int inserted = 0, removed = 0, changed = 0;
  QList<int> roles;
  QObject::connect(&model, &QAbstractItemModel::rowsInserted, [&] { ++inserted; });
  QObject::connect(&model, &QAbstractItemModel::rowsRemoved, [&] { ++removed; });
  QObject::connect(&model, &QAbstractItemModel::dataChanged, [&](const QModelIndex&, const QModelIndex&, const QList<int>& r) {
    ++changed;
    roles = r;
  });
  const PartyMessage hello = item("m", "message", "user");
  // The live row and the stored reply share their role and text but not their id, and the stored
  // one has an author while the live one has none. So the takeover cannot depend on equal ids or
  // authors.
  const PartyLiveRow live{item("live:s:a", "message", "assistant", std::nullopt, "the reply"), QStringLiteral("Ada")};
  const PartyMessage stored = item("r", "message", "assistant", "p1", "the reply");
  const PartyMessage next = item("n", "message", "user");

  model.setMessages({hello}, {live});
  // Setting up put in the greeting and the live row. From here on the count covers the stored
  // reply and what follows it, which is why it reads 1 after "n" is added.
  inserted = 0;
  model.setMessages({hello, stored});
  EXPECT_EQ(inserted, 0);
  EXPECT_EQ(removed, 0);
  EXPECT_EQ(changed, 1);
  EXPECT_TRUE(roles.contains(MessageStreamModel::EntryIdRole));  // the card's id follows
  EXPECT_EQ(model.rowOf(QStringLiteral("r")), 1);
  EXPECT_EQ(model.data(model.index(1), MessageStreamModel::EntryIdRole).toString(), QStringLiteral("r"));
  // The live row brought its own name, "Ada". The stored item is named through the model's agents
  // instead, and as none were set for "p1" it falls back to "Agent".
  EXPECT_EQ(model.data(model.index(1), MessageStreamModel::SenderNameRole).toString(), QStringLiteral("Agent"));

  // It keeps that row as the conversation goes on.
  model.setMessages({hello, stored, next});
  EXPECT_EQ(inserted, 1);
  EXPECT_EQ(removed, 0);
  EXPECT_EQ(model.rowOf(QStringLiteral("n")), 2);

  // A stored item with other text than the live row's is a row of its own.
  MessageStreamModel other;
  other.setMessages({hello}, {live});
  int otherRemoved = 0;
  QObject::connect(&other, &QAbstractItemModel::rowsRemoved, [&] { ++otherRemoved; });
  other.setMessages({hello, item("r", "message", "assistant", "p1", "another reply")});
  // Without a match the live row is taken out and the stored item is inserted. It lands on the
  // same row number, 1, so the removal count is what tells this from a takeover.
  EXPECT_EQ(otherRemoved, 1);
  EXPECT_EQ(other.rowOf(QStringLiteral("r")), 1);
}

TEST(MessageStream, SenderNamesAndAccent) {
  AgentFields fields;
  fields.name = QStringLiteral("Ada");
  fields.accentColor = QColor(10, 20, 30);
  const AgentConfig ada(fields);
  struct Case {
    const char* role;
    bool known;
    const char* expected;
  };
  // A known agent's name replaces both "You" and "Agent", but system and tool items keep their
  // fixed names even when an agent is given.
  const Case cases[] = {
      {"user", false, "You"},          {"user", true, "Ada"},        {"assistant", false, "Agent"},
      {"assistant", true, "Ada"},      {"system", true, "System"},   {"tool", true, "Tool"},
      {"", false, "Unknown"},  // an item of an unknown type without a role
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.role) + (c.known ? " known" : ""));
    // This looks at the first character of the role: an empty string starts with its terminator,
    // so the case without a role gets an unknown item type.
    const std::string type = *c.role ? "message" : "weird";
    EXPECT_EQ(message_stream::senderName(item("1", type, c.role), c.known ? &ada : nullptr),
              QString::fromUtf8(c.expected));
  }
  MessageStreamModel model;
  int agentsChanged = 0;
  QObject::connect(&model, &MessageStreamModel::hasAgentsChanged, [&] { ++agentsChanged; });
  model.setMessages({item("1", "message", "assistant", "p1"), item("2", "message", "assistant", "p2")});
  // The agents come after the messages and are keyed by author id, so rows already in the model
  // must pick up the new name and accent.
  model.setAgents({{QStringLiteral("p1"), ada}});
  EXPECT_TRUE(model.hasAgents());
  EXPECT_EQ(agentsChanged, 1);
  EXPECT_EQ(model.data(model.index(0), MessageStreamModel::SenderNameRole).toString(), QStringLiteral("Ada"));
  EXPECT_EQ(model.data(model.index(0), MessageStreamModel::AgentAccentRole).value<QColor>(), QColor(10, 20, 30));
  EXPECT_EQ(model.data(model.index(1), MessageStreamModel::SenderNameRole).toString(), QStringLiteral("Agent"));
  // An author without an agent gives an invalid variant, not a default colour, so a reader of the
  // role can tell that there is no accent.
  EXPECT_FALSE(model.data(model.index(1), MessageStreamModel::AgentAccentRole).isValid());
}

TEST(MessageStream, CopyTexts) {
  using GlueService::ChatItem;
  // An empty {} argument leaves the field unset, which differs from "" (set, but empty). All items
  // share call id "A", which lets the call and output at the end of this test form a pair.
  const auto with = [](std::string id, std::string type, std::optional<std::string> content,
                       std::optional<std::string> name, std::optional<std::string> arguments,
                       std::optional<std::string> output) {
    ChatItem i;
    i.id = std::move(id);
    i.item_type = std::move(type);
    i.role = "assistant";
    i.content = std::move(content);
    i.name = std::move(name);
    i.arguments = std::move(arguments);
    i.output = std::move(output);
    i.call_id = "A";
    return PartyMessage(i, std::nullopt);
  };
  struct Case {
    PartyMessage message;
    const char* expected;
  };
  // Missing or empty parts bring no separator with them: a code_interpreter with "" as arguments
  // and "42" as output copies as "42", while a local_shell with both parts puts a blank line
  // between them. An unknown type puts its name in brackets, followed by the content if there is
  // some.
  const Case cases[] = {
      {with("1", "message", "hi", {}, {}, {}), "hi"},
      {with("2", "reasoning", "thinking", {}, {}, {}), "thinking"},
      {with("3", "tool_call", {}, "read", "{\"p\":1}", {}), "read\n{\"p\":1}"},
      {with("4", "tool_call_output", {}, {}, {}, "done"), "done"},
      {with("5", "code_interpreter", {}, {}, "", "42"), "42"},
      {with("6", "code_interpreter", {}, {}, "print(1)", {}), "print(1)"},
      {with("7", "local_shell", {}, {}, "ls", "a b"), "ls\n\na b"},
      {with("8", "image_generation", {}, {}, {}, {}), ""},
      {with("9", "file_search", {}, "search", "q", {}), "search\nq"},
      {with("10", "weird_kind", {}, {}, {}, {}), "[weird_kind]"},
      {with("11", "weird_kind", "body", {}, {}, {}), "[weird_kind]\nbody"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message.id().toStdString());
    EXPECT_EQ(message_stream::copyText(c.message), QString::fromUtf8(c.expected));
  }
  const auto entries = message_stream::buildStreamEntries(
      {with("c", "tool_call", {}, "read", "{}", {}), with("o", "tool_call_output", {}, {}, {}, "ok")});
  // This must stop the test when it fails, since entries[0] on an empty vector is undefined
  // behaviour.
  ASSERT_EQ(entries.size(), 1u);
  // A pair copies as the call's own text, then the word "Output" between blank lines, then the
  // output's text.
  EXPECT_EQ(message_stream::copyText(entries[0]), QStringLiteral("read\n{}\n\nOutput\n\nok"));
}

TEST(PartyMessageParts, ViewByEntryKindThenItemType) {
  // A pair is shown by the same view as its call alone, so an arriving output does not ask for
  // another view. A type the lookup does not know, such as "hologram", gets the view for unknown
  // items.
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"pairedTool", "tool_call", "ToolCallItemView"},
      {"pairedComputer", "computer_call", "ComputerCallItemView"},
      {"single", "message", "MessageItemView"},
      {"single", "tool_call", "ToolCallItemView"},
      {"single", "tool_call_output", "ToolCallOutputItemView"},
      {"single", "reasoning", "ReasoningItemView"},
      {"single", "computer_call_output", "ComputerCallOutputItemView"},
      {"single", "mcp_approval_request", "McpApprovalRequestItemView"},
      {"single", "local_shell", "LocalShellItemView"},
      {"single", "system", "SystemItemView"},
      {"single", "unknown", "UnknownItemView"},
      {"single", "hologram", "UnknownItemView"},
  };
  for (const auto& [kind, type, view] : cases) {
    SCOPED_TRACE(type);
    EXPECT_EQ(party_message_parts::viewFor(kind, type), QString::fromUtf8(view));
  }
  EXPECT_EQ(party_message_parts::url("MessageItemView"),
            QUrl("qrc:/qt/qml/Kivo/Party/Messages/Items/MessageItemView.qml"));
  // A name that is no view gives an empty address, not a path to a file that does not exist.
  EXPECT_TRUE(party_message_parts::url("NoSuchView").isEmpty());
  EXPECT_TRUE(party_message_parts::url("").isEmpty());
}

}  // namespace
}  // namespace kivo
