#pragma once
// The analysis snapshot of the life graph: node keys, typed adjacency in both directions, action
// phases and stored activation functions. The activation model, the leverage analysis and recent
// activity all start from an ExtendedGraph; nothing in it touches the database.
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "vinrow/records.hpp"

namespace vinrow::analysis {

// The damping factor, its complement and the convergence tolerance (the damping factor to the
// 10th power). Exact decimal literals: deriving them from the golden ratio changes the last bits.
inline constexpr double kDamping = 0.6180339887498949;
inline constexpr double kRetain = 0.3819660112501051;
inline constexpr double kTolerance = 0.008130618755783355;
inline constexpr int kMaxIterations = 100;
// Every score is clamped into [0, kScoreCeiling]; NaN becomes 0.
inline constexpr double kScoreCeiling = 1000.0;

// A node throughout the analyses: the same id under two kinds is two keys.
struct NodeKey {
  NodeType kind = NodeType::Action;
  std::string id;

  friend bool operator==(const NodeKey& a, const NodeKey& b) {
    return static_cast<NodeType::Value>(a.kind) == static_cast<NodeType::Value>(b.kind) && a.id == b.id;
  }
};

struct NodeKeyHash {
  size_t operator()(const NodeKey& k) const noexcept {
    return std::hash<std::string_view>{}(k.id) * 31u + static_cast<size_t>(static_cast<NodeType::Value>(k.kind));
  }
};

// "action:a1": the lower-case kind name, a colon and the id.
std::string node_label(const NodeKey& key);

template <class T>
using KeyMap = std::unordered_map<NodeKey, T, NodeKeyHash>;
using KeySet = std::unordered_set<NodeKey, NodeKeyHash>;
using ScoreMap = KeyMap<double>;

// A reference to a key that lives elsewhere (in a graph's key pool, a map or a set): one pointer
// where a whole key would be a string. It reads as the key itself.
class KeyRef {
 public:
  explicit KeyRef(const NodeKey& key) : key_(&key) {}
  operator const NodeKey&() const { return *key_; }
  const NodeKey& get() const { return *key_; }
  const NodeKey* operator->() const { return key_; }
  friend bool operator==(KeyRef a, KeyRef b) { return a.key_ == b.key_ || *a.key_ == *b.key_; }

 private:
  const NodeKey* key_;
};

// Hash and equality of a referenced key: the key's own, so containers of references keep the
// order containers of keys would have.
struct KeyRefHash {
  using is_transparent = void;
  size_t operator()(const NodeKey& k) const noexcept { return NodeKeyHash{}(k); }
};
struct KeyRefEq {
  using is_transparent = void;
  bool operator()(const NodeKey& a, const NodeKey& b) const noexcept { return a == b; }
};

// The keys of one snapshot, each held once; adjacency lists and the node set refer to them. Keys
// are only added, and a set's elements never move, so a reference stays valid while the pool
// lives. Copies of a snapshot share its pool: a copy that gains a key adds it there, so two
// copies are not changed from two threads at once (reading them is free).
using KeyPool = KeySet;

// One adjacency entry: the other end (target in an outgoing list, source in an incoming list), the
// edge's weight and type. Keys are 8-aligned and there are seven types, so the type rides in the
// low bits of the end's address: an entry is 16 bytes, not 24.
class ExtendedEdgeInfo {
 public:
  ExtendedEdgeInfo(KeyRef endpoint, double weight, EdgeType type)
      : end_(reinterpret_cast<uintptr_t>(&endpoint.get()) | static_cast<EdgeType::Value>(type)), weight(weight) {}
  KeyRef endpoint() const { return KeyRef(*reinterpret_cast<const NodeKey*>(end_ & ~kTypeBits)); }
  EdgeType edge_type() const { return static_cast<EdgeType::Value>(end_ & kTypeBits); }
  friend bool operator==(const ExtendedEdgeInfo& a, const ExtendedEdgeInfo& b) {
    return a.endpoint() == b.endpoint() && a.weight == b.weight &&
           static_cast<EdgeType::Value>(a.edge_type()) == static_cast<EdgeType::Value>(b.edge_type());
  }

 private:
  static constexpr uintptr_t kTypeBits = 7;
  static_assert(alignof(NodeKey) > kTypeBits && std::size(EdgeType::all) <= kTypeBits + 1);
  uintptr_t end_;

 public:
  double weight;
};
static_assert(sizeof(ExtendedEdgeInfo) == 16);

// Keys to edge lists, the keys and the entries' ends held in a key pool. It reads like a map from
// keys (find, at, contains, iteration in the order a map of keys would give); `operator[]` adds
// a missing key to the pool first.
class Adjacency {
 public:
  using List = std::vector<ExtendedEdgeInfo>;
  using Map = std::unordered_map<KeyRef, List, KeyRefHash, KeyRefEq>;
  using iterator = Map::iterator;
  using const_iterator = Map::const_iterator;

