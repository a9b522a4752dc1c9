/*
 * Runs whole agent turns through run_orchestrator with a scripted model and a test database, then
 * compares the emitted events, the stored items and the requests the model received. FakeModel
 * hands one Script to each attempt, context_for describes Ada's run in her private thread, and run
 * drains the event channel so that event_summary can turn it into short strings. Backoff waits are
 * recorded, not slept. Tests that act in the middle of a stream or run two agents at once call
 * run_orchestrator directly with their own starter or pool. The last tests talk to a real MCP
 * server process and are skipped where it is not installed.
 */
#include "core/party/orchestrator.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <future>
#include <nlohmann/json.hpp>

#include "core/content/storage.hpp"
#include "core/mcp_client/runtime.hpp"
#include "core/party/context.hpp"
#include "party_test_support.hpp"

namespace core_party_test {

namespace {

using namespace party_test;
namespace rs = ambrel::client::responses;
using inference::InferenceError;
using inference::StreamItem;
using OE = party::OrchestratorEvent;

// Builds the snapshot that ends a stream. Each call is a tuple of call id, tool name and raw
// argument text; the text is not checked here, so a test can pass broken JSON on purpose. The
// message goes in ahead of the calls, and empty text adds no message, which leaves an answer made
// of calls alone.
rs::ResponseSnapshot answer(const std::string& text, std::vector<std::tuple<std::string, std::string, std::string>> calls = {},
                            rs::OutputStatus status = rs::OutputStatus::Completed) {
  rs::ResponseSnapshot s;
  s.status = status;
  if (!text.empty()) {
    rs::OutputMessage m;
    m.content.push_back(rs::OutputTextContent{"output_text", text, {}, {}});
    s.output.emplace_back(m);
  }
  for (auto& [id, name, args] : calls) {
    rs::OutputFunctionCall c;
    c.call_id = id;
    c.name = name;
    c.arguments = args;
    s.output.emplace_back(c);
  }
  return s;
}

// A normal stream: the text arrives once as a delta and again inside the closing snapshot. The
// calls are in the snapshot only, so the orchestrator has to read them from there.
std::vector<StreamItem> completed(const std::string& text, std::vector<std::tuple<std::string, std::string, std::string>> calls = {}) {
  std::vector<StreamItem> items;
  if (!text.empty()) items.emplace_back(rs::OutputTextDeltaEvent{0, "m", 0, 0, text, {}});
  items.emplace_back(rs::ResponseCompletedEvent{0, answer(text, std::move(calls))});
  return items;
}

// A scripted model: each attempt takes the next script; a script is a start failure or stream items.
struct Script {
  // When set, the attempt fails before a stream exists and items is ignored.
  std::optional<InferenceError> start_error;
  std::vector<StreamItem> items;
};

// The callable from starter keeps a pointer to this object, so the model must outlive the run.
// There is no lock on its members; runs that overlap need a model each.
struct FakeModel {
  std::deque<Script> scripts;
  std::vector<inference::InferenceRequest> requests;
  party::StreamStarter starter() {
    return [this](inference::InferenceRequest request, std::stop_token) -> inference::InferenceResult<inference::InferenceStream> {
      // Recorded before anything can fail, so requests counts the attempts that failed to start as
      // well.
      requests.push_back(request);
      // One attempt more than the test scripted gets an error here instead of reading from an
      // empty deque.
      if (scripts.empty()) return std::unexpected(InferenceError::internal("no script"));
      Script s = std::move(scripts.front());
      scripts.pop_front();
      if (s.start_error) return std::unexpected(*s.start_error);
      // The closure owns the items because the stream may still be sending after the starter has
      // returned. They are const inside it, hence the copy of each item before the move.
      return inference::InferenceStream::spawn(inference::InferenceStream::Form::Cloud,
                                               [items = std::move(s.items)](inference::StreamSender& tx, std::stop_token) {
                                                 for (auto item : items) tx.send(std::move(item));
                                               });
    };
  }
};

// Gives each test a private thread for Ada, her participant id in it and the party's session
// state. Tests may change orchestrator_ or the context before they call run.
class Orchestrator : public PartyDb {
 protected:
  void SetUp() override {
    // Has to run first, since the lines below use the database, party_ and ada_.
    PartyDb::SetUp();
    private_ = *party::ensure_private_thread(db(), party_, ada_, "participant");
    const auto seats = store::get_conversation_participants(db(), private_).value();
    // Ada's participant id in the private thread is looked up by her agent id; it is kept apart
    // from ada_, which context_for uses for sharing to the party.
    for (const auto& p : seats)
      if (p.agent_id == std::optional<std::string>("a-ada")) private_participant_ = p.id;
    state_ = *party::session_state_from_db(db(), party_);
    ASSERT_FALSE(private_participant_.empty()) << private_;
    // Notes the wait in milliseconds and returns at once. With jitter fixed at zero the backoff is
    // exact, so tests can compare whole lists such as 500, 1000.
    orchestrator_.sleep = [this](std::chrono::milliseconds d, std::stop_token) { sleeps_.push_back(d.count()); };
    orchestrator_.jitter = [] { return 0.0; };
  }
  // Two different ids go in: ada_ in share_context for the party, private_participant_ for the
  // thread where the turn is stored. The session state is the fixture's own, so a test can read
  // from state_ what a run changed.
  party::PartyOrchestratorContext context_for() {
    party::PartyOrchestratorContext c;
    c.share_context = context(ada_, "a-ada", "Ada");
    c.agent_id = "a-ada";
    c.agent_role = "participant";
    c.conversation_id = private_;
    c.participant_id = private_participant_;
    c.data_dir = dir_.path().string();
    c.session_state = state_;
    return c;
  }
  inference::InferenceResult<std::vector<party::Invocation>> run(party::PartyOrchestratorContext c) {
    auto [tx, rx] = base::make_channel<party::OrchestratorEvent>();
    // The events are read only after this call has returned, so an empty try_recv means the run
    // has no more to deliver. Events of an earlier run are dropped first.
    auto r = party::run_orchestrator(orchestrator_, model_.starter(), *pool_, inference::InferenceRequest{}, std::move(c), std::move(tx), {});
    events_.clear();
    while (auto e = rx.try_recv()) events_.push_back(std::move(*e));
    return r;
  }
  std::vector<std::string> event_summary() const {
    std::vector<std::string> out;
    for (const auto& e : events_) {
      switch (e.type) {
        case OE::Type::TurnStart: out.push_back("turn " + std::to_string(e.turn)); break;
        case OE::Type::TextDelta: out.push_back("text " + e.text); break;
        case OE::Type::ToolUseStart: out.push_back("use " + e.tool_name); break;
        case OE::Type::ToolExecuted: out.push_back("executed " + e.tool_name); break;
        case OE::Type::MessagePosted: out.push_back("posted " + e.content); break;
        case OE::Type::CatchUpTriggered: out.push_back("catch-up " + std::to_string(e.missed_message_count)); break;
        case OE::Type::CatchUpComplete: out.push_back("caught up " + std::to_string(e.missed_message_count)); break;
        case OE::Type::Done: out.push_back("done"); break;
        // The suffix separates a failure that will be tried again from a final one: "error reset"
        // ends a run, while a retried failure ends in "(retry)".
        case OE::Type::Error: out.push_back("error " + e.error + (e.will_retry ? " (retry)" : "")); break;
        // Left out of the summary, so the expected lists do not depend on how many of these a
        // stream causes.
        case OE::Type::Inference: break;
      }
    }
    return out;
  }
  std::vector<std::string> private_items(const std::string& what) {
    std::vector<std::string> out;
    const auto items = store::get_items(db(), private_, 1000).value();
    for (const auto& i : items) {
      // Builds type:status:detail and skips messages. The detail is the output if there is one,
      // otherwise the name, so a call reads "mcp_call:failed:echo" and its result
      // "tool_call_output:failed:" followed by the output text.
      if (what == "status" && i.status && i.item_type != store::ItemType::message)
        out.push_back(std::string(store::to_string(i.item_type)) + ":" + *i.status + ":" + i.output.value_or(i.name.value_or("")));
    }
    return out;
  }

