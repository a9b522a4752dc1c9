#pragma once
// An image drawn scaled to fit its item (aspect ratio kept, centred, smooth): the minimap snapshot.
#include <QImage>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

namespace kivo {

class MinimapImage : public QQuickPaintedItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QImage image READ image WRITE setImage NOTIFY imageChanged)

 public:
  explicit MinimapImage(QQuickItem* parent = nullptr) : QQuickPaintedItem(parent) {}
  const QImage& image() const { return image_; }
  void setImage(const QImage& image);
  void paint(QPainter* painter) override;

 signals:
  void imageChanged();

 private:
  QImage image_;
};

}  // namespace kivo
