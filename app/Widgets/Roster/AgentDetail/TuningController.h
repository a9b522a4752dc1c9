#pragma once
// The temperature of an agent's active loadout. Only the user's moves save (each at once); the
// roster reload that shows the value elsewhere waits until the slider has rested 0.3 s. Taking a
// value from the agent record never saves; a refused save shows the stored value again once the
// drag has ended. A model that refuses a temperature (or a harness agent, whose program picks its
// own) gets no slider: its requests would leave the value out, so the tab says why instead.
#include <QObject>
#include <QtQml/qqmlregistration.h>

#include "Widgets/Roster/AgentDetail/LoadoutServices.h"

namespace kivo {

class TuningController : public LoadoutSectionController {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(double temperature READ temperature NOTIFY temperatureChanged)
  Q_PROPERTY(QString temperatureText READ temperatureText NOTIFY temperatureChanged)
  Q_PROPERTY(bool dragging READ dragging WRITE setDragging NOTIFY draggingChanged)
  Q_PROPERTY(bool temperatureApplies READ temperatureApplies NOTIFY temperatureAppliesChanged)
  Q_PROPERTY(QString temperatureNote READ temperatureNote NOTIFY temperatureAppliesChanged)

 public:
  static constexpr double kDefaultTemperature = 0.7;
  static constexpr double kMinimum = 0;
  static constexpr double kMaximum = 2;
  static constexpr double kStep = 0.05;
  static constexpr int kReloadDelayMs = 300;
  static constexpr const char* kField = "temperature";

  explicit TuningController(QObject* parent = nullptr);
  TuningController(LoadoutBackend& backend, SectionClock& clock, QObject* parent = nullptr);
  ~TuningController() override;

  double temperature() const { return value_; }
  QString temperatureText() const { return format(value_); }
  bool dragging() const { return dragging_; }
  void setDragging(bool dragging);
  bool reloadWaiting() const { return reload_ != 0; }
  // Until the core has said otherwise the temperature applies.
  bool temperatureApplies() const { return temperatureApplies_; }
  // Why there is no slider; empty while the temperature applies.
  QString temperatureNote() const { return note_; }

  // "%.1f" of a value.
  static QString format(double value);
  // The user moved the slider to this value.
  Q_INVOKABLE void move(double value);

 signals:
  void temperatureChanged();
  void draggingChanged();
  void temperatureAppliesChanged();

 protected:
  void agentReplaced(const std::optional<AgentConfig>& previous) override;
  void fetch() override;

 private:
  double stored() const;
  void setValue(double value);
  void cancelReload();
  void setTemperatureApplies(bool applies);

  SectionClock* clock_;
  double value_ = kDefaultTemperature;
  bool dragging_ = false;
  // A save was refused during the current drag: the stored value comes back when it ends.
  bool refusedInDrag_ = false;
  SectionClock::Token reload_ = 0;
  // Saves of the current loadout; an answer of an older loadout's save changes nothing here.
  quint64 loadoutEpoch_ = 0;
  bool temperatureApplies_ = true;
  QString note_;
  // Asks of what the model refuses; only the newest answer applies.
  quint64 refusedFetches_ = 0;
};

}  // namespace kivo