  Adjacency() : pool_(std::make_shared<KeyPool>()) {}
  explicit Adjacency(std::shared_ptr<KeyPool> pool) : pool_(std::move(pool)) {}

  List& operator[](const NodeKey& key);
  List& at(const NodeKey& key) { return map_.at(KeyRef(key)); }
  const List& at(const NodeKey& key) const { return map_.at(KeyRef(key)); }
  iterator find(const NodeKey& key) { return map_.find(key); }
  const_iterator find(const NodeKey& key) const { return map_.find(key); }
  bool contains(const NodeKey& key) const { return map_.contains(key); }
  iterator begin() { return map_.begin(); }
  iterator end() { return map_.end(); }
  const_iterator begin() const { return map_.begin(); }
  const_iterator end() const { return map_.end(); }
  size_t size() const { return map_.size(); }
  bool empty() const { return map_.empty(); }
  void reserve(size_t n) { map_.reserve(n); }

  // The pool's copy of `key`, added when missing.
  KeyRef intern(const NodeKey& key) { return KeyRef(*pool_->insert(key).first); }
  const std::shared_ptr<KeyPool>& pool() const { return pool_; }

 private:
  std::shared_ptr<KeyPool> pool_;
  Map map_;
};

// A set of keys held in a key pool; it reads like a set of keys (iteration in the order a set of
// keys would give).
class NodeSet {
  using Set = std::unordered_set<KeyRef, KeyRefHash, KeyRefEq>;

 public:
  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = NodeKey;
    using difference_type = std::ptrdiff_t;
    using pointer = const NodeKey*;
    using reference = const NodeKey&;
    const_iterator() = default;
    explicit const_iterator(Set::const_iterator it) : it_(it) {}
    const NodeKey& operator*() const { return it_->get(); }
    const NodeKey* operator->() const { return &it_->get(); }
    const_iterator& operator++() {
      ++it_;
      return *this;
    }
    const_iterator operator++(int) { return const_iterator(it_++); }
    friend bool operator==(const const_iterator&, const const_iterator&) = default;

   private:
    Set::const_iterator it_;
  };
  using iterator = const_iterator;

  NodeSet() : pool_(std::make_shared<KeyPool>()) {}
  explicit NodeSet(std::shared_ptr<KeyPool> pool) : pool_(std::move(pool)) {}

  // Adds `key` (to the pool as well); false when it was already a member.
  bool insert(const NodeKey& key);
  bool contains(const NodeKey& key) const { return set_.contains(key); }
  const_iterator find(const NodeKey& key) const { return const_iterator(set_.find(key)); }
  const_iterator begin() const { return const_iterator(set_.begin()); }
  const_iterator end() const { return const_iterator(set_.end()); }
  size_t size() const { return set_.size(); }
  bool empty() const { return set_.empty(); }
  void reserve(size_t n) { set_.reserve(n); }

 private:
  std::shared_ptr<KeyPool> pool_;
  Set set_;
};

// A node's activation function, stored in the graph as a NODEACTIVATION node.
struct Activation {
  enum class Function : uint8_t { Identity, Relu, Sigmoid, Log, Threshold };
  Function function = Function::Identity;
  double param = 0.0;  // threshold only

  static Activation identity() { return {}; }
  static Activation relu() { return {Function::Relu, 0.0}; }
  static Activation sigmoid() { return {Function::Sigmoid, 0.0}; }
  static Activation log() { return {Function::Log, 0.0}; }
  static Activation threshold(double p) { return {Function::Threshold, p}; }

  // Exact, case-sensitive names; any other text is identity.
  static Activation from_name(std::string_view name, double param);
  // "identity", "relu", "sigmoid", "log" or "threshold".
  std::string_view name() const;
  // The function itself, without clamping.
  double apply(double v) const;

  friend bool operator==(const Activation&, const Activation&) = default;
};

// Clamped into [0, 1000]; NaN gives 0 and +inf 1000.
double clamp_score(double v);
// The activation (identity when null), then the clamp.
double shape_score(const Activation* activation, double v);

// The keys are held once, in `keys`; the adjacency lists and the node set refer to them.
struct ExtendedGraph {
  std::shared_ptr<KeyPool> keys = std::make_shared<KeyPool>();
  Adjacency outgoing{keys};
  Adjacency incoming{keys};
  NodeSet nodes{keys};
  KeySet blocked;
  std::unordered_map<std::string, std::optional<int32_t>> phases;
  KeyMap<Activation> activations;

  // Appends the edge to both adjacency maps and both ends to `nodes` (ABOUT edges only add the
  // ends, as the snapshot keeps them out of the adjacency).
  void add_edge(const NodeKey& from, const NodeKey& to, EdgeType type, double weight = 1.0);
  // An action whose phase is exactly 1.
  bool is_done_action(const NodeKey& key) const;
  // Recomputes `blocked` from `outgoing`: the source of a NEEDS edge between two actions is
  // blocked unless the target is done.
  void recompute_blocked();
};

}  // namespace vinrow::analysis
