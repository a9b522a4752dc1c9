#pragma once

#include <QColor>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

#include "Components/ChangedField.h"

namespace kivo {

// The badge's frame over its avatar in one item: the chamfered outline (2 points, inside the edge)
// and the bracket at the top-left corner (1 point), as the cockpit's shapes stroke them. A roster
// card makes a badge each time it scrolls into view, and one painted item costs half of two.
class AgentBadgeFrame : public QQuickPaintedItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(qreal chamfer READ chamfer WRITE setChamfer NOTIFY changed)
  Q_PROPERTY(QColor outlineColor READ outlineColor WRITE setOutlineColor NOTIFY changed)
  Q_PROPERTY(qreal cornerSize READ cornerSize WRITE setCornerSize NOTIFY changed)
  Q_PROPERTY(QColor cornerColor READ cornerColor WRITE setCornerColor NOTIFY changed)

 public:
  explicit AgentBadgeFrame(QQuickItem* parent = nullptr);
  void paint(QPainter* painter) override;

  qreal chamfer() const { return chamfer_; }
  void setChamfer(qreal chamfer) { set(chamfer_, chamfer); }
  QColor outlineColor() const { return outline_; }
  void setOutlineColor(const QColor& color) { set(outline_, color); }
  qreal cornerSize() const { return cornerSize_; }
  void setCornerSize(qreal size) { set(cornerSize_, size); }
  QColor cornerColor() const { return corner_; }
  void setCornerColor(const QColor& color) { set(corner_, color); }

 signals:
  void changed();

 private:
  template <typename T>
  void set(T& field, const T& value) {
    if (setChangedField(this, field, value, &AgentBadgeFrame::changed)) update();
  }

  qreal chamfer_ = 12;
  QColor outline_ = Qt::transparent;
  qreal cornerSize_ = 16;
  QColor corner_ = Qt::transparent;
};

}  // namespace kivo
