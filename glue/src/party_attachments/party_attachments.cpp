/*
 * Turns the JSON list of attachments into loaded attachments, with the file bytes, a cleaned MIME
 * type, a name and a kind. Parsing cleans the MIME type first and then passes it with the path to
 * the kind check, whose comparisons are case-sensitive and expect lower case.
 */
#include "glue/party_attachments.hpp"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fmt/core.h>

#include "base/fs.hpp"
#include "base/text.hpp"
#include "core/db/input_records.hpp"

namespace glue {

namespace {

constexpr std::string_view kCodeMimeTypes[] = {"text/x-c",    "text/x-c++",      "text/x-python",        "text/x-rust",
                                               "text/x-swift", "application/javascript", "application/typescript"};
constexpr std::string_view kCodeExtensions[] = {"c",    "h",  "cc",  "cpp", "cxx", "hpp",  "hh",   "py",  "js",  "jsx", "ts",
                                                "tsx",  "rs", "go",  "java", "kt", "swift", "rb",  "php", "cs",  "m",   "mm",
                                                "sh",   "bash", "zsh", "sql", "lua", "pl",   "scala", "r", "json", "yaml", "yml",
                                                "toml", "html", "css", "scss", "xml", "md"};

std::string lower(std::string_view s) {
  std::string out(s);
  // The unsigned char parameter matters: tolower is undefined for negative values, which bytes of
  // non-ASCII text can be where char is signed.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// Lower-cased, parameters (from the first ";") dropped, trimmed.
std::string normalize_mime(std::string_view mime) {
  // Without a ";" find gives npos and substr keeps the whole text. "Text/X-C ; charset=utf-8"
  // becomes "text/x-c".
  const std::string low = lower(mime.substr(0, mime.find(';')));
  return std::string(base::trim_unicode(low));
}

}  // namespace

// The MIME type wins over the extension: "image/png" with "a.cpp" is an image. "text/plain" with
// "main.CPP" matches no type, but its extension becomes "cpp", so it is code.
std::string attachment_kind(std::string_view mime_type, std::string_view path) {
  if (mime_type.starts_with("image/")) return "image";
  if (mime_type.starts_with("audio/")) return "audio";
  if (std::find(std::begin(kCodeMimeTypes), std::end(kCodeMimeTypes), mime_type) != std::end(kCodeMimeTypes)) return "code";
  std::string ext = std::filesystem::path(std::string(path)).extension().string();
  // The extension includes its dot, which is cut off here; a name such as "Makefile" has none and
  // ends up as "file".
  if (!ext.empty()) ext = lower(ext.substr(1));
  if (std::find(std::begin(kCodeExtensions), std::end(kCodeExtensions), ext) != std::end(kCodeExtensions)) return "code";
  return "file";
}

kivo::HvExpected<std::vector<kivo::party::Attachment>> parse_party_attachments_json(std::string_view json) {
  auto inputs = kivo::db::parse_party_attachments(json);
  if (!inputs) return kivo::hv_message("Invalid attachments_json payload: " + inputs.error().to_string());
  std::vector<kivo::party::Attachment> out;
  out.reserve(inputs->size());
  // One bad attachment fails the whole list; those already read are dropped.
  for (const auto& input : *inputs) {
    const std::string path(base::trim_unicode(input.path));
    if (path.empty()) return kivo::hv_message("Attachment path cannot be empty");
    auto bytes = base::read_regular_file(path);
    if (!bytes) return kivo::hv_message(fmt::format("Failed to read attachment '{}': {}", path, bytes.error().message));
    kivo::party::Attachment a;
    a.bytes = std::move(*bytes);
    if (input.mime_type) {
      std::string mime = normalize_mime(*input.mime_type);
      // A text such as "; charset=utf-8" cleans to nothing and is treated as if no type had been
      // given.
      if (!mime.empty()) a.mime_type = std::move(mime);
    }
    if (input.filename) a.filename = std::string(base::trim_unicode(*input.filename));
    else a.filename = std::filesystem::path(path).filename().string();
    a.kind = attachment_kind(a.mime_type.value_or(""), path);
    out.push_back(std::move(a));
  }
  return out;
}

}  // namespace glue
