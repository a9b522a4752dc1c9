// The WebSocket client's shared I/O thread, seen from clients that come and go.
#include <gtest/gtest.h>

#include <future>
#include <memory>

#include "../../src/harness_manager/ws_client.hpp"
#include "testing/fake_ws_server.hpp"

namespace core_harness_manager_test {

namespace {

using namespace std::chrono_literals;
using kivo::harness_manager::ws::Client;
using kivo::harness_manager::ws::Frame;

// A reader that drops its client when the peer goes, the way a lost harness connection ends: the
// last client then goes away on the I/O thread, inside one of its own handlers, and the thread's
// context has to outlive that handler. Each round starts the thread afresh (no client is left), and
// each must connect and end like the first.
TEST(WsClient, TheLastClientMayEndInsideItsOwnHandler) {
  testing_support::FakeWsServer server([](testing_support::FakeWsPeer& p) { p.drop(); });
  for (int round = 0; round < 100; ++round) {
    auto connected = Client::connect("127.0.0.1", std::to_string(server.port()), 5s);
    ASSERT_TRUE(connected) << "round " << round << ": " << connected.error();
    auto holder = std::make_shared<std::shared_ptr<Client>>(std::move(*connected));
    std::promise<Frame::Kind> ended;
    auto end = ended.get_future();
    (*holder)->start_reading([holder, &ended](Frame&& f) {
      if (f.kind == Frame::Kind::Text || f.kind == Frame::Kind::Binary) return;
      holder->reset();
      ended.set_value(f.kind);
    });
    holder.reset();
    ASSERT_EQ(end.wait_for(5s), std::future_status::ready) << "round " << round;
    EXPECT_NE(end.get(), Frame::Kind::Close) << "round " << round;
  }
}

}  // namespace

}  // namespace core_harness_manager_test
