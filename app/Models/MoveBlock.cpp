/*
 * Reads and writes move blocks as flat JSON objects. parseBlocks hands each array item to
 * readOrUnknown, which calls MoveBlock::read; that reads the shared keys, finds the type in
 * kKindTable and lets the kind's `fields` pull its own keys through a Reader. Section children go
 * back through readOrUnknown, so a fault in one child stays with that child. encode runs the same
 * `fields` lists with a Writer, which keeps the two directions in step.
 */
#include "Models/MoveBlock.h"

#include <array>
#include <cstdio>
#include <type_traits>
#include <utility>

namespace kivo {

namespace {

using base::json::Kind;
using base::json::Node;
using base::json::ReadError;
using base::json::ReadResult;
using Json = nlohmann::ordered_json;

// Filters the names that recognisedKeysText reports; reading does not consult it. A key added to a
// kind's `fields` must be added here too, with the array size, or unknown blocks will not list it.
constexpr std::array<std::string_view, 57> kKeys = {
    "type",         "id",           "content",     "ref",         "caption",         "alt",
    "language",     "filename",     "rows",        "headers",     "question",        "options",
    "default_option", "default_options", "placeholder", "min",     "max",             "step",
    "default_value", "items",       "confirm_label", "cancel_label", "href",          "label",
    "description",  "path",         "exists",      "node_type",   "node_id",         "lat",
    "lng",          "iso",          "name",        "role",        "avatar",          "start_line",
    "end_line",     "highlights",   "source",      "source_url",  "before",          "after",
    "left",         "right",        "left_label",  "right_label", "events",          "message",
    "severity",     "value",        "level",       "expires_at",  "children",        "collapsible",
    "collapsed",    "condition",    "on_response"};

// The order of each list must match its enum's enumerators: reading casts the position to the enum
// and writing indexes by the enum's value. "error" at position 2 stands for the severity whose
// value is 2.
constexpr std::array<std::string_view, 2> kModes = {"immediate", "deferred"};
constexpr std::array<std::string_view, 4> kSeverities = {"info", "warning", "error", "critical"};
constexpr std::array<std::string_view, 4> kUrgencies = {"low", "medium", "high", "critical"};

void writeLine(const std::string& why) {
  // Built whole first, so the line goes out in a single write.
  const std::string line = "[MoveBlock] Failed to decode blocks: " + why + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

// The value of a key (the last one when it repeats, as maps keep it), or null.
const Node* member(const Node& object, std::string_view key) {
  const Node* found = nullptr;
  for (const base::json::Member& m : object.members)
    if (m.key == key) found = &m.value;
  return found;
}

// Lets Reader and Writer decide at compile time whether a key may be missing.
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class E, size_t N>
ReadResult<void> readEnum(const Node& n, E& out, const std::array<std::string_view, N>& names) {
  auto index = base::json::read_variant(n, names);
  if (!index) return std::unexpected(index.error());
  out = static_cast<E>(*index);
  return {};
}

// Declared early because the constraint on the `fields` overload below names it.
struct Reader;

ReadResult<void> readValue(const Node& n, std::string& out) { return base::json::read_into(n, out); }
ReadResult<void> readValue(const Node& n, bool& out) { return base::json::read_into(n, out); }
ReadResult<void> readValue(const Node& n, double& out) { return base::json::read_into(n, out); }
// Whole numbers only: a fraction or a value beyond the signed 64-bit range is refused.
ReadResult<void> readValue(const Node& n, int64_t& out) { return base::json::read_into(n, out); }
ReadResult<void> readValue(const Node& n, BlockCallbackMode& out) { return readEnum(n, out, kModes); }
ReadResult<void> readValue(const Node& n, AlertSeverity& out) { return readEnum(n, out, kSeverities); }
ReadResult<void> readValue(const Node& n, UrgencyLevel& out) { return readEnum(n, out, kUrgencies); }
ReadResult<void> readValue(const Node& n, BlockCallbackTarget& out) {
  if (n.kind != Kind::Object) return std::unexpected(base::json::invalid_type(n, "a callback object"));
  auto value = AnyCodable::read(n);
  if (!value) return std::unexpected(value.error());
  // The kind check above is what makes this dereference valid: an object node reads as an Object.
  AnyCodable::Object payload = *value->get<AnyCodable::Object>();
  auto type = payload.find("type");
  if (type == payload.end() || !type->second.get<std::string>())
    return std::unexpected(base::json::custom_error(kCallbackTargetTypeMissing, n.first_char()));
  // Copied before the payload it lives in is moved away. The payload keeps its own "type" entry,
  // so writing the payload alone restores the whole object.
  out.type = *type->second.get<std::string>();
  out.rawPayload = std::move(payload);
  return {};
}
// These two are declared before their bodies because Reader::read and the vector overload call
// them by name, and nested lists and structs need both.
template <class T>
ReadResult<void> readValue(const Node& n, std::vector<T>& out);
template <class T>
  requires requires(T& t, Reader& r) { T::fields(t, r); }
ReadResult<void> readValue(const Node& n, T& out);

// Reads the keys a value lists in its `fields`: an optional key may be absent or null, a required
// one may not; the first fault ends the reading.
struct Reader {
  // Both are references, so the node and the path text must outlive the reader. The path is used
  // to name child blocks.
  const Node& object;
  const std::string& where;
  // Once set, later calls return at once, so a `fields` list can run to its end without checks;
  // the remaining members keep what they held.
  std::optional<ReadError> error;

  template <class T>
  void operator()(std::string_view key, T& out) {
    if (error) return;
    const Node* n = member(object, key);
    if constexpr (IsOptional<T>::value) {
      // Clears first, so an absent key, a null or a failed read leaves the optional empty instead
      // of keeping an older value.
      out.reset();
      if (!n || n->is_null()) return;
      typename T::value_type value{};
      if (!read(*n, value)) return;
      out = std::move(value);
    } else {
      if (!n || n->is_null()) {
        // A missing key has no position of its own, so the error points to the end of the object.
        error = base::json::custom_error("missing field `" + std::string(key) + "`", object.end);
        return;
      }
      // The result can be ignored because read has already stored the error.
      read(*n, out);
    }
  }
  // A flag that reads as false when absent.
  void flag(std::string_view key, bool& out) {
    // Going through an optional makes null count as false as well, while a value that is no
    // boolean is still a fault.
    std::optional<bool> value;
    (*this)(key, value);
    out = value.value_or(false);
  }

 private:
  // For a vector of MoveBlock the non-template overload below is preferred, which is how child
  // blocks escape the rule that the first fault ends the reading.
  template <class T>
  bool read(const Node& n, T& out) {
    ReadResult<void> r = readValue(n, out);
    if (!r) error = r.error();
    return r.has_value();
  }
  // Children: one that does not read becomes `unknown` with its own line; the section still reads.
  bool read(const Node& n, std::vector<MoveBlock>& out);
};

// Unlike the children of a section, a list of plain values fails as a whole when one item does not
// read.
template <class T>
ReadResult<void> readValue(const Node& n, std::vector<T>& out) {
  out.clear();
  return base::json::read_seq(n, [&](size_t, const Node& item) -> ReadResult<void> {
    T value{};
    ReadResult<void> r = readValue(item, value);
    if (r) out.push_back(std::move(value));
    return r;
  });
}

template <class T>
  requires requires(T& t, Reader& r) { T::fields(t, r); }
ReadResult<void> readValue(const Node& n, T& out) {
  if (n.kind != Kind::Object) return std::unexpected(base::json::invalid_type(n, "an object"));
  // Static because Reader holds the path by reference.
  static const std::string where;
  Reader reader{n, where, std::nullopt};
  T::fields(out, reader);
  if (reader.error) return std::unexpected(*reader.error);
  return {};
}

// The names of the recognised keys an object has, in its own order, each once, as JSON array text.
std::string recognisedKeysText(const Node& n) {
  Json names = Json::array();
  for (const base::json::Member& m : n.members) {
    bool known = std::ranges::find(kKeys, m.key) != kKeys.end();
    // The search in `names` drops repeats: keys type, foo, id, type give ["type","id"].
    if (known && std::ranges::find(names, Json(m.key)) == names.end()) names.push_back(m.key);
  }
  try {
    return names.dump();
  } catch (const Json::exception&) {
    return "{}";
  }
}

// What stands for a block that did not read: its type text and, when it is a text, its id.
MoveBlock unknownBlock(const Node& n) {
  // Both stay empty unless the key holds a text. A choice with id "c1" but no question becomes
  // Unknown with type "choice", id "c1" and the names of its recognised keys; its callback is
  // dropped.
  std::string type;
  std::string id;
  if (n.kind == Kind::Object) {
    const Node* t = member(n, "type");
    if (t && t->kind == Kind::String) type = t->text;
    const Node* i = member(n, "id");
    if (i && i->kind == Kind::String) id = i->text;
  }
  // Covers a missing id, one that is no text and an empty one.
  if (id.empty()) id = newUpperUuid();
  return MoveBlock{std::move(id), std::nullopt, block::Unknown{std::move(type), recognisedKeysText(n)}};
}

// Turns a read error into a value, so the caller's loop carries on with the next block.
MoveBlock readOrUnknown(const Node& n, const std::string& where) {
  auto b = MoveBlock::read(n, where);
  if (b) return std::move(*b);
  writeLine(where + ": " + b.error().to_string());
  return unknownBlock(n);
}

bool Reader::read(const Node& n, std::vector<MoveBlock>& out) {
  out.clear();
  if (n.kind != Kind::Array) {
    error = base::json::invalid_type(n, "a sequence of blocks");
    return false;
  }
  // The path grows with depth: the first child of the third top-level block is "block 2 child 0",
  // and its second child "block 2 child 0 child 1".
  for (size_t i = 0; i < n.items.size(); ++i) out.push_back(readOrUnknown(n.items[i], where + " child " + std::to_string(i)));
  return true;
}

using KindReader = ReadResult<MoveBlockKind> (*)(const Node&, const std::string&);

// Gives each kind a reader of the same signature, so all of them fit one table of function
// pointers.
template <class K>
ReadResult<MoveBlockKind> readKind(const Node& n, const std::string& where) {
  K kind{};
  Reader reader{n, where, std::nullopt};
  K::fields(kind, reader);
  if (reader.error) return std::unexpected(*reader.error);
  return MoveBlockKind(std::move(kind));
}

// Subtracting one relies on Unknown being the last alternative of the variant.
constexpr size_t kKnownKinds = std::variant_size_v<MoveBlockKind> - 1;  // all but `unknown`

// Pairs each known kind's type name with its reader at compile time. A new alternative placed
// before Unknown gets its entry without a change here.
template <size_t... I>
constexpr auto kindTable(std::index_sequence<I...>) {
  return std::array<std::pair<std::string_view, KindReader>, sizeof...(I)>{
      std::pair{std::variant_alternative_t<I, MoveBlockKind>::type, &readKind<std::variant_alternative_t<I, MoveBlockKind>>}...};
}
constexpr auto kKindTable = kindTable(std::make_index_sequence<kKnownKinds>{});

// Writing mirrors Reader: optional keys only when they hold a value.
struct Writer {
  Json& out;
  // Goes false on the first value that cannot be written and stays so; writing continues, and
  // encode then discards the result.
  bool ok = true;

  template <class T>
  void operator()(std::string_view key, const T& value) {
    if constexpr (IsOptional<T>::value) {
      // An empty optional leaves no key, whereas an empty list that is not optional is written as
      // [].
      if (value) out[std::string(key)] = write(*value);
    } else {
      out[std::string(key)] = write(value);
    }
  }
  void flag(std::string_view key, bool value) { out[std::string(key)] = value; }

  Json write(const std::string& v) { return v; }
  Json write(bool v) { return v; }
  Json write(double v) { return v; }
  Json write(int64_t v) { return v; }
  Json write(BlockCallbackMode v) { return kModes[static_cast<size_t>(v)]; }
  Json write(AlertSeverity v) { return kSeverities[static_cast<size_t>(v)]; }
  Json write(UrgencyLevel v) { return kUrgencies[static_cast<size_t>(v)]; }
  Json write(const BlockCallbackTarget& v) {
    Json payload;
    // writeTo stands before `ok` so that it runs even after an earlier failure; the same order is
    // used below.
    ok = AnyCodable(v.rawPayload).writeTo(payload) && ok;
    return payload;
  }
  Json write(const MoveBlock& v) {
    auto block = v.encode();
    ok = block.has_value() && ok;
    // The null is a placeholder: `ok` is now false, so the enclosing encode returns nothing. One
    // failing child therefore fails the whole section.
    return block ? std::move(*block) : Json();
  }
  template <class T>
  Json write(const std::vector<T>& v) {
    Json items = Json::array();
    for (const T& item : v) items.push_back(write(item));
    return items;
  }
  template <class T>
    requires requires(const T& t, Writer& w) { T::fields(t, w); }
  Json write(const T& v) {
    Json object = Json::object();
    // A nested value gets its own object and writer, so its outcome must be merged back into `ok`.
    Writer inner{object};
    T::fields(v, inner);
    ok = inner.ok && ok;
    return object;
  }
};

}  // namespace

bool isInteractive(const MoveBlockKind& kind) {
  // The bounds are variant positions: choice is 8, confirmation 14, and url at 15 is outside.
  // Inserting or moving a kind ahead of them means changing these numbers.
  return kind.index() >= 8 && kind.index() <= 14;  // choice .. confirmation
}

// For Unknown the view points into `kind` itself, so it must not outlive or survive a change of
// that value; the other names are static.
std::string_view typeName(const MoveBlockKind& kind) {
  return std::visit(
      [](const auto& k) -> std::string_view {
        if constexpr (std::is_same_v<std::decay_t<decltype(k)>, block::Unknown>)
          return k.type;
        else
          return std::decay_t<decltype(k)>::type;
      },
      kind);
}

std::span<const std::string_view> recognisedBlockKeys() { return kKeys; }

ReadResult<MoveBlock> MoveBlock::read(const Node& n, const std::string& where) {
  if (n.kind != Kind::Object) return std::unexpected(base::json::invalid_type(n, "a block object"));
  MoveBlock b;
  std::string type;
  std::optional<std::string> id;
  // The shared keys are read before the type is looked up, so a malformed callback fails the block
  // even when its type is unknown.
  Reader common{n, where, std::nullopt};
  common("type", type);
  common("id", id);
  common("on_response", b.onResponse);
  if (common.error) return std::unexpected(*common.error);
  // An absent or null id gets a fresh one, so reading the same text twice gives blocks that
  // compare unequal.
  b.id = id ? std::move(*id) : newUpperUuid();
  auto known = std::ranges::find(kKindTable, type, &std::pair<std::string_view, KindReader>::first);
  // A type not in the table is a successful read: no line is written and the callback is kept,
  // unlike in unknownBlock. The match is exact, including letter case.
  if (known == kKindTable.end()) {
    b.kind = block::Unknown{std::move(type), recognisedKeysText(n)};
    return b;
  }
  auto kind = known->second(n, where);
  if (!kind) return std::unexpected(kind.error());
  b.kind = std::move(*kind);
  return b;
}

std::vector<MoveBlock> MoveBlock::parseBlocks(std::string_view json) {
  auto doc = base::json::parse(json);
  if (!doc) {
    writeLine(doc.error().to_string());
    return {};
  }
  if (doc->root.kind != Kind::Array) {
    writeLine(base::json::invalid_type(doc->root, "a sequence of blocks").to_string());
    return {};
  }
  // Extra text after a complete array discards all its blocks, not just the extra part.
  if (doc->trailing) {
    writeLine(doc->trailing->to_string());
    return {};
  }
  std::vector<MoveBlock> blocks;
  blocks.reserve(doc->root.items.size());
  for (size_t i = 0; i < doc->root.items.size(); ++i) blocks.push_back(readOrUnknown(doc->root.items[i], "block " + std::to_string(i)));
  return blocks;
}

std::optional<nlohmann::ordered_json> MoveBlock::encode() const {
  Json out = Json::object();
  Writer writer{out};
  writer("id", id);
  writer("on_response", onResponse);
  // The ordered JSON keeps insertion order: id, on_response when present, type, then the kind's
  // own keys.
  out["type"] = std::string(typeName(kind));
  std::visit(
      [&](const auto& k) {
        // Unknown has no `fields`, so just its shared keys and type are written; rawJSON holds key
        // names without values and cannot restore the rest.
        if constexpr (!std::is_same_v<std::decay_t<decltype(k)>, block::Unknown>) std::decay_t<decltype(k)>::fields(k, writer);
      },
      kind);
  if (!writer.ok) return std::nullopt;
  return out;
}

}  // namespace kivo
