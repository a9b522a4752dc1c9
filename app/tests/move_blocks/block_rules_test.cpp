/*
 * Checks the rules behind text, path, snippet, excerpt, diff, answer and link blocks, mostly by
 * running a table of inputs through one function and comparing the results. Line splitting comes
 * first because gutter numbers and diff counts follow the same idea of a line, in which a final
 * break opens one more, empty line. Optional results carry meaning throughout: an absent value and
 * an empty string are different answers. The link test alone changes process-wide state: it puts a
 * recorder in place of the desktop and its own callback in place of the confirmation, and has to
 * remove both before its locals go away.
 */
#include <QDesktopServices>
#include <QObject>
#include <QUrl>
#include <gtest/gtest.h>

#include "Components/LinkOpener.h"
#include "Moves/Blocks/BlockRules.h"
#include "Moves/Blocks/BlockText.h"

namespace {

namespace blocks = kivo::blocks;
namespace answers = kivo::blocks::answers;
using Lines = std::vector<blocks::LineSpan>;

TEST(BlockText, SplitsAtEachOfTheSevenSeparators) {
  // A span is a start and a length in code units. Empty text is still one line, and a final break
  // opens an empty line after it: "ab\n" gives {0, 2} and then {3, 0}, which starts at the end of
  // the text.
  EXPECT_EQ(blocks::splitLines(u""), (Lines{{0, 0}}));
  EXPECT_EQ(blocks::splitLines(u"ab\n"), (Lines{{0, 2}, {3, 0}}));
  // CR and LF each end a line, so a CR LF pair leaves an empty line between them: {2, 0} sits
  // between "a" at 0 and "b" at 3.
  EXPECT_EQ(blocks::splitLines(u"a\r\nb"), (Lines{{0, 1}, {2, 0}, {3, 1}}));
  const QString all = QStringLiteral("1\n2\v3\f4\r5\u00856\u20287\u20298");
  const Lines split = blocks::splitLines(all);
  ASSERT_EQ(split.size(), 8u);
  for (size_t i = 0; i < split.size(); ++i) {
    // Piece i has to be the digit i + 1, which catches a wrong offset as well as a wrong count.
    EXPECT_EQ(all.mid(split[i].start, split[i].length), QString::number(i + 1));
  }
}

TEST(BlockText, PathsReadLikeTheAgentsPlatform) {
  struct Row {
    const char* path;
    const char* name;
    const char* folder;
    const char* extension;
  };
  // A trailing slash is dropped before the path is taken apart, so "src/lib/" is named "lib" in
  // "src". The root is its own name and its own folder, and a doubled slash leaves none at the end
  // of the folder. The extension is what follows the last dot, but a name's leading dot does not
  // start one and a final dot leaves it empty.
  const Row rows[] = {
      {"main.rs", "main.rs", "", "rs"},
      {"/Users/me/project/main.py", "main.py", "/Users/me/project", "py"},
      {"src/lib/", "lib", "src", ""},
      {"/tmp", "tmp", "/", ""},
      {"/", "/", "/", ""},
      {"", "", "", ""},
      {"a//b.txt", "b.txt", "a", "txt"},
      {"archive.tar.gz", "archive.tar.gz", "", "gz"},
      {"/home/.bashrc", ".bashrc", "/home", ""},
      {"dir/file.", "file.", "dir", ""},
      {"Makefile", "Makefile", "", ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.path);
    const QString path = QString::fromUtf8(r.path);
    EXPECT_EQ(blocks::lastPathComponent(path), QString::fromUtf8(r.name));
    EXPECT_EQ(blocks::deletingLastPathComponent(path), QString::fromUtf8(r.folder));
    EXPECT_EQ(blocks::pathExtension(path), QString::fromUtf8(r.extension));
  }
}

TEST(SnippetRules, IconByLowerCaseExtension) {
  // The extension is compared without regard to case, and only its last part counts: "pkg.tar.gz"
  // is looked up as "gz", which has no icon of its own. Unlisted extensions, names without one and
  // folders share the plain "doc" icon.
  const std::pair<const char*, const char*> rows[] = {
      {"tool/run.PY", "chevron.left.forwardslash.chevron.right"},
      {"main.rs", "gearshape.2"},
      {"App.swift", "swift"},
      {"web/app.tsx", "j.square"},
      {"a.JS", "j.square"},
      {"x/y.hpp", "c.square"},
      {"notes.md", "doc.text"},
      {"conf.yml", "doc.badge.gearshape"},
      {"pkg.tar.gz", "doc"},
      {"main.go", "doc"},
      {"Makefile", "doc"},
      {"src/", "doc"},
  };
  for (const auto& [path, icon] : rows) {
    EXPECT_EQ(blocks::fileIcon(QString::fromUtf8(path)), QString::fromUtf8(icon)) << path;
  }
}

TEST(SnippetRules, LineLabelAndGutter) {
  // The end is left out when it is absent or equals the start. A reversed range is printed as
  // given, not swapped or dropped, and without a start there is no label even if an end is known.
  EXPECT_EQ(blocks::lineRangeLabel(40, std::nullopt), "L40");
  EXPECT_EQ(blocks::lineRangeLabel(40, 40), "L40");
  EXPECT_EQ(blocks::lineRangeLabel(40, 42), "L40-42");
  EXPECT_EQ(blocks::lineRangeLabel(40, 38), "L40-38");
  EXPECT_EQ(blocks::lineRangeLabel(std::nullopt, 42), std::nullopt);

  // There is one number for each line, so the empty line after a final break is numbered too, and
  // empty text still gets the starting number, which may be negative.
  EXPECT_EQ(blocks::gutterNumbers(u"a\nb\nc", 40), (QStringList{"40", "41", "42"}));
  EXPECT_EQ(blocks::gutterNumbers(u"a\nb\nc\n", 1), (QStringList{"1", "2", "3", "4"}));
  EXPECT_EQ(blocks::gutterNumbers(u"", -3), QStringList{"-3"});
  // Counting stops at the largest 64-bit integer instead of wrapping to a negative number. The
  // third line would need INT64_MAX + 1, so its entry is blank, yet the list keeps one entry for
  // each line.
  EXPECT_EQ(blocks::gutterNumbers(u"a\nb\nc", INT64_MAX - 1),
            (QStringList{"9223372036854775806", "9223372036854775807", ""}));
}

TEST(ExcerptRules, CopiesTheQuotationWithItsSource) {
  // The source follows on its own line after a dash and a space. An empty source keeps both, and
  // line breaks inside the quotation are copied as they are.
  EXPECT_EQ(blocks::excerptCopyText("Hello", "Notes"), QStringLiteral("\"Hello\"\n\u2014 Notes"));
  EXPECT_EQ(blocks::excerptCopyText("two\nlines", ""), QStringLiteral("\"two\nlines\"\n\u2014 "));
}

TEST(DiffRules, CountsDistinctLinesMissingFromTheOtherSide) {
  struct Row {
    const char* name;
    QString before;
    QString after;
    blocks::DiffCounts counts;
  };
  // The first count is for lines of "after" missing from "before", the second for the reverse.
  // Lines are compared as sets, so order and repeats don't count. For "keep\nold" against
  // "keep\nnew\nmore", "new" and "more" give 2 and "old" gives 1. Empty text holds one empty line,
  // hence {1, 1} against "x". CR LF adds an empty line that the LF text lacks, hence {0, 1}.
  // Composed and decomposed accents compare equal, but a trailing space makes a different line.
  const Row rows[] = {
      {"identical", "a\nb", "a\nb", {0, 0}},
      {"reordered", "a\nb\nc", "c\nb\na", {0, 0}},
      {"repeated", "a\na\na", "a", {0, 0}},
      {"empty before", "", "x", {1, 1}},
      {"final line break", "a\nb\n", "a\nb", {0, 1}},
      {"CR LF against LF", "a\r\nb", "a\nb", {0, 1}},
      {"trailing space", "a ", "a", {1, 1}},
      {"canonically equal", QStringLiteral("caf\u00e9"), QStringLiteral("cafe\u0301"), {0, 0}},
      {"one changed line", "keep\nold", "keep\nnew\nmore", {2, 1}},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(blocks::diffCounts(r.before, r.after), r.counts) << r.name;
  }
}

TEST(AnswerRules, ChoiceDefaultAndSelection) {
  const QStringList options{"a", "b", "c"};
  struct Row {
    const char* name;
    std::optional<QString> recorded;
    QStringList options;
    std::optional<int64_t> defaultOption;
    std::optional<QString> written;
  };
  // The result is the text to write, or nothing when the record should stay as it is. A recorded
  // answer blocks the default even if it is empty or not among the options. The index must lie in
  // 0 to size - 1: with three options, 1 writes "b" while -1 and 3 write nothing. An empty option
  // is still written, as a present but empty string.
  const Row rows[] = {
      {"default applied", std::nullopt, options, 1, "b"},
      {"no default", std::nullopt, options, std::nullopt, std::nullopt},
      {"below zero", std::nullopt, options, -1, std::nullopt},
      {"past the end", std::nullopt, options, 3, std::nullopt},
      {"no options", std::nullopt, {}, 0, std::nullopt},
      {"answer kept", QString("c"), options, 0, std::nullopt},
      {"unknown answer kept", QString("zzz"), options, 0, std::nullopt},
      {"empty answer kept", QString(""), options, 0, std::nullopt},
      {"empty option", std::nullopt, {""}, 0, QString("")},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(answers::choiceDefault(r.recorded, r.options, r.defaultOption), r.written) << r.name;
  }
  // The comparison is exact, including case. No answer does not count as choosing an empty option,
  // whereas a recorded empty answer does.
  EXPECT_TRUE(answers::isChosen(QString("b"), "b"));
  EXPECT_FALSE(answers::isChosen(QString("B"), "b"));
  EXPECT_FALSE(answers::isChosen(std::nullopt, ""));
  EXPECT_TRUE(answers::isChosen(QString(""), ""));
}

TEST(AnswerRules, ToggleAndFreeText) {
  struct Row {
    std::optional<QString> recorded;
    bool defaultValue;
    bool on;
  };
  // The default applies only when nothing is recorded. Otherwise exactly "true" means on, so
  // "TRUE" and "yes" read as off even where the default is on.
  const Row rows[] = {
      {QString("true"), false, true}, {QString("TRUE"), true, false}, {QString("yes"), true, false},
      {std::nullopt, true, true},     {std::nullopt, false, false},   {QString("false"), true, false},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(answers::toggleIsOn(r.recorded, r.defaultValue), r.on) << r.recorded.value_or("(none)").toStdString();
  }
  EXPECT_EQ(answers::toggleText(true), "true");
  EXPECT_EQ(answers::toggleText(false), "false");
  // Typed text keeps its trailing space. The stock prompt replaces an absent prompt, not an empty
  // one.
  EXPECT_EQ(answers::freeformText(std::nullopt), "");
  EXPECT_EQ(answers::freeformText(QString("typed ")), "typed ");
  EXPECT_EQ(answers::freeformPrompt(std::nullopt), "Enter your response...");
  EXPECT_EQ(answers::freeformPrompt(QString("")), "");
  EXPECT_EQ(answers::freeformPrompt(QString("Why?")), "Why?");
}

// Stands for the desktop: records every link handed to it.
class RecordingHandler : public QObject {
  Q_OBJECT
 public:
  QList<QUrl> opened;
 public slots:
  // Qt calls this handler by its name, so it must stay an invokable slot whose name matches the
  // string given to setUrlHandler.
  void record(const QUrl& url) { opened << url; }
};

TEST(BlockLinks, ListedSchemesOpenAtOnceOthersAfterConfirming) {
  RecordingHandler handler;
  const char* schemes[] = {"http", "https", "mailto", "file", "zoommtg", "about"};
  // Handlers are set for each scheme separately. "about" is among them because text that is not a
  // usable link ends up as about:blank.
  for (const char* scheme : schemes) {
    QDesktopServices::setUrlHandler(scheme, &handler, "record");
  }
  QStringList asked;
  bool confirm = false;
  // The callback holds references to asked and confirm, so it sees the value each row sets. It
  // answers before returning, which lets the checks follow openLink directly.
  kivo::LinkOpener::shared()->setConfirmation([&](const QString& shown, std::function<void(bool)> answer) {
    asked << shown;
    answer(confirm);
  });
  struct Row {
    const char* text;
    bool confirm;
    const char* asked;   // the whole link shown, or null when it opened at once
    const char* opened;  // or null
  };
  // http, https and mailto open without a question, and upper case in the scheme makes no
  // difference because QUrl lowers it. The file and zoommtg links are shown first and open only on
  // a yes. Empty text, text without a scheme and a host with a space become about:blank, which is
  // not asked about.
  const Row rows[] = {
      {"https://example.com/a?b=c", false, nullptr, "https://example.com/a?b=c"},
      {"MAILTO:someone@example.com", false, nullptr, "mailto:someone@example.com"},
      {"file:///etc/hosts", true, "file:///etc/hosts", "file:///etc/hosts"},
      {"zoommtg://zoom.us/join?x=1", true, "zoommtg://zoom.us/join?x=1", "zoommtg://zoom.us/join?x=1"},
      {"zoommtg://zoom.us/join?x=1", false, "zoommtg://zoom.us/join?x=1", nullptr},
      {"", false, nullptr, "about:blank"},
      {"not a url", false, nullptr, "about:blank"},
      {"http://bad host/", false, nullptr, "about:blank"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    handler.opened.clear();
    asked.clear();
    confirm = r.confirm;
    blocks::openLink(QString::fromUtf8(r.text));
    // A null column means an empty list, so a question or an opening too many fails the row just
    // as a missing one does.
    EXPECT_EQ(asked, r.asked ? QStringList{r.asked} : QStringList{});
    EXPECT_EQ(handler.opened, r.opened ? QList<QUrl>{QUrl(r.opened)} : QList<QUrl>{});
  }
  // The shared opener outlives this test, and its callback refers to locals that are about to be
  // destroyed. The URL handlers point to a local object in the same way.
  kivo::LinkOpener::shared()->setConfirmation({});
  for (const char* scheme : schemes) {
    QDesktopServices::unsetUrlHandler(scheme);
  }
}

}  // namespace

#include "block_rules_test.moc"
