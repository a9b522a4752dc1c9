// The harness manager's connections through the C functions, against a scripted WebSocket peer:
// connect, status, list, disconnect, and the refusal of a transport with nothing to open (the same
// check and text as the command API's connect route); the registry's proposals for stored harnesses.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "common/call.hpp"
#include "core/db/harness/harnesses.hpp"
#include "core/db/sync/harness_proposals.hpp"
#include "core/halvory/halvory.hpp"
#include "glue.h"
#include "testing/fake_ws_server.hpp"

namespace glue_integrations_test {

namespace {

using namespace std::chrono_literals;
using testing_support::FakeWsPeer;
using J = nlohmann::json;

constexpr const char* kInitialize =
    R"({"method":"initialize","id":0,"params":{"clientInfo":{"name":"kivo","title":"Kivo","version":"1.0.0"},"capabilities":{}}})";

// Answers initialize and then serves until the client goes.
void serve(FakeWsPeer& p) {
  if (p.read() != kInitialize) return;
  p.send_text(R"({"id":0,"result":{}})");
  if (p.read() != std::string(R"({"method":"initialized"})")) return;
  while (p.read(10s)) {
  }
}

std::string take_text(char* text) {
  std::string out = text ? text : "(null)";
  glue_free_string(text);
  return out;
}

std::string error_text() { return take_text(glue_get_last_error()); }

void add_harness(const std::string& id, const std::string& transport, std::optional<int32_t> port) {
  auto core = glue::core().value();
  auto db = core->db_pool().get().value();
  kivo::db::harness::RegistryHarness h;
  h.id = id;
  h.name = id;
  h.binary_name = id;
  h.transport = transport;
  ASSERT_TRUE(kivo::db::harness::upsert_harness_from_registry(db, h));
  if (port) {
    kivo::db::HarnessTransportConfig t{.id = id, .host = "127.0.0.1", .port = port};
    ASSERT_TRUE(kivo::db::harness::set_harness_transport_config(db, t, kivo::db::harness::kTransportFromUser));
  }
}

TEST(GlueHarnessConnections, ConnectStatusDisconnectAndRefusal) {
  testing_support::FakeWsServer server(serve);
  add_harness("ws", "websocket", server.port());
  add_harness("local", "cli", std::nullopt);
  ASSERT_TRUE(glue::core().value()->harness_manager()->reload());

  EXPECT_EQ(take_text(glue_get_harness_status("ws")),
            R"({"harness_id":"ws","harness_name":"ws","transport_type":"websocket","state":"idle","error_message":null})");
  ASSERT_TRUE(glue_connect_harness("ws")) << error_text();
  EXPECT_EQ(take_text(glue_get_harness_status("ws")),
            R"({"harness_id":"ws","harness_name":"ws","transport_type":"websocket","state":"connected","error_message":null})");
  const auto list = nlohmann::json::parse(take_text(glue_harness_list_statuses()));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["harness_id"], "local");
  EXPECT_EQ(list[1]["state"], "connected");

  EXPECT_FALSE(glue_connect_harness("local"));
  EXPECT_EQ(error_text(), "glue_connect_harness failed: Harness 'local' uses transport 'cli', which has no connection to open");
  EXPECT_NE(take_text(glue_get_harness_status("local")).find("\"state\":\"idle\""), std::string::npos);

