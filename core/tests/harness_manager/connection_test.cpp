// Connections to a scripted WebSocket peer: handshakes, routing, disconnect, reconnection, races.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>
#include <atomic>
#include <fstream>
#include <future>
#include <regex>

#include <unistd.h>

#include <sys/stat.h>
#include "base/fs.hpp"
#include "fixture.hpp"
#include "testing/fake_openclaw_gateway.hpp"
#include "testing/other_user.hpp"
#include "testing/fake_ws_server.hpp"
#include "testing/processes.hpp"

namespace core_harness_manager_test {

namespace {

using namespace hm_test;
using testing_support::FakeWsPeer;
using testing_support::FakeWsServer;

constexpr const char* kInitialize =
    R"({"method":"initialize","id":0,"params":{"clientInfo":{"name":"kivo","title":"Kivo","version":"1.0.0"},"capabilities":{}}})";

// Answers initialize and then serves until the client goes.
// A Codex-like peer; `before_reply` (when given) is sent just before each thread/start reply, with
// the request's id in place of "ID".
void serve_codex_like(FakeWsPeer& p, const std::string& before_reply = "") {
  if (p.read() != kInitialize) return;
  p.send_text(R"({"id":0,"result":{}})");
  if (p.read() != std::string(R"({"method":"initialized"})")) return;
  while (auto m = p.read(10s)) {
    auto v = Json::parse(*m);
    if (v.value("method", "") != "thread/start") continue;
    if (!before_reply.empty()) {
      std::string frame = before_reply;
      frame.replace(frame.find("ID"), 2, v["id"].dump());
      p.send_text(frame);
    }
    p.send_text(Json{{"id", v["id"]}, {"result", {{"thread", {{"id", "thr-1"}}}}}}.dump());
  }
}

class Connections : public ManagerTest {
 protected:
  // A thread/start sent to h: its reply reaches the key it was sent under.
  void expect_thread_start_reply() {
    auto pending = manager().register_thread("h", "pending-thread-1");
    ASSERT_TRUE(pending);
    ASSERT_TRUE(manager().send_message("h", Json{{"id", 1}, {"method", "thread/start"}, {"params", Json::object()}}));
    auto reply = pending->recv(5s);
    ASSERT_TRUE(reply);
    EXPECT_EQ((*reply)["result"]["thread"]["id"], "thr-1");
  }
};

TEST_F(Connections, InitializeHandshakeAgainstOddPeers) {
  struct Case {
    const char* name;
    std::function<void(FakeWsPeer&)> answer;  // after reading initialize
    std::string error;                        // empty: connects
  } cases[] = {
      {"notifications first, string id \"0\" skipped",
       [](FakeWsPeer& p) {
         p.send_text(R"({"method":"note"})");
         p.send_text(R"({"id":"0","result":{}})");
         p.send_text(R"({"id":0,"result":null})");
       },
       ""},
      {"binary answer", [](FakeWsPeer& p) { p.send_binary(R"({"id":0,"result":{"x":1}})"); }, ""},
      {"ping during the wait",
       [](FakeWsPeer& p) {
         p.ping("are-you-there");
         p.send_text(R"({"id":0,"result":{}})");
       },
       ""},
      {"error answer", [](FakeWsPeer& p) { p.send_text(R"({"id":0,"error":{"code":-1}})"); },
       R"(Harness h initialize response missing result: {"id":0,"error":{"code":-1}})"},
      {"not JSON", [](FakeWsPeer& p) { p.send_text("hello"); }, "Harness h initialize response JSON parse failed: "},
      {"nested 100,000 deep",
       [](FakeWsPeer& p) { p.send_text(R"({"id":0,"result":)" + std::string(100000, '[') + std::string(100000, ']') + "}"); },
       "Harness h initialize response JSON parse failed: [json.exception.parse_error.101] parse error: JSON nested deeper than 128 levels "
       "(at byte 145)"},
      {"close frame", [](FakeWsPeer& p) { p.close(1000, "bye"); },
       R"(Harness h closed during initialize: Some(CloseFrame { code: 1000, reason: "bye" }))"},
      {"dropped", [](FakeWsPeer& p) { p.drop(); }, "Harness h closed before initialize response"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::promise<std::vector<std::string>> pongs;
    FakeWsServer server([&](FakeWsPeer& p) {
      if (p.read() != kInitialize) return;
      c.answer(p);
      auto next = p.read(2s);
      if (c.error.empty()) {
        EXPECT_EQ(next, std::string(R"({"method":"initialized"})"));
      }
      pongs.set_value(p.pongs());
      p.read(2s);
    });
    manager_.reset();
    remove_harness("h");
    add_harness("h", "H", "websocket", "  127.0.0.1 ", server.port());
    auto r = manager().connect("h");
    if (c.error.empty()) {
      ASSERT_TRUE(r) << r.error().to_string();
      EXPECT_EQ(state("h"), "connected");
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().to_string().substr(0, c.error.size()), c.error);
      EXPECT_EQ(*manager().get_status("h")->error_message, r.error().to_string());
    }
    auto seen = pongs.get_future().get();
    if (std::string(c.name) == "ping during the wait") {
      EXPECT_EQ(seen, std::vector<std::string>{"are-you-there"});
    }
    manager().shutdown();
  }
}

TEST_F(Connections, EndpointChecksFailBeforeAnySocket) {
  add_harness("a", "A", "websocket");
  add_harness("b", "B", "websocket", "   ", 1);
  add_harness("c", "C", "websocket", "localhost");
  add_harness("p", "P", "process", "127.0.0.1", 1);
  EXPECT_EQ(manager().connect("a").error().to_string(), "Harness a missing transport config");
  EXPECT_EQ(manager().connect("b").error().to_string(), "Harness b has empty websocket host");
  EXPECT_EQ(manager().connect("c").error().to_string(), "Harness c missing websocket port");
  EXPECT_TRUE(manager().connect("p"));
  EXPECT_EQ(state("p"), "idle");
  EXPECT_EQ(manager().connect("zz").error().to_string(), "Harness not found: zz");
  EXPECT_EQ(manager().disconnect("zz").error().to_string(), "Harness not found: zz");
  EXPECT_EQ(manager().send_message("a", Json::object()).error().to_string(), "Harness a is not connected");
  EXPECT_EQ(manager().register_thread("a", "t").error().to_string(), "Harness a is not connected");
  EXPECT_TRUE(manager().deregister_thread("a", "t"));
  EXPECT_FALSE(manager().get_status("zz"));
  // Byte order: capitals first, equal names by id.
  add_harness("x2", "a", "process");
  add_harness("x1", "a", "process");
  ASSERT_TRUE(manager().reload());
  std::vector<std::string> order;
  for (const auto& s : manager().list_statuses()) order.push_back(s.harness_id);
  EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "c", "p", "x1", "x2"}));
}

