#include "Widgets/Roster/AgentCreate/DraftAvatarTile.h"

#include <QPainter>
#include <QQuickWindow>
#include <cmath>

#include "Shapes/Shapes.h"
#include "Widgets/Roster/AgentDetail/AvatarImages.h"

namespace kivo {

DraftAvatarTile::DraftAvatarTile(QQuickItem* parent) : QQuickPaintedItem(parent) {
  setAntialiasing(true);
  connect(this, &DraftAvatarTile::changed, this, [this] { update(); });
}

void DraftAvatarTile::setImage(const QImage& image) {
  if (image == image_) return;
  image_ = image;
  emit changed();
}

void DraftAvatarTile::setTint(const QColor& tint) {
  if (tint == tint_) return;
  tint_ = tint;
  emit changed();
}

void DraftAvatarTile::setTinted(bool tinted) {
  if (tinted == tinted_) return;
  tinted_ = tinted;
  emit changed();
}

void DraftAvatarTile::setChamfer(qreal chamfer) {
  if (chamfer == chamfer_) return;
  chamfer_ = chamfer;
  emit changed();
}

void DraftAvatarTile::paint(QPainter* painter) {
  if (image_.isNull() || width() <= 0 || height() <= 0) return;
  const qreal scale = window() ? window()->effectiveDevicePixelRatio() : 1.0;
  const int pixels = static_cast<int>(std::ceil(std::max(width(), height()) * scale));
  QImage square = avatar::filledSquare(image_, pixels);
  if (tinted_) square = avatar::tinted(square, tint_);
  painter->setRenderHint(QPainter::Antialiasing);
  painter->setRenderHint(QPainter::SmoothPixmapTransform);
  const QRectF rect(0, 0, width(), height());
  painter->setClipPath(HUDPanelShape{chamfer_, 0, HUDPanelShape::Sides::all()}.path(rect));
  painter->drawImage(rect, square);
}

}  // namespace kivo
