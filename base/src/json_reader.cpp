/*
 * Parses JSON text into a tree of nodes that know their start and end, then turns nodes into typed
 * values or an nlohmann ordered tree. The parser is recursive descent over one shared cursor, and
 * its first syntax error passes straight up as the result. The read functions check a node's kind,
 * and for integers the range, and report a mismatch at the node's position in the text. The
 * read_into overloads share one helper that stores a value only on success. StructReader's checks
 * here report missing and unknown fields after the same fashion.
 */
#include "base/json_reader.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <fmt/core.h>
#include <limits>
#include <functional>
#include <nlohmann/json.hpp>
#include <vector>

#include "base/text.hpp"

namespace base::json {

std::string ReadError::to_string() const { return fmt::format("{} at line {} column {}", message, pos.line, pos.column); }

ReadError custom_error(std::string message, Pos pos) { return ReadError{std::move(message), pos}; }

namespace {

// The methods share one cursor: i_ is the next unread byte, and line_ and line_start_ must change
// together whenever a newline is consumed. Columns count bytes, not characters. An object is good
// for one run, as nothing resets the cursor.
class Parser {
 public:
  Parser(std::string_view text, int depth_limit) : s_(text), depth_limit_(depth_limit) {}

  ReadResult<Document> run() {
    Document doc;
    if (auto r = value(doc.root); !r) return std::unexpected(r.error());
    skip_ws();
    // Text after the root value does not fail the parse. The document comes back whole with the
    // complaint attached, so the caller decides whether it matters.
    if (i_ < s_.size()) doc.trailing = err_peek("trailing characters");
    return doc;
  }

 private:
  // Position after consuming the first i_ bytes.
  Pos pos() const { return Pos{line_, static_cast<uint32_t>(i_ - line_start_)}; }
  // Position including the byte at i_ (where a peek reports).
  Pos peek_pos() const { return Pos{line_, static_cast<uint32_t>(i_ - line_start_ + 1)}; }
  ReadError err_here(const char* msg) const { return ReadError{msg, pos()}; }
  // Points at the unread byte, one column further than err_here. In "[1 2]" the parser stops with
  // i_ at 3, and the missing comma is reported at column 4.
  ReadError err_peek(const char* msg) const { return ReadError{msg, peek_pos()}; }
  std::unexpected<ReadError> fail_here(const char* msg) const { return std::unexpected(err_here(msg)); }
  std::unexpected<ReadError> fail_peek(const char* msg) const { return std::unexpected(err_peek(msg)); }

  void skip_ws() {
    while (i_ < s_.size()) {
      const char c = s_[i_];
      if (c == '\n') {
        ++i_;
        ++line_;
        // Set after the step past the newline, so the new line's first byte is at offset 0. A '\r'
        // is plain space, so CRLF counts as one line break.
        line_start_ = i_;
      } else if (c == ' ' || c == '\t' || c == '\r') {
        ++i_;
      } else {
        break;
      }
    }
  }

  ReadResult<void> value(Node& out) {
    skip_ws();
    // Taken after the whitespace and before the first byte, so a root "true" starts at column 0
    // and ends at column 4.
    out.start = pos();
    if (i_ >= s_.size()) return fail_here("EOF while parsing a value");
    const char c = s_[i_];
    ReadResult<void> r;
    switch (c) {
      case 'n': r = ident("null"); out.kind = Kind::Null; break;
      case 't': r = ident("true"); out.kind = Kind::Bool; out.boolean = true; break;
      case 'f': r = ident("false"); out.kind = Kind::Bool; out.boolean = false; break;
      case '"':
        ++i_;
        out.kind = Kind::String;
        r = string(out.text);
        break;
      case '[': r = array(out); break;
      case '{': r = object(out); break;
      default:
        if (c == '-' || (c >= '0' && c <= '9')) {
          r = number(out);
        } else {
          return fail_peek("expected value");
        }
    }
    if (!r) return r;
    // Reached only on success; a failed value keeps whatever end it had.
    out.end = pos();
    return {};
  }

  ReadResult<void> ident(std::string_view word) {
    // value() has already matched the first letter, so comparison starts at the second.
    ++i_;
    for (size_t k = 1; k < word.size(); ++k) {
      if (i_ >= s_.size()) return fail_here("EOF while parsing a value");
      if (s_[i_] != word[k]) {
        // The wrong byte is consumed first so that the column includes it: "nul1" fails at column
        // 4. Letters after a full match, as in "truex", are left for the caller to refuse.
        ++i_;
        return fail_here("expected ident");
      }
      ++i_;
    }
    return {};
  }

