#pragma once
// The sums the store keeps of its records, so that the open can tell a record changed on disk.
//
// LMDB keeps no checksum of its pages: a flipped bit in a key or a value reads back as another key
// or value, and the store would serve it. So every write transaction keeps, for each tree it
// changes, the sum (modulo 2^64) of one checksum per record (a tree without a record sums to 0),
// each with the number of the transaction that wrote it. The open sums every tree's records from
// the file and refuses the store when one sum differs. The sums are told apart from those a writer
// that does not keep them left behind (an older build, a compacted copy, a replayed log) by the
// transaction numbers: unless the greatest is that of the last commit, the open cannot check the
// records, and makes the sums anew once it has opened.
//
// They are kept in LMDB's list of trees (its main database), each tree's sum right after its
// tree's record: a commit rewrites the records of the trees it changed, so their sums land on the
// pages it writes anyway, however many trees the store has. Only the sum of the names, changed
// when a tree is made or dropped, sits before every tree. Their keys hold a NUL byte, which no
// tree name holds.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <lmdb.h>

namespace zazazizid::storage::persistent::sums {

// The tree the sums were kept in before they moved beside the trees' records: a store that has it
// gets its sums anew at open, and loses the tree.
inline constexpr const char* kOldTree = "record_sums";
// In the old tree, the key of the number of the transaction that last wrote the sums.
inline constexpr std::string_view kAsOf{"\0as of", 6};
// The key of the sum of the names of the trees (of_record(name, "") each).
inline constexpr std::string_view kNames{"\0trees", 6};

// The key of the sum of `tree`'s records: its name, a NUL byte and a tag, so that it sorts right
// after the tree's own record.
std::string key_of(std::string_view tree);
// The tree whose sum `key` holds; none when it is no such key.
std::optional<std::string_view> tree_of(std::string_view key);
// Whether `key`, in the list of trees, is one of the sums' records rather than a tree's.
inline bool is_sum_key(std::string_view key) { return key == kNames || tree_of(key).has_value(); }

// One record's part of its tree's sum: a 64-bit SipHash of its key and value (zlib's CRC-32 costs
// about 100 ns a call on records this small, which at every open was six times the rest of the
// check on a store of 100,000 nodes). Damage goes unseen only when it leaves a sum as it was: one
// chance in 2^64.
uint64_t of_record(std::string_view key, std::string_view value);
// The same of a key of `key_size` bytes and its value, joined.
uint64_t of_joined(size_t key_size, std::string_view joined);

// A number as the store keeps it: 8 bytes, little-endian as the machine is (its pages are too).
std::string encode(uint64_t v);
std::optional<uint64_t> decode(std::string_view bytes);
// The transaction's number, followed by its complement: a flipped bit in it reads as damage, not
// as sums another writer left behind.
std::string encode_as_of(uint64_t txn);
std::optional<uint64_t> decode_as_of(std::string_view bytes);
// A sum's record: the sum, then the number of the transaction that wrote it (encode_as_of).
struct Kept {
  uint64_t sum = 0, txn = 0;
};
std::string encode_kept(uint64_t sum, uint64_t txn);
std::optional<Kept> decode_kept(std::string_view bytes);
// The greatest transaction number of the sums' records in the list of trees `main`: 0 when it has
// none, none when one is unreadable or on an LMDB error (in `rc`).
std::optional<uint64_t> kept_as_of(MDB_txn* txn, MDB_dbi main, int& rc);

// What one write transaction changes in the sums, tree by tree.
class Changes {
 public:
  void add(std::string_view tree, uint64_t delta) {
    Tree& t = trees_[std::string(tree)];
    t.delta += delta;
    t.gone = false;  // made again since it was dropped
  }
  // The tree was emptied: its sum starts from 0.
  void cleared(std::string_view tree) { trees_[std::string(tree)] = Tree{0, true, false}; }
  void dropped(std::string_view tree) { trees_[std::string(tree)] = Tree{0, true, true}; }
  // A tree made or dropped: its name's part of the names' sum.
  void named(uint64_t delta) {
    names_ += delta;
    trees_changed_ = true;
  }
  bool empty() const { return trees_.empty() && !trees_changed_; }

  // The sums' new records, each with the transaction's number, put with `put` and removed with
  // `remove` (each answers an LMDB code), from the list of trees `dbi` as `txn` sees it. An emptied
  // tree keeps its record (of 0): it names the transaction like the others.
  template <class Put, class Remove>
  int write(MDB_txn* txn, MDB_dbi dbi, Put&& put, Remove&& remove) const;

 private:
  struct Tree {
    uint64_t delta = 0;
    bool reset = false, gone = false;
  };
  std::map<std::string, Tree> trees_;
  uint64_t names_ = 0;
  bool trees_changed_ = false;
};

// The sum of every record of the tree `dbi` as `txn` sees it; none on an LMDB error (in `rc`).
std::optional<uint64_t> of_tree(MDB_txn* txn, MDB_dbi dbi, int& rc);

template <class Put, class Remove>
int Changes::write(MDB_txn* txn, MDB_dbi dbi, Put&& put, Remove&& remove) const {
  const uint64_t id = mdb_txn_id(txn);
  auto update = [&](std::string_view key, uint64_t delta, bool reset, bool gone) {
    if (gone) return remove(std::string(key));
    uint64_t sum = delta;
    if (!reset) {
      MDB_val k{key.size(), const_cast<char*>(key.data())}, v;
      const int rc = mdb_get(txn, dbi, &k, &v);
      if (rc != 0 && rc != MDB_NOTFOUND) return rc;
      if (rc == 0)
        if (const auto kept = decode_kept({static_cast<const char*>(v.mv_data), v.mv_size})) sum += kept->sum;
    }
    return put(std::string(key), encode_kept(sum, id));
  };
  for (const auto& [tree, change] : trees_)
    if (const int rc = update(key_of(tree), change.delta, change.reset, change.gone)) return rc;
  if (trees_changed_)
    if (const int rc = update(kNames, names_, false, false)) return rc;
  return 0;
}

}  // namespace zazazizid::storage::persistent::sums
