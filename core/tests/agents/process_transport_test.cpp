// The stream-json process transport against small shell programs (mapping, early close, hang) and
// against the real `claude` program talking to the fake model API.
#include "core/agents/process_transport.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include "base/fs.hpp"
#include "testing/fake_model_api.hpp"
#include "testing/peer_env.hpp"
#include "testing/processes.hpp"
#include "testing/scoped_env.hpp"
#include "testing/temp_dir.hpp"

namespace core_agents_test {

using namespace kivo::transport;
namespace fs = std::filesystem;

namespace {

constexpr Millis kWait{20'000};

kivo::db::HarnessDefinition sh_program(const std::string& script) {
  kivo::db::HarnessDefinition d;
  d.id = "fake";
  d.transport = "process";
  d.configured_binary_path = " /bin/sh ";
  d.default_args = {"-c", script, "fake"};
  return d;
}

std::vector<TransportEvent> drain(EventStream& s) {
  std::vector<TransportEvent> out;
  while (true) {
    auto e = s.next(kWait);
    if (!e) {
      ADD_FAILURE() << "stream wait ended: " << base::to_string(e.error());
      return out;
    }
    if (!*e) return out;
    out.push_back(std::move(**e));
  }
}

// Running (a killed process may stay a zombie for a moment until its new parent reaps it).
bool process_alive(int pid) {
  for (int i = 0; i < 100; ++i) {
    if (!testing_support::process_running(pid)) return false;
    std::this_thread::sleep_for(Millis(10));
  }
  return true;
}

fs::path npm_bin(const char* name) { return fs::path(KIVO_SOURCE_DIR) / "testing/npm/node_modules/.bin" / name; }

}  // namespace

TEST(ProcessTransportMapping, Table) {
  struct Case {
    std::string line;
    std::vector<TransportEvent> events;
    bool ended;
  };
  const std::vector<Case> cases = {
      {R"({"type":"result","subtype":"success","usage":{"input_tokens":5,"output_tokens":7},"duration_ms":1200,"total_cost_usd":0.5})",
       {Completed{TransportStats{5, 7, 1200, 0.5}}}, true},
      {R"({"type":"result","subtype":"success","duration_ms":-3,"total_cost_usd":-1})", {Completed{TransportStats{{}, {}, {}, -1.0}}}, true},
      {R"({"type":"result","subtype":"success","duration_ms":1.5})", {Completed{TransportStats{}}}, true},
      {R"({"type":"result","subtype":"error_max_turns","errors":["a","b"]})", {Error{"a; b", false}}, true},
      {R"({"type":"result","subtype":"error_during_execution","errors":[1,{}]})", {Error{"error_during_execution", false}}, true},
      {R"({"type":"result","subtype":"odd"})", {}, true},
      {R"({"type":"stream_event","event":{"type":"content_block_delta","delta":{"type":"text_delta","text":""}}})", {TextDelta{""}}, false},
      {R"({"type":"stream_event","event":{"type":"message_start"}})", {}, false},
      {R"({"type":"assistant","message":{"content":[{"type":"text","text":"Hi"},{"type":"tool_use","id":"t1","name":"ls","input":null},{"type":"tool_use","name":"x"},{"type":"text","text":""},{"type":"thinking"}]}})",
       {TextDelta{"Hi"}, ToolCallStarted{"ls", "t1", "null"}}, false},
      {R"({"type":"assistant","message":{"content":[{"type":"tool_use","id":"t2","name":"ls"}]}})", {ToolCallStarted{"ls", "t2", std::nullopt}}, false},
      {R"({"type":"system","subtype":"init"})", {}, false},
      // What the program prints when it cannot run the turn: not signed in, a model it does not know.
      {R"({"type":"result","subtype":"success","is_error":true,"result":"Not logged in · Please run /login","api_error":"no_credential"})",
       {Error{"Not logged in · Please run /login", false}}, true},
      {R"({"type":"result","subtype":"success","is_error":true,"result":" ","api_error":"no_credential"})", {Error{"no_credential", false}},
       true},
      {R"({"type":"result","subtype":"success","is_error":true})", {Error{"the program reported an error without a message", false}}, true},
      {R"({"type":"result","subtype":"success","is_error":false,"usage":{"input_tokens":1}})", {Completed{TransportStats{1, {}, {}, {}}}}, true},
      {R"({"type":"result","subtype":"error_during_execution","is_error":true,"errors":["boom"]})", {Error{"boom", false}}, true},
      {R"({"type":"assistant","message":{"content":[{"type":"text","text":"Not logged in · Please run /login"}]},"error":"authentication_failed","is_api_error_message":true})",
       {}, false},
      // A refused key: the first refusal may be a sign-in the program renews, the second ends the turn.
      {R"({"type":"system","subtype":"api_retry","attempt":1,"error_status":401,"error":"authentication_failed"})",
       {Error{"authentication_failed (HTTP 401), attempt 1", true, true}}, false},
      {R"({"type":"system","subtype":"api_retry","attempt":2,"error_status":401,"error":"authentication_failed"})",
       {Error{"authentication_failed (HTTP 401)", false}}, true},
      {R"({"type":"system","subtype":"api_retry","attempt":3,"error_status":403})", {Error{"request refused (HTTP 403)", false}}, true},
      {R"({"type":"system","subtype":"api_retry","attempt":5,"error_status":529,"error":"overloaded"})",
       {Error{"overloaded (HTTP 529), attempt 5", true, true}}, false},
      {R"({"subtype":"x"})", {}, false},
      {R"(not json)", {}, false},
  };
  for (const auto& c : cases) {
    process_detail::MapState st;
    bool ended = false;
    EXPECT_EQ(process_detail::map_sdk_message(c.line, st, ended), c.events) << c.line;
    EXPECT_EQ(ended, c.ended) << c.line;
  }
  // Partial deltas first: the whole assistant message that follows adds no text.
  process_detail::MapState st;
  bool ended = false;
  process_detail::map_sdk_message(R"({"type":"stream_event","event":{"type":"content_block_delta","delta":{"type":"text_delta","text":"He"}}})", st, ended);
  EXPECT_TRUE(process_detail::map_sdk_message(R"({"type":"assistant","message":{"content":[{"type":"text","text":"Hello"}]}})", st, ended).empty());
}

// A subagent Claude Code starts in the background: the call's result comes at once and is its
// launch, the subagent still working; the call ends with the subagent's report (task_notification),
// failed when the report says so. Lines as claude 2.1.348 prints them.
TEST(ProcessTransportMapping, ABackgroundSubagentsCallEndsWithItsReport) {
  process_detail::MapState st;
  bool ended = false;
  const auto map = [&](const std::string& line) { return process_detail::map_sdk_message(line, st, ended); };
  (void)map(R"({"type":"assistant","message":{"content":[{"id":"toolu_1","input":{"description":"Make the file","prompt":"SUBAGENT-7 make the file","run_in_background":true,"subagent_type":"general-purpose"},"name":"Agent","type":"tool_use"}]},"parent_tool_use_id":null})");
  EXPECT_TRUE(map(R"({"type":"system","subtype":"task_started","task_id":"a635","tool_use_id":"toolu_1","description":"Make the file","subagent_type":"general-purpose","is_backgrounded":true,"task_type":"local_agent"})").empty());
  auto launched = map(R"({"type":"user","message":{"role":"user","content":[{"tool_use_id":"toolu_1","type":"tool_result","content":[{"type":"text","text":"Async agent launched successfully."}]}]}})");
  ASSERT_EQ(launched.size(), 1u);
  EXPECT_EQ(launched[0], (TransportEvent{ToolCallCompleted{"Agent", "toolu_1", "Async agent launched successfully.", false, "subagent general-purpose"}}));
  auto done = map(R"({"type":"system","subtype":"task_notification","task_id":"a635","tool_use_id":"toolu_1","status":"completed","summary":"All done here"})");
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0], (TransportEvent{ToolCallCompleted{"Agent", "toolu_1", "All done here", false, "subagent general-purpose", true}}));
  // Once only; and a subagent not in the background ends with its call's own result.
  EXPECT_TRUE(map(R"({"type":"system","subtype":"task_notification","task_id":"a635","tool_use_id":"toolu_1","status":"completed"})").empty());
  (void)map(R"({"type":"system","subtype":"task_started","task_id":"b1","tool_use_id":"toolu_2","subagent_type":"Explore","is_backgrounded":false,"task_type":"local_agent"})");
  auto plain = map(R"({"type":"user","message":{"role":"user","content":[{"tool_use_id":"toolu_2","type":"tool_result","content":"found it"}]}})");
  ASSERT_EQ(plain.size(), 1u);
  EXPECT_EQ(std::get<ToolCallCompleted>(plain[0]).in_background, std::nullopt);
  // A report that it failed.
  (void)map(R"({"type":"system","subtype":"task_started","task_id":"c1","tool_use_id":"toolu_3","subagent_type":"Explore","is_backgrounded":true,"task_type":"local_agent"})");
  (void)map(R"({"type":"user","message":{"role":"user","content":[{"tool_use_id":"toolu_3","type":"tool_result","content":"Async agent launched successfully."}]}})");
  auto failed = map(R"({"type":"system","subtype":"task_notification","task_id":"c1","tool_use_id":"toolu_3","status":"failed","summary":"It broke"})");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_TRUE(std::get<ToolCallCompleted>(failed[0]).failed);
  EXPECT_TRUE(std::get<ToolCallCompleted>(failed[0]).background_ended);
}

