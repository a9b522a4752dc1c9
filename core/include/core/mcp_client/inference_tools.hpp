#pragma once
// What a model-backed agent needs of its integrations' tools: an outside server's tool offered as
// an inference tool, and a tool result turned into the one output text fed back to the model, with
// binary payloads (images, resource blobs) written to the content store and replaced by their
// content references.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/inference/types.hpp"
#include "core/mcp_client/protocol.hpp"

namespace kivo::mcp_client {

// Schema {type, properties?, required?}; the description, or "MCP tool" when it is missing or blank.
inference::Tool convert_tool_to_inference(const Tool& tool);

// One text part per content item, joined with line feeds; "MCP tool returned no content" when there
// are none. Items of kinds this client does not model are passed on as their JSON text.
HvExpected<std::string> call_tool_result_to_output(const std::filesystem::path& data_root, const CallToolResult& result);

// Standard or URL-safe base64, with canonical padding or none; "Failed to decode MCP tool binary
// payload" otherwise.
HvExpected<std::string> decode_base64(std::string_view text);

// A file extension (without the dot) for a MIME type: "png" for image/png, the subtype otherwise.
std::string extension_from_mime(const std::optional<std::string>& mime_type);

// The data root of this process (config::data_root_from_environment).
std::filesystem::path resolve_kivo_data_dir();

}  // namespace kivo::mcp_client
