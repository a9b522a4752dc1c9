// The IPC client against the fake engine over real nng sockets.
#include <csignal>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>

#include "ambrel/engine/response_stream.hpp"
#include "fake_engine.hpp"

using namespace engine_test;
using namespace ambrel::client::responses;
using ambrel::ipc::ResponseDelta;
using nlohmann::json;

namespace {

// Collects deltas until the channel gives an error instead of a value. The timeout applies to each
// wait, not to the whole run. Running out of time also ends the loop, but then the error is not
// Closed, so the test fails while the caller still gets the deltas read so far.
std::vector<ResponseDelta> drain(base::Receiver<ResponseDelta>& rx, std::chrono::milliseconds timeout = 20s) {
  std::vector<ResponseDelta> out;
  for (;;) {
    auto d = rx.recv(timeout);
    if (!d) {
      EXPECT_EQ(d.error(), base::RecvError::Closed);
      return out;
    }
    out.push_back(std::move(*d));
  }
}

// Runs the event producer on its own thread while this one reads, so the events are taken out as
// they are made. Both channel ends are moved into the thread and no sender stays here, which lets
// the end of the producer show up as a closed channel.
std::vector<ResponseEvent> run_stream(base::Receiver<ResponseDelta> rx, StreamOptions options = {}) {
  auto [tx, events] = base::make_channel<ResponseEvent>(256);
  std::thread task(stream_response_events, "resp_test", "fake-model", std::move(rx), std::move(tx), options);
  std::vector<ResponseEvent> out;
  for (;;) {
    // Ends on a closed channel and also after 30s of silence. The latter is not reported here, but
    // the event list then lacks its Done, which expect_contiguous checks for.
    auto ev = events.recv(30s);
    if (!ev) break;
    out.push_back(std::move(*ev));
  }
  task.join();
  return out;
}

// Checks that Done comes last and that the events before it are numbered from 0 without gaps or
// repeats. With five events, indexes 0 to 3 must carry the numbers 0 to 3, and the loop stops
// before Done.
void expect_contiguous(const std::vector<ResponseEvent>& events) {
  // Guards the back() call below. A failed ASSERT leaves only this helper, so the calling test
  // goes on.
  ASSERT_FALSE(events.empty());
  EXPECT_TRUE(std::holds_alternative<Done>(events.back()));
  for (size_t i = 0; i + 1 < events.size(); ++i) EXPECT_EQ(sequence_number(events[i]), i);
}

}  // namespace

TEST(IpcEngine, EchoKeepsSplitCharactersWholeAndCompletes) {
  // One-byte chunks cut each character outside ASCII: é arrives in 2 pieces, € in 3 and 𝄞 in 4.
  // The stream has to hold the pieces back until the character is complete.
  FakeEngine engine({{"mode", "echo"}, {"chunk_bytes", 1}, {"wrong_channel", true}});
  auto client = engine.connect();
  const std::string text = "héllo €𝄞 wörld";
  auto sent = client->send_batch_request(client->next_request_id(), "fake-model", "/models/fake", {prompt(text)});
  ASSERT_TRUE(sent) << sent.error().display();
  const auto events = run_stream(std::move(sent->second));
  expect_contiguous(events);
  std::string joined;
  for (const auto& ev : events) {
    // Writing an event as JSON turns an incomplete character into U+FFFD, whose UTF-8 bytes are EF
    // BF BD. Finding those bytes therefore reveals a character that was cut between two deltas.
    if (const auto* d = std::get_if<OutputTextDeltaEvent>(&ev)) {
      // Every delta holds whole characters only.
      EXPECT_EQ(ambrel::client::responses::to_json_text(ev).find("\xEF\xBF\xBD"), std::string::npos);
      joined += d->delta;
    }
  }
  EXPECT_EQ(joined, text);
  // Done is the last event, so the completed response stands at size() - 2.
  const auto* done = std::get_if<ResponseCompletedEvent>(&events[events.size() - 2]);
  ASSERT_NE(done, nullptr);
  ASSERT_EQ(done->response.output.size(), 1u);
  EXPECT_EQ(std::get<OutputMessage>(done->response.output[0]).content.at(0).text, text);
  ASSERT_TRUE(done->response.usage.has_value());
  // Usage here counts bytes, not characters: the text has 14 characters but 21 bytes, so
  // input_tokens must be 21.
  EXPECT_EQ(done->response.usage->input_tokens, text.size());
  EXPECT_EQ(client->active_request_count(), 0u);
}

