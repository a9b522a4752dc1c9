/*
 * Each accepted drop runs as a chain of asynchronous store calls: `enqueue` hands over to `next`,
 * which starts `step`, and every reply either moves the index on or turns to `undo`. Both ends
 * meet in `finish`, which frees the queue for the next drop. The plan travels through the
 * continuations, so no member holds it.
 */
#include "Widgets/Roster/RosterDropQueue.h"

#include "Stores/AgentStore.h"

namespace kivo {

using rosterwidget::DropPlan;

RosterDropQueue::RosterDropQueue(AgentStore& store, QObject* parent) : QObject(parent), store_(store) {}

std::optional<DropPlan> RosterDropQueue::plan(const Drop& drop) const {
  if (drop.slot) return rosterwidget::planSlotDrop(store_.agents(), store_.partyAgents().size(), drop.items, *drop.slot);
  return rosterwidget::planBenchDrop(store_.agents(), drop.items);
}

bool RosterDropQueue::dropOnSlot(const QStringList& items, int slot) { return enqueue({items, slot}); }

bool RosterDropQueue::dropOnBench(const QStringList& items) { return enqueue({items, std::nullopt}); }

bool RosterDropQueue::enqueue(Drop drop) {
  if (!plan(drop)) return false;
  queue_.push_back(std::move(drop));
  next();
  return true;
}

void RosterDropQueue::next() {
  // While a drop runs, a new one only joins the queue; `finish` calls back here for it.
  if (running_) return;
  while (!queue_.empty()) {
    Drop drop = std::move(queue_.front());
    queue_.pop_front();
    // The roster may have changed since the drop was made: plan against it as it is now.
    if (auto steps = plan(drop)) {
      running_ = true;
      step(std::move(*steps), 0);
      return;
    }
  }
  // Reached only with an empty queue; drops whose second plan came back empty were discarded on
  // the way.
  emit settled();
}

void RosterDropQueue::step(DropPlan plan, size_t index) {
  if (index == plan.size()) return finish();
  const rosterwidget::SlotStep& s = plan[index];
  store_.setPartySlot(s.agentId, s.slot).then(this, [this, plan = std::move(plan), index](AgentStore::Result<bool> r) {
    if (r && *r) return step(std::move(plan), index + 1);
    // `index` equals the number of steps already taken: a refusal at index 2 undoes step 1, then
    // step 0.
    undo(std::move(plan), index);
  });
}

void RosterDropQueue::undo(DropPlan plan, size_t done) {
  if (done == 0) return finish();
  const rosterwidget::SlotStep& s = plan[done - 1];
  store_.setPartySlot(s.agentId, s.previous).then(this, [this, plan = std::move(plan), done](AgentStore::Result<bool> r) {
    if (r && *r) return undo(std::move(plan), done - 1);
    store_.refresh().then(this, [this] { finish(); });
  });
}

void RosterDropQueue::finish() {
  running_ = false;
  next();
}

}  // namespace kivo
