/*
 * Derives the equipped list, the free slots and the available skills from the current agent and a
 * fetched catalogue. Changes go to the backend and `agent_` is not edited here, so the equipped
 * list follows when the agent is replaced. Between click and reply, `equipping_` reserves the
 * slot.
 */
#include "Widgets/Roster/AgentDetail/SkillsController.h"

#include <algorithm>

namespace kivo {

using loadout_text::cutName;

SkillsController::SkillsController(QObject* parent) : SkillsController(LoadoutBackend::shared(), parent) {}

SkillsController::SkillsController(LoadoutBackend& backend, QObject* parent) : LoadoutSectionController(&backend, parent) {}

// Both lists depend on the equipped skills, so both are announced on every replacement; the
// catalogue itself is fetched again only for a different agent.
void SkillsController::agentReplaced(const std::optional<AgentConfig>& previous) {
  const bool otherAgent = !previous || previous->id() != agent_.id();
  emit equippedChanged();
  emit availableChanged();
  if (otherAgent) fetch();
}

void SkillsController::fetch() {
  if (!isComplete()) return;
  applyNewest(this, fetches_, backend_->skillCatalogue(), [this](QList<CatalogEntry> skills) {
    catalogue_ = std::move(skills);
    emit availableChanged();
  });
}

QString SkillsController::equippedTitle() const {
  return QStringLiteral("Equipped (%1/%2)").arg(agent_.fields().equippedSkills.size()).arg(agent_.maxSkillSlots());
}

QVariantList SkillsController::equippedValue() const {
  QVariantList out;
  for (const SkillConfig& s : agent_.fields().equippedSkills)
    out.push_back(QVariantMap{{"id", s.id()},
                              {"name", cutName(s.name())},
                              {"description", s.description().value_or(QString())},
                              {"eager", s.eager()}});
  return out;
}

int SkillsController::placeholderCount() const {
  // Signed arithmetic, so more skills than slots gives a negative number that is clamped to 0.
  // With 6 slots, 1 equipped skill leaves 5 free and shows 3 placeholders, while 5 equipped skills
  // show 1.
  const qint64 free = agent_.maxSkillSlots() - agent_.fields().equippedSkills.size();
  return static_cast<int>(std::clamp<qint64>(free, 0, kMaxPlaceholders));
}

bool SkillsController::isEquipped(const QString& skillId) const {
  const auto& skills = agent_.fields().equippedSkills;
  return std::any_of(skills.begin(), skills.end(), [&](const SkillConfig& s) { return s.id() == skillId; });
}

QList<CatalogEntry> SkillsController::available() const {
  QList<CatalogEntry> out;
  for (const CatalogEntry& c : catalogue_)
    if (!isEquipped(c.id)) out.push_back(c);
  loadout_text::sortByName(out);
  return out;
}

QVariantList SkillsController::availableValue() const {
  QVariantList out;
  for (const CatalogEntry& c : available())
    out.push_back(QVariantMap{{"id", c.id},
                              {"name", cutName(c.name)},
                              {"description", c.description.value_or(QString()).isEmpty()
                                                  ? QStringLiteral("No description")
                                                  : *c.description}});
  return out;
}

bool SkillsController::canEquip() const {
  qint64 used = agent_.fields().equippedSkills.size();
  // A reload can deliver the equipped skill before its reply has removed the id from `equipping_`,
  // so such an id is not counted twice. With 4 slots, 3 equipped and 1 in flight, `used` is 4
  // before and after that reload.
  for (const QString& id : equipping_)
    if (!isEquipped(id)) ++used;
  return used < agent_.maxSkillSlots();
}

void SkillsController::equip(const QString& skillId) {
  if (agent_.loadoutId().isEmpty() || isEquipped(skillId) || equipping_.contains(skillId) || !canEquip()) return;
  // Reserved before the call, so the next click already sees the slot taken. The reply releases
  // the id on success and on failure; otherwise a refused skill could not be tried again and would
  // keep its slot.
  equipping_.insert(skillId);
  emit availableChanged();
  backend_->equipSkill(agent_.loadoutId(), skillId).then(this, [this, skillId](bool) {
    equipping_.remove(skillId);
    emit availableChanged();
  });
}

void SkillsController::unequip(const QString& skillId) {
  if (agent_.loadoutId().isEmpty()) return;
  backend_->unequipSkill(agent_.loadoutId(), skillId);
}

void SkillsController::setEager(const QString& skillId, bool eager) {
  // Without a loadout nothing can be stored, so the switch is put back at once.
  if (agent_.loadoutId().isEmpty()) return restoreEager(skillId);
  backend_->setSkillEager(agent_.loadoutId(), skillId, eager).then(this, [this, skillId](bool stored) {
    if (!stored) restoreEager(skillId);
  });
}

// `setEager()` leaves `agent_` alone, so the flag read here is the one from the last agent
// received. A skill no longer equipped gets no `eagerRestored`, only the list signal.
void SkillsController::restoreEager(const QString& skillId) {
  for (const SkillConfig& s : agent_.fields().equippedSkills)
    if (s.id() == skillId) emit eagerRestored(skillId, s.eager());
  emit equippedChanged();
}

}  // namespace kivo
