// The life graph opened by several processes at once: what each acknowledges stays, whichever of
// them ends, and the stored indexes stay equal to what a full read finds.
#include <fmt/core.h>

#include <csignal>
#include <cstdint>
#include <functional>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "fixture.hpp"
#include "testing/processes.hpp"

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
