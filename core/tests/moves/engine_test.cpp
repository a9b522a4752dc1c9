// The moves engine on a real graph directory and loopback HTTP servers: what an agent's and a
// user's resolution run, at most once per (move, block, answer) across resolutions and restarts,
// failures that do not stop the next callback, http, compose and graph runs.
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <nlohmann/json.hpp>
#include <thread>

#include "core/events/events.hpp"
#include "core/moves/engine.hpp"
#include "core/moves/graph_operations.hpp"
#include "testing/silent_port.hpp"
#include "testing/temp_dir.hpp"
#include "vinrow/graph.hpp"
#include "vinrow/shared_graph.hpp"

namespace core_moves_test {

namespace {

using namespace std::chrono_literals;
using kivo::moves::CallbackInvocation;
using kivo::moves::CallbackMode;
using kivo::moves::EngineSettings;
using kivo::moves::JsonText;
using kivo::moves::MovesEngine;
using kivo::moves::Resolver;
using kivo::moves::ResolveRequest;
using nlohmann::json;

// ---- events, and whether the graph lock was free when each one was fired ----

std::mutex g_events_mu;
// Shared by the whole program because the event callback registered in SetUp is a plain function
// with no pointer to a fixture. Read or changed only under g_events_mu; one entry is the event
// name, a space and the JSON payload.
std::vector<std::string> g_events;
// Null switches the lock probing off, so most tests only collect event texts. A test that sets it
// does so under g_events_mu, and TearDown sets it back to null before the graph goes away.
vinrow::SharedGraph* g_graph = nullptr;
std::vector<std::future<bool>> g_probes;
// One probe for each event fired while g_graph is set, in the same order as g_in_time. A
// shared_future lets a test copy the list and read the answers after it has released g_events_mu.
std::vector<std::shared_future<bool>> g_lock_free;
std::vector<bool> g_in_time;

// Runs on the thread that fires the event and holds g_events_mu while it probes. If that thread
// held the graph lock, the probe could not finish, the wait would give up after 2 s and false
// would go into g_in_time; the event text is recorded either way.
void record_event(const char* name, const char* payload) {
  std::lock_guard lock(g_events_mu);
  g_events.push_back(std::string(name) + " " + payload);
  if (g_graph) {
    // Another thread tries the lock: it gets it at once only when the firing thread holds none.
    auto probe = std::async(std::launch::async, [graph = g_graph] { return graph->lock().has_value(); }).share();
    // The limit turns a lock that is still held into a failed expectation instead of a hang: the
    // firing thread cannot let go of the graph lock until this function returns.
    g_in_time.push_back(probe.wait_for(2s) == std::future_status::ready);
    g_lock_free.push_back(probe);  // kept: a probe still waiting must not be waited for here
  }
}

// ---- a loopback server that counts and records requests ----

class Server {
 public:
  // One handler serves all the paths and methods, so the counts go by path alone. The port is
  // bound before the thread starts, which lets url() give the real address, and the constructor
  // returns only once the server runs, so the first request of a test cannot come too early.
  Server() {
    auto record = [this](const httplib::Request& req, httplib::Response& res) {
      {
        // The lock covers the bookkeeping only and is gone before the answer is chosen. The
        // "/fail-once" branch calls hits(), which takes the same non-recursive mutex, and "/slow"
        // sleeps while a test polls hits("/slow"); both would block if the lock were still held.
        std::lock_guard lock(mu_);
        ++hits_[req.path];
        // Method, body, Authorization, in the order in which last() hands them out. A request
        // without the Authorization header leaves an empty string there.
        last_ = {req.method, req.body, req.get_header_value("Authorization")};
        // Every header but those that frame the request, names in lower case; cpp-httplib files
        // the connection's addresses among the headers too (REMOTE_ADDR and the like).
        last_headers_.clear();
        static const std::set<std::string> kNotSent = {"host", "content-length", "remote_addr", "remote_port", "local_addr", "local_port"};
        for (const auto& [name, value] : req.headers) {
          std::string lower;
          // The cast to unsigned char is needed because std::tolower is undefined for negative
          // values, which a plain char can hold.
          for (char c : name) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
          if (!kNotSent.contains(lower)) last_headers_.push_back(lower + ": " + value);
        }
        // Tests compare the whole list, so they write their expected headers in this sorted order,
        // for example "content-type: ..." before "x-answer: ...".
        std::ranges::sort(last_headers_);
      }
      if (req.path == "/fail") {
        res.status = 500;
        res.set_content("boom", "text/plain");
      } else if (req.path == "/fail-once") {
        // The request being answered is already counted, so the first one sees 1 and gets 500, and
        // the second sees 2 and gets 200. The count belongs to this Server object: a test that
        // needs a fresh failure needs a fresh Server.
        res.status = hits(req.path) == 1 ? 500 : 200;
        res.set_content(res.status == 500 ? "boom" : "ok", "text/plain");
      } else if (req.path == "/none") {
        res.status = 204;
      } else if (req.path == "/missing") {
        res.status = 404;
        res.set_content("nope", "text/plain");
      } else if (req.path == "/slow") {
        // At most 100 sleeps of 20 ms, so about 2 s. The flag is looked at before each sleep, so
        // the destructor waits for roughly one sleep and not for the rest of the answer.
        for (int i = 0; i < 100 && !stopping_; ++i) std::this_thread::sleep_for(20ms);
        res.set_content("late", "text/plain");
      } else if (req.path == "/big") {
        // 10 << 20 is 10485760, the limit named in the error that HttpCallbacks expects; the body
        // is one byte longer, the smallest size that must be refused.
        res.set_content(std::string((10u << 20) + 1, 'x'), "text/plain");
      } else {
        // "/ok", "/h" and "/h2" end here. The status 201 differs from the 200 of "/fail-once", so
        // a message tells which kind of step gave it, and the echo shows the body that arrived.
        res.status = 201;
        res.set_content("echo:" + req.body, "text/plain");
      }
    };
    // A path that is not in this list gets the library's own 404 and is not counted, so a new test
    // path must be added here before hits() can see it.
    for (const char* p : {"/ok", "/fail", "/fail-once", "/none", "/missing", "/slow", "/big", "/h", "/h2"}) {
      server_.Get(p, record);
      server_.Post(p, record);
      server_.Put(p, record);
      server_.Patch(p, record);
      server_.Delete(p, record);
    }
    // The system picks a free port, so several servers, and test programs running side by side, do
    // not collide.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(1ms);
  }
  // The order matters: the flag lets a "/slow" handler leave its loop, stop() makes
  // listen_after_bind return, and only then can the join finish. Destroying the thread object
  // without the join would end the program.
  ~Server() {
    stopping_ = true;
    server_.stop();
    thread_.join();
  }
  std::string url(std::string_view path) const { return "http://127.0.0.1:" + std::to_string(port_) + std::string(path); }
  int hits(const std::string& path) {
    std::lock_guard lock(mu_);
    // Looking up a path that was never requested inserts it with 0, so a test can ask for a path
    // that should not have been hit.
    return hits_[path];
  }
  std::tuple<std::string, std::string, std::string> last() {
    std::lock_guard lock(mu_);
    return last_;
  }
  std::vector<std::string> last_headers() {
    std::lock_guard lock(mu_);
    return last_headers_;
  }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  // Atomic because the "/slow" handler reads it on a server thread without holding mu_.
  std::atomic<bool> stopping_{false};
  std::mutex mu_;
  std::map<std::string, int> hits_;
  std::tuple<std::string, std::string, std::string> last_;
  std::vector<std::string> last_headers_;
};

// The extra text is pasted in before the closing brace, so it must be empty or start with a comma:
// the extra ,"method":"get" gives {"type":"http","url":"...","method":"get"}. Nothing is escaped
// here; quotes inside a value must already be escaped for JSON.
std::string http_callback(const std::string& url, const std::string& extra = "") {
  return R"({"type":"http","url":")" + url + "\"" + extra + "}";
}
// Takes the JSON text of the whole operations array, brackets included, since some tests need an
// empty or malformed list.
std::string graph_callback(const std::string& operations) { return R"({"type":"graph","operations":)" + operations + "}"; }
// Builds one element of a move's block array. The id is also the key under which the answers
// object holds this block's answer: block "h" is answered by {"h":"x"}.
std::string block(const std::string& id, const std::string& callback, const std::string& mode = "deferred") {
  return R"({"type":"poll","id":")" + id + R"(","on_response":{"mode":")" + mode + R"(","callback":)" + callback + "}}";
}

class Engine : public ::testing::Test {
 protected:
  // The events are cleared last, so a test starts with an empty list whatever ran before it in the
  // same process. open() must come first because the tests use the engine and the graph straight
  // away.
  void SetUp() override {
    open();
    kivo::events::callback::register_callback(record_event);
    std::lock_guard lock(g_events_mu);
    g_events.clear();
  }
  // The engine is destroyed first, while the callback is still registered and the globals are
  // intact; the probing state is cleared only after that.
  void TearDown() override {
    engine_.reset();
    kivo::events::callback::unregister_callback();
    std::lock_guard lock(g_events_mu);
    g_graph = nullptr;
    // Dropping the last reference to a future made by std::async waits for its thread. That
    // matters here: a probe uses the raw graph pointer, and graph_ lives until the fixture's
    // members are destroyed, which comes after TearDown.
    g_lock_free.clear();
    g_in_time.clear();
  }

