// The main of the application's Qt Quick Test runs: the module "Kivo" (linked in statically) and the
// test helpers of the module "KivoTest": Golden.compare(item, name) renders the item's window and
// compares the item's area with <test folder>/golden/<name>.png (see golden.hpp), returning "" on a
// match; LoopbackProbe is a loopback HTTP server that records what it was asked for. Each run keeps its user defaults in a temporary folder of its own (XDG_CONFIG_HOME) and has a
// temporary, empty home (HOME) of its own, so no test reads or writes the real user's files (the
// harness panels, for one, look for their programs' configuration files under the home), and
// temporary cache and runtime folders (XDG_CACHE_HOME, XDG_RUNTIME_DIR), so nothing is left in the
// system's temporary folder, where Qt and PulseAudio make a runtime folder of their own when none is
// set.
#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QObject>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtQuickTest/quicktest.h>

#include <cstdio>

#include "golden.hpp"
#include "kivo_plugin_import.hpp"

class Golden : public QObject {
  Q_OBJECT
 public:
  Q_INVOKABLE QString compare(QQuickItem* item, const QString& name) const {
    if (item == nullptr || item->window() == nullptr) {
      return QStringLiteral("%1: the item is not in a window").arg(name);
    }
    const QImage window = item->window()->grabWindow();
    const qreal ratio = window.devicePixelRatio();
    const QRectF area = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    const QRect pixels(qRound(area.x() * ratio), qRound(area.y() * ratio), qRound(area.width() * ratio),
                       qRound(area.height() * ratio));
    return kivo::testing::compare_with_golden(window.copy(pixels), qEnvironmentVariable("KIVO_GOLDEN_DIR"),
                                              name);
  }
};

// A loopback HTTP server for the runs that check what the views fetch: listen() opens it on
// 127.0.0.1 and a port the system chooses and returns the port; requests() lists the request lines
// it was sent ("GET /t.png HTTP/1.1"), each answered 404.
class LoopbackProbe : public QObject {
  Q_OBJECT
 public:
  LoopbackProbe() {
    connect(&server_, &QTcpServer::newConnection, this, [this] {
      while (QTcpSocket* socket = server_.nextPendingConnection()) {
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
          if (!socket->canReadLine()) return;
          requests_ << QString::fromLatin1(socket->readLine()).trimmed();
          socket->write("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
          socket->disconnectFromHost();
        });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
      }
    });
  }
  Q_INVOKABLE int listen() {
    if (!server_.isListening() && !server_.listen(QHostAddress::LocalHost, 0)) return -1;
    return server_.serverPort();
  }
  Q_INVOKABLE QStringList requests() const { return requests_; }

 private:
  QTcpServer server_;
  QStringList requests_;
};

class Setup : public QObject {
  Q_OBJECT
 public slots:
  void applicationAvailable() {
    qputenv("XDG_CONFIG_HOME", config_.path().toUtf8());
    qputenv("HOME", home_.path().toUtf8());
    QGuiApplication::setFont(QFont(QStringLiteral("DejaVu Sans"), 10));
  }
  void qmlEngineAvailable(QQmlEngine* engine) {
    engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
    qmlRegisterSingletonType<Golden>("KivoTest", 1, 0, "Golden",
                                     [](QQmlEngine*, QJSEngine*) -> QObject* { return new Golden; });
    qmlRegisterSingletonType<LoopbackProbe>("KivoTest", 1, 0, "LoopbackProbe",
                                            [](QQmlEngine*, QJSEngine*) -> QObject* { return new LoopbackProbe; });
  }

 private:
  QTemporaryDir config_;
  QTemporaryDir home_;
};

// One binary serves several folders' runs: each test names its run (KIVO_QUICK_TEST_NAME), as Qt's
// QUICK_TEST_MAIN_WITH_SETUP would from the macro's spelling.
int main(int argc, char** argv) {
  // Made before the application, which may ask for the runtime folder while it starts.
  QTemporaryDir cache;
  QTemporaryDir runtime;  // made with the owner's access only, as a runtime folder must be
  if (!cache.isValid() || !runtime.isValid()) {
    std::fprintf(stderr, "cannot make the run's temporary folders\n");
    return 1;
  }
  qputenv("XDG_CACHE_HOME", QFile::encodeName(cache.path()));
  qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
  Setup setup;
  QByteArray name = qgetenv("KIVO_QUICK_TEST_NAME");
  if (name.isEmpty()) name = "kivo";
  return quick_test_main_with_setup(argc, argv, name.constData(), nullptr, &setup);
}

#include "quick_test_main.moc"
