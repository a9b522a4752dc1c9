#pragma once
// The one delegate of the software updater, as the settings frame sees it: whether a downloaded
// update waits to be installed and the action that installs it at once. The updater sets both; the
// frame's update tab only reads the flag and runs the action.
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <functional>

class QJSEngine;
class QQmlEngine;

namespace kivo {

class LiveChannelUpdaterDelegate : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON
  Q_PROPERTY(bool isUpdateReadyToInstall READ isUpdateReadyToInstall NOTIFY readyChanged)
  Q_PROPERTY(bool hasImmediateInstallHandler READ hasImmediateInstallHandler NOTIFY readyChanged)

 public:
  static LiveChannelUpdaterDelegate* shared();
  static LiveChannelUpdaterDelegate* create(QQmlEngine*, QJSEngine*) { return shared(); }

  // The feed of the current update channel, computed at every call: the configured feed, with every
  // "/stable/" replaced by "/live/" while live updates are on.
  static QString activeFeedURL();
  static QString feedForChannel(const QString& configuredFeed, bool live);

  bool isUpdateReadyToInstall() const { return ready_; }
  bool hasImmediateInstallHandler() const { return bool(install_); }

  // The updater has an update that will be installed when the application quits; `install`
  // installs it now (and relaunches the application).
  void updateWillInstallOnQuit(std::function<void()> install);
  // The updater is about to relaunch the application: nothing waits any more.
  void willRelaunch();
  // Clears the flag and the handler, then runs the handler; false when there was none.
  Q_INVOKABLE bool runImmediateInstallHandler();

 signals:
  void readyChanged();

 private:
  // No argument-free public constructor: QML (Qt 6.4) would make its own instance with it instead of
  // asking create() for the shared one.
  LiveChannelUpdaterDelegate() = default;
  void set(bool ready, std::function<void()> install);

  bool ready_ = false;
  std::function<void()> install_;
};

}  // namespace kivo
