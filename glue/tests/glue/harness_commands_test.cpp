// Harness commands as streams through the C functions: output as it comes, a pasted line, cancel,
// and the stored API key reaching the program as its own variable or on its input.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "../support/core_environment.hpp"

namespace glue_harness_commands_test {

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

struct Events {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<json> all;

  static void callback(const char* text, void* self) {
    auto* events = static_cast<Events*>(self);
    std::lock_guard guard(events->lock);
    events->all.push_back(json::parse(text));
    events->changed.notify_all();
  }
  std::string output() {
    std::lock_guard guard(lock);
    std::string out;
    for (const auto& e : all)
      if (e["type"] == "output") out += e["text"].get<std::string>();
    return out;
  }
  bool wait_for_output(const std::string& part) {
    std::unique_lock guard(lock);
    return changed.wait_for(guard, 60s, [&] {
      std::string out;
      for (const auto& e : all)
        if (e["type"] == "output") out += e["text"].get<std::string>();
      return out.find(part) != std::string::npos;
    });
  }
  json exit_event() {
    std::unique_lock guard(lock);
    EXPECT_TRUE(changed.wait_for(guard, 60s, [&] { return !all.empty() && all.back()["type"] == "exit"; }));
    return all.empty() ? json() : all.back();
  }
};

TEST(HarnessCommandStream, OutputAsItComesThenAPastedLineThenTheExit) {
  Events events;
  const json args = {"-c", "echo 'open https://example.test/device'; read code; echo \"code $code\""};
  const uint64_t id = glue_harness_command_start("sh", args.dump().c_str(), nullptr, &Events::callback, &events);
  ASSERT_NE(id, 0u) << glue_test::last_error();
  ASSERT_TRUE(events.wait_for_output("https://example.test/device"));
  EXPECT_TRUE(glue_harness_command_write(id, "XY-12\n")) << glue_test::last_error();
  const json exit = events.exit_event();
  EXPECT_EQ(exit, (json{{"type", "exit"}, {"stdout", "open https://example.test/device\ncode XY-12\n"}, {"stderr", ""},
                        {"exit_status", 0}, {"cancelled", false}}));
  // Ended: neither input nor a cancel finds it.
  EXPECT_FALSE(glue_harness_command_write(id, "more\n"));
  EXPECT_EQ(glue_test::last_error(), "Stream handle " + std::to_string(id) + " not found");
  EXPECT_FALSE(glue_harness_command_cancel(id));
}

TEST(HarnessCommandStream, CancelEndsTheRunWithItsExitEvent) {
  Events events;
  const json args = {"-c", "echo waiting; sleep 300"};
  const uint64_t id = glue_harness_command_start("sh", args.dump().c_str(), "{}", &Events::callback, &events);
  ASSERT_NE(id, 0u) << glue_test::last_error();
  ASSERT_TRUE(events.wait_for_output("waiting"));
  EXPECT_TRUE(glue_harness_command_cancel(id)) << glue_test::last_error();
  const json exit = events.exit_event();
  EXPECT_EQ(exit["cancelled"], true);
  EXPECT_EQ(exit["exit_status"], -1);
  EXPECT_EQ(exit["stderr"], "Cancelled");
}

// The key a person stored reaches Claude Code as ANTHROPIC_API_KEY and Codex on its input; it
// never shows in an error.
TEST(HarnessCommandStream, StoredKeysReachTheProgramTheWayItReadsThem) {
  ASSERT_EQ(glue_set_harness_api_key("claude-code", " sk-ant-stored "), HV_SUCCESS) << glue_test::last_error();
  ASSERT_EQ(glue_set_harness_api_key("codex", "sk-codex-stored"), HV_SUCCESS) << glue_test::last_error();
  EXPECT_TRUE(glue_harness_has_api_key("claude-code"));
  const json print_env = {"-c", "printf '%s' \"$ANTHROPIC_API_KEY\""};
  {
    Events events;
    ASSERT_NE(glue_harness_command_start("sh", print_env.dump().c_str(), R"({"harness_id":"claude-code"})", &Events::callback, &events), 0u);
    EXPECT_EQ(events.exit_event()["stdout"], "sk-ant-stored");
  }
  {
    Events events;
    const json read_key = {"-c", "read k; printf '%s|%s' \"$k\" \"$ANTHROPIC_API_KEY\""};
    ASSERT_NE(glue_harness_command_start("sh", read_key.dump().c_str(), R"({"harness_id":"codex","input":"api_key"})",
                                         &Events::callback, &events),
              0u);
    EXPECT_EQ(events.exit_event()["stdout"], "sk-codex-stored|");
  }
  // Removed: the variable is gone, and asking for it on the input is refused at once.
  ASSERT_EQ(glue_set_harness_api_key("claude-code", nullptr), HV_SUCCESS);
  EXPECT_FALSE(glue_harness_has_api_key("claude-code"));
  {
    Events events;
    ASSERT_NE(glue_harness_command_start("sh", print_env.dump().c_str(), R"({"harness_id":"claude-code"})", &Events::callback, &events), 0u);
    EXPECT_EQ(events.exit_event()["stdout"], "");
  }
  Events refused;
  EXPECT_EQ(glue_harness_command_start("sh", print_env.dump().c_str(), R"({"harness_id":"claude-code","input":"api_key"})",
                                       &Events::callback, &refused),
            0u);
  EXPECT_EQ(glue_test::last_error(), "glue_harness_command_start: no API key is stored for claude-code");
  ASSERT_EQ(refused.all.size(), 1u);
  EXPECT_EQ(refused.all[0]["stderr"], "glue_harness_command_start: no API key is stored for claude-code");
  EXPECT_EQ(glue_set_harness_api_key(nullptr, "x"), HV_INVALID_ARGUMENT);
  EXPECT_EQ(glue_test::last_error(), "glue_set_harness_api_key: harness_id is null or invalid");
}

TEST(HarnessCommandStream, BadArgumentsAreRefusedWithOneExitEvent) {
  const struct {
    const char* program;
    const char* args;
    const char* options;
    const char* error;
  } cases[] = {
      {nullptr, "[]", nullptr, "glue_harness_command_start: binary_path is null or invalid"},
      {"sh", nullptr, nullptr, "glue_harness_command_start: args_json is null or invalid"},
      {"sh", "[1]", nullptr, nullptr},
      {"sh", "[]", "[]", "glue_harness_command_start: options_json is not a JSON object"},
      {"sh", "[]", R"({"input":"api_key"})", "glue_harness_command_start: input \"api_key\" needs a harness_id"},
  };
  for (const auto& c : cases) {
    Events events;
    EXPECT_EQ(glue_harness_command_start(c.program, c.args, c.options, &Events::callback, &events), 0u) << c.args;
    const std::string error = glue_test::last_error();
    if (c.error) EXPECT_EQ(error, c.error);
    else EXPECT_TRUE(error.starts_with("glue_harness_command_start: failed to parse args_json: ")) << error;
    ASSERT_EQ(events.all.size(), 1u);
    EXPECT_EQ(events.all[0]["type"], "exit");
    EXPECT_EQ(events.all[0]["stderr"], error);
  }
  EXPECT_EQ(glue_harness_command_start("sh", "[]", nullptr, nullptr, nullptr), 0u);
  EXPECT_EQ(glue_test::last_error(), "callback is null");
}

}  // namespace

}  // namespace glue_harness_commands_test