TEST(IpcEngine, RoutesOnlyItsOwnChannelAndCountsSeveralFinals) {
  FakeEngine engine({{"mode", "tokens"}, {"tokens", 2}, {"wrong_channel", true}});
  auto client = engine.connect();
  auto p = prompt("x");
  // One request now expects three final deltas. A client that closed the stream at the first of
  // them would leave finals at 1 and lose the other candidates' deltas.
  p.final_candidates = 3;
  auto sent = client->send_batch_request(client->next_request_id(), "m", "/m", {p});
  ASSERT_TRUE(sent) << sent.error().display();
  const auto deltas = drain(sent->second);
  int finals = 0;
  for (const auto& d : deltas) {
    finals += d.is_final_delta;
    // The dereference after << runs only when the check fails, which is when the optional holds a
    // value.
    EXPECT_FALSE(d.error.has_value()) << *d.error;  // the "resp:<id>0:" copies never arrive
    EXPECT_NE(d.content.value_or(""), "WRONG CHANNEL");
  }
  EXPECT_EQ(finals, 3);
  // 3 candidates x (start + 2 tokens + final)
  EXPECT_EQ(deltas.size(), 12u);
  EXPECT_EQ(client->active_request_count(), 0u);
}

TEST(IpcEngine, EventsWithAndWithoutTheZeroByte) {
  // Of the three scripted events, the first lacks the zero byte and the second has an empty name.
  // Only the third is well formed, and it comes last, so reading it first shows that the others
  // were skipped.
  FakeEngine engine({{"mode", "tokens"},
                     {"tokens", 1},
                     {"events", json::array({{{"name", "no_zero"}, {"zero_byte", false}},
                                             {{"name", ""}, {"payload", {{"x", 1}}}},
                                             {{"name", "model_loaded"}, {"payload", {{"a", 1}}}}})}});
  auto client = engine.connect();
  auto sent = client->send_batch_request(client->next_request_id(), "m", "/m", {prompt("x")});
  ASSERT_TRUE(sent);
  drain(sent->second);
  auto ev = engine.next_event(10s);
  ASSERT_TRUE(ev.has_value());
  EXPECT_EQ(ev->name, "model_loaded");  // the malformed ones were dropped
  EXPECT_EQ(ev->payload, json({{"a", 1}}));
  // Confirms that nothing else is queued, at the cost of a 100ms wait on each passing run.
  EXPECT_FALSE(engine.next_event(100ms).has_value());
}

TEST(IpcEngine, ManagementTimeoutThenRecovery) {
  // The scripted delay of 600ms is longer than the 100ms the first command waits and well within
  // the 10s of the second.
  FakeEngine engine(json{{"management_delay_ms", json::array({600})}});
  auto client = engine.connect();
  auto slow = client->send_management_command({{"command", "load_model"}}, 100ms);
  ASSERT_FALSE(slow);
  EXPECT_EQ(slow.error().kind(), ambrel::error::Kind::Nng);
  EXPECT_EQ(slow.error().display(), "NNG error: Timed out");
  auto next = client->send_management_command({{"command", "status"}}, 10s);
  ASSERT_TRUE(next) << next.error().display();
  EXPECT_EQ((*next)["status"], "ok");
  // The reply repeats the whole request under "command", hence the doubled key. It must name
  // status: a late reply to load_model taken for this answer would show the wrong command.
  EXPECT_EQ((*next)["command"]["command"], "status");
}

TEST(IpcEngine, EngineKilledMidStreamFailsEveryOpenRequest) {
  FakeEngine engine({{"mode", "hang"}, {"tokens", 2}});
  auto client = engine.connect();
  auto a = client->send_batch_request(client->next_request_id(), "m", "/m", {prompt("a")});
  auto b = client->send_batch_request(client->next_request_id(), "m", "/m", {prompt("b")});
  ASSERT_TRUE(a && b);
  // Wait until both streams are under way, then kill the engine.
  for (auto* rx : {&a->second, &b->second}) {
    auto first = rx->recv(10s);
    ASSERT_TRUE(first.has_value());
  }
  engine.process().kill();
  // The two streams are read at the same time, b as raw deltas and a through the event stream, so
  // both views of one lost engine are checked. The thread uses b by reference and must be joined
  // before the test's locals go away.
  std::thread other([&] {
    const auto ds = drain(b->second);
    ASSERT_FALSE(ds.empty());
    EXPECT_EQ(ds.back().error.value_or(""), "Engine process disconnected.");
    EXPECT_TRUE(ds.back().is_final_delta);
  });
  const auto events = run_stream(std::move(a->second));
  other.join();
  expect_contiguous(events);
  ASSERT_GE(events.size(), 3u);
  // A failed stream ends with three fixed events: the failed response at size() - 3, the error at
  // size() - 2 and Done at the end.
  EXPECT_TRUE(std::holds_alternative<ResponseFailedEvent>(events[events.size() - 3]));
  EXPECT_EQ(std::get<StreamErrorEvent>(events[events.size() - 2]).error.message, "Engine process disconnected.");
  EXPECT_EQ(client->active_request_count(), 0u);
}

TEST(IpcEngine, EngineExitingEarlyAndErrorDeltasFail) {
  struct Case {
    json script;
    const char* message;
  };
  // Both cases end in the same three events. They differ in the source of the message: an engine
  // that exits gets the client's disconnect text, while an error delta passes on the engine's own
  // text.
  const Case cases[] = {
      {{{"mode", "exit"}, {"tokens", 2}}, "Engine process disconnected."},
      {{{"mode", "error"}, {"error_text", "out of memory"}}, "out of memory"},
  };
  for (const auto& c : cases) {
    FakeEngine engine(c.script);
    auto client = engine.connect();
    auto sent = client->send_batch_request(client->next_request_id(), "m", "/m", {prompt("x")});
    ASSERT_TRUE(sent);
    const auto events = run_stream(std::move(sent->second));
    expect_contiguous(events);
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(std::get<ResponseFailedEvent>(events[events.size() - 3]).response.status, OutputStatus::Failed);
    EXPECT_EQ(std::get<StreamErrorEvent>(events[events.size() - 2]).error.message, c.message);
  }
}

