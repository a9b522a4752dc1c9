/*
 * Each test builds its own WidgetCatalogue, so registrations never carry over from one test to the
 * next. Together they check that ids must match a built-in one exactly, that registered components
 * can be looked up until they are destroyed, and that changes are signalled by id.
 */
#include <gtest/gtest.h>

#include <QQmlComponent>
#include <QQmlEngine>

#include "Widgets/Core/WidgetCatalogue.h"

namespace {

TEST(WidgetCatalogue, RegistersViewsForBuiltInIdsOnly) {
  QQmlEngine engine;
  QQmlComponent full(&engine), mini(&engine);
  kivo::WidgetCatalogue catalogue(nullptr);

  const struct {
    const char* id;
    bool accepted;
  } cases[] = {{"timeline", true}, {"lifeMap", true}, {"command", true}, {"Life Map", false},
               {"LifeMap", false}, {"", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(catalogue.registerViews(c.id, &full, &mini), c.accepted);
    // A refused id must also look up as null, so a registration that returns false but still
    // stores the views fails here.
    EXPECT_EQ(catalogue.fullView(c.id), c.accepted ? &full : nullptr);
    EXPECT_EQ(catalogue.miniView(c.id), c.accepted ? &mini : nullptr);
  }
  EXPECT_EQ(catalogue.miniView("roster"), nullptr);  // nothing registered yet
}

TEST(WidgetCatalogue, ForgetsComponentsThatAreGoneAndTellsOfChanges) {
  QQmlEngine engine;
  kivo::WidgetCatalogue catalogue(nullptr);
  QStringList changed;
  QObject::connect(&catalogue, &kivo::WidgetCatalogue::viewsChanged, [&](const QString& id) { changed << id; });
  {
    // The inner scope destroys this component while the catalogue lives on, so the second lookup
    // must give null rather than a dangling pointer.
    QQmlComponent mini(&engine);
    catalogue.registerViews("roster", nullptr, &mini);
    EXPECT_EQ(catalogue.miniView("roster"), &mini);
  }
  EXPECT_EQ(catalogue.miniView("roster"), nullptr);
  catalogue.clear();
  // Registration, the component's destruction and clear() must yield exactly two signals between
  // them.
  EXPECT_EQ(changed, QStringList({"roster", "roster"}));
}

TEST(WidgetCatalogue, NamesAndIconsComeFromTheBuiltInWidgets) {
  kivo::WidgetCatalogue catalogue(nullptr);
  EXPECT_EQ(catalogue.displayName("lifeMap"), "Life Map");
  EXPECT_EQ(catalogue.icon("actions"), "flag");
  EXPECT_EQ(catalogue.displayName("nope"), "");
  EXPECT_FALSE(catalogue.isBuiltIn("Timeline"));
}

}  // namespace
