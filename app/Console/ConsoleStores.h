#pragma once

#include <QObject>

namespace kivo::console {

// What the console reads of the process-wide stores, as narrow interfaces: the stores implement
// them and register themselves with setConsoleStores. Each emits `changed` when its count changes;
// the console redraws its dials then.

class AgentCountSource : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  virtual int runningCount() const = 0;
  // Starts polling every `interval` seconds; nothing when it runs already.
  virtual void startMonitoring(double interval) = 0;
 signals:
  void changed();
};

class PendingMoveSource : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  virtual int pendingCount() const = 0;
 signals:
  void changed();
};

class ActiveActionSource : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  virtual int activeActionCount() const = 0;
  virtual bool hasLoaded() const = 0;
  // Loads the actions; joins a load already in flight instead of starting a second one.
  virtual void load() = 0;
 signals:
  void changed();
};

struct ConsoleStores {
  AgentCountSource* agents = nullptr;
  PendingMoveSource* moves = nullptr;
  ActiveActionSource* actions = nullptr;
};

// The stores consoles made from now on read (a missing one reads as 0 and is never asked to load).
// GUI thread only; the stores must outlive the consoles.
void setConsoleStores(const ConsoleStores& stores);
ConsoleStores consoleStores();

}  // namespace kivo::console
