/*
 * Converts the schema model to and from JSON and checks JSON values against declared data types.
 * Text is parsed into a tree of nodes, and each type's read() walks its own node, calling the
 * read() of nested types and handing the first error back up with its position. Enumerations are
 * written as a bare name or as an object with one key, and the name tables below tie those names
 * to the enum values. The to_json() methods write the shape that the matching read() expects, so a
 * field must be changed on both sides together.
 */
#include "zazazizid/schema/types.hpp"

#include <fmt/core.h>

#include <array>
#include <span>
#include <unordered_map>

#include "base/text.hpp"
#include "zazazizid/ast/ast.hpp"
#include "zazazizid/catalog/common.hpp"

namespace zazazizid::schema {

namespace json = base::json;
using json::custom_error;
using json::invalid_type;
using json::Node;
using json::StructReader;

namespace {

// Positions must match DataType::Kind, since kind_name() indexes this table and read() casts the
// index back to the enum. Names up to "Bytes" (index 14) take no payload; those from "Array" (15)
// on need one.
constexpr std::string_view kDataTypeNames[] = {"String", "Integer", "BigInt", "Float", "Double", "Boolean", "Date", "Time",
                                               "DateTime", "Timestamp", "Duration", "UUID", "Text", "Json", "Bytes", "Array",
                                               "Map", "Set", "List", "Vector", "Enum", "Reference"};
// Same order as Constraint::Kind. Constraint::read() relies on the first three, up to
// "PrimaryKey", being the ones without a payload.
constexpr std::string_view kConstraintNames[] = {"NotNull", "Unique", "PrimaryKey", "ForeignKey", "Check", "MinLength",
                                                 "MaxLength", "MinValue", "MaxValue", "Pattern", "In"};
// This table and the ones below are also matched to their enums by position, so inserting a name
// in the middle without doing the same in the enum changes the meaning of the values after it.
constexpr std::string_view kActionNames[] = {"Cascade", "SetNull", "SetDefault", "Restrict", "NoAction"};
constexpr std::string_view kSeverityNames[] = {"Info", "Warning", "Error"};
constexpr std::string_view kLevelNames[] = {"FullyCompatible", "BackwardCompatible", "ForwardCompatible", "Breaking"};
constexpr std::string_view kModeNames[] = {"Strict", "Advisory", "Disabled"};
constexpr std::string_view kQueryNames[] = {"GetSchemaStatistics", "DescribeGraphType", "ListNodeTypes", "ListEdgeTypes",
                                            "DescribeNodeType", "DescribeEdgeType", "GetVersionHistory"};
// The first four take their payload directly, while those from "AddProperty" on take an object
// with named fields. SchemaChange::read() tests this with a comparison, so the grouping matters.
constexpr std::string_view kChangeNames[] = {"AddNodeType", "DropNodeType", "AddEdgeType", "DropEdgeType", "AddProperty",
                                             "DropProperty", "AlterProperty", "AddConstraint", "DropConstraint"};

// ---- reading helpers ----

// An externally tagged enumeration value: its variant and payload (null for a bare name).
struct Tagged {
  // Position in the name table given to read_tagged(); callers cast it to their enum.
  size_t index;
  // Borrowed from the parsed tree, so it's valid only while that tree lives.
  const Node* payload;
};

// Accepts "Integer" as a bare name and {"List": "String"} as a name with payload. It doesn't judge
// whether the variant should have a payload; callers settle that with expect_unit() or
// expect_payload().
ReadResult<Tagged> read_tagged(const Node& n, std::string_view enum_name, std::span<const std::string_view> names) {
  if (n.kind == json::Kind::String) {
    auto i = json::read_variant(n, names);
    if (!i) return std::unexpected(i.error());
    return Tagged{*i, nullptr};
  }
  if (n.kind != json::Kind::Object) return std::unexpected(invalid_type(n, "enum " + std::string(enum_name)));
  // The single key names the variant, so an empty object names none and two keys would be
  // ambiguous.
  if (n.members.size() != 1) return std::unexpected(json::invalid_value(n, "map with a single key"));
  const json::Member& m = n.members[0];
  // The key is wrapped in a string node so that both forms go through read_variant(). Copying
  // key_end gives an error the key's position instead of that of the whole object.
  Node key;
  key.kind = json::Kind::String;
  key.text = m.key;
  key.end = m.key_end;
  auto i = json::read_variant(key, names);
  if (!i) return std::unexpected(i.error());
  return Tagged{*i, &m.value};
}

// A variant without payload: a bare name, or an object whose value is null.
ReadResult<void> expect_unit(const Tagged& t) {
  if (t.payload && !t.payload->is_null()) return std::unexpected(invalid_type(*t.payload, "unit variant"));
  return {};
}

// A variant with payload given as a bare name.
ReadResult<const Node*> expect_payload(const Tagged& t, const Node& n, std::string_view what) {
  if (!t.payload) return std::unexpected(custom_error(fmt::format("invalid type: unit variant, expected {} variant", what), n.end));
  return t.payload;
}

// T needs a static read(const Node&). An element's error goes out through the callback and the
// partly filled vector is dropped, so callers get a full list or an error.
template <class T>
ReadResult<std::vector<T>> read_list(const Node& n) {
  std::vector<T> out;
  auto r = json::read_seq(n, [&](size_t, const Node& e) -> ReadResult<void> {
    auto v = T::read(e);
    if (!v) return std::unexpected(v.error());
    out.push_back(std::move(*v));
    return {};
  });
  if (!r) return std::unexpected(r.error());
  return out;
}

ReadResult<std::vector<std::string>> read_texts(const Node& n) {
  std::vector<std::string> out;
  auto r = json::read_seq(n, [&](size_t, const Node& e) -> ReadResult<void> {
    auto v = json::read_string(e);
    if (!v) return std::unexpected(v.error());
    out.push_back(std::move(*v));
    return {};
  });
  if (!r) return std::unexpected(r.error());
  return out;
}

ReadResult<std::optional<uint32_t>> read_opt_u32(const Node& n) { return json::read_optional(n, json::read_u32); }

// Two failures are told apart: a node that isn't a string gives read_string's error, and a string
// that doesn't parse as a time gives an invalid value error.
ReadResult<Instant> read_time(const Node& n) {
  auto s = json::read_string(n);
  if (!s) return std::unexpected(s.error());
  auto t = catalog::parse_utc(*s);
  if (!t) return std::unexpected(json::invalid_value(n, "an RFC 3339 date-time"));
  return *t;
}

// Evaluates expr once, then either moves the value into target or returns the error from the
// enclosing function or lambda, which must itself return a compatible ReadResult. The do/while
// wrapper makes it a single statement, so it can stand before an else without braces. A comma in
// expr has to be inside parentheses, or the preprocessor splits the argument.
#define ZZ_READ(target, expr)                              \
  do {                                                     \
    auto zz_v = (expr);                                    \
    if (!zz_v) return std::unexpected(zz_v.error());       \
    target = std::move(*zz_v);                             \
  } while (0)

// An absent value becomes an explicit null, so the key stays in the output.
Json opt(const std::optional<std::string>& s) { return s ? Json(*s) : Json(nullptr); }
Json opt(const std::optional<uint32_t>& v) { return v ? Json(*v) : Json(nullptr); }

template <class T>
Json list_json(const std::vector<T>& items) {
  Json a = Json::array();
  for (const T& i : items) a.push_back(i.to_json());
  return a;
}

// ---- ISO 8601 texts ----

bool digits(std::string_view s, size_t pos, size_t n, unsigned& out) {
  // Checking the range first lets callers pass a position past the end and simply get false. After
  // a false result, out may be untouched or hold a partial number and must not be used.
  if (pos + n > s.size()) return false;
  out = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + static_cast<unsigned>(s[i] - '0');
  }
  return true;
}

bool is_date(std::string_view s) {
  unsigned y, m, d;
  // The length test comes first because s[4] and s[7] are read without further checks.
  if (s.size() != 10 || s[4] != '-' || s[7] != '-' || !digits(s, 0, 4, y) || !digits(s, 5, 2, m) || !digits(s, 8, 2, d)) return false;
  if (m < 1 || m > 12 || d < 1) return false;
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Gregorian leap rule. 2024-02-29 passes, as 2024 divides by 4 but not by 100, giving 28 + 1
  // days; 1900-02-29 fails, as 1900 divides by 100 but not by 400.
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return d <= kDays[m - 1] + (m == 2 && leap ? 1 : 0);
}

// HH:MM[:SS[.fraction]] followed by nothing, "Z" or an offset (+HH:MM) when `zone` allows it.
bool is_time(std::string_view s, bool zone) {
  unsigned h, mi, sec = 0;
  if (s.size() < 5 || s[2] != ':' || !digits(s, 0, 2, h) || !digits(s, 3, 2, mi) || h > 23 || mi > 59) return false;
  size_t pos = 5;
  if (pos < s.size() && s[pos] == ':') {
    // 60 is allowed so that a leap second such as 23:59:60 passes.
    if (!digits(s, pos + 1, 2, sec) || sec > 60) return false;
    pos += 3;
    if (pos < s.size() && s[pos] == '.') {
      size_t start = ++pos;
      while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') ++pos;
      // A dot needs one to nine digits after it, so "10:30:00." is refused and a fraction goes
      // down to nanoseconds at most.
      if (pos == start || pos - start > 9) return false;
    }
  }
  // The zone is optional even when allowed: "10:30" passes with either setting of zone.
  if (pos == s.size()) return true;
  if (!zone) return false;
  std::string_view rest = s.substr(pos);
  if (rest == "Z" || rest == "z") return true;
  unsigned oh, om;
  // The size test guards the fixed positions read after it. For "10:30:00.5+02:00" pos stops at
  // 10, rest is "+02:00", and both numbers are in range. An offset without a colon, such as
  // "+0200", has five characters and is refused.
  return rest.size() == 6 && (rest[0] == '+' || rest[0] == '-') && rest[3] == ':' && digits(rest, 1, 2, oh) && digits(rest, 4, 2, om) &&
         oh <= 23 && om <= 59;
}

bool is_date_time(std::string_view s) {
  // The size test ensures that s[10] exists and that there is text left for the time. A lower-case
  // t or a space may stand in for the T, and the zone may be left out.
  return s.size() > 11 && (s[10] == 'T' || s[10] == 't' || s[10] == ' ') && is_date(s.substr(0, 10)) && is_time(s.substr(11), true);
}

// PnYnMnWnDTnHnMnS with at least one component; only the last may carry a fraction.
bool is_duration(std::string_view s) {
  size_t pos = 0;
  if (pos < s.size() && (s[pos] == '-' || s[pos] == '+')) ++pos;
  if (pos >= s.size() || (s[pos] != 'P' && s[pos] != 'p')) return false;
  ++pos;
  bool in_time = false, any = false, fraction_seen = false;
  std::string_view date_units = "YMWD", time_units = "HMS";
  // One more than the index of the last unit seen in the current unit string, or 0 for none yet.
  // It forces units into descending size without repeats.
  size_t last_unit = 0;
  while (pos < s.size()) {
    if (s[pos] == 'T' || s[pos] == 't') {
      if (in_time) return false;
      in_time = true;
      // The time part has its own unit string, so the count restarts; otherwise "P1DT1H" would
      // fail, as D leaves 4 behind and H only yields 1.
      last_unit = 0;
      ++pos;
      // A T must be followed by a time component, so "P1DT" is refused.
      if (pos == s.size()) return false;
      continue;
    }
    // Reaching another number after a fraction means the fraction wasn't in the last component, as
    // in "P1.5D" followed by "T1H".
    if (fraction_seen) return false;
    size_t start = pos;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') ++pos;
    if (pos == start) return false;
    if (pos < s.size() && (s[pos] == '.' || s[pos] == ',')) {
      size_t f = ++pos;
      while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') ++pos;
      if (pos == f) return false;
      fraction_seen = true;
    }
    if (pos >= s.size()) return false;
    std::string_view units = in_time ? time_units : date_units;
    // Clearing bit 0x20 turns an ASCII lower-case letter into upper case, so "p1y" reads like
    // "P1Y".
    size_t u = units.find(static_cast<char>(s[pos] & ~0x20));
    // "P1Y2M10D" gives 1, 2 and 4, which rises and passes. "P1D1M" gives 4 and then 2 and is
    // refused, as is a repeated unit.
    if (u == std::string_view::npos || u + 1 <= last_unit) return false;
    last_unit = u + 1;
    any = true;
    ++pos;
  }
  // False for a bare "P", which has no component.
  return any;
}

// A shape test only: 36 characters with four hyphens. Where the hyphens are and what the other
// characters are isn't examined.
bool is_uuid_like(std::string_view s) { return s.size() == 36 && std::count(s.begin(), s.end(), '-') == 4; }

// The nested type at `i`; a hand-built type that lacks it counts as Json, which takes anything.
const DataType& element(const DataType& t, size_t i) {
  // Static because the function returns a reference, which must stay valid after the call when the
  // fallback is used.
  static const DataType kAny = DataType::of(DataType::Kind::Json);
  return i < t.elements.size() ? t.elements[i] : kAny;
}

}  // namespace

