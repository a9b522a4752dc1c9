// Text functions (UPPER, LOWER, TRIM, SUBSTRING, REPLACE, REVERSE), the mathematical functions and
// ROUND. Numbers are 64-bit floats; positions in texts count Unicode characters.
#include <fmt/core.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numbers>

#include "families.hpp"

namespace zazazizid::functions {
namespace {

// Code points of UTF-8 text; each entry is the byte range of one character.
std::vector<std::string_view> characters(std::string_view s) {
  // The views point into s, so the text behind it must outlive the result. Malformed bytes are
  // kept too: U8_NEXT still advances past them and sets c negative, so joining all entries gives
  // back the input byte for byte.
  std::vector<std::string_view> out;
  int32_t i = 0;
  const auto n = static_cast<int32_t>(s.size());
  while (i < n) {
    const int32_t start = i;
    UChar32 c;
    U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), i, n, c);
    (void)c;
    out.push_back(s.substr(static_cast<size_t>(start), static_cast<size_t>(i - start)));
  }
  return out;
}

// Expects at least one byte, because U8_NEXT reads the first without checking the length. A
// malformed sequence gives a negative value, which the white space test in trim_fn does not match.
UChar32 code_point(std::string_view ch) {
  int32_t i = 0;
  UChar32 c;
  U8_NEXT(reinterpret_cast<const uint8_t*>(ch.data()), i, static_cast<int32_t>(ch.size()), c);
  return c;
}

FunctionResult case_map(const FunctionContext& c, bool upper) {
  if (c.arguments.empty()) return count_error(1, 0);
  auto t = text_form(c.arguments[0]);
  // Null, date-times, lists and other kinds without a text form give null rather than an error;
  // numbers and booleans are mapped through their text.
  if (!t) return Value::null();
  return Value::string(upper ? unicode_upper(*t) : unicode_lower(*t));
}
FunctionResult upper_fn(const FunctionContext& c) { return case_map(c, true); }
FunctionResult lower_fn(const FunctionContext& c) { return case_map(c, false); }

FunctionResult reverse_fn(const FunctionContext& c) {
  if (c.arguments.size() != 1) return count_error(1, c.arguments.size());
  auto t = text_form(c.arguments[0]);
  if (!t) return Value::null();
  auto chars = characters(*t);
  std::string out;
  out.reserve(t->size());
  // Whole characters are appended from last to first while the bytes inside each keep their order.
  // Reversing bytes instead would break multi-byte text: "aé" must become "éa".
  for (auto it = chars.rbegin(); it != chars.rend(); ++it) out += *it;
  return Value::string(std::move(out));
}

FunctionResult substring_fn(const FunctionContext& c) {
  if (c.arguments.size() != 2 && c.arguments.size() != 3) return type_error("SUBSTRING function expects 2 or 3 arguments");
  // The text is looked at before the position, so a null text gives null even when the other
  // arguments have the wrong kind.
  auto t = text_form(c.arguments[0]);
  if (!t) return Value::null();
  if (c.arguments[1].kind() != Value::Kind::Number) return type_error("SUBSTRING start position must be a number");
  // Positions are 1-based for the caller and 0-based from here on. Zero and negative starts count
  // as 1, and the length is not shortened for it: start -3 with length 2 still gives the first two
  // characters.
  int64_t start = std::max<int64_t>(saturating_i32(c.arguments[1].as_number()), 1) - 1;
  auto chars = characters(*t);
  // A start past the end is an empty text, not an error, and returns before the length argument is
  // examined.
  if (static_cast<size_t>(start) >= chars.size()) return Value::string("");
  size_t end = chars.size();
  if (c.arguments.size() == 3) {
    if (c.arguments[2].kind() != Value::Kind::Number) return type_error("SUBSTRING length must be a number");
    const int32_t len = saturating_i32(c.arguments[2].as_number());
    if (len < 1) return Value::string("");
    // SUBSTRING('hello', 2, 3) has start 1 and end min(5, 1 + 3) = 4, which takes characters 1 to
    // 3, "ell". The sum is made in size_t, so a length saturated at the int32_t maximum does not
    // overflow on 64-bit targets.
    end = std::min(end, static_cast<size_t>(start) + static_cast<size_t>(len));
  }
  std::string out;
  for (size_t i = static_cast<size_t>(start); i < end; ++i) out += chars[i];
  return Value::string(std::move(out));
}

