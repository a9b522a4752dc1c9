/*
 * Checks the write-ahead log at three levels: the bytes of headers and records, the files a
 * PersistentWAL opens, fills and reopens, and the transactions TransactionManager logs through it;
 * undo-size estimates and an index registry are tested at the end. Records built by entry() go
 * through the log and are read back from disk by records_in(), so the tests compare file contents
 * and not just return values. Tests that touch the disk work in their own TempDir. State passes
 * from one open to the next through that directory, so a log or manager is destroyed, often by
 * closing a block, before its successor opens.
 */
#include <fstream>
#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>

#include "base/fs.hpp"
#include "test_util.hpp"
#include "testing/temp_dir.hpp"
#include "zazazizid/storage/indexes/index_manager.hpp"
#include "zazazizid/storage/txn/transaction.hpp"
#include "zazazizid/storage/txn/wal.hpp"

namespace storage_test {

using namespace zazazizid;
using namespace zazazizid::txn;
using zz_test::hex;
using zz_test::u64;

namespace {

// The timestamp and sequence number are fixed so that serialized bytes repeat from run to run. A
// record takes 46 bytes plus its description, so the default "op" gives 48; the size sums in the
// tests below rest on that. Passing nullopt for op makes a record that carries no operation.
WALEntry entry(uint64_t seq, std::string desc = "op", std::optional<OperationType> op = OperationType::Insert, uint64_t txn = 1) {
  WALEntry e;
  e.description = std::move(desc);
  e.timestamp_ns = 4;
  e.transaction_id = txn;
  e.global_sequence = seq;
  e.sequence_number = 3;
  e.entry_type = WALEntryType::Operation;
  e.operation_type = op;
  return e;
}

// A log file's header opens with the same ZURI mark as a record, so it is cut off before the scan.
// Catalog files are read with a skip of 0. The file must be at least skip bytes long, since substr
// throws past the end.
std::vector<WALEntry> records_in(const std::filesystem::path& file, size_t skip = kWalHeaderSize) {
  auto bytes = base::read_file(file);
  EXPECT_TRUE(bytes);
  return scan_records(std::string_view(*bytes).substr(skip));
}

// Replaces whatever the file held. The temporary stream is closed at the end of the statement, so
// the bytes are written out before the next line opens the path.
void write_raw(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

// Keeps the nine permission bits and drops the file type, so directories and files compare against
// plain octal modes.
mode_t mode_of(const std::filesystem::path& p) {
  struct stat st;
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 0777;
}

class FakeSession final : public UserSession {
 public:
  std::optional<std::string> current_graph() const override { return "/s/g"; }
};

class FakeSessions final : public SessionManager {
 public:
  // Knows the single id "s1"; other ids give null, which is how the tests reach the manager's "not
  // found" error. Each hit builds a new session, so nothing is remembered between calls.
  std::shared_ptr<UserSession> get_session(std::string_view id) const override {
    return id == "s1" ? std::make_shared<FakeSession>() : nullptr;
  }
};

}  // namespace

TEST(WalFormat, GoldenHeaderAndRecords) {
  EXPECT_EQ(crc32("123456789"), 0xCBF43926u);
  // The header is 64 bytes: 4 of mark, 2 of version-like bytes 01 00, 8 of the given number with
  // its low byte first, then 50 zero bytes, written here as 100 hex digits.
  EXPECT_EQ(hex(wal_header(0x0102030405060708ULL)), hex("ZURI") + "0100" + "0807060504030201" + std::string(100, '0'));

  WALEntry e = entry(2, "hi");
  e.transaction_id = 1;
  const std::string rec = e.serialize();
  // The four numbers differ so that swapped fields would show: transaction 1, global sequence 2,
  // sequence number 3, timestamp 4. Then come the operation byte, a 4-byte length with its low
  // byte first, the text and a 4-byte checksum. Changing this string means that logs already on
  // disk no longer parse.
  EXPECT_EQ(hex(rec), hex("ZURI") + "02" + u64(1) + u64(2) + u64(3) + u64(4) + "0a" + "02000000" + hex("hi") + "5498d41e");
  EXPECT_EQ(*WALEntry::parse(rec), e);

  WALEntry begin;
  begin.entry_type = WALEntryType::Begin;
  begin.transaction_id = 7;
  begin.global_sequence = 1;
  const std::string empty = begin.serialize();
  // The smallest record: 4 mark + 1 type + 4 x 8 numbers + 1 operation + 4 length + 4 checksum =
  // 46 bytes.
  EXPECT_EQ(empty.size(), 46u);
  // Hex digit 74 is byte 37, the operation byte; ff there stands for a record without an
  // operation, and parse turns it back into an empty optional.
  EXPECT_EQ(hex(empty).substr(74), "ff" "00000000" "3d97c6a2");
  EXPECT_FALSE(WALEntry::parse(empty)->operation_type);
}

TEST(WalFormat, ParserRejectsAndScannerResynchronises) {
  std::string bad_op = entry(1).serialize();
  for (uint8_t code : {uint8_t{2}, uint8_t{100}}) {
    // Byte 37 is the operation byte: 4 + 1 + 32 bytes come before it. The checksum is left stale,
    // yet the error names the operation, so the parser must check that code before the checksum.
    // The type byte at offset 4 is tested the same way below.
    bad_op[37] = static_cast<char>(code);
    EXPECT_EQ(WALEntry::parse(bad_op).error(), "Invalid operation type");
  }
  std::string bad_type = entry(1).serialize();
  bad_type[4] = 9;
  EXPECT_EQ(WALEntry::parse(bad_type).error(), "Invalid entry type");
  std::string bad_sum = entry(1, "hello").serialize();
  // The description starts at byte 42, so this turns the "e" of "hello" into "E". The lengths and
  // codes stay valid, and the checksum alone can catch the change.
  bad_sum[43] ^= 0x20;
  EXPECT_EQ(WALEntry::parse(bad_sum).error(), "Checksum mismatch");
  // The whole record is 48 bytes with its checksum in bytes 44 to 47; cutting at 45 leaves one
  // byte of the checksum.
  EXPECT_EQ(WALEntry::parse(entry(1).serialize().substr(0, 45)).error(), "Truncated description or checksum");

  // Garbage, a damaged record, then good ones; a record with a tiny description ends the stream.
  const std::string stream = "xxZUR" + entry(1).serialize() + bad_sum + "ZURIjunk" + entry(3).serialize() + entry(4, "").serialize();
  // The leading "xxZUR" checks that a partial mark does not swallow the real one right after it.
  // The later "ZURIjunk" is a full mark with a bad type byte, from which the scan must move on to
  // find record 3. The last record, at the 46-byte minimum, guards against a bound that stops the
  // scan too early.
  const auto found = scan_records(stream);
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0].global_sequence, 1u);
  EXPECT_EQ(found[1].global_sequence, 3u);
  EXPECT_EQ(found[2].global_sequence, 4u);
}

