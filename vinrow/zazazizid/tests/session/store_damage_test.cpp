// Bits flipped in a graph store's data file: the open refuses the store with a message naming the
// file and leaves the file as it is, or the store serves exactly what was written; never a store
// that opens with part of its data missing or changed.
#include <gtest/gtest.h>

#include <fmt/core.h>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "testing/temp_dir.hpp"
#include "zazazizid/session/session.hpp"
#include "zazazizid/storage/storage_manager.hpp"

namespace zazazizid::session::damage_test {

using Params = std::unordered_map<std::string, Value>;

std::string file_bytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const std::filesystem::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes; }

// Two graphs, nodes of three labels with ids, edges of two labels, one text long enough to take
// pages of its own: every kind of tree and record the store keeps.
void fill(const std::filesystem::path& dir) {
  auto qc = *QueryCoordinator::from_path(dir);
  const std::string sid = *qc->create_session("vinrow", {});
  auto run = [&](std::string_view q, Params p = {}) {
    auto r = qc->process_query(q, sid, std::move(p));
    ASSERT_TRUE(r.has_value()) << q << ": " << (r ? "" : r.error());
  };
  for (const char* q : {"CREATE SCHEMA /s", "CREATE GRAPH /s/h", "SESSION SET GRAPH /s/h", "INSERT (:TAG {id: 'h1', name: 'other graph'})",
                        "CREATE GRAPH /s/g", "SESSION SET GRAPH /s/g"})
    run(q);
  const char* kinds[] = {"ACTION", "EVENT", "TAG"};
  for (int i = 0; i < 40; ++i)
    run(fmt::format("INSERT (:{} {{id: $id, name: $name, n: $n}})", kinds[i % 3]),
        {{"id", Value::string(fmt::format("n{:02}", i))}, {"name", Value::string(fmt::format("item {}", i))}, {"n", Value::number(i % 7)}});
  run("MATCH (n {id: 'n05'}) SET n.note = $note", {{"note", Value::string(std::string(6000, 'x') + "end")}});
  for (int i = 0; i < 40; i += 3)
    run(fmt::format("MATCH (a {{id: 'n{:02}'}}), (b {{id: 'n{:02}'}}) INSERT (a)-[:{} {{w: {}}}]->(b)", i, (i * 7 + 3) % 40, i % 2 ? "R" : "S", i));
}

// Everything the store serves, read the ways a start and its first reads read it: the graphs of
// the catalog, every node and edge whole, and through the id, label and edge label indexes.
std::string served(const std::filesystem::path& dir) {
  auto qc = QueryCoordinator::from_path(dir);
  if (!qc) return "refused: " + qc.error();
  auto sid = (*qc)->create_session("vinrow", {});
  if (!sid) return "no session: " + sid.error();
  std::string out;
  auto read = [&](std::string_view q, Params p = {}) {
    auto r = (*qc)->process_query(q, *sid, std::move(p));
    out += std::string(q) + " ->";
    if (!r) {
      out += " error: " + r.error() + "\n";
      return;
    }
    for (const auto& row : r->rows)
      for (const auto& v : r->variables) out += " " + (row.get_value(v) ? row.get_value(v)->debug() : "-");
    out += "\n";
  };
  read("SESSION SET GRAPH /s/h");
  read("MATCH (n) RETURN n.id, n.name");
  read("SESSION SET GRAPH /s/g");
  read("MATCH (n) RETURN count(n)");
  read("MATCH (n) RETURN n.id, labels(n), n.name, n.n, n.note ORDER BY n.id");
  read("MATCH (a)-[e]->(b) RETURN a.id, b.id, e.w ORDER BY e.w");
  for (const char* label : {"ACTION", "EVENT", "TAG"}) read(fmt::format("MATCH (n:{}) RETURN n.id ORDER BY n.id", label));
  for (const char* label : {"R", "S"}) read(fmt::format("MATCH (a)-[e:{}]->(b) RETURN a.id, b.id, e.w ORDER BY e.w", label));
  for (int i = 0; i < 40; ++i) read("MATCH (n {id: $id}) RETURN n.name", {{"id", Value::string(fmt::format("n{:02}", i))}});
  return out;
}

