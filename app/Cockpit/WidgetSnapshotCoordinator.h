#pragma once

#include <QHash>
#include <QImage>
#include <QJSValue>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QSharedPointer>
#include <QSizeF>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <chrono>
#include <functional>
#include <memory>

class QQuickItem;
class QQuickItemGrabResult;

namespace kivo::cockpit {

// The timeline and the LifeMap show in a HUD corner as still pictures of their full views. The
// coordinator decides when those pictures are taken: while the widget is in the centre, shortly
// after its data changes or the user scrolls it, and as it leaves the centre.
//
// What it reads of the process-wide stores, as narrow interfaces: the stores implement them and
// register themselves with setWidgetSnapshotSources before the cockpit is made.

// Emits timelineEntriesChanged whenever the timeline's entries are replaced.
class TimelineEntrySource : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
 signals:
  void timelineEntriesChanged();
};

// Emits inboundMovesChanged whenever the inbound moves are loaded, created, resolved or deleted.
class InboundMoveSource : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
 signals:
  void inboundMovesChanged();
};

// The graph store's loaded flag.
class GraphLoadSource : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  virtual bool hasLoaded() const = 0;
 signals:
  void hasLoadedChanged(bool loaded);
};

// Takes the timeline's corner picture (560 x 320, premultiplied ARGB32).
class TimelineSnapshotStore : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  virtual void updateTimelineSnapshot(const QImage& image) = 0;
};

struct WidgetSnapshotSources {
  TimelineEntrySource* entries = nullptr;
  InboundMoveSource* moves = nullptr;
  GraphLoadSource* graph = nullptr;
  TimelineSnapshotStore* timeline = nullptr;
};

// The stores coordinators made from now on subscribe to (a missing one is never heard from or
// written to). GUI thread only; a store that is destroyed reads as missing.
void setWidgetSnapshotSources(const WidgetSnapshotSources& sources);
WidgetSnapshotSources widgetSnapshotSources();

// The timeline picture's size in pixels: four times the corner tile's 140 x 80 points.
inline constexpr int timelineSnapshotWidth = 560;
inline constexpr int timelineSnapshotHeight = 320;

// The part of the timeline worth showing, in the view's coordinates: a window centred on the view
// (`bounds`), 45 % as wide as the area holding content (the union of `contentRects`, grown by 24
// points; the whole view when there is none) and at least as tall as the picture's 1.75 : 1
// proportions need, rounded out to whole points. Rectangles that are empty, or that match the
// bounds within a point (a full-size backdrop), are not content.
QRectF timelineContentRect(const QList<QRectF>& contentRects, const QRectF& bounds);
// The same over an item tree: every visible item with content (ItemHasContents, opacity above 0,
// hidden or transparent items skipped with their children), mapped into `view`'s coordinates.
QRectF timelineContentRect(QQuickItem* view);
// The scale that fits `crop` whole into the picture.
double timelineSnapshotScale(const QRectF& crop);
// The picture: `crop` (view points) of `grabbed` (the whole view, `viewSize` points, rendered at any
// scale) scaled by timelineSnapshotScale, centred on a transparent 560 x 320 premultiplied image.
// A null image when there is nothing to show.
QImage timelineSnapshotImage(const QImage& grabbed, const QSizeF& viewSize, const QRectF& crop);

// The first Flickable in `root`'s tree: depth first, an item before its children, children in
// order. Null when there is none.
QQuickItem* firstFlickable(QQuickItem* root);
// The first item in `root`'s tree (same order) that offers captureMinimapSynchronouslyIfNeeded().
QQuickItem* findMinimapCapturer(QQuickItem* root);

// A one-shot timer for the debounced captures; tests inject one driven by hand.
class CaptureTimer {
 public:
  virtual ~CaptureTimer() = default;
  // Runs `fire` once after `delay`, replacing whatever was pending.
  virtual void start(std::chrono::milliseconds delay, std::function<void()> fire) = 0;
  virtual void stop() = 0;
};
using CaptureTimerFactory = std::function<std::unique_ptr<CaptureTimer>()>;

