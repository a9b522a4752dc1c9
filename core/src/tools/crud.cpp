// The entity tools' handlers: kivo_list, kivo_create, kivo_update, kivo_delete (kivo_get lives in
// entity_get.cpp).
#include "crud.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <limits>

#include "base/text.hpp"
#include "core/events/events.hpp"
#include "core/tools/args.hpp"
#include "core/tools/size_check.hpp"
#include "handler_support.hpp"
#include "vinrow/render.hpp"

namespace kivo::tools::crud {

namespace {

using support::read_graph;
using support::with_graph;
using support::with_graph_events;
using vinrow::Graph;

// The names repeat the `.name` values of the definitions in crud_definitions.cpp, in the same
// order. Renaming a tool means changing both places.
constexpr ToolEntry kHandlers[] = {
    {"kivo_list", handle_list},     {"kivo_get", handle_get},       {"kivo_create", handle_create},
    {"kivo_update", handle_update}, {"kivo_delete", handle_delete},
};

// An empty map goes to the graph as no map at all.
const nlohmann::json& or_none(const nlohmann::json& map) {
  // Static because the function returns a reference, which must outlive the call. The value is
  // JSON null. In the other case the caller's own map is returned, so that map has to live as long
  // as the result is used.
  static const nlohmann::json none;
  return map.empty() ? none : map;
}

// The entry list's limit in the graph's 32-bit range: saturated, so 2^32 does not wrap to 0 and
// 2^31 does not turn negative.
std::optional<int32_t> entry_limit(const Json& filters) {
  // A limit that is absent or not an integer gives nullopt, which the graph receives as no limit
  // set. An integer outside the range is clamped: 3000000000 becomes 2147483647.
  const auto limit = args::i64(filters, "limit");
  if (!limit) return std::nullopt;
  return static_cast<int32_t>(std::clamp<int64_t>(*limit, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

std::string join_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) out.push_back('\n');
    out += lines[i];
  }
  return out;
}

// The required `data` argument, of any JSON type, after its size check: an Error verdict refuses
// the call, a Warning lets it go on.
std::expected<const Json*, ToolCallResult> sized_data(const Json& arguments) {
  // The result borrows from `arguments` and copies nothing, so it is valid only while the call's
  // arguments are. JSON null counts as present and is left for field_map() to refuse later.
  const Json* data = args::field(arguments, "data");
  if (!data) return std::unexpected(ToolCallResult::error(args::missing_field("data")));
  auto verdict = validation::check_json(*data);
  if (verdict.is_error()) return std::unexpected(ToolCallResult::error(std::move(verdict.message)));
  return data;
}

// The subject ids of an entry's `about`: strings, and objects' string `node_id`; others skipped.
std::vector<std::string> subject_ids(const Json& data) {
  // For `["a", {"node_id": "b"}, 7]` the result is a, b. An `about` that is absent or no array
  // gives an empty list, which handle_create() answers with an error. Duplicates are kept, and
  // whether an id exists is not checked here.
  std::vector<std::string> ids;
  const Json* about = args::field(data, "about");
  if (!about || !about->is_array()) return ids;
  for (const Json& item : *about) {
    if (item.is_string()) ids.push_back(item.get<std::string>());
    else if (auto id = args::text(item, "node_id")) ids.push_back(std::move(*id));
  }
  return ids;
}

// Builds the structured answer of the writing tools. The keys passed by the handlers have to match
// the output schemas in crud_definitions.cpp, which list them as required.
Json stored_result(std::initializer_list<std::pair<const char*, Json>> members) {
  Json out = Json::object();
  for (const auto& [k, v] : members) out[k] = v;
  return out;
}

}  // namespace

std::span<const ToolEntry> handlers() { return kHandlers; }

// Entries and nodes take different paths through the graph: entries come as summaries with a limit
// and a preview length, nodes by kind and property filters. Both end as one rendered line per
// item, and an empty result is a normal text answer, not an error.
ToolCallResult handle_list(const ToolCall& call) {
  auto type = support::entity_type(call.arguments);
  if (!type) return std::move(type.error());
  const Json* given = args::field(call.arguments, "filters");
  // Absent filters become an empty object, so the code below needs no special case. A null or
  // other non-object value is kept as it is and refused by field_map().
  const Json filters = given ? *given : Json::object();
  return read_graph(call.context, [&](const Graph& graph) -> ToolCallResult {
    std::vector<std::string> lines;
    if (*type == "entry") {
      // These three steer the listing and are not properties of an entry. Reading them first is
      // harmless when `filters` is no object: each reader then gives nullopt, and field_map()
      // reports the error.
      const auto node_id = args::text(filters, "node_id");
      const auto limit = entry_limit(filters);
      const auto preview = args::u64(filters, "preview_length");
      auto map = args::field_map(filters, "filters");
      if (!map) return ToolCallResult::error(map.error());
      // The controls must leave the map before it goes to the graph, which would otherwise take
      // them for property filters. From `{"node_id": "n1", "limit": 5, "entry_type": "note"}` only
      // `entry_type` remains.
      for (const char* key : {"node_id", "limit", "preview_length"}) map->erase(key);
      // The string view points into the local `node_id`, which outlives this call.
      auto entries = graph.get_entry_summaries(node_id ? std::optional<std::string_view>(*node_id) : std::nullopt,
                                               or_none(*map), limit,
                                               preview ? std::optional<size_t>(static_cast<size_t>(*preview)) : std::nullopt, false);
      if (!entries) return ToolCallResult::error(fmt::format("Database error: {}", entries.error().display()));
      if (entries->empty()) return ToolCallResult::text("No entries found.");
      for (auto& e : *entries) lines.push_back(vinrow::render::render_node("", vinrow::TypedNode(std::move(e)), true, true, true));
    } else {
      auto map = args::field_map(filters, "filters");
      if (!map) return ToolCallResult::error(map.error());
      // Nodes have no such controls, so the keys are dropped without effect: a `limit` does not
      // shorten a node list.
      for (const char* key : {"node_id", "limit", "preview_length"}) map->erase(key);
      auto nodes = graph.get_nodes(*type, or_none(*map));
      if (!nodes) return ToolCallResult::error(fmt::format("Database error: {}", nodes.error().display()));
      if (nodes->empty()) return ToolCallResult::text("No nodes found.");
      for (const auto& n : *nodes) lines.push_back(vinrow::render::render_node("", n, true, true, false));
    }
    return ToolCallResult::text(join_lines(lines));
  });
}

// The type and the size of `data` are checked before the graph is touched. Inside the callback an
// event is queued only after the graph call has succeeded, so each error return leaves `pending`
// without one.
ToolCallResult handle_create(const ToolCall& call) {
  auto type = support::entity_type(call.arguments);
  if (!type) return std::move(type.error());
  auto sized = sized_data(call.arguments);
  if (!sized) return std::move(sized.error());
  const Json* data = *sized;
  return with_graph_events(call.context, [&](Graph& graph, support::PendingEvents& pending) -> ToolCallResult {
    auto map = args::field_map(*data, "data");
    if (!map) return ToolCallResult::error(map.error());
    if (*type == "entry") {
      const auto title = args::text(*data, "title");
      // The trimmed text serves only for this test: a title of nothing but spaces is refused,
      // while an accepted one is stored with its spaces.
      if (!title || base::trim_unicode(*title).empty()) return ToolCallResult::error("data.title is required for entries");
      const auto about = subject_ids(*data);
      if (about.empty()) {
        return ToolCallResult::error(
            "data.about is required for entries. Provide an array of node IDs this entry is about, e.g. [\"node-id\"]");
      }
      (*map)["author"] = support::caller(call);
      // `about` goes to the graph as its own list of ids, beside the map. The author was set just
      // before, after the copy from `data`, so it replaces any author the caller named.
      auto id = graph.add_entry(*map, about);
      if (!id) return ToolCallResult::error(fmt::format("Failed to create entry: {}", id.error().display()));
      pending.emplace_back(events::EntryCreated{*id});
      return ToolCallResult::structured(stored_result({{"success", true}, {"id", *id}, {"entity_type", "entry"}}));
    }
    (*map)["kind"] = *type;
    const std::string id = (*map)["id"].is_string() ? (*map)["id"].get<std::string>() : std::string();
    if (auto created = graph.create_node(*map); !created) {
      return ToolCallResult::error(fmt::format("Failed to create node: {}", created.error().display()));
    }
    // The kind in the event is the entity type of the call, and it matches the node because the
    // same value was written to the map's `kind` above, over anything `data` held.
    pending.emplace_back(events::NodeCreated{id, *type});
    return ToolCallResult::structured(stored_result({{"success", true}, {"id", id}, {"entity_type", *type}}));
  });
}

// Only "entry" as entity type leads to the entry path; for the other types the stored node, not
// the argument, decides which kind the event reports.
ToolCallResult handle_update(const ToolCall& call) {
  auto type = support::entity_type(call.arguments);
  if (!type) return std::move(type.error());
  auto id = args::required_text(call.arguments, "id");
  if (!id) return std::move(id.error());
  auto sized = sized_data(call.arguments);
  if (!sized) return std::move(sized.error());
  const Json* data = *sized;
  return with_graph_events(call.context, [&](Graph& graph, support::PendingEvents& pending) -> ToolCallResult {
    auto map = args::field_map(*data, "data");
    if (!map) return ToolCallResult::error(map.error());
    // Checked here because the schema only asks for an object, and `{}` is one. Null values are
    // not filtered out; they reach the graph as part of the map.
    if (map->empty()) return ToolCallResult::error("No valid fields provided in data");
    if (*type == "entry") {
      // An entry's author is whoever wrote it, never a name the arguments choose.
      if (map->contains("author")) (*map)["author"] = support::caller(call);
      if (auto updated = graph.update_entry(*id, *map); !updated) {
        return ToolCallResult::error(fmt::format("Failed to update entry: {}", updated.error().display()));
      }
      pending.emplace_back(events::EntryUpdated{*id});
    } else {
      // The event names the node's stored kind: the graph finds the node by id alone, whatever
      // entity type the caller gave, and the application updates the list of that kind.
      auto stored = graph.get_node_by_id(*id);
      // The node is read before the update so that its kind is at hand for the event. A failed
      // read ends the call before anything is written.
      if (!stored) return ToolCallResult::error(fmt::format("Failed to update node: {}", stored.error().display()));
      if (auto updated = graph.update_node(*id, *map); !updated) {
        return ToolCallResult::error(fmt::format("Failed to update node: {}", updated.error().display()));
      }
      // The given type is used only if the lookup found no node and the update still succeeded. If
      // an event is updated under the entity type "action", the event queued here says "event".
      const std::string kind = *stored ? std::string((*stored)->kind().as_str()) : *type;
      pending.emplace_back(events::NodeUpdated{*id, kind});
    }
    return ToolCallResult::structured(stored_result({{"success", true}, {"id", *id}}));
  });
}

// Filters work differently on the two paths: for an entry they go to the graph with the delete,
// for a node they are tested first by a query and the delete itself takes the id alone.
ToolCallResult handle_delete(const ToolCall& call) {
  auto type = support::entity_type(call.arguments);
  if (!type) return std::move(type.error());
  auto id = args::required_text(call.arguments, "id");
  if (!id) return std::move(id.error());
  const Json* given = args::field(call.arguments, "filters");
  const Json filters = given ? *given : Json::object();
  return with_graph_events(call.context, [&](Graph& graph, support::PendingEvents& pending) -> ToolCallResult {
    auto map = args::field_map(filters, "filters");
    if (!map) return ToolCallResult::error(map.error());
    if (*type == "entry") {
      if (auto deleted = graph.delete_entry(*id, or_none(*map)); !deleted) {
        return ToolCallResult::error(fmt::format("Failed to delete entry: {}", deleted.error().display()));
      }
      pending.emplace_back(events::EntryDeleted{*id});
    } else {
      // One message serves both for an id that does not exist and for a node that fails the
      // filters, so the caller cannot tell the two apart from the answer.
      const std::string not_found = fmt::format("Failed to delete node: Not found: Node '{}' not found", *id);
      auto stored = graph.get_node_by_id(*id);
      if (!stored) return ToolCallResult::error(fmt::format("Failed to delete node: {}", stored.error().display()));
      if (!*stored) return ToolCallResult::error(not_found);
      // Copied out before the delete, since the event below needs the kind once the node is gone.
      const std::string kind((*stored)->kind().as_str());
      // Filters narrow which node goes: the node must match them under the graph's filter rules
      // (unknown names are refused there), or nothing is deleted.
      if (!map->empty() && kind != "entry") {
        // The query uses the stored kind, not the caller's entity type, so a node named under the
        // wrong type can still match. It returns all nodes of that kind that fit the filters, and
        // the one asked for must be among them.
        auto matching = graph.get_nodes(kind, *map);
        if (!matching) return ToolCallResult::error(fmt::format("Failed to delete node: {}", matching.error().display()));
        const bool matched = std::any_of(matching->begin(), matching->end(), [&](const vinrow::TypedNode& n) { return n.id() == *id; });
        if (!matched) return ToolCallResult::error(not_found);
      }
      if (auto deleted = graph.delete_node(*id); !deleted) {
        return ToolCallResult::error(fmt::format("Failed to delete node: {}", deleted.error().display()));
      }
      pending.emplace_back(events::NodeDeleted{*id, kind});
    }
    return ToolCallResult::structured(stored_result({{"success", true}, {"deleted", *id}}));
  });
}

}  // namespace kivo::tools::crud