FunctionResult replace_fn(const FunctionContext& c) {
  if (c.arguments.size() != 3) return count_error(3, c.arguments.size());
  // A null in any position decides the result before the conversions below, which would otherwise
  // report it as a type error.
  for (const auto& a : c.arguments)
    if (a.is_null()) return Value::null();
  auto text = text_form(c.arguments[0]);
  if (!text) return type_error("First argument must be convertible to string");
  auto search = text_form(c.arguments[1]);
  if (!search) return type_error("Search argument must be convertible to string");
  auto repl = text_form(c.arguments[2]);
  if (!repl) return type_error("Replacement argument must be convertible to string");
  // An empty search text matches at every position without advancing pos, so the loop below would
  // never end.
  if (search->empty()) return Value::string(*text);
  std::string out;
  size_t pos = 0;
  // Matches are taken left to right without overlap, and inserted text is not searched again.
  // Replacing "aa" by "b" in "aaa" finds a hit at 0, moves pos to 2, finds no more and appends the
  // remaining "a", giving "ba".
  for (size_t hit; (hit = text->find(*search, pos)) != std::string::npos; pos = hit + search->size())
    out.append(*text, pos, hit - pos).append(*repl);
  out.append(*text, pos);
  return Value::string(std::move(out));
}

// Values without a text form count as empty here; trim_fn handles a null subject before it gets
// this far.
std::string trim_text(const Value& v) { return text_form(v).value_or(""); }

// Removes characters from the chosen ends while `drop` accepts them.
template <class Drop>
std::string trim_ends(std::string_view s, bool leading, bool trailing, Drop drop) {
  // The range b to e is half open and both loops stop when it is empty, so a text made up entirely
  // of dropped characters ends as "". The trailing loop starts from the b left by the leading one
  // and cannot cross it.
  auto chars = characters(s);
  size_t b = 0, e = chars.size();
  if (leading)
    while (b < e && drop(chars[b])) ++b;
  if (trailing)
    while (e > b && drop(chars[e - 1])) --e;
  std::string out;
  for (size_t i = b; i < e; ++i) out += chars[i];
  return out;
}

