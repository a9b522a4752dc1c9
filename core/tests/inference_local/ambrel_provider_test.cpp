// The local engine provider against the fake engine (a real program on real nng sockets), with a
// private HOME and cache folder, and the request conversion it streams through.
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "ambrel/engine/lifecycle.hpp"
#include "ambrel/engine/multiprocess.hpp"
#include "base/fs.hpp"
#include "core/inference/ambrel.hpp"
#include "testing/temp_dir.hpp"

namespace core_inference_local_test {

using namespace kivo::inference;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace mp = ambrel::engine::multiprocess;
using nlohmann::json;
using nlohmann::ordered_json;

namespace {

// A file that cannot be opened gives an empty string instead of an error, so a missing log or refs
// file shows up as a plain mismatch in the comparison.
std::string slurp(const fs::path& p) {
  std::ifstream f(p);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Every test gets its own temporary folder, and the environment points the home, cache, socket
// root, engine program and script at it. Providers made within one test share those folders, so
// they meet the same engine, while tests do not see each other's.
class Provider : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("HOME", (dir_ / "home").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (dir_ / "cache").c_str(), 1);
    ::setenv("AMBREL_IPC_ROOT", (dir_ / "cache/com.vantorel/ipc").c_str(), 1);
    ::setenv("QEB_LOCAL_BUILD", (std::string(KIVO_BINARY_DIR) + "/testing/programs/fake_engine").c_str(), 1);
    ::setenv("FAKE_QEB_SCRIPT", (dir_ / "script.json").c_str(), 1);
    fs::create_directories(dir_ / "home");
    // A fatal failure here makes googletest skip the test body, so no test runs without its socket
    // folder.
    ASSERT_TRUE(base::ensure_private_dir(dir_ / "cache/com.vantorel/ipc"));
    script({{"image_log", (dir_ / "images.log").string()}});
  }
  // The engine is a separate process, so it is stopped here, before the fixture's folder is
  // destroyed. The result is dropped because several tests leave no engine running. The variables
  // that stay set are overwritten by the next SetUp.
  void TearDown() override {
    (void)ambrel::engine::lifecycle::InferenceEngine::shutdown_in(paths(), 200ms);
    ::unsetenv("QEB_LOCAL_BUILD");
  }
  // Opening the stream truncates the file, so a call replaces the whole script: after a second
  // call no key of the first one remains. The temporary stream is closed at the end of the
  // statement, so the text is on disk before an engine can start.
  void script(const json& s) { std::ofstream(dir_ / "script.json") << s.dump(); }
  ambrel::engine::lifecycle::EnginePaths paths() const { return ambrel::engine::lifecycle::EnginePaths::in(dir_ / "cache/com.vantorel"); }
  // The two timeouts are parameters so that a failure test can wait a second or less. Each call
  // creates an independent provider with its own connection state, over the same engine paths.
  std::shared_ptr<AmbrelProvider> provider(std::chrono::milliseconds startup = 10s, std::chrono::milliseconds lock = 5s) {
    AmbrelProviderOptions o;
    o.engine.lock_timeout = lock;
    o.registry.hub.cache_dir = dir_ / "hub";
    o.engine.startup_timeout = startup;
    o.client.ipc.dial_timeout = 5s;
    auto p = AmbrelProvider::create(o);
    EXPECT_TRUE(p.has_value());
    return *p;
  }
  // Empty when no pid can be read, which is how the tests recognise that no engine was started or
  // that a stopped one was cleaned up.
  std::optional<uint32_t> engine_pid() const { return mp::read_pid_file(paths().pid_file); }

  testing_support::TempDir dir_;
};

}  // namespace

