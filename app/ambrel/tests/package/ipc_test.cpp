// The package's sockets and IPC client against the fake engine over real nng sockets.
#include <chrono>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <nng/nng.h>
#include <sys/stat.h>
#include <thread>

#include "app/ambrel/ipc_client.hpp"
#include "testing/fake_engine_process.hpp"
#include "testing/temp_dir.hpp"

using namespace app::ambrel;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

// Runs the fake engine as a separate process with its script, log and sockets in one temporary
// folder, and points AMBREL_IPC_ROOT there for clients in this process. dir_ is declared before
// process_, so the folder outlives the process object on destruction.
class Engine {
 public:
  explicit Engine(const json& script) {
    json s = script;
    s["batch_log"] = (dir_ / "batch.log").string();
    // The temporary stream is closed at the end of this statement, so the script is complete on
    // disk before the engine starts.
    std::ofstream(dir_ / "script.json") << s.dump();
    process_ = testing_support::start_fake_engine(std::filesystem::path(KIVO_BINARY_DIR) / "testing/programs/fake_engine/bin/vantorel_inference_engine",
                                                  dir_.path(), dir_ / "script.json");
    ::setenv("AMBREL_IPC_ROOT", dir_.path().c_str(), 1);
  }

  // A connected client; one management round trip makes sure the engine has the client's
  // response connection before any request is pushed.
  std::unique_ptr<IPCClient> client(IPCClientOptions o = {}) {
    auto c = std::make_unique<IPCClient>(o);
    auto ok = c->connect();
    // An ASSERT would not compile here, because it returns without a value and this function
    // returns a pointer.
    EXPECT_TRUE(ok.has_value()) << (ok ? "" : ok.error().description());
    (void)c->sendManagementCommand(json{{"type", "ping"}}, 5.0);
    return c;
  }

  std::vector<json> batches() const {
    std::vector<json> out;
    std::ifstream f(dir_ / "batch.log");
    // The log holds one JSON document per line; a line that isn't valid JSON makes parse throw.
    for (std::string line; std::getline(f, line);) out.push_back(json::parse(line));
    return out;
  }

 private:
  testing_support::TempDir dir_;
  base::Process process_;
};

std::vector<ResponseDelta> drain(DeltaStream& s) {
  std::vector<ResponseDelta> out;
  for (;;) {
    auto d = s.next();
    // Stops at an error as well as at the normal end and hides which it was. Tests that care about
    // the difference call next() themselves.
    if (!d || !*d) break;
    out.push_back(std::move(**d));
  }
  return out;
}

}  // namespace

TEST(Sockets, DialReceiveAndErrorTexts) {
  testing_support::TempDir dir;
  auto push = PushSocket::open();
  ASSERT_TRUE(push);
  const std::string url = "ipc://" + (dir / "nobody.ipc").string();
  const auto t0 = std::chrono::steady_clock::now();
  auto dialed = (*push)->dial(url, 1, 5.0);
  // Dialling must not sleep after its last attempt: with the 5.0 delay the call would take far
  // longer than a second.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);  // one attempt, no sleep
  ASSERT_FALSE(dialed);
  EXPECT_EQ(dialed.error().description(), "Failed to dial " + url + ": " + nng_strerror(NNG_ECONNREFUSED));

  auto sub = SubSocket::open();
  ASSERT_TRUE(sub);
  auto timed = (*sub)->receive(0.1);
  ASSERT_FALSE(timed);
  EXPECT_EQ(timed.error().description(), "Operation timed out");
  auto untimed = (*sub)->receive();  // bounded by the time-out the timed receive left set
  ASSERT_FALSE(untimed);
  // The same time-out shows up differently here: a timed receive has its own error, while an
  // untimed one reports a failed receive with nng's code.
  EXPECT_EQ(untimed.error().kind, SocketError::Kind::receiveFailed);
  EXPECT_EQ(untimed.error().code, static_cast<uint32_t>(NNG_ETIMEDOUT));
  // The number in the text is decimal: 0x7ffffff0 is 2147483632.
  EXPECT_EQ(nngError(0x7ffffff0u), "Unknown error (2147483632)");
  EXPECT_TRUE(nngInitialized());
}

