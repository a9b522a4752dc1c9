#include "Icons/Symbols.h"

#include <QDir>
#include <QPainter>
#include <QQuickWindow>
#include <QSvgRenderer>
#include <cmath>

#include "Components/DrawnImages.h"

namespace kivo {
namespace symbols {
namespace {

const QString kFolder = QStringLiteral(":/qt/qml/Kivo/Icons/symbols/");

}  // namespace

QStringList names() {
  QStringList found;
  for (const QString& file : QDir(kFolder).entryList({QStringLiteral("*.svg")}, QDir::Files, QDir::Name)) {
    found << file.chopped(4);
  }
  // By name, not by file name: "leaf" comes before "leaf.fill".
  found.sort();
  return found;
}

bool exists(const QString& name) {
  return !name.isEmpty() && !name.contains(u'/') && QFile::exists(kFolder + name + QStringLiteral(".svg"));
}

namespace {

QImage drawn(const QString& name, QSize pixels, const QColor& color) {
  QSvgRenderer svg(kFolder + name + QStringLiteral(".svg"));
  QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  svg.render(&painter);
  // Keep the symbol's coverage, replace its colour.
  painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
  painter.fillRect(image.rect(), color);
  return image;
}

}  // namespace

QImage render(const QString& name, QSize pixels, const QColor& color) {
  if (pixels.isEmpty()) {
    return {};
  }
  // The few symbols a view shows come back at the same sizes and colours each time it is built:
  // each is read from its SVG and drawn once (a few hundred icons at the sizes views draw them).
  static DrawnImages drawings(4 << 20);
  const QString key = QStringLiteral("%1|%2x%3|%4").arg(name, QString::number(pixels.width()), QString::number(pixels.height()),
                                                        QString::number(static_cast<quint64>(color.rgba64())));
  return drawings.get(key, [&]() -> QImage { return exists(name) ? drawn(name, pixels, color) : QImage(); });
}

}  // namespace symbols

SymbolIcon::SymbolIcon(QQuickItem* parent) : QQuickPaintedItem(parent) {
  setImplicitSize(size_, size_);
  setAntialiasing(true);
}

void SymbolIcon::setName(const QString& name) {
  if (name == name_) {
    return;
  }
  name_ = name;
  emit nameChanged();
  update();
}

void SymbolIcon::setColor(const QColor& color) {
  if (color == color_) {
    return;
  }
  color_ = color;
  emit colorChanged();
  update();
}

void SymbolIcon::setSize(qreal size) {
  if (size == size_) {
    return;
  }
  size_ = size;
  setImplicitSize(size, size);
  emit sizeChanged();
}

void SymbolIcon::paint(QPainter* painter) {
  // Drawn at device pixels, centred as a square in the item.
  const qreal ratio = window() != nullptr ? window()->effectiveDevicePixelRatio() : 1.0;
  const qreal side = std::min(width(), height());
  const int pixels = static_cast<int>(std::lround(side * ratio));
  const QImage image = symbols::render(name_, QSize(pixels, pixels), color_);
  if (image.isNull()) {
    return;
  }
  const QRectF target((width() - side) / 2, (height() - side) / 2, side, side);
  painter->drawImage(target, image);
}

}  // namespace kivo