  std::string private_, private_participant_;
  party::SharedSessionState state_;
  party::Orchestrator orchestrator_;
  FakeModel model_;
  // Filled by the sleep hook. Unlike events_, it is not cleared by run, so a test with several
  // runs clears it itself.
  std::vector<int64_t> sleeps_;
  std::vector<party::OrchestratorEvent> events_;
};

TEST_F(Orchestrator, RetriesAndTerminalOutcomes) {
  const auto net = InferenceError::network("reset");
  struct Case {
    std::string label;
    std::vector<Script> scripts;
    std::string error;  // empty: success
    std::vector<int64_t> sleeps;
    std::vector<std::string> errors;
  };
  // Two error events followed by a complete answer. The second error is the one reported, and the
  // completion after it does not turn the run into a success.
  std::vector<StreamItem> with_error = {rs::StreamErrorEvent{0, {"first", "x"}}, rs::StreamErrorEvent{0, {"second", "x"}}};
  for (auto& i : completed("late")) with_error.push_back(i);
  // An incomplete answer that names the token limit as its reason. The run still succeeds but
  // emits an error event for the user.
  auto cut_off = answer("part", {}, rs::OutputStatus::Incomplete);
  cut_off.incomplete_details = rs::IncompleteDetails{"max_output_tokens"};
  // Three attempts are the limit: network failures wait 500 and then 1000 ms, and the third
  // failure ends the run without a wait. A rate limit replaces the backoff with the server's 9000
  // ms. Status 529 is retried and 400 is not. Once text has been streamed a retry would show the
  // user a second beginning, so that failure is final, while the same failure before any output is
  // retried.
  const std::vector<Case> cases = {
      {"three network failures", {{net, {}}, {net, {}}, {net, {}}}, "Network error: reset", {500, 1000},
       {"error Turn attempt 1 failed: reset. Retrying. (retry)", "error Turn attempt 2 failed: reset. Retrying. (retry)", "error reset"}},
      {"rate limit then success: the server's wait", {{InferenceError::rate_limited(9000), {}}, {std::nullopt, completed("hi")}}, "", {9000}, {}},
      {"overloaded then success", {{InferenceError::api_error(529, "overloaded"), {}}, {std::nullopt, completed("hi")}}, "", {500}, {}},
      {"a refusal is not retried", {{InferenceError::api_error(400, "bad"), {}}}, "API error: 400 - bad", {}, {}},
      {"a failure after text reached the user is not retried",
       {{std::nullopt, {rs::OutputTextDeltaEvent{0, "m", 0, 0, "par", {}}, std::unexpected(net)}}, {std::nullopt, completed("again")}},
       "Network error: reset", {}, {"error reset"}},
      {"a failure before any output is retried", {{std::nullopt, {std::unexpected(net)}}, {std::nullopt, completed("hi")}}, "", {500},
       {"error Turn attempt 1 failed: reset. Retrying. (retry)"}},
      {"cut off at the token limit", {{std::nullopt, {rs::ResponseIncompleteEvent{0, cut_off}}}}, "", {},
       {"error The answer was cut off: the model reached its output token limit"}},
      {"error event", {{std::nullopt, with_error}}, "Internal error: second", {}, {"error second"}},
      {"no terminal event", {{std::nullopt, {rs::OutputTextDeltaEvent{0, "m", 0, 0, "x", {}}}}},
       "Failed to parse stream: Missing terminal response snapshot in stream", {}, {}},
      {"incomplete", {{std::nullopt, {rs::ResponseIncompleteEvent{0, answer("part", {}, rs::OutputStatus::Incomplete)}}}}, "", {}, {}},
      {"failed", {{std::nullopt, {rs::ResponseFailedEvent{0, answer("", {}, rs::OutputStatus::Failed)}}}}, "Internal error: Response failed", {}, {}},
  };
  for (const auto& c : cases) {
    // Replaces what the previous case left over; the case that fails after text never takes its
    // second script.
    model_.scripts.assign(c.scripts.begin(), c.scripts.end());
    sleeps_.clear();
    auto r = run(context_for());
    if (c.error.empty()) {
      // gtest evaluates the streamed message only when the check fails, so error() is not called
      // on a successful result.
      EXPECT_TRUE(r) << c.label << ": " << r.error().to_string();
      EXPECT_EQ(event_summary().back(), "done") << c.label;
    } else {
      ASSERT_FALSE(r) << c.label;
      EXPECT_EQ(r.error().to_string(), c.error) << c.label;
    }
    EXPECT_EQ(sleeps_, c.sleeps) << c.label;
    std::vector<std::string> errors;
    for (const auto& s : event_summary())
      if (s.starts_with("error")) errors.push_back(s);
    // An empty list means the error events are not compared for this case, not that there must be
    // none.
    if (!c.errors.empty()) {
      EXPECT_EQ(errors, c.errors) << c.label;
    }
  }
}

TEST_F(Orchestrator, MaxTurnsZeroMakesNoInference) {
  // The limit is tested before a turn begins, so with zero there is neither a turn event nor a
  // request, only the error.
  orchestrator_.max_turns = 0;
  auto r = run(context_for());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "Internal error: Max turns exceeded");
  EXPECT_EQ(event_summary(), std::vector<std::string>{"error Exceeded maximum turns (0)"});
  EXPECT_TRUE(model_.requests.empty());
}

TEST_F(Orchestrator, ToolCallsStoredRunAndFedBack) {
  party::McpToolRoute route{"srv", "echo"};
  auto c = context_for();
  // The tool has a route but the context has no MCP runtime, so the call is bound to fail. Such a
  // failure goes back to the model as an error result and the run carries on.
  c.mcp_tool_routes = {{"echo", route}};
  c.loadout_tools = {inference::Tool{"echo", "echo", {}}};
  model_.scripts.push_back({std::nullopt, completed("thinking", {{"c1", "share_to_party", R"({"content":"hello all"})"}, {"c2", "echo", "{}"}})});
  model_.scripts.push_back({std::nullopt, completed("bye")});
  auto r = run(c);
  ASSERT_TRUE(r) << r.error().to_string();
  // Both uses are announced before either tool runs, and the tools then run in the order of the
  // calls.
  EXPECT_EQ(event_summary(), (std::vector<std::string>{"turn 1", "text thinking", "use share_to_party", "use echo", "executed share_to_party",
                                                       "posted hello all", "executed echo", "turn 2", "text bye", "done"}));
  auto statuses = private_items("status");
  ASSERT_EQ(statuses.size(), 4u);
  // Order of the four items: two calls, then their two outputs. The output of the share has more
  // after this prefix, so it is checked alone and removed, which leaves entries 0, 1 and 3 for an
  // exact comparison.
  EXPECT_TRUE(statuses[2].starts_with(R"(tool_call_output:completed:{"status":"posted")")) << statuses[2];
  statuses.erase(statuses.begin() + 2);
  EXPECT_EQ(statuses, (std::vector<std::string>{"tool_call:completed:share_to_party", "mcp_call:failed:echo",
                                                "tool_call_output:failed:MCP runtime unavailable"}));
  // The second request carries the assistant message with two uses and the user message with two results.
  ASSERT_EQ(model_.requests.size(), 2u);
  const auto& msgs = model_.requests[1].messages;
  ASSERT_EQ(msgs.size(), 2u);
  // Three blocks: the text "thinking" and the two tool uses. The run began from an empty request,
  // so these two messages are the whole history.
  EXPECT_EQ(msgs[0].content.size(), 3u);
  const auto& results = msgs[1].content;
  ASSERT_EQ(results.size(), 2u);
  EXPECT_TRUE(std::get<inference::ToolResultBlock>(results[1]).is_error);
  EXPECT_EQ(std::get<inference::ToolResultBlock>(results[1]).content, "MCP runtime unavailable");
  // Loadout tools are offered after the party tools.
  EXPECT_EQ(model_.requests[0].tools->back().name, "echo");
  // Sharing also moved the latest message id in the shared session state to the one the database
  // gives.
  EXPECT_EQ(state_->with([](party::PartySessionState& s) { return s.latest_party_message_id; }).value(),
            *party::load_latest_party_message_id(db(), party_));
}

TEST_F(Orchestrator, McpNotConnectedAndUnknownTool) {
  // A runtime with no servers connected, which fails with a different message than having no
  // runtime at all.
  auto runtime = std::make_shared<mcp_client::McpClientRuntimeManager>();
  auto c = context_for();
  c.mcp_tool_routes = {{"echo", party::McpToolRoute{"srv", "echo"}}};
  c.mcp_client_runtime = runtime;
  // The two failures differ in weight. "echo" has a route, so its failure is stored as a result;
  // "nope" is neither a party tool nor routed, and that ends the run. One script is enough because
  // no second request is made.
  model_.scripts.push_back({std::nullopt, completed("", {{"c1", "echo", "{}"}, {"c2", "nope", ""}})});
  auto r = run(c);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "Internal error: Unknown party tool: nope");
  // Both calls come before the one output; "nope" is marked failed and gets no output of its own.
  EXPECT_EQ(private_items("status"),
            (std::vector<std::string>{"mcp_call:failed:echo", "tool_call:failed:nope", "tool_call_output:failed:MCP client is not connected: srv"}));
}

