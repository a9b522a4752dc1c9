// Lexer and parser of the template engine. The lexer applies Jinja's whitespace rules (the "-" and
// "+" markers, trim_blocks, lstrip_blocks, the dropped trailing newline); the parser builds the
// statement and expression tree that the renderer walks.
#include <cstring>
#include <fmt/core.h>

#include "jinja_ast.hpp"

namespace ambrel::jinja {

namespace {

// Counts active DepthGuards, not visible nesting. A pair of parentheses costs two, one in
// parse_expression and one in parse_unary. A print tag at top level already uses three, so it
// allows 98 nested pairs: 3 + 2 * 98 = 199.
constexpr int kMaxParseDepth = 200;
// Expression trees are walked recursively when rendered and destroyed, so their height is bounded.
constexpr int kMaxExprHeight = 400;

// Keywords have no type of their own: "if" and "in" arrive as Name and get their meaning from the
// parser. Op covers punctuation as well as operators.
enum class TT : uint8_t { Data, VarBegin, VarEnd, BlockBegin, BlockEnd, Name, String, Int, Float, Op, End };

// The type decides which field counts: i for Int, f for Float, and s for text, names, operators
// and strings, the latter with their escapes already resolved. Number tokens also keep their
// digits in s.
struct Tok {
  TT t;
  std::string s;
  int64_t i = 0;
  double f = 0;
  int line = 1;
};

[[noreturn]] void fault(int line, const std::string& msg) { throw TemplateError(fmt::format("{} (line {})", msg, line)); }

// Newlines are included, so a "-" marker strips across several lines and not just to the end of
// one.
bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
bool is_ident_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool is_ident(char c) { return is_ident_start(c) || (c >= '0' && c <= '9'); }

void rstrip_ws(std::string& s) {
  while (!s.empty() && is_ws(s.back())) s.pop_back();
}

// Decodes one UTF-8 code point as bytes for a \u or \x escape.
void append_utf8(std::string& out, uint32_t cp) {
  // For 0xE9 the second branch applies: 0xC0 | 3 and 0x80 | 0x29 give the bytes C3 A9.
  if (cp < 0x80) out += char(cp);
  else if (cp < 0x800) { out += char(0xC0 | (cp >> 6)); out += char(0x80 | (cp & 0x3F)); }
  else if (cp < 0x10000) { out += char(0xE0 | (cp >> 12)); out += char(0x80 | ((cp >> 6) & 0x3F)); out += char(0x80 | (cp & 0x3F)); }
  else { out += char(0xF0 | (cp >> 18)); out += char(0x80 | ((cp >> 12) & 0x3F)); out += char(0x80 | ((cp >> 6) & 0x3F)); out += char(0x80 | (cp & 0x3F)); }
}

// Alternates between plain text and tags and collects tokens for both. One object serves one run,
// since run() moves the tokens out and the line counter does not go back.
class Lexer {
 public:
  Lexer(std::string src, const Options& o) : src_(std::move(src)), o_(o) {}

  // For "Hi {{- x }}" the result is Data "Hi", VarBegin, Name x, VarEnd, End. The flag strip_next
  // carries a closing "-" from one tag over to the text after it, which is not cut out until the
  // next turn of the loop.
  std::vector<Tok> run() {
    const size_t n = src_.size();
    size_t pos = 0;
    bool strip_next = false;
    while (true) {
      size_t open = find_open(pos);
      size_t data_start = pos;
      size_t data_end = open == std::string::npos ? n : open;
      if (strip_next) {
        while (data_start < data_end && is_ws(src_[data_start])) ++data_start;
        strip_next = false;
      }
      std::string data = src_.substr(data_start, data_end - data_start);
      if (open == std::string::npos) {
        emit_data(std::move(data), data_start);
        break;
      }
      const char kind = src_[open + 1];
      size_t p = open + 2;
      char mod = p < n ? src_[p] : 0;
      if (mod == '-') {
        rstrip_ws(data);
        ++p;
      } else if (mod == '+' && kind != '{') {
        // In a block or comment tag a "+" switches off lstrip_blocks for this tag. In "{{+ x }}"
        // it is a unary plus instead, so it is left for lex_tag.
        ++p;
      } else if (kind != '{' && o_.lstrip_blocks) {
        // Blanks before a tag are dropped only if the tag is the first thing on its line. That
        // holds when the text contains a newline, or when the text itself begins at a line start.
        // "a\n  {% if x %}" keeps "a\n", while the blanks in "{{ x }}  {% if y %}" stay.
        const bool line_starting = data_start == 0 || src_[data_start - 1] == '\n';
        size_t l = data.rfind('\n');
        l = l == std::string::npos ? 0 : l + 1;
        if ((l > 0 || line_starting) && l < data.size()) {
          bool all = true;
          for (size_t k = l; k < data.size(); ++k)
            if (!(data[k] == ' ' || data[k] == '\t' || data[k] == '\r' || data[k] == '\f' || data[k] == '\v')) all = false;
          if (all) data.resize(l);
        }
      }
      // The text must be emitted before the tag's tokens, since the parser reads them in order.
      emit_data(std::move(data), data_start);
      if (kind == '#') {
        size_t close = src_.find("#}", p);
        if (close == std::string::npos) fault(line_at(open), "missing end of comment tag");
        // The comparison with p keeps one dash from counting twice: in "{#-#}" the dash was
        // already taken as the opening marker, so the text after the comment is not stripped.
        if (close > p && src_[close - 1] == '-') strip_next = true;
        pos = close + 2;
        if (!strip_next && o_.trim_blocks && pos < n && src_[pos] == '\n') ++pos;
        continue;
      }
      const bool block = kind == '%';
      const size_t begin_index = toks_.size();
      toks_.push_back(Tok{block ? TT::BlockBegin : TT::VarBegin, {}, 0, 0, line_at(open)});
      pos = lex_tag(p, block, strip_next);
      // Exactly three tokens mean a bare raw tag. They are discarded, because the parser should
      // see just the text inside. With something extra in the tag the tokens stay, and the parser
      // rejects "raw" as an unknown tag.
      if (block && toks_.size() == begin_index + 3 && toks_[begin_index + 1].t == TT::Name && toks_[begin_index + 1].s == "raw") {
        toks_.resize(begin_index);
        pos = lex_raw(pos, open, strip_next);
      }
      // Removes one newline after a block tag, endraw included, but not after a print tag. When
      // the tag ended in "-" the next round strips all leading whitespace anyway.
      if (block && !strip_next && o_.trim_blocks && pos < n && src_[pos] == '\n') ++pos;
    }
    // The parser relies on this last token: cur(), peek() and next() stop at it instead of running
    // off the end.
    toks_.push_back(Tok{TT::End, {}, 0, 0, line_at(n)});
    return std::move(toks_);
  }

