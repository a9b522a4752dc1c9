// The disk store gives back what its data file no longer uses: a clean close that finds its pages
// hold much less than the file rewrites it densely (the open leaves it as it is, to stay cheap),
// and a process killed at any step of that leaves a store that opens with every record.
#include <csignal>
#include <functional>
#include <fmt/core.h>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <random>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "../../src/storage/persistent/compact.hpp"
#include "open_elsewhere.hpp"
#include "store_contents.hpp"
#include "testing/temp_dir.hpp"
#include "zazazizid/storage/persistent/disk.hpp"

namespace storage_test::compaction_test {

using namespace zazazizid::storage::persistent;
namespace fs = std::filesystem;

// The room the redo log's two headers take; records come after it.
constexpr uint64_t kLogHeaders = 2 * (4096 + 2 * 65536);

uint64_t size_of(const fs::path& p) {
  std::error_code ec;
  const auto n = fs::file_size(p, ec);
  return ec ? 0 : n;
}

ino_t inode_of(const fs::path& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

// A value that names its key, so that a test can find its bytes in the file.
std::string value_of(uint64_t key) { return fmt::format("value-{:016x}-", key) + std::string(180, static_cast<char>('a' + key % 26)); }

// A store written as an import arrives: keys in random order, a few hundred records a commit (its
// pages about two thirds full), then every third record removed, which leaves free pages and
// emptier leaves. Answers its contents; `then` runs with the store still open.
Contents write_sparse_store(const fs::path& store, const std::function<void(DiskStorageDriver&)>& then = {}) {
  auto d = DiskStorageDriver::open(store);
  EXPECT_TRUE(d) << d.error().text();
  std::mt19937_64 rng(7);
  std::vector<uint64_t> keys(60000);
  for (auto& k : keys) k = rng();
  Contents want;
  for (size_t at = 0; at < keys.size(); at += 400) {
    auto w = (*d)->begin_write({"people", "links"});
    EXPECT_TRUE(w);
    for (size_t i = at; i < std::min(keys.size(), at + 400); ++i) {
      const std::string k = fmt::format("{:016x}", keys[i]), tree = i % 4 ? "links" : "people";
      EXPECT_TRUE((*w)->put(tree == "people" ? 0 : 1, k, value_of(keys[i])));
      want[tree][k] = value_of(keys[i]);
    }
    EXPECT_TRUE((*w)->commit());
  }
  for (size_t at = 0; at < keys.size(); at += 1200) {
    auto w = (*d)->begin_write({"people", "links"});
    EXPECT_TRUE(w);
    for (size_t i = at; i < std::min(keys.size(), at + 1200); i += 3) {
      const std::string k = fmt::format("{:016x}", keys[i]), tree = i % 4 ? "links" : "people";
      EXPECT_TRUE((*w)->remove(tree == "people" ? 0 : 1, k));
      want[tree].erase(k);
    }
    EXPECT_TRUE((*w)->commit());
  }
  if (then) then(**d);
  return want;
}

// One sparse store, written once, copied for each case: closed cleanly while another process had it
// open, so that its close left it sparse ("store"), or left by a writer that ended with it open
// ("crashed": its log holds commits the data file's last checkpoint lacks, which the next open
// replays).
struct Sparse {
  testing_support::TempDir dir;
  Contents want;
  uint64_t size = 0;
  Sparse() {
    std::optional<OpenElsewhere> other;
    want = write_sparse_store(dir.path() / "store", [&](DiskStorageDriver&) { other.emplace(dir.path() / "store", false); });
    other.reset();
    size = size_of(dir.path() / "store" / "data.mdb");
    const pid_t pid = ::fork();
    if (pid == 0) write_sparse_store(dir.path() / "crashed", [](DiskStorageDriver&) { ::_exit(0); });
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  void copy_to(const fs::path& store, const char* which = "store") const {
    fs::create_directories(store);
    for (const char* name : {"data.mdb", "redo.log"}) fs::copy_file(dir.path() / which / name, store / name);
  }
};

const Sparse& sparse() {
  static const Sparse s;
  return s;
}

// A byte of `value`'s record changed in the file: the open refuses the store, by its sums.
void expect_a_changed_record_refused(const fs::path& store, const std::string& value) {
  std::string bytes;
  {
    std::ifstream in(store / "data.mdb", std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  const size_t at = bytes.find(value.substr(0, 23));
  ASSERT_NE(at, std::string::npos);
  bytes[at + 6] ^= 0x01;
  std::ofstream(store / "data.mdb", std::ios::binary | std::ios::trunc) << bytes;
  auto d = DiskStorageDriver::open(store);
  ASSERT_FALSE(d);
  EXPECT_NE(d.error().text().find("is damaged"), std::string::npos) << d.error().text();
}

// The open on the start path does not pay for the rewrite: a sparse store, cleanly closed or left by
// a crash, is served from the file it has, which stays where it is while the store is open.
TEST(StoreCompaction, AnOpenLeavesASparseStoreAsItIs) {
  const Sparse& s = sparse();
  for (const char* which : {"store", "crashed"}) {
    SCOPED_TRACE(which);
    testing_support::TempDir dir;
    const fs::path store = dir.path() / "store";
    s.copy_to(store, which);
    const ino_t inode = inode_of(store / "data.mdb");
    const uint64_t size = size_of(store / "data.mdb");
    compact::set_step_hook([](compact::Step) { ADD_FAILURE() << "the open rewrote the store"; });
    auto d = DiskStorageDriver::open(store);
    compact::set_step_hook({});
    ASSERT_TRUE(d) << d.error().text();
    EXPECT_EQ(inode_of(store / "data.mdb"), inode);
    EXPECT_GE(size_of(store / "data.mdb"), size);
    EXPECT_FALSE(fs::exists(store / compact::kTempName));
    auto t = (*d)->open_tree("people");
    ASSERT_TRUE(t);
    const auto& [key, value] = *s.want.at("people").begin();
    auto got = (*t)->get(key);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, value);
  }
}

// Closed cleanly, the store is rewritten, and the open after that finds it dense.
TEST(StoreCompaction, ACleanCloseRewritesASparseStoreDenselyAndKeepsEveryRecord) {
  const Sparse& s = sparse();
  testing_support::TempDir dir;
  const fs::path store = dir.path() / "store";
  s.copy_to(store);
  ASSERT_GT(s.size, uint64_t{12} << 20);
  // The store was closed cleanly: its log holds its headers only.
  EXPECT_LE(size_of(store / "redo.log"), kLogHeaders);

  // Opened, read whole and closed.
  auto got = contents_of(store);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, s.want);
  const uint64_t compacted = size_of(store / "data.mdb");
  EXPECT_LT(compacted, s.size / 2) << "from " << s.size;
  EXPECT_FALSE(fs::exists(store / compact::kTempName));
  EXPECT_FALSE(fs::exists(store / (std::string(compact::kTempName) + "-lock")));
  // The close left its log clean and empty.
  EXPECT_LE(size_of(store / "redo.log"), kLogHeaders);

  // A dense store is left as it is: the next open and close rewrite nothing.
  const ino_t inode = inode_of(store / "data.mdb");
  got = contents_of(store);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, s.want);
  EXPECT_EQ(inode_of(store / "data.mdb"), inode);
  EXPECT_EQ(size_of(store / "data.mdb"), compacted);

  // It takes writes as before, and keeps them.
  {
    auto d = DiskStorageDriver::open(store);
    ASSERT_TRUE(d) << d.error().text();
    auto t = (*d)->open_tree("people");
    ASSERT_TRUE(t);
    ASSERT_TRUE((*t)->insert("after", "compaction"));
  }
  auto want = s.want;
  want["people"]["after"] = "compaction";
  got = contents_of(store);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, want);
}

// The rewritten file carries the sums of its records: a changed byte of a record is refused.
TEST(StoreCompaction, TheRecordSumsHoldForTheRewrittenStore) {
  const Sparse& s = sparse();
  testing_support::TempDir dir;
  const fs::path store = dir.path() / "store";
  s.copy_to(store);
  ASSERT_TRUE(contents_of(store));
  ASSERT_LT(size_of(store / "data.mdb"), s.size / 2);

  expect_a_changed_record_refused(store, s.want.at("links").begin()->second);
}

// A copy of the open store (what a snapshot archives) fills its pages too, and opens with every
// record, without being rewritten again, and with its sums checked.
TEST(StoreCompaction, ACopyOfTheOpenStoreIsDense) {
  testing_support::TempDir dir;
  const fs::path copy = dir.path() / "copy";
  uint64_t open_size = 0;
  const Contents want = write_sparse_store(dir.path() / "store", [&](DiskStorageDriver& d) {
    open_size = size_of(dir.path() / "store" / "data.mdb");
    fs::create_directories(copy);
    auto copied = d.copy_to(copy);
    ASSERT_TRUE(copied) << copied.error().text();
  });
  EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(copy), {}), std::vector<fs::path>{copy / "data.mdb"});
  const uint64_t copied = size_of(copy / "data.mdb");
  EXPECT_LT(copied, open_size / 2) << "from " << open_size;
  const ino_t inode = inode_of(copy / "data.mdb");
  auto got = contents_of(copy);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, want);
  EXPECT_EQ(inode_of(copy / "data.mdb"), inode);
  expect_a_changed_record_refused(copy, want.at("links").begin()->second);
}