TEST_F(Connections, ThreadStartReplyReachesItsKeyAndDisconnectEndsEverything) {
  std::promise<std::optional<size_t>> close_size;
  FakeWsServer server([&](FakeWsPeer& p) {
    serve_codex_like(p);
    close_size.set_value(p.close_payload_size());
  });
  add_harness("h", "H", "websocket", "127.0.0.1", server.port());
  ASSERT_TRUE(manager().connect("h"));
  EXPECT_TRUE(manager().connect("h"));  // already connected: nothing new
  expect_thread_start_reply();
  auto thread = manager().register_thread("h", "thr-1");
  ASSERT_TRUE(thread);
  ASSERT_TRUE(manager().disconnect("h"));
  EXPECT_EQ(thread->recv(2s).error(), base::RecvError::Closed);
  EXPECT_EQ(state("h"), "idle");
  EXPECT_EQ(close_size.get_future().get(), std::optional<size_t>(0));
  EXPECT_EQ(server.accepted(), 1);
}

// A frame of the running program nested far past the outside bound is dropped before anything walks
// it; the connection goes on and the next frame reaches its thread.
TEST_F(Connections, AFrameNestedPastTheBoundIsDroppedAndTheNextArrives) {
  const std::string deep = R"({"id":ID,"result":{"thread":)" + std::string(100000, '[') + std::string(100000, ']') + "}}";
  FakeWsServer server([&](FakeWsPeer& p) { serve_codex_like(p, deep); });
  add_harness("h", "H", "websocket", "127.0.0.1", server.port());
  ASSERT_TRUE(manager().connect("h"));
  expect_thread_start_reply();
  EXPECT_EQ(state("h"), "connected");
  manager().shutdown();
}

TEST_F(Connections, ReconnectsWithBackOffAfterThePeerGoes) {
  std::atomic<int> sessions{0};
  FakeWsServer server([&](FakeWsPeer& p) {
    const int n = ++sessions;
    if (n == 1) {  // first session: answer, then drop the connection
      if (p.read() != kInitialize) return;
      p.send_text(R"({"id":0,"result":{}})");
      p.read();
      p.read(200ms);
      p.drop();
    } else if (n <= 4) {  // the next attempts fail during the handshake
      p.drop();
    } else {
      serve_codex_like(p);
    }
  });
  add_harness("h", "H", "websocket", "127.0.0.1", server.port());
  ASSERT_TRUE(manager().connect("h"));
  auto t = manager().register_thread("h", "t");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->recv(5s).error(), base::RecvError::Closed);  // the lost connection's table was emptied
  ASSERT_TRUE(eventually([&] { return server.accepted() >= 5 && state("h") == "connected"; }));
  using ms = std::chrono::milliseconds;
  EXPECT_EQ(clock_->sleeps(), (std::vector<ms>{1000ms, 2000ms, 4000ms, 8000ms}));
  EXPECT_EQ(manager().register_thread("h", "t").has_value(), true);
}

