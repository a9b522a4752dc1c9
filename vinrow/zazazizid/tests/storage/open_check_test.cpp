// What an open of a disk store checks before it serves: every page, unless the last clean close
// found the data file whole and the file is as that close left it, or another process that has the
// store open vouches for it. Damage written to the file after such a close is still refused.
#include <sys/stat.h>
#include <fcntl.h>
#include <fmt/core.h>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <iterator>
#include <optional>
#include <sys/wait.h>
#include <unistd.h>

#include "../../src/storage/persistent/store_seal.hpp"
#include "open_elsewhere.hpp"
#include "testing/processes.hpp"
#include "testing/temp_dir.hpp"
#include "zazazizid/storage/persistent/disk.hpp"

namespace storage_test::open_check_test {

using namespace zazazizid::storage::persistent;
namespace fs = std::filesystem;

constexpr int kRows = 20000;  // about 3 MiB of pages: a store whose clean close seals it

std::string key(int i) { return fmt::format("key-{:06}", i); }
std::string value(int i) { return fmt::format("value-{:06}-", i) + std::string(80, static_cast<char>('a' + i % 26)); }

std::string bytes_of(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
void write_bytes(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes; }

// A store of `rows` records in each of a graph's node and edge trees (and a few in its metadata
// tree), closed cleanly.
void fill(const fs::path& store, int rows = kRows) {
  auto d = DiskStorageDriver::open(store);
  ASSERT_TRUE(d) << d.error().text();
  for (const char* tree : {"nodes_g", "edges_g", "metadata_g"}) {
    auto t = (*d)->open_tree(tree);
    ASSERT_TRUE(t);
    std::vector<std::pair<std::string, std::string>> batch;
    for (int i = 0; i < (tree[0] == 'm' ? 3 : rows); ++i) batch.emplace_back(key(i), value(i));
    ASSERT_TRUE((*t)->batch_insert(batch));
  }
}

// One record written, in a commit of its own.
void put(DiskStorageDriver& d, int i) {
  auto w = d.begin_write({"nodes_g"});
  ASSERT_TRUE(w);
  ASSERT_TRUE((*w)->put(0, key(i), value(i + 1)));
  ASSERT_TRUE((*w)->commit());
}

std::string name(OpenCheck c) {
  switch (c) {
    case OpenCheck::Walked: return "walked";
    case OpenCheck::Sealed: return "sealed";
    case OpenCheck::Beside: return "beside";
  }
  return "?";
}

// Every record of the store as `fill` (and `put`) left it: the open served what was written.
void expect_records(DiskStorageDriver& d, std::optional<int> put_at = std::nullopt) {
  auto t = d.open_tree("nodes_g");
  ASSERT_TRUE(t);
  for (int i : {0, 3, kRows / 2, kRows - 1}) {
    auto v = (*t)->get(key(i));
    ASSERT_TRUE(v && *v) << i;
    EXPECT_EQ(**v, value(put_at == i ? i + 1 : i)) << i;
  }
}

// What the store in `store` went through after `fill`, and how the next open knows it whole.
TEST(StoreOpenCheck, AnOpenWalksThePagesUnlessACleanCloseSealedThemOrAnotherOpenHasThem) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& store, const fs::path& elsewhere)> then;
    OpenCheck want;
    bool put = false;           // the record of `put` was written
    bool copied = false;        // the open is of the copy in `elsewhere`
    bool held_by_child = false;  // the open happens while a child has the store open
  };
  const std::vector<Case> cases = {
      {"closed cleanly", [](const fs::path&, const fs::path&) {}, OpenCheck::Sealed},
      {"opened, written to and closed cleanly again",
       [](const fs::path& s, const fs::path&) {
         auto d = DiskStorageDriver::open(s);
         ASSERT_TRUE(d);
         EXPECT_EQ((*d)->open_check(), OpenCheck::Sealed);
         put(**d, 3);
       },
       OpenCheck::Sealed, true},
      {"its writer killed with a commit in the log",
       [](const fs::path& s, const fs::path&) {
         const pid_t pid = testing_support::start_child([&] {
           auto d = DiskStorageDriver::open(s);
           if (!d) return 2;
           put(**d, 3);
           ::_exit(0);  // ends without closing the store
         });
         ASSERT_EQ(testing_support::wait_child(pid), 0);
       },
       OpenCheck::Walked, true},
      {"its data file rewritten with its own bytes",
       [](const fs::path& s, const fs::path&) { write_bytes(s / "data.mdb", bytes_of(s / "data.mdb")); }, OpenCheck::Walked},
      {"its seal changed",
       [](const fs::path& s, const fs::path&) {
         std::string b = bytes_of(s / seal::kSealName);
         ASSERT_FALSE(b.empty());
         b[20] ^= 0x01;
         write_bytes(s / seal::kSealName, b);
       },
       OpenCheck::Walked},
      {"copied, seal and all, to another folder",
       [](const fs::path& s, const fs::path& e) {
         fs::create_directories(e);
         for (const char* f : {"data.mdb", "redo.log", seal::kSealName}) fs::copy_file(s / f, e / f);
       },
       OpenCheck::Walked, false, true},
      {"open in another process", [](const fs::path&, const fs::path&) {}, OpenCheck::Beside, false, false, true},
      {"written to beside another process, which closed it last",
       [](const fs::path& s, const fs::path&) {
         OpenElsewhere other(s, true);
         auto d = DiskStorageDriver::open(s);
         ASSERT_TRUE(d);
         EXPECT_EQ((*d)->open_check(), OpenCheck::Beside);
         put(**d, 3);
         d->reset();
         other.release();
       },
       OpenCheck::Sealed, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing_support::TempDir dir;
    const fs::path store = dir.path() / "store", elsewhere = dir.path() / "elsewhere";
    fill(store);
    ASSERT_TRUE(fs::exists(store / seal::kSealName)) << "a clean close of a store this large seals it";
    c.then(store, elsewhere);
    std::optional<OpenElsewhere> other;
    if (c.held_by_child) other.emplace(store, true);
    auto d = DiskStorageDriver::open(c.copied ? elsewhere : store);
    ASSERT_TRUE(d) << d.error().text();
    EXPECT_EQ(name((*d)->open_check()), name(c.want));
    expect_records(**d, c.put ? std::optional<int>(3) : std::nullopt);
  }
}