TEST(IpcEngine, StreamWithoutFinalDeltaTimesOutAsFailure) {
  FakeEngine engine({{"mode", "no_final"}, {"tokens", 2}});
  auto client = engine.connect();
  auto sent = client->send_batch_request(client->next_request_id(), "m", "/m", {prompt("x")});
  ASSERT_TRUE(sent);
  StreamOptions options;
  // Two tokens arrive and then no final delta, so this limit on silence ends the stream. The
  // message checked below differs from the disconnect text, which tells the two kinds of failure
  // apart.
  options.idle_timeout = 500ms;
  const auto events = run_stream(std::move(sent->second), options);
  expect_contiguous(events);
  EXPECT_EQ(std::get<StreamErrorEvent>(events[events.size() - 2]).error.message, "Request timeout");
}

TEST(IpcEngine, DisconnectFailsPendingRequestOnce) {
  // With zero tokens, no delta comes before the disconnect, so the single delta read below must be
  // the failure itself. It can still be read after disconnect() has returned, and the channel is
  // closed behind it.
  FakeEngine engine({{"mode", "hang"}, {"tokens", 0}});
  auto client = engine.connect();
  auto sent = client->send_batch_request(client->next_request_id(), "m", "/m", {prompt("x")});
  ASSERT_TRUE(sent);
  client->disconnect();
  const auto ds = drain(sent->second);
  ASSERT_EQ(ds.size(), 1u);
  EXPECT_EQ(ds[0].error.value_or(""), "Engine process disconnected.");
  EXPECT_EQ(ds[0].content.value_or(""), "Engine process disconnected.");
  EXPECT_EQ(ds[0].finish_reason.value_or(""), "error");
  client->disconnect();  // a second run finds nothing to do
}

TEST(IpcClient, NotConnectedAndRequestIds) {
  // A client that never connected still hands out ids, starting at 1. Both send calls report the
  // missing connection as an error value.
  ambrel::ipc::IPCClient client;
  EXPECT_EQ(client.next_request_id(), 1u);
  EXPECT_EQ(client.next_request_id(), 2u);
  EXPECT_EQ(client.next_request_id(), 3u);
  auto b = client.send_batch_request(1, "m", "/m", {prompt("x")});
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error().display(), "IPC client not connected");
  auto m = client.send_management_command(json::object(), 1s);
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().display(), "IPC client not connected");
}

TEST(IpcEndpoints, RootFromEnvironmentOrPrivateCacheFolder) {
  testing_support::TempDir home;
  ::setenv("AMBREL_IPC_ROOT", "/x/y", 1);
  // The folder from the variable is used as given, with the socket's file name appended. Asking
  // for the URL must not create that folder, as the next check shows.
  EXPECT_EQ(ambrel::ipc::endpoints::request_url().value(), "ipc:///x/y/qeb_requests.ipc");
  EXPECT_FALSE(std::filesystem::exists("/x/y"));

  ::unsetenv("AMBREL_IPC_ROOT");
  ::unsetenv("XDG_CACHE_HOME");
  ::setenv("HOME", home.path().c_str(), 1);
  // With the override and XDG_CACHE_HOME unset, the root is derived from HOME. This call also
  // creates the folder, with access for its owner alone.
  auto root = ambrel::ipc::endpoints::ipc_root();
  ASSERT_TRUE(root) << root.error().display();
  EXPECT_EQ(*root, home / ".cache/com.vantorel/ipc");
  struct stat st {};
  ASSERT_EQ(::stat(root->c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permission bits to compare.
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // A folder others can enter, or a link, is refused.
  ::chmod(root->c_str(), 0755);
  auto open = ambrel::ipc::endpoints::ipc_root();
  ASSERT_FALSE(open);
  EXPECT_NE(open.error().display().find("gives access to other users"), std::string::npos);
  // The folder has to go first, since a link cannot be created over an existing name. The link
  // points to the user's own home, so it is refused for being a link and not for its target.
  std::filesystem::remove(*root);
  std::filesystem::create_directory_symlink(home.path(), *root);
  auto link = ambrel::ipc::endpoints::ipc_root();
  ASSERT_FALSE(link);
  EXPECT_NE(link.error().display().find("symbolic link"), std::string::npos);

  // No home and no runtime folder: no fallback to a shared folder.
  ::unsetenv("HOME");
  ::unsetenv("XDG_RUNTIME_DIR");
  // All four variables are unset by now, and the result must be an error.
  auto none = ambrel::ipc::endpoints::ipc_root();
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().display(), "Internal error: Cannot determine cache directory");
}
