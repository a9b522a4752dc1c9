#pragma once
// What a move's block runs when the user answers it: the `on_response` member of a block, read
// into typed records. A callback object names its kind in its member "type" (which may stand
// anywhere in the object) and carries the kind's fields beside it.
//
// Decoding only enforces shapes (required fields, kinds of values, duplicates); the limits a stored
// callback obeys (time-outs, allowed methods and commands, non-empty lists, no nested compose) are
// rules of the block validator, which runs before a move is stored. Decoding errors are the strict
// JSON reader's texts and reach only logs.
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "base/json_reader.hpp"

namespace kivo::moves {

// One JSON value carried unchanged (a cli payload template, a graph operation), held as its compact
// JSON text so the records stay cheap to copy and their users need no JSON library.
struct JsonText {
  std::string text = "null";

  static JsonText from(const nlohmann::ordered_json& value);
  nlohmann::ordered_json value() const;
  bool operator==(const JsonText&) const = default;
};

// When a callback runs: as soon as its block is answered, or only when the whole move is resolved.
enum class CallbackMode : uint8_t { Immediate, Deferred };
// "immediate" / "deferred".
std::string_view to_string(CallbackMode mode);

struct CallbackDefinition;

// A command sent to the desktop application; the payload is built from the template.
struct CliCallback {
  std::string command;
  JsonText payload_template;
  bool operator==(const CliCallback&) const = default;
};

// Several callbacks run as one, in order.
struct ComposeCallback {
  std::vector<CallbackDefinition> callbacks;
  bool operator==(const ComposeCallback&) const;
};

// Graph operations, each one JSON object ("op" and its fields), interpreted when they run.
struct GraphCallback {
  std::vector<JsonText> operations;
  bool operator==(const GraphCallback&) const = default;
};

struct HttpCallback {
  std::string url;
  std::optional<std::string> method;
  std::optional<std::unordered_map<std::string, std::string>> headers;
  std::optional<std::string> body_template;
  std::optional<uint64_t> timeout_seconds;
  bool operator==(const HttpCallback&) const = default;
};

// A link or a file path that the system opens.
struct LaunchCallback {
  std::string target;
  bool operator==(const LaunchCallback&) const = default;
};

struct ShellCallback {
  std::string command;
  std::optional<std::string> working_directory;
  std::optional<uint64_t> timeout_seconds;
  std::optional<std::string> shell;
  bool operator==(const ShellCallback&) const = default;
};

// A message posted into a party conversation.
struct PartyCallback {
  std::string party_id;
  std::string participant_id;
  std::string message_template;
  bool operator==(const PartyCallback&) const = default;
};

// A snippet run in the sandboxed Python interpreter with the named external functions available.
struct PythonCallback {
  std::string code;
  std::vector<std::string> external_functions;
  bool operator==(const PythonCallback&) const = default;
};

// The kinds in declaration order; `CallbackDefinition::kind.index()` indexes kCallbackTags.
using CallbackKind = std::variant<CliCallback, ComposeCallback, GraphCallback, HttpCallback, LaunchCallback,
                                  ShellCallback, PartyCallback, PythonCallback>;

// The value of "type" for each kind, in declaration order (the order decoding errors list them).
inline constexpr std::string_view kCallbackTags[] = {"cli", "compose", "graph", "http", "launch", "shell", "party", "python"};

struct CallbackDefinition {
  CallbackKind kind;

  // The kind's tag ("cli", "python", ...).
  std::string_view tag() const { return kCallbackTags[kind.index()]; }
  bool operator==(const CallbackDefinition&) const = default;
};

inline bool ComposeCallback::operator==(const ComposeCallback& other) const { return callbacks == other.callbacks; }

// A block's `on_response`: when its callback runs, and what it runs.
struct OnResponseDefinition {
  CallbackMode mode = CallbackMode::Deferred;
  CallbackDefinition callback;
  bool operator==(const OnResponseDefinition&) const = default;
};

// A digest of everything the callback holds (SHA-256, lowercase hex): two callbacks have the same
// digest only when they are equal, so a record can tell that a callback is still the one it saw.
std::string callback_digest(const CallbackDefinition& callback);

// Reads a callback object. Besides the object form, the positional form (an array: the tag, then
// the kind's fields in declaration order) is read too; nothing writes it and the validator refuses it.
base::json::ReadResult<CallbackDefinition> decode_callback_definition(const base::json::Node& value);
// Reads an `on_response` object ({"mode", "callback"}; other members ignored) or its positional form.
base::json::ReadResult<OnResponseDefinition> decode_on_response(const base::json::Node& value);

// The same from JSON text, parsed with the reader's depth limit.
base::json::ReadResult<CallbackDefinition> decode_callback_definition(std::string_view json);
base::json::ReadResult<OnResponseDefinition> decode_on_response(std::string_view json);

}  // namespace kivo::moves