  ReadResult<void> number(Node& out) {
    const size_t begin = i_;
    const bool negative = s_[i_] == '-';
    if (negative) ++i_;
    if (i_ >= s_.size()) return fail_here("EOF while parsing a value");
    if (s_[i_] == '0') {
      ++i_;
      // A leading zero must stand alone before any fraction or exponent, so "01" is refused at
      // column 2, while "0.1" and "0" pass.
      if (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') return fail_peek("invalid number");
    } else if (s_[i_] >= '1' && s_[i_] <= '9') {
      while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
    } else {
      ++i_;
      return fail_here("invalid number");
    }
    bool is_float = false;
    if (i_ < s_.size() && s_[i_] == '.') {
      is_float = true;
      ++i_;
      if (i_ >= s_.size()) return fail_here("EOF while parsing a value");
      if (!(s_[i_] >= '0' && s_[i_] <= '9')) return fail_peek("invalid number");
      while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
    }
    if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      // A fraction or an exponent makes the number a Float even when its value is whole, so 1e2 is
      // later refused by the integer readers.
      is_float = true;
      ++i_;
      if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
      if (i_ >= s_.size()) return fail_here("EOF while parsing a value");
      if (!(s_[i_] >= '0' && s_[i_] <= '9')) return fail_peek("invalid number");
      while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
    }
    const std::string_view txt = s_.substr(begin, i_ - begin);
    if (!is_float) {
      // from_chars takes no minus sign for an unsigned type, so the magnitude is read alone and
      // the sign applied afterwards.
      const std::string_view digits = negative ? txt.substr(1) : txt;
      uint64_t v = 0;
      auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
      // An integer too large for 64 bits, such as 18446744073709551616, fails this test and goes
      // on to be read as a Float.
      if (ec == std::errc() && p == digits.data() + digits.size()) {
        if (!negative) {
          out.kind = Kind::PosInt;
          out.uint = v;
          return {};
        }
        // -0 and values below i64's range become floats, as the reference reader does.
        if (v != 0 && v <= uint64_t{1} << 63) {
          out.kind = Kind::NegInt;
          // The magnitude 2^63 has no positive int64_t counterpart to negate, so the minimum is
          // named directly.
          out.sint = v == (uint64_t{1} << 63) ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(v);
          return {};
        }
      }
    }
    // strtod needs a terminating NUL, which a view into the middle of the text does not have.
    const std::string copy(txt);
    const double d = std::strtod(copy.c_str(), nullptr);
    // 1e400 overflows to infinity and is refused here. A number too small for a double is not:
    // 1e-400 is accepted as zero.
    if (std::isinf(d)) return fail_here("number out of range");
    out.kind = Kind::Float;
    out.number = d;
    return {};
  }

  static int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // Takes exactly four digits, so the result is at most 0xFFFF. Each byte is consumed before it is
  // judged, which puts a bad digit inside the reported column.
  ReadResult<uint32_t> hex4() {
    uint32_t v = 0;
    for (int k = 0; k < 4; ++k) {
      if (i_ >= s_.size()) return fail_here("EOF while parsing a string");
      const int h = hex(s_[i_]);
      ++i_;
      if (h < 0) return fail_here("invalid escape");
      v = v * 16 + static_cast<uint32_t>(h);
    }
    return v;
  }

  // Expects a code point up to 0x10FFFF that is no surrogate; string() sees to both before
  // calling. U+00E9 becomes 0xC3 0xA9: 0xE9 >> 6 is 3, and its low six bits are 0x29.
  static void append_utf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  // Length of a valid UTF-8 sequence starting at i_, or 0.
  size_t utf8_len() const {
    const auto b0 = static_cast<unsigned char>(s_[i_]);
    size_t n;
    uint32_t cp;
    // Lead bytes 0xC0 and 0xC1 could only spell ASCII the long way, and those from 0xF5 up lie
    // past the last code point, so neither range is accepted.
    if (b0 >= 0xC2 && b0 <= 0xDF) n = 2, cp = b0 & 0x1F;
    else if (b0 >= 0xE0 && b0 <= 0xEF) n = 3, cp = b0 & 0x0F;
    else if (b0 >= 0xF0 && b0 <= 0xF4) n = 4, cp = b0 & 0x07;
    else return 0;
    if (i_ + n > s_.size()) return 0;
    for (size_t k = 1; k < n; ++k) {
      const auto b = static_cast<unsigned char>(s_[i_ + k]);
      if ((b & 0xC0) != 0x80) return 0;
      cp = (cp << 6) | (b & 0x3F);
    }
    // Refuses what the lead byte alone cannot rule out: overlong forms such as E0 80 80,
    // surrogates such as ED A0 80, and four-byte values above 0x10FFFF.
    if ((n == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF))) return 0;
    return n;
  }