TEST(ProcessTransportArgs, Table) {
  using Args = std::vector<std::string>;
  // The catalog's arguments for Claude Code.
  const Args shipped = {"-p", "--output-format", "stream-json", "--verbose"};
  const Args stream_json = {"-p", "--output-format", "stream-json", "--verbose", "--input-format", "stream-json"};
  // The program streams its words as they come, and asks the party before a tool that needs
  // permission.
  const auto asks = [](Args a) {
    a.insert(a.end(), {"--include-partial-messages", "--permission-prompt-tool", "stdio", "--no-session-persistence"});
    return a;
  };
  struct Case {
    const char* name;
    Args default_args;
    std::optional<std::string> input_format;
    Args want;
  };
  const std::vector<Case> cases = {
      {"no arguments", {}, std::nullopt, asks(stream_json)},
      {"blank input format", {}, "  ", asks(stream_json)},
      {"shipped arguments", shipped, std::nullopt, asks(stream_json)},
      {"shipped arguments, input format asked for", shipped, " stream-json ", asks(stream_json)},
      {"arguments that hold every flag", stream_json, std::nullopt, asks(stream_json)},
      {"long and joined spellings",
       {"--print", "--output-format=stream-json", "--input-format=stream-json", "--verbose"},
       std::nullopt,
       asks({"--print", "--output-format=stream-json", "--input-format=stream-json", "--verbose"})},
      {"another output format is replaced in place",
       {"-p", "--output-format", "text", "--model", "opus"},
       std::nullopt,
       asks({"-p", "--output-format", "stream-json", "--model", "opus", "--verbose", "--input-format", "stream-json"})},
      {"a flag without its value at the end", {"--verbose", "--input-format"}, std::nullopt,
       asks({"--verbose", "-p", "--output-format", "stream-json", "--input-format", "stream-json"})},
      {"the request's input format replaces the arguments'", {"--input-format", "text"}, "stream-json",
       asks({"--input-format", "stream-json", "-p", "--output-format", "stream-json", "--verbose"})},
      {"a wrapper's own arguments stay first", {"-c", "exec claude \"$@\"", "sh"}, std::nullopt,
       asks({"-c", "exec claude \"$@\"", "sh", "-p", "--output-format", "stream-json", "--verbose", "--input-format", "stream-json"})},
      {"a prompt tool of the user's own is kept", {"--permission-prompt-tool", "mcp__perm__ask"}, std::nullopt,
       {"--permission-prompt-tool", "mcp__perm__ask", "-p", "--output-format", "stream-json", "--verbose", "--input-format", "stream-json",
        "--include-partial-messages", "--no-session-persistence"}},
      {"a session the arguments go on with is kept", {"--resume", "abc"}, std::nullopt,
       {"--resume", "abc", "-p", "--output-format", "stream-json", "--verbose", "--input-format", "stream-json", "--include-partial-messages",
        "--permission-prompt-tool", "stdio"}},
      {"partial messages asked for already are asked once", {"--include-partial-messages"}, std::nullopt,
       {"--include-partial-messages", "-p", "--output-format", "stream-json", "--verbose", "--input-format", "stream-json",
        "--permission-prompt-tool", "stdio", "--no-session-persistence"}},
  };
  for (const auto& c : cases) {
    kivo::db::HarnessDefinition d;
    d.default_args = c.default_args;
    ProcessTransport t(d);
    TransportRequest r;
    r.input_format = c.input_format;
    EXPECT_EQ(t.build_args(r, std::nullopt), c.want) << c.name;
  }

  kivo::db::HarnessDefinition d;
  d.configured_binary_path = "   ";
  ProcessTransport bare(d);
  EXPECT_EQ(bare.binary_path(), "claude");
  TransportRequest r;
  r.allowed_tools = {" mcp__a__b ", "  "};
  Args want = stream_json;
  want.insert(want.end(), {"--include-partial-messages", "--allowedTools", "mcp__a__b", "--mcp-config", "/p/m.json", "--strict-mcp-config", "--permission-prompt-tool", "stdio",
                           "--no-session-persistence"});
  EXPECT_EQ(bare.build_args(r, fs::path("/p/m.json")), want);
}

