// The entity tools over a real graph directory: each family's success and error texts, the events
// they fire (through the C callback), kivo_get's neighbourhood, misses and previews.
#include "../events/support/log_capture.hpp"
#include "tools_support.hpp"

namespace core_tools_test {

namespace {

using namespace tools_test;
using events_test::LogCapture;

class EntityTools : public GraphFixture {
 protected:
  // Called by the tests that want it rather than from SetUp, since others create a1 themselves and
  // would run into "already exists". The two actions differ on purpose: a1 has phase 0 and a
  // description, a2 has phase 1 and none. The reset at the end leaves the event count at zero.
  void seed() {
    ok("kivo_create", R"({"entity_type": "action", "data": {"id": "a1", "name": "Ship", "phase": 0, "description": "Ship it"}})");
    ok("kivo_create", R"({"entity_type": "action", "data": {"id": "a2", "name": "Alpha", "phase": 1}})");
    ok("kivo_create", R"({"entity_type": "concept", "data": {"id": "c1", "name": "Idea"}})");
    recorder_reset();
  }
};

TEST_F(EntityTools, CreateNodeAndEntry) {
  Json r = structured("kivo_create", R"({"entity_type": "action", "data": {"id": "a1", "name": "Ship", "kind": "entity"}})");
  EXPECT_EQ(r.dump(), R"({"success":true,"id":"a1","entity_type":"action"})");
  EXPECT_EQ(last_payload(), R"({"type":"node_created","data":{"node_id":"a1","kind":"action"}})");
  // The data's own kind is overridden by the entity type.
  Json got = structured("kivo_get", R"({"entity_type": "action", "id": "a1"})");
  EXPECT_EQ(got["node"]["kind"], "action");

  // The subjects may be plain ids or objects with a node_id. Here the same node is named both ways
  // next to a number, and the create still succeeds.
  Json entry = structured("kivo_create", R"({"entity_type": "entry", "data": {"entry_type": "note", "title": "T", "content": "C",
                                           "about": ["a1", {"node_id": "a1"}, 3]}})");
  EXPECT_EQ(entry["entity_type"], "entry");
  const std::string generated = entry["id"];
  // No id was given, so one of eight characters is generated. A node gets no such help: without an
  // id its create fails.
  EXPECT_EQ(generated.size(), 8u);
  EXPECT_EQ(last_payload(), R"({"type":"entry_created","data":{"entry_id":")" + generated + R"("}})");
  // One event for each create; the kivo_get in between fires none.
  EXPECT_EQ(events(), 2);
}

TEST_F(EntityTools, CreateFailuresFireNothing) {
  // Supplies the a1 that the "Again" row collides with.
  seed();
  const std::string about_text =
      "data.about is required for entries. Provide an array of node IDs this entry is about, e.g. [\"node-id\"]";
  struct Case {
    const char* arguments;
    // A std::string rather than a const char* because two rows take their text from the about_text
    // variable.
    std::string error;
  };
  // The title is checked before the subjects: the row with a blank title and an empty about
  // reports the title. A title of blanks alone counts as missing, and about must be a non-empty
  // array, so the bare string "a1" is refused as well.
  const Case cases[] = {
      {R"({"entity_type": "entry", "data": {"entry_type": "note", "title": "T", "content": "C", "about": []}})", about_text},
      {R"({"entity_type": "entry", "data": {"entry_type": "note", "title": "T", "content": "C", "about": "a1"}})", about_text},
      {R"({"entity_type": "entry", "data": {"entry_type": "note", "title": "   ", "content": "C", "about": []}})",
       "data.title is required for entries"},
      {R"({"entity_type": "entry", "data": {"entry_type": "note", "content": "C", "about": ["a1"]}})", "data.title is required for entries"},
      {R"({"entity_type": "action", "data": []})", "data must be an object: invalid type: sequence, expected a map"},
      {R"({"entity_type": "action", "data": null})", "data must be an object: invalid type: null, expected a map"},
      {R"({"entity_type": "action", "data": {"id": "a1", "name": "Again"}})", "Failed to create node: Already exists: Node 'a1' already exists"},
      {R"({"entity_type": "action", "data": {"name": "No id"}})", "Failed to create node: Invalid argument: Missing required field: 'id'"},
  };
  for (const auto& c : cases) EXPECT_EQ(fails("kivo_create", c.arguments), c.error) << c.arguments;
  // rfind with position 0 can match only at the start, so a result of 0 means "begins with this
  // text". The rest of the message is left open.
  EXPECT_EQ(fails("kivo_create", R"({"entity_type": "entry", "data": {"entry_type": "note", "title": "T", "content": "C", "about": ["nope"]}})")
                .rfind("Failed to create entry: ", 0),
            0u);
  EXPECT_EQ(events(), 0);
}

