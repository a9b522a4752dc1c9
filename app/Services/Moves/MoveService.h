#pragma once
// The move store on the GUI thread, for C++ and QML (singleton `MoveService`): it follows the
// core's move notifications, shows the queue and the answered moves as list models, and runs a
// block's immediate callback on a worker thread. Its loads of both lists run on a worker too (the
// first starts when it is made): a move event during a load applies at once and reads the lists
// once more after it, so a load never drops what an event brought.
#include <QFuture>
#include <QObject>
#include <QThreadPool>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include "Services/Moves/MoveListModel.h"
#include "Services/Moves/MoveStore.h"

class QQmlEngine;
class QJSEngine;

namespace kivo {

// What a block's immediate callback gave: its message on success, else the error text to show.
struct MoveCallbackOutcome {
  bool ok = false;
  std::optional<QString> message;  // success: the callback's message, if any
  QString error;                   // failure: the facade's error message
};

class MoveService : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON
  Q_PROPERTY(kivo::MoveListModel* inboundMoves READ inboundModel CONSTANT)
  Q_PROPERTY(kivo::MoveListModel* resolvedMoves READ resolvedModel CONSTANT)
  Q_PROPERTY(QVariant spotlightMove READ spotlightValue NOTIFY spotlightMoveChanged)
  Q_PROPERTY(QString error READ errorText NOTIFY errorChanged)
  Q_PROPERTY(bool showError READ showError WRITE setShowError NOTIFY errorChanged)
  Q_PROPERTY(int pendingCount READ pendingCount NOTIFY pendingCountChanged)
  Q_PROPERTY(bool hasPendingMoves READ hasPendingMoves NOTIFY pendingCountChanged)
  Q_PROPERTY(bool isIdle READ isIdle NOTIFY pendingCountChanged)

 public:
  // The one instance, on the GUI thread; made on first use, which subscribes and loads.
  static MoveService* shared();
  static MoveService* create(QQmlEngine*, QJSEngine*);

  const MoveStore& store() const { return store_; }
  MoveListModel* inboundModel() { return &inbound_; }
  MoveListModel* resolvedModel() { return &resolved_; }
  QVariant spotlightValue() const;
  QString errorText() const;
  bool showError() const { return store_.showError(); }
  void setShowError(bool show);
  int pendingCount() const { return static_cast<int>(store_.pendingCount()); }
  bool hasPendingMoves() const { return store_.hasPendingMoves(); }
  bool isIdle() const { return store_.isIdle(); }

  // The answers as the JSON text of an object of texts; none when there are none.
  void makeItSo(const std::optional<QString>& response);
  void viewMove(const Move& move);
  void selectMove(const Move& move);

  // Runs on a worker thread; the returned future finishes on the GUI thread. The store is not
  // changed and no error is set.
  QFuture<MoveCallbackOutcome> executeCallback(const QString& blockId, const QString& value, const QString& moveId);

  Q_INVOKABLE void makeItSo(const QVariant& response);
  // By id: the spotlight, a queued or an answered move (unknown ids change nothing).
  Q_INVOKABLE void viewMove(const QString& id);
  Q_INVOKABLE void selectMove(const QString& id);
  Q_INVOKABLE void dismissMove();
  Q_INVOKABLE void cycleNext();
  Q_INVOKABLE void cyclePrevious();
  // Reloads both lists off the GUI thread (a running load is followed by one more).
  Q_INVOKABLE void requestMoves();
  // A load runs or waits; waitForLoads() waits until none does (tests).
  bool isLoadingMoves() const { return loadRunning_; }
  void waitForLoads();
  Q_INVOKABLE void clearResolved();
  // For QML: runs the callback and answers with callbackFinished.
  Q_INVOKABLE void runCallback(const QString& blockId, const QString& value, const QString& moveId);

 signals:
  void spotlightMoveChanged();
  void errorChanged();
  void pendingCountChanged();
  void callbackFinished(const QString& moveId, const QString& blockId, bool ok, const QVariant& message, const QString& error);

 private:
  explicit MoveService(QObject* parent = nullptr);
  // Runs one change of the store and tells observers what it changed.
  template <class F>
  void change(F&& f);
  const Move* find(const QString& id) const;
  void startLoad();
  void loaded(MoveStore::Lists lists);

  MoveStore store_;
  bool loadRunning_ = false;
  bool loadQueued_ = false;
  QThreadPool loads_;  // one load at a time
  MoveListModel inbound_;
  MoveListModel resolved_;
};

}  // namespace kivo
