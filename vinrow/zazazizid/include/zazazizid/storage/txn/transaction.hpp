/*
 * Hands out transaction ids and keeps, per id, a state that can be read back as a copy. A start
 * call returns a TransactionId, the caller passes it to log_operation for each step, and
 * commit_transaction or rollback_transaction ends it. The states sit in a table shared by threads,
 * each behind a lock of its own. Undo data travels separately: the manager neither takes nor
 * returns a TransactionLog, so whoever fills one ties it to its transaction through
 * transaction_id.
 */
#pragma once
// Transaction bookkeeping: identifiers, states, isolation levels, the undo log of a transaction
// and the manager that writes a log record for every begin, operation, commit and rollback.
// Committing writes no graph data; statements save whole graphs themselves.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "zazazizid/executor/error.hpp"
#include "zazazizid/storage/txn/session_port.hpp"
#include "zazazizid/storage/txn/wal.hpp"
#include "zazazizid/storage/value.hpp"

namespace zazazizid::txn {

// Ids compare by number alone, which together with TransactionIdHash lets them key the manager's
// table. The two texts differ: id 7 displays as txn_7 and debugs as TransactionId(7).
struct TransactionId {
  uint64_t value = 0;
  std::string display() const { return "txn_" + std::to_string(value); }
  std::string debug() const { return "TransactionId(" + std::to_string(value) + ")"; }
  friend bool operator==(const TransactionId&, const TransactionId&) = default;
};

struct TransactionIdHash {
  size_t operator()(const TransactionId& id) const noexcept { return std::hash<uint64_t>{}(id.value); }
};

enum class IsolationLevel { ReadUncommitted, ReadCommitted, RepeatableRead, Serializable };
using TxnIsolationLevel = IsolationLevel;
std::string to_string(IsolationLevel l);
// The error here is a plain text, not an ExecutionError, so a caller returning TxnExpected has to
// wrap it.
std::expected<IsolationLevel, std::string> parse_isolation_level(std::string_view text);

enum class AccessMode { ReadOnly, ReadWrite };
std::string to_string(AccessMode m);

struct TransactionStatus {
  enum class Kind { Active, Preparing, Committed, RolledBack, Failed };
  Kind kind = Kind::Active;
  std::string message;  // for Failed
};

using WallTime = std::chrono::system_clock::time_point;

struct TransactionOperation {
  std::string description;
  WallTime timestamp;
  uint64_t sequence_number = 0;
  OperationType operation_type = OperationType::Other;
};

struct TransactionState {
  TransactionId id;
  std::optional<std::string> session_id;
  TransactionStatus status;
  TxnIsolationLevel isolation_level = IsolationLevel::ReadCommitted;
  AccessMode access_mode = AccessMode::ReadWrite;
  // Wall-clock time, which the system may set back while a transaction runs, so an end time can be
  // earlier than its start.
  WallTime start_time;
  std::optional<WallTime> end_time;
  std::vector<TransactionOperation> operations;
  uint64_t sequence_number = 0;

  static TransactionState make(TransactionId id, TxnIsolationLevel level, AccessMode mode, std::optional<std::string> session = {});
  // Counts data-modifying kinds, then records the operation with the new count.
  void add_operation(OperationType type, std::string description);
  void commit();
  void rollback();
  void fail(std::string message);
  std::optional<std::chrono::nanoseconds> duration() const;
  // True for Active alone: a transaction in Preparing already counts as not active, just like one
  // that has ended.
  bool is_active() const { return status.kind == TransactionStatus::Kind::Active; }
};

struct TransactionStatistics {
  uint64_t total = 0, active = 0, committed = 0, rolled_back = 0, failed = 0;
};

struct UndoOperation;
// One struct serves every kind, and `kind` tells which of the fields carry meaning; the others
// keep their empty defaults. A Batch nests further operations, batches included, so code that
// walks one has to recurse.
struct UndoOperation {
  enum class Kind { InsertNode, UpdateNode, DeleteNode, InsertEdge, UpdateEdge, DeleteEdge, Batch };
  Kind kind = Kind::InsertNode;
  std::string graph_path;
  std::string id;  // node or edge id
  PropertyMap old_properties;
  std::vector<std::string> old_labels;
  std::string old_label;
  std::optional<Node> deleted_node;
  std::optional<Edge> deleted_edge;
  std::vector<UndoOperation> operations;  // Batch