// ---- DataType ----

std::string_view DataType::kind_name(Kind k) { return kDataTypeNames[static_cast<size_t>(k)]; }

// Builds the readable form by recursing into nested types, for example List(Map(String, Integer)).
// Enum members and reference names are quoted, so a comma inside a member can't be taken for a
// separator.
std::string DataType::display() const {
  switch (kind) {
    case Kind::Array:
    case Kind::Set:
    case Kind::List:
      return fmt::format("{}({})", kind_name(kind), element(*this, 0).display());
    case Kind::Map:
      return fmt::format("Map({}, {})", element(*this, 0).display(), element(*this, 1).display());
    case Kind::Vector:
      return fmt::format("Vector({})", dimension);
    case Kind::Enum: {
      std::string out = "Enum([";
      for (size_t i = 0; i < members.size(); ++i) {
        if (i) out += ", ";
        out += base::debug_quoted(members[i]);
      }
      return out + "])";
    }
    case Kind::Reference:
      return fmt::format("Reference({})", base::debug_quoted(reference));
    default:
      return std::string(kind_name(kind));
  }
}

// Type specs not listed here fall back to String instead of failing. Nested element types are not
// carried over, since each result is a plain kind.
DataType DataType::from_type_spec(const ast::TypeSpec& declared) {
  using TS = ast::TypeSpec;
  if (declared.is<TS::Boolean>()) return of(Kind::Boolean);
  if (declared.is<TS::Integer>()) return of(Kind::Integer);
  if (declared.is<TS::BigInt>()) return of(Kind::BigInt);
  if (declared.is<TS::Float>()) return of(Kind::Float);
  if (declared.is<TS::Double>()) return of(Kind::Double);
  if (declared.is<TS::Date>()) return of(Kind::Date);
  if (declared.is<TS::LocalTime>()) return of(Kind::Time);
  if (declared.is<TS::LocalDateTime>()) return of(Kind::DateTime);
  return of(Kind::String);
}