TEST_F(Orchestrator, CatchUpHoldsTheBatchUntilTheAgentRevises) {
  // Ada starts on the user's post; Bob posts before Ada shares.
  model_.scripts.push_back({std::nullopt, completed("", {{"c1", "react_to_party", "{}"}, {"c2", "share_to_party", R"({"content":" draft "})"},
                                                         {"c3", "react_to_party", "{}"}})});
  model_.scripts.push_back({std::nullopt, completed("", {{"c4", "share_to_party", R"({"content":"final"})"}})});
  model_.scripts.push_back({std::nullopt, completed("ok")});
  // Posted before the run starts, so it belongs to what Ada has already seen: the catch-up counts
  // one message, Bob's.
  ASSERT_TRUE(store::add_message_item(db(), party_, self_, store::ItemRole::user, std::string("question"), std::nullopt, std::nullopt, std::nullopt));
  auto c = context_for();
  // Bob's post lands between Ada's baseline and her share: the model's first stream posts it.
  auto starter = model_.starter();
  bool posted = false;
  auto wrapped = [&](inference::InferenceRequest req, std::stop_token st) {
    // Bob posts during the first request only. A new post at each request would give Ada's second
    // share something to catch up on again.
    if (!posted) {
      posted = true;
      EXPECT_TRUE(store::add_message_item(db(), party_, bob_, store::ItemRole::assistant, std::string("  bob says  "), std::nullopt, std::nullopt,
                                          std::nullopt));
    }
    return starter(std::move(req), st);
  };
  auto [tx, rx] = base::make_channel<party::OrchestratorEvent>();
  auto r = party::run_orchestrator(orchestrator_, wrapped, *pool_, inference::InferenceRequest{}, c, std::move(tx), {});
  ASSERT_TRUE(r) << r.error().to_string();
  while (auto e = rx.try_recv()) events_.push_back(std::move(*e));
  // The first batch has no "executed" entry, not even for the reaction placed before the share,
  // and the reaction after the share is not announced at all. Only the share from turn 2 is
  // executed and posted.
  EXPECT_EQ(event_summary(), (std::vector<std::string>{"turn 1", "use react_to_party", "use share_to_party", "catch-up 1", "caught up 1", "turn 2",
                                                       "use share_to_party", "executed share_to_party", "posted final", "turn 3", "text ok",
                                                       "done"}));
  // The prompt is the last message of the second request. It quotes the draft and Bob's post with
  // the outer spaces trimmed: " draft " becomes "draft".
  const auto& catch_up = model_.requests[1].messages.back();
  EXPECT_EQ(std::get<inference::TextBlock>(catch_up.content[0]).text,
            "You drafted this party post:\n\n\"draft\"\n\nNew messages arrived in the party since you started:\n\n"
            "a-bob: bob says\n\nRevise your post if needed, then call share_to_party again with the final version.");
  // The prompt is also kept in the private thread as one user item.
  EXPECT_EQ(count("SELECT COUNT(*) FROM items WHERE conversation_id = '" + private_ + "' AND role = 'user' AND content LIKE 'You drafted%'"), 1);
}

