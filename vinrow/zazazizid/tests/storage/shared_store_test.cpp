// One graph store open in two processes, each holding the graph in memory through a storage manager
// of its own: what one commits, the other's next read and write build on, taken from the records
// that commit changed, or read again whole when the store no longer lists them; and a write built
// on a graph the other process changed meanwhile stores nothing.
#include <fmt/core.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "testing/processes.hpp"
#include "test_util.hpp"
#include "testing/temp_dir.hpp"
#include "zazazizid/storage/data_adapter.hpp"
#include "zazazizid/storage/storage_manager.hpp"

namespace storage_test::shared_store {

using namespace zazazizid;
using namespace zazazizid::storage;
using namespace zazazizid::storage::persistent;
namespace fs = std::filesystem;
using testing_support::start_child;
using testing_support::wait_child;

constexpr std::string_view kPath = "/s/g";

Node item(const std::string& id, double v) {
  Node n = Node::with_labels(id, {"Item"});
  n.set_property("v", Value::number(v));
  return n;
}

// a -> b -> c -> d -> a.
GraphCache ring() {
  GraphCache g;
  for (const char* id : {"a", "b", "c", "d"}) EXPECT_TRUE(g.add_node(item(id, 0)));
  EXPECT_TRUE(g.add_edge(Edge("e1", "a", "b", "NEXT")));
  EXPECT_TRUE(g.add_edge(Edge("e2", "b", "c", "NEXT")));
  EXPECT_TRUE(g.add_edge(Edge("e3", "c", "d", "NEXT")));
  EXPECT_TRUE(g.add_edge(Edge("e4", "d", "a", "NEXT")));
  return g;
}

// A change of the graph through a write of `m`: whether it was stored.
bool change(StorageManager& m, const std::function<bool(GraphCache&)>& f) {
  auto w = m.begin_graph_write(kPath);
  if (!w || !w->found() || !f(w->graph())) return false;
  return m.commit_graph_write(std::move(*w)).has_value();
}

// Node `id` with its count set to `v`, its edges kept.
bool set_count(GraphCache& g, const std::string& id, double v) {
  std::vector<Edge> edges;
  for (const auto& e : g.get_connected_edges(id))
    if (std::none_of(edges.begin(), edges.end(), [&](const Edge& x) { return x.id == e.id(); })) edges.push_back(e.to_edge());
  if (!g.remove_node(id) || !g.add_node(item(id, v))) return false;
  for (auto& e : edges)
    if (!g.add_edge(e)) return false;
  return true;
}

// Opens the store in a process of its own, makes `f` there through a storage manager of that
// process, and ends it: whether `f` succeeded.
bool in_another_process(const fs::path& dir, const std::function<bool(StorageManager&)>& f) {
  const pid_t pid = start_child([&] {
    auto m = StorageManager::init_disk_only(dir, StorageType::Disk);
    if (!m) return 1;
    const bool done = f(**m);
    return done && (*m)->shutdown() ? 0 : 2;
  });
  return wait_child(pid) == 0;
}

// The graph as the store holds it, read straight from it.
GraphCache stored(StorageManager& m) {
  auto g = DataAdapter().load_graph_by_path(*m.storage_driver(), kPath);
  EXPECT_TRUE(g) << (g ? "" : g.error());
  return g ? std::move(*g) : GraphCache();
}

// A storage manager over a new store at `dir`, holding the ring, read into memory.
std::shared_ptr<StorageManager> ring_store(const fs::path& dir) {
  auto made = StorageManager::init_disk_only(dir, StorageType::Disk);
  EXPECT_TRUE(made) << (made ? "" : made.error());
  if (!made) return nullptr;
  EXPECT_TRUE((*made)->save_graph(kPath, ring()));
  EXPECT_TRUE((*made)->get_graph_snapshot(kPath));
  return *made;
}

// Another process's commit setting node `id`'s count to `v`, for in_another_process.
std::function<bool(StorageManager&)> sets_count(const std::string& id, double v) {
  return [id, v](StorageManager& o) { return change(o, [&](GraphCache& g) { return set_count(g, id, v); }); };
}

// More commits of node a's count (0, 1, ... kKeptCommits) than the store keeps the changes of.
bool more_commits_than_kept(StorageManager& m) {
  for (uint64_t i = 0; i <= kKeptCommits; ++i)
    if (!change(m, [&](GraphCache& g) { return set_count(g, "a", static_cast<double>(i)); })) return false;
  return true;
}

// The first statement of transaction `t` on the graph of `m`: node a's count set to 40.
void set_a_to_40_in(StorageManager& m, const std::shared_ptr<TransactionWrites>& t) {
  auto w = m.begin_graph_write(kPath, t);
  ASSERT_TRUE(w && w->found()) << (w ? "" : w.error().display());
  ASSERT_TRUE(set_count(w->graph(), "a", 40));
  ASSERT_TRUE(m.commit_graph_write(std::move(*w)));
}

// A new store in a folder of its own, holding the ring, read into memory by `made`.
struct RingStore {
  testing_support::TempDir dir;
  std::shared_ptr<StorageManager> made = ring_store(dir.path());
};

struct Case {
  const char* name;
  std::function<bool(StorageManager&)> other;
  // How the graph in memory follows: from the records changed, read whole again, or gone.
  enum Follow { Records, Whole, Gone } follow;
};

// The graph in memory of one process, after each kind of commit of another: its next read equals
// what the store holds (or finds the graph gone), having read no more than it must; and a write of
// it afterwards stores over the other's commit.
TEST(SharedStore, AGraphInMemoryFollowsEachKindOfCommitOfAnotherProcess) {
  const std::vector<Case> cases = {
      {"a node's property", [](StorageManager& m) { return change(m, [](GraphCache& g) { return set_count(g, "b", 7); }); }, Case::Records},
      {"a node deleted with its edges", [](StorageManager& m) { return change(m, [](GraphCache& g) { return g.remove_node("c").has_value(); }); },
       Case::Records},
      {"an edge added", [](StorageManager& m) { return change(m, [](GraphCache& g) { return g.add_edge(Edge("e5", "a", "c", "JUMP")).has_value(); }); },
       Case::Records},
      {"an edge removed", [](StorageManager& m) { return change(m, [](GraphCache& g) { return g.remove_edge("e4").has_value(); }); },
       Case::Records},
      {"a node added with edges to and from it",
       [](StorageManager& m) {
         return change(m, [](GraphCache& g) {
           return g.add_node(item("x", 1)) && g.add_edge(Edge("e6", "x", "a", "NEXT")) && g.add_edge(Edge("e7", "b", "x", "NEXT"));
         });
       },
       Case::Records},
      {"three commits, one of them undoing another",
       [](StorageManager& m) {
         return change(m, [](GraphCache& g) { return set_count(g, "a", 1); }) &&
                change(m, [](GraphCache& g) { return g.remove_node("d").has_value(); }) &&
                change(m, [](GraphCache& g) { return g.add_node(item("d", 5)) && g.add_edge(Edge("e8", "d", "c", "NEXT")).has_value(); });
       },
       Case::Records},
      {"more commits than the store keeps the changes of", more_commits_than_kept, Case::Whole},
      {"the graph saved whole",
       [](StorageManager& m) {
         auto g = m.get_graph(kPath);
         if (!g || !*g || !(*g)->add_node(item("y", 2))) return false;
         return m.save_graph(kPath, std::move(**g)).has_value();
       },
       Case::Whole},
      {"the graph deleted", [](StorageManager& m) { return m.delete_graph(kPath).has_value(); }, Case::Gone},
      {"the graph deleted and made anew",
       [](StorageManager& m) {
         GraphCache g;
         return m.delete_graph(kPath) && g.add_node(item("z", 3)) && m.save_graph(kPath, std::move(g));
       },
       Case::Whole},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RingStore s;
    ASSERT_TRUE(s.made);
    StorageManager& m = *s.made;
    // A change of this process first: its spare then serves the graph brought up to date.
    ASSERT_TRUE(change(m, [](GraphCache& g) { return set_count(g, "a", 1); }));
    ASSERT_TRUE(m.get_graph_snapshot(kPath));
    ASSERT_TRUE(in_another_process(s.dir.path(), c.other));
    const uint64_t loads = m.graph_loads(), catch_ups = m.catch_ups();
    auto g = m.get_graph_snapshot(kPath);
    ASSERT_TRUE(g) << g.error().display();
    auto exists = m.graph_exists(kPath);
    ASSERT_TRUE(exists);
    if (c.follow == Case::Gone) {
      EXPECT_EQ(*g, nullptr);
      EXPECT_FALSE(*exists);
      continue;
    }
    ASSERT_NE(*g, nullptr);
    EXPECT_TRUE(*exists);
    EXPECT_TRUE(**g == stored(m));
    EXPECT_EQ(m.catch_ups() - catch_ups, c.follow == Case::Records ? 1u : 0u);
    EXPECT_EQ(m.graph_loads() - loads, c.follow == Case::Whole ? 1u : 0u);
    // A second read finds it current.
    ASSERT_TRUE(m.get_graph_snapshot(kPath));
    EXPECT_EQ(m.catch_ups() + m.graph_loads(), catch_ups + loads + 1);
    // A write after it builds on the other's commit.
    ASSERT_TRUE(change(m, [](GraphCache& w) { return w.add_node(item("after", 9)).has_value(); }));
    auto now = m.get_graph_snapshot(kPath);
    ASSERT_TRUE(now && *now);
    EXPECT_TRUE((*now)->contains_node("after"));
    EXPECT_TRUE(**now == stored(m));
  }
}

// A write of one process begun before another process's commit to the graph and made after it
// stores nothing and says so (made again, it may succeed); made again, it stores over that commit.
TEST(SharedStore, AWriteBuiltOnAGraphAnotherProcessChangedMeanwhileStoresNothing) {
  RingStore s;
  ASSERT_TRUE(s.made);
  StorageManager& m = *s.made;
  {
    auto w = m.begin_graph_write(kPath);
    ASSERT_TRUE(w && w->found());
    ASSERT_TRUE(w->graph().remove_node("b"));
    ASSERT_TRUE(in_another_process(s.dir.path(), [](StorageManager& o) {
      return change(o, [](GraphCache& g) { return g.add_node(item("x", 1)) && g.add_edge(Edge("e5", "x", "b", "NEXT")).has_value(); });
    }));
    auto r = m.commit_graph_write(std::move(*w));
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is_changed_meanwhile());
    EXPECT_EQ(r.error().display(), "Conflict: Graph '/s/g' was changed by another process meanwhile: run the statement again");
  }
  GraphCache after_other = stored(m);
  EXPECT_TRUE(after_other.contains_node("b"));
  EXPECT_TRUE(after_other.contains_edge("e5"));
  // Made again, on the graph as it now is: the other's new edge goes with the node.
  ASSERT_TRUE(change(m, [](GraphCache& g) { return g.remove_node("b").has_value(); }));
  GraphCache now = stored(m);
  EXPECT_FALSE(now.contains_node("b"));
  EXPECT_FALSE(now.contains_edge("e5"));
  EXPECT_TRUE(now.contains_node("x"));
  auto published = m.get_graph_snapshot(kPath);
  ASSERT_TRUE(published && *published);
  EXPECT_TRUE(**published == now);
}

