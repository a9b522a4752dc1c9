#pragma once
// Date-time text reading and time zones, shared by the temporal and zone functions and by
// expression evaluation. Named zones come from the system's IANA database, looked up by exact name.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "zazazizid/storage/value.hpp"

namespace zazazizid::functions {

// RFC 3339 (T, t or space; Z or an offset), then YYYY-MM-DDTHH:MM:SS with an offset written with
// or without a colon (fraction allowed), then the same without any zone (read as UTC). Fails with
// "Unable to parse datetime '{}' - expected ISO 8601 format".
std::expected<Instant, std::string> parse_iso_datetime(std::string_view text);

// A zone attached to an instant: a database zone or a fixed offset east of UTC.
struct TimezoneType {
  enum class Kind : uint8_t { Named, Fixed };
  Kind kind = Kind::Fixed;
  std::string zone_name;  // Named: the database's name
  int32_t offset_seconds = 0;  // Fixed

  // The same instant seen in this zone.
  Value convert_from_utc(Instant utc) const;
  // Named: the database name; Fixed: the offset text.
  std::string name() const;
  // The total offset (daylight saving included) at an instant.
  int32_t offset_at(Instant utc) const;
};

// Exact database name, then the common abbreviations, then a fixed offset (+HH:MM, +H:MM,
// +HHMM). Fails with "Invalid timezone: {}".
std::expected<TimezoneType, std::string> parse_timezone(std::string_view text);

// A zone by exact database name: its canonical name, and its offset at an instant.
std::optional<std::string> zone_database_name(std::string_view name);
std::optional<int32_t> zone_offset_at(std::string_view name, Instant utc);

// Sign, two-digit hours, colon, two-digit minutes ("+05:30"); seconds are not shown.
std::string offset_text(int32_t seconds);

}  // namespace zazazizid::functions
