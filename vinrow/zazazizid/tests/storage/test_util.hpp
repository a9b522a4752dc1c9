/*
 * Builds the hex text that the encoding tests compare with, lists a graph's ids in its own order,
 * turns timestamps into instants, and wraps a storage driver so that a test can change part of its
 * behaviour. The text helpers build on one another: a string becomes its length as eight
 * little-endian bytes and then its own bytes, all put through the same hex conversion. The driver
 * wrapper keeps no state but the shared pointer to the driver it wraps.
 */
#pragma once
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/time.hpp"
#include "zazazizid/storage/graph_cache.hpp"
#include "zazazizid/storage/persistent/driver.hpp"
#include "zazazizid/storage/value.hpp"

namespace zz_test {

// Lower-case hex without separators.
inline std::string hex(std::string_view b) {
  static constexpr char d[] = "0123456789abcdef";
  std::string out;
  // Read as unsigned, a byte of 0x80 or more shifts down to 8..15; a signed char could give a
  // negative index into the digits.
  for (unsigned char c : b) {
    out.push_back(d[c >> 4]);
    out.push_back(d[c & 15]);
  }
  return out;
}

// A little-endian u64 in hex, as lengths and counts are written.
inline std::string u64(uint64_t v) {
  std::string b;
  // Low byte first whatever the machine's own order: 300 is 0x12c and comes out as
  // "2c01000000000000".
  for (int i = 0; i < 8; ++i) b.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  return hex(b);
}

// The length counts bytes, not characters: "abc" gives "0300000000000000616263".
inline std::string text(std::string_view s) { return u64(s.size()) + hex(s); }

// The ids of a graph's nodes, or edges, in the graph's order.
inline std::vector<std::string> node_order(const zazazizid::GraphCache& g) {
  std::vector<std::string> out;
  for (const auto& [id, n] : g.nodes()) out.emplace_back(id);
  return out;
}

inline std::vector<std::string> edge_order(const zazazizid::GraphCache& g) {
  std::vector<std::string> out;
  for (const auto& [id, e] : g.edges()) out.emplace_back(id);
  return out;
}

// The text must be a valid timestamp, as the parse result is used without a check. An offset in it
// moves the instant: 16:30+02:00 is the same as 14:30Z.
inline zazazizid::Instant at(std::string_view rfc3339) {
  auto p = base::parse_rfc3339(rfc3339);
  return zazazizid::Instant(p->instant.time_since_epoch());
}

// A driver that hands every call to the one it wraps: a test's driver derives from it and changes
// the calls it needs to.
class ForwardingDriver : public zazazizid::storage::persistent::StorageDriver {
 public:
  using StorageDriver = zazazizid::storage::persistent::StorageDriver;
  using StorageTree = zazazizid::storage::persistent::StorageTree;
  using TreeIterator = zazazizid::storage::persistent::TreeIterator;
  using WriteTransaction = zazazizid::storage::persistent::WriteTransaction;
  template <class T>
  using DriverResult = zazazizid::storage::persistent::DriverResult<T>;

  // `inner` must not be null: every call goes through it without a check.
  explicit ForwardingDriver(std::shared_ptr<StorageDriver> inner) : inner_(std::move(inner)) {}
  DriverResult<std::unique_ptr<StorageTree>> open_tree(std::string_view n) override { return inner_->open_tree(n); }
  DriverResult<std::vector<std::string>> list_trees() override { return inner_->list_trees(); }
  DriverResult<void> flush() override { return inner_->flush(); }
  zazazizid::storage::persistent::StorageType storage_type() const override { return inner_->storage_type(); }
  DriverResult<std::unique_ptr<StorageTree>> open_index_tree(std::string_view n, zazazizid::storage::persistent::IndexTreeOptions o) override {
    return inner_->open_index_tree(n, o);
  }
  DriverResult<std::vector<std::string>> list_indexes() override { return inner_->list_indexes(); }
  DriverResult<void> drop_index(std::string_view n) override { return inner_->drop_index(n); }
  std::optional<zazazizid::storage::persistent::TreeStats> tree_stats(std::string_view n) override { return inner_->tree_stats(n); }
  DriverResult<void> shutdown() override { return inner_->shutdown(); }
  // The transaction is the inner driver's own, so its writes do not pass through a derived
  // driver's other overrides; a test that must see them overrides this too.
  DriverResult<std::unique_ptr<WriteTransaction>> begin_write(const std::vector<std::string>& t) override { return inner_->begin_write(t); }
  DriverResult<std::vector<std::unique_ptr<TreeIterator>>> iter_together(std::span<StorageTree* const> t) override { return inner_->iter_together(t); }
  uint64_t commit_mark() const override { return inner_->commit_mark(); }

 protected:
  std::shared_ptr<StorageDriver> inner_;
};

}  // namespace zz_test
