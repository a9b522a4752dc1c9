// Chat and responses requests through the local client against the fake engine: the batches the
// engine receives, collected answers and their failures.
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <thread>

#include "../engine/fake_engine.hpp"
#include "ambrel/client/client.hpp"
#include "ambrel/model/registry.hpp"
#include "testing/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;
using ambrel::client::CandidateState;
using ambrel::client::ChatMessage;
using ambrel::client::Client;
using ambrel::client::SamplingParams;
using ambrel::client::responses::ResponsesRequest;
using ambrel::client::responses::RawJson;
namespace fs = std::filesystem;

// Members are destroyed in reverse order: the client goes before the registry and the engine, and
// the folder with the log and the model goes last.
struct Rig {
  testing_support::TempDir dir;
  std::unique_ptr<engine_test::FakeEngine> engine;
  std::shared_ptr<ambrel::model::ModelRegistry> registry;
  std::optional<Client> client;
  std::string model;

  explicit Rig(nlohmann::json script, std::chrono::milliseconds idle = 10s) {
    // Has to be added before the engine is built from the script. The script is a copy, so a
    // test's own case table stays unchanged.
    script["batch_log"] = (dir / "batches.log").string();
    engine = std::make_unique<engine_test::FakeEngine>(script);
    engine->connect()->disconnect();
    registry = *ambrel::model::ModelRegistry::create({.hub = {.cache_dir = dir / "hub"}});
    auto c = Client::connect(registry, {.ipc = {.send_timeout = 5000ms, .dial_timeout = 5000ms}, .delta_idle_timeout = idle});
    EXPECT_TRUE(c.has_value());
    client.emplace(std::move(*c));
    fs::create_directories(dir / "model");
    // A config naming the model type is the whole model, as the fake engine makes up its tokens
    // from the script. The folder's path serves as the model name in requests.
    std::ofstream(dir / "model/config.json") << R"({"model_type":"llama"})";
    model = (dir / "model").string();
  }
  // The engine logs one JSON line per batch and earlier lines stay, so call this right after the
  // request in question. An empty log makes the parser throw.
  nlohmann::json last_prompt() const {
    std::ifstream f(dir / "batches.log");
    std::string line, last;
    while (std::getline(f, line)) last = line;
    return nlohmann::json::parse(last)["prompts"][0];
  }
};

std::vector<ChatMessage> hello() { return {ChatMessage{{"role", "user"}, {"content", "hello"}}}; }

