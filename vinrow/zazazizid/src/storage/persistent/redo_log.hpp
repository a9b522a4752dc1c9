#pragma once
// The redo log in front of the LMDB store: one flush per durable commit instead of LMDB's two.
//
// The store's owner (the first process to open it) runs LMDB without its own syncs. A commit of the
// owner appends one record holding all its changes, by tree name, to "redo.log", flushes that file
// once, then commits to LMDB, which writes its pages to the page cache only. A checkpoint (the log
// grown past a few MiB, a flush, a clean close) syncs the data file, saves the raw bytes of its two
// meta pages in a new log header and pins that snapshot with a read transaction: LMDB never reuses
// a page a live reader can reach, so however the OS orders the later page writes, the
// checkpoint's tree stays whole on disk. After a crash, the first process to open the store alone
// writes the saved meta pages back (LMDB then opens at the checkpoint) and replays the records.
//
// Other processes open the store too. They keep LMDB's own syncs and never recover; every commit of
// every process happens under a lock on the log, a commit of theirs starts from a log that has no
// records (they checkpoint first), and ends by writing a header for the state it made durable.
//
// While no other process has the store open, the owner may leave a commit out of LMDB once its
// record is flushed (it is durable then): the store keeps such commits' changes in memory, where
// its readers see them, and writes a group of them to LMDB in one transaction (`defer`). A record
// is numbered by the log, not by LMDB's transaction: several records share one. While commits wait
// so, the owner holds a lock that a process opening the store waits for, and does not wait again
// once another process has it open.
//
// The owner may end while another process opens the store or has it open: its records are then
// all that holds some commits. The process that finds the owner's byte free under the commit lock
// plays them into LMDB before it serves or commits (alone, from the checkpoint, as after a crash;
// otherwise over LMDB as it stands), so no header is ever written over records not in LMDB.
// Every wait on a lock is bounded and ends with an error naming the process that holds it; what
// counts as an open of the store is a write lock, which a process that can only read the files
// cannot take.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include <sys/types.h>
#include <lmdb.h>

#include "base/fs.hpp"
#include "zazazizid/storage/persistent/driver.hpp"

namespace zazazizid::storage::persistent::redo {

inline constexpr const char* kLogName = "redo.log";
// A transaction whose changes pass this is not logged: its pages are synced by a checkpoint
// instead of being written twice.
inline constexpr size_t kMaxLogged = size_t{1} << 20;

// The changes of one transaction, in order; trees by name, since handle numbers are per process.
enum class Op : uint8_t { Put = 1, Remove = 2, Clear = 3, Create = 4, Drop = 5 };
void add_op(std::string& changes, Op op, std::string_view tree, std::string_view key = {}, std::string_view value = {});

// A record of the log as recovery reads it.
struct Record {
  uint64_t txn = 0;
  bool abort = false;
  std::string changes;
  uint64_t end = 0;  // the offset just past it
};

// The records that follow the newest valid header of the log in `dir` with its generation, in
// order, up to the first that is torn or not of that generation.
std::vector<Record> read_records(const std::filesystem::path& dir);

// The points of a deferred commit at which a test stops the process (to kill it there): its record
// flushed, its changes where readers see them, the store's thread about to write a group whose delay
// ended (before it takes the log's lock), a group's LMDB transaction about to commit, and committed.
enum class DeferStep { Logged, Visible, Due, Applying, Applied };
// Called at each step when set (tests only).
void set_defer_step_hook(std::function<void(DeferStep)> hook);
void reached(DeferStep step);

// How long a wait for one of the store's locks lasts before it ends with an error naming the
// process that holds it (tests shorten it).
void set_lock_wait(std::chrono::milliseconds bound);

// Tests only: this process's opens of a store then lock it as builds before the presence bytes
// did (no presence byte, no mark of this build's owner) and look for no open of an earlier build:
// a stand-in for a process of such a build beside this one.
void open_as_earlier_build(bool earlier);

class Log {
 public:
  // Opens (or makes) the log of the store in `dir` and takes this process's locks on it. When no
  // other process has the store open, puts back the data file's meta pages from the log's last
  // checkpoint if a crash left them otherwise. Before LMDB maps the data file.
  static DriverResult<std::unique_ptr<Log>> open(const std::filesystem::path& dir);
  ~Log();