// An explicit transaction that another process's commit to its graph overtook: its next statement
// fails, saying to run it again, and its COMMIT stores nothing, so the other's commit stays.
TEST(SharedStore, ATransactionOvertakenByAnotherProcessesCommitStoresNothing) {
  RingStore s;
  ASSERT_TRUE(s.made);
  StorageManager& m = *s.made;
  auto t = std::make_shared<TransactionWrites>("session s");
  ASSERT_NO_FATAL_FAILURE(set_a_to_40_in(m, t));
  ASSERT_TRUE(in_another_process(s.dir.path(), sets_count("a", 2)));
  auto next = m.begin_graph_write(kPath, t);
  ASSERT_FALSE(next);
  EXPECT_TRUE(next.error().is_changed_meanwhile());
  EXPECT_NE(next.error().display().find("ROLLBACK and run the transaction again"), std::string::npos) << next.error().display();
  EXPECT_FALSE(m.commit_transaction(*t));
  t->release();
  const GraphCache after = stored(m);
  auto a = after.get_node("a");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->get_property("v"), Value::number(2));
}


// Node `a`'s count as the store holds it; absent when the store holds no node `a`.
std::optional<double> stored_count(StorageManager& m) {
  const GraphCache g = stored(m);
  auto a = g.get_node("a");
  if (!a) return std::nullopt;
  auto v = a->get_property("v");
  return v && v->kind() == Value::Kind::Number ? std::optional<double>(v->as_number()) : std::nullopt;
}

