/*
 * Keeps a table of transactions in memory, records their begin, operations and end in the
 * write-ahead log, and builds undo records with a rough estimate of their size. A start settles
 * the isolation level and access mode, writes BEGIN, and only then enters the new slot in the
 * table; later calls find the slot by id and change it under its own mutex. Where both locks are
 * held, the table lock is taken before the slot's. A commit or rollback goes to the log first and
 * to the state second. Rolling back here logs and marks the transaction but applies no undo
 * records.
 */
#include "zazazizid/storage/txn/transaction.hpp"

#include <algorithm>
#include <cctype>
#include <fmt/core.h>

namespace zazazizid::txn {

using executor::ExecutionError;

std::string to_string(IsolationLevel l) {
  switch (l) {
    case IsolationLevel::ReadUncommitted: return "READ UNCOMMITTED";
    case IsolationLevel::ReadCommitted: return "READ COMMITTED";
    case IsolationLevel::RepeatableRead: return "REPEATABLE READ";
    case IsolationLevel::Serializable: return "SERIALIZABLE";
  }
  return "";
}

// Matches without regard to case against each level's name, spelled with spaces or with
// underscores: "Read_Committed" becomes "READ_COMMITTED" and fits the second form. Nothing is
// trimmed, so a leading blank or a doubled space gives the error, which quotes the text as it was
// passed in.
std::expected<IsolationLevel, std::string> parse_isolation_level(std::string_view text) {
  std::string up(text);
  std::transform(up.begin(), up.end(), up.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  for (auto l : {IsolationLevel::ReadUncommitted, IsolationLevel::ReadCommitted, IsolationLevel::RepeatableRead, IsolationLevel::Serializable}) {
    std::string name = to_string(l);
    if (up == name) return l;
    std::replace(name.begin(), name.end(), ' ', '_');
    if (up == name) return l;
  }
  return std::unexpected("Unknown isolation level: " + std::string(text));
}

std::string to_string(AccessMode m) { return m == AccessMode::ReadOnly ? "READ ONLY" : "READ WRITE"; }

TransactionState TransactionState::make(TransactionId id, TxnIsolationLevel level, AccessMode mode, std::optional<std::string> session) {
  TransactionState s;
  s.id = id;
  s.session_id = std::move(session);
  s.isolation_level = level;
  s.access_mode = mode;
  s.start_time = std::chrono::system_clock::now();
  return s;
}

void TransactionState::add_operation(OperationType type, std::string description) {
  // The number moves before the operation is stored, so a write carries its own number and a read
  // repeats that of the last write: Insert, Match, Insert are stored with 1, 1, 2.
  if (is_data_modifying(type)) ++sequence_number;
  operations.push_back(TransactionOperation{std::move(description), std::chrono::system_clock::now(), sequence_number, type});
}

// Marks the state in memory and nothing else. end_transaction calls this once it has seen that the
// transaction is active and the log has accepted the COMMIT record.
void TransactionState::commit() {
  status = {TransactionStatus::Kind::Committed, {}};
  end_time = std::chrono::system_clock::now();
}

void TransactionState::rollback() {
  status = {TransactionStatus::Kind::RolledBack, {}};
  end_time = std::chrono::system_clock::now();
}

void TransactionState::fail(std::string message) {
  status = {TransactionStatus::Kind::Failed, std::move(message)};
  end_time = std::chrono::system_clock::now();
}

// For a transaction that has not ended, this is the time elapsed up to now.
std::optional<std::chrono::nanoseconds> TransactionState::duration() const {
  const auto end = end_time.value_or(std::chrono::system_clock::now());
  // The system clock can be set back while a transaction runs; the caller then gets no duration
  // instead of a negative one.
  if (end < start_time) return std::nullopt;
  return std::chrono::duration_cast<std::chrono::nanoseconds>(end - start_time);
}

// ---- undo log ----

UndoOperation UndoOperation::insert_node(std::string graph, std::string node_id) {
  UndoOperation u;
  u.kind = Kind::InsertNode;
  u.graph_path = std::move(graph);
  u.id = std::move(node_id);
  return u;
}
UndoOperation UndoOperation::update_node(std::string graph, std::string node_id, PropertyMap old_props, std::vector<std::string> old_labels) {
  // insert_node serves as the common base that fills in the graph and the id; each factory built
  // on it must then overwrite the kind, or the record would pass for an insert.
  UndoOperation u = insert_node(std::move(graph), std::move(node_id));
  u.kind = Kind::UpdateNode;
  u.old_properties = std::move(old_props);
  u.old_labels = std::move(old_labels);
  return u;
}
UndoOperation UndoOperation::delete_node(std::string graph, std::string node_id, Node node) {
  UndoOperation u = insert_node(std::move(graph), std::move(node_id));
  u.kind = Kind::DeleteNode;
  // The whole node is kept, since after the delete this record is what still holds its labels and
  // properties.
  u.deleted_node = std::move(node);
  return u;
}
UndoOperation UndoOperation::insert_edge(std::string graph, std::string edge_id) {
  UndoOperation u = insert_node(std::move(graph), std::move(edge_id));
  u.kind = Kind::InsertEdge;
  return u;
}
UndoOperation UndoOperation::update_edge(std::string graph, std::string edge_id, PropertyMap old_props, std::string old_label) {
  UndoOperation u = insert_node(std::move(graph), std::move(edge_id));
  u.kind = Kind::UpdateEdge;
  u.old_properties = std::move(old_props);
  u.old_label = std::move(old_label);
  return u;
}
UndoOperation UndoOperation::delete_edge(std::string graph, std::string edge_id, Edge edge) {
  UndoOperation u = insert_node(std::move(graph), std::move(edge_id));
  u.kind = Kind::DeleteEdge;
  u.deleted_edge = std::move(edge);
  return u;
}
// A batch has no graph or id of its own; those stay empty, and each inner operation carries its
// own.
UndoOperation UndoOperation::batch(std::vector<UndoOperation> ops) {
  UndoOperation u;
  u.kind = Kind::Batch;
  u.operations = std::move(ops);
  return u;
}

// Counts payload bytes and ignores container overhead, so an empty list adds 0 and a list of "ab"
// and one number gives 2 + 8 = 10. Kinds whose content is not measured count as a flat 64.
uint64_t estimate_value_size(const Value& v) {
  using K = Value::Kind;
  switch (v.kind()) {
    case K::String: return v.as_string().size();
    case K::Number: return 8;
    case K::Boolean: return 1;
    case K::DateTime:
    case K::DateTimeWithFixedOffset:
    case K::DateTimeWithNamedTz:
    case K::TimeWindow: return 64;
    case K::Array:
    case K::List: {
      uint64_t n = 0;
      for (const auto& x : v.kind() == K::Array ? v.as_array() : v.as_list()) n += estimate_value_size(x);
      return n;
    }
    case K::Vector: return 4 * v.as_vector().size();
    case K::Path:
    case K::Node:
    case K::Edge:
    case K::Temporal: return 64;
    case K::Null: return 0;
  }
  return 0;
}

namespace {
uint64_t props_size(const PropertyMap& m) {
  uint64_t n = 0;
  for (const auto& [k, v] : m) n += k.size() + estimate_value_size(v);
  return n;
}

// Each record costs a fixed base plus the lengths of its strings and saved properties. The nested
// flag tells whether the operation already sits inside a batch.
uint64_t undo_size(const UndoOperation& op, bool nested) {
  using K = UndoOperation::Kind;
  const uint64_t base = op.graph_path.size() + op.id.size();
  switch (op.kind) {
    case K::InsertNode:
    case K::InsertEdge: return 192 + base;
    case K::UpdateNode: {
      uint64_t n = 192 + base + props_size(op.old_properties);
      for (const auto& l : op.old_labels) n += l.size();
      return n;
    }
    case K::DeleteNode: {
      uint64_t n = 288 + base;
      // The saved node is optional; without it only the base and the identifiers are counted.
      if (op.deleted_node) {
        n += op.deleted_node->id.size() + props_size(op.deleted_node->properties);
        for (const auto& l : op.deleted_node->labels) n += l.size();
      }
      return n;
    }
    case K::UpdateEdge: return 192 + base + op.old_label.size() + props_size(op.old_properties);
    case K::DeleteEdge: {
      uint64_t n = 336 + base;
      if (op.deleted_edge) {
        const Edge& e = *op.deleted_edge;
        n += e.id.size() + e.from_node.size() + e.to_node.size() + e.label.size() + props_size(e.properties);
      }
      return n;
    }
    case K::Batch: {
      // Inside another batch, a batch counts as a flat 192 and its contents are not walked, so the
      // recursion goes one level deep. An outer batch holding one InsertNode with graph "g" and id
      // "n1" gives 192 + (192 + 1 + 2) = 387.
      if (nested) return 192;
      uint64_t n = 192;
      for (const auto& o : op.operations) n += undo_size(o, true);
      return n;
    }
  }
  return 0;
}
}  // namespace

uint64_t estimate_undo_size(const UndoOperation& op) { return undo_size(op, false); }

void TransactionLog::log_operation(UndoOperation op) {
  // The size must be taken before the move on the next line, which may leave the operation's
  // strings and maps empty.
  const uint64_t est = estimate_undo_size(op);
  operations.push_back(std::move(op));
  operation_count += 1;
  memory_estimate += est;
}

// ---- manager ----

TransactionManager::TransactionManager(std::shared_ptr<PersistentWAL> wal) : wal_(std::move(wal)) {
  // Identifiers continue after the highest one already in the log, so they stay unique across
  // restarts.
  last_id_ = wal_->highest_transaction_id();
}

TxnExpected<std::shared_ptr<TransactionManager>> TransactionManager::create(const std::filesystem::path& dir, WalOptions options) {
  auto wal = PersistentWAL::open(dir, options);
  if (!wal) return std::unexpected(ExecutionError::runtime("Failed to initialize WAL: " + wal.error().display()));
  return std::shared_ptr<TransactionManager>(new TransactionManager(std::move(*wal)));
}

TransactionId TransactionManager::next_id() {
  // The lock gives concurrent starts distinct ids. An id whose BEGIN then fails to be written is
  // not handed out again by this manager, so gaps in the numbering are normal.
  std::lock_guard l(id_mu_);
  return TransactionId{++last_id_};
}

TxnExpected<TransactionId> TransactionManager::start_transaction(std::optional<IsolationLevel> isolation, std::optional<AccessMode> access) {
  return start_transaction_with_session(isolation, access, std::nullopt);
}

TxnExpected<TransactionId> TransactionManager::start_transaction_with_session(std::optional<IsolationLevel> isolation,
                                                                               std::optional<AccessMode> access,
                                                                               std::optional<std::string> session_id) {
  IsolationLevel level;
  AccessMode mode;
  {
    std::lock_guard l(characteristics_mu_);
    const auto& p = next_characteristics_;
    // An explicit argument wins over the characteristics set for the next transaction, and those
    // win over the defaults. Level and mode are chosen independently, so one may come from the
    // argument and the other from the pending pair.
    level = isolation ? *isolation : p ? p->first : default_isolation_level_;
    mode = access ? *access : p ? p->second : AccessMode::ReadWrite;
    // The pending pair is good for one start and is used up here, even if both arguments were
    // given or a later check turns the start down. The values are copied out first, because p
    // refers to the same object.
    next_characteristics_.reset();
  }
  // This check and the session check come before next_id, so a refused start uses up no id and
  // leaves nothing in the log.
  if (level != IsolationLevel::ReadCommitted)
    return std::unexpected(ExecutionError::unsupported_operator(
        fmt::format("Isolation level {} not yet supported. Only READ COMMITTED is currently implemented.", to_string(level))));
  // Without a session manager the session id is accepted unchecked and merely stored.
  if (session_id && session_manager_ && !session_manager_->get_session(*session_id))
    return std::unexpected(ExecutionError::runtime(fmt::format("Session {} not found", *session_id)));
  auto slot = std::make_shared<Slot>();
  slot->state = TransactionState::make(next_id(), IsolationLevel::ReadCommitted, mode, session_id);
  const std::string description =
      session_id ? fmt::format("BEGIN TRANSACTION (Session: {}) - {} isolation level, {} access mode", *session_id, to_string(level), to_string(mode))
                 : fmt::format("BEGIN TRANSACTION - {} isolation level, {} access mode", to_string(level), to_string(mode));
  WALEntry e;
  // The sequence number is drawn before the write and under a different lock, so records of
  // concurrent transactions may land in the file out of sequence order. Opening the log copes with
  // that by taking the maximum.
  e.global_sequence = wal_->next_global_sequence();
  e.entry_type = WALEntryType::Begin;
  e.transaction_id = slot->state.id.value;
  e.sequence_number = 0;
  e.timestamp_ns = now_ns();
  e.description = description;
  // BEGIN is written but not synced on its own; the sync at the transaction's end covers it. The
  // log also notes the id as open, which keeps it from truncating its file until the transaction
  // has ended. If the write fails, the slot is dropped without ever having been in the table.
  if (auto r = wal_->write_entry(e); !r)
    return std::unexpected(ExecutionError::runtime("Failed to write BEGIN to WAL: " + r.error().display()));
  slot->state.operations.push_back(TransactionOperation{description, std::chrono::system_clock::now(), slot->state.sequence_number, OperationType::Other});
  const TransactionId id = slot->state.id;
  // Until this point no other thread can reach the slot, which is why it was filled without taking
  // its mutex. The exclusive lock is needed because the map itself changes.
  std::unique_lock l(table_mu_);
  transactions_[id] = std::move(slot);
  return id;
}

// The caller must hold table_mu_, shared or exclusive. An unknown id gives a null pointer.
std::shared_ptr<TransactionManager::Slot> TransactionManager::find(TransactionId id) const {
  auto it = transactions_.find(id);
  return it == transactions_.end() ? nullptr : it->second;
}

TxnResult TransactionManager::log_operation(TransactionId id, OperationType type, std::string_view description) {
  // A shared table lock is enough, as the map stays unchanged: different transactions can log side
  // by side, while calls for the same one queue on the slot's mutex.
  std::shared_lock tl(table_mu_);
  auto slot = find(id);
  if (!slot) return std::unexpected(ExecutionError::runtime(fmt::format("Transaction {} not found", id.display())));
  std::lock_guard sl(slot->mu);
  auto& s = slot->state;
  if (!s.is_active()) return std::unexpected(ExecutionError::runtime(fmt::format("Transaction {} is not active", id.display())));
  // This has to precede the log entry, which copies the sequence number: the first Insert must be
  // logged with 1, not 0.
  s.add_operation(type, std::string(description));
  WALEntry e;
  e.global_sequence = wal_->next_global_sequence();
  e.entry_type = WALEntryType::Operation;
  e.transaction_id = id.value;
  e.sequence_number = s.sequence_number;
  e.timestamp_ns = now_ns();
  e.operation_type = type;
  e.description = std::string(description);
  // Written with the transaction's end, whose sync makes them durable together.
  if (auto r = wal_->write_entry_later(e); !r)
    return std::unexpected(ExecutionError::runtime("Failed to write operation to WAL: " + r.error().display()));
  return {};
}

// Shared path of commit and rollback. The ended transaction stays in the table, where it can still
// be queried, until cleanup_completed_transactions removes it.
TxnResult TransactionManager::end_transaction(TransactionId id, bool commit) {
  std::shared_lock tl(table_mu_);
  auto slot = find(id);
  if (!slot) return std::unexpected(ExecutionError::runtime(fmt::format("Transaction {} not found", id.display())));
  std::lock_guard sl(slot->mu);
  auto& s = slot->state;
  if (!s.is_active()) return std::unexpected(ExecutionError::runtime(fmt::format("Transaction {} is not active", id.display())));
  const std::string description =
      fmt::format("{} TRANSACTION - final sequence number: {}", commit ? "COMMIT" : "ROLLBACK", s.sequence_number);
  WALEntry e;
  e.global_sequence = wal_->next_global_sequence();
  e.entry_type = commit ? WALEntryType::Commit : WALEntryType::Rollback;
  e.transaction_id = id.value;
  e.sequence_number = s.sequence_number;
  e.timestamp_ns = now_ns();
  e.description = description;
  // For these two entry types write_entry first writes the operation records held back so far and
  // then syncs, so success means the whole transaction is on disk. On failure the function returns
  // before the state changes, and the transaction is still active.
  if (auto r = wal_->write_entry(e); !r)
    return std::unexpected(ExecutionError::runtime(fmt::format("Failed to write {} to WAL: {}", commit ? "COMMIT" : "ROLLBACK", r.error().display())));
  s.operations.push_back(TransactionOperation{description, std::chrono::system_clock::now(), s.sequence_number, OperationType::Other});
  if (commit) s.commit();
  else s.rollback();
  return {};
}

TxnResult TransactionManager::commit_transaction(TransactionId id) { return end_transaction(id, true); }
TxnResult TransactionManager::rollback_transaction(TransactionId id) { return end_transaction(id, false); }

TxnExpected<std::optional<TransactionState>> TransactionManager::get_transaction(TransactionId id) const {
  std::shared_lock tl(table_mu_);
  auto slot = find(id);
  // An unknown id is an empty result here, not an error as in log_operation. A known one is copied
  // under its lock, so the caller's copy does not follow later changes.
  if (!slot) return std::optional<TransactionState>();
  std::lock_guard sl(slot->mu);
  return std::optional<TransactionState>(slot->state);
}

TxnExpected<std::vector<TransactionId>> TransactionManager::get_session_transactions(std::string_view session_id) const {
  std::shared_lock tl(table_mu_);
  std::vector<TransactionId> out;
  for (const auto& [id, slot] : transactions_) {
    std::lock_guard sl(slot->mu);
    // Ended transactions still in the table are skipped, and one started without a session matches
    // no session id.
    if (slot->state.is_active() && slot->state.session_id && *slot->state.session_id == session_id) out.push_back(id);
  }
  return out;
}

TxnExpected<std::vector<TransactionId>> TransactionManager::get_active_transaction_ids() const {
  std::shared_lock tl(table_mu_);
  std::vector<TransactionId> out;
  for (const auto& [id, slot] : transactions_) {
    std::lock_guard sl(slot->mu);
    if (slot->state.is_active()) out.push_back(id);
  }
  return out;
}

TxnExpected<std::optional<std::string>> TransactionManager::get_transaction_current_graph(TransactionId id) const {
  std::optional<std::string> session;
  {
    std::shared_lock tl(table_mu_);
    auto slot = find(id);
    if (!slot) return std::optional<std::string>();
    std::lock_guard sl(slot->mu);
    // The session id is copied out so that both locks are released before the session manager is
    // called; its work then never runs under the transaction locks.
    session = slot->state.session_id;
  }
  if (!session || !session_manager_) return std::optional<std::string>();
  auto s = session_manager_->get_session(*session);
  if (!s) return std::optional<std::string>();
  return s->current_graph();
}

TxnExpected<size_t> TransactionManager::cleanup_completed_transactions() {
  std::unique_lock tl(table_mu_);
  size_t removed = 0;
  for (auto it = transactions_.begin(); it != transactions_.end();) {
    bool active;
    {
      // The guard's scope must close before the erase below: erasing can destroy the slot together
      // with its mutex, and the guard would then unlock a mutex that no longer exists.
      std::lock_guard sl(it->second->mu);
      active = it->second->state.is_active();
    }
    if (!active) {
      // Whatever is not active goes, failed transactions included. erase returns the next valid
      // iterator, so this branch must not advance it again.
      it = transactions_.erase(it);
      ++removed;
    } else {
      ++it;
    }
  }
  return removed;
}

TxnResult TransactionManager::set_next_transaction_characteristics(std::optional<IsolationLevel> isolation, std::optional<AccessMode> access) {
  std::lock_guard l(characteristics_mu_);
  const auto& p = next_characteristics_;
  // What is not given is taken from the pair already pending, so calls add up: ReadOnly alone,
  // followed by ReadCommitted alone, leaves ReadCommitted with ReadOnly. The level is not checked
  // here; an unsupported one is refused when the next transaction starts.
  const IsolationLevel level = isolation ? *isolation : p ? p->first : default_isolation_level_;
  const AccessMode mode = access ? *access : p ? p->second : AccessMode::ReadWrite;
  next_characteristics_ = std::make_pair(level, mode);
  return {};
}

TxnExpected<TransactionStatistics> TransactionManager::get_statistics() const {
  std::shared_lock tl(table_mu_);
  TransactionStatistics s;
  // Counts what the table holds now, so a cleanup lowers the totals.
  s.total = transactions_.size();
  for (const auto& [id, slot] : transactions_) {
    // Slots are locked one at a time, so a transaction may end just after it was counted as
    // active; the numbers are not a snapshot of a single instant. The total cannot shift
    // meanwhile, as adding and erasing need the exclusive table lock.
    std::lock_guard sl(slot->mu);
    switch (slot->state.status.kind) {
      case TransactionStatus::Kind::Active: ++s.active; break;
      case TransactionStatus::Kind::Committed: ++s.committed; break;
      case TransactionStatus::Kind::RolledBack: ++s.rolled_back; break;
      case TransactionStatus::Kind::Failed: ++s.failed; break;
      default: break;
    }
  }
  return s;
}

}  // namespace zazazizid::txn
