#pragma once
// The detail screen's tests: the loadout tests' scripted roster, and a scripted review backend that
// logs each accept and dismissal and answers at once or holds its answer until told.
#include <QPromise>
#include <gtest/gtest.h>

#include <deque>
#include <memory>

#include "../roster_loadouts/loadouts_support.hpp"
#include "Widgets/Roster/AgentDetail/AgentDetailController.h"

namespace detail_test {

using namespace kivo;
using loadouts_test::settle;

class FakeUpdates : public PendingUpdateBackend {
 public:
  QFuture<PendingUpdateOutcome> acceptPendingUpdate(const QString& agentId, const QStringList& fields) override {
    log.push_back(("accept " + agentId + " " + fields.join(',')).toStdString());
    return answer();
  }
  QFuture<PendingUpdateOutcome> dismissPendingUpdate(const QString& agentId) override {
    log.push_back(("dismiss " + agentId).toStdString());
    return answer();
  }
  void release(PendingUpdateOutcome outcome) {
    auto promise = held.front();
    held.pop_front();
    promise->addResult(outcome);
    promise->finish();
    settle();
  }

  std::vector<std::string> log;
  // The next answers, oldest first; once they run out every call succeeds.
  std::deque<PendingUpdateOutcome> outcomes;
  bool hold = false;
  std::deque<std::shared_ptr<QPromise<PendingUpdateOutcome>>> held;

 private:
  QFuture<PendingUpdateOutcome> answer() {
    auto promise = std::make_shared<QPromise<PendingUpdateOutcome>>();
    promise->start();
    QFuture<PendingUpdateOutcome> future = promise->future();
    if (hold) {
      held.push_back(promise);
      return future;
    }
    PendingUpdateOutcome outcome{true, std::nullopt};
    if (!outcomes.empty()) {
      outcome = outcomes.front();
      outcomes.pop_front();
    }
    promise->addResult(outcome);
    promise->finish();
    return future;
  }
};

inline AgentConfig agentRecord(const std::function<void(AgentFields&)>& edit = {}) {
  AgentFields f;
  f.id = "a1";
  f.name = "Ada";
  f.loadoutId = "l1";
  f.modelId = "m-1";
  f.accentColorName = "blue";
  if (edit) edit(f);
  return AgentConfig(std::move(f));
}

}  // namespace detail_test