TEST(Wal, FreshOpenWriteAndReopenRestoresCounters) {
  testing_support::TempDir dir;
  {
    auto wal = PersistentWAL::open(dir.path());
    ASSERT_TRUE(wal) << wal.error().display();
    const auto file = dir.path() / "wal" / "wal_000001.log";
    // The log file is named at open but made by the first record, so an open that writes
    // nothing leaves no file.
    EXPECT_EQ((*wal)->current_path(), file);
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_EQ(mode_of(dir.path() / "wal"), 0700u);
    EXPECT_EQ(mode_of(dir.path() / "wal" / "catalog"), 0700u);
    EXPECT_EQ((*wal)->next_global_sequence(), 1u);
    ASSERT_TRUE((*wal)->write_entry(entry(1, "op", OperationType::Insert, 41)));
    // The record follows the header; zeros fill the file ahead of the records while it is open.
    const size_t one = 64u + entry(1, "op").serialize().size();
    EXPECT_EQ((*wal)->current_size(), one);
    const auto bytes = base::read_file(file);
    ASSERT_TRUE(bytes);
    ASSERT_GE(bytes->size(), one);
    EXPECT_EQ(bytes->substr(64, one - 64), entry(1, "op", OperationType::Insert, 41).serialize());
    // With one record, one = 64 + 48 = 112; bytes from there on must be zeros, as a reader takes
    // the last record from content and not from file size while the log is open.
    EXPECT_EQ(bytes->find_first_not_of('\0', one), std::string::npos);
    EXPECT_EQ(mode_of(file), 0600u);
    // Transaction ids run from 42 to 97 as s goes from 2 to 57, and the first record had 41. The
    // 97 is what the reopened log must report as its highest id.
    for (uint64_t s = 2; s <= 57; ++s) {
      const uint64_t seq = (*wal)->next_global_sequence();
      ASSERT_TRUE((*wal)->write_entry(entry(seq, "op", OperationType::Insert, 40 + s)));
    }
    EXPECT_EQ(records_in(file).size(), 57u);
  }
  // Closed, the file ends with its last record.
  EXPECT_EQ(std::filesystem::file_size(dir.path() / "wal" / "wal_000001.log"), 64u + 57 * entry(1, "op").serialize().size());
  // Opens that write nothing take no file number.
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(PersistentWAL::open(dir.path()));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "wal" / "wal_000002.log"));
  // Names that are not log files are ignored; "+7" counts as 7.
  for (const char* name : {"wal_abc.log", "wal_.log", "wal_-1.log", "notes.txt"}) write_raw(dir.path() / "wal" / name, "junk");
  write_raw(dir.path() / "wal" / "wal_+7.log", wal_header(0) + entry(3, "x").serialize());
  // A damaged file costs only its damaged records.
  std::string damaged = wal_header(0) + entry(60, "lost").serialize() + entry(58, "kept").serialize();
  // Byte 107 is the second letter of "lost" in the first record. Its checksum fails, so sequence
  // 60 is dropped while the record after it, 58, is still read.
  damaged[64 + 43] ^= 1;
  write_raw(dir.path() / "wal" / "wal_000003.log", damaged);
  auto wal = PersistentWAL::open(dir.path());
  ASSERT_TRUE(wal);
  // The highest number among the log files is 7, from "wal_+7.log", so the next is 8. The gaps at
  // 2 and 4 to 6 are not filled.
  EXPECT_EQ((*wal)->file_number(), 8u);
  EXPECT_EQ((*wal)->current_path().filename(), "wal_000008.log");
  // The highest intact sequence is 58, from the damaged file, which gives 59. Had the broken
  // record counted, this would be 61.
  EXPECT_EQ((*wal)->next_global_sequence(), 59u);
  EXPECT_EQ((*wal)->highest_transaction_id(), 97u);
}

