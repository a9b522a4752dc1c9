#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <lmdb.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <thread>

#include "testing/processes.hpp"
#include "testing/temp_dir.hpp"
#include "zazazizid/storage/persistent/disk.hpp"
#include "zazazizid/storage/persistent/memory.hpp"

namespace storage_test {

using namespace zazazizid::storage::persistent;

namespace {

struct StorageDriverCase {
  const char* name;
  std::function<std::unique_ptr<StorageDriver>(const std::filesystem::path&)> make;
  bool ordered;
};

std::vector<std::pair<std::string, std::string>> drain(TreeIterator& it) {
  std::vector<std::pair<std::string, std::string>> out;
  std::string_view k, v;
  while (true) {
    auto more = it.next(k, v);
    EXPECT_TRUE(more);
    if (!more || !*more) break;
    out.emplace_back(k, v);
  }
  return out;
}

class DriverConformance : public ::testing::TestWithParam<StorageDriverCase> {
 protected:
  void SetUp() override { driver = GetParam().make(dir.path() / "db"); }
  testing_support::TempDir dir;
  std::unique_ptr<StorageDriver> driver;
};

}  // namespace

TEST_P(DriverConformance, TreeOperations) {
  auto t = driver->open_tree("t");
  ASSERT_TRUE(t);
  auto& tree = **t;
  EXPECT_TRUE(*tree.is_empty());
  ASSERT_TRUE(tree.insert("b", "2"));
  ASSERT_TRUE(tree.insert("a", "1"));
  ASSERT_TRUE(tree.insert("a", "one"));
  ASSERT_TRUE(tree.insert(std::string("k\0z", 3), std::string("\0\xff", 2)));
  EXPECT_EQ(*tree.get("a"), "one");
  EXPECT_EQ(*tree.get(std::string("k\0z", 3)), std::string("\0\xff", 2));
  EXPECT_FALSE(*tree.get("zz"));
  EXPECT_TRUE(*tree.contains_key("b"));
  ASSERT_TRUE(tree.remove("b"));
  ASSERT_TRUE(tree.remove("b"));  // absent is fine
  EXPECT_FALSE(*tree.contains_key("b"));

  ASSERT_TRUE(tree.batch_insert({{"p1", "x"}, {"p2", "y"}, {"q", "z"}}));
  auto got = tree.batch_get({"p2", "missing", "a"});
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, (std::vector<std::optional<std::string>>{"y", std::nullopt, "one"}));
  auto it = tree.scan_prefix("p");
  ASSERT_TRUE(it);
  auto scanned = drain(**it);
  std::sort(scanned.begin(), scanned.end());
  EXPECT_EQ(scanned, (std::vector<std::pair<std::string, std::string>>{{"p1", "x"}, {"p2", "y"}}));
  auto all = tree.iter();
  ASSERT_TRUE(all);
  auto entries = drain(**all);
  EXPECT_EQ(entries.size(), 5u);
  if (GetParam().ordered) { EXPECT_TRUE(std::is_sorted(entries.begin(), entries.end())); }
  ASSERT_TRUE(tree.batch_remove({"p1", "p2", "nope"}));
  EXPECT_FALSE(*tree.contains_key("p1"));
  ASSERT_TRUE(tree.clear());
  EXPECT_TRUE(*tree.is_empty());
  EXPECT_TRUE(tree.flush());
  EXPECT_TRUE(driver->flush());
}

TEST_P(DriverConformance, TreesAreSharedAndListed) {
  auto t1 = driver->open_tree("shared");
  auto t2 = driver->open_tree("shared");
  ASSERT_TRUE(t1 && t2);
  ASSERT_TRUE((*t1)->insert("k", "v"));
  EXPECT_EQ(*(*t2)->get("k"), "v");
  ASSERT_TRUE(driver->open_index_tree("idx", IndexTreeOptions::for_graph_index()));
  auto trees = driver->list_trees();
  auto indexes = driver->list_indexes();
  ASSERT_TRUE(trees && indexes);
  EXPECT_EQ(*trees, *indexes);
  EXPECT_NE(std::find(trees->begin(), trees->end(), "idx"), trees->end());
  ASSERT_TRUE(driver->drop_index("idx"));
  ASSERT_TRUE(driver->drop_index("never-was"));
  trees = driver->list_trees();
  EXPECT_EQ(std::find(trees->begin(), trees->end(), "idx"), trees->end());
  EXPECT_TRUE(*(*driver->open_tree("idx"))->is_empty());
}