TEST_F(Connections, RacesLeaveOneConnectionAndOneReader) {
  std::atomic<int> sessions{0};
  FakeWsServer server([&](FakeWsPeer& p) {
    const int n = ++sessions;
    if (p.read() != kInitialize) return;
    std::this_thread::sleep_for(n == 1 ? 300ms : 0ms);  // keep the first connect busy
    p.send_text(R"({"id":0,"result":{}})");
    p.read();
    if (n == 1) {
      p.read(100ms);
      p.drop();
      return;
    }
    while (p.read(10s)) {
    }
  });
  add_harness("h", "H", "websocket", "127.0.0.1", server.port());
  manager();

  // Connect while connecting: the second call starts nothing.
  auto first = std::async(std::launch::async, [&] { return manager().connect("h"); });
  ASSERT_TRUE(eventually([&] { return state("h") == "connecting"; }));
  EXPECT_TRUE(manager().connect("h"));
  ASSERT_TRUE(first.get());
  EXPECT_EQ(server.accepted(), 1);

  // The peer drops; the reconnect loop sleeps (held). Disconnect and connect again meanwhile.
  clock_->hold(true);
  ASSERT_TRUE(clock_->wait_sleeping());
  EXPECT_EQ(state("h"), "reconnecting");
  ASSERT_TRUE(manager().disconnect("h"));
  ASSERT_TRUE(manager().connect("h"));
  EXPECT_EQ(server.accepted(), 2);
  clock_->hold(false);
  ASSERT_TRUE(eventually([&] { return manager().services()->running_tasks() == 0; }));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(server.accepted(), 2);  // the old loop ended without connecting
  EXPECT_EQ(state("h"), "connected");
  EXPECT_EQ(server.active(), 1);
}

// Connect while the reconnect loop waits out its back-off: an attempt now, which connects; the
// waiting loop then ends without connecting again.
TEST_F(Connections, ConnectWhileReconnectingConnectsNow) {
  std::atomic<int> sessions{0};
  FakeWsServer server([&](FakeWsPeer& p) {
    const int n = ++sessions;
    if (p.read() != kInitialize) return;
    p.send_text(R"({"id":0,"result":{}})");
    p.read();
    if (n == 1) {
      p.read(100ms);
      p.drop();
      return;
    }
    while (p.read(10s)) {
    }
  });
  add_harness("h", "H", "websocket", "127.0.0.1", server.port());
  clock_->hold(true);
  ASSERT_TRUE(manager().connect("h"));
  ASSERT_TRUE(clock_->wait_sleeping());
  EXPECT_EQ(state("h"), "reconnecting");
  ASSERT_TRUE(manager().connect("h"));
  EXPECT_EQ(state("h"), "connected");
  EXPECT_EQ(server.accepted(), 2);
  clock_->hold(false);
  ASSERT_TRUE(eventually([&] { return manager().services()->running_tasks() == 0; }));
  EXPECT_EQ(server.accepted(), 2);
  EXPECT_EQ(state("h"), "connected");
  EXPECT_EQ(server.active(), 1);
}

TEST_F(Connections, ReloadMidReconnectRetiresTheOldRecord) {
  std::atomic<int> sessions{0};
  FakeWsServer server([&](FakeWsPeer& p) {
    const int n = ++sessions;
    if (p.read() != kInitialize) return;
    p.send_text(R"({"id":0,"result":{}})");
    p.read();
    if (n == 1) {
      p.drop();
      return;
    }
    while (p.read(10s)) {
    }
  });
  add_harness("h", "Old", "websocket", "127.0.0.1", server.port());
  add_harness("gone", "Gone", "websocket", "127.0.0.1", server.port());
  ASSERT_TRUE(manager().connect("h"));
  clock_->hold(true);
  ASSERT_TRUE(clock_->wait_sleeping());
  auto old = manager().get_connection("h");
  add_harness("h", "New", "websocket", "127.0.0.1", server.port());
  remove_harness("gone");
  ASSERT_TRUE(manager().reload());
  clock_->hold(false);
  ASSERT_TRUE(eventually([&] { return manager().services()->running_tasks() == 0; }));
  EXPECT_EQ(server.accepted(), 1);
  EXPECT_NE(manager().get_connection("h"), old);
  EXPECT_EQ(manager().get_status("h")->harness_name, "New");
  EXPECT_EQ(state("h"), "idle");
  EXPECT_FALSE(manager().get_connection("gone"));
  { std::shared_lock lk(old->lock); EXPECT_FALSE(old->reconnect_enabled); }
  ASSERT_TRUE(manager().connect("h"));
  EXPECT_EQ(server.accepted(), 2);
  // A connected record survives a reload, with the name it was built with.
  add_harness("h", "Newer", "websocket", "127.0.0.1", server.port());
  ASSERT_TRUE(manager().reload());
  EXPECT_EQ(manager().get_status("h")->harness_name, "New");
  EXPECT_EQ(state("h"), "connected");
}

// ---- The OpenClaw gateway ----

