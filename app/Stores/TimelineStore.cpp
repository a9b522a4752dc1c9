/*
 * Holds the latest timeline picture for QML, passes each new one to a cache and starts from the
 * cached one.
 */
#include "Stores/TimelineStore.h"

#include "Environment/AppSingleton.h"

namespace kivo {

// cache_ must stay declared before snapshot_, whose first value is read from it.
TimelineStore::TimelineStore(const QString& userDefaultsPath, QObject* parent)
    : cockpit::TimelineSnapshotStore(parent),
      cache_(QString::fromLatin1(kTimelineSnapshotCacheKey), userDefaultsPath),
      snapshot_(cache_.load()) {}

TimelineStore* TimelineStore::shared() {
  static TimelineStore* const instance = adoptAppSingleton(new TimelineStore({}));
  return instance;
}

TimelineStore* TimelineStore::create(QQmlEngine*, QJSEngine*) { return shared(); }

void TimelineStore::updateTimelineSnapshot(const QImage& image) {
  if (image.isNull()) return;
  snapshot_ = image;
  emit timelineSnapshotChanged();
  cache_.store(image);
}

}  // namespace kivo
