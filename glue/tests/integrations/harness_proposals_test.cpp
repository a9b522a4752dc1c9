// The registry's proposals for stored harnesses through the C functions: listed against the live
// values with a token masked, dismissed a field or all, accepted, and the harness then connected
// to the accepted address (a scripted WebSocket peer).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "common/call.hpp"
#include "core/db/harness/harnesses.hpp"
#include "core/db/sync/harness_proposals.hpp"
#include "core/halvory/halvory.hpp"
#include "glue.h"
#include "testing/fake_ws_server.hpp"

namespace glue_harness_proposals_test {

namespace {

using namespace std::chrono_literals;
using J = nlohmann::json;

// Answers the initialize handshake and then serves until the client goes.
void serve(testing_support::FakeWsPeer& p) {
  auto first = p.read();
  if (!first) return;
  p.send_text(J{{"id", J::parse(*first).value("id", 0)}, {"result", J::object()}}.dump());
  while (p.read(10s)) {
  }
}

std::string take_text(char* text) {
  std::string out = text ? text : "(null)";
  glue_free_string(text);
  return out;
}

std::string error_text() { return take_text(glue_get_last_error()); }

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
  EXPECT_EQ(J::parse(listed), expected);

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
  ASSERT_EQ(glue_accept_harness_proposal("pc-ws", nullptr), HV_SUCCESS) << error_text();
  EXPECT_TRUE(proposals().empty());
  EXPECT_TRUE(server.wait_accepted(1));
  EXPECT_NE(take_text(glue_get_harness_status("pc-ws")).find("\"state\":\"connected\""), std::string::npos);
  ASSERT_TRUE(glue_disconnect_harness("pc-ws"));
}

}  // namespace

}  // namespace glue_harness_proposals_test
