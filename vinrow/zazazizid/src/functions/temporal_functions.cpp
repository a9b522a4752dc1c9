// NOW, CURRENT_DATE, CURRENT_TIME, DATETIME, DATE_ADD, DATE_SUB and EXTRACT, the duration functions
// and TIME_WINDOW, and the date-time text reader they share. Calendar arithmetic happens on the
// wall clock of the value's offset or zone; every instant is kept in UTC.
#include <date/date.h>
#include <date/iso_week.h>
#include <date/tz.h>
#include <fmt/core.h>

#include <cctype>
#include <chrono>
#include <cmath>
#include <limits>

#include "base/log.hpp"
#include "families.hpp"
#include "zazazizid/functions/temporal.hpp"

namespace zazazizid::functions {
namespace {

constexpr std::string_view kTemporalTarget = "vinrow::zazazizid::functions::temporal_functions";
using std::chrono::nanoseconds;
using std::chrono::seconds;

// Reads exactly n decimal digits at pos and fails instead of reading past the end. On failure out
// may hold a partial number, so callers must use it only after a true result.
bool digits(std::string_view s, size_t pos, size_t n, int& out) {
  if (pos + n > s.size()) return false;
  out = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

// The forms the reader accepts, as one scanner: the zone part decides which separators and
// fractions are allowed.
std::optional<Instant> scan_datetime(std::string_view s) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, se = 0;
  // The size test must come before the fixed positions are indexed: 19 characters is the length of
  // "2024-01-31T10:20:30", and the later reads of s[10], s[13] and s[16] rely on it too.
  if (!digits(s, 0, 4, y) || s.size() < 19 || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-' || !digits(s, 8, 2, d))
    return std::nullopt;
  const char sep = s[10];
  if (sep != 'T' && sep != 't' && sep != ' ') return std::nullopt;
  if (!digits(s, 11, 2, h) || s[13] != ':' || !digits(s, 14, 2, mi) || s[16] != ':' || !digits(s, 17, 2, se)) return std::nullopt;
  size_t pos = 19;
  int64_t nanos = 0;
  bool fraction = false;
  if (pos < s.size() && s[pos] == '.') {
    size_t n = 0;
    ++pos;
    while (pos < s.size() && std::isdigit(static_cast<unsigned char>(s[pos]))) {
      // Digits after the ninth are read but dropped, so the fraction is cut to nanoseconds and not
      // rounded.
      if (n < 9) nanos = nanos * 10 + (s[pos] - '0');
      ++n;
      ++pos;
    }
    if (n == 0) return std::nullopt;
    // Pads a short fraction to nine digits: ".5" leaves n = 1 and nanos = 5, and eight
    // multiplications give 500000000.
    for (size_t k = n; k < 9; ++k) nanos *= 10;
    fraction = true;
  }
  std::string_view zone = s.substr(pos);
  int offset = 0;
  bool colon_offset = false;
  if (zone.empty()) {
    // A text without a zone is read as UTC, but only in the plain form with a capital T and no
    // fraction.
    if (sep != 'T' || fraction) return std::nullopt;
  } else if (zone == "Z" || zone == "z") {
  } else if (zone[0] == '+' || zone[0] == '-') {
    int oh = 0, om = 0;
    // Accepts "+05:30" and "+0530"; an hour-only offset such as "+05" is refused.
    if (zone.size() == 6 && zone[3] == ':' && digits(zone, 1, 2, oh) && digits(zone, 4, 2, om)) colon_offset = true;
    else if (zone.size() == 5 && digits(zone, 1, 2, oh) && digits(zone, 3, 2, om)) colon_offset = false;
    else return std::nullopt;
    if (oh > 23 || om > 59) return std::nullopt;
    offset = (oh * 3600 + om * 60) * (zone[0] == '-' ? -1 : 1);
    // The colon-free offset goes only with a capital T, so "2024-01-01 00:00:00+0530" is refused
    // while the same text with "+05:30" is read.
    if (sep != 'T' && !colon_offset) return std::nullopt;
  } else {
    return std::nullopt;
  }
  const date::year_month_day ymd{date::year{y}, date::month{static_cast<unsigned>(mo)}, date::day{static_cast<unsigned>(d)}};
  // ok() knows month lengths and leap years, so 30 February is refused. A seconds value of 60 is
  // refused as well, so leap seconds cannot be written.
  if (!ymd.ok() || h > 23 || mi > 59 || se > 59) return std::nullopt;
  // The offset is subtracted to reach UTC: 00:00:00+05:30 on 1 January has offset 19800 and
  // becomes 18:30:00 on 31 December.
  const auto t = date::sys_days(ymd) + std::chrono::hours(h) + std::chrono::minutes(mi) + seconds(se) - seconds(offset);
  return Instant(std::chrono::duration_cast<nanoseconds>(t.time_since_epoch()) + nanoseconds(nanos));
}

// Wall-clock view of a date-time for calendar arithmetic.
struct Calendar {
  // Says which of the other fields counts: offset, in seconds east of UTC, for Fixed, and zone for
  // Named. The zone pointer belongs to the time zone database and is not freed here.
  enum class Kind { Utc, Fixed, Named } kind = Kind::Utc;
  int32_t offset = 0;
  const date::time_zone* zone = nullptr;
};

using LocalNs = date::local_time<nanoseconds>;

// Gives the wall-clock reading of t. It is held in a local_time type, so it cannot be mixed with
// an instant by accident, and from_local is the way back.
LocalNs to_local(const Calendar& c, Instant t) {
  switch (c.kind) {
    case Calendar::Kind::Named: return c.zone->to_local(t);
    case Calendar::Kind::Fixed: return LocalNs(t.time_since_epoch() + seconds(c.offset));
    case Calendar::Kind::Utc: break;
  }
  return LocalNs(t.time_since_epoch());
}

// The instant of a wall-clock time; nothing when the zone skips it or shows it twice.
std::optional<Instant> from_local(const Calendar& c, LocalNs l) {
  switch (c.kind) {
    case Calendar::Kind::Named: {
      auto info = c.zone->get_info(date::floor<seconds>(l));
      // Only a unique result has one offset to subtract. A wall-clock time inside a spring-forward
      // gap has no instant, and one in the repeated autumn hour has two, so neither is guessed at.
      if (info.result != date::local_info::unique) return std::nullopt;
      return Instant(l.time_since_epoch() - info.first.offset);
    }
    case Calendar::Kind::Fixed: return Instant(l.time_since_epoch() - seconds(c.offset));
    case Calendar::Kind::Utc: break;
  }
  return Instant(l.time_since_epoch());
}

// Date-times are nanosecond instants: years outside this range cannot be held.
constexpr int kMinYear = 1678, kMaxYear = 2261;

// Moves the wall-clock date by whole months; a day past the target month's end becomes its last day.
std::optional<Instant> add_months(const Calendar& c, Instant t, int64_t months) {
  const LocalNs l = to_local(c, t);
  const auto days = date::floor<date::days>(l);
  // The time of day is set aside and added back to the new date, so the wall-clock time stays the
  // same even when the zone's offset differs between the two dates.
  const auto tod = l - days;
  const date::year_month_day ymd{days};
  // Months are counted from year 0 with January as 0, so that moving by months is plain addition.
  const int64_t total = static_cast<int64_t>(int(ymd.year())) * 12 + (unsigned(ymd.month()) - 1);
  // Bounding months before the addition keeps target from overflowing.
  if (months > (int64_t{kMaxYear} * 12) || months < -(int64_t{kMaxYear} * 12)) return std::nullopt;
  const int64_t target = total + months;
  // Rounds down for negative targets, where plain division would round toward zero: -1 gives year
  // -1 and month 12. tm is then always 1 to 12.
  const int64_t ty = target >= 0 ? target / 12 : (target - 11) / 12;
  const auto tm = static_cast<unsigned>(target - ty * 12 + 1);
  if (ty < kMinYear || ty > kMaxYear) return std::nullopt;
  const date::year_month_day_last last{date::year{static_cast<int>(ty)}, date::month_day_last{date::month{tm}}};
  // For 31 January 2024 plus one month, total is 24288 and target 24289, so ty is 2024 and tm is
  // 2; the last day is 29, and the result is 29 February. The clamp is not undone by moving back,
  // which gives 29 January.
  const date::day dd = std::min(ymd.day(), last.day());
  const date::year_month_day out{date::year{static_cast<int>(ty)}, date::month{tm}, dd};
  return from_local(c, LocalNs(date::local_days(out).time_since_epoch()) + tod);
}

// Expects the unit in upper case. Units of fixed length only: months and years give nothing, which
// sends shift on to the calendar path.
std::optional<int64_t> unit_seconds(std::string_view u) {
  if (u == "SECOND" || u == "SECONDS") return 1;
  if (u == "MINUTE" || u == "MINUTES") return 60;
  if (u == "HOUR" || u == "HOURS") return 3600;
  if (u == "DAY" || u == "DAYS") return 86400;
  if (u == "WEEK" || u == "WEEKS") return 604800;
  return std::nullopt;
}

// Adds n units to t in calendar c; an error text for an unknown unit (empty text: out of range).
std::expected<Instant, std::string> shift(const Calendar& c, Instant t, int64_t n, const std::string& unit) {
  // Days and weeks are fixed spans of seconds added to the instant itself, without use of the
  // calendar. In a named zone, one DAY across a clock change is 24 elapsed hours, so the
  // wall-clock time moves by the change.
  if (auto len = unit_seconds(unit)) {
    int64_t secs = 0;
    if (__builtin_mul_overflow(n, *len, &secs) || secs > 9'000'000'000LL * 3 || secs < -9'000'000'000LL * 3)
      return std::unexpected(std::string());
    const auto r = t + seconds(secs);
    const auto y = int(date::year_month_day(date::floor<date::days>(r)).year());
    if (y < kMinYear || y > kMaxYear) return std::unexpected(std::string());
    return r;
  }
  // When add_months has no answer, because the year is out of range or the zone skips or repeats
  // the target time, t comes back unchanged. The out-of-range error thus arises only for units of
  // fixed length.
  if (unit == "MONTH" || unit == "MONTHS") return add_months(c, t, n).value_or(t);
  if (unit == "YEAR" || unit == "YEARS") {
    // Tested before n * 12 so that the product cannot overflow for a saturated n.
    if (n > kMaxYear || n < -kMaxYear) return t;
    return add_months(c, t, n * 12).value_or(t);
  }
  return std::unexpected(unit);
}

const date::time_zone* find_zone(std::string_view name) {
  try {
    // locate_zone throws for an unknown name, and also when the time zone database cannot be
    // loaded; both become a null pointer that the caller must test.
    return date::locate_zone(name);
  } catch (const std::exception&) {
    return nullptr;
  }
}

FunctionResult now_fn(const FunctionContext& c) {
  base::log::debug(kTemporalTarget, "Executing NOW function");
  if (!c.arguments.empty()) return count_error(0, c.arguments.size());
  return Value::date_time(std::chrono::time_point_cast<nanoseconds>(std::chrono::system_clock::now()));
}

FunctionResult current_date_fn(const FunctionContext& c) {
  base::log::debug(kTemporalTarget, "Executing CURRENT_DATE function");
  if (!c.arguments.empty()) return count_error(0, c.arguments.size());
  // The date is the UTC one, not that of the machine's time zone, so near midnight it can differ
  // from the local date.
  return Value::string(date::format("%Y-%m-%d", date::floor<seconds>(std::chrono::system_clock::now())));
}

FunctionResult current_time_fn(const FunctionContext& c) {
  base::log::debug(kTemporalTarget, "Executing CURRENT_TIME function");
  if (!c.arguments.empty()) return count_error(0, c.arguments.size());
  // Flooring to seconds matters for the text: %S prints fractional digits when the time point is
  // finer than a second.
  return Value::string(date::format("%H:%M:%S", date::floor<seconds>(std::chrono::system_clock::now())));
}

FunctionResult datetime_fn(const FunctionContext& c) {
  base::log::debug(kTemporalTarget, "Executing DATETIME function");
  if (c.arguments.size() != 1) return count_error(1, c.arguments.size());
  // Null is refused here like other non-string kinds and does not turn into a null result.
  if (c.arguments[0].kind() != Value::Kind::String) return type_error("DATETIME argument must be a string");
  const auto& text = c.arguments[0].as_string();
  auto t = parse_iso_datetime(text);
  if (!t) {
    base::log::warn(kTemporalTarget, "Failed to parse datetime '{}': {}", text, t.error());
    return exec_error(fmt::format("Invalid datetime format '{}': {}", text, t.error()));
  }
  // An offset in the text has already been applied and is not kept: "2024-01-01T02:00:00+02:00"
  // gives midnight UTC as a plain date-time.
  return Value::date_time(*t);
}

// Serves both functions: the amount is negated for DATE_SUB and everything after that is shared.
// Arguments are checked from left to right, so a bad date is reported before a bad interval.
FunctionResult date_shift(const FunctionContext& c, bool add) {
  const std::string_view fn = add ? "DATE_ADD" : "DATE_SUB";
  base::log::debug(kTemporalTarget, "Executing {} function", fn);
  if (c.arguments.size() != 3) return count_error(3, c.arguments.size());
  const Value& d = c.arguments[0];
  // Starts as UTC and stays so for plain date-times and texts; values with an offset or a named
  // zone replace it, so months and years move on their own wall clock.
  Calendar cal;
  Instant t;
  switch (d.kind()) {
    case Value::Kind::DateTime: t = d.as_date_time(); break;
    case Value::Kind::String: {
      auto p = parse_iso_datetime(d.as_string());
      if (!p) return exec_error(fmt::format("Invalid datetime string '{}': {}", d.as_string(), p.error()));
      t = *p;
      break;
    }
    case Value::Kind::DateTimeWithFixedOffset:
      // Values with an offset or a named zone are accepted by DATE_ADD only, where a negative
      // amount moves back in time.
      if (!add) return type_error("DATE_SUB first argument must be a DateTime or datetime string");
      cal = {Calendar::Kind::Fixed, d.as_fixed().offset_seconds, nullptr};
      t = d.as_fixed().instant;
      break;
    case Value::Kind::DateTimeWithNamedTz: {
      if (!add) return type_error("DATE_SUB first argument must be a DateTime or datetime string");
      const auto* z = find_zone(d.as_named().zone);
      if (!z) return exec_error(fmt::format("Invalid timezone name: {}", d.as_named().zone));
      cal = {Calendar::Kind::Named, 0, z};
      t = d.as_named().instant;
      break;
    }
    default: return type_error(fmt::format("{} first argument must be a DateTime or datetime string", fn));
  }
  if (c.arguments[1].kind() != Value::Kind::Number) return type_error(fmt::format("{} interval value must be a number", fn));
  // Fractions of a unit are cut toward zero, so 1.9 days adds one day; NaN counts as 0 and huge
  // amounts saturate.
  int64_t n = saturating_i64(c.arguments[1].as_number());
  if (c.arguments[2].kind() != Value::Kind::String) return type_error(fmt::format("{} interval unit must be a string", fn));
  const std::string unit = unicode_upper(c.arguments[2].as_string());
  // The smallest int64_t has no positive counterpart, so it becomes the largest value instead of
  // overflowing on negation. That also makes the second negation in the debug line below harmless.
  if (!add) n = n == std::numeric_limits<int64_t>::min() ? std::numeric_limits<int64_t>::max() : -n;
  auto r = shift(cal, t, n, unit);
  if (!r) {
    // shift marks a result out of range with an empty text and otherwise returns the unit it did
    // not know.
    if (r.error().empty()) return exec_error(fmt::format("{} result is outside the supported date range", fn));
    if (cal.kind == Calendar::Kind::Utc)
      return exec_error(fmt::format("Unsupported {} unit: '{}'. Supported units: SECOND, MINUTE, HOUR, DAY, WEEK, MONTH, YEAR", fn, unit));
    return exec_error(fmt::format("Unsupported unit: {}", unit));
  }
  base::log::debug(kTemporalTarget, "{} {} {} {} {}: {}", add ? "Added" : "Subtracted", add ? n : -n, unit, add ? "to" : "from",
                   rfc3339(t), rfc3339(*r));
  // The result keeps the kind of the first argument, with the same offset or the located zone's
  // name, so date arithmetic can be chained without losing the zone. Texts come back as plain
  // date-times.
  switch (cal.kind) {
    case Calendar::Kind::Fixed: return Value::date_time_fixed(*r, cal.offset);
    case Calendar::Kind::Named: return Value::date_time_named(std::string(cal.zone->name()), *r);
    case Calendar::Kind::Utc: break;
  }
  return Value::date_time(*r);
}
FunctionResult date_add_fn(const FunctionContext& c) { return date_shift(c, true); }
FunctionResult date_sub_fn(const FunctionContext& c) { return date_shift(c, false); }

FunctionResult extract_fn(const FunctionContext& c) {
  base::log::debug(kTemporalTarget, "Executing EXTRACT function");
  if (c.arguments.size() != 2) return count_error(2, c.arguments.size());
  if (c.arguments[0].kind() != Value::Kind::String) return type_error("EXTRACT unit argument must be a string");
  const std::string unit = unicode_upper(c.arguments[0].as_string());
  const Value& d = c.arguments[1];
  // A working copy, so that a text can be replaced by its parsed value and everything below deals
  // with date-times alone. After parsing, the text's own offset is gone and the zone units see
  // UTC.
  Value dt = d;
  if (d.kind() == Value::Kind::String) {
    auto p = parse_iso_datetime(d.as_string());
    if (!p) return exec_error(fmt::format("Invalid datetime string '{}': {}", d.as_string(), p.error()));
    dt = Value::date_time(*p);
  } else if (!instant_of(d)) {
    return type_error("EXTRACT datetime argument must be a DateTime or datetime string");
  }
  const Instant t = *instant_of(dt);
  // Year down to second are read from the UTC instant for each kind of value: 01:00 at +05:00
  // gives HOUR 20 and the day before. Flooring, not truncating, keeps the time of day non-negative
  // for instants before 1970.
  const auto days = date::floor<date::days>(t);
  const date::year_month_day ymd{days};
  const date::hh_mm_ss<nanoseconds> tod{t - days};
  int32_t offset = 0;
  if (dt.kind() == Value::Kind::DateTimeWithFixedOffset) offset = dt.as_fixed().offset_seconds;
  // The zone is looked up only for the two units that need its offset, so an unknown zone name
  // does not stop YEAR or HOUR. The offset is the one in force at t, since it can change through
  // the year.
  if (dt.kind() == Value::Kind::DateTimeWithNamedTz && (unit == "TIMEZONE_HOUR" || unit == "TIMEZONE_MINUTE")) {
    auto o = zone_offset_at(dt.as_named().zone, t);
    if (!o) return exec_error(fmt::format("Invalid timezone name: {}", dt.as_named().zone));
    offset = *o;
  }
  // DOW runs from 0 for Sunday to 6 for Saturday, and DOY starts at 1. WEEK is the ISO week, so 1
  // January 2023, a Sunday, gives 52. For an offset of +05:30, 19800 seconds, TIMEZONE_HOUR is 5.5
  // and TIMEZONE_MINUTE is 30; both are negative west of UTC. TIMEZONE is the one unit that
  // returns a text.
  double r = 0;
  if (unit == "YEAR") r = int(ymd.year());
  else if (unit == "MONTH") r = unsigned(ymd.month());
  else if (unit == "DAY") r = unsigned(ymd.day());
  else if (unit == "HOUR") r = static_cast<double>(tod.hours().count());
  else if (unit == "MINUTE") r = static_cast<double>(tod.minutes().count());
  else if (unit == "SECOND") r = static_cast<double>(tod.seconds().count());
  else if (unit == "DOW" || unit == "DAYOFWEEK") r = date::weekday(days).c_encoding();
  else if (unit == "DOY" || unit == "DAYOFYEAR") r = static_cast<double>((days - date::sys_days(ymd.year() / 1 / 1)).count() + 1);
  else if (unit == "WEEK") r = unsigned(iso_week::year_weeknum_weekday(days).weeknum());
  else if (unit == "QUARTER") r = (unsigned(ymd.month()) - 1) / 3 + 1;
  else if (unit == "EPOCH") r = static_cast<double>(date::floor<seconds>(t).time_since_epoch().count());
  else if (unit == "TIMEZONE") return Value::string(dt.get_timezone_info().value_or("UTC"));
  else if (unit == "TIMEZONE_HOUR") r = offset / 3600.0;
  else if (unit == "TIMEZONE_MINUTE") r = (offset % 3600) / 60;
  else
    return exec_error(fmt::format(
        "Unsupported EXTRACT unit: '{}'. Supported units: YEAR, MONTH, DAY, HOUR, MINUTE, SECOND, DOW, DOY, WEEK, QUARTER, EPOCH, TIMEZONE, TIMEZONE_HOUR, TIMEZONE_MINUTE",
        unit));
  base::log::debug(kTemporalTarget, "Extracted {} from {}: {}", unit, rfc3339(t), format_number(r));
  return Value::number(r);
}

// ISO 8601 style durations: Y (365 days), M (30 days before T, minutes after), D, H, S.
std::expected<int64_t, std::string> parse_duration(std::string_view s) {
  if (s.empty() || s[0] != 'P') return std::unexpected(std::string("Duration must start with 'P'"));
  int64_t total = 0;
  std::string pending;
  bool time = false;
  for (size_t i = 1; i < s.size(); ++i) {
    const char ch = s[i];
    if (std::isdigit(static_cast<unsigned char>(ch))) {
      pending += ch;
      continue;
    }
    int64_t unit = 0;
    switch (ch) {
      // Switches the meaning of M, so "P1M" is 2592000 seconds and "PT1M" is 60.
      case 'T': time = true; continue;
      case 'Y': unit = 31'536'000; break;
      case 'M': unit = time ? 60 : 2'592'000; break;
      case 'D': unit = 86'400; break;
      case 'H': unit = 3'600; break;
      case 'S': unit = 1; break;
      default: {
        // Name the whole character, not one byte of it.
        size_t len = 1;
        // The lead byte of a UTF-8 sequence tells its length. Cutting the character short would
        // put malformed text into the message; substr stops at the end of s by itself.
        const auto b = static_cast<unsigned char>(ch);
        if (b >= 0xF0) len = 4;
        else if (b >= 0xE0) len = 3;
        else if (b >= 0xC0) len = 2;
        return std::unexpected(fmt::format("Invalid duration character: '{}'", s.substr(i, len)));
      }
    }
    int64_t n = 0;
    // Keeps std::stoll from throwing. Up to 18 digits always fit in int64_t, and 19 digits can be
    // compared as text because equal lengths sort the same way as their values.
    if (pending.size() <= 18 || (pending.size() == 19 && pending <= "9223372036854775807")) n = std::stoll(pending.empty() ? "0" : pending);
    int64_t add = 0;
    // Both the product and the running sum are checked, since several parts that fit one by one
    // can still overflow together.
    if (!__builtin_mul_overflow(n, unit, &add)) {
      if (__builtin_add_overflow(total, add, &total)) return std::unexpected(std::string("Duration is too long"));
    } else {
      return std::unexpected(std::string("Duration is too long"));
    }
    pending.clear();
  }
  // An explicit zero is refused along with a missing component, so "PT0S" fails just like "P".
  if (total == 0) return std::unexpected(std::string("Duration must specify at least one time component"));
  return total;
}

FunctionResult duration_fn(const FunctionContext& c) {
  base::log::debug(kTemporalTarget, "Executing DURATION function");
  if (c.arguments.size() != 1) return count_error(1, c.arguments.size());
  if (c.arguments[0].kind() != Value::Kind::String) return type_error("DURATION argument must be a string");
  const auto& text = c.arguments[0].as_string();
  auto d = parse_duration(text);
  if (!d) {
    base::log::warn(kTemporalTarget, "Failed to parse duration '{}': {}", text, d.error());
    return exec_error(fmt::format("Invalid duration format '{}': {}", text, d.error()));
  }
  base::log::debug(kTemporalTarget, "Successfully parsed duration: {} -> {} seconds", text, *d);
  // The duration leaves as a plain number of seconds; whole values are exact up to 2^53.
  return Value::number(static_cast<double>(*d));
}

FunctionResult duration_numeric_fn(const FunctionContext& c) {
  base::log::debug(kTemporalTarget, "Executing DURATION_NUMERIC function");
  if (c.arguments.size() != 2) return count_error(2, c.arguments.size());
  if (c.arguments[0].kind() != Value::Kind::Number) return type_error("First DURATION argument must be a number");
  if (c.arguments[1].kind() != Value::Kind::String) return type_error("Second DURATION argument must be a temporal unit string");
  const double amount = c.arguments[0].as_number();
  const auto& unit = c.arguments[1].as_string();
  // Logs and builds the error in one place, quoting the unit as the caller wrote it and not its
  // upper-cased form.
  auto fail = [&](std::string why) -> FunctionResult {
    base::log::warn(kTemporalTarget, "Failed to parse numeric duration '{}': {}", unit, why);
    return exec_error(fmt::format("Invalid temporal unit '{}': {}", unit, why));
  };
  if (amount < 0) return fail("Duration cannot be negative");
  // A single M means minutes; months have to be written out. The lengths of 30 days for a month
  // and 365 for a year match those in parse_duration, and the two must be changed together to stay
  // in agreement.
  const std::string u = unicode_upper(unit);
  double factor = 0;
  if (u == "S" || u == "SECOND" || u == "SECONDS") factor = 1;
  else if (u == "M" || u == "MINUTE" || u == "MINUTES") factor = 60;
  else if (u == "H" || u == "HOUR" || u == "HOURS") factor = 3600;
  else if (u == "D" || u == "DAY" || u == "DAYS") factor = 86400;
  else if (u == "W" || u == "WEEK" || u == "WEEKS") factor = 604800;
  else if (u == "MONTH" || u == "MONTHS") factor = 2592000;
  else if (u == "Y" || u == "YEAR" || u == "YEARS") factor = 31536000;
  else return fail(fmt::format("Unknown temporal unit: '{}'", unit));
  // The product is cut to whole seconds, not the amount: 1.5 minutes is 90 seconds, while 0.5
  // seconds is 0. NaN passes the negative test above, as comparisons with it are false, and is
  // turned into 0 here.
  const double secs = std::isnan(amount) ? 0 : std::trunc(amount * factor);
  base::log::debug(kTemporalTarget, "Successfully parsed numeric duration: {} {} -> {} seconds", format_number(amount), unit, format_number(secs));
  return Value::number(secs);
}

FunctionResult time_window_fn(const FunctionContext& c) {
  base::log::debug(kTemporalTarget, "Executing TIME_WINDOW function");
  if (c.arguments.size() != 2) return count_error(2, c.arguments.size());
  if (c.arguments[0].kind() != Value::Kind::String) return type_error("TIME_WINDOW start argument must be a datetime string");
  if (c.arguments[1].kind() != Value::Kind::String) return type_error("TIME_WINDOW end argument must be a datetime string");
  const auto& a = c.arguments[0].as_string();
  const auto& b = c.arguments[1].as_string();
  // The start is parsed and reported before the end, so when both are bad only the start is named.
  auto s = parse_iso_datetime(a);
  if (!s) {
    base::log::warn(kTemporalTarget, "Failed to parse TIME_WINDOW start datetime '{}': {}", a, s.error());
    return exec_error(fmt::format("Invalid start datetime format '{}': {}", a, s.error()));
  }
  auto e = parse_iso_datetime(b);
  if (!e) {
    base::log::warn(kTemporalTarget, "Failed to parse TIME_WINDOW end datetime '{}': {}", b, e.error());
    return exec_error(fmt::format("Invalid end datetime format '{}': {}", b, e.error()));
  }
  // Both ends are UTC instants by now, so texts with different offsets are comparable; whether the
  // pair forms a window is decided by TimeWindow::make, whose reason is passed on.
  auto w = TimeWindow::make(*s, *e);
  if (!w) {
    base::log::warn(kTemporalTarget, "Failed to create time window from '{}' to '{}': {}", a, b, w.error());
    return exec_error(fmt::format("Invalid time window: {}", w.error()));
  }
  base::log::debug(kTemporalTarget, "Successfully created time window: {} to {}", rfc3339(*s), rfc3339(*e));
  return Value::time_window(*w);
}

}  // namespace

// The one entry to the scanner. Whichever check refused the text, the caller gets the same
// message, because scan_datetime reports only success or failure.
std::expected<Instant, std::string> parse_iso_datetime(std::string_view text) {
  if (auto t = scan_datetime(text)) return *t;
  return std::unexpected(fmt::format("Unable to parse datetime '{}' - expected ISO 8601 format", text));
}

Registrations temporal_functions() {
  // The registry holds one function per name, so the form with an amount and a unit has its own
  // key, DURATION_NUMERIC. The result kind given here is the usual one: DATE_ADD can also return a
  // value with an offset or a zone, and EXTRACT returns a text for TIMEZONE.
  return {
      {"DATETIME", make_fn("DATETIME", "Parse ISO 8601 datetime string into DateTime value", 1, "DateTime", datetime_fn)},
      {"NOW", make_fn("NOW", "Return current system time as DateTime value", 0, "DateTime", now_fn)},
      {"DURATION", make_fn("DURATION", "Parse ISO 8601 duration string into Duration value (represented as seconds)", 1, "Number", duration_fn)},
      {"DURATION_NUMERIC", make_fn("DURATION_NUMERIC", "Create duration from numeric value and temporal unit (e.g., DURATION(30, 'MINUTES'))", 2, "Number", duration_numeric_fn)},
      {"TIME_WINDOW", make_fn("TIME_WINDOW", "Create time window for temporal range operations (e.g., TIME_WINDOW('2024-01-01T00:00:00Z', '2024-01-31T23:59:59Z'))", 2, "TimeWindow", time_window_fn)},
      {"CURRENT_DATE", make_fn("CURRENT_DATE", "Return current date only (without time component)", 0, "String", current_date_fn)},
      {"CURRENT_TIME", make_fn("CURRENT_TIME", "Return current time only (without date component)", 0, "String", current_time_fn)},
      {"EXTRACT", make_fn("EXTRACT", "Extract specific parts from datetime values (e.g., EXTRACT('YEAR', datetime))", 2, "Number", extract_fn)},
      {"DATE_ADD", make_fn("DATE_ADD", "Add interval to date (e.g., DATE_ADD(date, 1, 'DAY'))", 3, "DateTime", date_add_fn)},
      {"DATE_SUB", make_fn("DATE_SUB", "Subtract interval from date (e.g., DATE_SUB(date, 1, 'DAY'))", 3, "DateTime", date_sub_fn)},
  };
}

}  // namespace zazazizid::functions
