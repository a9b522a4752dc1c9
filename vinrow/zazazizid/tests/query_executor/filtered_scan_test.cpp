// A label scan's condition and its returned properties read from the nodes' stored values give the
// rows and errors the evaluator gives, over values of every kind, absent properties and Null.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "fixture.hpp"
#include "zazazizid/parser/parser.hpp"

namespace zazazizid::executor::test {
namespace {

// Nodes of label T whose `p` is a number, a text, a boolean, NaN, a list, a date-time whose offset
// has seconds (kept apart from its stored form), absent or Null; one node also has an `id`
// property unlike its identifier, and one of label U only matches no scan of T.
GraphCache mixed_graph() {
  GraphCache g;
  auto add = [&](const std::string& id, std::vector<std::string> labels, std::vector<std::pair<std::string, Value>> props) {
    Node n(id);
    n.labels = std::move(labels);
    for (auto& [k, v] : props) n.set_property(k, std::move(v));
    EXPECT_TRUE(g.add_node(n));
  };
  add("t1", {"T"}, {{"p", Value::number(5)}, {"s", Value::string("open")}});
  add("t2", {"T"}, {{"p", Value::string("5")}, {"s", Value::string("done")}});
  add("t3", {"T"}, {{"s", Value::null()}});
  add("t4", {"T"}, {{"p", Value::boolean(true)}, {"s", Value::string("open")}});
  add("t5", {"T", "U"}, {{"p", Value::number(std::numeric_limits<double>::quiet_NaN())}, {"s", Value::string("waiting")}});
  add("t6", {"T", "U"}, {{"p", Value::number(7.5)}, {"s", Value::string("open")}, {"id", Value::string("x6")}});
  add("t7", {"T"}, {{"p", Value::date_time_fixed(Instant{}, 3601)}, {"s", Value::string("open")}});
  add("t8", {"T"}, {{"p", Value::list({Value::number(5)})}, {"s", Value::string("")}});
  add("u1", {"U"}, {{"p", Value::number(5)}, {"s", Value::string("open")}});
  return g;
}

std::string answer(Database& db, const std::string& text) {
  auto doc = parser::parse_query(text);
  EXPECT_TRUE(doc.has_value()) << text;
  if (!doc) return "unparsed";
  ExecutionRequest req(std::move(doc->statement));
  req = std::move(req).with_session(db.sessions->session).with_query_text(text);
  req.parameters = {{"five", Value::number(5)}, {"open", Value::string("open")}};
  auto r = db.executor->execute_query(std::move(req));
  if (!r) return "error: " + r.error().debug();
  std::string out;
  for (const auto& row : r->rows) {
    const Value* v = row.get_value("id");
    out += (v->kind() == Value::Kind::String ? v->as_string() : v->debug()) + " ";
  }
  return out;
}

TEST(FilteredScans, ConditionsReadInPlaceAnswerAsTheEvaluatorDoes) {
  Database db(MemoryBudget::kDefaultLimit, mixed_graph());
  const char* conditions[] = {
      "n.p = 5", "n.p <> 5", "5 = n.p", "n.p = $five", "n.p = 5.0", "n.p > 4", "4 < n.p", "n.p >= '4'", "n.p <= 'z'",
      "n.s = 'open'", "n.s = $open AND n.p = 5", "n.s <> 'open'", "n.s > 'd'", "'d' < n.s", "n.s <= 'done'", "n.s >= ''",
      "n.s > 1", "n.p = 5 AND n.s > 1", "n.q = 1", "n.q <> 1", "n.q < 1", "n.s IN ['open', 'x']", "n.s NOT IN ['open']",
      "n.p IN ['5']", "n.q NOT IN ['a']", "labels(n)[0] = 'T'", "labels(n)[1] = 'U'", "labels(n)[1] <> 'U'",
      "labels(n)[1] >= 'A' AND n.s = 'open'", "n.id = 'x6'", "n.id >= 't5'", "n.id <> 't1' AND n.s = 'open'",
      "n.p = $missing"};
  for (const std::string c : conditions) {
    // Written under OR, the same condition is evaluated as written for every node.
    const std::string read = answer(db, "MATCH (n:T) WHERE " + c + " RETURN n.id AS id");
    EXPECT_EQ(read, answer(db, "MATCH (n:T) WHERE (" + c + ") OR false RETURN n.id AS id")) << c;
    EXPECT_EQ(read, answer(db, "MATCH (n) WHERE labels(n)[0] = 'T' AND " + c + " RETURN n.id AS id")) << c;
  }
  // A property returned is read where it lies too, whatever its kind.
  for (const std::string p : {"p", "s", "q", "id"})
    EXPECT_EQ(answer(db, "MATCH (n:T) RETURN n." + p + " AS id"), answer(db, "MATCH (n:T) RETURN CASE WHEN true THEN n." + p + " END AS id"))
        << p;
  // The reference itself: numbers equal across no other kind, a text and a number have no order,
  // an absent property and Null match nothing, a node without an `id` property answers its own.
  EXPECT_EQ(answer(db, "MATCH (n:T) WHERE n.p = 5 RETURN n.id AS id"), "t1 ");
  EXPECT_EQ(answer(db, "MATCH (n:T) WHERE n.p <> 5 RETURN n.id AS id"), "t2 t4 t5 x6 t7 t8 ");
  EXPECT_EQ(answer(db, "MATCH (n:T) WHERE n.p > 4 RETURN n.id AS id"),
            "error: TypeError(\"Type mismatch in comparison: cannot compare String with Number\")");
  EXPECT_EQ(answer(db, "MATCH (n:T) WHERE n.s NOT IN ['open'] RETURN n.id AS id"), "t2 t3 t5 t8 ");
  EXPECT_EQ(answer(db, "MATCH (n:T) WHERE n.id >= 't5' RETURN n.id AS id"), "t5 x6 t7 t8 ");
}

}  // namespace
}  // namespace zazazizid::executor::test
