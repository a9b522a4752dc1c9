// The widget's two views compile and stand in the widget catalogue under "roster".
#include <QQmlComponent>
#include <QQmlEngine>
#include <gtest/gtest.h>

#include "Widgets/Core/WidgetCatalogue.h"
#include "Widgets/Roster/RosterWidget.h"

#include "kivo_plugin_import.hpp"

namespace {

TEST(RosterWidgetRegistration, FullAndMiniViewsInTheCatalogue) {
  QQmlEngine engine;
  engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
  ASSERT_TRUE(kivo::registerRosterWidget(&engine));
  auto* catalogue = kivo::WidgetCatalogue::shared();
  ASSERT_NE(catalogue->fullView("roster"), nullptr);
  ASSERT_NE(catalogue->miniView("roster"), nullptr);
  EXPECT_TRUE(catalogue->fullView("roster")->isReady());
  EXPECT_EQ(catalogue->icon("roster"), "person.2");
  catalogue->clear();
}

}  // namespace
