#include "Services/RemoteImages/ScreenedImage.h"

#include <QBuffer>
#include <QImageReader>

namespace kivo::screened_image {

std::expected<QByteArray, QString> fetchBody(const QUrl& url, const base::http::ScreenedOptions& options,
                                             std::stop_token stop) {
  base::http::Request request;
  request.url = url.toEncoded().toStdString();
  auto response = base::http::screened_fetch(std::move(request), options, std::move(stop));
  if (!response) {
    return std::unexpected(QString::fromStdString(response.error().to_string()));
  }
  if (response->status < 200 || response->status > 299) {
    return std::unexpected(QStringLiteral("HTTP %1").arg(response->status));
  }
  return QByteArray::fromStdString(response->body);
}

std::expected<QImage, QString> decode(const QByteArray& data, const DecodeLimits& limits) {
  QBuffer buffer;
  buffer.setData(data);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  reader.setDecideFormatFromContent(true);
  reader.setAutoTransform(limits.autoTransform);
  // The declared size is checked before any pixel is decoded; Qt's own allocation limit (one for
  // the whole process, so never changed here) stays the backstop for formats that declare none.
  const QSize size = reader.size();
  if (size.isValid() && static_cast<double>(size.width()) * size.height() * 4 >
                            static_cast<double>(limits.maxMegabytes) * 1024 * 1024) {
    return std::unexpected(QStringLiteral("the picture is too large (%1 x %2)").arg(size.width()).arg(size.height()));
  }
  const int side = limits.maxSide;
  if (side > 0 && size.isValid() && (size.width() > side || size.height() > side)) {
    reader.setScaledSize(size.scaled(side, side, Qt::KeepAspectRatio));
  }
  QImage image;
  if (!reader.read(&image) || image.isNull()) {
    return std::unexpected(QStringLiteral("not a picture: %1").arg(reader.errorString()));
  }
  // Formats that declare no size are only scaled once decoded.
  if (side > 0 && (image.width() > side || image.height() > side)) {
    image = image.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  }
  return image;
}

}  // namespace kivo::screened_image