// Branches on the JSON value's own type first, then asks whether the declared kind takes it. Null
// reaches the final return and is refused by every kind except Json, so callers must deal with
// absent or nullable values themselves.
bool DataType::accepts(const Json& v) const {
  if (kind == Kind::Json) return true;
  if (v.is_boolean()) return kind == Kind::Boolean;
  if (v.is_number()) {
    // An unsigned number counts as signed when it fits in int64. 9223372036854775807 passes for
    // Integer, while 9223372036854775808 is one too large and passes only for BigInt. The
    // is_number_unsigned() test comes first so that a negative number is never read as uint64.
    const bool signed_int = v.is_number_integer() && (!v.is_number_unsigned() || v.get<uint64_t>() <= static_cast<uint64_t>(INT64_MAX));
    const bool any_int = v.is_number_integer();
    switch (kind) {
      case Kind::Integer: return signed_int;
      case Kind::BigInt: return any_int;
      case Kind::Float:
      // Numbers with a fraction or exponent are taken as they are, but whole numbers must fit in
      // int64, so 3 and 3.5 both pass.
      case Kind::Double: return !any_int || signed_int;
      default: return false;
    }
  }
  if (v.is_string()) {
    const std::string& s = v.get_ref<const std::string&>();
    switch (kind) {
      case Kind::String:
      case Kind::Text: return true;
      case Kind::UUID: return is_uuid_like(s);
      case Kind::Date: return is_date(s);
      case Kind::Time: return is_time(s, true);
      case Kind::DateTime:
      case Kind::Timestamp: return is_date_time(s);
      case Kind::Duration: return is_duration(s);
      // The comparison is exact and case-sensitive, and an Enum without members accepts nothing.
      case Kind::Enum: return std::find(members.begin(), members.end(), s) != members.end();
      default: return false;
    }
  }
  if (v.is_array()) {
    switch (kind) {
      // The element type isn't consulted for Array; List and Set below apply theirs to each
      // element. An empty array passes for all three.
      case Kind::Array: return true;
      case Kind::List:
      case Kind::Set:
        return std::all_of(v.begin(), v.end(), [&](const Json& e) { return element(*this, 0).accepts(e); });
      case Kind::Vector:
        // The length must equal the declared dimension exactly: for dimension 3, [1, 2.5, 3]
        // passes and [1, 2] doesn't.
        return v.size() == dimension && std::all_of(v.begin(), v.end(), [](const Json& e) { return e.is_number(); });
      default: return false;
    }
  }
  if (v.is_object() && kind == Kind::Map) {
    // JSON object keys are strings, so the key type is tested against a string. Map(Date, Integer)
    // takes {"2024-02-29": 1}, whereas Map(Integer, Integer) can match only an empty object.
    for (const auto& [k, e] : v.items())
      if (!element(*this, 0).accepts(Json(k)) || !element(*this, 1).accepts(e)) return false;
    return true;
  }
  return false;
}