// The seat's model is the program's, over a model its own arguments name.
TEST(ProcessTransportArgs, SeatModel) {
  using Args = std::vector<std::string>;
  const Args stream_json = {"-p", "--output-format", "stream-json", "--verbose", "--input-format", "stream-json"};
  const Args asks = {"--permission-prompt-tool", "stdio", "--no-session-persistence"};
  const Args partial = {"--include-partial-messages"};
  struct Case {
    const char* name;
    Args default_args;
    std::optional<std::string> model;
    Args want;
  };
  Args streamed = stream_json;
  streamed.insert(streamed.end(), partial.begin(), partial.end());
  Args added = streamed;
  added.insert(added.end(), {"--model", "claude-sonnet-4-5"});
  const std::vector<Case> cases = {
      {"no model", {}, std::nullopt, streamed},
      {"a blank model", {}, "  ", streamed},
      {"the seat's model", {}, " claude-sonnet-4-5 ", added},
      {"over the arguments' model", {"--model", "opus"}, "claude-sonnet-4-5",
       {"--model", "claude-sonnet-4-5", "-p", "--output-format", "stream-json", "--verbose", "--input-format", "stream-json",
        "--include-partial-messages"}},
      {"over a joined spelling", {"--model=opus"}, "claude-sonnet-4-5",
       {"--model=claude-sonnet-4-5", "-p", "--output-format", "stream-json", "--verbose", "--input-format", "stream-json",
        "--include-partial-messages"}},
  };
  for (const auto& c : cases) {
    kivo::db::HarnessDefinition d;
    d.default_args = c.default_args;
    ProcessTransport t(d);
    TransportRequest r;
    r.model = c.model;
    Args want = c.want;
    want.insert(want.end(), asks.begin(), asks.end());
    EXPECT_EQ(t.build_args(r, std::nullopt), want) << c.name;
  }
}

