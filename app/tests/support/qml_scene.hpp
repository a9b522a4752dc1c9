// A QML snippet of the module "Kivo" made with initial properties and shown in a window of its own,
// for tests that look at a view's items and pixels.
#pragma once

#include <gtest/gtest.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QImage>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSize>
#include <QVariantMap>
#include <memory>

namespace kivo_test {

struct QmlScene {
  QQmlEngine engine;
  QQuickWindow window;
  std::unique_ptr<QQuickItem> root;

  QmlScene(const QByteArray& qml, QSize size, const QVariantMap& properties = {}) {
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nimport Kivo\n" + qml, QUrl(QStringLiteral("qrc:/scene.qml")));
    root.reset(qobject_cast<QQuickItem*>(component.createWithInitialProperties(properties)));
    EXPECT_TRUE(root) << component.errorString().toStdString();
    if (!root) return;
    root->setParentItem(window.contentItem());
    root->setSize(size);
    window.resize(size);
    window.show();
    QCoreApplication::processEvents();
  }

  // The window's picture once pending events (and the frames they ask for) have run.
  QImage grab() {
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    return window.grabWindow();
  }
};

}  // namespace kivo_test
