// The harness manager's connections through the C functions, against a scripted WebSocket peer:
// connect, status, list, disconnect, and the refusal of a transport with nothing to open (the same
// check and text as the command API's connect route).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "common/call.hpp"
#include "core/db/harness/harnesses.hpp"
#include "core/halvory/halvory.hpp"
#include "glue.h"
#include "testing/fake_ws_server.hpp"

namespace glue_integrations_test {

namespace {

using namespace std::chrono_literals;
using testing_support::FakeWsPeer;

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

}  // namespace

}  // namespace glue_integrations_test
