#pragma once
// Size checks of large tool arguments. Agents are steered to the content store
// ("kivo://content/...") for big data: past 100 KB a payload is logged, past 1 MB it draws a
// warning, past 10 MB it is refused. Sizes are bytes; thresholds are strict (a size equal to one
// counts as below it).
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace kivo::tools::validation {

inline constexpr size_t kLogThreshold = 102400;
inline constexpr size_t kWarningThreshold = 1048576;
inline constexpr size_t kErrorThreshold = 10485760;

struct SizeVerdict {
  enum class Kind { Ok, Warning, Error };
  Kind kind = Kind::Ok;
  std::string message;  // empty for Ok

  static SizeVerdict ok() { return {}; }
  bool is_ok() const { return kind == Kind::Ok; }
  bool is_error() const { return kind == Kind::Error; }
  friend bool operator==(const SizeVerdict&, const SizeVerdict&) = default;
};

// One text of `length` bytes named `name`.
SizeVerdict check_field(std::string_view name, size_t length);

// A whole value: its compact JSON size (Error past 10 MB, before anything else), then every string
// inside it by its own length, then the total again (Warning past 1 MB). The first string's
// Warning or Error wins over the total's Warning.
SizeVerdict check_json(const nlohmann::ordered_json& value);

// The walk behind check_json: each string judged by check_field under its path ("a", "a.b",
// "a[3]", "[0]" for a top-level array's element); the first verdict that is not Ok, or none.
std::optional<SizeVerdict> check_json_fields(const nlohmann::ordered_json& value, std::string_view path);

// The byte length of `value`'s compact JSON text, as to_compact_text writes it, without writing it.
size_t compact_json_size(const nlohmann::ordered_json& value);

}  // namespace kivo::tools::validation
