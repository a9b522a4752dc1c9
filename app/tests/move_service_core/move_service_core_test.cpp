#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <base/http_client.hpp>
#include <nlohmann/json.hpp>

#include "Services/Glue/Core/McpServer.h"
#include "Services/Glue/Qt/BridgeCommands.h"
#include "Services/Glue/Qt/GlueBridge.h"
#include "Services/Glue/Qt/GlueEvents.h"
#include "Services/Moves/MoveService.h"
#include "Services/Moves/MoveSources.h"
#include "Widgets/Core/HUDState.h"
#include "testing/fake_backend.hpp"
#include "testing/glue_core_root.hpp"
#include "../support/event_wait.hpp"
#include "../support/move_proposal.hpp"

namespace kivo {
namespace {

using kivo_test::waitFor;

// Proposes a move through the core's MCP tool (by default one freeform question, "q1").
std::string createMove(const std::string& id,
                       nlohmann::json blocks = nlohmann::json::array({{{"type", "freeform"},
                                                                       {"id", "q1"},
                                                                       {"question", "Why?"}}})) {
  return kivo_test::proposeMove(id, blocks);
}

TEST(MoveServiceOnTheCore, ACreatedMoveArrivesIsAnsweredAndDeleted) {
  testing_support::GlueCoreRoot core;
  ASSERT_EQ(core.open(), HV_SUCCESS);
  GlueService::registerEventCallback();
  ASSERT_TRUE(GlueService::startMcpServer(0).value_or(false));
  MoveService* service = MoveService::shared();
  service->waitForLoads();  // the first load, on a worker
  ASSERT_EQ(service->pendingCount(), 0);
  // The console's MOVES dial and the timeline's corner picture read the service through these.
  PendingMoveCount pending(*service);
  InboundMoveChanges inbound(*service);
  int countChanges = 0, inboundChanges = 0;
  QObject::connect(&pending, &console::PendingMoveSource::changed, [&] { ++countChanges; });
  QObject::connect(&inbound, &cockpit::InboundMoveSource::inboundMovesChanged, [&] { ++inboundChanges; });

  const std::string reply = createMove("m1");
  ASSERT_EQ(reply.find("\"isError\":true"), std::string::npos) << reply;
  ASSERT_TRUE(waitFor([&] { return service->store().inboundMoves().size() == 1; }));
  const Move arrived = service->store().inboundMoves().front();
  EXPECT_EQ(arrived.id, "m1");
  EXPECT_TRUE(arrived.isInteractive());
  EXPECT_TRUE(arrived.revision.has_value());
  EXPECT_EQ(pending.pendingCount(), 1);
  EXPECT_EQ(countChanges, 1);
  EXPECT_EQ(inboundChanges, 1);

  service->selectMove(QStringLiteral("m1"));
  service->makeItSo(std::optional<QString>(R"({"q1":"because"})"));
  EXPECT_FALSE(service->showError());
  ASSERT_EQ(service->store().resolvedMoves().size(), 1u);
  const Move& made = service->store().resolvedMoves().front();
  EXPECT_EQ(made.status, MoveStatus::made);
  EXPECT_EQ(made.madeBy, "user");
  EXPECT_EQ(made.response, (std::map<std::string, std::string>{{"q1", "because"}}));
  auto listed = GlueService::getMoves("made");
  ASSERT_TRUE(listed && listed->size() == 1u);
  EXPECT_EQ(listed->front().id, "m1");
  EXPECT_TRUE(waitFor([&] { return service->isIdle(); }));
  EXPECT_EQ(pending.pendingCount(), 0);
  EXPECT_EQ(countChanges, 2);
  EXPECT_EQ(inboundChanges, 2);  // the answered move left the inbound list

  // The core announces no deletion made through the facade, so a reload shows it.
  ASSERT_TRUE(GlueService::deleteMove("m1").value_or(false));
  service->requestMoves();
  EXPECT_TRUE(service->isLoadingMoves());  // the read runs on a worker
  service->waitForLoads();
  EXPECT_TRUE(service->store().resolvedMoves().empty());
  GlueService::unregisterEventCallback();
}

// A freeform question whose answer runs an immediate HTTP callback to `url`.
nlohmann::json httpQuestion(const std::string& id, const std::string& url) {
  return {{"type", "freeform"},
          {"id", id},
          {"question", "Why?"},
          {"on_response", {{"mode", "immediate"}, {"callback", {{"type", "http"}, {"url", url}, {"method", "POST"},
                                                                {"body_template", "{value}"}}}}}};
}

MoveCallbackOutcome finished(QFuture<MoveCallbackOutcome> future) {
  EXPECT_TRUE(waitFor([&] { return future.isFinished(); }));
  return future.isFinished() ? future.result() : MoveCallbackOutcome{};
}

TEST(MoveServiceOnTheCore, ImmediateHttpCallbacksRunOnceAndAFailureGivesItsError) {
  testing_support::GlueCoreRoot core;
  // The callbacks' host is a loopback server, which a core admits only when told so.
  ::setenv("KIVO_MOVE_CALLBACK_PRIVATE_ADDRESSES", "allow", 1);
  testing_support::FakeBackend backend;
  backend.answer("/ok", {200, R"({"done":true})"});
  backend.answer("/fail", {500, "boom", "text/plain"});
  ASSERT_EQ(core.open(), HV_SUCCESS);
  GlueService::registerEventCallback();
  ASSERT_TRUE(GlueService::startMcpServer(0).value_or(false));
  MoveService* service = MoveService::shared();

  const nlohmann::json blocks = {httpQuestion("good", backend.base_url() + "/ok"),
                                 httpQuestion("bad", backend.base_url() + "/fail")};
  const std::string reply = createMove("m1", blocks);
  ASSERT_EQ(reply.find("\"isError\":true"), std::string::npos) << reply;
  ASSERT_TRUE(waitFor([&] { return service->store().inboundMoves().size() == 1; }));

  const MoveCallbackOutcome first = finished(service->executeCallback("good", "because", "m1"));
  EXPECT_TRUE(first.ok) << first.error.toStdString();
  ASSERT_EQ(backend.requests_to("/ok").size(), 1u);
  EXPECT_EQ(backend.requests_to("/ok")[0].method, "POST");

  // The same answer again: the core reports it ran already and sends nothing.
  const MoveCallbackOutcome again = finished(service->executeCallback("good", "because", "m1"));
  EXPECT_TRUE(again.ok) << again.error.toStdString();
  EXPECT_EQ(again.message.value_or(""), "Callback already ran for this answer");
  EXPECT_EQ(backend.requests_to("/ok").size(), 1u);

  const MoveCallbackOutcome failed = finished(service->executeCallback("bad", "x", "m1"));
  EXPECT_FALSE(failed.ok);
  // The core's reason whole, with no bridge function named before it.
  EXPECT_EQ(failed.error.toStdString(), "HTTP callback request failed with status 500: boom");
  EXPECT_EQ(backend.requests_to("/fail").size(), 1u);
  GlueService::unregisterEventCallback();
  ::unsetenv("KIVO_MOVE_CALLBACK_PRIVATE_ADDRESSES");
}

TEST(MoveServiceOnTheCore, ANavigateCallbackReachesTheHudStateThroughTheGuiThread) {
  testing_support::GlueCoreRoot core;
  ASSERT_EQ(core.open(), HV_SUCCESS);
  GlueService::registerEventCallback();
  GlueService::installBridgeCommands({nullptr, HUDState::shared(), nullptr});
  GlueService::registerAppBridge();
  ASSERT_TRUE(GlueService::startMcpServer(0).value_or(false));
  MoveService* service = MoveService::shared();
  HUDState* hud = HUDState::shared();
  const QString target = hud->activeWidgetId() == QStringLiteral("lifeMap") ? QStringLiteral("timeline")
                                                                             : QStringLiteral("lifeMap");

  const nlohmann::json question = {
      {"type", "freeform"},
      {"id", "go"},
      {"question", "Where?"},
      {"on_response",
       {{"mode", "immediate"},
        {"callback",
         {{"type", "cli"}, {"command", "navigate.widget"}, {"payload_template", {{"widget", target.toStdString()}}}}}}}};
  const std::string reply = createMove("m1", nlohmann::json::array({question}));
  ASSERT_EQ(reply.find("\"isError\":true"), std::string::npos) << reply;
  ASSERT_TRUE(waitFor([&] { return service->store().inboundMoves().size() == 1; }));

  // The core hands the command to the GUI thread while its worker waits: the future finishes only
  // because this thread keeps running its events.
  const MoveCallbackOutcome outcome = finished(service->executeCallback("go", "there", "m1"));
  EXPECT_TRUE(outcome.ok) << outcome.error.toStdString();
  EXPECT_EQ(hud->activeWidgetId(), target);
  GlueService::unregisterEventCallback();
}

}  // namespace
}  // namespace kivo
