/*
 * Keeps the sessions of a database and runs query text on their behalf.
 * QueryCoordinator::from_path wires storage, transactions, catalogs, sessions and executor
 * together; process_query then parses a text, executes it and writes the session changes its
 * result asks for back into the UserSession. A UserSession guards its state with its own mutex,
 * while SessionManager guards the map of sessions with another; where both are held, the manager's
 * is taken first. A transaction's changes wait in the session's TransactionWrites until COMMIT
 * hands them to storage; rollback, session removal and shutdown release them instead. Providers
 * offer the same calls over either a given manager or a process-wide one.
 */
#include "zazazizid/session/session.hpp"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "base/ids.hpp"
#include "base/log.hpp"
#include "zazazizid/ast/system_procedures.hpp"
#include "zazazizid/ast/validator.hpp"
#include "zazazizid/ast/walk.hpp"
#include "zazazizid/cache/procedure_port.hpp"
#include "zazazizid/catalog/executor_ports.hpp"
#include "zazazizid/catalog/system_procedures.hpp"
#include "zazazizid/exec/ddl/index_statements.hpp"
#include "zazazizid/functions/function.hpp"
#include "zazazizid/catalog/manager.hpp"
#include "zazazizid/parser/parser.hpp"
#include "zazazizid/planner/planner.hpp"
#include "zazazizid/planner/trace.hpp"
#include "fmt/format.h"
#include <nlohmann/json.hpp>
#include "zazazizid/storage/graph_cache.hpp"
#include "zazazizid/storage/storage_manager.hpp"

