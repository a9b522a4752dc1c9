/*
 * Wraps SQLite's C interface in owning objects that return failures as values: a connection hands
 * out statements and transactions, and the typed readers check a column's index and stored type
 * before converting it. A cached statement moves between the connection's idle map and the
 * Statement using it, through a cache they share by reference count. Closing the connection marks
 * that cache closed, after which a returning statement is finalized instead of stored. A
 * transaction keeps a pointer to its connection, which must stay open and in place until the
 * transaction ends.
 */
#include "core/db/sqlite.hpp"

#include "base/fs.hpp"

#include <fmt/core.h>
#include <sqlite3.h>

#include <cctype>
#include <limits>
#include <mutex>
#include <unordered_map>

namespace kivo::db {

namespace detail {
// Compiled statements kept on one connection, keyed by their SQL text. Only statements not in use
// sit here; a statement in use is owned by its Statement and comes back when that is dropped.
struct StatementCache {
  // The map owns the handles in it. One handed to a Statement must be erased first, or it would be
  // finalized twice.
  std::unordered_map<std::string, sqlite3_stmt*> idle;
  // Set by Connection::close. Statements that outlive the connection still reach this flag and
  // learn from it that they may not come back.
  bool closed = false;

  ~StatementCache() { finalize_all(); }
  // Clearing the map makes a repeated call harmless: close() calls this, and the destructor does
  // so again.
  void finalize_all() {
    for (auto& [k, s] : idle) sqlite3_finalize(s);
    idle.clear();
  }
};
}  // namespace detail

std::string_view column_type_name(ColumnType t) {
  switch (t) {
    case ColumnType::Integer: return "Integer";
    case ColumnType::Real: return "Real";
    case ColumnType::Text: return "Text";
    case ColumnType::Blob: return "Blob";
    case ColumnType::Null: return "Null";
  }
  return "Null";
}

// ---------------------------------------------------------------------------------------------
// Statement

Statement::Statement(Statement&& o) noexcept : stmt_(o.stmt_), db_(o.db_), cache_(std::move(o.cache_)) {
  // The source must give up its handle, or both destructors would release the same statement.
  o.stmt_ = nullptr;
  o.db_ = nullptr;
}

Statement& Statement::operator=(Statement&& o) noexcept {
  if (this != &o) {
    // The statement held so far is released before its handle is overwritten. The self check above
    // keeps a self-move from releasing the handle it should keep.
    release();
    stmt_ = o.stmt_;
    db_ = o.db_;
    cache_ = std::move(o.cache_);
    o.stmt_ = nullptr;
    o.db_ = nullptr;
  }
  return *this;
}

Statement::~Statement() { release(); }

void Statement::release() {
  if (!stmt_) return;
  if (cache_ && !cache_->closed) {
    // The reset ends a query still running. It leaves the bound values in place, so they are
    // cleared separately and the next user of the cached statement starts with none.
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    auto [it, inserted] = cache_->idle.emplace(sqlite3_sql(stmt_), stmt_);
    // Two statements with the same text can be in use at once, because prepare_cached compiles
    // another when none is idle. The first to return takes the place in the map and the second is
    // finalized here.
    if (!inserted) sqlite3_finalize(stmt_);
  } else {
    sqlite3_finalize(stmt_);
  }
  stmt_ = nullptr;
  cache_.reset();
}

// Must be called before anything else uses the connection, since a later call can replace the code
// and the message. `rc` is the fallback when there is no connection or it reports code 0.
SqlError Statement::last_error(int rc) const {
  // The connection's message belongs to the most recent failing call; fall back to the code's
  // generic text when the connection reports none.
  const char* msg = db_ ? sqlite3_errmsg(db_) : nullptr;
  int code = db_ ? sqlite3_extended_errcode(db_) : rc;
  if (!msg || !*msg) msg = sqlite3_errstr(rc);
  return SqlError{code ? code : rc, msg};
}

// Parameters are numbered from 1, while the column readers count from 0. SQLite refuses an index
// out of range, and also any bind on a statement that was stepped and not yet reset.
SqlResult<void> Statement::bind(int index, Null) {
  int rc = sqlite3_bind_null(stmt_, index);
  if (rc != SQLITE_OK) return std::unexpected(last_error(rc));
  return {};
}
SqlResult<void> Statement::bind(int index, int64_t v) {
  int rc = sqlite3_bind_int64(stmt_, index, v);
  if (rc != SQLITE_OK) return std::unexpected(last_error(rc));
  return {};
}
SqlResult<void> Statement::bind(int index, double v) {
  int rc = sqlite3_bind_double(stmt_, index, v);
  if (rc != SQLITE_OK) return std::unexpected(last_error(rc));
  return {};
}
SqlResult<void> Statement::bind(int index, std::string_view v) {
  // SQLite binds NULL for a null pointer, so an empty view without data is given the address of a
  // literal and stays an empty text. SQLITE_TRANSIENT makes SQLite copy the bytes, so the caller's
  // buffer may go away after the call.
  int rc = sqlite3_bind_text64(stmt_, index, v.data() ? v.data() : "", v.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  if (rc != SQLITE_OK) return std::unexpected(last_error(rc));
  return {};
}
SqlResult<void> Statement::bind(int index, Blob v) {
  // As for text, the literal keeps an empty blob from turning into NULL, and the bytes are copied.
  int rc = sqlite3_bind_blob64(stmt_, index, v.bytes.data() ? v.bytes.data() : "", v.bytes.size(), SQLITE_TRANSIENT);
  if (rc != SQLITE_OK) return std::unexpected(last_error(rc));
  return {};
}

SqlResult<void> Statement::clear_bindings() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
  return {};
}

int Statement::parameter_count() const { return sqlite3_bind_parameter_count(stmt_); }

// True means a row is ready to be read, false that the statement has finished.
SqlResult<bool> Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // The error is captured before the reset, while the connection still describes the failed step.
  auto e = last_error(rc);
  sqlite3_reset(stmt_);
  return std::unexpected(std::move(e));
}

