#include "Widgets/Roster/AgentDetail/AvatarImages.h"

#include <QImageReader>
#include <QMutexLocker>
#include <QPainter>
#include <QPainterPath>
#include <QQuickWindow>
#include <QPromise>
#include <algorithm>
#include <memory>

#include "Components/DrawnImages.h"
#include "Environment/AppSingleton.h"
#include "Icons/Symbols.h"
#include "Shapes/Shapes.h"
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
  // Avatars are drawn a few dozen points wide: a larger picture is scaled down here, on the worker,
  // so the cache holds less and the views scale less on the GUI thread.
  const int shorter = std::min(image.width(), image.height());
  if (shorter > kDecodedSide) {
    const auto side = [&](int length) { return length == shorter ? kDecodedSide : qRound(double(length) * kDecodedSide / shorter); };
    image = image.scaled(side(image.width()), side(image.height()), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  }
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

namespace {
AvatarLoader* givenLoader = nullptr;
AvatarLoader& loader() { return givenLoader ? *givenLoader : AvatarLoader::shared(); }
}  // namespace

void AgentAvatarImage::setLoader(AvatarLoader* loader) { givenLoader = loader; }

AgentAvatarImage::AgentAvatarImage(QQuickItem* parent) : QQuickPaintedItem(parent) {
  setImplicitWidth(size_);
  setImplicitHeight(size_);
  setAntialiasing(true);
}

void AgentAvatarImage::setAvatarRef(const QString& ref) {
  if (ref == ref_) return;
  ref_ = ref;
  emit avatarRefChanged();
  reload();
}

void AgentAvatarImage::setAccentColor(const QColor& color) {
  if (color == accent_) return;
  accent_ = color;
  emit appearanceChanged();
  update();
}

void AgentAvatarImage::setSize(qreal size) {
  if (size == size_) return;
  size_ = size;
  setImplicitWidth(size);
  setImplicitHeight(size);
  emit appearanceChanged();
  update();
}

void AgentAvatarImage::setTintable(bool tintable) {
  if (tintable == tintable_) return;
  tintable_ = tintable;
  emit appearanceChanged();
  update();
}

void AgentAvatarImage::setClipChamfer(qreal chamfer) {
  if (chamfer == clipChamfer_) return;
  clipChamfer_ = chamfer;
  emit appearanceChanged();
  update();
}

void AgentAvatarImage::reload() {
  const quint64 generation = ++generation_;
  const bool had = !image_.isNull();
  image_ = {};
  if (had) emit imageChanged();
  update();
  // A cached image is drawn at once; anything else arrives later, and only the newest reference's
  // answer is applied.
  if (auto cached = loader().cached(ref_)) {
    image_ = *cached;
    emit imageChanged();
    return;
  }
  loader().load(ref_).then(this, [this, generation](QImage image) {
    if (generation != generation_ || image.isNull()) return;
    image_ = std::move(image);
    emit imageChanged();
    update();
  });
}

namespace {

QImage composeAnew(const QImage& image, int pixels, const QColor& accent, bool tintable) {
  QImage out(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
  out.fill(Qt::transparent);
  if (pixels <= 0) return out;
  QPainter painter(&out);
  painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
  if (image.isNull()) {
    QColor glyph = accent;
    glyph.setAlphaF(glyph.alphaF() * 0.6f);
    painter.drawImage(0, 0, symbols::render(QStringLiteral("cpu.fill"), QSize(pixels, pixels), glyph));
    return out;
  }
  QImage square = avatar::filledSquare(image, pixels);
  if (tintable) square = avatar::tinted(square, accent);
  QPainterPath clip;
  clip.addRoundedRect(QRectF(0, 0, pixels, pixels), 0.15 * pixels, 0.15 * pixels);
  painter.setClipPath(clip);
  painter.drawImage(0, 0, square);
  return out;
}

}  // namespace

QImage AgentAvatarImage::compose(const QImage& image, int pixels, const QColor& accent, bool tintable) {
  // Every card of a roster composes its avatar when it is made, and most show the same placeholder
  // or picture at one size and colour: the composed images are shared by their inputs (the image's
  // cache key changes whenever its pixels do), bounded by the bytes they hold.
  static DrawnImages composed(8LL << 20);
  const QString key = QStringLiteral("%1|%2|%3|%4")
                          .arg(image.isNull() ? 0 : image.cacheKey())
                          .arg(pixels)
                          .arg(quint64(accent.rgba64()), 0, 16)
                          .arg(tintable ? 1 : 0);
  return composed.get(key, [&] { return composeAnew(image, pixels, accent, tintable); });
}

void AgentAvatarImage::paint(QPainter* painter) {
  const qreal side = std::min(width(), height());
  const qreal dpr = window() ? window()->effectiveDevicePixelRatio() : 1.0;
  const int pixels = qRound(side * dpr);
  if (pixels <= 0) return;
  const qint64 key = image_.isNull() ? 0 : image_.cacheKey();
  if (drawn_.isNull() || key != drawnKey_ || pixels != drawnPixels_ || accent_ != drawnAccent_ ||
      tintable_ != drawnTintable_) {
    drawn_ = compose(image_, pixels, accent_, tintable_);
    drawnKey_ = key;
    drawnPixels_ = pixels;
    drawnAccent_ = accent_;
    drawnTintable_ = tintable_;
  }
  const QPointF origin((width() - side) / 2, (height() - side) / 2);
  if (clipChamfer_ > 0) {
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setClipPath(HUDPanelShape{clipChamfer_}.path(QRectF(origin, QSizeF(side, side))));
  }
  // Drawn into its square rather than given the ratio: the composed image is shared, and changing
  // it would copy it.
  painter->drawImage(QRectF(origin, QSizeF(side, side)), drawn_);
}

}  // namespace kivo
