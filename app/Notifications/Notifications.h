#pragma once

#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>
#include <functional>

class QJSEngine;
class QQmlEngine;

namespace kivo {

// The names views and stores use to talk without holding each other. The text of each name is the
// name itself.
namespace notification {
inline const QString openNode = QStringLiteral("openNode");
inline const QString openAgentDetail = QStringLiteral("openAgentDetail");
inline const QString openAgentCreation = QStringLiteral("openAgentCreation");
inline const QString openAgentEdit = QStringLiteral("openAgentEdit");
inline const QString openPromptCreation = QStringLiteral("openPromptCreation");
inline const QString openEntryBrowser = QStringLiteral("openEntryBrowser");
inline const QString openMoveDetail = QStringLiteral("openMoveDetail");
inline const QString recenter = QStringLiteral("recenter");
inline const QString refreshGraph = QStringLiteral("refreshGraph");
inline const QString consoleInput = QStringLiteral("consoleInput");
}  // namespace notification

// One posted notification: its name, the object that travels with it and the user information.
struct Notification {
  QString name;
  QVariant object;
  QVariantMap userInfo;
};

// The process's notification centre. It lives on the GUI thread, and observers always run there: a
// post on the GUI thread reaches them before post() returns; a post from any other thread is queued
// to the GUI thread and reaches them in the order that thread posted. QML observes it as the
// singleton NotificationCenter (signal `posted`); C++ through addObserver.
class NotificationCenter : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON

 public:
  using Observer = std::function<void(const Notification&)>;

  // The one centre, made on first use; first use must be on the GUI thread (or before it starts).
  static NotificationCenter* defaultCenter();
  static NotificationCenter* create(QQmlEngine*, QJSEngine*);

  Q_INVOKABLE void post(const QString& name, const QVariant& object = {}, const QVariantMap& userInfo = {});

  // Calls `observer` for every notification named `name` until `context` is destroyed or the
  // returned token is removed. The observer runs on the GUI thread. Observers are added and removed
  // on the GUI thread only.
  int addObserver(const QString& name, QObject* context, Observer observer);
  void removeObserver(int token);

 signals:
  void posted(const QString& name, const QVariant& object, const QVariantMap& userInfo);

 private:
  explicit NotificationCenter(QObject* parent = nullptr);
  void deliver(const Notification& notification);

  struct Entry {
    int token;
    QString name;
    QObject* context;
    Observer observer;
  };
  std::vector<Entry> observers_;
  int next_token_ = 1;
};

}  // namespace kivo
