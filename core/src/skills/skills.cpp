/*
 * Reads skills from `skills/<id>/SKILL.md` under a data root: YAML front matter between two `---`
 * lines, then a body of instructions. Scanning takes each file through reading, splitting, parsing
 * and validation and yields sorted metadata; loading eager bodies reads the files again and needs
 * the delimiters but not valid front matter. A skill that fails is logged and left out while the
 * others go on. Nothing is cached between calls, so an edited file counts from the next one.
 */
#include "core/agents/skills.hpp"

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <fmt/core.h>

#include "base/fs.hpp"
#include "base/log.hpp"
#include "base/text.hpp"

namespace kivo::skills {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "kivo::skills";

void add_json_string(std::string& out, std::string_view s) { base::append_json_string(out, s); }

// Lines of `text`, each without its "\n" or "\r\n"; a final line end opens no empty line.
std::vector<std::string_view> split_lines(std::string_view text) {
  // The views point into the caller's text, which has to outlive them.
  std::vector<std::string_view> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    std::string_view line = nl == std::string_view::npos ? text.substr(pos) : text.substr(pos, nl - pos);
    // A "\r" goes only as part of "\r\n"; one that ends the text without a "\n" stays in its line.
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  return lines;
}

// Joins the half-open range [from, to) and gives an empty string when from reaches to, as for a
// file that ends at its closing delimiter.
std::string join(const std::vector<std::string_view>& parts, size_t from, size_t to) {
  std::string out;
  for (size_t i = from; i < to; ++i) {
    if (i > from) out += '\n';
    out += parts[i];
  }
  return out;
}

// Surrounding blanks are allowed, so an indented `---` inside a multi-line YAML value also closes
// the front matter.
bool is_delimiter(std::string_view line) { return base::trim_unicode(line) == "---"; }

// A plain (unquoted) scalar that YAML's core schema reads as something other than text.
std::string_view plain_scalar_kind(const YAML::Node& n) {
  // yaml-cpp tags a quoted scalar "!", so `"true"` or `"12"` in quotes stays text while the bare
  // word is typed below.
  if (n.Tag() == "!") return {};
  const std::string& s = n.Scalar();
  if (s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL") return "null";
  if (s == "true" || s == "True" || s == "TRUE" || s == "false" || s == "False" || s == "FALSE") return "boolean";
  // A first sieve: just characters a number can hold, with at least one digit. Words such as "bed"
  // drop out here; "1.2.3" passes but stays text, because strtod stops before its second dot.
  const bool numeric = s.find_first_not_of("+-0123456789._eExXoObBabcdefABCDEF") == std::string::npos &&
                       s.find_first_of("0123456789") != std::string::npos;
  if (numeric) {
    char* end = nullptr;
    (void)std::strtod(s.c_str(), &end);
    if (end && *end == 0) return "number";
    // strtod does not know the "0o" prefix: for "0o17" it stops at the "o", so octal is recognised
    // by its prefix here.
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'o')) return "number";
  }
  if (s == ".inf" || s == "-.inf" || s == "+.inf" || s == ".nan" || s == ".NaN") return "number";
  return {};
}

// The names serve both as the type test in read_frontmatter and as the wording of its errors.
std::string node_kind(const YAML::Node& n) {
  switch (n.Type()) {
    case YAML::NodeType::Null:
    case YAML::NodeType::Undefined: return "null";
    case YAML::NodeType::Sequence: return "sequence";
    case YAML::NodeType::Map: return "map";
    case YAML::NodeType::Scalar: {
      auto k = plain_scalar_kind(n);
      return k.empty() ? "string" : std::string(k);
    }
  }
  return "value";
}

struct Frontmatter {
  std::string name;
  std::string description;
};

