/*
 * Binds the shared library state to the skill functions and runs imports from a known source. An
 * import sets a progress message, copies in the first lambda, then shows the resulting sentence
 * and reloads in the second.
 */
#include "Widgets/Roster/Skills/SkillLibrary.h"

#include "Widgets/Roster/Skills/SkillFolders.h"

namespace kivo {

SkillLibrary::SkillLibrary(QObject* parent)
    : library::LibraryState({QStringLiteral("skills"), skills_view::skillsFolder, skills_view::scanSkills,
                             [](const QString& root) {
                               return skills_view::availableImportSources(root, skills_view::knownImportSources());
                             }},
                            parent) {}

void SkillLibrary::importSource(const QString& path, const QString& name) {
  setStatusMessage(QStringLiteral("Importing from %1").arg(name) + QChar(0x2026));
  const QString root = library::dataRootPath();
  // The work captures copies and not `this`, so it touches no member; only the second lambda does.
  runThenApply([path, name, root] { return skills_view::importSkills(path, false, name, root); },
               [this](const QString& message) {
                 setStatusMessage(message);
                 // "No skills found" changed nothing on disk: nothing to load.
                 if (!message.startsWith(QStringLiteral("No skills found"))) load();
               });
}

}  // namespace kivo