// What a turn stores stays in the private thread where it was written, before a message posted
// into the thread while the turn ran, however the turn ends: words a failure or a stop cut off, or
// an answer with its call and the call's result. The next request made of the thread reads them in
// that order, the later message last.
TEST_F(Orchestrator, WhatATurnStoresStaysBeforeAMessagePostedMeanwhile) {
  enum class End { Failure, Stop, Answer };
  const std::string later = "a later message";
  // The first star unwraps the result, the second the optional id inside it.
  const std::string you = **store::get_self_participant_id_for_conversation(db(), private_);
  for (const End end : {End::Failure, End::Stop, End::Answer}) {
    SCOPED_TRACE(static_cast<int>(end));
    // The three endings share one thread, so each begins by emptying it.
    sql("DELETE FROM items WHERE conversation_id = '" + private_ + "';");
    ASSERT_TRUE(store::add_message_item(db(), private_, you, store::ItemRole::user, std::string("the question"), std::nullopt, std::nullopt,
                                        std::nullopt));
    std::stop_source stop;
    // The first stream: words, then the later message comes into the thread, then the turn ends.
    bool first = true;
    auto starter = [&](inference::InferenceRequest, std::stop_token) -> inference::InferenceResult<inference::InferenceStream> {
      // True for the first stream only. It is captured by value, because first is already false by
      // the time the closure runs.
      const bool now = std::exchange(first, false);
      return inference::InferenceStream::spawn(inference::InferenceStream::Form::Cloud, [&, now](inference::StreamSender& tx, std::stop_token st) {
        if (!now) {
          for (auto item : completed("all done")) tx.send(std::move(item));
          return;
        }
        tx.send(rs::OutputTextDeltaEvent{0, "m", 0, 0, "words of the answer", {}});
        auto conn = pool_->get();
        EXPECT_TRUE(store::add_message_item(*conn, private_, you, store::ItemRole::user, later, std::nullopt, std::nullopt, std::nullopt));
        // The three endings part here: an error in the stream, a stop request, or a complete
        // answer with a call. Only the last leads to a second request, which is answered with "all
        // done".
        if (end == End::Failure) tx.send(std::unexpected(InferenceError::network("reset")));
        if (end == End::Stop) {
          // The stream stays open until its own token reports the stop. If it ended earlier, the
          // run could fail for want of a closing event instead of being stopped.
          stop.request_stop();
          while (!st.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (end == End::Answer)
          tx.send(rs::ResponseCompletedEvent{0, answer("words of the answer", {{"c1", "share_to_party", R"({"content":"shared"})"}})});
      });
    };
    auto [tx, rx] = base::make_channel<party::OrchestratorEvent>();
    auto r = party::run_orchestrator(orchestrator_, starter, *pool_, inference::InferenceRequest{}, context_for(), std::move(tx), stop.get_token());
    EXPECT_EQ(r.has_value(), end == End::Answer);
    std::vector<std::string> thread;
    const auto items = store::get_items(db(), private_, 100).value();
    // Items without content, such as calls and their outputs, are shown by their type name.
    for (const auto& i : items)
      thread.push_back(i.content ? *i.content : std::string(store::to_string(i.item_type)));
    const std::vector<std::string> cut = {"the question", "words of the answer", later};
    // The later message entered the thread while the first stream was still open. The call, its
    // output and "all done" are written after that and must still be listed before it, so the
    // order cannot simply be that of insertion.
    const std::vector<std::string> whole = {"the question", "words of the answer", "tool_call", "tool_call_output", "all done", later};
    EXPECT_EQ(thread, end == End::Answer ? whole : cut);
    auto history = party::private_history_to_messages(db(), private_, 100, false);
    ASSERT_TRUE(history) << history.error().to_string();
    ASSERT_FALSE(history->empty());
    EXPECT_EQ(history->back().role, inference::Role::User);
    EXPECT_EQ(std::get<inference::TextBlock>(history->back().content.at(0)).text, later);
  }
}

TEST_F(Orchestrator, IntentClearedAfterItsAnswer) {
  auto c = context_for();
  // Only the sharing identity and the role become the moderator's; the agent id and the private
  // thread are still Ada's from context_for.
  c.share_context = context(mod_, "a-mod", "Mod");
  c.agent_role = "moderator";
  c.share_context.routing_intent = party::InvocationIntent{party::InvocationIntent::Kind::BroadcastGate, "a-ada", "hello"};
  model_.scripts.push_back({std::nullopt, completed("", {{"c1", "approve_party_broadcast", R"({"action":"reject","reason":"no"})"}})});
  model_.scripts.push_back({std::nullopt, completed("done")});
  auto r = run(c);
  ASSERT_TRUE(r) << r.error().to_string();
  ASSERT_EQ(model_.requests.size(), 2u);
  // The gate intent forces a particular tool on the first request. Once that call is answered the
  // choice must change, or the model would be made to call the tool again.
  EXPECT_EQ(model_.requests[0].tool_choice->kind, inference::ToolChoice::Kind::Tool);
  EXPECT_NE(model_.requests[1].tool_choice, model_.requests[0].tool_choice);
}

TEST_F(Orchestrator, AssistantImagesAndArguments) {
  // "hi" as standard padded and URL-safe unpadded base64 of bytes 0xfb 0xff.
  std::vector<inference::ContentBlock> content = {inference::TextBlock{"see"}, inference::ImageBlock{inference::ImageBase64{"image/png", "aGk="}},
                                                  inference::ImageBlock{inference::ImageBase64{"image/png", "-_8"}},
                                                  inference::ImageBlock{inference::ImageUrl{"http://x"}}};
  auto id = party::persist_assistant_message(db(), private_, private_participant_, dir_.path().string(), content);
  // Two layers to check: the call succeeded, and it stored an item and returned its id.
  ASSERT_TRUE(id && *id) << (id ? "" : id.error().to_string());
  const auto item = **store::get_item(db(), **id);
  const auto lines = item.content.value();
  EXPECT_TRUE(lines.starts_with("see\n\nkivo://content/")) << lines;
  // Two line breaks follow "see" and one separates the two content links. The image given by URL
  // adds neither a line nor an attachment, hence two attachments for three images.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 3);
  EXPECT_EQ(store::get_attachments(db(), **id)->size(), 2u);
  // Data that cannot be decoded fails the whole call; the image is not quietly dropped.
  auto bad = party::persist_assistant_message(db(), private_, private_participant_, dir_.path().string(),
                                              {inference::ImageBlock{inference::ImageBase64{"image/png", "!!"}}});
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().to_string().starts_with("Internal error: Failed to decode assistant image content block: ")) << bad.error().to_string();
  // Text of nothing but whitespace is not an error, yet no item id comes back.
  auto blank = party::persist_assistant_message(db(), private_, private_participant_, dir_.path().string(), {inference::TextBlock{" \n"}});
  ASSERT_TRUE(blank);
  EXPECT_FALSE(*blank);

  // Blank arguments are read as an empty object, and valid JSON that is not an object passes
  // unchanged. Broken JSON, tested next, is an error that names the tool and the call id.
  auto calls = party::extract_tool_calls(answer("", {{"a", "t", " "}, {"b", "t", "[1]"}}));
  ASSERT_TRUE(calls);
  EXPECT_EQ((*calls)[0].arguments.text, "{}");
  EXPECT_EQ((*calls)[1].arguments.text, "[1]");
  auto broken = party::extract_tool_calls(answer("", {{"c9", "t", "{\"a\":"}}));
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().to_string().starts_with("Failed to parse stream: Invalid tool arguments for t (c9): ")) << broken.error().to_string();
}


