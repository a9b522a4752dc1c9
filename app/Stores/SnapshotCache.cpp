/*
 * Turns a picture into base64 PNG text under one user-defaults key and back. load reads on the
 * calling thread, while store hands the work to a single writer thread that the destructor waits
 * for.
 */
#include "Stores/SnapshotCache.h"

#include <QBuffer>
#include <QVariant>

#include "Attic/UserDefaults.h"

namespace kivo {

SnapshotCache::SnapshotCache(QString key, QString userDefaultsPath)
    : key_(std::move(key)), userDefaultsPath_(std::move(userDefaultsPath)) {
  writer_.setMaxThreadCount(1);
}

SnapshotCache::~SnapshotCache() { waitForWrites(); }

QImage SnapshotCache::load() const {
  const QVariant stored = openUserDefaults(userDefaultsPath_)->value(key_);
  if (stored.typeId() != QMetaType::QString) return {};
  const QByteArray png = QByteArray::fromBase64(stored.toString().toLatin1());
  QImage image;
  if (png.isEmpty() || !image.loadFromData(png, "PNG")) return {};
  return image;
}

void SnapshotCache::store(const QImage& image) {
  // The job owns copies of the picture, key and path, so it reads no member while the caller
  // carries on.
  writer_.start([image, key = key_, path = userDefaultsPath_] {
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG")) return;
    auto defaults = openUserDefaults(path);
    defaults->setValue(key, QString::fromLatin1(png.toBase64()));
    defaults->sync();
  });
}

void SnapshotCache::waitForWrites() { writer_.waitForDone(); }

}  // namespace kivo