struct Overtaken {
  const char* name;
  // The other process's commits.
  std::function<bool(StorageManager&)> other;
  // What of this process then brings the graph in memory up to date, as a statement of another of
  // its sessions would.
  std::function<bool(StorageManager&)> follow;
  // Node a's count the store holds at the end: the other's, never the transaction's.
  std::optional<double> count;
};

// An explicit transaction holding a graph that another process committed to, the commit then
// followed by this process's graph in memory before the transaction's next statement: that
// statement and the COMMIT fail as changed meanwhile (to be run again), and the store keeps the
// other's commit.
TEST(SharedStore, ATransactionWhoseGraphWasFollowedToAnotherProcessesCommitFailsItsNextStatementAndCommit) {
  const auto snapshot = [](StorageManager& m) { return m.get_graph_snapshot(kPath).has_value(); };
  const std::vector<Overtaken> cases = {
      {"a read of the graph", sets_count("a", 2), snapshot, 2},
      {"a read of one node by id", sets_count("a", 3), [](StorageManager& m) { return m.get_graph_for_id(kPath, "b").has_value(); }, 3},
      {"a look for the graph", sets_count("a", 4), [](StorageManager& m) { return m.graph_exists(kPath).has_value(); }, 4},
      {"a read of the graph whole again", more_commits_than_kept, snapshot, static_cast<double>(kKeptCommits)},
      {"a read finding the graph deleted", [](StorageManager& o) { return o.delete_graph(kPath).has_value(); }, snapshot, std::nullopt},
  };
  for (const Overtaken& c : cases) {
    SCOPED_TRACE(c.name);
    RingStore s;
    ASSERT_TRUE(s.made);
    StorageManager& m = *s.made;
    auto t = std::make_shared<TransactionWrites>("session s");
    ASSERT_NO_FATAL_FAILURE(set_a_to_40_in(m, t));
    ASSERT_TRUE(in_another_process(s.dir.path(), c.other));
    ASSERT_TRUE(c.follow(m));
    auto next = m.begin_graph_write(kPath, t);
    if (next) {
      ADD_FAILURE() << "the next statement went on from a graph another process changed";
      (void)set_count(next->graph(), "a", 41);
      (void)m.commit_graph_write(std::move(*next));
    } else {
      EXPECT_TRUE(next.error().is_changed_meanwhile()) << next.error().display();
    }
    auto committed = m.commit_transaction(*t);
    ASSERT_FALSE(committed);
    EXPECT_TRUE(committed.error().is_changed_meanwhile()) << committed.error().display();
    t->release();
    EXPECT_EQ(stored_count(m), c.count);
  }
}

