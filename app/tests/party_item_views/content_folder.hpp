#pragma once
// A temporary data root whose content folder holds small PNGs named as the content store names
// them ("<sha256 of the bytes>.png"); KIVO_DATA_ROOT points at it while the folder lives.
#include <QBuffer>
#include <QColor>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QVariantList>

namespace item_views_test {

// A PNG of that size in one colour.
inline QByteArray pngBytes(QSize size, QColor color) {
  QImage image(size, QImage::Format_RGB32);
  image.fill(color);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

class ContentFolder {
 public:
  ContentFolder() : previous_(qgetenv("KIVO_DATA_ROOT")) {
    QDir(root_.path()).mkpath("content");
    qputenv("KIVO_DATA_ROOT", root_.path().toUtf8());
  }
  ~ContentFolder() { qputenv("KIVO_DATA_ROOT", previous_); }

  QString root() const { return root_.path(); }
  QString content() const { return root_.path() + "/content"; }

  // A PNG of that size and colour in the content folder; its content hash.
  QString addPng(QSize size, QColor color) {
    const QByteArray bytes = pngBytes(size, color);
    const QString sha = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
    QFile file(content() + "/" + sha + ".png");
    file.open(QIODevice::WriteOnly);
    file.write(bytes);
    return sha;
  }

  // `n` PNG attachments of distinct colours, 40 x 30 pixels: [{id, kind, mime_type, content_sha}].
  QVariantList pngAttachments(int n) {
    QVariantList out;
    for (int i = 0; i < n; ++i) {
      const QString sha = addPng({40, 30}, QColor::fromHsv((i * 40) % 360, 160, 220));
      out.push_back(QVariantMap{{"id", QString("a%1").arg(i)}, {"kind", "image"}, {"mime_type", "image/png"},
                                {"content_sha", sha}});
    }
    return out;
  }

 private:
  QTemporaryDir root_;
  QByteArray previous_;
};

}  // namespace item_views_test
