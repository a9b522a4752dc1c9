#pragma once
// One JSON value of any shape (null, flag, integer, floating-point number, text, list, object,
// nested to any depth), for records that pass a value through without a fixed form: tool schemas,
// response formats, tool inputs, move callback payloads.
//
// Reading keeps the first kind that fits, in this order: null, flag, signed 64-bit integer, double,
// text, list, object; so 3 reads as an integer, 3.5 as a double, and a number never as a flag. An
// integer above the signed 64-bit range reads as a double. A repeated object key keeps its last
// value. Writing fails only for a double that is not finite or a text that is not UTF-8.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <base/json_reader.hpp>
#include <nlohmann/json.hpp>

namespace kivo {

class AnyCodable {
 public:
  using Array = std::vector<AnyCodable>;
  using Object = std::map<std::string, AnyCodable>;
  using Value = std::variant<std::nullptr_t, bool, int64_t, double, std::string, Array, Object>;

  AnyCodable() : value_(nullptr) {}
  AnyCodable(std::nullptr_t) : value_(nullptr) {}                      // NOLINT: a JSON value of its own
  AnyCodable(bool v) : value_(v) {}                                    // NOLINT
  AnyCodable(int v) : value_(static_cast<int64_t>(v)) {}               // NOLINT
  AnyCodable(int64_t v) : value_(v) {}                                 // NOLINT
  AnyCodable(double v) : value_(v) {}                                  // NOLINT
  AnyCodable(const char* v) : value_(std::string(v)) {}                // NOLINT
  AnyCodable(std::string v) : value_(std::move(v)) {}                  // NOLINT
  AnyCodable(Array v) : value_(std::move(v)) {}                        // NOLINT
  AnyCodable(Object v) : value_(std::move(v)) {}                       // NOLINT

  const Value& value() const { return value_; }
  template <class T>
  const T* get() const {
    return std::get_if<T>(&value_);
  }

  static base::json::ReadResult<AnyCodable> read(const base::json::Node& n);
  // The value as JSON; false when it cannot be written faithfully ("Cannot encode value").
  bool writeTo(nlohmann::ordered_json& out) const;
  // Compact JSON text, or none.
  std::optional<std::string> encode() const;

  bool operator==(const AnyCodable&) const = default;

 private:
  Value value_;
};

}  // namespace kivo
