#pragma once
// The plan model: logical plans (what a query computes, as a tree of graph and relational
// operators) and physical plans (the operator tree the executor runs, with row and cost estimates).
//
// Plans are owned trees of plain values: every node owns its inputs, and copying a node copies
// its whole subtree (expressions included). Every record lists its fields once (PLAN_FIELDS
// macros below); from that list come its debug rendering (debug_string) and nothing else, so the
// field order of each record is its rendering order.
//
// Join keys: a logical `Join` carries the variables its two sides share (`join_variables`); the
// physical joins turn them, together with the equality conjuncts of the join condition that
// compare one side with the other, into key lists. A pair of rows joins when every key pair is
// equal and the condition (kept whole, never dropped) holds.
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "zazazizid/ast/ast.hpp"

namespace zazazizid::plan {

// A syntax-tree value that copies deeply (the tree itself is move-only). Trees from the parser
// are far shallower than the copy's depth bound, so a copy cannot fail for them.
template <class T>
struct Ast {
  T v{};
  Ast() = default;
  Ast(T x) : v(std::move(x)) {}  // NOLINT: implicit on purpose
  Ast(const Ast& o);
  Ast& operator=(const Ast& o);
  Ast(Ast&&) noexcept = default;
  Ast& operator=(Ast&&) noexcept = default;
  ~Ast() = default;
  const T& operator*() const { return v; }
  const T* operator->() const { return &v; }
};
using Expr = Ast<ast::Expression>;
using PropMap = std::map<std::string, Expr>;  // property name -> expression, sorted by name

// A copy of an expression (see Ast).
ast::Expression copy_expr(const ast::Expression& e);
// The syntax tree's debug rendering of an expression.
std::string debug_expr(const ast::Expression& e);

// An exclusively owned child that copies deeply. Never empty once built.
template <class T>
class Own {
 public:
  Own() = default;
  Own(T v) : p_(std::make_unique<T>(std::move(v))) {}  // NOLINT
  Own(const Own& o) : p_(o.p_ ? std::make_unique<T>(*o.p_) : nullptr) {}
  Own& operator=(const Own& o) {
    if (this != &o) p_ = o.p_ ? std::make_unique<T>(*o.p_) : nullptr;
    return *this;
  }
  Own(Own&&) noexcept = default;
  Own& operator=(Own&&) noexcept = default;
  T& operator*() { return *p_; }
  const T& operator*() const { return *p_; }
  T* operator->() { return p_.get(); }
  const T* operator->() const { return p_.get(); }
  T take() { return std::move(*p_); }

