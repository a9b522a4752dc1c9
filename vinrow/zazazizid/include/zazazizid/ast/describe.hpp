#pragma once
// One description per syntax tree type. A record, a variant with fields or a payload wrapper is
// declared through a field list macro, and the same list yields its field visitors; a sum type lists
// its alternatives once, giving the std::variant and the variant names. From these descriptions
// alone, src/ast/type_info.cpp builds one runtime description per type, over which the deep copy,
// debug rendering, JSON form and equality (src/ast/walk*.cpp) are written once for all types.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace zazazizid::ast {

enum class Shape : std::uint8_t {
  Record,         // Name { field: value, ... }
  Sum,            // one of several alternatives, tagged by name
  Unit,           // alternative without payload: Name
  Newtype,        // alternative with one unnamed payload: Name(value)
  StructVariant,  // alternative with named fields: Name { field: value }
  Tuple,          // alternative with several unnamed payloads: Name(a, b)
};

// An owned child held through an indirection (the tree is recursive). Moves are cheap; copies are
// made only by deep_copy (walk.hpp), which bounds the depth. Default-constructed it is empty, as is
// a moved-from box; the walkers treat an empty box as absent.
template <class T>
class Box {
 public:
  using element_type = T;
  Box() = default;
  Box(T value) : p_(std::make_unique<T>(std::move(value))) {}  // NOLINT: boxing is implicit
  // A box holding a default T, made in place (the walkers fill it without moving a T).
  explicit Box(std::in_place_t) : p_(std::make_unique<T>()) {}
  Box(Box&&) noexcept = default;
  Box& operator=(Box&&) noexcept = default;
  Box(const Box&) = delete;
  Box& operator=(const Box&) = delete;
  ~Box() = default;

  T& operator*() { return *p_; }
  const T& operator*() const { return *p_; }
  T* operator->() { return p_.get(); }
  const T* operator->() const { return p_.get(); }
  T* get() { return p_.get(); }
  const T* get() const { return p_.get(); }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  std::unique_ptr<T> p_;
};

namespace detail {
template <class... T>
struct VariantOf;
template <class... T>
struct VariantOf<void, T...> {
  using type = std::variant<T...>;
};
template <class A, class V>
struct IsAlternative : std::false_type {};
template <class A, class... T>
struct IsAlternative<A, std::variant<T...>> : std::bool_constant<(std::is_same_v<A, T> || ...)> {};
// C++ names a field `operator_` where the tree's field is `operator`.
constexpr std::string_view field_key(std::string_view name) {
  return name.ends_with('_') ? name.substr(0, name.size() - 1) : name;
}
}  // namespace detail

}  // namespace zazazizid::ast

#define ZZ_FIELD_DECL(T, name) T name{};
#define ZZ_FIELD_VISIT(T, name) f(::zazazizid::ast::detail::field_key(#name), s.name);

#define ZZ_DESCRIBED_STRUCT(Name, SHAPE, FIELDS)                                                  \
  struct Name {                                                                                  \
    FIELDS(ZZ_FIELD_DECL)                                                                        \
    static constexpr ::zazazizid::ast::Shape kShape = ::zazazizid::ast::Shape::SHAPE;           \
    static constexpr std::string_view kName = #Name;                                             \
    template <class S, class Fn>                                                                 \
    static void each_field(S& s, Fn&& f) {                                                       \
      FIELDS(ZZ_FIELD_VISIT)                                                                     \
    }                                                                                            \
  };

// A record type of the tree.
#define ZZ_RECORD(Name, FIELDS) ZZ_DESCRIBED_STRUCT(Name, Record, FIELDS)
// Alternatives of a sum, declared inside the sum's struct.
#define ZZ_STRUCT_VARIANT(Name, FIELDS) ZZ_DESCRIBED_STRUCT(Name, StructVariant, FIELDS)
#define ZZ_TUPLE_VARIANT(Name, FIELDS) ZZ_DESCRIBED_STRUCT(Name, Tuple, FIELDS)
#define ZZ_NEWTYPE(Name, T)                                                                       \
  struct Name {                                                                                  \
    T value{};                                                                                   \
    static constexpr ::zazazizid::ast::Shape kShape = ::zazazizid::ast::Shape::Newtype;          \
    static constexpr std::string_view kName = #Name;                                             \
    template <class S, class Fn>                                                                 \
    static void each_field(S& s, Fn&& f) {                                                       \
      f(std::string_view("0"), s.value);                                                         \
    }                                                                                            \
  };
#define ZZ_UNIT(Name)                                                                             \
  struct Name {                                                                                  \
    static constexpr ::zazazizid::ast::Shape kShape = ::zazazizid::ast::Shape::Unit;             \
    static constexpr std::string_view kName = #Name;                                             \
    template <class S, class Fn>                                                                 \
    static void each_field(S&, Fn&&) {}                                                          \
  };

// The body of a sum type: ALTS(A) lists A(PayloadType, VariantName) in variant order. Its move
// operations and destructor are only declared here: a std::variant's are heavy to instantiate and
// inline, and every file that uses the tree would otherwise compile its own copies.
// ZZ_SUM_SPECIAL_MEMBERS(Name) defines them, in one source file for all sums.
#define ZZ_ALT_TYPE(T, N) , T
#define ZZ_ALT_NAME(T, N) #N,
#define ZZ_SUM_BODY(Name, ALTS)                                                                   \
  using Variant = typename ::zazazizid::ast::detail::VariantOf<void ALTS(ZZ_ALT_TYPE)>::type;    \
  Variant value;                                                                                 \
  static constexpr ::zazazizid::ast::Shape kShape = ::zazazizid::ast::Shape::Sum;                \
  static constexpr std::string_view kName = #Name;                                               \
  static constexpr std::string_view kAltNames[] = {ALTS(ZZ_ALT_NAME)};                           \
  Name() = default;                                                                              \
  template <class A>                                                                             \
    requires(::zazazizid::ast::detail::IsAlternative<std::remove_cvref_t<A>, Variant>::value) \
  Name(A&& a) /* NOLINT: an alternative converts */                                              \
      : value(std::in_place_type<std::remove_cvref_t<A>>, std::forward<A>(a)) {}                 \
  /* Moves and destruction are defined once (nodes.cpp), not inline in every user. */          \
  Name(Name&&) noexcept;                                                                         \
  Name& operator=(Name&&) noexcept;                                                              \
  ~Name();                                                                                       \
  std::size_t index() const { return value.index(); }                                            \
  std::string_view variant_name() const { return kAltNames[value.index()]; }                     \
  template <class A>                                                                             \
  bool is() const { return std::holds_alternative<A>(value); }                                   \
  template <class A>                                                                             \
  A* get_if() { return std::get_if<A>(&value); }                                                 \
  template <class A>                                                                             \
  const A* get_if() const { return std::get_if<A>(&value); }

// A payload-free enumeration with its names.
#define ZZ_ENUM_VALUE(N) N,
#define ZZ_ENUM_NAME(N) #N,
#define ZZ_ENUM(Name, VALUES)                                                                     \
  enum class Name : std::uint8_t { VALUES(ZZ_ENUM_VALUE) };                                       \
  inline constexpr std::string_view kNames_##Name[] = {VALUES(ZZ_ENUM_NAME)};                    \
  inline std::string_view name_of(Name v) { return kNames_##Name[static_cast<std::size_t>(v)]; }
#define ZZ_SUM_SPECIAL_MEMBERS(Name)                                                              \
  Name::Name(Name&&) noexcept = default;                                                         \
  Name& Name::operator=(Name&&) noexcept = default;                                              \
  Name::~Name() = default;
