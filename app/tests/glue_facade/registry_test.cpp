// Registry synchronisation calls against scripted answers: which C function an event chooses,
// what crosses, the lines, and the records.
#include <functional>

#include "Services/Glue/Core/RegistrySync.h"
#include "facade_support.hpp"

namespace {

using namespace kivo::GlueService;
using facade_test::FacadeTest;
using Lines = std::vector<std::string>;
using Args = std::vector<std::optional<std::string>>;

// The counts run from 1 to 8 without a repeat, so a member read from the wrong key would show a
// different number. The null last_sync tests the optional time.
const std::string kResult =
    R"({"families_upserted":1,"models_upserted":2,"formats_synced":3,"format_roles_synced":4,"default_assignments_synced":5,)"
    R"("agents_upserted":6,"pending_updates_written":7,"avatars_provisioned":8,"last_sync":null,"last_checked_at":"2026-12-17T12:00:00Z"})";

class Registry : public FacadeTest {};

// The event decides which C function is called, and each case checks that exactly one call was
// made, to that function, with those arguments.
TEST_F(Registry, AnEventIsSentAsGivenUnlessItIsBlank) {
  struct Case {
    std::optional<std::string> event;
    std::string function;
    Args args;
  };
  // Null, empty and whitespace-only events go to the function without an event. Trimming serves
  // that test alone: " first_launch " crosses with its spaces still on.
  const Case cases[] = {
      {std::nullopt, "glue_sync_registry", {}},
      {"", "glue_sync_registry", {}},
      {"   ", "glue_sync_registry", {}},
      {" \t\n", "glue_sync_registry", {}},
      {" first_launch ", "glue_sync_registry_with_event", {" first_launch "}},
      {"first_launch", "glue_sync_registry_with_event", {"first_launch"}},
  };
  for (const Case& c : cases) {
    // The reset clears the recorded calls, so the check for a single call is not upset by earlier
    // cases.
    glue_fake::reset();
    glue_fake::script(c.function, glue_fake::Answer{kResult, 0, true, std::nullopt});
    auto r = syncRegistry(c.event);
    ASSERT_TRUE(r.has_value()) << c.function;
    EXPECT_EQ(r->agents_upserted, 6);
    EXPECT_FALSE(r->last_sync.has_value());
    EXPECT_EQ(r->last_checked_at, "2026-12-17T12:00:00Z");
    ASSERT_EQ(glue_fake::calls().size(), 1u);
    EXPECT_EQ(glue_fake::calls()[0].function, c.function);
    EXPECT_EQ(glue_fake::calls()[0].args, c.args);
  }
  // Either C function fails under the one name.
  glue_fake::script("glue_sync_registry_with_event", glue_fake::Answer{std::nullopt, 0, true, "Sync error: 401"});
  EXPECT_FALSE(syncRegistry("first_launch").has_value());
  // One count is removed from an otherwise good result. The counts are required, so the decode
  // fails, where a null last_sync was accepted above.
  auto missing = nlohmann::json::parse(kResult);
  missing.erase("agents_upserted");
  glue_fake::script("glue_sync_registry", glue_fake::Answer{missing.dump(), 0, true, std::nullopt});
  EXPECT_FALSE(syncRegistry(std::nullopt).has_value());
  const Lines lines = take_lines();
  ASSERT_EQ(lines.size(), 2u);
  // The line says glue_sync_registry although the function with the event was the one that failed,
  // so the line does not tell which of the two ran.
  EXPECT_EQ(lines[0], "[GlueService] glue_sync_registry failed: Sync error: 401");
  EXPECT_TRUE(lines[1].starts_with("[GlueService] Failed to decode registry sync result: ")) << lines[1];
}

TEST_F(Registry, PendingFieldsCrossAsAJsonArrayInOrder) {
  struct Case {
    std::vector<std::string> fields;
    std::optional<std::string> sent;
  };
  // An empty list still crosses, as "[]", and is not sent as null. The byte \xff is not valid
  // UTF-8 and cannot be written as JSON, so that case never reaches the core.
  const Case cases[] = {
      {{}, "[]"},
      {{"name"}, R"(["name"])"},
      {{"name", "accent_color"}, R"(["name","accent_color"])"},
      {{"\xff"}, std::nullopt},
  };
  for (const Case& c : cases) {
    glue_fake::reset();
    EXPECT_EQ(acceptAgentPendingFields("a1", c.fields).value_or(false), c.sent.has_value());
    const auto sent = glue_fake::calls_of("glue_accept_agent_pending_fields");
    ASSERT_EQ(sent.size(), c.sent ? 1u : 0u);
    if (c.sent) {
      EXPECT_EQ(sent[0].args, (Args{"a1", *c.sent}));
    }
  }
  // The one line comes from the invalid byte, the last case in the table; a successful call prints
  // nothing.
  EXPECT_EQ(take_lines(), Lines{"[GlueService] Failed to encode fields for pending update"});
}

TEST_F(Registry, StatusAndFlagCallsPrintTheirFailure) {
  struct Case {
    std::string function;
    std::function<bool()> run;
  };
  const Case cases[] = {
      {"glue_accept_agent_pending_fields", [] { return acceptAgentPendingFields("a1", {"name"}).value_or(false); }},
      {"glue_dismiss_agent_pending_update", [] { return dismissAgentPendingUpdate("a1").value_or(false); }},
      {"glue_set_sync_anon_key", [] { return setSyncAnonKey("secret-key").value_or(false); }},
      {"glue_reset_agents_to_registry", [] { return resetAgentsToRegistry().value_or(false); }},
  };
  for (const Case& c : cases) {
    // With nothing scripted the fake answers with success, so each call is first seen to work
    // before it is refused.
    EXPECT_TRUE(c.run()) << c.function;
    // The answer carries both an error status and a false flag, so one script serves functions
    // that report by status and functions that report by flag.
    glue_fake::script(c.function, glue_fake::Answer{std::nullopt, HV_INVALID_ARGUMENT, false, "refused"});
    EXPECT_FALSE(c.run()) << c.function;
    // The whole line is compared, so it is also shown to hold just the function name and the
    // error, with none of the arguments, the sync key among them.
    EXPECT_EQ(take_lines(), Lines{"[GlueService] " + c.function + " failed: refused"});
  }
  EXPECT_EQ(glue_fake::calls_of("glue_set_sync_anon_key")[0].args, Args{"secret-key"});
}

TEST_F(Registry, LastCheckedTimeIsReadFromTheConfiguration) {
  struct Case {
    std::optional<std::string> config;
    std::string want;  // the time, "nil", or "failed"
    size_t lines;
  };
  // The time sits inside the sync object of the configuration. A missing key at either level, or a
  // null sync, means "never checked" and is no failure. A time of the wrong type or a
  // configuration that is not an object fails and prints one line.
  const Case cases[] = {
      {R"({"device_id":"d","sync":{"enabled":true,"anon_key":"k","last_sync":"s","last_checked_at":"2026-12-17T12:00:00Z"}})",
       "2026-12-17T12:00:00Z", 0},
      {R"({"sync":{"last_sync":"s"}})", "nil", 0},
      {R"({"sync":null})", "nil", 0},
      {R"({"device_id":"d"})", "nil", 0},
      {R"({"sync":{"last_checked_at":5}})", "failed", 1},
      {R"([1])", "failed", 1},
      {std::nullopt, "failed", 1},
  };
  for (const Case& c : cases) {
    // The error text is set in every answer, including the good ones. Those cases expect no line,
    // so an error text does not count when the configuration itself was returned.
    glue_fake::script("glue_get_config", glue_fake::Answer{c.config, 0, true, "Failed to get config: gone"});
    auto r = getRegistryLastCheckedAtIsoString();
    // There are two layers here: the outer result says whether the read worked, and the optional
    // inside says whether a time was present.
    EXPECT_EQ(r ? r->value_or("nil") : "failed", c.want) << c.config.value_or("NULL");
    EXPECT_EQ(take_lines().size(), c.lines) << c.config.value_or("NULL");
  }
}

TEST_F(Registry, PendingUpdatesKeepTheOfferAsText) {
  // The offer is a JSON string that itself contains JSON. Decoding takes off one level of escaping
  // and leaves {"name":"New"} as text, without reading it further.
  glue_fake::script("glue_get_pending_agent_updates",
                    glue_fake::Answer{R"([{"agent_id":"a1","pending_update":"{\"name\":\"New\"}"}])", 0, true, std::nullopt});
  auto r = getPendingAgentUpdates();
  ASSERT_TRUE(r.has_value());
  ASSERT_EQ(r->size(), 1u);
  EXPECT_EQ((*r)[0].pending_update, R"({"name":"New"})");
  glue_fake::script("glue_get_pending_agent_updates", glue_fake::Answer{"[]", 0, true, std::nullopt});
  // The fallback holds one element, so a failed call would give a list that is not empty and fail
  // this check; just a real empty list passes.
  EXPECT_TRUE(getPendingAgentUpdates().value_or(std::vector<PendingAgentUpdate>{PendingAgentUpdate{}}).empty());
  EXPECT_EQ(take_lines(), Lines{});
}

}  // namespace
