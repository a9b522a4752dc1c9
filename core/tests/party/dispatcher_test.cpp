#include "core/party/dispatcher.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <httplib.h>

#include "base/blocking_pool.hpp"
#include "base/text.hpp"
#include "core/mcp_server/agent_tokens.hpp"
#include "core/mcp_server/server.hpp"
#include "core/db/roster/loadouts.hpp"
#include "core/party/surface.hpp"
#include "core/party/flow.hpp"
#include "core/party/format.hpp"
#include "core/party/seat.hpp"
#include "party_test_support.hpp"
#include "testing/fake_opencode.hpp"
#include "testing/peer_env.hpp"
#include "testing/processes.hpp"
#include "testing/scoped_env.hpp"
#include "testing/temp_dir.hpp"
#include "testing/wait.hpp"

namespace core_party_test {

namespace {

using namespace party_test;
namespace rs = ambrel::client::responses;
using PE = party::PartyEvent;

// Every agent answers with one text and no tool call; `hang` makes every stream wait for the stop.
party::StreamStarter replying(std::atomic<int>& streams, bool hang = false) {
  return [&streams, hang](inference::InferenceRequest, std::stop_token) -> inference::InferenceResult<inference::InferenceStream> {
    ++streams;
    return inference::InferenceStream::spawn(inference::InferenceStream::Form::Cloud, [hang](inference::StreamSender& tx, std::stop_token st) {
      if (hang) {
        while (!st.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return;
      }
      tx.send(rs::OutputTextDeltaEvent{0, "m", 0, 0, "ok", {}});
      rs::ResponseSnapshot s;
      s.status = rs::OutputStatus::Completed;
      rs::OutputMessage m;
      m.content.push_back(rs::OutputTextContent{"output_text", "ok", {}, {}});
      s.output.emplace_back(m);
      tx.send(rs::ResponseCompletedEvent{0, s});
    });
  };
}

class Dispatcher : public PartyDb {
 protected:
  void SetUp() override {
    PartyDb::SetUp();
    sql("INSERT INTO compute_providers (id, name) VALUES ('openai', 'OpenAI');"
        "INSERT INTO compute_access_modes (id, provider_id, name, api_format) VALUES ('openai-api', 'openai', 'api', 'Responses');"
        "UPDATE compute_providers SET active_mode_id = 'openai-api' WHERE id = 'openai';"
        "INSERT INTO models (id, provider, family, display_name, capabilities) VALUES ('gpt-v1', 'openai', 'gpt', 'GPT', '{}');"
        "INSERT INTO model_catalog (model_version_id, provider_id, api_model_id) VALUES ('gpt-v1', 'openai', 'gpt-5');"
        "UPDATE agents SET provider_id = 'openai', model_id = 'gpt-v1';");
  }
  party::PartyDispatcherResources resources(bool hang = false) {
    return party::PartyDispatcherResources{*pool_, nullptr, [this, hang]() -> HvExpected<party::StreamStarter> { return replying(streams_, hang); },
                                           {}};
  }
  // Posts the user's text and hands its invocations to the dispatcher.
  base::Receiver<PE> post(party::PartyDispatcher& d, const std::string& text) {
    auto posted = store::add_message_item(db(), party_, self_, store::ItemRole::user, text, std::nullopt, std::nullopt, std::nullopt);
    EXPECT_TRUE(posted);
    auto invocations = party::fanout_user_message(db(), party_, text, {}, party::formats::resolve("forum"),
                                                  posted ? std::optional<std::string>(posted->id) : std::nullopt);
    EXPECT_TRUE(invocations) << invocations.error().to_string();
    auto [tx, rx] = base::make_channel<PE>();
    d.submit(party_, *invocations, *party::session_state_from_db(db(), party_), std::move(tx), party::PartyRoundOptions{}, text);
    return std::move(rx);
  }
  // A dispatcher whose streams wait for the stop, a first post, and its three participants
  // mid-turn; the session's items of earlier cases gone.
  base::Receiver<PE> hang_first_wave(party::PartyDispatcher& d, const std::string& text) {
    auto rx = post(d, text);
    while (streams_.load() < 3) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return rx;
  }
  void clear_session() {
    streams_ = 0;
    sql("DELETE FROM items WHERE conversation_id = '" + party_ + "';");
  }
  static std::vector<PE> drain(base::Receiver<PE>& rx) {
    std::vector<PE> out;
    while (auto e = rx.recv(std::chrono::seconds(20))) out.push_back(std::move(*e));
    return out;
  }
  std::atomic<int> streams_{0};
};

TEST_F(Dispatcher, RoundRunsParticipantsThenOneModeratorFollowUp) {
  std::vector<PE> events;
  {
    party::PartyDispatcher d(resources());
    auto rx = post(d, "hello");
    events = drain(rx);
  }
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().type, PE::Type::RoundCompleted);
  std::map<std::string, std::vector<std::string>> per_agent;
  for (const auto& e : events)
    if (auto a = e.agent()) {
      const auto json = e.to_json();
      per_agent[std::string(*a)].push_back(json.substr(9, json.find('"', 9) - 9));
    }
  const std::vector<std::string> expected = {"agent_invoke_started", "agent_thinking", "inference", "text_delta", "inference", "agent_done"};
  for (const auto* agent : {"a-ada", "a-bob", "a-bob2", "a-mod"}) {
    auto seen = per_agent[agent];
    std::erase_if(seen, [](const std::string& t) { return t != "agent_invoke_started" && t != "agent_done" && t != "text_delta" &&
                                                          t != "agent_thinking"; });
    EXPECT_EQ(seen, (std::vector<std::string>{"agent_invoke_started", "agent_thinking", "text_delta", "agent_done"})) << agent;
  }
  EXPECT_EQ(streams_.load(), 4);  // three participants, then the moderator once
  // Each agent's answer is stored in its private thread.
  EXPECT_EQ(count("SELECT COUNT(*) FROM items WHERE role = 'assistant' AND content = 'ok'"), 4);
}

TEST_F(Dispatcher, LaterPostSupersedesTheEarlierStream) {
  party::PartyDispatcher d(resources());
  auto first = post(d, "one");
  auto second = post(d, "two");
  auto a = drain(first);
  auto b = drain(second);
  ASSERT_FALSE(a.empty());
  ASSERT_FALSE(b.empty());
  EXPECT_EQ(a.back().type, PE::Type::RoundCompleted);
  EXPECT_EQ(b.back().type, PE::Type::RoundCompleted);
  EXPECT_EQ(d.session_count(), 0u);
}

TEST_F(Dispatcher, DestroyingStopsHangingRunsAndSendsNothingMore) {
  base::Receiver<PE> rx;
  {
    party::PartyDispatcher d(resources(true));
    rx = post(d, "hello");
    while (streams_.load() < 3) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::vector<PE> events;
  while (auto e = rx.try_recv()) events.push_back(std::move(*e));
  for (const auto& e : events) EXPECT_NE(e.type, PE::Type::AgentError) << e.to_json();
  EXPECT_EQ(count("SELECT COUNT(*) FROM items WHERE role = 'assistant'"), 0);
}

TEST_F(Dispatcher, MissingAgentIsReportedAndTheRoundStillCloses) {
  party::PartyDispatcher d(resources());
  auto invocations = party::fanout_user_message(db(), party_, "x", {}, party::formats::resolve("forum"));
  ASSERT_TRUE(invocations);
  auto ghost = invocations->front();
  ghost.agent_id = "a-gone";
  ghost.participant_id = "p-gone";
  auto [tx, rx] = base::make_channel<PE>();
  d.submit(party_, {ghost}, *party::session_state_from_db(db(), party_), std::move(tx), party::PartyRoundOptions{}, "x");
  auto events = drain(rx);
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events.front().to_json(), PE::agent_error("a-gone", "Agent not found: a-gone", false).to_json());
  EXPECT_EQ(events.back().type, PE::Type::RoundCompleted);
}

}  // namespace

namespace {

// A turn the model refuses leaves a line in the session naming the agent and the error, out of
// every seat's context, so the failure is there when the session is read again.
TEST_F(Dispatcher, AFailedTurnLeavesItsLineInTheSession) {
  party::PartyDispatcherResources r{*pool_, nullptr, []() -> HvExpected<party::StreamStarter> {
                                      return [](inference::InferenceRequest, std::stop_token) -> inference::InferenceResult<inference::InferenceStream> {
                                        return std::unexpected(inference::InferenceError::invalid_request("Invalid value: 'x'."));
                                      };
                                    },
                                    {}};
  party::PartyDispatcher d(std::move(r));
  auto invocations = party::fanout_user_message(db(), party_, "x", {}, party::formats::resolve("forum"));
  ASSERT_TRUE(invocations);
  auto [tx, rx] = base::make_channel<PE>();
  d.submit(party_, {invocations->front()}, *party::session_state_from_db(db(), party_), std::move(tx), party::PartyRoundOptions{}, "");
  std::vector<std::string> errors;
  for (const auto& e : drain(rx))
    if (e.type == PE::Type::AgentError && !e.will_retry) errors.push_back(e.agent_id + ": " + e.error);
  ASSERT_FALSE(errors.empty());
  EXPECT_EQ(errors.front(), "a-ada: Invalid value: 'x'.");

  auto fresh = pool_->get();
  ASSERT_TRUE(fresh);
  auto items = store::get_items(*fresh, party_, 200);
  ASSERT_TRUE(items) << items.error().to_string();
  std::vector<std::string> lines;
  for (const auto& i : *items) {
    if (!i.metadata || !i.metadata->contains("failed_reply")) continue;
    const auto meta = nlohmann::json::parse(*i.metadata).at("failed_reply");
    lines.push_back(i.content.value_or("") + " | " + meta.at("agent_id").get<std::string>() + " | " + meta.at("error").get<std::string>() +
                    (i.include_in_context ? " | in context" : ""));
  }
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "Ada \u2014 Could not answer: Invalid value: 'x'. | a-ada | Invalid value: 'x'.");
}

TEST_F(Dispatcher, ExpiredTurnIsReportedAsFailed) {
  auto r = resources(true);
  r.turn_timeout = std::chrono::seconds(1);
  party::PartyDispatcher d(std::move(r));
  auto invocations = party::fanout_user_message(db(), party_, "x", {}, party::formats::resolve("forum"));
  ASSERT_TRUE(invocations);
  auto [tx, rx] = base::make_channel<PE>();
  d.submit(party_, {invocations->front()}, *party::session_state_from_db(db(), party_), std::move(tx), party::PartyRoundOptions{}, "");
  std::vector<std::string> errors;
  for (const auto& e : drain(rx))
    if (e.type == PE::Type::AgentError) errors.push_back(e.error);
  // The participant, then the moderator's follow-up, each stopped at the limit, naming the provider
  // (its access mode has no base address here, so there is no address to name).
  EXPECT_EQ(errors, std::vector<std::string>(2, "OpenAI: Turn timed out after 1 s"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM items WHERE role = 'assistant'"), 0);
}

TEST_F(Dispatcher, TwoGateIntentsForTheModeratorBothRun) {
  party::PartyDispatcher d(resources());
  auto mod_thread = *party::ensure_private_thread(db(), party_, mod_, "moderator");
  auto first = party::Invocation{"a-mod", mod_, "moderator", mod_thread, "", party::InvocationIntent{party::InvocationIntent::Kind::BroadcastGate, "a-ada", "one"}};
  auto second = first;
  second.intent->content = "two";
  auto [tx, rx] = base::make_channel<PE>();
  d.submit(party_, {first, second}, *party::session_state_from_db(db(), party_), std::move(tx), party::PartyRoundOptions{}, "");
  int started = 0;
  for (const auto& e : drain(rx))
    if (e.type == PE::Type::AgentInvokeStarted) ++started;
  EXPECT_EQ(started, 2);
}

}  // namespace


namespace {

TEST_F(Dispatcher, PostingTrimsStoresAndRefusesBlankText) {
  party::PartyDispatcher d(resources());
  auto [tx0, rx0] = base::make_channel<PE>();
  auto blank = party::send_party_message(db(), party_, " \n ", {}, {}, d, std::move(tx0));
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().to_string(), "Invalid argument: Party message content cannot be empty");
  EXPECT_EQ(party_posts(), 0);
  auto [tx, rx] = base::make_channel<PE>();
  ASSERT_TRUE(party::send_party_message(db(), party_, "  hi there \n", {}, {}, d, std::move(tx)));
  auto events = drain(rx);
  EXPECT_EQ(events.back().type, PE::Type::RoundCompleted);
  EXPECT_EQ(count("SELECT COUNT(*) FROM items WHERE conversation_id = '" + party_ + "' AND content = 'hi there'"), 1);
}

// A post reaches each seat as a copy in its thread that names the post, and deleting the post
// deletes the copies with it: no seat's thread keeps the post's words.
TEST_F(Dispatcher, DeletingAPostDeletesItsCopyInEverySeatsThread) {
  party::PartyDispatcher d(resources());
  auto [tx, rx] = base::make_channel<PE>();
  ASSERT_TRUE(party::send_party_message(db(), party_, "the door code is 2580", {}, {}, d, std::move(tx)));
  (void)drain(rx);
  const std::string copies = "SELECT COUNT(*) FROM items WHERE content = 'the door code is 2580' AND conversation_id != '" + party_ + "'";
  ASSERT_GE(count(copies), 3);
  auto post = db().conn().query_value<std::string>("SELECT id FROM items WHERE conversation_id = ? AND content = 'the door code is 2580'",
                                                   party_);
  ASSERT_TRUE(post && *post);
  EXPECT_EQ(count("SELECT COUNT(*) FROM items WHERE CASE WHEN json_valid(metadata) THEN json_extract(metadata, '$.party_post') END = '" + **post + "'"), count(copies));
  ASSERT_TRUE(party::delete_seat_item(*pool_, **post, nullptr));
  EXPECT_EQ(count(copies), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM items WHERE content = 'the door code is 2580'"), 0);
  // The seats' other items stay.
  EXPECT_GT(count("SELECT COUNT(*) FROM items WHERE conversation_id != '" + party_ + "'"), 0);
}

// A deletion waiting for a seat takes it as soon as the turn that runs ends, before a turn that
// waited for it first; a deletion whose wait is stopped, or runs out, holds no seat.
TEST(SeatTurns, ADeletionTakesTheSeatBeforeTheTurnsWaitingForIt) {
  party::SeatTurns turns;
  auto running = turns.take("seat", {});
  ASSERT_TRUE(running);
  EXPECT_TRUE(turns.running("seat"));
  std::mutex mu;
  std::vector<std::string> order;
  std::atomic<bool> turn_waits{false}, deletion_waits{false};
  std::jthread next_turn([&] {
    auto held = turns.take("seat", {}, [&] { turn_waits = true; });
    std::lock_guard lk(mu);
    order.push_back("turn");
  });
  ASSERT_TRUE(testing_support::eventually([&] { return turn_waits.load(); }));
  std::jthread deletion([&] {
    auto held = turns.take_for_deletion({"seat", "other", "seat"}, {}, std::chrono::steady_clock::now() + std::chrono::minutes(1),
                                        [&] { deletion_waits = true; });
    ASSERT_TRUE(held);
    EXPECT_EQ(held->size(), 2u);
    std::lock_guard lk(mu);
    order.push_back("deletion");
  });
  ASSERT_TRUE(testing_support::eventually([&] { return deletion_waits.load(); }));
  running.reset();
  next_turn.join();
  deletion.join();
  EXPECT_EQ(order, (std::vector<std::string>{"deletion", "turn"}));
  EXPECT_FALSE(turns.running("seat"));
  EXPECT_FALSE(turns.running("other"));
  // Stopped, or out of time, while the seat's turn runs: nothing is held, and the next turn takes
  // the seat once the running one ends.
  auto again = turns.take("seat", {});
  std::stop_source stop;
  stop.request_stop();
  EXPECT_FALSE(turns.take_for_deletion({"other", "seat"}, stop.get_token(), std::chrono::steady_clock::now() + std::chrono::minutes(1)));
  EXPECT_FALSE(turns.take_for_deletion({"other", "seat"}, {}, std::chrono::steady_clock::now()));
  EXPECT_FALSE(turns.running("other"));
  again.reset();
  EXPECT_TRUE(turns.take("seat", {}));
}

// A workspace surface that records the calls it is given, with the identity they carry.
class RecordingWorkspace final : public mcp_server::McpToolSurface {
 public:
  std::string name() const override { return "kivo"; }
  std::string session_prefix() const override { return "kivo-session-"; }
  mcp_server::ServerInfo server_info() const override { return mcp_server::ServerInfo::default_info(); }
  std::vector<mcp_server::ToolDefinition> all_tools() const override {
    mcp_server::ToolDefinition t;
    t.name = "kivo_create";
    t.description = "Create an entity";
    t.annotations = nlohmann::ordered_json::object();
    t.input_schema = nlohmann::ordered_json::parse(R"({"type":"object","properties":{"entity_type":{"type":"string"}}})");
    return {t};
  }
  void handle_tool_call(mcp_server::ToolCallRequest request, std::optional<std::string> agent_id, std::optional<std::string> participant_id,
                        ToolCallDone done) override {
    {
      std::lock_guard l(m);
      calls.push_back(request.name + " " + (request.arguments ? request.arguments->dump() : "-") + " as " + agent_id.value_or("-") + "/" +
                      participant_id.value_or("-"));
    }
    done(mcp_server::ToolCallResult::text(R"({"id":"ship-v1"})"));
  }
  std::mutex m;
  std::vector<std::string> calls;
};

// A model agent seated in a party is offered the workspace tools and its call of one runs there
// under its own identity, the answer going back to the model.
TEST_F(Dispatcher, AModelAgentReachesTheWorkspaceAsItself) {
  sql("DELETE FROM conversation_participants WHERE conversation_id = '" + party_ + "' AND agent_id <> 'a-ada' AND role <> 'self'");
  auto workspace = std::make_shared<RecordingWorkspace>();
  std::mutex m;
  std::vector<inference::InferenceRequest> requests;
  party::StreamStarter model = [&](inference::InferenceRequest r, std::stop_token) -> inference::InferenceResult<inference::InferenceStream> {
    size_t n = 0;
    {
      std::lock_guard l(m);
      requests.push_back(r);
      n = requests.size();
    }
    return inference::InferenceStream::spawn(inference::InferenceStream::Form::Cloud, [n](inference::StreamSender& tx, std::stop_token) {
      rs::ResponseSnapshot s;
      s.status = rs::OutputStatus::Completed;
      if (n == 1) {
        rs::OutputFunctionCall c;
        c.call_id = "call_1";
        c.name = "kivo_create";
        c.arguments = R"({"entity_type":"action","data":{"id":"ship-v1","name":"Ship v1"}})";
        s.output.emplace_back(c);
      } else {
        rs::OutputMessage msg;
        msg.content.push_back(rs::OutputTextContent{"output_text", "Added.", {}, {}});
        s.output.emplace_back(msg);
      }
      tx.send(rs::ResponseCompletedEvent{0, s});
    });
  };
  auto r = resources();
  r.inference_client = [&]() -> HvExpected<party::StreamStarter> { return model; };
  r.workspace = workspace;
  {
    party::PartyDispatcher d(std::move(r));
    auto rx = post(d, "add an action Ship v1 to the LifeMap");
    drain(rx);
  }
  ASSERT_EQ(requests.size(), 2u);
  bool offered = false;
  for (const auto& t : requests[0].tools.value_or(std::vector<inference::Tool>{})) offered = offered || t.name == "kivo_create";
  EXPECT_TRUE(offered);
  EXPECT_EQ(workspace->calls,
            std::vector<std::string>{R"(kivo_create {"entity_type":"action","data":{"id":"ship-v1","name":"Ship v1"}} as a-ada/)" + ada_});
  // The answer went back to the model as the call's result.
  const auto& last = requests[1].messages.back();
  ASSERT_FALSE(last.content.empty());
  const auto* result = std::get_if<inference::ToolResultBlock>(&last.content.back());
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->content, R"({"id":"ship-v1"})");
  EXPECT_FALSE(result->is_error);

  // Switched off on the agent's active loadout, the workspace tools are not offered.
  auto loadout = db::roster::create_loadout(db(), "a-ada", "Plain");
  ASSERT_TRUE(loadout) << loadout.error().to_string();
  ASSERT_TRUE(db::roster::set_active_loadout(db(), loadout->id));
  ASSERT_TRUE(db::roster::set_workspace_tools(db(), loadout->id, false));
  EXPECT_EQ(db::roster::workspace_tools_on(db(), loadout->id), HvExpected<bool>(false));
  requests.clear();
  auto again = resources();
  again.inference_client = [&]() -> HvExpected<party::StreamStarter> { return model; };
  again.workspace = workspace;
  {
    party::PartyDispatcher d(std::move(again));
    auto rx = post(d, "and another?");
    drain(rx);
  }
  ASSERT_FALSE(requests.empty());
  for (const auto& t : requests[0].tools.value_or(std::vector<inference::Tool>{})) EXPECT_NE(t.name, "kivo_create");
  EXPECT_EQ(workspace->calls.size(), 1u);
}

TEST_F(Dispatcher, PrivateInvocationCases) {
  auto r = resources();
  struct Case {
    std::string agent, content, error;
  };
  for (const auto& c : std::vector<Case>{{"a-ada", "  ", "Invalid argument: Private invocation content cannot be empty"},
                                         {"a-zoe", "hi", "Invalid argument: Agent a-zoe is not seated in party " + party_}}) {
    auto [tx, rx] = base::make_channel<PE>();
    auto out = party::invoke_in_private({}, party_, c.agent, c.content, {}, r, std::move(tx), {});
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().to_string(), c.error);
  }
  // The moderator answers privately, twice in the same thread; each run ends with one round_completed.
  for (int i = 0; i < 2; ++i) {
    auto [tx, rx] = base::make_channel<PE>();
    ASSERT_TRUE(party::invoke_in_private({}, party_, "a-mod", " ask ", {}, r, std::move(tx), {}));
    auto events = drain(rx);
    EXPECT_EQ(std::count_if(events.begin(), events.end(), [](const PE& e) { return e.type == PE::Type::RoundCompleted; }), 1);
    EXPECT_EQ(events.back().to_json(), PE::round_completed(party_).to_json());
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM conversations WHERE title = 'private:" + mod_ + ":moderator'"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM items WHERE content = 'ask'"), 2);
}

