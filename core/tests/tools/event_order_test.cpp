// The workspace tools fire their events after the graph lock is released, in the order of the
// changes, and only for changes that were stored: an event callback reads the graph from another
// thread while it handles each event.
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "tools_support.hpp"

namespace core_tools_test {

namespace {

using namespace tools_test;

std::mutex seen_mutex;
std::vector<std::string> seen;  // "<event name>:<graph readable>"
std::shared_ptr<vinrow::SharedGraph> watched;

// Takes the graph lock on another thread while the event is being delivered: it succeeds only when
// the firing thread holds no lock (bounded, so a fault fails instead of hanging).
extern "C" void read_graph_during_event(const char* name, const char*) {
  auto graph = watched;
  auto read = std::async(std::launch::async, [graph] { return graph->lock().has_value(); });
  const bool readable = read.wait_for(std::chrono::seconds(20)) == std::future_status::ready && read.get();
  std::lock_guard lock(seen_mutex);
  seen.push_back(std::string(name) + (readable ? ":unlocked" : ":locked"));
}

class EventOrder : public GraphFixture {
 protected:
  void SetUp() override {
    GraphFixture::SetUp();
    watched = context_.graph;
    kivo::events::callback::register_callback(read_graph_during_event);
    std::lock_guard lock(seen_mutex);
    seen.clear();
  }
  void TearDown() override {
    GraphFixture::TearDown();
    watched.reset();
  }
  std::vector<std::string> take() {
    std::lock_guard lock(seen_mutex);
    return std::exchange(seen, {});
  }
};

TEST_F(EventOrder, EveryChangingToolFiresAfterTheLockInOrder) {
  const std::string blocks = R"([{\"type\":\"text\",\"content\":\"Approve?\"}])";
  const struct {
    std::string tool, arguments;
    std::vector<std::string> events;
  } cases[] = {
      {"kivo_create", R"({"entity_type": "action", "data": {"id": "a1", "name": "A"}})", {"node_created:unlocked"}},
      {"kivo_create", R"({"entity_type": "concept", "data": {"id": "k1", "name": "K"}})", {"node_created:unlocked"}},
      {"kivo_update", R"({"entity_type": "action", "id": "a1", "data": {"name": "B"}})", {"node_updated:unlocked"}},
      {"kivo_create", R"({"entity_type": "entry", "data": {"entry_type": "note", "title": "T", "content": "C", "about": ["a1"]}})",
       {"entry_created:unlocked"}},
      {"kivo_add_edge", R"({"from_id": "a1", "to_id": "k1", "edge_type": "DYNAMIC", "weight": 3, "data": {"description": "d"}})", {"edge_added:unlocked"}},
      {"kivo_create_move", R"({"id":"m1","title":"T","lede":"L","context":"C","blocks":")" + blocks + R"(","link_to":"a1"})",
       {"move_created:unlocked"}},
      {"kivo_delete_move", R"({"id":"m1"})", {"move_deleted:unlocked"}},
      {"kivo_delete", R"({"entity_type": "concept", "id": "k1"})", {"node_deleted:unlocked"}},
      // Refused changes fire nothing.
      {"kivo_update", R"({"entity_type": "action", "id": "zz", "data": {"name": "B"}})", {}},
      {"kivo_delete_edge", R"({"edge_id": "no-such-edge"})", {}},
      {"kivo_delete_move", R"({"id":"m1"})", {}},
  };
  for (const auto& c : cases) {
    call(c.tool, c.arguments);
    EXPECT_EQ(take(), c.events) << c.tool << " " << c.arguments;
  }
}

TEST_F(EventOrder, AMoveWhoseLinkFailsIsStillAnnouncedAfterTheLock) {
  const std::string blocks = R"([{\"type\":\"text\",\"content\":\"Approve?\"}])";
  auto r = call("kivo_create_move", R"({"id":"m2","title":"T","lede":"L","context":"C","blocks":")" + blocks +
                                        R"(","link_to":"missing-node"})");
  // Created without the link, which the answer's warning names.
  EXPECT_FALSE(is_error(r));
  ASSERT_TRUE(r.structured_content.has_value());
  EXPECT_EQ((*r.structured_content)["warning"], "Move created but linking failed: Not found: Target node 'missing-node' not found");
  EXPECT_EQ(take(), std::vector<std::string>{"move_created:unlocked"});
}

}  // namespace

}  // namespace core_tools_test
