// Splitting a frame's work over the backend's pool: the caller runs one part itself and waits for
// the rest, so a pool that refuses work (at shutdown) only makes it slower.
#pragma once

#include <algorithm>
#include <cstdint>
#include <exception>
#include <functional>
#include <latch>
#include <mutex>
#include <thread>

#include "base/blocking_pool.hpp"

namespace skiv::lifemap::gpu::detail {

// Threads a frame's work is spread over, the caller included: one per core. A frame's bands of
// both passes and its blur blocks outnumber the cores of a desktop machine; past 64 they would not.
inline std::uint32_t worker_count() {
  static const std::uint32_t n = std::clamp<std::uint32_t>(std::thread::hardware_concurrency(), 1, 64);
  return n;
}

// Runs fn(p) for p in [0, parts), p > 0 on the pool, waiting for all of them. A part that throws
// still counts as done (the others hold references to this frame), and the first exception is
// rethrown to the caller once every part has ended.
inline void parallel_parts(base::BlockingPool* pool, std::uint32_t parts, const std::function<void(std::uint32_t)>& fn) {
  if (!pool || parts <= 1) {
    for (std::uint32_t p = 0; p < parts; ++p) fn(p);
    return;
  }
  std::latch done(parts - 1);
  std::mutex error_mu;
  std::exception_ptr error;
  auto run = [&](std::uint32_t p) noexcept {
    try {
      fn(p);
    } catch (...) {
      std::lock_guard g(error_mu);
      if (!error) error = std::current_exception();
    }
  };
  for (std::uint32_t p = 1; p < parts; ++p) {
    if (!pool->submit([&run, &done, p] {
          run(p);
          done.count_down();
        })) {
      run(p);
      done.count_down();
    }
  }
  run(0);
  done.wait();
  if (error) std::rethrow_exception(error);
}

// Runs fn(begin, end) over [0, n) in chunks on the pool, waiting for all of them.
inline void parallel_rows(base::BlockingPool* pool, std::uint32_t n, const std::function<void(std::uint32_t, std::uint32_t)>& fn) {
  const std::uint32_t parts = pool ? std::min<std::uint32_t>(n / 32 + 1, worker_count()) : 1;
  const std::uint32_t step = (n + parts - 1) / parts;
  parallel_parts(pool, parts, [&](std::uint32_t p) {
    const std::uint32_t b = std::min(n, p * step), e = std::min(n, b + step);
    if (b < e) fn(b, e);
  });
}

}  // namespace skiv::lifemap::gpu::detail
