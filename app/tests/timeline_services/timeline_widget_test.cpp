/*
 * Registers the timeline widget with a QML engine, then checks that both views are found and the
 * mini one measures 140 by 80.
 */
#include <gtest/gtest.h>

#include <QQmlComponent>
#include <QQmlEngine>

#include "Widgets/Core/WidgetCatalogue.h"
#include "Widgets/Timeline/TimelineWidget.h"

#include "kivo_plugin_import.hpp"

TEST(TimelineWidget, RegistersBothViews) {
  QQmlEngine engine;
  engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
  ASSERT_TRUE(kivo::registerTimelineWidget(&engine));
  auto* catalogue = kivo::WidgetCatalogue::shared();
  ASSERT_NE(catalogue->fullView("timeline"), nullptr);
  ASSERT_NE(catalogue->miniView("timeline"), nullptr);
  std::unique_ptr<QObject> mini(catalogue->miniView("timeline")->create());
  ASSERT_NE(mini, nullptr);
  EXPECT_EQ(mini->property("implicitWidth").toDouble(), 140);
  EXPECT_EQ(mini->property("implicitHeight").toDouble(), 80);
  // The shared catalogue outlives this local engine, so it is emptied first.
  catalogue->clear();
}