class Gateway : public ManagerTest {
 protected:
  struct HvExpectedShim {
    std::optional<std::string> error;
  };
  // OpenClaw's configuration file is the test's own (none unless a test writes it).
  void SetUp() override {
    ManagerTest::SetUp();
    ::setenv("OPENCLAW_CONFIG_PATH", (config_dir_.path() / "openclaw.json").c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("OPENCLAW_GATEWAY_TOKEN");
    ::unsetenv("OPENCLAW_CONFIG_PATH");
    ManagerTest::TearDown();
  }
  testing_support::TempDir config_dir_;
  // Connects through a gateway that sends `before` and the challenge, records the connect request
  // and answers it with `answer` (none: the peer waits instead).
  std::pair<HvExpectedShim, std::optional<std::string>> run(std::optional<std::string> protocol, std::string answer) {
    std::promise<std::optional<std::string>> request;
    FakeWsServer server([&](FakeWsPeer& p) {
      p.send_text(R"({"type":"event","event":"tick"})");
      p.ping("x");
      const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
      p.send_binary(R"({"type":"event","event":"connect.challenge","payload":{"nonce":"n-1","ts":)" + std::to_string(now) + "}}");
      auto req = p.read(2s);
      request.set_value(req);
      if (!req) return;
      p.send_text(R"({"type":"res","id":"other","ok":false})");
      p.send_text(answer);
      while (p.read(2s)) {
      }
    });
    manager_.reset();
    remove_harness("g");
    add_harness("g", "G", "gateway-api", "127.0.0.1", server.port(), protocol);
    auto r = manager().connect("g");
    auto req = request.get_future().get();
    manager().shutdown();
    return {r ? HvExpectedShim{} : HvExpectedShim{r.error().to_string()}, req};
  }
};

// Where the token comes from, checked by a gateway that follows the real one's connect rules (a
// wrong token is refused with its own text, which the error and the status carry).
TEST_F(Gateway, TokensReachAGatewayThatChecksTheConnect) {
  ASSERT_TRUE(credentials_->set("harness_gateway_token/g", "Bearer stored"));
  struct Case {
    const char* env;
    std::optional<std::string> protocol;
    std::string gateway_token;
    std::optional<std::string> error;  // none: connected
    bool sends_connect = true;
    std::string config_file;  // OpenClaw's configuration; empty: none
    std::string typed;        // the panel's token field; empty: none
  } cases[] = {
      {nullptr, "Bearer tok", "tok", std::nullopt},
      {nullptr, "kivo-credential:harness_gateway_token/g", "stored", std::nullopt},
      {"bearer from-env", "cfg", "from-env", std::nullopt},
      {"   ", "cfg", "cfg", std::nullopt},
      {nullptr, "wrong", "right",
       "Harness g OpenClaw connect rejected: unauthorized: gateway token mismatch (use this gateway's gateway.auth.token or pair "
       "the device)"},
      {nullptr, "  ", "tok",
       "Harness g missing OpenClaw gateway token (its panel's token field, OPENCLAW_GATEWAY_TOKEN, transport_config.protocol or "
       "gateway.auth.token in " +
           (config_dir_.path() / "openclaw.json").string() + ")",
       false},
      // No token of Kivo's: OpenClaw's own configuration's, as its panel finds it.
      {nullptr, std::nullopt, "from-config", std::nullopt, true, R"({"gateway":{"auth":{"mode":"token","token":" from-config "}}})"},
      {nullptr, "Bearer tok", "tok", std::nullopt, true, R"({"gateway":{"auth":{"token":"from-config"}}})"},
      // Typed in the panel: over the row's and the configuration's.
      {nullptr, "Bearer tok", "typed", std::nullopt, true, R"({"gateway":{"auth":{"token":"from-config"}}})", " typed "},
      {nullptr, std::nullopt, "x",
       "Harness g missing OpenClaw gateway token (its panel's token field, OPENCLAW_GATEWAY_TOKEN, transport_config.protocol or "
       "gateway.auth.token in " +
           (config_dir_.path() / "openclaw.json").string() + ")",
       false, R"({"gateway":{"auth":{"token":"${OPENCLAW_TOKEN}"}}})"},
  };
  std::optional<std::string> device;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.protocol.value_or("-") + " " + c.config_file);
    std::filesystem::remove(config_dir_.path() / "openclaw.json");
    if (!c.config_file.empty()) std::ofstream(config_dir_.path() / "openclaw.json") << c.config_file;
    if (c.typed.empty()) ASSERT_TRUE(credentials_->remove("harness_api_key/g"));
    else ASSERT_TRUE(credentials_->set("harness_api_key/g", c.typed));
    if (c.env)
      ::setenv("OPENCLAW_GATEWAY_TOKEN", c.env, 1);
    else
      ::unsetenv("OPENCLAW_GATEWAY_TOKEN");
    testing_support::FakeOpenClawGateway gateway(c.gateway_token);
    manager_.reset();
    remove_harness("g");
    add_harness("g", "G", "gateway-api", "127.0.0.1", gateway.port(), c.protocol);
    auto r = manager().connect("g");
    EXPECT_EQ(r ? std::nullopt : std::optional(r.error().to_string()), c.error);
    EXPECT_EQ(manager().get_status("g")->error_message, c.error);
    manager().shutdown();
    const auto frames = gateway.received();
    if (!c.sends_connect) {
      EXPECT_TRUE(frames.empty());
      continue;
    }
    ASSERT_FALSE(frames.empty());
    auto v = Json::parse(frames.front());
    EXPECT_EQ(v["params"]["minProtocol"], 4);
    EXPECT_EQ(v["params"]["client"]["id"], "cli");
    EXPECT_EQ(v["params"]["scopes"], Json::array({"operator.read", "operator.write"}));
    EXPECT_EQ(v["params"]["caps"], Json::array({"tool-events"}));
    // One device for every connection: its key is kept in the credential store.
    const std::string id = v["params"]["device"]["id"];
    EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{64}"))) << id;
    if (device) {
      EXPECT_EQ(id, *device);
    }
    device = id;
  }
  auto stored = credentials_->get("openclaw_gateway_device_key");
  ASSERT_TRUE(stored);
  EXPECT_TRUE(stored->has_value());
}

