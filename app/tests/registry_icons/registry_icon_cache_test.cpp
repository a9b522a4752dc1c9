// The shared registry icon cache: only http(s) addresses, each fetched once at a time, trimmed and
// repeated texts folded, only decoded images stored, cached ones not fetched again, failures
// fetched again on the next request.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QSignalSpy>
#include <mutex>

#include "Services/RegistryIcons/RegistryIconCache.h"

namespace {

using kivo::RegistryIconCache;

QByteArray pngOf(QSize size) {
  QImage image(size, QImage::Format_ARGB32);
  image.fill(Qt::red);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

TEST(RegistryIconCache, StoresOnlyDecodedIconsOnce) {
  std::mutex mutex;
  std::map<QString, int> asked;
  const std::map<QString, std::optional<QByteArray>> bodies{
      {"/a.png", pngOf({16, 16})}, {"/gone.png", std::nullopt}, {"/text.png", QByteArray("not an image")},
      {"/wide.png", pngOf({1024, 512})}};
  RegistryIconCache cache(nullptr, [&](const QUrl& url) -> std::optional<QByteArray> {
    std::lock_guard lock(mutex);
    ++asked[url.path()];
    return bodies.at(url.path());
  });
  QSignalSpy fetched(&cache, &RegistryIconCache::fetched);
  const QString base = "https://icons.example";
  cache.prefetch({" " + base + "/a.png\n", base + "/a.png", base + "/gone.png", base + "/text.png", base + "/wide.png",
                  "ftp://x/y.png", "file:///etc/passwd", "not a url", "", "   "});
  while (fetched.size() < 4) ASSERT_TRUE(fetched.wait(30000)) << "fetches did not end";

  std::map<QString, bool> stored;
  for (const auto& signal : fetched) stored[signal.at(0).toUrl().path()] = signal.at(1).toBool();
  EXPECT_EQ(stored, (std::map<QString, bool>{{"/a.png", true}, {"/gone.png", false}, {"/text.png", false}, {"/wide.png", true}}));
  EXPECT_EQ(asked["/a.png"], 1);
  EXPECT_TRUE(cache.isCached(QUrl(base + "/a.png")));
  EXPECT_FALSE(cache.isCached(QUrl(base + "/gone.png")));
  // Kept small: a large icon is scaled down to 256 px on its longer side.
  EXPECT_EQ(cache.image(QUrl(base + "/wide.png")).size(), QSize(256, 128));

  // Cached: not fetched again. Not stored: fetched again.
  cache.prefetch({base + "/a.png", base + "/gone.png"});
  ASSERT_TRUE(fetched.wait(30000));
  EXPECT_EQ(asked["/a.png"], 1);
  EXPECT_EQ(asked["/gone.png"], 2);
}

TEST(RegistryIconCache, IconAddressesAreTakenAsGiven) {
  struct Case {
    const char* text;
    bool accepted;
  };
  for (const Case& c : {Case{"https://icons.example/a.png", true}, Case{"HTTP://icons.example/a.png", true},
                        Case{" https://icons.example/a.png", false}, Case{"file:///etc/passwd", false},
                        Case{"data:image/png;base64,AAAA", false}, Case{"https:///nohost", false}, Case{"", false}})
    EXPECT_EQ(!RegistryIconCache::iconAddress(c.text).isEmpty(), c.accepted) << c.text;
}

}  // namespace