  // Also plays the restart: called again, it opens the same directory with a new engine, so
  // whatever the engine still knows must have come from the graph. The engine is dropped before
  // graph_ because it shares that pointer; otherwise the old graph would still be open when the
  // directory is opened again. The default allows private addresses, since the test servers listen
  // on loopback.
  void open(bool allow_private = true) {
    engine_.reset();
    graph_.reset();
    auto graph = vinrow::Graph::open(dir_ / "life.graph");
    ASSERT_TRUE(graph) << graph.error().display();
    graph_ = std::make_shared<vinrow::SharedGraph>(std::move(*graph));
    EngineSettings settings;
    settings.http = EngineSettings::default_http(allow_private);
    engine_ = std::make_unique<MovesEngine>(graph_, nullptr, settings);
  }

  void create_move(const std::string& id, const std::vector<std::string>& blocks) {
    std::string array = "[";
    // The text starts as "[", so a size above 1 means a block is already there and a comma is due.
    // No blocks at all gives "[]", a move with nothing to run.
    for (const auto& b : blocks) array += (array.size() > 1 ? "," : "") + b;
    array += "]";
    // Two results are nested: the outer one tells whether the graph could be locked and used, the
    // inner one whether the operation itself succeeded. Both are checked here and in the other
    // calls to with().
    auto r = graph_->with([&](vinrow::Graph& g) { return g.create_move(id, "agent-1", "T", "L", "C", array); });
    ASSERT_TRUE(r && *r);
  }

  // The revision of the move as stored now (what the user is shown).
  std::string revision(const std::string& id) {
    // There is a third level: the move may be absent even when the read succeeds. A failed read or
    // an absent move gives an empty string. The revision is computed from the blocks alone, so
    // resolving a move or recording a run does not change it.
    auto r = graph_->with([&](vinrow::Graph& g) { return g.get_move(id); });
    return r && *r && **r ? kivo::moves::move_revision((***r).blocks) : std::string();
  }

  // Resolves as the move is now and waits for the background run.
  void resolve(const std::string& id, std::optional<std::string> response, Resolver resolver) {
    // The fields are the move id, who resolves, the status, the response, the kind of resolver and
    // the revision. Without a status the move becomes "made"; without a response the stored
    // answers are used. Waiting for the runner is what lets a test read hits and records right
    // after this call.
    auto r = engine_->resolve_move(ResolveRequest{id, "user", std::nullopt, std::move(response), resolver, revision(id)});
    ASSERT_TRUE(r) << r.error();
    engine_->runner().wait_idle();
  }

  // A failed read counts as "does not exist".
  bool node_exists(const std::string& id) {
    auto r = graph_->with([&](vinrow::Graph& g) { return g.node_exists(id); });
    return r && *r && **r;
  }
  // Gives (block, answer) pairs for callbacks that have finished. A composition that stopped
  // halfway is not among them, although its finished steps are remembered; a failed read gives an
  // empty list as well.
  std::vector<std::pair<std::string, std::string>> record(const std::string& move) {
    auto r = graph_->with([&](vinrow::Graph& g) { return kivo::moves::read_callbacks_run(g, move); });
    return r && *r ? (*r)->keys() : std::vector<std::pair<std::string, std::string>>{};
  }
  std::vector<std::string> events() {
    std::lock_guard lock(g_events_mu);
    return g_events;
  }

