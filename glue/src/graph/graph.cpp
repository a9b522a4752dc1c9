// The life graph's C functions: nodes, edges, the LifeMap data, entries and the two analyses.
#include <algorithm>
#include <charconv>
#include <fmt/core.h>
#include <map>
#include <nlohmann/json.hpp>

#include "core/events/events.hpp"
#include "graph/graph_access.hpp"
#include "vinrow/analysis/graph_analysis.hpp"
#include "vinrow/graph.hpp"
#include "vinrow/records.hpp"

namespace {

using nlohmann::ordered_json;
using glue::call;
using glue::fail;
namespace events = kivo::events;

// Only glue_get_nodes checks against this list, by exact match, so "Action" is refused. "entry" is
// left out on purpose: that function turns it away earlier with a message of its own.
constexpr const char* kKinds[] = {"category", "action", "entity", "event", "condition", "concept"};

// A JSON object of field name to text; the integer field "phase" is read as a number.
std::expected<nlohmann::json, std::string> node_filters(const ordered_json& given) {
  // This has to come before the loop, because key() on a JSON iterator is defined for objects only
  // and throws for an array.
  if (!given.is_object()) return std::unexpected(std::string("expected a JSON object of texts"));
  nlohmann::json out = nlohmann::json::object();
  for (auto it = given.begin(); it != given.end(); ++it) {
    // The rule holds for "phase" too: {"phase": "2"} is accepted, while {"phase": 2} ends here.
    // One bad value refuses the whole set of filters.
    if (!it.value().is_string()) return std::unexpected(fmt::format("the value of '{}' is not a text", it.key()));
    const auto& text = it.value().get_ref<const std::string&>();
    if (it.key() == "phase") {
      int64_t n = 0;
      const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
      // Both tests are needed. "12" is read to its end and gives 12; "12a" gives 12 without an
      // error but stops at the 'a', which only the end test catches. An empty text, " 3", "+3" and
      // a number too large for 64 bits fail through ec.
      if (ec != std::errc() || end != text.data() + text.size())
        return std::unexpected(fmt::format("Invalid argument: '{}' must be an integer, got '{}'", it.key(), text));
      out[it.key()] = n;
    } else {
      out[it.key()] = text;
    }
  }
  return out;
}

// The stored kind of a node, for its event.
std::string kind_of(const vinrow::Graph& graph, std::string_view id) {
  // The lookup has two layers, an error or an optional node. A failed lookup and an absent node
  // both become an empty text, so naming the kind for an event can never turn a finished change
  // into a failure.
  auto node = graph.get_node_by_id(id);
  return node && *node ? std::string((*node)->kind().as_str()) : std::string();
}

// The JSON object argument of create and update.
std::expected<nlohmann::json, std::string> fields_object(const char* function, const char* text) {
  // The three refusals are worded apart (no usable text, not JSON, JSON but no object), and each
  // begins with the calling function's name, since create and update share this helper.
  if (!glue::valid_text(text)) return std::unexpected(fmt::format("{}: fields_json is null or invalid", function));
  auto parsed = glue::parse_json(text);
  if (!parsed) return std::unexpected(fmt::format("{}: invalid fields JSON: {}", function, parsed.error()));
  if (!parsed->is_object()) return std::unexpected(fmt::format("{}: invalid fields JSON: expected a JSON object", function));
  // Writing the value out and reading it back yields the default nlohmann::json type that the
  // graph calls are given here. That type sorts its keys, so the order in which the caller wrote
  // the fields is not kept.
  return nlohmann::json::parse(parsed->dump());
}

}  // namespace

