#pragma once
// A picture encoded as a file of that format, as an image host would serve it.
#include <QBuffer>
#include <QByteArray>
#include <QImage>

namespace media_test {

inline QByteArray encodedImage(const QImage& image, const char* format = "PNG") {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, format);
  return bytes;
}

}  // namespace media_test
