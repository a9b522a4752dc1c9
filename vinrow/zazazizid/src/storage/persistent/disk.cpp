#include "zazazizid/storage/persistent/disk.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <thread>
#include <optional>
#include <fstream>
#include <cstdio>
#include <cinttypes>
#include <utility>
#include <fmt/core.h>
#include <lmdb.h>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unordered_map>
#include <vector>

#include "base/fs.hpp"
#include "compact.hpp"
#include "record_sums.hpp"
#include "redo_log.hpp"
#include "store_check.hpp"
#include "store_seal.hpp"

namespace zazazizid::storage::persistent {

namespace {

std::string_view view(const MDB_val& v) { return {static_cast<const char*>(v.mv_data), v.mv_size}; }

}  // namespace

struct LmdbEnv;

// Gives back what the data file of the store in `dir` no longer uses, once its last user in this
// process closed it cleanly (see compact.hpp); defined below.
void compact_after_close(const std::filesystem::path& dir);

// Changes by tree handle, each key's last: a value, or none for a removal.
struct PendingTree {
  std::string name;
  std::map<std::string, std::optional<std::string>, std::less<>> rows;
};
using PendingTrees = std::unordered_map<MDB_dbi, PendingTree>;

// A write transaction of the store: its changes go to LMDB as they come and, when the redo log
// logs its commits, are kept as the record that its commit appends to it; past what it logs, they
// are dropped (a checkpoint syncs such a transaction). Aborted unless committed.
//
// When the log lets it (`deferred`), it opens no LMDB transaction: it keeps its changes, and its
// commit flushes their record and hands them to the store, which writes a group of such commits
// to LMDB at once. A change that needs LMDB itself (a tree cleared, made or dropped, or more than
// the log takes) turns it into a direct one first.
class StoreWrite {
 public:
  // `raw`: the store's own transaction writing deferred commits to LMDB, already logged.
  explicit StoreWrite(LmdbEnv& env, bool raw = false) : env_(env), raw_(raw) {}
  StoreWrite(const StoreWrite&) = delete;
  StoreWrite& operator=(const StoreWrite&) = delete;
  ~StoreWrite();
  // `direct`: an LMDB transaction from the start (the caller reads through `txn`).
  DriverResult<void> begin(bool direct = false);
  DriverResult<void> commit();
  bool live() const { return live_; }
  bool deferred() const { return deferred_; }
  MDB_txn* txn() const { return txn_; }

  // `flags` with MDB_APPEND: the key is new to the tree.
  int put(MDB_dbi dbi, std::string_view tree, std::string_view k, std::string_view v, unsigned flags = 0) {
    if (deferred_) {
      // What LMDB would refuse is refused here, before it is logged.
      if (int rc = key_refused(k)) return rc;
      pend(dbi, tree, k, std::string(v));
      record(redo::Op::Put, tree, k, v);
      return unlogged_ ? to_direct() : 0;
    }
    MDB_val key = val(k), data = val(v);
    uint64_t before = 0;
    int rc;
    if (summed() && (flags & MDB_APPEND) == 0) {
      // One search for a new key: the put refuses a key that is there and hands back its record,
      // whose part of the sum goes before the record is replaced.
      rc = mdb_put(txn_, dbi, &key, &data, flags | MDB_NOOVERWRITE);
      if (rc == MDB_KEYEXIST) {
        before = sums::of_record(k, {static_cast<const char*>(data.mv_data), data.mv_size});
        data = val(v);
        rc = mdb_put(txn_, dbi, &key, &data, flags);
      }
    } else {
      rc = mdb_put(txn_, dbi, &key, &data, flags);
    }
    if (rc == 0) {
      record(redo::Op::Put, tree, k, v);
      if (summed()) sums_.add(tree, sums::of_record(k, v) - before);
    }
    return rc;
  }
  // A key that is not there is not an error.
  int remove(MDB_dbi dbi, std::string_view tree, std::string_view k) {
    if (deferred_) {
      // A removal of a key that is not there changes nothing and has no record.
      int rc = 0;
      if (!present(dbi, k, rc)) return rc;
      pend(dbi, tree, k, std::nullopt);
      record(redo::Op::Remove, tree, k);
      return unlogged_ ? to_direct() : 0;
    }
    MDB_val key = val(k);
    const uint64_t before = summed() ? sum_now(dbi, k) : 0;
    const int rc = mdb_del(txn_, dbi, &key, nullptr);
    if (rc == 0) {
      record(redo::Op::Remove, tree, k);
      if (summed()) sums_.add(tree, uint64_t{0} - before);
    }
    return rc == MDB_NOTFOUND ? 0 : rc;
  }
  int clear(MDB_dbi dbi, std::string_view tree) {
    if (deferred_)
      if (int rc = to_direct()) return rc;
    sums_.cleared(tree);
    return logged(mdb_drop(txn_, dbi, 0), redo::Op::Clear, tree);
  }
  int drop(MDB_dbi dbi, std::string_view tree) {
    if (deferred_)
      if (int rc = to_direct()) return rc;
    sums_.dropped(tree);
    const int rc = logged(mdb_drop(txn_, dbi, 1), redo::Op::Drop, tree);
    if (rc == 0 && summed()) sums_.named(uint64_t{0} - sums::of_record(tree, {}));
    return rc;
  }
  // Opens the tree, making it when it is not there yet (another process may have made it since
  // it was looked for).
  int create(const std::string& tree, MDB_dbi* out) {
    if (deferred_)
      if (int rc = to_direct()) return rc;
    if (mdb_dbi_open(txn_, tree.c_str(), 0, out) == 0) return 0;
    const int rc = logged(mdb_dbi_open(txn_, tree.c_str(), MDB_CREATE, out), redo::Op::Create, tree);
    if (rc == 0 && summed()) sums_.named(sums::of_record(tree, {}));
    return rc;
  }
  // A record of the sums, in the list of trees. Not in the log: a replayed log leaves the sums of
  // an older transaction, which the open then makes anew.
  int put_sum(MDB_dbi main, std::string_view k, std::string_view v) {
    MDB_val key = val(k), data = val(v);
    const int rc = mdb_put(txn_, main, &key, &data, 0);
    if (rc == 0) wrote_sums_ = true;
    return rc;
  }
  int remove_sum(MDB_dbi main, std::string_view k) {
    MDB_val key = val(k);
    const int rc = mdb_del(txn_, main, &key, nullptr);
    if (rc == 0) wrote_sums_ = true;
    return rc == MDB_NOTFOUND ? 0 : rc;
  }

 private:
  int key_refused(std::string_view k) const;
  void pend(MDB_dbi dbi, std::string_view tree, std::string_view k, std::optional<std::string> v) {
    PendingTree& t = pending_[dbi];
    if (t.name.empty()) t.name.assign(tree);
    auto it = t.rows.find(k);
    if (it != t.rows.end()) it->second = std::move(v);
    else t.rows.emplace(std::string(k), std::move(v));
  }
  // Whether `k` is in the tree as this transaction sees it (0 in `rc` unless LMDB failed).
  bool present(MDB_dbi dbi, std::string_view k, int& rc);
  // Opens the LMDB transaction, once the deferred commits are in LMDB, and makes the changes so far.
  int to_direct();
  int logged(int rc, redo::Op op, std::string_view tree) {
    if (rc == 0) record(op, tree);
    return rc;
  }
  void record(redo::Op op, std::string_view tree, std::string_view k = {}, std::string_view v = {});
  // Whether the tree's records count in the sums (every tree's, once they are kept).
  bool summed() const;
  // The part of the record of `k` in the sum of its tree now, 0 when there is none.
  uint64_t sum_now(MDB_dbi dbi, std::string_view k) const {
    MDB_val key = val(k), data;
    if (mdb_get(txn_, dbi, &key, &data) != 0) return 0;
    return sums::of_record(k, {static_cast<const char*>(data.mv_data), data.mv_size});
  }
  LmdbEnv& env_;
  const bool raw_;
  bool live_ = false, deferred_ = false;
  PendingTrees pending_;
  MDB_txn* txn_ = nullptr;
  sums::Changes sums_;
  std::string changes_;
  // Set once the changes passed what the log takes: they are no longer kept.
  bool unlogged_ = false;
  // Set once it changed the sums, which its record of the log leaves out.
  bool wrote_sums_ = false;
};

struct LmdbEnv {
  MDB_env* env = nullptr;
  // Every write goes through it; its last checkpoint happens before the environment closes.
  std::unique_ptr<redo::Log> log;
  // Named-database handles are opened once and shared; opening one must not overlap another open.
  std::shared_mutex mu;
  std::unordered_map<std::string, MDB_dbi> dbis;
  // Set once the environment is open.
  std::unique_ptr<RecordBounds> bounds;
  // The list of trees, which holds the record sums, once they are current (0 before).
  MDB_dbi sums = 0;
  // Reset read transactions waiting to be renewed; each keeps one of the lock file's reader slots.
  static constexpr size_t kSpareReads = 8;
  std::mutex spare_mu;
  std::vector<MDB_txn*> spare_reads;
  // The store's folder, once the driver's open of it succeeded: its close then gives back the
  // room the data file no longer uses, when it is worth it (empty: not).
  std::filesystem::path compact_at_close;
  // How the open knew the data file whole.
  OpenCheck open_check = OpenCheck::Walked;
  // The store's folder, when this environment's open walked the data file whole and holds it alone
  // (the close's own open, see compact_after_close): a clean close then seals it (empty: not).
  std::filesystem::path seal_at_close;