// Reads reuse finished read transactions: each must still see every write committed before it,
// however many readers were open at once and on whichever thread.
TEST_P(DriverConformance, EveryReadSeesTheWritesBeforeIt) {
  auto tree = driver->open_tree("t");
  ASSERT_TRUE(tree);
  StorageTree& t = **tree;
  for (int round = 0; round < 3; ++round) {
    std::vector<std::unique_ptr<TreeIterator>> open;  // more at once than are kept for reuse
    for (int i = 0; i < 12; ++i) open.push_back(std::move(*t.iter()));
    EXPECT_EQ(*t.get("k"), round == 0 ? std::nullopt : std::optional<std::string>(std::to_string(round - 1)));
    open.clear();
    ASSERT_TRUE(t.insert("k", std::to_string(round)));
    EXPECT_EQ(*t.get("k"), std::to_string(round));
    EXPECT_EQ(drain(**t.iter()).size(), 1u);
    auto later = driver->open_tree("later" + std::to_string(round));  // a tree made after the reads
    ASSERT_TRUE(later && (*later)->insert("x", "y"));
    EXPECT_EQ(*(*later)->batch_get({"x", "z"}), (std::vector<std::optional<std::string>>{"y", std::nullopt}));
  }
  std::vector<std::thread> threads;
  std::atomic<int> seen = 0;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] {
      for (int j = 0; j < 20; ++j) seen += *t.get("k") == std::optional<std::string>("2");
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(seen, 160);
}

// Values handed out in place, over a tree of many pages: keys in order (the disk driver steps
// along its leaf pages), out of order, repeated, absent before, between and after the stored ones,
// and a walk the callback ends early.
TEST_P(DriverConformance, VisitedValuesAreEachKeysOwnInTheKeysOrder) {
  auto t = driver->open_tree("many");
  ASSERT_TRUE(t);
  std::vector<std::pair<std::string, std::string>> pairs;
  for (int i = 0; i < 3000; i += 2) pairs.emplace_back(fmt::format("k{:05}", i), fmt::format("{:0>120}", i));
  ASSERT_TRUE((*t)->batch_insert(pairs));
  auto key = [](int i) { return fmt::format("k{:05}", i); };
  struct Case {
    const char* name;
    std::vector<int> keys;  // -1: a key before every stored one
    size_t stop_after;      // values the callback takes before it ends the walk
  };
  std::vector<Case> cases{{"ascending with gaps", {}, SIZE_MAX}, {"descending", {}, SIZE_MAX}, {"repeated and absent", {-1, 4, 4, 5, 2998, 2999, 9000, 0}, SIZE_MAX},
                          {"stopped early", {}, 700}, {"no keys", {}, SIZE_MAX}};
  for (int i = -1; i < 3100; i += 3) cases[0].keys.push_back(i);
  for (int i = 3001; i >= 0; i -= 7) cases[1].keys.push_back(i);
  cases[3].keys = cases[0].keys;
  for (const auto& c : cases) {
    std::vector<std::string> keys;
    for (int i : c.keys) keys.push_back(i < 0 ? "a" : key(i));
    std::vector<std::optional<std::string>> seen;
    auto r = (*t)->visit_values(keys, [&](std::optional<std::string_view> v) {
      seen.emplace_back(v ? std::optional<std::string>(*v) : std::nullopt);
      return seen.size() < c.stop_after;
    });
    ASSERT_TRUE(r) << c.name;
    std::vector<std::optional<std::string>> want;
    for (int i : c.keys) {
      if (want.size() == c.stop_after) break;
      want.push_back(i >= 0 && i < 3000 && i % 2 == 0 ? std::optional<std::string>(fmt::format("{:0>120}", i)) : std::nullopt);
    }
    EXPECT_EQ(seen, want) << c.name;
    if (c.stop_after == SIZE_MAX) {
      EXPECT_EQ(*(*t)->batch_get(keys), want) << c.name;
    }
  }
}