TEST(Wal, OpenReadsOnlyPastTheSavedCountersAndNeverGoesBack) {
  // A writer ends a transaction and closes; each case then changes what lies on disk and checks
  // the counters the next open restores (next sequence, highest transaction id).
  auto ending = [](uint64_t seq, uint64_t txn) {
    // An ending carries no operation; the Commit type marks it as the end of its transaction.
    WALEntry e = entry(seq, "end", std::nullopt, txn);
    e.entry_type = WALEntryType::Commit;
    return e;
  };
  // Leaves sequences 1 to 5 on disk, with transactions 10 to 13 on the operations and 14 on the
  // commit, hence the 6 and 14 expected in the cases. The log is destroyed on return, so changes
  // are made to closed files. The assertions here leave the lambda and not the test.
  auto prepare = [&](const std::filesystem::path& dir) {
    auto wal = PersistentWAL::open(dir);
    ASSERT_TRUE(wal);
    for (uint64_t s = 1; s <= 4; ++s) ASSERT_TRUE((*wal)->write_entry(entry((*wal)->next_global_sequence(), "op", OperationType::Insert, 9 + s)));
    ASSERT_TRUE((*wal)->write_entry(ending((*wal)->next_global_sequence(), 14)));
  };
  // Sequence 9 and transaction 30 lie above what prepare() leaves, so 10 and 30 show that this
  // record was read, while 6 and 14 show that it was not.
  const std::string extra = entry(9, "late", OperationType::Insert, 30).serialize();
  struct Case {
    const char* what;
    std::function<void(const std::filesystem::path& wal)> change;
    uint64_t next_sequence, transaction;
  };
  // Each change gets the wal directory itself. The covered-bytes case puts a record of the same 48
  // bytes over the first one, so that no offset moves; a full read would find its sequence 1000
  // and give 1001 instead of 6. In the tail case the records are gone, so 6 and 14 can come from
  // the counters file alone.
  const Case cases[] = {
      {"as closed", [](const auto&) {}, 6, 14},
      {"counters lost", [](const auto& w) { std::filesystem::remove(w / "counters"); }, 6, 14},
      {"counters torn", [](const auto& w) {
         auto b = *base::read_file(w / "counters");
         b[20] ^= 1;
         write_raw(w / "counters", b);
       }, 6, 14},
      // Records written past the saved point (a crash before the next save) are read.
      {"records past the point", [&](const auto& w) { std::ofstream(w / "wal_000001.log", std::ios::binary | std::ios::app) << extra; }, 10, 30},
      {"a later file", [&](const auto& w) { write_raw(w / "wal_000002.log", wal_header(0) + extra); }, 10, 30},
      // What the point covers is not read again: a record before it changed in place stays unseen,
      // and a log that lost its tail keeps the counters saved.
      {"covered bytes not read", [](const auto& w) {
         auto b = *base::read_file(w / "wal_000001.log");
         const std::string big = entry(1000, "op", OperationType::Insert, 10).serialize();
         b.replace(kWalHeaderSize, big.size(), big);
         write_raw(w / "wal_000001.log", b);
       }, 6, 14},
      {"tail lost", [](const auto& w) { std::filesystem::resize_file(w / "wal_000001.log", kWalHeaderSize); }, 6, 14},
      // Counters pointing into a file that is gone are not trusted: every file is read.
      {"its file gone", [&](const auto& w) {
         std::filesystem::remove(w / "wal_000001.log");
         write_raw(w / "wal_000005.log", wal_header(0) + extra);
       }, 10, 30},
  };
  for (const Case& c : cases) {
    testing_support::TempDir dir;
    prepare(dir.path());
    c.change(dir.path() / "wal");
    for (int open = 0; open < 2; ++open) {  // the second open reads the counters the first saved
      auto wal = PersistentWAL::open(dir.path());
      ASSERT_TRUE(wal) << c.what;
      EXPECT_EQ((*wal)->highest_transaction_id(), c.transaction) << c.what << " " << open;
      EXPECT_EQ((*wal)->next_global_sequence(), c.next_sequence) << c.what << " " << open;
    }
  }
}

