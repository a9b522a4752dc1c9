// Many short-lived clients of one engine at once: no disconnect ever gets stuck, and clients that
// take over the sockets of earlier ones see only their own answers.
#include <atomic>
#include <gtest/gtest.h>
#include <thread>

#include "fake_engine.hpp"

namespace {

using namespace std::chrono_literals;
using engine_test::FakeEngine;

TEST(IpcCycles, ThousandConnectStreamCloseCyclesFromSixteenThreads) {
  FakeEngine engine({{"mode", "tokens"}, {"tokens", 3}, {"heartbeat_ms", 50}});
  auto first = engine.connect();  // waits until the engine listens
  first->disconnect();
  const auto start = std::chrono::steady_clock::now();
  std::atomic<int> done{0}, failed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 16; ++t) {
    threads.emplace_back([&, t] {
      for (int i = t; i < 1000; i += 16) {
        // A first heartbeat shows the engine's publisher knows this subscriber.
        auto [tx, rx] = base::make_channel<int>();
        auto client = ambrel::ipc::IPCClient::with_event_callback(
            [tx = tx](const std::string& name, const nlohmann::json&) mutable {
              if (name == "telemetry") tx.try_send(1);
            },
            ambrel::ipc::IpcOptions{std::chrono::milliseconds(5000), std::chrono::milliseconds(5000)});
        tx.reset();
        if (!client->connect() || !rx.recv(5s)) {
          ++failed;
          continue;
        }
        auto sent = client->send_batch_request(client->next_request_id(), "m", "/m", {engine_test::prompt("hi")});
        if (!sent) {
          ++failed;
          continue;
        }
        bool final_seen = false, foreign = false;
        for (;;) {
          auto d = sent->second.recv(10s);
          if (!d) break;
          final_seen = final_seen || d->is_final_delta;
          foreign = foreign || d->error.has_value();
        }
        if (!final_seen || foreign) ++failed;
        client->disconnect();
        ++done;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(done.load(), 1000);
  EXPECT_EQ(failed.load(), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 60s);
}

}  // namespace