// Reads the front matter as a mapping with the two required text keys; the optional keys are
// checked for their type and dropped.
base::Result<Frontmatter> read_frontmatter(const std::string& text) {
  YAML::Node doc;
  try {
    doc = YAML::Load(text);
  } catch (const YAML::Exception& e) {
    return base::fail(e.what());
  }
  // Empty front matter loads as a null node and is refused here as well.
  if (!doc.IsMap()) return base::fail(fmt::format("invalid type: {}, expected struct SkillFrontmatter", node_kind(doc)));
  std::optional<std::string> name, description;
  bool seen[5] = {};
  // The position of a key here is its index in `seen` and its case in the switch below, so the
  // three must change together.
  static constexpr std::string_view keys[5] = {"name", "description", "license", "compatibility", "metadata"};
  try {
    for (const auto& kv : doc) {
      // Unknown keys and keys that are not scalars are passed over, so a file with extra fields
      // still loads.
      if (!kv.first.IsScalar()) continue;
      const std::string key = kv.first.Scalar();
      const auto it = std::find(std::begin(keys), std::end(keys), key);
      if (it == std::end(keys)) continue;
      const size_t i = size_t(it - std::begin(keys));
      // A known key given twice is an error rather than a silent choice between the two values.
      if (seen[i]) return base::fail(fmt::format("duplicate field `{}`", key));
      seen[i] = true;
      const YAML::Node& v = kv.second;
      const std::string kind = node_kind(v);
      switch (i) {
        case 0:
        case 1:
          // An unquoted `name: true` or `description: 42` is refused; in quotes the same value
          // passes as text.
          if (kind != "string") return base::fail(fmt::format("{}: invalid type: {}, expected a string", key, kind));
          (i == 0 ? name : description) = v.Scalar();
          break;
        case 2:
          if (kind != "string" && kind != "null")
            return base::fail(fmt::format("{}: invalid type: {}, expected a string", key, kind));
          break;
        // Accepted with a value of any type.
        case 3: break;
        case 4:
          if (kind != "map" && kind != "null") return base::fail(fmt::format("{}: invalid type: {}, expected a map", key, kind));
          break;
      }
    }
  } catch (const YAML::Exception& e) {
    return base::fail(e.what());
  }
  if (!name) return base::fail("missing field `name`");
  if (!description) return base::fail("missing field `description`");
  return Frontmatter{std::move(*name), std::move(*description)};
}

// Counts code points by skipping UTF-8 continuation bytes (10xxxxxx): "é" is two bytes, C3 A9, and
// counts as one. The input has to be valid UTF-8, which read_utf8 checks.
size_t count_chars(std::string_view s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

// Returns the first problem found, or nullopt when the skill is acceptable.
std::optional<std::string> validate(const Frontmatter& fm, const std::string& dir_name) {
  // Counted in bytes, which equals characters for any name the next check lets through.
  if (fm.name.size() > 64) return "name exceeds 64 characters";
  if (fm.name.empty() || !std::all_of(fm.name.begin(), fm.name.end(), [](char c) { return (c >= 'a' && c <= 'z') || c == '-'; }))
    return "name must use lowercase letters and hyphens";
  if (fm.name != dir_name) return fmt::format("name '{}' does not match directory '{}'", fm.name, dir_name);
  if (count_chars(fm.description) > 1024) return "description exceeds 1024 characters";
  if (base::trim_unicode(fm.description).empty()) return "description is empty";
  return std::nullopt;
}

base::Result<std::string> read_utf8(const fs::path& file) {
  auto bytes = base::read_file(file);
  if (!bytes) return base::fail("failed to read SKILL.md: " + bytes.error().message);
  if (!base::is_valid_utf8(*bytes)) return base::fail("failed to read SKILL.md: stream did not contain valid UTF-8");
  return std::move(*bytes);
}

bool is_regular(const fs::path& p) {
  std::error_code ec;
  // With the error code, a path that cannot be examined gives false instead of throwing.
  return fs::is_regular_file(p, ec);
}

// A skill id names one directory of the skills folder: no separator, not "." or "..", not empty.
bool is_plain_name(std::string_view id) {
  // A NUL would end the path early when it is handed to the system as a C string.
  return !id.empty() && id != "." && id != ".." && id.find('/') == std::string_view::npos &&
         id.find('\0') == std::string_view::npos;
}

}  // namespace

std::string to_json(const SkillMetadata& s) {
  std::string out = "{\"id\":";
  add_json_string(out, s.id);
  out += ",\"name\":";
  add_json_string(out, s.name);
  out += ",\"description\":";
  add_json_string(out, s.description);
  out += ",\"path\":";
  add_json_string(out, s.path.string());
  out += '}';
  return out;
}

std::string to_json(const std::vector<SkillMetadata>& skills) {
  std::string out = "[";
  for (size_t i = 0; i < skills.size(); ++i) {
    if (i) out += ',';
    out += to_json(skills[i]);
  }
  return out + "]";
}

