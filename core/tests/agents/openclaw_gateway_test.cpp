// The OpenClaw transport through the harness manager's real WebSocket connection to a fake gateway
// (challenge handshake, then runs): concurrent runs get their own replies, under distinct keys.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <mutex>
#include <set>
#include <thread>

#include "../harness_manager/fixture.hpp"
#include "core/agents/harness_link.hpp"
#include "core/agents/ws_transports.hpp"
#include "testing/fake_ws_server.hpp"

namespace core_agents_test {

namespace {

using namespace hm_test;
using namespace kivo::transport;
using nlohmann::json;
using testing_support::FakeWsPeer;
using testing_support::FakeWsServer;

class GatewayRuns : public ManagerTest {
 protected:
  void TearDown() override {
    ::unsetenv("OPENCLAW_GATEWAY_TOKEN");
    ManagerTest::TearDown();
  }
};

TEST_F(GatewayRuns, ConcurrentRunsWithDistinctKeys) {
  ::setenv("OPENCLAW_GATEWAY_TOKEN", "tok", 1);
  std::mutex mu;
  std::vector<json> requests;
  FakeWsServer server([&](FakeWsPeer& p) {
    p.send_text(R"({"type":"event","event":"connect.challenge","payload":{"nonce":"n-1"}})");
    auto connect = p.read(std::chrono::seconds(5));
    if (!connect) return;
    p.send_text(json{{"type", "res"}, {"id", json::parse(*connect)["id"]}, {"ok", true}, {"payload", json::object()}}.dump());
    int runs = 0;
    while (auto text = p.read(std::chrono::seconds(5))) {
      json req = json::parse(*text);
      {
        std::lock_guard l(mu);
        requests.push_back(req);
      }
      if (req["method"] != "agent") continue;
      const std::string run = "run-" + std::to_string(++runs);
      p.send_text(json{{"type", "res"}, {"id", req["id"]}, {"ok", true}, {"payload", {{"runId", run}}}}.dump());
      const std::string msg = req["params"]["message"];
      // Events follow the acknowledgement after a moment, as from a gateway starting the agent;
      // events sent before the transport has registered the run id would not be routed to it.
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
      p.send_text(json{{"type", "event"}, {"event", "agent"}, {"payload", {{"runId", run}, {"stream", "assistant"}, {"delta", "reply to " + msg}}}}.dump());
      p.send_text(json{{"type", "event"}, {"event", "agent"}, {"payload", {{"runId", run}, {"stream", "lifecycle"}, {"phase", "end"}}}}.dump());
    }
  });
  add_harness("g", "G", "gateway-api", "127.0.0.1", server.port());
  ASSERT_TRUE(manager().connect("g"));
  auto conn = connections_of(manager_);
  kivo::db::HarnessDefinition d;
  d.id = "g";
  d.transport = "gateway-api";
  d.transport_config = kivo::db::HarnessTransportConfig{"g", "127.0.0.1", server.port(), {}, {}, {}};
  std::string replies[3];
  std::vector<std::thread> ts;
  for (int i = 0; i < 3; ++i) {
    ts.emplace_back([&, i] {
      auto t = OpenClawTransport::create(d, conn);
      ASSERT_TRUE(t);
      auto s = (*t)->invoke({.prompt = "p" + std::to_string(i)});
      ASSERT_TRUE(s) << s.error().message;
      auto r = collect_reply(**s, Millis(10'000));
      ASSERT_TRUE(r) << r.error();
      replies[i] = *r;
      s->reset();
      EXPECT_TRUE((*t)->shutdown());
    });
  }
  for (auto& t : ts) t.join();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(replies[i], "reply to p" + std::to_string(i));
  std::set<std::string> keys, ids;
  std::lock_guard l(mu);
  for (const auto& r : requests) {
    EXPECT_TRUE(ids.insert(r["id"].get<std::string>()).second);
    if (r["method"] == "agent") { EXPECT_TRUE(keys.insert(r["params"]["idempotencyKey"].get<std::string>()).second); }
  }
  EXPECT_EQ(keys.size(), 3u);
}

}  // namespace

}  // namespace core_agents_test