SqlResult<void> Statement::run() {
  // Rows are stepped over and dropped, so a statement that returns some, such as an INSERT with
  // RETURNING, still runs to its end.
  for (;;) {
    auto r = step();
    if (!r) return std::unexpected(r.error());
    if (!*r) break;
  }
  // Without the reset, the next bind on this statement would be refused.
  sqlite3_reset(stmt_);
  return {};
}

void Statement::reset() { sqlite3_reset(stmt_); }

int Statement::column_count() const { return sqlite3_column_count(stmt_); }

ColumnType Statement::column_type(int i) const {
  // This is the type of the value in the current row, not the declared type of the column, so it
  // can change from row to row. Ask for it before reading the value in another form, because a
  // conversion makes the answer undefined.
  switch (sqlite3_column_type(stmt_, i)) {
    case SQLITE_INTEGER: return ColumnType::Integer;
    case SQLITE_FLOAT: return ColumnType::Real;
    case SQLITE_TEXT: return ColumnType::Text;
    case SQLITE_BLOB: return ColumnType::Blob;
    default: return ColumnType::Null;
  }
}

std::string Statement::column_name(int i) const {
  const char* n = sqlite3_column_name(stmt_, i);
  return n ? n : "";
}

std::string_view Statement::text_view(int i) const {
  // The text is fetched before its length, because fetching may convert the value and the length
  // must be that of the converted text. The view points into SQLite's memory and ends with the
  // next step, reset or finalize.
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, i));
  int n = sqlite3_column_bytes(stmt_, i);
  return p ? std::string_view(p, static_cast<size_t>(n)) : std::string_view();
}

SqlError Statement::conversion_error(int i, std::string_view message) const {
  return SqlError{0, fmt::format("Conversion error from type {} at index: {}, {}", column_type_name(column_type(i)), i, message)};
}

