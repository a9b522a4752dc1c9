#pragma once
// A small Jinja-compatible template engine for chat prompts. A template is compiled once into an
// immutable program and rendered any number of times, from any number of threads at once. Every
// render runs under limits (loop iterations, call depth, output and string size), so a hostile
// template or hostile message content ends with an error instead of hanging or exhausting memory.
#include <cstdint>
#include <expected>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace ambrel::jinja {

class Value;
class Dict;
class Object;
class Callable;

struct ListData {
  std::vector<Value> items;
  bool tuple = false;  // printed as a Python tuple ('a', 1) instead of a list
  uint32_t height = 1; // nesting height of lists and maps, bounded so values stay shallow
};

// A template value. Copies are cheap: strings, lists, maps and objects are shared.
class Value {
 public:
  enum class Kind : uint8_t { Undefined, None, Bool, Int, Float, String, List, Dict, Object, Callable };
  struct NoneTag {};

  Value() = default;  // undefined
  Value(NoneTag) : v_(NoneTag{}) {}
  Value(bool b) : v_(b) {}
  Value(int64_t i) : v_(i) {}
  Value(int i) : v_(int64_t(i)) {}
  Value(double d) : v_(d) {}
  Value(std::string s) : v_(std::make_shared<const std::string>(std::move(s))) {}
  Value(std::string_view s) : Value(std::string(s)) {}
  Value(const char* s) : Value(std::string(s)) {}
  Value(std::shared_ptr<const std::string> s) : v_(std::move(s)) {}
  Value(std::shared_ptr<const ListData> l) : v_(std::move(l)) {}
  Value(std::shared_ptr<Dict> d) : v_(std::move(d)) {}
  Value(std::shared_ptr<const Object> o) : v_(std::move(o)) {}
  Value(std::shared_ptr<const Callable> c) : v_(std::move(c)) {}

  static Value none() { return Value(NoneTag{}); }
  static Value list(std::vector<Value> items, bool tuple = false);

  Kind kind() const { return Kind(v_.index()); }
  bool is_undefined() const { return kind() == Kind::Undefined; }
  bool is_none() const { return kind() == Kind::None; }
  bool is_string() const { return kind() == Kind::String; }

  bool as_bool() const { return std::get<bool>(v_); }
  int64_t as_int() const { return std::get<int64_t>(v_); }
  double as_float() const { return std::get<double>(v_); }
  const std::string& as_string() const { return *std::get<std::shared_ptr<const std::string>>(v_); }
  const std::shared_ptr<const std::string>& string_ptr() const { return std::get<std::shared_ptr<const std::string>>(v_); }
  const ListData& as_list() const { return *std::get<std::shared_ptr<const ListData>>(v_); }
  Dict& as_dict() const { return *std::get<std::shared_ptr<Dict>>(v_); }
  const Object& as_object() const { return *std::get<std::shared_ptr<const Object>>(v_); }
  const std::shared_ptr<const Callable>& as_callable() const { return std::get<std::shared_ptr<const Callable>>(v_); }

 private:
  struct UndefinedTag {};
  std::variant<UndefinedTag, NoneTag, bool, int64_t, double, std::shared_ptr<const std::string>,
               std::shared_ptr<const ListData>, std::shared_ptr<Dict>, std::shared_ptr<const Object>,
               std::shared_ptr<const Callable>>
      v_;
};

// An insertion-ordered map. String keys are indexed once the map grows past a few entries.
class Dict {
 public:
  const Value* find(std::string_view key) const;
  const Value* find(const char* key) const { return find(std::string_view(key)); }
  const Value* find(const std::string& key) const { return find(std::string_view(key)); }
  const Value* find(const Value& key) const;
  void set(Value key, Value value);
  size_t size() const { return entries_.size(); }
  const std::vector<std::pair<Value, Value>>& entries() const { return entries_; }
  bool is_namespace = false;  // made by namespace(): attributes may be assigned with {% set ns.x = ... %}
  uint32_t height() const { return height_; }

 private:
  std::vector<std::pair<Value, Value>> entries_;
  std::vector<std::pair<std::string_view, size_t>> sorted_;  // built past kIndexFrom entries
  uint32_t height_ = 1;
};

Value make_dict(std::vector<std::pair<std::string, Value>> entries);

// A host object that answers attribute and item lookups by key but cannot be enumerated.
// Serialised by tojson as an empty JSON object.
class Object {
 public:
  virtual ~Object() = default;
  virtual Value get(std::string_view key) const = 0;  // undefined when absent
  virtual std::string str() const = 0;                 // printed form
};

// Nesting deeper than this is refused when converting or printing values, so deep input cannot
// exhaust the stack.
inline constexpr int kMaxNesting = 256;

// The generic conversion of a JSON value: objects become maps in the same key order. Fails only
// on nesting deeper than kMaxNesting.
std::expected<Value, std::string> from_json(const nlohmann::ordered_json& json);

struct Limits {
  uint64_t max_loop_iterations = 1'000'000;    // loop bodies run in one render, and list sizes
  uint32_t max_call_depth = 64;                // nested macro calls
  uint64_t max_output_bytes = 32ull << 20;     // rendered text, and any single string made
};

struct Options {
  bool trim_blocks = true;
  bool lstrip_blocks = true;
  bool keep_trailing_newline = false;
};

using Context = std::vector<std::pair<std::string, Value>>;

struct Program;

class Template {
 public:
  // Compiles `source`; the error text names the line and the fault.
  static std::expected<Template, std::string> compile(std::string_view source, const Options& options = {});
  // Renders with `context` as the template's variables; the error text names the line and the fault.
  std::expected<std::string, std::string> render(const Context& context, const Limits& limits = {}) const;

 private:
  std::shared_ptr<const Program> program_;
};

}  // namespace ambrel::jinja
