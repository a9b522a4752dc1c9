// Scanning the prompts and skills folders on real temporary folders.
#include <gtest/gtest.h>

#include <QFile>

#include "Widgets/Roster/Prompts/PromptFiles.h"
#include "Widgets/Roster/Skills/SkillFolders.h"
#include "library_support.hpp"

namespace {

using namespace kivo;
using library_test::skill;
using library_test::TempRoots;
using library_test::write;

QStringList ids(const QList<library::LibraryEntry>& entries) {
  QStringList out;
  for (const auto& e : entries) out << e.id + "=" + e.name;
  return out;
}

TEST(PromptScan, WatchFolderFollowsWhatExists) {
  TempRoots roots;
  EXPECT_EQ(prompts::scanPrompts(roots.root()).watchDirectory, roots.root());
  EXPECT_EQ(prompts::scanPrompts(roots.base() + "/missing").watchDirectory, std::nullopt);
  write(roots.base() + "/plain", "x");
  EXPECT_EQ(prompts::scanPrompts(roots.base() + "/plain").watchDirectory, std::nullopt);
  QDir().mkpath(roots.prompts());
  const auto empty = prompts::scanPrompts(roots.root());
  EXPECT_TRUE(empty.entries.isEmpty());
  EXPECT_EQ(empty.watchDirectory, roots.prompts());
}

TEST(PromptScan, ListsVisibleUtf8FilesSortedStably) {
  TempRoots roots;
  const QString p = roots.prompts();
  write(p + "/b.md", "---\nname: Zeta\n---\n");
  write(p + "/a.md", "---\nname: alpha\n---\n");
  write(p + "/c.md", "---\nname: Alpha\n---\n");
  write(p + "/notes.json", "{\"plain\": \"text\"}");
  write(p + "/.draft.md", "hidden");
  write(p + "/sub/inner.md", "in a subfolder");
  write(p + "/latin1.md", "caf\xe9");
  write(p + "/cut.md", "ok \xe2\x82");  // a sequence cut off by the end of the file
  write(roots.base() + "/outside.md", "---\nname: Outside\n---\n");
  ASSERT_TRUE(QFile::link(roots.base() + "/outside.md", p + "/linked.md"));
  ASSERT_TRUE(QFile::link(roots.base(), p + "/linked-folder"));
  const auto scan = prompts::scanPrompts(roots.root());
  EXPECT_EQ(ids(scan.entries), QStringList({"a.md=alpha", "c.md=Alpha", "notes.json=notes", "b.md=Zeta"}));
  EXPECT_EQ(scan.entries[2].description, "{\"plain\": \"text\"}");
}

TEST(PromptScan, LargeBinaryFileIsSkipped) {
  TempRoots roots;
  QByteArray bytes(3 * 1024 * 1024, 'a');
  bytes[10] = '\xff';
  write(roots.prompts() + "/blob.bin", bytes);
  EXPECT_TRUE(prompts::scanPrompts(roots.root()).entries.isEmpty());
  EXPECT_EQ(library::readUtf8File(roots.prompts() + "/blob.bin"), std::nullopt);
}

TEST(SkillScan, FoldersWithSkillFileOnly) {
  TempRoots roots;
  EXPECT_EQ(skills_view::scanSkills(roots.root()).watchDirectory, roots.root());
  const QString s = roots.skills();
  skill(s + "/beta", "name: beta\ndescription: second\n");
  skill(s + "/alpha", "name: Alpha\n");
  skill(s + "/my-cool_skill", "description: \"has: colons\"\n");
  skill(s + "/a--b", "");
  QDir().mkpath(s + "/no-skill-file");
  skill(s + "/.hidden", "name: hidden\n");
  skill(s + "/outer/inner", "name: nested\n");
  write(s + "/plain.md", "not a folder");
  write(s + "/latin1/SKILL.md", "---\nname: caf\xe9\n---\n");
  write(s + "/no-block/SKILL.md", "name: ignored\n");
  skill(roots.base() + "/elsewhere", "name: linked\n");
  ASSERT_TRUE(QFile::link(roots.base() + "/elsewhere", s + "/linked"));
  const auto scan = skills_view::scanSkills(roots.root());
  EXPECT_EQ(scan.watchDirectory, s);
  EXPECT_EQ(ids(scan.entries), QStringList({"a--b=a  b", "alpha=Alpha", "beta=beta", "my-cool_skill=my cool skill",
                                            "no-block=no block"}));
  EXPECT_EQ(scan.entries[3].description, "has: colons");
  EXPECT_EQ(scan.entries[4].description, "No description available.");
}

TEST(SkillFolderList, ChosenFolderThatIsASkillComesFirst) {
  TempRoots roots;
  const QString chosen = roots.base() + "/pack";
  skill(chosen, "name: pack\n");
  skill(chosen + "/pack", "name: same name\n");
  skill(chosen + "/other", "name: other\n");
  EXPECT_EQ(skills_view::skillFolders(chosen, true), QStringList({chosen, chosen + "/other"}));
  EXPECT_EQ(skills_view::skillFolders(chosen, false), QStringList({chosen + "/other", chosen + "/pack"}));
}

}  // namespace
