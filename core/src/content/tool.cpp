#include "core/content/tool.hpp"

#include <fmt/core.h>

#include "base/text.hpp"

namespace kivo::content {

using mcp_server::Json;
using mcp_server::ToolCallResult;

namespace {

std::optional<std::string> string_member(const Json& args, const char* name) {
  if (!args.is_object()) return std::nullopt;
  const auto it = args.find(name);
  if (it == args.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

std::vector<mcp_server::ToolDefinition> tools() {
  mcp_server::ToolDefinition d;
  d.name = std::string(kStoreContentToolName);
  d.title = "Store Content";
  d.description =
      "Store content from a local file path or URL in Kivo content-addressed storage.\n"
      "\n"
      "Input:\n"
      "- `path` (string, optional): Local file path.\n"
      "- `url` (string, optional): URL to fetch.\n"
      "- `transform` (string, optional): `none`, `markdown`, `transcript`, `caption`, `pdf_text`, `ocr`.\n"
      "\n"
      "Rules:\n"
      "- Provide exactly one of `path` or `url`.\n"
      "- `transform` defaults to `none`.\n"
      "- Some transforms may be unavailable if Ambrel integration is not present.\n"
      "\n"
      "Returns:\n"
      "- `success` (boolean)\n"
      "- `uri` (string)\n"
      "- `hash` (string)\n"
      "- `size` (integer)\n"
      "- `extension` (string)\n"
      "- `transform` (string)\n"
      "\n"
      "Example:\n"
      "```json\n"
      "{\n"
      "  \"url\": \"https://example.com/article.html\",\n"
      "  \"transform\": \"markdown\"\n"
      "}\n"
      "```\n";
  d.annotations = Json::object();
  d.annotations["readOnlyHint"] = false;
  d.annotations["destructiveHint"] = false;
  d.annotations["idempotentHint"] = true;
  d.annotations["openWorldHint"] = false;

  Json props = Json::object();
  props["path"] = Json{{"type", "string"}, {"description", "Local file path to store"}};
  props["url"] = Json{{"type", "string"}, {"description", "URL to fetch and store"}};
  Json transform = Json::object();
  transform["type"] = "string";
  transform["enum"] = Json::array({"none", "markdown", "transcript", "caption", "pdf_text", "ocr"});
  transform["description"] =
      "Transform to apply before storage. 'none' stores raw bytes (default). 'markdown' converts HTML to Markdown. "
      "Others require Ambrel integration.";
  props["transform"] = std::move(transform);
  d.input_schema = Json::object();
  d.input_schema["type"] = "object";
  d.input_schema["properties"] = std::move(props);

  Json out_props = Json::object();
  for (const auto& [name, type] : {std::pair{"success", "boolean"}, {"uri", "string"}, {"hash", "string"},
                                   {"size", "integer"}, {"extension", "string"}, {"transform", "string"}})
    out_props[name] = Json{{"type", type}};
  Json output = Json::object();
  output["type"] = "object";
  output["properties"] = std::move(out_props);
  output["required"] = Json::array({"success", "uri", "hash", "size", "extension", "transform"});
  d.output_schema = std::move(output);
  return {std::move(d)};
}

ToolCallResult handle_store_content(const Json& arguments, const std::filesystem::path& data_root,
                                    const FetchSettings& settings, std::stop_token stop) {
  const auto path = string_member(arguments, "path");
  const auto url = string_member(arguments, "url");
  const auto transform_text = string_member(arguments, "transform");

  Transform transform = Transform::None;
  if (transform_text) {
    const auto t = transform_from_str(*transform_text);
    if (!t)
      return ToolCallResult::error(fmt::format(
          "Unknown transform: '{}'. Available: none, markdown, transcript, caption, pdf_text, ocr", *transform_text));
    if (*t != Transform::None && *t != Transform::Markdown)
      return ToolCallResult::error(fmt::format("Transform '{}' is not yet available. It requires Ambrel integration.",
                                               transform_debug_name(*t)));
    transform = *t;
  }
  if (path && url) return ToolCallResult::error("Provide path or url, not both");
  if (!path && !url) return ToolCallResult::error("Either path or url is required");

  const ContentSource source = path ? ContentSource(PathSource{*path}) : ContentSource(UrlSource{*url});
  auto stored = store_content(data_root, source, transform, settings, stop);
  if (!stored) return ToolCallResult::error("Failed to store content: " + stored.error().to_string());

  Json result = Json::object();
  result["success"] = true;
  result["uri"] = stored->uri;
  result["hash"] = stored->hash;
  result["size"] = stored->size;
  result["extension"] = stored->extension;
  result["transform"] = base::ascii_lower(transform_debug_name(transform));
  return ToolCallResult::structured(result);
}

}  // namespace kivo::content
