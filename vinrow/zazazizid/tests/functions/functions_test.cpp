// One table per family: function, arguments, and the result's debug form or "error: " and the
// error's display text.
#include <gtest/gtest.h>

#include <chrono>

#include "zazazizid/functions/function.hpp"
#include "zazazizid/functions/temporal.hpp"
#include "zazazizid/storage/graph_cache.hpp"

namespace zazazizid::functions {
namespace {

using V = Value;

// Dereferences the parse result unchecked, so it is only for literals known to parse. Texts that
// should fail go to the functions as plain strings.
Instant at(std::string_view text) { return *parse_iso_datetime(text); }
// Makes a date-time that carries no zone. Rows that need an offset or a zone name build the value
// with date_time_fixed or date_time_named.
V dt(std::string_view text) { return V::date_time(at(text)); }
V num(double d) { return V::number(d); }
V str(std::string s) { return V::string(std::move(s)); }
V lst(std::vector<V> v) { return V::list(std::move(v)); }

// Outcomes are compared as text, so one table can hold numbers, lists, nulls and errors side by
// side, and the text also tells a List from an Array.
struct Case {
  std::string fn;
  std::vector<V> args;
  std::string expected;
};

// Takes the context by value: each case puts its own arguments into a copy, while rows, variables
// and graph come from the caller's context, which stays unchanged for the next case.
std::string run(const FunctionRegistry& reg, const Case& c, FunctionContext ctx = {}) {
  const Function* f = reg.get(c.fn);
  // A name that is not registered gives a text no row expects, so a misspelled function fails its
  // row and does not dereference null.
  if (!f) return "missing";
  ctx.arguments = c.args;
  auto r = f->execute(ctx);
  return r ? r->debug() : "error: " + r.error().display();
}

// Builds one fresh registry for the table, so a replacement made in another test cannot reach
// these rows.
void check_table(const std::vector<Case>& cases, const FunctionContext& ctx = {}) {
  FunctionRegistry reg;
  // The label shows the function and its first argument only, so rows that differ in later
  // arguments must be told apart by the expected text.
  for (const auto& c : cases) EXPECT_EQ(run(reg, c, ctx), c.expected) << c.fn << " " << (c.args.empty() ? "" : c.args[0].debug());
}

// Lookup ignores case but does not trim, so " COUNT" finds nothing. An alias leads to the same
// object as the main name, which is why these lines compare pointers.
TEST(FunctionRegistry, LooksUpByUpperCaseNameAndReplaces) {
  FunctionRegistry reg;
  EXPECT_EQ(reg.get("avg"), reg.get("AVERAGE"));
  // The object reports one name whichever alias found it. That is why, in the tables below, errors
  // from AVG speak of AVERAGE and those from CEILING speak of CEIL.
  EXPECT_EQ(reg.get("Avg")->name(), "AVERAGE");
  EXPECT_EQ(reg.get("CEILING"), reg.get("ceil"));
  EXPECT_EQ(reg.get("pow"), reg.get("POWER"));
  EXPECT_EQ(reg.get(" COUNT"), nullptr);
  EXPECT_FALSE(reg.get("PI")->graph_context_required());
  EXPECT_TRUE(reg.get("ROUND")->graph_context_required());
  EXPECT_TRUE(reg.get("ALL_DIFFERENT")->is_variadic());
  // An exact count, so it has to be changed whenever a name is added to or removed from the
  // registry's list.
  EXPECT_EQ(reg.names().size(), 65u);
  // The registry already owns the SUM object, so the new pointer gets a deleter that does nothing;
  // the default one would delete the object a second time. The entry therefore relies on SUM
  // staying alive. The lower-case "count" replaces COUNT, so registration folds case as lookup
  // does.
  reg.register_function("count", std::shared_ptr<const Function>(reg.get("SUM"), [](const Function*) {}));
  EXPECT_EQ(reg.get("COUNT")->name(), "SUM");
}

// SUBSTRING counts characters from 1: "éab" from 2 gives "ab", and a start of -5 acts as 1. From 9
// in a text of seven characters the result is "" even with "x" as the length, so the length is not
// converted once the start lies past the end. With two arguments TRIM takes the first as a mode if
// it is a word such as leading; otherwise it is the text, and the second is a set of characters,
// so "xy" strips "xxaxx" down to "a".
TEST(Functions, StringMathAndNumeric) {
  // ROUND takes halves away from zero, so -2.5 gives -3. Negative digits round left of the point:
  // 1250 with -2 becomes 12.5, then 13, then 1300. MOD keeps the dividend's sign, so -7 by 3 is
  // -1. SQRT lets -0.0 through, because -0.0 is not less than zero. EXP(1000) exceeds the range of
  // a double and is reported as an error, not returned as infinity.
  check_table({
      {"UPPER", {str("straße")}, R"(String("STRASSE"))"},
      {"UPPER", {str("a"), num(1)}, R"(String("A"))"},
      {"LOWER", {V::boolean(true)}, R"(String("true"))"},
      {"UPPER", {V::null()}, "Null"},
      {"SUBSTRING", {str("abcdefg"), num(1), num(3)}, R"(String("abc"))"},
      {"SUBSTRING", {str("abcdefg"), num(-5), num(2)}, R"(String("ab"))"},
      {"SUBSTRING", {str("abcdefg"), num(8)}, R"(String(""))"},
      {"SUBSTRING", {str("abcdefg"), num(9), str("x")}, R"(String(""))"},
      {"SUBSTRING", {str("éab"), num(2)}, R"(String("ab"))"},
      {"SUBSTRING", {str("abc")}, "error: Invalid argument type: SUBSTRING function expects 2 or 3 arguments"},
      {"REPLACE", {num(1.5), num(5), str("x")}, R"(String("1.x"))"},
      {"REPLACE", {str("abc"), str(""), str("x")}, R"(String("abc"))"},
      {"REVERSE", {str("héllo")}, R"(String("olléh"))"},
      {"TRIM", {str("\u00a0 a \t")}, R"(String("a"))"},
      {"TRIM", {str("leading"), str(" \t\nab ")}, R"(String("ab "))"},
      {"TRIM", {str("xxaxx"), str("xy")}, R"(String("a"))"},
      {"TRIM", {str("both"), str("xy"), str("xyaxy")}, R"(String("a"))"},
      {"TRIM", {lst({num(1)})}, R"(String(""))"},
      {"ROUND", {num(2.5)}, "Number(3.0)"},
      {"ROUND", {num(-2.5)}, "Number(-3.0)"},
      {"ROUND", {num(1.2345), num(2)}, "Number(1.23)"},
      {"ROUND", {num(1250), num(-2)}, "Number(1300.0)"},
      {"ROUND", {str("2.5")}, "Number(3.0)"},
      {"ROUND", {str("x1")}, "error: Invalid argument type: Cannot convert 'x1' to number"},
      {"SQRT", {num(-1)}, "error: Function execution failed: SQRT of negative number is undefined"},
      {"SQRT", {num(-0.0)}, "Number(-0.0)"},
      {"ABS", {str("a")}, "error: Invalid argument type: ABS requires a numeric argument, got String"},
      {"CEILING", {str("a")}, "error: Invalid argument type: CEIL requires a numeric argument, got String"},
      {"LOG", {num(0)}, "error: Function execution failed: LOG of zero or negative number is undefined"},
      {"EXP", {num(1000)}, "error: Function execution failed: EXP(1000) results in overflow"},
      {"POWER", {num(-8), num(1.0 / 3)}, "error: Function execution failed: POWER(-8, 0.3333333333333333) results in invalid value"},
      {"MOD", {num(-7), num(3)}, "Number(-1.0)"},
      {"MOD", {num(7), num(0)}, "error: Function execution failed: MOD by zero is undefined"},
      {"SIGN", {num(-0.0)}, "Number(0.0)"},
      {"PI", {num(1)}, "error: Invalid argument count: expected 0, got 1"},
  });
}

// A string argument names a column of the context's rows, while a number given to AVERAGE comes
// back as it is. The rows mix numbers, a text, a null and a missing column, so that each aggregate
// shows what it skips.
TEST(Functions, AggregatesAndLists) {
  FunctionContext ctx;
  for (V v : {num(3), str("x"), num(5), V::null()}) ctx.rows.push_back(Row::from_values({{"c", v}}));
  // This row has no column c at all, which is not the same as the null before it: COLLECT keeps
  // the null but has no element for this row, and COUNT without arguments counts both.
  ctx.rows.push_back(Row{});
  // SUM skips the text, 3 + 5 = 8, where AVG stops with an error. COUNT of c is 3, the values that
  // are neither null nor missing. LIST_SLICE cuts fractions off its bounds and leaves out the end
  // index, so 0.9 and 2.7 become 0 and 2 and give a and b; an end of -1 runs through the last
  // element. LIST_APPEND joins a List's elements one by one but adds an Array as a single element.
  // LIST_PREPEND puts the second list in front.
  check_table({
      {"MAX", {str("c"), num(1)}, "Number(5.0)"},
      {"MIN", {str("c")}, "Number(3.0)"},
      {"SUM", {str("c")}, "Number(8.0)"},
      {"SUM", {str("none")}, "Null"},
      {"AVG", {str("c")}, "error: Invalid argument type: Cannot convert String to number for AVERAGE"},
      {"AVERAGE", {num(7)}, "Number(7.0)"},
      {"COUNT", {}, "Number(5.0)"},
      {"COUNT", {str("*")}, "Number(5.0)"},
      {"COUNT", {str("c")}, "Number(3.0)"},
      {"COUNT", {num(1)}, "error: Invalid argument type: COUNT argument must be a string column name"},
      {"COLLECT", {str("c")}, R"(List([Number(3.0), String("x"), Number(5.0), Null]))"},
      {"LIST_APPEND", {lst({num(1)}), lst({num(2), num(3)})}, "List([Number(1.0), Number(2.0), Number(3.0)])"},
      {"LIST_APPEND", {lst({num(1)}), V::array({num(2)})}, "List([Number(1.0), Array([Number(2.0)])])"},
      {"LIST_PREPEND", {lst({num(1)}), lst({num(2), num(3)})}, "List([Number(2.0), Number(3.0), Number(1.0)])"},
      {"LIST_SLICE", {lst({str("a"), str("b"), str("c")}), num(1), num(-1)}, R"(List([String("b"), String("c")]))"},
      {"LIST_SLICE", {lst({str("a"), str("b"), str("c")}), num(-1), num(2)}, "List([])"},
      {"LIST_SLICE", {lst({str("a"), str("b"), str("c")}), num(0.9), num(2.7)}, R"(List([String("a"), String("b")]))"},
      {"LIST_LENGTH", {lst({})}, "Number(0.0)"},
      {"LIST_REVERSE", {V::array({num(1)})}, "List([Number(1.0)])"},
      {"LIST_CONTAINS", {lst({num(1), num(2)}), num(2)}, "Boolean(true)"},
      {"LIST_CONTAINS", {num(1), num(2)}, "error: Invalid argument type: First argument must be a list"},
  }, ctx);
  // A second set of rows without text, because one text value in the column makes AVG fail. The
  // null does not count towards the divisor: (2 + 4) / 2 = 3.
  FunctionContext two;
  for (V v : {num(2), V::null(), num(4)}) two.rows.push_back(Row::from_values({{"c", v}}));
  check_table({{"AVG", {str("c")}, "Number(3.0)"}, {"MAX", {str("none")}, "Null"}}, two);
}

// Many of these functions take either a node or edge value or a string id that is looked up in the
// context's current graph, so the rows try both forms on the same small graph.
TEST(Functions, GraphNullAndSpecial) {
  auto g = std::make_shared<GraphCache>();
  Node n("n1");
  n.labels = {"Person", "Employee"};
  // Labels and property are set before the node goes into the graph, so the stored node and the
  // value passed directly give the same answers.
  n.set_property("name", str("Ann"));
  // Asserted, since the rows that look up ids would all fail in misleading ways on a graph that
  // was not built.
  ASSERT_TRUE(g->add_node(n));
  ASSERT_TRUE(g->add_node(Node("n2")));
  Edge e("e1", "n1", "n2", "KNOWS");
  e.set_property("since", num(2020));
  ASSERT_TRUE(g->add_edge(e));
  FunctionContext ctx;
  ctx.current_graph = g;
  // Gives "p.name" something to refer to: the part before the dot is a variable, the part after it
  // a property. A lone "name" has no variable and gives false.
  ctx.variables["p"] = V::node(n);
  // An unknown id gives an empty list, but an argument of the wrong type is an error. SIZE counts
  // UTF-8 bytes, so "héllo" is 6, where SUBSTRING counts characters. ALL_DIFFERENT stops at the
  // first repeat: 1, 1 and a list give false, while 1 and a list reach the list and fail. SAME
  // compares instants whatever their offset, yet tells 0.0 from -0.0, which == would call equal.
  check_table({
      {"ID", {V::node(n)}, R"(String("n1"))"},
      {"ID", {V::edge(e)}, R"(String("e1"))"},
      {"ID", {num(1)}, R"(String("unknown_id"))"},
      {"KEYS", {str("n1")}, R"(List([String("name")]))"},
      {"KEYS", {V::edge(e)}, R"(List([String("since")]))"},
      {"KEYS", {str("nope")}, "List([])"},
      {"KEYS", {num(1)}, "error: Invalid argument type: KEYS requires a node or edge argument"},
      {"LABELS", {str("n1")}, R"(List([String("Person"), String("Employee")]))"},
      {"LABELS", {str("e1")}, R"(List([String("KNOWS")]))"},
      {"INFERRED_LABELS", {V::node(n)}, R"(List([String("Person"), String("Employee")]))"},
      {"PROPERTIES", {str("e1")}, R"(List([String("since: 2020")]))"},
      {"PROPERTY_EXISTS", {str("p.name")}, "Boolean(true)"},
      {"PROPERTY_EXISTS", {str("p.age")}, "Boolean(false)"},
      {"PROPERTY_EXISTS", {str("e1"), str("since")}, "Boolean(true)"},
      {"PROPERTY_EXISTS", {str("name")}, "Boolean(false)"},
      {"SIZE", {str("héllo")}, "Number(6.0)"},
      {"SIZE", {V::array({})}, "error: Invalid argument type: Expected STRING, LIST, or VECTOR, got Array([])"},
      {"SIZE", {V::null()}, "Number(0.0)"},
      {"TYPE", {V::date_time_named("UTC", at("2024-01-01T00:00:00Z"))}, R"(String("DATETIME"))"},
      {"TYPE", {V::edge(e)}, R"(String("EDGE"))"},
      {"NULLIF", {num(1), num(1)}, "Null"},
      {"NULLIF", {num(1), V::null()}, "Number(1.0)"},
      {"COALESCE", {}, "error: Invalid argument count: expected 1, got 0"},
      {"COALESCE", {V::null(), num(2), num(3)}, "Number(2.0)"},
      {"ALL_DIFFERENT", {num(1), num(2), num(1)}, "Boolean(false)"},
      {"ALL_DIFFERENT", {num(1), num(1), lst({num(1)})}, "Boolean(false)"},
      {"ALL_DIFFERENT", {num(1), lst({num(1)})}, "error: Invalid argument type: Value type List([Number(1.0)]) is not supported for comparison"},
      {"SAME", {V::date_time_fixed(at("2024-01-01T00:00:00Z"), 3600), dt("2024-01-01T00:00:00Z")}, "Boolean(true)"},
      {"SAME", {num(0.0), num(-0.0)}, "Boolean(false)"},
  }, ctx);
}

// A date argument may be an ISO string or a date-time value, and a string without an offset is
// read as UTC. Amounts lose their fraction, so 1.9 days is one day. DATE_SUB with a negative
// amount moves forward.
TEST(Functions, TemporalAndDurations) {
  // 19800 seconds are 5.5 hours, so the local time is 01:30 on 1 February while UTC is still at
  // 20:00 on 31 January. EXTRACT of HOUR gives 20, the UTC hour.
  const auto fixed = V::date_time_fixed(at("2024-01-31T20:00:00Z"), 19800);
  // DURATION counts a year as 365 days and a month as 30: P1Y2M3D is 428 days or 36979200 seconds,
  // and 4H5M6S adds 14706, giving 36993906. M means months before the T and minutes after it. A
  // total of zero is refused. WEEK follows ISO numbering, so 2021-01-03 still lies in week 53. An
  // offset of -12600 seconds gives -3.5 for TIMEZONE_HOUR, fraction included, and -30 for
  // TIMEZONE_MINUTE, the part beyond whole hours.
  check_table({
      {"DATETIME", {str("2024-01-15T10:30:00+05:30")}, "DateTime(2024-01-15T05:00:00Z)"},
      {"DATETIME", {str("2024-01-15T10:30:00")}, "DateTime(2024-01-15T10:30:00Z)"},
      {"DATETIME", {str("2024-01-15T10:30:00+0530")}, "DateTime(2024-01-15T05:00:00Z)"},
      {"DATETIME", {str("2024-01-15 10:30:00Z")}, "DateTime(2024-01-15T10:30:00Z)"},
      {"DATETIME", {str("2024-01-15")},
       "error: Function execution failed: Invalid datetime format '2024-01-15': Unable to parse datetime '2024-01-15' - expected ISO 8601 format"},
      {"DATETIME", {str("2024-01-15T10:30:00.5")},
       "error: Function execution failed: Invalid datetime format '2024-01-15T10:30:00.5': Unable to parse datetime '2024-01-15T10:30:00.5' - expected ISO 8601 format"},
      // A month step onto a missing day ends on the month's last day.
      {"DATE_ADD", {str("2024-01-31T00:00:00Z"), num(1), str("month")}, "DateTime(2024-02-29T00:00:00Z)"},
      {"DATE_ADD", {dt("2024-07-31T00:00:00Z"), num(3), str("MONTHS")}, "DateTime(2024-10-31T00:00:00Z)"},
      {"DATE_ADD", {dt("2024-01-15T00:00:00Z"), num(13), str("MONTH")}, "DateTime(2025-02-15T00:00:00Z)"},
      {"DATE_ADD", {dt("2024-01-15T00:00:00Z"), num(-1), str("MONTH")}, "DateTime(2023-12-15T00:00:00Z)"},
      {"DATE_ADD", {dt("2024-02-29T00:00:00Z"), num(1), str("YEAR")}, "DateTime(2025-02-28T00:00:00Z)"},
      {"DATE_ADD", {dt("2024-02-29T00:00:00Z"), num(4), str("YEARS")}, "DateTime(2028-02-29T00:00:00Z)"},
      {"DATE_ADD", {dt("2024-02-29T00:00:00Z"), num(1.9), str("day")}, "DateTime(2024-03-01T00:00:00Z)"},
      {"DATE_ADD", {dt("2024-02-29T00:00:00Z"), num(1), str("fortnight")},
       "error: Function execution failed: Unsupported DATE_ADD unit: 'FORTNIGHT'. Supported units: SECOND, MINUTE, HOUR, DAY, WEEK, MONTH, YEAR"},
      {"DATE_ADD", {fixed, num(1), str("fortnight")}, "error: Function execution failed: Unsupported unit: FORTNIGHT"},
      {"DATE_ADD", {fixed, num(1), str("MONTH")}, "DateTimeWithFixedOffset(2024-03-01T01:30:00+05:30)"},
      {"DATE_SUB", {fixed, num(1), str("DAY")}, "error: Invalid argument type: DATE_SUB first argument must be a DateTime or datetime string"},
      {"DATE_SUB", {dt("2024-03-31T00:00:00Z"), num(1), str("MONTH")}, "DateTime(2024-02-29T00:00:00Z)"},
      {"DATE_SUB", {dt("2024-03-31T00:00:00Z"), num(-1), str("DAY")}, "DateTime(2024-04-01T00:00:00Z)"},
      {"EXTRACT", {str("dow"), str("2024-03-03T12:00:00Z")}, "Number(0.0)"},
      {"EXTRACT", {str("DOY"), str("2024-12-31T00:00:00Z")}, "Number(366.0)"},
      {"EXTRACT", {str("EPOCH"), str("1970-01-02T00:00:00Z")}, "Number(86400.0)"},
      {"EXTRACT", {str("WEEK"), str("2021-01-03T00:00:00Z")}, "Number(53.0)"},
      {"EXTRACT", {str("HOUR"), fixed}, "Number(20.0)"},
      {"EXTRACT", {str("TIMEZONE_HOUR"), V::date_time_fixed(at("2024-01-01T00:00:00Z"), -12600)}, "Number(-3.5)"},
      {"EXTRACT", {str("TIMEZONE_MINUTE"), V::date_time_fixed(at("2024-01-01T00:00:00Z"), -12600)}, "Number(-30.0)"},
      {"EXTRACT", {str("TIMEZONE"), dt("2024-01-01T00:00:00Z")}, R"(String("UTC"))"},
      {"NOW", {num(1)}, "error: Invalid argument count: expected 0, got 1"},
      {"DURATION", {str("P1Y2M3DT4H5M6S")}, "Number(36993906.0)"},
      {"DURATION", {str("PT1M")}, "Number(60.0)"},
      {"DURATION", {str("P1DT")}, "Number(86400.0)"},
      {"DURATION", {str("P1W")}, "error: Function execution failed: Invalid duration format 'P1W': Invalid duration character: 'W'"},
      {"DURATION", {str("P0D")},
       "error: Function execution failed: Invalid duration format 'P0D': Duration must specify at least one time component"},
      {"DURATION_NUMERIC", {num(1.5), str("m")}, "Number(90.0)"},
      {"DURATION_NUMERIC", {num(-1), str("S")}, "error: Function execution failed: Invalid temporal unit 'S': Duration cannot be negative"},
      {"DURATION_NUMERIC", {num(2), str("fortnight")},
       "error: Function execution failed: Invalid temporal unit 'fortnight': Unknown temporal unit: 'fortnight'"},
      {"TIME_WINDOW", {str("2024-01-01T00:00:00Z"), str("2024-01-01T00:00:00Z")},
       "TimeWindow(TimeWindow { start: 2024-01-01T00:00:00Z, end: 2024-01-01T00:00:00Z })"},
      {"TIME_WINDOW", {str("2024-01-02T00:00:00Z"), str("2024-01-01T00:00:00Z")},
       "error: Function execution failed: Invalid time window: Time window start cannot be after end"},
      {"TIME_WINDOW", {dt("2024-01-01T00:00:00Z"), str("x")}, "error: Invalid argument type: TIME_WINDOW start argument must be a datetime string"},
  });
}

// The offset of a named zone depends on the instant, so New York gives -5 in January and -4 in
// July. The debug form of such a value shows the zone's name beside the UTC instant, while a fixed
// offset shows local time: 10:00Z at +05:30 prints as 15:30.
TEST(Functions, TimeZonesAcrossDaylightSaving) {
  const V winter = dt("2024-01-15T10:00:00Z");
  const V summer = dt("2024-07-15T10:00:00Z");
  // New York moves to daylight time on 2024-03-10: a day of elapsed time after 07:00 EST reads
  // 08:00 EDT, and 02:30 on that day does not exist, so a month step onto it changes nothing.
  const V before_change = V::date_time_named("America/New_York", at("2024-03-09T12:00:00Z"));
  // AT_TIME_ZONE takes the date-time first and TIMEZONE takes the zone first, with the same
  // result. Offsets are trimmed and padded, so " +5:30 " becomes +05:30, but 60 minutes are
  // refused. A month step keeps the local clock time: 12:00Z on 10 February is 07:00 in New York,
  // and 07:00 on 10 March is 11:00Z because daylight time has begun. A day step adds 24 hours
  // instead, so its UTC time stays at 12:00.
  check_table({
      {"AT_TIME_ZONE", {winter, str("Asia/Kolkata")}, "DateTimeWithNamedTz(\"Asia/Kolkata\", 2024-01-15T10:00:00Z)"},
      {"TIMEZONE", {str("Asia/Kolkata"), winter}, "DateTimeWithNamedTz(\"Asia/Kolkata\", 2024-01-15T10:00:00Z)"},
      {"AT_TIME_ZONE", {winter, str("+05:30")}, "DateTimeWithFixedOffset(2024-01-15T15:30:00+05:30)"},
      {"AT_TIME_ZONE", {winter, str("pst")}, "DateTimeWithNamedTz(\"America/Los_Angeles\", 2024-01-15T10:00:00Z)"},
      {"AT_TIME_ZONE", {str("2024-01-15T10:00:00Z"), str("UTC")}, "error: Invalid argument type: First argument must be a datetime"},
      {"CONVERT_TZ", {winter, str("Mars/Base"), str("Asia/Tokyo")}, "error: Invalid argument type: Invalid from timezone: Invalid timezone: Mars/Base"},
      {"AT_TIME_ZONE", {winter, str("+05:60")}, "error: Invalid argument type: Invalid timezone: +05:60"},
      {"GET_TIMEZONE_NAME", {str("-0800")}, R"(String("-08:00"))"},
      {"GET_TIMEZONE_NAME", {str(" +5:30 ")}, R"(String("+05:30"))"},
      {"GET_TIMEZONE_NAME", {str("ist")}, R"(String("Asia/Kolkata"))"},
      {"GET_TIMEZONE_ABBREVIATION", {str("cst")}, R"(String("CST/CDT"))"},
      {"GET_TIMEZONE_ABBREVIATION", {str("Asia/Shanghai")}, R"(String("CST"))"},
      {"GET_TIMEZONE_ABBREVIATION", {str("Australia/Sydney")}, R"(String("Sydney"))"},
      {"GET_TIMEZONE_OFFSET", {str("-03:30")}, R"(String("-03:30"))"},
      {"EXTRACT_TIMEZONE", {str("timezone_hour"), V::date_time_named("America/New_York", at("2024-01-15T10:00:00Z"))}, "Number(-5.0)"},
      {"EXTRACT_TIMEZONE", {str("timezone_hour"), V::date_time_named("America/New_York", at("2024-07-15T10:00:00Z"))}, "Number(-4.0)"},
      {"EXTRACT", {str("TIMEZONE_HOUR"), V::date_time_named("Europe/Paris", at("2024-07-15T10:00:00Z"))}, "Number(2.0)"},
      {"EXTRACT_TIMEZONE", {str("TIMEZONE"), str("abc")}, "error: Invalid argument type: Datetime has no timezone information"},
      {"EXTRACT_TIMEZONE", {str("OFFSET"), summer}, "error: Unsupported operation: Timezone extract unit: OFFSET"},
      {"DATE_ADD", {before_change, num(1), str("DAY")}, "DateTimeWithNamedTz(\"America/New_York\", 2024-03-10T12:00:00Z)"},
      {"EXTRACT_TIMEZONE", {str("TIMEZONE_HOUR"), V::date_time_named("America/New_York", at("2024-03-10T12:00:00Z"))}, "Number(-4.0)"},
      {"DATE_ADD", {V::date_time_named("America/New_York", at("2024-02-10T07:30:00Z")), num(1), str("MONTH")},
       "DateTimeWithNamedTz(\"America/New_York\", 2024-02-10T07:30:00Z)"},
      {"DATE_ADD", {V::date_time_named("America/New_York", at("2024-02-10T12:00:00Z")), num(1), str("MONTH")},
       "DateTimeWithNamedTz(\"America/New_York\", 2024-03-10T11:00:00Z)"},
  });
}

}  // namespace
}  // namespace zazazizid::functions
