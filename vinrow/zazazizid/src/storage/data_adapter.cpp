#include "zazazizid/storage/data_adapter.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <deque>
#include <fmt/core.h>
#include <iterator>
#include <map>
#include <set>
#include <span>
#include <tuple>

#include "base/ids.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "base/time.hpp"

namespace zazazizid::storage {

using persistent::StorageDriver;

namespace {

constexpr std::string_view kTarget = "vinrow::zazazizid::storage::data_adapter";
constexpr std::string_view kProviderPrefix = "catalog_provider_";

bool keep_byte(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

template <class T>
std::unexpected<std::string> fail_with(const T& e) {
  return std::unexpected(e.display());
}

// The stored indexes of the nodes by a text they carry: the `id` index ("ids_<name>") lists each
// node whose `id` property is a text under that text, the label index ("labels_<name>") lists each
// node under each of its labels. An entry is keyed by the text's hash (8 bytes, big-endian) then the
// node's key, with an empty value. A generated node key ("node_" and a hash in hex, see
// generated_node_number) stands there as 0xFE and its number (8 bytes, big-endian); earlier builds
// wrote its text, which is read as well. A node key too long to fit beside the hash is replaced by
// its own hash and kept in the value. Equal hashes of different texts only add candidates: the
// reader checks each node. (0xFE and 0xFF start no UTF-8 text, so the three forms stay apart.)
// The metadata tree holds, per index, a copy of the statistics record written with it; when the two
// differ (a store from before that index, or a writer that did not keep it), the index is not used
// and the next write rebuilds it.
constexpr size_t kMaxNodeKeyInEntry = 400;

struct NodeIndex {
  std::string_view tree;    // the tree name's prefix
  std::string_view marker;  // the metadata record that vouches for the index
  // The distinct texts the index lists a node under.
  std::vector<std::string> (*of_ref)(NodeRef);
  std::vector<std::string> (*of_node)(const Node&);
};

std::vector<std::string> id_texts(NodeRef n) {
  auto v = n.get_property("id");
  if (v && v->kind() == Value::Kind::String) return {v->as_string()};
  return {};
}

std::vector<std::string> id_texts_of(const Node& n) {
  if (const Value* v = n.get_property("id"); v && v->kind() == Value::Kind::String) return {v->as_string()};
  return {};
}

std::vector<std::string> distinct(std::vector<std::string> texts) {
  std::sort(texts.begin(), texts.end());
  texts.erase(std::unique(texts.begin(), texts.end()), texts.end());
  return texts;
}

std::vector<std::string> label_texts(NodeRef n) { return distinct(n.labels()); }
std::vector<std::string> label_texts_of(const Node& n) { return distinct(n.labels); }

constexpr NodeIndex kNodeIndexes[] = {{"ids_", "ids", id_texts, id_texts_of}, {"labels_", "labels", label_texts, label_texts_of}};
// The edge label index ("elabels_<name>") lists the edges under their label in chunks: a chunk's
// key is the label's hash then its first edge key (in the entry form above), its value a run of
// sorted edge keys, each as the length of the prefix it shares with the key before and the rest
// (see append_chunk_key). A chunk is kept under a few kilobytes, so a change rewrites one small
// record. It is vouched for like the node indexes ("edge_labels").
constexpr std::string_view kEdgeLabelTree = "elabels_";
constexpr std::string_view kEdgeLabelMarker = "edge_labels";
constexpr size_t kIndexes = std::size(kNodeIndexes) + 1;
constexpr size_t kEdgeLabelIndex = std::size(kNodeIndexes);
// The trees of a stored graph, in the order its write transactions open them: nodes, edges,
// metadata, then one per node index, then the edge label index.
constexpr size_t kGraphTrees = 3 + kIndexes;
constexpr size_t kEdgeLabelTreeAt = 3 + kEdgeLabelIndex;

std::string index_tree(const NodeIndex& index, const std::string& g) { return std::string(index.tree) + g; }

std::vector<std::string> graph_trees(const std::string& g) {
  std::vector<std::string> out{"nodes_" + g, "edges_" + g, "metadata_" + g};
  for (const NodeIndex& index : kNodeIndexes) out.push_back(index_tree(index, g));
  out.push_back(std::string(kEdgeLabelTree) + g);
  return out;
}

void put_be64(std::string& out, uint64_t v) {
  for (int i = 7; i >= 0; --i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

std::string index_entry_prefix(std::string_view text) {
  std::string out;
  put_be64(out, base::siphash13(text));
  return out;
}

// What stands for a node key too long to fit in an entry's key: 0xFF then the key's hash.
std::string long_node_part(std::string_view node) {
  std::string out(1, '\xFF');
  put_be64(out, base::siphash13(node));
  return out;
}

// What stands for a generated node key in an entry's key: 0xFE then its number.
constexpr char kGeneratedPart = '\xFE';
std::optional<std::string> generated_node_part(std::string_view node) {
  auto n = generated_node_number(node);
  if (!n) return std::nullopt;
  std::string out(1, kGeneratedPart);
  put_be64(out, *n);
  return out;
}

// The key of an entry for `node` under the hashed text `prefix` (as chunks of the edge label index
// are named).
std::string entry_key(std::string prefix, std::string_view node) {
  if (node.size() <= kMaxNodeKeyInEntry) {
    prefix.append(node);
    return prefix;
  }
  prefix += long_node_part(node);
  return prefix;
}

// The entry's key and value.
std::pair<std::string, std::string> index_entry(std::string_view text, std::string_view node) {
  if (auto part = generated_node_part(node)) return {index_entry_prefix(text) + *part, std::string()};
  return {entry_key(index_entry_prefix(text), node), node.size() <= kMaxNodeKeyInEntry ? std::string() : std::string(node)};
}

// The node key an entry names.
std::string index_entry_node(std::string_view key, std::string_view value) {
  if (!value.empty()) return std::string(value);
  const std::string_view part = key.substr(8);
  if (part.size() == 9 && part[0] == kGeneratedPart) {
    uint64_t n = 0;
    for (size_t i = 1; i < 9; ++i) n = n << 8 | static_cast<unsigned char>(part[i]);
    return generated_node_id(n);
  }
  return std::string(part);
}

// The most a chunk of the edge label index holds, in bytes: small enough to stay on its page.
constexpr size_t kChunkBytes = 1800;

// A chunk as earlier builds wrote it: per key one byte (the length of the prefix it shares with the
// key before, then of the rest, four bits each; 0xFF then both as 4-byte numbers when either is over
// 14) and the rest. Its first byte, the first key's, is 0x00-0x0E or 0xFF.
// A chunk as written now starts with kChunkMarker, then per key the shared length and twice the
// rest's length (plus one when the rest is lower-case hex digits, then packed two to a byte, as
// generated ids are), both LEB128, then the rest.
constexpr char kChunkMarker = '\x80';

// Appends `key` to a chunk `out` whose last key is `prev` (empty for the first).
void append_chunk_key(std::string& out, std::string_view prev, std::string_view key) {
  if (out.empty()) out.push_back(kChunkMarker);
  size_t shared = 0;
  while (shared < prev.size() && shared < key.size() && prev[shared] == key[shared]) ++shared;
  const std::string_view rest = key.substr(shared);
  const size_t n = rest.size();
  put_leb128(out, shared);
  // Packed first (a generated key's rest is all digits), taken back at the first other byte.
  const size_t mark = out.size();
  if (n >= 2) {
    put_leb128(out, n * 2 + 1);
    const size_t at = out.size();
    out.resize(at + (n + 1) / 2);
    char* p = out.data() + at;
    int other = 0;  // negative once a byte is no digit
    for (size_t i = 0; i < n; i += 2) {
      const int hi = lower_hex_digit(rest[i]), lo = i + 1 < n ? lower_hex_digit(rest[i + 1]) : 0;
      other |= hi | lo;
      p[i / 2] = static_cast<char>(hi * 16 + lo);
    }
    if (other >= 0) return;
    out.resize(mark);
  }
  put_leb128(out, n * 2);
  out.append(rest);
}

// Walks the edge keys of a chunk in the current form (`v` starts with kChunkMarker), decoding each
// into one buffer: no key is copied out. After next() gives true, key() is the key read, prev() the
// one before it (empty for the first), and [start(), end()) its bytes in `v`; at the end next()
// gives false and leaves them as they were; damaged() says whether it stopped at a damaged key.
class ChunkKeys {
 public:
  explicit ChunkKeys(std::string_view v) : v_(v) {}
  bool next() {
    Entry e;
    if (!entry(key_.size(), e)) return false;
    prev_.swap(key_);
    key_.assign(prev_, 0, e.shared);
    if (e.packed) {
      static constexpr char kDigits[] = "0123456789abcdef";
      key_.resize(e.shared + e.rest);
      char* p = key_.data() + e.shared;
      for (size_t i = 0; i < e.rest; ++i) {
        const auto b = static_cast<unsigned char>(v_[e.at + i / 2]);
        p[i] = kDigits[i % 2 ? b & 15 : b >> 4];
      }
    } else {
      key_.append(v_.substr(e.at, e.rest));
    }
    start_ = at_;
    at_ = e.at + e.bytes;
    return true;
  }
  std::string_view key() const { return key_; }
  std::string_view prev() const { return prev_; }
  size_t start() const { return start_; }
  size_t end() const { return at_; }
  bool damaged() const { return damaged_; }
  // Reads on to the end, following the keys' lengths only: whether the rest holds together. The
  // walk is over then.
  bool rest_whole() {
    Entry e;
    for (size_t length = key_.size(); entry(length, e); length = e.shared + e.rest) at_ = e.at + e.bytes;
    return !damaged_;
  }

 private:
  // The head of the key at at_: what it shares with the key before (of `before` bytes), how much
  // follows, packed or not, and where its `bytes` start; false at the end or when damaged.
  struct Entry {
    uint64_t shared = 0, rest = 0;
    bool packed = false;
    size_t at = 0, bytes = 0;
  };
  bool entry(size_t before, Entry& e) {
    if (at_ >= v_.size()) return false;
    e.at = at_;
    if (!read_leb128(v_, e.at, e.shared) || !read_leb128(v_, e.at, e.rest) || e.shared > before) return fail();
    e.packed = e.rest & 1;
    e.rest >>= 1;
    e.bytes = e.packed ? (e.rest + 1) / 2 : e.rest;
    if (e.bytes > v_.size() - e.at) return fail();
    return true;
  }
  bool fail() {
    damaged_ = true;
    at_ = v_.size();
    return false;
  }
  std::string_view v_;
  size_t at_ = 1, start_ = 1;
  std::string key_, prev_;
  bool damaged_ = false;
};

// Appends a chunk's edge keys (its first `most`) to `out`; false when the chunk is damaged.
bool decode_chunk(std::string_view v, std::vector<std::string>& out, size_t most = SIZE_MAX) {
  if (!v.empty() && v[0] == kChunkMarker) {
    ChunkKeys keys(v);
    for (; most > 0 && keys.next(); --most) out.emplace_back(keys.key());
    return !keys.damaged();
  }
  std::string prev;
  auto be32 = [&](size_t at) {
    uint32_t x = 0;
    for (size_t i = 0; i < 4; ++i) x = x << 8 | static_cast<unsigned char>(v[at + i]);
    return size_t{x};
  };
  for (size_t at = 0; at < v.size() && most > 0; --most) {
    const auto h = static_cast<unsigned char>(v[at++]);
    size_t shared = h >> 4, rest = h & 15;
    if (h == 0xFF) {
      if (v.size() - at < 8) return false;
      shared = be32(at);
      rest = be32(at + 4);
      at += 8;
    }
    if (shared > prev.size() || rest > v.size() - at) return false;
    prev.resize(shared);
    prev.append(v.substr(at, rest));
    at += rest;
    out.push_back(prev);
  }
  return true;
}

// A chunk's key encodes only what it shares with the key before it, so a key goes into a chunk
// (or out of one) in its bytes as they are: only the key that follows the change is written anew.
// The bytes are those of the chunk written whole from its keys. Each edit reads the whole chunk,
// which must hold together; the result says whether it did.
enum class KeyEdit { Done, Unchanged, Damaged };

// Puts `key` in its place among the keys of `v` (in the current form).
KeyEdit insert_chunk_key(std::string& v, std::string_view key) {
  ChunkKeys keys(v);
  bool past = false;
  while (keys.next())
    if (keys.key() >= key) {
      past = true;
      break;
    }
  if (!past) {
    if (keys.damaged()) return KeyEdit::Damaged;
    append_chunk_key(v, keys.key(), key);
    return KeyEdit::Done;
  }
  if (keys.key() == key) return keys.rest_whole() ? KeyEdit::Unchanged : KeyEdit::Damaged;
  std::string out(std::string_view(v).substr(0, keys.start()));
  append_chunk_key(out, keys.prev(), key);
  append_chunk_key(out, key, keys.key());
  const size_t end = keys.end();
  if (!keys.rest_whole()) return KeyEdit::Damaged;
  out.append(std::string_view(v).substr(end));
  v = std::move(out);
  return KeyEdit::Done;
}

// Takes `key` out of the keys of `v` (in the current form).
KeyEdit remove_chunk_key(std::string& v, std::string_view key) {
  ChunkKeys keys(v);
  bool found = false;
  while (!found && keys.next()) found = keys.key() == key;
  if (!found) return keys.damaged() ? KeyEdit::Damaged : KeyEdit::Unchanged;
  std::string out(std::string_view(v).substr(0, keys.start()));
  const std::string before(keys.prev());
  if (keys.next()) {
    append_chunk_key(out, before, keys.key());
    const size_t end = keys.end();
    if (!keys.rest_whole()) return KeyEdit::Damaged;
    out.append(std::string_view(v).substr(end));
  } else if (keys.damaged()) {
    return KeyEdit::Damaged;
  }
  v = std::move(out);
  return KeyEdit::Done;
}

// The first key of `v` (in the current form), empty for a chunk without keys.
std::string first_chunk_key(std::string_view v) {
  ChunkKeys keys(v);
  return keys.next() ? std::string(keys.key()) : std::string();
}

}  // namespace

std::string normalize_graph_path(std::string_view path) {
  std::string out;
  out.reserve(path.size() + 4);
  if (path.starts_with('/')) path.remove_prefix(1);
  else out.push_back('~');
  static constexpr char hex[] = "0123456789ABCDEF";
  for (unsigned char c : path) {
    if (c == '/') out.push_back('_');
    else if (keep_byte(c)) out.push_back(static_cast<char>(c));
    else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

std::optional<std::string> graph_path_from_name(std::string_view name) {
  std::string out;
  if (name.starts_with('~')) name.remove_prefix(1);
  else out.push_back('/');
  for (size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (c == '_') out.push_back('/');
    else if (c == '%') {
      if (i + 2 >= name.size()) return std::nullopt;
      const int hi = hex_value(name[i + 1]), lo = hex_value(name[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      const auto b = static_cast<unsigned char>(hi * 16 + lo);
      if (keep_byte(b) || b == '/') return std::nullopt;  // never escaped, so not a name we wrote
      out.push_back(static_cast<char>(b));
      i += 2;
    } else if (keep_byte(static_cast<unsigned char>(c))) {
      out.push_back(c);
    } else {
      return std::nullopt;
    }
  }
  return out;
}

namespace {

std::string binary_properties(const PropertyMap& props) {
  std::string out;
  Encoder e(out);
  encode_properties(e, props);
  return out;
}

std::vector<std::string_view> label_views(const Node& n) { return {n.labels.begin(), n.labels.end()}; }

}  // namespace

void encode_node_record(std::string& out, const Node& n) { put_node_record(out, n.id, label_views(n), binary_properties(n.properties)); }

void encode_edge_record(std::string& out, const Edge& e) {
  put_edge_record(out, e.id, e.label, e.from_node, e.to_node, binary_properties(e.properties));
}

Decoded<Node> decode_node_record(std::string_view key, std::string_view bytes) {
  std::string buf;
  Decoder d(full_record(RecordKind::Node, key, bytes, buf));
  return Node::decode(d);
}

Decoded<Edge> decode_edge_record(std::string_view key, std::string_view bytes) {
  std::string buf;
  Decoder d(full_record(RecordKind::Edge, key, bytes, buf));
  auto id = d.text();
  if (!id) return std::unexpected(id.error());
  auto label = d.text();
  if (!label) return std::unexpected(label.error());
  auto from = d.text();
  if (!from) return std::unexpected(from.error());
  auto to = d.text();
  if (!to) return std::unexpected(to.error());
  auto props = decode_properties(d);
  if (!props) return std::unexpected(props.error());
  Edge e(std::move(*id), std::move(*from), std::move(*to), std::move(*label));
  e.properties = std::move(*props);
  return e;
}

void encode_statistics_record(std::string& out, const GraphStatistics& s) {
  Encoder e(out);
  e.count(5);
  e.text("node_count");
  e.u64(s.node_count);
  e.text("edge_count");
  e.u64(s.edge_count);
  e.text("node_label_count");
  e.u64(s.node_label_count);
  e.text("edge_label_count");
  e.u64(s.edge_label_count);
  e.text("saved_at");
  e.text(s.saved_at);
}

Decoded<GraphStatistics> decode_statistics_record(std::string_view bytes) {
  // The record carries no type tags, so it is read by its fixed layout.
  Decoder d(bytes);
  GraphStatistics s;
  auto n = d.count();
  if (!n) return std::unexpected(n.error());
  if (*n != 5) return std::unexpected(DecodeError{fmt::format("invalid length {}, expected 5 statistics entries", *n)});
  const char* keys[] = {"node_count", "edge_count", "node_label_count", "edge_label_count"};
  uint64_t* fields[] = {&s.node_count, &s.edge_count, &s.node_label_count, &s.edge_label_count};
  for (int i = 0; i < 4; ++i) {
    auto k = d.text_view();
    if (!k) return std::unexpected(k.error());
    if (*k != keys[i]) return std::unexpected(DecodeError{fmt::format("unexpected statistics key `{}`", *k)});
    auto v = d.u64();
    if (!v) return std::unexpected(v.error());
    *fields[i] = *v;
  }
  auto k = d.text_view();
  if (!k) return std::unexpected(k.error());
  if (*k != "saved_at") return std::unexpected(DecodeError{fmt::format("unexpected statistics key `{}`", *k)});
  auto t = d.text();
  if (!t) return std::unexpected(t.error());
  s.saved_at = std::move(*t);
  return s;
}

namespace {

// Puts index entries into `tree`, in key order, so that an emptied tree is filled page by page.
AdapterResult<void> put_sorted(persistent::WriteTransaction& t, size_t tree, std::vector<std::pair<std::string, std::string>>& entries) {
  std::sort(entries.begin(), entries.end());
  for (const auto& [k, v] : entries)
    if (auto r = t.put(tree, k, v); !r) return fail_with(r.error());
  return {};
}

// Writes every entry of one index of the graph into `tree` of `t` (emptied first).
AdapterResult<void> write_index(persistent::WriteTransaction& t, const GraphCache& graph, const NodeIndex& index, size_t tree) {
  if (auto r = t.clear(tree); !r) return fail_with(r.error());
  std::vector<std::pair<std::string, std::string>> entries;
  for (const auto& [id, n] : graph.nodes())
    for (const auto& text : index.of_ref(n)) entries.push_back(index_entry(text, id));
  return put_sorted(t, tree, entries);
}

// Puts the sorted edge keys `keys` listed under the label hash `prefix` into `tree` of `t`, as
// chunks of at most `limit` bytes (or one key).
AdapterResult<void> put_chunks(persistent::WriteTransaction& t, size_t tree, const std::string& prefix, std::span<const std::string> keys,
                               size_t limit) {
  std::string buf;
  size_t first = 0;
  auto put = [&]() -> AdapterResult<void> {
    if (auto r = t.put(tree, entry_key(prefix, keys[first]), buf); !r) return fail_with(r.error());
    return {};
  };
  for (size_t i = 0; i < keys.size(); ++i) {
    const size_t before = buf.size();
    append_chunk_key(buf, i == first ? std::string_view() : std::string_view(keys[i - 1]), keys[i]);
    if (buf.size() <= limit || i == first) continue;
    buf.resize(before);
    if (auto r = put(); !r) return r;
    buf.clear();
    first = i;
    append_chunk_key(buf, {}, keys[i]);
  }
  if (keys.empty()) return {};
  return put();
}

// Writes every edge of the graph into the edge label index, `tree` of `t` (emptied first).
AdapterResult<void> write_edge_label_index(persistent::WriteTransaction& t, const GraphCache& graph, size_t tree) {
  if (auto r = t.clear(tree); !r) return fail_with(r.error());
  std::vector<std::pair<std::string, std::string>> entries;
  entries.reserve(graph.edge_count());
  for (const auto& [id, e] : graph.edges()) entries.emplace_back(index_entry_prefix(e.label()), id);
  std::sort(entries.begin(), entries.end());
  std::vector<std::string> keys;
  for (size_t i = 0; i < entries.size();) {
    size_t j = i;
    keys.clear();
    for (; j < entries.size() && entries[j].first == entries[i].first; ++j) keys.push_back(std::move(entries[j].second));
    if (auto r = put_chunks(t, tree, entries[i].first, keys, kChunkBytes); !r) return r;
    i = j;
  }
  return {};
}

// One stored chunk of the edge label index: its key (empty for one a write adds), first edge key,
// and its edge keys, decoded from the stored value only once needed. A chunk in the current form
// (`in_place`), or one the write adds, is edited in its bytes, `raw`; one in an earlier form is
// decoded into `keys` and written anew.
struct LabelChunk {
  std::string name, first, raw;
  std::vector<std::string> keys;
  bool decoded = false, changed = false, in_place = false;
  bool empty() const { return in_place ? raw.size() <= 1 : keys.empty(); }
};

const std::string kDamagedChunk = "The edge label index holds a damaged record";

// The chunks stored under the label hash `prefix`, by first edge key; with their keys when `whole`.
AdapterResult<std::vector<LabelChunk>> read_chunks(persistent::StorageTree& tree, const std::string& prefix, bool whole) {
  auto it = tree.scan_prefix(prefix);
  if (!it) return fail_with(it.error());
  std::vector<LabelChunk> out;
  std::string_view k, v;
  auto more = (*it)->next(k, v);
  for (; more && *more; more = (*it)->next(k, v)) {
    LabelChunk c{std::string(k), {}, whole ? std::string() : std::string(v), {}, whole, false};
    if (!decode_chunk(v, c.keys, whole ? SIZE_MAX : 1) || c.keys.empty()) return std::unexpected(kDamagedChunk);
    c.first = c.keys.front();
    if (!whole) c.keys.clear();
    out.push_back(std::move(c));
  }
  if (!more) return fail_with(more.error());
  std::sort(out.begin(), out.end(), [](const LabelChunk& a, const LabelChunk& b) { return a.first < b.first; });
  return out;
}

// For a write that moves only `keys` into (or one key out of) the chunks under the label hash
// `prefix`: the chunks those keys can belong in, as read_chunks gives them (their keys not decoded),
// without reading the others: the first chunk and, per key, the last one starting at or before it.
// A chunk named by a long first key's hash sorts after every other, not by that key: when there is
// one, or a key sorts among them, every chunk is read.
AdapterResult<std::vector<LabelChunk>> chunks_near(persistent::StorageTree& tree, const std::string& prefix,
                                                   const std::vector<std::string_view>& keys) {
  if (std::any_of(keys.begin(), keys.end(), [](std::string_view key) { return key.starts_with('\xFF'); })) return read_chunks(tree, prefix, false);
  {
    auto it = tree.scan_prefix(prefix + '\xFF');
    if (!it) return fail_with(it.error());
    std::string_view k, v;
    auto more = (*it)->next(k, v);
    if (!more) return fail_with(more.error());
    if (*more) return read_chunks(tree, prefix, false);
  }
  std::vector<LabelChunk> out;
  auto take = [&](std::string_view k, std::string_view v) -> AdapterResult<void> {
    for (const auto& c : out)
      if (c.name == k) return {};
    LabelChunk c{std::string(k), {}, std::string(v), {}, false, false};
    if (!decode_chunk(v, c.keys, 1) || c.keys.empty()) return std::unexpected(kDamagedChunk);
    c.first = std::move(c.keys.front());
    c.keys.clear();
    out.push_back(std::move(c));
    return {};
  };
  auto it = tree.scan_prefix(prefix);
  if (!it) return fail_with(it.error());
  std::string_view k, v;
  auto more = (*it)->next(k, v);
  if (!more) return fail_with(more.error());
  if (!*more) return out;
  if (auto r = take(k, v); !r) return std::unexpected(r.error());
  for (std::string_view key : keys) {
    auto floor = tree.last_at_or_before(prefix, prefix + std::string(key));
    if (!floor) return fail_with(floor.error());
    if (*floor)
      if (auto r = take((*floor)->first, (*floor)->second); !r) return std::unexpected(r.error());
  }
  std::sort(out.begin(), out.end(), [](const LabelChunk& a, const LabelChunk& b) { return a.first < b.first; });
  return out;
}

// The edge label index's chunks under one label hash that a write touches, with its changes made,
// and the keys of the chunks it empties.
struct ChunkEdit {
  std::vector<LabelChunk> chunks;
  std::vector<std::string> gone;
};
using EdgeLabelEdit = std::map<std::string, ChunkEdit>;

// Reads the chunks of the labels that the edges `edge_ids` had (`was(k)`, none or one) and have
// (`now(k)`) from the edge label index of graph tree name `g`, and moves each edge between them.
template <class Was, class Now>
AdapterResult<EdgeLabelEdit> edit_edge_labels(StorageDriver& driver, const std::string& g, const std::vector<std::string>& edge_ids, Was was,
                                              Now now) {
  EdgeLabelEdit edit;
  std::vector<std::tuple<std::string_view, std::string, std::string>> moves;
  // Per label hash, the edge keys moving into or out of it.
  std::map<std::string, std::vector<std::string_view>> moving;
  for (size_t k = 0; k < edge_ids.size(); ++k) {
    const std::vector<std::string> w = was(k), n = now(k);
    std::string from = w.empty() ? std::string() : index_entry_prefix(w.front()), to = n.empty() ? std::string() : index_entry_prefix(n.front());
    if (from == to) continue;
    for (const auto& p : {from, to})
      if (!p.empty()) {
        edit[p];
        moving[p].push_back(edge_ids[k]);
      }
    moves.emplace_back(edge_ids[k], std::move(from), std::move(to));
  }
  if (edit.empty()) return edit;
  auto tree = driver.open_tree(std::string(kEdgeLabelTree) + g);
  if (!tree) return fail_with(tree.error());
  for (auto& [prefix, e] : edit) {
    // Edges that only move in read the chunks near each of them: the cost of a write stays flat
    // however many edges carry the label. Edges moving out can empty a chunk, after which a key
    // belongs in the chunk before it, which only the whole list names: the label's chunks are then
    // read once.
    const auto& keys = moving[prefix];
    const bool only_in = keys.size() == 1 || std::all_of(moves.begin(), moves.end(), [&](const auto& m) { return std::get<1>(m) != prefix; });
    auto chunks = only_in ? chunks_near(**tree, prefix, keys) : read_chunks(**tree, prefix, false);
    if (!chunks) return std::unexpected(chunks.error());
    e.chunks = std::move(*chunks);
  }
  // The chunk a key belongs in, its keys decoded: the last one starting at or before the key, else
  // the first. (A chunk the edit adds, the only one then, has no first key yet.)
  auto chunk_for = [](std::vector<LabelChunk>& chunks, std::string_view key) -> AdapterResult<std::vector<LabelChunk>::iterator> {
    auto it = std::upper_bound(chunks.begin(), chunks.end(), key, [](std::string_view x, const LabelChunk& c) { return x < c.first; });
    if (it != chunks.begin()) --it;
    if (it != chunks.end() && !it->decoded) {
      it->decoded = true;
      if (it->raw.empty() || it->raw[0] == kChunkMarker) {
        it->in_place = true;
        if (it->raw.empty()) it->raw.push_back(kChunkMarker);
      } else if (!decode_chunk(it->raw, it->keys)) {
        return std::unexpected(kDamagedChunk);
      }
    }
    return it;
  };
  // Puts `key` into the chunk or takes it out; whether it changed the chunk. A chunk grown past
  // its bound is split when written, from its keys: it is decoded then, so that a write moving many
  // keys into one chunk (a load in one transaction) pays for each no more than a chunk's bytes.
  auto change = [](LabelChunk& c, std::string_view key, bool in) -> AdapterResult<bool> {
    if (c.in_place && c.raw.size() > kChunkBytes) {
      if (!decode_chunk(c.raw, c.keys)) return std::unexpected(kDamagedChunk);
      c.in_place = false;
      std::string().swap(c.raw);
    }
    if (c.in_place) {
      const KeyEdit r = in ? insert_chunk_key(c.raw, key) : remove_chunk_key(c.raw, key);
      if (r == KeyEdit::Damaged) return std::unexpected(kDamagedChunk);
      if (r == KeyEdit::Unchanged) return false;
      c.first = first_chunk_key(c.raw);
      return true;
    }
    auto at = std::lower_bound(c.keys.begin(), c.keys.end(), key);
    const bool there = at != c.keys.end() && *at == key;
    if (in == there) return false;
    if (in) c.keys.insert(at, std::string(key));
    else c.keys.erase(at);
    if (!c.keys.empty()) c.first = c.keys.front();
    return true;
  };
  for (const auto& [key, from, to] : moves) {
    if (!from.empty()) {
      auto& e = edit[from];
      auto c = chunk_for(e.chunks, key);
      if (!c) return std::unexpected(c.error());
      if (auto it = *c; it != e.chunks.end()) {
        auto changed = change(*it, key, false);
        if (!changed) return std::unexpected(changed.error());
        if (*changed) {
          it->changed = true;
          if (it->empty()) {
            if (!it->name.empty()) e.gone.push_back(std::move(it->name));
            e.chunks.erase(it);
          }
        }
      }
    }
    if (!to.empty()) {
      auto& e = edit[to];
      if (e.chunks.empty()) e.chunks.push_back({});
      auto c = chunk_for(e.chunks, key);
      if (!c) return std::unexpected(c.error());
      auto changed = change(**c, key, true);
      if (!changed) return std::unexpected(changed.error());
      if (*changed) (*c)->changed = true;
    }
  }
  return edit;
}

// Writes the chunks an edit changed into the edge label index, `tree` of `t`: an emptied or
// renamed chunk's old record goes, a grown one is split evenly.
AdapterResult<void> write_edge_label_edit(persistent::WriteTransaction& t, size_t tree, const EdgeLabelEdit& edit) {
  // A changed chunk's record goes unless the chunk is put back under the same key (its first key
  // stayed), which the put below replaces: the removals come first, so the result is the same.
  for (const auto& [prefix, e] : edit) {
    for (const auto& name : e.gone)
      if (auto r = t.remove(tree, name); !r) return fail_with(r.error());
    for (const auto& c : e.chunks)
      if (c.changed && !c.name.empty() && c.name != entry_key(prefix, c.first))
        if (auto r = t.remove(tree, c.name); !r) return fail_with(r.error());
  }
  std::string whole;
  std::vector<std::string> decoded;
  for (const auto& [prefix, e] : edit)
    for (const auto& c : e.chunks) {
      if (!c.changed) continue;
      // Within bounds, the chunk edited in place is the chunk put_chunks would write from its keys.
      if (c.in_place && c.raw.size() <= kChunkBytes) {
        if (auto r = t.put(tree, entry_key(prefix, c.first), c.raw); !r) return fail_with(r.error());
        continue;
      }
      const std::vector<std::string>* keys = &c.keys;
      if (c.in_place) {
        decoded.clear();
        if (!decode_chunk(c.raw, decoded)) return std::unexpected(kDamagedChunk);
        keys = &decoded;
        whole = c.raw;
      } else {
        whole.clear();
        for (size_t i = 0; i < keys->size(); ++i) append_chunk_key(whole, i ? std::string_view((*keys)[i - 1]) : std::string_view(), (*keys)[i]);
      }
      const size_t pieces = (whole.size() + kChunkBytes - 1) / kChunkBytes;
      const size_t limit = pieces <= 1 ? kChunkBytes : std::min(kChunkBytes, whole.size() / pieces + 64);
      if (auto r = put_chunks(t, tree, prefix, *keys, limit); !r) return r;
    }
  return {};
}

// The elements of a range of (identifier, handle) pairs, by identifier.
template <class Range>
auto by_identifier(const Range& range) {
  std::vector<std::pair<std::string_view, typename decltype(range.begin())::value_type::second_type>> out;
  out.reserve(range.size());
  for (const auto& [id, ref] : range) out.emplace_back(id, ref);
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return out;
}

// An index entry to put or remove, held without its key: the key is the text's hash (8 bytes,
// big-endian) then `node_part`, so ordering by the hash then the part is the keys' order.
struct EntryRef {
  uint64_t hash;
  std::string_view node_part;
  std::string_view value;
  bool operator<(const EntryRef& o) const { return hash != o.hash ? hash < o.hash : node_part < o.node_part; }
  void key(std::string& out) const {
    out.clear();
    put_be64(out, hash);
    out.append(node_part);
  }
};

// The entries of an index that move when node `id` moves from the texts it was listed under to
// the ones it is listed under now (both sorted): those to remove, and those to put. `id` outlives
// them; `long_parts` keeps what stands for a long one.
void move_entries(std::vector<EntryRef>& removed, std::vector<EntryRef>& added, std::deque<std::string>& long_parts, std::string_view id,
                  const std::vector<std::string>& was, const std::vector<std::string>& now) {
  std::optional<std::string> generated = generated_node_part(id);
  const std::string_view generated_part = generated ? std::string_view(long_parts.emplace_back(std::move(*generated))) : std::string_view();
  auto entry = [&](std::string_view text) {
    if (!generated_part.empty()) return EntryRef{base::siphash13(text), generated_part, {}};
    if (id.size() <= kMaxNodeKeyInEntry) return EntryRef{base::siphash13(text), id, {}};
    return EntryRef{base::siphash13(text), long_parts.emplace_back(long_node_part(id)), id};
  };
  for (const auto& text : was)
    if (!std::binary_search(now.begin(), now.end(), text)) {
      removed.push_back(entry(text));
      // An earlier build listed a generated key by its text.
      if (!generated_part.empty()) removed.push_back(EntryRef{base::siphash13(text), id, {}});
    }
  for (const auto& text : now)
    if (!std::binary_search(was.begin(), was.end(), text)) added.push_back(entry(text));
}

using IndexesCurrent = std::array<bool, kIndexes>;

// The label an edge is listed under, none when there is no edge.
std::vector<std::string> edge_label_of(const std::optional<EdgeRef>& e) {
  return e ? std::vector<std::string>{std::string(e->label())} : std::vector<std::string>();
}

// Keeps the graph's indexes (trees base + 3 on) through a write of the nodes `ids`: a current node
// index moves their entries from the texts `was(index, k)` of the stored node to those
// `now(index, k)` of the graph's, a current edge label index takes `edit`; one that is not current
// is rebuilt whole from the graph.
template <class Was, class Now>
AdapterResult<void> keep_indexes(persistent::WriteTransaction& t, size_t base, const IndexesCurrent& current, const GraphCache& graph,
                                 const std::vector<std::string>& ids, Was was, Now now, const EdgeLabelEdit& edit) {
  const size_t edge_tree = base + kEdgeLabelTreeAt;
  if (auto r = current[kEdgeLabelIndex] ? write_edge_label_edit(t, edge_tree, edit) : write_edge_label_index(t, graph, edge_tree); !r) return r;
  for (size_t x = 0; x < std::size(kNodeIndexes); ++x) {
    const NodeIndex& index = kNodeIndexes[x];
    const size_t tree = base + 3 + x;
    if (!current[x]) {
      if (auto r = write_index(t, graph, index, tree); !r) return r;
      continue;
    }
    // Every node has its own entries, so the removals and additions are independent: made in key
    // order, the writes walk the tree's pages in order instead of at random (the id index is
    // keyed by a hash).
    std::vector<EntryRef> removed, added;
    std::deque<std::string> long_parts;
    added.reserve(ids.size());
    for (size_t k = 0; k < ids.size(); ++k) move_entries(removed, added, long_parts, ids[k], was(index, k), now(index, k));
    std::sort(removed.begin(), removed.end());
    std::sort(added.begin(), added.end());
    std::string key;
    for (const auto& e : removed) {
      e.key(key);
      if (auto r = t.remove(tree, key); !r) return fail_with(r.error());
    }
    for (const auto& e : added) {
      e.key(key);
      if (auto r = t.put(tree, key, e.value); !r) return fail_with(r.error());
    }
  }
  return {};
}

// The texts an index lists a node under, none when there is no node.
std::vector<std::string> texts_of(const NodeIndex& index, const std::optional<NodeRef>& n) { return n ? index.of_ref(*n) : std::vector<std::string>(); }

// The statistics record, written with the markers that say the indexes match it.
AdapterResult<void> write_statistics(persistent::WriteTransaction& t, const GraphCache& graph, size_t tree = 2) {
  std::string buf;
  encode_statistics_record(buf, GraphStatistics{graph.node_count(), graph.edge_count(), graph.node_label_count(), graph.edge_label_count(),
                                                base::rfc3339_now()});
  if (auto r = t.put(tree, "stats", buf); !r) return fail_with(r.error());
  for (const NodeIndex& index : kNodeIndexes)
    if (auto r = t.put(tree, index.marker, buf); !r) return fail_with(r.error());
  if (auto r = t.put(tree, kEdgeLabelMarker, buf); !r) return fail_with(r.error());
  return {};
}

// The graph's stamp in its metadata tree: "commits" holds its incarnation and its count of commits
// (8 bytes each, big-endian). Commit n's changes are kept under "change" and n modulo kKeptCommits
// (8 bytes, big-endian): n (8 bytes), a mark (kListed, or kWhole for a write that rewrote the graph
// or changed too many records to list), then the keys of the nodes and of the edges it wrote or
// removed, each list as its length and each key as its length and bytes (LEB128).
constexpr std::string_view kCommitsKey = "commits";
constexpr std::string_view kChangePrefix = "change";
constexpr char kListed = 0, kWhole = 1;
// A commit changing more than this many bytes of keys is kept as a whole write.
constexpr size_t kMaxListedBytes = size_t{16} << 10;

uint64_t get_be64(std::string_view in, size_t at) {
  uint64_t v = 0;
  for (size_t i = 0; i < 8; ++i) v = v << 8 | static_cast<unsigned char>(in[at + i]);
  return v;
}

std::string change_key(uint64_t commit) {
  std::string out(kChangePrefix);
  put_be64(out, commit % kKeptCommits);
  return out;
}

// The stamp of a graph whose statistics record is (or is not) there and whose "commits" record is
// `commits`: a record of another size counts as none, as a graph from before stamps.
GraphStamp stamp_of(bool stats, std::optional<std::string_view> commits) {
  GraphStamp s;
  s.stored = stats;
  if (commits && commits->size() == 16) {
    s.incarnation = get_be64(*commits, 0);
    s.commits = get_be64(*commits, 8);
  }
  return s;
}

// What a write reads of the metadata tree of graph tree name `g` before it changes anything: which
// stored indexes are whole and current, and the graph's stamp.
struct MetaNow {
  IndexesCurrent current{};
  GraphStamp stamp;
};

AdapterResult<MetaNow> meta_now(StorageDriver& driver, const std::string& g) {
  auto meta = driver.open_tree("metadata_" + g);
  if (!meta) return fail_with(meta.error());
  std::vector<std::string> keys{"stats"};
  for (const NodeIndex& index : kNodeIndexes) keys.emplace_back(index.marker);
  keys.emplace_back(kEdgeLabelMarker);
  keys.emplace_back(kCommitsKey);
  auto got = (*meta)->batch_get(keys);
  if (!got) return fail_with(got.error());
  MetaNow out;
  for (size_t x = 0; x < out.current.size(); ++x) out.current[x] = (*got)[0] && (*got)[x + 1] && *(*got)[0] == *(*got)[x + 1];
  const auto& commits = got->back();
  out.stamp = stamp_of((*got)[0].has_value(), commits ? std::optional<std::string_view>(*commits) : std::nullopt);
  return out;
}

// Which stored indexes of graph tree name `g` are whole and current.
AdapterResult<IndexesCurrent> indexes_current(StorageDriver& driver, const std::string& g) {
  auto m = meta_now(driver, g);
  if (!m) return std::unexpected(m.error());
  return m->current;
}

// The keys of the records a write changed, which live as long as the write.
struct ChangedKeys {
  std::vector<std::string_view> nodes, edges;
};

// Counts the write made in `t` as the next commit of the graph whose stamp it found `was`, in the
// graph's metadata tree (`meta`), keeping the keys it changed, or marking it a whole write when
// `changed` is null or lists too much. The stamp it leaves.
AdapterResult<GraphStamp> count_commit(persistent::WriteTransaction& t, size_t meta, const GraphStamp& was, const ChangedKeys* changed) {
  GraphStamp now{true, was.incarnation, was.commits + 1};
  if (now.incarnation == 0) {
    const std::string drawn = base::random_bytes(8);
    now.incarnation = std::max<uint64_t>(1, get_be64(drawn, 0));
    now.commits = 1;
  }
  std::string buf;
  put_be64(buf, now.incarnation);
  put_be64(buf, now.commits);
  if (auto r = t.put(meta, kCommitsKey, buf); !r) return fail_with(r.error());
  buf.clear();
  put_be64(buf, now.commits);
  buf.push_back(kListed);
  if (changed)
    for (const auto* keys : {&changed->nodes, &changed->edges}) {
      put_leb128(buf, keys->size());
      for (std::string_view k : *keys) {
        put_leb128(buf, k.size());
        buf.append(k);
      }
      if (buf.size() > kMaxListedBytes) break;
    }
  if (!changed || buf.size() > kMaxListedBytes) {
    buf.resize(8);
    buf.push_back(kWhole);
  }
  if (auto r = t.put(meta, change_key(now.commits), buf); !r) return fail_with(r.error());
  return now;
}

// Whether a write that found the graph's stamp `found` may go on: a check that expects another
// stamp says so and stops it.
bool stamp_holds(StampCheck* check, const GraphStamp& found) {
  if (!check || !check->expected || *check->expected == found) return true;
  check->conflict = true;
  return false;
}

}  // namespace

AdapterResult<void> DataAdapter::save_graph_by_path(StorageDriver& driver, const GraphCache& graph, std::string_view path,
                                                   StampCheck* stamp) const {
  const std::string g = normalize_graph_path(path);
  auto txn = driver.begin_write(graph_trees(g));
  if (!txn) return fail_with(txn.error());
  // The stamp as the write's lock found it: no other process commits in between.
  auto meta = meta_now(driver, g);
  if (!meta) return std::unexpected(meta.error());
  if (!stamp_holds(stamp, meta->stamp)) return {};
  auto& t = **txn;
  if (auto r = t.clear(0); !r) return fail_with(r.error());
  if (auto r = t.clear(1); !r) return fail_with(r.error());
  for (size_t x = 0; x < std::size(kNodeIndexes); ++x)
    if (auto r = write_index(t, graph, kNodeIndexes[x], 3 + x); !r) return r;
  if (auto r = write_edge_label_index(t, graph, kEdgeLabelTreeAt); !r) return r;
  // Records go in by key, so that the emptied trees are filled page by page.
  std::string buf;
  for (const auto& [id, n] : by_identifier(graph.nodes())) {
    buf.clear();
    graph.encode_node_record(buf, n);
    if (auto r = t.put(0, id, buf); !r) return fail_with(r.error());
  }
  for (const auto& [id, e] : by_identifier(graph.edges())) {
    buf.clear();
    graph.encode_edge_record(buf, e);
    if (auto r = t.put(1, id, buf); !r) return fail_with(r.error());
  }
  if (auto r = write_statistics(t, graph); !r) return r;
  auto counted = count_commit(t, 2, meta->stamp, nullptr);
  if (!counted) return std::unexpected(counted.error());
  // The commit is the durability point: it returns once the data is on disk.
  if (auto r = t.commit(); !r) return fail_with(r.error());
  if (stamp) {
    stamp->written = *counted;
    stamp->stored = true;
  }
  return {};
}

AdapterResult<void> DataAdapter::save_graph_changes(StorageDriver& driver, const GraphCache& before, const GraphCache& graph,
                                                   std::string_view path, const std::vector<std::string>& node_ids,
                                                   const std::vector<std::string>& edge_ids, StampCheck* stamp) const {
  const std::string g = normalize_graph_path(path);
  {
    // A change whose every record is the one stored already (a SET to the value a property holds,
    // a node taken out and put back as it was) stores nothing: no commit, and the stamp stays.
    std::string now, was;
    const auto same = [&](auto a, auto b, auto encode) {
      if (!a || !b) return !a && !b;
      now.clear();
      was.clear();
      encode(graph, now, *a);
      encode(before, was, *b);
      return now == was;
    };
    const auto node = [](const GraphCache& x, std::string& out, NodeRef n) { x.encode_node_record(out, n); };
    const auto edge = [](const GraphCache& x, std::string& out, EdgeRef e) { x.encode_edge_record(out, e); };
    if (std::all_of(node_ids.begin(), node_ids.end(), [&](const std::string& id) { return same(graph.get_node(id), before.get_node(id), node); }) &&
        std::all_of(edge_ids.begin(), edge_ids.end(), [&](const std::string& id) { return same(graph.get_edge(id), before.get_edge(id), edge); }))
      return {};
  }
  // Begun before anything stored is read: another process's commit cannot come between what the
  // indexes' edit reads and what it writes.
  auto txn = driver.begin_write(graph_trees(g));
  if (!txn) return fail_with(txn.error());
  auto meta = meta_now(driver, g);
  if (!meta) return std::unexpected(meta.error());
  // `before` is what is stored only while no other process committed since it was read.
  if (!stamp_holds(stamp, meta->stamp)) return {};
  const IndexesCurrent* current = &meta->current;
  EdgeLabelEdit edit;
  if ((*current)[kEdgeLabelIndex]) {
    auto e = edit_edge_labels(
        driver, g, edge_ids, [&](size_t k) { return edge_label_of(before.get_edge(edge_ids[k])); },
        [&](size_t k) { return edge_label_of(graph.get_edge(edge_ids[k])); });
    if (!e) return std::unexpected(e.error());
    edit = std::move(*e);
  }
  auto& t = **txn;
  // The indexes follow the touched nodes and edges.
  if (auto r = keep_indexes(
          t, 0, *current, graph, node_ids, [&](const NodeIndex& index, size_t k) { return texts_of(index, before.get_node(node_ids[k])); },
          [&](const NodeIndex& index, size_t k) { return texts_of(index, graph.get_node(node_ids[k])); }, edit);
      !r)
    return r;
  std::string buf, old;
  ChangedKeys changed;
  // Writes the record the graph now holds (unless it is stored already) or removes a gone one.
  auto write = [&](size_t tree, const std::string& id, auto now, auto was, auto encode) -> AdapterResult<void> {
    if (!now) {
      if (!was) return {};  // added and removed again: never stored
      if (auto r = t.remove(tree, id); !r) return fail_with(r.error());
      (tree == 0 ? changed.nodes : changed.edges).push_back(id);
      return {};
    }
    buf.clear();
    encode(graph, buf, *now);
    if (was) {
      old.clear();
      encode(before, old, *was);
      if (old == buf) return {};  // taken out and put back unchanged
    }
    if (auto r = t.put(tree, id, buf); !r) return fail_with(r.error());
    (tree == 0 ? changed.nodes : changed.edges).push_back(id);
    return {};
  };
  for (const auto& id : node_ids)
    if (auto r = write(0, id, graph.get_node(id), before.get_node(id),
                       [](const GraphCache& x, std::string& out, NodeRef n) { x.encode_node_record(out, n); });
        !r)
      return r;
  for (const auto& id : edge_ids)
    if (auto r = write(1, id, graph.get_edge(id), before.get_edge(id),
                       [](const GraphCache& x, std::string& out, EdgeRef e) { x.encode_edge_record(out, e); });
        !r)
      return r;
  if (auto r = write_statistics(t, graph); !r) return r;
  auto counted = count_commit(t, 2, meta->stamp, &changed);
  if (!counted) return std::unexpected(counted.error());
  if (auto r = t.commit(); !r) return fail_with(r.error());
  if (stamp) {
    stamp->written = *counted;
    stamp->stored = true;
  }
  return {};
}

AdapterResult<void> DataAdapter::save_records(StorageDriver& driver, const std::vector<TouchedGraph>& graphs) const {
  // What is stored now, read once the write has begun: the caller holds the graphs' writer turns
  // in this process, and the write's commit lock keeps other processes' commits out meanwhile.
  struct Stored {
    std::vector<std::string> node_ids, edge_ids;
    std::vector<std::optional<std::string>> nodes, edges;
    // Each touched edge as the graph holds it now, looked up once.
    std::vector<std::optional<EdgeRef>> edges_now;
    IndexesCurrent current{};
    GraphStamp stamp;
    EdgeLabelEdit edit;
  };
  std::vector<Stored> stored(graphs.size());
  std::vector<std::string> trees;
  for (const auto& tg : graphs)
    for (auto& name : graph_trees(normalize_graph_path(tg.path))) trees.push_back(std::move(name));
  auto txn = driver.begin_write(trees);
  if (!txn) return fail_with(txn.error());
  for (size_t i = 0; i < graphs.size(); ++i) {
    const auto& tg = graphs[i];
    const std::string g = normalize_graph_path(tg.path);
    auto& st = stored[i];
    st.node_ids.assign(tg.nodes->begin(), tg.nodes->end());
    st.edge_ids.assign(tg.edges->begin(), tg.edges->end());
    for (auto [prefix, ids, out] : {std::tuple{"nodes_", &st.node_ids, &st.nodes}, std::tuple{"edges_", &st.edge_ids, &st.edges}}) {
      auto tree = driver.open_tree(prefix + g);
      if (!tree) return fail_with(tree.error());
      auto got = (*tree)->batch_get(*ids);
      if (!got) return fail_with(got.error());
      *out = std::move(*got);
    }
    st.edges_now.reserve(st.edge_ids.size());
    for (const auto& id : st.edge_ids) st.edges_now.push_back(tg.graph->get_edge(id));
    auto meta = meta_now(driver, g);
    if (!meta) return std::unexpected(meta.error());
    st.current = meta->current;
    st.stamp = meta->stamp;
    // A graph another process committed to since the caller read it fails the whole write.
    if (!stamp_holds(tg.stamp, st.stamp)) return {};
    // The edge label index follows the labels of the stored edges to those of the graph's.
    if (st.current[kEdgeLabelIndex]) {
      std::vector<std::vector<std::string>> was(st.edge_ids.size());
      for (size_t k = 0; k < st.edge_ids.size(); ++k)
        if (st.edges[k]) {
          auto decoded = decode_edge_record(st.edge_ids[k], *st.edges[k]);
          if (!decoded) return std::unexpected(decoded.error().message);
          was[k] = {decoded->label};
        }
      auto edit = edit_edge_labels(
          driver, g, st.edge_ids, [&](size_t k) { return was[k]; }, [&](size_t k) { return edge_label_of(st.edges_now[k]); });
      if (!edit) return std::unexpected(edit.error());
      st.edit = std::move(*edit);
    }
  }
  auto& t = **txn;
  // Tree k of graph i is kGraphTrees * i + k.
  std::string buf;
  std::vector<GraphStamp> written(graphs.size());
  for (size_t i = 0; i < graphs.size(); ++i) {
    const GraphCache& graph = *graphs[i].graph;
    const Stored& st = stored[i];
    const size_t base = kGraphTrees * i;
    // Each touched node as the graph holds it now, looked up once.
    std::vector<std::optional<NodeRef>> now(st.node_ids.size());
    for (size_t k = 0; k < st.node_ids.size(); ++k) now[k] = graph.get_node(st.node_ids[k]);
    // The stored nodes, decoded once for the indexes that follow them.
    std::vector<std::optional<Node>> old(st.node_ids.size());
    if (std::find(st.current.begin(), st.current.begin() + std::size(kNodeIndexes), true) != st.current.begin() + std::size(kNodeIndexes))
      for (size_t k = 0; k < st.node_ids.size(); ++k)
        if (st.nodes[k]) {
          auto decoded = decode_node_record(st.node_ids[k], *st.nodes[k]);
          if (!decoded) return std::unexpected(decoded.error().message);
          old[k] = std::move(*decoded);
        }
    if (auto r = keep_indexes(
            t, base, st.current, graph, st.node_ids,
            [&](const NodeIndex& index, size_t k) { return old[k] ? index.of_node(*old[k]) : std::vector<std::string>(); },
            [&](const NodeIndex& index, size_t k) { return texts_of(index, now[k]); }, st.edit);
        !r)
      return r;
    ChangedKeys changed;
    auto write = [&](size_t tree, const std::string& id, const std::optional<std::string>& was, auto now, auto encode) -> AdapterResult<void> {
      if (!now) {
        if (!was) return {};
        if (auto r = t.remove(base + tree, id); !r) return fail_with(r.error());
        (tree == 0 ? changed.nodes : changed.edges).push_back(id);
        return {};
      }
      buf.clear();
      encode(buf, *now);
      if (was && *was == buf) return {};
      if (auto r = t.put(base + tree, id, buf); !r) return fail_with(r.error());
      (tree == 0 ? changed.nodes : changed.edges).push_back(id);
      return {};
    };
    for (size_t k = 0; k < st.node_ids.size(); ++k)
      if (auto r = write(0, st.node_ids[k], st.nodes[k], now[k],
                         [&](std::string& out, NodeRef n) { graph.encode_node_record(out, n); });
          !r)
        return r;
    for (size_t k = 0; k < st.edge_ids.size(); ++k)
      if (auto r = write(1, st.edge_ids[k], st.edges[k], st.edges_now[k],
                         [&](std::string& out, EdgeRef e) { graph.encode_edge_record(out, e); });
          !r)
        return r;
    if (auto r = write_statistics(t, graph, base + 2); !r) return r;
    auto counted = count_commit(t, base + 2, st.stamp, &changed);
    if (!counted) return std::unexpected(counted.error());
    written[i] = *counted;
  }
  if (auto r = t.commit(); !r) return fail_with(r.error());
  for (size_t i = 0; i < graphs.size(); ++i)
    if (graphs[i].stamp) {
      graphs[i].stamp->written = written[i];
      graphs[i].stamp->stored = true;
    }
  return {};
}

namespace {
bool missing_tree(const persistent::StorageDriverError& e) {
  const std::string d = e.display();
  return d.find("does not exist") != std::string::npos || d.find("Column family") != std::string::npos;
}
}  // namespace

namespace {

// Room reserved from the statistics record is only a hint: a damaged record must not make the load
// reserve absurd amounts of memory.
constexpr uint64_t kMaxReserve = uint64_t{1} << 24;

size_t hint(uint64_t n) { return static_cast<size_t>(std::min(n, kMaxReserve)); }

// Adds one stored record to the graph: in its regular form straight from the stored bytes; any other
// is decoded fully, which gives its element or reports its fault.
template <class AddBytes, class Decode, class Add>
AdapterResult<void> add_stored_record(std::string_view rec, AddBytes add_bytes, Decode decode, Add add) {
  auto r = add_bytes(rec);
  if (!r) {
    auto full = decode(rec);
    if (!full) return std::unexpected(full.error().message);
    r = add(*full);
  }
  if (!*r) return fail_with(r->error());
  return {};
}

// The record stored under `key`, `rec` in its full form (full_record). Without `with_properties` the
// node goes in with its labels alone; `new_id` vouches that no node of the graph has the record's id
// (see GraphCache::add_node_record).
AdapterResult<void> add_node_bytes(GraphCache& graph, std::string_view key, std::string_view rec, bool with_properties = true,
                                   bool new_id = false) {
  return add_stored_record(
      rec, [&](std::string_view b) { return graph.add_node_record(b, with_properties, new_id); },
      [&](std::string_view b) { return decode_node_record(key, b); },
      [&](const Node& n) {
        if (with_properties) return graph.add_node(n);
        return graph.add_node(Node::with_labels(n.id, n.labels));
      });
}

// Whether a stored record starts with `id` as its first text (its length as 8 bytes, little-endian,
// then its bytes), as a node record starts with the node's id.
bool record_id_is(std::string_view rec, std::string_view id) {
  if constexpr (std::endian::native != std::endian::little) return false;
  uint64_t n;
  if (rec.size() < 8 || rec.size() - 8 < id.size()) return false;
  std::memcpy(&n, rec.data(), 8);
  return n == id.size() && rec.substr(8, id.size()) == id;
}

// Adds a batch of edge record views (in their full form, keys beside them) to the graph, in order:
// the graph starts fetching what the batch will touch before it is added.
AdapterResult<void> add_edge_records(GraphCache& graph, std::span<const std::string_view> keys, std::span<const std::string_view> batch) {
  graph.prefetch_edge_records(batch);
  for (size_t i = 0; i < batch.size(); ++i)
    if (auto r = add_stored_record(
            batch[i], [&](std::string_view b) { return graph.add_edge_record(b); },
            [&](std::string_view b) { return decode_edge_record(keys[i], b); }, [&](const Edge& e) { return graph.add_edge(e); });
        !r)
      return r;
  return {};
}

// Record views gathered in batches, each in its full form: the key and the stored record are views
// that stay valid while the read lasts, a record turned into its full form is kept here.
template <size_t N>
struct RecordBatch {
  std::string_view keys[N];
  std::string_view records[N];
  std::string full[N];
  size_t filled = 0;
  void add(RecordKind kind, std::string_view k, std::string_view v, bool with_properties = true) {
    keys[filled] = k;
    records[filled] = full_record(kind, k, v, full[filled], with_properties);
    ++filled;
  }
  bool is_full() const { return filled == N; }
  std::span<const std::string_view> key_span() const { return {keys, filled}; }
  std::span<const std::string_view> record_span() const { return {records, filled}; }
};

// Adds every node that `it` (a walk of the node tree of graph `path`) meets to `graph`, in key
// order: records in their regular form go straight from the stored pages into the graph; any other
// is decoded fully, which gives its element or reports its fault. The first fault in key order is the one reported. A graph
// with nodes was saved with its statistics: the containers are sized once from them (read only
// then, so reading a graph that was never saved creates no metadata tree), for its edges too when
// `with_edges`. Without `with_properties` the nodes go in with their labels alone.
AdapterResult<void> add_all_stored_nodes(StorageDriver& driver, std::string_view path, persistent::TreeIterator& it, GraphCache& graph,
                                         bool with_edges, bool with_properties = true) {
  std::string_view k, v;
  auto more = it.next(k, v);
  if (!more) return fail_with(more.error());
  if (*more)
    if (auto stats = DataAdapter().load_statistics(driver, path); stats && *stats) {
      const GraphStatistics& s = **stats;
      graph.reserve(hint(s.node_count), with_edges ? hint(s.edge_count) : 0, hint(s.node_label_count),
                    with_edges ? hint(s.edge_label_count) : 0);
    }
  // The keys of one tree are distinct: while every node so far went in under its own key as its id,
  // a record whose id is its key holds an id no node has yet.
  bool own_keys = true;
  // Nodes go in by batches of record views, as edges do (see load_graph_by_path).
  constexpr size_t kBatch = 32;
  RecordBatch<kBatch> batch;
  bool new_id[kBatch];
  auto add_batch = [&]() -> AdapterResult<void> {
    graph.prefetch_node_records(batch.record_span());
    for (size_t i = 0; i < batch.filled; ++i)
      if (auto r = add_node_bytes(graph, batch.keys[i], batch.records[i], with_properties, new_id[i]); !r) return r;
    batch.filled = 0;
    return {};
  };
  for (; more && *more; more = it.next(k, v)) {
    const size_t at = batch.filled;
    batch.add(RecordKind::Node, k, v, with_properties);
    own_keys = own_keys && record_id_is(batch.records[at], k);
    new_id[at] = own_keys;
    if (batch.is_full())
      if (auto r = add_batch(); !r) return r;
  }
  if (auto r = add_batch(); !r) return r;
  if (!more) return fail_with(more.error());
  return {};
}

}  // namespace

AdapterResult<GraphCache> DataAdapter::load_graph_by_path(StorageDriver& driver, std::string_view path) const {
  const std::string g = normalize_graph_path(path);
  auto nodes = driver.open_tree("nodes_" + g);
  if (!nodes) {
    if (missing_tree(nodes.error())) return GraphCache();
    return fail_with(nodes.error());
  }
  auto edges = driver.open_tree("edges_" + g);
  if (!edges) {
    if (missing_tree(edges.error())) return GraphCache();
    return fail_with(edges.error());
  }
  // Both trees from one read: walked one after the other, a commit of another process between the
  // two walks showed the load an edge whose nodes it had not seen, and the graph failed to load.
  persistent::StorageTree* const trees[] = {nodes->get(), edges->get()};
  auto walks = driver.iter_together(trees);
  if (!walks) return fail_with(walks.error());
  GraphCache graph;
  if (auto r = add_all_stored_nodes(driver, path, *(*walks)[0], graph, true); !r) return std::unexpected(r.error());
  persistent::TreeIterator& it = *(*walks)[1];
  std::string_view k, v;
  auto more = it.next(k, v);
  // Edges go in by batches of record views (valid while the read lasts): the graph starts
  // fetching what a batch will touch before the batch is added, one record after another.
  RecordBatch<32> batch;
  auto add_batch = [&]() -> AdapterResult<void> {
    auto r = add_edge_records(graph, batch.key_span(), batch.record_span());
    batch.filled = 0;
    return r;
  };
  for (; more && *more; more = it.next(k, v)) {
    batch.add(RecordKind::Edge, k, v);
    if (batch.is_full())
      if (auto r = add_batch(); !r) return std::unexpected(r.error());
  }
  if (auto r = add_batch(); !r) return std::unexpected(r.error());
  if (!more) return fail_with(more.error());
  return graph;
}

AdapterResult<GraphStamp> DataAdapter::load_stamp(StorageDriver& driver, std::string_view path) const {
  auto meta = driver.open_tree("metadata_" + normalize_graph_path(path));
  if (!meta) return fail_with(meta.error());
  static const std::string keys[] = {"stats", std::string(kCommitsKey)};
  bool stats = false;
  std::optional<std::string> commits;
  size_t at = 0;
  auto read = (*meta)->visit_values(keys, [&](std::optional<std::string_view> v) {
    if (at++ == 0) stats = v.has_value();
    else if (v) commits.emplace(*v);
    return true;
  });
  if (!read) return fail_with(read.error());
  return stamp_of(stats, commits ? std::optional<std::string_view>(*commits) : std::nullopt);
}

AdapterResult<std::optional<GraphChanges>> DataAdapter::changes_since(StorageDriver& driver, std::string_view path, const GraphStamp& from,
                                                                      const GraphStamp& to) const {
  if (from.incarnation == 0 || from.incarnation != to.incarnation || to.commits <= from.commits || to.commits - from.commits > kKeptCommits)
    return std::optional<GraphChanges>();
  auto meta = driver.open_tree("metadata_" + normalize_graph_path(path));
  if (!meta) return fail_with(meta.error());
  std::vector<std::string> keys;
  for (uint64_t n = from.commits + 1; n <= to.commits; ++n) keys.push_back(change_key(n));
  GraphChanges out;
  bool whole = false, damaged = false;
  uint64_t n = from.commits + 1;
  auto read = (*meta)->visit_values(keys, [&](std::optional<std::string_view> v) {
    // A commit whose changes another took the place of (or a whole write) is not listed.
    if (!v || v->size() < 9 || get_be64(*v, 0) != n++ || (*v)[8] != kListed) {
      whole = true;
      return false;
    }
    size_t at = 9;
    for (auto* list : {&out.nodes, &out.edges}) {
      uint64_t count = 0;
      if (!read_leb128(*v, at, count)) return !(damaged = true);
      for (uint64_t i = 0; i < count; ++i) {
        uint64_t len = 0;
        if (!read_leb128(*v, at, len) || len > v->size() - at) return !(damaged = true);
        list->emplace_back(v->substr(at, len));
        at += len;
      }
    }
    return true;
  });
  if (!read) return fail_with(read.error());
  if (damaged) return std::unexpected(std::string("The graph's record of its commits' changes is damaged"));
  if (whole) return std::optional<GraphChanges>();
  for (auto* list : {&out.nodes, &out.edges}) {
    std::sort(list->begin(), list->end());
    list->erase(std::unique(list->begin(), list->end()), list->end());
  }
  return std::optional<GraphChanges>(std::move(out));
}

AdapterResult<StoredRecords> DataAdapter::read_records(StorageDriver& driver, std::string_view path, const GraphChanges& changes) const {
  const std::string g = normalize_graph_path(path);
  StoredRecords out;
  for (auto [prefix, kind, keys, records] : {std::tuple{"nodes_", RecordKind::Node, &changes.nodes, &out.nodes},
                                             std::tuple{"edges_", RecordKind::Edge, &changes.edges, &out.edges}}) {
    if (keys->empty()) continue;
    auto tree = driver.open_tree(prefix + g);
    if (!tree) return fail_with(tree.error());
    records->reserve(keys->size());
    std::string buf;
    auto read = (*tree)->visit_values(*keys, [&](std::optional<std::string_view> v) {
      if (!v) records->emplace_back();
      else records->emplace_back(std::string(full_record(kind, (*keys)[records->size()], *v, buf)));
      return true;
    });
    if (!read) return fail_with(read.error());
  }
  return out;
}

AdapterResult<void> DataAdapter::apply_records(GraphCache& graph, const GraphChanges& changes, const StoredRecords& records) {
  if (records.nodes.size() != changes.nodes.size() || records.edges.size() != changes.edges.size())
    return std::unexpected(std::string("the stored records do not match the changes read"));
  const auto edge_changed = [&](std::string_view id) { return std::binary_search(changes.edges.begin(), changes.edges.end(), id); };
  // A changed node goes out with its edges: those that did not change come back after it.
  std::vector<Edge> kept;
  std::set<std::string, std::less<>> seen;
  for (const auto& id : changes.nodes)
    if (graph.contains_node(id))
      for (const EdgeRef& e : graph.get_connected_edges(id))
        if (!edge_changed(e.id()) && seen.insert(std::string(e.id())).second) kept.push_back(e.to_edge());
  for (const auto& id : changes.edges)
    if (graph.contains_edge(id))
      if (auto r = graph.remove_edge(id); !r) return fail_with(r.error());
  for (const auto& id : changes.nodes)
    if (graph.contains_node(id))
      if (auto r = graph.remove_node(id); !r) return fail_with(r.error());
  for (size_t i = 0; i < changes.nodes.size(); ++i)
    if (const auto& rec = records.nodes[i])
      if (auto r = add_node_bytes(graph, changes.nodes[i], *rec); !r) return r;
  for (auto& e : kept)
    if (auto r = graph.add_edge(std::move(e)); !r) return fail_with(r.error());
  for (size_t i = 0; i < changes.edges.size(); ++i)
    if (const auto& rec = records.edges[i])
      if (auto r = add_stored_record(
              *rec, [&](std::string_view b) { return graph.add_edge_record(b); },
              [&](std::string_view b) { return decode_edge_record(changes.edges[i], b); }, [&](const Edge& e) { return graph.add_edge(e); });
          !r)
        return r;
  return {};
}

namespace {

// The element keys an index tree lists under any of `texts`, sorted and distinct, after `keys`.
AdapterResult<std::vector<std::string>> index_keys(persistent::StorageTree& tree, const std::vector<std::string>& texts, std::vector<std::string> keys) {
  for (const auto& text : texts) {
    auto it = tree.scan_prefix(index_entry_prefix(text));
    if (!it) return fail_with(it.error());
    std::string_view k, v;
    auto more = (*it)->next(k, v);
    for (; more && *more; more = (*it)->next(k, v)) keys.emplace_back(index_entry_node(k, v));
    if (!more) return fail_with(more.error());
  }
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  return keys;
}

// Adds the stored nodes of `keys` (sorted) to `graph` in key order, from the stored pages straight
// into the graph as in a whole load; absent keys are skipped.
AdapterResult<void> add_stored_nodes(StorageDriver& driver, const std::string& g, const std::vector<std::string>& keys, GraphCache& graph) {
  auto nodes = driver.open_tree("nodes_" + g);
  if (!nodes) return fail_with(nodes.error());
  std::optional<std::unexpected<std::string>> failed;
  std::string buf;
  size_t at = 0;
  auto walked = (*nodes)->visit_values(keys, [&](std::optional<std::string_view> rec) {
    const std::string& key = keys[at++];
    if (!rec) return true;
    if (auto r = add_node_bytes(graph, key, full_record(RecordKind::Node, key, *rec, buf)); !r) failed = std::unexpected(r.error());
    return !failed;
  });
  if (!walked) return fail_with(walked.error());
  if (failed) return *failed;
  return {};
}

// A graph holding the stored nodes an index lists under any of `texts`, and the node stored under
// the key `also` when given, added in key order, which is the order a whole load adds them in.
// Nodes of another text with the same hash may be among them: readers check what they read.
// Absent when the index is not current.
AdapterResult<std::optional<GraphCache>> load_indexed_nodes(StorageDriver& driver, std::string_view path, const NodeIndex& index,
                                                            const std::vector<std::string>& texts, std::optional<std::string> also) {
  const std::string g = normalize_graph_path(path);
  auto current = indexes_current(driver, g);
  if (!current) return std::unexpected(current.error());
  if (!(*current)[static_cast<size_t>(&index - kNodeIndexes)]) return std::optional<GraphCache>();
  auto tree = driver.open_tree(index_tree(index, g));
  if (!tree) return fail_with(tree.error());
  std::vector<std::string> first;
  if (also) first.push_back(std::move(*also));
  auto keys = index_keys(**tree, texts, std::move(first));
  if (!keys) return std::unexpected(keys.error());
  GraphCache graph;
  graph.reserve(hint(keys->size()), 0);
  if (auto r = add_stored_nodes(driver, g, *keys, graph); !r) return std::unexpected(r.error());
  return std::optional<GraphCache>(std::move(graph));
}

}  // namespace

AdapterResult<std::optional<GraphCache>> DataAdapter::load_nodes_with_id(StorageDriver& driver, std::string_view path,
                                                                        std::string_view id) const {
  return load_indexed_nodes(driver, path, kNodeIndexes[0], {std::string(id)}, std::string(id));
}

AdapterResult<std::optional<GraphCache>> DataAdapter::load_nodes_with_labels(StorageDriver& driver, std::string_view path,
                                                                            const std::vector<std::string>& labels) const {
  return load_indexed_nodes(driver, path, kNodeIndexes[1], labels, std::nullopt);
}

namespace {

// The ends (from, to) an edge record in its full form names: its third and fourth texts, after its
// id and label.
Decoded<std::pair<std::string_view, std::string_view>> edge_record_ends(std::string_view rec) {
  Decoder d(rec);
  auto id = d.text_view();
  auto label = id ? d.text_view() : id;
  auto from = label ? d.text_view() : label;
  auto to = from ? d.text_view() : from;
  if (!to) return std::unexpected(to.error());
  return std::pair{*from, *to};
}

// A graph of the stored edges under `keys` (sorted, distinct; absent ones skipped) whose ends
// `take(from, to)` accepts, with the nodes at their ends and the stored nodes of `nodes`, each
// added in key order, which is the order a whole load adds them in.
//
// The edges and then their end nodes are two reads: a commit of another process between them can
// remove a node together with its edges, and the second read then lacks the end of an edge the
// first one found. Both are read again then (the edge is gone by then as well); an edge whose end
// is still missing after that is a fault of the store, reported as a whole load reports it.
template <class Take>
AdapterResult<GraphCache> graph_of_edges(StorageDriver& driver, const std::string& g, const std::vector<std::string>& keys,
                                         const std::vector<std::string>& nodes, Take take) {
  auto edge_tree = driver.open_tree("edges_" + g);
  if (!edge_tree) return fail_with(edge_tree.error());
  constexpr int kRereads = 3;
  for (int attempt = 0;; ++attempt) {
    // The edges' records are copied out (they go in after their end nodes, once the read is over),
    // then the nodes at their ends are read.
    std::string raw, buf;
    std::vector<std::pair<size_t, size_t>> at;
    std::vector<std::string_view> taken;
    at.reserve(keys.size());
    std::vector<std::string> ends = nodes;
    std::optional<std::unexpected<std::string>> failed;
    size_t next = 0;
    auto walked = (*edge_tree)->visit_values(keys, [&](std::optional<std::string_view> stored) {
      const std::string& key = keys[next++];
      if (!stored) return true;
      const std::string_view rec = full_record(RecordKind::Edge, key, *stored, buf);
      auto edge_ends = edge_record_ends(rec);
      if (!edge_ends) {
        auto full = decode_edge_record(key, rec);
        failed = std::unexpected(full ? edge_ends.error().message : full.error().message);
        return false;
      }
      const auto [from, to] = *edge_ends;
      if (!take(from, to)) return true;
      ends.emplace_back(from);
      ends.emplace_back(to);
      at.emplace_back(raw.size(), rec.size());
      taken.push_back(key);
      raw.append(rec);
      return true;
    });
    if (!walked) return fail_with(walked.error());
    if (failed) return *failed;
    std::sort(ends.begin(), ends.end());
    ends.erase(std::unique(ends.begin(), ends.end()), ends.end());
    GraphCache graph;
    graph.reserve(hint(ends.size()), hint(at.size()));
    if (auto r = add_stored_nodes(driver, g, ends, graph); !r) return std::unexpected(r.error());
    // Whether the nodes read hold both ends of every edge taken (the records decoded above).
    const auto ends_found = [&] {
      for (const auto& [from_at, size] : at) {
        const auto edge_ends = edge_record_ends(std::string_view(raw).substr(from_at, size));
        if (edge_ends && (!graph.contains_node(edge_ends->first) || !graph.contains_node(edge_ends->second))) return false;
      }
      return true;
    };
    constexpr size_t kBatch = 32;
    std::string_view batch[kBatch];
    bool again = false;
    for (size_t i = 0; i < at.size() && !again; i += kBatch) {
      const size_t n = std::min(kBatch, at.size() - i);
      for (size_t j = 0; j < n; ++j) batch[j] = std::string_view(raw).substr(at[i + j].first, at[i + j].second);
      if (auto r = add_edge_records(graph, std::span<const std::string_view>(taken).subspan(i, n), std::span<const std::string_view>(batch, n)); !r) {
        if (attempt < kRereads && !ends_found()) {
          again = true;
          break;
        }
        return std::unexpected(r.error());
      }
    }
    if (!again) return graph;
  }
}

}  // namespace

AdapterResult<std::optional<GraphCache>> DataAdapter::load_edges_with_labels(StorageDriver& driver, std::string_view path,
                                                                            const std::vector<std::string>& labels) const {
  const std::string g = normalize_graph_path(path);
  auto current = indexes_current(driver, g);
  if (!current) return std::unexpected(current.error());
  if (!(*current)[kEdgeLabelIndex]) return std::optional<GraphCache>();
  auto tree = driver.open_tree(std::string(kEdgeLabelTree) + g);
  if (!tree) return fail_with(tree.error());
  std::vector<std::string> keys;
  for (const auto& label : labels) {
    auto chunks = read_chunks(**tree, index_entry_prefix(label), true);
    if (!chunks) return std::unexpected(chunks.error());
    for (auto& c : *chunks) std::move(c.keys.begin(), c.keys.end(), std::back_inserter(keys));
  }
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  auto graph = graph_of_edges(driver, g, keys, {}, [](std::string_view, std::string_view) { return true; });
  if (!graph) return std::unexpected(graph.error());
  return std::optional<GraphCache>(std::move(*graph));
}

void EdgeEnds::add(std::string_view edge, std::string_view from, std::string_view to) {
  const auto e = static_cast<uint32_t>(key_at_.size());
  key_at_.push_back(keys_.size());
  keys_.append(edge);
  end_hash_.push_back(hash(from));
  end_edge_.push_back(e);
  if (to != from) {
    end_hash_.push_back(hash(to));
    end_edge_.push_back(e);
  }
}

void EdgeEnds::reserve(size_t edges) {
  key_at_.reserve(edges);
  keys_.reserve(edges * 16);
  end_hash_.reserve(2 * edges);
  end_edge_.reserve(2 * edges);
}

void EdgeEnds::finish() {
  size_t buckets = 16;
  while (buckets < 2 * end_hash_.size()) buckets *= 2;
  heads_.assign(buckets, UINT32_MAX);
  next_.resize(end_hash_.size());
  for (size_t i = 0; i < end_hash_.size(); ++i) {
    uint32_t& head = heads_[end_hash_[i] & (buckets - 1)];
    next_[i] = head;
    head = static_cast<uint32_t>(i);
  }
}

void EdgeEnds::edges_at(std::string_view node, std::vector<std::string>& out) const {
  if (heads_.empty()) return;
  const uint64_t h = hash(node);
  for (uint32_t i = heads_[h & (heads_.size() - 1)]; i != UINT32_MAX; i = next_[i]) {
    if (end_hash_[i] != h) continue;
    const uint32_t e = end_edge_[i];
    const uint64_t at = key_at_[e], stop = e + 1 < key_at_.size() ? key_at_[e + 1] : keys_.size();
    out.emplace_back(std::string_view(keys_).substr(at, stop - at));
  }
}

uint64_t EdgeEnds::hash(std::string_view key) { return std::hash<std::string_view>{}(key); }

AdapterResult<std::optional<EdgeEnds>> DataAdapter::load_edge_ends(StorageDriver& driver, std::string_view path) const {
  auto edges = driver.open_tree("edges_" + normalize_graph_path(path));
  if (!edges) {
    if (missing_tree(edges.error())) return std::optional<EdgeEnds>();
    return fail_with(edges.error());
  }
  auto it = (*edges)->iter();
  if (!it) return fail_with(it.error());
  EdgeEnds out;
  if (auto stats = load_statistics(driver, path); stats && *stats) out.reserve(hint((*stats)->edge_count));
  std::string_view k, stored;
  std::string buf;
  auto more = (*it)->next(k, stored);
  for (; more && *more; more = (*it)->next(k, stored)) {
    const std::string_view v = full_record(RecordKind::Edge, k, stored, buf);
    // The record's first four texts (id, label, from, to) are taken as bytes: the ends are only
    // hashed here, and every edge read through them is decoded in full, which checks its texts.
    std::string_view texts[4];
    size_t at = 0;
    bool read = std::endian::native == std::endian::little;
    for (auto& text : texts) {
      uint64_t n = 0;
      if (!read || v.size() - at < 8) {
        read = false;
        break;
      }
      std::memcpy(&n, v.data() + at, 8);
      at += 8;
      if (v.size() - at < n) {
        read = false;
        break;
      }
      text = v.substr(at, n);
      at += n;
    }
    // A record that does not read is left to the whole load, which reports it.
    if (!read) {
      auto full = decode_edge_record(k, v);
      return std::unexpected(full ? std::string("the ends of an edge record could not be read") : full.error().message);
    }
    out.add(k, texts[2], texts[3]);
  }
  if (!more) return fail_with(more.error());
  out.finish();
  return std::optional<EdgeEnds>(std::move(out));
}

AdapterResult<std::optional<GraphCache>> DataAdapter::load_around_id(StorageDriver& driver, std::string_view path, std::string_view id,
                                                                    const EdgeEnds& ends) const {
  const std::string g = normalize_graph_path(path);
  auto current = indexes_current(driver, g);
  if (!current) return std::unexpected(current.error());
  if (!(*current)[0]) return std::optional<GraphCache>();
  auto tree = driver.open_tree(index_tree(kNodeIndexes[0], g));
  if (!tree) return fail_with(tree.error());
  auto nodes = index_keys(**tree, {std::string(id)}, {std::string(id)});
  if (!nodes) return std::unexpected(nodes.error());
  std::vector<std::string> edges;
  for (const auto& node : *nodes) ends.edges_at(node, edges);
  std::sort(edges.begin(), edges.end());
  edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
  const auto listed = [&](std::string_view node) { return std::binary_search(nodes->begin(), nodes->end(), node); };
  auto graph = graph_of_edges(driver, g, edges, *nodes, [&](std::string_view from, std::string_view to) { return listed(from) || listed(to); });
  if (!graph) return std::unexpected(graph.error());
  return std::optional<GraphCache>(std::move(*graph));
}

AdapterResult<std::optional<GraphCache>> DataAdapter::load_all_nodes(StorageDriver& driver, std::string_view path, bool with_properties) const {
  const std::string g = normalize_graph_path(path);
  // The trees are opened as a whole load opens them, so that a store it cannot read is left to it.
  auto nodes = driver.open_tree("nodes_" + g);
  if (!nodes) {
    if (missing_tree(nodes.error())) return std::optional<GraphCache>();
    return fail_with(nodes.error());
  }
  if (auto edges = driver.open_tree("edges_" + g); !edges) {
    if (missing_tree(edges.error())) return std::optional<GraphCache>();
    return fail_with(edges.error());
  }
  auto it = (*nodes)->iter();
  if (!it) return fail_with(it.error());
  GraphCache graph;
  if (auto r = add_all_stored_nodes(driver, path, **it, graph, false, with_properties); !r) return std::unexpected(r.error());
  return std::optional<GraphCache>(std::move(graph));
}

AdapterResult<void> DataAdapter::delete_graph(StorageDriver& driver, std::string_view path) const {
  const std::string g = normalize_graph_path(path);
  // All three trees are emptied in one transaction, so a failure leaves the graph whole.
  auto txn = driver.begin_write(graph_trees(g));
  if (!txn) return fail_with(txn.error());
  for (size_t i = 0; i < kGraphTrees; ++i)
    if (auto r = (*txn)->clear(i); !r) return fail_with(r.error());
  if (auto r = (*txn)->commit(); !r) return fail_with(r.error());
  base::log::debug(kTarget, "Cleared nodes tree for graph '{}'", path);
  base::log::debug(kTarget, "Cleared edges tree for graph '{}'", path);
  base::log::debug(kTarget, "Cleared metadata tree for graph '{}'", path);
  base::log::info(kTarget, "Successfully deleted all data for graph '{}'", path);
  return {};
}

AdapterResult<std::vector<std::string>> DataAdapter::list_graphs(StorageDriver& driver) const {
  auto trees = driver.list_trees();
  if (!trees) return fail_with(trees.error());
  std::set<std::string> names;
  for (const auto& t : *trees) {
    if (!std::string_view(t).starts_with("metadata_")) continue;
    // A deleted graph keeps its (empty) trees; only graphs with a statistics record are stored.
    auto tree = driver.open_tree(t);
    if (!tree) return fail_with(tree.error());
    auto has = (*tree)->contains_key("stats");
    if (!has) return fail_with(has.error());
    if (*has) names.insert(t.substr(9));
  }
  return std::vector<std::string>(names.begin(), names.end());
}

AdapterResult<std::optional<GraphStatistics>> DataAdapter::load_statistics(StorageDriver& driver, std::string_view path) const {
  auto tree = driver.open_tree("metadata_" + normalize_graph_path(path));
  if (!tree) return fail_with(tree.error());
  auto v = (*tree)->get("stats");
  if (!v) return fail_with(v.error());
  if (!*v) return std::optional<GraphStatistics>();
  auto s = decode_statistics_record(**v);
  if (!s) return std::unexpected(s.error().message);
  return std::optional<GraphStatistics>(std::move(*s));
}

AdapterResult<bool> DataAdapter::has_data(StorageDriver& driver) const {
  auto nodes = driver.open_tree("nodes");
  if (!nodes) return fail_with(nodes.error());
  auto edges = driver.open_tree("edges");
  if (!edges) return fail_with(edges.error());
  auto ne = (*nodes)->is_empty();
  if (!ne) return fail_with(ne.error());
  if (!*ne) return true;
  auto ee = (*edges)->is_empty();
  if (!ee) return fail_with(ee.error());
  return !*ee;
}

AdapterResult<void> DataAdapter::clear(StorageDriver& driver) const {
  std::vector<std::unique_ptr<persistent::StorageTree>> trees;
  for (const char* name : {"nodes", "edges", "metadata", "catalog"}) {
    auto t = driver.open_tree(name);
    if (!t) return fail_with(t.error());
    trees.push_back(std::move(*t));
  }
  for (auto& t : trees)
    if (auto r = t->clear(); !r) return fail_with(r.error());
  if (auto r = driver.flush(); !r) return fail_with(r.error());
  return {};
}

AdapterResult<void> DataAdapter::shutdown(StorageDriver& driver) const {
  std::vector<std::unique_ptr<persistent::StorageTree>> trees;
  for (const char* name : {"nodes", "edges", "metadata", "catalog"}) {
    auto t = driver.open_tree(name);
    if (!t) return fail_with(t.error());
    trees.push_back(std::move(*t));
  }
  for (auto& t : trees)
    if (auto r = t->flush(); !r) return fail_with(r.error());
  if (auto r = driver.flush(); !r) return fail_with(r.error());
  return {};
}

AdapterResult<bool> DataAdapter::has_catalog_data(StorageDriver& driver) const {
  auto t = driver.open_tree("catalog");
  if (!t) return fail_with(t.error());
  auto r = (*t)->contains_key("catalog_data");
  if (!r) return fail_with(r.error());
  return *r;
}

AdapterResult<bool> DataAdapter::has_catalog_provider(StorageDriver& driver, std::string_view provider) const {
  auto t = driver.open_tree("catalog");
  if (!t) return fail_with(t.error());
  auto r = (*t)->contains_key(std::string(kProviderPrefix) + std::string(provider));
  if (!r) return fail_with(r.error());
  return *r;
}

AdapterResult<std::string> DataAdapter::load_catalog_provider(StorageDriver& driver, std::string_view provider) const {
  auto t = driver.open_tree("catalog");
  if (!t) return fail_with(t.error());
  auto r = (*t)->get(std::string(kProviderPrefix) + std::string(provider));
  if (!r) return fail_with(r.error());
  if (!*r) return std::unexpected(fmt::format("Catalog provider '{}' not found", provider));
  return std::move(**r);
}

AdapterResult<void> DataAdapter::save_catalog_provider(StorageDriver& driver, std::string_view provider, std::string_view bytes) const {
  auto t = driver.open_tree("catalog");
  if (!t) return fail_with(t.error());
  if (auto r = (*t)->insert(std::string(kProviderPrefix) + std::string(provider), bytes); !r) return fail_with(r.error());
  if (auto r = driver.flush(); !r) return fail_with(r.error());
  return {};
}

AdapterResult<std::vector<std::string>> DataAdapter::list_catalog_providers(StorageDriver& driver) const {
  auto t = driver.open_tree("catalog");
  if (!t) return fail_with(t.error());
  auto it = (*t)->iter();
  if (!it) return fail_with(it.error());
  std::vector<std::string> out;
  std::string_view k, v;
  while (true) {
    auto more = (*it)->next(k, v);
    if (!more) return fail_with(more.error());
    if (!*more) break;
    if (!base::is_valid_utf8(k)) return std::unexpected(std::string("invalid utf-8 sequence in catalog key"));
    if (k.size() >= kProviderPrefix.size() && k.starts_with(kProviderPrefix)) out.emplace_back(k.substr(kProviderPrefix.size()));
  }
  std::sort(out.begin(), out.end());
  return out;
}

AdapterResult<void> DataAdapter::save_catalog(catalog::CatalogRegistry& registry) const {
  if (auto r = registry.save_all(); !r) return std::unexpected("Failed to persist catalogs: " + r.error().display());
  return {};
}

AdapterResult<void> DataAdapter::load_catalog(catalog::CatalogRegistry& registry) const {
  if (auto r = registry.load_all(); !r) return std::unexpected("Failed to load catalogs: " + r.error().display());
  return {};
}

}  // namespace zazazizid::storage
