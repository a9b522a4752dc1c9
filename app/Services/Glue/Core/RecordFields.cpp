/*
 * Reads JSON values into fields of plain types and of text lists and maps, as the non-template
 * half of the readValue overloads. readFields calls readValue per known key, and the member's type
 * picks the overload. The collection readers build a local value first, and assign moves it into
 * the field only on success.
 */
#include "Services/Glue/Core/RecordFields.h"

namespace kivo::GlueService::fields {

namespace {

// Joins a reader that returns its value to the readValue shape, which fills a reference. On an
// error, out keeps what it held.
template <class T, class R>
ReadResult<void> assign(T& out, R&& value) {
  if (!value) return std::unexpected(value.error());
  out = std::move(*value);
  return {};
}

// The first element that is not text ends the read with its error, and the texts gathered so far
// are dropped with the local vector.
ReadResult<std::vector<std::string>> readTexts(const JsonNode& n) {
  std::vector<std::string> out;
  auto r = base::json::read_seq(n, [&](size_t, const JsonNode& item) -> ReadResult<void> {
    auto text = base::json::read_string(item);
    if (!text) return std::unexpected(text.error());
    out.push_back(std::move(*text));
    return {};
  });
  if (!r) return std::unexpected(r.error());
  return out;
}

ReadResult<std::map<std::string, std::string>> readTextMap(const JsonNode& n) {
  std::map<std::string, std::string> out;
  auto r = base::json::read_map(n, [&](const std::string& key, const JsonNode& value) -> ReadResult<void> {
    auto text = base::json::read_string(value);
    if (!text) return std::unexpected(text.error());
    // Assignment, not insertion: should a key come twice, the later text replaces the earlier.
    out[key] = std::move(*text);
    return {};
  });
  if (!r) return std::unexpected(r.error());
  return out;
}

ReadResult<std::vector<std::map<std::string, std::string>>> readTextMaps(const JsonNode& n) {
  std::vector<std::map<std::string, std::string>> out;
  auto r = base::json::read_seq(n, [&](size_t, const JsonNode& item) -> ReadResult<void> {
    // Each element is read whole by readTextMap, so one bad value in one map fails the entire
    // list.
    auto map = readTextMap(item);
    if (!map) return std::unexpected(map.error());
    out.push_back(std::move(*map));
    return {};
  });
  if (!r) return std::unexpected(r.error());
  return out;
}

}  // namespace

ReadResult<void> readValue(const JsonNode& n, std::string& out) { return base::json::read_into(n, out); }
ReadResult<void> readValue(const JsonNode& n, std::optional<std::string>& out) { return base::json::read_into(n, out); }
ReadResult<void> readValue(const JsonNode& n, bool& out) { return base::json::read_into(n, out); }
ReadResult<void> readValue(const JsonNode& n, std::optional<bool>& out) { return base::json::read_into(n, out); }
ReadResult<void> readValue(const JsonNode& n, double& out) { return base::json::read_into(n, out); }
ReadResult<void> readValue(const JsonNode& n, std::optional<double>& out) { return base::json::read_into(n, out); }
ReadResult<void> readValue(const JsonNode& n, int64_t& out) { return assign(out, base::json::read_i64(n)); }
// A null gives none, while a value of the wrong type is still an error. A missing key does not
// reach this function: readFields calls it only for keys it meets, and the member keeps its
// initial none.
ReadResult<void> readValue(const JsonNode& n, std::optional<int64_t>& out) {
  return assign(out, base::json::read_optional(n, base::json::read_i64));
}
ReadResult<void> readValue(const JsonNode& n, std::vector<std::string>& out) { return assign(out, readTexts(n)); }
ReadResult<void> readValue(const JsonNode& n, std::optional<std::vector<std::string>>& out) {
  return assign(out, base::json::read_optional(n, readTexts));
}
ReadResult<void> readValue(const JsonNode& n, std::map<std::string, std::string>& out) {
  return assign(out, readTextMap(n));
}
ReadResult<void> readValue(const JsonNode& n, std::optional<std::map<std::string, std::string>>& out) {
  return assign(out, base::json::read_optional(n, readTextMap));
}

ReadResult<void> readValue(const JsonNode& n, std::vector<std::map<std::string, std::string>>& out) {
  return assign(out, readTextMaps(n));
}
ReadResult<void> readValue(const JsonNode& n, std::optional<std::vector<std::map<std::string, std::string>>>& out) {
  return assign(out, base::json::read_optional(n, readTextMaps));
}

}  // namespace kivo::GlueService::fields