TEST(Sockets, Endpoints) {
  testing_support::TempDir dir;
  const std::string old_cwd = std::filesystem::current_path().string();
  std::filesystem::current_path(dir.path());
  ::setenv("AMBREL_IPC_ROOT", "./run/../sock", 1);
  // A relative root is joined to the current directory and normalised as text, so run need not
  // exist.
  EXPECT_EQ(*IPCEndpoints::ipcRoot(), dir / "sock");
  // A root given through the variable is only computed; the default under HOME, further down, is
  // created.
  EXPECT_FALSE(std::filesystem::exists(dir / "sock"));
  EXPECT_EQ(*IPCEndpoints::requestURL(), "ipc://" + (dir / "sock" / "qeb_requests.ipc").string());
  std::filesystem::current_path(old_cwd);

  ::unsetenv("AMBREL_IPC_ROOT");
  const std::string old_home = std::getenv("HOME");
  ::setenv("HOME", dir.path().c_str(), 1);
  auto root = IPCEndpoints::ipcRoot();
  ASSERT_TRUE(root) << root.error().message;
  EXPECT_EQ(*root, dir / ".cache" / "com.vantorel.qeb" / "ipc");
  struct stat st {};
  ASSERT_EQ(::stat(root->c_str(), &st), 0);
  // The folder must be open to its owner alone, as later calls refuse it otherwise.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // A folder others can reach is refused, and so is a client's connect through it.
  ::chmod(root->c_str(), 0755);
  EXPECT_FALSE(IPCEndpoints::ipcRoot());
  IPCClient c;
  auto ok = c.connect();
  ASSERT_FALSE(ok);
  EXPECT_NE(ok.error().description().find("gives access to other users"), std::string::npos);
  std::filesystem::create_directories(dir / "Library" / "Caches");
  // Once Library/Caches exists under HOME it is preferred to .cache. This is a different folder,
  // so the loosened permissions of the first no longer matter.
  EXPECT_EQ(*IPCEndpoints::ipcRoot(), dir / "Library" / "Caches" / "com.vantorel.qeb" / "ipc");
  ::setenv("HOME", old_home.c_str(), 1);
}

TEST(IPCClientTest, RoutesOwnChannelOnlyAndEndsAtFinal) {
  // Of the five raw messages only the first and last may reach the stream. The others are for
  // another channel, are an event, or have no request id.
  Engine engine({{"mode", "echo"},
                 {"raw_messages",
                  {R"(resp:{channel}:{"request_id":7,"content":"routed"})", R"(resp:{other}:{"request_id":7,"content":"other"})",
                   "__QEB_EVENT__:{\"request_id\":7,\"content\":\"event\"}", R"(resp:{channel}:{"content":"no id"})",
                   R"(resp:{channel}:{"request_id":7,"content":"err","error":"warn"})"}}});
  auto c = engine.client();
  auto stream = c->sendRequest(7, "m", "/m", "hi", 16, 0.7, 0.9, {});
  ASSERT_TRUE(stream) << stream.error().description();
  auto deltas = drain(*stream);
  std::vector<std::string> contents;
  for (const auto& d : deltas) contents.push_back(d.content.value_or(""));
  // At least three: the two raw messages let through, then the echo's own output up to its final
  // delta.
  ASSERT_GE(deltas.size(), 3u);
  EXPECT_EQ(contents[0], "routed");
  EXPECT_EQ(contents[1], "err");
  EXPECT_EQ(deltas[1].error, "warn");
  // An error text alone doesn't end a stream; only a final delta does.
  EXPECT_FALSE(deltas[1].isFinal());
  EXPECT_TRUE(deltas.back().isFinal());
  for (const auto& t : contents) EXPECT_TRUE(t != "other" && t != "event" && t != "no id") << t;
  // Reading the final delta has already removed the request, without a call to cancel.
  EXPECT_EQ(c->activeRequestCount(), 0u);

  const json header = engine.batches().back();
  EXPECT_EQ(header["request_type"], 0);
  EXPECT_EQ(header["request_channel_id"], 0);
  EXPECT_EQ(header["response_channel_id"], c->responseChannelId());
  EXPECT_EQ(header["prompts"][0]["max_generated_tokens"], 16);
  EXPECT_EQ(header["prompts"][0]["temperature"], 0.7);
  EXPECT_EQ(header["prompts"][0]["top_p"], 0.9);
  // An empty list of stop sequences is sent as an empty array, not left out or sent as null.
  EXPECT_EQ(header["prompts"][0]["stop_sequences"], json::array());

  auto again = c->connect();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().description(), "IPC client already connected");
}

