/*
 * Answers a change of roster, agent or backend with change notifications, and fetches the agent's
 * loadouts again where the list may differ; the newest answer replaces loadouts_. The active
 * loadout is not stored but worked out on demand from the backend's record and the list. The
 * actions only call the backend and leave the list alone; the bar catches up through the next
 * published roster.
 */
#include "Widgets/Roster/AgentDetail/LoadoutBarController.h"

#include <QPointer>

namespace kivo {

LoadoutBarController::LoadoutBarController(QObject* parent) : LoadoutBarController(LoadoutBackend::shared(), parent) {}

LoadoutBarController::LoadoutBarController(LoadoutBackend& backend, QObject* parent)
    : LoadoutSectionController(&backend, parent) {
  connect(backend_, &LoadoutBackend::rosterPublished, this, &LoadoutBarController::rosterPublished);
}

void LoadoutBarController::rosterPublished() {
  // The active loadout depends on the roster's record as well as on the list, so both signals go
  // out before the new list arrives; its arrival emits loadoutsChanged again.
  emit currentChanged();
  emit loadoutsChanged();
  fetch();
}

void LoadoutBarController::backendReplaced(LoadoutBackend* previous) {
  disconnect(previous, &LoadoutBackend::rosterPublished, this, nullptr);
  // backend_ is already the new backend here. The base class fetches after this hook, so only the
  // connection moves.
  connect(backend_, &LoadoutBackend::rosterPublished, this, &LoadoutBarController::rosterPublished);
  emit currentChanged();
  emit loadoutsChanged();
}

void LoadoutBarController::agentReplaced(const std::optional<AgentConfig>& previous) {
  emit currentChanged();
  emit loadoutsChanged();
  // A reloaded record of the same agent needs no fetch here, as rosterPublished() asks for one.
  if (!previous || previous->id() != agent_.id()) fetch();
}

AgentConfig LoadoutBarController::current() const { return backend_->agent(agent_.id()).value_or(agent_); }

void LoadoutBarController::fetch() {
  if (agent_.id().isEmpty() || !isComplete()) return;
  applyNewest(this, fetches_, backend_->loadouts(agent_.id()), [this](QList<LoadoutEntry> list) {
    loadouts_ = std::move(list);
    emit loadoutsChanged();
  });
}

QVariantList LoadoutBarController::loadoutsValue() const {
  QVariantList out;
  for (const LoadoutEntry& l : loadouts_)
    out.push_back(QVariantMap{{"id", l.id}, {"name", l.name}, {"isActive", l.isActive}});
  return out;
}

std::optional<LoadoutEntry> LoadoutBarController::activeLoadout() const {
  // Matched by the roster's id, not by isActive, which dates from the last fetch; none while the
  // list lacks that id.
  const QString id = currentLoadoutId();
  for (const LoadoutEntry& l : loadouts_)
    if (l.id == id) return l;
  return std::nullopt;
}

QString LoadoutBarController::deleteMessage() const {
  const auto active = activeLoadout();
  return QStringLiteral("Are you sure you want to delete \"%1\"? This action cannot be undone.")
      .arg(active ? active->name : QStringLiteral("this loadout"));
}

void LoadoutBarController::select(const QString& loadoutId) { backend_->activateLoadout(loadoutId); }

void LoadoutBarController::create(const QString& name) {
  if (!canCreate(name) || agent_.id().isEmpty()) return;
  // The activation follows the creation even when the bar has gone meanwhile.
  QPointer<LoadoutBackend> backend = backend_;
  backend_->createLoadout(agent_.id(), name).then(backend_, [backend](std::optional<LoadoutEntry> made) {
    if (made && backend) backend->activateLoadout(made->id);
  });
}

void LoadoutBarController::duplicate() {
  if (const auto active = activeLoadout()) backend_->duplicateLoadout(active->id, active->name + QStringLiteral(" Copy"));
}

void LoadoutBarController::deleteActive() {
  if (const auto active = activeLoadout()) backend_->deleteLoadout(active->id);
}

}  // namespace kivo
