// Registry icons prefetched from a loopback host: only http(s), each once, only 2xx answers stored,
// cached ones not fetched again, and the QML engine's network access reading the same cache.
#include <gtest/gtest.h>

#include <QNetworkReply>
#include <QSignalSpy>
#include <QTemporaryDir>

#include "Services/RegistryIcons/RegistryIconCache.h"
#include "testing/fake_backend.hpp"

namespace {

using kivo::RegistryIconCache;

TEST(RegistryIconCache, StoresOnlySuccessfulHttpAnswersOnce) {
  QTemporaryDir dir;
  testing_support::FakeBackend host;
  host.answer("/a.png", {200, "PNGDATA", "image/png", {}});
  host.answer("/gone.png", {404, "no", "text/plain", {}});
  host.answer("/moved.png", {301, "", "text/plain", {{"Location", "/a.png"}}});
  const QString base = QString::fromStdString(host.base_url());

  RegistryIconCache cache(dir.path());
  QSignalSpy fetched(&cache, &RegistryIconCache::fetched);
  cache.prefetch({" " + base + "/a.png\n", base + "/a.png", base + "/gone.png", base + "/moved.png", "ftp://x/y.png",
                  "file:///etc/passwd", "not a url", "", "   "});
  while (fetched.size() < 3) ASSERT_TRUE(fetched.wait(30000)) << "downloads did not end";

  std::map<QString, bool> stored;
  for (const auto& signal : fetched) stored[signal.at(0).toUrl().path()] = signal.at(1).toBool();
  EXPECT_EQ(stored, (std::map<QString, bool>{{"/a.png", true}, {"/gone.png", false}, {"/moved.png", false}}));
  EXPECT_EQ(host.requests_to("/a.png").size(), 1u);
  EXPECT_TRUE(cache.isCached(QUrl(base + "/a.png")));
  EXPECT_FALSE(cache.isCached(QUrl(base + "/gone.png")));

  // Cached: not fetched again. Not stored: fetched again.
  cache.prefetch({base + "/a.png", base + "/gone.png"});
  ASSERT_TRUE(fetched.wait(30000));
  EXPECT_EQ(host.requests_to("/a.png").size(), 1u);
  EXPECT_EQ(host.requests_to("/gone.png").size(), 2u);

  // The QML engine's access reads the same folder: the icon comes from disk.
  kivo::RegistryIconNetworkFactory factory(dir.path());
  QObject owner;
  QNetworkAccessManager* network = factory.create(&owner);
  QNetworkRequest request(QUrl(base + "/a.png"));
  request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::PreferCache);
  QNetworkReply* reply = network->get(request);
  QSignalSpy done(reply, &QNetworkReply::finished);
  ASSERT_TRUE(done.wait(30000));
  EXPECT_EQ(reply->readAll(), QByteArray("PNGDATA"));
  EXPECT_TRUE(reply->attribute(QNetworkRequest::SourceIsFromCacheAttribute).toBool());
  EXPECT_EQ(host.requests_to("/a.png").size(), 1u);
}

}  // namespace