 private:
  // A brace followed by something else is ordinary text, so JSON in a template such as {"a": 1}
  // needs no escaping. A brace as the very last character is text too.
  size_t find_open(size_t from) const {
    size_t p = from;
    while (true) {
      p = src_.find('{', p);
      if (p == std::string::npos || p + 1 >= src_.size()) return std::string::npos;
      const char c = src_[p + 1];
      if (c == '{' || c == '%' || c == '#') return p;
      ++p;
    }
  }

  // Callers should ask in rising order. An earlier offset gets the line reached by the furthest
  // request so far.
  int line_at(size_t offset) {
    // Lines are counted incrementally: offsets only grow during lexing.
    while (line_pos_ < offset && line_pos_ < src_.size()) {
      if (src_[line_pos_] == '\n') ++line_;
      ++line_pos_;
    }
    return line_;
  }

  void emit_data(std::string data, size_t at) {
    // Dropping empty text keeps two adjacent tags from producing a statement that prints nothing.
    if (data.empty()) return;
    toks_.push_back(Tok{TT::Data, std::move(data), 0, 0, line_at(at)});
  }

  // Lexes the inside of a tag from `p`; returns the offset after its closing delimiter.
  size_t lex_tag(size_t p, bool block, bool& strip_next) {
    const size_t n = src_.size();
    const char close_c = block ? '%' : '}';
    // Open brackets, innermost last. The closing delimiter is looked for only while this is empty,
    // so in "{{ {'a': {'b': 1}} }}" the first "}}" closes the two dicts and not the tag.
    std::vector<char> balance;
    while (true) {
      while (p < n && is_ws(src_[p])) ++p;
      if (p >= n) fault(line_at(p), block ? "unexpected end of template, expected '%}'" : "unexpected end of template, expected '}}'");
      const int line = line_at(p);
      if (balance.empty()) {
        // Tested before the operators, or the dash of "x -}}" would be read as a subtraction.
        if (src_[p] == '-' && p + 2 < n && src_[p + 1] == close_c && src_[p + 2] == '}') {
          strip_next = true;
          toks_.push_back(Tok{block ? TT::BlockEnd : TT::VarEnd, {}, 0, 0, line});
          return p + 3;
        }
        // Both characters are needed, so a single "%" inside a block tag still reaches the
        // operator code as modulo.
        if (src_[p] == close_c && p + 1 < n && src_[p + 1] == '}') {
          toks_.push_back(Tok{block ? TT::BlockEnd : TT::VarEnd, {}, 0, 0, line});
          return p + 2;
        }
      }
      const char c = src_[p];
      if (is_ident_start(c)) {
        size_t e = p;
        while (e < n && is_ident(src_[e])) ++e;
        toks_.push_back(Tok{TT::Name, src_.substr(p, e - p), 0, 0, line});
        p = e;
      } else if (c >= '0' && c <= '9') {
        p = lex_number(p, line);
      } else if (c == '\'' || c == '"') {
        p = lex_string(p, line);
      } else {
        static const char* ops3[] = {nullptr};
        (void)ops3;
        std::string op;
        const std::string_view rest(src_.data() + p, n - p);
        // Two-character operators are tried first, otherwise "//" would become two divisions and
        // "<=" a comparison followed by "=".
        for (const char* two : {"//", "**", "==", "!=", "<=", ">="})
          if (rest.substr(0, 2) == two) op = two;
        if (op.empty()) {
          // "!" is missing from this set, so it is accepted only as part of "!=".
          if (!std::strchr("+-*/%~<>=()[]{},.:|", c)) fault(line, fmt::format("unexpected char '{}'", c));
          op = std::string(1, c);
        }
        if (op == "(" || op == "[" || op == "{") balance.push_back(op[0]);
        if (op == ")" || op == "]" || op == "}") {
          const char want = op == ")" ? '(' : op == "]" ? '[' : '{';
          // Mismatches are caught here, before the parser runs. In "{{ (a }}" the first "}" finds
          // "(" as the innermost bracket and is reported as unexpected.
          if (balance.empty() || balance.back() != want) fault(line, fmt::format("unexpected '{}'", op));
          balance.pop_back();
        }
        toks_.push_back(Tok{TT::Op, op, 0, 0, line});
        p += op.size();
      }
    }
  }