// What the program prints around a tool that needs permission (claude 2.1.348 with
// `--permission-prompt-tool stdio`): its question, the tool's result, and the refusals it made on
// its own rules.
TEST(ProcessTransportMapping, PermissionPromptToolResultsAndRefusals) {
  process_detail::MapState st;
  st.prompts = std::make_shared<process_detail::PromptState>();
  bool ended = false;
  process_detail::map_sdk_message(
      R"({"type":"assistant","message":{"content":[{"type":"tool_use","id":"toolu_1","name":"Bash","input":{"command":"touch x"}}]}})", st, ended);
  const auto asked = process_detail::map_sdk_message(
      R"({"type":"control_request","request_id":"r1","request":{"subtype":"can_use_tool","tool_name":"Bash",)"
      R"("input":{"command":"touch x","description":"make a file"},"description":"make a file","blocked_path":"/w/x","tool_use_id":"toolu_1"}})",
      st, ended);
  ASSERT_EQ(asked.size(), 1u);
  const auto& a = std::get<ApprovalRequested>(asked[0]);
  EXPECT_EQ(a.request_id, "r1");
  EXPECT_EQ(a.tool_name, "Bash");
  EXPECT_EQ(a.command, "touch x");
  EXPECT_EQ(a.path, "/w/x");
  EXPECT_EQ(a.reason, "make a file");
  EXPECT_EQ(a.description, "make a file");
  EXPECT_EQ(st.prompts->asked.count("r1"), 1u);
  EXPECT_EQ(process_detail::map_sdk_message(
                R"({"type":"user","message":{"content":[{"type":"tool_result","tool_use_id":"toolu_1","content":"The user refused this.","is_error":true}]}})",
                st, ended),
            (std::vector<TransportEvent>{ToolCallCompleted{"Bash", "toolu_1", "The user refused this.", true}}));
  st.prompts->answered_calls.insert("toolu_1");
  const auto done = process_detail::map_sdk_message(
      R"({"type":"result","subtype":"success","usage":{"input_tokens":1,"output_tokens":1},"permission_denials":[)"
      R"({"tool_name":"Bash","tool_use_id":"toolu_1","tool_input":{"command":"touch x"}},)"
      R"({"tool_name":"mcp__kivo__search","tool_use_id":"toolu_2","tool_input":{}},)"
      R"({"tool_name":"Write","tool_use_id":"toolu_3","tool_input":{"file_path":"/w/y"}}]})",
      st, ended);
  EXPECT_TRUE(ended);
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(std::get<Completed>(done[0]).refused, (std::vector<std::string>{"mcp__kivo__search", "Write (/w/y)"}));
}

