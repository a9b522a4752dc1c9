// The connection runtime over the fake stdio server.
#include "core/mcp_client/runtime.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <thread>

#include "core/content/storage.hpp"
#include "core/mcp_client/inference_tools.hpp"
#include "support.hpp"

namespace kivo::mcp_client {
namespace {

using namespace mcp_client_test;

pid_t server_pid(McpClientRuntimeManager& rt, const std::string& id) {
  auto r = rt.call_tool(id, "pid", std::nullopt);
  EXPECT_TRUE(r) << (r ? "" : r.error().to_string());
  return r ? std::stoi(std::get<TextContent>(r->content.at(0)).text) : -1;
}

TEST(McpRuntime, ConnectListCallAndDisconnect) {
  McpClientRuntimeManager rt;
  EXPECT_TRUE(rt.list_connected().empty());
  EXPECT_EQ(to_json_text(rt.list_connected()), "[]");
  ASSERT_TRUE(rt.connect_stdio("b", fake_server(), {"--tools", "4", "--page-size", "3"}, {}));
  ASSERT_TRUE(rt.connect_stdio("a", fake_server(), {"--tools", "1"}, {}));
  ASSERT_TRUE(rt.connect_stdio("B", fake_server(), {}, {}));
  EXPECT_EQ(to_json_text(rt.list_connected()),
            R"([{"integration_id":"B","tool_count":3},{"integration_id":"a","tool_count":1},{"integration_id":"b","tool_count":4}])");
  EXPECT_TRUE(rt.is_connected("B"));
  auto tools = rt.list_tools("b");
  ASSERT_TRUE(tools);
  EXPECT_EQ(tools->back().name, "tool-3");
  auto echoed = rt.call_tool("a", "echo", Json{R"({"text":"x"})"});
  ASSERT_TRUE(echoed);
  EXPECT_EQ(to_json_text(*echoed), R"({"content":[{"type":"text","text":"x"}],"isError":false})");

  const pid_t pid = server_pid(rt, "a");
  ASSERT_TRUE(rt.disconnect("a"));
  EXPECT_TRUE(process_gone(pid));
  for (const auto& err : {rt.disconnect("a").error(), rt.list_tools("a").error(), rt.call_tool("a", "echo", std::nullopt).error()})
    EXPECT_EQ(err.to_string(), "MCP client is not connected: a");
  EXPECT_TRUE(rt.disconnect_if_present("a"));
  rt.disconnect_all();
  EXPECT_TRUE(rt.list_connected().empty());
}

TEST(McpRuntime, ReconnectingClosesTheOldChild) {
  McpClientRuntimeManager rt;
  ASSERT_TRUE(rt.connect_stdio("int_1", fake_server(), {"--tools", "2"}, {}));
  const pid_t old_pid = server_pid(rt, "int_1");
  ASSERT_TRUE(rt.connect_stdio("int_1", fake_server(), {"--tools", "5"}, {}));
  EXPECT_TRUE(process_gone(old_pid));
  EXPECT_EQ(rt.list_connected(), (std::vector<ConnectedMcpInfo>{{"int_1", 5}}));
  EXPECT_NE(server_pid(rt, "int_1"), old_pid);

  // A failed reconnect leaves nothing behind, the earlier connection included.
  const pid_t second = server_pid(rt, "int_1");
  auto failed = rt.connect_stdio("int_1", fake_server(), {"--fail-init"}, {});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().to_string(), "MCP error (-32603): init refused");
  EXPECT_TRUE(process_gone(second));
  EXPECT_FALSE(rt.is_connected("int_1"));

  auto missing = rt.connect_stdio("int_2", "/no/such/server", {}, {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(), "Failed to spawn MCP server: '/no/such/server' was not found (is it installed and on PATH?): No such file or "
            "directory (os error 2)");
  EXPECT_TRUE(rt.list_connected().empty());
}

// The core's stop: a server still in its start-up is ended with the connected ones, and nothing
// connects afterwards, so no server outlives the runtime's owner.
TEST(McpRuntime, ShutdownEndsConnectsInProgressAndRefusesLaterOnes) {
  testing_support::TempDir dir;
  const auto pid_file = dir / "pid";
  const auto received = dir / "received";
  McpClientRuntimeManager rt;
  ASSERT_TRUE(rt.connect_stdio("up", fake_server(), {}, {}));
  const pid_t connected = server_pid(rt, "up");
  std::optional<HvExpected<void>> stuck;
  std::thread connecting([&] { stuck = rt.connect_stdio("stuck", fake_server(), {"--silent-init", "--pid-file", pid_file.string(), "--record", received.string()}, {}); });
  // Its server has the "initialize" request, which it leaves unanswered.
  for (int i = 0; i < 500 && read_text(received).find("initialize") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_NE(read_text(received).find("initialize"), std::string::npos) << "the stuck server never got its request";
  const pid_t starting = std::stoi(read_text(pid_file));

  rt.shutdown();
  // Both children are gone when shutdown returns, and the stuck connect has failed (long before
  // its request's time limit).
  EXPECT_TRUE(process_gone(connected));
  EXPECT_TRUE(process_gone(starting));
  connecting.join();
  ASSERT_TRUE(stuck.has_value());
  ASSERT_FALSE(*stuck);
  EXPECT_EQ(stuck->error().to_string(), "MCP client runtime is shut down");
  EXPECT_TRUE(rt.list_connected().empty());

  for (const auto& later : {rt.connect_stdio("up", fake_server(), {}, {}), rt.connect_http("web", "http://127.0.0.1:9/mcp", {})}) {
    ASSERT_FALSE(later);
    EXPECT_EQ(later.error().to_string(), "MCP client runtime is shut down");
  }
  EXPECT_TRUE(rt.list_connected().empty());
}

TEST(McpRuntime, ImageResultBecomesTextAndOneStoredReference) {
  testing_support::TempDir root;
  McpClientRuntimeManager rt;
  ASSERT_TRUE(rt.connect_stdio("img", fake_server(), {}, {}));
  auto r = rt.call_tool("img", "image", std::nullopt);
  ASSERT_TRUE(r) << r.error().to_string();
  auto text = call_tool_result_to_output(root.path(), *r);
  ASSERT_TRUE(text) << text.error().to_string();
  auto objects = content::storage::list(root.path());
  ASSERT_TRUE(objects);
  ASSERT_EQ(objects->size(), 1u);
  const std::string ref = objects->at(0);
  EXPECT_TRUE(ref.ends_with(".png"));
  EXPECT_EQ(*text, "two pictures\n" + ref + "\n" + ref);

  // Kinds the client does not model arrive whole.
  auto mixed = rt.call_tool("img", "mixed", std::nullopt);
  ASSERT_TRUE(mixed) << mixed.error().to_string();
  EXPECT_EQ(to_json_text(*mixed),
            R"({"content":[{"type":"audio","data":"AAAA","mimeType":"audio/wav"},{"type":"resource_link","uri":"file:///x.txt","name":"x"},)"
            R"({"type":"text","text":"done"}],"isError":false})");
}

}  // namespace
}  // namespace kivo::mcp_client
