// The three line parsers as tables, the watcher driven poll by poll, and the thread.
#include "core/agents/events.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "testing/temp_dir.hpp"

using namespace kivo::agents::events;
namespace fs = std::filesystem;

namespace {
// The stream is closed when the statement ends, so the text has reached the file before the next
// poll. Append mode also creates the file if it is missing.
void append(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::app | std::ios::binary) << text; }

// Records what the watcher delivers. The callback keeps a pointer to this object, so the collector
// must outlive the watcher; the mutex is there because delivery may happen on the watcher's
// thread.
struct Collector {
  std::mutex m;
  std::vector<std::pair<std::string, AgentEvent>> events;
  AgentEventCallback callback() {
    return [this](std::string id, AgentEvent e) {
      std::lock_guard l(m);
      events.emplace_back(std::move(id), std::move(e));
    };
  }
  size_t size() {
    std::lock_guard l(m);
    return events.size();
  }
};
}  // namespace

// In Claude Code lines, blocks that give no event are passed over: the tool_result inside an
// assistant message is skipped and the tool_use after it becomes the event. is_error is inverted
// into the success flag, and leaving it out means success. A null content still gives a result
// without output, but an empty array gives no event.
TEST(EventParsers, Table) {
  // One row is a harness name, one line of its output and the expected event; nullopt means the
  // line is read without producing one.
  struct Case {
    std::string harness;
    std::string line;
    std::optional<AgentEvent> event;
  };
  // Bad numbers are treated differently per harness: a negative duration_ms drops the whole Claude
  // Code line, as does a repeated key, while a negative output_tokens from Codex counts as 0 and
  // the event survives. Codex needs an integer exit code for success, so 0.0 is a failure. Changes
  // without a path are left out, which turns a, {}, c into "a, c". An OpenCode cost of 0 stays
  // 0.0, distinct from the nullopt of a harness that reports no cost.
  const std::vector<Case> cases = {
      {"claude-code", R"({"type":"assistant","message":{"content":[{"type":"text","text":"hi"}]}})", Text{"hi"}},
      {"claude-code", R"({"type":"assistant","message":{"content":[{"type":"tool_result","tool_use_id":"x"},{"type":"tool_use","id":"1","name":"ls","input":{"a":1}}]}})",
       ToolCall{"ls", R"({"a":1})"}},
      {"claude-code", R"({"type":"assistant","message":{"content":[{"type":"thinking","thinking":"x"}]}})", std::nullopt},
      {"claude-code", R"({"type":"user","message":{"content":[{"type":"tool_result","tool_use_id":"t","content":"out","is_error":true}]}})",
       ToolResult{"t", "out", false}},
      {"claude-code", R"({"type":"user","message":{"content":[{"type":"tool_result","tool_use_id":"t","content":null}]}})", ToolResult{"t", std::nullopt, true}},
      {"claude-code", R"({"type":"user","message":{"content":[{"type":"tool_result","tool_use_id":"t","content":[]}]}})", std::nullopt},
      {"claude-code", R"({"type":"result","usage":{"input_tokens":5,"output_tokens":7},"total_cost_usd":0.5,"duration_ms":1200})", Completed{5, 7, 0.5, 1200}},
      {"claude-code", R"({"type":"result"})", Completed{}},
      {"claude-code", R"({"type":"result","duration_ms":-1})", std::nullopt},
      {"claude-code", R"({"type":"result","type":"result"})", std::nullopt},
      {"claude-code", R"({"type":"error"})", Error{"Unknown error"}},
      {"claude-code", R"({"type":"system"})", std::nullopt},
      {"Codex", R"({"type":"error"})", Error{"Unknown error"}},  // capitals: the Claude Code parser
      {"codex", R"({"type":"item.completed","item":{"type":"reasoning","text":"r"}})", Text{"[reasoning] r"}},
      {"codex", R"({"type":"item.completed","item":{"type":"command_execution","command":"ls","exit_code":0,"aggregated_output":"a"}})", ToolResult{"ls", "a", true}},
      {"codex", R"({"type":"item.completed","item":{"type":"command_execution","exit_code":0.0}})", ToolResult{"unknown", std::nullopt, false}},
      {"codex", R"({"type":"item.completed","item":{"type":"mcp_tool_call","tool":"t","error":null}})", ToolResult{"t", std::nullopt, false}},
      {"codex", R"({"type":"item.completed","item":{"type":"file_change","status":"completed","changes":[{"path":"a"},{},{"path":"c"}]}})",
       ToolResult{"file_change", "a, c", true}},
      {"codex", R"({"type":"item.started","item":{"type":"mcp_tool_call","tool":"t","arguments":{"x":1}}})", ToolCall{"t", R"({"x":1})"}},
      {"codex", R"({"type":"turn.completed"})", std::nullopt},
      {"codex", R"({"type":"turn.completed","usage":{"input_tokens":3,"output_tokens":-1}})", Completed{3, 0, std::nullopt, 0}},
      {"codex", R"({"type":"turn.failed"})", Error{"Turn failed"}},
      {"opencode", R"({"type":"text","part":{"text":"t"}})", Text{"t"}},
      {"opencode", R"({"type":"tool_use","part":{"tool":"bash","state":{"status":"running"}}})", std::nullopt},
      {"opencode", R"({"type":"tool_use","part":{"tool":"bash","state":{"status":"error"}}})", ToolResult{"bash", "Tool error", false}},
      {"opencode", R"({"type":"step_finish","part":{"tokens":{"input":3,"output":4},"cost":0}})", Completed{3, 4, 0.0, 0}},
      {"opencode", R"({"type":"error","error":{"data":{"message":"m"}}})", Error{"m"}},
  };
  // EXPECT lets the remaining rows run after a mismatch, and the message names the row, since the
  // source line is the same for all of them.
  for (const auto& c : cases) EXPECT_EQ(parse_event_for_harness(c.harness, c.line), c.event) << c.harness << " " << c.line;
}