namespace zazazizid::session {

namespace {
constexpr std::string_view kTarget = "zazazizid::session";
}

// ---- UserSession -----------------------------------------------------------------------------

UserSession::UserSession(std::string id, std::string user, std::vector<std::string> roles,
                         std::shared_ptr<txn::TransactionManager> transactions)
    : id_(std::move(id)), user_(std::move(user)), roles_(std::move(roles)), transactions_(std::move(transactions)) {}

std::optional<std::string> UserSession::current_schema() const {
  std::lock_guard l(mu_);
  return schema_;
}
std::optional<std::string> UserSession::current_graph() const {
  std::lock_guard l(mu_);
  return graph_;
}
// The setters of schema, graph, time zone and parameters also stamp last_activity_, which
// is_expired measures from. Plain reads do not, so a session that is only looked at still ages.
void UserSession::set_current_schema(std::optional<std::string> s) {
  std::lock_guard l(mu_);
  last_activity_ = Clock::now();
  schema_ = std::move(s);
}
void UserSession::set_current_graph(std::optional<std::string> g) {
  std::lock_guard l(mu_);
  last_activity_ = Clock::now();
  graph_ = std::move(g);
}
void UserSession::clear_schema_and_graph() {
  std::lock_guard l(mu_);
  last_activity_ = Clock::now();
  schema_.reset();
  graph_.reset();
}
void UserSession::clear_current_graph() {
  std::lock_guard l(mu_);
  last_activity_ = Clock::now();
  graph_.reset();
}
// Returns a copy, because a reference into params_ could dangle once the lock is gone and another
// thread sets or removes a parameter. Names are compared exactly, case included.
std::optional<Value> UserSession::parameter(std::string_view name) const {
  std::lock_guard l(mu_);
  for (const auto& [k, v] : params_)
    if (k == name) return v;
  return std::nullopt;
}
std::vector<std::pair<std::string, Value>> UserSession::parameters() const {
  std::lock_guard l(mu_);
  return params_;
}
// Replaces the value in place when the name exists, so a name occurs at most once and keeps its
// position in the order that parameters() returns. A new name goes to the end.
void UserSession::set_parameter(std::string name, Value v) {
  std::lock_guard l(mu_);
  last_activity_ = Clock::now();
  for (auto& [k, old] : params_)
    if (k == name) {
      old = std::move(v);
      return;
    }
  params_.emplace_back(std::move(name), std::move(v));
}
std::vector<std::string> UserSession::roles() const {
  std::lock_guard l(mu_);
  return roles_;
}
// Logs an operation under the session's open transaction. With no transaction open, no id assigned
// yet or no transaction manager, there is nothing to log under and the answer is an engaged
// optional holding success, not an empty one.
std::optional<std::expected<void, ExecutionError>> UserSession::log_operation_to_wal(txn::OperationType type, std::string_view description) {
  std::optional<txn::TransactionId> id;
  {
    // The id is copied out under the lock and the lock released before the transaction manager is
    // called, so writing the log does not hold up other users of this session.
    std::lock_guard l(mu_);
    if (in_transaction_) id = transaction_id_;
  }
  if (!id || !transactions_) return std::expected<void, ExecutionError>{};
  return transactions_->log_operation(*id, type, description);
}
std::optional<std::string> UserSession::current_timezone() const {
  std::lock_guard l(mu_);
  return timezone_;
}
void UserSession::set_current_timezone(std::optional<std::string> zone) {
  std::lock_guard l(mu_);
  last_activity_ = Clock::now();
  timezone_ = std::move(zone);
}
bool UserSession::has_role(std::string_view role) const {
  std::lock_guard l(mu_);
  return std::find(roles_.begin(), roles_.end(), role) != roles_.end();
}
// Hands the removed value to the caller, or nullopt when the name is unknown. The value is moved
// out before the erase, which destroys the entry.
std::optional<Value> UserSession::remove_parameter(std::string_view name) {
  std::lock_guard l(mu_);
  last_activity_ = Clock::now();
  const auto it = std::find_if(params_.begin(), params_.end(), [&](const auto& p) { return p.first == name; });
  if (it == params_.end()) return std::nullopt;
  Value v = std::move(it->second);
  params_.erase(it);
  return v;
}
// The schema settings below are kept as ordinary parameters, so clearing the parameters also puts
// validation on write, enforcement mode and unknown properties back to their defaults.
void UserSession::clear_parameters() {
  std::lock_guard l(mu_);
  last_activity_ = Clock::now();
  params_.clear();
}
// Clears the part of the session that `what` names; `parameter` is read only for Reset::Parameter,
// and an unknown name there changes nothing.
void UserSession::reset(Reset what, std::string_view parameter) {
  std::lock_guard l(mu_);
  // Characteristics stands for schema, graph and time zone together and leaves the parameters
  // alone; Everything adds the parameters. Reset::Graph, for example, clears graph_ only, while
  // Everything clears the three and params_.
  const bool characteristics = what == Reset::Characteristics || what == Reset::Everything;
  if (characteristics || what == Reset::Schema) schema_.reset();
  if (characteristics || what == Reset::Graph) graph_.reset();
  if (characteristics || what == Reset::TimeZone) timezone_.reset();
  if (what == Reset::Parameters || what == Reset::Everything) params_.clear();
  if (what == Reset::Parameter)
    std::erase_if(params_, [&](const auto& p) { return p.first == parameter; });
  last_activity_ = Clock::now();
}

namespace {
// Parameter names under which the schema settings live in params_. Whatever sets a parameter of
// one of these names therefore changes the setting, and the value may then be of any kind, which
// is why the getters below check the kind before reading it.
constexpr std::string_view kValidateOnWrite = "schema_validate_on_write";
constexpr std::string_view kEnforcementMode = "schema_enforcement_mode";
constexpr std::string_view kAllowUnknown = "schema_allow_unknown_properties";
}  // namespace

// Defaults to true when the parameter is missing or is not a boolean. These getters take no lock
// themselves: parameter() does.
bool UserSession::validate_on_write() const {
  const auto v = parameter(kValidateOnWrite);
  return v && v->kind() == Value::Kind::Boolean ? v->as_boolean() : true;
}
void UserSession::set_validate_on_write(bool on) { set_parameter(std::string(kValidateOnWrite), Value::boolean(on)); }
// Falls back to "advisory" when the parameter is missing or not a string. The text is not checked
// against a list of modes, here or in the setter.
std::string UserSession::schema_enforcement_mode() const {
  const auto v = parameter(kEnforcementMode);
  return v && v->kind() == Value::Kind::String ? v->as_string() : std::string("advisory");
}
void UserSession::set_schema_enforcement_mode(std::string mode) {
  set_parameter(std::string(kEnforcementMode), Value::string(std::move(mode)));
}
// An explicit boolean wins over the enforcement mode. Without one the answer follows the mode:
// "strict" gives false, while "advisory" or another text gives true. In strict mode with the
// parameter set to true, the result is true.
bool UserSession::allow_unknown_properties() const {
  if (const auto v = parameter(kAllowUnknown); v && v->kind() == Value::Kind::Boolean) return v->as_boolean();
  return schema_enforcement_mode() != "strict";
}
void UserSession::set_allow_unknown_properties(bool allowed) {
  set_parameter(std::string(kAllowUnknown), Value::boolean(allowed));
}
bool UserSession::is_auto_commit() const {
  std::lock_guard l(mu_);
  return auto_commit_;
}
void UserSession::set_auto_commit(bool on) {
  std::lock_guard l(mu_);
  auto_commit_ = on;
}
txn::IsolationLevel UserSession::isolation_level() const {
  std::lock_guard l(mu_);
  return isolation_;
}
void UserSession::set_isolation_level(txn::IsolationLevel level) {
  std::lock_guard l(mu_);
  isolation_ = level;
}

bool UserSession::is_active() const {
  std::lock_guard l(mu_);
  return active_;
}
void UserSession::deactivate() {
  std::lock_guard l(mu_);
  active_ = false;
  last_activity_ = Clock::now();
}
UserSession::Clock::time_point UserSession::last_activity() const {
  std::lock_guard l(mu_);
  return last_activity_;
}
// Takes the time from the caller rather than the clock, so it can also move the last activity
// backwards.
void UserSession::update_activity(Clock::time_point at) {
  std::lock_guard l(mu_);
  last_activity_ = at;
}
// The comparison is strict: a session idle for exactly kIdleTimeout is not expired yet. `now`
// comes from the caller, so one sweep can judge its sessions against a single instant.
bool UserSession::is_expired(Clock::time_point now) const {
  std::lock_guard l(mu_);
  return now - last_activity_ > kIdleTimeout;
}
bool UserSession::in_transaction() const {
  std::lock_guard l(mu_);
  return in_transaction_;
}
// Opens the session's side of a transaction: the flags and a fresh, empty set of writes. The id of
// the transaction manager is not known here and is added later through set_transaction_id. A
// second begin fails and leaves the running transaction as it was.
std::expected<void, ExecutionError> UserSession::begin(bool read_only) {
  std::lock_guard l(mu_);
  if (in_transaction_) return std::unexpected(ExecutionError::runtime("Transaction already in progress"));
  last_activity_ = Clock::now();
  in_transaction_ = true;
  read_only_ = read_only;
  writes_ = std::make_shared<storage::TransactionWrites>("session " + id_);
  return {};
}
// Ends the transaction in the session only; it stores nothing. The caller must first have handed
// transaction_writes() to storage, as TransactionStatements does, because the session's hold on
// the changes is dropped here.
std::expected<void, ExecutionError> UserSession::commit() {
  std::lock_guard l(mu_);
  if (!in_transaction_) return std::unexpected(ExecutionError::runtime("No active transaction to commit"));
  last_activity_ = Clock::now();
  in_transaction_ = false;
  writes_.reset();
  transaction_id_.reset();
  return {};
}
// Discards the open transaction's changes. Without a transaction it fails and touches nothing,
// which roll_back_open_transaction uses as its test for an open one.
std::expected<void, ExecutionError> UserSession::rollback() {
  std::shared_ptr<storage::TransactionWrites> dropped;
  {
    std::lock_guard l(mu_);
    if (!in_transaction_) return std::unexpected(ExecutionError::runtime("No active transaction to rollback"));
    last_activity_ = Clock::now();
    in_transaction_ = false;
    transaction_id_.reset();
    // Taking the pointer out under the lock means that of two concurrent rollbacks only one gets
    // the writes and releases them.
    dropped = std::exchange(writes_, nullptr);
  }
  // Outside the session's lock: giving the graphs back takes theirs.
  if (dropped) dropped->release();
  return {};
}
// read_only_ keeps its value after a transaction ends and is set anew by begin(), so it means
// something only together with in_transaction_.
bool UserSession::in_read_only_transaction() const {
  std::lock_guard l(mu_);
  return in_transaction_ && read_only_;
}
std::optional<txn::TransactionId> UserSession::transaction_id() const {
  std::lock_guard l(mu_);
  return transaction_id_;
}
// To be called after begin(), once the transaction manager has given out an id; commit() and
// rollback() clear it again.
void UserSession::set_transaction_id(txn::TransactionId id) {
  std::lock_guard l(mu_);
  transaction_id_ = id;
}
std::shared_ptr<storage::TransactionWrites> UserSession::transaction_writes() const {
  std::lock_guard l(mu_);
  return in_transaction_ ? writes_ : nullptr;
}
// Looks a graph up among the open transaction's own versions. The shared pointer taken first keeps
// the writes alive during the lookup, even if another thread ends the transaction meanwhile.
// Outside a transaction the answer is null.
std::shared_ptr<const GraphCache> UserSession::transaction_graph(std::string_view path) const {
  std::shared_ptr<storage::TransactionWrites> writes = transaction_writes();
  return writes ? writes->graph(path) : nullptr;
}

// ---- SessionManager --------------------------------------------------------------------------

SessionManager::SessionManager(std::shared_ptr<txn::TransactionManager> transactions, std::shared_ptr<storage::StorageManager> storage,
                               std::shared_ptr<catalog::SharedCatalogManager> catalogs)
    : transactions_(std::move(transactions)), storage_(std::move(storage)), catalogs_(std::move(catalogs)) {}

// The id is a random UUID, and the session is built before the map's lock is taken, so the lock
// covers just the insertion. As written it has no failing path; the expected type is what the
// provider interface passes on.
std::expected<std::string, std::string> SessionManager::create_session(std::string user, std::vector<std::string> roles) {
  auto id = base::uuid_v4();
  auto s = std::make_shared<UserSession>(id, std::move(user), std::move(roles), transactions_);
  std::unique_lock l(mu_);
  sessions_.insert_or_assign(id, std::move(s));
  return id;
}
std::expected<std::string, std::string> SessionManager::create_anonymous_session() { return create_session("anonymous", {"user"}); }
// Removing an unknown id is a success too, so two threads may race to remove the same session. A
// failure to save the catalogs is logged and not returned, since the session is gone by then.
std::expected<void, std::string> SessionManager::remove_session(std::string_view id) {
  std::shared_ptr<UserSession> removed;
  {
    std::unique_lock l(mu_);
    if (auto it = sessions_.find(id); it != sessions_.end()) {
      // The session leaves the map under the lock but is rolled back after it, so releasing its
      // graphs does not block lookups of other sessions. Callers that already hold the shared
      // pointer keep a session that reports itself inactive.
      removed = std::move(it->second);
      sessions_.erase(it);
    }
  }
  if (removed) {
    roll_back_open_transaction(*removed);
    removed->deactivate();
  }
  if (auto r = persist_catalogs_blocking("session removal"); !r) base::log::warn(kTarget, "{}", r.error());
  return {};
}
void SessionManager::roll_back_open_transaction(UserSession& s) {
  // A transaction its session left open never committed: nothing of it was stored or seen by
  // another session, and the graphs it changed are free again.
  const auto id = s.transaction_id();
  // Failure here just means no transaction was open, the usual case for a session that ends. The
  // id was read beforehand because rollback() clears it, and the transaction manager still has to
  // be told which transaction is over.
  if (!s.rollback()) return;
  if (transactions_ && id)
    if (auto r = transactions_->rollback_transaction(*id); !r) base::log::warn(kTarget, "{}", r.error().display());
  base::log::info(kTarget, "Session {} ended with its transaction open: rolled back", s.id());
}
// Returns shared ownership, so the session stays valid for the caller even if it is removed from
// the map right afterwards. An unknown id gives null.
std::shared_ptr<UserSession> SessionManager::find(std::string_view id) const {
  std::shared_lock l(mu_);
  auto it = sessions_.find(id);
  return it == sessions_.end() ? nullptr : it->second;
}
std::shared_ptr<txn::UserSession> SessionManager::get_session(std::string_view id) const { return find(id); }
std::vector<std::string> SessionManager::active_session_ids() const {
  std::shared_lock l(mu_);
  std::vector<std::string> out;
  for (const auto& [k, _] : sessions_) out.push_back(k);
  return out;
}
size_t SessionManager::session_count() const {
  std::shared_lock l(mu_);
  return sessions_.size();
}
// Removes the sessions idle at `now` and returns how many were found expired. A session that some
// other thread removes first is still counted.
std::expected<size_t, std::string> SessionManager::cleanup_expired_sessions(UserSession::Clock::time_point now) {
  std::vector<std::string> expired;
  {
    // Only ids are gathered under the shared lock. remove_session needs the same mutex
    // exclusively, so calling it from inside this loop would deadlock, and erasing would
    // invalidate the iteration.
    std::shared_lock l(mu_);
    for (const auto& [id, s] : sessions_)
      if (s->is_expired(now)) expired.push_back(id);
  }
  for (const auto& id : expired)
    if (auto r = remove_session(id); !r) return std::unexpected(r.error());
  return expired.size();
}
// Makes sessions forget a graph that has been dropped, and returns how many did. Their schema,
// parameters and transactions stay.
size_t SessionManager::invalidate_sessions_for_graph(std::string_view graph_path) {
  // Session graphs are stored with a leading slash by process_query, while the caller may pass the
  // path without one, so both forms are compared. For "sales/orders", a session on "sales/orders"
  // or "/sales/orders" matches, and one on "/sales/items" does not.
  const std::string rooted = "/" + std::string(graph_path);
  size_t count = 0;
  // A shared lock is enough, because the map itself is not changed; each session is altered under
  // its own lock.
  std::shared_lock l(mu_);
  for (const auto& [id, s] : sessions_) {
    auto g = s->current_graph();
    if (!g) continue;
    if (*g == graph_path || *g == rooted) {
      s->clear_current_graph();
      base::log::info(kTarget, "Invalidated session {} using dropped graph '{}' (was: '{}')", id, graph_path, *g);
      ++count;
    } else {
      base::log::debug(kTarget, "Session {} using different graph '{}', not invalidating for '{}'", id, *g, graph_path);
    }
  }
  if (count > 0) base::log::info(kTarget, "Successfully invalidated {} sessions using dropped graph '{}'", count, graph_path);
  return count;
}
// Saves the whole catalog registry while holding the catalog write lock, so it waits for other
// catalog users. `occasion` only words the error. A manager built without catalogs has nothing to
// save and succeeds.
std::expected<void, std::string> SessionManager::persist_catalogs_blocking(std::string_view occasion) {
  if (!catalogs_) return {};
  auto guard = catalogs_->write();
  if (!guard) return std::unexpected("Failed to acquire catalog manager write lock during " + std::string(occasion));
  if (auto r = (*guard)->registry().save_all(); !r)
    return std::unexpected("Failed to persist catalogs during " + std::string(occasion) + ": " + r.error().text());
  return {};
}
// Saves the catalogs first and stops if that fails: the sessions are then still in the map and the
// storage still open, so the caller can try again. Only after a successful save are sessions ended
// and storage shut down.
std::expected<void, std::string> SessionManager::shutdown() {
  base::log::info(kTarget, "SessionManager shutting down gracefully...");
  if (auto r = persist_catalogs_blocking("shutdown"); !r) {
    base::log::error(kTarget, "{}", r.error());
    return r;
  }
  base::log::info(kTarget, "Successfully persisted all catalogs during shutdown");
  // Has the same type as sessions_, so the swap empties the map in one step under the lock and the
  // sessions can be ended without it. A second shutdown finds no sessions left to roll back.
  std::map<std::string, std::shared_ptr<UserSession>, std::less<>> removed;
  {
    std::unique_lock l(mu_);
    removed.swap(sessions_);
  }
  for (auto& [_, s] : removed) {
    roll_back_open_transaction(*s);
    s->deactivate();
  }
  // Comes after the rollbacks, which still give graphs back that open transactions had changed. A
  // failure is logged only, and shutdown still reports success.
  if (storage_)
    if (auto r = storage_->shutdown(); !r) base::log::warn(kTarget, "{}", r.error().display());
  base::log::info(kTarget, "SessionManager shutdown completed");
  return {};
}

// ---- Session providers -----------------------------------------------------------------------

std::expected<std::string, std::string> InstanceSessionProvider::create_session(std::string user, std::vector<std::string> roles) {
  return manager_->create_session(std::move(user), std::move(roles));
}
std::shared_ptr<UserSession> InstanceSessionProvider::get_session(std::string_view id) const { return manager_->find(id); }
std::expected<void, std::string> InstanceSessionProvider::remove_session(std::string_view id) { return manager_->remove_session(id); }
std::vector<std::string> InstanceSessionProvider::list_sessions() const { return manager_->active_session_ids(); }
// Uses the manager's default for the current time. A failed sweep is reported as 0, which a caller
// cannot tell from a sweep that found nothing.
size_t InstanceSessionProvider::cleanup_expired() { return manager_->cleanup_expired_sessions().value_or(0); }
std::expected<void, std::string> InstanceSessionProvider::shutdown() { return manager_->shutdown(); }
size_t InstanceSessionProvider::session_count() const { return manager_->session_count(); }
size_t InstanceSessionProvider::invalidate_sessions_for_graph(std::string_view p) { return manager_->invalidate_sessions_for_graph(p); }
std::shared_ptr<storage::StorageManager> InstanceSessionProvider::get_storage_manager() const { return manager_->storage_manager(); }
std::shared_ptr<catalog::SharedCatalogManager> InstanceSessionProvider::get_catalog_manager() const { return manager_->catalog_manager(); }
std::shared_ptr<txn::TransactionManager> InstanceSessionProvider::get_transaction_manager() const {
  return manager_->transaction_manager();
}

namespace {
constexpr std::string_view kNoGlobal = "Global session manager not initialized";

// A process-wide slot holding one manager.
struct ManagerSlot {
  std::shared_mutex mu;
  std::shared_ptr<SessionManager> manager;
  // Copies the pointer under the shared lock, so the caller's copy keeps the manager alive
  // independently of the slot.
  std::shared_ptr<SessionManager> get() {
    std::shared_lock l(mu);
    return manager;
  }
};
// The published manager is held weakly: it lives as long as its database does, so a database
// closed and opened again in one process never has its store open twice.
struct PublishedSlot {
  std::shared_mutex mu;
  std::weak_ptr<SessionManager> manager;
};
// A function-local static is created on first use, and the language makes that initialization
// thread-safe, so callers do not depend on the order in which globals of different files are set
// up.
PublishedSlot& published_slot() {
  static PublishedSlot slot;
  return slot;
}
// Separate from the published slot: this one owns its manager and, once filled by a
// GlobalSessionProvider, keeps it until the process ends.
ManagerSlot& global_provider_slot() {
  static ManagerSlot slot;
  return slot;
}
// For the getters that return a bare pointer and have no error to return: a missing manager
// becomes a std::logic_error. The other calls of GlobalSessionProvider answer with an error, null,
// an empty list or 0 instead.
std::shared_ptr<SessionManager> require_global() {
  auto m = GlobalSessionProvider::get_manager();
  if (!m) throw std::logic_error(std::string(kNoGlobal));
  return m;
}
}  // namespace

GlobalSessionProvider::GlobalSessionProvider(std::shared_ptr<txn::TransactionManager> transactions,
                                             std::shared_ptr<storage::StorageManager> storage,
                                             std::shared_ptr<catalog::SharedCatalogManager> catalogs) {
  // Only the first provider in the process creates the manager. Later ones share it, and the
  // transactions, storage and catalogs passed to them are not used. The exclusive lock covers both
  // test and creation, so two threads cannot each create one.
  auto& slot = global_provider_slot();
  std::unique_lock l(slot.mu);
  if (!slot.manager) slot.manager = std::make_shared<SessionManager>(std::move(transactions), std::move(storage), std::move(catalogs));
}
std::shared_ptr<SessionManager> GlobalSessionProvider::get_manager() { return global_provider_slot().get(); }
std::expected<std::string, std::string> GlobalSessionProvider::create_session(std::string user, std::vector<std::string> roles) {
  auto m = get_manager();
  if (!m) return std::unexpected(std::string(kNoGlobal));
  return m->create_session(std::move(user), std::move(roles));
}
std::shared_ptr<UserSession> GlobalSessionProvider::get_session(std::string_view id) const {
  auto m = get_manager();
  return m ? m->find(id) : nullptr;
}
std::expected<void, std::string> GlobalSessionProvider::remove_session(std::string_view id) {
  auto m = get_manager();
  if (!m) return std::unexpected(std::string(kNoGlobal));
  return m->remove_session(id);
}
std::vector<std::string> GlobalSessionProvider::list_sessions() const {
  auto m = get_manager();
  return m ? m->active_session_ids() : std::vector<std::string>{};
}
size_t GlobalSessionProvider::cleanup_expired() {
  auto m = get_manager();
  return m ? m->cleanup_expired_sessions().value_or(0) : 0;
}
std::expected<void, std::string> GlobalSessionProvider::shutdown() {
  auto m = get_manager();
  if (!m) return std::unexpected(std::string(kNoGlobal));
  return m->shutdown();
}
size_t GlobalSessionProvider::session_count() const {
  auto m = get_manager();
  return m ? m->session_count() : 0;
}
size_t GlobalSessionProvider::invalidate_sessions_for_graph(std::string_view p) {
  auto m = get_manager();
  return m ? m->invalidate_sessions_for_graph(p) : 0;
}
std::shared_ptr<storage::StorageManager> GlobalSessionProvider::get_storage_manager() const { return require_global()->storage_manager(); }
std::shared_ptr<catalog::SharedCatalogManager> GlobalSessionProvider::get_catalog_manager() const {
  return require_global()->catalog_manager();
}
std::shared_ptr<txn::TransactionManager> GlobalSessionProvider::get_transaction_manager() const {
  return require_global()->transaction_manager();
}

// Returns the manager last published, or null when none was or when its last owner has let go of
// it. Callers should hold the result no longer than they need, since it keeps the manager alive.
std::shared_ptr<SessionManager> get_session_manager() {
  auto& slot = published_slot();
  std::shared_lock l(slot.mu);
  return slot.manager.lock();
}
// Replaces whatever was published before, so with several databases open in one process the last
// one set is the one found. The slot takes no ownership: the caller must keep the manager alive
// elsewhere. Passing null empties the slot.
std::expected<void, std::string> set_session_manager(std::shared_ptr<SessionManager> manager) {
  auto& slot = published_slot();
  std::unique_lock l(slot.mu);
  slot.manager = std::move(manager);
  return {};
}
// Publishes the manager behind a provider, working out from the provider's dynamic type where that
// manager is. For a provider of another type, or a null one, nothing is published and the call
// still succeeds.
std::expected<void, std::string> register_global_session_manager(const std::shared_ptr<SessionProvider>& provider) {
  std::shared_ptr<SessionManager> manager;
  if (const auto* inst = dynamic_cast<const InstanceSessionProvider*>(provider.get())) {
    manager = inst->manager();
  } else if (dynamic_cast<const GlobalSessionProvider*>(provider.get())) {
    manager = GlobalSessionProvider::get_manager();
    // A GlobalSessionProvider creates the shared manager in its constructor, so an empty slot here
    // is a broken precondition and is thrown rather than returned.
    if (!manager) throw std::logic_error(std::string(kNoGlobal));
  } else {
    return {};
  }
  if (auto r = set_session_manager(std::move(manager)); !r) return std::unexpected("Failed to set global session manager: " + r.error());
  return {};
}

// ---- Transaction statements ------------------------------------------------------------------

executor::QueryResult status_result(std::string message, uint64_t rows_affected, std::vector<std::string> warnings,
                                    std::chrono::steady_clock::time_point start) {
  executor::QueryResult r;
  executor::Row row;
  // The message is copied for the access by name and only then moved for the access by position.
  // The two must stay in this order, or the named value would be built from a moved-from string.
  row.values.emplace("status", Value::string(message));
  row.positional_values.push_back(Value::string(std::move(message)));
  r.rows.push_back(std::move(row));
  r.variables = {"status"};
  r.rows_affected = rows_affected;
  r.warnings = std::move(warnings);
  // Whole milliseconds, rounded down: a statement that took 0.9 ms reports 0. `start` must come
  // from the steady clock, which does not jump when the system time is set.
  r.execution_time_ms = static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
  return r;
}

namespace {
// The system procedures as the executor calls them.
class ProcedurePort final : public catalog::SystemProcedurePort {
 public:
  explicit ProcedurePort(std::shared_ptr<catalog::SystemProcedures> procedures) : procedures_(std::move(procedures)) {}
  bool is_system_procedure(std::string_view name) const override { return ast::is_system_procedure(name); }
  std::expected<executor::QueryResult, ExecutionError> execute_procedure(std::string_view name, std::vector<Value> arguments,
                                                                         std::optional<std::string> session_id) override {
    return procedures_->execute_procedure(name, std::move(arguments), std::move(session_id));
  }

