// The app bridge dispatcher: replies for the edge cases of payloads and names, the thread each
// command runs on, and a GUI thread that cannot take the command in time.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QThread>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <thread>

#include "Services/Glue/Core/GlueService.h"
#include "Services/Glue/Qt/GlueBridge.h"
#include "event_wait.hpp"

namespace {

using namespace kivo::GlueService;

bool onGui() { return QThread::currentThread() == qApp->thread(); }

std::string take_reply(char* reply) {
  std::string out = reply ? reply : "<NULL>";
  std::free(reply);
  return out;
}

// The core's side: the callback called on a thread of its own while the GUI thread runs its queue.
std::string from_core_thread(const char* command, const char* payload) {
  std::atomic<bool> done{false};
  std::string reply;
  std::thread core([&] {
    reply = take_reply(glueBridgeCallback(command, payload));
    done = true;
  });
  kivo_test::waitFor([&] { return done.load(); }, 60000);
  core.join();
  return reply;
}

class GlueBridge : public ::testing::Test {
 protected:
  void SetUp() override {
    setBridgeCommand("keychain.exists", [this](const QJsonObject& payload) -> BridgeResult<QJsonObject> {
      ranOnGui_ = onGui();
      ++runs_;
      auto provider = requireString(payload, "provider");
      if (!provider) return std::unexpected(provider.error());
      return QJsonObject{{"exists", *provider == "openai"}};
    });
    setBridgeCommand("settings.set", [](const QJsonObject& payload) -> BridgeResult<QJsonObject> {
      auto value = requireBool(payload.value("value"), "value");
      if (!value) return std::unexpected(value.error());
      return QJsonObject{{"value", *value}};
    });
    for (const char* name : {"provider.test", "ambrel.status", "screenshot.capture"}) {
      setBridgeCommand(name, [this](const QJsonObject&) -> BridgeResult<QJsonObject> {
        ranOnGui_ = onGui();
        callerThread_ = QThread::currentThread();
        return QJsonObject{{"ok", true}, {"error", "kept beside others"}};
      });
    }
    setBridgeCommand("integration.key.set", [](const QJsonObject&) -> BridgeResult<QJsonObject> {
      return QJsonObject{{"ratio", std::numeric_limits<double>::infinity()}};
    });
    setBridgeCommand("integration.key.delete", [](const QJsonObject&) -> BridgeResult<QJsonObject> {
      throw std::runtime_error("boom");
    });
  }
  void TearDown() override {
    for (const char* name : {"keychain.exists", "settings.set", "provider.test", "ambrel.status", "screenshot.capture",
                             "integration.key.set", "integration.key.delete"})
      setBridgeCommand(name, {});
    setBridgeHopTimeout(std::chrono::seconds(30));
  }