TEST(EventWatcher, PollByPoll) {
  testing_support::TempDir dir;
  const fs::path f = dir / "out.jsonl";
  const std::string text = R"({"type":"assistant","message":{"content":[{"type":"text","text":"one"}]}})";
  append(f, text + "\n");
  Collector c;
  EventWatcher w;
  w.set_callback(c.callback());
  // start() fixes the thread's callback; poll_once on this thread uses the same one.
  ASSERT_TRUE(w.start());
  // The thread is stopped before anything is watched, so the counts below depend on the explicit
  // polls alone.
  w.stop();
  w.watch("a", f);  // the existing line is not delivered
  w.watch("b", dir / "later.jsonl");  // created later: read from its first byte
  w.poll_once();
  EXPECT_EQ(c.size(), 0u);

  // Two new lines in one file and one in the other make three events from a single poll.
  append(f, text + "\n" + text + "\n");
  append(dir / "later.jsonl", text + "\n");
  w.poll_once();
  EXPECT_EQ(c.size(), 3u);

  // A partial last line waits for its newline.
  append(f, text.substr(0, 20));
  w.poll_once();
  EXPECT_EQ(c.size(), 3u);
  // Completes the line begun above. It arrives once and whole, taking the count from 3 to 4;
  // reading the first 20 bytes as a line would have lost it.
  append(f, text.substr(20) + "\n");
  w.poll_once();
  EXPECT_EQ(c.size(), 4u);

  // A line that is not UTF-8 is dropped; the next one is still read.
  append(f, "{\"type\":\"error\",\"subtype\":\"\xFF\"}\n" + text + "\n");
  // The byte 0xFF cannot occur in UTF-8. Two lines were added but the count rises by one, from 4
  // to 5.
  w.poll_once();
  EXPECT_EQ(c.size(), 5u);

  // Cut shorter: nothing until it grows past the old offset.
  const uint64_t off = *w.offset_of("a");
  // Ten bytes is far below the stored offset. The offset is kept and not reset to 0, so shrinking
  // the file does not deliver earlier lines again.
  fs::resize_file(f, 10);
  w.poll_once();
  EXPECT_EQ(*w.offset_of("a"), off);
  EXPECT_EQ(c.size(), 5u);

  // Removing an unknown id does nothing; removing "b" takes the count from 2 to 1.
  w.unwatch("nobody");
  w.unwatch("b");
  EXPECT_EQ(w.watched_count(), 1u);
  EXPECT_EQ(c.events[0].first, "a");
}