TEST(Wal, AFileMadeByAnotherWriterAfterOpenIsNeverShared) {
  testing_support::TempDir dir;
  auto wal = PersistentWAL::open(dir.path());
  ASSERT_TRUE(wal);
  const std::string theirs = wal_header(0) + entry(9, "theirs").serialize();
  // The log has picked the name wal_000001.log but has not made the file, so another writer can
  // still take it. The first write must notice the existing file and move to number 2 instead of
  // appending or truncating.
  write_raw(dir.path() / "wal" / "wal_000001.log", theirs);
  ASSERT_TRUE((*wal)->write_entry(entry(1)));
  EXPECT_EQ((*wal)->file_number(), 2u);
  EXPECT_EQ(*base::read_file(dir.path() / "wal" / "wal_000001.log"), theirs);
  ASSERT_EQ(records_in(dir.path() / "wal" / "wal_000002.log").size(), 1u);
}

TEST(Wal, RotationAndCatalogCopies) {
  testing_support::TempDir dir;
  // One record is 48 bytes, so the limit below is 64 + 2 x 48 = 160.
  const size_t rec = entry(1).serialize().size();
  // Room for exactly two records after the header.
  auto wal = PersistentWAL::open(dir.path(), WalOptions{kWalHeaderSize + 2 * rec});
  ASSERT_TRUE(wal);
  ASSERT_TRUE((*wal)->write_entry(entry(1)));
  ASSERT_TRUE((*wal)->write_entry(entry(2)));  // lands exactly on the limit
  EXPECT_EQ((*wal)->file_number(), 1u);
  // A third record would bring the first file to 208 bytes, past 160, so the log changes file
  // before writing and the record is not split.
  ASSERT_TRUE((*wal)->write_entry(entry(3)));
  EXPECT_EQ((*wal)->file_number(), 2u);
  EXPECT_EQ(records_in(dir.path() / "wal" / "wal_000001.log").size(), 2u);
  EXPECT_EQ(records_in(dir.path() / "wal" / "wal_000002.log").size(), 1u);

  // Catalog copies are chosen in two ways: this record by its CreateGraph operation, the next by
  // its text, as its operation is Insert. The lower-case "create index" is not copied, so the text
  // match is case-sensitive.
  ASSERT_TRUE((*wal)->write_entry(entry(4, "graph", OperationType::CreateGraph)));
  ASSERT_TRUE((*wal)->write_entry(entry(5, "CREATE INDEX idx", OperationType::Insert)));
  ASSERT_TRUE((*wal)->write_entry(entry(6, "create index idx", OperationType::Insert)));
  const auto catalog_file = dir.path() / "wal" / "catalog" / "catalog_000001.log";
  const auto cat = records_in(catalog_file, 0);
  // The main log changes file again during these writes, for 112 + 51 = 163 passes the limit, yet
  // both copies land in catalog_000001.log: its number does not follow that of the log.
  ASSERT_EQ(cat.size(), 2u);
  EXPECT_EQ(cat[0].global_sequence, 4u);
  EXPECT_EQ(cat[1].global_sequence, 5u);
  EXPECT_EQ(mode_of(catalog_file), 0600u);
  EXPECT_EQ(WALError::io("x").display(), "WAL IO Error: x");
}

