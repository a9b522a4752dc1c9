#pragma once
// The prompts view's state (QML `PromptLibrary`): the prompts of the data root's prompts folder,
// searched, deleted and kept current by the folder watch.
#include <QtQml/qqmlregistration.h>

#include <memory>

#include "Widgets/Roster/Prompts/LibraryState.h"
#include "Widgets/Roster/Prompts/PromptFiles.h"

namespace kivo {

class PromptLibrary : public library::LibraryState {
  Q_OBJECT
  QML_ELEMENT

 public:
  explicit PromptLibrary(QObject* parent = nullptr);
};

// Imports chosen in an open panel (QML `LibraryImport`): one at a time, on a worker; `finished`
// brings the outcome sentence. A cancelled panel never calls it. A prompt import that needs the
// user's word first (the home folder, a great many files) asks through `questionAsked`, and waits,
// busy, for `answer`.
class LibraryImport : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)

 public:
  explicit LibraryImport(QObject* parent = nullptr);
  ~LibraryImport() override;

  [[nodiscard]] bool busy() const { return busy_; }
  // A prompt file or a folder of them; a folder of skills (or a skill itself).
  Q_INVOKABLE bool importPrompts(const QUrl& location);
  Q_INVOKABLE bool importSkills(const QUrl& location);
  // The answer to the pending question: true imports, false drops the import.
  Q_INVOKABLE void answer(bool proceed);

 signals:
  void busyChanged();
  void finished(const QString& message);
  void questionAsked(const QString& question);

 private:
  bool start(std::function<QString()> work);
  void runPlanned(const prompts::PromptImportPlan& plan);
  std::shared_ptr<prompts::PromptImportPlan> pending_;
  QThreadPool pool_;
  bool busy_ = false;
};

}  // namespace kivo