  // Starts just after the opening quote and, on success, stops just after the closing one. It
  // appends to out, so out must come in empty; on failure it may hold part of the text.
  ReadResult<void> string(std::string& out) {
    for (;;) {
      // Copy the plain run in one go.
      size_t run = i_;
      while (run < s_.size()) {
        const auto c = static_cast<unsigned char>(s_[run]);
        if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
        ++run;
      }
      out.append(s_.data() + i_, run - i_);
      i_ = run;
      if (i_ >= s_.size()) return fail_here("EOF while parsing a string");
      const auto c = static_cast<unsigned char>(s_[i_]);
      if (c == '"') {
        ++i_;
        return {};
      }
      if (c < 0x20) {
        ++i_;
        // A raw newline is an error like other control characters, but the line count moves first,
        // so the error is placed at column 0 of the next line.
        if (c == '\n') {
          ++line_;
          line_start_ = i_;
        }
        return fail_here("control character (\\u0000-\\u001F) found while parsing a string");
      }
      if (c >= 0x80) {
        const size_t n = utf8_len();
        if (n == 0) {
          ++i_;
          return fail_here("invalid unicode code point");
        }
        out.append(s_.data() + i_, n);
        i_ += n;
        continue;
      }
      // Escape.
      ++i_;
      if (i_ >= s_.size()) return fail_here("EOF while parsing a string");
      const char e = s_[i_++];
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          auto cp = hex4();
          if (!cp) return std::unexpected(cp.error());
          uint32_t code = *cp;
          // A low surrogate has meaning only as the second half of a pair, so one that comes first
          // is refused.
          if (code >= 0xDC00 && code <= 0xDFFF) return fail_here("lone leading surrogate in hex escape");
          if (code >= 0xD800 && code <= 0xDBFF) {
            if (i_ + 1 >= s_.size() || s_[i_] != '\\' || s_[i_ + 1] != 'u') {
              if (i_ >= s_.size() || (i_ + 1 >= s_.size() && s_[i_] == '\\')) return fail_here("EOF while parsing a string");
              return fail_here("unexpected end of hex escape");
            }
            i_ += 2;
            auto lo = hex4();
            if (!lo) return std::unexpected(lo.error());
            if (*lo < 0xDC00 || *lo > 0xDFFF) return fail_here("lone leading surrogate in hex escape");
            code = 0x10000 + ((code - 0xD800) << 10) + (*lo - 0xDC00);
          }
          append_utf8(out, code);
          break;
        }
        default: return fail_here("invalid escape");
      }
    }
  }

  ReadResult<void> enter() {
    // Bounds the recursion of value, array and object. The test is >=, so a limit of 128 admits
    // 127 open containers. It runs before the bracket is consumed, so the error points at that
    // bracket. Failures leave the depth raised, which is harmless as the parse ends there, but
    // each successful return from array or object must lower it.
    if (++depth_ >= depth_limit_) return fail_peek("recursion limit exceeded");
    ++i_;
    return {};
  }

  ReadResult<void> array(Node& out) {
    out.kind = Kind::Array;
    if (auto r = enter(); !r) return r;
    skip_ws();
    if (i_ >= s_.size()) return fail_here("EOF while parsing a list");
    if (s_[i_] == ']') {
      ++i_;
      --depth_;
      return {};
    }
    for (;;) {
      out.items.emplace_back();
      // The element is parsed in place. The reference stays valid because deeper calls grow only
      // that element's own lists, not this one.
      if (auto r = value(out.items.back()); !r) return r;
      skip_ws();
      if (i_ >= s_.size()) return fail_here("EOF while parsing a list");
      if (s_[i_] == ']') {
        ++i_;
        --depth_;
        return {};
      }
      if (s_[i_] != ',') return fail_peek("expected `,` or `]`");
      ++i_;
      skip_ws();
      // "[1,]" is reported at column 4, the bracket. If the text ends after the comma, value()
      // reports the end instead.
      if (i_ < s_.size() && s_[i_] == ']') return fail_peek("trailing comma");
    }
  }

  ReadResult<void> object(Node& out) {
    out.kind = Kind::Object;
    if (auto r = enter(); !r) return r;
    skip_ws();
    if (i_ >= s_.size()) return fail_here("EOF while parsing an object");
    if (s_[i_] == '}') {
      ++i_;
      --depth_;
      return {};
    }
    for (;;) {
      // Needs no bounds check: the test before the loop covers the first pass, and the one after
      // the comma covers later passes. Keep both if the loop changes.
      if (s_[i_] != '"') return fail_peek("key must be a string");
      ++i_;
      Member m;
      if (auto r = string(m.key); !r) return r;
      skip_ws();
      // Measured after the whitespace, just before the colon: in {"a" :1} it is column 5.
      // unknown_field reports this position.
      m.key_end = pos();
      if (i_ >= s_.size()) return fail_here("EOF while parsing an object");
      if (s_[i_] != ':') return fail_peek("expected `:`");
      ++i_;
      // Repeated keys are kept as separate members in text order; merging them is left to
      // to_value.
      out.members.push_back(std::move(m));
      if (auto r = value(out.members.back().value); !r) return r;
      skip_ws();
      if (i_ >= s_.size()) return fail_here("EOF while parsing an object");
      if (s_[i_] == '}') {
        ++i_;
        --depth_;
        return {};
      }
      if (s_[i_] != ',') return fail_peek("expected `,` or `}`");
      ++i_;
      skip_ws();
      if (i_ >= s_.size()) return fail_here("EOF while parsing a value");
      if (s_[i_] == '}') return fail_peek("trailing comma");
    }
  }

  // Not owned, so the text must outlive the parser. The tree does not point into it, since strings
  // are copied out.
  std::string_view s_;
  int depth_limit_;
  int depth_ = 0;
  size_t i_ = 0;
  uint32_t line_ = 1;
  size_t line_start_ = 0;
};

}  // namespace

