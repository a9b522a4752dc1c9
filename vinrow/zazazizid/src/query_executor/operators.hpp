#pragma once
// Row operations shared by the plan runner and the query forms that work on rows directly (WITH
// pipelines): projection with grouping and aggregation, ordering and DISTINCT.
#include <expected>
#include <string>
#include <vector>

#include "zazazizid/executor/query_executor.hpp"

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
