#pragma once
// The one dynamically typed value of the graph database, its companions (time windows, temporal
// values, paths) and the stored elements of a graph (nodes and edges), which a value can carry.
#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zazazizid/storage/encoding.hpp"

namespace zazazizid {

using storage::Decoded;
using storage::Decoder;
using storage::Encoder;

// An instant in UTC with nanosecond resolution.
using Instant = std::chrono::sys_time<std::chrono::nanoseconds>;

class Value;
struct Node;
struct Edge;
struct TemporalValue;

// Owns one heap value and copies it deeply; lets a value hold nodes, edges and temporal values
// that themselves hold values.
template <class T>
class Box {
 public:
  explicit Box(T v) : p_(std::make_unique<T>(std::move(v))) {}
  Box(const Box& o) : p_(o.p_ ? std::make_unique<T>(*o.p_) : nullptr) {}
  Box(Box&&) noexcept = default;
  Box& operator=(const Box& o) {
    if (this != &o) p_ = o.p_ ? std::make_unique<T>(*o.p_) : nullptr;
    return *this;
  }
  Box& operator=(Box&&) noexcept = default;
  ~Box() = default;
  T& operator*() { return *p_; }
  const T& operator*() const { return *p_; }
  T* operator->() { return p_.get(); }
  const T* operator->() const { return p_.get(); }

 private:
  std::unique_ptr<T> p_;
};

// Receives the parts of a value being hashed; the hash tables that use it choose the algorithm.
class HashSink {
 public:
  virtual ~HashSink() = default;
  virtual void write(const void* data, size_t n) = 0;
  void write_u8(uint8_t v) { write(&v, 1); }
  void write_u32(uint32_t v) { write(&v, 4); }
  void write_i32(int32_t v) { write(&v, 4); }
  void write_u64(uint64_t v) { write(&v, 8); }
  void write_i64(int64_t v) { write(&v, 8); }
  // A text is its bytes followed by 0xFF, so ("ab","c") and ("a","bc") feed different streams.
  void write_text(std::string_view s) {
    write(s.data(), s.size());
    write_u8(0xFF);
  }
  // Whole seconds since the epoch (signed), then nanoseconds within the second.
  void write_instant(Instant t);
};

struct TimeWindow {
  Instant start;
  Instant end;
  // Fails with "Time window start cannot be after end"; equal bounds are accepted.
  static std::expected<TimeWindow, std::string> make(Instant start, Instant end);
  // end - start in whole seconds, truncated toward zero.
  int64_t duration_seconds() const;
  void hash_into(HashSink& h) const;
  friend bool operator==(const TimeWindow&, const TimeWindow&) = default;
};

struct PathElement {
  std::string node_id;
  std::optional<std::string> edge_id;
  friend bool operator==(const PathElement&, const PathElement&) = default;
};

struct PathValue {
  std::vector<PathElement> elements;
  void add_element(PathElement e) { elements.push_back(std::move(e)); }
  // The number of hops: elements that carry an edge.
  size_t length() const;
  std::vector<std::string_view> get_nodes() const;
  std::vector<std::string_view> get_edges() const;
  friend bool operator==(const PathValue&, const PathValue&) = default;
};

struct FixedOffsetDateTime {
  Instant instant;          // UTC
  int32_t offset_seconds;   // east of UTC
};

struct NamedTzDateTime {
  std::string zone;
  Instant instant;  // UTC
};

class Value {
 public:
  // Variant indexes; also the index written in the compact binary form.
  enum class Kind : uint32_t {
    String = 0,
    Number = 1,
    Boolean = 2,
    DateTime = 3,
    DateTimeWithFixedOffset = 4,
    DateTimeWithNamedTz = 5,
    TimeWindow = 6,
    Array = 7,
    List = 8,
    Vector = 9,
    Path = 10,
    Node = 11,
    Edge = 12,
    Temporal = 13,
    Null = 14,
  };

  Value();  // Null
  Value(const Value&);
  Value(Value&&) noexcept;
  Value& operator=(const Value&);
  Value& operator=(Value&&) noexcept;
  ~Value();

  Value(std::string s);
  Value(std::string_view s) : Value(std::string(s)) {}
  Value(const char* s) : Value(std::string(s)) {}

  static Value string(std::string s);
  static Value number(double d);
  static Value boolean(bool b);
  static Value date_time(Instant t);
  static Value date_time_fixed(Instant utc, int32_t offset_seconds);
  static Value date_time_named(std::string zone, Instant utc);
  static Value time_window(TimeWindow w);
  static Value array(std::vector<Value> items);
  static Value list(std::vector<Value> items);
  static Value vector(std::vector<float> items);
  static Value path(PathValue p);
  static Value node(Node n);
  static Value edge(Edge e);
  static Value temporal(TemporalValue t);
  static Value null();

  Kind kind() const { return static_cast<Kind>(data_.index()); }
  bool is_null() const { return kind() == Kind::Null; }

