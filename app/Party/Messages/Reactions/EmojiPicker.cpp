/*
 * Lists the emoji offered for a reaction and carries a pick from its request to the action waiting
 * for it. beginPicking stores the action, then empties and focuses the capture field;
 * handleTextChange cuts the entered text to its first grapheme and runs the action. Script
 * callbacks are wrapped into the same Action type as native ones.
 */
#include "Party/Messages/Reactions/EmojiPicker.h"

#include <QQuickItem>
#include <QTextBoundaryFinder>
#include <QTimer>
#include <unicode/uniset.h>

namespace kivo {

std::optional<QString> firstGrapheme(const QString& text) {
  const QString trimmed = text.trimmed();
  if (trimmed.isEmpty()) return std::nullopt;
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, trimmed);
  const qsizetype end = finder.toNextBoundary();
  return trimmed.left(end > 0 ? end : trimmed.size());
}

QStringList presentationEmoji() {
  UErrorCode status = U_ZERO_ERROR;
  const icu::UnicodeSet set(icu::UnicodeString(u"[[:Emoji_Presentation:]-[:Emoji_Modifier:]-[:Regional_Indicator:]]"),
                            status);
  QStringList out;
  if (U_FAILURE(status)) return out;
  for (int32_t r = 0; r < set.getRangeCount(); ++r) {
    // ICU's range ends are inclusive, hence `<=`.
    for (UChar32 c = set.getRangeStart(r); c <= set.getRangeEnd(r); ++c) {
      const char32_t code = char32_t(c);
      out.push_back(QString::fromUcs4(&code, 1));
    }
  }
  return out;
}

QStringList EmojiCatalog::emoji() const {
  static const QStringList all = presentationEmoji();
  return all;
}

void EmojiPickerController::setTextField(QObject* field) {
  if (textField_ == field) return;
  textField_ = field;
  emit textFieldChanged();
}

void EmojiPickerController::setAction(Action action) {
  // Replacing one pending action by another leaves the flag true, so no change is signalled.
  const bool was = pending();
  action_ = std::move(action);
  if (was != pending()) emit pendingChanged();
}

void EmojiPickerController::beginPicking(Action action) {
  setAction(std::move(action));
  // Without a field the action stays pending, but no picker is requested.
  if (!textField_) return;
  textField_->setProperty("text", QString());
  emit pickerRequested();
  if (auto* item = qobject_cast<QQuickItem*>(textField_.data())) item->forceActiveFocus();
}

EmojiPickerController::Action EmojiPickerController::fromScript(const QJSValue& action) {
  // An empty lambda, unlike an empty std::function, still makes pending() true.
  if (!action.isCallable()) return [](const QString&) {};
  return [action](const QString& emoji) { QJSValue(action).call({QJSValue(emoji)}); };
}

void EmojiPickerController::beginPicking(const QJSValue& action) { beginPicking(fromScript(action)); }

void EmojiPickerController::openPicker(const QJSValue& action) {
  // The timer is bound to this object, so destroying the controller within the 50 ms drops the
  // request.
  QTimer::singleShot(50, this, [this, act = fromScript(action)] { beginPicking(act); });
}

void EmojiPickerController::handleTextChange(const QString& text) {
  const std::optional<QString> emoji = firstGrapheme(text);
  // Blank text, such as that of a cleared field, leaves the pending action in place.
  if (!emoji) return;
  // Taken out before it runs: an action that starts another pick keeps that one pending.
  Action action = std::move(action_);
  // A moved-from std::function has an unspecified state, so it is emptied explicitly.
  action_ = nullptr;
  if (action) emit pendingChanged();
  if (action) action(*emoji);
  if (textField_) textField_->setProperty("text", QString());
}

}  // namespace kivo