TEST_P(DriverConformance, WriteTransactionIsAllOrNothing) {
  auto base = driver->open_tree("x");
  ASSERT_TRUE((*base)->insert("old", "1"));
  {
    auto txn = driver->begin_write({"x", "y"});
    ASSERT_TRUE(txn);
    ASSERT_TRUE((*txn)->clear(0));
    ASSERT_TRUE((*txn)->put(0, "new", "2"));
    ASSERT_TRUE((*txn)->put(1, "other", "3"));
    // Dropped without commit.
  }
  EXPECT_EQ(*(*base)->get("old"), "1");
  EXPECT_FALSE(*(*base)->get("new"));
  auto txn = driver->begin_write({"x", "y"});
  ASSERT_TRUE((*txn)->clear(0));
  ASSERT_TRUE((*txn)->put(0, "new", "2"));
  ASSERT_TRUE((*txn)->put(1, "other", "3"));
  ASSERT_TRUE((*txn)->remove(1, "absent"));
  ASSERT_TRUE((*txn)->commit());
  EXPECT_FALSE(*(*base)->get("old"));
  EXPECT_EQ(*(*base)->get("new"), "2");
  EXPECT_EQ(*(*driver->open_tree("y"))->get("other"), "3");
}

// Walks begun together keep what the trees held then, whatever is committed while they go; a walk
// begun after the commit has all of it. Trees of another driver are refused.
TEST_P(DriverConformance, TreesWalkedTogetherShowACommitInEveryWalkOrInNone) {
  auto x = driver->open_tree("x");
  auto y = driver->open_tree("y");
  ASSERT_TRUE(x && y);
  ASSERT_TRUE((*x)->insert("a", "1"));
  ASSERT_TRUE((*y)->insert("a", "2"));
  StorageTree* const trees[] = {x->get(), y->get()};
  auto before = driver->iter_together(trees);
  ASSERT_TRUE(before) << before.error().display();
  ASSERT_EQ(before->size(), 2u);
  auto txn = driver->begin_write({"x", "y"});
  ASSERT_TRUE(txn);
  ASSERT_TRUE((*txn)->put(0, "b", "3"));
  ASSERT_TRUE((*txn)->put(1, "b", "4"));
  ASSERT_TRUE((*txn)->remove(1, "a"));
  ASSERT_TRUE((*txn)->commit());
  using Rows = std::vector<std::pair<std::string, std::string>>;
  const auto sorted = [](Rows r) {
    std::sort(r.begin(), r.end());
    return r;
  };
  EXPECT_EQ(sorted(drain(*(*before)[0])), (Rows{{"a", "1"}}));
  EXPECT_EQ(sorted(drain(*(*before)[1])), (Rows{{"a", "2"}}));
  auto after = driver->iter_together(trees);
  ASSERT_TRUE(after) << after.error().display();
  EXPECT_EQ(sorted(drain(*(*after)[0])), (Rows{{"a", "1"}, {"b", "3"}}));
  EXPECT_EQ(sorted(drain(*(*after)[1])), (Rows{{"b", "4"}}));
  EXPECT_TRUE(driver->iter_together({})->empty());

  // A tree of the other kind of driver.
  std::unique_ptr<StorageDriver> other;
  if (driver->storage_type() == StorageType::Memory) other = std::move(*DiskStorageDriver::open(dir.path() / "other"));
  else other = std::move(*MemoryStorageDriver::open(dir.path() / "other"));
  auto foreign = other->open_tree("x");
  ASSERT_TRUE(foreign);
  StorageTree* const mixed[] = {x->get(), foreign->get()};
  auto refused = driver->iter_together(mixed);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "Storage driver error: a tree walked together is not one of this store's");
}

