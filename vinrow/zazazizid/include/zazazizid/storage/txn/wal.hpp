#pragma once
// The write-ahead log: an append-only, checksummed record of transaction events under
// <database>/wal/. Each record is synced before write_entry returns; records that touch the
// catalog are also appended to wal/catalog/. On open the files are read (only past the saved
// counters, below) just to restore the counters; records are never replayed.
//
// File header (64 bytes): "ZURI", u16 version 1, u64 creation time in ns, 50 zero bytes.
// Record (46 + n bytes, little-endian): "ZURI", u8 entry type, u64 transaction id, u64 global
// sequence, u64 transaction sequence, u64 timestamp ns, u8 operation code (255: none), u32 n,
// n bytes of UTF-8 description, u32 CRC-32 of everything before it.
//
// Counters (wal/counters, 44 bytes, rewritten in place after every transaction's end and at
// close): "ZURC", u16 version 1, u16 zero, u64 log file number, u64 offset in that file, u64 global
// sequence, u64 highest transaction id, u32 CRC-32 of everything before it. The counters are at
// least the highest found in every log file below that number and in that file before the offset,
// so an open reads only what lies past that point. The record is never synced: one lost or torn in
// a crash is older than the logs (its point is then further back) or fails its check (the open then
// reads every file), and counters are only ever raised by what is read.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace zazazizid::txn {

enum class OperationType : uint8_t {
  Select = 0, Match = 1, Insert = 10, Update = 11, Set = 12, Delete = 13, Remove = 14,
  CreateTable = 20, CreateGraph = 21, AlterTable = 22, DropTable = 23, DropGraph = 24,
  CreateUser = 25, DropUser = 26, CreateRole = 27, DropRole = 28, GrantRole = 29, RevokeRole = 30,
  Begin = 31, Commit = 32, Rollback = 33, Other = 99,
};
constexpr uint8_t kNoOperationCode = 255;
std::optional<OperationType> operation_from_code(uint8_t code);
std::string_view operation_name(OperationType t);
// Insert, Update, Set, Delete and Remove.
bool is_data_modifying(OperationType t);

enum class WALEntryType : uint8_t { Begin = 1, Operation = 2, Commit = 3, Rollback = 4 };

constexpr size_t kWalHeaderSize = 64;
constexpr size_t kWalRecordOverhead = 46;
constexpr uint64_t kWalMaxFileSize = 67108864;

struct WALEntry {
  std::string description;
  uint64_t timestamp_ns = 0;
  uint64_t transaction_id = 0;
  uint64_t global_sequence = 0;
  uint64_t sequence_number = 0;
  WALEntryType entry_type = WALEntryType::Operation;
  std::optional<OperationType> operation_type;

  std::string serialize() const;
  // Parses one record at the start of `bytes`; the error text names the first check that failed.
  static std::expected<WALEntry, std::string> parse(std::string_view bytes);
  size_t encoded_size() const { return kWalRecordOverhead + description.size(); }
  friend bool operator==(const WALEntry&, const WALEntry&) = default;
};

std::string wal_header(uint64_t created_ns);
uint32_t crc32(std::string_view bytes);
// Every record found in the bytes after a file header, resynchronising on the next magic after
// damage.
std::vector<WALEntry> scan_records(std::string_view bytes);
// The same, also giving the offset just past the last whole record found (0 when none).
std::vector<WALEntry> scan_records(std::string_view bytes, size_t& end);

constexpr size_t kWalCountersSize = 44;
struct WalCounters {
  uint64_t file_number = 0;
  uint64_t offset = 0;
  uint64_t global_sequence = 0;
  uint64_t transaction_id = 0;
  std::string serialize() const;
  static std::optional<WalCounters> parse(std::string_view bytes);
  friend bool operator==(const WalCounters&, const WalCounters&) = default;
};
// Wall-clock nanoseconds since the epoch (0 before it).
uint64_t now_ns();

