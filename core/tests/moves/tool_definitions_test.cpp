// The seven move tool definitions equal their golden files (one per tool, beside the other
// workspace tools' files) byte for byte.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/mcp_server/protocol.hpp"
#include "core/moves/tools.hpp"

namespace kivo::moves {
namespace {

std::string golden(const std::string& name) {
  std::ifstream in(std::string(KIVO_SOURCE_DIR) + "/core/tests/tools/golden/" + name + ".json", std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

mcp_server::Json listed() {
  mcp_server::Json list = mcp_server::Json::array();
  for (const auto& d : tools()) list.push_back(mcp_server::to_json(d));
  return list;
}

TEST(MoveToolDefinitions, EqualTheGoldenFiles) {
  const auto list = listed();
  const char* names[] = {"kivo_create_move", "kivo_get_move",    "kivo_list_moves", "kivo_make_move",
                         "kivo_update_move", "kivo_delete_move", "kivo_link"};
  ASSERT_EQ(list.size(), std::size(names));
  for (size_t i = 0; i < list.size(); ++i) {
    const std::string expected = golden(names[i]);
    ASSERT_FALSE(expected.empty()) << names[i];
    EXPECT_EQ(list[i].dump(2) + "\n", expected) << names[i];
  }
  EXPECT_EQ(listed(), listed());  // built anew, the same every time
}

TEST(MoveToolDefinitions, ShapeRules) {
  const auto list = listed();
  ASSERT_EQ(list.size(), 7u);
  for (const auto& t : list) {
    const bool is_list = t["name"] == "kivo_list_moves";
    EXPECT_EQ(t["inputSchema"].contains("required"), !is_list) << t["name"];
    const std::string d = t["description"];
    EXPECT_TRUE(d.ends_with("}\n```\n")) << t["name"];
    EXPECT_NE(d.find("\nExample:\n```json\n{\n"), std::string::npos) << t["name"];
    EXPECT_FALSE(t["annotations"]["openWorldHint"].get<bool>());
  }
  EXPECT_EQ(list[3]["inputSchema"]["properties"]["status"]["enum"].size(), 3u);
  EXPECT_EQ(list[2]["inputSchema"]["properties"]["status"]["enum"].size(), 4u);
  EXPECT_FALSE(list[4]["inputSchema"]["properties"]["status"].contains("enum"));
  EXPECT_EQ(list[1]["outputSchema"]["properties"]["move"], list[2]["outputSchema"]["properties"]["items"]["items"]);
}

}  // namespace
}  // namespace kivo::moves
