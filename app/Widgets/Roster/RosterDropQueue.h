#pragma once
// Drops on the roster's slots and bench become seat changes in the agent store, one drop at a time
// in the order they were made. Each drop is checked when it is made (so a refused drop is refused
// at once) and planned again from the roster as it is when its turn comes, so two quick drops
// never interleave their steps or act on an occupant that has since moved. A step the store does
// not take stops the drop and undoes the steps already made, newest first; when an undo fails too,
// the store reloads, so the grid shows what the core holds.
#include <QObject>
#include <QStringList>
#include <deque>
#include <optional>

#include "Widgets/Roster/RosterRules.h"

namespace kivo {

class AgentStore;

class RosterDropQueue : public QObject {
  Q_OBJECT

 public:
  explicit RosterDropQueue(AgentStore& store, QObject* parent = nullptr);

  // Whether the drop is taken; a taken drop runs after those before it.
  bool dropOnSlot(const QStringList& items, int slot);
  bool dropOnBench(const QStringList& items);
  bool isBusy() const { return running_ || !queue_.empty(); }

 signals:
  // Every queued drop has run.
  void settled();

 private:
  struct Drop {
    QStringList items;
    std::optional<int> slot;  // none: the bench
  };
  std::optional<rosterwidget::DropPlan> plan(const Drop& drop) const;
  // Queues a drop that plans now (checked when made) and runs the queue.
  bool enqueue(Drop drop);
  void next();
  void step(rosterwidget::DropPlan plan, size_t index);
  void undo(rosterwidget::DropPlan plan, size_t done);
  void finish();

  AgentStore& store_;
  std::deque<Drop> queue_;
  bool running_ = false;
};

}  // namespace kivo
