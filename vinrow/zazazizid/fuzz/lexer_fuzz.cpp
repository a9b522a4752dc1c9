// Feeds arbitrary bytes to the lexer, and every error it reports to the parser error's renderings:
// nothing may crash, and a successful token list always ends in exactly one EOF.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "zazazizid/lexer/lexer.hpp"
#include "zazazizid/lexer/parser_error.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zazazizid;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto tokens = lexer::tokenize(text);
  if (!tokens) {
    const auto err = parser::ParserError::lexer_error(tokens.error());
    (void)err.display();
    (void)err.debug();
    return 0;
  }
  if (tokens->empty() || tokens->back().kind != lexer::TokenKind::Eof) std::abort();
  for (std::size_t i = 0; i + 1 < tokens->size(); ++i) {
    const auto& t = (*tokens)[i];
    if (t.kind == lexer::TokenKind::Eof || t.kind == lexer::TokenKind::Whitespace || t.kind == lexer::TokenKind::Comment)
      std::abort();
    (void)parser::ParserError::unexpected_token(t).debug();
  }
  return 0;
}
