// Entries on a real graph directory, and hostile values through every operation.
#include <fmt/core.h>

#include <regex>

#include "fixture.hpp"
#include "vinrow/nodes.hpp"

namespace vinrow::testing {
namespace {

using zazazizid::Value;

// Follows one entry through its whole life, with the refused calls placed between the steps so
// that the checks after them also show that nothing was changed.
TEST(Entries, CreateReadUpdateDelete) {
  LifeGraph lg;
  auto& g = lg.g;
  ok(g.create_node({{"kind", "action"}, {"id", "a1"}, {"name", "Run"}}));
  ok(g.create_node({{"kind", "concept"}, {"id", "c1"}, {"name", "Idea"}}));
  // The type is accepted in any case. Without an id in the fields, one of eight lower-case hex
  // digits is made.
  const std::string id = ok(g.add_entry({{"title", "T"}, {"content", "Body"}, {"entry_type", "Decision"}}, {"a1", "c1"}));
  EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{8}"))) << id;
  auto e = ok(g.get_entry_by_id(id));
  ASSERT_TRUE(e);
  EXPECT_EQ(e->entry_type, EntryType::Decision);
  EXPECT_EQ(e->title, "T");
  EXPECT_FALSE(e->author);
  EXPECT_EQ(e->created_at, e->updated_at);
  // c1 is the second target, so this shows that the entry is linked to each node given and not
  // just to the first.
  EXPECT_EQ(ok(g.get_entries("c1")).size(), 1u);
  // An entry is also a node, and the general lookup by id finds it.
  EXPECT_EQ(ok(g.get_node_by_id(id))->kind(), NodeType::Entry);

  // Entries and other nodes share one set of ids, so the id of action a1 is refused too. A title
  // of blanks counts as missing, and so does an entry_type that is not a string, while a title of
  // another type gets its own message.
  const std::pair<json, std::string> refused[] = {
      {{{"id", id}, {"title", "T"}, {"content", "C"}, {"entry_type", "note"}}, "Already exists: Entry '" + id + "' already exists"},
      {{{"id", "a1"}, {"title", "T"}, {"content", "C"}, {"entry_type", "note"}}, "Already exists: Entry 'a1' already exists"},
      {{{"title", "T"}, {"content", "C"}, {"entry_type", "journal"}},
       "Invalid argument: Invalid entry_type 'journal'. Valid: update, note, issue, decision, reference, takeaway, metric"},
      {{{"title", "  "}, {"content", "C"}, {"entry_type", "note"}}, "Invalid argument: Missing required field: 'title'"},
      {{{"title", "T"}, {"content", "C"}, {"entry_type", 3}}, "Invalid argument: Missing required field: 'entry_type'"},
      {{{"id", 5}, {"title", "T"}, {"content", "C"}, {"entry_type", "note"}}, "Invalid argument: Field 'id' must be a string"},
      {{{"title", 12}, {"content", "C"}, {"entry_type", "note"}}, "Invalid argument: 'title' must be a string, got '12'"},
      {{{"title", "T"}, {"content", true}, {"entry_type", "note"}}, "Invalid argument: 'content' must be a string, got 'true'"},
      {{{"title", "T"}, {"content", "C"}, {"entry_type", "note"}, {"author", 1.5}}, "Invalid argument: 'author' must be a string, got '1.5'"},
      {{{"title", "T"}, {"content", "C"}, {"entry_type", "note"}, {"mood", "ok"}},
       "Invalid argument: Unknown field: 'mood'. Allowed: [\"entry_type\", \"content\", \"title\", \"id\", \"author\", \"about\"]"},
  };
  for (const auto& [fields, msg] : refused) EXPECT_EQ(err(g.add_entry(fields, {})), msg) << fields.dump();
  // The missing targets are reported together, in the order given, and a1 and c1 are left out
  // because they exist. One missing target stops the whole call: x1 is not stored.
  EXPECT_EQ(err(g.add_entry({{"id", "x1"}, {"title", "T"}, {"content", "C"}, {"entry_type", "note"}}, {"a1", "gone", "c1", "n'o"})),
            "Not found: ABOUT target node(s) not found: gone, n'o");
  EXPECT_FALSE(*g.node_exists("x1"));

  // Null is allowed for the author and clears it: the entry reads back without one, although the
  // stored node keeps the property.
  ok(g.update_entry(id, {{"author", nullptr}, {"entry_type", "ISSUE"}, {"content", "New"}}));
  auto u = *ok(g.get_entry_by_id(id));
  EXPECT_EQ(u.entry_type, EntryType::Issue);
  EXPECT_EQ(u.content, "New");
  EXPECT_FALSE(u.author);
  EXPECT_EQ(*lg.raw(id)->get_property("author"), Value::string(""));
  EXPECT_EQ(u.created_at, e->created_at);
  // The entry must exist even when there are no fields to change, unlike update_edge, which
  // accepts an unknown id then. a1 exists but is an action, so for these calls it is not found.
  const std::pair<std::pair<std::string, json>, std::string> bad_updates[] = {
      {{"a1", json::object()}, "Not found: Entry 'a1' not found"},
      {{"zz", json::object()}, "Not found: Entry 'zz' not found"},
      {{id, {{"id", "x"}}}, "Invalid argument: Field 'id' is not updatable. Allowed: [\"content\", \"entry_type\", \"title\", \"author\"]"},
      {{id, {{"entry_type", 1}}}, "Invalid argument: Field 'entry_type' must be a string"},
      {{id, {{"entry_type", "x"}}}, "Invalid argument: Invalid entry_type 'x'. Valid: update, note, issue, decision, reference, takeaway, metric"},
      {{id, {{"title", false}}}, "Invalid argument: 'title' must be a string, got 'false'"},
  };
  for (const auto& [args, msg] : bad_updates) EXPECT_EQ(err(g.update_entry(args.first, args.second)), msg) << msg;
  EXPECT_EQ(ok(g.get_node_by_id("a1"))->name(), "Run");

  EXPECT_EQ(err(g.delete_entry("a1")), "Not found: Entry 'a1' not found");
  // The filters must match as well as the id; a title that differs gives the same answer as an id
  // that does not exist.
  EXPECT_EQ(err(g.delete_entry(id, {{"title", "other"}})), "Not found: Entry '" + id + "' not found");
  EXPECT_EQ(err(g.delete_entry(id, {{"about", "a1"}})),
            "Invalid argument: Unknown filter field: 'about'. Allowed: [\"id\", \"title\", \"entry_type\", \"content\", \"author\", \"created_at\", \"updated_at\"]");
  ok(g.delete_entry(id, {{"title", "T"}}));
  EXPECT_FALSE(ok(g.get_entry_by_id(id)));
  // The two ABOUT edges go with the entry, and the two nodes it was about stay.
  EXPECT_EQ(lg.edge_count(), 0u);
  EXPECT_EQ(lg.node_count(), 2u);
}

TEST(Entries, ListingsLimitsSummariesAndUnknownKinds) {
  LifeGraph lg;
  auto& g = lg.g;
  ok(g.create_node({{"kind", "action"}, {"id", "a1"}, {"name", "Run"}}));
  // One second apart, so the newest-first order is fully fixed: e54 comes first and e00 last.
  for (int i = 0; i < 55; ++i) {
    ok(g.query(fmt::format("INSERT (:ENTRY {{id: 'e{:02}', title: 'T', entry_type: 'note', content: 'héllo wörld {:02}', "
                           "created_at: '2025-01-01T00:00:{:02}+00:00', updated_at: 'u'}})",
                           i, i, i)));
  }
  ok(g.link("e03", "a1"));
  ok(g.link("e07", "a1"));
  // Unknown stored kind reads as note; a missing updated_at hides the entry.
  ok(g.query("INSERT (:ENTRY {id: 'j', title: 'J', entry_type: 'journal', content: 'c', created_at: '2030', updated_at: 'u'})"));
  ok(g.query("INSERT (:ENTRY {id: 'h', title: 'H', entry_type: 'note', content: 'c', created_at: '2000'})"));
  ::testing::internal::CaptureStderr();
  // The capture must surround the read, because the warning is written while the stored type is
  // turned into an EntryType.
  EXPECT_EQ(ok(g.get_entry_by_id("j"))->entry_type, EntryType::Note);
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("vinrow::nodes::entry: Unrecognized entry_type; defaulting to 'note' entry_id=j entry_type=journal"),
            std::string::npos) << log;
  EXPECT_FALSE(ok(g.get_entry_by_id("h")));

