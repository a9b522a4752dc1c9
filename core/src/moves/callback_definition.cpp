/*
 * Turns callback definitions from JSON into typed values, and turns a typed callback into a digest
 * that stands for its content. A text entry point parses the JSON and passes the root node to the
 * node decoder, which finds the tag, picks the kind by the tag's index and fills that kind's
 * fields through one shared reader. Composed callbacks go back through the same decoder for their
 * children, so the decoding is recursive, as is the digest. Errors come back as values with a
 * position in the text. Decoding checks shape and types; limits such as timeout ranges or command
 * names are not tested here.
 */
#include "core/moves/callback_definition.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "base/ids.hpp"
#include "base/json_nesting.hpp"

namespace kivo::moves {

using base::json::Kind;
using base::json::Node;
using base::json::ReadResult;
using base::json::StructReader;

// Compact output with member order kept and non-ASCII characters left as they are. The replace
// handler matters: with the library's default handler, invalid UTF-8 in a string would make dump
// throw, while here the bad bytes become U+FFFD.
JsonText JsonText::from(const nlohmann::ordered_json& value) {
  return JsonText{value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)};
}

// Parses the text anew on each call, so a caller that needs the value more than once does better
// to keep it.
nlohmann::ordered_json JsonText::value() const { return base::json::parse_ordered(text); }

std::string_view to_string(CallbackMode mode) { return mode == CallbackMode::Immediate ? "immediate" : "deferred"; }

namespace {
// The fields of a callback in one text where each field is its length and its bytes (an absent
// optional a mark of its own), so no two callbacks' texts are alike; the headers in name order.
class DigestText {
 public:
  // The length in front makes the field's end certain whatever bytes it holds: "a" then "bc" gives
  // "1:a2:bc", while "ab" then "c" gives "2:ab1:c". Without it both would read "abc".
  void text(std::string_view s) { out_ += std::to_string(s.size()) + ':' + std::string(s); }
  // A number goes through text() as its decimal digits, so 120 is written "3:120".
  void number(uint64_t n) { text(std::to_string(n)); }
  template <class T, class F>
  void optional(const std::optional<T>& v, F&& write) {
    // Absent and empty stay apart: a missing string is "-", an empty one is "+0:".
    if (!v) return void(out_ += '-');
    out_ += '+';
    write(*v);
  }
  void callback(const CallbackDefinition& c) {
    // The tag comes first because two kinds can have fields of the same shape; without it their
    // texts could be equal.
    text(c.tag());
    std::visit([this](const auto& kind) { fields(kind); }, c.kind);
  }
  // Moves the text out, so the object is done with after this call.
  std::string take() { return std::move(out_); }

 private:
  std::string out_;

  void fields(const CliCallback& c) {
    text(c.command);
    text(c.payload_template.text);
  }
  void fields(const ComposeCallback& c) {
    // The count goes before the children, so that where the list ends does not depend on what
    // follows it. Each child is written with its own tag through callback(), which makes this
    // recursive.
    number(c.callbacks.size());
    for (const auto& child : c.callbacks) callback(child);
  }
  void fields(const GraphCallback& c) {
    number(c.operations.size());
    for (const auto& op : c.operations) text(op.text);
  }
  void fields(const HttpCallback& c) {
    text(c.url);
    optional(c.method, [this](const std::string& m) { text(m); });
    optional(c.headers, [this](const std::unordered_map<std::string, std::string>& headers) {
      // An unordered_map promises no iteration order, so two equal header sets could be walked
      // differently and give different digests. The pairs are views into the map's own strings,
      // which outlive this lambda.
      std::vector<std::pair<std::string_view, std::string_view>> sorted(headers.begin(), headers.end());
      std::ranges::sort(sorted);
      number(sorted.size());
      for (const auto& [name, value] : sorted) {
        text(name);
        text(value);
      }
    });
    optional(c.body_template, [this](const std::string& b) { text(b); });
    optional(c.timeout_seconds, [this](uint64_t t) { number(t); });
  }
  void fields(const LaunchCallback& c) { text(c.target); }
  void fields(const ShellCallback& c) {
    text(c.command);
    optional(c.working_directory, [this](const std::string& d) { text(d); });
    optional(c.timeout_seconds, [this](uint64_t t) { number(t); });
    optional(c.shell, [this](const std::string& s) { text(s); });
  }
  void fields(const PartyCallback& c) {
    text(c.party_id);
    text(c.participant_id);
    text(c.message_template);
  }
  void fields(const PythonCallback& c) {
    text(c.code);
    number(c.external_functions.size());
    for (const auto& f : c.external_functions) text(f);
  }
};
}  // namespace

