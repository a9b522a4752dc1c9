// Imports into the prompts and skills folders, and the safety of copies and deletes around links.
#include <gtest/gtest.h>

#include <QFile>
#include <cstdio>

#include "Widgets/Roster/Prompts/PromptFiles.h"
#include "Widgets/Roster/Skills/SkillFolders.h"
#include "library_support.hpp"

namespace {

using namespace kivo;
using library_test::read;
using library_test::skill;
using library_test::TempRoots;
using library_test::write;

// Hidden and System are included so that leftover temporary files and dangling links show up in
// the exact comparisons below.
QStringList names(const QString& folder) { return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name); }

TEST(PromptImport, ChosenFileFolderAndRepeats) {
  TempRoots roots;
  const QString team = roots.base() + "/team-prompts";
  write(team + "/a.md", "top");
  // Has the same file name as the one above. Imports land flat in the prompts folder, so only the
  // first, "top", is taken, and this one is not reported as skipped.
  write(team + "/sub/a.md", "nested");
  write(team + "/sub/b.txt", "b");
  write(team + "/.hidden.md", "h");
  write(team + "/.secret/c.md", "c");
  // The bytes are not valid UTF-8, which is what makes the file count as not text.
  write(team + "/image.png", "\x89PNG\r\n\x1a\n\xff\xfe");
  write(roots.base() + "/outside/d.md", "d");
  // Links are not followed while collecting, so d.md from outside must not appear.
  ASSERT_TRUE(QFile::link(roots.base() + "/outside", team + "/linked"));
  // Only the image is counted as skipped; hidden files, hidden folders and the link are passed
  // over silently.
  EXPECT_EQ(prompts::importPrompts(team, roots.root()), "Imported 2 prompts from team-prompts. Skipped 1 file: 1 not text.");
  EXPECT_EQ(names(roots.prompts()), QStringList({"a.md", "b.txt"}));
  EXPECT_EQ(read(roots.prompts() + "/a.md"), "top");
  // The second run finds both names taken and copies nothing, but still reports the image.
  EXPECT_EQ(prompts::importPrompts(team, roots.root()),
            "All prompts from team-prompts are already imported. Skipped 1 file: 1 not text.");

  write(roots.base() + "/notes.json", "plain text");
  // The source may be a single file, and its extension does not matter as long as the content is
  // text.
  EXPECT_EQ(prompts::importPrompts(roots.base() + "/notes.json", roots.root()), "Imported 1 prompt from notes.json.");
  EXPECT_EQ(prompts::scanPrompts(roots.root()).entries.size(), 3);

  const QString images = roots.base() + "/images";
  write(images + "/x.png", "\xff\xd8\xff");
  EXPECT_EQ(prompts::importPrompts(images, roots.root()),
            "No readable text files found in images. Skipped 1 file: 1 not text.");
}

