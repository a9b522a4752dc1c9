// Prompt rendering and the transport factory.
#include "core/agents/transport.hpp"

#include <gtest/gtest.h>

#include "core/agents/harness_link.hpp"

namespace core_agents_test {

using namespace kivo::transport;
namespace inf = kivo::inference;

TEST(RenderHarnessPrompt, Table) {
  auto text = [](std::string t) { return inf::ContentBlock{inf::TextBlock{std::move(t)}}; };
  auto msg = [](inf::Role r, std::optional<std::string> name, std::vector<inf::ContentBlock> c) {
    inf::Message m;
    m.role = r;
    m.name = std::move(name);
    m.content = std::move(c);
    return m;
  };
  struct Case {
    std::optional<std::string> system;
    std::vector<inf::Message> messages;
    std::string expected;
  };
  // The input is held as raw JSON text, and the expected prompt shows it unchanged after "input=".
  inf::ToolUseBlock use{"id1", "search", {R"({"q":"x"})"}, std::nullopt};
  // Blank text counts differently by context. A message with nothing but blank text vanishes along
  // with the "Conversation:" heading, yet a blank block beside a real one keeps its empty line: "
  // " then "x" gives "user:", an empty line, "x". A name that is present but empty still prints
  // its parentheses.
  const std::vector<Case> cases = {
      {std::nullopt, {}, ""},
      {"  \n ", {}, ""},
      {" Be brief. ", {}, "System instructions:\nBe brief."},
      {" Be brief. ",
       {msg(inf::Role::User, "Ana", {text("Hi")}), msg(inf::Role::Assistant, std::nullopt, {inf::ImageBlock{inf::ImageUrl{"u"}}, text("Done")})},
       "System instructions:\nBe brief.\n\nConversation:\nuser (Ana):\nHi\n\nassistant:\n[image omitted]\nDone"},
      {std::nullopt, {msg(inf::Role::User, std::nullopt, {text("   ")})}, ""},
      {std::nullopt, {msg(inf::Role::User, std::nullopt, {text(" "), text("x")})}, "Conversation:\nuser:\n\nx"},
      {std::nullopt, {msg(inf::Role::System, "", {text("s")})}, "Conversation:\nsystem ():\ns"},
      {std::nullopt,
       {msg(inf::Role::Assistant, std::nullopt, {use, inf::ToolResultBlock{"id1", "found", false}})},
       "Conversation:\nassistant:\n[tool_use search input={\"q\":\"x\"}]\n[tool_result id=id1 is_error=false content=found]"},
  };
  for (const auto& c : cases) {
    inf::InferenceRequest r;
    r.system = c.system;
    r.messages = c.messages;
    EXPECT_EQ(render_harness_prompt(r), c.expected);
  }
}

TEST(CreateForHarness, Table) {
  kivo::db::HarnessDefinition d;
  d.id = "h";
  struct Case {
    std::string transport;
    bool with_config;
    std::string error;  // empty: built
  };
  // Types match whole and case-sensitively, and the error repeats the string untouched, so "
  // process" leaves two spaces after the colon. Only "opencode" and "gateway-api" need a config;
  // the latter's error calls the harness openclaw.
  const std::vector<Case> cases = {
      {"process", false, ""},
      {"websocket", false, ""},
      {"opencode", true, ""},
      {"opencode", false, "opencode harness 'h' missing transport_config"},
      {"gateway-api", true, ""},
      {"gateway-api", false, "openclaw harness 'h' missing transport_config"},
      {"Process", false, "unknown transport type: Process"},
      {" process", false, "unknown transport type:  process"},
      {"processes", false, "unknown transport type: processes"},
  };
  for (const auto& c : cases) {
    d.transport = c.transport;
    // The definition is shared by all rows, so without this reset the config from the first
    // "opencode" row would carry into the second, which expects the missing config error.
    d.transport_config.reset();
    if (c.with_config) d.transport_config = kivo::db::HarnessTransportConfig{"h", "127.0.0.1", 4096, {}, {}, {}};
    // Building a transport needs no live connection: a null one is enough for each row that
    // succeeds.
    auto t = create_for_harness(d, nullptr);
    EXPECT_EQ(t.has_value(), c.error.empty()) << c.transport;
    // The error may be read only when nothing was built.
    if (!t) {
      EXPECT_EQ(t.error().message, c.error);
    }
  }
}

}  // namespace core_agents_test
