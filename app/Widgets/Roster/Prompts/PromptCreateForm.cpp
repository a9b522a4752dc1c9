/*
 * Holds the texts of a prompt being written and saves them as a new file, in one blocking call on
 * the caller's thread. Changes of state are announced through the single signal `changed`, which
 * makes QML read the properties again. A failed save leaves its message in `error_` until a later
 * save gets past its checks.
 */
#include "Widgets/Roster/Prompts/PromptCreateForm.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QStringList>
#include <cstdio>

#include "Cockpit/OverlayLayer/OverlayController.h"

#include "Widgets/Roster/Prompts/PromptFiles.h"

namespace kivo {

PromptCreateForm::PromptCreateForm(QObject* parent) : QObject(parent) {}

void PromptCreateForm::setText(QString& field, const QString& text) {
  if (field == text) return;
  field = text;
  emit changed();
}

void PromptCreateForm::setName(const QString& text) { setText(name_, text); }
void PromptCreateForm::setDescription(const QString& text) { setText(description_, text); }
void PromptCreateForm::setPromptBody(const QString& text) { setText(body_, text); }

// With both fields blank this gives "Required: Name, Prompt body"; a save error hides that list,
// even when a field is emptied afterwards.
QString PromptCreateForm::validationMessage() const {
  if (!error_.isEmpty()) return error_;
  QStringList missing;
  if (nameMissing()) missing << QStringLiteral("Name");
  if (bodyMissing()) missing << QStringLiteral("Prompt body");
  return missing.isEmpty() ? QString() : QStringLiteral("Required: ") + missing.join(QStringLiteral(", "));
}

void PromptCreateForm::save() {
  if (!canSave() || saving_) return;
  // Raised before the first signal and lowered after dismissRequested, so a handler that calls
  // save() again is turned back.
  saving_ = true;
  error_.clear();
  emit changed();
  error_ = prompts::savePromptFile(library::dataRootPath(), name_.trimmed(), description_.trimmed(),
                                   body_.trimmed());
  const bool saved = error_.isEmpty();
  if (saved) emit dismissRequested();
  saving_ = false;
  emit changed();
}

bool registerPromptCreation(QQmlEngine* engine) {
  // The engine is the parent and owns the component, also when loading fails.
  auto* view = new QQmlComponent(
      engine, QUrl(QStringLiteral("qrc:/qt/qml/Kivo/Widgets/Roster/Prompts/PromptCreateView.qml")), engine);
  if (view->isError()) {
    std::printf("[PromptCreateView] %s\n", qPrintable(view->errorString().trimmed()));
    std::fflush(stdout);
    return false;
  }
  OverlayRegistry::shared()->registerView(OverlayRegistry::promptCreation, view);
  return true;
}

}  // namespace kivo