TEST_F(Provider, LaunchJoinRepeatShutdown) {
  auto p = provider();
  EXPECT_FALSE(p->is_connected());
  ASSERT_TRUE(p->connect()) << p->connect().error().to_string();
  EXPECT_TRUE(p->is_connected());
  const auto pid = engine_pid();
  ASSERT_TRUE(pid);
  // The refs file is a compact JSON array of the process ids using the engine. With one process
  // connected it is exactly its own pid in brackets, for example [4242].
  EXPECT_EQ(slurp(paths().refs_file), "[" + std::to_string(::getpid()) + "]");
  auto client = p->current_client();
  ASSERT_TRUE(client);

  // A repeated connect touches nothing.
  const auto refs_time = fs::last_write_time(paths().refs_file);
  // The client is compared with the one taken before, and the refs file by its write time, so a
  // reconnect or a rewrite with the same content would be noticed too.
  ASSERT_TRUE(p->connect());
  EXPECT_EQ(p->current_client(), client);
  EXPECT_EQ(fs::last_write_time(paths().refs_file), refs_time);

  // A second provider joins the live engine: no launch.
  auto joiner = provider();
  ASSERT_TRUE(joiner->connect());
  // The unchanged pid is the proof of joining: a launch would have written a new one.
  EXPECT_EQ(engine_pid(), pid);
  EXPECT_TRUE(joiner->is_connected());
  // With an engine already alive connect_only succeeds, the counterpart of the next test, where
  // none is running.
  auto only = provider();
  ASSERT_TRUE(only->connect_only());
  EXPECT_TRUE(only->is_connected());

  // Shutdown ends the engine process itself, although two other providers of this test are still
  // attached to it. It is not a mere disconnect of this provider.
  ASSERT_TRUE(p->shutdown());
  EXPECT_FALSE(p->is_connected());
  EXPECT_EQ(p->current_client(), client);  // the old client stays until the next connect
  EXPECT_FALSE(mp::pid_is_alive(*pid));
  ASSERT_TRUE(p->connect());
  EXPECT_TRUE(p->is_connected());
  // After a shutdown connect starts over: a new process, hence another pid, and a new client in
  // place of the one kept so far.
  EXPECT_NE(engine_pid(), pid);
  EXPECT_NE(p->current_client(), client);
}

TEST_F(Provider, ConnectOnlyNeverStartsAnEngine) {
  auto p = provider();
  // The call may return a value or an error. What is fixed is the state afterwards: not connected
  // and no pid file. If it is an error, it must be of the BackendUnavailable kind.
  auto r = p->connect_only();
  EXPECT_FALSE(p->is_connected());
  EXPECT_FALSE(engine_pid());
  if (!r) { EXPECT_EQ(r.error().kind(), InferenceError::Kind::BackendUnavailable); }
}

TEST_F(Provider, StartupFailuresNest) {
  // The engine sends no heartbeat and exits after 100 ms, so the provider has to notice the exit
  // of the process itself.
  script({{"heartbeat_ms", 0}, {"exit_after_ms", 100}});
  auto p = provider();
  const auto t0 = std::chrono::steady_clock::now();
  auto r = p->connect();
  ASSERT_FALSE(r);
  // The startup timeout is 10 s here, so finishing within 5 s proves that the wait ended at the
  // exit and not at the timeout.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
  // Each layer puts its own prefix before the cause: the provider's error, then the failed start,
  // then the startup failure with its reason. The full text is compared, so rewording any layer
  // breaks this test.
  EXPECT_EQ(r.error().to_string(),
            "Backend not available: Failed to start QEB: Engine startup failed: Engine process exited before signaling readiness; "
            "check the engine log");
  EXPECT_FALSE(p->is_connected());

  // An engine that never reports in is stopped, not left running.
  script({{"heartbeat_ms", 0}});
  // This engine stays alive but silent, so only the timeout can end the wait. The 1 s given here
  // returns in the message as "after 1s".
  auto slow = provider(1s);
  auto t = slow->connect();
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().to_string(),
            "Backend not available: Failed to start QEB: Engine startup failed: Timed out after 1s waiting for telemetry heartbeat from engine");
  EXPECT_FALSE(engine_pid());
}

