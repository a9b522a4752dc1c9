/*
 * Combines the agent's equipped integrations, the fetched list of connected ones and the workspace
 * tools switch into two groups of tiles. Clicks and accepted drops end in the same equip, unequip
 * or switch methods, which call the backend with the active loadout's id. Equipped tiles come
 * straight from `agent_`, whereas the switch has its own state, `workspaceOn_`, which is fetched
 * separately.
 */
#include "Widgets/Roster/AgentDetail/ToolsController.h"

#include <algorithm>

namespace kivo {

namespace {
QVariantMap tile(const QString& id, const QString& name, const std::optional<QString>& description) {
  return QVariantMap{{"id", id},
                     {"name", loadout_text::cutName(name)},
                     {"description", loadout_text::descriptionOrPlaceholder(description)}};
}
}  // namespace

ToolsController::ToolsController(QObject* parent) : ToolsController(LoadoutBackend::shared(), parent) {}

ToolsController::ToolsController(LoadoutBackend& backend, QObject* parent) : LoadoutSectionController(&backend, parent) {}

void ToolsController::agentReplaced(const std::optional<AgentConfig>& previous) {
  const bool otherAgent = !previous || previous->id() != agent_.id();
  const bool otherLoadout = !previous || previous->loadoutId() != agent_.loadoutId();
  emit availableChanged();
  // `fetch()` also reads the workspace switch, so a new agent needs no second call; a new loadout
  // of the same agent changes only the switch, not the connected integrations.
  if (otherAgent) fetch();
  else if (otherLoadout) fetchWorkspace();
}

void ToolsController::fetch() {
  if (!isComplete()) return;
  applyNewest(this, fetches_, backend_->connectedIntegrations(), [this](QList<CatalogEntry> list) {
    connected_ = std::move(list);
    emit availableChanged();
  });
  fetchWorkspace();
}

void ToolsController::fetchWorkspace() {
  if (!isComplete() || agent_.loadoutId().isEmpty()) return;
  applyNewest(this, workspaceFetches_, backend_->workspaceTools(agent_.loadoutId()), [this](std::optional<bool> on) {
    // No answer keeps the state shown so far, and an equal one emits nothing.
    if (!on || *on == workspaceOn_) return;
    workspaceOn_ = *on;
    emit workspaceChanged();
  });
}

void ToolsController::setWorkspaceOn(bool on) {
  if (!interactionEnabled() || on == workspaceOn_) return;
  // Shown before the core has answered, so the switch reacts at once; the equality check above
  // also stops a handler that sets the same value again.
  workspaceOn_ = on;
  emit workspaceChanged();
  // What the core kept is read back, so a refused switch shows as it stands.
  backend_->setWorkspaceTools(agent_.loadoutId(), on).then(this, [this](bool) { fetchWorkspace(); });
}

bool ToolsController::isEquipped(const QString& id) const {
  const auto& mcps = agent_.fields().equippedMCPs;
  return std::any_of(mcps.begin(), mcps.end(), [&](const MCPConfig& m) { return m.id() == id; });
}

bool ToolsController::isAvailable(const QString& id) const {
  return !isEquipped(id) &&
         std::any_of(connected_.begin(), connected_.end(), [&](const CatalogEntry& c) { return c.id == id; });
}

QVariantList ToolsController::equippedValue() const {
  QVariantList out;
  for (const MCPConfig& m : agent_.fields().equippedMCPs) out.push_back(tile(m.id(), m.name(), m.description()));
  return out;
}

// Filtered and sorted as catalogue entries, because `sortByName` works on those, and only then
// turned into the record type that equipped tiles use.
QList<MCPConfig> ToolsController::available() const {
  QList<CatalogEntry> entries;
  for (const CatalogEntry& c : connected_)
    if (!isEquipped(c.id)) entries.push_back(c);
  loadout_text::sortByName(entries);
  QList<MCPConfig> out;
  for (const CatalogEntry& c : entries) out.push_back(MCPConfig(c.id, c.name, c.description, kIcon, 0));
  return out;
}

QVariantList ToolsController::availableValue() const {
  QVariantList out;
  for (const MCPConfig& m : available()) out.push_back(tile(m.id(), m.name(), m.description()));
  return out;
}

void ToolsController::equip(const QString& integrationId) {
  // An id that is already equipped makes no backend call; `unequip()` does the reverse check.
  if (!interactionEnabled() || isEquipped(integrationId)) return;
  backend_->equipIntegration(agent_.loadoutId(), integrationId);
}

void ToolsController::unequip(const QString& integrationId) {
  if (!interactionEnabled() || !isEquipped(integrationId)) return;
  backend_->unequipIntegration(agent_.loadoutId(), integrationId);
}

bool ToolsController::dropOnEquipped(const QStringList& items) {
  // The workspace tile is handled first because it stands for a switch and not for a connected
  // integration. Dropped here while already on, it falls through to `isAvailable()`, which refuses
  // it unless a connected entry has that id.
  if (interactionEnabled() && !items.isEmpty() && items.first() == QLatin1String(kWorkspaceId) && !workspaceOn_) {
    setWorkspaceOn(true);
    return true;
  }
  if (!interactionEnabled() || items.isEmpty() || !isAvailable(items.first())) return false;
  equip(items.first());
  // True means the drop was accepted and the call started, not that the core stored the link.
  return true;
}

bool ToolsController::dropOnCatalogue(const QStringList& items) {
  // Mirror of the other drop: the workspace tile counts only while it is on, and any other id must
  // be equipped. Dropping a catalogue tile back on the catalogue therefore returns false and
  // changes nothing.
  if (interactionEnabled() && !items.isEmpty() && items.first() == QLatin1String(kWorkspaceId) && workspaceOn_) {
    setWorkspaceOn(false);
    return true;
  }
  if (!interactionEnabled() || items.isEmpty() || !isEquipped(items.first())) return false;
  unequip(items.first());
  return true;
}

}  // namespace kivo
