/*
 * Keeps subquery results in memory so that a repeated subquery with the same outer variables and
 * versions can be answered without running it again. A key is built from the subquery's text and
 * looked up with get; after a miss the caller runs the subquery and hands the result to insert,
 * which evicts low-scoring entries once a limit is reached. Keys are hashed by hash_value and
 * compared by values_equal, and the two must stay in agreement. One mutex guards the entry map,
 * two side indexes, the memory total and the counters.
 */
#include "zazazizid/cache/subquery_cache.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <fmt/core.h>

#include "hashing.hpp"

namespace zazazizid::cache {

using detail::feed_text;
using detail::feed_u64;

// The enum value is the array index, so the names must stand in the enum's order. They end up in
// cache_key and tags, so renaming one changes those strings too.
std::string_view subquery_type_name(SubqueryType t) {
  static constexpr std::string_view names[] = {"Exists", "NotExists", "In", "NotIn", "Scalar", "Correlated"};
  return names[static_cast<size_t>(t)];
}

namespace {

// Lets a value's own hashing (time windows) write into SipHash.
class SipSink final : public HashSink {
 public:
  // Holds a reference, so the hasher must outlive the sink.
  explicit SipSink(base::SipHash13& h) : h_(h) {}
  // Appends the raw bytes with no length in front; whatever framing is needed must come from the
  // value that writes.
  void write(const void* data, size_t n) override { h_.update(std::string_view(static_cast<const char*>(data), n)); }

 private:
  base::SipHash13& h_;
};

// Feeds whole seconds and then a nanosecond part that is kept within 0 to 999,999,999, also for
// instants before the epoch.
void feed_instant(base::SipHash13& h, Instant t) {
  const int64_t ns = t.time_since_epoch().count();
  int64_t secs = ns / 1'000'000'000;
  int64_t nanos = ns % 1'000'000'000;
  // Integer division rounds toward zero, so times before the epoch leave a negative remainder. For
  // ns = -1 the split is 0 and -1, which becomes second -1 and 999,999,999 nanoseconds.
  if (nanos < 0) {
    --secs;
    nanos += 1'000'000'000;
  }
  feed_u64(h, static_cast<uint64_t>(secs));
  const auto n32 = static_cast<uint32_t>(nanos);
  // Shifting puts the low byte first whatever the machine's byte order: 0x01020304 is fed as 04 03
  // 02 01.
  char b[4] = {static_cast<char>(n32), static_cast<char>(n32 >> 8), static_cast<char>(n32 >> 16), static_cast<char>(n32 >> 24)};
  h.update(std::string_view(b, 4));
}

void feed_u32(base::SipHash13& h, uint32_t v) {
  char b[4] = {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16), static_cast<char>(v >> 24)};
  h.update(std::string_view(b, 4));
}

// The count goes first so that the end of the map is part of the hash. Maps with equal contents
// must iterate in the same order, here and in properties_equal, which walks two maps side by side.
void feed_properties(base::SipHash13& h, const PropertyMap& props) {
  feed_u64(h, props.size());
  for (const auto& [name, value] : props) {
    feed_text(h, name);
    hash_value(value, h);
  }
}

bool properties_equal(const PropertyMap& a, const PropertyMap& b) {
  if (a.size() != b.size()) return false;
  for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j)
    if (i->first != j->first || !values_equal(i->second, j->second)) return false;
  return true;
}

bool sequences_equal(const std::vector<Value>& a, const std::vector<Value>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (!values_equal(a[i], b[i])) return false;
  return true;
}

}  // namespace

