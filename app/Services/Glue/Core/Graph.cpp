#include "Services/Glue/Core/Graph.h"

#include <charconv>

namespace kivo::GlueService {

namespace {

// The map as one JSON object of strings; none when a text is not UTF-8.
std::optional<std::string> encodeTextMap(const TextMap& map) {
  JsonObjectWriter writer;
  for (const auto& [key, value] : map) writer.add(key, value);
  return writer.finish();
}

// The number when the whole text is a decimal integer in the 64-bit range.
std::optional<int64_t> wholeInteger(std::string_view text) {
  int64_t number = 0;
  const auto [last, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (ec != std::errc() || last != text.data() + text.size()) return std::nullopt;
  return number;
}

// The fields of a node write. Callers give every value as text, but the graph stores "phase" as an
// integer and refuses it as text; a phase whose whole text is a decimal integer is therefore
// written as that number. Any other text stays text, so the core refuses it with its own message.
std::optional<std::string> encodeNodeFields(const TextMap& fields) {
  JsonObjectWriter writer;
  for (const auto& [key, value] : fields) {
    const std::optional<int64_t> number = key == "phase" ? wholeInteger(value) : std::nullopt;
    if (number)
      writer.add(key, *number);
    else
      writer.add(key, value);
  }
  return writer.finish();
}

Result<bool> writeNode(std::string_view function, std::string_view subject, const TextMap& fields,
                       const std::function<::HvResult(const char*)>& call) {
  auto json = encodeNodeFields(fields);
  if (!json) {
    Failure failure = failedEncode(subject);
    failure.code = kFieldsEncodeFailed;
    return std::unexpected(std::move(failure));
  }
  return statusCall(function, Logging::Logged, [&] { return call(json->c_str()); });
}

}  // namespace

Result<std::vector<Node>> getNodes(const std::string& kind, const std::optional<TextMap>& filters) {
  // Filters that cannot be written are left out, as when none are given.
  const std::optional<std::string> filtersJson = filters ? encodeTextMap(*filters) : std::nullopt;
  return jsonListCall<Node>("glue_get_nodes", "nodes", [&] {
    return withOptionalCString(filtersJson, [&](const char* f) { return glue_get_nodes(kind.c_str(), f); });
  });
}

Result<std::optional<Node>> getNode(const std::string& id) {
  return jsonLookupCall<Node>("glue_get_node", "node", [&] { return glue_get_node(id.c_str()); });
}

Result<std::vector<Edge>> getNodeEdges(const std::string& nodeId, const std::string& direction,
                                       const std::optional<std::string>& label) {
  return jsonListCall<Edge>("glue_get_node_edges", "node edges", [&] {
    return withOptionalCString(label, [&](const char* l) { return glue_get_node_edges(nodeId.c_str(), direction.c_str(), l); });
  });
}

Result<bool> createNode(const TextMap& fields) {
  return writeNode("glue_create_node", "node fields JSON", fields, [](const char* json) { return glue_create_node(json); });
}

Result<bool> updateNode(const std::string& id, const TextMap& fields) {
  return writeNode("glue_update_node", "node update JSON", fields,
                   [&](const char* json) { return glue_update_node(id.c_str(), json); });
}

Result<bool> deleteNode(const std::string& id) {
  return statusCall("glue_delete_node", Logging::Logged, [&] { return glue_delete_node(id.c_str()); });
}

Result<LifeMapData> getLifeMapData() {
  return jsonCall<LifeMapData>("glue_get_lifemap_data", "LifeMapData", [] { return glue_get_lifemap_data(); });
}

}  // namespace kivo::GlueService
