// Feeds arbitrary bytes to parse_query: nothing may crash, every error renders, and every tree the
// parser returns can be copied, rendered and outlined (the parser keeps trees within the walkers'
// depth bound).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "zazazizid/ast/printer.hpp"
#include "zazazizid/ast/walk.hpp"
#include "zazazizid/parser/parser.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zazazizid;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto doc = parser::parse_query(text);
  if (!doc) {
    (void)doc.error().display();
    (void)doc.error().debug();
    return 0;
  }
  if (!ast::deep_copy(*doc) || !ast::debug_string(*doc)) std::abort();
  (void)ast::pretty_printer::outline(*doc);
  return 0;
}
