/*
 * Pins the exact text and values that the party code produces from small literal inputs: the JSON
 * of party events, the events a turn loop is mapped to, the settings merged from a seat and its
 * agent's loadout, and the sentences shown for errors. Most checks compare whole strings, so key
 * order, null against a left-out key, and punctuation are part of the contract. The mapping test
 * carries state between calls, through a channel and two flags, so the order of its steps matters.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/party/events.hpp"
#include "core/party/notices.hpp"
#include "core/party/overrides.hpp"

namespace core_party_test {

namespace {

using namespace kivo;
using party::OrchestratorEvent;
using party::PartyEvent;

TEST(PartyEvents, JsonOfEveryVariant) {
  // Missing values are written in two ways. A reaction without an agent still writes
  // "reactor_agent_id":null, while a moderator note without an agent leaves the about_agent_id key
  // out, and resolved_label is likewise absent until it is set. A reader of these events has to
  // handle both.
  const std::vector<std::pair<PartyEvent, std::string>> cases = {
      {PartyEvent::agent_invoke_started("a", "Ada"), R"({"type":"agent_invoke_started","agent_id":"a","agent_name":"Ada"})"},
      {PartyEvent::agent_thinking("a"), R"({"type":"agent_thinking","agent_id":"a"})"},
      {PartyEvent::agent_done("a"), R"({"type":"agent_done","agent_id":"a"})"},
      {PartyEvent::agent_error("a", "boom", true), R"({"type":"agent_error","agent_id":"a","error":"boom","will_retry":true})"},
      {PartyEvent::text_delta("a", "hi \"x\""), R"({"type":"text_delta","agent_id":"a","text":"hi \"x\""})"},
      {PartyEvent::tool_use_started("a", "t", "c1"), R"({"type":"tool_use_started","agent_id":"a","tool_name":"t","tool_call_id":"c1"})"},
      {PartyEvent::tool_executed("a", "t", "c1", "out"),
       R"({"type":"tool_executed","agent_id":"a","tool_name":"t","tool_call_id":"c1","output":"out"})"},
      {PartyEvent::catch_up_triggered("a", 3), R"({"type":"catch_up_triggered","agent_id":"a","missed_message_count":3})"},
      {PartyEvent::catch_up_complete("a", 3), R"({"type":"catch_up_complete","agent_id":"a","missed_message_count":3})"},
      {PartyEvent::message_posted("m", "a", "Ada", "c"),
       R"({"type":"message_posted","message_id":"m","agent_id":"a","agent_name":"Ada","content":"c"})"},
      {PartyEvent::reaction(true, "s", "m", "r", "p", std::nullopt, "You", "👍"),
       R"({"type":"reaction_added","session_id":"s","message_id":"m","reaction_id":"r","reactor_participant_id":"p","reactor_agent_id":null,"reactor_name":"You","emoji":"👍"})"},
      {PartyEvent::reaction(false, "s", "m", "r", "p", std::string("a"), "Ada", "x"),
       R"({"type":"reaction_removed","session_id":"s","message_id":"m","reaction_id":"r","reactor_participant_id":"p","reactor_agent_id":"a","reactor_name":"Ada","emoji":"x"})"},
      {PartyEvent::moderator_note("Cancelled"), R"({"type":"moderator_note","note":"Cancelled"})"},
      {PartyEvent::moderator_note("n", std::string("a")), R"({"type":"moderator_note","note":"n","about_agent_id":"a"})"},
      {PartyEvent::agent_seated("a", "Ada", "participant"), R"({"type":"agent_seated","agent_id":"a","agent_name":"Ada","role":"participant"})"},
      {PartyEvent::agent_unseated("a"), R"({"type":"agent_unseated","agent_id":"a"})"},
      {PartyEvent::round_completed("s"), R"({"type":"round_completed","session_id":"s"})"},
      {PartyEvent::approval_resolved("a", "k", "deny", "user"), R"({"type":"approval_resolved","agent_id":"a","approval_id":"k","decision":"deny","decided_by":"user"})"},
      {[] {
         // The factory takes no label, so it is assigned on the finished event, and to_json then
         // appends it after decided_by.
         auto e = PartyEvent::approval_resolved("a", "k", "deny", "program_settled");
         e.resolved_label = "OpenCode refused it along with the request you denied";
         return e;
       }(),
       R"({"type":"approval_resolved","agent_id":"a","approval_id":"k","decision":"deny","decided_by":"program_settled",)"
       R"("resolved_label":"OpenCode refused it along with the request you denied"})"},
  };
  // The comparison is on raw text, so reordering keys fails here even though the JSON would mean
  // the same.
  for (const auto& [event, json] : cases) EXPECT_EQ(event.to_json(), json);
  // agent() gives the agent an event concerns, or nothing. A note about "a" yields "a", and a
  // reaction whose reactor has no agent yields nothing even though it carries participant "p".
  EXPECT_FALSE(PartyEvent::round_completed("s").agent());
  EXPECT_EQ(PartyEvent::moderator_note("n", std::string("a")).agent(), "a");
  EXPECT_EQ(PartyEvent::reaction(true, "s", "m", "r", "p", std::nullopt, "You", "x").agent(), std::nullopt);

  // An inference event nests the model client's own event as an object. Only the start is
  // compared, because the fields inside belong to the client library. rfind with position 0 can
  // match only at the very beginning, so a result of 0 means "starts with".
  ambrel::client::responses::OutputTextDeltaEvent delta;
  delta.delta = "hi";
  auto inference = PartyEvent::inference("a", delta).to_json();
  EXPECT_EQ(inference.rfind(R"({"type":"inference","agent_id":"a","event":{)", 0), 0u) << inference;
}

TEST(PartyEvents, TurnLoopEventsMapOnce) {
  auto [tx, rx] = base::make_channel<PartyEvent>();
  // Both flags belong to the caller and are passed by reference, so they carry over from one
  // mapped event to the next. Resetting them between calls would let agent_thinking be announced
  // again.
  bool thinking = false, reported = false;
  auto map = [&](OrchestratorEvent e) { party::map_orchestrator_event(tx, "s", "a", "Ada", "p", std::move(e), thinking, reported); };
  // try_recv returns nothing instead of waiting, so the mapping must have queued its events by the
  // time it returns. Draining also empties the channel, which means each check sees just what was
  // sent since the one before.
  auto drain = [&] {
    std::vector<std::string> out;
    while (auto e = rx.try_recv()) out.push_back(e->to_json());
    return out;
  };
  // The start of a turn is silent. Thinking is announced later, ahead of the first real output.
  map({.type = OrchestratorEvent::Type::TurnStart, .turn = 1});
  EXPECT_TRUE(drain().empty());
  map({.type = OrchestratorEvent::Type::ToolUseStart, .tool_call_id = "c", .tool_name = "t"});
  map({.type = OrchestratorEvent::Type::TextDelta, .text = "x"});
  // Two inputs give three events: agent_thinking goes in front of the first output, here a tool
  // call, and is not repeated before the text that follows.
  auto first = drain();
  ASSERT_EQ(first.size(), 3u);
  EXPECT_EQ(first[0], R"({"type":"agent_thinking","agent_id":"a"})");
  EXPECT_EQ(first[1], R"({"type":"tool_use_started","agent_id":"a","tool_name":"t","tool_call_id":"c"})");

  // events is the number of party events one executed tool yields: 1 for the tool result alone, 2
  // when a reaction_added follows it.
  struct ReactCase {
    std::string tool, output, arguments;
    size_t events;
  };
  // The reaction is pieced together from both sides of the call: reaction_id from the output,
  // message_id and emoji from the arguments, trimmed, so " m " becomes "m". The other rows each
  // break one condition: status must be exactly "added", the emoji must not be blank, the tool
  // name must match to the last character, and output that is not JSON is passed over without an
  // error.
  for (const auto& c : std::vector<ReactCase>{
           {"react_to_party", R"({"status":"added","reaction_id":"r1"})", R"({"message_id":" m ","emoji":" 👍 "})", 2},
           {"react_to_party", R"({"status":"Added","reaction_id":"r1"})", R"({"message_id":"m","emoji":"👍"})", 1},
           {"react_to_party", R"({"status":"added","reaction_id":"r1"})", R"({"message_id":"m","emoji":"  "})", 1},
           {"react_to_party ", R"({"status":"added","reaction_id":"r1"})", R"({"message_id":"m","emoji":"👍"})", 1},
           {"react_to_party", "not json", R"({"message_id":"m","emoji":"👍"})", 1},
       }) {
    map({.type = OrchestratorEvent::Type::ToolExecuted, .tool_call_id = "c", .tool_name = c.tool, .output = c.output, .arguments = c.arguments});
    auto got = drain();
    // An assertion rather than an expectation, because got[1] is read below and must exist.
    ASSERT_EQ(got.size(), c.events) << c.tool << c.output << c.arguments;
    if (c.events == 2) {
      EXPECT_EQ(got[1],
                R"({"type":"reaction_added","session_id":"s","message_id":"m","reaction_id":"r1","reactor_participant_id":"p","reactor_agent_id":"a","reactor_name":"Ada","emoji":"👍"})");
    }
  }
  // An error that will be retried is not final, so reported stays false. The one with will_retry
  // false sets it.
  map({.type = OrchestratorEvent::Type::Error, .error = "e", .will_retry = true});
  EXPECT_FALSE(reported);
  map({.type = OrchestratorEvent::Type::Error, .error = "e", .will_retry = false});
  EXPECT_TRUE(reported);
  // Nothing was drained after the first error, so back() picks out the event of the final one.
  EXPECT_EQ(drain().back(), R"({"type":"agent_error","agent_id":"a","error":"e","will_retry":false})");
}

TEST(SeatOverrides, LenientReading) {
  // Numbers may come as strings, with a leading plus. backend_model holds a number here, so the
  // text under "model" is used in its place, and "backend_type" fills provider_id. Unknown keys
  // are ignored.
  auto o = party::ParticipantOverrides::from_json(std::string(
      R"({"temperature":"0.7","max_tokens":"+512","top_k":"-5","seed":"18446744073709551615","model":"m1","backend_model":7,
          "backend_type":"openai","reasoning":"TRUE","stop_sequences":" a , b,, c ","unknown":1})"));
  ASSERT_TRUE(o) << o.error().to_string();
  EXPECT_EQ(o->temperature, 0.7);
  EXPECT_EQ(o->max_tokens, 512u);
  EXPECT_EQ(o->top_k, -5);
  // This is the largest unsigned 64-bit value. It would not fit a signed integer and would lose
  // digits if it passed through a double.
  EXPECT_EQ(o->seed, 18446744073709551615ull);
  EXPECT_EQ(o->backend_model, "m1");
  EXPECT_EQ(o->provider_id, "openai");
  // The string "TRUE" is not taken as a boolean, and the field stays unset instead of failing the
  // whole object.
  EXPECT_FALSE(o->reasoning);
  // The text is split at commas, each piece is trimmed and blank pieces are dropped, so the double
  // comma adds no entry.
  EXPECT_EQ(o->stop_sequences, (std::vector<std::string>{"a", "b", "c"}));
  // A value that cannot be used leaves its field unset while the call still succeeds: a negative
  // count, a fraction, a sign without digits, two signs, and 4294967296, which is one more than an
  // unsigned 32-bit number can hold.
  for (const char* bad : {R"({"max_tokens":-3})", R"({"max_tokens":1.5})", R"({"max_tokens":"+"})", R"({"top_k":"+-5"})",
                          R"({"max_tokens":4294967296})"}) {
    auto r = party::ParticipantOverrides::from_json(std::string(bad));
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->max_tokens) << bad;
    EXPECT_FALSE(r->top_k) << bad;
  }
  // Text that parses but is not an object is an error, unlike a bad value inside an object.
  EXPECT_EQ(party::ParticipantOverrides::from_json(std::string("[1]")).error().to_string(),
            "Invalid argument: config_overrides must be a JSON object");
  EXPECT_EQ(party::ParticipantOverrides::from_json(std::string("")).error().kind(), HvErrorKind::Json);
  // Having no overrides at all is a success with every field read here left unset.
  EXPECT_FALSE(party::ParticipantOverrides::from_json(std::nullopt)->temperature);
  // A lone comma gives a list that is present but empty, while a JSON array leaves the field
  // unset. The difference matters when settings are merged, since an empty list from the seat
  // silences the loadout's stop sequences and an unset one lets them through.
  EXPECT_EQ(party::ParticipantOverrides::from_json(std::string(R"({"stop_sequences":","})"))->stop_sequences, std::vector<std::string>{});
  EXPECT_FALSE(party::ParticipantOverrides::from_json(std::string(R"({"stop_sequences":[]})"))->stop_sequences);
}

TEST(SeatOverrides, GenerationSettingsMerge) {
  using inference::ApiFormat;
  // The loadout holds values at or beyond the limits, so the checks below show which are adjusted,
  // which are dropped and which pass unchanged.
  db::AgentLoadout loadout;
  loadout.temperature = 1.8;
  loadout.max_tokens = 0;
  loadout.seed = -1;
  loadout.top_k = -2;
  loadout.stop_sequences = R"([".", "END"])";
  loadout.reasoning_effort = "  ";
  // loadout is captured by reference, so a later change to it shows in the next call. Passing
  // false for with_loadout stands for an agent without one.
  auto apply = [&](ApiFormat f, const party::ParticipantOverrides& o, bool with_loadout = true) {
    inference::InferenceRequest r;
    party::apply_generation_params(r, f, with_loadout ? std::optional(loadout) : std::nullopt, o);
    return r;
  };
  auto r = apply(ApiFormat::Messages, {});
  // The temperature limit depends on the API format: 1.8 is lowered to 1.0 for Messages but kept
  // for ChatCompletions.
  EXPECT_EQ(r.temperature, 1.0f);
  // A limit of 0 is raised to 1, a negative seed is dropped, and a negative top_k is passed on as
  // it is.
  EXPECT_EQ(r.max_tokens, 1u);
  EXPECT_FALSE(r.seed);
  EXPECT_EQ(r.top_k, -2);
  EXPECT_EQ(r.stop_sequences, (std::vector<std::string>{".", "END"}));
  // An effort made of blanks counts as not set.
  EXPECT_FALSE(r.reasoning_effort);
  EXPECT_EQ(apply(ApiFormat::ChatCompletions, {}).temperature, 1.8f);
  party::ParticipantOverrides o;
  // NaN from the seat still takes precedence over the loadout's 1.8. It then comes out as 2.0, so
  // the request never carries a NaN, which JSON cannot express.
  o.temperature = std::nan("");
  o.stop_sequences = std::vector<std::string>{};
  o.reasoning_effort = "high";
  auto r2 = apply(ApiFormat::Responses, o);
  EXPECT_EQ(r2.temperature, 2.0f);
  EXPECT_FALSE(r2.stop_sequences);  // an empty list from the seat suppresses the loadout's
  EXPECT_EQ(r2.reasoning_effort, "high");
  // The loadout may store its stop sequences as a JSON array, as above, or as plain text separated
  // by commas.
  loadout.stop_sequences = "STOP, END";
  EXPECT_EQ(apply(ApiFormat::Responses, {}).stop_sequences, (std::vector<std::string>{"STOP", "END"}));
  // With neither a loadout nor an override, max_tokens falls back to 4096.
  EXPECT_EQ(apply(ApiFormat::Responses, {}, false).max_tokens, 4096u);
}

TEST(Notices, ErrorTexts) {
  using inference::InferenceError;
  // Invalid-argument and MCP errors are shown as their bare text, without the "Invalid argument: "
  // that to_string puts in front. Database errors keep their prefix.
  EXPECT_EQ(party::hv_error_message(HvError::invalid_argument("x")), "x");
  EXPECT_EQ(party::hv_error_message(HvError::mcp("m")), "m");
  EXPECT_EQ(party::hv_error_message(HvError::database(1, "d")), "Database error: d");
  // A refusal names the provider and its status; a rate limit what the provider said and when to try again.
  EXPECT_EQ(party::inference_error_message(InferenceError::api_error(500, "boom")), "The provider answered 500 Internal Server Error: boom");
  EXPECT_EQ(party::inference_error_message(InferenceError::api_error(502, "").with_provider("xai")), "xai answered 502 Bad Gateway");
  EXPECT_EQ(party::inference_error_message(InferenceError::api_error(503, "Overloaded").with_server_retry_after(90'000).with_provider("xai")),
            "xai answered 503 Service Unavailable: Overloaded. Try again in 90 s.");
  // Without a provider the wait stays in raw milliseconds. With one, as in the next check, 1500 ms
  // is told as 2 s, so nobody is sent back too early.
  EXPECT_EQ(party::inference_error_message(InferenceError::rate_limited(1500)), "Rate limited, retry after 1500ms");
  EXPECT_EQ(party::inference_error_message(InferenceError::rate_limited(1500, "google", "Resource has been exhausted (e.g. check quota).")),
            "google is limiting requests: Resource has been exhausted (e.g. check quota). Try again in 2 s.");
  EXPECT_EQ(party::inference_error_message(InferenceError::rate_limited(7'200'000, "openai")), "openai is limiting requests. Try again in 2 h.");
  // The wait is said once: in the provider's words when they give it, else in Kivo's; one full stop.
  struct Wait {
    InferenceError error;
    std::string line;
  };
  // In the first two rows and the fourth the provider already names a time, so no second one is
  // added, and a missing full stop is supplied. "Try again later" names no time, so the wait
  // follows it. "Busy!" already ends a sentence and gets no extra stop.
  const std::vector<Wait> waits = {
      {InferenceError::rate_limited(2000, "OpenAI", "Rate limit reached for gpt-6.1-sol on tokens per min (TPM). Please try again in 2s."),
       "OpenAI is limiting requests: Rate limit reached for gpt-6.1-sol on tokens per min (TPM). Please try again in 2s."},
      {InferenceError::rate_limited(43'000, "Google", "Quota exceeded for metric: generate_content_free_tier_requests. Please retry in 43.2s"),
       "Google is limiting requests: Quota exceeded for metric: generate_content_free_tier_requests. Please retry in 43.2s."},
      {InferenceError::rate_limited(1000, "Anthropic", "Please reduce the prompt length, or try again later."),
       "Anthropic is limiting requests: Please reduce the prompt length, or try again later. Try again in 1 s."},
      {InferenceError::api_error(503, "Overloaded, retry after 30 seconds").with_server_retry_after(30'000).with_provider("xAI"),
       "xAI answered 503 Service Unavailable: Overloaded, retry after 30 seconds."},
      {InferenceError::api_error(503, "Busy!").with_server_retry_after(3000).with_provider("xAI"),
       "xAI answered 503 Service Unavailable: Busy! Try again in 3 s."},
  };
  for (const auto& w : waits) EXPECT_EQ(party::inference_error_message(w.error), w.line);
  // A full stop is added only where the text does not already end like a sentence, and an ellipsis
  // counts as an ending.
  EXPECT_EQ(party::as_sentence("reset"), "reset.");
  EXPECT_EQ(party::as_sentence("Try again in 2 s."), "Try again in 2 s.");
  EXPECT_EQ(party::as_sentence("cut\u2026"), "cut\u2026");
  // 5,460,000 ms is 5,460 s or 91 minutes, hence 1 h 31 min.
  EXPECT_EQ(party::wait_text(5'460'000), "1 h 31 min");
  EXPECT_EQ(party::inference_error_message(InferenceError::insufficient_quota("openai", "no credit")), "Insufficient quota for openai: no credit");
  EXPECT_EQ(party::inference_error_message(InferenceError::cancelled()), "Request cancelled");
  EXPECT_EQ(party::inference_error_message(InferenceError::network("down")), "down");
  // A missing key carries only the provider: the text says what is missing, not the bare id.
  EXPECT_EQ(party::inference_error_message(InferenceError::missing_api_key("anthropic")), "No API key configured for anthropic");
}

}  // namespace

}  // namespace core_party_test
