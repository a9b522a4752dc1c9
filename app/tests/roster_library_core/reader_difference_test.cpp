// Where the skills view's reading of the skills folder and the core's differ: the core wants a
// `name` equal to the folder name and a description; the view falls back for both.
#include <gtest/gtest.h>

#include "core/agents/skills.hpp"
#include "Widgets/Roster/Skills/SkillFolders.h"
#include "../roster_library/library_support.hpp"

namespace {

using namespace kivo;
using library_test::skill;
using library_test::TempRoots;

QStringList entryIds(const QList<library::LibraryEntry>& entries) {
  QStringList out;
  for (const auto& e : entries) out << e.id + "=" + e.name;
  return out;
}

TEST(SkillScan, ListedHereButNotByTheCore) {
  TempRoots roots;
  const QString s = roots.skills();
  skill(s + "/good-one", "name: good-one\ndescription: Valid for both.\n");
  skill(s + "/undescribed", "name: undescribed\n");
  skill(s + "/my-skill", "name: My Skill\ndescription: A name that is not its folder.\n");
  QStringList core;
  for (const auto& meta : kivo::skills::scan_skills(roots.root().toStdString())) core << QString::fromStdString(meta.id);
  EXPECT_EQ(core, QStringList({"good-one"}));
  EXPECT_EQ(entryIds(skills_view::scanSkills(roots.root()).entries),
            QStringList({"good-one=good-one", "my-skill=My Skill", "undescribed=undescribed"}));
}

}  // namespace
