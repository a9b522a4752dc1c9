/*
 * Holds graphs and graph types in memory and carries out create, update, drop, query and list
 * operations on them. init restores an earlier state through restore_provider, which calls load;
 * execute then picks a handler by operation and entity type. Records live in two maps keyed by
 * "schema/name". They have two outside forms: a positional binary one, whose encoders and decoders
 * must handle fields in the same order, and a JSON one for parameters and responses, whose readers
 * stop at the first error.
 */
#include "zazazizid/catalog/providers/graph_metadata.hpp"

#include <fmt/core.h>
#include <fmt/ranges.h>

#include <span>

#include "base/ids.hpp"
#include "base/log.hpp"
#include "record_codec.hpp"
#include "zazazizid/catalog/common.hpp"
#include "zazazizid/storage/storage_manager.hpp"

namespace zazazizid::catalog {

namespace {

constexpr std::string_view kTarget = "vinrow::zazazizid::catalog::providers::graph_metadata";
using namespace codec;

// Order is UUID, name, schema; decode_id reads it back the same way. Graph ids and graph type ids
// share this form.
void encode_id(Encoder& e, const GraphId& id) {
  encode_uuid(e, id.id);
  e.text(id.name);
  e.text(id.schema_name);
}

Decoded<GraphId> decode_id(Decoder& d) {
  ZZ_TRY(uuid, decode_uuid(d));
  ZZ_TRY(name, d.text());
  ZZ_TRY(schema, d.text());
  return GraphId{std::move(uuid), std::move(name), std::move(schema)};
}

// Reads the fields in the order GraphMetadataState::encode writes them. The bytes carry no field
// names, so a field added or moved on one side alone makes the reads after it misinterpret the
// input.
Decoded<Graph> decode_graph(Decoder& d) {
  Graph g;
  ZZ_TRY(id, decode_id(d));
  g.id = std::move(id);
  // The encoder writes this tag as a boolean; the type's id follows only if it is set.
  ZZ_TRY(has_type, d.option_tag());
  if (has_type) {
    ZZ_TRY(type, decode_id(d));
    g.graph_type_id = std::move(type);
  }
  ZZ_TRY(n, d.count());
  for (uint64_t i = 0; i < n; ++i) {
    ZZ_TRY(k, d.text());
    // Starts at depth 1, as read_properties does for JSON, so both routes count property nesting
    // from the same point.
    ZZ_TRY(p, decode_property(d, 1));
    // If a key occurs twice the later value wins.
    g.properties.insert_or_assign(std::move(k), std::move(p));
  }
  ZZ_TRY(created, decode_time(d));
  ZZ_TRY(modified, decode_time(d));
  ZZ_TRY(desc, decode_opt_text(d));
  ZZ_TRY(materialized, d.boolean());
  g.created_at = created;
  g.modified_at = modified;
  g.description = std::move(desc);
  g.is_materialized = materialized;
  return g;
}


// ---- binary form of the catalog's own graph types ----

namespace gm = graph_metadata;

// A presence flag, then the number if there is one: an empty optional writes just the flag.
// decode_opt is the reader.
void encode_opt_u64(Encoder& e, const std::optional<uint64_t>& v) {
  e.boolean(v.has_value());
  if (v) e.u64(*v);
}
void encode_opt_u8(Encoder& e, const std::optional<uint8_t>& v) {
  e.boolean(v.has_value());
  if (v) e.u8(*v);
}

// The kind's position in the enum is what gets stored, so reordering the enum would change the
// meaning of bytes already written. Kinds in the default branch consist of that number alone.
void encode_data_type(Encoder& e, const gm::DataType& d) {
  using K = gm::DataType::Kind;
  e.variant(static_cast<uint32_t>(d.kind));
  switch (d.kind) {
    case K::String:
    case K::Bytes: encode_opt_u64(e, d.max_length); break;
    case K::Decimal: encode_opt_u8(e, d.precision), encode_opt_u8(e, d.scale); break;
    case K::Time:
    case K::DateTime: e.boolean(d.with_timezone); break;
    // The element type comes before the length limit, and decode_data_type reads in that order.
    // at(0) throws if a List was built without its element type, so nothing half-formed is written
    // silently.
    case K::List: encode_data_type(e, d.inner.at(0)), encode_opt_u64(e, d.max_length); break;
    case K::Ref: encode_data_type(e, d.inner.at(0)); break;
    default: break;
  }
}

// Stores the variant's position followed by its content. The cases in decode_value are these same
// positions, so the alternatives cannot be reordered on their own.
void encode_value(Encoder& e, const gm::PropertyValue& v) {
  e.variant(static_cast<uint32_t>(v.value.index()));
  // The empty alternative matches no branch: its position has already been written and says
  // everything.
  std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, bool>) e.boolean(x);
        else if constexpr (std::is_same_v<T, std::string>) e.text(x);
        else if constexpr (std::is_same_v<T, std::vector<uint8_t>>) {
          e.count(x.size());
          for (uint8_t b : x) e.u8(b);
        } else if constexpr (std::is_same_v<T, int64_t>) e.i64(x);
        else if constexpr (std::is_same_v<T, double>) e.f64(x);
        else if constexpr (std::is_same_v<T, gm::PropertyValue::List>) {
          e.count(x.size());
          for (const auto& i : x) encode_value(e, i);
        } else if constexpr (std::is_same_v<T, gm::PropertyValue::Map>) {
          e.count(x.size());
          for (const auto& [k, i] : x) {
            e.text(k);
            encode_value(e, i);
          }
        }
      },
      v.value);
}

// Both the map key and the type's own name are written, because nothing forces them to be equal.
void encode_property_types(Encoder& e, const std::map<std::string, gm::PropertyType>& m) {
  e.count(m.size());
  for (const auto& [k, p] : m) {
    e.text(k);
    e.text(p.name);
    encode_data_type(e, p.data_type);
    e.boolean(p.nullable);
    e.boolean(p.default_value.has_value());
    if (p.default_value) encode_value(e, *p.default_value);
    encode_opt_text(e, p.description);
  }
}

void encode_labels(Encoder& e, const std::vector<std::string>& labels) {
  e.count(labels.size());
  for (const auto& l : labels) e.text(l);
}

// Vertex types come first, then edge types. An edge type has its source and destination between
// the properties and the description, which decode_graph_type has to mirror.
void encode_graph_type(Encoder& e, const gm::GraphType& t) {
  encode_id(e, t.id);
  e.count(t.vertex_types.size());
  for (const auto& [k, v] : t.vertex_types) {
    e.text(k);
    e.text(v.name);
    encode_labels(e, v.labels);
    encode_property_types(e, v.properties);
    encode_opt_text(e, v.description);
  }
  e.count(t.edge_types.size());
  for (const auto& [k, v] : t.edge_types) {
    e.text(k);
    e.text(v.name);
    encode_labels(e, v.labels);
    encode_property_types(e, v.properties);
    encode_opt_text(e, v.source_vertex_type);
    encode_opt_text(e, v.destination_vertex_type);
    encode_opt_text(e, v.description);
  }
  // Times are stored as text, not as numbers, and are read back by decode_time.
  e.text(utc_text(t.created_at));
  e.text(utc_text(t.modified_at));
  encode_opt_text(e, t.description);
}

