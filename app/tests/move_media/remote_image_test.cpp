// The remote image loader against a loopback image host: what loads, what fails, the address
// screen (relaxed to the host's one address here, the standard one refusing it), proxies left
// unused; and the image block showing a fetched picture through the provider.
#include <gtest/gtest.h>

#include <QImage>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTcpServer>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "Moves/Blocks/RemoteImage.h"
#include "encoded_image.hpp"
#include "event_wait.hpp"
#include "golden.hpp"
#include "testing/fake_backend.hpp"

namespace kivo::remote_image {
namespace {

// Lets only 127.0.0.1 through, as a test host needs; every other address is refused.
std::optional<std::string> onlyFirstLoopback(const sockaddr* address, size_t length) {
  if (address != nullptr && address->sa_family == AF_INET && length >= sizeof(sockaddr_in)) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
    if (ntohl(v4->sin_addr.s_addr) == INADDR_LOOPBACK) {
      return std::nullopt;
    }
  }
  return std::string("refused by the test screen");
}

std::string pngOf(QSize size, QColor color) {
  QImage image(size, QImage::Format_RGB32);
  image.fill(color);
  return media_test::encodedImage(image).toStdString();
}

QUrl at(const testing_support::FakeBackend& host, const char* path) {
  return QUrl(QString::fromStdString(host.base_url()) + QLatin1String(path));
}

class RemoteImageLoad : public ::testing::Test {
 protected:
  // An engine whose image loader lets the test host through (the views install the loader when
  // they first use MediaBlocks).
  static void relaxScreen(QQmlEngine& engine) {
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    QQmlComponent first(&engine);
    first.setData("import QtQml\nimport Kivo\nQtObject { property var blocks: MediaBlocks }", QUrl());
    std::unique_ptr<QObject> installer(first.create());
    ASSERT_TRUE(installer) << first.errorString().toStdString();
    auto* provider = dynamic_cast<RemoteImageProvider*>(engine.imageProvider(providerId()));
    ASSERT_NE(provider, nullptr);
    provider->setScreenForTesting(onlyFirstLoopback);
  }

  void SetUp() override {
    host_.answer("/photo.png", {200, pngOf({8, 5}, Qt::green), "image/png", {}});
    host_.answer("/page.html", {200, "<html>a page</html>", "text/html", {}});
    host_.answer("/huge.png", {200, std::string(30 * 1024 * 1024, 'x'), "image/png", {}});
    host_.answer("/elsewhere.png",
                 {302, "", "text/plain", {{"Location", "http://127.0.0.2:" + std::to_string(host_.port()) + "/photo.png"}}});
    host_.answer("/moved.png", {301, "", "text/plain", {{"Location", "/photo.png"}}});
  }

  testing_support::FakeBackend host_;
};

TEST_F(RemoteImageLoad, OutcomesOnARelaxedScreen) {
  struct Case {
    const char* path;
    const char* failure;   // a part of the error text, or "" for a picture
    size_t photoRequests;  // how many requests reached /photo.png
  };
  const Case cases[] = {
      {"/photo.png", "", 1},
      {"/moved.png", "", 1},
      {"/missing.png", "HTTP 404", 0},
      {"/page.html", "not a picture", 0},
      {"/huge.png", "larger than the limit", 0},  // 30 MiB, over the 20 MiB cap
      // The redirect leads to a second loopback address, which this screen does not allow.
      {"/elsewhere.png", "refused by the test screen", 0},
  };
  for (const Case& c : cases) {
    host_.clear_requests();
    const auto image = load(at(host_, c.path), Limits{}, onlyFirstLoopback);
    if (*c.failure == 0) {
      ASSERT_TRUE(image) << c.path << ": " << image.error().toStdString();
      EXPECT_EQ(image->size(), QSize(8, 5));
      EXPECT_EQ(image->pixelColor(1, 1), QColor(Qt::green));
    } else {
      ASSERT_FALSE(image) << c.path;
      EXPECT_TRUE(image.error().contains(QLatin1String(c.failure))) << c.path << ": " << image.error().toStdString();
    }
    EXPECT_EQ(host_.requests_to("/photo.png").size(), c.photoRequests) << c.path;
  }
}

TEST_F(RemoteImageLoad, TheProxyOfTheEnvironmentIsNotUsed) {
  testing_support::FakeBackend proxy;
  const QByteArray url = QByteArray::fromStdString(proxy.base_url());
  for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "all_proxy"}) {
    qputenv(name, url);
  }
  const auto image = load(at(host_, "/photo.png"), Limits{}, onlyFirstLoopback);
  for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "all_proxy"}) {
    qunsetenv(name);
  }
  EXPECT_TRUE(image) << image.error().toStdString();
  EXPECT_EQ(host_.requests_to("/photo.png").size(), 1u);
  EXPECT_TRUE(proxy.requests().empty());
}

