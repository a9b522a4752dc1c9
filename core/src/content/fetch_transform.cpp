// Transforms between fetching and storing, and the pipeline that runs all three steps.
#include <fmt/core.h>

#include "core/content/fetch.hpp"
#include "core/content/html_text.hpp"

namespace kivo::content {

namespace {

// Decodes one code point at `i` of valid UTF-8 text; `len` receives its length.
char32_t decode_at(std::string_view s, size_t i, size_t& len) {
  const auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) {
    len = 1;
    return b;
  }
  const size_t n = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
  if (i + n > s.size()) {
    len = 1;
    return 0xFFFD;
  }
  char32_t cp = b & (n == 2 ? 0x1F : n == 3 ? 0x0F : 0x07);
  for (size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  len = n;
  return cp;
}

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
         c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool is_blank(std::string_view line) {
  for (size_t i = 0; i < line.size();) {
    size_t len = 1;
    if (!is_unicode_space(decode_at(line, i, len))) return false;
    i += len;
  }
  return true;
}

// The text without its trailing Unicode white space.
std::string_view trim_end_unicode(std::string_view s) {
  size_t end = s.size();
  while (end > 0) {
    // Step back to the start of the last code point.
    size_t start = end - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    size_t len = 1;
    if (!is_unicode_space(decode_at(s, start, len))) break;
    end = start;
  }
  return s.substr(0, end);
}

// The UTF-8 decoder's error for invalid input, or none for valid input:
// "invalid utf-8 sequence of 1 bytes from index 5", "incomplete utf-8 byte sequence from index 7".
std::optional<std::string> utf8_error(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      ++i;
      continue;
    }
    size_t width = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the first continuation byte
    if (b >= 0xC2 && b <= 0xDF) {
      width = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      width = 3;
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      width = 4;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    } else {
      return fmt::format("invalid utf-8 sequence of 1 bytes from index {}", i);
    }
    for (size_t k = 1; k < width; ++k) {
      if (i + k >= s.size()) return fmt::format("incomplete utf-8 byte sequence from index {}", i);
      const auto c = static_cast<unsigned char>(s[i + k]);
      const bool ok = k == 1 ? (c >= lo && c <= hi) : (c >= 0x80 && c <= 0xBF);
      if (!ok) return fmt::format("invalid utf-8 sequence of {} bytes from index {}", k, i);
    }
    i += width;
  }
  return std::nullopt;
}

// A text in its debug form: quoted, with quotes, backslashes and tabs escaped (a content type
// holds nothing else that needs it).
std::string debug_quoted(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(c);
    } else if (c == '\t') {
      out += "\\t";
    } else {
      out.push_back(c);
    }
  }
  out.push_back('"');
  return out;
}

}  // namespace

std::optional<Transform> transform_from_str(std::string_view text) {
  // Full lower-casing: the only character outside ASCII whose lower case is ASCII is the Kelvin
  // sign (U+212A, "k"); any other would leave the text unmatched anyway.
  std::string lowered;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c >= 'A' && c <= 'Z') {
      lowered.push_back(static_cast<char>(c - 'A' + 'a'));
    } else if (text.substr(i, 3) == "\xE2\x84\xAA") {
      lowered.push_back('k');
      i += 2;
    } else {
      lowered.push_back(c);
    }
  }
  if (lowered.empty() || lowered == "none") return Transform::None;
  if (lowered == "md" || lowered == "markdown") return Transform::Markdown;
  if (lowered == "transcript") return Transform::Transcript;
  if (lowered == "caption") return Transform::Caption;
  if (lowered == "pdf" || lowered == "pdf_text") return Transform::PdfText;
  if (lowered == "ocr") return Transform::Ocr;
  return std::nullopt;
}

std::string_view transform_debug_name(Transform t) {
  switch (t) {
    case Transform::None: return "None";
    case Transform::Markdown: return "Markdown";
    case Transform::Transcript: return "Transcript";
    case Transform::Caption: return "Caption";
    case Transform::PdfText: return "PdfText";
    case Transform::Ocr: return "Ocr";
  }
  return "None";
}

std::string clean_markdown(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) nl = text.size();
    std::string_view line = text.substr(start, nl - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    start = nl + 1;
  }
  size_t first = 0, last = lines.size();
  while (first < last && is_blank(lines[first])) ++first;
  while (last > first && is_blank(lines[last - 1])) --last;

  std::string out;
  out.reserve(text.size());
  bool previous_blank = false;
  for (size_t i = first; i < last; ++i) {
    if (is_blank(lines[i])) {
      if (previous_blank) continue;
      previous_blank = true;
    } else {
      out.append(lines[i]);
      previous_blank = false;
    }
    out.push_back('\n');
  }
  out.resize(trim_end_unicode(out).size());
  return out;
}

ContentResult<TransformOutput> apply_transform(FetchedContent content, Transform transform) {
  switch (transform) {
    case Transform::None:
      return TransformOutput{std::move(content.data), std::move(content.extension)};
    case Transform::Markdown: {
      const bool html = content.extension == "html" || content.extension == "htm" ||
                        (content.content_type && content.content_type->find("text/html") != std::string::npos);
      if (!html) {
        const std::string ct = content.content_type ? fmt::format("Some({})", debug_quoted(*content.content_type)) : "None";
        return std::unexpected(
            ContentError::transform_failed(fmt::format("Expected HTML input, got .{} (content-type: {})", content.extension, ct)));
      }
      if (auto err = utf8_error(content.data))
        return std::unexpected(ContentError::transform_failed("Invalid UTF-8 in HTML: " + *err));
      auto text = html_to_text(content.data, 80);
      if (!text) return std::unexpected(ContentError::transform_failed("HTML parsing failed: " + text.error().message));
      return TransformOutput{clean_markdown(*text), "md"};
    }
    case Transform::Transcript:
    case Transform::Caption:
    case Transform::PdfText:
    case Transform::Ocr:
      return std::unexpected(ContentError::transform_not_available(
          fmt::format("{} requires Ambrel integration", transform_debug_name(transform))));
  }
  return std::unexpected(ContentError::transform_failed("unknown transform"));
}

ContentResult<ContentRef> store_content(const std::filesystem::path& data_root, const ContentSource& source,
                                        Transform transform, const FetchSettings& settings, std::stop_token stop) {
  auto fetched = fetch(source, settings, stop);
  if (!fetched) return std::unexpected(fetched.error());
  auto output = apply_transform(std::move(*fetched), transform);
  if (!output) return std::unexpected(output.error());
  return storage::store_bytes(data_root, output->data, output->extension);
}

}  // namespace kivo::content
