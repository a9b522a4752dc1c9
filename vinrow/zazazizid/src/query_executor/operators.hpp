#pragma once
// Row operations shared by the plan runner and the query forms that work on rows directly (WITH
// pipelines): projection with grouping and aggregation, ordering and DISTINCT.
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "zazazizid/executor/query_executor.hpp"
#include "zazazizid/planner/plan.hpp"

namespace zazazizid::executor::ops {

using Rows = std::expected<std::vector<Row>, ExecutionError>;
using RowSink = PlanRunner::RowSink;
// Hands its rows, one at a time, to the sink it is given.
using RowSource = std::function<std::expected<void, ExecutionError>(const RowSink&)>;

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
// What an aggregate call folds for one row: its argument's value, or 1 for a call without one and
// for `*` (COUNT(*) counts rows).
ValueOutcome aggregate_argument(QueryExecutor& ex, const ast::Expression* arg, const Row& row, ExecutionContext& ctx);
// Charges the statement's budget with `rows` alone instead of all that was charged since `mark`:
// the rows made before them were consumed.
std::expected<void, ExecutionError> charge_only(ExecutionContext& ctx, uint64_t mark, const std::vector<Row>& rows);
// Every aggregate call inside an expression (the expression itself when it is one), each once.
void collect_aggregate_calls(const ast::Expression& e, std::vector<const ast::FunctionCall*>& out);

// One total order over non-null values: numbers, texts, booleans, date-times by instant, then
// other kinds.
int order_values(const Value& a, const Value& b);

// Each row through `items`. When an item is an aggregate call (or `group_keys` is not empty), rows
// group by the values of the other items and of `group_keys`, in first-appearance order, and each
// aggregate folds its argument evaluated per row of the group as the rows come (a group does not
// keep its rows). `scope`, when given, receives per output row the row it came from (a group's
// first row) with the output columns added.
Rows project_items(QueryExecutor& ex, const std::vector<Item>& items, const std::vector<const ast::Expression*>& group_keys,
                   const RowSource& rows, ExecutionContext& ctx, std::vector<Row>* scope);
// The row of items with these values (one per item): each value under its item's name, a node or
// an edge also bound with its properties.
Row items_row(const std::vector<Item>& items, const std::vector<Value>& values);
// Stable sort; keys are evaluated in `scope[i]` when given, else in the row itself.
Rows sort_rows(QueryExecutor& ex, const std::vector<OrderKey>& keys, std::vector<Row> rows, const std::vector<Row>* scope,
               ExecutionContext& ctx);
std::vector<Row> distinct_rows(std::vector<Row> rows);
// The items FOR iterates: a list's elements (a numeric list literal is a vector), no item for
// Null, else the value itself.
std::vector<Value> list_items(const Value& v);
// The items UNWIND iterates: a list's elements (a list in the form a stored one comes back in, an
// array, and a numeric list literal, a vector, are lists too); any other value, Null included,
// fails with "UNWIND expression must evaluate to a list, got: " and its debug text.
std::expected<std::vector<Value>, ExecutionError> unwind_items(const Value& v);
// A node value under `var`, with its properties and identity.
void bind_value(Row& row, const std::string& var, const Value& v);

// One change of the graph, resolved against its row: the element's id and what to do to it.
struct Edit {
  enum class Kind { SetProperty, RemoveProperty, AddLabels, RemoveLabels, Delete, ReplaceProperties, AddNode, AddEdge } kind;
  bool edge = false;
  std::string id;
  std::string property;
  Value value;
  std::vector<std::string> labels;
  bool detach = false;
  PropertyMap properties;        // ReplaceProperties: the element's new properties
  std::optional<Node> node;      // AddNode
  std::optional<Edge> edge_value;  // AddEdge
};

// Applies the edits to the graph, counting only real changes (a property set to the value it
// has, a label it already carries, an element already deleted or already there count nothing).
std::expected<std::uint64_t, ExecutionError> apply_edits(const std::vector<Edit>& edits, GraphCache& g);
// Stores the edits as one change of the graph at `path`: through the graph-change port when the
// executor has one (under the graph's lock, undo-logged in the session), else load, change, save.
std::expected<std::uint64_t, ExecutionError> store_edits(QueryExecutor& ex, ExecutionContext& ctx, const std::string& path,
                                                         const std::vector<Edit>& edits, std::shared_ptr<txn::UserSession> session);
// Makes `change` as one change of the graph at `path`, the same way: `change` may be made more than
// once, each time on the graph as it then is.
std::expected<std::uint64_t, ExecutionError> change_graph(QueryExecutor& ex, ExecutionContext& ctx, const std::string& path,
                                                          const executor::GraphChangePort::Change& change, std::shared_ptr<txn::UserSession> session);

// CASE and IN-subquery matching: texts by bytes, numbers within epsilon, booleans, Null with Null.
bool loose_equal(const Value& a, const Value& b);

// Runs a child operator of the plan on the statement's graph.
using RunChild = std::function<Rows(const plan::PhysicalNode&)>;
// The named function over the input rows: one row holding its value under the function's name.
Rows run_generic_function(QueryExecutor& ex, const plan::physical::GenericFunction& g, std::vector<Row> input, ExecutionContext& ctx);
// EXISTS, NOT EXISTS, IN and NOT IN give the one row of their context when they hold, none
// otherwise; a scalar subquery gives its subplan's one row (Nulls for none). Absent for other nodes.
std::optional<Rows> run_subquery_node(QueryExecutor& ex, const plan::PhysicalNode& node, const RunChild& run, ExecutionContext& ctx);
// Neighbours within a number of hops, a shortest path or reachability, by walking the graph.
Rows run_graph_index_scan(QueryExecutor& ex, const plan::physical::GraphIndexScan& scan, const GraphCache& g, ExecutionContext& ctx);
// Insert, Update and Delete: their changes stored as one change of the context's graph; one row
// "affected_rows" counting the real changes. Absent for other nodes.
std::optional<Rows> run_write_node(QueryExecutor& ex, const plan::PhysicalNode& node, const RunChild& run, ExecutionContext& ctx);

}  // namespace zazazizid::executor::ops
