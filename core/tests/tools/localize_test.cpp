// Timestamps of structured answers shown in the configured zone.
#include <date/tz.h>
#include <gtest/gtest.h>

#include "core/tools/toolbox.hpp"

namespace core_tools_test {

namespace {

using kivo::mcp_server::Json;

TEST(Localize, EuropeBerlin) {
  // locate_zone throws for a name the time zone database lacks, so the pointer is not null when it
  // is dereferenced below.
  const date::time_zone* berlin = date::locate_zone("Europe/Berlin");
  Json v = Json::parse(R"({
    "created_at": "2025-01-15T10:30:00Z",
    "made_at": "2025-07-01T08:00:00.250+00:00",
    "resolved_at": "2025-07-01T08:00:00.123456+00:00",
    "updated_at": "2025-01-15T10:30:00+00:00",
    "other": {"list": [{"created_at": "2025-01-15T10:30:00+00:00", "note": "2025-01-15T10:30:00+00:00"}]},
    "timestamp": 1700000000,
    "words": [{"created_at": "yesterday"}, {"created_at": {"created_at": "2025-01-15T10:30:00+00:00"}}]
  })");
  kivo::tools::localize_walk(v, *berlin);
  // Berlin is one hour ahead of UTC in January and two in July: 10:30 becomes 11:30+01:00 here,
  // and 08:00 becomes 10:00+02:00 below, with three or six fraction digits kept as given.
  EXPECT_EQ(v["created_at"], "2025-01-15T11:30:00+01:00");
  EXPECT_EQ(v["made_at"], "2025-07-01T10:00:00.250+02:00");
  EXPECT_EQ(v["resolved_at"], "2025-07-01T10:00:00.123456+02:00");
  // The key decides, not the form of the value: updated_at, and note further down, hold valid
  // timestamps and stay as they are.
  EXPECT_EQ(v["updated_at"], "2025-01-15T10:30:00+00:00");
  EXPECT_EQ(v["other"]["list"][0]["created_at"], "2025-01-15T11:30:00+01:00");
  EXPECT_EQ(v["other"]["list"][0]["note"], "2025-01-15T10:30:00+00:00");
  EXPECT_EQ(v["timestamp"], 1700000000);
  EXPECT_EQ(v["words"][0]["created_at"], "yesterday");
  // A timestamp key's value is converted or left, never walked further.
  EXPECT_EQ(v["words"][1]["created_at"]["created_at"], "2025-01-15T10:30:00+00:00");
  // Key order is kept.
  EXPECT_EQ(v.begin().key(), "created_at");
}

TEST(Localize, UtcIsWrittenWithANumericOffsetAndNoZoneChangesNothing) {
  Json v = Json::parse(R"({"created_at": "2025-01-15T10:30:00+01:00"})");
  kivo::tools::localize_walk(v, *date::locate_zone("UTC"));
  // 10:30 at +01:00 is 09:30 in UTC, so the offset in the text is applied before the zone.
  EXPECT_EQ(v["created_at"], "2025-01-15T09:30:00+00:00");
  Json same = Json::parse(R"({"created_at": "2025-01-15T10:30:00Z"})");
  kivo::tools::localize_timestamps_in_value(same, nullptr);
  EXPECT_EQ(same["created_at"], "2025-01-15T10:30:00Z");
}

TEST(Localize, UnknownZoneNameLeavesNoZone) {
  kivo::tools::ToolboxContext c;
  c.timezone = "Mars/Olympus";
  // An unknown name gives a null zone instead of an exception, and a later call with a known name
  // sets it.
  c.resolve_zone();
  EXPECT_EQ(c.zone, nullptr);
  c.timezone = "Europe/Berlin";
  c.resolve_zone();
  EXPECT_NE(c.zone, nullptr);
}

}  // namespace

}  // namespace core_tools_test
