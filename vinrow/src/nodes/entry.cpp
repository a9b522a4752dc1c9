// Entries: dated texts about other nodes, stored as ENTRY nodes with ABOUT edges to their subjects.
#include <cstdint>
#include <fmt/core.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "base/ids.hpp"
#include "base/log.hpp"
#include "node_fields.hpp"
#include "vinrow/gql.hpp"
#include "vinrow/graph.hpp"
#include "vinrow/nodes.hpp"
#include "vinrow/text_preview.hpp"

namespace vinrow {

using nlohmann::json;
using zazazizid::Node;
using zazazizid::Value;

namespace {

constexpr std::string_view kTarget = "vinrow::nodes::entry";
// These lists decide which field names each operation accepts. `id` and the two timestamps are
// missing from kUpdatable, so an update that tries to set them is refused.
const gql::Names kRequired = {"entry_type", "content", "title"};
const gql::Names kOptional = {"id", "author", "about"};
const gql::Names kFilters = {"id", "title", "entry_type", "content", "author", "created_at", "updated_at"};
const gql::Names kUpdatable = {"content", "entry_type", "title", "author"};
constexpr std::string_view kTextFields[] = {"title", "content", "author"};
// The placeholder takes the rejected type. Creation and update share this text, so both list the
// same valid types.
constexpr std::string_view kInvalidType =
    "Invalid entry_type '{}'. Valid: update, note, issue, decision, reference, takeaway, metric";

bool is_text_field(std::string_view key) {
  return std::find(std::begin(kTextFields), std::end(kTextFields), key) != std::end(kTextFields);
}

// Keeps the eight hex digits before the UUID's first hyphen. That is 32 random bits, so a clash is
// unlikely but possible; create_entry then answers that the entry already exists.
std::string short_id() { return base::uuid_v4().substr(0, 8); }

const json& object_or_null(const json& j) {
  static const json none;
  return j.is_object() ? j : none;
}

// Rows that do not hold a readable entry are skipped and do not count towards `limit`. The
// statement has already cut the rows, though, so three rows with one unreadable give two entries,
// not three.
std::vector<Entry> entries_of(const QueryResult& r, size_t limit) {
  std::vector<Entry> out;
  for (const auto& row : r.rows) {
    if (out.size() >= limit) break;
    const Value* v = row.get_value("e");
    if (!v || v->kind() != Value::Kind::Node) continue;
    if (auto e = entry_from_node(v->as_node())) out.push_back(std::move(*e));
  }
  return out;
}

}  // namespace

// Reading is lenient where writing is strict: create_entry and update_entry refuse an unknown
// type, while one already stored is shown as a note so the entry stays visible. The stored text is
// not changed.
EntryType parse_entry_type_with_fallback(std::string_view entry_id, std::string_view stored) {
  if (auto t = EntryType::from_str(stored)) return *t;
  base::log::warn(kTarget, "Unrecognized entry_type; defaulting to 'note' entry_id={} entry_type={}", entry_id, stored);
  return EntryType::Note;
}

std::optional<Entry> entry_from_node(const Node& node) {
  using detail::required_text;
  const auto* id = required_text(node, "id");
  const auto* type = required_text(node, "entry_type");
  const auto* content = required_text(node, "content");
  const auto* created = required_text(node, "created_at");
  const auto* updated = required_text(node, "updated_at");
  // An entry lacking one of these five texts is dropped as a whole, while a missing title or
  // author is tolerated.
  if (!type || !content || !created || !updated || !id) {
    return std::nullopt;
  }
  Entry e;
  e.id = *id;
  const Value* title = node.get_property("title");
  if (title && title->kind() == Value::Kind::String) e.title = title->as_string();
  e.entry_type = parse_entry_type_with_fallback(*id, *type);
  e.content = *content;
  e.author = optional_string_prop(node, "author");
  e.created_at = *created;
  e.updated_at = *updated;
  return e;
}

// The id is settled here, before create_entry, because create_entry does not return the one it
// would make up.
Result<std::string> Graph::add_entry(const json& given, const std::vector<std::string>& about) const {
  json fields = given.is_object() ? given : json::object();
  if (!fields.contains("id")) fields["id"] = short_id();
  // A given id of null counts as present, so it is refused here and not replaced by a generated
  // one. The test also has to precede the `get`, which throws for a non-string.
  if (!fields["id"].is_string()) return std::unexpected(VinrowError::invalid_argument("Field 'id' must be a string"));
  std::string id = fields["id"].get<std::string>();
  if (auto r = create_entry(fields, about); !r) return std::unexpected(r.error());
  return id;
}

// All checks on the fields, the id and the targets come before the first write, so a refused entry
// leaves the graph untouched. After that the node goes in first, as its links need it to match.
Result<void> Graph::create_entry(const json& fields, const std::vector<std::string>& about) const {
  auto prepared = gql::validate_and_prepare(fields, kRequired, kOptional);
  if (!prepared) return std::unexpected(prepared.error());
  json& props = *prepared;
  if (!props.contains("id")) props["id"] = short_id();
  const json& type = props["entry_type"];
  if (!type.is_string()) return std::unexpected(VinrowError::invalid_argument("Missing required field: 'entry_type'"));
  auto kind = EntryType::from_str(type.get_ref<const std::string&>());
  if (!kind) return std::unexpected(VinrowError::invalid_argument(fmt::format(fmt::runtime(kInvalidType), type.get_ref<const std::string&>())));
  // Stores the type's own spelling instead of the caller's. `type` refers to this same element, so
  // the given text is gone after this line.
  props["entry_type"] = std::string(kind->as_str());
  if (!props["id"].is_string()) return std::unexpected(VinrowError::invalid_argument("Field 'id' must be a string"));
  for (auto it = props.begin(); it != props.end(); ++it)
    if (is_text_field(it.key()))
      if (auto r = detail::check_text_field(it.key(), it.value()); !r) return std::unexpected(r.error());
  const std::string id = props["id"].get<std::string>();

  // node_exists looks at every label, so an entry cannot take the id of a category or another kind
  // of node either.
  auto exists = node_exists(id);
  if (!exists) return std::unexpected(exists.error());
  if (*exists) return std::unexpected(VinrowError::already_exists(fmt::format("Entry '{}' already exists", id)));
  // Collects the absent targets so one error names them all: if `b` and `c` of three are absent,
  // the message ends in "b, c". The views point into `about`, which outlives them.
  std::vector<std::string_view> missing;
  for (const auto& target : about) {
    auto found = node_exists(target);
    if (!found) return std::unexpected(found.error());
    if (!*found) missing.push_back(target);
  }
  if (!missing.empty())
    return std::unexpected(VinrowError::not_found(fmt::format("ABOUT target node(s) not found: {}", fmt::join(missing, ", "))));

  gql::Params p;
  const std::string insert = "INSERT (:ENTRY" + p.props(props) + ")";
  if (auto r = query(insert, p.take()); !r) return std::unexpected(r.error());
  for (const auto& target : about) {
    auto r = query("MATCH (a {id: $from}), (b {id: $to}) INSERT (a)-[:ABOUT]->(b)",
                   {{"from", Value::string(id)}, {"to", Value::string(target)}});
    if (!r) {
      // Creation is all or nothing: the entry goes, with the links made so far.
      (void)query("MATCH (e:ENTRY {id: $id}) DETACH DELETE e", {{"id", Value::string(id)}});
      // The result of the clean-up is dropped so that the caller sees the error that stopped the
      // linking.
      return std::unexpected(r.error());
    }
  }
  return {};
}

// Passing no limit means the default of 50 applies, not "all entries".
Result<std::vector<Entry>> Graph::get_entries(std::optional<std::string_view> about) const {
  return get_entries(about, json(), std::nullopt);
}

Result<std::vector<Entry>> Graph::get_entries(std::optional<std::string_view> about, const json& filters,
                                              std::optional<int32_t> limit_given) const {
  const int32_t limit = limit_given.value_or(50);
  const json& map = object_or_null(filters);
  // Called only for its verdict on the filter names; the property text used in the statement comes
  // from `p.props`, which binds the values as parameters.
  if (auto check = gql::build_gql_props(&map, {}, kFilters); !check) return std::unexpected(check.error());
  gql::Params p;
  const std::string props = p.props(map);
  // A negative limit reads every entry.
  const std::string cut = limit >= 0 ? fmt::format(" LIMIT {}", limit) : std::string();
  std::string text;
  if (about) {
    // The parameter's reference goes into the text and its value stays in `p`. With no filters and
    // a limit of 5, the statement reads `MATCH (e:ENTRY)-[:ABOUT]->(n {id: ...}) RETURN e ORDER BY
    // e.created_at DESC LIMIT 5`.
    const std::string about_ref = p.add_text(*about);
    text = fmt::format("MATCH (e:ENTRY{})-[:ABOUT]->(n {{id: {}}}) RETURN e ORDER BY e.created_at DESC{}", props, about_ref, cut);
  } else {
    text = fmt::format("MATCH (e:ENTRY{}) RETURN e ORDER BY e.created_at DESC{}", props, cut);
  }
  auto r = query(text, p.take());
  if (!r) return std::unexpected(r.error());
  return entries_of(*r, limit >= 0 ? static_cast<size_t>(limit) : SIZE_MAX);
}

namespace {
// Changes only the copies in `entries`; the stored content keeps its full length. Without a given
// length, 200 is used in both modes.
void shorten(std::vector<Entry>& entries, std::optional<size_t> preview_len, bool prefix_mode) {
  const size_t n = preview_len.value_or(200);
  for (auto& e : entries)
    e.content = prefix_mode ? text::truncate_prefix(e.content, n) : text::truncate_three_slice_preview(e.content, n);
}
}  // namespace

Result<std::vector<Entry>> Graph::get_entry_summaries(std::optional<std::string_view> about, const json& filters,
                                                      std::optional<int32_t> limit, std::optional<size_t> preview_len,
                                                      bool prefix_mode) const {
  // Summaries read a negative limit as 0 (the tools' listing relies on it); get_entries as none.
  if (limit && *limit < 0) limit = 0;
  // A limit of -5 has become 0 by now and gives an empty list, while no limit still falls to the
  // default of 50 in get_entries.
  auto entries = get_entries(about, filters, limit);
  if (!entries) return entries;
  shorten(*entries, preview_len, prefix_mode);
  return entries;
}

// No list of types means entries of every type, an empty list means none. An absent or negative
// limit reads everything here, unlike in get_entries, where an absent one means 50.
Result<std::vector<Entry>> Graph::get_entries_of_types(const std::optional<std::vector<std::string>>& types,
                                                       std::optional<int32_t> limit) const {
  if (!types) return get_entries(std::nullopt, json(), limit.value_or(-1));
  // An empty list would leave WHERE without a condition, so it is answered without a query.
  if (types->empty()) return std::vector<Entry>();
  gql::Params p;
  std::string any_of;
  // Two types become `e.entry_type = ... OR e.entry_type = ...`. The test is on the stored text,
  // so an entry that reads as a note only by fallback is not found by asking for `note`.
  for (const auto& t : *types) {
    if (!any_of.empty()) any_of += " OR ";
    any_of += "e.entry_type = " + p.add_text(t);
  }
  const std::string cut = limit && *limit >= 0 ? fmt::format(" LIMIT {}", *limit) : std::string();
  auto r = query(fmt::format("MATCH (e:ENTRY) WHERE {} RETURN e ORDER BY e.created_at DESC{}", any_of, cut), p.take());
  if (!r) return std::unexpected(r.error());
  return entries_of(*r, limit && *limit >= 0 ? static_cast<size_t>(*limit) : SIZE_MAX);
}

Result<std::vector<Entry>> Graph::get_entry_summaries_of_types(const std::optional<std::vector<std::string>>& types,
                                                               std::optional<int32_t> limit,
                                                               std::optional<size_t> preview_len, bool prefix_mode) const {
  // The limit is passed on unchanged, so a negative one reads every entry here, where
  // get_entry_summaries would return none.
  auto entries = get_entries_of_types(types, limit);
  if (!entries) return entries;
  shorten(*entries, preview_len, prefix_mode);
  return entries;
}

// Only a failed query is an error. An unknown id and a stored entry that cannot be read both give
// an empty optional.
Result<std::optional<Entry>> Graph::get_entry_by_id(std::string_view id) const {
  auto r = query("MATCH (e:ENTRY {id: $id}) RETURN e", {{"id", Value::string(std::string(id))}});
  if (!r) return std::unexpected(r.error());
  if (r->rows.empty()) return std::optional<Entry>();
  const Value* v = r->rows.front().get_value("e");
  if (!v || v->kind() != Value::Kind::Node) return std::optional<Entry>();
  return entry_from_node(v->as_node());
}

// The entry is looked up first because a SET on a pattern without matches would change nothing and
// could not tell the caller so. Fields are then checked while the text is built, so one bad field
// rejects the whole update.
Result<void> Graph::update_entry(std::string_view id, const json& given) const {
  const json& fields = object_or_null(given);
  const Value id_value = Value::string(std::string(id));
  auto found = query("MATCH (e:ENTRY {id: $id}) RETURN e.id", {{"id", id_value}});
  if (!found) return std::unexpected(found.error());
  if (found->rows.empty()) return std::unexpected(VinrowError::not_found(fmt::format("Entry '{}' not found", id)));

  gql::Params p;
  const std::string id_ref = p.add(id_value);
  // Starting with the timestamp keeps SET from ever being empty and lets each later field begin
  // with a comma. An update without fields therefore still moves `updated_at`.
  std::string sets = "e.updated_at = " + p.add_text(now_timestamp());
  if (fields.is_object()) {
    for (auto it = fields.begin(); it != fields.end(); ++it) {
      const std::string& key = it.key();
      // The key is written into the statement itself further down, since a property name cannot be
      // a parameter, so it has to pass this list first.
      if (std::find(kUpdatable.begin(), kUpdatable.end(), key) == kUpdatable.end())
        return std::unexpected(VinrowError::invalid_argument(
            fmt::format("Field '{}' is not updatable. Allowed: {}", key, gql::name_list(kUpdatable))));
      if (key == "entry_type") {
        if (!it->is_string()) return std::unexpected(VinrowError::invalid_argument("Field 'entry_type' must be a string"));
        auto kind = EntryType::from_str(it->get_ref<const std::string&>());
        if (!kind)
          return std::unexpected(
              VinrowError::invalid_argument(fmt::format(fmt::runtime(kInvalidType), it->get_ref<const std::string&>())));
        sets += ", e.entry_type = " + p.add_text(kind->as_str());
        continue;
      }
      if (auto r = detail::check_text_field(key, it.value()); !r) return std::unexpected(r.error());
      sets += fmt::format(", e.{} = {}", key, p.add_json(it.value()));
    }
  }
  auto r = query(fmt::format("MATCH (e:ENTRY {{id: {}}}) SET {}", id_ref, sets), p.take());
  if (!r) return std::unexpected(r.error());
  return {};
}

Result<void> Graph::delete_entry(std::string_view id) const { return delete_entry(id, json()); }

// The id and all filters must match together. An entry that exists but fails a filter is reported
// as not found and stays.
Result<void> Graph::delete_entry(std::string_view id, const json& filters) const {
  const json& map = object_or_null(filters);
  if (auto check = gql::build_match_props(id, &map, {}, kFilters); !check) return std::unexpected(check.error());
  gql::Params p;
  const std::string id_ref = p.add_text(id);
  std::string match = "{id: " + id_ref;
  // Cuts two characters from the front and one from the end, the wrapping around the property
  // list, so ` {title: x}` leaves `title: x` to join the braces opened above.
  if (auto rest = p.props(map); !rest.empty()) match += ", " + rest.substr(2, rest.size() - 3);
  match += "}";
  // Taken once and used twice: the lookup gets a copy and the delete the original, so both
  // statements match on the same values.
  auto params = p.take();
  auto found = query(fmt::format("MATCH (e:ENTRY {}) RETURN e.id", match), params);
  if (!found) return std::unexpected(found.error());
  if (found->rows.empty()) return std::unexpected(VinrowError::not_found(fmt::format("Entry '{}' not found", id)));
  // DETACH removes the entry's edges with it; the nodes it was about remain.
  auto r = query(fmt::format("MATCH (e:ENTRY {}) DETACH DELETE e", match), std::move(params));
  if (!r) return std::unexpected(r.error());
  return {};
}

}  // namespace vinrow
