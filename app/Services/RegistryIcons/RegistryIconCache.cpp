#include "Services/RegistryIcons/RegistryIconCache.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QImageReader>
#include <QThreadPool>
#include <atomic>

#include "Environment/PoolTask.h"
#include "Services/Glue/Core/Registry.h"

namespace kivo {

namespace {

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
  return found ? *found : QImage();
}

QImage RegistryIconCache::decodeIcon(const QByteArray& body) {
  QBuffer buffer;
  buffer.setData(body);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  reader.setAllocationLimit(kDecodeLimitMiB);
  reader.setAutoTransform(true);
  const QSize size = reader.size();
  if (size.isValid() && (size.width() > kMaxSide || size.height() > kMaxSide))
    reader.setScaledSize(size.scaled(kMaxSide, kMaxSide, Qt::KeepAspectRatio));
  QImage image = reader.read();
  if (image.isNull()) return {};
  if (image.width() > kMaxSide || image.height() > kMaxSide)
    image = image.scaled(kMaxSide, kMaxSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  return image;
}

void RegistryIconCache::request(const QUrl& url) {
  if (url.isEmpty() || inFlight_.contains(url) || isCached(url)) return;
  inFlight_.insert(url);
  runOffThread<QImage>(
      this,
      [fetch = fetch_, url] {
        const auto body = fetch(url);
        return body && body->size() <= kMaxBodyBytes ? decodeIcon(*body) : QImage();
      },
      [this, url](QImage image) {
        inFlight_.remove(url);
        const bool stored = !image.isNull();
        if (stored) {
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
  RegistryIconCache* cache = shared();
  QThreadPool::globalInstance()->start([cache] {
    QStringList urls;
    for (const std::string& url : GlueService::installedRegistryIconURLs()) urls.push_back(QString::fromStdString(url));
    QMetaObject::invokeMethod(cache, [cache, urls] { cache->prefetch(urls); }, Qt::QueuedConnection);
  });
}

namespace {

std::optional<QByteArray> screenedIconFetch(const QUrl&) { return std::nullopt; }

}  // namespace

}  // namespace kivo
