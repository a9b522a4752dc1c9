#include "zazazizid/storage/txn/wal.hpp"

#include <cerrno>
#include <chrono>
#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <fmt/core.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <zlib.h>

#include "base/fs.hpp"
#include "base/text.hpp"

namespace zazazizid::txn {

namespace {

constexpr char kMagic[4] = {'Z', 'U', 'R', 'I'};
constexpr char kCountersMagic[4] = {'Z', 'U', 'R', 'C'};

void put_le(std::string& out, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

uint64_t get_le(std::string_view b, size_t pos, int bytes) {
  uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v |= static_cast<uint64_t>(static_cast<unsigned char>(b[pos + i])) << (8 * i);
  return v;
}

std::string err_text() { return base::os_error_text(errno); }

// Creates the directory and its missing parents, owner-only.
bool make_dirs(const std::filesystem::path& p) {
  if (p.empty()) return true;
  struct stat st;
  if (::stat(p.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return true;
    errno = ENOTDIR;
    return false;
  }
  if (p.has_parent_path() && p.parent_path() != p && !make_dirs(p.parent_path())) return false;
  return ::mkdir(p.c_str(), 0700) == 0 || errno == EEXIST;
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool write_all_at(int fd, std::string_view data, uint64_t at) {
  while (!data.empty()) {
    ssize_t n = ::pwrite(fd, data.data(), data.size(), static_cast<off_t>(at));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
    at += static_cast<uint64_t>(n);
  }
  return true;
}

// How far ahead of its records the current file is filled with zeros.
constexpr uint64_t kWalGrowStep = uint64_t{256} << 10;

// The bytes of a file from `offset` on (none when it is shorter); nullopt when it cannot be read.
std::optional<std::string> read_from(const std::filesystem::path& p, uint64_t offset) {
  const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st;
  std::optional<std::string> out;
  if (::fstat(fd, &st) == 0) {
    out.emplace();
    const auto size = static_cast<uint64_t>(st.st_size);
    if (size > offset) {
      out->resize(size - offset);
      size_t got = 0;
      while (got < out->size()) {
        const ssize_t n = ::pread(fd, out->data() + got, out->size() - got, static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
      }
      out->resize(got);
    }
  }
  ::close(fd);
  return out;
}

std::filesystem::path log_path(const std::filesystem::path& dir, uint64_t number) { return dir / fmt::format("wal_{:06}.log", number); }

std::optional<uint64_t> parse_file_number(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const uint64_t d = static_cast<uint64_t>(c - '0');
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

}  // namespace

std::optional<OperationType> operation_from_code(uint8_t c) {
  switch (c) {
    case 0: case 1: case 10: case 11: case 12: case 13: case 14: case 20: case 21: case 22: case 23: case 24:
    case 25: case 26: case 27: case 28: case 29: case 30: case 31: case 32: case 33: case 99:
      return static_cast<OperationType>(c);
    default: return std::nullopt;
  }
}

std::string_view operation_name(OperationType t) {
  switch (t) {
    case OperationType::Select: return "Select";
    case OperationType::Match: return "Match";
    case OperationType::Insert: return "Insert";
    case OperationType::Update: return "Update";
    case OperationType::Set: return "Set";
    case OperationType::Delete: return "Delete";
    case OperationType::Remove: return "Remove";
    case OperationType::CreateTable: return "CreateTable";
    case OperationType::CreateGraph: return "CreateGraph";
    case OperationType::AlterTable: return "AlterTable";
    case OperationType::DropTable: return "DropTable";
    case OperationType::DropGraph: return "DropGraph";
    case OperationType::CreateUser: return "CreateUser";
    case OperationType::DropUser: return "DropUser";
    case OperationType::CreateRole: return "CreateRole";
    case OperationType::DropRole: return "DropRole";
    case OperationType::GrantRole: return "GrantRole";
    case OperationType::RevokeRole: return "RevokeRole";
    case OperationType::Begin: return "Begin";
    case OperationType::Commit: return "Commit";
    case OperationType::Rollback: return "Rollback";
    case OperationType::Other: return "Other";
  }
  return "Other";
}

bool is_data_modifying(OperationType t) {
  return t == OperationType::Insert || t == OperationType::Update || t == OperationType::Set || t == OperationType::Delete ||
         t == OperationType::Remove;
}

uint32_t crc32(std::string_view bytes) {
  uLong c = ::crc32(0L, Z_NULL, 0);
  // zlib takes 32-bit lengths; feed large inputs in pieces.
  while (!bytes.empty()) {
    const size_t n = std::min<size_t>(bytes.size(), 1u << 30);
    c = ::crc32(c, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(n));
    bytes.remove_prefix(n);
  }
  return static_cast<uint32_t>(c);
}

uint64_t now_ns() {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return ns < 0 ? 0 : static_cast<uint64_t>(ns);
}

std::string wal_header(uint64_t created_ns) {
  std::string h(kMagic, 4);
  put_le(h, 1, 2);
  put_le(h, created_ns, 8);
  h.append(50, '\0');
  return h;
}

std::string WALEntry::serialize() const {
  std::string out;
  out.reserve(std::max<size_t>(256, encoded_size()));
  out.append(kMagic, 4);
  put_le(out, static_cast<uint8_t>(entry_type), 1);
  put_le(out, transaction_id, 8);
  put_le(out, global_sequence, 8);
  put_le(out, sequence_number, 8);
  put_le(out, timestamp_ns, 8);
  put_le(out, operation_type ? static_cast<uint8_t>(*operation_type) : kNoOperationCode, 1);
  put_le(out, static_cast<uint32_t>(description.size()), 4);
  out += description;
  put_le(out, crc32(out), 4);
  return out;
}

std::expected<WALEntry, std::string> WALEntry::parse(std::string_view b) {
  if (b.size() < 4 || std::memcmp(b.data(), kMagic, 4) != 0) return std::unexpected(std::string("Invalid magic number"));
  if (b.size() < kWalRecordOverhead) return std::unexpected(std::string("Truncated description or checksum"));
  WALEntry e;
  const auto type = static_cast<uint8_t>(b[4]);
  if (type < 1 || type > 4) return std::unexpected(std::string("Invalid entry type"));
  e.entry_type = static_cast<WALEntryType>(type);
  e.transaction_id = get_le(b, 5, 8);
  e.global_sequence = get_le(b, 13, 8);
  e.sequence_number = get_le(b, 21, 8);
  e.timestamp_ns = get_le(b, 29, 8);
  const auto op = static_cast<uint8_t>(b[37]);
  if (op != kNoOperationCode) {
    auto t = operation_from_code(op);
    if (!t) return std::unexpected(std::string("Invalid operation type"));
    e.operation_type = t;
  }
  const uint64_t n = get_le(b, 38, 4);
  if (b.size() < kWalRecordOverhead + n) return std::unexpected(std::string("Truncated description or checksum"));
  std::string_view desc = b.substr(42, n);
  if (!base::is_valid_utf8(desc)) return std::unexpected(std::string("Invalid UTF-8 in description"));
  if (static_cast<uint32_t>(get_le(b, 42 + n, 4)) != crc32(b.substr(0, 42 + n))) return std::unexpected(std::string("Checksum mismatch"));
  e.description.assign(desc);
  return e;
}

std::vector<WALEntry> scan_records(std::string_view bytes) {
  size_t end = 0;
  return scan_records(bytes, end);
}

std::vector<WALEntry> scan_records(std::string_view bytes, size_t& end) {
  std::vector<WALEntry> out;
  end = 0;
  size_t pos = 0;
  while (bytes.size() - pos >= 4) {
    if (std::memcmp(bytes.data() + pos, kMagic, 4) != 0) {
      ++pos;
      continue;
    }
    // Any complete record, however short its description, is read back.
    if (bytes.size() - pos < kWalRecordOverhead) break;
    auto e = WALEntry::parse(bytes.substr(pos));
    if (e) {
      pos += e->encoded_size();
      end = pos;
      out.push_back(std::move(*e));
    } else {
      ++pos;
    }
  }
  return out;
}

std::string WalCounters::serialize() const {
  std::string out(kCountersMagic, 4);
  put_le(out, 1, 2);
  put_le(out, 0, 2);
  for (uint64_t v : {file_number, offset, global_sequence, transaction_id}) put_le(out, v, 8);
  put_le(out, crc32(out), 4);
  return out;
}

std::optional<WalCounters> WalCounters::parse(std::string_view b) {
  if (b.size() != kWalCountersSize || std::memcmp(b.data(), kCountersMagic, 4) != 0 || get_le(b, 4, 2) != 1) return std::nullopt;
  if (static_cast<uint32_t>(get_le(b, 40, 4)) != crc32(b.substr(0, 40))) return std::nullopt;
  return WalCounters{get_le(b, 8, 8), get_le(b, 16, 8), get_le(b, 24, 8), get_le(b, 32, 8)};
}

std::string WALError::display() const {
  switch (kind_) {
    case Kind::Io: return "WAL IO Error: " + text_;
    case Kind::CorruptRecord: return "WAL Corrupted Entry: " + text_;
    case Kind::Config: return "WAL Config Error: " + text_;
  }
  return text_;
}

std::expected<std::shared_ptr<PersistentWAL>, WALError> PersistentWAL::open(const std::filesystem::path& database_dir, WalOptions options) {
  const auto dir = database_dir / "wal";
  if (!make_dirs(dir)) return std::unexpected(WALError::io("Failed to create WAL directory: " + err_text()));
  if (!make_dirs(dir / "catalog")) return std::unexpected(WALError::io("Failed to create catalog WAL directory: " + err_text()));
  std::shared_ptr<PersistentWAL> wal(new PersistentWAL(dir, options));
  std::vector<std::pair<uint64_t, std::filesystem::path>> files;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with("wal_") || !name.ends_with(".log") || name.size() < 8) continue;
    if (auto num = parse_file_number(std::string_view(name).substr(4, name.size() - 8))) files.emplace_back(*num, it->path());
  }
  std::sort(files.begin(), files.end());
  // The counters saved by the last writer cover every file below their point; they are used only
  // while the file they point into is still there, else every file is read.
  std::optional<WalCounters> saved;
  if (auto bytes = base::read_file(dir / "counters")) saved = WalCounters::parse(*bytes);
  if (saved && std::none_of(files.begin(), files.end(), [&](const auto& f) { return f.first == saved->file_number; })) saved.reset();
  uint64_t max_seq = saved ? saved->global_sequence : 0, max_txn = saved ? saved->transaction_id : 0;
  std::optional<WalCounters> reached;
  bool read_more = false;
  for (const auto& [number, path] : files) {
    uint64_t from = kWalHeaderSize;
    if (saved && number < saved->file_number) continue;
    if (saved && number == saved->file_number) from = std::max<uint64_t>(saved->offset, kWalHeaderSize);
    // A file that cannot be read contributes no records; the open goes on.
    auto bytes = read_from(path, from);
    if (!bytes) continue;
    size_t end = 0;
    for (const auto& e : scan_records(*bytes, end)) {
      max_seq = std::max(max_seq, e.global_sequence);
      max_txn = std::max(max_txn, e.transaction_id);
    }
    read_more = read_more || !bytes->empty();
    reached = WalCounters{number, from + end, 0, 0};
  }
  wal->global_sequence_ = max_seq;
  wal->highest_txn_id_ = max_txn;
  // What was read past the saved point is saved, so the next open does not read it again.
  if (reached && (!saved || read_more)) wal->save_counters({reached->file_number, reached->offset, max_seq, max_txn});
  // The next file is named now but created by the first record: an open that writes nothing
  // (a reader) leaves no empty file behind and pays no create or directory sync.
  wal->file_number_ = (files.empty() ? 0 : files.back().first) + 1;
  wal->current_path_ = log_path(wal->wal_dir_, wal->file_number_);
  wal->current_size_ = kWalHeaderSize;
  return wal;
}

PersistentWAL::~PersistentWAL() {
  (void)flush_held_locked();
  if (counters_behind_ && fd_ >= 0) save_counters_locked();
  if (counters_fd_ >= 0) ::close(counters_fd_);
  // The zeros ahead of the records go: the file ends with its last record.
  if (fd_ >= 0 && filled_ > current_size_) (void)::ftruncate(fd_, static_cast<off_t>(current_size_));
  if (fd_ >= 0) ::close(fd_);
  if (catalog_fd_ >= 0) ::close(catalog_fd_);
}

uint64_t PersistentWAL::next_global_sequence() {
  std::lock_guard l(seq_mu_);
  return ++global_sequence_;
}

uint64_t PersistentWAL::file_number() const {
  std::lock_guard l(mu_);
  return file_number_;
}

std::filesystem::path PersistentWAL::current_path() const {
  std::lock_guard l(mu_);
  return current_path_;
}

uint64_t PersistentWAL::current_size() const {
  std::lock_guard l(mu_);
  return current_size_;
}

std::expected<void, WALError> PersistentWAL::rotate_wal_file() {
  std::lock_guard l(mu_);
  if (auto r = flush_held_locked(); !r) return r;
  return rotate_locked();
}

bool PersistentWAL::put_locked(std::string_view bytes) {
  if (current_size_ + bytes.size() > filled_) {
    // Records land on bytes the file holds already, so that the sync that makes one durable has
    // no size of the file to record as well (on ext4 that costs a journal commit, a third again of
    // the sync). A fill that fails leaves the records to grow the file as they are written.
    const uint64_t to = std::min(std::max<uint64_t>(current_size_ + bytes.size(), filled_ + kWalGrowStep), options_.max_file_size);
    if (to > filled_) {
      const std::string zeros(static_cast<size_t>(to - filled_), '\0');
      if (write_all_at(fd_, zeros, filled_)) filled_ = to;
    }
  }
  if (!write_all_at(fd_, bytes, current_size_)) return false;
  filled_ = std::max(filled_, current_size_ + bytes.size());
  return true;
}

std::expected<void, WALError> PersistentWAL::flush_held_locked() {
  if (held_.empty()) return {};
  const bool written = put_locked(held_);
  const std::string why = written ? std::string() : err_text();
  // Whatever happened to them, they are not written twice.
  const size_t n = held_.size();
  held_.clear();
  if (!written) return std::unexpected(WALError::io("Failed to write WAL entry: " + why));
  current_size_ += n;
  return {};
}

// Closes the current file, if one was made, and makes the next; with none made yet, it makes the
// one named at open.
std::expected<void, WALError> PersistentWAL::rotate_locked() {
  if (fd_ >= 0) {
    const int old = fd_;
    fd_ = -1;
    const bool synced = ::fdatasync(old) == 0;
    const std::string why = synced ? std::string() : err_text();
    ::close(old);
    if (!synced) return std::unexpected(WALError::io("Failed to sync old WAL: " + why));
    ++file_number_;
  }
  // Another process on the same database may have taken this number since it was chosen; a file
  // is never shared, the next free number is used instead.
  int fd = -1;
  std::filesystem::path path;
  for (;; ++file_number_) {
    path = log_path(wal_dir_, file_number_);
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0 || errno != EEXIST) break;
  }
  if (fd < 0) return std::unexpected(WALError::io("Failed to create WAL file: " + err_text()));
  if (!write_all(fd, wal_header(now_ns()))) {
    const std::string why = err_text();
    ::close(fd);
    return std::unexpected(WALError::io("Failed to write WAL header: " + why));
  }
  // The new name must survive a crash as well as the records that go into it.
  (void)base::sync_directory(wal_dir_);
  fd_ = fd;
  current_path_ = path;
  current_size_ = filled_ = kWalHeaderSize;
  return {};
}

std::expected<void, WALError> PersistentWAL::write_entry(const WALEntry& entry) {
  std::string record = entry.serialize();
  {
    std::lock_guard l(mu_);
    if (!held_.empty() && current_size_ + held_.size() + record.size() > options_.max_file_size)
      if (auto r = flush_held_locked(); !r) return r;
    if (held_.empty() && (fd_ < 0 || current_size_ + record.size() > options_.max_file_size))
      if (auto r = rotate_locked(); !r) return r;
    // The records held back go first, in the same write.
    const size_t held = held_.size();
    if (held) record.insert(0, std::exchange(held_, {}));
    if (!put_locked(record)) return std::unexpected(WALError::io("Failed to write WAL entry: " + err_text()));
    current_size_ += held;
    record.erase(0, held);
    // A transaction's records become durable together with its end: the sync at COMMIT or
    // ROLLBACK carries every record written before it, so its statements pay no sync each.
    const bool ends = entry.entry_type == WALEntryType::Commit || entry.entry_type == WALEntryType::Rollback;
    if (ends && ::fdatasync(fd_) != 0) return std::unexpected(WALError::io("Failed to sync WAL: " + err_text()));
    current_size_ += record.size();
    written_txn_id_ = std::max(written_txn_id_, entry.transaction_id);
    counters_behind_ = true;
    if (entry.entry_type == WALEntryType::Begin) open_txns_.insert(entry.transaction_id);
    if (ends) {
      open_txns_.erase(entry.transaction_id);
      save_counters_locked();
      compact_locked();
    }
  }
  if (is_catalog_record(entry)) return write_catalog(record);
  return {};
}

std::expected<void, WALError> PersistentWAL::write_entry_later(const WALEntry& entry) {
  // A record copied to the catalog log is synced there at once, as write_entry does.
  if (is_catalog_record(entry)) return write_entry(entry);
  const std::string record = entry.serialize();
  std::lock_guard l(mu_);
  // Held records are bounded, and always fit the current file.
  if (!held_.empty() && (current_size_ + held_.size() + record.size() > options_.max_file_size || held_.size() >= kMaxHeldBytes))
    if (auto r = flush_held_locked(); !r) return r;
  if (held_.empty() && (fd_ < 0 || current_size_ + record.size() > options_.max_file_size))
    if (auto r = rotate_locked(); !r) return r;
  held_ += record;
  written_txn_id_ = std::max(written_txn_id_, entry.transaction_id);
  counters_behind_ = true;
  return {};
}

bool PersistentWAL::is_catalog_record(const WALEntry& entry) {
  bool catalog = false;
  if (entry.operation_type) {
    const auto t = *entry.operation_type;
    catalog = t == OperationType::CreateTable || t == OperationType::CreateGraph || t == OperationType::DropTable || t == OperationType::DropGraph;
  }
  if (!catalog) {
    for (const char* word : {"SCHEMA", "INDEX", "CONSTRAINT", "VIEW"})
      if (entry.description.find(word) != std::string::npos) {
        catalog = true;
        break;
      }
  }
  return catalog;
}

void PersistentWAL::save_counters_locked() {
  uint64_t seq = 0;
  {
    std::lock_guard l(seq_mu_);
    seq = global_sequence_;
  }
  save_counters({file_number_, current_size_, seq, std::max(highest_txn_id_, written_txn_id_)});
  counters_behind_ = false;
}

void PersistentWAL::save_counters(const WalCounters& c) {
  if (counters_fd_ < 0) counters_fd_ = ::open((wal_dir_ / "counters").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (counters_fd_ < 0) return;
  const std::string bytes = c.serialize();
  (void)::pwrite(counters_fd_, bytes.data(), bytes.size(), 0);
}

void PersistentWAL::compact_locked() {
  if (!open_txns_.empty() || !held_.empty() || fd_ < 0 || current_size_ < kCompactAt) return;
  uint64_t seq = 0;
  {
    std::lock_guard l(seq_mu_);
    seq = global_sequence_;
  }
  const std::string bytes = WalCounters{file_number_, kWalHeaderSize, seq, std::max(highest_txn_id_, written_txn_id_)}.serialize();
  if (counters_fd_ < 0) counters_fd_ = ::open((wal_dir_ / "counters").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  // Unless the counters are on disk, the records stay: they are what an open would count from.
  if (counters_fd_ < 0 || ::pwrite(counters_fd_, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size()) ||
      ::fdatasync(counters_fd_) != 0 || !base::sync_directory(wal_dir_))
    return;
  // A truncation lost in a crash only leaves the records, which an open reads as before.
  if (::ftruncate(fd_, static_cast<off_t>(kWalHeaderSize)) != 0) return;
  current_size_ = filled_ = kWalHeaderSize;
  counters_behind_ = false;
}

std::expected<void, WALError> PersistentWAL::write_catalog(std::string_view record) {
  std::lock_guard l(catalog_mu_);
  if (catalog_fd_ < 0) {
    ++catalog_counter_;
    const auto path = wal_dir_ / "catalog" / fmt::format("catalog_{:06}.log", catalog_counter_);
    catalog_fd_ = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (catalog_fd_ < 0) return std::unexpected(WALError::io("Failed to create catalog WAL file: " + err_text()));
  }
  if (!write_all(catalog_fd_, record)) return std::unexpected(WALError::io("Failed to write catalog WAL entry: " + err_text()));
  if (::fdatasync(catalog_fd_) != 0) return std::unexpected(WALError::io("Failed to sync catalog WAL: " + err_text()));
  return {};
}

}  // namespace zazazizid::txn
