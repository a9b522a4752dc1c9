/*
 * Binds the shared library state to the prompts folder, and runs prompt and skill imports one at a
 * time on a single worker thread. `busy_` and `pending_` are touched only on the GUI thread: the
 * worker posts its results back as queued calls. A prompt import is planned first, may wait for an
 * answer, and then copies; a skill import asks nothing.
 */
#include "Widgets/Roster/Prompts/PromptLibrary.h"

#include <QUrl>

#include "Widgets/Roster/Prompts/PromptFiles.h"
#include "Widgets/Roster/Skills/SkillFolders.h"

namespace kivo {

PromptLibrary::PromptLibrary(QObject* parent)
    : library::LibraryState({QStringLiteral("prompts"), prompts::promptsFolder, prompts::scanPrompts,
                             [](const QString& root) {
                               return prompts::availableImportSources(root, prompts::knownImportSources());
                             }},
                            parent) {}

LibraryImport::LibraryImport(QObject* parent) : QObject(parent) { pool_.setMaxThreadCount(1); }

// Running work posts its result through `this`, so it has to end before the object goes.
LibraryImport::~LibraryImport() { pool_.waitForDone(); }

bool LibraryImport::start(std::function<QString()> work) {
  if (busy_) return false;
  busy_ = true;
  emit busyChanged();
  pool_.start([this, work = std::move(work)] {
    const QString message = work();
    QMetaObject::invokeMethod(
        this,
        [this, message] {
          busy_ = false;
          emit busyChanged();
          emit finished(message);
        },
        Qt::QueuedConnection);
  });
  return true;
}

bool LibraryImport::importPrompts(const QUrl& location) {
  if (!location.isLocalFile() || busy_) return false;
  const QString path = location.toLocalFile();
  // Stays true through the walk and while a question waits, so another import is refused until
  // answer() is called.
  busy_ = true;
  emit busyChanged();
  // The walk runs on the worker; a question (the home folder, a great many files) comes back to be
  // answered before anything is copied.
  pool_.start([this, path] {
    auto plan = std::make_shared<prompts::PromptImportPlan>(prompts::planPromptImport(path));
    const QString question = prompts::promptImportQuestion(*plan);
    QMetaObject::invokeMethod(
        this,
        [this, plan, question] {
          if (question.isEmpty()) {
            // Lowered without a signal because start() refuses while busy; start() raises it again
            // and emits.
            busy_ = false;
            runPlanned(*plan);
            return;
          }
          pending_ = plan;
          emit questionAsked(question);
        },
        Qt::QueuedConnection);
  });
  return true;
}

void LibraryImport::answer(bool proceed) {
  // An answer with no question open, such as a second click, does nothing. Declining emits
  // busyChanged but no `finished`.
  if (!pending_) return;
  const auto plan = std::move(pending_);
  pending_.reset();
  busy_ = false;
  if (!proceed) {
    emit busyChanged();
    return;
  }
  runPlanned(*plan);
}

void LibraryImport::runPlanned(const prompts::PromptImportPlan& plan) {
  const QString root = library::dataRootPath();
  start([plan, root] { return prompts::importPlannedPrompts(plan, root); });
}

bool LibraryImport::importSkills(const QUrl& location) {
  if (!location.isLocalFile()) return false;
  const QString path = location.toLocalFile();
  const QString root = library::dataRootPath();
  return start([path, root] { return skills_view::importSkills(path, true, library::lastComponent(path), root); });
}

}  // namespace kivo