// Held records reach the file with the next record written at once, before it, or before the
// file changes when they no longer fit it, or at close; the files keep the order records were given.
TEST(Wal, HeldRecordsGoOutInOrderBeforeTheNextRecordOrFile) {
  testing_support::TempDir dir;
  const size_t rec = entry(1).serialize().size();
  // Three 48-byte records fit: 64 + 144 = 208 bytes.
  auto wal = PersistentWAL::open(dir.path(), WalOptions{kWalHeaderSize + 3 * rec});
  ASSERT_TRUE(wal);
  auto sequences = [&](int file) {
    std::vector<uint64_t> out;
    for (const auto& e : records_in(dir.path() / "wal" / fmt::format("wal_{:06}.log", file))) out.push_back(e.global_sequence);
    return out;
  };
  ASSERT_TRUE((*wal)->write_entry_later(entry(1)));
  ASSERT_TRUE((*wal)->write_entry_later(entry(2)));
  // The file must already exist here, as records_in expects the read to succeed; what is still
  // missing is the held records.
  EXPECT_TRUE(sequences(1).empty());
  ASSERT_TRUE((*wal)->write_entry(entry(3)));
  EXPECT_EQ(sequences(1), (std::vector<uint64_t>{1, 2, 3}));
  // File 1 is full, so 4, 5 and 6 are held for file 2. Record 7 no longer fits there, which forces
  // those three out before the log moves to file 3, where 7 stays held.
  for (uint64_t s = 4; s <= 7; ++s) ASSERT_TRUE((*wal)->write_entry_later(entry(s)));
  EXPECT_EQ(sequences(2), (std::vector<uint64_t>{4, 5, 6}));
  EXPECT_EQ((*wal)->file_number(), 3u);
  // Destroys the log, and closing it must write out record 7, which no later write will carry.
  wal->reset();
  EXPECT_EQ(sequences(3), (std::vector<uint64_t>{7}));
}

TEST(Wal, OpenFailsWhereTheDirectoryCannotBeMade) {
  testing_support::TempDir dir;
  write_raw(dir.path() / "file", "x");
  // The parent is a regular file, so no wal directory can be made below it. The checks compare
  // prefixes because the rest of the message comes from the system.
  auto wal = PersistentWAL::open(dir.path() / "file");
  ASSERT_FALSE(wal);
  EXPECT_TRUE(wal.error().display().starts_with("WAL IO Error: Failed to create WAL directory: ")) << wal.error().display();
  auto m = TransactionManager::create(dir.path() / "file");
  ASSERT_FALSE(m);
  EXPECT_TRUE(m.error().display().starts_with("Runtime error: Failed to initialize WAL: WAL IO Error: Failed to create WAL directory")) << m.error().display();
}