 private:
  std::unique_ptr<T> p_;
};

#define PLAN_FIELD_DECL(T, name) T name{};
#define PLAN_FIELD_VISIT(T, name) f(#name, name);
#define PLAN_STRUCT(Name, FIELDS)                    \
  struct Name {                                      \
    FIELDS(PLAN_FIELD_DECL)                          \
    static constexpr std::string_view kName = #Name; \
    template <class Fn>                              \
    void each_field(Fn&& f) const {                  \
      FIELDS(PLAN_FIELD_VISIT)                       \
    }                                                \
  };

// A struct with members beyond its listed fields; the extra members stay out of the debug form.
#define PLAN_STRUCT_EXTRA(Name, FIELDS, ...)         \
  struct Name {                                      \
    FIELDS(PLAN_FIELD_DECL)                          \
    __VA_ARGS__                                      \
    static constexpr std::string_view kName = #Name; \
    template <class Fn>                              \
    void each_field(Fn&& f) const {                  \
      FIELDS(PLAN_FIELD_VISIT)                       \
    }                                                \
  };

using Texts = std::vector<std::string>;
using OptText = std::optional<std::string>;
using OptU64 = std::optional<std::uint64_t>;

#define PLAN_V_JoinType(V)                                                                          \
  V(Inner) V(LeftOuter) V(RightOuter) V(FullOuter) V(Cross) V(LeftSemi) V(LeftAnti) V(Union) V(UnionAll) \
  V(Intersect) V(IntersectAll) V(Except) V(ExceptAll)
ZZ_ENUM(JoinType, PLAN_V_JoinType)
#define PLAN_V_AggregateFunction(V) V(Count) V(Sum) V(Avg) V(Min) V(Max) V(Collect)
ZZ_ENUM(AggregateFunction, PLAN_V_AggregateFunction)
#define PLAN_V_EntityType(V) V(Node) V(Edge)
ZZ_ENUM(EntityType, PLAN_V_EntityType)
#define PLAN_V_OutputType(V) V(String) V(Integer) V(Float) V(Boolean) V(DateTime) V(Array) V(Null)
ZZ_ENUM(OutputType, PLAN_V_OutputType)
#define PLAN_V_PhysicalOperator(V)                                                                 \
  V(Scan) V(Filter) V(Project) V(Join) V(Aggregate) V(Sort) V(Limit) V(SetOperation) V(Subquery)   \
  V(WithQuery) V(Unwind) V(GraphIndexScan) V(IndexJoin) V(Insert) V(Update) V(Delete) V(SingleRow)
ZZ_ENUM(PhysicalOperator, PLAN_V_PhysicalOperator)

// ---- Shared records -----------------------------------------------------------------------------
#define PLAN_F_VariableInfo(F) F(std::string, name) F(Texts, labels) F(Texts, properties) F(EntityType, entity_type)
PLAN_STRUCT(VariableInfo, PLAN_F_VariableInfo)
// One hop of a path traversal; `node_variable` is the node the hop reaches.
#define PLAN_F_PathElement(F)                                                                      \
  F(OptText, edge_variable) F(std::string, node_variable) F(Texts, edge_labels)                    \
  F(ast::EdgeDirection, direction) F(std::optional<Ast<ast::PathQuantifier>>, quantifier)
PLAN_STRUCT(PathElement, PLAN_F_PathElement)
#define PLAN_F_ProjectExpression(F) F(Expr, expression) F(OptText, alias)
PLAN_STRUCT(ProjectExpression, PLAN_F_ProjectExpression)
#define PLAN_F_AggregateExpression(F) F(AggregateFunction, function) F(Expr, expression) F(OptText, alias)
// `distinct`: the call was written with DISTINCT (each value folds once).
PLAN_STRUCT_EXTRA(AggregateExpression, PLAN_F_AggregateExpression, bool distinct = false;)
// `nulls_first`: NULLS FIRST was written (NULLS LAST and no ordering give false).
#define PLAN_F_SortExpression(F) F(Expr, expression) F(bool, ascending) F(bool, nulls_first)
PLAN_STRUCT(SortExpression, PLAN_F_SortExpression)
#define PLAN_F_NodeIdentifier(F) F(std::string, storage_id) F(Texts, labels) F(bool, is_reference)
PLAN_STRUCT(NodeIdentifier, PLAN_F_NodeIdentifier)
#define PLAN_F_CreateNode(F) F(std::string, storage_id) F(Texts, labels) F(PropMap, properties) F(OptText, original_identifier)
PLAN_STRUCT(CreateNode, PLAN_F_CreateNode)
#define PLAN_F_CreateEdge(F)                                                                       \
  F(std::string, storage_id) F(std::string, from_node_id) F(std::string, to_node_id) F(std::string, label) \
  F(PropMap, properties) F(OptText, original_identifier)
PLAN_STRUCT(CreateEdge, PLAN_F_CreateEdge)
using InsertPattern = std::variant<CreateNode, CreateEdge>;
using IdentifierMap = std::map<std::string, NodeIdentifier>;

// ---- Logical plan -------------------------------------------------------------------------------
struct LogicalNode;
using LChild = Own<LogicalNode>;
namespace logical {
#define PLAN_F_Scan(F) F(std::string, variable) F(Texts, labels) F(std::optional<PropMap>, properties)
PLAN_STRUCT(NodeScan, PLAN_F_Scan)
PLAN_STRUCT(EdgeScan, PLAN_F_Scan)
#define PLAN_F_LExpand(F)                                                                          \
  F(std::string, from_variable) F(OptText, edge_variable) F(std::string, to_variable) F(Texts, edge_labels) \
  F(ast::EdgeDirection, direction) F(std::optional<PropMap>, properties) F(LChild, input)
PLAN_STRUCT(Expand, PLAN_F_LExpand)
#define PLAN_F_LPath(F)                                                                            \
  F(ast::PathType, path_type) F(std::string, from_variable) F(std::string, to_variable)            \
  F(std::vector<PathElement>, path_elements) F(LChild, input)
PLAN_STRUCT(PathTraversal, PLAN_F_LPath)
#define PLAN_F_LFilter(F) F(Expr, condition) F(LChild, input)
PLAN_STRUCT(Filter, PLAN_F_LFilter)
#define PLAN_F_LProject(F) F(std::vector<ProjectExpression>, expressions) F(LChild, input)
PLAN_STRUCT(Project, PLAN_F_LProject)
// `join_variables`: the variables both sides bind; rows join when they agree on all of them.
#define PLAN_F_LJoin(F)                                                                            \
  F(JoinType, join_type) F(std::optional<Expr>, condition) F(LChild, left) F(LChild, right) F(Texts, join_variables)
PLAN_STRUCT(Join, PLAN_F_LJoin)
#define PLAN_F_LUnion(F) F(std::vector<LogicalNode>, inputs) F(bool, all)
PLAN_STRUCT(Union, PLAN_F_LUnion)
#define PLAN_F_LAggregate(F) F(std::vector<Expr>, group_by) F(std::vector<AggregateExpression>, aggregates) F(LChild, input)
PLAN_STRUCT(Aggregate, PLAN_F_LAggregate)
PLAN_STRUCT(Having, PLAN_F_LFilter)
#define PLAN_F_LSort(F) F(std::vector<SortExpression>, expressions) F(LChild, input)
PLAN_STRUCT(Sort, PLAN_F_LSort)
#define PLAN_F_Input(F) F(LChild, input)
PLAN_STRUCT(Distinct, PLAN_F_Input)
#define PLAN_F_LLimit(F) F(std::uint64_t, count) F(OptU64, offset) F(LChild, input)
PLAN_STRUCT(Limit, PLAN_F_LLimit)
#define PLAN_F_LGeneric(F) F(std::string, function_name) F(std::vector<Expr>, arguments) F(LChild, input)
PLAN_STRUCT(GenericFunction, PLAN_F_LGeneric)
#define PLAN_F_LSet(F) F(LChild, left) F(LChild, right) F(bool, all)
PLAN_STRUCT(Intersect, PLAN_F_LSet)
PLAN_STRUCT(Except, PLAN_F_LSet)
#define PLAN_F_LSub(F) F(LChild, subquery) F(Texts, outer_variables)
PLAN_STRUCT(ExistsSubquery, PLAN_F_LSub)
PLAN_STRUCT(NotExistsSubquery, PLAN_F_LSub)
#define PLAN_F_LInSub(F) F(Expr, expression) F(LChild, subquery) F(Texts, outer_variables)
PLAN_STRUCT(InSubquery, PLAN_F_LInSub)
PLAN_STRUCT(NotInSubquery, PLAN_F_LInSub)
PLAN_STRUCT(ScalarSubquery, PLAN_F_LSub)
#define PLAN_F_LWith(F) F(Ast<ast::WithQuery>, original_query)
PLAN_STRUCT(WithQuery, PLAN_F_LWith)
#define PLAN_F_LUnwind(F) F(Expr, expression) F(std::string, variable) F(std::optional<LChild>, input)
PLAN_STRUCT(Unwind, PLAN_F_LUnwind)
#define PLAN_F_LInsert(F) F(std::vector<InsertPattern>, patterns) F(IdentifierMap, identifier_mappings)
PLAN_STRUCT(Insert, PLAN_F_LInsert)
#define PLAN_F_LUpdate(F) F(std::string, target_variable) F(PropMap, properties) F(LChild, input)
PLAN_STRUCT(Update, PLAN_F_LUpdate)
#define PLAN_F_LDelete(F) F(Texts, target_variables) F(bool, detach) F(LChild, input)
PLAN_STRUCT(Delete, PLAN_F_LDelete)
#define PLAN_F_None(F)
PLAN_STRUCT(SingleRow, PLAN_F_None)
}  // namespace logical

struct LogicalNode {
  using Variant = std::variant<logical::NodeScan, logical::EdgeScan, logical::Expand, logical::PathTraversal,
                               logical::Filter, logical::Project, logical::Join, logical::Union, logical::Aggregate,
                               logical::Having, logical::Sort, logical::Distinct, logical::Limit,
                               logical::GenericFunction, logical::Intersect, logical::Except, logical::ExistsSubquery,
                               logical::NotExistsSubquery, logical::InSubquery, logical::NotInSubquery,
                               logical::ScalarSubquery, logical::WithQuery, logical::Unwind, logical::Insert,
                               logical::Update, logical::Delete, logical::SingleRow>;
  Variant v;
  template <class A>
  LogicalNode(A a) : v(std::move(a)) {}  // NOLINT: any variant converts
  LogicalNode() : v(logical::SingleRow{}) {}
  template <class A>
  const A* get_if() const { return std::get_if<A>(&v); }
  template <class A>
  A* get_if() { return std::get_if<A>(&v); }
  std::string_view kind_name() const;