  size_t lex_number(size_t p, int line) {
    const size_t n = src_.size();
    size_t e = p;
    bool is_float = false;
    while (e < n && (std::isdigit((unsigned char)src_[e]) || src_[e] == '_')) ++e;
    // The dot belongs to the number only if a digit follows, so "0.name" gives the integer 0 and
    // leaves the dot for attribute access.
    if (e + 1 < n && src_[e] == '.' && std::isdigit((unsigned char)src_[e + 1])) {
      is_float = true;
      ++e;
      while (e < n && (std::isdigit((unsigned char)src_[e]) || src_[e] == '_')) ++e;
    }
    if (e < n && (src_[e] == 'e' || src_[e] == 'E')) {
      size_t k = e + 1;
      if (k < n && (src_[k] == '+' || src_[k] == '-')) ++k;
      // Without a digit after the "e", and its optional sign, the letter is not an exponent: "2em"
      // becomes the number 2 and the name em.
      if (k < n && std::isdigit((unsigned char)src_[k])) {
        is_float = true;
        e = k;
        while (e < n && std::isdigit((unsigned char)src_[e])) ++e;
      }
    }
    std::string text;
    for (size_t k = p; k < e; ++k)
      if (src_[k] != '_') text += src_[k];
    Tok t{is_float ? TT::Float : TT::Int, text, 0, 0, line};
    // std::stoll and std::stod throw standard exceptions on overflow. They are turned into a fault
    // because Template::compile catches nothing but TemplateError.
    try {
      if (is_float) t.f = std::stod(text);
      else t.i = std::stoll(text);
    } catch (...) {
      fault(line, fmt::format("number out of range: {}", text));
    }
    toks_.push_back(std::move(t));
    return e;
  }

  // Reads a string from its opening quote and returns the offset after the closing one. The other
  // kind of quote may appear inside without an escape.
  size_t lex_string(size_t p, int line) {
    const size_t n = src_.size();
    const char q = src_[p];
    std::string out;
    size_t k = p + 1;
    auto hex = [&](size_t at, int digits) -> uint32_t {
      // Checked before reading, since the digits are fetched by index and the source may end in
      // the middle of an escape.
      if (at + digits > n) fault(line, "truncated escape in string");
      uint32_t v = 0;
      for (int d = 0; d < digits; ++d) {
        const char h = src_[at + d];
        v <<= 4;
        if (h >= '0' && h <= '9') v |= uint32_t(h - '0');
        else if (h >= 'a' && h <= 'f') v |= uint32_t(h - 'a' + 10);
        else if (h >= 'A' && h <= 'F') v |= uint32_t(h - 'A' + 10);
        else fault(line, "invalid escape in string");
      }
      return v;
    };
    while (true) {
      if (k >= n) fault(line, "unexpected end of string");
      const char c = src_[k];
      if (c == q) break;
      // A backslash that is the last character of the source is taken as a plain character, after
      // which the missing quote is reported.
      if (c == '\\' && k + 1 < n) {
        const char e = src_[k + 1];
        k += 2;
        switch (e) {
          case 'n': out += '\n'; break;
          case 't': out += '\t'; break;
          case 'r': out += '\r'; break;
          case '0': out += '\0'; break;
          case '\\': out += '\\'; break;
          case '\'': out += '\''; break;
          case '"': out += '"'; break;
          // A backslash at the end of a line joins it to the next one and adds nothing to the
          // string.
          case '\n': break;
          case 'x': append_utf8(out, hex(k, 2)); k += 2; break;
          case 'u': append_utf8(out, hex(k, 4)); k += 4; break;
          case 'U': append_utf8(out, hex(k, 8)); k += 8; break;
          // An unknown escape keeps its backslash, so '\d' remains two characters.
          default: out += '\\'; out += e; break;
        }
        continue;
      }
      out += c;
      ++k;
    }
    toks_.push_back(Tok{TT::String, std::move(out), 0, 0, line});
    return k + 1;
  }

  // After {% raw %}: everything up to {% endraw %} is text.
  size_t lex_raw(size_t pos, size_t open, bool& strip_next) {
    const size_t n = src_.size();
    size_t search = pos;
    if (strip_next) {
      while (pos < n && is_ws(src_[pos])) ++pos;
      // Cleared so that the "-" of the opening raw tag acts on the raw text alone and not also on
      // what follows endraw.
      strip_next = false;
    } else if (o_.trim_blocks && pos < n && src_[pos] == '\n') {
      ++pos;
    }
    search = pos;
    while (true) {
      size_t b = src_.find("{%", search);
      if (b == std::string::npos) fault(line_at(open), "missing endraw");
      size_t k = b + 2;
      bool minus = false;
      if (k < n && (src_[k] == '-' || src_[k] == '+')) {
        minus = src_[k] == '-';
        ++k;
      }
      while (k < n && is_ws(src_[k])) ++k;
      // Tags other than endraw are part of the text. The search moves just past this "{%", so a
      // later endraw is still found.
      if (src_.compare(k, 6, "endraw") != 0) {
        search = b + 2;
        continue;
      }
      k += 6;
      while (k < n && is_ws(src_[k])) ++k;
      bool strip_after = false;
      if (k < n && src_[k] == '-') {
        strip_after = true;
        ++k;
      }
      if (src_.compare(k, 2, "%}") != 0) fault(line_at(b), "expected '%}' after endraw");
      std::string data = src_.substr(pos, b - pos);
      if (minus) rstrip_ws(data);
      emit_data(std::move(data), pos);
      // Passes the "-" of the endraw tag back to run(), which strips the next piece of text.
      strip_next = strip_after;
      return k + 2;
    }
  }