// A round stopped mid-turn, by the user, by the user leaving the session or by Kivo quitting: the
// turns end with no failure shown and nothing stored, one note and one line in the session name who
// was stopped, and the stream ends. The line is on disk: a restart reads it. A post made after the
// user's stop is a new round that runs.
TEST_F(Dispatcher, AStoppedRoundSaysWhoWasStopped) {
  struct Case {
    std::optional<party::RoundStop> stop;  // none: Kivo quits
    std::string said, by;
  };
  for (const auto& c : std::vector<Case>{{party::RoundStop::User, "Stopped by you: ", "user"},
                                         {party::RoundStop::Left, "Stopped when you left the session: ", "left"},
                                         {std::nullopt, "Stopped when Kivo quit: ", "quit"}}) {
    SCOPED_TRACE(c.by);
    clear_session();
    std::vector<PE> events;
    {
      party::PartyDispatcher d(resources(true));
      auto rx = hang_first_wave(d, "hello");
      if (!c.stop) {
        d.shutdown();
      } else if (*c.stop == party::RoundStop::Left) {
        // Leaving asks without waiting; the stream's own cancel that follows changes nothing of it.
        EXPECT_TRUE(d.stop_session(party_, std::chrono::milliseconds(0), party::RoundStop::Left));
        (void)d.stop_session(party_);
      } else {
        EXPECT_TRUE(d.stop_session(party_));
      }
      EXPECT_EQ(d.session_count(), 0u);
      EXPECT_FALSE(d.stop_session(party_));
      events = drain(rx);
    }
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events.back().type, PE::Type::RoundCompleted);
    const PE& note = events[events.size() - 2];
    ASSERT_EQ(note.type, PE::Type::ModeratorNote) << note.to_json();
    EXPECT_TRUE(note.note.starts_with(c.said)) << note.note;
    // The three participants were mid-turn; the moderator had not begun.
    for (const auto* name : {"Ada", "Bob", "bob"}) EXPECT_NE(note.note.find(name), std::string::npos) << note.note;
    EXPECT_EQ(note.note.find("Mod"), std::string::npos) << note.note;
    EXPECT_EQ(note.note.find("failed"), std::string::npos) << note.note;
    for (const auto& e : events) EXPECT_NE(e.type, PE::Type::AgentError) << e.to_json();
    EXPECT_EQ(count("SELECT COUNT(*) FROM items WHERE role = 'assistant'"), 0);
    auto reopened = db::KivoDbPool::open(dir_.path() / "kivo.db");
    ASSERT_TRUE(reopened);
    auto fresh = reopened->get();
    ASSERT_TRUE(fresh);
    auto items = store::get_items(*fresh, party_, 200);
    ASSERT_TRUE(items);
    ASSERT_FALSE(items->empty());
    const auto& line = items->back();
    EXPECT_EQ(line.content.value_or(""), note.note);
    EXPECT_EQ(line.item_type, store::ItemType::system);
    EXPECT_FALSE(line.include_in_context);
    ASSERT_TRUE(line.metadata);
    EXPECT_EQ(nlohmann::json::parse(*line.metadata).at("round_stopped").at("by"), c.by);
  }
  // After a stop the session takes posts as before.
  party::PartyDispatcher d(resources());
  EXPECT_FALSE(d.stop_session(party_));
  auto rx = post(d, "again");
  auto events = drain(rx);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().type, PE::Type::RoundCompleted);
  EXPECT_EQ(count("SELECT COUNT(*) FROM items WHERE role = 'assistant' AND content = 'ok'"), 4);
}

