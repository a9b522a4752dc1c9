// Every QML file of the module compiles and its types resolve. The test build loads QML from its
// text (no ahead-of-time cache, see app/CMakeLists.txt), so a syntax error or an unknown type in a
// file no view test happens to open shows here rather than first when the application runs.
#include <gtest/gtest.h>

#include <QDirIterator>
#include <QQmlComponent>
#include <QQmlEngine>

#include "kivo_plugin_import.hpp"

TEST(QmlModule, EveryFileCompiles) {
  QQmlEngine engine;
  engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
  QStringList failures;
  int files = 0;
  QDirIterator it(QStringLiteral(":/qt/qml/Kivo"), {QStringLiteral("*.qml")}, QDir::Files,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    ++files;
    // Compiling is enough: creating would run bindings that want the application's services.
    QQmlComponent component(&engine, QUrl(QStringLiteral("qrc") + path), QQmlComponent::PreferSynchronous);
    if (component.isError()) failures << component.errorString().trimmed();
  }
  EXPECT_GT(files, 100) << "the module's QML files are not in its resources";
  EXPECT_TRUE(failures.isEmpty()) << failures.join(QLatin1Char('\n')).toStdString();
}
