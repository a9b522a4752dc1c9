#include <gtest/gtest.h>

#include <glue_fake.hpp>

#include "Moves/Card/MoveCardState.h"
#include "../support/event_wait.hpp"

namespace kivo {
namespace {

using kivo_test::waitFor;

// Answers each callback call from its value: "bad" fails with the core's error text, "seen" is
// one the core ran before, "refused" ran and reported no success, anything else succeeds without a
// message.
glue_fake::Answer answerFor(const std::vector<std::optional<std::string>>& args) {
  const std::string value = args.at(2).value_or("");
  if (value == "bad") return {std::nullopt, 0, true, "HTTP callback request failed with status 500: boom"};
  if (value == "seen") return {R"({"success":true,"message":"Callback already ran for this answer"})"};
  if (value == "refused") return {R"({"success":false,"message":"Webhook refused: 403"})"};
  return {R"({"success":true,"message":null})"};
}

TEST(MoveCardOnTheFacade, CallbacksRunThroughTheServiceOncePerCommittedValue) {
  glue_fake::reset();
  glue_fake::respond("glue_execute_block_callback", answerFor);
  glue_fake::on_call("glue_execute_block_callback", [] { glue_fake::set_last_error(std::nullopt); });
  const auto values = [] {
    std::vector<std::string> out;
    for (const auto& call : glue_fake::calls_of("glue_execute_block_callback")) {
      EXPECT_EQ(call.args.at(0), "m1");
      EXPECT_EQ(call.args.at(1), "f");
      out.push_back(call.args.at(2).value_or(""));
    }
    return out;
  };

  MoveCardState state;
  std::chrono::milliseconds now{0};
  state.setClock([&] { return now; });
  Move move{.id = "m1"};
  move.blocks = MoveBlock::parseBlocks(R"([{"type":"freeform","id":"f","question":"Q",
      "on_response":{"mode":"immediate","callback":{"type":"http","url":"http://h/"}}}])");
  state.setMove(move);
  state.appear();
  ASSERT_TRUE(waitFor([&] { return state.armed(); }));
  const auto settled = [&](const char* outcome) {
    return waitFor([&] { return state.status("f").value("state") != "executing"; }) &&
           state.status("f").value("text").toString() == outcome;
  };

  // "h" then "i" within the second: one call, with "hi".
  state.writeText("f", "h");
  now += std::chrono::milliseconds(500);
  state.writeText("f", "hi");
  now += std::chrono::milliseconds(999);
  state.sendSettledTexts();
  EXPECT_TRUE(values().empty());
  now += std::chrono::milliseconds(1);
  state.sendSettledTexts();
  EXPECT_TRUE(settled("Applied"));
  EXPECT_EQ(values(), std::vector<std::string>{"hi"});

  // A failure shows the core's text; the same value then calls again.
  state.writeText("f", "bad");
  state.commitText("f");
  EXPECT_TRUE(settled("HTTP callback request failed with status 500: boom"));
  EXPECT_EQ(state.status("f").value("state"), "error");
  state.writeText("f", "bad");
  state.commitText("f");
  EXPECT_TRUE(settled("HTTP callback request failed with status 500: boom"));
  // The core's answer for a value it ran before is the outcome shown, not an error.
  state.writeText("f", "seen");
  state.commitText("f");
  EXPECT_TRUE(settled("Callback already ran for this answer"));
  EXPECT_EQ(state.status("f").value("state"), "success");
  // A callback that ran and reports no success is a failure with its message.
  state.writeText("f", "refused");
  state.commitText("f");
  EXPECT_TRUE(settled("Webhook refused: 403"));
  EXPECT_EQ(state.status("f").value("state"), "error");
  EXPECT_EQ(values(), (std::vector<std::string>{"hi", "bad", "bad", "seen", "refused"}));
}

}  // namespace
}  // namespace kivo