class WALError {
 public:
  enum class Kind { Io, CorruptRecord, Config };
  WALError(Kind k, std::string text) : kind_(k), text_(std::move(text)) {}
  static WALError io(std::string t) { return {Kind::Io, std::move(t)}; }
  Kind kind() const { return kind_; }
  const std::string& text() const { return text_; }
  std::string display() const;

 private:
  Kind kind_;
  std::string text_;
};

struct WalOptions {
  // A record that would take the current file past this size starts a new file first.
  uint64_t max_file_size = kWalMaxFileSize;
};

class PersistentWAL {
 public:
  static std::expected<std::shared_ptr<PersistentWAL>, WALError> open(const std::filesystem::path& database_dir, WalOptions options = {});
  ~PersistentWAL();
  PersistentWAL(const PersistentWAL&) = delete;
  PersistentWAL& operator=(const PersistentWAL&) = delete;

  std::expected<void, WALError> write_entry(const WALEntry& entry);
  // Like write_entry, but the record may wait in memory until the next record written without
  // waiting, which takes it along in the same write (so the file keeps the order records were
  // given in), or until the log is closed. A transaction's operation records go this way: the
  // record that ends the transaction syncs them anyway, so each statement pays no write of its own.
  std::expected<void, WALError> write_entry_later(const WALEntry& entry);
  uint64_t next_global_sequence();
  std::expected<void, WALError> rotate_wal_file();

  // The highest transaction id found in the existing files at open (0 when none).
  uint64_t highest_transaction_id() const { return highest_txn_id_; }
  uint64_t file_number() const;
  std::filesystem::path current_path() const;
  uint64_t current_size() const;
  const std::filesystem::path& wal_dir() const { return wal_dir_; }
  // The size past which the current file starts over once no transaction of this log is open.
  static constexpr uint64_t kCompactAt = 1 << 20;

 private:
  explicit PersistentWAL(std::filesystem::path dir, WalOptions o) : wal_dir_(std::move(dir)), options_(o) {}
  std::expected<void, WALError> rotate_locked();
  // Writes the records held back, if any.
  std::expected<void, WALError> flush_held_locked();
  // Writes `bytes` at the end of the current file's records, filling the file with zeros ahead of
  // them first when they pass what it holds: whether they were written.
  bool put_locked(std::string_view bytes);
  // Whether a record is also copied to the catalog log.
  static bool is_catalog_record(const WALEntry& entry);
  static constexpr size_t kMaxHeldBytes = 1 << 20;
  std::expected<void, WALError> write_catalog(std::string_view record);
  // Rewrites wal/counters with the point reached; a failure only makes a later open read more.
  void save_counters_locked();
  void save_counters(const WalCounters& c);
  // Once every transaction this log began has ended, the records it holds have served their
  // purpose (nothing replays them): a current file past kCompactAt bytes starts over after its
  // header, so the log does not grow with every statement ever run. The counters, synced first,
  // keep the highest sequence and transaction numbers the dropped records held.
  void compact_locked();

  std::filesystem::path wal_dir_;
  WalOptions options_;
  mutable std::mutex mu_;  // writer, file number, path and size
  int fd_ = -1;
  uint64_t file_number_ = 0;
  std::filesystem::path current_path_;
  uint64_t current_size_ = 0;
  // How much of the current file is written: its records, then zeros.
  uint64_t filled_ = 0;
  // Records given to write_entry_later and not written yet; they fit the current file.
  std::string held_;
  // The highest transaction id written by this process, and whether records were written since
  // the counters were last saved.
  uint64_t written_txn_id_ = 0;
  bool counters_behind_ = false;
  // The transactions whose BEGIN this log wrote and whose end it has not.
  std::set<uint64_t> open_txns_;
  int counters_fd_ = -1;
  std::mutex seq_mu_;
  uint64_t global_sequence_ = 0;
  uint64_t highest_txn_id_ = 0;
  std::mutex catalog_mu_;
  int catalog_fd_ = -1;
  uint64_t catalog_counter_ = 0;
};

}  // namespace zazazizid::txn
