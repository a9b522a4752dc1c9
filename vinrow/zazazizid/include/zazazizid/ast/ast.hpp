/*
 * Declares the node types that parse_query fills in and that deep_copy, debug_string and the
 * outline printer later walk. A list macro names the fields or alternatives of a type, and a ZZ_
 * macro applied to that list declares the type, so the list is the place where shape and order are
 * decided. Types held by value must be complete before their holder, which fixes the sequence of
 * the sections. Where the grammar loops back on itself, the loop passes through a Box or a vector
 * of a type that is only forward declared. The types hold plain data and check nothing, so whoever
 * builds a node must keep its fields consistent.
 */
#pragma once
// The syntax tree of the graph query language: one Document holding one Statement. Every node owns
// its children; nodes are move-only and copied by deep_copy (walk.hpp). Every type is declared
// through describe.hpp, from which its deep copy, debug rendering and JSON form are generated.
//
// Building nodes: records are aggregates, so designated initializers read well:
//   Expression e = BinaryExpression{.left = Expression::variable("a"), .operator_ = Operator::Plus,
//                                   .right = Expression::integer(1)};
// A sum converts from any of its alternatives; a Box<T> from a T. Locations default to 0, 0, 0.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "zazazizid/ast/describe.hpp"

namespace zazazizid::ast {

// A field list takes a macro F and applies it to a type and a name, once per field. The order
// written is the order of the members, which positional initializers further down rely on and
// which designated initializers must follow as well. Adding, removing or moving an entry therefore
// affects each place that builds the record.
#define ZZ_F_Location(F) F(std::uint64_t, line) F(std::uint64_t, column) F(std::uint64_t, offset)
ZZ_RECORD(Location, ZZ_F_Location)

struct Expression;
// Expressions hold subqueries and queries hold expressions, so one of the two has to be named
// before it is defined. The expression records use Box<Query> and need no more than this
// declaration.
struct Query;
// Procedure bodies, NEXT and AT nodes contain statements, yet Statement is defined last because it
// holds its alternatives by value. Those nodes reach it through Box<Statement> or
// std::vector<Statement>.
struct Statement;
// PropertyMap stores a vector of these long before Property is defined, because a property's value
// is an Expression and an expression can contain a pattern with its own property map.
struct Property;
// A graph type lists property types, and a property type can itself be a graph, so TypeSpec_Graph
// refers to this type through a Box.
struct GraphTypeSpec;

// Builds a list of move-only nodes (a braced list would copy): nodes<Expression>(a, b).
template <class T, class... A>
std::vector<T> nodes(A&&... items) {
  // The fold below runs left to right, so the vector keeps the argument order, and a call without
  // arguments gives an empty vector. Arguments may be alternatives of a sum:
  // nodes<PatternElement>(Node{}, Edge{}) converts each one as it is emplaced. A named node has to
  // be passed with std::move, since forwarding an lvalue would ask for a copy that move-only nodes
  // don't have.
  std::vector<T> v;
  // The final size is known up front, so one allocation is enough and no element is moved again by
  // growth.
  v.reserve(sizeof...(A));
  (v.emplace_back(std::forward<A>(items)), ...);
  return v;
}

using Text = std::string;
using OptText = std::optional<std::string>;
using Texts = std::vector<std::string>;

// ---- Enumerations without payloads -----------------------------------------------------------
#define ZZ_V_Operator(V)                                                                           \
  V(Plus) V(Minus) V(Star) V(Slash) V(Percent) V(Caret) V(Equal) V(NotEqual) V(LessThan)           \
  V(LessEqual) V(GreaterThan) V(GreaterEqual) V(Regex) V(And) V(Or) V(Not) V(Xor) V(In) V(NotIn)   \
  V(Contains) V(Starts) V(Ends) V(Exists) V(Like) V(Matches) V(FuzzyEqual) V(Concat) V(Within)
// One enumeration serves BinaryExpression, UnaryExpression and QuantifiedComparisonExpression. The
// type therefore doesn't stop a pairing such as a unary Contains, and code that reads operator_
// needs an answer for operators that don't suit its node.
ZZ_ENUM(Operator, ZZ_V_Operator)
#define ZZ_V_Quantifier(V) V(All) V(Any) V(Some)
ZZ_ENUM(Quantifier, ZZ_V_Quantifier)
#define ZZ_V_DistinctQualifier(V) V(None) V(Distinct) V(All)
ZZ_ENUM(DistinctQualifier, ZZ_V_DistinctQualifier)
#define ZZ_V_OrderDirection(V) V(Ascending) V(Descending)
ZZ_ENUM(OrderDirection, ZZ_V_OrderDirection)
#define ZZ_V_NullsOrdering(V) V(First) V(Last)
ZZ_ENUM(NullsOrdering, ZZ_V_NullsOrdering)
#define ZZ_V_SetOperationType(V) V(Union) V(UnionAll) V(Intersect) V(IntersectAll) V(Except) V(ExceptAll)
ZZ_ENUM(SetOperationType, ZZ_V_SetOperationType)
#define ZZ_V_PathType(V) V(Walk) V(Trail) V(SimplePath) V(AcyclicPath)
ZZ_ENUM(PathType, ZZ_V_PathType)
#define ZZ_V_EdgeDirection(V) V(Outgoing) V(Incoming) V(Both) V(Undirected)
ZZ_ENUM(EdgeDirection, ZZ_V_EdgeDirection)
#define ZZ_V_GraphIndexTypeSpecifier(V) V(AdjacencyList) V(PathIndex) V(ReachabilityIndex) V(PatternIndex)
ZZ_ENUM(GraphIndexTypeSpecifier, ZZ_V_GraphIndexTypeSpecifier)
#define ZZ_V_SessionResetTarget(V) V(Parameters) V(Characteristics)
ZZ_ENUM(SessionResetTarget, ZZ_V_SessionResetTarget)
#define ZZ_V_IsolationLevel(V) V(ReadUncommitted) V(ReadCommitted) V(RepeatableRead) V(Serializable)
ZZ_ENUM(IsolationLevel, ZZ_V_IsolationLevel)
#define ZZ_V_AccessMode(V) V(ReadOnly) V(ReadWrite)
ZZ_ENUM(AccessMode, ZZ_V_AccessMode)

// ---- Label expressions -----------------------------------------------------------------------
struct LabelExpression;
struct LabelFactor;
// Alternatives live at namespace scope with the sum's name as a prefix, because several sums use
// the same short names: String exists as TypeSpec_String, Literal_String and Value_String. The
// struct below brings back the short form, so callers write LabelFactor::Identifier.
ZZ_NEWTYPE(LabelFactor_Identifier, Text)
ZZ_UNIT(LabelFactor_Wildcard)
ZZ_NEWTYPE(LabelFactor_Parenthesized, Box<LabelExpression>)
struct LabelFactor {
  using Identifier = LabelFactor_Identifier;
  using Wildcard = LabelFactor_Wildcard;
  using Parenthesized = LabelFactor_Parenthesized;
// An alternative list gives A a C++ type and a name for the alternative. The two are equal here
// but differ in other sums, for example A(CatalogPath, Reference) in GraphExpression.
#define ZZ_A_LabelFactor(A) A(Identifier, Identifier) A(Wildcard, Wildcard) A(Parenthesized, Parenthesized)
  // The list names alternatives by their short aliases, so the using declarations have to come
  // before this expansion.
  ZZ_SUM_BODY(LabelFactor, ZZ_A_LabelFactor)
  static LabelFactor identifier(Text name) { return Identifier{std::move(name)}; }
};
// Label expressions have two list levels: an expression holds terms and a term holds factors. A
// Parenthesized factor boxes a whole LabelExpression again, which is how deeper nesting is stored.
// The vector of factors needs LabelFactor complete at the latest when its elements are handled,
// hence the order of the three definitions.
#define ZZ_F_LabelTerm(F) F(std::vector<LabelFactor>, factors) F(Location, location)
ZZ_RECORD(LabelTerm, ZZ_F_LabelTerm)
#define ZZ_F_LabelExpression(F) F(std::vector<LabelTerm>, terms) F(Location, location)
ZZ_RECORD(LabelExpression, ZZ_F_LabelExpression)

// ---- Type specifications ---------------------------------------------------------------------
using OptU8 = std::optional<std::uint8_t>;
using OptU64 = std::optional<std::uint64_t>;
struct TypeSpec;
// Several variants below share a field list: String and Bytes use ZZ_F_TS_MaxLength, Time and
// Timestamp use ZZ_F_TS_Zoned, and Float, Duration and the zoned and local time types use
// ZZ_F_TS_Precision. A field added to a shared list appears in all its users. An empty optional
// means that no bound or precision was recorded, which differs from a recorded 0. Precision and
// scale are 8 bits wide, so 255 is the largest value they hold.
ZZ_UNIT(TypeSpec_Boolean)
#define ZZ_F_TS_MaxLength(F) F(OptU64, max_length)
ZZ_STRUCT_VARIANT(TypeSpec_String, ZZ_F_TS_MaxLength)
ZZ_STRUCT_VARIANT(TypeSpec_Bytes, ZZ_F_TS_MaxLength)
#define ZZ_F_TS_Decimal(F) F(OptU8, precision) F(OptU8, scale)
ZZ_STRUCT_VARIANT(TypeSpec_Decimal, ZZ_F_TS_Decimal)
ZZ_UNIT(TypeSpec_Integer)
ZZ_UNIT(TypeSpec_BigInt)
ZZ_UNIT(TypeSpec_SmallInt)
ZZ_UNIT(TypeSpec_Int128)
ZZ_UNIT(TypeSpec_Int256)
#define ZZ_F_TS_Precision(F) F(OptU8, precision)
ZZ_STRUCT_VARIANT(TypeSpec_Float, ZZ_F_TS_Precision)
ZZ_UNIT(TypeSpec_Float32)
ZZ_UNIT(TypeSpec_Real)
ZZ_UNIT(TypeSpec_Double)
#define ZZ_F_TS_Vector(F) F(OptU64, dimension)
ZZ_STRUCT_VARIANT(TypeSpec_Vector, ZZ_F_TS_Vector)
ZZ_UNIT(TypeSpec_Date)
#define ZZ_F_TS_Zoned(F) F(OptU8, precision) F(bool, with_timezone)
ZZ_STRUCT_VARIANT(TypeSpec_Time, ZZ_F_TS_Zoned)
ZZ_STRUCT_VARIANT(TypeSpec_Timestamp, ZZ_F_TS_Zoned)
ZZ_STRUCT_VARIANT(TypeSpec_ZonedTime, ZZ_F_TS_Precision)
ZZ_STRUCT_VARIANT(TypeSpec_ZonedDateTime, ZZ_F_TS_Precision)
ZZ_STRUCT_VARIANT(TypeSpec_LocalTime, ZZ_F_TS_Precision)
ZZ_STRUCT_VARIANT(TypeSpec_LocalDateTime, ZZ_F_TS_Precision)
ZZ_STRUCT_VARIANT(TypeSpec_Duration, ZZ_F_TS_Precision)
#define ZZ_F_TS_Reference(F) F(std::optional<Box<TypeSpec>>, target_type)
ZZ_STRUCT_VARIANT(TypeSpec_Reference, ZZ_F_TS_Reference)
ZZ_UNIT(TypeSpec_Path)
#define ZZ_F_TS_List(F) F(Box<TypeSpec>, element_type) F(OptU64, max_length)
ZZ_STRUCT_VARIANT(TypeSpec_List, ZZ_F_TS_List)
ZZ_UNIT(TypeSpec_Record)
#define ZZ_F_TS_Graph(F) F(std::optional<Box<GraphTypeSpec>>, graph_type_spec)
ZZ_STRUCT_VARIANT(TypeSpec_Graph, ZZ_F_TS_Graph)
ZZ_UNIT(TypeSpec_BindingTable)
struct TypeSpec {
  using Boolean = TypeSpec_Boolean;
  using String = TypeSpec_String;
  using Bytes = TypeSpec_Bytes;
  using Decimal = TypeSpec_Decimal;
  using Integer = TypeSpec_Integer;
  using BigInt = TypeSpec_BigInt;
  using SmallInt = TypeSpec_SmallInt;
  using Int128 = TypeSpec_Int128;
  using Int256 = TypeSpec_Int256;
  using Float = TypeSpec_Float;
  using Float32 = TypeSpec_Float32;
  using Real = TypeSpec_Real;
  using Double = TypeSpec_Double;
  using Vector = TypeSpec_Vector;
  using Date = TypeSpec_Date;
  using Time = TypeSpec_Time;
  using Timestamp = TypeSpec_Timestamp;
  using ZonedTime = TypeSpec_ZonedTime;
  using ZonedDateTime = TypeSpec_ZonedDateTime;
  using LocalTime = TypeSpec_LocalTime;
  using LocalDateTime = TypeSpec_LocalDateTime;
  using Duration = TypeSpec_Duration;
  using Reference = TypeSpec_Reference;
  using Path = TypeSpec_Path;
  using List = TypeSpec_List;
  using Record = TypeSpec_Record;
  using Graph = TypeSpec_Graph;
  using BindingTable = TypeSpec_BindingTable;
// A new type needs three matching entries: a variant above, an alias in this struct and a line in
// this list. The text form and equality are separate functions declared at the end of the header,
// so they have to be checked for the new alternative too.
#define ZZ_A_TypeSpec(A)                                                                           \
  A(Boolean, Boolean) A(String, String) A(Bytes, Bytes) A(Decimal, Decimal) A(Integer, Integer)    \
  A(BigInt, BigInt) A(SmallInt, SmallInt) A(Int128, Int128) A(Int256, Int256) A(Float, Float)      \
  A(Float32, Float32) A(Real, Real) A(Double, Double) A(Vector, Vector) A(Date, Date) A(Time, Time) \
  A(Timestamp, Timestamp) A(ZonedTime, ZonedTime) A(ZonedDateTime, ZonedDateTime)                  \
  A(LocalTime, LocalTime) A(LocalDateTime, LocalDateTime) A(Duration, Duration)                    \
  A(Reference, Reference) A(Path, Path) A(List, List) A(Record, Record) A(Graph, Graph)            \
  A(BindingTable, BindingTable)
  ZZ_SUM_BODY(TypeSpec, ZZ_A_TypeSpec)
  static TypeSpec list_of(TypeSpec element, OptU64 max_length = std::nullopt) {
    // The element is boxed because a TypeSpec can't contain another by value. Calls nest from the
    // inside out: list_of(list_of(TypeSpec::Integer{}, 5)) gives an outer List without a
    // max_length, whose element_type is a List with max_length 5 over Integer. The body may use
    // Box<TypeSpec> although the struct is still open, since member function bodies are compiled
    // as if the class were complete.
    return List{Box<TypeSpec>(std::move(element)), max_length};
  }
};

// type_spec is held by value, so this record can only follow the full definition of TypeSpec.
// Together with the list, vertex, edge and graph records below it closes the loop TypeSpec,
// GraphTypeSpec, VertexTypeSpec, PropertyTypeList, PropertyTypeDecl, TypeSpec, which the Box in
// TypeSpec_Graph makes possible.
#define ZZ_F_PropertyTypeDecl(F) F(Text, name) F(TypeSpec, type_spec) F(Location, location)
ZZ_RECORD(PropertyTypeDecl, ZZ_F_PropertyTypeDecl)
#define ZZ_F_PropertyTypeList(F) F(std::vector<PropertyTypeDecl>, properties) F(Location, location)
ZZ_RECORD(PropertyTypeList, ZZ_F_PropertyTypeList)
#define ZZ_F_VertexTypeSpec(F)                                                                     \
  F(OptText, identifier) F(std::optional<LabelExpression>, labels)                                 \
  F(std::optional<PropertyTypeList>, properties) F(Location, location)
ZZ_RECORD(VertexTypeSpec, ZZ_F_VertexTypeSpec)
#define ZZ_F_EdgeTypeSpec(F)                                                                       \
  F(OptText, identifier) F(std::optional<LabelExpression>, labels)                                 \
  F(std::optional<PropertyTypeList>, properties) F(OptText, source_vertex)                         \
  F(OptText, destination_vertex) F(Location, location)
ZZ_RECORD(EdgeTypeSpec, ZZ_F_EdgeTypeSpec)
#define ZZ_F_GraphTypeSpec(F)                                                                      \
  F(std::vector<VertexTypeSpec>, vertex_types) F(std::vector<EdgeTypeSpec>, edge_types) F(Location, location)
ZZ_RECORD(GraphTypeSpec, ZZ_F_GraphTypeSpec)

// ---- Literals and values ---------------------------------------------------------------------
struct Literal;
// DateTime, Duration and TimeWindow keep their text, so turning it into a time value, and
// rejecting a malformed one, is left to whoever reads the node. Integer is a signed 64-bit value
// with 9223372036854775807 as its maximum, even though the type list offers Int128 and Int256.
// Vector holds doubles only, while List can mix any literals and nest further lists.
ZZ_NEWTYPE(Literal_String, Text)
ZZ_NEWTYPE(Literal_Integer, std::int64_t)
ZZ_NEWTYPE(Literal_Float, double)
ZZ_NEWTYPE(Literal_Boolean, bool)
ZZ_UNIT(Literal_Null)
ZZ_NEWTYPE(Literal_DateTime, Text)
ZZ_NEWTYPE(Literal_Duration, Text)
ZZ_NEWTYPE(Literal_TimeWindow, Text)
ZZ_NEWTYPE(Literal_Vector, std::vector<double>)
ZZ_NEWTYPE(Literal_List, std::vector<Literal>)
struct Literal {
  using String = Literal_String;
  using Integer = Literal_Integer;
  using Float = Literal_Float;
  using Boolean = Literal_Boolean;
  using Null = Literal_Null;
  using DateTime = Literal_DateTime;
  using Duration = Literal_Duration;
  using TimeWindow = Literal_TimeWindow;
  using Vector = Literal_Vector;
  using List = Literal_List;
// Integer and Float are separate alternatives, so 1 and 1.0 stay distinguishable in the tree. Null
// is an alternative of its own and is not the same as an absent optional in a parent node.
#define ZZ_A_Literal(A)                                                                            \
  A(String, String) A(Integer, Integer) A(Float, Float) A(Boolean, Boolean) A(Null, Null)          \
  A(DateTime, DateTime) A(Duration, Duration) A(TimeWindow, TimeWindow) A(Vector, Vector) A(List, List)
  ZZ_SUM_BODY(Literal, ZZ_A_Literal)
};

struct Value;
// Value is the smaller sum used for index options: ValueMap in IndexOptions and the value of
// AlterIndexOperation::SetOption. It is unrelated to Literal as far as C++ is concerned, so moving
// data from one to the other takes an explicit conversion per alternative. Arrays recurse through
// a vector, which allows Value to be incomplete at this point.
ZZ_NEWTYPE(Value_String, Text)
ZZ_NEWTYPE(Value_Number, double)
ZZ_NEWTYPE(Value_Integer, std::int64_t)
ZZ_NEWTYPE(Value_Boolean, bool)
ZZ_NEWTYPE(Value_Array, std::vector<Value>)
ZZ_UNIT(Value_Null)
struct Value {
  using String = Value_String;
  using Number = Value_Number;
  using Integer = Value_Integer;
  using Boolean = Value_Boolean;
  using Array = Value_Array;
  using Null = Value_Null;
// Number is the floating-point form and Integer the exact one. A reader that accepts any numeric
// option must look at both, because Integer{10} and Number{10.0} are different alternatives.
#define ZZ_A_Value(A) A(String, String) A(Number, Number) A(Integer, Integer) A(Boolean, Boolean) A(Array, Array) A(Null, Null)
  ZZ_SUM_BODY(Value, ZZ_A_Value)
};
using ValueMap = std::map<std::string, Value>;

// ---- Catalog paths and graph expressions -----------------------------------------------------
#define ZZ_F_CatalogPath(F) F(Texts, segments) F(Location, location)
// Segments stay separate in the node and are joined only for display: the segments sales and eu
// give /sales/eu, and a path without segments gives a single slash.
ZZ_RECORD(CatalogPath, ZZ_F_CatalogPath)
// "/" followed by the segments joined with "/".
std::string to_string(const CatalogPath& path);

struct GraphExpression;
// Both operands are boxed because GraphExpression is still incomplete. A chain of unions is a tree
// of these nodes, so a union of three graphs has another Union as its left or right operand. The
// flag all belongs to one union and says nothing about unions nested inside it.
#define ZZ_F_GE_Union(F) F(Box<GraphExpression>, left) F(Box<GraphExpression>, right) F(bool, all)
ZZ_STRUCT_VARIANT(GraphExpression_Union, ZZ_F_GE_Union)
ZZ_UNIT(GraphExpression_CurrentGraph)
struct GraphExpression {
  using Union = GraphExpression_Union;
  using CurrentGraph = GraphExpression_CurrentGraph;
// A plain path is stored as a CatalogPath under the name Reference, with no wrapper variant.
// CurrentGraph has no payload, so the graph it stands for has to come from the context in which
// the tree is used.
#define ZZ_A_GraphExpression(A) A(CatalogPath, Reference) A(Union, Union) A(CurrentGraph, CurrentGraph)
  ZZ_SUM_BODY(GraphExpression, ZZ_A_GraphExpression)
};

// ---- Graph patterns --------------------------------------------------------------------------
#define ZZ_F_PropertyMap(F) F(std::vector<Property>, properties) F(Location, location)
// A vector keeps the entries in the order they were added and can hold the same key twice, so
// duplicate keys have to be dealt with by the code that reads the map. Property is incomplete
// here, which a vector member allows as long as its elements are not touched before the
// definition.
ZZ_RECORD(PropertyMap, ZZ_F_PropertyMap)
// `labels` are all required; a label expression with alternatives or a wildcard is kept whole in
// `label_alternatives` (with `labels` empty), to be tested as IS tests it.
#define ZZ_F_Node(F)                                                                               \
  F(OptText, identifier) F(Texts, labels) F(std::optional<PropertyMap>, properties) F(Location, location) \
  F(std::optional<LabelExpression>, label_alternatives)
ZZ_RECORD(Node, ZZ_F_Node)

struct PathQuantifier;
// The numbers are unsigned 32-bit and are stored as given: nothing here requires min to be at most
// max in a Range. Exact 3 and a Range from 3 to 3 are different alternatives, so code comparing or
// optimizing quantifiers must treat them as equivalent on purpose. AtLeast carries no upper bound,
// and AtMost carries no lower one.
ZZ_UNIT(PathQuantifier_Optional)
ZZ_NEWTYPE(PathQuantifier_Exact, std::uint32_t)
#define ZZ_F_PQ_Range(F) F(std::uint32_t, min) F(std::uint32_t, max)
ZZ_STRUCT_VARIANT(PathQuantifier_Range, ZZ_F_PQ_Range)
ZZ_NEWTYPE(PathQuantifier_AtLeast, std::uint32_t)
ZZ_NEWTYPE(PathQuantifier_AtMost, std::uint32_t)
struct PathQuantifier {
  using Optional = PathQuantifier_Optional;
  using Exact = PathQuantifier_Exact;
  using Range = PathQuantifier_Range;
  using AtLeast = PathQuantifier_AtLeast;
  using AtMost = PathQuantifier_AtMost;
#define ZZ_A_PathQuantifier(A) A(Optional, Optional) A(Exact, Exact) A(Range, Range) A(AtLeast, AtLeast) A(AtMost, AtMost)
  ZZ_SUM_BODY(PathQuantifier, ZZ_A_PathQuantifier)
};

// Unlike Node, an edge has no label_alternatives field, so labels is the only place for its
// labels. A missing quantifier is an empty optional, which is distinct from the Optional
// quantifier. The optional wraps the whole sum, so readers first test for presence and then look
// at the alternative.
#define ZZ_F_Edge(F)                                                                               \
  F(OptText, identifier) F(Texts, labels) F(std::optional<PropertyMap>, properties)                \
  F(EdgeDirection, direction) F(std::optional<PathQuantifier>, quantifier) F(Location, location)
ZZ_RECORD(Edge, ZZ_F_Edge)

struct PatternElement {
// Nodes and edges go into one flat list, so (a)-[e]->(b) becomes three elements: Node, Edge, Node.
// That they alternate, and that a path starts and ends with a node, is not expressed in the types;
// code that indexes neighbours relies on the builder for it.
#define ZZ_A_PatternElement(A) A(Node, Node) A(Edge, Edge)
  ZZ_SUM_BODY(PatternElement, ZZ_A_PatternElement)
};

// path_type is optional and Walk is one of its values, so an unset path type can be told apart
// from one explicitly set to Walk. The direction of travel is stored on each edge, not on the
// path.
#define ZZ_F_PathPattern(F)                                                                        \
  F(OptText, assignment) F(std::optional<PathType>, path_type) F(std::vector<PatternElement>, elements) F(Location, location)
ZZ_RECORD(PathPattern, ZZ_F_PathPattern)

// ---- Expressions -----------------------------------------------------------------------------
using ExprBox = Box<Expression>;
using Expressions = std::vector<Expression>;

// Operands are boxed because Expression is only declared so far. The trailing underscore in
// operator_ is needed since operator is a C++ keyword. The builder Expression::binary fills these
// fields by position, so a change of order has to be made there too.
#define ZZ_F_BinaryExpression(F) F(ExprBox, left) F(Operator, operator_) F(ExprBox, right) F(Location, location)
ZZ_RECORD(BinaryExpression, ZZ_F_BinaryExpression)
#define ZZ_F_UnaryExpression(F) F(Operator, operator_) F(ExprBox, expression) F(Location, location)
ZZ_RECORD(UnaryExpression, ZZ_F_UnaryExpression)
#define ZZ_F_FunctionCall(F) F(Text, name) F(DistinctQualifier, distinct) F(Expressions, arguments) F(Location, location)
ZZ_RECORD(FunctionCall, ZZ_F_FunctionCall)
#define ZZ_F_PropertyAccess(F) F(Text, object) F(Text, property) F(Location, location)
ZZ_RECORD(PropertyAccess, ZZ_F_PropertyAccess)
#define ZZ_F_Named(F) F(Text, name) F(Location, location)
ZZ_RECORD(Variable, ZZ_F_Named)
ZZ_RECORD(Parameter, ZZ_F_Named)

#define ZZ_F_SimpleWhenBranch(F) F(Expressions, when_values) F(ExprBox, then_expression) F(Location, location)
ZZ_RECORD(SimpleWhenBranch, ZZ_F_SimpleWhenBranch)
#define ZZ_F_SimpleCaseExpression(F)                                                               \
  F(ExprBox, test_expression) F(std::vector<SimpleWhenBranch>, when_branches) F(std::optional<ExprBox>, else_expression)
ZZ_RECORD(SimpleCaseExpression, ZZ_F_SimpleCaseExpression)
#define ZZ_F_SearchedWhenBranch(F) F(ExprBox, condition) F(ExprBox, then_expression) F(Location, location)
ZZ_RECORD(SearchedWhenBranch, ZZ_F_SearchedWhenBranch)
#define ZZ_F_SearchedCaseExpression(F) F(std::vector<SearchedWhenBranch>, when_branches) F(std::optional<ExprBox>, else_expression)
ZZ_RECORD(SearchedCaseExpression, ZZ_F_SearchedCaseExpression)
struct CaseType {
// Simple compares one test expression with the values of its branches, while Searched has a
// condition in each branch. CASE x WHEN 1, 2 THEN 3 END is a Simple form with a single branch
// whose when_values has two entries. An empty else_expression means no ELSE was given, which the
// tree keeps apart from ELSE NULL.
#define ZZ_A_CaseType(A) A(SimpleCaseExpression, Simple) A(SearchedCaseExpression, Searched)
  ZZ_SUM_BODY(CaseType, ZZ_A_CaseType)
};
// Neither case form has a location field, so a message about the CASE as a whole takes its
// position from this record. The branches have positions of their own.
#define ZZ_F_CaseExpression(F) F(CaseType, case_type) F(Location, location)
ZZ_RECORD(CaseExpression, ZZ_F_CaseExpression)

#define ZZ_F_PathConstructor(F) F(Expressions, elements) F(Location, location)
ZZ_RECORD(PathConstructor, ZZ_F_PathConstructor)
#define ZZ_F_CastExpression(F) F(ExprBox, expression) F(TypeSpec, target_type) F(Location, location)
ZZ_RECORD(CastExpression, ZZ_F_CastExpression)

#define ZZ_F_QueryOnly(F) F(Box<Query>, query) F(Location, location)
ZZ_RECORD(SubqueryExpression, ZZ_F_QueryOnly)
ZZ_RECORD(ExistsSubqueryExpression, ZZ_F_QueryOnly)
ZZ_RECORD(NotExistsSubqueryExpression, ZZ_F_QueryOnly)
#define ZZ_F_InQuery(F) F(ExprBox, expression) F(Box<Query>, query) F(Location, location)
ZZ_RECORD(InSubqueryExpression, ZZ_F_InQuery)
ZZ_RECORD(NotInSubqueryExpression, ZZ_F_InQuery)

#define ZZ_F_QuantifiedComparisonExpression(F)                                                     \
  F(ExprBox, left) F(Operator, operator_) F(Quantifier, quantifier) F(ExprBox, subquery) F(Location, location)
ZZ_RECORD(QuantifiedComparisonExpression, ZZ_F_QuantifiedComparisonExpression)

struct IsPredicateType;
// These alternatives are bare tags. Whatever a test needs besides its subject is stored next to
// the tag, in IsPredicateExpression.
ZZ_UNIT(IsPredicateType_Null)
ZZ_UNIT(IsPredicateType_True)
ZZ_UNIT(IsPredicateType_False)
ZZ_UNIT(IsPredicateType_Unknown)
ZZ_UNIT(IsPredicateType_Normalized)
ZZ_UNIT(IsPredicateType_Directed)
ZZ_UNIT(IsPredicateType_Source)
ZZ_UNIT(IsPredicateType_Destination)
ZZ_UNIT(IsPredicateType_Typed)
struct IsPredicateType {
  using Null = IsPredicateType_Null;
  using True = IsPredicateType_True;
  using False = IsPredicateType_False;
  using Unknown = IsPredicateType_Unknown;
  using Normalized = IsPredicateType_Normalized;
  using Directed = IsPredicateType_Directed;
  using Source = IsPredicateType_Source;
  using Destination = IsPredicateType_Destination;
  using Typed = IsPredicateType_Typed;
// The label test is the one alternative with data, and it reuses LabelExpression directly under
// the name Label. For the others, the tag alone identifies the test.
#define ZZ_A_IsPredicateType(A)                                                                    \
  A(Null, Null) A(True, True) A(False, False) A(Unknown, Unknown) A(Normalized, Normalized)        \
  A(Directed, Directed) A(Source, Source) A(Destination, Destination) A(Typed, Typed)              \
  A(LabelExpression, Label)
  ZZ_SUM_BODY(IsPredicateType, ZZ_A_IsPredicateType)
};
// IS NOT is expressed by negated, so each test has one tag and the negation is applied to its
// result. target and type_spec are optional because just some tests have a further operand. The
// type doesn't tie them to the tag: a Typed test can be built without type_spec, so a reader
// should check the optional before using it. Both subject and target are boxed expressions, while
// TypeSpec is complete by now and can be held by value.
#define ZZ_F_IsPredicateExpression(F)                                                              \
  F(ExprBox, subject) F(IsPredicateType, predicate_type) F(bool, negated)                          \
  F(std::optional<ExprBox>, target) F(std::optional<TypeSpec>, type_spec) F(Location, location)
ZZ_RECORD(IsPredicateExpression, ZZ_F_IsPredicateExpression)

#define ZZ_F_PatternExpression(F) F(PathPattern, pattern) F(Location, location)
ZZ_RECORD(PatternExpression, ZZ_F_PatternExpression)
#define ZZ_F_ArrayIndexExpression(F) F(ExprBox, array) F(ExprBox, index) F(Location, location)
ZZ_RECORD(ArrayIndexExpression, ZZ_F_ArrayIndexExpression)

struct Expression {
// All alternatives are held by value and must be defined above this point; they get back to
// Expression only through ExprBox, Expressions or other boxed or vector members. A new kind of
// expression needs its record above and an entry here, and code that branches on the alternatives
// has to learn about it.
#define ZZ_A_Expression(A)                                                                         \
  A(BinaryExpression, Binary) A(UnaryExpression, Unary) A(FunctionCall, FunctionCall)              \
  A(PropertyAccess, PropertyAccess) A(Variable, Variable) A(Parameter, Parameter)                  \
  A(Literal, Literal) A(CaseExpression, Case) A(PathConstructor, PathConstructor)                  \
  A(CastExpression, Cast) A(SubqueryExpression, Subquery) A(ExistsSubqueryExpression, ExistsSubquery) \
  A(NotExistsSubqueryExpression, NotExistsSubquery) A(InSubqueryExpression, InSubquery)            \
  A(NotInSubqueryExpression, NotInSubquery)                                                        \
  A(QuantifiedComparisonExpression, QuantifiedComparison)                                          \
  A(IsPredicateExpression, IsPredicate) A(PatternExpression, Pattern) A(ArrayIndexExpression, ArrayIndex)
  // The builders below add no limit on nesting. The parser keeps its own trees within the depth
  // that the tree walkers accept, so code that assembles deep trees by hand must keep to that
  // bound itself.
  ZZ_SUM_BODY(Expression, ZZ_A_Expression)