  // Names bound by this subtree, in plan order (duplicates kept).
  Texts get_variables() const;
  // A fixed-rule row estimate, no statistics.
  std::uint64_t estimate_cardinality() const;
};

struct LogicalPlan {
  LogicalNode root;
  std::map<std::string, VariableInfo> variables;

  explicit LogicalPlan(LogicalNode r) : root(std::move(r)) {}
  void add_variable(const std::string& name, VariableInfo info) { variables[name] = std::move(info); }
  const VariableInfo* get_variable(const std::string& name) const;

  // Each stacks one operator over the current root and returns the new plan.
  LogicalPlan apply_filter(ast::Expression condition) &&;
  LogicalPlan apply_projection(std::vector<ProjectExpression> expressions) &&;
  // Aggregates are the items that are aggregate calls; other items are not carried.
  LogicalPlan apply_aggregation(std::vector<Expr> group_by, const std::vector<ProjectExpression>& items) &&;
  LogicalPlan apply_having(ast::Expression condition) &&;
  LogicalPlan apply_sort(std::vector<SortExpression> keys) &&;
  LogicalPlan apply_limit(std::uint64_t count, OptU64 offset) &&;
  LogicalPlan apply_distinct() &&;
  LogicalPlan apply_union(LogicalPlan other, bool all) &&;
  LogicalPlan apply_intersect(LogicalPlan other, bool all) &&;
  LogicalPlan apply_except(LogicalPlan other, bool all) &&;
  // The subquery operations replace the root by the subquery node (the old root is dropped).
  LogicalPlan apply_exists_subquery(LogicalPlan sub, Texts outer) &&;
  LogicalPlan apply_not_exists_subquery(LogicalPlan sub, Texts outer) &&;
  LogicalPlan apply_scalar_subquery(LogicalPlan sub, Texts outer) &&;
  LogicalPlan apply_in_subquery(ast::Expression e, LogicalPlan sub, Texts outer) &&;
  LogicalPlan apply_not_in_subquery(ast::Expression e, LogicalPlan sub, Texts outer) &&;