  std::atomic<bool> ranOnGui_{false};
  std::atomic<int> runs_{0};
  std::atomic<QThread*> callerThread_{nullptr};
};

TEST_F(GlueBridge, EdgeCasesGiveTheirReplies) {
  struct Case {
    const char* command;
    const char* payload;
    std::string reply;
  };
  const Case cases[] = {
      {nullptr, "{}", R"({"error":"Missing command"})"},
      {"keychain.exists", nullptr, R"({"error":"Missing required parameter: provider"})"},
      {"keychain.exists", "", R"({"error":"Missing required parameter: provider"})"},
      {"keychain.exists", "{}", R"({"error":"Missing required parameter: provider"})"},
      {"keychain.exists", "[1,2]", R"({"error":"Invalid payload: Payload must be a JSON object"})"},
      {"keychain.exists", "5", R"({"error":"Invalid payload: Payload must be a JSON object"})"},
      {"keychain.exists", "\"text\"", R"({"error":"Invalid payload: Payload must be a JSON object"})"},
      {"keychain.exists", "null", R"({"error":"Invalid payload: Payload must be a JSON object"})"},
      {"keychain.exists", "\xff\xfe", R"({"error":"Invalid payload: Payload is not valid UTF-8"})"},
      {"keychain.exists", R"({"provider":5})", R"({"error":"Invalid parameter: 'provider' must be a string"})"},
      {"keychain.exists", R"({"provider":"openai"})", R"({"exists":true})"},
      {"keychain.exists", R"({"provider":""})", R"({"exists":false})"},
      {"Keychain.Exists", R"({"provider":"openai"})", R"({"error":"Unknown command: Keychain.Exists"})"},
      {"navigate.attic", "{}", R"({"error":"Unknown command: navigate.attic"})"},  // no body installed
      {"settings.set", R"({"value":" yes "})", R"({"value":true})"},
      {"settings.set", R"({"value":2})", R"({"error":"Invalid parameter: 'value' must be a boolean"})"},
      {"integration.key.set", "{}", R"({"error":"Failed to serialize bridge response"})"},
      {"integration.key.delete", "{}", R"({"error":"Invalid payload: Failed to run command on main thread"})"},
  };
  for (const Case& c : cases) EXPECT_EQ(from_core_thread(c.command, c.payload), c.reply) << (c.command ? c.command : "NULL");
  // Syntax errors carry the reader's description, without a prefix and without the payload.
  const std::string broken = from_core_thread("keychain.exists", R"({"provider": "sk-secret-123")");
  EXPECT_TRUE(broken.starts_with(R"({"error":")")) << broken;
  EXPECT_EQ(broken.find("sk-secret"), std::string::npos);
  EXPECT_EQ(broken.find("Invalid payload"), std::string::npos);
}

TEST_F(GlueBridge, ResultsMayCarryAnErrorBesideOtherMembers) {
  const std::string reply = from_core_thread("provider.test", "{}");
  EXPECT_NE(reply.find(R"("ok":true)"), std::string::npos);
  EXPECT_NE(reply.find(R"("error":"kept beside others")"), std::string::npos);
}

TEST_F(GlueBridge, EachCommandRunsOnItsThread) {
  // From a core thread: the main-thread commands hop to the GUI thread, the others stay off it.
  from_core_thread("keychain.exists", R"({"provider":"x"})");
  EXPECT_TRUE(ranOnGui_);
  for (const char* offMain : {"provider.test", "ambrel.status", "screenshot.capture"}) {
    ranOnGui_ = true;
    from_core_thread(offMain, "{}");
    EXPECT_FALSE(ranOnGui_) << offMain;
  }
  // From the GUI thread itself: main-thread commands run directly, the provider test and the
  // engine's commands move off it while it waits, the screenshot stays on the calling thread.
  EXPECT_EQ(take_reply(glueBridgeCallback("keychain.exists", R"({"provider":"openai"})")), R"({"exists":true})");
  EXPECT_TRUE(ranOnGui_);
  for (const char* offMain : {"provider.test", "ambrel.status"}) {
    ranOnGui_ = true;
    take_reply(glueBridgeCallback(offMain, "{}"));
    EXPECT_FALSE(ranOnGui_) << offMain;
  }
  take_reply(glueBridgeCallback("screenshot.capture", "{}"));
  EXPECT_TRUE(ranOnGui_);
  EXPECT_EQ(bridgeThreadFor("unknown.name"), BridgeThread::Main);
}

TEST_F(GlueBridge, ABlockedGuiThreadGetsTheTimeOutReplyAndTheBodyNeverRuns) {
  setBridgeHopTimeout(std::chrono::milliseconds(200));
  // A call on the GUI thread that makes the core fire the bridge from another thread and joins
  // it: the GUI thread cannot take the command, so the hop times out and the join returns.
  auto core_call_on_gui_thread = [] {
    std::string reply;
    std::thread core([&] { reply = take_reply(glueBridgeCallback("keychain.exists", R"({"provider":"openai"})")); });
    core.join();
    return reply;
  };
  EXPECT_EQ(core_call_on_gui_thread(), R"({"error":"Invalid payload: Failed to run command on main thread"})");
  // The GUI thread comes back to its queue: the abandoned command does not run now either.
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  EXPECT_EQ(runs_, 0);
  // With the GUI thread free again the same command runs.
  EXPECT_EQ(from_core_thread("keychain.exists", R"({"provider":"openai"})"), R"({"exists":true})");
  EXPECT_EQ(runs_, 1);
}

TEST(BridgeChecks, RequireBoolReadsWordsNumbersAndBooleans) {
  struct Case {
    QJsonValue value;
    std::optional<bool> meaning;
  };
  const Case cases[] = {
      {true, true},         {false, false},      {1, true},           {0, false},        {2, std::nullopt},
      {0.5, std::nullopt},  {-1, std::nullopt},  {" yes ", true},     {"ON", true},      {"True", true},
      {"1", true},          {"off", false},      {"No", false},       {"0", false},      {"\nfalse\t", false},
      {"maybe", std::nullopt}, {"", std::nullopt}, {QJsonValue(), std::nullopt}, {QJsonArray{true}, std::nullopt},
  };
  for (const Case& c : cases) {
    auto got = requireBool(c.value, "flag");
    if (c.meaning) {
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(*got, *c.meaning);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().message(), "Invalid parameter: 'flag' must be a boolean");
    }
  }
}

TEST(BridgeChecks, ErrorMessagesCarryTheirPrefixes) {
  EXPECT_EQ(GlueBridgeError::invalidPayload("x").message(), "Invalid payload: x");
  EXPECT_EQ(GlueBridgeError::missingParameter("x").message(), "Missing required parameter: x");
  EXPECT_EQ(GlueBridgeError::invalidParameter("x").message(), "Invalid parameter: x");
  EXPECT_EQ(GlueBridgeError::unknownCommand("x").message(), "Unknown command: x");
  EXPECT_EQ(GlueBridgeError::unsupportedSetting("x").message(), "Unsupported settings key: x");
  EXPECT_FALSE(setBridgeCommand("not.a.command", [](const QJsonObject&) { return BridgeResult<QJsonObject>(QJsonObject()); }));
}

}  // namespace
