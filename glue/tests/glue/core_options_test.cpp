// The core's options read from the environment at start-up.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "core/halvory/halvory.hpp"
#include "glue/core_start.hpp"

namespace glue_glue_test {

namespace {

TEST(CoreOptions, MoveCallbacksReachPrivateAddressesOnlyWhenAllowed) {
  struct Case {
    std::optional<std::string> value;  // none: unset
    bool allowed;
    bool refused;
  };
  for (const Case& c : std::initializer_list<Case>{{std::nullopt, false, false},
                                                   {"", false, false},
                                                   {"allow", true, false},
                                                   {"yes", false, true},
                                                   {"ALLOW", false, true}}) {
    if (c.value) {
      ::setenv("KIVO_MOVE_CALLBACK_PRIVATE_ADDRESSES", c.value->c_str(), 1);
    } else {
      ::unsetenv("KIVO_MOVE_CALLBACK_PRIVATE_ADDRESSES");
    }
    const auto options = glue::options_from_environment();
    const std::string label = c.value.value_or("<unset>");
    ASSERT_EQ(!options, c.refused) << label;
    if (options) {
      EXPECT_EQ(options->moves.http.allow_private_addresses, c.allowed) << label;
    } else {
      EXPECT_NE(options.error().to_string().find("KIVO_MOVE_CALLBACK_PRIVATE_ADDRESSES"), std::string::npos) << label;
    }
  }
  ::unsetenv("KIVO_MOVE_CALLBACK_PRIVATE_ADDRESSES");
}

}  // namespace

}  // namespace glue_glue_test