TEST_F(RemoteImageLoad, TheStandardScreenKeepsLoopbackAndOtherSchemesAway) {
  const auto refused = load(at(host_, "/photo.png"), Limits{}, Screen{});
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().contains(QLatin1String("loopback"))) << refused.error().toStdString();
  for (const char* url : {"file:///dev/zero", "kivo://content/a.png", "ftp://127.0.0.1/a.png"}) {
    EXPECT_FALSE(load(QUrl(QString::fromLatin1(url)), Limits{}, onlyFirstLoopback)) << url;
  }
  EXPECT_TRUE(host_.requests().empty());
}

// The image block with a fetched picture, through the provider the view's engine installs, with the
// provider's screen relaxed to the test host.
TEST_F(RemoteImageLoad, ImageBlockShowsTheLoadedPicture) {
  QImage chart(400, 200, QImage::Format_RGB32);
  chart.fill(QColor(40, 90, 160));
  QPainter painter(&chart);
  painter.fillRect(QRect(40, 60, 60, 140), QColor(240, 180, 60));
  painter.fillRect(QRect(160, 20, 60, 180), QColor(90, 200, 120));
  painter.fillRect(QRect(280, 100, 60, 100), QColor(230, 90, 80));
  painter.end();
  host_.answer("/chart.png", {200, media_test::encodedImage(chart).toStdString(), "image/png", {}});
  // A wide face: the avatar shows its centred square cut to a circle.
  QImage face(120, 80, QImage::Format_RGB32);
  face.fill(QColor(200, 60, 60));
  QPainter facePainter(&face);
  facePainter.fillRect(QRect(20, 0, 80, 80), QColor(70, 130, 220));
  facePainter.setBrush(QColor(250, 220, 180));
  facePainter.setPen(Qt::NoPen);
  facePainter.drawEllipse(QRect(40, 15, 40, 40));
  facePainter.end();
  host_.answer("/face.png", {200, media_test::encodedImage(face).toStdString(), "image/png", {}});

  QQmlEngine engine;
  relaxScreen(engine);

  for (const bool dark : {true, false}) {
    QQmlComponent component(&engine);
    component.setData(QString(R"(
import QtQuick
import Kivo
Window {
    visible: true
    width: 300
    height: 300
    color: Appearance.kivo.graphBackground
    Appearance.forced: %1
    Column {
        x: 10; y: 10; width: 280
        spacing: 10
        ImageBlockView {
            objectName: "view"
            ref: "%2"
            caption: "Weekly totals"
        }
        PersonBlockView {
            objectName: "person"
            name: "Ada Lovelace"
            role: "Analyst"
            avatar: "%3"
        }
    }
})")
                          .arg(dark ? "Appearance.Dark" : "Appearance.Light", at(host_, "/chart.png").toString(),
                               at(host_, "/face.png").toString())
                          .toUtf8(),
                      QUrl());
    std::unique_ptr<QObject> window(component.create());
    ASSERT_TRUE(window) << component.errorString().toStdString();
    auto* view = window->findChild<QQuickItem*>(QStringLiteral("view"));
    auto* person = window->findChild<QQuickItem*>(QStringLiteral("person"));
    ASSERT_NE(view, nullptr);
    ASSERT_NE(person, nullptr);
    ASSERT_TRUE(kivo_test::waitFor([&] { return view->property("areaState").toString() != "placeholder"; }));
    ASSERT_EQ(view->property("areaState").toString(), "picture");
    ASSERT_TRUE(kivo_test::waitFor([&] { return person->property("showsPicture").toBool(); }));
    // 400 x 200 fits 280 wide at 140 high.
    auto* area = window->findChild<QQuickItem*>(QStringLiteral("pictureArea"));
    EXPECT_EQ(area->height(), 140);
    const QImage grab = static_cast<QQuickWindow*>(window.get())->grabWindow();
    EXPECT_EQ(kivo::testing::compare_with_golden(grab, QString::fromUtf8(MEDIA_GOLDEN_DIR),
                                                 dark ? "image_loaded_dark" : "image_loaded_light")
                  .toStdString(),
              "");
  }
}

