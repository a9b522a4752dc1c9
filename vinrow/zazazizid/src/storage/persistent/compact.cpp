/*
 * Copies the trees of an LMDB snapshot into a new file, filling its pages in turn. write_dense
 * reads the list of trees, sets the sums' records apart, appends each tree's records in key order
 * over as many commits as their size needs, then writes the sums under a new stamp and syncs once.
 * The source is only read. worth_it tells a caller beforehand whether such a copy would pay.
 */
#include "compact.hpp"

#include <fmt/core.h>
#include <string>
#include <utility>
#include <vector>

#include "record_sums.hpp"
#include "store_check.hpp"

namespace zazazizid::storage::persistent::compact {

namespace {

std::function<void(Step)>& step_hook() {
  static std::function<void(Step)> hook;
  return hook;
}

std::string_view text_of(const MDB_val& v) { return {static_cast<const char*>(v.mv_data), v.mv_size}; }

// A write transaction of the new file's environment commits this many bytes of records at most:
// its dirty pages are held in memory until then.
constexpr uint64_t kBytesPerCommit = uint64_t{32} << 20;

struct EnvCloser {
  MDB_env* env = nullptr;
  // Null whenever no transaction is open. A commit frees its handle even when it fails, so the
  // handle is taken out of here first; otherwise the destructor would abort it again.
  MDB_txn* txn = nullptr;
  ~EnvCloser() {
    if (txn) mdb_txn_abort(txn);
    if (env) mdb_env_close(env);
  }
};

StorageDriverError rewrite_error(const std::filesystem::path& file, std::string_view what, int rc) {
  return StorageDriverError::backend(fmt::format("The graph store could not be rewritten into {} ({}): {}", file.string(), what, mdb_strerror(rc)));
}

}  // namespace

bool worth_it(uint64_t file_bytes, uint64_t used_bytes) {
  // Also keeps the subtraction from wrapping. For a 12 MiB file, 7 MiB used gives 5 back: 15 > 12
  // and 5 > 4, so yes. With 8 used, 4 come back and 12 > 12 fails.
  if (used_bytes >= file_bytes) return false;
  const uint64_t back = file_bytes - used_bytes;
  return back * 3 > file_bytes && back > (uint64_t{4} << 20);
}

void set_step_hook(std::function<void(Step)> hook) { step_hook() = std::move(hook); }

void reached(Step step) {
  if (step_hook()) step_hook()(step);
}

DriverResult<void> write_dense(MDB_txn* from, const std::filesystem::path& file, const OpenTree& open_tree) {
  std::error_code ec;
  // A file left here would open with its trees still in it, and appending a key not past the last
  // one there fails.
  std::filesystem::remove(file, ec);
  EnvCloser out;
  if (int rc = mdb_env_create(&out.env)) return std::unexpected(rewrite_error(file, "create", rc));
  mdb_env_set_maxdbs(out.env, kStoreMaxTrees);
  mdb_env_set_mapsize(out.env, kStoreMapSize);
  // One writer and no reader: no lock file; the one sync comes at the end.
  if (int rc = mdb_env_open(out.env, file.c_str(), MDB_NOSUBDIR | MDB_NOLOCK | MDB_NOSYNC, 0600)) {
    mdb_env_close(out.env);
    // LMDB wants the close even after a failed open; the null keeps the destructor from closing
    // twice.
    out.env = nullptr;
    return std::unexpected(rewrite_error(file, "open", rc));
  }

  // The list of trees: the trees' names, and the sums' records.
  MDB_dbi from_main;
  if (int rc = mdb_dbi_open(from, nullptr, 0, &from_main)) return std::unexpected(rewrite_error(file, "list of trees", rc));
  std::vector<std::string> names;
  std::vector<std::pair<std::string, std::string>> kept;
  bool old_sums = false;
  {
    MDB_cursor* cur;
    if (int rc = mdb_cursor_open(from, from_main, &cur)) return std::unexpected(rewrite_error(file, "list of trees", rc));
    MDB_val k, v;
    int rc = mdb_cursor_get(cur, &k, &v, MDB_FIRST);
    for (; rc == 0; rc = mdb_cursor_get(cur, &k, &v, MDB_NEXT)) {
      if (sums::is_sum_key(text_of(k))) {
        kept.emplace_back(text_of(k), text_of(v));
        continue;
      }
      names.emplace_back(text_of(k));
      old_sums = old_sums || names.back() == sums::kOldTree;
    }
    mdb_cursor_close(cur);
    if (rc != MDB_NOTFOUND) return std::unexpected(rewrite_error(file, "list of trees", rc));
  }
  // The sums stand for the records as of `from` only when its last commit wrote them.
  int sums_rc = 0;
  const bool current = !old_sums && sums::kept_as_of(from, from_main, sums_rc) == mdb_txn_id(from);

  if (int rc = mdb_txn_begin(out.env, nullptr, 0, &out.txn)) return std::unexpected(rewrite_error(file, "begin", rc));
  uint64_t pending = 0;
  for (const std::string& name : names) {
    MDB_dbi src, dst;
    if (int rc = open_tree(name, &src)) return std::unexpected(rewrite_error(file, name, rc));
    // Made before any record is read, so an empty tree exists in the copy too.
    if (int rc = mdb_dbi_open(out.txn, name.c_str(), MDB_CREATE, &dst)) return std::unexpected(rewrite_error(file, name, rc));
    MDB_cursor* cur;
    if (int rc = mdb_cursor_open(from, src, &cur)) return std::unexpected(rewrite_error(file, name, rc));
    MDB_val k, v;
    int rc = mdb_cursor_get(cur, &k, &v, MDB_FIRST);
    for (; rc == 0; rc = mdb_cursor_get(cur, &k, &v, MDB_NEXT)) {
      // In key order, each record goes past the last: LMDB starts a new page only once the last
      // is full.
      if ((rc = mdb_put(out.txn, dst, &k, &v, MDB_APPEND))) break;
      pending += k.mv_size + v.mv_size;
      // The count runs on across trees. With records of 1 KiB, key and value together, a commit
      // comes after 32768 of them.
      if (pending < kBytesPerCommit) continue;
      pending = 0;
      // The cursor belongs to `from`, and `dst` stays valid after the commit, so the walk goes on
      // where it was.
      if ((rc = mdb_txn_commit(std::exchange(out.txn, nullptr)))) break;
      if ((rc = mdb_txn_begin(out.env, nullptr, 0, &out.txn))) break;
    }
    mdb_cursor_close(cur);
    if (rc != MDB_NOTFOUND) return std::unexpected(rewrite_error(file, name, rc));
  }
  if (current) {
    MDB_dbi main;
    if (int rc = mdb_dbi_open(out.txn, nullptr, 0, &main)) return std::unexpected(rewrite_error(file, "list of trees", rc));
    // The new file numbers its own transactions: with the source at 90 and the last commit here at
    // 3, the sums must say 3 to count as current. So no commit may follow this one.
    const uint64_t id = mdb_txn_id(out.txn);
    for (const auto& [key, value] : kept) {
      const auto sum = sums::decode_kept(value);
      if (!sum) return std::unexpected(rewrite_error(file, "sums", MDB_CORRUPTED));
      const std::string stamped = sums::encode_kept(sum->sum, id);
      MDB_val k = val(key), v = val(stamped);
      if (int rc = mdb_put(out.txn, main, &k, &v, 0)) return std::unexpected(rewrite_error(file, "sums", rc));
    }
  }
  if (int rc = mdb_txn_commit(std::exchange(out.txn, nullptr))) return std::unexpected(rewrite_error(file, "commit", rc));
  reached(Step::BeforeSync);
  // The 1 forces the sync: under MDB_NOSYNC an unforced one does nothing, and the commits above
  // did not sync either.
  if (int rc = mdb_env_sync(out.env, 1)) return std::unexpected(rewrite_error(file, "sync", rc));
  reached(Step::AfterSync);
  return {};
}

}  // namespace zazazizid::storage::persistent::compact