base::Result<std::pair<std::string, std::string>> parse_frontmatter_sections(std::string_view text) {
  // A UTF-8 byte order mark would otherwise stick to the first line and hide the opening
  // delimiter.
  if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  const auto lines = split_lines(text);
  if (lines.empty()) return base::fail("empty file");
  if (!is_delimiter(lines[0])) return base::fail("missing YAML frontmatter opening delimiter");
  for (size_t i = 1; i < lines.size(); ++i) {
    if (!is_delimiter(lines[i])) continue;
    std::string body = join(lines, i + 1, lines.size());
    return std::pair{join(lines, 1, i), std::string(base::trim_unicode(body))};
  }
  return base::fail("missing YAML frontmatter closing delimiter");
}

std::vector<SkillMetadata> scan_skills(const fs::path& data_root) {
  const fs::path folder = data_root / "skills";
  std::vector<SkillMetadata> out;
  std::error_code ec;
  (void)fs::status(folder, ec);
  // A missing folder means no skills and is not worth a warning; one that exists but cannot be
  // opened is logged below.
  if (ec || !fs::exists(folder, ec)) return out;
  fs::directory_iterator it(folder, ec);
  if (ec) {
    base::log::warn(kTarget, "failed to read skills directory path={} error={}", folder.string(), ec.message());
    return out;
  }
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) {
      base::log::warn(kTarget, "failed to read skill directory entry error={}", ec.message());
      break;
    }
    const fs::path dir = it->path();
    std::error_code dec;
    // Loose files beside the skill directories are passed over without a warning.
    if (!fs::is_directory(dir, dec)) continue;
    // A directory name that is not valid UTF-8 is altered here and then fails validation, as a
    // name may hold just a-z and hyphens.
    const std::string id = base::utf8_lossy(dir.filename().string());
    if (id.empty()) {
      base::log::warn(kTarget, "skipping skill directory with empty name path={}", dir.string());
      continue;
    }
    const fs::path file = dir / "SKILL.md";
    if (!is_regular(file)) {
      base::log::warn(kTarget, "skipping skill directory with missing SKILL.md path={} skill_id={}", file.string(), id);
      continue;
    }
    std::string error;
    SkillMetadata meta;
    // Each step runs when the one before succeeded, so the first failure is the one logged. The
    // last test is the other way round: a value from validate is the error.
    if (auto text = read_utf8(file); !text) {
      error = text.error().message;
    } else if (auto sections = parse_frontmatter_sections(*text); !sections) {
      error = sections.error().message;
    } else if (auto fm = read_frontmatter(sections->first); !fm) {
      error = "invalid frontmatter: " + fm.error().message;
    } else if (auto bad = validate(*fm, id)) {
      error = *bad;
    } else {
      // The path can be rebuilt from the id because validation has tied it to the name and its
      // plain characters.
      meta = SkillMetadata{id, fm->name, fm->description, data_root / "skills" / id / "SKILL.md"};
    }
    if (!error.empty()) {
      base::log::warn(kTarget, "skipping skill with invalid SKILL.md skill_id={} path={} error={}", id, file.string(), error);
      continue;
    }
    out.push_back(std::move(meta));
  }
  // Directory iteration has no fixed order; sorting by id keeps the list the same from one scan to
  // the next.
  std::sort(out.begin(), out.end(), [](const SkillMetadata& a, const SkillMetadata& b) { return a.id < b.id; });
  return out;
}

base::Result<std::string> read_skill_body(const fs::path& skill_file) {
  auto text = read_utf8(skill_file);
  if (!text) return std::unexpected(text.error());
  auto sections = parse_frontmatter_sections(*text);
  if (!sections) return std::unexpected(sections.error());
  return std::move(sections->second);
}

// Bodies come in the order of the loadout, without their ids. The result can be shorter than the
// number of eager skills, so its positions do not match the input's.
std::vector<std::string> load_eager_skill_bodies(const fs::path& data_root, const std::vector<db::LoadoutSkill>& skills) {
  std::vector<std::string> out;
  for (const auto& skill : skills) {
    if (!skill.eager) continue;
    const fs::path file = data_root / "skills" / skill.skill_id / "SKILL.md";
    // An id that is not one plain directory name could reach files outside the skills folder.
    if (!is_plain_name(skill.skill_id) || !is_regular(file)) {
      base::log::warn(kTarget, "Skipping eager skill with missing SKILL.md skill_id={} path={}", skill.skill_id, file.string());
      continue;
    }
    auto body = read_skill_body(file);
    if (!body) {
      base::log::warn(kTarget, "Failed to read eager skill body skill_id={} path={} error={}", skill.skill_id, file.string(),
                      body.error().message);
      continue;
    }
    // A skill with front matter but no body adds nothing and is not logged.
    if (!body->empty()) out.push_back(std::move(*body));
  }
  return out;
}

}  // namespace kivo::skills
