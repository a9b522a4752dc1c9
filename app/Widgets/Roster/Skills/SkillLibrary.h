#pragma once
// The skills view's state (QML `SkillLibrary`): the skill folders of the data root, searched,
// deleted, imported from the known coding-agent folders, and kept current by the folder watch.
#include <QtQml/qqmlregistration.h>

#include "Widgets/Roster/Prompts/LibraryState.h"

namespace kivo {

class SkillLibrary : public library::LibraryState {
  Q_OBJECT
  QML_ELEMENT

 public:
  explicit SkillLibrary(QObject* parent = nullptr);

  // Imports the new skill folders of a known source (a row button): "Importing from <name>…" at
  // once, the outcome when the copy is done, then a load.
  Q_INVOKABLE void importSource(const QString& path, const QString& name);
};

}  // namespace kivo
