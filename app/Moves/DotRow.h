#pragma once
// A row of `count` filled circles `diameter` across, `spacing` apart, in `color`: the move
// browser's block count on each sidebar row. One painted item, where a repeater of round
// rectangles made an item and a scene node per dot on every row built.
#include <QColor>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

namespace kivo {

class DotRow : public QQuickPaintedItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(int count READ count WRITE setCount NOTIFY changed)
  Q_PROPERTY(qreal diameter READ diameter WRITE setDiameter NOTIFY changed)
  Q_PROPERTY(qreal spacing READ spacing WRITE setSpacing NOTIFY changed)
  Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY changed)

 public:
  explicit DotRow(QQuickItem* parent = nullptr);
  void paint(QPainter* painter) override;

  int count() const { return count_; }
  void setCount(int count);
  qreal diameter() const { return diameter_; }
  void setDiameter(qreal diameter);
  qreal spacing() const { return spacing_; }
  void setSpacing(qreal spacing);
  QColor color() const { return color_; }
  void setColor(const QColor& color);

 signals:
  void changed();

 private:
  template <typename T>
  void set(T& field, const T& value);

  int count_ = 0;
  qreal diameter_ = 5;
  qreal spacing_ = 3;
  QColor color_ = Qt::black;
};

}  // namespace kivo
