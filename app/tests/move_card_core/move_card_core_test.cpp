/*
 * Runs one move from proposal to stored answer against a real core, with a fake HTTP backend
 * receiving the callbacks. The proposal reaches the service's store, a notification makes the
 * overlay show the card, and values written to the card's state trigger callbacks. Finishing the
 * card through its view then passes the answers to the service, and the test reads them back from
 * the core. Each stage depends on the one before, so waits and fatal assertions separate them.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <memory>

#include <nlohmann/json.hpp>

#include "Cockpit/OverlayLayer/OverlayController.h"
#include "Moves/Card/MoveCardState.h"
#include "Notifications/Notifications.h"
#include "Services/Glue/Qt/GlueEvents.h"
#include "Services/Moves/MoveListModel.h"
#include "Services/Moves/MoveService.h"
#include "testing/fake_backend.hpp"
#include "testing/glue_core_root.hpp"
#include "../support/event_wait.hpp"
#include "../support/move_proposal.hpp"

#include "kivo_plugin_import.hpp"

namespace kivo {
namespace {

using kivo_test::waitFor;

TEST(MoveCardOnTheCore, TheOverlayShowsAPendingMoveItsCallbacksRunAndTheCoreKeepsTheAnswers) {
  testing_support::GlueCoreRoot core;
  // The callback's host is a loopback server, which the core admits only when told so.
  ::setenv("KIVO_MOVE_CALLBACK_PRIVATE_ADDRESSES", "allow", 1);
  testing_support::FakeBackend backend;
  backend.answer("/pick", {200, R"({"done":true})"});
  ASSERT_EQ(core.open(), HV_SUCCESS);
  GlueService::registerEventCallback();
  ASSERT_TRUE(GlueService::startMcpServer(0).value_or(false));
  MoveService* service = MoveService::shared();

  // Only the choice has a callback. The freeform answer reaches the core just once, with the final
  // responses.
  const nlohmann::json blocks = {
      {{"type", "choice"}, {"id", "c"}, {"question", "Which?"}, {"options", {"a", "b"}},
       {"on_response", {{"mode", "immediate"}, {"callback", {{"type", "http"}, {"url", backend.base_url() + "/pick"},
                                                             {"method", "POST"}, {"body_template", "{value}"}}}}}},
      {{"type", "freeform"}, {"id", "q1"}, {"question", "Why?"}}};
  const std::string reply = kivo_test::proposeMove("m1", blocks);
  ASSERT_EQ(reply.find("\"isError\":true"), std::string::npos) << reply;
  // The store fills some time after the proposal has been answered, so the test waits before
  // selecting the move.
  ASSERT_TRUE(waitFor([&] { return service->store().inboundMoves().size() == 1; }));
  // The selection must come first: the notification below dereferences the spotlight move.
  service->selectMove(QStringLiteral("m1"));
  ASSERT_TRUE(service->store().spotlightMove());

  // The overlay opens the card for the one pending move (its map carries no blocks: the card
  // takes them from the service).
  QQmlEngine engine;
  engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
  ASSERT_TRUE(registerMoveCard(&engine));
  OverlayController overlay;
  NotificationCenter::defaultCenter()->post(
      notification::openMoveDetail,
      QVariant::fromValue(MoveDetailPayload(QVariantList{moveToVariant(*service->store().spotlightMove())}, QStringLiteral("m1"))));
  ASSERT_EQ(overlay.kind(), OverlayRegistry::moveAnswer);
  QQmlComponent* component = OverlayRegistry::shared()->component(OverlayRegistry::moveAnswer);
  // Initial properties are set before the component completes, so the card has its overlay and
  // content from the start. The view is declared after the engine and overlay and is therefore
  // destroyed before them.
  std::unique_ptr<QObject> view(component->createWithInitialProperties(
      {{"overlay", QVariant::fromValue(static_cast<QObject*>(&overlay))}, {"content", overlay.content()}}));
  ASSERT_TRUE(view) << component->errorString().toStdString();
  auto* card = view->property("cardState").value<MoveCardState*>();
  ASSERT_TRUE(card);
  EXPECT_EQ(card->move().id, "m1");
  ASSERT_EQ(card->move().blocks.size(), 2u);
  // Values written before the card is armed are kept but run no callback, so the first choice has
  // to wait for this.
  ASSERT_TRUE(waitFor([&] { return card->armed(); }));
  EXPECT_EQ(card->rows()->count(), 2);

  // One request per committed value; a value the core ran before answers without a request.
  const auto outcome = [&] { return card->status("c").value("text").toString(); };
  card->writeChoice("c", "a");
  ASSERT_TRUE(waitFor([&] { return card->status("c").value("state") == "success"; }));
  EXPECT_EQ(backend.requests_to("/pick").size(), 1u);
  card->writeChoice("c", "b");
  // Waiting for any end state, not just success, lets a failed callback stop the wait at once and
  // print its text below.
  ASSERT_TRUE(waitFor([&] { return card->status("c").value("state") != "executing"; }));
  EXPECT_EQ(card->status("c").value("state"), "success") << outcome().toStdString();
  EXPECT_EQ(backend.requests_to("/pick").size(), 2u);
  // The card skips only a repeat of the last value sent. That was "b", so "a" goes to the core
  // again, which recognises it and leaves the request count at 2.
  card->writeChoice("c", "a");
  ASSERT_TRUE(waitFor([&] { return outcome() == "Callback already ran for this answer"; }));
  EXPECT_EQ(backend.requests_to("/pick").size(), 2u);

  // Make it so: the overlay hands the answers to the service, which answers the core.
  card->writeText("q1", "because");
  // Untyped QML functions take their parameters as QVariant, so the map is wrapped in one for the
  // call to match.
  ASSERT_TRUE(QMetaObject::invokeMethod(view.get(), "makeItSo", Q_ARG(QVariant, QVariant(card->responsesValue()))));
  EXPECT_FALSE(overlay.isActive());
  auto made = GlueService::getMoves("made");
  ASSERT_TRUE(made && made->size() == 1u);
  // The stored response holds the last choice, "a", not the "b" written in between, along with the
  // typed text.
  EXPECT_EQ(readMoveResponse(made->front().response.value_or("")),
            (std::map<std::string, std::string>{{"c", "a"}, {"q1", "because"}}));
  GlueService::unregisterEventCallback();
  ::unsetenv("KIVO_MOVE_CALLBACK_PRIVATE_ADDRESSES");
}

}  // namespace
}  // namespace kivo
