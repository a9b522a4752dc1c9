#pragma once
// The memory a statement may hold in result rows. Copies of a budget share its counters, so every
// operator of one statement draws on the same allowance.
#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "zazazizid/executor/error.hpp"
#include "zazazizid/executor/result.hpp"

namespace zazazizid::executor {

struct MemoryBudget {
  // What one statement may hold unless configured otherwise.
  static constexpr uint64_t kDefaultLimit = uint64_t{1} << 30;

  uint64_t limit = kDefaultLimit;
  std::shared_ptr<std::atomic<uint64_t>> allocated = std::make_shared<std::atomic<uint64_t>>(0);
  std::shared_ptr<std::atomic<uint64_t>> peak = std::make_shared<std::atomic<uint64_t>>(0);

  MemoryBudget() = default;
  explicit MemoryBudget(uint64_t limit_bytes) : limit(limit_bytes) {}

  // Takes `bytes` from the allowance; beyond the limit nothing is taken and the error is
  // MemoryLimitExceeded with the total that was asked for and the limit.
  std::expected<void, ExecutionError> reserve(uint64_t bytes) const;
  void release(uint64_t bytes) const;
  std::string debug() const;
};

// An estimate of the bytes a value or a row holds (fixed sizes plus text and element lengths).
uint64_t estimate_bytes(const Value& v);
uint64_t estimate_bytes(const Row& r);

}  // namespace zazazizid::executor