// A sealed store opened and read, with nothing written, keeps its seal at the close: the file is
// not walked again (its seal is not made anew), and the next open takes it as sealed.
TEST(StoreOpenCheck, ACloseAfterOnlyReadingASealedStoreKeepsItsSeal) {
  testing_support::TempDir dir;
  fill(dir.path());
  const fs::path sealed = dir.path() / seal::kSealName;
  ASSERT_TRUE(fs::exists(sealed));
  struct stat before {};
  ASSERT_EQ(::stat(sealed.c_str(), &before), 0);
  {
    auto d = DiskStorageDriver::open(dir.path());
    ASSERT_TRUE(d) << d.error().text();
    EXPECT_EQ(name((*d)->open_check()), name(OpenCheck::Sealed));
    expect_records(**d, std::nullopt);
  }
  struct stat after {};
  ASSERT_EQ(::stat(sealed.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  auto d = DiskStorageDriver::open(dir.path());
  ASSERT_TRUE(d) << d.error().text();
  EXPECT_EQ(name((*d)->open_check()), name(OpenCheck::Sealed));
}

// A store too small to be sealed is walked at every open, which costs it little.
TEST(StoreOpenCheck, ASmallStoreIsWalkedAtEveryOpen) {
  testing_support::TempDir dir;
  fill(dir.path(), 200);
  EXPECT_FALSE(fs::exists(dir.path() / seal::kSealName));
  auto d = DiskStorageDriver::open(dir.path());
  ASSERT_TRUE(d) << d.error().text();
  EXPECT_EQ(name((*d)->open_check()), name(OpenCheck::Walked));
}

// Damage written to the data file of a sealed store, after its close or while it is open, is
// refused at the next open with the file left as it is; the close of a store damaged while open
// leaves no seal.
TEST(StoreOpenCheck, DamageToASealedStoreIsRefusedAtTheNextOpen) {
  // The offset of the record of `k` in a leaf page.
  auto record_at = [](const std::string& b, const std::string& k) {
    for (size_t at = b.find(k); at != std::string::npos; at = b.find(k, at + 1))
      if (const size_t page = at / 4096 * 4096; b[page + 10] == 0x02 && b[page + 11] == 0) return at;
    return std::string::npos;
  };
  struct Case {
    const char* what;
    bool while_open;
    std::function<void(std::string&)> damage;
    std::string why;
  };
  const std::vector<Case> cases = {
      {"a value's byte flipped after the close", false,
       [&](std::string& b) {
         const size_t at = record_at(b, key(4321));
         ASSERT_NE(at, std::string::npos);
         b[at + key(4321).size() + 3] ^= 0x01;
       },
       "holds records that are not those written"},
      {"a leaf page renumbered after the close", false,
       [&](std::string& b) {
         const size_t at = record_at(b, key(12345));
         ASSERT_NE(at, std::string::npos);
         b[at / 4096 * 4096 + 5] ^= 0x01;
       },
       ": page "},
      {"the file cut after the close", false, [](std::string& b) { b.resize(b.size() / 2); }, "bytes, but its pages need"},
      {"a value's byte flipped while it is open", true,
       [&](std::string& b) {
         const size_t at = record_at(b, key(777));
         ASSERT_NE(at, std::string::npos);
         b[at + key(777).size() + 5] ^= 0x01;
       },
       "holds records that are not those written"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing_support::TempDir dir;
    const fs::path store = dir.path() / "store", file = store / "data.mdb";
    fill(store);
    ASSERT_TRUE(fs::exists(store / seal::kSealName));
    std::string bytes;
    if (c.while_open) {
      auto d = DiskStorageDriver::open(store);
      ASSERT_TRUE(d);
      ASSERT_EQ((*d)->open_check(), OpenCheck::Sealed);
      bytes = bytes_of(file);
      c.damage(bytes);
      // Written in place, as bit rot in the page cache or another program's write would land.
      const int fd = ::open(file.c_str(), O_WRONLY);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
      ::close(fd);
      d->reset();
      EXPECT_FALSE(fs::exists(store / seal::kSealName)) << "the close found the damage and sealed nothing";
    } else {
      bytes = bytes_of(file);
      c.damage(bytes);
      write_bytes(file, bytes);
    }
    auto opened = DiskStorageDriver::open(store);
    ASSERT_FALSE(opened);
    const std::string text = opened.error().text();
    EXPECT_TRUE(text.starts_with("Graph store " + file.string() + " is damaged (")) << text;
    EXPECT_NE(text.find(c.why), std::string::npos) << text;
    EXPECT_TRUE(text.ends_with("; it was left as it is")) << text;
    EXPECT_EQ(bytes_of(file), bytes);
  }
}

}  // namespace storage_test::open_check_test
