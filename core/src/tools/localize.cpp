// Timestamps of structured answers shown in the user's time zone.
#include <date/tz.h>

#include "base/time.hpp"
#include "core/config/config.hpp"
#include "core/tools/toolbox.hpp"

namespace kivo::tools {

namespace {

// Matches the whole key, case included, so a date held in a title or other text stays as written.
bool is_timestamp_key(std::string_view key) {
  return key == "created_at" || key == "made_at" || key == "resolved_at" || key == "timestamp";
}

// Null, a number or text that does not parse as a timestamp is left unchanged.
void convert(Json& v, const date::time_zone& zone) {
  if (!v.is_string()) return;
  const auto parsed = base::parse_rfc3339(v.get_ref<const std::string&>());
  if (!parsed) return;
  // Floor, not a truncating cast, so an instant before 1970 still finds the second it lies in. The
  // fraction is dropped for the zone lookup only; the full instant is formatted below.
  const auto seconds = std::chrono::floor<std::chrono::seconds>(parsed->instant);
  const auto info = zone.get_info(date::sys_seconds(seconds.time_since_epoch()));
  // The offset is in seconds and the formatter takes minutes: 19800 becomes 330, that is +05:30.
  v = base::format_rfc3339(parsed->instant, static_cast<int>(info.offset.count() / 60));
}

}  // namespace

void localize_walk(Json& value, const date::time_zone& zone) {
  if (value.is_array()) {
    for (auto& e : value) localize_walk(e, zone);
    return;
  }
  if (!value.is_object()) return;
  for (auto it = value.begin(); it != value.end(); ++it) {
    if (is_timestamp_key(it.key())) convert(*it, zone);
    else localize_walk(*it, zone);
  }
}

void localize_timestamps_in_value(Json& value, const date::time_zone* zone) {
  if (zone) localize_walk(value, *zone);
}

void ToolboxContext::resolve_zone() { zone = timezone ? config::find_time_zone(*timezone) : nullptr; }

}  // namespace kivo::tools