 private:
  std::shared_ptr<catalog::SystemProcedures> procedures_;
};

// CREATE, DROP, ALTER, OPTIMIZE INDEX and REINDEX as the executor calls them.
class IndexPort final : public catalog::IndexStatementPort {
 public:
  std::expected<executor::QueryResult, ExecutionError> execute_index_statement(const ast::IndexStatement& statement,
                                                                              std::shared_ptr<storage::StorageManager> storage,
                                                                              catalog::CatalogManager& catalogs,
                                                                              std::shared_ptr<txn::UserSession> session,
                                                                              executor::ExecutionContext& context) override {
    // Keeps no state of its own: the statement, storage, catalogs, session and context come with
    // each call and go straight on to the coordinator.
    return exec::IndexStatementCoordinator::execute_index_statement(statement, std::move(storage), catalogs, std::move(session), context);
  }
};

// Indexed by the numeric value of ast::IsolationLevel, so the order must follow that enum, and a
// level added there needs its name here before it can be printed.
constexpr std::string_view kIsolationNames[] = {"READ UNCOMMITTED", "READ COMMITTED", "REPEATABLE READ", "SERIALIZABLE"};

// Passes when no level is given or when it is READ COMMITTED; another level becomes an error that
// names it. Callers run this before changing any state, so a refused statement leaves the session
// as it was.
std::expected<void, ExecutionError> refuse_isolation(const std::optional<ast::IsolationLevel>& level) {
  if (!level || *level == ast::IsolationLevel::ReadCommitted) return {};
  return std::unexpected(ExecutionError::unsupported_operator("Isolation level " + std::string(kIsolationNames[static_cast<size_t>(*level)]) +
                                                              " not yet supported. Only READ COMMITTED is currently implemented."));
}
}

// Runs SET TRANSACTION, START, COMMIT and ROLLBACK by keeping three parties in step: the session's
// flags and writes, the storage that makes the writes durable, and the transaction manager that
// tracks the id. The transaction manager may be absent; the session and storage steps then run
// alone.
executor::Outcome TransactionStatements::execute_transaction_statement(const ast::TransactionStatement& statement,
                                                                       executor::ExecutionContext& context, executor::QueryExecutor& exec) {
  const auto start = std::chrono::steady_clock::now();
  // Handled before the session lookup, so it works without one. The answer repeats what was asked:
  // READ COMMITTED with read-only access gives "Transaction characteristics set: ISOLATION LEVEL
  // READ COMMITTED READ ONLY".
  if (const auto* c = statement.get_if<ast::SetTransactionCharacteristicsStatement>()) {
    std::string message = "Transaction characteristics set:";
    const auto& ch = c->characteristics;
    if (ch.isolation_level) message += " ISOLATION LEVEL " + std::string(kIsolationNames[static_cast<size_t>(*ch.isolation_level)]);
    if (ch.access_mode) message += *ch.access_mode == ast::AccessMode::ReadOnly ? " READ ONLY" : " READ WRITE";
    if (auto refused = refuse_isolation(ch.isolation_level); !refused) return std::unexpected(refused.error());
    return status_result(std::move(message), 0, {}, start);
  }
  auto session = sessions_->find(context.session_id);
  if (!session) return std::unexpected(ExecutionError::runtime("No transaction state available"));
  if (const auto* s = statement.get_if<ast::StartTransactionStatement>()) {
    // The transaction is what its characteristics say, or it does not start: READ COMMITTED is
    // the one level the engine gives.
    const std::optional<ast::TransactionCharacteristics>& ch = s->characteristics;
    if (ch)
      if (auto refused = refuse_isolation(ch->isolation_level); !refused) return std::unexpected(refused.error());
    // Without characteristics, or without an access mode in them, the transaction is read-write.
    const bool read_only = ch && ch->access_mode == ast::AccessMode::ReadOnly;
    // The session begins first, because it is what refuses a second START; the transaction manager
    // then hands out no id for a transaction that cannot run. If the manager fails afterwards, the
    // session is rolled back so that it is not left in a transaction without an id.
    if (auto r = session->begin(read_only); !r) return std::unexpected(r.error());
    // The text reported when there is no transaction manager; otherwise the real id replaces it.
    std::string id = "TransactionId(0)";
    if (const auto& tm = exec.services().transaction_manager) {
      auto t = tm->start_transaction_with_session(std::nullopt, read_only ? std::optional(txn::AccessMode::ReadOnly) : std::nullopt,
                                                  session->id());
      if (!t) {
        (void)session->rollback();
        return std::unexpected(t.error());
      }
      session->set_transaction_id(*t);
      id = t->debug();
    }
    auto r = status_result("Transaction started successfully", 0, {}, start);
    // Adds a second column to the single status row, so its name must also go into the result's
    // variables.
    r.rows[0].add_value("transaction_id", Value::string(id));
    r.variables.push_back("transaction_id");
    return r;
  }
  const auto tm = exec.services().transaction_manager;
  if (statement.get_if<ast::CommitStatement>()) {
    // Read now, because commit() and rollback() both clear the id in the session while the
    // transaction manager has yet to be called with it.
    const auto id = session->transaction_id();
    if (!session->in_transaction()) return std::unexpected(ExecutionError::runtime("No active transaction to commit"));
    // Every change the transaction made is stored here, in one durable write, and only then seen
    // by other sessions, each graph's changes all at once.
    if (auto writes = session->transaction_writes())
      if (auto stored = storage_->commit_transaction(*writes); !stored) {
        (void)session->rollback();
        // Uses the id saved above. After a failed store the transaction is over on both sides, so
        // the client has to start a new one instead of retrying COMMIT.
        if (tm && id) (void)tm->rollback_transaction(*id);
        return std::unexpected(ExecutionError::storage("Transaction rolled back: its changes could not be stored: " + stored.error().display()));
      }
    // The session lets go of its writes only after storage has them. In the reverse order, a
    // failed store would leave no transaction to roll back.
    if (auto r = session->commit(); !r) return std::unexpected(r.error());
    if (tm && id) (void)tm->commit_transaction(*id);
    return status_result("Transaction committed successfully", 0, {}, start);
  }
  // What is neither a SET, a START nor a COMMIT is taken as a rollback. As above, the id must be
  // read before the session clears it.
  const auto id = session->transaction_id();
  // Nothing of the transaction was stored or published: dropping its versions of the graphs undoes
  // it.
  if (auto r = session->rollback(); !r) return std::unexpected(r.error());
  if (tm && id) (void)tm->rollback_transaction(*id);
  return status_result("Transaction rolled back successfully", 0, {}, start);
}

// ---- QueryCoordinator ------------------------------------------------------------------------

std::expected<std::shared_ptr<QueryCoordinator>, std::string> QueryCoordinator::from_path(const std::filesystem::path& path) {
  auto storage = storage::StorageManager::create(path, storage::StorageMethod::DiskAndMemory, storage::persistent::StorageType::Disk);
  if (!storage) return std::unexpected("Failed to initialize storage: " + storage.error());
  auto txns = txn::TransactionManager::create(path);
  if (!txns) return std::unexpected("Failed to initialize transaction manager: " + txns.error().display());
  std::shared_ptr<QueryCoordinator> c(new QueryCoordinator());
  c->parsed_ = std::make_shared<ParsedStatements>();
  c->storage_ = *storage;
  auto catalogs = std::make_shared<catalog::SharedCatalogManager>(catalog::CatalogManager(c->storage_));
  c->sessions_ = std::make_shared<SessionManager>(*txns, c->storage_, catalogs);
  c->provider_ = std::make_shared<InstanceSessionProvider>(c->sessions_);
  // From here on the manager can be found process-wide. If a later step fails, destroying `c`
  // shuts the provider down, and the weak slot does not keep the manager alive.
  if (auto r = register_global_session_manager(c->provider_); !r) return std::unexpected(r.error());
  c->data_ = std::make_shared<DataStatements>();
  auto caches = cache::CacheManager::make(cache::CacheConfig::defaults());
  if (!caches) return std::unexpected("Failed to initialize cache manager: " + caches.error());
  executor::ExecutorServices s;
  s.storage = c->storage_;
  s.catalog_manager = catalogs;
  s.cache_manager = std::shared_ptr<cache::CacheManager>(std::move(*caches));
  // A plain pointer on purpose: capturing `c` would make the coordinator own itself through
  // executor, procedures and callback, and it would never be destroyed. The executor holding the
  // callback belongs to the coordinator. executor_ is still empty here, so the callback must not
  // run until it has been set below.
  QueryCoordinator* self = c.get();
  s.system_procedures = std::make_shared<ProcedurePort>(std::make_shared<catalog::SystemProcedures>(
      s.catalog_manager, c->storage_, std::make_shared<cache::ProcedureCachePort>(s.cache_manager), c->sessions_,
      [self] { return self->executor_->function_registry().names(); }));
  (*txns)->set_session_manager(c->sessions_);
  s.transaction_manager = *txns;
  s.session_provider = c->sessions_;
  s.data_statements = c->data_;
  // Shares the storage and the session manager with the rest, so COMMIT finds the same sessions
  // that process_query resolves and writes to the same store.
  s.transactions = std::make_shared<TransactionStatements>(c->sessions_, c->storage_);
  s.graph_changes = std::make_shared<GraphChanges>(c->storage_);
  s.index_statements = std::make_shared<IndexPort>();
  c->executor_ = std::make_unique<executor::QueryExecutor>(std::move(s));
  // The executor needs the data statements among its services and they need the executor, so data_
  // is created first, passed in, and given the executor once that exists.
  c->data_->attach(c->executor_.get());
  return c;
}

QueryCoordinator::~QueryCoordinator() {
  // The process-wide manager outlives any one database: only the database's own provider is shut down.
  if (dynamic_cast<InstanceSessionProvider*>(provider_.get()))
    if (auto r = provider_->shutdown(); !r)
      base::log::warn(kTarget, "Failed to shutdown session provider during coordinator drop: {}", r.error());
  // The transaction manager and the sessions refer to each other; the database's end parts them.
  if (sessions_ && sessions_->transaction_manager()) sessions_->transaction_manager()->set_session_manager(nullptr);
}

std::expected<std::string, std::string> QueryCoordinator::create_session(std::string user, std::vector<std::string> roles) {
  return provider_->create_session(std::move(user), std::move(roles));
}
std::expected<void, std::string> QueryCoordinator::close_session(std::string_view id) { return provider_->remove_session(id); }

// Checks a user's password against the security catalog and opens a session with the roles found
// there. A lock or query failure has its own message; a wrong password, an unexpected answer or a
// malformed field ends as invalid credentials.
std::expected<std::string, std::string> QueryCoordinator::authenticate_and_create_session(std::string_view user, std::string_view password) {
  std::vector<std::string> roles;
  // Stays false unless the answer holds a boolean "authenticated" that is true. A missing field,
  // one of another type such as the string "true", or another kind of response leaves the login
  // refused.
  bool accepted = false;
  {
    // This block bounds the catalog read lock, which is released before the session is created.
    auto catalogs = provider_->get_catalog_manager();
    auto guard = catalogs->read();
    if (!guard) return std::unexpected("Failed to acquire catalog lock");
    nlohmann::json params{{"username", user}, {"password", password}};
    auto r = (*guard)->query_read_only("security", catalog::QueryType::Authenticate, std::move(params));
    if (!r) return std::unexpected("Authentication query failed: " + r.error().text());
    if (const auto* q = std::get_if<catalog::QueryResponse>(&*r)) {
      const auto& v = q->results;
      accepted = v.is_object() && v.contains("authenticated") && v["authenticated"].is_boolean() && v["authenticated"].get<bool>();
      if (accepted) {
        // An array is taken as it is, skipping entries that are not strings, so an empty array
        // gives a session without roles. Only when the array is missing does the user get the
        // single role "user".
        if (v.contains("roles") && v["roles"].is_array()) {
          for (const auto& role : v["roles"])
            if (role.is_string()) roles.push_back(role.get<std::string>());
        } else {
          roles = {"user"};
        }
      }
    }
  }
  if (!accepted) return std::unexpected("Authentication failed: Invalid credentials");
  return provider_->create_session(std::string(user), std::move(roles));
}

std::expected<void, std::string> QueryCoordinator::set_user_password(std::string_view user, std::string_view password) {
  auto catalogs = provider_->get_catalog_manager();
  auto guard = catalogs->write();
  if (!guard) return std::unexpected("Failed to acquire catalog write lock");
  // The update also sets "enabled", so changing the password of a disabled user enables that user
  // again.
  catalog::UpdateOp op{catalog::EntityType::User, std::string(user), nlohmann::json{{"password", password}, {"enabled", true}}};
  if (auto r = (*guard)->execute("security", std::move(op)); !r) return std::unexpected("Failed to update user password: " + r.error().text());
  // Done under the same write lock as the update, so no other catalog writer comes between the
  // two. If saving fails, the caller gets an error although the update has already been executed.
  if (auto r = (*guard)->persist_catalog("security"); !r) return std::unexpected("Failed to persist security catalog: " + r.error().text());
  return {};
}

// Parses and plans a query without executing it, so the figures are the planner's estimates. Only
// the planning time is measured.
std::expected<QueryPlan, std::string> QueryCoordinator::explain_query(std::string_view text) const {
  auto doc = parser::parse_query(text);
  if (!doc) return std::unexpected("Parse error: " + doc.error().debug());
  if (!doc->statement.get_if<ast::Query>() && !doc->statement.get_if<ast::SelectStatement>())
    return std::unexpected("EXPLAIN is only supported for MATCH and SELECT queries");
  plan::QueryPlanner planner;
  auto trace = planner.plan_query_with_trace(*doc);
  if (!trace) {
    const auto& e = trace.error();
    // Dumping the message as JSON puts it in quotes and escapes quotes inside it, so an invalid
    // query with the message no graph reads: Planning error: InvalidQuery("no graph").
    return std::unexpected(fmt::format("Planning error: {}({})", e.kind == plan::PlanningError::Kind::InvalidQuery ? "InvalidQuery" : "UnsupportedFeature",
                                       nlohmann::json(e.message).dump()));
  }
  QueryPlan out;
  out.planning_time_ms = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(trace->total_duration).count());
  // Cost and rows are copied before the trace is moved into shared ownership below; read
  // afterwards, they would come from a moved-from object.
  out.estimated_cost = trace->physical_plan.estimated_cost;
  out.estimated_rows = trace->physical_plan.estimated_rows;
  out.trace = std::make_shared<const plan::PlanTrace>(std::move(*trace));
  return out;
}

