// The descriptions of the syntax tree types, derived from describe.hpp's field lists and sum
// bodies. Every description is a constant; a record's field table (offsets) is measured once, on
// first use, from a default-constructed probe through the type's own field visitor.
#include <cstring>
#include <map>
#include <new>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "ast/reflect.hpp"
#include "zazazizid/ast/ast.hpp"

namespace zazazizid::ast::reflect {
namespace {

template <class T> struct IsOptional : std::false_type {};
template <class T> struct IsOptional<std::optional<T>> : std::true_type {};
template <class T> struct IsVector : std::false_type {};
template <class T, class A> struct IsVector<std::vector<T, A>> : std::true_type {};
template <class T> struct IsBox : std::false_type {};
template <class T> struct IsBox<Box<T>> : std::true_type {};
template <class T> struct IsMap : std::false_type {};
template <class V, class C, class A> struct IsMap<std::map<std::string, V, C, A>> : std::true_type {};

template <class T>
concept Described = requires { T::kShape; };

template <class T>
consteval TypeInfo make_info();

// Every description, as a constant: descriptions point at each other (the tree is recursive),
// which taking addresses allows without ordering their initialisation.
template <class T>
constinit const TypeInfo kInfo = make_info<T>();

[[gnu::noinline]] void add_field(std::vector<Field>& out, std::string_view key, const void* field, const void* base,
               const TypeInfo* type) {
  out.push_back(Field{key, static_cast<std::size_t>(static_cast<const char*>(field) - static_cast<const char*>(base)), type});
}

template <class T>
FieldList fields_of() {
  static const std::vector<Field> table = [] {
    std::vector<Field> v;
    // The probe is a default T made in raw storage and never destroyed: default tree nodes own no
    // memory (empty boxes, vectors, maps and short texts), and leaving out the destructor keeps
    // this per-type function small.
    alignas(T) unsigned char storage[sizeof(T)];
    const T* probe = ::new (static_cast<void*>(storage)) T{};
    T::each_field(*probe, [&](std::string_view key, const auto& f) {
      using F = std::remove_cvref_t<decltype(f)>;
      if constexpr (Described<F>) {
        static_assert(F::kShape == Shape::Record || F::kShape == Shape::Sum,
                      "an alternative of a sum is not a field type");
      }
      add_field(v, key, &f, probe, &kInfo<F>);
    });
    return v;
  }();
  return {table.data(), table.data() + table.size()};
}

template <class S, std::size_t I>
void* alt_get(void* s) {
  return std::get_if<I>(&static_cast<S*>(s)->value);
}
template <class S, std::size_t I>
void* alt_make(void* s) {
  // Through the sum's own (out-of-line) move assignment rather than variant::emplace, which would
  // instantiate the variant's destruction machinery here once more.
  using A = std::variant_alternative_t<I, typename S::Variant>;
  auto& sum = *static_cast<S*>(s);
  if (sum.value.index() != I) sum = S(A{});
  return std::get_if<I>(&sum.value);
}

template <class S, class Seq = std::make_index_sequence<std::variant_size_v<typename S::Variant>>>
struct SumTables;
template <class S, std::size_t... I>
struct SumTables<S, std::index_sequence<I...>> {
  static constexpr const TypeInfo* infos[] = {&kInfo<std::variant_alternative_t<I, typename S::Variant>>...};
  static constexpr AltFn gets[] = {&alt_get<S, I>...};
  static constexpr AltFn makes[] = {&alt_make<S, I>...};
};

template <class T>
consteval Kind shape_kind() {
  switch (T::kShape) {
    case Shape::Record: return Kind::Record;
    case Shape::Sum: return Kind::Sum;
    case Shape::Unit: return Kind::Unit;
    case Shape::Newtype: return Kind::Newtype;
    case Shape::StructVariant: return Kind::StructVariant;
    case Shape::Tuple: return Kind::Tuple;
  }
  return Kind::Record;
}

template <class T>
consteval TypeInfo make_info() {
  TypeInfo t;
  t.size = sizeof(T);
  t.trivial = std::is_trivially_copyable_v<T>;
  if constexpr (Described<T>) {
    t.kind = shape_kind<T>();
    t.name = T::kName;
    if constexpr (T::kShape == Shape::Sum) {
      using Tables = SumTables<T>;
      t.alt_names = T::kAltNames;
      t.alts = Tables::infos;
      t.index = [](const void* s) { return static_cast<const T*>(s)->value.index(); };
      t.alt_get = Tables::gets;
      t.alt_make = Tables::makes;
    } else {
      t.fields = &fields_of<T>;
    }
  } else if constexpr (std::is_same_v<T, std::string>) {
    t.kind = Kind::Text;
  } else if constexpr (std::is_same_v<T, bool>) {
    t.kind = Kind::Bool;
  } else if constexpr (std::is_enum_v<T>) {
    static_assert(sizeof(T) == 1);
    t.kind = Kind::Enum;
    t.enum_name = [](const void* v) { return name_of(*static_cast<const T*>(v)); };
  } else if constexpr (std::is_integral_v<T>) {
    static_assert(sizeof(T) <= 8);
    t.kind = std::is_signed_v<T> ? Kind::Signed : Kind::Unsigned;
  } else if constexpr (std::is_floating_point_v<T>) {
    static_assert(std::is_same_v<T, double>, "floats of the tree are doubles");
    t.kind = Kind::Float;
  } else if constexpr (IsBox<T>::value) {
    using E = typename T::element_type;
    t.kind = Kind::Box;
    t.elem = &kInfo<E>;
    t.get = [](const void* b) -> void* { return const_cast<E*>(static_cast<const T*>(b)->get()); };
    t.make = [](void* b) -> void* {
      auto& box = *static_cast<T*>(b);
      box = T(std::in_place);
      return box.get();
    };
    t.clear = [](void* b) { *static_cast<T*>(b) = T(); };
  } else if constexpr (IsOptional<T>::value) {
    using E = typename T::value_type;
    t.kind = Kind::Optional;
    t.elem = &kInfo<E>;
    t.get = [](const void* o) -> void* {
      const auto& opt = *static_cast<const T*>(o);
      return opt ? const_cast<E*>(&*opt) : nullptr;
    };
    t.make = [](void* o) -> void* { return &static_cast<T*>(o)->emplace(); };
    t.clear = [](void* o) { static_cast<T*>(o)->reset(); };
  } else if constexpr (IsVector<T>::value) {
    using E = typename T::value_type;
    t.kind = Kind::Vector;
    t.elem = &kInfo<E>;
    t.get = [](const void* v) -> void* { return const_cast<E*>(static_cast<const T*>(v)->data()); };
    t.count = [](const void* v) { return static_cast<const T*>(v)->size(); };
    t.resize = [](void* v, std::size_t n) {
      // A fresh vector of n default elements: no element is ever moved, so no element type's move
      // constructor is needed here.
      *static_cast<T*>(v) = T(n);
    };
    t.clear = [](void* v) { static_cast<T*>(v)->clear(); };
  } else if constexpr (IsMap<T>::value) {
    using E = typename T::mapped_type;
    t.kind = Kind::Map;
    t.elem = &kInfo<E>;
    t.count = [](const void* m) { return static_cast<const T*>(m)->size(); };
    t.each = [](const void* m, EntryFn fn, void* ctx) {
      for (const auto& [k, v] : *static_cast<const T*>(m)) fn(ctx, k, &v);
    };
    t.insert = [](void* m, const std::string& k) -> void* { return &(*static_cast<T*>(m))[k]; };
    t.clear = [](void* m) { static_cast<T*>(m)->clear(); };
  } else {
    static_assert(sizeof(T) == 0, "type without a description");
  }
  return t;
}

}  // namespace

template <class T>
const TypeInfo& info_of() {
  return kInfo<T>;
}

#define ZZ_INSTANTIATE_INFO(T) template const TypeInfo& info_of<T>();
ZZ_ALL_TREE_TYPES(ZZ_INSTANTIATE_INFO)
ZZ_INSTANTIATE_INFO(std::vector<ProcedureParameter>)
ZZ_INSTANTIATE_INFO(Document)

}  // namespace zazazizid::ast::reflect