// A request to change a file carries the change: Edit's replacement, Write's whole text,
// MultiEdit's replacements; the program's own resolution of the path is kept to be judged.
TEST(ProcessTransportMapping, AnEditRequestCarriesItsDiff) {
  struct Case {
    std::string tool, input;
    std::string diff;
  };
  const Case cases[] = {
      {"Edit", R"({"file_path":"/w/a.txt","old_string":"one\ntwo","new_string":"uno"})", "--- /w/a.txt\n+++ /w/a.txt\n-one\n-two\n+uno\n"},
      {"Write", R"({"file_path":"/w/a.txt","content":"hello\n"})", "--- /dev/null\n+++ /w/a.txt\n+hello\n"},
      {"MultiEdit", R"({"file_path":"/w/a.txt","edits":[{"old_string":"a","new_string":"b"},{"old_string":"c","new_string":"d"}]})",
       "--- /w/a.txt\n+++ /w/a.txt\n-a\n+b\n--- /w/a.txt\n+++ /w/a.txt\n-c\n+d\n"},
      // The lines the replacement keeps are shown as kept, at its ends and between its changes.
      {"Edit", R"({"file_path":"/w/a.txt","old_string":"int f() {\n  return 1;\n}\nint g() {\n  return 2;\n}","new_string":"int f() {\n  return 3;\n}\nint g() {\n  return 2;\n  // done\n}"})",
       "--- /w/a.txt\n+++ /w/a.txt\n int f() {\n-  return 1;\n+  return 3;\n }\n int g() {\n   return 2;\n+  // done\n }\n"},
      {"Edit", R"({"file_path":"/w/a.txt","old_string":"same","new_string":"same"})", "--- /w/a.txt\n+++ /w/a.txt\n same\n"},
  };
  for (const auto& c : cases) {
    process_detail::MapState st;
    st.prompts = std::make_shared<process_detail::PromptState>();
    bool ended = false;
    const auto asked = process_detail::map_sdk_message(R"({"type":"control_request","request_id":"r1","request":{"subtype":"can_use_tool","tool_name":")" +
                                                           c.tool + R"(","input":)" + c.input + R"(,"blocked_path":"/real/a.txt"}})",
                                                       st, ended);
    ASSERT_EQ(asked.size(), 1u) << c.tool;
    const auto& a = std::get<ApprovalRequested>(asked[0]);
    EXPECT_EQ(a.kind, ApprovalKind::Edit) << c.tool;
    EXPECT_EQ(a.path, "/w/a.txt");
    EXPECT_EQ(a.real_path, "/real/a.txt");
    EXPECT_EQ(a.diff, c.diff) << c.tool;
  }
  // Its offers, rules included, are named, as decisions that cannot be given here: Kivo's own grant
  // is the only "always".
  process_detail::MapState st;
  st.prompts = std::make_shared<process_detail::PromptState>();
  bool ended = false;
  const auto asked = process_detail::map_sdk_message(
      R"({"type":"control_request","request_id":"r2","request":{"subtype":"can_use_tool","tool_name":"Write","input":{"file_path":"/o/a"},)"
      R"("permission_suggestions":[{"type":"addRules","rules":[{"toolName":"Write"},{"toolName":"Bash","ruleContent":"touch:*"}],"behavior":"allow","destination":"session"},)"
      R"({"type":"setMode","mode":"acceptEdits","destination":"session"},{"type":"addDirectories","directories":["/o"],"destination":"session"}]}})",
      st, ended);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(std::get<ApprovalRequested>(asked[0]).unexpressed, (std::vector<std::string>{"addRules Write Bash(touch:*)", "setMode acceptEdits", "addDirectories /o"}));
}

