// The life graph opened by several processes at once: what each acknowledges stays, whichever of
// them ends, and the stored indexes stay equal to what a full read finds.
#include <fmt/core.h>

#include <csignal>
#include <cstring>
#include <cstdint>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "fixture.hpp"
#include "testing/processes.hpp"
#include "zazazizid/session/session.hpp"

namespace vinrow {
namespace {

namespace fs = std::filesystem;

using testing_support::start_child;
using testing_support::wait_child;

std::vector<uint32_t> read_numbers(int fd, size_t want) {
  std::vector<uint32_t> out;
  uint32_t v;
  while (out.size() < want && ::read(fd, &v, sizeof v) == sizeof v) out.push_back(v);
  return out;
}

bool send(int fd, uint32_t v) { return ::write(fd, &v, sizeof v) == sizeof v; }

size_t rows(const Graph& g, std::string_view text) {
  auto r = g.query(text);
  EXPECT_TRUE(r) << (r ? "" : r.error().display());
  return r ? r->rows.size() : 0;
}

// The graph's CONCEPT nodes named "c<n>", by number.
std::set<uint32_t> concepts(const Graph& g) {
  std::set<uint32_t> out;
  auto r = g.query("MATCH (n:CONCEPT) RETURN n.name AS name");
  EXPECT_TRUE(r) << (r ? "" : r.error().display());
  if (!r) return out;
  for (const auto& row : r->rows) {
    const auto* v = row.get_value("name");
    if (v && v->kind() == zazazizid::Value::Kind::String && v->as_string().starts_with("c"))
      out.insert(static_cast<uint32_t>(std::stoul(v->as_string().substr(1))));
  }
  return out;
}

bool insert_concept(const Graph& g, uint32_t n) { return g.query(fmt::format("INSERT (:CONCEPT {{name: 'c{}'}})", n)).has_value(); }

bool send_text(int fd, std::string_view text) {
  return send(fd, static_cast<uint32_t>(text.size())) && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

std::optional<std::string> read_text(int fd) {
  const auto size = read_numbers(fd, 1);
  if (size.empty()) return std::nullopt;
  std::string text(size[0], '\0');
  for (size_t at = 0; at < text.size();) {
    const ssize_t n = ::read(fd, text.data() + at, text.size() - at);
    if (n <= 0) return std::nullopt;
    at += static_cast<size_t>(n);
  }
  return text;
}

// A process of its own with the life graph open, which runs the statements it is sent one at a
// time, in the order sent, and answers each: whether it succeeded (else its error), its rows, and
// the number its first row holds under `v`, when it does. It has two sessions on its one graph:
// a statement runs in the one it is sent to.
class Peer {
 public:
  struct Answer {
    bool ok = false;
    size_t rows = 0;
    std::optional<double> v;
    std::string error;
  };

  explicit Peer(const fs::path& db) {
    int down[2], up[2];
    EXPECT_EQ(::pipe(down), 0);
    EXPECT_EQ(::pipe(up), 0);
    pid_ = start_child([&] {
      ::close(down[1]);
      ::close(up[0]);
      auto g = Graph::open(db);
      std::string failed = g ? std::string() : g.error().display();
      std::optional<Graph> second;
      if (g) {
        auto sid = g->coordinator->create_session("vinrow", {});
        if (!sid) failed = sid.error();
        else if (auto r = Graph::init_schema(*g->coordinator, *sid); !r) failed = r.error().display();
        else second = Graph{g->coordinator, *sid};
      }
      if (!send_text(up[1], failed) || !failed.empty()) return 1;
      // An empty statement ends it (its input may stay open in peers started after it).
      for (auto text = read_text(down[0]); text && !text->empty(); text = read_text(down[0])) {
        const Graph& in = text->starts_with('\x01') ? *second : *g;
        auto r = in.query(text->starts_with('\x01') ? std::string_view(*text).substr(1) : std::string_view(*text));
        const zazazizid::Value* v = r && !r->rows.empty() ? r->rows[0].get_value("v") : nullptr;
        const bool number = v && v->kind() == zazazizid::Value::Kind::Number;
        if (!send(up[1], r ? 1 : 0) || !send(up[1], r ? static_cast<uint32_t>(r->rows.size()) : 0) ||
            !send_text(up[1], number ? fmt::format("{}", v->as_number()) : std::string()) || !send_text(up[1], r ? "" : r.error().display()))
          return 2;
      }
      return 0;
    });
    ::close(down[0]);
    ::close(up[1]);
    to_ = down[1];
    from_ = up[0];
    const auto opened = read_text(from_);
    EXPECT_EQ(opened, std::optional<std::string>("")) << "the peer could not open the graph";
  }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;
  ~Peer() { end(); }

  // `session` 0 or 1.
  Answer run(std::string_view text, int session = 0) {
    Answer a;
    if (!send_text(to_, session == 0 ? std::string(text) : "\x01" + std::string(text))) return a;
    const auto head = read_numbers(from_, 2);
    const auto v = read_text(from_);
    const auto error = read_text(from_);
    if (head.size() != 2 || !v || !error) {
      a.error = "the peer ended";
      return a;
    }
    a.ok = head[0] == 1;
    a.rows = head[1];
    if (!v->empty()) a.v = std::stod(*v);
    a.error = *error;
    return a;
  }
  // Ends it once its statements are done: its exit status.
  int end() {
    if (pid_ < 0) return -1;
    (void)send_text(to_, "");
    ::close(to_);
    const int status = wait_child(pid_);
    ::close(from_);
    pid_ = -1;
    return status;
  }

 private:
  pid_t pid_ = -1;
  int to_ = -1, from_ = -1;
};

constexpr std::string_view kIncrement = "MATCH (c:C {id: 'c'}) SET c.v = c.v + 1";
constexpr std::string_view kReadCount = "MATCH (c:C {id: 'c'}) RETURN c.v AS v";

// A new life graph at `db` holding what `text` inserts, written and closed.
void make_graph(const fs::path& db, std::string_view text) {
  auto g = Graph::open(db);
  ASSERT_TRUE(g) << g.error().display();
  auto r = g->query(text);
  ASSERT_TRUE(r) << r.error().display();
}

std::optional<double> count_alone(const fs::path& db) {
  auto g = Graph::open(db, {.copy_at_open = false});
  EXPECT_TRUE(g) << g.error().display();
  if (!g) return std::nullopt;
  auto r = g->query(kReadCount);
  EXPECT_TRUE(r) << r.error().display();
  if (!r || r->rows.empty()) return std::nullopt;
  const auto* v = r->rows[0].get_value("v");
  return v && v->kind() == zazazizid::Value::Kind::Number ? std::optional<double>(v->as_number()) : std::nullopt;
}

constexpr std::string_view kCountAtZero = "INSERT (:C {id: 'c', v: 0})";

// Two processes with the graph at `db` in memory, which both read its count as 0, then take turns
// `rounds` times at running `update`, each reading the count after its own: that count, as each of
// them and a lone open afterwards read it, is the number of updates acknowledged (`acked`).
void take_turns(const fs::path& db, std::string_view update, int rounds, int& acked) {
  Peer a(db), b(db);
  // Both have read the graph before either changes it.
  ASSERT_EQ(a.run(kReadCount).v, 0.0);
  ASSERT_EQ(b.run(kReadCount).v, 0.0);
  for (int i = 0; i < rounds; ++i)
    for (Peer* p : {&a, &b}) {
      const auto r = p->run(update);
      EXPECT_TRUE(r.ok) << r.error;
      acked += r.ok;
      EXPECT_EQ(p->run(kReadCount).v, static_cast<double>(acked));
    }
  EXPECT_EQ(a.end(), 0);
  EXPECT_EQ(b.end(), 0);
  EXPECT_EQ(count_alone(db), static_cast<double>(acked));
}

// Two processes with the graph at `db` in memory, let go at once, each making `statement` `each`
// times as fast as it can: `acked` gets, in the order they came, the numbers the statements made
// acknowledge (a statement that gives none is not acknowledged).
void at_once(const fs::path& db, int each, const std::function<std::optional<uint32_t>(const Graph&)>& statement, std::vector<uint32_t>& acked) {
  int go[2], acks[2];
  ASSERT_EQ(::pipe(go), 0);
  ASSERT_EQ(::pipe(acks), 0);
  std::vector<pid_t> writers;
  for (int w = 0; w < 2; ++w)
    writers.push_back(start_child([&] {
      ::close(go[1]);
      ::close(acks[0]);
      auto g = Graph::open(db);
      if (!g) return 1;
      char c;
      if (::read(go[0], &c, 1) != 1) return 2;
      for (int i = 0; i < each; ++i)
        if (const auto n = statement(*g); n && !send(acks[1], *n)) return 3;
      return 0;
    }));
  ::close(go[0]);
  ::close(acks[1]);
  ASSERT_EQ(::write(go[1], "gg", 2), 2);
  ::close(go[1]);
  for (pid_t p : writers) EXPECT_EQ(wait_child(p), 0);
  acked = read_numbers(acks[0], SIZE_MAX);
  ::close(acks[0]);
}

// Two processes making `update` 40 times each as fast as they can, at the same time, on a count
// from 0: the count holds every update either acknowledged.
void updates_at_once_kept(std::string_view update) {
  testing_support::TempDir dir;
  const fs::path db = dir / "life.db";
  make_graph(db, kCountAtZero);
  std::vector<uint32_t> acks;
  ASSERT_NO_FATAL_FAILURE(at_once(db, 40, [&](const Graph& g) { return g.query(update) ? std::optional<uint32_t>(1) : std::nullopt; }, acks));
  const size_t acked = acks.size();
  EXPECT_GT(acked, 0u);
  EXPECT_EQ(count_alone(db), static_cast<double>(acked));
}

constexpr std::string_view kUpdatesThroughAStage[] = {"MATCH (c:C {id: 'c'}) WITH c SET c.v = c.v + 1",
                                                       "MATCH (c:C {id: 'c'}) WITH c, c.v AS was SET c.v = was + 1",
                                                       "MATCH (c:C {id: 'c'}) WITH collect(c) AS cs UNWIND cs AS x SET x.v = x.v + 1"};

// Two processes, each holding the graph in memory, taking turns at adding one to a node's count:
// each adds to the count the other left, so the count is the number of acknowledged updates, as
// each of them and a lone open afterwards read it.
TEST(Processes, TwoTakingTurnsAtOneNodesCountKeepEveryAcknowledgedUpdate) {
  testing_support::TempDir dir;
  const fs::path db = dir / "life.db";
  make_graph(db, kCountAtZero);
  int acked = 0;
  ASSERT_NO_FATAL_FAILURE(take_turns(db, kIncrement, 10, acked));
  EXPECT_EQ(acked, 20);
}

// The same update made through a WITH or an UNWIND stage before its SET (each row's new count read
// from the node as the stage passed it on), by two processes taking turns: every acknowledged
// update is in the count.
TEST(Processes, TwoTakingTurnsAtOneNodesCountThroughAStageBeforeTheSetKeepEveryAcknowledgedUpdate) {
  for (std::string_view update : kUpdatesThroughAStage) {
    SCOPED_TRACE(update);
    testing_support::TempDir dir;
    const fs::path db = dir / "life.db";
    make_graph(db, kCountAtZero);
    int acked = 0;
    ASSERT_NO_FATAL_FAILURE(take_turns(db, update, 5, acked));
  }
}

// Two processes making those updates as fast as they can, at the same time: every update either
// acknowledges is in the count.
TEST(Processes, TwoUpdatingOneNodeThroughAStageBeforeTheSetAtOnceKeepEveryAcknowledgedUpdate) {
  for (std::string_view update : kUpdatesThroughAStage) {
    SCOPED_TRACE(update);
    ASSERT_NO_FATAL_FAILURE(updates_at_once_kept(update));
  }
}

// Two processes at once each taking the first of a row of nodes by its number through a WITH stage
// and deleting it, or removing its mark: while nodes are left, every acknowledged statement finds
// one on the graph as it then is and changes it, so the changes counted equal the statements
// acknowledged, and the nodes (or marks) left are those no statement took.
TEST(Processes, TwoTakingTheFirstNodeThroughAStageAtOnceEachChangeOne) {
  struct Case {
    const char* statement;
    const char* left;
  };
  for (const Case& c : {Case{"MATCH (t:T) WITH t ORDER BY t.n LIMIT 1 DETACH DELETE t", "MATCH (t:T) RETURN t"},
                        Case{"MATCH (t:T) WHERE t.w = 1 WITH t ORDER BY t.n LIMIT 1 DETACH DELETE t", "MATCH (t:T) RETURN t"},
                        Case{"MATCH (t:T) WHERE t.w = 1 WITH t ORDER BY t.n LIMIT 1 REMOVE t.w", "MATCH (t:T) WHERE t.w = 1 RETURN t"}}) {
    SCOPED_TRACE(c.statement);
    testing_support::TempDir dir;
    const fs::path db = dir / "life.db";
    constexpr int kEach = 25, kNodes = 2 * kEach + 10;
    std::string nodes = "INSERT ";
    for (int i = 0; i < kNodes; ++i) nodes += fmt::format("{}(:T {{id: 't{}', n: {}, w: 1}})", i ? ", " : "", i, i);
    make_graph(db, nodes);
    // Each acknowledged statement says how many it changed.
    const auto take_first = [&](const Graph& g) -> std::optional<uint32_t> {
      auto r = g.query(c.statement);
      if (!r) return std::nullopt;
      const zazazizid::Value* v = r->rows.empty() ? nullptr : r->rows[0].get_value("affected_rows");
      const uint64_t changed = v && v->kind() == zazazizid::Value::Kind::Number ? static_cast<uint64_t>(v->as_number()) : r->rows_affected;
      return static_cast<uint32_t>(changed);
    };
    std::vector<uint32_t> changed;
    ASSERT_NO_FATAL_FAILURE(at_once(db, kEach, take_first, changed));
    EXPECT_GT(changed.size(), 0u);
    for (size_t i = 0; i < changed.size(); ++i) EXPECT_EQ(changed[i], 1u) << "acknowledged statement " << i;
    auto g = Graph::open(db, {.copy_at_open = false});
    ASSERT_TRUE(g) << g.error().display();
    EXPECT_EQ(rows(*g, c.left), kNodes - changed.size());
  }
}

// A REMOVE and a DELETE through a WITH stage, each deciding by what another process committed just
// before: the REMOVE takes away the property the other set, and the DELETE, choosing its nodes by a
// property the other set, deletes them with the edge the other linked to them; the graph opens
// whole afterwards.
TEST(Processes, ARemoveAndADeleteThroughAStageSeeWhatAnotherProcessCommittedBefore) {
  testing_support::TempDir dir;
  const fs::path db = dir / "life.db";
  make_graph(db, "INSERT (:C {id: 'm', v: 0}), (:C {id: 'n', v: 0})");
  Peer a(db), b(db);
  ASSERT_EQ(a.run("MATCH (x:C) RETURN x").rows, 2u);
  ASSERT_EQ(b.run("MATCH (x:C) RETURN x").rows, 2u);
  ASSERT_TRUE(b.run("MATCH (x:C {id: 'm'}) SET x.w = 1").ok);
  const auto removed = a.run("MATCH (x:C) WITH x WHERE x.w = 1 REMOVE x.w");
  EXPECT_TRUE(removed.ok) << removed.error;
  EXPECT_EQ(b.run("MATCH (x:C) WHERE x.w = 1 RETURN x").rows, 0u);
  ASSERT_TRUE(b.run("MATCH (x:C {id: 'n'}) SET x.v = 9").ok);
  ASSERT_TRUE(b.run("MATCH (x:C {id: 'm'}), (y:C {id: 'n'}) INSERT (x)-[:R]->(y)").ok);
  const auto deleted = a.run("MATCH (x:C) WITH x WHERE x.v = 9 DETACH DELETE x");
  EXPECT_TRUE(deleted.ok) << deleted.error;
  EXPECT_EQ(b.run("MATCH (x:C) RETURN x").rows, 1u);
  EXPECT_EQ(b.run("MATCH (x)-[e]->(y) RETURN e").rows, 0u);
  EXPECT_EQ(a.end(), 0);
  EXPECT_EQ(b.end(), 0);
  auto g = Graph::open(db, {.copy_at_open = false});
  ASSERT_TRUE(g) << g.error().display();
  EXPECT_EQ(rows(*g, "MATCH (x)-[e]->(y) RETURN e"), 0u);
  EXPECT_EQ(rows(*g, "MATCH (x:C) WHERE x.w = 1 RETURN x"), 0u);
  EXPECT_EQ(rows(*g, "MATCH (x:C) RETURN x"), 1u);
}

// An explicit transaction of one process changing a node, another process's update of it, then a
// statement of another session of the first process reading it (which brings that process's graph
// up to date): the transaction's next statement and its COMMIT fail, saying to run it again, and
// the count keeps the other's update; the transaction run again builds on it.
TEST(Processes, ATransactionOvertakenByAnotherProcessesUpdateThatASessionBesideItReadFails) {
  for (std::string_view update : {kIncrement, std::string_view("MATCH (c:C {id: 'c'}) WITH collect(c) AS cs UNWIND cs AS x SET x.v = x.v + 1")}) {
    SCOPED_TRACE(update);
    testing_support::TempDir dir;
    const fs::path db = dir / "life.db";
    make_graph(db, kCountAtZero);
    Peer a(db), b(db);
    ASSERT_EQ(a.run(kReadCount).v, 0.0);
    ASSERT_EQ(b.run(kReadCount).v, 0.0);
    ASSERT_TRUE(a.run("START TRANSACTION").ok);
    ASSERT_TRUE(a.run(update).ok);
    ASSERT_TRUE(b.run(kIncrement).ok);
    EXPECT_EQ(a.run(kReadCount, 1).v, 1.0);
    const auto next = a.run(update);
    EXPECT_FALSE(next.ok) << "the transaction went on from a count another process changed";
    const auto commit = a.run("COMMIT");
    EXPECT_FALSE(commit.ok);
    EXPECT_NE(commit.error.find("run the transaction again"), std::string::npos) << commit.error;
    EXPECT_EQ(a.run(kReadCount).v, 1.0);
    (void)a.run("ROLLBACK");
    ASSERT_TRUE(a.run("START TRANSACTION").ok);
    ASSERT_TRUE(a.run(update).ok);
    const auto again = a.run("COMMIT");
    EXPECT_TRUE(again.ok) << again.error;
    EXPECT_EQ(b.run(kReadCount).v, 2.0);
    EXPECT_EQ(a.end(), 0);
    EXPECT_EQ(b.end(), 0);
    EXPECT_EQ(count_alone(db), 2.0);
  }
}

// Two processes adding one to a node's count as fast as they can, at the same time: every update
// either acknowledges is in the count.
TEST(Processes, TwoUpdatingOneNodeAtOnceKeepEveryAcknowledgedUpdate) { updates_at_once_kept(kIncrement); }

// Two processes adding one to a node's count at once, one of them killed (SIGKILL) at random points
// of its open or of its updates and started again, several times: the count holds every update
// either acknowledged, and at most the one each killed process had in flight besides.
TEST(Processes, AWriterKilledAtRandomBesideAnotherLosesNoAcknowledgedUpdate) {
  testing_support::TempDir dir;
  const fs::path db = dir / "life.db";
  make_graph(db, kCountAtZero);
  int acks[2];
  ASSERT_EQ(::pipe(acks), 0);
  // `opened`, when given, hears once the graph is open.
  const auto writer = [&](bool forever, int opened) {
    return start_child([&, forever, opened] {
      ::close(acks[0]);
      auto g = Graph::open(db);
      if (!g) return 1;
      if (opened >= 0 && !send(opened, 1)) return 2;
      for (int i = 0; forever || i < 150; ++i)
        if (g->query(kIncrement) && !send(acks[1], 1)) return 3;
      return 0;
    });
  };
  const pid_t steady = writer(false, -1);
  constexpr int kKills = 8;
  std::mt19937 rng(192);
  for (int k = 0; k < kKills; ++k) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t killed = writer(true, ready[1]);
    ::close(ready[1]);
    // Every other one is killed among its updates, the others wherever their open has got to.
    if (k % 2 == 0) {
      ASSERT_EQ(read_numbers(ready[0], 1).size(), 1u);
    }
    ::close(ready[0]);
    ::usleep(rng() % 10000);
    ASSERT_EQ(::kill(killed, SIGKILL), 0);
    wait_child(killed);
  }
  EXPECT_EQ(wait_child(steady), 0);
  ::close(acks[1]);
  const size_t acked = read_numbers(acks[0], SIZE_MAX).size();
  ::close(acks[0]);
  const auto v = count_alone(db);
  ASSERT_TRUE(v);
  EXPECT_GE(*v, static_cast<double>(acked));
  EXPECT_LE(*v, static_cast<double>(acked + kKills));
}

// One process deleting a node (DETACH DELETE) that another has just linked an edge to, both holding
// the graph in memory: the delete takes the new edge with it, the other's next link to the node
// finds it gone, and the graph opens whole afterwards: every edge read and every write succeeds.
TEST(Processes, ADeleteBesideAnotherProcessesNewEdgeToTheNodeLeavesTheGraphWhole) {
  testing_support::TempDir dir;
  const fs::path db = dir / "life.db";
  make_graph(db, "INSERT (:C {id: 'm'}), (:C {id: 'n'})");
  constexpr std::string_view kLink = "MATCH (a:C {id: 'm'}), (b:C {id: 'n'}) INSERT (a)-[:R]->(b)";
  constexpr std::string_view kEdges = "MATCH (a)-[e]->(b) RETURN e";
  Peer a(db), b(db);
  ASSERT_EQ(a.run("MATCH (x) RETURN x").rows, 2u);
  ASSERT_EQ(b.run("MATCH (x) RETURN x").rows, 2u);
  const auto linked = b.run(kLink);
  ASSERT_TRUE(linked.ok) << linked.error;
  const auto deleted = a.run("MATCH (x:C {id: 'n'}) DETACH DELETE x");
  ASSERT_TRUE(deleted.ok) << deleted.error;
  EXPECT_EQ(a.run(kEdges).rows, 0u);
  // The later link fails or sees the delete: either way no edge to a node that is gone.
  const auto again = b.run(kLink);
  EXPECT_TRUE(again.ok) << again.error;
  EXPECT_EQ(b.run(kEdges).rows, 0u);
  EXPECT_EQ(b.run("MATCH (x) RETURN x").rows, 1u);
  EXPECT_EQ(a.end(), 0);
  EXPECT_EQ(b.end(), 0);
  auto g = Graph::open(db, {.copy_at_open = false});
  ASSERT_TRUE(g) << g.error().display();
  EXPECT_EQ(rows(*g, "MATCH ()-[e:R]->() RETURN e"), 0u);
  EXPECT_EQ(rows(*g, kEdges), 0u);
  EXPECT_TRUE(g->query("INSERT (:C {id: 'z'})")) << "a write after both";
  EXPECT_EQ(rows(*g, "MATCH (x:C) RETURN x"), 2u);
}

// A process that read the graph at open counting the nodes another one inserts: each of its
// statements counts every node the other acknowledged before it began, whichever of the two
// writes.
TEST(Processes, AReaderCountsTheOtherProcessesNewNodesAtItsNextStatement) {
  testing_support::TempDir dir;
  const fs::path db = dir / "life.db";
  make_graph(db, kCountAtZero);
  constexpr std::string_view kCount = "MATCH (n:CONCEPT) RETURN n";
  Peer a(db), b(db);
  ASSERT_EQ(a.run(kCount).rows, 0u);
  ASSERT_EQ(b.run(kCount).rows, 0u);
  size_t inserted = 0;
  for (int i = 0; i < 30; ++i) {
    Peer& writer = i < 20 ? a : b;
    Peer& reader = i < 20 ? b : a;
    const auto r = writer.run(fmt::format("INSERT (:CONCEPT {{name: 'c{}'}})", i));
    ASSERT_TRUE(r.ok) << r.error;
    ++inserted;
    EXPECT_EQ(reader.run(kCount).rows, inserted) << "after insert " << i;
  }
}

// The data file's meta pages as LMDB writes them: two pages, each naming its transaction at byte
// 144; the newer names the last commit.
constexpr size_t kMetaPage = 4096, kMetaTxnAt = 144;

uint64_t meta_txn(const std::string& page) {
  uint64_t txn;
  std::memcpy(&txn, page.data() + kMetaTxnAt, sizeof txn);
  return txn;
}

std::string read_at(int fd, off_t at, size_t n) {
  std::string out(n, '\0');
  EXPECT_EQ(::pread(fd, out.data(), n, at), static_cast<ssize_t>(n));
  return out;
}

// A process that looks at the store while another process's commit is half done, LMDB having
// written its meta page but not yet let reads see it (made here by writing the next meta page
// ahead of any commit, then putting it back): its statement reads the graph as it was, and once
// the commit is done its next statement reads that commit.
TEST(Processes, AProcessThatLookedWhileAnotherProcessesCommitWasHalfDoneReadsItOnceItIsDone) {
  testing_support::TempDir dir;
  const fs::path db = dir / "life.db";
  make_graph(db, kCountAtZero);
  Peer a(db), b(db);
  ASSERT_EQ(a.run(kReadCount).v, 0.0);
  ASSERT_EQ(b.run(kReadCount).v, 0.0);
  const int data = ::open((dir / "life.graph" / "data.mdb").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(data, 0);
  const std::string first = read_at(data, 0, kMetaPage), second = read_at(data, kMetaPage, kMetaPage);
  const bool second_newer = meta_txn(second) > meta_txn(first);
  std::string ahead = second_newer ? second : first;
  const uint64_t next = meta_txn(ahead) + 1;
  std::memcpy(ahead.data() + kMetaTxnAt, &next, sizeof next);
  const off_t slot = second_newer ? 0 : static_cast<off_t>(kMetaPage);
  const std::string was = second_newer ? first : second;
  ASSERT_EQ(::pwrite(data, ahead.data(), ahead.size(), slot), static_cast<ssize_t>(ahead.size()));
  EXPECT_EQ(a.run(kReadCount).v, 0.0);
  ASSERT_EQ(::pwrite(data, was.data(), was.size(), slot), static_cast<ssize_t>(was.size()));
  ::close(data);
  const auto updated = b.run(kIncrement);
  ASSERT_TRUE(updated.ok) << updated.error;
  EXPECT_EQ(a.run(kReadCount).v, 1.0) << "the process reads the graph one commit short";
  EXPECT_EQ(a.end(), 0);
  EXPECT_EQ(b.end(), 0);
}

// Two processes each inserting node-edge-node statements at the same time: every edge is found
// through the edge label index as by a read of every edge.
TEST(Processes, TwoWritingEdgesAtOnceLeaveTheLabelIndexEqualToAFullRead) {
  testing_support::TempDir dir;
  const fs::path db = dir / "life.db";
  {
    auto g = Graph::open(db);
    ASSERT_TRUE(g) << g.error().display();
  }
  constexpr int kEach = 200;
  int go[2];
  ASSERT_EQ(::pipe(go), 0);
  std::vector<pid_t> writers;
  for (int w = 0; w < 2; ++w)
    writers.push_back(start_child([&, w] {
      ::close(go[1]);
      auto g = Graph::open(db);
      if (!g) return 1;
      char c;
      if (::read(go[0], &c, 1) != 1) return 2;
      for (int i = 0; i < kEach; ++i)
        if (!g->query(fmt::format("INSERT (:CONCEPT {{name: 'a{}_{}'}})-[:R]->(:CONCEPT {{name: 'b{}_{}'}})", w, i, w, i))) return 3;
      return 0;
    }));
  ::close(go[0]);
  ASSERT_EQ(::write(go[1], "gg", 2), 2);
  ::close(go[1]);
  for (pid_t p : writers) EXPECT_EQ(wait_child(p), 0);
  auto g = Graph::open(db, {.copy_at_open = false});
  ASSERT_TRUE(g) << g.error().display();
  // Through the index first: once the whole graph is read, the label is answered from it.
  EXPECT_EQ(rows(*g, "MATCH ()-[e:R]->() RETURN e"), 2u * kEach);
  EXPECT_EQ(rows(*g, "MATCH (a)-[e]->(b) RETURN e"), 2u * kEach);
}

// The graph's owner stopped right after its acknowledged inserts, while they may still wait outside
// the store's data file, a second process opening the graph meanwhile, then the owner killed: the
// second process finds every acknowledged node and writes after them, and so does the graph opened
// alone afterwards.
TEST(Processes, AnOwnerKilledWhileAnotherOpensTheGraphLosesNoAcknowledgedNode) {
  for (int run = 0; run < 3; ++run) {
    SCOPED_TRACE(run);
    testing_support::TempDir dir;
    const fs::path db = dir / "life.db";
    int acks[2];
    ASSERT_EQ(::pipe(acks), 0);
    const pid_t owner = start_child([&] {
      ::close(acks[0]);
      auto g = Graph::open(db);
      if (!g) return 1;
      for (uint32_t i = 0;; ++i) {
        if (!insert_concept(*g, i)) return 2;
        if (!send(acks[1], i)) return 3;
      }
    });
    ::close(acks[1]);
    std::vector<uint32_t> acked = read_numbers(acks[0], 5 + static_cast<size_t>(run) * 7);
    ASSERT_EQ(::kill(owner, SIGSTOP), 0);
    int down[2], up[2];
    ASSERT_EQ(::pipe(down), 0);
    ASSERT_EQ(::pipe(up), 0);
    const pid_t second = start_child([&] {
      ::close(down[1]);
      ::close(up[0]);
      ::close(acks[0]);
      auto g = Graph::open(db);
      char c;
      if (::read(down[0], &c, 1) != 1 || !g) return 1;
      const std::set<uint32_t> seen = concepts(*g);
      if (!send(up[1], static_cast<uint32_t>(seen.size()))) return 2;
      for (uint32_t v : seen)
        if (!send(up[1], v)) return 2;
      if (!insert_concept(*g, 1000000) || !send(up[1], 1000000)) return 3;
      return 0;
    });
    ::close(down[0]);
    ::close(up[1]);
    // The second process opens meanwhile.
    ::usleep(100000);
    ASSERT_EQ(::kill(owner, SIGKILL), 0);
    wait_child(owner);
    for (uint32_t v : read_numbers(acks[0], SIZE_MAX)) acked.push_back(v);
    ::close(acks[0]);
    ASSERT_EQ(::write(down[1], "g", 1), 1);
    const auto count = read_numbers(up[0], 1);
    ASSERT_EQ(count.size(), 1u);
    const auto seen_list = read_numbers(up[0], count[0]);
    const std::set<uint32_t> seen(seen_list.begin(), seen_list.end());
    for (uint32_t v : acked) EXPECT_TRUE(seen.contains(v)) << "the second process lacks acknowledged node c" << v;
    EXPECT_EQ(read_numbers(up[0], 1), std::vector<uint32_t>{1000000});
    ::close(down[1]);
    EXPECT_EQ(wait_child(second), 0);
    ::close(up[0]);
    auto g = Graph::open(db);
    ASSERT_TRUE(g) << g.error().display();
    const std::set<uint32_t> alone = concepts(*g);
    for (uint32_t v : acked) EXPECT_TRUE(alone.contains(v)) << "the graph opened alone lacks acknowledged node c" << v;
    EXPECT_TRUE(alone.contains(1000000));
  }
}

}  // namespace
}  // namespace vinrow
