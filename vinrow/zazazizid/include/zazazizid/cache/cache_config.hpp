#pragma once
// What the query caches share: their configuration (levels, presets, validation, debug text), the
// bookkeeping every cached entry carries, the two small interfaces of keys and values, and the
// monotonic clock they read (tests pass their own).
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zazazizid::cache {

using TimePoint = std::chrono::steady_clock::time_point;
using Duration = std::chrono::nanoseconds;
using Clock = std::function<TimePoint()>;

// The steady clock of the process.
Clock system_clock();

// Whole milliseconds of a duration, rounded down; a negative duration counts as zero.
inline uint64_t whole_millis(Duration d) { return d.count() <= 0 ? 0 : static_cast<uint64_t>(d.count()) / 1'000'000; }

enum class EvictionPolicy : uint8_t { LRU, LFU, FIFO, Random, TTL, Size, ARC };
enum class CachePolicy : uint8_t { WriteThrough, WriteBack, WriteAround, ReadThrough };
std::string_view eviction_policy_name(EvictionPolicy p);
std::string_view cache_policy_name(CachePolicy p);

// The configuration form of the invalidation strategy; the cache manager derives the running one.
struct InvalidationStrategy {
  enum class Kind : uint8_t { Manual, TTL, TagBased, Versioned, Hybrid };
  Kind kind = Kind::Manual;
  // Set only for Hybrid; copies are deep.
  std::unique_ptr<InvalidationStrategy> primary;
  std::unique_ptr<InvalidationStrategy> fallback;

  InvalidationStrategy() = default;
  explicit InvalidationStrategy(Kind k) : kind(k) {}
  static InvalidationStrategy hybrid(InvalidationStrategy primary, InvalidationStrategy fallback);
  InvalidationStrategy(const InvalidationStrategy& o);
  InvalidationStrategy& operator=(const InvalidationStrategy& o);
  InvalidationStrategy(InvalidationStrategy&&) noexcept = default;
  InvalidationStrategy& operator=(InvalidationStrategy&&) noexcept = default;
  std::string debug() const;
};

struct LevelConfig {
  uint64_t max_entries = 0;
  uint64_t max_memory_bytes = 0;
  std::optional<Duration> default_ttl;
  CachePolicy policy = CachePolicy::ReadThrough;
  std::string debug() const;
};

struct CacheConfig {
  bool enabled = true;
  uint64_t max_memory_bytes = 536'870'912;
  LevelConfig l1_config{1'000, 67'108'864, std::chrono::seconds(300), CachePolicy::ReadThrough};
  LevelConfig l2_config{5'000, 268'435'456, std::chrono::seconds(1'800), CachePolicy::ReadThrough};
  LevelConfig l3_config{20'000, 201'326'592, std::chrono::seconds(3'600), CachePolicy::WriteBack};
  EvictionPolicy eviction_policy = EvictionPolicy::ARC;
  Duration stats_interval = std::chrono::seconds(60);
  bool compression_enabled = true;
  InvalidationStrategy invalidation_strategy = InvalidationStrategy::hybrid(
      InvalidationStrategy(InvalidationStrategy::Kind::TagBased), InvalidationStrategy(InvalidationStrategy::Kind::TTL));

  static CacheConfig defaults() { return CacheConfig{}; }
  static CacheConfig read_optimized();
  static CacheConfig write_optimized();
  static CacheConfig memory_constrained();
  // The first broken rule as its message; a disabled configuration always passes.
  std::expected<void, std::string> validate() const;
  // Type name, then each field with its value, nested levels alike.
  std::string debug() const;
};

enum class CacheLevel : uint8_t { L1 = 0, L2 = 1 };

struct CacheEntryMetadata {
  std::vector<std::string> tags;
  TimePoint created_at;
  TimePoint last_accessed;
  std::optional<Duration> ttl;  // counted from created_at; absent never expires
  uint64_t size_bytes = 0;
  uint32_t access_count = 0;
  CacheLevel level = CacheLevel::L1;

  static CacheEntryMetadata make(uint64_t size_bytes, CacheLevel level, TimePoint now) {
    CacheEntryMetadata m;
    m.created_at = m.last_accessed = now;
    m.size_bytes = size_bytes;
    m.level = level;
    return m;
  }
  CacheEntryMetadata with_tags(std::vector<std::string> t) && {
    tags = std::move(t);
    return std::move(*this);
  }
  // Expired only when strictly older than the lifetime; access does not renew it.
  bool is_expired(TimePoint now) const { return ttl && (now - created_at) > *ttl; }
  void update_access(TimePoint now) {
    last_accessed = now;
    ++access_count;  // wraps
  }
};

class CacheKey {
 public:
  virtual ~CacheKey() = default;
  virtual std::string cache_key() const = 0;
  virtual std::vector<std::string> tags() const = 0;
};

class CacheValue {
 public:
  virtual ~CacheValue() = default;
  virtual uint64_t size_bytes() const = 0;
  virtual bool is_valid(TimePoint now) const = 0;
};

}  // namespace zazazizid::cache