// The reader runs only if the tag says a value follows, so an absent value consumes nothing beyond
// the tag.
template <class T, class F>
Decoded<std::optional<T>> decode_opt(Decoder& d, F&& read) {
  ZZ_TRY(tag, d.option_tag());
  if (!tag) return std::optional<T>();
  ZZ_TRY(v, read());
  return std::optional<T>(std::move(v));
}

// Recurses for List and Ref. The depth limit keeps damaged or extreme input from exhausting the
// stack; a depth equal to kMaxDepth is still accepted.
Decoded<gm::DataType> decode_data_type(Decoder& d, int depth) {
  using K = gm::DataType::Kind;
  if (depth > kMaxDepth) return std::unexpected(fail("data type nested too deeply"));
  ZZ_TRY(tag, d.u32());
  // Checked before the cast so that t.kind is a real enumerator. Ref is the last one, at 17, so 18
  // is the first number refused.
  if (tag > static_cast<uint32_t>(K::Ref)) return std::unexpected(fail(fmt::format("invalid value: integer `{}`, expected variant index 0 <= i < 18", tag)));
  gm::DataType t;
  t.kind = static_cast<K>(tag);
  auto u64 = [&] { return d.u64(); };
  auto u8 = [&] { return d.u8(); };
  switch (t.kind) {
    case K::String:
    case K::Bytes: {
      ZZ_TRY(m, decode_opt<uint64_t>(d, u64));
      t.max_length = m;
      break;
    }
    case K::Decimal: {
      ZZ_TRY(p, decode_opt<uint8_t>(d, u8));
      ZZ_TRY(s, decode_opt<uint8_t>(d, u8));
      t.precision = p, t.scale = s;
      break;
    }
    case K::Time:
    case K::DateTime: {
      ZZ_TRY(z, d.boolean());
      t.with_timezone = z;
      break;
    }
    case K::List:
    case K::Ref: {
      // A List of Ref of Integer reads the numbers 13, 17 and 3 and then the List's length flag,
      // since the element is complete before the outer type continues.
      ZZ_TRY(inner, decode_data_type(d, depth + 1));
      t.inner.push_back(std::move(inner));
      if (t.kind == K::List) {
        ZZ_TRY(m, decode_opt<uint64_t>(d, u64));
        t.max_length = m;
      }
      break;
    }
    default: break;
  }
  return t;
}

// The counterpart of encode_value. Lists and maps pass depth + 1 to their elements; plain values
// do not recurse.
Decoded<gm::PropertyValue> decode_value(Decoder& d, int depth) {
  if (depth > kMaxDepth) return std::unexpected(fail("property value nested too deeply"));
  ZZ_TRY(tag, d.u32());
  switch (tag) {
    case 0: return gm::PropertyValue{};
    case 1: {
      ZZ_TRY(b, d.boolean());
      return gm::PropertyValue{b};
    }
    case 2: {
      ZZ_TRY(s, d.text());
      return gm::PropertyValue{std::move(s)};
    }
    case 3: {
      ZZ_TRY(n, d.count());
      // Each element takes at least one byte of input, so a larger count cannot be met. Refusing
      // it here avoids collecting bytes for a list that must fail.
      if (n > d.remaining()) return std::unexpected(fail("byte list longer than the input"));
      std::vector<uint8_t> bytes;
      for (uint64_t i = 0; i < n; ++i) {
        ZZ_TRY(b, d.u8());
        bytes.push_back(b);
      }
      return gm::PropertyValue{std::move(bytes)};
    }
    case 4: {
      ZZ_TRY(i, d.i64());
      return gm::PropertyValue{i};
    }
    case 5: {
      ZZ_TRY(f, d.f64());
      return gm::PropertyValue{f};
    }
    case 6: {
      ZZ_TRY(n, d.count());
      gm::PropertyValue::List items;
      for (uint64_t i = 0; i < n; ++i) {
        ZZ_TRY(v, decode_value(d, depth + 1));
        items.push_back(std::move(v));
      }
      return gm::PropertyValue{std::move(items)};
    }
    case 7: {
      ZZ_TRY(n, d.count());
      gm::PropertyValue::Map m;
      for (uint64_t i = 0; i < n; ++i) {
        ZZ_TRY(k, d.text());
        ZZ_TRY(v, decode_value(d, depth + 1));
        // A repeated key keeps its last value.
        m.insert_or_assign(std::move(k), std::move(v));
      }
      return gm::PropertyValue{std::move(m)};
    }
    default:
      return std::unexpected(fail(fmt::format("invalid value: integer `{}`, expected variant index 0 <= i < 8", tag)));
  }
}

// Nesting is counted from 0 again for each property's type and default value, so many properties
// side by side do not use up the depth limit.
Decoded<std::map<std::string, gm::PropertyType>> decode_property_types(Decoder& d) {
  std::map<std::string, gm::PropertyType> out;
  ZZ_TRY(n, d.count());
  for (uint64_t i = 0; i < n; ++i) {
    ZZ_TRY(k, d.text());
    gm::PropertyType p;
    ZZ_TRY(name, d.text());
    ZZ_TRY(type, decode_data_type(d, 0));
    ZZ_TRY(nullable, d.boolean());
    ZZ_TRY(has_default, d.option_tag());
    if (has_default) {
      ZZ_TRY(v, decode_value(d, 0));
      p.default_value = std::move(v);
    }
    ZZ_TRY(desc, decode_opt_text(d));
    p.name = std::move(name);
    p.data_type = std::move(type);
    p.nullable = nullable;
    p.description = std::move(desc);
    out.insert_or_assign(std::move(k), std::move(p));
  }
  return out;
}

Decoded<std::vector<std::string>> decode_labels(Decoder& d) {
  std::vector<std::string> out;
  ZZ_TRY(n, d.count());
  for (uint64_t i = 0; i < n; ++i) {
    ZZ_TRY(l, d.text());
    out.push_back(std::move(l));
  }
  return out;
}