TEST_F(EntityTools, ListNodesAndEntries) {
  seed();
  // One line per node: name, id in brackets, then after the dash the description, if there is one,
  // and the fields, parted by " | ". Alpha has no description, so its line goes straight on to
  // phase=1.
  EXPECT_EQ(ok("kivo_list", R"({"entity_type": "action"})"), "Alpha (a2) — phase=1\nShip (a1) — Ship it | phase=0");
  // Zero is a real filter value here and is not mistaken for "no filter": only the node with phase
  // 0 remains.
  EXPECT_EQ(ok("kivo_list", R"({"entity_type": "action", "filters": {"phase": 0}})"), "Ship (a1) — Ship it | phase=0");
  // limit, preview_length and node_id mean nothing for nodes.
  EXPECT_EQ(ok("kivo_list", R"({"entity_type": "action", "filters": {"limit": 1, "preview_length": 0, "node_id": "x"}})"),
            "Alpha (a2) — phase=1\nShip (a1) — Ship it | phase=0");
  EXPECT_EQ(ok("kivo_list", R"({"entity_type": "event"})"), "No nodes found.");
  EXPECT_EQ(ok("kivo_list", R"({"entity_type": "entry"})"), "No entries found.");
  // Leaving filters out is fine, as in the first call, but an explicit null is refused.
  EXPECT_EQ(fails("kivo_list", R"({"entity_type": "action", "filters": null})"),
            "filters must be an object: invalid type: null, expected a map");
  // A filter key that nodes do not know is an error rather than being ignored, in contrast to the
  // three keys above. Only the start of the message is checked.
  EXPECT_EQ(fails("kivo_list", R"({"entity_type": "action", "filters": {"colour": "red"}})").rfind("Database error: ", 0), 0u);

  // Makes e0 and e1 about a1 and e2 about c1, each with 300 characters of content. The doubled
  // braces are fmt's escape for literal ones.
  for (int i = 0; i < 3; ++i) {
    ok("kivo_create", fmt::format(R"({{"entity_type": "entry", "data": {{"id": "e{}", "entry_type": "note", "title": "Entry {}",
                                    "content": "{}", "author": "me", "about": ["{}"]}}}})",
                                  i, i, std::string(300, static_cast<char>('a' + i)), i == 2 ? "c1" : "a1"));
  }
  const std::string all = ok("kivo_list", R"({"entity_type": "entry"})");
  // Lines are joined by a newline with none at the end, so three entries show as two newlines. The
  // counts further down rely on this.
  EXPECT_EQ(std::count(all.begin(), all.end(), '\n'), 2);
  // The author named in the data gives way to the caller: no agent here, so "anonymous".
  EXPECT_NE(all.find("entry_type=note | author=anonymous | created_at="), std::string::npos) << all;
  EXPECT_EQ(all.back() != '\n', true);
  // Zero is taken literally as "no entries", not as "no limit", and a negative limit gives the
  // same result.
  EXPECT_EQ(ok("kivo_list", R"({"entity_type": "entry", "filters": {"limit": 0}})"), "No entries found.");
  EXPECT_EQ(ok("kivo_list", R"({"entity_type": "entry", "filters": {"limit": -5}})"), "No entries found.");
  // A limit past the 32-bit range saturates: it lists everything rather than wrapping to nothing
  // or turning negative.
  for (const char* limit : {"4294967296", "2147483648", "9223372036854775807"}) {
    // Cut down to 32 signed bits, the three values would become 0, -2147483648 and -1, and by the
    // two checks above such limits list nothing. Two newlines show that the three entries are
    // still there.
    const std::string listed = ok("kivo_list", fmt::format(R"({{"entity_type": "entry", "filters": {{"limit": {}}}}})", limit));
    EXPECT_EQ(std::count(listed.begin(), listed.end(), '\n'), 2) << limit << ": " << listed;
  }
  // Neither value is an integer, so the limit is ignored. Were 2.5 truncated to 2, the listing
  // would have one newline instead of two.
  for (const char* limit : {"2.5", "\"3\""}) {
    const std::string listed = ok("kivo_list", fmt::format(R"({{"entity_type": "entry", "filters": {{"limit": {}}}}})", limit));
    EXPECT_EQ(std::count(listed.begin(), listed.end(), '\n'), 2) << limit;
  }
  const std::string about_c1 = ok("kivo_list", R"({"entity_type": "entry", "filters": {"node_id": "c1"}})");
  EXPECT_EQ(about_c1.rfind("Entry 2 (e2)", 0), 0u) << about_c1;
  // No newline means a single line: of the three entries only e2 is about c1.
  EXPECT_EQ(about_c1.find('\n'), std::string::npos);
  EXPECT_EQ(std::count(all.begin(), all.end(), '\n'), 2);
  // A node_id that is no string filters nothing.
  const std::string any = ok("kivo_list", R"({"entity_type": "entry", "filters": {"node_id": 7}})");
  EXPECT_EQ(std::count(any.begin(), any.end(), '\n'), 2);
  // preview_length 0 shortens every content to nothing first.
  const std::string bare = ok("kivo_list", R"({"entity_type": "entry", "filters": {"preview_length": 0, "title": "Entry 1"}})");
  // The fields follow the dash directly, so no trace of the 300 characters of content remains.
  EXPECT_EQ(bare.rfind("Entry 1 (e1) — entry_type=note | author=anonymous", 0), 0u) << bare;
  // The three creates in the loop; neither the listings nor the refused calls add an event.
  EXPECT_EQ(events(), 3);
}

