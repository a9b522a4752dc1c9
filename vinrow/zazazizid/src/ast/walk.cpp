// The generic walkers over the described syntax tree types: deep copy, debug rendering, JSON form
// and structural equality. Each enters records and sums through a depth guard.
#include "zazazizid/ast/walk.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <type_traits>

#include "zazazizid/lexer/debug_text.hpp"

namespace zazazizid::ast {
namespace {

using Json = nlohmann::ordered_json;

template <class T> struct IsOptional : std::false_type {};
template <class T> struct IsOptional<std::optional<T>> : std::true_type {};
template <class T> struct IsVector : std::false_type {};
template <class T, class A> struct IsVector<std::vector<T, A>> : std::true_type {};
template <class T> struct IsBox : std::false_type {};
template <class T> struct IsBox<Box<T>> : std::true_type {};
template <class T> struct IsMap : std::false_type {};
template <class K, class V, class C, class A> struct IsMap<std::map<K, V, C, A>> : std::true_type {};

template <class T>
concept Described = requires { T::kShape; };

template <class T>
constexpr bool counted() {  // records and sums count towards the depth; alternatives do not
  return T::kShape == Shape::Record || T::kShape == Shape::Sum;
}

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
};

TreeError depth_error() {
  return {"Syntax tree nested deeper than " + std::to_string(kMaxTreeDepth) + " levels"};
}

// ---- deep copy ----
template <class T>
void copy(T& d, const T& s, Ctx& c) {
  if (c.failed) return;
  if constexpr (Described<T>) {
    std::optional<Guard> g;
    if constexpr (counted<T>()) {
      g.emplace(c);
      if (!g->ok) return;
    }
    if constexpr (T::kShape == Shape::Sum) {
      std::visit([&](const auto& alt) {
        using A = std::decay_t<decltype(alt)>;
        copy(d.value.template emplace<A>(), alt, c);
      }, s.value);
    } else {
      T::each_field_pair(d, s, [&](auto& df, const auto& sf) { copy(df, sf, c); });
    }
  } else if constexpr (IsBox<T>::value) {
    if (!s) {
      d = T();
      return;
    }
    d = T(typename T::element_type{});
    copy(*d, *s, c);
  } else if constexpr (IsOptional<T>::value) {
    if (!s) {
      d.reset();
      return;
    }
    d.emplace();
    copy(*d, *s, c);
  } else if constexpr (IsVector<T>::value) {
    if constexpr (std::is_trivially_copyable_v<typename T::value_type>) {
      d = s;
    } else {
      d.clear();
      d.resize(s.size());
      for (std::size_t i = 0; i < s.size() && !c.failed; ++i) copy(d[i], s[i], c);
    }
  } else if constexpr (IsMap<T>::value) {
    d.clear();
    for (const auto& [k, v] : s) copy(d[k], v, c);
  } else {
    d = s;
  }
}

// ---- debug rendering ----
template <class T>
void render(std::string& o, const T& v, Ctx& c);

template <class T>
void render_fields(std::string& o, const T& v, Ctx& c) {
  o += " { ";
  bool first = true;
  T::each_field(v, [&](std::string_view key, const auto& f) {
    if (!first) o += ", ";
    first = false;
    o += key;
    o += ": ";
    render(o, f, c);
  });
  o += " }";
}

template <class A>
void render_alt(std::string& o, std::string_view name, const A& alt, Ctx& c) {
  o += name;
  if constexpr (Described<A> && A::kShape == Shape::Unit) {
    return;
  } else if constexpr (Described<A> && A::kShape == Shape::Newtype) {
    o += '(';
    render(o, alt.value, c);
    o += ')';
  } else if constexpr (Described<A> && A::kShape == Shape::StructVariant) {
    render_fields(o, alt, c);
  } else if constexpr (Described<A> && A::kShape == Shape::Tuple) {
    o += '(';
    bool first = true;
    A::each_field(alt, [&](std::string_view, const auto& f) {
      if (!first) o += ", ";
      first = false;
      render(o, f, c);
    });
    o += ')';
  } else {
    o += '(';
    render(o, alt, c);
    o += ')';
  }
}

template <class T>
void render(std::string& o, const T& v, Ctx& c) {
  if (c.failed) return;
  if constexpr (Described<T>) {
    Guard g(c);
    if (!g.ok) return;
    if constexpr (T::kShape == Shape::Sum) {
      std::visit([&](const auto& alt) { render_alt(o, T::kAltNames[v.value.index()], alt, c); }, v.value);
    } else {
      o += T::kName;
      render_fields(o, v, c);
    }
  } else if constexpr (std::is_same_v<T, std::string>) {
    append_debug_quoted(o, v);
  } else if constexpr (std::is_same_v<T, bool>) {
    o += v ? "true" : "false";
  } else if constexpr (std::is_enum_v<T>) {
    o += name_of(v);
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    o += std::to_string(static_cast<std::int64_t>(v));
  } else if constexpr (std::is_integral_v<T>) {
    o += std::to_string(static_cast<std::uint64_t>(v));
  } else if constexpr (std::is_floating_point_v<T>) {
    append_debug_float(o, v);
  } else if constexpr (IsBox<T>::value) {
    if (v) render(o, *v, c);
    else o += "None";
  } else if constexpr (IsOptional<T>::value) {
    if (!v) {
      o += "None";
      return;
    }
    o += "Some(";
    render(o, *v, c);
    o += ')';
  } else if constexpr (IsVector<T>::value) {
    o += '[';
    for (std::size_t i = 0; i < v.size() && !c.failed; ++i) {
      if (i) o += ", ";
      render(o, v[i], c);
    }
    o += ']';
  } else if constexpr (IsMap<T>::value) {
    o += '{';
    bool first = true;
    for (const auto& [k, x] : v) {
      if (!first) o += ", ";
      first = false;
      append_debug_quoted(o, k);
      o += ": ";
      render(o, x, c);
    }
    o += '}';
  } else {
    static_assert(sizeof(T) == 0, "type without a debug rendering");
  }
}

// ---- JSON form ----
template <class T>
Json json(const T& v, Ctx& c);

template <class T>
Json json_fields(const T& v, Ctx& c) {
  Json o = Json::object();
  T::each_field(v, [&](std::string_view key, const auto& f) { o[std::string(key)] = json(f, c); });
  return o;
}

template <class A>
Json json_alt(std::string_view name, const A& alt, Ctx& c) {
  const std::string key(name);
  Json o = Json::object();
  if constexpr (Described<A> && A::kShape == Shape::Unit) {
    return Json(key);
  } else if constexpr (Described<A> && A::kShape == Shape::Newtype) {
    o[key] = json(alt.value, c);
  } else if constexpr (Described<A> && A::kShape == Shape::StructVariant) {
    o[key] = json_fields(alt, c);
  } else if constexpr (Described<A> && A::kShape == Shape::Tuple) {
    Json arr = Json::array();
    A::each_field(alt, [&](std::string_view, const auto& f) { arr.push_back(json(f, c)); });
    o[key] = std::move(arr);
  } else {
    o[key] = json(alt, c);
  }
  return o;
}

template <class T>
Json json(const T& v, Ctx& c) {
  if (c.failed) return nullptr;
  if constexpr (Described<T>) {
    Guard g(c);
    if (!g.ok) return nullptr;
    if constexpr (T::kShape == Shape::Sum) {
      return std::visit([&](const auto& alt) { return json_alt(T::kAltNames[v.value.index()], alt, c); }, v.value);
    } else {
      return json_fields(v, c);
    }
  } else if constexpr (std::is_same_v<T, std::string>) {
    return Json(v);
  } else if constexpr (std::is_same_v<T, bool>) {
    return Json(v);
  } else if constexpr (std::is_enum_v<T>) {
    return Json(std::string(name_of(v)));
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    return Json(static_cast<std::int64_t>(v));
  } else if constexpr (std::is_integral_v<T>) {
    return Json(static_cast<std::uint64_t>(v));
  } else if constexpr (std::is_floating_point_v<T>) {
    return std::isfinite(v) ? Json(static_cast<double>(v)) : Json(nullptr);
  } else if constexpr (IsBox<T>::value) {
    return v ? json(*v, c) : Json(nullptr);
  } else if constexpr (IsOptional<T>::value) {
    return v ? json(*v, c) : Json(nullptr);
  } else if constexpr (IsVector<T>::value) {
    Json a = Json::array();
    for (std::size_t i = 0; i < v.size() && !c.failed; ++i) a.push_back(json(v[i], c));
    return a;
  } else if constexpr (IsMap<T>::value) {
    Json o = Json::object();
    for (const auto& [k, x] : v) o[k] = json(x, c);
    return o;
  } else {
    static_assert(sizeof(T) == 0, "type without a JSON form");
  }
}

// ---- structural equality ----
template <class T>
bool eq(const T& a, const T& b, Ctx& c) {
  if (c.failed) return false;
  if constexpr (Described<T>) {
    std::optional<Guard> g;
    if constexpr (counted<T>()) {
      g.emplace(c);
      if (!g->ok) return false;
    }
    if constexpr (T::kShape == Shape::Sum) {
      return std::visit([&](const auto& x) {
        using A = std::decay_t<decltype(x)>;
        const A* y = std::get_if<A>(&b.value);
        return y != nullptr && eq(x, *y, c);
      }, a.value);
    } else {
      bool same = true;
      T::each_field_pair(a, b, [&](const auto& x, const auto& y) {
        if (same) same = eq(x, y, c);
      });
      return same;
    }
  } else if constexpr (IsBox<T>::value) {
    if (!a || !b) return !a && !b;
    return eq(*a, *b, c);
  } else if constexpr (IsOptional<T>::value) {
    if (a.has_value() != b.has_value()) return false;
    return !a || eq(*a, *b, c);
  } else if constexpr (IsVector<T>::value) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
      if (!eq(a[i], b[i], c)) return false;
    return true;
  } else if constexpr (IsMap<T>::value) {
    if (a.size() != b.size()) return false;
    for (auto ia = a.begin(), ib = b.begin(); ia != a.end(); ++ia, ++ib)
      if (ia->first != ib->first || !eq(ia->second, ib->second, c)) return false;
    return true;
  } else {
    return a == b;
  }
}

