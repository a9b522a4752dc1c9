#pragma once
// Row operations shared by the plan runner and the query forms that work on rows directly (WITH
// pipelines): projection with grouping and aggregation, ordering and DISTINCT.
#include <expected>
#include <string>
#include <vector>

#include "zazazizid/executor/query_executor.hpp"
#include "zazazizid/planner/plan.hpp"

namespace zazazizid::executor::ops {

using Rows = std::expected<std::vector<Row>, ExecutionError>;

struct Item {
  const ast::Expression* expression;
  std::string name;
};
struct OrderKey {
  const ast::Expression* expression;
  bool ascending;
  bool nulls_first;
};

// The row column holding an aggregate call's result (hidden from the output): the function, the
// argument's text and, for DISTINCT calls, the word DISTINCT.
std::string aggregate_key(plan::AggregateFunction f, const ast::Expression& arg, bool distinct);
// The column of the call when it is an aggregate call.
std::optional<std::string> aggregate_key_of(const ast::FunctionCall& call);
// Keeps the first of equal values (the fold of a DISTINCT aggregate).
void keep_distinct(std::vector<Value>& values);
// Every aggregate call inside an expression (the expression itself when it is one), each once.
void collect_aggregate_calls(const ast::Expression& e, std::vector<const ast::FunctionCall*>& out);

// One total order over non-null values: numbers, texts, booleans, date-times by instant, then
// other kinds.
int order_values(const Value& a, const Value& b);

// Each row through `items`. When an item is an aggregate call (or `group_keys` is not empty), rows
// group by the values of the other items and of `group_keys`, in first-appearance order, and each
// aggregate folds its argument evaluated per row of the group. `scope`, when given, receives per
// output row the row it came from (a group's first row) with the output columns added.
Rows project_items(QueryExecutor& ex, const std::vector<Item>& items, const std::vector<const ast::Expression*>& group_keys,
                   const std::vector<Row>& rows, ExecutionContext& ctx, std::vector<Row>* scope);
// Stable sort; keys are evaluated in `scope[i]` when given, else in the row itself.
Rows sort_rows(QueryExecutor& ex, const std::vector<OrderKey>& keys, std::vector<Row> rows, const std::vector<Row>* scope,
               ExecutionContext& ctx);
std::vector<Row> distinct_rows(std::vector<Row> rows);
// A node value under `var`, with its properties and identity.
void bind_value(Row& row, const std::string& var, const Value& v);

}  // namespace zazazizid::executor::ops
