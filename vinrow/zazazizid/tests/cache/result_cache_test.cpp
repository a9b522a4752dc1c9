// The two-level result cache: the promotion, demotion, empty-result and invalidation cases as
// scripts, and random operation sequences checked against a small model of the same rules.
#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <random>
#include <sstream>

#include "fake_clock.hpp"
#include "zazazizid/cache/result_cache.hpp"

namespace zazazizid::cache {
namespace {

using namespace std::chrono_literals;

// The size of a result grows with n: the model below counts 265 + 160 * n bytes, so one row makes
// 425 and two make 585. With n = 0 the result has its variable but no rows, which is the case the
// cache stores and does not serve.
executor::QueryResult rows(size_t n) {
  executor::QueryResult r;
  r.variables = {"v"};
  for (size_t i = 0; i < n; ++i) r.rows.push_back(executor::Row::from_values({{"v", Value::number(static_cast<double>(i))}}));
  return r;
}

// "K" or "K@user"
QueryCacheKey key_of(const std::string& word, uint64_t graph_version) {
  // Without an '@' the position is npos, and substr(0, npos) takes the whole word as the query.
  const auto at = word.find('@');
  std::optional<std::string> user;
  if (at != std::string::npos) user = word.substr(at + 1);
  return create_query_cache_key(word.substr(0, at), {}, graph_version, user);
}

// Reads the key lists instead of calling get, which would count a lookup, reorder the level and
// perhaps promote the entry.
std::string level_of(const ResultCache& c, const QueryCacheKey& k) {
  for (CacheLevel l : {CacheLevel::L1, CacheLevel::L2})
    for (const QueryCacheKey& held : c.keys(l))
      if (held == k) return l == CacheLevel::L1 ? "L1" : "L2";
  return "none";
}

// The limits are those of level 1. Level 2 gets 100 entries and 1 MiB in each script, so it does
// not fill up here.
struct Script {
  const char* name;
  uint64_t l1_entries, l1_memory;
  const char* steps;  // one operation per line
};

// ins K R     insert R rows under K (5 ms execution time)   get K L1|L2|miss
// in K L|none which level holds K                            gv N   graph version of later keys
// inv N       invalidate below N                             clear
// stat F N    a statistics field
const Script scripts[] = {
    {"empty result stored but never served", 10, 1 << 20,
     "ins A 0\nin A L1\nstat insertions 1\nget A miss\nin A none\nstat misses 1\nstat memory 0\nstat total_requests 1"},
    {"never-served entry climbs at its third level-2 hit", 1, 1 << 20,
     "ins A 1\nins B 1\nstat evictions 1\nin A L2\nget A L2\nget A L2\nin A L2\nget A L2\nin A L1\nin B L2\nstat evictions 2\n"
     "get A L1\nstat l2_hits 3\nstat l1_hits 1\nstat total_time_saved_ms 20"},
    {"hits before a demotion count", 1, 1 << 20, "ins A 1\nget A L1\nget A L1\nins B 1\nin A L2\nget A L2\nin A L1\nin B L2"},
    {"a result without rows is dropped, not demoted", 1, 1 << 20, "ins A 0\nins B 1\nin A none\nstat evictions 1\nin B L1"},
    {"too large for level 1 goes to level 2", 10, 500, "ins A 2\nin A L2\nins B 1\nin B L1"},
    {"users share the query hash but not the entry", 10, 1 << 20, "ins A@ann 1\nget A@bob miss\nget A@ann L1\nget A miss"},
    {"invalidation drops older graph versions", 10, 1 << 20,
     "gv 1\nins A 1\ngv 2\nins B 1\ngv 3\nins C 1\ninv 2\ngv 1\nget A miss\ngv 2\nget B L1\ngv 3\nget C L1\nstat memory 850"},
    {"clear keeps the statistics", 10, 1 << 20, "ins A 1\nget A L1\nclear\nget A miss\nstat l1_hits 1\nstat misses 1\nstat memory 0"},
    {"re-inserting replaces across levels", 1, 1 << 20, "ins A 1\nins B 1\nin A L2\nins A 2\nin A L1\nin B L2\nstat memory 1010"},
};

// Example: with one place in level 1, inserting B pushes A down to level 2, which is eviction 1.
// A's third hit there lifts it back and pushes B down, eviction 2. The four hits at 5 ms make 20
// ms. Hits in level 1 count towards the three, so an entry served twice before its demotion climbs
// at its first hit in level 2.
TEST(ResultCacheTest, Scripts) {
  for (const Script& s : scripts) {
    SCOPED_TRACE(s.name);
    testing::FakeClock clock;
    ResultCache c(s.l1_entries, s.l1_memory, 100, 1 << 20, EvictionPolicy::ARC, clock.clock());
    uint64_t gv = 0;
    std::istringstream lines(s.steps);
    std::string line;
    while (std::getline(lines, line)) {
      SCOPED_TRACE(line);
      // Steps with fewer words leave a or b empty.
      std::istringstream in(line);
      std::string op, a, b;
      in >> op >> a >> b;
      if (op == "ins") {
        c.insert(key_of(a, gv), rows(std::stoul(b)), 5ms, 9);
      } else if (op == "get") {
        auto hit = c.get(key_of(a, gv));
        // The reported level is where the entry was found. A hit that promotes still says L2,
        // although the entry is in level 1 afterwards.
        EXPECT_EQ(hit ? (hit->level == CacheLevel::L1 ? "L1" : "L2") : "miss", b);
        if (hit) {
          EXPECT_TRUE(hit->key == key_of(a, gv));
          EXPECT_EQ(hit->time_saved, Duration(5ms));
          EXPECT_FALSE(hit->result->rows.empty());
        }
      } else if (op == "in") {
        EXPECT_EQ(level_of(c, key_of(a, gv)), b);
      } else if (op == "gv") {
        gv = std::stoul(a);
      } else if (op == "inv") {
        c.invalidate_by_graph_version(std::stoul(a));
      } else if (op == "clear") {
        c.clear();
      } else if (op == "stat") {
        const CacheStats st = c.stats();
        const std::map<std::string, uint64_t> fields{{"insertions", st.insertions}, {"misses", st.misses}, {"evictions", st.evictions},
                                                     {"l1_hits", st.l1_hits},       {"l2_hits", st.l2_hits}, {"memory", st.memory_usage_bytes},
                                                     {"total_requests", st.total_requests}, {"total_time_saved_ms", st.total_time_saved_ms}};
        // A field name missing from the map makes at() throw, so a misspelt step fails instead of
        // passing unnoticed.
        EXPECT_EQ(fields.at(a), std::stoull(b));
      } else {
        FAIL() << "unknown step";
      }
      // Checked after each step, so a broken invariant is reported at the operation that caused
      // it.
      EXPECT_EQ(c.check_invariants(), std::vector<std::string>{});
    }
  }
}

// The rules written plainly: a queue per level, most recent at the front.
struct Model {
  // The access count travels with the entry through demotion and promotion; an insert starts it at
  // 0.
  struct Entry {
    uint64_t size;
    bool has_rows;
    uint32_t access;
  };
  struct Level {
    uint64_t max_entries, max_memory, memory = 0;
    std::deque<std::string> order;
    std::map<std::string, Entry> map;
    // The key must be held. Its size is read before the map entry goes.
    void erase(const std::string& k) {
      memory -= map.at(k).size;
      map.erase(k);
      order.erase(std::find(order.begin(), order.end(), k));
    }
  };
  Level l1, l2;
  uint64_t evictions = 0;