ReadResult<Document> parse(std::string_view text, int depth_limit) { return Parser(text, depth_limit).run(); }

std::string describe(const Node& n) {
  switch (n.kind) {
    case Kind::Null: return "null";
    case Kind::Bool: return n.boolean ? "boolean `true`" : "boolean `false`";
    case Kind::PosInt: return fmt::format("integer `{}`", n.uint);
    case Kind::NegInt: return fmt::format("integer `{}`", n.sint);
    case Kind::Float: return fmt::format("floating point `{}`", base::format_float(n.number));
    case Kind::String: return "string " + base::debug_quoted(n.text);
    case Kind::Array: return "sequence";
    case Kind::Object: return "map";
  }
  return "value";
}

// An array or object may end many lines later, so it is reported where it opens; other kinds are
// reported just after their last byte.
Pos type_error_pos(const Node& n) { return (n.kind == Kind::Array || n.kind == Kind::Object) ? n.start : n.end; }

ReadError invalid_type(const Node& n, std::string_view expected) {
  return ReadError{fmt::format("invalid type: {}, expected {}", describe(n), expected), type_error_pos(n)};
}

// For a node of the right kind whose value does not fit, as opposed to invalid_type: 300 read as
// u8 says "invalid value: integer `300`, expected u8".
ReadError invalid_value(const Node& n, std::string_view expected) {
  return ReadError{fmt::format("invalid value: {}, expected {}", describe(n), expected), type_error_pos(n)};
}

ReadResult<bool> read_bool(const Node& n) {
  if (n.kind != Kind::Bool) return std::unexpected(invalid_type(n, "a boolean"));
  return n.boolean;
}

ReadResult<std::string> read_string(const Node& n) {
  if (n.kind != Kind::String) return std::unexpected(invalid_type(n, "a string"));
  return n.text;
}

ReadResult<double> read_f64(const Node& n) {
  switch (n.kind) {
    // Whole numbers are accepted as floating point too; beyond 2^53 the conversion may round.
    case Kind::PosInt: return static_cast<double>(n.uint);
    case Kind::NegInt: return static_cast<double>(n.sint);
    case Kind::Float: return n.number;
    default: return std::unexpected(invalid_type(n, "f64"));
  }
}

ReadResult<float> read_f32(const Node& n) {
  switch (n.kind) {
    case Kind::PosInt: return static_cast<float>(n.uint);
    case Kind::NegInt: return static_cast<float>(n.sint);
    case Kind::Float: return static_cast<float>(n.number);
    default: return std::unexpected(invalid_type(n, "f32"));
  }
}

