#pragma once

#include <QObject>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace kivo::cockpit {

// Points kept for the console at the bottom of the cockpit: the widget area ends, and the console
// strip begins, this far above the bottom edge.
inline constexpr qreal kConsoleHeight = 110;
// The strip is taller than the room it is given: its lower part runs past the window's edge.
inline constexpr qreal kConsoleStripHeight = 120;

// The frames of the cockpit's three layers for the root's size. Nothing is clamped: the frames
// follow the size exactly (a window shorter than the console gives the widget area a negative
// height, which the views treat as empty).
struct RootFrames {
  QRectF canvas;
  QRectF console;
  QRectF overlay;
};
RootFrames rootFrames(QSizeF size);

// A drawer's content rectangle as the widget area sees it: nothing while the drawer is closed, else
// the rectangle within the bounds; an empty result is the zero rectangle.
QRectF occlusionRect(const QRectF& content, bool expanded, QSizeF bounds);

// `r` within the bounds (0, 0, size); an empty result is the zero rectangle.
QRectF clampToBounds(const QRectF& r, QSizeF bounds);

// Where the centre widget may take the pointer while it rests at `p`: the full area, less the band
// down to the top drawer's lower edge while over the top drawer's content, and ending at the bottom
// drawer's upper edge while over the bottom drawer's content. Already clamped to the bounds.
QRectF widgetViewport(QPointF p, const QRectF& top, const QRectF& bottom, QSizeF bounds);

// The widget area's pointer logic: the drawers' content rectangles, the pointer and the overlay
// cover go in; the viewport and whether the pointer needs tracking come out. Signals only on change,
// so an unchanged viewport sets no geometry.
class CanvasViewport : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QSizeF size READ size WRITE setSize NOTIFY inputsChanged)
  Q_PROPERTY(QRectF topContent READ topContent WRITE setTopContent NOTIFY inputsChanged)
  Q_PROPERTY(bool topExpanded READ topExpanded WRITE setTopExpanded NOTIFY inputsChanged)
  Q_PROPERTY(QRectF bottomContent READ bottomContent WRITE setBottomContent NOTIFY inputsChanged)
  Q_PROPERTY(bool bottomExpanded READ bottomExpanded WRITE setBottomExpanded NOTIFY inputsChanged)
  Q_PROPERTY(bool overlayOccluding READ overlayOccluding WRITE setOverlayOccluding NOTIFY inputsChanged)
  Q_PROPERTY(QRectF viewport READ viewport NOTIFY viewportChanged)
  Q_PROPERTY(bool tracksPointer READ tracksPointer NOTIFY tracksPointerChanged)

 public:
  explicit CanvasViewport(QObject* parent = nullptr);

  QSizeF size() const { return size_; }
  void setSize(QSizeF size);
  QRectF topContent() const { return topContent_; }
  void setTopContent(const QRectF& r);
  bool topExpanded() const { return topExpanded_; }
  void setTopExpanded(bool e);
  QRectF bottomContent() const { return bottomContent_; }
  void setBottomContent(const QRectF& r);
  bool bottomExpanded() const { return bottomExpanded_; }
  void setBottomExpanded(bool e);
  bool overlayOccluding() const { return overlayOccluding_; }
  void setOverlayOccluding(bool o);

  QRectF viewport() const { return viewport_; }
  // True only while a drawer is open and no overlay covers: the owner watches the pointer then.
  bool tracksPointer() const { return tracksPointer_; }

  // The pointer moved (container coordinates). Ignored while nothing tracks it.
  Q_INVOKABLE void pointerMoved(QPointF p);

 signals:
  void inputsChanged();
  void viewportChanged();
  void tracksPointerChanged();

 private:
  void recompute();
  void apply(const QRectF& r);

  QSizeF size_;
  QRectF topContent_, bottomContent_;
  bool topExpanded_ = false, bottomExpanded_ = false, overlayOccluding_ = false;
  QPointF pointer_{-1, -1};
  QRectF viewport_;
  bool tracksPointer_ = false;
};

}  // namespace kivo::cockpit