// A tool's input of 400,000 distinct keys (6.3 MiB), in the assistant's message and in the question
// asked for it: read whole, in time that grows with the keys (bench/ has the figures), and a key
// given twice is one member in its first place with its last value.
TEST(ProcessTransportMapping, AToolInputOfManyKeysIsRead) {
  constexpr int kKeys = 400000;
  std::string keys;
  for (int i = 0; i < kKeys; ++i) keys += ",\"k" + std::to_string(i) + "\":" + std::to_string(i);
  const std::string input = "{\"command\":\"ls\"" + keys + ",\"command\":\"touch y\"}";
  const std::string read = "{\"command\":\"touch y\"" + keys + "}";
  process_detail::MapState st;
  st.prompts = std::make_shared<process_detail::PromptState>();
  bool ended = false;
  const auto started = process_detail::map_sdk_message(
      R"({"type":"assistant","message":{"content":[{"type":"tool_use","id":"toolu_1","name":"Bash","input":)" + input + "}]}}", st, ended);
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(std::get<ToolCallStarted>(started[0]).input, read);
  const auto asked = process_detail::map_sdk_message(
      R"({"type":"control_request","request_id":"r1","request":{"subtype":"can_use_tool","tool_name":"Bash","input":)" + input +
          R"(,"tool_use_id":"toolu_1"}})",
      st, ended);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(std::get<ApprovalRequested>(asked[0]).command, "touch y");
}

TEST(ProcessTransport, FakeProgramTurnAndHandBack) {
  ProcessTransport t(sh_program(
      R"(read line; printf '%s\n' "$line" >&2; )"
      R"(printf '%s\n' '{"type":"system"}' '{"type":"assistant","message":{"content":[{"type":"text","text":"pong"}]}}' )"
      R"('{"type":"result","subtype":"success","usage":{"input_tokens":1,"output_tokens":2}}'; sleep 30)"));
  auto s = t.invoke({.prompt = "ping"});
  ASSERT_TRUE(s) << s.error().message;
  EXPECT_EQ(drain(**s), (std::vector<TransportEvent>{TextDelta{"pong"}, Completed{TransportStats{1, 2, {}, {}}}}));
  s->reset();  // hands the channel back
  auto second = t.invoke({.prompt = "again"});
  ASSERT_TRUE(second);
  EXPECT_TRUE(drain(**second).empty());
  const int pid = *t.child_pid();
  EXPECT_TRUE(t.shutdown());
  EXPECT_FALSE(process_alive(pid));
}

// The environment of the request (the person's stored key) reaches the program it starts.
TEST(ProcessTransport, RequestEnvironmentReachesTheProgram) {
  ProcessTransport t(sh_program(
      R"(read line; printf '{"type":"assistant","message":{"content":[{"type":"text","text":"%s"}]}}\n' "$ANTHROPIC_API_KEY"; )"
      R"(printf '%s\n' '{"type":"result","subtype":"success","usage":{"input_tokens":1,"output_tokens":1}}'; sleep 30)"));
  TransportRequest request{.prompt = "ping"};
  request.environment = {{"ANTHROPIC_API_KEY", "sk-ant-turn"}};
  auto s = t.invoke(std::move(request));
  ASSERT_TRUE(s) << s.error().message;
  EXPECT_EQ(drain(**s), (std::vector<TransportEvent>{TextDelta{"sk-ant-turn"}, Completed{TransportStats{1, 1, {}, {}}}}));
  s->reset();
  EXPECT_TRUE(t.shutdown());
}

