/*
 * Takes an icon address to a decoded image in memory. Single requests and the two bulk paths all
 * end in request, which hands the fetch and the decoding to a worker and then stores the result
 * and emits fetched. The image cache and the set of running addresses have no lock, so they must
 * be touched on the cache's own thread only.
 */
#include "Services/RegistryIcons/RegistryIconCache.h"

#include <QCoreApplication>
#include <QThreadPool>
#include <arpa/inet.h>
#include <netinet/in.h>

#include <atomic>

#include "Environment/PoolTask.h"
#include "Services/Glue/Core/Registry.h"
#include "Services/RemoteImages/ScreenedImage.h"

namespace kivo {

namespace {

// Atomic because the fetch reads it on a worker thread while a test may set it from another.
std::atomic<bool> admitLocalPeers{false};
constexpr int kMaxSide = 256;

std::optional<QByteArray> screenedIconFetch(const QUrl& url);

}  // namespace

RegistryIconCache::RegistryIconCache(QObject* parent, Fetch fetch)
    : QObject(parent), fetch_(fetch ? std::move(fetch) : Fetch(screenedIconFetch)) {
  // Costs are decoded bytes: at most 64 MiB of icons stay.
  images_.setMaxCost(64 << 20);
}

RegistryIconCache* RegistryIconCache::shared() {
  // Parented to the application object, so the first call must come after that object exists.
  static RegistryIconCache* cache = new RegistryIconCache(QCoreApplication::instance());
  return cache;
}

QUrl RegistryIconCache::iconAddress(const QString& text) {
  if (text.isEmpty()) return {};
  const QUrl url(text, QUrl::StrictMode);
  const QString scheme = url.scheme().toLower();
  if (!url.isValid() || url.host().isEmpty() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
    return {};
  return url;
}

void RegistryIconCache::setAdmitLocalPeersForTesting(bool admit) { admitLocalPeers = admit; }

QImage RegistryIconCache::image(const QUrl& url) const {
  const QImage* found = images_.object(url);
  // Handed out by value, since a later insert may evict and delete the stored object.
  return found ? *found : QImage();
}

QImage RegistryIconCache::decodeIcon(const QByteArray& body) {
  // For example, a declared 4000 x 2000 picture needs 32,000,000 bytes, passes the 32 MiB limit
  // and comes out as 256 x 128; 3000 x 3000 needs 36,000,000 and is refused.
  auto image = screened_image::decode(body, {.maxMegabytes = kDecodeLimitMiB, .maxSide = kMaxSide, .autoTransform = true});
  return image ? std::move(*image) : QImage();
}

void RegistryIconCache::request(const QUrl& url) {
  // An address that iconAddress rejected arrives here empty and ends without a fetched signal. A
  // running address needs no second fetch, as its one signal reaches every listener.
  if (url.isEmpty() || inFlight_.contains(url) || isCached(url)) return;
  inFlight_.insert(url);
  runOffThread<QImage>(
      this,
      [fetch = fetch_, url] {
        const auto body = fetch(url);
        // A failed fetch, an oversized body and undecodable data all become a null image, so they
        // share one way out.
        return body && body->size() <= kMaxBodyBytes ? decodeIcon(*body) : QImage();
      },
      [this, url](QImage image) {
        // Removed after a failure too; otherwise the address could never be requested again.
        inFlight_.remove(url);
        const bool stored = !image.isNull();
        if (stored) {
          // A 256 x 256 icon at 4 bytes a pixel costs 262,144, so 256 of them fill the cache. The
          // 16 MiB cap keeps the cost within int and below the cache's maximum, above which QCache
          // would delete the image at once.
          const int cost = int(std::min<qsizetype>(image.sizeInBytes(), 1 << 24));
          images_.insert(url, new QImage(std::move(image)), cost);
        }
        emit fetched(url, stored);
      });
}

void RegistryIconCache::prefetch(const QStringList& urls) {
  QSet<QString> seen;
  for (const QString& raw : urls) {
    const QString text = raw.trimmed();
    if (text.isEmpty() || seen.contains(text)) continue;
    seen.insert(text);
    request(iconAddress(text));
  }
}

void RegistryIconCache::warmInstalledRegistryIconCache() {
  // Taken before the task starts, so the cache is made on the caller's thread and not on a pool
  // thread.
  RegistryIconCache* cache = shared();
  QThreadPool::globalInstance()->start([cache] {
    QStringList urls;
    for (const std::string& url : GlueService::installedRegistryIconURLs()) urls.push_back(QString::fromStdString(url));
    // Queued back to the cache's thread, because prefetch reaches the unlocked containers.
    QMetaObject::invokeMethod(cache, [cache, urls] { cache->prefetch(urls); }, Qt::QueuedConnection);
  });
}

namespace {

bool isLoopback(const sockaddr* address, size_t length) {
  if (address->sa_family == AF_INET && length >= sizeof(sockaddr_in))
    return (ntohl(reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr) >> 24) == 127;
  if (address->sa_family == AF_INET6 && length >= sizeof(sockaddr_in6))
    return IN6_IS_ADDR_LOOPBACK(&reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr);
  return false;
}

std::optional<QByteArray> screenedIconFetch(const QUrl& url) {
  base::http::ScreenedOptions options;
  options.timeout = base::http::Millis(20'000);
  options.max_redirects = 3;
  options.max_bytes = RegistryIconCache::kMaxBodyBytes;
  // The tests' own server is on the loopback address; every other non-public peer stays refused.
  if (admitLocalPeers)
    options.screen = [](const sockaddr* address, size_t length) -> std::optional<std::string> {
      if (isLoopback(address, length)) return std::nullopt;
      return base::http::address_refusal(address, length);
    };
  auto body = screened_image::fetchBody(url, options);
  if (!body) return std::nullopt;
  return std::move(*body);
}

}  // namespace

}  // namespace kivo
