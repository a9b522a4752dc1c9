/*
 * Computes checksums over the records of an LMDB tree and defines the byte layout in which they
 * are kept. A tree's sum adds up its record hashes modulo 2^64, so it does not depend on record
 * order. Kept sums sit in the main database under the tree's name plus a tag, together with a
 * transaction number. The decoders return nullopt for bytes that do not fit the layout.
 */
#include "record_sums.hpp"

#include <algorithm>
#include <cstring>

#include "base/ids.hpp"

namespace zazazizid::storage::persistent::sums {

uint64_t of_record(std::string_view key, std::string_view value) {
  // Keyed by the key's length, so that a boundary moved between key and value changes it too.
  base::SipHash13 h(key.size(), 0);
  h.update(key);
  h.update(value);
  return h.finish();
}

// For a key and value already adjacent in one buffer; key_size must be the key's length, as it
// seeds the hash.
uint64_t of_joined(size_t key_size, std::string_view joined) {
  base::SipHash13 h(key_size, 0);
  h.update(joined);
  return h.finish();
}

namespace {
// The explicit length is needed because the tag starts with a NUL, where a plain C string would
// end.
constexpr std::string_view kSumTag{"\0s", 2};
}  // namespace

std::string key_of(std::string_view tree) {
  std::string key(tree);
  key.append(kSumTag);
  return key;
}

// Reverses key_of and returns a view into key. A bare tag, or a name that itself contains a NUL,
// is refused.
std::optional<std::string_view> tree_of(std::string_view key) {
  if (key.size() <= kSumTag.size() || !key.ends_with(kSumTag)) return std::nullopt;
  const std::string_view tree = key.substr(0, key.size() - kSumTag.size());
  if (tree.find('\0') != std::string_view::npos) return std::nullopt;
  return tree;
}

// Bytes are in the machine's native order, so a value reads back correctly on a machine of the
// same endianness.
std::string encode(uint64_t v) {
  std::string out(sizeof v, '\0');
  std::memcpy(out.data(), &v, sizeof v);
  return out;
}

std::optional<uint64_t> decode(std::string_view bytes) {
  if (bytes.size() != sizeof(uint64_t)) return std::nullopt;
  uint64_t v;
  std::memcpy(&v, bytes.data(), sizeof v);
  return v;
}

// The complement lets decoding detect damage: 5 is stored with 0xFFFFFFFFFFFFFFFA, and sixteen
// zero bytes are refused because ~0 is not 0.
std::string encode_as_of(uint64_t txn) { return encode(txn) + encode(~txn); }

std::optional<uint64_t> decode_as_of(std::string_view bytes) {
  if (bytes.size() != 2 * sizeof(uint64_t)) return std::nullopt;
  const auto txn = decode(bytes.substr(0, 8)), check = decode(bytes.substr(8));
  if (!txn || !check || *check != ~*txn) return std::nullopt;
  return txn;
}

std::string encode_kept(uint64_t sum, uint64_t txn) { return encode(sum) + encode_as_of(txn); }

// Layout is 8 bytes of sum, 8 of transaction number, 8 of its complement. The check covers the
// number, not the sum.
std::optional<Kept> decode_kept(std::string_view bytes) {
  if (bytes.size() != 3 * sizeof(uint64_t)) return std::nullopt;
  const auto sum = decode(bytes.substr(0, 8));
  const auto txn = decode_as_of(bytes.substr(8));
  if (!sum || !txn) return std::nullopt;
  return Kept{*sum, *txn};
}

// On nullopt, rc tells the cases apart: nonzero is an LMDB error, zero means a kept sum could not
// be decoded. With no kept sums the result is 0.
std::optional<uint64_t> kept_as_of(MDB_txn* txn, MDB_dbi main, int& rc) {
  MDB_cursor* c = nullptr;
  if ((rc = mdb_cursor_open(txn, main, &c))) return std::nullopt;
  uint64_t newest = 0;
  bool readable = true;
  MDB_val k, v;
  for (rc = mdb_cursor_get(c, &k, &v, MDB_FIRST); rc == 0 && readable; rc = mdb_cursor_get(c, &k, &v, MDB_NEXT)) {
    if (!is_sum_key({static_cast<const char*>(k.mv_data), k.mv_size})) continue;
    const auto kept = decode_kept({static_cast<const char*>(v.mv_data), v.mv_size});
    readable = kept.has_value();
    if (kept) newest = std::max(newest, kept->txn);
  }
  mdb_cursor_close(c);
  // After an undecodable entry the loop still advances once before stopping, so rc may be 0 here
  // as well as MDB_NOTFOUND.
  if (rc != MDB_NOTFOUND && rc != 0) return std::nullopt;
  rc = 0;
  if (!readable) return std::nullopt;
  return newest;
}

// An empty tree sums to 0 with rc 0; nullopt comes with a nonzero rc.
std::optional<uint64_t> of_tree(MDB_txn* txn, MDB_dbi dbi, int& rc) {
  MDB_cursor* c = nullptr;
  if ((rc = mdb_cursor_open(txn, dbi, &c))) return std::nullopt;
  uint64_t sum = 0;
  MDB_val k, v;
  for (rc = mdb_cursor_get(c, &k, &v, MDB_FIRST); rc == 0; rc = mdb_cursor_get(c, &k, &v, MDB_NEXT))
    sum += of_record({static_cast<const char*>(k.mv_data), k.mv_size}, {static_cast<const char*>(v.mv_data), v.mv_size});
  mdb_cursor_close(c);
  if (rc != MDB_NOTFOUND) return std::nullopt;
  rc = 0;
  return sum;
}

}  // namespace zazazizid::storage::persistent::sums
