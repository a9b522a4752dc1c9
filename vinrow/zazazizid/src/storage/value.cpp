/*
 * Implements a tagged value that holds one of fifteen kinds, from plain strings and numbers to
 * nodes, edges and time-bounded values, with its equality, hash, two text forms and binary form.
 * These operations switch on the kind and recurse through containers and property maps. Encoding
 * writes the kind as a variant index and then the payload; decoding reads the same fields in the
 * same order, so both sides have to change together. Decoding stops at the first error and returns
 * it, and a depth counter passed through the mutually recursive readers bounds nesting.
 */
#include "zazazizid/storage/value.hpp"

#include <charconv>
#include <cmath>
#include <fmt/core.h>

#include "base/text.hpp"
#include "time_text.hpp"

namespace zazazizid {

using storage::DecodeError;
using storage::Decoded;
using storage::Decoder;
using storage::Encoder;

// ---- special members and factories ----

Value::Value() : data_(std::monostate{}) {}
Value::Value(const Value&) = default;
Value::Value(Value&&) noexcept = default;
Value& Value::operator=(const Value&) = default;
Value& Value::operator=(Value&&) noexcept = default;
Value::~Value() = default;
Value::Value(Data d) : data_(std::move(d)) {}
Value::Value(std::string s) : data_(std::in_place_index<0>, std::move(s)) {}

// The factories select the alternative by index, not by type, because Array (7) and List (8) both
// hold a std::vector<Value> and a type alone could not tell them apart. These indices must stay in
// step with the order of alternatives in Data.
Value Value::string(std::string s) { return Value(Data(std::in_place_index<0>, std::move(s))); }
Value Value::number(double d) { return Value(Data(std::in_place_index<1>, d)); }
Value Value::boolean(bool b) { return Value(Data(std::in_place_index<2>, b)); }
Value Value::date_time(Instant t) { return Value(Data(std::in_place_index<3>, t)); }
// The instant is kept in UTC and the offset is stored beside it; the offset is applied when text
// is produced and does not shift the stored instant.
Value Value::date_time_fixed(Instant utc, int32_t off) { return Value(Data(std::in_place_index<4>, FixedOffsetDateTime{utc, off})); }
Value Value::date_time_named(std::string zone, Instant utc) {
  return Value(Data(std::in_place_index<5>, NamedTzDateTime{std::move(zone), utc}));
}
Value Value::time_window(TimeWindow w) { return Value(Data(std::in_place_index<6>, w)); }
Value Value::array(std::vector<Value> items) { return Value(Data(std::in_place_index<7>, std::move(items))); }
Value Value::list(std::vector<Value> items) { return Value(Data(std::in_place_index<8>, std::move(items))); }
Value Value::vector(std::vector<float> items) { return Value(Data(std::in_place_index<9>, std::move(items))); }
Value Value::path(PathValue p) { return Value(Data(std::in_place_index<10>, std::move(p))); }
// A Node contains Values through its properties, so the variant holds it through a Box instead of
// nesting the type directly inside itself. Edge and TemporalValue follow the same pattern.
Value Value::node(Node n) { return Value(Data(std::in_place_index<11>, Box<Node>(std::move(n)))); }
Value Value::edge(Edge e) { return Value(Data(std::in_place_index<12>, Box<Edge>(std::move(e)))); }
Value Value::temporal(TemporalValue t) { return Value(Data(std::in_place_index<13>, Box<TemporalValue>(std::move(t)))); }
Value Value::null() { return Value(); }

// std::get throws std::bad_variant_access when another alternative is active, so callers check
// kind() before using these accessors.
const Node& Value::as_node() const { return *std::get<11>(data_); }
const Edge& Value::as_edge() const { return *std::get<12>(data_); }
const TemporalValue& Value::as_temporal() const { return *std::get<13>(data_); }

// ---- companions ----

void HashSink::write_instant(Instant t) {
  int64_t secs;
  uint32_t nanos;
  detail::split_instant(t, secs, nanos);
  write_i64(secs);
  write_u32(nanos);
}

std::expected<TimeWindow, std::string> TimeWindow::make(Instant start, Instant end) {
  // Equal bounds are accepted and give a window of zero length; only a start later than the end is
  // refused.
  if (start > end) return std::unexpected(std::string("Time window start cannot be after end"));
  return TimeWindow{start, end};
}

int64_t TimeWindow::duration_seconds() const {
  // duration_cast truncates toward zero, so a window of 1.9 seconds reports 1.
  return std::chrono::duration_cast<std::chrono::seconds>(end - start).count();
}

void TimeWindow::hash_into(HashSink& h) const {
  h.write_instant(start);
  h.write_instant(end);
}

// Counts edges, not elements: has_value() adds 1 for each element that carries an edge id. Three
// elements of which two have an edge give a length of 2, and an empty path gives 0.
size_t PathValue::length() const {
  size_t n = 0;
  for (const auto& e : elements) n += e.edge_id.has_value();
  return n;
}

// The views point into this path's strings, so they must not be used after the path is changed or
// destroyed.
std::vector<std::string_view> PathValue::get_nodes() const {
  std::vector<std::string_view> out;
  out.reserve(elements.size());
  for (const auto& e : elements) out.emplace_back(e.node_id);
  return out;
}

// Elements without an edge are skipped, so index i here need not match index i of get_nodes(). The
// views have the same lifetime limit.
std::vector<std::string_view> PathValue::get_edges() const {
  std::vector<std::string_view> out;
  for (const auto& e : elements)
    if (e.edge_id) out.emplace_back(*e.edge_id);
  return out;
}

namespace {
// The tick length of system_clock depends on the platform; the cast brings it to the nanosecond
// resolution used by Instant.
Instant now_utc() { return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()); }
}  // namespace

