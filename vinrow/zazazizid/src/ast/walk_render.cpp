// The debug rendering over the type descriptions, appended into one output buffer:
// Location { line: 0, column: 0, offset: 0 }, Literal(Integer(5)), None, Some(..), [a, b], {"k": v}.
#include <charconv>
#include <string>

#include "ast/reflect.hpp"
#include "zazazizid/ast/walk.hpp"
#include "zazazizid/lexer/debug_text.hpp"

namespace zazazizid::ast {
namespace reflect {
namespace {

const char* render_at(const void* base, std::size_t offset) { return static_cast<const char*>(base) + offset; }

// The longest 64-bit values, -9223372036854775808 and 18446744073709551615, take 20 characters
// each, so 24 always suffice and the error code needs no check. to_chars writes no terminator,
// hence the append up to r.ptr.
template <class I>
void append_integer(std::string& o, I v) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  o.append(buf, r.ptr);
}

// Holds a reference to the caller's buffer, so text is appended directly and no subtree builds a
// string of its own. The Ctx carries depth and failure through the whole walk.
struct Render {
  std::string& o;
  Ctx c;

  // Does not test c.failed: after a failure the remaining keys and the closing brace are still
  // written, without values. Such text is only a fragment.
  void fields(const void* v, const TypeInfo& t) {
    o += " { ";
    bool first = true;
    for (const Field& f : t.fields()) {
      if (!first) o += ", ";
      first = false;
      o += f.key;
      o += ": ";
      value(render_at(v, f.offset), *f.type);
    }
    o += " }";
  }

  // Writes the variant name and then the payload in the form its kind calls for; a unit
  // alternative is the bare name.
  void alternative(std::string_view name, const void* alt, const TypeInfo& t) {
    o += name;
    switch (t.kind) {
      case Kind::Unit:
        return;
      case Kind::StructVariant:
        fields(alt, t);
        return;
      case Kind::Newtype:
      case Kind::Tuple: {
        o += '(';
        bool first = true;
        for (const Field& f : t.fields()) {
          if (!first) o += ", ";
          first = false;
          value(render_at(alt, f.offset), *f.type);
        }
        o += ')';
        return;
      }
      // The alternative is an ordinary value here. A record writes its own type name inside the
      // parentheses, giving Variant(Type { .. }), and takes a further depth level.
      default:
        o += '(';
        value(alt, t);
        o += ')';
        return;
    }
  }

  void value(const void* v, const TypeInfo& t) {
    if (c.failed) return;
    switch (t.kind) {
      case Kind::Record: {
        Guard g(c);
        if (!g.ok) return;
        // Written after the Guard check, so a refused record leaves no name behind.
        o += t.name;
        fields(v, t);
        return;
      }
      case Kind::Sum: {
        Guard g(c);
        if (!g.ok) return;
        const std::size_t i = t.index(v);
        alternative(t.alt_names[i], t.alt_get[i](const_cast<void*>(v)), *t.alts[i]);
        return;
      }
      case Kind::Unit:
      case Kind::Newtype:
      case Kind::StructVariant:
      case Kind::Tuple:
        // Not reached (alternatives are rendered through their sum); kept total for safety.
        alternative(t.name, v, t);
        return;
      case Kind::Text:
        append_debug_quoted(o, *static_cast<const std::string*>(v));
        return;
      case Kind::Bool:
        o += *static_cast<const bool*>(v) ? "true" : "false";
        return;
      case Kind::Enum:
        o += t.enum_name(v);
        return;
      case Kind::Signed:
        append_integer(o, read_signed(v, t.size));
        return;
      case Kind::Unsigned:
        append_integer(o, read_unsigned(v, t.size));
        return;
      case Kind::Float:
        append_debug_float(o, *static_cast<const double*>(v));
        return;
      // A box is transparent: a boxed 5 prints as 5, while an optional 5 prints as Some(5).
      case Kind::Box: {
        const void* e = t.get(v);
        if (e != nullptr) value(e, *t.elem);
        else o += "None";
        return;
      }
      case Kind::Optional: {
        const void* e = t.get(v);
        if (e == nullptr) {
          o += "None";
          return;
        }
        o += "Some(";
        value(e, *t.elem);
        o += ')';
        return;
      }
      case Kind::Vector: {
        const std::size_t n = t.count(v);
        const TypeInfo& e = *t.elem;
        const char* data = static_cast<const char*>(t.get(v));
        o += '[';
        // The failure test ends the loop early, but the closing bracket is still appended.
        for (std::size_t i = 0; i < n && !c.failed; ++i) {
          if (i) o += ", ";
          value(data + i * e.size, e);
        }
        o += ']';
        return;
      }
      case Kind::Map: {
        o += '{';
        bool first = true;
        // Context for the callback, which captures nothing. first is passed by pointer so that its
        // change lasts from one entry to the next and the separator precedes all but the first.
        struct Entry {
          Render* r;
          const TypeInfo* elem;
          bool* first;
        } entry{this, t.elem, &first};
        t.each(v, [](void* ctx, const std::string& key, const void* x) {
          auto& en = *static_cast<Entry*>(ctx);
          if (!*en.first) en.r->o += ", ";
          *en.first = false;
          append_debug_quoted(en.r->o, key);
          en.r->o += ": ";
          en.r->value(x, *en.elem);
        }, &entry);
        o += '}';
        return;
      }
    }
  }
};

}  // namespace

// Appends after whatever out already holds. On false, the text written before the failure stays in
// out.
bool render_into(std::string& out, const void* v, const TypeInfo& t) {
  Render r{out, {}};
  r.value(v, t);
  return !r.c.failed;
}

}  // namespace reflect

// The caller owns the buffer, so on error it must discard or truncate the partial text itself.
template <class T>
std::expected<void, TreeError> append_debug_string(std::string& out, const T& node) {
  if (!reflect::render_into(out, &node, reflect::info_of<T>())) return std::unexpected(reflect::depth_error());
  return {};
}

template <class T>
std::expected<std::string, TreeError> debug_string(const T& node) {
  std::string out;
  // A starting capacity to save early reallocations, not a limit on the length.
  out.reserve(256);
  // On error the local buffer is dropped, so the caller of this form never sees partial text.
  if (auto r = append_debug_string(out, node); !r) return std::unexpected(std::move(r.error()));
  return out;
}

// Both templates are defined in this source file, so each type needs both instantiations to be
// usable from elsewhere.
#define ZZ_INSTANTIATE_RENDER(T)                                                \
  template std::expected<std::string, TreeError> debug_string<T>(const T&); \
  template std::expected<void, TreeError> append_debug_string<T>(std::string&, const T&);
ZZ_ALL_TREE_TYPES(ZZ_INSTANTIATE_RENDER)
ZZ_INSTANTIATE_RENDER(std::vector<ProcedureParameter>)
ZZ_INSTANTIATE_RENDER(Document)

}  // namespace zazazizid::ast
