// Roster records and the agent and listing calls against scripted answers: how each record reads
// and writes, what each call sends, prints and gives back.
#include <cmath>
#include <functional>
#include <limits>
#include <unordered_set>

#include "Services/Glue/Core/Roster.h"
#include "facade_support.hpp"

namespace {

using namespace kivo::GlueService;
using facade_test::FacadeTest;
using Lines = std::vector<std::string>;

// An absent text stands for a null return from the core. The flag is true unless given, so list
// and record calls can leave it out, while the flag calls pass false to be refused.
glue_fake::Answer rosterAnswer(std::optional<std::string> text, std::optional<std::string> error = {}, bool flag = true) {
  glue_fake::Answer a;
  a.text = std::move(text);
  a.error = std::move(error);
  a.flag = flag;
  return a;
}

// A complete agent with its accent colour set and its slot and other optionals null. The cases
// below change one member of it, so each result can be traced to that member.
const std::string kAgent =
    R"({"id":"a1","name":"Ada","avatar_ref":"kivo://content/default-agent.png","accent_color":"#ff0000",)"
    R"("evolution_tier":1,"level":3,"xp":12.5,"avatar_tintable":true,"source":"cdn","party_slot":null,)"
    R"("provider_id":"ambrel","backend_model":null,"backend_endpoint":null,"model_id":null,"harness_id":null,)"
    R"("created_at":"2026-01-01 10:00:00","updated_at":"2026-01-02 10:00:00"})";

// kAgent with one member replaced (value as JSON text) or, for an empty value, removed.
std::string agentWith(const std::string& key, const std::string& value) {
  // The ordered JSON type keeps the keys in their written order, so the new text differs from the
  // base agent in the changed member alone.
  auto j = nlohmann::ordered_json::parse(kAgent);
  // The value is parsed as JSON, so text needs its own quotes: "codex" with quotes works, and the
  // bare word would throw. An empty string is never valid JSON, which leaves it free to mean
  // removal.
  if (value.empty())
    j.erase(key);
  else
    j[key] = nlohmann::ordered_json::parse(value);
  return j.dump();
}

// The record type has to be named at the call, because it cannot be deduced from a lambda passed
// as a std::function. The show function runs after a successful decode only, so it may read
// members without checking.
template <class T>
std::string decoded(const std::string& json, std::function<std::string(const T&)> show) {
  auto r = decodeRecord<T>(json);
  return r ? show(*r) : "error";
}

// The two overloads print text and numbers alike and use "nil" for an absent value, which keeps it
// apart from an empty string and from 0.
std::string opt(const std::optional<std::string>& v) { return v ? *v : "nil"; }
std::string opt(const std::optional<int64_t>& v) { return v ? std::to_string(*v) : "nil"; }

TEST(RosterRecords, DecodeAsTheirKeysSay) {
  const auto slot = [](const Agent& a) { return opt(a.party_slot); };
  // The five optionals are joined in a fixed order, so a value that lands in the wrong member
  // shows up in the wrong place.
  const auto optionals = [](const Agent& a) {
    return opt(a.accent_color) + "," + opt(a.backend_model) + "," + opt(a.backend_endpoint) + "," + opt(a.model_id) + "," +
           opt(a.harness_id);
  };
  struct Case {
    std::string name;
    std::function<std::string()> run;
    std::string want;
  };
  // Null and missing are tried separately because a reader could treat them differently. For the
  // slot both mean none, while 0 is a real slot. The provider id is required, so for it both are
  // errors. Numbers are strict too: an integer is accepted for xp, but "3" as text and 3.5 are
  // refused for the level.
  const Case cases[] = {
      {"slot null", [&] { return decoded<Agent>(kAgent, slot); }, "nil"},
      {"slot missing", [&] { return decoded<Agent>(agentWith("party_slot", ""), slot); }, "nil"},
      {"slot 2", [&] { return decoded<Agent>(agentWith("party_slot", "2"), slot); }, "2"},
      {"slot 0", [&] { return decoded<Agent>(agentWith("party_slot", "0"), slot); }, "0"},
      {"optionals missing",
       [&] {
         // The base agent already has most of these as null, so this removes the five keys
         // themselves to show that a missing key reads the same way.
         auto j = nlohmann::json::parse(kAgent);
         for (auto k : {"accent_color", "backend_model", "backend_endpoint", "model_id", "harness_id"}) j.erase(k);
         return decoded<Agent>(j.dump(), optionals);
       },
       "nil,nil,nil,nil,nil"},
      {"optionals set",
       [&] { return decoded<Agent>(agentWith("harness_id", R"("codex")"), optionals); }, "#ff0000,nil,nil,nil,codex"},
      {"provider null", [&] { return decoded<Agent>(agentWith("provider_id", "null"), slot); }, "error"},
      {"provider missing", [&] { return decoded<Agent>(agentWith("provider_id", ""), slot); }, "error"},
      {"xp integer",
       [&] { return decoded<Agent>(agentWith("xp", "0"), [](const Agent& a) { return std::to_string(a.xp); }); }, "0.000000"},
      {"level text", [&] { return decoded<Agent>(agentWith("level", R"("3")"), slot); }, "error"},
      {"level fraction", [&] { return decoded<Agent>(agentWith("level", "3.5"), slot); }, "error"},
      {"tintable as number", [&] { return decoded<Agent>(agentWith("avatar_tintable", "1"), slot); }, "error"},
      {"agent as array", [&] { return decoded<Agent>("[]", slot); }, "error"},
      {"unknown key ignored", [&] { return decoded<Agent>(agentWith("mood", R"("calm")"), slot); }, "nil"},
      {"model context null",
       [] {
         // Two forms of absence in one record: the context window is null and the version has no
         // key. Both give "nil".
         return decoded<Model>(
             R"({"id":"m","provider":"p","family":"f","display_name":"M","context_window":null,"is_open_weights":false,"created_at":"t"})",
             [](const Model& m) { return opt(m.context_window) + "," + opt(m.version); });
       },
       "nil,nil"},
      {"model context 8192",
       [] {
         return decoded<Model>(
             R"({"id":"m","provider":"p","family":"f","display_name":"M","context_window":8192,"is_open_weights":true,"created_at":"t"})",
             [](const Model& m) { return opt(m.context_window) + "," + (m.is_open_weights ? "open" : "closed"); });
       },
       "8192,open"},
      {"model without open weights",
       [] {
         // The open-weights flag has no default, so a model that does not state it is refused and
         // not taken as closed.
         return decoded<Model>(R"({"id":"m","provider":"p","family":"f","display_name":"M","created_at":"t"})",
                               [](const Model&) { return std::string("ok"); });
       },
       "error"},
      {"skill id and name",
       [] {
         return decoded<Skill>(R"({"id":"s","name":"Search"})",
                               [](const Skill& s) { return s.name + "," + opt(s.description) + "," + opt(s.path); });
       },
       "Search,nil,nil"},
      {"mcp config kept as text",
       [] {
         // The configuration is a string whose content happens to be JSON. The uneven spaces in {
         // "cmd" : [1, 2] } survive, which shows that it is not parsed and written again.
         return decoded<McpServer>(
             R"({"id":"x","name":"X","server_type":"stdio","config_json":"{ \"cmd\" : [1, 2] }","created_at":"t"})",
             [](const McpServer& s) { return opt(s.config_json); });
       },
       R"({ "cmd" : [1, 2] })"},
      {"provider api_format",
       [] {
         return decoded<ProviderInfo>(R"({"provider":"openai","api_format":"responses"})",
                                      [](const ProviderInfo& p) { return p.provider + "/" + p.apiFormat; });
       },
       "openai/responses"},
      {"provider apiFormat",
       [] {
         // The member is called apiFormat, but its JSON key is api_format. The spelling of the
         // member is not accepted as a second key, so this fails.
         return decoded<ProviderInfo>(R"({"provider":"openai","apiFormat":"responses"})",
                                      [](const ProviderInfo& p) { return p.provider + "/" + p.apiFormat; });
       },
       "error"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.run(), c.want) << c.name;
}

TEST(RosterRecords, EncodingsLeaveAbsentOptionalsOut) {
  // The two create configurations cover both ends: this one leaves out the accent colour and the
  // model, and the next one sets every member. They are filled by position, so the order here must
  // follow the struct.
  CreateAgentConfig bare{"Ada", "kivo://content/a.png", std::nullopt, 1, 0.5, true, "ambrel", std::nullopt};
  CreateAgentConfig full{"Ada", "ref", "#00ff00", 2, 3, false, "openai", "gpt-x"};
  UpdateAgentConfig update{"a1", "Ada", "ref", std::nullopt, 2, 3.25, false, "ambrel", "m"};
  // The result is dereferenced unchecked, which relies on the base agent decoding. Its accent
  // colour is then cleared so that the encoding has a formerly set optional to leave out.
  Agent agent = *decodeRecord<Agent>(kAgent);
  agent.accent_color.reset();
  struct Case {
    std::string name;
    std::optional<std::string> json;
    std::optional<std::string> want;
  };
  // The texts are compared whole, so key order and number form count: an xp of 3 is written as 3.0
  // because it is a floating-point member. NaN has no JSON form and \xff is not valid UTF-8, and
  // either one makes the encoding give nothing at all instead of a changed value.
  const Case cases[] = {
      {"create bare", bare.encode(),
       R"({"name":"Ada","avatar_ref":"kivo://content/a.png","level":1,"xp":0.5,"avatar_tintable":true,"provider_id":"ambrel"})"},
      {"create full", full.encode(),
       R"({"name":"Ada","avatar_ref":"ref","accent_color":"#00ff00","level":2,"xp":3.0,"avatar_tintable":false,"provider_id":"openai","backend_model":"gpt-x"})"},
      {"update", update.encode(),
       R"({"id":"a1","name":"Ada","avatar_ref":"ref","level":2,"xp":3.25,"avatar_tintable":false,"provider_id":"ambrel","backend_model":"m"})"},
      {"create NaN xp", CreateAgentConfig{"A", "r", {}, 1, std::nan(""), true, "p", {}}.encode(), std::nullopt},
      {"update broken text", UpdateAgentConfig{"a1", "\xff", "r", {}, 1, 0, true, "p", {}}.encode(), std::nullopt},
      {"provider", ProviderInfo{"openai", "responses"}.encode(), R"({"provider":"openai","api_format":"responses"})"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.json, c.want) << c.name;

  const auto encoded = nlohmann::json::parse(*agent.encode());
  // The check is for the key itself. A null written under accent_color would still count as
  // contained and fail here.
  EXPECT_FALSE(encoded.contains("accent_color"));
  EXPECT_FALSE(encoded.contains("party_slot"));
  EXPECT_EQ(encoded["source"], "cdn");
  // What an agent writes reads back as the same agent.
  const auto back = decodeRecord<Agent>(*agent.encode());
  ASSERT_TRUE(back.has_value());
  // Comparing the two encodings covers all encoded members at once, including the optionals that
  // were left out.
  EXPECT_EQ(back->encode(), agent.encode());
}

TEST(RosterRecords, ProviderInfoIsEqualAndHashesByBothFields) {
  // The third value shares its provider with the first two and differs in the format alone, so
  // equality by provider name would be caught.
  const ProviderInfo a{"openai", "responses"}, b{"openai", "responses"}, c{"openai", "chat_completions"};
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
  // Equal values must have equal hashes, or an unordered set could keep both of them.
  EXPECT_EQ(std::hash<ProviderInfo>{}(a), std::hash<ProviderInfo>{}(b));
  std::unordered_set<ProviderInfo> set{a, b, c};
  // The first two collapse into one entry and the third stays, so three values leave two.
  EXPECT_EQ(set.size(), 2u);
}

class Roster : public FacadeTest {};

// Each list or record call: its C function, the subject of its decode line, and a run that shows
// how many values it gave (-1 for its failure value).
struct ListCall {
  std::string function;
  std::string subject;
  std::function<int()> run;
  // One JSON object that this call can decode. The test repeats it to build its lists and puts a
  // bad element after it for the decode failure.
  std::string goodElement;
};

// The failure value is -1, because 0 already means an empty list. The element type is deduced from
// the result, so one helper serves agents, models, skills and the rest.
template <class T>
int count(const Result<std::vector<T>>& r) {
  return r ? static_cast<int>(r->size()) : -1;
}

// A model with its required keys and none of the optional ones, which is enough for the list and
// lookup tests.
const std::string kModel =
    R"({"id":"m","provider":"p","family":"f","display_name":"M","is_open_weights":false,"created_at":"t"})";

TEST_F(Roster, ListCallsGiveTheirFailureValueWithTheirOwnLines) {
  // The three model calls share the subject "models", so their decode lines read the same; a line
  // for an error from the core names the C function instead. A new list call can be covered by
  // adding one row here.
  const ListCall calls[] = {
      {"glue_get_all_agents", "agents", [] { return count(getAllAgents()); }, kAgent},
      {"glue_get_party_agents", "party agents", [] { return count(getPartyAgents()); }, kAgent},
      {"glue_get_all_models", "models", [] { return count(getAllModels()); }, kModel},
      {"glue_get_models_by_provider", "models", [] { return count(getModelsByProvider("p")); }, kModel},
      {"glue_get_models_by_family", "models", [] { return count(getModelsByFamily("f")); }, kModel},
      {"glue_get_all_skills", "skills", [] { return count(getAllSkills()); }, R"({"id":"s","name":"S"})"},
      {"glue_get_all_mcp_servers", "MCP servers", [] { return count(getAllMCPServers()); },
       R"({"id":"x","name":"X","server_type":"stdio","config_json":null,"created_at":"t"})"},
      {"glue_get_api_key_providers", "API key providers", [] { return count(getAPIKeyProviders()); },
       R"({"provider":"openai","api_format":"chat_completions"})"},
  };
  for (const ListCall& c : calls) {
    // The same element appears twice and both are counted, so the call does not drop rows with an
    // equal id.
    glue_fake::script(c.function, rosterAnswer("[" + c.goodElement + "," + c.goodElement + "]"));
    EXPECT_EQ(c.run(), 2) << c.function;
    glue_fake::script(c.function, rosterAnswer("[]"));
    EXPECT_EQ(c.run(), 0) << c.function;
    EXPECT_EQ(take_lines(), Lines{}) << c.function;

    // No text together with an error is a failure: the call gives -1 and prints exactly one line.
    // A null answer is therefore not read as an empty list.
    glue_fake::script(c.function, rosterAnswer({}, "Halvory not initialized"));
    EXPECT_EQ(c.run(), -1) << c.function;
    EXPECT_EQ(take_lines(), Lines{"[GlueService] " + c.function + " failed: Halvory not initialized"});

    // One element that does not read fails the whole list.
    glue_fake::script(c.function, rosterAnswer("[" + c.goodElement + ",{\"id\":7}]"));
    // The good element before the bad one does not survive, so the caller never receives a
    // shortened list that looks complete.
    EXPECT_EQ(c.run(), -1) << c.function;
    const Lines lines = take_lines();
    ASSERT_EQ(lines.size(), 1u) << c.function;
    EXPECT_TRUE(lines[0].starts_with("[GlueService] Failed to decode " + c.subject + ": ")) << lines[0];
  }
  // The provider and the family cross unchanged as the single argument. Index 0 is the first of
  // the four runs above, which sent the same value each time.
  EXPECT_EQ(glue_fake::calls_of("glue_get_models_by_provider")[0].args, (std::vector<std::optional<std::string>>{"p"}));
  EXPECT_EQ(glue_fake::calls_of("glue_get_models_by_family")[0].args, (std::vector<std::optional<std::string>>{"f"}));
}

// A lookup has three outcomes, and the run functions name them: "none" for no such row, the name
// of the record found, and "failed: " with the error text. The outer result carries failure and
// the optional inside carries absence.
TEST_F(Roster, LookupsAreSilentWhenNothingHasTheIdAndNeverShowAnOlderError) {
  struct Case {
    std::string function;
    std::function<std::string()> run;
    std::string found;
  };
  const Case cases[] = {
      {"glue_get_agent",
       [] {
         auto r = getAgent("a1");
         return r ? (*r ? (*r)->name : std::string("none")) : "failed: " + r.error().text();
       },
       kAgent},
      {"glue_get_model",
       [] {
         auto r = getModel("m");
         return r ? (*r ? (*r)->display_name : std::string("none")) : "failed: " + r.error().text();
       },
       kModel},
  };
  for (const Case& c : cases) {
    // A null answer alone is ambiguous: it can mean that no row has the id or that the call
    // failed. An old error is left in place first, and the lookup must still say "none", so the
    // error has to belong to this very call to count.
    glue_fake::set_last_error("an older failure");
    EXPECT_EQ(c.run(), "none") << c.function;
    EXPECT_EQ(take_lines(), Lines{});
    glue_fake::script(c.function, rosterAnswer(c.found));
    EXPECT_NE(c.run(), "none");
    // This is the same null text as in the first run, but now the call itself leaves an error,
    // which turns "none" into a failure with one printed line.
    glue_fake::script(c.function, rosterAnswer({}, "database is locked"));
    EXPECT_EQ(c.run(), "failed: database is locked");
    EXPECT_EQ(take_lines(), Lines{"[GlueService] " + c.function + " failed: database is locked"});
  }
  EXPECT_EQ(glue_fake::calls_of("glue_get_agent")[0].args[0], "a1");
}

TEST_F(Roster, CreateAndUpdateSendTheirEncodingAndPrintTheirLines) {
  const CreateAgentConfig create{"Ada", "ref", std::nullopt, 1, 0, true, "ambrel", std::nullopt};
  const UpdateAgentConfig update{"a1", "Ada", "ref", "#fff", 1, 0, true, "ambrel", std::nullopt};
  glue_fake::script("glue_create_agent", rosterAnswer(kAgent));
  auto created = createAgent(create);
  ASSERT_TRUE(created.has_value());
  EXPECT_EQ(created->id, "a1");
  // The argument is compared with the encoding of the same configuration. The form of that text is
  // fixed by the encoding test above, so it is not repeated here.
  EXPECT_EQ(glue_fake::calls_of("glue_create_agent")[0].args[0], create.encode());

  // The answer says "user" where the base agent says "cdn", and the configuration sent has no
  // source at all, so the returned agent must come from the core's answer and not from what was
  // sent.
  glue_fake::script("glue_update_agent", rosterAnswer(agentWith("source", R"("user")")));
  auto updated = updateAgent(update);
  ASSERT_TRUE(updated.has_value());
  EXPECT_EQ(updated->source, "user");
  EXPECT_EQ(glue_fake::calls_of("glue_update_agent")[0].args[0], update.encode());
  EXPECT_EQ(take_lines(), Lines{});

  // The two failures differ on purpose: the create is refused by the core with an error, while the
  // update gets an answer that is JSON but not an agent. The first line names the function, the
  // second what could not be decoded.
  glue_fake::script("glue_create_agent", rosterAnswer({}, "Invalid config JSON: x"));
  EXPECT_FALSE(createAgent(create).has_value());
  glue_fake::script("glue_update_agent", rosterAnswer("{}"));
  EXPECT_FALSE(updateAgent(update).has_value());
  Lines lines = take_lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "[GlueService] glue_create_agent failed: Invalid config JSON: x");
  EXPECT_TRUE(lines[1].starts_with("[GlueService] Failed to decode updated agent: ")) << lines[1];

  // A value JSON cannot hold: the core is not called.
  const size_t before = glue_fake::calls().size();
  // Infinity, like the NaN in the update below, has no JSON form, so the encoding gives nothing
  // and there is no text to send.
  auto bad = createAgent(CreateAgentConfig{"A", "r", {}, 1, std::numeric_limits<double>::infinity(), true, "p", {}});
  ASSERT_FALSE(bad.has_value());
  // The kind tells the caller that its own values were at fault, as distinct from an error that
  // came back from the core.
  EXPECT_EQ(bad.error().kind, FailureKind::Encode);
  EXPECT_FALSE(updateAgent(UpdateAgentConfig{"a1", "A", "r", {}, 1, std::nan(""), true, "p", {}}).has_value());
  // The count from before the two attempts is unchanged, so neither one reached the core.
  EXPECT_EQ(glue_fake::calls().size(), before);
  EXPECT_EQ(take_lines(), (Lines{"[GlueService] Failed to encode agent config",
                                 "[GlueService] Failed to encode agent update config"}));
}

// The slot is wider in the program than in the C function, so its range has to be checked before
// it is narrowed.
TEST_F(Roster, SlotsCrossAsSigned32BitAndDeleteIsSilent) {
  struct Case {
    std::optional<int64_t> slot;
    std::optional<std::string> sent;  // none: refused before the core
  };
  // No slot crosses as -1, so it cannot be told from an explicit -1 on the other side. The largest
  // and smallest 32-bit values pass, and one step beyond either is refused. The last case matters
  // most: 2 to the power 32 cut to 32 bits would be 0, which is a real slot.
  const Case cases[] = {
      {std::nullopt, "-1"},
      {0, "0"},
      {6, "6"},
      {-1, "-1"},
      {std::numeric_limits<int32_t>::max(), "2147483647"},
      {std::numeric_limits<int32_t>::min(), "-2147483648"},
      {int64_t{1} << 31, std::nullopt},
      {-(int64_t{1} << 31) - 1, std::nullopt},
      {int64_t{1} << 32, std::nullopt},
  };
  for (const Case& c : cases) {
    // Starting each case with no recorded calls lets the checks below ask for exactly one call, or
    // for none.
    glue_fake::reset();
    auto r = setPartySlot("a1", c.slot);
    const auto sent = glue_fake::calls_of("glue_set_party_slot");
    if (c.sent) {
      EXPECT_TRUE(r.value_or(false));
      ASSERT_EQ(sent.size(), 1u);
      EXPECT_EQ(sent[0].args, (std::vector<std::optional<std::string>>{"a1", *c.sent}));
    } else {
      // A refused slot gives no true value and leaves no call behind, so the range check runs
      // before the C function.
      EXPECT_FALSE(r.value_or(false));
      EXPECT_TRUE(sent.empty());
    }
  }
  // A false flag without an error text is passed on as false, and no line is printed for it.
  glue_fake::script("glue_set_party_slot", rosterAnswer({}, {}, false));
  EXPECT_FALSE(setPartySlot("a1", 1).value_or(false));
  glue_fake::script("glue_delete_agent", rosterAnswer({}, {}, false));
  EXPECT_FALSE(deleteAgent("a1").value_or(false));
  // The scripted refusal was used up by the deletion before, so this gets the fake's default
  // success. The fake knows nothing of agents, which is why an id that was never created works as
  // well.
  EXPECT_TRUE(deleteAgent("nobody").value_or(false));
  EXPECT_EQ(take_lines(), Lines{});
}

// The three arguments are all text, so a swapped pair would still compile; the exact comparison of
// the arguments is what fixes their order.
TEST_F(Roster, AvatarUpdateSendsIdReferenceAndSourceSilently) {
  glue_fake::reset();
  EXPECT_TRUE(updateAgentAvatar("a1", "kivo://content/ab.png", "cdn").value_or(false));
  const auto sent = glue_fake::calls_of("glue_update_agent_avatar");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].args, (std::vector<std::optional<std::string>>{"a1", "kivo://content/ab.png", "cdn"}));
  // The false flag comes back as false, and as with the slot and delete calls nothing is printed,
  // so a caller has to look at the result to notice a refusal.
  glue_fake::script("glue_update_agent_avatar", rosterAnswer({}, {}, false));
  EXPECT_FALSE(updateAgentAvatar("a1", "kivo://content/ab.png", "cdn").value_or(false));
  EXPECT_EQ(take_lines(), Lines{});
}

}  // namespace