  auto all = ok(g.get_entries());
  // Without a limit given, a listing stops at 50 of the 56 readable entries: the 55 from the loop
  // and j, while h stays hidden.
  ASSERT_EQ(all.size(), 50u);
  EXPECT_EQ(all[0].id, "j");
  EXPECT_EQ(all[1].id, "e54");
  // A negative limit reads them all; summaries take it as 0.
  EXPECT_EQ(ok(g.get_entries(std::nullopt, json(), -5)).size(), 56u);
  EXPECT_TRUE(ok(g.get_entry_summaries(std::nullopt, json(), -5, std::nullopt, false)).empty());
  EXPECT_EQ(ok(g.get_entries(std::nullopt, json(), 3)).size(), 3u);
  auto about = ok(g.get_entries("a1"));
  ASSERT_EQ(about.size(), 2u);
  // Both links were made in ascending order, yet e07 comes before e03: the stamps of the entries
  // decide, here as in the full listing.
  EXPECT_EQ(about[0].id, "e07");
  // A filter is compared with the stored text as it stands, so "Note" does not match 'note',
  // although add_entry takes a type in any case.
  EXPECT_TRUE(ok(g.get_entries(std::nullopt, {{"entry_type", "Note"}}, std::nullopt)).empty());
  EXPECT_EQ(ok(g.get_entries(std::nullopt, {{"content", "héllo wörld 09"}}, std::nullopt)).size(), 1u);
  // The first 56 characters end just after "Allowed", which leaves the list of fields out of the
  // comparison.
  EXPECT_EQ(err(g.get_entries(std::nullopt, {{"about", "a1"}}, std::nullopt)).substr(0, 56),
            "Invalid argument: Unknown filter field: 'about'. Allowed");

