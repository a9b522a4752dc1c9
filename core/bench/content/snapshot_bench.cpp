// Snapshot and restore throughput of a data root against `tar czf` / `tar xzf` of the same items in
// the same run. The root is KIVO_BENCH_MB megabytes (default 200): half a SQLite database, half
// graph files. MB/s are of the uncompressed items.
//
//   KIVO_BENCH_MB=200 ./bench_core_content_snapshot_bench
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fmt/core.h>
#include <random>
#include <spawn.h>
#include <sqlite3.h>
#include <stdexcept>
#include <sys/wait.h>
#include <vector>

#include "base/fs.hpp"
#include "core/snapshots/snapshots.hpp"
#include "testing/temp_dir.hpp"

// POSIX leaves this declaration to the program. It is handed to the child so that tar runs with
// the same environment.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// Falls back to 200 when the variable is unset, not a number, zero or negative: "abc" reads as 0
// and gives 200, while "50" gives 50.
size_t bench_mb() {
  const char* v = std::getenv("KIVO_BENCH_MB");
  const long n = v ? std::strtol(v, nullptr, 10) : 200;
  return n > 0 ? static_cast<size_t>(n) : 200;
}

// Text of words, numbers and identifiers: compresses like real records do (about 3 to 1).
class Filler {
 public:
  // Adds whole tokens until there are at least n bytes and then cuts to exactly n, so the last
  // token may be incomplete. The 32 spare bytes cover the overshoot, as the longest token has 14
  // characters.
  std::string text(size_t n) {
    static const char* words[] = {"agent", "loadout", "conversation", "message", "the", "of", "and", "graph", "node",
                                  "edge", "model", "harness", "tool", "result", "with", "value", "format", "party"};
    std::string out;
    out.reserve(n + 32);
    while (out.size() < n) {
      const auto r = rng_();
      // One draw decides both the kind of token and its content. Values 2 to 4 fall to the default
      // case, so about three tokens in five are words.
      switch (r % 5) {
        case 0: out += fmt::format("{:08x}-{:04x} ", static_cast<uint32_t>(r >> 8), static_cast<uint16_t>(r >> 40)); break;
        case 1: out += std::to_string(r % 100000) + " "; break;
        default: out += words[(r >> 16) % std::size(words)]; out += ' ';
      }
    }
    out.resize(n);
    return out;
  }
  // Fills whole 8-byte groups; when n is not a multiple of 8, the last bytes stay zero.
  std::string random(size_t n) {
    std::string out(n, '\0');
    for (size_t i = 0; i + 8 <= n; i += 8) {
      const uint64_t r = rng_();
      std::memcpy(out.data() + i, &r, 8);
    }
    return out;
  }

 private:
  // The fixed seed gives the same bytes in each run, so results can be compared between runs.
  std::mt19937_64 rng_{42};
};

struct Fixture {
  testing_support::TempDir tmp;
  fs::path root = tmp / "root";
  uint64_t bytes = 0;