template <class T>
bool equal(const T& a, const T& b) {
  Ctx c;
  return eq(a, b, c);
}

}  // namespace

template <class T>
std::expected<T, TreeError> deep_copy(const T& node) {
  Ctx c;
  T out{};
  copy(out, node, c);
  if (c.failed) return std::unexpected(depth_error());
  return out;
}

template <class T>
std::expected<std::string, TreeError> debug_string(const T& node) {
  Ctx c;
  std::string out;
  render(out, node, c);
  if (c.failed) return std::unexpected(depth_error());
  return out;
}

template <class T>
std::expected<nlohmann::ordered_json, TreeError> to_json_value(const T& node) {
  Ctx c;
  Json out = json(node, c);
  if (c.failed) return std::unexpected(depth_error());
  return out;
}

bool operator==(const TypeSpec& a, const TypeSpec& b) { return equal(a, b); }
bool operator==(const GraphTypeSpec& a, const GraphTypeSpec& b) { return equal(a, b); }
bool operator==(const VertexTypeSpec& a, const VertexTypeSpec& b) { return equal(a, b); }
bool operator==(const EdgeTypeSpec& a, const EdgeTypeSpec& b) { return equal(a, b); }
bool operator==(const PropertyTypeList& a, const PropertyTypeList& b) { return equal(a, b); }
bool operator==(const PropertyTypeDecl& a, const PropertyTypeDecl& b) { return equal(a, b); }
bool operator==(const LabelExpression& a, const LabelExpression& b) { return equal(a, b); }
bool operator==(const LabelTerm& a, const LabelTerm& b) { return equal(a, b); }
bool operator==(const LabelFactor& a, const LabelFactor& b) { return equal(a, b); }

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

#define ZZ_INSTANTIATE(T)                                                                          \
  template std::expected<T, TreeError> deep_copy<T>(const T&);                                     \
  template std::expected<std::string, TreeError> debug_string<T>(const T&);                        \
  template std::expected<nlohmann::ordered_json, TreeError> to_json_value<T>(const T&);
ZZ_ALL_TREE_TYPES(ZZ_INSTANTIATE)
ZZ_INSTANTIATE(std::vector<ProcedureParameter>)
template std::expected<Document, TreeError> deep_copy<Document>(const Document&);
template std::expected<std::string, TreeError> debug_string<Document>(const Document&);

}  // namespace zazazizid::ast