  // The order of these members is part of the design: they are destroyed from the last to the
  // first, so the graph is closed before the directory that holds its files goes.
  testing_support::TempDir dir_;
  std::shared_ptr<vinrow::SharedGraph> graph_;
  std::unique_ptr<MovesEngine> engine_;
  Server server_;
};

// The answer is put into the id and the name alike: the answer "1" creates the node n-1 with the
// name "N 1", so a node's id shows which answer ran.
const std::string kCreateN = R"([{"op":"create_node","id":"n-{value}","kind":"action","name":"N {value}"}])";

TEST_F(Engine, AnAgentRunsOnlyGraphCallbacksTheUserTheRestAndNothingRunsTwice) {
  // A composition whose only child is a graph callback. The agent's run below executes it, as it
  // does a bare graph callback.
  const std::string compose = R"({"type":"compose","callbacks":[)" +
                              graph_callback(R"([{"op":"create_node","id":"c-{value}","kind":"entity","name":"C"}])") + "]}";
  // Block "c" is immediate but is never run through execute_block_callback here, so resolving the
  // move has to run it too. Only "h" sends a request, which makes the hits on "/h" the measure of
  // what ran.
  create_move("m", {block("g", graph_callback(kCreateN)), block("h", http_callback(server_.url("/h"), R"(,"body_template":"{value}")")),
                    block("c", compose, "immediate")});
  const std::string answers = R"({"g":"1","h":"x","c":"2"})";

  resolve("m", answers, Resolver::Agent);
  EXPECT_TRUE(node_exists("n-1"));
  EXPECT_TRUE(node_exists("c-2"));
  EXPECT_EQ(server_.hits("/h"), 0);  // the agent cannot run the request
  EXPECT_EQ(record("m"), (std::vector<std::pair<std::string, std::string>>{{"g", "1"}, {"c", "2"}}));

  // The move JSON keeps its eleven keys; the record is not one of them.
  auto move = graph_->with([](vinrow::Graph& g) { return g.get_move("m"); });
  ASSERT_TRUE(move && *move && **move);
  EXPECT_EQ((***move).status, "made");
  EXPECT_EQ((***move).response, answers);

  // The user resolves without new answers: the stored ones run what has not run yet.
  resolve("m", std::nullopt, Resolver::User);
  // The agent's resolution left "h" out of the record, so it is still due and runs now with the
  // stored answer "x"; "g" and "c" are already recorded.
  EXPECT_EQ(server_.hits("/h"), 1);
  EXPECT_EQ(std::get<1>(server_.last()), "x");
  resolve("m", std::nullopt, Resolver::User);
  EXPECT_EQ(server_.hits("/h"), 1);

  // A restart remembers it.
  open();
  resolve("m", answers, Resolver::User);
  EXPECT_EQ(server_.hits("/h"), 1);
  EXPECT_EQ(record("m").size(), 3u);

  // A changed answer runs once more.
  resolve("m", R"({"g":"1","h":"y","c":"2"})", Resolver::User);
  // The answers to "g" and "c" are the same as before and are skipped; "h" with "y" is a new pair
  // and runs for the first of the two calls only, which takes the count from 1 to 2.
  resolve("m", R"({"g":"1","h":"y","c":"2"})", Resolver::User);
  EXPECT_EQ(server_.hits("/h"), 2);
  EXPECT_EQ(std::get<1>(server_.last()), "y");

  // Running the block's callback through the application: the same rule.
  auto again = engine_->execute_block_callback("m", "h", "y", revision("m"));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->message, "Callback already ran for this answer");
  EXPECT_EQ(server_.hits("/h"), 2);
  // "z" is not the answer stored in the move, which is still "y". The rule looks at the pair of
  // block and answer, so this one runs and the count goes to 3.
  auto fresh = engine_->execute_block_callback("m", "h", "z", revision("m"));
  ASSERT_TRUE(fresh) << fresh.error();
  EXPECT_EQ(fresh->message, "HTTP POST 201");
  EXPECT_EQ(kivo::moves::block_callback_answer(fresh), R"({"success":true,"message":"HTTP POST 201","result":{"status":201,"body":"echo:z"}})");
  EXPECT_EQ(server_.hits("/h"), 3);
}

TEST_F(Engine, ResolutionWritesFiresAndRefuses) {
  create_move("m", {});
  // An agent may leave the revision out, which a user may not. The explicit status replaces
  // "made", and a response that is not JSON does not make the resolution fail; with no blocks
  // there is nothing to run either.
  auto r = engine_->resolve_move(ResolveRequest{"m", "user", "held", "not json", Resolver::Agent});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, "held");
  engine_->runner().wait_idle();
  EXPECT_EQ(events(), std::vector<std::string>{R"(move_resolved {"type":"move_resolved","data":{"move_id":"m","status":"held"}})"});
  // No revision is given here, yet the error says that the move is not found: that is settled
  // before the revision is judged.
  auto missing = engine_->resolve_move(ResolveRequest{"nope", "user", std::nullopt, std::nullopt, Resolver::User});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Failed to make move: Not found: Move 'nope' not found");
  EXPECT_EQ(events().size(), 1u);
  EXPECT_EQ(engine_->execute_block_callback("nope", "b", "v", "").error(), "Move 'nope' not found");
}

// A move changed after the user saw it (an MCP client's kivo_update_move): the user's answer
// neither resolves it nor runs the new callbacks.
TEST_F(Engine, AMoveChangedSinceItWasShownIsRefusedAndNothingRuns) {
  // The callback goes to "/h" now and to "/ok" after the change, so the path that is hit tells
  // which version of the block ran.
  create_move("m", {block("h", http_callback(server_.url("/h")))});
  const std::string shown = revision("m");
  ASSERT_EQ(shown.size(), 64u);
  auto changed = graph_->with([&](vinrow::Graph& g) {
    return g.update_move("m", "[" + block("h", http_callback(server_.url("/ok"))) + "]", std::nullopt, std::nullopt,
                         std::nullopt);
  });
  ASSERT_TRUE(changed && *changed);
  ASSERT_NE(revision("m"), shown);

  struct Case {
    const char* what;
    std::optional<std::string> revision;
    std::string error;
  };
  // The invented revision has the same length as a real one, so it can only be refused for its
  // content.
  const std::vector<Case> cases = {
      {"the revision shown", shown, "Move 'm' changed since it was shown"},
      {"no revision", std::nullopt, "Move 'm' cannot be resolved without the revision that was shown"},
      {"an invented one", std::string(64, '0'), "Move 'm' changed since it was shown"},
  };
  for (const Case& c : cases) {
    auto r = engine_->resolve_move(ResolveRequest{"m", "user", std::nullopt, R"({"h":"1"})", Resolver::User, c.revision});
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error(), c.error) << c.what;
    // This call takes a plain string, so a missing revision is passed as an empty one. It gets the
    // "changed" error, whereas resolve_move has a text of its own for a missing revision.
    auto run = engine_->execute_block_callback("m", "h", "1", c.revision.value_or(""));
    ASSERT_FALSE(run) << c.what;
    EXPECT_EQ(run.error(), "Move 'm' changed since it was shown") << c.what;
  }
  // Without this wait, a run wrongly started in the background might not have reached the server
  // yet and the zero below would prove nothing.
  engine_->runner().wait_idle();
  EXPECT_EQ(server_.hits("/h") + server_.hits("/ok"), 0);
  EXPECT_TRUE(events().empty());
  auto move = graph_->with([](vinrow::Graph& g) { return g.get_move("m"); });
  ASSERT_TRUE(move && *move && **move);
  EXPECT_NE((***move).status, "made");  // nothing written

  // An agent's stale revision is refused too; the current one resolves.
  EXPECT_EQ(engine_->resolve_move(ResolveRequest{"m", "a", std::nullopt, std::nullopt, Resolver::Agent, shown}).error(),
            "Move 'm' changed since it was shown");
  // The helper reads the revision afresh, so the same answer now goes through and runs the
  // callback as changed, at "/ok".
  resolve("m", R"({"h":"1"})", Resolver::User);
  EXPECT_EQ(server_.hits("/ok"), 1);
}

TEST_F(Engine, AFailingInvocationDoesNotStopTheNextAndIsPlannedAgain) {
  // "/fail" answers 500 each time and its block comes first, so a hit on "/ok" shows that the run
  // went on past the failure.
  create_move("m", {block("a", http_callback(server_.url("/fail"))), block("b", http_callback(server_.url("/ok")))});
  resolve("m", R"({"a":"1","b":"1"})", Resolver::User);
  EXPECT_EQ(server_.hits("/fail"), 1);
  EXPECT_EQ(server_.hits("/ok"), 1);
  // Only the success is recorded. That is why the second resolution sends "/fail" again, for 2
  // hits, and leaves "/ok" at 1.
  EXPECT_EQ(record("m"), (std::vector<std::pair<std::string, std::string>>{{"b", "1"}}));
  resolve("m", std::nullopt, Resolver::User);
  EXPECT_EQ(server_.hits("/fail"), 2);
  EXPECT_EQ(server_.hits("/ok"), 1);
}

