#pragma once
// Small drawings a view makes again and again from the same inputs (a symbol at a size and colour,
// a row of dots): each is drawn once and kept under its key, up to a number of bytes. Any thread
// may ask (painted items paint on the render thread).
#include <QCache>
#include <QImage>
#include <QMutex>
#include <QMutexLocker>
#include <QString>
#include <functional>

namespace kivo {

class DrawnImages {
 public:
  explicit DrawnImages(qsizetype maxBytes) : images_(maxBytes) {}

  // The image kept under `key`, else the one `draw` makes now (kept unless it is null or larger
  // than the whole store).
  QImage get(const QString& key, const std::function<QImage()>& draw) {
    const QMutexLocker lock(&mutex_);
    if (const QImage* image = images_.object(key)) return *image;
    QImage image = draw();
    if (!image.isNull()) images_.insert(key, new QImage(image), static_cast<qsizetype>(image.sizeInBytes()));
    return image;
  }

 private:
  QMutex mutex_;
  QCache<QString, QImage> images_;
};

}  // namespace kivo
