/*
 * Keeps the image it is given, asks for a repaint on each change and paints nothing while the
 * image is null.
 */
#include "LifeMap/MinimapImage.h"

#include <QPainter>

namespace kivo {

void MinimapImage::setImage(const QImage& image) {
  image_ = image;
  emit imageChanged();
  update();
}

void MinimapImage::paint(QPainter* painter) {
  if (image_.isNull()) return;
  QSizeF size = image_.size();
  // A 200 by 100 image in a 100 by 100 item becomes 100 by 50, drawn from y 25.
  size.scale(width(), height(), Qt::KeepAspectRatio);
  const QRectF target((width() - size.width()) / 2, (height() - size.height()) / 2, size.width(), size.height());
  painter->setRenderHint(QPainter::SmoothPixmapTransform);
  painter->drawImage(target, image_);
}

}  // namespace kivo