// A composition that failed at a step goes on there at the next run for the same answer: a child
// that succeeded is never run (sent) again, across runs and restarts; another answer runs them all.
TEST_F(Engine, AFailedCompositionResumesAtTheStepThatFailed) {
  // Counted from 0, the steps are "/ok", "/fail-once" and "/h". The middle one fails on its first
  // request and succeeds afterwards, so the same composition fails in one run and gets through in
  // the next.
  const std::string compose = R"({"type":"compose","callbacks":[)" + http_callback(server_.url("/ok"), R"(,"body_template":"{value}")") +
                              "," + http_callback(server_.url("/fail-once")) + "," + http_callback(server_.url("/h")) + "]}";
  create_move("m", {block("c", compose)});

  // "Make it so": the second step fails, the third does not run.
  resolve("m", R"({"c":"v"})", Resolver::User);
  EXPECT_EQ(server_.hits("/ok"), 1);
  EXPECT_EQ(server_.hits("/fail-once"), 1);
  EXPECT_EQ(server_.hits("/h"), 0);
  // The block is not recorded until the whole composition has succeeded; the finished step is
  // remembered apart from this list.
  EXPECT_TRUE(record("m").empty());

  // Pressed again after a restart: the first step is not sent again; the second and third are.
  open();
  resolve("m", R"({"c":"v"})", Resolver::User);
  EXPECT_EQ(server_.hits("/ok"), 1);
  EXPECT_EQ(server_.hits("/fail-once"), 2);
  EXPECT_EQ(server_.hits("/h"), 1);
  EXPECT_EQ(record("m"), (std::vector<std::pair<std::string, std::string>>{{"c", "v"}}));
  resolve("m", R"({"c":"v"})", Resolver::User);
  // The total is 1 + 2 + 1 = 4 after the resumed run, and a further resolution adds nothing
  // because the block is now recorded as a whole.
  EXPECT_EQ(server_.hits("/ok") + server_.hits("/fail-once") + server_.hits("/h"), 4);

  // A changed answer starts afresh.
  resolve("m", R"({"c":"w"})", Resolver::User);
  // With the new answer "w" all three steps are sent. "/fail-once" now gets its third request and
  // answers 200, so one run is enough: 1 to 2, 2 to 3 and 1 to 2.
  EXPECT_EQ(server_.hits("/ok"), 2);
  EXPECT_EQ(server_.hits("/fail-once"), 3);
  EXPECT_EQ(server_.hits("/h"), 2);
}

// A step that succeeded is skipped only while the composition still holds the same child there: a
// move changed after the failure (kivo_update_move) runs a step whose child changed or is gone
// again, across a restart too, and still skips one that holds the child that succeeded.
TEST_F(Engine, AFailedCompositionRunsAStepAgainWhoseChildChanged) {
  // The hits are totals over both runs, the one that fails and the one after the change. A path
  // that is not listed is expected to have none.
  struct Case {
    const char* what;
    std::vector<std::string> after;  // the composition's children once changed, by path and extra fields
    std::map<std::string, int> hits;
  };
  // Each entry is a path, optionally followed by a bar and the extra JSON fields. An entry without
  // a bar is used whole as the path, with no extra fields.
  const auto children = [](Server& s, const std::vector<std::string>& paths) {
    std::string out = R"({"type":"compose","callbacks":[)";
    for (size_t i = 0; i < paths.size(); ++i) {
      const size_t bar = paths[i].find('|');
      out += (i ? "," : "") + http_callback(s.url(paths[i].substr(0, bar)), bar == std::string::npos ? "" : paths[i].substr(bar + 1));
    }
    return out + "]}";
  };
  const std::vector<std::string> before = {R"(/ok|,"body_template":"{value}")", "/fail-once", "/h"};
  // The first run leaves "/ok" at 1 and "/fail-once" at 1. A changed body or method sends "/ok"
  // again, for 2; a new address leaves it at 1 and gives "/h2" its first hit. With the first child
  // gone, "/fail-once" moves to step 0 and must run there, although step 0 of the earlier
  // composition had succeeded.
  const std::vector<Case> cases = {
      {"unchanged", before, {{"/ok", 1}, {"/fail-once", 2}, {"/h", 1}}},
      {"the first child's body changed", {R"(/ok|,"body_template":"again {value}")", "/fail-once", "/h"}, {{"/ok", 2}, {"/fail-once", 2}, {"/h", 1}}},
      {"the first child's address changed", {"/h2", "/fail-once", "/h"}, {{"/ok", 1}, {"/h2", 1}, {"/fail-once", 2}, {"/h", 1}}},
      {"the first child's method changed", {R"(/ok|,"method":"put","body_template":"{value}")", "/fail-once", "/h"},
       {{"/ok", 2}, {"/fail-once", 2}, {"/h", 1}}},
      {"the first child gone", {"/fail-once", "/h"}, {{"/ok", 1}, {"/fail-once", 2}, {"/h", 1}}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A server for each case, since "/fail-once" fails only on the first request a server gets and
    // the expected counts start from 0. The moves differ by id because all the cases share one
    // graph.
    Server s;
    const std::string id = "m" + std::to_string(n++);
    create_move(id, {block("c", children(s, before))});
    resolve(id, R"({"c":"v"})", Resolver::User);
    ASSERT_EQ(s.hits("/ok"), 1);
    ASSERT_EQ(s.hits("/fail-once"), 1);
    auto changed = graph_->with([&](vinrow::Graph& g) {
      return g.update_move(id, "[" + block("c", children(s, c.after)) + "]", std::nullopt, std::nullopt, std::nullopt);
    });
    ASSERT_TRUE(changed && *changed);
    // The move was changed through the graph and the engine is new, so the comparison of children
    // has to work from what was stored.
    open();
    resolve(id, R"({"c":"v"})", Resolver::User);
    for (const char* path : {"/ok", "/h2", "/fail-once", "/h"}) {
      const auto want = c.hits.find(path);
      EXPECT_EQ(s.hits(path), want == c.hits.end() ? 0 : want->second) << path;
    }
    EXPECT_EQ(record(id), (std::vector<std::pair<std::string, std::string>>{{"c", "v"}}));
  }
}

// A step recorded by the build before the digest ([block, answer, step]) was sent: it stays done
// after the update, whatever the step holds now, and the step that failed runs.
TEST_F(Engine, AStepRecordedWithoutItsChildsDigestIsNotSentAgain) {
  const std::string compose = R"({"type":"compose","callbacks":[)" + http_callback(server_.url("/ok")) + "," +
                              http_callback(server_.url("/h")) + "]}";
  create_move("m", {block("c", compose)});
  auto written = graph_->with([&](vinrow::Graph& g) {
    // Writes the record straight into the move: block "c", answer "v", step 0 done, with no digest
    // and no message. The property name is formatted into the query, since a parameter can stand
    // only for a value; the record itself is bound. Doubled braces are how fmt writes a single
    // one.
    return g.query(fmt::format("MATCH (m:MOVE {{id: 'm'}}) SET m.{} = $record", kivo::moves::kCallbacksRunProperty),
                   {{"record", zazazizid::Value::string(R"([["c","v",0]])")}});
  });
  ASSERT_TRUE(written && *written);
  open();
  resolve("m", R"({"c":"v"})", Resolver::User);
  // Step 0 counts as done because of the written record alone, so "/ok" is never requested; step 1
  // has no entry and is sent.
  EXPECT_EQ(server_.hits("/ok"), 0);
  EXPECT_EQ(server_.hits("/h"), 1);
  EXPECT_EQ(record("m"), (std::vector<std::pair<std::string, std::string>>{{"c", "v"}}));
}

TEST_F(Engine, ABlockCallbackCompositionResumesAtTheStepThatFailed) {
  const std::string compose = R"({"type":"compose","callbacks":[)" + http_callback(server_.url("/ok")) + "," +
                              http_callback(server_.url("/fail-once")) + "]}";
  create_move("m", {block("c", compose, "immediate")});
  // Unlike a resolution, this call runs the callback itself and returns its outcome, so there is
  // no runner to wait for.
  auto first = engine_->execute_block_callback("m", "c", "v", revision("m"));
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error(), "Compose callback failed at step 1 (http): HTTP callback request failed with status 500: boom");
  EXPECT_EQ(kivo::moves::block_callback_answer(first),
            R"({"success":false,"error":"Compose callback failed at step 1 (http): HTTP callback request failed with status 500: boom"})");
  EXPECT_TRUE(record("m").empty());
  auto second = engine_->execute_block_callback("m", "c", "v", revision("m"));
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->message, "HTTP POST 201\nHTTP POST 200");  // every step, the one the first run did included
  // The result is that of the last step alone, while the message joins those of all the steps.
  EXPECT_EQ(second->result.text, R"({"status":200,"body":"ok"})");
  // Resolving uses the same record as the block's own callback. The pair ("c", "v") is done, so
  // the counts stay at 1 and 2.
  resolve("m", R"({"c":"v"})", Resolver::User);
  EXPECT_EQ(server_.hits("/ok"), 1);
  EXPECT_EQ(server_.hits("/fail-once"), 2);
}

