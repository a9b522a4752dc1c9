/*
 * Holds a directed graph in memory as flat arrays of node and edge records that refer to each
 * other by record number, with identifiers, property bytes and symbol texts in a chunked arena. An
 * addition stores its element's bytes as one blob, appends a record, then enters that record in
 * hash tables, label lists, edge chains and whichever value indexes exist. A removal takes those
 * entries out but leaves a dead record behind, so record numbers hold until the graph is cleared
 * or copied compactly. Value indexes are built under a lock by the first read that wants them;
 * changes to the graph take no lock, so callers must keep readers out meanwhile. Successful
 * changes also go to a journal, if one is attached, which another copy can replay or this one can
 * undo.
 */
#include "zazazizid/storage/graph_cache.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <map>
#include <set>
#include <tuple>
#include <cstring>
#include <fmt/core.h>
#include <mutex>
#include <utility>
#include <shared_mutex>
#include <new>
#include <sys/mman.h>
#include <unordered_set>

#include "base/text.hpp"
#include "zazazizid/storage/records.hpp"

namespace zazazizid {

namespace graph_detail {

namespace {
// An arena filled with small pieces gets chunks of 64 KiB, 128 KiB, 256 KiB and so on; the eighth
// reaches kMaxChunk, and later ones stay at that size.
constexpr uint32_t kFirstChunk = 64 * 1024;
constexpr uint32_t kMaxChunk = 8 * 1024 * 1024;
// Must be a power of two: the rounding below and in big_allocate works by masking off the low
// bits.
constexpr size_t kHugePage = 2 * 1024 * 1024;
// Blocks from this size on are mapped apart, in whole huge pages.
constexpr size_t kBigBlock = kHugePage;
// Released mappings kept for reuse, up to this many bytes: loading or copying a graph of a size
// seen before then writes into pages that are already there instead of faulting fresh ones in.
// Kept pages are marked free to the kernel, so they cost the system nothing it needs.
constexpr size_t kKeptBytes = 128 * 1024 * 1024;

// Rounds up to whole huge pages: 2 MiB stays 2 MiB, one byte more becomes 4 MiB. big_allocate and
// big_free both derive the mapping's length from it, so they agree as long as they are given the
// same byte count.
size_t mapped_size(size_t bytes) { return (bytes + kHugePage - 1) & ~(kHugePage - 1); }

// The process-wide list of released mappings. `mu` guards both other fields, and `bytes` is the
// sum of the sizes in `blocks`, so the two must change together.
struct KeptMappings {
  std::mutex mu;
  std::vector<std::pair<size_t, void*>> blocks;  // (size, address)
  size_t bytes = 0;
};
// Several threads may make the first call at once; the language runs a local static's
// initialization only once.
KeptMappings& kept() {
  static auto* k = new KeptMappings();  // never destroyed: blocks may be released during exit
  return *k;
}
}  // namespace

// Small requests go to operator new; larger ones get a range aligned to a huge page, taken from
// the kept mappings when one fits. A reused block may still hold what its last user wrote, so
// callers must not count on zeros.
void* big_allocate(size_t bytes) {
  if (bytes < kBigBlock) return ::operator new(bytes);
  const size_t size = mapped_size(bytes);
  {
    auto& k = kept();
    std::lock_guard l(k.mu);
    // Only an exact size will do: big_free works out the length from the caller's byte count, and
    // a longer block would later be recorded or unmapped with the wrong length. The list is short
    // enough to walk.
    for (size_t i = 0; i < k.blocks.size(); ++i)
      if (k.blocks[i].first == size) {
        void* p = k.blocks[i].second;
        // The order of the list means nothing, so the last entry fills the gap instead of shifting
        // the rest.
        k.blocks[i] = k.blocks.back();
        k.blocks.pop_back();
        k.bytes -= size;
        return p;
      }
  }
  // Mapped with a huge page's worth of slack, then trimmed to an aligned range.
  void* p = mmap(nullptr, size + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  // Fails as operator new does, so callers meet one kind of failure whichever path served them.
  if (p == MAP_FAILED) throw std::bad_alloc();
  const auto start = reinterpret_cast<uintptr_t>(p);
  // For a 2 MiB request mapped at 0x7f0000301000, the aligned start is 0x7f0000400000. The 0xff000
  // bytes before it and the 0x101000 bytes after the block are unmapped, which together are the 2
  // MiB of slack.
  const uintptr_t aligned = (start + kHugePage - 1) & ~(uintptr_t{kHugePage} - 1);
  if (aligned > start) munmap(p, aligned - start);
  if (const uintptr_t end = start + size + kHugePage; end > aligned + size) munmap(reinterpret_cast<void*>(aligned + size), end - aligned - size);
  madvise(reinterpret_cast<void*>(aligned), size, MADV_HUGEPAGE);  // a hint; without it, plain pages
  return reinterpret_cast<void*>(aligned);
}

// `bytes` must be the count given to big_allocate: it decides between operator delete and the
// mapping path, and gives the mapping's length. A null pointer is ignored.
void big_free(void* p, size_t bytes) noexcept {
  if (!p) return;
  if (bytes < kBigBlock) {
    ::operator delete(p);
    return;
  }
  const size_t size = mapped_size(bytes);
  {
    auto& k = kept();
    std::lock_guard l(k.mu);
    // A mapping larger than the whole allowance is never kept. The smallest blocks are 2 MiB, so
    // 64 of them already fill the 128 MiB.
    if (k.bytes + size <= kKeptBytes && k.blocks.size() < 64) {
      // The kernel may take the pages back under memory pressure (they then read as zeros);
      // until it does, the next graph of this size reuses them without a fault.
      madvise(p, size, MADV_FREE);
      // Growing the list may throw, which must not leave this noexcept function. The exception is
      // dropped and the block is unmapped below; `bytes` is raised only after the entry is in, so
      // the sum stays right.
      try {
        k.blocks.emplace_back(size, p);
        k.bytes += size;
        return;
      } catch (...) {
      }
    }
  }
  munmap(p, size);
}

// The size travels in the pointer's deleter because releasing a block takes the byte count it was
// allocated with.
Arena::Chunk Arena::make_chunk(uint32_t size) {
  Chunk c;
  c.data = std::unique_ptr<char[], Release>(static_cast<char*>(big_allocate(size)), Release{size});
  c.size = size;
  return c;
}

// Chunk numbers, sizes and offsets stay the same, so positions handed out by the source arena mean
// the same bytes in the copy. GraphCache's copy constructor depends on this when it copies records
// holding such positions.
Arena::Arena(const Arena& o) {
  chunks_.reserve(o.chunks_.size());
  for (const Chunk& c : o.chunks_) {
    // Same sizes as the original's chunks; only their used parts are copied.
    Chunk mine = make_chunk(c.size);
    std::memcpy(mine.data.get(), c.data.get(), c.used);
    mine.used = c.used;
    chunks_.push_back(std::move(mine));
  }
}

// The full copy is made before anything here is replaced, so running out of memory leaves this
// arena as it was.
Arena& Arena::operator=(const Arena& o) {
  if (this != &o) *this = Arena(o);
  return *this;
}

// Returns a position rather than a pointer: the chunk's number in the high 32 bits, the offset
// within it in the low 32. With 0x40 bytes used in the third chunk the result is 0x200000040.
// Sizes are rounded up to multiples of 8 (13 takes 16), so each position is 8-aligned, which
// blob_table needs. Earlier pieces never move, since growing `chunks_` moves only the owners of
// the memory.
uint64_t Arena::allocate(size_t n) {
  n = (n + 7) & ~size_t{7};
  // A request that does not fit abandons the rest of the last chunk; earlier chunks are not
  // searched for room.
  if (chunks_.empty() || chunks_.back().size - chunks_.back().used < n) {
    const uint32_t last = chunks_.empty() ? 0 : chunks_.back().size;
    // Doubles the last chunk's size up to the limit. After a 20 MiB chunk made for one large
    // piece, the next ordinary chunk is 8 MiB again.
    uint32_t size = chunks_.empty() ? kFirstChunk : std::min<uint32_t>(std::max(last, kFirstChunk / 2) * 2, kMaxChunk);
    if (n > size) size = static_cast<uint32_t>(n);  // its own chunk
    chunks_.push_back(make_chunk(size));
  }
  Chunk& c = chunks_.back();
  const uint64_t pos = (static_cast<uint64_t>(chunks_.size() - 1) << 32) | c.used;
  c.used += static_cast<uint32_t>(n);
  return pos;
}

// Counts rounding and the bytes of removed or replaced elements too, since single pieces are never
// given back.
size_t Arena::bytes_used() const {
  size_t n = 0;
  for (const Chunk& c : chunks_) n += c.used;
  return n;
}

size_t Arena::bytes_reserved() const {
  size_t n = 0;
  for (const Chunk& c : chunks_) n += c.size;
  return n;
}

// Capacities are powers of two from 16 up, as the masks need. Room for one entry more than asked
// is counted: 11 entries fit 16 slots, but 12 ask for 32. A table that is already large enough is
// left alone; this never shrinks one.
void SlotTable::reserve(size_t n) {
  size_t cap = 16;
  while (cap * 3 < n * 4 + 4) cap *= 2;  // load factor at most 3/4
  if (cap > slots_.size()) grow(cap);
}

// Moves the entries to a new array using only their stored tags, so the full hashes need not be
// known again. The capacity must be a power of two and exceed the number of entries, or the probe
// below would find no empty slot and never end.
void SlotTable::grow(size_t capacity) {
  BigVector<Slot> old = std::move(slots_);
  slots_.assign(capacity, Slot{});
  const size_t mask = capacity - 1;
  for (const Slot& s : old) {
    if (s.rec == kNil) continue;
    size_t i = s.tag & mask;
    while (slots_[i].rec != kNil) i = (i + 1) & mask;
    slots_[i] = s;
  }
}

// Does not look for an equal entry: the same record inserted twice is held twice, so callers that
// need uniqueness look first. Growing comes before probing so that an empty slot exists to stop
// at. With 16 slots the first 12 entries fit and the 13th doubles the table.
void SlotTable::insert(uint64_t hash, uint32_t rec) {
  if ((size_ + 1) * 4 > slots_.size() * 3) grow(slots_.empty() ? 16 : slots_.size() * 2);
  const uint32_t tag = tag_of(hash);
  const size_t mask = slots_.size() - 1;
  // The home slot comes from the tag, not the full hash, because grow and erase have only the tag
  // to recompute it from.
  size_t i = tag & mask;
  while (slots_[i].rec != kNil) i = (i + 1) & mask;
  slots_[i] = Slot{tag, rec};
  ++size_;
}

// Finds the entry by its record number along the probe run of the hash and takes out the first one
// met. Reaching an empty slot means it is not there, and nothing changes.
void SlotTable::erase(uint64_t hash, uint32_t rec) {
  if (slots_.empty()) return;
  const size_t mask = slots_.size() - 1;
  size_t i = tag_of(hash) & mask;
  while (true) {
    if (slots_[i].rec == kNil) return;
    if (slots_[i].rec == rec) break;
    i = (i + 1) & mask;
  }
  // Backward-shift deletion: pull later entries of the probe run into the hole unless that would
  // move one before its home slot.
  for (size_t j = (i + 1) & mask; slots_[j].rec != kNil; j = (j + 1) & mask) {
    const size_t home = slots_[j].tag & mask;
    // Decides whether the home slot lies after the hole and at or before the entry, counting
    // around the end of the table. With 16 slots, a hole at 14 and an entry at 1: home 15 stays,
    // since its probe never crosses the hole; home 14 must move, or a search starting at 14 would
    // stop at the hole.
    const bool stays = i <= j ? (i < home && home <= j) : (i < home || home <= j);
    if (!stays) {
      slots_[i] = slots_[j];
      // The moved entry leaves a new hole where it was, and the rest of the run is checked against
      // that one.
      i = j;
    }
  }
  // Empties the last hole. No markers for deleted entries are left, so probes may go on treating
  // the first empty slot as the end of a run.
  slots_[i] = Slot{};
  --size_;
}

}  // namespace graph_detail

namespace {

using KeyList = std::vector<std::pair<std::string_view, uint32_t>>;

// Each step can be undone, so different inputs give different results, while small neighbouring
// record numbers end up spread over all 64 bits. Zero maps to zero.
uint64_t mix64(uint64_t x) {
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdULL;
  x ^= x >> 33;
  x *= 0xc4ceb9fe1a85ec53ULL;
  x ^= x >> 33;
  return x;
}

// Reads the regular form of stored records in place: texts as views, the property map checked and
// measured without building values. Gives up (false) on anything it does not read directly: input
// that ends early, invalid UTF-8, keys out of order or repeated, values whose stored text is not
// their only form (dates, nested elements), deep nesting. The full decoder takes those.
class RawReader {
 public:
  // The bytes are only viewed: texts handed out point into the caller's buffer, which must outlive
  // them.
  explicit RawReader(std::string_view b) : b_(b) {}

