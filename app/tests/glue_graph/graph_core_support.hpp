#pragma once
// The real core on a temporary root with its MCP server started, for the graph and entry calls:
// lines captured, and the core's MCP tools (which write edges and entries) called over HTTP.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "Services/Glue/Core/McpServer.h"
#include "../support/glue_log_lines.hpp"
#include "testing/glue_core_root.hpp"

namespace graph_core_test {

using namespace kivo::GlueService;
using Lines = std::vector<std::string>;
using nlohmann::json;

inline size_t collect(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

class GraphCore : public ::testing::Test {
 protected:
  void SetUp() override {
    if (glue_is_initialized()) GTEST_SKIP() << "one core per process: run each test on its own (ctest does)";
    lines_.install();
    ASSERT_EQ(core_.open(), HV_SUCCESS);
    ASSERT_TRUE(startMcpServer(0).has_value());
    port_ = getMcpPort();
    take_lines();
  }
  void TearDown() override { lines_.remove(); }

  Lines take_lines() { return lines_.take(); }

  // Calls one of the core's MCP tools; its structured result, or the failure as text.
  json tool(const std::string& name, const json& arguments) {
    const std::string request =
        json{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "tools/call"}, {"params", {{"name", name}, {"arguments", arguments}}}}
            .dump();
    const std::string url = "http://127.0.0.1:" + std::to_string(port_) + "/kivo/mcp";
    std::string reply;
    CURL* curl = curl_easy_init();
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
    const CURLcode code = curl_easy_perform(curl);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    EXPECT_EQ(code, CURLE_OK);
    // A reply may come as one server-sent event: its data line holds the JSON.
    if (const size_t data = reply.find("data: "); reply.starts_with("event:") && data != std::string::npos)
      reply = reply.substr(data + 6, reply.find('\n', data) - data - 6);
    const json parsed = json::parse(reply, nullptr, false);
    if (!parsed.is_object()) {
      ADD_FAILURE() << name << ": " << reply;
      return json::object();
    }
    EXPECT_FALSE(parsed.value("result", json::object()).value("isError", false)) << name << ": " << reply;
    return parsed.value("result", json::object()).value("structuredContent", json::object());
  }

  std::string addEdge(const std::string& from, const std::string& to, const std::string& label, const json& extra = {}) {
    json args{{"from_id", from}, {"to_id", to}, {"edge_type", label}};
    for (const auto& [key, value] : extra.items()) args[key] = value;
    return tool("kivo_add_edge", args).value("edge_id", "");
  }

  testing_support::GlueCoreRoot core_;
  uint16_t port_ = 0;
  kivo_test::GlueLogLines lines_;
};

}  // namespace graph_core_test