TEST(LocalClient, BatchesCarryTheDefaultsAndTheCallersSettings) {
  Rig rig({{"mode", "tokens"}, {"tokens", 2}, {"token_text", "ok "}});
  struct Case {
    const char* name;
    std::function<void()> run;
    // Just the listed keys are compared, which leaves out fields that vary, such as the seed in
    // the default cases.
    nlohmann::json expected;
  };
  const std::vector<Case> cases = {
      {"chat defaults",
       [&] { ASSERT_TRUE(rig.client->chat(rig.model, hello(), {})); },
       {{"temperature", 1.0}, {"top_p", 1.0}, {"min_p", 0.0}, {"frequency_penalty", 0.0}, {"presence_penalty", 0.0},
        {"repetition_penalty", 1.0}, {"repetition_context_size", 60}, {"max_generated_tokens", 1024}, {"top_k", -1},
        {"top_logprobs", 0}, {"num_candidates", 1}, {"best_of", 1}, {"final_candidates", 1}, {"max_tool_calls", 0},
        {"tool_schemas_json", ""}, {"tool_choice", "auto"}, {"response_format_json", ""}}},
      {"chat settings",
       [&] {
         SamplingParams p;
         p.seed = 42;
         // A negative max_tool_calls reaches the engine as 0, but a negative top_logprobs is
         // passed on as -3.
         p.max_tool_calls = -3;
         p.top_logprobs = -3;
         p.tools = {RawJson{R"({"type":"function","name":"f"})"}};
         // A JSON string is sent without its quotes, as required. An object, as in the responses
         // case below, is sent as its JSON text.
         p.tool_choice = RawJson{R"("required")"};
         p.response_format = RawJson{R"({"type":"json_object"})"};
         p.reasoning_effort = "high";
         p.best_of = 2;
         p.final_candidates = 2;
         ASSERT_TRUE(rig.client->chat(rig.model, hello(), p));
       },
       {{"rng_seed", 42}, {"max_tool_calls", 0}, {"top_logprobs", -3}, {"tool_schemas_json", R"([{"type":"function","name":"f"}])"},
        {"tool_choice", "required"}, {"response_format_json", R"({"type":"json_object"})"}, {"reasoning_effort", "high"},
        {"best_of", 2}, {"final_candidates", 2}}},
      {"responses defaults",
       [&] {
         ResponsesRequest r;
         // The responses defaults differ from chat in one listed value: max_generated_tokens is 0
         // here and 1024 there.
         r.input = std::string("hello");
         ASSERT_TRUE(rig.client->aresponses(rig.model, r, false));
       },
       {{"temperature", 1.0}, {"top_p", 1.0}, {"min_p", 0.0}, {"repetition_penalty", 1.0}, {"repetition_context_size", 60},
        {"max_generated_tokens", 0}, {"top_k", -1}, {"top_logprobs", 0}, {"num_candidates", 1}, {"best_of", 1},
        {"final_candidates", 1}, {"max_tool_calls", 0}, {"tool_schemas_json", ""}, {"tool_choice", "auto"}}},
      {"responses settings",
       [&] {
         ResponsesRequest r;
         r.input = std::string("hello");
         r.max_tool_calls = -3;
         r.top_logprobs = -3;
         r.temperature = 0.5;
         r.tool_choice = RawJson{R"({"type":"function","name":"f"})"};
         // Here the format sits inside a "format" member, and the engine receives the inner object
         // alone.
         r.response_format = RawJson{R"({"format":{"type":"json_object"}})"};
         ASSERT_TRUE(rig.client->aresponses(rig.model, r, false));
       },
       {{"max_tool_calls", 0}, {"top_logprobs", -3}, {"temperature", 0.5}, {"tool_choice", R"({"type":"function","name":"f"})"},
        {"response_format_json", R"({"type":"json_object"})"}}},
  };
  for (const auto& c : cases) {
    // A failed ASSERT inside run leaves just the lambda. The loop goes on, and last_prompt() then
    // returns the batch of an earlier request.
    c.run();
    const auto prompt = rig.last_prompt();
    for (auto it = c.expected.begin(); it != c.expected.end(); ++it)
      EXPECT_EQ(prompt[it.key()], it.value()) << c.name << ": " << it.key();
  }
  // Fresh seeds per request unless one is given.
  ASSERT_TRUE(rig.client->chat(rig.model, hello(), {}));
  const auto s1 = rig.last_prompt()["rng_seed"];
  ASSERT_TRUE(rig.client->chat(rig.model, hello(), {}));
  EXPECT_NE(rig.last_prompt()["rng_seed"], s1);
}

TEST(LocalClient, CollectedAnswersAndTheirFailures) {
  {
    Rig rig({{"mode", "tokens"}, {"tokens", 3}, {"token_text", "ab"}});
    auto r = rig.client->chat(rig.model, hello(), {});
    ASSERT_TRUE(r) << r.error().display();
    // Three tokens of "ab" joined without a separator.
    EXPECT_EQ(r->text, "ababab");
    EXPECT_EQ(r->finish_reason, "stop");
    ResponsesRequest req;
    req.input = std::string("hi");
    auto resp = rig.client->aresponses(rig.model, req, false);
    ASSERT_TRUE(resp);
    // The last argument of aresponses picks the alternative: false gives a finished object, true a
    // receiver of events. std::get throws if the other one came back.
    auto& obj = std::get<std::unique_ptr<ambrel::client::ResponseObject>>(*resp);
    EXPECT_EQ(obj->response.status, ambrel::client::responses::OutputStatus::Completed);
    ASSERT_EQ(obj->response.output.size(), 1u);
    auto streamed = rig.client->aresponses(rig.model, req, true);
    ASSERT_TRUE(streamed);
    auto& events = std::get<base::Receiver<ambrel::client::responses::ResponseEvent>>(*streamed);
    size_t n = 0;
    bool done = false;
    while (auto ev = events.recv(10s)) {
      ++n;
      // Overwritten by each event, so after the loop it tells whether the very last one was Done,
      // and not merely whether one was seen.
      done = std::holds_alternative<ambrel::client::responses::Done>(*ev);
    }
    EXPECT_TRUE(done);
    EXPECT_GT(n, 5u);
    auto empty = rig.client->chat(rig.model, {}, {});
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().display(), "Request failed: Chat request must include at least one message");
    SamplingParams with_instructions;
    with_instructions.instructions = "be brief";
    // An empty message list is accepted when instructions are given, since the prompt then still
    // has content.
    EXPECT_TRUE(rig.client->chat(rig.model, {}, with_instructions));
  }
  struct Case {
    nlohmann::json script;
    // Short for no_final, where the request fails by running into this timeout. The others fail on
    // their own well before 10 s.
    std::chrono::milliseconds idle;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{{"mode", "error"}, {"error_text", "out of memory"}}, 10s, "Request failed: out of memory"},
      {{{"mode", "no_final"}}, 400ms, "IPC error: Request timeout"},
      {{{"mode", "exit"}}, 10s, "Request failed: Engine process disconnected."},
  };
  for (const auto& c : cases) {
    // The script is fixed when the engine starts, so each case needs its own engine.
    Rig rig(c.script, c.idle);
    auto chat = rig.client->chat(rig.model, hello(), {});
    ASSERT_FALSE(chat) << c.script.dump();
    EXPECT_EQ(chat.error().display(), c.message) << c.script.dump();
    if (c.script["mode"] == "exit") continue;  // the engine is gone
    ResponsesRequest req;
    req.input = std::string("hi");
    auto resp = rig.client->aresponses(rig.model, req, false);
    ASSERT_FALSE(resp);
    EXPECT_EQ(resp.error().display(), c.message) << c.script.dump();
  }
}