// Any failed read abandons the whole graph type; a partly filled one is not returned.
Decoded<gm::GraphType> decode_graph_type(Decoder& d) {
  gm::GraphType t;
  ZZ_TRY(id, decode_id(d));
  t.id = std::move(id);
  ZZ_TRY(nv, d.count());
  for (uint64_t i = 0; i < nv; ++i) {
    ZZ_TRY(k, d.text());
    gm::VertexType v;
    ZZ_TRY(name, d.text());
    ZZ_TRY(labels, decode_labels(d));
    ZZ_TRY(props, decode_property_types(d));
    ZZ_TRY(desc, decode_opt_text(d));
    // The parts are read into locals first and moved in together, after the last read of this
    // vertex type has succeeded.
    v.name = std::move(name), v.labels = std::move(labels), v.properties = std::move(props), v.description = std::move(desc);
    t.vertex_types.insert_or_assign(std::move(k), std::move(v));
  }
  ZZ_TRY(ne, d.count());
  for (uint64_t i = 0; i < ne; ++i) {
    ZZ_TRY(k, d.text());
    gm::EdgeType e;
    ZZ_TRY(name, d.text());
    ZZ_TRY(labels, decode_labels(d));
    ZZ_TRY(props, decode_property_types(d));
    ZZ_TRY(source, decode_opt_text(d));
    ZZ_TRY(target, decode_opt_text(d));
    ZZ_TRY(desc, decode_opt_text(d));
    e.name = std::move(name), e.labels = std::move(labels), e.properties = std::move(props);
    e.source_vertex_type = std::move(source), e.destination_vertex_type = std::move(target), e.description = std::move(desc);
    t.edge_types.insert_or_assign(std::move(k), std::move(e));
  }
  ZZ_TRY(created, decode_time(d));
  ZZ_TRY(modified, decode_time(d));
  ZZ_TRY(desc, decode_opt_text(d));
  t.created_at = created, t.modified_at = modified, t.description = std::move(desc);
  return t;
}

// Merges into the given map: a property of the same name is replaced, others stay. A property that
// does not parse is skipped without an error, and a missing "properties" object changes nothing.
void read_properties(const Json& params, std::map<std::string, GraphProperty>& into) {
  const Json* props = param_object(params, "properties");
  if (!props) return;
  for (const auto& [k, v] : props->items())
    if (auto p = property_from_json(v, 1)) into.insert_or_assign(k, std::move(*p));
}

CatalogError missing_name() { return CatalogError::invalid_parameters("Missing 'name' parameter"); }

}  // namespace

// Absent optionals are written as null instead of being left out, so the set of members is the
// same for each graph.
Json Graph::to_json() const {
  Json props = Json::object();
  for (const auto& [k, p] : properties) props[k] = p.to_json();
  Json j = Json::object();
  j["id"] = id.to_json();
  j["graph_type_id"] = graph_type_id ? graph_type_id->to_json() : Json(nullptr);
  j["properties"] = std::move(props);
  j["created_at"] = utc_text(created_at);
  j["modified_at"] = utc_text(modified_at);
  j["description"] = description ? Json(*description) : Json(nullptr);
  j["is_materialized"] = is_materialized;
  return j;
}


// ---- the catalog's own graph types ----------------------------------------------------------------

namespace graph_metadata {

namespace {

// Indexed by DataType::Kind when writing, and the position found becomes the Kind when reading.
// The order therefore has to follow the enum, which also supplies the numbers of the binary form.
constexpr std::string_view kDataTypeNames[] = {"Boolean", "String", "Bytes", "Integer", "BigInteger", "SmallInteger", "Float", "Double", "Decimal",
                                               "Date", "Time", "DateTime", "Duration", "List", "Record", "Path", "Graph", "Ref"};
// Same arrangement for PropertyValue: the position is that of the alternative in its variant.
constexpr std::string_view kValueNames[] = {"Null", "Boolean", "String", "Bytes", "Integer", "Float", "List", "Map"};

// Turns a message into a failed result. T has to be named by the caller since the argument does
// not reveal it.
template <class T>
Read<T> bad(std::string text) {
  return std::unexpected(std::move(text));
}

// A record's members by name from an object, or by position (declaration order) from an array.
class Fields {
 public:
  // Keeps a reference, so the JSON must outlive this object. The order of names gives the
  // positions used when the record is an array.
  Fields(const Json& j, std::initializer_list<std::string_view> names) : j_(j), names_(names) {}
  // Callers test this first; get assumes an object or an array.
  bool ok() const { return j_.is_object() || j_.is_array(); }
  // With names {"precision", "scale"} the array [10] gives 10 for precision and null for scale,
  // because a short array leaves its last fields absent.
  const Json* get(std::string_view name) const {
    if (j_.is_object()) {
      auto it = j_.find(std::string(name));
      return it == j_.end() ? nullptr : &*it;
    }
    for (size_t i = 0; i < names_.size(); ++i)
      if (names_[i] == name) return i < j_.size() ? &j_[i] : nullptr;
    return nullptr;
  }
  // Absent and null both read as absent.
  const Json* optional(std::string_view name) const {
    const Json* v = get(name);
    return v && !v->is_null() ? v : nullptr;
  }
  // Complains about a missing field only. A null that is present is returned, and the caller's
  // type check has to deal with it.
  Read<const Json*> required(std::string_view name) const {
    const Json* v = get(name);
    if (!v) return bad<const Json*>(fmt::format("missing field `{}`", name));
    return v;
  }

