/*
 * Delivers named notifications to C++ observers and then to listeners of the posted signal. A post
 * on the centre's own thread is delivered at once, and one from another thread is first queued to
 * it. The observer list has no lock, so it may be touched only on that thread.
 */
#include "Notifications/Notifications.h"

#include <QCoreApplication>
#include <QPointer>
#include <QQmlEngine>
#include <QThread>
#include <algorithm>

#include "Environment/AppSingleton.h"

namespace kivo {

NotificationCenter::NotificationCenter(QObject* parent) : QObject(parent) {}

NotificationCenter* NotificationCenter::defaultCenter() {
  static NotificationCenter* const center = adoptAppSingleton(new NotificationCenter);
  return center;
}

NotificationCenter* NotificationCenter::create(QQmlEngine*, QJSEngine*) { return defaultCenter(); }

namespace {
std::optional<QString> optionalText(const QVariant& value) {
  // Only a real QString counts: the number 7 gives none, not "7".
  return value.typeId() == QMetaType::QString ? std::optional(value.toString()) : std::nullopt;
}
}  // namespace

QVariant NotificationCenter::entryBrowserPayload(const QVariantList& entries, const QVariant& initialEntryId) const {
  return QVariant::fromValue(EntryBrowserPayload(entries, optionalText(initialEntryId)));
}

QVariant NotificationCenter::moveDetailPayload(const QVariantList& moves, const QVariant& initialMoveId) const {
  return QVariant::fromValue(MoveDetailPayload(moves, optionalText(initialMoveId)));
}

void NotificationCenter::post(const QString& name, const QVariant& object, const QVariantMap& userInfo) {
  Notification notification{name, object, userInfo};
  if (QThread::currentThread() == thread()) {
    deliver(notification);
    return;
  }
  // The lambda owns its notification because the caller's arguments may be gone by the time the
  // queued call runs.
  QMetaObject::invokeMethod(
      this, [this, notification = std::move(notification)] { deliver(notification); }, Qt::QueuedConnection);
}

void NotificationCenter::deliver(const Notification& notification) {
  // Observers may add or remove observers while being called: call a copy of the matching ones,
  // skipping any removed meanwhile.
  std::vector<int> tokens;
  for (const Entry& entry : observers_) {
    if (entry.name == notification.name) {
      tokens.push_back(entry.token);
    }
  }
  for (int token : tokens) {
    auto it = std::find_if(observers_.begin(), observers_.end(), [token](const Entry& e) { return e.token == token; });
    if (it != observers_.end()) {
      // The copy keeps the function alive if the observer removes itself or adds another, which
      // can reallocate the list.
      Observer observer = it->observer;
      observer(notification);
    }
  }
  emit posted(notification.name, notification.object, notification.userInfo);
}

int NotificationCenter::addObserver(const QString& name, QObject* context, Observer observer) {
  const int token = next_token_++;
  observers_.push_back(Entry{token, name, context, std::move(observer)});
  // Without a context the observer stays until its token is removed. If the token was removed by
  // hand first, the later destroyed signal finds no match and erases nothing.
  if (context != nullptr) {
    connect(context, &QObject::destroyed, this, [this, token] { removeObserver(token); });
  }
  return token;
}

void NotificationCenter::removeObserver(int token) {
  std::erase_if(observers_, [token](const Entry& e) { return e.token == token; });
}

}  // namespace kivo