TEST(IPCClientTest, CancelDisconnectAndIdleLimit) {
  // Three tokens 30 ms apart and then silence, with no final delta. The gaps are far below the 400
  // ms idle limit, so the limit strikes only after the last token.
  Engine engine({{"mode", "no_final"}, {"tokens", 3}, {"delay_ms", 30}});
  auto c = engine.client(IPCClientOptions{.streamIdleTimeout = 400ms});
  auto a = c->sendRequest(c->nextRequestId(), "m", "/m", "x", 4, 1, 1, {});
  ASSERT_TRUE(a);
  ASSERT_TRUE(a->next().has_value());
  a->cancel();
  EXPECT_EQ(c->activeRequestCount(), 0u);
  // After cancel the stream ends normally: the call succeeds and holds no delta, unlike the error
  // at the idle limit.
  EXPECT_FALSE(a->next().value().has_value());

  // A stream whose engine stops sending ends with an error at the idle limit.
  auto idle = c->sendRequest(c->nextRequestId(), "m", "/m", "x", 4, 1, 1, {});
  ASSERT_TRUE(idle);
  std::expected<std::optional<ResponseDelta>, IPCError> r;
  do r = idle->next();
  while (r && *r);
  // The loop stops at an error or at a normal end; this makes sure that it was the error.
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, IPCError::Kind::idleTimeout);
  EXPECT_EQ(c->activeRequestCount(), 0u);

  auto one = c->sendRequest(c->nextRequestId(), "m", "/m", "x", 4, 1, 1, {});
  auto two = c->sendRequest(c->nextRequestId(), "m", "/m", "y", 4, 1, 1, {});
  ASSERT_TRUE(one && two);
  EXPECT_EQ(c->activeRequestCount(), 2u);
  c->disconnect();
  EXPECT_EQ(c->activeRequestCount(), 0u);
  // Both streams must come to an end after disconnect, or drain would never return, and neither
  // may pretend to have finished with a final delta.
  for (auto* s : {&*one, &*two}) {
    auto rest = drain(*s);
    for (const auto& d : rest) EXPECT_FALSE(d.isFinal());
  }
  auto after = c->sendRequest(1, "m", "/m", "x", 4, 1, 1, {});
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error().description(), "IPC client not connected");
  // A new connect after a disconnect takes a new channel over the same engine.
  const uint64_t old_channel = c->responseChannelId();
  ASSERT_TRUE(c->connect());
  EXPECT_NE(c->responseChannelId(), old_channel);
}

TEST(IPCClientTest, ManagementReplies) {
  {
    // The reply is valid JSON but an array, and a management reply must be an object. The block
    // ends this engine before the next one takes over AMBREL_IPC_ROOT.
    Engine engine(json{{"management_reply", "[1,2]"}});
    auto c = engine.client();
    auto r = c->sendManagementCommand(json{{"type", "status"}}, 5.0);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().description(), "Invalid response from QEB");
  }
  Engine engine(json{{"management_delay_ms", {0, 1500}}});
  auto c = engine.client();  // its round trip takes the first, prompt, reply
  // The second reply comes after 1500 ms, well past the 0.2 s allowed here.
  auto r = c->sendManagementCommand(json{{"type", "status"}}, 0.2);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().description(), "Operation timed out");
  IPCClient fresh;
  auto nc = fresh.sendManagementCommand(json::object(), 1.0);
  ASSERT_FALSE(nc);
  EXPECT_EQ(nc.error().description(), "IPC client not connected");
}

TEST(IPCClientTest, RequestIdsWrap) {
  IPCClient c;
  EXPECT_EQ(c.nextRequestId(), 1u);
  EXPECT_EQ(c.nextRequestId(), 2u);
  // The counter holds the last id given out. From UINT64_MAX - 2 the next is UINT64_MAX - 1, and
  // then it starts again at 1, so neither UINT64_MAX nor 0 is handed out at the wrap.
  setRequestIdCounterForTesting(c, UINT64_MAX - 2);
  EXPECT_EQ(c.nextRequestId(), UINT64_MAX - 1);
  EXPECT_EQ(c.nextRequestId(), 1u);
}
