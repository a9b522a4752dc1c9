/*
 * Names token kinds, reads token payloads and writes tokens as debug text. The payload is a
 * variant: each accessor asks for one type and falls back to an empty or zero value when another
 * is held. Debug text is the kind's name, followed by the payload in parentheses if there is one.
 */
#include "zazazizid/lexer/token.hpp"

#include <array>

#include "zazazizid/lexer/debug_text.hpp"

namespace zazazizid::lexer {
namespace {

// Indexed by the numeric value of the kind, so the order has to be that of the enum.
constexpr std::array<std::string_view, kTokenKindCount> kNames = {
#define ZAZAZIZID_TOKEN_NAME(name) #name,
    ZAZAZIZID_TOKEN_KINDS(ZAZAZIZID_TOKEN_NAME)
#undef ZAZAZIZID_TOKEN_NAME
};

// Accessors that return references need a fallback that outlives the call; a temporary would leave
// the caller with a dangling reference.
const std::string kEmptyText;
const std::vector<double> kEmptyVector;

}  // namespace

std::string_view token_kind_name(TokenKind kind) {
  if (kind == TokenKind::Eof) return "EOF";
  const auto i = static_cast<std::size_t>(kind);
  return i < kNames.size() ? kNames[i] : std::string_view("?");
}

const std::string& Token::text() const {
  const auto* s = std::get_if<std::string>(&value);
  return s ? *s : kEmptyText;
}
// A result of 0 can be a stored zero or a payload of another type, so check the kind where that
// matters.
std::int64_t Token::integer_value() const {
  const auto* v = std::get_if<std::int64_t>(&value);
  return v ? *v : 0;
}
double Token::float_value() const {
  const auto* v = std::get_if<double>(&value);
  return v ? *v : 0.0;
}
bool Token::boolean_value() const {
  const auto* v = std::get_if<bool>(&value);
  return v ? *v : false;
}
const std::vector<double>& Token::vector_value() const {
  const auto* v = std::get_if<std::vector<double>>(&value);
  return v ? *v : kEmptyVector;
}

void append_debug(std::string& out, const Token& token) {
  out += token_kind_name(token.kind);
  if (std::holds_alternative<std::monostate>(token.value)) return;
  out.push_back('(');
  // Types are matched exactly, so a payload type without a branch here prints as empty
  // parentheses. An Integer token holding 42 gives Integer(42).
  std::visit(
      [&](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, std::string>) {
          append_debug_quoted(out, v);
        } else if constexpr (std::is_same_v<V, std::int64_t>) {
          out += std::to_string(v);
        } else if constexpr (std::is_same_v<V, double>) {
          append_debug_float(out, v);
        } else if constexpr (std::is_same_v<V, bool>) {
          out += v ? "true" : "false";
        } else if constexpr (std::is_same_v<V, std::vector<double>>) {
          out.push_back('[');
          for (std::size_t i = 0; i < v.size(); ++i) {
            if (i) out += ", ";
            append_debug_float(out, v[i]);
          }
          out.push_back(']');
        }
      },
      token.value);
  out.push_back(')');
}

std::string debug_string(const Token& token) {
  std::string out;
  append_debug(out, token);
  return out;
}

}  // namespace zazazizid::lexer
