/*
 * Checks texts passed in as C strings or as a JSON array and copies them into owned strings.
 * Failures come back as plain text for the caller to report, and the list readers stop at the
 * first one.
 */
#include "roster/access.hpp"

#include "base/json_reader.hpp"
#include "base/text.hpp"

namespace glue::roster {

std::string trimmed(std::string_view text) { return std::string(base::trim_unicode(text)); }

std::expected<std::vector<std::string>, std::string> required_texts(
    std::initializer_list<std::pair<const char*, std::string_view>> args) {
  std::vector<std::string> out;
  for (const auto& [text, name] : args) {
    auto checked = glue::required_text(text, name);
    if (!checked) return std::unexpected(checked.error());
    out.emplace_back(*checked);
  }
  return out;
}

std::expected<std::string, std::string> nonblank_text(const char* text, std::string_view name) {
  if (!text) return std::unexpected(std::string(name) + " is null");
  auto valid = glue::optional_text(text);
  if (!valid) return std::unexpected(std::string(name) + " is invalid UTF-8");
  // Trimming serves only this test: " a " passes and is returned with its spaces.
  if (trimmed(*valid).empty()) return std::unexpected(std::string(name) + " is empty");
  return std::string(*valid);
}

std::expected<std::vector<std::string>, std::string> read_text_array(std::string_view json) {
  namespace bj = base::json;
  auto doc = bj::parse(json);
  if (!doc) return std::unexpected(doc.error().to_string());
  // Refuses content after a complete value, as in ["a"] x, which parsing reports separately from a
  // syntax error.
  if (doc->trailing) return std::unexpected(doc->trailing->to_string());
  std::vector<std::string> out;
  auto read = bj::read_seq(doc->root, [&](size_t, const bj::Node& item) -> bj::ReadResult<void> {
    auto text = bj::read_string(item);
    if (!text) return std::unexpected(text.error());
    out.push_back(std::move(*text));
    return {};
  });
  if (!read) return std::unexpected(read.error().to_string());
  return out;
}

}  // namespace glue::roster
