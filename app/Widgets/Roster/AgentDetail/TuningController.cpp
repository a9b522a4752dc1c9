/*
 * Shows a temperature that follows the agent record while the user's moves are saved.
 * agentReplaced takes in a new record, asks again what the model refuses when the model may
 * differ, and resets the value when the loadout changes. move shows the value first and saves it
 * second; the answer then either restarts the wait for a backend refresh or brings the stored
 * value back. loadoutEpoch_ ties each answer to the loadout it was sent for, and reload_ is
 * nonzero while a refresh waits.
 */
#include "Widgets/Roster/AgentDetail/TuningController.h"

#include <QPointer>

namespace kivo {

TuningController::TuningController(QObject* parent)
    : TuningController(LoadoutBackend::shared(), SectionClock::system(), parent) {}

TuningController::TuningController(LoadoutBackend& backend, SectionClock& clock, QObject* parent)
    : LoadoutSectionController(&backend, parent), clock_(&clock) {}

// A waiting reload still runs: it shows saves that are already made.
TuningController::~TuningController() {
  if (reload_ == 0) return;
  clock_->cancel(std::exchange(reload_, 0));
  backend_->refresh();
}

QString TuningController::format(double value) { return QString::asprintf("%.1f", value); }


namespace {

// What decides the model the agent's requests go to, and so what it refuses.
bool sameModel(const AgentConfig& a, const AgentConfig& b) {
  const AgentFields &x = a.fields(), &y = b.fields();
  return x.id == y.id && x.providerId == y.providerId && x.modelVersionId == y.modelVersionId &&
         x.storedBackendModel == y.storedBackendModel && x.harnessId == y.harnessId;
}

}  // namespace

void TuningController::fetch() {
  if (!isComplete()) return;
  applyNewest(this, refusedFetches_, backend_->refusedParameters(agent_.id()), [this](QStringList refused) {
    setTemperatureApplies(!refused.contains(QLatin1String(kField)));
  });
}

void TuningController::setTemperatureApplies(bool applies) {
  QString note;
  if (!applies)
    note = agent_.fields().harnessId ? QStringLiteral("This agent's program sets its own temperature.")
                                     : QStringLiteral("This model sets its own temperature.");
  // The note is compared too: going from a refusing model to a harness agent leaves applies false
  // but changes the text.
  if (applies == temperatureApplies_ && note == note_) return;
  temperatureApplies_ = applies;
  note_ = std::move(note);
  emit temperatureAppliesChanged();
}

double TuningController::stored() const {
  return agent_.fields().temperature.value_or(kDefaultTemperature);
}

void TuningController::agentReplaced(const std::optional<AgentConfig>& previous) {
  if (!previous || !sameModel(*previous, agent_)) fetch();
  if (!previous || previous->loadoutId() != agent_.loadoutId()) {
    cancelReload();
    // Makes answers still on their way for the earlier loadout stale, so they can neither reset
    // this value nor start a reload.
    ++loadoutEpoch_;
    refusedInDrag_ = false;
    setValue(stored());
  } else if (previous->fields().temperature != agent_.fields().temperature && !dragging_) {
    setValue(stored());
  }
}

void TuningController::setValue(double value) {
  if (value == value_) return;
  value_ = value;
  emit temperatureChanged();
}

void TuningController::cancelReload() {
  if (reload_ != 0) clock_->cancel(std::exchange(reload_, 0));
}

void TuningController::setDragging(bool dragging) {
  if (dragging == dragging_) return;
  dragging_ = dragging;
  emit draggingChanged();
  if (dragging_) {
    refusedInDrag_ = false;
  } else if (std::exchange(refusedInDrag_, false)) {
    setValue(stored());
  }
}

void TuningController::move(double value) {
  setValue(value);
  if (agent_.loadoutId().isEmpty()) return;
  const quint64 epoch = loadoutEpoch_;
  backend_->saveField(agent_.loadoutId(), kField, value).then(this, [this, epoch](bool ok) {
    if (epoch != loadoutEpoch_) return;
    if (!ok) {
      if (dragging_) refusedInDrag_ = true;
      else setValue(stored());
      return;
    }
    // Each accepted save restarts the wait: answers at 0, 100 and 200 ms give one refresh, at 500
    // ms.
    cancelReload();
    QPointer<LoadoutBackend> backend = backend_;
    reload_ = clock_->after(kReloadDelayMs, [this, backend] {
      // The token is spent once the callback runs; left set, the destructor would cancel it and
      // refresh again.
      reload_ = 0;
      if (backend) backend->refresh();
    });
  });
}

}  // namespace kivo