// The entity type in an update does not have to match the node: a1 is an action, is addressed as a
// concept, and is updated all the same. The event reports the kind found in the graph.
TEST_F(EntityTools, UpdateFiresTheStoredKind) {
  seed();
  EXPECT_EQ(structured("kivo_update", R"({"entity_type": "concept", "id": "a1", "data": {"name": "Shipped"}})").dump(),
            R"({"success":true,"id":"a1"})");
  EXPECT_EQ(last_payload(), R"({"type":"node_updated","data":{"node_id":"a1","kind":"action"}})");
  EXPECT_EQ(structured("kivo_get", R"({"entity_type": "action", "id": "a1"})")["node"]["name"], "Shipped");

  // Empty data is an error here, whereas kivo_update_edge accepts it as a success.
  EXPECT_EQ(fails("kivo_update", R"({"entity_type": "action", "id": "a1", "data": {}})"), "No valid fields provided in data");
  EXPECT_EQ(fails("kivo_update", R"({"entity_type": "action", "id": "a1", "data": []})"),
            "data must be an object: invalid type: sequence, expected a map");
  EXPECT_EQ(fails("kivo_update", R"({"entity_type": "action", "id": "zz", "data": {"name": "x"}})"),
            "Failed to update node: Not found: Node 'zz' not found");
  EXPECT_EQ(fails("kivo_update", R"({"entity_type": "entry", "id": "zz", "data": {"title": "x"}})"),
            "Failed to update entry: Not found: Entry 'zz' not found");
  // Only the first update counts; the refusals after it fired nothing. This must be checked before
  // the entry calls below add events of their own.
  EXPECT_EQ(events(), 1);

  ok("kivo_create", R"({"entity_type": "entry", "data": {"id": "e1", "entry_type": "note", "title": "T", "content": "C", "about": ["a1"]}})");
  ok("kivo_update", R"({"entity_type": "entry", "id": "e1", "data": {"title": "T2"}})");
  // The create before it fired an event too, but last_payload shows the latest one, which belongs
  // to the update.
  EXPECT_EQ(last_payload(), R"({"type":"entry_updated","data":{"entry_id":"e1"}})");
}

