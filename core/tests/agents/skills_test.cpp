/*
 * Checks how SKILL.md files are split, listed and loaded, using real files in a temporary
 * directory. The parser table runs on plain strings; the other tests first build a skills folder
 * under a root with the two helpers, then pass that root to the scanner or the loader. The two
 * differ in strictness: the scanner drops a skill whose frontmatter breaks a rule, while the
 * loader returns bodies for the ids it is given, even from a file the scanner would refuse.
 */
#include "core/agents/skills.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "testing/temp_dir.hpp"

namespace core_agents_test {

namespace fs = std::filesystem;
using kivo::skills::load_eager_skill_bodies;
using kivo::skills::parse_frontmatter_sections;
using kivo::skills::scan_skills;

namespace {

// Creates the parent folders first, since ofstream does not. Binary mode keeps line endings as
// given, and the temporary stream closes at the end of the statement, so the text is on disk
// before a scan reads it.
void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// Name and description go into the YAML unquoted, so a caller that needs quotes passes them in the
// value, as the "blank" skill does.
std::string skill(const std::string& name, const std::string& description, const std::string& body = "Body") {
  return "---\nname: " + name + "\ndescription: " + description + "\n---\n" + body + "\n";
}

}  // namespace

TEST(SkillSections, Table) {
  struct Case {
    std::string text;
    std::string front;  // or the error
    std::string body;
    bool ok;
  };
  // A delimiter is exactly three dashes, though a byte order mark before it and spaces after it
  // are accepted. CRLF becomes LF, the body is trimmed, and only the first closing delimiter
  // counts: a later "---" stays in the body.
  const std::vector<Case> cases = {
      {"", "empty file", "", false},
      {"\n", "missing YAML frontmatter opening delimiter", "", false},
      {"hello\n---\n", "missing YAML frontmatter opening delimiter", "", false},
      {"----\nname: a\n----\n", "missing YAML frontmatter opening delimiter", "", false},
      {"---\nname: a\n", "missing YAML frontmatter closing delimiter", "", false},
      {"\xEF\xBB\xBF---  \nname: a\n---\n  body\n", "name: a", "body", true},
      {"---\r\nname: a\r\nx: b\r\n---\r\nline1\r\nline2\r\n", "name: a\nx: b", "line1\nline2", true},
      {"---\na\n---\nbefore\n---\nafter", "a", "before\n---\nafter", true},
      {"---\n---\n", "", "", true},
  };
  for (const auto& c : cases) {
    auto r = parse_frontmatter_sections(c.text);
    // Stops the test on a mismatch, because reading the value or the error of the wrong state
    // below would be undefined.
    ASSERT_EQ(r.has_value(), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(r->first, c.front) << c.text;
      EXPECT_EQ(r->second, c.body) << c.text;
    } else {
      EXPECT_EQ(r.error().message, c.front) << c.text;
    }
  }
}

TEST(SkillScan, ValidityTable) {
  testing_support::TempDir root;
  const fs::path skills = root / "skills";
  EXPECT_TRUE(scan_skills(root.path()).empty());  // no folder at all

  write(skills / "zeta" / "SKILL.md", skill("zeta", "z"));
  write(skills / "alpha" / "SKILL.md", skill("alpha", "A tool for PDF files."));
  write(skills / "mid-one" / "SKILL.md", skill("mid-one", "m") + "---\nmore\n");
  write(skills / std::string(64, 'a') / "SKILL.md", skill(std::string(64, 'a'), "d"));
  // 1024 characters is the longest description accepted; "dsclong" below has 1025 and is refused.
  // Names have the same kind of pair at 64 and 65.
  write(skills / "dscmax" / "SKILL.md", skill("dscmax", std::string(1024, 'x')));
  // Unknown keys and an empty body do not disqualify a skill.
  write(skills / "extra" / "SKILL.md", "---\nname: extra\ndescription: e\nunknown: [1, 2]\nlicense: MIT\nmetadata:\n  a: 1\n---\n");
  // Refused ones.
  write(skills / "pdf_tools" / "SKILL.md", skill("pdf-tools", "d"));
  // Folder and name agree here, so the digit alone gets it refused.
  write(skills / "tools2" / "SKILL.md", skill("tools2", "d"));
  write(skills / std::string(65, 'b') / "SKILL.md", skill(std::string(65, 'b'), "d"));
  write(skills / "dsclong" / "SKILL.md", skill("dsclong", std::string(1025, 'x')));
  write(skills / "blank" / "SKILL.md", skill("blank", "'   '"));
  write(skills / "nodesc" / "SKILL.md", "---\nname: nodesc\n---\n");
  write(skills / "twice" / "SKILL.md", "---\nname: twice\nname: twice\ndescription: d\n---\n");
  write(skills / "badmeta" / "SKILL.md", "---\nname: badmeta\ndescription: d\nmetadata: 3\n---\n");
  write(skills / "noopen" / "SKILL.md", "name: noopen\n");
  fs::create_directories(skills / "empty-dir");
  write(skills / "plain.txt", "not a skill");

  const auto list = scan_skills(root.path());
  std::vector<std::string> ids;
  for (const auto& s : list) ids.push_back(s.id);
  // Sorted by id, not by creation: 64 times "a" precedes "alpha" because "a" sorts before "l".
  EXPECT_EQ(ids, (std::vector<std::string>{std::string(64, 'a'), "alpha", "dscmax", "extra", "mid-one", "zeta"}));
  EXPECT_EQ(list[1].name, "alpha");
  EXPECT_EQ(list[1].description, "A tool for PDF files.");
  EXPECT_EQ(list[1].path, root / "skills" / "alpha" / "SKILL.md");
  EXPECT_EQ(kivo::skills::to_json(list[1]),
            "{\"id\":\"alpha\",\"name\":\"alpha\",\"description\":\"A tool for PDF files.\",\"path\":\"" +
                (root / "skills" / "alpha" / "SKILL.md").string() + "\"}");
}

TEST(SkillScan, SkillsFolderIsAFile) {
  testing_support::TempDir root;
  write(root / "skills", "x");
  EXPECT_TRUE(scan_skills(root.path()).empty());
}

TEST(EagerSkills, OrderFlagsMissingAndTraversal) {
  testing_support::TempDir root;
  const fs::path skills = root / "skills";
  write(skills / "a" / "SKILL.md", skill("a", "d", "Body of a"));
  write(skills / "b" / "SKILL.md", skill("b", "d", "Body of b"));
  write(skills / "c" / "SKILL.md", "---\nname: c\ndescription: d\n---\n");
  write(skills / "Bad_Name" / "SKILL.md", "---\nname: 7\n---\nStill a body");
  // These two files give the traversal ids below something to find: ".." would resolve to this
  // one, and "../outside" to the next.
  write(root / "SKILL.md", "---\n---\nOutside the skills folder");
  write(root / "outside" / "SKILL.md", "---\n---\nOutside too");

  using kivo::db::LoadoutSkill;
  // "b" is left out by its false flag and "c" by its empty body, so neither leaves an empty string
  // in the result.
  EXPECT_EQ(load_eager_skill_bodies(root.path(), {{"a", true}, {"b", false}, {"c", true}}),
            (std::vector<std::string>{"Body of a"}));
  // Results follow the order of the request, not of the ids.
  EXPECT_EQ(load_eager_skill_bodies(root.path(), {{"Bad_Name", true}, {"a", true}}),
            (std::vector<std::string>{"Still a body", "Body of a"}));
  EXPECT_TRUE(load_eager_skill_bodies(root.path(), {{"missing", true}}).empty());
  for (const std::string id : {"..", ".", "", "../outside", "a/../../outside", "/tmp"})
    EXPECT_TRUE(load_eager_skill_bodies(root.path(), {{id, true}}).empty()) << id;
}

}  // namespace core_agents_test
