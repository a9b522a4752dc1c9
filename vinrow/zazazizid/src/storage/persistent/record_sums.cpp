#include "record_sums.hpp"

#include <cstring>
#include <zlib.h>

namespace zazazizid::storage::persistent::sums {

uint64_t of_record(std::string_view key, std::string_view value) {
  // The lengths first: a boundary moved between key and value changes the checksum too.
  const uint32_t lengths[2] = {static_cast<uint32_t>(key.size()), static_cast<uint32_t>(value.size())};
  uLong c = crc32_z(0, reinterpret_cast<const Bytef*>(lengths), sizeof lengths);
  // (zlib answers its initial value for a null buffer, which an empty view may have.)
  if (!key.empty()) c = crc32_z(c, reinterpret_cast<const Bytef*>(key.data()), key.size());
  if (!value.empty()) c = crc32_z(c, reinterpret_cast<const Bytef*>(value.data()), value.size());
  // SplitMix64's finalizer, a bijection: distinct checksums stay distinct, and the parts of
  // several damaged records do not cancel out in the low bits of the sum.
  uint64_t x = (uint64_t{static_cast<uint32_t>(c)} << 32) | (lengths[0] ^ (lengths[1] << 9) ^ (lengths[1] >> 23));
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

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

std::string encode_as_of(uint64_t txn) { return encode(txn) + encode(~txn); }

std::optional<uint64_t> decode_as_of(std::string_view bytes) {
  if (bytes.size() != 2 * sizeof(uint64_t)) return std::nullopt;
  const auto txn = decode(bytes.substr(0, 8)), check = decode(bytes.substr(8));
  if (!txn || !check || *check != ~*txn) return std::nullopt;
  return txn;
}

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