// Kinds without a payload become a bare string, the others an object keyed by the kind name.
// List(String) gives {"List": "String"}, and Map(String, Integer) gives {"Map": ["String",
// "Integer"]}.
Json DataType::to_json() const {
  switch (kind) {
    case Kind::Array:
    case Kind::Set:
    case Kind::List:
      return Json{{std::string(kind_name(kind)), element(*this, 0).to_json()}};
    case Kind::Map:
      return Json{{"Map", Json::array({element(*this, 0).to_json(), element(*this, 1).to_json()})}};
    case Kind::Vector:
      return Json{{"Vector", dimension}};
    case Kind::Enum: {
      Json o = Json::object();
      o["Enum"] = members;
      return o;
    }
    case Kind::Reference:
      return Json{{"Reference", reference}};
    default:
      return Json(std::string(kind_name(kind)));
  }
}

// Undoes to_json(), calling itself for element types. It decides from the kind alone whether a
// payload must be absent or present, so both {"Integer": 5} and a bare "List" are errors.
ReadResult<DataType> DataType::read(const Node& n) {
  auto t = read_tagged(n, "DataType", kDataTypeNames);
  if (!t) return std::unexpected(t.error());
  DataType d;
  d.kind = static_cast<Kind>(t->index);
  // Depends on the enum listing every kind without a payload up to Bytes. A new simple kind
  // belongs before that point, in both the enum and the name table.
  if (t->index <= static_cast<size_t>(Kind::Bytes)) {
    if (auto r = expect_unit(*t); !r) return std::unexpected(r.error());
    return d;
  }
  // Only affects the wording of the error for a missing payload.
  const bool tuple = d.kind == Kind::Map;
  auto p = expect_payload(*t, n, tuple ? "tuple" : "newtype");
  if (!p) return std::unexpected(p.error());
  const Node& v = **p;
  switch (d.kind) {
    case Kind::Array:
    case Kind::Set:
    case Kind::List: {
      auto e = DataType::read(v);
      if (!e) return std::unexpected(e.error());
      d.elements.push_back(std::move(*e));
      return d;
    }
    case Kind::Map: {
      if (v.kind != json::Kind::Array) return std::unexpected(invalid_type(v, "tuple variant DataType::Map"));
      // Exactly two elements are needed, the key type and then the value type. Too few is reported
      // at the end of the array, too many at the first surplus element.
      if (v.items.size() < 2)
        return std::unexpected(custom_error(fmt::format("invalid length {}, expected tuple variant DataType::Map with 2 elements", v.items.size()), v.end));
      if (v.items.size() > 2) return std::unexpected(custom_error("trailing characters", v.items[2].first_char()));
      for (const Node& e : v.items) {
        auto x = DataType::read(e);
        if (!x) return std::unexpected(x.error());
        d.elements.push_back(std::move(*x));
      }
      return d;
    }
    case Kind::Vector:
      ZZ_READ(d.dimension, json::read_u64(v));
      return d;
    case Kind::Enum:
      ZZ_READ(d.members, read_texts(v));
      return d;
    default:
      // Only Reference is left for the default branch, as the simple kinds have already returned.
      // A new kind with a payload needs its own case, or it would be read as a reference name.
      ZZ_READ(d.reference, json::read_string(v));
      return d;
  }
}

// ---- Constraint ----

std::string_view to_string(ForeignKeyAction a) { return kActionNames[static_cast<size_t>(a)]; }
std::string_view Constraint::kind_name(Kind k) { return kConstraintNames[static_cast<size_t>(k)]; }

// The text member serves three kinds: the referenced target of a ForeignKey, the expression of a
// Check and the Pattern itself. Which one it holds depends on kind, so check kind before using it.
Json Constraint::to_json() const {
  const std::string name(kind_name(kind));
  switch (kind) {
    case Kind::ForeignKey:
      return Json{{name, Json{{"references", text}, {"on_delete", std::string(to_string(on_delete))}}}};
    case Kind::Check:
      return Json{{name, Json{{"expression", text}}}};
    case Kind::MinLength:
    case Kind::MaxLength:
      return Json{{name, length}};
    case Kind::MinValue:
    case Kind::MaxValue:
      return Json{{name, value}};
    case Kind::Pattern:
      return Json{{name, text}};
    case Kind::In: {
      Json o = Json::object();
      o[name] = Json(values);
      return o;
    }
    default:
      return Json(name);
  }
}

ReadResult<Constraint> Constraint::read(const Node& n) {
  auto t = read_tagged(n, "Constraint", kConstraintNames);
  if (!t) return std::unexpected(t.error());
  Constraint c;
  c.kind = static_cast<Kind>(t->index);
  // Kinds are compared by order: NotNull, Unique and PrimaryKey must stay first in the enum for
  // this to select the ones without a payload.
  if (c.kind <= Kind::PrimaryKey) {
    if (auto r = expect_unit(*t); !r) return std::unexpected(r.error());
    return c;
  }
  const bool is_struct = c.kind == Kind::ForeignKey || c.kind == Kind::Check;
  auto p = expect_payload(*t, n, is_struct ? "struct" : "newtype");
  if (!p) return std::unexpected(p.error());
  const Node& v = **p;
  switch (c.kind) {
    case Kind::ForeignKey: {
      StructReader r(v, "variant Constraint::ForeignKey", {"references", "on_delete"});
      // The index passed to the callback is the field's position in the list given to
      // StructReader, so 0 is "references" and 1 is "on_delete".
      auto ok = r.read([&](size_t i, const Node& f) -> ReadResult<void> {
        if (i == 0) return json::read_into(f, c.text);
        auto a = json::read_variant(f, kActionNames);
        if (!a) {
          // A value that isn't a string gets a type error naming the enum; a string that matches
          // no action keeps the error from read_variant().
          if (f.kind != json::Kind::String) return std::unexpected(invalid_type(f, "enum ForeignKeyAction"));
          return std::unexpected(a.error());
        }
        c.on_delete = static_cast<ForeignKeyAction>(*a);
        return {};
      });
      if (!ok) return std::unexpected(ok.error());
      if (auto req = r.require_all(); !req) return std::unexpected(req.error());
      return c;
    }
    case Kind::Check: {
      StructReader r(v, "variant Constraint::Check", {"expression"});
      auto ok = r.read([&](size_t, const Node& f) { return json::read_into(f, c.text); });
      if (!ok) return std::unexpected(ok.error());
      if (auto req = r.require_all(); !req) return std::unexpected(req.error());
      return c;
    }
    case Kind::MinLength:
    case Kind::MaxLength:
      ZZ_READ(c.length, json::read_u64(v));
      return c;
    case Kind::MinValue:
    case Kind::MaxValue:
      ZZ_READ(c.value, json::read_f64(v));
      return c;
    case Kind::Pattern:
      ZZ_READ(c.text, json::read_string(v));
      return c;
    default: {
      if (v.kind != json::Kind::Array) return std::unexpected(invalid_type(v, "a sequence"));
      // Values for In are kept as raw JSON and may mix types; nothing here compares them with the
      // property's data type.
      for (const Node& e : v.items) c.values.push_back(json::to_value(e));
      return c;
    }
  }
}