  // Commits durable in the log and not yet in LMDB, by tree: what readers see over LMDB. Changed
  // only under the log's lock, with `overlay_mu` held exclusively; read under it shared (a reader
  // takes what it needs and begins its LMDB read with it held, so it never meets LMDB without
  // changes that the overlay had when it looked).
  std::shared_mutex overlay_mu;
  PendingTrees overlay;
  std::atomic<bool> overlay_live{false};
  size_t overlay_commits = 0, overlay_bytes = 0;
  // The longest key LMDB takes.
  size_t max_key = 511;
  // Writes deferred commits that wait past a short delay (so that LMDB, and a process opening the
  // store, never waits long for them).
  std::thread applier;
  std::mutex applier_mu;
  std::condition_variable applier_cv;
  bool applier_stop = false, applier_due = false;

  // A group of deferred commits goes to LMDB at this many, or this many bytes of changes.
  static constexpr size_t kDeferredCommits = 32;
  static constexpr size_t kDeferredBytes = size_t{4} << 20;
  static constexpr std::chrono::milliseconds kDeferredDelay{20};

  // What the overlay says of `k` in tree `dbi`: nothing (LMDB holds it), or its value (none:
  // removed). With `overlay_mu` held.
  const std::optional<std::string>* overlay_row(MDB_dbi dbi, std::string_view k) const {
    auto t = overlay.find(dbi);
    if (t == overlay.end()) return nullptr;
    auto r = t->second.rows.find(k);
    return r == t->second.rows.end() ? nullptr : &r->second;
  }
  const PendingTree* overlay_tree(MDB_dbi dbi) const {
    auto t = overlay.find(dbi);
    return t == overlay.end() ? nullptr : &t->second;
  }
  // A deferred commit's changes, once its record is durable. Whether the overlay was empty.
  bool merge(PendingTrees&& changes) {
    std::unique_lock l(overlay_mu);
    const bool was_empty = overlay.empty();
    for (auto& [dbi, tree] : changes) {
      auto [it, made] = overlay.try_emplace(dbi);
      if (made) it->second.name = std::move(tree.name);
      while (!tree.rows.empty()) {
        auto row = tree.rows.extract(tree.rows.begin());
        overlay_bytes += row.key().size() + (row.mapped() ? row.mapped()->size() : 0);
        it->second.rows.insert_or_assign(std::move(row.key()), std::move(row.mapped()));
      }
    }
    ++overlay_commits;
    overlay_live.store(true, std::memory_order_release);
    return was_empty;
  }
  bool apply_due() const { return overlay_commits >= kDeferredCommits || overlay_bytes >= kDeferredBytes; }
  // Under the log's lock: writes every deferred commit to LMDB in one transaction (no record: the
  // log has theirs). A failure keeps them where readers see them and the store takes no more writes.
  DriverResult<void> apply_locked();
  // Takes the log's lock to apply.
  DriverResult<void> apply_now() {
    if (!overlay_live.load(std::memory_order_acquire)) return {};
    // Commits acknowledged already: written whoever else has the store open.
    if (auto r = log->begin(false); !r) return r;
    auto r = apply_locked();
    log->end();
    return r;
  }
  // Started once the store is open, in the process that owns its log: its commits may be deferred
  // from then on.
  bool defers() const { return applier.joinable(); }
  void start_applier() {
    max_key = static_cast<size_t>(mdb_env_get_maxkeysize(env));
    applier = std::thread([this] {
      std::unique_lock l(applier_mu);
      for (;;) {
        applier_cv.wait(l, [&] { return applier_stop || applier_due; });
        if (applier_stop) return;
        if (applier_cv.wait_for(l, kDeferredDelay, [&] { return applier_stop; })) return;
        applier_due = false;
        l.unlock();
        redo::reached(redo::DeferStep::Due);
        (void)apply_now();
        l.lock();
      }
    });
  }
  void wake_applier() {
    {
      std::lock_guard l(applier_mu);
      applier_due = true;
    }
    applier_cv.notify_one();
  }
  void stop_applier() {
    if (!applier.joinable()) return;
    {
      std::lock_guard l(applier_mu);
      applier_stop = true;
    }
    applier_cv.notify_one();
    applier.join();
  }

  // A record read from the map, checked to lie inside the file before anybody touches its bytes.
  DriverResult<void> check_record(const MDB_val& key, const MDB_val& value, std::string_view tree) const {
    if (bounds->inside(key, value)) return {};
    return std::unexpected(store_damaged(bounds->file(), fmt::format("tree '{}' has a record outside the file", tree)));
  }
  DriverResult<void> check_value(const MDB_val& value, std::string_view tree) const {
    if (bounds->value_inside(value)) return {};
    return std::unexpected(store_damaged(bounds->file(), fmt::format("tree '{}' has a record outside the file", tree)));
  }
  // An LMDB failure while reading records: a damaged page reads as a report on the store.
  StorageDriverError read_error(int rc, std::string_view tree) const {
    if (rc == MDB_CORRUPTED || rc == MDB_PAGE_NOTFOUND || rc == MDB_BAD_TXN)
      return store_damaged(bounds->file(), fmt::format("tree '{}': {}", tree, mdb_strerror(rc)));
    return lmdb_error(rc);
  }

  // Read transactions: LMDB allocates and clears a table sized by the tree limit for every new
  // one (hundreds of KiB), which costs more than a short lookup's reads. A finished transaction is
  // reset (it keeps no snapshot and holds back no page) and kept for the next reader to renew.
  int begin_read(MDB_txn** out) {
    MDB_txn* t = nullptr;
    {
      std::lock_guard l(spare_mu);
      if (!spare_reads.empty()) {
        t = spare_reads.back();
        spare_reads.pop_back();
      }
    }
    if (t) {
      if (mdb_txn_renew(t) == 0) {
        *out = t;
        return 0;
      }
      mdb_txn_abort(t);
    }
    return begin_read_txn(env, out);
  }
  void end_read(MDB_txn* t) {
    mdb_txn_reset(t);
    {
      std::lock_guard l(spare_mu);
      if (spare_reads.size() < kSpareReads) {
        spare_reads.push_back(t);
        return;
      }
    }
    mdb_txn_abort(t);
  }

  ~LmdbEnv() {
    // The close's checkpoint writes what is still deferred.
    stop_applier();
    const bool clean = log && log->close();
    for (MDB_txn* t : spare_reads) mdb_txn_abort(t);
    if (env) mdb_env_close(env);
    env = nullptr;
    // Still alone: no other process can open the store and write to it before the seal is made.
    if (clean && !seal_at_close.empty()) (void)seal::write(seal_at_close);
    // Its locks go with it: the store is then open alone only if no other process has it open.
    log.reset();
    // The data file is rewritten at close rather than at open: the open that follows, on the
    // start path of whoever serves the store, stays the cheap one.
    if (clean && !compact_at_close.empty()) compact_after_close(compact_at_close);
  }