// Loadout tools served by the real MCP "everything" server over stdio.
class EverythingLoadout : public Orchestrator {
 protected:
  // A skip returns before the base SetUp, so the fixture's members stay unset, and gtest then
  // leaves out the test body but still calls TearDown. That works because runtime_ is created by
  // its initializer and not here.
  void SetUp() override {
    if (!std::filesystem::exists(kEverything)) GTEST_SKIP() << "server-everything is not installed in testing/npm/node_modules (run scripts/test-deps.sh)";
    Orchestrator::SetUp();
    auto connected = runtime_->connect_stdio("everything", "node", {kEverything.string(), "stdio"}, {});
    ASSERT_TRUE(connected) << connected.error().to_string();
  }
  void TearDown() override { runtime_->disconnect_all(); }
  party::PartyOrchestratorContext loadout_context(party::PartyOrchestratorContext c) {
    // A loadout tool needs both halves: the entry in loadout_tools offers it to the model, and the
    // route sends the call on to the server.
    c.mcp_client_runtime = runtime_;
    for (const char* tool : {"echo", "trigger-long-running-operation"}) {
      c.mcp_tool_routes[tool] = party::McpToolRoute{"everything", tool};
      c.loadout_tools.push_back(inference::Tool{tool, tool, {}});
    }
    return c;
  }
  inline static const std::filesystem::path kEverything =
      std::filesystem::path(KIVO_SOURCE_DIR) / "testing/npm/node_modules/@modelcontextprotocol/server-everything/dist/index.js";
  std::shared_ptr<mcp_client::McpClientRuntimeManager> runtime_ = std::make_shared<mcp_client::McpClientRuntimeManager>();
};

