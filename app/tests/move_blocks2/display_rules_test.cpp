/*
 * Checks how display blocks turn their data into a look: an icon, a tint and texts that are
 * compared as plain values, without drawing anything. Names from the data are first looked up as
 * enum values, and the look is then chosen from the result. Progress takes the most care, since
 * its numbers may be missing, negative, infinite, NaN or too large for an integer. File names and
 * folders are read through MoveBlocks, while their icons and tints come from the free functions.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Moves/Blocks/DisplayRules.h"
#include "Moves/Blocks/MoveBlocks.h"

namespace {

namespace rules = kivo::blocks;
using kivo::AlertSeverity;
using kivo::UrgencyLevel;

TEST(SignalBlocks, AlertWarningAndUrgencyLooks) {
  struct AlertRow {
    const char* severity;  // null: the block names none
    rules::SignalLook look;
  };
  // Error and critical share one look. A missing severity and one in the wrong case both get the
  // fallback, which has the error tint too but an icon of its own.
  const AlertRow alerts[] = {
      {"info", {"info.circle.fill", "accent", true}},
      {"warning", {"exclamationmark.triangle.fill", "accent", true}},
      {"error", {"xmark.octagon.fill", "error", true}},
      {"critical", {"xmark.octagon.fill", "error", true}},
      {nullptr, {"exclamationmark.circle.fill", "error", true}},
      {"Info", {"exclamationmark.circle.fill", "error", true}},  // not a severity of the format
  };
  for (const AlertRow& r : alerts) {
    SCOPED_TRACE(r.severity ? r.severity : "none");
    const auto severity = r.severity ? rules::alertSeverityNamed(QString::fromLatin1(r.severity)) : std::nullopt;
    EXPECT_EQ(rules::alertLook(severity), r.look);
  }
  // Same icon and tint as an alert of severity "warning", and different only in the last field.
  EXPECT_EQ(rules::warningLook(), (rules::SignalLook{"exclamationmark.triangle.fill", "accent", false}));

  struct UrgencyRow {
    const char* level;
    rules::UrgencyLook look;
  };
  const UrgencyRow levels[] = {
      {"low", {"minus", "textSecondary", "Low Priority"}},
      {"medium", {"exclamationmark", "accent", "Medium Priority"}},
      {"high", {"exclamationmark.2", "error", "High Priority"}},
      {"critical", {"flame.fill", "systemRed", "Critical Priority"}},
  };
  for (const UrgencyRow& r : levels) {
    SCOPED_TRACE(r.level);
    const auto level = rules::urgencyLevelNamed(QString::fromLatin1(r.level));
    // The level is dereferenced next, so the test has to stop here if the name was not found.
    ASSERT_TRUE(level);
    EXPECT_EQ(rules::urgencyLook(*level), r.look);
  }
  // Urgency has no fallback look: an unknown name gives no level at all.
  EXPECT_FALSE(rules::urgencyLevelNamed(u"urgent"));
}

TEST(ProgressBlock, FractionPercentageColourAndCounter) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  const double nan = std::nan("");
  struct Row {
    double value;
    std::optional<double> max;
    double fraction;
    const char* percent;
    bool complete;
    const char* counter;  // null: none shown
  };
  // The fraction is kept within 0 and 1, and is 0 when the maximum is missing, zero, negative or
  // NaN. The percentage is cut off, so 2/3 is 66%, yet 29 of 100 must stay 29% although 0.29 * 100
  // is just under 29 in doubles. The counter shows the values before limiting, as in "150 / 100",
  // without their decimals and with a dash for anything not finite. -0.5 becomes "0", not "-0".
  // 9.3e18 is beyond the 64-bit integer range, so the digits can't come from such a conversion.
  const Row rows[] = {
      {5, std::nullopt, 0, "0%", false, nullptr},
      {5, 0.0, 0, "0%", false, "5 / 0"},
      {5, -2.0, 0, "0%", false, "5 / -2"},
      {1, 3.0, 1.0 / 3, "33%", false, "1 / 3"},
      {2, 3.0, 2.0 / 3, "66%", false, "2 / 3"},
      {29, 100.0, 0.29, "29%", false, "29 / 100"},
      {40, 40.0, 1, "100%", true, "40 / 40"},
      {150, 100.0, 1, "100%", true, "150 / 100"},
      {-3, 10.0, 0, "0%", false, "-3 / 10"},
      {12.7, 40.9, 12.7 / 40.9, "31%", false, "12 / 40"},
      {nan, 10.0, 0, "0%", false, "— / 10"},
      {5, nan, 0, "0%", false, "5 / —"},
      {inf, 10.0, 1, "100%", true, "— / 10"},
      {-inf, 10.0, 0, "0%", false, "— / 10"},
      {5, inf, 0, "0%", false, "5 / —"},
      {inf, inf, 0, "0%", false, "— / —"},  // the ratio is NaN
      {1e300, 1.0, 1, "100%", true,
       "1000000000000000052504760255204420248704468581108159154915854115511802457988908195786371375080447864"
       "0437044438328838781769425232353604305756447921847867069828483872009265758037378302337947880900593689"
       "5323497079994508111903896764088007465274278014249457925878882005684283811566947219638686545940054016"
       "0"
       " / 1"},
      {-0.5, 10.0, 0, "0%", false, "0 / 10"},
      {9.3e18, 1e19, 0.93, "93%", false, "9300000000000000000 / 10000000000000000000"},
  };
  for (const Row& r : rows) {
    // The -1 for a missing maximum appears only in the failure message. The function itself
    // receives the empty optional.
    SCOPED_TRACE(::testing::Message() << r.value << " of " << (r.max ? *r.max : -1.0));
    const rules::ProgressLook look = rules::progressLook(r.value, r.max);
    // Allows a difference of a few units in the last place, since the fractions come from a
    // division.
    EXPECT_DOUBLE_EQ(look.fraction, r.fraction);
    EXPECT_EQ(look.percentText, QString::fromLatin1(r.percent));
    EXPECT_EQ(look.complete, r.complete);
    // A null row demands that the counter is absent, which an empty text would not satisfy.
    EXPECT_EQ(look.counter, r.counter ? std::optional(QString::fromUtf8(r.counter)) : std::nullopt);
  }
}

TEST(UnknownBlock, NamesTheTypeUnchanged) {
  // The type is appended as it is, and an empty one leaves the colon and space at the end.
  EXPECT_EQ(rules::unknownBlockText("poll"), "Unknown block type: poll");
  EXPECT_EQ(rules::unknownBlockText(""), "Unknown block type: ");
}

TEST(TimelineBlock, OnlyTheFirstDotIsAccentedAndTheLastRowHasNoLine) {
  using Look = rules::TimelineRowLook;
  // The arguments are the row's index and the number of rows. A single row is first and last at
  // once, so it has the accent but neither line nor spacing. Of three rows, the first two have the
  // line and 16 of spacing, and the last has 0.
  EXPECT_EQ(rules::timelineRowLook(0, 1), (Look{true, false, 0}));
  EXPECT_EQ(rules::timelineRowLook(0, 3), (Look{true, true, 16}));
  EXPECT_EQ(rules::timelineRowLook(1, 3), (Look{false, true, 16}));
  EXPECT_EQ(rules::timelineRowLook(2, 3), (Look{false, false, 0}));
}

TEST(FilePathBlock, IconNameFolderAndTint) {
  const kivo::blocks::MoveBlocks paths;
  struct Row {
    const char* path;
    const char* icon;
    const char* name;
    const char* folder;
  };
  // The extension is read in any case, so "report.JSON" gets the same icon as "config.yml". Only
  // its last part counts, which leaves "archive.tar.gz" with the plain icon. A bare name has an
  // empty folder, not ".".
  const Row rows[] = {
      {"/Users/me/project/main.py", "chevron.left.forwardslash.chevron.right", "main.py", "/Users/me/project"},
      {"/tmp/report.JSON", "doc.badge.gearshape", "report.JSON", "/tmp"},
      {"/tmp/Makefile", "doc", "Makefile", "/tmp"},
      {"/tmp/archive.tar.gz", "doc", "archive.tar.gz", "/tmp"},
      {"/tmp/photo.jpeg", "photo", "photo.jpeg", "/tmp"},
      {"shots/A.PNG", "photo", "A.PNG", "shots"},
      {"notes.md", "doc.text", "notes.md", ""},
      {"src/lib.rs", "gearshape.2", "lib.rs", "src"},
      {"App/Main.swift", "swift", "Main.swift", "App"},
      {"web/app.ts", "doc", "app.ts", "web"},      // the snippet's script symbol is not the card's
      {"core/main.cpp", "doc", "main.cpp", "core"},  // nor its C one
      {"config.yml", "doc.badge.gearshape", "config.yml", ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.path);
    EXPECT_EQ(rules::filePathIcon(QString::fromUtf8(r.path)), QString::fromLatin1(r.icon));
    EXPECT_EQ(paths.fileName(QString::fromUtf8(r.path)), QString::fromUtf8(r.name));
    EXPECT_EQ(paths.folder(QString::fromUtf8(r.path)), QString::fromUtf8(r.folder));
  }
  // Only an explicit false is shown as an error. An unknown state looks the same as true.
  EXPECT_EQ(rules::filePathTint(std::nullopt), "accent");
  EXPECT_EQ(rules::filePathTint(true), "accent");
  EXPECT_EQ(rules::filePathTint(false), "error");
}

TEST(LinkBlock, TitleIsTheLabelElseTheLink) {
  // An empty label still counts as a label and gives an empty title. Only an absent one falls back
  // to the link.
  EXPECT_EQ(rules::linkTitle("https://example.com", QString("Docs")), "Docs");
  EXPECT_EQ(rules::linkTitle("https://example.com", std::nullopt), "https://example.com");
  EXPECT_EQ(rules::linkTitle("https://example.com", QString("")), "");
}

}  // namespace