  DriverResult<MDB_dbi> dbi(std::string_view name) {
    auto d = handle(name, true);
    if (!d) return std::unexpected(d.error());
    return **d;
  }
  // The handle of a tree that exists now; none when there is no such tree.
  DriverResult<std::optional<MDB_dbi>> existing(std::string_view name) { return handle(name, false); }

 private:
  DriverResult<std::optional<MDB_dbi>> handle(std::string_view name, bool make) {
    {
      std::shared_lock l(mu);
      auto it = dbis.find(std::string(name));
      if (it != dbis.end()) return it->second;
    }
    if (name.find('\0') != std::string_view::npos) return std::unexpected(StorageDriverError::backend("tree name contains a NUL byte"));
    if (name.empty()) return std::unexpected(StorageDriverError::backend("empty tree name"));
    std::unique_lock l(mu);
    auto it = dbis.find(std::string(name));
    if (it != dbis.end()) return it->second;
    const std::string cname(name);
    // A tree that exists opens in a write transaction that changes no page: its commit writes
    // nothing (not even a transaction number), so there is nothing to log or sync, and it keeps
    // the handle. (A new read transaction would cost more: LMDB clears a table per tree limit.)
    MDB_txn* look;
    if (int rc = mdb_txn_begin(env, nullptr, 0, &look)) return std::unexpected(lmdb_error(rc));
    MDB_dbi found;
    const int open_rc = mdb_dbi_open(look, cname.c_str(), 0, &found);
    if (open_rc == 0) {
      if (int rc = mdb_txn_commit(look)) return std::unexpected(lmdb_error(rc));
      dbis.emplace(cname, found);
      return found;
    }
    mdb_txn_abort(look);
    if (open_rc != MDB_NOTFOUND) return std::unexpected(lmdb_error(open_rc));
    if (!make) return std::optional<MDB_dbi>();
    StoreWrite w(*this);
    if (auto r = w.begin(true); !r) return std::unexpected(r.error());
    MDB_dbi d;
    if (int rc = w.create(cname, &d)) return std::unexpected(lmdb_error(rc));
    if (auto r = w.commit(); !r) return std::unexpected(r.error());
    dbis.emplace(cname, d);
    return d;
  }
};

bool StoreWrite::summed() const { return env_.sums != 0; }

// The log's part of a transaction runs from a successful begin for as long as it is live.
StoreWrite::~StoreWrite() {
  if (!live_) return;
  if (txn_) mdb_txn_abort(txn_);
  if (!raw_) env_.log->end();
}

DriverResult<void> StoreWrite::begin(bool direct) {
  if (!raw_)
    if (auto r = env_.log->begin(); !r) return r;
  live_ = true;
  if (!raw_ && !direct && env_.defers() && env_.log->may_defer()) {
    deferred_ = true;
    return {};
  }
  // LMDB first takes the commits deferred before this one (and a process waiting to open the
  // store may go on).
  if (!raw_)
    if (auto r = env_.apply_locked(); !r) {
      live_ = false;
      env_.log->end();
      return r;
    }
  if (int rc = mdb_txn_begin(env_.env, nullptr, 0, &txn_)) {
    txn_ = nullptr;
    live_ = false;
    if (!raw_) env_.log->end();
    return std::unexpected(lmdb_error(rc));
  }
  return {};
}

int StoreWrite::key_refused(std::string_view k) const { return k.empty() || k.size() > env_.max_key ? MDB_BAD_VALSIZE : 0; }

namespace {

// The greatest key of tree `dbi` as `txn` sees it, in `out` (empty for an empty tree); 0 or an
// LMDB error.
int greatest_key(MDB_txn* txn, MDB_dbi dbi, std::string& out) {
  MDB_cursor* cur;
  if (int rc = mdb_cursor_open(txn, dbi, &cur)) return rc;
  MDB_val key, data;
  const int rc = mdb_cursor_get(cur, &key, &data, MDB_LAST);
  out = rc == 0 ? std::string(view(key)) : std::string();
  mdb_cursor_close(cur);
  return rc == MDB_NOTFOUND ? 0 : rc;
}

// Writes a tree's rows through `w`, in key order; keys past the tree's greatest go in by append,
// so that each page fills before the next starts (as a write transaction's own puts do).
int put_rows(StoreWrite& w, MDB_dbi dbi, const PendingTree& tree) {
  std::string greatest;
  if (int rc = greatest_key(w.txn(), dbi, greatest)) return rc;
  for (const auto& [k, v] : tree.rows) {
    int rc;
    if (v) {
      const bool after = !k.empty() && k > greatest;
      rc = w.put(dbi, tree.name, k, *v, after ? MDB_APPEND : 0);
      if (after) greatest = k;
    } else {
      rc = w.remove(dbi, tree.name, k);
    }
    if (rc) return rc;
  }
  return 0;
}

}  // namespace

bool StoreWrite::present(MDB_dbi dbi, std::string_view k, int& rc) {
  rc = 0;
  if (auto t = pending_.find(dbi); t != pending_.end())
    if (auto r = t->second.rows.find(k); r != t->second.rows.end()) return r->second.has_value();
  // Under the log's lock nothing changes the overlay or LMDB meanwhile.
  if (env_.overlay_live.load(std::memory_order_acquire))
    if (const auto* row = env_.overlay_row(dbi, k)) return row->has_value();
  MDB_txn* r;
  if ((rc = env_.begin_read(&r))) return false;
  MDB_val key = val(k), data;
  const int got = mdb_get(r, dbi, &key, &data);
  env_.end_read(r);
  if (got != 0 && got != MDB_NOTFOUND) rc = got;
  return got == 0;
}

int StoreWrite::to_direct() {
  deferred_ = false;
  if (auto r = env_.apply_locked(); !r) return EIO;
  if (int rc = mdb_txn_begin(env_.env, nullptr, 0, &txn_)) {
    txn_ = nullptr;
    return rc;
  }
  PendingTrees made = std::move(pending_);
  pending_.clear();
  std::string().swap(changes_);
  unlogged_ = false;
  for (auto& [dbi, tree] : made)
    if (int rc = put_rows(*this, dbi, tree)) return rc;
  return 0;
}

DriverResult<void> StoreWrite::commit() {
  if (!live_ || (!deferred_ && !txn_)) return std::unexpected(StorageDriverError::backend("write transaction already ended"));
  if (deferred_) {
    live_ = false;
    DriverResult<void> r;
    bool woke = false;
    if (!changes_.empty()) {
      r = env_.log->defer(changes_);
      if (r) {
        redo::reached(redo::DeferStep::Logged);
        woke = env_.merge(std::move(pending_));
        redo::reached(redo::DeferStep::Visible);
        // Durable already: a group that cannot be written to LMDB stops later writes, not this one.
        if (env_.apply_due()) (void)env_.apply_locked();
        env_.log->after_deferred();
      }
    }
    env_.log->end();
    if (woke) env_.wake_applier();
    return r;
  }
  // The sums of the trees it changed, in the same transaction (not in its record of the log).
  if (env_.sums != 0 && !sums_.empty()) {
    const int rc = sums_.write(
        txn_, env_.sums, [&](const std::string& k, const std::string& v) { return put_sum(env_.sums, k, v); },
        [&](const std::string& k) { return remove_sum(env_.sums, k); });
    if (rc) return std::unexpected(lmdb_error(rc));
  }
  MDB_txn* t = std::exchange(txn_, nullptr);
  live_ = false;
  // The store's own transaction of deferred commits: their records are in the log already.
  if (raw_) {
    redo::reached(redo::DeferStep::Applying);
    if (int rc = mdb_txn_commit(t)) return std::unexpected(lmdb_error(rc));
    return {};
  }
  auto r = env_.log->commit(t, changes_, unlogged_, wrote_sums_);
  env_.log->end();
  return r;
}

DriverResult<void> LmdbEnv::apply_locked() {
  if (!overlay_live.load(std::memory_order_acquire)) {
    log->applied(false);
    return {};
  }
  // Readers only read the overlay meanwhile: under the log's lock nothing else changes it.
  auto fail = [&](StorageDriverError e) -> DriverResult<void> {
    log->refuse();
    return std::unexpected(std::move(e));
  };
  {
    StoreWrite w(*this, true);
    if (auto r = w.begin(); !r) return fail(r.error());
    for (const auto& [dbi, tree] : overlay)
      if (int rc = put_rows(w, dbi, tree)) return fail(lmdb_error(rc));
    if (auto r = w.commit(); !r) return fail(r.error());
  }
  {
    std::unique_lock l(overlay_mu);
    overlay.clear();
    overlay_commits = overlay_bytes = 0;
    overlay_live.store(false, std::memory_order_release);
  }
  log->applied(true);
  redo::reached(redo::DeferStep::Applied);
  return {};
}

void StoreWrite::record(redo::Op op, std::string_view tree, std::string_view k, std::string_view v) {
  if (raw_ || unlogged_ || !env_.log->logs()) return;
  redo::add_op(changes_, op, tree, k, v);
  if (changes_.size() > redo::kMaxLogged) {
    unlogged_ = true;
    std::string().swap(changes_);
  }
}

namespace {

// A read transaction for one call.
struct ReadTxn {
  explicit ReadTxn(LmdbEnv& e) : env(e) {}
  ReadTxn(const ReadTxn&) = delete;
  ReadTxn& operator=(const ReadTxn&) = delete;
  int begin() { return env.begin_read(&txn); }
  ~ReadTxn() {
    if (txn) env.end_read(txn);
  }
  LmdbEnv& env;
  MDB_txn* txn = nullptr;
};

// The overlay's rows of a tree that start with a prefix, in key order, as a reader took them.
using OverlayRows = std::vector<std::pair<std::string, std::optional<std::string>>>;

// A read transaction that several walks share: it ends with the last of them.
struct SharedRead {
  SharedRead(std::shared_ptr<LmdbEnv> e, MDB_txn* t) : env(std::move(e)), txn(t) {}
  SharedRead(const SharedRead&) = delete;
  SharedRead& operator=(const SharedRead&) = delete;
  ~SharedRead() { env->end_read(txn); }
  std::shared_ptr<LmdbEnv> env;
  MDB_txn* txn;
};

// Walks LMDB's records of a read transaction, with the deferred commits' rows taken when it began
// over them. The transaction is the walk's own, ended with it, or one that `shared` holds.
class DiskIterator final : public TreeIterator {
 public:
  DiskIterator(std::shared_ptr<LmdbEnv> env, MDB_txn* txn, std::shared_ptr<SharedRead> shared, MDB_cursor* cur, MDB_dbi dbi, std::string tree,
               std::string prefix, OverlayRows overlay)
      : env_(std::move(env)), txn_(txn), shared_(std::move(shared)), cur_(cur), dbi_(dbi), tree_(std::move(tree)), prefix_(std::move(prefix)),
        overlay_(std::move(overlay)) {}
  ~DiskIterator() override {
    mdb_cursor_close(cur_);
    if (!shared_) env_->end_read(txn_);
  }
  DriverResult<bool> next(std::string_view& k, std::string_view& v) override {
    if (overlay_.empty()) return stored_next(k, v);
    for (;;) {
      if (want_stored_) {
        auto more = stored_next(stored_k_, stored_v_);
        if (!more) return more;
        has_stored_ = *more;
        want_stored_ = false;
      }
      const bool has_row = at_ < overlay_.size();
      if (!has_stored_ && !has_row) return false;
      if (has_row && (!has_stored_ || std::string_view(overlay_[at_].first) <= stored_k_)) {
        const auto& row = overlay_[at_++];
        // The overlay's row takes the place of LMDB's record of the same key.
        if (has_stored_ && std::string_view(row.first) == stored_k_) want_stored_ = true;
        if (!row.second) continue;
        k = row.first;
        v = *row.second;
        return true;
      }
      want_stored_ = true;
      k = stored_k_;
      v = stored_v_;
      return true;
    }
  }

