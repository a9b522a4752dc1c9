// Avatars: resolution and decoding off the GUI thread with a cache by reference, failures as null
// images, the tinted silhouette, the filled square, and the level fraction.
#include "detail_support.hpp"

#include <QFile>
#include <QTemporaryDir>
#include <atomic>
#include <cmath>
#include <limits>

#include "Widgets/Roster/AgentDetail/AvatarImages.h"
#include "golden.hpp"

#include <QPainter>
#include <QSemaphore>

namespace detail_test {
namespace {

QImage wait(QFuture<QImage> f) {
  f.waitForFinished();
  return f.result();
}

// Three vertical bands, red, green and blue, with a transparent hole in the middle of the green.
QImage bands(int width, int height) {
  QImage image(width, height, QImage::Format_ARGB32);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const int band = x * 3 / width;
      image.setPixelColor(x, y, band == 0 ? Qt::red : band == 1 ? Qt::green : Qt::blue);
    }
  image.setPixelColor(width / 2, height / 2, Qt::transparent);
  return image;
}

struct Store {
  QTemporaryDir dir;
  std::atomic<int> resolved{0};
  std::map<QString, QString> files;

  QString write(const QString& name, const QByteArray& bytes) {
    QFile f(dir.filePath(name));
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    return f.fileName();
  }
  AvatarLoader::Resolve resolver() {
    return [this](const QString& ref) -> std::optional<QString> {
      ++resolved;
      auto it = files.find(ref);
      return it == files.end() ? std::nullopt : std::optional<QString>(it->second);
    };
  }
};

TEST(AvatarLoader, FailuresGiveNullAndNothingIsAskedForAnEmptyReference) {
  Store store;
  const QString png = store.dir.filePath("ok.png");
  ASSERT_TRUE(bands(30, 10).save(png));
  store.files["kivo://content/ok.png"] = png;
  store.files["kivo://content/text.png"] = store.write("text.png", "not an image at all");
  // A tiny file declaring a 100000 × 100000 image is refused before its pixels are allocated.
  store.files["kivo://content/huge.ppm"] = store.write("huge.ppm", "P6\n100000 100000\n255\n\x01\x02\x03");
  store.files["kivo://content/gone.png"] = store.dir.filePath("missing.png");
  AvatarLoader loader(store.resolver());

  EXPECT_TRUE(wait(loader.load("")).isNull());
  EXPECT_EQ(store.resolved, 0);
  struct Case {
    const char* ref;
    bool loads;
  };
  for (const Case c : {Case{"kivo://content/unknown.png", false}, Case{"kivo://content/text.png", false},
                       Case{"kivo://content/huge.ppm", false}, Case{"kivo://content/gone.png", false},
                       Case{"kivo://content/ok.png", true}}) {
    SCOPED_TRACE(c.ref);
    const QImage image = wait(loader.load(c.ref));
    EXPECT_EQ(!image.isNull(), c.loads);
  }
  EXPECT_EQ(store.resolved, 5);
  // A cached reference answers without resolving again; a failure is asked again next time.
  EXPECT_EQ(wait(loader.load("kivo://content/ok.png")).size(), QSize(30, 10));
  EXPECT_TRUE(loader.cached("kivo://content/ok.png"));
  EXPECT_FALSE(loader.cached("kivo://content/text.png"));
  wait(loader.load("kivo://content/text.png"));
  EXPECT_EQ(store.resolved, 6);
}

TEST(AvatarLoader, TheCacheIsBoundedByBytes) {
  Store store;
  for (const char* name : {"a", "b", "c"}) {
    const QString path = store.dir.filePath(QString(name) + ".png");
    ASSERT_TRUE(bands(64, 64).save(path));
    store.files[name] = path;
  }
  // Room for two 64 × 64 images of 4 bytes a pixel.
  AvatarLoader loader(store.resolver(), 2 * 64 * 64 * 4);
  for (const char* name : {"a", "b", "c"}) wait(loader.load(name));
  EXPECT_FALSE(loader.cached("a"));
  EXPECT_TRUE(loader.cached("b"));
  EXPECT_TRUE(loader.cached("c"));
}

TEST(AvatarLoader, LargePicturesAreDecodedWithTheirShorterSideBounded) {
  Store store;
  const struct {
    QSize file, decoded;
  } cases[] = {{{1000, 600}, {427, 256}}, {{600, 1000}, {256, 427}}, {{256, 900}, {256, 900}}, {{40, 30}, {40, 30}}};
  for (const auto& c : cases) {
    const QString path = store.dir.filePath(QStringLiteral("%1x%2.png").arg(c.file.width()).arg(c.file.height()));
    ASSERT_TRUE(bands(c.file.width(), c.file.height()).save(path));
    EXPECT_EQ(avatar::decodeFile(path).size(), c.decoded) << path.toStdString();
  }
}

TEST(AvatarDrawing, ATintedImageHasOnlyAccentPixels) {
  const QColor accent(200, 40, 120);
  const QImage tinted = avatar::tinted(bands(30, 10), accent);
  int opaque = 0;
  for (int y = 0; y < tinted.height(); ++y)
    for (int x = 0; x < tinted.width(); ++x) {
      const QColor c = tinted.pixelColor(x, y);
      if (c.alpha() == 0) continue;
      ++opaque;
      EXPECT_EQ(c.rgb(), accent.rgb()) << x << "," << y;
    }
  EXPECT_EQ(opaque, 30 * 10 - 1);
  EXPECT_EQ(tinted.pixelColor(15, 5).alpha(), 0);
}

TEST(AvatarDrawing, ANonSquareImageFillsItsSquareCropped) {
  struct Case {
    QSize source;
    QColor left, right;
  };
  // Wide: the middle band fills the square; tall: all three bands stay, cut top and bottom.
  for (const Case c : {Case{{300, 100}, Qt::green, Qt::green}, Case{{90, 300}, Qt::red, Qt::blue}}) {
    const QImage square = avatar::filledSquare(bands(c.source.width(), c.source.height()), 48);
    ASSERT_EQ(square.size(), QSize(48, 48));
    EXPECT_EQ(square.pixelColor(2, 2).rgb(), c.left.rgb());
    EXPECT_EQ(square.pixelColor(45, 45).rgb(), c.right.rgb());
  }
}

// Left to right: a wide image filled and cropped, a tall one, the wide one tinted, and the
// placeholder glyph fitted, on the dark background.
TEST(AvatarDrawing, ComposedAvatarsLookRight) {
  const int side = 64;
  const QColor accent(0x3d, 0xa5, 0xff);
  QImage strip(side * 4 + 5 * 8, side + 16, QImage::Format_ARGB32);
  strip.fill(QColor(0x0b, 0x0d, 0x12));
  QPainter painter(&strip);
  const QImage drawn[] = {AgentAvatarImage::compose(bands(300, 100), side, accent, false),
                          AgentAvatarImage::compose(bands(90, 300), side, accent, false),
                          AgentAvatarImage::compose(bands(300, 100), side, accent, true),
                          AgentAvatarImage::compose(QImage(), side, accent, false)};
  for (int i = 0; i < 4; ++i) painter.drawImage(8 + i * (side + 8), 8, drawn[i]);
  painter.end();
  // The glyph is fitted, never cropped: nothing drawn on the square's outermost rows and columns.
  const QImage glyph = drawn[3].convertToFormat(QImage::Format_ARGB32);
  for (int k = 0; k < side; ++k)
    for (const QPoint p : {QPoint(k, 0), QPoint(k, side - 1), QPoint(0, k), QPoint(side - 1, k)})
      EXPECT_EQ(glyph.pixelColor(p).alpha(), 0) << p.x() << "," << p.y();
  EXPECT_EQ(kivo::testing::compare_with_golden(strip, QString(KIVO_SOURCE_DIR) + "/app/tests/roster_detail/golden",
                                               "avatars"),
            "");
}

// Cards showing the same avatar share one composition; any input that changes the picture, the
// image's pixels included, gives a composition of its own.
TEST(AvatarDrawing, ComposedAvatarsAreSharedByTheirInputsOnly) {
  const QColor accent(0x3d, 0xa5, 0xff);
  const QImage picture = bands(300, 100);
  const QImage base = AgentAvatarImage::compose(picture, 64, accent, false);
  EXPECT_EQ(AgentAvatarImage::compose(picture, 64, accent, false).cacheKey(), base.cacheKey());
  QImage repainted = picture;
  repainted.fill(Qt::red);
  struct Case {
    const char* what;
    QImage image;
    int pixels;
    QColor accent;
    bool tintable;
  };
  const QColor red(0xe0, 0x48, 0x3e);
  // Each case differs from the first in one input; no two may draw the same.
  const Case cases[] = {{"the picture", picture, 64, accent, false},
                        {"another image", bands(90, 300), 64, accent, false},
                        {"the same image repainted", repainted, 64, accent, false},
                        {"another size", picture, 48, accent, false},
                        {"tinted", picture, 64, accent, true},
                        {"tinted in another accent", picture, 64, red, true},
                        {"the placeholder", QImage(), 64, accent, false},
                        {"the placeholder in another accent", QImage(), 64, red, false}};
  std::vector<QImage> drawn;
  for (const Case& c : cases) {
    drawn.push_back(AgentAvatarImage::compose(c.image, c.pixels, c.accent, c.tintable));
    EXPECT_EQ(drawn.back().size(), QSize(c.pixels, c.pixels)) << c.what;
  }
  for (size_t i = 0; i < drawn.size(); ++i)
    for (size_t j = i + 1; j < drawn.size(); ++j) EXPECT_NE(drawn[i], drawn[j]) << cases[i].what << " / " << cases[j].what;
}

// The item applies only the newest reference's answer, whatever order the answers come in, and
// draws a cached avatar at once.
TEST(AgentAvatarImage, OnlyTheNewestReferenceIsShown) {
  Store store;
  for (const auto& [name, size] : {std::pair{"old", QSize(10, 10)}, std::pair{"new", QSize(20, 20)}}) {
    const QString path = store.dir.filePath(QString(name) + ".png");
    ASSERT_TRUE(bands(size.width(), size.height()).save(path));
    store.files[name] = path;
  }
  QSemaphore oldMayAnswer;
  auto resolve = store.resolver();
  AvatarLoader loader([&](const QString& ref) {
    if (ref == "old") oldMayAnswer.acquire();
    return resolve(ref);
  });
  AgentAvatarImage::setLoader(&loader);
  {
    AgentAvatarImage item;
    int changes = 0;
    QObject::connect(&item, &AgentAvatarImage::imageChanged, [&] { ++changes; });
    item.setAvatarRef("old");
    item.setAvatarRef("new");
    // The answer for "new" is posted to this thread once its worker is done.
    for (int spin = 0; spin < 10'000'000 && !item.hasImage(); ++spin) QCoreApplication::processEvents();
    EXPECT_TRUE(item.hasImage());
    oldMayAnswer.release();
    loader.waitForDone();
    settle();
    EXPECT_TRUE(item.hasImage());
    EXPECT_EQ(changes, 1);
    // Back to an empty reference: the glyph, and no core call.
    const int asked = store.resolved;
    item.setAvatarRef("");
    settle();
    EXPECT_FALSE(item.hasImage());
    EXPECT_EQ(store.resolved, asked);
    // A cached reference is there before any event runs.
    item.setAvatarRef("new");
    EXPECT_TRUE(item.hasImage());
  }
  AgentAvatarImage::setLoader(nullptr);
}

TEST(LevelProgress, FractionAndPercent) {
  struct Case {
    double xp;
    double fraction;
    const char* percent;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (const Case c : {Case{0.456, 0.456, "45%"}, Case{0.999, 0.999, "99%"}, Case{1.0, 1.0, "100%"},
                       Case{2.5, 1.0, "100%"}, Case{-0.3, 0.0, "0%"}, Case{nan, 0.0, "0%"},
                       Case{std::numeric_limits<double>::infinity(), 0.0, "0%"}}) {
    SCOPED_TRACE(c.xp);
    EXPECT_DOUBLE_EQ(agent_detail::levelFraction(c.xp), c.fraction);
    EXPECT_EQ(agent_detail::levelPercentText(c.xp), c.percent);
  }
}

}  // namespace
}  // namespace detail_test
