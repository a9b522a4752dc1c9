// What the media and reference blocks compute from their fields: which references are loaded from
// the web, initials, graph node styles, and the loader's image sources and decoding.
#include <gtest/gtest.h>

#include <QImage>
#include <type_traits>

#include "Moves/Blocks/MediaBlocks.h"
#include "Moves/Blocks/RemoteImage.h"
#include "encoded_image.hpp"

namespace kivo::blocks {
namespace {

// Made by the engine through create(), which installs the loader: it must not be default-constructible,
// or Qt would make its own instance and skip create().
static_assert(!std::is_default_constructible_v<MediaBlocks>);

TEST(MediaBlocks, InitialsTable) {
  struct Case {
    QString name;
    QString initials;
  };
  const Case cases[] = {
      {"Ada Lovelace", "AL"},
      {"ada", "AD"},
      {"x", "X"},
      {"Mary Jane Watson", "MJ"},
      {"   ", "?"},
      {"", "?"},
      {"  grace   hopper ", "GH"},
      // Waving hand with a medium skin tone: one character of four code units.
      {QString::fromUtf8("\xF0\x9F\x91\x8B\xF0\x9F\x8F\xBD Ada"), QString::fromUtf8("\xF0\x9F\x91\x8B\xF0\x9F\x8F\xBD") + "A"},
      {QString::fromUtf8("\xF0\x9F\x91\x8B\xF0\x9F\x8F\xBD"), QString::fromUtf8("\xF0\x9F\x91\x8B\xF0\x9F\x8F\xBD")},
      // "e" with a combining acute accent stays one character with its mark.
      {QString::fromUtf8("e\xCC\x81mile"), QString::fromUtf8("E\xCC\x81M")},
      {QString::fromUtf8("e\xCC\x81 zola"), QString::fromUtf8("E\xCC\x81Z")},
      // Only U+0020 separates words.
      {QString::fromUtf8("ada\tlovelace"), "AD"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(personInitials(c.name), c.initials) << c.name.toStdString();
  }
}

TEST(MediaBlocks, NodeStylesAndDisplayTypes) {
  struct Case {
    QString type;
    QString icon;
    QString color;
    QString display;
  };
  const Case cases[] = {
      {"category", "folder", "info", "Category"},
      {"Action", "flag", "accent", "Action"},
      {"ACTION", "flag", "accent", "Action"},
      {"entity", "shippingbox", "success", "Entity"},
      {"event", "calendar", "accent", "Event"},
      {"condition", "line.3.horizontal.decrease.circle", "error", "Condition"},
      {"CONCEPT", "lightbulb", "textSecondary", "Concept"},
      {"entry", "doc.text", "textTertiary", "Entry"},
      {"project", "circle", "textSecondary", "Project"},
      {"life GOAL", "circle", "textSecondary", "Life Goal"},
      {"", "circle", "textSecondary", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(nodeStyle(c.type), (NodeStyle{c.icon, c.color})) << c.type.toStdString();
    EXPECT_EQ(nodeDisplayType(c.type), c.display) << c.type.toStdString();
  }
}

TEST(MediaBlocks, WhichReferencesAreLoadedFromTheWeb) {
  struct Case {
    QString text;
    bool image;   // an image block's ref
    bool avatar;  // a person's avatar
  };
  const Case cases[] = {
      {"https://example.com/a.png", true, true},
      {"http://example.com/a.png", true, true},
      {"kivo://content/3f2a9c.png", false, false},
      {"/Users/ada/pictures/a.png", false, false},
      {"HTTPS://example.com/a.png", false, true},  // the image block compares its prefix exactly
      {" https://example.com/a.png", false, false},
      {"https://exa mple.com/a.png", false, false},
      {"file:///dev/zero", false, false},
      {"ftp://example.com/a.png", false, false},
      {"data:image/png;base64,AAAA", false, false},
      {"", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(webImageUrl(c.text).has_value(), c.image) << c.text.toStdString();
    EXPECT_EQ(avatarUrl(c.text).has_value(), c.avatar) << c.text.toStdString();
  }
}

TEST(RemoteImageSource, RoundTripsEveryUrlAndShape) {
  for (const auto shape : {remote_image::Shape::Picture, remote_image::Shape::Circle}) {
    for (const char* text : {"https://example.com/a%20b.png?x=1&y=/2#f", "http://[::1]:8080/%E2%82%AC.png"}) {
      const QUrl url(QString::fromLatin1(text), QUrl::StrictMode);
      const QString source = remote_image::sourceFor(url, shape);
      ASSERT_TRUE(source.startsWith("image://remoteimage/")) << source.toStdString();
      const auto back = remote_image::requestFromId(source.mid(QStringLiteral("image://remoteimage/").size()));
      ASSERT_TRUE(back) << source.toStdString();
      EXPECT_EQ(back->url, url);
      EXPECT_EQ(back->shape, shape);
    }
  }
  for (const char* id : {"", "picture", "square/aHR0cHM6Ly9h", "picture/!!!"}) {
    EXPECT_FALSE(remote_image::requestFromId(QString::fromLatin1(id))) << id;
  }
}

TEST(RemoteImageDecode, PicturesDecodeAndTheRestFails) {
  QImage red(6, 4, QImage::Format_RGB32);
  red.fill(Qt::red);
  const auto png = remote_image::decode(media_test::encodedImage(red), 64);
  ASSERT_TRUE(png) << png.error().toStdString();
  EXPECT_EQ(png->size(), QSize(6, 4));
  EXPECT_EQ(png->pixelColor(2, 2), QColor(Qt::red));

  EXPECT_FALSE(remote_image::decode("<html>not a picture</html>", 64));
  EXPECT_FALSE(remote_image::decode({}, 64));
  // A few bytes that declare 20000 x 20000 pixels (1.6 GB decoded) fail before any pixel is read.
  const auto huge = remote_image::decode("P6\n20000 20000\n255\n\x01\x02\x03", 64);
  ASSERT_FALSE(huge);
  EXPECT_TRUE(huge.error().contains("too large")) << huge.error().toStdString();
}

TEST(RemoteImageDecode, CircleCropKeepsTheCentredSquare) {
  QImage wide(30, 10, QImage::Format_RGB32);
  wide.fill(Qt::blue);
  for (int y = 0; y < 10; ++y) {
    for (int x = 10; x < 20; ++x) {
      wide.setPixelColor(x, y, Qt::green);
    }
  }
  const QImage avatar = remote_image::circleCrop(wide);
  EXPECT_EQ(avatar.size(), QSize(10, 10));
  EXPECT_EQ(avatar.pixelColor(5, 5), QColor(Qt::green));
  EXPECT_EQ(avatar.pixelColor(0, 0).alpha(), 0);
  EXPECT_EQ(avatar.pixelColor(9, 9).alpha(), 0);
}

}  // namespace
}  // namespace kivo::blocks