FunctionResult trim_fn(const FunctionContext& c) {
  // The argument count picks the form: (text), (mode, text) or (text, character), and (mode, set,
  // text). The text therefore sits at a different index in each.
  const auto& a = c.arguments;
  if (a.empty() || a.size() > 3) return type_error("TRIM function expects 1 to 3 arguments");
  // Writes both flags even when the word is no mode; an unknown word sets both to true, so the
  // caller gets two-sided trimming. The return value tells whether the word was a real mode, in
  // any letter case.
  auto mode_of = [](const std::string& m, bool& lead, bool& trail) {
    const auto u = unicode_upper(m);
    lead = u != "TRAILING";
    trail = u != "LEADING";
    return u == "BOTH" || u == "LEADING" || u == "TRAILING";
  };
  if (a.size() == 1) {
    if (a[0].is_null()) return Value::null();
    // This form drops all Unicode white space, such as the no-break space, while the mode form
    // below drops just space, tab, line feed and carriage return.
    return Value::string(trim_ends(trim_text(a[0]), true, true, [](std::string_view ch) { return u_isUWhiteSpace(code_point(ch)) != 0; }));
  }
  if (a.size() == 2) {
    bool lead = true, trail = true;
    // The mode is tried first, so a first argument that spells BOTH, LEADING or TRAILING is taken
    // as the mode and not as the text to trim.
    if (a[0].kind() == Value::Kind::String && mode_of(a[0].as_string(), lead, trail)) {
      if (a[1].is_null()) return Value::null();
      return Value::string(trim_ends(trim_text(a[1]), lead, trail, [](std::string_view ch) {
        return ch == " " || ch == "\t" || ch == "\n" || ch == "\r";
      }));
    }
    if (a[0].is_null()) return Value::null();
    std::string drop = " ";
    // Just the first character of the second argument counts: TRIM('xxayy', 'xy') drops "x" and
    // gives "ayy". An empty or non-string second argument leaves the space as the character to
    // drop.
    if (a[1].kind() == Value::Kind::String && !a[1].as_string().empty()) drop = std::string(characters(a[1].as_string())[0]);
    return Value::string(trim_ends(trim_text(a[0]), true, true, [&](std::string_view ch) { return ch == drop; }));
  }
  if (a[2].is_null()) return Value::null();
  bool lead = true, trail = true;
  // A mode that is not a string, null included, leaves both flags true, so it trims both ends like
  // an unknown word does.
  if (a[0].kind() == Value::Kind::String && !mode_of(a[0].as_string(), lead, trail)) lead = trail = true;
  // Must stay a named variable: set_chars holds views into it, and a temporary would be gone
  // before trim_ends calls the predicate.
  const std::string set = trim_text(a[1]);
  auto set_chars = characters(set);
  return Value::string(trim_ends(trim_text(a[2]), lead, trail, [&](std::string_view ch) {
    return std::find(set_chars.begin(), set_chars.end(), ch) != set_chars.end();
  }));
}

}  // namespace

std::optional<double> parse_double(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::string_view body = s;
  // std::from_chars does not accept a leading plus sign, so it is removed first.
  if (body.front() == '+') body.remove_prefix(1);
  double d = 0;
  auto r = std::from_chars(body.data(), body.data() + body.size(), d);
  // The whole text has to be used up, so "12abc" and "12 " are refused, as is a number outside the
  // range of double. Leading spaces fail too, since from_chars skips none.
  if (r.ec != std::errc() || r.ptr != body.data() + body.size() || body.empty()) return std::nullopt;
  return d;
}

