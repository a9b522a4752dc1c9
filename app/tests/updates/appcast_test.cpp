// The update feed reader: items to releases, dates, order, errors, the download and its cache, and
// the channel's feed address.
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "Attic/AppcastParser.h"
#include "Attic/SettingsStorage.h"
#include "Services/Updates/LiveChannelUpdaterDelegate.h"
#include "Services/Updates/UpdateConfig.h"
#include "testing/fake_backend.hpp"

namespace {

using kivo::AppcastParser;
using kivo::AppcastVersion;
using kivo::AppcastXMLParser;

// The sparkle prefix has to be declared here, since the items use it on elements and attributes.
QByteArray feed(const QString& items) {
  return (R"(<?xml version="1.0"?><rss version="2.0" xmlns:sparkle="http://www.andymatuschak.org/xml-namespaces/sparkle">)"
          "<channel><title>Kivo</title>" + items + "</channel></rss>").toUtf8();
}

// The version fills the title, the file name and both version attributes, so "1.9" also gives
// Kivo-1.9.zip. Both arguments are put in by one arg call, which leaves any percent sequence
// inside the extra text alone.
QString item(const QString& version, const QString& extra = {}) {
  return QStringLiteral(R"(<item><title>v%1</title><enclosure url="https://example.com/Kivo-%1.zip" sparkle:shortVersionString="%1" sparkle:version="%1" sparkle:edSignature="c2ln"/>%2</item>)")
      .arg(version, extra);
}

TEST(AppcastXMLParser, ReadsItemsHighestVersionFirst) {
  // The feed order 1.9, 2.0, 1.10 differs from the result on purpose. Parts compare as numbers, so
  // 10 beats 9 and 1.10 comes before 1.9, where a plain text sort would swap them.
  auto versions = AppcastXMLParser(feed(item("1.9") + item("2.0") + item("1.10"))).parse();
  ASSERT_TRUE(versions) << versions.error().toStdString();
  ASSERT_EQ(versions->size(), 3u);
  EXPECT_EQ((*versions)[0].version, "2.0");
  EXPECT_EQ((*versions)[1].version, "1.10");
  EXPECT_EQ((*versions)[2].version, "1.9");
  EXPECT_EQ((*versions)[0].downloadURL, QUrl("https://example.com/Kivo-2.0.zip"));
  EXPECT_EQ((*versions)[0].edSignature, "c2ln");
  EXPECT_NE((*versions)[0].id, (*versions)[1].id);
  EXPECT_LT(kivo::compareVersions("1.9", "1.10"), 0);
  // Leading zeros do not count: 010 and 10 are the same number.
  EXPECT_EQ(kivo::compareVersions("1.010", "1.10"), 0);
  EXPECT_GT(kivo::compareVersions("2.0b", "2.0a"), 0);
  // When one version runs out of parts with all else equal, the longer one is higher.
  EXPECT_LT(kivo::compareVersions("2.0", "2.0.1"), 0);
}

TEST(AppcastXMLParser, ItemFieldsAndDroppedItems) {
  // An empty list from this helper means that the item was dropped, not that the feed failed to
  // parse.
  const auto parsed = [](const QString& items) { return AppcastXMLParser(feed(items)).parse().value(); };
  // No enclosure url, no version at all, a url that is no URL: dropped.
  EXPECT_TRUE(parsed(R"(<item><enclosure sparkle:shortVersionString="1.0"/></item>)").empty());
  EXPECT_TRUE(parsed(R"(<item><enclosure url="https://example.com/a.zip"/></item>)").empty());
  EXPECT_TRUE(parsed(R"(<item><enclosure url="no url" sparkle:shortVersionString="1.0"/></item>)").empty());

  // Elements give the version; the first in document order wins; no build number gives "0".
  auto v = parsed(R"(<item><sparkle:shortVersionString> 3.1 </sparkle:shortVersionString>
      <enclosure url="https://example.com/b.zip" sparkle:shortVersionString="9.9"/>
      <description><![CDATA[only cdata]]></description>
      <sparkle:minimumSystemVersion>12</sparkle:minimumSystemVersion>
      <sparkle:minimumSystemVersion>13</sparkle:minimumSystemVersion></item>)");
  ASSERT_EQ(v.size(), 1u);
  // The element stands before the enclosure, so its 3.1 beats the attribute's 9.9, and the spaces
  // around it are trimmed.
  EXPECT_EQ(v[0].version, "3.1");
  EXPECT_EQ(v[0].buildNumber, "0");
  EXPECT_FALSE(v[0].releaseNotes) << "a description only in CDATA gives no notes";
  // Unlike the version, a repeated minimum system version takes the last value: 12 is replaced by
  // 13.
  EXPECT_EQ(v[0].minimumSystemVersion, "13");
  EXPECT_TRUE(v[0].edSignature.isEmpty());
  EXPECT_FALSE(v[0].length);

  // The enclosure's declared length: a positive number, else none.
  for (const auto& [attribute, length] : {std::pair<QString, std::optional<qint64>>{"1234", 1234}, {"0", std::nullopt},
                                          {"-5", std::nullopt}, {"12 KB", std::nullopt}}) {
    // The length must be numeric as a whole, so "12 KB" is not read as 12. A bad length costs only
    // this field; the item itself is kept.
    v = parsed(QStringLiteral(R"(<item><enclosure url="https://example.com/c.zip" sparkle:shortVersionString="1.0" length="%1"/></item>)")
                   .arg(attribute));
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0].length, length) << attribute.toStdString();
  }

  // The first non-empty notes win; the build number comes from the enclosure before a later element.
  v = parsed(item("4.0", "<description> </description><sparkle:releaseNotesLink>https://n/4</sparkle:releaseNotesLink>"
                         "<description>text</description><sparkle:version>77</sparkle:version>"));
  ASSERT_EQ(v.size(), 1u);
  // The first description holds just a space and counts as empty, so the link is taken, and the
  // later "text" no longer replaces it.
  EXPECT_EQ(v[0].releaseNotes, "https://n/4");
  // The item helper already put 4.0 in the enclosure's sparkle:version, ahead of the element with
  // 77.
  EXPECT_EQ(v[0].buildNumber, "4.0");
}

TEST(AppcastXMLParser, DatesInThreeFormsAndUnreadableOnes) {
  // One instant for all the forms that carry an offset: 16:30 at +02:00 is 14:30 UTC.
  const QDateTime expected(QDate(2025, 6, 10), QTime(14, 30), Qt::UTC);
  EXPECT_EQ(AppcastXMLParser::parseDate(QString("Tue, 10 Jun 2025 14:30:00 +0000")), expected);
  EXPECT_EQ(AppcastXMLParser::parseDate(QString("2025-06-10T14:30:00+0000")), expected);
  EXPECT_EQ(AppcastXMLParser::parseDate(QString("2025-06-10T16:30:00+02:00")), expected);
  // A bare date has no zone and means midnight in local time, not in UTC.
  EXPECT_EQ(AppcastXMLParser::parseDate(QString("2025-06-10")), QDate(2025, 6, 10).startOfDay());
  // The last entry has a time but no offset and is refused rather than taken as local; 2025-13-10
  // fails on its month.
  for (const char* bad : {"", "yesterday", "2025-13-10", "2025-06-10T14:30:00"})
    EXPECT_FALSE(AppcastXMLParser::parseDate(QString(bad))) << bad;
  EXPECT_FALSE(AppcastXMLParser::parseDate(std::nullopt));

  // An unreadable pubDate does not drop the item: its date becomes the time of parsing, which is
  // why the value is held between two clock readings.
  const QDateTime before = QDateTime::currentDateTime();
  auto v = AppcastXMLParser(feed(item("1.0", "<pubDate>soon</pubDate>"))).parse().value();
  ASSERT_EQ(v.size(), 1u);
  EXPECT_GE(v[0].date, before);
  EXPECT_LE(v[0].date, QDateTime::currentDateTime());
}

TEST(AppcastXMLParser, NotWellFormedFails) {
  // The item is never closed, so the channel's end tag does not match and the whole parse fails
  // instead of returning a partial list.
  auto r = AppcastXMLParser("<rss><channel><item></channel></rss>").parse();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().startsWith("Failed to parse appcast: ")) << r.error().toStdString();
  // Some detail must follow the fixed prefix, whose exact wording is left open.
  EXPECT_GT(r.error().size(), QString("Failed to parse appcast: ").size());
}

TEST(AppcastParser, DownloadsCachesAndFails) {
  testing_support::FakeBackend backend;
  const QString url = QString::fromStdString(backend.base_url()) + "/stable/appcast.xml";
  backend.answer("/stable/appcast.xml", {200, feed(item("1.0") + item("2.0")).toStdString(), "application/xml"});
  // The parser gets its address through a callback that refers to the local url, so that string
  // has to outlive the parser.
  AppcastParser parser([&] { return url; });
  auto first = parser.fetchVersions(false);
  ASSERT_TRUE(first) << first.error().toStdString();
  auto cached = parser.fetchVersions(false);
  ASSERT_TRUE(cached);
  // Ids are made anew on each parse, as the forced fetch below shows, so equal ids prove that the
  // list came from the cache. The request count confirms it.
  EXPECT_EQ(*cached, *first) << "the same values, ids included";
  EXPECT_EQ(backend.requests_to("/stable/appcast.xml").size(), 1u);
  auto forced = parser.fetchVersions(true);
  ASSERT_TRUE(forced);
  EXPECT_EQ(backend.requests_to("/stable/appcast.xml").size(), 2u);
  EXPECT_NE((*forced)[0].id, (*first)[0].id);

  // An empty 204 and a 304 fail with the same message as a 404. Each fetch is forced because the
  // cache would otherwise answer and hide the failure.
  for (int status : {204, 304, 404}) {
    backend.answer_once("/stable/appcast.xml", {status, "", ""});
    auto r = parser.fetchVersions(true);
    ASSERT_FALSE(r) << status;
    EXPECT_EQ(r.error(), "Failed to fetch appcast");
  }
  // The cached list is the one from the last successful forced fetch, not the first.
  EXPECT_EQ(*parser.fetchVersions(false), *forced) << "a failed fetch leaves the cache";
  // New parsers with empty caches, so that the check of the address cannot be skipped by a stored
  // list.
  AppcastParser none([] { return QString(); });
  EXPECT_EQ(none.fetchVersions(false).error(), "No appcast feed URL configured");
  AppcastParser plain([] { return QStringLiteral("http://example.com/stable/appcast.xml"); });
  EXPECT_TRUE(plain.fetchVersions(false).error().startsWith("Refusing an update feed that is not https"));
}

TEST(LiveChannel, FeedFollowsTheSettingWithoutRestart) {
  struct Case {
    const char* configured;
    const char* live;
  };
  // Each "/stable/" folder is replaced, two of them in the second case. The match is
  // case-sensitive and needs both slashes, so "/Stable/" and a trailing "/stable" stay as they
  // are, as does an empty address.
  for (const Case c : {Case{"https://u.example/stable/appcast.xml", "https://u.example/live/appcast.xml"},
                       Case{"https://u.example/stable/a/stable/x.xml", "https://u.example/live/a/live/x.xml"},
                       Case{"https://u.example/Stable/appcast.xml", "https://u.example/Stable/appcast.xml"},
                       Case{"https://u.example/stable", "https://u.example/stable"}, Case{"", ""}}) {
    EXPECT_EQ(kivo::LiveChannelUpdaterDelegate::feedForChannel(c.configured, true), c.live);
    EXPECT_EQ(kivo::LiveChannelUpdaterDelegate::feedForChannel(c.configured, false), c.configured);
  }
  // Static, so that the folder lasts beyond this test, as the shared settings do. The variable is
  // set before the test first asks for those settings.
  static QTemporaryDir config;
  qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
  kivo::UpdateConfig updates;
  updates.feedURL = "https://u.example/stable/appcast.xml";
  kivo::UpdateConfig::setCurrent(updates);
  auto* settings = kivo::SettingsStorage::shared();
  // On, off and on again: the address is worked out at each call from the current setting, so
  // nothing has to be rebuilt after a switch.
  settings->setLiveUpdates(true);
  EXPECT_EQ(kivo::LiveChannelUpdaterDelegate::activeFeedURL(), "https://u.example/live/appcast.xml");
  settings->setLiveUpdates(false);
  EXPECT_EQ(kivo::LiveChannelUpdaterDelegate::activeFeedURL(), "https://u.example/stable/appcast.xml");
  settings->setLiveUpdates(true);
  EXPECT_EQ(kivo::LiveChannelUpdaterDelegate::activeFeedURL(), "https://u.example/live/appcast.xml");
}

}  // namespace