// Feeds a tag byte for the kind and then the content, so that values of different kinds with the
// same content differ. Two values that values_equal calls equal must feed identical bytes here,
// otherwise a stored key could not be found again.
void hash_value(const Value& v, base::SipHash13& h) {
  using K = Value::Kind;
  switch (v.kind()) {
    case K::String: h.update_byte(0); feed_text(h, v.as_string()); return;
    // The bit pattern is hashed, not the numeric value, to match values_equal: 0.0 and -0.0 are
    // therefore different keys.
    case K::Number: h.update_byte(1); feed_u64(h, std::bit_cast<uint64_t>(v.as_number())); return;
    case K::Boolean: h.update_byte(2); h.update_byte(v.as_boolean() ? 1 : 0); return;
    case K::Null: h.update_byte(3); return;
    case K::DateTime: h.update_byte(4); feed_instant(h, v.as_date_time()); return;
    case K::DateTimeWithFixedOffset:
      h.update_byte(5);
      feed_instant(h, v.as_fixed().instant);
      feed_u32(h, static_cast<uint32_t>(v.as_fixed().offset_seconds));
      return;
    case K::DateTimeWithNamedTz:
      h.update_byte(6);
      feed_text(h, v.as_named().zone);
      feed_instant(h, v.as_named().instant);
      return;
    case K::TimeWindow: {
      h.update_byte(7);
      SipSink sink(h);
      v.as_time_window().hash_into(sink);
      return;
    }
    case K::Array:
    case K::List: {
      // Arrays and lists share the code below but not the tag, so an array and a list with the
      // same elements stay distinct.
      h.update_byte(v.kind() == K::Array ? 8 : 11);
      const auto& xs = v.kind() == K::Array ? v.as_array() : v.as_list();
      // The length marks where a nested sequence ends. Without it [[1],[2]] and [[1,2]] would
      // differ by their tags alone.
      feed_u64(h, xs.size());
      for (const Value& x : xs) hash_value(x, h);
      return;
    }
    case K::Vector:
      h.update_byte(9);
      feed_u64(h, v.as_vector().size());
      for (float f : v.as_vector()) feed_u32(h, std::bit_cast<uint32_t>(f));
      return;
    // Hashed through the debug text but compared with the path's own equality, so equal paths have
    // to print the same text.
    case K::Path: h.update_byte(10); feed_text(h, v.debug()); return;
    case K::Node: {
      const Node& n = v.as_node();
      h.update_byte(12);
      feed_text(h, n.id);
      // Labels are fed in stored order, and values_equal compares them in that order as well.
      feed_u64(h, n.labels.size());
      for (const std::string& l : n.labels) feed_text(h, l);
      feed_properties(h, n.properties);
      return;
    }
    case K::Edge: {
      const Edge& e = v.as_edge();
      h.update_byte(13);
      feed_text(h, e.id);
      feed_text(h, e.from_node);
      feed_text(h, e.to_node);
      feed_text(h, e.label);
      feed_properties(h, e.properties);
      return;
    }
    case K::Temporal: h.update_byte(14); feed_text(h, v.debug()); return;
  }
}

// Strict equality for cache keys: same kind, same content, with no conversion between kinds.
// Sequences, properties and temporal values recurse into it.
bool values_equal(const Value& a, const Value& b) {
  using K = Value::Kind;
  // The accessors below are called on both values by a's kind, so the kinds have to match before
  // the switch.
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case K::String: return a.as_string() == b.as_string();
    // Comparing bits lets a NaN match itself. With ordinary floating-point equality a key holding
    // NaN would never equal its stored copy.
    case K::Number: return std::bit_cast<uint64_t>(a.as_number()) == std::bit_cast<uint64_t>(b.as_number());
    case K::Boolean: return a.as_boolean() == b.as_boolean();
    case K::Null: return true;
    case K::DateTime: return a.as_date_time() == b.as_date_time();
    case K::DateTimeWithFixedOffset:
      return a.as_fixed().instant == b.as_fixed().instant && a.as_fixed().offset_seconds == b.as_fixed().offset_seconds;
    case K::DateTimeWithNamedTz: return a.as_named().zone == b.as_named().zone && a.as_named().instant == b.as_named().instant;
    case K::TimeWindow: return a.as_time_window() == b.as_time_window();
    case K::Array: return sequences_equal(a.as_array(), b.as_array());
    case K::List: return sequences_equal(a.as_list(), b.as_list());
    case K::Vector: {
      const auto& x = a.as_vector();
      const auto& y = b.as_vector();
      if (x.size() != y.size()) return false;
      for (size_t i = 0; i < x.size(); ++i)
        if (std::bit_cast<uint32_t>(x[i]) != std::bit_cast<uint32_t>(y[i])) return false;
      return true;
    }
    case K::Path: return a.as_path() == b.as_path();
    case K::Node: {
      const Node& x = a.as_node();
      const Node& y = b.as_node();
      return x.id == y.id && x.labels == y.labels && properties_equal(x.properties, y.properties);
    }
    case K::Edge: {
      const Edge& x = a.as_edge();
      const Edge& y = b.as_edge();
      return x.id == y.id && x.from_node == y.from_node && x.to_node == y.to_node && x.label == y.label &&
             properties_equal(x.properties, y.properties);
    }
    case K::Temporal: {
      const TemporalValue& x = a.as_temporal();
      const TemporalValue& y = b.as_temporal();
      return values_equal(x.value, y.value) && x.valid_from == y.valid_from && x.valid_to == y.valid_to &&
             x.transaction_time == y.transaction_time;
    }
  }
  return false;
}