  // The plan of one path pattern (no variables recorded). `pattern_index` keeps the names given to
  // anonymous elements apart between the patterns of one MATCH clause: pattern 0 names them
  // _node_{i} / _start_node / _end_node, pattern p > 0 prefixes "_p{p}".
  static std::expected<LogicalNode, std::string> from_path_pattern(const ast::PathPattern& pattern,
                                                                   std::size_t pattern_index = 0);
};

// The aggregate function a call names (upper-cased: COUNT, SUM, AVG/AVERAGE, MIN, MAX, COLLECT).
std::optional<AggregateFunction> aggregate_function_of(const ast::Expression& e);
std::optional<AggregateFunction> aggregate_function_of(const ast::FunctionCall& call);
// An equality condition on a node's property: var.key = value.
ast::Expression property_equals(const std::string& var, const std::string& key, const ast::Expression& value);
// The condition that a node carries a label, as the parser writes `var:Label`.
ast::Expression has_label(const std::string& var, const std::string& label);
// The condition `var IS labels`.
ast::Expression is_labelled(const std::string& var, ast::LabelExpression labels);

// ---- Physical plan ------------------------------------------------------------------------------
struct PhysicalNode;
using PChild = Own<PhysicalNode>;

#define PLAN_F_ProjectionItem(F) F(Expr, expression) F(OptText, alias) F(OutputType, output_type)
PLAN_STRUCT(ProjectionItem, PLAN_F_ProjectionItem)
#define PLAN_F_AggregateItem(F) F(AggregateFunction, function) F(Expr, expression) F(OptText, alias) F(OutputType, output_type)
PLAN_STRUCT_EXTRA(AggregateItem, PLAN_F_AggregateItem, bool distinct = false;)
#define PLAN_F_SortItem(F) F(Expr, expression) F(bool, ascending) F(bool, nulls_first)
PLAN_STRUCT(SortItem, PLAN_F_SortItem)
#define PLAN_F_NodeCreation(F) F(std::string, storage_id) F(Texts, labels) F(PropMap, properties)
PLAN_STRUCT(NodeCreation, PLAN_F_NodeCreation)
#define PLAN_F_EdgeCreation(F)                                                                     \
  F(std::string, storage_id) F(std::string, from_node_id) F(std::string, to_node_id) F(std::string, label) F(PropMap, properties)
PLAN_STRUCT(EdgeCreation, PLAN_F_EdgeCreation)

namespace gio {
#define PLAN_F_FindNeighbors(F) F(std::string, start_node) F(ast::EdgeDirection, direction) F(OptU64, max_hops) F(Texts, edge_labels)
PLAN_STRUCT(FindNeighbors, PLAN_F_FindNeighbors)
#define PLAN_F_ShortestPath(F) F(std::string, start_node) F(std::string, end_node) F(OptU64, max_length)
PLAN_STRUCT(ShortestPath, PLAN_F_ShortestPath)
#define PLAN_F_IsReachable(F) F(std::string, start_node) F(std::string, end_node) F(OptU64, max_hops)
PLAN_STRUCT(IsReachable, PLAN_F_IsReachable)
#define PLAN_F_PatternMatch(F) F(std::string, pattern) F(OptU64, max_results)
PLAN_STRUCT(PatternMatch, PLAN_F_PatternMatch)
}  // namespace gio
using GraphIndexOperation = std::variant<gio::FindNeighbors, gio::ShortestPath, gio::IsReachable, gio::PatternMatch>;

namespace physical {
#define PLAN_EST(F) F(std::uint64_t, estimated_rows) F(double, estimated_cost)
#define PLAN_OPS(F) F(std::uint64_t, estimated_ops) F(double, estimated_cost)
#define PLAN_F_PScan(F) F(std::string, variable) F(Texts, labels) F(std::optional<PropMap>, properties) PLAN_EST(F)
PLAN_STRUCT(NodeSeqScan, PLAN_F_PScan)
PLAN_STRUCT(NodeIndexScan, PLAN_F_PScan)
PLAN_STRUCT(EdgeSeqScan, PLAN_F_PScan)
#define PLAN_F_PExpand(F)                                                                          \
  F(std::string, from_variable) F(OptText, edge_variable) F(std::string, to_variable) F(Texts, edge_labels) \
  F(ast::EdgeDirection, direction) F(std::optional<PropMap>, properties) F(PChild, input) PLAN_EST(F)
PLAN_STRUCT(IndexedExpand, PLAN_F_PExpand)
PLAN_STRUCT(HashExpand, PLAN_F_PExpand)
#define PLAN_F_PPath(F)                                                                            \
  F(ast::PathType, path_type) F(std::string, from_variable) F(std::string, to_variable)            \
  F(std::vector<PathElement>, path_elements) F(PChild, input) PLAN_EST(F)
PLAN_STRUCT(PathTraversal, PLAN_F_PPath)
#define PLAN_F_PFilter(F) F(Expr, condition) F(PChild, input) F(double, selectivity) PLAN_EST(F)
PLAN_STRUCT(Filter, PLAN_F_PFilter)
#define PLAN_F_PProject(F) F(std::vector<ProjectionItem>, expressions) F(PChild, input) PLAN_EST(F)
PLAN_STRUCT(Project, PLAN_F_PProject)
#define PLAN_F_PHashJoin(F)                                                                        \
  F(JoinType, join_type) F(std::optional<Expr>, condition) F(std::vector<Expr>, build_keys)        \
  F(std::vector<Expr>, probe_keys) F(PChild, build) F(PChild, probe) PLAN_EST(F)
PLAN_STRUCT(HashJoin, PLAN_F_PHashJoin)
#define PLAN_F_PNLJoin(F)                                                                          \
  F(JoinType, join_type) F(std::optional<Expr>, condition) F(PChild, left) F(PChild, right)        \
  F(std::vector<Expr>, left_keys) F(std::vector<Expr>, right_keys) PLAN_EST(F)
PLAN_STRUCT(NestedLoopJoin, PLAN_F_PNLJoin)
#define PLAN_F_PSMJoin(F)                                                                          \
  F(JoinType, join_type) F(std::vector<Expr>, left_keys) F(std::vector<Expr>, right_keys) F(PChild, left) \
  F(PChild, right) F(std::optional<Expr>, condition) PLAN_EST(F)
PLAN_STRUCT(SortMergeJoin, PLAN_F_PSMJoin)
#define PLAN_F_PUnion(F) F(std::vector<PhysicalNode>, inputs) F(bool, all) PLAN_EST(F)
PLAN_STRUCT(UnionAll, PLAN_F_PUnion)
#define PLAN_F_PSet(F) F(PChild, left) F(PChild, right) F(bool, all) PLAN_EST(F)
PLAN_STRUCT(Intersect, PLAN_F_PSet)
PLAN_STRUCT(Except, PLAN_F_PSet)
#define PLAN_F_PAgg(F) F(std::vector<Expr>, group_by) F(std::vector<AggregateItem>, aggregates) F(PChild, input) PLAN_EST(F)
PLAN_STRUCT(HashAggregate, PLAN_F_PAgg)
PLAN_STRUCT(SortAggregate, PLAN_F_PAgg)
#define PLAN_F_PHaving(F) F(Expr, condition) F(PChild, input) PLAN_EST(F)
PLAN_STRUCT(Having, PLAN_F_PHaving)
#define PLAN_F_PSort(F) F(std::vector<SortItem>, expressions) F(PChild, input) PLAN_EST(F)
PLAN_STRUCT(ExternalSort, PLAN_F_PSort)
PLAN_STRUCT(InMemorySort, PLAN_F_PSort)
#define PLAN_F_PInput(F) F(PChild, input) PLAN_EST(F)
PLAN_STRUCT(Distinct, PLAN_F_PInput)
#define PLAN_F_PLimit(F) F(std::uint64_t, count) F(OptU64, offset) F(PChild, input) PLAN_EST(F)
PLAN_STRUCT(Limit, PLAN_F_PLimit)
#define PLAN_F_PGeneric(F) F(std::string, function_name) F(std::vector<Expr>, arguments) F(PChild, input) PLAN_EST(F)
PLAN_STRUCT(GenericFunction, PLAN_F_PGeneric)
#define PLAN_F_PExists(F) F(PChild, subplan) PLAN_EST(F) F(bool, optimized)
PLAN_STRUCT(ExistsSubquery, PLAN_F_PExists)
PLAN_STRUCT(NotExistsSubquery, PLAN_F_PExists)
#define PLAN_F_PIn(F) F(Expr, expression) F(PChild, subplan) PLAN_EST(F)
PLAN_STRUCT(InSubquery, PLAN_F_PIn)
PLAN_STRUCT(NotInSubquery, PLAN_F_PIn)
#define PLAN_F_PScalar(F) F(PChild, subplan) PLAN_EST(F)
PLAN_STRUCT(ScalarSubquery, PLAN_F_PScalar)
#define PLAN_F_PWith(F) F(Ast<ast::WithQuery>, original_query) PLAN_EST(F)
PLAN_STRUCT(WithQuery, PLAN_F_PWith)
#define PLAN_F_PUnwind(F) F(Expr, expression) F(std::string, variable) F(std::optional<PChild>, input) PLAN_EST(F)
PLAN_STRUCT(Unwind, PLAN_F_PUnwind)
#define PLAN_F_PGIS(F) F(std::string, index_name) F(GraphIndexOperation, operation) F(PropMap, parameters) PLAN_EST(F)
PLAN_STRUCT(GraphIndexScan, PLAN_F_PGIS)
#define PLAN_F_PIndexJoin(F) \
  F(PChild, left) F(PChild, right) F(JoinType, join_type) F(std::string, index_name) F(Expr, join_condition) PLAN_EST(F)
PLAN_STRUCT(IndexJoin, PLAN_F_PIndexJoin)
#define PLAN_F_PInsert(F) F(std::vector<NodeCreation>, node_creations) F(std::vector<EdgeCreation>, edge_creations) PLAN_OPS(F)
PLAN_STRUCT(Insert, PLAN_F_PInsert)
#define PLAN_F_PUpdate(F) F(std::string, target_variable) F(PropMap, properties) F(PChild, input) PLAN_OPS(F)
PLAN_STRUCT(Update, PLAN_F_PUpdate)
#define PLAN_F_PDelete(F) F(Texts, target_variables) F(bool, detach) F(PChild, input) PLAN_OPS(F)
PLAN_STRUCT(Delete, PLAN_F_PDelete)
#define PLAN_F_PSingle(F) PLAN_EST(F)
PLAN_STRUCT(SingleRow, PLAN_F_PSingle)
}  // namespace physical

struct PhysicalNode {
  using Variant =
      std::variant<physical::NodeSeqScan, physical::NodeIndexScan, physical::EdgeSeqScan, physical::IndexedExpand,
                   physical::HashExpand, physical::PathTraversal, physical::Filter, physical::Project,
                   physical::HashJoin, physical::NestedLoopJoin, physical::SortMergeJoin, physical::UnionAll,
                   physical::Intersect, physical::Except, physical::HashAggregate, physical::SortAggregate,
                   physical::Having, physical::ExternalSort, physical::InMemorySort, physical::Distinct,
                   physical::Limit, physical::GenericFunction, physical::ExistsSubquery, physical::NotExistsSubquery,
                   physical::InSubquery, physical::NotInSubquery, physical::ScalarSubquery, physical::WithQuery,
                   physical::Unwind, physical::GraphIndexScan, physical::IndexJoin, physical::Insert,
                   physical::Update, physical::Delete, physical::SingleRow>;
  Variant v;
  template <class A>
  PhysicalNode(A a) : v(std::move(a)) {}  // NOLINT
  PhysicalNode() : v(physical::SingleRow{1, 0.001}) {}
  template <class A>
  const A* get_if() const { return std::get_if<A>(&v); }
  template <class A>
  A* get_if() { return std::get_if<A>(&v); }
  std::string_view kind_name() const;

