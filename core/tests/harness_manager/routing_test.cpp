// Routing of incoming harness messages to thread channels, without sockets.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/harness_manager/connection.hpp"

namespace core_harness_manager_test {

namespace {

using kivo::harness_manager::Json;
using kivo::harness_manager::ThreadReceiver;
using kivo::harness_manager::ThreadTable;

// The cases fix which place wins when several could name the thread: params.context.threadId "a"
// beats params.threadId "b", and run_id "r2" beats a top-level id. A value that is not a string is
// passed over, so threadId 5 gives way to thread_id "s", and a message holding nothing but the
// numeric id 7 has no thread id.
TEST(ExtractThreadId, FirstStringInPointerOrder) {
  struct Case {
    const char* message;
    std::optional<std::string> expected;
  } cases[] = {
      {R"({"params":{"context":{"threadId":"a"},"threadId":"b"}})", "a"},
      {R"({"params":{"threadId":5,"thread_id":"s"}})", "s"},
      {R"({"method":"thread/started","params":{"thread":{"id":"t9"}}})", "t9"},
      {R"({"id":3,"result":{"thread":{"id":"t1"}}})", "t1"},
      {R"({"type":"res","ok":true,"payload":{"runId":"r1"}})", "r1"},
      {R"({"run_id":"r2","id":"x"})", "r2"},
      {R"({"id":"only"})", "only"},
      {R"({"id":7})", std::nullopt},
      {R"([1,2])", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(kivo::harness_manager::extract_thread_id(Json::parse(c.message)), c.expected) << c.message;
}

// Holds both ends of each channel, because a delivery can only be seen from the receiving side.
// The receivers have to stay alive as long as their keys should count as reachable.
struct Table {
  ThreadTable table;
  std::map<std::string, ThreadReceiver> receivers;
  // Registers both ends under one key; adding the same key again replaces both.
  void add(const std::string& key) {
    auto [tx, rx] = base::make_channel<Json>();
    table.senders[key] = std::move(tx);
    receivers[key] = std::move(rx);
  }
  // The key whose receiver got the message, or "" when none did.
  std::string route(const char* text) {
    // The return value is dropped here, since the receivers show where the message went.
    kivo::harness_manager::route_message(table, "h", Json::parse(text));
    for (auto& [k, rx] : receivers)
      if (rx.try_recv()) return k;
    return "";
  }
};

// A numeric id and a string id both lead to a pending key: id 2 with a thread result reaches
// "pending-thread-2", and id "b" reaches "pending-thread-b". Id 9 matches no key, so the message
// falls back to the one pending thread key there is.
TEST(RouteMessage, ThreadAndRunStartsReachTheirPendingKeys) {
  struct Case {
    std::vector<std::string> keys;
    const char* message;
    std::string expected;
  } cases[] = {
      // The answer names its request: its own pending key, even among several.
      {{"pending-thread-1", "pending-thread-2"}, R"({"id":2,"result":{"thread":{"id":"t"}}})", "pending-thread-2"},
      {{"pending-thread-a", "pending-thread-b"}, R"({"id":"b","result":{"threadId":"t"}})", "pending-thread-b"},
      {{"pending-run-req-1", "pending-run-req-2"}, R"({"type":"res","id":"req-1","ok":true,"payload":{"runId":"r"}})", "pending-run-req-1"},
      // A run request whose id is its pending key itself.
      {{"pending-run-3", "pending-run-4"}, R"({"type":"res","id":"pending-run-4","ok":true,"payload":{"runId":"r"}})", "pending-run-4"},
      // A registered thread id wins over any pending key.
      {{"pending-thread-1", "t"}, R"({"id":1,"result":{"thread":{"id":"t"}}})", "t"},
      // Without a matching request id: only an unambiguous pending key.
      {{"pending-thread-x"}, R"({"method":"thread/started","params":{"thread":{"id":"t"}}})", "pending-thread-x"},
      {{"pending-thread-x", "pending-thread-y"}, R"({"method":"thread/started","params":{"thread":{"id":"t"}}})", ""},
      {{"pending-thread-x"}, R"({"id":9,"result":{"thread":{"id":"t"}}})", "pending-thread-x"},
      // Thread starts never go to run keys, failed or odd run answers to no pending key.
      {{"pending-run-1"}, R"({"method":"thread/started","params":{"thread":{"id":"t"}}})", ""},
      {{"pending-run-1"}, R"({"type":"res","id":"1","ok":false,"payload":{"runId":"r"}})", ""},
      {{"pending-run-1"}, R"({"type":"res","id":"1","ok":"true","payload":{"runId":"r"}})", ""},
      {{"pending-thread-1"}, R"({"id":1,"result":{}})", ""},
      {{"t"}, R"({"method":"item/completed","params":{"threadId":"t"}})", "t"},
      {{"t"}, R"({"method":"item/completed","params":{"threadId":"u"}})", ""},
  };
  for (const auto& c : cases) {
    // A fresh table for each case, since a key left over from an earlier one would turn a lone
    // pending key into an ambiguous choice.
    Table t;
    for (const auto& k : c.keys) t.add(k);
    EXPECT_EQ(t.route(c.message), c.expected) << c.message;
  }
}

TEST(RouteMessage, AGoneReceiverLosesItsEntryAndANewOneWorks) {
  Table t;
  t.add("t");
  // Only the receiving end goes; the sender stays in the table, so the next message still finds
  // the key and fails on delivery. That failed delivery is what removes the entry.
  t.receivers.erase("t");
  EXPECT_FALSE(kivo::harness_manager::route_message(t.table, "h", Json::parse(R"({"threadId":"t"})")));
  EXPECT_TRUE(t.table.senders.empty());
  t.add("t");
  EXPECT_EQ(t.route(R"({"threadId":"t","n":2})"), "t");
}

// Outer whitespace goes first, then the word in the two spellings "Bearer" and "bearer" with
// exactly one space, so a second space stays in the token. The word alone is kept as a token.
TEST(NormalizeToken, TrimsAndStripsTheBearerWord) {
  struct Case {
    const char* in;
    std::optional<std::string> out;
  } cases[] = {
      {"  abc  ", "abc"},  {"Bearer abc", "abc"}, {"bearer abc", "abc"}, {"BEARER abc", "BEARER abc"},
      {"Bearer  abc", " abc"}, {"Bearer", "Bearer"}, {" \t\n", std::nullopt}, {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(kivo::harness_manager::normalize_token(c.in), c.out) << c.in;
}

TEST(Status, JsonKeysInOrderWithNullForNoMessage) {
  using kivo::harness_manager::HarnessStatus;
  HarnessStatus a{"h1", "Näme \"q\"", "websocket", "idle", std::nullopt};
  HarnessStatus b{"h2", "B", "gateway-api", "error", "Harness h2 missing websocket port"};
  // Compared as text, so key order counts and the quote in the name must come out escaped while
  // "ä" stays as it is.
  EXPECT_EQ(kivo::harness_manager::status_json(a),
            R"({"harness_id":"h1","harness_name":"Näme \"q\"","transport_type":"websocket","state":"idle","error_message":null})");
  EXPECT_EQ(kivo::harness_manager::statuses_json({b}),
            R"([{"harness_id":"h2","harness_name":"B","transport_type":"gateway-api","state":"error","error_message":"Harness h2 missing websocket port"}])");
  EXPECT_EQ(kivo::harness_manager::statuses_json({}), "[]");
  // Both ways of writing a status must agree, so the value has to keep its insertion order: an
  // object that sorts its keys would put error_message first.
  EXPECT_EQ(kivo::harness_manager::status_value(a).dump(), kivo::harness_manager::status_json(a));
}

}  // namespace

}  // namespace core_harness_manager_test
