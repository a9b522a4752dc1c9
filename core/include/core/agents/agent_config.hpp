#pragma once
// Per-agent configuration directories: everything needed to start a harness program for an agent
// (its MCP configuration pointing at the party MCP endpoint with the agent's bearer token, its
// environment, its shell command line), without starting it.
//
// The directories live in the private per-user folder (see private_dir.hpp), each "0700" and each
// file "0600"; an agent id must read "kivo-agent-" followed by lower-case letters, digits and
// hyphens. The endpoint is "http://127.0.0.1:<port>/party/mcp"; the agent identifies itself with
// "Authorization: Bearer <token>" beside the identity headers, the token issued by the core's
// AgentTokenRegistry. Every word of a command line is escaped for the shell.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "core/db/records.hpp"
#include "core/mcp_server/agent_tokens.hpp"

namespace kivo::agents {

struct AgentConfig {
  std::string harness;  // "claude-code", "codex", "opencode", or anything else (generic)
  std::string prompt;
  std::vector<std::string> allowed_tools;
  std::optional<db::HarnessDefinition> harness_definition;
  std::optional<std::string> binary_path;
  std::optional<std::string> model;
  std::map<std::string, std::string> env;

  // "kivo-agent-" and 8 lower-case hexadecimal digits.
  static std::string session_name();
  static bool is_valid_agent_id(std::string_view id);
  // The agent's directory under the private base folder (the path only).
  static std::filesystem::path config_dir_for_agent(std::string_view agent_id);
  static std::filesystem::path output_file_path(std::string_view agent_id);

  // Writes the harness's MCP configuration file into the agent's directory, with a token issued
  // for the agent (and participant) by `tokens`. Returns the directory.
  base::Result<std::filesystem::path> setup_agent_config(std::string_view agent_id, uint16_t port,
                                                         std::optional<std::string> participant_id,
                                                         mcp_server::AgentTokenRegistry& tokens) const;
  std::map<std::string, std::string> env_with_config_dir(const std::filesystem::path& config_dir) const;
  static base::Result<void> cleanup_agent_config(std::string_view agent_id);

  std::string resolved_binary(const std::optional<db::HarnessDefinition>& definition) const;
  static std::string escape_shell_arg(std::string_view text);
  static std::optional<std::string> replace_model_placeholder(std::string_view arg, std::string_view model);
  std::string to_command(const std::optional<db::HarnessDefinition>& definition) const;
  std::string to_command_with_output(std::string_view agent_id) const;
};

// A TOML basic string, quoted and escaped.
std::string toml_string(std::string_view text);

}  // namespace kivo::agents
