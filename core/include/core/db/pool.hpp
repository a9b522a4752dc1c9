#pragma once
// The pool of connections to kivo.db. KivoDbPool is a cheap, copyable handle; all copies share one
// pool, closed when the last copy and the last checked-out KivoDb are gone. Every database
// operation of the core checks a connection out as a KivoDb, uses it on one thread and gives it
// back by dropping it.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "core/db/sqlite.hpp"
#include "core/error.hpp"

namespace kivo::db {

struct PoolOptions {
  uint32_t max_size = 8;
  // Waiting for a free connection (and, when building, for the pool to fill) longer than this fails.
  std::chrono::milliseconds checkout_timeout = std::chrono::seconds(30);
  // A connection idle this long is closed and replaced.
  std::chrono::milliseconds idle_timeout = std::chrono::seconds(600);
  // A connection older than this is closed when it comes back, and replaced.
  std::chrono::milliseconds max_lifetime = std::chrono::seconds(1800);
  // How often idle connections are looked for.
  std::chrono::milliseconds maintenance_interval = std::chrono::seconds(30);
  // An existing file of 0 bytes is refused instead of being taken as a new database: set where the
  // database should already hold the user's data (the file was emptied, not just created).
  bool refuse_empty_file = false;
};

// The settings every connection gets once, right after opening.
extern const std::string_view kConnectionInitBatch;

struct PoolState;
class KivoDbPool;

// One connection held exclusively from checkout until drop.
class KivoDb {
 public:
  KivoDb(KivoDb&& o) noexcept;
  KivoDb& operator=(KivoDb&& o) noexcept;
  KivoDb(const KivoDb&) = delete;
  KivoDb& operator=(const KivoDb&) = delete;
  ~KivoDb();

  Connection& conn() { return *conn_; }

  // Moves the write-ahead log into the database file and truncates the log.
  // "Failed to checkpoint kivo.db WAL: {}".
  HvExpected<void> checkpoint_wal();

  // Tells the pool not to hand this connection out again (it is closed on drop and replaced).
  void discard() { discard_ = true; }

  // A number unique to the underlying connection within its pool, for diagnostics and tests.
  uint64_t connection_serial() const { return serial_; }

 private:
  friend class KivoDbPool;
  friend struct PoolState;
  KivoDb(std::shared_ptr<PoolState> pool, std::unique_ptr<Connection> c, uint64_t serial,
         std::chrono::steady_clock::time_point created);
  void give_back();

  std::shared_ptr<PoolState> pool_;
  std::unique_ptr<Connection> conn_;
  uint64_t serial_ = 0;
  std::chrono::steady_clock::time_point created_;
  bool discard_ = false;
};

class KivoDbPool {
 public:
  // Opens `path` (created when missing), fills the pool and applies the schema. Failure texts:
  // "Failed to build kivo.db pool: {}", "Failed to get kivo.db pooled connection: {}" and the
  // schema's own (see schema.hpp).
  static HvExpected<KivoDbPool> open(const std::filesystem::path& path, uint32_t max_size = 8);
  static HvExpected<KivoDbPool> open(const std::filesystem::path& path, const PoolOptions& options);

  // A connection, waiting at most the checkout time-out:
  // "Failed to get kivo.db pooled connection: timed out waiting for connection[: <last error>]".
  HvExpected<KivoDb> get() const;

  // Connections currently open (idle or checked out) and idle.
  uint32_t open_connections() const;
  uint32_t idle_connections() const;
  const std::filesystem::path& path() const;

 private:
  struct Handle;
  explicit KivoDbPool(std::shared_ptr<Handle> h) : h_(std::move(h)) {}
  std::shared_ptr<Handle> h_;
};

}  // namespace kivo::db
