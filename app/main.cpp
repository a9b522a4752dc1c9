// Kivo's desktop application: the QML module "Kivo" over the core's C interface.
#include <QApplication>
#include <QQmlApplicationEngine>
#include <QtQml/qqmlextensionplugin.h>

#include "App/KivoApp.h"
#include "Theme/AccentColor.h"

Q_IMPORT_QML_PLUGIN(KivoPlugin)

int main(int argc, char** argv) {
  // A widgets application: the start-up alert is a message box.
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Kivo"));
  kivo::KivoApp::quitOnStopSignals();

  // The core starts before any window exists. When it cannot, the queued alert is all that runs.
  kivo::KivoApp kivoApp;
  if (!kivoApp.initializeGlue()) {
    QApplication::exec();
    kivo::KivoApp::terminate(1);
  }

  kivo::useAccentAsHighlight();
  QQmlApplicationEngine engine;
  engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
  kivo::KivoApp::prepareEngine(engine);
  QObject::connect(&engine, &QQmlApplicationEngine::objectCreationFailed, &app, [] { QCoreApplication::exit(1); },
                   Qt::QueuedConnection);
  engine.load(QUrl(QStringLiteral("qrc:/qt/qml/Kivo/Main.qml")));
  const int code = QApplication::exec();
  // The core object keeps its threads for the life of the process: no static destructor may run.
  kivo::KivoApp::terminate(code);
}