// The engine compares this digest with the one recorded for a composed child to tell whether that
// child changed since it ran. A field added to a kind must therefore be written in its fields()
// overload too, or a change to it goes unnoticed. Changing the text format alters the digests, and
// children recorded under the old ones count as not yet run.
std::string callback_digest(const CallbackDefinition& callback) {
  DigestText d;
  d.callback(callback);
  return base::sha256_hex(d.take());
}

namespace {

// The positions matter: decode_on_response takes index 0 as Immediate and the other as Deferred.
constexpr std::string_view kModes[] = {"immediate", "deferred"};

JsonText json_text_of(const Node& n) { return JsonText::from(base::json::to_value(n)); }

// Takes a value of whatever JSON kind and does not fail; that a payload template is an object is
// tested by the validation, not here.
ReadResult<void> read_json(const Node& n, JsonText& out) {
  out = json_text_of(n);
  return {};
}

// Items are appended as they are read, so after an error `out` may hold the ones before the bad
// item. read_kind drops the half-filled callback in that case.
ReadResult<void> read_strings(const Node& n, std::vector<std::string>& out) {
  out.clear();
  return base::json::read_seq(n, [&](size_t, const Node& item) -> ReadResult<void> {
    auto s = base::json::read_string(item);
    if (!s) return std::unexpected(s.error());
    out.push_back(std::move(*s));
    return {};
  });
}

ReadResult<void> read_json_list(const Node& n, std::vector<JsonText>& out) {
  out.clear();
  return base::json::read_seq(n, [&](size_t, const Node& item) -> ReadResult<void> {
    out.push_back(json_text_of(item));
    return {};
  });
}

// A null counts as no headers, while {} gives a present but empty map; the two have different
// digests.
ReadResult<void> read_headers(const Node& n, std::optional<std::unordered_map<std::string, std::string>>& out) {
  if (n.is_null()) {
    out.reset();
    return {};
  }
  // Filled on the side and moved over at the end, so `out` is untouched when a value turns out not
  // to be a string.
  std::unordered_map<std::string, std::string> headers;
  auto r = base::json::read_map(n, [&](const std::string& key, const Node& value) -> ReadResult<void> {
    auto s = base::json::read_string(value);
    if (!s) return std::unexpected(s.error());
    headers[key] = std::move(*s);  // a repeated name keeps its last value, as maps do
    return {};
  });
  if (!r) return r;
  out = std::move(headers);
  return {};
}

// Calls decode_callback_definition for each item, which can come back here for a composition
// inside a composition. The decoder accepts that nesting; refusing it is left to the validation
// and to run_compose.
ReadResult<void> read_callbacks(const Node& n, std::vector<CallbackDefinition>& out) {
  out.clear();
  return base::json::read_seq(n, [&](size_t, const Node& item) -> ReadResult<void> {
    auto c = decode_callback_definition(item);
    if (!c) return std::unexpected(c.error());
    out.push_back(std::move(*c));
    return {};
  });
}

// Reads one kind's fields from `body` (the tagged object, whose "type" member is skipped as a member
// the kind does not declare, or the positional fields after the tag). `field(i, value)` reads field
// i; the first `required_count` fields are required, the rest optional.
template <class F>
ReadResult<void> read_fields(const Node& body, std::string_view name, std::initializer_list<std::string_view> fields,
                             size_t required_count, F&& field) {
  // The order of `fields` fixes the index that `field` receives, so a name added in the middle
  // shifts the indices the callers switch on.
  StructReader reader(body, name, fields);
  // The predicate marks the indices from required_count on as optional: with Http's count of 1,
  // index 0 (url) is required and 1 to 4 are not.
  auto r = reader.read(std::forward<F>(field), [&](size_t i) { return i >= required_count; });
  if (!r) return r;
  // Runs after the whole body has been read, so the field reported is the first missing one in
  // declared order, whatever order the input used. The error points at the end of the body.
  for (size_t i = 0; i < required_count; ++i) {
    if (!reader.has(i)) {
      return std::unexpected(base::json::custom_error("missing field `" + std::string(*(fields.begin() + i)) + "`", body.end));
    }
  }
  return {};
}

// `tag` is the index read_variant found in kCallbackTags, so the cases must keep the order of that
// table; moving an entry there without moving its case would read one kind as another. Index 7 and
// up land in the default, Python.
ReadResult<CallbackKind> read_kind(size_t tag, const Node& body) {
  switch (tag) {
    case 0: {
      CliCallback c;
      auto r = read_fields(body, "variant CallbackDefinition::Cli", {"command", "payload_template"}, 2,
                           [&](size_t i, const Node& v) -> ReadResult<void> {
                             return i == 0 ? base::json::read_into(v, c.command) : read_json(v, c.payload_template);
                           });
      if (!r) return std::unexpected(r.error());
      return CallbackKind(std::move(c));
    }
    case 1: {
      ComposeCallback c;
      auto r = read_fields(body, "variant CallbackDefinition::Compose", {"callbacks"}, 1,
                           [&](size_t, const Node& v) { return read_callbacks(v, c.callbacks); });
      if (!r) return std::unexpected(r.error());
      return CallbackKind(std::move(c));
    }
    case 2: {
      GraphCallback c;
      auto r = read_fields(body, "variant CallbackDefinition::Graph", {"operations"}, 1,
                           [&](size_t, const Node& v) { return read_json_list(v, c.operations); });
      if (!r) return std::unexpected(r.error());
      return CallbackKind(std::move(c));
    }
    case 3: {
      HttpCallback c;
      auto r = read_fields(body, "variant CallbackDefinition::Http",
                           {"url", "method", "headers", "body_template", "timeout_seconds"}, 1,
                           [&](size_t i, const Node& v) -> ReadResult<void> {
                             // The indices follow the name list above: 0 is url, and the default
                             // takes the last one, 4, timeout_seconds. A further field needs a
                             // case of its own, or it would be read into the timeout.
                             switch (i) {
                               case 0: return base::json::read_into(v, c.url);
                               case 1: return base::json::read_into(v, c.method);
                               case 2: return read_headers(v, c.headers);
                               case 3: return base::json::read_into(v, c.body_template);
                               default: return base::json::read_into(v, c.timeout_seconds);
                             }
                           });
      if (!r) return std::unexpected(r.error());
      return CallbackKind(std::move(c));
    }
    case 4: {
      LaunchCallback c;
      auto r = read_fields(body, "variant CallbackDefinition::Launch", {"target"}, 1,
                           [&](size_t, const Node& v) { return base::json::read_into(v, c.target); });
      if (!r) return std::unexpected(r.error());
      return CallbackKind(std::move(c));
    }
    case 5: {
      ShellCallback c;
      auto r = read_fields(body, "variant CallbackDefinition::Shell",
                           {"command", "working_directory", "timeout_seconds", "shell"}, 1,
                           [&](size_t i, const Node& v) -> ReadResult<void> {
                             switch (i) {
                               case 0: return base::json::read_into(v, c.command);
                               case 1: return base::json::read_into(v, c.working_directory);
                               case 2: return base::json::read_into(v, c.timeout_seconds);
                               default: return base::json::read_into(v, c.shell);
                             }
                           });
      if (!r) return std::unexpected(r.error());
      return CallbackKind(std::move(c));
    }
    case 6: {
      PartyCallback c;
      auto r = read_fields(body, "variant CallbackDefinition::Party", {"party_id", "participant_id", "message_template"}, 3,
                           [&](size_t i, const Node& v) -> ReadResult<void> {
                             // All three fields are strings, so the index just picks the target; 2
                             // falls through to message_template.
                             std::string& out = i == 0 ? c.party_id : i == 1 ? c.participant_id : c.message_template;
                             return base::json::read_into(v, out);
                           });
      if (!r) return std::unexpected(r.error());
      return CallbackKind(std::move(c));
    }
    default: {
      PythonCallback c;
      auto r = read_fields(body, "variant CallbackDefinition::Python", {"code", "external_functions"}, 2,
                           [&](size_t i, const Node& v) -> ReadResult<void> {
                             return i == 0 ? base::json::read_into(v, c.code) : read_strings(v, c.external_functions);
                           });
      if (!r) return std::unexpected(r.error());
      return CallbackKind(std::move(c));
    }
  }
}

}  // namespace