TEST(ProcessTransport, EarlyCloseHangAndNoChildLeft) {
  {
    ProcessTransport t(sh_program("exec >&-; sleep 30"));
    auto s = t.invoke({.prompt = "x"});
    ASSERT_TRUE(s);
    EXPECT_EQ(drain(**s), (std::vector<TransportEvent>{Error{"process transport stdout closed before result", false}}));
    EXPECT_TRUE(t.shutdown());
  }
  int pid = 0, grandchild = 0;
  {
    testing_support::TempDir dir;
    // The file's path quoted for the shell: the temporary folder may hold blanks or quotes.
    std::string gc = "'";
    for (char c : (dir / "gc").string()) gc += c == '\'' ? std::string("'\\''") : std::string(1, c);
    gc += "'";
    ProcessTransport t(sh_program("sleep 300 & echo $! > " + gc + "; cat > /dev/null; sleep 300"));
    auto s = t.invoke({.prompt = "x"});
    ASSERT_TRUE(s);
    auto e = (*s)->next(Millis(200));
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error(), base::RecvError::Timeout);
    std::stop_source stop;
    stop.request_stop();
    EXPECT_EQ((*s)->next(Millis(10'000), stop.get_token()).error(), base::RecvError::Stopped);
    pid = *t.child_pid();
    for (int i = 0; i < 200 && !fs::exists(dir / "gc"); ++i) std::this_thread::sleep_for(Millis(10));
    std::ifstream(dir / "gc") >> grandchild;
    ASSERT_GT(grandchild, 0);
    EXPECT_TRUE(t.interrupt());
    // Destroyed without shutdown: the whole group goes.
  }
  EXPECT_FALSE(process_alive(pid));
  EXPECT_FALSE(process_alive(grandchild));
}

// A program that exits before the result ends the turn at once with how it ended and what it
// said, not by the turn's time limit.
TEST(ProcessTransport, ProgramThatExitsEndsTheTurnWithItsOwnWords) {
  ProcessTransport t(sh_program("echo 'error: unknown option --bogus' >&2; echo 'see --help' >&2; exit 3"));
  const auto start = std::chrono::steady_clock::now();
  auto s = t.invoke({.prompt = "x"});
  ASSERT_TRUE(s);
  EXPECT_EQ(drain(**s), (std::vector<TransportEvent>{Error{
                            "process transport stdout closed before result (exit status 3): error: unknown option --bogus\nsee --help", false}}));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_TRUE(t.shutdown());
}

// The child is told to show MCP tools to its model directly.
TEST(ProcessTransport, ChildEnvironmentShowsMcpTools) {
  testing_support::ScopedEnv env;
  env.set("ENABLE_TOOL_SEARCH", "true");
  ProcessTransport t(sh_program(R"(read line; printf '{"type":"assistant","message":{"content":[{"type":"text","text":"%s"}]}}\n' )"
                                R"("$ENABLE_TOOL_SEARCH"; echo '{"type":"result","subtype":"success"}')"));
  auto s = t.invoke({.prompt = "x"});
  ASSERT_TRUE(s);
  EXPECT_EQ(drain(**s), (std::vector<TransportEvent>{TextDelta{"false"}, Completed{TransportStats{}}}));
  EXPECT_TRUE(t.shutdown());
}

TEST(ProcessTransport, BadProgram) {
  kivo::db::HarnessDefinition d;
  d.configured_binary_path = "/nonexistent/claude";
  ProcessTransport t(d);
  auto s = t.invoke({.prompt = "x"});
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().message.starts_with("failed to spawn process transport: ")) << s.error().message;
  EXPECT_TRUE(t.shutdown());
  EXPECT_TRUE(t.interrupt());
}

class ClaudeProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(npm_bin("claude"))) GTEST_SKIP() << "claude is not installed in testing/npm/node_modules (run scripts/test-deps.sh)";
    env_.set("HOME", home_.path().c_str());
    env_.set("ANTHROPIC_BASE_URL", api_.base_url().c_str());
    env_.set("ANTHROPIC_API_KEY", "dummy");
    env_.set("CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC", "1");
    env_.set("ENABLE_TOOL_SEARCH", nullptr);  // the transport gives it
    // The program's temporary files and sockets, and the private folder of its configuration file.
    testing_support::use_private_temp_env(env_, home_.path());
    def_.id = "claude";
    def_.transport = "process";
    def_.configured_binary_path = npm_bin("claude").string();
  }
  testing_support::TempDir home_;
  testing_support::ScopedEnv env_;
  testing_support::FakeModelApi api_;
  kivo::db::HarnessDefinition def_;
};

