/*
 * Draws one remote icon and follows the shared cache. Setting an address either adopts the cached
 * image at once or requests it and waits for the fetched signal. The item keeps its own QImage, so
 * a later eviction from the cache does not blank it.
 */
#include "Services/RegistryIcons/RegistryIconImage.h"

#include <QPainter>
#include <QPainterPath>

#include "Services/RegistryIcons/RegistryIconCache.h"

namespace kivo {

RegistryIconImage::RegistryIconImage(QQuickItem* parent) : QQuickPaintedItem(parent) {
  setAntialiasing(true);
  connect(RegistryIconCache::shared(), &RegistryIconCache::fetched, this, [this](const QUrl& url, bool stored) {
    // The signal reaches every item for every address; the comparison also drops a late answer for
    // an address this item has since left.
    if (stored && url == parsed_) adopt(url);
  });
}

void RegistryIconImage::setUrl(const QString& url) {
  if (url == url_) return;
  url_ = url;
  emit urlChanged();
  // Read before the image is cleared, so that losing a shown picture is still announced below.
  const bool wasReady = ready();
  image_ = QImage();
  // Taken as given: an address with white space around it is no address.
  parsed_ = RegistryIconCache::iconAddress(url);
  if (!parsed_.isEmpty()) {
    RegistryIconCache* cache = RegistryIconCache::shared();
    if (cache->isCached(parsed_)) adopt(parsed_);
    else cache->request(parsed_);
  }
  if (wasReady != ready()) emit readyChanged();
  update();
}

void RegistryIconImage::setRadius(qreal radius) {
  if (qFuzzyCompare(radius, radius_)) return;
  radius_ = radius;
  emit radiusChanged();
  update();
}

void RegistryIconImage::adopt(const QUrl& url) {
  const bool wasReady = ready();
  image_ = RegistryIconCache::shared()->image(url);
  if (wasReady != ready()) emit readyChanged();
  update();
}

void RegistryIconImage::paint(QPainter* painter) {
  if (image_.isNull()) return;
  const QRectF box = boundingRect();
  QPainterPath clip;
  clip.addRoundedRect(box, radius_, radius_);
  painter->setRenderHint(QPainter::SmoothPixmapTransform);
  painter->setClipPath(clip);
  // Fill the square with the aspect kept: the longer side overflows and is cut off.
  const QSizeF scaled = QSizeF(image_.size()).scaled(box.size(), Qt::KeepAspectRatioByExpanding);
  // Centred on the box: a 200 x 100 image in a 40 x 40 box is scaled to 80 x 40 and starts at x =
  // -20, so 20 are cut off on either side.
  const QRectF target(box.center().x() - scaled.width() / 2, box.center().y() - scaled.height() / 2, scaled.width(),
                      scaled.height());
  painter->drawImage(target, image_);
}

}  // namespace kivo
