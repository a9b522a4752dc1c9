/*
 * Pins down how a GlueMove record, whose fields are text, becomes a typed Move. The conversion
 * cases start from record(), change a field or two, run Move::from and compare the result. Text
 * that cannot be read is expected to fall back, not to fail: an unreadable date becomes the time
 * of conversion, an unreadable response counts as absent. The last test builds a Move directly to
 * look at its default id.
 */
#include <gtest/gtest.h>

#include <set>

#include "Models/Move.h"

namespace kivo {
namespace {

using namespace std::chrono_literals;

// made_by, made_at and response stay unset; the Dates test relies on that when it expects no
// madeAt.
GlueService::GlueMove record() {
  GlueService::GlueMove r;
  r.id = "m1";
  r.agent_id = "scout";
  r.title = "Title";
  r.lede = "Lede";
  r.context = "Context";
  r.blocks = "[]";
  r.status = "pending";
  r.created_at = "2025-03-04T09:15:30.250Z";
  return r;
}

// Dereferences the result unchecked, so the text must be a date that readMoveTime can read.
base::SysTime at(std::string_view text) { return *readMoveTime(text); }

TEST(MoveStatus, Words) {
  for (std::string_view made : {"made", "Made", "DONE", "done"}) EXPECT_EQ(moveStatusFrom(made), MoveStatus::made) << made;
  // Words that are not known fall to pending. " made" is among them because the text is not
  // trimmed; only letter case is ignored.
  for (std::string_view pending : {"pending", "Pending", "", "held", " made"})
    EXPECT_EQ(moveStatusFrom(pending), MoveStatus::pending) << pending;
  EXPECT_EQ(moveStatusFromRaw("made"), MoveStatus::made);
  EXPECT_EQ(moveStatusFromRaw("pending"), MoveStatus::pending);
  EXPECT_EQ(moveStatusFromRaw("Made"), std::nullopt);
  EXPECT_EQ(moveStatusFromRaw("done"), std::nullopt);
}

TEST(Move, FieldsAreTakenOver) {
  auto r = record();
  r.made_by = "user";
  r.made_at = "2025-03-04T10:00:00+01:00";
  r.status = "Done";
  Move m = Move::from(r);
  EXPECT_EQ(m.id, "m1");
  EXPECT_EQ(m.agentId, "scout");
  EXPECT_EQ(m.title, "Title");
  EXPECT_EQ(m.lede, "Lede");
  EXPECT_EQ(m.context, "Context");
  EXPECT_EQ(m.status, MoveStatus::made);
  EXPECT_FALSE(m.isPending());
  EXPECT_EQ(m.madeBy, "user");
  // 10:00 at +01:00 is 09:00 UTC, so the offset has to be applied, not dropped.
  EXPECT_EQ(m.madeAt, at("2025-03-04T09:00:00Z"));
  r.agent_id.reset();
  EXPECT_EQ(Move::from(r).agentId, std::nullopt);
}

TEST(Move, Dates) {
  const auto instant = std::chrono::sys_days{std::chrono::year{2025} / 3 / 4} + 9h + 15min + 30s;
  struct Case {
    std::string text;
    std::optional<base::SysTime> instant;  // none: the time of conversion
  };
  // The third text is two hours ahead of UTC, so 11:15:30.5 means 09:15:30 plus 500 ms: a single
  // fraction digit counts tenths.
  for (const Case& c : {Case{"2025-03-04T09:15:30.250Z", instant + 250ms}, Case{"2025-03-04T09:15:30Z", instant},
                        Case{"2025-03-04T11:15:30.5+02:00", instant + 500ms}, Case{"yesterday", {}}, Case{"", {}}}) {
    auto r = record();
    r.created_at = c.text;
    r.made_at = c.text;
    // The fallback time cannot be known exactly, so two clock readings bracket the conversion.
    const auto before = moveClockNow();
    Move m = Move::from(r);
    const auto after = moveClockNow();
    ASSERT_TRUE(m.madeAt.has_value());
    for (base::SysTime t : {m.createdAt, *m.madeAt}) {
      if (c.instant) {
        EXPECT_EQ(t, *c.instant) << c.text;
      } else {
        EXPECT_GE(t, before) << c.text;
        EXPECT_LE(t, after) << c.text;
      }
    }
  }
  EXPECT_EQ(Move::from(record()).madeAt, std::nullopt);
}

TEST(Move, ResponseForms) {
  using Map = std::map<std::string, std::string>;
  struct Case {
    std::optional<std::string> text;
    std::optional<Map> response;
  };
  // Only an object whose values are all strings is read. {} gives a map that is present but empty,
  // which differs from no response.
  for (const Case& c : {Case{std::nullopt, std::nullopt}, Case{"{}", Map{}},
                        Case{R"({"q1":"yes","q2":"3"})", Map{{"q1", "yes"}, {"q2", "3"}}}, Case{R"({"q1":3})", std::nullopt},
                        Case{R"({"q1":null})", std::nullopt}, Case{R"(["yes"])", std::nullopt}, Case{"yes", std::nullopt},
                        Case{R"({"q1":"a"} x)", std::nullopt}}) {
    auto r = record();
    r.response = c.text;
    EXPECT_EQ(Move::from(r).response, c.response) << c.text.value_or("(absent)");
  }
}

TEST(Move, InteractivityCountsSectionChildrenAtAnyDepth) {
  struct Case {
    std::string blocks;
    bool interactive;
  };
  const std::string nested =
      R"([{"type":"section","label":"a","children":[{"type":"section","label":"b","children":[{"type":"freeform","question":"q"}]}]}])";
  for (const Case& c : {Case{"[]", false}, Case{"not json", false}, Case{nested, true},
                        Case{R"([{"type":"section","label":"a","children":[]}])", false},
                        Case{R"([{"type":"section","label":"a","children":[{"type":"text","content":"t"}]}])", false},
                        Case{R"([{"type":"confirmation","message":"m"}])", true},
                        Case{R"([{"type":"choice","question":"q"}])", false}}) {
    auto r = record();
    r.blocks = c.blocks;
    // Keeps anything the conversion prints out of the test log. gtest allows one capture at a
    // time, so each pass must end its own.
    testing::internal::CaptureStdout();
    EXPECT_EQ(Move::from(r).isInteractive(), c.interactive) << c.blocks;
    testing::internal::GetCapturedStdout();
  }
}

TEST(Move, DefaultIdsDiffer) {
  std::set<std::string> ids;
  for (int i = 0; i < 3; ++i) {
    Move m{.title = "t"};
    // 32 hex digits and 4 hyphens. The length is asserted first because the checks below index
    // into the text.
    ASSERT_EQ(m.id.size(), 36u);
    EXPECT_EQ(m.id[14], '4');  // version 4
    EXPECT_NE(std::string_view("89AB").find(m.id[19]), std::string_view::npos);  // variant 1
    EXPECT_TRUE(m.isPending());
    ids.insert(m.id);
  }
  EXPECT_EQ(ids.size(), 3u);
}

}  // namespace
}  // namespace kivo