 private:
  DriverResult<bool> stored_next(std::string_view& k, std::string_view& v) {
    if (done_) return false;
    MDB_val key, data;
    int rc;
    if (first_) {
      first_ = false;
      if (prefix_.empty()) {
        rc = mdb_cursor_get(cur_, &key, &data, MDB_FIRST);
      } else {
        key = val(prefix_);
        rc = mdb_cursor_get(cur_, &key, &data, MDB_SET_RANGE);
      }
    } else {
      rc = mdb_cursor_get(cur_, &key, &data, MDB_NEXT);
    }
    if (rc == MDB_NOTFOUND) {
      done_ = true;
      // A walk of the whole tree must meet as many records as the tree says it holds.
      MDB_stat st;
      if (prefix_.empty() && mdb_stat(txn_, dbi_, &st) == 0 && st.ms_entries != count_)
        return std::unexpected(
            store_damaged(env_->bounds->file(), fmt::format("tree '{}' holds {} records of {}", tree_, count_, st.ms_entries)));
      return false;
    }
    if (rc) {
      done_ = true;
      return std::unexpected(env_->read_error(rc, tree_));
    }
    if (auto inside = env_->check_record(key, data, tree_); !inside) {
      done_ = true;
      return std::unexpected(inside.error());
    }
    ++count_;
    k = view(key);
    if (!k.starts_with(prefix_)) {
      done_ = true;
      return false;
    }
    v = view(data);
    return true;
  }

  std::shared_ptr<LmdbEnv> env_;
  MDB_txn* txn_;
  std::shared_ptr<SharedRead> shared_;
  MDB_cursor* cur_;
  MDB_dbi dbi_;
  std::string tree_;
  std::string prefix_;
  size_t count_ = 0;
  bool first_ = true;
  bool done_ = false;
  OverlayRows overlay_;
  size_t at_ = 0;
  bool want_stored_ = true, has_stored_ = false;
  std::string_view stored_k_, stored_v_;
};

class DiskTree final : public StorageTree {
 public:
  DiskTree(std::shared_ptr<LmdbEnv> env, MDB_dbi dbi, std::string name) : env_(std::move(env)), dbi_(dbi), name_(std::move(name)) {}

