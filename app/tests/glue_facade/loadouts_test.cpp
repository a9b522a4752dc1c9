// Loadout records and calls against scripted answers: how a loadout reads and writes, what each
// call sends and prints, and that a field value JSON cannot hold never reaches the core.
#include <cmath>
#include <functional>
#include <limits>

#include "Services/Glue/Core/Loadouts.h"
#include "facade_support.hpp"

namespace {

using namespace kivo::GlueService;
using facade_test::FacadeTest;
using Lines = std::vector<std::string>;
using Args = std::vector<std::optional<std::string>>;

// Kept without braces so that a case can add members. The key order must match the order the
// record writes, because the encoded loadout is later compared with this text.
const std::string kRequired =
    R"("id":"l1","agent_id":"a1","name":"Default","is_active":true,"created_at":"t0","updated_at":"t1")";

// The extra members come without a leading comma; it is added here when there are any.
std::string loadout(const std::string& extra = "") { return "{" + kRequired + (extra.empty() ? "" : "," + extra) + "}"; }

// Turns a loadout into one comparable line, or "error" when it does not read. A setting is
// mentioned only when it is set, which lets a case tell unset from zero or false. std::to_string
// prints a double with six decimals, so 0.7 shows as t=0.700000.
std::string show(const std::string& json) {
  auto r = decodeRecord<AgentLoadout>(json);
  if (!r) return "error";
  std::string out = r->name + (r->is_active ? " active" : " inactive");
  if (r->temperature) out += " t=" + std::to_string(*r->temperature);
  if (r->max_tokens) out += " max=" + std::to_string(*r->max_tokens);
  if (r->stop_sequences) out += " stop=" + *r->stop_sequences;
  if (r->reasoning) out += *r->reasoning ? " reasoning" : " no-reasoning";
  return out;
}

TEST(LoadoutRecords, DecodeAsTheirKeysSay) {
  struct Case {
    std::string json;
    std::string want;
  };
  // A whole number is accepted where a double is expected, so temperature 1 reads as 1.0. Other
  // kinds are not converted: 1 is no boolean, "512" no integer, and 512.5 is not cut to 512. The
  // stop sequences are one string that itself holds JSON text and is kept as it stands, with \n
  // still a backslash and a letter. An unknown key such as model_id is ignored.
  const Case cases[] = {
      {loadout(), "Default active"},
      {loadout(R"("temperature":null)"), "Default active"},
      {loadout(R"("temperature":0.7)"), "Default active t=0.700000"},
      {loadout(R"("temperature":1)"), "Default active t=1.000000"},
      {R"({"id":"l1","agent_id":"a1","name":"D","is_active":1,"created_at":"t0","updated_at":"t1"})", "error"},
      {loadout(R"("max_tokens":"512")"), "error"},
      {loadout(R"("max_tokens":512)"), "Default active max=512"},
      {loadout(R"("max_tokens":512.5)"), "error"},
      {loadout(R"("stop_sequences":"[\"END\", \"\\n\\n\"]")"), R"(Default active stop=["END", "\n\n"])"},
      {loadout(R"("reasoning":false)"), "Default active no-reasoning"},
      {loadout(R"("reasoning":0)"), "error"},
      {loadout(R"("model_id":"m1")"), "Default active"},
      {R"({"id":"l1","agent_id":"a1","name":"D","is_active":true,"created_at":"t0"})", "error"},
      {R"({"id":"l1","agent_id":null,"name":"D","is_active":true,"created_at":"t0","updated_at":"t1"})", "error"},
  };
  for (const Case& c : cases) EXPECT_EQ(show(c.json), c.want) << c.json;

  const auto all = decodeRecord<AgentLoadout>(loadout());
  ASSERT_TRUE(all.has_value());
  // Each of these must read as unset when its key is missing. The test on the object itself covers
  // the settings that show() does not print.
  EXPECT_FALSE(all->top_p || all->top_k || all->min_p || all->frequency_penalty || all->presence_penalty ||
               all->repetition_penalty || all->repetition_context_size || all->seed || all->reasoning_effort ||
               all->system_prompt);
  // Unset settings are left out: only the six required keys are written.
  EXPECT_EQ(all->encode(), loadout());

  // The eager flag has no default: leaving it out is an error, and so is the text "true".
  EXPECT_FALSE(decodeRecord<LoadoutSkill>(R"({"skill_id":"s"})").has_value());
  EXPECT_FALSE(decodeRecord<LoadoutSkill>(R"({"skill_id":"s","eager":"true"})").has_value());
  EXPECT_EQ(decodeRecord<LoadoutSkill>(R"({"skill_id":"s","eager":true})")->encode(), R"({"skill_id":"s","eager":true})");
}

TEST(LoadoutRecords, FieldValuesEncodeAsOneJsonValue) {
  struct Case {
    LoadoutValue value;
    std::optional<std::string> want;
  };
  // The empty alternative is written as null, while an empty string is written as a pair of
  // quotes, so clearing a field and blanking it remain different requests. The last text is the
  // first byte of a two-byte UTF-8 character without its second, and so cannot be written.
  const Case cases[] = {
      {std::monostate{}, "null"},
      {0.5, "0.5"},
      {int64_t{512}, "512"},
      {true, "true"},
      {std::string(), R"("")"},
      {std::string("be \"brief\""), R"("be \"brief\"")"},
      {std::nan(""), std::nullopt},
      {std::numeric_limits<double>::infinity(), std::nullopt},
      {std::string("\xc3"), std::nullopt},
  };
  // On failure the index tells which alternative of the variant was being encoded.
  for (const Case& c : cases) EXPECT_EQ(encodeLoadoutValue(c.value), c.want) << c.value.index();
}

class Loadouts : public FacadeTest {};

TEST_F(Loadouts, CallsSendTheirArgumentsInOrderAndFlagCallsStaySilent) {
  struct Case {
    std::string function;
    std::function<bool()> run;
    Args args;
  };
  // Each call is reduced to a bool, with an error counted as false, so one loop can run them all.
  // The arguments are listed as the fake records them, booleans as text. For the field updates the
  // last argument is a JSON value: no temperature sends null, 0.25 sends 0.25, and an empty prompt
  // sends two quotes.
  const Case cases[] = {
      {"glue_rename_loadout", [] { return renameLoadout("l1", "Zeta").value_or(false); }, {"l1", "Zeta"}},
      {"glue_delete_loadout", [] { return deleteLoadout("l1").value_or(false); }, {"l1"}},
      {"glue_set_active_loadout", [] { return setActiveLoadout("l1").value_or(false); }, {"l1"}},
      {"glue_equip_skill", [] { return equipSkill("l1", "s1").value_or(false); }, {"l1", "s1"}},
      {"glue_unequip_skill", [] { return unequipSkill("l1", "s1").value_or(false); }, {"l1", "s1"}},
      {"glue_set_skill_eager", [] { return setSkillEager("l1", "s1", true).value_or(false); }, {"l1", "s1", "true"}},
      {"glue_update_loadout_field", [] { return updateTemperature("l1", std::nullopt).value_or(false); },
       {"l1", "temperature", "null"}},
      {"glue_update_loadout_field", [] { return updateTemperature("l1", 0.25).value_or(false); },
       {"l1", "temperature", "0.25"}},
      {"glue_update_loadout_field", [] { return updateSystemPrompt("l1", std::string()).value_or(false); },
       {"l1", "system_prompt", R"("")"}},
      {"glue_update_loadout_field", [] { return updateSystemPrompt("l1", std::nullopt).value_or(false); },
       {"l1", "system_prompt", "null"}},
      {"glue_update_loadout_field", [] { return updateLoadoutField("l1", "reasoning", true).value_or(false); },
       {"l1", "reasoning", "true"}},
  };
  for (const Case& c : cases) {
    // Several cases share glue_update_loadout_field, so the record of calls must be cleared for
    // each one; otherwise the count of two below would include earlier cases.
    glue_fake::reset();
    EXPECT_TRUE(c.run()) << c.function;
    glue_fake::Answer refused;
    // The flag is false and an error text is present as well. The call must come back false and,
    // as the check after the loop shows, still print nothing.
    refused.flag = false;
    refused.error = "Delete error: refused";
    glue_fake::script(c.function, refused);
    EXPECT_FALSE(c.run()) << c.function;
    const auto sent = glue_fake::calls_of(c.function);
    // Both the accepted and the refused run reach the core, and the first one's arguments are
    // compared.
    ASSERT_EQ(sent.size(), 2u) << c.function;
    EXPECT_EQ(sent[0].args, c.args) << c.function;
  }
  EXPECT_EQ(take_lines(), Lines{});
}

// NaN and infinity have no JSON form. The update fails while the value is encoded, with a line
// naming the field, and the loadout in the core is left untouched because no call is made.
TEST_F(Loadouts, AValueJsonCannotHoldNeverReachesTheCore) {
  EXPECT_FALSE(updateTemperature("l1", std::nan("")).has_value());
  EXPECT_FALSE(updateLoadoutField("l1", "top_p", -std::numeric_limits<double>::infinity()).has_value());
  EXPECT_TRUE(glue_fake::calls_of("glue_update_loadout_field").empty());
  EXPECT_EQ(take_lines(), (Lines{"[GlueService] Failed to encode value for field temperature",
                                 "[GlueService] Failed to encode value for field top_p"}));
}

TEST_F(Loadouts, JsonCallsPrintTheirFunctionAndSubject) {
  struct Case {
    std::string function;
    std::string subject;
    std::function<bool()> run;  // true when the call gave a value
    std::string good;
  };
  // The subject is the wording used in the decode line, and it differs between calls that read the
  // same record: "loadout", "created loadout", "active loadout". The good text must have the shape
  // the call expects, an array or a single object.
  const Case cases[] = {
      {"glue_get_loadouts", "loadouts", [] { return getLoadouts("a1").has_value(); }, "[" + loadout() + "]"},
      {"glue_create_loadout", "created loadout", [] { return createLoadout("a1", "Beta").has_value(); }, loadout()},
      {"glue_duplicate_loadout", "duplicated loadout", [] { return duplicateLoadout("l1", "Copy").has_value(); }, loadout()},
      {"glue_get_active_loadout", "active loadout", [] { return getActiveLoadout("a1").has_value(); }, loadout()},
      {"glue_get_loadout", "loadout", [] { return getLoadout("l1").has_value(); }, loadout()},
      {"glue_get_loadout_skills", "loadout skills", [] { return getLoadoutSkills("l1").has_value(); },
       R"([{"skill_id":"s","eager":false}])"},
      {"glue_get_loadout_mcps", "loadout MCPs", [] { return getLoadoutMCPs("l1").has_value(); }, "[]"},
      {"glue_get_agent_refused_parameters", "refused parameters", [] { return getRefusedParameters("a1").has_value(); }, "[]"},
  };
  // Every call runs three times: with a good answer, with a core error, and with JSON of the wrong
  // shape. The good run prints nothing, so exactly two lines are expected, in that order.
  for (const Case& c : cases) {
    glue_fake::script(c.function, glue_fake::Answer{c.good, 0, true, std::nullopt});
    EXPECT_TRUE(c.run()) << c.function;
    glue_fake::script(c.function, glue_fake::Answer{std::nullopt, 0, true, "Create error: no agent"});
    EXPECT_FALSE(c.run()) << c.function;
    // This text is valid JSON that suits none of the calls: those wanting a list get an object,
    // and those wanting a loadout get a numeric id and no other keys.
    glue_fake::script(c.function, glue_fake::Answer{"{\"id\":1}", 0, true, std::nullopt});
    EXPECT_FALSE(c.run()) << c.function;
    const Lines lines = take_lines();
    ASSERT_EQ(lines.size(), 2u) << c.function;
    EXPECT_EQ(lines[0], "[GlueService] " + c.function + " failed: Create error: no agent");
    EXPECT_TRUE(lines[1].starts_with("[GlueService] Failed to decode " + c.subject + ": ")) << lines[1];
  }
  // The two lookups: nothing found is no failure and no line.
  auto none = getActiveLoadout("nobody");
  // The result has two levels. The outer one says whether the call worked, the inner one whether
  // anything was found, so a caller has to check both before using the loadout.
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());
  EXPECT_EQ(take_lines(), Lines{});
  // The first of the three runs is inspected; it shows that the id goes before the name.
  EXPECT_EQ(glue_fake::calls_of("glue_duplicate_loadout")[0].args, (Args{"l1", "Copy"}));
  EXPECT_EQ(glue_fake::calls_of("glue_create_loadout")[0].args, (Args{"a1", "Beta"}));
}

TEST_F(Loadouts, RefusedParametersAreTheCoresNamesOrNoneForAnUnknownAgent) {
  glue_fake::script("glue_get_agent_refused_parameters", glue_fake::Answer{R"(["temperature","top_p"])", 0, true, std::nullopt});
  auto refused = getRefusedParameters("a1");
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(*refused, (std::optional<std::vector<std::string>>{{"temperature", "top_p"}}));
  EXPECT_EQ(glue_fake::calls_of("glue_get_agent_refused_parameters")[0].args, (Args{"a1"}));
  // No text and no error means an unknown agent, which is a successful answer holding nothing. It
  // differs from "[]", a known agent that refuses no parameters, and from no text with an error,
  // which is a failure and prints a line.
  glue_fake::script("glue_get_agent_refused_parameters", glue_fake::Answer{std::nullopt, 0, true, std::nullopt});
  auto none = getRefusedParameters("nobody");
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());
  EXPECT_EQ(take_lines(), Lines{});
}

}  // namespace