// Accepts two forms of the same callback. In {"type": "launch", "target": "x"} the tag is a named
// member and may stand anywhere; in ["launch", "x"] it is the first item and the fields follow by
// position, so "x" is field 0, the target.
ReadResult<CallbackDefinition> decode_callback_definition(const Node& value) {
  constexpr std::string_view kExpected = "internally tagged enum CallbackDefinition";
  if (value.kind == Kind::Array) {
    // Tested before front() is called below, which needs at least one item.
    if (value.items.empty()) {
      return std::unexpected(base::json::custom_error(
          "invalid length 0, expected " + std::string(kExpected), value.end));
    }
    auto tag = base::json::read_variant(value.items.front(), kCallbackTags);
    if (!tag) return std::unexpected(tag.error());
    // A new array node without the tag, so that position 0 is the kind's first field. It starts
    // where the tag ends and keeps the original end, which read_fields uses to place a
    // missing-field error.
    Node rest;
    rest.kind = Kind::Array;
    rest.items.assign(value.items.begin() + 1, value.items.end());
    rest.start = value.items.front().end;
    rest.end = value.end;
    auto kind = read_kind(*tag, rest);
    if (!kind) return std::unexpected(kind.error());
    return CallbackDefinition{std::move(*kind)};
  }
  if (value.kind != Kind::Object) return std::unexpected(base::json::invalid_type(value, kExpected));
  const Node* tag_node = nullptr;
  // Goes through all members rather than stopping at the first match, so that a second "type" is
  // refused instead of silently ignored.
  for (const auto& m : value.members) {
    if (m.key != "type") continue;
    if (tag_node) return std::unexpected(base::json::custom_error("duplicate field `type`", m.key_end));
    tag_node = &m.value;
  }
  if (!tag_node) return std::unexpected(base::json::custom_error("missing field `type`", value.end));
  auto tag = base::json::read_variant(*tag_node, kCallbackTags);
  if (!tag) return std::unexpected(tag.error());
  // The whole object is passed on, tag included, because fields are found by name here and need no
  // shifting.
  auto kind = read_kind(*tag, value);
  if (!kind) return std::unexpected(kind.error());
  return CallbackDefinition{std::move(*kind)};
}

