/*
 * Loads web pictures for QML in two halves joined by an image id. sourceFor packs a URL and shape
 * into the id; requestImageResponse unpacks it with requestFromId and queues a worker, which runs
 * load, crops if asked and hands the result to finish. Response fields are shared between the
 * worker and its readers under a mutex. Stop tokens carry cancellation from the response or the
 * provider into the fetch.
 */
#include "Moves/Blocks/RemoteImage.h"

#include <QPainter>
#include <QPainterPath>
#include <QQuickTextureFactory>
#include <QRunnable>

#include "Services/RemoteImages/ScreenedImage.h"

namespace kivo::remote_image {

QString providerId() { return QStringLiteral("remoteimage"); }

bool isWebUrl(const QUrl& url) {
  const QString scheme = url.scheme().toLower();
  return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

// The URL travels as base64url, so no part of it is re-read or decoded on its way through QML's
// image source handling.
QString sourceFor(const QUrl& url, Shape shape) {
  return QStringLiteral("image://%1/%2/%3")
      .arg(providerId(), shape == Shape::Circle ? QStringLiteral("circle") : QStringLiteral("picture"),
           QString::fromLatin1(url.toEncoded().toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)));
}

std::optional<ImageRequest> requestFromId(const QString& id) {
  // The first slash ends the shape name; the base64url alphabet has no slash, so the payload
  // cannot be split by mistake.
  const qsizetype slash = id.indexOf(QChar(u'/'));
  if (slash < 0) {
    return std::nullopt;
  }
  const QStringView kind = QStringView(id).left(slash);
  if (kind != QLatin1String("picture") && kind != QLatin1String("circle")) {
    return std::nullopt;
  }
  // Aborting on errors matters: by default Qt skips invalid characters and would yield a different
  // URL. The scheme is not checked here but in load.
  const auto decoded = QByteArray::fromBase64Encoding(
      id.mid(slash + 1).toLatin1(),
      QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals | QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded) {
    return std::nullopt;
  }
  QUrl url = QUrl::fromEncoded(*decoded, QUrl::StrictMode);
  if (!url.isValid()) {
    return std::nullopt;
  }
  return ImageRequest{std::move(url), kind == QLatin1String("circle") ? Shape::Circle : Shape::Picture};
}

QImage circleCrop(const QImage& image) {
  const int side = std::min(image.width(), image.height());
  QImage out(side, side, QImage::Format_ARGB32_Premultiplied);
  // A new QImage has uninitialised pixels, and those outside the circle are never painted.
  out.fill(Qt::transparent);
  if (side == 0) {
    return out;
  }
  QPainter painter(&out);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  QPainterPath circle;
  circle.addEllipse(QRectF(0, 0, side, side));
  painter.setClipPath(circle);
  // A 300 by 200 image gives side 200 and a source rectangle starting at (50, 0), so 50 columns
  // are lost on each side.
  painter.drawImage(QPoint(0, 0), image, QRect((image.width() - side) / 2, (image.height() - side) / 2, side, side));
  return out;
}

std::expected<QImage, QString> decode(const QByteArray& data, int maxDecodedMegabytes) {
  return screened_image::decode(data, {.maxMegabytes = maxDecodedMegabytes});
}

std::expected<QImage, QString> load(const QUrl& url, const Limits& limits, const Screen& screen, std::stop_token stop) {
  if (!url.isValid() || !isWebUrl(url)) {
    return std::unexpected(QStringLiteral("only http and https pictures are loaded"));
  }
  base::http::ScreenedOptions options;
  options.timeout = limits.timeout;
  options.max_redirects = limits.maxRedirects;
  options.max_bytes = limits.maxBytes;
  // An empty function would mean no screen to call, so the standard one is put in its place.
  options.screen = screen ? screen : base::http::AddressScreen(base::http::address_refusal);
  auto body = screened_image::fetchBody(url, options, std::move(stop));
  if (!body) {
    return std::unexpected(body.error());
  }
  return decode(*body, limits.maxDecodedMegabytes);
}

}  // namespace kivo::remote_image

