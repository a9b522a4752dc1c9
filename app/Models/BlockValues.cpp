#include "Models/BlockValues.h"


#include <random>

namespace kivo {

// Ids of blocks and moves made here only tell values apart within the application; they guard
// nothing, so a generator seeded once per thread from the system serves (a system call per id made
// loading many moves several times slower).
std::string newUpperUuid() {
  thread_local std::mt19937_64 generator{[] {
    std::random_device device;
    return (static_cast<uint64_t>(device()) << 32) ^ device();
  }()};
  uint64_t high = generator(), low = generator();
  high = (high & ~0xF000ULL) | 0x4000ULL;                  // version 4
  low = (low & ~(0xC0ULL << 56)) | (0x80ULL << 56);        // variant 1
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string id;
  id.reserve(36);
  for (int i = 0; i < 32; ++i) {
    const uint64_t word = i < 16 ? high : low;
    id.push_back(kHex[(word >> (60 - 4 * (i % 16))) & 0xF]);
    if (i == 7 || i == 11 || i == 15 || i == 19) id.push_back('-');
  }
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