 private:
  const Json& j_;
  std::vector<std::string_view> names_;
};

// v must not be null; callers pass a pointer they have already checked. The field name serves the
// error message.
Read<std::string> text_of(const Json* v, std::string_view field) {
  if (!v->is_string()) return bad<std::string>(fmt::format("invalid type for field `{}`: expected a string", field));
  return v->get<std::string>();
}

// Three outcomes: empty for an absent or null field, the text for a string, an error for another
// type.
Read<std::optional<std::string>> opt_text(const Fields& f, std::string_view field) {
  const Json* v = f.optional(field);
  if (!v) return std::optional<std::string>();
  auto t = text_of(v, field);
  if (!t) return std::unexpected(t.error());
  return std::optional<std::string>(std::move(*t));
}

template <class U>
Read<std::optional<U>> opt_unsigned(const Fields& f, std::string_view field, uint64_t max) {
  const Json* v = f.optional(field);
  if (!v) return std::optional<U>();
  // A non-negative number may be held as a signed integer in the JSON value, so both
  // representations are accepted. Negative numbers and fractions are refused.
  if (!v->is_number_unsigned() && !(v->is_number_integer() && v->get<int64_t>() >= 0))
    return bad<std::optional<U>>(fmt::format("invalid type for field `{}`: expected an unsigned integer", field));
  const uint64_t n = v->get<uint64_t>();
  // Must precede the narrowing cast: with max 255 the number 256 is an error, where the cast alone
  // would turn it into 0.
  if (n > max) return bad<std::optional<U>>(fmt::format("invalid value for field `{}`: {} is out of range", field, n));
  return std::optional<U>(static_cast<U>(n));
}

// {"Variant": payload} or, for variants without a payload, "Variant".
Read<std::pair<size_t, const Json*>> tagged(const Json& j, std::span<const std::string_view> names, std::string_view what) {
  // Both name and payload point into j, so the returned payload is valid only as long as j is.
  std::string_view name;
  const Json* payload = nullptr;
  if (j.is_string()) {
    name = j.get_ref<const std::string&>();
  } else if (j.is_object() && j.size() == 1) {
    // The size check above guarantees that there is a first member and that it is the sole one.
    name = j.begin().key();
    payload = &j.begin().value();
  } else {
    return bad<std::pair<size_t, const Json*>>(fmt::format("invalid type: expected enum {}", what));
  }
  // The position in names is the result; callers cast it to an enum or switch on it.
  for (size_t i = 0; i < names.size(); ++i)
    if (names[i] == name) return std::pair<size_t, const Json*>{i, payload};
  return bad<std::pair<size_t, const Json*>>(fmt::format("unknown variant `{}` of enum {}", name, what));
}

// One bad property fails the whole map, unlike read_properties, which skips it.
Read<std::map<std::string, PropertyType>> property_types(const Json* v) {
  if (!v->is_object()) return bad<std::map<std::string, PropertyType>>("invalid type for field `properties`: expected a map");
  std::map<std::string, PropertyType> out;
  for (auto it = v->begin(); it != v->end(); ++it) {
    auto p = PropertyType::from_json(it.value());
    if (!p) return std::unexpected(p.error());
    out.insert_or_assign(it.key(), std::move(*p));
  }
  return out;
}

// Keeps order and duplicates. A single element that is not a string fails the list.
Read<std::vector<std::string>> labels_of(const Json* v) {
  if (!v->is_array()) return bad<std::vector<std::string>>("invalid type for field `labels`: expected a sequence");
  std::vector<std::string> out;
  for (const Json& e : *v) {
    if (!e.is_string()) return bad<std::vector<std::string>>("invalid type for field `labels`: expected strings");
    out.push_back(e.get<std::string>());
  }
  return out;
}

Json opt_json(const std::optional<std::string>& s) { return s ? Json(*s) : Json(nullptr); }

Json property_types_json(const std::map<std::string, PropertyType>& m) {
  Json o = Json::object();
  for (const auto& [k, p] : m) o[k] = p.to_json();
  return o;
}

}  // namespace

// Kinds without fields become a plain string such as "Integer". Others become an object with one
// member, such as {"Decimal": {"precision": 10, "scale": 2}}, with null for an unset limit.
Json DataType::to_json() const {
  const std::string name(kDataTypeNames[static_cast<size_t>(kind)]);
  auto opt = [](const auto& v) { return v ? Json(*v) : Json(nullptr); };
  Json fields;
  switch (kind) {
    case Kind::String:
    case Kind::Bytes: fields = Json{{"max_length", opt(max_length)}}; break;
    case Kind::Decimal: fields = Json{{"precision", opt(precision)}, {"scale", opt(scale)}}; break;
    case Kind::Time:
    case Kind::DateTime: fields = Json{{"with_timezone", with_timezone}}; break;
    case Kind::List: fields = Json{{"element_type", inner.at(0).to_json()}, {"max_length", opt(max_length)}}; break;
    case Kind::Ref: fields = Json{{"target_type", inner.at(0).to_json()}}; break;
    default: return name;
  }
  return Json{{name, std::move(fields)}};
}

// Reads what to_json writes, and also accepts the fields as an array in declaration order. The
// depth check bounds the recursion through element and target types.
Read<DataType> DataType::from_json(const Json& j, int depth) {
  if (depth > codec::kMaxDepth) return bad<DataType>("data type nested too deeply");
  auto t = tagged(j, kDataTypeNames, "DataType");
  if (!t) return std::unexpected(t.error());
  DataType d;
  d.kind = static_cast<Kind>(t->first);
  // Has to name the kinds that to_json gives fields to. A kind in one place but not the other
  // would not survive a round trip.
  const bool has_fields = d.kind == Kind::String || d.kind == Kind::Bytes || d.kind == Kind::Decimal || d.kind == Kind::Time ||
                          d.kind == Kind::DateTime || d.kind == Kind::List || d.kind == Kind::Ref;
  const Json* payload = t->second;
  if (!has_fields) {
    // {"Integer": null} reads the same as "Integer", while {"Integer": 5} is refused.
    if (payload && !payload->is_null()) return bad<DataType>(fmt::format("invalid type: unit variant DataType::{} takes no value", kDataTypeNames[t->first]));
    return d;
  }
  // The plain string "String" is refused because its fields are expected; {"String": {}} is
  // accepted and has no length limit.
  if (!payload) return bad<DataType>(fmt::format("invalid type: struct variant DataType::{} needs its fields", kDataTypeNames[t->first]));
  switch (d.kind) {
    case Kind::String:
    case Kind::Bytes: {
      Fields f(*payload, {"max_length"});
      if (!f.ok()) return bad<DataType>("invalid type: expected the fields of a data type");
      auto m = opt_unsigned<uint64_t>(f, "max_length", UINT64_MAX);
      if (!m) return std::unexpected(m.error());
      d.max_length = *m;
      return d;
    }
    case Kind::Decimal: {
      Fields f(*payload, {"precision", "scale"});
      if (!f.ok()) return bad<DataType>("invalid type: expected the fields of a data type");
      // 255 is the largest value the eight-bit field can hold, so a precision of 300 is reported
      // instead of being cut down.
      auto p = opt_unsigned<uint8_t>(f, "precision", 255);
      if (!p) return std::unexpected(p.error());
      auto s = opt_unsigned<uint8_t>(f, "scale", 255);
      if (!s) return std::unexpected(s.error());
      d.precision = *p, d.scale = *s;
      return d;
    }
    case Kind::Time:
    case Kind::DateTime: {
      Fields f(*payload, {"with_timezone"});
      if (!f.ok()) return bad<DataType>("invalid type: expected the fields of a data type");
      auto v = f.required("with_timezone");
      if (!v) return std::unexpected(v.error());
      if (!(*v)->is_boolean()) return bad<DataType>("invalid type for field `with_timezone`: expected a boolean");
      d.with_timezone = (*v)->get<bool>();
      return d;
    }
    default: {  // List, Ref
      // List and Ref share this branch: both need one nested type under their own field name, and
      // List may add a length limit.
      const bool list = d.kind == Kind::List;
      Fields f(*payload, list ? std::initializer_list<std::string_view>{"element_type", "max_length"} : std::initializer_list<std::string_view>{"target_type"});
      if (!f.ok()) return bad<DataType>("invalid type: expected the fields of a data type");
      auto v = f.required(list ? "element_type" : "target_type");
      if (!v) return std::unexpected(v.error());
      // Going one level deeper here is what makes the depth check above take effect.
      auto inner = DataType::from_json(**v, depth + 1);
      if (!inner) return std::unexpected(inner.error());
      d.inner.push_back(std::move(*inner));
      if (list) {
        auto m = opt_unsigned<uint64_t>(f, "max_length", UINT64_MAX);
        if (!m) return std::unexpected(m.error());
        d.max_length = *m;
      }
      return d;
    }
  }
}

// The empty value becomes the string "Null", other values an object with one member such as
// {"Integer": 5}. Naming the alternative keeps an Integer 2 and a Float 2 apart when read back.
Json PropertyValue::to_json() const {
  const std::string name(kValueNames[value.index()]);
  return std::visit(
      [&](const auto& v) -> Json {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          return name;
        } else if constexpr (std::is_same_v<T, List>) {
          Json a = Json::array();
          for (const auto& e : v) a.push_back(e.to_json());
          return Json{{name, std::move(a)}};
        } else if constexpr (std::is_same_v<T, Map>) {
          Json o = Json::object();
          for (const auto& [k, e] : v) o[k] = e.to_json();
          return Json{{name, std::move(o)}};
        } else {
          // Booleans, strings, bytes and both number types end up here; bytes become an array of
          // numbers, which is the form from_json expects.
          return Json{{name, Json(v)}};
        }
      },
      value);
}

