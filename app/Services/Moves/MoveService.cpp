/*
 * Keeps the two list models and the change signals in step with store_. Notifications, finished
 * loads and user actions each hand a lambda to change(), which runs it on the store and then
 * publishes what differs. A load goes from startLoad() to a read on the worker and back through a
 * posted call to loaded(), where loadQueued_ decides whether the lists are installed or dropped
 * for a newer read. The worker touches neither load flag. Block callbacks bypass change() because
 * they leave the store as it is.
 */
#include "Services/Moves/MoveService.h"

#include <QCoreApplication>
#include <QPointer>
#include <QQmlEngine>
#include <QThreadPool>

#include "Environment/AppSingleton.h"
#include "Environment/PoolTask.h"
#include "Notifications/Notifications.h"
#include "Services/Glue/Qt/GlueEvents.h"

namespace kivo {

namespace {

// An object that is not a string yields none, which the store handles as an unreadable payload: a
// created event then reloads, the other two do nothing.
std::optional<std::string> payloadText(const Notification& n) {
  if (n.object.typeId() != QMetaType::QString) return std::nullopt;
  return n.object.toString().toStdString();
}

}  // namespace

MoveService* MoveService::shared() {
  static MoveService* const instance = adoptAppSingleton(new MoveService());
  return instance;
}

MoveService* MoveService::create(QQmlEngine*, QJSEngine*) { return shared(); }

MoveService::MoveService(QObject* parent) : QObject(parent), inbound_(this), resolved_(this) {
  NotificationCenter* center = NotificationCenter::defaultCenter();
  loads_.setMaxThreadCount(1);
  center->addObserver(notification::kivoMoveCreated, this, [this](const Notification& n) {
    change([&] { store_.handleMoveCreated(payloadText(n)); });
    // The running read may have asked the core before this event, so its lists could be out of
    // date; the flag makes loaded() drop them and read again.
    if (loadRunning_) loadQueued_ = true;
  });
  center->addObserver(notification::kivoMoveResolved, this, [this](const Notification& n) {
    change([&] { store_.handleMoveResolved(payloadText(n)); });
    if (loadRunning_) loadQueued_ = true;
  });
  center->addObserver(notification::kivoMoveDeleted, this, [this](const Notification& n) {
    change([&] { store_.handleMoveDeleted(payloadText(n)); });
    if (loadRunning_) loadQueued_ = true;
  });
  startLoad();
}

// Requests during a load collapse into one: three calls while a read runs set the same flag, and
// one further read follows.
void MoveService::startLoad() {
  if (loadRunning_) {
    loadQueued_ = true;
    return;
  }
  loadRunning_ = true;
  // The worker carries the QPointer without looking through it. The test happens in the call
  // posted to the application object, so lists that arrive after the service is gone are dropped.
  loads_.start([service = QPointer(this)] {
    MoveStore::Lists lists = MoveStore::read();
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [service, lists = std::move(lists)]() mutable {
          if (service) service->loaded(std::move(lists));
        },
        Qt::QueuedConnection);
  });
}

void MoveService::loaded(MoveStore::Lists lists) {
  loadRunning_ = false;
  // loadRunning_ must be false by now, otherwise startLoad() would just set the queued flag again
  // and no read would start.
  if (std::exchange(loadQueued_, false)) {
    startLoad();  // an event or a request came during the read: this one may be older than it
    return;
  }
  change([&] { store_.install(std::move(lists)); });
}

void MoveService::waitForLoads() {
  while (loadRunning_) {
    // waitForDone() returns once the read has posted its result, but loadRunning_ falls when
    // loaded() runs, so the posted call is delivered here by hand. loaded() may start another
    // read, hence the loop.
    loads_.waitForDone();
    QCoreApplication::sendPostedEvents(QCoreApplication::instance(), QEvent::MetaCall);
  }
}

