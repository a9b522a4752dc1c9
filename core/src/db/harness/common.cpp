/*
 * Builds the placeholder text for SQL lists; a zero count gives empty text.
 */
#include "common.hpp"

namespace kivo::db::harness::detail {

std::string placeholders(size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += i == 0 ? "?" : ", ?";
  return out;
}

}  // namespace kivo::db::harness::detail