// A composition resumed after a restart gives the message of every step that gave one, in step
// order, those done in the earlier run (kept with their step) as well as those run now.
TEST_F(Engine, AResumedCompositionsMessageListsEveryStep) {
  // The steps are 0 for the graph, 1 for "/ok", 2 for "/none", 3 for "/fail-once" and 4 for "/h".
  // The different texts and statuses make each line of the message traceable to its step. Step 0
  // would also fail if it ran twice, because creating a node whose id exists is an error.
  const std::string compose = R"({"type":"compose","callbacks":[)" + graph_callback(kCreateN) + "," + http_callback(server_.url("/ok")) + "," +
                              http_callback(server_.url("/none")) + "," + http_callback(server_.url("/fail-once")) + "," +
                              http_callback(server_.url("/h")) + "]}";
  create_move("m", {block("c", compose, "immediate")});
  auto first = engine_->execute_block_callback("m", "c", "v", revision("m"));
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error(), "Compose callback failed at step 3 (http): HTTP callback request failed with status 500: boom");
  open();
  auto second = engine_->execute_block_callback("m", "c", "v", revision("m"));
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->message, "Graph node created\nHTTP POST 201\nHTTP POST 204\nHTTP POST 200\nHTTP POST 201");
  EXPECT_EQ(second->result.text, R"({"status":201,"body":"echo:"})");
  for (const char* path : {"/ok", "/none", "/h"}) EXPECT_EQ(server_.hits(path), 1) << path;
  EXPECT_EQ(server_.hits("/fail-once"), 2);
  EXPECT_EQ(record("m"), (std::vector<std::pair<std::string, std::string>>{{"c", "v"}}));
}

// ---- compose and graph step texts ----

CallbackInvocation invocation(const std::string& callback, const std::string& value = "v") {
  // The invocation goes to the engine directly, so neither the move "m" nor the block "b" has to
  // exist. No record is consulted on this path: the tests below send the same move, block and
  // value again and again, and each one runs.
  auto decoded = kivo::moves::decode_callback_definition(callback);
  EXPECT_TRUE(decoded) << callback;
  return CallbackInvocation{*decoded, "m", "b", value, CallbackMode::Deferred};
}

TEST_F(Engine, CompositionAndGraphStepTexts) {
  const std::string ok = http_callback(server_.url("/ok"));
  const std::string node = graph_callback(R"([{"op":"create_node","id":"x","kind":"action","name":"Picked {value}"}])");
  struct Case {
    std::string callback, want;
  };
  // The cases run in order on one graph: the fourth creates the node "x" that the later ones
  // update. The last one shows that "{value}" is replaced in the values of an update but not in
  // its field names, where the braces are then refused. Steps are counted from 0 in the error
  // texts.
  const std::vector<Case> cases = {
      {R"({"type":"compose","callbacks":[]})", "error: Compose callback requires at least one child callback"},
      {R"({"type":"compose","callbacks":[)" + ok + R"(,{"type":"compose","callbacks":[]}]})",
       "error: Compose callback failed at step 1 (compose): nested compose is not allowed"},
      {R"({"type":"compose","callbacks":[)" + http_callback(server_.url("/fail")) + "," + ok + "]}",
       "error: Compose callback failed at step 0 (http): HTTP callback request failed with status 500: boom"},
      {R"({"type":"compose","callbacks":[)" + node + "]}", R"(Graph node created|{"operations":[{"operation":"create_node","id":"x","kind":"action"}]})"},
      {R"({"type":"graph","operations":[]})", "error: Graph callback requires at least one operation"},
      {graph_callback(R"([{"op":"update_node","id":"x","fields":{"name":"Two"}},{"op":"delete_node","id":"gone"}])"),
       "error: Graph callback failed at step 1 (delete_node): delete_node failed: Not found: Node 'gone' not found"},
      {graph_callback(R"([{"id":"x"}])"), "error: Graph callback failed at step 0 (unknown): Graph operation missing required string field 'op'"},
      {graph_callback(R"([{"op":"update_node","id":"x","fields":{"{value}":"k {value}"}}])"),
       "error: Graph callback failed at step 0 (update_node): Graph update field name '{value}' contains unsupported characters"},
  };
  for (const auto& c : cases) {
    auto r = engine_->execute_callback_invocation(invocation(c.callback, "Blue"));
    // Message and result are joined with a bar, or the error gets a prefix, so that one string
    // covers both outcomes in the table.
    const std::string got = r ? r->message.value_or("<none>") + "|" + r->result.text : "error: " + r.error();
    EXPECT_EQ(got, c.want) << c.callback;
  }
  EXPECT_EQ(server_.hits("/ok"), 1);  // the nested compose ran its first child; the failing first child stopped the rest
  auto named = graph_->with([](vinrow::Graph& g) { return g.get_node_by_id("x"); });
  ASSERT_TRUE(named && *named && **named);
  // Operations are not undone as a group. The name went from "Picked Blue" to "Two" before the
  // delete of "gone" failed, and it stays that way.
  EXPECT_EQ((***named).name(), "Two");  // the first step of the failed callback stayed done
}

// ---- HTTP ----