TEST_F(ClaudeProgram, TextTurn) {
  api_.set_default_text("Hello from the fake model");
  ProcessTransport t(def_);
  TransportRequest r;
  r.prompt = "say hi";
  r.input_format = "stream-json";
  r.working_directory = home_.path().string();
  auto s = t.invoke(r);
  ASSERT_TRUE(s) << s.error().message;
  auto reply = collect_reply(**s, Millis(60'000));
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(*reply, "Hello from the fake model");
  EXPECT_TRUE(t.shutdown());
}

// The real program refusing its command line: the turn ends with its exit status and its words.
TEST_F(ClaudeProgram, RefusedCommandLineEndsTheTurnWithTheProgramsWords) {
  def_.default_args = {"--no-such-option"};
  ProcessTransport t(def_);
  auto s = t.invoke({.prompt = "say hi", .working_directory = home_.path().string()});
  ASSERT_TRUE(s) << s.error().message;
  EXPECT_EQ(drain(**s), (std::vector<TransportEvent>{Error{
                            "process transport stdout closed before result (exit status 1): error: unknown option '--no-such-option'", false}}));
  EXPECT_TRUE(api_.bodies("/v1/messages").empty());
  EXPECT_TRUE(t.shutdown());
}

TEST_F(ClaudeProgram, ToolOfItsConfigurationFile) {
  const fs::path everything = fs::path(KIVO_SOURCE_DIR) / "testing/npm/node_modules/@modelcontextprotocol/server-everything/dist/index.js";
  api_.push({.tool_name = "mcp__everything__echo", .tool_input_json = R"({"message":"ping-42"})"});
  api_.push({.text = "done"});
  ProcessTransport t(def_);
  TransportRequest r;
  r.prompt = "echo something";
  r.working_directory = home_.path().string();
  r.allowed_tools = {"mcp__everything__echo"};
  r.mcp_config = R"({"mcpServers":{"everything":{"type":"stdio","command":"node","args":[")" + everything.string() + R"(","stdio"]}}})";
  auto s = t.invoke(r);
  ASSERT_TRUE(s) << s.error().message;

  // The configuration is a private file named on the command line, never the JSON itself.
  // Until the child has exec'd, its command line is still this test's: wait for the program's own.
  std::string args;
  for (int i = 0; i < 500 && args.find("--mcp-config") == std::string::npos; ++i) {
    if (i > 0) std::this_thread::sleep_for(Millis(10));
    args = testing_support::command_line_of(*t.child_pid());
  }
  EXPECT_EQ(args.find("mcpServers"), std::string::npos);
  const size_t at = args.find(std::string("--mcp-config") + '\0');
  ASSERT_NE(at, std::string::npos);
  const std::string file = args.substr(at + 13, args.find('\0', at + 13) - at - 13);
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0) << file;
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  struct stat dst {};
  ASSERT_EQ(::stat(fs::path(file).parent_path().c_str(), &dst), 0);
  EXPECT_EQ(dst.st_mode & 0777, 0700u);

  std::vector<TransportEvent> events = drain(**s);
  bool called = false;
  std::string text;
  for (const auto& e : events) {
    if (auto* c = std::get_if<ToolCallStarted>(&e)) called |= c->tool_name == "mcp__everything__echo";
    if (auto* d = std::get_if<TextDelta>(&e)) text += d->text;
  }
  EXPECT_TRUE(called);
  EXPECT_EQ(text, "done");
  ASSERT_FALSE(events.empty());
  EXPECT_TRUE(std::holds_alternative<Completed>(events.back()));
  const auto bodies = api_.bodies("/v1/messages");
  bool saw_result = false;
  for (const auto& b : bodies) saw_result |= b.find("tool_result") != std::string::npos && b.find("ping-42") != std::string::npos;
  EXPECT_TRUE(saw_result);
  EXPECT_TRUE(t.shutdown());
  EXPECT_FALSE(fs::exists(file));
}

}  // namespace core_agents_test
