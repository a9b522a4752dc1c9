#pragma once
// A real life graph in a temporary directory behind the shared lock, a context over it, and calls
// through the one dispatcher, for the workspace tool tests.
#include <fmt/core.h>
#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "../events/support/recorder.h"
#include "core/events/events.hpp"
#include "core/tools/toolbox.hpp"
#include "testing/temp_dir.hpp"
#include "vinrow/shared_graph.hpp"

namespace tools_test {

using kivo::mcp_server::Json;
using kivo::mcp_server::TextContent;
using kivo::mcp_server::ToolCallRequest;
using kivo::mcp_server::ToolCallResult;

inline std::string text_of(const ToolCallResult& r) {
  if (r.content.size() != 1) return fmt::format("<{} items>", r.content.size());
  const auto* t = std::get_if<TextContent>(&r.content[0]);
  return t ? t->text : "<not text>";
}
inline bool is_error(const ToolCallResult& r) { return r.is_error.value_or(false); }

class GraphFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    auto graph = vinrow::Graph::open(dir_ / "life.graph");
    ASSERT_TRUE(graph) << graph.error().display();
    context_.data_dir = dir_.path();
    context_.graph = std::make_shared<vinrow::SharedGraph>(std::move(*graph));
    context_.fetch = kivo::content::FetchSettings::defaults(dir_.path());
    kivo::events::callback::register_callback(recorder_callback_a);
    recorder_reset();
  }
  void TearDown() override { kivo::events::callback::unregister_callback(); }

  void use_zone(const std::string& name) {
    context_.timezone = name;
    context_.resolve_zone();
  }

  // Runs one call as the surface would, arguments given as JSON text (none when empty).
  ToolCallResult call(const std::string& name, const std::string& arguments = "") {
    ToolCallRequest req{name, std::nullopt};
    if (!arguments.empty()) req.arguments = Json::parse(arguments);
    return kivo::tools::handle_tool_call(std::nullopt, std::nullopt, context_, std::move(req));
  }
  // A call that must succeed; its text.
  std::string ok(const std::string& name, const std::string& arguments) {
    auto r = call(name, arguments);
    EXPECT_FALSE(is_error(r)) << name << " " << arguments << ": " << text_of(r);
    return text_of(r);
  }
  // A call that must fail; its text.
  std::string fails(const std::string& name, const std::string& arguments) {
    auto r = call(name, arguments);
    EXPECT_TRUE(is_error(r)) << name << " " << arguments << ": " << text_of(r);
    EXPECT_FALSE(r.structured_content.has_value());
    return text_of(r);
  }
  Json structured(const std::string& name, const std::string& arguments) {
    auto r = call(name, arguments);
    EXPECT_FALSE(is_error(r)) << name << " " << arguments << ": " << text_of(r);
    if (!r.structured_content) return nullptr;
    EXPECT_EQ(text_of(r), r.structured_content->dump());
    return *r.structured_content;
  }

  // Poisons the graph lock the way a holder that failed abnormally does.
  void poison() {
    try {
      auto guard = context_.graph->lock();
      throw std::runtime_error("holder failed");
    } catch (const std::runtime_error&) {
    }
    ASSERT_TRUE(context_.graph->is_poisoned());
  }

  int events() const { return recorder_calls_a(); }
  std::string last_payload() const {
    char name[128];
    static char payload[8192];
    recorder_last(name, sizeof name, payload, sizeof payload);
    return payload;
  }

  testing_support::TempDir dir_;
  kivo::tools::ToolboxContext context_;
};

}  // namespace tools_test
