// Zones: reading a zone text, attaching a zone to an instant (the instant never changes, only its
// wall-clock reading), reading a date-time's zone parts and describing a zone.
#include <date/tz.h>
#include <fmt/core.h>

#include <array>
#include <cctype>
#include <chrono>

#include "families.hpp"
#include "zazazizid/functions/temporal.hpp"

namespace zazazizid::functions {
namespace {

// locate_zone throws for a name the database lacks; null lets callers try another reading of the
// text. The zone belongs to the database, so callers must not delete it.
const date::time_zone* locate_zone_or_null(std::string_view name) {
  try {
    return date::locate_zone(name);
  } catch (const std::exception&) {
    return nullptr;
  }
}

// Keys must be upper case, since parse_timezone compares them with upper-cased text. Winter and
// summer names lead to the same region, whose rules then pick the offset: a January instant
// attached to EDT reads as -05:00.
constexpr std::pair<std::string_view, std::string_view> kAbbreviations[] = {
    {"UTC", "UTC"}, {"GMT", "UTC"}, {"EST", "America/New_York"}, {"EDT", "America/New_York"},
    {"CST", "America/Chicago"}, {"CDT", "America/Chicago"}, {"MST", "America/Denver"}, {"MDT", "America/Denver"},
    {"PST", "America/Los_Angeles"}, {"PDT", "America/Los_Angeles"}, {"BST", "Europe/London"}, {"CET", "Europe/Paris"},
    {"CEST", "Europe/Paris"}, {"JST", "Asia/Tokyo"}, {"IST", "Asia/Kolkata"}, {"AEST", "Australia/Sydney"},
    {"AEDT", "Australia/Sydney"},
};

std::optional<int> decimal(std::string_view s) {
  if (s.empty()) return std::nullopt;
  for (char c : s)
    if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
  while (s.size() > 1 && s.front() == '0') s.remove_prefix(1);
  // Tested after leading zeros are gone, so 0000000005 still reads as 5. Nine digits reach at most
  // 999999999, which keeps the sum below from overflowing.
  if (s.size() > 9) return std::nullopt;
  int v = 0;
  for (char c : s) v = v * 10 + (c - '0');
  return v;
}

// Reads a signed offset as seconds east of UTC, from forms such as +5:30 or +0530. Without a colon
// exactly four digits are needed, so +05 and +530 leave hours and minutes unset and are refused.
// -05:30 becomes -(5 * 3600 + 30 * 60) = -19800.
std::optional<int32_t> fixed_offset(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  if (text.size() < 3 || (text[0] != '+' && text[0] != '-')) return std::nullopt;
  const std::string_view rest = text.substr(1);
  std::optional<int> h, m;
  if (auto colon = rest.find(':'); colon != std::string_view::npos) {
    if (rest.find(':', colon + 1) != std::string_view::npos) return std::nullopt;
    h = decimal(rest.substr(0, colon));
    m = decimal(rest.substr(colon + 1));
  } else if (rest.size() == 4) {
    h = decimal(rest.substr(0, 2));
    m = decimal(rest.substr(2));
  }
  if (!h || !m || *h >= 24 || *m >= 60) return std::nullopt;
  return (text[0] == '-' ? -1 : 1) * (*h * 3600 + *m * 60);
}

bool is_datetime(const Value& v) { return instant_of(v).has_value(); }

// The datetime test must come first, as the optional is dereferenced right after it. The caller
// supplies the message because the datetime's position differs between functions.
FunctionResult attach(const Value& date, const TimezoneType& zone, std::string_view not_datetime) {
  if (!is_datetime(date)) return type_error(std::string(not_datetime));
  return zone.convert_from_utc(*instant_of(date));
}

std::expected<TimezoneType, FunctionError> zone_arg(const Value& v, std::string_view not_string) {
  if (v.kind() != Value::Kind::String) return std::unexpected(FunctionError::argument_type(std::string(not_string)));
  auto z = parse_timezone(v.as_string());
  if (!z) return std::unexpected(FunctionError::argument_type(z.error()));
  return *z;
}

// Takes the zone before the datetime, the reverse of at_time_zone_fn. The zone is resolved first,
// so when both are wrong its error is the one reported.
FunctionResult timezone_fn(const FunctionContext& c) {
  if (c.arguments.size() != 2) return count_error(2, c.arguments.size());
  auto z = zone_arg(c.arguments[0], "Timezone must be a string");
  if (!z) return std::unexpected(z.error());
  return attach(c.arguments[1], *z, "Second argument must be a datetime");
}

FunctionResult at_time_zone_fn(const FunctionContext& c) {
  if (c.arguments.size() != 2) return count_error(2, c.arguments.size());
  auto z = zone_arg(c.arguments[1], "Timezone must be a string");
  if (!z) return std::unexpected(z.error());
  return attach(c.arguments[0], *z, "First argument must be a datetime");
}

// The source zone must parse but has no part in the result: the value already holds an instant, so
// only the target zone is attached.
FunctionResult convert_tz_fn(const FunctionContext& c) {
  if (c.arguments.size() != 3) return count_error(3, c.arguments.size());
  if (c.arguments[1].kind() != Value::Kind::String) return type_error("From timezone must be a string");
  if (c.arguments[2].kind() != Value::Kind::String) return type_error("To timezone must be a string");
  auto from = parse_timezone(c.arguments[1].as_string());
  if (!from) return type_error(fmt::format("Invalid from timezone: {}", from.error()));
  auto to = parse_timezone(c.arguments[2].as_string());
  if (!to) return type_error(fmt::format("Invalid to timezone: {}", to.error()));
  return attach(c.arguments[0], *to, "First argument must be a datetime");
}

// TIMEZONE gives text and fails when the value has no zone information, while the hour and minute
// units give numbers and treat a datetime of a kind without a zone as offset 0.
FunctionResult extract_timezone_fn(const FunctionContext& c) {
  if (c.arguments.size() != 2) return count_error(2, c.arguments.size());
  if (c.arguments[0].kind() != Value::Kind::String) return type_error("Extract unit must be a string");
  const std::string unit = unicode_upper(c.arguments[0].as_string());
  const Value& d = c.arguments[1];
  if (unit == "TIMEZONE") {
    auto info = d.get_timezone_info();
    if (!info) return type_error("Datetime has no timezone information");
    return Value::string(*info);
  }
  if (unit != "TIMEZONE_HOUR" && unit != "TIMEZONE_MINUTE")
    return std::unexpected(FunctionError::unsupported(fmt::format("Timezone extract unit: {}", unit)));
  if (!is_datetime(d)) return type_error("Argument must be a datetime");
  int32_t off = 0;
  if (d.kind() == Value::Kind::DateTimeWithFixedOffset) off = d.as_fixed().offset_seconds;
  if (d.kind() == Value::Kind::DateTimeWithNamedTz) {
    // A named zone's offset depends on the date, so it is looked up at the value's own instant:
    // New York gives -18000 in January and -14400 in July.
    auto o = zone_offset_at(d.as_named().zone, d.as_named().instant);
    if (!o) return type_error("Invalid timezone name");
    off = *o;
  }
  // The hour is the whole offset as a fraction and the minute is the remainder, both signed: 19800
  // gives 5.5 and 30, -12600 gives -3.5 and -30.
  if (unit == "TIMEZONE_HOUR") return Value::number(off / 3600.0);
  return Value::number((off % 3600) / 60);
}

FunctionResult zone_name_fn(const FunctionContext& c) {
  if (c.arguments.size() != 1) return count_error(1, c.arguments.size());
  auto z = zone_arg(c.arguments[0], "Timezone argument must be a string");
  if (!z) return std::unexpected(z.error());
  return Value::string(z->name());
}

// The offset is that of the moment of the call, so a zone with summer time gives different text
// over the year.
FunctionResult zone_offset_fn(const FunctionContext& c) {
  if (c.arguments.size() != 1) return count_error(1, c.arguments.size());
  auto z = zone_arg(c.arguments[0], "Timezone argument must be a string");
  if (!z) return std::unexpected(z.error());
  const auto now = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  return Value::string(offset_text(z->offset_at(now)));
}

FunctionResult zone_abbreviation_fn(const FunctionContext& c) {
  if (c.arguments.size() != 1) return count_error(1, c.arguments.size());
  auto z = zone_arg(c.arguments[0], "Timezone argument must be a string");
  if (!z) return std::unexpected(z.error());
  if (z->kind == TimezoneType::Kind::Fixed) return Value::string(z->name());
  static constexpr std::pair<std::string_view, std::string_view> kShort[] = {
      {"UTC", "UTC"}, {"America/New_York", "EST/EDT"}, {"America/Chicago", "CST/CDT"}, {"America/Denver", "MST/MDT"},
      {"America/Los_Angeles", "PST/PDT"}, {"Europe/London", "GMT/BST"}, {"Europe/Paris", "CET/CEST"},
      {"Asia/Tokyo", "JST"}, {"Asia/Kolkata", "IST"}, {"Asia/Shanghai", "CST"}};
  // The match is on the resolved name: PST has by now become America/Los_Angeles and gives
  // PST/PDT, both names because there is no date to choose by.
  for (const auto& [name, abbr] : kShort)
    if (z->zone_name == name) return Value::string(std::string(abbr));
  // Other zones fall back to the part after the last slash, so Europe/Berlin gives Berlin.
  const auto slash = z->zone_name.rfind('/');
  return Value::string(slash == std::string::npos ? z->zone_name : z->zone_name.substr(slash + 1));
}

}  // namespace

// The sign is written apart because the hour alone would lose it: -1800 has zero hours and must
// read -00:30. Seconds beyond the whole minute are dropped.
std::string offset_text(int32_t seconds) {
  const int32_t a = seconds < 0 ? -seconds : seconds;
  return fmt::format("{}{:02}:{:02}", seconds < 0 ? '-' : '+', a / 3600, (a % 3600) / 60);
}

std::optional<std::string> zone_database_name(std::string_view name) {
  const auto* z = locate_zone_or_null(name);
  return z ? std::optional<std::string>(std::string(z->name())) : std::nullopt;
}

// Empty for an unknown name. floor rounds towards the past even before 1970, so an instant a
// fraction of a second ahead of a clock change still gets the earlier offset.
std::optional<int32_t> zone_offset_at(std::string_view name, Instant utc) {
  const auto* z = locate_zone_or_null(name);
  if (!z) return std::nullopt;
  return static_cast<int32_t>(z->get_info(std::chrono::floor<std::chrono::seconds>(utc)).offset.count());
}

Value TimezoneType::convert_from_utc(Instant utc) const {
  if (kind == Kind::Fixed) return Value::date_time_fixed(utc, offset_seconds);
  return Value::date_time_named(zone_name, utc);
}

std::string TimezoneType::name() const { return kind == Kind::Fixed ? offset_text(offset_seconds) : zone_name; }

// A name the database lacks gives offset 0. parse_timezone stores only names it has just found
// there, so zones it returns don't depend on this fallback.
int32_t TimezoneType::offset_at(Instant utc) const {
  if (kind == Kind::Fixed) return offset_seconds;
  return zone_offset_at(zone_name, utc).value_or(0);
}

// Tries the zone database, then the abbreviations, then a numeric offset; the first that fits
// wins, so an abbreviation that is itself a database name is not looked up in the table. The
// stored name is the one the database reports, which may differ from the text for an alias.
std::expected<TimezoneType, std::string> parse_timezone(std::string_view text) {
  if (const auto* z = locate_zone_or_null(text)) return TimezoneType{TimezoneType::Kind::Named, std::string(z->name()), 0};
  const std::string upper = unicode_upper(text);
  for (const auto& [abbr, zone] : kAbbreviations)
    if (upper == abbr)
      if (const auto* z = locate_zone_or_null(zone)) return TimezoneType{TimezoneType::Kind::Named, std::string(z->name()), 0};
  if (auto off = fixed_offset(text)) return TimezoneType{TimezoneType::Kind::Fixed, {}, *off};
  return std::unexpected(fmt::format("Invalid timezone: {}", text));
}

// The argument counts given here must agree with those in the bodies, which test arguments.size()
// themselves.
Registrations timezone_functions() {
  auto f = [](std::string_view n, std::string_view d, size_t k, std::string_view r, Body b) { return make_fn(n, d, k, r, b, false); };
  return {
      {"AT_TIME_ZONE", f("AT_TIME_ZONE", "Convert datetime to specified timezone", 2, "DateTime", at_time_zone_fn)},
      {"CONVERT_TZ", f("CONVERT_TZ", "Convert datetime from one timezone to another", 3, "DateTime", convert_tz_fn)},
      {"TIMEZONE", f("TIMEZONE", "Convert datetime to specified timezone (alternative syntax)", 2, "DateTime", timezone_fn)},
      {"EXTRACT_TIMEZONE", f("EXTRACT_TIMEZONE", "Extract timezone components from datetime values", 2, "Number or String", extract_timezone_fn)},
      {"GET_TIMEZONE_NAME", f("GET_TIMEZONE_NAME", "Get the full timezone name from a timezone identifier or offset", 1, "String", zone_name_fn)},
      {"GET_TIMEZONE_ABBREVIATION", f("GET_TIMEZONE_ABBREVIATION", "Get the timezone abbreviation from a timezone identifier", 1, "String", zone_abbreviation_fn)},
      {"GET_TIMEZONE_OFFSET", f("GET_TIMEZONE_OFFSET", "Get the timezone offset in standard format (+05:30) from a timezone identifier or abbreviation", 1, "String", zone_offset_fn)},
  };
}

}  // namespace zazazizid::functions