TEST(Transactions, LifecycleAndLogRecords) {
  testing_support::TempDir dir;
  auto m = *TransactionManager::create(dir.path());
  auto t1 = m->start_transaction(std::nullopt, std::nullopt);
  ASSERT_TRUE(t1);
  ASSERT_TRUE(m->log_operation(*t1, OperationType::Insert, "INSERT (a)"));
  ASSERT_TRUE(m->log_operation(*t1, OperationType::Match, "MATCH (a)"));
  auto state = *m->get_transaction(*t1);
  ASSERT_TRUE(state);
  // Insert moved the sequence number from 0 to 1 and Match left it there, though both are logged.
  // The state holds three operations, one more than the two log_operation calls.
  EXPECT_EQ(state->sequence_number, 1u);
  EXPECT_EQ(state->operations.size(), 3u);
  ASSERT_TRUE(m->commit_transaction(*t1));
  // Ending a transaction keeps its state, so a second commit reports "not active", while an id
  // that was never started reports "not found".
  auto again = m->commit_transaction(*t1);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().display(), "Runtime error: Transaction " + t1->display() + " is not active");
  EXPECT_EQ(m->log_operation(TransactionId{999999}, OperationType::Insert, "x").error().display(), "Runtime error: Transaction txn_999999 not found");

  const auto recs = records_in(m->wal().current_path());
  // Begin, Insert, Match and Commit. The log is still open, so the scan also has to pass over any
  // zero fill after them.
  ASSERT_EQ(recs.size(), 4u);
  EXPECT_EQ(recs[0].entry_type, WALEntryType::Begin);
  EXPECT_EQ(recs[0].description, "BEGIN TRANSACTION - READ COMMITTED isolation level, READ WRITE access mode");
  EXPECT_FALSE(recs[0].operation_type);
  EXPECT_EQ(recs[1].operation_type, OperationType::Insert);
  EXPECT_EQ(recs[1].sequence_number, 1u);
  EXPECT_EQ(recs[3].entry_type, WALEntryType::Commit);
  EXPECT_EQ(recs[3].description, "COMMIT TRANSACTION - final sequence number: 1");
  for (size_t i = 0; i < recs.size(); ++i) {
    EXPECT_EQ(recs[i].transaction_id, t1->value);
    EXPECT_EQ(recs[i].global_sequence, i + 1);
  }

  auto t2 = *m->start_transaction(std::nullopt, std::nullopt);
  ASSERT_TRUE(m->rollback_transaction(t2));
  EXPECT_EQ(m->log_operation(t2, OperationType::Insert, "x").error().display(), "Runtime error: Transaction " + t2.display() + " is not active");
  // Nothing was logged between start and rollback, so the final sequence number is 0.
  EXPECT_EQ(records_in(m->wal().current_path()).back().description, "ROLLBACK TRANSACTION - final sequence number: 0");
}

// Once no transaction it began is open, a log file past its size limit starts over after its
// header: the records served their purpose, and the next open restores the counters they held. A
// transaction still open keeps every record.
TEST(Transactions, ALogWithNoOpenTransactionStartsOverPastItsLimit) {
  testing_support::TempDir dir;
  const std::string description(1000, 'x');
  uint64_t last_id = 0, last_sequence = 0;
  {
    auto m = *TransactionManager::create(dir.path());
    const auto path = [&] { return m->wal().current_path(); };
    auto t1 = *m->start_transaction(std::nullopt, std::nullopt);
    // This second transaction stays open across the commit of t1, so the log cannot start over
    // until its rollback.
    auto t2 = *m->start_transaction(std::nullopt, std::nullopt);
    // The bound is inclusive so that the descriptions alone pass the limit: were kCompactAt 2500,
    // i would run from 0 to 2 and write three records with 3000 bytes of text.
    for (uint64_t i = 0; i <= PersistentWAL::kCompactAt / description.size(); ++i)
      ASSERT_TRUE(m->log_operation(t1, OperationType::Insert, description));
    ASSERT_TRUE(m->commit_transaction(t1));
    EXPECT_GT(std::filesystem::file_size(path()), PersistentWAL::kCompactAt) << "t2 is open";
    ASSERT_TRUE(m->rollback_transaction(t2));
    // Starting over cuts the same file back to its 64-byte header; the name check after it shows
    // that no new file number is taken.
    EXPECT_EQ(std::filesystem::file_size(path()), kWalHeaderSize);
    EXPECT_EQ(path().filename(), "wal_000001.log");
    // The next records follow the header; a log under its limit keeps them.
    auto t3 = *m->start_transaction(std::nullopt, std::nullopt);
    ASSERT_TRUE(m->log_operation(t3, OperationType::Insert, "INSERT (a)"));
    ASSERT_TRUE(m->commit_transaction(t3));
    const auto recs = records_in(path());
    ASSERT_EQ(recs.size(), 3u);
    EXPECT_EQ(recs[0].entry_type, WALEntryType::Begin);
    EXPECT_EQ(recs[0].transaction_id, t3.value);
    EXPECT_EQ(recs[2].entry_type, WALEntryType::Commit);
    // Ids must not restart with the log, or a new transaction could share an id with an earlier
    // one.
    EXPECT_GT(t3.value, t2.value);
    last_id = t3.value;
    last_sequence = recs[2].global_sequence;
  }
  // Reopened, with and without the records written since the log started over.
  for (bool truncated : {false, true}) {
    // The uncut pass has to come first, as the cut is lasting. With just the header left, the id
    // and sequence can come from the saved counters alone.
    if (truncated) std::filesystem::resize_file(dir.path() / "wal" / "wal_000001.log", kWalHeaderSize);
    auto m = *TransactionManager::create(dir.path());
    EXPECT_EQ(m->wal().highest_transaction_id(), last_id) << truncated;
    EXPECT_EQ(m->wal().next_global_sequence(), last_sequence + 1) << truncated;
  }
}