// Prompts are text: a file over 1 MiB, one with a NUL byte and one whose name is not UTF-8 are
// left out, and the outcome says which and why.
TEST(PromptImport, SkipsWhatIsNoPromptAndSaysWhy) {
  TempRoots roots;
  const QString folder = roots.base() + "/mixed";
  write(folder + "/ok.md", "a prompt");
  // Exactly at the cap and still accepted; the next file is one byte over.
  write(folder + "/max.md", QByteArray(prompts::kMaxPromptFileBytes, 'x'));
  write(folder + "/large.md", QByteArray(prompts::kMaxPromptFileBytes + 1, 'x'));
  // The length is given because the literal would otherwise end at its NUL: 4 + 1 + 4 = 9 bytes.
  write(folder + "/nul.txt", QByteArray("text\0more", 9));
  // NUL bytes are valid UTF-8, so the NUL check itself has to reject this file.
  write(folder + "/sub/nuls.bin", QByteArray(4096, '\0'));
  // A name of bytes that are not UTF-8, made below Qt (which could not name it).
  const QByteArray badName = QFile::encodeName(folder) + "/bad-\xff\xfe.md";
  {
    FILE* f = std::fopen(badName.constData(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("text", f);
    std::fclose(f);
  }

  // Planning copies nothing. It holds the files to take and a count for each reason to skip, which
  // lets the caller ask a question before the import.
  const prompts::PromptImportPlan plan = prompts::planPromptImport(folder);
  QStringList taken;
  for (const QString& f : plan.files) taken << QFileInfo(f).fileName();
  EXPECT_EQ(taken, QStringList({"max.md", "ok.md"}));
  EXPECT_EQ(plan.tooLarge, 1);
  EXPECT_EQ(plan.notText, 2);
  EXPECT_EQ(plan.nameNotUtf8, 1);
  // An empty question means the import may go ahead without asking.
  EXPECT_EQ(prompts::promptImportQuestion(plan), "");
  // The total is the sum of the plan's counts: 1 + 2 + 1 = 4.
  EXPECT_EQ(prompts::importPlannedPrompts(plan, roots.root()),
            "Imported 2 prompts from mixed. Skipped 4 files: 1 too large (over 1 MiB), 2 not text, 1 with a name "
            "that is not UTF-8.");
  EXPECT_EQ(names(roots.prompts()), QStringList({"max.md", "ok.md"}));

  // A file chosen directly is held to the same limits as one found in a folder.
  EXPECT_EQ(prompts::importPrompts(folder + "/large.md", roots.root()),
            "No readable text files found in large.md. Skipped 1 file: 1 too large (over 1 MiB).");
}

// Files are judged again when they are copied: one grown past the cap or swapped for a link
// between the plan and the copy (while the question waited) is not copied.
TEST(PromptImport, FilesChangedAfterThePlanAreCheckedAgainAtTheCopy) {
  TempRoots roots;
  const QString folder = roots.base() + "/changing";
  write(folder + "/grows.md", "small");
  write(folder + "/linked.md", "plain");
  write(folder + "/stays.md", "fine");
  write(roots.base() + "/elsewhere.md", "not in the folder");
  const prompts::PromptImportPlan plan = prompts::planPromptImport(folder);
  // All three files must be in the plan, or the changes below would prove nothing.
  ASSERT_EQ(plan.files.size(), 3);
  // Now 64 MiB, far over the cap, while the plan still lists it from when it was small.
  write(folder + "/grows.md", QByteArray(64 * 1024 * 1024, 'x'));
  ASSERT_TRUE(QFile::remove(folder + "/linked.md"));
  // The path is unchanged and the target is readable text, so only a check for links at copy time
  // can keep it out.
  ASSERT_TRUE(QFile::link(roots.base() + "/elsewhere.md", folder + "/linked.md"));
  // The two rejected files are left out of the sentence, since the skip counts come from the plan.
  EXPECT_EQ(prompts::importPlannedPrompts(plan, roots.root()), "Imported 1 prompt from changing.");
  EXPECT_EQ(names(roots.prompts()), QStringList({"stays.md"}));
}

// The home folder itself, or more than 200 files, are imported only once the user agrees.
TEST(PromptImport, AsksBeforeTheHomeFolderOrAGreatManyFiles) {
  TempRoots roots;
  const QString many = roots.base() + "/many";
  // Makes p000.md to p200.md, one file more than the 200 that pass without a question.
  for (int i = 0; i < 201; ++i) write(many + QStringLiteral("/p%1.md").arg(i, 3, 10, QLatin1Char('0')), "p");
  write(roots.home() + "/passwords.txt", "hunter2");
  write(roots.home() + "/notes/ideas.md", "ideas");
  // The home folder asks even for 2 files, whereas a folder inside it does not. An empty question
  // means none is asked.
  const struct {
    QString path;
    const char* question;
  } cases[] = {
      {many, "many holds 201 text files. Import them all as prompts?"},
      {roots.home(), "home is your home folder. Import 2 text files found in it and its folders as prompts?"},
      {roots.home() + "/notes", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.toStdString());
    EXPECT_EQ(prompts::promptImportQuestion(prompts::planPromptImport(c.path)), c.question);
  }
  // Resolves to a sibling of the large folder: one file outside the home folder raises no
  // question.
  write(many + "/../few/p.md", "p");
  EXPECT_EQ(prompts::promptImportQuestion(prompts::planPromptImport(roots.base() + "/few")), "");
}

TEST(PromptImport, KnownSourceCounts) {
  TempRoots roots;
  const QString claude = roots.home() + "/.claude/prompts";
  // Known sources are counted by extension, in any letter case: .md and .txt count, .json does
  // not, hence 4 of the 5.
  for (const char* name : {"x.md", "y.MD", "z.Prompt.md", "w.txt", "v.json"}) write(claude + "/" + name, "t");
  // Reads the folders afresh at each call, so every check sees the files written just before it.
  const auto counted = [&] { return prompts::availableImportSources(roots.root(), prompts::knownImportSources()); };
  ASSERT_EQ(counted().size(), 1);
  EXPECT_EQ(counted()[0], (library::ImportSource{"Claude", claude + "/", 4}));
  write(roots.prompts() + "/x.md", "t");
  // A name already present in the prompts folder is not counted, so 4 becomes 3.
  EXPECT_EQ(counted()[0].count, 3);
  for (const char* name : {"y.MD", "z.Prompt.md", "w.txt"}) write(roots.prompts() + "/" + name, "t");
  // A source with nothing left to import is dropped from the list instead of being shown with 0.
  EXPECT_TRUE(counted().isEmpty());
  write(roots.home() + "/.github/prompts/g.md", "t");
  write(roots.home() + "/.cursor/prompts/c.md", "t");
  const auto two = counted();
  ASSERT_EQ(two.size(), 2);
  // Cursor comes first although its folder was made last, so the order does not depend on
  // creation. Claude stays out because all its files are present.
  EXPECT_EQ(two[0].name, "Cursor");
  EXPECT_EQ(two[1].name, "GitHub");
}

TEST(SkillImport, ChosenFoldersAndKnownSources) {
  TempRoots roots;
  const QString source = roots.home() + "/.claude/skills";
  skill(source + "/one", "name: one\n");
  skill(source + "/two", "name: two\n");
  skill(source + "/three", "name: three\n");
  skill(source + "/.hidden", "name: hidden\n");
  QDir().mkpath(roots.skills() + "/one");  // present without SKILL.md still counts
  skill(roots.home() + "/.agents/skills/amp-skill", "name: amp\n");
  const auto sources = skills_view::availableImportSources(roots.root(), skills_view::knownImportSources());
  ASSERT_EQ(sources.size(), 2);
  EXPECT_EQ(sources[0], (library::ImportSource{"Amp", roots.home() + "/.agents/skills/", 1}));
  // Of the three visible skills "one" is already taken by its empty folder, and the hidden one is
  // not counted: 2 remain.
  EXPECT_EQ(sources[1].count, 2);

  EXPECT_EQ(skills_view::importSkills(source, false, "Claude Code", roots.root()), "Imported 2 skills from Claude Code.");
  EXPECT_EQ(skills_view::importSkills(source, false, "Claude Code", roots.root()),
            "All skills from Claude Code are already imported.");
  // The existing empty folder is left as it was; an import never fills in a target that is already
  // there.
  EXPECT_FALSE(QFile::exists(roots.skills() + "/one/SKILL.md"));

  QDir().mkpath(roots.base() + "/empty/not-a-skill");
  // A subfolder without SKILL.md is not a skill.
  EXPECT_EQ(skills_view::importSkills(roots.base() + "/empty", true, "empty", roots.root()), "No skills found in empty.");

  // With true, the chosen folder may itself be a skill. Three candidates result: pack, pack/pack
  // and pack/inner. The first two share a name and the outer one wins, so 2 are imported.
  const QString pack = roots.base() + "/pack";
  skill(pack, "name: pack\n");
  write(pack + "/notes/extra.txt", "kept");
  skill(pack + "/pack", "name: same\n");
  skill(pack + "/inner", "name: inner\n");
  EXPECT_EQ(skills_view::importSkills(pack, true, "pack", roots.root()), "Imported 2 skills from pack.");
  EXPECT_EQ(read(roots.skills() + "/pack/notes/extra.txt"), "kept");
  // The inner folder of the same name still arrives, but as ordinary content of the outer skill.
  EXPECT_EQ(read(roots.skills() + "/pack/pack/SKILL.md"), read(pack + "/pack/SKILL.md"));
  EXPECT_TRUE(QFile::exists(roots.skills() + "/inner/SKILL.md"));
}

TEST(CopySafety, LinkInsideASkillIsCopiedAsTheLink) {
  TempRoots roots;
  const QString secret = roots.base() + "/private";
  write(secret + "/key.txt", "secret");
  const QString source = roots.base() + "/src";
  skill(source + "/leaky", "name: leaky\n");
  // Following this link would copy key.txt into the skills folder.
  ASSERT_TRUE(QFile::link(secret, source + "/leaky/data"));
  // Points back at the skill's own folder, so a copy that followed it would never end.
  ASSERT_TRUE(QFile::link("../leaky", source + "/leaky/loop"));
  EXPECT_EQ(skills_view::importSkills(source, false, "src", roots.root()), "Imported 1 skill from src.");
  const QString copy = roots.skills() + "/leaky";
  // The copied link still points at the original folder; no content was brought along.
  EXPECT_EQ(QFileInfo(copy + "/data").symLinkTarget(), secret);
  EXPECT_TRUE(QFileInfo(copy + "/data").isSymLink());
  EXPECT_TRUE(QFileInfo(copy + "/loop").isSymLink());
  EXPECT_EQ(names(copy), QStringList({"SKILL.md", "data", "loop"}));
}

TEST(CopySafety, TargetMadeMeanwhileStaysAndCountsAsFailed) {
  TempRoots roots;
  write(roots.base() + "/in/a.md", "new");
  write(roots.prompts() + "/a.md", "mine");
  // The copy itself refuses an existing target, whatever the check before it saw.
  EXPECT_FALSE(library::copyFileExclusive(roots.base() + "/in/a.md", roots.prompts() + "/a.md"));
  EXPECT_EQ(read(roots.prompts() + "/a.md"), "mine");
  // QFile::exists follows links and reports false for a dangling one, so a check by that alone
  // would pass. An ordinary open for writing would then create elsewhere.md through the link.
  ASSERT_TRUE(QFile::link(roots.base() + "/elsewhere.md", roots.prompts() + "/dangling.md"));
  EXPECT_FALSE(library::copyFileExclusive(roots.base() + "/in/a.md", roots.prompts() + "/dangling.md"));
  EXPECT_FALSE(QFile::exists(roots.base() + "/elsewhere.md"));

  skill(roots.base() + "/src/s", "name: s\n");
  write(roots.skills() + "/s/own.txt", "own");
  // An existing folder is refused whole and not merged: s keeps its own.txt and gains no SKILL.md.
  EXPECT_FALSE(library::copyTreeExclusive(roots.base() + "/src/s", roots.skills() + "/s"));
  EXPECT_EQ(names(roots.skills() + "/s"), QStringList({"own.txt"}));

  // A copy run whose check passes but whose copy meets a new target counts it as failed.
  const auto result = library::copyByName({roots.base() + "/in/a.md"}, roots.base() + "/dest",
                                          [&](const QString& from, const QString& to) {
                                            // Creates the target after copyByName has found the
                                            // name free and before the copy, which is the race
                                            // being tested.
                                            write(to, "raced");
                                            return library::copyFileExclusive(from, to);
                                          });
  EXPECT_EQ(result.failed, 1);
  EXPECT_EQ(read(roots.base() + "/dest/a.md"), "raced");
  // With nothing copied and a failure counted, the sentence reports failure and not "already
  // imported".
  EXPECT_EQ(library::importSentence(result, "prompt", "in"), "Import failed for in.");
}

TEST(CopySafety, DeletingALinkedSkillKeepsItsTarget) {
  TempRoots roots;
  skill(roots.base() + "/real", "name: real\n");
  // QFile::link does not create the parent folder, so it has to exist first.
  QDir().mkpath(roots.skills());
  ASSERT_TRUE(QFile::link(roots.base() + "/real", roots.skills() + "/linked"));
  skill(roots.skills() + "/own", "name: own\n");
  // A link deeper inside a real folder checks that the recursive delete removes links without
  // entering them.
  ASSERT_TRUE(QFile::link(roots.base() + "/real", roots.skills() + "/own/inner-link"));
  EXPECT_EQ(library::deleteWithSentence(roots.skills() + "/linked", "linked"), "Deleted linked.");
  EXPECT_EQ(library::deleteWithSentence(roots.skills() + "/own", "own"), "Deleted own.");
  // A missing target is reported as already removed and not as a failure.
  EXPECT_EQ(library::deleteWithSentence(roots.skills() + "/own", "own"), "own was already removed.");
  EXPECT_TRUE(QFile::exists(roots.base() + "/real/SKILL.md"));
  EXPECT_TRUE(names(roots.skills()).isEmpty());
}

TEST(PromptFormSave, NeverReplaces) {
  TempRoots roots;
  EXPECT_EQ(prompts::savePromptFile(roots.root(), "My Prompt", "", "body"), "");
  EXPECT_EQ(read(roots.prompts() + "/my-prompt.prompt.md"), "---\nname: \"My Prompt\"\n---\n\nbody\n");
  // The names differ, but both give the slug "my-prompt", and the clash is judged by file name.
  EXPECT_EQ(prompts::savePromptFile(roots.root(), "my prompt", "", "other"), "my-prompt.prompt.md already exists.");
  EXPECT_EQ(read(roots.prompts() + "/my-prompt.prompt.md"), "---\nname: \"My Prompt\"\n---\n\nbody\n");
  // A folder under the wanted name blocks the save just as a file does.
  QDir().mkpath(roots.prompts() + "/dir.prompt.md");
  EXPECT_EQ(prompts::savePromptFile(roots.root(), "dir", "", "b"), "dir.prompt.md already exists.");
  // No temporary file is left behind.
  EXPECT_EQ(names(roots.prompts()), QStringList({"dir.prompt.md", "my-prompt.prompt.md"}));
  // With a plain file as the root, no prompts folder can be made below it, which brings out the
  // general failure sentence.
  write(roots.base() + "/file", "x");
  EXPECT_EQ(prompts::savePromptFile(roots.base() + "/file", "x", "", "b"), "Failed to save prompt.");
}

}  // namespace
