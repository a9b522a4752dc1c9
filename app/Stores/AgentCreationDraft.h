#pragma once
// The values of the agent create and edit screen while the user works on them. One draft serves both
// modes: without an editing id it describes a new agent; with one it describes the agent being
// edited and remembers what it was loaded with, so the screen can tell whether anything changed. It
// also owns the rule that turns the model id the user sees into the model id that is stored, which
// depends on the backend and on the core's model catalogue.
//
// The draft checks and bounds no value itself: the form bounds what its controls change and the
// screen decides what may be saved. GUI thread only.
#include <QColor>
#include <QImage>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <optional>

#include "Components/ChangedField.h"

class QJSEngine;
class QQmlEngine;

namespace kivo {

class AgentConfig;

// What the draft asks of the core, replaceable for tests.
struct DraftServices {
  // The backend's API model id of a registry model version; none when the catalogue has none.
  std::function<std::optional<QString>(const QString& modelVersionId, const QString& providerId)> resolveModelId;
  // The file of a content-store reference; none when it does not resolve.
  std::function<std::optional<QString>(const QString& ref)> contentPath;
  // An image file decoded (null when it cannot be read as an image or is too large).
  std::function<QImage(const QString& path)> readImage;

  // Over the application's core.
  static DraftServices core();
};

class AgentCreationDraft : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON
  Q_PROPERTY(QVariant editingAgentId READ editingAgentIdValue NOTIFY changed)
  Q_PROPERTY(bool isEditMode READ isEditMode NOTIFY changed)
  Q_PROPERTY(QVariant existingAvatarRef READ existingAvatarRefValue NOTIFY changed)
  Q_PROPERTY(QString name READ name WRITE setName NOTIFY changed)
  Q_PROPERTY(QString selectedBackend READ selectedBackend NOTIFY changed)
  Q_PROPERTY(QString modelId READ modelId WRITE setModelId NOTIFY changed)
  Q_PROPERTY(QColor accentColor READ accentColor WRITE setAccentColor NOTIFY changed)
  Q_PROPERTY(bool hasSelectedColor READ hasSelectedColor WRITE setHasSelectedColor NOTIFY changed)
  Q_PROPERTY(qint64 level READ level WRITE setLevel NOTIFY changed)
  Q_PROPERTY(double xp READ xp WRITE setXp NOTIFY changed)
  Q_PROPERTY(bool avatarTintable READ avatarTintable WRITE setAvatarTintable NOTIFY changed)
  Q_PROPERTY(QUrl selectedAvatarURL READ selectedAvatarURL NOTIFY changed)
  Q_PROPERTY(QImage avatarImage READ avatarImage NOTIFY changed)
  Q_PROPERTY(bool hasAvatarImage READ hasAvatarImage NOTIFY changed)
  // The agent being edited has no picture of its own: the placeholder stands in for it.
  Q_PROPERTY(bool avatarIsPlaceholder READ avatarIsPlaceholder NOTIFY changed)
  Q_PROPERTY(bool hasChanges READ hasChanges NOTIFY changed)

 public:
  // The local engine, the backend a fresh draft starts with.
  static inline const QString kLocalBackend = QStringLiteral("ambrel");
  // The framework's standard gray: the colour of a fresh draft, which counts as no choice.
  static QColor standardGray();

  // Not default-constructible, so QML takes the one draft from create() instead of making its own.
  explicit AgentCreationDraft(DraftServices services, QObject* parent = nullptr);
  // The application's one draft, made on first use.
  static AgentCreationDraft& shared();
  static AgentCreationDraft* create(QQmlEngine*, QJSEngine*);

  const std::optional<QString>& editingAgentId() const { return editingAgentId_; }
  bool isEditMode() const { return editingAgentId_.has_value(); }
  const std::optional<QString>& existingAvatarRef() const { return existingAvatarRef_; }
  const QString& name() const { return name_; }
  const QString& selectedBackend() const { return selectedBackend_; }
  const QString& modelId() const { return modelId_; }
  QColor accentColor() const { return accentColor_; }
  bool hasSelectedColor() const { return hasSelectedColor_; }
  qint64 level() const { return level_; }
  double xp() const { return xp_; }
  bool avatarTintable() const { return avatarTintable_; }
  const std::optional<QUrl>& selectedAvatar() const { return selectedAvatarURL_; }
  QUrl selectedAvatarURL() const { return selectedAvatarURL_.value_or(QUrl()); }
  const std::optional<QImage>& avatar() const { return avatarImage_; }
  QImage avatarImage() const { return avatarImage_.value_or(QImage()); }
  bool hasAvatarImage() const { return avatarImage_.has_value(); }
  bool avatarIsPlaceholder() const { return avatarIsPlaceholder_; }

  void setName(const QString& value) { set(name_, value); }
  void setModelId(const QString& value) { set(modelId_, value); }
  void setAccentColor(const QColor& value) { set(accentColor_, value); }
  void setHasSelectedColor(bool value) { set(hasSelectedColor_, value); }
  void setLevel(qint64 value) { set(level_, value); }
  void setXp(double value) { set(xp_, value); }
  void setAvatarTintable(bool value) { set(avatarTintable_, value); }
  // A picked file and the image read from it (none when it is no readable image).
  void setSelectedAvatar(const QUrl& url, std::optional<QImage> image);
  // The colour well's choice: any colour but the standard gray counts as chosen from then on.
  Q_INVOKABLE void chooseAccentColor(const QColor& color);
  // Reads the picked local file with the draft's image reader.
  Q_INVOKABLE void pickAvatarFile(const QUrl& url);

  // Fills the draft from an agent record for editing. The avatar is read from the agent's reference;
  // when it does not resolve or read, the draft holds no picture (never the previous agent's).
  void loadForEditing(const AgentConfig& agent);
  // Back to a fresh draft.
  Q_INVOKABLE void clear();
  // Whether saving would change anything: always in create mode.
  bool hasChanges() const;
  // Switches the backend; the model id follows unless it is the user's own.
  Q_INVOKABLE void selectBackend(const QString& backend);
  // The model id to store, or none when the model id is blank.
  std::optional<QString> modelIdForSave() const;

  QVariant editingAgentIdValue() const;
  QVariant existingAvatarRefValue() const;

 signals:
  // Any published value changed.
  void changed();

 private:
  template <class T>
  void set(T& field, const T& value) {
    setChangedField(this, field, value, &AgentCreationDraft::changed);
  }
  // The catalogue's model id for a backend, from the edited agent's version or stored model.
  std::optional<QString> expectedModelId(const QString& backend) const;
  bool hasCustomModelOverrideForCurrentBackend() const;
  // The fresh values, without telling anyone.
  void reset();

  DraftServices services_;

  std::optional<QString> editingAgentId_;
  std::optional<QString> existingAvatarRef_;
  QString name_;
  QString selectedBackend_ = kLocalBackend;
  QString modelId_;
  QColor accentColor_ = standardGray();
  bool hasSelectedColor_ = false;
  qint64 level_ = 1;
  double xp_ = 0;
  bool avatarTintable_ = false;
  std::optional<QUrl> selectedAvatarURL_;
  std::optional<QImage> avatarImage_;
  bool avatarIsPlaceholder_ = false;

  std::optional<QString> editingModelVersionId_;
  std::optional<QString> editingStoredBackendModel_;
  QString originalName_;
  QString originalBackend_;
  QString originalModelId_;
  QColor originalAccentColor_ = standardGray();
  qint64 originalLevel_ = 1;
  double originalXp_ = 0;
  bool originalAvatarTintable_ = false;
};

}  // namespace kivo
