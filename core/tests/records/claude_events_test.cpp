/*
 * Runs read_claude_usage and read_claude_message over short JSON texts and compares the record, or
 * the error with its line and column, with a table. Both helpers hand the text to
 * base::json::read_text: record returns the parsed value and fails the test on an error, while
 * outcome turns the error into text. Both records are tried as an object with named members and as
 * an array with members by position. The tests share no state, so they can run in any order.
 */
#include "core/agents/claude_events.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "support.hpp"

namespace core_records_test {

using namespace kivo::agents::events;
using records_test::outcome;
using records_test::record;

TEST(ClaudeRecords, UsageCountsFromBothForms) {
  struct Case {
    const char* text;
    ClaudeUsage want;
  };
  // An absent count and a null count both give nullopt, while 0 stays a real value. Unknown
  // members such as service_tier are skipped even when they hold nested JSON. UINT64_MAX is the
  // largest count that still fits.
  const Case cases[] = {
      {"{}", {}},
      {R"({"input_tokens":12})", {12, std::nullopt}},
      {R"({"output_tokens":7,"cache_read_input_tokens":5,"service_tier":{"x":[1]}})", {std::nullopt, 7}},
      {R"({"input_tokens":null,"output_tokens":18446744073709551615})", {std::nullopt, UINT64_MAX}},
      {R"({"output_tokens":0,"input_tokens":3})", {3, 0}},
      // The array form never fails for being short.
      {"[]", {}},
      {"[10]", {10, std::nullopt}},
      {"[10,20]", {10, 20}},
      {"[null,20]", {std::nullopt, 20}},
  };
  for (const Case& c : cases) EXPECT_EQ(record(c.text, read_claude_usage), c.want) << c.text;
}

TEST(ClaudeRecords, MessageContentBlocksInOrder) {
  const auto m = record(R"({"id":"msg_1","role":"assistant","content":[{"type":"text","text":"hi"},)"
                        R"({"input":{"path":"a"},"type":"tool_use","id":"t1","name":"Read"}],"model":"x","usage":{"input_tokens":1}})",
                        read_claude_message);
  ASSERT_EQ(m.content.size(), 2u);
  // A block keeps its type and the exact slice of input it came from, so the expected text must
  // match the source character for character.
  EXPECT_EQ(m.content[0], (ClaudeContentBlock{"text", R"({"type":"text","text":"hi"})"}));
  // Here type comes after input, so the reader has to find the tag wherever it stands in the block
  // and still return the whole block.
  EXPECT_EQ(m.content[1], (ClaudeContentBlock{"tool_use", R"({"input":{"path":"a"},"type":"tool_use","id":"t1","name":"Read"})"}));

  for (const char* text : {"{}", "[]", R"({"role":"user"})", R"({"content":[]})", "[[]]"})
    EXPECT_EQ(record(text, read_claude_message), ClaudeMessage{}) << text;
  // The outer array is the message and its first element is the content list, hence the double
  // bracket.
  EXPECT_EQ(record(R"([[{"type":"thinking","thinking":"t"}]])", read_claude_message),
            (ClaudeMessage{{ClaudeContentBlock{"thinking", R"({"type":"thinking","thinking":"t"})"}}}));
}

TEST(ClaudeRecords, FailuresCarryTheReaderTextAndPosition) {
  using Reader = std::function<std::string(std::string_view)>;
  // Wrapping both readers in one std::function type lets a single table mix them, although they
  // return different records.
  const Reader usage = [](std::string_view t) { return outcome(t, read_claude_usage); };
  const Reader message = [](std::string_view t) { return outcome(t, read_claude_message); };
  struct Case {
    const Reader* read;
    const char* text;
    const char* error;
  };
  // A column points at the last character read. In the first row the key fills columns 2 to 15,
  // the colon is 16 and -1 is 17 to 18, so the error is at 18. A map where a sequence is expected
  // is refused before its brace is consumed, so that row stops at the colon, column 11.
  // 18446744073709551616 is one above the u64 range and is reported as a floating point number.
  const Case cases[] = {
      {&usage, R"({"input_tokens":-1})", "invalid value: integer `-1`, expected u64 at line 1 column 18"},
      {&usage, R"({"output_tokens":1.5})", "invalid type: floating point `1.5`, expected u64 at line 1 column 20"},
      {&usage, R"({"output_tokens":1e3})", "invalid type: floating point `1000.0`, expected u64 at line 1 column 20"},
      {&usage, R"({"input_tokens":"12"})", "invalid type: string \"12\", expected u64 at line 1 column 20"},
      {&usage, R"({"input_tokens":18446744073709551616})", "invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 36"},
      {&usage, R"({"input_tokens":1,"input_tokens":1})", "duplicate field `input_tokens` at line 1 column 32"},
      {&usage, "[1,2,3]", "trailing characters at line 1 column 6"},
      {&usage, "[1,-2]", "invalid value: integer `-2`, expected u64 at line 1 column 5"},
      {&usage, R"("x")", "invalid type: string \"x\", expected struct ClaudeUsage at line 1 column 3"},
      {&usage, "null", "invalid type: null, expected struct ClaudeUsage at line 1 column 4"},
      // "content" is defaulted, not optional: null is refused.
      {&message, R"({"content":null})", "invalid type: null, expected a sequence at line 1 column 15"},
      {&message, "[null]", "invalid type: null, expected a sequence at line 1 column 5"},
      {&message, R"({"content":"x"})", "invalid type: string \"x\", expected a sequence at line 1 column 14"},
      {&message, R"({"content":{}})", "invalid type: map, expected a sequence at line 1 column 11"},
      {&message, R"({"content":[],"content":[]})", "duplicate field `content` at line 1 column 23"},
      {&message, "[[],1]", "trailing characters at line 1 column 5"},
      {&message, "5", "invalid type: integer `5`, expected struct ClaudeMessage at line 1 column 1"},
      // A block's error is the message's error.
      {&message, R"({"content":[5]})", "invalid type: integer `5`, expected internally tagged enum ClaudeContentBlock at line 1 column 13"},
      {&message, R"({"content":[{"text":"a"}]})", "missing field `type` at line 1 column 24"},
      {&message, R"({"content":[{"type":1}]})", "invalid type: integer `1`, expected variant identifier at line 1 column 21"},
      {&message, R"({"content":[{"type":"text"},{"type":"a","type":"a"}]})", "duplicate field `type` at line 1 column 46"},
  };
  for (const Case& c : cases) EXPECT_EQ((*c.read)(c.text), c.error) << c.text;
}

}  // namespace core_records_test