TEST_F(Engine, HttpCallbacks) {
  // The first part of the expectation is what the engine returns, the last three what the server
  // saw. An empty method means that the request must not be sent at all.
  struct Case {
    std::string path, extra, value, want, method, body, auth;
  };
  // The method is accepted in any letter case and reported in capitals. GET and DELETE go out
  // without a body even when a template is given. An answer that is itself "{value}" is put in
  // once and not expanded again, and an empty answer leaves an empty body. "/big" does reach the
  // server; it fails only while its answer is being read.
  const std::vector<Case> cases = {
      {"/ok", R"(,"method":"get","body_template":"b {value}")", "v", R"(HTTP GET 201|{"status":201,"body":"echo:"})", "GET", "", ""},
      {"/ok", R"(,"body_template":"b {value}")", "v", R"(HTTP POST 201|{"status":201,"body":"echo:b v"})", "POST", "b v", ""},
      {"/ok", R"(,"method":"Put","body_template":"{value}")", "{value}", R"(HTTP PUT 201|{"status":201,"body":"echo:{value}"})", "PUT", "{value}", ""},
      {"/ok", R"(,"method":"patch","body_template":"{value}{value}")", "", R"(HTTP PATCH 201|{"status":201,"body":"echo:"})", "PATCH", "", ""},
      {"/ok", R"(,"method":"delete","body_template":"x")", "v", R"(HTTP DELETE 201|{"status":201,"body":"echo:"})", "DELETE", "", ""},
      {"/ok", R"(,"headers":{"Authorization":"Bearer {value}"})", "tok", R"(HTTP POST 201|{"status":201,"body":"echo:"})", "POST", "", "Bearer tok"},
      {"/none", "", "v", R"(HTTP POST 204|{"status":204,"body":""})", "POST", "", ""},
      {"/missing", "", "v", "error: HTTP callback request failed with status 404: nope", "POST", "", ""},
      {"/ok", R"(,"method":"fetch")", "v", "error: HTTP callback method must be one of GET, POST, PUT, PATCH, DELETE (got 'FETCH')", "", "", ""},
      {"/big", R"(,"method":"GET")", "v", "error: Failed to read HTTP response body: the body is larger than the limit of 10485760 bytes", "GET", "", ""},
  };
  for (const auto& c : cases) {
    server_.last() = {};
    // The count is compared with its value before the call, because earlier cases have already hit
    // the same path.
    const int before = server_.hits(c.path);
    auto r = engine_->execute_callback_invocation(invocation(http_callback(server_.url(c.path), c.extra), c.value));
    const std::string got = r ? r->message.value_or("") + "|" + r->result.text : "error: " + r.error();
    EXPECT_EQ(got, c.want) << c.path << c.extra;
    if (c.method.empty()) {
      EXPECT_EQ(server_.hits(c.path), before);
      continue;
    }
    const auto [method, body, auth] = server_.last();
    EXPECT_EQ(method, c.method) << c.extra;
    EXPECT_EQ(body, c.body) << c.extra;
    EXPECT_EQ(auth, c.auth) << c.extra;
  }
}