namespace kivo {

RemoteImageResponse::RemoteImageResponse(std::stop_token providerStop) : providerStop_(std::move(providerStop)) {}

QQuickTextureFactory* RemoteImageResponse::textureFactory() const {
  std::lock_guard lock(mutex_);
  return QQuickTextureFactory::textureFactoryForImage(image_);
}

QString RemoteImageResponse::errorString() const {
  std::lock_guard lock(mutex_);
  return error_;
}

// Only asks for a stop: the worker still reaches finish, so `finished` is sent for a cancelled
// request too.
void RemoteImageResponse::cancel() { stop_.request_stop(); }

bool RemoteImageResponse::hasFinished() const {
  std::lock_guard lock(mutex_);
  return finished_;
}

void RemoteImageResponse::release() {
  std::lock_guard lock(mutex_);
  released_ = true;
  if (signalled_) {
    deleteLater();
  }
}

void RemoteImageResponse::run(const remote_image::ImageRequest& request, const remote_image::Limits& limits,
                              const remote_image::Screen& screen) {
  // Either the engine cancelling this request or the provider going away ends the fetch.
  std::stop_source combined;
  // A stop callback runs at once if the stop was already requested, so a request cancelled while
  // still queued starts with a stopped token.
  std::stop_callback fromResponse(stop_.get_token(), [&] { combined.request_stop(); });
  std::stop_callback fromProvider(providerStop_, [&] { combined.request_stop(); });
  auto result = remote_image::load(request.url, limits, screen, combined.get_token());
  if (result && request.shape == remote_image::Shape::Circle) {
    result = remote_image::circleCrop(*result);
  }
  if (result) {
    finish(std::move(*result), {});
  } else {
    // Qt takes an empty error string as success, so a failure needs some text.
    finish({}, result.error().isEmpty() ? QStringLiteral("failed") : result.error());
  }
}

// Stores the result under the lock but emits without it: a directly connected slot may call
// textureFactory or errorString, which take the same non-recursive mutex and would deadlock.
void RemoteImageResponse::finish(QImage image, QString error) {
  {
    std::lock_guard lock(mutex_);
    image_ = std::move(image);
    error_ = std::move(error);
    finished_ = true;
  }
  emit finished();
  // Whoever is last, this worker or a caller that released the response, deletes it; the engine
  // deletes the responses it asked for itself.
  std::lock_guard lock(mutex_);
  signalled_ = true;
  if (released_) {
    deleteLater();
  }
}

// Each load blocks its thread, so at most four pictures load at once and the rest wait in the
// queue.
RemoteImageProvider::RemoteImageProvider() { pool_.setMaxThreadCount(4); }

RemoteImageProvider::~RemoteImageProvider() {
  // The stop has to come before the wait, which otherwise lasts until running and queued loads end
  // by themselves.
  stop_.request_stop();
  pool_.waitForDone();
}

RemoteImageResponse* RemoteImageProvider::requestImageResponse(const QString& id, const QSize&) {
  auto* response = new RemoteImageResponse(stop_.get_token());
  const auto request = remote_image::requestFromId(id);
  if (!request) {
    // The response comes back already finished, so a direct caller must check hasFinished and not
    // just wait for the signal.
    response->finish({}, QStringLiteral("not an image address"));
    return response;
  }
  remote_image::Screen screen;
  {
    std::lock_guard lock(mutex_);
    screen = screen_;
  }
  // The worker gets its own copies of the request and screen but a bare pointer to the response,
  // which must stay alive until `finished` is sent.
  pool_.start([response, request = *request, screen] { response->run(request, remote_image::Limits{}, screen); });
  return response;
}

// Affects later requests only, since queued ones hold their own copy.
void RemoteImageProvider::setScreenForTesting(remote_image::Screen screen) {
  std::lock_guard lock(mutex_);
  screen_ = std::move(screen);
}

}  // namespace kivo