namespace {

template <class T>
ReadResult<T> read_int(const Node& n, std::string_view name) {
  if (n.kind == Kind::PosInt) {
    // The maximum is widened to 64 bits rather than the value narrowed, so nothing is cut off
    // before the comparison.
    if (n.uint > static_cast<uint64_t>(std::numeric_limits<T>::max())) return std::unexpected(invalid_value(n, name));
    return static_cast<T>(n.uint);
  }
  if (n.kind == Kind::NegInt) {
    // The parser stores -0 as a Float, so a NegInt from it is below zero and no unsigned type can
    // hold it. The constexpr branch keeps the signed comparison out of unsigned instantiations.
    if constexpr (std::is_unsigned_v<T>) {
      return std::unexpected(invalid_value(n, name));
    } else {
      if (n.sint < static_cast<int64_t>(std::numeric_limits<T>::min())) return std::unexpected(invalid_value(n, name));
      return static_cast<T>(n.sint);
    }
  }
  return std::unexpected(invalid_type(n, name));
}

}  // namespace

ReadResult<int32_t> read_i32(const Node& n) { return read_int<int32_t>(n, "i32"); }
ReadResult<int64_t> read_i64(const Node& n) { return read_int<int64_t>(n, "i64"); }
ReadResult<uint32_t> read_u32(const Node& n) { return read_int<uint32_t>(n, "u32"); }
ReadResult<uint64_t> read_u64(const Node& n) { return read_int<uint64_t>(n, "u64"); }
ReadResult<uint16_t> read_u16(const Node& n) { return read_int<uint16_t>(n, "u16"); }
ReadResult<uint8_t> read_u8(const Node& n) { return read_int<uint8_t>(n, "u8"); }
ReadResult<int16_t> read_i16(const Node& n) { return read_int<int16_t>(n, "i16"); }
ReadResult<int8_t> read_i8(const Node& n) { return read_int<int8_t>(n, "i8"); }
// 64 bits wide whatever the platform's own size_t is; the separate name serves the error text.
ReadResult<uint64_t> read_usize(const Node& n) { return read_int<uint64_t>(n, "usize"); }
ReadResult<int64_t> read_isize(const Node& n) { return read_int<int64_t>(n, "isize"); }

namespace {

template <class T, class R>
ReadResult<void> assign(T& out, R&& r) {
  if (!r) return std::unexpected(r.error());
  out = std::move(*r);
  return {};
}

}  // namespace

ReadResult<void> read_into(const Node& n, std::string& out) { return assign(out, read_string(n)); }
ReadResult<void> read_into(const Node& n, std::optional<std::string>& out) { return assign(out, read_optional(n, read_string)); }
ReadResult<void> read_into(const Node& n, int32_t& out) { return assign(out, read_i32(n)); }
ReadResult<void> read_into(const Node& n, std::optional<int32_t>& out) { return assign(out, read_optional(n, read_i32)); }
ReadResult<void> read_into(const Node& n, int64_t& out) { return assign(out, read_i64(n)); }
ReadResult<void> read_into(const Node& n, std::optional<uint64_t>& out) { return assign(out, read_optional(n, read_u64)); }
ReadResult<void> read_into(const Node& n, double& out) { return assign(out, read_f64(n)); }
ReadResult<void> read_into(const Node& n, std::optional<double>& out) { return assign(out, read_optional(n, read_f64)); }
ReadResult<void> read_into(const Node& n, bool& out) { return assign(out, read_bool(n)); }
ReadResult<void> read_into(const Node& n, std::optional<bool>& out) { return assign(out, read_optional(n, read_bool)); }

ReadResult<void> read_json_text_into(const Node& n, std::optional<std::string>& out) {
  if (n.is_null()) {
    out.reset();
    return {};
  }
  // Writes the value afresh on one line instead of copying the source text, so the original
  // spacing is lost and repeated keys are merged. The replace handler substitutes invalid UTF-8
  // where the default would throw.
  out = to_value(n).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  return {};
}

namespace {

// The wording depends on the count: "expected `a`", "expected `a` or `b`", then "expected one of
// `a`, `b`, `c`" from three up.
std::string one_of(std::span<const std::string_view> names) {
  if (names.empty()) return "there are no fields";
  if (names.size() == 1) return fmt::format("expected `{}`", names[0]);
  if (names.size() == 2) return fmt::format("expected `{}` or `{}`", names[0], names[1]);
  std::string out = "expected one of ";
  for (size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    out += fmt::format("`{}`", names[i]);
  }
  return out;
}

}  // namespace

