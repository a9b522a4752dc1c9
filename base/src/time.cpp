/*
 * Converts between nanosecond instants and RFC 3339 text using integer arithmetic on the proleptic
 * Gregorian calendar. Two inverse helpers map a civil date to a day count from 1970-01-01 and
 * back; the formatter and the parser each rest on one of them. Text carries local time plus an
 * offset, so formatting adds the offset and parsing subtracts it. Nothing here keeps state between
 * calls.
 */
#include "base/time.hpp"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fmt/core.h>

namespace base {

int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
  // January and February count as months 10 and 11 of the previous year, which puts the leap day
  // last. For 1970-01-01, y becomes 1969, era 4, yoe 369, doy 306 and doe 135080, so the result is
  // 584388 + 135080 - 719468 = 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

CivilDate civil_from_days(int64_t z) {
  z += 719468;
  // Division truncates toward zero, so negative values are shifted first to round down; this keeps
  // doe within 0 to 146096.
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  CivilDate c;
  c.day = doy - (153 * mp + 2) / 5 + 1;
  c.month = mp < 10 ? mp + 3 : mp - 9;
  c.year = static_cast<int64_t>(yoe) + era * 400 + (c.month <= 2);
  return c;
}

std::string format_rfc3339(SysTime t, int offset_minutes) {
  using namespace std::chrono;
  const int64_t ns_total = t.time_since_epoch().count() + int64_t{offset_minutes} * 60'000'000'000LL;
  int64_t secs = ns_total / 1'000'000'000LL;
  int64_t nanos = ns_total % 1'000'000'000LL;
  // Instants before 1970 leave a negative remainder, so a second is borrowed. One nanosecond
  // before the epoch becomes second -1 with 999999999 nanos, and the day step below borrows
  // likewise to give 1969-12-31T23:59:59.999999999.
  if (nanos < 0) {
    nanos += 1'000'000'000LL;
    secs -= 1;
  }
  int64_t days = secs / 86400;
  int64_t rem = secs % 86400;
  if (rem < 0) {
    rem += 86400;
    days -= 1;
  }
  const CivilDate c = civil_from_days(days);
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", c.year, c.month, c.day, rem / 3600, (rem / 60) % 60, rem % 60);
  if (nanos != 0) {
    // The shortest of 3, 6 or 9 digits that loses nothing is chosen: 1500000 ns prints as
    // ".001500".
    if (nanos % 1'000'000 == 0)
      out += fmt::format(".{:03}", nanos / 1'000'000);
    else if (nanos % 1'000 == 0)
      out += fmt::format(".{:06}", nanos / 1'000);
    else
      out += fmt::format(".{:09}", nanos);
  }
  // The sign is printed apart from the magnitude, so -30 gives "-00:30"; dividing the signed value
  // would lose it.
  const int off = offset_minutes < 0 ? -offset_minutes : offset_minutes;
  out += fmt::format("{}{:02}:{:02}", offset_minutes < 0 ? '-' : '+', off / 60, off % 60);
  return out;
}

std::string rfc3339_now() {
  return format_rfc3339(std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()));
}

std::optional<ParsedTime> parse_rfc3339(std::string_view s, Rfc3339Form form) {
  const bool strict = form == Rfc3339Form::strict;
  auto digits = [&](size_t pos, size_t n, int& out) {
    if (pos + n > s.size()) return false;
    int v = 0;
    for (size_t i = pos; i < pos + n; ++i) {
      if (s[i] < '0' || s[i] > '9') return false;
      v = v * 10 + (s[i] - '0');
    }
    out = v;
    return true;
  };
  int y, mo, d, h, mi, se;
  // The length test must precede the fixed-index reads here and in the next two checks.
  if (!digits(0, 4, y) || s.size() < 19 || s[4] != '-' || !digits(5, 2, mo) || s[7] != '-' || !digits(8, 2, d)) return std::nullopt;
  if (s[10] != 'T' && (strict || (s[10] != 't' && s[10] != ' '))) return std::nullopt;
  if (!digits(11, 2, h) || s[13] != ':' || !digits(14, 2, mi) || s[16] != ':' || !digits(17, 2, se)) return std::nullopt;
  if (mo < 1 || mo > 12 || d < 1 || h > 23 || mi > 59 || se > 60) return std::nullopt;
  static constexpr int mdays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  if (d > mdays[mo - 1] + (mo == 2 && leap ? 1 : 0)) return std::nullopt;
  size_t pos = 19;
  int64_t nanos = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    size_t start = pos;
    int64_t scale = 100'000'000;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      // Digits past the ninth are consumed but dropped, so the fraction is truncated, not rounded.
      if (scale > 0) {
        nanos += (s[pos] - '0') * scale;
        scale /= 10;
      }
      ++pos;
    }
    if (pos == start) return std::nullopt;
  }
  if (pos >= s.size()) return std::nullopt;
  int offset = 0;
  if (s[pos] == 'Z' || (!strict && s[pos] == 'z')) {
    ++pos;
  } else if (s[pos] == '+' || s[pos] == '-') {
    int oh, om;
    if (!digits(pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' || !digits(pos + 4, 2, om)) return std::nullopt;
    if (oh > 23 || om > 59) return std::nullopt;
    offset = (oh * 60 + om) * (s[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return std::nullopt;
  }
  if (pos != s.size()) return std::nullopt;
  const int64_t days = days_from_civil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d));
  // A leap second 60 folds into 59, keeping its fraction.
  const int64_t secs = days * 86400 + h * 3600 + mi * 60 + std::min(se, 59) - int64_t{offset} * 60;
  ParsedTime out;
  out.instant = SysTime(std::chrono::nanoseconds(secs * 1'000'000'000LL + nanos));
  out.offset_minutes = offset;
  return out;
}

}  // namespace base
