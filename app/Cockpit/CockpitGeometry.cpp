/*
 * Works out which part of a canvas two drawers leave free, and keeps that rectangle current. The
 * free functions are pure geometry; CanvasViewport stores the inputs and passes them through these
 * functions in recompute(). An empty rectangle means nothing is visible or covered.
 */
#include "Cockpit/CockpitGeometry.h"

#include <algorithm>

namespace kivo::cockpit {

RootFrames rootFrames(QSizeF size) {
  const qreal w = size.width(), h = size.height();
  return {QRectF(0, 0, w, h - kConsoleHeight), QRectF(0, h - kConsoleHeight, w, kConsoleStripHeight),
          QRectF(0, 0, w, h)};
}

QRectF clampToBounds(const QRectF& r, QSizeF bounds) {
  const QRectF b(QPointF(0, 0), bounds);
  if (!r.isValid() || r.isEmpty() || !b.isValid() || b.isEmpty()) return {};
  const QRectF out = r.intersected(b);
  return out.isValid() && !out.isEmpty() ? out : QRectF();
}

QRectF occlusionRect(const QRectF& content, bool expanded, QSizeF bounds) {
  return expanded ? clampToBounds(content, bounds) : QRectF();
}

// Only a drawer under the pointer cuts the viewport. With bounds 800x600, top drawer y 0 to 100
// and bottom 500 to 600, a pointer at y 50 gives y 100, height 500; at y 550, y 0, height 500; at
// y 100, the full bounds.
QRectF widgetViewport(QPointF p, const QRectF& top, const QRectF& bottom, QSizeF bounds) {
  // Rectangles hold their lower and right edges here, as the windowing system's do not; a point on
  // the top drawer's lower edge is over the widget, not the drawer.
  const auto holds = [](const QRectF& r, QPointF q) {
    return !r.isEmpty() && q.x() >= r.left() && q.x() < r.right() && q.y() >= r.top() && q.y() < r.bottom();
  };
  const qreal w = bounds.width(), h = bounds.height();
  const qreal y = holds(top, p) ? top.bottom() : 0;
  const qreal height = holds(bottom, p) ? std::max(bottom.top() - y, 0.0) : std::max(h - y, 0.0);
  return clampToBounds(QRectF(0, y, w, height), bounds);
}

CanvasViewport::CanvasViewport(QObject* parent) : QObject(parent) {}

// inputsChanged goes out before recompute(), so its slots still read the previous viewport.
#define KIVO_SETTER(name, member, type)     \
  void CanvasViewport::name(type v) {       \
    if (member == v) return;                \
    member = v;                             \
    emit inputsChanged();                   \
    recompute();                            \
  }
KIVO_SETTER(setSize, size_, QSizeF)
KIVO_SETTER(setTopContent, topContent_, const QRectF&)
KIVO_SETTER(setTopExpanded, topExpanded_, bool)
KIVO_SETTER(setBottomContent, bottomContent_, const QRectF&)
KIVO_SETTER(setBottomExpanded, bottomExpanded_, bool)
KIVO_SETTER(setOverlayOccluding, overlayOccluding_, bool)
#undef KIVO_SETTER

void CanvasViewport::recompute() {
  const QRectF top = occlusionRect(topContent_, topExpanded_, size_);
  const QRectF bottom = occlusionRect(bottomContent_, bottomExpanded_, size_);
  // The pointer matters only while a drawer covers some of the canvas and no overlay hides it.
  const bool tracks = !overlayOccluding_ && (!top.isEmpty() || !bottom.isEmpty());
  if (tracks != tracksPointer_) {
    tracksPointer_ = tracks;
    emit tracksPointerChanged();
  }
  if (overlayOccluding_)
    apply({});
  else if (!tracks)
    apply(clampToBounds(QRectF(QPointF(0, 0), size_), size_));
  else
    apply(widgetViewport(pointer_, top, bottom, size_));
}

void CanvasViewport::pointerMoved(QPointF p) {
  // Kept even when not tracking, so a drawer that expands later is judged against the latest
  // position.
  pointer_ = p;
  if (tracksPointer_) recompute();
}

void CanvasViewport::apply(const QRectF& r) {
  if (r == viewport_) return;
  viewport_ = r;
  emit viewportChanged();
}

}  // namespace kivo::cockpit