TEST(Transactions, CharacteristicsAndIsolation) {
  testing_support::TempDir dir;
  auto m = *TransactionManager::create(dir.path());
  // The stored mode applies to the next start alone: ro takes it, and rw, started right after, is
  // back to read-write.
  ASSERT_TRUE(m->set_next_transaction_characteristics(std::nullopt, AccessMode::ReadOnly));
  auto ro = *m->start_transaction(std::nullopt, std::nullopt);
  EXPECT_EQ((*m->get_transaction(ro))->access_mode, AccessMode::ReadOnly);
  auto rw = *m->start_transaction(std::nullopt, std::nullopt);
  EXPECT_EQ((*m->get_transaction(rw))->access_mode, AccessMode::ReadWrite);

  ASSERT_TRUE(m->set_next_transaction_characteristics(std::nullopt, AccessMode::ReadOnly));
  auto ser = m->start_transaction(IsolationLevel::Serializable, std::nullopt);
  ASSERT_FALSE(ser);
  EXPECT_EQ(ser.error().kind(), executor::ExecutionError::Kind::UnsupportedOperator);
  EXPECT_EQ(ser.error().display(),
            "Unsupported operator: Isolation level SERIALIZABLE not yet supported. Only READ COMMITTED is currently implemented.");
  auto after = *m->start_transaction(std::nullopt, std::nullopt);
  EXPECT_EQ((*m->get_transaction(after))->access_mode, AccessMode::ReadWrite);  // cleared by the failed start

  // Case does not matter and an underscore may stand for the space. Parsing accepts levels that a
  // start may refuse, such as Serializable above, and the error repeats the text as given.
  EXPECT_EQ(parse_isolation_level("read_committed"), IsolationLevel::ReadCommitted);
  EXPECT_EQ(parse_isolation_level("Repeatable Read"), IsolationLevel::RepeatableRead);
  EXPECT_EQ(parse_isolation_level("snapshot").error(), "Unknown isolation level: snapshot");
}

TEST(Transactions, SessionsCleanupStatisticsAndUniqueIds) {
  testing_support::TempDir dir;
  TransactionId last{};
  {
    auto m = *TransactionManager::create(dir.path());
    m->set_session_manager(std::make_shared<FakeSessions>());
    auto missing = m->start_transaction_with_session(std::nullopt, std::nullopt, "nobody");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().display(), "Runtime error: Session nobody not found");
    auto s1 = *m->start_transaction_with_session(std::nullopt, std::nullopt, "s1");
    auto plain = *m->start_transaction(std::nullopt, std::nullopt);
    auto done = *m->start_transaction_with_session(std::nullopt, std::nullopt, "s1");
    ASSERT_TRUE(m->commit_transaction(done));
    // Both s1 and done belong to this session, but the committed one is no longer listed.
    EXPECT_EQ(*m->get_session_transactions("s1"), std::vector<TransactionId>{s1});
    EXPECT_EQ(*m->get_transaction_current_graph(s1), "/s/g");
    EXPECT_FALSE(*m->get_transaction_current_graph(plain));
    EXPECT_TRUE(s1.value < plain.value && plain.value < done.value);
    auto c2 = *m->start_transaction(std::nullopt, std::nullopt);
    auto rb = *m->start_transaction(std::nullopt, std::nullopt);
    ASSERT_TRUE(m->commit_transaction(c2));
    ASSERT_TRUE(m->rollback_transaction(rb));
    auto stats = *m->get_statistics();
    // The five are s1, plain, done, c2 and rb; the failed start for "nobody" is not counted. Open
    // are s1 and plain, committed are done and c2, rolled back is rb.
    EXPECT_EQ(stats.total, 5u);
    EXPECT_EQ(stats.active, 2u);
    EXPECT_EQ(stats.committed, 2u);
    EXPECT_EQ(stats.rolled_back, 1u);
    // Cleanup drops the three ended transactions and leaves the two open ones.
    EXPECT_EQ(*m->cleanup_completed_transactions(), 3u);
    EXPECT_EQ(m->get_active_transaction_ids()->size(), 2u);
    // The last id handed out, and so the highest in the log, which the reopened manager must go
    // beyond.
    last = rb;
  }
  // Identifiers continue after the highest one in the log.
  auto m = *TransactionManager::create(dir.path());
  EXPECT_GT(m->start_transaction(std::nullopt, std::nullopt)->value, last.value);
}

