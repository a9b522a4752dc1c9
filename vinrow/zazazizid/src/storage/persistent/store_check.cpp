#include "store_check.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fmt/core.h>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "base/fs.hpp"
#include "record_sums.hpp"

namespace zazazizid::storage::persistent {

namespace {

// LMDB's own layout of a meta page (64-bit builds): a 16-byte page header, then the meta record.
constexpr uint32_t kMagic = 0xBEEFC0DE;
constexpr uint32_t kDataVersion = 1;
constexpr uint16_t kMetaPageFlag = 0x08;
constexpr size_t kFlagsAt = 10, kMagicAt = 16, kVersionAt = 20, kPageSizeAt = 40, kFreeRootAt = 80, kMainRootAt = 128,
                 kLastPageAt = 136, kTxnAt = 144, kMetaEnd = 152;
constexpr uint64_t kNoPage = ~uint64_t{0};

template <class T>
T at(const std::string& page, size_t offset) {
  T v;
  std::memcpy(&v, page.data() + offset, sizeof v);
  return v;
}

struct Meta {
  uint32_t page_size = 0;
  uint64_t last_page = 0, txn = 0, free_root = 0, main_root = 0;
};

// The meta record of `page`, none when it is not a valid one.
std::optional<Meta> read_meta(const std::string& page) {
  if (page.size() < kMetaEnd) return std::nullopt;
  if ((at<uint16_t>(page, kFlagsAt) & kMetaPageFlag) == 0 || at<uint32_t>(page, kMagicAt) != kMagic ||
      at<uint32_t>(page, kVersionAt) != kDataVersion)
    return std::nullopt;
  Meta m{at<uint32_t>(page, kPageSizeAt), at<uint64_t>(page, kLastPageAt), at<uint64_t>(page, kTxnAt),
         at<uint64_t>(page, kFreeRootAt), at<uint64_t>(page, kMainRootAt)};
  if (m.page_size < 512 || m.page_size > 65536 || (m.page_size & (m.page_size - 1)) != 0) return std::nullopt;
  return m;
}

// Up to `n` bytes of the file from `offset` into `out` (its buffer reused); false when fewer could
// be read.
bool read_into(int fd, uint64_t offset, size_t n, std::string& out) {
  out.resize(n);
  size_t got = 0;
  while (got < n) {
    const ssize_t r = ::pread(fd, out.data() + got, n - got, static_cast<off_t>(offset + got));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += static_cast<size_t>(r);
  }
  out.resize(got);
  return got == n;
}

StorageDriverError damaged(const std::filesystem::path& file, std::string_view why) {
  return StorageDriverError::backend(fmt::format("Graph store {} is damaged ({}){}", file.string(), why, kLeftAsItIs));
}

// Tree names whose records are read at open (see check_store_trees); the others are checked
// where they are read.
bool read_at_open(std::string_view name) {
  return !(name.starts_with("edges_") || name.starts_with("ids_") || name.starts_with("labels_") || name.starts_with("elabels_"));
}

// Each graph keeps its nodes, its edges and its statistics in three trees made together
// ("nodes<g>", "edges<g>", "metadata<g>"), and may have its indexes ("ids<g>", "labels<g>",
// "elabels<g>"). A tree of a graph without its siblings is a name damaged in the list of trees:
// served as it is, the graph would read as empty (and its trees be made anew beside the old ones).
std::optional<std::string> family_mismatch(const std::vector<std::string>& names) {
  std::map<std::string, std::set<std::string>> graphs;  // "<g>" -> the kinds of tree it has
  for (const std::string& name : names) {
    for (std::string_view kind : {"nodes", "edges", "metadata", "ids_", "labels_", "elabels_"}) {
      if (!name.starts_with(kind)) continue;
      std::string rest = name.substr(kind.size());
      if (kind.back() != '_') {
        if (!rest.empty() && rest.front() != '_') continue;
        if (!rest.empty()) rest.erase(0, 1);
      }
      graphs[rest].insert(std::string(kind));
      break;
    }
  }
  for (const auto& [graph, kinds] : graphs) {
    for (const char* required : {"nodes", "edges", "metadata"})
      if (!kinds.contains(required)) return fmt::format("the trees of graph '{}' lack their {} tree", graph, required);
  }
  return std::nullopt;
}

// LMDB's own layout of tree pages: a 16-byte header (number, flags, the bounds of the free gap),
// the offsets of the nodes, and the nodes (an 8-byte header, the key, then the value or a child's
// number). LMDB trusts all of it: a page damaged there makes its cursor read outside the page
// and the process die, a search miss a key that a walk still finds, or a write change a page of
// the map in place. So the pages of every tree are checked from the file first: each page is what
// its tree's record says (kind, bounds, counts, depth), the keys ascend across the whole tree and
// every branch's keys lie between its children's, and the records of each named tree are summed
// (see record_sums.hpp). The list of trees holds the trees' records and the sums' records, nothing
// else.
struct TreeRecord {
  std::string name;
  uint16_t flags = 0, depth = 0;
  uint64_t branch_pages = 0, leaf_pages = 0, overflow_pages = 0, entries = 0, root = kNoPage;
  static TreeRecord from(std::string name, std::string_view r) {
    TreeRecord t{std::move(name)};
    std::memcpy(&t.flags, r.data() + 4, 2);
    std::memcpy(&t.depth, r.data() + 6, 2);
    std::memcpy(&t.branch_pages, r.data() + 8, 8);
    std::memcpy(&t.leaf_pages, r.data() + 16, 8);
    std::memcpy(&t.overflow_pages, r.data() + 24, 8);
    std::memcpy(&t.entries, r.data() + 32, 8);
    std::memcpy(&t.root, r.data() + 40, 8);
    return t;
  }
};

// What a walk of one tree's pages found.
struct TreeFacts {
  uint64_t sum = 0, entries = 0, branch_pages = 0, leaf_pages = 0, overflow_pages = 0;
  // The bytes its pages hold: each page's but the part of its free gap a copy filling its pages
  // would fill, each large value's pages whole.
  uint64_t used_bytes = 0;
  uint16_t depth = 0;
  // It holds what only the old sums tree holds (then under another name, it is that tree renamed).
  bool holds_sums = false;
};

// The pages the walks have met, one bit each: walks of several trees at once share it, so that a
// page named by two trees is still met twice.
class Claims {
 public:
  explicit Claims(uint64_t pages) : bits_((pages + 63) / 64) {}
  // Whether the page was not met before (it is from now on).
  bool claim(uint64_t n) {
    const uint64_t bit = uint64_t{1} << (n % 64);
    return (bits_[n / 64].fetch_or(bit, std::memory_order_relaxed) & bit) == 0;
  }