namespace detail {
namespace {

SqlError invalid_index(int i) { return SqlError{0, fmt::format("Invalid column index: {}", i)}; }

SqlError invalid_type(const Statement& s, int i, ColumnType t) {
  return SqlError{0, fmt::format("Invalid column type {} at index: {}, name: {}", column_type_name(t), i, s.column_name(i))};
}

// SQLite leaves the result for a column out of range undefined, so the readers check the index
// before asking for the type.
bool in_range(const Statement& s, int i) { return i >= 0 && i < s.column_count(); }

}  // namespace

// No conversion takes place: an INTEGER 5 is an error here, not the text "5". The result is a copy
// and outlives the row.
SqlResult<std::string> read_text(const Statement& s, int i) {
  if (!in_range(s, i)) return std::unexpected(invalid_index(i));
  auto t = s.column_type(i);
  if (t != ColumnType::Text) return std::unexpected(invalid_type(s, i, t));
  return std::string(s.text_view(i));
}

SqlResult<std::optional<std::string>> read_opt_text(const Statement& s, int i) {
  if (!in_range(s, i)) return std::unexpected(invalid_index(i));
  auto t = s.column_type(i);
  if (t == ColumnType::Null) return std::optional<std::string>{};
  if (t != ColumnType::Text) return std::unexpected(invalid_type(s, i, t));
  return std::optional<std::string>(std::string(s.text_view(i)));
}

SqlResult<std::string> read_blob(const Statement& s, int i) {
  if (!in_range(s, i)) return std::unexpected(invalid_index(i));
  auto t = s.column_type(i);
  if (t != ColumnType::Blob) return std::unexpected(invalid_type(s, i, t));
  // SQLite returns a null pointer for a blob of length zero, which becomes an empty string.
  const auto* p = static_cast<const char*>(sqlite3_column_blob(s.raw(), i));
  return std::string(p ? p : "", static_cast<size_t>(sqlite3_column_bytes(s.raw(), i)));
}

SqlResult<int64_t> read_i64(const Statement& s, int i) {
  if (!in_range(s, i)) return std::unexpected(invalid_index(i));
  auto t = s.column_type(i);
  if (t != ColumnType::Integer) return std::unexpected(invalid_type(s, i, t));
  return static_cast<int64_t>(sqlite3_column_int64(s.raw(), i));
}

SqlResult<std::optional<int64_t>> read_opt_i64(const Statement& s, int i) {
  // A bad index skips this test and reaches read_i64, which reports it. The other optional readers
  // built on a plain one work the same way.
  if (in_range(s, i) && s.column_type(i) == ColumnType::Null) return std::optional<int64_t>{};
  auto v = read_i64(s, i);
  if (!v) return std::unexpected(v.error());
  return std::optional<int64_t>(*v);
}

SqlResult<int32_t> read_i32(const Statement& s, int i) {
  auto v = read_i64(s, i);
  if (!v) return std::unexpected(v.error());
  // 2147483648 is one above the largest int32_t and gives an error here, where a bare cast would
  // turn it into a negative number.
  if (*v < std::numeric_limits<int32_t>::min() || *v > std::numeric_limits<int32_t>::max()) {
    return sql_fail(0, fmt::format("Integer {} out of range at index {}", *v, i));
  }
  return static_cast<int32_t>(*v);
}

SqlResult<std::optional<int32_t>> read_opt_i32(const Statement& s, int i) {
  if (in_range(s, i) && s.column_type(i) == ColumnType::Null) return std::optional<int32_t>{};
  auto v = read_i32(s, i);
  if (!v) return std::unexpected(v.error());
  return std::optional<int32_t>(*v);
}

SqlResult<double> read_f64(const Statement& s, int i) {
  if (!in_range(s, i)) return std::unexpected(invalid_index(i));
  auto t = s.column_type(i);
  if (t == ColumnType::Real) return sqlite3_column_double(s.raw(), i);
  // An INTEGER in a REAL column (e.g. a default written as 0) reads as its value.
  if (t == ColumnType::Integer) return static_cast<double>(sqlite3_column_int64(s.raw(), i));
  return std::unexpected(invalid_type(s, i, t));
}

SqlResult<std::optional<double>> read_opt_f64(const Statement& s, int i) {
  if (in_range(s, i) && s.column_type(i) == ColumnType::Null) return std::optional<double>{};
  auto v = read_f64(s, i);
  if (!v) return std::unexpected(v.error());
  return std::optional<double>(*v);
}

SqlResult<bool> read_bool(const Statement& s, int i) {
  auto v = read_i64(s, i);
  if (!v) return std::unexpected(v.error());
  // Any value but 0 counts as true, so 2 and -1 do too.
  return *v != 0;
}

SqlResult<std::optional<bool>> read_opt_bool(const Statement& s, int i) {
  if (in_range(s, i) && s.column_type(i) == ColumnType::Null) return std::optional<bool>{};
  auto v = read_bool(s, i);
  if (!v) return std::unexpected(v.error());
  return std::optional<bool>(*v);
}

}  // namespace detail

