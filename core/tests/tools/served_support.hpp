#pragma once
// The workspace surface in the real MCP server on 127.0.0.1 over the fixture's graph directory,
// and the pinned MCP TypeScript SDK client (testing/npm/mcp_tool_calls.mjs) that calls it.
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "base/blocking_pool.hpp"
#include "core/mcp_server/agent_tokens.hpp"
#include "core/mcp_server/server.hpp"
#include "core/tools/surface.hpp"
#include "testing/node_probe.hpp"
#include "tools_support.hpp"

namespace tools_test {

inline const std::filesystem::path kNpmDir = std::filesystem::path(KIVO_SOURCE_DIR) / "testing" / "npm";

class ServedFixture : public GraphFixture {
 protected:
  void SetUp() override {
    GraphFixture::SetUp();
    before_serving();
    pool_ = std::make_shared<base::BlockingPool>();
    kivo::mcp_server::McpServerOptions o;
    o.workspace_surface = kivo::tools::KivoToolSurface::create(context_, pool_);
    o.tokens = tokens_;
    o.threads = network_threads_;
    o.diagnostics_to_stderr = false;
    server_ = std::make_unique<kivo::mcp_server::McpServer>(o);
    auto base = server_->start(0);
    ASSERT_TRUE(base) << base.error().to_string();
    base_ = *base;
  }
  void TearDown() override {
    if (server_) server_->stop();
    server_.reset();
    pool_.reset();
    GraphFixture::TearDown();
  }
  // Settings of the context that the surface must see (it copies the context when made).
  virtual void before_serving() {}

  // Why the SDK client cannot run here, or empty when it can.
  static std::string sdk_missing() {
    if (!testing_support::find_node()) return "node is not installed";
    if (!testing_support::npm_peers_installed(kNpmDir)) return "npm test peers missing: run scripts/test-deps.sh";
    return {};
  }
  // The SDK client's run over `calls` on /kivo/mcp: it prints the listed tools and each call's
  // result (or the error it threw) as one JSON line.
  testing_support::ProbeResult run_sdk_calls(const Json& calls) {
    const std::filesystem::path file = dir_ / "calls.json";
    std::ofstream(file) << calls.dump();
    return testing_support::run_node_script(*testing_support::find_node(), kNpmDir / "mcp_tool_calls.mjs",
                                            {base_ + "/kivo/mcp", file.string()});
  }

  unsigned network_threads_ = 1;
  std::shared_ptr<kivo::mcp_server::AgentTokenRegistry> tokens_ = std::make_shared<kivo::mcp_server::AgentTokenRegistry>();
  std::shared_ptr<base::BlockingPool> pool_;
  std::unique_ptr<kivo::mcp_server::McpServer> server_;
  std::string base_;
};

}  // namespace tools_test
