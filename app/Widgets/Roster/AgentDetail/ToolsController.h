#pragma once
// The tools section's state: the integrations equipped on the active loadout and the connected
// ones not equipped, sorted by name. A click or a drag of one plain-text id moves a tile from one
// part to the other; the link call runs off the GUI thread and the roster reloads after it.
// Without an active loadout every tile is inert and every drop refused.
#include <QObject>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include "Widgets/Roster/AgentDetail/LoadoutServices.h"

namespace kivo {

class ToolsController : public LoadoutSectionController {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(bool interactionEnabled READ interactionEnabled NOTIFY agentChanged)
  Q_PROPERTY(QVariantList equipped READ equippedValue NOTIFY agentChanged)
  Q_PROPERTY(QVariantList available READ availableValue NOTIFY availableChanged)
  // Whether the active loadout's party turns come with the workspace tools (on until the core
  // says otherwise).
  Q_PROPERTY(bool workspaceOn READ workspaceOn NOTIFY workspaceChanged)

 public:
  // The symbol of a catalogue tile (and of the store's equipped records).
  static constexpr const char* kIcon = "puzzlepiece.extension";
  // The id the workspace tools' tile carries (a drag's text).
  static constexpr const char* kWorkspaceId = "kivo-workspace";

  explicit ToolsController(QObject* parent = nullptr);
  explicit ToolsController(LoadoutBackend& backend, QObject* parent = nullptr);

  bool interactionEnabled() const { return !agent_.loadoutId().isEmpty(); }
  QVariantList equippedValue() const;
  // The connected integrations not equipped, stably sorted by name.
  QList<MCPConfig> available() const;
  QVariantList availableValue() const;

  bool workspaceOn() const { return workspaceOn_; }
  // Switches the workspace tools of the active loadout; without one, nothing.
  Q_INVOKABLE void setWorkspaceOn(bool on);

  Q_INVOKABLE void equip(const QString& integrationId);
  Q_INVOKABLE void unequip(const QString& integrationId);
  // Drops of plain-text items; only the first counts. True when it named a tile of the other part.
  Q_INVOKABLE bool dropOnEquipped(const QStringList& items);
  Q_INVOKABLE bool dropOnCatalogue(const QStringList& items);

 signals:
  void availableChanged();
  void workspaceChanged();

 protected:
  void agentReplaced(const std::optional<AgentConfig>& previous) override;
  void fetch() override;

 private:
  void fetchWorkspace();
  bool isEquipped(const QString& id) const;
  bool isAvailable(const QString& id) const;

  QList<CatalogEntry> connected_;
  quint64 fetches_ = 0;
  bool workspaceOn_ = true;
  quint64 workspaceFetches_ = 0;
};

}  // namespace kivo