// ---------------------------------------------------------------------------------------------
// Transaction

Transaction::~Transaction() { rollback(); }

SqlResult<void> Transaction::commit() {
  // Once the transaction has ended, a further commit does nothing and reports success.
  if (!conn_) return {};
  // Releasing the savepoint only merges its changes into the surrounding transaction. They become
  // permanent when that one commits, and are lost if it rolls back.
  auto r = conn_->exec(nested_ ? "RELEASE kivo_nested" : "COMMIT");
  if (!r) return r;  // still open: the destructor rolls it back
  conn_ = nullptr;
  return {};
}

void Transaction::rollback() {
  if (!conn_) return;
  // ROLLBACK fails only when SQLite already ended the transaction itself.
  if (nested_) {
    // ROLLBACK TO undoes the changes but leaves the savepoint open, so a RELEASE has to follow it.
    if (conn_->in_transaction()) {
      (void)conn_->exec("ROLLBACK TO kivo_nested");
      (void)conn_->exec("RELEASE kivo_nested");
    }
  } else if (conn_->in_transaction()) {
    (void)conn_->exec("ROLLBACK");
  }
  conn_ = nullptr;
}

// ---------------------------------------------------------------------------------------------
// Connection

SqlResult<Connection> Connection::open(const std::filesystem::path& path, const OpenOptions& opts) {
  int flags = opts.read_only ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE;
  // Read-only wins over create: with both set, a missing file is an error.
  if (opts.create && !opts.read_only) flags |= SQLITE_OPEN_CREATE;
  if (opts.uri) flags |= SQLITE_OPEN_URI;
  // Without the mutex, callers must keep two threads from using the connection at the same time.
  // With it, SQLite serialises their calls.
  flags |= opts.no_mutex ? SQLITE_OPEN_NOMUTEX : SQLITE_OPEN_FULLMUTEX;
  // A new database is the user's alone; SQLite gives its -wal and -shm files the same modes.
  if (opts.create && !opts.read_only && !path.empty() && path != ":memory:" && !(opts.uri && path.string().starts_with("file:")))
    (void)base::create_private_file(path);
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    // A failed open can still yield a handle, which holds the message and must be closed. The
    // message is copied before the close frees it, and closing a null handle does nothing.
    SqlError e{rc, db ? sqlite3_errmsg(db) : sqlite3_errstr(rc)};
    if (db) e.code = sqlite3_extended_errcode(db);
    sqlite3_close_v2(db);
    return std::unexpected(std::move(e));
  }
  sqlite3_extended_result_codes(db, 1);
  Connection c;
  c.db_ = db;
  c.cache_ = std::make_shared<detail::StatementCache>();
  return c;
}

Connection::Connection(Connection&& o) noexcept : db_(o.db_), cache_(std::move(o.cache_)) { o.db_ = nullptr; }

Connection& Connection::operator=(Connection&& o) noexcept {
  if (this != &o) {
    close();
    db_ = o.db_;
    cache_ = std::move(o.cache_);
    o.db_ = nullptr;
  }
  return *this;
}

Connection::~Connection() { close(); }

void Connection::close() {
  if (cache_) {
    // The flag is set before the reference is dropped, so a statement still in use finalizes
    // itself when it is released.
    cache_->closed = true;
    cache_->finalize_all();
    cache_.reset();
  }
  if (db_) {
    // close_v2 defers the close until statements still held elsewhere are finalized.
    sqlite3_close_v2(db_);
    db_ = nullptr;
  }
}

SqlError Connection::last_error() const {
  if (!db_) return SqlError{SQLITE_MISUSE, "connection is closed"};
  return SqlError{sqlite3_extended_errcode(db_), sqlite3_errmsg(db_)};
}

