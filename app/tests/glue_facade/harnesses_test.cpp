// Harness definitions, configuration, discovery and runtime calls against scripted answers.
#include <functional>

#include "Services/Glue/Core/Harnesses.h"
#include "facade_support.hpp"

namespace {

using namespace kivo::GlueService;
using facade_test::answer;
using facade_test::FacadeTest;
using Lines = std::vector<std::string>;
using Args = std::vector<std::optional<std::string>>;

// Left without its closing brace so that a test can append further members. What is appended must
// start with a comma or be empty.
constexpr const char* kDefinition =
    R"({"id":"codex","name":"Codex","binary_name":"codex","transport":"process","default_args":["--x"],)"
    R"("backend_locked":true,"created_at":"t","updated_at":"t")";

// The records have different types, so each case turns its result into a short string, with
// "error" for a failed decode. That lets one table cover them all.
TEST(HarnessRecords, DecodeAsTheirKeysSay) {
  auto definition = [](const std::string& rest) {
    auto r = decodeRecord<HarnessDefinition>(std::string(kDefinition) + rest + "}");
    if (!r) return std::string("error");
    std::string out = r->id + " args=" + std::to_string(r->defaultArgs.size()) + (r->backendLocked ? " locked" : "");
    if (r->transportConfig)
      out += " tc=" + r->transportConfig->host + ":" + (r->transportConfig->port ? std::to_string(*r->transportConfig->port) : "-") +
             "/" + r->transportConfig->protocolValue.value_or("-");
    return out;
  };
  // Prints "nil" for absent options and the count otherwise, so a null list cannot be mistaken for
  // an empty one.
  auto schema = [](const std::string& json) {
    auto r = decodeRecord<HarnessSettingSchema>(json);
    if (!r) return std::string("error");
    return r->key + " " + r->settingType + " options=" + (r->options ? std::to_string(r->options->size()) : "nil") +
           " at=" + std::to_string(r->position);
  };
  // Ends in a comma, and each case adds the remaining members together with the closing brace.
  const std::string setting = R"({"id":"s","harness_id":"codex","key":"a.b","label":"A","setting_type":"enum",)";
  struct Case {
    std::string name;
    std::function<std::string()> run;
    std::string want;
  };
  // A transport config may be missing or null, but once present it needs its host. Likewise
  // options may be null, but a list must hold objects whose values are strings. The default
  // arguments of a definition and the position of a setting are required.
  const Case cases[] = {
      {"definition without transport config", [&] { return definition(""); }, "codex args=1 locked"},
      {"null transport config", [&] { return definition(R"(,"transport_config":null)"); }, "codex args=1 locked"},
      {"transport config", [&] {
         return definition(R"(,"transport_config":{"id":"codex","host":"127.0.0.1","port":4096,"protocol":"ws"})");
       }, "codex args=1 locked tc=127.0.0.1:4096/ws"},
      {"transport config without host",
       [&] { return definition(R"(,"transport_config":{"id":"codex","port":4096})"); }, "error"},
      {"definition without default args",
       [] {
         return decodeRecord<HarnessDefinition>(
                    R"({"id":"c","name":"C","binary_name":"c","transport":"process","backend_locked":false})")
                    ? "ok"
                    : "error";
       },
       "error"},
      {"schema with options",
       [&] { return schema(setting + R"("options":[{"value":"x","label":"X"}],"position":2})"); },
       "a.b enum options=1 at=2"},
      {"schema with null options", [&] { return schema(setting + R"("options":null,"position":0})"); },
       "a.b enum options=nil at=0"},
      {"options not objects", [&] { return schema(setting + R"("options":["x"],"position":0})"); }, "error"},
      {"option with a number", [&] { return schema(setting + R"("options":[{"value":1}],"position":0})"); }, "error"},
      {"schema without position", [&] { return schema(setting + R"("section":"S"})"); }, "error"},
      {"discovery without recommended path",
       [] {
         // A null recommended path still decodes and shows as " none", so finding nothing is a
         // valid result and not an error.
         auto r = decodeRecord<HarnessDiscoveryResult>(
             R"({"harness_id":"codex","display_name":"Codex","binary_name":"codex","detected_paths":[],"recommended_path":null})");
         return r ? r->harness_id + (r->recommended_path ? " rec" : " none") : "error";
       },
       "codex none"},
      {"status with error message",
       [] {
         auto r = decodeRecord<HarnessRuntimeStatus>(
             R"({"harness_id":"h","harness_name":"H","transport_type":"websocket","state":"error","error_message":"down"})");
         return r ? r->state + ":" + r->errorMessage.value_or("-") : "error";
       },
       "error:down"},
      {"command result", [] {
         // A negative exit status must decode, since -1 is also what runHarnessCommand reports
         // when it has no real status.
         auto r = decodeRecord<HarnessCommandResult>(R"({"stdout":"o","stderr":"","exit_status":-1})");
         return r ? r->standardOutput + std::to_string(r->exitStatus) : "error";
       }, "o-1"},
      {"command result beyond 32 bits", [] {
         // 4294967296 is 2 to the power 32. Cut down to 32 bits it would become 0 and look like a
         // successful command, so it has to be refused.
         return decodeRecord<HarnessCommandResult>(R"({"stdout":"","stderr":"","exit_status":4294967296})") ? "ok" : "error";
       }, "error"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.run(), c.want) << c.name;

  // Mixes empty optionals with an empty list and a false flag. The expected text leaves out the
  // empty optionals but still writes "default_args":[] and "backend_locked":false, the two keys
  // whose absence would lose information. The same holds inside the transport config, where the
  // unset members vanish.
  HarnessDefinition d{"h", "H", std::nullopt, "h", "websocket", {}, false, std::nullopt, "~/.h/config.toml", "TOML",
                      std::nullopt, HarnessTransportConfig{"h", "127.0.0.1", 80, std::nullopt, std::nullopt, std::nullopt}};
  EXPECT_EQ(fields::encode(d),
            R"({"id":"h","name":"H","binary_name":"h","transport":"websocket","default_args":[],"backend_locked":false,)"
            R"("config_file_path":"~/.h/config.toml","config_format":"TOML","transport_config":{"id":"h","host":"127.0.0.1","port":80}})");
  HarnessSettingSchema s{"s", "h", "a", "A", "enum", std::vector<std::map<std::string, std::string>>{std::map<std::string, std::string>{{"label", "X"}, {"value", "x"}}},
                         std::nullopt, std::nullopt, std::nullopt, 1};
  // Here a round trip is compared instead of exact text, which covers the nested list of option
  // maps.
  auto again = decodeRecord<HarnessSettingSchema>(*fields::encode(s));
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, s);
}

TEST(HarnessRecords, CommandOutputAndState) {
  // The extra parentheses are needed because the preprocessor would otherwise split the macro
  // argument at the commas inside the braces.
  EXPECT_EQ((HarnessCommandResult{"", "", 0}.output()), "");
  EXPECT_TRUE((HarnessCommandResult{"", "", 0}.success()));
  // Both streams are joined by one line break and the outer whitespace is gone: "  done\n" and
  // "warning\n" give "done\nwarning". In the next check stdout is blank, and no empty line is left
  // in front of the error text.
  EXPECT_EQ((HarnessCommandResult{"  done\n", "warning\n", 1}.output()), "done\nwarning");
  EXPECT_EQ((HarnessCommandResult{" \n", "  only err ", 2}.output()), "only err");
  EXPECT_FALSE((HarnessCommandResult{"", "", -1}.success()));

  HarnessCommandState state;
  // Finishing once before start() gives the state an old result, so the checks below prove that
  // start() clears it and does not just begin empty.
  state.finish({"a", "", 0});
  state.start();
  EXPECT_TRUE(state.isRunning);
  EXPECT_FALSE(state.result);
  // A non-zero exit status still ends the run and is stored as its result.
  state.finish({"b", "", 3});
  EXPECT_FALSE(state.isRunning);
  EXPECT_EQ(state.result->standardOutput, "b");
}

// Adds nothing to FacadeTest. The type exists because TEST_F takes the suite name from its
// fixture.
class Harnesses : public FacadeTest {};

// Takes each list call through three answers: an empty list, no result with an error text, and an
// element that does not decode. The first must succeed silently and the other two must each print
// one line.
TEST_F(Harnesses, ListsPrintTheirFunctionAndSubject) {
  struct Case {
    std::string function;
    std::string subject;
    std::function<int()> run;
  };
  // Generic because the lists hold different element types. A failure becomes -1, which keeps it
  // apart from an empty list with size 0.
  auto count = [](const auto& r) { return r ? static_cast<int>(r->size()) : -1; };
  const Case cases[] = {
      {"glue_get_all_harnesses", "harnesses", [&] { return count(getAllHarnesses()); }},
      {"glue_get_harness_settings_schema", "harness settings schema", [&] { return count(getHarnessSettingsSchema("h")); }},
      {"glue_discover_harnesses", "harness results", [&] { return count(discoverHarnesses()); }},
      {"glue_harness_list_statuses", "harness statuses", [&] { return count(listHarnessStatuses()); }},
  };
  for (const Case& c : cases) {
    glue_fake::script(c.function, answer("[]"));
    EXPECT_EQ(c.run(), 0) << c.function;
    // Taking the lines after each step also removes them, so the next check sees just what its own
    // call printed.
    EXPECT_EQ(take_lines(), Lines{}) << c.function;
    glue_fake::script(c.function, answer(std::nullopt, 0, "Query error: gone"));
    EXPECT_EQ(c.run(), -1) << c.function;
    // A failed call is reported under the function's name, while an undecodable answer is reported
    // under the subject. That is why the table holds both texts.
    EXPECT_EQ(take_lines(), Lines{"[GlueService] " + c.function + " failed: Query error: gone"});
    glue_fake::script(c.function, answer(R"([{"id":1}])"));
    EXPECT_EQ(c.run(), -1) << c.function;
    auto lines = take_lines();
    // Asserted before lines[0] is read. Only the start of the line is compared, as the rest is the
    // decoder's own wording.
    ASSERT_EQ(lines.size(), 1u) << c.function;
    EXPECT_TRUE(lines[0].starts_with("[GlueService] Failed to decode " + c.subject + ": ")) << lines[0];
  }
}

TEST_F(Harnesses, ReadConfigKeepsLeavesAndRefusesOtherShapes) {
  struct Case {
    std::optional<std::string> json;
    std::optional<std::string> error;
    std::string want;
    std::string linePrefix;
  };
  // The expected text lists the keys in sorted order although the JSON does not, so the result
  // depends on the map being iterated by key. The key "a.b" stays one key and is not split at the
  // dot. Valid JSON that is not an object, such as [1], fails with a different line from text that
  // does not parse.
  const Case cases[] = {
      {R"({"a.b":1,"t":"x","l":["y"],"n":null,"f":true})", {}, "a.b=1 f=true l=list n=null t=x", ""},
      {R"({})", {}, "", ""},
      {std::nullopt, "Query error: no harness", "fail", "[GlueService] glue_read_harness_config failed: Query error: no harness"},
      {"not json", {}, "fail", "[GlueService] Failed to parse harness config JSON: "},
      {"[1]", {}, "fail", "[GlueService] Failed to decode harness config object"},
  };
  for (const Case& c : cases) {
    glue_fake::script("glue_read_harness_config", answer(c.json, 0, c.error));
    auto values = readHarnessConfig("codex");
    // Starting from "fail" or empty text separates a failed read from an empty configuration,
    // which both have no values to print.
    std::string got = values ? "" : "fail";
    if (values) {
      for (const auto& [key, value] : *values) {
        // The branches must be chosen with if constexpr, since each one compiles only for its own
        // alternative. Whatever matches none of the named types falls through to "list".
        std::string shown = std::visit(
            [](const auto& v) -> std::string {
              using V = std::decay_t<decltype(v)>;
              if constexpr (std::is_same_v<V, std::nullptr_t>) return "null";
              else if constexpr (std::is_same_v<V, bool>) return v ? "true" : "false";
              else if constexpr (std::is_same_v<V, int64_t>) return std::to_string(v);
              else if constexpr (std::is_same_v<V, std::string>) return v;
              else return "list";
            },
            value.value());
        got += (got.empty() ? "" : " ") + key + "=" + shown;
      }
    }
    EXPECT_EQ(got, c.want) << c.json.value_or("NULL");
    auto lines = take_lines();
    // An empty prefix means that no line is expected. It needs its own branch because
    // starts_with("") is true for any text.
    if (c.linePrefix.empty()) {
      EXPECT_EQ(lines, Lines{});
    } else {
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_TRUE(lines[0].starts_with(c.linePrefix)) << lines[0];
    }
  }
}

TEST_F(Harnesses, WriteSettingPassesTheJsonTextAndReportsRefusals) {
  glue_fake::script("glue_write_harness_config_setting", answer(std::nullopt, 0));
  // The value is passed as JSON text, so the string x is given with its quotes. The recorded
  // arguments below show those quotes arriving unchanged.
  EXPECT_TRUE(writeHarnessConfigSetting("codex", "a.b", R"("x")").value_or(false));
  glue_fake::script("glue_write_harness_config_setting", answer(std::nullopt, -1, "invalid key 'a..b'"));
  // value_or(false) lets this hold whether the refusal comes back as a failure or as false. The
  // printed line is what pins down the reason.
  EXPECT_FALSE(writeHarnessConfigSetting("codex", "a..b", "1").value_or(false));
  EXPECT_EQ(take_lines(), Lines{"[GlueService] glue_write_harness_config_setting failed: invalid key 'a..b'"});
  EXPECT_EQ(glue_fake::calls_of("glue_write_harness_config_setting")[0].args, (Args{"codex", "a.b", R"("x")"}));
}

TEST_F(Harnesses, DiscoveryCalls) {
  glue_fake::script("glue_discover_binary", answer(R"(["/opt/claude"])"));
  EXPECT_EQ(discoverBinary("claude", {"/opt/claude", "~/x"}).value_or(std::vector<std::string>{}),
            std::vector<std::string>{"/opt/claude"});
  // The default paths travel as one JSON array in a single argument, and "~/x" is sent as written,
  // without being expanded first. The index into calls_of counts the calls made in this test, so
  // adding a call earlier shifts the later ones.
  EXPECT_EQ(glue_fake::calls_of("glue_discover_binary")[0].args, (Args{"claude", R"(["/opt/claude","~/x"])"}));
  glue_fake::script("glue_discover_binary", answer("[]"));
  EXPECT_TRUE(HarnessDiscovery::discoverPaths("npm")->empty());
  // Without default paths an empty array is sent, which differs from the null sent further down
  // when the list cannot be encoded.
  EXPECT_EQ(glue_fake::calls_of("glue_discover_binary")[1].args, (Args{"npm", "[]"}));
  // A default path that is not UTF-8 cannot be written: the call goes ahead without the list.
  glue_fake::script("glue_discover_binary", answer("[]"));
  EXPECT_TRUE(discoverBinary("npm", {"\xff"}).has_value());
  EXPECT_EQ(glue_fake::calls_of("glue_discover_binary")[2].args, (Args{"npm", std::nullopt}));
  glue_fake::script("glue_discover_binary", answer(R"([1])"));
  EXPECT_FALSE(discoverBinary("npm", {}));
  // The first time the lines are taken in this test, so a count of one also proves that the
  // earlier calls printed nothing, including the one with the unencodable path.
  auto lines = take_lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("[GlueService] Failed to decode binary paths: ")) << lines[0];

