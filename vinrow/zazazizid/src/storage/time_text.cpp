/*
 * Converts between nanosecond instants and calendar text. An instant is split into seconds and
 * nanoseconds, shifted by an offset and broken into Civil fields for formatting. Parsing returns
 * the instant together with its offset in seconds.
 */
#include "time_text.hpp"

#include <fmt/core.h>

#include "base/time.hpp"

namespace zazazizid::detail {

void split_instant(Instant t, int64_t& secs, uint32_t& nanos) {
  const int64_t ns = t.time_since_epoch().count();
  secs = ns / 1'000'000'000LL;
  int64_t rem = ns % 1'000'000'000LL;
  // Division truncates toward zero, so a negative remainder borrows a second: -1 ns becomes secs
  // -1, nanos 999999999.
  if (rem < 0) {
    rem += 1'000'000'000LL;
    secs -= 1;
  }
  nanos = static_cast<uint32_t>(rem);
}

Civil to_civil(Instant utc, int64_t offset_seconds) {
  int64_t secs;
  uint32_t nanos;
  split_instant(utc, secs, nanos);
  // Shifting before the day split lets the offset move the date.
  secs += offset_seconds;
  int64_t days = secs / 86400;
  int64_t rem = secs % 86400;
  // Keeps the time of day non-negative: -3600 becomes day -1, rem 82800, or 23:00.
  if (rem < 0) {
    rem += 86400;
    days -= 1;
  }
  Civil c{};
  const base::CivilDate date = base::civil_from_days(days);
  c.year = date.year;
  c.month = date.month;
  c.day = date.day;
  c.hour = static_cast<unsigned>(rem / 3600);
  c.minute = static_cast<unsigned>((rem / 60) % 60);
  c.second = static_cast<unsigned>(rem % 60);
  c.nanos = nanos;
  return c;
}

std::string ymd_hms(const Civil& c, char sep) {
  return fmt::format("{:04}-{:02}-{:02}{}{:02}:{:02}:{:02}", c.year, c.month, c.day, sep, c.hour, c.minute, c.second);
}

std::string offset_hh_mm(int32_t offset_seconds) {
  const int32_t a = offset_seconds < 0 ? -offset_seconds : offset_seconds;
  // The sign is printed separately because -1800 / 3600 is 0, which would lose it; the result is
  // -00:30.
  return fmt::format("{}{:02}:{:02}", offset_seconds < 0 ? '-' : '+', a / 3600, (a / 60) % 60);
}

storage::Decoded<ParsedDateTime> parse_date_time(std::string_view text) {
  // Instants are held as 64-bit nanoseconds, which covers the years 1678 to 2261; anything outside
  // is refused rather than wrapped.
  if (text.size() >= 4) {
    int y = 0;
    bool digits = true;
    for (int i = 0; i < 4; ++i) {
      if (text[i] < '0' || text[i] > '9') digits = false;
      y = y * 10 + (text[i] - '0');
    }
    // Text without four leading digits is left for the parser to judge.
    if (digits && (y < 1678 || y > 2261)) return std::unexpected(storage::DecodeError{"input is out of range"});
  }
  auto p = base::parse_rfc3339(text);
  if (!p) return std::unexpected(storage::DecodeError{"input contains invalid characters"});
  return ParsedDateTime{Instant(p->instant.time_since_epoch()), p->offset_minutes * 60};
}

}  // namespace zazazizid::detail
