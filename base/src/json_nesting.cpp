#include "base/json_nesting.hpp"

#include <fmt/core.h>

namespace base::json {

std::optional<std::string> nesting_error(std::string_view text, size_t limit) {
  size_t depth = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      // To the string's closing quote: a backslash takes the character after it along.
      for (++i; i < text.size() && text[i] != '"'; ++i)
        if (text[i] == '\\') ++i;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return fmt::format("JSON nested deeper than {} levels (at byte {})", limit, i + 1);
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return std::nullopt;
}

}  // namespace base::json