  glue_fake::script("glue_expand_path", answer("/home/u/x"));
  // One scripted answer serves one call. The second expansion therefore gets nothing back and must
  // return its input unchanged.
  EXPECT_EQ(expandPath("~/x"), "/home/u/x");
  EXPECT_EQ(expandPath("~/y"), "~/y");  // NULL from the core
  glue_fake::script("glue_is_executable", answer(std::nullopt));
  EXPECT_TRUE(HarnessDiscovery::isExecutable("/bin/sh"));
  EXPECT_EQ(take_lines(), Lines{});
}

TEST_F(Harnesses, ConfiguredPathIsClearedWhenBlankAndKeptWithItsSpacesOtherwise) {
  struct Case {
    std::optional<std::string> path;
    std::optional<std::string> sent;
  };
  // Missing, empty and whitespace-only paths all go out as null. A path with other characters
  // keeps its outer spaces, so blankness is tested without trimming what is sent.
  const Case cases[] = {{std::nullopt, std::nullopt}, {"", std::nullopt}, {" \n\t ", std::nullopt}, {" /opt/c ", " /opt/c "}};
  for (const Case& c : cases) {
    EXPECT_TRUE(setHarnessConfiguredBinaryPath(c.path, "codex").value_or(false));
    // The wrapper takes the path first and the harness id second, but the core receives them the
    // other way round.
    EXPECT_EQ(glue_fake::calls().back().args, (Args{"codex", c.sent}));
  }
  EXPECT_EQ(take_lines(), Lines{});
  glue_fake::script("glue_set_harness_configured_binary_path", answer(std::nullopt, 3, "Kivo DB not initialized: x"));
  EXPECT_FALSE(setHarnessConfiguredBinaryPath("/x", "codex").value_or(false));
  EXPECT_EQ(take_lines(), Lines{"[GlueService] Failed to set harness path for 'codex': Kivo DB not initialized: x"});
}

