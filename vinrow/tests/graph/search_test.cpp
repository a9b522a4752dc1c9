// Text search: the scoring rule, the refusals, and ranking on a real graph directory.
#include <nlohmann/json.hpp>

#include "fixture.hpp"
#include "vinrow/search.hpp"

namespace vinrow {
namespace {

using nlohmann::json;
using testing::LifeGraph;
using testing::ok;

// Wraps a text as a graph value, the form the query parameter `$id` takes below.
zazazizid::Value search_text(std::string s) { return zazazizid::Value::string(std::move(s)); }

TEST(SearchScore, Table) {
  // Each row gives a record's texts, a query already in lower case, and the best score over those
  // texts: 3 when the whole trimmed text equals the query, 2 when it starts with it, 1 when it
  // merely contains it, and no score otherwise. So "Reship" (1) and "Shipping" (2) together give
  // 2. An empty query has no score, although every text contains it.
  struct Case {
    std::vector<std::string_view> texts;
    std::string_view query;
    std::optional<double> score;
  };
  const Case cases[] = {
      {{"ship"}, "ship", 3.0},
      {{"  SHIP\t"}, "ship", 3.0},
      {{"Shipping"}, "ship", 2.0},
      {{"Reship"}, "ship", 1.0},
      {{"boat"}, "ship", std::nullopt},
      {{"Reship", "Shipping", "boat"}, "ship", 2.0},
      {{"   ", ""}, "ship", std::nullopt},
      {{}, "ship", std::nullopt},
      {{"anything"}, "", std::nullopt},
      {{"\u00c9t\u00e9"}, "\u00e9t\u00e9", std::nullopt},  // only ASCII letters fold
      {{"\u00e9t\u00e9 ok"}, "\u00e9t\u00e9", 2.0},
      {{"\u2003ship\u00a0"}, "ship", 3.0},  // Unicode white space is trimmed
  };
  for (const auto& c : cases) EXPECT_EQ(search::best_score(c.texts, c.query), c.score) << c.query;
}

// Reduces a result to (id, score) pairs in rank order, so that one comparison checks hits, scores
// and order. A refused search fails the test here and gives an empty list, so the checks for no
// hits below also demand success. The error is read only when the expectation fails.
std::vector<std::pair<std::string, double>> hits_of(const Result<std::vector<SearchHit>>& r) {
  std::vector<std::pair<std::string, double>> out;
  EXPECT_TRUE(r.has_value()) << r.error().display();
  if (r)
    for (const auto& h : *r) out.emplace_back(h.node.id(), h.score);
  return out;
}

TEST(Search, RefusalsInOrderBeforeAnyQuery) {
  LifeGraph t;
  struct Case {
    std::string query;
    std::optional<std::string> mode;
    VinrowError error;
  };
  // The first row has both a blank query and an unknown mode and expects the query's refusal,
  // which fixes the order of the two checks. The padded rows show that the mode is trimmed and
  // lower-cased before it is matched and quoted: " Fuzzy " is reported as 'fuzzy'.
  const Case cases[] = {
      {"  ", "fuzzy", VinrowError::invalid_argument("Query must be a non-empty string")},
      {"", std::nullopt, VinrowError::invalid_argument("Query must be a non-empty string")},
      {"x", "Semantic", VinrowError::invalid_operation("Semantic search not yet available")},
      {"x", " hybrid ", VinrowError::invalid_operation("Semantic search not yet available")},
      {"x", " Fuzzy ", VinrowError::invalid_argument("Invalid mode 'fuzzy'. Expected: text, semantic, hybrid")},
      {"x", "", VinrowError::invalid_argument("Invalid mode ''. Expected: text, semantic, hybrid")},
  };
  for (const auto& c : cases) {
    auto r = t.g.search(c.query, c.mode, std::nullopt);
    ASSERT_FALSE(r.has_value()) << c.query;
    EXPECT_EQ(r.error(), c.error) << r.error().display();
  }
  EXPECT_TRUE(t.g.search("x", " TEXT ", std::nullopt).has_value());
}

TEST(Search, ScoresAndTieOrder) {
  LifeGraph t;
  ok(t.g.create_node({{"kind", "action"}, {"id", "a-exact"}, {"name", "ship"}}));
  ok(t.g.create_node({{"kind", "action"}, {"id", "a-prefix"}, {"name", "Shipping"}}));
  ok(t.g.create_node({{"kind", "entity"}, {"id", "x-inner"}, {"name", "Reship"}}));
  // The name does not match, so the score comes from the description: trimmed, it starts with
  // "ship", giving 2.
  ok(t.g.create_node({{"kind", "concept"}, {"id", "c-desc"}, {"name", "Boat"}, {"description", "  ship the boat"}}));
  ok(t.g.create_node({{"kind", "condition"}, {"id", "none"}, {"name", "Harbour"}}));
  // Equal scores: kind names in byte order (action, category, concept, condition, entity, entry,
  // event), then ids.
  ok(t.g.create_node({{"kind", "event"}, {"id", "v1"}, {"name", "SHIP"}}));
  ok(t.g.create_node({{"kind", "category"}, {"id", "k1"}, {"name", "Ship"}}));
  // The trailing space is trimmed, so this ties with a-exact at 3. The ids decide, and '-' sorts
  // before '0' in byte order, so a-exact comes first.
  ok(t.g.create_node({{"kind", "action"}, {"id", "a0"}, {"name", "ship "}}));
  // No id is given here, so the one returned is kept for the expected list.
  const std::string untitled = ok(t.g.add_entry({{"entry_type", "note"}, {"title", "x"}, {"content", "ship"}}, {}));
  // An entry whose title and content both match is one hit, with its best score.
  ok(t.g.add_entry({{"id", "en-both"}, {"entry_type", "note"}, {"title", "Ship log"}, {"content", "ship"}}, {}));
  ok(t.g.query("MATCH (e:ENTRY {id: $id}) REMOVE e.title", {{"id", search_text(untitled)}}));  // matched on content alone
  // Moves and activation nodes are never searched.
  ok(t.g.query("INSERT (:MOVE {id: 'm1', title: 'ship', name: 'ship', created_at: 'x', updated_at: 'x'})"));

  auto r = t.g.search("Ship", std::nullopt, std::nullopt);
  const std::vector<std::pair<std::string, double>> expected = {
      {"a-exact", 3.0}, {"a0", 3.0}, {"k1", 3.0}, {untitled, 3.0}, {"en-both", 3.0}, {"v1", 3.0},
      {"a-prefix", 2.0}, {"c-desc", 2.0}, {"x-inner", 1.0},
  };
  auto got = hits_of(r);
  // Entries tie on kind and order by id.
  auto want = expected;
  // The generated id may sort on either side of "en-both", so the two entries are put in order at
  // run time.
  if (want[4].first < want[3].first) std::swap(want[3], want[4]);
  EXPECT_EQ(got, want);
  ASSERT_TRUE(r.has_value());
  const auto* e = r->front().node.get_if<Action>();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->name, "ship");
  for (const auto& h : *r) {
    if (h.node.id() == untitled) {
      // A removed title must read as absent, not as an empty text.
      EXPECT_EQ(h.node.get_if<Entry>()->title, std::nullopt);
    }
  }