 private:
  std::vector<std::atomic<uint64_t>> bits_;
};

class PageCheck {
 public:
  enum class Keys { Bytes, Numbers };  // LMDB's order of keys: byte by byte, or as integers (the free list)
  PageCheck(int fd, std::filesystem::path file, const Meta& m, Claims& claims)
      : fd_(fd), file_(std::move(file)), size_(m.page_size), last_(m.last_page), seen_(claims), pages_(kMaxDepth) {}

  // The tree of `record`, its facts in `facts`; with `trees`, the named trees whose records its
  // records are (it is the list of trees); with `records`, its records (a small tree's), or, of the
  // list of trees, the sums' records.
  std::optional<std::string> tree(const TreeRecord& record, Keys keys, TreeFacts& facts, std::vector<TreeRecord>* trees = nullptr,
                                  std::vector<std::pair<std::string, std::string>>* records = nullptr) {
    walk_ = Walk{record.name, keys, trees, records, &facts};
    if (record.root != kNoPage)
      if (auto bad = page(record.root, 1)) return bad;
    return counts_match(record, facts);
  }

  // Whether the facts of a whole walk of the tree are what its record counts.
  static std::optional<std::string> counts_match(const TreeRecord& record, const TreeFacts& facts) {
    const auto& t = record.name;
    if (facts.entries != record.entries) return fmt::format("tree '{}' holds {} records of {}", t, facts.entries, record.entries);
    if (facts.depth != record.depth || facts.branch_pages != record.branch_pages || facts.leaf_pages != record.leaf_pages ||
        facts.overflow_pages != record.overflow_pages)
      return fmt::format("tree '{}': its pages are not those its record counts", t);
    return std::nullopt;
  }

  // A tree walked in parts: its root page here, each of the root's children's subtrees on its own
  // (subtree), each part's facts added up. What the walk of the whole compares between parts is
  // left to `joined`.
  struct Child {
    uint64_t page = 0;
    std::string floor;  // the root's key before it; none for the first child
    bool floored = false;
  };
  struct Part {
    TreeFacts facts;
    // The keys the whole walk compares with the key met last before this part (branch keys and the
    // first leaf key met before any leaf key of the part), and the last leaf key of the part.
    std::vector<std::string> against_before;
    std::string last;
  };
  // The root page of a tree whose root is a branch, its children listed in order instead of walked.
  std::optional<std::string> root(const TreeRecord& record, TreeFacts& facts, std::vector<Child>& children) {
    walk_ = Walk{record.name, Keys::Bytes, nullptr, nullptr, &facts};
    walk_.children = &children;
    return page(record.root, 1);
  }
  std::optional<std::string> subtree(const TreeRecord& record, const Child& child, Part& part) {
    walk_ = Walk{record.name, Keys::Bytes, nullptr, nullptr, &part.facts};
    walk_.floor = child.floor;
    walk_.floored = child.floored;
    walk_.against_before = &part.against_before;
    auto bad = page(child.page, 2);
    part.last = walk_.last;
    return bad;
  }
  // Whether the parts of one tree, walked each on its own, are in the order the whole walk checks:
  // each part's keys compared with the previous part's last leaf key, each root key with it too.
  static bool joined(const std::vector<Child>& children, const std::vector<Part>& parts) {
    for (size_t i = 1; i < parts.size(); ++i) {
      const std::string& last = parts[i - 1].last;
      if (!(last < children[i].floor)) return false;
      for (const std::string& k : parts[i].against_before)
        if (!(last < k)) return false;
    }
    return true;
  }

 private:
  static constexpr uint16_t kBranch = 0x01, kLeaf = 0x02, kOverflow = 0x04;
  static constexpr uint16_t kBigData = 0x01, kSubData = 0x02;
  static constexpr size_t kHeader = 16, kNodeHeader = 8, kTreeRecord = 48;
  static constexpr int kMaxDepth = 32;

  struct Walk {
    std::string_view tree;
    Keys keys = Keys::Bytes;
    std::vector<TreeRecord>* trees = nullptr;
    std::vector<std::pair<std::string, std::string>>* records = nullptr;
    TreeFacts* facts = nullptr;
    // The last key met; the least key the next one may be (a branch's key for the child after it).
    std::string last, floor;
    bool any = false, floored = false;
    // A root page's children, listed instead of walked (see root).
    std::vector<Child>* children = nullptr;
    // A part's keys compared with the key met before the part (see subtree).
    std::vector<std::string>* against_before = nullptr;
  };

