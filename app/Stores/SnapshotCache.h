#pragma once
// A still picture kept across launches as one user-defaults entry: PNG, as base64 text in the JSON
// file. Encoding and writing run off the GUI thread, one at a time in the order the pictures came,
// so the entry always ends with the newest picture.
#include <QImage>
#include <QString>
#include <QThreadPool>

namespace kivo {

class SnapshotCache {
 public:
  // `userDefaultsPath` empty: the standard user defaults.
  SnapshotCache(QString key, QString userDefaultsPath = {});
  ~SnapshotCache();

  // The stored picture; a null image when there is none or it does not decode (the entry is left
  // as it is, for the next store to replace).
  QImage load() const;
  // Queues the encoding and the write; a picture that fails to encode keeps the earlier entry.
  void store(const QImage& image);
  // Waits for the queued writes (tests, shutdown).
  void waitForWrites();

 private:
  QString key_;
  QString userDefaultsPath_;
  QThreadPool writer_;
};

}  // namespace kivo
