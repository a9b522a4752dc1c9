#pragma once
// The query caches as the system procedures see them: one statistics snapshot and emptying all.
#include <memory>

#include "zazazizid/cache/cache_manager.hpp"
#include "zazazizid/executor/cache_port.hpp"

namespace zazazizid::cache {

class ProcedureCachePort final : public executor::CacheManager {
 public:
  explicit ProcedureCachePort(std::shared_ptr<cache::CacheManager> manager) : manager_(std::move(manager)) {}
  executor::CacheStatsSnapshot get_stats() const override;
  void clear_all() override { manager_->clear_all(); }

 private:
  std::shared_ptr<cache::CacheManager> manager_;
};

}  // namespace zazazizid::cache