// The switch follows the positions in kValueNames. An error inside a list or map is passed up and
// fails the whole value.
Read<PropertyValue> PropertyValue::from_json(const Json& j, int depth) {
  if (depth > codec::kMaxDepth) return bad<PropertyValue>("property value nested too deeply");
  auto t = tagged(j, kValueNames, "PropertyValue");
  if (!t) return std::unexpected(t.error());
  const Json* v = t->second;
  const std::string_view name = kValueNames[t->first];
  auto wrong = [&] { return bad<PropertyValue>(fmt::format("invalid type: bad value for variant PropertyValue::{}", name)); };
  switch (t->first) {
    case 0:
      // Accepts both "Null" and {"Null": null}.
      if (v && !v->is_null()) return wrong();
      return PropertyValue{};
    case 1:
      if (!v || !v->is_boolean()) return wrong();
      return PropertyValue{v->get<bool>()};
    case 2:
      if (!v || !v->is_string()) return wrong();
      return PropertyValue{v->get<std::string>()};
    case 3: {
      if (!v || !v->is_array()) return wrong();
      std::vector<uint8_t> bytes;
      for (const Json& b : *v) {
        // One element outside 0 to 255, or one that is no unsigned integer, fails the whole byte
        // list; nothing is cut down to eight bits.
        if (!b.is_number_unsigned() || b.get<uint64_t>() > 255) return wrong();
        bytes.push_back(static_cast<uint8_t>(b.get<uint64_t>()));
      }
      return PropertyValue{std::move(bytes)};
    }
    case 4:
      // An unsigned number above INT64_MAX would turn negative on conversion, so
      // 9223372036854775808 is refused while 9223372036854775807 passes.
      if (!v || !v->is_number_integer() || (v->is_number_unsigned() && v->get<uint64_t>() > static_cast<uint64_t>(INT64_MAX))) return wrong();
      return PropertyValue{v->get<int64_t>()};
    case 5:
      // Integers are welcome here: {"Float": 2} gives 2.0. The reverse, {"Integer": 2.0}, fails
      // the check in the case above.
      if (!v || !v->is_number()) return wrong();
      return PropertyValue{v->get<double>()};
    case 6: {
      if (!v || !v->is_array()) return wrong();
      List items;
      for (const Json& e : *v) {
        // List elements and map values carry their own variant names, so {"List": [{"Integer": 1},
        // "Null"]} is valid and {"List": [1]} is not.
        auto p = from_json(e, depth + 1);
        if (!p) return p;
        items.push_back(std::move(*p));
      }
      return PropertyValue{std::move(items)};
    }
    default: {
      if (!v || !v->is_object()) return wrong();
      Map m;
      for (auto it = v->begin(); it != v->end(); ++it) {
        auto p = from_json(it.value(), depth + 1);
        if (!p) return p;
        m.insert_or_assign(it.key(), std::move(*p));
      }
      return PropertyValue{std::move(m)};
    }
  }
}

Json PropertyType::to_json() const {
  Json j = Json::object();
  j["name"] = name;
  j["data_type"] = data_type.to_json();
  j["nullable"] = nullable;
  j["default_value"] = default_value ? default_value->to_json() : Json(nullptr);
  j["description"] = opt_json(description);
  return j;
}

// name, data_type and nullable must be present; default_value and description may be missing or
// null.
Read<PropertyType> PropertyType::from_json(const Json& j) {
  Fields f(j, {"name", "data_type", "nullable", "default_value", "description"});
  if (!f.ok()) return bad<PropertyType>("invalid type: expected struct PropertyType");
  PropertyType p;
  auto name = f.required("name");
  if (!name) return std::unexpected(name.error());
  auto text = text_of(*name, "name");
  if (!text) return std::unexpected(text.error());
  p.name = std::move(*text);
  auto type = f.required("data_type");
  if (!type) return std::unexpected(type.error());
  auto dt = DataType::from_json(**type);
  if (!dt) return std::unexpected(dt.error());
  p.data_type = std::move(*dt);
  auto nullable = f.required("nullable");
  if (!nullable) return std::unexpected(nullable.error());
  if (!(*nullable)->is_boolean()) return bad<PropertyType>("invalid type for field `nullable`: expected a boolean");
  p.nullable = (*nullable)->get<bool>();
  // JSON null means that there is no default. A default that is itself the empty value is written
  // as the string "Null", so the two cases stay apart.
  if (const Json* d = f.optional("default_value")) {
    auto v = PropertyValue::from_json(*d);
    if (!v) return std::unexpected(v.error());
    p.default_value = std::move(*v);
  }
  auto desc = opt_text(f, "description");
  if (!desc) return std::unexpected(desc.error());
  p.description = std::move(*desc);
  return p;
}

namespace {

// The members vertex and edge types share: name, labels, properties.
template <class T>
std::optional<std::string> read_common(const Fields& f, T& out) {
  // Checks that the three fields exist before looking at any of them. The required calls below can
  // therefore be dereferenced without another test, and a missing field is reported ahead of a
  // wrong type.
  for (std::string_view field : {"name", "labels", "properties"})
    if (auto v = f.required(field); !v) return v.error();
  auto name = text_of(*f.required("name"), "name");
  if (!name) return name.error();
  auto labels = labels_of(*f.required("labels"));
  if (!labels) return labels.error();
  auto props = property_types(*f.required("properties"));
  if (!props) return props.error();
  // out is filled after all three parts have parsed, so a failure leaves it as it was. An empty
  // return value means success.
  out.name = std::move(*name);
  out.labels = std::move(*labels);
  out.properties = std::move(*props);
  return std::nullopt;
}

}  // namespace

