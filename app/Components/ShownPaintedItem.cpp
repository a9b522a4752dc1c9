/*
 * Skips the painting of a hidden item and asks for one repaint when it becomes visible, if a paint
 * was skipped meanwhile.
 */
#include "Components/ShownPaintedItem.h"

#include <utility>

namespace kivo {

bool ShownGate::draws(const QQuickItem* item) {
  if (item->isVisible()) return true;
  changedWhileHidden_ = true;
  return false;
}

void ShownGate::itemChanged(QQuickItem* item, QQuickItem::ItemChange change, const QQuickItem::ItemChangeData& value) {
  // The exchange stands last, so the flag is cleared only when the item becomes visible.
  if (change == QQuickItem::ItemVisibleHasChanged && value.boolValue && std::exchange(changedWhileHidden_, false))
    item->update();
}

QSGNode* ShownPaintedItem::updatePaintNode(QSGNode* oldNode, UpdatePaintNodeData* data) {
  return shown_.draws(this) ? QQuickPaintedItem::updatePaintNode(oldNode, data) : oldNode;
}

void ShownPaintedItem::itemChange(ItemChange change, const ItemChangeData& value) {
  QQuickPaintedItem::itemChange(change, value);
  shown_.itemChanged(this, change, value);
}

}  // namespace kivo
