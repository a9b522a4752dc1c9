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
    if (s.find('.') == std::string::npos) s += ".0";
    return s;
  }
  std::string mant = s.substr(0, e);
  std::string exp = s.substr(e + 1);
  bool neg = false;
  if (!exp.empty() && (exp[0] == '+' || exp[0] == '-')) {
    neg = exp[0] == '-';
    exp.erase(0, 1);
  }
  while (exp.size() > 1 && exp[0] == '0') exp.erase(0, 1);
  return mant + "e" + (neg ? "-" : "") + exp;
}

}  // namespace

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

void JsonWriter::append_string(std::string& out, std::string_view s) {
  static constexpr char hex[] = "0123456789abcdef";
  out.push_back('"');
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  size_t i = 0;
  while (i < n) {
    const unsigned char c = p[i];
    if (c >= 0x20 && c != '"' && c != '\\' && c < 0x80) {
      size_t j = i + 1;
      while (j < n && p[j] >= 0x20 && p[j] != '"' && p[j] != '\\' && p[j] < 0x80) ++j;
      out.append(s.data() + i, j - i);
      i = j;
      continue;
    }
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default:
          out += "\\u00";
          out.push_back(hex[c >> 4]);
          out.push_back(hex[c & 15]);
      }
      ++i;
      continue;
    }
    // A multi-byte character: copied when well formed, else one U+FFFD for the bad byte.
    size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) len = 2;
    else if (c >= 0xE0 && c <= 0xEF) { len = 3; if (c == 0xE0) lo = 0xA0; if (c == 0xED) hi = 0x9F; }
    else if (c >= 0xF0 && c <= 0xF4) { len = 4; if (c == 0xF0) lo = 0x90; if (c == 0xF4) hi = 0x8F; }
    bool ok = len > 0 && i + len <= n;
    for (size_t k = 1; ok && k < len; ++k) {
      const unsigned char d = p[i + k];
      ok = d >= (k == 1 ? lo : 0x80) && d <= (k == 1 ? hi : 0xBF);
    }
    if (ok) {
      out.append(s.data() + i, len);
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  out.push_back('"');
}

}  // namespace kivo::inference::detail