// Yields text such as "subquery:42:7:3:Exists". Outer variables are not part of it, so it does not
// identify an entry; operator== does.
std::string SubqueryCacheKey::cache_key() const {
  return fmt::format("subquery:{}:{}:{}:{}", subquery_hash, graph_version, schema_version, subquery_type_name(subquery_type));
}

// Four fixed tags plus one for each outer variable, which carries the name but not the value.
// insert stores them in the entry's metadata.
std::vector<std::string> SubqueryCacheKey::tags() const {
  std::vector<std::string> t{fmt::format("graph_version:{}", graph_version), fmt::format("schema_version:{}", schema_version),
                             fmt::format("subquery_type:{}", subquery_type_name(subquery_type)),
                             fmt::format("subquery_hash:{}", subquery_hash)};
  for (const auto& [name, value] : outer_variables) t.push_back("outer_var:" + name);
  return t;
}

// Covers the same fields as operator==, with the outer variables in their stored order. A field
// added to one of the two has to be considered in the other.
uint64_t SubqueryCacheKey::hash_with(uint64_t k0, uint64_t k1) const {
  base::SipHash13 h(k0, k1);
  feed_u64(h, subquery_hash);
  feed_u64(h, graph_version);
  feed_u64(h, schema_version);
  feed_u64(h, static_cast<uint64_t>(subquery_type));
  for (const auto& [name, value] : outer_variables) {
    feed_text(h, name);
    hash_value(value, h);
  }
  return h.finish();
}

// The cheap integer fields and the variable count come first. Equal counts also keep the index
// into b within range in the loop.
bool operator==(const SubqueryCacheKey& a, const SubqueryCacheKey& b) {
  if (a.subquery_hash != b.subquery_hash || a.graph_version != b.graph_version || a.schema_version != b.schema_version ||
      a.subquery_type != b.subquery_type || a.outer_variables.size() != b.outer_variables.size())
    return false;
  // Order matters: (x=1, y=2) and (y=2, x=1) are different keys, so callers need a stable order to
  // get hits.
  for (size_t i = 0; i < a.outer_variables.size(); ++i)
    if (a.outer_variables[i].first != b.outer_variables[i].first || !values_equal(a.outer_variables[i].second, b.outer_variables[i].second))
      return false;
  return true;
}

SubqueryCacheKey create_subquery_cache_key(std::string_view subquery, std::vector<std::pair<std::string, Value>> outer_variables,
                                           uint64_t graph_version, uint64_t schema_version, SubqueryType type) {
  // Hashed without random keys, unlike hash_with's caller-supplied pair, so the same text gives
  // the same subquery_hash on each call. The text is taken as it is; an extra space makes another
  // key.
  base::SipHash13 h;
  feed_text(h, subquery);
  SubqueryCacheKey k;
  k.outer_variables = std::move(outer_variables);
  k.subquery_hash = h.finish();
  k.graph_version = graph_version;
  k.schema_version = schema_version;
  k.subquery_type = type;
  return k;
}