// Answers that are not the gateway's acceptance, in the shapes gateways have used for a refusal.
TEST_F(Gateway, RejectionsCarryTheGatewaysReason) {
  struct Case {
    std::string answer;
    std::string error;
  } cases[] = {
      {R"({"type":"res","id":"connect-1","ok":false,"error":{"code":"INVALID_REQUEST","message":"protocol mismatch"}})",
       "Harness g OpenClaw connect rejected: protocol mismatch"},
      {R"({"type":"res","id":"connect-1","ok":false,"payload":{"error":{"message":"bad token"}}})",
       "Harness g OpenClaw connect rejected: bad token"},
      {R"({"type":"res","id":"connect-1","ok":"true","payload":{"message":"nope"}})", "Harness g OpenClaw connect rejected: nope"},
      {R"({"type":"res","id":"connect-1"})", "Harness g OpenClaw connect rejected: OpenClaw connect failed"},
  };
  for (const auto& c : cases) {
    auto [result, request] = run("t", c.answer);
    EXPECT_EQ(result.error, c.error);
    ASSERT_TRUE(request);
  }
}

// Another user of the machine listens first on the port a harness was given: it is told nothing
// (no upgrade, no token, no device signature), and the user is told why.
TEST_F(Gateway, AnotherUsersListenerIsSentNothing) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can act as another user";
  ::setenv("OPENCLAW_GATEWAY_TOKEN", "from-env", 1);
  testing_support::ListenerOfUser theirs(testing_support::kOtherUid);
  const uint16_t port = theirs.port();
  ASSERT_NE(port, 0);
  for (const char* transport : {"gateway-api", "websocket"}) {
    SCOPED_TRACE(transport);
    manager_.reset();
    remove_harness("g");
    add_harness("g", "G", transport, "127.0.0.1", port, "Bearer tok");
    auto r = manager().connect("g");
    ASSERT_FALSE(r);
    const std::string why = "Failed websocket connect for g: the program listening on 127.0.0.1:" + std::to_string(port) +
                            " is not run by you (another user of this machine owns that port); nothing was sent to it. Stop it, or give G "
                            "another port";
    EXPECT_EQ(r.error().to_string(), why);
    EXPECT_EQ(manager().get_status("g")->error_message, why);
    manager().shutdown();
  }
  ::unsetenv("OPENCLAW_GATEWAY_TOKEN");
  const auto received = theirs.stop();
  ASSERT_TRUE(received);
  EXPECT_GE(received->size(), 2u);
  EXPECT_EQ(std::count(received->begin(), received->end(), 0u), static_cast<std::ptrdiff_t>(received->size()));
}

TEST_F(Gateway, ChallengeFaults) {
  struct Case {
    std::function<void(FakeWsPeer&)> script;
    std::string error;
  } cases[] = {
      {[](FakeWsPeer& p) { p.send_text("{oops"); }, "Harness g challenge JSON parse failed: "},
      {[](FakeWsPeer& p) { p.send_text(R"({"type":"event","event":"connect.challenge","payload":{"nonce":5}})"); },
       "Harness g connect.challenge missing payload.nonce"},
      {[](FakeWsPeer& p) { p.send_text(R"({"type":"event","event":"connect.challenge","payload":{"nonce":"n"}})"); },
       "Harness g connect.challenge missing payload.ts"},
      {[](FakeWsPeer& p) { p.send_text(R"({"type":"event","event":"connect.challenge","payload":{"nonce":"n","ts":1000}})"); },
       "Harness g connect.challenge time is -"},
      {[](FakeWsPeer& p) {
         const auto later = std::chrono::system_clock::now() + std::chrono::hours(1) + std::chrono::milliseconds(500);
         p.send_text(Json{{"type", "event"}, {"event", "connect.challenge"},
                          {"payload", {{"nonce", "n"}, {"ts", std::chrono::duration_cast<std::chrono::milliseconds>(later.time_since_epoch()).count()}}}}
                         .dump());
       },
       "Harness g connect.challenge time is 3600 s away from this machine's clock: no signature is made for it"},
      {[](FakeWsPeer& p) { p.close(4001, "go away"); },
       R"(Harness g closed during OpenClaw challenge: Some(CloseFrame { code: 4001, reason: "go away" }))"},
      {[](FakeWsPeer& p) { p.drop(); }, "Harness g closed before OpenClaw challenge"},
  };
  for (const auto& c : cases) {
    FakeWsServer server([&](FakeWsPeer& p) {
      c.script(p);
      p.read(1s);
    });
    manager_.reset();
    remove_harness("g");
    add_harness("g", "G", "gateway-api", "127.0.0.1", server.port(), "tok");
    auto r = manager().connect("g");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string().substr(0, c.error.size()), c.error);
    manager().shutdown();
  }
}

}  // namespace

