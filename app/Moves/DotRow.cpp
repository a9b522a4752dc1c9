/*
 * Draws a row of equal dots as one image. The setters store through set, whose change signal runs
 * the lambda joined to it in the constructor, and that sizes the item and asks for a repaint.
 * paint then copies the row from a picture cache shared by the rows, drawing the picture there
 * when it is first needed.
 */
#include "Moves/DotRow.h"

#include <QPainter>
#include <QQuickWindow>
#include <algorithm>
#include <cmath>

#include "Components/ChangedField.h"
#include "Components/DrawnImages.h"

namespace kivo {

DotRow::DotRow(QQuickItem* parent) : QQuickPaintedItem(parent) {
  setAntialiasing(true);
  // Three dots of 5 with spacing 3 measure 3 * 5 + 2 * 3 = 21 by 5.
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
  if (count_ == 0 || diameter_ <= 0) return;
  // Every sidebar row of a stack draws the same few rows of dots: each is drawn once, at device
  // pixels, and then copied.
  const qreal ratio = window() != nullptr ? window()->effectiveDevicePixelRatio() : 1.0;
  // Rounded up so that no edge is cut: 21 by 5 at ratio 1.25 is 26.25 by 6.25, so 27 by 7 pixels.
  // The target size at the end divides these by the ratio again, which keeps one image pixel to
  // one device pixel.
  const QSize pixels(static_cast<int>(std::ceil(implicitWidth() * ratio)), static_cast<int>(std::ceil(diameter_ * ratio)));
  static DrawnImages drawings(1 << 20);
  // Whatever changes the picture has to be in the key, or a row would be given another row's dots.
  const QString key = QStringLiteral("%1|%2|%3|%4|%5").arg(QString::number(count_), QString::number(diameter_), QString::number(spacing_),
                                                          QString::number(static_cast<quint64>(color_.rgba64())), QString::number(ratio));
  const QImage dots = drawings.get(key, [&] {
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.scale(ratio, ratio);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(color_);
    for (int i = 0; i < count_; ++i) p.drawEllipse(QRectF(i * (diameter_ + spacing_), 0, diameter_, diameter_));
    return image;
  });
  painter->drawImage(QRectF(0, 0, pixels.width() / ratio, pixels.height() / ratio), dots);
}

}  // namespace kivo
