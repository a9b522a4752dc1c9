#include "Widgets/Roster/AgentDetail/AvatarImages.h"

#include <QImageReader>
#include <QMutexLocker>
#include <QPainter>
#include <QPromise>
#include <memory>

#include "Environment/AppSingleton.h"
#include "Services/Glue/Core/Content.h"

namespace kivo {

namespace avatar {

QImage decodeFile(const QString& path) {
  QImageReader reader(path);
  // The declared size is checked before anything is allocated for the pixels, so a small file
  // claiming a huge image costs nothing; the reader's own allocation limit stays as a second guard.
  const QSize declared = reader.size();
  if (!declared.isValid() || qint64(declared.width()) * declared.height() > kMaxPixels) return {};
  QImage image = reader.read();
  if (image.isNull()) return {};
  return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

QImage tinted(const QImage& image, const QColor& color) {
  if (image.isNull()) return {};
  QImage out = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  QPainter painter(&out);
  painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
  painter.fillRect(out.rect(), color);
  return out;
}

QImage filledSquare(const QImage& image, int pixels) {
  if (image.isNull() || pixels <= 0) return {};
  const QImage scaled = image.scaled(pixels, pixels, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
  return scaled.copy((scaled.width() - pixels) / 2, (scaled.height() - pixels) / 2, pixels, pixels);
}

}  // namespace avatar

AvatarLoader::AvatarLoader(Resolve resolve, qint64 cacheBytes, QObject* parent)
    : QObject(parent), resolve_(std::move(resolve)) {
  pool_.setMaxThreadCount(2);
  cache_.setMaxCost(cacheBytes);
}

AvatarLoader::~AvatarLoader() { pool_.waitForDone(); }

std::optional<QImage> AvatarLoader::cached(const QString& ref) const {
  QMutexLocker lock(&mutex_);
  if (const QImage* image = cache_.object(ref)) return *image;
  return std::nullopt;
}

QFuture<QImage> AvatarLoader::load(const QString& ref) {
  if (ref.isEmpty()) return QtFuture::makeReadyFuture(QImage());
  if (auto image = cached(ref)) return QtFuture::makeReadyFuture(*image);
  auto promise = std::make_shared<QPromise<QImage>>();
  QFuture<QImage> future = promise->future();
  promise->start();
  pool_.start([this, promise, ref] {
    QImage image;
    if (const auto path = resolve_(ref)) image = avatar::decodeFile(*path);
    // Failures are not cached: the content store may learn the reference later.
    if (!image.isNull()) {
      QMutexLocker lock(&mutex_);
      cache_.insert(ref, new QImage(image), std::max<qint64>(1, image.sizeInBytes()));
    }
    promise->addResult(image);
    promise->finish();
  });
  return future;
}

AvatarLoader& AvatarLoader::shared() {
  static AvatarLoader* const loader = adoptAppSingleton(new AvatarLoader([](const QString& ref) -> std::optional<QString> {
    const auto path = GlueService::getContentPath(ref.toStdString());
    if (!path) return std::nullopt;
    return QString::fromStdString(path->string());
  }));
  return *loader;
}

}  // namespace kivo
