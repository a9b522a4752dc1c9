#pragma once
// The remote image loader of the move blocks: an asynchronous image provider for QML ("image://
// remoteimage/<encoded URL>") that fetches web pictures (an image block's picture, a person's
// avatar) off the GUI thread through base's screened fetch and decodes them under a size limit.
//
// Only http and https are fetched; every connection, each redirect's too, passes an address
// screen that refuses loopback, link-local and private addresses, and the proxy variables of the
// environment are not used. Any refusal or limit (redirects, bytes, time, decoded size) is a
// failed load; the view then shows its failure or placeholder.
#include <QByteArray>
#include <QImage>
#include <QQuickAsyncImageProvider>
#include <QString>
#include <QThreadPool>
#include <QUrl>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include "base/screened_fetch.hpp"

namespace kivo::remote_image {

// Asked about every address a fetch is about to connect to; a text refuses it. An empty screen
// here stands for the standard one (never for "admit everything").
using Screen = base::http::AddressScreen;

struct Limits {
  int maxRedirects = 5;
  uint64_t maxBytes = 20ull << 20;
  std::chrono::milliseconds timeout{30'000};
  // The most memory a decoded picture may take, checked against its declared size before decoding.
  int maxDecodedMegabytes = 64;
};

// The provider's name in image sources.
QString providerId();
// Whether the loader fetches this URL at all: the scheme is http or https.
bool isWebUrl(const QUrl& url);
// How a picture is delivered: as it is, or cropped to its centred square and cut to a circle (an
// avatar; Qt Quick's software renderer has no clipping to a circle of its own).
enum class Shape { Picture, Circle };
// The image source that loads `url` through the provider, and back.
QString sourceFor(const QUrl& url, Shape shape = Shape::Picture);
struct ImageRequest {
  QUrl url;
  Shape shape = Shape::Picture;
};
std::optional<ImageRequest> requestFromId(const QString& id);

// The centred square of `image` with everything outside its inscribed circle transparent.
QImage circleCrop(const QImage& image);

// Decodes a fetched body; fails for data that is no picture, or one larger than the limit.
std::expected<QImage, QString> decode(const QByteArray& data, int maxDecodedMegabytes);

// Fetches and decodes one picture, blocking (run it off the GUI thread). `screen` empty means the
// standard screen; a URL that is no http(s) one fails without any connection, and an answer other
// than 2xx is a failure.
std::expected<QImage, QString> load(const QUrl& url, const Limits& limits, const Screen& screen,
                                    std::stop_token stop = {});

}  // namespace kivo::remote_image

namespace kivo {

// One request: a worker of the provider fills the result and then reports `finished` (which Qt
// allows from any thread). The engine keeps a response until it has finished, a cancelled one
// included.
class RemoteImageResponse : public QQuickImageResponse {
 public:
  explicit RemoteImageResponse(std::stop_token providerStop);

  QQuickTextureFactory* textureFactory() const override;
  QString errorString() const override;
  void cancel() override;
  // Whether the result is in (`finished` may have been sent before anyone connected to it).
  bool hasFinished() const;
  // For a caller that asked the provider directly (not the engine): it no longer needs the
  // response, which then deletes itself as soon as sending `finished` is over.
  void release();

  void run(const remote_image::ImageRequest& request, const remote_image::Limits& limits,
           const remote_image::Screen& screen);
  void finish(QImage image, QString error);

 private:
  mutable std::mutex mutex_;
  QImage image_;
  QString error_;
  bool finished_ = false;
  bool signalled_ = false;
  bool released_ = false;
  std::stop_source stop_;
  std::stop_token providerStop_;
};

class RemoteImageProvider : public QQuickAsyncImageProvider {
 public:
  RemoteImageProvider();
  ~RemoteImageProvider() override;

  RemoteImageResponse* requestImageResponse(const QString& id, const QSize& requestedSize) override;

  // Tests only: replaces the standard address screen (e.g. to let a loopback test server through).
  // Never set by the application.
  void setScreenForTesting(remote_image::Screen screen);

 private:
  mutable std::mutex mutex_;
  remote_image::Screen screen_;
  std::stop_source stop_;
  QThreadPool pool_;
};

}  // namespace kivo