  // Moved, never copied, when the undo log grows.
  UndoOperation() = default;
  UndoOperation(const UndoOperation&) = default;
  // The noexcept matters: a growing vector moves its elements only when their move cannot throw,
  // and otherwise copies those that can be copied, here with whole nodes, edges and property maps.
  // Declaring the moves also suppresses the implicit copies and default constructor, hence the
  // full set.
  UndoOperation(UndoOperation&&) noexcept = default;
  UndoOperation& operator=(const UndoOperation&) = default;
  UndoOperation& operator=(UndoOperation&&) noexcept = default;

  static UndoOperation insert_node(std::string graph, std::string node_id);
  static UndoOperation update_node(std::string graph, std::string node_id, PropertyMap old_props, std::vector<std::string> old_labels);
  static UndoOperation delete_node(std::string graph, std::string node_id, Node node);
  static UndoOperation insert_edge(std::string graph, std::string edge_id);
  static UndoOperation update_edge(std::string graph, std::string edge_id, PropertyMap old_props, std::string old_label);
  static UndoOperation delete_edge(std::string graph, std::string edge_id, Edge edge);
  static UndoOperation batch(std::vector<UndoOperation> ops);
};

uint64_t estimate_value_size(const Value& v);
uint64_t estimate_undo_size(const UndoOperation& op);

// The count and the memory estimate are stored beside the vector, not computed from it. Append
// through log_operation: pushing onto `operations` directly leaves both behind.
struct TransactionLog {
  std::vector<UndoOperation> operations;
  TransactionId transaction_id;
  uint64_t operation_count = 0;
  uint64_t memory_estimate = 0;
  void log_operation(UndoOperation op);
};

using TxnResult = std::expected<void, executor::ExecutionError>;
template <class T>
using TxnExpected = std::expected<T, executor::ExecutionError>;

class TransactionManager {
 public:
  // Opens the log under the database directory ("Failed to initialize WAL: {}").
  static TxnExpected<std::shared_ptr<TransactionManager>> create(const std::filesystem::path& database_dir, WalOptions options = {});

  TxnExpected<TransactionId> start_transaction(std::optional<IsolationLevel> isolation, std::optional<AccessMode> access);
  TxnExpected<TransactionId> start_transaction_with_session(std::optional<IsolationLevel> isolation, std::optional<AccessMode> access,
                                                           std::optional<std::string> session_id);
  TxnResult log_operation(TransactionId id, OperationType type, std::string_view description);
  TxnResult commit_transaction(TransactionId id);
  TxnResult rollback_transaction(TransactionId id);
  // A snapshot of the state; absent when the id is not in the table.
  TxnExpected<std::optional<TransactionState>> get_transaction(TransactionId id) const;
  TxnExpected<std::vector<TransactionId>> get_session_transactions(std::string_view session_id) const;
  TxnExpected<std::vector<TransactionId>> get_active_transaction_ids() const;
  // Two layers of result: the outer one carries an error, while an empty inner one means that
  // there is no graph to name.
  TxnExpected<std::optional<std::string>> get_transaction_current_graph(TransactionId id) const;
  TxnExpected<size_t> cleanup_completed_transactions();
  TxnResult set_next_transaction_characteristics(std::optional<IsolationLevel> isolation, std::optional<AccessMode> access);
  TxnExpected<TransactionStatistics> get_statistics() const;

  // A plain assignment under no lock, so call it before other threads use the manager.
  void set_session_manager(std::shared_ptr<SessionManager> sessions) { session_manager_ = std::move(sessions); }
  PersistentWAL& wal() { return *wal_; }

 private:
  explicit TransactionManager(std::shared_ptr<PersistentWAL> wal);
  // The mutex makes a slot impossible to copy or move, so the table holds it by shared_ptr, and
  // snapshots copy only `state`. A pointer obtained from find also keeps its slot alive if the
  // table entry is erased meanwhile.
  struct Slot {
    mutable std::mutex mu;
    TransactionState state;
  };
  std::shared_ptr<Slot> find(TransactionId id) const;
  TxnResult end_transaction(TransactionId id, bool commit);
  TransactionId next_id();

  mutable std::shared_mutex table_mu_;
  std::unordered_map<TransactionId, std::shared_ptr<Slot>, TransactionIdHash> transactions_;
  std::mutex characteristics_mu_;
  // Holds both values or none. The setter accepts either one alone, so a call giving only ReadOnly
  // needs an isolation level settled before the pair can be stored.
  std::optional<std::pair<IsolationLevel, AccessMode>> next_characteristics_;
  std::shared_ptr<PersistentWAL> wal_;
  // Null until set_session_manager supplies one, since create takes none.
  std::shared_ptr<SessionManager> session_manager_;
  IsolationLevel default_isolation_level_ = IsolationLevel::ReadCommitted;
  std::mutex id_mu_;
  uint64_t last_id_ = 0;
};

}  // namespace zazazizid::txn