// ---- PropertyDefinition ----

PropertyDefinition PropertyDefinition::declared(std::string name, DataType type) {
  // Sets only the name and type. The remaining fields keep the defaults from the class definition.
  PropertyDefinition p;
  p.name = std::move(name);
  p.data_type = std::move(type);
  return p;
}

// Writes all ten keys every time, with null for absent optional values, so that the output
// contains each field read() insists on.
Json PropertyDefinition::to_json() const {
  Json j = Json::object();
  j["name"] = name;
  j["data_type"] = data_type.to_json();
  j["required"] = required;
  j["unique"] = unique;
  j["default_value"] = default_value ? *default_value : Json(nullptr);
  j["description"] = opt(description);
  j["deprecated"] = deprecated;
  j["deprecation_message"] = opt(deprecation_message);
  j["validation_pattern"] = opt(validation_pattern);
  j["constraints"] = list_json(constraints);
  return j;
}

ReadResult<PropertyDefinition> PropertyDefinition::read(const Node& n) {
  PropertyDefinition p;
  StructReader r(n, "PropertyDefinition",
                 {"name", "data_type", "required", "unique", "default_value", "description", "deprecated", "deprecation_message",
                  "validation_pattern", "constraints"});
  // Case numbers are positions in the field list above. Moving or inserting a name there means
  // renumbering the cases and the require() call too.
  auto ok = r.read([&](size_t i, const Node& f) -> ReadResult<void> {
    switch (i) {
      case 0: return json::read_into(f, p.name);
      case 1: ZZ_READ(p.data_type, DataType::read(f)); return {};
      case 2: return json::read_into(f, p.required);
      case 3: return json::read_into(f, p.unique);
      // Null is treated as no default, matching to_json(), which writes null when there is none. A
      // default that is itself null therefore can't be expressed.
      case 4: if (!f.is_null()) p.default_value = json::to_value(f); return {};
      case 5: return json::read_into(f, p.description);
      case 6: return json::read_into(f, p.deprecated);
      case 7: return json::read_into(f, p.deprecation_message);
      case 8: return json::read_into(f, p.validation_pattern);
      default: ZZ_READ(p.constraints, read_list<Constraint>(f)); return {};
    }
  });
  if (!ok) return std::unexpected(ok.error());
  // Name, data_type, required, unique, deprecated and constraints must be present, even when a
  // flag is false or the list is empty. The texts and the default may be left out.
  if (auto req = r.require({0, 1, 2, 3, 6, 9}); !req) return std::unexpected(req.error());
  return p;
}

// ---- versions, cardinality, node, edge and graph types ----

std::string GraphTypeVersion::to_string() const {
  // Optional parts are added in the order of semantic versioning, for example 1.2.3-beta+7.
  // Reading takes the separate fields from to_json(), not this text.
  std::string s = fmt::format("{}.{}.{}", major, minor, patch);
  if (pre_release) s += "-" + *pre_release;
  if (build_metadata) s += "+" + *build_metadata;
  return s;
}

Json GraphTypeVersion::to_json() const {
  Json j = Json::object();
  j["major"] = major;
  j["minor"] = minor;
  j["patch"] = patch;
  j["pre_release"] = opt(pre_release);
  j["build_metadata"] = opt(build_metadata);
  return j;
}

ReadResult<GraphTypeVersion> GraphTypeVersion::read(const Node& n) {
  GraphTypeVersion v;
  StructReader r(n, "GraphTypeVersion", {"major", "minor", "patch", "pre_release", "build_metadata"});
  auto ok = r.read([&](size_t i, const Node& f) -> ReadResult<void> {
    switch (i) {
      case 0: ZZ_READ(v.major, json::read_u32(f)); return {};
      case 1: ZZ_READ(v.minor, json::read_u32(f)); return {};
      case 2: ZZ_READ(v.patch, json::read_u32(f)); return {};
      case 3: return json::read_into(f, v.pre_release);
      default: return json::read_into(f, v.build_metadata);
    }
  });
  if (!ok) return std::unexpected(ok.error());
  // The three numbers are mandatory; the pre-release and build texts may be missing or null.
  if (auto req = r.require({0, 1, 2}); !req) return std::unexpected(req.error());
  return v;
}

Json EdgeCardinality::to_json() const {
  Json j = Json::object();
  j["from_min"] = opt(from_min);
  j["from_max"] = opt(from_max);
  j["to_min"] = opt(to_min);
  j["to_max"] = opt(to_max);
  return j;
}

// There is no require() call, so an empty object is valid and leaves all four bounds unset.
// Minimums aren't compared with maximums.
ReadResult<EdgeCardinality> EdgeCardinality::read(const Node& n) {
  EdgeCardinality c;
  StructReader r(n, "EdgeCardinality", {"from_min", "from_max", "to_min", "to_max"});
  // Same order as the field names above, since the field index picks the slot directly.
  std::optional<uint32_t>* slots[] = {&c.from_min, &c.from_max, &c.to_min, &c.to_max};
  auto ok = r.read([&](size_t i, const Node& f) -> ReadResult<void> {
    ZZ_READ(*slots[i], read_opt_u32(f));
    return {};
  });
  if (!ok) return std::unexpected(ok.error());
  return c;
}

