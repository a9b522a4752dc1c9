#pragma once
// The remote image of a registry icon, drawn to fill its square (aspect kept, overflow cut) inside
// a rounded rectangle. It asks the shared registry icon cache once per address and shows nothing
// (`ready` false) until the cache holds a decoded image.
#include <QImage>
#include <QQuickPaintedItem>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

namespace kivo {

class RegistryIconImage : public QQuickPaintedItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString url READ url WRITE setUrl NOTIFY urlChanged)
  Q_PROPERTY(qreal radius READ radius WRITE setRadius NOTIFY radiusChanged)
  Q_PROPERTY(bool ready READ ready NOTIFY readyChanged)

 public:
  explicit RegistryIconImage(QQuickItem* parent = nullptr);

  QString url() const { return url_; }
  void setUrl(const QString& url);
  qreal radius() const { return radius_; }
  void setRadius(qreal radius);
  bool ready() const { return !image_.isNull(); }

  void paint(QPainter* painter) override;

 signals:
  void urlChanged();
  void radiusChanged();
  void readyChanged();

 private:
  void adopt(const QUrl& url);

  QString url_;
  QUrl parsed_;
  qreal radius_ = 5;
  QImage image_;
};

}  // namespace kivo
