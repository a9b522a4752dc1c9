// The JSON form over the type descriptions: records as objects in field order, sums tagged by
// variant name, absent optionals as null, non-finite floats as null.
//
// Every value is written in place into its slot of the parent: objects and arrays are reserved to
// their final size first, so no subtree is ever copied or moved. (Inserting into an ordered object
// that has to grow copies every member already in it, since its entries have const keys; built
// bottom-up that way the form of a deep tree cost time quadratic in its depth.)
#include <cmath>
#include <string>

#include <nlohmann/json.hpp>

#include "ast/reflect.hpp"
#include "zazazizid/ast/walk.hpp"

namespace zazazizid::ast {
namespace reflect {
namespace {

using Json = nlohmann::ordered_json;

const char* at(const void* base, std::size_t offset) { return static_cast<const char*>(base) + offset; }

struct Writer {
  Ctx c;

  // A fresh empty object in `out`, ready for n members.
  static Json::object_t& object(Json& out, std::size_t n) {
    out = Json::object();
    auto& obj = out.get_ref<Json::object_t&>();
    obj.reserve(n);
    return obj;
  }

  // Appends a member; the caller has reserved room, so earlier members stay where they are.
  static Json& member(Json::object_t& obj, std::string_view key) {
    obj.emplace_back(std::string(key), nullptr);
    return obj.back().second;
  }

  void fields(Json& out, const void* v, const TypeInfo& t) {
    const FieldList fs = t.fields();
    auto& obj = object(out, fs.size());
    for (const Field& f : fs) value(member(obj, f.key), at(v, f.offset), *f.type);
  }

  void alternative(Json& out, std::string_view name, const void* alt, const TypeInfo& t) {
    if (t.kind == Kind::Unit) {
      out = std::string(name);
      return;
    }
    Json& slot = member(object(out, 1), name);
    switch (t.kind) {
      case Kind::Newtype: {
        const Field& f = *t.fields().begin();
        value(slot, at(alt, f.offset), *f.type);
        return;
      }
      case Kind::StructVariant:
        fields(slot, alt, t);
        return;
      case Kind::Tuple: {
        const FieldList fs = t.fields();
        slot = Json::array();
        auto& arr = slot.get_ref<Json::array_t&>();
        arr.reserve(fs.size());
        for (const Field& f : fs) {
          arr.emplace_back();
          value(arr.back(), at(alt, f.offset), *f.type);
        }
        return;
      }
      default:
        value(slot, alt, t);
        return;
    }
  }

  void value(Json& out, const void* v, const TypeInfo& t) {
    if (c.failed) return;
    switch (t.kind) {
      case Kind::Record: {
        Guard g(c);
        if (g.ok) fields(out, v, t);
        return;
      }
      case Kind::Sum: {
        Guard g(c);
        if (!g.ok) return;
        const std::size_t i = t.index(v);
        alternative(out, t.alt_names[i], t.alt_get[i](const_cast<void*>(v)), *t.alts[i]);
        return;
      }
      case Kind::Unit:
      case Kind::Newtype:
      case Kind::StructVariant:
      case Kind::Tuple:
        // Not reached (alternatives are written through their sum); kept total for safety.
        alternative(out, t.name, v, t);
        return;
      case Kind::Text:
        out = *static_cast<const std::string*>(v);
        return;
      case Kind::Bool:
        out = *static_cast<const bool*>(v);
        return;
      case Kind::Enum:
        out = std::string(t.enum_name(v));
        return;
      case Kind::Signed:
        out = read_signed(v, t.size);
        return;
      case Kind::Unsigned:
        out = read_unsigned(v, t.size);
        return;
      case Kind::Float: {
        const double d = *static_cast<const double*>(v);
        if (std::isfinite(d)) out = d;
        else out = nullptr;
        return;
      }
      case Kind::Box:
      case Kind::Optional: {
        const void* e = t.get(v);
        if (e != nullptr) value(out, e, *t.elem);
        else out = nullptr;
        return;
      }
      case Kind::Vector: {
        const std::size_t n = t.count(v);
        const TypeInfo& e = *t.elem;
        const char* data = static_cast<const char*>(t.get(v));
        out = Json::array();
        auto& arr = out.get_ref<Json::array_t&>();
        arr.reserve(n);
        for (std::size_t i = 0; i < n && !c.failed; ++i) {
          arr.emplace_back();
          value(arr.back(), data + i * e.size, e);
        }
        return;
      }
      case Kind::Map: {
        struct Entry {
          Writer* w;
          const TypeInfo* elem;
          Json::object_t* obj;
        } entry{this, t.elem, &object(out, t.count(v))};
        t.each(v, [](void* ctx, const std::string& key, const void* x) {
          auto& en = *static_cast<Entry*>(ctx);
          en.w->value(member(*en.obj, key), x, *en.elem);
        }, &entry);
        return;
      }
    }
  }
};

}  // namespace
}  // namespace reflect

template <class T>
std::expected<nlohmann::ordered_json, TreeError> to_json_value(const T& node) {
  reflect::Writer w;
  nlohmann::ordered_json out;
  w.value(out, &node, reflect::info_of<T>());
  if (w.c.failed) return std::unexpected(reflect::depth_error());
  return out;
}

#define ZZ_INSTANTIATE_JSON(T) \
  template std::expected<nlohmann::ordered_json, TreeError> to_json_value<T>(const T&);
ZZ_ALL_TREE_TYPES(ZZ_INSTANTIATE_JSON)
ZZ_INSTANTIATE_JSON(std::vector<ProcedureParameter>)

}  // namespace zazazizid::ast
