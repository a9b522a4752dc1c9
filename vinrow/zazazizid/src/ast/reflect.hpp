#pragma once
// Runtime descriptions of the syntax tree types. Each type of ast.hpp, and each type that appears
// inside one (texts, numbers, enumerations, Box, optional, vector, map), has one TypeInfo: its kind,
// where its fields lie, its alternatives, and the handful of operations that need the static type
// (emplacing an alternative, resizing a vector, ...). The walkers (copy, debug rendering, JSON form,
// equality) are then ordinary functions over these descriptions, compiled once instead of being
// stamped out as a template per type, which kept the walker file far too slow to compile.
//
// This header is light on purpose: it needs neither ast.hpp's types nor nlohmann's json.hpp. The
// descriptions themselves are built in type_info.cpp.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "zazazizid/ast/walk.hpp"

namespace zazazizid::ast::reflect {

enum class Kind : std::uint8_t {
  Record,         // described records: Name { field: value, ... }
  Sum,            // described sums, one alternative active
  Unit,           // alternative without payload
  Newtype,        // alternative with one unnamed payload (its one field)
  StructVariant,  // alternative with named fields
  Tuple,          // alternative with several unnamed payloads
  Text,           // std::string
  Bool,
  Enum,           // a described enumeration (one byte)
  Signed,         // signed integers of `size` bytes
  Unsigned,       // unsigned integers of `size` bytes
  Float,          // double
  Box,            // Box<elem>: empty counts as absent
  Optional,       // std::optional<elem>
  Vector,         // std::vector<elem>
  Map,            // std::map<std::string, elem>
};

struct TypeInfo;

struct Field {
  std::string_view key;  // the tree's field name (`operator_` reads "operator"), "0" for a newtype
  std::size_t offset;    // from the start of the owning object
  const TypeInfo* type;
};

struct FieldList {
  const Field* first = nullptr;
  const Field* last = nullptr;
  std::size_t size() const { return static_cast<std::size_t>(last - first); }
  const Field* begin() const { return first; }
  const Field* end() const { return last; }
};

using AltFn = void* (*)(void*);
using EntryFn = void (*)(void* ctx, const std::string& key, const void* value);

struct TypeInfo {
  Kind kind = Kind::Record;
  bool trivial = false;  // trivially copyable: a vector of these copies as bytes
  std::size_t size = 0;
  std::string_view name;  // described types: the type's name

  // Records and alternatives with fields: the fields in declaration order (built on first use).
  FieldList (*fields)() = nullptr;

  // Sums: the alternatives in variant order.
  const std::string_view* alt_names = nullptr;
  const TypeInfo* const* alts = nullptr;
  std::size_t (*index)(const void*) = nullptr;
  const AltFn* alt_get = nullptr;   // [i](sum) -> the active alternative i
  // [i](sum) -> alternative i, made active with a default value unless it already was active (the
  // walkers write only into freshly made default values).
  const AltFn* alt_make = nullptr;

  // Box, optional, vector, map: the element type.
  const TypeInfo* elem = nullptr;
  void* (*get)(const void*) = nullptr;  // Box, optional: the element or null; vector: its data
  void* (*make)(void*) = nullptr;       // Box, optional: a fresh default element
  void (*clear)(void*) = nullptr;       // Box, optional: absent; vector, map: empty
  std::size_t (*count)(const void*) = nullptr;     // vector, map
  void (*resize)(void*, std::size_t) = nullptr;    // vector: exactly n default elements
  void (*each)(const void*, EntryFn, void*) = nullptr;  // map: entries in key order
  void* (*insert)(void*, const std::string&) = nullptr; // map: the value under a key

  // Enumerations.
  std::string_view (*enum_name)(const void*) = nullptr;
};

// The description of T, for every type the walkers are offered for (walk.hpp).
template <class T>
const TypeInfo& info_of();

// A walker's depth bound: records and sums count; a walk deeper than kMaxTreeDepth fails.
struct Ctx {
  std::size_t depth = 0;
  bool failed = false;
};

struct Guard {
  Ctx& c;
  bool ok;
  explicit Guard(Ctx& ctx) : c(ctx), ok(++ctx.depth <= kMaxTreeDepth) {
    if (!ok) c.failed = true;
  }
  ~Guard() { --c.depth; }
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;
};

TreeError depth_error();

std::uint64_t read_unsigned(const void* p, std::size_t size);
std::int64_t read_signed(const void* p, std::size_t size);

// The walkers over descriptions. Each returns false when the tree is nested too deep.
bool copy_into(void* dst, const void* src, const TypeInfo& t);
bool render_into(std::string& out, const void* v, const TypeInfo& t);
bool equal(const void* a, const void* b, const TypeInfo& t);

}  // namespace zazazizid::ast::reflect

