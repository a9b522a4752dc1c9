#pragma once
// The picture of the agent form's avatar tile: the draft's image scaled to fill the tile with its
// aspect ratio kept, clipped to the tile's chamfered outline, in its own colours or, when `tinted`,
// as a one-colour silhouette in `tint`. Draws nothing without an image.
#include <QColor>
#include <QImage>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

namespace kivo {

class DraftAvatarTile : public QQuickPaintedItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QImage image READ image WRITE setImage NOTIFY changed)
  Q_PROPERTY(QColor tint READ tint WRITE setTint NOTIFY changed)
  Q_PROPERTY(bool tinted READ tinted WRITE setTinted NOTIFY changed)
  Q_PROPERTY(qreal chamfer READ chamfer WRITE setChamfer NOTIFY changed)

 public:
  explicit DraftAvatarTile(QQuickItem* parent = nullptr);

  void paint(QPainter* painter) override;

  QImage image() const { return image_; }
  void setImage(const QImage& image);
  QColor tint() const { return tint_; }
  void setTint(const QColor& tint);
  bool tinted() const { return tinted_; }
  void setTinted(bool tinted);
  qreal chamfer() const { return chamfer_; }
  void setChamfer(qreal chamfer);

 signals:
  void changed();

 private:
  QImage image_;
  QColor tint_;
  bool tinted_ = false;
  qreal chamfer_ = 12;
};

}  // namespace kivo
