#include "LifeMap/Shared/Graph/LayerSurfaceItem.h"

#include <QPainter>

namespace kivo::graphmode {

LayerSurfaceItem::LayerSurfaceItem(QQuickItem* parent) : QQuickPaintedItem(parent) { setAntialiasing(true); }

void LayerSurfaceItem::setRootLayer(std::shared_ptr<Layer> root) {
  root_ = std::move(root);
  update();
}

void LayerSurfaceItem::paint(QPainter* painter) {
  if (!root_) return;
  painter->setRenderHint(QPainter::Antialiasing);
  painter->setRenderHint(QPainter::TextAntialiasing);
  // The root's own frame is the item's area: its children use its top-left as origin.
  painter->save();
  painter->translate(-root_->frame().topLeft());
  paintLayerTree(*painter, *root_);
  painter->restore();
}

}  // namespace kivo::graphmode