// An estimate, not a measurement: strings add their length, other content counts at a flat rate. A
// list of "ab" and "c" gives 2 * 144 + 3 = 291. Two rows with variables "n" and "age" give 144 +
// 320 + 4 = 468, whatever the rows hold.
uint64_t SubqueryResult::size_bytes() const {
  auto text_len = [](const Value& x) -> uint64_t { return x.kind() == Value::Kind::String ? x.as_string().size() : 0; };
  switch (v.index()) {
    case 0: return 1;
    case 1: {
      const auto& s = std::get<1>(v);
      return 144 + (s ? text_len(*s) : 0);
    }
    case 2: {
      uint64_t n = 0;
      for (const Value& x : std::get<2>(v)) n += 144 + text_len(x);
      return n;
    }
    default: {
      const Rows& r = std::get<3>(v);
      uint64_t n = 144 + 160 * static_cast<uint64_t>(r.rows.size());
      for (const std::string& name : r.variables) n += name.size();
      return n;
    }
  }
}

// For a boolean result the stored flag is the answer and x is not looked at. An empty scalar
// contains nothing. Rows are searched in both their positional and their named values.
bool SubqueryResult::contains_value(const Value& x) const {
  switch (v.index()) {
    case 0: return std::get<0>(v);
    case 1: return std::get<1>(v) && *std::get<1>(v) == x;
    case 2: return std::ranges::any_of(std::get<2>(v), [&](const Value& e) { return e == x; });
    default:
      for (const executor::Row& row : std::get<3>(v).rows) {
        if (std::ranges::any_of(row.positional_values, [&](const Value& e) { return e == x; })) return true;
        for (const auto& [name, e] : row.values)
          if (e == x) return true;
      }
      return false;
  }
}

// Reduces a result to one value: the flag, the scalar, the first list element, or the first
// positional value of the first row. An empty list, no rows or a first row without positional
// values gives nullopt.
std::optional<Value> SubqueryResult::as_scalar() const {
  switch (v.index()) {
    case 0: return Value::boolean(std::get<0>(v));
    case 1: return std::get<1>(v);
    case 2: return std::get<2>(v).empty() ? std::nullopt : std::optional<Value>(std::get<2>(v).front());
    default: {
      const Rows& r = std::get<3>(v);
      if (r.rows.empty() || r.rows.front().positional_values.empty()) return std::nullopt;
      return r.rows.front().positional_values.front();
    }
  }
}

// Random numbers are drawn per constructed hasher, so hash values must not be stored or compared
// across hashers.
SubqueryKeyHash::SubqueryKeyHash() : k0(detail::random_u64()), k1(detail::random_u64()) {}

SubqueryCache::SubqueryCache(uint64_t max_entries, uint64_t max_memory_bytes, Duration default_ttl, Clock clock)
    : max_entries_(max_entries), max_memory_(max_memory_bytes), ttl_(default_ttl), clock_(std::move(clock)) {}

// Exists and NotExists go to the boolean index, Scalar to the scalar index, and the other types
// are not indexed. Callers hold mu_.
void SubqueryCache::update_indices(Index& boolean_index, Index& scalar_index, const SubqueryCacheKey& key, bool add) {
  Index* index = nullptr;
  switch (key.subquery_type) {
    case SubqueryType::Exists:
    case SubqueryType::NotExists: index = &boolean_index; break;
    case SubqueryType::Scalar: index = &scalar_index; break;
    default: return;
  }
  if (add) {
    (*index)[key.subquery_hash].push_back(key);
    return;
  }
  auto it = index->find(key.subquery_hash);
  if (it == index->end()) return;
  // Drops each equal copy of the key; an emptied bucket is then removed so that the index does not
  // collect empty lists.
  std::erase_if(it->second, [&](const SubqueryCacheKey& k) { return k == key; });
  if (it->second.empty()) index->erase(it);
}