// The request carries the move's headers and, besides, only Host and Content-Length: no content
// type, user agent or Accept of the HTTP client's own, with a body or without.
TEST_F(Engine, HttpCallbacksSendOnlyTheHeadersTheMoveGives) {
  using Headers = std::vector<std::string>;
  struct Case {
    std::string extra;
    Headers want;
    std::string body;
  };
  // Starts with a comma so that it can follow a body template or stand alone as the extra text.
  // "{value}" in a header's value is replaced by the answer, so X-Answer arrives as "v".
  const std::string json_type = R"(,"headers":{"Content-Type":"application/json","X-Answer":"{value}"})";
  // An empty list means that the server saw nothing beyond the headers it leaves out of its
  // record. The expected names are in lower case and sorted, as the server keeps them. The DELETE
  // cases keep their headers although their body is dropped.
  const std::vector<Case> cases = {
      {R"(,"body_template":"{\"a\":\"{value}\"}")", {}, R"({"a":"v"})"},
      {"", {}, ""},
      {R"(,"body_template":"{\"a\":\"{value}\"}")" + json_type, {"content-type: application/json", "x-answer: v"}, R"({"a":"v"})"},
      {R"(,"method":"put","body_template":"{value}")", {}, "v"},
      {R"(,"method":"put")", {}, ""},
      {R"(,"method":"put","body_template":"{value}")" + json_type, {"content-type: application/json", "x-answer: v"}, "v"},
      {R"(,"method":"delete","body_template":"{value}")", {}, ""},
      {R"(,"method":"delete")", {}, ""},
      {R"(,"method":"delete")" + json_type, {"content-type: application/json", "x-answer: v"}, ""},
      {R"(,"method":"patch","body_template":"{value}","headers":{"Accept":"text/plain","User-Agent":"mine"})",
       {"accept: text/plain", "user-agent: mine"}, "v"},
  };
  for (const auto& c : cases) {
    auto r = engine_->execute_callback_invocation(invocation(http_callback(server_.url("/ok"), c.extra)));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(server_.last_headers(), c.want) << c.extra;
    EXPECT_EQ(std::get<1>(server_.last()), c.body) << c.extra;
  }
}

// A header the answer makes one HTTP does not allow (a line break or a NUL in its value once
// "{value}" is put in; a line break in its name) fails the run as a request that could not be
// sent. Nothing reaches the server: no connection is made, so no header is added and no second
// request is read.
TEST_F(Engine, HttpCallbackHeadersWithLineBreaksFailTheRunAndNothingIsSent) {
  // server_ counts only requests it has read in full. This port notices a bare connection too, so
  // it shows that the check on the headers comes before connecting.
  testing_support::SilentPort nobody;
  struct Case {
    std::string headers, value, error;
  };
  const std::string in_value = "HTTP request failed: the value of the header X-Api-Key is not valid in HTTP: it holds a line break";
  // Values arrive with real line breaks, while the header names hold JSON escapes that become line
  // breaks when the callback is decoded; the error text shows such a name escaped again. The value
  // with the NUL is built with its length, 3, because a plain string literal would end at the NUL.
  const Case cases[] = {
      {R"({"X-Api-Key":"{value}"})", "a\r\nX-Injected: 1", in_value},
      {R"({"X-Api-Key":"{value}"})", "a\r\nContent-Length: 0\r\n\r\nGET /smuggled HTTP/1.1\r\nHost: x\r\n\r\n", in_value},
      {R"({"X-Api-Key":"key {value}"})", "a\nX-Injected: 1", in_value},
      {R"({"X-Api-Key":"{value}"})", std::string("a\0b", 3), "HTTP request failed: the value of the header X-Api-Key is not valid in HTTP: it holds a NUL byte"},
      {R"({"X-Injected: 1\r\nX-Api-Key":"k"})", "v", R"(HTTP request failed: the header name "X-Injected: 1\r\nX-Api-Key" is not valid in HTTP)"},
      {R"({"X-Api-Key\r\n\r\nGET /smuggled HTTP/1.1\r\nX":"k"})", "v",
       R"(HTTP request failed: the header name "X-Api-Key\r\n\r\nGET /smuggled HTTP/1.1\r\nX" is not valid in HTTP)"},
  };
  for (const auto& c : cases) {
    // Each case goes to both addresses and must give the same error, so the outcome does not
    // depend on whether anyone answers.
    for (const std::string& url : {nobody.origin() + "/h", server_.url("/h")}) {
      auto r = engine_->execute_callback_invocation(
          invocation(http_callback(url, R"(,"headers":)" + c.headers + R"(,"body_template":"{value}")"), c.value));
      ASSERT_FALSE(r) << c.headers;
      EXPECT_EQ(r.error(), c.error);
    }
  }
  EXPECT_FALSE(nobody.anyone_connected());
  EXPECT_EQ(server_.hits("/h"), 0);
}

// Redirected to another host (127.0.0.2 here), a callback's request carries none of the move's
// headers, its key included; redirected within its host, it carries them all.
TEST_F(Engine, AnHttpCallbackRedirectedToAnotherHostCarriesNoneOfTheMovesHeaders) {
  std::mutex mu;
  std::vector<std::string> seen;
  const auto record = [&](const char* who) {
    // The handler outlives this call, so it takes its label by value; the mutex and the list
    // belong to the test and are taken by reference. They are guarded because the handlers run on
    // the servers' threads.
    return [&, who](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu);
      seen.push_back(std::string(who) + " " + req.method + " key=" + req.get_header_value("X-Api-Key") + " note=" + req.get_header_value("X-Note"));
      res.set_content("done", "text/plain");
    };
  };
  // Both servers answer "/x" for GET and POST, since a redirect may change the method, and both
  // write to the same list, so the label tells where the request ended up.
  httplib::Server there, here;
  there.Get("/x", record("there"));
  there.Post("/x", record("there"));
  const int there_port = there.bind_to_any_port("127.0.0.2");
  // Checked before the threads are started, so that an early return leaves no thread to be joined.
  ASSERT_GT(there_port, 0);
  const std::string there_url = "http://127.0.0.2:" + std::to_string(there_port) + "/x";
  here.Get("/x", record("here"));
  here.Post("/x", record("here"));
  // 307 keeps the method and the body, so the other host sees a POST. The 302 below is followed as
  // a GET, and "/same" gives a path without a host, which stays on this server.
  here.Post("/away", [&](const httplib::Request&, httplib::Response& res) { res.set_redirect(there_url, 307); });
  here.Post("/moved", [&](const httplib::Request&, httplib::Response& res) { res.set_redirect(there_url, 302); });
  here.Post("/same", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/x", 307); });
  const int here_port = here.bind_to_any_port("127.0.0.1");
  std::thread t1([&] { there.listen_after_bind(); });
  std::thread t2([&] { here.listen_after_bind(); });
  while (!there.is_running() || !here.is_running()) std::this_thread::sleep_for(1ms);
  struct Case {
    std::string path, seen;
  };
  const Case cases[] = {
      {"/away", "there POST key= note="},
      {"/moved", "there GET key= note="},
      {"/same", "here POST key=secret note=v"},
  };
  for (const auto& c : cases) {
    {
      // Released before the request is sent: the handler takes the same mutex and would otherwise
      // wait for this thread, which is waiting for the answer.
      std::lock_guard lock(mu);
      seen.clear();
    }
    const std::string url = "http://127.0.0.1:" + std::to_string(here_port) + c.path;
    auto r = engine_->execute_callback_invocation(
        invocation(http_callback(url, R"(,"headers":{"X-Api-Key":"secret","X-Note":"{value}"},"body_template":"{value}")")));
    ASSERT_TRUE(r) << c.path << ": " << r.error();
    // The message names the method the callback asked for, with the status of the final answer. It
    // says POST for "/moved" too, although the last request there was a GET.
    EXPECT_EQ(r->message, "HTTP POST 200") << c.path;
    std::lock_guard lock(mu);
    // Comparing the whole list also shows that the request arrived once and at one server only.
    EXPECT_EQ(seen, std::vector<std::string>{c.seen}) << c.path;
  }
  there.stop();
  here.stop();
  t1.join();
  t2.join();
}

TEST_F(Engine, HttpTimeOutClampsAndLoopbackRefusal) {
  // 0 seconds means 1: the slow answer (2 s) does not arrive in time.
  auto slow = engine_->execute_callback_invocation(invocation(http_callback(server_.url("/slow"), R"(,"timeout_seconds":0)")));
  ASSERT_FALSE(slow);
  EXPECT_TRUE(slow.error().starts_with("HTTP request failed: ")) << slow.error();

  // The same kind of server address that the other tests reach is now refused. The error has to
  // name the address, and the count on "/h2", which nothing else in this test uses, shows that no
  // request got through.
  open(/*allow_private=*/false);
  auto refused = engine_->execute_callback_invocation(invocation(http_callback(server_.url("/h2"))));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("HTTP request failed: ")) << refused.error();
  EXPECT_NE(refused.error().find("127.0.0.1"), std::string::npos) << refused.error();
  EXPECT_EQ(server_.hits("/h2"), 0);
}

TEST_F(Engine, StoppingTheEngineCancelsBackgroundRuns) {
  // With 60 s allowed, the time limit cannot be what ends this request.
  create_move("m", {block("s", http_callback(server_.url("/slow"), R"(,"timeout_seconds":60)"))});
  auto r = engine_->resolve_move(ResolveRequest{"m", "user", std::nullopt, R"({"s":"1"})", Resolver::User, revision("m")});
  ASSERT_TRUE(r);
  // Waits up to 500 times 2 ms, about 1 s, for the request to reach the server, so that the stop
  // comes while the run is under way and not before it has begun.
  for (int i = 0; i < 500 && server_.hits("/slow") == 0; ++i) std::this_thread::sleep_for(2ms);
  engine_->stop();
  EXPECT_TRUE(engine_->runner().stopped());
  // A cancelled run is not recorded as done.
  EXPECT_TRUE(record("m").empty());
  // After the stop, resolutions still write and fire, but start nothing.
  ASSERT_TRUE(engine_->resolve_move(ResolveRequest{"m", "user", std::nullopt, R"({"s":"2"})", Resolver::User, revision("m")}));
  // The answer "2" is new and would normally run, so a count still at 1 shows that the stopped
  // engine started nothing for it.
  EXPECT_EQ(server_.hits("/slow"), 1);
}

// ---- graph operations ----

std::string run_op(vinrow::SharedGraph& graph, const std::string& op) {
  // Runs one operation on the graph without an engine, a move or a record, and gives the same
  // one-string form as the tables above: message, bar, result, or a prefixed error.
  auto r = kivo::moves::execute_graph_operation(JsonText{op}, graph);
  return r ? r->message.value_or("") + "|" + r->result.text : "error: " + r.error();
}

TEST_F(Engine, GraphOperationMessages) {
  // The nodes "a" and "e" are the ground for the cases below, which need existing ids to get past
  // the first checks. They are ASSERTs because the table would mean nothing without them.
  ASSERT_EQ(run_op(*graph_, R"({"op":"create_node","id":"a","kind":"action","name":"A"})"),
            R"(Graph node created|{"operation":"create_node","id":"a","kind":"action"})");
  ASSERT_EQ(run_op(*graph_, R"({"op":"create_node","id":"e","kind":"entity","name":"E"})").substr(0, 18), "Graph node created");
  // Taken after the two nodes are created, so that events from the setup are not counted against
  // the failing operations.
  const size_t events_before = events().size();
  struct Case {
    std::string op, want;
  };
  // The cases leave "a" and "e" as they were, so their order does not matter. Field names are
  // limited in their characters: a dash, a dot and a letter outside ASCII are each refused. The
  // fields id, kind and created_at are fixed, and name and description take only strings.
  const std::vector<Case> cases = {
      {"[1]", "Graph operation must be an object"},
      {R"({"op":1})", "Graph operation missing required string field 'op'"},
      {R"({"op":"drop"})", "Unknown graph operation 'drop'"},
      {R"({"op":"create_node","kind":"action"})", "Graph create_node requires string field 'id'"},
      {R"({"op":"create_node","id":"z"})", "Graph create_node requires string field 'kind'"},
      {R"({"op":"create_node","id":"a","kind":"action","name":"A"})", "create_node failed: Already exists: Node 'a' already exists"},
      {R"({"op":"add_edge","to_id":"a","edge_type":"needs"})", "Graph add_edge requires string field 'from_id'"},
      {R"({"op":"add_edge","from_id":"a","edge_type":"needs"})", "Graph add_edge requires string field 'to_id'"},
      {R"({"op":"add_edge","from_id":"a","to_id":"e"})", "Graph add_edge requires string field 'edge_type'"},
      {R"({"op":"add_edge","from_id":"a","to_id":"nope","edge_type":"needs"})", "add_edge failed: Not found: Target node 'nope' not found"},
      {R"({"op":"update_node","fields":{"name":"x"}})", "Graph update_node requires string field 'id'"},
      {R"({"op":"update_node","id":"a","fields":[]})", "Graph update_node requires object field 'fields'"},
      {R"({"op":"update_node","id":"a","fields":{}})", "Graph update_node requires at least one field update"},
      {R"({"op":"update_node","id":"a","fields":{"":1}})", "Graph update field name must not be empty"},
      {R"({"op":"update_node","id":"a","fields":{"a-b":1}})", "Graph update field name 'a-b' contains unsupported characters"},
      {R"({"op":"update_node","id":"a","fields":{"a.b":1}})", "Graph update field name 'a.b' contains unsupported characters"},
      {R"({"op":"update_node","id":"a","fields":{"naïve":1}})", "Graph update field name 'naïve' contains unsupported characters"},
      {R"({"op":"update_node","id":"a","fields":{"id":"e"}})", "Graph update field 'id' cannot be changed"},
      {R"({"op":"update_node","id":"a","fields":{"kind":"entity"}})", "Graph update field 'kind' cannot be changed"},
      {R"({"op":"update_node","id":"a","fields":{"created_at":"x"}})", "Graph update field 'created_at' cannot be changed"},
      {R"({"op":"update_node","id":"a","fields":{"name":5}})", "Graph update field 'name' must be a string, got '5'"},
      {R"({"op":"update_node","id":"a","fields":{"description":true}})", "Graph update field 'description' must be a string, got 'true'"},
      {R"({"op":"update_node","id":"nope","fields":{"name":"x"}})", "update_node failed: Not found: Node 'nope' not found"},
      {R"({"op":"delete_node"})", "Graph delete_node requires string field 'id'"},
      {R"({"op":"delete_node","id":"nope"})", "delete_node failed: Not found: Node 'nope' not found"},
  };
  for (const auto& c : cases) EXPECT_EQ(run_op(*graph_, c.op), "error: " + c.want) << c.op;
  EXPECT_EQ(events().size(), events_before);  // no failure fires anything

  const std::string edge = run_op(*graph_, R"({"op":"add_edge","from_id":"a","to_id":"e","edge_type":"needs"})");
  ASSERT_TRUE(edge.starts_with("Graph edge added|")) << edge;
  // The edge's id is made at run time, so the result is parsed and its id put into the expected
  // event; this also checks that the result and the event name the same edge.
  const json data = json::parse(edge.substr(edge.find('|') + 1));
  EXPECT_EQ(data["from_id"], "a");
  EXPECT_EQ(data["edge_type"], "needs");
  EXPECT_EQ(events().back(), R"(edge_added {"type":"edge_added","data":{"edge_id":")" + data["edge_id"].get<std::string>() +
                                 R"(","from_type":"action","from_id":"a","to_type":"entity","to_id":"e"}})");
  // "e" still has the edge from "a" at this point, and deleting the node works all the same.
  EXPECT_EQ(run_op(*graph_, R"({"op":"delete_node","id":"e"})"), R"(Graph node deleted|{"operation":"delete_node","id":"e"})");
  EXPECT_EQ(events().back(), R"(node_deleted {"type":"node_deleted","data":{"node_id":"e","kind":"entity"}})");
}