extern "C" {

// Lists the nodes of one kind as a JSON array. The kind is required and the filters are optional;
// both are fully checked before the graph lock is taken. No match gives "[]", while NULL means an
// error was reported.
char* glue_get_nodes(const char* kind, const char* filters_json) {
  constexpr const char* name = "glue_get_nodes";
  return call(name, (char*)nullptr, [&]() -> char* {
    auto kind_text = glue::optional_text(kind);
    if (!kind_text) return fail((char*)nullptr, "glue_get_nodes: kind is null or invalid");
    // This must stay ahead of the list check below, which would otherwise answer "entry" with the
    // misleading "Invalid node kind".
    if (*kind_text == "entry") return fail((char*)nullptr, "Entry nodes must use create_entry/get_entries APIs");
    if (std::find(std::begin(kKinds), std::end(kKinds), *kind_text) == std::end(kKinds))
      return fail((char*)nullptr, fmt::format("Invalid node kind '{}'", *kind_text));
    // Stays a JSON null when filters_json is NULL, whereas the text "{}" makes it an empty object.
    nlohmann::json filters;
    if (filters_json) {
      // The text is validated before it is parsed, and both failures take the same expected type,
      // so the single check below reports either of them.
      auto parsed = glue::valid_text(filters_json) ? glue::parse_json(filters_json)
                                                   : std::unexpected(std::string("invalid UTF-8"));
      if (!parsed) return fail((char*)nullptr, "glue_get_nodes: invalid filters JSON: " + parsed.error());
      auto read = node_filters(*parsed);
      if (!read) return fail((char*)nullptr, "glue_get_nodes failed: " + read.error());
      filters = std::move(*read);
    }
    // Only the query runs under the graph lock. The result is moved out by read_graph, and the
    // conversion to JSON below happens after the lock is released.
    auto nodes = glue::read_graph("glue_get_nodes", [&](vinrow::Graph& g) { return g.get_nodes(*kind_text, filters); });
    if (!nodes) return fail((char*)nullptr, nodes.error());
    ordered_json out = ordered_json::array();
    for (const auto& n : *nodes) out.push_back(ordered_json(n));
    return glue::json_text(out);
  });
}

// NULL has two meanings here: a failure, which passes through fail, and a node that is not there,
// which does not. A caller has to look at the reported error to tell them apart.
char* glue_get_node(const char* id) {
  return call("glue_get_node", (char*)nullptr, [&]() -> char* {
    auto id_text = glue::optional_text(id);
    if (!id_text) return fail((char*)nullptr, "glue_get_node: id is null or invalid");
    auto node = glue::read_graph("glue_get_node", [&](vinrow::Graph& g) { return g.get_node_by_id(*id_text); });
    if (!node) return fail((char*)nullptr, node.error());
    if (!*node) return nullptr;  // not held: no error
    return glue::json_text(ordered_json(**node));
  });
}

char* glue_get_node_edges(const char* node_id, const char* direction, const char* label) {
  return call("glue_get_node_edges", (char*)nullptr, [&]() -> char* {
    auto id = glue::optional_text(node_id);
    if (!id) return fail((char*)nullptr, "glue_get_node_edges: node_id is null or invalid");
    // A missing or unreadable direction counts as "both"; a readable but unknown one is refused
    // below. The view may point into the caller's own text, which therefore has to stay alive
    // until the call returns.
    const std::string_view dir = glue::optional_text(direction).value_or("both");
    if (dir != "from" && dir != "to" && dir != "both")
      return fail((char*)nullptr, fmt::format("Invalid direction '{}'. Expected 'from', 'to', or 'both'", dir));
    // The label is not checked: a NULL and an unreadable label both reach the graph as an absent
    // optional and are not errors.
    const auto label_text = glue::optional_text(label);
    auto edges = glue::read_graph("glue_get_node_edges", [&](vinrow::Graph& g) { return g.get_edges(*id, dir, label_text); });
    if (!edges) return fail((char*)nullptr, edges.error());
    ordered_json out = ordered_json::array();
    for (const auto& e : *edges) out.push_back(ordered_json(e));
    return glue::json_text(out);
  });
}

// Creates a node and then announces it. The event's contents are gathered in the same lock hold as
// the creation, so no other holder can alter the node in between, and the event is fired only once
// the change has succeeded.
HvResult glue_create_node(const char* fields_json) {
  constexpr const char* name = "glue_create_node";
  return call(name, HvResult{HV_OTHER_ERROR}, [&]() -> HvResult {
    auto fields = fields_object(name, fields_json);
    if (!fields) return fail(HvResult{HV_INVALID_ARGUMENT}, fields.error());
    // Tests presence alone: {"id": null, "kind": "action"} passes, and judging the values is left
    // to create_node. The fallback below relies on both keys being there.
    for (const char* key : {"id", "kind"})
      if (!fields->contains(key))
        return fail(HvResult{HV_INVALID_ARGUMENT}, fmt::format("glue_create_node: missing required field '{}'", key));
    auto created = glue::change_graph([&](vinrow::Graph& g) -> vinrow::Result<events::NodeCreated> {
      if (auto r = g.create_node(*fields); !r) return std::unexpected(r.error());
      // The event names the node as stored.
      auto stored = g.get_node_by_id((*fields)["id"].is_string() ? (*fields)["id"].get<std::string>() : std::string());
      // The node read back wins over the caller's fields. If reading back fails or finds nothing,
      // the creation still stands and the event is built from the fields instead.
      if (stored && *stored) return events::NodeCreated{(*stored)->id(), std::string((*stored)->kind().as_str())};
      const auto text = [&](const char* key) {
        // The check for required fields guarantees the key, so this lookup adds nothing to the
        // object. A value that is no string is given as its JSON text, for example 7 as "7".
        const auto& v = (*fields)[key];
        return v.is_string() ? v.get<std::string>() : v.dump();
      };
      return events::NodeCreated{text("id"), text("kind")};
    });
    if (!created) return glue::fail_with(created.error(), fmt::format("{} failed: ", name));
    // Fired outside change_graph, when the graph lock is free again, so a listener that calls back
    // into these functions does not wait on a lock its own thread holds.
    events::callback::fire(std::move(*created));
    return HV_SUCCESS;
  });
}

HvResult glue_update_node(const char* id, const char* fields_json) {
  constexpr const char* name = "glue_update_node";
  return call(name, HvResult{HV_OTHER_ERROR}, [&]() -> HvResult {
    auto id_text = glue::optional_text(id);
    if (!id_text) return fail(HvResult{HV_INVALID_ARGUMENT}, "glue_update_node: id is null or invalid");
    auto fields = fields_object(name, fields_json);
    if (!fields) return fail(HvResult{HV_INVALID_ARGUMENT}, fields.error());
    auto updated = glue::change_graph([&](vinrow::Graph& g) -> vinrow::Result<std::string> {
      if (auto r = g.update_node(*id_text, *fields); !r) return std::unexpected(r.error());
      // Read after the update but within the same lock hold, so the event carries the kind the
      // node has now.
      return kind_of(g, *id_text);
    });
    if (!updated) return glue::fail_with(updated.error(), fmt::format("{} failed: ", name));
    events::callback::fire(events::NodeUpdated{std::string(*id_text), *updated});
    return HV_SUCCESS;
  });
}

HvResult glue_delete_node(const char* id) {
  constexpr const char* name = "glue_delete_node";
  return call(name, HvResult{HV_OTHER_ERROR}, [&]() -> HvResult {
    auto id_text = glue::optional_text(id);
    if (!id_text) return fail(HvResult{HV_INVALID_ARGUMENT}, "glue_delete_node: id is null or invalid");
    auto deleted = glue::change_graph([&](vinrow::Graph& g) -> vinrow::Result<std::string> {
      // The kind must be fetched before the deletion; afterwards kind_of would find no node and
      // the event would carry an empty kind. For an id that is not held it is empty already, and
      // delete_node's answer decides the outcome.
      std::string kind = kind_of(g, *id_text);
      if (auto r = g.delete_node(*id_text); !r) return std::unexpected(r.error());
      return kind;
    });
    if (!deleted) return glue::fail_with(deleted.error(), fmt::format("{} failed: ", name));
    events::callback::fire(events::NodeDeleted{std::string(*id_text), *deleted});
    return HV_SUCCESS;
  });
}

char* glue_get_lifemap_data(void) {
  return call("glue_get_lifemap_data", (char*)nullptr, []() -> char* {
    auto data = glue::read_graph("glue_get_lifemap_data", [](vinrow::Graph& g) { return g.get_lifemap_data(); });
    if (!data) return fail((char*)nullptr, data.error());
    return glue::json_text(ordered_json(*data));
  });
}

char* glue_get_entry_summaries(const char* entry_types_json, int32_t limit, const char* preview_mode) {
  constexpr const char* name = "glue_get_entry_summaries";
  return call(name, (char*)nullptr, [&]() -> char* {
    // NULL leaves this without a value, while "[]" makes it a list with no names. The graph
    // receives these as two different requests.
    std::optional<std::vector<std::string>> types;
    if (entry_types_json) {
      auto parsed = glue::valid_text(entry_types_json) ? glue::parse_json(entry_types_json)
                                                        : std::unexpected(std::string("invalid UTF-8"));
      // Turning a wrong shape into an error of the same type lets the next line report bad UTF-8,
      // bad JSON and a non-array alike.
      if (parsed && !parsed->is_array()) parsed = std::unexpected(std::string("expected an array of entry type names"));
      if (!parsed) return fail((char*)nullptr, "Invalid entry_types JSON: " + parsed.error());
      types.emplace();
      for (const auto& t : *parsed) {
        if (!t.is_string()) return fail((char*)nullptr, "Invalid entry_types JSON: expected an array of entry type names");
        types->push_back(t.get<std::string>());
      }
    }
    // Only NULL selects the default. Text that cannot be read becomes "" and is refused below,
    // unlike the direction of glue_get_node_edges, which falls back to "both".
    const std::string_view mode = preview_mode ? glue::optional_text(preview_mode).value_or("") : "three_slice";
    if (mode != "three_slice" && mode != "prefix")
      return fail((char*)nullptr, fmt::format("Invalid preview_mode '{}'. Expected one of: three_slice, prefix",
                                              preview_mode && glue::valid_text(preview_mode) ? preview_mode : ""));
    // A limit below 1 means every entry.
    const std::optional<int32_t> cut = limit >= 1 ? std::optional<int32_t>(limit) : std::nullopt;
    // With the mode known to be one of two names, one bool is enough to pass it on: true for
    // "prefix", false for "three_slice".
    auto entries = glue::read_graph(
        "glue_get_entry_summaries", [&](vinrow::Graph& g) { return g.get_entry_summaries_of_types(types, cut, std::nullopt, mode == "prefix"); });
    if (!entries) return fail((char*)nullptr, entries.error());
    ordered_json out = ordered_json::array();
    for (const auto& e : *entries) out.push_back(ordered_json(e));
    return glue::json_text(out);
  });
}

char* glue_get_entry(const char* entry_id) {
  return call("glue_get_entry", (char*)nullptr, [&]() -> char* {
    // NULL is tested first so that it gets its own message; whatever optional_text still refuses
    // is then reported as invalid UTF-8.
    if (!entry_id) return fail((char*)nullptr, "glue_get_entry: entry_id is null");
    auto id = glue::optional_text(entry_id);
    if (!id) return fail((char*)nullptr, "glue_get_entry: invalid UTF-8");
    auto entry = glue::read_graph("glue_get_entry", [&](vinrow::Graph& g) { return g.get_entry_by_id(*id); });
    if (!entry) return fail((char*)nullptr, entry.error());
    if (!*entry) return nullptr;  // not held: no error
    return glue::json_text(ordered_json(**entry));
  });
}

HvResult glue_delete_entry(const char* entry_id) {
  constexpr const char* name = "glue_delete_entry";
  return call(name, HvResult{HV_OTHER_ERROR}, [&]() -> HvResult {
    if (!entry_id) return fail(HvResult{HV_INVALID_ARGUMENT}, "glue_delete_entry: entry_id is null");
    auto id = glue::optional_text(entry_id);
    if (!id) return fail(HvResult{HV_INVALID_ARGUMENT}, "glue_delete_entry: invalid UTF-8");
    // The event below carries the id alone, so nothing has to be read before the deletion as
    // glue_delete_node must do.
    auto deleted = glue::change_graph([&](vinrow::Graph& g) { return g.delete_entry(*id); });
    if (!deleted) return glue::fail_with(deleted.error(), fmt::format("{} failed: ", name));
    events::callback::fire(events::EntryDeleted{std::string(*id)});
    return HV_SUCCESS;
  });
}

char* glue_find_leverage(uint32_t limit) {
  return call("glue_find_leverage", (char*)nullptr, [&]() -> char* {
    auto items = glue::read_graph("glue_find_leverage", [](vinrow::Graph& g) { return vinrow::analysis::find_leverage(g, std::nullopt, false); });
    if (!items) return fail((char*)nullptr, items.error());
    ordered_json out = ordered_json::array();
    for (const auto& item : *items) {
      // The analysis has already produced its full list, so the limit shortens the answer and not
      // the work, keeping the items in the order given. A limit of 0 yields "[]", unlike
      // glue_get_entry_summaries, where it means no limit.
      if (out.size() >= limit) break;
      // An ordered object writes its fields in the order they are set below.
      ordered_json j = ordered_json::object();
      j["kind"] = item.kind.as_str();
      j["node_id"] = item.node_id;
      j["transitive_unlocks"] = item.transitive_unlocks;
      j["directly_blocks"] = item.directly_blocks;
      j["score"] = item.score;
      out.push_back(std::move(j));
    }
    return glue::json_text(out);
  });
}

char* glue_get_pagerank2_scores(void) {
  return call("glue_get_pagerank2_scores", (char*)nullptr, []() -> char* {
    auto model = glue::read_graph("glue_get_pagerank2_scores", [](vinrow::Graph& g) { return vinrow::analysis::run_pagerank2(g, std::nullopt); });
    if (!model) return fail((char*)nullptr, model.error());
    // By id, so the text is the same for the same graph. The object keeps its keys in a sorted
    // map (byte order, as by_id has them): an insertion-ordered one finds each key by a linear
    // search, which made a graph of 100,000 nodes take seconds here.
    std::map<std::string, double> by_id;
    // Only the id part of each score's key goes into the answer, which is one object of id to
    // score; a graph without scores gives "{}".
    for (const auto& [key, score] : model->scores) by_id[key.id] = score;
    return glue::json_text(nlohmann::json(by_id));
  });
}

}  // extern "C"
