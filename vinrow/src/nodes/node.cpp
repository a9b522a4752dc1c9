// Typed nodes: reading stored nodes and the node operations of the handle.
#include <fmt/core.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <unordered_set>

#include "base/text.hpp"
#include "vinrow/gql.hpp"
#include "vinrow/graph.hpp"
#include "vinrow/nodes.hpp"
#include "graph_scan.hpp"
#include "node_fields.hpp"

namespace vinrow {

using nlohmann::json;
using zazazizid::Node;
using zazazizid::Value;

// ---- Readers ----

std::optional<std::string> optional_string_prop(const Node& node, std::string_view name) {
  // An empty text counts as no value, so a description stored as "" reads back as absent.
  const Value* v = node.get_property(name);
  if (!v || v->kind() != Value::Kind::String || v->as_string().empty()) return std::nullopt;
  return v->as_string();
}

namespace detail {

// Unlike optional_string_prop, this accepts an empty text. The pointer refers to the node's
// storage and is valid as long as the node is.
const std::string* required_text(const Node& node, std::string_view name) {
  const Value* v = node.get_property(name);
  return v && v->kind() == Value::Kind::String ? &v->as_string() : nullptr;
}

// id, name, created_at, updated_at as required texts, into the record's fields.
template <class Rec>
bool read_common(const Node& node, Rec& out) {
  const auto* id = required_text(node, "id");
  const auto* name = required_text(node, "name");
  const auto* created = required_text(node, "created_at");
  const auto* updated = required_text(node, "updated_at");
  // Tested before the first assignment, so a failed read leaves the record untouched.
  if (!id || !name || !created || !updated) return false;
  out.id = *id;
  out.name = *name;
  out.created_at = *created;
  out.updated_at = *updated;
  return true;
}

namespace {

// A decimal 32-bit integer: optional sign, then digits only.
std::optional<int32_t> parse_i32(std::string_view s) {
  size_t i = 0;
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    i = 1;
  }
  // Catches both an empty text and a lone sign.
  if (i == s.size()) return std::nullopt;
  int64_t v = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    v = v * 10 + (s[i] - '0');
    // The bound is 2147483648, one above the largest int32, because the sign is applied later:
    // "-2147483648" must get through the loop. Stopping here also keeps a long run of digits from
    // overflowing the 64-bit accumulator. "2147483648" without a sign passes this line and fails
    // the range check below.
    if (v > int64_t{1} << 31) return std::nullopt;
  }
  if (neg) v = -v;
  if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) return std::nullopt;
  return static_cast<int32_t>(v);
}

}  // namespace