TemporalValue TemporalValue::make(Value value, Instant valid_from) {
  // The new value is open-ended: valid_to is left empty and the transaction time is the moment of
  // this call. Use with_bounds when either has to be given explicitly, for example when rebuilding
  // a known record.
  return TemporalValue{std::move(value), valid_from, std::nullopt, now_utc()};
}

TemporalValue TemporalValue::with_bounds(Value value, Instant valid_from, std::optional<Instant> valid_to, Instant tx) {
  return TemporalValue{std::move(value), valid_from, valid_to, tx};
}

bool TemporalValue::is_current() const { return !valid_to || now_utc() < *valid_to; }

// Validity is a half-open interval: valid_from is included and valid_to is not. With bounds 10 and
// 20, the times 10 and 19 are valid while 20 is not, so adjoining intervals never both claim the
// boundary. An empty valid_to means no upper limit.
bool TemporalValue::is_valid_at(Instant t) const {
  if (t < valid_from) return false;
  return !valid_to || t < *valid_to;
}

// The labels are taken exactly as given, including their order and any duplicates; the duplicate
// check is in add_label.
Node Node::with_labels(std::string id, std::vector<std::string> labels) {
  Node n(std::move(id));
  n.labels = std::move(labels);
  return n;
}

void Node::add_label(std::string label) {
  // Adding a label that is already there changes nothing, and new labels go at the end, so
  // insertion order is kept.
  if (!has_label(label)) labels.push_back(std::move(label));
}

bool Node::has_label(std::string_view label) const {
  for (const auto& l : labels)
    if (l == label) return true;
  return false;
}

namespace {
// Returns a pointer into the map, or null when the name is absent. The pointer becomes invalid
// once that entry is erased, so it should not be held across remove_property.
const Value* find_prop(const PropertyMap& m, std::string_view name) {
  auto it = m.find(name);
  return it == m.end() ? nullptr : &it->second;
}
std::optional<Value> take_prop(PropertyMap& m, std::string_view name) {
  auto it = m.find(name);
  if (it == m.end()) return std::nullopt;
  // The value has to be moved out before erase, which destroys the map entry. The optional lets a
  // caller tell an absent property (nullopt) from one that is present and holds a null Value.
  Value v = std::move(it->second);
  m.erase(it);
  return v;
}
// An existing value under the same name is replaced, where a plain insert would keep the old one.
void put_prop(PropertyMap& m, std::string name, Value v) { m.insert_or_assign(std::move(name), std::move(v)); }
}  // namespace

const Value* Node::get_property(std::string_view name) const { return find_prop(properties, name); }
bool Node::has_property(std::string_view name) const { return find_prop(properties, name) != nullptr; }
void Node::set_property(std::string name, Value v) { put_prop(properties, std::move(name), std::move(v)); }
std::optional<Value> Node::remove_property(std::string_view name) { return take_prop(properties, name); }
const Value* Edge::get_property(std::string_view name) const { return find_prop(properties, name); }
bool Edge::has_property(std::string_view name) const { return find_prop(properties, name) != nullptr; }
void Edge::set_property(std::string name, Value v) { put_prop(properties, std::move(name), std::move(v)); }
std::optional<Value> Edge::remove_property(std::string_view name) { return take_prop(properties, name); }

// ---- equality ----