// Works on the trace kept by explain_query; a plan without one gives an empty string.
std::string QueryPlan::format_tree() const { return trace ? plan::PlanTrace::format_physical_plan(trace->physical_plan.root, 0) : std::string(); }
// Cost is printed with two decimals, for example "Planning time: 3ms | Estimated cost: 12.50 |
// Estimated rows: 40".
std::string QueryPlan::summary() const {
  return fmt::format("Planning time: {}ms | Estimated cost: {:.2f} | Estimated rows: {}", planning_time_ms, estimated_cost, estimated_rows);
}

// Classifies a statement by its syntax alone: the first value is true just for queries and SELECT,
// the second is a numeric code of the statement's kind.
std::expected<QueryAnalysis, std::string> QueryCoordinator::analyze_query(std::string_view text) const {
  auto doc = parser::parse_query(text);
  if (!doc) return std::unexpected("Parse error: " + doc.error().debug());
  const auto& st = doc->statement;
  // Families in the statement's own order; a family with sub-kinds takes one code per sub-kind.
  QueryAnalysis a;
  // A family's code is its base plus the index of its alternative: a catalog statement at index 2
  // gives 3 + 2 = 5. The bases leave room for 17 catalog, 8 data, 3 session, 4 transaction and 5
  // index alternatives; one more in a family would collide with the next. Reordering the
  // alternatives changes the codes.
  if (st.get_if<ast::Query>()) a = {true, 0};
  else if (st.get_if<ast::SelectStatement>()) a = {true, 1};
  else if (st.get_if<ast::CallStatement>()) a = {false, 2};
  else if (const auto* c = st.get_if<ast::CatalogStatement>()) a = {false, 3 + static_cast<uint32_t>(c->index())};
  else if (const auto* d = st.get_if<ast::DataStatement>()) a = {false, 20 + static_cast<uint32_t>(d->index())};
  else if (const auto* x = st.get_if<ast::SessionStatement>()) a = {false, 28 + static_cast<uint32_t>(x->index())};
  else if (const auto* t = st.get_if<ast::TransactionStatement>()) a = {false, 31 + static_cast<uint32_t>(t->index())};
  else if (const auto* i = st.get_if<ast::IndexStatement>()) a = {false, 35 + static_cast<uint32_t>(i->index())};
  else if (st.get_if<ast::DeclareStatement>()) a = {false, 40};
  else if (st.get_if<ast::LetStatement>()) a = {false, 41};
  else if (st.get_if<ast::NextStatement>()) a = {false, 42};
  else if (st.get_if<ast::AtLocationStatement>()) a = {false, 43};
  else a = {false, 44};
  return a;
}