TEST_F(Harnesses, RuntimeCallsAndTheirLines) {
  // Status: NULL is silent, a bad object prints the id.
  EXPECT_FALSE(getHarnessStatus("ghost"));
  glue_fake::script("glue_get_harness_status", answer(R"({"harness_id":"h"})"));
  EXPECT_FALSE(getHarnessStatus("h"));
  // A count of one covers both lookups above: had the unknown id printed something, there would be
  // two lines.
  auto lines = take_lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("[GlueService] Failed to decode harness status for 'h': ")) << lines[0];

  glue_fake::script("glue_is_harness_configured", answer(std::nullopt));
  EXPECT_TRUE(isHarnessConfigured("claude-code"));

  struct Case {
    std::string function;
    std::function<bool()> run;
    glue_fake::Answer scripted;
    bool want;
    Lines lines;
  };
  // Connecting reports failure through a flag instead of a status code, so the answer is built by
  // hand here. A null error leaves the error text unset.
  auto failingFlag = [](const char* error) {
    glue_fake::Answer a;
    a.flag = false;
    if (error) a.error = error;
    return a;
  };
  // The messages differ by call. A failed configure prints the status code and adds a second line
  // only if there is an error text; a failed unconfigure prints the text itself, or "unknown
  // error" without one. Success prints a line for configure and unconfigure, but nothing for
  // disconnect.
  const Case cases[] = {
      {"glue_configure_harness", [] { return configureHarness("claude-code").value_or(false); }, answer(std::nullopt), true,
       {"[GlueService] Harness 'claude-code' configured for Kivo integration"}},
      {"glue_configure_harness", [] { return configureHarness("codex").value_or(false); },
       answer(std::nullopt, 5, "glue_configure_harness failed: not yet implemented"), false,
       {"[GlueService] Failed to configure harness 'codex': 5",
        "[GlueService] Error: glue_configure_harness failed: not yet implemented"}},
      {"glue_configure_harness", [] { return configureHarness("x").value_or(false); }, answer(std::nullopt, 6), false,
       {"[GlueService] Failed to configure harness 'x': 6"}},
      {"glue_unconfigure_harness", [] { return unconfigureHarness("claude-code").value_or(false); }, answer(std::nullopt),
       true, {"[GlueService] Harness 'claude-code' unconfigured from Kivo integration"}},
      {"glue_unconfigure_harness", [] { return unconfigureHarness("x").value_or(false); }, answer(std::nullopt, 6), false,
       {"[GlueService] Failed to unconfigure harness 'x': unknown error"}},
      {"glue_connect_harness", [] { return connectHarness("h").value_or(false); }, failingFlag("refused"), false,
       {"[GlueService] Failed to connect harness 'h': refused"}},
      {"glue_disconnect_harness", [] { return disconnectHarness("h").value_or(false); }, answer(std::nullopt), true, {}},
  };
  for (const Case& c : cases) {
    // A new thread for each case keeps thread-local state from carrying over. The cases without an
    // error text rely on this, because they follow one that has a text and must not show it.
    on_fresh_thread([&] {
      glue_fake::script(c.function, c.scripted);
      EXPECT_EQ(c.run(), c.want) << c.function;
    });
    EXPECT_EQ(take_lines(), c.lines) << c.function;
  }
}

