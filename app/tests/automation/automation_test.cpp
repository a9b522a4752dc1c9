// The end-to-end driver reads and clicks the scene as the next frame shows it: an item a
// positioner has yet to move is reported, and hit, where the layout puts it.
#include <QJsonArray>
#include <QJsonObject>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>

#include "App/AppAutomation.h"
#include "testing/temp_dir.hpp"

namespace {

// A column whose hidden rows show later, one of them a column of its own, above the row the
// driver looks for; that row counts the clicks it takes.
constexpr const char* kScene = R"(
import QtQuick
Column {
    width: 200
    Rectangle { width: 200; height: 40 }
    Rectangle { objectName: "grows"; visible: false; width: 200; height: 60 }
    Column {
        Rectangle { objectName: "inner"; visible: false; width: 200; height: 30 }
        Rectangle { width: 200; height: 10 }
    }
    Rectangle {
        objectName: "target"
        property int clicks: 0
        width: 200; height: 20
        MouseArea { anchors.fill: parent; onClicked: parent.clicks++ }
    }
}
)";

struct Scene {
  testing_support::TempDir dir;
  QQmlEngine engine;
  QQuickWindow window;
  std::unique_ptr<QQuickItem> root;
  kivo::AppAutomation* driver = nullptr;

  Scene() {
    qputenv("KIVO_AUTOMATION_SOCKET", (dir.path() / "automation.sock").string().c_str());
    driver = kivo::AppAutomation::startIfAsked();
    QQmlComponent component(&engine);
    component.setData(kScene, QUrl());
    root.reset(qobject_cast<QQuickItem*>(component.create()));
    EXPECT_TRUE(root) << component.errorString().toStdString();
    root->setParentItem(window.contentItem());
    window.resize(200, 300);
    window.show();
  }
  QQuickItem* item(const char* name) { return root->findChild<QQuickItem*>(name); }
  QJsonObject found(const char* name) {
    const QJsonArray items = driver->handle({{"op", "find"}, {"name", name}}).value("items").toArray();
    return items.isEmpty() ? QJsonObject() : items.first().toObject();
  }
};

TEST(AppAutomation, FindsAndClicksAnItemWhereItsPendingLayoutPutsIt) {
  Scene scene;
  ASSERT_TRUE(scene.driver);
  ASSERT_TRUE(scene.root);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&scene.window));
  QQuickItem* target = scene.item("target");
  ASSERT_TRUE(target);
  ASSERT_TRUE(QTest::qWaitFor([&] { return target->y() == 50; }));

  // Two rows show, one of them inside the inner column, with no frame between: the outer column
  // places the target only after the inner one has grown. A click where the layout puts it
  // reaches it (the point was free before).
  scene.item("grows")->setVisible(true);
  scene.item("inner")->setVisible(true);
  const QJsonObject answer = scene.driver->handle({{"op", "click"}, {"window", 0}, {"x", 100}, {"y", 40 + 60 + 30 + 10 + 10}});
  EXPECT_TRUE(answer.value("ok").toBool());
  EXPECT_EQ(target->property("clicks").toInt(), 1);

  // A row hides again: the target is reported where the column moves it.
  scene.item("grows")->setVisible(false);
  const QJsonObject item = scene.found("target");
  EXPECT_EQ(item.value("y").toDouble(), 40 + 30 + 10);
  EXPECT_EQ(item.value("height").toDouble(), 20);
  // Nothing was left for the frame to move.
  QCoreApplication::processEvents();
  EXPECT_EQ(target->y(), 80);
}

}  // namespace
