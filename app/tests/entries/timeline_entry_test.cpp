/*
 * Checks how a summary from the core becomes a TimelineEntry and how its title and preview are
 * reduced to plain text on one line. fromSummary() turns down a summary without a valid creation
 * time and prints why; the constructor works out the normalised texts and leaves the original
 * preview as it was.
 */
#include <gtest/gtest.h>

#include "Models/TimelineEntry.h"

using kivo::TimelineEntry;
using kivo::GlueService::GlueEntry;

namespace {

GlueEntry summary(std::optional<std::string> createdAt, std::optional<std::string> title, std::string content) {
  GlueEntry e;
  e.id = "e1";
  e.title = std::move(title);
  e.entry_type = "note";
  e.content = std::move(content);
  e.created_at = std::move(createdAt);
  return e;
}

}  // namespace

TEST(TimelineEntry, CreationTimes) {
  struct Case {
    std::optional<std::string> createdAt;
    std::optional<qint64> msecs;  // none: skipped
  };
  const qint64 base = QDateTime(QDate(2025, 3, 1), QTime(10, 15, 30), Qt::UTC).toMSecsSinceEpoch();
  // The offset is applied: 10:15:30+02:00 is 08:15:30 UTC, 7,200,000 ms before base. A space or a
  // small "t" instead of "T" is refused, as are an empty and an absent time.
  for (const Case& c : std::initializer_list<Case>{{"2025-03-01T10:15:30.250Z", base + 250},
                                                   {"2025-03-01T10:15:30+02:00", base - 2 * 3600 * 1000},
                                                   {"2025-03-01T10:15:30+00:00", base},
                                                   {"2025-03-01 10:15:30Z", std::nullopt},
                                                   {"2025-03-01t10:15:30Z", std::nullopt},
                                                   {"", std::nullopt},
                                                   {std::nullopt, std::nullopt}}) {
    ::testing::internal::CaptureStdout();
    const auto entry = TimelineEntry::fromSummary(summary(c.createdAt, "t", "c"));
    // Fetched before the ASSERT, which could otherwise leave the test with the capture still
    // running.
    const std::string printed = ::testing::internal::GetCapturedStdout();
    const std::string label = c.createdAt.value_or("<absent>");
    ASSERT_EQ(entry.has_value(), c.msecs.has_value()) << label;
    if (entry) {
      EXPECT_EQ(entry->timestamp.toMSecsSinceEpoch(), *c.msecs) << label;
      EXPECT_EQ(printed, "");
    } else {
      EXPECT_EQ(printed, "[TimelineEntry] Skipping entry e1 - invalid or missing created_at\n") << label;
    }
  }
}

TEST(TimelineEntry, NormalisedTexts) {
  struct Case {
    std::optional<QString> title;
    QString content;
    QString normalizedTitle;
    QString normalizedPreview;
  };
  const QString nbsp(QChar(0x00A0));
  // An absent or blank title is replaced by the content, and if that is blank too the result is
  // empty. Markdown marks go and their text stays: a link keeps its label, a table its cells
  // without the rule row, an escaped star its star. Known entities are decoded; unknown ones, HTML
  // tags and the underscore in snake_case stay. Runs of white space, no-break spaces included,
  // shrink to one space.
  for (const Case& c : std::initializer_list<Case>{
           {"**Ship**   the   *release*", "x", "Ship the release", "x"},
           {std::nullopt, "  two words  ", "two words", "two words"},
           {"   ", " body ", "body", "body"},
           {"  ", " \n ", "", ""},
           {"a\tb\r\n\r\nc", "", "a b c", ""},
           {nbsp + "left" + nbsp + nbsp + "right" + nbsp, "", "left right", ""},
           {"# Heading\n- [link text](http://x.y) and `code`\n```\nfenced\n```", "", "Heading link text and code fenced",
            ""},
           {"snake_case stays", "", "snake_case stays", ""},
           {"Tom &amp; Jerry &#x41;&#66; &unknown;", "", "Tom & Jerry AB &unknown;", ""},
           {"| a | b |\n|---|---|\n| c | d |", "", "a b c d", ""},
           {"> - quoted *item*\n\n1. one\n2. two", "", "quoted item one two", ""},
           {"a ~~b~~ <span>c</span> \\*lit\\*", "", "a b <span>c</span> *lit*", ""},
           {"para one\n\npara two", "", "para one para two", ""},
       }) {
    const TimelineEntry e("e1", c.title, {}, "note", c.content, std::nullopt);
    // The preview keeps its marks and spaces; only the normalised copy is reduced.
    EXPECT_EQ(e.preview, c.content);
    EXPECT_EQ(e.normalizedTitle, c.normalizedTitle) << c.title.value_or("<none>").toStdString();
    EXPECT_EQ(e.normalizedPreview, c.normalizedPreview);
  }
}

TEST(TimelineEntry, SummaryFieldsCarriedOver) {
  GlueEntry s = summary("2025-03-01T10:15:30Z", std::nullopt, " body ");
  s.author = "ana";
  s.entry_type = "metric";
  const auto e = TimelineEntry::fromSummary(s);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->id, "e1");
  // The title itself stays absent; the content stands in only in normalizedTitle.
  EXPECT_EQ(e->title, std::nullopt);
  EXPECT_EQ(e->entryType, "metric");
  EXPECT_EQ(e->preview, " body ");
  EXPECT_EQ(e->author, std::optional<QString>("ana"));
  // Compared as a list, so the order of the types counts too.
  EXPECT_EQ(TimelineEntry::timelineTypes(),
            (QStringList{"update", "note", "issue", "decision", "reference", "takeaway", "metric"}));
}