  ASSERT_TRUE(glue_disconnect_harness("ws"));
  EXPECT_NE(take_text(glue_get_harness_status("ws")).find("\"state\":\"idle\""), std::string::npos);
}

// The registry's proposals for stored harnesses: listed against the live values with a token
// masked, dismissed a field or all, accepted, and the harness then connected to the accepted address.
void stored_harness(const std::string& id, const std::string& transport, const J& proposal) {
  auto core = glue::core().value();
  auto db = core->db_pool().get().value();
  ASSERT_TRUE(kivo::db::harness::upsert_harness_from_registry(db, {.id = id, .name = id, .binary_name = id, .transport = transport}));
  ASSERT_TRUE(kivo::db::sync::set_harness_proposal(db, id, proposal.dump()));
}

J proposals() { return J::parse(take_text(glue_get_harness_proposals())); }

TEST(GlueHarnessProposals, ListedMaskedDismissedAcceptedAndConnected) {
  testing_support::FakeWsServer server(serve);
  auto& credentials = *glue::core().value()->credentials();
  ASSERT_TRUE(credentials.set("harness_gateway_token_proposal/pc-claw", "tok-secret-123"));
  stored_harness("pc-claw", "gateway-api",
                 {{"port", 18789}, {"protocol", "kivo-credential:harness_gateway_token_proposal/pc-claw"}});
  stored_harness("pc-ws", "process", {{"transport", "websocket"}, {"host", "127.0.0.1"}, {"port", server.port()}});
  ASSERT_TRUE(glue::core().value()->harness_manager()->reload());

  const std::string listed = take_text(glue_get_harness_proposals());
  EXPECT_EQ(listed.find("tok-secret-123"), std::string::npos) << listed;
  const std::string bullets = "\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022";
  const J expected = J::parse(R"([
    {"harness_id":"pc-claw","name":"pc-claw","changes":[
      {"field":"port","old_value":null,"new_value":"18789","masked":false},
      {"field":"protocol","old_value":null,"new_value":")" + bullets + R"(","masked":true}]},
    {"harness_id":"pc-ws","name":"pc-ws","changes":[
      {"field":"transport","old_value":"process","new_value":"websocket","masked":false},
      {"field":"host","old_value":null,"new_value":"127.0.0.1","masked":false},
      {"field":"port","old_value":null,"new_value":")" + std::to_string(server.port()) + R"(","masked":false}]}])");
  // Each change names the value it offers; an accept hands that back.
  J got = J::parse(listed);
  J shown_ws = J::array();
  for (auto& h : got)
    for (auto& c : h["changes"]) {
      ASSERT_TRUE(c.contains("seen") && c["seen"].is_string() && c["seen"].get<std::string>().size() == 32) << c.dump();
      if (h["harness_id"] == "pc-ws") shown_ws.push_back({{"field", c["field"]}, {"seen", c["seen"]}});
      c.erase("seen");
    }
  EXPECT_EQ(got, expected);

  // Dismissed: one field, then the rest with its token; the live rows stay.
  ASSERT_EQ(glue_dismiss_harness_proposal("pc-claw", R"(["port"])"), HV_SUCCESS) << error_text();
  EXPECT_EQ(proposals()[0]["changes"].size(), 1u);
  ASSERT_EQ(glue_dismiss_harness_proposal("pc-claw", nullptr), HV_SUCCESS) << error_text();
  EXPECT_EQ(proposals().size(), 1u);
  EXPECT_FALSE(*credentials.get("harness_gateway_token_proposal/pc-claw"));
  {
    auto db = glue::core().value()->db_pool().get().value();
    EXPECT_FALSE((*kivo::db::harness::get_harness(db, "pc-claw"))->transport_config);
  }

  // Refused: an unknown field, a harness with nothing pending.
  EXPECT_EQ(glue_accept_harness_proposal("pc-ws", R"(["name"])"), HV_INVALID_ARGUMENT);
  EXPECT_EQ(error_text(), "glue_accept_harness_proposal failed: Invalid argument: Unsupported harness proposal field: name");
  EXPECT_NE(glue_accept_harness_proposal("pc-claw", nullptr), HV_SUCCESS);
  EXPECT_EQ(error_text(), "glue_accept_harness_proposal failed: No pending proposal for harness: pc-claw");
  EXPECT_EQ(glue_accept_harness_proposal(nullptr, nullptr), HV_INVALID_ARGUMENT);
  EXPECT_EQ(error_text(), "glue_accept_harness_proposal: harness_id is null or invalid");

  // Accepted: written, and the harness connects where it was told to.
  EXPECT_EQ(server.accepted(), 0);
  J stale = shown_ws;
  stale[0]["seen"] = std::string(32, '0');
  EXPECT_NE(glue_accept_harness_proposal("pc-ws", stale.dump().c_str()), HV_SUCCESS);
  EXPECT_EQ(error_text(), "glue_accept_harness_proposal failed: The proposal for harness pc-ws changed after it was shown (transport): "
                          "nothing was accepted; look at it again");
  EXPECT_EQ(server.accepted(), 0);
  ASSERT_EQ(glue_accept_harness_proposal("pc-ws", shown_ws.dump().c_str()), HV_SUCCESS) << error_text();
  EXPECT_TRUE(proposals().empty());
  EXPECT_TRUE(server.wait_accepted(1));
  EXPECT_NE(take_text(glue_get_harness_status("pc-ws")).find("\"state\":\"connected\""), std::string::npos);
  ASSERT_TRUE(glue_disconnect_harness("pc-ws"));
}

}  // namespace

}  // namespace glue_integrations_test
