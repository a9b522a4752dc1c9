#pragma once
// A picture from the remote image loader drawn into a rounded area: the picture fits the item with
// its proportions kept and is centred, and the item's own rounded rectangle clips it, so the corners
// follow the area (a picture narrower than the area keeps its square corners). Qt Quick's software
// renderer has no rounded clipping of its own, hence a painted item.
#include <QImage>
#include <QQuickPaintedItem>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace kivo {

class RemoteImageResponse;

class RemoteImagePicture : public QQuickPaintedItem {
  Q_OBJECT
  QML_ELEMENT
  // An "image://remoteimage/..." source (MediaBlocks.imageSource); "" shows nothing.
  Q_PROPERTY(QString source READ source WRITE setSource NOTIFY sourceChanged)
  Q_PROPERTY(qreal radius READ radius WRITE setRadius NOTIFY radiusChanged)
  Q_PROPERTY(Status status READ status NOTIFY statusChanged)
  // The loaded picture's size in pixels (empty until loaded).
  Q_PROPERTY(QSize pictureSize READ pictureSize NOTIFY statusChanged)

 public:
  enum class Status { Null, Loading, Ready, Error };
  Q_ENUM(Status)

  explicit RemoteImagePicture(QQuickItem* parent = nullptr);
  ~RemoteImagePicture() override;

  QString source() const { return source_; }
  void setSource(const QString& source);
  qreal radius() const { return radius_; }
  void setRadius(qreal radius);
  Status status() const { return status_; }
  QSize pictureSize() const { return image_.size(); }

  void paint(QPainter* painter) override;

 signals:
  void sourceChanged();
  void radiusChanged();
  void statusChanged();

 protected:
  void componentComplete() override;

 private:
  void load();
  void dropRequest();
  void take(RemoteImageResponse* response);
  void setStatus(Status status);

  QString source_;
  qreal radius_ = 8;
  Status status_ = Status::Null;
  QImage image_;
  RemoteImageResponse* response_ = nullptr;
};

}  // namespace kivo