  // The limit cuts the ranked list, so the two best remain; zero and negative limits give no hits
  // rather than an error.
  EXPECT_EQ(hits_of(t.g.search("ship", "text", 2)), (std::vector<std::pair<std::string, double>>{{"a-exact", 3.0}, {"a0", 3.0}}));
  EXPECT_TRUE(hits_of(t.g.search("ship", std::nullopt, 0)).empty());
  EXPECT_TRUE(hits_of(t.g.search("ship", std::nullopt, -5)).empty());
  EXPECT_TRUE(hits_of(t.g.search("zeppelin", std::nullopt, std::nullopt)).empty());
}

TEST(Search, DefaultLimitAndNonAsciiLetters) {
  LifeGraph t;
  // The ids n100 to n124 have equal length, so byte order is number order, and the default limit
  // of 20 ends at n119.
  for (int i = 0; i < 25; ++i) ok(t.g.create_node({{"kind", "entity"}, {"id", "n" + std::to_string(100 + i)}, {"name", "Common"}}));
  ok(t.g.create_node({{"kind", "entity"}, {"id", "accent"}, {"name", "\u00c9t\u00e9"}}));
  auto all = hits_of(t.g.search("common", std::nullopt, std::nullopt));
  ASSERT_EQ(all.size(), 20u);
  EXPECT_EQ(all.front().first, "n100");
  EXPECT_EQ(all.back().first, "n119");
  EXPECT_TRUE(hits_of(t.g.search("\u00e9t\u00e9", std::nullopt, std::nullopt)).empty());
  EXPECT_EQ(hits_of(t.g.search("\u00c9t\u00e9", std::nullopt, std::nullopt)).size(), 1u);
}

TEST(Search, HostileQueryAndValuesTouchNothing) {
  LifeGraph t;
  // The quote and brace would end a quoted literal and its pattern if pasted into a statement, so
  // the text must be handled purely as data.
  const std::string hostile = "x'}) DETACH DELETE (n";
  ok(t.g.create_node({{"kind", "action"}, {"id", hostile}, {"name", hostile}, {"description", "back\\slash {brace} \"q\""}}));
  ok(t.g.create_node({{"kind", "action"}, {"id", "other"}, {"name", "Other"}}));
  auto r = t.g.search(hostile, std::nullopt, std::nullopt);
  ASSERT_TRUE(r.has_value()) << r.error().display();
  ASSERT_EQ(r->size(), 1u);
  EXPECT_EQ(r->front().node.id(), hostile);
  EXPECT_EQ(r->front().node.get_if<Action>()->description, "back\\slash {brace} \"q\"");
  // The query is a single backslash followed by "slash {", found inside the description only,
  // hence a score of 1.
  EXPECT_EQ(hits_of(t.g.search("\\slash {", std::nullopt, std::nullopt)), (std::vector<std::pair<std::string, double>>{{hostile, 1.0}}));
  // Counting after a reopen checks the stored graph: both nodes must still be there.
  t.reopen();
  auto nodes = t.g.get_nodes();
  ASSERT_TRUE(nodes.has_value());
  EXPECT_EQ(nodes->size(), 2u);
}

}  // namespace
}  // namespace vinrow