  std::string why(uint64_t number, std::string_view what) const { return fmt::format("tree '{}': page {} {}", walk_.tree, number, what); }
  // A page number a tree may name: past the meta pages, within the store, not met before.
  std::optional<std::string> claim(uint64_t number) {
    if (number < 2 || number > last_) return why(number, fmt::format("lies outside the {} pages", last_ + 1));
    if (!seen_.claim(number)) return why(number, "is named twice");
    return std::nullopt;
  }
  bool before(std::string_view a, std::string_view b) const {
    if (walk_.keys == Keys::Numbers && a.size() == 8 && b.size() == 8) {
      uint64_t x, y;
      std::memcpy(&x, a.data(), 8);
      std::memcpy(&y, b.data(), 8);
      return x < y;
    }
    return a < b;
  }
  // A key of a leaf, met in the walk's order after `previous` (the one before it in its page, or
  // none for its page's first).
  std::optional<std::string> key_met(uint64_t number, std::string_view key, std::optional<std::string_view> previous) {
    if (!previous && !walk_.any && walk_.against_before) walk_.against_before->emplace_back(key);
    if (previous ? !before(*previous, key) : walk_.any && !before(walk_.last, key)) return why(number, "holds a key out of order");
    if (walk_.floored && before(key, walk_.floor)) return why(number, "holds a key before its branch's");
    walk_.floored = false;
    walk_.any = true;
    return std::nullopt;
  }

  std::optional<std::string> page(uint64_t number, int depth) {
    if (depth > kMaxDepth) return why(number, "lies deeper than any tree grows");
    if (auto bad = claim(number)) return bad;
    // One buffer per depth (made with the check, never moved): a branch's page stays whole while
    // its children are read.
    std::string& p = pages_[static_cast<size_t>(depth) - 1];
    if (!read_into(fd_, number * size_, size_, p)) return why(number, "lies past the end of the file");
    // The kind alone: a page LMDB wrote has no other flag (a page marked dirty would be changed in
    // place by the next write).
    const uint16_t kind = at<uint16_t>(p, 10), lower = at<uint16_t>(p, 12), upper = at<uint16_t>(p, 14);
    if (at<uint64_t>(p, 0) != number) return why(number, "holds another page's number");
    if (kind != kBranch && kind != kLeaf) return why(number, "is neither a branch nor a leaf");
    if (lower < kHeader || lower > upper || upper > size_ || (lower - kHeader) % 2 != 0) return why(number, "has bounds outside it");
    TreeFacts& facts = *walk_.facts;
    facts.depth = std::max<uint16_t>(facts.depth, static_cast<uint16_t>(depth));
    ++(kind == kBranch ? facts.branch_pages : facts.leaf_pages);
    const size_t nodes = (lower - kHeader) / 2;
    if (nodes == 0) return why(number, "holds no record");
    // A copy filling its pages leaves up to about one record's room empty in each: that much of the
    // gap counts as held.
    const uint64_t gap = upper - lower, held = size_ - gap;
    facts.used_bytes += held + std::min<uint64_t>(gap, (held - kHeader) / nodes);
    std::optional<std::string_view> previous;  // the leaf's key before, in the page
    for (size_t i = 0; i < nodes; ++i) {
      const size_t node = at<uint16_t>(p, kHeader + 2 * i);
      if (node < upper || node + kNodeHeader > size_) return why(number, "has a record outside it");
      const uint64_t low = at<uint16_t>(p, node), high = at<uint16_t>(p, node + 2), flags = at<uint16_t>(p, node + 4);
      const size_t key_size = at<uint16_t>(p, node + 6);
      const size_t value_at = node + kNodeHeader + key_size;
      if (value_at > size_) return why(number, "has a key outside it");
      const std::string_view key = std::string_view(p).substr(node + kNodeHeader, key_size);
      if (kind == kBranch) {
        // The first key of a branch is none; each other is above every key before it and at or
        // below every key of its child.
        if (i > 0) {
          if (!walk_.any && walk_.against_before) walk_.against_before->emplace_back(key);
          if (walk_.any && !before(walk_.last, key)) return why(number, "has a key out of order");
          walk_.floor.assign(key);
          walk_.floored = true;
        }
        if (walk_.children && depth == 1) {
          walk_.children->push_back({low | high << 16 | flags << 32, walk_.floored ? walk_.floor : std::string(), walk_.floored});
          continue;
        }
        if (auto bad = page(low | high << 16 | flags << 32, depth + 1)) return bad;
        continue;
      }
      if (auto bad = key_met(number, key, previous)) return bad;
      previous = key;
      if (i + 1 == nodes) walk_.last.assign(key);  // what the next page's first key must follow
      ++facts.entries;
      const uint64_t length = low | high << 16;
      if ((flags & ~(kBigData | kSubData)) != 0) return why(number, "has a record of a kind this store never writes");
      std::string big;
      std::string_view value;
      if ((flags & kBigData) != 0) {
        if (value_at + 8 > size_) return why(number, "has a value outside it");
        if (auto bad = overflow(at<uint64_t>(p, value_at), length, big)) return bad;
        value = big;
      } else {
        if (value_at + length > size_) return why(number, "has a value outside it");
        value = std::string_view(p).substr(value_at, length);
      }
      if ((flags & kSubData) != 0) {
        if (!walk_.trees || length != kTreeRecord || (flags & kBigData) != 0) return why(number, "has a tree record where none belongs");
        if (key.empty() || key.find('\0') != std::string_view::npos) return why(number, "has a tree record under a name no tree has");
        walk_.trees->push_back(TreeRecord::from(std::string(key), value));
        continue;
      }
      if (walk_.trees) {
        if (!sums::is_sum_key(key) || (flags & kBigData) != 0) return why(number, "has a record that names no tree");
        if (walk_.records) walk_.records->emplace_back(key, value);
        continue;
      }
      // An inline value follows its key: both hashed in one pass.
      facts.sum += big.empty() && length != 0 ? sums::of_joined(key.size(), std::string_view(p).substr(node + kNodeHeader, key_size + length))
                                              : sums::of_record(key, value);
      facts.holds_sums = facts.holds_sums || key == sums::kAsOf;
      if (walk_.records) walk_.records->emplace_back(key, value);
    }
    return std::nullopt;
  }