// The stop's line names the turns it cut, each failure to stop one, then, once each, what a stopped
// program may still do.
TEST(StoppedRoundText, NamesTheTurnsThenWhatMayGoOn) {
  using party::RoundStop;
  const std::string caveat = "OpenCode may finish a command it already started";
  struct Case {
    RoundStop cause;
    std::vector<party::StoppedTurn> turns;
    std::string text;
  };
  const std::vector<Case> cases = {
      {RoundStop::User, {}, "Stopped by you"},
      {RoundStop::User, {{"Ada", std::nullopt}, {"Bob", "no answer"}}, "Stopped by you: Ada, Bob (stopping it failed: no answer)"},
      {RoundStop::User, {{"Ada", std::nullopt}, {"Oc", std::nullopt, caveat}}, "Stopped by you: Ada, Oc. " + caveat},
      {RoundStop::Left, {{"Oc", std::nullopt, caveat}, {"Oc2", std::nullopt, caveat}}, "Stopped when you left the session: Oc, Oc2. " + caveat},
      {RoundStop::Quit, {{"Ada", std::nullopt}}, "Stopped when Kivo quit: Ada"},
  };
  for (const auto& c : cases) EXPECT_EQ(party::stopped_round_text(c.cause, c.turns), c.text);
}

// A post made while a silent wave runs waits for the next wave; when the user leaves the session
// or Kivo quits first, the session keeps a line saying the post was not sent and why, after the
// stop's own line, and a restart reads it. A post made once Kivo quits is said the same way.
TEST_F(Dispatcher, APostWaitingWhenTheRoundEndsSaysItWasNotSent) {
  struct Case {
    std::optional<party::RoundStop> stop;  // none: Kivo quits
    std::string stopped, unsent, by;
  };
  for (const auto& c : std::vector<Case>{{party::RoundStop::Left, "Stopped when you left the session: ", "Not sent when you left the session: “two”", "left"},
                                         {std::nullopt, "Stopped when Kivo quit: ", "Not sent when Kivo quit: “two”", "quit"}}) {
    SCOPED_TRACE(c.by);
    clear_session();
    std::vector<PE> events;
    {
      party::PartyDispatcher d(resources(true));
      auto first = hang_first_wave(d, "one");
      auto second = post(d, "  two\n");
      if (c.stop) {
        EXPECT_TRUE(d.stop_session(party_, std::chrono::seconds(30), *c.stop));
      } else {
        d.shutdown();
        auto late = post(d, "three");
        auto after = drain(late);
        ASSERT_FALSE(after.empty());
        EXPECT_EQ(after.front().note, "Not sent when Kivo quit: “three”");
      }
      EXPECT_EQ(d.session_count(), 0u);
      events = drain(second);
      (void)drain(first);
    }
    // The waiting post never reached a seat.
    EXPECT_EQ(streams_.load(), 3);
    std::vector<std::string> notes;
    for (const auto& e : events)
      if (e.type == PE::Type::ModeratorNote) notes.push_back(e.note);
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_TRUE(notes[0].starts_with(c.stopped)) << notes[0];
    EXPECT_EQ(notes[1], c.unsent);
    EXPECT_EQ(events.back().type, PE::Type::RoundCompleted);
    std::vector<std::string> kept{notes[0], c.unsent};
    if (!c.stop) kept.push_back("Not sent when Kivo quit: “three”");
    EXPECT_EQ(session_lines_on_disk(), kept);
    auto items = store::get_items(db(), party_, 200);
    ASSERT_TRUE(items);
    std::vector<const store::Item*> lines;
    for (const auto& item : *items)
      if (item.item_type == store::ItemType::system) lines.push_back(&item);
    ASSERT_EQ(lines.size(), kept.size());
    for (size_t i = 1; i < lines.size(); ++i) {
      EXPECT_FALSE(lines[i]->include_in_context);
      ASSERT_TRUE(lines[i]->metadata);
      const auto stopped = nlohmann::json::parse(*lines[i]->metadata).at("round_stopped");
      EXPECT_EQ(stopped.at("by"), c.by);
      EXPECT_EQ(stopped.at("not_sent"), true);
    }
    EXPECT_FALSE(nlohmann::json::parse(*lines[0]->metadata).at("round_stopped").contains("not_sent"));

    // The next post's turns, a restart later, carry none of what the lines say was not sent: not
    // in a seat's thread, not in the moderator's view of the party and of the seats' threads.
    std::mutex mu;
    std::vector<std::string> sent;  // every text of every request
    auto recording = [&]() -> HvExpected<party::StreamStarter> {
      auto reply = replying(streams_);
      return [&, reply](inference::InferenceRequest request, std::stop_token stop) {
        {
          std::lock_guard lk(mu);
          for (const auto& m : request.messages)
            for (const auto& block : m.content)
              if (const auto* text = std::get_if<inference::TextBlock>(&block)) sent.push_back(text->text);
        }
        return reply(std::move(request), stop);
      };
    };
    {
      party::PartyDispatcher next(party::PartyDispatcherResources{*pool_, nullptr, recording, {}});
      auto rx = post(next, "four");
      (void)drain(rx);
    }
    // Three participants and the moderator.
    EXPECT_EQ(streams_.load(), 3 + 4);
    const auto carries = [&](const std::string& words) {
      return std::ranges::any_of(sent, [&](const std::string& t) { return t.find(words) != std::string::npos; });
    };
    EXPECT_TRUE(carries("four"));
    EXPECT_TRUE(carries("one"));
    EXPECT_FALSE(carries("two")) << ::testing::PrintToString(sent);
    EXPECT_FALSE(carries("three")) << ::testing::PrintToString(sent);
  }
}

