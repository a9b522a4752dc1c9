/*
 * Checks a callback's JSON by hand before it is accepted, and reports the first problem with the
 * block's index and the path of the offending field. validate_callback_object_at is the entry: it
 * tests the object and its type word, then hands over to one check per type. The composition check
 * calls the entry again for its children with nested set, which bounds the recursion. The nodes
 * are read and not changed, so a spelling accepted here, such as a lower-case method, reaches
 * later code as written.
 */
#include <fmt/format.h>

#include <span>

#include "base/text.hpp"
#include "core/app_bridge/bridge.hpp"
#include "core/moves/validation.hpp"
#include "vinrow/validation.hpp"

namespace kivo::moves::validation {

using base::json::Kind;
using base::json::Node;
using vinrow::validation::member;

namespace {

std::unexpected<BlockError> callback_fail(size_t index, std::string message) { return std::unexpected(BlockError{index, std::move(message)}); }

// The type words in the order the type message lists them.
constexpr std::string_view kTypes[] = {"cli", "party", "python", "shell", "compose", "graph", "http", "launch"};
constexpr std::string_view kHttpMethods[] = {"GET", "POST", "PUT", "PATCH", "DELETE"};
// Used for the error message; the accepted words themselves are compared in check_graph, so a new
// operation has to be added in both places.
constexpr std::string_view kGraphOps[] = {"create_node", "add_edge", "update_node", "delete_node"};
// The string members each graph operation requires, in the order they are tested.
constexpr std::string_view kCreateNodeFields[] = {"kind", "id", "name"};
constexpr std::string_view kAddEdgeFields[] = {"from_id", "to_id", "edge_type"};
constexpr std::string_view kIdField[] = {"id"};

template <class List>
std::string joined(const List& words) {
  // Separates with ", " between words: GET and POST give "GET, POST".
  std::string out;
  for (std::string_view w : words) {
    if (!out.empty()) out += ", ";
    out += w;
  }
  return out;
}

// Null stands both for a missing member and for one of another kind, which is why the messages
// built on it say "is required and must be a string" in one go.
const Node* string_member(const Node& object, std::string_view key) {
  const Node* v = member(object, key);
  return v && v->kind == Kind::String ? v : nullptr;
}

BlockCheck require_string(size_t index, const Node& object, std::string_view path, std::string_view key) {
  if (!string_member(object, key)) return callback_fail(index, fmt::format("Field '{}.{}' is required and must be a string", path, key));
  return {};
}

// Absence passes; a member that is there must be a string. Compare require_string, which refuses
// both cases.
BlockCheck string_when_present(size_t index, const Node& object, std::string_view path, std::string_view key) {
  const Node* v = member(object, key);
  if (v && v->kind != Kind::String) return callback_fail(index, fmt::format("Field '{}.{}' must be a string, got {}", path, key, kind_word(*v)));
  return {};
}

// Absence passes, since the runner then applies its own default. Otherwise the value must lie in 1
// to `limit`, both included: with 120, the values 1 and 120 pass, 0 and 121 do not.
BlockCheck timeout_within(size_t index, const Node& object, std::string_view path, uint64_t limit) {
  const Node* v = member(object, "timeout_seconds");
  if (!v) return {};
  // The kind is tested first because `uint` is meaningful just for a positive integer.
  if (v->kind != Kind::PosInt || v->uint == 0) return callback_fail(index, fmt::format("Field '{}.timeout_seconds' must be a positive integer", path));
  if (v->uint > limit) return callback_fail(index, fmt::format("Field '{}.timeout_seconds' must be less than or equal to {}", path, limit));
  return {};
}

// A list member that must be present, an array and not empty.
BlockCheck non_empty_array(size_t index, const Node& object, std::string_view path, std::string_view key, const Node*& out) {
  // Set before the tests, so callers may use it only after a success. It points into `object` and
  // owns nothing.
  out = member(object, key);
  if (!out) return callback_fail(index, fmt::format("Field '{}.{}' is required", path, key));
  if (out->kind != Kind::Array) return callback_fail(index, fmt::format("Field '{}.{}' must be an array, got {}", path, key, kind_word(*out)));
  if (out->items.empty()) return callback_fail(index, fmt::format("Field '{}.{}' must not be empty", path, key));
  return {};
}

BlockCheck check_cli(size_t index, const Node& cb, std::string_view path) {
  const Node* command = string_member(cb, "command");
  if (!command) return callback_fail(index, fmt::format("Field '{}.command' is required and must be a string", path));
  // Only the commands the application bridge lets move callbacks send: a stored move can never
  // drive the keychain, the settings or the engine.
  if (!app_bridge::is_move_callback_command(command->text)) {
    return callback_fail(index, fmt::format("Field '{}.command' must be one of: {} (got '{}')", path,
                                   joined(app_bridge::kMoveCallbackCommands), command->text));
  }
  // An empty object is enough; what the payload holds is not looked at.
  const Node* payload = member(cb, "payload_template");
  if (!payload || payload->kind != Kind::Object) {
    return callback_fail(index, fmt::format("Field '{}.payload_template' is required and must be an object", path));
  }
  return {};
}

BlockCheck check_python(size_t index, const Node& cb, std::string_view path) {
  if (auto r = require_string(index, cb, path, "code"); !r) return r;
  const Node* functions = member(cb, "external_functions");
  // The list must be there but may be empty, for code that calls no outside function. That is why
  // non_empty_array is not used here.
  if (!functions) return callback_fail(index, fmt::format("Field '{}.external_functions' is required", path));
  if (functions->kind != Kind::Array) {
    return callback_fail(index, fmt::format("Field '{}.external_functions' must be an array, got {}", path, kind_word(*functions)));
  }
  // The position goes into the path, so a bad second item is reported as external_functions[1].
  for (size_t i = 0; i < functions->items.size(); ++i) {
    const Node& f = functions->items[i];
    if (f.kind != Kind::String) {
      return callback_fail(index, fmt::format("Field '{}.external_functions[{}]' must be a string, got {}", path, i, kind_word(f)));
    }
  }
  return {};
}

// The command is the one required member. The string members are tested before the timeout, which
// may be 1 to 600 seconds.
BlockCheck check_shell(size_t index, const Node& cb, std::string_view path) {
  if (auto r = require_string(index, cb, path, "command"); !r) return r;
  if (auto r = string_when_present(index, cb, path, "working_directory"); !r) return r;
  if (auto r = string_when_present(index, cb, path, "shell"); !r) return r;
  return timeout_within(index, cb, path, 600);
}

BlockCheck check_compose(size_t index, const Node& cb, std::string_view path) {
  const Node* callbacks = nullptr;
  if (auto r = non_empty_array(index, cb, path, "callbacks", callbacks); !r) return r;
  for (size_t i = 0; i < callbacks->items.size(); ++i) {
    // Passing true for `nested` makes a composition among the children an error, so the checks go
    // at most one level down. The extended path, such as callbacks[0] under the parent's, is what
    // the child's own messages start with.
    if (auto r = validate_callback_object_at(index, callbacks->items[i], fmt::format("{}.callbacks[{}]", path, i), true); !r) return r;
  }
  return {};
}

BlockCheck check_graph(size_t index, const Node& cb, std::string_view path) {
  const Node* operations = nullptr;
  if (auto r = non_empty_array(index, cb, path, "operations", operations); !r) return r;
  for (size_t i = 0; i < operations->items.size(); ++i) {
    const Node& op = operations->items[i];
    const std::string op_path = fmt::format("{}.operations[{}]", path, i);
    // Tested before any member is looked up, as the lookups below expect an object.
    if (op.kind != Kind::Object) return callback_fail(index, fmt::format("Field '{}' must be an object, got {}", op_path, kind_word(op)));
    const Node* name = string_member(op, "op");
    if (!name) return callback_fail(index, fmt::format("Field '{}.op' is required and must be a string", op_path));
    // The span refers to one of the constant tables above, which live as long as the program, so
    // nothing is copied. It is set in each branch that goes on; the last branch returns.
    std::span<const std::string_view> required;
    if (name->text == "create_node") {
      required = kCreateNodeFields;
    } else if (name->text == "add_edge") {
      required = kAddEdgeFields;
    } else if (name->text == "update_node" || name->text == "delete_node") {
      required = kIdField;
    } else {
      return callback_fail(index, fmt::format("Field '{}.op' must be one of: {} (got '{}')", op_path, joined(kGraphOps), name->text));
    }
    for (std::string_view key : required) {
      if (auto r = require_string(index, op, op_path, key); !r) return r;
    }
    // An update needs more than its id: the object of fields to change. It is tested apart because
    // the shared loop handles strings only.
    if (name->text == "update_node") {
      const Node* fields = member(op, "fields");
      if (!fields || fields->kind != Kind::Object) {
        return callback_fail(index, fmt::format("Field '{}.fields' is required and must be an object", op_path));
      }
    }
  }
  return {};
}

BlockCheck check_http(size_t index, const Node& cb, std::string_view path) {
  if (auto r = require_string(index, cb, path, "url"); !r) return r;
  if (const Node* method = member(cb, "method")) {
    if (method->kind != Kind::String) return callback_fail(index, fmt::format("Field '{}.method' must be a string, got {}", path, kind_word(*method)));
    // Works on a copy, and on ASCII letters only, so "patch" passes as PATCH. run_http_callback
    // upper-cases again when it sends, because the stored text keeps its spelling.
    std::string upper = method->text;
    for (char& c : upper) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    bool allowed = false;
    for (std::string_view m : kHttpMethods) allowed = allowed || m == upper;
    if (!allowed) return callback_fail(index, fmt::format("Field '{}.method' must be one of: {} (got '{}')", path, joined(kHttpMethods), upper));
  }
  if (const Node* headers = member(cb, "headers")) {
    if (headers->kind != Kind::Object) return callback_fail(index, fmt::format("Field '{}.headers' must be an object, got {}", path, kind_word(*headers)));
    // Stops at the first header whose value is not a string, numbers included, and names it in the
    // path.
    for (const auto& h : headers->members) {
      if (h.value.kind != Kind::String) {
        return callback_fail(index, fmt::format("Field '{}.headers.{}' must be a string, got {}", path, h.key, kind_word(h.value)));
      }
    }
  }
  if (auto r = string_when_present(index, cb, path, "body_template"); !r) return r;
  // The upper bound equals the one run_http_callback clamps to, so a value accepted here is not
  // shortened when the request is sent.
  return timeout_within(index, cb, path, 120);
}

BlockCheck check_launch(size_t index, const Node& cb, std::string_view path) {
  const Node* target = string_member(cb, "target");
  if (!target) return callback_fail(index, fmt::format("Field '{}.target' is required and must be a string", path));
  // A target of nothing but white space counts as empty. The trimmed text is used for this test
  // alone.
  if (base::trim_unicode(target->text).empty()) return callback_fail(index, fmt::format("Field '{}.target' must not be empty", path));
  return {};
}

}  // namespace

// `index` takes no part in the checks; it is carried along for the error. The type word decides
// which members matter, so it has to be settled before anything else in the object.
BlockCheck validate_callback_object_at(size_t index, const Node& value, std::string_view path, bool nested) {
  if (value.kind != Kind::Object) return callback_fail(index, fmt::format("Field '{}' must be an object, got {}", path, kind_word(value)));
  const Node* type = string_member(value, "type");
  if (!type) return callback_fail(index, fmt::format("Field '{}.type' is required and must be a string", path));
  const std::string& t = type->text;
  // Comes before the dispatch, so a nested composition is refused as such, whether or not its own
  // members are in order.
  if (nested && t == "compose") return callback_fail(index, fmt::format("Nested compose callbacks are not allowed at '{}'", path));
  if (t == "cli") return check_cli(index, value, path);
  if (t == "party") {
    for (std::string_view key : {"party_id", "participant_id", "message_template"}) {
      if (auto r = require_string(index, value, path, key); !r) return r;
    }
    return {};
  }
  if (t == "python") return check_python(index, value, path);
  if (t == "shell") return check_shell(index, value, path);
  if (t == "compose") return check_compose(index, value, path);
  if (t == "graph") return check_graph(index, value, path);
  if (t == "http") return check_http(index, value, path);
  if (t == "launch") return check_launch(index, value, path);
  // Reached when no word matched; the comparison is exact, so "HTTP" ends here too.
  return callback_fail(index, fmt::format("Field '{}.type' must be one of: {} (got '{}')", path, joined(kTypes), t));
}

}  // namespace kivo::moves::validation
