/*
 * Finds skills on disk and copies new ones in. Listing, importing and counting importable skills
 * all go through skillFolders, so they agree on what a skill is: a visible folder with a SKILL.md
 * directly inside. No state is kept between calls; each one reads the disk again, so a result can
 * be outdated as soon as it returns.
 */
#include "Widgets/Roster/Skills/SkillFolders.h"

namespace kivo::skills_view {

using namespace library;

namespace {

const QString kSkillFile = QStringLiteral("SKILL.md");

bool holdsSkillFile(const QString& folder) { return entryExists(childPath(folder, kSkillFile)); }

}  // namespace

QString skillsFolder(const QString& dataRoot) { return childPath(dataRoot, QStringLiteral("skills")); }

QStringList skillFolders(const QString& folder, bool includeRootIfSkill) {
  QStringList out;
  if (!isDirectory(folder)) return out;
  // Siblings cannot share a name, so this only catches a child named like the root. If the chosen
  // folder `pdf` is a skill and also holds a skill `pdf/pdf`, just the outer one is listed, as
  // both would be copied to the same name.
  QSet<QString> seen;
  if (includeRootIfSkill && holdsSkillFile(folder)) {
    out << folder;
    seen.insert(lastComponent(folder));
  }
  for (const QString& child : visibleFolders(folder)) {
    const QString name = lastComponent(child);
    if (!holdsSkillFile(child) || seen.contains(name)) continue;
    seen.insert(name);
    out << child;
  }
  return out;
}

SkillScanResult scanSkills(const QString& dataRoot) {
  SkillScanResult result;
  const QString folder = skillsFolder(dataRoot);
  if (!isDirectory(folder)) {
    // Before the skills folder exists, the data root is watched in its place; if that is missing
    // too, watchDirectory keeps its default.
    if (isDirectory(dataRoot)) result.watchDirectory = dataRoot;
    return result;
  }
  for (const QString& skill : skillFolders(folder, false)) {
    const auto text = readUtf8File(childPath(skill, kSkillFile));
    // A skill whose file cannot be read is left out of the list; the others still load.
    if (!text) continue;
    const FrontMatter parsed = parseFrontMatter(*text, UnclosedBlock::ReadToEnd);
    const QString id = lastComponent(skill);
    QString name = metadataValue(parsed, QStringLiteral("name"));
    // Without a name in the front matter, `pdf-tools_v2` shows as "pdf tools v2". The replacements
    // work on a copy, so the id stays the exact folder name.
    if (name.isEmpty()) name = QString(id).replace(QLatin1Char('-'), QLatin1Char(' ')).replace(QLatin1Char('_'), QLatin1Char(' '));
    QString description = metadataValue(parsed, QStringLiteral("description"));
    if (description.isEmpty()) description = QStringLiteral("No description available.");
    result.entries << SkillEntry{id, name, description};
  }
  sortByName(result.entries);
  result.watchDirectory = folder;
  return result;
}

QSet<QString> existingSkillFolderNames(const QString& folder) {
  QSet<QString> names;
  for (const QString& child : visibleFolders(folder)) names.insert(lastComponent(child));
  return names;
}

CopyResult copySkillFolders(const QStringList& folders, const QString& destination) {
  return copyByName(folders, destination, copyTreeExclusive);
}

QString importSkills(const QString& folder, bool includeRootIfSkill, const QString& sourceName,
                     const QString& dataRoot) {
  const QStringList folders = skillFolders(folder, includeRootIfSkill);
  // SkillLibrary::importSource compares the start of this sentence to decide whether to reload, so
  // change the wording in both places.
  if (folders.isEmpty()) return QStringLiteral("No skills found in %1.").arg(sourceName);
  return importSentence(copySkillFolders(folders, skillsFolder(dataRoot)), QStringLiteral("skill"), sourceName);
}

QList<KnownSource> knownImportSources() {
  return {{QStringLiteral("Claude Code"), QStringLiteral("~/.claude/skills/")},
          {QStringLiteral("Codex"), QStringLiteral("~/.codex/skills/")},
          {QStringLiteral("Cursor"), QStringLiteral("~/.cursor/skills/")},
          {QStringLiteral("GitHub Copilot"), QStringLiteral("~/.github/skills/")},
          {QStringLiteral("OpenCode"), QStringLiteral("~/.opencode/skills/")},
          {QStringLiteral("Amp"), QStringLiteral("~/.agents/skills/")},
          {QStringLiteral("Antigravity"), QStringLiteral("~/.agent/skills/")},
          {QStringLiteral("Gemini"), QStringLiteral("~/.gemini/skills/")}};
}

QList<SkillImportSource> availableImportSources(const QString& dataRoot, const QList<KnownSource>& known) {
  return countNewInSources(known, existingSkillFolderNames(skillsFolder(dataRoot)),
                           [](const QString& root) { return skillFolders(root, false); });
}

}  // namespace kivo::skills_view
