/*
 * Follows a date text from reading to display. A strict reader turns it into an instant, which is
 * then formatted for a locale and zone, compared with a given present for its relative text and
 * tint, or counted down in seconds. The functions take the present as an argument, so the results
 * don't depend on when the tests run. The last test goes through DisplayBlocks, which holds the
 * present, zone and locale itself and treats unreadable text as now.
 */
#include <gtest/gtest.h>

#include "Moves/Blocks/BlockMoments.h"
#include "Moves/Blocks/DisplayBlocks.h"

namespace {

namespace moments = kivo::blocks;

// The present against which the other moments are measured.
const QDateTime kNoon(QDate(2025, 3, 4), QTime(12, 0), QTimeZone("UTC"));

TEST(BlockMoments, ReadsOnlyTheInternetDateTimeToTheSecond) {
  struct Row {
    const char* text;
    const char* utc;  // ISO form of the instant read, or null: refused
  };
  // A numeric offset is taken into account: 15:30 at -05:30 is 21:00 UTC. Refused are fractions of
  // a second, even empty ones, lower-case "t" or "z", a missing zone, a space before or within the
  // text, and a day that doesn't exist, such as 30 February.
  const Row rows[] = {
      {"2025-03-04T15:30:00Z", "2025-03-04T15:30:00Z"},
      {"2025-03-04T15:30:00+01:00", "2025-03-04T14:30:00Z"},
      {"2025-03-04T15:30:00-05:30", "2025-03-04T21:00:00Z"},
      {"2025-03-04T15:30:00.250Z", nullptr},
      {"2025-03-04T15:30:00.Z", nullptr},
      {"2025-03-04", nullptr},
      {"2025-03-04t15:30:00Z", nullptr},
      {"2025-03-04 15:30:00Z", nullptr},
      {"2025-03-04T15:30:00z", nullptr},
      {"2025-03-04T15:30:00", nullptr},
      {"2025-02-30T10:00:00Z", nullptr},
      {" 2025-03-04T15:30:00Z", nullptr},
      {"", nullptr},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    const auto read = moments::readMoment(QString::fromLatin1(r.text));
    ASSERT_EQ(read.has_value(), r.utc != nullptr);
    if (read) {
      EXPECT_EQ(read->toUTC().toString(Qt::ISODate), QString::fromLatin1(r.utc));
    }
    // Unreadable text falls back to the given moment instead of failing.
    EXPECT_EQ(moments::momentOr(QString::fromLatin1(r.text), kNoon), read.value_or(kNoon));
  }
}

TEST(BlockMoments, TextsInTheLocaleAndZone) {
  const QLocale en("en_US");
  const QDateTime moment = *moments::readMoment(u"2025-03-04T15:30:00Z");
  const QString narrow(QChar(0x202F));  // ICU puts a narrow no-break space before AM/PM
  // New York is five hours behind UTC on this date, so 15:30 becomes 10:30. The moment is three
  // and a half hours away, and the relative text drops the half.
  EXPECT_EQ(moments::momentTexts(moment, kNoon, en, QTimeZone("America/New_York")),
            (moments::MomentTexts{"MAR", "4", "March 4, 2025", "10:30" + narrow + "AM", "in 3 hr."}));
  // In Tokyo that moment is already the fifth.
  EXPECT_EQ(moments::momentTexts(moment, kNoon, en, QTimeZone("Asia/Tokyo")),
            (moments::MomentTexts{"MAR", "5", "March 5, 2025", "12:30" + narrow + "AM", "in 3 hr."}));
  // The short month name is put in capitals, the umlaut included.
  EXPECT_EQ(moments::momentTexts(moment, kNoon, QLocale("de_DE"), QTimeZone("Europe/Berlin")).month, "MÄRZ");
  EXPECT_EQ(moments::expiryText(moment, en, QTimeZone("America/New_York")), "3/4/25, 10:30" + narrow + "AM");
}

TEST(BlockMoments, RelativeTextUsesTheLargestNonZeroCalendarUnit) {
  const QLocale en("en_US");
  const QTimeZone utc("UTC");
  struct Row {
    QDateTime moment;
    const char* text;
  };
  // The largest unit that is not zero is shown, and the rest is cut off, not rounded: 2 hours 59
  // minutes is "in 2 hr." and 13 days is "in 1 wk.". The units follow the calendar, so a month is
  // complete only on the same day of the next one. Less than a second counts as zero, and zero
  // reads as the future.
  const Row rows[] = {
      {kNoon, "in 0 sec."},
      {kNoon.addMSecs(400), "in 0 sec."},
      {kNoon.addSecs(-1), "1 sec. ago"},
      {kNoon.addSecs(2 * 3600 + 59 * 60), "in 2 hr."},
      {kNoon.addSecs(23 * 3600), "in 23 hr."},
      {kNoon.addDays(1), "in 1 day"},  // numbers, never "tomorrow"
      {kNoon.addDays(-3), "3 days ago"},
      {kNoon.addDays(13), "in 1 wk."},
      {kNoon.addDays(28), "in 4 wk."},  // 4 March to 1 April: not yet a month
      {kNoon.addMonths(1), "in 1 mo."},
      {kNoon.addMonths(-11).addDays(-27), "11 mo. ago"},
      {kNoon.addYears(-2).addMonths(-11), "2 yr. ago"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.moment.toString(Qt::ISODate).toStdString());
    EXPECT_EQ(moments::momentTexts(r.moment, kNoon, en, utc).relative, QString::fromUtf8(r.text));
  }
}

TEST(BlockMoments, RelativeColourAroundNowAndADayAhead) {
  struct Row {
    qint64 seconds;
    const char* tint;
  };
  // The accent covers 0 up to, but not including, 86400 seconds. Exactly one day ahead already
  // takes the secondary colour, and one second past takes the tertiary.
  for (const Row& r : {Row{0, "accent"}, Row{-1, "textTertiary"}, Row{23 * 3600, "accent"},
                       Row{86399, "accent"}, Row{86400, "textSecondary"}, Row{40 * 86400, "textSecondary"}}) {
    EXPECT_EQ(moments::momentTint(kNoon.addSecs(r.seconds), kNoon), r.tint) << r.seconds;
  }
}

TEST(BlockMoments, CountdownTextsAndColours) {
  struct Row {
    qint64 msAhead;
    const char* text;
    const char* tint;
  };
  // Part seconds are cut off: 59.5 s shows "0:59". The error colour starts below 60 s, so "1:00"
  // is still accented. Hours appear from 3600 s and don't turn into days: 360000 s is "100:00:00".
  // With 0.4 s left the text is "0:00", and "Expired" waits until nothing is left.
  const Row rows[] = {
      {1'800'500, "30:00", "accent"},
      {1'799'500, "29:59", "accent"},
      {59'500, "0:59", "error"},
      {60'000, "1:00", "accent"},
      {61'000, "1:01", "accent"},
      {400, "0:00", "error"},
      {3'599'000, "59:59", "accent"},
      {3'600'000, "1:00:00", "accent"},
      {(2 * 3600 + 5 * 60 + 3) * 1000LL, "2:05:03", "accent"},
      {360'000'000, "100:00:00", "accent"},
      {0, "Expired", "error"},
      {-5'000, "Expired", "error"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.msAhead);
    const double remaining = moments::secondsRemaining(kNoon.addMSecs(r.msAhead), kNoon);
    // A moment in the past gives zero, never a negative remainder.
    EXPECT_GE(remaining, 0.0);
    EXPECT_EQ(moments::countdownText(remaining), QString::fromLatin1(r.text));
    EXPECT_EQ(moments::countdownTint(remaining), QString::fromLatin1(r.tint));
  }
}

TEST(BlockMoments, TheViewsClockReadsThePinnedMomentZoneAndLocale) {
  kivo::blocks::DisplayBlocks clock(nullptr);
  // Setting the present, zone and locale keeps the results independent of the machine's own
  // settings.
  clock.setPinnedNow(kNoon);
  clock.setZoneId("UTC");
  clock.setLocaleName("en_US");
  EXPECT_EQ(clock.secondsRemaining("2025-03-04T12:01:30Z"), 90.0);
  EXPECT_EQ(clock.secondsRemaining("2025-03-04T12:01:30.5Z"), 0.0);  // unreadable: now, so expired
  EXPECT_EQ(clock.secondsRemaining("2025-03-04T11:00:00Z"), 0.0);
  const QVariantMap unreadable = clock.moment("2025-03-04");  // shown as now
  EXPECT_EQ(unreadable.value("date").toString(), "March 4, 2025");
  EXPECT_EQ(unreadable.value("relative").toString(), "in 0 sec.");
  EXPECT_EQ(unreadable.value("tint").toString(), "accent");
  // The revision has to change whenever the present is replaced, here by an invalid QDateTime,
  // which returns the clock to real time. The five seconds leave room for a slow run.
  const int before = clock.clockRevision();
  clock.setPinnedNow(QDateTime());
  EXPECT_NE(clock.clockRevision(), before);
  EXPECT_LE(qAbs(clock.now().secsTo(QDateTime::currentDateTimeUtc())), 5);
}

}  // namespace
