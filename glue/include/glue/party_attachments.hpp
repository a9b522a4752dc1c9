#pragma once
// The reader of the "attachments_json" text the console sends with a party message: each file is
// read whole now (regular files only) and classified as image, audio, code or file.
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/party/fanout.hpp"

namespace glue {

// A JSON array of {"path" (required, trimmed, not empty), "filename" (trimmed; the path's file
// name when absent), "mime_type" (lower-cased, cut at the first ";", trimmed)}. Failures (message
// errors): "Invalid attachments_json payload: <parser's text>", "Attachment path cannot be empty",
// "Failed to read attachment '<path>': <system error>" (also "not a regular file" for a FIFO,
// device or folder, refused without waiting).
kivo::HvExpected<std::vector<kivo::party::Attachment>> parse_party_attachments_json(std::string_view json);

// "image", "audio", "code" or "file": by MIME type first, then by the path's extension.
std::string attachment_kind(std::string_view mime_type, std::string_view path);

}  // namespace glue
