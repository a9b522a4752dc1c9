/*
 * Builds, compares, hashes and measures result rows, and keeps a running byte count under a limit.
 * Rows filled by from_positional or add_value hold a value both by column name and by position,
 * and comparison and hashing prefer the positions. estimate_bytes gives an approximate size for a
 * value or row, while MemoryBudget counts bytes with atomic operations so that concurrent callers
 * can share one total.
 */
#include <fmt/core.h>

#include <algorithm>

#include "base/text.hpp"
#include "zazazizid/executor/memory_budget.hpp"
#include "zazazizid/executor/result.hpp"
#include "zazazizid/storage/value.hpp"

namespace zazazizid::executor {

std::string ExecutionError::debug() const {
  if (kind_ == Kind::MemoryLimitExceeded)
    return fmt::format("MemoryLimitExceeded {{ limit: {}, requested: {} }}", limit_, requested_);
  return std::string(kind_name(kind_)) + "(" + base::debug_quoted(text_) + ")";
}

Row Row::from_positional(std::vector<Value> vals, const std::vector<std::string>& names) {
  Row r;
  // With 3 values and 2 names, the third value is reachable only by position; a repeated name
  // keeps its last value in the map.
  const size_t n = std::min(vals.size(), names.size());
  for (size_t i = 0; i < n; ++i) r.values.insert_or_assign(names[i], vals[i]);
  r.positional_values = std::move(vals);
  return r;
}

void Row::with_entity(const std::string& name, const Value& value) {
  // Values of other kinds leave source_entities as it was, including an entry already stored under
  // this name.
  if (value.kind() == Value::Kind::Node) source_entities.insert_or_assign(name, EntityId{EntityId::Kind::Node, value.as_node().id});
  else if (value.kind() == Value::Kind::Edge) source_entities.insert_or_assign(name, EntityId{EntityId::Kind::Edge, value.as_edge().id});
}

const EntityId* Row::get_primary_entity() const { return source_entities.empty() ? nullptr : &source_entities.begin()->second; }

void Row::add_value(std::string name, Value value) {
  values.insert_or_assign(std::move(name), value);
  positional_values.push_back(std::move(value));
}

const Value* Row::get_value(std::string_view name) const {
  auto it = values.find(std::string(name));
  return it == values.end() ? nullptr : &it->second;
}

bool operator==(const Row& a, const Row& b) {
  // Once both rows have positions, column names no longer matter. Otherwise equal sizes plus a
  // match for each key of a prove the maps equal.
  if (!a.positional_values.empty() && !b.positional_values.empty()) return a.positional_values == b.positional_values;
  if (a.values.size() != b.values.size()) return false;
  for (const auto& [k, v] : a.values) {
    auto it = b.values.find(k);
    if (it == b.values.end() || !(it->second == v)) return false;
  }
  return true;
}

uint64_t Row::hash() const {
  uint64_t h = 1469598103934665603ULL;
  auto mix = [&](uint64_t x) { h = (h ^ x) * 1099511628211ULL; };
  if (!positional_values.empty()) {
    mix(positional_values.size());
    for (const auto& v : positional_values) mix(v.hash());
    return h;
  }
  // Order-independent over the entries, so no sort is needed.
  uint64_t sum = 0;
  for (const auto& [k, v] : values) sum += std::hash<std::string>{}(k) * 31 + v.hash();
  mix(values.size());
  mix(sum);
  return h;
}

std::vector<const Value*> QueryResult::get_values_at_position(size_t position) const {
  std::vector<const Value*> out;
  // Rows too short for the position are skipped, so the result can be shorter than rows and its
  // indexes need not match. The pointers refer into rows.
  for (const auto& r : rows)
    if (position < r.positional_values.size()) out.push_back(&r.positional_values[position]);
  return out;
}

std::expected<void, ExecutionError> MemoryBudget::reserve(uint64_t bytes) const {
  uint64_t cur = allocated->load();
  for (;;) {
    const uint64_t next = cur + bytes;
    // The second test catches wrap-around, where a huge request makes next smaller than cur and
    // would slip under the limit. The total is still unchanged when this error returns.
    if (next > limit || next < cur) return std::unexpected(ExecutionError::memory_limit_exceeded(next, limit));
    // A failed exchange reloads cur, so the limit is checked again. With limit 100 and 60 taken,
    // only one of two concurrent requests for 30 gets through.
    if (allocated->compare_exchange_weak(cur, next)) {
      uint64_t p = peak->load();
      // The peak only rises; the loop stops once another thread has stored a value at least as
      // high.
      while (next > p && !peak->compare_exchange_weak(p, next)) {
      }
      return {};
    }
  }
}

void MemoryBudget::release(uint64_t bytes) const {
  uint64_t cur = allocated->load();
  // Clamped at 0, because the unsigned subtraction would wrap if more were released than is
  // allocated.
  while (!allocated->compare_exchange_weak(cur, cur >= bytes ? cur - bytes : 0)) {
  }
}

std::string MemoryBudget::debug() const {
  return fmt::format("MemoryBudget {{ limit: {}, allocated: {}, peak: {} }}", limit, allocated->load(), peak->load());
}

// Each nested value adds its own sizeof(Value) plus its content, so a list of two strings with 3
// and 5 bytes gives 3 * sizeof(Value) + 8.
uint64_t estimate_bytes(const Value& v) {
  uint64_t n = sizeof(Value);
  switch (v.kind()) {
    case Value::Kind::String: return n + v.as_string().size();
    case Value::Kind::Array:
    case Value::Kind::List: {
      const auto& items = v.kind() == Value::Kind::List ? v.as_list() : v.as_array();
      for (const auto& i : items) n += estimate_bytes(i);
      return n;
    }
    case Value::Kind::Vector: return n + v.as_vector().size() * sizeof(float);
    case Value::Kind::Node: {
      const auto& node = v.as_node();
      n += sizeof(Node) + node.id.size();
      for (const auto& l : node.labels) n += 32 + l.size();
      for (const auto& [k, p] : node.properties) n += 48 + k.size() + estimate_bytes(p);
      return n;
    }
    case Value::Kind::Edge: {
      const auto& e = v.as_edge();
      n += sizeof(Edge) + e.id.size() + e.from_node.size() + e.to_node.size() + e.label.size();
      for (const auto& [k, p] : e.properties) n += 48 + k.size() + estimate_bytes(p);
      return n;
    }
    case Value::Kind::Path: return n + v.as_path().elements.size() * 64;
    default: return n;
  }
}

uint64_t estimate_bytes(const Row& r) {
  uint64_t n = sizeof(Row);
  // A value held both by name and by position is counted twice, once for each copy.
  for (const auto& [k, v] : r.values) n += 48 + k.size() + estimate_bytes(v);
  for (const auto& v : r.positional_values) n += estimate_bytes(v);
  return n;
}

}  // namespace zazazizid::executor