// Parses and validates without planning or running. The prefix of the message tells whether
// parsing or validation failed.
std::expected<void, std::string> QueryCoordinator::validate_query(std::string_view text) const {
  auto doc = parser::parse_query(text);
  if (!doc) return std::unexpected("Parse error: " + doc.error().debug());
  auto v = ast::validator::validate_query(*doc, false);
  if (!v) {
    return std::unexpected("Validation error: " + ast::validator::debug_string(v.error()));
  }
  return {};
}

// Remembers parsed documents by their exact text, so a repeated query skips the parser. The first
// time a text comes, only its hash is noted; the second time it is parsed again and kept; from the
// third on the kept document is returned, until the store is emptied. A difference in spacing or
// letter case makes it another text.
struct QueryCoordinator::ParsedStatements {
  // Texts that differ by their literals would grow it for ever: it starts over when full.
  static constexpr size_t kMax = 512;
  // A text is kept the second time it comes: an import's batches, whose literals make every text
  // new, are then neither copied nor held. Only the hashes of texts met once are noted.
  std::unordered_set<size_t> met_once;
  // Guards both met_once and by_text. It is held for lookups and insertions only, not while
  // parsing, so a long text does not stop other threads.
  std::mutex mutex;
  struct TextHash {
    using is_transparent = void;
    // Together with the transparent equality this lets by_text be searched with a string_view, so
    // a hit allocates no string. It must hash the same characters to the same value as the stored
    // std::string key, which it does by converting both to a view.
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  // Kept documents are never changed, so callers copy them outside the lock.
  std::unordered_map<std::string, std::shared_ptr<const ast::Document>, TextHash, std::equal_to<>> by_text;