  bool owner() const { return owner_; }
  // Whether no other process has the store open: until admit_others, none can open it.
  bool alone() const { return alone_; }
  // Whether opening put the data file's meta pages back from the log's last checkpoint (the one
  // change recovery makes to the file before it is checked).
  bool restored_meta_pages() const { return restored_meta_pages_; }
  // Whether this open, alone, found nothing to recover: the log empty, its header marked clean, or
  // no record after its header and the data file's meta pages those it saved (a header another
  // process wrote for its own commit, synced by LMDB; an owner that ended with nothing logged since
  // its last checkpoint). The data file is then as the last process left it.
  bool closed_clean() const { return closed_clean_; }
  // Whether commits are logged at all: only the owner's; another process's are synced by LMDB.
  bool logs() const { return owner_; }
  // Once LMDB is open: replays what recovery found and checkpoints (the owner). Again after
  // settle, on the environment opened anew.
  DriverResult<void> start(MDB_env* env);
  // Lets other processes open the store, once the open is done with it alone.
  DriverResult<void> admit_others();
  // While alone, before the environment closes under an open store (to put another data file in
  // its place): makes every commit durable in the data file, marks the log clean and empties it,
  // so that whichever data file the folder holds after a crash opens as it is.
  DriverResult<void> settle();

  // Every write transaction of the store runs between these two; `begin` is called before
  // mdb_txn_begin, `commit` makes `txn` durable (or aborts it) with `changes` as its record;
  // `unlogged`: its changes passed kMaxLogged and were not kept, so a checkpoint syncs it instead;
  // `unreplayed`: it changed what no replay needs (the record sums, made anew after one), so it
  // gets a record, if an empty one, rather than a checkpoint. `commits` false: the store's own
  // write of commits it acknowledged already (deferred ones), which no open beside it stops.
  DriverResult<void> begin(bool commits = true);
  DriverResult<void> commit(MDB_txn* txn, std::string_view changes, bool unlogged, bool unreplayed = false);
  void end();

  // Between begin and end: whether this commit may stay out of LMDB once logged (the owner, alone,
  // taking commits). Holds the lock an opening process waits for until `applied`.
  bool may_defer();
  // Between begin and end: appends and flushes the record of a commit left out of LMDB. On success
  // the commit is durable; on failure it never counts.
  DriverResult<void> defer(std::string_view changes);
  // Between begin and end, after a deferred commit's changes are where readers see them: the
  // checkpoint it may be due.
  void after_deferred();
  // Under the lock, once every deferred commit is in LMDB (committed, not yet synced): an opening
  // process may go on.
  void applied(bool wrote);
  // A deferred commit could not be written to LMDB: nothing more is written until reopened (the
  // log still holds it).
  void refuse() { refused_ = true; }
  // Called at the start of every checkpoint, under the lock: writes the deferred commits to LMDB.
  void set_apply(std::function<DriverResult<void>()> apply) { apply_ = std::move(apply); }

  // Makes everything committed durable in the data file and empties the log.
  DriverResult<void> checkpoint();
  // At a clean close: a last checkpoint, marked so that the next open uses the data file as it is,
  // and the log cut back to its headers. Whether it closed so: false when a commit's outcome or
  // the last checkpoint could not be recorded (the next open recovers from the log).
  bool close();