  // The estimates every kind carries (`estimated_ops` for the mutation kinds).
  std::uint64_t estimated_rows() const;
  double estimated_cost() const;
  // This node's category, then its children's listings in field order.
  std::vector<PhysicalOperator> get_operators() const;
  PhysicalOperator category() const;
};

struct PhysicalPlan {
  PhysicalNode root;
  double estimated_cost = 0;
  std::uint64_t estimated_rows = 0;

  explicit PhysicalPlan(PhysicalNode r)
      : root(std::move(r)), estimated_cost(root.estimated_cost()), estimated_rows(root.estimated_rows()) {}
  // Rule-based translation with the fixed estimates; the logical tree is left as it is.
  static PhysicalNode convert_logical_node(const LogicalNode& node);
  // The same translation moving expressions and names out of a logical tree that is dropped after.
  static PhysicalNode consume_logical_node(LogicalNode&& node);
  static PhysicalPlan from_logical(const LogicalPlan& plan) { return PhysicalPlan(convert_logical_node(plan.root)); }
  std::vector<PhysicalOperator> get_operators() const { return root.get_operators(); }
};

// Debug renderings: the kind name then its fields by name, in declaration order; children nest.
std::string debug_string(const LogicalNode& n);
std::string debug_string(const PhysicalNode& n);

}  // namespace zazazizid::plan
