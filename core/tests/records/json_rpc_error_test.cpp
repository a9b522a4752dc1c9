// The MCP client's JSON-RPC error follows the same reader rules as the other outside records; it is
// read here through the response that carries it, as the client reads it.
#include <gtest/gtest.h>

#include <string>

#include "core/mcp_client/protocol.hpp"

namespace core_records_test {

using namespace kivo::mcp_client;

namespace {

// A response whose "error" member is `error`; the member's value starts at column 33.
std::string response_with(std::string_view error) { return R"({"jsonrpc":"2.0","id":1,"error":)" + std::string(error) + "}"; }

}  // namespace

// Member order is free, extra members are skipped and the array form takes code, message and data
// by position. The two extreme codes are the ends of the int32_t range.
TEST(JsonRpcErrorRecord, ReadsCodeMessageAndData) {
  struct Case {
    const char* error;
    int32_t code;
    const char* message;
    // A JSON null counts as no data; other values are kept as their raw JSON text, so the string
    // case expects its quotes too.
    const char* data;  // nullptr: none
  };
  const Case cases[] = {
      {R"({"code":-32601,"message":"Method not found"})", -32601, "Method not found", nullptr},
      {R"({"message":"m","code":2147483647,"data":null})", 2147483647, "m", nullptr},
      {R"({"code":-2147483648,"message":"m","data":{"b":[1,{"c":null}],"a":2},"extra":true})", -2147483648, "m", R"({"b":[1,{"c":null}],"a":2})"},
      {R"({"code":1,"message":"m","data":"text"})", 1, "m", R"("text")"},
      {R"([7,"m",null])", 7, "m", nullptr},
      {R"([7,"m",[1,2]])", 7, "m", "[1,2]"},
  };
  for (const Case& c : cases) {
    auto r = read_response(response_with(c.error));
    // Both ASSERT lines guard the dereferences below them. The streamed r.error() is evaluated
    // only when the check fails, so it is not called on a good result.
    ASSERT_TRUE(r) << c.error << ": " << r.error();
    ASSERT_TRUE(r->error) << c.error;
    EXPECT_EQ(r->error->code, c.code) << c.error;
    EXPECT_EQ(r->error->message, c.message) << c.error;
    if (c.data == nullptr)
      EXPECT_FALSE(r->error->data) << c.error;
    else
      EXPECT_EQ(r->error->data ? r->error->data->text : "<none>", c.data) << c.error;
  }
}

TEST(JsonRpcErrorRecord, FailuresCarryTheReaderTextAndPosition) {
  struct Case {
    const char* error;
    const char* want;
  };
  // Columns count from the start of the whole response, so each is 32 more than the place inside
  // the error text. In the first row the last digit of 3000000000 is character 18 of the error,
  // which gives 50. The array form needs all three elements: two give an invalid length at the
  // closing bracket, and a fourth is trailing characters.
  const Case cases[] = {
      {R"({"code":3000000000,"message":"m"})", "invalid value: integer `3000000000`, expected i32 at line 1 column 50"},
      {R"({"code":1.0,"message":"m"})", "invalid type: floating point `1.0`, expected i32 at line 1 column 43"},
      {R"({"code":1})", "missing field `message` at line 1 column 42"},
      {R"({})", "missing field `code` at line 1 column 34"},
      {R"({"data":1})", "missing field `code` at line 1 column 42"},
      {R"({"code":1,"message":null})", "invalid type: null, expected a string at line 1 column 56"},
      {R"({"code":1,"code":1,"message":"m"})", "duplicate field `code` at line 1 column 48"},
      {R"([1,"m"])", "invalid length 2, expected struct JsonRpcError with 3 elements at line 1 column 39"},
      {R"([1,"m",null,null])", "trailing characters at line 1 column 45"},
      {R"("oops")", "invalid type: string \"oops\", expected struct JsonRpcError at line 1 column 38"},
  };
  for (const Case& c : cases) {
    auto r = read_response(response_with(c.error));
    // A malformed error member fails the whole response; the caller does not get a response with
    // the error left out.
    ASSERT_FALSE(r) << c.error;
    EXPECT_EQ(r.error(), c.want) << c.error;
  }
}

}  // namespace core_records_test