  // The document of `text`; the kept one is shared, never copied.
  std::expected<std::shared_ptr<const ast::Document>, parser::ParserError> parse(std::string_view text) {
    const size_t hash = TextHash{}(text);
    bool keep = false;
    {
      std::lock_guard lock(mutex);
      if (auto it = by_text.find(text); it != by_text.end()) return it->second;
      // Limits the noted hashes to 8 * 512 = 4096. After clearing, a text met once before counts
      // as new and needs two more visits to be kept.
      if (met_once.size() >= 8 * kMax) met_once.clear();
      // insert reports false when the hash was already there, which makes this at least the second
      // visit. Two texts sharing a hash can only cause one to be kept a visit early; by_text
      // compares full texts, so neither gets the other's document.
      keep = !met_once.insert(hash).second;
    }
    auto doc = parser::parse_query(text);
    // A text that does not parse is never kept, so it is parsed anew and gives its error each
    // time.
    if (!doc) return std::unexpected(std::move(doc.error()));
    auto shared = std::make_shared<const ast::Document>(std::move(*doc));
    if (!keep) return shared;
    // Two threads may have parsed the same text at once; the later one replaces the entry.
    // Documents already handed out live on through their shared pointers, also when the map is
    // cleared here.
    std::lock_guard lock(mutex);
    if (by_text.size() >= kMax) by_text.clear();
    by_text.insert_or_assign(std::string(text), shared);
    return shared;
  }
};

// Runs one text for a session: parse or reuse the document, execute, then carry session changes
// named by the result into the UserSession. Parse and execution failures come back as text with
// their own prefix.
std::expected<executor::QueryResult, std::string> QueryCoordinator::process_query(std::string_view text, std::string_view session_id,
                                                                                   std::unordered_map<std::string, Value> parameters) {
  auto doc = parsed_->parse(text);
  if (!doc) return std::unexpected("Parse error: " + doc.error().debug());
  auto session = provider_->get_session(session_id);
  // The pointer to the statement shares ownership of the whole document, so the statement stays
  // valid while the request uses it, even if the store of parsed documents is emptied meanwhile.
  auto request = executor::ExecutionRequest(std::shared_ptr<const ast::Statement>(*doc, &(*doc)->statement)).with_query_text(std::string(text)).with_plan_reuse().with_parameters(std::move(parameters));
  // An unknown session id is no error at this point: the request then runs without a session. It
  // becomes one below if the statement wants to change the session.
  if (session) request = std::move(request).with_session(session);
  auto result = executor_->execute_query(std::move(request));
  if (!result) return std::unexpected("Execution error: " + result.error().debug());
  if (const auto& sr = result->session_result) {
    using K = executor::SessionResult::Kind;
    // The statement's answer says the zone is set: it is, where the session's readers see it.
    if (sr->kind == K::SetTimeZone) {
      // Looked up again, because the session may have been removed while the statement ran.
      auto s = provider_->get_session(session_id);
      if (!s) return std::unexpected("Session not found: " + std::string(session_id));
      base::log::debug(kTarget, "Session {} time zone set to: {}", session_id, sr->timezone);
      s->set_current_timezone(sr->timezone);
    }
    if (sr->kind == K::SetGraph || sr->kind == K::SetSchema) {
      auto s = provider_->get_session(session_id);
      if (!s) return std::unexpected("Session not found: " + std::string(session_id));
      if (sr->kind == K::SetGraph) {
        const auto& g = *sr->graph_expression;
        // SESSION SET GRAPH needs a path that can be kept as text, so a union is refused, and so
        // is an expression that holds no catalog path.
        if (g.get_if<ast::GraphExpression::Union>()) return std::unexpected("UNION expressions cannot be used in SESSION SET GRAPH");
        const auto* ref = g.get_if<ast::CatalogPath>();
        if (!ref) return std::unexpected("CURRENT_GRAPH cannot be used in SESSION SET GRAPH");
        std::string path;
        // A single name is relative to the current schema: with schema "/sales", the name orders
        // becomes "/sales/orders". The schema's leading slash is removed and put back, so "sales"
        // gives the same path.
        if (ref->segments.size() == 1) {
          auto schema = s->current_schema();
          if (!schema)
            return std::unexpected(
                "Cannot use relative graph path without current schema set. Use SESSION SET SCHEMA or provide full path "
                "/schema_name/graph_name");
          std::string_view sv = *schema;
          if (sv.starts_with('/')) sv.remove_prefix(1);
          path = "/" + std::string(sv) + "/" + ref->segments[0];
        } else if (ref->segments.size() == 2) {
          // Two names are already schema and graph, so the current schema is not consulted: sales
          // and orders give "/sales/orders". No names or more than two are refused.
          path = "/" + ref->segments[0] + "/" + ref->segments[1];
        } else {
          return std::unexpected("Invalid graph path format");
        }
        base::log::debug(kTarget, "Session {} graph set to: {}", session_id, path);
        s->set_current_graph(std::move(path));
      } else {
        std::string path;
        // Each segment gets a slash in front, so a single segment sales gives "/sales", the form
        // the relative graph path above builds on. A reference without segments stands for the
        // root "/".
        for (const auto& seg : sr->schema_reference->segments) path += "/" + seg;
        if (path.empty()) path = "/";
        base::log::debug(kTarget, "Session {} schema set to: {}", session_id, path);
        s->set_current_schema(std::move(path));
      }
    }
  }
  return std::move(*result);
}

}  // namespace zazazizid::session
