// The display texts of a listed snapshot.
#include <gtest/gtest.h>

#include <ctime>
#include <utility>

#include "Services/Glue/Qt/SnapshotFormat.h"

namespace {

using namespace kivo::GlueService;

TEST(SnapshotFormat, DatesAreReadInUtcAndShownInTheGivenZone) {
  const QLocale c = QLocale::c();
  const QTimeZone plusTwo(2 * 3600);
  struct Case {
    QString timestamp;
    QTimeZone zone;
    QString shown;
  };
  const Case cases[] = {
      {"2026-03-05T14-30-00", QTimeZone::utc(), "5 Mar 2026 14:30"},
      {"2026-03-05T23-30-00", plusTwo, "6 Mar 2026 01:30"},
      {"2026-03-05T14-30-00.kivo", QTimeZone::utc(), "5 Mar 2026 14:30"},
      {"pre-restore-2026-03-05T14-30-00", QTimeZone::utc(), "pre-restore-2026-03-05T14-30-00"},
      {"2026-13-05T14-30-00", QTimeZone::utc(), "2026-13-05T14-30-00"},
      {"", QTimeZone::utc(), ""},
  };
  for (const Case& x : cases) EXPECT_EQ(formattedDate(x.timestamp, c, x.zone), x.shown) << x.timestamp.toStdString();
  const QString us = formattedDate("2026-03-05T14-30-00", QLocale(QLocale::English, QLocale::UnitedStates), QTimeZone::utc());
  EXPECT_TRUE(us.startsWith("Mar 5, 2026 2:30")) << us.toStdString();
}

// The process's own zone is Berlin's for this test: a UTC time that falls in the hour Berlin's
// clocks skip, or in the hour they repeat, is still the time it names.
TEST(SnapshotFormat, DatesAreRightAcrossDaylightSavingChanges) {
  const QByteArray before = qgetenv("TZ");
  const bool had = qEnvironmentVariableIsSet("TZ");
  qputenv("TZ", "Europe/Berlin");
  tzset();
  const QLocale c = QLocale::c();
  const QTimeZone berlin("Europe/Berlin");
  ASSERT_TRUE(berlin.isValid());
  const std::pair<const char*, const char*> cases[] = {
      // 02:30 does not exist in Berlin on 29 March 2026; as UTC it is 04:30 summer time.
      {"2026-03-29T02-30-00", "29 Mar 2026 04:30"},
      {"2026-03-29T00-30-00", "29 Mar 2026 01:30"},
      {"2026-03-29T01-30-00", "29 Mar 2026 03:30"},
      // 02:30 comes twice on 25 October 2026: once in summer time, once in winter time.
      {"2026-10-25T00-30-00", "25 Oct 2026 02:30"},
      {"2026-10-25T01-30-00", "25 Oct 2026 02:30"},
      {"2026-10-25T02-30-00", "25 Oct 2026 03:30"},
  };
  for (const auto& [name, shown] : cases) EXPECT_EQ(formattedDate(name, c, berlin), shown) << name;
  EXPECT_EQ(formattedDate("2026-03-29T02-30-00", c, QTimeZone::utc()), "29 Mar 2026 02:30");
  EXPECT_EQ(formattedDate("2026-03-29T02-30", c, berlin), "2026-03-29T02-30");
  EXPECT_EQ(formattedDate("2026-03-29T02-30-00T01", c, berlin), "2026-03-29T02-30-00T01");
  if (had) qputenv("TZ", before);
  else qunsetenv("TZ");
  tzset();
}

TEST(SnapshotFormat, SizesUseDecimalUnits) {
  const QLocale c = QLocale::c();
  EXPECT_EQ(formattedSize(0, c), "0 bytes");
  EXPECT_EQ(formattedSize(1500000, c), "1.5 MB");
  EXPECT_EQ(formattedSize(2000, c), "2.0 kB");
}

}  // namespace
