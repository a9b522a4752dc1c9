#include "zazazizid/lexer/lexer.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <system_error>

#include "lexer/utf8.hpp"
#include "zazazizid/lexer/debug_text.hpp"

namespace zazazizid::lexer {
namespace {

using detail::decode_utf8;

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_name_start(char c) { return is_ascii_letter(c) || c == '_'; }
bool is_name_char(char c) { return is_ascii_letter(c) || is_digit(c) || c == '_'; }
char fold(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

bool is_alphanumeric(char32_t c) {
  if (c < 0x80) return is_ascii_letter(static_cast<char>(c)) || is_digit(static_cast<char>(c));
  if (u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC)) return true;
  const auto t = u_charType(static_cast<UChar32>(c));
  return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}

// Length of the name at the start of `s` (ASCII letter or underscore, then letters, digits and
// underscores), 0 when none.
std::size_t name_len(std::string_view s) {
  if (s.empty() || !is_name_start(s[0])) return 0;
  std::size_t i = 1;
  while (i < s.size() && is_name_char(s[i])) ++i;
  return i;
}

struct Keyword {
  std::string text;  // upper case
  TokenKind kind;
  bool boolean_value = false;
  bool exact_case = false;     // USER and NODE
  bool underscore_ok = false;  // may be followed by an underscore
};

std::string upper_of(std::string_view name) {
  std::string s(name);
  for (auto& c : s) c = fold(c);
  return s;
}

// Built once from the kind names, sorted for a binary search.
const std::vector<Keyword>& keywords() {
  static const std::vector<Keyword> table = [] {
    std::vector<Keyword> t;
    auto add = [&](std::string text, TokenKind kind, bool bval = false) {
      Keyword k{std::move(text), kind, bval};
      k.exact_case = kind == TokenKind::User || kind == TokenKind::Node;
      switch (kind) {
        case TokenKind::Both: case TokenKind::Create: case TokenKind::Declare: case TokenKind::Filter:
        case TokenKind::For: case TokenKind::Leading: case TokenKind::Let: case TokenKind::Next:
        case TokenKind::Replace: case TokenKind::Trailing:
          k.underscore_ok = true;
          break;
        default:
          break;
      }
      t.push_back(k);
    };
    for (std::size_t i = 0; i <= static_cast<std::size_t>(TokenKind::DecimalType); ++i) {
      const auto kind = static_cast<TokenKind>(i);
      if (kind == TokenKind::Characteristics) continue;  // has no written form
      std::string_view name = token_kind_name(kind);
      if (kind >= TokenKind::BooleanType) name.remove_suffix(4);  // BOOLEAN, STRING, ...
      add(upper_of(name), kind);
    }
    add("TRUE", TokenKind::Boolean, true);
    add("FALSE", TokenKind::Boolean, false);
    add("NULL", TokenKind::Null);
    std::sort(t.begin(), t.end(), [](const Keyword& a, const Keyword& b) { return a.text < b.text; });
    return t;
  }();
  return table;
}

// Compares `word` with an upper-case keyword, folding ASCII letters of `word` in place.
int compare_folded(std::string_view word, std::string_view upper) {
  const std::size_t n = std::min(word.size(), upper.size());
  for (std::size_t i = 0; i < n; ++i) {
    const char a = fold(word[i]);
    if (a != upper[i]) return static_cast<unsigned char>(a) < static_cast<unsigned char>(upper[i]) ? -1 : 1;
  }
  if (word.size() == upper.size()) return 0;
  return word.size() < upper.size() ? -1 : 1;
}

std::optional<std::pair<Token, std::string_view>> match_keyword(std::string_view text) {
  std::size_t run = 0;
  while (run < text.size() && is_ascii_letter(text[run])) ++run;
  if (run == 0 || run > 16) return std::nullopt;
  const std::string_view word = text.substr(0, run);
  const auto& table = keywords();
  // Per length, the first letters keywords of that length have: most names of a statement (v0,
  // weight, created_at) are no keyword, and are told so without the search.
  static const std::array<std::uint32_t, 17> first_letters = [&table] {
    std::array<std::uint32_t, 17> m{};
    for (const Keyword& k : table)
      if (k.text.size() <= 16 && is_ascii_letter(k.text[0])) m[k.text.size()] |= 1u << (fold(k.text[0]) - 'A');
    return m;
  }();
  if (!(first_letters[run] >> (fold(word[0]) - 'A') & 1u)) return std::nullopt;
  std::size_t lo = 0, hi = table.size();
  const Keyword* found = nullptr;
  while (lo < hi) {
    const std::size_t mid = (lo + hi) / 2;
    const int c = compare_folded(word, table[mid].text);
    if (c == 0) { found = &table[mid]; break; }
    if (c < 0) hi = mid; else lo = mid + 1;
  }
  if (!found) return std::nullopt;
  if (found->exact_case && word != found->text) return std::nullopt;
  if (run < text.size()) {
    const char next = text[run];
    if (found->underscore_ok) {
      if (found->kind == TokenKind::Replace && next == '(') return std::nullopt;
      if (next != '_' && is_alphanumeric(decode_utf8(text, run).cp)) return std::nullopt;
    } else if (!is_word_boundary(decode_utf8(text, run).cp)) {
      return std::nullopt;
    }
  }
  Token tok = found->kind == TokenKind::Boolean ? Token::boolean(found->boolean_value) : Token(found->kind);
  return std::pair{std::move(tok), text.substr(run)};
}

std::optional<std::pair<Token, std::string_view>> match_operator(std::string_view t) {
  auto take = [&](TokenKind k, std::size_t n) { return std::optional{std::pair{Token(k), t.substr(n)}}; };
  if (t.starts_with("<->")) return take(TokenKind::ArrowBoth, 3);
  if (t.size() >= 2) {
    static constexpr std::array<std::pair<std::string_view, TokenKind>, 9> two = {{
        {"<-", TokenKind::ArrowLeft}, {"<=", TokenKind::LessEqual}, {"<>", TokenKind::NotEqual},
        {"->", TokenKind::Arrow}, {"!=", TokenKind::NotEqual}, {">=", TokenKind::GreaterEqual},
        {"=~", TokenKind::Regex}, {"~=", TokenKind::FuzzyEqual}, {"||", TokenKind::Concat},
    }};
    for (const auto& [s, k] : two)
      if (t.starts_with(s)) return take(k, 2);
  }
  switch (t.empty() ? '\0' : t[0]) {
    case '+': return take(TokenKind::Plus, 1);
    case '*': return take(TokenKind::Star, 1);
    case '/': return take(TokenKind::Slash, 1);
    case '%': return take(TokenKind::Percent, 1);
    case '^': return take(TokenKind::Caret, 1);
    case '=': return take(TokenKind::Equal, 1);
    case '<': return take(TokenKind::LessThan, 1);
    case '>': return take(TokenKind::GreaterThan, 1);
    case '(': return take(TokenKind::LeftParen, 1);
    case ')': return take(TokenKind::RightParen, 1);
    case '[': return take(TokenKind::LeftBracket, 1);
    case ']': return take(TokenKind::RightBracket, 1);
    case '{': return take(TokenKind::LeftBrace, 1);
    case '}': return take(TokenKind::RightBrace, 1);
    case ',': return take(TokenKind::Comma, 1);
    case ';': return take(TokenKind::Semicolon, 1);
    case ':': return take(TokenKind::Colon, 1);
    case '.': return take(TokenKind::Dot, 1);
    case '-': return take(TokenKind::Dash, 1);
    case '@': return take(TokenKind::AtSign, 1);
    case '$': return take(TokenKind::Dollar, 1);
    case '&': return take(TokenKind::Ampersand, 1);
    case '|': return take(TokenKind::Pipe, 1);
    case '?': return take(TokenKind::Question, 1);
    default: return std::nullopt;
  }
}

// A short excerpt of `rest` for error texts: at most kErrorExcerptChars characters, stopping before
// any quote after the first character, and only the quote itself when `rest` opens a string.
std::string excerpt(std::string_view rest) {
  std::size_t i = 0, chars = 0;
  if (!rest.empty() && (rest[0] == '"' || rest[0] == '\'')) {
    i = 1;
  } else {
    while (i < rest.size() && chars < kErrorExcerptChars) {
      if (i > 0 && (rest[i] == '"' || rest[i] == '\'')) break;
      i += decode_utf8(rest, i).len;
      ++chars;
    }
  }
  std::string out(rest.substr(0, i));
  if (i < rest.size()) out += "...";
  return out;
}

std::string quoted_excerpt(std::string_view s) { return debug_quoted(excerpt(s)); }

// Result of one recognizer: the token and the number of bytes consumed, no match, or a hard error.
struct Step {
  enum { NoMatch, Ok, Fail } state = NoMatch;
  Token token;
  std::size_t consumed = 0;
  std::string error;
};
Step ok(Token t, std::size_t n) { return {Step::Ok, std::move(t), n, {}}; }
Step fail(std::string e) { return {Step::Fail, {}, 0, std::move(e)}; }
Step no_match() { return {}; }

Step white_space(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = decode_utf8(s, i);
    if (!is_white_space(c.cp)) break;
    i += c.len;
  }
  return i ? ok(Token(TokenKind::Whitespace), i) : no_match();
}

Step comment(std::string_view s) {
  if (s.starts_with("//")) {
    const auto lf = s.find('\n');
    const std::size_t n = lf == std::string_view::npos ? s.size() : lf;
    return ok(Token::comment(std::string(s.substr(0, n))), n);
  }
  if (s.starts_with("/*")) {
    // A block comment ends at the first "*/", whatever stars it holds; unclosed it is no comment.
    const auto end = s.find("*/", 2);
    if (end == std::string_view::npos) return no_match();
    return ok(Token::comment(std::string(s.substr(0, end + 2))), end + 2);
  }
  return no_match();
}

Step variable(std::string_view s) {
  if (s.empty() || s[0] != '$') return no_match();
  const std::size_t n = name_len(s.substr(1));
  return n ? ok(Token::variable(std::string(s.substr(1, n))), n + 1) : no_match();
}

std::string_view trim_blank(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// A vector item: an optional "-", then digits with at most one ".", holding at least one digit.
bool well_formed_number(std::string_view p) {
  if (!p.empty() && p[0] == '-') p.remove_prefix(1);
  bool digit = false, dot = false;
  for (char c : p) {
    if (is_digit(c)) digit = true;
    else if (c == '.' && !dot) dot = true;
    else return false;
  }
  return digit;
}

Step vector(std::string_view s) {
  if (s.empty() || s[0] != '[') return no_match();
  std::size_t i = 1;
  while (i < s.size() && (is_digit(s[i]) || s[i] == ' ' || s[i] == ',' || s[i] == '-' || s[i] == '.')) ++i;
  if (i >= s.size() || s[i] != ']') return no_match();
  const std::string_view body = s.substr(1, i - 1);
  const std::size_t consumed = i + 1;
  if (trim_blank(body).empty()) return ok(Token::vector({}), consumed);
  if (body[0] == ',' || body.find(',') == std::string_view::npos) return no_match();
  std::vector<double> values;
  std::size_t start = 0;
  while (true) {
    const auto comma = body.find(',', start);
    const std::string_view part = trim_blank(body.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (!well_formed_number(part))
      return fail("Lexer error: Invalid number " + quoted_excerpt(part) + " in vector literal " + quoted_excerpt(body));
    double v = 0;
    const auto r = std::from_chars(part.data(), part.data() + part.size(), v);
    if (r.ec != std::errc() || r.ptr != part.data() + part.size())
      return fail("Lexer error: Number out of range " + quoted_excerpt(part) + " in vector literal");
    values.push_back(v);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return ok(Token::vector(std::move(values)), consumed);
}

std::size_t digits_from(std::string_view s, std::size_t i) {
  const std::size_t b = i;
  while (i < s.size() && is_digit(s[i])) ++i;
  return i - b;
}

Step float_literal(std::string_view s) {
  std::size_t i = (!s.empty() && s[0] == '-') ? 1 : 0;
  const std::size_t a = digits_from(s, i);
  if (!a) return no_match();
  i += a;
  if (i >= s.size() || s[i] != '.') return no_match();
  const std::size_t b = digits_from(s, i + 1);
  if (!b) return no_match();
  i += 1 + b;
  double v = 0;
  const auto r = std::from_chars(s.data(), s.data() + i, v);
  if (r.ec != std::errc()) return fail("Lexer error: Float literal out of range: " + quoted_excerpt(s.substr(0, i)));
  return ok(Token::float_(v), i);
}

Step integer_literal(std::string_view s) {
  std::size_t i = (!s.empty() && s[0] == '-') ? 1 : 0;
  const std::size_t a = digits_from(s, i);
  if (!a) return no_match();
  i += a;
  std::int64_t v = 0;
  const auto r = std::from_chars(s.data(), s.data() + i, v);
  if (r.ec != std::errc())
    return fail("Lexer error: Integer literal out of the 64-bit range: " + quoted_excerpt(s.substr(0, i)));
  return ok(Token::integer(v), i);
}

Step backtick_name(std::string_view s) {
  if (s.empty() || s[0] != '`') return no_match();
  std::string content;
  std::size_t i = 1;
  while (i < s.size()) {
    if (s[i] == '`') {
      if (i + 1 < s.size() && s[i + 1] == '`') {
        content.push_back('`');
        i += 2;
        continue;
      }
      return ok(Token::backtick(std::move(content)), i + 1);
    }
    content.push_back(s[i]);
    ++i;
  }
  return no_match();
}

Step string_literal(std::string_view s) {
  if (s.empty() || (s[0] != '"' && s[0] != '\'')) return no_match();
  const char q = s[0];
  std::size_t i = 1;
  while (i < s.size()) {
    if (s[i] == '\\') {
      if (i + 1 >= s.size()) return no_match();
      i += 1 + decode_utf8(s, i + 1).len;
      continue;
    }
    if (s[i] == q) return ok(Token::string(unescape_string(s.substr(1, i - 1))), i + 1);
    ++i;
  }
  return no_match();
}

Step property_access(std::string_view s) {
  const std::size_t a = name_len(s);
  if (!a || a >= s.size() || s[a] != '.') return no_match();
  const std::size_t b = name_len(s.substr(a + 1));
  if (!b) return no_match();
  return ok(Token::property_access(std::string(s.substr(0, a + 1 + b))), a + 1 + b);
}

Step keyword_or_symbol(std::string_view s) {
  auto m = simple_patterns(s);
  if (!m) return no_match();
  return ok(std::move(m->first), s.size() - m->second.size());
}

Step identifier(std::string_view s) {
  const std::size_t n = name_len(s);
  return n ? ok(Token::identifier(std::string(s.substr(0, n))), n) : no_match();
}

bool is_ascii_space(char c) { return (c >= 0x09 && c <= 0x0D) || c == ' '; }

// Reads the token at the start of `s` when it is one whose recognizers are known to agree with this
// shortcut, appending it to `out` (white space appends nothing); the bytes read, or 0 to leave `s` to
// the recognizers.
std::size_t common_token(std::string_view s, std::vector<Token>& out) {
  const char c = s[0];
  switch (c) {
    case ' ': case '\t': case '\n': case '\v': case '\f': case '\r': {
      // A run of ASCII white space; any other white space after it is its own step, and white
      // space is dropped either way.
      std::size_t n = 1;
      while (n < s.size() && is_ascii_space(s[n])) ++n;
      return n;
    }
    // No recognizer before the operators starts on these bytes, and no operator of two bytes
    // starts with them.
    case '(': out.emplace_back(TokenKind::LeftParen); return 1;
    case ')': out.emplace_back(TokenKind::RightParen); return 1;
    case '{': out.emplace_back(TokenKind::LeftBrace); return 1;
    case '}': out.emplace_back(TokenKind::RightBrace); return 1;
    case ']': out.emplace_back(TokenKind::RightBracket); return 1;
    case ',': out.emplace_back(TokenKind::Comma); return 1;
    case ':': out.emplace_back(TokenKind::Colon); return 1;
    case ';': out.emplace_back(TokenKind::Semicolon); return 1;
    case '.': out.emplace_back(TokenKind::Dot); return 1;
    case '-':
      // Not a number's sign: an arrow or a dash, the only operators that start with it.
      if (s.size() > 1 && is_digit(s[1])) return 0;
      if (s.size() > 1 && s[1] == '>') {
        out.emplace_back(TokenKind::Arrow);
        return 2;
      }
      out.emplace_back(TokenKind::Dash);
      return 1;
    case '[':
      // A vector literal holds only digits, blanks, commas, signs and dots up to its `]`; a bracket
      // followed by anything else opens an edge's detail or a list.
      if (s.size() > 1 && !is_ascii_letter(s[1]) && s[1] != ':') return 0;
      out.emplace_back(TokenKind::LeftBracket);
      return 1;
    case '\'': case '"': {
      // A closed string without escapes is its body as it stands; anything else goes the long way.
      for (std::size_t i = 1; i < s.size(); ++i) {
        if (s[i] == '\\') return 0;
        if (s[i] == c) {
          out.push_back(Token::string(std::string(s.substr(1, i - 1))));
          return i + 1;
        }
      }
      return 0;
    }
    default: break;
  }
  if (!is_name_start(c)) return 0;
  // A name: a property access when a dot and a name follow (left to the recognizers), else a
  // keyword, else an identifier, as the recognizers try them.
  const std::size_t n = name_len(s);
  if (n < s.size() && s[n] == '.') return 0;
  if (is_ascii_letter(c))
    if (auto m = match_keyword(s)) {
      out.push_back(std::move(m->first));
      return s.size() - m->second.size();
    }
  out.push_back(Token::identifier(std::string(s.substr(0, n))));
  return n;
}

}  // namespace

bool is_word_boundary(char32_t c) { return c != U'_' && !is_alphanumeric(c); }

bool is_keyword_match(std::string_view text, std::string_view keyword) {
  if (keyword.size() > text.size()) return false;
  for (std::size_t i = 0; i < keyword.size(); ++i)
    if (fold(text[i]) != fold(keyword[i])) return false;
  return keyword.size() == text.size() || is_word_boundary(decode_utf8(text, keyword.size()).cp);
}

std::optional<std::pair<Token, std::string_view>> simple_patterns(std::string_view text) {
  if (text.empty()) return std::nullopt;
  if (is_ascii_letter(text[0])) return match_keyword(text);
  return match_operator(text);
}

std::string unescape_string(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c != '\\' || i + 1 >= text.size()) {
      out.push_back(c);
      continue;
    }
    const char n = text[i + 1];
    switch (n) {
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case '\\': case '"': case '\'': out.push_back(n); break;
      default: out.push_back('\\'); out.push_back(n); break;
    }
    ++i;
  }
  return out;
}

std::expected<std::vector<Token>, std::string> tokenize(std::string_view text) {
  std::vector<Token> tokens;
  if (auto r = tokenize_into(text, tokens); !r) return std::unexpected(std::move(r.error()));
  return tokens;
}

std::expected<void, std::string> tokenize_into(std::string_view text, std::vector<Token>& tokens) {
  using Recognizer = Step (*)(std::string_view);
  static constexpr std::array<Recognizer, 11> recognizers = {
      white_space, comment, variable, vector, float_literal, integer_literal,
      backtick_name, string_literal, property_access, keyword_or_symbol, identifier};
  // Per first byte, the recognizers that can match or fail there; the others answer no match at
  // once, so skipping them keeps the order's outcome. Each mask bit is a recognizer's position.
  static const std::array<std::uint16_t, 256> could_start = [] {
    std::array<std::uint16_t, 256> m{};
    for (int b = 0; b < 256; ++b) {
      const char c = static_cast<char>(b);
      auto bit = [&](int i, bool on) {
        if (on) m[static_cast<std::size_t>(b)] |= static_cast<std::uint16_t>(1u << i);
      };
      bit(0, b >= 0x80 || is_white_space(static_cast<char32_t>(b)));  // a longer code point may be white space
      bit(1, c == '/');
      bit(2, c == '$');
      bit(3, c == '[');
      bit(4, c == '-' || is_digit(c));
      bit(5, c == '-' || is_digit(c));
      bit(6, c == '`');
      bit(7, c == '"' || c == '\'');
      bit(8, is_name_start(c));
      bit(9, true);
      bit(10, is_name_start(c));
    }
    return m;
  }();
  tokens.clear();
  // Room for a token every three bytes: an import's edge batches, `(v0)-[:HAS {weight: 0.5}]->(v1)`,
  // run at about one in three and a half, so the vector is not moved while it fills.
  tokens.reserve(text.size() / 3 + 2);
  std::string_view rest = text;
  // Every step consumes at least one byte, so more steps than bytes means the loop is stuck.
  std::size_t steps = 0;
  while (!rest.empty()) {
    if (steps > text.size()) return std::unexpected(std::string("Infinite loop detected in lexer"));
    // The commonest bytes of a statement are read here at once, giving the very tokens the
    // recognizers would give: an import's batches are long runs of these.
    if (const auto taken = common_token(rest, tokens)) {
      rest.remove_prefix(taken);
      ++steps;
      continue;
    }
    Step step;
    const std::uint16_t mask = could_start[static_cast<unsigned char>(rest[0])];
    for (std::size_t i = 0; i < recognizers.size(); ++i) {
      if (!(mask >> i & 1u)) continue;
      step = recognizers[i](rest);
      if (step.state != Step::NoMatch) break;
    }
    if (step.state == Step::Fail) return std::unexpected(std::move(step.error));
    if (step.state == Step::NoMatch)
      return std::unexpected("Lexer error: Error(Error { input: " + quoted_excerpt(rest) + ", code: Tag })");
    if (step.consumed == 0)
      return std::unexpected("Parser function not consuming input. Token: " + debug_string(step.token) +
                             ", Remaining: '" + excerpt(rest) + "'");
    if (step.token.kind != TokenKind::Whitespace && step.token.kind != TokenKind::Comment)
      tokens.push_back(std::move(step.token));
    rest.remove_prefix(step.consumed);
    ++steps;
  }
  tokens.emplace_back(TokenKind::Eof);
  return {};
}

}  // namespace zazazizid::lexer