TEST_F(EntityTools, DeleteHonoursFiltersForNodesAndEntries) {
  seed();
  ok("kivo_create", R"({"entity_type": "entry", "data": {"id": "e1", "entry_type": "issue", "title": "T", "content": "C", "about": ["a1"]}})");
  // seed() has already reset the recorder, but the entry created since then fired an event.
  recorder_reset();
  // A node is deleted only when it matches the filters.
  EXPECT_EQ(fails("kivo_delete", R"({"entity_type": "action", "id": "a1", "filters": {"phase": 1}})"),
            "Failed to delete node: Not found: Node 'a1' not found");
  EXPECT_EQ(fails("kivo_delete", R"({"entity_type": "action", "id": "a1", "filters": {"status": "draft"}})").rfind("Failed to delete node: ", 0),
            0u);
  EXPECT_EQ(fails("kivo_delete", R"({"entity_type": "action", "id": "a1", "filters": [1]})"),
            "filters must be an object: invalid type: sequence, expected a map");
  EXPECT_EQ(fails("kivo_delete", R"({"entity_type": "action", "id": "nope"})"), "Failed to delete node: Not found: Node 'nope' not found");
  EXPECT_EQ(events(), 0);
  // The refused deletes left a1 in place, which the successful delete below depends on.
  EXPECT_FALSE(structured("kivo_get", R"({"entity_type": "action", "id": "a1"})").is_null());

  // The stored kind goes with the event, whatever entity type the caller named.
  EXPECT_EQ(structured("kivo_delete", R"({"entity_type": "concept", "id": "a1", "filters": {"phase": 0}})").dump(),
            R"({"success":true,"deleted":"a1"})");
  EXPECT_EQ(last_payload(), R"({"type":"node_deleted","data":{"node_id":"a1","kind":"action"}})");
  EXPECT_EQ(fails("kivo_get", R"({"entity_type": "action", "id": "a1"})"), "action not found: a1");

  // The entry is of type issue, so a filter on note misses it, again with the text for an unknown
  // id. The same call with the right type then succeeds.
  EXPECT_EQ(fails("kivo_delete", R"({"entity_type": "entry", "id": "e1", "filters": {"entry_type": "note"}})"),
            "Failed to delete entry: Not found: Entry 'e1' not found");
  // Just the deletion of a1: neither the failed lookup nor the filtered miss adds an event.
  EXPECT_EQ(events(), 1);
  ok("kivo_delete", R"({"entity_type": "entry", "id": "e1", "filters": {"entry_type": "issue"}})");
  EXPECT_EQ(last_payload(), R"({"type":"entry_deleted","data":{"entry_id":"e1"}})");
}