 private:
  explicit Log(std::filesystem::path dir) : dir_(std::move(dir)) {}
  // `sync`: commits of this owner since its last checkpoint may wait in the page cache.
  DriverResult<void> checkpoint_locked(bool clean, bool sync);
  DriverResult<void> append(bool abort, uint64_t txn, std::string_view changes);
  DriverResult<void> grow_to(uint64_t size);
  // `keep_sums`: the record sums, when current, are made anew for what it changed.
  DriverResult<void> replay(MDB_env* env, bool keep_sums);
  // Under the commit lock, in a process that does not own the log: when its owner ended, plays
  // its records into LMDB and checkpoints.
  DriverResult<void> take_orphans_locked();
  // This open's byte among those held by every open of the store.
  bool take_presence();
  // Whether another open of the store (not a reader of its files) holds the owner's byte.
  bool owner_alive() const;
  // Takes the owner's byte, and the one that says the owner is of this build.
  bool take_owner();
  // A process of an earlier build (holding no presence byte) that has the store open: one holding
  // the open byte or the owner's byte that may write the log (found through /proc, where its
  // descriptors list their locks); and an owner of an earlier build, found by its locks alone (-1
  // when its process is not found).
  std::optional<pid_t> earlier_build_open() const;
  std::optional<pid_t> earlier_build_owner() const;
  // The refusal naming such a process (or one that holds the log's locks as such a build would).
  StorageDriverError not_this_build(pid_t pid) const;
  DriverResult<void> lock_commit();
  void unlock_commit();
  // The error of a lock held past the bound, naming its holder.
  StorageDriverError held(short type, off_t byte) const;
  StorageDriverError lock_failure(short type, off_t byte, int err) const;
  // The error of an open that found every presence byte locked past its short wait.
  StorageDriverError presence_held() const;
  // Once a clean checkpoint holds everything: the records' room goes back to the file system.
  void cut_records();
  // Lets go of the environment: the pin and the probe end, the data file closes.
  void release_env();
  uint64_t newest_generation() const;
  uint64_t last_txn() const;
  // The data file's last used page, and how many pages it has grown by since the last checkpoint.
  uint64_t last_page() const;
  uint64_t grown_pages() const;
  // How many pages commits freed since the last checkpoint (kept from reuse by its pin).
  uint64_t pinned_pages();
  // Whether the data file holds commits the last checkpoint does not cover: logged ones, or a
  // large one whose checkpoint failed.
  bool uncovered() const;
  StorageDriverError failure(std::string_view what, int err) const;

  std::filesystem::path dir_;
  base::UniqueFd fd_;
  base::UniqueFd data_fd_;
  MDB_env* env_ = nullptr;
  bool alone_ = false;
  bool restored_meta_pages_ = false;
  bool closed_clean_ = false;
  bool owner_ = false;
  // Set when a commit's outcome could not be recorded: nothing more is written until reopened.
  bool refused_ = false;
  // Set while this owner has no checkpoint of its own: its first commit makes one first.
  bool need_checkpoint_ = false;
  std::mutex mu_;
  std::vector<Record> pending_;
  // The current generation: its salt, the next record's number and offset, the file's size.
  uint64_t generation_ = 0, salt_ = 0, seq_ = 0, tail_ = 0, size_ = 0;
  // The last transaction this owner committed or checkpointed.
  uint64_t last_txn_ = 0;
  // The number of the generation's last record: each record's is greater than every earlier one's
  // but that of a record it undoes.
  uint64_t record_txn_ = 0;
  bool defer_locked_ = false;
  // Set while records of deferred commits wait for LMDB.
  bool unapplied_ = false;
  // Set when this open found an ended owner's records while others have the store open.
  bool orphans_ = false;
  // Set while the open keeps other openers out by the commit lock (the open byte being held by a
  // reader of the file), until it admits them.
  bool keep_commit_ = false;
  std::function<DriverResult<void>()> apply_;
  void maybe_checkpoint();
  // Whether another open of the store has it open (or is opening it).
  bool others_open() const;
  uint64_t last_page_at_checkpoint_ = 0, commits_since_checkpoint_ = 0;
  uint32_t page_size_ = 0;
  MDB_txn* pin_ = nullptr;
  // A reset read transaction, renewed to count the pinned pages.
  MDB_txn* probe_ = nullptr;
};

}  // namespace zazazizid::storage::persistent::redo