TEST_F(Provider, BusyEngineLock) {
  // O_CREAT creates the lock file but not its folder, so the folder must exist before the open.
  ASSERT_TRUE(base::ensure_private_dir(paths().base_dir));
  base::UniqueFd held(::open(paths().lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  ASSERT_TRUE(held);
  // flock locks belong to the open file description: another one in this process is refused too.
  ASSERT_EQ(::flock(held.get(), LOCK_EX), 0);
  // Only the 300 ms lock timeout matters: the launch is never reached, so the 10 s for startup are
  // not spent. The lock stays held until the end of the test, when its descriptor closes.
  auto r = provider(10s, 300ms)->connect();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "Backend not available: Failed to start QEB: Failed to acquire lock: Timed out acquiring engine lock after 300ms");
  EXPECT_FALSE(engine_pid());
}

TEST_F(Provider, Base64ImageReachesTheEngineAsBytes) {
  // The model is only a folder with a small config.json and no weights, which is enough for a
  // request to the fake engine.
  fs::create_directories(dir_ / "model");
  std::ofstream(dir_ / "model/config.json") << R"({"model_type":"llama"})";
  auto p = provider();
  ASSERT_TRUE(p->connect());
  Message m;
  m.role = Role::User;
  // The Base64 text AAEC/w== stands for four bytes: AAEC gives 00 01 02 and /w== gives ff. The
  // engine logs the images it received as hex, so the log must read 000102ff.
  m.content = {TextBlock{"what is this?"}, ImageBlock{ImageBase64{"image/png", "AAEC/w=="}}};
  InferenceRequest req = InferenceRequest::make(ModelId{ApiFormat::Responses, (dir_ / "model").string(), {}, "ambrel", {}}, {m});
  auto s = p->stream(req, {});
  ASSERT_TRUE(s) << s.error().to_string();
  EXPECT_EQ(s->form(), InferenceStream::Form::Local);
  size_t items = 0;
  // The outer optional ends the loop when the stream is finished, and each item is itself a value
  // or an error. The stream is read to its end before the image log is checked.
  while (auto item = s->next()) {
    ASSERT_TRUE(item->has_value()) << item->error().to_string();
    ++items;
  }
  EXPECT_GT(items, 0u);
  EXPECT_EQ(slurp(dir_ / "images.log"), "[\"000102ff\"]\n");

  // The connection belongs to the provider object. This new one was never connected, so stream
  // refuses although the engine is still running, and it does not connect on its own.
  auto none = provider()->stream(req, {});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().to_string(), "Backend not available: QEB not connected");
}