// A close while another process has the store open leaves the data file in place (that process
// has it mapped); the last process to close it rewrites it.
TEST(StoreCompaction, AStoreOpenInAnotherProcessIsLeftInPlace) {
  const Sparse& s = sparse();
  testing_support::TempDir dir;
  const fs::path store = dir.path() / "store";
  s.copy_to(store);
  const ino_t inode = inode_of(store / "data.mdb");
  {
    // Started before this process opens the store, so that it holds none of this process's files.
    OpenElsewhere other(store, true);
    auto d = DiskStorageDriver::open(store);
    ASSERT_TRUE(d) << d.error().text();
    d->reset();
    EXPECT_EQ(inode_of(store / "data.mdb"), inode);
    EXPECT_GE(size_of(store / "data.mdb"), s.size);
    other.release();
  }
  EXPECT_NE(inode_of(store / "data.mdb"), inode);
  EXPECT_LT(size_of(store / "data.mdb"), s.size / 2);
  auto got = contents_of(store);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, s.want);
}

const char* name_of(compact::Step step) {
  switch (step) {
    case compact::Step::BeforeSync: return "before the sync";
    case compact::Step::AfterSync: return "after the sync";
    case compact::Step::BeforeRename: return "before the rename";
    case compact::Step::AfterRename: return "after the rename";
  }
  return "?";
}

