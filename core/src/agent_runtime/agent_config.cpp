#include "core/agents/agent_config.hpp"

#include <nlohmann/json.hpp>

#include <fmt/core.h>

#include "base/ids.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "core/agents/private_dir.hpp"
#include "core/harness/process.hpp"

namespace kivo::agents {
namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

namespace {
constexpr std::string_view kTarget = "kivo::agents";
}

std::string AgentConfig::session_name() { return "kivo-agent-" + base::uuid_v4().substr(0, 8); }

bool AgentConfig::is_valid_agent_id(std::string_view id) {
  constexpr std::string_view prefix = "kivo-agent-";
  if (!id.starts_with(prefix) || id.size() == prefix.size()) return false;
  for (char c : id.substr(prefix.size()))
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  return true;
}

fs::path AgentConfig::config_dir_for_agent(std::string_view agent_id) { return private_base_path() / std::string(agent_id); }

fs::path AgentConfig::output_file_path(std::string_view agent_id) { return config_dir_for_agent(agent_id) / "output.jsonl"; }

std::string toml_string(std::string_view s) {
  // JSON's escapes are TOML's; TOML also wants DEL escaped.
  std::string json;
  base::append_json_string(json, s);
  std::string out;
  for (char c : json) {
    if (c == '\x7f') out += "\\u007F";
    else out += c;
  }
  return out;
}

base::Result<fs::path> AgentConfig::setup_agent_config(std::string_view agent_id, uint16_t port,
                                                       std::optional<std::string> participant_id,
                                                       mcp_server::AgentTokenRegistry& tokens) const {
  if (!is_valid_agent_id(agent_id)) return base::fail(fmt::format("invalid agent id '{}'", agent_id));
  auto base_dir = private_base_dir();
  if (!base_dir) return std::unexpected(base_dir.error());
  const fs::path dir = *base_dir / std::string(agent_id);
  if (auto r = ensure_private_dir(dir); !r) return std::unexpected(r.error());
  if (participant_id) {
    participant_id = std::string(base::trim_unicode(*participant_id));
    if (participant_id->empty()) participant_id.reset();
  }
  const std::string url = fmt::format("http://127.0.0.1:{}/party/mcp", port);
  const std::string token = tokens.issue({std::string(agent_id), participant_id});
  const std::string bearer = "Bearer " + token;
  std::string file, text;
  if (harness == "codex") {
    file = "config.toml";
    text = "[mcp_servers.kivo]\n"
           "type = \"http\"\n"
           "url = " + toml_string(url) + "\n"
           "http_headers = { \"X-Kivo-Agent-Id\" = " + toml_string(agent_id) + ", \"Authorization\" = " + toml_string(bearer) + " }\n";
  } else if (harness == "opencode") {
    file = "opencode.json";
    json doc = {{"mcp", {{"kivo", {{"type", "remote"}, {"url", url}, {"headers", {{"X-Kivo-Agent-Id", agent_id}, {"Authorization", bearer}}}}}}}};
    text = doc.dump(2);
  } else {
    if (harness == "claude-code") {
      file = ".claude.json";
    } else {
      base::log::warn(kTarget, "Unknown harness '{}' for agent {}; writing generic MCP config", harness, agent_id);
      file = "mcp.json";
    }
    json headers = json::object();
    headers["X-Kivo-Agent-Id"] = agent_id;
    if (participant_id) headers["X-Kivo-Participant-Id"] = *participant_id;
    headers["Authorization"] = bearer;
    json doc = {{"mcpServers", {{"party", {{"type", "http"}, {"url", url}, {"headers", headers}}}}}};
    text = doc.dump(2);
  }
  if (auto w = write_private_file(dir / file, text); !w) return std::unexpected(w.error());
  return dir;
}

std::map<std::string, std::string> AgentConfig::env_with_config_dir(const fs::path& config_dir) const {
  auto out = env;
  const std::string dir = base::utf8_lossy(config_dir.string());
  if (harness == "claude-code") out.try_emplace("CLAUDE_CONFIG_DIR", dir);
  else if (harness == "codex") out.try_emplace("CODEX_HOME", dir);
  else if (harness == "opencode") out.try_emplace("OPENCODE_CONFIG", base::utf8_lossy((config_dir / "opencode.json").string()));
  else out.try_emplace("KIVO_AGENT_CONFIG_DIR", dir);
  fs::path p = config_dir;
  if (!p.has_filename()) p = p.parent_path();
  out["KIVO_AGENT_ID"] = base::utf8_lossy(p.filename().string());
  return out;
}

base::Result<void> AgentConfig::cleanup_agent_config(std::string_view agent_id) {
  if (!is_valid_agent_id(agent_id)) return base::fail(fmt::format("invalid agent id '{}'", agent_id));
  const fs::path dir = config_dir_for_agent(agent_id);
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(dir, ec))) return {};
  fs::remove_all(dir, ec);
  if (ec) return base::fail(ec.message());
  return {};
}

std::string AgentConfig::resolved_binary(const std::optional<db::HarnessDefinition>& definition) const {
  if (binary_path) return *binary_path;
  if (definition) return definition->binary_name;
  return harness;
}

std::string AgentConfig::escape_shell_arg(std::string_view text) { return harness::escape_shell_arg(text); }

std::optional<std::string> AgentConfig::replace_model_placeholder(std::string_view arg, std::string_view model) {
  for (std::string_view form : {std::string_view("{{model}}"), std::string_view("{model}"), std::string_view("$MODEL")}) {
    if (arg.find(form) == std::string_view::npos) continue;
    return base::replace_all(arg, form, model);
  }
  return std::nullopt;
}

std::string AgentConfig::to_command(const std::optional<db::HarnessDefinition>& definition) const {
  std::vector<std::string> words;
  words.push_back(escape_shell_arg(resolved_binary(definition)));
  auto quote_always = [](std::string_view t) {
    std::string out = "'";
    for (char c : t) {
      if (c == '\'') out += "'\"'\"'";
      else out += c;
    }
    return out + "'";
  };
  if (!definition) {
    words.push_back(quote_always(prompt));
  } else {
    std::vector<std::string> args;
    bool filled = false;
    const auto& d = definition->default_args;
    if (!model) {
      args = d;
    } else {
      for (size_t i = 0; i < d.size(); ++i) {
        if ((d[i] == "-m" || d[i] == "--model") && i + 1 < d.size()) {
          if (auto f = replace_model_placeholder(d[i + 1], *model)) {
            args.push_back(d[i]);
            args.push_back(*f);
            filled = true;
            ++i;
            continue;
          }
        }
        if (auto f = replace_model_placeholder(d[i], *model)) {
          args.push_back(*f);
          filled = true;
        } else {
          args.push_back(d[i]);
        }
      }
      if (!filled) args.insert(args.end(), {"--model", *model});
    }
    for (const auto& a : args) words.push_back(escape_shell_arg(a));
    words.push_back(quote_always(prompt));
    if (harness == "claude-code")
      for (const auto& t : allowed_tools) words.insert(words.end(), {"--allowedTools", quote_always(t)});
  }
  std::string out;
  for (size_t i = 0; i < words.size(); ++i) {
    if (i) out += ' ';
    out += words[i];
  }
  return out;
}

std::string AgentConfig::to_command_with_output(std::string_view agent_id) const {
  return fmt::format("{} 2>&1 | tee {}", to_command(harness_definition), escape_shell_arg(output_file_path(agent_id).string()));
}

}  // namespace kivo::agents