TEST_F(Engine, QuoteAndBackslashIdsAreBoundAndEventsComeAfterTheLock) {
  {
    // From here on each event also starts a probe of the graph lock. It is set under the mutex
    // because record_event reads it under that mutex.
    std::lock_guard lock(g_events_mu);
    g_graph = graph_.get();
  }
  // Four characters: a, backslash, quote, b. In a query built by pasting text, the backslash could
  // escape the quote or the quote could end the string, so the id works only if it is passed as a
  // bound value.
  const std::string id = R"(a\'b)";  // a backslash followed by a quote
  const json create{{"op", "create_node"}, {"id", id}, {"kind", "concept"}, {"name", "Q"}};
  ASSERT_TRUE(run_op(*graph_, create.dump()).starts_with("Graph node created"));
  // One field of each kind: text with both sorts of quote, a boolean, an array and a null. Only
  // name and description are held to strings, so the others are accepted.
  const json update{{"op", "update_node"}, {"id", id}, {"fields", {{"name", "Plan \"B\" it's"}, {"done", true}, {"tags", {"x"}}, {"notes", nullptr}}}};
  EXPECT_EQ(run_op(*graph_, update.dump()), R"(Graph node updated|{"operation":"update_node","id":"a\\'b"})");
  auto node = graph_->with([&](vinrow::Graph& g) { return g.get_node_by_id(id); });
  ASSERT_TRUE(node && *node && **node);
  EXPECT_EQ((***node).name(), "Plan \"B\" it's");
  auto tags = graph_->with([&](vinrow::Graph& g) { return g.query("MATCH (n {id: $id}) RETURN n.tags AS t", {{"id", zazazizid::Value::string(id)}}); });
  ASSERT_TRUE(tags && *tags && (*tags)->rows.size() == 1);
  // An array is stored as its JSON text, so it comes back as a string and not as a list.
  EXPECT_EQ((*tags)->rows[0].get_value("t")->as_string(), R"(["x"])");
  // A near id is untouched.
  ASSERT_TRUE(run_op(*graph_, R"({"op":"create_node","id":"a'b","kind":"concept","name":"Other"})").starts_with("Graph node created"));
  // The other node's id lacks only the backslash. If the backslash were lost on the way, this
  // delete would remove that node instead, which the two checks below would show.
  EXPECT_TRUE(run_op(*graph_, json{{"op", "delete_node"}, {"id", id}}.dump()).starts_with("Graph node deleted"));
  EXPECT_TRUE(node_exists("a'b"));
  EXPECT_FALSE(node_exists(id));

  const auto seen = events();
  // Create, update, create, delete: one event for each successful operation, in that order. The
  // checks on the probes further down rely on the same count.
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[1], R"(node_updated {"type":"node_updated","data":{"node_id":"a\\'b","kind":"concept"}})");
  std::vector<std::shared_future<bool>> probes;
  std::vector<bool> in_time;
  {
    // Copies the probes and switches probing off in one step under the mutex, so the answers can
    // be waited for below without holding it.
    std::lock_guard lock(g_events_mu);
    probes = g_lock_free;
    in_time = g_in_time;
    g_graph = nullptr;
  }
  ASSERT_EQ(probes.size(), 4u);
  // In time means that the probing thread had its answer within 2 s, while the event was still
  // being fired; the loop after it checks that the answer was a lock really obtained.
  EXPECT_EQ(in_time, std::vector<bool>(4, true)) << "an event was fired with the graph lock held";
  for (auto& p : probes) EXPECT_TRUE(p.get());
}

}  // namespace

}  // namespace core_moves_test