Json VertexType::to_json() const {
  Json j = Json::object();
  j["name"] = name;
  j["labels"] = labels;
  j["properties"] = property_types_json(properties);
  j["description"] = opt_json(description);
  return j;
}

// Members of an object that are not named here are ignored. add_type depends on that, as it passes
// its whole parameter object, "graph_type" included.
Read<VertexType> VertexType::from_json(const Json& j) {
  Fields f(j, {"name", "labels", "properties", "description"});
  if (!f.ok()) return bad<VertexType>("invalid type: expected struct VertexType");
  VertexType v;
  if (auto e = read_common(f, v)) return bad<VertexType>(*e);
  auto desc = opt_text(f, "description");
  if (!desc) return std::unexpected(desc.error());
  v.description = std::move(*desc);
  return v;
}

Json EdgeType::to_json() const {
  Json j = Json::object();
  j["name"] = name;
  j["labels"] = labels;
  j["properties"] = property_types_json(properties);
  j["source_vertex_type"] = opt_json(source_vertex_type);
  j["destination_vertex_type"] = opt_json(destination_vertex_type);
  j["description"] = opt_json(description);
  return j;
}

Read<EdgeType> EdgeType::from_json(const Json& j) {
  Fields f(j, {"name", "labels", "properties", "source_vertex_type", "destination_vertex_type", "description"});
  if (!f.ok()) return bad<EdgeType>("invalid type: expected struct EdgeType");
  EdgeType e;
  if (auto err = read_common(f, e)) return bad<EdgeType>(*err);
  // Pairs each optional text field with the member it fills. The pointers refer to e, which is
  // still in scope when they are written through.
  for (auto [field, into] : {std::pair{"source_vertex_type", &e.source_vertex_type}, std::pair{"destination_vertex_type", &e.destination_vertex_type},
                             std::pair{"description", &e.description}}) {
    auto t = opt_text(f, field);
    if (!t) return std::unexpected(t.error());
    *into = std::move(*t);
  }
  return e;
}

// The map keys are repeated as member names, while the type inside keeps its own name.
Json GraphType::to_json() const {
  Json vertices = Json::object();
  for (const auto& [k, v] : vertex_types) vertices[k] = v.to_json();
  Json edges = Json::object();
  for (const auto& [k, e] : edge_types) edges[k] = e.to_json();
  Json j = Json::object();
  j["id"] = id.to_json();
  j["vertex_types"] = std::move(vertices);
  j["edge_types"] = std::move(edges);
  j["created_at"] = utc_text(created_at);
  j["modified_at"] = utc_text(modified_at);
  j["description"] = opt_json(description);
  return j;
}

}  // namespace graph_metadata

// Writes the graphs and then the graph types, each section led by its count. The map key is stored
// next to the id so that decode can restore the maps without rebuilding keys.
std::string GraphMetadataState::encode() const {
  std::string out;
  Encoder e(out);
  e.count(graphs.size());
  for (const auto& [key, g] : graphs) {
    e.text(key);
    encode_id(e, g.id);
    e.boolean(g.graph_type_id.has_value());
    if (g.graph_type_id) encode_id(e, *g.graph_type_id);
    e.count(g.properties.size());
    for (const auto& [k, p] : g.properties) {
      e.text(k);
      encode_property(e, p);
    }
    e.text(utc_text(g.created_at));
    e.text(utc_text(g.modified_at));
    encode_opt_text(e, g.description);
    e.boolean(g.is_materialized);
  }
  e.count(graph_types.size());
  for (const auto& [key, t] : graph_types) {
    e.text(key);
    encode_graph_type(e, t);
  }
  return out;
}

// Rebuilds both maps into a fresh state and returns it after the last read has succeeded, so
// callers do not see a partial catalog.
Decoded<GraphMetadataState> GraphMetadataState::decode(std::string_view bytes) {
  Decoder d(bytes);
  GraphMetadataState st;
  ZZ_TRY(n, d.count());
  for (uint64_t i = 0; i < n; ++i) {
    ZZ_TRY(key, d.text());
    ZZ_TRY(g, decode_graph(d));
    st.graphs.insert_or_assign(std::move(key), std::move(g));
  }
  ZZ_TRY(types, d.count());
  for (uint64_t i = 0; i < types; ++i) {
    ZZ_TRY(key, d.text());
    ZZ_TRY(t, decode_graph_type(d));
    st.graph_types.insert_or_assign(std::move(key), std::move(t));
  }
  return st;
}

// ---- provider -----------------------------------------------------------------------------------

CatalogResult<void> GraphMetadataCatalog::init(std::shared_ptr<storage::StorageManager> storage) {
  storage_ = std::move(storage);
  // Without storage the catalog works from memory alone, and that counts as success.
  if (!storage_) return {};
  // A failed restore is no error for the caller: restore_provider logs it, and the catalog starts
  // with the state it already has.
  if (restore_provider(*this, *storage_, "graph_metadata", kTarget, "graph metadata"))
    base::log::info(kTarget, "Graph metadata catalog loaded from storage with {} graphs, {} graph types", state_.graphs.size(), state_.graph_types.size());
  return {};
}

// Decodes into a separate state and swaps it in at the end. Bytes that fail to decode leave state_
// untouched, which restore_provider needs in order to continue with defaults.
CatalogResult<void> GraphMetadataCatalog::load(std::string_view bytes) {
  auto st = GraphMetadataState::decode(bytes);
  if (!st) return std::unexpected(CatalogError::deserialization(st.error().message));
  state_ = std::move(*st);
  return {};
}

CatalogSchema GraphMetadataCatalog::schema() const {
  return {"graph_metadata", "1.0.0", {"graph", "graph_type", "vertex_type", "edge_type"}, supported_operations()};
}

std::vector<std::string> GraphMetadataCatalog::supported_operations() const {
  return {"create_graph", "create_graph_type", "add_vertex_type", "add_edge_type", "drop_graph", "drop_graph_type",
          "get_graph", "get_graph_type", "list_graphs", "list_graph_types", "update_graph", "query_by_schema"};
}

// Tries name as a full key first, then as a bare graph name in whatever schema comes first in the
// map. If two schemas have a graph of that name, the full "schema/name" form is needed to choose.
// key, if given, receives the map key.
const Graph* GraphMetadataCatalog::find(const std::string& name, std::string* key) const {
  if (auto it = state_.graphs.find(name); it != state_.graphs.end()) {
    if (key) *key = it->first;
    return &it->second;
  }
  for (const auto& [k, g] : state_.graphs)
    if (g.id.name == name) {
      if (key) *key = k;
      return &g;
    }
  return nullptr;
}

