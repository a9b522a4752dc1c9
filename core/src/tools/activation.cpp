// kivo_set_activation and kivo_get_blockers: their definitions and handlers.
#include "activation.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <iterator>

#include "core/tools/args.hpp"
#include "handler_support.hpp"
#include "schema.hpp"
#include "vinrow/analysis/graph_analysis.hpp"

namespace kivo::tools::activation {

namespace {

using schema::lines;
using schema::property;
using support::read_graph;
using support::with_graph;
using vinrow::Graph;
using vinrow::analysis::Activation;

// Serves both the input schema and the handler's own check, so the two cannot drift apart. The
// tool's description spells the kinds out by hand and has to be changed along with this list.
constexpr std::string_view kNodeKinds[] = {"category", "action", "entity", "event", "condition", "concept"};
// A name added here passes the handler's check and goes straight to Activation::from_name, so that
// function has to know it. As with the kinds, the description repeats the list by hand.
constexpr std::string_view kActivations[] = {"identity", "relu", "sigmoid", "log", "threshold"};

// Pairs each tool name with its function. The names have to equal the .name of the definitions
// below, since nothing here ties the two together at compile time.
constexpr ToolEntry kHandlers[] = {
    {"kivo_set_activation", handle_set_activation},
    {"kivo_get_blockers", handle_get_blockers},
};

// The param member is left out of both required lists: it is needed only for "threshold", a
// condition those lists do not express, so handle_set_activation checks it. The answer likewise
// carries it only when the caller sent a number.
ToolDefinition set_activation_definition() {
  Json props = Json::object();
  props["node_type"] = property("string", std::nullopt, kNodeKinds);
  props["node_id"] = property("string");
  props["activation"] = property("string", std::nullopt, kActivations);
  props["param"] = property("number", "Parameter for threshold activation");
  Json out = Json::object();
  out["success"] = property("boolean");
  out["node"] = property("string");
  out["activation"] = property("string");
  out["param"] = property("number");
  return ToolDefinition{
      .name = "kivo_set_activation",
      .title = "Set Activation",
      .description = lines({
          "Set the activation function for a non-entry node.",
          "",
          "Input:",
          "- `node_type` (required): `category`, `action`, `entity`, `event`, `condition`, `concept`.",
          "- `node_id` (required): node id.",
          "- `activation` (required): `identity`, `relu`, `sigmoid`, `log`, `threshold`.",
          "- `param` (optional number): required when `activation` is `threshold`.",
          "",
          "Returns:",
          "- `success` (boolean)",
          "- `node` (string): `\"{node_type}:{node_id}\"`",
          "- `activation` (string)",
          "- `param` (number, optional)",
          "",
          "Example:",
          "```json",
          "{",
          "  \"node_type\": \"action\",",
          "  \"node_id\": \"action-ship-777\",",
          "  \"activation\": \"threshold\",",
          "  \"param\": 0.5",
          "}",
          "```",
      }),
      .annotations = schema::annotations(false, false, true, false),
      .input_schema = schema::object(std::move(props), {"node_type", "node_id", "activation"}),
      .output_schema = schema::object(std::move(out), {"success", "node", "activation"}),
  };
}

// The schema is built from the inside out, because each finished piece is moved into the one
// around it: blocks into item, item into blockers, blockers into out. A piece must not be used
// after its move.
ToolDefinition get_blockers_definition() {
  Json props = Json::object();
  props["node_id"] = property("string");
  Json blocks = property("array");
  blocks["items"] = property("string");
  Json item = Json::object();
  item["kind"] = property("string");
  item["node_id"] = property("string");
  item["depth"] = property("integer");
  item["contribution"] = property("number");
  item["blocks"] = std::move(blocks);
  Json blockers = property("array");
  // The members of an entry are written by vinrow::to_json, not by the handler, so a change to
  // what that function emits has to be matched here.
  blockers["items"] = schema::object(std::move(item), {"kind", "node_id", "depth", "contribution", "blocks"});
  Json out = Json::object();
  out["node"] = property("string");
  out["blockers"] = std::move(blockers);
  out["count"] = property("integer");
  return ToolDefinition{
      .name = "kivo_get_blockers",
      .title = "Get Blockers",
      .description = lines({
          "Find blocker chain items for a node.",
          "",
          "Input:",
          "- `node_id` (required): target node id.",
          "",
          "Returns:",
          "- `node` (string): `\"{kind}:{node_id}\"`",
          "- `blockers` (array), each with:",
          "  - `kind`, `node_id`, `depth`, `contribution`, `blocks`",
          "- `count` (integer)",
          "",
          "Example:",
          "```json",
          "{",
          "  \"node_id\": \"action-ship-777\"",
          "}",
          "```",
      }),
      .annotations = schema::annotations(true, false, true, false),
      .input_schema = schema::object(std::move(props), {"node_id"}),
      .output_schema = schema::object(std::move(out), {"node", "blockers", "count"}),
  };
}

// The stored function of an activation name (one of kActivations).
Activation activation_of(std::string_view name, std::optional<double> param) {
  // The handler has already refused a threshold without a number, so the 0.0 fallback is not
  // reached from there.
  if (name == "threshold") return Activation::threshold(param.value_or(0.0));
  // A param sent with any other activation has no effect on the function that is stored.
  return Activation::from_name(name, 0.0);
}

// Taking the array by reference keeps its length N, so one template serves lists of different
// sizes. The match is exact and case-sensitive: "ReLU" does not find "relu".
template <size_t N>
bool one_of(const std::string_view (&names)[N], std::string_view name) {
  return std::ranges::find(names, name) != std::end(names);
}

// Builds the list of choices for an error message, such as "identity, relu, sigmoid, log,
// threshold". The separator is left out while the result is still empty, that is, before the first
// name.
template <size_t N>
std::string listed(const std::string_view (&names)[N]) {
  std::string out;
  for (std::string_view n : names) out.append(out.empty() ? "" : ", ").append(n);
  return out;
}

}  // namespace

std::vector<ToolDefinition> tools() { return {set_activation_definition(), get_blockers_definition()}; }

// The span points at a constant with static lifetime, so it stays valid after the call.
std::span<const ToolEntry> handlers() { return kHandlers; }

// All checks that need only the arguments run first, so a malformed call is answered without
// opening the graph. The checks that need the stored node follow inside with_graph, and the write
// comes last, after every check has passed.
ToolCallResult handle_set_activation(const ToolCall& call) {
  auto node_type = args::required_text(call.arguments, "node_type");
  // The error side already holds the finished answer for a missing argument, so it is moved out
  // and returned as it is.
  if (!node_type) return std::move(node_type.error());
  auto node_id = args::required_text(call.arguments, "node_id");
  if (!node_id) return std::move(node_id.error());
  auto activation = args::required_text(call.arguments, "activation");
  if (!activation) return std::move(activation.error());
  std::optional<double> param;
  // An integer such as 1 counts as a number and becomes 1.0. A value of another type, such as the
  // string "0.5", is treated like a missing param: "threshold" is then refused below, while the
  // other activations go ahead.
  if (const Json* p = args::field(call.arguments, "param"); p && p->is_number()) param = p->get<double>();
  // Names are exact: a misspelt one would be stored as the identity and answered as a success.
  if (!one_of(kNodeKinds, *node_type))
    return ToolCallResult::error(fmt::format("Unknown node_type: {} (one of {})", *node_type, listed(kNodeKinds)));
  if (!one_of(kActivations, *activation))
    return ToolCallResult::error(fmt::format("Unknown activation: {} (one of {})", *activation, listed(kActivations)));
  if (*activation == "threshold" && !param) return ToolCallResult::error("Threshold activation requires 'param' field");

  return with_graph(call.context, [&](Graph& graph) {
    // An activation is stored only for a node that exists: one for a missing id would be kept for
    // nothing and reported as a success.
    auto node = graph.get_node_by_id(*node_id);
    // The result has two layers: the outer one fails when the lookup itself failed, the inner one
    // is empty when no node has the id. They get different messages, and the outer one has to be
    // tested before it is dereferenced.
    if (!node) return ToolCallResult::error(fmt::format("Database error: {}", node.error().display()));
    if (!*node) return ToolCallResult::error(fmt::format("Node not found: {}", *node_id));
    // The activation is stored under the type and the id together, so the caller's type has to be
    // the node's real one. Naming an event node with node_type "action" is refused here and
    // nothing is written.
    if (const std::string_view kind = (*node)->kind().as_str(); kind != *node_type)
      return ToolCallResult::error(fmt::format("node_type {} does not match node {}, which is of type {}", *node_type, *node_id, kind));
    auto stored = vinrow::analysis::set_node_activation(graph, *node_type, *node_id, activation_of(*activation, param));
    if (!stored) return ToolCallResult::error(fmt::format("Failed to set activation: {}", stored.error().display()));
    Json out = Json::object();
    out["success"] = true;
    out["node"] = fmt::format("{}:{}", *node_type, *node_id);
    out["activation"] = *activation;
    // Without a numeric param the member is left out: a null would break the advertised output
    // schema (a number), and MCP clients that check it refuse the whole answer.
    if (param) out["param"] = *param;
    return ToolCallResult::structured(out);
  });
}

// Takes only an id and reads the type from the stored node, so the caller cannot pass a mismatched
// pair. It works on a const graph through read_graph, unlike the setter above, which needs
// with_graph.
ToolCallResult handle_get_blockers(const ToolCall& call) {
  auto node_id = args::required_text(call.arguments, "node_id");
  if (!node_id) return std::move(node_id.error());
  return read_graph(call.context, [&](const Graph& graph) {
    auto node = graph.get_node_by_id(*node_id);
    if (!node) return ToolCallResult::error(fmt::format("Database error: {}", node.error().display()));
    if (!*node) return ToolCallResult::error(fmt::format("Node not found: {}", *node_id));
    const std::string_view kind = (*node)->kind().as_str();
    auto items = vinrow::analysis::find_leverage_for(graph, kind, *node_id, std::nullopt);
    if (!items) return ToolCallResult::error(fmt::format("Database error: {}", items.error().display()));
    // Created as an array so that a node without blockers answers "[]" with a count of 0; a
    // default Json would be null and would not fit the output schema.
    Json blockers = Json::array();
    for (const auto& item : *items) {
      Json j;
      vinrow::to_json(j, item);
      blockers.push_back(std::move(j));
    }
    // Has to be read before blockers is moved into the answer, because a moved-from Json is null
    // and has size 0.
    const size_t count = blockers.size();
    Json out = Json::object();
    out["node"] = fmt::format("{}:{}", kind, *node_id);
    out["blockers"] = std::move(blockers);
    out["count"] = count;
    return support::localized(std::move(out), call.context);
  });
}

}  // namespace kivo::tools::activation
