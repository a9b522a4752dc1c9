#pragma once
// The logic of the agent create and edit screen: what is missing before the draft can be saved,
// storing a newly picked avatar, creating or updating the agent through the agent store, and
// deleting it. The screen's view binds to it; it works on the shared draft.
//
// Storing the picked file and the create, update or delete run off the GUI thread; their outcomes
// come back to it. A failure shows nothing: the screen stays open with its values.
#include <QColor>
#include <QFuture>
#include <QObject>
#include <QString>
#include <QThreadPool>
#include <QUrl>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <optional>

#include "Stores/AgentCreationDraft.h"

namespace kivo {

class AgentConfig;
class AgentStore;
struct AgentDraft;

// What the screen asks of the content store and the agent store, replaceable for tests. The futures
// resolve true on success.
struct AgentSaveServices {
  // Stores a file's bytes; its content reference, or none. Called on a worker thread.
  std::function<std::optional<QString>(const QString& path)> storeContent;
  std::function<QFuture<bool>(const AgentDraft& draft)> createAgent;
  std::function<QFuture<bool>(const QString& id, const AgentDraft& draft)> updateAgent;
  std::function<QFuture<bool>(const QString& id)> deleteAgent;

  // Over the core's content store and the given agent store.
  static AgentSaveServices over(AgentStore& store);
};

// The draft's values that must be there before it can be saved, in the order the message names them.
QStringList missingDraftItems(const AgentCreationDraft& draft);
// "Required: " and the missing items, or empty when none is missing.
QString validationMessageFor(const AgentCreationDraft& draft);
// Nothing missing and something to change.
bool canSaveDraft(const AgentCreationDraft& draft);
// The text without the spaces and tabs at its ends (newlines stay).
QString trimSpacesAndTabs(const QString& text);
// The colour as the core stores it: "#RRGGBB", or "purple" for a colour without an sRGB form.
QString accentColorText(const QColor& color);

class AgentCreateScreen : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(kivo::AgentCreationDraft* draft READ draft CONSTANT)
  Q_PROPERTY(bool isEditMode READ isEditMode NOTIFY stateChanged)
  Q_PROPERTY(bool isSaving READ isSaving NOTIFY stateChanged)
  Q_PROPERTY(bool showDeleteConfirmation READ showDeleteConfirmation WRITE setShowDeleteConfirmation NOTIFY stateChanged)
  Q_PROPERTY(QString validationMessage READ validationMessage NOTIFY stateChanged)
  Q_PROPERTY(bool canSave READ canSave NOTIFY stateChanged)
  Q_PROPERTY(bool nameMissing READ nameMissing NOTIFY stateChanged)
  Q_PROPERTY(QString deleteMessage READ deleteMessage NOTIFY stateChanged)

 public:
  // On the shared draft and the shared agent store.
  explicit AgentCreateScreen(QObject* parent = nullptr);
  AgentCreateScreen(AgentCreationDraft& draft, AgentSaveServices services, QObject* parent = nullptr);
  ~AgentCreateScreen() override;

  AgentCreationDraft* draft() const { return &draft_; }
  bool isEditMode() const { return draft_.isEditMode(); }
  bool isSaving() const { return isSaving_; }
  bool showDeleteConfirmation() const { return showDeleteConfirmation_; }
  void setShowDeleteConfirmation(bool value);
  QString validationMessage() const { return validationMessageFor(draft_); }
  bool canSave() const { return canSaveDraft(draft_); }
  bool nameMissing() const { return trimSpacesAndTabs(draft_.name()).isEmpty(); }
  QString deleteMessage() const;

  // The screen is shown for a new agent (`editing` false) or for the agent loaded in the draft. A
  // new agent always starts from a fresh draft, whatever an earlier screen left in it.
  Q_INVOKABLE void begin(bool editing);
  // The header's close: the draft is cleared, then the screen asks to be dismissed.
  Q_INVOKABLE void close();
  // A file picked in the image dialog.
  Q_INVOKABLE void pickAvatar(const QUrl& url) { draft_.pickAvatarFile(url); }
  Q_INVOKABLE void save() { (void)saveAgent(); }
  // The confirmation's Delete: the alert closes and the agent is deleted.
  Q_INVOKABLE void confirmDelete();

  // Resolve when the save or delete is over (on the GUI thread).
  QFuture<void> saveAgent();
  QFuture<void> deleteAgent();

 signals:
  void stateChanged();
  // The screen is done (saved, deleted or closed): the owner closes or replaces it.
  void dismissRequested();

 private:
  void setSaving(bool value);

  AgentCreationDraft& draft_;
  AgentSaveServices services_;
  QThreadPool pool_;
  bool isSaving_ = false;
  bool showDeleteConfirmation_ = false;
};

}  // namespace kivo

class QQmlEngine;

namespace kivo {

// Registers the screen with the overlay layer for creating and editing agents, and gives the overlay
// the shared draft's loading and the agent store's lookup. False when the view does not load.
bool registerAgentCreation(QQmlEngine* engine);

}  // namespace kivo