  std::string src_;
  Options o_;
  std::vector<Tok> toks_;
  // Newlines before this offset are already counted in line_.
  size_t line_pos_ = 0;
  int line_ = 1;
};

// Recursive descent with one method per precedence level. From loosest to tightest the order is:
// or, and, not, comparison, + and -, ~, the multiplication group, **, unary sign with postfix and
// filters. A method starts on the first token of its construct and leaves the cursor on the token
// after it. parse_body is different and stops on a keyword.
class Parser {
 public:
  explicit Parser(std::vector<Tok> toks) : t_(std::move(toks)) {}

  Body parse_template() {
    std::vector<std::string> stop;
    // With no stop words the body ends only at the End token. A stray "{% endif %}" therefore
    // reaches parse_statement and is refused as an unknown tag.
    Body body = parse_body({}, nullptr);
    if (cur().t != TT::End) fault(cur().line, "unexpected tag");
    return body;
  }

 private:
  const Tok& cur() const { return t_[i_]; }
  // Looking past the end yields the End token, so callers need no bounds check.
  const Tok& peek(size_t k = 1) const { return t_[std::min(i_ + k, t_.size() - 1)]; }
  void next() {
    if (i_ + 1 < t_.size()) ++i_;
  }
  // The type is compared along with the text, so a string literal containing ")" is not mistaken
  // for a bracket.
  bool is_op(const char* op) const { return cur().t == TT::Op && cur().s == op; }
  bool is_name(const char* n) const { return cur().t == TT::Name && cur().s == n; }
  void expect_op(const char* op) {
    if (!is_op(op)) fault(cur().line, fmt::format("expected '{}', got {}", op, describe(cur())));
    next();
  }
  void expect_block_end() {
    if (cur().t != TT::BlockEnd) fault(cur().line, fmt::format("expected end of statement block, got {}", describe(cur())));
    next();
  }
  std::string expect_name() {
    if (cur().t != TT::Name) fault(cur().line, fmt::format("expected a name, got {}", describe(cur())));
    std::string s = cur().s;
    next();
    return s;
  }
  static std::string describe(const Tok& t) {
    switch (t.t) {
      case TT::Name: return "'" + t.s + "'";
      case TT::Op: return "'" + t.s + "'";
      case TT::String: return "a string";
      case TT::Int:
      case TT::Float: return "a number";
      case TT::VarEnd: return "end of print statement";
      case TT::BlockEnd: return "end of statement block";
      case TT::End: return "end of template";
      default: return "template text";
    }
  }

  // Placed in the methods that can call themselves again, directly or through others. It turns
  // runaway nesting into an error message, which a stack overflow would not allow.
  struct DepthGuard {
    Parser& p;
    explicit DepthGuard(Parser& parser) : p(parser) {
      if (++p.depth_ > kMaxParseDepth) fault(p.cur().line, "template nested too deeply");
    }
    ~DepthGuard() { --p.depth_; }
  };

  // Parses statements until a block tag whose keyword is in `stops`; leaves the parser on that
  // keyword (after the BlockBegin). `stopped` receives the keyword.
  Body parse_body(std::initializer_list<const char*> stops, std::string* stopped) {
    DepthGuard guard(*this);
    Body body;
    while (true) {
      const Tok& t = cur();
      if (t.t == TT::End) {
        if (stops.size() > 0) fault(t.line, fmt::format("unexpected end of template, expected '{}'", *stops.begin()));
        return body;
      }
      if (t.t == TT::Data) {
        auto s = std::make_unique<Stmt>();
        s->kind = SK::Data;
        s->line = t.line;
        s->text = t.s;
        body.push_back(std::move(s));
        next();
        continue;
      }
      if (t.t == TT::VarBegin) {
        auto s = std::make_unique<Stmt>();
        s->kind = SK::Print;
        s->line = t.line;
        next();
        s->expr = parse_tuple_expr(true);
        if (cur().t != TT::VarEnd) fault(cur().line, fmt::format("expected end of print statement, got {}", describe(cur())));
        next();
        body.push_back(std::move(s));
        continue;
      }
      if (t.t != TT::BlockBegin) fault(t.line, "unexpected token");
      // The keyword is only peeked at, so it can be compared with the stop words first. Just the
      // words of the innermost open block are known here: an endfor inside an unclosed if is not a
      // stop word and ends as an unknown tag.
      const Tok& kw = peek();
      if (kw.t != TT::Name) fault(kw.line, "expected a statement keyword");
      for (const char* s : stops)
        if (kw.s == s) {
          next();
          if (stopped) *stopped = kw.s;
          return body;
        }
      next();
      body.push_back(parse_statement());
    }
  }