  // The key must not be in the level yet, or the queue would list it twice. Victims leave from the
  // back until both limits hold or the level is empty, so an entry above the whole budget is still
  // stored, alone. A victim of level 1 with rows moves to level 2, which may evict there in turn
  // and count again; victims of level 2 are gone.
  void store(Level& l, const std::string& k, Entry e) {
    while (!l.order.empty() && (l.memory + e.size > l.max_memory || l.map.size() >= l.max_entries)) {
      // Copied, because erase removes the string from the queue.
      const std::string victim = l.order.back();
      const Entry v = l.map.at(victim);
      l.erase(victim);
      ++evictions;
      if (&l == &l1 && v.has_rows) store(l2, victim, v);
    }
    l.map[k] = e;
    l.order.push_front(k);
    l.memory += e.size;
  }
  void insert(const std::string& k, size_t n) {
    // Removing the key from both levels first keeps it in one place. This is a replacement and
    // does not count as an eviction.
    for (Level* l : {&l1, &l2})
      if (l->map.contains(k)) l->erase(k);
    Entry e{264 + 160 * n + 1, n > 0, 0};
    // A result above the whole budget of level 1 skips it: with a limit of 600, three rows (745
    // bytes) go to level 2 and two rows (585) to level 1.
    store(e.size > l1.max_memory ? l2 : l1, k, e);
  }
  std::string get(const std::string& k) {
    if (auto it = l1.map.find(k); it != l1.map.end()) {
      if (it->second.has_rows) {
        ++it->second.access;
        l1.order.erase(std::find(l1.order.begin(), l1.order.end(), k));
        l1.order.push_front(k);
        return "L1";
      }
      l1.erase(k);
    }
    if (auto it = l2.map.find(k); it != l2.map.end()) {
      if (it->second.has_rows) {
        Entry e = it->second;
        ++e.access;
        it->second = e;
        l2.order.erase(std::find(l2.order.begin(), l2.order.end(), k));
        l2.order.push_front(k);
        // The third access promotes. The entry leaves level 2 first, so it is not held twice and
        // its room is free for whatever level 1 pushes down. An entry too large for level 1 climbs
        // as well; store then empties that level for it.
        if (e.access > 2) {
          l2.erase(k);
          store(l1, k, e);
        }
        return "L2";
      }
      l2.erase(k);
    }
    return "miss";
  }
};

TEST(ResultCacheTest, RandomSequencesAgreeWithTheModel) {
  // A fixed seed, and plain remainders instead of library distributions, give the same sequences
  // on each platform.
  std::mt19937 rng(2026);
  for (int round = 0; round < 20; ++round) {
    // Results take 265 to 1065 bytes, so limits starting at 600 and 900 make evictions common and
    // let some results exceed a whole level.
    const uint64_t l1e = 1 + rng() % 4, l1m = 600 + rng() % 900, l2e = 1 + rng() % 6, l2m = 900 + rng() % 1500;
    ResultCache c(l1e, l1m, l2e, l2m, EvictionPolicy::LRU);
    Model m{{l1e, l1m}, {l2e, l2m}};
    std::map<std::string, QueryCacheKey> keys;
    // Remembers the cache key of each name, so the keys listed by the cache can be turned back
    // into model names.
    auto key = [&](int i) {
      const std::string name = "q" + std::to_string(i);
      return std::pair{name, keys.try_emplace(name, create_query_cache_key(name, {}, 0, std::nullopt)).first->second};
    };
    for (int step = 0; step < 300; ++step) {
      const auto [name, k] = key(static_cast<int>(rng() % 8));
      const unsigned op = rng() % 10;
      if (op < 4) {
        const size_t n = rng() % 6;
        c.insert(k, rows(n), 1ms, 0);
        m.insert(name, n);
      } else if (op < 9) {
        auto hit = c.get(k);
        ASSERT_EQ(hit ? (hit->level == CacheLevel::L1 ? "L1" : "L2") : "miss", m.get(name)) << "round " << round << " step " << step;
      } else {
        c.clear();
        // The eviction count stays, as the statistics of the cache survive a clear.
        m.l1.map.clear(), m.l1.order.clear(), m.l1.memory = 0;
        m.l2.map.clear(), m.l2.order.clear(), m.l2.memory = 0;
      }
      ASSERT_EQ(c.check_invariants(), std::vector<std::string>{});
      for (auto [level, ml] : {std::pair{CacheLevel::L1, &m.l1}, std::pair{CacheLevel::L2, &m.l2}}) {
        std::vector<std::string> held;
        for (const QueryCacheKey& hk : c.keys(level))
          for (const auto& [n, kk] : keys)
            if (kk == hk) held.push_back(n);
        // Compares order as well as membership: both sides run from the most recent entry to the
        // next victim.
        ASSERT_EQ(held, std::vector<std::string>(ml->order.begin(), ml->order.end())) << "round " << round << " step " << step;
      }
      ASSERT_EQ(c.stats().memory_usage_bytes, m.l1.memory + m.l2.memory);
      ASSERT_EQ(c.stats().evictions, m.evictions);
    }
  }
}

}  // namespace
}  // namespace zazazizid::cache