// The caller must hold mu_. The indexes are updated first because they need the key, which the
// erase destroys along with the iterator.
void SubqueryCache::remove(Map::iterator it, bool from_indexes) {
  if (from_indexes) update_indices(boolean_index_, scalar_index_, it->first, false);
  const uint64_t size = it->second.entry.size_bytes();
  // Clamped at zero because the total is unsigned and would otherwise wrap to a huge number.
  memory_ = memory_ > size ? memory_ - size : 0;
  map_.erase(it);
}

std::optional<SubqueryResult> SubqueryCache::get(const SubqueryCacheKey& key) {
  // The clock is read before locking, so a caller-supplied clock does not run while the mutex is
  // held.
  const TimePoint now = clock_();
  std::lock_guard g(mu_);
  auto it = map_.find(key);
  if (it == map_.end()) {
    ++stats_.misses;
    return std::nullopt;
  }
  SubqueryCacheEntry& e = it->second.entry;
  if (e.metadata.is_expired(now)) {
    // The indexes keep listing the key until an invalidation or a clearing.
    remove(it, false);
    ++stats_.misses;
    return std::nullopt;
  }
  e.metadata.update_access(now);
  ++e.hit_count;
  e.last_used = now;
  ++stats_.hits;
  stats_.time_saved_ms += whole_millis(e.execution_time);
  // Indexed by the result's variant position, so the order here must follow the variant: boolean,
  // scalar, list, rows.
  uint64_t* per_kind[] = {&stats_.boolean_hits, &stats_.scalar_hits, &stats_.list_hits, &stats_.rows_hits};
  ++*per_kind[e.result.v.index()];
  return e.result;
}

// Builds and measures the entry before taking the lock, makes room if a limit would be passed,
// then stores it. An existing entry under the same key is replaced.
void SubqueryCache::insert(SubqueryCacheKey key, const SubqueryResult& result, Duration execution_time, double cost_weight) {
  const TimePoint now = clock_();
  SubqueryCacheEntry e;
  e.metadata = CacheEntryMetadata::make(0, CacheLevel::L1, now).with_tags(key.tags());
  e.metadata.ttl = ttl_;
  e.execution_time = execution_time;
  e.last_used = now;
  e.result = result;
  e.cost_weight = cost_weight;
  const uint64_t size = e.size_bytes();

  std::lock_guard g(mu_);
  if (memory_ + size > max_memory_ || map_.size() >= max_entries_) {
    // Lowest score first: rarely served, long unused, cheap to recompute. Ties go in insertion
    // order; a score that is not a number (from a weight that is not finite) goes first.
    struct Scored {
      double score;
      uint64_t seq;
      Map::iterator it;
    };
    std::vector<Scored> snapshot;
    snapshot.reserve(map_.size());
    for (auto it = map_.begin(); it != map_.end(); ++it) {
      const SubqueryCacheEntry& x = it->second.entry;
      // Avoids dividing by zero for an entry that was never accessed.
      const double ratio = x.metadata.access_count == 0 ? 0.0 : static_cast<double>(x.hit_count) / x.metadata.access_count;
      const auto idle = std::chrono::duration_cast<std::chrono::seconds>(now - x.last_used).count();
      // With 2 hits in 4 accesses, 3 idle seconds and cost weight 5 the score is 0.5 + 1/4 + 0.5 =
      // 1.25. Negative idle time, from a clock that moved back, counts as zero, so the divisor is
      // at least 1.
      double score = ratio + 1.0 / (static_cast<double>(std::max<int64_t>(idle, 0)) + 1.0) + x.cost_weight / 10.0;
      // A NaN would also break the ordering that std::sort requires of its comparison.
      if (std::isnan(score)) score = -INFINITY;
      snapshot.push_back({score, it->second.seq, it});
    }
    std::sort(snapshot.begin(), snapshot.end(),
              [](const Scored& a, const Scored& b) { return a.score != b.score ? a.score < b.score : a.seq < b.seq; });
    // The snapshot holds map iterators, so erasing one entry must leave the iterators of the
    // others valid. Limits are checked again after each removal to stop as early as possible.
    for (const Scored& s : snapshot) {
      remove(s.it, true);
      if (memory_ + size <= max_memory_ && map_.size() < max_entries_) break;
    }
  }
  // Must come before the next line, which may move the key away.
  update_indices(boolean_index_, scalar_index_, key, true);
  auto [it, inserted] = map_.try_emplace(std::move(key));
  // The key was already present: take the old entry's size out before the new one is added.
  if (!inserted) {
    const uint64_t old = it->second.entry.size_bytes();
    memory_ = memory_ > old ? memory_ - old : 0;
  }
  it->second.entry = std::move(e);
  // A replaced entry gets a new number too, so it counts as freshly inserted when scores tie.
  it->second.seq = seq_++;
  memory_ += size;
}

