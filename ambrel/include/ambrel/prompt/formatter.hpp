#pragma once
// The chat formatter of one local model: its profile (chat template, control tokens, capabilities
// document), the compiled template, the placeholder tokens and the tool-call delimiters. Built once
// per model and shared read-only by every request on it, from any thread.
#include <filesystem>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ambrel/prompt/control_tokens.hpp"
#include "ambrel/prompt/error.hpp"
#include "ambrel/prompt/jinja.hpp"
#include "ambrel/prompt/tool_calling.hpp"

namespace ambrel::formatter {

using control_tokens::ControlTokens;
using control_tokens::Role;
using control_tokens::RoleTags;

// The image placeholder used when a profile has no image token of its own.
inline constexpr std::string_view kDefaultImageToken = "<|image|>";

// Maps a config.json "model_type" to a profile name ("llama" -> "llama3", ...).
std::string profile_name_for(const nlohmann::ordered_json& config);

class ChatFormatter {
 public:
  // Builds the formatter of a model folder: reads config.json, chooses the profile, reads its
  // files from the first candidate folder that exists. `limits` bound every render.
  static error::Result<std::shared_ptr<const ChatFormatter>> create(const std::filesystem::path& model_folder,
                                                                   const jinja::Limits& limits = {});

  // The capabilities document of a profile folder (an empty object when it has no capabilities.yaml).
  static error::Result<nlohmann::ordered_json> load_capabilities(const std::filesystem::path& profile_folder);
  static std::vector<std::string> extract_capability_placeholders(const nlohmann::ordered_json& capabilities);
  static ToolCallingTokens extract_tool_calling_tokens(const nlohmann::ordered_json& capabilities);
  // JSON to template value; text, image and capability parts become renderable objects.
  static error::Result<jinja::Value> json_to_template_value(const nlohmann::ordered_json& json);

  std::string_view image_placeholder_token() const;
  std::optional<std::string_view> capability_placeholder_token() const;
  // Removes placeholder text after the layout was computed, so that the text sent holds exactly
  // the bytes the layout's text segments count.
  std::string strip_template_placeholders(std::string_view prompt) const;

  // Renders messages (JSON objects) with the profile's chat template. `tools` absent gives the
  // template none; an empty list gives an empty list.
  error::Result<std::string> render_template(const std::vector<nlohmann::ordered_json>& messages, bool add_generation_prompt,
                                             bool reasoning, const std::optional<std::string>& task,
                                             const std::vector<nlohmann::ordered_json>* tools) const;
  error::Result<std::string> apply_template(const std::vector<nlohmann::ordered_json>& messages, bool add_generation_prompt,
                                            bool reasoning, const std::optional<std::string>& task) const;
  error::Result<std::string> apply_template_with_tools(const std::vector<nlohmann::ordered_json>& messages,
                                                       bool add_generation_prompt, bool reasoning,
                                                       const std::optional<std::string>& task,
                                                       const std::vector<nlohmann::ordered_json>& tools) const;

  const std::string& model_path() const { return model_path_; }
  const std::string& model_type() const { return model_type_; }
  const ControlTokens& control_tokens() const { return control_tokens_; }
  const std::string& chat_template() const { return chat_template_; }
  const std::vector<std::string>& capability_placeholders() const { return capability_placeholders_; }
  const ToolCallingTokens& tool_calling_tokens() const { return tool_calling_tokens_; }
  const nlohmann::ordered_json& capabilities() const { return *capabilities_; }

  // "ChatFormatter { model_path: \"...\", model_type: \"...\" }"
  std::string debug_string() const;

  // Assembles a formatter from parts already read (profile folder contents); used by create.
  ChatFormatter(std::string model_path, std::string model_type, ControlTokens tokens, std::string chat_template,
                nlohmann::ordered_json capabilities, const jinja::Limits& limits);

 private:
  std::string model_path_;
  std::string model_type_;
  ControlTokens control_tokens_;
  std::string chat_template_;
  std::vector<std::string> capability_placeholders_;
  ToolCallingTokens tool_calling_tokens_;
  std::shared_ptr<const nlohmann::ordered_json> capabilities_;
  // Compiled once; a template that does not compile keeps its error, returned by every render.
  std::optional<jinja::Template> compiled_;
  std::string compile_error_;
  jinja::Value roles_value_;
  jinja::Value capabilities_value_;
  jinja::Limits limits_;
};

// Text of a path in quoted form: "\"/a/b\"" with quotes, backslashes and control characters escaped.
std::string quoted_path(const std::filesystem::path& path);

}  // namespace ambrel::formatter
