// MAX, MIN, SUM, COUNT, AVERAGE/AVG and COLLECT read a named column of the context's rows; the
// LIST_ functions look only at their arguments.
#include <fmt/core.h>

#include "base/log.hpp"
#include "families.hpp"

namespace zazazizid::functions {
namespace {

constexpr std::string_view kTarget = "vinrow::zazazizid::functions::aggregate_functions";

// Gives nullptr when the row lacks the column, which is distinct from a stored NULL; COLLECT
// relies on that difference. The pointer refers into the row, so it must not outlive it.
const Value* column(const Row& r, const std::string& name) {
  auto it = r.values.find(name);
  return it == r.values.end() ? nullptr : &it->second;
}

// Shared scan behind MAX and MIN, with better(a, b) saying whether a should replace the best so
// far. Cells that are missing or not numbers are skipped without an error, so a column holding 3,
// "x" and 7 gives 7 for MAX and 3 for MIN. A column without a number gives NULL. Arguments after
// the first are ignored.
template <class Pick>
FunctionResult extreme(const FunctionContext& c, std::string_view fn, Pick better) {
  if (c.arguments.empty()) return count_error(1, 0);
  if (c.arguments[0].kind() != Value::Kind::String) return type_error(fmt::format("{} argument must be a string column name", fn));
  const auto& col = c.arguments[0].as_string();
  // Starts empty rather than at 0, so that a column of negative numbers still yields its true
  // maximum.
  std::optional<double> best;
  for (const auto& r : c.rows)
    if (const Value* v = column(r, col); v && v->kind() == Value::Kind::Number)
      if (!best || better(v->as_number(), *best)) best = v->as_number();
  return best ? Value::number(*best) : Value::null();
}

FunctionResult max_fn(const FunctionContext& c) { return extreme(c, "MAX", [](double a, double b) { return a > b; }); }
FunctionResult min_fn(const FunctionContext& c) { return extreme(c, "MIN", [](double a, double b) { return a < b; }); }

FunctionResult sum_fn(const FunctionContext& c) {
  if (c.arguments.empty()) return count_error(1, 0);
  if (c.arguments[0].kind() != Value::Kind::String) return type_error("SUM argument must be a string column name");
  const auto& col = c.arguments[0].as_string();
  double sum = 0;
  // Tells a sum that happens to be 0 from having nothing to add: 5 and -5 give the number 0, while
  // a column without numbers gives NULL.
  bool any = false;
  for (const auto& r : c.rows)
    if (const Value* v = column(r, col); v && v->kind() == Value::Kind::Number) {
      sum += v->as_number();
      any = true;
    }
  return any ? Value::number(sum) : Value::null();
}

// Without an argument or with "*" this counts rows, whatever they hold. With a column name it
// counts cells of whatever kind that are present and not NULL, so unlike SUM it includes texts. No
// matches give 0, not NULL.
FunctionResult count_fn(const FunctionContext& c) {
  if (c.arguments.empty()) return Value::number(static_cast<double>(c.rows.size()));
  if (c.arguments[0].kind() != Value::Kind::String) return type_error("COUNT argument must be a string column name");
  const auto& col = c.arguments[0].as_string();
  if (col == "*") return Value::number(static_cast<double>(c.rows.size()));
  size_t n = 0;
  for (const auto& r : c.rows)
    if (const Value* v = column(r, col); v && !v->is_null()) ++n;
  return Value::number(static_cast<double>(n));
}

FunctionResult average_fn(const FunctionContext& c) {
  if (c.arguments.size() != 1) return count_error(1, c.arguments.size());
  const Value& x = c.arguments[0];
  // A plain number is its own average and is returned without looking at the rows.
  if (x.kind() == Value::Kind::Number) return x;
  if (x.kind() != Value::Kind::String) return type_error("AVERAGE argument must be a string column name or numeric value");
  double sum = 0;
  size_t count = 0;
  for (const auto& r : c.rows) {
    const Value* v = column(r, x.as_string());
    // Missing and NULL cells count neither in the sum nor in the divisor: 10, NULL and 20 give 30
    // / 2 = 15.
    if (!v || v->is_null()) continue;
    // Stricter than SUM, MIN and MAX, which skip such cells: one text in the column makes the
    // whole average fail.
    if (v->kind() != Value::Kind::Number) return type_error(fmt::format("Cannot convert {} to number for AVERAGE", kind_name(*v)));
    sum += v->as_number();
    ++count;
  }
  // Must come before the division, which would otherwise compute 0 / 0 for an empty column.
  if (count == 0) {
    base::log::debug(kTarget, "DEBUG: AverageFunction::execute - returning NULL (no values found)");
    return Value::null();
  }
  const double avg = sum / static_cast<double>(count);
  base::log::debug(kTarget, "DEBUG: AverageFunction::execute - returning Number({}) from sum={}, count={}", format_number(avg),
                   format_number(sum), count);
  return Value::number(avg);
}

FunctionResult collect_fn(const FunctionContext& c) {
  if (c.arguments.empty()) return count_error(1, 0);
  if (c.arguments[0].kind() != Value::Kind::String) return type_error("COLLECT argument must be a string column name");
  std::vector<Value> out;
  // Values are copied in row order with duplicates and stored NULLs kept; only rows without the
  // column are left out. No rows give an empty list.
  for (const auto& r : c.rows)
    if (const Value* v = column(r, c.arguments[0].as_string())) out.push_back(*v);
  return Value::list(std::move(out));
}

// Lets the LIST_ functions take a List or an Array alike. The result points into v, and nullptr
// means v is neither, which callers turn into a type error.
const std::vector<Value>* as_seq(const Value& v) {
  if (v.kind() == Value::Kind::List) return &v.as_list();
  if (v.kind() == Value::Kind::Array) return &v.as_array();
  return nullptr;
}

FunctionResult list_length(const FunctionContext& c) {
  if (c.arguments.size() != 1) return count_error(1, c.arguments.size());
  const auto* l = as_seq(c.arguments[0]);
  if (!l) return type_error("Argument must be a list");
  return Value::number(static_cast<double>(l->size()));
}

FunctionResult list_reverse(const FunctionContext& c) {
  if (c.arguments.size() != 1) return count_error(1, c.arguments.size());
  const auto* l = as_seq(c.arguments[0]);
  if (!l) return type_error("Argument must be a list");
  // Copies backwards into a new list and leaves the argument untouched; an Array comes back as a
  // List.
  return Value::list(std::vector<Value>(l->rbegin(), l->rend()));
}

FunctionResult list_contains(const FunctionContext& c) {
  if (c.arguments.size() != 2) return count_error(2, c.arguments.size());
  const auto* l = as_seq(c.arguments[0]);
  if (!l) return type_error("First argument must be a list");
  // Uses Value's own equality and stops at the first match; an empty list gives false.
  for (const auto& v : *l)
    if (v == c.arguments[1]) return Value::boolean(true);
  return Value::boolean(false);
}

// Common body of LIST_APPEND and LIST_PREPEND; front chooses the side on which the new elements
// go.
FunctionResult list_add(const FunctionContext& c, bool front) {
  if (c.arguments.size() != 2) return count_error(2, c.arguments.size());
  const auto* l = as_seq(c.arguments[0]);
  if (!l) return type_error("First argument must be a list");
  const Value& x = c.arguments[1];
  // A List is spliced in element by element, while other values, an Array included, go in as one
  // element. Appending [3, 4] to [1, 2] gives [1, 2, 3, 4].
  std::vector<Value> added = x.kind() == Value::Kind::List ? x.as_list() : std::vector<Value>{x};
  std::vector<Value> out;
  out.reserve(l->size() + added.size());
  // The added elements keep their own order in front too, so prepending [3, 4] to [1, 2] gives [3,
  // 4, 1, 2].
  if (front) out.insert(out.end(), added.begin(), added.end());
  out.insert(out.end(), l->begin(), l->end());
  if (!front) out.insert(out.end(), added.begin(), added.end());
  return Value::list(std::move(out));
}
FunctionResult list_append(const FunctionContext& c) { return list_add(c, false); }
FunctionResult list_prepend(const FunctionContext& c) { return list_add(c, true); }

// Takes a zero-based start and an exclusive end: on [a, b, c, d], start 1 and end 3 give [b, c].
FunctionResult list_slice(const FunctionContext& c) {
  if (c.arguments.size() != 3) return count_error(3, c.arguments.size());
  const auto* l = as_seq(c.arguments[0]);
  if (!l) return type_error("First argument must be a list");
  if (c.arguments[1].kind() != Value::Kind::Number) return type_error("Start index must be an integer");
  if (c.arguments[2].kind() != Value::Kind::Number) return type_error("End index must be an integer");
  // Compared as unsigned: a negative start ranks above every length, a negative end runs to the end.
  const auto start = static_cast<uint64_t>(saturating_i64(c.arguments[1].as_number()));
  const auto end = static_cast<uint64_t>(saturating_i64(c.arguments[2].as_number()));
  const uint64_t len = l->size();
  // Both tests keep the iterators valid: start lies inside the list and before end, and end is cut
  // to the length. A start of 3 with an end of 1, or a start past the end, gives an empty list
  // instead of an error.
  if (start < len && start < end)
    return Value::list(std::vector<Value>(l->begin() + static_cast<ptrdiff_t>(start),
                                          l->begin() + static_cast<ptrdiff_t>(std::min(end, len))));
  return Value::list({});
}

}  // namespace

Registrations aggregate_and_list_functions() {
  // One object serves both AVERAGE and AVG, so name() reports AVERAGE whichever key it was found
  // under.
  auto avg = make_fn("AVERAGE", "Calculates the arithmetic mean of numeric values in a column", 1, "Number", average_fn);
  return {
      {"COUNT", make_fn("COUNT", "Counts the number of non-null values in a column or all rows if no column specified", 0, "Number", count_fn)},
      {"AVERAGE", avg},
      {"AVG", avg},
      {"SUM", make_fn("SUM", "Calculates the sum of numeric values in a column", 1, "Number", sum_fn)},
      {"MIN", make_fn("MIN", "Finds the minimum numeric value in a column", 1, "Number", min_fn)},
      {"MAX", make_fn("MAX", "Finds the maximum numeric value in a column", 1, "Number", max_fn)},
      {"COLLECT", make_fn("COLLECT", "Collects values from a column into a list/array", 1, "List", collect_fn)},
      {"LIST_CONTAINS", make_fn("LIST_CONTAINS", "Check if list contains the specified element", 2, "Boolean", list_contains)},
      {"LIST_SLICE", make_fn("LIST_SLICE", "Extract a slice of the list from start index to end index (exclusive)", 3, "List", list_slice)},
      {"LIST_APPEND", make_fn("LIST_APPEND", "Append element or elements to the end of a list", 2, "List", list_append)},
      {"LIST_PREPEND", make_fn("LIST_PREPEND", "Prepend element or elements to the beginning of a list", 2, "List", list_prepend)},
      {"LIST_LENGTH", make_fn("LIST_LENGTH", "Get the length of a list", 1, "Integer", list_length)},
      {"LIST_REVERSE", make_fn("LIST_REVERSE", "Reverse the order of elements in a list", 1, "List", list_reverse)},
  };
}

}  // namespace zazazizid::functions
