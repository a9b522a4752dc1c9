// The display texts of a listed snapshot.
#include <gtest/gtest.h>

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

TEST(SnapshotFormat, SizesUseDecimalUnits) {
  const QLocale c = QLocale::c();
  EXPECT_EQ(formattedSize(0, c), "0 bytes");
  EXPECT_EQ(formattedSize(1500000, c), "1.5 MB");
  EXPECT_EQ(formattedSize(2000, c), "2.0 kB");
}

}  // namespace