namespace {

// Checks the single argument and stores it in x. The null it returns only signals success and is
// not a result; a null argument is an error here, unlike in the text functions.
FunctionResult numeric_arg(const FunctionContext& c, std::string_view name, double& x) {
  if (c.arguments.size() != 1) return count_error(1, c.arguments.size());
  if (c.arguments[0].kind() != Value::Kind::Number)
    return type_error(fmt::format("{} requires a numeric argument, got {}", name, kind_name(c.arguments[0])));
  x = c.arguments[0].as_number();
  return Value::null();
}

// Generates a one-argument function. The check statement runs after x is set and before expr is
// evaluated, so it can return an error of its own; NAME appears in the type error.
#define ZZ_UNARY_MATH(fn_name, NAME, expr, check)              \
  FunctionResult fn_name(const FunctionContext& c) {           \
    double x = 0;                                              \
    if (auto r = numeric_arg(c, NAME, x); !r) return r;        \
    check;                                                     \
    return Value::number(expr);                                \
  }

// The last macro argument is the check, with {} for functions that need none. SQRT, LOG and LOG10
// use it to refuse inputs for which the C++ function would give NaN or minus infinity, and EXP to
// refuse an infinite result.
ZZ_UNARY_MATH(abs_fn, "ABS", std::fabs(x), {})
ZZ_UNARY_MATH(ceil_fn, "CEIL", std::ceil(x), {})
ZZ_UNARY_MATH(floor_fn, "FLOOR", std::floor(x), {})
ZZ_UNARY_MATH(sqrt_fn, "SQRT", std::sqrt(x), if (x < 0) return exec_error("SQRT of negative number is undefined"))
ZZ_UNARY_MATH(log_fn, "LOG", std::log(x), if (x <= 0) return exec_error("LOG of zero or negative number is undefined"))
ZZ_UNARY_MATH(log10_fn, "LOG10", std::log10(x), if (x <= 0) return exec_error("LOG10 of zero or negative number is undefined"))
ZZ_UNARY_MATH(exp_fn, "EXP", std::exp(x),
              if (std::isinf(std::exp(x)) && std::exp(x) > 0) return exec_error(fmt::format("EXP({}) results in overflow", format_number(x))))
ZZ_UNARY_MATH(sin_fn, "SIN", std::sin(x), {})
ZZ_UNARY_MATH(cos_fn, "COS", std::cos(x), {})
ZZ_UNARY_MATH(tan_fn, "TAN", std::tan(x), {})
ZZ_UNARY_MATH(sign_fn, "SIGN", (x > 0 ? 1.0 : x < 0 ? -1.0 : 0.0), {})
#undef ZZ_UNARY_MATH

FunctionResult pi_fn(const FunctionContext& c) {
  if (!c.arguments.empty()) return count_error(0, c.arguments.size());
  return Value::number(std::numbers::pi);
}

FunctionResult mod_fn(const FunctionContext& c) {
  if (c.arguments.size() != 2) return count_error(2, c.arguments.size());
  if (c.arguments[0].kind() != Value::Kind::Number) return type_error(fmt::format("MOD dividend must be numeric, got {}", kind_name(c.arguments[0])));
  if (c.arguments[1].kind() != Value::Kind::Number) return type_error(fmt::format("MOD divisor must be numeric, got {}", kind_name(c.arguments[1])));
  // fmod with a zero divisor gives NaN, so it is refused first; the comparison also matches -0.0.
  if (c.arguments[1].as_number() == 0) return exec_error("MOD by zero is undefined");
  // The result takes the sign of the dividend: MOD(-7, 3) is -1, not 2.
  return Value::number(std::fmod(c.arguments[0].as_number(), c.arguments[1].as_number()));
}

FunctionResult power_fn(const FunctionContext& c) {
  if (c.arguments.size() != 2) return count_error(2, c.arguments.size());
  if (c.arguments[0].kind() != Value::Kind::Number) return type_error(fmt::format("POWER base must be numeric, got {}", kind_name(c.arguments[0])));
  if (c.arguments[1].kind() != Value::Kind::Number) return type_error(fmt::format("POWER exponent must be numeric, got {}", kind_name(c.arguments[1])));
  const double b = c.arguments[0].as_number(), e = c.arguments[1].as_number();
  const double r = std::pow(b, e);
  // Covers both a result too large for a double and undefined cases: 0 to the power -1 is
  // infinite, and -8 to the power 0.5 is NaN.
  if (!std::isfinite(r)) return exec_error(fmt::format("POWER({}, {}) results in invalid value", format_number(b), format_number(e)));
  return Value::number(r);
}

FunctionResult round_fn(const FunctionContext& c) {
  if (c.arguments.empty() || c.arguments.size() > 2) return type_error("ROUND function expects 1 or 2 arguments");
  double x = 0;
  const Value& a = c.arguments[0];
  if (a.kind() == Value::Kind::Number) x = a.as_number();
  else if (a.kind() == Value::Kind::String) {
    // ROUND is the one numeric function here that takes text, and the text has to be a number from
    // end to end.
    auto d = parse_double(a.as_string());
    if (!d) return type_error(fmt::format("Cannot convert '{}' to number", a.as_string()));
    x = *d;
  } else if (a.is_null()) return Value::null();
  else return type_error("ROUND argument must be a number or convertible to number");
  int32_t places = 0;
  if (c.arguments.size() == 2) {
    if (c.arguments[1].kind() != Value::Kind::Number) return type_error("ROUND decimal places argument must be a number");
    places = saturating_i32(c.arguments[1].as_number());
  }
  // Returns before scaling because a very large places value makes m infinite, and zero times
  // infinity is NaN. It also turns -0.0 into 0.
  if (x == 0) return Value::number(0.0);
  const double m = std::pow(10.0, places);
  // Halves move away from zero: 2.5 gives floor(3.0) = 3, and -2.5 gives -floor(0.5 + 2.5) = -3.
  // Negative places round to the left of the decimal point: 1234 with -2 scales to 12.34, becomes
  // 12 and ends at about 1200.
  return Value::number(x >= 0 ? std::floor(x * m + 0.5) / m : -std::floor(0.5 - x * m) / m);
}

}  // namespace