TEST_F(EntityTools, GetNodeNeighbourhoodMissesAndPreviews) {
  // Long enough to be shortened, so that full text and preview can be told apart below.
  const std::string long_text(400, 'd');
  ok("kivo_create", R"({"entity_type": "category", "data": {"id": "cat", "name": "Cat", "description": ")" + long_text + R"("}})");
  ok("kivo_create", R"({"entity_type": "action", "data": {"id": "k1", "name": "Kid", "description": ")" + long_text + R"("}})");
  ok("kivo_create", R"({"entity_type": "action", "data": {"id": "k2", "name": "Gone"}})");
  // Outgoing "has" edges are what make k1 and k2 children of the category.
  ok("kivo_add_edge", R"({"from_id": "cat", "to_id": "k1", "edge_type": "has"})");
  ok("kivo_add_edge", R"({"from_id": "cat", "to_id": "k2", "edge_type": "has"})");
  ok("kivo_create", R"({"entity_type": "entry", "data": {"id": "e1", "entry_type": "note", "title": "T", "content": ")" + long_text +
                        R"(", "about": ["cat", "k2"]}})");
  // A node pointing at the category by ABOUT is no entry: a miss.
  ok("kivo_create", R"({"entity_type": "concept", "data": {"id": "m1", "name": "Pointer"}})");
  ok("kivo_add_edge", R"({"from_id": "m1", "to_id": "cat", "edge_type": "about"})");
  // Removes one of the two children and one of the two subjects of e1, so the later counts of one
  // show that nothing is left of the deleted node.
  ok("kivo_delete", R"({"entity_type": "action", "id": "k2"})");

  auto& log = LogCapture::instance();
  const size_t mark = log.mark();
  Json got = structured("kivo_get", R"({"entity_type": "category", "id": "cat"})");
  // Collects the keys in the order they are iterated, so the comparison fixes their order as well
  // as their names.
  std::vector<std::string> keys;
  for (auto it = got.begin(); it != got.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"node", "children", "entries"}));
  // The requested node comes in full; only its children and entries are shortened.
  EXPECT_EQ(got["node"]["description"], long_text);
  ASSERT_EQ(got["children"].size(), 1u);
  // Three pieces of 50 characters with two separators of 5 between them: 160 characters in place
  // of 400. As the text is one repeated letter, the test does not show which part of it each piece
  // was taken from.
  const std::string preview = std::string(50, 'd') + " ... " + std::string(50, 'd') + " ... " + std::string(50, 'd');
  EXPECT_EQ(got["children"][0]["description"], preview);
  ASSERT_EQ(got["entries"].size(), 1u);
  EXPECT_EQ(got["entries"][0]["content"], preview);
  const std::string logged = log.since(mark);
  EXPECT_NE(logged.find("kivo_get request entity_type=category id=cat"), std::string::npos) << logged;
  // The two incoming ABOUT edges come from the entry e1 and the concept m1.
  EXPECT_NE(logged.find("incoming_edge_count_unfiltered=2 incoming_label_counts={\"ABOUT\": 2} about_edge_count_filtered=2"),
            std::string::npos)
      << logged;
  // Of these two only e1 resolves to an entry; m1 is listed as a miss in the log and left out of
  // the reply.
  EXPECT_NE(logged.find("attached_entry_count=1 entry_misses=[\"m1\"]"), std::string::npos) << logged;

  // The entry with its subjects (deleting k2 took its edges along), nothing shortened.
  Json entry = structured("kivo_get", R"({"entity_type": "entry", "id": "e1"})");
  EXPECT_EQ(entry["entry"]["content"], long_text);
  ASSERT_EQ(entry["about"].size(), 1u);
  EXPECT_EQ(entry["about"][0]["id"], "cat");
  EXPECT_EQ(entry["about"][0]["description"], long_text);
  // Reads from the same mark as before, so the text now also takes in the lines of this later
  // call. The deleted k2 is no miss, because its edge is gone too.
  EXPECT_NE(log.since(mark).find("about_node_count=1 about_node_misses=[]"), std::string::npos);

  // Misses of kind and id read the same.
  EXPECT_EQ(fails("kivo_get", R"({"entity_type": "action", "id": "cat"})"), "action not found: cat");
  EXPECT_EQ(fails("kivo_get", R"({"entity_type": "action", "id": "e1"})"), "action not found: e1");
  EXPECT_EQ(fails("kivo_get", R"({"entity_type": "action", "id": "none"})"), "action not found: none");
  EXPECT_EQ(fails("kivo_get", R"({"entity_type": "entry", "id": "cat"})"), "Entry not found: cat");
  // m1 has an outgoing edge to the category, but by "about", which does not make a child. Both
  // lists are present and empty rather than left out.
  Json lonely = structured("kivo_get", R"({"entity_type": "concept", "id": "m1"})");
  EXPECT_EQ(lonely["children"], Json::array());
  EXPECT_EQ(lonely["entries"], Json::array());
}

TEST_F(EntityTools, GetLocalisesCreatedAtButNotUpdatedAt) {
  ok("kivo_create", R"({"entity_type": "action", "data": {"id": "a1", "name": "A"}})");
  ok("kivo_create", R"({"entity_type": "action", "data": {"id": "a2", "name": "B"}})");
  // Gives a1 a child, so that the time in the neighbourhood can be checked along with that of the
  // node itself.
  ok("kivo_add_edge", R"({"from_id": "a1", "to_id": "a2", "edge_type": "has"})");
  // Read before the zone changes, as the baseline for the comparisons below.
  Json stored = structured("kivo_get", R"({"entity_type": "action", "id": "a1"})");
  use_zone("Asia/Kolkata");
  Json local = structured("kivo_get", R"({"entity_type": "action", "id": "a1"})");
  // The one timestamp that keeps its stored form, whatever the zone.
  EXPECT_EQ(local["node"]["updated_at"], stored["node"]["updated_at"]);
  const std::string created = local["node"]["created_at"];
  // India has no daylight saving time, so one offset is enough whatever the date of the run. The
  // half hour also shows that offsets are not rounded to whole hours.
  EXPECT_TRUE(created.ends_with("+05:30")) << created;
  EXPECT_NE(created, stored["node"]["created_at"]);
  const std::string child_created = local["children"][0]["created_at"];
  EXPECT_TRUE(child_created.ends_with("+05:30")) << child_created;
}

}  // namespace

}  // namespace core_tools_test
