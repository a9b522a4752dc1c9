#pragma once
// A window, a manual clock and a recorded minimap sink for canvas items on the real canvas.
#include <QCoreApplication>
#include <QMouseEvent>
#include <QPointingDevice>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <memory>
#include <vector>

#include "LifeMap/LifeMapCanvasView.h"
#include "Widgets/Core/HUDState.h"

namespace canvas_real {

class Harness {
 public:
  Harness() {
    hud = std::make_unique<kivo::HUDState>(home.filePath("kivo.json"));
    kivo::LifeMapCanvasView::setServices({[this] { return std::static_pointer_cast<kivo::CanvasClock>(clock); },
                                          [this](const QImage& image) { minimaps.push_back(image); },
                                          [this] { return hud.get(); }});
    window.resize(800, 500);
    window.show();
  }
  ~Harness() { kivo::LifeMapCanvasView::setServices({}); }

  std::unique_ptr<kivo::LifeMapCanvasView> makeItem(QSizeF size, double ratio) {
    auto item = std::make_unique<kivo::LifeMapCanvasView>();
    item->setPixelRatioOverride(ratio);
    item->setSize(size);
    item->setParentItem(window.contentItem());
    kivo::LifeMapCanvasView::waitForLoads();  // the renderer is made on its worker
    return item;
  }
  QImage frame() {
    kivo::LifeMapCanvasView::waitForLoads();
    return window.grabWindow();
  }
  // A press or release of the left button at a window point, with its timestamp.
  void mouse(QEvent::Type type, QPointF at, uint64_t ms) {
    const bool press = type == QEvent::MouseButtonPress;
    QMouseEvent event(type, at, at, at, Qt::LeftButton, press ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier,
                      QPointingDevice::primaryPointingDevice());
    event.setTimestamp(ms);
    QCoreApplication::sendEvent(&window, &event);
  }
  void click(QPointF at, uint64_t ms) {
    mouse(QEvent::MouseButtonPress, at, ms);
    mouse(QEvent::MouseButtonRelease, at, ms + 40);
  }
  // Frames until the canvas rests (at most `limit`), the clock moving 1/12 s between them.
  void settle(kivo::LifeMapCanvasView& item, int limit = 600) {
    frame();
    for (int i = 0; i < limit; ++i) {
      QCoreApplication::processEvents();
      clock->advance(1.0 / 12.0);
      if (!item.framePending()) break;
      frame();
    }
  }

  QTemporaryDir home;
  std::unique_ptr<kivo::HUDState> hud;
  std::shared_ptr<kivo::ManualCanvasClock> clock = std::make_shared<kivo::ManualCanvasClock>();
  std::vector<QImage> minimaps;
  QQuickWindow window;
};

}  // namespace canvas_real
