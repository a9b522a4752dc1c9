/*
 * Keeps track of which cache entries depend on which tables, schemas, indexes, queries or
 * expressions, and reports how many a change affects. Two maps mirror each other, one from
 * dependency to entries and one from entry to dependencies, and both change under the same lock.
 * Handling an event only counts the dependents and records history and statistics; removing
 * entries from a cache is up to the caller.
 */
#include "zazazizid/cache/invalidation.hpp"

#include <fmt/core.h>

namespace zazazizid::cache::invalidation {

std::string_view InvalidationStrategy::name() const {
  // The names follow the order of the variant's alternatives, because the index picks them.
  static constexpr std::string_view names[] = {"Manual", "TTL", "TagBased", "Versioned", "WriteThrough", "DependencyBased"};
  return names[v.index()];
}

// The prefix keeps kinds apart: a table and a schema both called users give table:users and
// schema:users.
std::string CacheDependency::key_text() const {
  switch (kind) {
    case Kind::Table: return "table:" + name;
    case Kind::Schema: return "schema:" + name;
    case Kind::Index: return "index:" + name;
    case Kind::Query: return "query:" + name;
    case Kind::Expression: break;
  }
  return fmt::format("expr:{}", expression);
}

InvalidationManager::InvalidationManager(InvalidationStrategy strategy, uint64_t max_history, Clock clock)
    : max_history_(max_history), clock_(std::move(clock)), strategy_(std::move(strategy)) {}

std::set<std::string> InvalidationManager::find_dependent_entries(const CacheDependency& dependency) const {
  const std::string key = dependency.key_text();
  std::shared_lock g(deps_mu_);
  auto it = dependent_entries_.find(key);
  return it == dependent_entries_.end() ? std::set<std::string>{} : it->second;
}

void InvalidationManager::register_dependencies(const std::string& cache_key, const std::vector<CacheDependency>& dependencies) {
  std::unique_lock g(deps_mu_);
  for (const CacheDependency& d : dependencies) {
    std::string text = d.key_text();
    dependent_entries_[text].insert(cache_key);
    // The text is moved here, after its last use as a key in the other map. Both sides are sets,
    // so registering a pair twice changes nothing.
    entry_dependencies_[cache_key].insert(std::move(text));
  }
}

void InvalidationManager::remove_entry(const std::string& cache_key) {
  std::unique_lock g(deps_mu_);
  auto it = entry_dependencies_.find(cache_key);
  if (it == entry_dependencies_.end()) return;
  for (const std::string& dep : it->second) {
    auto d = dependent_entries_.find(dep);
    if (d == dependent_entries_.end()) continue;
    d->second.erase(cache_key);
    // Empty sets are dropped so that the map does not fill up with dependencies nobody has.
    if (d->second.empty()) dependent_entries_.erase(d);
  }
  entry_dependencies_.erase(it);
}

InvalidationResult InvalidationManager::handle_event(InvalidationEvent event) {
  const TimePoint start = clock_();
  std::set<std::string> entries;
  using Kind = CacheDependency::Kind;
  if (const auto* d = std::get_if<InvalidationEvent::DataChanged>(&event.v)) {
    entries = find_dependent_entries({Kind::Table, d->table});
  } else if (const auto* s = std::get_if<InvalidationEvent::SchemaChanged>(&event.v)) {
    entries = find_dependent_entries({Kind::Table, s->schema});
    // Merging sets counts an entry once even if it depends on both the table and the schema: {a,
    // b} and {b, c} give 3. Event kinds not handled here count zero.
    entries.merge(find_dependent_entries({Kind::Schema, s->schema}));
  }
  InvalidationResult result{std::string(strategy_.name()), clock_() - start, entries.size()};
  {
    std::lock_guard g(history_mu_);
    // A limit of zero keeps no history; it needs its own branch because the loop below would pop
    // from an empty queue.
    if (max_history_ == 0) {
      history_.clear();
    } else {
      while (history_.size() >= max_history_) history_.pop_front();
      // The event may be moved only now, as the pointers into it were last used for the lookups
      // above.
      history_.push_back({std::move(event), result, clock_()});
    }
  }
  {
    std::lock_guard g(stats_mu_);
    ++stats_.events_processed;
    stats_.entries_invalidated += result.entries_invalidated;
  }
  return result;
}

std::vector<HistoryRecord> InvalidationManager::history() const {
  std::lock_guard g(history_mu_);
  return {history_.begin(), history_.end()};
}

InvalidationStats InvalidationManager::stats() const {
  std::lock_guard g(stats_mu_);
  return stats_;
}

}  // namespace zazazizid::cache::invalidation
