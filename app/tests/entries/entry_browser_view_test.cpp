/*
 * Draws the entry browser's QML view over a real model with scripted services and compares the
 * window with stored pictures. Shown registers the view, creates it with the model as a property
 * and puts it in a window; the tests then change the model directly and call grab(), which handles
 * pending events before taking the picture. The pictures cover a filled list, an empty one, the
 * delete confirmation and a refused delete.
 */
#include <QCoreApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimeZone>
#include <gtest/gtest.h>

#include "Cockpit/OverlayLayer/OverlayController.h"
#include "Timeline/EntryBrowser/EntryBrowserModel.h"
#include "golden.hpp"

#include "kivo_plugin_import.hpp"

using kivo::EntryBrowserModel;
using kivo::EntryBrowserServices;
using kivo::TimelineEntry;

namespace {

const QString goldenDir = QString(KIVO_SOURCE_DIR) + "/app/tests/entries/golden";

// The browser's view over a model with a scripted world, in a small window.
struct Shown {
  QQmlEngine engine;
  QQuickWindow window;
  EntryBrowserModel model;
  // The window's content item becomes only the visual parent, which does not own the view, so the
  // destructor deletes it.
  QQuickItem* view = nullptr;

  explicit Shown(EntryBrowserServices services) : model(std::move(services)) {
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    // Registration comes first, as the next statement asks the registry for the component.
    EXPECT_TRUE(kivo::registerEntryBrowser(&engine));
    QQmlComponent* component = kivo::OverlayRegistry::shared()->component(kivo::OverlayRegistry::entryBrowser);
    // Passing the model as an initial property lets the view's bindings find it from the start
    // instead of a null `browser`.
    view = qobject_cast<QQuickItem*>(
        component->createWithInitialProperties({{"browser", QVariant::fromValue(static_cast<QObject*>(&model))}}));
    EXPECT_TRUE(view) << component->errorString().toStdString();
    view->setParentItem(window.contentItem());
    // The same size as the window, since nothing here resizes the view along with it.
    view->setSize(QSizeF(700, 360));
    window.resize(700, 360);
    window.show();
  }
  // Runs before the members are destroyed, so the view goes while its model, window and engine
  // still exist.
  ~Shown() { delete view; }

  QImage grab() {
    // Answers queued by the model have to reach the view before the picture is taken.
    QCoreApplication::processEvents();
    return window.grabWindow();
  }
};

EntryBrowserServices world() {
  EntryBrowserServices s;
  s.fetchContent = [](const QString& id) -> std::optional<QString> {
    // Only d1 has full content; for other entries the read fails and the preview is what remains
    // to show.
    if (id != "d1") return std::nullopt;
    return QString("We move the **garden** to the south plot.\n\n- water twice a week\n- mulch in May");
  };
  s.fetchAboutNodes = [](const QString& id) {
    QList<kivo::AboutNode> nodes;
    if (id == "d1") nodes = {{"n1", "Garden", "entity"}, {"n2", "Spring planting", "action"}};
    return nodes;
  };
  s.deleteEntry = [](const QString&) { return std::optional<QString>("entry is locked"); };
  s.exportMarkdown = [](const TimelineEntry&, const QString&) { return std::nullopt; };
  s.runInBackground = [](std::function<void()> job) { job(); };
  return s;
}

}  // namespace

TEST(EntryBrowserView, DrawsTheCurrentEntry) {
  // Set before the model and view exist, so that a time shown in local time does not vary with the
  // machine.
  qputenv("TZ", "UTC");
  const QDateTime at(QDate(2025, 3, 5), QTime(14, 7), QTimeZone("UTC"));
  Shown shown(world());
  // With no initial id the newest entry is current. That is d1, the one with full content, about
  // nodes and an author, so all of these are in use.
  shown.model.setEntries({TimelineEntry("d1", QString("Garden moves south"), at, "decision", "We move", QString("ana")),
                          TimelineEntry("n1", std::nullopt, at.addSecs(-60), "note", "A short note", std::nullopt),
                          TimelineEntry("i1", QString("Leak"), at.addSecs(-120), "issue", "Tap leaks", std::nullopt)},
                         std::nullopt);
  EXPECT_EQ(kivo::testing::compare_with_golden(shown.grab(), goldenDir, "entry_browser"), "");
}

TEST(EntryBrowserView, EmptyListAndARefusedDelete) {
  Shown empty(world());
  empty.model.setEntries({}, std::nullopt);
  EXPECT_EQ(kivo::testing::compare_with_golden(empty.grab(), goldenDir, "entry_browser_empty"), "");

  Shown refused(world());
  refused.model.setEntries(
      {TimelineEntry("n1", std::nullopt, QDateTime(QDate(2025, 3, 5), QTime(9, 0), QTimeZone("UTC")), "note",
                     "A short note", std::nullopt)},
      std::nullopt);
  refused.model.requestDelete();
  // An empty text means that the picture matched. The order of the two grabs matters: the
  // confirmation has to be drawn before confirmDelete() takes it away.
  EXPECT_EQ(kivo::testing::compare_with_golden(refused.grab(), goldenDir, "entry_browser_confirm"), "");
  refused.model.confirmDelete();
  EXPECT_EQ(kivo::testing::compare_with_golden(refused.grab(), goldenDir, "entry_browser_refused"), "");
}
