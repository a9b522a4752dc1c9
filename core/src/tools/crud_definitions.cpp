// The definitions of the entity tools: kivo_list, kivo_get, kivo_create, kivo_update, kivo_delete.
#include "crud.hpp"
#include "schema.hpp"

namespace kivo::tools::crud {

namespace {

using schema::kEntityTypes;
using schema::lines;
using schema::property;

// Shared by the "Input" part of all five descriptions. It spells out by hand what
// schema::kEntityTypes gives to the schemas, so a new type has to be added in both places, or the
// text and the accepted values drift apart.
constexpr std::string_view kEntityTypeLine =
    "- `entity_type` (required): `category`, `action`, `entity`, `event`, `condition`, `concept`, `entry`.";

// All five tools take their `entity_type` from here and so accept the same values. Only kivo_list
// passes a description; the others leave it empty and rely on the line in their text.
Json entity_type_property(std::optional<std::string_view> description = std::nullopt) {
  return property("string", description, kEntityTypes);
}

// One flat `filters` object serves nodes and entries alike, and the schema does not tell which key
// fits which type; the description groups them instead. handle_list() takes `node_id`, `limit` and
// `preview_length` out as controls and passes the remaining keys to the graph.
ToolDefinition list_definition() {
  Json filters = Json::object();
  filters["node_id"] = property("string", "For entries: ID of the attached node");
  // The loops cover keys that need nothing but a type; the keys set one by one carry a
  // description, a value list or a type other than string.
  for (const char* key : {"id", "name"}) filters[key] = property("string");
  filters["phase"] = property("integer");
  for (const char* key : {"occurs_at", "color", "icon", "description"}) filters[key] = property("string");
  filters["title"] = property("string", "For entries: optional title filter");
  // The description below lists the entry types by hand as well, so a change to kEntryTypes needs
  // a change to that line.
  filters["entry_type"] = property("string", "For entries: filter by entry type", schema::kEntryTypes);
  filters["author"] = property("string", "Filter entries by author");
  // Has an effect on entries only: for nodes handle_list() removes the key without using it. The
  // default is told in prose and not set in the schema.
  filters["limit"] = property("integer", "Max results (default 50)");
  filters["preview_length"] = property("integer", "For entry summaries: max characters in preview (default 200)");
  // Built in two steps, because property() makes only the outer object; the table of filter keys
  // is then attached as its nested `properties`. None of those keys is marked as required, so an
  // empty `filters` object fits.
  Json filters_property = property("object", "Optional filters");
  filters_property["properties"] = std::move(filters);

  Json props = Json::object();
  props["entity_type"] = entity_type_property("Type of entity to list");
  // The nested table was moved into filters_property and that is moved on here, so neither
  // variable may be used after its move.
  props["filters"] = std::move(filters_property);
  return ToolDefinition{
      .name = "kivo_list",
      .title = "List Entities",
      .description = lines({
          "List entities in the Vinrow 777 model.",
          "",
          "Input:",
          kEntityTypeLine,
          "- `filters` (optional object):",
          "  - Common node filters: `id`, `name`, `phase`, `occurs_at`, `color`, `icon`, `description`.",
          "  - Entry filters: `node_id`, `title`, `entry_type` (`update`, `note`, `issue`, `decision`, `reference`, "
          "`takeaway`, `metric`), `author`.",
          "  - Entry list controls: `limit`, `preview_length`.",
          "",
          "Returns:",
          "- `items` (array)",
          "  - Node entity types return node objects.",
          "  - `entry` returns entry summary objects.",
          "",
          "Example:",
          "```json",
          "{",
          "  \"entity_type\": \"action\",",
          "  \"filters\": {",
          "    \"phase\": 0",
          "  }",
          "}",
          "```",
      }),
      .annotations = schema::annotations(true, false, true, false),
      .input_schema = schema::object(std::move(props), {"entity_type"}),
      .output_schema = std::nullopt,
  };
}

// The two arguments are both required, as an id alone does not say whether a node or an entry is
// wanted. The output schema promises no more than an object, because the members differ: `node`,
// `children` and `entries` in one case, `entry` and `about` in the other.
ToolDefinition get_definition() {
  Json props = Json::object();
  props["entity_type"] = entity_type_property();
  props["id"] = property("string");
  return ToolDefinition{
      .name = "kivo_get",
      .title = "Get Entity",
      .description = lines({
          "Get one entity by type and id.",
          "",
          "Input:",
          kEntityTypeLine,
          "- `id` (required): Entity id.",
          "",
          "Returns:",
          "- For node entity types:",
          "  - `node`: node object",
          "  - `children`: child nodes via `has` edges",
          "  - `entries`: attached entries via `about` edges",
          "- For `entry`:",
          "  - `entry`: entry object",
          "  - `about`: related nodes via `about` edges",
          "",
          "Example:",
          "```json",
          "{",
          "  \"entity_type\": \"action\",",
          "  \"id\": \"action-ship-777\"",
          "}",
          "```",
      }),
      .annotations = schema::annotations(true, false, true, false),
      .input_schema = schema::object(std::move(props), {"entity_type", "id"}),
      .output_schema = Json{{"type", "object"}},
  };
}

// `data` is declared as an open object, since its fields depend on the entity type. The rules for
// entries are therefore not in the schema: handle_create() itself checks `title` and `about`, and
// the other fields are judged by the graph when it stores the entry.
ToolDefinition create_definition() {
  Json props = Json::object();
  props["entity_type"] = entity_type_property();
  props["data"] = property("object", "Entity data (fields vary by type)");
  // Describes the structured answer on success and has to match what handle_create() puts into it:
  // `success`, `id` and `entity_type`, all required. Errors are returned through
  // ToolCallResult::error and do not carry these members.
  Json out = Json::object();
  out["success"] = property("boolean");
  out["id"] = property("string");
  out["entity_type"] = property("string");
  // The description states that the author is taken from the calling agent, because a caller who
  // sends an `author` in `data` gets no error; handle_create() just overwrites it.
  return ToolDefinition{
      .name = "kivo_create",
      .title = "Create Entity",
      .description = lines({
          "Create a node or entry.",
          "",
          "Input:",
          kEntityTypeLine,
          "- `data` (required object):",
          "  - For nodes: include node fields (typically `id`, `name`, optional type-specific fields).",
          "  - For entries:",
          "    - Required fields:",
          "      - `entry_type` (required)",
          "      - `content` (required)",
          "      - `title` (required)",
          "      - `about` (required array of node IDs)",
          "    - Optional fields:",
          "      - `id` (optional)",
          "    - The entry's `author` is the agent making the call (`anonymous` without one), whatever `data` names.",
          "",
          "Returns:",
          "- `success` (boolean)",
          "- `id` (string)",
          "- `entity_type` (string)",
          "",
          "Example (create an action):",
          "```json",
          "{",
          "  \"entity_type\": \"action\",",
          "  \"data\": {",
          "    \"id\": \"action-ship-777\",",
          "    \"name\": \"Ship 777 migration\",",
          "    \"phase\": 0,",
          "    \"description\": \"Complete toolbox alignment\"",
          "  }",
          "}",
          "```",
          "",
          "Example (create an entry):",
          "```json",
          "{",
          "  \"entity_type\": \"entry\",",
          "  \"data\": {",
          "    \"entry_type\": \"decision\",",
          "    \"title\": \"Commit to 7-7-7 label migration\",",
          "    \"content\": \"All labels in storage must be uppercase; migrate existing lowercase labels.\",",
          "    \"about\": [\"kivo-life-graph\"]",
          "  }",
          "}",
          "```",
      }),
      .annotations = schema::annotations(false, false, true, false),
      .input_schema = schema::object(std::move(props), {"entity_type", "data"}),
      .output_schema = schema::object(std::move(out), {"success", "id", "entity_type"}),
  };
}

// The schema accepts an empty `data` object, but handle_update() refuses it, which is the first of
// the notes in the text. A null is passed on to the graph as a value, so "not mentioned" and "set
// to null" are two different requests.
ToolDefinition update_definition() {
  Json props = Json::object();
  props["entity_type"] = entity_type_property();
  props["id"] = property("string");
  props["data"] = property("object");
  // Unlike the result of kivo_create, this one has no `entity_type`; a member added here as
  // required must also be added to the answer in handle_update().
  Json out = Json::object();
  out["success"] = property("boolean");
  out["id"] = property("string");
  return ToolDefinition{
      .name = "kivo_update",
      .title = "Update Entity",
      .description = lines({
          "Update a node or entry by id.",
          "",
          "Input:",
          kEntityTypeLine,
          "- `id` (required): Entity id.",
          "- `data` (required object): fields to update.",
          "",
          "Notes:",
          "- At least one valid updatable field must be present.",
          "- `null` can be used to clear a field.",
          "",
          "Returns:",
          "- `success` (boolean)",
          "- `id` (string)",
          "",
          "Example:",
          "```json",
          "{",
          "  \"entity_type\": \"event\",",
          "  \"id\": \"event-launch-window\",",
          "  \"data\": {",
          "    \"occurs_at\": \"2026-03-01T17:00:00Z\",",
          "    \"description\": \"Launch readiness review\"",
          "  }",
          "}",
          "```",
      }),
      .annotations = schema::annotations(false, false, true, false),
      .input_schema = schema::object(std::move(props), {"entity_type", "id", "data"}),
      .output_schema = schema::object(std::move(out), {"success", "id"}),
  };
}

// The only definition of the five that sets the second annotation flag, which sets it apart from
// kivo_create and kivo_update, the other two that write.
ToolDefinition delete_definition() {
  Json props = Json::object();
  props["entity_type"] = entity_type_property();
  props["id"] = property("string");
  // Optional and without a list of known keys, so any property name fits the schema.
  // handle_delete() hands them to the graph for an entry; for a node it first looks for the id
  // among the nodes that match, and deletes nothing if it is not there.
  props["filters"] = property(
      "object",
      "Optional property filters to narrow which node to delete (e.g. {\"status\": \"draft\"} to target a specific duplicate)");
  // `deleted` holds the id the caller sent, echoed back under another name than the `id` of the
  // create and update results. A client that reads all three has to treat this one separately.
  Json out = Json::object();
  out["success"] = property("boolean");
  out["deleted"] = property("string");
  return ToolDefinition{
      .name = "kivo_delete",
      .title = "Delete Entity",
      .description = lines({
          "Delete a node or entry by id.",
          "",
          "Input:",
          kEntityTypeLine,
          "- `id` (required): Entity id.",
          "- `filters` (optional object): Additional property filters (used for entry deletion).",
          "",
          "Returns:",
          "- `success` (boolean)",
          "- `deleted` (string): deleted id",
          "",
          "Example:",
          "```json",
          "{",
          "  \"entity_type\": \"entry\",",
          "  \"id\": \"entry-incident-001\",",
          "  \"filters\": {",
          "    \"entry_type\": \"issue\"",
          "  }",
          "}",
          "```",
      }),
      .annotations = schema::annotations(false, true, true, false),
      .input_schema = schema::object(std::move(props), {"entity_type", "id"}),
      .output_schema = schema::object(std::move(out), {"success", "deleted"}),
  };
}

}  // namespace

// Same sequence as the handler table in crud.cpp, which makes the two easy to compare. A
// definition added here needs an entry with the same name there. The vector is built anew on each
// call and belongs to the caller.
std::vector<ToolDefinition> tools() {
  return {list_definition(), get_definition(), create_definition(), update_definition(), delete_definition()};
}

}  // namespace kivo::tools::crud