TEST(StoreDamage, EveryFlippedBitIsRefusedAtOpenOrServesTheStoreAsWritten) {
  testing_support::TempDir made, base;
  fill(made.path());
  {
    // A compact copy: every page past the two meta pages belongs to a tree, so that nearly every
    // flip lands in something the store reads.
    auto qc = QueryCoordinator::from_path(made.path());
    ASSERT_TRUE(qc.has_value()) << qc.error();
    ASSERT_TRUE((*qc)->storage()->storage_driver()->copy_to(base.path()));
  }
  const std::filesystem::path file = base.path() / "data.mdb";
  // A copy keeps no sums of its own transaction: its first open makes them.
  const std::string want = served(base.path());
  ASSERT_FALSE(want.starts_with("refused")) << want;
  ASSERT_EQ(want.find("error"), std::string::npos) << want;
  const std::string original = file_bytes(file);
  ASSERT_EQ(served(base.path()), want);
  ASSERT_TRUE(file_bytes(file) == original) << "reading the store changes nothing";

  // The bytes the pages say they use (as their headers lay them out), where a flip can matter:
  // the meta records, each tree page's header, offsets and records, the large values.
  std::vector<size_t> used;
  auto u16 = [&](size_t at) { return static_cast<unsigned>(static_cast<unsigned char>(original[at]) | static_cast<unsigned char>(original[at + 1]) << 8); };
  for (size_t page = 0; page * 4096 < original.size(); ++page) {
    const size_t at = page * 4096, kind = page < 2 ? 0 : u16(at + 10);
    for (size_t b = 0; b < 4096 && at + b < original.size(); ++b) {
      const bool header = page < 2 ? b < 152 : b < 16;
      const bool in_use = kind == 4 || ((kind == 1 || kind == 2) && (b < u16(at + 12) || b >= u16(at + 14)));
      if (header || in_use) used.push_back(at + b);
    }
  }
  ASSERT_GT(used.size(), original.size() / 8);

  enum Outcome { kRefused = 10, kSame = 20, kRefusedUnclearly = 30, kServedOtherwise = 40 };
  std::map<int, int> outcomes;
  for (unsigned seed = 1; seed <= 30; ++seed) {
    std::mt19937_64 rng(seed);
    std::string bytes = original;
    const size_t bit = used[rng() % used.size()] * 8 + rng() % 8;
    bytes[bit / 8] = static_cast<char>(bytes[bit / 8] ^ (1 << (bit % 8)));
    testing_support::TempDir dir;
    const std::filesystem::path damaged = dir.path() / "data.mdb";
    write_file(damaged, bytes);
    // A child reads it, so that a crash is seen as one.
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(pipe_fds[0]);
      const std::string got = served(dir.path());
      int outcome = got == want ? kSame : kServedOtherwise;
      if (got.starts_with("refused: "))
        outcome = got.find("Graph store " + damaged.string() + " is damaged (") != std::string::npos &&
                          (got.find("; it was left as it is") != std::string::npos ||
                           got.find("; its header pages were restored from the redo log") != std::string::npos)
                      ? kRefused
                      : kRefusedUnclearly;
      (void)!::write(pipe_fds[1], got.data(), std::min<size_t>(got.size(), 60000));
      ::close(pipe_fds[1]);
      _exit(outcome);
    }
    ::close(pipe_fds[1]);
    std::string got;
    char buf[4096];
    for (ssize_t n; (n = ::read(pipe_fds[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
    ::close(pipe_fds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    const std::string where = fmt::format("seed {}: bit {} of byte {} (page {})", seed, bit % 8, bit / 8, bit / 8 / 4096);
    ASSERT_TRUE(WIFEXITED(status)) << where << ": the process died of signal " << WTERMSIG(status);
    const int outcome = WEXITSTATUS(status);
    EXPECT_TRUE(outcome == kRefused || outcome == kSame) << where << ": " << (outcome == kServedOtherwise ? "served otherwise" : "refused without naming the damage")
                                                         << "\n" << got.substr(0, 3000);
    EXPECT_TRUE(file_bytes(damaged) == bytes) << where << ": the damaged file was changed";
    ++outcomes[outcome];
  }
  EXPECT_GT(outcomes[kRefused], 15) << "most flips land in what the store reads";
}

}  // namespace zazazizid::session::damage_test
