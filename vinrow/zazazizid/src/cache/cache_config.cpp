/*
 * Builds, checks and prints the settings that a cache manager starts from. Each preset begins with
 * a default CacheConfig and changes only some fields, so the rest follow the defaults. A strategy
 * owns its children, and copying it copies the whole tree. The debug texts nest, with CacheConfig
 * calling its levels and its strategy in turn, while validate judges the finished object without
 * changing it.
 */
#include "zazazizid/cache/cache_config.hpp"

#include <fmt/core.h>

namespace zazazizid::cache {

Clock system_clock() {
  return [] { return std::chrono::steady_clock::now(); };
}

std::string_view eviction_policy_name(EvictionPolicy p) {
  // Indexed by the enumerator's value, so the names must stand in the enum's order; a value past
  // the last name would read outside the array.
  static constexpr std::string_view names[] = {"LRU", "LFU", "FIFO", "Random", "TTL", "Size", "ARC"};
  return names[static_cast<size_t>(p)];
}

std::string_view cache_policy_name(CachePolicy p) {
  static constexpr std::string_view names[] = {"WriteThrough", "WriteBack", "WriteAround", "ReadThrough"};
  return names[static_cast<size_t>(p)];
}

InvalidationStrategy InvalidationStrategy::hybrid(InvalidationStrategy primary, InvalidationStrategy fallback) {
  InvalidationStrategy s(Kind::Hybrid);
  s.primary = std::make_unique<InvalidationStrategy>(std::move(primary));
  s.fallback = std::make_unique<InvalidationStrategy>(std::move(fallback));
  return s;
}

// A unique_ptr cannot be copied, so each child is cloned through this same constructor, down to
// the leaves; a missing child stays null.
InvalidationStrategy::InvalidationStrategy(const InvalidationStrategy& o)
    : kind(o.kind),
      primary(o.primary ? std::make_unique<InvalidationStrategy>(*o.primary) : nullptr),
      fallback(o.fallback ? std::make_unique<InvalidationStrategy>(*o.fallback) : nullptr) {}

InvalidationStrategy& InvalidationStrategy::operator=(const InvalidationStrategy& o) {
  // The copy is complete before anything here is replaced, so assigning a strategy from its own
  // child, as in s = *s.primary, does not read a freed node. The temporary picks the move
  // assignment; without one this line would call itself forever.
  if (this != &o) *this = InvalidationStrategy(o);
  return *this;
}

std::string InvalidationStrategy::debug() const {
  switch (kind) {
    case Kind::Manual: return "Manual";
    case Kind::TTL: return "TTL";
    case Kind::TagBased: return "TagBased";
    case Kind::Versioned: return "Versioned";
    case Kind::Hybrid: break;
  }
  return fmt::format("Hybrid {{ primary: {}, fallback: {} }}", primary ? primary->debug() : "Manual",
                     fallback ? fallback->debug() : "Manual");
}

namespace {

// Seconds followed by "s"; a fraction only when the duration is not whole seconds.
std::string seconds_text(Duration d) {
  const int64_t ns = d.count();
  if (ns % 1'000'000'000 == 0) return fmt::format("{}s", ns / 1'000'000'000);
  // The fraction is padded to nine digits before trailing zeros go: 1'050'000'000 ns gives
  // 1.050000000 and then 1.05s, where an unpadded 50000000 would end up as 1.5s.
  std::string t = fmt::format("{}.{:09}", ns / 1'000'000'000, (ns < 0 ? -ns : ns) % 1'000'000'000);
  while (t.back() == '0') t.pop_back();
  return t + "s";
}

}  // namespace

std::string LevelConfig::debug() const {
  return fmt::format("LevelConfig {{ max_entries: {}, max_memory_bytes: {}, default_ttl: {}, policy: {} }}", max_entries,
                     max_memory_bytes, default_ttl ? "Some(" + seconds_text(*default_ttl) + ")" : std::string("None"),
                     cache_policy_name(policy));
}

std::string CacheConfig::debug() const {
  return fmt::format(
      "CacheConfig {{ enabled: {}, max_memory_bytes: {}, l1_config: {}, l2_config: {}, l3_config: {}, eviction_policy: {}, "
      "stats_interval: {}, compression_enabled: {}, invalidation_strategy: {} }}",
      enabled, max_memory_bytes, l1_config.debug(), l2_config.debug(), l3_config.debug(), eviction_policy_name(eviction_policy),
      seconds_text(stats_interval), compression_enabled, invalidation_strategy.debug());
}

CacheConfig CacheConfig::read_optimized() {
  CacheConfig c;
  c.l1_config.max_entries = 2'000;
  c.l2_config.max_entries = 10'000;
  c.l1_config.default_ttl = std::chrono::seconds(600);
  c.l2_config.default_ttl = std::chrono::seconds(3'600);
  return c;
}

CacheConfig CacheConfig::write_optimized() {
  CacheConfig c;
  c.l1_config.policy = c.l2_config.policy = CachePolicy::WriteBack;
  c.eviction_policy = EvictionPolicy::LRU;
  c.invalidation_strategy = InvalidationStrategy(InvalidationStrategy::Kind::TagBased);
  return c;
}

CacheConfig CacheConfig::memory_constrained() {
  CacheConfig c;
  // The three level budgets below add up to exactly this total (33'554'432 + 67'108'864 +
  // 33'554'432), so raising one of them alone makes validate fail.
  c.max_memory_bytes = 134'217'728;
  c.l1_config.max_entries = 500;
  c.l1_config.max_memory_bytes = 33'554'432;
  c.l2_config.max_entries = 2'000;
  c.l2_config.max_memory_bytes = 67'108'864;
  c.l3_config.max_entries = 5'000;
  c.l3_config.max_memory_bytes = 33'554'432;
  c.compression_enabled = true;
  return c;
}

std::expected<void, std::string> CacheConfig::validate() const {
  // A disabled configuration passes unchecked, even with zero entries or budgets that do not fit.
  if (!enabled) return {};
  // Saturating: budgets whose sum does not fit in 64 bits must not wrap around into a pass.
  uint64_t sum = 0;
  for (uint64_t b : {l1_config.max_memory_bytes, l2_config.max_memory_bytes, l3_config.max_memory_bytes})
    sum = __builtin_add_overflow(sum, b, &sum) ? UINT64_MAX : sum;
  // A sum equal to the maximum still passes.
  if (sum > max_memory_bytes)
    return std::unexpected(fmt::format("Sum of level memory limits ({} bytes) exceeds max memory ({} bytes)", sum, max_memory_bytes));
  if (l1_config.max_entries == 0 || l2_config.max_entries == 0 || l3_config.max_entries == 0)
    return std::unexpected(std::string("Cache levels must have max_entries > 0"));
  return {};
}

}  // namespace zazazizid::cache