Registrations string_and_math_functions() {
  // Shared by two keys, so CEILING and CEIL reach the same object, which carries the name CEIL;
  // power serves POW and POWER likewise.
  auto ceil = make_fn("CEIL", "Returns the smallest integer greater than or equal to the given number", 1, "Number", ceil_fn, false);
  auto power = make_fn("POWER", "Returns base raised to the power of exponent", 2, "Number", power_fn, false);
  // The key is what the registry looks up. The number is the fewest arguments accepted: SUBSTRING
  // says 2 and ROUND and TRIM say 1 although they take more, and each function checks the real
  // count itself.
  return {
      {"UPPER", make_fn("UPPER", "Converts string values to uppercase", 1, "String", upper_fn, false)},
      {"LOWER", make_fn("LOWER", "Converts string values to lowercase", 1, "String", lower_fn, false)},
      {"ROUND", make_fn("ROUND", "Rounds a number to specified decimal places", 1, "Number", round_fn)},
      {"TRIM", make_fn("TRIM", "Removes leading and/or trailing characters from a string", 1, "String", trim_fn, false)},
      {"SUBSTRING", make_fn("SUBSTRING", "Extracts a substring from a string starting at a position with optional length", 2, "String", substring_fn, false)},
      {"REPLACE", make_fn("REPLACE", "Replaces all occurrences of a substring with another substring", 3, "String", replace_fn, false)},
      {"REVERSE", make_fn("REVERSE", "Reverses the characters in a string", 1, "String", reverse_fn, false)},
      {"ABS", make_fn("ABS", "Returns the absolute value of a number", 1, "Number", abs_fn, false)},
      {"CEIL", ceil},
      {"CEILING", ceil},
      {"FLOOR", make_fn("FLOOR", "Returns the largest integer less than or equal to the given number", 1, "Number", floor_fn, false)},
      {"SQRT", make_fn("SQRT", "Returns the square root of a number", 1, "Number", sqrt_fn, false)},
      {"POWER", power},
      {"POW", power},
      {"LOG", make_fn("LOG", "Returns the natural logarithm of a number", 1, "Number", log_fn, false)},
      {"LOG10", make_fn("LOG10", "Returns the base-10 logarithm of a number", 1, "Number", log10_fn, false)},
      {"EXP", make_fn("EXP", "Returns e raised to the power of the given number", 1, "Number", exp_fn, false)},
      {"SIN", make_fn("SIN", "Returns the sine of a number (in radians)", 1, "Number", sin_fn, false)},
      {"COS", make_fn("COS", "Returns the cosine of a number (in radians)", 1, "Number", cos_fn, false)},
      {"TAN", make_fn("TAN", "Returns the tangent of a number (in radians)", 1, "Number", tan_fn, false)},
      {"PI", make_fn("PI", "Returns the mathematical constant π (pi)", 0, "Number", pi_fn, false)},
      {"SIGN", make_fn("SIGN", "Returns -1 for negative numbers, 0 for zero, 1 for positive numbers", 1, "Number", sign_fn, false)},
      {"MOD", make_fn("MOD", "Returns the remainder after division of the first argument by the second", 2, "Number", mod_fn, false)},
  };
}

}  // namespace zazazizid::functions
