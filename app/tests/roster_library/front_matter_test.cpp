// The front-matter readers, default names and descriptions, slugs, and the creation form's file read
// back by the scanner.
#include <gtest/gtest.h>

#include "Widgets/Roster/Prompts/LibraryFiles.h"
#include "Widgets/Roster/Prompts/PromptFiles.h"
#include "Widgets/Roster/Skills/SkillFolders.h"
#include "library_support.hpp"

namespace {

using namespace kivo;
using library::UnclosedBlock;

// Each text is read twice, once per way of treating a block that never closes. The description is
// compared for the skill reading only: in the unclosed case that one finds "late" while the prompt
// reading finds nothing.
struct ReaderCase {
  const char* label;
  QString text;
  QString promptName;  // "" when the prompt reader finds no name
  QString skillName;   // the same for the skill reader
  QString description; // both readers, "" when none
};

TEST(FrontMatter, BothReadersLineByLine) {
  // Keys are matched without regard to case or indentation, and the last one wins: "Name: one"
  // then "NAME: two" gives "two". A line is split at its first colon, so a URL keeps its own. One
  // matching outer pair of quotes is removed, which leaves it's from 'it's' but keeps "x' whole.
  // Inside double quotes only the escaped quote and the escaped backslash are undone; a backslash
  // before n stays as two characters.
  const ReaderCase cases[] = {
      {"plain", "---\nname: A\ndescription: B\n---\nbody", "A", "A", "B"},
      {"unclosed: prompt voids, skill reads on", "---\nname: A\nbody line\ndescription: late", "", "A", "late"},
      {"hyphens with spaces open, four do not", "  ---  \nname: A\n---\n", "A", "A", ""},
      {"four hyphens", "----\nname: A\n---\n", "", "", ""},
      {"comment and no colon skipped", "---\n#name: x\nsome text\nname: Y\n---\n", "Y", "Y", ""},
      {"capital key, later wins", "---\nName: one\nNAME: two\n---\n", "two", "two", ""},
      {"empty and empty-quoted values", "---\nname:\ndescription: \"\"\n---\n", "", "", ""},
      {"double quotes keep a colon", "---\nname: \"a: b\"\n---\n", "a: b", "a: b", ""},
      {"single quotes lose the outer pair only", "---\nname: 'it's'\n---\n", "it's", "it's", ""},
      {"mixed quotes stay", "---\nname: \"x'\n---\n", "\"x'", "\"x'", ""},
      {"escapes inside double quotes", "---\nname: \"say \\\"hi\\\" \\\\ \\n\"\n---\n", "say \"hi\" \\ \\n",
       "say \"hi\" \\ \\n", ""},
      {"no escapes in single quotes", "---\nname: 'a\\\"b'\n---\n", "a\\\"b", "a\\\"b", ""},
      {"url keeps its colons", "---\ndescription: see https://x.org:8080/a\n---\n", "", "", "see https://x.org:8080/a"},
      {"CRLF", "---\r\nname: A\r\ndescription: B\r\n---\r\nbody", "A", "A", "B"},
      {"indented key", "---\nmeta:\n  name: inner\n---\n", "inner", "inner", ""},
  };
  for (const ReaderCase& c : cases) {
    SCOPED_TRACE(c.label);
    // Void makes a block without a closing line count as no block; ReadToEnd takes the lines up to
    // the end of the text as metadata.
    const auto prompt = library::parseFrontMatter(c.text, UnclosedBlock::Void);
    const auto skill = library::parseFrontMatter(c.text, UnclosedBlock::ReadToEnd);
    EXPECT_EQ(library::metadataValue(prompt, "name"), c.promptName);
    EXPECT_EQ(library::metadataValue(skill, "name"), c.skillName);
    EXPECT_EQ(library::metadataValue(skill, "description"), c.description);
  }
}

TEST(FrontMatter, BodyAfterTheBlockOrTheWholeText) {
  // The body begins right after the closing line's own break, so the blank line that follows is
  // kept as a leading line break.
  EXPECT_EQ(library::parseFrontMatter("---\nname: A\n---\n\nline 1\nline 2", UnclosedBlock::Void).body,
            "\nline 1\nline 2");
  const QString unclosed = "---\nname: A\nrest";
  // A voided block is not cut away: the body is the whole text, opening hyphens included.
  EXPECT_EQ(library::parseFrontMatter(unclosed, UnclosedBlock::Void).body, unclosed);
  EXPECT_EQ(library::parseFrontMatter("no block", UnclosedBlock::Void).body, "no block");
  // CR LF gives an empty line between the two, kept in the body.
  EXPECT_EQ(library::parseFrontMatter("---\r\n---\r\nx\r\ny", UnclosedBlock::Void).body, "\nx\n\ny");
  // Line separator, next line and form feed end a line too, not just CR and LF.
  EXPECT_EQ(library::splitLines(QString("a\u2028b\u0085c\fd")), QStringList({"a", "b", "c", "d"}));
}

TEST(PromptNames, DefaultNamesAndDescriptions) {
  // The ending ".prompt.md" goes as a whole and in any letter case; otherwise only the last
  // extension is dropped, so "a.b.txt" gives "a.b". Each hyphen or underscore becomes one space,
  // with no trimming or merging: "a--b_.md" gives "a  b " with two inner spaces and one at the
  // end.
  const std::pair<QString, QString> names[] = {
      {"code-review.prompt.md", "code review"}, {"Daily_Plan.MD", "Daily Plan"}, {"notes.json", "notes"},
      {"README", "README"},  {"a.b.txt", "a.b"}, {"x.PROMPT.md", "x"}, {"a--b_.md", "a  b "}};
  for (const auto& [file, name] : names) EXPECT_EQ(prompts::defaultName(file), name) << file.toStdString();

  // Exactly at the limit: 100 characters stay as they are, and the 101st brings the cut and the
  // ellipsis.
  const QString exact = QString("a").repeated(100);
  EXPECT_EQ(prompts::fallbackDescription(exact), exact);
  EXPECT_EQ(prompts::fallbackDescription(exact + "b"), exact + QChar(0x2026));
  // The cut's trailing space goes before the ellipsis.
  EXPECT_EQ(prompts::fallbackDescription(QString("a").repeated(99) + " b"), QString("a").repeated(99) + QChar(0x2026));
  // A letter with a combining accent counts once.
  const QString accented = QString("e\u0301").repeated(100);
  // The string holds 200 UTF-16 units, so counting those would have cut it in half.
  EXPECT_EQ(prompts::fallbackDescription(accented), accented);
  EXPECT_EQ(prompts::fallbackDescription("\n\n  \t\n"), "No description");
  // Runs of white space, line breaks included, become one space, and the ends are trimmed.
  EXPECT_EQ(prompts::fallbackDescription("  one\n\ntwo\r\n three "), "one two three");
}

TEST(PromptForm, SlugsAndFileNames) {
  // Only ASCII letters and digits survive, and spaces and hyphens merge into single hyphens. Other
  // characters vanish without leaving a hyphen, as in "Q3/Q4" to "q3q4". A single-character é is
  // lost whole, giving "caf", while e with a combining accent loses just the accent, giving
  // "cafe". If nothing is left the slug is "prompt", so a file name is never empty.
  const std::pair<QString, QString> slugs[] = {
      {"Daily Plan: Q3/Q4", "daily-plan-q3q4"}, {"snake_case name", "snakecase-name"},
      {"Café Menü", "caf-men"},                  {"Cafe\u0301", "cafe"},
      {"--Hello   World--", "hello-world"},    {"!!!", "prompt"},
      {"Привет", "prompt"},                      {"New Prompt", "new-prompt"},
      {"a - - b", "a-b"}};
  for (const auto& [name, slug] : slugs) EXPECT_EQ(prompts::slugifiedName(name), slug) << name.toStdString();
}

TEST(PromptForm, FileBytesAndTheirReading) {
  // An empty description leaves its line out entirely, and the body gets a closing line break.
  EXPECT_EQ(prompts::promptFileText("New Prompt", "", "Summarise my day."),
            "---\nname: \"New Prompt\"\n---\n\nSummarise my day.\n");
  // Quotes and backslashes are escaped because the reader undoes exactly these two. The line break
  // in the description must become a space, as the reader takes one line per key.
  EXPECT_EQ(prompts::promptFileText("a\"b\\c", "two\nlines", "x"),
            "---\nname: \"a\\\"b\\\\c\"\ndescription: \"two lines\"\n---\n\nx\n");

  // What the form writes the scanner reads back unchanged (line breaks made spaces).
  library_test::TempRoots roots;
  // Each name would come back changed if written bare or escaped wrongly: outer quotes would be
  // stripped, a leading # would make a comment, and a backslash before a quote needs both escaped.
  const QString names[] = {"Plain", "say \"hi\"", "C:\\path\\", "end\\\"", "'single'", "#hash: colon", "\"\""};
  for (const QString& name : names) {
    SCOPED_TRACE(name.toStdString());
    // Emptied for each name, so that the scan finds just the file saved in this round.
    QDir(roots.prompts()).removeRecursively();
    // An empty string means success; a failure returns the sentence to show.
    ASSERT_EQ(prompts::savePromptFile(roots.root(), name, name + " d", "line 1\n\nline 2"), "");
    const auto scan = prompts::scanPrompts(roots.root());
    ASSERT_EQ(scan.entries.size(), 1);
    EXPECT_EQ(scan.entries[0].name, name);
    EXPECT_EQ(scan.entries[0].description, name + " d");
  }
}

}  // namespace
