#include "Models/BlockValues.h"

#include <algorithm>
#include <cctype>

#include <base/ids.hpp>

namespace kivo {

std::string newUpperUuid() {
  std::string id = base::uuid_v4();
  std::ranges::transform(id, id.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return id;
}

BlockCallbackTarget::BlockCallbackTarget(std::string t, AnyCodable::Object payload)
    : type(std::move(t)), rawPayload(std::move(payload)) {
  rawPayload.insert_or_assign("type", AnyCodable(type));
}

TextHighlight TextHighlight::range(int64_t start, int64_t end, std::optional<std::string> style) {
  TextHighlight h;
  h.start = start;
  h.end = end;
  h.style = std::move(style);
  return h;
}

TextHighlight TextHighlight::onLine(int64_t line, std::optional<std::string> style) {
  TextHighlight h;
  h.line = line;
  h.style = std::move(style);
  return h;
}

TextHighlight TextHighlight::lines(int64_t startLine, int64_t endLine, std::optional<std::string> style) {
  TextHighlight h;
  h.startLine = startLine;
  h.endLine = endLine;
  h.style = std::move(style);
  return h;
}

TextHighlight TextHighlight::matching(std::string match, std::optional<std::string> style) {
  TextHighlight h;
  h.match = std::move(match);
  h.style = std::move(style);
  return h;
}

namespace {

// The first n characters (code points, not bytes) of a UTF-8 text.
std::string firstCharacters(const std::string& text, size_t n) {
  size_t i = 0;
  for (size_t count = 0; i < text.size() && count < n; ++count) {
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
  }
  return text.substr(0, i);
}

}  // namespace

std::string TextHighlight::id() const {
  if (match) return "match-" + firstCharacters(*match, 20);
  if (line) return "line-" + std::to_string(*line);
  if (start && end) return std::to_string(*start) + "-" + std::to_string(*end);
  if (startLine) return "lines-" + std::to_string(*startLine);
  return newUpperUuid();
}

}  // namespace kivo
