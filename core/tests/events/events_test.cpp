// Core events: the exact payload of every kind, escaping, and the callback slot with a callback
// written in C (support/recorder.c): register, replace, unregister, a null function, many threads.
#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <set>
#include <thread>
#include <vector>

#include "core/events/events.hpp"
#include "support/log_capture.hpp"
#include "support/recorder.h"

namespace core_events_test {

namespace {

using namespace kivo::events;
using events_test::LogCapture;

// Owned copies of the newest event's texts, which later callbacks cannot change.
struct Last {
  std::string name;
  std::string payload;
};
// The recorder fills both buffers under its lock and cuts a payload past 65535 bytes. The static
// buffer is shared between calls, so only one thread at a time may call this; the strings returned
// are copies that outlive the next call.
Last last() {
  char name[128];
  static char payload[65536];
  recorder_last(name, sizeof name, payload, sizeof payload);
  return {name, payload};
}

class Events : public ::testing::Test {
 protected:
  void SetUp() override {
    // The first call points the process's log at the test's file, so it must come before any test
    // takes a mark.
    LogCapture::instance();
    // The callback slot and the recorder's counts outlive a test; unregistering first means
    // nothing is recorded after the reset.
    callback::unregister_callback();
    recorder_reset();
  }
  void TearDown() override { callback::unregister_callback(); }
};

struct PayloadCase {
  KivoEvent event;
  const char* name;
  const char* payload;
};

TEST_F(Events, EveryKindHasItsNameAndExactPayload) {
  // Payloads are compared as text, so the order of keys and the absence of spaces count too.
  // MoveCreated appears twice because a missing agent must keep its key with a JSON null, not drop
  // it.
  const PayloadCase cases[] = {
      {NodeCreated{"node-id", "action"}, "node_created", R"({"type":"node_created","data":{"node_id":"node-id","kind":"action"}})"},
      {NodeUpdated{"n", "concept"}, "node_updated", R"({"type":"node_updated","data":{"node_id":"n","kind":"concept"}})"},
      {NodeDeleted{"n", "event"}, "node_deleted", R"({"type":"node_deleted","data":{"node_id":"n","kind":"event"}})"},
      {EdgeAdded{"e1", "action", "a1", "condition", "c1"}, "edge_added",
       R"({"type":"edge_added","data":{"edge_id":"e1","from_type":"action","from_id":"a1","to_type":"condition","to_id":"c1"}})"},
      {EdgeResolved{"e1"}, "edge_resolved", R"({"type":"edge_resolved","data":{"edge_id":"e1"}})"},
      {EdgeFulfilled{"e1"}, "edge_fulfilled", R"({"type":"edge_fulfilled","data":{"edge_id":"e1"}})"},
      {EdgeDeleted{"e1"}, "edge_deleted", R"({"type":"edge_deleted","data":{"edge_id":"e1"}})"},
      {AgentStatusChanged{"agent-1", "running"}, "agent_status_changed",
       R"({"type":"agent_status_changed","data":{"agent_id":"agent-1","state":"running"}})"},
      {MoveCreated{"m1", "agent-1"}, "move_created", R"({"type":"move_created","data":{"move_id":"m1","agent_id":"agent-1"}})"},
      {MoveCreated{"m1", std::nullopt}, "move_created", R"({"type":"move_created","data":{"move_id":"m1","agent_id":null}})"},
      {MoveResolved{"m1", "made"}, "move_resolved", R"({"type":"move_resolved","data":{"move_id":"m1","status":"made"}})"},
      {MoveDeleted{"m1"}, "move_deleted", R"({"type":"move_deleted","data":{"move_id":"m1"}})"},
      {EntryCreated{"x1"}, "entry_created", R"({"type":"entry_created","data":{"entry_id":"x1"}})"},
      {EntryUpdated{"x1"}, "entry_updated", R"({"type":"entry_updated","data":{"entry_id":"x1"}})"},
      {EntryDeleted{"x1"}, "entry_deleted", R"({"type":"entry_deleted","data":{"entry_id":"x1"}})"},
      {McpSignInStarted{"i1", "GitHub", "https://a.example/authorize?x=1", "Finish signing in to GitHub in your browser"},
       "mcp_sign_in_started",
       R"({"type":"mcp_sign_in_started","data":{"integration_id":"i1","server":"GitHub","url":"https://a.example/authorize?x=1","prompt":"Finish signing in to GitHub in your browser"}})"},
      {McpSignInEnded{"i1"}, "mcp_sign_in_ended", R"({"type":"mcp_sign_in_ended","data":{"integration_id":"i1"}})"},
  };
  callback::register_callback(recorder_callback_a);
  int fired = 0;
  for (const auto& c : cases) {
    EXPECT_EQ(c.event.name(), c.name);
    EXPECT_EQ(c.event.payload_json(), c.payload);
    callback::fire(c.event);
    ++fired;
    // Reading the recorder straight after fire relies on the callback having run before fire
    // returns.
    Last l = last();
    EXPECT_EQ(l.name, c.name);
    EXPECT_EQ(l.payload, c.payload);
  }
  // The last event alone would not show a callback called twice for one fire; the count does.
  EXPECT_EQ(recorder_calls_a(), fired);
}

TEST_F(Events, FieldsAreEscapedAndThePayloadStaysOneLine) {
  // The space after \x01 ends the hex escape; \xC3\xA9 is one two-byte UTF-8 character.
  const std::string odd = "say \"hi\"\\\nline\ttab\x01 \xC3\xA9";
  KivoEvent e = NodeCreated{odd, "action"};
  const std::string payload = e.payload_json();
  EXPECT_EQ(payload, "{\"type\":\"node_created\",\"data\":{\"node_id\":\"say \\\"hi\\\"\\\\\\nline\\ttab\\u0001 \xC3\xA9\",\"kind\":\"action\"}}");
  EXPECT_EQ(payload.find('\n'), std::string::npos);
  EXPECT_EQ(nlohmann::json::parse(payload)["data"]["node_id"], odd);
  // A NUL inside a field is escaped too, so the text still passes whole as a C string.
  KivoEvent nul = EntryCreated{std::string("a\0b", 3)};
  EXPECT_EQ(nul.payload_json(), R"({"type":"entry_created","data":{"entry_id":"a\u0000b"}})");
}

TEST_F(Events, WithoutCallbackNothingIsCalledOrLogged) {
  EXPECT_FALSE(callback::has_callback());
  // A mark is the log's size in bytes after a flush, so since(mark) yields just what this fire
  // adds.
  const size_t mark = LogCapture::instance().mark();
  callback::fire(NodeCreated{"n", "action"});
  EXPECT_EQ(recorder_calls_a(), 0);
  EXPECT_EQ(LogCapture::instance().since(mark), "");
}

TEST_F(Events, RegisterReplaceUnregister) {
  const size_t mark = LogCapture::instance().mark();
  callback::register_callback(recorder_callback_a);
  EXPECT_TRUE(callback::has_callback());
  callback::fire(NodeCreated{"n1", "action"});
  callback::register_callback(recorder_callback_b);
  callback::fire(NodeCreated{"n2", "action"});
  // Still 1 after the second fire: registering b replaced a instead of adding to it.
  EXPECT_EQ(recorder_calls_a(), 1);
  EXPECT_EQ(recorder_calls_b(), 1);
  callback::unregister_callback();
  EXPECT_FALSE(callback::has_callback());
  callback::fire(NodeCreated{"n3", "action"});
  // The sum stays at 2, so n3 reached neither callback.
  EXPECT_EQ(recorder_calls_a() + recorder_calls_b(), 2);

  const std::string log = LogCapture::instance().since(mark);
  EXPECT_NE(log.find("kivo::events::callback: Event callback registered"), std::string::npos) << log;
  EXPECT_NE(log.find("kivo::events::callback: Event fired: node_created"), std::string::npos) << log;
  EXPECT_NE(log.find("kivo::events::callback: Event callback unregistered"), std::string::npos) << log;
}

TEST_F(Events, NullFunctionLeavesNoUsableCallback) {
  callback::register_callback(recorder_callback_a);
  // Marked after the first registration, so the "registered" line found below can come only from
  // the null one.
  const size_t mark = LogCapture::instance().mark();
  callback::register_callback(nullptr);
  EXPECT_FALSE(callback::has_callback());
  callback::fire(EntryDeleted{"x"});
  // Zero calls show that the null registration also displaced the working callback.
  EXPECT_EQ(recorder_calls_a(), 0);
  const std::string log = LogCapture::instance().since(mark);
  EXPECT_NE(log.find("Event callback registered"), std::string::npos);
  EXPECT_EQ(log.find("Event fired"), std::string::npos);
}

TEST_F(Events, ManyThreadsFiringEachEventCallsOnce) {
  callback::register_callback(recorder_callback_a);
  constexpr int kThreads = 16;
  // 16 * 500 = 8000 events stay under the recorder's MAX_EVENTS of 20000; past that it still
  // counts calls but drops payloads, and the id check below would fail.
  constexpr int kPerThread = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop goes on changing it while the threads run; ids such
    // as "3-41" are then unique.
    threads.emplace_back([t] {
      for (int i = 0; i < kPerThread; ++i)
        callback::fire(EdgeAdded{std::to_string(t) + "-" + std::to_string(i), "action", "a", "condition", "c"});
    });
  }
  // Joining comes before the reads because recorder_payload takes no lock.
  for (auto& th : threads) th.join();
  ASSERT_EQ(recorder_calls_a(), kThreads * kPerThread);
  // Every event arrived exactly once, each payload whole.
  std::set<std::string> ids;
  for (int i = 0; i < recorder_payload_count(); ++i)
    ids.insert(nlohmann::json::parse(recorder_payload(i))["data"]["edge_id"].get<std::string>());
  // With the call count already matched, a repeated or lost id would leave the set smaller than
  // 8000; a payload cut short would fail to parse.
  EXPECT_EQ(ids.size(), static_cast<size_t>(kThreads * kPerThread));
}

}  // namespace

}  // namespace core_events_test