  // Starts on the keyword and consumes everything up to the end of the statement, including the
  // closing tag of a block.
  StmtP parse_statement() {
    const Tok kw = cur();
    next();
    auto s = std::make_unique<Stmt>();
    s->line = kw.line;
    if (kw.s == "if") {
      s->kind = SK::If;
      ExprP cond = parse_expression(true);
      expect_block_end();
      // One turn per condition. "{% if a %}1{% elif b %}2{% else %}3{% endif %}" gives the
      // branches (a, 1) and (b, 2), with 3 in body.
      while (true) {
        std::string stopped;
        Body b = parse_body({"elif", "else", "endif"}, &stopped);
        s->branches.emplace_back(std::move(cond), std::move(b));
        // parse_body left the cursor on the stop keyword, which has to be passed before the rest
        // of its tag is checked.
        next();
        if (stopped == "elif") {
          cond = parse_expression(true);
          expect_block_end();
          continue;
        }
        if (stopped == "else") {
          expect_block_end();
          // After else only endif is a stop word, so a second else or a late elif is rejected.
          s->body = parse_body({"endif"}, nullptr);
          next();
        }
        expect_block_end();
        break;
      }
      return s;
    }
    if (kw.s == "for") {
      s->kind = SK::For;
      s->targets.push_back(expect_name());
      while (is_op(",")) {
        next();
        s->targets.push_back(expect_name());
      }
      if (!is_name("in")) fault(cur().line, "expected 'in' in for loop");
      next();
      // Parsed without conditionals, because in "for x in xs if x.ok" the "if" introduces the
      // loop's filter. A conditional parser would take it as the start of "xs if x.ok".
      s->expr = parse_tuple_expr(false);
      if (is_name("if")) {
        next();
        s->filter = parse_expression(false);
      }
      if (is_name("recursive")) fault(cur().line, "recursive loops are not supported");
      expect_block_end();
      std::string stopped;
      s->body = parse_body({"else", "endfor"}, &stopped);
      next();
      if (stopped == "else") {
        expect_block_end();
        s->else_body = parse_body({"endfor"}, nullptr);
        next();
      }
      expect_block_end();
      return s;
    }
    // Handles three forms: "x = 1" or "a, b = pair", "ns.x = 1", which puts ns in attr_owner, and
    // the block form, which has no "=" and takes its value from the text up to endset.
    if (kw.s == "set") {
      std::string first = expect_name();
      if (is_op(".")) {
        next();
        s->attr_owner = first;
        s->targets.push_back(expect_name());
      } else {
        s->targets.push_back(first);
        while (is_op(",")) {
          next();
          s->targets.push_back(expect_name());
        }
      }
      if (is_op("=")) {
        next();
        s->kind = SK::Set;
        s->expr = parse_tuple_expr(true);
        expect_block_end();
        return s;
      }
      // The block form needs one plain name, since one piece of text cannot be spread over several
      // targets.
      if (!s->attr_owner.empty() || s->targets.size() != 1) fault(cur().line, "expected '='");
      s->kind = SK::SetBlock;
      // The chain starts from a null subject, so kids[0] of its innermost filter is empty. Code
      // that walks the tree must allow for that.
      if (is_op("|")) s->expr = parse_filters(nullptr);
      expect_block_end();
      s->body = parse_body({"endset"}, nullptr);
      next();
      expect_block_end();
      return s;
    }
    if (kw.s == "macro") {
      s->kind = SK::Macro;
      s->name = expect_name();
      expect_op("(");
      while (!is_op(")")) {
        std::string pname = expect_name();
        ExprP def;
        if (is_op("=")) {
          next();
          def = parse_expression(true);
        }
        // A parameter without a default keeps a null expression, which distinguishes it from one
        // whose default is none.
        s->params.emplace_back(std::move(pname), std::move(def));
        if (!is_op(",")) break;
        // The loop condition is tested again after the comma, so a trailing comma before ")" is
        // accepted.
        next();
      }
      expect_op(")");
      expect_block_end();
      s->body = parse_body({"endmacro"}, nullptr);
      next();
      if (cur().t == TT::Name) next();  // {% endmacro name %}
      expect_block_end();
      return s;
    }
    if (kw.s == "filter") {
      s->kind = SK::FilterBlock;
      s->expr = parse_filter_chain_after_name();
      expect_block_end();
      s->body = parse_body({"endfilter"}, nullptr);
      next();
      expect_block_end();
      return s;
    }
    if (kw.s == "break" || kw.s == "continue") {
      if (loop_depth_hint_ < 0) {}
      s->kind = kw.s == "break" ? SK::Break : SK::Continue;
      expect_block_end();
      return s;
    }
    // Also reached by end tags that match no open block. As fault() does not return, no return
    // statement is needed here.
    fault(kw.line, fmt::format("unknown tag '{}'", kw.s));
  }

  // {% filter upper|trim %}: a chain of filters applied to the block's text.
  ExprP parse_filter_chain_after_name() {
    // For "upper|trim" the outer node is trim, its subject is upper, and the subject of upper is
    // null.
    auto e = parse_one_filter(nullptr);
    while (is_op("|")) {
      next();
      e = parse_one_filter(std::move(e));
    }
    return e;
  }

  // Tuples without parentheses: "a, b" in print and set statements and for-loop iterables.
  ExprP parse_tuple_expr(bool with_cond) {
    const int line = cur().line;
    ExprP first = with_cond ? parse_expression(true) : parse_or();
    // A single expression without a comma is returned as it is. "a," on the other hand makes a
    // tuple of one element.
    if (!is_op(",")) return first;
    auto t = std::make_unique<Expr>();
    t->kind = EK::TupleLit;
    t->line = line;
    t->kids.push_back(std::move(first));
    while (is_op(",")) {
      next();
      // Permits a trailing comma: nothing more is parsed when the tag ends or a loop filter
      // begins.
      if (cur().t == TT::VarEnd || cur().t == TT::BlockEnd || is_name("if")) break;
      t->kids.push_back(with_cond ? parse_expression(true) : parse_or());
    }
    return t;
  }

