// The disk store's redo log: whatever a power loss or a killed process leaves on disk, the store
// opens to exactly the commits that were acknowledged (and at most the one in flight).
#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstring>
#include <expected>
#include <fstream>
#include <functional>
#include <fmt/core.h>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <condition_variable>
#include <random>
#include <set>
#include <utility>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "../../src/storage/persistent/redo_log.hpp"
#include "store_contents.hpp"
#include "testing/processes.hpp"
#include "testing/temp_dir.hpp"
#include "zazazizid/storage/persistent/disk.hpp"

namespace storage_test::redo_test {

using namespace zazazizid::storage::persistent;
namespace fs = std::filesystem;

constexpr size_t kPage = 4096;

std::string bytes_of(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void put_bytes(const fs::path& p, const std::string& b) { std::ofstream(p, std::ios::binary | std::ios::trunc) << b; }

// Each tree's keys with their values' sizes and first bytes: short enough to read in a failure.
std::string summary(const Contents& c) {
  std::string out;
  for (const auto& [tree, rows] : c) {
    out += tree + ":";
    for (const auto& [k, v] : rows) out += " " + k + "=" + std::to_string(v.size()) + v.substr(0, 1);
    out += "\n";
  }
  return out;
}

// One commit: its changes in order, applied alone (a single-tree write) when there is one.
struct Change {
  enum Kind { Put, Remove, Clear } kind;
  std::string tree, key, value;
};
using Commit = std::vector<Change>;

void apply(Contents& c, const Commit& commit) {
  for (const Change& ch : commit) {
    auto& rows = c[ch.tree];
    if (ch.kind == Change::Put) rows[ch.key] = ch.value;
    if (ch.kind == Change::Remove) rows.erase(ch.key);
    if (ch.kind == Change::Clear) rows.clear();
  }
}

// Commits of single puts, removals, clears and transactions over several trees, one of which
// appears only partway; some values span several pages.
std::vector<Commit> plan(uint64_t seed, int n) {
  std::mt19937_64 rng(seed);
  std::vector<Commit> out;
  for (int i = 0; i < n; ++i) {
    const std::string tree = i < n / 2 ? (rng() % 2 ? "one" : "two") : (rng() % 3 ? "one" : "late");
    auto key = [&] { return "k" + std::to_string(rng() % 60); };
    auto value = [&] { return std::string(rng() % 7 == 0 ? 9000 + rng() % 3000 : 20 + rng() % 300, static_cast<char>('a' + i % 26)); };
    Commit c;
    switch (rng() % 8) {
      case 0: c.push_back({Change::Remove, tree, key(), {}}); break;
      case 1:
        if (rng() % 4 == 0) {
          c.push_back({Change::Clear, tree, {}, {}});
          break;
        }
        [[fallthrough]];
      case 2:
        for (int j = 0, m = 2 + static_cast<int>(rng() % 5); j < m; ++j) {
          const std::string t = j % 2 ? "two" : tree;
          if (rng() % 4 == 0) c.push_back({Change::Remove, t, key(), {}});
          else c.push_back({Change::Put, t, key(), value()});
        }
        break;
      default: c.push_back({Change::Put, tree, key(), value()});
    }
    out.push_back(std::move(c));
  }
  return out;
}

// The commits of `all` that change something when made on `c`, each of which the log records: one
// that only removes keys that are not there commits nothing.
std::vector<Commit> changing(Contents c, const std::vector<Commit>& all) {
  std::vector<Commit> out;
  for (const Commit& commit : all) {
    bool changes = false;
    for (const Change& ch : commit) {
      changes = changes || ch.kind != Change::Remove || c[ch.tree].contains(ch.key);
      apply(c, {ch});
    }
    if (changes) out.push_back(commit);
  }
  return out;
}

// Commits through the driver's own single-tree writes or one write transaction.
bool commit(StorageDriver& d, const Commit& c) {
  if (c.size() == 1) {
    auto t = d.open_tree(c[0].tree);
    if (!t) return false;
    const Change& ch = c[0];
    auto r = ch.kind == Change::Put ? (*t)->insert(ch.key, ch.value) : ch.kind == Change::Remove ? (*t)->remove(ch.key) : (*t)->clear();
    return r.has_value();
  }
  std::vector<std::string> trees;
  for (const Change& ch : c)
    if (std::find(trees.begin(), trees.end(), ch.tree) == trees.end()) trees.push_back(ch.tree);
  auto w = d.begin_write(trees);
  if (!w) return false;
  for (const Change& ch : c) {
    const size_t t = std::find(trees.begin(), trees.end(), ch.tree) - trees.begin();
    auto r = ch.kind == Change::Put ? (*w)->put(t, ch.key, ch.value) : ch.kind == Change::Remove ? (*w)->remove(t, ch.key) : (*w)->clear(t);
    if (!r) return false;
  }
  return (*w)->commit().has_value();
}

// A child that leaves the store open ends through _exit before its driver goes: no destructor, no
// close, as a process that crashed.
using testing_support::start_child;
using testing_support::wait_child;

// The first commits, made durable by a flush, before the logged commits begin.
const Commit kBase = {{Change::Put, "one", "k1", std::string(5000, 'b')}, {Change::Put, "two", "k2", "e"},
                      {Change::Put, "one", "k3", "n"}};

// A power loss after N logged commits: the data file holds the checkpoint's pages (A) with any
// subset of the later page writes (B) over them, some of them torn, each meta page from either;
// the log holds its records whole or cut anywhere. Each such image opens to the commits of the
// records wholly in it.
TEST(RedoLog, EveryPowerLossImageOpensToTheLastWholeRecord) {
  constexpr int kCommits = 40, kImages = 12;
  for (uint64_t seed = 1; seed <= 8; ++seed) {
    SCOPED_TRACE(seed);
    Contents base;
    apply(base, kBase);
    const std::vector<Commit> commits = changing(base, plan(seed, kCommits));
    testing_support::TempDir dir;
    const fs::path store = dir / "store";
    ASSERT_EQ(wait_child(start_child([&] {
                auto d = DiskStorageDriver::open(store);
                // Every tree exists before the checkpoint, so that each record is one commit.
                if (!d || !commit(**d, kBase) || !(*d)->open_tree("late") || !(*d)->flush()) return 1;
                put_bytes(dir / "A", bytes_of(store / "data.mdb"));
                // Commits wait outside LMDB for a while once logged: B is taken once they are all in
                // it (committed there, never synced).
                std::atomic<int> waiting{0};
                redo::set_defer_step_hook([&](redo::DeferStep s) {
                  if (s == redo::DeferStep::Logged) waiting = 1;
                  if (s == redo::DeferStep::Applied) waiting = 0;
                });
                for (const Commit& c : commits)
                  if (!commit(**d, c)) return 2;
                for (int i = 0; i < 5000 && waiting; ++i) ::usleep(1000);
                if (waiting) return 3;
                put_bytes(dir / "B", bytes_of(store / "data.mdb"));
                put_bytes(dir / "log", bytes_of(store / redo::kLogName));
                ::_exit(0);
              })),
              0);
    std::vector<Contents> after(1);  // after[k]: the contents after the first k logged commits
    apply(after[0], kBase);
    after[0]["late"];
    for (const Commit& c : commits) {
      after.push_back(after.back());
      apply(after.back(), c);
    }
    const std::vector<redo::Record> records = redo::read_records(store);
    ASSERT_EQ(records.size(), commits.size());
    const std::string a = bytes_of(dir / "A"), b = bytes_of(dir / "B"), log = bytes_of(dir / "log");
    ASSERT_GE(b.size(), a.size());
    ASSERT_NE(a.substr(0, 2 * kPage), b.substr(0, 2 * kPage));

    std::mt19937_64 rng(seed * 1000);
    for (int image = 0; image < kImages; ++image) {
      SCOPED_TRACE(image);
      std::string data = a;
      data.resize(b.size());
      for (size_t page = 0; page * kPage < b.size(); ++page) {
        const size_t at = page * kPage;
        if (data.compare(at, kPage, b, at, kPage) == 0) continue;
        // The meta pages take each of their three forms across the images; other pages at random.
        const unsigned form = page < 2 ? (image >> (2 * page)) % 3 : static_cast<unsigned>(rng() % 4);
        if (form == 1 || form == 3) data.replace(at, kPage, b, at, kPage);
        if (form == 2) {
          const size_t half = at + (rng() % 2) * kPage / 2;
          data.replace(half, kPage / 2, b, half, kPage / 2);
        }
      }
      // Whole, or cut inside a record or at its very end, with the rest gone or left as garbage.
      std::string cut = log;
      size_t whole = records.size();
      if (image % 4 != 0) {
        const size_t j = rng() % records.size();
        const size_t back = rng() % 3 == 0 ? 0 : 1 + rng() % 40;
        const size_t end = records[j].end - back;
        whole = j + (back == 0);
        if (rng() % 2) {
          cut.resize(end);
        } else {
          for (size_t i = end; i < records.back().end; ++i) cut[i] = static_cast<char>(rng());
        }
      }
      testing_support::TempDir crashed;
      put_bytes(crashed / "data.mdb", data);
      put_bytes(crashed / redo::kLogName, cut);
      auto got = contents_of(crashed.path());
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(summary(*got), summary(after[whole])) << "records kept " << whole;
      EXPECT_TRUE(*got == after[whole]);
      // Recovered and closed: it opens the same again.
      auto again = contents_of(crashed.path());
      ASSERT_TRUE(again) << again.error();
      EXPECT_TRUE(*again == after[whole]);
    }
  }
}

// Reads the numbers a child writes to a pipe, up to `want` of them or its end.
std::vector<uint32_t> read_acks(int fd, size_t want) {
  std::vector<uint32_t> out;
  uint32_t v;
  while (out.size() < want && ::read(fd, &v, sizeof v) == sizeof v) out.push_back(v);
  return out;
}

// The store reopened holds the first `acked` of `commits`, or those and the next (the one in
// flight). `ignored`: a tree of other writes, left out.
void expect_acknowledged(const fs::path& store, const std::vector<Commit>& commits, size_t acked, const std::string& ignored = {}) {
  auto reopened = contents_of(store);
  ASSERT_TRUE(reopened) << reopened.error();
  Contents want;
  for (size_t i = 0; i < acked; ++i) apply(want, commits[i]);
  Contents with_next = want;
  if (acked < commits.size()) apply(with_next, commits[acked]);
  if (!ignored.empty()) reopened->erase(ignored);
  // Trees made and emptied read back as empty trees; the model has them only once touched.
  for (auto* c : {&want, &with_next})
    for (const auto& [name, rows] : *reopened)
      if (rows.empty()) (*c)[name];
  EXPECT_TRUE(*reopened == want || *reopened == with_next) << "acknowledged " << acked << "\n"
                                                           << summary(*reopened) << "want\n"
                                                           << summary(want);
}

// A process killed at any point of its commits: reopened, the store holds every commit it
// acknowledged, and beyond them at most the one it was making.
TEST(RedoLog, AProcessKilledWhileCommittingLosesNoAcknowledgedCommit) {
  for (uint64_t seed = 1; seed <= 6; ++seed) {
    SCOPED_TRACE(seed);
    testing_support::TempDir dir;
    const fs::path store = dir / "store";
    const std::vector<Commit> commits = plan(seed, 400);
    int acks[2];
    ASSERT_EQ(::pipe(acks), 0);
    const pid_t child = start_child([&] {
      ::close(acks[0]);
      auto d = DiskStorageDriver::open(store);
      if (!d) return 1;
      for (uint32_t i = 0; i < commits.size(); ++i) {
        // Now and then a transaction too large for the log, one that makes the log grow, and a flush.
        if (i % 97 == 50 || i % 97 == 70) {
          auto t = (*d)->open_tree("big");
          if (!t || !(*t)->batch_insert({{"a", std::string(700000, 'x')}, {"b", std::string(i % 97 == 50 ? 700000 : 200000, 'y')}}))
            return 2;
        }
        if (i % 89 == 30 && !(*d)->flush()) return 3;
        if (!commit(**d, commits[i])) return 4;
        if (::write(acks[1], &i, sizeof i) != sizeof i) return 5;
      }
      ::pause();
      return 0;
    });
    ::close(acks[1]);
    std::mt19937_64 rng(seed);
    const size_t before_kill = 1 + rng() % 300;
    std::vector<uint32_t> got = read_acks(acks[0], before_kill);
    ASSERT_EQ(got.size(), before_kill);
    ::kill(child, SIGKILL);
    wait_child(child);
    for (uint32_t v : read_acks(acks[0], SIZE_MAX)) got.push_back(v);
    ::close(acks[0]);
    expect_acknowledged(store, commits, got.size(), "big");
  }
}

// A process driven through pipes: each number it reads is one commit, acknowledged once durable.
struct Writer {
  pid_t pid = -1;
  int to = -1, from = -1;
  void start(const fs::path& store, const std::string& tree) {
    int down[2], up[2];
    ASSERT_EQ(::pipe(down), 0);
    ASSERT_EQ(::pipe(up), 0);
    pid = start_child([&] {
      auto d = DiskStorageDriver::open(store);
      uint32_t i = d ? 0 : ~0u;
      if (::write(up[1], &i, sizeof i) != sizeof i || !d) return 1;
      while (::read(down[0], &i, sizeof i) == sizeof i) {
        auto t = (*d)->open_tree(tree);
        if (!t || !(*t)->insert("k" + std::to_string(i), std::to_string(i))) return 2;
        if (::write(up[1], &i, sizeof i) != sizeof i) return 3;
      }
      return 0;
    });
    ::close(down[0]);
    ::close(up[1]);
    to = down[1];
    from = up[0];
    ASSERT_EQ(read_acks(from, 1), std::vector<uint32_t>{0});
  }
  bool write(uint32_t i) { return ::write(to, &i, sizeof i) == sizeof i && read_acks(from, 1) == std::vector<uint32_t>{i}; }
  void end(bool kill) {
    if (kill) ::kill(pid, SIGKILL);
    ::close(to);
    wait_child(pid);
    ::close(from);
  }
};

// The first process to open the store logs its commits; a second one writes in turn with it. With
// the first killed (its last commits only in its log and the page cache), the second goes on
// writing, and the store reopened alone holds every acknowledged write of both.
TEST(RedoLog, TwoProcessesWritingInTurnKeepEveryAcknowledgedWrite) {
  testing_support::TempDir dir;
  const fs::path store = dir / "store";
  Writer first, second;
  first.start(store, "first");
  second.start(store, "second");
  Contents want;
  for (uint32_t i = 1; i <= 31; ++i) {
    Writer& w = i % 3 == 0 ? second : first;
    ASSERT_TRUE(w.write(i)) << i;
    want[&w == &first ? "first" : "second"]["k" + std::to_string(i)] = std::to_string(i);
  }
  ASSERT_FALSE(redo::read_records(store).empty());
  first.end(true);
  for (uint32_t i = 32; i <= 36; ++i) {
    ASSERT_TRUE(second.write(i)) << i;
    want["second"]["k" + std::to_string(i)] = std::to_string(i);
  }
  // Its commits start from a checkpoint: the killed owner's records were folded in first.
  EXPECT_TRUE(redo::read_records(store).empty());
  second.end(true);
  auto got = contents_of(store);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(summary(*got), summary(want));
}

// A log whose header does not hold together while records follow it, or a data file put in place
// of the one the log describes, is a damaged store: refused, and the files left as they are. A store without a log (written before it existed, or a copy)
// opens as it is.
TEST(RedoLog, ADamagedLogHeaderIsRefusedAndAStoreWithoutALogOpens) {
  constexpr size_t kSlot = 4096 + 2 * 65536;  // each header slot's place in the file
  auto gen_at = [](const std::string& log, size_t slot) {
    uint64_t g;
    std::memcpy(&g, log.data() + slot * kSlot + 8, 8);
    return g;
  };
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> change;
    const char* refused;  // the file the refusal names, none when the store opens
  };
  const std::vector<Case> cases = {
      {"the header the records follow",
       [&](const fs::path& store) {
         std::string log = bytes_of(store / redo::kLogName);
         const size_t newest = gen_at(log, 1) > gen_at(log, 0) ? 1 : 0;
         log[newest * kSlot + 56 + 20] ^= 0x40;  // a byte of its copy of a meta page
         put_bytes(store / redo::kLogName, log);
       },
       redo::kLogName},
      {"both headers",
       [](const fs::path& store) {
         std::string log = bytes_of(store / redo::kLogName);
         log[8] ^= 1;
         log[kSlot + 8] ^= 1;
         put_bytes(store / redo::kLogName, log);
       },
       redo::kLogName},
      {"another store's data file in its place",
       [](const fs::path& store) {
         testing_support::TempDir other;
         ASSERT_TRUE(DiskStorageDriver::open(other.path()));
         put_bytes(store / "data.mdb", bytes_of(other / "data.mdb"));
       },
       "data.mdb"},
      {"no log", [](const fs::path& store) { fs::remove(store / redo::kLogName); }, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing_support::TempDir dir;
    const fs::path store = dir / "store";
    Contents want;
    // Written by a process that ends without closing: the records stay in the log.
    ASSERT_EQ(wait_child(start_child([&] {
                // A checkpoint partway, so that both header slots are in use.
                auto d = DiskStorageDriver::open(store);
                if (!d) return 1;
                // Without its log a store holds what its data file holds: for that case a last flush
                // puts every commit there.
                for (int i = 0; i < 10; ++i)
                  if (!commit(**d, {{Change::Put, "t", "k" + std::to_string(i), "v"}}) || ((i == 4 || (i == 9 && !c.refused)) && !(*d)->flush()))
                    return 2;
                ::_exit(0);
              })),
              0);
    for (int i = 0; i < 10; ++i) want["t"]["k" + std::to_string(i)] = "v";
    if (c.refused) {
      ASSERT_FALSE(redo::read_records(store).empty());
    }
    c.change(store);
    const std::string data = bytes_of(store / "data.mdb");
    const bool had_log = fs::exists(store / redo::kLogName);
    const std::string log = had_log ? bytes_of(store / redo::kLogName) : "";
    auto got = contents_of(store);
    if (!c.refused) {
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(summary(*got), summary(want));
      continue;
    }
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().starts_with("Graph store " + (store / c.refused).string() + " is damaged (")) << got.error();
    EXPECT_EQ(bytes_of(store / "data.mdb"), data);
    EXPECT_EQ(bytes_of(store / redo::kLogName), log);
  }
}

// A commit that changes nothing (a removal of a key that is not there) writes nothing to the log:
// no record, no flush, the log's end where it was.
TEST(RedoLog, ACommitThatChangesNothingLeavesTheLogAsItIs) {
  testing_support::TempDir dir;
  const fs::path store = dir / "store";
  auto d = DiskStorageDriver::open(store);
  ASSERT_TRUE(d) << d.error().display();
  auto t = (*d)->open_tree("t");
  ASSERT_TRUE(t);
  ASSERT_TRUE((*t)->insert("k", "v"));
  const std::string log = bytes_of(store / redo::kLogName);
  const size_t records = redo::read_records(store).size();
  ASSERT_EQ(records, 2u);  // the tree made, the insert (a new store has no sums to make at open)
  struct Case {
    const char* what;
    std::function<bool()> commit;
  };
  const std::vector<Case> cases = {
      {"a removal", [&] { return (*t)->remove("missing").has_value(); }},
      {"a batch of removals", [&] { return (*t)->batch_remove({"missing", "gone"}).has_value(); }},
      {"a write transaction", [&] { return commit(**d, {{Change::Remove, "t", "missing", {}}, {Change::Remove, "t", "gone", {}}}); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(c.commit());
    EXPECT_EQ(redo::read_records(store).size(), records);
    EXPECT_TRUE(bytes_of(store / redo::kLogName) == log);
  }
  EXPECT_EQ(*(*t)->get("k"), std::optional<std::string>("v"));
}

// A transaction too large for the log reaches the disk through the checkpoint that follows its
// commit. With that checkpoint failed (every reader slot taken by live reads, so it cannot pin its
// snapshot), a later flush must still make it durable: a process that ends right after the flush
// leaves a store that reopens with it.
TEST(RedoLog, AFlushAfterALargeCommitWhoseCheckpointFailedMakesItDurable) {
  testing_support::TempDir dir;
  const fs::path store = dir / "store";
  const std::string a(700000, 'x'), b(700000, 'y');
  ASSERT_EQ(wait_child(start_child([&] {
              auto d = DiskStorageDriver::open(store);
              if (!d) return 1;
              auto t = (*d)->open_tree("big");
              // Folded into a checkpoint: no record waits in the log.
              if (!t || !(*t)->insert("small", "s") || !(*t)->flush()) return 2;
              std::vector<std::unique_ptr<TreeIterator>> reads;
              for (;;) {
                auto it = (*t)->iter();
                if (!it) break;
                if (reads.size() > 1000) return 3;
                reads.push_back(std::move(*it));
              }
              if ((*t)->batch_insert({{"a", a}, {"b", b}})) return 4;  // committed, not yet durable
              reads.clear();
              if (!(*t)->flush()) return 5;
              ::_exit(0);
            })),
            0);
  auto got = contents_of(store);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(summary(*got), summary(Contents{{"big", {{"a", a}, {"b", b}, {"small", "s"}}}}));
}

// The checkpoint's pin keeps every page freed after it from being used again: many small commits
// must still leave a data file near its live size, not one that grows with their number (12,000
// of them grew a store to 75 MiB when only a full log or growth since the last checkpoint called
// for one).
TEST(RedoLog, ManySmallCommitsKeepTheDataFileSmall) {
  testing_support::TempDir dir;
  const fs::path store = dir.path() / "graphs";
  {
    auto d = DiskStorageDriver::open(store);
    ASSERT_TRUE(d) << d.error().display();
    auto t = (*d)->open_tree("t");
    ASSERT_TRUE(t);
    for (int i = 0; i < 12000; ++i) ASSERT_TRUE((*t)->insert("k" + std::to_string(i % 500), std::string(300, 'v')));
  }
  // 500 records of 300 bytes fill well under 1 MiB; between checkpoints the commits take a few MiB.
  EXPECT_LT(fs::file_size(store / "data.mdb"), uintmax_t{16} << 20);
}

// Commits that each rewrite many scattered leaves (a batch of edges between nodes all over the
// graph) free as many pages as they take: the pin must not hold hundreds of commits' worth of them,
// which grew a few MiB of records to a data file ten times that.
TEST(RedoLog, CommitsRewritingManyLeavesKeepTheDataFileSmall) {
  testing_support::TempDir dir;
  const fs::path store = dir.path() / "graphs";
  constexpr int kKeys = 20000;
  {
    auto d = DiskStorageDriver::open(store);
    ASSERT_TRUE(d) << d.error().display();
    auto t = (*d)->open_tree("t");
    ASSERT_TRUE(t);
    std::vector<std::pair<std::string, std::string>> all;
    for (int i = 0; i < kKeys; ++i) all.emplace_back(fmt::format("k{:06}", i), std::string(100, 'v'));
    ASSERT_TRUE((*t)->batch_insert(all));
    std::mt19937 rng(7);
    for (int c = 0; c < 1500; ++c) {
      std::vector<std::pair<std::string, std::string>> batch;
      for (int k = 0; k < 40; ++k) batch.emplace_back(fmt::format("k{:06}", rng() % kKeys), std::string(100, static_cast<char>('a' + c % 26)));
      ASSERT_TRUE((*t)->batch_insert(batch));
    }
  }
  // 20,000 records of some 110 bytes fill about 3 MiB of leaves; 256 of these commits take ~45 MiB.
  EXPECT_LT(fs::file_size(store / "data.mdb"), uintmax_t{20} << 20);
}

// A writer stopped at each step of a commit that waits outside LMDB (its record flushed, its
// changes where readers see them, a group's LMDB transaction about to commit, committed), the
// first time or a later one: reopened, the store holds every acknowledged commit, and beyond them
// at most the one it was making.
TEST(RedoLog, AWriterKilledAtEachStepOfADeferredCommitKeepsEveryAcknowledgedCommit) {
  using redo::DeferStep;
  struct Case {
    DeferStep step;
    int nth;
  };
  const std::vector<Case> cases = {{DeferStep::Logged, 1},   {DeferStep::Logged, 45},  {DeferStep::Visible, 1},
                                   {DeferStep::Visible, 70}, {DeferStep::Applying, 1}, {DeferStep::Applying, 3},
                                   {DeferStep::Applied, 1},  {DeferStep::Applied, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("step {} time {}", static_cast<int>(c.step), c.nth));
    testing_support::TempDir dir;
    const fs::path store = dir / "store";
    const std::vector<Commit> commits = plan(static_cast<uint64_t>(c.nth) * 10 + static_cast<uint64_t>(c.step), 160);
    int acks[2];
    ASSERT_EQ(::pipe(acks), 0);
    const pid_t child = start_child([&] {
      ::close(acks[0]);
      auto d = DiskStorageDriver::open(store);
      if (!d) return 1;
      std::atomic<int> seen{0};
      redo::set_defer_step_hook([&](DeferStep s) {
        if (s == c.step && ++seen == c.nth) ::kill(::getpid(), SIGKILL);
      });
      for (uint32_t i = 0; i < commits.size(); ++i) {
        if (!commit(**d, commits[i])) return 4;
        if (::write(acks[1], &i, sizeof i) != sizeof i) return 5;
      }
      // Whatever waits is written by the store's own thread meanwhile.
      ::sleep(5);
      return 6;
    });
    ::close(acks[1]);
    const std::vector<uint32_t> got = read_acks(acks[0], SIZE_MAX);
    ::close(acks[0]);
    EXPECT_EQ(wait_child(child), -1) << "the step was not reached";
    expect_acknowledged(store, commits, got.size());
  }
}

// Every read of a tree while commits wait outside LMDB gives what they made, over records LMDB
// holds (some removed, some replaced, new ones between them); again once they are in LMDB, and
// after a reopen.
TEST(RedoLog, ReadsSeeCommitsWaitingOutsideLmdb) {
  testing_support::TempDir dir;
  const fs::path store = dir / "store";
  auto d = DiskStorageDriver::open(store);
  ASSERT_TRUE(d) << d.error().display();
  auto t = (*d)->open_tree("t");
  auto emptied = (*d)->open_tree("emptied");
  ASSERT_TRUE(t && emptied);
  std::map<std::string, std::string> want;
  std::vector<std::pair<std::string, std::string>> first;
  for (char p : {'a', 'b', 'c'})
    for (int i = 0; i < 10; i += 2) first.emplace_back(fmt::format("{}{}", p, i), fmt::format("old {}{}", p, i));
  ASSERT_TRUE((*t)->batch_insert(first));
  ASSERT_TRUE((*emptied)->batch_insert({{"x", "1"}, {"y", "2"}}));
  ASSERT_TRUE((*d)->flush());  // in LMDB
  for (const auto& [k, v] : first) want[k] = v;

  // The store's thread writes waiting commits after a short delay: held there while the reads run.
  // It is held before it takes the log's lock, which the commits below need: a slow machine may
  // end the delay before the last of them.
  std::mutex mu;
  std::condition_variable cv;
  bool hold = false, applied = false;
  redo::set_defer_step_hook([&](redo::DeferStep s) {
    std::unique_lock l(mu);
    if (s == redo::DeferStep::Due) cv.wait(l, [&] { return !hold; });
    if (s == redo::DeferStep::Applied) applied = true;
    cv.notify_all();
  });
  {
    std::lock_guard l(mu);
    hold = true;
  }
  // Fewer commits than a group: they all wait.
  const Commit changes = {{Change::Remove, "t", "a0", {}}, {Change::Remove, "t", "b2", {}}, {Change::Remove, "t", "b4", {}},
                          {Change::Put, "t", "b3", "new b3"},  {Change::Put, "t", "c4", "new c4"}, {Change::Put, "t", "d", "new d"},
                          {Change::Put, "t", "a", "new a"},    {Change::Remove, "t", "c8", {}},    {Change::Remove, "emptied", "x", {}},
                          {Change::Remove, "emptied", "y", {}}};
  for (const Change& ch : changes) {
    ASSERT_TRUE(commit(**d, {ch}));
    if (ch.tree != "t") continue;
    if (ch.kind == Change::Put) want[ch.key] = ch.value;
    else want.erase(ch.key);
  }
  ASSERT_FALSE(redo::read_records(store).empty());

  auto check = [&](StorageDriver& drv) {
    auto tree = drv.open_tree("t");
    ASSERT_TRUE(tree);
    auto& tr = **tree;
    for (const std::string k : {"a", "a0", "a2", "b2", "b3", "b4", "c4", "c8", "d", "e"}) {
      auto got = tr.get(k);
      ASSERT_TRUE(got);
      EXPECT_EQ(*got, want.contains(k) ? std::optional<std::string>(want[k]) : std::nullopt) << k;
    }
    for (const std::string prefix : {"", "a", "b", "c", "d", "z"}) {
      std::map<std::string, std::string> seen;
      auto it = tr.scan_prefix(prefix);
      ASSERT_TRUE(it);
      std::string_view k, v;
      for (auto more = (*it)->next(k, v); more && *more; more = (*it)->next(k, v)) seen.emplace(k, v);
      std::map<std::string, std::string> expected;
      for (const auto& [k2, v2] : want)
        if (k2.starts_with(prefix)) expected.emplace(k2, v2);
      EXPECT_EQ(seen, expected) << "prefix '" << prefix << "'";
    }
    // The greatest key at or before each of these, under each prefix that starts it (as the store's
    // callers ask: a prefix and a key under it).
    for (const std::string prefix : {"", "b", "c"}) {
      for (const std::string k : {"b", "b2", "b4", "b5", "b9", "c8", "c9", "d", "zz"}) {
        if (!k.starts_with(prefix)) continue;
        auto got = tr.last_at_or_before(prefix, k);
        ASSERT_TRUE(got);
        std::optional<std::pair<std::string, std::string>> expected;
        for (const auto& [k2, v2] : want)
          if (k2 <= k && k2.starts_with(prefix)) expected = std::pair{k2, v2};
        EXPECT_EQ(*got, expected) << "'" << prefix << "' " << k;
      }
    }
    const std::vector<std::string> keys = {"a", "a0", "b3", "b4", "c6", "d", "q"};
    std::vector<std::optional<std::string>> values;
    ASSERT_TRUE(tr.visit_values(keys, [&](std::optional<std::string_view> v) {
      values.push_back(v ? std::optional<std::string>(*v) : std::nullopt);
      return true;
    }));
    ASSERT_EQ(values.size(), keys.size());
    for (size_t i = 0; i < keys.size(); ++i)
      EXPECT_EQ(values[i], want.contains(keys[i]) ? std::optional<std::string>(want[keys[i]]) : std::nullopt) << keys[i];
    auto other = drv.open_tree("emptied");
    ASSERT_TRUE(other);
    auto none = (*other)->is_empty();
    auto some = tr.is_empty();
    ASSERT_TRUE(none && some);
    EXPECT_TRUE(*none);
    EXPECT_FALSE(*some);
  };
  {
    SCOPED_TRACE("waiting");
    check(**d);
    std::lock_guard l(mu);
    EXPECT_FALSE(applied);
  }
  {
    std::unique_lock l(mu);
    hold = false;
    cv.notify_all();
    cv.wait(l, [&] { return applied; });
  }
  {
    SCOPED_TRACE("in LMDB");
    check(**d);
  }
  redo::set_defer_step_hook(nullptr);
  t = {};
  emptied = {};
  d = {};
  auto again = DiskStorageDriver::open(store);
  ASSERT_TRUE(again);
  SCOPED_TRACE("reopened");
  check(**again);
}

// A process that opens the store while the owner's commits wait outside LMDB reads them all, and
// then every commit the owner makes while it has the store open.
TEST(RedoLog, AProcessOpeningTheStoreReadsTheOwnersWaitingCommits) {
  testing_support::TempDir dir;
  const fs::path store = dir / "store";
  Writer owner;
  owner.start(store, "t");
  for (uint32_t i = 1; i <= 20; ++i) ASSERT_TRUE(owner.write(i));
  // The reader answers each number it is sent with how many records the tree holds.
  int down[2], up[2];
  ASSERT_EQ(::pipe(down), 0);
  ASSERT_EQ(::pipe(up), 0);
  const pid_t reader = start_child([&] {
    // Only the ends of its own pipes stay open here: each pipe's end comes when its writer closes it.
    for (int fd : {down[1], up[0], owner.to, owner.from}) ::close(fd);
    auto d = DiskStorageDriver::open(store);
    if (!d) return 1;
    uint32_t i;
    while (::read(down[0], &i, sizeof i) == sizeof i) {
      auto t = (*d)->open_tree("t");
      if (!t) return 2;
      auto it = (*t)->iter();
      if (!it) return 3;
      uint32_t n = 0;
      std::string_view k, v;
      while (*(*it)->next(k, v)) ++n;
      if (::write(up[1], &n, sizeof n) != sizeof n) return 4;
    }
    return 0;
  });
  ::close(down[0]);
  ::close(up[1]);
  auto count = [&] {
    uint32_t i = 0;
    EXPECT_EQ(::write(down[1], &i, sizeof i), static_cast<ssize_t>(sizeof i));
    const auto n = read_acks(up[0], 1);
    return n.empty() ? ~0u : n[0];
  };
  EXPECT_EQ(count(), 20u);
  for (uint32_t i = 21; i <= 25; ++i) {
    ASSERT_TRUE(owner.write(i));
    EXPECT_EQ(count(), i);
  }
  ::close(down[1]);
  EXPECT_EQ(wait_child(reader), 0);
  ::close(up[0]);
  owner.end(true);
}

// Single inserts "k<n>" = "v<n>" into tree "t", the form the multi-process tests below write.
bool insert_number(StorageDriver& d, uint32_t n) {
  auto t = d.open_tree("t");
  return t && (*t)->insert("k" + std::to_string(n), "v" + std::to_string(n)).has_value();
}

// The numbers tree "t" holds with their own values; a record of another value counts as none.
std::set<uint32_t> numbers_in(StorageDriver& d) {
  std::set<uint32_t> out;
  auto t = d.open_tree("t");
  if (!t) return out;
  auto it = (*t)->iter();
  if (!it) return out;
  std::string_view k, v;
  while (true) {
    auto more = (*it)->next(k, v);
    if (!more || !*more) break;
    if (k.starts_with("k") && v == "v" + std::string(k.substr(1))) out.insert(static_cast<uint32_t>(std::stoul(std::string(k.substr(1)))));
  }
  return out;
}

// Every number acknowledged by reading `fd` until its writer ended, or as far as it holds now.
std::vector<uint32_t> drain_acks(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  std::vector<uint32_t> out = read_acks(fd, SIZE_MAX);
  ::fcntl(fd, F_SETFL, flags);
  return out;
}

// An owner that inserts numbers from 0 (up to `n`), acknowledging each on `acks`, then waits.
pid_t start_owner(const fs::path& store, int acks[2], uint32_t n, const std::function<void()>& before = {}) {
  return start_child([&] {
    ::close(acks[0]);
    auto d = DiskStorageDriver::open(store);
    if (!d) return 1;
    if (before) before();
    for (uint32_t i = 0; i < n; ++i) {
      if (!insert_number(**d, i)) return 2;
      if (::write(acks[1], &i, sizeof i) != sizeof i) return 3;
    }
    ::pause();
    return 0;
  });
}

// A second process: opens the store, waits for a byte on its pipe, then answers with what it reads
// (a count, then the numbers; ~0 and the open's error when it could not open), inserts `writes`
// numbers from `from`, acknowledging each, and closes the store.
struct Second {
  pid_t pid = -1;
  int to = -1, from_fd = -1;
  void start(const fs::path& store, uint32_t from, uint32_t writes) {
    int down[2], up[2];
    ASSERT_EQ(::pipe(down), 0);
    ASSERT_EQ(::pipe(up), 0);
    pid = start_child([&] {
      ::close(down[1]);
      ::close(up[0]);
      auto d = DiskStorageDriver::open(store);
      char go;
      if (::read(down[0], &go, 1) != 1) return 1;
      if (!d) {
        const uint32_t failed = ~0u, size = static_cast<uint32_t>(d.error().text().size());
        (void)!::write(up[1], &failed, sizeof failed);
        (void)!::write(up[1], &size, sizeof size);
        (void)!::write(up[1], d.error().text().data(), size);
        return 2;
      }
      const std::set<uint32_t> seen = numbers_in(**d);
      const auto count = static_cast<uint32_t>(seen.size());
      if (::write(up[1], &count, sizeof count) != sizeof count) return 3;
      for (uint32_t v : seen)
        if (::write(up[1], &v, sizeof v) != sizeof v) return 3;
      for (uint32_t i = from; i < from + writes; ++i) {
        if (!insert_number(**d, i)) return 4;
        if (::write(up[1], &i, sizeof i) != sizeof i) return 5;
      }
      return 0;
    });
    ::close(down[0]);
    ::close(up[1]);
    to = down[1];
    from_fd = up[0];
  }
  // Lets it read; what it read, or its open's error.
  std::expected<std::set<uint32_t>, std::string> go() {
    const char g = 'g';
    if (::write(to, &g, 1) != 1) return std::unexpected("the second process ended");
    const auto count = read_acks(from_fd, 1);
    if (count.empty()) return std::unexpected("the second process ended");
    if (count[0] == ~0u) {
      const auto size = read_acks(from_fd, 1);
      std::string text(size.empty() ? 0 : size[0], '\0');
      if (!text.empty() && ::read(from_fd, text.data(), text.size()) <= 0) text.clear();
      return std::unexpected(text);
    }
    const auto got = read_acks(from_fd, count[0]);
    return std::set<uint32_t>(got.begin(), got.end());
  }
  std::vector<uint32_t> writes() { return read_acks(from_fd, SIZE_MAX); }
  int end() {
    ::close(to);
    const int status = wait_child(pid);
    ::close(from_fd);
    return status;
  }
};

std::set<uint32_t> lone_numbers(const fs::path& store) {
  auto d = DiskStorageDriver::open(store);
  EXPECT_TRUE(d) << d.error().text();
  return d ? numbers_in(**d) : std::set<uint32_t>{};
}

void expect_all_of(const std::vector<uint32_t>& acked, const std::set<uint32_t>& got, std::string_view who) {
  for (uint32_t v : acked) EXPECT_TRUE(got.contains(v)) << who << " lacks acknowledged commit " << v;
}

// The owner stopped (SIGSTOP) as its waiting commits are about to go to LMDB, a second process
// opening meanwhile (it waits for them), then the owner killed: the second process reads every
// acknowledged commit and writes after them, and so does the store opened alone afterwards.
TEST(RedoLog, AnOwnerStoppedWithCommitsWaitingThenKilledWhileAnotherOpensLosesNone) {
  testing_support::TempDir dir;
  const fs::path store = dir / "store";
  int acks[2];
  ASSERT_EQ(::pipe(acks), 0);
  const pid_t owner = start_owner(store, acks, 20, [] {
    redo::set_defer_step_hook([](redo::DeferStep s) {
      if (s == redo::DeferStep::Applying) ::raise(SIGSTOP);
    });
  });
  ::close(acks[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(owner, &status, WUNTRACED), owner);
  ASSERT_TRUE(WIFSTOPPED(status)) << status;
  const std::vector<uint32_t> acked = drain_acks(acks[0]);
  ASSERT_FALSE(acked.empty());
  // Every acknowledged commit waits outside LMDB: its record is all that holds it on disk.
  EXPECT_GE(redo::read_records(store).size(), acked.size());
  Second second;
  second.start(store, 1000, 5);
  // The second process is opening meanwhile, waiting for the stopped owner.
  ::usleep(100000);
  ::kill(owner, SIGKILL);
  wait_child(owner);
  ::close(acks[0]);
  auto seen = second.go();
  ASSERT_TRUE(seen) << seen.error();
  expect_all_of(acked, *seen, "the second process");
  const std::vector<uint32_t> written = second.writes();
  EXPECT_EQ(written.size(), 5u);
  EXPECT_EQ(second.end(), 0);
  std::vector<uint32_t> all = acked;
  all.insert(all.end(), written.begin(), written.end());
  expect_all_of(all, lone_numbers(store), "the store opened alone");
}

// The owner committing without pause, killed at a random moment up to 8 ms after a second process
// began to open the store: every acknowledged commit is there, for the second process and alone.
TEST(RedoLog, AnOwnerKilledAtRandomWhileAnotherOpensLosesNoAcknowledgedCommit) {
  std::mt19937_64 rng(179);
  for (int run = 0; run < 16; ++run) {
    SCOPED_TRACE(run);
    testing_support::TempDir dir;
    const fs::path store = dir / "store";
    int acks[2];
    ASSERT_EQ(::pipe(acks), 0);
    const pid_t owner = start_owner(store, acks, 100000);
    ::close(acks[1]);
    std::vector<uint32_t> acked = read_acks(acks[0], 3 + rng() % 40);
    Second second;
    second.start(store, 1000000, 3);
    ::usleep(static_cast<useconds_t>(rng() % 8000));
    ::kill(owner, SIGKILL);
    wait_child(owner);
    for (uint32_t v : read_acks(acks[0], SIZE_MAX)) acked.push_back(v);
    ::close(acks[0]);
    auto seen = second.go();
    ASSERT_TRUE(seen) << seen.error();
    expect_all_of(acked, *seen, "the second process");
    const std::vector<uint32_t> written = second.writes();
    EXPECT_EQ(written.size(), 3u);
    EXPECT_EQ(second.end(), 0);
    acked.insert(acked.end(), written.begin(), written.end());
    expect_all_of(acked, lone_numbers(store), "the store opened alone");
  }
}

// A deferred write that changes nothing, one that is refused and one left without a commit, each
// while the owner stays open: another process's open does not wait for the owner.
TEST(RedoLog, ADeferredWriteLeavingNothingWaitingLetsAnotherProcessOpen) {
  struct Case {
    const char* name;
    std::function<void(StorageDriver&)> write;
  };
  const std::vector<Case> cases = {
      {"a removal of a key that is not there", [](StorageDriver& d) { (void)(*d.open_tree("t"))->remove("missing"); }},
      {"a refused insert", [](StorageDriver& d) { (void)(*d.open_tree("t"))->insert("", "x"); }},
      {"a write left without its commit", [](StorageDriver& d) { (void)d.begin_write({"t"}); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::TempDir dir;
    const fs::path store = dir / "store";
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t owner = start_child([&] {
      ::close(ready[0]);
      auto d = DiskStorageDriver::open(store);
      if (!d || !insert_number(**d, 1)) return 1;
      // The insert's group is in LMDB once a flush returns.
      if (!(*d)->flush()) return 2;
      c.write(**d);
      const uint32_t done = 1;
      if (::write(ready[1], &done, sizeof done) != sizeof done) return 3;
      ::pause();
      return 0;
    });
    ::close(ready[1]);
    ASSERT_EQ(read_acks(ready[0], 1).size(), 1u);
    // Held, the lock would end this open with its error after the bound.
    redo::set_lock_wait(std::chrono::seconds(10));
    {
      auto d = DiskStorageDriver::open(store);
      ASSERT_TRUE(d) << d.error().text();
      EXPECT_EQ(numbers_in(**d), std::set<uint32_t>{1});
    }
    redo::set_lock_wait(std::chrono::seconds(30));
    ::kill(owner, SIGKILL);
    wait_child(owner);
    ::close(ready[0]);
  }
}

// Every wait for one of the store's locks ends after `bound` while it lives (30 s again after).
struct ShortLockWait {
  explicit ShortLockWait(std::chrono::milliseconds bound) { redo::set_lock_wait(bound); }
  ~ShortLockWait() { redo::set_lock_wait(std::chrono::seconds(30)); }
  ShortLockWait(const ShortLockWait&) = delete;
  ShortLockWait& operator=(const ShortLockWait&) = delete;
};

// A process named "log reader" that can only read the log, holding read locks on the bytes named
// (a read lock can be taken on any byte no open of the store holds with a write lock; a range of
// length 0 runs to the end of the file, and past it); `writes`: it opened the log for writing too,
// as a process of an earlier build would.
struct LockHolder {
  static constexpr const char* kName = "log reader";
  pid_t pid = -1;
  void start(const fs::path& store, const std::vector<off_t>& bytes, off_t length = 1, bool writes = false) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid = start_child([&] {
      ::close(ready[0]);
      ::prctl(PR_SET_NAME, kName);
      const int fd = ::open((store / redo::kLogName).c_str(), (writes ? O_RDWR : O_RDONLY) | O_CLOEXEC);
      if (fd < 0) return 1;
      for (off_t byte : bytes) {
        struct flock fl{};
        fl.l_type = F_RDLCK;
        fl.l_whence = SEEK_SET;
        fl.l_start = byte;
        fl.l_len = length;
        if (::fcntl(fd, F_OFD_SETLK, &fl) != 0) return 2;
      }
      const char done = 'l';
      if (::write(ready[1], &done, 1) != 1) return 3;
      ::pause();
      return 0;
    });
    ::close(ready[1]);
    char c;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ::close(ready[0]);
  }
  void end() {
    ::kill(pid, SIGKILL);
    wait_child(pid);
  }
};

// A reader of the log holding read locks on the bytes the store locks: a commit and an open end
// after the bound with an error naming it, and commits go on once it is gone. After an owner was
// killed, the next open recovers every acknowledged commit: at once while the reader holds all but
// the commit lock, and once the reader has gone when it held that too.
TEST(RedoLog, AReaderHoldingTheLogsLocksNeitherHangsNorLosesCommits) {
  const ShortLockWait short_wait(std::chrono::milliseconds(300));
  testing_support::TempDir dir;
  const fs::path store = dir / "store";
  {
    auto d = DiskStorageDriver::open(store);
    ASSERT_TRUE(d) << d.error().text();
    ASSERT_TRUE(insert_number(**d, 1));
    ASSERT_TRUE((*d)->flush());
    LockHolder reader;
    // All but the owner's byte, which the open holds with a write lock.
    reader.start(store, {0, 2, 3});
    const std::string held = fmt::format("is held by process {} ({}); close it or wait", reader.pid, LockHolder::kName);
    auto t = (*d)->open_tree("t");
    ASSERT_TRUE(t);
    auto refused = (*t)->insert("k2", "v2");
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().text().find(held), std::string::npos) << refused.error().text();
    auto again = DiskStorageDriver::open(store);
    ASSERT_FALSE(again);
    EXPECT_NE(again.error().text().find(held), std::string::npos) << again.error().text();
    reader.end();
    EXPECT_TRUE(insert_number(**d, 3));
    EXPECT_EQ(numbers_in(**d), (std::set<uint32_t>{1, 3}));
  }
  for (bool commit_byte : {false, true}) {
    SCOPED_TRACE(commit_byte ? "the commit lock held too" : "all but the commit lock held");
    testing_support::TempDir crash_dir;
    const fs::path crashed = crash_dir / "store";
    int acks[2];
    ASSERT_EQ(::pipe(acks), 0);
    const pid_t owner = start_owner(crashed, acks, 100000);
    ::close(acks[1]);
    std::vector<uint32_t> acked = read_acks(acks[0], 25);
    ::kill(owner, SIGKILL);
    wait_child(owner);
    for (uint32_t v : read_acks(acks[0], SIZE_MAX)) acked.push_back(v);
    ::close(acks[0]);
    LockHolder reader;
    reader.start(crashed, commit_byte ? std::vector<off_t>{0, 1, 2, 3} : std::vector<off_t>{1, 2, 3});
    if (commit_byte) {
      auto refused = DiskStorageDriver::open(crashed);
      ASSERT_FALSE(refused);
      EXPECT_NE(refused.error().text().find(fmt::format("is held by process {} ({})", reader.pid, LockHolder::kName)), std::string::npos)
          << refused.error().text();
      reader.end();
    }
    {
      auto d = DiskStorageDriver::open(crashed);
      ASSERT_TRUE(d) << d.error().text();
      expect_all_of(acked, numbers_in(**d), "the open after the crash");
      EXPECT_TRUE(insert_number(**d, 5000000));
    }
    if (!commit_byte) reader.end();
    acked.push_back(5000000);
    expect_all_of(acked, lone_numbers(crashed), "the store opened alone");
  }
}

// A process that can only read the log holding read locks on the bytes each open of the store
// marks itself by: some of them keep no open out, and all of them (a lock on the whole file) make
// an open wait a short while, then fail naming that process, its command and how to end it; once
// it is gone the store opens with its commits.
TEST(RedoLog, AReaderLockingThePresenceBytesDelaysAnOpenBrieflyAndIsNamed) {
  const ShortLockWait short_wait(std::chrono::milliseconds(300));
  testing_support::TempDir dir;
  const fs::path store = dir / "store";
  {
    auto d = DiskStorageDriver::open(store);
    ASSERT_TRUE(d) << d.error().text();
    ASSERT_TRUE(insert_number(**d, 1));
  }
  {
    LockHolder some;
    std::vector<off_t> bytes;
    for (off_t b = 4096; b < 4096 + 512; ++b) bytes.push_back(b);
    some.start(store, bytes);
    auto d = DiskStorageDriver::open(store);
    ASSERT_TRUE(d) << d.error().text();
    EXPECT_TRUE(insert_number(**d, 2));
    d->reset();
    some.end();
  }
  LockHolder whole;
  whole.start(store, {0}, 0);
  auto refused = DiskStorageDriver::open(store);
  ASSERT_FALSE(refused);
  const std::string& text = refused.error().text();
  EXPECT_NE(text.find(fmt::format("cannot be opened while process {} ({}) holds a lock on its redo log", whole.pid, LockHolder::kName)),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("end that process, or have it let go of the file, then try again"), std::string::npos) << text;
  whole.end();
  auto d = DiskStorageDriver::open(store);
  ASSERT_TRUE(d) << d.error().text();
  EXPECT_EQ(numbers_in(**d), (std::set<uint32_t>{1, 2}));
}

// A process that is not this build's open of the store (it may write the log and holds the open
// byte, but none of this build's marks): an open is refused naming it as such, with its command,
// and never as a build it cannot know it is; once it is gone the store opens.
TEST(RedoLog, AProcessHoldingTheLogAsNoOpenOfThisBuildIsNamedAsNotThisBuild) {
  testing_support::TempDir dir;
  const fs::path store = dir / "store";
  {
    auto d = DiskStorageDriver::open(store);
    ASSERT_TRUE(d) << d.error().text();
    ASSERT_TRUE(insert_number(**d, 1));
  }
  LockHolder other;
  other.start(store, {2}, 1, true);
  auto refused = DiskStorageDriver::open(store);
  ASSERT_FALSE(refused);
  const std::string& text = refused.error().text();
  EXPECT_NE(text.find(fmt::format("is held by process {} ({}), a process that is not this build of the program", other.pid, LockHolder::kName)),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("earlier"), std::string::npos) << text;
  other.end();
  auto d = DiskStorageDriver::open(store);
  ASSERT_TRUE(d) << d.error().text();
  EXPECT_EQ(numbers_in(**d), std::set<uint32_t>{1});
}

// A store made without a commit, its data file then left by a power cut empty, short or torn (LMDB
// writes its first pages without a flush): it opens empty and takes commits, whether its process
// closed it or ended without closing.
TEST(RedoLog, AStoreNeverCommittedToOpensEmptyAfterAPowerCut) {
  struct Case {
    const char* name;
    std::function<std::string(std::string)> cut;
  };
  const std::vector<Case> cases = {
      {"empty", [](std::string) { return std::string(); }},
      {"short", [](std::string b) { return b.substr(0, 1000); }},
      {"torn", [](std::string b) {
         std::fill(b.begin() + 16, b.begin() + static_cast<std::ptrdiff_t>(std::min(b.size(), 2 * kPage)), '\x5a');
         return b;
       }},
  };
  for (const Case& c : cases)
    for (bool closed : {true, false}) {
      SCOPED_TRACE(fmt::format("{}, {}", c.name, closed ? "closed" : "ended without closing"));
      testing_support::TempDir dir;
      const fs::path store = dir / "store";
      const pid_t maker = start_child([&] {
        auto d = DiskStorageDriver::open(store);
        if (!d) return 1;
        if (!closed) ::_exit(0);
        return 0;
      });
      ASSERT_EQ(wait_child(maker), 0);
      const std::string data = bytes_of(store / "data.mdb");
      ASSERT_GE(data.size(), 2 * kPage);
      put_bytes(store / "data.mdb", c.cut(data));
      {
        auto d = DiskStorageDriver::open(store);
        ASSERT_TRUE(d) << d.error().text();
        auto trees = (*d)->list_trees();
        ASSERT_TRUE(trees);
        EXPECT_TRUE(trees->empty());
        EXPECT_TRUE(insert_number(**d, 7));
      }
      EXPECT_EQ(lone_numbers(store), std::set<uint32_t>{7});
    }
}

// A stand-in for a process of an earlier build, which knew no presence byte: it opens the store as
// such a build did, then on each byte read from `go` commits the next numbers from `from` (as many
// as the byte says), acknowledging each; 'c' closes its store, acknowledged too (and it waits on),
// end of input leaves it open until killed.
struct EarlierBuild {
  pid_t pid = -1;
  int go = -1, acks = -1;
  void start(const fs::path& store, uint32_t from) {
    ASSERT_NO_FATAL_FAILURE(launch(store, from));
    ASSERT_NO_FATAL_FAILURE(opened());
  }
  // The two halves of start: the process made, then its open done.
  void launch(const fs::path& store, uint32_t from) {
    int down[2], up[2];
    ASSERT_EQ(::pipe(down), 0);
    ASSERT_EQ(::pipe(up), 0);
    pid = start_child([&] {
      ::close(down[1]);
      ::close(up[0]);
      redo::open_as_earlier_build(true);
      auto d = DiskStorageDriver::open(store);
      const uint32_t opened = d ? 1 : 0;
      if (::write(up[1], &opened, sizeof opened) != sizeof opened || !d) return 1;
      uint32_t next = from;
      char c;
      while (::read(down[0], &c, 1) == 1) {
        if (c == 'c') {
          d->reset();
          const uint32_t closed = ~0u;
          if (::write(up[1], &closed, sizeof closed) != sizeof closed) return 3;
          continue;
        }
        for (int i = 0; i < c; ++i, ++next) {
          if (!insert_number(**d, next)) return 2;
          if (::write(up[1], &next, sizeof next) != sizeof next) return 3;
        }
      }
      ::pause();
      return 0;
    });
    ::close(down[0]);
    ::close(up[1]);
    go = down[1];
    acks = up[0];
  }
  void opened() { ASSERT_EQ(read_acks(acks, 1), std::vector<uint32_t>{1}) << "the earlier build's stand-in could not open the store"; }
  // Has it commit `n` numbers: those it acknowledged.
  std::vector<uint32_t> commit(char n) {
    EXPECT_EQ(::write(go, &n, 1), 1);
    return read_acks(acks, static_cast<size_t>(n));
  }
  // Has it close its store, and waits until it did.
  void close_store() {
    const char c = 'c';
    EXPECT_EQ(::write(go, &c, 1), 1);
    EXPECT_EQ(read_acks(acks, 1), std::vector<uint32_t>{~0u});
  }
  void kill() {
    if (pid < 0) return;
    ::close(go);
    ::kill(pid, SIGKILL);
    wait_child(pid);
    ::close(acks);
    pid = -1;
  }
  ~EarlierBuild() { kill(); }
};

std::string refusal(const fs::path& store) {
  auto d = DiskStorageDriver::open(store);
  return d ? std::string("(opened)") : d.error().text();
}

// A process of an earlier build with the store open, as its owner or as another opener whose owner
// has gone: an open of this build is refused, naming it, and changes nothing (it neither recovers
// the store alone beside it nor commits), whatever the earlier build does next. Once that process
// is gone (killed, its last commits only in the log), the store opens with every commit it
// acknowledged and takes writes.
TEST(RedoLog, AnOpenBesideAnEarlierBuildsOpenIsRefusedAndChangesNothing) {
  for (bool owner : {true, false}) {
    SCOPED_TRACE(owner ? "the earlier build owns the log" : "the earlier build's owner has gone");
    testing_support::TempDir dir;
    const fs::path store = dir / "store";
    EarlierBuild first, second;
    first.start(store, 0);
    std::vector<uint32_t> acked = first.commit(20);
    EarlierBuild& open = owner ? first : second;
    if (!owner) {
      second.start(store, 1000);
      first.close_store();
      for (uint32_t v : second.commit(5)) acked.push_back(v);
    }
    const std::string refused = refusal(store);
    EXPECT_NE(refused.find(fmt::format("is held by process {} (", open.pid)), std::string::npos) << refused;
    EXPECT_NE(refused.find("a process that is not this build of the program"), std::string::npos) << refused;
    // The earlier build goes on committing, on a store nobody touched.
    for (uint32_t v : open.commit(5)) acked.push_back(v);
    EXPECT_NE(refusal(store).find("not this build"), std::string::npos);
    first.kill();
    if (!owner) second.kill();
    {
      auto d = DiskStorageDriver::open(store);
      ASSERT_TRUE(d) << d.error().text();
      expect_all_of(acked, numbers_in(**d), "the store opened after the earlier build");
      EXPECT_TRUE(insert_number(**d, 5000000));
    }
    acked.push_back(5000000);
    expect_all_of(acked, lone_numbers(store), "the store opened alone");
  }
}

// A process of an earlier build opening the store beside this one, which owns it (an earlier build
// does not wait for this one): this build's commits stop with an error naming it for as long as it
// has the store open, and go on once it is gone; every commit either acknowledged is kept.
TEST(RedoLog, AnEarlierBuildOpeningBesideThisOneStopsItsCommitsAndLosesNothing) {
  testing_support::TempDir dir;
  const fs::path store = dir / "store";
  std::vector<uint32_t> acked;
  {
    auto d = DiskStorageDriver::open(store);
    ASSERT_TRUE(d) << d.error().text();
    for (uint32_t i = 0; i < 5; ++i) {
      ASSERT_TRUE(insert_number(**d, i));
      acked.push_back(i);
    }
    EarlierBuild earlier;
    earlier.start(store, 100);
    for (uint32_t v : earlier.commit(3)) acked.push_back(v);
    auto t = (*d)->open_tree("t");
    ASSERT_TRUE(t);
    auto refused = (*t)->insert("k5", "v5");
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().text().find(fmt::format("is held by process {} (", earlier.pid)), std::string::npos) << refused.error().text();
    EXPECT_NE(refused.error().text().find("a process that is not this build of the program"), std::string::npos)
        << refused.error().text();
    expect_all_of(acked, numbers_in(**d), "this build beside the earlier one");
    earlier.kill();
    ASSERT_TRUE(insert_number(**d, 6));
    acked.push_back(6);
  }
  const std::set<uint32_t> alone = lone_numbers(store);
  expect_all_of(acked, alone, "the store opened alone");
  EXPECT_FALSE(alone.contains(5));
}


// Whether process `pid` holds a lock on byte `byte` of the store's log, as its descriptors list
// their locks in /proc.
bool holds_log_byte(pid_t pid, const fs::path& store, off_t byte) {
  struct stat log;
  if (::stat((store / redo::kLogName).c_str(), &log) != 0) return false;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(fmt::format("/proc/{}/fd", pid), ec)) {
    struct stat st;
    if (::stat(entry.path().c_str(), &st) != 0 || st.st_ino != log.st_ino) continue;
    std::ifstream info(fmt::format("/proc/{}/fdinfo/{}", pid, entry.path().filename().string()));
    std::string line;
    while (std::getline(info, line))
      if (line.starts_with("lock:") && line.find("OFDLCK") != std::string::npos && line.ends_with(fmt::format(" {} {}", byte, byte))) return true;
  }
  return false;
}

// This build's owner with commits waiting outside LMDB (stopped as their group is about to go
// there), a process of an earlier build opening beside it (it waits for them as such a build did),
// then the owner let go: the earlier build reads every acknowledged commit, the owner's next commit
// is refused while the earlier build has the store open, and once it is gone every commit of both
// is in the store.
TEST(RedoLog, AnEarlierBuildOpeningWhileTheOwnersCommitsWaitReadsThemAllAndLosesNothing) {
  testing_support::TempDir dir;
  const fs::path store = dir / "store";
  int acks[2], go[2];
  ASSERT_EQ(::pipe(acks), 0);
  ASSERT_EQ(::pipe(go), 0);
  // The owner inserts 20 numbers, then one more on each byte read from `go` (acknowledging it, or
  // ~0 when refused).
  const pid_t owner = start_child([&] {
    ::close(acks[0]);
    ::close(go[1]);
    redo::set_defer_step_hook([](redo::DeferStep s) {
      static bool stopped = false;
      if (s == redo::DeferStep::Applying && !std::exchange(stopped, true)) ::raise(SIGSTOP);
    });
    auto d = DiskStorageDriver::open(store);
    if (!d) return 1;
    uint32_t next = 0;
    for (; next < 20; ++next)
      if (!insert_number(**d, next) || ::write(acks[1], &next, sizeof next) != sizeof next) return 2;
    char c;
    while (::read(go[0], &c, 1) == 1) {
      const uint32_t said = insert_number(**d, next) ? next : ~0u;
      if (::write(acks[1], &said, sizeof said) != sizeof said) return 3;
      ++next;
    }
    return 0;
  });
  ::close(acks[1]);
  ::close(go[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(owner, &status, WUNTRACED), owner);
  ASSERT_TRUE(WIFSTOPPED(status)) << status;
  std::vector<uint32_t> acked = read_acks(acks[0], 20);
  ASSERT_EQ(acked.size(), 20u);
  EXPECT_GE(redo::read_records(store).size(), acked.size()) << "the commits wait outside LMDB";
  EarlierBuild earlier;
  ASSERT_NO_FATAL_FAILURE(earlier.launch(store, 1000));
  // Its open waits for the owner once it holds the open byte (a minute at most here, never a
  // measure); the owner then goes on.
  for (int i = 0; i < 12000 && !holds_log_byte(earlier.pid, store, 2); ++i) ::usleep(5000);
  EXPECT_TRUE(holds_log_byte(earlier.pid, store, 2));
  ::kill(owner, SIGCONT);
  ASSERT_NO_FATAL_FAILURE(earlier.opened());
  const char one = 1;
  ASSERT_EQ(::write(go[1], &one, 1), 1);
  EXPECT_EQ(read_acks(acks[0], 1), std::vector<uint32_t>{~0u}) << "the owner committed beside the earlier build";
  for (uint32_t v : earlier.commit(3)) acked.push_back(v);
  {
    // What the earlier build reads, through a driver of its own kind beside it.
    std::set<uint32_t> seen;
    const pid_t reader = start_child([&] {
      redo::open_as_earlier_build(true);
      auto d = DiskStorageDriver::open(store);
      if (!d) return 1;
      return numbers_in(**d).size() == acked.size() ? 0 : 2;
    });
    EXPECT_EQ(wait_child(reader), 0) << "an earlier build's open lacks acknowledged commits";
  }
  earlier.kill();
  ASSERT_EQ(::write(go[1], &one, 1), 1);
  const auto after = read_acks(acks[0], 1);
  ASSERT_EQ(after.size(), 1u);
  EXPECT_NE(after[0], ~0u) << "the owner's commits did not go on once the earlier build was gone";
  acked.push_back(after[0]);
  ::close(go[1]);
  EXPECT_EQ(wait_child(owner), 0);
  ::close(acks[0]);
  expect_all_of(acked, lone_numbers(store), "the store opened alone");
}

}  // namespace storage_test::redo_test
