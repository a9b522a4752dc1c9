// The party window's pure rules: clearing, gallery columns, margins, the marked seat, console
// messages, participant records for QML, and the toolbar's transcript.
#include <gtest/gtest.h>

#include "Party/Window/PartyWindowRules.h"
#include "store_support.hpp"

// The party store's helpers are named in this folder's own namespace: in the anonymous one they
// would hide other folders' helpers of the same name (agent, StoreTest) from the files batched after.
namespace party_window_test {
namespace {

using namespace kivo;
using namespace kivo::party_window;
using party_store_test::agent;
using party_store_test::item;
using party_store_test::seat;

// The agent is the same each time; these tests look only at which roles have seats.
PartySeat someSeat(QString id) { return PartySeat(std::move(id), agent("a1", "Ada"), "Ada"); }

TEST(PartyWindowRules, ClearIsAllowedOnlyWithASeatSomewhere) {
  struct Row {
    std::map<QString, std::vector<PartySeat>> byRole;
    bool allowed;
  };
  // A role that is listed with no seats does not count, so a map with two empty roles is refused
  // like an empty map. One seat in one role is enough, whichever role it is.
  const Row rows[] = {
      {{}, false},
      {{{"moderator", {}}, {"participant", {}}}, false},
      {{{"moderator", {}}, {"participant", {someSeat("p1")}}}, true},
      {{{"moderator", {someSeat("p1")}}}, true},
  };
  for (const Row& r : rows) EXPECT_EQ(canClearParty(r.byRole), r.allowed) << r.byRole.size();
}

TEST(PartyWindowRules, GalleryColumnsTakeFallbacksFixedWidthsAndDividers) {
  using party_store_test::formatRole;
  // The four roles differ in maximum (1, none, 0, 2) and in whether they have a label and an icon,
  // so each fallback and the width rule show up.
  auto mod = formatRole("f", "moderator", 1);
  mod.label = "Host";
  mod.icon = "star";
  auto many = formatRole("f", "participant", std::nullopt);
  auto none = formatRole("f", "observer", 0);
  none.label = "Watchers";
  auto pair = formatRole("f", "pair", 2);

  const auto columns = galleryColumns({mod, many, none, pair});
  ASSERT_EQ(columns.size(), 4u);
  // A missing label becomes the role's name and a missing icon "person.3". Only a maximum of
  // exactly 1 gives the fixed width of 140; 0, 2 and no maximum leave it open. Each column but the
  // last has a divider after it.
  const GalleryColumn expected[] = {
      {"moderator", "Host", "star", 1, 140.0, true},
      {"participant", "participant", "person.3", std::nullopt, std::nullopt, true},
      {"observer", "Watchers", "person.3", 0, std::nullopt, true},
      {"pair", "pair", "person.3", 2, std::nullopt, false},
  };
  for (size_t i = 0; i < columns.size(); ++i) EXPECT_EQ(columns[i], expected[i]) << i;

  EXPECT_TRUE(galleryColumns({}).empty());
  // The same role had a divider above, where others followed; alone it is the last column and has
  // none.
  const auto one = galleryColumns({many});
  ASSERT_EQ(one.size(), 1u);
  EXPECT_FALSE(one[0].dividerAfter);

  // A chosen format's roles are shown as they are, none as an empty row; with no format chosen,
  // the party's own format's seats (one moderator, the participants) and every other role that
  // holds a seat.
  const std::map<QString, std::vector<PartySeat>> seated{{"participant", {someSeat("p1")}}, {"critic", {someSeat("p2")}},
                                                         {"idle", {}}};
  // The format decides alone: participant and critic hold seats, yet only the moderator is shown.
  EXPECT_EQ(shownRoles(true, {mod}, seated).size(), 1u);
  EXPECT_TRUE(shownRoles(true, {}, seated).empty());
  // "critic" comes after the two standard roles with its own name as label and no maximum. "idle"
  // is in the map but has no seat, so it gets no column.
  const auto fallback = galleryColumns(shownRoles(false, {}, seated));
  const GalleryColumn forum[] = {
      {"moderator", "Moderator", "person.3", 1, 140.0, true},
      {"participant", "Participants", "person.3", std::nullopt, std::nullopt, true},
      {"critic", "critic", "person.3", std::nullopt, std::nullopt, false},
  };
  // Has to stop the test on a wrong size, as the loop below indexes both arrays.
  ASSERT_EQ(fallback.size(), 3u);
  for (size_t i = 0; i < fallback.size(); ++i) EXPECT_EQ(fallback[i], forum[i]) << i;
}

TEST(PartyWindowRules, SideMarginsKeepClearOfTheWiderCornerAndNeverGoBelowTwenty) {
  struct Row {
    HUDSafeInsets insets;
    SideMargins margins;
  };
  // Each side takes the larger first number of its two corners and at least 20. In the third row
  // 120 and 80 give 120 on the leading side, while 0 and 0 on the trailing side are raised to 20.
  // In the last row 30 and 64 give 64 for the trailing side.
  const Row rows[] = {
      {HUDSafeInsets{}, {20, 20}},
      {HUDSafeInsets{{12, 5}, {19, 5}, {3, 5}, {0, 0}}, {20, 20}},
      {HUDSafeInsets{{120, 40}, {0, 0}, {80, 40}, {0, 0}}, {120, 20}},
      {HUDSafeInsets{{0, 0}, {30, 10}, {0, 0}, {64, 10}}, {20, 64}},
  };
  for (const Row& r : rows) EXPECT_EQ(sideMargins(r.insets), r.margins) << r.insets.leading() << "/" << r.insets.trailing();
}

TEST(PartyWindowRules, ConsoleMessagesNeedTextAndTakeOnlyTextualAttachments) {
  struct Row {
    const char* what;
    QVariantMap info;
    std::optional<ConsoleInput> input;
  };
  // The type is checked and not converted: QVariant would turn 42 into "42", but a number is no
  // message. Empty text passes here, and " hi " keeps its spaces. Attachments of the wrong type
  // are left out without losing the text.
  const Row rows[] = {
      {"no user info", {}, std::nullopt},
      {"text", {{"text", "hello"}}, ConsoleInput{"hello", std::nullopt}},
      {"text is a number", {{"text", 42}}, std::nullopt},
      {"empty text with attachments", {{"text", ""}, {"attachments_json", "[{\"ref\":1}]"}},
       ConsoleInput{"", QString("[{\"ref\":1}]")}},
      {"attachments not text", {{"text", " hi "}, {"attachments_json", QVariantList{1}}}, ConsoleInput{" hi ", std::nullopt}},
      {"attachments only", {{"attachments_json", "[]"}}, std::nullopt},
  };
  for (const Row& r : rows) EXPECT_EQ(readConsoleInput(r.info), r.input) << r.what;
}

TEST(PartyWindowRules, ParticipantRecordsTravelThroughQmlUnchanged) {
  // Both optional fields are filled below, so the round trip would show it if one were lost.
  auto p = seat("s1", "p7", "moderator", "a1");
  p.config_overrides = R"({"temperature":0.2})";
  p.display_name = "Ada (2)";
  const QVariantMap map = participantToVariant(p);
  EXPECT_EQ(map.value("id").toString(), "p7");
  EXPECT_EQ(map.value("role").toString(), "moderator");
  // Compares the whole record and not only the two keys read above.
  EXPECT_EQ(participantFromVariant(map), p);
  EXPECT_EQ(participantFromVariant(QVariant()), std::nullopt);
  // A map without an id and with a number as role gives no record, not a half-filled one.
  EXPECT_EQ(participantFromVariant(QVariantMap{{"role", 3}}), std::nullopt);
}

PartyMessage message(std::string type, std::string role, std::optional<std::string> author, std::string content = "",
                     std::function<void(GlueService::ChatItem&)> edit = {}) {
  // The id is made from type and role, so two messages alike in both share it. It has to be built
  // before role is moved away in the next statement.
  GlueService::ChatItem i = item("s1", "m" + type + role, type, std::move(author), std::move(content));
  i.role = std::move(role);
  // Runs last, so it can change any field, but before the PartyMessage is made from the item.
  if (edit) edit(i);
  // "me" is the user's own id; an author with the same id appears as "You" in the transcript.
  return PartyMessage(i, std::string("me"));
}

TEST(PartyWindowRules, TranscriptOfTheUsersHiAndAdasHello) {
  // The key is the author's id in the party, p-ada, and not the agent's own id, a1.
  const std::map<QString, AgentConfig> agents{{"p-ada", agent("a1", "Ada")}};
  const std::vector<PartyMessage> messages{message("message", "user", "me", "Hi"),
                                           message("message", "assistant", "p-ada", "Hello")};
  // The separator stands between messages only, so one message has none and an empty list gives
  // "".
  EXPECT_EQ(transcript(messages, agents), "[message] You: Hi\n---\n[message] Ada: Hello");
  EXPECT_EQ(transcript({}, agents), "");
  EXPECT_EQ(transcript({message("message", "user", "me", "two\nlines")}, agents), "[message] You: two\nlines");
}

TEST(PartyWindowRules, SpeakerLabelsAndItemTextsByRoleAndKind) {
  const std::map<QString, AgentConfig> agents{{"p-ada", agent("a1", "Ada")}};
  // Sets a name and arguments; the transcript joins them with a space.
  const auto call = [](GlueService::ChatItem& i) {
    i.call_id = "c1";
    i.name = "search";
    i.arguments = R"({"q":1})";
  };
  struct Row {
    PartyMessage m;
    const char* line;
  };
  // An assistant whose author is missing or not in the map is called "Agent". For the tool role
  // the label is the trimmed name, or "Tool" if nothing is left. The text keeps the name untrimmed
  // and adds the space before the missing arguments: " grep " gives the label "grep" and the text
  // " grep  ". An unknown type is put in brackets before its content.
  const Row rows[] = {
      {message("message", "assistant", "p-gone", "x"), "[message] Agent: x"},
      {message("message", "assistant", std::nullopt, "x"), "[message] Agent: x"},
      {message("system", "system", std::nullopt, "rules"), "[system] System: rules"},
      {message("tool_call", "assistant", "p-ada", "", call), "[tool_call] Ada: search {\"q\":1}"},
      {message("tool_call_output", "tool", std::nullopt, "",
               [](auto& i) {
                 // There is no name here, so the label falls back to the item's type.
                 i.call_id = "c1";
                 i.output = "found";
               }),
       "[tool_call_output] tool_call_output: found"},
      {message("tool_call", "tool", std::nullopt, "", [](auto& i) { i.name = " \n"; }), "[tool_call] Tool:  \n "},
      {message("tool_call", "tool", std::nullopt, "", [](auto& i) { i.name = " grep "; }), "[tool_call] grep:  grep  "},
      {message("code_interpreter", "assistant", "p-ada", "",
               [](auto& i) {
                 // Arguments and output are joined with a space; the shell row below has no output
                 // and ends without one.
                 i.arguments = "print(1)";
                 i.output = "1";
               }),
       "[code_interpreter] Ada: print(1) 1"},
      {message("local_shell", "assistant", "p-ada", "", [](auto& i) { i.arguments = "ls"; }), "[local_shell] Ada: ls"},
      {message("image_generation", "assistant", "p-ada"), "[image_generation] Ada: "},
      {message("mystery", "unknown", std::nullopt, "blob"), "[unknown] Unknown: [mystery] blob"},
  };
  // One message at a time, so no separator gets into the compared line.
  for (const Row& r : rows) EXPECT_EQ(transcript({r.m}, agents).toStdString(), r.line);
}

}  // namespace
}  // namespace party_window_test
