#include "Moves/DotRow.h"

#include <QPainter>
#include <algorithm>

#include "Components/ChangedField.h"

namespace kivo {

DotRow::DotRow(QQuickItem* parent) : QQuickPaintedItem(parent) {
  setAntialiasing(true);
  connect(this, &DotRow::changed, this, [this] {
    // As a row of items would measure: no room at all without a dot.
    setImplicitSize(count_ > 0 ? count_ * diameter_ + (count_ - 1) * spacing_ : 0, count_ > 0 ? diameter_ : 0);
    update();
  });
}

template <typename T>
void DotRow::set(T& field, const T& value) {
  setChangedField(this, field, value, &DotRow::changed);
}

void DotRow::setCount(int count) { set(count_, std::max(0, count)); }
void DotRow::setDiameter(qreal diameter) { set(diameter_, std::max<qreal>(0, diameter)); }
void DotRow::setSpacing(qreal spacing) { set(spacing_, spacing); }
void DotRow::setColor(const QColor& color) { set(color_, color); }

void DotRow::paint(QPainter* painter) {
  painter->setRenderHint(QPainter::Antialiasing);
  painter->setPen(Qt::NoPen);
  painter->setBrush(color_);
  for (int i = 0; i < count_; ++i) painter->drawEllipse(QRectF(i * (diameter_ + spacing_), 0, diameter_, diameter_));
}

}  // namespace kivo