// A child opens the sparse store, closes it and stops itself at the step of the close's rewrite; it
// is killed there. The next open finds every record, whichever file the folder then holds, and no
// file of the rewrite left over; so does a store whose last writer crashed, whose log the child
// replayed first.
TEST(StoreCompaction, AProcessKilledAtEachStepLeavesAStoreThatOpensWhole) {
  const Sparse& s = sparse();
  for (const char* which : {"store", "crashed"})
    for (compact::Step step : {compact::Step::BeforeSync, compact::Step::AfterSync, compact::Step::BeforeRename, compact::Step::AfterRename}) {
      SCOPED_TRACE(fmt::format("{}, {}", which, name_of(step)));
      testing_support::TempDir dir;
      const fs::path store = dir.path() / "store";
      s.copy_to(store, which);
      if (which == std::string_view("crashed")) {
        ASSERT_GT(size_of(store / "redo.log"), kLogHeaders);
      }
      const pid_t pid = ::fork();
      if (pid == 0) {
        bool closing = false;
        compact::set_step_hook([step, &closing](compact::Step at) {
          // The open must not rewrite.
          if (!closing) ::_exit(5);
          if (at == step) ::raise(SIGSTOP);
        });
        auto d = DiskStorageDriver::open(store);
        closing = true;
        if (d) d->reset();
        // Reaching here, the step was never met.
        ::_exit(d ? 3 : 4);
      }
      ASSERT_GT(pid, 0);
      int status = 0;
      ASSERT_EQ(::waitpid(pid, &status, WUNTRACED), pid);
      ASSERT_TRUE(WIFSTOPPED(status)) << "the child ended with " << status << " without meeting the step";
      ::kill(pid, SIGKILL);
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
      EXPECT_TRUE(WIFSIGNALED(status));

      const bool renamed = step == compact::Step::AfterRename;
      EXPECT_EQ(size_of(store / "data.mdb") < s.size / 2, renamed);
      // Opened and closed cleanly: the close finishes the rewrite that was cut short.
      auto got = contents_of(store);
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(*got, s.want);
      EXPECT_FALSE(fs::exists(store / compact::kTempName));
      EXPECT_LT(size_of(store / "data.mdb"), s.size / 2);
    }
}

}  // namespace storage_test::compaction_test
