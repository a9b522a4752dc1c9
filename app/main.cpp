// Kivo's desktop application: the QML module "Kivo" over the core's C interface.
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QtQml/qqmlextensionplugin.h>

#include "Theme/AccentColor.h"

Q_IMPORT_QML_PLUGIN(KivoPlugin)

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  QGuiApplication::setApplicationName(QStringLiteral("Kivo"));
  kivo::useAccentAsHighlight();
  QQmlApplicationEngine engine;
  engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
  QObject::connect(&engine, &QQmlApplicationEngine::objectCreationFailed, &app, [] { QCoreApplication::exit(1); },
                   Qt::QueuedConnection);
  engine.load(QUrl(QStringLiteral("qrc:/qt/qml/Kivo/Main.qml")));
  return QGuiApplication::exec();
}