// Routes by operation, then by entity type. A combination without a handler yields
// UnsupportedResponse inside a successful result, not an error, so callers have to look at the
// response type.
CatalogResult<CatalogResponse> GraphMetadataCatalog::execute(CatalogOperation op) {
  if (auto* c = std::get_if<CreateOp>(&op)) {
    if (c->entity_type == EntityType::Graph) return create_graph(*c);
    if (c->entity_type == EntityType::GraphType) return create_graph_type(*c);
    if (c->entity_type == EntityType::VertexType || c->entity_type == EntityType::EdgeType) return add_type(*c);
    return UnsupportedResponse{};
  }
  if (auto* d = std::get_if<DropOp>(&op)) {
    if (d->entity_type == EntityType::Graph) return drop_graph(*d);
    if (d->entity_type == EntityType::GraphType) return drop_graph_type(*d);
    return UnsupportedResponse{};
  }
  if (auto* u = std::get_if<UpdateOp>(&op)) {
    if (u->entity_type == EntityType::Graph) return update_graph(*u);
    return UnsupportedResponse{};
  }
  if (auto* q = std::get_if<QueryOp>(&op)) return query(*q);
  // The remaining alternative is taken to be ListOp; std::get throws if another one is ever added
  // without a branch above.
  return list(std::get<ListOp>(op));
}

// Serves GetGraph and lists. Other queries, GetGraphType among them, go to the base class, which
// answers with a not-supported error even though execute can handle them.
CatalogResult<CatalogResponse> GraphMetadataCatalog::execute_read_only(CatalogOperation op) const {
  if (auto* q = std::get_if<QueryOp>(&op); q && q->query_type == QueryType::GetGraph) return query(*q);
  if (auto* l = std::get_if<ListOp>(&op)) return list(*l);
  return CatalogProvider::execute_read_only(std::move(op));
}

// Stores the graph under "schema/name", with schema "default" if none is given: the name "g1"
// alone becomes "default/g1". The same name may exist in several schemas.
CatalogResult<CatalogResponse> GraphMetadataCatalog::create_graph(const CreateOp& op) {
  const std::string schema = param_text(op.params, "schema_name").value_or("default");
  std::string key = fmt::format("{}/{}", schema, op.name);
  // A duplicate is answered with an ErrorResponse in a successful result, whereas
  // create_graph_type returns a failed result. Callers must check for both.
  if (state_.graphs.contains(key)) return ErrorResponse{"Already exists"};
  Graph g;
  g.id = GraphId{base::uuid_v4(), op.name, schema};
  // The type is recorded by name and schema with a new UUID, and is not looked up among the stored
  // graph types.
  if (auto type = param_text(op.params, "graph_type")) g.graph_type_id = GraphTypeId{base::uuid_v4(), *type, schema};
  // One clock reading for both fields, so a new graph has equal creation and modification times.
  g.created_at = g.modified_at = now_utc();
  g.description = param_text(op.params, "description");
  g.is_materialized = param_bool(op.params, "is_materialized").value_or(true);
  read_properties(op.params, g.properties);
  state_.graphs.emplace(std::move(key), std::move(g));
  return success(Json{{"message", fmt::format("Graph '{}' created", op.name)}});
}


// Builds the type from the optional "vertex_types" and "edge_types" objects. Entries that do not
// parse are left out without an error, in contrast to add_type, which reports them.
CatalogResult<CatalogResponse> GraphMetadataCatalog::create_graph_type(const CreateOp& op) {
  const std::string schema = param_text(op.params, "schema_name").value_or("default");
  gm::GraphType t;
  t.id = GraphTypeId{base::uuid_v4(), op.name, schema};
  t.created_at = t.modified_at = now_utc();
  t.description = param_text(op.params, "description");
  if (const Json* v = param_object(op.params, "vertex_types"))
    for (auto it = v->begin(); it != v->end(); ++it)
      if (auto r = gm::VertexType::from_json(it.value())) t.vertex_types.insert_or_assign(it.key(), std::move(*r));
  if (const Json* e = param_object(op.params, "edge_types"))
    for (auto it = e->begin(); it != e->end(); ++it)
      if (auto r = gm::EdgeType::from_json(it.value())) t.edge_types.insert_or_assign(it.key(), std::move(*r));
  std::string key = fmt::format("{}/{}", schema, op.name);
  // Checked before the insert, since emplace would keep the old type and drop the new one without
  // a word.
  if (state_.graph_types.contains(key)) return std::unexpected(CatalogError::duplicate_entry(fmt::format("Graph type '{}' already exists", key)));
  state_.graph_types.emplace(std::move(key), std::move(t));
  return success(Json{{"message", fmt::format("Graph type '{}' created", op.name)}});
}

// Adds one vertex or edge type to an existing graph type. The definition is parsed before the
// graph type is looked up, so a bad one fails without changing anything.
CatalogResult<CatalogResponse> GraphMetadataCatalog::add_type(const CreateOp& op) {
  const bool vertex = op.entity_type == EntityType::VertexType;
  auto type_name = param_text(op.params, "graph_type");
  if (!type_name) return std::unexpected(CatalogError::invalid_parameters("Missing 'graph_type' parameter"));
  std::optional<gm::VertexType> v;
  std::optional<gm::EdgeType> e;
  if (vertex) {
    // The operation's parameters are themselves the definition: name, labels and properties sit
    // beside "graph_type" in one object.
    auto r = gm::VertexType::from_json(op.params);
    if (!r) return std::unexpected(CatalogError::invalid_parameters(r.error()));
    v = std::move(*r);
  } else {
    auto r = gm::EdgeType::from_json(op.params);
    if (!r) return std::unexpected(CatalogError::invalid_parameters(r.error()));
    e = std::move(*r);
  }
  // Full key first, then the bare name in the first schema that has it.
  auto it = state_.graph_types.find(*type_name);
  if (it == state_.graph_types.end())
    for (it = state_.graph_types.begin(); it != state_.graph_types.end(); ++it) {
      // For the key "default/Social" the slash is at 7, so the part from 8, "Social", is compared.
      // A key without a slash is compared whole.
      const size_t slash = it->first.rfind('/');
      if (std::string_view(it->first).substr(slash == std::string::npos ? 0 : slash + 1) == *type_name) break;
    }
  if (it == state_.graph_types.end()) return std::unexpected(CatalogError::not_found(fmt::format("Graph type '{}' not found", *type_name)));
  // Filed under the name in the definition; an existing type of that name is replaced.
  if (vertex) it->second.vertex_types.insert_or_assign(v->name, std::move(*v));
  else it->second.edge_types.insert_or_assign(e->name, std::move(*e));
  it->second.modified_at = now_utc();
  // The format string is chosen at run time, so fmt cannot check it while compiling and has to be
  // told so with fmt::runtime.
  return success(Json{{"message", fmt::format(fmt::runtime(vertex ? "Vertex type '{}' added to graph type '{}'" : "Edge type '{}' added to graph type '{}'"),
                                              op.name, *type_name)}});
}

