/*
 * Checks the exact text that DateFormatter gives for fixed instants. One table formats a single
 * UTC time through pattern and style formatters, each carrying its own locale and zone; the other
 * passes offsets from a fixed now to relative(). Times and zones are explicit in both tables, so
 * the expected texts do not depend on the machine's clock.
 */
#include <gtest/gtest.h>

#include "Models/DateFormatter.h"

using kivo::DateFormatter;

TEST(DateFormatter, PatternsAndStyles) {
  // 14:07:09 UTC is 23:07 in Tokyo (UTC+9) and 09:07 in New York, which is still on UTC-5 on 5
  // March.
  const QDateTime at(QDate(2025, 3, 5), QTime(14, 7, 9), QTimeZone("UTC"));
  const QLocale en("en_US");
  struct Case {
    DateFormatter formatter;
    QString text;
  };
  using S = DateFormatter::Style;
  // The style results have a narrow no-break space (U+202F) before PM, while a pattern gives back
  // the ordinary space written in it.
  for (const Case& c : std::initializer_list<Case>{
           {DateFormatter::withPattern("MMM d, yyyy 'at' h:mm a", en, QTimeZone("UTC")), "Mar 5, 2025 at 2:07 PM"},
           {DateFormatter::withPattern("MMM d, yyyy 'at' h:mm a", en, QTimeZone("Asia/Tokyo")),
            "Mar 5, 2025 at 11:07 PM"},
           {DateFormatter::withPattern("yyyy-MM-dd-HHmm", en, QTimeZone("America/New_York")), "2025-03-05-0907"},
           {DateFormatter::withPattern("EEEE d MMMM", QLocale("de_DE"), QTimeZone("UTC")), "Mittwoch 5 März"},
           {DateFormatter::withStyles(S::shortStyle, S::none, en, QTimeZone("UTC")), "3/5/25"},
           {DateFormatter::withStyles(S::longStyle, S::none, en, QTimeZone("UTC")), "March 5, 2025"},
           {DateFormatter::withStyles(S::none, S::shortStyle, en, QTimeZone("UTC")), QString("2:07") + QChar(0x202F) + "PM"},
           {DateFormatter::withStyles(S::mediumStyle, S::shortStyle, en, QTimeZone("UTC")),
            QString("Mar 5, 2025 at 2:07") + QChar(0x202F) + "PM"},
           {DateFormatter::withStyles(S::mediumStyle, S::shortStyle, QLocale("de_DE"), QTimeZone("UTC")),
            "05.03.2025 um 14:07"},
           {DateFormatter::withStyles(S::shortStyle, S::shortStyle, en, QTimeZone("UTC")),
            QString("3/5/25, 2:07") + QChar(0x202F) + "PM"},
       }) {
    EXPECT_EQ(c.formatter.format(at), c.text);
  }
  // An invalid QDateTime has to give an empty text.
  EXPECT_EQ(DateFormatter::withPattern("yyyy", en).format(QDateTime()), "");
}

TEST(DateFormatter, RelativeText) {
  const QDateTime now(QDate(2025, 3, 5), QTime(12, 0), QTimeZone("UTC"));
  const QLocale en("en_US");
  struct Case {
    qint64 seconds;
    DateFormatter::Style style;
    QString text;
  };
  using S = DateFormatter::Style;
  // Offsets are signed, negative for the past. 2 * 3600 + 59 is 7259 seconds, and the odd 59 are
  // dropped to give "in 2 hours". One day back has a word of its own, "yesterday", while three
  // days ahead are counted.
  for (const Case& c : std::initializer_list<Case>{{0, S::longStyle, "now"},
                                                   {-30, S::longStyle, "30 seconds ago"},
                                                   {-5 * 60, S::longStyle, "5 minutes ago"},
                                                   {-5 * 60, S::shortStyle, "5 min. ago"},
                                                   {2 * 3600 + 59, S::longStyle, "in 2 hours"},
                                                   {-86400, S::longStyle, "yesterday"},
                                                   {3 * 86400, S::longStyle, "in 3 days"},
                                                   {-14 * 86400, S::longStyle, "2 weeks ago"},
                                                   {-400 * 86400, S::longStyle, "last year"}}) {
    EXPECT_EQ(DateFormatter::relative(now.addSecs(c.seconds), now, c.style, en), c.text) << c.seconds;
  }
}
