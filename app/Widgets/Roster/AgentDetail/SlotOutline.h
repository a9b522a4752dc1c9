#pragma once
// The chamfered outline of the loadout sections' cards and placeholders: the cockpit's panel shape
// with all four corners cut, an optional fill, and a 1-point outline that may be dashed (`dash`
// points drawn, `gap` points left out; without a gap as many as drawn).
#include <QColor>
#include <QPainterPath>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

namespace kivo {

class SlotOutline : public QQuickPaintedItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(qreal chamfer READ chamfer WRITE setChamfer NOTIFY changed)
  Q_PROPERTY(QColor fillColor READ fillColor WRITE setFillColor NOTIFY changed)
  Q_PROPERTY(QColor strokeColor READ strokeColor WRITE setStrokeColor NOTIFY changed)
  Q_PROPERTY(qreal dash READ dash WRITE setDash NOTIFY changed)
  Q_PROPERTY(qreal gap READ gap WRITE setGap NOTIFY changed)

 public:
  explicit SlotOutline(QQuickItem* parent = nullptr);

  qreal chamfer() const { return chamfer_; }
  void setChamfer(qreal value);
  QColor fillColor() const { return fill_; }
  void setFillColor(const QColor& value);
  QColor strokeColor() const { return stroke_; }
  void setStrokeColor(const QColor& value);
  qreal dash() const { return dash_; }
  void setDash(qreal value);
  qreal gap() const { return gap_; }
  void setGap(qreal value);

  // The outline of a rectangle: every corner cut by the chamfer, at most 30 % of the shorter side.
  static QPainterPath outline(const QRectF& rect, qreal chamfer);
  void paint(QPainter* painter) override;

 signals:
  void changed();

 private:
  qreal chamfer_ = 8;
  QColor fill_ = Qt::transparent;
  QColor stroke_ = Qt::transparent;
  qreal dash_ = 0;
  qreal gap_ = 0;
};

}  // namespace kivo