bool operator==(const Value& a, const Value& b) {
  // Values of different kinds are never equal, so an Array and a List with the same items differ.
  // Past this check both sides have the same alternative, which the accessors below rely on.
  if (a.data_.index() != b.data_.index()) return false;
  switch (a.kind()) {
    case Value::Kind::String: return a.as_string() == b.as_string();
    // This is the floating-point comparison: NaN is unequal to itself, and 0 equals -0. Vectors
    // compare their floats in the same way.
    case Value::Kind::Number: return a.as_number() == b.as_number();
    case Value::Kind::Boolean: return a.as_boolean() == b.as_boolean();
    case Value::Kind::DateTime: return a.as_date_time() == b.as_date_time();
    // Only the instant counts, so 12:00 at +02:00 equals 10:00 at +00:00. Named zones are
    // stricter: the zone name has to match as well.
    case Value::Kind::DateTimeWithFixedOffset: return a.as_fixed().instant == b.as_fixed().instant;
    case Value::Kind::DateTimeWithNamedTz:
      return a.as_named().zone == b.as_named().zone && a.as_named().instant == b.as_named().instant;
    case Value::Kind::TimeWindow: return a.as_time_window() == b.as_time_window();
    case Value::Kind::Array: return a.as_array() == b.as_array();
    case Value::Kind::List: return a.as_list() == b.as_list();
    case Value::Kind::Vector: return a.as_vector() == b.as_vector();
    case Value::Kind::Path: return a.as_path() == b.as_path();
    case Value::Kind::Node: return a.as_node() == b.as_node();
    case Value::Kind::Edge: return a.as_edge() == b.as_edge();
    case Value::Kind::Temporal: return a.as_temporal() == b.as_temporal();
    case Value::Kind::Null: return true;
  }
  return false;
}

// ---- hashing ----

void Value::hash_into(HashSink& h) const {
  auto seq = [&](const std::vector<Value>& items) {
    // The count marks where a nested sequence ends. Without it [[1], 2] and [[1, 2]] would feed
    // the same bytes: two array tags followed by the two numbers.
    h.write_u64(items.size());
    for (const auto& v : items) v.hash_into(h);
  };
  // Since iteration follows the key order, the order in which properties were inserted has no
  // effect on the hash.
  auto props = [&](const PropertyMap& m) {
    h.write_u64(m.size());
    for (const auto& [k, v] : m) {  // the map is ordered by key bytes
      h.write_text(k);
      v.hash_into(h);
    }
  };
  switch (kind()) {
    case Kind::Null: h.write_u32(0); break;
    case Kind::Boolean:
      h.write_u32(1);
      h.write_u8(as_boolean() ? 1 : 0);
      break;
    case Kind::Number: {
      h.write_u32(2);
      const double d = as_number();
      // NaN has many bit patterns; writing one fixed text makes them all hash alike. Finite
      // numbers go in by their raw bits, copied with memcpy to avoid breaking the aliasing rules.
      if (std::isnan(d)) h.write_text("NaN");
      else if (std::isinf(d)) h.write_text(d > 0 ? "Infinity" : "-Infinity");
      else {
        uint64_t bits;
        std::memcpy(&bits, &d, 8);
        h.write_u64(bits);
      }
      break;
    }
    case Kind::String:
      h.write_u32(3);
      h.write_text(as_string());
      break;
    case Kind::DateTime:
      h.write_u32(4);
      h.write_instant(as_date_time());
      break;
    case Kind::TimeWindow:
      h.write_u32(5);
      as_time_window().hash_into(h);
      break;
    case Kind::Array:
      h.write_u32(6);
      seq(as_array());
      break;
    case Kind::Vector:
      h.write_u32(7);
      h.write_u64(as_vector().size());
      for (float f : as_vector()) {
        uint32_t bits;
        std::memcpy(&bits, &f, 4);
        h.write_u32(bits);
      }
      break;
    case Kind::DateTimeWithFixedOffset:
      h.write_u32(8);
      h.write_instant(as_fixed().instant);
      h.write_i32(as_fixed().offset_seconds);
      break;
    case Kind::DateTimeWithNamedTz:
      h.write_u32(9);
      h.write_text(as_named().zone);
      h.write_instant(as_named().instant);
      break;
    case Kind::Path:
      h.write_u32(10);
      h.write_u64(as_path().elements.size());
      for (const auto& e : as_path().elements) {
        h.write_text(e.node_id);
        // The marker records whether an edge id follows, so an element's missing edge cannot be
        // confused with the start of the next element. The Temporal case does the same for its
        // optional end bound.
        h.write_u64(e.edge_id ? 1 : 0);
        if (e.edge_id) h.write_text(*e.edge_id);
      }
      break;
    case Kind::List:
      h.write_u32(11);
      seq(as_list());
      break;
    case Kind::Node: {
      const Node& n = as_node();
      h.write_u32(12);
      h.write_text(n.id);
      h.write_u64(n.labels.size());
      for (const auto& l : n.labels) h.write_text(l);
      props(n.properties);
      break;
    }
    case Kind::Edge: {
      const Edge& e = as_edge();
      h.write_u32(13);
      h.write_text(e.id);
      h.write_text(e.from_node);
      h.write_text(e.to_node);
      h.write_text(e.label);
      props(e.properties);
      break;
    }
    case Kind::Temporal: {
      const TemporalValue& t = as_temporal();
      h.write_u32(14);
      t.value.hash_into(h);
      h.write_instant(t.valid_from);
      h.write_u8(t.valid_to ? 1 : 0);
      if (t.valid_to) h.write_instant(*t.valid_to);
      h.write_instant(t.transaction_time);
      break;
    }
  }
}