  // The run of pages holding one large value: it starts with its own header and is long enough.
  std::optional<std::string> overflow(uint64_t first, uint64_t length, std::string& value) {
    if (first < 2 || first > last_) return why(first, fmt::format("lies outside the {} pages", last_ + 1));
    const std::string p = read_at(fd_, first * size_, kHeader);
    if (p.size() != kHeader) return why(first, "lies past the end of the file");
    const uint32_t pages = at<uint32_t>(p, 12);
    if (at<uint64_t>(p, 0) != first || at<uint16_t>(p, 10) != kOverflow || pages == 0 || first + pages - 1 > last_ ||
        length > uint64_t{pages} * size_ - kHeader)
      return why(first, "is not the large value a record names");
    for (uint64_t n = first; n < first + pages; ++n)
      if (auto bad = claim(n)) return bad;
    walk_.facts->overflow_pages += pages;
    walk_.facts->used_bytes += uint64_t{pages} * size_;
    value = read_at(fd_, first * size_ + kHeader, length);
    if (value.size() != length) return why(first, "lies past the end of the file");
    return std::nullopt;
  }

  int fd_;
  std::filesystem::path file_;
  uint64_t size_, last_;
  Claims& seen_;
  Walk walk_;
  std::vector<std::string> pages_;
};

// What the pages of a store hold: the named trees and the records of their sums (read from the list
// of trees, or from the tree older builds kept them in).
struct StoreFacts {
  std::vector<TreeRecord> trees;
  std::map<std::string, TreeFacts, std::less<>> facts;
  std::vector<std::pair<std::string, std::string>> sums;
  bool has_sums = false;
  // The sums sit in their old tree; `sums` holds them by tree name.
  bool old_layout = false;
  // The bytes the pages of the named trees and of the list of trees hold, and the meta pages.
  uint64_t used_bytes = 0;
};

DriverResult<StoreFacts> check_pages_of(int fd, const std::filesystem::path& file, const Meta& m, std::string_view metas);

// The pages of every tree (the free list and the list of trees too), checked from the file before
// LMDB reads them, as of transaction `txn`: a read transaction of that number is open, so
// that no writer of another process reuses its pages meanwhile. None when writers have gone two
// transactions further since: the pages are checked when next opened.
DriverResult<std::optional<StoreFacts>> check_store_pages(const std::filesystem::path& file, uint64_t txn) {
  base::UniqueFd fd{::open(file.c_str(), O_RDONLY | O_CLOEXEC)};
  if (fd.get() < 0) return std::unexpected(damaged(file, base::os_error_text(errno)));
  std::optional<Meta> first = read_meta(read_at(fd.get(), 0, kMetaEnd));
  std::optional<Meta> second = first ? read_meta(read_at(fd.get(), first->page_size, kMetaEnd)) : std::nullopt;
  if (!first || !second || first->page_size != second->page_size) return std::unexpected(damaged(file, "the meta pages disagree"));
  const Meta* m = first->txn == txn ? &*first : second->txn == txn ? &*second : nullptr;
  if (!m) return std::optional<StoreFacts>();
  const std::string metas = read_at(fd.get(), m == &*first ? 0 : first->page_size, kMetaEnd);
  auto facts = check_pages_of(fd.get(), file, *m, metas);
  if (!facts) return std::unexpected(facts.error());
  return std::optional<StoreFacts>(std::move(*facts));
}

// The trees of a store of at least this many pages are walked by several threads at once.
constexpr uint64_t kPagesWalkedAtOnce = 512;
constexpr unsigned kMostWalkers = 4;

// The free list and the list of trees, from the meta page's records of them: the named trees and
// the sums' records in `out`, or what is wrong.
std::optional<std::string> check_listing_trees(PageCheck& check, const Meta& m, std::string_view meta, StoreFacts& out) {
  TreeFacts free_facts, main_facts;
  const TreeRecord free_list = TreeRecord::from("(free list)", meta.substr(kFreeRootAt - 40, 48));
  const TreeRecord main = TreeRecord::from("(trees)", meta.substr(kMainRootAt - 40, 48));
  if (auto bad = check.tree(free_list, PageCheck::Keys::Numbers, free_facts)) return bad;
  if (auto bad = check.tree(main, PageCheck::Keys::Bytes, main_facts, &out.trees, &out.sums)) return bad;
  out.has_sums = !out.sums.empty();
  out.used_bytes = 2 * m.page_size + main_facts.used_bytes;
  return std::nullopt;
}

// The pages of every tree, walked one tree after another: what a fault is reported as.
DriverResult<StoreFacts> check_pages_in_order(int fd, const std::filesystem::path& file, const Meta& m, std::string_view meta) {
  Claims claims(m.last_page + 1);
  PageCheck check(fd, file, m, claims);
  StoreFacts out;
  if (auto bad = check_listing_trees(check, m, meta, out)) return std::unexpected(damaged(file, *bad));
  for (const TreeRecord& t : out.trees) {
    const bool of_sums = t.name == sums::kOldTree;
    if (t.flags != 0) return std::unexpected(damaged(file, fmt::format("tree '{}': its record has flags this store never sets", t.name)));
    if (of_sums && out.has_sums) return std::unexpected(damaged(file, "the record sums are kept in two places"));
    auto& facts = out.facts[t.name];
    if (auto bad = check.tree(t, PageCheck::Keys::Bytes, facts, nullptr, of_sums ? &out.sums : nullptr))
      return std::unexpected(damaged(file, *bad));
    out.has_sums = out.has_sums || of_sums;
    out.old_layout = out.old_layout || of_sums;
    out.used_bytes += facts.used_bytes;
  }
  return out;
}

// The same walks of a large store's trees, several at once: the facts the walks in order give,
// or none when any walk meets a fault (the walks in order then tell which one they meet first).
std::optional<StoreFacts> check_pages_at_once(int fd, const std::filesystem::path& file, const Meta& m, std::string_view meta) {
  Claims claims(m.last_page + 1);
  PageCheck check(fd, file, m, claims);
  StoreFacts out;
  if (check_listing_trees(check, m, meta, out)) return std::nullopt;
  struct Walked {
    const TreeRecord* tree;
    TreeFacts facts;
    std::vector<std::pair<std::string, std::string>> sums;  // of the old sums tree
    bool sound = false;
    // A large tree: its root walked here, its root's children's subtrees each a task of its own.
    std::vector<PageCheck::Child> children;
    std::vector<PageCheck::Part> parts;
    std::vector<char> parts_sound;
  };
  std::vector<Walked> walks;
  bool sums_twice = false;
  for (const TreeRecord& t : out.trees) {
    if (t.flags != 0) return std::nullopt;
    sums_twice = sums_twice || (t.name == sums::kOldTree && out.has_sums);
    walks.push_back({&t});
  }
  if (sums_twice) return std::nullopt;
  auto pages = [](const TreeRecord& t) { return t.branch_pages + t.leaf_pages + t.overflow_pages; };
  uint64_t total = 0;
  for (const Walked& w : walks) total += pages(*w.tree);
  // Tasks: a whole tree, or one subtree of a large one (a tree of more than an eighth of the pages).
  struct Task {
    size_t walk;
    size_t part;  // or kWhole
    uint64_t pages;
  };
  constexpr size_t kWhole = ~size_t{0};
  std::vector<Task> tasks;
  for (size_t i = 0; i < walks.size(); ++i) {
    Walked& w = walks[i];
    const TreeRecord& t = *w.tree;
    if (t.name != sums::kOldTree && t.depth > 1 && t.root != kNoPage && pages(t) * 8 > total) {
      if (check.root(t, w.facts, w.children)) return std::nullopt;
      w.parts.resize(w.children.size());
      w.parts_sound.assign(w.children.size(), 0);
      for (size_t c = 0; c < w.children.size(); ++c) tasks.push_back({i, c, pages(t) / std::max<size_t>(1, w.children.size())});
    } else {
      tasks.push_back({i, kWhole, pages(t)});
    }
  }
  // The largest first, each taken by the next free walker.
  std::stable_sort(tasks.begin(), tasks.end(), [](const Task& a, const Task& b) { return a.pages > b.pages; });
  std::atomic<size_t> next{0};
  auto walker = [&] {
    PageCheck mine(fd, file, m, claims);
    for (size_t at; (at = next.fetch_add(1, std::memory_order_relaxed)) < tasks.size();) {
      Walked& w = walks[tasks[at].walk];
      if (tasks[at].part != kWhole) {
        const size_t c = tasks[at].part;
        w.parts_sound[c] = !mine.subtree(*w.tree, w.children[c], w.parts[c]);
        continue;
      }
      const bool of_sums = w.tree->name == sums::kOldTree;
      w.sound = !mine.tree(*w.tree, PageCheck::Keys::Bytes, w.facts, nullptr, of_sums ? &w.sums : nullptr);
    }
  };
  const unsigned helpers = std::min<unsigned>({kMostWalkers, std::max(1u, std::thread::hardware_concurrency()), static_cast<unsigned>(tasks.size())}) - 1;
  std::vector<std::jthread> threads;
  for (unsigned i = 0; i < helpers; ++i) threads.emplace_back(walker);
  walker();
  threads.clear();  // joined
  for (Walked& w : walks) {
    if (!w.children.empty()) {
      // The parts' facts added to the root's, then checked as the whole walk's.
      if (std::find(w.parts_sound.begin(), w.parts_sound.end(), 0) != w.parts_sound.end() || !PageCheck::joined(w.children, w.parts))
        return std::nullopt;
      for (const PageCheck::Part& p : w.parts) {
        w.facts.sum += p.facts.sum;
        w.facts.entries += p.facts.entries;
        w.facts.branch_pages += p.facts.branch_pages;
        w.facts.leaf_pages += p.facts.leaf_pages;
        w.facts.overflow_pages += p.facts.overflow_pages;
        w.facts.used_bytes += p.facts.used_bytes;
        w.facts.depth = std::max(w.facts.depth, p.facts.depth);
        w.facts.holds_sums = w.facts.holds_sums || p.facts.holds_sums;
      }
      w.sound = !PageCheck::counts_match(*w.tree, w.facts);
    }
    if (!w.sound) return std::nullopt;
    const bool of_sums = w.tree->name == sums::kOldTree;
    if (of_sums) std::move(w.sums.begin(), w.sums.end(), std::back_inserter(out.sums));
    out.has_sums = out.has_sums || of_sums;
    out.old_layout = out.old_layout || of_sums;
    out.used_bytes += w.facts.used_bytes;
    out.facts[w.tree->name] = w.facts;
  }
  return out;
}

DriverResult<StoreFacts> check_pages_of(int fd, const std::filesystem::path& file, const Meta& m, std::string_view meta) {
  if (m.last_page + 1 >= kPagesWalkedAtOnce)
    if (auto facts = check_pages_at_once(fd, file, m, meta)) return std::move(*facts);
  return check_pages_in_order(fd, file, m, meta);
}

// The sums of the records of every tree against those the store keeps, when they were kept by the
// transaction `txn` the pages were read as of.
std::optional<std::string> sums_differ(const StoreFacts& store, uint64_t txn) {
  for (const auto& [name, facts] : store.facts)
    if (facts.holds_sums && name != sums::kOldTree) return fmt::format("tree '{}' holds the record sums under another name", name);
  if (!store.has_sums) return std::nullopt;
  std::map<std::string, uint64_t, std::less<>> kept;
  std::optional<uint64_t> as_of;
  for (const auto& [key, value] : store.sums) {
    if (store.old_layout) {
      // Its sums by tree name, and the transaction's number under a key of its own.
      if (key == sums::kAsOf) {
        as_of = sums::decode_as_of(value);
        if (!as_of) return "the number of the transaction that kept the sums is unreadable";
        continue;
      }
      const auto v = sums::decode(value);
      if (!v) return fmt::format("the sum of tree '{}' is unreadable", key);
      kept.emplace(key, *v);
      continue;
    }
    // Each sum with the number of the transaction that wrote it: the newest is the sums' own.
    const std::optional<std::string_view> tree = key == sums::kNames ? std::optional<std::string_view>(key) : sums::tree_of(key);
    const auto v = sums::decode_kept(value);
    if (!v || !tree) return fmt::format("the sum of tree '{}' is unreadable", key);
    kept.emplace(*tree, v->sum);
    as_of = std::max(as_of.value_or(0), v->txn);
  }
  if (!as_of) return "the sums lack the number of the transaction that kept them";
  // Kept by another transaction than the last (by a writer that keeps none since, in a copy, before
  // a log was replayed): not these records' sums.
  if (*as_of != txn) return std::nullopt;
  uint64_t names = 0;
  for (const TreeRecord& t : store.trees)
    if (t.name != sums::kOldTree) names += sums::of_record(t.name, {});
  const auto named = kept.find(sums::kNames);
  if (names != (named == kept.end() ? 0 : named->second)) return "the names of its trees are not those written";
  for (const auto& [name, sum] : kept)
    if (name != sums::kNames && !store.facts.contains(name)) return fmt::format("the sums name a tree '{}' it does not hold", name);
  for (const auto& [name, facts] : store.facts) {
    if (name == sums::kOldTree) continue;
    const auto it = kept.find(name);
    if (facts.sum != (it == kept.end() ? 0 : it->second)) return fmt::format("tree '{}' holds records that are not those written", name);
  }
  return std::nullopt;
}

// Every record of the free list is a list of page numbers as LMDB writes it: its length first, then
// the numbers in descending order, each a page past the two meta pages and within the store; no
// page is listed twice and together they are fewer than the store's pages.
DriverResult<void> check_free_list(MDB_txn* txn, const std::filesystem::path& file, uint64_t last_page) {
  MDB_cursor* c = nullptr;
  if (int rc = mdb_cursor_open(txn, 0, &c)) return std::unexpected(damaged(file, fmt::format("free list: {}", mdb_strerror(rc))));
  struct Close {
    MDB_cursor* c;
    ~Close() { mdb_cursor_close(c); }
  } close{c};
  MDB_stat stat;
  if (int rc = mdb_stat(txn, 0, &stat)) return std::unexpected(damaged(file, fmt::format("free list: {}", mdb_strerror(rc))));
  const auto bad = [&](std::string_view why) { return std::unexpected(damaged(file, fmt::format("free list: {}", why))); };
  uint64_t records = 0, pages = 0;
  std::vector<bool> listed(last_page + 1);
  MDB_val k, v;
  int rc = mdb_cursor_get(c, &k, &v, MDB_FIRST);
  for (; rc == 0; rc = mdb_cursor_get(c, &k, &v, MDB_NEXT)) {
    ++records;
    if (k.mv_size != sizeof(uint64_t) || v.mv_size < sizeof(uint64_t) || v.mv_size % sizeof(uint64_t) != 0) return bad("a record of a wrong size");
    const auto* ids = static_cast<const unsigned char*>(v.mv_data);
    uint64_t n;
    std::memcpy(&n, ids, sizeof n);
    if (n == 0 || n != v.mv_size / sizeof(uint64_t) - 1) return bad("a record whose length is wrong");
    uint64_t before = ~uint64_t{0};
    for (uint64_t i = 1; i <= n; ++i) {
      uint64_t page;
      std::memcpy(&page, ids + i * sizeof page, sizeof page);
      if (page < 2 || page > last_page) return bad(fmt::format("page {} lies outside the {} pages", page, last_page + 1));
      if (page >= before) return bad("a record out of order");
      if (listed[page]) return bad(fmt::format("page {} is listed twice", page));
      listed[page] = true;
      before = page;
    }
    pages += n;
  }
  if (rc != MDB_NOTFOUND) return bad(mdb_strerror(rc));
  if (records != stat.ms_entries) return bad(fmt::format("{} records of {}", records, stat.ms_entries));
  if (pages > last_page) return bad(fmt::format("{} free pages of {}", pages, last_page + 1));
  return {};
}

}  // namespace

std::string read_at(int fd, uint64_t offset, size_t n) {
  std::string out;
  read_into(fd, offset, n, out);
  return out;
}

DriverResult<void> check_store_file(const std::filesystem::path& dir) {
  const std::filesystem::path file = dir / "data.mdb";
  base::UniqueFd fd{::open(file.c_str(), O_RDONLY | O_CLOEXEC)};
  if (fd.get() < 0) {
    if (errno == ENOENT) return {};  // a new store
    return std::unexpected(StorageDriverError::backend(fmt::format("Graph store {} cannot be read: {}", file.string(), base::os_error_text(errno))));
  }
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(damaged(file, base::os_error_text(errno)));
  if (!S_ISREG(st.st_mode)) return std::unexpected(damaged(file, "not a regular file"));
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  if (size == 0) return std::unexpected(damaged(file, "the file is empty"));

  // Two meta pages; LMDB uses the valid one with the later transaction.
  std::optional<Meta> first = read_meta(read_at(fd.get(), 0, kMetaEnd));
  std::optional<Meta> second;
  for (uint32_t page_size : {first ? first->page_size : 0u, 4096u, 8192u, 16384u, 65536u}) {
    if (page_size == 0 || second) continue;
    second = read_meta(read_at(fd.get(), page_size, kMetaEnd));
  }
  if (!first && !second) return std::unexpected(damaged(file, "no valid meta page"));
  // LMDB writes the meta page of transaction t into page t % 2, so the two hold consecutive
  // transactions (both 0 in a new store): a flipped bit in either number would make LMDB open an
  // older snapshot, without the last commit.
  if (first && second) {
    const uint64_t low = std::min(first->txn, second->txn), high = std::max(first->txn, second->txn);
    const bool paired = (low == 0 && high == 0) || (first->txn % 2 == 0 && second->txn % 2 == 1 && high - low == 1);
    if (!paired)
      return std::unexpected(damaged(file, fmt::format("its meta pages name transactions {} and {}", first->txn, second->txn)));
  }
  const Meta m = !second || (first && first->txn >= second->txn) ? *first : *second;
  const uint64_t needed = (m.last_page + 1) * m.page_size;
  if (m.last_page < 1 || needed / m.page_size != m.last_page + 1 || size < needed)
    return std::unexpected(damaged(file, fmt::format("{} bytes, but its pages need {}", size, needed)));
  for (uint64_t root : {m.free_root, m.main_root})
    if (root != kNoPage && (root < 2 || root > m.last_page))
      return std::unexpected(damaged(file, fmt::format("a tree's root page {} lies outside the {} pages", root, m.last_page + 1)));
  return {};
}

StorageDriverError store_damaged(const std::filesystem::path& file, std::string_view why) { return damaged(file, why); }

std::optional<MetaFacts> meta_facts(std::string_view page) {
  auto m = read_meta(std::string(page.substr(0, kMetaEnd)));
  if (!m) return std::nullopt;
  return MetaFacts{m->txn, m->last_page, m->page_size};
}

bool is_damage_report(std::string_view text) {
  // The report may come wrapped in the texts of the layers it passed.
  const size_t at = text.find("Graph store ");
  return at != std::string_view::npos && text.find(" is damaged (", at) != std::string_view::npos &&
         (text.find(kLeftAsItIs, at) != std::string_view::npos || text.find(kMetaPagesRestored, at) != std::string_view::npos);
}

StorageDriverError after_meta_pages_restored(StorageDriverError error) {
  std::string text = error.text();
  const size_t at = text.rfind(kLeftAsItIs);
  if (at == std::string::npos) return error;
  text.replace(at, kLeftAsItIs.size(), kMetaPagesRestored);
  return StorageDriverError(error.kind(), std::move(text));
}

bool RecordBounds::inside_size(const MDB_val& anchor, const MDB_val& key, const MDB_val& value, uint64_t size) const {
  const uintptr_t page = reinterpret_cast<uintptr_t>(anchor.mv_data) & ~(page_size_ - 1);
  uint64_t number;
  std::memcpy(&number, reinterpret_cast<const void*>(page), sizeof number);
  if (number >= size / page_size_) return false;
  const uintptr_t begin = page - number * page_size_;
  uintptr_t known = map_begin_.load(std::memory_order_relaxed);
  if (known == 0) {
    map_begin_.compare_exchange_strong(known, begin);
    known = map_begin_.load(std::memory_order_relaxed);
  }
  auto within = [&](const MDB_val& x) {
    const uintptr_t p = reinterpret_cast<uintptr_t>(x.mv_data);
    return x.mv_size == 0 || (p >= begin && p - begin <= size && x.mv_size <= size - (p - begin));
  };
  return begin == known && within(key) && within(value);
}

bool RecordBounds::inside_at(const MDB_val& anchor, const MDB_val& a, const MDB_val& b) const {
  if (inside_size(anchor, a, b, size_.load(std::memory_order_relaxed))) return true;
  struct stat st;
  if (::stat(file_.c_str(), &st) != 0) return false;
  const auto now = static_cast<uint64_t>(st.st_size);
  size_.store(now, std::memory_order_relaxed);
  return inside_size(anchor, a, b, now);
}

int begin_read_txn(MDB_env* env, MDB_txn** out) {
  const int rc = mdb_txn_begin(env, nullptr, MDB_RDONLY, out);
  if (rc != MDB_READERS_FULL) return rc;
  int cleared = 0;
  if (mdb_reader_check(env, &cleared) != 0 || cleared == 0) return rc;
  return mdb_txn_begin(env, nullptr, MDB_RDONLY, out);
}

DriverResult<std::optional<uint64_t>> check_store_trees(MDB_env* env, const std::filesystem::path& dir) {
  const std::filesystem::path file = dir / "data.mdb";
  MDB_txn* txn = nullptr;
  if (int rc = begin_read_txn(env, &txn)) {
    // A reader table full of live readers says nothing about the file.
    if (rc == MDB_READERS_FULL) return std::unexpected(lmdb_error(rc));
    return std::unexpected(damaged(file, mdb_strerror(rc)));
  }
  struct Abort {
    MDB_txn* t;
    ~Abort() { mdb_txn_abort(t); }
  } abort{txn};
  const auto pages = check_store_pages(file, mdb_txn_id(txn));
  if (!pages) return std::unexpected(pages.error());
  MDB_stat env_stat;
  mdb_env_stat(env, &env_stat);
  const RecordBounds bounds(file, env_stat.ms_psize);

  // Reads every record of tree `d`: as many as `entries`, each inside the file, without an error.
  auto walk = [&](MDB_dbi d, const std::string& name, size_t entries) -> DriverResult<void> {
    MDB_cursor* c = nullptr;
    if (int rc = mdb_cursor_open(txn, d, &c)) return std::unexpected(damaged(file, fmt::format("tree '{}': {}", name, mdb_strerror(rc))));
    size_t count = 0;
    MDB_val k, v;
    int rc = mdb_cursor_get(c, &k, &v, MDB_FIRST);
    for (; rc == 0; rc = mdb_cursor_get(c, &k, &v, MDB_NEXT)) {
      if (!bounds.inside(k, v)) {
        mdb_cursor_close(c);
        return std::unexpected(damaged(file, fmt::format("tree '{}' has a record outside the file", name)));
      }
      ++count;
    }
    mdb_cursor_close(c);
    if (rc != MDB_NOTFOUND) return std::unexpected(damaged(file, fmt::format("tree '{}': {}", name, mdb_strerror(rc))));
    if (count != entries) return std::unexpected(damaged(file, fmt::format("tree '{}' holds {} records of {}", name, count, entries)));
    return {};
  };

  // The list of trees: as many records as it says it holds, each inside the file.
  MDB_dbi main;
  if (int rc = mdb_dbi_open(txn, nullptr, 0, &main)) return std::unexpected(damaged(file, mdb_strerror(rc)));
  MDB_stat stat;
  if (int rc = mdb_stat(txn, main, &stat)) return std::unexpected(damaged(file, fmt::format("tree '(trees)': {}", mdb_strerror(rc))));
  if (auto r = walk(main, "(trees)", stat.ms_entries); !r) return std::unexpected(r.error());
  MDB_cursor* cur = nullptr;
  if (int rc = mdb_cursor_open(txn, main, &cur)) return std::unexpected(damaged(file, mdb_strerror(rc)));
  std::vector<std::string> names;
  MDB_val k, v;
  for (int rc = mdb_cursor_get(cur, &k, &v, MDB_FIRST); rc == 0; rc = mdb_cursor_get(cur, &k, &v, MDB_NEXT))
    if (const std::string_view key(static_cast<const char*>(k.mv_data), k.mv_size); !sums::is_sum_key(key)) names.emplace_back(key);
  mdb_cursor_close(cur);
  if (auto why = family_mismatch(names)) return std::unexpected(damaged(file, *why));
  if (*pages)
    if (auto why = sums_differ(**pages, mdb_txn_id(txn))) return std::unexpected(damaged(file, *why));
  // The free list: the pages a write takes next. A damaged one is not seen by a read at all, and
  // makes the next write abort the process on one of LMDB's assertions.
  MDB_envinfo info;
  mdb_env_info(env, &info);
  if (auto r = check_free_list(txn, file, info.me_last_pgno); !r) return std::unexpected(r.error());
  // Each tree opens (its root and counts read back). The small trees (catalogs, statistics) and the
  // nodes of every graph are read whole, each against the count its tree keeps, so that a damaged
  // page cannot pass for a graph with fewer nodes; the edges and the id and label indexes are
  // checked where they are read.
  for (const std::string& name : names) {
    if (name.empty() || name.find('\0') != std::string::npos) return std::unexpected(damaged(file, "a tree name is unreadable"));
    MDB_dbi d;
    if (int r = mdb_dbi_open(txn, name.c_str(), 0, &d)) return std::unexpected(damaged(file, fmt::format("tree '{}': {}", name, mdb_strerror(r))));
    if (int r = mdb_stat(txn, d, &stat)) return std::unexpected(damaged(file, fmt::format("tree '{}': {}", name, mdb_strerror(r))));
    const std::string_view n(name);
    if (!read_at_open(n)) continue;
    if (auto r = walk(d, name, stat.ms_entries); !r) return std::unexpected(r.error());
  }
  if (!*pages) return std::optional<uint64_t>();
  return std::optional<uint64_t>((*pages)->used_bytes);
}

}  // namespace zazazizid::storage::persistent
