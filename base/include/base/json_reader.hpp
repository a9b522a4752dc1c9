#pragma once
// The strict JSON record reader. Records that come from files or peers are read with the same
// rules and error texts everywhere: missing, duplicate and unknown fields, wrong types and values,
// each with the position where reading stopped ("missing field `id` at line 3 column 1").
//
// Reading is two steps: `parse` builds a tree that remembers where every value starts and ends,
// then typed readers walk it in document order and stop at the first fault. Syntax errors are found
// by `parse`; trailing characters after the root are reported only when the typed reading succeeded.
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace base::json {

// Line (from 1) and column (bytes consumed on that line) after some prefix of the text.
struct Pos {
  uint32_t line = 1;
  uint32_t column = 0;
};

struct ReadError {
  std::string message;  // without the position
  Pos pos;
  // "<message> at line L column C"
  std::string to_string() const;
};

template <class T>
using ReadResult = std::expected<T, ReadError>;

enum class Kind : uint8_t { Null, Bool, PosInt, NegInt, Float, String, Array, Object };

struct Member;

struct Node {
  Kind kind = Kind::Null;
  bool boolean = false;
  uint64_t uint = 0;    // PosInt
  int64_t sint = 0;     // NegInt
  double number = 0;    // Float
  std::string text;     // String
  std::vector<Node> items;       // Array
  std::vector<Member> members;   // Object, in document order (duplicates kept)
  Pos start;  // before the value's first character
  Pos end;    // after its last character

  // The position just after the value's first character (where a peek at it reports).
  Pos first_char() const { return Pos{start.line, start.column + 1}; }
  bool is_null() const { return kind == Kind::Null; }
};

struct Member {
  std::string key;
  Pos key_end;    // after the key's closing quote and the white space that follows it
  Node value;
};

struct Document {
  Node root;
  std::optional<ReadError> trailing;  // "trailing characters" after the root value, if any
};

inline constexpr int kDefaultDepthLimit = 128;

// Parses a whole JSON text. More than depth_limit-1 nested arrays and objects fail with
// "recursion limit exceeded".
ReadResult<Document> parse(std::string_view text, int depth_limit = kDefaultDepthLimit);

// ---- Describing values in errors ----

// "string \"x\"", "integer `5`", "floating point `1.5`", "boolean `true`", "null", "map", "sequence".
std::string describe(const Node& n);
// The place a type error stops at: after a scalar, before a container.
Pos type_error_pos(const Node& n);
ReadError invalid_type(const Node& n, std::string_view expected);
ReadError invalid_value(const Node& n, std::string_view expected);
ReadError custom_error(std::string message, Pos pos);

// ---- Scalars ----
ReadResult<bool> read_bool(const Node& n);
ReadResult<std::string> read_string(const Node& n);
ReadResult<double> read_f64(const Node& n);
ReadResult<float> read_f32(const Node& n);
ReadResult<int32_t> read_i32(const Node& n);
ReadResult<int64_t> read_i64(const Node& n);
ReadResult<uint32_t> read_u32(const Node& n);
ReadResult<uint64_t> read_u64(const Node& n);
ReadResult<uint16_t> read_u16(const Node& n);
ReadResult<uint8_t> read_u8(const Node& n);
ReadResult<int16_t> read_i16(const Node& n);
ReadResult<int8_t> read_i8(const Node& n);
ReadResult<uint64_t> read_usize(const Node& n);  // "usize"
ReadResult<int64_t> read_isize(const Node& n);   // "isize"

// An optional value: null gives nothing, anything else is read with `read`.
template <class F>
auto read_optional(const Node& n, F&& read) -> ReadResult<std::optional<typename decltype(read(n))::value_type>> {
  using T = typename decltype(read(n))::value_type;
  if (n.is_null()) return std::optional<T>{};
  auto v = read(n);
  if (!v) return std::unexpected(v.error());
  return std::optional<T>(std::move(*v));
}

// Reads a field into a target of its own type, for record readers: text, integers, floats,
// booleans and their optional forms (null gives none for an optional target).
ReadResult<void> read_into(const Node& n, std::string& out);
ReadResult<void> read_into(const Node& n, std::optional<std::string>& out);
ReadResult<void> read_into(const Node& n, int32_t& out);
ReadResult<void> read_into(const Node& n, std::optional<int32_t>& out);
ReadResult<void> read_into(const Node& n, int64_t& out);
ReadResult<void> read_into(const Node& n, std::optional<uint64_t>& out);
ReadResult<void> read_into(const Node& n, double& out);
ReadResult<void> read_into(const Node& n, std::optional<double>& out);
ReadResult<void> read_into(const Node& n, bool& out);
ReadResult<void> read_into(const Node& n, std::optional<bool>& out);
// Any JSON value kept whole as its compact text (invalid UTF-8 replaced); null gives none.
ReadResult<void> read_json_text_into(const Node& n, std::optional<std::string>& out);

// A unit variant named by a string: "unknown variant `x`, expected one of `a`, `b`".
ReadResult<size_t> read_variant(const Node& n, std::span<const std::string_view> variants, std::string_view expected = "");

// Any JSON value, kept whole.
nlohmann::ordered_json to_value(const Node& n);

// ---- Containers ----

// A sequence: calls fn(index, element) for each element in order.
template <class F>
ReadResult<void> read_seq(const Node& n, F&& fn, std::string_view expected = "a sequence") {
  if (n.kind != Kind::Array) return std::unexpected(invalid_type(n, expected));
  for (size_t i = 0; i < n.items.size(); ++i) {
    ReadResult<void> r = fn(i, n.items[i]);
    if (!r) return r;
  }
  return {};
}

// A map with string keys: calls fn(key, value) in document order (a repeated key is passed again;
// the caller keeps the last, as maps do).
template <class F>
ReadResult<void> read_map(const Node& n, F&& fn, std::string_view expected = "a map") {
  if (n.kind != Kind::Object) return std::unexpected(invalid_type(n, expected));
  for (const Member& m : n.members) {
    ReadResult<void> r = fn(m.key, m.value);
    if (!r) return r;
  }
  return {};
}

// A record read field by field, in the object form (members in any order) or the array form
// (fields by position).
class StructReader {
 public:
  // `name` is the record's name as errors show it ("struct {name}"); `fields` in declared order.
  StructReader(const Node& n, std::string_view name, std::span<const std::string_view> fields, bool deny_unknown = false)
      : node_(n), name_(name), fields_(fields.begin(), fields.end()), deny_unknown_(deny_unknown), seen_(fields.size(), false) {}
  StructReader(const Node& n, std::string_view name, std::initializer_list<std::string_view> fields, bool deny_unknown = false)
      : node_(n), name_(name), fields_(fields), deny_unknown_(deny_unknown), seen_(fields.size(), false) {}
  StructReader(const StructReader&) = delete;
  StructReader& operator=(const StructReader&) = delete;

  // Visits the fields present, in document order: fn(field index, value). Unknown keys are skipped
  // (or refused when deny_unknown). In the array form, the value at each position is passed to fn
  // with its field index; `defaulted(i)` tells whether a field may be left out at the end of the
  // array. Ends with the first error.
  template <class F, class D>
  ReadResult<void> read(F&& fn, D&& defaulted) {
    if (node_.kind == Kind::Object) {
      for (const Member& m : node_.members) {
        const std::optional<size_t> idx = index_of(m.key);
        if (!idx) {
          if (deny_unknown_) return std::unexpected(unknown_field(m));
          continue;
        }
        if (seen_[*idx]) return std::unexpected(custom_error("duplicate field `" + std::string(m.key) + "`", m.key_end));
        seen_[*idx] = true;
        ReadResult<void> r = fn(*idx, m.value);
        if (!r) return r;
      }
      return {};
    }
    if (node_.kind == Kind::Array) {
      for (size_t i = 0; i < fields_.size(); ++i) {
        if (i < node_.items.size()) {
          seen_[i] = true;
          ReadResult<void> r = fn(i, node_.items[i]);
          if (!r) return r;
        } else if (!defaulted(i)) {
          return std::unexpected(custom_error(
              "invalid length " + std::to_string(i) + ", expected struct " + std::string(name_) + " with " +
                  std::to_string(fields_.size()) + " element" + (fields_.size() == 1 ? "" : "s"),
              node_.end));
        }
      }
      if (node_.items.size() > fields_.size()) return std::unexpected(custom_error("trailing characters", node_.items[fields_.size()].first_char()));
      return {};
    }
    return std::unexpected(invalid_type(node_, "struct " + std::string(name_)));
  }
  template <class F>
  ReadResult<void> read(F&& fn) {
    return read(std::forward<F>(fn), [](size_t) { return false; });
  }

  bool has(size_t field) const { return seen_[field]; }

  // The first required field (in declared order) that was not present: "missing field `x`".
  ReadResult<void> require(std::initializer_list<size_t> required) const;
  ReadResult<void> require_all() const;

 private:
  std::optional<size_t> index_of(std::string_view key) const {
    for (size_t i = 0; i < fields_.size(); ++i)
      if (fields_[i] == key) return i;
    return std::nullopt;
  }
  ReadError unknown_field(const Member& m) const;

  const Node& node_;
  std::string_view name_;
  std::vector<std::string_view> fields_;
  bool deny_unknown_;
  std::vector<bool> seen_;
};

// Parses `text` and reads its root with `read` (a callable Node -> ReadResult<T>), reporting
// trailing characters only after a successful read.
template <class F>
auto read_text(std::string_view text, F&& read, int depth_limit = kDefaultDepthLimit) -> decltype(read(std::declval<const Node&>())) {
  auto doc = parse(text, depth_limit);
  if (!doc) return std::unexpected(doc.error());
  auto value = read(doc->root);
  if (!value) return value;
  if (doc->trailing) return std::unexpected(*doc->trailing);
  return value;
}

}  // namespace base::json
