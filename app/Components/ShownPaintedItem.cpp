#include "Components/ShownPaintedItem.h"

#include <utility>

namespace kivo {

QSGNode* ShownPaintedItem::updatePaintNode(QSGNode* oldNode, UpdatePaintNodeData* data) {
  if (!isVisible()) {
    changedWhileHidden_ = true;
    return oldNode;
  }
  return QQuickPaintedItem::updatePaintNode(oldNode, data);
}

void ShownPaintedItem::itemChange(ItemChange change, const ItemChangeData& value) {
  QQuickPaintedItem::itemChange(change, value);
  if (change == ItemVisibleHasChanged && value.boolValue && std::exchange(changedWhileHidden_, false)) update();
}

}  // namespace kivo