namespace {
// 64-bit FNV-1a: each byte is XORed in first and the product then wraps modulo 2^64. The state
// carries over between calls, so writing "ab" gives the same result as writing "a" and then "b".
struct Fnv1a final : HashSink {
  uint64_t h = 0xcbf29ce484222325ULL;
  void write(const void* data, size_t n) override {
    const auto* p = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 0x100000001b3ULL;
  }
};
}  // namespace

uint64_t Value::hash() const {
  Fnv1a f;
  hash_into(f);
  return f.h;
}

// ---- display ----

namespace {

// Expands the shortest scientific form "[-]d[.ddd]e[+-]x" into plain decimal notation.
std::string expand_scientific(std::string_view s) {
  std::string out;
  size_t i = 0;
  if (s[0] == '-') {
    out.push_back('-');
    i = 1;
  }
  const size_t epos = s.find('e');
  // Collects the significant digits without the point; 1.25e+03 gives "125". The sign was already
  // copied to the output.
  std::string digits;
  for (size_t k = i; k < epos; ++k)
    if (s[k] != '.') digits.push_back(s[k]);
  int exp = 0;
  // std::from_chars does not accept a leading '+', so that sign is stepped over; a '-' is left for
  // it to parse.
  std::from_chars(s.data() + epos + 1 + (s[epos + 1] == '+' ? 1 : 0), s.data() + s.size(), exp);
  const int point = exp + 1;  // digits before the decimal point
  const int n = static_cast<int>(digits.size());
  // The point lies before the first digit, so zeros fill the gap. For 1.25e-03, exp is -3 and
  // point is -2, which gives "0." plus "00" plus "125", or 0.00125.
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-point), '0');
    out += digits;
  } else if (point >= n) {
    // All digits lie before the point. For 1.25e+03, point is 4 and n is 3, so one zero is added
    // and the result is 1250 with no decimal point.
    out += digits;
    out.append(static_cast<size_t>(point - n), '0');
  } else {
    // The point falls among the digits: 1.25e+01 has point 2 and splits "125" into "12" and "5",
    // giving 12.5.
    out.append(digits, 0, static_cast<size_t>(point));
    out.push_back('.');
    out.append(digits, static_cast<size_t>(point));
  }
  return out;
}

// Being a template matters for float: the shortest digits are chosen for the type's own precision,
// so 0.1f prints as 0.1. Widened to double first, it would print as 0.10000000149011612.
template <class F>
std::string format_float(F d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
  if (d == 0) return std::signbit(d) ? "-0" : "0";
  char buf[64];
  // With no precision given, to_chars writes the fewest digits that read back to the same number.
  // For a double that takes at most 24 characters, well within the buffer. The expanded string can
  // be much longer, since 1e300 has 301 digits.
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  return expand_scientific(std::string_view(buf, static_cast<size_t>(r.ptr - buf)));
}

// Both UTC helpers leave out any fraction of a second, which rfc3339 adds; they differ in the
// separator and the trailing Z.
std::string display_utc(Instant t) { return detail::ymd_hms(detail::to_civil(t, 0), ' '); }
std::string display_utc_z(Instant t) { return detail::ymd_hms(detail::to_civil(t, 0), 'T') + "Z"; }

void join_display(std::string& out, const std::vector<Value>& items) {
  out.push_back('[');
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    out += items[i].display();
  }
  out.push_back(']');
}

std::string debug_f64(double d) {
  std::string s = format_float(d);
  if (std::isfinite(d) && s.find('.') == std::string::npos) s += ".0";
  return s;
}

std::string debug_props(const PropertyMap& m) {
  std::string out = "{";
  bool first = true;
  for (const auto& [k, v] : m) {
    if (!first) out += ", ";
    first = false;
    out += base::debug_quoted(k) + ": " + v.debug();
  }
  return out + "}";
}

std::string debug_strings(const std::vector<std::string>& v) {
  std::string out = "[";
  for (size_t i = 0; i < v.size(); ++i) out += (i ? ", " : "") + base::debug_quoted(v[i]);
  return out + "]";
}

}  // namespace

std::string format_number(double d) { return format_float(d); }
std::string format_float32(float f) { return format_float(f); }

std::string rfc3339(Instant utc, int32_t offset_seconds) {
  const auto c = detail::to_civil(utc, offset_seconds);
  std::string out = detail::ymd_hms(c, 'T');
  if (c.nanos != 0) {
    // Uses the shortest of three, six or nine digits that loses nothing: 500000000 ns gives .500,
    // 250000 ns gives .000250 and 1500 ns gives .000001500. The zero padding is required, because
    // without it 250 microseconds would read as .250. A whole second gets no fraction at all.
    if (c.nanos % 1'000'000 == 0) out += fmt::format(".{:03}", c.nanos / 1'000'000);
    else if (c.nanos % 1'000 == 0) out += fmt::format(".{:06}", c.nanos / 1'000);
    else out += fmt::format(".{:09}", c.nanos);
  }
  if (offset_seconds == 0) out += 'Z';
  else out += detail::offset_hh_mm(offset_seconds);
  return out;
}

