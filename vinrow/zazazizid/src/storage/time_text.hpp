#pragma once
// Calendar arithmetic and the date-time texts of values (display patterns and RFC 3339).
#include <cstdint>
#include <string>
#include <string_view>

#include "zazazizid/storage/encoding.hpp"
#include "zazazizid/storage/value.hpp"

namespace zazazizid::detail {

struct Civil {
  int64_t year;
  unsigned month, day, hour, minute, second;
  uint32_t nanos;
};

// Whole seconds since the epoch (floor) and the nanoseconds within that second.
void split_instant(Instant t, int64_t& secs, uint32_t& nanos);
Civil to_civil(Instant utc, int64_t offset_seconds);
// "%Y-%m-%d %H:%M:%S"
std::string ymd_hms(const Civil& c, char sep);
// "+HH:MM" (the offset's seconds are dropped)
std::string offset_hh_mm(int32_t offset_seconds);

struct ParsedDateTime {
  Instant utc;
  int32_t offset_seconds;
};
storage::Decoded<ParsedDateTime> parse_date_time(std::string_view text);

}  // namespace zazazizid::detail