TEST(ConvertRequest, Table) {
  auto user = [](std::vector<ContentBlock> blocks, Role role = Role::User) {
    Message m;
    m.role = role;
    m.content = std::move(blocks);
    return m;
  };
  // ordered_json keeps the keys in the order written, so the results can be compared as text.
  auto raw = [](const char* text) { return ambrel::client::responses::RawJson::from(ordered_json::parse(text)); };
  // Each item written as compact JSON, for comparison.
  auto items = [](const ambrel::client::responses::ResponsesRequest& r) {
    std::vector<std::string> out;
    // std::get throws if the input is held in another form than a list of items, so such a change
    // fails the test instead of yielding an empty list.
    for (const auto& it : std::get<std::vector<ambrel::client::responses::ResponseInputItem>>(r.input)) {
      if (const auto* m = std::get_if<ambrel::client::responses::InputMessage>(&it)) {
        std::string s = m->role + " " + m->content.value().dump();
        // Tool calls are a field beside the content, not part of it, so they are appended after
        // it. A message without text still prints its content, as [].
        if (m->tool_calls)
          for (const auto& c : *m->tool_calls) s += " " + c.value().dump();
        out.push_back(s);
      } else if (const auto* o = std::get_if<ambrel::client::responses::InputFunctionCallOutput>(&it)) {
        // Only the call id and the text are printed for a tool result. A result flagged true and
        // one flagged false therefore have the same form in the table.
        out.push_back("output " + o->call_id + " " + o->output);
      }
    }
    return out;
  };
  struct Case {
    std::string name;
    std::vector<Message> messages;
    std::vector<std::string> want;
  };
  // A lone text block becomes a plain string, while an image, even alone, forces the array form.
  // No blocks at all give []. Tool results leave the message as items of their own, in their order
  // and ahead of the rest: result a, "and", result b, image becomes output a, output b, then one
  // user message with the text and the image.
  const std::vector<Case> cases = {
      {"one text is a string", {user({TextBlock{"Hi"}})}, {"user \"Hi\""}},
      {"empty text", {user({TextBlock{""}})}, {"user \"\""}},
      {"text and image",
       {user({TextBlock{"look"}, ImageBlock{ImageBase64{"image/png", "AAEC"}}})},
       {R"(user [{"type":"text","text":"look"},{"type":"image","image_url":"data:image/png;base64,AAEC"}])"}},
      {"url image alone", {user({ImageBlock{ImageUrl{"https://x/y.png"}}})}, {R"(user [{"type":"image","image_url":"https://x/y.png"}])"}},
      {"no blocks", {user({})}, {"user []"}},
      {"assistant text and tool use",
       {user({TextBlock{"Looking"}, ToolUseBlock{"call_1", "search", raw(R"({"q":"x"})"), std::nullopt}}, Role::Assistant)},
       {R"(assistant "Looking" {"id":"call_1","type":"function","function":{"name":"search","arguments":"{\"q\":\"x\"}"}})"}},
      {"tool use alone, null input",
       {user({ToolUseBlock{"c", "f", raw("null"), std::nullopt}}, Role::Assistant)},
       {R"(assistant [] {"id":"c","type":"function","function":{"name":"f","arguments":"null"}})"}},
      {"tool results then the rest of the message",
       {user({ToolResultBlock{"a", "one", true}, TextBlock{"and"}, ToolResultBlock{"b", "two", false}, ImageBlock{ImageUrl{"u"}}})},
       {"output a one", "output b two", R"(user [{"type":"text","text":"and"},{"type":"image","image_url":"u"}])"}},
      {"tool results only", {user({ToolResultBlock{"a", "one", false}})}, {"output a one"}},
      {"system message stays", {user({TextBlock{"rules"}}, Role::System)}, {"system \"rules\""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = convert_request(InferenceRequest::make(ModelId{}, c.messages));
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(items(*r), c.want);
  }

  // A request without messages is refused by the conversion, unlike a message without blocks,
  // which is accepted above.
  auto empty = convert_request(InferenceRequest::make(ModelId{}, {}));
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().to_string(), "Invalid request: Inference request must include at least one message");

  InferenceRequest req = InferenceRequest::make(ModelId{}, {Message::user("x")});
  req.system = "sys";
  req.temperature = 0.7f;
  req.top_p = 0.9f;
  req.top_k = 5;
  req.seed = 3;
  req.logit_bias = std::map<int32_t, double>{{1, 2.0}};
  req.reasoning_effort = "low";
  auto r = convert_request(req);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->instructions, "sys");
  // The request holds floats and the converted one doubles. Widened, 0.7f is about 0.69999999, not
  // 0.7, so the expected value must take the same route through float.
  EXPECT_EQ(*r->temperature, static_cast<double>(0.7f));
  EXPECT_EQ(*r->top_p, static_cast<double>(0.9f));
  EXPECT_EQ(r->top_k, 5);
  // No output limit was set on this request, so 4096 is the default it ends up with.
  EXPECT_EQ(r->max_output_tokens, 4096);
  // Fields left unset stay absent in the result and are not filled with empty objects.
  EXPECT_TRUE(r->tools.empty());
  EXPECT_FALSE(r->tool_choice);
  EXPECT_FALSE(r->response_format);
  EXPECT_EQ(r->reasoning_effort, "low");

  struct Format {
    const char* in;
    const char* out;
  };
  // An object that holds nothing but a filled format passes unchanged. Other values are wrapped
  // once under "format", including the object with an empty format beside strict, and a bare
  // string.
  for (const Format& f : {Format{R"({"format":{"type":"json_object"}})", R"({"format":{"type":"json_object"}})"},
                          Format{R"({"type":"json_object"})", R"({"format":{"type":"json_object"}})"},
                          Format{R"({"format":{},"strict":true})", R"({"format":{"format":{},"strict":true}})"},
                          Format{R"("json")", R"({"format":"json"})"}}) {
    req.response_format = raw(f.in);
    EXPECT_EQ(convert_request(req)->response_format->value().dump(), f.out) << f.in;
  }
  req.tools = std::vector<Tool>{Tool{"search", "finds", raw(R"({"type":"object"})")}};
  // A named tool becomes an object, the other choices become JSON strings. The quotes in the
  // expected text come from dump.
  for (const auto& [choice, text] : {std::pair{ToolChoice::tool("search"), R"({"type":"function","name":"search"})"},
                                     std::pair{ToolChoice::required(), R"("required")"}, std::pair{ToolChoice::automatic(), R"("auto")"},
                                     std::pair{ToolChoice::none(), R"("none")"}}) {
    req.tool_choice = choice;
    EXPECT_EQ(convert_request(req)->tool_choice->value().dump(), text);
  }
  // The last choice set by the loop is none, and the tool list is still converted and sent along
  // with it.
  EXPECT_EQ(convert_request(req)->tools[0].value().dump(),
            R"({"type":"function","name":"search","description":"finds","parameters":{"type":"object"}})");
}

}  // namespace core_inference_local_test
