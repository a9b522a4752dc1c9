// The definitions of the move tools, as tools/list shows them to agents: the texts teach agents
// the tools, so they are part of the interface and never change casually.
#include <initializer_list>
#include <string>
#include <utility>

#include "move_tools.hpp"
#include "schema.hpp"

namespace kivo::tools::move_tools {

namespace {

using schema::property;

// One example member: the key and its value, written as a JSON string.
using Example = std::pair<std::string_view, std::string_view>;

// Filled with designated initializers, which must follow the order of the fields here, so a field
// moved or inserted affects the calls below. The views and initializer lists own nothing: the
// arrays behind the lists die with the expression that builds the temporary. Pass a Description
// straight to `describe` and do not store a copy of one.
struct Description {
  std::string_view summary;
  // Replaced only by kivo_list_moves, where no input is required.
  std::string_view input_heading = "Input:";
  std::initializer_list<std::string_view> inputs;
  std::initializer_list<std::string_view> results;
  std::initializer_list<Example> example;
};

// Summary, inputs, results and a fenced JSON example, lines joined by line feeds and ending with one.
std::string describe(const Description& d) {
  std::string out;
  // Each call ends its line with a line feed, so an empty text gives a blank line, and the closing
  // fence gives the text its final line feed.
  auto line = [&](std::string_view text) {
    out += text;
    out += '\n';
  };
  line(d.summary);
  line("");
  line(d.input_heading);
  for (auto input : d.inputs) line(input);
  line("");
  line("Returns:");
  for (auto result : d.results) line(result);
  line("");
  line("Example:");
  line("```json");
  line("{");
  size_t i = 0;
  for (const auto& [key, value] : d.example) {
    // Going through Json adds the quotes and escapes what is inside. The `blocks` example is
    // itself JSON, so its inner quotes come out as \" and the agent sees that the argument is a
    // string holding JSON, not a nested array.
    std::string member = "  " + Json(std::string(key)).dump() + ": " + Json(std::string(value)).dump();
    // Counts while testing, so each member but the last gets a comma: with two members, 1 < 2 adds
    // one and 2 < 2 does not.
    if (++i < d.example.size()) member += ',';
    line(member);
  }
  line("}");
  line("```");
  return out;
}

// Takes three bare flags in the order read-only, destructive, idempotent, so a swapped pair still
// compiles. The fourth flag is false for every tool here.
Json annotations(bool read_only, bool destructive, bool idempotent) {
  return schema::annotations(read_only, destructive, idempotent, false);
}

// One string input of a tool. `allowed` is a view of the permitted values, so the array behind it
// must live until the schema is built; left empty, it names no restriction.
struct Input {
  std::string_view name;
  std::string_view description;
  std::span<const std::string_view> allowed = {};
};

// An object schema of string inputs; `required` is left out entirely when `with_required` is false.
Json input_schema(std::initializer_list<Input> inputs, std::initializer_list<std::string_view> required, bool with_required = true) {
  Json props = Json::object();
  // Keyed by name, so a name given twice would keep only its last description.
  for (const Input& in : inputs) props[std::string(in.name)] = property("string", in.description, in.allowed);
  if (with_required) return schema::object(std::move(props), required);
  // Built by hand so that the `required` key is missing altogether, where `schema::object` is
  // handed a list even if that list is empty. In this mode the `required` argument is ignored.
  Json s = Json::object();
  s["type"] = "object";
  s["properties"] = std::move(props);
  return s;
}

Json type_of(std::string_view type) { return property(type); }
// Gives {"type": ["string", "null"]}: the key may hold text or an explicit null, and both pass a
// schema check.
Json nullable_string() { return Json{{"type", Json::array({"string", "null"})}}; }

Json object_schema(Json props, std::initializer_list<std::string_view> required) { return schema::object(std::move(props), required); }

// An output schema whose properties are plain types.
Json output_schema(std::initializer_list<std::pair<std::string_view, Json>> props, std::initializer_list<std::string_view> required) {
  Json p = Json::object();
  // Elements of an initializer list are const, so each type is copied here and cannot be moved
  // out.
  for (const auto& [name, type] : props) p[std::string(name)] = type;
  return object_schema(std::move(p), required);
}

// A move as the read tools answer it: all eleven keys, null for an absent one. The optional texts
// are typed as nullable, so clients that check answers against the schema accept unresolved moves.
Json move_object_schema() {
  Json p = Json::object();
  p["id"] = type_of("string");
  p["agent_id"] = nullable_string();
  // These six are plain strings, so a null in one of them would fail a client's schema check.
  // Together with `id` they are the seven keys listed as required below.
  for (const char* key : {"title", "lede", "context", "blocks", "status", "created_at"}) p[key] = type_of("string");
  for (const char* key : {"made_by", "made_at", "response"}) p[key] = nullable_string();
  // The four nullable keys, `agent_id`, `made_by`, `made_at` and `response`, are left out of the
  // required list, so a client must accept them both as null and as absent.
  return object_schema(std::move(p), {"id", "title", "lede", "context", "blocks", "status", "created_at"});
}

// The schema of a list whose elements all follow `items`; an empty list satisfies it too.
Json array_of(Json items) {
  Json a = Json::object();
  a["type"] = "array";
  a["items"] = std::move(items);
  return a;
}

// The last three parameters have the same type, so the compiler does not notice an input schema
// passed as the output schema: keep the order annotations, input, output. The trailing underscore
// keeps the parameter apart from the `annotations` function.
ToolDefinition tool(std::string_view name, std::string_view title, std::string description, Json annotations_, Json input,
                    Json output) {
  ToolDefinition d;
  d.name = std::string(name);
  d.title = std::string(title);
  d.description = std::move(description);
  d.annotations = std::move(annotations_);
  d.input_schema = std::move(input);
  d.output_schema = std::move(output);
  return d;
}

}  // namespace

// Each tool is described twice, in prose by `describe` and in its schemas, and nothing ties the
// two together or to the handlers. When an argument or answer key changes, change the prose, the
// schema and the handler in move_tools.cpp together. The tool names must also equal those in the
// handler table there.
std::vector<ToolDefinition> tools() {
  // Listing can filter on `pending`, but a move cannot be resolved to it, so the second array
  // lacks that value.
  static constexpr std::string_view kListStatuses[] = {"pending", "made", "held", "deferred"};
  static constexpr std::string_view kResolveStatuses[] = {"made", "held", "deferred"};
  // Shared by kivo_get_move and kivo_list_moves, so both promise the same shape for a move. It is
  // copied into each of them and must not be moved from here.
  const Json move = move_object_schema();
  std::vector<ToolDefinition> out;
  // Matches the seven push_back calls below and saves regrowing the vector; an eighth tool would
  // still work, at the cost of one reallocation.
  out.reserve(7);

  // The five required inputs are the keys `handle_create_move` insists on. In the answer only
  // `success` and `id` are required: `warning` is added just when there is something to say, and
  // `agent_id` is null for a caller without an agent id.
  out.push_back(tool(
      "kivo_create_move", "Create Move",
      describe({.summary = "Create a new Move (agent proposal).",
                .inputs = {"- `id` (required): unique move id.", "- `title` (required): short headline.",
                           "- `lede` (required): 1-2 sentence hook.", "- `context` (required): background details.",
                           "- `blocks` (required): JSON string containing block array.",
                           "- `link_to` (optional): node id to link this move to."},
                .results = {"- `success` (boolean)", "- `id` (string)", "- `agent_id` (string)",
                            "- `warning` (string, optional): payload size warning, or the `link_to` link that could not be made (the move is created without it)"},
                .example = {{"id", "move-20260219-01"},
                            {"title", "Resolve migration blockers"},
                            {"lede", "Two blockers are slowing Vinrow 777 rollout."},
                            {"context", "Schema is updated; docs need final alignment."},
                            {"blocks", R"([{"type":"text","content":"Approve priority order"}])"},
                            {"link_to", "action-ship-777"}}}),
      annotations(false, false, true),
      input_schema({{"id", "Unique identifier for the move"},
                    {"title", "Headline - what this move is about"},
                    {"lede", "The hook - why should the user care, what's being asked (1-2 sentences)"},
                    {"context", "Background - current state, why this came up, relevant history"},
                    {"blocks", "JSON array of typed blocks (text, poll, image, diff, etc.)"},
                    {"link_to", "Optional: ID of a node to link this move to (branch or leaf)"}},
                   {"id", "title", "lede", "context", "blocks"}),
      output_schema({{"success", type_of("boolean")}, {"id", type_of("string")}, {"agent_id", nullable_string()},
                     {"warning", type_of("string")}},
                    {"success", "id"})));

  // One linked node as `handle_get_move` writes it, always with both keys.
  Json subject = object_schema(Json{{"type", type_of("string")}, {"id", type_of("string")}}, {"type", "id"});
  Json get_props = Json::object();
  get_props["move"] = move;
  get_props["subjects"] = array_of(std::move(subject));
  // Both answer keys are required, since a move without links is answered with an empty `subjects`
  // array and not with the key left out.
  out.push_back(tool(
      "kivo_get_move", "Get Move",
      describe({.summary = "Get one move and its linked subjects.",
                .inputs = {"- `id` (required): move id."},
                .results = {"- `move`: move object (`id`, `agent_id`, `title`, `lede`, `context`, `blocks`, `status`, "
                            "`created_at`, optional `made_by`, `made_at`, `response`)",
                            "- `subjects`: array of `{ \"type\": string, \"id\": string }`"},
                .example = {{"id", "move-20260219-01"}}}),
      annotations(true, false, true), input_schema({{"id", "Move ID"}}, {"id"}),
      object_schema(std::move(get_props), {"move", "subjects"})));

  Json list_props = Json::object();
  list_props["items"] = array_of(move);
  // The empty list and the false flag drop `required` from the input schema, so a call without
  // arguments fits it and lists the moves unfiltered. The status filter is limited to the four
  // values above.
  out.push_back(tool(
      "kivo_list_moves", "List Moves",
      describe({.summary = "List moves with optional filters.",
                .input_heading = "Input (all optional):",
                .inputs = {"- `status`: `pending`, `made`, `held`, `deferred`", "- `agent_id`: filter by proposing agent",
                           "- `about_type`: linked node type", "- `about_id`: linked node id"},
                .results = {"- `items`: array of move objects"},
                .example = {{"status", "pending"}, {"about_type", "action"}, {"about_id", "action-ship-777"}}}),
      annotations(true, false, true),
      input_schema({{"status", "Filter by status", kListStatuses},
                    {"agent_id", "Filter by agent who created the move"},
                    {"about_type", "Filter by linked node type (e.g. category, action, entity)"},
                    {"about_id", "Filter by linked node ID"}},
                   {}, false),
      object_schema(std::move(list_props), {"items"})));

  // The only tool here marked neither read-only, destructive nor idempotent. `made_by` is an
  // answer key and not an input, because the handler takes the resolver from the call itself.
  // `status` may be omitted from the input but is required in the answer, which reports the one
  // that was applied.
  out.push_back(tool(
      "kivo_make_move", "Resolve Move",
      describe({.summary = "Resolve a move.",
                .inputs = {"- `id` (required): move id.",
                           "- `status` (optional): `made`, `held`, `deferred` (defaults to `made`).",
                           "- `response` (optional): JSON string with block response data."},
                .results = {"- `success` (boolean)", "- `id` (string)",
                            "- `made_by` (string): the agent that made the call, or `anonymous`", "- `status` (string)"},
                .example = {{"id", "move-20260219-01"}, {"status", "made"}}}),
      annotations(false, false, false),
      input_schema({{"id", "Move ID"},
                    {"status", "Resolution status (default: made)", kResolveStatuses},
                    {"response", "JSON-encoded response data from interactive blocks"}},
                   {"id"}),
      output_schema({{"success", type_of("boolean")}, {"id", type_of("string")}, {"made_by", type_of("string")},
                     {"status", type_of("string")}},
                    {"success", "id", "made_by", "status"})));

  // Only `id` is required, so blocks and status can be changed separately or in one call. Unlike
  // kivo_make_move, the schema lists no permitted values for `status`.
  out.push_back(tool(
      "kivo_update_move", "Update Move",
      describe({.summary = "Update move blocks and/or status.",
                .inputs = {"- `id` (required): move id.", "- `blocks` (optional): replacement block-array JSON string.",
                           "- `status` (optional): new status string."},
                .results = {"- `success` (boolean)", "- `id` (string)", "- `warning` (string, optional): payload size warning"},
                .example = {{"id", "move-20260219-01"}, {"status", "held"}}}),
      annotations(false, false, true),
      input_schema({{"id", "Move ID"}, {"blocks", "New blocks JSON array"}, {"status", "New status"}}, {"id"}),
      output_schema({{"success", type_of("boolean")}, {"id", type_of("string")}, {"warning", type_of("string")}}, {"success", "id"})));

  // The only tool marked destructive. It answers with the id under `deleted`, where the other
  // writing tools on a single move use `id`.
  out.push_back(tool(
      "kivo_delete_move", "Delete Move",
      describe({.summary = "Delete a move by id.",
                .inputs = {"- `id` (required): move id."},
                .results = {"- `success` (boolean)", "- `deleted` (string): deleted move id"},
                .example = {{"id", "move-20260219-01"}}}),
      annotations(false, true, true), input_schema({{"id", "Move ID"}}, {"id"}),
      output_schema({{"success", type_of("boolean")}, {"deleted", type_of("string")}}, {"success", "deleted"})));

  // The answer repeats both ids under the names of the inputs, so the caller can match it to the
  // link it asked for.
  out.push_back(tool(
      "kivo_link", "Link Nodes",
      describe({.summary = "Link two ids in the graph relationship layer.",
                .inputs = {"- `from_id` (required): source id.", "- `to_id` (required): target id."},
                .results = {"- `success` (boolean)", "- `from_id` (string)", "- `to_id` (string)"},
                .example = {{"from_id", "move-20260219-01"}, {"to_id", "action-ship-777"}}}),
      annotations(false, false, true),
      input_schema({{"from_id", "ID of the source node"}, {"to_id", "ID of the target node"}}, {"from_id", "to_id"}),
      output_schema({{"success", type_of("boolean")}, {"from_id", type_of("string")}, {"to_id", type_of("string")}},
                    {"success", "from_id", "to_id"})));
  return out;
}

}  // namespace kivo::tools::move_tools
