// Six processes on one life graph at once, each running statements on the same few records
// (counters, nodes one makes and the others link to or delete, transactions), some of them killed
// (SIGKILL) in the middle of a statement and started again: every statement acknowledged is in the
// graph, and every read sees what was acknowledged before it began.
//
// The test runs a short mix; KIVO_STORE_MIX_STATEMENTS, KIVO_STORE_MIX_KILLS and
// KIVO_STORE_MIX_SEED make it a long one (a soak), whose figures it prints at the end:
//   KIVO_STORE_MIX_STATEMENTS=2000000 KIVO_STORE_MIX_KILLS=5000 build/vinrow/vinrow_integration_tests
//   --gtest_filter='SharedMix.*'
#include <fmt/core.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <poll.h>
#include <unistd.h>

#include "testing/processes.hpp"
#include "testing/temp_dir.hpp"
#include "vinrow/graph.hpp"
#include "zazazizid/session/session.hpp"

namespace vinrow::shared_mix {

namespace fs = std::filesystem;

using testing_support::start_child;
using testing_support::wait_child;

uint64_t setting(const char* name, uint64_t fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::strtoull(v, nullptr, 10) : fallback;
}

bool write_all(int fd, const void* data, size_t n) {
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

bool read_all(int fd, void* data, size_t n) {
  char* p = static_cast<char*>(data);
  while (n > 0) {
    const ssize_t r = ::read(fd, p, n);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

bool send_text(int fd, std::string_view text) {
  const auto n = static_cast<uint32_t>(text.size());
  return write_all(fd, &n, sizeof n) && write_all(fd, text.data(), text.size());
}

std::optional<std::string> read_text(int fd) {
  uint32_t n;
  if (!read_all(fd, &n, sizeof n)) return std::nullopt;
  std::string text(n, '\0');
  if (!read_all(fd, text.data(), n)) return std::nullopt;
  return text;
}

// What a worker says of one statement.
struct Answer {
  bool ok = false;
  // The rows the statement changed or matched: its "affected_rows" when it gives one, else its count.
  uint64_t affected = 0;
  // The number its first row holds under `v`, when it does.
  std::optional<double> v;
  std::string error;
};

// A process of its own with the life graph open, which runs the statements it is sent one at a
// time and answers each.
struct Worker {
  pid_t pid = -1;
  int to = -1, from = -1;

  bool start(const fs::path& db) {
    int down[2], up[2];
    if (::pipe(down) != 0 || ::pipe(up) != 0) return false;
    pid = start_child([&] {
      ::close(down[1]);
      ::close(up[0]);
      auto g = Graph::open(db);
      if (!send_text(up[1], g ? std::string() : g.error().display()) || !g) return 1;
      for (auto text = read_text(down[0]); text && !text->empty(); text = read_text(down[0])) {
        auto r = g->query(*text);
        uint64_t affected = 0;
        std::string v;
        if (r) {
          affected = r->rows_affected;
          if (!r->rows.empty()) {
            if (const auto* a = r->rows[0].get_value("affected_rows"); a && a->kind() == zazazizid::Value::Kind::Number)
              affected = static_cast<uint64_t>(a->as_number());
            if (const auto* x = r->rows[0].get_value("v"); x && x->kind() == zazazizid::Value::Kind::Number) v = fmt::format("{}", x->as_number());
          }
        }
        const uint8_t ok = r ? 1 : 0;
        if (!write_all(up[1], &ok, 1) || !write_all(up[1], &affected, sizeof affected) || !send_text(up[1], v) ||
            !send_text(up[1], r ? std::string() : r.error().display()))
          return 2;
      }
      return 0;
    });
    ::close(down[0]);
    ::close(up[1]);
    to = down[1];
    from = up[0];
    const auto opened = read_text(from);
    EXPECT_EQ(opened, std::optional<std::string>("")) << "a worker could not open the graph";
    return opened && opened->empty();
  }
  bool send(std::string_view text) const { return send_text(to, text); }
  std::optional<Answer> answer() const {
    Answer a;
    uint8_t ok;
    if (!read_all(from, &ok, 1) || !read_all(from, &a.affected, sizeof a.affected)) return std::nullopt;
    auto v = read_text(from);
    auto error = read_text(from);
    if (!v || !error) return std::nullopt;
    a.ok = ok == 1;
    if (!v->empty()) a.v = std::stod(*v);
    a.error = std::move(*error);
    return a;
  }
  void kill() {
    ::kill(pid, SIGKILL);
    wait_child(pid);
    ::close(to);
    ::close(from);
    pid = -1;
  }
  int end() {
    (void)send_text(to, "");
    ::close(to);
    const int status = wait_child(pid);
    ::close(from);
    pid = -1;
    return status;
  }
};

constexpr int kCounters = 3;

// The made-up ids of the nodes one worker makes and others link to and delete, and where each
// stands by what was acknowledged. A node's statement in flight when its worker was killed may or
// may not have been made: the node is left alone from then on.
enum class Stage { Making, Made, Linking, Linked, Deleting, Deleted, Unknown };

// One job of a worker: the statements it runs in order, and what their answers mean.
struct Job {
  enum Kind { Increment, Pipeline, Transaction, Make, Link, Delete, ReadCounter, ReadTransactions, ReadNode } kind = Increment;
  int counter = 0;
  uint32_t node = 0;
  size_t step = 0;
  // What was acknowledged when the read was sent: the least it may see.
  uint64_t at_least = 0;
  bool rolling_back = false;
  // The transaction's node.
  uint64_t inserts = 0;
};

struct Mix {
  fs::path db;
  std::mt19937_64 rng;
  std::vector<Worker> workers;
  std::vector<std::optional<Job>> jobs;
  // Per counter: increments acknowledged, sent, and in flight in a killed worker.
  std::array<uint64_t, kCounters> acked{}, sent{}, lost{};
  uint64_t tx_acked = 0, tx_sent = 0, tx_lost = 0, tx_nodes = 0;
  std::vector<Stage> nodes;
  std::deque<uint32_t> made, linked;
  uint64_t statements = 0, answered = 0, reads = 0, kills = 0, conflicts = 0, failed = 0;

  // The roles: the first three run autocommit updates, pipelines and transactions on the counters,
  // the next make nodes, link to them and delete them; every one also reads.
  Job next_job(size_t w) {
    Job j;
    const uint64_t roll = rng() % 100;
    j.counter = static_cast<int>(rng() % kCounters);
    if (roll < 35) {
      const uint64_t what = rng() % 4;
      j.kind = what == 0 ? Job::ReadTransactions : what == 1 && !made.empty() ? Job::ReadNode : Job::ReadCounter;
      if (j.kind == Job::ReadNode) j.node = made[rng() % made.size()];
      return j;
    }
    switch (w) {
      case 0: j.kind = Job::Increment; break;
      case 1: j.kind = Job::Pipeline; break;
      case 2: j.kind = Job::Transaction; break;
      case 3: j.kind = roll < 80 ? Job::Make : Job::Increment; break;
      case 4: j.kind = roll < 80 && !made.empty() ? Job::Link : Job::Pipeline; break;
      default: j.kind = roll < 80 && !linked.empty() ? Job::Delete : Job::Transaction; break;
    }
    if (j.kind == Job::Make) {
      j.node = static_cast<uint32_t>(nodes.size());
      nodes.push_back(Stage::Making);
    } else if (j.kind == Job::Link) {
      j.node = made.front();
      made.pop_front();
      nodes[j.node] = Stage::Linking;
    } else if (j.kind == Job::Delete) {
      j.node = linked.front();
      linked.pop_front();
      nodes[j.node] = Stage::Deleting;
    }
    return j;
  }

  std::string text(const Job& j) const {
    const std::string c = fmt::format("c{}", j.counter);
    switch (j.kind) {
      case Job::Increment: return fmt::format("MATCH (c:C {{id: '{}'}}) SET c.v = c.v + 1", c);
      case Job::Pipeline: return fmt::format("MATCH (c:C {{id: '{}'}}) WITH collect(c) AS cs UNWIND cs AS x SET x.v = x.v + 1", c);
      case Job::Transaction: {
        if (j.rolling_back) return "ROLLBACK";
        static constexpr const char* kSteps[] = {"START TRANSACTION", "MATCH (t:C {id: 't'}) SET t.v = t.v + 1", "", "COMMIT"};
        if (j.step == 2) return fmt::format("INSERT (:TN {{id: 'tn{}'}})", j.inserts);
        return kSteps[j.step];
      }
      case Job::Make: return fmt::format("INSERT (:D {{id: 'd{}'}})", j.node);
      case Job::Link: return fmt::format("MATCH (d:D {{id: 'd{}'}}) INSERT (:M {{id: 'm{}'}})-[:LD]->(d)", j.node, j.node);
      case Job::Delete: return fmt::format("MATCH (d:D {{id: 'd{}'}}) DETACH DELETE d", j.node);
      case Job::ReadCounter: return fmt::format("MATCH (c:C {{id: '{}'}}) RETURN c.v AS v", c);
      case Job::ReadTransactions: return "MATCH (n:TN) RETURN count(n) AS v";
      case Job::ReadNode: return fmt::format("MATCH (d:D {{id: 'd{}'}}) RETURN count(d) AS v", j.node);
    }
    return {};
  }

  // Sends the job's next statement; counts what it may change from now on.
  bool send(size_t w) {
    Job& j = *jobs[w];
    if (j.kind == Job::ReadCounter) j.at_least = acked[j.counter];
    if (j.kind == Job::ReadTransactions) j.at_least = tx_acked;
    if ((j.kind == Job::Increment || j.kind == Job::Pipeline)) ++sent[j.counter];
    if (j.kind == Job::Transaction && j.step == 2 && !j.rolling_back) j.inserts = tx_nodes++;
    if (j.kind == Job::Transaction && j.step == 3 && !j.rolling_back) ++tx_sent;
    ++statements;
    return workers[w].send(text(j));
  }

  // What the answer says; false when the job is done.
  bool take(size_t w, const Answer& a) {
    ++answered;
    Job& j = *jobs[w];
    const std::string said = fmt::format("worker {}: {} ({})", w, text(j), a.ok ? "acknowledged" : a.error);
    if (!a.ok && !j.rolling_back) {
      if (a.error.find("Conflict") != std::string::npos) {
        ++conflicts;
      } else {
        ++failed;
        if (std::getenv("KIVO_STORE_MIX_SHOW")) fmt::print("{}\n", said);
      }
    }
    switch (j.kind) {
      case Job::Increment:
      case Job::Pipeline:
        if (a.ok) {
          EXPECT_EQ(a.affected, 1u) << said;
          ++acked[j.counter];
        }
        return false;
      case Job::Transaction:
        if (j.rolling_back) return false;
        if (!a.ok) {
          if (j.step == 0) return false;
          j.rolling_back = true;
          return true;
        }
        if (j.step == 3) {
          ++tx_acked;
          return false;
        }
        ++j.step;
        return true;
      case Job::Make:
        nodes[j.node] = a.ok ? Stage::Made : Stage::Unknown;
        if (a.ok) made.push_back(j.node);
        return false;
      case Job::Link:
        if (a.ok) {
          EXPECT_GT(a.affected, 0u) << said << ": the node it links to was acknowledged before";
        }
        nodes[j.node] = a.ok ? Stage::Linked : Stage::Made;
        (a.ok ? linked : made).push_back(j.node);
        return false;
      case Job::Delete:
        if (a.ok) {
          EXPECT_EQ(a.affected, 1u) << said << ": the node it deletes was acknowledged before";
        }
        nodes[j.node] = a.ok ? Stage::Deleted : Stage::Linked;
        if (!a.ok) linked.push_back(j.node);
        return false;
      case Job::ReadCounter:
      case Job::ReadTransactions: {
        ++reads;
        EXPECT_TRUE(a.ok && a.v) << said;
        if (!a.v) return false;
        const uint64_t most = j.kind == Job::ReadCounter ? sent[j.counter] : tx_sent;
        EXPECT_GE(*a.v, static_cast<double>(j.at_least)) << said << ": a read behind what was acknowledged before it began";
        EXPECT_LE(*a.v, static_cast<double>(most)) << said;
        return false;
      }
      case Job::ReadNode:
        ++reads;
        EXPECT_TRUE(a.ok && a.v) << said;
        // Made before the read began, and neither deleted nor being deleted meanwhile.
        if (a.v && (nodes[j.node] == Stage::Made || nodes[j.node] == Stage::Linking || nodes[j.node] == Stage::Linked)) {
          EXPECT_EQ(*a.v, 1.0) << said << ": a node acknowledged before the read began is missing";
        }
        return false;
    }
    return false;
  }

  // A worker killed with its job's statement in flight: what that statement may have changed.
  void killed(size_t w) {
    ++kills;
    if (!jobs[w]) return;
    const Job& j = *jobs[w];
    if (j.kind == Job::Increment || j.kind == Job::Pipeline) ++lost[j.counter];
    if (j.kind == Job::Transaction && j.step == 3 && !j.rolling_back) ++tx_lost;
    if (j.kind == Job::Make || j.kind == Job::Link || j.kind == Job::Delete) nodes[j.node] = Stage::Unknown;
    jobs[w].reset();
  }

  void run(uint64_t total, uint64_t kill_count) {
    workers.resize(6);
    jobs.resize(workers.size());
    for (auto& w : workers) ASSERT_TRUE(w.start(db));
    // Kills fall at random statements, spread over the whole mix.
    const uint64_t every = std::max<uint64_t>(1, total / (kill_count + 1));
    uint64_t next_kill = 1 + rng() % every;
    while (answered < total || std::any_of(jobs.begin(), jobs.end(), [](const auto& j) { return j.has_value(); })) {
      for (size_t w = 0; w < workers.size(); ++w)
        if (!jobs[w] && answered + workers.size() <= total) {
          jobs[w] = next_job(w);
          ASSERT_TRUE(send(w));
          if (kills < kill_count && statements >= next_kill) {
            next_kill += every / 2 + rng() % every;
            // Somewhere inside the statement: its parse, its change, its commit, or just after.
            ::usleep(static_cast<useconds_t>(rng() % 3000));
            workers[w].kill();
            killed(w);
            ASSERT_TRUE(workers[w].start(db));
          }
        }
      std::vector<pollfd> fds;
      std::vector<size_t> of;
      for (size_t w = 0; w < workers.size(); ++w)
        if (jobs[w]) {
          fds.push_back({workers[w].from, POLLIN, 0});
          of.push_back(w);
        }
      if (fds.empty()) continue;
      // A ceiling against a hang, never a measure of the machine.
      const int ready = ::poll(fds.data(), fds.size(), 120000);
      ASSERT_GT(ready, 0) << "no worker answered for two minutes";
      for (size_t i = 0; i < fds.size(); ++i) {
        if (!(fds[i].revents & (POLLIN | POLLHUP))) continue;
        const size_t w = of[i];
        auto a = workers[w].answer();
        ASSERT_TRUE(a) << "worker " << w << " ended";
        if (take(w, *a)) ASSERT_TRUE(send(w));
        else jobs[w].reset();
      }
    }
    for (auto& w : workers) EXPECT_EQ(w.end(), 0);
  }
};

double number(const Graph& g, const std::string& text) {
  auto r = g.query(text);
  EXPECT_TRUE(r) << text << ": " << (r ? "" : r.error().display());
  if (!r || r->rows.empty()) return -1;
  const auto* v = r->rows[0].get_value("v");
  return v && v->kind() == zazazizid::Value::Kind::Number ? v->as_number() : -1;
}

// The mix, then the graph opened alone: each counter holds every acknowledged update (and at most
// those in flight when a worker was killed), the transactions' counter equals their nodes, every
// acknowledged node, link and delete is there, and nothing links to a node that is gone.
TEST(SharedMix, SixProcessesOnTheSameFewRecordsWithKillsKeepEveryAcknowledgedStatement) {
  testing_support::TempDir dir;
  Mix mix;
  mix.db = dir / "life.db";
  mix.rng.seed(setting("KIVO_STORE_MIX_SEED", 20260611));
  {
    auto g = Graph::open(mix.db);
    ASSERT_TRUE(g) << g.error().display();
    ASSERT_TRUE(g->query("INSERT (:C {id: 'c0', v: 0}), (:C {id: 'c1', v: 0}), (:C {id: 'c2', v: 0}), (:C {id: 't', v: 0})"));
  }
  ASSERT_NO_FATAL_FAILURE(mix.run(setting("KIVO_STORE_MIX_STATEMENTS", 600), setting("KIVO_STORE_MIX_KILLS", 8)));
  auto g = Graph::open(mix.db, {.copy_at_open = false});
  ASSERT_TRUE(g) << g.error().display();
  for (int c = 0; c < kCounters; ++c) {
    const double v = number(*g, fmt::format("MATCH (c:C {{id: 'c{}'}}) RETURN c.v AS v", c));
    EXPECT_GE(v, static_cast<double>(mix.acked[c])) << "counter c" << c << " lost acknowledged updates";
    EXPECT_LE(v, static_cast<double>(mix.acked[c] + mix.lost[c])) << "counter c" << c;
  }
  const double t = number(*g, "MATCH (t:C {id: 't'}) RETURN t.v AS v"), tn = number(*g, "MATCH (n:TN) RETURN count(n) AS v");
  EXPECT_EQ(t, tn) << "a transaction's update without its node, or its node without its update";
  EXPECT_GE(t, static_cast<double>(mix.tx_acked)) << "acknowledged transactions lost";
  EXPECT_LE(t, static_cast<double>(mix.tx_acked + mix.tx_lost));
  size_t made = 0, linked = 0, deleted = 0;
  for (uint32_t i = 0; i < mix.nodes.size(); ++i) {
    const Stage s = mix.nodes[i];
    if (s == Stage::Unknown) continue;
    const double d = number(*g, fmt::format("MATCH (d:D {{id: 'd{}'}}) RETURN count(d) AS v", i));
    const double link = number(*g, fmt::format("MATCH (m:M {{id: 'm{}'}})-[:LD]->(d:D {{id: 'd{}'}}) RETURN count(m) AS v", i, i));
    EXPECT_EQ(d, s == Stage::Deleted ? 0.0 : 1.0) << "node d" << i;
    EXPECT_EQ(link, s == Stage::Linked ? 1.0 : 0.0) << "the link to node d" << i;
    if (s == Stage::Deleted) {
      EXPECT_EQ(number(*g, fmt::format("MATCH (m:M {{id: 'm{}'}}) RETURN count(m) AS v", i)), 1.0) << "the node linked to d" << i;
    }
    made += s == Stage::Made;
    linked += s == Stage::Linked;
    deleted += s == Stage::Deleted;
  }
  EXPECT_EQ(number(*g, "MATCH (m:M)-[e:LD]->(d) RETURN count(e) AS v"), number(*g, "MATCH ()-[e:LD]->() RETURN count(e) AS v"));
  fmt::print("mix: {} statements sent, {} answered ({} reads), {} conflicts, {} other failures, {} kills; counters {} {} {}, "
             "{} transactions, nodes made {} linked {} deleted {}\n",
             mix.statements, mix.answered, mix.reads, mix.conflicts, mix.failed, mix.kills, mix.acked[0], mix.acked[1], mix.acked[2], mix.tx_acked,
             made, linked, deleted);
}

}  // namespace vinrow::shared_mix