// Only the three date-time kinds carry a zone; every other kind yields nullopt.
std::optional<std::string> Value::get_timezone_info() const {
  switch (kind()) {
    case Kind::DateTime: return std::string("UTC");
    case Kind::DateTimeWithFixedOffset: {
      const int32_t off = as_fixed().offset_seconds;
      std::string s = detail::offset_hh_mm(off);
      const int32_t a = off < 0 ? -off : off;
      // Seconds are added only when the offset is not a whole minute: 19815 leaves 15, so ":15" is
      // appended. The remainder comes from the absolute value because % on a negative number gives
      // a negative result.
      if (a % 60) s += fmt::format(":{:02}", a % 60);
      return s;
    }
    case Kind::DateTimeWithNamedTz: return as_named().zone;
    default: return std::nullopt;
  }
}

std::string Value::display() const {
  switch (kind()) {
    // The string is wrapped in quotes without escaping its content; debug() is the form that
    // escapes.
    case Kind::String: return "\"" + as_string() + "\"";
    case Kind::Number: return format_number(as_number());
    case Kind::Boolean: return as_boolean() ? "true" : "false";
    case Kind::DateTime: return display_utc(as_date_time()) + " UTC";
    case Kind::DateTimeWithFixedOffset: {
      const auto& f = as_fixed();
      return detail::ymd_hms(detail::to_civil(f.instant, f.offset_seconds), ' ') + " " + detail::offset_hh_mm(f.offset_seconds);
    }
    case Kind::DateTimeWithNamedTz: return display_utc(as_named().instant) + " " + as_named().zone;
    case Kind::TimeWindow:
      return "TIME_WINDOW(" + display_utc_z(as_time_window().start) + ", " + display_utc_z(as_time_window().end) + ")";
    case Kind::Array:
    // Arrays and lists print alike here, so the two can be told apart only through debug() or
    // kind().
    case Kind::List: {
      std::string out;
      join_display(out, kind() == Kind::Array ? as_array() : as_list());
      return out;
    }
    case Kind::Vector: {
      std::string out = "VECTOR[";
      const auto& v = as_vector();
      for (size_t i = 0; i < v.size(); ++i) out += (i ? ", " : "") + format_float32(v[i]);
      return out + "]";
    }
    case Kind::Path: {
      std::string out = "PATH[";
      const auto& els = as_path().elements;
      for (size_t i = 0; i < els.size(); ++i) {
        if (i) out += ", ";
        if (els[i].edge_id) out += "(" + els[i].node_id + ", " + *els[i].edge_id + ")";
        else out += els[i].node_id;
      }
      return out + "]";
    }
    case Kind::Node: {
      const Node& n = as_node();
      std::string labels;
      for (size_t i = 0; i < n.labels.size(); ++i) labels += (i ? ", " : "") + n.labels[i];
      return "NODE(" + n.id + ", [" + labels + "])";
    }
    case Kind::Edge: {
      const Edge& e = as_edge();
      // Shows only the number of properties; debug() prints their names and values.
      return fmt::format("EDGE({}, {}-[{}]->{}, {})", e.id, e.from_node, e.label, e.to_node, e.properties.size());
    }
    case Kind::Temporal: {
      const auto& t = as_temporal();
      return fmt::format("TEMPORAL({}, valid_from: {}, valid_to: {}, tx_time: {})", t.value.display(), display_utc_z(t.valid_from),
                         t.valid_to ? display_utc_z(*t.valid_to) : std::string("ongoing"), display_utc_z(t.transaction_time));
    }
    case Kind::Null: return "null";
  }
  return "null";
}

