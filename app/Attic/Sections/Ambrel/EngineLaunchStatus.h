#pragma once
// What the engine's install at launch left for the user to see: the failure it remembers, shown by
// the local engine section and by the engine's row of the Intelligence section instead of a window
// over the cockpit. One object for C++ and QML.
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

namespace kivo::attic {

class EngineLaunchStatus : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON
  // "Kivo could not download its local engine ...: <reason>." or "" when no failure is remembered.
  Q_PROPERTY(QString failure READ failure NOTIFY changed)

 public:
  // Made on the GUI thread; it reads the user defaults once there.
  static EngineLaunchStatus* shared();
  static EngineLaunchStatus* create(QQmlEngine*, QJSEngine*);

  QString failure() const { return failure_; }
  // Reads the remembered failure again (after the launch's attempt, after an install); GUI thread.
  void reload();

 signals:
  void changed();

 private:
  explicit EngineLaunchStatus(QObject* parent = nullptr);
  QString failure_;
};

}  // namespace kivo::attic
