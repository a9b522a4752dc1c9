#pragma once
// The application's provider-neutral model request (JSON) read into the core's request.
#include <expected>
#include <string>
#include <string_view>

#include "core/inference/types.hpp"

namespace glue::inference_json {

// Reads {"model": {"backend", "name", "endpoint"?, "auth_provider"?}, "messages": [...], ...}.
// The backend picks the wire format ("ambrel": the local engine; "anthropic": Messages; "openai":
// Responses; "google": generate-content; "xai": chat completions) and the default credential id
// (the backend's name). The error is the reader's message ("missing field `model`",
// "Unknown content block type: video", ...).
std::expected<kivo::inference::InferenceRequest, std::string> read_request(std::string_view text);

}  // namespace glue::inference_json