std::string Value::debug() const {
  // Nested items print their own kind, so an array holding 1 gives Array([Number(1.0)]).
  auto seq = [](const std::vector<Value>& items) {
    std::string out = "[";
    for (size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + items[i].debug();
    return out + "]";
  };
  switch (kind()) {
    case Kind::String: return "String(" + base::debug_quoted(as_string()) + ")";
    case Kind::Number: return "Number(" + debug_f64(as_number()) + ")";
    case Kind::Boolean: return std::string("Boolean(") + (as_boolean() ? "true" : "false") + ")";
    case Kind::DateTime: return "DateTime(" + rfc3339(as_date_time()) + ")";
    case Kind::DateTimeWithFixedOffset: {
      const auto& f = as_fixed();
      std::string s = rfc3339(f.instant, f.offset_seconds);
      // rfc3339 ends a zero offset with Z. Here the Z is overwritten with '+' and "00:00" is
      // added, so a fixed offset of zero stays distinct from a plain UTC DateTime.
      if (f.offset_seconds == 0) s.back() = '+', s += "00:00";
      return "DateTimeWithFixedOffset(" + s + ")";
    }
    case Kind::DateTimeWithNamedTz:
      return "DateTimeWithNamedTz(" + base::debug_quoted(as_named().zone) + ", " + rfc3339(as_named().instant) + ")";
    case Kind::TimeWindow:
      return "TimeWindow(TimeWindow { start: " + rfc3339(as_time_window().start) + ", end: " + rfc3339(as_time_window().end) + " })";
    case Kind::Array: return "Array(" + seq(as_array()) + ")";
    case Kind::List: return "List(" + seq(as_list()) + ")";
    case Kind::Vector: {
      std::string out = "Vector([";
      const auto& v = as_vector();
      for (size_t i = 0; i < v.size(); ++i) {
        std::string s = format_float32(v[i]);
        // Same rule as debug_f64, applied to the float's own shortest digits.
        if (std::isfinite(v[i]) && s.find('.') == std::string::npos) s += ".0";
        out += (i ? ", " : "") + s;
      }
      return out + "])";
    }
    case Kind::Path: {
      std::string out = "Path(PathValue { elements: [";
      const auto& els = as_path().elements;
      for (size_t i = 0; i < els.size(); ++i) {
        // The std::string wrapper is needed because the conditional yields a char pointer, and two
        // char pointers cannot be added.
        out += (i ? ", " : "") + std::string("PathElement { node_id: ") + base::debug_quoted(els[i].node_id) + ", edge_id: " +
               (els[i].edge_id ? "Some(" + base::debug_quoted(*els[i].edge_id) + ")" : std::string("None")) + " }";
      }
      return out + "] })";
    }
    case Kind::Node: {
      const Node& n = as_node();
      return "Node(Node { id: " + base::debug_quoted(n.id) + ", labels: " + debug_strings(n.labels) + ", properties: " + debug_props(n.properties) +
             " })";
    }
    case Kind::Edge: {
      const Edge& e = as_edge();
      return "Edge(Edge { id: " + base::debug_quoted(e.id) + ", from_node: " + base::debug_quoted(e.from_node) + ", to_node: " + base::debug_quoted(e.to_node) +
             ", label: " + base::debug_quoted(e.label) + ", properties: " + debug_props(e.properties) + " })";
    }
    case Kind::Temporal: {
      const auto& t = as_temporal();
      return "Temporal(TemporalValue { value: " + t.value.debug() + ", valid_from: " + rfc3339(t.valid_from) +
             ", valid_to: " + (t.valid_to ? "Some(" + rfc3339(*t.valid_to) + ")" : std::string("None")) +
             ", transaction_time: " + rfc3339(t.transaction_time) + " })";
    }
    case Kind::Null: return "Null";
  }
  return "Null";
}

// ---- compact binary form ----

void encode_properties(Encoder& e, const PropertyMap& props) {
  e.count(props.size());
  for (const auto& [k, v] : props) {
    e.text(k);
    v.encode(e);
  }
}

// No variant index is written here; Value::encode adds it when the node is stored as a value. The
// field order is part of the format and must match read_node, as Edge::encode must match
// read_edge.
void Node::encode(Encoder& e) const {
  e.text(id);
  e.count(labels.size());
  for (const auto& l : labels) e.text(l);
  encode_properties(e, properties);
}

void Edge::encode(Encoder& e) const {
  e.text(id);
  e.text(from_node);
  e.text(to_node);
  e.text(label);
  encode_properties(e, properties);
}

void Value::encode(Encoder& e) const {
  // The numeric value of the kind goes into the stored bytes, so reordering the enumerators would
  // make existing data decode as another kind. New kinds belong at the end.
  e.variant(static_cast<uint32_t>(kind()));
  switch (kind()) {
    case Kind::String: e.text(as_string()); break;
    case Kind::Number: e.f64(as_number()); break;
    case Kind::Boolean: e.boolean(as_boolean()); break;
    case Kind::DateTime: e.text(rfc3339(as_date_time())); break;
    case Kind::DateTimeWithFixedOffset: {
      // The text carries whole minutes only; the local time is written with the same truncated
      // offset so that the instant reads back unchanged.
      const int32_t off = as_fixed().offset_seconds / 60 * 60;
      // An offset of 19815 seconds is written as 19800, and -19815 as -19800, since integer
      // division truncates toward zero. The value read back still compares equal because equality
      // looks at the instant alone.
      e.text(rfc3339(as_fixed().instant, off));
      break;
    }
    case Kind::DateTimeWithNamedTz:
      e.text(as_named().zone);
      e.text(rfc3339(as_named().instant));
      break;
    case Kind::TimeWindow:
      e.text(rfc3339(as_time_window().start));
      e.text(rfc3339(as_time_window().end));
      break;
    case Kind::Array:
    case Kind::List: {
      const auto& items = kind() == Kind::Array ? as_array() : as_list();
      e.count(items.size());
      for (const auto& v : items) v.encode(e);
      break;
    }
    case Kind::Vector:
      e.count(as_vector().size());
      for (float f : as_vector()) e.f32(f);
      break;
    case Kind::Path:
      e.count(as_path().elements.size());
      for (const auto& el : as_path().elements) {
        e.text(el.node_id);
        if (el.edge_id) {
          // The byte says whether an edge id follows; decode_value reads it back with
          // option_tag().
          e.u8(1);
          e.text(*el.edge_id);
        } else {
          e.u8(0);
        }
      }
      break;
    case Kind::Node: as_node().encode(e); break;
    case Kind::Edge: as_edge().encode(e); break;
    case Kind::Temporal: {
      const auto& t = as_temporal();
      t.value.encode(e);
      e.text(rfc3339(t.valid_from));
      if (t.valid_to) {
        e.u8(1);
        e.text(rfc3339(*t.valid_to));
      } else {
        e.u8(0);
      }
      e.text(rfc3339(t.transaction_time));
      break;
    }
    // Null has no payload; the variant index alone represents it.
    case Kind::Null: break;
  }
}

std::string Value::to_bytes() const {
  std::string out;
  Encoder e(out);
  encode(e);
  return out;
}

// Evaluates expr, returns its error from the enclosing function on failure, and otherwise declares
// var with the moved result. The enclosing function must return a std::expected that accepts the
// error. It expands to several statements, so it needs a braced block, and each name can be used
// only once per scope.
#define ZZ_TRY(var, expr)                                  \
  auto var##_r = (expr);                                   \
  if (!var##_r) return std::unexpected(var##_r.error());   \
  auto var = std::move(*var##_r)

namespace {

// Nesting this deep only comes from damaged bytes; refusing it keeps the reader off the stack's end.
constexpr int kMaxDepth = 512;

// Returns only the UTC instant; the fixed-offset case calls the parser itself because it needs the
// offset too.
Decoded<Instant> read_utc(Decoder& d) {
  ZZ_TRY(text, d.text_view());
  ZZ_TRY(p, detail::parse_date_time(text));
  return p.utc;
}

// Declared ahead because the readers are mutually recursive: nodes and edges read properties,
// properties read values, and values may again be nodes or edges.
Decoded<PropertyMap> read_properties(Decoder& d, int depth);

}  // namespace

Decoded<Value> decode_value(Decoder& d, int depth);

namespace {

Decoded<Node> read_node(Decoder& d, int depth) {
  Node n;
  ZZ_TRY(id, d.text());
  n.id = std::move(id);
  ZZ_TRY(count, d.count());
  // Refuses a count that the remaining input cannot hold, at 8 bytes or more per label, before
  // memory is reserved for it. With 80 bytes left, a count of 11 is rejected.
  if (count > d.remaining() / 8) return std::unexpected(DecodeError{"io error: unexpected end of file"});
  n.labels.reserve(count);
  for (uint64_t i = 0; i < count; ++i) {
    ZZ_TRY(l, d.text());
    n.labels.push_back(std::move(l));
  }
  // depth is passed on unchanged because read_properties adds one for each value it reads.
  ZZ_TRY(props, read_properties(d, depth));
  n.properties = std::move(props);
  return n;
}

Decoded<Edge> read_edge(Decoder& d, int depth) {
  Edge e;
  ZZ_TRY(id, d.text());
  ZZ_TRY(from, d.text());
  ZZ_TRY(to, d.text());
  ZZ_TRY(label, d.text());
  e.id = std::move(id);
  e.from_node = std::move(from);
  e.to_node = std::move(to);
  e.label = std::move(label);
  ZZ_TRY(props, read_properties(d, depth));
  e.properties = std::move(props);
  return e;
}

Decoded<PropertyMap> read_properties(Decoder& d, int depth) {
  PropertyMap m;
  ZZ_TRY(count, d.count());
  // Nothing is reserved from this count, so it is not compared with the remaining bytes first; a
  // failed read ends the loop.
  for (uint64_t i = 0; i < count; ++i) {
    ZZ_TRY(key, d.text());
    ZZ_TRY(v, decode_value(d, depth + 1));
    // Entries written in key order go in at the end in constant time; a later duplicate replaces
    // the earlier value.
    auto hint = m.end();
    // Keys a, b, c arriving in order all avoid a search except the first, which has no last entry
    // to compare with. A key equal to or below the last one takes the other branch, and equality
    // must go there because emplace_hint would keep the old value.
    if (!m.empty() && std::prev(hint)->first < key) m.emplace_hint(hint, std::move(key), std::move(v));
    else m.insert_or_assign(std::move(key), std::move(v));
  }
  return m;
}

}  // namespace

Decoded<Value> decode_value(Decoder& d, int depth) {
  // Top-level calls start at 0, so a value at depth 512 is still read and one at 513 is refused.
  if (depth > kMaxDepth) return std::unexpected(DecodeError{"recursion limit exceeded"});
  ZZ_TRY(index, d.u32());
  using K = Value::Kind;
  // There is no default case: an index that matches no kind leaves the switch and reaches the
  // error at the end.
  switch (static_cast<K>(index)) {
    case K::String: {
      ZZ_TRY(s, d.text());
      return Value::string(std::move(s));
    }
    case K::Number: {
      ZZ_TRY(f, d.f64());
      return Value::number(f);
    }
    case K::Boolean: {
      ZZ_TRY(b, d.boolean());
      return Value::boolean(b);
    }
    case K::DateTime: {
      ZZ_TRY(t, read_utc(d));
      return Value::date_time(t);
    }
    case K::DateTimeWithFixedOffset: {
      ZZ_TRY(text, d.text_view());
      ZZ_TRY(p, detail::parse_date_time(text));
      return Value::date_time_fixed(p.utc, p.offset_seconds);
    }
    case K::DateTimeWithNamedTz: {
      ZZ_TRY(zone, d.text());
      ZZ_TRY(t, read_utc(d));
      return Value::date_time_named(std::move(zone), t);
    }
    case K::TimeWindow: {
      ZZ_TRY(s, read_utc(d));
      ZZ_TRY(e, read_utc(d));
      return Value::time_window(TimeWindow{s, e});  // taken as stored, unchecked
    }
    case K::Array:
    case K::List: {
      ZZ_TRY(count, d.count());
      // Each item begins with a 4-byte variant index, so more than remaining / 4 items cannot fit.
      // The Vector case uses the same divisor because each float takes 4 bytes.
      if (count > d.remaining() / 4) return std::unexpected(DecodeError{"io error: unexpected end of file"});
      std::vector<Value> items;
      items.reserve(count);
      for (uint64_t i = 0; i < count; ++i) {
        ZZ_TRY(v, decode_value(d, depth + 1));
        items.push_back(std::move(v));
      }
      // Both kinds share one byte layout, and only the index decides which one is rebuilt.
      return static_cast<K>(index) == K::Array ? Value::array(std::move(items)) : Value::list(std::move(items));
    }
    case K::Vector: {
      ZZ_TRY(count, d.count());
      if (count > d.remaining() / 4) return std::unexpected(DecodeError{"io error: unexpected end of file"});
      std::vector<float> items;
      items.reserve(count);
      for (uint64_t i = 0; i < count; ++i) {
        ZZ_TRY(f, d.f32());
        items.push_back(f);
      }
      return Value::vector(std::move(items));
    }
    case K::Path: {
      ZZ_TRY(count, d.count());
      // The smallest element takes 9 bytes: 8 for the node id, as with labels, and 1 for the edge
      // marker.
      if (count > d.remaining() / 9) return std::unexpected(DecodeError{"io error: unexpected end of file"});
      PathValue p;
      p.elements.reserve(count);
      for (uint64_t i = 0; i < count; ++i) {
        PathElement el;
        ZZ_TRY(node_id, d.text());
        el.node_id = std::move(node_id);
        ZZ_TRY(has_edge, d.option_tag());
        if (has_edge) {
          ZZ_TRY(edge_id, d.text());
          el.edge_id = std::move(edge_id);
        }
        p.elements.push_back(std::move(el));
      }
      return Value::path(std::move(p));
    }
    case K::Node: {
      ZZ_TRY(n, read_node(d, depth));
      return Value::node(std::move(n));
    }
    case K::Edge: {
      ZZ_TRY(e, read_edge(d, depth));
      return Value::edge(std::move(e));
    }
    case K::Temporal: {
      // The inner value comes first, then valid_from, the optional valid_to and the transaction
      // time, in the order encode() writes them.
      ZZ_TRY(inner, decode_value(d, depth + 1));
      ZZ_TRY(from, read_utc(d));
      ZZ_TRY(has_to, d.option_tag());
      std::optional<Instant> to;
      if (has_to) {
        ZZ_TRY(t, read_utc(d));
        to = t;
      }
      ZZ_TRY(tx, read_utc(d));
      return Value::temporal(TemporalValue{std::move(inner), from, to, tx});
    }
    case K::Null: return Value::null();
  }
  // The bound 15 in the message is the number of kinds and has to be raised when a kind is added.
  return std::unexpected(DecodeError{fmt::format("invalid value: integer `{}`, expected variant index 0 <= i < 15", index)});
}

Decoded<Value> Value::decode(Decoder& d) { return decode_value(d, 0); }

// Reads one value from the front of the bytes; anything after it is left unread.
Decoded<Value> Value::from_bytes(std::string_view bytes) {
  Decoder d(bytes);
  return decode_value(d, 0);
}

// These entry points expect no variant index in front, matching Node::encode, Edge::encode and
// encode_properties. Bytes from Value::to_bytes start with that index and go through Value::decode
// instead.
Decoded<Node> Node::decode(Decoder& d) { return read_node(d, 0); }
Decoded<Edge> Edge::decode(Decoder& d) { return read_edge(d, 0); }
Decoded<PropertyMap> decode_properties(Decoder& d) { return read_properties(d, 0); }

}  // namespace zazazizid
