// The location block: its number texts, its coordinates line and the geo link its map button
// opens, caught by a URL handler standing in for the desktop.
#include <gtest/gtest.h>

#include <QDesktopServices>
#include <QObject>
#include <QUrl>
#include <cmath>
#include <limits>

#include "Components/LinkOpener.h"
#include "Moves/LocationBlock.h"

namespace {

namespace location = kivo::location;

// The text is the shortest that reads back as the same double. Whole numbers keep a ".0".
TEST(LocationBlock, NumbersInTheirShortestText) {
  struct Row {
    double value;
    const char* text;
  };
  // The rows mark where the form changes: 0.0001 is written plainly but 0.00001 as 1e-05, and
  // 123456789012 plainly but 1e16 as 1e+16. An exponent has at least two digits.
  const Row rows[] = {
      {37.7749, "37.7749"},   {40, "40.0"},        {-74, "-74.0"},           {-0.12, "-0.12"},
      {0.00001, "1e-05"},     {0.0001, "0.0001"},  {-1.5e-7, "-1.5e-07"},    {0, "0.0"},
      {1e16, "1e+16"},        {123456789012.0, "123456789012.0"},           {1e300, "1e+300"},
      {37.77493, "37.77493"}, {0.1 + 0.2, "0.30000000000000004"},           {-122.41942, "-122.41942"},
      {std::numeric_limits<double>::infinity(), "inf"},
  };
  for (const Row& r : rows) EXPECT_EQ(location::shortestNumberText(r.value), QLatin1String(r.text)) << r.text;
  // The text reads back as the same number.
  for (const double v : {0.1, 1.0 / 3, 6.02214076e23, -2.2250738585072014e-308, 51.5}) {
    // Compared exactly, without a tolerance, since one lost digit would move the value.
    EXPECT_EQ(location::shortestNumberText(v).toDouble(), v);
  }
}

// The decimals are fixed, so 40 is padded to 40.0000. Values beyond the range of a latitude or
// longitude pass through unchanged.
TEST(LocationBlock, CoordinatesToFourDecimals) {
  EXPECT_EQ(location::coordinatesText(37.77493, -122.41942), "37.7749, -122.4194");
  EXPECT_EQ(location::coordinatesText(40, -74), "40.0000, -74.0000");
  EXPECT_EQ(location::coordinatesText(95.5, 200), "95.5000, 200.0000");
}

// Records every link handed to the desktop.
class GeoLinkCatcher : public QObject {
  Q_OBJECT
 public:
  QList<QUrl> opened;
 public slots:
  // Has to be a slot taking a QUrl, because setUrlHandler finds it by the name "record".
  void record(const QUrl& url) { opened << url; }
};

TEST(LocationBlock, MapButtonOpensGeoLinkAtOnceWithTheLabelAsOneValue) {
  GeoLinkCatcher catcher;
  QDesktopServices::setUrlHandler("geo", &catcher, "record");
  int confirmations = 0;
  // Counts the requests and answers no. It holds a reference to the local counter, so it is
  // replaced before the test ends.
  kivo::LinkOpener::shared()->setConfirmation([&](const QString&, std::function<void(bool)> answer) {
    ++confirmations;
    answer(false);
  });
  struct Row {
    double lat, lng;
    std::optional<QString> label;
    const char* link;
  };
  // A missing label and an empty one give the same link. Unescaped, the "&" would begin a second
  // parameter and the "#" a fragment.
  const Row rows[] = {
      {51.5, -0.12, std::nullopt, "geo:51.5,-0.12?q="},
      {37.7694, -122.4862, "Golden Gate Park", "geo:37.7694,-122.4862?q=Golden%20Gate%20Park"},
      {40, -74, "", "geo:40.0,-74.0?q="},
      {37.77493, -122.41942, "A&B=C+D#E?F/G", "geo:37.77493,-122.41942?q=A%26B%3DC%2BD%23E%3FF%2FG"},
      {0.00001, 200, QString::fromUtf8("Café ü"), "geo:1e-05,200.0?q=Caf%C3%A9%20%C3%BC"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.link);
    EXPECT_EQ(location::geoLink(r.lat, r.lng, r.label), QLatin1String(r.link));
    catcher.opened.clear();
    location::openInMaps(r.lat, r.lng, r.label);
    ASSERT_EQ(catcher.opened.size(), 1);
    // Compares the encoded bytes, so an escape undone or doubled on the way would show.
    EXPECT_EQ(catcher.opened.front().toEncoded(), QByteArray(r.link));
    // The label stays one query value.
    EXPECT_EQ(catcher.opened.front().query(QUrl::FullyDecoded), QStringLiteral("q=") + r.label.value_or(""));
  }
  EXPECT_EQ(confirmations, 0);
  kivo::LinkOpener::shared()->setConfirmation({});
  QDesktopServices::unsetUrlHandler("geo");
}

}  // namespace

#include "location_block_test.moc"
