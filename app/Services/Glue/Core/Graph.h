#pragma once
// Reading and writing the life graph: nodes of one kind, one node, a node's edges, the whole graph
// for the LifeMap view, and node writes. Maps of text to text travel as one JSON object of strings;
// every value reaches the core as a value (the core binds it), never as query text.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Services/Glue/Core/GraphRecords.h"

namespace kivo::GlueService {

using TextMap = std::map<std::string, std::string>;

// The code of a status call's result: 0, or the failure's code.
inline int32_t statusCode(const Result<bool>& result) { return result ? HV_SUCCESS : result.error().code; }

// The code a write gives when its fields could not be written as JSON (the core is not called).
inline constexpr int32_t kFieldsEncodeFailed = 2;

// The nodes of one kind ("action", ...), ordered by name; each filter pair must match exactly
// (none: no filters; an empty map is an empty object). Lines: "glue_get_nodes failed: <error>",
// "Failed to decode nodes: <why>". value_or({}) is the empty list.
Result<std::vector<Node>> getNodes(const std::string& kind, const std::optional<TextMap>& filters = std::nullopt);
// One node; an empty optional when the graph holds none (no line). Lines: "glue_get_node failed:
// <error>", "Failed to decode node: <why>".
Result<std::optional<Node>> getNode(const std::string& id);
// The edges touching a node: direction "from", "to" or "both", label none for every label. Lines:
// "glue_get_node_edges failed: <error>", "Failed to decode node edges: <why>".
Result<std::vector<Edge>> getNodeEdges(const std::string& nodeId, const std::string& direction,
                                       const std::optional<std::string>& label = std::nullopt);
// Node writes: the fields must hold "id" and "kind" for a create. Values are texts; "phase", an
// integer in the graph, is written as a number when its text is a whole decimal integer (other
// text is left for the core to refuse). A fields map that cannot be
// written as JSON fails with code 2 and "Failed to encode node fields JSON" (create) or "Failed to
// encode node update JSON" (update), without calling the core; a core failure carries its code
// with "glue_create_node failed: <error>" (update, delete alike). statusCode() gives the code.
Result<bool> createNode(const TextMap& fields);
Result<bool> updateNode(const std::string& id, const TextMap& fields);
Result<bool> deleteNode(const std::string& id);
// The whole life graph. Lines: "glue_get_lifemap_data failed: <error>", "Failed to decode
// LifeMapData: <why>".
Result<LifeMapData> getLifeMapData();

}  // namespace kivo::GlueService