  // Shorthands for the parser; every location is 0, 0, 0.
  static Expression variable(Text name) { return Variable{std::move(name), {}}; }
  // Variable and Parameter are made from the same field list, so their contents look alike and
  // only the type of the alternative tells them apart.
  static Expression parameter(Text name) { return Parameter{std::move(name), {}}; }
  // object is a name and not an expression, so this covers a.b but can't describe a property of a
  // call result or a second level such as a.b.c. The two texts have the same type, and swapping
  // them would still compile.
  static Expression property(Text object, Text property) { return PropertyAccess{std::move(object), std::move(property), {}}; }
  // The value is wrapped twice on purpose: Literal::String is an alternative of Literal, and
  // Literal is an alternative of Expression. C++ applies at most one user-defined conversion
  // implicitly, so returning Literal::String by itself would not compile. The literal builders
  // below follow the same pattern.
  static Expression string(Text s) { return Literal{Literal::String{std::move(s)}}; }
  static Expression integer(std::int64_t v) { return Literal{Literal::Integer{v}}; }
  // float is a keyword, hence the trailing underscore. float_(1) still yields a Float literal,
  // because the argument is converted to double before the node is built.
  static Expression float_(double v) { return Literal{Literal::Float{v}}; }
  static Expression boolean(bool v) { return Literal{Literal::Boolean{v}}; }
  // This is an explicit NULL in the tree. Where a parent has an optional expression, such as the
  // initial_value of a declaration, leaving it empty means something else: no expression was
  // written.
  static Expression null() { return Literal{Literal::Null{}}; }
  static Expression binary(Expression l, Operator op, Expression r) {
    // Values are placed by position as left, operator_, right, location, and the empty braces give
    // the zero location. binary(variable("a"), Operator::Plus, integer(1)) ends up with a boxed
    // Variable a on the left and a boxed Integer 1 on the right. Both operands are taken by value
    // and moved in, so the new node owns them.
    return BinaryExpression{Box<Expression>(std::move(l)), op, Box<Expression>(std::move(r)), {}};
  }
  // The operator comes first in UnaryExpression as well, so the arguments line up with the fields.
  static Expression unary(Operator op, Expression e) { return UnaryExpression{op, Box<Expression>(std::move(e)), {}}; }
  // The parameter order differs from the field order: FunctionCall stores distinct before
  // arguments, while the default value forces d to the end of the parameter list. The default None
  // records that neither DISTINCT nor ALL was given.
  static Expression call(Text name, Expressions args, DistinctQualifier d = DistinctQualifier::None) {
    return FunctionCall{std::move(name), d, std::move(args), {}};
  }
};

// value is an Expression held by value, so this definition has to wait until Expression is
// complete. From here on, the property vectors inside PropertyMap can be filled, copied and
// destroyed.
#define ZZ_F_Property(F) F(Text, key) F(Expression, value) F(Location, location)
ZZ_RECORD(Property, ZZ_F_Property)

// ---- Clauses ---------------------------------------------------------------------------------
#define ZZ_F_MatchClause(F) F(std::vector<PathPattern>, patterns) F(Location, location)
ZZ_RECORD(MatchClause, ZZ_F_MatchClause)
#define ZZ_F_Condition(F) F(Expression, condition) F(Location, location)
ZZ_RECORD(WhereClause, ZZ_F_Condition)
ZZ_RECORD(HavingClause, ZZ_F_Condition)
#define ZZ_F_Item(F) F(Expression, expression) F(OptText, alias) F(Location, location)
ZZ_RECORD(ReturnItem, ZZ_F_Item)
ZZ_RECORD(WithItem, ZZ_F_Item)
#define ZZ_F_ReturnClause(F) F(DistinctQualifier, distinct) F(std::vector<ReturnItem>, items) F(Location, location)
ZZ_RECORD(ReturnClause, ZZ_F_ReturnClause)
#define ZZ_F_GroupClause(F) F(Expressions, expressions) F(Location, location)
ZZ_RECORD(GroupClause, ZZ_F_GroupClause)
#define ZZ_F_OrderItem(F)                                                                          \
  F(Expression, expression) F(OrderDirection, direction) F(std::optional<NullsOrdering>, nulls_ordering) F(Location, location)
ZZ_RECORD(OrderItem, ZZ_F_OrderItem)
#define ZZ_F_OrderClause(F) F(std::vector<OrderItem>, items) F(Location, location)
ZZ_RECORD(OrderClause, ZZ_F_OrderClause)
#define ZZ_F_LimitClause(F) F(std::uint64_t, count) F(OptU64, offset) F(Location, location)
ZZ_RECORD(LimitClause, ZZ_F_LimitClause)
#define ZZ_F_WithClause(F)                                                                         \
  F(DistinctQualifier, distinct) F(std::vector<WithItem>, items) F(std::optional<WhereClause>, where_clause) \
  F(std::optional<OrderClause>, order_clause) F(std::optional<LimitClause>, limit_clause) F(Location, location)
ZZ_RECORD(WithClause, ZZ_F_WithClause)
#define ZZ_F_UnwindClause(F) F(Expression, expression) F(Text, variable) F(Location, location)
ZZ_RECORD(UnwindClause, ZZ_F_UnwindClause)

// ---- SET and REMOVE items --------------------------------------------------------------------
struct SetItem;
// The left side reuses PropertyAccess, so SET a.x = 1 holds object a and property x with a literal
// as value. The variants have no location of their own; a position comes from a nested node such
// as the PropertyAccess, or else from the enclosing statement.
#define ZZ_F_SI_Property(F) F(PropertyAccess, property) F(Expression, value)
ZZ_STRUCT_VARIANT(SetItem_PropertyAssignment, ZZ_F_SI_Property)
#define ZZ_F_SI_Variable(F) F(Text, variable) F(Expression, value)
ZZ_STRUCT_VARIANT(SetItem_VariableAssignment, ZZ_F_SI_Variable)
#define ZZ_F_SI_Label(F) F(Text, variable) F(LabelExpression, labels)
ZZ_STRUCT_VARIANT(SetItem_LabelAssignment, ZZ_F_SI_Label)
// `SET n = {k: v, ...}`: the element's properties become exactly the map's.
#define ZZ_F_SI_Properties(F) F(Text, variable) F(PropertyMap, properties)
ZZ_STRUCT_VARIANT(SetItem_PropertiesAssignment, ZZ_F_SI_Properties)
struct SetItem {
  using PropertyAssignment = SetItem_PropertyAssignment;
  using VariableAssignment = SetItem_VariableAssignment;
  using LabelAssignment = SetItem_LabelAssignment;
  using PropertiesAssignment = SetItem_PropertiesAssignment;
// Assigning a property map to a variable has its own alternative, PropertiesAssignment, and
// VariableAssignment takes a general expression. Code that handles assignments to a whole element
// has to consider both.
#define ZZ_A_SetItem(A)                                                                            \
  A(PropertyAssignment, PropertyAssignment) A(VariableAssignment, VariableAssignment) A(LabelAssignment, LabelAssignment) \
  A(PropertiesAssignment, PropertiesAssignment)
  ZZ_SUM_BODY(SetItem, ZZ_A_SetItem)
};
struct RemoveItem;
// The field list is the one used by SetItem_LabelAssignment, so setting and removing labels always
// carry the same data, and a change to ZZ_F_SI_Label reaches both.
ZZ_STRUCT_VARIANT(RemoveItem_Label, ZZ_F_SI_Label)
ZZ_NEWTYPE(RemoveItem_Variable, Text)
struct RemoveItem {
  using Label = RemoveItem_Label;
  using Variable = RemoveItem_Variable;
// Variable means the alias RemoveItem::Variable here, not the expression record ast::Variable. The
// alias hides the outer name inside this struct; without it the list would pick up the expression
// node, which has a location and a different meaning. PropertyAccess has no such alias and is the
// shared record.
#define ZZ_A_RemoveItem(A) A(PropertyAccess, Property) A(Label, Label) A(Variable, Variable)
  ZZ_SUM_BODY(RemoveItem, ZZ_A_RemoveItem)
};

// ---- Statements that are also query steps ----------------------------------------------------
#define ZZ_F_VariableDefinition(F) F(Text, variable_name) F(Expression, expression) F(Location, location)
// A LET definition always has an expression and has no declared type. VariableDeclaration is the
// reverse: its type is required and its initial value is optional.
ZZ_RECORD(VariableDefinition, ZZ_F_VariableDefinition)
#define ZZ_F_LetStatement(F) F(std::vector<VariableDefinition>, variable_definitions) F(Location, location)
ZZ_RECORD(LetStatement, ZZ_F_LetStatement)
#define ZZ_F_ForStatement(F) F(Text, variable) F(OptText, alias) F(Expression, expression) F(Location, location)
ZZ_RECORD(ForStatement, ZZ_F_ForStatement)
#define ZZ_F_FilterStatement(F) F(WhereClause, where_clause) F(Location, location)
ZZ_RECORD(FilterStatement, ZZ_F_FilterStatement)
#define ZZ_F_UnwindStatement(F) F(Expression, expression) F(Text, variable) F(Location, location)
ZZ_RECORD(UnwindStatement, ZZ_F_UnwindStatement)

// ---- Queries ---------------------------------------------------------------------------------
#define ZZ_F_BasicQuery(F)                                                                         \
  F(MatchClause, match_clause) F(std::optional<WhereClause>, where_clause) F(ReturnClause, return_clause) \
  F(std::optional<GroupClause>, group_clause) F(std::optional<HavingClause>, having_clause)        \
  F(std::optional<OrderClause>, order_clause) F(std::optional<LimitClause>, limit_clause) F(Location, location)
ZZ_RECORD(BasicQuery, ZZ_F_BasicQuery)
// Note the order: limit_clause before order_clause, as the JSON form keeps it.
#define ZZ_F_SetOperation(F)                                                                       \
  F(Box<Query>, left) F(SetOperationType, operation) F(Box<Query>, right)                          \
  F(std::optional<LimitClause>, limit_clause) F(std::optional<OrderClause>, order_clause) F(Location, location)
ZZ_RECORD(SetOperation, ZZ_F_SetOperation)
#define ZZ_F_QuerySegment(F)                                                                       \
  F(MatchClause, match_clause) F(std::optional<WhereClause>, where_clause) F(std::optional<WithClause>, with_clause) \
  F(std::optional<UnwindClause>, unwind_clause) F(std::optional<WhereClause>, post_unwind_where) F(Location, location)
ZZ_RECORD(QuerySegment, ZZ_F_QuerySegment)
#define ZZ_F_WithQuery(F)                                                                          \
  F(std::vector<QuerySegment>, segments) F(ReturnClause, final_return) F(std::optional<GroupClause>, group_clause) \
  F(std::optional<HavingClause>, having_clause) F(std::optional<OrderClause>, order_clause)        \
  F(std::optional<LimitClause>, limit_clause) F(Location, location)
ZZ_RECORD(WithQuery, ZZ_F_WithQuery)
struct FinalMutation;
// Both wrap the same item vectors that the separate SET and REMOVE statements use, so code that
// applies items can be shared. Nothing requires the vector to be non-empty.
ZZ_NEWTYPE(FinalMutation_Remove, std::vector<RemoveItem>)
ZZ_NEWTYPE(FinalMutation_Set, std::vector<SetItem>)
#define ZZ_F_FM_Delete(F) F(Expressions, expressions) F(bool, detach)
ZZ_STRUCT_VARIANT(FinalMutation_Delete, ZZ_F_FM_Delete)
struct FinalMutation {
  using Remove = FinalMutation_Remove;
  using Set = FinalMutation_Set;
  using Delete = FinalMutation_Delete;
// INSERT is not among the endings of a pipeline, so a MATCH followed by an insert is represented
// by MatchInsertStatement in DataStatement.
#define ZZ_A_FinalMutation(A) A(Remove, Remove) A(Set, Set) A(Delete, Delete)
  ZZ_SUM_BODY(FinalMutation, ZZ_A_FinalMutation)
};
// Segments are kept in order and come before the single mutation that ends the pipeline. In each
// segment where_clause and post_unwind_where are separate fields, since a filter before WITH or
// UNWIND sees other variables than one after it; merging the two would change which rows reach the
// mutation.
#define ZZ_F_MutationPipeline(F) F(std::vector<QuerySegment>, segments) F(FinalMutation, final_mutation) F(Location, location)
ZZ_RECORD(MutationPipeline, ZZ_F_MutationPipeline)
#define ZZ_F_ReturnQuery(F)                                                                        \
  F(ReturnClause, return_clause) F(std::optional<GroupClause>, group_clause)                       \
  F(std::optional<HavingClause>, having_clause) F(std::optional<OrderClause>, order_clause)        \
  F(std::optional<LimitClause>, limit_clause) F(Location, location)
ZZ_RECORD(ReturnQuery, ZZ_F_ReturnQuery)

struct Query;
// Wraps a complete query to give it an ordering and a limit, including query kinds without such
// fields. Both clauses are optional, so a wrapper with neither is possible and then just passes
// its inner query on. SetOperation has its own limit and order fields, so the same result can be
// described in two places.
#define ZZ_F_Q_Limited(F) F(Box<Query>, query) F(std::optional<OrderClause>, order_clause) F(std::optional<LimitClause>, limit_clause)
ZZ_STRUCT_VARIANT(Query_Limited, ZZ_F_Q_Limited)
struct Query {
  using Limited = Query_Limited;
// A Query is not necessarily read-only: MutationPipeline ends in a SET, REMOVE or DELETE. A check
// for write access that looks only at DataStatement would miss it. LET, FOR, FILTER and UNWIND are
// alternatives as well, so one step on its own counts as a full query.
#define ZZ_A_Query(A)                                                                              \
  A(BasicQuery, Basic) A(SetOperation, SetOperation) A(Limited, Limited) A(WithQuery, WithQuery)   \
  A(MutationPipeline, MutationPipeline) A(LetStatement, Let) A(ForStatement, For)                  \
  A(FilterStatement, Filter) A(ReturnQuery, Return) A(UnwindStatement, Unwind)
  ZZ_SUM_BODY(Query, ZZ_A_Query)
};

// ---- Data-modifying statements ---------------------------------------------------------------
#define ZZ_MATCH_LEAD(F) F(MatchClause, match_clause) F(std::optional<WithClause>, with_clause) F(std::optional<WhereClause>, where_clause)
// The patterns are the same PathPattern records that MATCH uses. They can therefore carry things
// that describe a search, such as a path type or an edge quantifier, and the type doesn't rule
// these out for an insert.
#define ZZ_F_InsertStatement(F) F(std::vector<PathPattern>, graph_patterns) F(Location, location)
ZZ_RECORD(InsertStatement, ZZ_F_InsertStatement)
#define ZZ_F_MatchInsertStatement(F) ZZ_MATCH_LEAD(F) F(std::vector<PathPattern>, insert_graph_patterns) F(Location, location)
ZZ_RECORD(MatchInsertStatement, ZZ_F_MatchInsertStatement)
#define ZZ_F_SetStatement(F) F(std::vector<SetItem>, items) F(Location, location)
ZZ_RECORD(SetStatement, ZZ_F_SetStatement)
#define ZZ_F_MatchSetStatement(F) ZZ_MATCH_LEAD(F) F(std::vector<SetItem>, items) F(Location, location)
ZZ_RECORD(MatchSetStatement, ZZ_F_MatchSetStatement)
#define ZZ_F_RemoveStatement(F) F(std::vector<RemoveItem>, items) F(Location, location)
ZZ_RECORD(RemoveStatement, ZZ_F_RemoveStatement)
#define ZZ_F_MatchRemoveStatement(F) ZZ_MATCH_LEAD(F) F(std::vector<RemoveItem>, items) F(Location, location)
ZZ_RECORD(MatchRemoveStatement, ZZ_F_MatchRemoveStatement)
#define ZZ_F_DeleteStatement(F) F(Expressions, expressions) F(bool, detach) F(Location, location)
ZZ_RECORD(DeleteStatement, ZZ_F_DeleteStatement)
#define ZZ_F_MatchDeleteStatement(F) ZZ_MATCH_LEAD(F) F(Expressions, expressions) F(bool, detach) F(Location, location)
ZZ_RECORD(MatchDeleteStatement, ZZ_F_MatchDeleteStatement)
struct DataStatement {
// Each operation comes in a plain form and in one that first matches. The four Match forms start
// with the fields of ZZ_MATCH_LEAD, so editing that macro changes all four. In the lead,
// with_clause stands before where_clause, and a WithClause can contain a WHERE of its own, so a
// filter can sit in either place.
#define ZZ_A_DataStatement(A)                                                                      \
  A(InsertStatement, Insert) A(MatchInsertStatement, MatchInsert) A(SetStatement, Set)             \
  A(MatchSetStatement, MatchSet) A(RemoveStatement, Remove) A(MatchRemoveStatement, MatchRemove)   \
  A(DeleteStatement, Delete) A(MatchDeleteStatement, MatchDelete)
  ZZ_SUM_BODY(DataStatement, ZZ_A_DataStatement)
};

// ---- Declarations, CALL, procedure bodies ----------------------------------------------------
#define ZZ_F_VariableDeclaration(F) F(Text, variable_name) F(TypeSpec, type_spec) F(std::optional<Expression>, initial_value) F(Location, location)
// initial_value is held by value inside the optional, which works because Expression is complete.
// An empty optional leaves open which value the variable starts with; the declared type is there
// in either case.
ZZ_RECORD(VariableDeclaration, ZZ_F_VariableDeclaration)
#define ZZ_F_DeclareStatement(F) F(std::vector<VariableDeclaration>, variable_declarations) F(Location, location)
ZZ_RECORD(DeclareStatement, ZZ_F_DeclareStatement)
#define ZZ_F_YieldItem(F) F(Text, column_name) F(OptText, alias) F(Location, location)
ZZ_RECORD(YieldItem, ZZ_F_YieldItem)
#define ZZ_F_YieldClause(F) F(std::vector<YieldItem>, items) F(Location, location)
ZZ_RECORD(YieldClause, ZZ_F_YieldClause)
#define ZZ_F_CallStatement(F)                                                                      \
  F(Text, procedure_name) F(Expressions, arguments) F(std::optional<YieldClause>, yield_clause)    \
  F(std::optional<WhereClause>, where_clause) F(Location, location)
ZZ_RECORD(CallStatement, ZZ_F_CallStatement)
#define ZZ_F_ChainedStatement(F) F(std::optional<YieldClause>, yield_clause) F(Box<Statement>, statement) F(Location, location)
ZZ_RECORD(ChainedStatement, ZZ_F_ChainedStatement)
#define ZZ_F_ProcedureBodyStatement(F)                                                             \
  F(std::vector<DeclareStatement>, variable_definitions) F(Box<Statement>, initial_statement)      \
  F(std::vector<ChainedStatement>, chained_statements) F(Location, location)
ZZ_RECORD(ProcedureBodyStatement, ZZ_F_ProcedureBodyStatement)
#define ZZ_F_NextStatement(F) F(std::optional<Box<Statement>>, target_statement) F(std::optional<YieldClause>, yield_clause) F(Location, location)
ZZ_RECORD(NextStatement, ZZ_F_NextStatement)
#define ZZ_F_AtLocationStatement(F) F(CatalogPath, location_path) F(std::vector<Statement>, statements) F(Location, location)
ZZ_RECORD(AtLocationStatement, ZZ_F_AtLocationStatement)

// ---- Catalog statements ----------------------------------------------------------------------
#define ZZ_F_CreateSchemaStatement(F) F(CatalogPath, schema_path) F(bool, if_not_exists) F(Location, location)
ZZ_RECORD(CreateSchemaStatement, ZZ_F_CreateSchemaStatement)
#define ZZ_F_DropSchemaStatement(F) F(CatalogPath, schema_path) F(bool, if_exists) F(bool, cascade) F(Location, location)
ZZ_RECORD(DropSchemaStatement, ZZ_F_DropSchemaStatement)
#define ZZ_F_CreateGraphStatement(F)                                                               \
  F(CatalogPath, graph_path) F(std::optional<GraphTypeSpec>, graph_type_spec) F(bool, if_not_exists) \
  F(bool, or_replace) F(std::optional<Box<Query>>, as_query) F(Location, location)
ZZ_RECORD(CreateGraphStatement, ZZ_F_CreateGraphStatement)
#define ZZ_F_DropGraphStatement(F) F(CatalogPath, graph_path) F(bool, if_exists) F(bool, cascade) F(Location, location)
ZZ_RECORD(DropGraphStatement, ZZ_F_DropGraphStatement)
#define ZZ_F_TruncateGraphStatement(F) F(CatalogPath, graph_path) F(Location, location)
ZZ_RECORD(TruncateGraphStatement, ZZ_F_TruncateGraphStatement)
#define ZZ_F_ClearGraphStatement(F) F(std::optional<CatalogPath>, graph_path) F(Location, location)
ZZ_RECORD(ClearGraphStatement, ZZ_F_ClearGraphStatement)
#define ZZ_F_CreateGraphTypeStatement(F)                                                           \
  F(CatalogPath, graph_type_path) F(std::optional<CatalogPath>, copy_of) F(GraphTypeSpec, graph_type_spec) \
  F(bool, if_not_exists) F(bool, or_replace) F(Location, location)
ZZ_RECORD(CreateGraphTypeStatement, ZZ_F_CreateGraphTypeStatement)
#define ZZ_F_DropGraphTypeStatement(F) F(CatalogPath, graph_type_path) F(bool, if_exists) F(bool, cascade) F(Location, location)
ZZ_RECORD(DropGraphTypeStatement, ZZ_F_DropGraphTypeStatement)
#define ZZ_F_AlterGraphTypeStatement(F) F(Text, name) F(Location, location)
ZZ_RECORD(AlterGraphTypeStatement, ZZ_F_AlterGraphTypeStatement)
#define ZZ_F_CreateUserStatement(F) F(Text, username) F(OptText, password) F(Texts, roles) F(bool, if_not_exists) F(Location, location)
ZZ_RECORD(CreateUserStatement, ZZ_F_CreateUserStatement)
#define ZZ_F_DropUserStatement(F) F(Text, username) F(bool, if_exists) F(Location, location)
ZZ_RECORD(DropUserStatement, ZZ_F_DropUserStatement)
#define ZZ_F_PermissionSpec(F) F(Text, resource_type) F(OptText, resource_name) F(Text, action) F(Location, location)
ZZ_RECORD(PermissionSpec, ZZ_F_PermissionSpec)
#define ZZ_F_CreateRoleStatement(F)                                                                \
  F(Text, role_name) F(OptText, description) F(std::vector<PermissionSpec>, permissions) F(bool, if_not_exists) F(Location, location)
ZZ_RECORD(CreateRoleStatement, ZZ_F_CreateRoleStatement)
#define ZZ_F_DropRoleStatement(F) F(Text, role_name) F(bool, if_exists) F(Location, location)
ZZ_RECORD(DropRoleStatement, ZZ_F_DropRoleStatement)
#define ZZ_F_RoleUser(F) F(Text, role_name) F(Text, username) F(Location, location)
ZZ_RECORD(GrantRoleStatement, ZZ_F_RoleUser)
ZZ_RECORD(RevokeRoleStatement, ZZ_F_RoleUser)
#define ZZ_F_ProcedureParameter(F) F(Text, name) F(TypeSpec, type_spec) F(std::optional<Expression>, default_value) F(Location, location)
ZZ_RECORD(ProcedureParameter, ZZ_F_ProcedureParameter)
// Note the order: or_replace before if_not_exists here.
#define ZZ_F_CreateProcedureStatement(F)                                                           \
  F(Text, procedure_name) F(std::vector<ProcedureParameter>, parameters)                           \
  F(ProcedureBodyStatement, procedure_body) F(bool, or_replace) F(bool, if_not_exists) F(Location, location)
ZZ_RECORD(CreateProcedureStatement, ZZ_F_CreateProcedureStatement)
#define ZZ_F_DropProcedureStatement(F) F(Text, procedure_name) F(bool, if_exists) F(Location, location)
ZZ_RECORD(DropProcedureStatement, ZZ_F_DropProcedureStatement)

struct CatalogStatement {
// Many of these records end in neighbouring bool fields whose order varies: CreateGraphStatement
// has if_not_exists before or_replace, CreateProcedureStatement has them the other way round.
// Swapped bools compile without a message, so name the fields when building these nodes. copy_of
// in CreateGraphTypeStatement is optional while graph_type_spec is always present, so test copy_of
// first to see whether the type is taken from another one.
#define ZZ_A_CatalogStatement(A)                                                                   \
  A(CreateSchemaStatement, CreateSchema) A(DropSchemaStatement, DropSchema)                        \
  A(CreateGraphStatement, CreateGraph) A(DropGraphStatement, DropGraph)                            \
  A(TruncateGraphStatement, TruncateGraph) A(ClearGraphStatement, ClearGraph)                      \
  A(CreateGraphTypeStatement, CreateGraphType) A(DropGraphTypeStatement, DropGraphType)            \
  A(AlterGraphTypeStatement, AlterGraphType) A(CreateUserStatement, CreateUser)                    \
  A(DropUserStatement, DropUser) A(CreateRoleStatement, CreateRole) A(DropRoleStatement, DropRole) \
  A(GrantRoleStatement, GrantRole) A(RevokeRoleStatement, RevokeRole)                              \
  A(CreateProcedureStatement, CreateProcedure) A(DropProcedureStatement, DropProcedure)
  ZZ_SUM_BODY(CatalogStatement, ZZ_A_CatalogStatement)
};

// ---- Index statements ------------------------------------------------------------------------
struct IndexTypeSpecifier;
// The kind of index is stored in two layers, so a path index reads
// IndexTypeSpecifier::Graph{GraphIndexTypeSpecifier::PathIndex}.
ZZ_NEWTYPE(IndexTypeSpecifier_Graph, GraphIndexTypeSpecifier)
struct IndexTypeSpecifier {
  using Graph = IndexTypeSpecifier_Graph;
#define ZZ_A_IndexTypeSpecifier(A) A(Graph, Graph)
  ZZ_SUM_BODY(IndexTypeSpecifier, ZZ_A_IndexTypeSpecifier)
};
// The default value (no options, location 0, 0, 0) is what CREATE INDEX without options carries.
#define ZZ_F_IndexOptions(F) F(ValueMap, parameters) F(Location, location)
// parameters is a std::map, so options are visited in key order and not in the order they were
// written, and a key can occur only once. Code that fills it decides what a repeated option does:
// insert keeps the first value, while assignment through operator[] keeps the last.
ZZ_RECORD(IndexOptions, ZZ_F_IndexOptions)
#define ZZ_F_CreateIndexStatement(F)                                                               \
  F(Text, name) F(Text, table) F(Texts, columns) F(IndexTypeSpecifier, index_type) F(IndexOptions, options) \
  F(bool, if_not_exists) F(Location, location)
ZZ_RECORD(CreateIndexStatement, ZZ_F_CreateIndexStatement)
#define ZZ_F_DropIndexStatement(F) F(Text, name) F(bool, if_exists) F(Location, location)
ZZ_RECORD(DropIndexStatement, ZZ_F_DropIndexStatement)
struct AlterIndexOperation;
ZZ_UNIT(AlterIndexOperation_Rebuild)
#define ZZ_F_AIO_SetOption(F) F(Text, name) F(Value, value)
ZZ_TUPLE_VARIANT(AlterIndexOperation_SetOption, ZZ_F_AIO_SetOption)
ZZ_UNIT(AlterIndexOperation_Optimize)
struct AlterIndexOperation {
  using Rebuild = AlterIndexOperation_Rebuild;
  using SetOption = AlterIndexOperation_SetOption;
  using Optimize = AlterIndexOperation_Optimize;
// Rebuild and Optimize carry no data, as the index name is in the AlterIndexStatement around them.
// Comparable work can also arrive as OptimizeIndexStatement or ReindexStatement, so a change in
// how an index is rebuilt or optimized may concern more than one node type.
#define ZZ_A_AlterIndexOperation(A) A(Rebuild, Rebuild) A(SetOption, SetOption) A(Optimize, Optimize)
  ZZ_SUM_BODY(AlterIndexOperation, ZZ_A_AlterIndexOperation)
};
#define ZZ_F_AlterIndexStatement(F) F(Text, name) F(AlterIndexOperation, operation) F(Location, location)
ZZ_RECORD(AlterIndexStatement, ZZ_F_AlterIndexStatement)
#define ZZ_F_NameOnly(F) F(Text, name) F(Location, location)
ZZ_RECORD(OptimizeIndexStatement, ZZ_F_NameOnly)
ZZ_RECORD(ReindexStatement, ZZ_F_NameOnly)
struct IndexStatement {
// The second name does not always follow from the type: ReindexStatement is listed as
// ReindexIndex. Take the name from this list and don't derive it by cutting off Statement.
#define ZZ_A_IndexStatement(A)                                                                     \
  A(CreateIndexStatement, CreateIndex) A(DropIndexStatement, DropIndex) A(AlterIndexStatement, AlterIndex) \
  A(OptimizeIndexStatement, OptimizeIndex) A(ReindexStatement, ReindexIndex)
  ZZ_SUM_BODY(IndexStatement, ZZ_A_IndexStatement)
};

// ---- Session and transaction statements ------------------------------------------------------
struct SessionSetClause;
// The three parameter variants differ in the type of their initializer: a graph expression, a
// boxed query or a plain expression. Only these three have if_not_exists; setting the schema,
// graph or time zone has no such condition.
#define ZZ_F_SSC_Schema(F) F(CatalogPath, schema_reference)
ZZ_STRUCT_VARIANT(SessionSetClause_Schema, ZZ_F_SSC_Schema)
#define ZZ_F_SSC_Graph(F) F(GraphExpression, graph_expression)
ZZ_STRUCT_VARIANT(SessionSetClause_Graph, ZZ_F_SSC_Graph)
#define ZZ_F_SSC_TimeZone(F) F(Text, time_zone)
ZZ_STRUCT_VARIANT(SessionSetClause_TimeZone, ZZ_F_SSC_TimeZone)
#define ZZ_F_SSC_GraphParameter(F) F(Text, parameter) F(GraphExpression, graph_initializer) F(bool, if_not_exists)
ZZ_STRUCT_VARIANT(SessionSetClause_GraphParameter, ZZ_F_SSC_GraphParameter)
#define ZZ_F_SSC_BindingTableParameter(F) F(Text, parameter) F(Box<Query>, binding_table_initializer) F(bool, if_not_exists)
ZZ_STRUCT_VARIANT(SessionSetClause_BindingTableParameter, ZZ_F_SSC_BindingTableParameter)
#define ZZ_F_SSC_ValueParameter(F) F(Text, parameter) F(Expression, value_initializer) F(bool, if_not_exists)
ZZ_STRUCT_VARIANT(SessionSetClause_ValueParameter, ZZ_F_SSC_ValueParameter)
struct SessionSetClause {
  using Schema = SessionSetClause_Schema;
  using Graph = SessionSetClause_Graph;
  using TimeZone = SessionSetClause_TimeZone;
  using GraphParameter = SessionSetClause_GraphParameter;
  using BindingTableParameter = SessionSetClause_BindingTableParameter;
  using ValueParameter = SessionSetClause_ValueParameter;
#define ZZ_A_SessionSetClause(A)                                                                   \
  A(Schema, Schema) A(Graph, Graph) A(TimeZone, TimeZone) A(GraphParameter, GraphParameter)        \
  A(BindingTableParameter, BindingTableParameter) A(ValueParameter, ValueParameter)
  ZZ_SUM_BODY(SessionSetClause, ZZ_A_SessionSetClause)
};
// One statement holds exactly one clause, so setting a graph and a time zone takes two statements.
#define ZZ_F_SessionSetStatement(F) F(SessionSetClause, clause) F(Location, location)
ZZ_RECORD(SessionSetStatement, ZZ_F_SessionSetStatement)
struct SessionResetArgs;
// target says which group All refers to: Parameters or Characteristics. To reset a single
// parameter there is the Parameter variant, which names it.
#define ZZ_F_SRA_All(F) F(SessionResetTarget, target)
ZZ_STRUCT_VARIANT(SessionResetArgs_All, ZZ_F_SRA_All)
ZZ_UNIT(SessionResetArgs_Schema)
ZZ_UNIT(SessionResetArgs_Graph)
ZZ_UNIT(SessionResetArgs_TimeZone)
#define ZZ_F_SRA_Parameter(F) F(Text, parameter)
ZZ_STRUCT_VARIANT(SessionResetArgs_Parameter, ZZ_F_SRA_Parameter)
struct SessionResetArgs {
  using All = SessionResetArgs_All;
  using Schema = SessionResetArgs_Schema;
  using Graph = SessionResetArgs_Graph;
  using TimeZone = SessionResetArgs_TimeZone;
  using Parameter = SessionResetArgs_Parameter;
#define ZZ_A_SessionResetArgs(A) A(All, All) A(Schema, Schema) A(Graph, Graph) A(TimeZone, TimeZone) A(Parameter, Parameter)
  ZZ_SUM_BODY(SessionResetArgs, ZZ_A_SessionResetArgs)
};
// An empty args records a reset without any argument and is not the same as All, which always
// names its target. Code that runs the statement has to choose a behaviour for the empty case.
#define ZZ_F_SessionResetStatement(F) F(std::optional<SessionResetArgs>, args) F(Location, location)
ZZ_RECORD(SessionResetStatement, ZZ_F_SessionResetStatement)
#define ZZ_F_LocationOnly(F) F(Location, location)
ZZ_RECORD(SessionCloseStatement, ZZ_F_LocationOnly)
struct SessionStatement {
#define ZZ_A_SessionStatement(A) A(SessionSetStatement, SessionSet) A(SessionResetStatement, SessionReset) A(SessionCloseStatement, SessionClose)
  ZZ_SUM_BODY(SessionStatement, ZZ_A_SessionStatement)
};

// Each part is optional by itself, so giving only an access mode leaves the isolation level open,
// and the default has to come from elsewhere. Both may be empty in one value. In
// StartTransactionStatement the whole record is optional too, so no characteristics at all and a
// record with two empty fields should be treated alike.
#define ZZ_F_TransactionCharacteristics(F) F(std::optional<IsolationLevel>, isolation_level) F(std::optional<AccessMode>, access_mode) F(Location, location)
ZZ_RECORD(TransactionCharacteristics, ZZ_F_TransactionCharacteristics)
#define ZZ_F_StartTransactionStatement(F) F(std::optional<TransactionCharacteristics>, characteristics) F(Location, location)
ZZ_RECORD(StartTransactionStatement, ZZ_F_StartTransactionStatement)
#define ZZ_F_Work(F) F(bool, work) F(Location, location)
ZZ_RECORD(CommitStatement, ZZ_F_Work)
ZZ_RECORD(RollbackStatement, ZZ_F_Work)
#define ZZ_F_SetTransactionCharacteristicsStatement(F) F(TransactionCharacteristics, characteristics) F(Location, location)
ZZ_RECORD(SetTransactionCharacteristicsStatement, ZZ_F_SetTransactionCharacteristicsStatement)
struct TransactionStatement {
// Changing the characteristics needs a TransactionCharacteristics value, whereas starting a
// transaction may omit it. Commit and Rollback share one field list but remain separate types, so
// they can't be confused when a statement is dispatched.
#define ZZ_A_TransactionStatement(A)                                                               \
  A(StartTransactionStatement, StartTransaction) A(CommitStatement, Commit) A(RollbackStatement, Rollback) \
  A(SetTransactionCharacteristicsStatement, SetTransactionCharacteristics)
  ZZ_SUM_BODY(TransactionStatement, ZZ_A_TransactionStatement)
};

// ---- SELECT ----------------------------------------------------------------------------------
struct SelectItems;
// The wildcard has a location but no list of columns: which columns it covers depends on what the
// FROM part binds, so expansion has to happen after that is known.
#define ZZ_F_SelI_Wildcard(F) F(Location, location)
ZZ_STRUCT_VARIANT(SelectItems_Wildcard, ZZ_F_SelI_Wildcard)
#define ZZ_F_SelI_Explicit(F) F(std::vector<ReturnItem>, items) F(Location, location)
ZZ_STRUCT_VARIANT(SelectItems_Explicit, ZZ_F_SelI_Explicit)
struct SelectItems {
  using Wildcard = SelectItems_Wildcard;
  using Explicit = SelectItems_Explicit;
// Explicit uses the ReturnItem of RETURN clauses, so aliases and expressions in both can be
// handled by the same code. An empty Explicit list is a different value from Wildcard and should
// not be read as selecting everything.
#define ZZ_A_SelectItems(A) A(Wildcard, Wildcard) A(Explicit, Explicit)
  ZZ_SUM_BODY(SelectItems, ZZ_A_SelectItems)
};
// Each graph in FROM brings its own optional match, so the patterns in one entry belong to the
// graph in that entry. Without a match the entry only names a graph.
#define ZZ_F_FromGraphExpression(F) F(GraphExpression, graph_expression) F(std::optional<MatchClause>, match_statement) F(Location, location)
ZZ_RECORD(FromGraphExpression, ZZ_F_FromGraphExpression)
#define ZZ_F_FromClause(F) F(std::vector<FromGraphExpression>, graph_expressions) F(Location, location)
ZZ_RECORD(FromClause, ZZ_F_FromClause)
#define ZZ_F_SelectStatement(F)                                                                    \
  F(DistinctQualifier, distinct) F(SelectItems, return_items) F(std::optional<FromClause>, from_clause) \
  F(std::optional<WhereClause>, where_clause) F(std::optional<GroupClause>, group_clause)          \
  F(std::optional<HavingClause>, having_clause) F(std::optional<OrderClause>, order_clause)        \
  F(std::optional<LimitClause>, limit_clause) F(Location, location)
ZZ_RECORD(SelectStatement, ZZ_F_SelectStatement)

// ---- Statement and document ------------------------------------------------------------------
struct Statement {
// LetStatement is an alternative both here and in Query, so a LET can appear as Statement holding
// Let or as Statement holding a Query that holds Let. Code that looks for LET at the top level has
// to check both shapes. This definition comes after all others because each alternative is held by
// value, and the nodes that contain statements do so through a Box or a vector.
#define ZZ_A_Statement(A)                                                                          \
  A(Query, Query) A(SelectStatement, Select) A(CallStatement, Call) A(CatalogStatement, CatalogStatement) \
  A(DataStatement, DataStatement) A(SessionStatement, SessionStatement)                            \
  A(TransactionStatement, TransactionStatement) A(IndexStatement, IndexStatement)                  \
  A(DeclareStatement, Declare) A(LetStatement, Let) A(NextStatement, Next)                         \
  A(AtLocationStatement, AtLocation) A(ProcedureBodyStatement, ProcedureBody)
  ZZ_SUM_BODY(Statement, ZZ_A_Statement)
};

// The root. It has no JSON form: nothing stores a whole document.
#define ZZ_F_Document(F) F(Statement, statement) F(Location, location)
// A document has one statement by value, so an empty document can't be represented. Several
// statements in a row have to be nested inside it, for example in an AtLocationStatement or a
// ProcedureBodyStatement.
ZZ_RECORD(Document, ZZ_F_Document)

// ---- Operations of their own -----------------------------------------------------------------
// Text form of a type: BOOLEAN, STRING(20), DECIMAL(10,2), INTEGER[5][], REF(STRING(20)), ...
std::string to_string(const TypeSpec& type);

// Structural equality over every field, locations included.
bool operator==(const TypeSpec& a, const TypeSpec& b);
// Equality of types is mutually recursive: a TypeSpec can contain a GraphTypeSpec, whose
// properties contain TypeSpec again. With all the operators declared first, their definitions can
// call one another in any order.
bool operator==(const GraphTypeSpec& a, const GraphTypeSpec& b);
// A plain type such as INTEGER has no location, so two of them are equal wherever they were
// written. A graph type and its parts do have locations, so the same text at two positions gives
// unequal values. To compare meaning only, the locations must be made equal first.
bool operator==(const VertexTypeSpec& a, const VertexTypeSpec& b);
bool operator==(const EdgeTypeSpec& a, const EdgeTypeSpec& b);
bool operator==(const PropertyTypeList& a, const PropertyTypeList& b);
// This comparison leads back to TypeSpec through type_spec, so a difference deep in a nested
// property type makes the outer graph types unequal as well.
bool operator==(const PropertyTypeDecl& a, const PropertyTypeDecl& b);
bool operator==(const LabelExpression& a, const LabelExpression& b);
bool operator==(const LabelTerm& a, const LabelTerm& b);
// A Parenthesized factor compares its boxed LabelExpression, which leads back to the operators
// above. Because the structure is compared, a label in parentheses differs from the same label
// without them.
bool operator==(const LabelFactor& a, const LabelFactor& b);

}  // namespace zazazizid::ast
