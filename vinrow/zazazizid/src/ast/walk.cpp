// Deep copy and structural equality over the type descriptions (reflect.hpp), with the depth bound
// shared by every walker, and the typed entry points of deep_copy.
#include "zazazizid/ast/walk.hpp"

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "ast/reflect.hpp"

namespace zazazizid::ast {
namespace reflect {

// Shared by the typed entry points, which turn a false result from a walker into this error.
TreeError depth_error() {
  return {"Syntax tree nested deeper than " + std::to_string(kMaxTreeDepth) + " levels"};
}

// Widens an unsigned integer of the given byte size to 64 bits, so the byte 0xFF becomes 255.
// Sizes other than 1, 2 and 4 fall to the default, which reads 8 bytes, so the size must be one of
// 1, 2, 4 or 8. Going through memcpy avoids any demand on the alignment or declared type of p.
std::uint64_t read_unsigned(const void* p, std::size_t size) {
  switch (size) {
    case 1: { std::uint8_t v; std::memcpy(&v, p, 1); return v; }
    case 2: { std::uint16_t v; std::memcpy(&v, p, 2); return v; }
    case 4: { std::uint32_t v; std::memcpy(&v, p, 4); return v; }
    default: { std::uint64_t v; std::memcpy(&v, p, 8); return v; }
  }
}

// Same size rule as read_unsigned, but the return conversion extends the sign: the byte 0xFF
// becomes -1.
std::int64_t read_signed(const void* p, std::size_t size) {
  switch (size) {
    case 1: { std::int8_t v; std::memcpy(&v, p, 1); return v; }
    case 2: { std::int16_t v; std::memcpy(&v, p, 2); return v; }
    case 4: { std::int32_t v; std::memcpy(&v, p, 4); return v; }
    default: { std::int64_t v; std::memcpy(&v, p, 8); return v; }
  }
}

namespace {

const char* at(const void* base, std::size_t offset) { return static_cast<const char*>(base) + offset; }
char* at(void* base, std::size_t offset) { return static_cast<char*>(base) + offset; }

// ---- deep copy ----
// The destination is a default value of the same type; records and sums count towards the depth.
void copy(void* d, const void* s, const TypeInfo& t, Ctx& c);

// Opens no Guard, so the fields sit at the depth of their owner. After a failure the remaining
// fields keep their default values.
void copy_fields(void* d, const void* s, const TypeInfo& t, Ctx& c) {
  for (const Field& f : t.fields()) {
    if (c.failed) return;
    copy(at(d, f.offset), at(s, f.offset), *f.type, c);
  }
}

// State for the map callback in copy: the lambda captures nothing, so it gets all it needs through
// the void* context. The pointers are borrowed for the duration of one each call.
struct MapCopy {
  void* dst;
  const TypeInfo* map;
  Ctx* c;
};

// Nothing here resets c.failed, so once it is set every later call returns at once and the
// recursion unwinds. Only Record and Sum open a Guard: a sum whose newtype alternative holds a
// record uses two levels, one for the sum and one for the record.
void copy(void* d, const void* s, const TypeInfo& t, Ctx& c) {
  if (c.failed) return;
  switch (t.kind) {
    case Kind::Record: {
      Guard g(c);
      if (g.ok) copy_fields(d, s, t, c);
      return;
    }
    case Kind::Unit:
    case Kind::Newtype:
    case Kind::StructVariant:
    case Kind::Tuple:
      copy_fields(d, s, t, c);
      return;
    case Kind::Sum: {
      Guard g(c);
      if (!g.ok) return;
      const std::size_t i = t.index(s);
      // The destination must switch to alternative i before its payload can be filled; alt_make
      // does this and returns the payload's address.
      void* alt = t.alt_make[i](d);
      // The const_cast only fits the signature of alt_get; the source is just read.
      copy(alt, t.alt_get[i](const_cast<void*>(s)), *t.alts[i], c);
      return;
    }
    case Kind::Text:
      *static_cast<std::string*>(d) = *static_cast<const std::string*>(s);
      return;
    case Kind::Bool:
    case Kind::Enum:
    case Kind::Signed:
    case Kind::Unsigned:
    case Kind::Float:
      std::memcpy(d, s, t.size);
      return;
    case Kind::Box:
    case Kind::Optional: {
      const void* e = t.get(s);
      if (e == nullptr) {
        t.clear(d);
        return;
      }
      // make supplies the element slot in the destination, which the recursive call then fills.
      copy(t.make(d), e, *t.elem, c);
      return;
    }
    case Kind::Vector: {
      const std::size_t n = t.count(s);
      // Sizing comes before the data pointer is fetched, since a resize may move the elements.
      t.resize(d, n);
      if (n == 0) return;
      const TypeInfo& e = *t.elem;
      char* dd = static_cast<char*>(t.get(d));
      const char* sd = static_cast<const char*>(t.get(s));
      // Trivial elements are copied as one block: 3 elements of 8 bytes take a single 24-byte
      // memcpy. No Guard is opened on this path.
      if (e.trivial) {
        std::memcpy(dd, sd, n * e.size);
        return;
      }
      for (std::size_t i = 0; i < n && !c.failed; ++i) copy(dd + i * e.size, sd + i * e.size, e, c);
      return;
    }
    case Kind::Map: {
      t.clear(d);
      MapCopy mc{d, &t, &c};
      t.each(s, [](void* ctx, const std::string& key, const void* value) {
        auto& m = *static_cast<MapCopy*>(ctx);
        // insert runs before copy looks at c.failed, and the callback cannot stop the iteration,
        // so after a failure the remaining keys are still inserted but their values are not
        // filled.
        copy(m.map->insert(m.dst, key), value, *m.map->elem, *m.c);
      }, &mc);
      return;
    }
  }
}

// ---- structural equality ----
bool eq(const void* a, const void* b, const TypeInfo& t, Ctx& c);

bool eq_fields(const void* a, const void* b, const TypeInfo& t, Ctx& c) {
  for (const Field& f : t.fields())
    if (!eq(at(a, f.offset), at(b, f.offset), *f.type, c)) return false;
  return true;
}

// Borrowed pointers to the keys and values of one map, valid only while that map is unchanged.
struct MapEntries {
  std::vector<std::pair<const std::string*, const void*>> items;
};

bool eq(const void* a, const void* b, const TypeInfo& t, Ctx& c) {
  if (c.failed) return false;
  switch (t.kind) {
    case Kind::Record: {
      Guard g(c);
      return g.ok && eq_fields(a, b, t, c);
    }
    case Kind::Unit:
    case Kind::Newtype:
    case Kind::StructVariant:
    case Kind::Tuple:
      return eq_fields(a, b, t, c);
    case Kind::Sum: {
      Guard g(c);
      if (!g.ok) return false;
      const std::size_t i = t.index(a);
      // Must precede the payload comparison, because i is used to fetch the alternative from both
      // sides.
      if (t.index(b) != i) return false;
      return eq(t.alt_get[i](const_cast<void*>(a)), t.alt_get[i](const_cast<void*>(b)), *t.alts[i], c);
    }
    case Kind::Text:
      return *static_cast<const std::string*>(a) == *static_cast<const std::string*>(b);
    case Kind::Bool:
    case Kind::Enum:
    case Kind::Signed:
    case Kind::Unsigned:
      return std::memcmp(a, b, t.size) == 0;
    case Kind::Float:
      // Numeric comparison, unlike the byte copy above: 0.0 equals -0.0, and a NaN is unequal even
      // to its own copy.
      return *static_cast<const double*>(a) == *static_cast<const double*>(b);
    case Kind::Box:
    case Kind::Optional: {
      const void* x = t.get(a);
      const void* y = t.get(b);
      // Two empty holders are equal; one empty and one filled are not.
      if (x == nullptr || y == nullptr) return x == nullptr && y == nullptr;
      return eq(x, y, *t.elem, c);
    }
    case Kind::Vector: {
      const std::size_t n = t.count(a);
      if (t.count(b) != n) return false;
      const TypeInfo& e = *t.elem;
      const char* ad = static_cast<const char*>(t.get(a));
      const char* bd = static_cast<const char*>(t.get(b));
      for (std::size_t i = 0; i < n; ++i)
        if (!eq(ad + i * e.size, bd + i * e.size, e, c)) return false;
      return true;
    }
    case Kind::Map: {
      // Equal counts also keep the index into xb within range in the loop below.
      if (t.count(a) != t.count(b)) return false;
      const auto collect = [](void* ctx, const std::string& key, const void* value) {
        static_cast<MapEntries*>(ctx)->items.emplace_back(&key, value);
      };
      MapEntries xa;
      MapEntries xb;
      t.each(a, collect, &xa);
      t.each(b, collect, &xb);
      // Entries are paired by visiting order, not looked up by key, so equality needs both maps to
      // yield their keys in the same order.
      for (std::size_t i = 0; i < xa.items.size(); ++i) {
        if (*xa.items[i].first != *xb.items[i].first) return false;
        if (!eq(xa.items[i].second, xb.items[i].second, *t.elem, c)) return false;
      }
      return true;
    }
  }
  return false;
}

}  // namespace

// Each call starts with a fresh Ctx, so depth is counted from this root. On false, dst may be
// partly filled.
bool copy_into(void* dst, const void* src, const TypeInfo& t) {
  Ctx c;
  copy(dst, src, t, c);
  return !c.failed;
}

// False means either a difference or that the depth bound was hit; the two are not told apart
// here.
bool equal(const void* a, const void* b, const TypeInfo& t) {
  Ctx c;
  return eq(a, b, t, c);
}

}  // namespace reflect

template <class T>
std::expected<T, TreeError> deep_copy(const T& node) {
  // Value initialisation provides the default value that copy expects as its destination. On
  // failure the partial result is dropped with this local.
  T out{};
  if (!reflect::copy_into(&out, &node, reflect::info_of<T>())) return std::unexpected(reflect::depth_error());
  return out;
}

// The template body lives in this source file, so a type used from another one needs an explicit
// instantiation here or linking fails.
#define ZZ_INSTANTIATE_COPY(T) template std::expected<T, TreeError> deep_copy<T>(const T&);
ZZ_ALL_TREE_TYPES(ZZ_INSTANTIATE_COPY)
ZZ_INSTANTIATE_COPY(std::vector<ProcedureParameter>)
ZZ_INSTANTIATE_COPY(Document)

#define ZZ_DEFINE_EQUALITY(T) \
  bool operator==(const T& a, const T& b) { return reflect::equal(&a, &b, reflect::info_of<T>()); }
ZZ_DEFINE_EQUALITY(TypeSpec)
ZZ_DEFINE_EQUALITY(GraphTypeSpec)
ZZ_DEFINE_EQUALITY(VertexTypeSpec)
ZZ_DEFINE_EQUALITY(EdgeTypeSpec)
ZZ_DEFINE_EQUALITY(PropertyTypeList)
ZZ_DEFINE_EQUALITY(PropertyTypeDecl)
ZZ_DEFINE_EQUALITY(LabelExpression)
ZZ_DEFINE_EQUALITY(LabelTerm)
ZZ_DEFINE_EQUALITY(LabelFactor)

}  // namespace zazazizid::ast