// Reads through the boolean index without touching hit counters or last use, so looking here does
// not protect an entry from eviction.
std::vector<std::pair<SubqueryCacheKey, bool>> SubqueryCache::find_boolean_matches(uint64_t subquery_hash) const {
  const TimePoint now = clock_();
  std::lock_guard g(mu_);
  std::vector<std::pair<SubqueryCacheKey, bool>> out;
  auto list = boolean_index_.find(subquery_hash);
  if (list == boolean_index_.end()) return out;
  for (const SubqueryCacheKey& k : list->second) {
    auto it = map_.find(k);
    // A listed key may have no entry any more, since get drops expired entries without updating
    // the indexes.
    if (it == map_.end() || it->second.entry.metadata.is_expired(now)) continue;
    const SubqueryResult& r = it->second.entry.result;
    bool truth = false;
    // Presence decides, not content: a list holding a single false value is true, an empty list is
    // false. Nothing is inverted for NotExists.
    switch (r.v.index()) {
      case 0: truth = std::get<0>(r.v); break;
      case 1: truth = std::get<1>(r.v).has_value(); break;
      case 2: truth = !std::get<2>(r.v).empty(); break;
      default: truth = !std::get<3>(r.v).rows.empty(); break;
    }
    out.emplace_back(k, truth);
  }
  return out;
}

// Removes the entries whose key satisfies the predicate. The counter goes up once per call, even
// if nothing matched.
template <class Older>
void SubqueryCache::invalidate(Older older) {
  std::lock_guard g(mu_);
  for (auto it = map_.begin(); it != map_.end();) {
    // Fetched before remove, which invalidates the current iterator.
    auto next = std::next(it);
    if (older(it->first)) remove(it, true);
    it = next;
  }
  ++stats_.invalidations;
}

// Strictly older versions go: with version 5, entries of version 4 are removed and those of 5 and
// 6 stay.
void SubqueryCache::invalidate_by_graph_version(uint64_t version) {
  invalidate([&](const SubqueryCacheKey& k) { return k.graph_version < version; });
}

void SubqueryCache::invalidate_by_schema_version(uint64_t version) {
  invalidate([&](const SubqueryCacheKey& k) { return k.schema_version < version; });
}

// Entries, indexes and the memory total are reset together; the hit and miss counters carry on.
void SubqueryCache::clear() {
  std::lock_guard g(mu_);
  map_.clear();
  boolean_index_.clear();
  scalar_index_.clear();
  memory_ = 0;
}

// Entry count and memory are filled in under the same lock as the counters, so the snapshot is
// consistent.
SubqueryCacheStats SubqueryCache::stats() const {
  std::lock_guard g(mu_);
  SubqueryCacheStats s = stats_;
  s.entry_count = map_.size();
  s.memory_usage_bytes = memory_;
  return s;
}

// Counts index listings, including those of expired entries that get has already dropped, so it
// can exceed the number of live indexed entries.
size_t SubqueryCache::indexed_keys() const {
  std::lock_guard g(mu_);
  size_t n = 0;
  for (const Index* index : {&boolean_index_, &scalar_index_})
    for (const auto& [h, keys] : *index) n += keys.size();
  return n;
}

}  // namespace zazazizid::cache
