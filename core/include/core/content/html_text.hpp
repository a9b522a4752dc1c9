#pragma once
// HTML rendered as plain text for reading and storing: block structure kept (headings as "#"
// lines, paragraphs apart, "* " and "1. " list items, "> " quotes, preformatted text as it is),
// running text wrapped at a line width, links as "[text][n]" with a list of "[n]: address" at the
// end, scripts, styles and the document head left out.
#include <cstddef>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace kivo::content {

// `html` must be UTF-8. Fails only when the parser cannot build a document.
base::Result<std::string> html_to_text(std::string_view html, size_t width);

}  // namespace kivo::content