  ExprP make(EK k, int line) {
    auto e = std::make_unique<Expr>();
    e->kind = k;
    e->line = line;
    return e;
  }

  // Records the subtree height of a node whose children are complete, refusing trees too tall.
  ExprP seal(ExprP e) {
    // Null children are skipped, since a missing else, an open slice end or a filter without a
    // subject leaves one. A chain like a + b + c is parsed in a loop and costs no recursion, yet
    // its tree grows by one level per operand, so 401 operands exceed the limit.
    int h = 0;
    for (const auto& k : e->kids)
      if (k) h = std::max(h, k->depth);
    for (const auto& [n, k] : e->kwargs)
      if (k) h = std::max(h, k->depth);
    e->depth = h + 1;
    if (e->depth > kMaxExprHeight) fault(e->line, "template nested too deeply");
    return e;
  }

  ExprP parse_expression(bool with_cond) {
    DepthGuard guard(*this);
    ExprP e = parse_or();
    if (!with_cond) return e;
    while (is_name("if")) {
      const int line = cur().line;
      next();
      ExprP cond = parse_or();
      ExprP other;
      if (is_name("else")) {
        next();
        // Recursing for the else part groups to the right: "a if b else c if d else e" means a if
        // b, otherwise (c if d else e).
        other = parse_expression(true);
      }
      auto c = make(EK::Cond, line);
      c->kids.push_back(std::move(e));
      c->kids.push_back(std::move(cond));
      // Null when there is no else, and the node still has three children.
      c->kids.push_back(std::move(other));
      e = seal(std::move(c));
    }
    return e;
  }

  // Builds to the left, so "a or b or c" is Or(Or(a, b), c). The levels below follow the same
  // pattern: parse one operand, then wrap it for each further operator.
  ExprP parse_or() {
    ExprP l = parse_and();
    while (is_name("or")) {
      const int line = cur().line;
      next();
      auto e = make(EK::Or, line);
      e->kids.push_back(std::move(l));
      e->kids.push_back(parse_and());
      l = seal(std::move(e));
    }
    return l;
  }

  ExprP parse_and() {
    ExprP l = parse_not();
    while (is_name("and")) {
      const int line = cur().line;
      next();
      auto e = make(EK::And, line);
      e->kids.push_back(std::move(l));
      e->kids.push_back(parse_not());
      l = seal(std::move(e));
    }
    return l;
  }

  ExprP parse_not() {
    if (is_name("not")) {
      // A run of "not not not x" recurses here without passing parse_expression or parse_unary, so
      // it needs its own guard.
      DepthGuard guard(*this);
      const int line = cur().line;
      next();
      auto e = make(EK::Not, line);
      // The operand may be a full comparison, so "not a == b" negates the result of a == b.
      e->kids.push_back(parse_not());
      return seal(std::move(e));
    }
    return parse_compare();
  }

  // A chain becomes a single node. "1 < x <= 5" has the children 1, x and 5 and the operators Lt
  // and Le, so there is one more child than there are operators.
  ExprP parse_compare() {
    const int line = cur().line;
    ExprP first = parse_math1();
    std::vector<Op> ops;
    std::vector<ExprP> rest;
    while (true) {
      Op op = Op::None;
      if (cur().t == TT::Op) {
        const std::string& s = cur().s;
        if (s == "==") op = Op::Eq;
        else if (s == "!=") op = Op::Ne;
        else if (s == "<") op = Op::Lt;
        else if (s == "<=") op = Op::Le;
        else if (s == ">") op = Op::Gt;
        else if (s == ">=") op = Op::Ge;
        if (op != Op::None) next();
      } else if (is_name("in")) {
        op = Op::In;
        next();
      } else if (is_name("not") && peek().t == TT::Name && peek().s == "in") {
        op = Op::NotIn;
        next();
        next();
      }
      if (op == Op::None) break;
      ops.push_back(op);
      rest.push_back(parse_math1());
    }
    if (ops.empty()) return first;
    auto e = make(EK::Compare, line);
    e->kids.push_back(std::move(first));
    for (auto& r : rest) e->kids.push_back(std::move(r));
    e->ops = std::move(ops);
    return seal(std::move(e));
  }

  ExprP binary(Op op, ExprP l, ExprP r, int line) {
    auto e = make(EK::Binary, line);
    e->op = op;
    e->kids.push_back(std::move(l));
    e->kids.push_back(std::move(r));
    return seal(std::move(e));
  }

  ExprP parse_math1() {
    ExprP l = parse_concat();
    while (is_op("+") || is_op("-")) {
      // The operator must be read before next() moves the cursor away from it.
      const Op op = is_op("+") ? Op::Add : Op::Sub;
      const int line = cur().line;
      next();
      l = binary(op, std::move(l), parse_concat(), line);
    }
    return l;
  }

  // "~" binds tighter than "+", so "a ~ b + c" is (a ~ b) + c.
  ExprP parse_concat() {
    ExprP l = parse_math2();
    while (is_op("~")) {
      const int line = cur().line;
      next();
      l = binary(Op::Concat, std::move(l), parse_math2(), line);
    }
    return l;
  }

  ExprP parse_math2() {
    ExprP l = parse_pow();
    while (is_op("*") || is_op("/") || is_op("//") || is_op("%")) {
      const Op op = is_op("*") ? Op::Mul : is_op("/") ? Op::Div : is_op("//") ? Op::FloorDiv : Op::Mod;
      const int line = cur().line;
      next();
      l = binary(op, std::move(l), parse_pow(), line);
    }
    return l;
  }