namespace {

class Launch : public hm_test::ManagerTest {
 protected:
  void tune(kivo::harness_manager::ConnectionSettings& s) override { s.launch_wait = 30s; }
  // A harness program that writes its arguments, one a line, to `marker` and then stays up.
  std::string program(const std::string& name) {
    const auto path = dir_ / name;
    std::ofstream(path) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << marker() << "'\nexec sleep 60\n";
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path.string();
  }
  void set_program(const std::string& id, const std::string& path) {
    auto db = pool_->get();
    ASSERT_TRUE(db);
    ASSERT_TRUE(kivo::db::harness::set_harness_configured_binary_path(*db, id, path));
  }
  std::string marker() const { return (dir_ / "launched").string(); }
  std::string launched_args() const {
    std::ifstream in(marker());
    return std::string((std::istreambuf_iterator<char>(in)), {});
  }
};

TEST_F(Launch, CommandWordsSplitWithoutAShell) {
  using kivo::harness_manager::split_command_words;
  struct Case {
    std::string command;
    std::vector<std::string> words;  // empty: refused
  } cases[] = {
      {"codex app-server --listen ws://127.0.0.1:4500", {"codex", "app-server", "--listen", "ws://127.0.0.1:4500"}},
      {"  gw  'two words' \"say \\\"hi\\\"\" a\\ b  ", {"gw", "two words", "say \"hi\"", "a b"}},
      {"gw $HOME;rm -rf `x` | y", {"gw", "$HOME;rm", "-rf", "`x`", "|", "y"}},
      {"gw 'open", {}},
      {"gw \"open", {}},
      {"gw \\", {}},
      {"   ", {}},
  };
  for (const auto& c : cases) {
    auto w = split_command_words(c.command);
    EXPECT_EQ(w ? *w : std::vector<std::string>{}, c.words) << c.command;
  }
}

// The port the harness's row holds is the one the launched server is told to listen on.
TEST_F(Launch, CommandListensOnTheRowsPort) {
  using kivo::harness_manager::apply_launch_port;
  using Words = std::vector<std::string>;
  struct Case {
    Words words;
    bool gateway;
    Words want;
  } cases[] = {
      {{"codex", "app-server", "--listen", "ws://127.0.0.1:4500"}, false, {"codex", "app-server", "--listen", "ws://127.0.0.1:4611"}},
      {{"codex", "app-server", "--listen", "ws://[::1]:4500/x"}, false, {"codex", "app-server", "--listen", "ws://[::1]:4611/x"}},
      {{"codex", "app-server", "--listen", "ws://[::1]"}, false, {"codex", "app-server", "--listen", "ws://[::1]"}},
      {{"opencode", "serve", "--port", "4096", "--hostname", "127.0.0.1"}, false,
       {"opencode", "serve", "--port", "4611", "--hostname", "127.0.0.1"}},
      {{"openclaw", "gateway"}, true, {"openclaw", "gateway", "--port", "4611"}},
      {{"openclaw", "gateway", "--port=18789"}, true, {"openclaw", "gateway", "--port=4611"}},
      {{"h", "serve", "--name", "a b"}, false, {"h", "serve", "--name", "a b"}},
  };
  for (auto& c : cases) {
    Words w = c.words;
    apply_launch_port(w, 4611, c.gateway);
    EXPECT_EQ(w, c.want) << ::testing::PrintToString(c.words);
  }
}

// A Codex app server listens with the token file Kivo keeps, whatever "--ws-*" options its
// command had.
TEST_F(Launch, CodexCommandTakesKivosTokenFile) {
  using kivo::harness_manager::apply_capability_token;
  using Words = std::vector<std::string>;
  const Words tail = {"--ws-auth", "capability-token", "--ws-token-file", "/k/codex.ws-token"};
  auto with_tail = [&](Words w) {
    w.insert(w.end(), tail.begin(), tail.end());
    return w;
  };
  struct Case {
    Words words;
    Words want;
  } cases[] = {
      {{"codex", "app-server", "--listen", "ws://127.0.0.1:4500"}, with_tail({"codex", "app-server", "--listen", "ws://127.0.0.1:4500"})},
      {{"codex", "app-server", "--listen", "ws://127.0.0.1:4500", "--ws-auth", "capability-token"},
       with_tail({"codex", "app-server", "--listen", "ws://127.0.0.1:4500"})},
      {{"codex", "app-server", "--ws-token-file", "/tmp/open", "--ws-auth=signed-bearer-token", "--ws-shared-secret-file", "/x", "--listen",
        "ws://127.0.0.1:1"},
       with_tail({"codex", "app-server", "--listen", "ws://127.0.0.1:1"})},
  };
  for (auto& c : cases) {
    Words w = c.words;
    apply_capability_token(w, "/k/codex.ws-token");
    EXPECT_EQ(w, c.want) << ::testing::PrintToString(c.words);
  }
}

// The token: made once in a file only its user can read, in a folder only its user can open; kept
// across calls; a file that is not a usable token is replaced; a folder open to others or a link is
// refused.
TEST_F(Launch, CapabilityTokenIsPrivateAndKept) {
  using kivo::harness_manager::capability_token;
  const auto dir = dir_ / "secrets";
  auto first = capability_token(dir, "codex");
  ASSERT_TRUE(first) << first.error().to_string();
  EXPECT_EQ(first->file, dir / "codex.ws-token");
  EXPECT_EQ(first->token.size(), 64u);
  struct stat st {};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(first->file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(*base::read_file(first->file), first->token);
  auto again = capability_token(dir, "codex");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->token, first->token);
  EXPECT_NE(capability_token(dir, "other")->token, first->token);
  EXPECT_EQ(capability_token(dir, "../up")->file.parent_path(), dir);

  // Readable by others, or not a token: replaced by a new one.
  ::chmod(first->file.c_str(), 0644);
  auto replaced = capability_token(dir, "codex");
  ASSERT_TRUE(replaced);
  EXPECT_NE(replaced->token, first->token);
  ASSERT_EQ(::stat(replaced->file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_TRUE(base::write_file_atomic(replaced->file, "short", 0600));
  EXPECT_NE(capability_token(dir, "codex")->token, "short");

  ::chmod(dir.c_str(), 0755);
  EXPECT_FALSE(capability_token(dir, "codex"));
  std::filesystem::create_symlink(dir, dir_ / "link");
  ::chmod(dir.c_str(), 0700);
  EXPECT_FALSE(capability_token(dir_ / "link", "codex"));
  EXPECT_FALSE(capability_token({}, "codex"));
}

// A Codex row that Kivo launches: a server on its port that lets a client in without the token is
// sent nothing (not even initialize) and nothing is launched over it.
TEST_F(Launch, AnOpenServerOnACodexPortIsSentNothing) {
  std::atomic<int> messages{0};
  FakeWsServer open([&](FakeWsPeer& p) {
    while (p.read(1s)) ++messages;
  });
  add_harness("h", "H", "websocket", "127.0.0.1", open.port(), std::nullopt, "h serve");
  set_program("h", program("h-program"));
  auto r = manager().connect("h");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(),
            fmt::format("The H server at 127.0.0.1:{} lets any user of this machine in (it was not started with Kivo's token), so Kivo does "
                        "not use it: through it anyone here could run commands as you. Stop it and Connect again: Kivo then starts its own, "
                        "which only you can use",
                        open.port()));
  EXPECT_EQ(state("h"), "error");
  open.stop();
  EXPECT_EQ(messages.load(), 0);
  EXPECT_TRUE(launched_args().empty());
}

TEST_F(Launch, StartsTheHarnessesOwnProgramAsAnArgumentVector) {
  const uint16_t port = testing_support::free_loopback_port();
  add_harness("h", "H", "websocket", "127.0.0.1", port, std::nullopt, "h serve --name 'a b' $HOME;x");
  set_program("h", program("h-program"));
  manager();
  auto connecting = std::async(std::launch::async, [&] { return manager().connect("h"); });
  ASSERT_TRUE(eventually([&] { return !launched_args().empty(); }));
  // A Codex app server ("websocket") admits only the holder of the token Kivo keeps for it.
  EXPECT_EQ(launched_args(), "serve\n--name\na b\n$HOME;x\n--ws-auth\ncapability-token\n--ws-token-file\n" + (dir_ / "secrets/h.ws-token").string() + "\n");
  // A disconnect during the wait ends it: the first error, and idle.
  ASSERT_TRUE(manager().disconnect("h"));
  auto r = connecting.get();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().to_string().starts_with("Failed websocket connect for h: ")) << r.error().to_string();
  EXPECT_EQ(state("h"), "idle");
}

// A server that ends before it is ready ends the wait at once, with its exit.
TEST_F(Launch, AServerThatEndsEndsTheWait) {
  const auto path = dir_ / "quits";
  std::ofstream(path) << "#!/bin/sh\nexit 3\n";
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  add_harness("quits", "Quits", "websocket", "127.0.0.1", testing_support::free_loopback_port(), std::nullopt, "quits serve");
  set_program("quits", path.string());
  const auto started = std::chrono::steady_clock::now();
  auto r = manager().connect("quits");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().to_string().find("the launched " + path.string() + " ended (exit status: 3) before it was ready"), std::string::npos)
      << r.error().to_string();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);  // not the 30 s bound
  EXPECT_EQ(state("quits"), "error");
}