// runHarnessCommand returns a plain result, so there is no error to unwrap. If the command could
// not be run, the caller sees exit status -1 and the reason in the stderr member.
TEST_F(Harnesses, RunCommandNeverFailsOutward) {
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> json;
    std::optional<std::string> error;
    HarnessCommandResult want;
    Lines lines;
  };
  // The last two rows differ in where they stop. A missing answer without a reason becomes
  // "unknown error" and prints a line, while arguments that are not UTF-8 are turned down silently
  // before any call.
  const Case cases[] = {
      {{"-v"}, R"({"stdout":"1.0\n","stderr":"","exit_status":0})", {}, {"1.0\n", "", 0}, {}},
      {{}, std::nullopt, "glue_run_harness_command: binary_path is null or invalid",
       {"", "glue_run_harness_command: binary_path is null or invalid", -1},
       {"[GlueService] glue_run_harness_command failed: glue_run_harness_command: binary_path is null or invalid"}},
      {{}, std::nullopt, {}, {"", "unknown error", -1}, {"[GlueService] glue_run_harness_command failed: unknown error"}},
      {{"\xff"}, {}, {}, {"", "Failed to encode harness command arguments.", -1}, {}},
  };
  for (const Case& c : cases) {
    on_fresh_thread([&] {
      // No answer is scripted for the invalid argument, because that call is expected to end
      // before it could use one.
      if (c.args != std::vector<std::string>{"\xff"}) glue_fake::script("glue_run_harness_command", answer(c.json, 0, c.error));
      EXPECT_EQ(runHarnessCommand("/bin/x", c.args), c.want);
    });
    EXPECT_EQ(take_lines(), c.lines);
  }
  // The refused argument never reached the core: three calls for four cases.
  EXPECT_EQ(glue_fake::calls_of("glue_run_harness_command").size(), 3u);
  // The binary path goes out as plain text and the arguments as a JSON array, even when there is
  // just one.
  EXPECT_EQ(glue_fake::calls_of("glue_run_harness_command")[0].args, (Args{"/bin/x", R"(["-v"])"}));
  // This answer is valid JSON but lacks stderr and exit_status. The result then carries a fixed
  // message, and the decoder's details go to the printed line instead.
  glue_fake::script("glue_run_harness_command", answer(R"({"stdout":""})"));
  EXPECT_EQ(runHarnessCommand("/bin/x", {}), (HarnessCommandResult{"", "Failed to decode harness command result.", -1}));
  auto lines = take_lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("[GlueService] Failed to decode harness command result: ")) << lines[0];
}

}  // namespace