  // Numbers are copied as they lie, which is right only on a little-endian machine; elsewhere this
  // fails and the full decoder does the work. memcpy is used because a number may start at any
  // offset.
  bool u64(uint64_t& v) {
    if constexpr (std::endian::native != std::endian::little) return false;
    if (remaining() < 8) return false;
    std::memcpy(&v, b_.data() + pos_, 8);
    pos_ += 8;
    return true;
  }
  bool u32(uint32_t& v) {
    if constexpr (std::endian::native != std::endian::little) return false;
    if (remaining() < 4) return false;
    std::memcpy(&v, b_.data() + pos_, 4);
    pos_ += 4;
    return true;
  }
  // Compared with what is left before it is added, so a huge count cannot wrap the position
  // around.
  bool skip(uint64_t n) {
    if (n > remaining()) return false;
    pos_ += n;
    return true;
  }
  // A failed read does not put the position back. A false from any of these methods therefore ends
  // the use of the reader; it cannot try another form from the same place.
  bool text(std::string_view& s) { return bytes(s) && base::is_valid_utf8(s); }
  // A length-prefixed text, unchecked.
  bool bytes(std::string_view& s) {
    uint64_t n;
    if (!u64(n) || n > remaining()) return false;
    s = b_.substr(pos_, n);
    pos_ += n;
    return true;
  }
  // Checks one value and steps over it without building it. The kind comes straight from the
  // input, so a number that names no kind lands in the default branch and is refused, as are the
  // kinds left to the full decoder.
  bool value(int depth) {
    uint32_t kind;
    if (!u32(kind)) return false;
    using K = Value::Kind;
    switch (static_cast<K>(kind)) {
      case K::String: {
        std::string_view s;
        return text(s);
      }
      case K::Number: return skip(8);
      // Only the bytes 0 and 1 are taken, so that a boolean has one stored form.
      case K::Boolean: return remaining() >= 1 && static_cast<unsigned char>(b_[pos_++]) <= 1;
      case K::Null: return true;
      case K::Array:
      case K::List: {
        uint64_t n;
        // Each element needs at least its four-byte kind, so a count above a quarter of what is
        // left is refused before the loop starts. The depth test allows 32 lists inside one
        // another and bounds the recursion.
        if (depth >= 32 || !u64(n) || n > remaining() / 4) return false;
        for (uint64_t i = 0; i < n; ++i)
          if (!value(depth + 1)) return false;
        return true;
      }
      case K::Vector: {
        uint64_t n;
        // The count is checked against the remaining bytes first, so multiplying it by the element
        // size cannot overflow.
        return u64(n) && n <= remaining() / 4 && skip(n * 4);
      }
      default: return false;
    }
  }
  // A property map: its stored bytes and, per entry, the key and the value's offset in them.
  bool properties(std::string_view& bytes, KeyList& keys) {
    const size_t start = pos_;
    uint64_t n;
    // The least an entry can take is 12 bytes: eight for the key's length and four for the value's
    // kind.
    if (!u64(n) || n > remaining() / 12) return false;
    keys.clear();
    std::string_view prev;
    for (uint64_t i = 0; i < n; ++i) {
      std::string_view k;
      // Keys must rise strictly, which also rules out repeats. One order gives equal maps equal
      // bytes in the usual case, and that is what same_properties and insert_edge compare first.
      if (!text(k) || (i > 0 && !(prev < k))) return false;
      // The offset counts from the start of the map, its eight-byte count included. For a first
      // key "age" that is 8 + 8 + 3 = 19, the place of the value's kind.
      keys.emplace_back(k, static_cast<uint32_t>(pos_ - start));
      if (!value(0)) return false;
      prev = k;
    }
    // Offsets are kept in 32 bits. Any that were cut short in the loop belong to a map this long,
    // which is refused here before they are used.
    if (pos_ - start > 0xFFFFFFFFu) return false;
    bytes = b_.substr(start, pos_ - start);
    return true;
  }
  size_t remaining() const { return b_.size() - pos_; }