TEST_F(EverythingLoadout, ToolCallRunsOnTheServerAndItsAnswerIsFedBack) {
  model_.scripts.push_back({std::nullopt, completed("", {{"c1", "echo", R"({"message":"ping-7"})"}})});
  model_.scripts.push_back({std::nullopt, completed("bye")});
  auto r = run(loadout_context(context_for()));
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(event_summary(), (std::vector<std::string>{"turn 1", "use echo", "executed echo", "turn 2", "text bye", "done"}));
  const auto statuses = private_items("status");
  ASSERT_EQ(statuses.size(), 2u);
  EXPECT_EQ(statuses[0], "mcp_call:completed:echo");
  EXPECT_TRUE(statuses[1].starts_with("tool_call_output:completed:")) << statuses[1];
  // The message text must come back from the server, be stored as the output and reach the model
  // in the second request, so it is looked for in both places.
  EXPECT_NE(statuses[1].find("ping-7"), std::string::npos) << statuses[1];
  ASSERT_EQ(model_.requests.size(), 2u);
  const auto& result = std::get<inference::ToolResultBlock>(model_.requests[1].messages.back().content.at(0));
  EXPECT_FALSE(result.is_error);
  EXPECT_NE(result.content.find("ping-7"), std::string::npos) << result.content;
}

