// Registry icons fetched through the screened fetch from FakeBackend: an image, a missing one, a
// body that is no image, one over the size limit and a redirect to a file; and the same host
// refused to the prefetch and to a card's icon alike unless the test setting admits it.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QSignalSpy>

#include "Services/RegistryIcons/RegistryIconCache.h"
#include "Services/RegistryIcons/RegistryIconImage.h"
#include "event_wait.hpp"
#include "testing/fake_backend.hpp"

namespace {

using kivo::RegistryIconCache;

std::string iconPng() {
  QImage image(QSize(24, 12), QImage::Format_ARGB32);
  image.fill(Qt::blue);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes.toStdString();
}

struct IconHost {
  testing_support::FakeBackend host;
  QString base;
  IconHost() {
    host.answer("/ok.png", {200, iconPng(), "image/png", {}});
    host.answer("/missing.png", {404, "no", "text/plain", {}});
    host.answer("/text.png", {200, "<html>not an icon</html>", "text/html", {}});
    // A real image header in front of 5 MiB: refused by size before any decoding.
    host.answer("/huge.png", {200, iconPng() + std::string(5 << 20, '\0'), "image/png", {}});
    host.answer("/to-file.png", {302, "", "text/plain", {{"Location", "file:///etc/passwd"}}});
    base = QString::fromStdString(host.base_url());
  }
};

class RegistryIconFetch : public ::testing::Test {
 protected:
  void TearDown() override { RegistryIconCache::setAdmitLocalPeersForTesting(false); }
};

TEST_F(RegistryIconFetch, OnlyASmallRealImageIsKept) {
  IconHost icons;
  RegistryIconCache::setAdmitLocalPeersForTesting(true);
  RegistryIconCache cache(nullptr);
  QSignalSpy fetched(&cache, &RegistryIconCache::fetched);
  const QStringList paths{"/ok.png", "/missing.png", "/text.png", "/huge.png", "/to-file.png"};
  QStringList urls;
  for (const QString& path : paths) urls << icons.base + path;
  cache.prefetch(urls);
  ASSERT_TRUE(kivo_test::waitFor([&] { return fetched.size() == paths.size(); }, 60000));
  std::map<QString, bool> stored;
  for (const auto& signal : fetched) stored[signal.at(0).toUrl().path()] = signal.at(1).toBool();
  EXPECT_EQ(stored, (std::map<QString, bool>{{"/ok.png", true}, {"/missing.png", false}, {"/text.png", false},
                                             {"/huge.png", false}, {"/to-file.png", false}}));
  EXPECT_EQ(cache.image(QUrl(icons.base + "/ok.png")).size(), QSize(24, 12));
  for (const QString& path : paths) EXPECT_EQ(icons.host.requests_to(path.toStdString()).size(), 1u) << path.toStdString();
}

TEST_F(RegistryIconFetch, TheLocalHostIsRefusedToPrefetchAndCardAlike) {
  IconHost icons;
  const QUrl ok(icons.base + "/ok.png");

  RegistryIconCache prefetch(nullptr);
  QSignalSpy fetched(&prefetch, &RegistryIconCache::fetched);
  prefetch.prefetch({ok.toString()});
  ASSERT_TRUE(kivo_test::waitFor([&] { return fetched.size() == 1; }, 60000));
  EXPECT_FALSE(fetched[0].at(1).toBool());

  // A card's icon asks the shared cache.
  QSignalSpy shared(RegistryIconCache::shared(), &RegistryIconCache::fetched);
  kivo::RegistryIconImage refused;
  refused.setUrl(ok.toString());
  ASSERT_TRUE(kivo_test::waitFor([&] { return shared.size() == 1; }, 60000));
  EXPECT_FALSE(refused.ready());
  EXPECT_EQ(icons.host.requests_to("/ok.png").size(), 0u);

  // Admitted, the same card icon loads (nothing was kept of the refusal).
  RegistryIconCache::setAdmitLocalPeersForTesting(true);
  kivo::RegistryIconImage admitted;
  admitted.setUrl(ok.toString());
  ASSERT_TRUE(kivo_test::waitFor([&] { return admitted.ready(); }, 60000));
  EXPECT_EQ(icons.host.requests_to("/ok.png").size(), 1u);
  // An address with white space around it is no address: nothing is fetched.
  kivo::RegistryIconImage spaced;
  spaced.setUrl(" " + ok.toString());
  EXPECT_FALSE(spaced.ready());
  EXPECT_EQ(icons.host.requests_to("/ok.png").size(), 1u);
}

}  // namespace
