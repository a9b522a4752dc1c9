/*
 * Writes the numbers of a JSON request body, with floats reshaped by tidy to match serde_json.
 * Each writer method calls sep() before its value and sets comma_ after it, so that the next value
 * or key gets its comma.
 */
#include "json_write.hpp"

#include <fmt/core.h>

#include <cmath>

namespace kivo::inference::detail {

namespace {

// fmt's shortest form, adjusted to the form serde_json writes: "1.0" for whole numbers,
// "1e20" and "1e-7" for exponents.
std::string tidy(std::string s) {
  const size_t e = s.find('e');
  if (e == std::string::npos) {
    // A whole number such as 7 arrives as "7" and becomes "7.0", so it still reads as a float.
    if (s.find('.') == std::string::npos) s += ".0";
    return s;
  }
  std::string mant = s.substr(0, e);
  std::string exp = s.substr(e + 1);
  bool neg = false;
  // Drops the plus sign and leading zeros of the exponent: "1e+20" becomes "1e20" and "1e-07"
  // becomes "1e-7".
  if (!exp.empty() && (exp[0] == '+' || exp[0] == '-')) {
    neg = exp[0] == '-';
    exp.erase(0, 1);
  }
  while (exp.size() > 1 && exp[0] == '0') exp.erase(0, 1);
  return mant + "e" + (neg ? "-" : "") + exp;
}

}  // namespace

// Formatted as a float, because widening 0.7f to double first would print its extra digits.
std::string format_f32(float v) { return tidy(fmt::format("{}", v)); }
std::string format_f64(double v) { return tidy(fmt::format("{}", v)); }

JsonWriter& JsonWriter::uint(uint64_t v) {
  sep();
  fmt::format_to(std::back_inserter(out_), "{}", v);
  comma_ = true;
  return *this;
}

JsonWriter& JsonWriter::sint(int64_t v) {
  sep();
  fmt::format_to(std::back_inserter(out_), "{}", v);
  comma_ = true;
  return *this;
}

JsonWriter& JsonWriter::f32(float v) {
  // Returns before sep(), because null() writes its own separator and a second comma would break
  // the JSON.
  if (!std::isfinite(v)) return null();
  sep();
  out_ += format_f32(v);
  comma_ = true;
  return *this;
}

JsonWriter& JsonWriter::f64(double v) {
  if (!std::isfinite(v)) return null();
  sep();
  out_ += format_f64(v);
  comma_ = true;
  return *this;
}

}  // namespace kivo::inference::detail