// A post not sent is named by its first words, on one line, cut at a character's start.
TEST(UnsentPostText, NamesThePostByItsFirstWords) {
  using party::RoundStop;
  const std::string long_post = std::string(79, 'a') + "é and more";
  EXPECT_EQ(party::unsent_post_text(RoundStop::Left, " hello\nthere "), "Not sent when you left the session: “hello there”");
  EXPECT_EQ(party::unsent_post_text(RoundStop::Quit, long_post), "Not sent when Kivo quit: “" + std::string(79, 'a') + "…”");
  EXPECT_EQ(party::unsent_post_text(RoundStop::User, "hi"), "Not sent when you stopped the round: “hi”");
}

// A post made while the round stops waits for the stop and starts the next round. The first
// round's streams, once stopped, hold their end until the post is in.
TEST_F(Dispatcher, APostDuringTheStopIsTheNextRound) {
  std::atomic<int> stopping{0};
  std::atomic<bool> release{false}, hang{true};
  auto held = [&]() -> HvExpected<party::StreamStarter> {
    if (!hang.load()) return replying(streams_);
    return [&](inference::InferenceRequest, std::stop_token) -> inference::InferenceResult<inference::InferenceStream> {
      ++streams_;
      return inference::InferenceStream::spawn(inference::InferenceStream::Form::Cloud, [&](inference::StreamSender&, std::stop_token st) {
        while (!st.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ++stopping;
        while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      });
    };
  };
  party::PartyDispatcher d(party::PartyDispatcherResources{*pool_, nullptr, held, {}});
  auto first = post(d, "one");
  while (streams_.load() < 3) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  hang = false;
  std::jthread stopper([&] { EXPECT_TRUE(d.stop_session(party_)); });
  while (stopping.load() < 3) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  auto second = post(d, "two");
  release = true;
  stopper.join();
  auto a = drain(first);
  auto b = drain(second);
  ASSERT_GE(a.size(), 2u);
  EXPECT_TRUE(a[a.size() - 2].note.starts_with("Stopped by you: ")) << a[a.size() - 2].to_json();
  EXPECT_EQ(a.back().type, PE::Type::RoundCompleted);
  ASSERT_FALSE(b.empty());
  EXPECT_EQ(b.back().type, PE::Type::RoundCompleted);
  // The second round ran: three participants and the moderator answered.
  EXPECT_EQ(count("SELECT COUNT(*) FROM items WHERE role = 'assistant' AND content = 'ok'"), 4);
  EXPECT_EQ(d.session_count(), 0u);
}

// A model agent that answers without sharing leaves its line in the feed, leading to the answer in
// its private thread.
TEST_F(Dispatcher, AModelAgentsKeptAnswerHasItsLineInTheFeed) {
  {
    party::PartyDispatcher d(resources());
    auto rx = post(d, "hello");
    drain(rx);
  }
  auto fresh = pool_->get();
  ASSERT_TRUE(fresh);
  auto items = store::get_items(*fresh, party_, 200);
  ASSERT_TRUE(items);
  std::map<std::string, std::string> lines;  // by participant: the line's text
  for (const auto& i : *items) {
    if (!i.metadata || !i.metadata->contains("private_reply")) continue;
    const auto meta = nlohmann::json::parse(*i.metadata).at("private_reply");
    auto reply = store::get_item(*fresh, meta.at("item_id").get<std::string>());
    ASSERT_TRUE(reply && *reply);
    EXPECT_EQ((*reply)->content.value_or(""), "ok");
    EXPECT_EQ((*reply)->conversation_id, meta.at("conversation_id").get<std::string>());
    EXPECT_FALSE(i.include_in_context);
    lines[meta.at("participant_id").get<std::string>()] = i.content.value_or("");
  }
  EXPECT_EQ(lines, (std::map<std::string, std::string>{{ada_, "Ada answered in their private thread"},
                                                       {bob_, "Bob answered in their private thread"},
                                                       {bob2_, " bob  answered in their private thread"},
                                                       {mod_, "Mod answered in their private thread"}}));
}

TEST_F(Dispatcher, CancelledPrivateInvocationSendsOnlyCancelled) {
  auto r = std::make_shared<party::PartyDispatcherResources>(resources(true));
  std::mutex mu;
  std::vector<PE> events;
  party::PrivateInvocation inv({}, party_, "a-ada", "hi", {}, r, [&](const PE& e) {
    std::lock_guard lk(mu);
    events.push_back(e);
  });
  while (streams_.load() < 1) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  inv.cancel();
  inv.wait();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().to_json(), PE::moderator_note("Cancelled", std::string("a-ada")).to_json());
  for (const auto& e : events) EXPECT_NE(e.type, PE::Type::AgentError);
  EXPECT_EQ(count("SELECT COUNT(*) FROM items WHERE role = 'assistant'"), 0);
}

}  // namespace

