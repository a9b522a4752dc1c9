// The text controller on a plain text document, no pixels: what it shows, which edits it makes for
// growth, a sliding window, a trimmed tail and a rebuild, the placeholder, and when it asks to scroll.
#include <gtest/gtest.h>

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include "Attic/Sections/LogViewerCard/LogTextController.h"
#include "Theme/PaletteColors.h"

namespace {

using namespace kivo::attic;
namespace palette = kivo::Color::Kivo;

QList<LogLine> lines(qint64 firstId, qint64 count, const QString& prefix = QStringLiteral("line")) {
  QList<LogLine> out;
  for (qint64 i = firstId; i < firstId + count; ++i) out << LogLine::make(i, prefix + ' ' + QString::number(i));
  return out;
}

// The text the document should hold: each line in its displayed form, newlines between lines and
// none at the end.
QString joined(const QList<LogLine>& list) {
  QStringList plain;
  for (const LogLine& line : list) plain << LogTextController::plainText(line);
  return plain.join('\n');
}

// The colour of the character at `position`.
QColor colorAt(const QTextDocument& doc, int position) {
  // QTextCursor takes only a non-const document; nothing is changed through it here.
  QTextCursor cursor(const_cast<QTextDocument*>(&doc));
  // charFormat() describes the character before the cursor, so the cursor goes one past the
  // character asked about.
  cursor.setPosition(position + 1);
  return cursor.charFormat().foreground().color();
}

struct TextFixture {
  QTextDocument doc;
  LogTextController text;
  TextFixture() {
    doc.documentLayout();  // a document tells of its changes only once it has a layout
    text.setDocument(&doc);
    text.setDark(true);
  }
  // The edits an update makes, counted through the document's change signal.
  int editsOf(const QList<LogLine>& list, const QString& empty = QStringLiteral("Waiting"),
              const QString& token = QStringLiteral("t")) {
    int edits = 0;
    const auto c = QObject::connect(&doc, &QTextDocument::contentsChange, [&] { ++edits; });
    text.update(list, empty, token);
    // The lambda refers to the local counter, so it must be disconnected before this function
    // returns.
    QObject::disconnect(c);
    return edits;
  }
};

TEST(LogTextController, FirstListIsAppendedWithoutLeadingNewline) {
  TextFixture f;
  EXPECT_EQ(f.editsOf(lines(0, 500)), 1);
  EXPECT_EQ(f.doc.toPlainText(), joined(lines(0, 500)));
  EXPECT_FALSE(f.doc.toPlainText().startsWith('\n'));
  EXPECT_FALSE(f.doc.toPlainText().endsWith('\n'));
}

TEST(LogTextController, PlaceholderThenLinesRebuilds) {
  TextFixture f;
  f.text.update({}, QStringLiteral("Waiting for log output..."), QStringLiteral("ALL-0--1"));
  EXPECT_EQ(f.doc.toPlainText(), "Waiting for log output...");
  EXPECT_EQ(colorAt(f.doc, 0), palette::textSecondary.resolve(true));
  EXPECT_EQ(f.editsOf({}, QStringLiteral("Waiting for log output...")), 0);  // same message: nothing
  EXPECT_EQ(f.editsOf({}, QStringLiteral("No logs.")), 1);
  EXPECT_EQ(f.doc.toPlainText(), "No logs.");
  // The placeholder must be replaced, not appended to, or "No logs." would stay above the first
  // line.
  f.text.update(lines(0, 500), QStringLiteral("No logs."), QStringLiteral("x"));
  EXPECT_EQ(f.doc.toPlainText(), joined(lines(0, 500)));
}

TEST(LogTextController, SameListLeavesTextAndSelectionAlone) {
  TextFixture f;
  f.text.update(lines(0, 20), "", "t");
  // A QTextCursor moves along with edits made before it, and replacing the text would disturb it.
  // Unchanged positions therefore show that the selected text was not touched.
  QTextCursor selection(&f.doc);
  selection.setPosition(3);
  selection.setPosition(12, QTextCursor::KeepAnchor);
  const int revision = f.doc.revision();
  EXPECT_EQ(f.editsOf(lines(0, 20)), 0);
  EXPECT_EQ(f.doc.revision(), revision);
  EXPECT_EQ(selection.anchor(), 3);
  EXPECT_EQ(selection.position(), 12);

  // An appended line leaves the selection in place too.
  f.text.update(lines(0, 21), "", "t");
  EXPECT_EQ(selection.anchor(), 3);
  EXPECT_EQ(selection.position(), 12);
}

TEST(LogTextController, EditsForEachKindOfChange) {
  const QList<LogLine> window = lines(0, 750);
  const struct {
    const char* name;
    QList<LogLine> before;
    QList<LogLine> after;
    int edits;  // contents changes: one per append or deletion; a rebuild is one edit
  } cases[] = {
      {"one appended line", window, lines(0, 751), 1},
      {"window slides by 3", window, lines(3, 750), 2},
      {"shorter tail: trimmed only", window, lines(700, 50), 1},
      {"unknown first line: rebuilt", window, lines(0, 750, "other"), 1},
      {"same first line, other text after: rebuilt", lines(0, 3), QList<LogLine>{LogLine::make(0, "line 0"), LogLine::make(1, "x")}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TextFixture f;
    f.text.update(c.before, "", "t");
    EXPECT_EQ(f.editsOf(c.after), c.edits);
    EXPECT_EQ(f.doc.toPlainText(), joined(c.after));
  }
}

TEST(LogTextController, SlidingWindowDeletesOnlyTheFrontAndAppendsOnlyTheNewLines) {
  TextFixture f;
  f.text.update(lines(0, 750), "", "t");
  QList<std::pair<int, std::pair<int, int>>> changes;  // position, removed, added
  QObject::connect(&f.doc, &QTextDocument::contentsChange,
                   [&](int at, int removed, int added) { changes.append({at, {removed, added}}); });
  f.text.update(lines(3, 750), "", "t");
  const int front = static_cast<int>(joined(lines(0, 3)).size()) + 1;
  ASSERT_EQ(changes.size(), 2);
  EXPECT_EQ(changes[0], std::make_pair(0, std::make_pair(front, 0)));
  EXPECT_EQ(changes[1].second.first, 0);
  EXPECT_EQ(changes[1].second.second, static_cast<int>(joined(lines(750, 3)).size()) + 1);
}

TEST(LogTextController, RecognisedLineShowsTimeAndColouredMessage) {
  const struct {
    const char* token;
    const kivo::DynamicColor* color;
  } levels[] = {{"DEBUG", &palette::textTertiary}, {"INFO", &palette::info}, {"WARN", &palette::accent},
                {"ERROR", &palette::error}};
  for (bool dark : {true, false}) {
    for (const auto& l : levels) {
      SCOPED_TRACE(l.token);
      TextFixture f;
      f.text.setDark(dark);
      const QString raw = QStringLiteral("[2025-03-01 09:15:02.345] [%1] Server started").arg(l.token);
      f.text.update({LogLine::make(0, raw), LogLine::make(1, "plain line")}, "", "t");
      // Positions for the checks below: the time takes 0 to 9, the two spaces 10 and 11, the
      // message 12 to 25 and the line break 26, so the plain line starts at 27.
      EXPECT_EQ(f.doc.toPlainText(), "9:15:02 AM  Server started\nplain line");
      EXPECT_EQ(colorAt(f.doc, 0), palette::textTertiary.resolve(dark));
      EXPECT_EQ(colorAt(f.doc, 11), palette::textTertiary.resolve(dark));  // the two spaces
      EXPECT_EQ(colorAt(f.doc, 12), l.color->resolve(dark));
      EXPECT_EQ(colorAt(f.doc, 27), palette::textSecondary.resolve(dark));
    }
  }
}

TEST(LogTextController, AppearanceChangeRedrawsInTheOtherColours) {
  TextFixture f;
  f.text.update({LogLine::make(0, "plain")}, "", "t");
  // No update() follows, so the switch itself has to redraw the lines already shown.
  f.text.setDark(false);
  EXPECT_EQ(f.doc.toPlainText(), "plain");
  EXPECT_EQ(colorAt(f.doc, 0), palette::textSecondary.resolve(false));
}

TEST(LogTextController, ScrollsOnFirstUpdateAndOnlyOnANewToken) {
  TextFixture f;
  // The steps share one controller, as each token is compared with the one before it. The first
  // call asks to scroll even with an empty list; after that only a different token does, so the
  // third step adds five lines without scrolling, and the last scrolls though its lines are the
  // same.
  const struct {
    QList<LogLine> list;
    const char* token;
    bool scroll;
  } steps[] = {
      {{}, "ALL-0--1", true},          // the view is made
      {{}, "ALL-0--1", false},
      {lines(0, 5), "ALL-0--1", false},  // text changed, token did not
      {lines(0, 6), "ALL-6-5", true},
      {lines(0, 6), "ALL-6-5", false},
      {lines(0, 6), "INFO-6-5", true},
  };
  for (const auto& s : steps) EXPECT_EQ(f.text.update(s.list, "", s.token), s.scroll) << s.token;
}

}  // namespace