  DriverResult<void> insert(std::string_view k, std::string_view v) override {
    return write([&](StoreWrite& w) { return w.put(dbi_, name_, k, v); });
  }
  DriverResult<std::optional<std::string>> get(std::string_view k) override {
    if (env_->overlay_live.load(std::memory_order_acquire)) {
      std::shared_lock l(env_->overlay_mu);
      if (const auto* row = env_->overlay_row(dbi_, k)) return *row;
    }
    ReadTxn r(*env_);
    if (int rc = r.begin()) return std::unexpected(lmdb_error(rc));
    return get_in(r.txn, k);
  }
  DriverResult<void> remove(std::string_view k) override {
    return write([&](StoreWrite& w) { return w.remove(dbi_, name_, k); });
  }
  DriverResult<bool> contains_key(std::string_view k) override {
    auto v = get(k);
    if (!v) return std::unexpected(v.error());
    return v->has_value();
  }
  DriverResult<void> clear() override {
    return write([&](StoreWrite& w) { return w.clear(dbi_, name_); });
  }
  DriverResult<bool> is_empty() override {
    if (env_->overlay_live.load(std::memory_order_acquire)) {
      std::shared_lock l(env_->overlay_mu);
      if (env_->overlay_tree(dbi_)) {
        l.unlock();
        auto it = scan_prefix({});
        if (!it) return std::unexpected(it.error());
        std::string_view k, v;
        auto more = (*it)->next(k, v);
        if (!more) return std::unexpected(more.error());
        return !*more;
      }
    }
    ReadTxn r(*env_);
    if (int rc = r.begin()) return std::unexpected(lmdb_error(rc));
    MDB_stat st;
    if (int rc = mdb_stat(r.txn, dbi_, &st)) return std::unexpected(lmdb_error(rc));
    return st.ms_entries == 0;
  }
  DriverResult<std::unique_ptr<TreeIterator>> iter() override { return scan_prefix({}); }
  DriverResult<std::unique_ptr<TreeIterator>> scan_prefix(std::string_view prefix) override {
    MDB_txn* txn;
    OverlayRows rows;
    if (env_->overlay_live.load(std::memory_order_acquire)) {
      std::shared_lock l(env_->overlay_mu);
      rows = overlay_rows(prefix);
      if (int rc = env_->begin_read(&txn)) return std::unexpected(lmdb_error(rc));
    } else if (int rc = env_->begin_read(&txn)) {
      return std::unexpected(lmdb_error(rc));
    }
    MDB_cursor* cur;
    if (int rc = mdb_cursor_open(txn, dbi_, &cur)) {
      env_->end_read(txn);
      return std::unexpected(lmdb_error(rc));
    }
    return std::unique_ptr<TreeIterator>(std::make_unique<DiskIterator>(env_, txn, nullptr, cur, dbi_, name_, std::string(prefix), std::move(rows)));
  }
  // Walks of the whole of each of `trees` (all of one store) from one read: the deferred commits'
  // rows and LMDB's snapshot are taken together, under the overlay's lock, as a group of commits
  // moves from the one to the other under it.
  static DriverResult<std::vector<std::unique_ptr<TreeIterator>>> walk_together(std::span<const DiskTree* const> trees) {
    std::vector<std::unique_ptr<TreeIterator>> out;
    if (trees.empty()) return out;
    const std::shared_ptr<LmdbEnv>& env = trees.front()->env_;
    std::vector<OverlayRows> rows(trees.size());
    MDB_txn* txn;
    if (env->overlay_live.load(std::memory_order_acquire)) {
      std::shared_lock l(env->overlay_mu);
      for (size_t i = 0; i < trees.size(); ++i) rows[i] = trees[i]->overlay_rows({});
      if (int rc = env->begin_read(&txn)) return std::unexpected(lmdb_error(rc));
    } else if (int rc = env->begin_read(&txn)) {
      return std::unexpected(lmdb_error(rc));
    }
    auto shared = std::make_shared<SharedRead>(env, txn);
    out.reserve(trees.size());
    for (size_t i = 0; i < trees.size(); ++i) {
      MDB_cursor* cur;
      if (int rc = mdb_cursor_open(txn, trees[i]->dbi_, &cur)) return std::unexpected(lmdb_error(rc));
      out.push_back(std::make_unique<DiskIterator>(env, txn, shared, cur, trees[i]->dbi_, trees[i]->name_, std::string(), std::move(rows[i])));
    }
    return out;
  }
  // The overlay's rows of this tree under `prefix`, in key order. With `overlay_mu` held.
  OverlayRows overlay_rows(std::string_view prefix) const {
    OverlayRows rows;
    if (const PendingTree* t = env_->overlay_tree(dbi_))
      for (auto it = t->rows.lower_bound(prefix); it != t->rows.end() && std::string_view(it->first).starts_with(prefix); ++it)
        rows.emplace_back(it->first, it->second);
    return rows;
  }
  const LmdbEnv* env() const { return env_.get(); }
  DriverResult<std::optional<std::pair<std::string, std::string>>> last_at_or_before(std::string_view prefix, std::string_view k) override {
    using Found = std::optional<std::pair<std::string, std::string>>;
    ReadTxn r(*env_);
    // From the overlay: its greatest present row at or before `k` under the prefix, and the keys
    // it removes past that one (LMDB's records of those keys are gone).
    Found row;
    std::vector<std::string> removed;
    if (env_->overlay_live.load(std::memory_order_acquire)) {
      std::shared_lock l(env_->overlay_mu);
      if (const PendingTree* t = env_->overlay_tree(dbi_)) {
        for (auto it = t->rows.upper_bound(k); it != t->rows.begin();) {
          --it;
          if (!std::string_view(it->first).starts_with(prefix)) break;
          if (it->second) {
            row = std::pair{it->first, *it->second};
            break;
          }
          removed.push_back(it->first);
        }
      }
      if (int rc = r.begin()) return std::unexpected(lmdb_error(rc));
    } else if (int rc = r.begin()) {
      return std::unexpected(lmdb_error(rc));
    }
    MDB_cursor* cur;
    if (int rc = mdb_cursor_open(r.txn, dbi_, &cur)) return std::unexpected(lmdb_error(rc));
    std::unique_ptr<MDB_cursor, decltype(&mdb_cursor_close)> closing(cur, &mdb_cursor_close);
    MDB_val key = val(k), data;
    // The first key at or after `k`; when it is past `k` (or there is none), the one before it.
    int rc = mdb_cursor_get(cur, &key, &data, MDB_SET_RANGE);
    if (rc == 0 && view(key) != k) rc = mdb_cursor_get(cur, &key, &data, MDB_PREV);
    else if (rc == MDB_NOTFOUND) rc = mdb_cursor_get(cur, &key, &data, MDB_LAST);
    // `removed` runs from the greatest key down, as the walk back meets them.
    for (size_t gone = 0; rc == 0 && gone < removed.size();) {
      const std::string_view at = view(key);
      while (gone < removed.size() && std::string_view(removed[gone]) > at) ++gone;
      if (gone == removed.size() || std::string_view(removed[gone]) != at) break;
      rc = mdb_cursor_get(cur, &key, &data, MDB_PREV);
    }
    if (rc && rc != MDB_NOTFOUND) return std::unexpected(env_->read_error(rc, name_));
    Found stored;
    if (rc == 0) {
      if (auto inside = env_->check_record(key, data, name_); !inside) return std::unexpected(inside.error());
      if (view(key).starts_with(prefix)) stored = std::pair{std::string(view(key)), std::string(view(data))};
    }
    // The overlay's row stands for LMDB's record of the same key.
    if (row && (!stored || row->first >= stored->first)) return row;
    return stored;
  }
  // One cursor for all the keys: positioned on a key, LMDB looks for the next one in the same leaf
  // page first, so keys in ascending order cost a page search each instead of a walk from the root.
  DriverResult<void> visit_values(std::span<const std::string> keys, const std::function<bool(std::optional<std::string_view>)>& f) override {
    ReadTxn r(*env_);
    // Per key, the overlay's word on it when it has one (then its value, or none: removed).
    std::vector<std::optional<std::optional<std::string>>> rows;
    if (env_->overlay_live.load(std::memory_order_acquire)) {
      std::shared_lock l(env_->overlay_mu);
      if (env_->overlay_tree(dbi_)) {
        rows.resize(keys.size());
        for (size_t i = 0; i < keys.size(); ++i)
          if (const auto* row = env_->overlay_row(dbi_, keys[i])) rows[i] = *row;
      }
      if (int rc = r.begin()) return std::unexpected(lmdb_error(rc));
    } else if (int rc = r.begin()) {
      return std::unexpected(lmdb_error(rc));
    }
    MDB_cursor* cur;
    if (int rc = mdb_cursor_open(r.txn, dbi_, &cur)) return std::unexpected(lmdb_error(rc));
    std::unique_ptr<MDB_cursor, decltype(&mdb_cursor_close)> closing(cur, &mdb_cursor_close);
    for (size_t i = 0; i < keys.size(); ++i) {
      const auto& k = keys[i];
      if (!rows.empty() && rows[i]) {
        const auto& row = *rows[i];
        if (!f(row ? std::optional<std::string_view>(*row) : std::nullopt)) break;
        continue;
      }
      MDB_val key = val(k), data;
      int rc = mdb_cursor_get(cur, &key, &data, MDB_SET);
      if (rc == MDB_NOTFOUND) {
        if (!f(std::nullopt)) break;
        continue;
      }
      if (rc) return std::unexpected(env_->read_error(rc, name_));
      if (auto inside = env_->check_value(data, name_); !inside) return std::unexpected(inside.error());
      if (!f(view(data))) break;
    }
    return {};
  }
  // The elements before a failing one stay written and the failure is returned; they share one
  // durable transaction instead of paying a sync each.
  DriverResult<void> batch_insert(const std::vector<std::pair<std::string, std::string>>& pairs) override {
    return partial_batch(pairs.size(), [&](StoreWrite& w, size_t i) { return w.put(dbi_, name_, pairs[i].first, pairs[i].second); });
  }
  DriverResult<void> batch_remove(const std::vector<std::string>& keys) override {
    return partial_batch(keys.size(), [&](StoreWrite& w, size_t i) { return w.remove(dbi_, name_, keys[i]); });
  }
  DriverResult<void> flush() override { return env_->log->checkpoint(); }