// A transaction's first change of a graph, made while a read of this process follows another
// process's commit to it: the change fails as changed meanwhile and the transaction holds nothing,
// so its COMMIT stores nothing over the other's commit; its statement made again builds on it.
TEST(SharedStore, ATransactionsFirstChangeOvertakenWhileItIsMadeFailsAndHoldsNothing) {
  RingStore s;
  ASSERT_TRUE(s.made);
  StorageManager& m = *s.made;
  auto t = std::make_shared<TransactionWrites>("session s");
  {
    auto w = m.begin_graph_write(kPath, t);
    ASSERT_TRUE(w && w->found());
    ASSERT_TRUE(set_count(w->graph(), "a", 40));
    ASSERT_TRUE(in_another_process(s.dir.path(), sets_count("b", 5)));
    ASSERT_TRUE(m.get_graph_snapshot(kPath));
    auto r = m.commit_graph_write(std::move(*w));
    ASSERT_FALSE(r) << "the change was kept on a graph older than the store";
    EXPECT_TRUE(r.error().is_changed_meanwhile()) << r.error().display();
  }
  ASSERT_NO_FATAL_FAILURE(set_a_to_40_in(m, t));
  ASSERT_TRUE(m.commit_transaction(*t));
  const GraphCache after = stored(m);
  EXPECT_EQ(after.get_node("a")->get_property("v"), Value::number(40));
  EXPECT_EQ(after.get_node("b")->get_property("v"), Value::number(5));
}