// A picture fits the available width (up or down) at most 300 high, centred; the area's rounded
// corners clip it, so a picture narrower than the area keeps its own square corners.
TEST_F(RemoteImageLoad, PicturesFitTheAreaAndItsCornersClipThem) {
  struct Case {
    QSize size;
    qreal areaHeight;
    std::vector<QPoint> picture;     // points of the area showing the picture
    std::vector<QPoint> background;  // points of the area showing what lies behind
  };
  const Case cases[] = {
      {{560, 100}, 50, {{140, 1}, {2, 25}, {277, 25}}, {{0, 0}, {279, 0}, {0, 49}, {279, 49}}},
      {{70, 35}, 140, {{140, 70}, {140, 1}, {1, 70}}, {{0, 0}, {279, 139}}},
      {{100, 400}, 300, {{104, 1}, {175, 298}, {140, 150}}, {{0, 0}, {2, 150}, {277, 150}}},
  };
  const QColor behind(32, 32, 32);
  const QColor fill(255, 0, 255);
  QQmlEngine engine;
  relaxScreen(engine);
  for (const Case& c : cases) {
    QImage image(c.size, QImage::Format_RGB32);
    image.fill(fill);
    host_.answer("/fit.png", {200, media_test::encodedImage(image).toStdString(), "image/png", {}});
    QQmlComponent component(&engine);
    component.setData(QString(R"(
import QtQuick
import Kivo
Window {
    visible: true
    width: 300
    height: 330
    color: "#202020"
    ImageBlockView { objectName: "view"; x: 10; y: 10; width: 280; ref: "%1" }
})")
                          .arg(at(host_, "/fit.png").toString())
                          .toUtf8(),
                      QUrl());
    std::unique_ptr<QObject> window(component.create());
    ASSERT_TRUE(window) << component.errorString().toStdString();
    auto* view = window->findChild<QQuickItem*>(QStringLiteral("view"));
    ASSERT_TRUE(kivo_test::waitFor([&] { return view->property("areaState").toString() != "placeholder"; }));
    ASSERT_EQ(view->property("areaState").toString(), "picture");
    EXPECT_EQ(window->findChild<QQuickItem*>(QStringLiteral("pictureArea"))->height(), c.areaHeight);
    const QImage grab = static_cast<QQuickWindow*>(window.get())->grabWindow();
    for (const QPoint& p : c.picture) {
      EXPECT_EQ(grab.pixelColor(p + QPoint(10, 10)), fill) << c.size.width() << "x" << c.size.height() << " at "
                                                          << p.x() << "," << p.y();
    }
    for (const QPoint& p : c.background) {
      EXPECT_EQ(grab.pixelColor(p + QPoint(10, 10)), behind) << c.size.width() << "x" << c.size.height() << " at "
                                                            << p.x() << "," << p.y();
    }
  }
}

// While the host has not answered, the area shows the spinner, 200 high; taking the view and its
// engine down then ends the fetch still waiting.
TEST_F(RemoteImageLoad, ImageBlockShowsThePlaceholderWhileLoading) {
  QTcpServer silent;  // accepts connections and never answers
  ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
  auto engine = std::make_unique<QQmlEngine>();
  relaxScreen(*engine);
  QQmlComponent component(engine.get());
  component.setData(QString(R"(
import QtQuick
import Kivo
Window {
    visible: true
    width: 300
    height: 240
    ImageBlockView { objectName: "view"; x: 10; y: 10; width: 280; ref: "http://127.0.0.1:%1/slow.png" }
})")
                        .arg(silent.serverPort())
                        .toUtf8(),
                    QUrl());
  std::unique_ptr<QObject> window(component.create());
  ASSERT_TRUE(window) << component.errorString().toStdString();
  ASSERT_TRUE(kivo_test::waitFor([&] { return silent.hasPendingConnections(); }));
  auto* view = window->findChild<QQuickItem*>(QStringLiteral("view"));
  EXPECT_EQ(view->property("areaState").toString(), "placeholder");
  EXPECT_EQ(window->findChild<QQuickItem*>(QStringLiteral("pictureArea"))->height(), 200);
  EXPECT_TRUE(window->findChild<QQuickItem*>(QStringLiteral("placeholder"))->isVisible());
  window.reset();
  engine.reset();
}

}  // namespace
}  // namespace kivo::remote_image
