// The definitions of the analysis tools: kivo_prioritize, kivo_overview, kivo_recent, kivo_search.
#include "analysis.hpp"
#include "schema.hpp"

namespace kivo::tools::analysis {

namespace {

using schema::lines;
using schema::property;

// The six node kinds a target can have. "entry" is not among them, although the entity tools
// accept it as a type. prioritize_definition() uses this array as the value list of `target_type`
// and also spells the kinds out by hand in its description, so a change to the array needs the
// same change in that text.
constexpr std::string_view kNodeKinds[] = {"category", "action", "entity", "event", "condition", "concept"};
// All three modes stay in the schema's value list, even though the description says that two of
// them return an error. A client can therefore send "semantic" within the schema and get that
// error as its answer.
constexpr std::string_view kSearchModes[] = {"text", "semantic", "hybrid"};

// {"type": "object", "properties": ...} without a "required" list.
Json open_object(Json properties) {
  // Since nothing is listed as required, an empty argument object `{}` fits the schema. Use this
  // only for tools where every argument may be left out; search_definition() has a required one
  // and goes through schema::object instead.
  Json s = Json::object();
  s["type"] = "object";
  s["properties"] = std::move(properties);
  return s;
}

// The schema cannot tell that `target_type` and `target_id` belong together: both are plain
// optional properties, so a call with only `target_id` still fits it. The pairing rule is stated
// in words alone, in the two property texts and under "Behavior", and these have to stay in
// agreement.
ToolDefinition prioritize_definition() {
  Json props = Json::object();
  // The default is only told to the caller here, as prose; no default value goes into the schema.
  // The number 10 appears again in the description below, so changing it means changing both
  // texts.
  props["limit"] = property("integer", "Maximum items to return (default: 10)");
  // According to the description this flag acts in global mode, so it has no stated effect on a
  // call that names a target.
  props["leaf_only"] = property(
      "boolean", "Optional. When true, only return leaf actions (actions without action children via HAS). Default: false.");
  // Of the four properties this is the only one with a fixed value list. `target_id` takes any
  // string, because ids are data and not known when the definition is built.
  props["target_type"] = property("string", "Optional target node type. Must be paired with target_id.", kNodeKinds);
  props["target_id"] = property("string", "Optional target node id. Must be paired with target_type.");
  // There is no output schema because the answer is plain text, one `Name (id)` per line, and not
  // a structured object. The same holds for the other three definitions in this namespace.
  return ToolDefinition{
      .name = "kivo_prioritize",
      .title = "Prioritize",
      .description = lines({
          "Find leverage globally or for a specific target node.",
          "",
          "Input:",
          "- `limit` (optional integer): max global results, default `10`.",
          "- `leaf_only` (optional boolean): when `true`, global mode returns only leaf actions.",
          "- `target_type` (optional): `category`, `action`, `entity`, `event`, `condition`, `concept`.",
          "- `target_id` (optional): target node id.",
          "",
          "Behavior:",
          "- If both `target_type` and `target_id` are provided, returns blockers for that target.",
          "- If both are omitted, returns global high-leverage nodes.",
          "- `target_type` and `target_id` must be provided together.",
          "",
          "Output:",
          "- Plain text (not JSON).",
          "- One node per line in `Name (id)` format.",
          "- Lines are ranked by leverage (highest first).",
          "",
          "Example (global):",
          "```json",
          "{",
          "  \"limit\": 5,",
          "  \"leaf_only\": true",
          "}",
          "```",
          "",
          "Example output:",
          "```text",
          "Ship billing v2 (action-ship-billing-v2)",
          "Unblock QA test env (action-unblock-qa-env)",
          "Stabilize deploy pipeline (action-stabilize-deploy)",
          "```",
          "",
          "Example (target):",
          "```json",
          "{",
          "  \"target_type\": \"action\",",
          "  \"target_id\": \"action-ship-777\"",
          "}",
          "```",
      }),
      .annotations = schema::annotations(true, false, true, false),
      .input_schema = open_object(std::move(props)),
      .output_schema = std::nullopt,
  };
}

// Every argument is optional, so a call without any asks for the whole graph with the default
// number of focal nodes. The description carries the output grammar, which a client has no schema
// to learn from: depth is shown by two spaces per hop, and a blank line ends each neighbourhood.
ToolDefinition overview_definition() {
  Json props = Json::object();
  props["scope"] = property("string", "Optional node ID to scope to a subtree. Omit for the whole graph.");
  // This limit counts focal nodes, not output lines: with 5, up to five neighbourhoods come back,
  // each with its own indented neighbours. The default of 20 is repeated in the description.
  props["limit"] = property("integer", "Optional max results to return (default: 20).");
  // Left out or false, a line stops after `Name (id)`; the example below sets it to true, which is
  // why its focal lines go on with a dash and a snippet.
  props["include_descriptions"] =
      property("boolean", "Optional. Include short description snippets in each line (default: false).");
  return ToolDefinition{
      .name = "kivo_overview",
      .title = "Overview",
      .description = lines({
          "Render text neighborhoods for the top structurally significant nodes.",
          "",
          "`kivo_overview` ranks focal nodes from PageRank2 scores, then renders each focal node as an",
          "indented subnetwork:",
          "- focal node at depth `0`",
          "- neighbors prefixed with `[edge_type]`",
          "- two-space indentation per hop through the provided edges",
          "",
          "Input:",
          "- `scope` (optional string): node ID to scope to a subtree. Omit for whole graph.",
          "- `limit` (optional integer): max focal nodes to render, default `20`.",
          "- `depth` (optional integer): BFS hops per focal node, 1\u20135, default `2`.",
          "- `include_descriptions` (optional boolean): append short description snippets, default `false`.",
          "",
          "Returns:",
          "- plain text output (not JSON), with each focal neighborhood separated by a blank line.",
          "",
          "Example:",
          "```json",
          "{",
          "  \"scope\": \"work\",",
          "  \"limit\": 5,",
          "  \"depth\": 2,",
          "  \"include_descriptions\": true",
          "}",
          "```",
          "",
          "Example output:",
          "```text",
          "Ship billing v2 (action-ship-billing-v2) \u2014 finish rollout and launch QA gate...",
          "  [needs] QA signoff (condition-qa-signoff)",
          "  [for] Revenue milestone (event-revenue-milestone)",
          "",
          "Q1 launch (event-q1-launch) \u2014 company-wide launch checkpoint...",
          "  [has] Ship billing v2 (action-ship-billing-v2)",
          "```",
      }),
      .annotations = schema::annotations(true, false, true, false),
      .input_schema = open_object(std::move(props)),
      .output_schema = std::nullopt,
  };
}

ToolDefinition recent_definition() {
  Json props = Json::object();
  props["limit"] = property("integer", "Optional max items to return (default: 20).");
  // A single id is enough to narrow the list; the value is not tied to a node kind, so the schema
  // asks for no type beside it.
  props["scope"] = property("string", "Optional node id to scope results to a connected subtree.");
  return ToolDefinition{
      .name = "kivo_recent",
      .title = "Recent Activity",
      .description = lines({
          "Recent activity across the graph: node/entry updates and edge activity.",
          "",
          "Input:",
          "- `limit` (optional integer): max items, default `20`.",
          "- `scope` (optional string): node ID to restrict to a connected subtree.",
          "",
          "Output:",
          "- Plain text (not JSON).",
          "- One activity item per line.",
          "- Node and entry lines render as `Name (id) \u2014 description | properties`.",
          "- Edge lines render as relationships: `Source (id) \u2014[edge_type]\u2192 Target (id)`.",
          "",
          "Example:",
          "```json",
          "{",
          "  \"limit\": 10",
          "}",
          "```",
          "",
          "Example output:",
          "```text",
          "Ship billing v2 (action-ship-billing-v2) \u2014 phase=0 | updated_at=2026-02-24T16:18:12Z",
          "Billing launch checklist (entry-9f2a4b1c) \u2014 final QA pass complete | entry_type=update | author=jane",
          "Ship billing v2 (action-ship-billing-v2) \u2014[needs] QA signoff (condition-qa-signoff)",
          "```",
      }),
      .annotations = schema::annotations(true, false, true, false),
      .input_schema = open_object(std::move(props)),
      .output_schema = std::nullopt,
  };
}

// The only definition of the four with a required argument, `query`, hence schema::object with a
// required list in place of open_object(). `mode` and `limit` may be left out, and the texts give
// "text" and 20 as their defaults.
ToolDefinition search_definition() {
  Json props = Json::object();
  props["query"] = property("string", "Search text.");
  props["mode"] = property("string", "Search mode (default: text). Semantic and hybrid are not yet available.", kSearchModes);
  props["limit"] = property("integer", "Optional max results to return (default: 20).");
  return ToolDefinition{
      .name = "kivo_search",
      .title = "Search",
      .description = lines({
          "Search nodes and entries by text.",
          "",
          "Input:",
          "- `query` (required string): search text.",
          "- `mode` (optional string): `\"text\"` (default), `\"semantic\"`, or `\"hybrid\"`.",
          "- `limit` (optional integer): max results, default `20`.",
          "",
          "Behavior:",
          "- Text mode does case-insensitive matching on node `name`/`description` and entry `title`/`content`.",
          "- Results are ranked by relevance: exact match > starts-with > contains.",
          "- `semantic` and `hybrid` currently return an error: semantic search is not yet available.",
          "",
          "Output:",
          "- Plain text (not JSON).",
          "- One node per line in `Name (id) \u2014 description` format.",
          "",
          "Example:",
          "```json",
          "{",
          "  \"query\": \"pagerank\",",
          "  \"mode\": \"text\",",
          "  \"limit\": 5",
          "}",
          "```",
          "",
          "Example output:",
          "```text",
          "PageRank2 model notes (entry-a1b2c3d4) \u2014 significance and inheritance pass details...",
          "PageRank scoring (concept-pagerank-scoring) \u2014 weighted propagation across typed edges...",
          "```",
      }),
      .annotations = schema::annotations(true, false, true, false),
      .input_schema = schema::object(std::move(props), {"query"}),
      .output_schema = std::nullopt,
  };
}

}  // namespace

// Each call builds the definitions anew and hands them over by value, so a caller may change or
// move its copy. The sequence is the one promised in analysis.hpp; a new tool has to be added
// there, here and in the table behind handlers().
std::vector<ToolDefinition> tools() {
  return {prioritize_definition(), overview_definition(), recent_definition(), search_definition()};
}

}  // namespace kivo::tools::analysis
