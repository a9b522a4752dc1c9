#pragma once

#include <QColor>
#include <QImage>
#include <QQuickPaintedItem>
#include <QSize>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

namespace kivo {

// The application's own icon set, standing in for the desktop's system symbols: one SVG per symbol
// name ("person.2", "arrow.clockwise", ...) drawn in black on a 24-unit square and tinted when drawn,
// so an icon takes any colour a view gives it.
namespace symbols {
// Every name in the set, sorted.
QStringList names();
bool exists(const QString& name);
// The symbol at `pixels`, every drawn pixel in `color` (its alpha included); a null image for a name
// not in the set.
QImage render(const QString& name, QSize pixels, const QColor& color);
}  // namespace symbols

// A symbol in QML: SymbolIcon { name: "gear"; color: Palette.accent; size: 20 }. Square, `size` points
// on each side unless sized otherwise; an unknown name draws nothing and reports itself in `valid`.
class SymbolIcon : public QQuickPaintedItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
  Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)
  Q_PROPERTY(qreal size READ size WRITE setSize NOTIFY sizeChanged)
  Q_PROPERTY(bool valid READ valid NOTIFY nameChanged)

 public:
  explicit SymbolIcon(QQuickItem* parent = nullptr);

  QString name() const { return name_; }
  void setName(const QString& name);
  QColor color() const { return color_; }
  void setColor(const QColor& color);
  qreal size() const { return size_; }
  void setSize(qreal size);
  bool valid() const { return symbols::exists(name_); }

  void paint(QPainter* painter) override;

 signals:
  void nameChanged();
  void colorChanged();
  void sizeChanged();

 private:
  QString name_;
  QColor color_ = Qt::black;
  qreal size_ = 16;
};

}  // namespace kivo
