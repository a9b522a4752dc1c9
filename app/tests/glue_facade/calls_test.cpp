// The MCP server, snapshot and tunnel calls against scripted answers: their own lines, failure
// values and arguments.
#include <cstdlib>

#include "Services/Glue/Core/McpServer.h"
#include "Services/Glue/Core/Snapshots.h"
#include "Services/Glue/Core/Tunnel.h"
#include "facade_support.hpp"

namespace {

using namespace kivo::GlueService;
using facade_test::FacadeTest;
using facade_test::answer;

using Lines = std::vector<std::string>;

// The variable belongs to the whole process, so each case sets or unsets it just before the call,
// and the last line unsets it so that no later test inherits a port. The cases expect different
// ports within one process, which holds only if defaultMcpPort reads the variable on each call and
// keeps no earlier result.
TEST(McpPort, KivoPortNamesAPortOnlyAsSignAndDigits) {
  struct Case {
    std::optional<std::string> env;
    uint16_t port;
  };
  // A port is taken when the whole text is an optional sign and digits with a value from 0 to
  // 65535: "+8080" and "0008080" give 8080, and "-0" gives 0. A space anywhere, a hex prefix, a
  // lone sign, or a value outside the range such as "-1" or "65536" falls back to 51711.
  const Case cases[] = {
      {std::nullopt, 51711}, {"", 51711},      {"abc", 51711},    {"65536", 51711}, {"-1", 51711},
      {" 8080", 51711},      {"8080 ", 51711}, {"80 80", 51711},  {"+", 51711},     {"0x50", 51711},
      {"8080", 8080},        {"+8080", 8080},  {"0", 0},          {"-0", 0},        {"65535", 65535},
      {"0008080", 8080},     {"99999999999999999999", 51711},
  };
  for (const Case& c : cases) {
    // An unset variable and one set to the empty text are separate cases, though both must give
    // the default.
    if (c.env)
      ::setenv("KIVO_PORT", c.env->c_str(), 1);
    else
      ::unsetenv("KIVO_PORT");
    EXPECT_EQ(defaultMcpPort(), c.port) << (c.env ? "'" + *c.env + "'" : "unset");
  }
  ::unsetenv("KIVO_PORT");
}

class Calls : public FacadeTest {};

// One scripted answer is used per call, in the order scripted, so the steps below depend on their
// order. The call record, on the other hand, keeps growing through the whole test.
TEST_F(Calls, McpServerStartStopAndPort) {
  glue_fake::script("glue_start_mcp_server", answer({}, 4, "Failed to write /d/cli-token: No space left on device"));
  auto full = startMcpServer(9000);
  ASSERT_FALSE(full.has_value());
  // The printed line holds only the code; the core's own text travels in the returned error and
  // reaches the user through mcpServerNotice.
  EXPECT_EQ(take_lines(), Lines{"[GlueService] Failed to start MCP server: 4"});
  EXPECT_EQ(full.error().code, 4);
  // The notice places the core's text between fixed words and adds the full stop itself, so the
  // scripted text ends without one.
  EXPECT_EQ(mcpServerNotice(full.error()),
            "Kivo's local server could not start: Failed to write /d/cli-token: No space left on device.\n\nUntil it runs, your agents "
            "and the kivo command cannot reach Kivo. Kivo keeps trying and starts it by itself as soon as it can (for example once "
            "there is free space on the disk again).");

  glue_fake::script("glue_start_mcp_server", answer({}, 0));
  // Asking for port 0 leaves the choice open, so the line must name the port the core reports
  // afterwards, 41234, and not the 0 that was passed.
  glue_fake::script("glue_get_mcp_port", answer({}, 41234));
  auto started = startMcpServer(0);
  ASSERT_TRUE(started.has_value());
  EXPECT_EQ(take_lines(), Lines{"[GlueService] MCP server started on port 41234"});
  // The failed start is recorded too, so the two entries are the 9000 and the 0, in call order.
  // Arguments are recorded as text.
  const auto starts = glue_fake::calls_of("glue_start_mcp_server");
  ASSERT_EQ(starts.size(), 2u);
  EXPECT_EQ(starts[0].args[0], "9000");
  EXPECT_EQ(starts[1].args[0], "0");

  glue_fake::script("glue_stop_mcp_server", answer({}, 1));
  auto stopped = stopMcpServer();
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(stopped.error().code, 1);
  glue_fake::script("glue_stop_mcp_server", answer({}, 0));
  // value_or(false) makes both an error and a returned false fail the check.
  EXPECT_TRUE(stopMcpServer().value_or(false));
  EXPECT_EQ(take_lines(), (Lines{"[GlueService] Failed to stop MCP server: 1", "[GlueService] MCP server stopped"}));
  EXPECT_EQ(getMcpPort(), 0);
}

TEST_F(Calls, AutoSnapshotLinesFollowItsResult) {
  struct Case {
    std::optional<std::string> json;
    std::optional<std::string> error;
    Lines lines;
  };
  // The result picks the lines: a created snapshot gives one, a pruned count above zero gives one,
  // and neither gives none. A NULL answer gives a line of its own, followed by the core's error if
  // there is one. In the last case the flag is the number 1, which is not accepted as a boolean;
  // column 12 is where that digit stands after {"created":.
  const Case cases[] = {
      {R"({"created":true,"pruned":0})", {}, {"[GlueService] Auto-snapshot: created daily snapshot"}},
      {R"({"created":false,"pruned":2})", {}, {"[GlueService] Auto-snapshot: pruned 2 old snapshots"}},
      {R"({"created":false,"pruned":0})", {}, {}},
      {{}, "Auto-snapshot failed: disk", {"[GlueService] glue_auto_snapshot returned null", "[GlueService] Error: Auto-snapshot failed: disk"}},
      {R"({"created":1,"pruned":0})", {},
       {"[GlueService] Failed to decode auto-snapshot result: invalid type: integer `1`, expected a boolean at line 1 column 12"}},
  };
  for (const Case& c : cases) {
    glue_fake::script("glue_auto_snapshot", answer(c.json, 0, c.error));
    // The last error belongs to a thread, so a new thread keeps an error left by an earlier case
    // out of this one. It is joined before the lines are taken, so they are complete by then.
    on_fresh_thread([] { autoSnapshot(); });
    EXPECT_EQ(take_lines(), c.lines) << c.json.value_or("NULL");
  }
  on_fresh_thread([this] {
    autoSnapshot();  // NULL without an error: no error line
    EXPECT_EQ(take_lines(), Lines{"[GlueService] glue_auto_snapshot returned null"});
  });
}

// The lines are collected over the whole test and compared once at the end, which also fixes their
// order and shows which calls print nothing.
TEST_F(Calls, SnapshotCallsPrintTheirOwnLines) {
  glue_fake::script("glue_create_snapshot", answer("/d/snapshots/2026-01-01T00-00-00.kivo"));
  EXPECT_EQ(createSnapshot().value_or(""), "/d/snapshots/2026-01-01T00-00-00.kivo");
  // A failed restore prints two lines, the code and then the core's text, while a failed delete
  // below prints one line that holds the text and no code.
  glue_fake::script("glue_restore_snapshot", answer({}, 4, "Failed to restore snapshot: Snapshot file not found: /x.kivo"));
  EXPECT_FALSE(restoreSnapshot("/x.kivo").value_or(false));
  glue_fake::script("glue_restore_snapshot", answer({}, 0));
  EXPECT_TRUE(restoreSnapshot("/y.kivo").value_or(false));
  glue_fake::script("glue_delete_snapshot", answer({}, 4, "Failed to delete snapshot: Cannot delete files outside snapshots directory"));
  EXPECT_FALSE(deleteSnapshot("/etc/passwd").value_or(false));
  glue_fake::script("glue_delete_snapshot", answer({}, 0));
  EXPECT_TRUE(deleteSnapshot("/d/snapshots/a.kivo").value_or(false));
  // Queues three answers for the three prunes below: -1 with an error, then 0, then 3. Only a
  // negative count carries an error.
  for (int32_t n : {-1, 0, 3}) glue_fake::script("glue_prune_snapshots", answer({}, n, n < 0 ? std::optional<std::string>("no") : std::nullopt));
  // The limit -5 goes to the core unchanged, as the recorded argument shows further down; the
  // facade does not correct it. The scripted -1 makes the call a failure with its own line.
  EXPECT_EQ(pruneSnapshots(-5).value_or(-1), -1);
  // Pruning nothing is a success that prints no line, so the expected list goes straight from the
  // failure to the 3 pruned snapshots.
  EXPECT_EQ(pruneSnapshots(0).value_or(-1), 0);
  EXPECT_EQ(pruneSnapshots(2).value_or(-1), 3);
  EXPECT_EQ(take_lines(), (Lines{
                              "[GlueService] Created snapshot at: /d/snapshots/2026-01-01T00-00-00.kivo",
                              "[GlueService] Failed to restore snapshot: 4",
                              "[GlueService] Error: Failed to restore snapshot: Snapshot file not found: /x.kivo",
                              "[GlueService] Restored from snapshot: /y.kivo",
                              "[GlueService] Failed to delete snapshot: Failed to delete snapshot: Cannot delete files outside snapshots directory",
                              "[GlueService] Deleted snapshot: /d/snapshots/a.kivo",
                              "[GlueService] Failed to prune snapshots",
                              "[GlueService] Pruned 3 old snapshots",
                          }));
  const auto prunes = glue_fake::calls_of("glue_prune_snapshots");
  ASSERT_EQ(prunes.size(), 3u);
  EXPECT_EQ(prunes[0].args[0], "-5");
  // The path is passed on as given; the refusal in the first delete comes from the scripted answer
  // and not from a check in the facade.
  EXPECT_EQ(glue_fake::calls_of("glue_delete_snapshot")[0].args[0], "/etc/passwd");
}

TEST_F(Calls, TunnelConfigTravelsAsItsFiveKeysAndTheTokenInNoLine) {
  const std::string token = "tok-SECRET-123";
  // The spaces around the name must arrive in the JSON as they are, since the facade does not trim
  // it.
  TunnelConfig config{" alice ", token, 8000, 9000, true};
  glue_fake::script("glue_tunnel_set_config", answer({}, 6, "glue_tunnel_set_config: metrics_port must be between 1 and 65535, got 9000"));
  EXPECT_FALSE(tunnelSetConfig(config).value_or(false));
  const auto sets = glue_fake::calls_of("glue_tunnel_set_config");
  // Checked before indexing, so that a missing call ends the test here and the next line does not
  // read past the end.
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_EQ(sets[0].args[0],
            R"({"username":" alice ","tunnel_token":"tok-SECRET-123","local_port":8000,"metrics_port":9000,"enabled":true})");

  // A text that cannot be written as JSON: the core is not called, nothing is printed.
  TunnelConfig broken = config;
  // The byte 0xFF never occurs in valid UTF-8, so the config cannot be turned into JSON.
  broken.username = "\xff";
  auto refused = tunnelSetConfig(broken);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, FailureKind::Encode);
  // Still the one call from before: the encoding failure returns before the core is reached.
  EXPECT_EQ(glue_fake::calls_of("glue_tunnel_set_config").size(), 1u);