// A change begun on the graph in memory (a statement's write, or a transaction's first change),
// the graph then dropped from memory and read again after another process committed to it: the
// graph read again is not the one the change was built on, so the change (the COMMIT) stores
// nothing and the other's commit stays.
TEST(SharedStore, AChangeBuiltOnAGraphDroppedFromMemoryAndReadAgainAfterAnotherProcessesCommitStoresNothing) {
  for (const bool transaction : {false, true}) {
    SCOPED_TRACE(transaction ? "a transaction" : "a statement's write");
    RingStore s;
    ASSERT_TRUE(s.made);
    StorageManager& m = *s.made;
    auto t = transaction ? std::make_shared<TransactionWrites>("session s") : nullptr;
    auto w = transaction ? m.begin_graph_write(kPath, t) : m.begin_graph_write(kPath);
    ASSERT_TRUE(w && w->found());
    ASSERT_TRUE(set_count(w->graph(), "a", 40));
    ASSERT_TRUE(m.clear_cache());
    ASSERT_TRUE(in_another_process(s.dir.path(), sets_count("b", 5)));
    // A read of another session reads it again, with the other's commit.
    auto read = m.get_graph_snapshot(kPath);
    ASSERT_TRUE(read && *read);
    EXPECT_EQ((*read)->get_node("b")->get_property("v"), Value::number(5));
    auto r = m.commit_graph_write(std::move(*w));
    if (transaction && r) r = m.commit_transaction(*t);
    ASSERT_FALSE(r) << "stored over a commit the change was not built on";
    EXPECT_TRUE(r.error().is_changed_meanwhile()) << r.error().display();
    if (t) t->release();
    const GraphCache after = stored(m);
    EXPECT_EQ(after.get_node("b")->get_property("v"), Value::number(5));
    EXPECT_EQ(after.get_node("a")->get_property("v"), Value::number(0));
  }
}

// A driver whose first read of a whole graph stops once the records are read, before the graph is
// published, until let go.
class StopsAfterTheRead : public zz_test::ForwardingDriver {
 public:
  using ForwardingDriver::ForwardingDriver;
  void forget_read_pages() override {
    inner_->forget_read_pages();
    std::unique_lock l(mu_);
    if (stopped_) return;
    stopped_ = true;
    changed_.notify_all();
    changed_.wait(l, [&] { return let_go_; });
  }
  void wait_until_stopped() {
    std::unique_lock l(mu_);
    changed_.wait(l, [&] { return stopped_; });
  }
  void let_go() {
    std::lock_guard l(mu_);
    let_go_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  bool stopped_ = false, let_go_ = false;
};

// Whether thread `tid` of this process is asleep, waiting (as /proc/<pid>/task/<tid>/stat says).
bool asleep(pid_t tid) {
  std::ifstream f(fmt::format("/proc/self/task/{}/stat", tid));
  const std::string stat((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  const size_t name_end = stat.rfind(')');
  return name_end != std::string::npos && name_end + 2 < stat.size() && stat[name_end + 2] == 'S';
}

// A statement that comes while the read at open is under way, after another process committed to
// the graph that read had read already: it waits for that read and then follows the commit, rather
// than answering from the graph as the read found it. So does a write begun the same way.
TEST(SharedStore, AStatementThatWaitsForTheReadAtOpenFollowsACommitThatReadMissed) {
  for (const bool write : {false, true}) {
    SCOPED_TRACE(write ? "a write" : "a read");
    testing_support::TempDir dir;
    ASSERT_TRUE(ring_store(dir.path()));
    auto disk = create_storage_driver(StorageType::Disk, dir.path());
    ASSERT_TRUE(disk) << disk.error().display();
    auto driver = std::make_shared<StopsAfterTheRead>(std::shared_ptr<StorageDriver>(std::move(*disk)));
    auto made = StorageManager::with_driver(driver);
    ASSERT_TRUE(made) << made.error();
    StorageManager& m = **made;
    m.load_in_background(kPath);
    driver->wait_until_stopped();
    ASSERT_TRUE(in_another_process(dir.path(), sets_count("a", 2)));
    std::atomic<pid_t> tid{0};
    std::optional<double> seen;
    const auto count = [&](const GraphCache& g) {
      auto a = g.get_node("a");
      auto v = a ? a->get_property("v") : std::nullopt;
      if (v && v->kind() == Value::Kind::Number) seen = v->as_number();
    };
    std::thread statement([&] {
      tid = ::gettid();
      if (write) {
        auto w = m.begin_graph_write(kPath);
        if (w && w->found()) count(w->graph());
        return;
      }
      auto g = m.get_graph_snapshot(kPath);
      if (g && *g) count(**g);
    });
    // The statement waits for the read (it sleeps on the graph's lock) before the read goes on.
    while (tid == 0 || !asleep(tid)) std::this_thread::yield();
    driver->let_go();
    statement.join();
    m.wait_for_background_load();
    EXPECT_EQ(seen, 2.0);
  }
}

}  // namespace storage_test::shared_store
