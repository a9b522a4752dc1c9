/*
 * Converts between MCP tool data and the forms the inference side works with. Going out, a tool's
 * name, description and input schema become an inference tool. Coming back, the content items of a
 * call result are folded in order into one newline-separated string; binary items are
 * base64-decoded, written to the content store under an extension derived from their MIME type,
 * and represented by the stored object's URI. A failed decode or store ends the whole conversion
 * with an error.
 */
#include "core/mcp_client/inference_tools.hpp"

#include <array>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "base/text.hpp"
#include "core/config/config.hpp"
#include "core/content/storage.hpp"

namespace kivo::mcp_client {

namespace {

constexpr std::string_view kDecodeError = "Failed to decode MCP tool binary payload";

// Returns the 6-bit value of a character, or -1 for one outside the chosen alphabet. '=' also
// gives -1, which is how decode_with rejects padding it has not stripped.
int sextet(char c, bool url_safe) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == (url_safe ? '-' : '+')) return 62;
  if (c == (url_safe ? '_' : '/')) return 63;
  return -1;
}

// One alphabet, padding either required (canonical) or forbidden; trailing bits must be zero.
std::optional<std::string> decode_with(std::string_view text, bool url_safe, bool padded) {
  size_t data_len = text.size();
  if (padded) {
    if (text.size() % 4 != 0) return std::nullopt;
    size_t pad = 0;
    // At most two '=' are stripped, so a third stays in the data and fails in sextet.
    while (pad < 2 && data_len > 0 && text[data_len - 1] == '=') {
      --data_len;
      ++pad;
    }
  } else if (text.size() % 4 == 1) {
    return std::nullopt;
  }
  std::string out;
  out.reserve(data_len / 4 * 3 + 3);
  uint32_t acc = 0;
  int bits = 0;
  for (size_t i = 0; i < data_len; ++i) {
    const int v = sextet(text[i], url_safe);
    if (v < 0) return std::nullopt;
    // Old bits shift out of the top of acc harmlessly: fewer than 8 are pending before each step,
    // so only the low 14 matter.
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  if (data_len % 4 == 1) return std::nullopt;
  // "QQ==" yields 'A' with four zero bits left over; "QR==" leaves 0001 and is refused, so each
  // byte sequence has one accepted spelling per variant.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}

}  // namespace

inference::Tool convert_tool_to_inference(const Tool& tool) {
  inference::Tool out;
  out.name = tool.name;
  // A missing or blank description gets a placeholder; otherwise the text is passed on untrimmed.
  out.description = tool.description && !base::trim_ascii(*tool.description).empty() ? *tool.description : std::string("MCP tool");
  // The model reads the schema the server wrote, whole: its $defs are what its $refs name.
  if (tool.input_schema.schema) {
    out.input_schema = *tool.input_schema.schema;
    return out;
  }
  // Without a whole schema, one is rebuilt from the parsed parts, and absent parts are left out
  // rather than written as null.
  nlohmann::ordered_json schema = nlohmann::ordered_json::object();
  schema["type"] = tool.input_schema.type;
  if (tool.input_schema.properties) schema["properties"] = tool.input_schema.properties->value();
  if (tool.input_schema.required) schema["required"] = *tool.input_schema.required;
  out.input_schema = inference::JsonValue::from(schema);
  return out;
}

HvExpected<std::string> decode_base64(std::string_view text) {
  // Tries standard then URL-safe, each padded then unpadded. Text mixing both alphabets, such as
  // '+' with '_', or containing line breaks matches none and fails. Empty text decodes to empty
  // bytes.
  for (const auto& [url_safe, padded] : std::array<std::pair<bool, bool>, 4>{{{false, true}, {false, false}, {true, true}, {true, false}}})
    if (auto bytes = decode_with(text, url_safe, padded)) return std::move(*bytes);
  return hv_message(std::string(kDecodeError));
}

std::string extension_from_mime(const std::optional<std::string>& mime_type) {
  std::string_view raw = mime_type ? std::string_view(*mime_type) : std::string_view();
  // Drops parameters: "text/plain; charset=utf-8" becomes "text/plain" and so "txt".
  raw = raw.substr(0, raw.find(';'));
  std::string mime = base::ascii_lower(base::trim_ascii(raw));
  // This default is not in the table below, so it comes out as "octet-stream"; the caller still
  // checks whether that can be stored.
  if (mime.empty()) mime = "application/octet-stream";

  static constexpr std::pair<std::string_view, std::string_view> kKnown[] = {
      {"image/png", "png"},   {"image/gif", "gif"},       {"image/jpeg", "jpg"},      {"image/webp", "webp"},
      {"text/plain", "txt"},  {"image/svg+xml", "svg"},   {"text/markdown", "md"},    {"application/pdf", "pdf"},
      {"application/json", "json"}};
  for (const auto& [type, ext] : kKnown)
    if (mime == type) return std::string(ext);

  const size_t slash = mime.find('/');
  if (slash == std::string::npos) return "bin";
  std::string_view rest = std::string_view(mime).substr(slash + 1);
  const std::string subtype = base::ascii_lower(base::trim_ascii(rest.substr(0, rest.find('/'))));
  if (subtype.empty()) return "bin";
  if (subtype == "jpeg") return "jpg";
  if (subtype == "svg+xml") return "svg";
  const size_t plus = subtype.find('+');
  if (plus == std::string::npos) return subtype;
  if (plus == 0) return "bin";
  // Keeps what precedes the structured suffix: "application/ld+json" gives "ld".
  return subtype.substr(0, plus);
}

HvExpected<std::string> call_tool_result_to_output(const std::filesystem::path& data_root, const CallToolResult& result) {
  // An extension the content store cannot name an object with (x-icon, vnd.api) is stored as bin
  // rather than failing the whole result.
  auto storable = [](std::string ext) { return content::is_valid_extension(ext) ? ext : std::string("bin"); };
  std::string out;
  // Tracks whether a part was added, which out.empty() could not tell: a single empty text item
  // returns an empty string, not the "no content" notice.
  bool first = true;
  auto add = [&](std::string_view part) {
    if (!first) out += '\n';
    out += part;
    first = false;
  };
  for (const ToolContent& item : result.content) {
    if (const auto* t = std::get_if<TextContent>(&item)) {
      add(t->text);
    } else if (const auto* img = std::get_if<ImageContent>(&item)) {
      auto bytes = decode_base64(img->data);
      // Objects stored for earlier items are not removed here when a later one fails.
      if (!bytes) return std::unexpected(bytes.error());
      auto ref = content::storage::store_bytes(data_root, *bytes, storable(extension_from_mime(img->mime_type)));
      if (!ref) return hv_message("Failed to store MCP image data: " + ref.error().to_string());
      add(ref->uri);
    } else if (const auto* res = std::get_if<ResourceContent>(&item)) {
      const EmbeddedResource& r = res->resource;
      // A blob takes precedence over text; a resource with neither is represented by its own URI.
      if (r.blob) {
        auto bytes = decode_base64(*r.blob);
        if (!bytes) return std::unexpected(bytes.error());
        auto ref = content::storage::store_bytes(data_root, *bytes, storable(extension_from_mime(r.mime_type)));
        if (!ref) return hv_message("Failed to store MCP resource blob: " + ref.error().to_string());
        add(ref->uri);
      } else {
        add(r.text ? *r.text : r.uri);
      }
    } else {
      // std::get throws if the variant holds another type, so a new content type needs its own
      // branch above.
      add(std::get<OtherContent>(item).raw.text);
    }
  }
  if (first) return std::string("MCP tool returned no content");
  return out;
}

std::filesystem::path resolve_kivo_data_dir() { return config::data_root_from_environment(); }

}  // namespace kivo::mcp_client
