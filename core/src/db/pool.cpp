#include "core/db/pool.hpp"

#include <sqlite3.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <stop_token>
#include <thread>

#include <fmt/core.h>

#include "base/log.hpp"
#include "core/db/schema.hpp"

namespace kivo::db {

namespace {
constexpr std::string_view kLog = "kivo_db";
using Clock = std::chrono::steady_clock;
}  // namespace

// trusted_schema stays off: a database can come from an imported snapshot, and its triggers and
// views must not reach functions or virtual tables with side effects. The busy time-out comes
// first so that the journal-mode statement waits for a writer instead of failing a connection
// opened while another one writes.
const std::string_view kConnectionInitBatch =
    "PRAGMA busy_timeout = 5000;"
    "PRAGMA journal_mode = WAL;"
    "PRAGMA foreign_keys = ON;"
    "PRAGMA trusted_schema = OFF;";

struct PoolState {
  struct Idle {
    std::unique_ptr<Connection> conn;
    uint64_t serial;
    Clock::time_point created;
    Clock::time_point last_used;
  };

  std::filesystem::path path;
  PoolOptions opts;

  std::mutex m;
  std::condition_variable cv;             // a connection came back or a slot came free
  std::condition_variable_any maint_cv;   // wakes the maintenance thread early on close
  std::deque<Idle> idle;
  uint32_t open = 0;  // idle + checked out + being opened
  uint64_t next_serial = 1;
  std::string last_error;
  int last_code = 0;
  bool closing = false;

  static KivoDb lend(std::shared_ptr<PoolState> st, std::unique_ptr<Connection> c, uint64_t serial, Clock::time_point created) {
    return KivoDb(std::move(st), std::move(c), serial, created);
  }

  SqlResult<std::unique_ptr<Connection>> connect() {
    auto c = Connection::open(path);
    if (!c) return std::unexpected(c.error());
    if (auto r = c->exec(kConnectionInitBatch); !r) return std::unexpected(r.error());
    return std::make_unique<Connection>(std::move(*c));
  }

  void record_error(const SqlError& e) {
    base::log::warn(kLog, "kivo.db connection error: {}", e.message);
    last_error = e.message;
    last_code = e.code;
  }

  // A file that is not a database, or a damaged one, stays so however long one waits: reported at
  // once with its cause, where a busy or locked file is waited for.
  bool last_error_is_damage() const {
    const int primary = last_code & 0xff;
    return primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT;
  }

  std::string damage_text() const { return fmt::format("{} is damaged and is left as it is: {}", path.string(), last_error); }

  std::string timeout_text() {
    std::string t = "timed out waiting for connection";
    if (!last_error.empty()) t += ": " + last_error;
    return t;
  }

  // Opens connections until the pool is full again; stops at the first failure (the next
  // checkout or maintenance round tries again).
  void replenish() {
    for (;;) {
      {
        std::lock_guard lk(m);
        if (closing || open >= opts.max_size) return;
        ++open;
      }
      auto c = connect();
      std::lock_guard lk(m);
      if (!c) {
        --open;
        record_error(c.error());
        cv.notify_one();
        return;
      }
      if (closing) {
        --open;
        return;
      }
      auto now = Clock::now();
      idle.push_back(Idle{std::move(*c), next_serial++, now, now});
      cv.notify_one();
    }
  }

  // A connection comes back from a KivoDb.
  void give_back(std::unique_ptr<Connection> conn, uint64_t serial, Clock::time_point created, bool discard) {
    if (!discard && conn->in_transaction()) {
      // Left inside a transaction (a caller bailed out early): roll it back so the write lock is
      // released; a connection that cannot leave its transaction is not lent again.
      (void)conn->exec("ROLLBACK");
      if (conn->in_transaction()) discard = true;
    }
    auto now = Clock::now();
    if (now - created >= opts.max_lifetime) discard = true;
    if (discard) {
      conn.reset();
      {
        std::lock_guard lk(m);
        --open;
      }
      replenish();
      return;
    }
    std::lock_guard lk(m);
    if (closing) {
      --open;
      return;
    }
    idle.push_back(Idle{std::move(conn), serial, created, now});
    cv.notify_one();
  }

