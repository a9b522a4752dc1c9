/*
 * Loads one picture through the engine's image provider and paints it scaled into a rounded area.
 * Setting the source, or completing the item, runs load(), which drops the previous request,
 * starts a new one and queues take() for its end. take() turns the response into image_, which
 * paint() draws. At most one response is held in response_, and a result from another one is
 * ignored.
 */
#include "Moves/Blocks/RemoteImagePicture.h"

#include <QPainter>
#include <QPainterPath>
#include <QQmlEngine>
#include <QQuickTextureFactory>

#include "Moves/Blocks/RemoteImage.h"

namespace kivo {

RemoteImagePicture::RemoteImagePicture(QQuickItem* parent) : QQuickPaintedItem(parent) {
  setAntialiasing(true);
}

RemoteImagePicture::~RemoteImagePicture() { dropRequest(); }

void RemoteImagePicture::setSource(const QString& source) {
  if (source == source_) {
    return;
  }
  source_ = source;
  emit sourceChanged();
  // During QML creation the source is only stored; componentComplete() then does the one load.
  if (isComponentComplete()) {
    load();
  }
}

void RemoteImagePicture::setRadius(qreal radius) {
  if (qFuzzyCompare(radius, radius_)) {
    return;
  }
  radius_ = radius;
  emit radiusChanged();
  update();
}

void RemoteImagePicture::componentComplete() {
  QQuickPaintedItem::componentComplete();
  load();
}

void RemoteImagePicture::setStatus(Status status) {
  if (status != status_) {
    status_ = status;
    emit statusChanged();
  }
  // Repaints even when the status is the same, since load() may have cleared image_ meanwhile.
  update();
}

// A request still running is cancelled and left to finish on its own.
void RemoteImagePicture::dropRequest() {
  if (response_ != nullptr) {
    // Disconnected before the cancel, so a finish caused by it queues no take().
    disconnect(response_, nullptr, this, nullptr);
    response_->cancel();
    response_->release();
    response_ = nullptr;
  }
}

void RemoteImagePicture::load() {
  dropRequest();
  image_ = QImage();
  const QString prefix = QStringLiteral("image://%1/").arg(remote_image::providerId());
  if (source_.isEmpty()) {
    setStatus(Status::Null);
    return;
  }
  QQmlEngine* engine = qmlEngine(this);
  auto* provider =
      engine != nullptr ? dynamic_cast<RemoteImageProvider*>(engine->imageProvider(remote_image::providerId())) : nullptr;
  if (!source_.startsWith(prefix) || provider == nullptr) {
    setStatus(Status::Error);
    return;
  }
  setStatus(Status::Loading);
  RemoteImageResponse* response = provider->requestImageResponse(source_.mid(prefix.size()), QSize());
  response_ = response;
  connect(response, &QQuickImageResponse::finished, this, [this, response] { take(response); }, Qt::QueuedConnection);
  // It may have finished before the connection was made.
  if (response->hasFinished()) {
    QMetaObject::invokeMethod(this, [this, response] { take(response); }, Qt::QueuedConnection);
  }
}

void RemoteImagePicture::take(RemoteImageResponse* response) {
  // Both the signal and the hasFinished() check can queue a call, so a second may arrive. The
  // pointer is compared first, so a response already released is not dereferenced.
  if (response != response_ || !response->hasFinished()) {
    return;
  }
  response_ = nullptr;
  disconnect(response, nullptr, this, nullptr);
  if (response->errorString().isEmpty()) {
    std::unique_ptr<QQuickTextureFactory> factory(response->textureFactory());
    image_ = factory ? factory->image() : QImage();
  }
  response->release();
  setStatus(image_.isNull() ? Status::Error : Status::Ready);
}

void RemoteImagePicture::paint(QPainter* painter) {
  if (image_.isNull() || width() <= 0 || height() <= 0) {
    return;
  }
  // The smaller ratio fits both sides: a 400x400 picture in a 200x100 item gets min(0.5, 0.25) =
  // 0.25, so it is drawn 100x100 at x 50, y 0.
  const qreal scale = std::min(width() / image_.width(), height() / image_.height());
  const QSizeF shown(image_.width() * scale, image_.height() * scale);
  const QRectF target((width() - shown.width()) / 2, (height() - shown.height()) / 2, shown.width(), shown.height());
  QPainterPath area;
  area.addRoundedRect(QRectF(0, 0, width(), height()), radius_, radius_);
  painter->setRenderHint(QPainter::Antialiasing);
  painter->setRenderHint(QPainter::SmoothPixmapTransform);
  painter->setClipPath(area);
  painter->drawImage(target, image_);
}

}  // namespace kivo