  // Groups to the left, unlike Python: 2 ** 3 ** 2 is (2 ** 3) ** 2, that is 64. A sign binds
  // tighter than the power, so -2 ** 2 is (-2) ** 2.
  ExprP parse_pow() {
    ExprP l = parse_unary(true);
    while (is_op("**")) {
      const int line = cur().line;
      next();
      l = binary(Op::Pow, std::move(l), parse_unary(true), line);
    }
    return l;
  }

  ExprP parse_unary(bool with_filter) {
    DepthGuard guard(*this);
    ExprP node;
    const int line = cur().line;
    if (is_op("-") || is_op("+")) {
      const bool neg = is_op("-");
      next();
      node = make(neg ? EK::Neg : EK::Pos, line);
      // The operand is parsed without filters so that they apply to the signed value: "-x|abs" is
      // abs(-x). Attributes and subscripts still belong to the operand, so -x.y negates x.y.
      node->kids.push_back(parse_unary(false));
      node = seal(std::move(node));
    } else {
      node = parse_primary();
    }
    node = parse_postfix(std::move(node));
    if (with_filter) node = parse_filters(std::move(node));
    return node;
  }

  ExprP parse_primary() {
    const Tok& t = cur();
    const int line = t.line;
    switch (t.t) {
      case TT::Name: {
        // Starts as a literal and becomes a Name node unless the word is one of the constants,
        // each accepted in lower case and in Python's spelling.
        auto e = make(EK::Literal, line);
        if (t.s == "true" || t.s == "True") e->lit = Value(true);
        else if (t.s == "false" || t.s == "False") e->lit = Value(false);
        else if (t.s == "none" || t.s == "None") e->lit = Value::none();
        else {
          e->kind = EK::Name;
          e->name = t.s;
        }
        next();
        return e;
      }
      case TT::String: {
        std::string s;
        // Adjacent strings are joined as in Python: 'a' 'b' is "ab".
        while (cur().t == TT::String) {
          s += cur().s;
          next();
        }
        auto e = make(EK::Literal, line);
        e->lit = Value(std::move(s));
        return e;
      }
      case TT::Int: {
        auto e = make(EK::Literal, line);
        e->lit = Value(t.i);
        next();
        return e;
      }
      case TT::Float: {
        auto e = make(EK::Literal, line);
        e->lit = Value(t.f);
        next();
        return e;
      }
      case TT::Op: {
        if (t.s == "(") {
          next();
          if (is_op(")")) {
            next();
            return make(EK::TupleLit, line);
          }
          ExprP first = parse_expression(true);
          // A closing bracket right after the first expression means plain grouping, so "(a)" is
          // a, while "(a,)" is a tuple of one.
          if (is_op(")")) {
            next();
            return first;
          }
          auto tup = make(EK::TupleLit, line);
          tup->kids.push_back(std::move(first));
          while (is_op(",")) {
            next();
            if (is_op(")")) break;
            tup->kids.push_back(parse_expression(true));
          }
          expect_op(")");
          return seal(std::move(tup));
        }
        if (t.s == "[") {
          next();
          auto l = make(EK::ListLit, line);
          while (!is_op("]")) {
            l->kids.push_back(parse_expression(true));
            if (!is_op(",")) break;
            next();
          }
          expect_op("]");
          return seal(std::move(l));
        }
        if (t.s == "{") {
          next();
          // Keys and values alternate in kids: {'a': 1, 'b': 2} gives 'a', 1, 'b', 2.
          auto d = make(EK::DictLit, line);
          while (!is_op("}")) {
            d->kids.push_back(parse_expression(true));
            expect_op(":");
            d->kids.push_back(parse_expression(true));
            if (!is_op(",")) break;
            next();
          }
          expect_op("}");
          return seal(std::move(d));
        }
        break;
      }
      default: break;
    }
    fault(line, fmt::format("unexpected {}", describe(t)));
  }

  // Wraps the node once per suffix, so a.b[0](x) becomes Call(Item(Attr(a)), x). Being a loop, it
  // uses no stack for long chains; the height check in seal() limits them.
  ExprP parse_postfix(ExprP node) {
    while (true) {
      const int line = cur().line;
      if (is_op(".")) {
        next();
        auto e = make(EK::Attr, line);
        if (cur().t == TT::Name) {
          e->name = cur().s;
        } else if (cur().t == TT::Int) {
          // A number after the dot is a subscript, so items.0 builds the same node as items[0].
          e->kind = EK::Item;
          auto idx = make(EK::Literal, line);
          idx->lit = Value(cur().i);
          e->kids.push_back(std::move(node));
          e->kids.push_back(std::move(idx));
          next();
          node = seal(std::move(e));
          continue;
        } else {
          fault(line, "expected an attribute name");
        }
        next();
        e->kids.push_back(std::move(node));
        node = seal(std::move(e));
      } else if (is_op("[")) {
        next();
        node = seal(parse_subscript(std::move(node), line));
      } else if (is_op("(")) {
        node = seal(parse_call(std::move(node)));
      } else {
        return node;
      }
    }
  }

