// control_tokens.json: a strict reader (duplicate keys, missing required keys and wrong types are
// errors naming the key) and the role tags as template values.
#include "ambrel/prompt/control_tokens.hpp"

#include <fmt/core.h>
#include <nlohmann/json.hpp>
#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <vector>

#include "ambrel/prompt/json_describe.hpp"
#include "base/fs.hpp"
#include "base/text.hpp"
#include "prompt_util.hpp"

namespace ambrel::formatter::control_tokens {

using nlohmann::ordered_json;
using error::Kind;

namespace {

// Lets the nested readers leave parse from any depth with a message. It does not derive from
// std::exception, so parse catches it by its own type, and it must not be thrown outside that try
// block.
struct ReadError {
  std::string message;
};

// An explicit null is a wrong type here and not a missing field, so the two cases give different
// messages.
std::string required_string(const ordered_json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end()) throw ReadError{fmt::format("missing field `{}`", key)};
  if (!it->is_string()) throw ReadError{fmt::format("invalid type: {}, expected a string for `{}`", detail::describe_json(*it), key)};
  return it->get<std::string>();
}

// Missing and null both mean "not set", but a value of another type is still an error, so a
// mistyped token is reported and not silently dropped.
std::optional<std::string> optional_string(const ordered_json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) throw ReadError{fmt::format("invalid type: {}, expected a string for `{}`", detail::describe_json(*it), key)};
  return it->get<std::string>();
}

// A role may be left out or null, but once it is an object its name and both tags are required.
std::optional<Role> read_role(const ordered_json& roles, const char* key) {
  auto it = roles.find(key);
  if (it == roles.end() || it->is_null()) return std::nullopt;
  if (!it->is_object()) throw ReadError{fmt::format("invalid type: {}, expected struct Role for `{}`", detail::describe_json(*it), key)};
  Role r;
  r.role_name = required_string(*it, "role_name");
  r.role_start_tag = required_string(*it, "role_start_tag");
  r.role_end_tag = required_string(*it, "role_end_tag");
  r.end_of_message = optional_string(*it, "end_of_message");
  return r;
}

}  // namespace

jinja::Value Role::to_value() const {
  std::vector<std::pair<std::string, jinja::Value>> e;
  if (end_of_message) e.emplace_back("end_of_message", jinja::Value(*end_of_message));
  e.emplace_back("role_end_tag", jinja::Value(role_end_tag));
  e.emplace_back("role_name", jinja::Value(role_name));
  e.emplace_back("role_start_tag", jinja::Value(role_start_tag));
  return jinja::make_dict(std::move(e));
}

jinja::Value RoleTags::to_value() const {
  std::vector<std::pair<std::string, jinja::Value>> e;
  if (agent) e.emplace_back("agent", agent->to_value());
  if (system) e.emplace_back("system", system->to_value());
  if (tool) e.emplace_back("tool", tool->to_value());
  if (user) e.emplace_back("user", user->to_value());
  return jinja::make_dict(std::move(e));
}

// Ignores case and accepts two further names: "Assistant" finds the agent role and "ipython" the
// tool role. An unknown name and a role that is not set both give nullptr. The pointer refers into
// this object, so it must not outlive it.
const Role* RoleTags::get(std::string_view name) const {
  const std::string n = prompt_util::lower_unicode(name);
  auto pick = [](const std::optional<Role>& r) -> const Role* { return r ? &*r : nullptr; };
  if (n == "system") return pick(system);
  if (n == "agent" || n == "assistant") return pick(agent);
  if (n == "user") return pick(user);
  if (n == "tool" || n == "ipython") return pick(tool);
  return nullptr;
}

// Works in two stages, first the JSON text and then the fields, and both report failures as
// Kind::Json. Fields are read in a fixed order and the first problem ends the work: if
// begin_of_text and roles are both missing, the error names begin_of_text.
error::Result<ControlTokens> ControlTokens::parse(std::string_view text) {
  ordered_json doc;
  try {
    doc = prompt_util::parse_json_strict(text);
  } catch (const std::exception& e) {
    return error::fail(Kind::Json, {e.what()});
  }
  try {
    if (!doc.is_object()) throw ReadError{fmt::format("invalid type: {}, expected struct ControlTokens", detail::describe_json(doc))};
    ControlTokens t;
    t.template_type = required_string(doc, "template_type");
    t.begin_of_text = required_string(doc, "begin_of_text");
    t.end_of_message = required_string(doc, "end_of_message");
    t.end_of_sequence = required_string(doc, "end_of_sequence");
    t.start_image_token = optional_string(doc, "start_image_token");
    t.end_image_token = optional_string(doc, "end_image_token");
    t.thinking_start_token = optional_string(doc, "thinking_start_token");
    t.thinking_end_token = optional_string(doc, "thinking_end_token");
    t.coord_placeholder = optional_string(doc, "coord_placeholder");
    // Missing or null leaves the map empty. Otherwise each value must be a string: {"vision":
    // true} fails with a message naming `capabilities.vision`.
    if (auto it = doc.find("capabilities"); it != doc.end() && !it->is_null()) {
      if (!it->is_object()) throw ReadError{fmt::format("invalid type: {}, expected a map for `capabilities`", detail::describe_json(*it))};
      for (auto c = it->begin(); c != it->end(); ++c) {
        if (!c->is_string())
          throw ReadError{fmt::format("invalid type: {}, expected a string for `capabilities.{}`", detail::describe_json(*c), c.key())};
        t.capabilities[c.key()] = c->get<std::string>();
      }
    }
    // Unlike capabilities, roles must be present and must not be null, although it may be empty:
    // "roles": {} parses and leaves all four roles unset.
    auto roles = doc.find("roles");
    if (roles == doc.end()) throw ReadError{"missing field `roles`"};
    if (!roles->is_object()) throw ReadError{fmt::format("invalid type: {}, expected struct RoleTags for `roles`", detail::describe_json(*roles))};
    t.roles.system = read_role(*roles, "system");
    t.roles.agent = read_role(*roles, "agent");
    t.roles.user = read_role(*roles, "user");
    t.roles.tool = read_role(*roles, "tool");
    return t;
  } catch (const ReadError& e) {
    return error::fail(Kind::Json, {e.message});
  }
}

error::Result<ControlTokens> ControlTokens::load(const std::filesystem::path& folder) {
  const auto file = folder / "control_tokens.json";
  std::error_code ec;
  // The error_code form does not throw on file system errors. A failed status query and an absent
  // file both give FormatterConfigNotFound, while a file that exists but cannot be read gives the
  // error from read_utf8.
  const auto st = std::filesystem::status(file, ec);
  if (ec || !std::filesystem::exists(st))
    return error::fail(Kind::FormatterConfigNotFound, {fmt::format("control_tokens.json not found in {}", base::debug_quoted(folder.string()))});
  auto text = prompt_util::read_utf8(file);
  if (!text) return std::unexpected(text.error());
  return parse(*text);
}

}  // namespace ambrel::formatter::control_tokens