std::optional<int32_t> phase_value(const Value* v) {
  if (!v) return std::nullopt;
  if (v->kind() == Value::Kind::String) return parse_i32(v->as_string());
  if (v->kind() != Value::Kind::Number) return std::nullopt;
  const double d = v->as_number();
  // NaN must be handled first: both comparisons below are false for it, and converting it to an
  // integer is undefined.
  if (std::isnan(d)) return 0;
  // Saturating before the cast matters, since converting a double outside the int32 range is
  // undefined. What is left truncates, so 1.9 gives 1 and -0.5 gives 0. Reading does not apply
  // check_phase: a stored 7 comes back as 7.
  if (d <= static_cast<double>(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
  if (d >= static_cast<double>(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(d);
}

}  // namespace detail

namespace {

// Shared reader for the kinds whose sole extra field is a description: entity, condition and
// concept.
template <class Rec>
std::optional<Rec> described(const Node& node) {
  Rec r;
  if (!detail::read_common(node, r)) return std::nullopt;
  r.description = optional_string_prop(node, "description");
  return r;
}

std::optional<Action> action_from_storage(const Node& node) {
  Action a;
  if (!detail::read_common(node, a)) return std::nullopt;
  // An absent or unreadable phase leaves the field empty; the action is still returned.
  a.phase = detail::phase_value(node.get_property("phase"));
  a.description = optional_string_prop(node, "description");
  return a;
}

}  // namespace

namespace category {
std::optional<Category> from_storage(const Node& node) {
  Category c;
  if (!detail::read_common(node, c)) return std::nullopt;
  c.color = optional_string_prop(node, "color");
  c.icon = optional_string_prop(node, "icon");
  c.description = optional_string_prop(node, "description");
  return c;
}
}  // namespace category
namespace entity {
std::optional<Entity> from_storage(const Node& node) { return described<Entity>(node); }
}  // namespace entity
namespace event {
std::optional<Event> from_storage(const Node& node) {
  Event e;
  if (!detail::read_common(node, e)) return std::nullopt;
  // Kept as the stored text; it is not checked to be a date here.
  e.occurs_at = optional_string_prop(node, "occurs_at");
  e.description = optional_string_prop(node, "description");
  return e;
}
}  // namespace event
namespace condition {
std::optional<Condition> from_storage(const Node& node) { return described<Condition>(node); }
}  // namespace condition
namespace concept_ {
std::optional<Concept> from_storage(const Node& node) { return described<Concept>(node); }
}  // namespace concept_

// The first label that names a known kind decides. If the node then lacks a field that kind
// requires, the result is nullopt at once and later labels are not tried. Unknown labels are
// skipped.
std::optional<TypedNode> node_from_storage(const Node& node) {
  for (const auto& label : node.labels) {
    auto kind = NodeType::from_str(label);
    if (!kind) continue;
    // The readers return optionals of different record types; this generic lambda turns each into
    // an optional TypedNode and passes an empty one through.
    auto wrap = [](auto rec) -> std::optional<TypedNode> {
      if (!rec) return std::nullopt;
      return TypedNode(std::move(*rec));
    };
    switch (*kind) {
      case NodeType::Category: return wrap(category::from_storage(node));
      case NodeType::Action: return wrap(action_from_storage(node));
      case NodeType::Entity: return wrap(entity::from_storage(node));
      case NodeType::Event: return wrap(event::from_storage(node));
      case NodeType::Condition: return wrap(condition::from_storage(node));
      case NodeType::Concept: return wrap(concept_::from_storage(node));
      case NodeType::Entry: return wrap(entry_from_node(node));
    }
  }
  return std::nullopt;
}

// Keeps base's order and appends the names it lacks: {"name", "description"} with {"color",
// "description"} gives name, description, color. The views are copied, not the characters, so the
// names must outlive the result; the callers here pass literals.
std::vector<std::string_view> merge_unique_fields(const std::vector<std::string_view>& base,
                                                  const std::vector<std::string_view>& more) {
  std::vector<std::string_view> out = base;
  for (auto n : more)
    if (std::find(out.begin(), out.end(), n) == out.end()) out.push_back(n);
  return out;
}

// Indexed by the numeric value of the kind, so the rows must stay in the order of the NodeType
// values, and a new kind needs its row at the matching place. Entry's row is empty because entries
// go through their own operations. The table is static, so the returned reference stays valid.
const std::vector<std::string_view>& node_extra_fields(NodeType kind) {
  static const std::vector<std::string_view> extras[] = {
      {"color", "icon", "description"}, {"phase", "description"}, {"description"}, {"occurs_at", "description"},
      {"description"},                  {"description"},          {},
  };
  return extras[kind];
}

// ---- Field checks shared with entries ----

namespace detail {

// Accepts JSON integers only; 1.0 is a floating-point number to the library and gives nullopt.
std::optional<int32_t> json_i32(const json& v) {
  // Non-negative numbers from parsed text are held as unsigned and must be compared as such. Read
  // as int64_t, 18446744073709551615 would turn into -1 and pass for a valid phase.
  if (v.is_number_integer() && v.is_number_unsigned()) {
    auto u = v.get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) return std::nullopt;
    return static_cast<int32_t>(u);
  }
  if (v.is_number_integer()) {
    auto i = v.get<int64_t>();
    if (i < std::numeric_limits<int32_t>::min() || i > std::numeric_limits<int32_t>::max()) return std::nullopt;
    return static_cast<int32_t>(i);
  }
  return std::nullopt;
}

// No indent means a single line. The replace handler puts a substitute character for invalid
// UTF-8, where the default would throw while an error message is being built.
std::string compact_json(const json& v) { return v.dump(-1, ' ', false, json::error_handler_t::replace); }

// Refuses numbers and booleans and nothing else: null, arrays and objects pass on to the caller's
// own handling.
Result<void> check_text_field(std::string_view key, const json& v) {
  if (v.is_number() || v.is_boolean())
    return std::unexpected(VinrowError::invalid_argument(fmt::format("'{}' must be a string, got '{}'", key, compact_json(v))));
  return {};
}

Result<int32_t> check_integer_field(std::string_view key, const json& v) {
  auto n = json_i32(v);
  if (!n) return std::unexpected(VinrowError::invalid_argument(fmt::format("'{}' must be an integer, got '{}'", key, compact_json(v))));
  return *n;
}

Result<void> check_phase(int32_t n) {
  if (n < -1 || n > 1)
    return std::unexpected(VinrowError::invalid_argument(
        fmt::format("Invalid phase '{}'. Valid values: -1 (planned), 0 (active), 1 (done)", n)));
  return {};
}

}  // namespace detail

namespace {

using detail::check_integer_field;
using detail::check_phase;
using detail::check_text_field;

// The phase is absent because it has its integer check, and id and kind because create_node tests
// them separately.
constexpr std::string_view kNodeTextFields[] = {"name", "description", "color", "icon", "occurs_at"};
bool is_node_text_field(std::string_view key) {
  return std::find(std::begin(kNodeTextFields), std::end(kNodeTextFields), key) != std::end(kNodeTextFields);
}

// Null, arrays and scalars are treated as an object without fields. The fallback is static so that
// a reference to it can be returned; otherwise the result refers to the argument, which must stay
// alive while it is used.
const json& object_or_empty(const json& j) {
  static const json empty = json::object();
  return j.is_object() ? j : empty;
}

// Cells that are not nodes, and nodes that do not read as a typed node, are dropped without an
// error.
Result<std::vector<TypedNode>> typed_nodes(const QueryResult& r, std::string_view column) {
  std::vector<TypedNode> out;
  for (const auto& row : r.rows) {
    const Value* v = row.get_value(column);
    if (!v || v->kind() != Value::Kind::Node) continue;
    if (auto n = node_from_storage(v->as_node())) out.push_back(std::move(*n));
  }
  return out;
}

}  // namespace

// ---- Operations ----

Result<void> Graph::create_node(const json& given) const {
  // The kind is settled first, since it determines which fields are accepted. The field checks
  // follow and the id lookup comes last, so bad input is refused without a query.
  const json& fields = object_or_empty(given);
  auto kind_it = fields.find("kind");
  // The order of the tests matters: get_ref throws on a value that is not a string. Trimming
  // serves just to detect a blank kind; the text is parsed as given.
  if (kind_it == fields.end() || !kind_it->is_string() || base::trim_unicode(kind_it->get_ref<const std::string&>()).empty())
    return std::unexpected(VinrowError::invalid_argument("Missing required field: 'kind'"));
  const std::string& kind_text = kind_it->get_ref<const std::string&>();
  auto kind = NodeType::from_str(kind_text);
  if (!kind) return std::unexpected(VinrowError::invalid_argument(fmt::format("Invalid node kind '{}'", kind_text)));
  if (*kind == NodeType::Entry) return std::unexpected(VinrowError::invalid_argument("Entry nodes must use create_entry/get_entries APIs"));

  auto prepared = gql::validate_and_prepare(fields, {"id", "name", "kind"}, node_extra_fields(*kind));
  if (!prepared) return std::unexpected(prepared.error());
  json& props = *prepared;
  // Indexing a missing key inserts null, which is not a string, so an absent id and a non-text id
  // end in the same error.
  if (!props["id"].is_string()) return std::unexpected(VinrowError::invalid_argument("Missing required field: 'id'"));
  for (auto it = props.begin(); it != props.end(); ++it)
    if (is_node_text_field(it.key()))
      if (auto r = check_text_field(it.key(), it.value()); !r) return std::unexpected(r.error());
  // Written back as a plain int32 once it has passed both checks; the value may be -1, 0 or 1.
  if (auto it = props.find("phase"); it != props.end()) {
    auto n = check_integer_field("phase", *it);
    if (!n) return std::unexpected(n.error());
    if (auto r = check_phase(*n); !r) return std::unexpected(r.error());
    *it = *n;
  }
  const std::string& id = props["id"].get_ref<const std::string&>();
  auto exists = node_exists(id);
  if (!exists) return std::unexpected(exists.error());
  if (*exists) return std::unexpected(VinrowError::already_exists(fmt::format("Node '{}' already exists", id)));
  // Stores the canonical spelling of the kind instead of the caller's, so that a filter on `kind`
  // compares against one form.
  props["kind"] = std::string(kind->as_str());

  gql::Params p;
  // Building the text also fills p with the values, so it has to be finished before take() hands
  // them over. Inside one call the order of the two arguments would be unspecified.
  const std::string text = fmt::format("INSERT (:{}{})", kind->label(), p.props(props));
  if (auto r = query(text, p.take()); !r) return std::unexpected(r.error());
  return {};
}

Result<void> Graph::update_node(std::string_view id, const json& given) const {
  const json& fields = object_or_empty(given);
  auto exists = node_exists(id);
  if (!exists) return std::unexpected(exists.error());
  if (!*exists) return std::unexpected(VinrowError::not_found(fmt::format("Node '{}' not found", id)));
  // A second lookup after node_exists tells two cases apart: an unknown id is not_found, while a
  // node that exists but does not read as a typed node is invalid_operation.
  auto node = get_node_by_id(id);
  if (!node) return std::unexpected(node.error());
  if (!*node) return std::unexpected(VinrowError::invalid_operation(fmt::format("Node '{}' is not a non-Entry node", id)));
  const NodeType kind = (*node)->kind();
  if (kind == NodeType::Entry) return std::unexpected(VinrowError::invalid_operation("Entry nodes must use update_entry API"));

  // The identity and bookkeeping fields id, kind and created_at are not in this list, so an
  // attempt to change them is an error rather than ignored.
  const auto accepted = merge_unique_fields({"name"}, node_extra_fields(kind));
  gql::Params p;
  const std::string id_ref = p.add_text(id);
  // Starting with updated_at means the list is never empty and later items can begin with a comma.
  // An update without fields therefore still refreshes the stamp.
  std::string sets = "n.updated_at = " + p.add_text(now_timestamp());
  // The loop checks and collects; the statement is sent after it. One bad field thus leaves the
  // node wholly unchanged.
  for (auto it = fields.begin(); it != fields.end(); ++it) {
    const std::string& key = it.key();
    // This check must precede the use of the key below, because the key is written into the
    // statement's text while its value is bound.
    if (std::find(accepted.begin(), accepted.end(), key) == accepted.end())
      return std::unexpected(VinrowError::invalid_argument(
          fmt::format("Field '{}' is not updatable on Node. Allowed: {}", key, gql::name_list(accepted))));
    // Bound from the checked integer, and the loop moves on so that the general binding below does
    // not assign the property twice.
    if (key == "phase") {
      auto n = check_integer_field(key, it.value());
      if (!n) return std::unexpected(n.error());
      if (auto r = check_phase(*n); !r) return std::unexpected(r.error());
      sets += ", n.phase = " + p.add(Value::number(*n));
      continue;
    }
    if (is_node_text_field(key))
      if (auto r = check_text_field(key, it.value()); !r) return std::unexpected(r.error());
    sets += fmt::format(", n.{} = {}", key, p.add_json(it.value()));
  }
  auto r = query(fmt::format("MATCH (n:{} {{id: {}}}) SET {}", kind.label(), id_ref, sets), p.take());
  if (!r) return std::unexpected(r.error());
  return {};
}

// One lookup serves here, so a node that does not read as a typed node is reported as not found.
// The kind read gives the label for the MATCH, and DETACH takes the node's edges with it.
Result<void> Graph::delete_node(std::string_view id) const {
  auto node = get_node_by_id(id);
  if (!node) return std::unexpected(node.error());
  if (!*node) return std::unexpected(VinrowError::not_found(fmt::format("Node '{}' not found", id)));
  const NodeType kind = (*node)->kind();
  if (kind == NodeType::Entry) return std::unexpected(VinrowError::invalid_operation("Entry nodes must use delete_entry API"));
  auto r = query(fmt::format("MATCH (n:{} {{id: $id}}) DETACH DELETE n", kind.label()), {{"id", Value::string(std::string(id))}});
  if (!r) return std::unexpected(r.error());
  return {};
}

// No label is named, so nodes of any kind match. The first row that reads as a typed node wins; no
// rows and no readable rows both give an empty optional, not an error.
Result<std::optional<TypedNode>> Graph::get_node_by_id(std::string_view id) const {
  auto r = query("MATCH (n {id: $id}) RETURN n", {{"id", Value::string(std::string(id))}});
  if (!r) return std::unexpected(r.error());
  auto nodes = typed_nodes(*r, "n");
  if (!nodes || nodes->empty()) return std::optional<TypedNode>();
  return std::optional<TypedNode>(std::move(nodes->front()));
}

Result<std::vector<TypedNode>> Graph::get_nodes(std::optional<std::string_view> kind_text) const {
  // A default json is null, which object_or_empty turns into no filters.
  return get_nodes(kind_text, json());
}

Result<std::vector<TypedNode>> Graph::get_nodes(std::optional<std::string_view> kind_text, const json& given) const {
  const json& filters = object_or_empty(given);
  std::vector<std::string_view> fields;
  std::span<const std::string_view> labels = scan::kGraphKinds;
  bool integer_phase = false;
  if (kind_text) {
    auto kind = NodeType::from_str(*kind_text);
    if (!kind) return std::unexpected(VinrowError::invalid_argument(fmt::format("Invalid node kind '{}'", *kind_text)));
    if (*kind == NodeType::Entry)
      return std::unexpected(VinrowError::invalid_argument("Entry nodes must use create_entry/get_entries APIs"));
    // Narrows the span to the one element holding this label: found at position 2, it becomes
    // subspan(2, 1). The label has to be in kGraphKinds, which is why Entry is turned away first.
    labels = labels.subspan(std::find(std::begin(scan::kGraphKinds), std::end(scan::kGraphKinds), kind->label()) - std::begin(scan::kGraphKinds), 1);
    fields = merge_unique_fields({"id", "name", "kind"}, node_extra_fields(*kind));
    integer_phase = *kind == NodeType::Action;
  } else {
    // Without a kind, the fields of all the kinds are accepted together. A filter on color then
    // leaves out nodes that have no such property.
    fields = {"id", "name", "kind", "color", "icon", "description", "phase", "occurs_at"};
    integer_phase = true;
  }
  // Each filter is an equality a stored property must meet, with the value bound as a statement
  // would bind it.
  std::vector<std::pair<std::string_view, Value>> wanted;
  // The views kept in wanted point at the keys inside the caller's JSON, which outlives this
  // call's use of them.
  for (auto it = filters.begin(); it != filters.end(); ++it) {
    const std::string& key = it.key();
    if (std::find(fields.begin(), fields.end(), key) == fields.end())
      return std::unexpected(VinrowError::invalid_argument(
          fmt::format("Unknown filter field: '{}'. Allowed: {}", key, gql::name_list(fields))));
    if (integer_phase && key == "phase") {
      auto n = check_integer_field(key, it.value());
      if (!n) return std::unexpected(n.error());
      wanted.emplace_back(key, Value::number(*n));
    } else {
      wanted.emplace_back(key, gql::bound_value(it.value(), false));
    }
  }

  // What "MATCH (n) WHERE labels(n)[0] IN [<labels>] AND n.<key> = <value> ... RETURN n ORDER BY
  // n.name" answers, read from the published graph through the labels' node lists: a property
  // meets an equality when it is present, not null and equal (the values bound are texts, numbers
  // and booleans, never date-times); `id` falls back to the storage id, as in a statement.
  auto published = scan::published(*this);
  if (!published) return std::unexpected(published.error());
  // An equality on an indexed property reads only the nodes holding that value.
  std::optional<std::vector<zazazizid::NodeRef>> listed;
  // Stops at the first filter that yields a list. That list just narrows the candidates; the
  // remaining filters, and this one again, are tested below. If none yields one, the nodes of all
  // the labels are read.
  for (const auto& [key, value] : wanted)
    if ((listed = scan::labelled_with(*this, **published, labels, key, value))) break;
  if (!listed) listed = scan::labelled(**published, labels);
  std::vector<TypedNode> found;
  for (const zazazizid::NodeRef& n : *listed) {
    // A node may be listed under a label that is not its first, but the statement looks at
    // labels(n)[0], so the first label must be among those asked for.
    if (n.label_count() == 0 || std::find(labels.begin(), labels.end(), n.label(0)) == labels.end()) continue;
    // With no filters this is true for every node.
    const bool meets = std::all_of(wanted.begin(), wanted.end(), [&](const auto& w) {
      auto v = scan::field(n, w.first);
      return v && !v->is_null() && *v == w.second;
    });
    if (!meets) continue;
    if (auto node = node_from_storage(scan::readable(n))) found.push_back(std::move(*node));
  }
  // The statement's order (by name, a text in every typed node, ties in scan order) decides which
  // of two nodes sharing an id is kept.
  scan::stable_sort_by(found, [](const TypedNode& a, const TypedNode& b) { return a.name() < b.name(); });
  // Keeps the first node met for an id, so this must follow the sort: if two nodes share an id and
  // are named "Beta" and "Alpha", "Alpha" stays.
  std::unordered_set<std::string> seen;
  std::vector<TypedNode> out;
  for (auto& n : found)
    if (seen.insert(n.id()).second) out.push_back(std::move(n));
  // The earlier sort left equal names in scan order; this one orders them by id, so "b" and "a"
  // under the same name come out as "a", "b".
  scan::stable_sort_by(out, [](const TypedNode& a, const TypedNode& b) {
    if (int c = a.name().compare(b.name()); c != 0) return c < 0;
    return a.id() < b.id();
  });
  return out;
}

}  // namespace vinrow
