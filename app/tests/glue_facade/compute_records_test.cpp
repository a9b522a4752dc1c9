// Compute providers, access modes and targets read from the core's JSON; the target config written.
#include <gtest/gtest.h>

#include "Services/Glue/Core/Compute.h"
#include "json_edit.hpp"

namespace {

using namespace kivo::GlueService;

// supported_formats is a JSON string that itself holds a JSON array, hence the escaped quotes. The
// unknown key "extra" must be ignored.
const char* kMode =
    R"({"id":"m","provider_id":"p","name":"API","api_format":"Responses","auth_type":"api_key","supported_formats":"[\"a\",\"b\"]","extra":1})";

TEST(ComputeRecords, AccessModeFormatsArriveAsText) {
  auto mode = decodeRecord<ComputeAccessMode>(kMode);
  ASSERT_TRUE(mode) << mode.error();
  EXPECT_EQ(mode->supported_formats, (std::optional<std::vector<std::string>>{{"a", "b"}}));
  // Writing is not the mirror of reading: the formats go out as a real array, and the unknown key
  // is gone.
  EXPECT_EQ(mode->toJson(), std::optional<std::string>(
                                R"({"id":"m","provider_id":"p","name":"API","api_format":"Responses","supported_formats":["a","b"],"auth_type":"api_key"})"));
  // Text that is not an array of strings, such as "[1]", only leaves the formats empty and the
  // record still reads. A real array in place of the text fails the whole record. The text "[]"
  // gives a list that is present but empty.
  const struct {
    const char* value;
    bool ok;
    bool formats;
  } cases[] = {{R"("not json")", true, false}, {R"("[1]")", true, false}, {"null", true, false}, {nullptr, true, false},
               {R"(["a","b"])", false, false}, {R"("[]")", true, true}};
  for (const auto& c : cases) {
    const std::string text = withMember(kMode, "supported_formats", c.value);
    auto m = decodeRecord<ComputeAccessMode>(text);
    ASSERT_EQ(m.has_value(), c.ok) << text;
    if (m) {
      EXPECT_EQ(m->supported_formats.has_value(), c.formats) << text;
      EXPECT_EQ(m->authType, "api_key");
    }
  }
}

TEST(ComputeRecords, ProvidersTargetsAndConfig) {
  const char* provider = R"({"id":"p","name":"P","category":"cloud","position":2,"active_mode_id":"m"})";
  auto p = decodeRecord<ComputeProvider>(provider);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->activeModeId, std::optional<std::string>("m"));
  // The second provider lacks its position, and that one element fails the whole list.
  EXPECT_FALSE(decodeList<ComputeProvider>("[" + std::string(provider) + "," + withMember(provider, "position", nullptr) + "]"));
  auto t = decodeRecord<ComputeTarget>(R"({"id":"t","name":"Box","status":"unknown","port":8080})");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->port, std::optional<int64_t>(8080));
  // Fields that were not set are left out of the JSON; a name that is not valid UTF-8 gives no
  // JSON.
  EXPECT_EQ(ComputeTargetConfig{.name = "Box"}.toJson(), std::optional<std::string>(R"({"name":"Box"})"));
  EXPECT_FALSE(ComputeTargetConfig{.name = "\xff"}.toJson());
}

}  // namespace
