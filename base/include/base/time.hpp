#pragma once
// RFC 3339 time text in the forms the system stores: a numeric offset (never the letter Z) and
// 0, 3, 6 or 9 fraction digits, as few as keep every non-zero digit.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace base {

using SysTime = std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds>;

// `offset_minutes` is the zone's offset from UTC at that instant (0 for UTC, giving "+00:00").
std::string format_rfc3339(SysTime t, int offset_minutes = 0);

// The current UTC time, as format_rfc3339 writes it.
std::string rfc3339_now();

// Parses an RFC 3339 date-time ("T" or "t" or a blank between date and time, "Z" or a numeric
// offset). Returns the instant and the offset it was written with. The strict form takes only the
// internet date-time as most readers write it: an upper-case "T", an upper-case "Z" or +hh:mm/-hh:mm,
// with or without a fraction of a second.
struct ParsedTime {
  SysTime instant;
  int offset_minutes = 0;
};
enum class Rfc3339Form { lenient, strict };
std::optional<ParsedTime> parse_rfc3339(std::string_view text, Rfc3339Form form = Rfc3339Form::lenient);

// Proleptic Gregorian calendar arithmetic (Howard Hinnant's algorithms), valid for any year an
// int64_t day count reaches: days since 1970-01-01 of a date, and the date of such a day count.
struct CivilDate {
  int64_t year;
  unsigned month;  // 1..12
  unsigned day;    // 1..31
};
int64_t days_from_civil(int64_t year, unsigned month, unsigned day);
CivilDate civil_from_days(int64_t days);

}  // namespace base
