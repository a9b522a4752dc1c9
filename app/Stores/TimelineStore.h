#pragma once
// The Timeline widget's corner picture: the latest capture of the strip, shown by the corner tile
// and kept across launches, so the tile has something to show before the first capture of a run.
#include <QImage>
#include <QObject>
#include <QtQml/qqmlregistration.h>

#include "Cockpit/WidgetSnapshotCoordinator.h"
#include "Stores/SnapshotCache.h"

class QQmlEngine;
class QJSEngine;

namespace kivo {

// The user-defaults key of the cached timeline picture.
inline constexpr const char* kTimelineSnapshotCacheKey = "timelineSnapshotCache";

class TimelineStore : public cockpit::TimelineSnapshotStore {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON
  Q_PROPERTY(QImage timelineSnapshot READ timelineSnapshot NOTIFY timelineSnapshotChanged)
  Q_PROPERTY(bool hasTimelineSnapshot READ hasTimelineSnapshot NOTIFY timelineSnapshotChanged)

 public:
  // Starts with the cached picture, if one decodes. `userDefaultsPath` empty: the standard user
  // defaults.
  // No argument-free constructor: QML (Qt 6.4) would make its own instance with it instead of
  // asking create() for the shared one.
  explicit TimelineStore(const QString& userDefaultsPath, QObject* parent = nullptr);

  // The application's store, on the GUI thread, never released.
  static TimelineStore* shared();
  static TimelineStore* create(QQmlEngine*, QJSEngine*);

  const QImage& timelineSnapshot() const { return snapshot_; }
  bool hasTimelineSnapshot() const { return !snapshot_.isNull(); }

  // Shows the picture at once and caches it in the background (a null image changes nothing).
  void updateTimelineSnapshot(const QImage& image) override;
  // Waits for the queued cache writes (tests, shutdown).
  void waitForWrites() { cache_.waitForWrites(); }

 signals:
  void timelineSnapshotChanged();

 private:
  SnapshotCache cache_;
  QImage snapshot_;
};

}  // namespace kivo
