#pragma once

#include <QCoreApplication>
#include <QEventLoop>
#include <atomic>
#include <thread>
#include <vector>

namespace kivo::bench {

// Events per measured batch.
constexpr int kBatch = 4000;

// Fires kBatch events split over `threads` threads and runs the GUI thread's queue until the
// receiver has counted them all.
template <class Fire>
void run_batch(int threads, std::atomic<int>& received, Fire fire) {
  received = 0;
  std::vector<std::thread> firing;
  for (int t = 0; t < threads; ++t)
    firing.emplace_back([&] {
      for (int i = 0; i < kBatch / threads; ++i) fire();
    });
  while (received.load() < kBatch) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
  for (auto& t : firing) t.join();
}

}  // namespace kivo::bench
