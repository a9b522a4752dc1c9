// Planning a resolution's callbacks and the single-block search, as tables.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json_reader.hpp"
#include "core/moves/outside_callbacks.hpp"
#include "core/moves/resolution.hpp"

namespace core_moves_test {

namespace {

using kivo::moves::build_single_callback_invocation;
using kivo::moves::CallbackMode;
using kivo::moves::CallbacksRun;
using kivo::moves::collect_resolution_callback_invocations;
using Keys = std::vector<std::pair<std::string, std::string>>;

// A block with an http callback whose URL names the block, so a plan shows which block's callback it holds.
std::string http_block(const std::string& id, const std::string& mode = "deferred", const std::string& url = "") {
  return R"({"type":"poll","id":")" + id + R"(","on_response":{"mode":")" + mode +
         R"(","callback":{"type":"http","url":"http://x/)" + (url.empty() ? id : url) + R"("}}})";
}

// "block=answer/mode;..." of a plan, or "error: <text>".
std::string plan(const std::string& blocks, std::optional<std::string> response, const CallbacksRun& ran = {}) {
  auto r = collect_resolution_callback_invocations("m", blocks, response ? std::optional<std::string_view>(*response) : std::nullopt, ran);
  if (!r) return "error: " + r.error();
  std::string out;
  for (const auto& i : *r) {
    const auto& http = std::get<kivo::moves::HttpCallback>(i.callback.kind);
    out += i.block_id + "=" + i.value + "/" + std::string(to_string(i.mode)) + (http.url == "http://x/" + i.block_id ? "" : "@" + http.url) + ";";
    EXPECT_EQ(i.move_id, "m");
  }
  return out;
}

TEST(ResolutionPlan, Table) {
  const std::string section = R"({"type":"section","id":"s","on_response":{"mode":"immediate","callback":{"type":"http","url":"http://x/s"}},"children":[)" +
                              http_block("c") + "]}";
  struct Case {
    std::string name, blocks;
    std::optional<std::string> response;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"section before its children, number and boolean answers", "[" + section + "]", R"({"s":1,"c":true})",
       "s=1/immediate;c=true/deferred;"},
      {"string answer, float answer", "[" + http_block("a") + "," + http_block("b") + "]", R"({"a":"yes","b":2.5})", "a=yes/deferred;b=2.5/deferred;"},
      {"negative number", "[" + http_block("a") + "]", R"({"a":-1})", "a=-1/deferred;"},
      {"null, array and object answers run nothing", "[" + http_block("a") + "," + http_block("b") + "," + http_block("c") + "]",
       R"({"a":null,"b":["x"],"c":{"k":1}})", ""},
      {"unanswered block", "[" + http_block("a") + "]", R"({"other":"x"})", ""},
      {"no response", "[" + http_block("a") + "]", std::nullopt, ""},
      {"response that is an array", "[" + http_block("a") + "]", R"(["a"])", ""},
      {"response that is no JSON", "[" + http_block("a") + "]", "not json", ""},
      {"duplicate ids both run", "[" + http_block("a", "deferred", "one") + "," + http_block("a", "deferred", "two") + "]", R"({"a":"x"})",
       "a=x/deferred@http://x/one;a=x/deferred@http://x/two;"},
      {"capital Section is not searched", R"([{"type":"Section","id":"s","children":[)" + http_block("c") + "]}]", R"({"c":"x"})", ""},
      {"invalid callback skipped", R"([{"type":"poll","id":"a","on_response":{"mode":"sometimes","callback":{"type":"http","url":"u"}}},)" + http_block("b") + "]",
       R"({"a":"x","b":"y"})", "b=y/deferred;"},
      {"callback without id skipped", R"([{"type":"poll","on_response":{"mode":"deferred","callback":{"type":"http","url":"u"}}}])", R"({"a":"x"})", ""},
      {"blocks not an array", R"({"type":"poll"})", R"({"a":"x"})", "error: Invalid blocks JSON: invalid type: map, expected a sequence at line 1 column 0"},
      {"blocks not JSON", "[", R"({"a":"x"})", "error: Invalid blocks JSON: EOF while parsing a list at line 1 column 1"},
  };
  for (const auto& c : cases) EXPECT_EQ(plan(c.blocks, c.response), c.want) << c.name;
}

TEST(ResolutionPlan, RecordedPairsAreSkippedWhateverTheMode) {
  const std::string blocks = "[" + http_block("a", "immediate") + "," + http_block("b", "deferred") + "]";
  const CallbacksRun ran(Keys{{"a", "yes"}, {"b", "yes"}});
  EXPECT_EQ(plan(blocks, R"({"a":"yes","b":"yes"})", ran), "");
  EXPECT_EQ(plan(blocks, R"({"a":"no","b":"yes"})", ran), "a=no/immediate;");
  // A pair is a pair: an id holding "::" cannot stand for another block's key.
  EXPECT_EQ(plan("[" + http_block("a::yes") + "]", R"({"a::yes":""})", CallbacksRun(Keys{{"a", "yes::"}})), "a::yes=/deferred;");
}

TEST(SingleBlock, Table) {
  const std::string blocks = std::string("[") + R"({"type":"poll","id":"a"},)" +
                             R"({"type":"section","id":"s","children":[)" + http_block("a", "immediate", "first") + "]}," +
                             http_block("a", "deferred", "second") + "," + R"({"type":"poll","id":"bad","on_response":{"mode":"x"}})" + "]";
  struct Case {
    std::string blocks, id, want;
  };
  const std::vector<Case> cases = {
      {blocks, "a", "http://x/first/immediate"},  // a matching block without a callback does not end the search
      {blocks, "missing", "error: Block 'missing' does not define an on_response callback"},
      {blocks, "bad", "error: Block 'bad' does not define an on_response callback"},
      {"[1", "a", "error: Invalid blocks JSON: EOF while parsing a list at line 1 column 2"},
  };
  for (const auto& c : cases) {
    auto r = build_single_callback_invocation("m", c.blocks, c.id, "v");
    const std::string got = r ? std::get<kivo::moves::HttpCallback>(r->callback.kind).url + "/" + std::string(to_string(r->mode))
                              : "error: " + r.error();
    EXPECT_EQ(got, c.want) << c.id;
    if (r) {
      EXPECT_EQ(r->value, "v");
      EXPECT_EQ(r->block_id, c.id);
    }
  }
}

}  // namespace

namespace {

TEST(Substitution, KeysStayValuesChange) {
  using kivo::moves::JsonText;
  struct Case {
    std::string json_template, value, want;
  };
  const std::vector<Case> cases = {
      {R"({"a":["{value} and {value}",2],"{value}":null})", "x", R"({"a":["x and x",2],"{value}":null})"},
      {R"(["{value}"])", "{value}", R"(["{value}"])"},  // the inserted answer is not searched again
      {R"(["a{value}b"])", "", R"(["ab"])"},
      {R"(["{VALUE}","{ value }",true])", "x", R"(["{VALUE}","{ value }",true])"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(kivo::moves::substitute_json_placeholders(JsonText{c.json_template}, c.value).text, c.want) << c.json_template;
}

}  // namespace

}  // namespace core_moves_test
