/*
 * Pins the text and the result code of HvError's kinds: a table of errors is run through to_string
 * and hv_result_from, and a success is checked at the end.
 */
#include "core/error.hpp"

#include <gtest/gtest.h>

namespace core_common_test {

using namespace kivo;

TEST(HvError, DisplayAndCodes) {
  struct Case {
    HvError err;
    std::string text;
    HvResult code;
  };
  // Codes are coarser than texts: graph, database and lock_poisoned share StoreError, and json
  // gives IoError just as io does. The 1 passed to database shows in neither.
  const Case cases[] = {
      {HvError::not_initialized(), "Halvory not initialized", HvResult::NotInitialized},
      {HvError::already_initialized(), "Halvory already initialized", HvResult::AlreadyInitialized},
      {HvError::graph("boom"), "Vinrow error: boom", HvResult::StoreError},
      {HvError::database(1, "no such table: x"), "Database error: no such table: x", HvResult::StoreError},
      {HvError::lock_poisoned(), "Database lock poisoned", HvResult::StoreError},
      {HvError::io("No such file or directory (os error 2)"), "IO error: No such file or directory (os error 2)", HvResult::IoError},
      {HvError::runtime("x"), "Runtime error: x", HvResult::RuntimeError},
      {HvError::json("y"), "JSON error: y", HvResult::IoError},
      {HvError::mcp("z"), "MCP error: z", HvResult::McpError},
      {HvError::invalid_argument("agent_id is null"), "Invalid argument: agent_id is null", HvResult::InvalidArgument},
      {HvError::message("x"), "x", HvResult::OtherError},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.err.to_string(), c.text);
    // hv_result_from takes a result, not an error, so the error is first put into a failed
    // HvExpected<void>.
    EXPECT_EQ(hv_result_from(HvExpected<void>(std::unexpected(c.err))), c.code) << c.text;
  }
  EXPECT_EQ(hv_result_from(HvExpected<void>()), HvResult::Success);
}

}  // namespace core_common_test