TEST(EventWatcher, ThreadRestartAndRegistryCallback) {
  testing_support::TempDir dir;
  const fs::path f = dir / "out.jsonl";
  auto registry = std::make_shared<kivo::agents::AgentRegistry>();
  // Registering pid 77 creates the entry "kivo-agent-77". The file is watched under the same id,
  // which is how an event finds its entry.
  registry->register_by_pid(77, std::nullopt);
  EventWatcher w;
  w.set_callback(registry_callback(registry));
  // The file does not exist yet, so the line appended after start() is read from its first byte.
  w.watch_with_harness("kivo-agent-77", f, "codex");
  ASSERT_TRUE(w.start());
  ASSERT_TRUE(w.start());  // one thread
  append(f, R"({"type":"item.started","item":{"type":"command_execution","command":"make"}})" "\n");
  auto wait_for = [&](auto pred) {
    // Waits up to 300 times 10 ms, about three seconds, then asks once more so a change during the
    // last sleep still counts.
    for (int i = 0; i < 300 && !pred(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return pred();
  };
  EXPECT_TRUE(wait_for([&] { return registry->get("kivo-agent-77")->current_tool == "make"; }));
  w.stop();
  EXPECT_FALSE(w.running());
  // The watched file survives a stop and restart: the next line is picked up without calling watch
  // again.
  ASSERT_TRUE(w.start());
  append(f, R"({"type":"turn.completed","usage":{"input_tokens":10,"output_tokens":5}})" "\n");
  EXPECT_TRUE(wait_for([&] { return registry->get("kivo-agent-77")->state == kivo::agents::AgentState::Completed; }));
  // The total is the sum of both directions, 10 + 5.
  EXPECT_EQ(registry->get("kivo-agent-77")->tokens_used, 15u);
  EXPECT_EQ(registry->get("kivo-agent-77")->status_message, "Completed");
  w.stop();

  // Long texts are cut at a character boundary.
  apply_event(*registry, "kivo-agent-77", Text{std::string(99, 'a') + "\xC3\xA9" + "zz"});
  // The text is 99 letters, a two-byte character and "zz". A cut after 100 bytes would split that
  // character, so the cut moves back to 99 before the dots are added.
  EXPECT_EQ(registry->get("kivo-agent-77")->status_message, std::string(99, 'a') + "...");
  apply_event(*registry, "kivo-agent-77", ToolResult{"ls", std::nullopt, false});
  EXPECT_EQ(registry->get("kivo-agent-77")->current_tool, "ls \u2713");
}

TEST(ClaudeSessions, ListedNewestFirst) {
  testing_support::TempDir home;
  const char* old_home = std::getenv("HOME");
  const std::string saved = old_home ? old_home : "";
  ::setenv("HOME", home.path().c_str(), 1);
  // Just .jsonl files inside a project's sessions directory count. The .json file and the
  // top.jsonl one level up are decoys that must not be listed.
  const fs::path s = home / ".claude/projects/p1/sessions";
  fs::create_directories(s);
  append(s / "abc-111.jsonl", "x");
  append(s / "def-222.jsonl", "x");
  append(s / "abc-333.json", "x");
  append(home / ".claude/projects/p1/top.jsonl", "x");
  // Files made moments apart could share a timestamp, so one is aged by an hour to make the order
  // certain.
  fs::last_write_time(s / "abc-111.jsonl", fs::file_time_type::clock::now() - std::chrono::hours(1));
  EXPECT_EQ(list_claude_sessions(), (std::vector<fs::path>{s / "def-222.jsonl", s / "abc-111.jsonl"}));
  // Part of the file name is enough to find a session. "333" matches a name too, but that file has
  // the wrong extension.
  EXPECT_EQ(get_claude_session_path("111"), s / "abc-111.jsonl");
  EXPECT_EQ(get_claude_session_path("333"), std::nullopt);
  ::setenv("HOME", saved.c_str(), 1);
}
