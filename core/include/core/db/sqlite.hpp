#pragma once
// A thin RAII layer over SQLite: connections, prepared statements with bound parameters only,
// strict typed column readers and transactions. Every table of kivo.db is read and written through
// it. sqlite3.h stays in the implementation; callers see only these types.
//
// Reading is strict: a text column must hold text and a non-optional one must not be NULL, 32-bit
// fields fail outside the signed 32-bit range, and the failure texts name the column the way the
// rest of the core reports them ("Invalid column type Null at index: 0, name: id").
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/error.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace kivo::db {

// An SQLite failure, or a column that failed its reading. `message` is SQLite's own error text
// (or the reader's text); `code` the extended SQLite result code, 0 for a reading failure.
struct SqlError {
  int code = 0;
  std::string message;
};

template <class T>
using SqlResult = std::expected<T, SqlError>;

inline std::unexpected<SqlError> sql_fail(int code, std::string message) {
  return std::unexpected<SqlError>(SqlError{code, std::move(message)});
}

// The core's convention for database failures: a message-only HvError whose text is a phrase
// naming the step followed directly by SQLite's text, e.g. prefixed("Query error: ", e).
inline HvError prefixed(std::string_view prefix, const SqlError& e) {
  std::string text(prefix);
  text += e.message;
  return HvError::message(std::move(text));
}
inline std::unexpected<HvError> fail_with(std::string_view prefix, const SqlError& e) {
  return std::unexpected<HvError>(prefixed(prefix, e));
}

// SQLite's storage classes, as the reader errors name them.
enum class ColumnType { Integer, Real, Text, Blob, Null };
std::string_view column_type_name(ColumnType t);

// Marker for binding SQL NULL.
struct Null {};
inline constexpr Null null{};

// A byte string bound as a BLOB.
struct Blob {
  std::string_view bytes;
};

class Statement;
class Connection;

namespace detail {
struct StatementCache;
// Readers behind Statement::get<T>; each checks the storage class strictly.
SqlResult<std::string> read_text(const Statement& s, int i);
SqlResult<std::optional<std::string>> read_opt_text(const Statement& s, int i);
SqlResult<int64_t> read_i64(const Statement& s, int i);
SqlResult<std::optional<int64_t>> read_opt_i64(const Statement& s, int i);
SqlResult<int32_t> read_i32(const Statement& s, int i);
SqlResult<std::optional<int32_t>> read_opt_i32(const Statement& s, int i);
SqlResult<double> read_f64(const Statement& s, int i);
SqlResult<std::optional<double>> read_opt_f64(const Statement& s, int i);
SqlResult<bool> read_bool(const Statement& s, int i);
SqlResult<std::optional<bool>> read_opt_bool(const Statement& s, int i);
SqlResult<std::string> read_blob(const Statement& s, int i);

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
}  // namespace detail

// One prepared statement. Parameters are bound by position (1-based, as SQLite counts) or all at
// once with bind_all. Move-only; finalized on destruction, or reset and handed back to its
// connection's cache when it came from Connection::prepare_cached.
class Statement {
 public:
  Statement() = default;
  Statement(Statement&& o) noexcept;
  Statement& operator=(Statement&& o) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Binding. Integral values bind as 64-bit integers, bool as 0/1, std::nullopt and null as NULL.
  SqlResult<void> bind(int index, Null);
  SqlResult<void> bind(int index, std::nullopt_t) { return bind(index, null); }
  SqlResult<void> bind(int index, int64_t v);
  SqlResult<void> bind(int index, double v);
  SqlResult<void> bind(int index, std::string_view v);
  SqlResult<void> bind(int index, Blob v);
  SqlResult<void> bind(int index, const std::string& v) { return bind(index, std::string_view(v)); }
  SqlResult<void> bind(int index, const char* v) { return bind(index, std::string_view(v)); }
  SqlResult<void> bind(int index, bool v) { return bind(index, int64_t{v ? 1 : 0}); }
  template <class T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
  SqlResult<void> bind(int index, T v) {
    return bind(index, static_cast<int64_t>(v));
  }
  SqlResult<void> bind(int index, float v) { return bind(index, static_cast<double>(v)); }
  template <class T>
  SqlResult<void> bind(int index, const std::optional<T>& v) {
    if (!v) return bind(index, null);
    return bind(index, *v);
  }

  // Binds the arguments to parameters 1..N after clearing earlier bindings.
  template <class... A>
  SqlResult<void> bind_all(const A&... args) {
    if (auto r = clear_bindings(); !r) return r;
    int i = 0;
    SqlResult<void> r;
    (void)((r = bind(++i, args), r.has_value()) && ...);
    return r;
  }
  SqlResult<void> clear_bindings();
  int parameter_count() const;

  // One step: true when a row is ready to read, false when the statement is done.
  SqlResult<bool> step();
  // Steps to the end, ignoring any rows (for writes).
  SqlResult<void> run();
  // Back to the start, bindings kept.
  void reset();

  // Reading the current row.
  int column_count() const;
  ColumnType column_type(int i) const;
  std::string column_name(int i) const;
  template <class T>
  SqlResult<T> get(int i) const;
  // The text (or blob bytes) of a column without copying; valid until the next step or reset.
  std::string_view text_view(int i) const;

  // A conversion failure of column `i`, in the core's form:
  // "Conversion error from type Text at index: 3, Unknown item type: Message".
  SqlError conversion_error(int i, std::string_view message) const;

  sqlite3_stmt* raw() const { return stmt_; }
  explicit operator bool() const { return stmt_ != nullptr; }

 private:
  friend class Connection;
  Statement(sqlite3_stmt* s, sqlite3* db, std::shared_ptr<detail::StatementCache> cache)
      : stmt_(s), db_(db), cache_(std::move(cache)) {}
  SqlError last_error(int rc) const;
  void release();

  sqlite3_stmt* stmt_ = nullptr;
  sqlite3* db_ = nullptr;
  std::shared_ptr<detail::StatementCache> cache_;  // set when the statement goes back to a cache
};

template <class T>
SqlResult<T> Statement::get(int i) const {
  if constexpr (std::is_same_v<T, std::string>) return detail::read_text(*this, i);
  else if constexpr (std::is_same_v<T, std::optional<std::string>>) return detail::read_opt_text(*this, i);
  else if constexpr (std::is_same_v<T, int64_t>) return detail::read_i64(*this, i);
  else if constexpr (std::is_same_v<T, std::optional<int64_t>>) return detail::read_opt_i64(*this, i);
  else if constexpr (std::is_same_v<T, int32_t>) return detail::read_i32(*this, i);
  else if constexpr (std::is_same_v<T, std::optional<int32_t>>) return detail::read_opt_i32(*this, i);
  else if constexpr (std::is_same_v<T, double>) return detail::read_f64(*this, i);
  else if constexpr (std::is_same_v<T, std::optional<double>>) return detail::read_opt_f64(*this, i);
  else if constexpr (std::is_same_v<T, bool>) return detail::read_bool(*this, i);
  else if constexpr (std::is_same_v<T, std::optional<bool>>) return detail::read_opt_bool(*this, i);
  else static_assert(sizeof(T) == 0, "no column reader for this type");
}

// Reads the columns of one row left to right, remembering the first failure so a record can be
// filled field by field and checked once:
//   RowReader r(stmt);
//   Agent a{.id = r.text(), .name = r.text(), ...};
//   if (auto e = r.finish(); !e) return std::unexpected(e.error());
class RowReader {
 public:
  explicit RowReader(const Statement& s, int first_column = 0) : s_(s), col_(first_column) {}
  std::string text() { return next<std::string>(); }
  std::optional<std::string> opt_text() { return next<std::optional<std::string>>(); }
  int32_t i32() { return next<int32_t>(); }
  std::optional<int32_t> opt_i32() { return next<std::optional<int32_t>>(); }
  int64_t i64() { return next<int64_t>(); }
  std::optional<int64_t> opt_i64() { return next<std::optional<int64_t>>(); }
  double f64() { return next<double>(); }
  std::optional<double> opt_f64() { return next<std::optional<double>>(); }
  bool boolean() { return next<bool>(); }
  std::optional<bool> opt_boolean() { return next<std::optional<bool>>(); }
  // Column index of the next read.
  int index() const { return col_; }
  void skip(int n = 1) { col_ += n; }
  // Records a failure (e.g. a conversion error) unless one is already recorded.
  void fail(SqlError e) {
    if (!error_) error_ = std::move(e);
  }
  bool ok() const { return !error_.has_value(); }
  SqlResult<void> finish() const {
    if (error_) return std::unexpected(*error_);
    return {};
  }

 private:
  template <class T>
  T next() {
    int i = col_++;
    if (error_) return T{};
    auto r = s_.get<T>(i);
    if (!r) {
      error_ = std::move(r.error());
      return T{};
    }
    return std::move(*r);
  }
  const Statement& s_;
  int col_;
  std::optional<SqlError> error_;
};

enum class TxKind { Deferred, Immediate, Exclusive };

// An open transaction; rolled back on destruction unless committed.
class Transaction {
 public:
  Transaction(Transaction&& o) noexcept : conn_(o.conn_), nested_(o.nested_) { o.conn_ = nullptr; }
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  ~Transaction();
  SqlResult<void> commit();
  void rollback();

 private:
  friend class Connection;
  Transaction(Connection* c, bool nested) : conn_(c), nested_(nested) {}
  Connection* conn_;
  // Opened inside another transaction: a savepoint that commits into the outer one.
  bool nested_ = false;
};

// Opening flags; read-write and create is the default.
struct OpenOptions {
  bool read_only = false;
  bool create = true;
  bool uri = true;
  // No per-connection mutex: a connection is only ever used by the one thread holding it.
  bool no_mutex = true;
};

// One SQLite connection. Move-only; closed on destruction (cached statements first).
class Connection {
 public:
  static SqlResult<Connection> open(const std::filesystem::path& path, const OpenOptions& opts = {});

  Connection(Connection&& o) noexcept;
  Connection& operator=(Connection&& o) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // Runs a batch of statements (no parameters: only for fixed SQL text such as schema).
  SqlResult<void> exec(std::string_view batch);
  // Prepares exactly one statement; trailing text other than blanks and comments is refused.
  SqlResult<Statement> prepare(std::string_view sql);
  // Like prepare, but the compiled statement is kept on the connection and reused by the next
  // call with the same text. At most one live Statement per text: a second concurrent use of the
  // same text gets a fresh, uncached statement.
  SqlResult<Statement> prepare_cached(std::string_view sql);

  // Prepare (cached), bind, and run to the end.
  template <class... A>
  SqlResult<void> execute(std::string_view sql, const A&... args) {
    auto st = prepare_cached(sql);
    if (!st) return std::unexpected(st.error());
    if (auto r = st->bind_all(args...); !r) return r;
    return st->run();
  }
  // Prepare (cached), bind and read column 0 of the first row; nullopt when there is no row.
  template <class T, class... A>
  SqlResult<std::optional<T>> query_value(std::string_view sql, const A&... args) {
    auto st = prepare_cached(sql);
    if (!st) return std::unexpected(st.error());
    if (auto r = st->bind_all(args...); !r) return std::unexpected(r.error());
    auto has = st->step();
    if (!has) return std::unexpected(has.error());
    if (!*has) return std::optional<T>{};
    auto v = st->get<T>(0);
    if (!v) return std::unexpected(v.error());
    return std::optional<T>(std::move(*v));
  }

  // Inside an open transaction this is a savepoint: its commit lands in the outer transaction and
  // its rollback undoes only its own statements, so store operations compose into larger ones.
  SqlResult<Transaction> transaction(TxKind kind = TxKind::Deferred);

  int64_t last_insert_rowid() const;
  int64_t changes() const;
  // True while a transaction is open (not in autocommit mode).
  bool in_transaction() const;
  // Interrupts a running statement from another thread.
  void interrupt();
  // The extended result code and text of the last failure on this connection.
  SqlError last_error() const;

  sqlite3* raw() const { return db_; }

 private:
  friend class Statement;
  Connection() = default;
  void close();

  sqlite3* db_ = nullptr;
  std::shared_ptr<detail::StatementCache> cache_;
};

}  // namespace kivo::db
