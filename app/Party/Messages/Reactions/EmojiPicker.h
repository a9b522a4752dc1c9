#pragma once
// Picking an emoji to react with: our own popup (a grid of emoji and a field for typed or pasted
// ones) and the controller one message card holds, which remembers what to do with the next pick.
#include <QJSValue>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <optional>

namespace kivo {

// The first user-perceived character of the text trimmed of white space and line breaks (an emoji
// with its skin tone, variation selector or joined parts stays whole); none for a blank text.
std::optional<QString> firstGrapheme(const QString& text);

// The emoji that show as pictures by default (Unicode's Emoji_Presentation, from ICU), one text
// each in code point order, without the lone skin-tone modifiers and regional indicator letters.
QStringList presentationEmoji();

class EmojiCatalog : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON
  Q_PROPERTY(QStringList presentationEmoji READ emoji CONSTANT)

 public:
  using QObject::QObject;
  QStringList emoji() const;
};

// Idle until a pick is asked for (beginPicking), pending until non-blank text reaches
// handleTextChange: its first character goes to the pending action once, and the field is cleared.
// A second beginPicking before a pick replaces the action; nothing times out.
class EmojiPickerController : public QObject {
  Q_OBJECT
  QML_ELEMENT
  // The capture field (an item with a `text` property); held weakly.
  Q_PROPERTY(QObject* textField READ textField WRITE setTextField NOTIFY textFieldChanged)
  Q_PROPERTY(bool pending READ pending NOTIFY pendingChanged)

 public:
  using Action = std::function<void(const QString&)>;
  using QObject::QObject;

  QObject* textField() const { return textField_; }
  void setTextField(QObject* field);
  bool pending() const { return bool(action_); }

  // Stores the action (dropping a pending one); with a capture field: empties it, asks for the
  // picker (pickerRequested) and gives the field the keyboard focus.
  void beginPicking(Action action);
  Q_INVOKABLE void beginPicking(const QJSValue& action);
  // "React" from a context menu: beginPicking 50 ms later, once the menu has closed.
  Q_INVOKABLE void openPicker(const QJSValue& action);
  Q_INVOKABLE void handleTextChange(const QString& text);

 signals:
  void textFieldChanged();
  void pendingChanged();
  void pickerRequested();

 private:
  static Action fromScript(const QJSValue& action);
  void setAction(Action action);

  QPointer<QObject> textField_;
  Action action_;
};

}  // namespace kivo
