#include <QDesktopServices>
#include <QObject>
#include <QUrl>
#include <gtest/gtest.h>

#include "Components/LinkOpener.h"
#include "Components/MarkdownRichText.h"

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
      // Listed, but the target could read as another: shown first, whatever happens to other kinds.
      {"https://b\u0430nk.example/login", LinkOpener::defaultSchemes(), Outcome::AwaitingConfirmation},
      {"https://files.example/report%E2%80%AEfdp.exe", LinkOpener::defaultSchemes(), Outcome::AwaitingConfirmation},
  };
  for (const Case& c : cases) {
    handler_.opened.clear();
    const QUrl url(QString::fromUtf8(c.url));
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

// A user name (or password) before the host reads as the host: "bank.example@evil.example" goes to
// evil.example. Such a link of a listed scheme is shown whole first; an "@" elsewhere (path, query,
// fragment, a mail address) is no user name and opens at once; an "@" percent-encoded into the host
// makes no valid link.
TEST_F(LinkOpenerTest, ALinkNamingAUserBeforeItsHostIsShownWholeFirst) {
  QStringList asked;
  opener_.setConfirmation([&](const QString& shown, std::function<void(bool)> answer) {
    asked << shown;
    answer(false);
  });
  const struct {
    const char* url;
    Outcome outcome;
    const char* shown;  // what the user is asked about; nullptr: not asked
  } cases[] = {
      {"https://bank.example@evil.example/login", Outcome::AwaitingConfirmation, "https://bank.example@evil.example/login"},
      {"http://bank.example@evil.example", Outcome::AwaitingConfirmation, "http://bank.example@evil.example"},
      {"HTTPS://Bank.Example@evil.example/", Outcome::AwaitingConfirmation, "https://Bank.Example@evil.example/"},
      {"https://user:pass@evil.example/", Outcome::AwaitingConfirmation, "https://user:pass@evil.example/"},
      {"https://user%40bank.example@evil.example/", Outcome::AwaitingConfirmation, "https://user%40bank.example@evil.example/"},
      {"https://bank.example\\@evil.example/", Outcome::AwaitingConfirmation, "https://bank.example%5C@evil.example/"},
      {"https://@evil.example/", Outcome::AwaitingConfirmation, "https://@evil.example/"},
      {"https://bank.example%40evil.example/", Outcome::Refused, nullptr},
      {"https://evil.example/@bank.example", Outcome::Opened, nullptr},
      {"https://example.com/search?q=a@b.example", Outcome::Opened, nullptr},
      {"https://example.com/page#@bank.example", Outcome::Opened, nullptr},
      {"mailto:someone@example.com", Outcome::Opened, nullptr},
      {"https://example.com/", Outcome::Opened, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    asked.clear();
    handler_.opened.clear();
    const QUrl url(QString::fromUtf8(c.url));
    EXPECT_EQ(opener_.open(url), c.outcome);
    EXPECT_EQ(asked, c.shown ? QStringList{QString::fromUtf8(c.shown)} : QStringList{});
    EXPECT_EQ(handler_.opened, c.outcome == Outcome::Opened ? QList<QUrl>{url} : QList<QUrl>{});
    EXPECT_EQ(LinkOpener::disguises(QStringLiteral("the docs"), url), c.shown != nullptr);
  }
}

// Whether a link's text could pass for another address than the one it opens.
TEST(LinkDisguise, TextAgainstTargetTable) {
  const struct {
    const char* text;
    const char* target;
    bool disguises;
  } cases[] = {
      {"the docs", "https://bank.example/login", false},
      {"https://bank.example/login", "https://evil.example/phish", true},
      {"https://bank.example/login", "https://bank.example/login", false},
      {" bank.example/login ", "https://bank.example/login", false},
      {"bank.example", "https://bank.example/", false},
      {"https://bank.example/login", "http://bank.example/login", true},
      {"Log in at bank.example", "https://bank.example/", true},
      {"bank.example", "https://bank.example.evil.example/", true},
      {"bank.example:8080/login", "https://bank.example:8080/login", false},
      {"192.168.1.1", "https://evil.example/", true},
      {"bank\u3002example", "https://evil.example/", true},
      {"mailto:help@bank.example", "https://evil.example/", true},
      {"https://b\u0430nk.example/", "https://b\u0430nk.example/", true},     // a Cyrillic letter: shown as bank
      {"the docs", "https://b\u0430nk.example/", true},
      {"invoice\u202Efdp.exe", "https://files.example/invoice.exe", true},  // reads "invoiceexe.pdf"
      {"the docs", "https://files.example/a\u200Bb", true},
      {"Node notes, v1.2, e.g. these", "https://nodejs.example/", false},
      // Characters that read as a dot, each between the words of a host name other than the target's.
      {"bank\u2024example", "https://evil.example/", true},   // one dot leader
      {"bank\uFE52example", "https://evil.example/", true},   // small full stop
      {"bank\u00B7example", "https://evil.example/", true},   // middle dot
      {"bank\u0702example", "https://evil.example/", true},   // Syriac sublinear full stop
      {"bank\u0701example", "https://evil.example/", true},   // Syriac supralinear full stop
      {"bank\u30FBexample", "https://evil.example/", true},   // katakana middle dot
      {"bank\uFF0Eexample", "https://evil.example/", true},   // fullwidth full stop
      {"\uFF42\uFF41\uFF4E\uFF4B.example", "https://evil.example/", true},  // fullwidth letters
      // ... and those Unicode names a dot: on their own or combining, they pass for a full stop too.
      {"bank\u0323example", "https://evil.example/", true},   // combining dot below
      {"bank\u0307example", "https://evil.example/", true},   // combining dot above
      {"bank\u2E33example", "https://evil.example/", true},   // raised dot
      {"bank\u02D9example", "https://evil.example/", true},   // dot above
      {"bank\u2E31example", "https://evil.example/", true},   // word separator middle dot
      {"bank\u2027example", "https://evil.example/", true},   // hyphenation point
      {"bank\u22C5example", "https://evil.example/", true},   // dot operator
      {"bank\u2219example", "https://evil.example/", true},   // bullet operator
      {"bank\uFE45example", "https://evil.example/", true},   // sesame dot
      {"bank\uA78Fexample", "https://evil.example/", true},   // Latin letter sinological dot
      {"bank\u1427example", "https://evil.example/", true},   // Canadian syllabics final middle dot
      {"bank\u0971example", "https://evil.example/", true},   // Devanagari high spacing dot
      {"bank\U00010101example", "https://evil.example/", true},  // Aegean word separator dot
      {"bank\u06D4example", "https://evil.example/", true},   // Arabic full stop
      {"bank\u0323example", "https://bank.example/", false},  // reads as the very address it opens
      // Letters that carry a dot, and syllables or vowel dots of other scripts, are letters.
      {"\u017Bó\u0142w i \u0116lektra", "https://evil.example/", false},  // Polish and Lithuanian letters with a dot
      {"\uB3DD\uBCF4\uAE30", "https://evil.example/", false},              // a Korean word whose syllable is named DOT
      {"\u05E9\u05C1\u05DC\u05D5\u05DD", "https://evil.example/", false},  // Hebrew with its shin dot
      {"bank\u2024example", "https://bank.example/", false},  // reads as the very address it opens
      {"Notes \u00B7 Docs", "https://evil.example/", false},   // a middle dot as a separator
  };
  for (const auto& c : cases) {
    const QUrl target(QString::fromUtf8(c.target));
    ASSERT_TRUE(target.isValid()) << c.target;
    EXPECT_EQ(LinkOpener::disguises(QString::fromUtf8(c.text), target), c.disguises) << c.text << " -> " << c.target;
  }
}

// A click on a Markdown link: at once when its text is no other address, otherwise only once the
// user has seen the real target (its host in ASCII, hidden characters percent-encoded).
TEST_F(LinkOpenerTest, AMarkdownLinkShowingAnotherAddressIsConfirmedWithTheRealTarget) {
  LinkOpener& shared = *LinkOpener::shared();
  QStringList asked;
  bool confirm = false;
  shared.setConfirmation([&](const QString& shown, std::function<void(bool)> answer) {
    asked << shown;
    answer(confirm);
  });
  const kivo::MarkdownRichText markdown;
  const struct {
    const char* markdown;
    const char* link;  // as the rendered text hands it over
    Outcome outcome;
    const char* shown;  // what the user is asked about; nullptr: not asked
  } cases[] = {
      {"See [the docs](https://x.org/docs).", "https://x.org/docs", Outcome::Opened, nullptr},
      {"<https://x.org/a>", "https://x.org/a", Outcome::Opened, nullptr},
      {"[https://bank.example/login](https://evil.example/phish)", "https://evil.example/phish", Outcome::AwaitingConfirmation,
       "https://evil.example/phish"},
      {"[**bank**.example](https://evil.example/)", "https://evil.example/", Outcome::AwaitingConfirmation, "https://evil.example/"},
      {"<https://b\u0430nk.example/login>", "https://xn--bnk-6cd.example/login", Outcome::AwaitingConfirmation,
       "https://xn--bnk-6cd.example/login"},
      {"[report\u202Efdp.exe](https://files.example/report.exe)", "https://files.example/report.exe", Outcome::AwaitingConfirmation,
       "https://files.example/report.exe"},
      {"[a](https://x.org/a)", "https://x.org/other", Outcome::AwaitingConfirmation, "https://x.org/other"},  // not in the text
      {"[a](javascript:alert(1))", "javascript:alert(1)", Outcome::Refused, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.markdown);
    asked.clear();
    handler_.opened.clear();
    confirm = false;
    EXPECT_EQ(markdown.openLink(QString::fromUtf8(c.markdown), QString::fromUtf8(c.link)), c.outcome);
    EXPECT_EQ(asked, c.shown ? QStringList{QString::fromUtf8(c.shown)} : QStringList{});
    EXPECT_EQ(handler_.opened.size(), c.outcome == Outcome::Opened ? 1 : 0);
    if (c.outcome != Outcome::AwaitingConfirmation) continue;
    confirm = true;  // once the user has seen it and said yes
    EXPECT_EQ(markdown.openLink(QString::fromUtf8(c.markdown), QString::fromUtf8(c.link)), Outcome::AwaitingConfirmation);
    EXPECT_EQ(handler_.opened, QList<QUrl>{QUrl(QString::fromUtf8(c.link))});
  }
  shared.setConfirmation({});
}

}  // namespace

#include "link_opener_test.moc"