// A linear search that returns the first match or null. The pointer goes into the properties
// vector, so adding or removing properties can invalidate it.
const PropertyDefinition* NodeTypeDefinition::find_property(std::string_view name) const {
  for (const auto& p : properties)
    if (p.name == name) return &p;
  return nullptr;
}

Json NodeTypeDefinition::to_json() const {
  Json j = Json::object();
  j["label"] = label;
  j["properties"] = list_json(properties);
  j["constraints"] = list_json(constraints);
  j["description"] = opt(description);
  j["is_abstract"] = is_abstract;
  j["extends"] = opt(extends);
  return j;
}

// The extends value is read as plain text; whether the parent type exists isn't checked here, as
// one node type can't see the others.
ReadResult<NodeTypeDefinition> NodeTypeDefinition::read(const Node& n) {
  NodeTypeDefinition d;
  StructReader r(n, "NodeTypeDefinition", {"label", "properties", "constraints", "description", "is_abstract", "extends"});
  auto ok = r.read([&](size_t i, const Node& f) -> ReadResult<void> {
    switch (i) {
      case 0: return json::read_into(f, d.label);
      case 1: ZZ_READ(d.properties, read_list<PropertyDefinition>(f)); return {};
      case 2: ZZ_READ(d.constraints, read_list<Constraint>(f)); return {};
      case 3: return json::read_into(f, d.description);
      case 4: return json::read_into(f, d.is_abstract);
      default: return json::read_into(f, d.extends);
    }
  });
  if (!ok) return std::unexpected(ok.error());
  // Only description and extends are optional. Both lists must be given, though they may be empty.
  if (auto req = r.require({0, 1, 2, 4}); !req) return std::unexpected(req.error());
  return d;
}

Json EdgeTypeDefinition::to_json() const {
  Json j = Json::object();
  j["type_name"] = type_name;
  j["from_node_types"] = from_node_types;
  j["to_node_types"] = to_node_types;
  j["properties"] = list_json(properties);
  j["constraints"] = list_json(constraints);
  j["description"] = opt(description);
  j["cardinality"] = cardinality.to_json();
  return j;
}

// Endpoint types are read as label texts and not looked up among the node types. Of the seven
// fields only description (5) may be missing; cardinality must be present but can be an empty
// object.
ReadResult<EdgeTypeDefinition> EdgeTypeDefinition::read(const Node& n) {
  EdgeTypeDefinition d;
  StructReader r(n, "EdgeTypeDefinition",
                 {"type_name", "from_node_types", "to_node_types", "properties", "constraints", "description", "cardinality"});
  auto ok = r.read([&](size_t i, const Node& f) -> ReadResult<void> {
    switch (i) {
      case 0: return json::read_into(f, d.type_name);
      case 1: ZZ_READ(d.from_node_types, read_texts(f)); return {};
      case 2: ZZ_READ(d.to_node_types, read_texts(f)); return {};
      case 3: ZZ_READ(d.properties, read_list<PropertyDefinition>(f)); return {};
      case 4: ZZ_READ(d.constraints, read_list<Constraint>(f)); return {};
      case 5: return json::read_into(f, d.description);
      default: ZZ_READ(d.cardinality, EdgeCardinality::read(f)); return {};
    }
  });
  if (!ok) return std::unexpected(ok.error());
  if (auto req = r.require({0, 1, 2, 3, 4, 6}); !req) return std::unexpected(req.error());
  return d;
}

// Returns the first node type with exactly this label, or null. The pointer is tied to the
// node_types vector and shouldn't be kept across changes to it.
const NodeTypeDefinition* GraphTypeDefinition::find_node_type(std::string_view label) const {
  for (const auto& t : node_types)
    if (t.label == label) return &t;
  return nullptr;
}

Json GraphTypeDefinition::to_json() const {
  Json j = Json::object();
  j["name"] = name;
  j["version"] = version.to_json();
  j["previous_version"] = previous_version ? previous_version->to_json() : Json(nullptr);
  j["node_types"] = list_json(node_types);
  j["edge_types"] = list_json(edge_types);
  j["created_at"] = catalog::utc_text(created_at);
  j["updated_at"] = catalog::utc_text(updated_at);
  j["created_by"] = created_by;
  j["description"] = opt(description);
  // Anything other than an object is written as {}, because read() accepts only an object for this
  // field.
  j["metadata"] = metadata.is_object() ? metadata : Json::object();
  return j;
}

ReadResult<GraphTypeDefinition> GraphTypeDefinition::read(const Node& n) {
  GraphTypeDefinition d;
  StructReader r(n, "GraphTypeDefinition",
                 {"name", "version", "previous_version", "node_types", "edge_types", "created_at", "updated_at", "created_by",
                  "description", "metadata"});
  auto ok = r.read([&](size_t i, const Node& f) -> ReadResult<void> {
    switch (i) {
      case 0: return json::read_into(f, d.name);
      case 1: ZZ_READ(d.version, GraphTypeVersion::read(f)); return {};
      case 2: ZZ_READ(d.previous_version, json::read_optional(f, GraphTypeVersion::read)); return {};
      case 3: ZZ_READ(d.node_types, read_list<NodeTypeDefinition>(f)); return {};
      case 4: ZZ_READ(d.edge_types, read_list<EdgeTypeDefinition>(f)); return {};
      case 5: ZZ_READ(d.created_at, read_time(f)); return {};
      case 6: ZZ_READ(d.updated_at, read_time(f)); return {};
      case 7: return json::read_into(f, d.created_by);
      case 8: return json::read_into(f, d.description);
      default:
        // Checked by hand because to_value() gives back raw JSON and wouldn't by itself limit the
        // field to an object.
        if (f.kind != json::Kind::Object) return std::unexpected(invalid_type(f, "a map"));
        d.metadata = json::to_value(f);
        return {};
    }
  });
  if (!ok) return std::unexpected(ok.error());
  // Previous_version (2) and description (8) are the only optional fields; a first version has no
  // predecessor.
  if (auto req = r.require({0, 1, 3, 4, 5, 6, 7, 9}); !req) return std::unexpected(req.error());
  return d;
}

