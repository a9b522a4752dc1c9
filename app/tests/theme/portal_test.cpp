// The desktop portal's colour scheme on a private session bus: read at start, followed through its
// change signal, and "no preference" handing the choice back to the application palette.
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QFile>
#include <QGuiApplication>
#include <QPalette>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "Theme/Appearance.h"
#include "testing/bus_config.hpp"

namespace kivo {
namespace {

const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString settingsInterface = QStringLiteral("org.freedesktop.portal.Settings");

// The Settings interface of a portal that answers with a colour scheme, wrapped in two variants as
// the portal's Read method does.
class FakePortal : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")

 public:
  uint scheme = 1;

 public slots:
  QDBusVariant Read(const QString& group, const QString& key) {
    if (group != QLatin1String("org.freedesktop.appearance") || key != QLatin1String("color-scheme")) {
      return QDBusVariant(QVariant(QString()));
    }
    return QDBusVariant(QVariant::fromValue(QDBusVariant(QVariant(scheme))));
  }
};

class PortalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty()) {
      GTEST_SKIP() << "no dbus-daemon";
    }
    // A bus of its own that starts no services, so no real portal is ever activated.
    ASSERT_TRUE(dir_.isValid());
    QFile config(dir_.filePath(QStringLiteral("bus.conf")));
    ASSERT_TRUE(config.open(QIODevice::WriteOnly));
    config.write(QStringLiteral("<busconfig><type>session</type>%1<auth>EXTERNAL</auth>"
                                "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                                "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>")
                     .arg(QString::fromStdString(testing_support::bus_listen_element(QFile::encodeName(dir_.path()).toStdString())))
                     .toUtf8());
    config.close();
    daemon_.start(QStringLiteral("dbus-daemon"),
                  {QStringLiteral("--config-file=") + config.fileName(), "--nofork", "--print-address=1"});
    ASSERT_TRUE(daemon_.waitForStarted());
    while (!daemon_.canReadLine() && daemon_.waitForReadyRead(10000)) {
    }
    address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
    ASSERT_FALSE(address_.isEmpty());
    original_ = QGuiApplication::palette();
  }
  void TearDown() override {
    QDBusConnection::disconnectFromBus(QStringLiteral("kivo-test-portal"));
    QDBusConnection::disconnectFromBus(QStringLiteral("kivo-test-client"));
    if (daemon_.state() != QProcess::NotRunning) {
      daemon_.kill();
      daemon_.waitForFinished();
    }
    QGuiApplication::setPalette(original_);
  }

  static void setWindowColour(const char* colour) {
    QPalette palette;
    palette.setColor(QPalette::Window, QColor(colour));
    QGuiApplication::setPalette(palette);
  }

  QTemporaryDir dir_;
  QProcess daemon_;
  QString address_;
  QPalette original_;
};

TEST_F(PortalTest, ReadsAndFollowsTheColourScheme) {
  setWindowColour("#f4f4f4");  // the palette alone would say light
  QDBusConnection service = QDBusConnection::connectToBus(address_, QStringLiteral("kivo-test-portal"));
  ASSERT_TRUE(service.isConnected());
  FakePortal portal;
  ASSERT_TRUE(service.registerObject(portalPath, &portal, QDBusConnection::ExportAllSlots));
  ASSERT_TRUE(service.registerService(QStringLiteral("org.freedesktop.portal.Desktop")));

  CockpitPalette palette(QDBusConnection::connectToBus(address_, QStringLiteral("kivo-test-client")));
  QSignalSpy changed(&palette, &CockpitPalette::isDarkChanged);
  EXPECT_FALSE(palette.isDark());
  ASSERT_TRUE(changed.wait(10000));
  EXPECT_EQ(palette.portalIsDark(), std::optional<bool>(true));
  EXPECT_TRUE(palette.isDark());

  const auto announce = [&](const QString& group, const QString& key, uint scheme) {
    QDBusMessage signal = QDBusMessage::createSignal(portalPath, settingsInterface, QStringLiteral("SettingChanged"));
    signal << group << key << QVariant::fromValue(QDBusVariant(QVariant(scheme)));
    ASSERT_TRUE(service.send(signal));
  };
  announce(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"), 2);
  ASSERT_TRUE(changed.wait(10000));
  EXPECT_FALSE(palette.isDark());

  // Another setting changes nothing; then "no preference" hands the choice to the dark palette.
  setWindowColour("#101010");
  EXPECT_FALSE(palette.isDark());
  announce(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("accent-color"), 1);
  announce(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"), 0);
  ASSERT_TRUE(changed.wait(10000));
  EXPECT_FALSE(palette.portalIsDark().has_value());
  EXPECT_TRUE(palette.isDark());
  EXPECT_EQ(changed.count(), 3);
}

// A bus without the portal: the read fails and the palette decides, without a word.
TEST_F(PortalTest, NoPortalOnTheBus) {
  setWindowColour("#101010");
  CockpitPalette palette(QDBusConnection::connectToBus(address_, QStringLiteral("kivo-test-client")));
  EXPECT_TRUE(palette.isDark());
  EXPECT_FALSE(palette.portalIsDark().has_value());
}

}  // namespace
}  // namespace kivo

#include "portal_test.moc"