namespace {

// A harness-backed Ada whose program is a shell script reading the prompt and printing stream-json.
class HarnessDispatch : public Dispatcher {
 protected:
  void SetUp() override {
    Dispatcher::SetUp();
    // The agent runtime's private folder, where a turn's configuration files go, goes with the test.
    testing_support::use_private_temp_env(env_, folders_.path());
  }
  void seat_harness(const std::string& script) {
    quote_args(script);
    sql("INSERT INTO harnesses (id, name, binary_name, transport, default_args, configured_binary_path) VALUES ('fake', 'Fake', 'sh', 'process', '" +
        ordered_args_ + "', '/bin/sh'); UPDATE agents SET harness_id = 'fake' WHERE id = 'a-ada';");
  }
  // The seated program runs `script` from now on.
  void reseat_harness(const std::string& script) {
    quote_args(script);
    sql("UPDATE harnesses SET default_args = '" + ordered_args_ + "' WHERE id = 'fake';");
  }
  // The program's arguments, as an SQL string's body.
  void quote_args(const std::string& script) {
    ordered_args_ = nlohmann::ordered_json::array({"-c", script, "fake"}).dump();
    for (size_t at = ordered_args_.find('\''); at != std::string::npos; at = ordered_args_.find('\'', at + 2)) ordered_args_.insert(at, 1, '\'');
  }
  std::vector<PE> run_ada(party::PartyDispatcherResources r) {
    party::PartyDispatcher d(std::move(r));
    auto invocations = party::fanout_user_message(db(), party_, "x", {}, party::formats::resolve("forum"));
    EXPECT_TRUE(invocations);
    auto [tx, rx] = base::make_channel<PE>();
    d.submit(party_, {invocations->front()}, *party::session_state_from_db(db(), party_), std::move(tx), party::PartyRoundOptions{}, "");
    std::vector<PE> ada;
    for (auto& e : drain(rx))
      if (e.agent() == std::optional<std::string_view>("a-ada")) ada.push_back(std::move(e));
    return ada;
  }
  // Ada's turn on the dispatcher; its events.
  base::Receiver<PE> submit_ada(party::PartyDispatcher& d) {
    auto invocations = party::fanout_user_message(db(), party_, "x", {}, party::formats::resolve("forum"));
    EXPECT_TRUE(invocations);
    auto [tx, rx] = base::make_channel<PE>();
    if (invocations) d.submit(party_, {invocations->front()}, *party::session_state_from_db(db(), party_), std::move(tx), party::PartyRoundOptions{}, "");
    return std::move(rx);
  }
  // OpenCode on `port` is Ada's program, and the party's feed is empty.
  void seat_opencode_at(int port) {
    sql("DELETE FROM items WHERE conversation_id = '" + party_ + "';"
        "UPDATE agents SET harness_id = NULL; DELETE FROM harness_transport_config; DELETE FROM harnesses;"
        "INSERT INTO harnesses (id, name, binary_name, transport) VALUES ('opencode', 'OpenCode', 'opencode', 'opencode');"
        "INSERT INTO harness_transport_config (id, host, port) VALUES ('opencode', '127.0.0.1', " + std::to_string(port) + ");"
        "UPDATE agents SET harness_id = 'opencode' WHERE id = 'a-ada';");
  }
  // The turn's first `n` cards, each event until then kept in `events`; fewer when they did not come.
  static std::vector<PE> cards_of(base::Receiver<PE>& rx, size_t n, std::vector<PE>& events) {
    std::vector<PE> cards;
    while (cards.size() < n) {
      auto e = rx.recv(std::chrono::seconds(20));
      if (!e) {
        ADD_FAILURE() << "the cards did not come";
        break;
      }
      if (e->type == PE::Type::ApprovalRequested) cards.push_back(*e);
      events.push_back(std::move(*e));
    }
    return cards;
  }
  // What Ada's turn said: how each card closed ("deny by user"), by its id, and the words it
  // streamed. It failed nowhere.
  static std::pair<std::map<std::string, std::string>, std::string> said_by_ada(const std::vector<PE>& events) {
    std::map<std::string, std::string> resolved;
    std::string reply;
    for (const auto& e : events) {
      if (e.agent() != std::optional<std::string_view>("a-ada")) continue;
      if (e.type == PE::Type::ApprovalResolved) resolved[e.approval_id] = e.decision + " by " + e.decided_by;
      if (e.type == PE::Type::TextDelta) reply += e.text;
      EXPECT_NE(e.type, PE::Type::AgentError) << e.to_json();
    }
    return {std::move(resolved), std::move(reply)};
  }
  // Any process on the machine whose command line holds `marker`, this one aside: one the program
  // left behind may have been handed to another parent. Markers hold this process's id, since
  // another run of the suite may run the same test at the same time.
  static bool marker_process_alive(const std::string& marker) { return testing_support::some_process_runs(marker); }
  std::string ordered_args_;
  testing_support::TempDir folders_;
  testing_support::ScopedEnv env_;
};

TEST_F(HarnessDispatch, ReplyStoredOnceTokenRevoked) {
  seat_harness(R"(read line; printf '%s\n' '{"type":"assistant","message":{"content":[{"type":"text","text":" Hello "}]}}' )"
               R"('{"type":"result","subtype":"success"}'; cat > /dev/null)");
  auto r = resources();
  r.agent_tokens = std::make_shared<mcp_server::AgentTokenRegistry>();
  auto events = run_ada(r);
  std::vector<std::string> types;
  for (const auto& e : events) types.push_back(e.to_json().substr(9, e.to_json().find('"', 9) - 9));
  EXPECT_EQ(types, (std::vector<std::string>{"agent_invoke_started", "agent_thinking", "text_delta", "agent_done"}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM items WHERE role = 'assistant' AND content = 'Hello'"), 1);
  EXPECT_EQ(r.agent_tokens->size(), 0u);
}

// The program shares twice through the party MCP server during its turn (as claude does with the
// party entry of its MCP configuration): each share is one message_posted on the round's stream,
// in order, before the turn's end, and the session's newest message moves.
TEST_F(HarnessDispatch, SharesThroughThePartyServerReachTheStreamOnceEach) {
  seat_harness(R"SH(read line; while [ $# -gt 0 ]; do if [ "$1" = --mcp-config ]; then cfg=$2; fi; shift; done
party() { jq -r ".mcpServers.party$1" "$cfg"; }
for text in first second; do
  curl -sf -o /dev/null -H "Authorization: $(party .headers.Authorization)" \
    -H "X-Kivo-Participant-Id: $(party '.headers["X-Kivo-Participant-Id"]')" -H 'Content-Type: application/json' \
    -H 'Accept: application/json, text/event-stream' -H 'MCP-Protocol-Version: 2025-11-25' \
    -d "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"tools/call\",\"params\":{\"name\":\"share_to_party\",\"arguments\":{\"content\":\"$text\"}}}" \
    "$(party .url)"
done
printf '%s\n' '{"type":"assistant","message":{"content":[{"type":"text","text":"Done"}]}}' '{"type":"result","subtype":"success"}'
cat > /dev/null)SH");
  auto r = resources();
  r.agent_tokens = std::make_shared<mcp_server::AgentTokenRegistry>();
  r.posts = std::make_shared<party::PartyPostRelay>();
  auto surface = std::make_shared<party::PartyToolSurface>(*pool_, std::make_shared<base::BlockingPool>(), r.posts);
  mcp_server::McpServer server(
      mcp_server::McpServerOptions{.party_surface = surface, .tokens = r.agent_tokens, .diagnostics_to_stderr = false});
  ASSERT_TRUE(server.start(0));
  r.mcp_server_port = [port = server.port()] { return std::optional<uint16_t>(port); };
  const auto before = party_posts();
  auto events = run_ada(r);
  std::vector<std::string> seen;
  for (const auto& e : events) {
    if (e.type == PE::Type::MessagePosted) {
      seen.push_back(e.content);
      EXPECT_EQ(e.agent_name, "Ada");
      EXPECT_EQ(count("SELECT COUNT(*) FROM items WHERE id = '" + e.message_id + "' AND content = '" + e.content + "'"), 1);
    }
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(party_posts(), before + 2);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().type, PE::Type::AgentDone);
  // Once the turn has ended, a share of the seat reaches no stream.
  party::PartyToolExecution late;
  late.posted_message = party::PostedPartyMessage{"m-late", party_, ada_, "late", ""};
  EXPECT_FALSE(r.posts->publish(party_, ada_, "share_to_party", R"({"content":"late"})", late));
  EXPECT_EQ(r.agent_tokens->size(), 0u);
}

// The stand-ins below speak Claude Code's stream-json control protocol as its Agent SDK documents
// it (claude-agent-sdk: a "control_request" of subtype "can_use_tool" on the program's output, the
// "control_response" with "behavior" "allow" or "deny" on its input, "interrupt" requests from the
// client), the messages shaped as claude 2.1.348 prints them.

// A stand-in that asks two things at once and waits for both answers, in whatever order they come;
// its reply lists the answers as it took them.
constexpr const char* kAsksTwice = R"SH(read line
printf '%s\n' '{"type":"control_request","request_id":"r1","request":{"subtype":"can_use_tool","tool_name":"Bash","input":{"command":"touch a"},"tool_use_id":"u1"}}' \
  '{"type":"control_request","request_id":"r2","request":{"subtype":"can_use_tool","tool_name":"Bash","input":{"command":"touch b"},"tool_use_id":"u2"}}'
got=""
n=0
while [ "$n" -lt 2 ] && read -r line; do
  id=$(printf '%s' "$line" | jq -r '.response.request_id // empty')
  how=$(printf '%s' "$line" | jq -r '.response.response.behavior // empty')
  case "$id" in r1|r2) got="$got $id=$how"; n=$((n + 1));; esac
done
printf '{"type":"assistant","message":{"content":[{"type":"text","text":"answers:%s"}]}}\n' "$got"
printf '%s\n' '{"type":"result","subtype":"success"}'
cat > /dev/null)SH";

// Two requests asked at once have their cards at once, each with its own wait, and each is answered
// on its own: the second answered first reaches the program first.
TEST_F(HarnessDispatch, TwoRequestsAskedAtOnceHaveTheirCardsAtOnce) {
  seat_harness(kAsksTwice);
  auto r = resources();
  auto desk = r.approvals;
  party::PartyDispatcher d(std::move(r));
  auto rx = submit_ada(d);
  std::vector<PE> cards;
  while (cards.size() < 2) {
    auto e = rx.recv(std::chrono::seconds(20));
    ASSERT_TRUE(e) << "both cards did not come while neither was answered";
    EXPECT_NE(e->type, PE::Type::ApprovalResolved) << e->to_json();
    if (e->type == PE::Type::ApprovalRequested) cards.push_back(*e);
  }
  EXPECT_EQ(cards[0].command, "touch a");
  EXPECT_EQ(cards[1].command, "touch b");
  for (const auto& c : cards) EXPECT_EQ(c.wait_ms, 120'000u);
  EXPECT_EQ(desk->waiting(), 2u);
  std::map<std::string, std::string> resolved;
  std::string reply;
  const auto take = [&](PE& e) {
    if (e.agent() != std::optional<std::string_view>("a-ada")) return;
    if (e.type == PE::Type::ApprovalResolved) resolved[e.approval_id] = e.decision + " by " + e.decided_by;
    if (e.type == PE::Type::TextDelta) reply += e.text;
  };
  // The second first: the first still waits meanwhile.
  EXPECT_TRUE(desk->answer(cards[1].approval_id, transport::ApprovalDecision::Deny));
  while (!resolved.contains(cards[1].approval_id)) {
    auto e = rx.recv(std::chrono::seconds(20));
    ASSERT_TRUE(e);
    take(*e);
  }
  EXPECT_EQ(desk->waiting(), 1u);
  EXPECT_TRUE(desk->answer(cards[0].approval_id, transport::ApprovalDecision::AllowOnce));
  for (auto& e : drain(rx)) take(e);
  EXPECT_EQ(resolved, (std::map<std::string, std::string>{{cards[0].approval_id, "allow_once by user"}, {cards[1].approval_id, "deny by user"}}));
  EXPECT_EQ(reply, "answers: r2=deny r1=allow");
  EXPECT_EQ(desk->waiting(), 0u);
}

// "Refuse and stop" on a subagent's request stops the seat's whole turn, as on the program's own:
// the stand-in's process and the command its subagent runs are gone, what it says after the
// refusal is not its reply, the other request still waiting says the turn ended before its answer,
// and the session's line names what was refused.
TEST_F(HarnessDispatch, RefuseAndStopOnASubagentsRequestEndsTheWholeTurn) {
  const std::string marker = "41." + std::to_string(::getpid());  // seconds: sleep takes the fraction
  seat_harness(R"SH(read line
sleep )SH" + marker + R"SH( &
printf '%s\n' '{"type":"assistant","message":{"content":[{"type":"text","text":"Looking."}]}}' \
  '{"type":"system","subtype":"task_started","task_id":"t1","task_type":"local_agent","subagent_type":"Explore","description":"Tidy up"}' \
  '{"type":"control_request","request_id":"r1","request":{"subtype":"can_use_tool","tool_name":"Bash","input":{"command":"rm -rf build"},"tool_use_id":"u1","agent_id":"t1"}}' \
  '{"type":"control_request","request_id":"r2","request":{"subtype":"can_use_tool","tool_name":"Read","input":{"file_path":"/etc/hosts"},"tool_use_id":"u2"}}'
while read -r line; do
  id=$(printf '%s' "$line" | jq -r '.request_id // empty')
  # Only the subagent stops at the refusal; the program's own interrupt is taken, and it goes on.
  [ -n "$id" ] && printf '{"type":"control_response","response":{"subtype":"success","request_id":"%s"}}
' "$id"
  case "$line" in *'"behavior":"deny"'*)
    sleep 1
    printf '%s
' '{"type":"assistant","message":{"content":[{"type":"text","text":"cleaned the tree"}]}}' '{"type":"result","subtype":"success"}';;
  esac
done)SH");
  auto r = resources();
  auto desk = r.approvals;
  party::PartyDispatcher d(std::move(r));
  auto rx = submit_ada(d);
  std::vector<PE> events;
  std::vector<PE> cards;
  while (cards.size() < 2) {
    auto e = rx.recv(std::chrono::seconds(20));
    ASSERT_TRUE(e) << "the cards did not come";
    if (e->type == PE::Type::ApprovalRequested) cards.push_back(*e);
    events.push_back(std::move(*e));
  }
  EXPECT_EQ(cards[0].subagent, "subagent Explore");
  EXPECT_TRUE(marker_process_alive(marker));
  EXPECT_TRUE(desk->answer(cards[0].approval_id, transport::ApprovalDecision::DenyAndStop));
  for (auto& e : drain(rx)) events.push_back(std::move(e));
  std::string reply;
  std::map<std::string, std::string> resolved;
  for (const auto& e : events) {
    if (e.agent() != std::optional<std::string_view>("a-ada")) continue;
    if (e.type == PE::Type::TextDelta) reply += e.text;
    if (e.type == PE::Type::ApprovalResolved) resolved[e.approval_id] = e.decision + " by " + e.decided_by;
    EXPECT_NE(e.type, PE::Type::AgentError) << e.to_json();
  }
  EXPECT_EQ(reply, "Looking.");
  EXPECT_EQ(resolved, (std::map<std::string, std::string>{{cards[0].approval_id, "deny_and_stop by user"}, {cards[1].approval_id, "deny by stopped"}}));
  EXPECT_FALSE(marker_process_alive(marker));
  EXPECT_EQ(desk->waiting(), 0u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM items WHERE role = 'assistant' AND content = 'Looking.'"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM items WHERE content LIKE '%cleaned the tree%'"), 0);
  // One line for the refusal: the seat's, which leads to the words kept and names what was refused.
  EXPECT_EQ(count("SELECT COUNT(*) FROM items WHERE content = 'Ada \u2014 Refused and stopped by you: subagent Explore''s Bash: rm -rf build'"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM items WHERE conversation_id = '" + party_ + "' AND lower(content) LIKE '%refused and stopped%'"), 1);
}

// The words a program seat had streamed when its turn ended short of its answer are kept in its
// private thread, marked with how the turn ended, as a model seat's are, and the seat's line in the
// session leads to them; a restart reads the same from the database file. The stand-in speaks
// Claude Code's stream-json (as above): its words, then what the case needs, answering every
// control request (an interrupt) with success.
TEST_F(HarnessDispatch, AProgramSeatsWordsAreKeptWhateverEndsItsTurn) {
  enum class End { Stop, Quit, TurnLimit, Failure, RefuseAndStop };
  struct Case {
    End end;
    std::string then;       // what the stand-in prints after its words
    std::string notice;     // under the words: "Cut short — <notice>"
    std::string seat_line;  // the seat's line in the session, which leads to the words
    std::string also;       // another line the session holds; empty: none
  };
  const std::string ask =
      R"('{"type":"control_request","request_id":"r1","request":{"subtype":"can_use_tool","tool_name":"Bash","input":{"command":"rm -rf build"},"tool_use_id":"u1"}}')";
  const std::vector<Case> cases = {
      {End::Stop, "", "Stopped by you", "Ada \u2014 Stopped by you", "Stopped by you: Ada"},
      {End::Quit, "", "Kivo quit", "Ada \u2014 Kivo quit", "Stopped when Kivo quit: Ada"},
      {End::TurnLimit, "", "Fake: Turn timed out after 10 s", "Ada \u2014 Could not answer: Fake: Turn timed out after 10 s", ""},
      {End::Failure, R"('{"type":"result","subtype":"success","is_error":true,"result":"API Error: 529 Overloaded"}')",
       "Fake: API Error: 529 Overloaded", "Ada \u2014 Could not answer: Fake: API Error: 529 Overloaded", ""},
      {End::RefuseAndStop, ask, "Refused and stopped by you: Bash: rm -rf build", "Ada \u2014 Refused and stopped by you: Bash: rm -rf build", ""},
  };
  for (size_t n = 0; n < cases.size(); ++n) {
    const auto& c = cases[n];
    SCOPED_TRACE(c.notice);
    const std::string words = fmt::format("Half of an answer, case {}", n);
    const std::string script = "read line\nprintf '%s\\n' '{\"type\":\"assistant\",\"message\":{\"content\":[{\"type\":\"text\",\"text\":\"" +
                               words + "\"}]}}' " + c.then + R"SH(
while read -r line; do
  id=$(printf '%s' "$line" | jq -r '.request_id // empty')
  [ -n "$id" ] && printf '{"type":"control_response","response":{"subtype":"success","request_id":"%s"}}\n' "$id"
done)SH";
    if (n == 0) seat_harness(script);
    else reseat_harness(script);
    auto r = resources();
    // The limit leaves the stand-in room to start and say its words first.
    r.turn_timeout = std::chrono::seconds(c.end == End::TurnLimit ? 10 : 600);
    auto desk = r.approvals;
    party::PartyDispatcher d(std::move(r));
    auto rx = submit_ada(d);
    // The words reached the party's stream (and, to be refused, the request its card).
    bool said = false, asked = c.end != End::RefuseAndStop;
    std::vector<PE> events;
    while (!said || !asked) {
      auto e = rx.recv(std::chrono::seconds(20));
      ASSERT_TRUE(e) << "the words never came";
      said = said || (e->type == PE::Type::TextDelta && e->text == words);
      if (e->type == PE::Type::ApprovalRequested) {
        asked = true;
        EXPECT_TRUE(desk->answer(e->approval_id, transport::ApprovalDecision::DenyAndStop));
      }
      events.push_back(std::move(*e));
    }
    if (c.end == End::Stop) {
      EXPECT_TRUE(d.stop_session(party_));
    }
    if (c.end == End::Quit) d.shutdown();
    for (auto& e : drain(rx)) events.push_back(std::move(e));

    // As a restart reads them: the words and the lines, from the database file.
    auto reopened = db::KivoDbPool::open(dir_.path() / "kivo.db");
    ASSERT_TRUE(reopened);
    auto conn = reopened->get();
    ASSERT_TRUE(conn);
    auto id = conn->conn().query_value<std::string>("SELECT id FROM items WHERE role = 'assistant' AND content = ?", words);
    ASSERT_TRUE(id && *id) << "the words were not kept";
    const auto item = store::get_item(*conn, **id).value();
    ASSERT_TRUE(item);
    EXPECT_EQ(item->status, std::optional<std::string>("incomplete"));
    EXPECT_EQ(nlohmann::json::parse(item->metadata.value_or("{}"))["stopped_early"]["notice"], c.notice);
    EXPECT_NE(item->conversation_id, party_);
    const auto all = store::get_items(*conn, party_, 1000).value();
    const auto line = std::ranges::find(all, std::optional<std::string>(c.seat_line), &store::Item::content);
    ASSERT_NE(line, all.end()) << ::testing::PrintToString(session_lines_on_disk());
    const auto meta = nlohmann::json::parse(line->metadata.value_or("{}"));
    const auto& leads = meta.contains("stopped_reply") ? meta["stopped_reply"] : meta["failed_reply"];
    EXPECT_EQ(leads["item_id"], item->id);
    EXPECT_EQ(leads["conversation_id"], item->conversation_id);
    EXPECT_EQ(leads["role"], "participant");
    if (!c.also.empty()) {
      EXPECT_NE(std::ranges::find(all, std::optional<std::string>(c.also), &store::Item::content), all.end()) << c.also;
    }
    // One refusal, one line.
    if (c.end == End::RefuseAndStop) {
      EXPECT_EQ(std::ranges::count_if(all, [](const store::Item& i) { return base::ascii_lower(i.content.value_or("")).find("refused and stopped") != std::string::npos; }), 1)
          << ::testing::PrintToString(session_lines_on_disk());
    }
    // The words are kept once, and never as the seat's answer.
    EXPECT_EQ(count("SELECT COUNT(*) FROM items WHERE content = '" + words + "'"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM items WHERE conversation_id = '" + party_ + "' AND content = 'Ada answered in their private thread'"), 0);
    sql("DELETE FROM items WHERE conversation_id = '" + party_ + "';");
  }
}

// A loopback stand-in for `opencode serve` that asks before it runs each of its commands, written
// from OpenCode 1.19.5's own source (the server bundled in its program): its routes (/global/health,
// /config, /session, /event, /session/:id/prompt_async, /permission/:id/reply, abort, delete, /mcp)
// and its events ("permission.asked", "permission.replied", "message.part.delta", "session.idle"). As
// Permission.reply does, a rejection fails the request it answers (with the user's message: a
// correction the model is told) and rejects every other request of the session still waiting
// (publishing "permission.replied" for each), and the session's loop stops on those plain
// rejections, unless its configuration has experimental.continue_loop_on_deny: the turn ends with no
// words. A lone rejection lets the loop go on to an answer. A command may be asked from a subagent's
// session made under the seat's (announced by "session.created" with its parentID, titled as the
// `task` tool titles it): a rejection there rejects only that session's other requests, and its
// stop fails the subagent's `task` call, on which the seat's loop goes on (TaskTool.runTask gives a
// plain "Subagent failed" error, which does not stop a loop as a rejection does).
class OpenCodeStandIn {
 public:
  // `sessions`: the session each command is asked from, the seat's ("ses_seat") unless named.
  OpenCodeStandIn(std::vector<std::string> commands, bool continue_on_deny, std::vector<std::string> sessions = {})
      : commands_(std::move(commands)), sessions_(std::move(sessions)), continue_(continue_on_deny) {
    sessions_.resize(commands_.size(), "ses_seat");
    srv_.Get("/global/health", [](const httplib::Request&, httplib::Response& res) { res.set_content(R"({"healthy":true,"version":"1.19.5"})", "application/json"); });
    srv_.Get("/config", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(continue_ ? R"({"experimental":{"continue_loop_on_deny":true}})" : R"({"$schema":"https://opencode.ai/config.json"})",
                      "application/json");
    });
    srv_.Post("/session", [](const httplib::Request&, httplib::Response& res) { res.set_content(R"({"id":"ses_seat"})", "application/json"); });
    srv_.Post("/mcp", [](const httplib::Request&, httplib::Response& res) { res.set_content("{}", "application/json"); });
    srv_.Post(R"(/mcp/([^/]+)/disconnect)", [](const httplib::Request&, httplib::Response& res) { res.set_content("true", "application/json"); });
    srv_.Post(R"(/session/([^/]+)/abort)", [](const httplib::Request&, httplib::Response& res) { res.set_content("true", "application/json"); });
    srv_.Delete(R"(/session/([^/]+))", [](const httplib::Request&, httplib::Response& res) { res.set_content("true", "application/json"); });
    srv_.Post(R"(/session/([^/]+)/prompt_async)", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard l(mu_);
      std::set<std::string> announced{"ses_seat"};
      for (const auto& session : sessions_)
        if (announced.insert(session).second)
          publish({{"type", "session.created"},
                   {"properties", {{"sessionID", session}, {"info", {{"id", session}, {"parentID", "ses_seat"}, {"title", "Look around (@general subagent)"}}}}}});
      for (size_t i = 0; i < commands_.size(); ++i) {
        const std::string id = "per_" + std::to_string(i + 1);
        pending_.push_back(id);
        session_of_[id] = sessions_[i];
        publish(nlohmann::json{{"type", "permission.asked"},
                               {"properties", {{"id", id}, {"sessionID", sessions_[i]}, {"permission", "bash"}, {"patterns", {commands_[i]}},
                                               {"metadata", {{"command", commands_[i]}}}, {"always", {commands_[i]}},
                                               {"tool", {{"messageID", "msg_1"}, {"callID", "call_" + std::to_string(i + 1)}}}}}});
      }
      res.status = 204;
    });
    srv_.Post(R"(/permission/([^/]+)/reply)", [this](const httplib::Request& r, httplib::Response& res) {
      const auto body = nlohmann::json::parse(r.body);
      std::lock_guard l(mu_);
      const std::string id = r.matches[1];
      replies_.push_back(id);
      if (std::erase(pending_, id) == 0) {
        res.status = 404;
        return;
      }
      const std::string reply = body.value("reply", "");
      const std::string session = session_of_[id];
      publish({{"type", "permission.replied"}, {"properties", {{"sessionID", session}, {"requestID", id}, {"reply", reply}}}});
      if (reply == "reject") {
        bool blocked = !body.contains("message");
        std::erase_if(pending_, [&](const std::string& other) {
          if (session_of_[other] != session) return false;
          publish({{"type", "permission.replied"}, {"properties", {{"sessionID", session}, {"requestID", other}, {"reply", "reject"}}}});
          blocked = true;
          return true;
        });
        // A subagent's stop fails its `task` call only: the seat's loop is not stopped by it.
        if (session == "ses_seat") blocked_ = blocked_ || blocked;
      }
      res.set_content("true", "application/json");
      if (!pending_.empty()) return;
      // The step's calls have all settled: the loop stops on a plain rejection, else the model answers.
      if (!(blocked_ && !continue_))
        publish({{"type", "message.part.delta"}, {"properties", {{"sessionID", "ses_seat"}, {"messageID", "msg_2"}, {"partID", "prt_1"},
                                                                 {"field", "text"}, {"delta", "Went on without it."}}}});
      publish({{"type", "session.idle"}, {"properties", {{"sessionID", "ses_seat"}}}});
    });
    srv_.Get("/event", [this](const httplib::Request&, httplib::Response& res) {
      size_t next = 0;
      {
        std::lock_guard l(mu_);
        next = events_.size();
      }
      res.set_chunked_content_provider("text/event-stream", [this, next](size_t, httplib::DataSink& sink) mutable {
        std::unique_lock l(mu_);
        cv_.wait_for(l, std::chrono::seconds(1), [&] { return events_.size() > next || stopping_; });
        if (stopping_) {
          sink.done();
          return true;
        }
        while (next < events_.size()) {
          const std::string frame = "data: " + events_[next++] + "\n\n";
          sink.write(frame.data(), frame.size());
        }
        return true;
      });
    });
    port_ = srv_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { srv_.listen_after_bind(); });
    while (!srv_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~OpenCodeStandIn() {
    {
      std::lock_guard l(mu_);
      stopping_ = true;
      cv_.notify_all();
    }
    srv_.stop();
    thread_.join();
  }
  int port() const { return port_; }
  // The requests Kivo answered, by their ids, in the order the answers came (taken or not).
  std::vector<std::string> replies() {
    std::lock_guard l(mu_);
    return replies_;
  }

 private:
  void publish(const nlohmann::json& e) {
    events_.push_back(e.dump());
    cv_.notify_all();
  }
  httplib::Server srv_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> commands_;
  std::vector<std::string> sessions_;
  bool continue_;
  bool blocked_ = false;
  std::vector<std::string> pending_;
  std::vector<std::string> replies_;
  std::map<std::string, std::string> session_of_;
  std::vector<std::string> events_;
  bool stopping_ = false;
};

// OpenCode ends its turn when the user denies one of its requests while others wait: the cards say
// so before the click ("Deny — OpenCode then ends its turn", while another of its requests waits),
// the seat's line after it names OpenCode and the denial, once, and the other cards fold at once as
// refused by OpenCode along with the one denied (it rejects them itself). A lone denial lets it go
// on to its answer; configured to go on after a denial, its cards say nothing of an end.
TEST_F(HarnessDispatch, AnOpenCodeDenialThatEndsItsTurnIsSaidOnTheCardsAndInTheSeatsLine) {
  struct Case {
    const char* name;
    std::vector<std::string> commands;
    bool continue_on_deny;
    bool group;           // the cards carry the group a denial ends the turn of
    std::string line;     // the seat's line after the turn; empty: none of the kind
    std::string answer;   // the words the turn kept
  };
  const std::vector<Case> cases = {
      {"three wait, one is denied", {"touch /outside/a", "touch /outside/b", "touch /outside/c"}, false, true,
       "Ada \u2014 OpenCode ended its turn after you denied bash: touch /outside/b. No words of it came.", ""},
      {"one waits and is denied", {"touch /outside/b"}, false, true, "", "Went on without it."},
      {"configured to go on", {"touch /outside/a", "touch /outside/b"}, true, false, "", "Went on without it."},
  };
  testing_support::ScopedEnv env;
  env.set("OPENCODE_SERVER_USERNAME", nullptr);
  env.set("OPENCODE_SERVER_PASSWORD", nullptr);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OpenCodeStandIn server(c.commands, c.continue_on_deny);
    seat_opencode_at(server.port());
    auto r = resources();
    auto desk = r.approvals;
    party::PartyDispatcher d(std::move(r));
    auto rx = submit_ada(d);
    std::vector<PE> events;
    const std::vector<PE> cards = cards_of(rx, c.commands.size(), events);
    ASSERT_EQ(cards.size(), c.commands.size());
    for (const auto& card : cards) {
      EXPECT_EQ(card.deny_group.has_value(), c.group) << card.to_json();
      if (c.group) {
        EXPECT_EQ(card.deny_ends_label, "Deny \u2014 OpenCode then ends its turn") << card.to_json();
      }
    }
    const PE& denied = cards.size() > 1 ? cards[1] : cards[0];
    EXPECT_TRUE(desk->answer(denied.approval_id, transport::ApprovalDecision::Deny));
    for (auto& e : drain(rx)) events.push_back(std::move(e));
    auto [resolved, reply] = said_by_ada(events);
    EXPECT_EQ(reply, c.answer);
    EXPECT_EQ(resolved[denied.approval_id], "deny by user");
    if (!c.line.empty()) {
      for (const auto& card : cards) {
        if (card.approval_id != denied.approval_id) {
          EXPECT_EQ(resolved[card.approval_id], "deny by program_settled");
          const auto closed = std::ranges::find_if(
              events, [&](const PE& e) { return e.type == PE::Type::ApprovalResolved && e.approval_id == card.approval_id; });
          ASSERT_NE(closed, events.end());
          EXPECT_EQ(closed->resolved_label, std::optional<std::string>("OpenCode refused it along with the request you denied"));
        }
      }
    }
    const auto lines = session_lines_on_disk();
    const auto ended = std::ranges::count_if(lines, [](const std::string& l) { return l.find("ended its turn") != std::string::npos; });
    if (c.line.empty()) {
      EXPECT_EQ(ended, 0) << ::testing::PrintToString(lines);
    } else {
      EXPECT_EQ(ended, 1) << ::testing::PrintToString(lines);
      EXPECT_EQ(std::ranges::count(lines, c.line), 1) << ::testing::PrintToString(lines);
    }
  }
}

// A subagent's request is no request of the seat's session, whose denial while another waits ends
// OpenCode's turn: denying it while another of the subagent's waits ends the subagent's work
// (OpenCode rejects that one too) and not the turn, which goes on to its answer; denying the seat's
// own while only the subagent's wait ends nothing either. So the subagent's cards say nothing of an
// end, the seat's keep the seat session's group alone, and no line says the turn ended. The
// subagent's other request OpenCode rejects itself closes at once, while the seat's still waits,
// saying what OpenCode did; an Allow on it afterwards goes nowhere, and OpenCode is sent no answer
// to it.
TEST_F(HarnessDispatch, AnOpenCodeSubagentsRequestsAreNoneOfTheSeatsDenialGroup) {
  testing_support::ScopedEnv env;
  env.set("OPENCODE_SERVER_USERNAME", nullptr);
  env.set("OPENCODE_SERVER_PASSWORD", nullptr);
  struct Case {
    const char* name;
    size_t denied;                // the card denied first: the seat's (0) or the subagent's first (1)
    std::vector<size_t> allowed;  // the cards allowed after it, while they wait
    std::map<size_t, std::string> resolved;
    std::optional<size_t> settled;       // the card OpenCode refuses itself with the denied one
    std::vector<std::string> replies;    // the requests OpenCode was sent answers to
  };
  const std::vector<Case> cases = {
      {"the subagent's denied while the seat's and the subagent's other wait", 1, {0},
       {{0, "allow_once by user"}, {1, "deny by user"}, {2, "deny by program_settled"}}, 2, {"per_1", "per_2"}},
      {"the seat's denied while the subagent's wait", 0, {1, 2},
       {{0, "deny by user"}, {1, "allow_once by user"}, {2, "allow_once by user"}}, std::nullopt, {"per_1", "per_2", "per_3"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OpenCodeStandIn server({"touch /outside/p", "touch /outside/c1", "touch /outside/c2"}, false, {"ses_seat", "ses_sub", "ses_sub"});
    seat_opencode_at(server.port());
    auto r = resources();
    auto desk = r.approvals;
    party::PartyDispatcher d(std::move(r));
    auto rx = submit_ada(d);
    std::vector<PE> events;
    const std::vector<PE> cards = cards_of(rx, 3, events);
    ASSERT_EQ(cards.size(), 3u);
    EXPECT_EQ(cards[0].deny_group, std::optional<std::string>("ses_seat")) << cards[0].to_json();
    for (const PE& card : {cards[1], cards[2]}) {
      EXPECT_EQ(card.subagent, std::optional<std::string>("subagent general")) << card.to_json();
      EXPECT_EQ(card.deny_group, std::nullopt) << card.to_json();
      EXPECT_EQ(card.deny_ends_label, std::nullopt) << card.to_json();
    }
    EXPECT_TRUE(desk->answer(cards[c.denied].approval_id, transport::ApprovalDecision::Deny));
    if (c.settled) {
      const std::string& id = cards[*c.settled].approval_id;
      std::optional<PE> closed;
      while (!closed) {
        auto e = rx.recv(std::chrono::seconds(20));
        ASSERT_TRUE(e) << "the card OpenCode refused itself did not close";
        if (e->type == PE::Type::ApprovalResolved && e->approval_id == id) closed = *e;
        events.push_back(std::move(*e));
      }
      EXPECT_EQ(closed->resolved_label, std::optional<std::string>("OpenCode refused it along with the request you denied")) << closed->to_json();
      EXPECT_EQ(desk->waiting(), c.allowed.size());
      EXPECT_FALSE(desk->answer(id, transport::ApprovalDecision::AllowOnce));
    }
    for (size_t a : c.allowed) EXPECT_TRUE(desk->answer(cards[a].approval_id, transport::ApprovalDecision::AllowOnce));
    for (auto& e : drain(rx)) events.push_back(std::move(e));
    auto [resolved, reply] = said_by_ada(events);
    EXPECT_EQ(reply, "Went on without it.");
    for (const auto& [card, said] : c.resolved) EXPECT_EQ(resolved[cards[card].approval_id], said) << card;
    EXPECT_EQ(desk->waiting(), 0u);
    // Every answer went to OpenCode and was taken: no line says one was not. (The answers given at
    // once reach it in either order.)
    auto replies = server.replies();
    std::ranges::sort(replies);
    EXPECT_EQ(replies, c.replies);
    EXPECT_EQ(std::ranges::count_if(events, [](const PE& e) { return e.type == PE::Type::ModeratorNote; }), 0);
    const auto lines = session_lines_on_disk();
    EXPECT_EQ(std::ranges::count_if(lines, [](const std::string& l) { return l.find("ended its turn") != std::string::npos; }), 0)
        << ::testing::PrintToString(lines);
  }
}

// A program's turn that ends with no words and no share still leaves the seat's line, naming the
// program and that it ended without an answer.
TEST_F(HarnessDispatch, AProgramTurnWithoutWordsLeavesALineSayingSo) {
  seat_harness(R"(read line; printf '%s\n' '{"type":"result","subtype":"success"}'; cat > /dev/null)");
  auto events = run_ada(resources());
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().type, PE::Type::AgentDone);
  const auto lines = session_lines_on_disk();
  EXPECT_EQ(std::ranges::count(lines, std::string("Ada \u2014 Fake ended its turn without an answer. No words of it came.")), 1)
      << ::testing::PrintToString(lines);
}

// A program that cannot be started: the seat's line names it, as a model agent's names its
// provider.
TEST_F(HarnessDispatch, AProgramThatCannotStartIsNamedInTheSeatsLine) {
  seat_harness("exit 0");
  sql("UPDATE harnesses SET configured_binary_path = '" + (folders_.path() / "no-such-program").string() + "' WHERE id = 'fake';");
  auto events = run_ada(resources());
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().type, PE::Type::AgentError);
  EXPECT_TRUE(events.back().error.starts_with("Fake: ")) << events.back().error;
  EXPECT_EQ(count("SELECT COUNT(*) FROM items WHERE conversation_id = '" + party_ + "' AND content LIKE 'Ada \u2014 Could not answer: Fake: %'"), 1);
}

// The user stops a round in which OpenCode answers (its words streamed, its turn held open) beside
// two model agents, after OpenCode's server closed the connection the turn's requests left (as it
// does once one has been idle past its limit): the abort goes at once on a new connection, which
// the server takes in only once data comes, and the stop's line names every seat, with nothing
// that failed. How long the abort and the line took after the stop is in the test's log
// ("[timing]"), a figure, not a verdict.
TEST_F(HarnessDispatch, StopSendsOpenCodesAbortAtOnceOnANewConnection) {
  testing_support::FakeOpenCode server({.one_request_a_connection = true});
  server.hold();
  testing_support::ScopedEnv env;
  env.set("OPENCODE_SERVER_USERNAME", nullptr);
  env.set("OPENCODE_SERVER_PASSWORD", nullptr);
  sql("INSERT INTO harnesses (id, name, binary_name, transport) VALUES ('opencode', 'OpenCode', 'opencode', 'opencode');"
      "INSERT INTO harness_transport_config (id, host, port) VALUES ('opencode', '127.0.0.1', " + std::to_string(server.port()) + ");"
      "UPDATE agents SET harness_id = 'opencode' WHERE id = 'a-ada';");
  party::PartyDispatcher d(resources(true));
  auto invocations = party::fanout_user_message(db(), party_, "x", {}, party::formats::resolve("forum"));
  ASSERT_TRUE(invocations);
  auto [tx, rx] = base::make_channel<PE>();
  d.submit(party_, *invocations, *party::session_state_from_db(db(), party_), std::move(tx), party::PartyRoundOptions{}, "x");
  // OpenCode's words came (its turn now waits for the abort), and both model agents stream.
  std::vector<PE> events;
  while (std::ranges::none_of(events, [](const PE& e) { return e.type == PE::Type::TextDelta && e.agent() == std::optional<std::string_view>("a-ada"); })) {
    auto e = rx.recv(std::chrono::seconds(20));
    ASSERT_TRUE(e) << "OpenCode's words never came";
    events.push_back(std::move(*e));
  }
  ASSERT_TRUE(testing_support::eventually([&] { return streams_.load() >= 2; }, std::chrono::seconds(20)));
  ASSERT_TRUE(server.aborts().empty());

  const auto stopped = std::chrono::steady_clock::now();
  EXPECT_TRUE(d.stop_session(party_));
  const auto returned = std::chrono::steady_clock::now();
  for (auto& e : drain(rx)) events.push_back(std::move(e));
  const auto times = server.abort_times();
  ASSERT_EQ(times.size(), 1u) << "OpenCode was sent no abort, or more than one";
  const auto abort = times.begin();
  EXPECT_GE(*abort, stopped);
  EXPECT_LE(*abort, returned) << "the round ended before OpenCode had its abort";
  const auto ms = [&](auto at) { return std::chrono::duration_cast<std::chrono::milliseconds>(at - stopped).count(); };
  std::cout << "[timing] OpenCode's abort " << ms(*abort) << " ms after the stop, the stop's line " << ms(returned) << " ms" << std::endl;
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events.back().type, PE::Type::RoundCompleted);
  const PE& note = events[events.size() - 2];
  ASSERT_EQ(note.type, PE::Type::ModeratorNote) << note.to_json();
  EXPECT_TRUE(note.note.starts_with("Stopped by you: ")) << note.note;
  for (const auto* name : {"Ada", "Bob", "bob"}) EXPECT_NE(note.note.find(name), std::string::npos) << note.note;
  EXPECT_EQ(note.note.find("failed"), std::string::npos) << note.note;
  for (const auto& e : events) EXPECT_NE(e.type, PE::Type::AgentError) << e.to_json();
  EXPECT_TRUE(server.sessions().empty());
}

