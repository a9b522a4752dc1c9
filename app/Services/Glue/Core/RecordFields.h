#pragma once
// Records described once by their fields: a record lists its JSON keys, which of them are required
// and a tie of its members in the same order; reading and writing then follow that one list.
// Reading: members matched by key, unknown keys ignored, a repeated key refused, a required key
// missing or null refused, an optional one missing or null gives none. Writing: the keys in their
// order, an empty optional left out (never written as null).
#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "Services/Glue/Core/GlueService.h"

namespace kivo::GlueService::fields {

using base::json::ReadResult;
using JsonNode = base::json::Node;

// ---- One value ----

ReadResult<void> readValue(const JsonNode& n, std::string& out);
ReadResult<void> readValue(const JsonNode& n, std::optional<std::string>& out);
ReadResult<void> readValue(const JsonNode& n, bool& out);
ReadResult<void> readValue(const JsonNode& n, std::optional<bool>& out);
ReadResult<void> readValue(const JsonNode& n, double& out);
ReadResult<void> readValue(const JsonNode& n, std::optional<double>& out);
ReadResult<void> readValue(const JsonNode& n, int64_t& out);
ReadResult<void> readValue(const JsonNode& n, std::optional<int64_t>& out);
ReadResult<void> readValue(const JsonNode& n, std::vector<std::string>& out);
ReadResult<void> readValue(const JsonNode& n, std::optional<std::vector<std::string>>& out);
ReadResult<void> readValue(const JsonNode& n, std::map<std::string, std::string>& out);
ReadResult<void> readValue(const JsonNode& n, std::optional<std::map<std::string, std::string>>& out);
ReadResult<void> readValue(const JsonNode& n, std::vector<std::map<std::string, std::string>>& out);
ReadResult<void> readValue(const JsonNode& n, std::optional<std::vector<std::map<std::string, std::string>>>& out);

// A record of its own (T::read) or a list of them; a failing element fails the list.
template <class T>
  requires requires(const JsonNode& n) { T::read(n); }
ReadResult<void> readValue(const JsonNode& n, T& out) {
  auto value = T::read(n);
  if (!value) return std::unexpected(value.error());
  out = std::move(*value);
  return {};
}
template <class T>
  requires requires(const JsonNode& n) { T::read(n); }
ReadResult<void> readValue(const JsonNode& n, std::vector<T>& out) {
  std::vector<T> items;
  items.reserve(n.items.size());
  auto r = base::json::read_seq(n, [&](size_t, const JsonNode& item) -> ReadResult<void> {
    auto element = T::read(item);
    if (!element) return std::unexpected(element.error());
    items.push_back(std::move(*element));
    return {};
  });
  if (!r) return r;
  out = std::move(items);
  return {};
}
template <class T>
  requires requires(const JsonNode& n) { T::read(n); }
ReadResult<void> readValue(const JsonNode& n, std::optional<T>& out) {
  if (n.is_null()) {
    out.reset();
    return {};
  }
  T value;
  auto r = readValue(n, value);
  if (!r) return r;
  out = std::move(value);
  return {};
}

// A map of text to records of their own.
template <class T>
  requires requires(const JsonNode& n) { T::read(n); }
ReadResult<void> readValue(const JsonNode& n, std::map<std::string, T>& out) {
  std::map<std::string, T> items;
  auto r = base::json::read_map(n, [&](const std::string& key, const JsonNode& value) -> ReadResult<void> {
    auto element = T::read(value);
    if (!element) return std::unexpected(element.error());
    items.insert_or_assign(key, std::move(*element));
    return {};
  });
  if (!r) return r;
  out = std::move(items);
  return {};
}
template <class T>
  requires requires(const JsonNode& n) { T::read(n); }
ReadResult<void> readValue(const JsonNode& n, std::optional<std::map<std::string, T>>& out) {
  if (n.is_null()) {
    out.reset();
    return {};
  }
  std::map<std::string, T> value;
  auto r = readValue(n, value);
  if (!r) return r;
  out = std::move(value);
  return {};
}

// Whether a value of this type may be missing or null.
template <class T>
inline constexpr bool isOptional = false;
template <class T>
inline constexpr bool isOptional<std::optional<T>> = true;

// Writes one value into a JSON member; false when it cannot be written faithfully (a double that
// is not finite).
inline bool writeValue(nlohmann::ordered_json& out, const std::string& v) {
  out = v;
  return true;
}
inline bool writeValue(nlohmann::ordered_json& out, bool v) {
  out = v;
  return true;
}
inline bool writeValue(nlohmann::ordered_json& out, int64_t v) {
  out = v;
  return true;
}
inline bool writeValue(nlohmann::ordered_json& out, double v) {
  out = v;
  return std::isfinite(v);
}
inline bool writeValue(nlohmann::ordered_json& out, const std::vector<std::string>& v) {
  out = v;
  return true;
}
inline bool writeValue(nlohmann::ordered_json& out, const std::map<std::string, std::string>& v) {
  out = nlohmann::ordered_json::object();
  for (const auto& [key, value] : v) out[key] = value;
  return true;
}
inline bool writeValue(nlohmann::ordered_json& out, const std::vector<std::map<std::string, std::string>>& v) {
  out = nlohmann::ordered_json::array();
  for (const auto& item : v) writeValue(out.emplace_back(), item);
  return true;
}
template <class T>
  requires requires(const T& t, nlohmann::ordered_json& j) { t.writeTo(j); }
bool writeValue(nlohmann::ordered_json& out, const T& v) {
  out = nlohmann::ordered_json::object();
  return v.writeTo(out);
}
template <class T>
  requires requires(const T& t, nlohmann::ordered_json& j) { t.writeTo(j); }
bool writeValue(nlohmann::ordered_json& out, const std::vector<T>& v) {
  out = nlohmann::ordered_json::array();
  bool ok = true;
  for (const T& item : v) {
    nlohmann::ordered_json element;
    ok = writeValue(element, item) && ok;
    out.push_back(std::move(element));
  }
  return ok;
}

template <class T>
  requires requires(const T& t, nlohmann::ordered_json& j) { t.writeTo(j); }
bool writeValue(nlohmann::ordered_json& out, const std::map<std::string, T>& v) {
  out = nlohmann::ordered_json::object();
  bool ok = true;
  for (const auto& [key, item] : v) ok = item.writeTo(out[key]) && ok;
  return ok;
}

// ---- A whole record ----

// Reads the object's members into the tied fields (keys in the fields' order). `name` appears in
// the reader's errors ("struct <name>").
template <size_t N, class... Fields>
ReadResult<void> readFields(const JsonNode& n, std::string_view name, const std::array<std::string_view, N>& keys,
                            std::tuple<Fields&...> tied) {
  static_assert(sizeof...(Fields) == N, "one key per field");
  using namespace base::json;
  if (n.kind != Kind::Object) return std::unexpected(invalid_type(n, "struct " + std::string(name)));
  std::array<bool, N> seen{};
  for (const Member& m : n.members) {
    size_t index = N;
    for (size_t i = 0; i < N; ++i)
      if (keys[i] == m.key) index = i;
    if (index == N) continue;
    if (seen[index]) return std::unexpected(custom_error("duplicate field `" + m.key + "`", m.key_end));
    seen[index] = true;
    ReadResult<void> out;
    [&]<size_t... I>(std::index_sequence<I...>) {
      (void)((I == index ? (out = readValue(m.value, std::get<I>(tied)), true) : false) || ...);
    }(std::index_sequence_for<Fields...>{});
    if (!out) return out;
  }
  ReadResult<void> missing;
  [&]<size_t... I>(std::index_sequence<I...>) {
    (void)(((!isOptional<std::remove_cvref_t<Fields>> && !seen[I])
                ? (missing = std::unexpected(custom_error("missing field `" + std::string(keys[I]) + "`", n.end)), true)
                : false) ||
           ...);
  }(std::index_sequence_for<Fields...>{});
  return missing;
}

// A record of `keys` and `tie()` read whole.
template <class R>
ReadResult<R> readRecord(const JsonNode& n, std::string_view name) {
  R r;
  auto done = readFields(n, name, R::keys, r.tie());
  if (!done) return std::unexpected(done.error());
  return r;
}

// Writes the tied fields into `out` in key order, empty optionals left out. False when a value
// could not be written faithfully.
template <size_t N, class... Fields>
bool writeFields(nlohmann::ordered_json& out, const std::array<std::string_view, N>& keys,
                 std::tuple<const Fields&...> tied) {
  bool ok = true;
  [&]<size_t... I>(std::index_sequence<I...>) {
    (
        [&] {
          const auto& value = std::get<I>(tied);
          if constexpr (isOptional<std::remove_cvref_t<decltype(value)>>) {
            if (value) ok = writeValue(out[std::string(keys[I])], *value) && ok;
          } else {
            ok = writeValue(out[std::string(keys[I])], value) && ok;
          }
        }(),
        ...);
  }(std::index_sequence_for<Fields...>{});
  return ok;
}

// A record's compact JSON text, or none when a value could not be written (a non-finite number, a
// text that is not UTF-8).
template <class T>
std::optional<std::string> encode(const T& record) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  if (!writeValue(out, record)) return std::nullopt;
  try {
    return out.dump();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}
template <class T>
std::optional<std::string> encodeList(const std::vector<T>& records) {
  nlohmann::ordered_json out;
  if (!writeValue(out, records)) return std::nullopt;
  try {
    return out.dump();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace kivo::GlueService::fields

// Declares a record's keys and its members in the same order, for readFields / writeFields.
#define KIVO_RECORD_FIELDS(...)                                            \
  auto tie() { return std::tie(__VA_ARGS__); }                             \
  auto tie() const { return std::tie(__VA_ARGS__); }