class WidgetSnapshotCoordinator : public QObject {
  Q_OBJECT
  QML_ELEMENT
  // From QML: function (widget id) -> the item holding that widget's full view, or null.
  Q_PROPERTY(QJSValue hostProvider READ hostProviderFunction WRITE setHostProviderFunction NOTIFY providersChanged)
  // From QML: function () -> the id of the centre widget ("" for none).
  Q_PROPERTY(QJSValue currentWidgetIdProvider READ currentWidgetIdFunction WRITE setCurrentWidgetIdFunction NOTIFY
                 providersChanged)

 public:
  using HostProvider = std::function<QQuickItem*(const QString& id)>;
  using CurrentWidgetIdProvider = std::function<QString()>;

  // The delay between the last change and the capture.
  static constexpr std::chrono::milliseconds captureDelay{500};

  // For QML: the providers come through the two properties; captures wait on Qt timers.
  explicit WidgetSnapshotCoordinator(QObject* parent = nullptr);
  WidgetSnapshotCoordinator(HostProvider hostProvider, CurrentWidgetIdProvider currentWidgetIdProvider,
                            CaptureTimerFactory timers = {}, QObject* parent = nullptr);
  ~WidgetSnapshotCoordinator() override;

  QJSValue hostProviderFunction() const { return hostFunction_; }
  void setHostProviderFunction(const QJSValue& function);
  QJSValue currentWidgetIdFunction() const { return currentFunction_; }
  void setCurrentWidgetIdFunction(const QJSValue& function);

  // Timeline pictures being rendered (a grab finishes on a later frame).
  int timelineGrabsInFlight() const { return static_cast<int>(grabs_.size()); }
  // True while a Flickable of the timeline is watched for scrolling.
  bool observesTimelineScroll() const { return !scrollView_.isNull(); }

  // The canvas calls these. On a change of the centre widget, in this order: widgetWillDeactivate
  // before the new view is shown, widgetDidDeactivate after it is shown and before the canvas
  // records the new id, widgetDidActivate after it recorded it. An empty `oldId` means none.
  Q_INVOKABLE void widgetWillDeactivate(const QString& oldId, const QString& newId);
  Q_INVOKABLE void widgetDidDeactivate(const QString& oldId, const QString& newId);
  Q_INVOKABLE void widgetDidActivate(const QString& id);
  // After the canvas dropped its views and made the current one again.
  Q_INVOKABLE void hostingViewsDidRebuild();
  // On every layout (resize) of the canvas: installs a scroll observation still pending (one for a
  // view already in a window is also retried on the window's next frame).
  Q_INVOKABLE void canvasDidLayout();

 public slots:
  void timelineScrollDidChange();

 signals:
  void providersChanged();

 private:
  void subscribe();
  QString currentWidgetId() const;
  QQuickItem* host(const QString& id) const;
  void scheduleTimelineCapture();
  void scheduleLifeMapCapture();
  void configureTimelineScrollObservationIfNeeded();
  void setNeedsScrollObservation(bool needed);
  void tearDownScrollObservation();
  // `leaving`: the timeline is on its way out of the centre (the canvas has not recorded the new id
  // yet, but the picture is wanted whatever it reports).
  void captureTimelineSnapshot(bool leaving);
  void captureLifeMapSnapshot();

  HostProvider hostProvider_;
  CurrentWidgetIdProvider currentProvider_;
  QJSValue hostFunction_;
  QJSValue currentFunction_;
  std::unique_ptr<CaptureTimer> timelineTimer_;
  std::unique_ptr<CaptureTimer> lifeMapTimer_;
  QPointer<QQuickItem> scrollView_;
  QList<QMetaObject::Connection> scrollConnections_;
  bool needsScrollObservation_ = false;
  QMetaObject::Connection frameRetry_;  // while an observation waits for the view's Flickable
  QHash<QQuickItemGrabResult*, QSharedPointer<QQuickItemGrabResult>> grabs_;
};

}  // namespace kivo::cockpit