  glue_fake::script("glue_tunnel_start", answer({}, 5, "glue_tunnel_start failed: Tunnel is not configured yet"));
  EXPECT_FALSE(tunnelStart().value_or(false));
  glue_fake::script("glue_tunnel_stop", answer({}, 1));
  // Earlier calls on the main thread have set a last error. On a new thread there is none, so code
  // 1 arrives without a text and the line must say "unknown error".
  on_fresh_thread([] { EXPECT_FALSE(tunnelStop().value_or(false)); });
  glue_fake::script("glue_tunnel_clear_config", answer({}, 3, "Kivo DB not initialized: Halvory not initialized"));
  EXPECT_FALSE(tunnelClearConfig().value_or(false));
  // Taking the lines empties the store, so they are kept here for the two checks that follow.
  const Lines lines = take_lines();
  EXPECT_EQ(lines, (Lines{
                       "[GlueService] Failed to set tunnel config: glue_tunnel_set_config: metrics_port must be between 1 and 65535, got 9000",
                       "[GlueService] Failed to start tunnel: glue_tunnel_start failed: Tunnel is not configured yet",
                       "[GlueService] Failed to stop tunnel: unknown error",
                       "[GlueService] Failed to clear tunnel config: Kivo DB not initialized: Halvory not initialized",
                   }));
  // The token went to the core in the JSON above, but neither the failures nor their texts may
  // carry it into a printed line.
  for (const auto& line : lines) EXPECT_EQ(line.find(token), std::string::npos);
}

