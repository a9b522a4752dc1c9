#include <QDesktopServices>
#include <QObject>
#include <QUrl>
#include <gtest/gtest.h>

#include "Components/LinkOpener.h"

namespace {

using kivo::LinkOpener;
using Outcome = LinkOpener::Outcome;

// Stands for the desktop: records every link handed to it, whatever its scheme.
class RecordingHandler : public QObject {
  Q_OBJECT
 public:
  QList<QUrl> opened;
 public slots:
  void record(const QUrl& url) { opened << url; }
};

class LinkOpenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* scheme : kSchemes) {
      QDesktopServices::setUrlHandler(scheme, &handler_, "record");
    }
  }
  void TearDown() override {
    for (const char* scheme : kSchemes) {
      QDesktopServices::unsetUrlHandler(scheme);
    }
  }
  static constexpr const char* kSchemes[] = {"http", "https", "mailto", "ftp", "zoommtg", "file"};
  RecordingHandler handler_;
  LinkOpener opener_{nullptr};
};

TEST_F(LinkOpenerTest, OpensListedSchemesAtOnceInAnyCase) {
  struct Case {
    const char* url;
    QStringList schemes;
    Outcome outcome;
  };
  const Case cases[] = {
      {"https://example.com/a?b=c", LinkOpener::defaultSchemes(), Outcome::Opened},
      {"HTTP://example.com/", LinkOpener::defaultSchemes(), Outcome::Opened},
      {"MAILTO:someone@example.com", LinkOpener::defaultSchemes(), Outcome::Opened},
      {"ftp://example.com/f", {"FTP"}, Outcome::Opened},
      {"https://example.com/", {"ftp"}, Outcome::Refused},
      {"zoommtg://zoom.us/join", LinkOpener::defaultSchemes(), Outcome::Refused},
      {"file:///etc/passwd", LinkOpener::defaultSchemes(), Outcome::Refused},
      {"no scheme at all", LinkOpener::defaultSchemes(), Outcome::Refused},
  };
  for (const Case& c : cases) {
    handler_.opened.clear();
    const QUrl url(c.url);
    EXPECT_EQ(opener_.open(url, c.schemes, LinkOpener::Others::Refuse), c.outcome) << c.url;
    EXPECT_EQ(handler_.opened, c.outcome == Outcome::Opened ? QList<QUrl>{url} : QList<QUrl>{}) << c.url;
  }
}

TEST_F(LinkOpenerTest, AnyOtherSchemeIsShownWholeAndOpenedOnlyWhenConfirmed) {
  QStringList asked;
  bool confirm = false;
  opener_.setConfirmation([&](const QString& shown, std::function<void(bool)> answer) {
    asked << shown;
    answer(confirm);
  });
  QList<Outcome> answered;
  QObject::connect(&opener_, &LinkOpener::confirmationAnswered,
                   [&](const QUrl&, Outcome outcome) { answered << outcome; });

  const QUrl custom("zoommtg://zoom.us/join?confno=1 2\u202E");
  EXPECT_EQ(opener_.open(custom), Outcome::AwaitingConfirmation);
  EXPECT_EQ(asked, QStringList{"zoommtg://zoom.us/join?confno=1%202%E2%80%AE"});
  EXPECT_TRUE(handler_.opened.isEmpty()) << "cancelled";

  confirm = true;
  EXPECT_EQ(opener_.open(custom), Outcome::AwaitingConfirmation);
  EXPECT_EQ(handler_.opened, QList<QUrl>{custom}) << "confirmed";
  EXPECT_EQ(answered, (QList<Outcome>{Outcome::Refused, Outcome::Opened}));

  // Listed schemes never ask.
  EXPECT_EQ(opener_.open(QUrl("https://example.com")), Outcome::Opened);
  EXPECT_EQ(asked.size(), 2);
}

TEST_F(LinkOpenerTest, WithoutAConfirmationHandlerTheRequestWaitsForAnAnswer) {
  QList<std::pair<int, QString>> requests;
  QObject::connect(&opener_, &LinkOpener::confirmationRequested,
                   [&](int request, const QString& shown) { requests.push_back({request, shown}); });
  const QUrl first("ftp://example.com/one");
  const QUrl second("ftp://example.com/two");
  EXPECT_EQ(opener_.open(first), Outcome::AwaitingConfirmation);
  EXPECT_EQ(opener_.open(second), Outcome::AwaitingConfirmation);
  ASSERT_EQ(requests.size(), 2);
  EXPECT_EQ(requests[1].second, "ftp://example.com/two");
  opener_.answer(requests[1].first, true);
  opener_.answer(requests[0].first, false);
  opener_.answer(requests[1].first, true);  // answered already: nothing more
  EXPECT_EQ(handler_.opened, QList<QUrl>{second});
}

}  // namespace

#include "link_opener_test.moc"