// Every type the walkers are offered for, for the explicit instantiations.
#define ZZ_ALL_TREE_TYPES(X)                                                                       \
  X(Location) X(LabelFactor) X(LabelTerm) X(LabelExpression) X(TypeSpec) X(PropertyTypeDecl)       \
  X(PropertyTypeList) X(VertexTypeSpec) X(EdgeTypeSpec) X(GraphTypeSpec) X(Literal) X(Value)       \
  X(CatalogPath) X(GraphExpression) X(PropertyMap) X(Node) X(PathQuantifier) X(Edge)               \
  X(PatternElement) X(PathPattern) X(BinaryExpression) X(UnaryExpression) X(FunctionCall)          \
  X(PropertyAccess) X(Variable) X(Parameter) X(SimpleWhenBranch) X(SimpleCaseExpression)           \
  X(SearchedWhenBranch) X(SearchedCaseExpression) X(CaseType) X(CaseExpression) X(PathConstructor) \
  X(CastExpression) X(SubqueryExpression) X(ExistsSubqueryExpression) X(NotExistsSubqueryExpression) \
  X(InSubqueryExpression) X(NotInSubqueryExpression) X(QuantifiedComparisonExpression)             \
  X(IsPredicateType) X(IsPredicateExpression) X(PatternExpression) X(ArrayIndexExpression)         \
  X(Expression) X(Property) X(MatchClause) X(WhereClause) X(HavingClause) X(ReturnItem) X(WithItem) \
  X(ReturnClause) X(GroupClause) X(OrderItem) X(OrderClause) X(LimitClause) X(WithClause)          \
  X(UnwindClause) X(SetItem) X(RemoveItem) X(VariableDefinition) X(LetStatement) X(ForStatement)   \
  X(FilterStatement) X(UnwindStatement) X(BasicQuery) X(SetOperation) X(QuerySegment) X(WithQuery) \
  X(FinalMutation) X(MutationPipeline) X(ReturnQuery) X(Query) X(InsertStatement)                  \
  X(MatchInsertStatement) X(SetStatement) X(MatchSetStatement) X(RemoveStatement)                  \
  X(MatchRemoveStatement) X(DeleteStatement) X(MatchDeleteStatement) X(DataStatement)              \
  X(VariableDeclaration) X(DeclareStatement) X(YieldItem) X(YieldClause) X(CallStatement)          \
  X(ChainedStatement) X(ProcedureBodyStatement) X(NextStatement) X(AtLocationStatement)            \
  X(CreateSchemaStatement) X(DropSchemaStatement) X(CreateGraphStatement) X(DropGraphStatement)    \
  X(TruncateGraphStatement) X(ClearGraphStatement) X(CreateGraphTypeStatement)                     \
  X(DropGraphTypeStatement) X(AlterGraphTypeStatement) X(CreateUserStatement) X(DropUserStatement) \
  X(PermissionSpec) X(CreateRoleStatement) X(DropRoleStatement) X(GrantRoleStatement)              \
  X(RevokeRoleStatement) X(ProcedureParameter) X(CreateProcedureStatement)                         \
  X(DropProcedureStatement) X(CatalogStatement) X(IndexTypeSpecifier) X(IndexOptions)              \
  X(CreateIndexStatement) X(DropIndexStatement) X(AlterIndexOperation) X(AlterIndexStatement)      \
  X(OptimizeIndexStatement) X(ReindexStatement) X(IndexStatement) X(SessionSetClause)              \
  X(SessionSetStatement) X(SessionResetArgs) X(SessionResetStatement) X(SessionCloseStatement)     \
  X(SessionStatement) X(TransactionCharacteristics) X(StartTransactionStatement) X(CommitStatement) \
  X(RollbackStatement) X(SetTransactionCharacteristicsStatement) X(TransactionStatement)           \
  X(SelectItems) X(FromGraphExpression) X(FromClause) X(SelectStatement) X(Statement)
