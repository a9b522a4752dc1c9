// The definitions of the edge tools: kivo_add_edge, kivo_update_edge, kivo_delete_edge,
// kivo_get_edges.
#include "edges.hpp"
#include "schema.hpp"

namespace kivo::tools::edges {

namespace {

using schema::lines;
using schema::property;

ToolDefinition add_edge_definition() {
  Json props = Json::object();
  props["from_id"] = property("string", "ID of the source node");
  props["to_id"] = property("string", "ID of the target node");
  props["edge_type"] = property("string", "Type of relationship", schema::kEdgeLabels);
  props["data"] = property("object", "Optional edge data (fields vary by edge type)");
  Json out = Json::object();
  out["success"] = property("boolean");
  for (const char* key : {"edge_id", "from_id", "to_id", "edge_type"}) out[key] = property("string");
  return ToolDefinition{
      .name = "kivo_add_edge",
      .title = "Add Edge",
      .description = lines({
          "Create an edge between two existing nodes.",
          "",
          "Input:",
          "- `from_id` (required): source node id.",
          "- `to_id` (required): target node id.",
          "- `edge_type` (required): `has`, `about`, `needs`, `makes`, `for`, `impacts`, `dynamic`.",
          "- `weight` (optional number): defaults to `1.0`.",
          "",
          "Returns:",
          "- `success` (boolean)",
          "- `edge_id` (string)",
          "- `from_id` (string)",
          "- `to_id` (string)",
          "- `edge_type` (string)",
          "- `weight` (number)",
          "",
          "Example:",
          "```json",
          "{",
          "  \"from_id\": \"action-ship-777\",",
          "  \"to_id\": \"condition-ci-green\",",
          "  \"edge_type\": \"needs\",",
          "  \"weight\": 0.9",
          "}",
          "```",
      }),
      .annotations = schema::annotations(false, false, true, false),
      .input_schema = schema::object(std::move(props), {"from_id", "to_id", "edge_type"}),
      .output_schema = schema::object(std::move(out), {"success", "edge_id", "from_id", "to_id", "edge_type"}),
  };
}

ToolDefinition update_edge_definition() {
  Json props = Json::object();
  props["edge_id"] = property("string");
  props["data"] = property("object", "Edge update fields (validated by edge type)");
  Json out = Json::object();
  out["success"] = property("boolean");
  out["edge_id"] = property("string");
  return ToolDefinition{
      .name = "kivo_update_edge",
      .title = "Update Edge",
      .description = "Update an edge's type-specific fields.",
      .annotations = schema::annotations(false, false, true, false),
      .input_schema = schema::object(std::move(props), {"edge_id", "data"}),
      .output_schema = schema::object(std::move(out), {"success", "edge_id"}),
  };
}

ToolDefinition delete_edge_definition() {
  Json props = Json::object();
  props["edge_id"] = property("string", "ID of the edge to delete");
  Json out = Json::object();
  out["success"] = property("boolean");
  out["edge_id"] = property("string");
  out["deleted"] = property("boolean");
  return ToolDefinition{
      .name = "kivo_delete_edge",
      .title = "Delete Edge",
      .description = lines({
          "Delete an edge by id.",
          "",
          "Input:",
          "- `edge_id` (required): edge id.",
          "",
          "Returns:",
          "- `success` (boolean)",
          "- `edge_id` (string)",
          "- `deleted` (boolean)",
          "",
          "Example:",
          "```json",
          "{",
          "  \"edge_id\": \"edge-9b4f\"",
          "}",
          "```",
      }),
      .annotations = schema::annotations(false, true, true, false),
      .input_schema = schema::object(std::move(props), {"edge_id"}),
      .output_schema = schema::object(std::move(out), {"success", "edge_id", "deleted"}),
  };
}

ToolDefinition get_edges_definition() {
  Json props = Json::object();
  props["node_id"] = property("string");
  static constexpr std::string_view kDirections[] = {"from", "to", "both"};
  props["direction"] = property("string", std::nullopt, kDirections);
  Json item = Json::object();
  for (const char* key : {"id", "from_id", "to_id", "label"}) item[key] = property("string");
  item["weight"] = property("number");
  for (const char* key : {"created_at", "updated_at"}) item[key] = property("string");
  Json items = property("array");
  // Only impacts and dynamic edges carry a weight, so it cannot be required of every item: a
  // client checking answers against this schema would refuse any listing with another label.
  items["items"] = schema::object(std::move(item), {"id", "from_id", "to_id", "label", "created_at", "updated_at"});
  Json out = Json::object();
  out["items"] = std::move(items);
  return ToolDefinition{
      .name = "kivo_get_edges",
      .title = "Get Edges",
      .description = lines({
          "Get edges connected to a node.",
          "",
          "Input:",
          "- `node_id` (required): node id.",
          "- `direction` (optional): `from`, `to`, `both` (default `both`).",
          "",
          "Returns:",
          "- `items` (array of edges), each with:",
          "  - `id`, `from_id`, `to_id`, `label`, `weight`, `created_at`, `updated_at`",
          "",
          "Example:",
          "```json",
          "{",
          "  \"node_id\": \"action-ship-777\",",
          "  \"direction\": \"from\"",
          "}",
          "```",
      }),
      .annotations = schema::annotations(true, false, true, false),
      .input_schema = schema::object(std::move(props), {"node_id"}),
      .output_schema = schema::object(std::move(out), {"items"}),
  };
}

}  // namespace

std::vector<ToolDefinition> tools() {
  return {add_edge_definition(), update_edge_definition(), delete_edge_definition(), get_edges_definition()};
}

}  // namespace kivo::tools::edges