TEST(LocalClient, AnEngineKilledMidRequestFailsIt) {
  Rig rig({{"mode", "hang"}, {"tokens", 2}});
  std::optional<std::expected<ambrel::client::ClientResponse, ambrel::client::ClientError>> result;
  std::thread t([&] { result = rig.client->chat(rig.model, hello(), {}); });
  // Gives the request time to reach the engine, so that the kill hits a running request and not
  // one still to be sent.
  std::this_thread::sleep_for(300ms);
  rig.engine->process().kill();
  t.join();
  // Read after join(), so the thread's write to result is complete. The first half checks that
  // chat returned at all, the second that it returned an error.
  ASSERT_TRUE(result && !*result);
  EXPECT_EQ(result->error().display(), "Request failed: Engine process disconnected.");
}

// The log probability divided by generation_len gives the score, while completion_tokens counts
// towards usage. The two are separate so that a test can vary them independently.
CandidateState candidate(std::string text, std::optional<double> logprob, std::optional<uint32_t> len, uint32_t tokens) {
  CandidateState c;
  c.text = std::move(text);
  c.cumulative_logprob = logprob;
  c.generation_len = len;
  c.completion_tokens = tokens;
  c.prompt_tokens = 7;
  c.finished = true;
  return c;
}

TEST(LocalClient, BestOfSelection) {
  // Scores: a is -1.0 / 2 = -0.5, c is -0.4 / 2 = -0.2, and b has no length and so no score.
  const std::vector<CandidateState> three = {candidate("a", -1.0, 2, 3), candidate("b", -5.0, std::nullopt, 4),
                                             candidate("c", -0.4, 2, 5)};
  struct Case {
    uint32_t best, final;
    std::string text;
    uint32_t completion;
  };
  const std::vector<Case> cases = {
      {3, 1, "c", 5},     // -0.2 beats -0.5; no score ranks last
      {3, 2, "ca", 8},    // sorted, best first
      {3, 3, "abc", 12},  // keep == best: as they came
      {3, 0, "c", 5},     // 0 counts as 1
      {3, 9, "abc", 12},  // more than there are: all, unsorted
      {2, 2, "abc", 12},  // keep not below best: untouched
  };
  for (const auto& c : cases) {
    auto r = ambrel::client::build_response_from_candidates(ambrel::client::select_best_candidates(three, c.best, c.final));
    EXPECT_EQ(r.text, c.text) << c.best << "/" << c.final;
    // Completion tokens add up over the kept candidates, but the prompt's 7 count once. For 3/2
    // that is 5 + 3 = 8 completion tokens and 15 in total.
    EXPECT_EQ(r.usage, (ambrel::client::UsageStats{7, c.completion, 7 + c.completion}));
  }
  // Equal scores and zero lengths keep their order.
  auto tie = ambrel::client::select_best_candidates(
      {candidate("x", -1.0, 0, 1), candidate("y", -1.0, 1, 1), candidate("z", -1.0, 1, 1)}, 3, 2);
  // With a length of 0, x ranks behind the two scores of -1.0. If 0 were treated as 1, all three
  // would tie and the answer would be "xy".
  EXPECT_EQ(ambrel::client::build_response_from_candidates(tie).text, "yz");
  // No candidates give an empty text and zero usage, not an error.
  auto agg = ambrel::client::aggregate_response({});
  EXPECT_EQ(agg.text, "");
  EXPECT_EQ(agg.usage, ambrel::client::UsageStats{});
}

}  // namespace