  // Accessors; each requires the matching kind.
  const std::string& as_string() const { return std::get<0>(data_); }
  double as_number() const { return std::get<1>(data_); }
  bool as_boolean() const { return std::get<2>(data_); }
  Instant as_date_time() const { return std::get<3>(data_); }
  const FixedOffsetDateTime& as_fixed() const { return std::get<4>(data_); }
  const NamedTzDateTime& as_named() const { return std::get<5>(data_); }
  const TimeWindow& as_time_window() const { return std::get<6>(data_); }
  const std::vector<Value>& as_array() const { return std::get<7>(data_); }
  const std::vector<Value>& as_list() const { return std::get<8>(data_); }
  const std::vector<float>& as_vector() const { return std::get<9>(data_); }
  const PathValue& as_path() const { return std::get<10>(data_); }
  const Node& as_node() const;
  const Edge& as_edge() const;
  const TemporalValue& as_temporal() const;

  // "UTC", the fixed offset as +HH:MM[:SS], or the zone name; absent for other kinds.
  std::optional<std::string> get_timezone_info() const;

  // What query results and messages show.
  std::string display() const;
  // Variant name and payload, for logs and plan dumps.
  std::string debug() const;
  void hash_into(HashSink& h) const;
  // A convenient 64-bit hash over hash_into (FNV-1a), for standard hash tables.
  uint64_t hash() const;

  void encode(Encoder& e) const;
  static Decoded<Value> decode(Decoder& d);
  std::string to_bytes() const;
  static Decoded<Value> from_bytes(std::string_view bytes);

  friend bool operator==(const Value& a, const Value& b);

 private:
  using Data = std::variant<std::string, double, bool, Instant, FixedOffsetDateTime, NamedTzDateTime, TimeWindow,
                            std::vector<Value>, std::vector<Value>, std::vector<float>, PathValue, Box<Node>, Box<Edge>,
                            Box<TemporalValue>, std::monostate>;
  explicit Value(Data d);
  friend Decoded<Value> decode_value(Decoder& d, int depth);
  Data data_;
};

// Property maps: one value per name; equality compares them as maps. Kept sorted by name so that
// hashing and writing need no extra sort.
using PropertyMap = std::map<std::string, Value, std::less<>>;

struct TemporalValue {
  Value value;
  Instant valid_from;
  std::optional<Instant> valid_to;  // absent: still valid
  Instant transaction_time;

  // valid_to absent, recorded now.
  static TemporalValue make(Value value, Instant valid_from);
  static TemporalValue with_bounds(Value value, Instant valid_from, std::optional<Instant> valid_to, Instant transaction_time);
  bool is_current() const;
  // Half-open: valid_from included, valid_to excluded.
  bool is_valid_at(Instant t) const;
  friend bool operator==(const TemporalValue&, const TemporalValue&) = default;
};

struct Node {
  std::string id;
  std::vector<std::string> labels;
  PropertyMap properties;

  Node() = default;
  explicit Node(std::string id_) : id(std::move(id_)) {}
  static Node with_labels(std::string id, std::vector<std::string> labels);
  // Appends unless a byte-equal label is present.
  void add_label(std::string label);
  bool has_label(std::string_view label) const;
  const Value* get_property(std::string_view name) const;
  bool has_property(std::string_view name) const;
  void set_property(std::string name, Value v);
  std::optional<Value> remove_property(std::string_view name);

  // Identifier, labels, properties: byte for byte the stored node record.
  void encode(Encoder& e) const;
  static Decoded<Node> decode(Decoder& d);
  friend bool operator==(const Node&, const Node&) = default;
};

struct Edge {
  std::string id;
  std::string from_node;
  std::string to_node;
  std::string label;
  PropertyMap properties;

  Edge() = default;
  Edge(std::string id_, std::string from, std::string to, std::string label_)
      : id(std::move(id_)), from_node(std::move(from)), to_node(std::move(to)), label(std::move(label_)) {}
  bool goes_from_to(std::string_view from, std::string_view to) const { return from_node == from && to_node == to; }
  bool connects(std::string_view a, std::string_view b) const { return goes_from_to(a, b) || goes_from_to(b, a); }
  const Value* get_property(std::string_view name) const;
  bool has_property(std::string_view name) const;
  void set_property(std::string name, Value v);
  std::optional<Value> remove_property(std::string_view name);

  // id, from_node, to_node, label, properties: the payload of an Edge value (the stored edge
  // record orders its fields differently).
  void encode(Encoder& e) const;
  static Decoded<Edge> decode(Decoder& d);
  friend bool operator==(const Edge&, const Edge&) = default;
};

// Shared pieces of the binary form, used by the stored records too.
void encode_properties(Encoder& e, const PropertyMap& props);
Decoded<PropertyMap> decode_properties(Decoder& d);

// Externally tagged JSON form.
void to_json(nlohmann::json& j, const Value& v);
void to_json(nlohmann::json& j, const Node& n);
void to_json(nlohmann::json& j, const Edge& e);

// The shortest decimal text that reads back as the same number, never in exponent form.
std::string format_number(double d);
std::string format_float32(float f);

// RFC 3339: "YYYY-MM-DDTHH:MM:SS", a 3/6/9-digit fraction only when needed, then "Z" for a zero
// offset or +HH:MM.
std::string rfc3339(Instant utc, int32_t offset_seconds = 0);

}  // namespace zazazizid

template <>
struct std::hash<zazazizid::Value> {
  size_t operator()(const zazazizid::Value& v) const noexcept { return static_cast<size_t>(v.hash()); }
};