template <class F>
void MoveService::change(F&& f) {
  const auto spotlight = store_.spotlightMove();
  const auto error = store_.error();
  const size_t pending = store_.pendingCount();
  const bool idle = store_.isIdle();
  const std::uint64_t inbound = store_.inboundRevision();
  const std::uint64_t resolved = store_.resolvedRevision();
  f();
  // A change of the spotlight alone leaves the lists as they were: no compare of every move.
  if (store_.inboundRevision() != inbound) inbound_.setMoves(store_.inboundMoves());
  if (store_.resolvedRevision() != resolved) resolved_.setMoves(store_.resolvedMoves());
  if (store_.spotlightMove() != spotlight) emit spotlightMoveChanged();
  if (store_.error() != error) emit errorChanged();
  // Idle can change while the count stays: viewing an answered move with an empty queue and
  // spotlight keeps the count at 0 but turns isIdle from true to false.
  if (store_.pendingCount() != pending || store_.isIdle() != idle) emit pendingCountChanged();
}

QVariant MoveService::spotlightValue() const {
  return store_.spotlightMove() ? QVariant(moveToVariant(*store_.spotlightMove())) : QVariant();
}

QString MoveService::errorText() const { return store_.error() ? QString::fromStdString(*store_.error()) : QString(); }

void MoveService::setShowError(bool show) {
  change([&] { store_.setShowError(show); });
}

void MoveService::makeItSo(const std::optional<QString>& response) {
  change([&] { store_.makeItSo(response ? std::optional(response->toStdString()) : std::nullopt); });
}

void MoveService::makeItSo(const QVariant& response) {
  makeItSo(response.typeId() == QMetaType::QString ? std::optional(response.toString()) : std::nullopt);
}

void MoveService::viewMove(const Move& move) {
  change([&] { store_.viewMove(move); });
}

void MoveService::selectMove(const Move& move) {
  change([&] { store_.selectMove(move); });
}

const Move* MoveService::find(const QString& id) const { return store_.find(id.toStdString()); }

void MoveService::viewMove(const QString& id) {
  // find() points into the store's own lists or spotlight, which viewMove() may shift or
  // overwrite, so a copy is handed over.
  if (const Move* move = find(id)) viewMove(Move(*move));
}

void MoveService::selectMove(const QString& id) {
  if (const Move* move = find(id)) selectMove(Move(*move));
}

void MoveService::dismissMove() {
  change([&] { store_.dismissMove(); });
}
void MoveService::cycleNext() {
  change([&] { store_.cycleNext(); });
}
void MoveService::cyclePrevious() {
  change([&] { store_.cyclePrevious(); });
}
void MoveService::requestMoves() { startLoad(); }
void MoveService::clearResolved() {
  change([&] { store_.clearResolved(); });
}

QFuture<MoveCallbackOutcome> MoveService::executeCallback(const QString& blockId, const QString& value, const QString& moveId) {
  // The core may hand a command back to the GUI thread while this call waits, so it runs on a
  // worker and nothing on the GUI thread waits for it.
  const std::optional<std::string> revision = store_.revisionOf(moveId.toStdString());
  // The lambda owns copies of its texts and of the revision looked up beforehand, so the worker
  // never reads store_.
  return runOnPool<MoveCallbackOutcome>(
             *QThreadPool::globalInstance(),
             [block = blockId.toStdString(), answer = value.toStdString(), move = moveId.toStdString(), revision] {
               auto result = MoveStore::executeCallback(block, answer, move, revision);
               MoveCallbackOutcome outcome;
               outcome.ok = result.has_value();
               if (result && *result) outcome.message = QString::fromStdString(**result);
               if (!result) outcome.error = QString::fromStdString(result.error().message);
               return outcome;
             })
      .then(this, [](MoveCallbackOutcome outcome) { return outcome; });
}

void MoveService::runCallback(const QString& blockId, const QString& value, const QString& moveId) {
  executeCallback(blockId, value, moveId).then(this, [this, blockId, moveId](const MoveCallbackOutcome& outcome) {
    emit callbackFinished(moveId, blockId, outcome.ok, outcome.message ? QVariant(*outcome.message) : QVariant(), outcome.error);
  });
}

}  // namespace kivo
