// A seat's overrides laid over its agent's settings: only known keys with a value of the right
// type change anything.
#include <gtest/gtest.h>

#include "Party/State/EffectiveConfig.h"

namespace {

using namespace kivo;

// The settings every case starts from. Fields not set here, such as topP, keep their defaults, so
// an override of them is visible in the comparison.
AgentFields baseFields() {
  AgentFields f;
  f.id = "a1";
  f.name = "Ada";
  f.systemPrompt = "Be brief.";
  f.temperature = 0.7;
  f.maxTokens = 256;
  f.topK = 40;
  f.seed = 7;
  f.partyPrompt = std::nullopt;
  return f;
}

// Each `expect` edits a copy of the base fields, and all the fields are compared, so an empty
// lambda says the override changed nothing. Whole numbers may be written as 512.0 but not 512.5,
// and must fit in 64 signed bits: 9223372036854775807 is taken, 18446744073709551615 is ignored.
TEST(EffectiveConfig, OverridesByKeyAndType) {
  struct Case {
    const char* overrides;  // nullptr: none
    void (*expect)(AgentFields&);
  } cases[] = {
      {nullptr, [](AgentFields&) {}},
      {R"({"temperature":0.2,"max_tokens":1024})",
       [](AgentFields& f) {
         f.temperature = 0.2;
         f.maxTokens = 1024;
       }},
      {R"({"max_tokens":512.0})", [](AgentFields& f) { f.maxTokens = 512; }},
      {R"({"max_tokens":512.5})", [](AgentFields&) {}},
      {R"({"max_tokens":1e300,"top_k":-1e300})", [](AgentFields&) {}},
      {R"({"top_k":18446744073709551615})", [](AgentFields&) {}},
      {R"({"top_k":9223372036854775807})", [](AgentFields& f) { f.topK = INT64_MAX; }},
      {R"({"temperature":"0.2"})", [](AgentFields&) {}},
      {R"({"temperature":null,"system_prompt":null})", [](AgentFields&) {}},
      {R"({"system_prompt":3})", [](AgentFields&) {}},
      {R"({"system_prompt":"","party_prompt":""})",
       [](AgentFields& f) {
         // An empty string is a value, unlike null: it replaces "Be brief." and turns the absent
         // party prompt into a present, empty one.
         f.systemPrompt = "";
         f.partyPrompt = QString("");
       }},
      {R"([{"temperature":0.2}])", [](AgentFields&) {}},
      {"temperature=0.2", [](AgentFields&) {}},
      {R"({"seed":1,"model_id":"x","reasoning":true,"colour":"red"})", [](AgentFields&) {}},
      {R"({"top_p":0.9,"min_p":0.1,"frequency_penalty":1,"presence_penalty":-1,"repetition_penalty":1.1,"party_prompt":"Argue."})",
       [](AgentFields& f) {
         f.topP = 0.9;
         f.minP = 0.1;
         // A JSON integer is accepted for a fractional setting.
         f.frequencyPenalty = 1;
         f.presencePenalty = -1;
         f.repetitionPenalty = 1.1;
         f.partyPrompt = QString("Argue.");
       }},
  };
  const AgentConfig base(baseFields());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.overrides ? c.overrides : "(none)");
    AgentFields expected = baseFields();
    c.expect(expected);
    const AgentConfig got = effectiveConfig(base, c.overrides ? std::optional<QString>(c.overrides) : std::nullopt);
    EXPECT_EQ(got.fields(), expected);
    // The base is shared by all the cases, so a change to it would leak into the next one.
    EXPECT_EQ(base.fields(), baseFields());
  }
}

}  // namespace
