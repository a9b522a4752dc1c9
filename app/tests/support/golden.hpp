#pragma once

#include <QImage>
#include <QString>

namespace kivo::testing {

// Compares a rendered image with the PNG `<golden_dir>/<name>.png`. At most 0.5% of the pixels may
// differ by more than 8 in a channel, which absorbs anti-aliasing noise but not a moved edge or a
// changed colour. On a mismatch the image and a diff image are written to the working directory
// (`<name>.png`, `<name>.diff.png`). With KIVO_UPDATE_GOLDENS=1 the golden file is rewritten.
// Returns an empty string on a match, else what differs and where the images are.
QString compare_with_golden(const QImage& actual, const QString& golden_dir, const QString& name);

}  // namespace kivo::testing