TEST(Transactions, UndoLogEstimates) {
  TransactionLog log;
  log.log_operation(UndoOperation::insert_node("/aaaaaaaaa", "n123"));
  // A fixed 192 plus the bytes of the names: 10 for the graph and 4 for the node give 206. The
  // empty batch adds another 192, for 398.
  EXPECT_EQ(log.memory_estimate, 206u);
  log.log_operation(UndoOperation::batch({}));
  EXPECT_EQ(log.memory_estimate, 398u);
  EXPECT_EQ(log.operation_count, 2u);
  // The string counts its 3 bytes and the number 8; the list adds nothing of its own.
  EXPECT_EQ(estimate_value_size(Value::list({Value::string("abc"), Value::number(2.5)})), 11u);
  // A batch counts 192 plus its direct children: 192 + 1 + 1 = 194 for the node. A batch inside a
  // batch counts as a flat 192, its own child left out, so the sum is 578.
  EXPECT_EQ(estimate_undo_size(UndoOperation::batch({UndoOperation::insert_node("g", "n"), UndoOperation::batch({UndoOperation::insert_node("g", "n")})})),
            192u + 194u + 192u);
  Edge e("e", "a", "b", "L");
  e.set_property("k", Value::boolean(true));
  // On top of the fixed 336 come graph "g" and id "e" (2), the edge's own id, two ends and label
  // (4), and the key "k" with its boolean (2), 344 in all.
  EXPECT_EQ(estimate_undo_size(UndoOperation::delete_edge("g", "e", e)), 336u + 2 + 4 + 2);
}

TEST(IndexRegistry, NamesAndParameters) {
  using namespace zazazizid::storage::indexes;
  IndexManager m;
  EXPECT_TRUE(m.list_indexes().empty());
  ASSERT_TRUE(m.create_index("idx", {GraphIndexType::PathIndex}, {}));
  auto dup = m.create_index("idx", {GraphIndexType::PathIndex}, {});
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().display(), "Index 'idx' already exists");
  EXPECT_EQ(m.list_indexes(), std::vector<std::string>{"idx"});
  EXPECT_EQ(m.delete_index("missing").error().display(), "Index 'missing' not found");
  ASSERT_TRUE(m.delete_index("idx"));
  // Names are case-sensitive: "Idx" can be created and found while "idx" stays absent. Searching
  // the index with nothing in it succeeds with an empty result.
  ASSERT_TRUE(m.create_index("Idx", {GraphIndexType::AdjacencyList}, {}));
  EXPECT_FALSE(m.index_exists("idx"));
  EXPECT_TRUE(m.search_index_sync("Idx", "q", 10)->empty());
  EXPECT_EQ(IndexError::dimension_mismatch(3, 4).display(), "Dimension mismatch: expected 3, got 4");
  EXPECT_EQ(IndexError(IndexError::Kind::NotReady).debug(), "NotReady");

  auto cfg = IndexConfig::with_parameters({{"k", Value::number(2.9)}, {"n", Value::number(-2.9)}, {"s", Value::string("x")}});
  // Conversion to integer drops the fraction toward zero: 2.9 gives 2 and -2.9 gives -2, where
  // rounding down would give -3. The float getter returns the value unchanged, and a number is not
  // turned into a string.
  EXPECT_EQ(cfg.get_int_parameter("k"), 2);
  EXPECT_EQ(cfg.get_float_parameter("k"), 2.9);
  EXPECT_FALSE(cfg.get_string_parameter("k"));
  EXPECT_EQ(cfg.get_int_parameter("n"), -2);
  EXPECT_EQ(cfg.get_string_parameter("s"), "x");
  EXPECT_FALSE(cfg.get_int_parameter("absent"));
}

}  // namespace storage_test