  // Closes connections idle longer than the idle time-out, then refills.
  void maintain() {
    std::vector<std::unique_ptr<Connection>> old;
    {
      std::lock_guard lk(m);
      auto now = Clock::now();
      for (auto it = idle.begin(); it != idle.end();) {
        if (now - it->last_used >= opts.idle_timeout || now - it->created >= opts.max_lifetime) {
          old.push_back(std::move(it->conn));
          it = idle.erase(it);
          --open;
        } else {
          ++it;
        }
      }
    }
    old.clear();
    replenish();
  }
};

struct KivoDbPool::Handle {
  std::shared_ptr<PoolState> state;
  std::jthread maintenance;

  ~Handle() {
    maintenance.request_stop();
    state->maint_cv.notify_all();
    if (maintenance.joinable()) maintenance.join();
    std::deque<PoolState::Idle> closing;
    {
      std::lock_guard lk(state->m);
      state->closing = true;
      closing.swap(state->idle);
      state->open -= static_cast<uint32_t>(closing.size());
    }
  }
};

// ---------------------------------------------------------------------------------------------
// KivoDb

KivoDb::KivoDb(std::shared_ptr<PoolState> pool, std::unique_ptr<Connection> c, uint64_t serial, Clock::time_point created)
    : pool_(std::move(pool)), conn_(std::move(c)), serial_(serial), created_(created) {}

KivoDb::KivoDb(KivoDb&& o) noexcept
    : pool_(std::move(o.pool_)), conn_(std::move(o.conn_)), serial_(o.serial_), created_(o.created_), discard_(o.discard_) {}

KivoDb& KivoDb::operator=(KivoDb&& o) noexcept {
  if (this != &o) {
    give_back();
    pool_ = std::move(o.pool_);
    conn_ = std::move(o.conn_);
    serial_ = o.serial_;
    created_ = o.created_;
    discard_ = o.discard_;
  }
  return *this;
}

KivoDb::~KivoDb() { give_back(); }

void KivoDb::give_back() {
  if (pool_ && conn_) pool_->give_back(std::move(conn_), serial_, created_, discard_);
  pool_.reset();
  conn_.reset();
}

HvExpected<void> KivoDb::checkpoint_wal() {
  auto st = conn_->prepare("PRAGMA wal_checkpoint(TRUNCATE);");
  if (!st) return fail_with("Failed to checkpoint kivo.db WAL: ", st.error());
  auto row = st->step();
  if (!row) return fail_with("Failed to checkpoint kivo.db WAL: ", row.error());
  // SQLite answers a checkpoint it could not finish (another connection reading or checkpointing)
  // with a row whose first column is 1, not with an error: the log is then not truncated.
  if (*row) {
    auto busy = st->get<int64_t>(0);
    if (!busy) return fail_with("Failed to checkpoint kivo.db WAL: ", busy.error());
    if (*busy != 0) return fail_with("Failed to checkpoint kivo.db WAL: ", SqlError{SQLITE_BUSY, sqlite3_errstr(SQLITE_BUSY)});
  }
  return {};
}

// ---------------------------------------------------------------------------------------------
// KivoDbPool

namespace {

// One checkout; `deadline` bounds the whole wait.
HvExpected<KivoDb> checkout(const std::shared_ptr<PoolState>& st, Clock::time_point deadline) {
  std::unique_lock lk(st->m);
  for (;;) {
    if (!st->idle.empty()) {
      PoolState::Idle c = std::move(st->idle.back());
      st->idle.pop_back();
      lk.unlock();
      // The check on checkout: an empty batch must run, and no transaction may be left open.
      auto ok = c.conn->exec("");
      if (ok && !c.conn->in_transaction()) return PoolState::lend(st, std::move(c.conn), c.serial, c.created);
      c.conn.reset();
      lk.lock();
      --st->open;
      st->record_error(ok ? SqlError{0, "connection left inside a transaction"} : ok.error());
      continue;
    }
    if (st->open < st->opts.max_size) {
      ++st->open;
      uint64_t serial = st->next_serial++;
      lk.unlock();
      auto c = st->connect();
      if (c) return PoolState::lend(st, std::move(*c), serial, Clock::now());
      lk.lock();
      --st->open;
      st->record_error(c.error());
      if (st->last_error_is_damage()) return hv_message("Failed to get kivo.db pooled connection: " + st->damage_text());
      if (Clock::now() >= deadline) break;
      // Retry the opening a little later rather than spinning on a file that cannot be opened.
      st->cv.wait_until(lk, std::min(deadline, Clock::now() + std::chrono::milliseconds(50)));
      continue;
    }
    if (!st->cv.wait_until(lk, deadline, [&] { return !st->idle.empty() || st->open < st->opts.max_size; })) break;
  }
  return hv_message("Failed to get kivo.db pooled connection: " + st->timeout_text());
}

}  // namespace

HvExpected<KivoDbPool> KivoDbPool::open(const std::filesystem::path& path, uint32_t max_size) {
  PoolOptions o;
  o.max_size = max_size;
  return open(path, o);
}

HvExpected<KivoDbPool> KivoDbPool::open(const std::filesystem::path& path, const PoolOptions& options) {
  auto st = std::make_shared<PoolState>();
  st->path = path;
  st->opts = options;
  if (st->opts.max_size == 0) st->opts.max_size = 1;
  if (st->opts.refuse_empty_file) {
    std::error_code ec;
    if (std::filesystem::is_regular_file(path, ec) && std::filesystem::file_size(path, ec) == 0 && !ec) {
      return hv_message(fmt::format("Failed to build kivo.db pool: {} is empty (0 bytes) although the data root is not new; it is left "
                                    "as it is rather than started as a new database (move it away to start afresh)",
                                    path.string()));
    }
  }

  // Fill the pool; a failing opening is retried until the checkout time-out has passed.
  auto deadline = Clock::now() + st->opts.checkout_timeout;
  for (;;) {
    st->replenish();
    {
      std::lock_guard lk(st->m);
      if (st->open >= st->opts.max_size) break;
      if (st->last_error_is_damage()) return hv_message("Failed to build kivo.db pool: " + st->damage_text());
    }
    if (Clock::now() >= deadline) {
      std::lock_guard lk(st->m);
      return hv_message("Failed to build kivo.db pool: " + st->timeout_text());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }

  auto h = std::make_shared<Handle>();
  h->state = st;
  KivoDbPool pool(h);
  {
    auto db = pool.get();
    if (!db) return std::unexpected(db.error());
    if (auto r = schema::apply(db->conn()); !r) return std::unexpected(r.error());
  }
  h->maintenance = std::jthread([st](std::stop_token stop) {
    std::unique_lock lk(st->m);
    for (;;) {
      st->maint_cv.wait_for(lk, stop, st->opts.maintenance_interval, [] { return false; });
      if (stop.stop_requested()) return;
      lk.unlock();
      st->maintain();
      lk.lock();
    }
  });
  return pool;
}

HvExpected<KivoDb> KivoDbPool::get() const {
  return checkout(h_->state, Clock::now() + h_->state->opts.checkout_timeout);
}

uint32_t KivoDbPool::open_connections() const {
  std::lock_guard lk(h_->state->m);
  return h_->state->open;
}

uint32_t KivoDbPool::idle_connections() const {
  std::lock_guard lk(h_->state->m);
  return static_cast<uint32_t>(h_->state->idle.size());
}

const std::filesystem::path& KivoDbPool::path() const { return h_->state->path; }

}  // namespace kivo::db