ReadResult<GraphTypeDefinition> GraphTypeDefinition::from_json_text(std::string_view text) {
  return json::read_text(text, [](const Node& n) { return GraphTypeDefinition::read(n); });
}

// Goes through text so that a value already in memory meets the same reader and the same checks as
// stored text, at the cost of a second parse. Error positions refer to the dumped text, not to
// whatever the caller first received.
ReadResult<GraphTypeDefinition> GraphTypeDefinition::from_json(const Json& value) { return from_json_text(value.dump()); }

// Takes the name from the caller because the catalog's key is what lookups use, and it may differ
// from the definition's own name. Node and edge types appear as counts only.
Json GraphTypeDefinition::summary_row(std::string_view stored_name) const {
  Json j = Json::object();
  j["name"] = std::string(stored_name);
  j["version"] = version.to_string();
  j["node_types"] = node_types.size();
  j["edge_types"] = edge_types.size();
  j["created_at"] = catalog::utc_text(created_at);
  j["created_by"] = created_by;
  return j;
}

ReadResult<GraphTypeCatalogState> GraphTypeCatalogState::from_json_text(std::string_view text) {
  return json::read_text(text, [](const Node& n) -> ReadResult<GraphTypeCatalogState> {
    GraphTypeCatalogState st;
    std::unordered_map<std::string_view, size_t> at;  // name -> position in st.graph_types
    StructReader r(n, "GraphTypeCatalog", {"graph_types"});
    auto ok = r.read([&](size_t, const Node& f) -> ReadResult<void> {
      return json::read_map(f, [&](const std::string& key, const Node& v) -> ReadResult<void> {
        auto d = GraphTypeDefinition::read(v);
        if (!d) return std::unexpected(d.error());
        // A name given twice keeps the later definition.
        if (auto it = at.find(key); it != at.end()) {
          // The entry keeps its first position: for keys a, b, a the result is a, b, with a
          // holding the last definition read.
          st.graph_types[it->second].second = std::move(*d);
          return {};
        }
        // The size is taken before the append, so it equals the index the new entry is about to
        // get.
        at.emplace(key, st.graph_types.size());
        st.graph_types.emplace_back(key, std::move(*d));
        return {};
      });
    });
    if (!ok) return std::unexpected(ok.error());
    // The "graph_types" key must exist, so a bare {} is refused while {"graph_types": {}} is a
    // valid empty catalog.
    if (auto req = r.require_all(); !req) return std::unexpected(req.error());
    return st;
  });
}

// ---- changes ----

ReadResult<PropertyChanges> PropertyChanges::read(const Node& n) {
  // Every field is optional, and nothing is required at the end, so an empty object means no
  // changes. A null default_value also counts as no change.
  PropertyChanges c;
  StructReader r(n, "PropertyChanges", {"data_type", "default_value", "description", "validation_pattern"});
  auto ok = r.read([&](size_t i, const Node& f) -> ReadResult<void> {
    switch (i) {
      case 0: ZZ_READ(c.data_type, json::read_optional(f, DataType::read)); return {};
      case 1: if (!f.is_null()) c.default_value = json::to_value(f); return {};
      case 2: return json::read_into(f, c.description);
      default: return json::read_into(f, c.validation_pattern);
    }
  });
  if (!ok) return std::unexpected(ok.error());
  return c;
}

ReadResult<SchemaChange> SchemaChange::read(const Node& n) {
  auto t = read_tagged(n, "SchemaChange", kChangeNames);
  if (!t) return std::unexpected(t.error());
  SchemaChange c;
  c.kind = static_cast<Kind>(t->index);
  // Relies on the enum order: the four node and edge type kinds come before AddProperty, and every
  // kind after it has named fields.
  const bool is_struct = c.kind >= Kind::AddProperty;
  auto p = expect_payload(*t, n, is_struct ? "struct" : "newtype");
  if (!p) return std::unexpected(p.error());
  const Node& v = **p;
  switch (c.kind) {
    case Kind::AddNodeType: ZZ_READ(c.node_type, NodeTypeDefinition::read(v)); return c;
    case Kind::AddEdgeType: ZZ_READ(c.edge_type, EdgeTypeDefinition::read(v)); return c;
    case Kind::DropNodeType:
    case Kind::DropEdgeType: ZZ_READ(c.name, json::read_string(v)); return c;
    // The remaining kinds share a layout with type_name first, so they are read together below.
    default: break;
  }
  const std::string name = "variant SchemaChange::" + std::string(kChangeNames[t->index]);
  // The second field depends on the kind: AddProperty carries a whole property, AddConstraint a
  // whole constraint, and the two drops and AlterProperty just a name.
  const std::string_view second = c.kind == Kind::AddProperty ? "property" : c.kind == Kind::AddConstraint ? "constraint" : "name";
  std::vector<std::string_view> fields = {"type_name", second};
  if (c.kind == Kind::AlterProperty) fields.push_back("changes");
  // The variant name and the field list are locals declared before the reader, so they outlive it.
  StructReader r(v, name, std::span<const std::string_view>(fields));
  auto ok = r.read([&](size_t i, const Node& f) -> ReadResult<void> {
    if (i == 0) return json::read_into(f, c.type_name);
    // Index 2 can occur only for AlterProperty, the one kind for which a third field was added.
    if (i == 2) {
      ZZ_READ(c.changes, PropertyChanges::read(f));
      return {};
    }
    if (c.kind == Kind::AddProperty) ZZ_READ(c.property, PropertyDefinition::read(f));
    else if (c.kind == Kind::AddConstraint) ZZ_READ(c.constraint, Constraint::read(f));
    else return json::read_into(f, c.name);
    return {};
  });
  if (!ok) return std::unexpected(ok.error());
  // Every listed field must be present, so an AlterProperty without "changes" fails even though
  // the changes object itself may be empty.
  if (auto req = r.require_all(); !req) return std::unexpected(req.error());
  return c;
}