  Fixture() {
    const size_t total = bench_mb() << 20;
    Filler fill;
    fs::create_directories(root / "graph" / "trees");
    // The graph half: text-like records, with one part in five incompressible.
    const size_t file_size = 8 << 20;
    // Files are whole, so this half can overshoot: at 200 MB it needs 104,857,600 bytes, which is
    // 12.5 files, and 13 are written.
    for (size_t i = 0, made = 0; made < total / 2; ++i, made += file_size) {
      std::string data = fill.text(file_size * 4 / 5) + fill.random(file_size / 5);
      if (!base::write_file_atomic(root / "graph" / "trees" / fmt::format("tree-{:03}.db", i), data)) throw std::runtime_error("write");
    }
    // The database half: rows of about 1 KiB.
    sqlite3* db = nullptr;
    sqlite3_open((root / "kivo.db").c_str(), &db);
    // One transaction spans the inserts; otherwise each row would be committed by itself and
    // filling would be much slower.
    sqlite3_exec(db, "PRAGMA journal_mode=WAL; CREATE TABLE items(id INTEGER PRIMARY KEY, body TEXT); BEGIN;", nullptr, nullptr, nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO items(body) VALUES(?)", -1, &st, nullptr);
    // Counts 1024 bytes per row for a body of 1000, leaving the rest for row overhead. At 200 MB
    // this makes 102,400 rows.
    for (size_t made = 0; made < total / 2; made += 1024) {
      const std::string body = fill.text(1000);
      sqlite3_bind_text(st, 1, body.data(), static_cast<int>(body.size()), SQLITE_TRANSIENT);
      sqlite3_step(st);
      // A statement must be reset before it can be bound and stepped again.
      sqlite3_reset(st);
    }
    // The statement has to go before the close, because sqlite3_close refuses while one is still
    // open. Closing the last connection moves the WAL into kivo.db, which matters here since tar
    // is given that file alone.
    sqlite3_finalize(st);
    sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    (void)base::write_file_atomic(root / "config.json", "{\"device_id\": \"bench\"}");
    // Summed after everything is written and before a snapshot exists, so archives do not count
    // towards the size.
    for (const auto& e : fs::recursive_directory_iterator(root))
      if (e.is_regular_file()) bytes += e.file_size();
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

// Runs a program found through PATH and waits for it. The pointers borrow from args, and the null
// entry ends the list. A child that is killed by a signal or exits with a non-zero code raises an
// exception.
void run(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) throw std::runtime_error("spawn");
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("child failed");
}

// The byte count is for one pass and is multiplied by the iterations; kIsRate then divides by the
// elapsed time. With an empty archive path, the size counter is left out.
void report(benchmark::State& state, uint64_t bytes, const fs::path& archive) {
  state.SetBytesProcessed(static_cast<int64_t>(bytes * state.iterations()));
  state.counters["MB/s"] = benchmark::Counter(static_cast<double>(bytes) / 1e6 * state.iterations(), benchmark::Counter::kIsRate);
  if (!archive.empty()) state.counters["archive_MB"] = static_cast<double>(fs::file_size(archive)) / 1e6;
}

void BM_Snapshot(benchmark::State& state) {
  auto& f = fixture();
  fs::path last;
  for (auto _ : state) {
    auto r = kivo::snapshots::create_snapshot(f.root);
    if (!r) state.SkipWithError(r.error().to_string().c_str());
    else last = *r;
  }
  report(state, f.bytes, last);
  // Comes after report, which still needs the archive's size. Removing the folder gives the next
  // benchmark the same root to start from.
  fs::remove_all(f.root / "snapshots");
}

void BM_TarCzf(benchmark::State& state) {
  auto& f = fixture();
  const fs::path out = f.tmp / "baseline.tar.gz";
  // Names the three items instead of the whole root, so a snapshots folder would not be packed.
  // The archive is left in place for BM_TarXzf.
  for (auto _ : state) run({"tar", "czf", out.string(), "-C", f.root.string(), "graph", "kivo.db", "config.json"});
  report(state, f.bytes, out);
}

void BM_Restore(benchmark::State& state) {
  auto& f = fixture();
  const fs::path snap = kivo::snapshots::create_snapshot(f.root).value();
  const fs::path target = f.tmp / "restored";
  for (auto _ : state) {
    // Clearing the target is not timed, and each pass extracts into an empty folder.
    state.PauseTiming();
    fs::remove_all(target);
    fs::create_directories(target);
    state.ResumeTiming();
    // Into an empty root: the pre-restore backup is then trivial and the extraction is measured.
    auto r = kivo::snapshots::restore_snapshot(target, snap);
    if (!r) state.SkipWithError(r.error().to_string().c_str());
  }
  report(state, f.bytes, {});
  fs::remove_all(target);
  fs::remove_all(f.root / "snapshots");
}

void BM_TarXzf(benchmark::State& state) {
  auto& f = fixture();
  const fs::path archive = f.tmp / "baseline.tar.gz";
  // Makes the archive when BM_TarCzf has not run before, for instance because a filter left it
  // out.
  if (!fs::exists(archive)) run({"tar", "czf", archive.string(), "-C", f.root.string(), "graph", "kivo.db", "config.json"});
  const fs::path target = f.tmp / "untarred";
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(target);
    fs::create_directories(target);
    state.ResumeTiming();
    run({"tar", "xzf", archive.string(), "-C", target.string()});
  }
  report(state, f.bytes, {});
  fs::remove_all(target);
}

}  // namespace

// Wall time is needed because tar works in a child process, whose CPU time is not counted for this
// one.
BENCHMARK(BM_Snapshot)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_TarCzf)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_Restore)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_TarXzf)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(2);