 private:
  DriverResult<std::optional<std::string>> get_in(MDB_txn* txn, std::string_view k) {
    MDB_val key = val(k), data;
    int rc = mdb_get(txn, dbi_, &key, &data);
    if (rc == MDB_NOTFOUND) return std::optional<std::string>();
    if (rc) return std::unexpected(env_->read_error(rc, name_));
    if (auto inside = env_->check_value(data, name_); !inside) return std::unexpected(inside.error());
    return std::optional<std::string>(std::string(view(data)));
  }

  template <class F>
  DriverResult<void> write(F&& f) {
    StoreWrite w(*env_);
    if (auto r = w.begin(); !r) return r;
    if (int rc = f(w)) return std::unexpected(lmdb_error(rc));
    return w.commit();
  }

  template <class F>
  DriverResult<void> partial_batch(size_t n, F&& f) {
    StoreWrite w(*env_);
    if (auto r = w.begin(); !r) return r;
    int failed = 0;
    for (size_t i = 0; i < n && !failed; ++i) failed = f(w, i);
    // A failed put leaves the transaction usable only for abort in some cases (e.g. a full map);
    // then nothing is kept, which is still reported as the failure.
    if (auto r = w.commit(); !r) return failed ? std::unexpected(lmdb_error(failed)) : r;
    if (failed) return std::unexpected(lmdb_error(failed));
    return {};
  }

  std::shared_ptr<LmdbEnv> env_;
  MDB_dbi dbi_;
  std::string name_;
};

class DiskWriteTxn final : public WriteTransaction {
 public:
  DiskWriteTxn(std::shared_ptr<LmdbEnv> env, std::vector<MDB_dbi> dbis, std::vector<std::string> names)
      : env_(std::move(env)), write_(*env_), dbis_(std::move(dbis)), names_(std::move(names)) {}
  DriverResult<void> begin() { return write_.begin(); }
  DriverResult<void> clear(size_t t) override {
    if (!write_.live()) return ended();
    auto r = check(write_.clear(dbis_.at(t), names_.at(t)));
    if (r) last_[dbis_.at(t)] = std::string();
    return r;
  }
  // A key past every key of its tree is appended: LMDB then fills each page instead of splitting it
  // in half, so a load in key order (a whole save, a bulk load into a new or growing tree) leaves no
  // half-empty pages. `last_` holds, per tree touched, a key at or past its greatest one.
  DriverResult<void> put(size_t t, std::string_view k, std::string_view v) override {
    if (!write_.live()) return ended();
    const MDB_dbi dbi = dbis_.at(t);
    // A deferred write reaches LMDB with others, which appends its keys where it can.
    if (write_.deferred()) return check(write_.put(dbi, names_.at(t), k, v));
    auto it = last_.find(dbi);
    if (it == last_.end()) {
      std::string greatest;
      if (int rc = greatest_key(write_.txn(), dbi, greatest)) return std::unexpected(lmdb_error(rc));
      it = last_.emplace(dbi, std::move(greatest)).first;
    }
    unsigned flags = 0;
    if (!k.empty() && k > std::string_view(it->second)) {
      flags = MDB_APPEND;
      it->second.assign(k);
    }
    return check(write_.put(dbi, names_.at(t), k, v, flags));
  }
  // A removal leaves the greatest key where it was or before it: `last_` stays an upper bound.
  DriverResult<void> remove(size_t t, std::string_view k) override {
    if (!write_.live()) return ended();
    return check(write_.remove(dbis_.at(t), names_.at(t), k));
  }
  DriverResult<void> commit() override { return write_.commit(); }

