#pragma once

#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

namespace kivo {

// The rule of items that draw only while they show, for an item's updatePaintNode and itemChange:
// hidden, it keeps its last drawing; a change made meanwhile is drawn when it shows again.
class ShownGate {
 public:
  // Whether the item draws now (false: keep the old node).
  bool draws(const QQuickItem* item);
  void itemChanged(QQuickItem* item, QQuickItem::ItemChange change, const QQuickItem::ItemChangeData& value);

 private:
  bool changedWhileHidden_ = false;
};

// A painted item that draws only while it shows. The scene graph updates the content of hidden
// items too (a closed drawer's panels, shadows and outlines, redrawn at every resize of the
// window), and a large painted item is among the costliest of a frame: hidden, it keeps its last
// texture and draws nothing; a change made meanwhile is drawn when it shows again.
class ShownPaintedItem : public QQuickPaintedItem {
  Q_OBJECT
  QML_ANONYMOUS

 public:
  using QQuickPaintedItem::QQuickPaintedItem;

 protected:
  QSGNode* updatePaintNode(QSGNode* oldNode, UpdatePaintNodeData* data) override;
  void itemChange(ItemChange change, const ItemChangeData& value) override;

 private:
  ShownGate shown_;
};

}  // namespace kivo
