#include "Services/RegistryIcons/RegistryIconCache.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStandardPaths>
#include <QThreadPool>

#include "Services/Glue/Core/Registry.h"

namespace kivo {

namespace {

QNetworkDiskCache* makeCache(const QString& directory, QObject* parent) {
  auto* cache = new QNetworkDiskCache(parent);
  cache->setCacheDirectory(directory);
  return cache;
}

bool fetchable(const QUrl& url) {
  return url.isValid() && !url.host().isEmpty() && (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"));
}

}  // namespace

RegistryIconCache::RegistryIconCache(const QString& directory, QObject* parent)
    : QObject(parent),
      directory_(directory.isEmpty() ? defaultDirectory() : directory),
      network_(new QNetworkAccessManager(this)),
      cache_(makeCache(directory_, network_)) {
  network_->setCache(cache_);
}

QString RegistryIconCache::defaultDirectory() {
  return QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QStringLiteral("/registry-icons");
}

RegistryIconCache* RegistryIconCache::shared() {
  static RegistryIconCache* cache = new RegistryIconCache({}, QCoreApplication::instance());
  return cache;
}

bool RegistryIconCache::isCached(const QUrl& url) const { return cache_->metaData(url).isValid(); }

void RegistryIconCache::prefetch(const QStringList& urls) {
  QSet<QString> seen;
  for (const QString& raw : urls) {
    const QString text = raw.trimmed();
    if (text.isEmpty() || seen.contains(text)) continue;
    seen.insert(text);
    const QUrl url(text, QUrl::StrictMode);
    if (!fetchable(url) || inFlight_.contains(url) || isCached(url)) continue;
    inFlight_.insert(url);
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::PreferCache);
    // Stored below, and only for a 2xx answer; the access manager would also keep some others.
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setTransferTimeout(20000);
    // A redirect answer is not an icon: it is neither followed nor stored.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    QNetworkReply* reply = network_->get(request);
    connect(reply, &QNetworkReply::finished, this, [this, reply, url] {
      reply->deleteLater();
      inFlight_.remove(url);
      const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
      const QByteArray body = reply->readAll();
      bool stored = false;
      if (reply->error() == QNetworkReply::NoError && status >= 200 && status < 300) {
        QNetworkCacheMetaData meta;
        meta.setUrl(url);
        meta.setRawHeaders(reply->rawHeaderPairs());
        meta.setSaveToDisk(true);
        meta.setAttributes({{QNetworkRequest::HttpStatusCodeAttribute, status}});
        meta.setLastModified(QDateTime::currentDateTimeUtc());
        // Fresh for a week, so views read it without asking the host again.
        meta.setExpirationDate(QDateTime::currentDateTimeUtc().addDays(7));
        if (QIODevice* device = cache_->prepare(meta)) {
          device->write(body);
          cache_->insert(device);
          stored = true;
        }
      }
      emit fetched(url, stored);
    });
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

QNetworkAccessManager* RegistryIconNetworkFactory::create(QObject* parent) {
  auto* network = new QNetworkAccessManager(parent);
  network->setCache(makeCache(directory_, network));
  return network;
}

}  // namespace kivo
