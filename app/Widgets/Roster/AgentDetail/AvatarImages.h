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
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>
#include <QString>
#include <QThreadPool>
#include <functional>
#include <optional>

namespace kivo {

namespace avatar {
// The most pixels an avatar file may declare before it is decoded (4096 × 4096).
inline constexpr qint64 kMaxPixels = 4096LL * 4096LL;
// The shorter side a decoded avatar is scaled down to when it is longer (an 80-point badge at twice
// the pixel density needs 160).
inline constexpr int kDecodedSide = 256;
// A file decoded as an image, its shorter side at most `kDecodedSide`; null when it is missing, not
// an image, or declares more than `kMaxPixels`.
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

// The one avatar renderer of the application: AgentAvatarImage { avatarRef: agent.avatarRef;
// accentColor: agent.accentColor; size: 36; tintable: agent.avatarTintable }. The image loads off
// the GUI thread; until it arrives, and on any failure, the placeholder glyph is drawn.
class AgentAvatarImage : public QQuickPaintedItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString avatarRef READ avatarRef WRITE setAvatarRef NOTIFY avatarRefChanged)
  Q_PROPERTY(QColor accentColor READ accentColor WRITE setAccentColor NOTIFY appearanceChanged)
  Q_PROPERTY(qreal size READ size WRITE setSize NOTIFY appearanceChanged)
  Q_PROPERTY(bool tintable READ tintable WRITE setTintable NOTIFY appearanceChanged)
  Q_PROPERTY(bool hasImage READ hasImage NOTIFY imageChanged)
  // Above 0, everything drawn is clipped to the cockpit's panel shape with this chamfer (the badge).
  Q_PROPERTY(qreal clipChamfer READ clipChamfer WRITE setClipChamfer NOTIFY appearanceChanged)

 public:
  explicit AgentAvatarImage(QQuickItem* parent = nullptr);

  const QString& avatarRef() const { return ref_; }
  void setAvatarRef(const QString& ref);
  QColor accentColor() const { return accent_; }
  void setAccentColor(const QColor& color);
  qreal size() const { return size_; }
  void setSize(qreal size);
  bool tintable() const { return tintable_; }
  void setTintable(bool tintable);
  bool hasImage() const { return !image_.isNull(); }
  qreal clipChamfer() const { return clipChamfer_; }
  void setClipChamfer(qreal chamfer);

  void paint(QPainter* painter) override;

  // The avatar as drawn in a `pixels` square: the image filled, cropped and clipped to a rounded
  // square of radius 0.15 × side (tinted when asked), or, for a null image, the placeholder glyph
  // fitted in the square in the accent colour at 60 % opacity, unclipped. Images of the same inputs
  // are composed once and shared.
  static QImage compose(const QImage& image, int pixels, const QColor& accent, bool tintable);
  // The loader the avatars use (the application's by default; tests give their own).
  static void setLoader(AvatarLoader* loader);

 signals:
  void avatarRefChanged();
  void appearanceChanged();
  void imageChanged();

 private:
  void reload();

  QString ref_;
  QColor accent_ = Qt::gray;
  qreal size_ = 36;
  bool tintable_ = false;
  qreal clipChamfer_ = 0;
  QImage image_;
  // The last picture drawn and what it was drawn from: a repaint with the same inputs reuses it.
  QImage drawn_;
  qint64 drawnKey_ = 0;
  int drawnPixels_ = 0;
  QColor drawnAccent_;
  bool drawnTintable_ = false;
  quint64 generation_ = 0;
};

}  // namespace kivo
