// The graph library's own block checks: presence of required fields and the content-reference walk.
#include "vinrow/validation.hpp"

#include <gtest/gtest.h>

#include <set>

namespace vinrow::validation {
namespace {

TEST(GraphBlockCheck, Findings) {
  struct Case {
    const char* blocks;
    std::vector<ValidationError> errors;
  };
  const std::string invalid_object = "Invalid JSON: invalid type: map, expected a sequence at line 1 column 0";
  const Case cases[] = {
      {"[]", {}},
      {"{}", {{invalid_object, std::nullopt, 0}}},
      {"[1,", {{"Invalid JSON: EOF while parsing a value at line 1 column 3", std::nullopt, 0}}},
      {R"([5,{}])", {{"Block must be an object", std::nullopt, 0}, {"Block must have a 'type' field", "type", 1}}},
      {R"([{"type":true}])", {{"Block must have a 'type' field", "type", 0}}},
      {R"([{"type":"choice"}])",
       {{"Missing required field 'question'", "question", 0}, {"Missing required field 'options'", "options", 0}}},
      {R"([{"type":"Choice"},{"type":"poll"}])", {}},
      // Presence only: kinds are the tools' validator's business.
      {R"([{"type":"progress","value":null},{"type":"location","lat":"x","lng":[]}])", {}},
      // Types the graph library leaves to the tools' validator.
      {R"([{"type":"snippet"},{"type":"excerpt"},{"type":"section"}])", {}},
      {R"([{"type":"text","content":"a"},{"type":"file","ref":"r"},{"type":"graph_node"}])",
       {{"Missing required field 'filename'", "filename", 1},
        {"Missing required field 'node_type'", "node_type", 2},
        {"Missing required field 'node_id'", "node_id", 2}}},
  };
  for (const Case& c : cases) {
    BlockValidation v = validate_blocks(c.blocks);
    EXPECT_EQ(v.errors, c.errors) << c.blocks;
    EXPECT_EQ(v.valid, c.errors.empty()) << c.blocks;
  }
}

TEST(GraphBlockCheck, DeepTextIsRefusedNotRecursed) {
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  BlockValidation v = validate_blocks(deep);
  ASSERT_EQ(v.errors.size(), 1u);
  EXPECT_EQ(v.errors[0].message, "Invalid JSON: recursion limit exceeded at line 1 column 128");
  EXPECT_TRUE(extract_content_refs(deep).empty());
}

TEST(BlockTypeTable, ThirtyThreeTypesAndTheGraphChecksThirty) {
  std::set<std::string_view> names;
  size_t graph_checked = 0;
  for (const BlockType& t : block_types()) {
    names.insert(t.name);
    graph_checked += t.graph_checked ? 1 : 0;
    EXPECT_EQ(find_block_type(t.name), &t);
    EXPECT_FALSE(t.required.empty()) << t.name;
  }
  EXPECT_EQ(names.size(), 33u);
  EXPECT_EQ(graph_checked, 30u);
  EXPECT_FALSE(find_block_type("snippet")->graph_checked);
  EXPECT_FALSE(find_block_type("excerpt")->graph_checked);
  EXPECT_FALSE(find_block_type("section")->graph_checked);
  EXPECT_EQ(find_block_type("Text"), nullptr);
}

TEST(ContentRefs, DocumentOrderDuplicatesKeptNamesIgnored) {
  const char* blocks = R"([
    {"type":"image","ref":"kivo://content/a.png"},
    {"type":"data","rows":[[{"x":{"y":"kivo://content/b.png"}}]],"kivo://content/name.png":"plain"},
    {"type":"image","ref":"kivo://content/a.png","alt":"kivo://content"}])";
  EXPECT_EQ(extract_content_refs(blocks),
            (std::vector<std::string>{"kivo://content/a.png", "kivo://content/b.png", "kivo://content/a.png"}));
  EXPECT_TRUE(extract_content_refs(R"({"ref":"kivo://content/a.png"})").empty());
  EXPECT_TRUE(extract_content_refs("not json").empty());
}

}  // namespace
}  // namespace vinrow::validation
