#pragma once
// Small drawings a view makes again and again from the same inputs (a symbol at a size and colour,
// a row of dots, a blurred glow, a composed avatar): each is drawn once and kept under its key, up
// to a number of bytes. Any thread may ask (painted items paint on the render thread); the drawing
// itself runs outside the lock, so a slow one (a blur) holds up no other thread's look-up.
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
    {
      const QMutexLocker lock(&mutex_);
      if (const QImage* image = images_.object(key)) return *image;
    }
    QImage image = draw();
    if (image.isNull()) return image;
    const QMutexLocker lock(&mutex_);
    images_.insert(key, new QImage(image), static_cast<qsizetype>(image.sizeInBytes()));
    return image;
  }

 private:
  QMutex mutex_;
  QCache<QString, QImage> images_;
};

}  // namespace kivo
