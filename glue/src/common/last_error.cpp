/*
 * Keeps one optional text per thread and gives C callers malloc'ed copies, so reading leaves it in
 * place until it is replaced or cleared.
 */
#include "last_error.hpp"

#include <cstdlib>
#include <cstring>
#include <optional>

#include "glue.h"

namespace glue {
namespace {
thread_local std::optional<std::string> last_error;
}
void set_last_error(std::string text) { last_error = std::move(text); }
void clear_last_error() { last_error.reset(); }
}  // namespace glue

extern "C" {

char* glue_get_last_error(void) {
  // A text holding a NUL byte cannot cross as a C string.
  if (!glue::last_error || glue::last_error->find('\0') != std::string::npos) return nullptr;
  // The extra byte takes the terminator along; an empty text gives an empty string, not null.
  char* out = static_cast<char*>(std::malloc(glue::last_error->size() + 1));
  if (!out) return nullptr;
  std::memcpy(out, glue::last_error->c_str(), glue::last_error->size() + 1);
  return out;
}

void glue_clear_last_error(void) { glue::clear_last_error(); }

void glue_free_string(char* text) { std::free(text); }

void glue_free_bytes(uint8_t* bytes, size_t length) {
  if (bytes && length) std::free(bytes);
}
}