// Returns the position of the first exact match, so callers depend on the order of variants. An
// empty expected text falls back to a general wording.
ReadResult<size_t> read_variant(const Node& n, std::span<const std::string_view> variants, std::string_view expected) {
  if (n.kind != Kind::String) return std::unexpected(invalid_type(n, expected.empty() ? "variant identifier" : expected));
  for (size_t i = 0; i < variants.size(); ++i)
    if (variants[i] == n.text) return i;
  // The empty list is handled here because one_of would speak of fields.
  std::string list = variants.empty() ? "there are no variants" : one_of(variants);
  return std::unexpected(ReadError{fmt::format("unknown variant `{}`, {}", n.text, list), n.end});
}

namespace {
// Up to this many members, the object's own scan finds repeats faster than a hash index.
constexpr size_t kLinearLookupMembers = 16;
}  // namespace

// Recurses once per nesting level, so for a parsed tree the parser's depth limit bounds this stack
// as well.
nlohmann::ordered_json to_value(const Node& n) {
  switch (n.kind) {
    case Kind::Null: return nullptr;
    case Kind::Bool: return n.boolean;
    case Kind::PosInt: return n.uint;
    case Kind::NegInt: return n.sint;
    case Kind::Float: return n.number;
    case Kind::String: return n.text;
    case Kind::Array: {
      auto arr = nlohmann::ordered_json::array();
      auto& items = arr.get_ref<nlohmann::ordered_json::array_t&>();
      items.reserve(n.items.size());
      for (const Node& item : n.items) items.push_back(to_value(item));
      return arr;
    }
    case Kind::Object: {
      // The ordered object looks keys up by a linear scan, so members are appended directly and
      // repeated keys found through a hash index: building stays linear in the member count. A
      // repeated key keeps its first place and takes the last value, as JSON objects read into maps
      // do.
      auto obj = nlohmann::ordered_json::object();
      auto& members = obj.get_ref<nlohmann::ordered_json::object_t&>();
      members.reserve(n.members.size());
      if (n.members.size() <= kLinearLookupMembers) {
        // Indexing adds a new key at the end or overwrites an earlier value in place, the same
        // outcome as the hashed path below.
        for (const Member& m : n.members) obj[m.key] = to_value(m.value);
        return obj;
      }
      // Open addressing over the positions of the members placed so far, at most half full.
      size_t capacity = 2 * kLinearLookupMembers;
      while (capacity < 2 * n.members.size()) capacity *= 2;
      constexpr uint32_t kEmpty = UINT32_MAX;
      // Holds positions in members, with the largest uint32_t reserved to mark a free slot.
      std::vector<uint32_t> slots(capacity, kEmpty);
      const std::hash<std::string_view> hash;
      for (const Member& m : n.members) {
        size_t slot = hash(m.key) & (capacity - 1);
        while (slots[slot] != kEmpty && (members.begin() + slots[slot])->first != m.key) slot = (slot + 1) & (capacity - 1);
        if (slots[slot] == kEmpty) {
          // Must come before the append, while the current size is still the new member's
          // position.
          slots[slot] = static_cast<uint32_t>(members.size());
          members.emplace_back(m.key, to_value(m.value));
        } else {
          (members.begin() + slots[slot])->second = to_value(m.value);
        }
      }
      return obj;
    }
  }
  return nullptr;
}

// The required values are indexes into fields_, and seen_ runs parallel to it. The first gap in
// field order is reported, whatever the order of the argument: with a, b and c all unseen,
// requiring {2, 0} names a.
ReadResult<void> StructReader::require(std::initializer_list<size_t> required) const {
  for (size_t i = 0; i < fields_.size(); ++i) {
    if (seen_[i]) continue;
    for (size_t r : required)
      if (r == i) return std::unexpected(custom_error(fmt::format("missing field `{}`", fields_[i]), node_.end));
  }
  return {};
}

// Like require with every field listed; it too stops at the first gap and points at the end of the
// object.
ReadResult<void> StructReader::require_all() const {
  for (size_t i = 0; i < fields_.size(); ++i)
    if (!seen_[i]) return std::unexpected(custom_error(fmt::format("missing field `{}`", fields_[i]), node_.end));
  return {};
}

ReadError StructReader::unknown_field(const Member& m) const {
  // one_of supplies the second half of the message, as in "unknown field `x`, expected `a` or
  // `b`"; a struct without fields gives "there are no fields".
  return custom_error(fmt::format("unknown field `{}`, {}", m.key, one_of(fields_)), m.key_end);
}

}  // namespace base::json
