// Where the store keeps the sums of its records: in LMDB's list of trees, each beside its tree's
// record, and how a store that kept them in a tree of their own gets them there.
#include <algorithm>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <iterator>
#include <lmdb.h>
#include <map>
#include <string>
#include <vector>

#include "../../src/storage/persistent/record_sums.hpp"
#include "testing/temp_dir.hpp"
#include "zazazizid/storage/persistent/disk.hpp"

namespace storage_test {

using namespace zazazizid::storage::persistent;
namespace fs = std::filesystem;

namespace {

std::string bytes_of(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string text(const MDB_val& v) { return {static_cast<const char*>(v.mv_data), v.mv_size}; }

// The store in `dir` opened with LMDB alone, one transaction handed to `f`.
void with_lmdb(const fs::path& dir, unsigned txn_flags, const std::function<void(MDB_txn*)>& f) {
  MDB_env* env = nullptr;
  ASSERT_EQ(mdb_env_create(&env), 0);
  mdb_env_set_maxdbs(env, 64);
  mdb_env_set_mapsize(env, size_t{1} << 30);
  ASSERT_EQ(mdb_env_open(env, dir.c_str(), 0, 0600), 0);
  MDB_txn* txn = nullptr;
  ASSERT_EQ(mdb_txn_begin(env, nullptr, txn_flags, &txn), 0);
  f(txn);
  if (txn_flags & MDB_RDONLY) mdb_txn_abort(txn);
  else EXPECT_EQ(mdb_txn_commit(txn), 0);
  mdb_env_close(env);
}

// Every record of LMDB's list of trees, by key.
std::map<std::string, std::string> main_records(MDB_txn* txn) {
  MDB_dbi main;
  EXPECT_EQ(mdb_dbi_open(txn, nullptr, 0, &main), 0);
  MDB_cursor* c;
  EXPECT_EQ(mdb_cursor_open(txn, main, &c), 0);
  std::map<std::string, std::string> out;
  MDB_val k, v;
  for (int rc = mdb_cursor_get(c, &k, &v, MDB_FIRST); rc == 0; rc = mdb_cursor_get(c, &k, &v, MDB_NEXT)) out.emplace(text(k), text(v));
  mdb_cursor_close(c);
  return out;
}

// The list of trees holds the records of the trees `trees` and, right after each, the sum of its
// records, then the names' sum, each with the number of the transaction that wrote it (the
// newest the last one): nothing else.
void expect_sums_in_place(const fs::path& dir, const std::vector<std::string>& trees) {
  with_lmdb(dir, MDB_RDONLY, [&](MDB_txn* txn) {
    const auto records = main_records(txn);
    std::map<std::string, std::string> want;
    uint64_t names = 0, newest = 0;
    // The sum under `key` is `sum`; its transaction is kept as it is.
    auto want_sum = [&](const std::string& key, uint64_t sum) {
      ASSERT_TRUE(records.contains(key)) << key;
      const auto kept = sums::decode_kept(records.at(key));
      ASSERT_TRUE(kept) << key;
      EXPECT_LE(kept->txn, mdb_txn_id(txn)) << key;
      newest = std::max(newest, kept->txn);
      want.emplace(key, sums::encode_kept(sum, kept->txn));
    };
    for (const std::string& name : trees) {
      MDB_dbi d;
      ASSERT_EQ(mdb_dbi_open(txn, name.c_str(), 0, &d), 0) << name;  // a plain record beside it takes nothing from it
      int rc = 0;
      const auto sum = sums::of_tree(txn, d, rc);
      ASSERT_TRUE(sum) << name;
      ASSERT_TRUE(records.contains(name)) << name;
      want.emplace(name, records.at(name));
      want_sum(sums::key_of(name), *sum);
      // It sorts right after its tree's record, so that a commit writes both on one page.
      auto next = records.find(name);
      ASSERT_NE(++next, records.end());
      EXPECT_EQ(next->first, sums::key_of(name));
      names += sums::of_record(name, {});
    }
    want_sum(std::string(sums::kNames), names);
    EXPECT_EQ(records, want);
    EXPECT_EQ(newest, mdb_txn_id(txn));
    MDB_dbi old;
    EXPECT_EQ(mdb_dbi_open(txn, sums::kOldTree, 0, &old), MDB_NOTFOUND);
  });
}

}  // namespace

// Writes of every kind leave the sums in the list of trees, beside the trees; a commit changes the
// sums of the trees it changed and no other record there; the store opens with them checked and
// lists only its trees.
TEST(StoreSums, EveryWriteLeavesEachTreesSumBesideItsRecord) {
  testing_support::TempDir dir;
  const fs::path store = dir / "store";
  {
    auto d = DiskStorageDriver::open(store);
    ASSERT_TRUE(d) << d.error().display();
    auto a = (*d)->open_tree("a"), ab = (*d)->open_tree("a_b"), c = (*d)->open_tree("c"), gone = (*d)->open_tree("gone");
    ASSERT_TRUE(a && ab && c && gone);
    ASSERT_TRUE((*a)->insert("k1", "v1"));
    ASSERT_TRUE((*a)->insert("k1", "v1 again"));
    ASSERT_TRUE((*a)->batch_insert({{"k2", "v2"}, {"k3", std::string(9000, 'x')}}));
    ASSERT_TRUE((*a)->remove("k2"));
    ASSERT_TRUE((*ab)->insert("k", "v"));
    ASSERT_TRUE((*c)->insert("k", "v"));
    ASSERT_TRUE((*c)->clear());
    ASSERT_TRUE((*gone)->insert("k", "v"));
    ASSERT_TRUE((*d)->drop_index("gone"));
  }
  std::map<std::string, std::string> before;
  with_lmdb(store, MDB_RDONLY, [&](MDB_txn* txn) { before = main_records(txn); });
  {
    auto d = DiskStorageDriver::open(store);
    ASSERT_TRUE(d) << d.error().display();
    auto w = (*d)->begin_write({"a", "c"});
    ASSERT_TRUE(w);
    ASSERT_TRUE((*w)->put(0, "k4", "v4"));
    ASSERT_TRUE((*w)->put(1, "k", "back"));
    ASSERT_TRUE((*w)->commit());
  }
  expect_sums_in_place(store, {"a", "a_b", "c"});
  with_lmdb(store, MDB_RDONLY, [&](MDB_txn* txn) {
    auto after = main_records(txn);
    for (const char* changed : {"a", "c"}) {
      EXPECT_NE(after.at(sums::key_of(changed)), before.at(sums::key_of(changed))) << changed;
      for (auto* records : {&before, &after}) {
        records->erase(changed);
        records->erase(sums::key_of(changed));
      }
    }
    EXPECT_EQ(after, before);
  });
  auto d = DiskStorageDriver::open(store);
  ASSERT_TRUE(d) << d.error().display();
  EXPECT_EQ(*(*d)->list_trees(), (std::vector<std::string>{"a", "a_b", "c"}));
  EXPECT_EQ(*(*(*d)->open_tree("c"))->get("k"), std::optional<std::string>("back"));
}

// A store whose sums sit in the tree older builds kept them in: when they are those of its last
// transaction they are checked at open as before; either way the open moves them beside the trees
// and drops that tree, the records as they were.
TEST(StoreSums, AStoreWithTheOldSumsTreeIsCheckedAndGetsItsSumsInTheirPlace) {
  struct Case {
    const char* what;
    bool current;     // the sums are of the last transaction
    bool changed;     // a record changed after they were summed
  };
  const std::vector<Case> cases = {
      {"current sums", true, false},
      {"sums of an older transaction", false, false},
      {"current sums, a record changed since", true, true},
  };
  const std::vector<std::string> trees = {"edges_g", "metadata_g", "nodes_g"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing_support::TempDir dir;
    const fs::path store = dir / "store";
    fs::create_directories(store);
    std::map<std::string, std::map<std::string, std::string>> written;
    with_lmdb(store, 0, [&](MDB_txn* txn) {
      MDB_dbi old;
      ASSERT_EQ(mdb_dbi_open(txn, sums::kOldTree, MDB_CREATE, &old), 0);
      auto put = [&](MDB_dbi d, const std::string& k, const std::string& v) {
        MDB_val key{k.size(), const_cast<char*>(k.data())}, data{v.size(), const_cast<char*>(v.data())};
        ASSERT_EQ(mdb_put(txn, d, &key, &data, 0), 0);
      };
      uint64_t names = 0;
      for (const std::string& name : trees) {
        MDB_dbi d;
        ASSERT_EQ(mdb_dbi_open(txn, name.c_str(), MDB_CREATE, &d), 0);
        uint64_t sum = 0;
        for (int i = 0; i < 50; ++i) {
          const std::string k = "key" + std::to_string(i), v = name + " value " + std::to_string(i);
          put(d, k, v);
          written[name][k] = v;
          sum += sums::of_record(k, v);
        }
        put(old, name, sums::encode(sum));
        names += sums::of_record(name, {});
        if (c.changed && name == "nodes_g") {
          put(d, "key7", "another value");
          written[name]["key7"] = "another value";
        }
      }
      put(old, std::string(sums::kNames), sums::encode(names));
      put(old, std::string(sums::kAsOf), sums::encode_as_of(mdb_txn_id(txn) - (c.current ? 0 : 1)));
    });
    const std::string before = bytes_of(store / "data.mdb");
    {
      auto d = DiskStorageDriver::open(store);
      if (c.changed) {
        ASSERT_FALSE(d);
        EXPECT_NE(d.error().text().find("is damaged (tree 'nodes_g' holds records that are not those written)"), std::string::npos)
            << d.error().text();
        EXPECT_EQ(bytes_of(store / "data.mdb"), before);
        continue;
      }
      ASSERT_TRUE(d) << d.error().display();
      EXPECT_EQ(*(*d)->list_trees(), trees);
      for (const auto& [name, records] : written) {
        auto t = (*d)->open_tree(name);
        ASSERT_TRUE(t);
        for (const auto& [k, v] : records) EXPECT_EQ(*(*t)->get(k), std::optional<std::string>(v)) << name << " " << k;
      }
    }
    expect_sums_in_place(store, trees);
    // And they are checked at the next open: a record changed behind the store's back is refused.
    with_lmdb(store, 0, [&](MDB_txn* txn) {
      MDB_dbi d;
      ASSERT_EQ(mdb_dbi_open(txn, "nodes_g", 0, &d), 0);
      std::string k = "key3", v = "changed";
      MDB_val key{k.size(), k.data()}, data{v.size(), v.data()};
      ASSERT_EQ(mdb_put(txn, d, &key, &data, 0), 0);
      // Another tree's sum rewritten by this transaction, as a writer that keeps the sums would
      // leave them (but for this record).
      MDB_dbi main;
      ASSERT_EQ(mdb_dbi_open(txn, nullptr, 0, &main), 0);
      std::string ak = sums::key_of("edges_g");
      MDB_val akey{ak.size(), ak.data()}, aval;
      ASSERT_EQ(mdb_get(txn, main, &akey, &aval), 0);
      const auto kept = sums::decode_kept(text(aval));
      ASSERT_TRUE(kept);
      std::string av = sums::encode_kept(kept->sum, mdb_txn_id(txn));
      aval = MDB_val{av.size(), av.data()};
      ASSERT_EQ(mdb_put(txn, main, &akey, &aval, 0), 0);
    });
    auto again = DiskStorageDriver::open(store);
    ASSERT_FALSE(again);
    EXPECT_NE(again.error().text().find("tree 'nodes_g' holds records that are not those written"), std::string::npos) << again.error().text();
  }
}

}  // namespace storage_test