INSTANTIATE_TEST_SUITE_P(Drivers, DriverConformance,
                         ::testing::Values(StorageDriverCase{"disk",
                                                      [](const std::filesystem::path& p) -> std::unique_ptr<StorageDriver> {
                                                        return std::move(*DiskStorageDriver::open(p));
                                                      },
                                                      true},
                                           StorageDriverCase{"memory",
                                                      [](const std::filesystem::path& p) -> std::unique_ptr<StorageDriver> {
                                                        return std::move(*MemoryStorageDriver::open(p));
                                                      },
                                                      false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(StorageTypes, ParseDisplayAndFactory) {
  EXPECT_EQ(parse_storage_type("MEMORY"), StorageType::Memory);
  EXPECT_EQ(parse_storage_type("LmDb"), StorageType::Disk);
  auto bad = parse_storage_type("mem");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "Unknown storage type: mem. Valid options: lsm, lmdb, memory");
  EXPECT_EQ(to_string(StorageType::Memory), "memory");
  EXPECT_EQ(debug_name(StorageType::Disk), "Disk");
  auto lsm = create_storage_driver(StorageType::Lsm, "/nonexistent");
  ASSERT_FALSE(lsm);
  EXPECT_EQ(lsm.error().kind(), StorageDriverError::Kind::BackendSpecific);
  EXPECT_EQ(lsm.error().display(), "Storage driver error: LSM storage backend not yet implemented");
  auto mem = create_storage_driver(StorageType::Memory, "/any/where");
  ASSERT_TRUE(mem);
  EXPECT_TRUE((*mem)->list_trees()->empty());
  EXPECT_EQ(StorageDriverError(StorageDriverError::Kind::InvalidKey, "k").display(), "Invalid key: k");
}

TEST(MemoryDriver, DroppedTreeKeepsOldHandlesAndStats) {
  MemoryStorageDriver d;
  auto old = d.open_tree("t");
  ASSERT_TRUE((*old)->insert("a", "x"));
  ASSERT_TRUE((*old)->insert("bc", "yz"));
  auto stats = d.tree_stats("t");
  ASSERT_TRUE(stats);
  EXPECT_EQ(stats->entry_count, 2u);
  EXPECT_EQ(stats->size_bytes, 6u);
  EXPECT_FALSE(d.tree_stats("none"));
  ASSERT_TRUE(d.drop_index("t"));
  EXPECT_EQ(*(*old)->get("a"), "x");
  EXPECT_TRUE(*(*d.open_tree("t"))->is_empty());
}

TEST(DiskDriver, PersistsWithOwnerOnlyPermissionsAndPartialBatch) {
  testing_support::TempDir dir;
  const auto path = dir.path() / "graphs";
  {
    auto d = DiskStorageDriver::open(path);
    ASSERT_TRUE(d);
    ASSERT_TRUE((*(*d)->open_tree("t"))->insert("k", "v"));
    EXPECT_FALSE((*d)->tree_stats("t"));
    // A key longer than the store allows fails the third pair; the first two stay written.
    auto r = (*(*d)->open_tree("t"))->batch_insert({{"one", "1"}, {"two", "2"}, {std::string(600, 'x'), "3"}, {"four", "4"}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), StorageDriverError::Kind::BackendSpecific);
  }
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((path / "data.mdb").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto d = DiskStorageDriver::open(path);
  ASSERT_TRUE(d);
  auto t = (*d)->open_tree("t");
  EXPECT_EQ(*(*t)->get("k"), "v");
  EXPECT_EQ(*(*t)->get("two"), "2");
  EXPECT_FALSE(*(*t)->get("four"));
}

namespace {

// Runs `child` in a forked process that ends through _exit, as a killed or crashed one would: no
// destructor, no close. Returns its exit code.
int in_child(const std::function<int()>& child) {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(child());
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

// Processes that end with reads open leave their reader slots taken. With the store open here, more
// such slots than LMDB's reader table holds must not stop this process's reads, nor a
// further process's open and read.
TEST(DiskDriver, ReaderSlotsLeftByEndedProcessesAreReclaimed) {
  testing_support::TempDir dir;
  const auto path = dir.path() / "graphs";
  auto d = DiskStorageDriver::open(path);
  ASSERT_TRUE(d) << d.error().display();
  ASSERT_TRUE((*(*d)->open_tree("t"))->insert("k", "v"));
  // 13 processes of 10 reads each: more than the table holds (LMDB's default is 126 slots).
  constexpr int kEnded = 13, kReadsEach = 10;
  constexpr int kBegun = 0, kFull = 2;
  // Each one opens the store, begins its reads and ends holding them.
  auto leave_readers = [&] {
    MDB_env* env = nullptr;
    if (mdb_env_create(&env) || mdb_env_open(env, path.c_str(), MDB_NOTLS, 0600)) return 1;
    for (int i = 0; i < kReadsEach; ++i) {
      MDB_txn* txn = nullptr;
      if (int rc = mdb_txn_begin(env, nullptr, MDB_RDONLY, &txn)) return rc == MDB_READERS_FULL ? kFull : 3;
    }
    return kBegun;
  };
  struct Case {
    const char* what;
    std::function<void()> read_after;
  };
  const std::vector<Case> cases = {
      {"reads in this process, more at once than it keeps for reuse",
       [&] {
         auto t = (*d)->open_tree("t");
         ASSERT_TRUE(t);
         std::vector<std::unique_ptr<TreeIterator>> open;
         for (int i = 0; i < 16; ++i) {
           auto it = (*t)->iter();
           ASSERT_TRUE(it) << i << ": " << it.error().display();
           open.push_back(std::move(*it));
         }
         EXPECT_EQ(drain(*open.back()), (std::vector<std::pair<std::string, std::string>>{{"k", "v"}}));
       }},
      {"an open and a read in a further process",
       [&] {
         EXPECT_EQ(in_child([&] {
                     auto other = DiskStorageDriver::open(path);
                     if (!other) return 1;
                     auto t = (*other)->open_tree("t");
                     if (!t) return 2;
                     auto v = (*t)->get("k");
                     return v && *v == "v" ? 0 : 3;
                   }),
                   0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int full = 0;
    for (int i = 0; i < kEnded; ++i) {
      const int code = in_child(leave_readers);
      ASSERT_TRUE(code == kBegun || code == kFull) << code;
      full += code == kFull;
    }
    // The table did fill up: the last of them found no free slot.
    ASSERT_GT(full, 0);
    c.read_after();
  }
}

namespace {

std::string file_bytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_bytes(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

}  // namespace

// A damaged data.mdb is refused at open with an error naming it, and kept byte for byte: never a
// SIGBUS, never an empty store in its place, never a store with records missing.
TEST(DiskDriverDamage, ADamagedStoreIsRefusedAtOpenAndKept) {
  struct Case {
    const char* what;
    std::function<void(std::string&)> damage;
    std::string why;
  };
  const std::vector<Case> cases = {
      {"cut to half", [](std::string& b) { b.resize(b.size() / 2); }, "bytes, but its pages need"},
      {"emptied", [](std::string& b) { b.clear(); }, "the file is empty"},
      {"both meta pages flipped", [](std::string& b) { b[16] ^= 0x5A; b[4096 + 16] ^= 0x5A; }, "no valid meta page"},
      {"every data page's kind wiped",
       [](std::string& b) {
         for (size_t page = 2 * 4096; page + 4096 <= b.size(); page += 4096) b[page + 10] = b[page + 11] = 0;
       },
       "tree '"},
  };
  for (const Case& c : cases) {
    testing_support::TempDir dir;
    const auto store = dir.path() / "graph";
    {
      auto d = DiskStorageDriver::open(store);
      ASSERT_TRUE(d) << d.error().display();
      for (const char* tree : {"nodes_g", "edges_g"}) {
        auto t = (*d)->open_tree(tree);
        ASSERT_TRUE(t);
        std::vector<std::pair<std::string, std::string>> rows;
        for (int i = 0; i < 3000; ++i) rows.emplace_back("key-" + std::to_string(i), std::string(40, 'v'));
        ASSERT_TRUE((*t)->batch_insert(rows));
      }
      ASSERT_TRUE((*d)->flush());
    }
    const auto file = store / "data.mdb";
    std::string bytes = file_bytes(file);
    ASSERT_GT(bytes.size(), 8u * 4096) << c.what;
    c.damage(bytes);
    write_bytes(file, bytes);

    auto opened = DiskStorageDriver::open(store);
    ASSERT_FALSE(opened) << c.what;
    const std::string text = opened.error().text();
    EXPECT_TRUE(text.starts_with("Graph store " + file.string() + " is damaged (")) << c.what << ": " << text;
    EXPECT_NE(text.find(c.why), std::string::npos) << c.what << ": " << text;
    EXPECT_TRUE(text.ends_with("; it was left as it is")) << text;
    EXPECT_EQ(file_bytes(file), bytes) << c.what;
  }
}

// A store large enough that the open walks its trees several at once reports what the walk of one
// tree after another reports: a sound store opens with every record, a page whose header names
// another page is reported in its tree, of two damaged trees the first in the list of trees is
// named, and a changed value is found by its tree's sum.
TEST(DiskDriverDamage, ALargeStoreIsCheckedAsOneTreeAfterAnother) {
  constexpr int kRows = 20000;
  auto key = [](const char* tree, int i) { return fmt::format("{}-{:06}", tree, i); };
  // The offset of a leaf page holding `k` (a branch may hold a copy of a key too).
  auto leaf_of = [](const std::string& bytes, const std::string& k) -> size_t {
    for (size_t at = bytes.find(k); at != std::string::npos; at = bytes.find(k, at + 1)) {
      const size_t page = at / 4096 * 4096;
      if (bytes[page + 10] == 0x02 && bytes[page + 11] == 0) return page;
    }
    return std::string::npos;
  };
  auto renumber = [](std::string& b, size_t page) {
    ASSERT_LT(page, b.size());
    b[page + 5] ^= 0x01;
  };
  struct Case {
    const char* what;
    std::function<void(std::string&)> damage;
    std::string why;  // empty: it opens
  };
  const std::vector<Case> cases = {
      {"sound", [](std::string&) {}, ""},
      {"a leaf page of the edges renumbered",
       [&](std::string& b) { renumber(b, leaf_of(b, key("edge", 12345))); }, "tree 'edges_g': page "},
      {"a leaf page of the nodes and one of the edges renumbered",
       [&](std::string& b) {
         renumber(b, leaf_of(b, key("node", 17000)));
         renumber(b, leaf_of(b, key("edge", 3000)));
       },
       "tree 'edges_g': page "},
      {"a key of the edges' root page set before the keys on its left",
       [&](std::string& b) {
         // The root: the branch page of the edges with the fewest records.
         size_t root = std::string::npos, fewest = ~size_t{0};
         for (size_t page = 2 * 4096; page + 4096 <= b.size(); page += 4096) {
           const size_t lower = static_cast<unsigned char>(b[page + 12]) | static_cast<unsigned char>(b[page + 13]) << 8;
           const size_t records = (lower - 16) / 2;
           if (b[page + 10] == 0x01 && b[page + 11] == 0 && records >= 2 && records < fewest &&
               b.substr(page, 4096).find("edge-") != std::string::npos) {
             root = page;
             fewest = records;
           }
         }
         ASSERT_LT(root, b.size());
         const size_t node = root + (static_cast<unsigned char>(b[root + 18]) | static_cast<unsigned char>(b[root + 19]) << 8);
         const std::string k = key("edge", 1);
         ASSERT_EQ(b.substr(node + 8, 5), "edge-");
         b.replace(node + 8, k.size(), k);
       },
       "tree 'edges_g': page "},
      {"a value of a node changed",
       [&](std::string& b) {
         const std::string k = key("node", 4321);
         const size_t page = leaf_of(b, k);
         ASSERT_LT(page, b.size());
         b[b.find(k, page) + k.size() + 3] ^= 0x01;
       },
       "tree 'nodes_g' holds records that are not those written"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing_support::TempDir dir;
    const auto store = dir.path() / "graph";
    {
      auto d = DiskStorageDriver::open(store);
      ASSERT_TRUE(d) << d.error().display();
      for (const char* tree : {"nodes_g", "edges_g", "metadata_g"}) {
        auto t = (*d)->open_tree(tree);
        ASSERT_TRUE(t);
        std::vector<std::pair<std::string, std::string>> rows;
        const std::string prefix(tree, 4);
        for (int i = 0; i < (prefix == "meta" ? 3 : kRows); ++i) rows.emplace_back(key(prefix.c_str(), i), std::string(60, 'v'));
        ASSERT_TRUE((*t)->batch_insert(rows));
      }
      ASSERT_TRUE((*d)->flush());
    }
    const auto file = store / "data.mdb";
    std::string bytes = file_bytes(file);
    ASSERT_GT(bytes.size(), 768u * 4096);  // well past the 512 pages from which the walks run at once
    c.damage(bytes);
    write_bytes(file, bytes);

    auto opened = DiskStorageDriver::open(store);
    if (c.why.empty()) {
      ASSERT_TRUE(opened) << opened.error().display();
      auto t = (*opened)->open_tree("edges_g");
      ASSERT_TRUE(t);
      auto v = (*t)->get(key("edge", kRows - 1));
      ASSERT_TRUE(v && *v);
      EXPECT_EQ(**v, std::string(60, 'v'));
      continue;
    }
    ASSERT_FALSE(opened);
    const std::string text = opened.error().text();
    EXPECT_TRUE(text.starts_with("Graph store " + file.string() + " is damaged (" + c.why)) << text;
    EXPECT_TRUE(text.ends_with("; it was left as it is")) << text;
    EXPECT_EQ(file_bytes(file), bytes);
  }
}

// Another process commits to both trees while this one walks them together: neither walk shows the
// commit, and a walk begun after it shows all of it.
TEST(DiskDriver, TreesWalkedTogetherStayOneReadWhileAnotherProcessCommits) {
  testing_support::TempDir dir;
  const auto path = dir.path() / "graphs";
  int go[2], done[2];
  ASSERT_EQ(::pipe(go), 0);
  ASSERT_EQ(::pipe(done), 0);
  // Forked before this process opens the store, so the child holds none of its files. The trees
  // stand for a graph's node and edge trees (named as such, the store would look for the rest of
  // that graph's trees).
  const pid_t writer = testing_support::start_child([&] {
    ::close(go[1]);
    ::close(done[0]);
    char c;
    if (::read(go[0], &c, 1) != 1) return 1;
    {
      auto d = DiskStorageDriver::open(path);
      if (!d) return 2;
      auto txn = (*d)->begin_write({"x", "y"});
      if (!txn || !(*txn)->put(0, "n2", "b") || !(*txn)->put(0, "n3", "c") || !(*txn)->put(1, "e2", "n2-n3") || !(*txn)->commit()) return 3;
    }
    return ::write(done[1], "d", 1) == 1 ? 0 : 4;
  });
  ::close(go[0]);
  ::close(done[1]);
  auto d = DiskStorageDriver::open(path);
  ASSERT_TRUE(d) << d.error().display();
  auto nodes = (*d)->open_tree("x");
  auto edges = (*d)->open_tree("y");
  ASSERT_TRUE(nodes && edges);
  ASSERT_TRUE((*nodes)->insert("n1", "a"));
  ASSERT_TRUE((*edges)->insert("e1", "n1-n1"));
  StorageTree* const trees[] = {nodes->get(), edges->get()};
  auto walks = (*d)->iter_together(trees);
  ASSERT_TRUE(walks) << walks.error().display();
  ASSERT_EQ(::write(go[1], "g", 1), 1);
  ::close(go[1]);
  char c;
  const auto told = ::read(done[0], &c, 1);
  ::close(done[0]);
  ASSERT_EQ(testing_support::wait_child(writer), 0);
  ASSERT_EQ(told, 1);
  using Rows = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(drain(*(*walks)[0]), (Rows{{"n1", "a"}}));
  EXPECT_EQ(drain(*(*walks)[1]), (Rows{{"e1", "n1-n1"}}));
  auto after = (*d)->iter_together(trees);
  ASSERT_TRUE(after) << after.error().display();
  EXPECT_EQ(drain(*(*after)[0]), (Rows{{"n1", "a"}, {"n2", "b"}, {"n3", "c"}}));
  EXPECT_EQ(drain(*(*after)[1]), (Rows{{"e1", "n1-n1"}, {"e2", "n2-n3"}}));
}

}  // namespace storage_test
