#pragma once

#include <QHash>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QQmlComponent>
#include <QRectF>
#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <optional>

class QJSEngine;
class QQmlEngine;

namespace kivo {

struct Notification;

// What the overlay needs from the stores its views belong to. Each is empty until the store that
// owns it fills it in; an empty one does nothing (or answers "none").
struct OverlayServices {
  // The move service: stop showing the spotlight move; answer it (no response, or a JSON object);
  // whether a move holds the spotlight now; show another move of a browsed list.
  std::function<void()> dismissMove;
  std::function<void(const std::optional<QString>& response)> makeItSo;
  std::function<bool()> hasSpotlightMove;
  std::function<void(const QVariantMap& move)> viewMove;
  // The agent store: the agent with this id as it is now, or none when it was deleted.
  std::function<std::optional<QVariantMap>(const QString& id)> agentById;
  // The shared agent draft: load this agent for editing.
  std::function<void(const QVariantMap& agent)> loadDraftForEditing;
  // Deletes one entry; runs off the GUI thread. Empty on success, else the error text (which may
  // itself be empty when the core gave none).
  std::function<std::optional<QString>(const QString& entryId)> deleteEntry;
};

// The views the overlay can show, each a QML Component registered under its kind (the texts below,
// "agentDetail" and so on). The views come with their own features; until one is registered its
// kind shows an empty panel.
class OverlayRegistry : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON

 public:
  static inline const QString agentDetail = QStringLiteral("agentDetail");
  static inline const QString agentCreation = QStringLiteral("agentCreation");
  static inline const QString promptCreation = QStringLiteral("promptCreation");
  static inline const QString nodeDetail = QStringLiteral("nodeDetail");
  static inline const QString entryBrowser = QStringLiteral("entryBrowser");
  // One pending move, answerable; and the read-only browser of several or made moves.
  static inline const QString moveAnswer = QStringLiteral("moveAnswer");
  static inline const QString moveBrowser = QStringLiteral("moveBrowser");

  static OverlayRegistry* shared();
  static OverlayRegistry* create(QQmlEngine*, QJSEngine*);

  // A later registration of the same kind replaces the earlier one.
  Q_INVOKABLE void registerView(const QString& kind, QQmlComponent* component);
  Q_INVOKABLE QQmlComponent* component(const QString& kind) const;

 signals:
  void registrationsChanged();

 private:
  explicit OverlayRegistry(QObject* parent = nullptr);
  QHash<QString, QPointer<QQmlComponent>> views_;
};

// The logic of the cockpit's topmost layer: which overlay is shown (one at a time, a new one replaces
// the old), the panel's frame in a layer of a given size, and what Escape and a click on the layer
// do. It listens to the seven open notifications; a malformed one is ignored and the shown overlay
// stays. GUI thread only.
class OverlayController : public QObject {
  Q_OBJECT
  QML_ELEMENT
  // The kind of the shown view (an OverlayRegistry name), empty when nothing is shown.
  Q_PROPERTY(QString kind READ kind NOTIFY contentChanged)
  // What the shown view is given: agent/participant, node, entries/initialEntryId, move,
  // moves/initialMoveId; a view reads the members of its kind.
  Q_PROPERTY(QVariantMap content READ content NOTIFY contentChanged)
  Q_PROPERTY(bool active READ isActive NOTIFY activeChanged)
  Q_PROPERTY(QSizeF layerSize READ layerSize WRITE setLayerSize NOTIFY layerSizeChanged)
  Q_PROPERTY(QRectF contentFrame READ contentFrame NOTIFY layerSizeChanged)
  // The most the panel may take: the frame's width and 0.85 of the layer's height.
  Q_PROPERTY(QSizeF panelLimit READ panelLimit NOTIFY layerSizeChanged)

 public:
  // Listens on the default notification centre.
  explicit OverlayController(QObject* parent = nullptr);

  // The services every controller uses unless given its own: the stores fill in their part when
  // they start (GUI thread).
  static OverlayServices& sharedServices();
  // This controller's own services instead of the shared ones (tests).
  void setServices(OverlayServices services) { own_services_ = std::move(services); }

  [[nodiscard]] QString kind() const { return kind_; }
  [[nodiscard]] QVariantMap content() const { return content_; }
  [[nodiscard]] bool isActive() const { return !kind_.isEmpty(); }
  [[nodiscard]] QSizeF layerSize() const { return layer_size_; }
  void setLayerSize(const QSizeF& size);
  [[nodiscard]] QRectF contentFrame() const;
  [[nodiscard]] QSizeF panelLimit() const;

  // The panel's frame in a layer of `size`: at most 900 wide, 0.9 of each side, centred.
  static QRectF contentFrameIn(const QSizeF& size);

  // Closes the shown overlay, running its dismiss work first.
  Q_INVOKABLE void dismiss();
  // True when Escape was taken (an overlay was shown and is now closed).
  Q_INVOKABLE bool handleEscape();
  // A press on the layer at `point`: outside the panel's frame it closes the overlay. True when the
  // press was taken (always while an overlay is shown, so the cockpit below never sees it).
  Q_INVOKABLE bool handlePress(const QPointF& point);

  // The close action of the agent editor: the edited agent's detail when it still exists, else
  // nothing shown.
  Q_INVOKABLE void closeEditor();
  // The answer of the answerable move: the user's answers, text by text.
  Q_INVOKABLE void answerMove(const QVariantMap& answers);
  // The move browser's selection changed.
  Q_INVOKABLE void selectMove(const QVariantMap& move);
  // The entry browser's delete action; the deletion runs on a worker thread.
  Q_INVOKABLE void deleteEntry(const QString& entryId);

 signals:
  void contentChanged();
  // Only on a change between shown and nothing shown.
  void activeChanged(bool active);
  void layerSizeChanged();
  // An overlay was closed: the owner gives the keyboard back to the cockpit.
  void dismissed();
  // A deletion asked by deleteEntry is over (on the GUI thread).
  void entryDeletionFinished(const QString& entryId, bool ok);

 private:
  void observe();
  void show(const QString& kind, QVariantMap content, std::function<void()> onDismiss = {});
  void clear();
  void reportActive();

  void openNode(const Notification& n);
  void openAgentDetail(const Notification& n);
  void openAgentEdit(const Notification& n);
  void openEntryBrowser(const Notification& n);
  void openMoveDetail(const Notification& n);

  const OverlayServices& services() const { return own_services_ ? *own_services_ : sharedServices(); }

  std::optional<OverlayServices> own_services_;
  QString kind_;
  QVariantMap content_;
  std::function<void()> on_dismiss_;
  std::optional<QString> edited_agent_id_;
  bool last_reported_active_ = false;
  QSizeF layer_size_;
};

// The node an openNode object describes, or none when it is not a dictionary of texts with "id" and
// "kind". The result holds id, name, kind, phase (absent when missing or not a decimal integer) and
// status: "draft" (-1 or no phase), "active" (0), "completed" (1), else "custom" with statusText the
// phase in decimal.
std::optional<QVariantMap> displayNodeFrom(const QVariant& object);

}  // namespace kivo
