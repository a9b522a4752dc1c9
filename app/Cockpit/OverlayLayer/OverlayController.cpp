/*
 * Open notifications are turned into a single overlay state, a kind with its content, that QML
 * renders. Each handler checks its payload first and then goes through show(), which runs the
 * replaced overlay's dismiss action before storing the new state. Escape, outside presses and
 * finished editors or answers end in dismiss(), which clears that state and reports it. Work owned
 * by the stores is reached through services(), looked up at the moment of use, so a store may fill
 * in its part after a controller exists. Entry deletion alone leaves the GUI thread, and its
 * result comes back through a queued call.
 */
#include "Cockpit/OverlayLayer/OverlayController.h"

#include "Services/Moves/MoveListModel.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaObject>
#include <QQmlEngine>
#include <QRegularExpression>
#include <QRunnable>
#include <QThreadPool>
#include <cstdio>

#include "Notifications/Notifications.h"

namespace kivo {
namespace {

void logOverlayLine(const QString& text) {
  std::fprintf(stdout, "%s\n", qPrintable(text));
  // Flushed per line, so the text appears at once even when stdout is a buffered pipe or file.
  std::fflush(stdout);
}

bool isText(const QVariant& value) { return value.typeId() == QMetaType::QString; }

// An agent record: a dictionary with a text id.
std::optional<QVariantMap> agentFrom(const QVariant& value) {
  if (value.typeId() != QMetaType::QVariantMap) {
    return std::nullopt;
  }
  auto agent = value.toMap();
  const auto id = agent.value(QStringLiteral("id"));
  if (!isText(id) || id.toString().isEmpty()) {
    return std::nullopt;
  }
  return agent;
}

// The pattern rejects leading spaces, which toLongLong() alone would accept. "+1" gives 1; digits
// beyond the 64-bit range match the pattern but fail the conversion and count as no phase.
std::optional<qlonglong> phaseFrom(const QString& text) {
  static const QRegularExpression decimal(QStringLiteral("^[+-]?[0-9]+$"));
  if (!decimal.match(text).hasMatch()) {
    return std::nullopt;
  }
  bool ok = false;
  const auto phase = text.toLongLong(&ok);
  return ok ? std::optional(phase) : std::nullopt;
}

// The payload a notification object holds, or null when it holds something else.
template <class Payload>
const Payload* payloadOf(const QVariant& object) {
  // The type must match exactly; no conversion is tried. The result points into the variant's own
  // storage, so it must not outlive the notification.
  return object.metaType() == QMetaType::fromType<Payload>() ? static_cast<const Payload*>(object.constData())
                                                              : nullptr;
}

}  // namespace

std::optional<QVariantMap> displayNodeFrom(const QVariant& object) {
  if (object.typeId() != QMetaType::QVariantMap) {
    return std::nullopt;
  }
  const auto texts = object.toMap();
  // One value that is not text rejects the whole dictionary, even under a key that is not read
  // below.
  for (const auto& value : texts) {
    if (!isText(value)) {
      return std::nullopt;
    }
  }
  if (!texts.contains(QStringLiteral("id")) || !texts.contains(QStringLiteral("kind"))) {
    return std::nullopt;
  }
  const auto id = texts.value(QStringLiteral("id")).toString();
  QVariantMap node{{QStringLiteral("id"), id},
                   {QStringLiteral("name"), texts.value(QStringLiteral("name"), id)},
                   {QStringLiteral("kind"), texts.value(QStringLiteral("kind"))}};
  QString status = QStringLiteral("draft");
  const auto phase = texts.contains(QStringLiteral("phase")) ? phaseFrom(texts.value(QStringLiteral("phase")).toString())
                                                              : std::nullopt;
  // Phase "7" gives status "custom" with statusText "7". Phase "-1" keeps "draft" but, unlike a
  // missing phase, is still stored in the node.
  if (phase.has_value()) {
    const qint64 value = phase.value();
    node.insert(QStringLiteral("phase"), value);
    if (value == 0) {
      status = QStringLiteral("active");
    } else if (value == 1) {
      status = QStringLiteral("completed");
    } else if (value != -1) {
      status = QStringLiteral("custom");
      node.insert(QStringLiteral("statusText"), QString::number(value));
    }
  }
  node.insert(QStringLiteral("status"), status);
  return node;
}

// ---- OverlayRegistry

OverlayRegistry::OverlayRegistry(QObject* parent) : QObject(parent) {}

OverlayRegistry* OverlayRegistry::shared() {
  static auto* registry = new OverlayRegistry;
  return registry;
}

OverlayRegistry* OverlayRegistry::create(QQmlEngine*, QJSEngine*) {
  auto* registry = shared();
  // The instance is shared with C++ callers, so the QML engine must not delete it on shutdown.
  QQmlEngine::setObjectOwnership(registry, QQmlEngine::CppOwnership);
  return registry;
}

void OverlayRegistry::registerView(const QString& kind, QQmlComponent* component) {
  views_.insert(kind, component);
  emit registrationsChanged();
}

// Null for an unregistered kind and also for a component destroyed since its registration, because
// the table holds QPointers.
QQmlComponent* OverlayRegistry::component(const QString& kind) const { return views_.value(kind).data(); }

// ---- OverlayController

OverlayController::OverlayController(QObject* parent) : QObject(parent) { observe(); }

OverlayServices& OverlayController::sharedServices() {
  static OverlayServices services;
  return services;
}

void OverlayController::observe() {
  auto* center = NotificationCenter::defaultCenter();
  namespace n = notification;
  using Handler = void (OverlayController::*)(const Notification&);
  const std::pair<const QString*, Handler> handlers[] = {
      {&n::openNode, &OverlayController::openNode},
      {&n::openAgentDetail, &OverlayController::openAgentDetail},
      {&n::openAgentEdit, &OverlayController::openAgentEdit},
      {&n::openEntryBrowser, &OverlayController::openEntryBrowser},
      {&n::openMoveDetail, &OverlayController::openMoveDetail},
  };
  for (const auto& [name, handler] : handlers) {
    center->addObserver(*name, this, [this, handler](const Notification& note) { (this->*handler)(note); });
  }
  // The two creation notifications carry nothing that needs checking, so they open their views
  // directly with empty content.
  center->addObserver(n::openAgentCreation, this,
                      [this](const Notification&) { show(OverlayRegistry::agentCreation, {}); });
  center->addObserver(n::openPromptCreation, this,
                      [this](const Notification&) { show(OverlayRegistry::promptCreation, {}); });
}

void OverlayController::setLayerSize(const QSizeF& size) {
  if (size == layer_size_) {
    return;
  }
  layer_size_ = size;
  emit layerSizeChanged();
}

// A 1200 × 800 layer gives min(1080, 900) = 900 by 720 at (150, 40); a 600-wide layer stays under
// the cap with 540.
QRectF OverlayController::contentFrameIn(const QSizeF& size) {
  const qreal width = std::min(0.9 * size.width(), 900.0);
  const qreal height = 0.9 * size.height();
  return {(size.width() - width) / 2, (size.height() - height) / 2, width, height};
}

QRectF OverlayController::contentFrame() const { return contentFrameIn(layer_size_); }

QSizeF OverlayController::panelLimit() const { return {contentFrame().width(), 0.85 * layer_size_.height()}; }

// Replacing an overlay runs its dismiss action but does not emit dismissed(), since the layer
// stays in use. contentChanged() is emitted even when the same kind is shown again.
void OverlayController::show(const QString& kind, QVariantMap content, std::function<void()> onDismiss) {
  // The member is emptied before the call, so an action that re-enters this controller cannot run
  // a second time.
  if (auto previous = std::exchange(on_dismiss_, {})) {
    previous();
  }
  // Reset for each new overlay, so openAgentEdit() has to set the id after calling show().
  edited_agent_id_.reset();
  on_dismiss_ = std::move(onDismiss);
  kind_ = kind;
  content_ = std::move(content);
  emit contentChanged();
  reportActive();
}

// Drops the dismiss action without running it; dismiss() has already taken it out and called it.
void OverlayController::clear() {
  on_dismiss_ = {};
  edited_agent_id_.reset();
  kind_.clear();
  content_.clear();
  emit contentChanged();
}

void OverlayController::reportActive() {
  if (isActive() == last_reported_active_) {
    return;
  }
  // Stored before the signal, so a slot that opens or closes an overlay is compared with the value
  // just reported.
  last_reported_active_ = isActive();
  emit activeChanged(last_reported_active_);
}

void OverlayController::dismiss() {
  if (auto action = std::exchange(on_dismiss_, {})) {
    action();
  }
  // The action may itself have closed the overlay; stopping here keeps dismissed() from being
  // emitted twice.
  if (!isActive()) {
    return;
  }
  clear();
  reportActive();
  emit dismissed();
}

bool OverlayController::handleEscape() {
  if (!isActive()) {
    return false;
  }
  dismiss();
  return true;
}

bool OverlayController::handlePress(const QPointF& point) {
  if (!isActive()) {
    return false;
  }
  // The test uses the content frame, not the lower panelLimit(): in an 800-high layer the frame is
  // 720 high and the limit 680.
  if (!contentFrame().contains(point)) {
    dismiss();
  }
  return true;
}

// ---- the notifications

void OverlayController::openNode(const Notification& n) {
  if (auto node = displayNodeFrom(n.object)) {
    show(OverlayRegistry::nodeDetail, {{QStringLiteral("node"), *node}});
  }
}

void OverlayController::openAgentDetail(const Notification& n) {
  const auto agent = agentFrom(n.userInfo.value(QStringLiteral("agent")));
  if (!agent) {
    return;
  }
  show(OverlayRegistry::agentDetail,
       {{QStringLiteral("agent"), *agent}, {QStringLiteral("participant"), n.userInfo.value(QStringLiteral("participant"))}});
}

void OverlayController::openAgentEdit(const Notification& n) {
  const auto agent = agentFrom(n.userInfo.value(QStringLiteral("agent")));
  if (!agent) {
    return;
  }
  // The draft is loaded before show() announces the editor, so a view created on contentChanged()
  // finds it filled.
  if (services().loadDraftForEditing) {
    services().loadDraftForEditing(*agent);
  }
  show(OverlayRegistry::agentCreation, {{QStringLiteral("editing"), true}});
  edited_agent_id_ = agent->value(QStringLiteral("id")).toString();
}

// Only openAgentEdit() sets the edited id, so closing the editor of a new agent simply dismisses.
// For an existing one the record is fetched again, so the detail shows the agent as it is now;
// without an agentById service it counts as deleted.
void OverlayController::closeEditor() {
  if (!edited_agent_id_) {
    dismiss();
    return;
  }
  const auto agent = services().agentById ? services().agentById(*edited_agent_id_) : std::nullopt;
  if (!agent) {
    dismiss();
    return;
  }
  show(OverlayRegistry::agentDetail, {{QStringLiteral("agent"), *agent}, {QStringLiteral("participant"), QVariant()}});
}

void OverlayController::openEntryBrowser(const Notification& n) {
  const auto* payload = payloadOf<EntryBrowserPayload>(n.object);
  if (!payload) {
    return;
  }
  show(OverlayRegistry::entryBrowser,
       {{QStringLiteral("entries"), payload->entries()},
        {QStringLiteral("initialEntryId"), payload->initialEntryId() ? QVariant(*payload->initialEntryId()) : QVariant()}});
}

void OverlayController::openMoveDetail(const Notification& n) {
  const auto* payload = payloadOf<MoveDetailPayload>(n.object);
  const MoveStack& stack = payload ? payload->stack() : MoveStack();
  // A stack, when present, takes precedence over the plain move list; whichever is used must hold
  // at least one move.
  if (!payload || (stack ? stack->empty() : payload->moves().isEmpty())) {
    return;
  }
  // Looks the service up when the overlay closes, not when it opens.
  auto dismissMove = [this] {
    if (services().dismissMove) {
      services().dismissMove();
    }
  };
  const qsizetype count = stack ? static_cast<qsizetype>(stack->size()) : payload->moves().size();
  // Only the first is read as a record: the browser reads the moves themselves.
  const auto first = stack ? moveToVariant(stack->front()) : payload->moves().front().toMap();
  // One pending move can be answered. One move with another status, or two moves of which the
  // first is pending, go to the browser.
  if (count == 1 && first.value(QStringLiteral("status")).toString() == QStringLiteral("pending")) {
    show(OverlayRegistry::moveAnswer, {{QStringLiteral("move"), first}}, dismissMove);
    return;
  }
  show(OverlayRegistry::moveBrowser,
       {{QStringLiteral("moves"), stack ? QVariant::fromValue(stack) : QVariant(payload->moves())},
        {QStringLiteral("initialMoveId"), payload->initialMoveId() ? QVariant(*payload->initialMoveId()) : QVariant()}},
       dismissMove);
}

void OverlayController::answerMove(const QVariantMap& answers) {
  std::optional<QString> response;
  if (!answers.isEmpty()) {
    QJsonObject object;
    bool encodable = true;
    for (auto it = answers.begin(); it != answers.end(); ++it) {
      if (!isText(it.value())) {
        // A single value that is not text discards all the answers: makeItSo is then called
        // without a response, just as for an empty map.
        encodable = false;
        break;
      }
      object.insert(it.key(), it.value().toString());
    }
    if (encodable) {
      response = QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
    }
  }
  if (services().makeItSo) {
    services().makeItSo(response);
  }
  // The overlay stays while a move still holds the spotlight. Without that service none is
  // assumed, and dismiss() also runs the dismissMove action.
  if (!(services().hasSpotlightMove && services().hasSpotlightMove())) {
    dismiss();
  }
}

void OverlayController::selectMove(const QVariantMap& move) {
  if (services().viewMove) {
    services().viewMove(move);
  }
}

void OverlayController::deleteEntry(const QString& entryId) {
  // Copied here on the GUI thread, so the worker never reads services(). The deletion goes on if
  // the controller is destroyed meanwhile; only the signal is dropped.
  auto remove = services().deleteEntry;
  QPointer<OverlayController> self(this);
  QThreadPool::globalInstance()->start([remove = std::move(remove), entryId, self] {
    // Without a service the result is an empty error text, not success: it is logged as "Unknown
    // error" and reported with ok false.
    std::optional<QString> error = remove ? remove(entryId) : std::optional<QString>(QString());
    if (error) {
      logOverlayLine(QStringLiteral("[GlueService] glue_delete_entry failed: ") +
              (error->isEmpty() ? QStringLiteral("Unknown error") : *error));
    }
    // The pointer is read on the GUI thread only, where the controller lives and dies.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [self, entryId, ok = !error] {
          if (self) {
            emit self->entryDeletionFinished(entryId, ok);
          }
        },
        Qt::QueuedConnection);
  });
}

}  // namespace kivo