  auto three = ok(g.get_entry_summaries("a1", json(), std::nullopt, 6, false));
  // Six characters are spent as three pieces of two, from the start, the middle and the end of
  // "héllo wörld 07". Characters are counted, not bytes: é and ö take two bytes each in UTF-8 and
  // are not cut in half.
  EXPECT_EQ(three[0].content, "hé ... wö ... 07");
  auto prefix = ok(g.get_entry_summaries("a1", json(), std::nullopt, 4, true));
  // With the last argument true the whole length goes to the start: four characters, then the
  // dots.
  EXPECT_EQ(prefix[0].content, "héll...");
  auto whole = ok(g.get_entry_summaries("a1", json(), std::nullopt, std::nullopt, false));
  EXPECT_EQ(whole[0].content, "héllo wörld 07");
}

// Values that would break naive query text round-trip exactly and touch no other node.
TEST(Hostile, ValuesRoundTripThroughEveryOperationAndSurviveReopen) {
  LifeGraph lg;
  // Pasted into query text, h would end the string and the pattern and go on with a delete; q
  // mixes both quotes, braces, a parameter name and a backslash at its end.
  const std::string h = "x'}) DETACH DELETE (n";
  const std::string q = "q\\'\"{}$p0 \\";
  // Never named in a later change, so its presence at the end shows that no operation reached
  // beyond its own node.
  ok(lg.g.create_node({{"kind", "concept"}, {"id", "bystander"}, {"name", "B"}}));
  ok(lg.g.create_node({{"kind", "category"}, {"id", h}, {"name", q}, {"color", h}, {"icon", "{}"}, {"description", q}}));
  // h and q swap places as id and name, so each of them is used both for finding a node and as a
  // plain value.
  ok(lg.g.create_node({{"kind", "action"}, {"id", q}, {"name", h}, {"phase", 0}}));
  ok(lg.g.update_node(h, {{"description", h + q}}));
  const std::string edge = ok(lg.g.add_edge(h, q, "dynamic", {{"description", q}, {"weight", 0.5}}));
  ok(lg.g.update_edge(edge, {{"description", h}}));
  const std::string entry =
      ok(lg.g.add_entry({{"id", h + "e"}, {"title", q}, {"content", h}, {"entry_type", "note"}, {"author", q}}, {h, q}));
  ok(lg.g.update_entry(entry, {{"content", q + h}}));
  EXPECT_EQ(ok(lg.g.get_nodes("category", {{"color", h}})).size(), 1u);
  EXPECT_EQ(ok(lg.g.get_entries(q, {{"author", q}}, std::nullopt)).size(), 1u);

  // Describes the state after all the updates, so it can run unchanged before and after the
  // reopen: first on the live graph, then on what was read back from the directory. A failed
  // ASSERT leaves the lambda only.
  auto check = [&] {
    auto cat = ok(lg.g.get_node_by_id(h));
    ASSERT_TRUE(cat && cat->get_if<Category>());
    EXPECT_EQ(cat->name(), q);
    EXPECT_EQ(cat->get_if<Category>()->color, h);
    EXPECT_EQ(cat->get_if<Category>()->description, h + q);
    EXPECT_EQ(ok(lg.g.get_node_by_id(q))->name(), h);
    auto edges = ok(lg.g.get_edges(q, "to"));
    ASSERT_EQ(edges.size(), 2u);  // the dynamic edge and the entry's ABOUT
    for (const auto& e : edges)
      if (e.id() == edge) {
        EXPECT_EQ(e.from_id(), h);
        EXPECT_EQ(e.get_if<DynamicEdge>()->description, h);
      }
    auto en = ok(lg.g.get_entry_by_id(entry));
    ASSERT_TRUE(en);
    EXPECT_EQ(en->title, q);
    EXPECT_EQ(en->content, q + h);
    EXPECT_EQ(en->author, q);
    EXPECT_TRUE(ok(lg.g.get_node_by_id("bystander")));
    // The bystander, the category, the action and the entry.
    EXPECT_EQ(lg.node_count(), 4u);
  };
  check();
  lg.reopen();
  check();

  // The same texts now serve as the keys of deletions, where a wrong match would remove the
  // bystander too.
  ok(lg.g.delete_edge(edge));
  ok(lg.g.delete_entry(entry));
  ok(lg.g.delete_node(h));
  ok(lg.g.delete_node(q));
  EXPECT_EQ(lg.node_count(), 1u);
  EXPECT_TRUE(ok(lg.g.get_node_by_id("bystander")));
}

TEST(Entries, SeveralTypesGiveTheNewestOfThoseTypes) {
  LifeGraph lg;
  auto& g = lg.g;
  // Two older entries of each of note, issue and metric, then 3n = 6 newer ones of other types.
  const char* kept[] = {"note", "issue", "metric"};
  int second = 0;
  // The seconds run from 0 for note0 to 5 for metric1, so newest first is metric1, issue1, note1,
  // metric0, issue0, note0. These entries have no title and are listed all the same.
  for (int round = 0; round < 2; ++round)
    for (const char* type : kept)
      ok(g.query(fmt::format("INSERT (:ENTRY {{id: '{}{}', entry_type: '{}', content: 'c', created_at: '2025-01-01T00:00:{:02}+00:00', "
                             "updated_at: 'u'}})",
                             type, round, type, second++)));
  // All a minute later than the kept ones: odd numbers are decisions, even ones updates. They fill
  // the top of the full listing, so a limit applied before the types were picked would return too
  // few.
  for (int i = 0; i < 6; ++i)
    ok(g.query(fmt::format("INSERT (:ENTRY {{id: 'x{}', entry_type: '{}', content: 'c', created_at: '2025-01-01T00:01:{:02}+00:00', "
                           "updated_at: 'u'}})",
                           i, i % 2 ? "decision" : "update", i)));
  const std::vector<std::string> types(std::begin(kept), std::end(kept));
  auto ids = [&](std::optional<std::vector<std::string>> t, std::optional<int32_t> limit) {
    std::vector<std::string> out;
    for (const auto& e : ok(g.get_entries_of_types(t, limit))) out.push_back(e.id);
    return out;
  };
  const std::vector<std::string> newest_kept = {"metric1", "issue1", "note1", "metric0", "issue0", "note0"};
  // A negative limit means no limit, while 0 means no entries.
  EXPECT_EQ(ids(types, -1), newest_kept);
  EXPECT_EQ(ids(types, std::nullopt), newest_kept);
  EXPECT_EQ(ids(types, 0), std::vector<std::string>{});
  // The two newest of the wanted types, although six newer entries of other types exist.
  EXPECT_EQ(ids(types, 2), (std::vector<std::string>{"metric1", "issue1"}));
  EXPECT_EQ(ids(std::vector<std::string>{"decision"}, 10), (std::vector<std::string>{"x5", "x3", "x1"}));
  // An empty list of types matches nothing, whereas no list at all means every type: the six kept
  // and the six newer make twelve.
  EXPECT_EQ(ids(std::vector<std::string>{}, -1), std::vector<std::string>{});
  EXPECT_EQ(ids(std::nullopt, -1).size(), 12u);
  EXPECT_EQ(ids(std::nullopt, 1), std::vector<std::string>{"x5"});
  // A type text that is no entry type matches nothing, bound as a value.
  EXPECT_EQ(ids(std::vector<std::string>{"note' OR 1=1"}, -1), std::vector<std::string>{});
}

}  // namespace
}  // namespace vinrow::testing