 private:
  std::string_view b_;
  size_t pos_ = 0;
};

// Working buffers, one set per thread, reused so that adding many elements does not allocate each
// time. Their views are good only until the next addition on the same thread refills them, so
// nothing may keep one.
thread_local KeyList t_keys;
thread_local std::vector<std::string_view> t_labels;
thread_local std::string t_bytes;

// The stored form of a property map and its keys with value offsets.
void encode_with_keys(const PropertyMap& props, std::string& out, KeyList& keys) {
  // Offsets are taken from the length of `out`, so they are right only if it starts empty.
  out.clear();
  keys.clear();
  Encoder e(out);
  e.count(props.size());
  for (const auto& [k, v] : props) {
    e.text(k);
    // Recorded between key and value, to match what RawReader::properties yields for the same
    // bytes. The key is a view into `props`, which must outlive `keys`.
    keys.emplace_back(k, static_cast<uint32_t>(out.size()));
    v.encode(e);
  }
}

// True when the stored form of the value reads back exactly (it does but for a fixed offset with
// seconds, kept in whole minutes).
bool stored_form_exact(const Value& v);
// The two overloads call each other: maps hold values, and node and edge values hold maps.
bool stored_form_exact(const PropertyMap& m) {
  for (const auto& [k, v] : m)
    if (!stored_form_exact(v)) return false;
  return true;
}
bool stored_form_exact(const Value& v) {
  using K = Value::Kind;
  switch (v.kind()) {
    // An offset of 19800 seconds (5:30) reads back exactly; 19815 would lose its 15 seconds. For
    // such values the graph keeps the whole map beside the stored bytes, in `exact_`.
    case K::DateTimeWithFixedOffset: return v.as_fixed().offset_seconds % 60 == 0;
    case K::Array:
    case K::List:
      for (const Value& e : v.kind() == K::Array ? v.as_array() : v.as_list())
        if (!stored_form_exact(e)) return false;
      return true;
    case K::Node: return stored_form_exact(v.as_node().properties);
    case K::Edge: return stored_form_exact(v.as_edge().properties);
    case K::Temporal: return stored_form_exact(v.as_temporal().value);
    default: return true;
  }
}

// Removes every `x` from a label's list of records. A list is in record order (records are only
// appended, and a record joins its labels' lists as it is made), so a binary search finds them: a
// change of one element no longer walks every element of its label. A list found out of order is
// walked instead.
template <class V>
void erase_value(std::vector<V>& v, V x) {
  auto [from, to] = std::equal_range(v.begin(), v.end(), x);
  // The range covers repeats: 5 goes twice from 2, 5, 5, 9. An empty range means the value is
  // absent or the list is out of order, and the walk below settles both.
  if (from != to) {
    v.erase(from, to);
    return;
  }
  v.erase(std::remove(v.begin(), v.end(), x), v.end());
}

}  // namespace

// ---- handles

std::string_view NodeRef::id() const { return g_->blob_id(g_->nodes_[rec_].blob); }
size_t NodeRef::label_count() const { return g_->nodes_[rec_].nlabels; }
// A node's labels are one run of symbol numbers in the shared pool, starting at `labels_at`. The
// index is not checked, so it must be below label_count().
std::string_view NodeRef::label(size_t i) const { return g_->symbol_text(g_->label_pool_[g_->nodes_[rec_].labels_at + i]); }
std::vector<std::string> NodeRef::labels() const {
  std::vector<std::string> out;
  out.reserve(label_count());
  for (size_t i = 0; i < label_count(); ++i) out.emplace_back(label(i));
  return out;
}
bool NodeRef::has_label(std::string_view l) const {
  for (size_t i = 0; i < label_count(); ++i)
    if (label(i) == l) return true;
  return false;
}
size_t NodeRef::property_count() const { return g_->nodes_[rec_].blob.nprops; }
std::optional<Value> NodeRef::get_property(std::string_view name) const { return g_->blob_property(g_->nodes_[rec_].blob, name); }
bool NodeRef::has_property(std::string_view name) const { return g_->blob_has_property(g_->nodes_[rec_].blob, name); }
PropertyMap NodeRef::properties() const { return g_->blob_properties(g_->nodes_[rec_].blob); }
// Returns the stored bytes from the value's start to the end of the whole map, so a reader must
// decode one value and stop. It reads the stored form even where an exact copy exists;
// stored_exactly() tells whether that makes a difference.
std::optional<std::string_view> NodeRef::stored_property(uint32_t symbol) const {
  const GraphCache::Blob& b = g_->nodes_[rec_].blob;
  for (const GraphCache::PropEntry& p : g_->blob_table(b))
    if (p.key == symbol) return g_->blob_props(b).substr(p.value_at);
  return std::nullopt;
}
bool NodeRef::stored_exactly() const { return g_->nodes_[rec_].blob.exact == graph_detail::kNil; }
// Only a hint to the processor. It pays off when the record is read a little later, with other
// work in between.
void NodeRef::prefetch_record() const { __builtin_prefetch(&g_->nodes_[rec_]); }
void NodeRef::prefetch_properties() const {
  const GraphCache::Blob& b = g_->nodes_[rec_].blob;
  const char* p = g_->arena_.at(b.at);
  // The identifier, the property table and the first values: a few cache lines at most.
  const size_t bytes = std::min<size_t>(((b.id_len + 3u) & ~size_t{3}) + sizeof(GraphCache::PropEntry) * b.nprops + b.props_len, 256);
  // One request per 64 bytes, so the limit of 256 above means at most four.
  for (size_t at = 0; at < bytes; at += 64) __builtin_prefetch(p + at);
}
// Copies everything out of the graph, so the result stays good after the node is changed or
// removed; remove_node relies on that.
Node NodeRef::to_node() const {
  Node n{std::string(id())};
  n.labels = labels();
  n.properties = properties();
  return n;
}

std::string_view EdgeRef::id() const { return g_->blob_id(g_->edges_[rec_].blob); }
// An edge record holds its ends as node record numbers, so their identifiers are read through the
// node records and not stored again with each edge.
std::string_view EdgeRef::from_node() const { return from().id(); }
std::string_view EdgeRef::to_node() const { return to().id(); }
std::string_view EdgeRef::label() const { return g_->symbol_text(g_->edges_[rec_].label); }
NodeRef EdgeRef::from() const { return NodeRef(g_, g_->edges_[rec_].from); }
NodeRef EdgeRef::to() const { return NodeRef(g_, g_->edges_[rec_].to); }
size_t EdgeRef::property_count() const { return g_->edges_[rec_].blob.nprops; }
std::optional<Value> EdgeRef::get_property(std::string_view name) const { return g_->blob_property(g_->edges_[rec_].blob, name); }
bool EdgeRef::has_property(std::string_view name) const { return g_->blob_has_property(g_->edges_[rec_].blob, name); }
PropertyMap EdgeRef::properties() const { return g_->blob_properties(g_->edges_[rec_].blob); }
Edge EdgeRef::to_edge() const {
  Edge e{std::string(id()), std::string(from_node()), std::string(to_node()), std::string(label())};
  e.properties = properties();
  return e;
}

// ---- records and symbols

std::string_view GraphCache::blob_props(const Blob& b) const {
  // A blob is the identifier, padding to a multiple of four, the property table, then the property
  // bytes. An identifier of 10 bytes puts the table at 12; with three properties the bytes begin
  // at 12 + 3 * sizeof(PropEntry). store_blob, blob_table and NodeRef::prefetch_properties must
  // keep to the same layout.
  const size_t table = (b.id_len + 3u) & ~size_t{3};
  return {arena_.at(b.at) + table + sizeof(PropEntry) * b.nprops, b.props_len};
}

std::span<const GraphCache::PropEntry> GraphCache::blob_table(const Blob& b) const {
  const size_t table = (b.id_len + 3u) & ~size_t{3};
  // The cast needs an aligned table: blobs start at multiples of 8 and the table at a multiple of
  // 4 after that.
  return {reinterpret_cast<const PropEntry*>(arena_.at(b.at) + table), b.nprops};
}

// Writes identifier, table and property bytes as one piece of the arena. Lengths are kept in 32
// bits, so callers check them first. Callers also set `exact` afterwards when the stored bytes
// lose something.
GraphCache::Blob GraphCache::store_blob(std::string_view id, std::string_view props, std::span<const std::pair<std::string_view, uint32_t>> keys) {
  Blob b;
  b.id_len = static_cast<uint32_t>(id.size());
  b.props_len = static_cast<uint32_t>(props.size());
  b.nprops = static_cast<uint32_t>(keys.size());
  const size_t table = (id.size() + 3u) & ~size_t{3};
  // Interned first: interning may allocate in the arena too.
  thread_local std::vector<PropEntry> entries;
  entries.clear();
  for (const auto& [k, at] : keys) entries.push_back(PropEntry{intern(k), at});
  b.at = arena_.allocate(table + sizeof(PropEntry) * keys.size() + props.size());
  char* p = arena_.at(b.at);
  std::memcpy(p, id.data(), id.size());
  // An empty vector may have a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (!entries.empty()) std::memcpy(p + table, entries.data(), sizeof(PropEntry) * entries.size());
  if (!props.empty()) std::memcpy(p + table + sizeof(PropEntry) * entries.size(), props.data(), props.size());
  return b;
}

// Keys are compared as symbol numbers. A name that was never interned cannot be a key of any
// element here, so it is answered without reading the blob.
bool GraphCache::blob_has_property(const Blob& b, std::string_view name) const {
  const uint32_t sym = find_symbol(name);
  if (sym == kNil) return false;
  for (const PropEntry& p : blob_table(b))
    if (p.key == sym) return true;
  return false;
}

std::optional<Value> GraphCache::blob_property(const Blob& b, std::string_view name) const {
  // The exact copy goes first because the stored bytes have lost something, such as the seconds of
  // a time offset.
  if (b.exact != kNil) {
    const PropertyMap& m = exact_[b.exact];
    auto it = m.find(name);
    return it == m.end() ? std::nullopt : std::optional<Value>(it->second);
  }
  const uint32_t sym = find_symbol(name);
  if (sym == kNil) return std::nullopt;
  for (const PropEntry& p : blob_table(b)) {
    if (p.key != sym) continue;
    // Decoding starts at this value's offset, so the properties before it cost nothing.
    Decoder d(blob_props(b).substr(p.value_at));
    auto v = Value::decode(d);
    // The bytes were read once before they were stored, so they decode.
    return v ? std::optional<Value>(std::move(*v)) : std::nullopt;
  }
  return std::nullopt;
}

// Answers like blob_property followed by a comparison, but compares the bytes in place without
// building a Value. find_nodes_by_text runs it for each candidate, which is where that matters.
bool GraphCache::blob_text_is(const Blob& b, std::string_view name, std::string_view value) const {
  if (b.exact != kNil) {
    const PropertyMap& m = exact_[b.exact];
    auto it = m.find(name);
    return it != m.end() && it->second.kind() == Value::Kind::String && it->second.as_string() == value;
  }
  const uint32_t sym = find_symbol(name);
  if (sym == kNil) return false;
  for (const PropEntry& p : blob_table(b)) {
    if (p.key != sym) continue;
    // A text is stored as its kind, then its length-prefixed bytes (Value::encode).
    Decoder d(blob_props(b).substr(p.value_at));
    auto kind = d.u32();
    if (!kind || static_cast<Value::Kind>(*kind) != Value::Kind::String) return false;
    auto text = d.text_view();
    return text && *text == value;
  }
  return false;
}

// Exact copy first, then the stored bytes; a map that does not decode comes back empty rather than
// as an error.
PropertyMap GraphCache::blob_properties(const Blob& b) const {
  if (b.exact != kNil) return exact_[b.exact];
  if (b.nprops == 0) return {};
  Decoder d(blob_props(b));
  auto m = decode_properties(d);
  return m ? std::move(*m) : PropertyMap{};
}

// Compares bytes and values, never the key tables, since symbol numbers differ between graphs.
// Equal bytes count as equal properties without a look at the values, so a NaN stored on both
// sides matches itself.
bool GraphCache::same_properties(const Blob& a, const GraphCache& bg, const Blob& b) const {
  if (blob_props(a) == bg.blob_props(b)) return true;
  // Different bytes may still be equal values (0 and -0).
  if (a.nprops != b.nprops) return false;
  return blob_properties(a) == bg.blob_properties(b);
}

// The hash only picks candidates; comparing the identifier decides. `hash` must be text_hash(id),
// the value the record was inserted under. kNil means there is no such node.
uint32_t GraphCache::find_node(std::string_view id, uint64_t hash) const {
  return node_index_.find_if(hash, [&](uint32_t r) { return blob_id(nodes_[r].blob) == id; });
}

uint32_t GraphCache::find_edge(std::string_view id, uint64_t hash) const {
  return edge_index_.find_if(hash, [&](uint32_t r) { return blob_id(edges_[r].blob) == id; });
}

uint32_t GraphCache::find_symbol(std::string_view text) const {
  return symbol_index_.find_if(text_hash(text), [&](uint32_t s) { return symbol_text(s) == text; });
}

std::optional<uint32_t> GraphCache::symbol_of(std::string_view text) const {
  const uint32_t sym = find_symbol(text);
  return sym == kNil ? std::nullopt : std::optional<uint32_t>(sym);
}

// Gives equal texts one number, the index in `symbols_`, so labels and property keys can be
// compared as numbers. Both kinds share this table, so a word used as a label and as a key has a
// single number. Symbols stay after their last use, until the graph is cleared.
uint32_t GraphCache::intern(std::string_view text) {
  const uint64_t h = text_hash(text);
  const uint32_t found = symbol_index_.find_if(h, [&](uint32_t s) { return symbol_text(s) == text; });
  if (found != kNil) return found;
  Symbol s;
  s.at = arena_.allocate(text.size());
  s.len = static_cast<uint32_t>(text.size());
  std::memcpy(arena_.at(s.at), text.data(), text.size());
  symbols_.push_back(std::move(s));
  const auto sym = static_cast<uint32_t>(symbols_.size() - 1);
  symbol_index_.insert(h, sym);
  return sym;
}

// Mixes the three numbers one after the other, so the edge 1 to 2 gets another key than 2 to 1.
// Edges with the same ends and label share a key on purpose, and unrelated ones may collide, so a
// lookup must still compare the edge itself.
uint64_t GraphCache::relation_key(uint32_t from, uint32_t to, uint32_t label) {
  uint64_t k = mix64(from);
  k = mix64(k ^ (uint64_t{to} * 0x9e3779b97f4a7c15ULL));
  return mix64(k ^ (uint64_t{label} * 0xc2b2ae3d27d4eb4fULL));
}

// ---- property indexes

namespace graph_detail {
// The nodes of one label by their value under one property: numbers and texts in order (then by
// record), and how many nodes hold anything else there (NaN, a boolean, a list, ...). A node listed
// under the label more than once is entered as often.
struct OrderedIndex {
  // The record number is part of the key, so one node's entry can be found and removed among equal
  // values. NaN is kept out because it compares false with everything and would break the set's
  // order.
  std::multiset<std::pair<double, uint32_t>> numbers;
  std::multiset<std::pair<std::string, uint32_t>> texts;
  size_t others = 0;
  void clear() {
    numbers.clear();
    texts.clear();
    others = 0;
  }
};

// Orders (label, property) pairs of texts or of views alike.
struct PairLess {
  using is_transparent = void;
  // Compares through views, and with the transparent tag above a lookup needs no strings built for
  // it.
  template <class A, class B>
  bool operator()(const A& a, const B& b) const {
    using View = std::pair<std::string_view, std::string_view>;
    return View(a.first, a.second) < View(b.first, b.second);
  }
};

// Every edge by its value under one property: texts as (text, start node's record, edge record),
// so that equal texts come in the order a walk over the nodes' outgoing edges meets them; numbers
// and other values only counted.
struct EdgeOrderedIndex {
  // The edge's record number makes each key unique, so a plain set will do where the node index
  // needs a multiset for repeated labels.
  std::set<std::tuple<std::string, uint32_t, uint32_t>> texts;
  size_t numbers = 0, others = 0;
  void clear() {
    texts.clear();
    numbers = others = 0;
  }
};

// `mu` lets several readers share the indexes while one of them may be adding a missing one. It
// does not cover changes to the graph, which update the entries without taking it.
struct PropertyIndexes {
  mutable std::shared_mutex mu;
  // Property key -> (text hash -> node record) over the nodes whose value for the key is a text.
  StringMap<SlotTable> by_key;
  // (label, property) -> that label's nodes ordered by that property's value.
  std::map<std::pair<std::string, std::string>, OrderedIndex, PairLess> ordered;
  // Property -> every edge ordered by its value there.
  StringMap<EdgeOrderedIndex> edge_ordered;
  // What node_derived keeps, under a lock of its own: making it may take a while.
  std::mutex derived_mu;
  // Shared ownership lets a caller go on using a result after a change to the nodes has dropped it
  // from here.
  std::map<std::string, std::shared_ptr<const void>, std::less<>> derived;
};
}  // namespace graph_detail

namespace {
// Calls `read` with the entry of `map` under `key`, holding `mu`: shared when the entry exists,
// else alone, after adding the (key, entry) pair `make` gives.
template <class Map, class Key, class Make, class Read>
void with_entry(std::shared_mutex& mu, Map& map, const Key& key, Make&& make, Read&& read) {
  {
    // The usual case: the entry exists, and readers run side by side. `read` runs under the lock
    // in either branch, so it must not come back for the same mutex.
    std::shared_lock l(mu);
    if (auto it = map.find(key); it != map.end()) return read(it->second);
  }
  std::unique_lock l(mu);
  // Looked up again, because another thread may have added the entry between the two locks. `make`
  // runs while all other users of the indexes wait, and must not take this mutex either.
  auto it = map.find(key);
  if (it == map.end()) it = map.insert(make()).first;
  read(it->second);
}

// Enters a node's value in an ordered index `count` times, or removes it.
void enter_value(graph_detail::OrderedIndex& ix, const std::optional<Value>& v, uint32_t rec, size_t count, bool add) {
  // A missing value and a stored null are treated alike: they appear in no set and are not counted
  // among the others.
  if (!v || v->is_null()) return;
  if (v->kind() == Value::Kind::Number && !std::isnan(v->as_number())) {
    const std::pair<double, uint32_t> key{v->as_number(), rec};
    // Erasing by key takes out all equal entries at once, so a node listed twice under its label
    // needs one call here, while `others` below has to subtract the count.
    if (!add) ix.numbers.erase(key);
    for (size_t i = 0; add && i < count; ++i) ix.numbers.insert(key);
  } else if (v->kind() == Value::Kind::String) {
    const std::pair<std::string, uint32_t> key{v->as_string(), rec};
    if (!add) ix.texts.erase(key);
    for (size_t i = 0; add && i < count; ++i) ix.texts.insert(key);
  } else {
    // Never goes below zero, where the unsigned count would wrap to a huge number.
    ix.others = add ? ix.others + count : ix.others - std::min(ix.others, count);
  }
}
}  // namespace

namespace {
// The edge counterpart of enter_value. The removal key must equal the inserted one; the start node
// is fixed once an edge is added, so only the value has to be read before it changes.
void enter_edge_value(graph_detail::EdgeOrderedIndex& ix, const std::optional<Value>& v, uint32_t from, uint32_t rec, bool add) {
  if (!v || v->is_null()) return;
  auto count = [add](size_t& n) { n = add ? n + 1 : n - std::min<size_t>(n, 1); };
  if (v->kind() == Value::Kind::String) {
    std::tuple<std::string, uint32_t, uint32_t> key{v->as_string(), from, rec};
    if (add) ix.texts.insert(std::move(key));
    else ix.texts.erase(key);
  } else if (v->kind() == Value::Kind::Number && !std::isnan(v->as_number())) {
    count(ix.numbers);
  } else {
    count(ix.others);
  }
}

// Walks an ordered set of (text, ...) keys from the largest text down, each run of equal texts
// from its first key on; stops when `visit` says so.
template <class Set, class GroupStart, class Visit>
void walk_texts_descending(const Set& set, GroupStart group_start, Visit&& visit) {
  auto end = set.end();
  while (end != set.begin()) {
    // The last key before `end` names the largest text left, and `group_start` finds the first key
    // with that text. For (a,2), (b,1), (b,4) the visits are (b,1), (b,4), (a,2): texts fall while
    // records within a text rise. The set must not change during the walk.
    const auto first = group_start(std::get<0>(*std::prev(end)));
    for (auto it = first; it != end; ++it)
      if (!visit(*it)) return;
    end = first;
  }
}
}  // namespace

// Adds or removes the edge in the indexes made so far; a missing index needs nothing, as it will
// be built from the records. For a removal the record must still hold the values it was entered
// under, so this runs before the edge is marked dead.
void GraphCache::index_edge_values(uint32_t rec, bool add) {
  if (!indexes_ || indexes_->edge_ordered.empty()) return;
  const EdgeRec& r = edges_[rec];
  for (auto& [property, ix] : indexes_->edge_ordered) enter_edge_value(ix, blob_property(r.blob, property), r.from, rec, add);
}

// Call this with `add` false while the node still has its old values, and with true once the new
// ones are in place; set_node_properties does both. Otherwise the old entries could not be found
// and would stay.
void GraphCache::index_node_values(uint32_t rec, bool add) {
  if (!indexes_) return;
  // What was worked out from the nodes no longer holds (nobody reads a graph while it changes).
  indexes_->derived.clear();
  if (indexes_->by_key.empty() && indexes_->ordered.empty()) return;
  const NodeRec& r = nodes_[rec];
  for (auto& [key, table] : indexes_->by_key) {
    auto v = blob_property(r.blob, key);
    if (!v || v->kind() != Value::Kind::String) continue;
    if (add) table.insert(text_hash(v->as_string()), rec);
    else table.erase(text_hash(v->as_string()), rec);
  }
  for (auto& [key, ix] : indexes_->ordered) {
    size_t count = 0;
    // Counts how often the node carries the indexed label: for labels A, B, A and an index on A
    // this is 2, the number of entries the index holds for it.
    for (uint32_t i = 0; i < r.nlabels; ++i) count += symbol_text(label_pool_[r.labels_at + i]) == key.first;
    if (count) enter_value(ix, blob_property(r.blob, key.second), rec, count, add);
  }
}

// Keeps the result of `make` under `key` until a node changes. Changes to edges do not drop it, so
// what is kept here must depend on nodes alone. `make` runs with the lock held, so it must not
// call this method again, and one key must always stand for the same computation and type.
std::shared_ptr<const void> GraphCache::node_derived(std::string_view key, const std::function<std::shared_ptr<const void>()>& make) const {
  if (!indexes_) return make();
  std::lock_guard l(indexes_->derived_mu);
  auto it = indexes_->derived.find(key);
  if (it == indexes_->derived.end()) it = indexes_->derived.emplace(std::string(key), make()).first;
  return it->second;
}

// Finds the nodes whose property `key` is exactly this text, in record order. The first call for a
// key builds a table of all its texts, so later calls for other values of that key only probe it.
std::vector<NodeRef> GraphCache::find_nodes_by_text(std::string_view key, std::string_view value) const {
  auto matches = [&](uint32_t rec) { return blob_text_is(nodes_[rec].blob, key, value); };
  std::vector<NodeRef> out;
  // A graph that was moved from has no indexes; it still answers, by walking its nodes.
  if (!indexes_) {
    for (const auto& [id, n] : nodes())
      if (matches(n.index())) out.push_back(n);
    return out;
  }
  auto& ix = *indexes_;
  auto collect = [&](const SlotTable& table) {
    table.for_each(text_hash(value), [&](uint32_t rec) {
      // Different texts can share a hash, so each candidate's stored text is compared as well.
      if (nodes_[rec].live && matches(rec)) out.push_back(NodeRef(this, rec));
    });
    // In record order, each once, whatever order and repeats the table gives them in.
    if (out.size() < 2) return;
    auto by_index = [](const NodeRef& a, const NodeRef& b) { return a.index() < b.index(); };
    std::sort(out.begin(), out.end(), by_index);
    out.erase(std::unique(out.begin(), out.end(), [](const NodeRef& a, const NodeRef& b) { return a.index() == b.index(); }), out.end());
  };
  with_entry(ix.mu, ix.by_key, key, [&] {
    SlotTable table;
    // Dead records must be skipped: their old values are still in the arena and would be entered
    // again.
    for (uint32_t rec = 0; rec < nodes_.size(); ++rec) {
      if (!nodes_[rec].live) continue;
      auto v = blob_property(nodes_[rec].blob, key);
      if (v && v->kind() == Value::Kind::String) table.insert(text_hash(v->as_string()), rec);
    }
    return std::pair(std::string(key), std::move(table));
  }, collect);
  return out;
}

// Drops the ordered node indexes that `keep` turns down; the text tables and edge indexes stay. A
// dropped index is built again if a later query wants it.
void GraphCache::retain_ordered_indexes_impl(const std::function<bool(std::string_view, std::string_view)>& keep) {
  if (!indexes_) return;
  std::unique_lock l(indexes_->mu);
  std::erase_if(indexes_->ordered, [&](const auto& kv) { return !keep(kv.first.first, kv.first.second); });
}

// A bound without a value is no bound. With neither given, no nodes are returned, only which kinds
// of value the label's nodes hold under the property. The kind of the first bound present picks
// the set to search, so when both are given they must be of one kind, numbers or texts.
GraphCache::RangeMatches GraphCache::find_nodes_in_range(std::string_view label, std::string_view property, RangeBound low,
                                                         RangeBound high) const {
  RangeMatches out;
  auto read = [&](const graph_detail::OrderedIndex& ix) {
    out.numbers = !ix.numbers.empty();
    out.texts = !ix.texts.empty();
    out.others = ix.others > 0;
    const Value* kind = low.value ? low.value : high.value;
    if (!kind) return;
    auto collect = [&](const auto& set, const auto& lo, const auto& hi) {
      auto it = set.begin();
      // An open low bound starts past all records with that value, which relies on kNil sorting
      // after the real record numbers. With (5,1), (5,7), (6,2) and low 5, open starts at (6,2)
      // and closed at (5,1).
      if (lo) it = low.open ? set.upper_bound({*lo, kNil}) : set.lower_bound({*lo, 0});
      for (; it != set.end(); ++it) {
        // With high 6, an open bound stops before (6,2), while a closed one takes it and stops at
        // the first larger value.
        if (hi && (high.open ? !(it->first < *hi) : *hi < it->first)) break;
        out.nodes.push_back(NodeRef(this, it->second));
      }
    };
    if (kind->kind() == Value::Kind::Number) {
      std::optional<double> lo, hi;
      if (low.value) lo = low.value->as_number();
      if (high.value) hi = high.value->as_number();
      collect(ix.numbers, lo, hi);
    } else {
      std::optional<std::string> lo, hi;
      if (low.value) lo = low.value->as_string();
      if (high.value) hi = high.value->as_string();
      collect(ix.texts, lo, hi);
    }
  };
  auto build = [&] {
    graph_detail::OrderedIndex ix;
    const uint32_t sym = find_symbol(label);
    // No node has ever had this label. The empty index is still kept, and index_node_values fills
    // it as nodes with the label are added, since it compares label texts.
    if (sym == kNil) return ix;
    std::vector<std::pair<double, uint32_t>> numbers;
    std::vector<std::pair<std::string, uint32_t>> texts;
    // The label's list may hold dead records, which are skipped, and holds a node once for each
    // time it carries the label, which is how repeats get into the index.
    for (uint32_t rec : symbols_[sym].nodes) {
      if (!nodes_[rec].live) continue;
      auto v = blob_property(nodes_[rec].blob, property);
      if (!v || v->is_null()) continue;
      if (v->kind() == Value::Kind::Number && !std::isnan(v->as_number())) numbers.emplace_back(v->as_number(), rec);
      else if (v->kind() == Value::Kind::String) texts.emplace_back(v->as_string(), rec);
      else ++ix.others;
    }
    // Sorting first lets the sets be filled in order, which is cheaper than inserting values in
    // record order.
    std::sort(numbers.begin(), numbers.end());
    std::sort(texts.begin(), texts.end());
    ix.numbers.insert(numbers.begin(), numbers.end());
    ix.texts.insert(std::make_move_iterator(texts.begin()), std::make_move_iterator(texts.end()));
    return ix;
  };
  if (!indexes_) {
    read(build());
    return out;
  }
  with_entry(indexes_->mu, indexes_->ordered, std::pair(label, property), [&] { return std::pair(std::pair<std::string, std::string>(label, property), build()); }, read);
  return out;
}

// Visits the label's nodes from the largest text down, equal texts in record order, until `visit`
// returns false. The result tells which kinds of value exist, so a caller can see whether texts
// are all there is. `visit` runs under the index lock and must not start another index query.
GraphCache::ValueKinds GraphCache::visit_texts_descending(std::string_view label, std::string_view property,
                                                          const std::function<bool(std::string_view, NodeRef)>& visit) const {
  // Asking for no bounds makes the index when it is missing and tells the kinds it holds.
  const RangeMatches found = find_nodes_in_range(label, property, {}, {});
  const ValueKinds kinds{found.numbers, found.texts, found.others};
  if (!indexes_) return kinds;
  std::shared_lock l(indexes_->mu);
  auto it = indexes_->ordered.find(std::pair(label, property));
  // The index can be gone again: the lock was released after the call above, and
  // retain_ordered_indexes_impl may have run in between.
  if (it == indexes_->ordered.end()) return kinds;
  const auto& texts = it->second.texts;
  walk_texts_descending(texts, [&](const std::string& t) { return texts.lower_bound({t, 0}); },
                        [&](const auto& key) { return visit(key.first, NodeRef(this, key.second)); });
  return kinds;
}

// Walks all edges by their text under the property, largest first; equal texts come by start node
// record, then edge record. When the index was just built, `visit` runs under the exclusive lock,
// so it must not query the indexes.
GraphCache::ValueKinds GraphCache::visit_edge_texts_descending(std::string_view property,
                                                               const std::function<bool(std::string_view, EdgeRef)>& visit) const {
  ValueKinds kinds;
  auto read = [&](const graph_detail::EdgeOrderedIndex& ix) {
    kinds = {ix.numbers > 0, !ix.texts.empty(), ix.others > 0};
    walk_texts_descending(ix.texts, [&](const std::string& t) { return ix.texts.lower_bound({t, 0, 0}); }, [&](const auto& key) {
      return visit(std::get<0>(key), EdgeRef(this, std::get<2>(key)));
    });
  };
  auto build = [&] {
    graph_detail::EdgeOrderedIndex ix;
    // Sorted first, so that the set is filled in order (each insertion then costs no search).
    std::vector<std::tuple<std::string, uint32_t, uint32_t>> texts;
    // Texts are gathered for sorting, while the other kinds only need counting and go through
    // enter_edge_value at once.
    for (uint32_t rec = 0; rec < edges_.size(); ++rec) {
      if (!edges_[rec].live) continue;
      auto v = blob_property(edges_[rec].blob, property);
      if (v && v->kind() == Value::Kind::String) texts.emplace_back(v->as_string(), edges_[rec].from, rec);
      else enter_edge_value(ix, v, edges_[rec].from, rec, true);
    }
    std::sort(texts.begin(), texts.end());
    ix.texts.insert(std::make_move_iterator(texts.begin()), std::make_move_iterator(texts.end()));
    return std::pair(std::string(property), std::move(ix));
  };
  if (!indexes_) {
    read(build().second);
    return kinds;
  }
  with_entry(indexes_->mu, indexes_->edge_ordered, property, build, read);
  return kinds;
}

// ---- copy, move, clear

GraphCache::GraphCache() : indexes_(std::make_unique<graph_detail::PropertyIndexes>()) {}
GraphCache::~GraphCache() = default;

// Takes either of two ways: an array-by-array copy that keeps record numbers, or a rebuild that
// renumbers. Text tables and derived results are not carried over; they are made again when asked
// for.
GraphCache::GraphCache(const GraphCache& o) : version_(o.version_), indexes_(std::make_unique<graph_detail::PropertyIndexes>()) {
  // Removed records stay in the arrays until a copy: a copy of a graph that is mostly holes is
  // rebuilt from its live records instead.
  const size_t holes = (o.nodes_.size() - o.node_count_) + (o.edges_.size() - o.edge_count_);
  // With 1000 live records, 3000 holes lead to a rebuild. Up to 1024 holes are always copied
  // along, since a small graph gains little from closing them.
  if (holes > 1024 && holes > o.node_count_ + o.edge_count_) {
    rebuild_from(o);
    return;
  }
  // Record numbers stay as they are, so the ordered indexes hold for the copy too; copying them is
  // cheaper than making them again. (The compacting copy above renumbers, and starts without.)
  if (o.indexes_) {
    // The source is const but may be read by others, and their queries can add indexes to it at
    // this moment.
    std::shared_lock l(o.indexes_->mu);
    indexes_->ordered = o.indexes_->ordered;
    indexes_->edge_ordered = o.indexes_->edge_ordered;
  }
  // Record numbers, label runs and arena positions are plain numbers, so copying the containers
  // whole keeps all links between them valid.
  nodes_ = o.nodes_;
  edges_ = o.edges_;
  label_pool_ = o.label_pool_;
  exact_ = o.exact_;
  symbols_ = o.symbols_;
  arena_ = o.arena_;
  node_index_ = o.node_index_;
  edge_index_ = o.edge_index_;
  symbol_index_ = o.symbol_index_;
  relations_ = o.relations_;
  node_count_ = o.node_count_;
  edge_count_ = o.edge_count_;
  node_label_count_ = o.node_label_count_;
  edge_label_count_ = o.edge_label_count_;
}

// Takes the indexes too, which leaves the source with a null `indexes_`. That is why the methods
// here test it: a graph moved from can be used again, but builds an index for each query and keeps
// none.
GraphCache::GraphCache(GraphCache&& o) noexcept
    : nodes_(std::move(o.nodes_)),
      edges_(std::move(o.edges_)),
      label_pool_(std::move(o.label_pool_)),
      exact_(std::move(o.exact_)),
      symbols_(std::move(o.symbols_)),
      arena_(std::move(o.arena_)),
      node_index_(std::move(o.node_index_)),
      edge_index_(std::move(o.edge_index_)),
      symbol_index_(std::move(o.symbol_index_)),
      relations_(std::move(o.relations_)),
      node_count_(std::exchange(o.node_count_, 0)),
      edge_count_(std::exchange(o.edge_count_, 0)),
      node_label_count_(std::exchange(o.node_label_count_, 0)),
      edge_label_count_(std::exchange(o.edge_label_count_, 0)),
      version_(o.version_),
      indexes_(std::move(o.indexes_)) {
  // Moving promises little about what remains in each container; clearing makes them all empty, in
  // agreement with the zeroed counts.
  o.clear();
}

// The copy is finished before this graph gives anything up, so a failed allocation leaves it
// unchanged.
GraphCache& GraphCache::operator=(const GraphCache& o) {
  if (this != &o) *this = GraphCache(o);
  return *this;
}

// `journal_` is not part of the assignment: this graph goes on writing to the journal it had.
GraphCache& GraphCache::operator=(GraphCache&& o) noexcept {
  if (this != &o) {
    nodes_ = std::move(o.nodes_);
    edges_ = std::move(o.edges_);
    label_pool_ = std::move(o.label_pool_);
    exact_ = std::move(o.exact_);
    symbols_ = std::move(o.symbols_);
    arena_ = std::move(o.arena_);
    node_index_ = std::move(o.node_index_);
    edge_index_ = std::move(o.edge_index_);
    symbol_index_ = std::move(o.symbol_index_);
    relations_ = std::move(o.relations_);
    node_count_ = std::exchange(o.node_count_, 0);
    edge_count_ = std::exchange(o.edge_count_, 0);
    node_label_count_ = std::exchange(o.node_label_count_, 0);
    edge_label_count_ = std::exchange(o.edge_label_count_, 0);
    version_ = o.version_;
    indexes_ = std::move(o.indexes_);
    o.clear();
  }
  return *this;
}

// Adds the live elements of `o` to this graph, which must be empty. Nodes go first because
// insert_edge needs both ends present. The results are ignored, as elements taken from a
// consistent graph meet the same rules here. Dead records, unused arena bytes and symbols no
// longer in use are left behind.
void GraphCache::rebuild_from(const GraphCache& o) {
  reserve(o.node_count_, o.edge_count_);
  for (const auto& [id, n] : o.nodes()) {
    const NodeRec& r = o.nodes_[n.index()];
    t_labels.clear();
    for (uint32_t i = 0; i < r.nlabels; ++i) t_labels.push_back(o.symbol_text(o.label_pool_[r.labels_at + i]));
    // Goes through the decoded map rather than the stored bytes, so that values held exactly in
    // `exact_` are kept exactly in the copy.
    const PropertyMap props = o.blob_properties(r.blob);
    (void)insert_node(id, t_labels, nullptr, &props);
  }
  for (const auto& [id, e] : o.edges()) {
    const PropertyMap props = o.blob_properties(o.edges_[e.index()].blob);
    (void)insert_edge(id, e.from_node(), e.to_node(), e.label(), {}, {}, &props);
  }
}

// Empties the graph but leaves `version_` and `journal_` alone. All handles and views taken from
// it are dead afterwards.
void GraphCache::clear() {
  nodes_.clear();
  edges_.clear();
  label_pool_.clear();
  exact_.clear();
  symbols_.clear();
  arena_.clear();
  node_index_.clear();
  edge_index_.clear();
  symbol_index_.clear();
  relations_.clear();
  node_count_ = edge_count_ = node_label_count_ = edge_label_count_ = 0;
  if (indexes_) {
    indexes_->derived.clear();
    indexes_->by_key.clear();
    // An ordered index of an empty graph is empty: it stays, so later additions keep it.
    for (auto& [key, ix] : indexes_->ordered) ix.clear();
    for (auto& [key, ix] : indexes_->edge_ordered) ix.clear();
  }
}

// Only saves regrowth; wrong guesses do no harm. The label pool is sized for one label per node,
// and the symbol count covers labels but not property keys.
void GraphCache::reserve(size_t nodes, size_t edges, size_t node_labels, size_t edge_labels) {
  nodes_.reserve(nodes);
  node_index_.reserve(nodes);
  label_pool_.reserve(nodes);
  edges_.reserve(edges);
  edge_index_.reserve(edges);
  relations_.reserve(edges);
  symbols_.reserve(node_labels + edge_labels);
  symbol_index_.reserve(node_labels + edge_labels);
}

// Leaves out `exact_` and the value indexes, so the true use is higher when those are filled. Hash
// tables count their whole capacity as used, at eight bytes a slot.
GraphCache::MemoryUse GraphCache::memory_use() const {
  MemoryUse m;
  auto add = [&m](size_t used, size_t reserved) {
    m.used += used;
    m.reserved += reserved;
  };
  add(nodes_.size() * sizeof(NodeRec), nodes_.capacity() * sizeof(NodeRec));
  add(edges_.size() * sizeof(EdgeRec), edges_.capacity() * sizeof(EdgeRec));
  add(label_pool_.size() * 4, label_pool_.capacity() * 4);
  add(symbols_.size() * sizeof(Symbol), symbols_.capacity() * sizeof(Symbol));
  for (const Symbol& s : symbols_) add(4 * (s.nodes.size() + s.edges.size()), 4 * (s.nodes.capacity() + s.edges.capacity()));
  add(arena_.bytes_used(), arena_.bytes_reserved());
  for (const SlotTable* t : {&node_index_, &edge_index_, &symbol_index_, &relations_}) add(8 * t->capacity(), 8 * t->capacity());
  return m;
}

// ---- adding

GraphResult<void> GraphCache::insert_node(std::string_view id, std::span<const std::string_view> labels, const Blob* blob,
                                          const PropertyMap* props, std::optional<uint64_t> unused_hash) {
  const uint64_t h = unused_hash ? *unused_hash : text_hash(id);
  // A given hash is the caller's word that the identifier is not in the graph. It saves the second
  // lookup, but a wrong promise would put two nodes under one identifier.
  if (!unused_hash && find_node(id, h) != kNil) return std::unexpected(GraphError::node_already_exists(std::string(id)));
  if (id.size() > 0xFFFFFFFFu) return std::unexpected(GraphError::property_error("Node identifier too long"));
  NodeRec r;
  if (blob) {
    r.blob = *blob;
  } else {
    // Without a blob, `props` must be given. The stored form is made first so that its length can
    // be checked before anything is added.
    encode_with_keys(*props, t_bytes, t_keys);
    if (t_bytes.size() > 0xFFFFFFFFu) return std::unexpected(GraphError::property_error("Node properties too large"));
    r.blob = store_blob(id, t_bytes, t_keys);
    if (!stored_form_exact(*props)) {
      r.blob.exact = static_cast<uint32_t>(exact_.size());
      exact_.push_back(*props);
    }
  }
  r.live = true;
  // Taken before the loop: the labels must form one unbroken run, and interning a label does not
  // touch the pool.
  r.labels_at = static_cast<uint32_t>(label_pool_.size());
  r.nlabels = static_cast<uint32_t>(labels.size());
  const auto rec = static_cast<uint32_t>(nodes_.size());
  for (std::string_view l : labels) {
    const uint32_t sym = intern(l);
    label_pool_.push_back(sym);
    Symbol& listed = symbols_[sym];
    // Counts labels with at least one live node. A list whose entries are all dead, an empty one
    // included, gains its first live node here. It must be tested before the push; the second
    // entry of a label given twice then does not count again.
    if (listed.nodes.size() == listed.dead_nodes) ++node_label_count_;
    listed.nodes.push_back(rec);
  }
  nodes_.push_back(r);
  node_index_.insert(h, rec);
  ++node_count_;
  // Comes last, as it reads the node's values and labels back through the finished record.
  index_node_values(rec, true);
  return {};
}

// The journal entry is made only after the node went in, so the journal holds no failed additions.
GraphResult<void> GraphCache::add_node(const Node& node) {
  t_labels.assign(node.labels.begin(), node.labels.end());
  auto r = insert_node(node.id, t_labels, nullptr, &node.properties);
  if (r && journal_) journal_->entries.push_back({GraphJournal::Op::AddNode, node.id, node, std::nullopt});
  return r;
}

GraphResult<void> GraphCache::add_node(Node&& node) {
  // Without a journal nothing of the node is kept, since the graph stores its own bytes, so there
  // is nothing to move.
  if (!journal_) return add_node(std::as_const(node));
  t_labels.assign(node.labels.begin(), node.labels.end());
  auto r = insert_node(node.id, t_labels, nullptr, &node.properties);
  if (r) {
    // Copied first, because the node's own identifier is gone once the node is moved into the
    // entry.
    std::string id = node.id;
    journal_->entries.push_back({GraphJournal::Op::AddNode, std::move(id), std::move(node), std::nullopt});
  }
  return r;
}

// Adds a node from its stored record without building a Node. No result means the record is not in
// the directly readable form and nothing was changed, so the caller can turn to the full decoder;
// otherwise it is success or the error. `new_id` promises that the identifier is unused. Without
// `with_properties` the properties are still checked, but an empty map is stored.
std::optional<GraphResult<void>> GraphCache::add_node_record(std::string_view bytes, bool with_properties, bool new_id) {
  RawReader r(bytes);
  std::string_view id, props;
  uint64_t count;
  // Each label takes at least its eight-byte length, so a larger count cannot be true and is
  // refused before the loop.
  if (!r.text(id) || !r.u64(count) || count > r.remaining() / 8) return std::nullopt;
  t_labels.clear();
  for (uint64_t i = 0; i < count; ++i) {
    std::string_view l;
    if (!r.text(l)) return std::nullopt;
    t_labels.push_back(l);
  }
  if (!r.properties(props, t_keys)) return std::nullopt;
  const uint64_t h = text_hash(id);
  if (!new_id && find_node(id, h) != kNil) return GraphResult<void>(std::unexpected(GraphError::node_already_exists(std::string(id))));
  // An empty property map in stored form: its count.
  static constexpr char kNoProperties[8] = {};
  const Blob b = with_properties ? store_blob(id, props, t_keys) : store_blob(id, std::string_view(kNoProperties, 8), {});
  // The labels' views outlive the interning below: they point into `bytes`.
  auto added = insert_node(id, t_labels, &b, nullptr, h);
  // The journal needs a complete node, which was never built on this path, so it is read back from
  // the graph, and only when a journal is attached.
  if (added && journal_)
    if (auto n = get_node(id)) journal_->entries.push_back({GraphJournal::Op::AddNode, std::string(id), n->to_node(), std::nullopt});
  return added;
}

GraphResult<void> GraphCache::insert_edge(std::string_view id, std::string_view from_id, std::string_view to_id, std::string_view label,
                                          std::string_view raw_props, std::span<const std::pair<std::string_view, uint32_t>> raw_keys,
                                          const PropertyMap* props) {
  // Properties come as stored bytes with their keys or, when `props` is set, are encoded from it.
  // All checks run before the first change, so a refused edge leaves nothing behind.
  const uint64_t h = text_hash(id);
  if (find_edge(id, h) != kNil) return std::unexpected(GraphError::edge_already_exists(std::string(id)));
  const uint32_t from = find_node(from_id);
  // A loop needs only one lookup.
  const uint32_t to = to_id == from_id ? from : find_node(to_id);
  // A missing endpoint also means no stored edge can match, so checking the endpoints before the
  // relationship rule reports the same error the rules' order gives.
  if (from == kNil || to == kNil) return std::unexpected(GraphError::invalid_edge(std::string(from_id), std::string(to_id)));
  if (id.size() > 0xFFFFFFFFu) return std::unexpected(GraphError::property_error("Edge identifier too long"));
  // Looked up, not interned, so that an edge refused below does not leave a new label in the
  // symbol table.
  uint32_t sym = find_symbol(label);
  // The new edge's properties in stored form, to compare and then to keep.
  if (props) {
    encode_with_keys(*props, t_bytes, t_keys);
    // These views point into the thread's buffers and are needed until store_blob has copied them,
    // so nothing in between may refill those buffers.
    raw_props = t_bytes;
    raw_keys = t_keys;
  }
  uint64_t relation = 0;
  if (sym != kNil && !symbols_[sym].edges.empty()) {
    // Only an edge with this label can be a duplicate, so a new label skips the probe.
    relation = relation_key(from, to, sym);
    // Two edges are duplicates when ends, label and properties all agree, whatever their
    // identifiers. The same two nodes may be joined by the same label once with year 2019 and once
    // with 2020. Bytes are compared first; decoding is for values that are equal but stored
    // differently, such as 0 and -0.
    const uint32_t dup = relations_.find_if(relation, [&](uint32_t r) {
      const EdgeRec& e = edges_[r];
      if (e.from != from || e.to != to || e.label != sym) return false;
      const std::string_view theirs = blob_props(e.blob);
      if (theirs == raw_props) return true;
      if (e.blob.nprops != raw_keys.size()) return false;
      Decoder d(raw_props);
      auto mine = decode_properties(d);
      return mine && blob_properties(e.blob) == *mine;
    });
    if (dup != kNil)
      return std::unexpected(GraphError::edge_already_exists(fmt::format("Relationship already exists: ({}) -[{}]-> ({})", from_id, label, to_id)));
  }
  if (raw_props.size() > 0xFFFFFFFFu) return std::unexpected(GraphError::property_error("Edge properties too large"));
  if (sym == kNil) sym = intern(label);
  // Zero stands for a key not yet computed. Should a real key be zero, computing it again gives
  // the same.
  if (relation == 0) relation = relation_key(from, to, sym);
  EdgeRec r;
  r.blob = store_blob(id, raw_props, raw_keys);
  if (props && !stored_form_exact(*props)) {
    r.blob.exact = static_cast<uint32_t>(exact_.size());
    exact_.push_back(*props);
  }
  r.live = true;
  r.from = from;
  r.to = to;
  r.label = sym;
  const auto rec = static_cast<uint32_t>(edges_.size());
  NodeRec& f = nodes_[from];
  // Appends at the tail, so a node's chain keeps the order its edges were added in and needs no
  // walk. The old tail is linked to `rec` before that record exists; the push below gives it
  // exactly this number. A loop joins both chains of the same node, which use separate fields.
  r.prev_out = f.out_tail;
  if (f.out_tail != kNil) edges_[f.out_tail].next_out = rec;
  else f.out_head = rec;
  f.out_tail = rec;
  NodeRec& t = nodes_[to];
  r.prev_in = t.in_tail;
  if (t.in_tail != kNil) edges_[t.in_tail].next_in = rec;
  else t.in_head = rec;
  t.in_tail = rec;
  edges_.push_back(r);
  Symbol& listed = symbols_[sym];
  // Tested before the push, as for nodes: a list without live entries is about to get one.
  if (listed.edges.size() == listed.dead_edges) ++edge_label_count_;
  listed.edges.push_back(rec);
  relations_.insert(relation, rec);
  edge_index_.insert(h, rec);
  ++edge_count_;
  index_edge_values(rec, true);
  return {};
}

GraphResult<void> GraphCache::add_edge(const Edge& edge) {
  auto r = insert_edge(edge.id, edge.from_node, edge.to_node, edge.label, {}, {}, &edge.properties);
  if (r && journal_) journal_->entries.push_back({GraphJournal::Op::AddEdge, edge.id, std::nullopt, edge});
  return r;
}

GraphResult<void> GraphCache::add_edge(Edge&& edge) {
  auto r = insert_edge(edge.id, edge.from_node, edge.to_node, edge.label, {}, {}, &edge.properties);
  // The entry's identifier is copied before the edge is moved: its members are made in order.
  if (r && journal_) journal_->entries.push_back({GraphJournal::Op::AddEdge, edge.id, std::nullopt, std::move(edge)});
  return r;
}

// Stops at the first failure and leaves the edges before it in the graph. The edges are copied
// into the journal, not moved, so the caller's span stays whole.
GraphResult<void> GraphCache::add_edges(std::span<Edge> edges) {
  for (Edge& e : edges)
    if (auto r = add_edge(e); !r) return r;
  return {};
}

// Works like add_node_record, with no result for a record it cannot read directly. The label comes
// before the two ends in the record, and identifiers are looked up here without exception.
std::optional<GraphResult<void>> GraphCache::add_edge_record(std::string_view bytes) {
  RawReader r(bytes);
  std::string_view id, label, from, to, props;
  if (!r.text(id) || !r.text(label) || !r.text(from) || !r.text(to) || !r.properties(props, t_keys)) return std::nullopt;
  auto added = insert_edge(id, from, to, label, props, t_keys, nullptr);
  if (added && journal_)
    if (auto e = get_edge(id)) journal_->entries.push_back({GraphJournal::Op::AddEdge, std::string(id), std::nullopt, e->to_edge()});
  return added;
}

// Reads the identifiers without the UTF-8 check, since they are only hashed to start memory reads;
// adding the record checks it properly.
void GraphCache::prefetch_node_records(std::span<const std::string_view> records) const {
  for (std::string_view rec : records) {
    std::string_view id;
    if (RawReader(rec).bytes(id)) node_index_.prefetch(text_hash(id));
  }
}

void GraphCache::prefetch_edge_records(std::span<const std::string_view> records) const {
  prefetch_edges(records.size(), [&](size_t i, std::string_view& id, std::string_view& from, std::string_view& to) {
    std::string_view label;
    RawReader r(records[i]);
    // A record that does not read gives empty ends. Prefetching for those is wasted but changes no
    // result.
    if (!r.bytes(id) || !r.bytes(label) || !r.bytes(from) || !r.bytes(to)) from = to = {};
  });
}

void GraphCache::prefetch_edges(std::span<const std::array<std::string_view, 3>> edges) const {
  prefetch_edges(edges.size(), [&](size_t i, std::string_view& id, std::string_view& from, std::string_view& to) {
    std::tie(id, from, to) = std::tuple(edges[i][0], edges[i][1], edges[i][2]);
  });
}

template <class Ends>
void GraphCache::prefetch_edges(size_t count, Ends&& ends) const {
  constexpr size_t kMax = kPrefetchedEdges;
  // Handles at most kPrefetchedEdges edges and ignores the rest, so callers call again for each
  // batch, as replay does.
  const size_t n = std::min(count, kMax);
  uint64_t hash[2 * kMax];
  uint32_t cand[2 * kMax];
  // Three passes, each starting the reads the next one needs: the index slots, the node entries,
  // then the identifiers and the chains' tails.
  for (size_t i = 0; i < n; ++i) {
    std::string_view id, from, to;
    ends(i, id, from, to);
    // Start nodes go to even places and end nodes to odd ones; the last pass tells them apart that
    // way.
    hash[2 * i] = text_hash(from);
    hash[2 * i + 1] = text_hash(to);
    node_index_.prefetch(hash[2 * i]);
    node_index_.prefetch(hash[2 * i + 1]);
    edge_index_.prefetch(text_hash(id));
  }
  for (size_t i = 0; i < 2 * n; ++i) {
    // Taken by hash alone, so it may be another node. That costs a useless read at worst, as the
    // addition does its own full lookup.
    cand[i] = node_index_.first_candidate(hash[i]);
    if (cand[i] != kNil) __builtin_prefetch(&nodes_[cand[i]]);
  }
  for (size_t i = 0; i < 2 * n; ++i) {
    if (cand[i] == kNil) continue;
    const NodeRec& nr = nodes_[cand[i]];
    __builtin_prefetch(arena_.at(nr.blob.at));
    // For place 5, the end node of edge 2, the tail of the incoming chain is fetched. It is asked
    // for with write intent because insert_edge sets the link in it.
    const uint32_t tail = i % 2 ? nr.in_tail : nr.out_tail;
    if (tail != kNil) __builtin_prefetch(&edges_[tail], 1);
  }
}

void GraphCache::encode_node_record(std::string& out, NodeRef n) const {
  const NodeRec& r = nodes_[n.index()];
  std::string_view labels[8];
  std::vector<std::string_view> many;
  std::span<std::string_view> list(labels, r.nlabels);
  // Up to eight labels fit the array on the stack; only a node with more needs an allocation.
  if (r.nlabels > std::size(labels)) {
    many.resize(r.nlabels);
    list = many;
  }
  for (uint32_t i = 0; i < r.nlabels; ++i) list[i] = symbol_text(label_pool_[r.labels_at + i]);
  // The property bytes go out as they are stored, with no decoding and encoding again.
  storage::put_node_record(out, blob_id(r.blob), list, blob_props(r.blob));
}

void GraphCache::encode_edge_record(std::string& out, EdgeRef edge) const {
  const EdgeRec& r = edges_[edge.index()];
  // The ends are written as identifiers, because record numbers mean nothing outside this graph.
  storage::put_edge_record(out, blob_id(r.blob), symbol_text(r.label), blob_id(nodes_[r.from].blob), blob_id(nodes_[r.to].blob),
                           blob_props(r.blob));
}

// ---- removing

void GraphCache::unlink_edge(uint32_t rec) {
  // Takes the edge out of both chains, the hash tables, the value indexes and its label's list.
  // The record and its blob stay as a hole. The keys to erase are computed from the record, so its
  // fields must be untouched up to that point.
  EdgeRec& e = edges_[rec];
  NodeRec& f = nodes_[e.from];
  // Removing 7 from the chain 3, 7, 9 links 3 to 9 in both directions. Removing 3 instead has no
  // predecessor to change, so the node's head becomes 7.
  if (e.prev_out != kNil) edges_[e.prev_out].next_out = e.next_out;
  else f.out_head = e.next_out;
  if (e.next_out != kNil) edges_[e.next_out].prev_out = e.prev_out;
  else f.out_tail = e.prev_out;
  NodeRec& t = nodes_[e.to];
  if (e.prev_in != kNil) edges_[e.prev_in].next_in = e.next_in;
  else t.in_head = e.next_in;
  if (e.next_in != kNil) edges_[e.next_in].prev_in = e.prev_in;
  else t.in_tail = e.prev_in;
  relations_.erase(relation_key(e.from, e.to, e.label), rec);
  edge_index_.erase(text_hash(blob_id(e.blob)), rec);
  index_edge_values(rec, false);
  // Must come before forget_listed, whose sweep keeps whatever is still marked live.
  e.live = false;
  --edge_count_;
  Symbol& listed = symbols_[e.label];
  if (forget_listed(listed.edges, listed.dead_edges, rec, 1, false)) --edge_label_count_;
}

// Takes a removed record out of a label's list, or only counts its `n` entries as dead and sweeps
// later, so that removals from long lists stay cheap on average. Returns true when the label has
// no live entries left, which the callers use to lower their label counts.
bool GraphCache::forget_listed(std::vector<uint32_t>& list, uint32_t& dead, uint32_t rec, uint32_t n, bool nodes) {
  // Short lists lose the entries at once (a binary search finds them: see erase_value).
  constexpr size_t kShort = 64;
  if (list.size() <= kShort && dead == 0) {
    erase_value(list, rec);
    return list.empty();
  }
  dead += n;
  // A list of 100 keeps 50 dead entries and is swept at the 51st, leaving 49. Readers thus skip at
  // most about as many dead entries as they return.
  if (dead * size_t{2} > list.size()) {
    std::erase_if(list, [&](uint32_t r) { return nodes ? !nodes_[r].live : !edges_[r].live; });
    dead = 0;
  }
  return list.size() == dead;
}

GraphResult<Edge> GraphCache::remove_edge(std::string_view id) {
  const uint32_t rec = find_edge(id);
  if (rec == kNil) return std::unexpected(GraphError::edge_not_found(std::string(id)));
  // Copied out before the unlinking, because the result and perhaps the journal need the edge's
  // contents.
  Edge out = EdgeRef(this, rec).to_edge();
  unlink_edge(rec);
  // The journal notes the removal either way, but holds the edge itself only if it keeps removed
  // elements; undo cannot put back one it lacks.
  if (journal_)
    journal_->entries.push_back({GraphJournal::Op::RemoveEdge, out.id, std::nullopt, journal_->keeps_removed ? std::optional<Edge>(out) : std::nullopt});
  return out;
}

// Removes the node's edges first, so that no live edge points at a dead node. The journal gets the
// edges before the node in the same way; undo, going backwards, then restores the node before the
// edges that need it.
GraphResult<Node> GraphCache::remove_node(std::string_view id) {
  const uint32_t rec = find_node(id);
  if (rec == kNil) return std::unexpected(GraphError::node_not_found(std::string(id)));
  Node out = NodeRef(this, rec).to_node();
  // Outgoing edges, then incoming ones; a loop is met on both chains and removed once.
  auto note_edge = [&](uint32_t e) {
    if (journal_)
      journal_->entries.push_back({GraphJournal::Op::RemoveEdge, std::string(blob_id(edges_[e].blob)), std::nullopt,
                                   journal_->keeps_removed ? std::optional<Edge>(EdgeRef(this, e).to_edge()) : std::nullopt});
  };
  for (uint32_t e = nodes_[rec].out_head; e != kNil;) {
    const uint32_t next = edges_[e].next_out;
    note_edge(e);
    unlink_edge(e);
    e = next;
  }
  // The head is read only now: loops were unlinked from this chain by the walk above.
  for (uint32_t e = nodes_[rec].in_head; e != kNil;) {
    const uint32_t next = edges_[e].next_in;
    note_edge(e);
    unlink_edge(e);
    e = next;
  }
  if (journal_)
    journal_->entries.push_back({GraphJournal::Op::RemoveNode, out.id, journal_->keeps_removed ? std::optional<Node>(out) : std::nullopt, std::nullopt});
  NodeRec& r = nodes_[rec];
  node_index_.erase(text_hash(id), rec);
  // Needs the node's values and labels, so it comes before the record is marked dead; the marking
  // in turn comes before the label lists are swept.
  index_node_values(rec, false);
  r.live = false;
  --node_count_;
  // A label the node has twice lists it twice: its entries go together, at its first.
  const std::span<const uint32_t> labels(label_pool_.data() + r.labels_at, r.nlabels);
  for (size_t i = 0; i < labels.size(); ++i) {
    if (std::find(labels.begin(), labels.begin() + static_cast<std::ptrdiff_t>(i), labels[i]) != labels.begin() + static_cast<std::ptrdiff_t>(i))
      continue;
    // For labels A, B, A the first A removes two entries, B one, and the second A was skipped
    // above. Passing the full number keeps the count of dead entries equal to what the list really
    // holds.
    const auto times = static_cast<uint32_t>(std::count(labels.begin() + static_cast<std::ptrdiff_t>(i), labels.end(), labels[i]));
    Symbol& listed = symbols_[labels[i]];
    if (forget_listed(listed.nodes, listed.dead_nodes, rec, times, true)) --node_label_count_;
  }
  // Nothing refers to an empty graph's records any more: start afresh.
  if (node_count_ == 0 && edge_count_ == 0) {
    const auto v = version_;
    // This ends all references into the records taken above; only `out`, a copy of its own, is
    // used afterwards.
    clear();
    version_ = v;
  }
  return out;
}

// Replaces the whole property map; it does not merge. The given labels must equal the node's in
// number and order, because this method cannot change them. The old blob stays in the arena,
// unused, until the graph is cleared or compacted by a copy.
GraphResult<void> GraphCache::set_node_properties(const Node& node) {
  const uint32_t rec = find_node(node.id);
  if (rec == kNil) return std::unexpected(GraphError::node_not_found(node.id));
  {
    const NodeRec& r = nodes_[rec];
    bool same = r.nlabels == node.labels.size();
    for (uint32_t i = 0; same && i < r.nlabels; ++i) same = symbol_text(label_pool_[r.labels_at + i]) == node.labels[i];
    if (!same) return std::unexpected(GraphError::property_error("The node's labels are not those given with its new properties"));
  }
  encode_with_keys(node.properties, t_bytes, t_keys);
  if (t_bytes.size() > 0xFFFFFFFFu) return std::unexpected(GraphError::property_error("Node properties too large"));
  std::optional<Node> before;
  // The old state is needed only by undo, and has to be taken before the blob is replaced.
  if (journal_ && journal_->keeps_removed) before = NodeRef(this, rec).to_node();
  // Out of the value indexes under the old values, back in under the new ones.
  index_node_values(rec, false);
  const Blob blob = store_blob(node.id, t_bytes, t_keys);
  NodeRec& r = nodes_[rec];
  r.blob = blob;
  if (!stored_form_exact(node.properties)) {
    r.blob.exact = static_cast<uint32_t>(exact_.size());
    exact_.push_back(node.properties);
  }
  index_node_values(rec, true);
  if (journal_) journal_->entries.push_back({GraphJournal::Op::SetNodeProperties, node.id, node, std::nullopt, std::move(before)});
  return {};
}

// ---- journal

namespace {
// Lists identifiers in the order they first appear, each once. The set holds views into the
// journal's entries, so the journal must not change meanwhile.
std::vector<std::string> touched(const GraphJournal& j, std::initializer_list<GraphJournal::Op> ops) {
  std::vector<std::string> out;
  std::unordered_set<std::string_view> seen;
  for (const auto& e : j.entries)
    if (std::find(ops.begin(), ops.end(), e.op) != ops.end() && seen.insert(e.id).second) out.push_back(e.id);
  return out;
}
}  // namespace

std::vector<std::string> GraphJournal::touched_nodes() const { return touched(*this, {Op::AddNode, Op::RemoveNode, Op::SetNodeProperties}); }
// Edges that went with a removed node are included, since remove_node notes each of them
// separately.
std::vector<std::string> GraphJournal::touched_edges() const { return touched(*this, {Op::AddEdge, Op::RemoveEdge}); }

// Applies the entries in order to a graph in the state the journal started from. It stops at the
// first error and leaves what was applied before it. The edges of a removed node have their own
// earlier entries, so the node has none left when its turn comes.
GraphResult<void> GraphCache::replay(const GraphJournal& journal) {
  const auto& entries = journal.entries;
  for (size_t at = 0; at < entries.size(); ++at) {
    // This copy has not been read since the statement ran on the other: the reads of a batch of
    // edges are started together rather than each waiting on its own.
    if (at % kPrefetchedEdges == 0)
      prefetch_edges(entries.size() - at, [&](size_t i, std::string_view& id, std::string_view& from, std::string_view& to) {
        // Entries without an edge leave the views empty, which only wastes their share of the
        // prefetching.
        if (const auto& x = entries[at + i]; x.edge) {
          id = x.edge->id;
          from = x.edge->from_node;
          to = x.edge->to_node;
        }
      });
    const auto& e = entries[at];
    GraphResult<void> r;
    switch (e.op) {
      case GraphJournal::Op::AddNode: r = add_node(*e.node); break;
      case GraphJournal::Op::AddEdge: r = add_edge(*e.edge); break;
      case GraphJournal::Op::RemoveNode:
        if (auto x = remove_node(e.id); !x) r = std::unexpected(x.error());
        break;
      case GraphJournal::Op::RemoveEdge:
        if (auto x = remove_edge(e.id); !x) r = std::unexpected(x.error());
        break;
      case GraphJournal::Op::SetNodeProperties: r = set_node_properties(*e.node); break;
    }
    if (!r) return r;
  }
  return {};
}

// Takes the changes back from last to first, so each step meets the graph as it was just after
// that change. It needs a journal that kept removed elements; without them it stops with a
// not-found error, leaving the later changes undone. Restored elements get new record numbers at
// the end, so walks may meet them in another order than before.
GraphResult<void> GraphCache::undo(const GraphJournal& journal) {
  for (auto at = journal.entries.rbegin(); at != journal.entries.rend(); ++at) {
    const auto& e = *at;
    GraphResult<void> r;
    switch (e.op) {
      case GraphJournal::Op::AddNode:
        if (auto x = remove_node(e.id); !x) r = std::unexpected(x.error());
        break;
      case GraphJournal::Op::AddEdge:
        if (auto x = remove_edge(e.id); !x) r = std::unexpected(x.error());
        break;
      case GraphJournal::Op::RemoveNode:
        r = e.node ? add_node(*e.node) : std::unexpected(GraphError::node_not_found(e.id));
        break;
      case GraphJournal::Op::RemoveEdge:
        r = e.edge ? add_edge(*e.edge) : std::unexpected(GraphError::edge_not_found(e.id));
        break;
      case GraphJournal::Op::SetNodeProperties:
        // `before` is the node as it was, noted by set_node_properties only when the journal keeps
        // removed elements.
        r = e.before ? set_node_properties(*e.before) : std::unexpected(GraphError::node_not_found(e.id));
        break;
    }
    if (!r) return r;
  }
  return {};
}

// ---- reading

std::optional<NodeRef> GraphCache::get_node(std::string_view id) const {
  const uint32_t r = find_node(id);
  return r == kNil ? std::nullopt : std::optional<NodeRef>(NodeRef(this, r));
}

std::optional<EdgeRef> GraphCache::get_edge(std::string_view id) const {
  const uint32_t r = find_edge(id);
  return r == kNil ? std::nullopt : std::optional<EdgeRef>(EdgeRef(this, r));
}

std::vector<NodeRef> GraphCache::get_all_nodes() const {
  std::vector<NodeRef> out;
  out.reserve(node_count_);
  // As many live nodes as records: every record is live, and none needs reading (a graph just
  // loaded, or never shrunk).
  const bool all_live = node_count_ == nodes_.size();
  for (uint32_t i = 0; i < nodes_.size(); ++i)
    if (all_live || nodes_[i].live) out.push_back(NodeRef(this, i));
  return out;
}

std::vector<EdgeRef> GraphCache::get_all_edges() const {
  std::vector<EdgeRef> out;
  out.reserve(edge_count_);
  for (uint32_t i = 0; i < edges_.size(); ++i)
    if (edges_[i].live) out.push_back(EdgeRef(this, i));
  return out;
}

GraphResult<std::vector<Node>> GraphCache::get_all_nodes_owned() const {
  std::vector<Node> out;
  out.reserve(node_count_);
  for (const auto& [id, n] : nodes()) out.push_back(n.to_node());
  return out;
}

GraphResult<std::vector<Edge>> GraphCache::get_all_edges_owned() const {
  std::vector<Edge> out;
  out.reserve(edge_count_);
  for (const auto& [id, e] : edges()) out.push_back(e.to_edge());
  return out;
}

// The views point into the arena, which does not move its bytes as it grows. They outlast further
// additions, but not clearing or destroying the graph.
std::vector<std::string_view> GraphCache::node_ids() const {
  std::vector<std::string_view> out;
  out.reserve(node_count_);
  for (const auto& [id, n] : nodes()) out.push_back(id);
  return out;
}

std::vector<std::string_view> GraphCache::edge_ids() const {
  std::vector<std::string_view> out;
  out.reserve(edge_count_);
  for (const auto& [id, e] : edges()) out.push_back(id);
  return out;
}

// Follows the label's own list, so other nodes are not looked at; without dead entries not even
// the records are read. A node that carries the label twice is returned twice, and an unknown
// label gives an empty list.
std::vector<NodeRef> GraphCache::get_nodes_by_label(std::string_view label) const {
  std::vector<NodeRef> out;
  const uint32_t sym = find_symbol(label);
  if (sym == kNil) return out;
  const Symbol& listed = symbols_[sym];
  out.reserve(listed.nodes.size() - listed.dead_nodes);
  for (uint32_t r : listed.nodes)
    if (listed.dead_nodes == 0 || nodes_[r].live) out.push_back(NodeRef(this, r));
  return out;
}

std::vector<EdgeRef> GraphCache::get_edges_by_label(std::string_view label) const {
  std::vector<EdgeRef> out;
  const uint32_t sym = find_symbol(label);
  if (sym == kNil) return out;
  const Symbol& listed = symbols_[sym];
  out.reserve(listed.edges.size() - listed.dead_edges);
  for (uint32_t r : listed.edges)
    if (listed.dead_edges == 0 || edges_[r].live) out.push_back(EdgeRef(this, r));
  return out;
}

// Follows the node's chain, so edges come in the order they were added. An unknown node gives an
// empty list, the same as a node without edges.
std::vector<EdgeRef> GraphCache::get_outgoing_edges(std::string_view node) const {
  std::vector<EdgeRef> out;
  const uint32_t n = find_node(node);
  if (n == kNil) return out;
  for (uint32_t e = nodes_[n].out_head; e != kNil; e = edges_[e].next_out) out.push_back(EdgeRef(this, e));
  return out;
}

std::vector<EdgeRef> GraphCache::get_incoming_edges(std::string_view node) const {
  std::vector<EdgeRef> out;
  const uint32_t n = find_node(node);
  if (n == kNil) return out;
  for (uint32_t e = nodes_[n].in_head; e != kNil; e = edges_[e].next_in) out.push_back(EdgeRef(this, e));
  return out;
}

// A loop is on both chains and therefore appears twice.
std::vector<EdgeRef> GraphCache::get_connected_edges(std::string_view node) const {
  auto out = get_outgoing_edges(node);
  auto in = get_incoming_edges(node);
  out.insert(out.end(), in.begin(), in.end());
  return out;
}

// One entry per outgoing edge: a node reached by two edges is listed twice, and a loop lists the
// node itself.
std::vector<NodeRef> GraphCache::get_neighbors(std::string_view node) const {
  std::vector<NodeRef> out;
  for (const EdgeRef& e : get_outgoing_edges(node)) out.push_back(e.to());
  return out;
}

std::vector<NodeRef> GraphCache::get_all_neighbors(std::string_view node) const {
  auto out = get_neighbors(node);
  for (const EdgeRef& e : get_incoming_edges(node)) out.push_back(e.from());
  return out;
}

// Compares contents, not layout: record numbers, the order of additions, versions and journals
// play no part. Identifiers are unique in each graph, so equal counts and a match in `b` for each
// element of `a` are enough; nothing in `b` can be left over.
bool operator==(const GraphCache& a, const GraphCache& b) {
  if (a.node_count_ != b.node_count_ || a.edge_count_ != b.edge_count_) return false;
  for (const auto& [id, n] : a.nodes()) {
    const uint32_t other = b.find_node(id);
    if (other == GraphCache::kNil) return false;
    const auto& ra = a.nodes_[n.index()];
    const auto& rb = b.nodes_[other];
    if (ra.nlabels != rb.nlabels) return false;
    // Labels are compared place by place, so A, B differs from B, A.
    for (uint32_t i = 0; i < ra.nlabels; ++i)
      if (a.symbol_text(a.label_pool_[ra.labels_at + i]) != b.symbol_text(b.label_pool_[rb.labels_at + i])) return false;
    if (!a.same_properties(ra.blob, b, rb.blob)) return false;
  }
  for (const auto& [id, e] : a.edges()) {
    const uint32_t other = b.find_edge(id);
    if (other == GraphCache::kNil) return false;
    const EdgeRef eb(&b, other);
    // Compared as texts, because node and symbol numbers have meaning only within their own graph.
    if (e.from_node() != eb.from_node() || e.to_node() != eb.to_node() || e.label() != eb.label()) return false;
    if (!a.same_properties(a.edges_[e.index()].blob, b, b.edges_[other].blob)) return false;
  }
  return true;
}

}  // namespace zazazizid
