/*
 * Brings the rendering and the stored PNG to one four-byte pixel format, then counts the pixels
 * that stray too far while painting a grey map of the differences. Update mode returns before any
 * golden is read; a golden that can't be loaded or has another size ends the comparison before the
 * pixel loop.
 */
#include "golden.hpp"

#include <QDir>
#include <algorithm>
#include <cstdlib>

namespace kivo::testing {

QString compare_with_golden(const QImage& actual_in, const QString& golden_dir, const QString& name) {
  const QImage actual = actual_in.convertToFormat(QImage::Format_RGBA8888);
  const QString golden_path = QDir(golden_dir).filePath(name + ".png");
  // Only the variable's presence counts, so even KIVO_UPDATE_GOLDENS=0 rewrites the golden.
  if (std::getenv("KIVO_UPDATE_GOLDENS") != nullptr) {
    QDir().mkpath(golden_dir);
    if (!actual.save(golden_path, "PNG")) {
      return QStringLiteral("cannot write %1").arg(golden_path);
    }
    return {};
  }
  const QString actual_path = QDir::current().filePath(name + ".png");
  QImage golden(golden_path);
  if (golden.isNull()) {
    actual.save(actual_path, "PNG");
    return QStringLiteral("no golden image %1 (the rendering is in %2; KIVO_UPDATE_GOLDENS=1 writes it)")
        .arg(golden_path, actual_path);
  }
  golden = golden.convertToFormat(QImage::Format_RGBA8888);
  // The loop below indexes both images by the rendering's width and height, so equal sizes must be
  // settled first.
  if (golden.size() != actual.size()) {
    actual.save(actual_path, "PNG");
    return QStringLiteral("%1: size %2x%3, golden %4x%5 (see %6)")
        .arg(name)
        .arg(actual.width())
        .arg(actual.height())
        .arg(golden.width())
        .arg(golden.height())
        .arg(actual_path);
  }
  QImage diff(actual.size(), QImage::Format_RGBA8888);
  qsizetype bad = 0;
  for (int y = 0; y < actual.height(); ++y) {
    const uchar* a = actual.constScanLine(y);
    const uchar* g = golden.constScanLine(y);
    uchar* d = diff.scanLine(y);
    for (int x = 0; x < actual.width() * 4; x += 4) {
      int worst = 0;
      for (int c = 0; c < 4; ++c) {
        worst = std::max(worst, std::abs(int(a[x + c]) - int(g[x + c])));
      }
      // The worst channel decides, alpha included: a difference of 8 passes, 9 counts.
      if (worst > 8) {
        ++bad;
      }
      // Scaled to make faint differences visible: 1 gives 16, 9 gives 144, and 16 or more gives
      // white.
      const auto level = static_cast<uchar>(std::min(255, worst * 16));
      d[x] = level;
      d[x + 1] = level;
      d[x + 2] = level;
      d[x + 3] = 255;
    }
  }
  // Rounds down: 100x50 allows 25 pixels, an image under 200 pixels none.
  const qsizetype allowed = qsizetype(actual.width()) * actual.height() / 200;
  if (bad <= allowed) {
    return {};
  }
  const QString diff_path = QDir::current().filePath(name + ".diff.png");
  actual.save(actual_path, "PNG");
  diff.save(diff_path, "PNG");
  return QStringLiteral("%1: %2 pixels differ (at most %3 may); see %4 and %5")
      .arg(name)
      .arg(bad)
      .arg(allowed)
      .arg(actual_path, diff_path);
}

}  // namespace kivo::testing
