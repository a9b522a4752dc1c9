#pragma once
// A model family's control tokens and role tags, read from a profile's control_tokens.json.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "ambrel/prompt/error.hpp"
#include "ambrel/prompt/jinja.hpp"

namespace ambrel::formatter::control_tokens {

struct Role {
  std::string role_name;
  std::string role_start_tag;
  std::string role_end_tag;
  std::optional<std::string> end_of_message;

  // A map with role_name, role_start_tag, role_end_tag and end_of_message when present, keys in
  // ascending byte order.
  jinja::Value to_value() const;
  bool operator==(const Role&) const = default;
};

struct RoleTags {
  std::optional<Role> system;
  std::optional<Role> agent;
  std::optional<Role> user;
  std::optional<Role> tool;

  // One role map per defined role under "agent", "system", "tool", "user"; undefined roles have no key.
  jinja::Value to_value() const;
  // Case-insensitive; "assistant" names the agent and "ipython" the tool role.
  const Role* get(std::string_view name) const;
};

struct ControlTokens {
  std::string template_type;
  std::string begin_of_text;
  std::string end_of_message;
  std::string end_of_sequence;
  std::optional<std::string> start_image_token;
  std::optional<std::string> end_image_token;
  std::optional<std::string> thinking_start_token;
  std::optional<std::string> thinking_end_token;
  std::optional<std::string> coord_placeholder;
  std::map<std::string, std::string> capabilities;
  RoleTags roles;

  // Reads control_tokens.json from a profile folder.
  static error::Result<ControlTokens> load(const std::filesystem::path& profile_folder);
  // Reads the JSON text of control_tokens.json: duplicate keys, missing required keys and values
  // of the wrong type are errors whose text names the key.
  static error::Result<ControlTokens> parse(std::string_view json_text);
};

}  // namespace ambrel::formatter::control_tokens
