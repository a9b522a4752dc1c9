#pragma once
// Skills: folders of instructions under "<data root>/skills/<id>/SKILL.md", each file a YAML front
// matter between "---" lines followed by a Markdown body. The list holds the valid skills only, in
// id order; the eager bodies of a loadout go into the agent's model request. Nothing is cached and
// nothing on disk is ever changed; every problem is logged and the skill left out.
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "core/db/records.hpp"

namespace kivo::skills {

struct SkillMetadata {
  std::string id;
  std::string name;
  std::string description;
  std::filesystem::path path;
  bool operator==(const SkillMetadata&) const = default;
};

// {"id":..,"name":..,"description":..,"path":..} as compact JSON; a list as a JSON array.
std::string to_json(const SkillMetadata& skill);
std::string to_json(const std::vector<SkillMetadata>& skills);

// The front matter text (untrimmed, lines joined with "\n") and the trimmed body, or the error
// "empty file", "missing YAML frontmatter opening delimiter" or "... closing delimiter".
base::Result<std::pair<std::string, std::string>> parse_frontmatter_sections(std::string_view text);

// The valid skills of the data root's skills folder, sorted by id. Never fails.
std::vector<SkillMetadata> scan_skills(const std::filesystem::path& data_root);

// The body of one skill file; the front matter is split off but not checked.
base::Result<std::string> read_skill_body(const std::filesystem::path& skill_file);

// The non-empty bodies of the eager skills, in the order given. Never fails.
std::vector<std::string> load_eager_skill_bodies(const std::filesystem::path& data_root,
                                                 const std::vector<db::LoadoutSkill>& skills);

}  // namespace kivo::skills
