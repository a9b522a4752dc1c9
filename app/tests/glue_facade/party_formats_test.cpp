// Party formats, roles and default assignments against scripted answers.
#include <functional>
#include <limits>

#include "Services/Glue/Core/PartyFormats.h"
#include "facade_support.hpp"

namespace {

using namespace kivo::GlueService;
using facade_test::FacadeTest;
using Lines = std::vector<std::string>;
using Args = std::vector<std::optional<std::string>>;

// Each case turns a decoded record into one short string and gives "error" when decoding fails, so
// good and bad JSON can share one table and one comparison.
TEST(PartyFormatRecords, DecodeAsTheirKeysSay) {
  struct Case {
    std::string name;
    std::function<std::string()> run;
    std::string want;
  };
  // An absent maximum prints as "nil", which keeps "no limit given" apart from a maximum of 0. The
  // minimum and the position are plain numbers here, so JSON without a minimum has to fail instead
  // of reading as 0.
  auto role = [](const std::string& json) {
    auto r = decodeRecord<FormatRole>(json);
    if (!r) return std::string("error");
    return r->formatId + "/" + r->role + " min=" + std::to_string(r->minCount) +
           " max=" + (r->maxCount ? std::to_string(*r->maxCount) : "nil") + " at=" + std::to_string(r->position);
  };
  // Position is optional for an assignment, unlike for a role, so both a null and a left-out
  // position can decode.
  auto assignment = [](const std::string& json) {
    auto r = decodeRecord<DefaultAssignment>(json);
    if (!r) return std::string("error");
    return r->agentId + " " + r->source + " at=" + (r->position ? std::to_string(*r->position) : "nil");
  };
  const Case cases[] = {
      {"role without max", [&] { return role(R"({"id":"r","format_id":"f","role":"lead","min_count":1,"position":0})"); },
       "f/lead min=1 max=nil at=0"},
      {"role with max",
       [&] { return role(R"({"id":"r","format_id":"f","role":"lead","min_count":0,"max_count":2,"position":3,"icon":"star"})"); },
       "f/lead min=0 max=2 at=3"},
      {"role without min", [&] { return role(R"({"id":"r","format_id":"f","role":"lead","position":0})"); }, "error"},
      {"role with text min", [&] { return role(R"({"id":"r","format_id":"f","role":"lead","min_count":"1","position":0})"); },
       "error"},
      {"assignment with format id",
       [&] {
         // The null position reads as absent and the row still decodes. The next case leaves out
         // the source, and that alone makes it an error.
         return assignment(
             R"({"id":"d","scope":"party","role":"lead","agent_id":"a1","position":null,"source":"cdn","updated_at":"t","format_id":"f"})");
       },
       "a1 cdn at=nil"},
      {"assignment without source",
       [&] { return assignment(R"({"id":"d","scope":"party","role":"lead","agent_id":"a1","updated_at":"t"})"); }, "error"},
      {"format without description",
       [] {
         auto f = decodeRecord<Format>(R"({"id":"council","name":"Council"})");
         return f ? f->name + (f->description ? " described" : " plain") : "error";
       },
       "Council plain"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.run(), c.want) << c.name;
  // An absent optional is left out of the text altogether, not written as null. The comparison is
  // on exact text, so it also fixes the order of the keys.
  EXPECT_EQ((Format{"f", "F", std::nullopt}.encode()), R"({"id":"f","name":"F"})");
  // The members are given by position, so a new or moved member in FormatRole shifts the values
  // here. The three absent ones leave no key behind, which is why position follows min_count
  // directly.
  EXPECT_EQ((FormatRole{"r", "f", "lead", 1, std::nullopt, std::nullopt, 2, std::nullopt, "Lead"}.encode()),
            R"({"id":"r","format_id":"f","role":"lead","min_count":1,"position":2,"label":"Lead"})");
}

class PartyFormats : public FacadeTest {};

// Each list call goes through three answers: an empty list, an error from the core, and JSON whose
// element cannot be decoded. The function name must appear in the first kind of failure line and
// the subject in the second.
TEST_F(PartyFormats, ListCallsPrintTheirFunctionAndSubject) {
  struct Case {
    std::string function;
    std::string subject;
    std::function<int()> run;
    Args args;
  };
  // A failed call counts as -1, so it cannot be mistaken for an empty list, which counts as 0. The
  // generic parameter lets one lambda serve the four different result types.
  auto count = [](const auto& r) { return r ? static_cast<int>(r->size()) : -1; };
  const Case cases[] = {
      {"glue_list_formats", "formats", [&] { return count(listFormats()); }, {}},
      {"glue_get_format_roles", "format roles", [&] { return count(getFormatRoles("f")); }, {"f"}},
      {"glue_get_default_assignments", "default assignments", [&] { return count(getDefaultAssignments("party")); },
       {"party"}},
      {"glue_get_default_assignments_by_role", "default assignments by role",
       [&] { return count(getDefaultAssignmentsByRole("party", "lead", std::nullopt)); }, {"party", "lead", std::nullopt}},
  };
  for (const Case& c : cases) {
    glue_fake::script(c.function, glue_fake::Answer{"[]", 0, true, std::nullopt});
    EXPECT_EQ(c.run(), 0);
    // A successful call prints nothing. Taking the lines here also means that the two lines
    // expected below come from the two failures alone.
    EXPECT_EQ(take_lines(), Lines{});
    glue_fake::script(c.function, glue_fake::Answer{std::nullopt, 0, true, "Kivo DB not initialized: closed"});
    EXPECT_EQ(c.run(), -1);
    // The text is valid JSON, but an element holding just an id lacks keys its record needs, so
    // the whole call fails.
    glue_fake::script(c.function, glue_fake::Answer{R"([{"id":"x"}])", 0, true, std::nullopt});
    EXPECT_EQ(c.run(), -1);
    const Lines lines = take_lines();
    // This has to stop the test when the count is wrong, because the next checks index into the
    // lines.
    ASSERT_EQ(lines.size(), 2u) << c.function;
    EXPECT_EQ(lines[0], "[GlueService] " + c.function + " failed: Kivo DB not initialized: closed");
    EXPECT_TRUE(lines[1].starts_with("[GlueService] Failed to decode " + c.subject + ": ")) << lines[1];
    // The arguments of the first run are enough, since the three runs of a case pass the same
    // ones. A format id that is not given crosses as null, not as an empty string.
    EXPECT_EQ(glue_fake::calls_of(c.function)[0].args, c.args);
  }
  // With a format id the third argument carries it. The result is ignored here, and back() picks
  // this latest call out from the earlier ones in the loop.
  getDefaultAssignmentsByRole("party", "lead", "council");
  EXPECT_EQ(glue_fake::calls_of("glue_get_default_assignments_by_role").back().args, (Args{"party", "lead", "council"}));
}

TEST_F(PartyFormats, AssignmentsChangeSilentlyAndPositionsStayIn32Bits) {
  struct Case {
    int64_t position;
    std::optional<std::string> sent;
  };
  // The limit is tried from both sides: 2147483647 is the largest 32-bit value and is sent, while
  // 2147483648, one more, is refused.
  const Case cases[] = {
      {0, "0"},
      {std::numeric_limits<int32_t>::max(), "2147483647"},
      {int64_t{1} << 31, std::nullopt},
      {std::numeric_limits<int64_t>::min(), std::nullopt},
  };
  for (const Case& c : cases) {
    // The reset drops the calls of the case before, so the size check below counts this case's
    // call alone.
    glue_fake::reset();
    // A failure and a plain false both become false here; whether the core was reached is checked
    // separately through the recorded calls.
    const bool ok = setDefaultAssignment("party", "lead", "a1", c.position).value_or(false);
    const auto sent = glue_fake::calls_of("glue_set_default_assignment");
    EXPECT_EQ(ok, c.sent.has_value());
    // No recorded call for an out-of-range position shows that it is refused before the C
    // function, so it cannot arrive there cut down to another number.
    ASSERT_EQ(sent.size(), c.sent ? 1u : 0u);
    if (c.sent) {
      EXPECT_EQ(sent[0].args, (Args{"party", "lead", "a1", *c.sent}));
    }
  }
  // A scripted answer serves one call: the first removal gets the refusal, and the second, with
  // nothing scripted, gets the fake's default success. The refusal carries an error text, yet no
  // line is printed for it.
  glue_fake::script("glue_remove_default_assignment", glue_fake::Answer{std::nullopt, 0, false, "Delete error: x"});
  EXPECT_FALSE(removeDefaultAssignment("party", "lead", "a1").value_or(false));
  EXPECT_TRUE(removeDefaultAssignment("party", "lead", "a1").value_or(false));
  EXPECT_EQ(take_lines(), Lines{});
}

}  // namespace