  ExprP parse_subscript(ExprP target, int line) {
    // Start, stop and step; each colon moves to the next one. For "x[::2]" the index goes 0, 1, 2
    // and only the step is set. The check on idx comes before the next write, so a third colon
    // cannot run past the array.
    ExprP parts[3];
    bool slice = false;
    int idx = 0;
    while (true) {
      if (is_op("]")) break;
      if (is_op(":")) {
        slice = true;
        if (++idx > 2) fault(line, "invalid slice");
        next();
        continue;
      }
      parts[idx] = parse_expression(true);
      if (!is_op(":")) break;
    }
    expect_op("]");
    if (!slice) {
      if (!parts[0]) fault(line, "expected a subscript");
      auto e = make(EK::Item, line);
      e->kids.push_back(std::move(target));
      e->kids.push_back(std::move(parts[0]));
      return e;
    }
    auto e = make(EK::Slice, line);
    e->kids.push_back(std::move(target));
    // Omitted parts are stored as null, so a slice has four children and the position tells which
    // is which.
    for (auto& p : parts) e->kids.push_back(std::move(p));
    return e;
  }

  void parse_args(Expr& e) {
    // Positional arguments are appended to kids, so the caller must already have placed the
    // subject or callee in kids[0].
    expect_op("(");
    while (!is_op(")")) {
      // A name followed by "=" is a keyword argument. "==" is a token of its own, so f(a == b)
      // stays positional.
      if (cur().t == TT::Name && peek().t == TT::Op && peek().s == "=") {
        std::string key = cur().s;
        next();
        next();
        e.kwargs.emplace_back(std::move(key), parse_expression(true));
      } else {
        if (!e.kwargs.empty()) fault(cur().line, "positional argument after keyword argument");
        e.kids.push_back(parse_expression(true));
      }
      if (!is_op(",")) break;
      next();
    }
    expect_op(")");
  }

  ExprP parse_call(ExprP callee) {
    auto e = make(EK::Call, cur().line);
    e->kids.push_back(std::move(callee));
    parse_args(*e);
    return e;
  }

  ExprP parse_one_filter(ExprP subject) {
    const int line = cur().line;
    std::string name = expect_name();
    auto e = make(EK::Filter, line);
    e->name = name;
    e->builtin = find_filter(name);
    // Names are resolved while parsing, so an unknown filter fails compilation even in a branch
    // that would not be rendered.
    if (e->builtin < 0) fault(line, fmt::format("no filter named '{}'", name));
    e->kids.push_back(std::move(subject));
    if (is_op("(")) parse_args(*e);
    return e;
  }

  // Applies filters and tests from left to right: "x|length is divisibleby 2" tests the filtered
  // value. It runs before the arithmetic levels see the node, so in "a + b|abs" the filter takes b
  // alone.
  ExprP parse_filters(ExprP node) {
    while (true) {
      if (is_op("|")) {
        next();
        node = seal(parse_one_filter(std::move(node)));
      } else if (is_name("is")) {
        const int line = cur().line;
        next();
        auto e = make(EK::Test, line);
        if (is_name("not")) {
          // "is not" is recorded as a flag on the test, not as a separate Not node.
          e->negate = true;
          next();
        }
        std::string name;
        if (cur().t == TT::Name) name = expect_name();
        else if (cur().t == TT::Op && (cur().s == "==" || cur().s == "!=" || cur().s == "<" || cur().s == ">" || cur().s == "<=" || cur().s == ">=")) {
          name = cur().s;
          next();
        } else {
          fault(line, "expected a test name");
        }
        e->name = name;
        e->builtin = find_test(name);
        if (e->builtin < 0) fault(line, fmt::format("no test named '{}'", name));
        e->kids.push_back(std::move(node));
        if (is_op("(")) {
          parse_args(*e);
        } else if ((cur().t == TT::Name && !is_name("else") && !is_name("or") && !is_name("and") && !is_name("if") &&
                    !is_name("in") && !is_name("not") && !is_name("is")) ||
                   cur().t == TT::String || cur().t == TT::Int || cur().t == TT::Float ||
                   is_op("[") || is_op("{") || is_op("-")) {
          // Only a primary with its suffixes is taken, so "x is divisibleby 3 + 1" adds 1 to the
          // test's result.
          ExprP arg = parse_primary();
          e->kids.push_back(parse_postfix(std::move(arg)));
        }
        node = seal(std::move(e));
      } else if (is_op("(")) {
        node = seal(parse_call(std::move(node)));
      } else {
        return node;
      }
    }
  }

  std::vector<Tok> t_;
  // Index of the current token; next() keeps it within t_.
  size_t i_ = 0;
  int depth_ = 0;
  int loop_depth_hint_ = 0;
};

}  // namespace

std::expected<Template, std::string> Template::compile(std::string_view source, const Options& options) {
  std::string src;
  src.reserve(source.size());
  for (size_t i = 0; i < source.size(); ++i) {
    // Line ends become a single "\n" first, because trimming and line counting look for that
    // character alone. "a\r\nb" turns into "a\nb", and a lone "\r" is a line end as well.
    if (source[i] == '\r') {
      src += '\n';
      if (i + 1 < source.size() && source[i + 1] == '\n') ++i;
    } else {
      src += source[i];
    }
  }
  // Drops one newline, not all: "x\n\n" becomes "x\n". Running after the conversion above, it
  // treats a final "\r\n" as one newline.
  if (!options.keep_trailing_newline && !src.empty() && src.back() == '\n') src.pop_back();
  try {
    // The program is filled in completely before it is placed in the Template, so a failed compile
    // leaves no half-built one behind.
    auto program = std::make_shared<Program>();
    program->options = options;
    Parser parser(Lexer(std::move(src), options).run());
    program->body = parser.parse_template();
    Template t;
    t.program_ = std::move(program);
    return t;
  } catch (const TemplateError& e) {
    return std::unexpected(std::string(e.what()));
  }
}

}  // namespace ambrel::jinja
