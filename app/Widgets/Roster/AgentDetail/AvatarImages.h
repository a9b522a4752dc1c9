#pragma once
// Agent avatars from the content store: a reference is resolved to its file and decoded on a
// worker thread, never on the GUI thread. A content reference names its bytes, so a decoded image
// never goes stale and the cache is keyed by the reference alone; it is bounded by the bytes it
// holds. Every failure (empty or unknown reference, an unreadable, oversized or non-image file)
// gives a null image, which the views draw as the placeholder glyph.
#include <QCache>
#include <QColor>
#include <QFuture>
#include <QImage>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QThreadPool>
#include <functional>
#include <optional>

namespace kivo {

namespace avatar {
// The most pixels an avatar file may declare before it is decoded (4096 × 4096).
inline constexpr qint64 kMaxPixels = 4096LL * 4096LL;
// A file decoded as an image; null when it is missing, not an image, or declares more than `kMaxPixels`.
QImage decodeFile(const QString& path);
// The image's alpha filled with `color` (its own alpha multiplied in): a one-colour silhouette.
QImage tinted(const QImage& image, const QColor& color);
// The image scaled to fill a `pixels` square with its aspect ratio kept, the overflow cut equally
// from both sides (never letterboxed).
QImage filledSquare(const QImage& image, int pixels);
}  // namespace avatar

class AvatarLoader : public QObject {
  Q_OBJECT

 public:
  // Turns a reference into its file path; none when the content store does not know it.
  using Resolve = std::function<std::optional<QString>(const QString& ref)>;

  explicit AvatarLoader(Resolve resolve, qint64 cacheBytes = 64LL << 20, QObject* parent = nullptr);
  ~AvatarLoader() override;

  // The decoded image of `ref` (null on any failure). An empty reference resolves nothing; a cached
  // reference answers at once. The future resolves from a worker; continue with a context object.
  QFuture<QImage> load(const QString& ref);
  // The cached image of `ref`, if any.
  std::optional<QImage> cached(const QString& ref) const;
  void waitForDone() { pool_.waitForDone(); }

  // The application's loader over the core's content store.
  static AvatarLoader& shared();

 private:
  Resolve resolve_;
  QThreadPool pool_;
  mutable QMutex mutex_;
  QCache<QString, QImage> cache_;
};

}  // namespace kivo
