// Frames and entries the harness programs send, nested far past the outside bound: each is refused
// by its depth before anything walks it, with its reason where the reader gives one, and the next
// frame is read.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>

#include "core/agents/opencode_transport.hpp"
#include "core/agents/process_transport.hpp"
#include "core/agents/registry.hpp"

namespace core_agents_frame_nesting_test {
namespace {

using namespace kivo;
using json = nlohmann::json;

// The brackets balance, so the text is well-formed JSON and its depth is the sole reason to refuse
// it. At 100000 levels, code that recursed once per level could exhaust the stack.
const std::string kDeep = std::string(100000, '[') + std::string(100000, ']');

TEST(FrameNesting, ClaudeCodesLineIsSkippedAndTheNextRead) {
  transport::process_detail::MapState state;
  state.prompts = std::make_shared<transport::process_detail::PromptState>();
  bool ended = false;
  const std::string deep =
      R"({"type":"control_request","request_id":"r","request":{"subtype":"can_use_tool","tool_name":"Bash","input":{"command":)" + kDeep + "}}}";
  // This mapper has no place for a reason: the refused line simply yields no events.
  EXPECT_TRUE(transport::process_detail::map_sdk_message(deep, state, ended).empty());
  const json next{{"type", "control_request"},
                  {"request_id", "r2"},
                  {"request", {{"subtype", "can_use_tool"}, {"tool_name", "Bash"}, {"input", {{"command", "ls"}}}}}};
  // Uses the same state and ended flag as the refused line, so anything that line had left behind
  // would show up here.
  const auto events = transport::process_detail::map_sdk_message(next.dump(), state, ended);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(std::get<transport::ApprovalRequested>(events[0]).command, std::optional<std::string>("ls"));
}

TEST(FrameNesting, OpenCodesEventIsAnErrorThatSaysWhyAndTheNextIsRead) {
  std::set<std::string> started;
  // The seat's session "S" is the sessionID in both payloads, so neither is turned away for
  // belonging to another session.
  transport::opencode_detail::TurnSessions seat{"S", {}};
  auto r = transport::opencode_detail::map_sse_payload(R"({"type":"permission.asked","properties":{"id":"p","sessionID":"S","metadata":)" + kDeep + "}}",
                                                       std::nullopt, seat, started);
  ASSERT_TRUE(r.event && std::holds_alternative<transport::Error>(*r.event));
  // The test looks for the limit of 128 inside the message, so the text around it may change
  // without breaking the test.
  EXPECT_NE(std::get<transport::Error>(*r.event).message.find("JSON nested deeper than 128 levels"), std::string::npos)
      << std::get<transport::Error>(*r.event).message;
  // The refused payload must leave the seat and the started set usable: an ordinary request for
  // the same session still becomes an approval.
  auto next = transport::opencode_detail::map_sse_payload(
      json{{"type", "permission.asked"}, {"properties", {{"id", "p2"}, {"sessionID", "S"}, {"permission", "bash"}, {"patterns", {"ls"}}}}}.dump(),
      std::nullopt, seat, started);
  ASSERT_TRUE(next.event && std::holds_alternative<transport::ApprovalRequested>(*next.event));
}

TEST(FrameNesting, ARegistryEntrySaysWhy) {
  // Here the refusal comes back as the error of the result, with the same wording as the event
  // mapper uses.
  auto status = agents::agent_status_from_json(R"({"state":)" + kDeep + "}");
  ASSERT_FALSE(status);
  EXPECT_NE(status.error().find("JSON nested deeper than 128 levels"), std::string::npos) << status.error();
}

}  // namespace
}  // namespace core_agents_frame_nesting_test
