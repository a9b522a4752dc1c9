#pragma once
// The loadout bar's state: the agent's active loadout (from the roster's record, else the one the
// host gave), the agent's loadouts as last fetched, and the bar's actions. The list is fetched when
// the agent is given and once per published roster; only the newest fetch is applied.
#include <QObject>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include "Widgets/Roster/AgentDetail/LoadoutServices.h"

namespace kivo {

class LoadoutBarController : public LoadoutSectionController {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString currentLoadoutId READ currentLoadoutId NOTIFY currentChanged)
  Q_PROPERTY(QString currentLoadoutName READ currentLoadoutName NOTIFY currentChanged)
  Q_PROPERTY(QVariantList loadouts READ loadoutsValue NOTIFY loadoutsChanged)
  Q_PROPERTY(bool hasActiveLoadout READ hasActiveLoadout NOTIFY loadoutsChanged)
  Q_PROPERTY(bool canDelete READ canDelete NOTIFY loadoutsChanged)
  Q_PROPERTY(QString deleteMessage READ deleteMessage NOTIFY loadoutsChanged)

 public:
  explicit LoadoutBarController(QObject* parent = nullptr);
  explicit LoadoutBarController(LoadoutBackend& backend, QObject* parent = nullptr);

  QString currentLoadoutId() const { return current().loadoutId(); }
  QString currentLoadoutName() const { return current().loadoutName(); }
  const QList<LoadoutEntry>& loadouts() const { return loadouts_; }
  QVariantList loadoutsValue() const;
  // The listed loadout whose id is the agent's active one.
  std::optional<LoadoutEntry> activeLoadout() const;
  bool hasActiveLoadout() const { return activeLoadout().has_value(); }
  bool canDelete() const { return loadouts_.size() >= 2; }
  QString deleteMessage() const;

  // Makes the loadout active (also the one already active).
  Q_INVOKABLE void select(const QString& loadoutId);
  // Creates a loadout of this name, exactly as typed, and makes it active.
  Q_INVOKABLE void create(const QString& name);
  // Copies the active loadout as "<name> Copy"; nothing without an active loadout.
  Q_INVOKABLE void duplicate();
  // Deletes the active loadout; nothing without one.
  Q_INVOKABLE void deleteActive();
  Q_INVOKABLE static bool canCreate(const QString& name) { return !name.isEmpty(); }

 signals:
  void currentChanged();
  void loadoutsChanged();

 protected:
  void agentReplaced(const std::optional<AgentConfig>& previous) override;
  void backendReplaced(LoadoutBackend* previous) override;

 private:
  void fetch() override;
  AgentConfig current() const;
  void rosterPublished();

  QList<LoadoutEntry> loadouts_;
  quint64 fetches_ = 0;
};

}  // namespace kivo
