#pragma once
// The skills folder of the data root: every visible folder directly inside it that holds a
// SKILL.md is one skill, named and described by that file's front matter. Scanning and the imports
// into it. Stateless; any thread. (The core reads the same folder with its own, stricter reader.)
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include "Widgets/Roster/Prompts/LibraryFiles.h"

namespace kivo::skills_view {

using SkillEntry = library::LibraryEntry;
using SkillScanResult = library::ScanResult;
using SkillImportSource = library::ImportSource;

QString skillsFolder(const QString& dataRoot);

// The skill folders directly inside `folder` (not hidden, never a link), in file-name order;
// with `includeRootIfSkill`, the folder itself first when it holds SKILL.md, and a child of the
// same name is then left out.
QStringList skillFolders(const QString& folder, bool includeRootIfSkill);

// The sorted skills of <dataRoot>/skills and the folder to watch. Never fails.
SkillScanResult scanSkills(const QString& dataRoot);

// The names of the visible folders directly inside `folder`, skills or not.
QSet<QString> existingSkillFolderNames(const QString& folder);

// Copies whole folders into the destination by name, never replacing or merging.
library::CopyResult copySkillFolders(const QStringList& folders, const QString& destination);

// Imports the skills of a folder into the skills folder of `dataRoot`; the outcome sentence.
// `includeRootIfSkill` for a folder the user chose (it may be a skill itself), not for a known source.
QString importSkills(const QString& folder, bool includeRootIfSkill, const QString& sourceName,
                     const QString& dataRoot);

// The places coding agents keep skills, in table order.
QList<library::KnownSource> knownImportSources();

// The known sources holding skill folders not yet in the skills folder, sorted by name.
QList<SkillImportSource> availableImportSources(const QString& dataRoot,
                                                const QList<library::KnownSource>& known);

}  // namespace kivo::skills_view