// Without cascade, a type that graphs still refer to is kept and the error lists their keys. With
// cascade that check is skipped.
CatalogResult<CatalogResponse> GraphMetadataCatalog::drop_graph_type(const DropOp& op) {
  if (!op.cascade) {
    // Graphs are matched by type name because create_graph gives each reference a UUID of its own,
    // which would not match the stored type's.
    std::vector<std::string> users;
    for (const auto& [k, g] : state_.graphs)
      if (g.graph_type_id && g.graph_type_id->name == op.name) users.push_back(k);
    if (!users.empty())
      return std::unexpected(CatalogError::invalid_operation(fmt::format("Cannot drop graph type '{}': used by graphs: {}", op.name, users)));
  }
  auto it = state_.graph_types.find(op.name);
  if (it == state_.graph_types.end()) {
    // The slash in front makes the whole last part match: "/web" fits "default/web" but not
    // "default/myweb".
    const std::string suffix = "/" + op.name;
    for (it = state_.graph_types.begin(); it != state_.graph_types.end(); ++it)
      if (it->first.ends_with(suffix)) break;
  }
  if (it == state_.graph_types.end()) return std::unexpected(CatalogError::not_found(fmt::format("Graph type '{}' not found", op.name)));
  // Taken before the erase, which destroys the record; the caller gets the removed definition
  // back.
  Json removed = it->second.to_json();
  state_.graph_types.erase(it);
  return success(std::move(removed));
}

// Accepts a full key or a bare name; a bare name removes the first match in map order, and no more
// than one graph. The response holds the removed graph.
CatalogResult<CatalogResponse> GraphMetadataCatalog::drop_graph(const DropOp& op) {
  auto it = state_.graphs.find(op.name);
  if (it == state_.graphs.end()) {
    const std::string suffix = "/" + op.name;
    for (it = state_.graphs.begin(); it != state_.graphs.end(); ++it)
      if (it->first.size() >= suffix.size() && it->first.ends_with(suffix)) break;
  }
  if (it == state_.graphs.end()) return std::unexpected(CatalogError::not_found(fmt::format("Graph '{}' not found", op.name)));
  Json removed = it->second.to_json();
  state_.graphs.erase(it);
  return success(std::move(removed));
}

// Changes just the fields that are present with the right type. A null description counts as
// absent, so it leaves the old text in place.
CatalogResult<CatalogResponse> GraphMetadataCatalog::update_graph(const UpdateOp& op) {
  std::string key;
  // find is const and returns a read-only pointer, so it is used here to resolve the key, and the
  // graph is then fetched again for writing.
  if (!find(op.name, &key)) return std::unexpected(CatalogError::not_found(fmt::format("Graph '{}' not found", op.name)));
  Graph& g = state_.graphs.at(key);
  if (auto d = param_text(op.updates, "description")) g.description = std::move(d);
  if (auto m = param_bool(op.updates, "is_materialized")) g.is_materialized = *m;
  // Properties are merged, not replaced: those the update does not mention remain.
  read_properties(op.updates, g.properties);
  // Set even if none of the recognised fields was in the update.
  g.modified_at = now_utc();
  return success(Json{{"message", fmt::format("Graph '{}' updated", op.name)}});
}

// Shared by execute and execute_read_only, hence const. A missing parameter or record is an error,
// an unknown query type an UnsupportedResponse.
CatalogResult<CatalogResponse> GraphMetadataCatalog::query(const QueryOp& op) const {
  switch (op.query_type) {
    case QueryType::GetGraph: {
      auto name = param_text(op.params, "name");
      if (!name) return std::unexpected(missing_name());
      // With a schema named, only that schema's record answers: a same-named graph elsewhere must
      // not stand in for it.
      const Graph* g = nullptr;
      if (auto schema = param_text(op.params, "schema_name")) {
        // A name with a slash is taken as a full key, otherwise the schema is put in front: "g1"
        // in "sales" looks up "sales/g1".
        auto it = state_.graphs.find(name->find('/') == std::string::npos ? fmt::format("{}/{}", *schema, *name) : *name);
        // The schema is checked again because a full key may name another one: "hr/g1" asked for
        // in "sales" is reported as not found.
        if (it != state_.graphs.end() && it->second.id.schema_name == *schema) g = &it->second;
      } else {
        g = find(*name);
      }
      if (!g) return std::unexpected(CatalogError::not_found(fmt::format("Graph '{}' not found", *name)));
      return QueryResponse{g->to_json()};
    }
    case QueryType::GetGraphType: {
      auto name = param_text(op.params, "name");
      if (!name) return std::unexpected(missing_name());
      // The full key wins; failing that, the first type with this bare name is returned, whatever
      // its schema.
      if (auto it = state_.graph_types.find(*name); it != state_.graph_types.end()) return QueryResponse{it->second.to_json()};
      for (const auto& [k, t] : state_.graph_types)
        if (t.id.name == *name) return QueryResponse{t.to_json()};
      return std::unexpected(CatalogError::not_found(fmt::format("Graph type '{}' not found", *name)));
    }
    // A schema is mandatory here, while list treats it as an optional filter. No match gives an
    // empty array, not an error.
    case QueryType::List: {
      auto schema = param_text(op.params, "schema_name");
      if (!schema) return std::unexpected(CatalogError::invalid_parameters("Missing 'schema_name' parameter"));
      // Graphs are listed unless "entity_type" asks for "graph_type"; another kind is unsupported.
      const std::string kind = param_text(op.params, "entity_type").value_or("graph");
      if (kind == "graph_type") {
        Json out = Json::array();
        for (const auto& [k, t] : state_.graph_types)
          if (t.id.schema_name == *schema) out.push_back(t.to_json());
        return QueryResponse{std::move(out)};
      }
      if (kind != "graph") return UnsupportedResponse{};
      Json out = Json::array();
      for (const auto& [k, g] : state_.graphs)
        if (g.id.schema_name == *schema) out.push_back(g.to_json());
      return QueryResponse{std::move(out)};
    }
    default:
      return UnsupportedResponse{};
  }
}

// Without filters, or without a text "schema_name" in them, the records of all schemas are
// returned.
CatalogResult<CatalogResponse> GraphMetadataCatalog::list(const ListOp& op) const {
  std::optional<std::string> schema = op.filters ? param_text(*op.filters, "schema_name") : std::nullopt;
  ListResponse out;
  if (op.entity_type == EntityType::GraphType) {
    for (const auto& [k, t] : state_.graph_types)
      if (!schema || t.id.schema_name == *schema) out.items.push_back(t.to_json());
    return out;
  }
  // Vertex and edge types are stored inside their graph type and have no listing of their own.
  if (op.entity_type != EntityType::Graph) return UnsupportedResponse{};
  for (const auto& [k, g] : state_.graphs)
    if (!schema || g.id.schema_name == *schema) out.items.push_back(g.to_json());
  return out;
}

}  // namespace zazazizid::catalog