TEST_F(HarnessDispatch, HangingProgramHitsTheTimeLimit) {
  const std::string marker = "37." + std::to_string(::getpid());  // seconds: sleep takes the fraction
  seat_harness("exec sleep " + marker);
  auto r = resources();
  r.turn_timeout = std::chrono::seconds(1);
  auto events = run_ada(r);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().to_json(), PE::agent_error("a-ada", "Fake: Turn timed out after 1 s", false).to_json());
  // In the seat's private thread, in the moderator's notice, and as the session's line.
  EXPECT_EQ(count("SELECT COUNT(*) FROM items WHERE role = 'system' AND content LIKE '%Fake: Turn timed out after 1 s%'"), 3);
  EXPECT_FALSE(marker_process_alive(marker));
}

}  // namespace

}  // namespace core_party_test

namespace core_party_test {
namespace {

// The second integration offering a tool name already taken gets a name of its own, in the
// characters and length model providers take.
TEST(McpToolNames, ADuplicateNameIsKeptUnderOneOfItsOwn) {
  struct Case {
    std::string name, slug, expected;
  };
  const Case cases[] = {
      {"search", "web", "search__web"},
      {"search", "my web.tools/v2", "search__my_web_tools_v2"},
      {std::string(60, 'a'), "slug", std::string(58, 'a') + "__slug"},
  };
  for (const auto& c : cases) {
    const std::string got = party::distinct_tool_name(c.name, c.slug);
    EXPECT_EQ(got, c.expected) << c.name;
    EXPECT_LE(got.size(), 64u);
  }
}

}  // namespace
}  // namespace core_party_test
