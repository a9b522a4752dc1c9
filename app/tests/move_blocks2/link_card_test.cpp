/*
 * Clicks a real link card, built from QML in a shown window, and checks where its link ends up.
 * The click passes from the card to the shared LinkOpener, which opens the link or asks first, and
 * then to a recorder that stands in for the desktop. The opener's callback and the URL handlers
 * are process-wide, so they are set before the first card and removed after the last.
 */
#include <QDesktopServices>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <gtest/gtest.h>

#include "Components/LinkOpener.h"

#include "kivo_plugin_import.hpp"

namespace {

// Stands for the desktop: records every link handed to it.
class LinkRecorder : public QObject {
  Q_OBJECT
 public:
  QList<QUrl> opened;
 public slots:
  void record(const QUrl& url) { opened << url; }
};

// A link card in a small shown window.
struct ShownCard {
  // Members are destroyed in reverse order, so the card goes before the window that shows it and
  // the engine that created it. Keep this order.
  QQmlEngine engine;
  QQuickWindow window;
  std::unique_ptr<QQuickItem> card;

  explicit ShownCard(const QString& href) {
    // Lets "import Kivo" find the module in the program's resources.
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    QQmlComponent component(&engine);
    component.setData("import Kivo\nURLBlockView { width: 300 }", QUrl());
    // The link is passed at creation, so the card never exists without it. The caller owns the
    // created object, hence the smart pointer.
    card.reset(qobject_cast<QQuickItem*>(component.createWithInitialProperties({{"href", href}})));
    EXPECT_TRUE(card) << component.errorString().toStdString();
    // An item is drawn and receives clicks only with a visual parent in the window. This does not
    // transfer ownership.
    card->setParentItem(window.contentItem());
    window.resize(320, 120);
    window.show();
    // Waits until the window is really on screen, so that the click is not sent too early.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
  }

  void click() {
    // Anywhere on the card, here near its right edge, away from the texts.
    QTest::mouseClick(&window, Qt::LeftButton, {}, QPoint(290, static_cast<int>(card->height() / 2)));
  }
};

TEST(LinkCard, TheWholeCardOpensTheLinkThroughTheOpener) {
  LinkRecorder desktop;
  const char* schemes[] = {"https", "about", "zoommtg"};
  for (const char* scheme : schemes) QDesktopServices::setUrlHandler(scheme, &desktop, "record");
  QStringList asked;
  kivo::LinkOpener::shared()->setConfirmation([&](const QString& shown, std::function<void(bool)> answer) {
    asked << shown;
    // The answer is no for each question, so a link that was asked about must not reach the
    // desktop.
    answer(false);
  });
  struct Row {
    const char* href;
    const char* asked;   // the link shown for confirmation, or null
    const char* opened;  // or null
  };
  const Row rows[] = {
      {"https://example.com/docs", nullptr, "https://example.com/docs"},
      {"", nullptr, "about:blank"},
      {"zoommtg://zoom.us/join?x=1", "zoommtg://zoom.us/join?x=1", nullptr},  // asked, then cancelled
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.href);
    desktop.opened.clear();
    asked.clear();
    // A new card and window for each row, so nothing carries over from the previous click.
    ShownCard shown(QString::fromUtf8(r.href));
    shown.click();
    EXPECT_EQ(asked, r.asked ? QStringList{r.asked} : QStringList{});
    EXPECT_EQ(desktop.opened, r.opened ? QList<QUrl>{QUrl(r.opened)} : QList<QUrl>{});
  }
  // Must happen before asked and desktop go out of scope, as both registrations refer to them.
  kivo::LinkOpener::shared()->setConfirmation({});
  for (const char* scheme : schemes) QDesktopServices::unsetUrlHandler(scheme);
}

}  // namespace

#include "link_card_test.moc"
