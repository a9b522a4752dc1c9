#include <gtest/gtest.h>

#include <QQmlComponent>
#include <QQmlEngine>

#include "LifeMap/LifeMapWidget.h"
#include "Stores/GraphStore.h"
#include "Widgets/Core/WidgetCatalogue.h"

#include "kivo_plugin_import.hpp"

TEST(LifeMapWidget, RegistersBothViewsAndTheLoadSource) {
  QQmlEngine engine;
  engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
  ASSERT_TRUE(kivo::registerLifeMapWidget(&engine));
  auto* catalogue = kivo::WidgetCatalogue::shared();
  ASSERT_NE(catalogue->fullView("lifeMap"), nullptr);
  ASSERT_NE(catalogue->miniView("lifeMap"), nullptr);
  EXPECT_EQ(kivo::cockpit::widgetSnapshotSources().graph, kivo::GraphStore::shared());
  std::unique_ptr<QObject> mini(catalogue->miniView("lifeMap")->create());
  ASSERT_NE(mini, nullptr);
  EXPECT_EQ(mini->property("implicitWidth").toDouble(), 140);
  catalogue->clear();
}