SqlResult<void> Connection::exec(std::string_view batch) {
  // sqlite3_exec needs a terminating zero, which a view does not promise. The batch runs in order
  // and stops at the first failure; earlier statements keep their effect unless a transaction
  // surrounds them.
  std::string text(batch);
  char* err = nullptr;
  int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &err);
  if (rc != SQLITE_OK) {
    SqlError e{sqlite3_extended_errcode(db_), err ? err : sqlite3_errstr(rc)};
    sqlite3_free(err);
    return std::unexpected(std::move(e));
  }
  return {};
}

namespace {
// True when `rest` holds only blanks, semicolons and SQL comments.
bool only_trivia(std::string_view rest) {
  size_t i = 0;
  while (i < rest.size()) {
    char c = rest[i];
    if (std::isspace(static_cast<unsigned char>(c)) || c == ';') {
      ++i;
    } else if (rest.substr(i, 2) == "--") {
      while (i < rest.size() && rest[i] != '\n') ++i;
    } else if (rest.substr(i, 2) == "/*") {
      auto end = rest.find("*/", i + 2);
      if (end == std::string_view::npos) return false;
      i = end + 2;
    } else {
      return false;
    }
  }
  return true;
}
}  // namespace

SqlResult<Statement> Connection::prepare(std::string_view sql) {
  sqlite3_stmt* st = nullptr;
  const char* tail = nullptr;
  int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), 0, &st, &tail);
  if (rc != SQLITE_OK) return std::unexpected(last_error());
  // SQLite reports success without a statement when the text is empty or holds only comments.
  if (!st) return sql_fail(SQLITE_MISUSE, "not an SQL statement");
  // The tail starts behind the first statement. "SELECT 1; -- done" passes, while "SELECT 1;
  // SELECT 2" is refused, because the second statement would otherwise be dropped unnoticed.
  if (tail && !only_trivia(std::string_view(tail, sql.data() + sql.size() - tail))) {
    sqlite3_finalize(st);
    return sql_fail(SQLITE_MISUSE, "Multiple statements provided");
  }
  // Without a cache, the statement is finalized on release.
  return Statement(st, db_, nullptr);
}

SqlResult<Statement> Connection::prepare_cached(std::string_view sql) {
  auto it = cache_->idle.find(std::string(sql));
  if (it != cache_->idle.end()) {
    sqlite3_stmt* st = it->second;
    // Taking the entry out hands its ownership to the Statement, so no two of them ever share one
    // handle and its bindings.
    cache_->idle.erase(it);
    return Statement(st, db_, cache_);
  }
  sqlite3_stmt* st = nullptr;
  const char* tail = nullptr;
  // The persistent flag tells SQLite that the statement will be kept for long, which affects how
  // it allocates memory for it.
  int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &st, &tail);
  if (rc != SQLITE_OK) return std::unexpected(last_error());
  if (!st) return sql_fail(SQLITE_MISUSE, "not an SQL statement");
  if (tail && !only_trivia(std::string_view(tail, sql.data() + sql.size() - tail))) {
    sqlite3_finalize(st);
    return sql_fail(SQLITE_MISUSE, "Multiple statements provided");
  }
  return Statement(st, db_, cache_);
}

SqlResult<Transaction> Connection::transaction(TxKind kind) {
  // BEGIN cannot be nested, so an inner transaction becomes a savepoint. `kind` then has no
  // effect, and the lock of the outer transaction stays as it is.
  if (in_transaction()) {
    if (auto r = exec("SAVEPOINT kivo_nested"); !r) return std::unexpected(r.error());
    return Transaction(this, true);
  }
  // IMMEDIATE takes the write lock at once, whereas a plain BEGIN waits for the first read or
  // write and can fail at that later point.
  const char* sql = kind == TxKind::Immediate ? "BEGIN IMMEDIATE" : kind == TxKind::Exclusive ? "BEGIN EXCLUSIVE" : "BEGIN";
  if (auto r = exec(sql); !r) return std::unexpected(r.error());
  return Transaction(this, false);
}

int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }
int64_t Connection::changes() const { return sqlite3_changes64(db_); }
// Asked of SQLite each time, because some errors make it roll the transaction back by itself.
bool Connection::in_transaction() const { return db_ && sqlite3_get_autocommit(db_) == 0; }
// May be called from another thread while a statement runs, as long as the connection is not
// closed meanwhile.
void Connection::interrupt() {
  if (db_) sqlite3_interrupt(db_);
}

}  // namespace kivo::db