TEST_F(Calls, TunnelReadersAreSilentOnNull) {
  on_fresh_thread([] {
    // NULL means "nothing stored" only if no error comes with it. The old error must therefore be
    // cleared before the core is called; otherwise this empty answer would read as a failure.
    glue_fake::set_last_error("stale");
    auto config = tunnelGetConfig();  // nothing stored
    // The outer value says the call succeeded, the inner one whether a config is stored.
    ASSERT_TRUE(config.has_value());
    EXPECT_FALSE(config->has_value());
    EXPECT_EQ(getLastError(), std::nullopt);
  });
  // The same NULL, now with an error set by the call itself, is a failure. Its text is handed to
  // the caller and no line is printed.
  glue_fake::script("glue_tunnel_get_config", answer({}, 0, "glue_tunnel_get_config failed: db"));
  auto failing = tunnelGetConfig();
  ASSERT_FALSE(failing.has_value());
  EXPECT_EQ(failing.error().text(), "glue_tunnel_get_config failed: db");
  glue_fake::script("glue_tunnel_status", answer({}, 0, "Runtime not initialized: Halvory not initialized"));
  EXPECT_FALSE(tunnelStatus().has_value());
  EXPECT_TRUE(take_lines().empty());

  glue_fake::script("glue_tunnel_status", answer(R"({"state":"starting"})"));
  auto status = tunnelStatus();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->state, "starting");
  EXPECT_EQ(status->errorMessage, std::nullopt);
  // An answer that arrives but does not decode does print a line, unlike NULL. An error_message of
  // null is accepted; the missing state is what fails, reported at column 22, the closing brace.
  glue_fake::script("glue_tunnel_status", answer(R"({"error_message":null})"));
  EXPECT_FALSE(tunnelStatus().has_value());
  EXPECT_EQ(take_lines(), Lines{"[GlueService] Failed to decode tunnel status: missing field `state` at line 1 column 22"});
}

}  // namespace