TEST_F(Launch, WhatIsNotLaunched) {
  FakeWsServer refusing([](FakeWsPeer& p) { p.close(1008, "unauthorized"); });
  const uint16_t free_port = testing_support::free_loopback_port();
  const std::string prog = program("h-program");
  struct Case {
    std::string id;
    uint16_t port;
    std::string command;
    std::optional<std::string> path;
    std::string error_tail;
  } cases[] = {
      // Something listens and refuses: the server runs; another would not help.
      {"up", refusing.port(), "up serve", prog, "Harness up closed during OpenClaw challenge"},
      // The registry's command may not choose the program.
      {"other", free_port, "touch " + marker(), prog, "not launched: launch command runs 'touch', not the harness's program 'other'"},
      {"quote", free_port, "quote 'open", prog, "not launched: unterminated single quote in launch command"},
      {"nopath", free_port, "nopath serve", (dir_ / "missing").string(), "is not an executable file"},
      // A launch command of blanks is no launch command: one attempt, then the error state.
      {"blank", free_port, "   ", prog, "Failed websocket connect for blank: "},
  };
  for (const auto& c : cases) {
    add_harness(c.id, c.id, c.id == "up" ? "gateway-api" : "websocket", "127.0.0.1", c.port, "tok", c.command);
    if (c.path) set_program(c.id, *c.path);
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    auto r = manager().connect(c.id);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().to_string().find(c.error_tail), std::string::npos) << r.error().to_string();
    EXPECT_EQ(manager().get_status(c.id)->error_message, r.error().to_string());
  }
  EXPECT_FALSE(std::filesystem::exists(marker()));
  manager().shutdown();
}

