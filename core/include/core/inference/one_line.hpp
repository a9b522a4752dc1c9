#pragma once
// Outside words shortened for a line the user reads.
#include <cstddef>
#include <string>
#include <string_view>

namespace kivo::inference {

// `text` on one line (line breaks and tabs as spaces), at most `max` bytes, cut at a character's
// start and marked with an ellipsis when cut.
std::string one_line(std::string_view text, size_t max);

}  // namespace kivo::inference