// ---- compatibility, enforcement and introspection ----

namespace {
// For enums without payloads: "Strict" and {"Strict": null} both work, while any other payload is
// an error. E must list its values in the order of names, as the index is cast unchecked.
template <class E>
ReadResult<E> read_unit_enum(const Node& n, std::string_view name, std::span<const std::string_view> names) {
  auto t = read_tagged(n, name, names);
  if (!t) return std::unexpected(t.error());
  if (auto r = expect_unit(*t); !r) return std::unexpected(r.error());
  return static_cast<E>(t->index);
}
}  // namespace

ReadResult<IssueSeverity> read_issue_severity(const Node& n) { return read_unit_enum<IssueSeverity>(n, "IssueSeverity", kSeverityNames); }
ReadResult<CompatibilityLevel> read_compatibility_level(const Node& n) {
  return read_unit_enum<CompatibilityLevel>(n, "CompatibilityLevel", kLevelNames);
}
ReadResult<SchemaEnforcementMode> read_enforcement_mode(const Node& n) {
  return read_unit_enum<SchemaEnforcementMode>(n, "SchemaEnforcementMode", kModeNames);
}

ReadResult<CompatibilityIssue> CompatibilityIssue::read(const Node& n) {
  CompatibilityIssue c;
  StructReader r(n, "CompatibilityIssue", {"severity", "message", "path"});
  auto ok = r.read([&](size_t i, const Node& f) -> ReadResult<void> {
    if (i == 0) ZZ_READ(c.severity, read_issue_severity(f));
    else if (i == 1) return json::read_into(f, c.message);
    else return json::read_into(f, c.path);
    return {};
  });
  if (!ok) return std::unexpected(ok.error());
  // Path is optional, for issues that don't point to a particular place.
  if (auto req = r.require({0, 1}); !req) return std::unexpected(req.error());
  return c;
}

ReadResult<CompatibilityResult> CompatibilityResult::read(const Node& n) {
  CompatibilityResult c;
  StructReader r(n, "CompatibilityResult", {"level", "issues"});
  auto ok = r.read([&](size_t i, const Node& f) -> ReadResult<void> {
    if (i == 0) ZZ_READ(c.level, read_compatibility_level(f));
    else ZZ_READ(c.issues, read_list<CompatibilityIssue>(f));
    return {};
  });
  if (!ok) return std::unexpected(ok.error());
  if (auto req = r.require_all(); !req) return std::unexpected(req.error());
  return c;
}

ReadResult<SchemaEnforcementConfig> SchemaEnforcementConfig::read(const Node& n) {
  SchemaEnforcementConfig c;
  StructReader r(n, "SchemaEnforcementConfig", {"mode", "allow_unknown_properties"});
  auto ok = r.read([&](size_t i, const Node& f) -> ReadResult<void> {
    if (i == 0) ZZ_READ(c.mode, read_enforcement_mode(f));
    else return json::read_into(f, c.allow_unknown_properties);
    return {};
  });
  if (!ok) return std::unexpected(ok.error());
  if (auto req = r.require_all(); !req) return std::unexpected(req.error());
  return c;
}

ReadResult<IntrospectionQuery> IntrospectionQuery::read(const Node& n) {
  auto t = read_tagged(n, "IntrospectionQuery", kQueryNames);
  if (!t) return std::unexpected(t.error());
  IntrospectionQuery q;
  q.kind = static_cast<Kind>(t->index);
  // Each query needs an object, even GetSchemaStatistics, whose fields are optional: the bare name
  // is refused, but {"GetSchemaStatistics": {}} is accepted.
  auto p = expect_payload(*t, n, "struct");
  if (!p) return std::unexpected(p.error());
  const std::string name = "variant IntrospectionQuery::" + std::string(kQueryNames[t->index]);
  const bool with_element = q.kind == Kind::DescribeNodeType || q.kind == Kind::DescribeEdgeType;
  std::vector<std::string_view> fields = {"graph_type"};
  // The JSON key for the element differs by kind, "label" for nodes and "type_name" for edges, but
  // both end up in q.element.
  if (with_element) fields.push_back(q.kind == Kind::DescribeNodeType ? "label" : "type_name");
  StructReader r(**p, name, std::span<const std::string_view>(fields));
  auto ok = r.read([&](size_t i, const Node& f) -> ReadResult<void> {
    if (i == 1) return json::read_into(f, q.element);
    if (q.kind == Kind::GetSchemaStatistics) return json::read_into(f, q.graph_type);
    // Reading into a plain string applies the rules for mandatory text, and q.graph_type is set
    // only after that succeeds. GetSchemaStatistics reads straight into the member instead, as it
    // may go without a graph type.
    std::string g;
    if (auto x = json::read_into(f, g); !x) return x;
    q.graph_type = std::move(g);
    return {};
  });
  if (!ok) return std::unexpected(ok.error());
  // Statistics may be asked for without naming a graph type. For the other queries graph_type is
  // mandatory, as is the element name where the kind has one.
  if (q.kind != Kind::GetSchemaStatistics)
    if (auto req = r.require_all(); !req) return std::unexpected(req.error());
  return q;
}

ReadResult<IntrospectionResult> IntrospectionResult::read(const Node& n) {
  IntrospectionResult res;
  StructReader r(n, "IntrospectionResult", {"query", "data"});
  auto ok = r.read([&](size_t i, const Node& f) -> ReadResult<void> {
    // The query is fully checked, whereas data is kept as raw JSON whose shape isn't tested
    // against the kind of query.
    if (i == 0) ZZ_READ(res.query, IntrospectionQuery::read(f));
    else res.data = json::to_value(f);
    return {};
  });
  if (!ok) return std::unexpected(ok.error());
  // Both keys must be present; data may hold any JSON value.
  if (auto req = r.require_all(); !req) return std::unexpected(req.error());
  return res;
}

}  // namespace zazazizid::schema
