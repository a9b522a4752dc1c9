#pragma once
// The graph-mode LifeMap's surface on screen: a painted item that draws a layer tree.
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>
#include <memory>

#include "LifeMap/Shared/Graph/LayerModel.h"

namespace kivo::graphmode {

class LayerSurfaceItem : public QQuickPaintedItem {
  Q_OBJECT
  QML_NAMED_ELEMENT(LifeMapLayerSurface)

 public:
  explicit LayerSurfaceItem(QQuickItem* parent = nullptr);

  // The tree drawn; its root sits at the item's top-left. Call update() after changing the tree.
  void setRootLayer(std::shared_ptr<Layer> root);
  const std::shared_ptr<Layer>& rootLayer() const { return root_; }

  void paint(QPainter* painter) override;

 private:
  std::shared_ptr<Layer> root_;
};

}  // namespace kivo::graphmode
