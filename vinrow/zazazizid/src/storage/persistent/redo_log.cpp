#include "redo_log.hpp"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fmt/core.h>
#include <optional>
#include <random>
#include <set>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>
#include <zlib.h>

#include "record_sums.hpp"
#include "store_check.hpp"

namespace zazazizid::storage::persistent::redo {

namespace {

// The file: two header slots (magic, generation, salt, checkpoint's transaction, 8 bytes kept
// zero, page size, flags, checksum, then the two meta pages), each written whole by one checkpoint (the valid one of the later
// generation counts), then the records from a fixed offset. The file is reused in place and grown
// in large zero-filled steps, so that the flush of a record writes data only, never a new size.
constexpr uint64_t kMaxPageSize = 65536;
constexpr uint64_t kSlotSize = 4096 + 2 * kMaxPageSize;
constexpr uint64_t kRecordsAt = 2 * kSlotSize;
// A step is one more flush, the first time the log reaches that length: a checkpoint's stretch of
// commits seldom logs more than a few hundred KiB, and every step ahead of that is the store's size.
constexpr uint64_t kGrowStep = uint64_t{512} << 10;
// Records past this many bytes are folded into the data file by a checkpoint.
constexpr uint64_t kCheckpointAfter = uint64_t{4} << 20;
// The pin keeps every page freed since the checkpoint from being used again, so each commit takes
// pages LMDB freed before the checkpoint, then new ones at the end of the data file. A checkpoint
// every so many commits hands the pages freed meanwhile back, so the next stretch of commits finds
// about as many as it takes: the file stays within a few MiB of its live size (with checkpoints
// only when the log filled, a few thousand single inserts grew a 6 MiB store to 170 MiB). A
// bound on the growth covers a few large transactions.
constexpr uint64_t kCommitsBeforeCheckpoint = 256;
constexpr uint64_t kGrowthBeforeCheckpoint = uint64_t{8} << 20;
// The pages freed since the checkpoint are the file's slack: the next stretch reuses them, and a
// stretch that frees more grows the file by that much. Commits that each rewrite many leaves (a
// batch of edges between scattered nodes: some 40 pages each) would hold 256 commits' worth, four
// times the live size of a small graph, so a checkpoint also comes once they pass this. (Single
// inserts free some 13 pages each and reach it after about 150 commits: a lower bound would sync
// the data file more often than the slack is worth.)
constexpr uint64_t kPinnedBeforeCheckpoint = uint64_t{8} << 20;
// Counting them walks the free tree's records since the pin (up to 256): done every 8 commits, not
// at each, it lets the bound be passed by at most 7 commits' pages (about 1 MiB at 40 a commit).
constexpr uint64_t kCommitsBetweenPinnedCounts = 8;
constexpr uint64_t kHeaderMagic = 0x31474f4c4f444552;  // "REDOLOG1"
// In place of the first header, in a log made with its store: no commit was ever made.
constexpr uint64_t kFreshMagic = 0x48534552464f4452;  // "RDOFRESH"
constexpr uint32_t kRecordMagic = 0x4f444552;          // "REDO"
constexpr size_t kHeaderFixed = 56, kRecordFixed = 56;
constexpr uint32_t kClean = 1;
constexpr uint32_t kCommitKind = 1, kAbortKind = 2;

// Bytes of the log locked by each process (open file description locks: per open, not per
// process, and never dropped by another close in the process).
constexpr off_t kCommitByte = 0, kOwnerByte = 1, kOpenByte = 2;
// Held by an owner while commits of its wait outside LMDB; a process opening the store waits for it.
constexpr off_t kDeferByte = 3;
// Each open of the store holds one of these bytes with a write lock for as long as it is open. A
// read lock needs no more than read access to the file, so what another process of the user's
// reading the files can hold (a read lock on any byte) never counts as an open of the store: only
// these write locks do.
constexpr off_t kPresenceAt = 4096, kPresenceSlots = 4096;
// Held with a write lock by an owner of this build for as long as it owns the log. Builds before
// the presence bytes hold neither it nor a presence byte: the owner's byte held without this one,
// or the open byte held by an open that may write the log and holds no presence byte, is a process
// of such a build. Its copies of the graphs follow no commit of this build (it keeps none of their
// stamps), and this build's follow none of its own.
constexpr off_t kOwnerOfThisBuildByte = 5;
// How long an open waits for a presence byte while locks of other processes cover all of them.
constexpr std::chrono::milliseconds kPresenceWait{2000};

bool lock_byte(int fd, short type, off_t byte, bool wait) {
  struct flock fl{};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = byte;
  fl.l_len = 1;
  for (;;) {
    if (::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl) == 0) return true;
    if (errno != EINTR) return false;
  }
}

std::chrono::milliseconds& lock_wait_bound() {
  static std::chrono::milliseconds bound{30000};
  return bound;
}

// Takes the lock, waiting at most the bound: 0, EAGAIN when another holds it still, or the error.
int wait_lock(int fd, short type, off_t byte) {
  const auto until = std::chrono::steady_clock::now() + lock_wait_bound();
  auto pause = std::chrono::microseconds(50);
  for (;;) {
    if (lock_byte(fd, type, byte, false)) return 0;
    if (errno != EAGAIN && errno != EACCES) return errno;
    if (std::chrono::steady_clock::now() >= until) return EAGAIN;
    std::this_thread::sleep_for(pause);
    pause = std::min<std::chrono::microseconds>(pause * 2, std::chrono::milliseconds(5));
  }
}

// Whether another open of the file holds a lock on [at, at + len) that a lock of `type` would
// meet: a read lock meets only write locks.
bool held_elsewhere(int fd, short type, off_t at, off_t len = 1) {
  struct flock fl{};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = at;
  fl.l_len = len;
  if (::fcntl(fd, F_OFD_GETLK, &fl) != 0) return true;
  return fl.l_type != F_UNLCK;
}

// An open of the file by some process, as its descriptor's entry in /proc tells it: whether the
// open may write the file, and the ranges of the file that the open holds locked (an open file
// description's locks are listed under each descriptor that refers to it).
struct FileOpen {
  pid_t pid = 0;
  int fd = -1;
  bool writes = false;
  struct Range {
    long long from = 0, to = 0;  // to < 0: to the end of the file
    bool write = false;
  };
  std::vector<Range> locks;
  bool holds(off_t byte, bool write_only) const {
    return std::any_of(locks.begin(), locks.end(),
                       [&](const Range& r) { return (!write_only || r.write) && r.from <= byte && (r.to < 0 || byte <= r.to); });
  }
  bool holds_presence() const {
    return std::any_of(locks.begin(), locks.end(),
                       [](const Range& r) { return r.write && r.from < kPresenceAt + kPresenceSlots && (r.to < 0 || r.to >= kPresenceAt); });
  }
};

// Every open of the file open as `fd` among the processes whose descriptors this one may read.
std::vector<FileOpen> opens_of(int fd) {
  std::vector<FileOpen> out;
  struct stat self;
  if (::fstat(fd, &self) != 0) return out;
  std::error_code ec;
  for (const auto& proc : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string pid = proc.path().filename().string();
    if (pid.empty() || !std::all_of(pid.begin(), pid.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
    std::error_code fd_ec;
    for (const auto& entry : std::filesystem::directory_iterator(proc.path() / "fd", fd_ec)) {
      struct stat st;
      if (::stat(entry.path().c_str(), &st) != 0 || st.st_ino != self.st_ino || st.st_dev != self.st_dev) continue;
      FileOpen open;
      open.pid = static_cast<pid_t>(std::atoll(pid.c_str()));
      open.fd = std::atoi(entry.path().filename().c_str());
      std::ifstream info(proc.path() / "fdinfo" / entry.path().filename());
      std::string line;
      while (std::getline(info, line)) {
        // "flags:\t02100002", in octal.
        if (line.starts_with("flags:")) open.writes = (std::strtol(line.c_str() + 6, nullptr, 8) & O_ACCMODE) != O_RDONLY;
        // "lock:\t1: OFDLCK  ADVISORY  WRITE -1 fe:00:1234 0 0", the last two the range's ends.
        if (!line.starts_with("lock:") || line.find("OFDLCK") == std::string::npos) continue;
        const size_t last = line.find_last_of(' ');
        const size_t before = last == std::string::npos ? std::string::npos : line.find_last_of(' ', last - 1);
        if (before == std::string::npos) continue;
        const std::string from = line.substr(before + 1, last - before - 1), to = line.substr(last + 1);
        open.locks.push_back({std::atoll(from.c_str()), to == "EOF" ? -1 : std::atoll(to.c_str()), line.find("WRITE") != std::string::npos});
      }
      out.push_back(std::move(open));
    }
  }
  return out;
}

// The process holding a lock on `byte` of the file open as `fd` that a lock of `type` meets. The
// kernel names the process of a classic lock; an open file description's lock belongs to no
// process, so those holding one are found among the processes that have the file open, whose
// descriptors list their locks.
std::optional<pid_t> holder_of(int fd, short type, off_t byte) {
  struct flock fl{};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = byte;
  fl.l_len = 1;
  if (::fcntl(fd, F_OFD_GETLK, &fl) != 0 || fl.l_type == F_UNLCK) return std::nullopt;
  if (fl.l_pid > 0) return fl.l_pid;
  for (const FileOpen& open : opens_of(fd))
    if ((open.pid != ::getpid() || open.fd != fd) && open.holds(byte, type == F_RDLCK)) return open.pid;
  return std::nullopt;
}

template <class T>
T get(std::string_view b, size_t at) {
  T v;
  std::memcpy(&v, b.data() + at, sizeof v);
  return v;
}
template <class T>
void set(std::string& b, size_t at, T v) {
  std::memcpy(b.data() + at, &v, sizeof v);
}

uint32_t crc_of(std::string_view fixed_before_crc, std::string_view rest) {
  uLong c = crc32_z(0, reinterpret_cast<const Bytef*>(fixed_before_crc.data()), fixed_before_crc.size());
  return static_cast<uint32_t>(crc32_z(c, reinterpret_cast<const Bytef*>(rest.data()), rest.size()));
}

// Writes `a` then `b` at `offset`, in one call when the kernel takes them whole: a record's head
// and its changes go out without being joined in a copy first.
int pwrite_all(int fd, std::string_view a, uint64_t offset, std::string_view b = {}) {
  iovec parts[2] = {{const_cast<char*>(a.data()), a.size()}, {const_cast<char*>(b.data()), b.size()}};
  int first = 0;
  while (first < 2) {
    if (parts[first].iov_len == 0) {
      ++first;
      continue;
    }
    const ssize_t r = ::pwritev(fd, parts + first, 2 - first, static_cast<off_t>(offset));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return errno;
    if (r == 0) return EIO;
    offset += static_cast<uint64_t>(r);
    // What was written comes off the front of the parts.
    for (size_t n = static_cast<size_t>(r); n > 0 && first < 2;) {
      const size_t take = std::min(n, parts[first].iov_len);
      parts[first].iov_base = static_cast<char*>(parts[first].iov_base) + take;
      parts[first].iov_len -= take;
      n -= take;
      if (parts[first].iov_len == 0) ++first;
    }
  }
  return 0;
}

int sync_data(int fd) {
  for (;;) {
    if (::fdatasync(fd) == 0) return 0;
    if (errno != EINTR) return errno;
  }
}

uint64_t random_salt() {
  std::random_device rd;
  return (uint64_t{rd()} << 32) ^ rd();
}

struct RecordHead {
  uint32_t kind = 0;
  uint64_t generation = 0, salt = 0, seq = 0, txn = 0, length = 0;
};

// The record at `offset` when it is whole (its mark and checksum hold), whatever its generation.
std::optional<std::pair<RecordHead, std::string>> record_at(int fd, uint64_t offset, uint64_t file_size) {
  if (offset + kRecordFixed > file_size) return std::nullopt;
  const std::string fixed = read_at(fd, offset, kRecordFixed);
  if (fixed.size() < kRecordFixed || get<uint32_t>(fixed, 0) != kRecordMagic) return std::nullopt;
  RecordHead h{get<uint32_t>(fixed, 4), get<uint64_t>(fixed, 8), get<uint64_t>(fixed, 16), get<uint64_t>(fixed, 24),
               get<uint64_t>(fixed, 32), get<uint64_t>(fixed, 40)};
  if (h.length > file_size - offset - kRecordFixed) return std::nullopt;
  std::string changes = read_at(fd, offset + kRecordFixed, h.length);
  if (changes.size() != h.length) return std::nullopt;
  if (crc_of(std::string_view(fixed).substr(0, 48), changes) != get<uint32_t>(fixed, 48)) return std::nullopt;
  return std::pair{h, std::move(changes)};
}

struct SlotHeader {
  uint64_t generation = 0, salt = 0, txn = 0;
  uint32_t page_size = 0;
  bool clean = false;
  std::string metas;  // the data file's pages 0 and 1, raw
};

std::optional<SlotHeader> slot_at(int fd, int slot) {
  const std::string fixed = read_at(fd, slot * kSlotSize, kHeaderFixed);
  if (fixed.size() < kHeaderFixed || get<uint64_t>(fixed, 0) != kHeaderMagic) return std::nullopt;
  SlotHeader h{get<uint64_t>(fixed, 8), get<uint64_t>(fixed, 16), get<uint64_t>(fixed, 24), get<uint32_t>(fixed, 40),
               (get<uint32_t>(fixed, 44) & kClean) != 0, {}};
  if (h.page_size < 512 || h.page_size > kMaxPageSize) return std::nullopt;
  h.metas = read_at(fd, slot * kSlotSize + kHeaderFixed, 2 * size_t{h.page_size});
  if (h.metas.size() != 2 * size_t{h.page_size}) return std::nullopt;
  if (crc_of(std::string_view(fixed).substr(0, 48), h.metas) != get<uint32_t>(fixed, 48)) return std::nullopt;
  return h;
}

uint64_t generation_field(int fd, int slot) {
  const std::string b = read_at(fd, slot * kSlotSize + 8, 8);
  return b.size() == 8 ? get<uint64_t>(b, 0) : 0;
}

// The log's current header: the valid slot of the later generation. `later_cut` says the other
// slot claims a later generation but does not hold together: a checkpoint cut short while writing
// it, after it had synced the data file.
struct Current {
  std::optional<SlotHeader> header;
  int slot = 0;
  bool later_cut = false;
};

Current current_header(int fd) {
  std::optional<SlotHeader> s[2] = {slot_at(fd, 0), slot_at(fd, 1)};
  Current c;
  for (int i : {0, 1}) {
    if (s[i] && (!c.header || s[i]->generation > c.header->generation)) {
      c.header = s[i];
      c.slot = i;
    }
  }
  if (c.header && !s[1 - c.slot]) c.later_cut = generation_field(fd, 1 - c.slot) > c.header->generation;
  return c;
}

std::vector<Record> records_after(int fd, const SlotHeader& h, uint64_t file_size) {
  std::vector<Record> out;
  uint64_t at = kRecordsAt;
  for (uint64_t seq = 1;; ++seq) {
    auto r = record_at(fd, at, file_size);
    if (!r || r->first.generation != h.generation || r->first.salt != h.salt || r->first.seq != seq) break;
    at += kRecordFixed + r->first.length;
    out.push_back(Record{r->first.txn, r->first.kind == kAbortKind, std::move(r->second), at});
  }
  return out;
}

uint64_t file_size_of(int fd) {
  struct stat st;
  return ::fstat(fd, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

void put_text(std::string& b, std::string_view s) {
  const auto n = static_cast<uint32_t>(s.size());
  b.append(reinterpret_cast<const char*>(&n), sizeof n);
  b.append(s);
}

// Reads one length-prefixed text of a record's changes.
bool take_text(std::string_view& in, std::string_view& out) {
  if (in.size() < 4) return false;
  const auto n = get<uint32_t>(in, 0);
  if (in.size() - 4 < n) return false;
  out = in.substr(4, n);
  in.remove_prefix(4 + size_t{n});
  return true;
}

// Applies one record's changes in `txn`: 0, an LMDB error, or -1 for changes that do not parse.
int apply_changes(MDB_txn* txn, std::string_view in, std::set<std::string>& touched) {
  while (!in.empty()) {
    const auto op = static_cast<Op>(in[0]);
    in.remove_prefix(1);
    std::string_view tree, key, value;
    if (!take_text(in, tree)) return -1;
    if ((op == Op::Put || op == Op::Remove) && !take_text(in, key)) return -1;
    if (op == Op::Put && !take_text(in, value)) return -1;
    const std::string name(tree);
    touched.insert(name);
    MDB_dbi dbi;
    const bool makes = op == Op::Put || op == Op::Create;
    int rc = mdb_dbi_open(txn, name.c_str(), makes ? MDB_CREATE : 0, &dbi);
    if (rc == MDB_NOTFOUND && !makes) continue;
    if (rc) return rc;
    MDB_val k = val(key), v = val(value);
    switch (op) {
      case Op::Put: rc = mdb_put(txn, dbi, &k, &v, 0); break;
      case Op::Remove: rc = mdb_del(txn, dbi, &k, nullptr); break;
      case Op::Clear: rc = mdb_drop(txn, dbi, 0); break;
      case Op::Drop: rc = mdb_drop(txn, dbi, 1); break;
      case Op::Create: break;
      default: return -1;
    }
    if (rc && rc != MDB_NOTFOUND) return rc;
  }
  return 0;
}

// The record sums of the trees in `touched` and of the trees' names made anew in `txn`, each
// naming it: what a replay changed, summed from the records as they now are.
int resum(MDB_txn* txn, MDB_dbi main, const std::set<std::string>& touched) {
  const uint64_t id = mdb_txn_id(txn);
  for (const std::string& name : touched) {
    const std::string key = sums::key_of(name);
    MDB_val k{key.size(), const_cast<char*>(key.data())};
    MDB_dbi dbi;
    const int found = mdb_dbi_open(txn, name.c_str(), 0, &dbi);
    if (found == MDB_NOTFOUND) {
      const int rc = mdb_del(txn, main, &k, nullptr);
      if (rc && rc != MDB_NOTFOUND) return rc;
      continue;
    }
    if (found) return found;
    int rc = 0;
    const auto sum = sums::of_tree(txn, dbi, rc);
    if (!sum) return rc ? rc : MDB_CORRUPTED;
    std::string kept = sums::encode_kept(*sum, id);
    MDB_val v{kept.size(), kept.data()};
    if ((rc = mdb_put(txn, main, &k, &v, 0))) return rc;
  }
  uint64_t named = 0;
  MDB_cursor* cur;
  if (int rc = mdb_cursor_open(txn, main, &cur)) return rc;
  MDB_val k, v;
  int rc = mdb_cursor_get(cur, &k, &v, MDB_FIRST);
  for (; rc == 0; rc = mdb_cursor_get(cur, &k, &v, MDB_NEXT)) {
    const std::string_view name(static_cast<const char*>(k.mv_data), k.mv_size);
    if (!sums::is_sum_key(name)) named += sums::of_record(name, {});
  }
  mdb_cursor_close(cur);
  if (rc != MDB_NOTFOUND) return rc;
  const std::string key(sums::kNames), kept = sums::encode_kept(named, id);
  MDB_val nk{key.size(), const_cast<char*>(key.data())}, nv{kept.size(), const_cast<char*>(kept.data())};
  return mdb_put(txn, main, &nk, &nv, 0);
}

}  // namespace

void add_op(std::string& changes, Op op, std::string_view tree, std::string_view key, std::string_view value) {
  changes.push_back(static_cast<char>(op));
  put_text(changes, tree);
  if (op == Op::Put || op == Op::Remove) put_text(changes, key);
  if (op == Op::Put) put_text(changes, value);
}

namespace {
std::function<void(DeferStep)>& defer_step_hook() {
  static std::function<void(DeferStep)> hook;
  return hook;
}
}  // namespace

void set_defer_step_hook(std::function<void(DeferStep)> hook) { defer_step_hook() = std::move(hook); }

void reached(DeferStep step) {
  if (defer_step_hook()) defer_step_hook()(step);
}

std::vector<Record> read_records(const std::filesystem::path& dir) {
  base::UniqueFd fd{::open((dir / kLogName).c_str(), O_RDONLY | O_CLOEXEC)};
  if (fd.get() < 0) return {};
  Current c = current_header(fd.get());
  if (!c.header) return {};
  return records_after(fd.get(), *c.header, file_size_of(fd.get()));
}

StorageDriverError Log::failure(std::string_view what, int err) const {
  return StorageDriverError::backend(
      fmt::format("The graph store's redo log {} could not be {}: {}", (dir_ / kLogName).string(), what, base::os_error_text(err)));
}

void set_lock_wait(std::chrono::milliseconds bound) { lock_wait_bound() = bound; }

namespace {
bool& earlier_build_stand_in() {
  static bool earlier = false;
  return earlier;
}
}  // namespace

void open_as_earlier_build(bool earlier) { earlier_build_stand_in() = earlier; }

namespace {
// "process N (its command)", as the kernel names it; "another process" when it is not found.
std::string process_named(std::optional<pid_t> pid) {
  if (!pid || *pid <= 0) return "another process";
  std::ifstream comm(fmt::format("/proc/{}/comm", *pid));
  std::string name;
  return std::getline(comm, name) && !name.empty() ? fmt::format("process {} ({})", *pid, name) : fmt::format("process {}", *pid);
}
}  // namespace

StorageDriverError Log::held(short type, off_t byte) const {
  return StorageDriverError::backend(
      fmt::format("The graph store {} is held by {}; close it or wait", dir_.string(), process_named(holder_of(fd_.get(), type, byte))));
}

StorageDriverError Log::presence_held() const {
  const off_t first = kPresenceAt + static_cast<off_t>(::getpid()) % kPresenceSlots;
  return StorageDriverError::backend(fmt::format(
      "The graph store {} cannot be opened while {} holds a lock on its redo log {} over the bytes each open of the store locks; end "
      "that process, or have it let go of the file, then try again",
      dir_.string(), process_named(holder_of(fd_.get(), F_WRLCK, first)), (dir_ / kLogName).string()));
}

StorageDriverError Log::lock_failure(short type, off_t byte, int err) const {
  return err == EAGAIN ? held(type, byte) : failure("locked", err);
}

bool Log::take_presence() {
  if (earlier_build_stand_in()) return true;
  const off_t first = static_cast<off_t>(::getpid()) % kPresenceSlots;
  for (off_t i = 0; i < kPresenceSlots; ++i) {
    const off_t byte = kPresenceAt + (first + i) % kPresenceSlots;
    if (lock_byte(fd_.get(), F_WRLCK, byte, false)) return true;
  }
  return false;
}

bool Log::others_open() const { return held_elsewhere(fd_.get(), F_RDLCK, kPresenceAt, kPresenceSlots); }

bool Log::owner_alive() const { return held_elsewhere(fd_.get(), F_RDLCK, kOwnerByte); }

std::optional<pid_t> Log::earlier_build_open() const {
  if (earlier_build_stand_in()) return std::nullopt;
  // What another open holds on the open byte, or as owner, with no presence byte: a reader of the
  // files holds read locks only, and only on a file it may not write.
  for (const FileOpen& open : opens_of(fd_.get())) {
    if ((open.pid == ::getpid() && open.fd == fd_.get()) || !open.writes || open.holds_presence()) continue;
    if (open.holds(kOpenByte, false) || open.holds(kOwnerByte, true)) return open.pid;
  }
  return std::nullopt;
}

std::optional<pid_t> Log::earlier_build_owner() const {
  if (earlier_build_stand_in()) return std::nullopt;
  if (!owner_alive() || held_elsewhere(fd_.get(), F_RDLCK, kOwnerOfThisBuildByte)) return std::nullopt;
  return holder_of(fd_.get(), F_RDLCK, kOwnerByte).value_or(-1);
}

StorageDriverError Log::not_this_build(pid_t pid) const {
  // An earlier build holds these locks so, but so may any process that can write the log: what it
  // is cannot be told, only that it keeps none of this build's marks.
  return StorageDriverError::backend(fmt::format(
      "The graph store {} is held by {}, a process that is not this build of the program and cannot share the store with it; close "
      "that process, then try again",
      dir_.string(), process_named(pid)));
}

bool Log::take_owner() {
  if (!lock_byte(fd_.get(), F_WRLCK, kOwnerByte, false)) return false;
  if (!earlier_build_stand_in()) lock_byte(fd_.get(), F_WRLCK, kOwnerOfThisBuildByte, false);
  return true;
}

DriverResult<void> Log::lock_commit() {
  if (int err = wait_lock(fd_.get(), F_WRLCK, kCommitByte)) return std::unexpected(lock_failure(F_WRLCK, kCommitByte, err));
  return {};
}

void Log::unlock_commit() {
  if (!keep_commit_) lock_byte(fd_.get(), F_UNLCK, kCommitByte, false);
}

DriverResult<std::unique_ptr<Log>> Log::open(const std::filesystem::path& dir) {
  std::unique_ptr<Log> log(new Log(dir));
  const std::filesystem::path file = dir / kLogName;
  // A log made here is named in its folder durably before anything relies on it; another process
  // may make it meanwhile.
  bool made = false;
  log->fd_.reset(::open(file.c_str(), O_RDWR | O_CLOEXEC));
  if (log->fd_.get() < 0 && errno == ENOENT) {
    log->fd_.reset(::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    made = log->fd_.get() >= 0;
    if (!made && errno == EEXIST) log->fd_.reset(::open(file.c_str(), O_RDWR | O_CLOEXEC));
  }
  const int fd = log->fd_.get();
  if (fd < 0) return std::unexpected(log->failure("opened", errno));
  if (made)
    if (auto synced = base::sync_directory(dir); !synced)
      return std::unexpected(StorageDriverError::backend(
          fmt::format("The graph store's redo log {} could not be made durable in its folder: {}", file.string(), synced.error().message)));
  if (!log->take_presence()) {
    // Every presence byte is locked: by a process that reads the log and holds a read lock on the
    // whole of it, say, which no open of the store takes. Such a lock goes soon or stays for good:
    // it is waited for a short while.
    const auto until = std::chrono::steady_clock::now() + std::min(lock_wait_bound(), kPresenceWait);
    while (!log->take_presence()) {
      if (std::chrono::steady_clock::now() >= until) return std::unexpected(log->presence_held());
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  // Alone: no other process has the store open, so nothing of it lives in any page cache but what
  // reached the disk. Otherwise wait for whoever is recovering it.
  log->alone_ = lock_byte(fd, F_WRLCK, kOpenByte, false);
  // The stand-in of an earlier build opens as such a build did: alone only by the open byte.
  if (!log->alone_ && !log->others_open() && !earlier_build_stand_in()) {
    // The open byte is held by a process without a presence byte: a process of an earlier build
    // that has the store open, which this one must neither recover nor write beside, or a reader
    // of the files.
    if (auto pid = log->earlier_build_open()) return std::unexpected(log->not_this_build(*pid));
    // A reader cannot keep other openers out meanwhile, so the commit lock does, until the open
    // admits them.
    if (int err = wait_lock(fd, F_WRLCK, kCommitByte)) return std::unexpected(log->lock_failure(F_WRLCK, kCommitByte, err));
    log->alone_ = !log->others_open();
    if (log->alone_) log->keep_commit_ = true;
    else lock_byte(fd, F_UNLCK, kCommitByte, false);
  }
  if (!log->alone_) {
    if (int err = wait_lock(fd, F_RDLCK, kOpenByte)) return std::unexpected(log->lock_failure(F_RDLCK, kOpenByte, err));
    // The owner's commits that wait outside LMDB are written to it first: the owner writes them
    // once it sees this process (which it does from now on) and waits no commit again meanwhile.
    if (int err = wait_lock(fd, F_RDLCK, kDeferByte)) return std::unexpected(log->lock_failure(F_RDLCK, kDeferByte, err));
    lock_byte(fd, F_UNLCK, kDeferByte, false);
    if (earlier_build_stand_in()) {
      log->owner_ = log->take_owner();
      return log;
    }
    // Or it ended meanwhile (or before), its waiting commits only in its records: under the
    // commit lock, no other process's commit can write a header over them before they are in
    // LMDB.
    if (int err = wait_lock(fd, F_WRLCK, kCommitByte)) return std::unexpected(log->lock_failure(F_WRLCK, kCommitByte, err));
    if (auto pid = log->earlier_build_owner()) {
      lock_byte(fd, F_UNLCK, kCommitByte, false);
      return std::unexpected(log->not_this_build(*pid));
    }
    if (!log->owner_alive()) {
      // Alone now: recovered as any open alone.
      if (lock_byte(fd, F_WRLCK, kOpenByte, false)) {
        log->alone_ = true;
      } else if (!log->others_open()) {
        log->alone_ = true;
        log->keep_commit_ = true;
      } else {
        // Others have it open, each with LMDB as the page cache holds it: its records go into LMDB
        // once it is open, as they stand. Whoever owns the log next starts from a log without them.
        Current c = current_header(fd);
        log->orphans_ = c.header && !records_after(fd, *c.header, file_size_of(fd)).empty();
        if (!log->orphans_) log->owner_ = log->take_owner();
      }
    }
    if (!log->alone_) {
      lock_byte(fd, F_UNLCK, kCommitByte, false);
      return log;
    }
    if (!log->keep_commit_) lock_byte(fd, F_UNLCK, kCommitByte, false);
  }
  log->owner_ = log->take_owner();
  if (made) {
    // A store being made (alone: no other open can have checkpointed into the new log yet): until
    // its first checkpoint its data file holds no commit, and LMDB writes its first pages without
    // a flush, so a power cut can leave it empty, short or torn. The mark says it never held
    // anything (a data file already there, of a store without a log, is another matter).
    std::error_code ec;
    const auto data_size = std::filesystem::file_size(dir / "data.mdb", ec);
    if ((ec || data_size == 0) && file_size_of(fd) == 0) {
      std::string mark(8, '\0');
      set<uint64_t>(mark, 0, kFreshMagic);
      if (int err = pwrite_all(fd, mark, 0)) return std::unexpected(log->failure("written", err));
      if (int err = sync_data(fd)) return std::unexpected(log->failure("synced", err));
    }
  }

  const uint64_t size = file_size_of(fd);
  Current c = current_header(fd);
  auto first = record_at(fd, kRecordsAt, size);
  // Records of a generation no valid header describes: the header they follow is damaged.
  if (first && (!c.header || first->first.generation > c.header->generation))
    return std::unexpected(store_damaged(file, "its header is damaged and records follow it"));
  if (!c.header && !first && read_at(fd, 0, 8) == std::string_view(reinterpret_cast<const char*>(&kFreshMagic), 8)) {
    // Made and never checkpointed, so never committed to: whatever a power cut left of the data
    // file is nothing, and LMDB makes it anew.
    for (const char* name : {"data.mdb", "lock.mdb"})
      if (::unlink((dir / name).c_str()) != 0 && errno != ENOENT) return std::unexpected(log->failure("recovered (data file)", errno));
    return log;
  }
  // Nothing to recover (an empty log, a clean header, or, at the end, a header with no record after
  // it whose meta pages the data file holds): the data file is as the last process left it.
  log->closed_clean_ = !made && (c.header ? c.header->clean && !c.later_cut : size == 0);
  if (!c.header || c.later_cut) return log;  // no log yet, or the data file synced as it is
  if (c.header->clean) return log;
  const uint32_t ps = c.header->page_size;
  const std::string_view metas(c.header->metas);
  const auto saved0 = meta_facts(metas.substr(0, ps)), saved1 = meta_facts(metas.substr(ps));
  if (!saved0 || !saved1) return std::unexpected(store_damaged(file, "its copy of the meta pages is damaged"));
  base::UniqueFd data_fd{::open((dir / "data.mdb").c_str(), O_RDWR | O_CLOEXEC)};
  if (data_fd.get() < 0) {
    if (errno == ENOENT) return std::unexpected(store_damaged(file, "its data file is missing"));
    return std::unexpected(log->failure("recovered (data file)", errno));
  }
  // Whatever a crash left, the data file holds the checkpoint's pages and meta pages of its
  // transaction or later ones. A shorter file, or one whose meta pages are all older, was cut or
  // put in its place (a copy): these meta pages would break it.
  const std::filesystem::path data_file = dir / "data.mdb";
  const std::string now = read_at(data_fd.get(), 0, metas.size());
  const auto now0 = meta_facts(std::string_view(now).substr(0, std::min<size_t>(ps, now.size()))),
             now1 = now.size() > ps ? meta_facts(std::string_view(now).substr(ps)) : std::nullopt;
  const uint64_t needed = (std::max(saved0->last_page, saved1->last_page) + 1) * ps, size_now = file_size_of(data_fd.get());
  if (size_now < needed)
    return std::unexpected(
        store_damaged(data_file, fmt::format("{} bytes, but the redo log's last checkpoint needs {}", size_now, needed)));
  if ((now0 || now1) && std::max(now0.value_or(MetaFacts{}).txn, now1.value_or(MetaFacts{}).txn) < c.header->txn)
    return std::unexpected(store_damaged(data_file, "its meta pages are older than the redo log's last checkpoint"));
  log->pending_ = records_after(fd, *c.header, size);
  // The checkpoint's own tree is whole on disk (it was pinned); the meta pages may name later
  // pages that never reached it.
  if (now != metas) {
    if (int err = pwrite_all(data_fd.get(), metas, 0)) return std::unexpected(log->failure("recovered (data file)", err));
    if (int err = sync_data(data_fd.get())) return std::unexpected(log->failure("recovered (data file)", err));
    log->restored_meta_pages_ = true;
  }
  log->closed_clean_ = log->pending_.empty() && !log->restored_meta_pages_;
  return log;
}

Log::~Log() {
  if (pin_) mdb_txn_abort(pin_);
  if (probe_) mdb_txn_abort(probe_);
}

DriverResult<void> Log::replay(MDB_env* env, bool keep_sums) {
  // A record is undone by a later one of the same transaction number: its commit failed (an abort
  // record follows) or its process ended before committing, and the next transaction took the
  // number again.
  std::vector<const Record*> kept;
  for (const Record& r : pending_) {
    while (!kept.empty() && kept.back()->txn >= r.txn) kept.pop_back();
    kept.push_back(&r);
  }
  MDB_txn* txn;
  if (int rc = mdb_txn_begin(env, nullptr, 0, &txn)) return std::unexpected(lmdb_error(rc));
  // Whether the record sums are current (their newest is the last commit's): other processes
  // keep them as they commit, from what they read, so they stay current here too.
  MDB_dbi main = 0;
  bool summed = false;
  if (keep_sums && mdb_dbi_open(txn, nullptr, 0, &main) == 0) {
    int rc = 0;
    const auto as_of = sums::kept_as_of(txn, main, rc);
    summed = as_of && *as_of != 0 && *as_of + 1 == mdb_txn_id(txn);
  }
  std::set<std::string> touched;
  for (const Record* r : kept) {
    if (r->abort) continue;
    if (int rc = apply_changes(txn, r->changes, touched)) {
      mdb_txn_abort(txn);
      if (rc < 0) return std::unexpected(store_damaged(dir_ / kLogName, fmt::format("the record of transaction {} does not parse", r->txn)));
      return std::unexpected(StorageDriverError::backend(fmt::format("replaying the graph store's redo log: {}", mdb_strerror(rc))));
    }
  }
  if (summed)
    if (int rc = resum(txn, main, touched)) {
      mdb_txn_abort(txn);
      return std::unexpected(lmdb_error(rc));
    }
  if (int rc = mdb_txn_commit(txn)) return std::unexpected(lmdb_error(rc));
  pending_.clear();
  return {};
}

DriverResult<void> Log::start(MDB_env* env) {
  env_ = env;
  MDB_stat st;
  mdb_env_stat(env, &st);
  page_size_ = st.ms_psize;
  if (page_size_ > kMaxPageSize) return std::unexpected(StorageDriverError::backend("page size too large for the redo log"));
  data_fd_.reset(::open((dir_ / "data.mdb").c_str(), O_RDONLY | O_CLOEXEC));
  if (data_fd_.get() < 0) return std::unexpected(failure("started (data file)", errno));
  const bool replayed = !pending_.empty();
  if (replayed)
    if (auto r = replay(env, false); !r) return r;
  size_ = file_size_of(fd_.get());
  if (orphans_) {
    std::lock_guard l(mu_);
    if (auto r = lock_commit(); !r) return r;
    auto r = take_orphans_locked();
    unlock_commit();
    if (!r) return r;
  }
  // The owner's first checkpoint waits for its first commit (an open that only reads writes
  // nothing), unless records were just replayed: then they are folded in now (by whoever
  // replayed them: a reader of the file may hold the owner's byte).
  need_checkpoint_ = owner_;
  if (replayed) {
    std::lock_guard l(mu_);
    if (auto r = lock_commit(); !r) return r;
    auto r = checkpoint_locked(false, true);
    unlock_commit();
    if (!r) return r;
  }
  return {};
}

DriverResult<void> Log::take_orphans_locked() {
  if (owner_ || owner_alive()) return {};
  Current c = current_header(fd_.get());
  if (!c.header) return {};
  pending_ = records_after(fd_.get(), *c.header, file_size_of(fd_.get()));
  orphans_ = false;
  if (pending_.empty()) return {};
  // LMDB holds the commits of some first part of them (a killed process's pages stay in the
  // page cache): each record puts back, removes or clears whole keys, so that playing them all
  // again over it ends where playing them over the checkpoint does.
  if (auto r = replay(env_, true); !r) {
    pending_.clear();
    return r;
  }
  return checkpoint_locked(false, true);
}

DriverResult<void> Log::admit_others() {
  if (alone_ && !lock_byte(fd_.get(), F_RDLCK, kOpenByte, false)) return std::unexpected(failure("locked", errno));
  if (keep_commit_) {
    keep_commit_ = false;
    unlock_commit();
  }
  return {};
}

DriverResult<void> Log::settle() {
  DriverResult<void> r;
  {
    std::lock_guard l(mu_);
    if (auto locked = lock_commit(); !locked) return locked;
    if (refused_)
      r = std::unexpected(StorageDriverError::backend("The graph store's redo log could not record a failed commit; it was left as it is"));
    else
      r = checkpoint_locked(true, true);
    if (r) cut_records();
    unlock_commit();
  }
  if (r) release_env();
  return r;
}

void Log::cut_records() {
  // The clean header says the data file holds every commit, as an empty log does: the file goes
  // back to nothing. Nothing of it needs a flush: a cut that a crash loses leaves the clean header
  // (the records after it are of an older generation, which no header describes). The next
  // checkpoint writes a header of a later generation than any the file held, in slot 0.
  if (size_ > 0 && ::ftruncate(fd_.get(), 0) == 0) size_ = 0;
}

void Log::release_env() {
  if (pin_) mdb_txn_abort(pin_);
  pin_ = nullptr;
  if (probe_) mdb_txn_abort(probe_);
  probe_ = nullptr;
  data_fd_.reset();
  env_ = nullptr;
}

DriverResult<void> Log::grow_to(uint64_t size) {
  if (size <= size_) return {};
  const std::string zeros(size_t{1} << 20, '\0');
  for (uint64_t at = size_; at < size;) {
    const uint64_t n = std::min<uint64_t>(zeros.size(), size - at);
    if (int err = pwrite_all(fd_.get(), std::string_view(zeros).substr(0, n), at)) return std::unexpected(failure("grown", err));
    at += n;
  }
  if (int err = sync_data(fd_.get())) return std::unexpected(failure("grown", err));
  size_ = size;
  return {};
}

uint64_t Log::newest_generation() const {
  return std::max(generation_field(fd_.get(), 0), generation_field(fd_.get(), 1));
}

uint64_t Log::last_page() const {
  MDB_envinfo info;
  mdb_env_info(env_, &info);
  return info.me_last_pgno;
}

uint64_t Log::grown_pages() const {
  const uint64_t now = last_page();
  return now > last_page_at_checkpoint_ ? now - last_page_at_checkpoint_ : 0;
}

uint64_t Log::pinned_pages() {
  if (!pin_) return 0;
  if (!probe_) {
    if (begin_read_txn(env_, &probe_)) return 0;
  } else if (mdb_txn_renew(probe_)) {
    return 0;
  }
  // The free tree lists, by the transaction that freed them, the pages each commit let go of: those
  // of transactions after the pin's snapshot stay out of use until the next checkpoint.
  uint64_t pages = 0;
  MDB_cursor* cur = nullptr;
  if (mdb_cursor_open(probe_, 0, &cur) == 0) {
    size_t after = mdb_txn_id(pin_) + 1;
    MDB_val key{sizeof(after), &after}, data;
    for (int rc = mdb_cursor_get(cur, &key, &data, MDB_SET_RANGE); rc == 0; rc = mdb_cursor_get(cur, &key, &data, MDB_NEXT))
      if (data.mv_size >= sizeof(size_t)) {
        size_t listed;
        std::memcpy(&listed, data.mv_data, sizeof(listed));
        pages += listed;
      }
    mdb_cursor_close(cur);
  }
  mdb_txn_reset(probe_);
  return pages;
}

uint64_t Log::last_txn() const {
  MDB_envinfo info;
  mdb_env_info(env_, &info);
  return info.me_last_txnid;
}

DriverResult<void> Log::checkpoint_locked(bool clean, bool sync) {
  // The log's records of commits that wait outside LMDB are all that holds them until then.
  if (apply_)
    if (auto r = apply_(); !r) return r;
  // Room for records ahead of them; a clean checkpoint is followed by none.
  if (owner_ && !clean)
    if (auto r = grow_to(kRecordsAt + kGrowStep); !r) return r;
  MDB_txn* pin = nullptr;
  if (owner_ && !clean)
    if (int rc = begin_read_txn(env_, &pin)) return std::unexpected(lmdb_error(rc));
  auto fail = [&](StorageDriverError e) -> DriverResult<void> {
    if (pin) mdb_txn_abort(pin);
    return std::unexpected(std::move(e));
  };
  if (sync)
    if (int rc = mdb_env_sync(env_, 1)) return fail(lmdb_error(rc));
  std::string metas = read_at(data_fd_.get(), 0, 2 * size_t{page_size_});
  if (metas.size() != 2 * size_t{page_size_}) return fail(failure("checkpointed (data file short)", EIO));
  Current c = current_header(fd_.get());
  const uint64_t generation = std::max(c.header ? c.header->generation : 0, generation_) + 1;
  const uint64_t salt = random_salt();
  const uint64_t txn = last_txn();
  std::string fixed(kHeaderFixed, '\0');
  set<uint64_t>(fixed, 0, kHeaderMagic);
  set<uint64_t>(fixed, 8, generation);
  set<uint64_t>(fixed, 16, salt);
  set<uint64_t>(fixed, 24, txn);
  set<uint32_t>(fixed, 40, page_size_);
  set<uint32_t>(fixed, 44, clean ? kClean : 0);
  set<uint32_t>(fixed, 48, crc_of(std::string_view(fixed).substr(0, 48), metas));
  const int slot = c.header ? 1 - c.slot : 0;
  if (int err = pwrite_all(fd_.get(), fixed, slot * kSlotSize, metas)) return fail(failure("written", err));
  if (int err = sync_data(fd_.get())) return fail(failure("synced", err));
  // The new checkpoint is durable: the one before it needs its pages kept no longer.
  if (pin_) mdb_txn_abort(pin_);
  pin_ = pin;
  generation_ = generation;
  salt_ = salt;
  seq_ = 1;
  tail_ = kRecordsAt;
  last_txn_ = txn;
  record_txn_ = txn;
  last_page_at_checkpoint_ = last_page();
  commits_since_checkpoint_ = 0;
  need_checkpoint_ = false;
  return {};
}

DriverResult<void> Log::append(bool abort, uint64_t txn, std::string_view changes) {
  std::string head(kRecordFixed, '\0');
  set<uint32_t>(head, 0, kRecordMagic);
  set<uint32_t>(head, 4, abort ? kAbortKind : kCommitKind);
  set<uint64_t>(head, 8, generation_);
  set<uint64_t>(head, 16, salt_);
  set<uint64_t>(head, 24, seq_);
  set<uint64_t>(head, 32, txn);
  set<uint64_t>(head, 40, changes.size());
  set<uint32_t>(head, 48, crc_of(std::string_view(head).substr(0, 48), changes));
  const uint64_t size = head.size() + changes.size();
  if (tail_ + size > size_)
    if (auto r = grow_to(tail_ + size + kGrowStep); !r) return r;
  // A record that failed is not counted: the next one, of the same number, is written over it, so
  // no part of it can stand between the records before it and those after it. (Whether it reached
  // the disk whole is unknown; the caller ends its generation with a checkpoint.)
  if (int err = pwrite_all(fd_.get(), head, tail_, changes)) return std::unexpected(failure("written", err));
  if (int err = sync_data(fd_.get())) return std::unexpected(failure("synced", err));
  tail_ += size;
  ++seq_;
  return {};
}

DriverResult<void> Log::begin(bool commits) {
  mu_.lock();
  if (auto locked = lock_commit(); !locked) {
    mu_.unlock();
    return locked;
  }
  auto refuse = [&](StorageDriverError e) -> DriverResult<void> {
    end();
    return std::unexpected(std::move(e));
  };
  if (refused_)
    return refuse(StorageDriverError::backend(
        "The graph store could not record the outcome of a failed commit in its redo log; it takes no writes until it is opened again"));
  // Another process committed since this owner's last commit or checkpoint (it wrote a header for
  // the state it made durable): the records that follow must start from a checkpoint past it.
  // Another process starts only from a header that describes the last commit.
  // A process of an earlier build may have opened the store meanwhile (it does not wait for this
  // one's open): this build writes nothing beside it. The owner looks while no other open of this
  // build has the store, when whatever else holds the open byte is such a process or a reader of
  // the files (told apart through /proc); a process of this build asks who owns the log.
  if (commits && owner_ && !others_open() && held_elsewhere(fd_.get(), F_WRLCK, kOpenByte))
    if (auto pid = earlier_build_open()) return refuse(not_this_build(*pid));
  if (commits && !owner_)
    if (auto pid = earlier_build_owner()) return refuse(not_this_build(*pid));
  bool stale;
  if (owner_) {
    stale = need_checkpoint_ || newest_generation() != generation_ || last_txn() != last_txn_;
  } else {
    // An owner that ended left its records: they go into LMDB before this commit, and the header
    // this commit writes, take their place.
    if (auto r = take_orphans_locked(); !r) return refuse(r.error());
    Current c = current_header(fd_.get());
    stale = !c.header || c.header->txn != last_txn();
  }
  if (stale)
    if (auto r = checkpoint_locked(false, true); !r) return refuse(r.error());
  return {};
}

DriverResult<void> Log::commit(MDB_txn* txn, std::string_view changes, bool unlogged, bool unreplayed) {
  const uint64_t lmdb_id = mdb_txn_id(txn);
  // A transaction that changed nothing (a removal of a key that is not there) has no record: its
  // commit writes nothing, as LMDB's own does.
  if (owner_ && !unlogged && (!changes.empty() || unreplayed)) {
    // A failed record may still reach the disk whole: a checkpoint starts a new generation, in
    // which it does not count. Unless that works, nothing more is written.
    auto forget_failed = [&] {
      if (!checkpoint_locked(false, true)) refused_ = true;
    };
    const uint64_t id = ++record_txn_;
    if (auto r = append(false, id, changes); !r) {
      mdb_txn_abort(txn);
      forget_failed();
      return r;
    }
    // A record of its number follows, and undoes it.
    if (int rc = mdb_txn_commit(txn)) {
      if (!append(true, id, {})) forget_failed();
      return std::unexpected(lmdb_error(rc));
    }
    last_txn_ = last_txn();
    maybe_checkpoint();
    return {};
  }
  // Records of this generation before a large commit of the owner's would be played again over it by
  // a process recovering them after the owner ended: a checkpoint takes them out of the log first.
  if (owner_ && unlogged && tail_ > kRecordsAt)
    if (auto r = checkpoint_locked(false, true); !r) {
      mdb_txn_abort(txn);
      return r;
    }
  if (int rc = mdb_txn_commit(txn)) return std::unexpected(lmdb_error(rc));
  // Committing nothing, LMDB wrote nothing, not even the transaction's number.
  if (last_txn() != lmdb_id) return {};
  // The owner's large transaction reaches the disk through the checkpoint's sync; another
  // process's commit was synced by LMDB, and the header now names it.
  return checkpoint_locked(false, owner_);
}

void Log::maybe_checkpoint() {
  // The commit is durable already; a checkpoint that fails here is tried again at the next one.
  if (++commits_since_checkpoint_ >= kCommitsBeforeCheckpoint || tail_ - kRecordsAt >= kCheckpointAfter ||
      grown_pages() >= kGrowthBeforeCheckpoint / page_size_ ||
      (commits_since_checkpoint_ % kCommitsBetweenPinnedCounts == 0 && pinned_pages() >= kPinnedBeforeCheckpoint / page_size_))
    (void)checkpoint_locked(false, true);
}

bool Log::may_defer() {
  // After begin: a refused log or one without a checkpoint of this owner's never gets here.
  if (!owner_) return false;
  if (!defer_locked_) {
    if (!lock_byte(fd_.get(), F_WRLCK, kDeferByte, false)) return false;
    defer_locked_ = true;
  }
  // Taken before looking: a process that opens the store after the look waits for the lock. One
  // of an earlier build holds no presence byte, but holds the open byte while it has the store open.
  return !others_open() && !held_elsewhere(fd_.get(), F_WRLCK, kOpenByte);
}

DriverResult<void> Log::defer(std::string_view changes) {
  if (auto r = append(false, ++record_txn_, changes); !r) {
    // It may still reach the disk whole: a new generation leaves it out.
    if (!checkpoint_locked(false, true)) refused_ = true;
    return r;
  }
  unapplied_ = true;
  return {};
}

void Log::after_deferred() { maybe_checkpoint(); }

void Log::applied(bool wrote) {
  if (wrote) last_txn_ = last_txn();
  unapplied_ = false;
  if (defer_locked_) {
    lock_byte(fd_.get(), F_UNLCK, kDeferByte, false);
    defer_locked_ = false;
  }
}

void Log::end() {
  // A deferred write that changed nothing, was abandoned or refused leaves nothing waiting: an
  // opening process has nothing to wait for.
  if (defer_locked_ && !unapplied_) {
    lock_byte(fd_.get(), F_UNLCK, kDeferByte, false);
    defer_locked_ = false;
  }
  unlock_commit();
  mu_.unlock();
}

bool Log::uncovered() const { return tail_ > kRecordsAt || last_txn() != last_txn_; }

DriverResult<void> Log::checkpoint() {
  if (!owner_) {
    if (int rc = mdb_env_sync(env_, 1)) return std::unexpected(lmdb_error(rc));
    return {};
  }
  // Without commits since this owner's last checkpoint (or without any commit of its own), every
  // commit is durable already.
  std::lock_guard l(mu_);
  if (need_checkpoint_ || !uncovered()) return {};
  if (auto locked = lock_commit(); !locked) return locked;
  auto r = checkpoint_locked(false, true);
  unlock_commit();
  return r;
}

bool Log::close() {
  if (!env_) return false;
  // Another process's commits were synced by LMDB as they were made.
  bool clean = !owner_ || !refused_;
  // An owner that never checkpointed never wrote: the log's header stands as it is.
  if (owner_ && !need_checkpoint_) {
    clean = false;
    std::lock_guard l(mu_);
    if (lock_commit()) {
      // A failure leaves the last header, from which the next open recovers.
      // Without commits since the last checkpoint nothing of this owner's waits to be synced.
      if (!refused_ && checkpoint_locked(true, uncovered())) {
        cut_records();
        clean = true;
      }
      unlock_commit();
    }
  }
  release_env();
  return clean;
}

}  // namespace zazazizid::storage::persistent::redo