// With a pool of one connection, a run waiting on a slow MCP call holds no connection: another
// agent's whole turn completes meanwhile.
TEST_F(EverythingLoadout, SlowCallDoesNotBlockAnotherRunOnAOneConnectionPool) {
  // A second pool on the same database file, limited to one connection and used by both runs. The
  // test's own queries do not go through it.
  auto one = db::KivoDbPool::open(dir_.path() / "kivo.db", 1);
  ASSERT_TRUE(one) << one.error().to_string();
  auto bob_private = *party::ensure_private_thread(db(), party_, bob_, "participant");
  // Starts as a copy of Ada's context and then gets Bob's identity and thread. The role, data
  // directory and session state remain shared.
  party::PartyOrchestratorContext bob = context_for();
  bob.share_context = context(bob_, "a-bob", "Bob");
  bob.agent_id = "a-bob";
  bob.conversation_id = bob_private;
  const auto seats = store::get_conversation_participants(db(), bob_private).value();
  for (const auto& p : seats)
    if (p.agent_id == std::optional<std::string>("a-bob")) bob.participant_id = p.id;

  FakeModel slow, quick;
  // Keeps the server busy for three seconds, which leaves the quick run time to finish inside the
  // call.
  slow.scripts.push_back({std::nullopt, completed("", {{"c1", "trigger-long-running-operation", R"({"duration":3,"steps":1})"}})});
  slow.scripts.push_back({std::nullopt, completed("slow done")});
  quick.scripts.push_back({std::nullopt, completed("quick done")});
  using Clock = std::chrono::steady_clock;
  // Returns the time at which the run ended. It uses EXPECT because the ASSERT macros return void
  // and cannot stand in a lambda that returns a value.
  auto run_one = [&](FakeModel& model, party::PartyOrchestratorContext c) {
    auto [tx, rx] = base::make_channel<party::OrchestratorEvent>();
    auto r = party::run_orchestrator(orchestrator_, model.starter(), *one, inference::InferenceRequest{}, std::move(c), std::move(tx), {});
    EXPECT_TRUE(r) << r.error().to_string();
    return Clock::now();
  };
  // The async policy forces a thread of its own, and std::ref is needed because run_one takes the
  // model by reference. If a later check leaves the test early, the future's destructor waits for
  // this run while the models and the pool still exist.
  auto slow_run = std::async(std::launch::async, run_one, std::ref(slow), loadout_context(context_for()));
  // Start the quick run once the slow one is inside its MCP call.
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  // An item with status pending in Ada's thread marks the call as under way. The deadline keeps
  // the test from hanging if that never happens.
  while (count("SELECT COUNT(*) FROM items WHERE conversation_id = '" + private_ + "' AND status = 'pending'") == 0 && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_LT(Clock::now(), deadline) << "the slow run never reached its MCP call";
  const auto quick_end = run_one(quick, bob);
  const auto slow_end = slow_run.get();
  // If the slow run kept the only connection during its call, the quick run could not get one
  // until the slow run let go, and this order would not be assured.
  EXPECT_LT(quick_end, slow_end);
  // Ending first is not enough: the quick answer must also be stored, once, in Bob's thread.
  EXPECT_EQ(count("SELECT COUNT(*) FROM items WHERE conversation_id = '" + bob_private + "' AND content = 'quick done'"), 1);
}

}  // namespace

}  // namespace core_party_test
