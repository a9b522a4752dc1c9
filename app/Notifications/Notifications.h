#pragma once

#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QJSEngine;
class QQmlEngine;

namespace kivo {

struct Move;
// Moves shared and never changed once made: how C++ hands a stack of moves to the move browser,
// which reads only the few it shows.
using MoveStack = std::shared_ptr<const std::vector<Move>>;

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

// The object of openEntryBrowser: the entries to browse and the one to show first. Both fields are
// set on creation and never change, so a payload can be copied to any thread and read there. The
// entries are timeline entry records (one QVariantMap each) until the timeline's entry type exists.
class EntryBrowserPayload {
  Q_GADGET
  Q_PROPERTY(QVariantList entries READ entries CONSTANT)
  Q_PROPERTY(QVariant initialEntryId READ initialEntryIdValue CONSTANT)

 public:
  EntryBrowserPayload(QVariantList entries, std::optional<QString> initialEntryId)
      : entries_(std::move(entries)), initialEntryId_(std::move(initialEntryId)) {}

  const QVariantList& entries() const { return entries_; }
  const std::optional<QString>& initialEntryId() const { return initialEntryId_; }

 private:
  QVariant initialEntryIdValue() const { return initialEntryId_ ? QVariant(*initialEntryId_) : QVariant(); }

  const QVariantList entries_;
  const std::optional<QString> initialEntryId_;
};

// The object of openMoveDetail: the moves to browse and the one to show first; like
// EntryBrowserPayload, fixed on creation. The moves are move records (one QVariantMap each), or the
// moves themselves.
class MoveDetailPayload {
  Q_GADGET
  Q_PROPERTY(QVariantList moves READ moves CONSTANT)
  Q_PROPERTY(QVariant initialMoveId READ initialMoveIdValue CONSTANT)

 public:
  MoveDetailPayload(QVariantList moves, std::optional<QString> initialMoveId)
      : moves_(std::move(moves)), initialMoveId_(std::move(initialMoveId)) {}

  // From C++: the moves themselves (then `moves` is empty).
  MoveDetailPayload(MoveStack stack, std::optional<QString> initialMoveId)
      : stack_(std::move(stack)), initialMoveId_(std::move(initialMoveId)) {}

  // The records given (QML gives these), or the moves given (C++ gives these; none otherwise).
  const QVariantList& moves() const { return moves_; }
  const MoveStack& stack() const { return stack_; }
  const std::optional<QString>& initialMoveId() const { return initialMoveId_; }

 private:
  QVariant initialMoveIdValue() const { return initialMoveId_ ? QVariant(*initialMoveId_) : QVariant(); }

  const QVariantList moves_;
  const MoveStack stack_;
  const std::optional<QString> initialMoveId_;
};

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

  // The payloads made from QML (an initial id that is not a text means none).
  Q_INVOKABLE QVariant entryBrowserPayload(const QVariantList& entries, const QVariant& initialEntryId = {}) const;
  Q_INVOKABLE QVariant moveDetailPayload(const QVariantList& moves, const QVariant& initialMoveId = {}) const;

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