TEST_F(Launch, ConnectAllTakesOnlyConnectableRecords) {
  FakeWsServer server([](FakeWsPeer& p) { serve_codex_like(p); });
  add_harness("ws", "Ws", "websocket", "127.0.0.1", server.port());
  add_harness("noport", "NoPort", "websocket", "127.0.0.1");
  add_harness("proc", "Proc", "process", "127.0.0.1", server.port());
  auto results = manager().connect_all();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].first, "ws");
  EXPECT_TRUE(results[0].second);
  EXPECT_EQ(state("ws"), "connected");
  EXPECT_EQ(state("noport"), "idle");
  manager().shutdown();
}

// Start-up launches a server only where the user chose the address: a row as the shipped catalog
// wrote it waits, idle, for the user's Connect or a turn; one the user set is launched; Disconnect
// stops what was launched.
TEST_F(Launch, ConnectAllLaunchesOnlyForRowsTheUserChose) {
  const uint16_t port = testing_support::free_loopback_port();
  add_harness("h", "H", "websocket", "127.0.0.1", port, std::nullopt, "h serve");
  set_program("h", program("h-program"));
  {
    auto db = pool_->get();
    ASSERT_TRUE(db);
    ASSERT_TRUE(kivo::db::harness::set_transport_origin(*db, "h", kivo::db::harness::kTransportFromShipped));
  }
  auto results = manager().connect_all();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_FALSE(results[0].second);
  EXPECT_EQ(state("h"), "idle");
  EXPECT_FALSE(std::filesystem::exists(marker()));

  // Chosen by the user: the start-up launches it (the fake never answers the upgrade; the launch
  // is what is looked at).
  manager_.reset();
  {
    auto db = pool_->get();
    ASSERT_TRUE(db);
    ASSERT_TRUE(kivo::db::harness::set_harness_port(*db, "h", port));
  }
  auto starting = std::async(std::launch::async, [&] { return manager().connect_all(); });
  ASSERT_TRUE(eventually([&] { return !launched_args().empty(); }));
  ASSERT_TRUE(manager().disconnect("h"));
  starting.get();
  EXPECT_EQ(state("h"), "idle");
  // Disconnect waited for the launched program to end.
  EXPECT_TRUE(std::ranges::none_of(testing_support::descendant_command_lines(),
                                   [](const std::string& l) { return l.find("h-program") != std::string::npos; }));
}

// Start-up connects every harness at once: each of two servers answers its handshake only once
// the other has been reached too, which one connect after the other never gives.
TEST_F(Launch, ConnectAllConnectsAtOnce) {
  std::atomic<int> reached{0};
  const auto answer_once_both_reached = [&](FakeWsPeer& p) {
    if (p.read() != kInitialize) return;
    ++reached;
    for (int i = 0; i < 500 && reached.load() < 2; ++i) std::this_thread::sleep_for(10ms);
    if (reached.load() < 2) return;  // alone: no answer, the handshake fails
    p.send_text(R"({"id":0,"result":{}})");
    while (p.read(10s)) {
    }
  };
  FakeWsServer a(answer_once_both_reached), b(answer_once_both_reached);
  add_harness("a", "A", "websocket", "127.0.0.1", a.port());
  add_harness("b", "B", "websocket", "127.0.0.1", b.port());
  auto results = manager().connect_all();
  ASSERT_EQ(results.size(), 2u);
  for (const auto& [id, r] : results) EXPECT_TRUE(r) << id << ": " << r.error().to_string();
  EXPECT_EQ(state("a"), "connected");
  EXPECT_EQ(state("b"), "connected");
  manager().shutdown();
}

}  // namespace

}  // namespace core_harness_manager_test
