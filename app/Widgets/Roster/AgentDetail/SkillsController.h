#pragma once
// The skills section's state: the skills equipped on the active loadout against its slots, and the
// catalogue of the skills folder without them, sorted by name. Equips in flight count against the
// slots, so quick clicks never pass the limit; a refused eager change shows the stored flag again.
#include <QObject>
#include <QSet>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include "Widgets/Roster/AgentDetail/LoadoutServices.h"

namespace kivo {

class SkillsController : public LoadoutSectionController {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString equippedTitle READ equippedTitle NOTIFY agentChanged)
  Q_PROPERTY(QVariantList equipped READ equippedValue NOTIFY equippedChanged)
  Q_PROPERTY(int placeholderCount READ placeholderCount NOTIFY agentChanged)
  Q_PROPERTY(QVariantList available READ availableValue NOTIFY availableChanged)
  Q_PROPERTY(bool canEquip READ canEquip NOTIFY availableChanged)

 public:
  static constexpr int kMaxPlaceholders = 3;

  explicit SkillsController(QObject* parent = nullptr);
  explicit SkillsController(LoadoutBackend& backend, QObject* parent = nullptr);

  // "Equipped (N/M)".
  QString equippedTitle() const;
  QVariantList equippedValue() const;
  int placeholderCount() const;
  // The catalogue without the equipped skills, stably sorted by name.
  QList<CatalogEntry> available() const;
  QVariantList availableValue() const;
  // Fewer skills equipped and being equipped than there are slots.
  bool canEquip() const;

  Q_INVOKABLE void equip(const QString& skillId);
  Q_INVOKABLE void unequip(const QString& skillId);
  // The user flipped the eager switch (never called for a flag that came with a reload).
  Q_INVOKABLE void setEager(const QString& skillId, bool eager);

 signals:
  void equippedChanged();
  void availableChanged();
  // A refused eager change: the switch goes back to the stored flag.
  void eagerRestored(const QString& skillId, bool storedEager);

 protected:
  void agentReplaced(const std::optional<AgentConfig>& previous) override;
  void fetch() override;

 private:
  bool isEquipped(const QString& skillId) const;
  void restoreEager(const QString& skillId);

  QList<CatalogEntry> catalogue_;
  quint64 fetches_ = 0;
  QSet<QString> equipping_;
};

}  // namespace kivo