 private:
  static DriverResult<void> ended() { return std::unexpected(StorageDriverError::backend("write transaction already ended")); }
  static DriverResult<void> check(int rc) {
    if (rc) return std::unexpected(lmdb_error(rc));
    return {};
  }
  std::shared_ptr<LmdbEnv> env_;
  StoreWrite write_;
  std::vector<MDB_dbi> dbis_;
  std::vector<std::string> names_;
  std::unordered_map<MDB_dbi, std::string> last_;
};

// Makes the record sums current, unless they are: a store written by a writer that keeps none
// (before they were kept, a compacted copy, a replayed log) gets them from its records as they
// are, which the open could not check. So does a store that keeps them in their old tree, which
// goes in the same transaction.
DriverResult<void> keep_sums(LmdbEnv& env) {
  // Current: the newest of their transaction numbers is that of the last commit (`last`), and the
  // old tree is gone.
  auto current = [](MDB_txn* txn, MDB_dbi main, uint64_t last) {
    MDB_dbi old;
    int rc = 0;
    return sums::kept_as_of(txn, main, rc) == last && mdb_dbi_open(txn, sums::kOldTree, 0, &old) == MDB_NOTFOUND;
  };
  // Looked at in a read first: an open that finds them current writes nothing (a write, even one
  // that changes nothing, would make the owner's first checkpoint).
  {
    MDB_txn* r;
    if (int rc = begin_read_txn(env.env, &r)) return std::unexpected(lmdb_error(rc));
    MDB_dbi main;
    const bool now = mdb_dbi_open(r, nullptr, 0, &main) == 0 && current(r, main, mdb_txn_id(r));
    mdb_txn_abort(r);
    if (now) {
      env.sums = main;
      return {};
    }
  }
  StoreWrite w(env);
  if (auto r = w.begin(true); !r) return r;
  MDB_dbi main;
  if (int rc = mdb_dbi_open(w.txn(), nullptr, 0, &main)) return std::unexpected(lmdb_error(rc));
  if (!current(w.txn(), main, mdb_txn_id(w.txn()) - 1)) {
    MDB_dbi old;
    const int found = mdb_dbi_open(w.txn(), sums::kOldTree, 0, &old);
    if (found != 0 && found != MDB_NOTFOUND) return std::unexpected(lmdb_error(found));
    if (found == 0)
      if (int rc = w.drop(old, sums::kOldTree)) return std::unexpected(lmdb_error(rc));
    // The trees, and the sums' records as some earlier writer left them.
    std::vector<std::string> names, stale;
    uint64_t named = 0;
    MDB_cursor* cur;
    if (int rc = mdb_cursor_open(w.txn(), main, &cur)) return std::unexpected(lmdb_error(rc));
    MDB_val k, v;
    int rc = mdb_cursor_get(cur, &k, &v, MDB_FIRST);
    for (; rc == 0; rc = mdb_cursor_get(cur, &k, &v, MDB_NEXT)) {
      if (sums::is_sum_key(view(k))) {
        stale.emplace_back(view(k));
        continue;
      }
      names.emplace_back(view(k));
      named += sums::of_record(view(k), {});
    }
    mdb_cursor_close(cur);
    if (rc != MDB_NOTFOUND) return std::unexpected(lmdb_error(rc));
    for (const std::string& key : stale)
      if (int r = w.remove_sum(main, key)) return std::unexpected(lmdb_error(r));
    // Every tree's, an empty one's too, and the names' even without a tree: each names this
    // transaction.
    const uint64_t id = mdb_txn_id(w.txn());
    for (const std::string& name : names) {
      MDB_dbi t;
      if (int r = mdb_dbi_open(w.txn(), name.c_str(), 0, &t)) return std::unexpected(lmdb_error(r));
      const std::optional<uint64_t> sum = sums::of_tree(w.txn(), t, rc);
      if (!sum) return std::unexpected(lmdb_error(rc));
      if (int r = w.put_sum(main, sums::key_of(name), sums::encode_kept(*sum, id))) return std::unexpected(lmdb_error(r));
    }
    if (int r = w.put_sum(main, sums::kNames, sums::encode_kept(named, id))) return std::unexpected(lmdb_error(r));
  }
  if (auto r = w.commit(); !r) return r;
  env.sums = main;
  return {};
}

}  // namespace

namespace {

// Opens LMDB over the store's folder.
DriverResult<void> open_env(LmdbEnv& env, const std::filesystem::path& path, unsigned flags) {
  if (int rc = mdb_env_create(&env.env)) return std::unexpected(lmdb_error(rc));
  mdb_env_set_maxdbs(env.env, kStoreMaxTrees);
  mdb_env_set_mapsize(env.env, kStoreMapSize);
  if (int rc = mdb_env_open(env.env, path.c_str(), flags, 0600)) {
    mdb_env_close(env.env);
    env.env = nullptr;
    // LMDB refuses a file unless both meta pages carry its mark and version, where the check before
    // needs only the one it reads from: either page damaged is a damaged store.
    if (rc == MDB_INVALID || rc == MDB_VERSION_MISMATCH) return std::unexpected(store_damaged(path / "data.mdb", mdb_strerror(rc)));
    return std::unexpected(lmdb_error(rc));
  }
  return {};
}

// Opens LMDB and, unless `walk` is false, checks the file (answering the bytes its pages hold, when
// read), then starts the log.
DriverResult<std::optional<uint64_t>> open_checked(LmdbEnv& env, redo::Log& log, const std::filesystem::path& path, unsigned flags,
                                                   bool walk = true) {
  if (auto opened = open_env(env, path, flags); !opened) return std::unexpected(opened.error());
  DriverResult<std::optional<uint64_t>> used;
  if (walk) used = check_store_trees(env.env, path);
  if (!used) return std::unexpected(used.error());
  if (auto started = log.start(env.env); !started) return std::unexpected(started.error());
  return used;
}

// Puts a rewritten data file in place of the store's (see compact.hpp), with the environment open
// on it and the log started, while no other process has the store open, then opens and checks the
// new file. A rewrite that cannot be made leaves the store as it was, open on its old file.
DriverResult<void> rewrite_dense(LmdbEnv& env, redo::Log& log, const std::filesystem::path& path, unsigned flags) {
  const std::filesystem::path data = path / "data.mdb", temp = path / compact::kTempName;
  // A log that cannot be made clean keeps the store as it is (its checkpoint is tried again at the
  // next commit).
  if (!log.settle()) return {};
  DriverResult<void> written;
  {
    MDB_txn* from = nullptr;
    if (int rc = begin_read_txn(env.env, &from)) {
      written = std::unexpected(lmdb_error(rc));
    } else {
      // Alone and before serving: no other thread opens a tree meanwhile.
      written = compact::write_dense(from, temp, [&](const std::string& name, MDB_dbi* out) { return mdb_dbi_open(from, name.c_str(), 0, out); });
      mdb_txn_abort(from);
    }
  }
  std::error_code ec;
  if (!written) {
    std::filesystem::remove(temp, ec);
    return log.start(env.env);
  }
  mdb_env_close(env.env);
  env.env = nullptr;
  compact::reached(compact::Step::BeforeRename);
  if (::rename(temp.c_str(), data.c_str()) != 0) {
    std::filesystem::remove(temp, ec);
  } else {
    compact::reached(compact::Step::AfterRename);
    if (auto synced = base::sync_directory(path); !synced) return std::unexpected(StorageDriverError::backend(synced.error().message));
  }
  auto reopened = open_checked(env, log, path, flags);
  if (!reopened) return std::unexpected(reopened.error());
  return {};
}

uint64_t file_bytes(const std::filesystem::path& file) {
  struct stat st;
  return ::stat(file.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

// The flags of the environment of a store whose log is `log`. Read transactions are per call and
// per iterator, not per thread. The owner's commits are made durable by the redo log; LMDB's own
// syncs happen at its checkpoints.
unsigned env_flags(const redo::Log& log) { return MDB_NOTLS | (log.owner() ? MDB_NOSYNC : 0); }

}  // namespace

// The smallest data file a clean close seals (512 pages): the walk of a smaller one at open costs
// about a millisecond, and it is not opened again at its close.
constexpr uint64_t kSealedFrom = uint64_t{2} << 20;

// Opened again alone, the store is checked as an open without a seal checks it (which answers what
// its pages hold), rewritten when that is worth it, sealed when its pages were found whole (so that
// the next open alone need not walk them), and closed. Only while no other process has it open can
// the data file be put in another's place; one that opened it meanwhile leaves it as it is (the
// last to close it rewrites and seals it). Nothing of this reaches the caller: a store it could
// not rewrite stays as it was, and a store it found damaged has no seal, so that the next open
// walks it and refuses it.
void compact_after_close(const std::filesystem::path& path) {
  const std::filesystem::path data = path / "data.mdb";
  // A file too small to give back enough or to need a seal is not opened again.
  if (file_bytes(data) < kSealedFrom && !compact::worth_it(file_bytes(data), 0)) return;
  // Made before the log: the log goes first and the environment closes after it.
  LmdbEnv env;
  auto log = redo::Log::open(path);
  if (!log || !(*log)->alone()) return;
  // Unchanged since the close that walked and sealed it (a session that only read): what that
  // close found stands, its decision whether to rewrite included, and the file is not read again.
  if ((*log)->closed_clean() && seal::holds(path)) return;
  // Whatever this check finds, no seal made before it outlives it.
  seal::remove(path);
  std::error_code ec;
  std::filesystem::remove(path / compact::kTempName, ec);
  if (!check_store_file(path)) return;
  const unsigned flags = env_flags(**log);
  auto used = open_checked(env, **log, path, flags);
  if (!used) return;
  // Alone, the pages were read as of the open's transaction: none only if they could not be.
  bool whole = used->has_value();
  if (*used && compact::worth_it(file_bytes(data), **used)) whole = rewrite_dense(env, **log, path, flags).has_value();
  // Closed as a driver's store closes: a last clean checkpoint of the log, then the environment.
  if (!env.env) return;
  env.log = std::move(*log);
  if (whole) env.seal_at_close = path;
}

DriverResult<std::unique_ptr<DiskStorageDriver>> DiskStorageDriver::open(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) {
    std::filesystem::create_directories(path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path(), ec);
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
      return std::unexpected(StorageDriverError::backend(base::os_error_text(errno)));
  }
  // Made before the log so that, on a failed open, the log (and the read transaction that pins
  // its checkpoint) goes first and the environment closes after it.
  auto env = std::make_shared<LmdbEnv>();
  // Before the data file is checked or mapped: recovery may put its meta pages back.
  auto log = redo::Log::open(path);
  if (!log) return std::unexpected(log.error());
  // A rewrite cut short by a crash left its new file unused.
  if ((*log)->alone()) std::filesystem::remove(path / compact::kTempName, ec);
  // A damage report says what the open changed: recovery may have put the meta pages back.
  const auto report = [&](StorageDriverError e) {
    return std::unexpected((*log)->restored_meta_pages() ? after_meta_pages_restored(std::move(e)) : std::move(e));
  };
  if (auto checked = check_store_file(path); !checked) return report(checked.error());
  // The walk of every page is what the open costs in proportion to the store, and what it guards
  // against is a data file that is not as this store's writes left it: a crash's or power cut's
  // leftovers, or bytes changed behind the store's back. A store another process has open was
  // found whole by the first of them, and only this store's commits changed it since (a process
  // that crashes does not write the file; a power cut ends them all). A store opened alone after a
  // clean close whose own walk found it whole is whole while the file is as that close sealed it.
  // Any other store (after a crash, a copy, a file changed since) is walked.
  env->open_check = !(*log)->alone()                             ? OpenCheck::Beside
                    : (*log)->closed_clean() && seal::holds(path) ? OpenCheck::Sealed
                                                                  : OpenCheck::Walked;
  // A sparse data file is left as it is here: its rewrite waits for the store's clean close.
  auto used = open_checked(*env, **log, path, env_flags(**log), env->open_check == OpenCheck::Walked);
  if (!used) return report(used.error());
  if (auto admitted = (*log)->admit_others(); !admitted) return std::unexpected(admitted.error());
  env->log = std::move(*log);
  env->log->set_apply([e = env.get()] { return e->apply_locked(); });
  if (auto kept = keep_sums(*env); !kept) return std::unexpected(kept.error());
  // Reader slots left by processes that ended with a read open stay taken until cleared: clearing
  // them at every open keeps them from piling up while other processes hold the store open. A
  // cleared slot of an owner that ended stops pinning its checkpoint: no page of it is reused all
  // the same, since every writer (this one too) checkpoints before it commits on a log that is not
  // its own.
  mdb_reader_check(env->env, nullptr);
  MDB_stat st;
  mdb_env_stat(env->env, &st);
  env->bounds = std::make_unique<RecordBounds>(path / "data.mdb", st.ms_psize);
  env->compact_at_close = path;
  if (env->log->owner()) env->start_applier();
  std::unique_ptr<DiskStorageDriver> driver(new DiskStorageDriver(std::move(env)));
  // The walk read the nodes through the map: its pages go back (they stay in the page cache).
  if (driver->open_check() == OpenCheck::Walked) driver->forget_read_pages();
  return driver;
}

OpenCheck DiskStorageDriver::open_check() const { return env_->open_check; }

DiskStorageDriver::~DiskStorageDriver() = default;

DriverResult<std::unique_ptr<StorageTree>> DiskStorageDriver::open_tree(std::string_view name) {
  auto d = env_->dbi(name);
  if (!d) return std::unexpected(d.error());
  return std::unique_ptr<StorageTree>(std::make_unique<DiskTree>(env_, *d, std::string(name)));
}

DriverResult<std::unique_ptr<StorageTree>> DiskStorageDriver::open_index_tree(std::string_view name, IndexTreeOptions) {
  return open_tree(name);
}

DriverResult<std::vector<std::string>> DiskStorageDriver::list_trees() {
  ReadTxn r(*env_);
  if (int rc = r.begin()) return std::unexpected(lmdb_error(rc));
  MDB_dbi main;
  if (int rc = mdb_dbi_open(r.txn, nullptr, 0, &main)) return std::unexpected(lmdb_error(rc));
  MDB_cursor* cur;
  if (int rc = mdb_cursor_open(r.txn, main, &cur)) return std::unexpected(lmdb_error(rc));
  std::vector<std::string> out;
  MDB_val k, v;
  int rc = mdb_cursor_get(cur, &k, &v, MDB_FIRST);
  while (rc == 0) {
    if (!sums::is_sum_key(view(k))) out.emplace_back(view(k));  // the sums are the store's own, no tree
    rc = mdb_cursor_get(cur, &k, &v, MDB_NEXT);
  }
  mdb_cursor_close(cur);
  if (rc != MDB_NOTFOUND) return std::unexpected(lmdb_error(rc));
  return out;
}

DriverResult<void> DiskStorageDriver::flush() { return env_->log->checkpoint(); }

DriverResult<void> DiskStorageDriver::copy_to(const std::filesystem::path& dir) {
  // The copy fills its pages as the rewrite at close does. Other threads go on reading and writing,
  // so the trees' handles are opened first, the usual way (LMDB must not open two at once): a
  // handle opened after the copy's snapshot began would not be valid in it. A tree made between
  // the two has none; the copy then starts again from new handles.
  // The copy is of LMDB's snapshot: the deferred commits go there first.
  if (auto applied = env_->apply_now(); !applied) return applied;
  for (int attempt = 0;; ++attempt) {
    auto names = list_trees();
    if (!names) return std::unexpected(names.error());
    std::map<std::string, MDB_dbi, std::less<>> handles;
    for (const std::string& name : *names) {
      auto d = env_->existing(name);
      if (!d) return std::unexpected(d.error());
      if (*d) handles.emplace(name, **d);
    }
    ReadTxn r(*env_);
    if (int rc = r.begin()) return std::unexpected(lmdb_error(rc));
    bool missing = false;
    auto written = compact::write_dense(r.txn, dir / "data.mdb", [&](const std::string& name, MDB_dbi* out) {
      auto it = handles.find(name);
      if (it == handles.end()) {
        missing = true;
        return MDB_NOTFOUND;
      }
      *out = it->second;
      return 0;
    });
    if (written || !missing || attempt == 3) return written;
  }
}

namespace {

// Where this process mapped `file`: LMDB names the address of its map only when it is fixed, and
// maps the file once, as one range of the map's size.
std::optional<std::pair<uintptr_t, uintptr_t>> mapping_of(const std::filesystem::path& file) {
  std::error_code ec;
  const std::string want = std::filesystem::canonical(file, ec).string();
  if (ec) return std::nullopt;
  std::ifstream maps("/proc/self/maps");
  std::string line;
  std::optional<std::pair<uintptr_t, uintptr_t>> best;
  while (std::getline(maps, line)) {
    const size_t path = line.find('/');
    if (path == std::string::npos || std::string_view(line).substr(path) != want) continue;
    uintptr_t from = 0, to = 0;
    if (std::sscanf(line.c_str(), "%" SCNxPTR "-%" SCNxPTR, &from, &to) != 2 || to <= from) continue;
    if (!best || to - from > best->second - best->first) best = std::pair{from, to};
  }
  return best;
}

}  // namespace

void DiskStorageDriver::forget_read_pages() {
  const auto map = mapping_of(env_->bounds->file());
  if (!map) return;
  MDB_envinfo info;
  if (mdb_env_info(env_->env, &info) != 0) return;
  MDB_stat st;
  mdb_env_stat(env_->env, &st);
  const uintptr_t used = std::min<uintptr_t>((info.me_last_pgno + 1) * uintptr_t{st.ms_psize}, map->second - map->first);
  // Readers meanwhile fault the pages in again from the page cache.
  (void)::madvise(reinterpret_cast<void*>(map->first), used, MADV_DONTNEED);
}

uint64_t DiskStorageDriver::commit_mark() const {
  // Every commit of another process reaches LMDB itself (the owner leaves none outside it while
  // another process has the store open). The mark is the transaction a read begun now sees, which
  // LMDB publishes in its lock file once the commit's meta page is written: the meta page itself
  // (what mdb_env_info reads) names the commit a moment earlier, while reads still see the one
  // before, and a mark taken then would stand for a commit that what was read next lacks.
  MDB_txn* t;
  if (env_->begin_read(&t) != 0) {
    // A mark that matches no other: whatever was found current is looked at again.
    static std::atomic<uint64_t> unmatched{~uint64_t{0}};
    return unmatched.fetch_sub(1, std::memory_order_relaxed);
  }
  const uint64_t seen = mdb_txn_id(t);
  env_->end_read(t);
  return seen;
}

bool DiskStorageDriver::owns_file(std::string_view name) const {
  return name == "data.mdb" || name == "lock.mdb" || name == redo::kLogName || name == compact::kTempName || name == seal::kSealName ||
         name == std::string(seal::kSealName) + ".new";
}

DriverResult<void> DiskStorageDriver::drop_index(std::string_view name) {
  std::unique_lock l(env_->mu);
  StoreWrite w(*env_);
  if (auto r = w.begin(true); !r) return r;
  const std::string cname(name);
  MDB_dbi d;
  auto it = env_->dbis.find(cname);
  if (it != env_->dbis.end()) {
    d = it->second;
  } else {
    int rc = mdb_dbi_open(w.txn(), cname.c_str(), 0, &d);
    if (rc == MDB_NOTFOUND) return {};
    if (rc) return std::unexpected(lmdb_error(rc));
  }
  if (int rc = w.drop(d, cname)) return std::unexpected(lmdb_error(rc));
  if (auto r = w.commit(); !r) return r;
  env_->dbis.erase(cname);
  return {};
}

DriverResult<std::vector<std::unique_ptr<TreeIterator>>> DiskStorageDriver::iter_together(std::span<StorageTree* const> trees) {
  std::vector<const DiskTree*> disk;
  disk.reserve(trees.size());
  for (StorageTree* t : trees) {
    const auto* d = dynamic_cast<const DiskTree*>(t);
    if (!d || d->env() != env_.get()) return std::unexpected(StorageDriverError::backend("a tree walked together is not one of this store's"));
    disk.push_back(d);
  }
  return DiskTree::walk_together(disk);
}

DriverResult<std::unique_ptr<WriteTransaction>> DiskStorageDriver::begin_write(const std::vector<std::string>& trees) {
  std::vector<MDB_dbi> dbis;
  dbis.reserve(trees.size());
  for (const auto& n : trees) {
    auto d = env_->dbi(n);
    if (!d) return std::unexpected(d.error());
    dbis.push_back(*d);
  }
  auto txn = std::make_unique<DiskWriteTxn>(env_, std::move(dbis), trees);
  if (auto r = txn->begin(); !r) return std::unexpected(r.error());
  return std::unique_ptr<WriteTransaction>(std::move(txn));
}

}  // namespace zazazizid::storage::persistent