// Fields arrive in input order and are stored as they come; whether both were there is settled
// after the read.
ReadResult<OnResponseDefinition> decode_on_response(const Node& value) {
  OnResponseDefinition out;
  StructReader reader(value, "OnResponseDefinition", {"mode", "callback"});
  auto r = reader.read([&](size_t i, const Node& v) -> ReadResult<void> {
    if (i == 0) {
      auto mode = base::json::read_variant(v, kModes, "enum CallbackMode");
      if (!mode) return std::unexpected(mode.error());
      out.mode = *mode == 0 ? CallbackMode::Immediate : CallbackMode::Deferred;
      return {};
    }
    auto callback = decode_callback_definition(v);
    if (!callback) return std::unexpected(callback.error());
    out.callback = std::move(*callback);
    return {};
  });
  if (!r) return std::unexpected(r.error());
  // Without this a missing mode or callback would leave that part of `out` at its default and pass
  // as decoded.
  if (auto req = reader.require_all(); !req) return std::unexpected(req.error());
  return out;
}

// The lambda selects the node overload; the bare name, being overloaded, would be ambiguous as an
// argument.
ReadResult<CallbackDefinition> decode_callback_definition(std::string_view json) {
  return base::json::read_text(json, [](const Node& n) { return decode_callback_definition(n); });
}

ReadResult<OnResponseDefinition> decode_on_response(std::string_view json) {
  return base::json::read_text(json, [](const Node& n) { return decode_on_response(n); });
}

}  // namespace kivo::moves
