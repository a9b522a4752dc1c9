#pragma once
// The prompt creation form's logic (QML `PromptCreateForm`): its three texts, what is missing, and
// the save that writes a new file into the prompts folder without ever replacing one. GUI thread.
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;

namespace kivo {

class PromptCreateForm : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString name READ name WRITE setName NOTIFY changed)
  Q_PROPERTY(QString description READ description WRITE setDescription NOTIFY changed)
  Q_PROPERTY(QString promptBody READ promptBody WRITE setPromptBody NOTIFY changed)
  Q_PROPERTY(bool isSaving READ isSaving NOTIFY changed)
  Q_PROPERTY(QString saveErrorMessage READ saveErrorMessage NOTIFY changed)
  Q_PROPERTY(bool nameMissing READ nameMissing NOTIFY changed)
  Q_PROPERTY(bool bodyMissing READ bodyMissing NOTIFY changed)
  Q_PROPERTY(bool canSave READ canSave NOTIFY changed)
  Q_PROPERTY(QString validationMessage READ validationMessage NOTIFY changed)

 public:
  explicit PromptCreateForm(QObject* parent = nullptr);

  [[nodiscard]] QString name() const { return name_; }
  void setName(const QString& text);
  [[nodiscard]] QString description() const { return description_; }
  void setDescription(const QString& text);
  [[nodiscard]] QString promptBody() const { return body_; }
  void setPromptBody(const QString& text);
  [[nodiscard]] bool isSaving() const { return saving_; }
  [[nodiscard]] QString saveErrorMessage() const { return error_; }
  [[nodiscard]] bool nameMissing() const { return name_.trimmed().isEmpty(); }
  [[nodiscard]] bool bodyMissing() const { return body_.trimmed().isEmpty(); }
  [[nodiscard]] bool canSave() const { return !nameMissing() && !bodyMissing(); }
  // The last save error; else "Required: " and the missing fields; else empty.
  [[nodiscard]] QString validationMessage() const;

  // Writes the file; `dismissRequested` on success, else the error stays in the footer until the
  // next attempt. Does nothing while the fields are incomplete.
  Q_INVOKABLE void save();

 signals:
  void changed();
  void dismissRequested();

 private:
  void setText(QString& field, const QString& text);
  QString name_;
  QString description_;
  QString body_;
  QString error_;
  bool saving_ = false;
};

// Registers the creation screen as the overlay layer's "promptCreation" view; false (and a log line)
// when its QML does not load.
bool registerPromptCreation(QQmlEngine* engine);

}  // namespace kivo
