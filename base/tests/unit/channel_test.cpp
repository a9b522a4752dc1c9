/*
 * Exercises the channel and the one-shot across real threads, checking which error each kind of
 * ending reports. Senders and receivers are moved or copied into threads, so their lifetimes
 * decide when a side counts as closed. The short sleeps make one side block first, while the long
 * timeouts bound a hang.
 */
#include "base/channel.hpp"

#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

TEST(Channel, ManyProducersAllValuesInOrderPerProducerThenClosed) {
  auto [tx, rx] = base::make_channel<int>();
  constexpr int kProducers = 4, kEach = 1000;
  std::vector<std::thread> threads;
  for (int p = 0; p < kProducers; ++p) {
    threads.emplace_back([tx = tx, p]() mutable {
      for (int i = 0; i < kEach; ++i) ASSERT_TRUE(tx.try_send(p * kEach + i));
    });
  }
  // If this sender stayed alive, the last recv would end in Timeout instead of Closed.
  tx.reset();  // the producers hold the remaining senders
  std::vector<int> last(kProducers, -1);
  int count = 0;
  for (;;) {
    auto v = rx.recv(10s);
    if (!v) {
      EXPECT_EQ(v.error(), base::RecvError::Closed);
      break;
    }
    // The value encodes its producer: 2005 is item 5 of producer 2. Starting last at -1 lets
    // producer 0's first value, 0, pass the comparison.
    const int p = *v / kEach;
    EXPECT_GT(*v, last[p]);
    last[p] = *v;
    ++count;
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(count, kProducers * kEach);
}

TEST(Channel, TimeoutStopAndClose) {
  auto [tx, rx] = base::make_channel<std::string>();
  auto r = rx.recv(20ms);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), base::RecvError::Timeout);

  std::stop_source stop;
  std::thread t([&] {
    std::this_thread::sleep_for(20ms);
    stop.request_stop();
  });
  // The stop arrives long before the 30 s limit, so the error tells the two causes apart.
  r = rx.recv(30s, stop.get_token());
  t.join();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), base::RecvError::Stopped);

  ASSERT_TRUE(tx.try_send(std::string("queued")));
  tx.close();
  EXPECT_FALSE(tx.try_send(std::string("late")));
  EXPECT_EQ(rx.recv(1s).value(), "queued");  // queued values survive the close
  EXPECT_EQ(rx.recv(1s).error(), base::RecvError::Closed);
}

TEST(Channel, BoundedSendWaitsAndFailsWhenReceiverGone) {
  auto [tx, rx] = base::make_channel<int>(2);
  ASSERT_TRUE(tx.send(1, 1s));
  ASSERT_TRUE(tx.send(2, 1s));
  auto full = tx.send(3, 20ms);
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error(), base::SendError::Timeout);

  // Keeps the receiver alive until the third send has returned; otherwise that send could find the
  // channel closed.
  std::stop_source third_sent;
  std::thread reader([rx = std::move(rx), tok = third_sent.get_token()]() mutable {
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(rx.recv(1s).value(), 1);
    while (!tok.stop_requested()) std::this_thread::sleep_for(1ms);
    // rx is dropped here: the blocked sender below must fail, not hang.
  });
  auto third = tx.send(3, 5s);  // room freed by the reader
  third_sent.request_stop();
  // The queue holds 2 and 3 again, so this send has no room and ends when the reader drops rx.
  auto gone = tx.send(4, 30s);
  reader.join();
  EXPECT_TRUE(third);
  // Fatal assertions wait until after the join, since returning early with a joinable thread would
  // terminate the process.
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), base::SendError::Closed);
  EXPECT_FALSE(tx.is_open());
}

TEST(OneShot, ValueOrClosedWhenSenderDropped) {
  auto [tx, rx] = base::make_oneshot<int>();
  std::thread t([tx = std::move(tx)]() mutable { EXPECT_TRUE(tx.send(42)); });
  EXPECT_EQ(rx.recv(5s).value(), 42);
  t.join();
  // The single value is already taken, so a second recv reports Closed.
  EXPECT_EQ(rx.recv(1s).error(), base::RecvError::Closed);

  auto [tx2, rx2] = base::make_oneshot<int>();
  { auto dropped = std::move(tx2); }
  EXPECT_EQ(rx2.recv(5s).error(), base::RecvError::Closed);
}
